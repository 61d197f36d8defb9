#include <gtest/gtest.h>

#include "LogCapture.h"
#include "linux/KvxDlpAppServices.h"

namespace {

using kvx::KvxDlpAppServices;

TEST(ContentAwareDevicesTest, WhitelistedMountsHoldOnlyTheirOwnFiles) {
    KvxDlpAppServices services(nullptr);
    services.updateCapWhitelistedDevices("/media/u/STICK", true);
    struct Case {
        const char* path;
        bool whitelisted;
    };
    const Case cases[] = {
        {"/media/u/STICK/a.txt", true},
        {"/media/u/STICK/deep/b.txt", true},
        {"/media/u/STICK", true},
        {"/media/u/STICK2/a.txt", false},  // another device sharing the name's start
        {"/media/u/STIC", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(services.isDeviceWhitelisted(c.path), c.whitelisted) << c.path;
    EXPECT_TRUE(services.isThisDeviceWhitelisted("/media/u/STICK"));
    EXPECT_FALSE(services.isThisDeviceWhitelisted("/media/u/STICK/a.txt"));
}

TEST(ContentAwareDevicesTest, WhitelistUpdatesLogOnlyChanges) {
    kvx::test::LogCapture log;
    KvxDlpAppServices services(nullptr);
    services.updateCapWhitelistedDevices("/media/u/A", true);
    services.updateCapWhitelistedDevices("/media/u/A", true);
    services.updateCapWhitelistedDevices("/media/u/B", false);
    EXPECT_EQ(log.count("Adding device: /media/u/A to the list of whitelisted devices"), 1u);
    EXPECT_FALSE(log.has("Removing device"));
    services.updateCapWhitelistedDevices("/media/u/A", false);
    EXPECT_FALSE(services.isDeviceWhitelisted("/media/u/A/x"));
    EXPECT_EQ(log.count("Removing device: /media/u/A from the list of whitelisted devices"), 1u);

    // Right 3 removal (the mount is still a custom device) leaves the whitelist.
    services.updateCapWhitelistedDevices("/media/u/C", true);
    services.updateCustomCapDevices("/media/u/C", KvxDlpAppServices::kRightWhitelisted, 0, false);
    EXPECT_TRUE(services.isDeviceWhitelisted("/media/u/C/x"));
    services.clearCapWhitelistedDevices();
    EXPECT_FALSE(services.isDeviceWhitelisted("/media/u/C/x"));
}

TEST(ContentAwareDevicesTest, CustomDevicePolicyOfTheLongestHoldingMount) {
    KvxDlpAppServices services(nullptr);
    const uint32_t custom = KvxDlpAppServices::kRightCustomPolicy;
    services.updateCustomCapDevices("/media/u/A", custom, 7, true);
    services.updateCustomCapDevices("/media/u/AB", custom, 9, true);
    services.updateCustomCapDevices("/media/u/A/inner", custom, 11, true);
    services.updateCustomCapDevices("/media/u/Z", 5, 13, true);  // other rights are no custom devices
    struct Case {
        const char* path;
        uint32_t policyId;
    };
    const Case cases[] = {
        {"/media/u/AB/x", 9},  // not /media/u/A, whose name merely begins it
        {"/media/u/A/x", 7},
        {"/media/u/A/inner/x", 11},
        {"/media/u/A", 7},
        {"/media/u/ABC/x", 0},
        {"/media/u/Z/x", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(services.findCustomCapDevicePolicy(c.path), c.policyId) << c.path;
}

TEST(ContentAwareDevicesTest, CustomDeviceUpdates) {
    kvx::test::LogCapture log;
    KvxDlpAppServices services(nullptr);
    const uint32_t custom = KvxDlpAppServices::kRightCustomPolicy;
    services.updateCustomCapDevices("/media/u/A", custom, 7, true);
    services.updateCustomCapDevices("/media/u/A", custom, 8, true);
    EXPECT_EQ(services.findCustomCapDevicePolicy("/media/u/A/x"), 8u);
    EXPECT_EQ(log.count("Adding device: /media/u/A to the list of custom devices, policyId is: 7"), 1u);
    EXPECT_FALSE(log.has("policyId is: 8"));

    // The device's right changed from 1000: its removal names the new right.
    services.updateCustomCapDevices("/media/u/A", KvxDlpAppServices::kRightWhitelisted, 0, false);
    EXPECT_EQ(services.findCustomCapDevicePolicy("/media/u/A/x"), 0u);
    EXPECT_EQ(log.count("Removing device: /media/u/A from the list of custom devices"), 1u);
    services.updateCustomCapDevices("/media/u/A", custom, 0, false);
    EXPECT_EQ(log.count("Removing device: /media/u/A from the list of custom devices"), 1u);
}

}  // namespace
