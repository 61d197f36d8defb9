#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "EventsLogTestSupport.h"
#include "base/FsEvent.h"
#include "base/LocalEventNotifications.h"
#include "base/LogEvent.h"
#include "linux/TestDevices.h"
#include "util/OtpUtils.h"

using kvx::test::EventsLogRig;
using kvx::test::ServerRunner;
using kvx::test::TempDir;

namespace {

typedef std::vector<std::string> Messages;

Json::Value threatData(const std::string& displayName, const std::string& policy = "p") {
    Json::Value data(Json::objectValue);
    data["threat.displayName"] = displayName;
    data["threat.threatName"] = "n";
    data["threat.threatMatch"] = "m";
    data["threat.appName"] = "app";
    data["threat.policyName"] = policy;
    return data;
}

// An events log whose console user is the test's own uid, a fake notifier
// that records every message it receives, and sleeps between mount-point
// attempts that only count.
class LocalNotificationsTest : public ::testing::Test {
protected:
    LocalNotificationsTest() : rig(kvx::test::kAllEvents, getuid()) {
        IpcServer::setSocketPathRoot(root.path());
        mkdir(root.file("tmp").c_str(), 0700);
        notifier.reset(new ServerRunner(root.file("tmp/kvx_client_local_server_" + std::to_string(getuid()))));
        rig.eventsLog->setMountWaitSleep([this](uint32_t ms) {
            sleeps.push_back(ms);
            if (mountAfterSleeps >= 0 && sleeps.size() == static_cast<size_t>(mountAfterSleeps)) {
                mounts.add(kernelName, "/media/usb");
            }
        });
    }
    void SetUp() override { ASSERT_TRUE(notifier->startAndWait()); }
    ~LocalNotificationsTest() override {
        notifier.reset();
        IpcServer::setSocketPathRoot("");
    }

    // A device of the list: SanDisk Cruzer, 0781:5567, serial SN1.
    KvxDevice* addDevice(uint32_t type, uint32_t right, std::vector<std::string> mountPoints) {
        kernelName = "/dev/sdt" + std::to_string(++devicesMade);
        for (const std::string& mountPoint : mountPoints) mounts.add(kernelName, mountPoint);
        device = kvx::test::newDevice(type, 0x0781, 0x5567, "SN1", right, "SanDisk", "Cruzer", kernelName);
        device->setConnected(true);
        rig.devices.addDevice(device);
        return device;
    }
    Messages received() {
        IpcServer::waitForNotifierPushes();
        std::lock_guard<std::mutex> lock(notifier->served.mutex);
        return notifier->served.requests;
    }
    uint32_t slept() const { return std::accumulate(sleeps.begin(), sleeps.end(), 0u); }

    kvx::test::MountTable mounts;
    TempDir root;
    EventsLogRig rig;
    std::unique_ptr<ServerRunner> notifier;
    KvxDevice* device = nullptr;
    std::string kernelName;  // of the last device added
    int devicesMade = 0;
    int mountAfterSleeps = -1;  // the device gets "/media/usb" after this many sleeps
    std::vector<uint32_t> sleeps;
};

}  // namespace

// Each batch shows the oldest new event only and moves every new event on.
TEST_F(LocalNotificationsTest, OldestNewEventOnlyThenAllShown) {
    for (const char* name : {"a", "b", "c"}) {
        Json::Value data = threatData(name);
        rig.eventsLog->addEvent(LogEvent(28, &data));
    }
    EXPECT_EQ(rig.eventsLog->processNewEvents(1), 1);
    EXPECT_EQ(received(), Messages({"cf_threat\ta\tn\tm\tapp\tp\t\t0\t"}));
    EXPECT_EQ(rig.query("select group_concat(event_state) from events_log"), "1,1,1");
    EXPECT_EQ(rig.eventsLog->processNewEvents(1), 0);
    EXPECT_EQ(received().size(), 1u);
}

