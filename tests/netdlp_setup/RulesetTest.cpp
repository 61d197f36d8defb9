#include "netdlp_setup/Ruleset.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <net/if.h>
#include <netinet/in.h>

#include <deque>
#include <functional>

#include "SetupTestUtil.h"
#include "TestUtil.h"
#include "netdlp_setup/CommandRunner.h"

namespace kvx::netdlp {
namespace {

using kvx::test::readFile;
using kvx::test::TempDir;
using kvx::test::writeFile;

const char* const kBothFamiliesRuleset =
    "#!/usr/sbin/nft -f\n"
    "## HEADER\n"
    "define LAN_ADDR = {10.0.0.5, 192.168.1.20}\n"
    "define LOOP_ADDR = \"127.0.0.1\"\n"
    "define LOOP_ITF= \"lo\"\n"
    "define PROXY_USER= \"root\"\n"
    "define LAN_IPV6_ADDR = {fd00::5}\n"
    "define LOOP_IPV6_ADDR = \"::1\"\n"
    "\n"
    "define blocked_udp_services = { 172.217.0.0/16, 216.58.192.0/19, 31.13.64.0/18, 45.64.40.0/22, "
    "66.220.144.0/20, 69.63.176.0/20, 69.63.184.0/21, 69.171.224.0/19, 74.119.76.0/22, 102.132.96.0/20, "
    "103.4.96.0/22, 129.134.0.0/16, 147.75.208.0/20, 157.240.0.0/16, 173.252.64.0/18, 179.60.192.0/22, "
    "185.60.216.0/22, 185.89.216.0/22, 204.15.20.0/22 }\n"
    "\n"
    "## ROUTING RULES\n"
    "add table ip nat_ipv4\n"
    "add chain ip nat_ipv4 OUTPUT { type nat hook output priority -100; policy accept; }\n"
    "\n"
    "add rule ip nat_ipv4 OUTPUT oifname $LOOP_ITF counter return\n"
    "add rule ip nat_ipv4 OUTPUT ip daddr $LOOP_ADDR counter return\n"
    "add rule ip nat_ipv4 OUTPUT ip daddr $LAN_ADDR counter return\n"
    "add rule ip nat_ipv4 OUTPUT skuid $PROXY_USER counter return\n"
    "\n"
    "add table ip6 nat_ipv6\n"
    "add chain ip6 nat_ipv6 OUTPUT { type nat hook output priority -100; policy accept; }\n"
    "\n"
    "add rule ip6 nat_ipv6 OUTPUT oifname $LOOP_ITF counter return\n"
    "add rule ip6 nat_ipv6 OUTPUT ip6 daddr $LAN_IPV6_ADDR counter return\n"
    "add rule ip6 nat_ipv6 OUTPUT skuid $PROXY_USER counter return\n"
    "\n"
    "## TRANSLATION RULES\n"
    "add rule ip nat_ipv4 OUTPUT tcp dport 443 tcp flags & (fin|syn|rst|ack) == syn counter redirect to 27443\n"
    "add rule ip6 nat_ipv6 OUTPUT tcp dport 443 tcp flags & (fin|syn|rst|ack) == syn counter redirect to 27443\n"
    "add rule ip nat_ipv4 OUTPUT tcp dport 80 tcp flags & (fin|syn|rst|ack) == syn counter redirect to 27080\n"
    "add rule ip6 nat_ipv6 OUTPUT tcp dport 80 tcp flags & (fin|syn|rst|ack) == syn counter redirect to 27080\n"
    "add rule ip nat_ipv4 OUTPUT tcp dport 8080 tcp flags & (fin|syn|rst|ack) == syn counter redirect to 27080\n"
    "add rule ip6 nat_ipv6 OUTPUT tcp dport 8080 tcp flags & (fin|syn|rst|ack) == syn counter redirect to 27080\n"
    "add rule ip nat_ipv4 OUTPUT tcp dport 587 tcp flags & (fin|syn|rst|ack) == syn counter redirect to 27444\n"
    "add rule ip6 nat_ipv6 OUTPUT tcp dport 587 tcp flags & (fin|syn|rst|ack) == syn counter redirect to 27444\n"
    "add rule ip nat_ipv4 OUTPUT tcp dport 465 tcp flags & (fin|syn|rst|ack) == syn counter redirect to 27445\n"
    "add rule ip6 nat_ipv6 OUTPUT tcp dport 465 tcp flags & (fin|syn|rst|ack) == syn counter redirect to 27445\n"
    "add rule ip nat_ipv4 OUTPUT tcp dport 25 tcp flags & (fin|syn|rst|ack) == syn counter redirect to 27444\n"
    "add rule ip6 nat_ipv6 OUTPUT tcp dport 25 tcp flags & (fin|syn|rst|ack) == syn counter redirect to 27444\n"
    "\n"
    "## FILTER RULES\n"
    "add table ip filter_ipv4\n"
    "add chain ip filter_ipv4 OUTPUT { type filter hook output priority 0; policy accept; }\n"
    "\n"
    "add table ip6 filter_ipv6\n"
    "add chain ip6 filter_ipv6 OUTPUT { type filter hook output priority 0; policy accept; }\n"
    "\n"
    "\n"
    "## BLOCKING RULES\n"
    "add rule ip filter_ipv4 OUTPUT ip daddr $blocked_udp_services udp dport 80 counter drop\n"
    "add rule ip filter_ipv4 OUTPUT ip daddr $blocked_udp_services udp dport 443 counter drop\n"
    "\n";

size_t countOf(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

TEST(BuildRuleset, BothFamiliesWithDefaultTableGiveTheWholeFile) {
    InterfaceAddresses ia{"lo", {"10.0.0.5", "fd00::5", "192.168.1.20"}};
    EXPECT_EQ(buildRuleset(ia, defaultPortRedirects()), kBothFamiliesRuleset);
}

TEST(BuildRuleset, OneFamilyLeavesTheOtherOut) {
    struct Case {
        const char* name;
        std::vector<std::string> addresses;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {"ipv4 only",
         {"10.0.0.5"},
         {"define LAN_ADDR = {10.0.0.5}\n", "add table ip nat_ipv4\n", "add table ip filter_ipv4\n",
          "define blocked_udp_services", "udp dport 443 counter drop\n"},
         {"LAN_IPV6_ADDR", "LOOP_IPV6_ADDR", "ip6 ", "nat_ipv6", "filter_ipv6"}},
        {"ipv6 only",
         {"fd00::5", "2001:db8::7"},
         {"define LAN_IPV6_ADDR = {fd00::5, 2001:db8::7}\n", "define LOOP_IPV6_ADDR = \"::1\"\n",
          "add table ip6 nat_ipv6\n", "add table ip6 filter_ipv6\n", "## BLOCKING RULES\n"},
         {"LAN_ADDR =", "LOOP_ADDR", "blocked_udp_services", "nat_ipv4", "filter_ipv4", "drop"}},
        {"text that is no address is left out",
         {"10.0.0.5", "not-an-address", "fe80::1%eth0"},
         {"define LAN_ADDR = {10.0.0.5}\n"},
         {"not-an-address", "fe80", "nat_ipv6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = buildRuleset({"lo", c.addresses}, defaultPortRedirects());
        for (const std::string& s : c.present) EXPECT_NE(text.find(s), std::string::npos) << s;
        for (const std::string& s : c.absent) EXPECT_EQ(text.find(s), std::string::npos) << s;
        EXPECT_EQ(text.rfind("#!/usr/sbin/nft -f\n## HEADER\n", 0), 0u);
        EXPECT_NE(text.find("define LOOP_ITF= \"lo\"\ndefine PROXY_USER= \"root\"\n"), std::string::npos);
    }
    // An IPv6-only file ends with the blocking heading and nothing after it.
    const std::string v6 = buildRuleset({"lo", {"fd00::5"}}, defaultPortRedirects());
    EXPECT_EQ(v6.substr(v6.size() - 18), "## BLOCKING RULES\n");
}

TEST(BuildRuleset, ManyAddressesAreAllWritten) {
    InterfaceAddresses ia{"lo", {}};
    for (int i = 0; i < 600; ++i) {
        ia.addresses.push_back("10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1");
        ia.addresses.push_back("fd00:1234:5678:9abc:def0:" + std::to_string(1000 + i) + "::1");
    }
    const std::vector<PortRedirect> many(400, PortRedirect{443, 27443});
    const std::string text = buildRuleset(ia, many);
    for (const std::string& a : ia.addresses) EXPECT_NE(text.find(a), std::string::npos) << a;
    EXPECT_EQ(countOf(text, "redirect to 27443\n"), 800u);
    EXPECT_NE(text.find("## BLOCKING RULES\nadd rule ip filter_ipv4"), std::string::npos);
}

TEST(BuildRuleset, RowsKeepTheirOrderAndPorts) {
    const std::string text = buildRuleset({"lo", {"10.0.0.5"}}, {{65534, 1}, {1, 65534}});
    const size_t first = text.find("tcp dport 65534 tcp flags & (fin|syn|rst|ack) == syn counter redirect to 1\n");
    const size_t second = text.find("tcp dport 1 tcp flags & (fin|syn|rst|ack) == syn counter redirect to 65534\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
}

// A hand-made getifaddrs list.
class InterfaceList {
public:
    void add(const char* name, const char* address, unsigned flags) {
        nodes_.emplace_back();
        ifaddrs& node = nodes_.back();
        node = {};
        node.ifa_name = const_cast<char*>(name);
        node.ifa_flags = flags;
        storage_.emplace_back();
        sockaddr_storage& ss = storage_.back();
        ss = {};
        if (address == nullptr) {
            node.ifa_addr = nullptr;
        } else if (std::string(address) == "packet") {
            ss.ss_family = AF_PACKET;
            node.ifa_addr = reinterpret_cast<sockaddr*>(&ss);
        } else if (inet_pton(AF_INET, address, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr) == 1) {
            ss.ss_family = AF_INET;
            node.ifa_addr = reinterpret_cast<sockaddr*>(&ss);
        } else {
            ASSERT_EQ(inet_pton(AF_INET6, address, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr), 1) << address;
            ss.ss_family = AF_INET6;
            node.ifa_addr = reinterpret_cast<sockaddr*>(&ss);
        }
        if (nodes_.size() > 1) nodes_[nodes_.size() - 2].ifa_next = &node;
    }
    const ifaddrs* head() const { return nodes_.empty() ? nullptr : &nodes_.front(); }

private:
    std::deque<ifaddrs> nodes_;
    std::deque<sockaddr_storage> storage_;
};

TEST(CollectInterfaceAddresses, KeepsUpRunningNonPointToPointAddressesOnce) {
    const unsigned up = IFF_UP | IFF_RUNNING;
    InterfaceList list;
    list.add("lo0", "127.0.0.1", up | IFF_LOOPBACK | IFF_POINTOPOINT);  // point-to-point loopback: ignored
    list.add("eth0", "packet", up);                                     // link-layer entry
    list.add("eth0", nullptr, up);                                      // no address at all
    list.add("lo", "127.0.0.1", up | IFF_LOOPBACK);
    list.add("lo2", "::1", up | IFF_LOOPBACK);  // a second loopback is not named and not listed
    list.add("eth0", "10.0.0.5", up);
    list.add("eth0", "fd00::5", up);
    list.add("eth1", "10.0.0.5", up);                    // same address again
    list.add("eth2", "10.0.0.9", IFF_UP);                // not running
    list.add("eth3", "10.0.0.10", IFF_RUNNING);          // not up
    list.add("tun0", "10.8.0.2", up | IFF_POINTOPOINT);  // tunnel
    list.add("eth4", "0.0.0.0", up);
    list.add("eth4", "::", up);
    list.add("eth5", "192.168.1.20", up);

    const InterfaceAddresses ia = collectInterfaceAddresses(list.head());
    EXPECT_EQ(ia.loopbackInterface, "lo");
    EXPECT_EQ(ia.addresses, (std::vector<std::string>{"10.0.0.5", "fd00::5", "192.168.1.20"}));
}

TEST(CollectInterfaceAddresses, NoLoopbackAndEmptyList) {
    InterfaceList list;
    list.add("lo", "127.0.0.1", IFF_LOOPBACK | IFF_UP);  // up but not running
    list.add("eth0", "10.0.0.5", IFF_UP | IFF_RUNNING);
    EXPECT_EQ(collectInterfaceAddresses(list.head()).loopbackInterface, "");
    const InterfaceAddresses none = collectInterfaceAddresses(nullptr);
    EXPECT_TRUE(none.loopbackInterface.empty());
    EXPECT_TRUE(none.addresses.empty());
}

TEST(GetIntMember, ReadsWholeNumbersAndDecimalText) {
    struct Case {
        const char* json;
        int expected;
    };
    const Case cases[] = {
        {R"({"v": 443})", 443},
        {R"({"v": 443.0})", 443},
        {R"({"v": 443.5})", 0},
        {R"({"v": -1})", -1},
        {R"({"v": 2147483647})", 2147483647},
        {R"({"v": 2147483648})", 0},
        {R"({"v": 1e3})", 1000},
        {R"({"v": "8443"})", 8443},
        {R"({"v": "  +25x"})", 25},
        {R"({"v": "-7"})", -7},
        {R"({"v": "abc"})", 0},
        {R"({"v": ""})", 0},
        {R"({"v": "99999999999999999999"})", 2147483647},
        {R"({"v": true})", 0},
        {R"({"v": null})", 0},
        {R"({"v": [1]})", 0},
        {R"({"v": {"x": 1}})", 0},
        {R"({"other": 1})", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Json::Value root;
        std::string errors;
        std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        const std::string text = c.json;
        ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << errors;
        EXPECT_EQ(getIntMember(root, "v"), c.expected);
    }
    EXPECT_EQ(getIntMember(Json::Value(5), "v"), 0);  // not an object
}

TEST(LoadPortRedirects, SettingsFileShapes) {
    const std::vector<PortRedirect> defaults = defaultPortRedirects();
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        std::vector<PortRedirect> expected;
    };
    const std::vector<Case> cases = {
        {"missing file", nullptr, defaults},
        {"empty file", "", defaults},
        {"not json", "{\"netdlp\": {\"port_redirects\": [", defaults},
        {"root not an object", "[1, 2]", defaults},
        {"daemon's default file", R"({"meta":{"root":"netdlp","type":"NetDlpSettings","version":"1.0.0"},"netdlp":{}})",
         defaults},
        {"netdlp not an object", R"({"netdlp": [ {"dest": 1, "redir": 2} ]})", defaults},
        {"port_redirects not an array", R"({"netdlp": {"port_redirects": {"dest": 1, "redir": 2}}})", defaults},
        {"no acceptable row", R"({"netdlp": {"port_redirects": [ {"dest": 0, "redir": 1}, 7 ]}})", defaults},
        {"one text row replaces the defaults",
         R"({"netdlp": {"port_redirects": [{"dest": "8443", "redir": "27443"}]}})",
         {{8443, 27443}}},
        {"the daemon's full table",
         R"({"netdlp": {"app_whitelist": [], "port_redirects": [
              {"dest": "443", "redir": "27443"}, {"dest": "80", "redir": "27080"},
              {"dest": "8080", "redir": "27080", "flags": 3}, {"dest": "587", "redir": "27444"},
              {"dest": "465", "redir": "27445"}, {"dest": "25", "redir": "27444"}, {"dest": "993", "redir": "27446"}]}})",
         {{443, 27443}, {80, 27080}, {8080, 27080}, {587, 27444}, {465, 27445}, {25, 27444}, {993, 27446}}},
        {"bad rows are skipped, good ones kept in order",
         R"({"netdlp": {"port_redirects": [
              {"dest": 0, "redir": 27080}, {"dest": 65535, "redir": 27080}, {"dest": -1, "redir": 27080},
              {"dest": 443.5, "redir": 27080}, {"dest": "abc", "redir": 27080}, {"redir": 27080},
              {"dest": 81}, {"dest": 82, "redir": 65535}, {"dest": 83, "redir": 0}, "row", null,
              {"dest": 65534, "redir": 65534}, {"dest": 443.0, "redir": 1}]}})",
         {{65534, 65534}, {443, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("netdlp_settings.json");
        if (c.content) writeFile(path, c.content);
        EXPECT_EQ(loadPortRedirects(path), c.expected);
    }
}

class RulesFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.baseDirectory = dir.path() + "/";
        settings.rulesPath = dir.file("pf_rules.config");
        settings.settingsPath = dir.file("netdlp_settings.json");
        settings.nftProgram = kvx::test::writeNftStandIn(dir.path());
        settings.out = &out;
    }
    std::string nftLog() { return readFile(dir.file("nft.log")); }

    TempDir dir;
    NetdlpSettings settings;
    std::ostringstream out;
    const InterfaceAddresses ia{"lo", {"10.0.0.5", "fd00::5"}};
};

