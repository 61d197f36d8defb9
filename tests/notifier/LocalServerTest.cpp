#include "notifier/LocalServer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "LogCapture.h"
#include "TestUtil.h"
#include "linux/session/LocalServerName.h"
#include "notifier/LocalSocketTestSupport.h"

using kvx::notifier::LocalServer;

namespace {

// A socket file with nobody listening on it.
bool bindSocket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = kvx::test::unixAddress(path);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(fd);
    return bound;
}

// A server on a private path that takes pushes from this test's own uid.
class LocalServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.setSocketPath(QString::fromStdString(path));
        server.setAllowedPeerUid(getuid());
    }

    // Pushes from another thread, as the daemon does, while the GUI thread
    // serves; true when the notifier closed its end afterwards.
    bool pushFromThread(const std::string& message, bool halfClose = true) {
        bool closed = false;
        std::atomic<bool> done{false};
        std::string back;
        std::thread pusher([&] {
            back = kvx::test::push(path, message, halfClose, &closed);
            done = true;
        });
        // After a half-close the pusher waits for the server's close, which
        // comes in the same turn of its loop as the dispatch; a plain close
        // does not wait.
        const int before = spy.size();
        (void)QTest::qWaitFor([&] { return done.load() && (halfClose || spy.size() > before); }, 60000);
        pusher.join();
        EXPECT_EQ(back, "") << "the notifier never answers";
        return closed;
    }
    QString received(int i = 0) const { return spy.at(i).at(0).toString(); }

    kvx::test::TempDir dir;
    std::string path = dir.file("kvx_client_local_server_" + std::to_string(getuid()));
    LocalServer server;
    QSignalSpy spy{&server, &LocalServer::CommandReceived};
};

TEST(LocalServerName, IsTheFullTmpPathOfTheUid) {
    EXPECT_EQ(kvx::guiLocalServerName(1000), "kvx_client_local_server_1000");
    EXPECT_EQ(kvx::guiLocalServerPath(0), "/tmp/kvx_client_local_server_0");
    LocalServer server;
    EXPECT_EQ(server.socketPath().toStdString(), kvx::guiLocalServerPath(getuid()));
}

