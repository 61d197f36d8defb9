// The device-events client with the real disk manager against the UDisks2
// mock, and the real MTP and webcam monitors on umockdev testbeds, reporting
// to a real device list in a temporary database. Runs under umockdev-wrapper
// (each test its own ctest entry); the disk cases need root for a loop-mounted
// ext4 image in the binary's own mount namespace.

// glib's headers before Qt's, whose "signals" keyword they use as a name.
#include <umockdev.h>

#include "linux/KvxKextClient.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <QDBusObjectPath>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "DeviceMonitorTestEnv.h"
#include "LoopImage.h"
#include "UdevTestbed.h"
#include "base/EventsLogTestSupport.h"

using namespace kvx::test;
using kvx::KvxKextClient;

namespace {

// One ext4 image, loop-mounted for the whole binary in a mount namespace of
// its own, made before any thread exists (and before any testbed, whose
// preload would hide the loop devices from mount).
class LoopImageEnv : public ::testing::Environment {
public:
    void SetUp() override {
        if (!enterPrivateMountNamespace()) return;
        m_dir.reset(new TempDir());
        m_image.reset(new LoopImage(m_dir->file("stick.img"), m_dir->file("STICK")));
    }
    void TearDown() override {
        m_image.reset();
        m_dir.reset();
    }
    LoopImage* image() { return m_image && m_image->ok() ? m_image.get() : nullptr; }

    static LoopImageEnv* s_instance;

private:
    std::unique_ptr<TempDir> m_dir;
    std::unique_ptr<LoopImage> m_image;
};

LoopImageEnv* LoopImageEnv::s_instance =
    static_cast<LoopImageEnv*>(::testing::AddGlobalTestEnvironment(new LoopImageEnv));

}  // namespace

KVX_DEVICE_MONITOR_ENV();

namespace {

// Rights by serial number, else by device type, else 1.
class TableRights : public RightsList {
public:
    uint32_t rightForDevice(uint32_t type, uint32_t, uint32_t, const std::string& serial) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto bySerial = m_bySerial.find(serial);
        if (bySerial != m_bySerial.end()) return bySerial->second;
        const auto byType = m_byType.find(type);
        return byType == m_byType.end() ? 1 : byType->second;
    }
    void setForType(uint32_t type, uint32_t right) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_byType[type] = right;
    }
    void setForSerial(const std::string& serial, uint32_t right) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bySerial[serial] = right;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_byType.clear();
        m_bySerial.clear();
    }

private:
    std::mutex m_mutex;
    std::map<uint32_t, uint32_t> m_byType;
    std::map<std::string, uint32_t> m_bySerial;
};

// The client's device-events thread, cancelled and joined at the end.
class Listener {
public:
    Listener(KvxKextClient& client, EventsLogRig& rig) : m_client(client), m_sink(rig.devices, *rig.eventsLog) {
        m_thread = std::thread(
            [this] { m_result = m_client.listenForDeviceEvents(DevicesList::onDeviceListChanged, &m_sink); });
    }
    ~Listener() { stop(); }
    // Monitors connected and their threads running.
    bool waitUntilListening() {
        return spinUntil([this] {
            return m_client.isConnectedToMonitors() && m_client.diskDeviceManager().IsMonitoring() &&
                   m_client.mtpMon().isRunning() && m_client.videoCaptureMonitor().isRunning();
        });
    }
    int stop() {
        if (m_thread.joinable()) {
            EXPECT_EQ(m_client.cancelListenDeviceEvents(), 0);
            m_thread.join();
        }
        return m_result;
    }

private:
    KvxKextClient& m_client;
    DeviceListEvent m_sink;
    std::thread m_thread;
    int m_result = -1;
};

