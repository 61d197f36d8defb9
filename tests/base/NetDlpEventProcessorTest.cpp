// The network-DLP event processor over a real scanner configuration, with an
// activator that records what it was asked to do.

#include "base/netdlp/NetDlpEventProcessor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "base/netdlp/NetDlpScanCache.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"
#include "dlp/cap/policy/config/ConfigTestSupport.h"
#include "dlp/cap/policy/config/ScannerConfig.h"
#include "util/OptionsStore.h"

using kvx::NetdlpActivator;
using kvx::NetdlpEventData;
using kvx::test::FakeServices;
using kvx::test::TempDir;
using reply::list;
using reply::map;
using reply::text;

namespace {

class RecordingActivator : public NetdlpActivator {
public:
    explicit RecordingActivator(Paths paths) : NetdlpActivator(std::move(paths)) {}
    bool netdlp_activate(unsigned flags) override {
        calls.push_back("activate " + std::to_string(flags));
        return true;
    }
    void netdlp_deactivate(unsigned flags) override { calls.push_back("deactivate " + std::to_string(flags)); }
    std::vector<std::string> calls;
};

NetdlpActivator::Paths pathsIn(const TempDir& dir) {
    NetdlpActivator::Paths paths;
    paths.programFolder = dir.file("bin/");
    paths.netdlpFolder = dir.file("");
    paths.proxyLog = dir.file("proxy.log");
    return paths;
}

}  // namespace

// Activation follows whether a policy acts on the application-list channel,
// the settings file's changes and the interface changes; the unload keeps the
// authority only while inspection is still wanted.
TEST(NetDlpEventProcessorTest, ActivationFollowsPoliciesSettingsAndInterfaces) {
    TempDir dir;
    OptionsStore options(dir.path(), dir.path());
    options.setOptionString("netdlp.enable", "1", false);  // channels 2 and 4 count only then
    FakeServices services(options);
    ScannerConfig config(&services);
    config.setHooks(ScannerConfig::Hooks());
    config.setNetDlpSettingsFolder(dir.file("config-netdlp/"));
    auto activator = std::make_shared<RecordingActivator>(pathsIn(dir));
    kvx::NetDlpEventProcessor processor(config, 0, 0, "", activator);

    auto loadPolicy = [&](bool inspecting) {
        const reply::Node channels =
            list(std::vector<reply::Node>{map({{"code", text("curl")}, {"channel", text("2")}})});
        const reply::Node policy =
            inspecting ? reply::policy({{"policy-action", text("1")}, {"app-list-channel", channels}})
                       : reply::policy({{"policy-action", text("1")}, {"control-clipboard", text("1")}});
        std::ofstream(dir.file("reply.XML")) << reply::document(reply::contentReply(map({{"P", policy}})));
        ASSERT_TRUE(config.loadConfig(dir.file("reply.XML"), false, nullptr));
    };
    struct Step {
        const char* what;
        int policy;            // -1 unchanged, 0 none inspecting, 1 inspecting
        const char* settings;  // written to the settings file when not null
        uint32_t event;
        std::vector<std::string> calls;
    } steps[] = {
        {"start without inspection", 0, nullptr, NetdlpEventData::InitializeEvent, {}},
        {"interfaces before any activation", -1, nullptr, NetdlpEventData::NetworkInterfacesChangeEvent, {}},
        {"policy arrives, settings unchanged", 1, nullptr, NetdlpEventData::LoadPolicyEvent, {"activate 0"}},
        {"settings change", -1, "{\"netdlp\":{}}", NetdlpEventData::LoadPolicyEvent, {"activate 2"}},
        {"same settings again", -1, nullptr, NetdlpEventData::LoadPolicyEvent, {}},
        {"interfaces change", -1, nullptr, NetdlpEventData::NetworkInterfacesChangeEvent, {"activate 1"}},
        {"unload while wanted", -1, nullptr, NetdlpEventData::UnloadEvent, {"deactivate 0"}},
        {"policy goes", 0, nullptr, NetdlpEventData::LoadPolicyEvent, {"deactivate 0"}},
        {"unknown event", -1, nullptr, 17, {}},
        {"unload when unwanted", -1, nullptr, NetdlpEventData::UnloadEvent, {"deactivate 4"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.policy >= 0) loadPolicy(step.policy == 1);
        if (step.settings) std::ofstream(activator->settingsPath()) << step.settings;
        activator->calls.clear();
        NetDlpScanCache::instance().store(1, 1);
        processor(NetdlpEventData(step.event));
        EXPECT_EQ(activator->calls, step.calls);
        // Every policy load drops the cached upload decisions.
        EXPECT_EQ(NetDlpScanCache::instance().size() == 0, step.event == NetdlpEventData::LoadPolicyEvent);
    }
    EXPECT_EQ(processor.activations(), 1);
    EXPECT_EQ(processor.deactivations(), 1);
    EXPECT_STREQ(kvx::netdlpEventName(17), "Unknown");
}
