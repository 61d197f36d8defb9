// Clipboard scan requests of the notifier reach the scanner in the running
// daemon: a policy with a clipboard action and SSN and card types blocks an
// SSN and a card number with the masked match in the reply and event 29 in
// the events log; plain text is allowed; without a clipboard or paste policy
// the reply is empty.

#include <gtest/gtest.h>

#include "DaemonTest.h"
#include "base/EventsLogTestSupport.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"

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
    std::string scan(const std::string& content) {
        RunResult result = runToEnd({kNotifierPath, "send", kSocketPath, clipboardRequest(content)});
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

    // The worker stores both findings as blocked threats, matches masked.
    EXPECT_TRUE(eventually([&] {
        return sqliteQuery(kDatabasePath, "select count(*) from events_log where event_type = 29").find('2') == 0;
    })) << sqliteQuery(kDatabasePath, "select event_type, file_name, file_type from events_log");
    const std::string events = sqliteQuery(kDatabasePath,
                                           "select file_name, file_type from events_log where "
                                           "event_type = 29 order by event_id");
    EXPECT_NE(events.find("Clipboard|ssn/us|XXXXXXX6379||Clip|"), std::string::npos) << events;
    EXPECT_NE(events.find("Clipboard|credit-card/visa|411111XXXXXXXXXX||Clip|"), std::string::npos) << events;
    EXPECT_EQ(events.find("015-29-6379"), std::string::npos) << events;
    EXPECT_EQ(stopDaemon(), 0);
}

TEST_F(ClipboardScanE2ETest, WithoutClipboardOrPastePolicyTheReplyIsEmpty) {
    startWithPolicies(map({{"Usb", clipboardPolicy("removable-storage")}}), "CB2", "Usb");
    if (HasFatalFailure()) return;
    EXPECT_EQ(scan("my ssn is 015-29-6379 ok"), "");
    EXPECT_EQ(stopDaemon(), 0);
}
