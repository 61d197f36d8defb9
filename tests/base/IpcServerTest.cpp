#include "base/IpcServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "IpcTestSupport.h"
#include "TestUtil.h"
#include "base/NotifierPushQueue.h"

using kvx::test::connectTo;
using kvx::test::FakeConsoleUser;
using kvx::test::ServerRunner;
using kvx::test::TempDir;

namespace {

std::string bytes(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

IpcServerLimits smallLimits() {
    IpcServerLimits limits = IpcServer::kDefaultLimits;
    limits.rootRequestCap = 1000;
    limits.userRequestCap = 1000;
    limits.requestTimeoutMs = 200;
    limits.firstRetryMs = 20;
    return limits;
}

// A request sent on its own thread; get() is its reply.
std::future<std::string> sendLater(const std::string& path, const std::string& request) {
    return std::async(std::launch::async, [path, request] {
        std::string reply;
        IpcServer::sendRequestToPath(path, request.data(), request.size(), &reply, -1);
        return reply;
    });
}

bool ready(std::future<std::string>& reply) {
    return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// A notifier's listener of the test's own, on `path`, for one connection: it
// reads the message and closes, or (`trickle`) answers nothing but one byte
// every 100 ms, 50 times (whether or not the sender is still there), and
// closes then or at release().
class PushListener {
public:
    PushListener(const std::string& path, bool trickle) : m_path(path) {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address;
        socklen_t length = IpcServer::makeSockAddr(address, path);
        m_ok = bind(m_fd, reinterpret_cast<struct sockaddr*>(&address), length) == 0 && listen(m_fd, 4) == 0;
        m_thread = std::thread([this, trickle] { serve(trickle); });
    }
    ~PushListener() {
        release();
        m_thread.join();
        close(m_fd);
        unlink(m_path.c_str());
    }
    bool ok() const { return m_ok; }
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    bool finished() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_finished;
    }
    std::string message() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_message;
    }

private:
    void serve(bool trickle) {
        std::unique_lock<std::mutex> lock(m_mutex);
        int client = -1;
        while (m_ok && client < 0 && !m_released) {
            lock.unlock();
            struct pollfd listening = {m_fd, POLLIN, 0};
            if (poll(&listening, 1, 100) == 1) client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            lock.lock();
        }
        if (client >= 0 && !trickle) {
            lock.unlock();
            std::string message;
            char piece[256];
            ssize_t n;
            while ((n = recv(client, piece, sizeof(piece), 0)) > 0) message.append(piece, static_cast<size_t>(n));
            lock.lock();
            m_message = message;
        }
        for (int i = 0; client >= 0 && trickle && i < 50 && !m_released; ++i) {
            send(client, "x", 1, MSG_NOSIGNAL);
            m_changed.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_released; });
        }
        if (client >= 0) close(client);
        m_finished = true;
    }

    std::string m_path;
    int m_fd = -1;
    bool m_ok = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    bool m_finished = false;
    std::string m_message;
    std::thread m_thread;
};

// Pushes to the test's own socket as the console user's notifier.
class NotifierSocketDir {
public:
    NotifierSocketDir() : m_user(true, getuid()) {
        IpcServer::setSocketPathRoot(m_dir.path());
        mkdir(m_dir.file("tmp").c_str(), 0700);
    }
    ~NotifierSocketDir() { IpcServer::setSocketPathRoot(""); }
    std::string socket() const { return m_dir.file("tmp/kvx_client_local_server_" + std::to_string(getuid())); }

private:
    TempDir m_dir;
    FakeConsoleUser m_user;
};

}  // namespace

// Requests are read to the client's end of stream, whatever their size, and
// replies are written whole.
TEST(IpcServerTest, RequestsAndRepliesArriveWhole) {
    TempDir dir;
    ServerRunner runner(dir.file("s.socket"));
    ASSERT_TRUE(runner.startAndWait());
    for (size_t size : {size_t(1), size_t(4095), size_t(4096), size_t(8192), size_t(100000), size_t(1000000)}) {
        SCOPED_TRACE(size);
        std::string request = bytes(size), reply;
        EXPECT_EQ(IpcServer::sendRequestToPath(dir.file("s.socket"), request.data(), request.size(), &reply, -1), 0);
        EXPECT_EQ(reply, request);
    }
}

