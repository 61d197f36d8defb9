#include "notifier/CommunicationThread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestUtil.h"
#include "notifier/LocalSocketTestSupport.h"

using kvx::notifier::CommunicationThread;
using kvx::test::ScriptedDaemon;

namespace {

struct Reply {
    std::string responseClass;
    QString text;
    bool onGuiThread = false;
};

// The time-out of requests that are answered: long enough for a loaded
// machine (the notifier's own is 2500 ms).
const int kPatientMs = 30000;

// A channel to a scripted daemon whose replies are collected on the GUI thread.
class ChannelTest : public ::testing::Test {
protected:
    std::string socketPath() const { return dir.file("kvxd.socket"); }

    void startChannel() {
        channel = std::make_unique<CommunicationThread>(QString::fromStdString(socketPath()));
        QObject::connect(channel.get(), &CommunicationThread::SendResponse, &context,
                         [this](QString response, QString responseClass) {
                             replies.push_back({responseClass.toStdString(), response,
                                                QThread::currentThread() == QCoreApplication::instance()->thread()});
                         });
    }
    bool waitForReplies(size_t count, int ms = 20000) {
        return QTest::qWaitFor([&] { return replies.size() >= count; }, ms);
    }

    kvx::test::TempDir dir;
    QObject context;
    std::unique_ptr<CommunicationThread> channel;
    std::vector<Reply> replies;
};

TEST_F(ChannelTest, RequestsGoInQueueOrderOnSeparateConnectionsAndRepliesReachTheGuiThread) {
    ScriptedDaemon daemon(socketPath(),
                          [](int fd, const std::string& request) { kvx::test::sendAll(fd, "reply to " + request); });
    ASSERT_TRUE(daemon.ok());
    startChannel();
    channel->SendRequest(QStringLiteral("GET:SYSTEMINFO"), "GET_SYSTEMINFO", kPatientMs);
    channel->SendRequest(QStringLiteral("GET:CUSTOM:NOTIFICATIONS"), "GET_CUSTOMNOTIFICATIONS", kPatientMs);
    channel->SendRequest(QString(), "PUT_NOTIFIERSTART", kPatientMs);
    ASSERT_TRUE(waitForReplies(3));

    // Each request whole and ended by the write-side shutdown; the empty one
    // is zero bytes.
    EXPECT_EQ(daemon.requests(), (std::vector<std::string>{"GET:SYSTEMINFO", "GET:CUSTOM:NOTIFICATIONS", ""}));
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0].responseClass, "GET_SYSTEMINFO");
    EXPECT_EQ(replies[0].text, "reply to GET:SYSTEMINFO");
    EXPECT_EQ(replies[1].responseClass, "GET_CUSTOMNOTIFICATIONS");
    EXPECT_EQ(replies[2].responseClass, "PUT_NOTIFIERSTART");
    for (const Reply& reply : replies) EXPECT_TRUE(reply.onGuiThread);
}