TEST_F(RulesFileTest, WritesTheRulesetOfInterfacesAndSettings) {
    writeFile(settings.settingsPath, R"({"netdlp": {"port_redirects": [{"dest": "8443", "redir": "27443"}]}})");
    EXPECT_EQ(writeRulesFile(settings, ia), settings.rulesPath);
    EXPECT_FALSE(settings.failed);
    EXPECT_EQ(readFile(settings.rulesPath), buildRuleset(ia, {{8443, 27443}}));
}

TEST_F(RulesFileTest, RefusalsSetFailedAndWriteNothing) {
    struct Case {
        const char* name;
        std::function<void(NetdlpSettings&, InterfaceAddresses&)> prepare;
    };
    const std::vector<Case> cases = {
        {"already failed", [](NetdlpSettings& s, InterfaceAddresses&) { s.failed = true; }},
        {"no loopback", [](NetdlpSettings&, InterfaceAddresses& a) { a.loopbackInterface.clear(); }},
        {"no address", [](NetdlpSettings&, InterfaceAddresses& a) { a.addresses.clear(); }},
        {"folder missing", [](NetdlpSettings& s, InterfaceAddresses&) { s.rulesPath += ".d/pf_rules.config"; }},
        {"folder writable by others",
         [this](NetdlpSettings&, InterfaceAddresses&) { chmod(dir.path().c_str(), 0777); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetdlpSettings s = settings;
        InterfaceAddresses a = ia;
        c.prepare(s, a);
        EXPECT_EQ(writeRulesFile(s, a), "");
        EXPECT_TRUE(s.failed);
        EXPECT_FALSE(kvx::test::exists(s.rulesPath));
        chmod(dir.path().c_str(), 0700);
    }
}

TEST_F(RulesFileTest, SymbolicLinkAtTheRulesPathIsNotFollowed) {
    const std::string target = dir.file("elsewhere");
    writeFile(target, "keep me");
    ASSERT_EQ(symlink(target.c_str(), settings.rulesPath.c_str()), 0);
    EXPECT_EQ(writeRulesFile(settings, ia), "");
    EXPECT_TRUE(settings.failed);
    EXPECT_EQ(readFile(target), "keep me");
}

TEST_F(RulesFileTest, FlushRemovesOnlyOwnTablesInOneTransaction) {
    EXPECT_TRUE(flushRuleset(settings));
    EXPECT_FALSE(settings.failed);
    const std::string log = nftLog();
    EXPECT_EQ(log, "--- -f -\n" + ownTablesRemoval());
    for (const char* table : {"ip nat_ipv4", "ip6 nat_ipv6", "ip filter_ipv4", "ip6 filter_ipv6"}) {
        EXPECT_NE(log.find(std::string("add table ") + table + "\ndelete table " + table + "\n"), std::string::npos);
    }
    EXPECT_EQ(log.find("flush"), std::string::npos);
    EXPECT_EQ(countOf(log, "delete table"), 4u);
}

TEST_F(RulesFileTest, ApplyReplacesOwnTablesWithTheFileInOneRun) {
    ASSERT_EQ(writeRulesFile(settings, ia), settings.rulesPath);
    EXPECT_TRUE(applyRuleset(settings, settings.rulesPath));
    EXPECT_FALSE(settings.failed);
    EXPECT_EQ(readFile(dir.file("nft.calls")), "load\n");
    EXPECT_EQ(nftLog(), "--- -f -\n" + ownTablesRemoval() + readFile(settings.rulesPath));
    EXPECT_EQ(kvx::test::fileMode(settings.rulesPath), 0700u);
}

TEST_F(RulesFileTest, NftFailuresSetFailed) {
    struct Case {
        const char* name;
        std::function<bool(NetdlpSettings&)> call;
        const char* failFile;
    };
    const std::vector<Case> cases = {
        {"flush rejected", [](NetdlpSettings& s) { return flushRuleset(s); }, "fail_flush"},
        {"load rejected", [this](NetdlpSettings& s) { return applyRuleset(s, settings.rulesPath); }, "fail_load"},
        {"nft missing",
         [](NetdlpSettings& s) {
             s.nftProgram = "/nonexistent/nft";
             return flushRuleset(s);
         },
         nullptr},
        {"nft relative",
         [](NetdlpSettings& s) {
             s.nftProgram = "nft";
             return flushRuleset(s);
         },
         nullptr},
        {"rules file missing", [this](NetdlpSettings& s) { return applyRuleset(s, dir.file("absent.config")); },
         nullptr},
    };
    ASSERT_EQ(writeRulesFile(settings, ia), settings.rulesPath);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.failFile) writeFile(dir.file(c.failFile), "1");
        NetdlpSettings s = settings;
        EXPECT_FALSE(c.call(s));
        EXPECT_TRUE(s.failed);
    }
}

