#include "base/RightsList.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "EventsLogTestSupport.h"
#include "LogCapture.h"
#include "OtpTestConstants.h"
#include "linux/KvxKextClient.h"
#include "linux/TestDevices.h"
#include "util/OtpUtils.h"

namespace {

using kvx::test::EventsLogRig;

RightItem right(uint32_t type, uint32_t vendor, uint32_t product, const std::string& serial, uint32_t access,
                const char* kind = "", uint32_t policy = 0, bool isClass = false) {
    return RightItem(type, vendor, product, serial, access, false, nullptr, isClass, kind, policy);
}

// A rights list over the rig's real main database, options and events log,
// with offline-password constants other than the built-in ones.
class RightsListTest : public ::testing::Test {
protected:
    RightsListTest() {
        for (const auto& value : kvx::test::otpTestOptionValues())
            rig.options.setOptionString(value.first, value.second, false);
        rights.initialize(&rig.database, nullptr, &rig.options, &rig.devices, rig.eventsLog.get(), nullptr, nullptr);
    }
    // Options "key=value"; "#v:key=value" sets a volatile option.
    void setOptions(const std::vector<std::string>& settings) {
        for (const std::string& setting : settings) {
            const size_t eq = setting.find('=');
            const std::string key = setting.substr(0, eq), value = setting.substr(eq + 1);
            if (key.compare(0, 3, "#v:") == 0) {
                rig.options.setVolatileOption(key.substr(3), value);
            } else {
                rig.options.setOptionString(key, value, false);
            }
        }
    }
    std::string table(const std::string& sql) { return rig.query(sql); }