bool isReadOnly(const std::string& mountPoint) {
    struct statvfs fs {};
    return statvfs(mountPoint.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
}

class KextClientTest : public UdevTestbed {
protected:
    void SetUp() override {
        UdevTestbed::SetUp();
        if (IsSkipped()) return;
        m_mock = DeviceMonitorEnv::s_instance->udisks();
        if (!m_mock) GTEST_SKIP() << "dbus-daemon or python3-dbusmock missing";
        ASSERT_TRUE(m_mock->reset());
        // UDisks2 always lists a filesystem; the disk listing fails without one.
        m_mock->addBlock("sda1", m_mock->addDrive("root", {{"ConnectionBus", "sata"}}), "/dev/sda1",
                         {{"HintSystem", true}, {"MountPoints", QStringList{"/"}}});
    }
    // The rows of the devices table: type|serial|connected|right.
    static std::string rows(EventsLogRig& rig) {
        return rig.query(
            "select device_type || '|' || serial_number || '|' || connected || '|' || access_right from devices "
            "order by device_type, serial_number;");
    }
    static std::string events(EventsLogRig& rig) {
        return rig.query(
            "select group_concat(event_type || ':' || serial_number, ' ') from (select * from events_log order by "
            "event_id);");
    }

    UDisks2Mock* m_mock = nullptr;
    TableRights m_rights;
};

// --- Disks -----------------------------------------------------------------

class DiskEnforcementTest : public KextClientTest {
protected:
    void SetUp() override {
        KextClientTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_image = LoopImageEnv::s_instance->image();
        if (!m_image) GTEST_SKIP() << "needs root, mount namespaces and ext4";
        // The ids of the image's loop device come from its USB parent.
        m_usb = usbDevice("7-1", {"ID_VENDOR_ID", "0951", "ID_MODEL_ID", "1690"});
        add("block", m_image->device().substr(5).c_str(), m_usb.c_str(), {}, {"DEVTYPE", "disk"});
        makeWritable();
    }
    void makeWritable() {
        ASSERT_EQ(mount(m_image->device().c_str(), m_image->mountPoint().c_str(), nullptr, MS_REMOUNT, nullptr), 0);
    }
    // The image as the only removable disk: `type` picks the drive's media
    // and bus; empty ids are unreadable.
    void describe(uint32_t type, const char* vid, const char* pid, const QString& serial) {
        umockdev_testbed_set_property(m_bed, m_usb.c_str(), "ID_VENDOR_ID", vid);
        umockdev_testbed_set_property(m_bed, m_usb.c_str(), "ID_MODEL_ID", pid);
        QVariantMap drive{{"Serial", serial}};
        const std::map<uint32_t, const char*> media = {{6, "flash_sd"}, {10, "optical_cd"}, {11, "floppy"}};
        if (media.count(type)) drive["MediaCompatibility"] = QStringList{media.at(type)};
        if (type == 27) drive["ConnectionBus"] = "sata";
        if (!m_drive.isEmpty()) m_mock->removeDevice(m_block);
        if (!m_drive.isEmpty()) m_mock->removeDevice(m_drive);
        m_drive = m_mock->addDrive("stick", drive);
        m_block = m_mock->addBlock(QString::fromStdString(m_image->device().substr(5)), m_drive,
                                   QString::fromStdString(m_image->device()),
                                   {{"MountPoints", QStringList{QString::fromStdString(m_image->mountPoint())}}});
    }
    // "U E P" for each of Unmount, Eject, PowerOff asked for; "-" for none.
    std::string blockCalls() {
        std::string calls;
        if (!m_mock->calls(m_block, "Unmount").isEmpty()) calls += "U";
        if (!m_mock->calls(m_drive, "Eject").isEmpty()) calls += "E";
        if (!m_mock->calls(m_drive, "PowerOff").isEmpty()) calls += "P";
        return calls.empty() ? "-" : calls;
    }

    LoopImage* m_image = nullptr;
    std::string m_usb;
    QString m_drive, m_block;
};

// One table for the three occasions: the calls UDisks2 saw and whether the
// file system ended read-only. 0951:1690 is listed at trust level 3.
TEST_F(DiskEnforcementTest, RightsByOccasion) {
    using Occasion = KvxKextClient::Occasion;
    struct Row {
        const char* name;
        Occasion occasion;
        uint32_t type;
        const char* vid;
        const char* pid;
        const char* serial;
        uint32_t right;
        uint32_t stickRight;  // right for type 1 (optical exception)
        const char* calls;
        bool readOnly;
    };
    const Row table[] = {
        {"allowed", Occasion::Arrival, 1, "0951", "1690", "S1", 1, 1, "-", false},
        {"allowed, re-applied", Occasion::Reapply, 1, "0951", "1690", "S1", 1000, 1, "-", false},
        {"denied", Occasion::Arrival, 1, "0951", "1690", "S1", 0, 1, "UEP", false},
        {"denied, re-applied", Occasion::Reapply, 1, "0951", "1690", "S1", 0, 1, "UEP", false},
        {"denied, changed", Occasion::Change, 1, "0951", "1690", "S1", 0, 1, "UEP", false},
        {"500 blocks", Occasion::Arrival, 1, "0951", "1690", "S1", 500, 1, "UEP", false},
        {"600 blocks on re-application", Occasion::Reapply, 1, "0951", "1690", "S1", 600, 1, "UEP", false},
        {"level 3 passes 201", Occasion::Arrival, 1, "0951", "1690", "S1", 201, 1, "-", false},
        {"level 3 passes 302 on re-application", Occasion::Reapply, 1, "0951", "1690", "S1", 302, 1, "-", false},
        {"level 3 fails 401", Occasion::Arrival, 1, "0951", "1690", "S1", 401, 1, "UEP", false},
        {"level 3 fails 401 on re-application", Occasion::Reapply, 1, "0951", "1690", "S1", 401, 1, "UEP", false},
        {"101 needs level 1 exactly", Occasion::Arrival, 1, "0951", "1690", "S1", 101, 1, "UEP", false},
        {"unlisted ids fail 201", Occasion::Arrival, 1, "0781", "5567", "S1", 201, 1, "UEP", false},
        {"trust right on a change blocks", Occasion::Change, 1, "0951", "1690", "S1", 201, 1, "UEP", false},
        {"read-only stick", Occasion::Arrival, 1, "0951", "1690", "S1", 10, 1, "-", true},
        {"read-only stick, re-applied", Occasion::Reapply, 1, "0951", "1690", "S1", 10, 1, "-", true},
        {"read-only card reader", Occasion::Arrival, 6, "0951", "1690", "S1", 10, 1, "-", true},
        {"read-only floppy, re-applied", Occasion::Reapply, 11, "0951", "1690", "S1", 10, 1, "-", true},
        {"read-only disk on another bus", Occasion::Reapply, 27, "0951", "1690", "S1", 10, 1, "-", true},
        {"read-only on a change blocks", Occasion::Change, 1, "0951", "1690", "S1", 10, 1, "UEP", false},
        {"read-only optical left alone", Occasion::Reapply, 10, "0951", "1690", "S1", 10, 0, "-", false},
        {"known optical allowed as a stick", Occasion::Arrival, 10, "0951", "1690", "S1", 0, 1, "-", false},
        {"known optical, stick trusted", Occasion::Reapply, 10, "0951", "1690", "S1", 0, 401, "-", false},
        {"known optical, stick read-only", Occasion::Arrival, 10, "0951", "1690", "S1", 0, 3, "UEP", false},
        {"unknown optical denied", Occasion::Arrival, 10, "0781", "5567", "S1", 0, 1, "UEP", false},
        {"optical under a trust right", Occasion::Arrival, 10, "0951", "1690", "S1", 201, 1, "UEP", false},
        {"no ids at all, denied", Occasion::Arrival, 1, "", "", "", 0, 0, "UEP", false},
        {"no ids at all, denied on re-application", Occasion::Reapply, 1, "", "", "", 0, 0, "UEP", false},
    };
    KvxKextClient client;
    client.setRightsList(&m_rights);
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        makeWritable();
        describe(row.type, row.vid, row.pid, row.serial);
        m_rights.clear();
        m_rights.setForType(row.type, row.right);
        if (row.type != 1) m_rights.setForType(1, row.stickRight);
        switch (row.occasion) {
            case Occasion::Arrival:
                client.OnDeviceAdded(QDBusObjectPath(m_block));
                break;
            case Occasion::Change:
                client.OnDeviceChanged(QDBusObjectPath(m_block));
                break;
            case Occasion::Reapply:
                EXPECT_EQ(client.sendRightsList(), 0);
                break;
        }
        EXPECT_EQ(blockCalls(), row.calls);
        EXPECT_EQ(isReadOnly(m_image->mountPoint()), row.readOnly);
    }
    makeWritable();
}

