// Documents nested deeply enough to overflow a recursive parser's stack, sent
// to the running daemon from both sides: a mail upload of 200,000 nested XML
// elements through the interception proxy, and a Ping reply of 100,000
// nested items from the management server. Each is refused before it is
// parsed, with one log line; the daemon goes on answering the proxy and
// talking to the server.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "DaemonTest.h"
#include "ProxyRequests.h"
#include "TestUtil.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"

using namespace kvx::test;

namespace {

class NestedDocumentsE2ETest : public DaemonServerTest {
protected:
    void SetUp() override {
        DaemonServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        installProbe(kProxyPath);
        writeOptions(serverOptions("filter_ql=28,29\nnetdlp.enable=1\n"));
    }
    // Not exited (a crashed daemon is reaped here, and the stop then fails).
    bool running() const { return waitpid(m_daemon->pid(), nullptr, WNOHANG) == 0; }
    // After a refused mail upload: the daemon runs, the next upload is
    // scanned as before, the refusal was logged once, and the daemon stops.
    void expectGoesOnAfterOneRefusal() {
        ASSERT_TRUE(running());
        RunResult card = runToEnd(
            {kProxyPath, "send", kSocketPath,
             probeText(proxyRequestText(info("upload.example", "/upload", "/usr/lib/firefox/firefox"),
                                        {"Content-Type: text/plain"}, "Account 4417 1234 5678 9113 of Alice."))});
        EXPECT_EQ(card.exitCode(), 0);
        EXPECT_EQ(card.output, kBlock);
        const std::string lines = logSinceStart();
        EXPECT_EQ(countOf(lines, "Mail upload body not parsed: elements nested deeper than 256 levels"), 1u) << lines;
        EXPECT_EQ(stopDaemon(), 0);
    }
};

}  // namespace

TEST_F(NestedDocumentsE2ETest, DeepMailUploadIsAnsweredAndTheDaemonGoesOn) {
    startWithPolicies(reply::map({{"NetCard", cardPolicy()}}), "ND1", "NetCard");
    if (HasFatalFailure()) return;
    // "Subject:" makes the upload a mail, whose body is read as an Exchange
    // envelope: 200,000 elements, each inside the one before.
    const std::string head = proxyRequestText(info("mail.example", "/send", "/usr/lib/firefox/firefox"),
                                              {"Content-Type: text/xml; charset=utf-8", "Subject: figures"}, "");
    RunResult deep = runToEnd({kProxyPath, "send", kSocketPath, probeText(head), "--size", "600000", "--fill", "<a>"});
    EXPECT_EQ(deep.exitCode(), 0) << deep.output;
    EXPECT_EQ(deep.output, "");  // nothing sensitive: allowed
    expectGoesOnAfterOneRefusal();
    expectNotLogged({"4417 1234 5678 9113"});
}

// The declaration names an encoding TinyXML reads as empty, so TinyXML
// reads UTF-8, where each E0 takes the "</" after it: no end tag closes
// anything, and 200,000 elements nest.
TEST_F(NestedDocumentsE2ETest, UploadNestedOnlyWhenReadAsUtf8IsAnsweredAndTheDaemonGoesOn) {
    startWithPolicies(reply::map({{"NetCard", cardPolicy()}}), "ND1", "NetCard");
    if (HasFatalFailure()) return;
    const std::string head =
        proxyRequestText(info("mail.example", "/send", "/usr/lib/firefox/firefox"),
                         {"Content-Type: text/xml; charset=utf-8", "Subject: figures"},
                         "<?xml version=\"1.0\" encoding=\"&#0;\"?>");
    RunResult deep =
        runToEnd({kProxyPath, "send", kSocketPath, probeText(head), "--size", "1600000", "--fill", "<a>\xE0</a>"});
    EXPECT_EQ(deep.exitCode(), 0) << deep.output;
    EXPECT_EQ(deep.output, "");
    expectGoesOnAfterOneRefusal();
}

TEST_F(NestedDocumentsE2ETest, DeepPingReplyIsRefusedAndTheConversationGoesOn) {
    std::string items;
    for (int i = 0; i < 100000; ++i) items += "<item>";
    for (int i = 0; i < 100000; ++i) items += "</item>";
    // Single quotes only: the text goes into the mock's JSON rule as it is.
    const std::string envelope =
        "<?xml version='1.0' encoding='UTF-8'?><env:Envelope xmlns:env='http://www.w3.org/2003/05/soap-envelope'"
        " xmlns:ns1='urn:kvx'><env:Body><ns1:PingResponse><return>" +
        items + "</return></ns1:PingResponse></env:Body></env:Envelope>";
    // The first ping is answered normally, the second with the deep reply,
    // every later one normally again.
    serve({R"({"soap_method": "Ping", "times": 1, "reply": {"soap": {"method": "Ping", "items": {"actions": []}}}})",
           R"({"soap_method": "Ping", "times": 1, "reply": {"content_type": "application/soap+xml; charset=utf-8",
               "body": ")" +
               envelope + "\"}}"});
    startDaemon(false);
    ASSERT_TRUE(waitForRequests("Ping", 1)) << logSinceStart();
    ASSERT_TRUE(waitForLog("Server reply not parsed: elements nested deeper than 256 levels", m_logStart))
        << logSinceStart();
    const long peakAfterDeepReply = peakKb(m_daemon->pid());
    const size_t pings = requests("Ping").size();
    ASSERT_TRUE(waitForRequests("Ping", pings + 2)) << logSinceStart();
    EXPECT_TRUE(running());
    EXPECT_EQ(countOf(logSinceStart(), "Server reply not parsed"), 1u);
    // The 1.3 MB reply was refused, not held or parsed: the daemon's peak
    // stays far below what a parsed tree of it would take.
    EXPECT_GT(peakAfterDeepReply, 0);
    EXPECT_LT(peakKb(m_daemon->pid()), 512 * 1024);
    EXPECT_EQ(stopDaemon(), 0);
}
