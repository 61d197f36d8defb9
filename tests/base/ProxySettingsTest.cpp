#include <gtest/gtest.h>

#include <string>

#include "base/ProxyInfo.h"
#include "crypt/StoredValueCipher.h"
#include "tools/MockManagementServer.h"

using kvx::test::LoopbackPort;

TEST(ProxySettingsTest, ProxyTextForms) {
    struct Case {
        const char* text;
        bool valid;
        const char* host;
        int port;
    } cases[] = {
        {"proxy.example:3128", true, "proxy.example", 3128},
        {"10.0.0.1:8080", true, "10.0.0.1", 8080},
        {"px:80abc", true, "px", 80},
        {"http://proxy.example:3128", false, "", -1},
        {"user:pw@proxy:3128", false, "", -1},
        {"[::1]:3128", false, "", -1},
        {"proxy.example", false, "", -1},
        {"", false, "", -1},
        {"p:3128", false, "p", -1},
        {":3128", false, "", -1},
        {"proxy.example:0", false, "proxy.example", 0},
        {"proxy.example:", false, "proxy.example", 0},
        {"proxy.example:abc", false, "proxy.example", 0},
        {"proxy.example:0080", true, "proxy.example", 80},
        {"proxy.example:-1", false, "proxy.example", 0},
        {"proxy.example:70000", false, "proxy.example", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ProxyInfo proxy;
        EXPECT_EQ(proxy.fromString(c.text), c.valid);
        EXPECT_EQ(proxy.isValid(), c.valid);
        EXPECT_EQ(proxy.host(), c.host);
        EXPECT_EQ(proxy.port(), c.port);
    }
}

TEST(ProxySettingsTest, ReachabilityDecidesValidity) {
    LoopbackPort listening(true);
    LoopbackPort refusing(false);

    ProxyInfo empty;
    EXPECT_FALSE(empty.isProxyReachable());

    ProxyInfo live;
    ASSERT_TRUE(live.fromString("127.0.0.1:" + std::to_string(listening.port())));
    EXPECT_TRUE(live.isProxyReachable());
    EXPECT_TRUE(live.loadProxySettings());
    EXPECT_TRUE(live.isValid());

    ProxyInfo dead;
    ASSERT_TRUE(dead.fromString("127.0.0.1:" + std::to_string(refusing.port())));
    EXPECT_FALSE(dead.isProxyReachable());
    EXPECT_FALSE(dead.loadProxySettings());
    EXPECT_FALSE(dead.isValid());

    // With credentials a reachable proxy keeps the flag it had.
    ProxyInfo withCredentials;
    withCredentials.setCredentials("user", "secret");
    ASSERT_TRUE(withCredentials.fromString("127.0.0.1:" + std::to_string(listening.port())));
    EXPECT_TRUE(withCredentials.loadProxySettings());
    ProxyInfo invalidWithCredentials;
    invalidWithCredentials.setCredentials("user", "secret");
    EXPECT_FALSE(invalidWithCredentials.fromString("127.0.0.1"));
    EXPECT_FALSE(invalidWithCredentials.loadProxySettings());
}

TEST(ProxySettingsTest, StoredFormEnciphersThePassword) {
    ProxyInfo invalid;
    invalid.setCredentials("user", "secret");
    std::string out = "stale";
    invalid.toString(out);
    EXPECT_EQ(out, "");

    ProxyInfo proxy;
    ASSERT_TRUE(proxy.fromString("proxy.example:3128"));
    proxy.setCredentials("ann", "pa:ss w0rd");
    proxy.toString(out);
    const std::string head = "proxy.example:3128:ann:";
    ASSERT_EQ(out.compare(0, head.size(), head), 0) << out;
    EXPECT_EQ(out.find("pa:ss"), std::string::npos);
    EXPECT_EQ(DecryptStoredString(out.substr(head.size())), "pa:ss w0rd");
}
