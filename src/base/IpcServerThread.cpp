#include "base/IpcServerThread.h"

#include "mac/kvx/app/IpcRequestHandler.h"

namespace kvx {

namespace {

// Network-DLP requests are handled on the server's worker pool; notifier
// commands and clipboard scans one at a time.
bool runsConcurrently(const std::string& request, void*) {
    return IpcRequestHandler::classifyRequest(request) == IpcRequestHandler::RequestKind::NetDlp;
}

}  // namespace

IpcServerThread::IpcServerThread(uint8_t kind) : m_server(kind) {}

IpcServerThread::IpcServerThread(uint8_t kind, const std::string& path) : m_server(kind, path) {}

IpcServerThread::~IpcServerThread() {
    if (isRunning()) {
        m_server.stop();
        wait();
    }
}

void IpcServerThread::start(Handler handler, void* context) {
    m_handler = handler;
    m_context = context;
    QThread::start(QThread::InheritPriority);
}

void IpcServerThread::stop() {
    m_server.stop();
}

void IpcServerThread::run() {
    IpcServerCallbacks callbacks;
    callbacks.handler = m_handler;
    callbacks.concurrent = runsConcurrently;
    callbacks.admit = IpcRequestHandler::admitPeer;
    callbacks.onInitialized = IpcRequestHandler::ipcServerInitialized;
    callbacks.onFinished = IpcRequestHandler::ipcServerFinished;
    m_server.run(callbacks, m_context);
}

}  // namespace kvx
