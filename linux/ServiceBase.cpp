#include "linux/ServiceBase.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSaveFile>
#include <QSettings>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/PeerCheck.h"
#include "util/Process.h"

namespace kvx {

namespace {

const int kControlTimeoutSeconds = 120;
const int kControlConnectionMs = 5000;
const int kMaxControlLine = 256;

QString selfExecutable() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return n > 0 ? QString::fromLocal8Bit(buffer, static_cast<int>(n)) : QString();
}

// "/usr/bin/systemctl" or "/bin/systemctl" when systemd runs the system.
std::string systemctl() {
    if (access("/run/systemd/system", F_OK) != 0) return std::string();
    for (const char* path : {"/usr/bin/systemctl", "/bin/systemctl"}) {
        if (access(path, X_OK) == 0) return path;
    }
    return std::string();
}

bool runSystemctl(const std::vector<std::string>& arguments) {
    std::string program = systemctl();
    if (program.empty()) return false;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    int status = Process::runCommand(argv);
    if (status != 0) fprintf(stderr, "%s %s failed\n", program.c_str(), arguments.front().c_str());
    return status == 0;
}

QString unitPath(const QString& name) {
    return QString(ServiceBase::kUnitFolder) + "/" + name + ".service";
}

}  // namespace

// Serves the control socket of the service process on the main thread.
class ControlServer {
public:
    ControlServer(ServiceBase& service, const QString& path) : m_service(service), m_path(path) {}
    ~ControlServer() {
        if (m_server.isListening()) {
            m_server.close();
            QFile::remove(m_path);
        }
    }

    bool listen() {
        // Only a stale socket of this user is removed; nothing answered on it.
        if (isSocketOwnedBy(m_path.toStdString(), geteuid())) QFile::remove(m_path);
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_server.listen(m_path)) return false;
        QObject::connect(&m_server, &QLocalServer::newConnection, [this] { accept(); });
        return true;
    }

private:
    void accept() {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            PeerInfo peer;
            if (!readPeerCredentials(static_cast<int>(socket->socketDescriptor()), peer) ||
                (peer.uid != 0 && peer.uid != geteuid())) {
                socket->write("error: not allowed\n");
                socket->flush();
                socket->disconnectFromServer();
                continue;
            }
            QTimer::singleShot(kControlConnectionMs, socket, [socket] { socket->abort(); });
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { readCommand(socket); });
        }
    }

    void readCommand(QLocalSocket* socket) {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > kMaxControlLine) socket->abort();
            return;
        }
        QString line = QString::fromUtf8(socket->readLine(kMaxControlLine)).trimmed();
        QString answer = m_service.handleControlCommand(line);
        socket->write(answer.toUtf8() + "\n");
        socket->flush();
        socket->waitForBytesWritten(1000);
        socket->disconnectFromServer();
        if (line == "terminate" && answer == "ok") QCoreApplication::quit();
    }

    ServiceBase& m_service;
    QString m_path;
    QLocalServer m_server;
};

ServiceBase::ServiceBase(int argc, char** argv, const QString& name) : m_argc(argc), m_argv(argv), m_name(name) {}

ServiceBase::~ServiceBase() = default;

QString ServiceBase::controlSocketPath() const {
    return QString(kControlFolder) + "/" + m_name + ".ctl";
}

QString ServiceBase::unitFileText(const QString& executable, const QString& description) {
    QString program = executable.contains(' ') ? "\"" + executable + "\"" : executable;
    return QString(
               "[Unit]\n"
               "Description=%1\n"
               "After=network-online.target dbus.service\n"
               "Wants=network-online.target\n"
               "\n"
               "[Service]\n"
               "Type=simple\n"
               "ExecStart=%2 -e\n"
               "Restart=on-failure\n"
               "RestartSec=5\n"
               "\n"
               "[Install]\n"
               "WantedBy=multi-user.target\n")
        .arg(description, program);
}