TEST(IpcServerTest, NoReplyUnlessTheHandlerAsksForOne) {
    struct Case {
        bool result;
        std::string reply;
    } cases[] = {{true, ""}, {false, "not sent"}};
    TempDir dir;
    ServerRunner runner(dir.file("s.socket"));
    runner.served.echo = false;
    ASSERT_TRUE(runner.startAndWait());
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lock(runner.served.mutex);
            runner.served.result = c.result;
            runner.served.reply = c.reply;
        }
        std::string reply = "left over";
        EXPECT_EQ(IpcServer::sendRequestToPath(dir.file("s.socket"), "GET:X", 5, &reply, -1), 0);
        EXPECT_EQ(reply, "");
    }
    EXPECT_EQ(runner.served.count(), 2u);
}

TEST(IpcServerTest, StaleSocketFileIsReplacedAndRemovedAtStop) {
    TempDir dir;
    const std::string path = dir.file("s.socket");
    std::ofstream(path) << "left by a crashed run";
    ServerRunner runner(path);
    ASSERT_TRUE(runner.startAndWait());
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0766u);

    EXPECT_EQ(runner.stop(), 0);
    EXPECT_FALSE(kvx::test::exists(path));
    EXPECT_EQ(runner.served.finished, 1);
}

TEST(IpcServerTest, SilentClientDoesNotHoldUpOthers) {
    TempDir dir;
    const std::string path = dir.file("s.socket");
    IpcServerLimits limits = IpcServer::kDefaultLimits;
    limits.idleTimeoutMs = 60000;
    ServerRunner runner(path, limits);
    ASSERT_TRUE(runner.startAndWait());

    int silent = connectTo(path);
    ASSERT_GE(silent, 0);
    std::string reply;
    EXPECT_EQ(IpcServer::sendRequestToPath(path, "second", 6, &reply, -1), 0);
    EXPECT_EQ(reply, "second");

    // The silent connection is still open: no answer, no end of stream yet.
    char byte;
    EXPECT_EQ(recv(silent, &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
    close(silent);
}

TEST(IpcServerTest, OversizedOrLateRequestsAreDroppedUnhandled) {
    TempDir dir;
    const std::string path = dir.file("s.socket");
    ServerRunner runner(path, smallLimits());
    ASSERT_TRUE(runner.startAndWait());

    std::string big = bytes(5000), reply;
    IpcServer::sendRequestToPath(path, big.data(), big.size(), &reply, -1);
    EXPECT_EQ(reply, "");

    // A client that never ends its request is closed at the deadline.
    int silent = connectTo(path);
    ASSERT_GE(silent, 0);
    ASSERT_EQ(send(silent, "GET:", 4, MSG_NOSIGNAL), 4);
    char byte;
    EXPECT_EQ(recv(silent, &byte, 1, 0), 0);
    close(silent);

    EXPECT_EQ(runner.served.count(), 0u);
    // Within the limits everything still works.
    EXPECT_EQ(IpcServer::sendRequestToPath(path, "small", 5, &reply, -1), 0);
    EXPECT_EQ(reply, "small");
}

// Connections of another user (uid 65534, a child of this test): refused
// ones are closed at once, and of admitted ones no more than the uid's cap
// stay open (the others are closed at once too), while root's requests are
// answered all the same. No request deadline passes meanwhile.
TEST(IpcServerTest, RefusedAndSurplusPeersAreClosedAtOnce) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to be another user";
    struct Case {
        bool refused;
        int closed;  // of 5
    } cases[] = {{true, 5}, {false, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        TempDir dir;
        chmod(dir.path().c_str(), 0755);
        const std::string path = dir.file("s.socket");
        IpcServerLimits limits = IpcServer::kDefaultLimits;
        limits.requestTimeoutMs = 60000;
        limits.idleTimeoutMs = 60000;
        limits.maxUserConnections = 2;
        limits.maxRootConnections = 2;
        ServerRunner runner(path, limits);
        runner.served.refusedUid = c.refused ? 65534 : static_cast<uid_t>(-2);
        ASSERT_TRUE(runner.startAndWait());

        int report[2], done[2];
        ASSERT_EQ(pipe(report), 0);
        ASSERT_EQ(pipe(done), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(done[1]);
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
            std::vector<int> fds;
            for (int i = 0; i < 5; ++i) fds.push_back(connectTo(path));
            // How many the server closed: the closed ones read end of stream
            // at once; the open ones time out after 3 s (the request deadline
            // is a minute away).
            struct timeval wait = {3, 0};
            char closed = 0, byte;
            for (int fd : fds) {
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
                if (fd >= 0 && recv(fd, &byte, 1, 0) == 0) ++closed;
            }
            if (write(report[1], &closed, 1) != 1) _exit(101);
            if (read(done[0], &byte, 1) < 0) _exit(102);  // keep them open until told
            _exit(0);
        }
        char closed = -1;
        ASSERT_EQ(read(report[0], &closed, 1), 1);
        EXPECT_EQ(closed, c.closed);
        // Root's slots are its own.
        for (const std::string request : {"a", "b", "c"}) {
            std::string reply;
            EXPECT_EQ(IpcServer::sendRequestToPath(path, request.data(), request.size(), &reply, -1), 0);
            EXPECT_EQ(reply, request);
        }
        close(done[1]);
        waitpid(child, nullptr, 0);
        for (int fd : {report[0], report[1], done[0]}) close(fd);
    }
}

// A connection that sends nothing is dropped at the idle deadline, long
// before its request deadline.
TEST(IpcServerTest, SilentConnectionIsDroppedAtTheIdleDeadline) {
    TempDir dir;
    const std::string path = dir.file("s.socket");
    IpcServerLimits limits = IpcServer::kDefaultLimits;
    limits.requestTimeoutMs = 600000;
    limits.idleTimeoutMs = 50;
    ServerRunner runner(path, limits);
    ASSERT_TRUE(runner.startAndWait());
    const int fd = connectTo(path);  // 20 s receive time-out
    ASSERT_GE(fd, 0);
    char byte;
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
    close(fd);
    EXPECT_EQ(runner.served.count(), 0u);
}

TEST(IpcServerTest, UnbindableSocketIsRetriedUntilItCanListen) {
    TempDir dir;
    const std::string folder = dir.file("run");
    ServerRunner runner(folder + "/s.socket", smallLimits());
    runner.start();
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_TRUE(runner.served.waitFor([&] { return runner.served.initialized > 0; }));
    std::string reply;
    EXPECT_EQ(IpcServer::sendRequestToPath(folder + "/s.socket", "up", 2, &reply, -1), 0);
    EXPECT_EQ(reply, "up");
}

TEST(IpcServerTest, StopDuringRetryReturnsTheBindError) {
    TempDir dir;
    ServerRunner runner(dir.file("missing/s.socket"), smallLimits());
    runner.start();
    EXPECT_EQ(runner.stop(), ENOENT);
    EXPECT_EQ(runner.served.initialized, 0);
}

TEST(IpcServerTest, ClientFailsOnMissingSocket) {
    TempDir dir;
    std::string reply = "old";
    EXPECT_EQ(IpcServer::sendRequestToPath(dir.file("none"), "x", 1, &reply, -1), ENOENT);
    EXPECT_EQ(reply, "");
}

// Messages for the notifier go only to a socket of the required uid, served
// by that uid.
TEST(IpcServerTest, ClientRefusesSocketsOfAnotherUser) {
    TempDir dir;
    const std::string path = dir.file("s.socket");
    ServerRunner runner(path);
    ASSERT_TRUE(runner.startAndWait());
    const int64_t me = getuid();
    EXPECT_EQ(IpcServer::sendRequestToPath(path, "mine", 4, nullptr, me), 0);
    EXPECT_EQ(IpcServer::sendRequestToPath(path, "owner", 5, nullptr, me + 1), EPERM);

    if (getuid() == 0) {
        // The file is given away; the listener still runs as root.
        ASSERT_EQ(lchown(path.c_str(), 4321, 4321), 0);
        EXPECT_EQ(IpcServer::sendRequestToPath(path, "listener", 8, nullptr, 4321), EPERM);
    }
    ASSERT_TRUE(runner.served.waitFor([&] { return !runner.served.requests.empty(); }));
    runner.stop();
    for (const std::string& request : runner.served.requests) {
        EXPECT_NE(request, "owner");
        EXPECT_NE(request, "listener");
    }
}

TEST(IpcServerTest, NotifierMessagesGoToTheConsoleUsersSocket) {
    TempDir dir;
    IpcServer::setSocketPathRoot(dir.path());
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0700), 0);
    const uint32_t me = getuid();
    ServerRunner runner(dir.file("tmp/kvx_client_local_server_" + std::to_string(me)));
    ASSERT_TRUE(runner.startAndWait());
    {
        FakeConsoleUser user(true, me);
        EXPECT_EQ(IpcServer::getSocketPath(IpcServer::kNotifierSocket),
                  dir.file("tmp/kvx_client_local_server_" + std::to_string(me)));
        EXPECT_TRUE(IpcServer::deliverNotifierRequest("sie_get_rights\t0"));
    }
    {
        // Another console user: that user's socket does not exist.
        FakeConsoleUser other(true, me + 1);
        EXPECT_FALSE(IpcServer::deliverNotifierRequest("refreshOtpDevices"));
    }
    if (me == 0) {
        // No console user: the uid-0 path.
        FakeConsoleUser none(false);
        EXPECT_TRUE(IpcServer::deliverNotifierRequest("sie_no_network\t1"));
    }
    IpcServer::setSocketPathRoot("");
    runner.stop();
    ASSERT_FALSE(runner.served.requests.empty());
    EXPECT_EQ(runner.served.requests[0], "sie_get_rights\t0");
    for (const std::string& request : runner.served.requests) EXPECT_NE(request, "refreshOtpDevices");
}

