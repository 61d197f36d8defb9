#include "linux/DevicesList.h"

#include <gtest/gtest.h>
#include <sys/fanotify.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/EventsLogTestSupport.h"
#include "base/FsEvent.h"
#include "base/FsEventCallbacks.h"
#include "base/LogEvent.h"
#include "linux/TestDevices.h"

namespace {

using kvx::test::EventsLogRig;

std::string text(uint32_t type, const std::string& serial, uint32_t right = 1) {
    return kDeviceString(type, 0x781, 0x5567, serial, "Acme", "Stick", right);
}

class DevicesListTest : public ::testing::Test {
protected:
    // "type|serial" of each event, in order.
    std::string events() {
        return rig.query(
            "select group_concat(event_type || ':' || serial_number, ' ') from "
            "(select * from events_log order by event_id);");
    }
    std::string rows() {
        return rig.query("select device_type, serial_number, connected, access_right from devices order by 1, 2;");
    }
    void clearEvents() { rig.query("delete from events_log;"); }

    EventsLogRig rig;
    DevicesList& devices = rig.devices;
};

TEST_F(DevicesListTest, SingleDeviceSequences) {
    struct Step {
        std::string text;
        bool connected;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string events;
        std::string rows;
    } cases[] = {
        {"connect, again, remove",
         {{text(1, "A", 0), true}, {text(1, "A", 0), true}, {text(1, "A", 0), false}},
         "1:A 4:A 2:A",
         "1|A|0|0"},
        {"removed before seen", {{text(1, "B"), false}}, "2:B", "1|B|0|1"},
        {"optical media: every report counts",
         {{text(10, "C"), true}, {text(10, "C"), true}},
         "1:C 3:C 1:C 3:C",
         "10|C|1|1"},
        {"trusted right", {{text(1, "D", 102), true}}, "1:D 10:D", "1|D|1|102"},
        {"no access event for 500", {{text(1, "E", 500), true}}, "1:E", "1|E|1|500"},
        {"right renewed on reconnect",
         {{text(1, "F", 0), true}, {text(1, "F", 0), false}, {text(1, "F", 10), true}},
         "1:F 4:F 2:F 1:F 3:F",
         "1|F|1|10"},
        {"bad text", {{"nonsense", true}}, "NULL", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventsLogRig fresh;
        for (const Step& step : c.steps) {
            DeviceListEvent event(fresh.devices, *fresh.eventsLog);
            event.setDevice(&step.text, step.connected, true);
            DevicesList::onDeviceListChanged(event);
        }
        EXPECT_EQ(fresh.query("select group_concat(event_type || ':' || serial_number, ' ') from "
                              "(select * from events_log order by event_id);"),
                  c.events);
        EXPECT_EQ(fresh.query("select device_type, serial_number, connected, access_right from devices;"), c.rows);
    }
}

TEST_F(DevicesListTest, RefreshOfTypes) {
    devices.updateConnected(text(16, "P1"), true, rig.eventsLog.get());
    devices.updateConnected(text(1, "U"), true, rig.eventsLog.get());
    clearEvents();
    const std::vector<std::string> texts = {text(45, "P2", 302), text(45, "P2", 302), text(16, "P3", 0), "bad"};
    DeviceListEvent event(devices, *rig.eventsLog);
    const uint32_t types[] = {16, 45};
    event.setRefresh(&texts, types, 2);
    DevicesList::onDeviceListChanged(event);
    // The trusted right posts 10 here too; the missing printer is gone; the
    // stick is of another type.
    EXPECT_EQ(events(), "1:P2 10:P2 1:P3 4:P3 2:P1");
    EXPECT_EQ(rows(), "1|U|1|1\n16|P1|0|1\n16|P3|1|0\n45|P2|1|302");
}

TEST_F(DevicesListTest, LoadReloadsKeepingRecordsAlive) {
    devices.updateConnected(text(1, "A"), true, rig.eventsLog.get());
    devices.updateConnected(text(1, "B"), true, rig.eventsLog.get());
    KvxDevice* a = devices.findDevice(1, 0x781, 0x5567, "A");
    KvxDevice* b = devices.findDevice(1, 0x781, 0x5567, "B");
    ASSERT_TRUE(a && b);
    rig.query(
        "update devices set user_description = 'mine' where serial_number = 'A';"
        "delete from devices where serial_number = 'B';");
    EXPECT_TRUE(devices.load());
    EXPECT_EQ(devices.findDevice(1, 0x781, 0x5567, "A"), a);
    EXPECT_EQ(a->getUserDescription(), "mine");
    EXPECT_EQ(devices.findDevice(1, 0x781, 0x5567, "B"), nullptr);
    EXPECT_EQ(b->getSerialNumber(), "B");  // still alive
    EXPECT_TRUE(devices.load());
    std::lock_guard<std::recursive_mutex> lock(devices.getMutex());
    EXPECT_EQ(devices.end() - devices.begin(), 1);
}

TEST_F(DevicesListTest, SaveIsOneTransaction) {
    devices.updateConnected(text(1, "A"), true, rig.eventsLog.get());
    devices.updateConnected(text(1, "B"), true, rig.eventsLog.get());
    ASSERT_TRUE(devices.setDeviceDescriptionByIndex(0, "first"));
    EXPECT_FALSE(devices.setDeviceDescriptionByIndex(2, "none"));
    rig.query(
        "CREATE TRIGGER refuse BEFORE INSERT ON devices WHEN NEW.serial_number = 'B' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_FALSE(devices.deleteDeviceByIndex(0));
    EXPECT_EQ(rig.query("select serial_number, user_description from devices order by 1;"), "A|first\nB|");
    rig.query("DROP TRIGGER refuse;");
    EXPECT_TRUE(devices.save());
    EXPECT_EQ(rig.query("select serial_number from devices;"), "B");
}

TEST_F(DevicesListTest, Lookups) {
    kvx::test::MountTable mounts;
    mounts.add("/dev/sdb1", "/media/u/USB");
    mounts.add("/dev/sdc1", "/media/u/USB/inner");
    for (const char* serial : {"OUTER", "INNER"}) {
        KvxDevice* device =
            kvx::test::newDevice(1, 1, 2, serial, 1, "", "", serial[0] == 'O' ? "/dev/sdb1" : "/dev/sdc1");
        device->setConnected(true);
        devices.addDevice(device);
    }
    struct {
        const char* path;
        const char* serial;
    } cases[] = {{"/media/u/USB/f", "OUTER"},       {"/media/u/USB", "OUTER"},        {"/media/u/USB2/f", nullptr},
                 {"/media/u/USB/inner/f", "INNER"}, {"/media/u/USB/innerX", "OUTER"}, {"", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        KvxDevice* found = devices.findDeviceByPath(c.path);
        EXPECT_EQ(found ? found->getSerialNumber().c_str() : "(none)", std::string(c.serial ? c.serial : "(none)"));
    }
    KvxDevice* inner = devices.findDeviceByOtpCode(OtpUtils::makeDeviceCode(1, 1, 2, "INNER"));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->getSerialNumber(), "INNER");
    EXPECT_EQ(devices.findDeviceByOtpCode(""), nullptr);
}

// Stick AAA is mounted at a folder and removed (the removal names no kernel
// device); stick BBB is then mounted at the same folder, under the same or
// another kernel name. What happens there belongs to BBB: the file events of
// tracing and an event whose file name points there carry BBB's identity.
TEST(DevicesListPlaceTest, StickMountedWhereARemovedOneWasIsTheOneFoundByPath) {
    const auto stick = [](const std::string& serial, const std::string& kernelName = "") {
        return kDeviceString(1, 0x781, 0x5567, serial, "Acme", "Stick", 1, kernelName);
    };
    const char* const secondKernelNames[] = {"sdb1", "sdc1"};
    for (const std::string second : secondKernelNames) {
        SCOPED_TRACE("BBB as " + second);
        EventsLogRig rig;
        DevicesList& devices = rig.devices;
        const std::string place = rig.dir.file("USB");
        mkdir(place.c_str(), 0755);
        rig.options.setOptionInt("mode.tracing", 1, false);
        kvx::FsEventCallbacks callbacks(devices, *rig.eventsLog, rig.options, nullptr, rig.dir.file("shadow"));
        kvx::test::MountTable mounts;
        mounts.add("/dev/sdb1", place);

        devices.updateConnected(stick("AAA", "sdb1"), true, rig.eventsLog.get());
        callbacks.traceAccess(-1, place + "/first.txt", FAN_CLOSE_WRITE);
        devices.updateConnected(stick("AAA"), false, rig.eventsLog.get());
        KvxDevice* removed = devices.findDevice(1, 0x781, 0x5567, "AAA");
        ASSERT_NE(removed, nullptr);
        EXPECT_TRUE(removed->getMountPoint(true).empty()) << "a removed stick shows no mount point";
        EXPECT_EQ(devices.findDeviceByPath(place + "/first.txt"), nullptr);

        std::ofstream(mounts.path()) << "/dev/" << second << ' ' << place << " ext4 rw 0 0\n";
        devices.updateConnected(stick("BBB", second), true, rig.eventsLog.get());
        callbacks.traceAccess(-1, place + "/second.txt", FAN_CLOSE_WRITE);
        FsEvent threat;
        threat.setType(28);
        threat.setPath("/home/u/a.txt -> " + place + "/a.txt");
        rig.eventsLog->addEvent(LogEvent(&threat, nullptr));

        EXPECT_EQ(rig.query("select group_concat(event_type || ':' || serial_number, ' ') from "
                            "(select * from events_log where event_type in (6, 28) order by event_id);"),
                  "6:AAA 6:BBB 28:BBB");
    }
}

}  // namespace