// A read-only right holds through every later pass: the disk stays mounted
// read-only and is never ejected.
TEST_F(DiskEnforcementTest, ReadOnlyDiskSurvivesRepeatedPasses) {
    KvxKextClient client;
    client.setRightsList(&m_rights);
    describe(1, "0781", "5567", "S2");
    m_rights.setForType(1, 10);
    client.OnDeviceAdded(QDBusObjectPath(m_block));
    ASSERT_TRUE(isReadOnly(m_image->mountPoint()));
    for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(client.sendRightsList(), 0);
    EXPECT_EQ(blockCalls(), "-");
    EXPECT_TRUE(isReadOnly(m_image->mountPoint()));
    EXPECT_EQ(LoopImage::sourceOf(m_image->mountPoint()), m_image->device());
    makeWritable();
}

// Listening: the stick is reported to the device list (also without any
// ids) and then blocked; the events are the connection and the denial.
TEST_F(DiskEnforcementTest, ArrivalIsRecordedThenBlocked) {
    m_rights.setForType(1, 0);
    EventsLogRig rig;
    KvxKextClient client;
    client.setRightsList(&m_rights);
    Listener listener(client, rig);
    ASSERT_TRUE(listener.waitUntilListening());
    // Plugged while listening.
    describe(1, "", "", "");
    ASSERT_TRUE(spinUntil([&] { return blockCalls() == "UEP"; })) << blockCalls();
    // The blocked disk's unmount comes back as its removal.
    EXPECT_TRUE(spinUntil([&] { return rows(rig) == "1||0|0"; })) << rows(rig);
    EXPECT_EQ(events(rig), "1: 4: 2:");
    EXPECT_EQ(listener.stop(), 0);
}