int ServiceBase::exec() {
    const QString option = m_argc > 1 ? QString::fromLocal8Bit(m_argv[1]) : QString();
    if (option.isEmpty()) return startInBackground();
    if (option == "-e" || option == "-exec") return runService();
    if (option == "-i" || option == "-install") return install();
    if (option == "-u" || option == "-uninstall") return uninstall();
    if (option == "-t" || option == "-terminate") return sendControl("terminate", false, true);
    if (option == "-p" || option == "-pause") return sendControl("pause", false);
    if (option == "-r" || option == "-resume") return sendControl("resume", false);
    if (option == "-c" || option == "-command") {
        bool ok = false;
        int code = m_argc > 2 ? QString::fromLocal8Bit(m_argv[2]).toInt(&ok) : 0;
        if (!ok || code < 0) {
            fprintf(stderr, "-c needs a command number (0 or more)\n");
            return 1;
        }
        return sendControl(QString("command %1").arg(code), false);
    }
    if (option == "-v" || option == "-version") return printVersion();
    if (option == "-h" || option == "-help") {
        printHelp();
        return 0;
    }
    fprintf(stderr, "Unknown option: %s\n", m_argv[1]);
    printHelp();
    return 1;
}

QString ServiceBase::handleControlCommand(const QString& line) {
    if (line == "alive") return "ok";
    if (line == "terminate") {
        if (m_flags & CannotBeStopped) return "error: the service cannot be stopped";
        stop();
        return "ok";
    }
    if (line == "pause" || line == "resume") {
        if (!(m_flags & CanBeSuspended)) return "error: the service cannot be paused";
        if (line == "pause") {
            pause();
        } else {
            resume();
        }
        return "ok";
    }
    if (line.startsWith("command ")) {
        bool ok = false;
        int code = line.mid(8).toInt(&ok);
        if (!ok || code < 0) return "error: bad command number";
        onServiceCommand(code);
        return "ok";
    }
    return "error: unknown command";
}

int ServiceBase::runService() {
    if (isRunning()) {
        fprintf(stderr, "The service %s is already running.\n", qPrintable(m_name));
        return 1;
    }
    makeApplication(m_argc, m_argv);
    std::unique_ptr<ControlServer> control(new ControlServer(*this, controlSocketPath()));
    if (!control->listen()) {
        fprintf(stderr, "The control socket %s is not available; the service takes no commands.\n",
                qPrintable(controlSocketPath()));
    }
    QTimer::singleShot(0, [this] {
        try {
            start();
        } catch (...) {
            m_startError = std::current_exception();
            QCoreApplication::exit(1);
        }
    });
    int code = executeApplication();
    control.reset();
    destroyApplication();
    if (m_startError) std::rethrow_exception(m_startError);
    return code;
}

int ServiceBase::startInBackground() {
    if (isRunning()) {
        fprintf(stderr, "The service %s is already running.\n", qPrintable(m_name));
        return 1;
    }
    std::string self = selfExecutable().toStdString();
    std::string exec = "-e";
    char* argv[] = {&self[0], &exec[0], nullptr};
    // The service keeps nothing of the caller's terminal.
    if (!Process::startDetachedProcess(argv, true, 0, "/dev/null")) {
        fprintf(stderr, "The service %s could not be started.\n", qPrintable(m_name));
        return 1;
    }
    return 0;
}

int ServiceBase::install() {
    if (geteuid() != 0) {
        fprintf(stderr, "The service %s can only be installed by root.\n", qPrintable(m_name));
        return 1;
    }
    const QString executable = selfExecutable();
    QSaveFile unit(unitPath(m_name));
    if (!unit.open(QIODevice::WriteOnly) || unit.write(unitFileText(executable, m_description).toUtf8()) < 0 ||
        !unit.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                             QFileDevice::ReadOther) ||
        !unit.commit()) {
        fprintf(stderr, "Failed to write %s: %s\n", qPrintable(unitPath(m_name)), qPrintable(unit.errorString()));
        return 1;
    }
    QSettings settings(QSettings::SystemScope, "services");
    settings.beginGroup(m_name);
    settings.setValue("path", executable);
    settings.setValue("description", m_description);
    settings.setValue("automaticStartup", true);
    settings.endGroup();
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        fprintf(stderr, "Failed to write the install record of %s.\n", qPrintable(m_name));
        return 1;
    }
    if (!systemctl().empty()) {
        runSystemctl({"daemon-reload"});
        runSystemctl({"enable", (m_name + ".service").toStdString()});
    }
    printf("The service %s has been installed under: %s\n", qPrintable(m_name), qPrintable(executable));
    return 0;
}