TEST_F(ChannelTest, RepliesAreReadToTheDaemonsCloseAndDecoded) {
    std::string mebibyte;
    for (int i = 0; mebibyte.size() < 1024 * 1024; ++i) mebibyte += "line " + std::to_string(i) + "\tvalue\n";
    const struct {
        const char* name;
        ScriptedDaemon::Answer answer;
        QString expected;
    } cases[] = {
        {"cut at the first NUL", ScriptedDaemon::reply(std::string("before\0after", 12)), "before"},
        {"invalid UTF-8 replaced", ScriptedDaemon::reply("caf\xc3 ok"),
         QString("caf") + QChar(QChar::ReplacementCharacter) + " ok"},
        {"closed without a reply", nullptr, QString()},
        {"1 MiB in pieces with pauses", ScriptedDaemon::inPieces(mebibyte, 100000, 30),
         QString::fromStdString(mebibyte)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replies.clear();
        ScriptedDaemon daemon(socketPath(), c.answer);
        ASSERT_TRUE(daemon.ok());
        startChannel();
        channel->SendRequest(QStringLiteral("GET:LISTALL"), "GET_LISTALL", kPatientMs);
        ASSERT_TRUE(waitForReplies(1));
        EXPECT_EQ(replies[0].text, c.expected);
        channel.reset();
    }
}

TEST_F(ChannelTest, ClipboardVerdictsOtherThanAllowOrBlockBecomeError) {
    const struct {
        std::string reply;
        const char* expected;
    } cases[] = {
        {"allow", "allow"},
        {"block", "block"},
        {"block\tPolicy\tclipboard\tblocked\t0\tCard\t4111 **** 1111",
         "block\tPolicy\tclipboard\tblocked\t0\tCard\t4111 **** 1111"},
        {"Allow", "Error"},
        {"BLOCK", "Error"},
        {"", "Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        replies.clear();
        ScriptedDaemon daemon(socketPath(), ScriptedDaemon::reply(c.reply));
        ASSERT_TRUE(daemon.ok());
        startChannel();
        const QByteArray scan("\nappName: KVXCbAgent\nformat: text\nsize: 3\n\xff\x00z", 45);
        channel->SendRequest(scan, "PUT_CLIPBOARD", kPatientMs);
        ASSERT_TRUE(waitForReplies(1));
        EXPECT_EQ(replies[0].text.toStdString(), c.expected);
        // Sent as the raw bytes, NUL and all.
        ASSERT_EQ(daemon.requests().size(), 1u);
        EXPECT_EQ(daemon.requests()[0], scan.toStdString());
        channel.reset();
    }
}

TEST_F(ChannelTest, NoDaemonGivesEmptyRepliesAndErrorForTheClipboard) {
    startChannel();
    channel->SendRequest(QStringLiteral("GET:SYSTEMINFO"), "GET_SYSTEMINFO", kPatientMs);
    channel->SendRequest(QByteArray("\nappName: KVXCbAgent"), "PUT_CLIPBOARD", kPatientMs);
    ASSERT_TRUE(waitForReplies(2));
    EXPECT_EQ(replies[0].text, QString());
    EXPECT_EQ(replies[1].text, "Error");
}

// The first request's connection is held open, unanswered, until its
// time-out has given the empty reply.
TEST_F(ChannelTest, ASilentDaemonTimesOutAndTheNextRequestIsStillSent) {
    std::atomic<int> count{0};
    std::atomic<bool> release{false};
    ScriptedDaemon daemon(socketPath(), [&count, &release](int fd, const std::string&) {
        if (count++ == 0) {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return;
        }
        kvx::test::sendAll(fd, "second");
    });
    ASSERT_TRUE(daemon.ok());
    startChannel();
    channel->SendRequest(QStringLiteral("GET:LISTALL"), "GET_LISTALL", 300);
    channel->SendRequest(QStringLiteral("GET:SYSTEMINFO"), "GET_SYSTEMINFO", kPatientMs);
    const bool timedOut = waitForReplies(1);
    release = true;
    ASSERT_TRUE(timedOut);
    EXPECT_EQ(replies[0].text, QString());
    ASSERT_TRUE(waitForReplies(2));
    EXPECT_EQ(replies[1].text, "second");
}

TEST_F(ChannelTest, DestroyingTheChannelDropsQueuedRequestsUnsent) {
    std::atomic<bool> release{false};
    ScriptedDaemon daemon(socketPath(), [&release](int fd, const std::string&) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kvx::test::sendAll(fd, "1");
    });
    ASSERT_TRUE(daemon.ok());
    startChannel();
    channel->SendRequest(QStringLiteral("first"), "A", kPatientMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return daemon.requests().size() == 1; }, 30000));
    channel->SendRequest(QStringLiteral("second"), "B", kPatientMs);
    channel->SendRequest(QStringLiteral("third"), "C", kPatientMs);
    // The stop comes while "first" is under way, as the destructor's.
    channel->Stop();
    release = true;
    channel.reset();
    EXPECT_EQ(daemon.requests(), std::vector<std::string>{"first"});
}

}  // namespace