TEST(IpcServerTest, SocketPathsByKind) {
    FakeConsoleUser user(true, 1000);
    EXPECT_EQ(IpcServer::getSocketPath(0), "/var/run/com.quorvex.kvxd.socket");
    EXPECT_EQ(IpcServer::getSocketPath(1), "/var/tmp/com.quorvex.kvxs.1000.socket");
    EXPECT_EQ(IpcServer::getSocketPath(2), "/tmp/kvx_client_local_server_1000");
    EXPECT_EQ(IpcServer::getSocketPath(3), "");
}

// A concurrent request whose handler takes long delays neither another
// concurrent request nor one handled on the server's thread; its own reply
// comes when the handler returns, although that is past the request deadline.
TEST(IpcServerTest, SlowConcurrentHandlerHoldsUpNoOtherConnection) {
    TempDir dir;
    const std::string path = dir.file("s.socket");
    ServerRunner runner(path, smallLimits());
    runner.served.concurrentPrefix = "netdlp";
    ASSERT_TRUE(runner.startAndWait());

    auto slow = sendLater(path, "netdlp <hold>");
    ASSERT_TRUE(runner.served.waitFor([&] { return runner.served.running == 1; }));
    for (const std::string request : {"netdlp quick", "command"}) {
        std::string reply;
        EXPECT_EQ(IpcServer::sendRequestToPath(path, request.data(), request.size(), &reply, -1), 0);
        EXPECT_EQ(reply, request);
    }
    // Well past the 200 ms request deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(ready(slow));
    runner.served.release();
    EXPECT_EQ(slow.get(), "netdlp <hold>");
}