// A refresh leaves out the devices of a monitor that could not list them:
// the disk keeps its state while a missing MTP device is marked gone.
TEST_F(DiskEnforcementTest, RefreshLeavesOutAFailedListing) {
    describe(1, "0781", "5567", "S3");
    EventsLogRig rig;
    KvxKextClient client;
    client.setRightsList(&m_rights);
    Listener listener(client, rig);
    ASSERT_TRUE(listener.waitUntilListening());
    ASSERT_TRUE(spinUntil([&] { return rows(rig) == "1|S3|1|1"; })) << rows(rig);
    rig.devices.updateConnected(kDeviceString(14, 0x4e8, 0x6860, "P9", "", "", 1), true, rig.eventsLog.get());

    ASSERT_TRUE(m_mock->setError(UDisks2Mock::kManager, "GetManagedObjects", "org.freedesktop.DBus.Error.Failed"));
    std::vector<std::string> texts;
    unsigned failed = 0;
    EXPECT_EQ(client.getConnectedDevices(texts, &failed), KvxKextClient::kFailed);
    EXPECT_EQ(failed, unsigned(KvxKextClient::kDiskListingFailed));
    client.OnMtpDeviceRemoved("/sys/devices/gone");
    EXPECT_EQ(rows(rig), "1|S3|1|1\n14|P9|0|1");

    ASSERT_TRUE(m_mock->setError(UDisks2Mock::kManager, "GetManagedObjects", ""));
    EXPECT_EQ(client.getConnectedDevices(texts, &failed), 0);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].substr(0, 14), "1\t781\t5567\tS3\t");
    EXPECT_EQ(listener.stop(), 0);
}

// --- MTP devices and webcams -----------------------------------------------

class UdevEnforcementTest : public KextClientTest {
protected:
    std::string phone(const char* bus, const char* serial) {
        return usbDevice(bus, {"ID_GPHOTO2", "1", "GPHOTO2_DRIVER", "PTP", "ID_VENDOR_ID", "04e8", "ID_MODEL_ID",
                               "6860", "ID_SERIAL_SHORT", serial, "ID_VENDOR", "Samsung", "ID_MODEL", "Galaxy"});
    }
    // A webcam's USB device (cut off through its "authorized") and its
    // capture node (the sysPath the monitor reports).
    std::pair<std::string, std::string> camera(const char* bus, const char* serial) {
        const std::string device = usbDevice(bus, {"ID_VENDOR_ID", "046d"});
        const std::string iface = add("usb", (std::string(bus) + ":1.0").c_str(), device.c_str(), {"authorized", "1"},
                                      {"DEVTYPE", "usb_interface"});
        const std::string node = "video4linux/video" + std::string(bus).substr(2);
        const std::string capture =
            add("video4linux", node.c_str(), iface.c_str(), {},
                {"ID_V4L_VERSION", "2", "ID_V4L_CAPABILITIES", ":capture:", "ID_VENDOR_ID", "046d", "ID_MODEL_ID",
                 "0825", "ID_SERIAL", serial, "ID_VENDOR", "Logitech", "ID_MODEL", "C270"});
        return {device, capture};
    }
    static bool recorded(EventsLogRig& rig, const std::string& serial) {
        return rig.query("select count(*) from devices where serial_number = '" + serial + "';") == "1";
    }
};