TEST_F(LocalServerTest, MessagesAreDispatchedWholeAndTheConnectionClosed) {
    ASSERT_TRUE(server.StartListening());
    const struct {
        const char* name;
        std::string message;
        bool halfClose;
        QString expected;
    } cases[] = {
        {"fields kept as one text", "sie_device_changed\t1\t1\t0781\t5567\tSN\tAcme\tStick\t3\t0\t/media/x\t1", true,
         "sie_device_changed\t1\t1\t0781\t5567\tSN\tAcme\tStick\t3\t0\t/media/x\t1"},
        {"cut at the first NUL", std::string("language\t4\0junk", 15), true, "language\t4"},
        {"invalid UTF-8 replaced", "OCR_done\tr\xe9sum\xe9.pdf", true,
         QString("OCR_done\tr") + QChar(QChar::ReplacementCharacter) + "sum" + QChar(QChar::ReplacementCharacter) +
             ".pdf"},
        {"a plain notice closes instead of half-closing", "The unauthorized device: Acme, Stick was connected", false,
         "The unauthorized device: Acme, Stick was connected"},
        {"larger than a socket buffer", "policyIncident\t" + std::string(300000, 'x'), true,
         "policyIncident\t" + QString(300000, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spy.clear();
        const bool closed = pushFromThread(c.message, c.halfClose);
        ASSERT_EQ(spy.size(), 1);
        EXPECT_EQ(received(), c.expected);
        EXPECT_TRUE(closed);
    }
}

TEST_F(LocalServerTest, NothingIsDispatchedForEmptyOversizedOrForeignConnections) {
    ASSERT_TRUE(server.StartListening());
    // Opened and closed without data.
    EXPECT_TRUE(pushFromThread(""));
    // Over the cap: dropped, and the sender sees the close.
    EXPECT_TRUE(pushFromThread(std::string(LocalServer::kMessageCap + 1, 'a')));
    EXPECT_EQ(spy.size(), 0);

    // A peer of another uid ("clipboardMonitoring\t0" from any process).
    server.setAllowedPeerUid(getuid() + 1);
    EXPECT_TRUE(pushFromThread("clipboardMonitoring\t0"));
    EXPECT_EQ(spy.size(), 0);
}

TEST_F(LocalServerTest, ASilentClientDoesNotHoldUpTheNextMessage) {
    ASSERT_TRUE(server.StartListening());
    int silent = kvx::test::connectUnix(path);
    ASSERT_GE(silent, 0);
    kvx::test::sendAll(silent, "sie_no_net");  // begun, never ended
    QTest::qWait(50);                          // the server has taken it
    EXPECT_TRUE(pushFromThread("sie_get_rights\t0"));
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(received(), "sie_get_rights\t0");
    close(silent);
    QTest::qWait(50);
    // Its close ends it: what it sent is a message of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.size() == 2; }, 30000));
    EXPECT_EQ(received(1), "sie_no_net");
}

TEST_F(LocalServerTest, AClientThatNeverEndsItsMessageIsClosedAtTheTimeOut) {
    server.setMessageTimeoutMs(200);
    ASSERT_TRUE(server.StartListening());
    int silent = kvx::test::connectUnix(path);
    ASSERT_GE(silent, 0);
    kvx::test::sendAll(silent, "sie_no_net");
    bool closed = false;
    std::thread reader([&] { kvx::test::readToEnd(silent, 5000, &closed); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 30000));
    reader.join();
    close(silent);
    QTest::qWait(20);
    EXPECT_EQ(spy.size(), 0);
}

TEST_F(LocalServerTest, ListensOwnerOnlyAndReplacesOnlyItsOwnStaleSocket) {
    // A socket left by an earlier run of this uid (killed: nobody listens).
    ASSERT_TRUE(bindSocket(path));
    ASSERT_TRUE(kvx::test::exists(path));
    ASSERT_TRUE(server.StartListening());
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_TRUE(pushFromThread("refreshOtpDevices"));
    EXPECT_EQ(spy.size(), 1);
}

TEST_F(LocalServerTest, AnythingElseInTheWayIsLeftAndListeningFails) {
    const std::string target = dir.file("target");
    std::ofstream(target) << "keep";
    const struct {
        const char* name;
        std::function<bool()> make;
    } cases[] = {
        {"a regular file", [&] { return static_cast<bool>(std::ofstream(path) << "data"); }},
        {"a symbolic link", [&] { return symlink(target.c_str(), path.c_str()) == 0; }},
        {"another user's socket",
         [&] { return getuid() == 0 && bindSocket(path) && lchown(path.c_str(), 4321, 4321) == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(path.c_str());
        if (!c.make()) {
            if (getuid() != 0) continue;  // the foreign socket needs root
            FAIL() << "could not set up";
        }
        struct stat before, after;
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        LocalServer other;
        other.setSocketPath(QString::fromStdString(path));
        EXPECT_FALSE(other.StartListening());
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    std::string kept;
    std::getline(std::ifstream(target), kept);
    EXPECT_EQ(kept, "keep");
}

// Another user's socket squats the path before the notifier starts: the
// notifier says so (one ERROR line, one signal), keeps trying, and takes the
// path once it is free.
TEST_F(LocalServerTest, AnotherUsersPathIsReportedOnceAndTakenWhenFree) {
    if (getuid() != 0) GTEST_SKIP() << "a socket of another uid needs root";
    kvx::test::LogCapture log;
    ASSERT_TRUE(bindSocket(path));
    ASSERT_EQ(lchown(path.c_str(), 4321, 4321), 0);
    QSignalSpy taken(&server, &LocalServer::PathTakenByAnotherUser);
    server.setRetryIntervalMs(20);
    EXPECT_FALSE(server.StartListening());
    EXPECT_TRUE(server.IsRetrying());
    // More attempts: still one line and one signal.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(server.StartListening());
    ASSERT_EQ(taken.size(), 1);
    EXPECT_EQ(taken.at(0).at(0).toString().toStdString(), path);
    const std::string line = "ERROR notifications are unavailable: " + path + " belongs to another user (uid: 4321)";
    EXPECT_EQ(log.count(line), 1u) << log.text();
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);

    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.isListening(); }, 30000));
    EXPECT_FALSE(server.IsRetrying());
    EXPECT_TRUE(pushFromThread("sie_get_rights\t0"));
    ASSERT_EQ(spy.size(), 1);
    EXPECT_EQ(received(), "sie_get_rights\t0");
    EXPECT_EQ(taken.size(), 1);
    EXPECT_TRUE(log.has("listening at " + path)) << log.text();
}

}  // namespace