// Concurrent requests share a pool of `workerThreads`; the others are handled
// one at a time whatever their number.
TEST(IpcServerTest, ConcurrencyIsBoundedByThePoolAndAbsentForOtherRequests) {
    struct Case {
        std::string prefix;
        int expected;
    } cases[] = {{"netdlp", 3}, {"", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        TempDir dir;
        const std::string path = dir.file("s.socket");
        IpcServerLimits limits = IpcServer::kDefaultLimits;
        limits.workerThreads = 3;
        ServerRunner runner(path, limits);
        runner.served.concurrentPrefix = c.prefix;
        ASSERT_TRUE(runner.startAndWait());

        std::vector<std::future<std::string>> replies;
        for (int i = 0; i < 6; ++i) replies.push_back(sendLater(path, "netdlp <hold> " + std::to_string(i)));
        ASSERT_TRUE(runner.served.waitFor([&] { return runner.served.running == c.expected; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        runner.served.release();
        for (int i = 0; i < 6; ++i) EXPECT_EQ(replies[i].get(), "netdlp <hold> " + std::to_string(i));
        std::lock_guard<std::mutex> lock(runner.served.mutex);
        EXPECT_EQ(runner.served.maxRunning, c.expected);
    }
}

// stop() returns only when the running handler has returned; a request that
// still waited for a worker is closed unhandled.
TEST(IpcServerTest, StopWaitsForRunningHandlers) {
    TempDir dir;
    const std::string path = dir.file("s.socket");
    IpcServerLimits limits = IpcServer::kDefaultLimits;
    limits.workerThreads = 1;
    ServerRunner runner(path, limits);
    runner.served.concurrentPrefix = "netdlp";
    ASSERT_TRUE(runner.startAndWait());

    auto running = sendLater(path, "netdlp <hold> running");
    ASSERT_TRUE(runner.served.waitFor([&] { return runner.served.running == 1; }));
    auto waiting = sendLater(path, "netdlp waiting");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        runner.stop();
        stopped = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(stopped.load());
    runner.served.release();
    stopper.join();
    EXPECT_EQ(runner.served.running, 0);
    EXPECT_EQ(runner.served.requests, std::vector<std::string>{"netdlp <hold> running"});
    EXPECT_EQ(waiting.get(), "");
    running.get();
}

// A message is delivered when the notifier reads it and closes; one whose
// listener answers with a byte now and then, never closing, is given up
// within the message's time-out, however often a byte comes.
TEST(IpcServerTest, NotifierMessageIsGivenUpAtItsTimeOut) {
    const struct Case {
        bool trickle;
        bool delivered;
    } cases[] = {{false, true}, {true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trickle ? "trickles" : "reads");
        NotifierSocketDir dir;
        PushListener listener(dir.socket(), c.trickle);
        ASSERT_TRUE(listener.ok());
        EXPECT_EQ(IpcServer::deliverNotifierRequest("sie_get_rights\t0"), c.delivered);
        // The trickling listener was still at it when the message was given up.
        EXPECT_NE(listener.finished(), c.trickle);
        if (!c.trickle) {
            EXPECT_EQ(listener.message(), "sie_get_rights\t0");
        }
    }
}

// The sender of a message does not wait for the notifier: it is back while
// the listener still holds the message, and hears later that it was not
// delivered.
TEST(IpcServerTest, QueuedNotifierMessageLeavesTheSenderAtOnce) {
    NotifierSocketDir dir;
    PushListener listener(dir.socket(), true);
    ASSERT_TRUE(listener.ok());
    std::promise<bool> result;
    EXPECT_TRUE(IpcServer::sendNotifierRequest("policyIncident\tx",
                                               [&result](bool delivered) { result.set_value(delivered); }));
    EXPECT_FALSE(listener.finished());
    EXPECT_FALSE(result.get_future().get());
}

// A change of the socket root waits for the messages queued before it: they
// reach the notifier they were queued for, not the new root's.
TEST(IpcServerTest, RootChangeWaitsForTheQueuedNotifierMessages) {
    NotifierSocketDir dir;
    ServerRunner notifier(dir.socket());
    notifier.served.concurrentPrefix = "<hold>";
    ASSERT_TRUE(notifier.startAndWait());
    ASSERT_TRUE(IpcServer::sendNotifierRequest("<hold>first"));
    ASSERT_TRUE(IpcServer::sendNotifierRequest("second"));
    ASSERT_TRUE(notifier.served.waitFor([&] { return notifier.served.running == 1; }));
    // Changed while "first" is held (the queue gives it up at its time-out)
    // and "second" is still queued.
    TempDir other;
    IpcServer::setSocketPathRoot(other.path());
    notifier.served.release();
    notifier.stop();
    EXPECT_EQ(notifier.served.requests, (std::vector<std::string>{"second", "<hold>first"}));
}

// One message at a time, in the order queued; while one is being delivered
// the senders go on, a full queue pushes out its oldest messages (which hear
// false), and the rest follow once the delivery returns.
TEST(IpcServerTest, NotifierQueueKeepsOrderAndPushesOutTheOldest) {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = true;
    std::vector<std::string> delivered;
    std::map<std::string, bool> results;
    auto record = [&](const std::string& message) {
        return [&, message](bool ok) {
            std::lock_guard<std::mutex> lock(mutex);
            results[message] = ok;
            changed.notify_all();
        };
    };
    NotifierPushQueue queue(
        [&](const std::string& message) {
            std::unique_lock<std::mutex> lock(mutex);
            delivered.push_back(message);
            changed.notify_all();
            changed.wait(lock, [&] { return !held || message != "m1"; });
            return message != "m5";
        },
        3);
    kvx::test::SetOnScopeEnd release{mutex, changed, held, false};
    ASSERT_TRUE(queue.push("m1", record("m1")));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return !delivered.empty(); }));
    }
    for (const char* message : {"m2", "m3", "m4", "m5", "m6"}) EXPECT_TRUE(queue.push(message, record(message)));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(delivered, std::vector<std::string>{"m1"});
        EXPECT_EQ(results, (std::map<std::string, bool>{{"m2", false}, {"m3", false}}));
        held = false;
        changed.notify_all();
    }
    queue.waitUntilIdle();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(delivered, (std::vector<std::string>{"m1", "m4", "m5", "m6"}));
    EXPECT_EQ(results, (std::map<std::string, bool>{
                           {"m1", true}, {"m2", false}, {"m3", false}, {"m4", true}, {"m5", false}, {"m6", true}}));
}

