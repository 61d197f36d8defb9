// kvx_notifier_push MESSAGE: pushes MESSAGE (\t, \n escapes) to the console
// user's notifier exactly as the daemon's queue does (IpcServer::deliverNotifierRequest)
// and exits 0 when it was delivered, 1 otherwise. Its log lines go to
// standard output.

#include <QCoreApplication>
#include <string>

#include "base/IpcServer.h"
#include "util/Logger.h"

int main(int argc, char* argv[]) {
    if (argc != 2) return 2;
    QCoreApplication app(argc, argv);  // the console user comes over D-Bus
    Logger::reopenInstance("/nonexistent/append.log", "/nonexistent/trunc.log");
    std::string message;
    for (const char* p = argv[1]; *p; ++p) {
        if (*p == '\\' && (p[1] == 't' || p[1] == 'n')) {
            message += *++p == 't' ? '\t' : '\n';
        } else {
            message += *p;
        }
    }
    return IpcServer::deliverNotifierRequest(message) ? 0 : 1;
}
