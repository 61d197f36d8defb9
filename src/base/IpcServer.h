#pragma once
// The daemon's local-socket layer.
//
// Server (run): owns one listening UNIX stream socket and serves it on the
// calling thread until stop(). A request is everything a client writes before
// it shuts down its write side; the handler's reply is everything written
// back before the server closes the connection (raw bytes, no framing).
// Connections are read and written without blocking, so one slow or silent
// client holds up no other. Each connection has a deadline for its request,
// a shorter one for silence while the request arrives, one for its reply,
// and a request size cap (larger for root peers); a connection that passes
// either is closed without an answer. A connection whose request is being
// handled has no deadline.
//
// Peers: every accepted connection is identified at once (credentials,
// executable, start time: kvx::identifyPeer). A peer that `admit` refuses is
// closed at once, and so is one past its uid's connection cap (root has a cap
// of its own), so the peers of one user never take the slots of another.
// The handler gets the identity of the accept; it may identify the peer again
// and compare.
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
// reads the reply to end of stream, all of it within one time-out (15 s
// unless given). Stateless and reentrant. Messages for the notifier go only
// to a socket file owned by the console user's uid whose listener runs as
// that uid; they are queued and delivered on a thread of their own, each
// within 1 s (NotifierPushQueue).

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include "base/PeerCheck.h"

// The connection a handler answers: its descriptor and its peer as
// identified when the connection was accepted.
struct IpcPeer {
    int fd = -1;
    kvx::PeerIdentity accepted;
};

struct IpcServerCallbacks {
    // (request, reply to fill, context, connection) -> send reply?
    bool (*handler)(const std::string& request, std::string& reply, void* context, const IpcPeer& peer) = nullptr;
    // (peer identified at accept, context) -> keep the connection? May be
    // null: every peer is kept. Runs on the server's thread.
    bool (*admit)(const kvx::PeerIdentity& peer, void* context) = nullptr;
    // (complete request, context) -> handle it on the worker pool? May be
    // null: every request is then handled on the server's thread.
    bool (*concurrent)(const std::string& request, void* context) = nullptr;
    // After listen succeeded, before the first request; may be null.
    bool (*onInitialized)(const std::string& path, void* context) = nullptr;
    // After the loop ended and the socket file was removed; may be null.
    bool (*onFinished)(const std::string& path, void* context) = nullptr;
};

struct IpcServerLimits {
    size_t rootRequestCap;      // bytes, peers running as uid 0
    size_t userRequestCap;      // bytes, every other peer
    int requestTimeoutMs;       // from accept to the end of the request
    int idleTimeoutMs;          // without a byte while the request arrives
    int replyTimeoutMs;         // to write the whole reply
    size_t maxRootConnections;  // open at once for uid 0
    size_t maxUserConnections;  // open at once for each other uid
    int firstRetryMs;           // first back-off after a failed bind/listen
    size_t workerThreads;       // pool of concurrent handlers (at least 1)
};

class IpcServer {
public:
    enum SocketKind : uint8_t { kDaemonSocket = 0, kServiceSocket = 1, kNotifierSocket = 2 };

    static const IpcServerLimits kDefaultLimits;
    // Connect, request and reply of a client, together.
    static const int kClientTimeoutMs = 15000;
    // The same for one message to the notifier.
    static const int kNotifierTimeoutMs = 1000;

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

    // 0, or an errno value (ETIMEDOUT past the time-out). `reply`, when
    // given, is cleared and receives the whole reply.
    static int sendRequestToIpcServer(uint8_t kind, const char* request, size_t length, std::string* reply);
    // The client on an explicit path. With `requiredUid` >= 0 the path must be
    // a socket owned by that uid and its listener must run as that uid, else
    // nothing is sent and the result is EPERM.
    static int sendRequestToPath(const std::string& path, const char* request, size_t length, std::string* reply,
                                 int64_t requiredUid, int timeoutMs = kClientTimeoutMs);
    // Queues one message for the console user's notifier and returns at once;
    // false when messages are no longer taken (after stopNotifierPushes()).
    // `delivered`, when given, hears later whether it was delivered (on
    // another thread).
    static bool sendNotifierRequest(const std::string& message,
                                    std::function<void(bool delivered)> delivered = nullptr);
    // One message to the console user's notifier now, on the calling thread,
    // within kNotifierTimeoutMs (no reply read); true when it was delivered.
    // A notifier that misses the time-out is logged once a minute, with a
    // count.
    static bool deliverNotifierRequest(const std::string& message);
    // The queued messages are dropped and no more are taken; waits for the
    // one being delivered.
    static void stopNotifierPushes();
    // Returns once no message for the notifier is queued or being delivered.
    static void waitForNotifierPushes();
    // A pushed message as log lines show it: its first field (the message's
    // name) and its length; the other fields may hold matches and names.
    static std::string messageForLog(const std::string& message);

    // The socket path of a kind; kinds 1 and 2 name the console user's uid
    // (0 when there is none), looked up anew. Empty for other kinds.
    static std::string getSocketPath(uint8_t kind);
    // Fills an AF_UNIX address (path cut at 107 bytes); the length to pass.
    static socklen_t makeSockAddr(struct sockaddr_un& address, const std::string& path);
    // The uid whose notifier gets pushed messages: the console user's, 0 when
    // there is none. Looked up anew.
    static uint32_t consoleUserUid();
    // Prefix put in front of every socket path; empty in the daemon. Waits
    // first for the messages queued for the notifier.
    static void setSocketPathRoot(const std::string& root);

private:
    struct Connection;
    class WorkerPool;

    int listenOnce(const std::string& path);
    bool waitForWake(int timeoutMs);
    void serve(const IpcServerCallbacks& callbacks, void* context);
    // The earliest deadline that applies to the connection now.
    static int64_t deadlineOf(const Connection& c);
    // Whether the peer's uid may open one more connection; logs a refusal.
    bool hasSlot(const std::list<Connection>& connections, const kvx::PeerIdentity& peer);
    // False once stop() was called; otherwise counts a running handler.
    bool enterHandler();
    void leaveHandler();
    void wake();

    // Refusals of peers past their connection cap, logged once a minute.
    kvx::RefusalThrottle m_capRefusals;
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
