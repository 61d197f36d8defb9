// Clipboard scan requests of the notifier reach the scanner in the running
// daemon: a policy with a clipboard action and SSN and card types blocks an
// SSN and a card number with the masked match in the reply and event 29 in
// the events log; plain text is allowed; without a clipboard or paste policy
// the reply is empty. Words of the built-in tables confirmed by their match
// handlers (IBAN, US address, international phone number) are blocked too.
// A contextual rule pack in the reply makes an SSN count only beside its
// keyword. A CAP offline password lifts the policy only when the agent's
// offline-password constants are set.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>

#include "DaemonTest.h"
#include "OtpTestConstants.h"
#include "TestUtil.h"
#include "base/EventsLogTestSupport.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"
#include "util/OtpUtils.h"

using namespace kvx::test;

namespace {

using reply::map;
using reply::text;

reply::Node clipboardPolicy(const std::string& channelKey) {
    return reply::policy(
        {{"policy-action", text("1")},
         {channelKey, text("1")},
         {"content", map({{"ssn", map({{"us", text("1")}})}, {"credit-card", map({{"visa", text("1")}})}})}});
}

std::string clipboardRequest(const std::string& content) {
    return "\\nappName: KVXCbAgent\\nformat: UTF8_STRING\\nsize: " + std::to_string(content.size()) + "\\n" + content;
}

class ClipboardScanE2ETest : public DaemonServerTest {
protected:
    void SetUp() override {
        DaemonServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        installProbe(kNotifierPath);
        writeOptions(serverOptions("filter_ql=28,29\n"));  // the findings the server asked for
    }
    std::string scan(const std::string& content) { return scanRequest(clipboardRequest(content)); }
    // The daemon's reply to one notifier request.
    std::string scanRequest(const std::string& request) {
        RunResult result = runToEnd({kNotifierPath, "send", kSocketPath, request});
        EXPECT_EQ(result.exitCode(), 0);
        return result.output;
    }
};

}  // namespace

