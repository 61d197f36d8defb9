#include "util/NetUtils.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include <string>

// Hosts are numeric addresses or "localhost" so nothing leaves the machine;
// "" stands for a name that does not resolve.

namespace {

TEST(NetUtilsTest, SubstringTests) {
    EXPECT_TRUE(containsText("hello world", "o w"));
    EXPECT_FALSE(containsText("hello", "world"));
    EXPECT_FALSE(containsText("hello", nullptr));
    EXPECT_TRUE(startsWithText("hello", "he"));
    EXPECT_TRUE(startsWithText("hello", ""));
    EXPECT_FALSE(startsWithText("he", "hello"));
}

TEST(NetUtilsTest, ProxyTools) {
    ASSERT_EQ(getProxyToolNames(), std::vector<std::string>{"charles-proxy"});
    EXPECT_TRUE(isProxyToolName("charles-proxy"));
    EXPECT_TRUE(isProxyToolName("CHARLES-PROXY"));
    EXPECT_FALSE(isProxyToolName("charles"));
    EXPECT_FALSE(isProxyToolName("charles-proxy2"));
    EXPECT_FALSE(isProxyToolName(""));
}

TEST(NetUtilsTest, BrowserFromUserAgent) {
    struct Case {
        const char* ua;
        const char* def;
        const char* expected;
    };
    const Case cases[] = {
        {"Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0", "x", "Firefox"},
        {"Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko", "x", "iexplore"},
        {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36", "x",
         "chrome"},
        {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 "
         "OPR/106.0",
         "x", "Opera"},
        {"Mozilla/5.0 (Macintosh) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.1 Safari/605.1.15", "x",
         "com.apple.WebKit"},
        {"Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/70.0 Safari/537.36 Edge/18.1",
         "x", "MicrosoftEdgeCP"},
        {"Mozilla/5.0 (X11) Gecko/20100101 Firefox/91.0 Seamonkey/2.53", "x", "SeaMonkey"},
        {"Mozilla/5.0 (X11) AppleWebKit/537.36 Mattermost/5.5 Chrome/118.0 Safari/537.36", "x", "Mattermost"},
        {"Mozilla/5.0 (X11) Chrome/118.0 Skype/8.1 Mattermost/5.5", "x", "Skype"},
        {"fb-mac-messenger/1.0 Safari/1.0", "x", "Messenger"},
        {"Mozilla/5.0 (ZOOM.Win 10.0 x64)", "x", "zoom.us"},
        {"Mozilla/5.0 (ZOOM.Mac; Trident)", "x", "iexplore"},  // Trident is tested first
        {"Mozilla/5.0 (Windows; Trident/7.0) Firefox/1.0", "x", "Firefox"},
        {"Mozilla/4.0", "x", "x"},
        {"curl/8.0.1", "Default", "Default"},
        {"curl/8.0.1", nullptr, ""},
        {"", "Default", "Default"},
        {nullptr, "Default", "Default"},
        {"Mozilla/5.0 (unclosed Trident", "x", "iexplore"},
        {"   Chromium/1.0   ", "x", "chrome"},
        {"Mozilla/5.0 (Linux) (Trident) Gecko", "x", "x"},  // only the first comment belongs to Mozilla
        {"xFirefox/1.0", "x", "x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(browserFromUserAgent(c.ua, c.def), c.expected) << (c.ua ? c.ua : "(null)");
    }
}

TEST(NetUtilsTest, MailClientsAndBlockReasons) {
    EXPECT_TRUE(isMailClientUserAgent("Microsoft Office/16.0 (Microsoft Outlook 16.0.5)"));
    EXPECT_TRUE(isMailClientUserAgent("Evolution/3.46.4"));
    EXPECT_FALSE(isMailClientUserAgent("Mozilla/5.0 Evolution/3.46"));
    EXPECT_FALSE(isMailClientUserAgent("Thunderbird/115"));

    struct Case {
        const char* reason;
        const char* policy;
    };
    const Case cases[] = {
        {"DestinationBlocked", "DPI Domain Denylists"},
        {"ApplicationBlocked", "DPI Restricted Apps"},
        {"UnsecureProtocolBlocked", "DPI Block Unsecured Connections"},
        {"DestinationBlockedX", "DPI"},
        {"destinationblocked", "DPI"},
        {"", "DPI"},
    };
    for (const Case& c : cases) EXPECT_EQ(blockReasonPolicyName(c.reason), c.policy) << c.reason;
}

TEST(NetUtilsTest, UrlEscaping) {
    EXPECT_EQ(urlEscape("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");
    EXPECT_EQ(urlEscape(""), "");
    EXPECT_EQ(urlUnescape("a%00b"), std::string("a\0b", 3));
    EXPECT_EQ(urlUnescape("a%20b+c%zz"), "a b+c%zz");
    std::string bytes("\x01\xff\x00 z", 5);
    EXPECT_EQ(urlUnescape(urlEscape(bytes)), bytes);
}

TEST(NetUtilsTest, ResolveNumericAndLocalHosts) {
    std::vector<IpRange> ranges;
    ASSERT_EQ(resolveHost("10.20.30.40", ranges), 0);
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(ranges[0].family, static_cast<uint32_t>(AF_INET));
    EXPECT_EQ(ranges[0].mask[0], 0xFFFFFFFFu);

    std::vector<std::string> texts{"stale"};
    ASSERT_EQ(resolveHostToTexts("2001:db8::1", texts), 0);
    ASSERT_FALSE(texts.empty());
    for (const std::string& t : texts) EXPECT_EQ(t, "2001:db8::1");  // one per socket type

    ASSERT_EQ(resolveHostToTexts("localhost", texts), 0);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "127.0.0.1"), texts.end());

    EXPECT_EQ(resolveHost(nullptr, ranges), -1);
    EXPECT_TRUE(ranges.empty());
    EXPECT_NE(resolveHost("", ranges), 0);
    EXPECT_NE(resolveHostToTexts("", texts), 0);
    EXPECT_TRUE(texts.empty());
}

TEST(NetUtilsTest, HostInRanges) {
    struct Case {
        const char* host;
        const char* ranges;
        bool inside;
    };
    const Case cases[] = {
        {"10.20.30.40", "10.0.0.0/8", true},
        {"11.0.0.1", "10.0.0.0/8", false},
        {"10.20.30.40", "10.20.30.41/0", false},  // /0 is a single address
        {"10.20.30.41", "10.20.30.41/0", true},
        {"10.20.30.40", "10.20.30.41/33", false},  // too long: single address
        {"10.20.30.40", "10.20.30.41/abc", false},
        {"10.20.30.40", "10.20.30.41/31", true},
        {"10.20.30.40", "10.20.30.40", true},
        {"10.20.30.40", "bogus;192.168.0.0/16;10.20.0.0/16", true},
        {"10.20.30.40", "bogus;;", false},  // no valid range
        {"10.20.30.40", "", false},
        {"10.20.30.40", nullptr, false},
        {"10.20.30.40", "::ffff:10.20.30.40", false},  // families differ
        {"2001:db8:1:2::5", "2001:db8:1:2::/64", true},
        {"2001:db8:1:3::5", "2001:db8:1:2::/64", false},
        {"2001:db8:1:2:ffff::", "2001:db8:1:2::/64", true},
        {"2001:db8:1:2::5", "2001:db8:1:2::/65", true},
        {"2001:db8:1:2:8000::", "2001:db8:1:2::/65", false},  // bit 65 differs
        {"2001:db8::1", "2001:db8::/129", false},
        {"localhost", "127.0.0.0/8", true},
        {"", "0.0.0.0/1;128.0.0.0/1", false},  // does not resolve
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hostInRanges(c.host, c.ranges), c.inside) << c.host << " in " << (c.ranges ? c.ranges : "(null)");
    }
}

TEST(NetUtilsTest, InsideNetworkLocation) {
    struct Case {
        const char* rules;
        bool inside;
    };
    const Case cases[] = {
        {nullptr, false},
        {"", true},
        {"10.1.2.3=10.0.0.0/8", true},
        {"10.1.2.3=10.0.0.0/8|localhost=127.0.0.1", true},
        {"10.1.2.3=10.0.0.0/8,11.1.2.3=10.0.0.0/8", false},  // one pair fails
        {"=10.0.0.0/8", false},                              // does not resolve
        {"10.1.2.3=10.0.0.0/8|trailing", true},              // malformed segment skipped
        {"garbage|10.1.2.3=192.168.0.0/16", false},          // skipped, not taken as inside
        {"garbage", false},                                  // no pair at all
        {"10.1.2.3=10.0.0.0/8;192.168.0.0/16|", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isInsideNetworkLocation(c.rules), c.inside) << (c.rules ? c.rules : "(null)");
    }
}

}  // namespace
