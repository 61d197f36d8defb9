#pragma once
// The thread that serves the daemon socket: run() calls IpcServer::run with
// the handler and context given to start(), and the socket's two lifecycle
// hooks. stop() may be called from any thread; wait for the thread after it.

#include <QThread>
#include <cstdint>
#include <string>

#include "base/IpcServer.h"

namespace kvx {

class IpcServerThread : public QThread {
public:
    typedef bool (*Handler)(const std::string& request, std::string& reply, void* context, const IpcPeer& peer);

    explicit IpcServerThread(uint8_t kind);
    // Serves `path` in place of the kind's path.
    IpcServerThread(uint8_t kind, const std::string& path);
    ~IpcServerThread() override;

    void start(Handler handler, void* context);
    void stop();

    IpcServer& server() { return m_server; }

protected:
    void run() override;

private:
    IpcServer m_server;
    Handler m_handler = nullptr;
    void* m_context = nullptr;
};

}  // namespace kvx