    // The defaults again once the rights list is gone.
    kvx::test::ScopedOtpConstants constants{OtpUtils::Constants()};
    EventsLogRig rig;
    RightsList rights;
};

TEST_F(RightsListTest, DecisionTable) {
    const uint32_t usb = 1, webcam = 28, wifi = 18, share = 29;
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<RightItem> rights;
        uint32_t type;
        uint32_t expected;
    } cases[] = {
        {"no rights", {}, {}, usb, 1},
        {"no right matches", {}, {right(webcam, 0, 0, "", 0)}, usb, 1},
        {"type right", {}, {right(usb, 0, 0, "", 0)}, usb, 0},
        {"the better match wins", {}, {right(usb, 0, 0, "", 0), right(usb, 0x781, 0x5567, "SN1", 10)}, usb, 10},
        {"a worse match loses", {}, {right(usb, 0x781, 0, "", 10), right(usb, 0, 0, "", 0)}, usb, 10},
        {"other serial", {}, {right(usb, 0, 0, "", 0), right(usb, 0x781, 0x5567, "SN2", 10)}, usb, 0},
        {"equal scores: later policy",
         {},
         {right(usb, 0x781, 0, "", 10, "", 7), right(usb, 0x781, 0, "", 0, "", 3)},
         usb,
         10},
        {"class range", {}, {right(usb, 0, 0, "r:sn0|sn5", 0, "", 0, true)}, usb, 0},
        {"special 2 denies storage", {"mode.special=2"}, {}, usb, 0},
        {"special 2 allows wifi", {"mode.special=2"}, {right(wifi, 0, 0, "", 0)}, wifi, 1},
        {"special 1", {"mode.special=1"}, {right(usb, 0, 0, "", 0)}, usb, 1},
        {"functionality 1", {"mode.functionality=1"}, {right(usb, 0, 0, "", 0)}, usb, 1},
        {"functionality 0", {"mode.functionality=0"}, {}, usb, 0},
        {"outside network without its rights", {"#v:is_outside_network=1"}, {right(usb, 0, 0, "", 0)}, usb, 0},
        {"outside network",
         {"#v:is_outside_network=1"},
         {right(usb, 0, 0, "", 0), right(usb, 0, 0, "", 10, "1")},
         usb,
         10},
        {"outside network not set",
         {"#v:is_outside_network=yes"},
         {right(usb, 0, 0, "", 0), right(usb, 0, 0, "", 10, "1")},
         usb,
         0},
        {"outside hours", {"#v:is_outside_hours=1"}, {right(usb, 0, 0, "", 0), right(usb, 0, 0, "", 10, "4")}, usb, 10},
        {"both: network kind only",
         {"#v:is_outside_hours=1", "#v:is_outside_network=1"},
         {right(usb, 0, 0, "", 0, "4"), right(usb, 0, 0, "", 10, "1")},
         usb,
         10},
        {"block transfers", {"#v:is_block_transfers=1", "usb.data.transfers=1"}, {right(usb, 0, 0, "", 1)}, usb, 0},
        {"block transfers: share", {"#v:is_block_transfers=1", "ns.file.transfers=1"}, {}, share, 0},
        {"block transfers: other type", {"#v:is_block_transfers=1", "usb.data.transfers=1"}, {}, webcam, 1},
        {"block transfers: action 3",
         {"#v:is_block_transfers=1", "usb.data.transfers=1", "transfer.limit.action=3"},
         {},
         usb,
         1},
        {"limit mode, action 3: every kind",
         {"#v:is_block_transfers=1", "transfer.limit.action=3"},
         {right(usb, 0, 0, "", 0, "4"), right(usb, 0x781, 0, "", 1, "5")},
         usb,
         1},
        {"limit mode, action 3: every kind (2)",
         {"#v:is_block_transfers=1", "transfer.limit.action=3"},
         {right(usb, 0x781, 0, "", 0, "4"), right(usb, 0, 0, "", 1, "5")},
         usb,
         0},
        {"limit mode: usb only by kind 5",
         {"#v:is_block_transfers=1", "usb.file.transfers=2"},
         {right(usb, 0, 0, "", 0), right(webcam, 0, 0, "", 1, "5")},
         usb,
         1},
        {"limit mode: usb by its kind-5 right",
         {"#v:is_block_transfers=1", "usb.file.transfers=2"},
         {right(usb, 0, 0, "", 0), right(usb, 0, 0, "", 10, "5")},
         usb,
         10},
        {"limit mode: webcam by any kind",
         {"#v:is_block_transfers=1", "usb.file.transfers=2"},
         {right(webcam, 0, 0, "", 0, "4"), right(usb, 0, 0, "", 1, "5")},
         webcam,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvx::test::TempDir dir;
        OptionsStore options(dir.path(), dir.path());
        RightsList list;
        list.initialize(nullptr, nullptr, &options, nullptr, nullptr, nullptr, nullptr);
        for (const std::string& setting : c.options) {
            const size_t eq = setting.find('=');
            const std::string key = setting.substr(0, eq), value = setting.substr(eq + 1);
            if (key.compare(0, 3, "#v:") == 0) {
                options.setVolatileOption(key.substr(3), value);
            } else {
                options.setOptionString(key, value, false);
            }
        }
        list.replaceRights(c.rights, false);
        EXPECT_EQ(list.rightForDevice(c.type, 0x781, 0x5567, "SN1"), c.expected);
    }
}

TEST_F(RightsListTest, PasswordsAndIncidentsAllowBeforeTheMode) {
    setOptions({"mode.special=2"});
    // The server lets the user open incidents for this vendor's sticks.
    rights.replaceRights({right(1, 0, 0, "", 0), right(1, 0x781, 0, "", 1, "6")}, false);
    EXPECT_EQ(rights.rightForDevice(1, 0x781, 0x5567, "SN1"), 0u);
    ASSERT_TRUE(rights.addPolicyIncident(right(1, 0x781, 0x5567, "SN1", 1, "6")));
    EXPECT_EQ(rights.rightForDevice(1, 0x781, 0x5567, "SN1"), 1u);
    // Serials compare exactly.
    EXPECT_EQ(rights.rightForDevice(1, 0x781, 0x5567, "sn1"), 0u);

    std::string code;
    ASSERT_TRUE(OtpUtils::makePassword("", "", "", nullptr, OtpUtils::kAllDevicesPassword, 3, 60, time(nullptr), code));
    OtpUtils::hexToBase36(code);
    ASSERT_TRUE(rights.addOfflineTempPassword(code, "DC", "why", ""));
    EXPECT_EQ(rights.rightForDevice(6, 1, 2, "X"), 1u);
}

// The console user's device incidents of a megabyte each, for one device
// and for many: the serial is cut at a character, a device has one
// incident, and past 64 devices the oldest incident goes.
TEST_F(RightsListTest, DeviceIncidentsAreBoundedInSizeAndNumber) {
    rights.replaceRights({right(1, 0, 0, "", 0), right(1, 0x4d2, 0x162e, "", 1, "6")}, false);
    const std::string huge(1000 * 1000, 's');
    for (int i = 0; i < 150; ++i)
        ASSERT_TRUE(rights.addPolicyIncident(right(1, 0x4d2, 0x162e, huge + std::to_string(1000 + i), 1, "6")));
    EXPECT_EQ(rights.policyIncidentCount(), 1u);
    EXPECT_TRUE(rights.matchPolicyIncident(1, 0x4d2, 0x162e, huge.substr(0, 512)));
    EXPECT_FALSE(rights.matchPolicyIncident(1, 0x4d2, 0x162e, huge + "1000"));
    // Cut before a character that would not fit whole.
    const std::string accents = std::string(511, 'a') + "\xc3\xa9";
    ASSERT_TRUE(rights.addPolicyIncident(right(1, 0x4d2, 0x162e, accents, 1, "6")));
    EXPECT_TRUE(rights.matchPolicyIncident(1, 0x4d2, 0x162e, std::string(511, 'a')));

    kvx::test::LogCapture log;
    const auto serial = [](int n) { return "SN" + std::to_string(n); };
    for (int n = 0; n < 64; ++n) ASSERT_TRUE(rights.addPolicyIncident(right(1, 0x4d2, 0x162e, serial(n), 1, "6")));
    EXPECT_EQ(rights.policyIncidentCount(), 64u);
    // SN0 again is the newest; the one device past 64 pushes out SN1.
    ASSERT_TRUE(rights.addPolicyIncident(right(1, 0x4d2, 0x162e, serial(0), 1, "6")));
    ASSERT_TRUE(rights.addPolicyIncident(right(1, 0x4d2, 0x162e, serial(64), 1, "6")));
    EXPECT_EQ(rights.policyIncidentCount(), 64u);
    for (int n : {0, 2, 63, 64}) EXPECT_TRUE(rights.matchPolicyIncident(1, 0x4d2, 0x162e, serial(n))) << n;
    EXPECT_FALSE(rights.matchPolicyIncident(1, 0x4d2, 0x162e, serial(1)));
    EXPECT_EQ(rights.rightForDevice(1, 0x4d2, 0x162e, serial(1)), 0u);
    EXPECT_EQ(log.count("dropped: more than 64 devices have one"), 3u) << log.text();
}

// A device policy incident is recorded only for a device that a server
// right of kind "6" covers; any other right, however well it matches, lets
// the user lift nothing.
TEST_F(RightsListTest, DeviceIncidentsNeedARightOfKindSix) {
    rights.replaceRights({right(1, 0, 0, "", 0), right(1, 0x781, 0x5567, "SN1", 1, ""),
                          right(1, 0x781, 0x5567, "SN2", 1, "4"), right(1, 0x781, 0x5567, "SN3", 1, "6"),
                          right(1, 0x781, 0, "r:0100|0199", 1, "6", 0, true), right(14, 0, 0, "", 1, "6")},
                         false);
    struct Case {
        uint32_t type, vendor, product;
        std::string serial;
        bool recorded;
    } cases[] = {
        {1, 0x781, 0x5567, "SN1", false},                                       // a standard right only
        {1, 0x781, 0x5567, "SN2", false},                                       // an outside-hours right
        {1, 0x781, 0x5567, "SN3", true},   {1, 0x781, 0x1234, "0150", true},    // in the class range
        {1, 0x781, 0x1234, "0200", false}, {14, 0x4e8, 0x6860, "PHONE", true},  // every device of the type
        {2, 0x781, 0x5567, "SN3", false},                                       // another type
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        EXPECT_EQ(rights.addPolicyIncident(right(c.type, c.vendor, c.product, c.serial, 1, "6")), c.recorded);
        EXPECT_EQ(rights.matchPolicyIncident(c.type, c.vendor, c.product, c.serial), c.recorded);
    }
    EXPECT_EQ(rights.rightForDevice(1, 0x781, 0x5567, "SN1"), 1u);  // its own standard right
    EXPECT_EQ(rights.rightForDevice(1, 0x781, 0x1234, "0200"), 0u);
    EXPECT_EQ(rights.rightForDevice(1, 0x781, 0x1234, "0150"), 1u);
}

TEST_F(RightsListTest, ReplaceSaveAndLoad) {
    std::vector<RightItem> items = {right(1, 0, 0, "r:1A|0FFF", 0, "", 5, true),
                                    right(1, 0, 0, "r:ABC|1", 10, "", 5, true), right(1, 0x781, 0, "A", 10, "5", 9),
                                    right(1, 0x781, 0, "A", 3, "5", 9)};
    ASSERT_TRUE(rights.replaceRights(items, true));
    EXPECT_EQ(table("select serial_number, access_right, kind, policy_id from device_rights order by 1;"),
              "A|3|5|9\nr:001a|0fff|0||5\nr:abc|zz1|10||5");
    EXPECT_EQ(rights.policyIdForDevice(1, 0x781, 0, "A"), 9u);
    EXPECT_EQ(rights.policyIdForDevice(1, 0x781, 0, "a"), 0u);

    RightsList again;
    ASSERT_TRUE(again.initialize(&rig.database, nullptr, &rig.options, nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(again.rights().size(), 3u);
    EXPECT_EQ(again.rightForDevice(1, 0, 0, "00ff"), 0u);
    EXPECT_EQ(again.rightForDevice(1, 0, 0, "1000"), 1u);

    // The transfer-limit right goes with a replace: limit mode ends.
    setOptions({"#v:is_block_transfers=1", "usb.file.transfers=2"});
    again.replaceRights({right(1, 0, 0, "", 0), right(1, 0, 0, "", 1, "5")}, false);
    EXPECT_EQ(again.rightForDevice(1, 0x781, 0x5567, "S"), 1u);
    again.replaceRights({right(1, 0, 0, "", 0)}, false);
    EXPECT_EQ(again.rightForDevice(1, 0x781, 0x5567, "S"), 0u);
}

TEST_F(RightsListTest, FailedSaveKeepsTheOldTable) {
    ASSERT_TRUE(rights.replaceRights({right(1, 0, 0, "", 0, "", 1)}, true));
    ASSERT_TRUE(rig.database.executeUpdate(
        "CREATE TRIGGER refuse BEFORE INSERT ON device_rights WHEN NEW.serial_number = 'BAD' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    EXPECT_FALSE(rights.replaceRights({right(1, 0, 0, "", 10, "", 2), right(1, 0, 0, "BAD", 10, "", 2)}, true));
    EXPECT_EQ(table("select access_right, policy_id from device_rights;"), "0|1");
}

// A save killed at any moment leaves either the old rights or a whole new set.
TEST_F(RightsListTest, KilledSaveKeepsTheOldRights) {
    ASSERT_TRUE(rights.replaceRights({right(1, 0, 0, "A", 0), right(1, 0, 0, "B", 0), right(1, 0, 0, "C", 0)}, true));
    std::vector<RightItem> many, more;
    for (int i = 0; i < 20000; ++i) many.push_back(right(2, 1, 1, "S" + std::to_string(i), 1));
    more = many;
    more.push_back(right(3, 0, 0, "", 0));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DbConnection database(rig.databasePath);
        RightsList list;
        list.initialize(&database, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        for (int i = 0;; ++i) list.replaceRights(i % 2 ? more : many, true);
    }
    usleep(300 * 1000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    const std::string count = rig.query("select count(*) from device_rights;");
    EXPECT_TRUE(count == "3" || count == "20000" || count == "20001") << count;
}

// A password for the stick 0781:5567 SN1 (kind 0) or another kind, made at
// `made`, typed form.
std::string typed(uint8_t kind, int32_t minutes, int64_t made, const char* token = nullptr,
                  const std::string& deviceCode = OtpUtils::makeDeviceCode(1, 0x781, 0x5567, "SN1")) {
    std::string out;
    EXPECT_TRUE(OtpUtils::makePassword(kind == OtpUtils::kDevicePassword ? deviceCode : "", "", "", token, kind, 3,
                                       minutes, made, out));
    OtpUtils::hexToBase36(out);
    return out;
}

TEST_F(RightsListTest, EnteringPasswords) {
    rig.devices.addDevice(kvx::test::newDevice(1, 0x781, 0x5567, "SN1", 0, "Acme", "Stick"));
    rights.replaceRights({right(1, 0, 0, "", 0)}, false);
    const int64_t now = time(nullptr);
    const std::string code = OtpUtils::makeDeviceCode(1, 0x781, 0x5567, "SN1");
    const std::string device = typed(OtpUtils::kDevicePassword, 60, now);
    const std::string revoked = typed(OtpUtils::kDevicePassword, 120, now);
    const std::string universal = typed(OtpUtils::kUniversalPassword, 60, now, "tok");
    struct Case {
        const char* name;
        std::string password, type, deviceCode, token;
        bool accepted;
    } cases[] = {
        {"typed as CAP", device, "CAP", code, "", false},
        {"wrong device", typed(OtpUtils::kDevicePassword, 60, now, nullptr, "1234"), "DC", code, "", false},
        {"expired", typed(OtpUtils::kDevicePassword, 15, now - 3 * 86400), "DC", code, "", false},
        {"valid", device, "DC", code, "", true},
        {"reused", device, "DC", code, "", false},
        {"revoke", revoked, "DC", code, "", true},
        {"revoked, again", revoked, "DC", code, "", false},
        {"CAP typed as DC", typed(OtpUtils::kCapPassword, 60, now), "DC", "", "", false},
        {"CAP typed as UNIVERSAL", typed(OtpUtils::kCapPassword, 60, now), "UNIVERSAL", "", "", false},
        {"universal without token", universal, "UNIVERSAL", "", "", false},
        {"universal, wrong token", universal, "UNIVERSAL", "", "other", false},
        {"universal", universal, "UNIVERSAL", "", "tok", true},
        {"universal reused", universal, "UNIVERSAL", "", "tok", false},
        {"unreadable", "AB-CD", "DC", "", "tok", false},
    };
    size_t accepted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "revoked, again") rights.revokeOfflinePasswords("|" + revoked + "|");
        rig.options.setOptionString("server_otp_token", c.token, false);
        EXPECT_EQ(rights.addOfflineTempPassword(c.password, c.type, "because: it is needed", c.deviceCode), c.accepted);
        if (c.accepted) ++accepted;
        EXPECT_EQ(rig.query("select count(*) from events_log where event_type = 22;"), std::to_string(accepted));
    }
    EXPECT_EQ(rights.rightForDevice(1, 0x781, 0x5567, "SN1"), 1u);
    // The CAP passwords typed wrongly were not stored: one device password,
    // the revoked one and the two that the universal password made.
    EXPECT_EQ(rig.query("select count(*), sum(is_revoked) from offline_passwords;"), "4|1");
    // The device password's event names its device and the whole justification.
    EXPECT_EQ(rig.query("select file_name, serial_number, event_data from events_log where event_type = 22 "
                        "order by event_id limit 1;"),
              device + "|SN1|" + code);
}

// The device list's mutex is taken before the rights lock everywhere: a
// walker holding it asks the rights list while passwords are entered.
TEST_F(RightsListTest, LockOrderUnderTwoThreads) {
    rig.devices.addDevice(kvx::test::newDevice(1, 0x781, 0x5567, "SN1", 0, "Acme", "Stick"));
    rights.replaceRights({right(1, 0x781, 0x5567, "SN1", 0, "", 4)}, false);
    const std::string code = OtpUtils::makeDeviceCode(1, 0x781, 0x5567, "SN1");
    std::atomic<bool> stop{false};
    auto entering = std::async(std::launch::async, [&] {
        for (int i = 0; i < 40; ++i) {
            rights.addOfflineTempPassword(typed(OtpUtils::kDevicePassword, 60 + i, time(nullptr)), "DC", "j", code);
            rights.addOfflineTempPassword("ZZZZZZZZZZZZZZ", "DC", "j", code);
        }
        stop = true;
    });
    auto walking = std::async(std::launch::async, [&] {
        while (!stop) {
            std::lock_guard<std::recursive_mutex> lock(rig.devices.getMutex());
            for (KvxDevice* device : rig.devices) {
                rights.policyIdForDevice(device->getDeviceType(), device->getVendorId(), device->getProductId(),
                                         device->getSerialNumber());
            }
        }
    });
    // Watchdog: a deadlock fails here instead of hanging the run.
    if (entering.wait_for(std::chrono::seconds(60)) != std::future_status::ready ||
        walking.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "deadlock";
        std::abort();
    }
    EXPECT_EQ(rights.rightForDevice(1, 0x781, 0x5567, "SN1"), 1u);
}

}  // namespace
