// Interface news from the kernel's routing messages, in a network namespace
// of the test's own with a veth pair, and crafted batches on a socket pair.

#include "linux/InterfaceDetection.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DaemonProcess.h"

using namespace kvx::test;

namespace {

int ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/sbin/ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runToEnd(argv).exitCode();
}

class InterfaceDetectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root";
        if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespace";
        ASSERT_EQ(ip({"link", "add", "veth0", "type", "veth", "peer", "name", "veth1"}), 0);
    }
};

TEST_F(InterfaceDetectionTest, FirstAddressOfAnInterfaceIsNews) {
    InterfaceDetection detection;
    InterfaceDetection second;
    ASSERT_GE(detection.socket(), 0);
    EXPECT_GE(second.socket(), 0) << "a second socket in one process binds too";

    ASSERT_EQ(ip({"link", "set", "veth0", "up"}), 0);
    EXPECT_FALSE(detection.waitForEventMs(300)) << "a link change alone";

    ASSERT_EQ(ip({"addr", "add", "10.9.0.1/24", "dev", "veth0"}), 0);
    EXPECT_TRUE(detection.waitForEventMs(2000));
    ASSERT_EQ(ip({"addr", "add", "10.9.1.1/24", "dev", "veth0"}), 0);
    EXPECT_FALSE(detection.waitForEventMs(300)) << "a further address";

    // A removal ends the wait (it does not wait out its minute) and forgets
    // the name.
    ASSERT_EQ(ip({"addr", "del", "10.9.1.1/24", "dev", "veth0"}), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(detection.waitForEventMs(60000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    ASSERT_EQ(ip({"addr", "add", "10.9.2.1/24", "dev", "veth0"}), 0);
    EXPECT_TRUE(detection.waitForEventMs(2000)) << "known again after its removal";
}

TEST_F(InterfaceDetectionTest, WaitsItsTimeAndStops) {
    InterfaceDetection detection;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(detection.waitForEventMs(400));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(380));

    // A stop ends a wait of a minute.
    std::atomic<bool> stop{true};
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(detection.waitForEventMs(60000, &stop));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// A crafted batch: the new address counts even when later messages of the
// same datagram say nothing.
TEST(InterfaceDetectionBatchTest, NewInterfaceAnywhereInTheBatch) {
    const unsigned lo = if_nametoindex("lo");
    ASSERT_NE(lo, 0u);
    auto message = [lo](uint16_t type) {
        std::vector<char> bytes(NLMSG_SPACE(sizeof(struct ifaddrmsg)), 0);
        struct nlmsghdr* header = reinterpret_cast<struct nlmsghdr*>(bytes.data());
        header->nlmsg_len = NLMSG_LENGTH(sizeof(struct ifaddrmsg));
        header->nlmsg_type = type;
        reinterpret_cast<struct ifaddrmsg*>(NLMSG_DATA(header))->ifa_index = lo;
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<uint16_t> types;
        int expected;
    } cases[] = {
        {"new address then a link message", {RTM_NEWADDR, RTM_NEWLINK}, 1},
        {"new address then done", {RTM_NEWADDR, NLMSG_DONE}, 1},
        {"link message alone", {RTM_NEWLINK}, 0},
        {"removal of an unknown interface", {RTM_DELADDR}, 0},
        {"error message", {NLMSG_ERROR}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InterfaceDetection detection;
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
        std::vector<char> datagram;
        for (uint16_t type : c.types) {
            const std::vector<char> one = message(type);
            datagram.insert(datagram.end(), one.begin(), one.end());
        }
        ASSERT_EQ(write(pair[1], datagram.data(), datagram.size()), static_cast<ssize_t>(datagram.size()));
        EXPECT_EQ(detection.readMessages(pair[0]), c.expected);
        close(pair[0]);
        close(pair[1]);
    }
    // Short and lying datagrams are nothing.
    InterfaceDetection detection;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
    std::vector<char> lying = message(RTM_NEWADDR);
    reinterpret_cast<struct nlmsghdr*>(lying.data())->nlmsg_len = 4000;
    ASSERT_GT(write(pair[1], lying.data(), lying.size()), 0);
    EXPECT_EQ(detection.readMessages(pair[0]), 0);
    ASSERT_GT(write(pair[1], "short", 5), 0);
    EXPECT_EQ(detection.readMessages(pair[0]), 0);
    close(pair[0]);
    close(pair[1]);
}

}  // namespace
