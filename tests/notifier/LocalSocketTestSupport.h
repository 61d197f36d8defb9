#pragma once
// Plain UNIX-socket ends for the notifier's tests: a scripted daemon that
// records each request and answers it, and a pusher that sends one message
// the way the daemon does.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvx::test {

inline sockaddr_un unixAddress(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    return a;
}

// -1 when nothing listens.
inline int connectUnix(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = unixAddress(path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool sendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Everything until the peer closes (or `timeoutMs` of silence); `closed`
// tells which.
inline std::string readToEnd(int fd, int timeoutMs, bool* closed = nullptr) {
    std::string data;
    char buffer[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) {
            if (closed) *closed = false;
            return data;
        }
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            if (closed) *closed = true;
            return data;
        }
        data.append(buffer, static_cast<size_t>(n));
    }
}

// One message as the daemon pushes it: send, then half-close (or close at
// once for `halfClose` false), then wait for the notifier to close. The
// bytes the notifier wrote back, if any; `closed` false when it did not
// close within `timeoutMs`.
inline std::string push(const std::string& path, const std::string& message, bool halfClose = true,
                        bool* closed = nullptr, int timeoutMs = 30000) {
    int fd = connectUnix(path);
    if (fd < 0) {
        if (closed) *closed = false;
        return std::string();
    }
    sendAll(fd, message);
    std::string back;
    if (halfClose) {
        shutdown(fd, SHUT_WR);
        back = readToEnd(fd, timeoutMs, closed);
    } else if (closed) {
        *closed = true;
    }
    close(fd);
    return back;
}

// A daemon socket on `path` served on its own thread: each connection's
// request is read to end of stream and recorded, then `answer` writes the
// reply on the descriptor (or stays silent) before the connection closes.
class ScriptedDaemon {
public:
    using Answer = std::function<void(int fd, const std::string& request)>;

    ScriptedDaemon(const std::string& path, Answer answer) : m_path(path), m_answer(std::move(answer)) {
        unlink(path.c_str());
        m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = unixAddress(path);
        m_ok = bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && listen(m_listen, 16) == 0;
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedDaemon() {
        m_stop = true;
        m_thread.join();
        close(m_listen);
        unlink(m_path.c_str());
    }
    bool ok() const { return m_ok; }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

    // Answers: a fixed text, the text in pieces with a pause between them.
    static Answer reply(const std::string& text) {
        return [text](int fd, const std::string&) { sendAll(fd, text); };
    }
    static Answer inPieces(const std::string& text, size_t piece, int pauseMs) {
        return [=](int fd, const std::string&) {
            for (size_t at = 0; at < text.size(); at += piece) {
                sendAll(fd, text.substr(at, piece));
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            }
        };
    }

private:
    void serve() {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            bool closed = false;
            std::string request = readToEnd(fd, 10000, &closed);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(closed ? request : "<no end of request>");
            }
            if (m_answer) m_answer(fd, request);
            close(fd);
        }
    }

    std::string m_path;
    Answer m_answer;
    int m_listen = -1;
    bool m_ok = false;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

}  // namespace kvx::test