// stop() waits for the delivery under way, drops what is queued (it hears
// false) and refuses later messages.
TEST(IpcServerTest, NotifierQueueStopDropsTheQueuedAndRefusesLaterMessages) {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, held = true;
    std::vector<std::string> delivered;
    std::atomic<int> heardFalse{0};
    auto onDone = [&](bool ok) { heardFalse += ok ? 0 : 1; };
    NotifierPushQueue queue([&](const std::string& message) {
        std::unique_lock<std::mutex> lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return !held; });
        delivered.push_back(message);
        return true;
    });
    kvx::test::SetOnScopeEnd release{mutex, changed, held, false};
    ASSERT_TRUE(queue.push("first", onDone));
    ASSERT_TRUE(queue.push("queued", onDone));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return started; }));
    }
    std::thread stopper([&] { queue.stop(); });
    // Back while a delivery is held only once stop() took the queue.
    queue.waitUntilIdle();
    {
        std::lock_guard<std::mutex> lock(mutex);
        held = false;
        changed.notify_all();
    }
    stopper.join();
    EXPECT_EQ(delivered, std::vector<std::string>{"first"});
    EXPECT_EQ(heardFalse.load(), 1);
    EXPECT_FALSE(queue.push("late", onDone));
    EXPECT_EQ(heardFalse.load(), 1);
}