TEST_F(ClipboardScanE2ETest, SensitiveClipboardTextIsBlockedAndRecorded) {
    startWithPolicies(map({{"Clip", clipboardPolicy("control-clipboard")}}), "CB1", "Clip");
    if (HasFatalFailure()) return;

    EXPECT_EQ(scan("my ssn is 015-29-6379 ok"), "block\tClip\tclipboard\tblocked\t0\tssn/us\tXXXXXXX6379");
    EXPECT_EQ(scan("card 4111111111111111 here"),
              "block\tClip\tclipboard\tblocked\t0\tcredit-card/visa\t411111XXXXXXXXXX");
    EXPECT_EQ(scan("nothing sensitive in here"), "allow");
    const std::string log = logSinceStart();
    EXPECT_NE(log.find("blocked clipboard of size: 24"), std::string::npos) << log;
    EXPECT_NE(log.find("threat: ssn/us 'XXXXXXX6379', pol: 'Clip', op: 9, action: 1, Clipboard"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("015-29-6379"), std::string::npos);
    EXPECT_EQ(log.find("not scanned"), std::string::npos);

    // The worker records both findings as blocked threats, matches masked
    // (in the events log, or in the upload that takes them from it).
    for (const char* name :
         {"Clipboard|ssn/us|XXXXXXX6379||Clip|", "Clipboard|credit-card/visa|411111XXXXXXXXXX||Clip|"})
        EXPECT_TRUE(eventually([&] { return recorded(29, name); })) << name;
    EXPECT_EQ(sqliteQuery(kDatabasePath, "select file_type from events_log").find("015-29-6379"), std::string::npos);
    for (const RecordedRequest& r : requests("QuickLogs")) EXPECT_EQ(r.body.find("015-29-6379"), std::string::npos);
    EXPECT_EQ(stopDaemon(), 0);
}

TEST_F(ClipboardScanE2ETest, WordListFindingsAreBlockedAndRecorded) {
    const reply::Node policy =
        reply::policy({{"policy-action", text("1")},
                       {"control-clipboard", text("1")},
                       {"content", map({{"bank-account", text("1")},
                                        {"address", map({{"us", text("1")}})},
                                        {"phone-number-localized", map({{"intl", text("1")}})}})}});
    startWithPolicies(map({{"Words", policy}}), "CB3", "Words");
    if (HasFatalFailure()) return;

    const std::string blocked = "block\tWords\tclipboard\tblocked\t0\t";
    EXPECT_EQ(scan("Pay GB82 WEST 1234 5698 7654 32 now"), blocked + "iban\tGB82 WEST 1234 5698 7654 32");
    EXPECT_EQ(scan("To: New York, NY 10001 ok"), blocked + "address/us\tNew York, NY 10001");
    EXPECT_EQ(scan("call +1 555-123-4567 now"), blocked + "phone-number\t+1 555-123-4567");
    EXPECT_EQ(scan("Pay GB83 WEST 1234 5698 7654 32 now"), "allow");

    for (const char* type : {"Clipboard|iban|", "Clipboard|address/us|", "Clipboard|phone-number|"})
        EXPECT_TRUE(eventually([&] { return recorded(29, type); })) << type;
    EXPECT_EQ(stopDaemon(), 0);
}

TEST_F(ClipboardScanE2ETest, WithoutClipboardOrPastePolicyTheReplyIsEmpty) {
    startWithPolicies(map({{"Usb", clipboardPolicy("removable-storage")}}), "CB2", "Usb");
    if (HasFatalFailure()) return;
    EXPECT_EQ(scan("my ssn is 015-29-6379 ok"), "");
    EXPECT_EQ(stopDaemon(), 0);
}

TEST_F(ClipboardScanE2ETest, RulePackAsksForAKeywordNearTheNumber) {
    kvx::test::TempDir dir;
    const std::string packFile = dir.file("pack.xml");
    std::ofstream(packFile) << "<RulePackage><RulePack id=\"p1\"/><Rules>"
                               "<Entity id=\"SSN/USA\" patternsProximity=\"40\" recommendedConfidence=\"75\">"
                               "<Pattern confidenceLevel=\"85\"><IdMatch idRef=\"ssn\"/><Match idRef=\"kw\"/></Pattern>"
                               "</Entity>"
                               "<Keyword id=\"kw\"><Group><Term>Social Security</Term></Group></Keyword>"
                               "</Rules></RulePackage>";
    const std::string encoded = kvx::test::toolOutput({"openssl", "base64", "-in", packFile});
    ASSERT_FALSE(encoded.empty());
    serve({reply::pingRule(reply::contentPing(
        map({{"Clip", clipboardPolicy("control-clipboard")}, {"cap_contextual_rules", text(encoded)}}), "CB4"))});
    startDaemon();
    ASSERT_TRUE(waitForLog("Policy content is <RulePackage>", m_logStart)) << logSinceStart();

    // The load ends after the pack; until then requests get no verdict.
    const std::string blocked = "block\tClip\tclipboard\tblocked\t0\tssn/us\tXXXXXXX6379";
    EXPECT_TRUE(eventually([&] { return scan("SOCIAL SECURITY no. 015-29-6379") == blocked; })) << logSinceStart();
    EXPECT_EQ(scan("my number is 015-29-6379 ok"), "allow");
    // A card has no entity in the pack: it stands as before.
    EXPECT_EQ(scan("card 4111111111111111 here"),
              "block\tClip\tclipboard\tblocked\t0\tcredit-card/visa\t411111XXXXXXXXXX");

    for (const char* name :
         {"Clipboard|ssn/us|XXXXXXX6379||Clip|", "Clipboard|credit-card/visa|411111XXXXXXXXXX||Clip|"})
        EXPECT_TRUE(eventually([&] { return recorded(29, name); })) << name;
    const std::string log = logSinceStart();
    EXPECT_EQ(log.find("015-29-6379"), std::string::npos) << log;
    EXPECT_EQ(stopDaemon(), 0);
}

// A paste under a paste policy of action "policy incident": the notifier's
// threat message records the incident (announced with the notifier's
// fingerprint of the content) beside event 29; once justified, the same
// paste into the same application is recorded and uploaded as event 48
// only. The server's remediation settings reach the notifier once, however
// often the policies are loaded again.
TEST_F(ClipboardScanE2ETest, AJustifiedPasteIncidentLetsTheSamePastePass) {
    NotifierListener notifier;
    ASSERT_TRUE(notifier.start());
    writeOptions(serverOptions("filter_ql=28,29,48\n"));
    const reply::Node settings =
        map({{"remediation.time.interval", text("30")},
             {"justifications", reply::list(std::vector<reply::Node>{map({{"justification", text("Customer order")},
                                                                          {"reason.is.required", text("1")}})})}});
    // Served with every ping: the policies and their settings are loaded again each time.
    serve({reply::pingRule(
        reply::contentPing(map({{"Paste", reply::policy({{"policy-action", text("4")}, {"control-paste", text("1")}})},
                                {"user_remediation_settings", settings}}),
                           "CB9"),
        0, reply::Sections::EveryPing)});
    startDaemon();
    waitForPolicy("Paste");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(eventually([&] { return !notifier.lastMessage("refreshPolicyIncidentSettings").empty(); }));
    EXPECT_EQ(scanRequest("GET:USERREMEDIATIONSETTINGS:4242"), "\t\t\t30\tCustomer order\t1");

    const std::string paste =
        "PUT:THREAT_MESSAGE:paste\t1\tcredit-card/visa\t4111111111111111\tPaste\tgedit\t0\tPaste\tFP1\t4242";
    EXPECT_EQ(scanRequest(paste), "1");
    EXPECT_TRUE(eventually([&] { return recorded(29, "Paste"); }));
    std::string announced;
    ASSERT_TRUE(eventually([&] { return !(announced = notifier.lastMessage("policyIncident\t")).empty(); }))
        << logSinceStart();
    const std::vector<std::string> message = splitFields(announced);
    ASSERT_EQ(message.size(), 10u) << announced;
    EXPECT_EQ(message[1], "Paste");
    EXPECT_EQ(message[5], "gedit");
    EXPECT_EQ(message[7], "FP1");
    EXPECT_EQ(scanRequest("GET:POLICYINCIDENTS:4242"), announced.substr(15) + "\n");
    EXPECT_EQ(scanRequest("PUT:BUSINESS_JUSTIFICATION:" + message[4] + "\tgedit\tPaste\tcustomer order\n"),
              "OK\t" + message[4] + "\tgedit\tPaste");

    EXPECT_EQ(scanRequest(paste), "1");
    EXPECT_TRUE(eventually([&] { return uploaded(48, "Paste"); })) << requests("QuickLogs").size() << " batches";
    // One blocked paste only: recorded, or already uploaded and dropped (an
    // upload under way can be counted twice or not at all for a moment).
    EXPECT_TRUE(eventually([&] {
        return uploadedItems(29).size() +
                   std::stoul(sqliteQuery(kDatabasePath, "select count(*) from events_log where event_type = 29")) ==
               1u;
    })) << requests("QuickLogs").size()
        << " batches";
    // The settings were loaded with every ping; the notifier heard of them once.
    ASSERT_TRUE(waitForPingsApplied(2));
    const std::vector<std::string> messages = notifier.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "refreshPolicyIncidentSettings"), 1);
    EXPECT_EQ(stopDaemon(), 0);
}

