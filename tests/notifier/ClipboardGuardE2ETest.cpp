// kvx-client's guards against the built daemon with a policy from the mock
// management server: the user copies with xclip on the session's display,
// the daemon scans what the notifier sends and records its findings.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <fstream>
#include <string>

#include "NotifierTest.h"
#include "TestUtil.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"

using namespace kvx::test;

namespace {

using reply::list;
using reply::map;
using reply::text;

const char kCopied[] = "/var/tmp/kvx-client/copied";
const char kPasted[] = "/var/tmp/kvx-client/pasted";
// The request excerpt the daemon logs for a text piece.
const char kTextScan[] = "_appName: KVXCbAgent_format: text/plain";

std::string sha256(const std::string& data) {
    return QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Sha256).toHex().toStdString();
}

// A Luhn-valid Visa number of a random-looking body (python3-stdnum).
std::string testCardNumber() {
    const std::string body = "455673758689912";
    const std::string digit = toolOutput({"/usr/bin/python3", "-c",
                                          "import sys; sys.path.insert(0, '/usr/lib/python3/dist-packages'); "
                                          "from stdnum import luhn; print(luhn.calc_check_digit('" +
                                              body + "'), end='')"});
    return digit.size() == 1 ? body + digit : std::string();
}

reply::Node policyReply(const std::string& name, const std::string& action) {
    reply::Node policy = reply::policy({{"policy-action", text(action)},
                                        {"control-clipboard", text("1")},
                                        {"content", map({{"credit-card", map({{"visa", text(action)}})}})}});
    return map({{"actions", list(std::vector<reply::Node>{})},
                {"ContentFilteringResponse", map({{name, std::move(policy)}})},
                {"ContentFilteringHashPolicies", text("H" + name)}});
}

class ClipboardGuardE2ETest : public NotifierServerTest {
protected:
    std::string daemonOptions() const override {
        return serverOptions("filter_ql=28,29\nclipboardMonitoring=1\nprintScreenMonitoring=1\n");
    }
    bool startsDaemonInSetUp() const override { return false; }