TEST(RunCommand, ArgumentsOutputInputAndStatus) {
    TempDir dir;
    const std::string script = dir.file("prog");
    writeFile(script, "#!/bin/sh\nprintf '[%s]' \"$@\"\ncat\nexit \"$EXIT\"\n", 0755);

    std::string out;
    const std::string input(200000, 'x');  // more than a pipe holds
    const std::string tricky = "a b; $(touch " + dir.file("pwned") + ") 'c\"";
    setenv("EXIT", "0", 1);
    EXPECT_EQ(runCommand({script, tricky, ""}, &out, &input), 0);
    EXPECT_EQ(out, "[" + tricky + "][]" + input);
    EXPECT_FALSE(kvx::test::exists(dir.file("pwned")));

    setenv("EXIT", "4", 1);
    const std::string none;
    int status = runCommand({script}, nullptr, &none);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    unsetenv("EXIT");

    EXPECT_EQ(runCommand({}), -1);
    EXPECT_EQ(runCommand({"sh", "-c", "true"}), -1);  // relative: refused
    status = runCommand({dir.file("missing")});
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 127);
}

TEST(ParentDirectory, Examples) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/c", "/a/b"}, {"/a/b/", "/a"}, {"/a", "/"}, {"/", "/"}, {"name", "name"},
        {"name/", "name"},  {"a/b", "a"},    {"//", "/"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(parentDirectory(c.first), c.second) << c.first;
}

}  // namespace
}  // namespace kvx::netdlp