int ServiceBase::uninstall() {
    if (geteuid() != 0) {
        fprintf(stderr, "The service %s can only be uninstalled by root.\n", qPrintable(m_name));
        return 1;
    }
    if (!isInstalled()) {
        fprintf(stderr, "The service %s is not installed.\n", qPrintable(m_name));
        return 1;
    }
    if (!systemctl().empty()) runSystemctl({"disable", (m_name + ".service").toStdString()});
    if (QFile::exists(unitPath(m_name)) && !QFile::remove(unitPath(m_name))) {
        fprintf(stderr, "Failed to remove %s\n", qPrintable(unitPath(m_name)));
        return 1;
    }
    if (!systemctl().empty()) runSystemctl({"daemon-reload"});
    QSettings settings(QSettings::SystemScope, "services");
    settings.remove(m_name);
    settings.sync();
    printf("The service %s has been uninstalled.\n", qPrintable(m_name));
    return 0;
}

bool ServiceBase::isInstalled() {
    QSettings settings(QSettings::SystemScope, "services");
    return !settings.value(m_name + "/path").toString().isEmpty() || QFile::exists(unitPath(m_name));
}

bool ServiceBase::isRunning() {
    QString answer;
    return controlRequest("alive", answer, 5) == 0 && answer == "ok";
}

int ServiceBase::sendControl(const QString& command, bool printAnswer, bool announceWait) {
    QString answer;
    const QString waiting = QString("Waiting for the service %1 to stop...").arg(m_name);
    int error = controlRequest(command, answer, kControlTimeoutSeconds, announceWait ? &waiting : nullptr);
    if (error != 0) {
        fprintf(stderr, "The service %s is not running (%s).\n", qPrintable(m_name), strerror(error));
        return 1;
    }
    if (answer != "ok") {
        fprintf(stderr, "%s\n", qPrintable(answer.isEmpty() ? QString("error: no answer") : answer));
        return 1;
    }
    if (printAnswer) printf("%s\n", qPrintable(answer));
    return 0;
}

int ServiceBase::controlRequest(const QString& command, QString& answer, int timeoutSeconds, const QString* waiting) {
    answer.clear();
    const std::string path = controlSocketPath().toStdString();
    if (access(path.c_str(), F_OK) != 0) return errno;
    if (!isSocketOwnedBy(path, geteuid()) && !isSocketOwnedBy(path, 0)) return EPERM;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    struct timeval timeout = {timeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    std::string line = command.toStdString() + "\n";
    std::string reply;
    int error = 0;
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0 ||
        send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        error = errno;
    } else {
        shutdown(fd, SHUT_WR);
        if (waiting) {
            printf("%s\n", qPrintable(*waiting));
            fflush(stdout);
        }
        char buffer[256];
        for (;;) {
            ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n > 0) {
                reply.append(buffer, static_cast<size_t>(n));
                if (reply.size() > 4096) break;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = errno;
            break;
        }
    }
    close(fd);
    if (error == 0) answer = QString::fromUtf8(reply.data(), static_cast<int>(reply.size())).trimmed();
    return error;
}

int ServiceBase::printVersion() {
    printf("%s %s\n", qPrintable(m_name), qPrintable(m_version));
    printf("%s\n", qPrintable(m_description));
    printf("installed: %s; running: %s\n", isInstalled() ? "yes" : "no", isRunning() ? "yes" : "no");
    return 0;
}

void ServiceBase::printHelp() {
    printf(
        "Usage: %s [option]\n"
        "  (no option)        start the service in the background\n"
        "  -e, -exec          run the service in the foreground\n"
        "  -i, -install       install the service\n"
        "  -u, -uninstall     uninstall the service\n"
        "  -t, -terminate     stop the running service\n"
        "  -p, -pause         pause the running service\n"
        "  -r, -resume        resume the paused service\n"
        "  -c, -command N     send the numbered command N to the running service\n"
        "  -v, -version       print the version and the state of the service\n"
        "  -h, -help          print this help\n",
        qPrintable(m_name));
}

}  // namespace kvx