// One device event per case, each with its own events log and options.
TEST(LocalNotificationsDeviceTest, DeviceMessages) {
    TempDir root;
    IpcServer::setSocketPathRoot(root.path());
    mkdir(root.file("tmp").c_str(), 0700);
    ServerRunner notifier(root.file("tmp/kvx_client_local_server_" + std::to_string(getuid())));
    ASSERT_TRUE(notifier.startAndWait());
    auto received = [&] {
        IpcServer::waitForNotifierPushes();
        std::lock_guard<std::mutex> lock(notifier.served.mutex);
        return notifier.served.requests;
    };
    struct Case {
        const char* name;
        uint32_t eventType, deviceType, right, rightsListRight;
        std::vector<std::pair<const char*, const char*>> options;
        Messages expected;
        const char* whitelisted;  // the mount point expected in the whitelist, or null
    } cases[] = {
        {"disconnection",
         2,
         1,
         1,
         1,
         {},
         {"sie_device_changed\t2\t1\t781\t5567\tSN1\tSanDisk\tCruzer\t1\t\t\t0", "refreshOtpDevices"},
         nullptr},
        {"connection of a storage device that is not scanned",
         1,
         1,
         3,
         10,
         {},
         {"sie_device_changed\t1\t2\t781\t5567\tSN1\tSanDisk\tCruzer\t1\t0\t/media/usb\t0", "refreshOtpDevices"},
         "/media/usb"},
        {"denied",
         4,
         1,
         0,
         0,
         {},
         {"sie_device_changed\t4\t0\t781\t5567\tSN1\tSanDisk\tCruzer\t1\t\t\t0", "refreshOtpDevices"},
         nullptr},
        {"tray switched off", 2, 1, 1, 1, {{"mode.tray", "0"}}, {"refreshOtpDevices"}, nullptr},
        {"device type muted", 2, 15, 1, 1, {{"dt_notifications", "1111111111111110"}}, {"refreshOtpDevices"}, nullptr},
        {"device type beyond the mute list",
         2,
         20,
         1,
         1,
         {{"dt_notifications", "1111111111111110"}},
         {"sie_device_changed\t2\t1\t781\t5567\tSN1\tSanDisk\tCruzer\t14\t\t\t0", "refreshOtpDevices"},
         nullptr},
        {"connections muted",
         1,
         1,
         1,
         1,
         {{"notif.msgConnected", "0:Device connected"}},
         {"refreshOtpDevices"},
         nullptr},
        {"muting connections leaves allowed",
         3,
         1,
         1,
         1,
         {{"notif.msgConnected", "0:Device connected"}},
         {"sie_device_changed\t3\t1\t781\t5567\tSN1\tSanDisk\tCruzer\t1\t\t\t0", "refreshOtpDevices"},
         nullptr},
        {"right 600 without mount point", 2, 1, 600, 1, {}, {"refreshOtpDevices"}, nullptr},
        {"quiet connection", 1, 1, 101, 1, {}, {"refreshOtpDevices"}, nullptr},
        {"other device type is not whitelisted",
         1,
         6,
         3,
         1,
         {},
         {"sie_device_changed\t1\t1\t781\t5567\tSN1\tSanDisk\tCruzer\t6\t0\t/media/usb\t0", "refreshOtpDevices"},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventsLogRig rig(kvx::test::kAllEvents, getuid());
        for (const auto& option : c.options) rig.options.setOptionString(option.first, option.second, false);
        rig.rights.right = c.rightsListRight;
        kvx::test::MountTable mounts;
        mounts.add("/dev/sdt1", "/media/usb");
        KvxDevice* stick =
            kvx::test::newDevice(c.deviceType, 0x0781, 0x5567, "SN1", c.right, "SanDisk", "Cruzer", "sdt1");
        rig.devices.addDevice(stick);
        ASSERT_GT(rig.eventsLog->addEvent(LogEvent(c.eventType, stick, nullptr)), 0);

        const size_t before = received().size();
        EXPECT_EQ(rig.eventsLog->processNewEvents(1), 1);
        Messages got = received();
        got.erase(got.begin(), got.begin() + static_cast<long>(before));
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(rig.appServices.isThisDeviceWhitelisted("/media/usb"), c.whitelisted != nullptr);
    }
    notifier.stop();
    IpcServer::setSocketPathRoot("");
}

TEST_F(LocalNotificationsTest, ThreatMessages) {
    KvxDevice* stick = addDevice(1, 1, {"/media/usb"});
    struct Case {
        const char* name;
        std::function<void()> add;
        Messages expected;
    } cases[] = {
        {"blocked paste reported by the notifier",
         [&] {
             Json::Value data = threatData("Paste", "p:1");
             rig.eventsLog->addEvent(LogEvent(29, &data));
         },
         {"cf_threat\tPaste\tn\tm\tapp\tp 1\t\t1\t"}},
        {"scanner finding copied to a device",
         [&] {
             CapEventDetails cap;
             cap.threatName = "ssn/us";
             cap.match = "XXXXXXX6789";
             cap.application = "cp";
             cap.policyName = "P1";
             cap.detail = "blocked-file";
             FsEvent file;
             file.setType(28);
             file.setPath("/h/a.txt -> /media/usb/a.txt");
             rig.eventsLog->addEvent(LogEvent(28, &cap, &file, nullptr));
         },
         {"cf_threat\t/h/a.txt -> /media/usb/a.txt\tssn/us\tXXXXXXX6789\tcp\tP1\tblocked-file\t0\t" +
          OtpUtils::makeDeviceCode(1, 0x0781, 0x5567, "SN1")}},
        {"hidden",
         [&] {
             Json::Value data = threatData("Paste");
             data["threat.hideNotification"] = true;
             rig.eventsLog->addEvent(LogEvent(29, &data));
         },
         {}},
        {"muted",
         [&] {
             rig.options.setOptionString("notif.msgCfThreat", "0:Threat", false);
             Json::Value data = threatData("Paste");
             rig.eventsLog->addEvent(LogEvent(29, &data));
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.add();
        const size_t before = received().size();
        EXPECT_EQ(rig.eventsLog->processNewEvents(1), 1);
        rig.options.removeOption("notif.msgCfThreat", false);
        Messages got = received();
        got.erase(got.begin(), got.begin() + static_cast<long>(before));
        EXPECT_EQ(got, c.expected);
    }
    (void)stick;
}

// A device that mounts late is waited for, one second per empty answer.
TEST_F(LocalNotificationsTest, LateMountPointIsWaitedFor) {
    addDevice(1, 3, {});
    mountAfterSleeps = 2;
    rig.eventsLog->addEvent(LogEvent(1, device, nullptr));
    rig.eventsLog->processNewEvents(1);
    EXPECT_EQ(sleeps, std::vector<uint32_t>({1000, 1000}));
    EXPECT_EQ(received(), Messages({"sie_device_changed\t1\t0\t781\t5567\tSN1\tSanDisk\tCruzer\t1\t0\t/media/usb\t0",
                                    "refreshOtpDevices"}));
    EXPECT_TRUE(rig.appServices.isThisDeviceWhitelisted("/media/usb"));
}

// A device that never mounts holds the batch for the budget, not for the
// fifteen seconds of the two waits.
TEST_F(LocalNotificationsTest, MountWaitIsBoundedPerBatch) {
    struct Case {
        uint32_t right;
        uint32_t slept;
        Messages expected;
    } cases[] = {
        // Up to ten attempts for the message, five for the whitelist.
        {3,
         kvx::EventsLog::kMountWaitBudgetMs,
         {"sie_device_changed\t1\t0\t781\t5567\tSN1\tSanDisk\tCruzer\t1\t0\t\t0", "refreshOtpDevices"}},
        // A quiet connection: only the five attempts for the whitelist.
        {600, 4000, {"refreshOtpDevices"}},
    };
    addDevice(1, 3, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.right);
        device->setAccessRight(c.right);
        sleeps.clear();
        const size_t before = received().size();
        rig.eventsLog->addEvent(LogEvent(1, device, nullptr));
        rig.eventsLog->processNewEvents(1);
        EXPECT_EQ(slept(), c.slept);
        Messages got = received();
        got.erase(got.begin(), got.begin() + static_cast<long>(before));
        EXPECT_EQ(got, c.expected);
        EXPECT_FALSE(rig.appServices.isThisDeviceWhitelisted("/media/usb"));
    }
}

TEST_F(LocalNotificationsTest, UnknownDeviceIsNotWaitedFor) {
    KvxDevice gone = kvx::test::deviceValue(1, 0x0781, 0x5567, "SN1");
    rig.eventsLog->addEvent(LogEvent(1, &gone, nullptr));
    rig.eventsLog->processNewEvents(1);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(received().size(), 2u);
}

// A connection with a custom content-aware policy registers its mount point
// under the policy of its right.
TEST_F(LocalNotificationsTest, CustomPolicyDeviceIsRegistered) {
    rig.rights.policyId = 77;
    addDevice(1, 1000, {"/media/usb"});
    rig.eventsLog->addEvent(LogEvent(1, device, nullptr));
    rig.eventsLog->processNewEvents(1);
    EXPECT_EQ(rig.appServices.findCustomCapDevicePolicy("/media/usb/a.txt"), 77u);
    EXPECT_FALSE(rig.appServices.isThisDeviceWhitelisted("/media/usb"));
}

// Without a notifier the events still move on.
TEST_F(LocalNotificationsTest, NoNotifierListening) {
    notifier->stop();
    Json::Value data = threatData("a");
    rig.eventsLog->addEvent(LogEvent(28, &data));
    rig.eventsLog->addEvent(LogEvent(2, addDevice(1, 1, {}), nullptr));
    EXPECT_EQ(rig.eventsLog->processNewEvents(5), 2);
    EXPECT_EQ(rig.query("select group_concat(event_state) from events_log"), "1,1");
}

// The device checker's pass brings the whitelists in line with the rights.
TEST_F(LocalNotificationsTest, UpdateWhiteList) {
    rig.rights.policyId = 77;
    KvxDevice* plain = addDevice(1, 3, {"/m/a"});
    KvxDevice* custom = addDevice(1, 1000, {"/m/b"});
    KvxDevice* away = addDevice(1, 3, {"/m/c"});
    away->setConnected(false);
    rig.eventsLog->UpdateWhiteList();
    EXPECT_TRUE(rig.appServices.isThisDeviceWhitelisted("/m/a"));
    EXPECT_FALSE(rig.appServices.isThisDeviceWhitelisted("/m/b"));
    EXPECT_FALSE(rig.appServices.isThisDeviceWhitelisted("/m/c"));
    EXPECT_EQ(rig.appServices.findCustomCapDevicePolicy("/m/b/x"), 77u);
    EXPECT_EQ(rig.appServices.findCustomCapDevicePolicy("/m/a/x"), 0u);

    plain->setAccessRight(1);
    custom->setAccessRight(1);
    rig.eventsLog->UpdateWhiteList();
    EXPECT_FALSE(rig.appServices.isThisDeviceWhitelisted("/m/a"));
    EXPECT_EQ(rig.appServices.findCustomCapDevicePolicy("/m/b/x"), 0u);
}

TEST(LocalNotificationsTextTest, MessageLayouts) {
    kvx::EventRow row;
    row.eventType = 1;
    row.vendorId = "781";
    row.productId = "5567";
    row.serialNumber = "SN1";
    row.vendorName = "SanDisk";
    row.productName = "Cruzer";
    row.deviceType = "1";
    EXPECT_EQ(kvx::deviceChangedMessage(row, 1, ""),
              "sie_device_changed\t1\t1\t781\t5567\tSN1\tSanDisk\tCruzer\t1\t0\t\t0");
    row.eventType = 3;
    EXPECT_EQ(kvx::deviceChangedMessage(row, 2, "/media/usb"),
              "sie_device_changed\t3\t2\t781\t5567\tSN1\tSanDisk\tCruzer\t1\t\t\t0");

    struct RightCase {
        uint32_t right;
        int state;
    } rights[] = {{1, 1}, {10, 2}, {0, 0}, {3, 0}, {1000, 0}};
    for (const RightCase& c : rights) EXPECT_EQ(kvx::deviceConnectionState(c.right), c.state) << c.right;

    struct MuteCase {
        const char* option;
        uint32_t deviceType;
        bool muted;
    } mutes[] = {{"", 1, false}, {"101", 1, true}, {"101", 2, false}, {"101", 3, false}, {"0", 0, true}};
    for (const MuteCase& c : mutes) EXPECT_EQ(kvx::deviceMessagesMuted(c.option, c.deviceType), c.muted) << c.option;

    row.eventType = 28;
    row.fileName = "Clipboard";
    row.fileType = "a:b|c||d|";
    row.eventData = "x";
    EXPECT_EQ(kvx::cfThreatMessage(row), "cf_threat\tClipboard\ta b\tc\t\td\t\t0\tx");
}