// Each device arrives while listening, is recorded with its right, and is
// cut off or left by that right; removing one marks only it disconnected.
TEST_F(UdevEnforcementTest, ArrivalsCutOffByRightAndRemovalRefresh) {
    struct Row {
        const char* serial;
        uint32_t right;
        bool camera;
        const char* file;      // "remove" (MTP) or "authorized" (webcam)
        const char* expected;  // its content afterwards
    };
    const Row table[] = {
        {"DENY", 0, false, "remove", "1"},       {"READONLY", 10, false, "remove", "1"},
        {"R500", 500, false, "remove", "1"},     {"ALLOW", 1, false, "remove", "0"},
        {"R3", 3, false, "remove", "0"},         {"TRUST", 201, false, "remove", "0"},
        {"CAMDENY", 0, true, "authorized", "0"}, {"CAM600", 600, true, "authorized", "0"},
        {"CAMRO", 10, true, "authorized", "0"},  {"CAMOK", 1, true, "authorized", "1"},
    };
    for (const Row& row : table) m_rights.setForSerial(row.serial, row.right);
    EventsLogRig rig;
    KvxKextClient client;
    client.setRightsList(&m_rights);
    Listener listener(client, rig);
    ASSERT_TRUE(listener.waitUntilListening());
    // The monitors' first poll.
    spinFor(300);

    std::map<std::string, std::string> paths;
    int bus = 1;
    for (const Row& row : table) {
        SCOPED_TRACE(row.serial);
        const std::string name = "3-" + std::to_string(bus++);
        std::string cutFile;
        if (row.camera) {
            const auto cam = camera(name.c_str(), row.serial);
            cutFile = cam.first;
            paths[row.serial] = cam.second;
        } else {
            cutFile = phone(name.c_str(), row.serial);
            paths[row.serial] = cutFile;
        }
        // One device at a time: the testbed's preload is not thread-safe.
        ASSERT_TRUE(spinUntil([&] { return recorded(rig, row.serial); })) << DeviceMonitorEnv::s_instance->log();
        EXPECT_EQ(attribute(cutFile, row.file), row.expected);
    }
    EXPECT_EQ(rows(rig),
              "14|ALLOW|1|1\n14|DENY|1|0\n14|R3|1|3\n14|R500|1|500\n14|READONLY|1|10\n14|TRUST|1|201\n"
              "20|CAM600|1|600\n20|CAMDENY|1|0\n20|CAMOK|1|1\n20|CAMRO|1|10");
    const std::string log = DeviceMonitorEnv::s_instance->log();
    EXPECT_NE(log.find("linux port: kDeviceRight 3 not supported"), std::string::npos);
    EXPECT_NE(log.find("linux port: kDeviceRight 201 not supported"), std::string::npos);

    // The phone leaves: only its record is disconnected.
    uevent(paths["ALLOW"], "remove");
    umockdev_testbed_remove_device(m_bed, paths["ALLOW"].c_str());
    ASSERT_TRUE(spinUntil([&] {
        return rig.query("select connected from devices where serial_number = 'ALLOW';") == "0";
    })) << rows(rig);
    spinFor(300);
    EXPECT_EQ(rig.query("select count(*) from devices where connected = 0;"), "1") << rows(rig);
    EXPECT_EQ(listener.stop(), 0);
}

// Re-application cuts off MTP devices by their current right and leaves
// webcams to the device checker.
TEST_F(UdevEnforcementTest, ReapplicationCutsOffPhonesOnly) {
    const std::string denied = phone("5-1", "P1");
    const std::string allowed = phone("5-2", "P2");
    const auto cam = camera("5-3", "C1");
    m_rights.setForSerial("P1", 0);
    m_rights.setForSerial("P2", 3);
    m_rights.setForSerial("C1", 0);
    KvxKextClient client;
    client.setRightsList(&m_rights);
    EXPECT_EQ(client.sendRightsList(), 0);
    EXPECT_EQ(attribute(denied, "remove"), "1");
    EXPECT_EQ(attribute(allowed, "remove"), "0");
    EXPECT_EQ(attribute(cam.first, "authorized"), "1");
}

// --- Listening and stopping --------------------------------------------------

// A cancel before or during the start ends the thread at once; a later
// listen returns at once and stores nothing.
TEST_F(KextClientTest, CancelAtAnyMomentOfTheStart) {
    // UDisks2 gives no list: the disk manager would wait for one for 20 s.
    ASSERT_TRUE(m_mock->setError(UDisks2Mock::kManager, "GetManagedObjects", "org.freedesktop.DBus.Error.Failed"));
    for (int delayMs : {0, 5, 50, 400, 1500}) {
        SCOPED_TRACE(delayMs);
        EventsLogRig rig;
        KvxKextClient client;
        client.setRightsList(&m_rights);
        DeviceListEvent sink(rig.devices, *rig.eventsLog);
        std::atomic<bool> done{false};
        std::thread thread([&] {
            EXPECT_EQ(client.listenForDeviceEvents(DevicesList::onDeviceListChanged, &sink), 0);
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(client.cancelListenDeviceEvents(), 0);
        thread.join();
        // Not held up by the disk manager's 20 s wait for UDisks2.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15));
        EXPECT_FALSE(client.diskDeviceManager().IsMonitoring());
        EXPECT_EQ(client.listenForDeviceEvents(DevicesList::onDeviceListChanged, &sink), 0);
    }
}

}  // namespace
