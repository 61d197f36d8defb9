#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "IpcTestSupport.h"
#include "TestUtil.h"
#include "base/KvxCommunicationMonitor.h"
#include "base/KvxContext.h"
#include "tools/MockManagementServer.h"

using kvx::SrvClientCallbackData;
using kvx::test::ConnectProxy;
using kvx::test::FakeConsoleUser;
using kvx::test::MockManagementServer;
using kvx::test::TempDir;

namespace {

class CommunicationMonitorTest : public ::testing::Test {
protected:
    void SetUp() override { IpcServer::setSocketPathRoot(dir.path()); }
    void TearDown() override { IpcServer::setSocketPathRoot(""); }

    std::unique_ptr<KvxContext> makeContext() {
        return std::unique_ptr<KvxContext>(new KvxContext(dir.file("settings"), dir.file("data")));
    }
    std::string callback(kvx::CommunicationMonitor& monitor, uint32_t kind, const std::string& text) {
        SrvClientCallbackData data;
        data.kind = kind;
        data.text = text;
        monitor.kvxSrvClientCallback(data);
        return data.text;
    }
    std::string optionsFile() { return kvx::test::readTextFile(dir.file("settings") + "/options.ini"); }

    TempDir dir;
    FakeConsoleUser noUser{false};
};

}  // namespace

TEST_F(CommunicationMonitorTest, RemembersTheProxyInTheOptionsStore) {
    auto context = makeContext();
    kvx::KvxCommunicationMonitor monitor(context.get());
    std::string value;

    EXPECT_EQ(callback(monitor, SrvClientCallbackData::LOAD_PROXY, "stale"), "");
    EXPECT_FALSE(context->optionsStore.getOptionString("https_proxy", value, ""));

    callback(monitor, SrvClientCallbackData::SAVE_PROXY, "proxy.example:3128");
    EXPECT_EQ(callback(monitor, SrvClientCallbackData::LOAD_PROXY, ""), "proxy.example:3128");
    // Kept in memory; the file gets it at the store's next commit.
    EXPECT_EQ(optionsFile().find("https_proxy"), std::string::npos);

    callback(monitor, 7, "ignored");
    EXPECT_EQ(callback(monitor, SrvClientCallbackData::LOAD_PROXY, ""), "proxy.example:3128");

    // A stop commits the options: a restart finds the proxy again.
    context.reset();
    EXPECT_NE(optionsFile().find("https_proxy=proxy.example:3128\n"), std::string::npos);
    context = makeContext();
    kvx::KvxCommunicationMonitor again(context.get());
    EXPECT_EQ(callback(again, SrvClientCallbackData::LOAD_PROXY, ""), "proxy.example:3128");

    // Saving an empty text keeps the option, empty.
    callback(again, SrvClientCallbackData::SAVE_PROXY, "");
    EXPECT_TRUE(context->optionsStore.getOptionString("https_proxy", value, "x"));
    EXPECT_EQ(value, "");
    EXPECT_EQ(callback(again, SrvClientCallbackData::LOAD_PROXY, "stale"), "");
}

TEST_F(CommunicationMonitorTest, ServerClientLoadsAndErasesTheRememberedProxy) {
    TempDir proxyDir;
    ConnectProxy refusingProxy(proxyDir.path(), {"--refuse", "502"});
    kvx::test::LoopbackPort refusing(false);  // the direct road
    auto context = makeContext();
    context->optionsStore.setOptionString("https_proxy", "127.0.0.1:" + std::to_string(refusingProxy.port()), false);
    kvx::KvxCommunicationMonitor monitor(context.get());
    KvxServerClient client("127.0.0.1", "ws/webservice.php", refusing.port(), &monitor);
    std::string reply, value;
    long status = 0;
    EXPECT_FALSE(client.sendRequest("Ping", "<x/>", reply, &status, 10, false));
    ASSERT_NE(client.proxy(), nullptr);
    EXPECT_TRUE(client.proxy()->isValid());
    EXPECT_FALSE(client.sendRequest("Ping", "<x/>", reply, &status, 10, false));
    EXPECT_EQ(refusingProxy.connects().size(), 1u);
    EXPECT_EQ(client.proxy(), nullptr);
    EXPECT_TRUE(context->optionsStore.getOptionString("https_proxy", value, "x"));
    EXPECT_EQ(value, "");
}
