#include "base/Network.h"

#include <gtest/gtest.h>

#include "IpcTestSupport.h"
#include "TestUtil.h"
#include "util/OptionsStore.h"

using kvx::test::FakeConsoleUser;
using kvx::test::TempDir;

namespace {

typedef Network::InterfaceInfo Iface;

Iface iface(bool up, bool loopback, std::string mac, std::vector<std::string> addresses) {
    Iface i;
    i.up = up;
    i.loopback = loopback;
    i.hardwareAddress = mac;
    i.addresses = addresses;
    return i;
}

std::vector<Iface> g_interfaces;
std::vector<Iface> testInterfaces() {
    return g_interfaces;
}

// Interfaces and options of one test, restored afterwards.
class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        Network::setInterfaceSource(testInterfaces);
        setNetwork(true);
    }
    void TearDown() override { Network::setInterfaceSource(nullptr); }
    void setNetwork(bool withIpv4) {
        g_interfaces = {
            iface(true, false, "AA:BB:CC:00:11:22",
                  withIpv4 ? std::vector<std::string>{"192.168.1.5", "fe80::1"} : std::vector<std::string>{"fe80::1"})};
    }

    TempDir dir;
    OptionsStore options{dir.path(), dir.path()};
    Network network;
};

}  // namespace

TEST(NetworkInterfacesTest, MacAndAddressesFromTheInterfaceWalk) {
    struct Case {
        const char* name;
        std::vector<Iface> interfaces;
        bool found;
        std::string mac, ip, ips;
    } cases[] = {
        {"first usable hardware address, every IPv4 address",
         {iface(true, true, "00:00:00:00:00:00", {"127.0.0.1", "::1"}),
          iface(false, false, "11:11:11:11:11:11", {"10.0.0.9"}), iface(true, false, "", {"10.8.0.2"}),
          iface(true, false, "AA:BB:CC:DD:EE:FF", {"192.168.1.5", "fe80::1"})},
         true,
         "AA:BB:CC:DD:EE:FF",
         "10.8.0.2",
         "10.8.0.2|192.168.1.5"},
        {"all-zero address is replaced",
         {iface(true, false, "00:00:00:00:00:00", {"10.0.0.1"}), iface(true, false, "12:34:56:78:9A:BC", {})},
         true,
         "12:34:56:78:9A:BC",
         "10.0.0.1",
         "10.0.0.1"},
        {"IPv6 only", {iface(true, false, "AA:BB:CC:DD:EE:FF", {"2001:db8::1"})}, false, "AA:BB:CC:DD:EE:FF", "", ""},
        {"nothing", {}, false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string mac = "x", ip = "x", ips = "x";
        EXPECT_EQ(Network::macAndIpOf(c.interfaces, mac, ip, ips), c.found);
        EXPECT_EQ(mac, c.mac);
        EXPECT_EQ(ip, c.ip);
        EXPECT_EQ(ips, c.ips);
    }
}

TEST_F(NetworkTest, ComputerMacAndIdentifierAreKeptPersistently) {
    std::string mac, sid;
    network.getComputerMac(options, mac);
    EXPECT_EQ(mac, "AA-BB-CC-00-11-22");
    network.getComputerSid(options, sid);
    EXPECT_EQ(sid, "AA-BB-CC-00-11-22");

    // Deleting the MAC keeps the frozen identifier and recomputes the MAC.
    g_interfaces[0].hardwareAddress = "01:02:03:04:05:06";
    options.removeOption("computer_mac", false);
    network.getComputerSid(options, sid);
    EXPECT_EQ(sid, "AA-BB-CC-00-11-22");
    network.getComputerMac(options, mac);
    EXPECT_EQ(mac, "01-02-03-04-05-06");
    ASSERT_TRUE(options.commit());
    OptionsStore reread(dir.path(), dir.path());
    std::string stored;
    reread.getOptionString("computer_mac", stored, "");
    EXPECT_EQ(stored, "01-02-03-04-05-06");
    reread.getOptionString("computer_sid", stored, "");
    EXPECT_EQ(stored, "AA-BB-CC-00-11-22");
}

TEST_F(NetworkTest, IpsAreCachedForTheRunAndRetriedWhileUnknown) {
    setNetwork(false);
    std::string ip, ips;
    network.getComputerIps(options, ip, ips);
    EXPECT_EQ(ips, "");
    setNetwork(true);
    network.getComputerIps(options, ip, ips);
    EXPECT_EQ(ip, "192.168.1.5");
    EXPECT_EQ(ips, "192.168.1.5");
    g_interfaces[0].addresses = {"10.1.1.1"};
    network.getComputerIps(options, ip, ips);
    EXPECT_EQ(ip, "192.168.1.5");
}

TEST_F(NetworkTest, LoggedUserCarriesTheUserIdentifier) {
    FakeConsoleUser user(true, 1000, 1000, "alice");
    UserIdentity identity;
    std::string name;
    network.getLoggedUser(identity, options, name, true);
    EXPECT_EQ(name, "alice/AA-BB-CC-00-11-22-1000");
    EXPECT_EQ(identity.uid, 1000u);
    EXPECT_EQ(identity.gid, 1000u);

    std::string bare;
    UserIdentity again;
    network.getLoggedUser(again, options, bare, false);
    EXPECT_EQ(bare, "alice");
}

TEST_F(NetworkTest, NoConsoleUserLeavesNameAndIdentityUnknown) {
    FakeConsoleUser none(false);
    UserIdentity identity;
    std::string name = "previous";
    network.getLoggedUser(identity, options, name, true);
    EXPECT_EQ(name, "previous/AA-BB-CC-00-11-22-4294967295");
    EXPECT_EQ(identity.uid, 0xFFFFFFFFu);
}

// A user identifier built before the network is up is not kept for the run.
TEST_F(NetworkTest, UserIdentifierWithoutMacIsNotCached) {
    FakeConsoleUser user(true, 1000, 1000, "alice");
    setNetwork(false);
    UserIdentity identity;
    std::string sid;
    network.getUserSid(identity, options, sid);
    EXPECT_EQ(sid, "-1000");
    setNetwork(true);
    network.getUserSid(identity, options, sid);
    EXPECT_EQ(sid, "AA-BB-CC-00-11-22-1000");
    setNetwork(false);
    network.getUserSid(identity, options, sid);
    EXPECT_EQ(sid, "AA-BB-CC-00-11-22-1000");
}

TEST_F(NetworkTest, GroupDomainCache) {
    struct Case {
        const char* cached;  // null: nothing cached
        uint32_t gid;
        std::string workgroup, domain;
    } cases[] = {
        {nullptr, 0, "WORKGROUP", ""},  // gid 0 never asks for a domain
        {"WORKGROUP", 1000, "WORKGROUP", ""},
        {"corp.example", 1000, "", "corp.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gid);
        options.removeOptionsWithPrefix("#v:group_domain.", false);
        if (c.cached) options.setVolatileOption("group_domain." + std::to_string(c.gid), c.cached);
        UserIdentity identity;
        identity.uid = 1000;
        identity.gid = c.gid;
        std::string workgroup = "x", domain = "x";
        network.getGroupDomain(identity, options, workgroup, domain);
        EXPECT_EQ(workgroup, c.workgroup);
        EXPECT_EQ(domain, c.domain);
    }
}

TEST_F(NetworkTest, ComputerNameWithIdentifier) {
    options.setVolatileOption("computer_name", "desk-12");
    std::string name;
    network.getCachedComputerName(options, name, true);
    EXPECT_EQ(name, "desk-12/AA-BB-CC-00-11-22");
    network.getCachedComputerName(options, name, false);
    EXPECT_EQ(name, "desk-12");
}
