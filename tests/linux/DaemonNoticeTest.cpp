#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <cstdlib>

#include "TestUtil.h"
#include "base/IpcTestSupport.h"
#include "linux/Daemon.h"

using kvx::test::FakeConsoleUser;
using kvx::test::TempDir;

namespace {

// The plain notices reach only a local server of the console user.
class DaemonNoticeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* previous = getenv("TMPDIR");
        if (previous) m_previousTmp = previous;
        setenv("TMPDIR", dir.path().c_str(), 1);
    }
    void TearDown() override {
        if (m_previousTmp.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", m_previousTmp.c_str(), 1);
        }
    }

    // What the local server of `uid` received from one notice.
    QByteArray deliver(const QString& text) {
        Daemon::SendMsgToClientGui(text);
        QByteArray received;
        if (server.waitForNewConnection(200)) {
            QLocalSocket* client = server.nextPendingConnection();
            while (client->state() == QLocalSocket::ConnectedState && client->waitForReadyRead(2000)) {
                received += client->readAll();
            }
            received += client->readAll();
        }
        return received;
    }

    TempDir dir;
    int argc = 1;
    char name[16] = "linux_tests";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QLocalServer server;
    std::string m_previousTmp;
};

}  // namespace

TEST_F(DaemonNoticeTest, ReachesTheConsoleUsersServer) {
    const uint32_t me = getuid();
    ASSERT_TRUE(server.listen(QString("kvx_client_local_server_%1").arg(me)));
    FakeConsoleUser user(true, me);
    EXPECT_EQ(deliver("The unauthorized device: Acme, Stick was connected"),
              QByteArray("The unauthorized device: Acme, Stick was connected"));
}

TEST_F(DaemonNoticeTest, NothingWithoutAConsoleUser) {
    ASSERT_TRUE(server.listen(QString("kvx_client_local_server_%1").arg(getuid())));
    FakeConsoleUser none(false);
    EXPECT_EQ(deliver("hello"), QByteArray());
}

TEST_F(DaemonNoticeTest, NothingToASocketOfAnotherUser) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to give the socket away";
    ASSERT_TRUE(server.listen("kvx_client_local_server_4321"));
    ASSERT_EQ(lchown(server.fullServerName().toLocal8Bit().constData(), 4321, 4321), 0);
    FakeConsoleUser user(true, 4321);  // owner matches, but the listener runs as root
    EXPECT_EQ(deliver("hello"), QByteArray());
}
