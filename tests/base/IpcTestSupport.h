#pragma once
// A daemon-socket server on a private path, run on its own thread, and a
// console user chosen by the test.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/IpcServer.h"
#include "linux/ConsoleUser.h"

namespace kvx::test {

// What the server saw; the handler answers with the request itself
// (`echo`) or with `reply`, and returns `result`. Requests that begin with
// `concurrentPrefix` (when not empty) go to the worker pool; requests that
// contain `holdMarker` wait in the handler until release().
struct ServedRequests {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> requests;
    int initialized = 0;
    int finished = 0;
    bool echo = true;
    std::string reply;
    bool result = true;
    std::string concurrentPrefix;
    std::string holdMarker = "<hold>";
    bool held = true;
    int running = 0;
    int maxRunning = 0;
    // Peers of this uid are refused at accept; the others are admitted.
    uid_t refusedUid = static_cast<uid_t>(-2);
    int admitted = 0;

    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        held = false;
        changed.notify_all();
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests.size();
    }
    // Waits (at most 20 s, a safety net only) until `done` holds.
    template <typename Predicate>
    bool waitFor(Predicate done) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), done);
    }
};

inline bool recordingHandler(const std::string& request, std::string& reply, void* context, const IpcPeer&) {
    auto* served = static_cast<ServedRequests*>(context);
    std::unique_lock<std::mutex> lock(served->mutex);
    served->maxRunning = std::max(served->maxRunning, ++served->running);
    served->changed.notify_all();
    if (request.find(served->holdMarker) != std::string::npos) {
        served->changed.wait(lock, [served] { return !served->held; });
    }
    served->requests.push_back(request);
    reply = served->echo ? request : served->reply;
    --served->running;
    served->changed.notify_all();
    return served->result;
}

inline bool admitUnlessRefused(const kvx::PeerIdentity& peer, void* context) {
    auto* served = static_cast<ServedRequests*>(context);
    std::lock_guard<std::mutex> lock(served->mutex);
    if (peer.credentials.uid == served->refusedUid) return false;
    ++served->admitted;
    return true;
}

inline bool concurrentRequest(const std::string& request, void* context) {
    auto* served = static_cast<ServedRequests*>(context);
    std::lock_guard<std::mutex> lock(served->mutex);
    return !served->concurrentPrefix.empty() &&
           request.compare(0, served->concurrentPrefix.size(), served->concurrentPrefix) == 0;
}

inline bool recordInitialized(const std::string&, void* context) {
    auto* served = static_cast<ServedRequests*>(context);
    std::lock_guard<std::mutex> lock(served->mutex);
    ++served->initialized;
    served->changed.notify_all();
    return true;
}

inline bool recordFinished(const std::string&, void* context) {
    auto* served = static_cast<ServedRequests*>(context);
    std::lock_guard<std::mutex> lock(served->mutex);
    ++served->finished;
    served->changed.notify_all();
    return true;
}

// Runs an IpcServer on `path` until stop() or destruction.
class ServerRunner {
public:
    explicit ServerRunner(const std::string& path, IpcServerLimits limits = IpcServer::kDefaultLimits)
        : m_server(IpcServer::kDaemonSocket, path) {
        m_server.setLimits(limits);
    }
    ~ServerRunner() { stop(); }

    void start() {
        IpcServerCallbacks callbacks;
        callbacks.handler = recordingHandler;
        callbacks.concurrent = concurrentRequest;
        callbacks.admit = admitUnlessRefused;
        callbacks.onInitialized = recordInitialized;
        callbacks.onFinished = recordFinished;
        m_thread = std::thread([this, callbacks] { m_result = m_server.run(callbacks, &served); });
    }
    bool startAndWait() {
        start();
        return served.waitFor([this] { return served.initialized > 0; });
    }
    int stop() {
        IpcServer::waitForNotifierPushes();  // messages queued for it arrive first
        m_server.stop();
        if (m_thread.joinable()) m_thread.join();
        return m_result;
    }

    ServedRequests served;

private:
    IpcServer m_server;
    std::thread m_thread;
    int m_result = -1;
};

// A connected client socket (blocking), or -1.
inline int connectTo(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address;
    socklen_t length = IpcServer::makeSockAddr(address, path);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), length) != 0) {
        close(fd);
        return -1;
    }
    struct timeval timeout = {20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return fd;
}

// A console user of the test's choosing (or none).
class FakeConsoleUser : public ConsoleUserSource {
public:
    explicit FakeConsoleUser(bool present, uint32_t uid = 0, uint32_t gid = 0, std::string name = "tester")
        : m_present(present) {
        m_info.uid = uid;
        m_info.gid = gid;
        m_info.name = name;
        setConsoleUserSource(this);
    }
    ~FakeConsoleUser() override {
        IpcServer::waitForNotifierPushes();  // queued messages look the user up
        setConsoleUserSource(nullptr);
    }
    bool consoleUser(ConsoleUserInfo& out) override {
        if (!m_present) return false;
        out = m_info;
        return true;
    }

private:
    bool m_present;
    ConsoleUserInfo m_info;
};

}  // namespace kvx::test
