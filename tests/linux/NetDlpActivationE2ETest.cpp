// Network DLP follows the policies of the running daemon: a policy with an
// application-list channel installs the redirection through the setup tool
// and starts the proxy with its command line; its removal resets the
// redirection and stops the proxy, and so does the daemon's stop. A recording
// script stands in for the setup tool and kvx_ipc_probe for the proxy.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "DaemonTest.h"
#include "base/netdlp/ProxyTestSupport.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"

using namespace kvx::test;

namespace {

using reply::list;
using reply::map;
using reply::text;

const char kSetupPath[] = "/opt/quorvex/bin/kvx_netdlp_setup";
const char kSetupCalls[] = "/var/tmp/setup.calls";
const std::string kProxyArgv = std::string(kProxyPath) + ".argv";
const std::string kProxySignals = std::string(kProxyPath) + ".signals";

reply::Node inspectingPolicy() {
    return reply::policy(
        {{"policy-action", text("1")},
         {"app-list-channel", list(std::vector<reply::Node>{map({{"code", text("curl")}, {"channel", text("2")}})})}});
}

reply::Node clipboardPolicy() {
    return reply::policy({{"policy-action", text("1")}, {"control-clipboard", text("1")}});
}

class NetDlpActivationE2ETest : public DaemonServerTest {
protected:
    void SetUp() override {
        DaemonServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        installProbe(kProxyPath);
        std::ofstream(kSetupPath) << "#!/bin/sh\necho \"$*\" >> " << kSetupCalls << "\n";
        chmod(kSetupPath, 0755);
        writeOptions(serverOptions("filter_ql=37,52\nnetdlp.enable=1\n"));
    }
    std::vector<std::string> setupCalls() const { return textLines(readFile(kSetupCalls)); }
    std::vector<std::string> proxyArgv() const { return textLines(readFile(kProxyArgv)); }
    bool proxyStarted() const { return proxyArgv().size() == 28; }
};

const std::vector<std::string> kProxyCommand =
    expectedProxyArgv(kProxyPath, "/var/opt/quorvex/kvx-client/netdlp/");

}  // namespace

TEST_F(NetDlpActivationE2ETest, InspectingPolicyStartsTheProxyAndItsRemovalStopsIt) {
    serve({reply::pingRule(reply::contentPing(map({{"Net", inspectingPolicy()}}), "N1"), 1),
           reply::pingRule(reply::contentPing(map({{"Clip", clipboardPolicy()}}), "N2"))});
    startDaemon();
    ASSERT_TRUE(eventually([&] { return proxyStarted(); })) << logSinceStart();
    EXPECT_EQ(proxyArgv(), kProxyCommand);
    // The second policy may already have been applied: only the first call is known here.
    ASSERT_FALSE(setupCalls().empty());
    EXPECT_EQ(setupCalls().front(), "--install");

    ASSERT_TRUE(eventually([&] { return readFile(kProxySignals) == "HUP\n"; })) << logSinceStart();
    EXPECT_TRUE(eventually([&] { return setupCalls().size() == 2; }));
    EXPECT_EQ(setupCalls(), (std::vector<std::string>{"--install", "--reset-pf"}));
    EXPECT_EQ(stopDaemon(), 0);
    // Inspection is no longer wanted: the stop removes the authority too.
    EXPECT_EQ(setupCalls(), (std::vector<std::string>{"--install", "--reset-pf", "--uninstall"}));
}

TEST_F(NetDlpActivationE2ETest, DaemonStopStopsTheProxy) {
    startWithPolicies(map({{"Net", inspectingPolicy()}}), "N1", "Net");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([&] { return proxyStarted(); })) << logSinceStart();
    EXPECT_EQ(stopDaemon(), 0);
    EXPECT_EQ(readFile(kProxySignals), "HUP\n");
    // The policy still wants inspection: the authority stays installed.
    EXPECT_EQ(setupCalls(), (std::vector<std::string>{"--install", "--reset-pf"}));
    EXPECT_NE(logSinceStart().find("NetDlpEventProcessor, event: 'UnloadEvent', activation: 1, deactivation: 0"),
              std::string::npos);
}