    // Serves `policy` (none when empty), starts the daemon and the notifier.
    void start(const std::string& policy, const std::string& action) {
        serve(policy.empty() ? std::vector<std::string>{}
                             : std::vector<std::string>{reply::pingRule(policyReply(policy, action))});
        startDaemon();
        if (!policy.empty()) {
            ASSERT_TRUE(waitForLog("Finished loading policy: " + policy, m_logStart));
        }
        startNotifier();
        ASSERT_TRUE(eventually([&] { return received("GET:USERREMEDIATIONSETTINGS") == 1; })) << logSinceStart();
        ASSERT_TRUE(waitForListening());
        // The guards start once the first reply is handled: copies until
        // one is scanned.
        for (int i = 0; i < 50 && received(kTextScan) == 0; ++i) {
            copy("probe " + std::to_string(i));
            for (int wait = 0; wait < 10 && received(kTextScan) == 0; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        ASSERT_GT(received(kTextScan), 0u) << logSinceStart();
        // A late probe is counted too.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        m_probes = received(kTextScan);
    }
    // Scans since the probes.
    size_t scans() const { return received(kTextScan) - m_probes; }

    // xclip run as the user on the session's display.
    void copy(const std::string& data, const std::string& selection = "clipboard", const std::string& target = "") {
        std::ofstream(kCopied, std::ios::binary | std::ios::trunc) << data;
        chmod(kCopied, 0644);
        std::vector<std::string> argv = {"/usr/bin/xclip", "-selection", selection};
        if (!target.empty()) argv.insert(argv.end(), {"-t", target});
        argv.insert(argv.end(), {"-i", kCopied});
        EXPECT_EQ(runAsUser(argv)->wait(), 0);
    }
    std::string paste(const std::string& selection = "clipboard", const std::string& target = "") {
        unlink(kPasted);
        std::vector<std::string> argv = {"/usr/bin/xclip", "-selection", selection, "-o"};
        if (!target.empty()) argv.insert(argv.end(), {"-t", target});
        const int status = runAsUser(argv, {}, kPasted)->wait();
        return status == 0 ? readFile(kPasted) : std::string();
    }
    std::string events() {
        return toolOutput({"/usr/bin/sqlite3", "-batch", "-separator", "|", kDatabasePath,
                           "select event_type, file_name, file_type, file_hash from events_log"});
    }

    size_t m_probes = 0;
};

TEST_F(ClipboardGuardE2ETest, ACardNumberIsBlockedEverywhereAndRecordedWithItsHash) {
    const std::string card = testCardNumber();
    ASSERT_EQ(card.size(), 16u);
    start("Cards", "1");
    copy("primary words", "primary");
    const std::string content = "pay with " + card + " today";
    copy(content);
    ASSERT_TRUE(eventually([&] { return paste().empty(); })) << logSinceStart();
    EXPECT_EQ(paste("primary"), "");
    // The event carries the SHA-256 of the scanned bytes, the notifier's
    // fingerprint of the content: in the events log, or in the upload that
    // takes it from there.
    const std::string hash = sha256(content);
    EXPECT_TRUE(eventually([&] {
        const std::string rows = events();
        return (rows.find("29|Clipboard|") == 0 && rows.find("|" + hash) != std::string::npos) ||
               this->uploaded(29, "<m:FileHash>" + hash + "</m:FileHash>");
    })) << events();
    EXPECT_EQ(scans(), 1u);
    EXPECT_NE(logSinceStart().find("blocked clipboard of size: " + std::to_string(content.size())), std::string::npos);
    EXPECT_EQ(logSinceStart().find("unauthorized"), std::string::npos);
}

TEST_F(ClipboardGuardE2ETest, AReportedCardStaysAndImagesAreCleared) {
    const std::string card = testCardNumber();
    ASSERT_EQ(card.size(), 16u);
    start("Watch", "2");
    copy("primary words", "primary");
    const std::string content = "card " + card;
    copy(content);
    ASSERT_TRUE(eventually([&] { return events().find("28|Clipboard|") == 0; })) << events() << logSinceStart();
    EXPECT_EQ(paste(), content);
    EXPECT_EQ(paste("primary"), "primary words");
    EXPECT_EQ(scans(), 1u);
    // "allow" and the six fields (the log shows the reply's start).
    EXPECT_NE(logSinceStart().find("bytes: allow\tWatch\tclipboard\tre"), std::string::npos);

    // Screen-capture control is on: an image goes at once, the text of the
    // selection stays.
    copy(readFile(std::string(KVX_SOURCE_DIR) + "/notifier/resources/otp_background.png"), "clipboard", "image/png");
    EXPECT_TRUE(eventually([&] { return paste("clipboard", "TARGETS").find("image/png") == std::string::npos; }))
        << paste("clipboard", "TARGETS");
    EXPECT_EQ(paste("primary"), "primary words");
    EXPECT_EQ(scans(), 1u);
}

// No policy: the daemon answers nothing, the notifier sends every piece.
TEST_F(ClipboardGuardE2ETest, WithoutAPolicyEveryPieceIsSentAndTheContentStays) {
    start("", "");
    std::string content;
    for (int i = 0; content.size() < 10000; ++i) content += "row " + std::to_string(i) + "\n";
    content.resize(10000);
    copy(content);
    ASSERT_TRUE(eventually([&] { return scans() == 3; })) << logSinceStart();
    const std::string log = logSinceStart();
    EXPECT_EQ(missingInOrder(log, {std::string("Received: '") + kTextScan + "..', 4147 bytes",
                                   std::string("Received: '") + kTextScan + "..', 4147 bytes",
                                   std::string("Received: '") + kTextScan + "..', 1859 bytes"}),
              "");
    EXPECT_EQ(paste(), content);
}

}  // namespace
