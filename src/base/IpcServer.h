#pragma once
// The daemon's local-socket layer.
//
// Server (run): owns one listening UNIX stream socket and serves it on the
// calling thread until stop(). A request is everything a client writes before
// it shuts down its write side; the handler's reply is everything written
// back before the server closes the connection (raw bytes, no framing).
// Connections are read and written without blocking, so one slow or silent
// client holds up no other. Each connection has a deadline for its request
// and one for its reply, and a request size cap (larger for root peers); a
// connection that passes either is closed without an answer. A connection
// whose request is being handled has no deadline.
//
// Handlers: a request for which `concurrent` answers true is handled on a
// pool of at most `workerThreads` threads (the rest wait their turn) while
// the server's thread goes on serving the other connections and writes each
// reply when its handler returns. Every other request is handled on the
// server's thread, one at a time, in the order the requests completed. After
// stop() no handler starts; stop() (from a thread that is not running a
// handler) and run() return only when every running handler has returned.
// A socket that cannot be bound or listened on is retried with back-off until
// it works or stop() is called.
//
// Client (sendRequest*): connects, sends the whole request, half-closes and
// reads the reply to end of stream, with 15 s send and receive time-outs.
// Stateless and reentrant. Messages for the notifier go only to a socket file
// owned by the console user's uid whose listener runs as that uid.

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

struct IpcServerCallbacks {
    // (request, reply to fill, context, connected descriptor) -> send reply?
    bool (*handler)(const std::string& request, std::string& reply, void* context, int fd) = nullptr;
    // (complete request, context) -> handle it on the worker pool? May be
    // null: every request is then handled on the server's thread.
    bool (*concurrent)(const std::string& request, void* context) = nullptr;
    // After listen succeeded, before the first request; may be null.
    bool (*onInitialized)(const std::string& path, void* context) = nullptr;
    // After the loop ended and the socket file was removed; may be null.
    bool (*onFinished)(const std::string& path, void* context) = nullptr;
};

struct IpcServerLimits {
    size_t rootRequestCap;  // bytes, peers running as uid 0
    size_t userRequestCap;  // bytes, every other peer
    int requestTimeoutMs;   // from accept to the end of the request
    int replyTimeoutMs;     // to write the whole reply
    size_t maxConnections;  // open at once; the rest wait in the backlog
    int firstRetryMs;       // first back-off after a failed bind/listen
    size_t workerThreads;   // pool of concurrent handlers (at least 1)
};

class IpcServer {
public:
    enum SocketKind : uint8_t { kDaemonSocket = 0, kServiceSocket = 1, kNotifierSocket = 2 };

    static const IpcServerLimits kDefaultLimits;

    explicit IpcServer(uint8_t kind);
    // Serves `path` in place of the kind's path.
    IpcServer(uint8_t kind, const std::string& path);
    ~IpcServer();
    IpcServer(const IpcServer&) = delete;
    IpcServer& operator=(const IpcServer&) = delete;

    // Call before run().
    void setLimits(const IpcServerLimits& limits) { m_limits = limits; }

    // Serves until stop(): 0, or the errno of the last failed attempt to
    // listen when stop() came before the socket was up.
    int run(const IpcServerCallbacks& callbacks, void* context);
    // Any thread: ends run() promptly; waits for running handlers unless it
    // is called by one.
    void stop();

    // 0, or an errno value. `reply`, when given, is cleared and receives the
    // whole reply.
    static int sendRequestToIpcServer(uint8_t kind, const char* request, size_t length, std::string* reply);
    // The client on an explicit path. With `requiredUid` >= 0 the path must be
    // a socket owned by that uid and its listener must run as that uid, else
    // nothing is sent and the result is EPERM.
    static int sendRequestToPath(const std::string& path, const char* request, size_t length, std::string* reply,
                                 int64_t requiredUid);
    // One message to the console user's notifier (no reply read); true when
    // it was delivered.
    static bool sendNotifierRequest(const std::string& message);

    // The socket path of a kind; kinds 1 and 2 name the console user's uid
    // (0 when there is none), looked up anew. Empty for other kinds.
    static std::string getSocketPath(uint8_t kind);
    // Fills an AF_UNIX address (path cut at 107 bytes); the length to pass.
    static socklen_t makeSockAddr(struct sockaddr_un& address, const std::string& path);
    // Prefix put in front of every socket path; empty in the daemon.
    static void setSocketPathRoot(const std::string& root);

private:
    struct Connection;
    class WorkerPool;

    int listenOnce(const std::string& path);
    bool waitForWake(int timeoutMs);
    void serve(const IpcServerCallbacks& callbacks, void* context);
    // False once stop() was called; otherwise counts a running handler.
    bool enterHandler();
    void leaveHandler();
    void wake();

    uint8_t m_kind;
    std::string m_path;
    std::atomic<bool> m_stopRequested{false};
    int m_listenFd = -1;
    int m_wakeFd = -1;
    IpcServerLimits m_limits;
    std::mutex m_handlerMutex;
    std::condition_variable m_handlersDone;
    int m_runningHandlers = 0;  // guarded by m_handlerMutex
};
