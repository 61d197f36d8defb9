// Content-aware policies from the management server reach the running
// daemon: the ping's "ContentFilteringResponse" is saved, loaded, announced to
// the notifier and counted by GET:SYSTEMINFO; a later reply with one broken
// policy keeps the others; a restart loads the saved reply.

#include <gtest/gtest.h>

#include <algorithm>

#include "DaemonTest.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"

using namespace kvx::test;

namespace {

using reply::list;
using reply::map;
using reply::text;

reply::Node policyItem(const std::string& action, const std::string& conditions = "") {
    std::vector<std::pair<std::string, reply::Node>> keys = {{"policy-action", text(action)},
                                                             {"removable-storage", text(action)},
                                                             {"users", list(std::vector<std::string>{"ann"})}};
    if (!conditions.empty()) keys.push_back({"conditions", text(conditions)});
    return reply::policy(keys);
}

class PolicyLoadE2ETest : public DaemonServerTest {
protected:
    void SetUp() override {
        DaemonServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        installProbe(kNotifierPath);
        writeOptions(serverOptions());
    }
    std::string systemInfo() {
        RunResult result = runToEnd({kNotifierPath, "send", kSocketPath, "GET:SYSTEMINFO"});
        EXPECT_EQ(result.exitCode(), 0);
        return result.output;
    }
};

}  // namespace

TEST_F(PolicyLoadE2ETest, PingPoliciesAreLoadedAnnouncedAndKept) {
    NotifierListener notifier;
    ASSERT_TRUE(notifier.start());
    const std::string good = R"({"condition": "or", "rules": [{"id": "SSN/USA"}, {"id": "IBAN"}]})";
    serve(
        {reply::pingRule(reply::contentPing(map({{"Alpha", policyItem("1")}, {"Beta", policyItem("2", good)}}), "HC1"), 1),
         reply::pingRule(
             reply::contentPing(map({{"Broken", policyItem("1", "{\"operator\": ")}, {"Gamma", policyItem("2")}}), "HC2"), 1)});
    startDaemon();
    EXPECT_NE(systemInfo().find("\nactive_cap_policies\t0\n"), std::string::npos);  // nothing saved yet

    ASSERT_TRUE(waitForLog("Finished loading policy: Gamma", m_logStart)) << logSinceStart();
    const std::string log = logSinceStart();
    EXPECT_TRUE(missingInOrder(log, {"Loading policy: Alpha", "Finished loading policy: Alpha", "Loading policy: Beta",
                                     "Loaded condition for policy 0 'Beta': '(SSN/USA || IBAN)'",
                                     "Finished loading policy: Beta", "Loading policy: Broken",
                                     "Failed to load policy: Broken from XML", "Finished loading policy: Gamma"})
                    .empty())
        << log;
    EXPECT_TRUE(eventually([&] {
        auto lines = notifier.lines();
        return std::count(lines.begin(), lines.end(), "sie_information_changed") >= 2;
    }));
    EXPECT_NE(systemInfo().find("\nactive_cap_policies\t1\n"), std::string::npos);
    EXPECT_NE(options().find("cf_hash=HC2\n"), std::string::npos);
    ASSERT_EQ(stopDaemon(), 0);
    EXPECT_NE(options().find("cap_ns_scanning=0\n"), std::string::npos);

    // The saved reply is loaded at the next start, before any ping.
    m_server->setRules({R"({"reply": {"action": "reset"}})"});
    startDaemon();
    ASSERT_TRUE(waitForLog("Finished loading policy: Gamma", m_logStart)) << logSinceStart();
    EXPECT_NE(systemInfo().find("\nactive_cap_policies\t1\n"), std::string::npos);
    // No key file: the built-in keys, without an error line.
    EXPECT_EQ(logSinceStart().find("crypt.keys"), std::string::npos);
    EXPECT_EQ(stopDaemon(), 0);
}