// The built-in constants are public: a CAP password the console user makes
// with them is refused and the card stays blocked. A password made with the
// constants set in options.ini lifts the policy.
TEST_F(ClipboardScanE2ETest, ACapPasswordLiftsThePolicyOnlyWithSetConstants) {
    const std::string off = "offline passwords are off: the otp.* constants hold their built-in defaults";
    const std::string blocked = "block\tClip\tclipboard\tblocked\t0\tcredit-card/visa\t411111XXXXXXXXXX";
    struct Case {
        const char* what;
        bool set;
        const char* reply;
        std::string scanned;
        size_t warnings;  // one at start, one per refused password
    } cases[] = {
        {"built-in constants", false, "FAILED", blocked, 2},
        {"set constants", true, "OK", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeOptions(serverOptions("filter_ql=28,29\n" + (c.set ? otpTestOptionLines() : std::string())));
        const ScopedOtpConstants constants(c.set ? otpTestConstants() : OtpUtils::Constants());
        startWithPolicies(map({{"Clip", clipboardPolicy("control-clipboard")}}), "CB5", "Clip");
        if (HasFatalFailure()) return;
        EXPECT_EQ(scan("card 4111111111111111 here"), blocked);

        std::string typed;
        ASSERT_TRUE(OtpUtils::makePassword("", "", "", nullptr, OtpUtils::kCapPassword, 3, 60, time(nullptr), typed));
        OtpUtils::hexToBase36(typed);
        EXPECT_EQ(scanRequest("PUT:OTP:CAP:" + typed + ":4242::::::::for the audit"), c.reply);
        EXPECT_EQ(scan("card 4111111111111111 here"), c.scanned);
        const std::string log = logSinceStart();
        size_t warnings = 0;
        for (size_t at = log.find(off); at != std::string::npos; at = log.find(off, at + 1)) ++warnings;
        EXPECT_EQ(warnings, c.warnings) << log;
        EXPECT_EQ(stopDaemon(), 0);
    }
}
