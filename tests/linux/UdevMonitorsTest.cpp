// MtpMon, VideoCaptureMonitor and the udev side of DiskDeviceManager on
// umockdev testbeds. Runs under umockdev-wrapper (its own ctest entries);
// skipped when the preload is missing.

#include <gtest/gtest.h>
#include <umockdev.h>

#include <QDBusObjectPath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "DeviceMonitorTestEnv.h"
#include "TestUtil.h"
#include "UdevTestbed.h"
#include "linux/DiskDeviceManager.h"
#include "linux/MtpMon.h"
#include "linux/VideoCaptureMonitor.h"

using namespace kvx::test;

KVX_DEVICE_MONITOR_ENV();

namespace {

// Signals of a monitor thread, collected as "Signal:sysPath".
class Recorder {
public:
    void add(const char* name, const QString& path) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(std::string(name) + ":" + path.toStdString());
    }
    std::vector<std::string> entries() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    // Waits for `n` entries, then a little longer for stray ones.
    std::vector<std::string> waitFor(size_t n) {
        kvx::test::eventually([&] { return entries().size() >= n; });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return entries();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

using UdevTest = kvx::test::UdevTestbed;

// --- MtpMon ---------------------------------------------------------------

class MtpMonTest : public UdevTest {};

TEST_F(MtpMonTest, EventsOfPhonesAndCamerasOnly) {
    const std::string ptp = usbDevice("1-1", {"ID_GPHOTO2", "1", "GPHOTO2_DRIVER", "PTP", "ID_VENDOR_ID", "04e8"});
    Recorder seen;  // outlives the monitor's thread
    MtpMon mon;
    QObject::connect(&mon, &MtpMon::MtpDeviceAdded, [&](QString p) { seen.add("Added", p); });
    QObject::connect(&mon, &MtpMon::MtpDeviceChanged, [&](QString p) { seen.add("Changed", p); });
    QObject::connect(&mon, &MtpMon::MtpDeviceRemoved, [&](QString p) { seen.add("Removed", p); });
    // Each start returns once the monitor receives events.
    ASSERT_TRUE(mon.Start());
    EXPECT_TRUE(mon.Start());

    const std::string lowerPtp = usbDevice("1-2", {"ID_GPHOTO2", "1", "GPHOTO2_DRIVER", "ptp"});
    const std::string player = usbDevice("1-3", {"ID_MEDIA_PLAYER", "1", "ID_MTP_DEVICE", "1"});
    const std::string proprietary = usbDevice("1-4", {"ID_GPHOTO2", "1", "GPHOTO2_DRIVER", "proprietary"});
    const std::string iface = add("usb", "1-3:1.0", player.c_str(), {},
                                  {"DEVTYPE", "usb_interface", "ID_MEDIA_PLAYER", "1", "ID_MTP_DEVICE", "1"});
    // Adding a device to the testbed sends its "add" event.
    uevent(ptp, "change");
    uevent(ptp, "bind");
    EXPECT_EQ(seen.waitFor(3), (std::vector<std::string>{"Added:" + player, "Added:" + proprietary, "Changed:" + ptp}));
    seen.clear();

    // Added while watched: removal is signalled even when the remove event
    // no longer looks like a phone. Present before: only when it does.
    umockdev_testbed_set_property(m_bed, player.c_str(), "ID_MEDIA_PLAYER", "0");
    uevent(player, "remove");
    umockdev_testbed_set_property(m_bed, lowerPtp.c_str(), "GPHOTO2_DRIVER", "nope");
    uevent(lowerPtp, "remove");
    uevent(ptp, "remove");
    EXPECT_EQ(seen.waitFor(2), (std::vector<std::string>{"Removed:" + player, "Removed:" + ptp}));

    mon.RequestStop();
    ASSERT_TRUE(mon.wait(30000));
    // A fresh run after the end.
    ASSERT_TRUE(mon.Start());
    EXPECT_TRUE(mon.isRunning());
    const std::string log = DeviceMonitorEnv::s_instance->log();
    EXPECT_NE(log.find("unhandled action bind"), std::string::npos);
    EXPECT_NE(log.find("GPHOTO2_DRIVER property is not PTP or proprietary"), std::string::npos);
}

TEST_F(MtpMonTest, IdentityListingAndLookup) {
    const std::string phone =
        usbDevice("2-1", {"ID_GPHOTO2", "1", "GPHOTO2_DRIVER", "PTP", "ID_VENDOR_ID", "04e8", "ID_MODEL_ID", "6860",
                          "ID_SERIAL_SHORT", "R58M", "ID_VENDOR", "Samsung", "ID_MODEL", "Galaxy"});
    const std::string twin = usbDevice("2-2", {"ID_GPHOTO2", "1", "GPHOTO2_DRIVER", "PTP", "ID_VENDOR_ID", "04e8",
                                               "ID_MODEL_ID", "6860", "ID_SERIAL_SHORT", "R58X"});
    const std::string player = usbDevice("2-3", {"ID_MEDIA_PLAYER", "1", "ID_MTP_DEVICE", "1", "ID_VENDOR_ID", "18d1",
                                                 "ID_MODEL_ID", "4ee1", "ID_SERIAL_SHORT", "P1"});
    const std::string bad = usbDevice("2-4", {"ID_VENDOR_ID", "zz"});
    MtpMon mon;
    uint32_t id = 7;
    ASSERT_TRUE(mon.GetVid(QString::fromStdString(phone), id));
    EXPECT_EQ(id, 0x4e8u);
    ASSERT_TRUE(mon.GetPid(QString::fromStdString(phone), id));
    EXPECT_EQ(id, 0x6860u);
    QString text;
    ASSERT_TRUE(mon.GetSerialNumber(QString::fromStdString(phone), text));
    EXPECT_EQ(text, "R58M");
    ASSERT_TRUE(mon.GetVendorName(QString::fromStdString(phone), text));
    EXPECT_EQ(text, "Samsung");
    ASSERT_TRUE(mon.GetProductName(QString::fromStdString(phone), text));
    EXPECT_EQ(text, "Galaxy");
    EXPECT_FALSE(mon.GetVid(QString::fromStdString(bad), id));
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(mon.GetLastError().type(), QDBusError::InternalError);
    EXPECT_FALSE(mon.GetPid(QString::fromStdString(bad), id));
    EXPECT_FALSE(mon.GetVid("/sys/devices/none", id));

    // Listing: gphoto2 devices only.
    QStringList list{"stale"};
    ASSERT_TRUE(mon.GetMtpDevices(list));
    list.sort();
    EXPECT_EQ(list, (QStringList{QString::fromStdString(phone), QString::fromStdString(twin)}));

    // Lookup compares every given id exactly.
    struct Case {
        uint32_t vid, pid;
        const char* serial;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0x4e8, 0x6860, "R58X", twin}, {0x4e8, 0, "R58M", phone},   {0, 0, "P1", player}, {0x18d1, 0x4ee1, "", player},
        {0x4e8, 0x6861, "", ""},       {0x4e8, 0x6860, "r58x", ""}, {0x4e80, 0, "", ""},
    };
    for (const Case& c : cases) {
        QString path = "untouched";
        EXPECT_EQ(mon.GetPath(c.vid, c.pid, c.serial, path), !c.expected.empty()) << c.vid << " " << c.serial;
        EXPECT_EQ(path.toStdString(), c.expected.empty() ? "untouched" : c.expected);
    }
    QString path;
    EXPECT_FALSE(mon.GetPath(0, 0, "", path));
    EXPECT_EQ(mon.GetLastError().type(), QDBusError::InvalidArgs);
    EXPECT_EQ(mon.GetLastError().message(), "invalid arguments");
}

TEST_F(MtpMonTest, CutOffWritesOneToRemove) {
    const std::string phone = usbDevice("3-1", {"ID_GPHOTO2", "1", "GPHOTO2_DRIVER", "PTP"});
    MtpMon mon;
    ASSERT_TRUE(mon.DisconnectMtpDevice(QString::fromStdString(phone)));
    EXPECT_EQ(attribute(phone, "remove"), "1");
    // Allowing only opens the file (with truncation, which empties the
    // testbed's regular file): nothing is written.
    ASSERT_TRUE(mon.AllowMtpDevice(QString::fromStdString(phone)));
    EXPECT_EQ(attribute(phone, "remove"), "");
    EXPECT_FALSE(mon.DisconnectMtpDevice("/sys/devices/gone/3-9"));
    EXPECT_NE(DeviceMonitorEnv::s_instance->log().find(
                  "failed to disconnect MTP device /sys/devices/gone/3-9 (failed to open file"),
              std::string::npos);
}

TEST_F(MtpMonTest, EmptyListingIsNoError) {
    MtpMon mon;
    QStringList list{"stale"};
    EXPECT_TRUE(mon.GetMtpDevices(list));
    EXPECT_TRUE(list.isEmpty());
    QString path;
    EXPECT_FALSE(mon.GetPath(1, 0, "", path));
}

// --- VideoCaptureMonitor ---------------------------------------------------

class VideoCaptureTest : public UdevTest {
protected:
    // A camera: USB device 1-4, interface 1-4:1.0, capture node video0 and
    // metadata node video1.
    void camera(const char* bus = "1-4") {
        m_device = usbDevice(bus, {"ID_VENDOR_ID", "046d"});
        m_iface = add("usb", (std::string(bus) + ":1.0").c_str(), m_device.c_str(), {"authorized", "1"},
                      {"DEVTYPE", "usb_interface"});
        m_capture =
            add("video4linux", "video4linux/video0", m_iface.c_str(), {},
                {"ID_V4L_VERSION", "2", "ID_V4L_CAPABILITIES", ":capture:", "ID_VENDOR_ID", "046d", "ID_MODEL_ID",
                 "0825", "ID_SERIAL", "046d_0825_ABC", "ID_VENDOR", "Logitech", "ID_MODEL", "C270"});
        m_meta = add("video4linux", "video4linux/video1", m_iface.c_str(), {},
                     {"ID_V4L_VERSION", "2", "ID_V4L_CAPABILITIES", ":", "ID_VENDOR_ID", "046d"});
    }
    std::string m_device, m_iface, m_capture, m_meta;
};

TEST_F(VideoCaptureTest, CaptureNodesOnly) {
    Recorder seen;  // outlives the monitor's thread
    VideoCaptureMonitor mon;
    QObject::connect(&mon, &VideoCaptureMonitor::VideoCaptureDeviceAdded,
                     [&](const QString& p) { seen.add("Added", p); });
    QObject::connect(&mon, &VideoCaptureMonitor::VideoCaptureDeviceChanged,
                     [&](const QString& p) { seen.add("Changed", p); });
    QObject::connect(&mon, &VideoCaptureMonitor::VideoCaptureDeviceRemoved,
                     [&](const QString& p) { seen.add("Removed", p); });
    ASSERT_TRUE(mon.Start());
    camera();
    const std::string v1 = add("video4linux", "video4linux/video2", m_iface.c_str(), {},
                               {"ID_V4L_VERSION", "1", "ID_V4L_CAPABILITIES", ":capture:"});
    uevent(m_capture, "change");
    uevent(m_capture, "bind");
    uevent(m_meta, "remove");
    uevent(m_capture, "remove");
    EXPECT_EQ(seen.waitFor(3),
              (std::vector<std::string>{"Added:" + m_capture, "Changed:" + m_capture, "Removed:" + m_capture}));
    mon.RequestStop();
    EXPECT_TRUE(mon.wait(30000));
    const std::string log = DeviceMonitorEnv::s_instance->log();
    EXPECT_NE(log.find("ID_V4L_CAPABILITIES property does not contain ':capture:'"), std::string::npos);
    EXPECT_NE(log.find("ID_V4L_VERSION property is not 2"), std::string::npos);
    EXPECT_NE(log.find("unhandled action bind"), std::string::npos);
}

TEST_F(VideoCaptureTest, ListingIdentityLookupAndCutOff) {
    VideoCaptureMonitor mon;
    QStringList list{"stale"};
    ASSERT_TRUE(mon.GetVideoCaptureDevices(list));
    EXPECT_TRUE(list.isEmpty());
    QString path = "untouched";
    EXPECT_FALSE(mon.GetPath(0x46d, 0, "", path));

    camera();
    ASSERT_TRUE(mon.GetVideoCaptureDevices(list));
    EXPECT_EQ(list, QStringList{QString::fromStdString(m_capture)});
    uint32_t id = 0;
    ASSERT_TRUE(mon.GetVid(QString::fromStdString(m_capture), id));
    EXPECT_EQ(id, 1133u);
    QString text;
    ASSERT_TRUE(mon.GetSerialNumber(QString::fromStdString(m_capture), text));
    EXPECT_EQ(text, "046d_0825_ABC");
    EXPECT_FALSE(mon.GetPid(QString::fromStdString(m_meta), id));

    ASSERT_TRUE(mon.GetPath(0x46d, 0x825, "046d_0825_ABC", path));
    EXPECT_EQ(path.toStdString(), m_capture);
    EXPECT_FALSE(mon.GetPath(0x46d, 0x826, "", path));
    EXPECT_FALSE(mon.GetPath(0, 0, "046D_0825_ABC", path));

    // The USB device is cut off, not its interface.
    ASSERT_TRUE(mon.DisconnectVideoCaptureDevice(QString::fromStdString(m_capture)))
        << DeviceMonitorEnv::s_instance->log();
    EXPECT_EQ(attribute(m_device, "authorized"), "0") << DeviceMonitorEnv::s_instance->log();
    EXPECT_EQ(attribute(m_iface, "authorized"), "1");
    ASSERT_TRUE(mon.AllowVideoCaptureDevice(QString::fromStdString(m_capture)));
    EXPECT_EQ(attribute(m_device, "authorized"), "1");
    EXPECT_FALSE(mon.DisconnectVideoCaptureDevice(QString::fromStdString(m_device)));
    EXPECT_EQ(attribute(m_device, "authorized"), "1");
    EXPECT_EQ(mon.GetLastError().type(), QDBusError::InternalError);
}

TEST_F(VideoCaptureTest, GettersOnFiveThreadsWhileTheMonitorRuns) {
    camera();
    VideoCaptureMonitor video;
    MtpMon mtp;
    ASSERT_TRUE(video.Start());
    ASSERT_TRUE(mtp.Start());
    const QString capture = QString::fromStdString(m_capture);
    // umockdev's preload maps file descriptors to paths without a lock, so an
    // open racing a testbed uevent now and then fails; a call may fail, but
    // whatever a call returns must be right.
    std::atomic<int> wrong{0}, failed{0}, calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 5; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                uint32_t id = 0;
                QStringList list;
                QString path;
                calls += 4;
                if (!video.GetVid(capture, id)) ++failed;
                else if (id != 0x46d) ++wrong;
                if (!video.GetVideoCaptureDevices(list)) ++failed;
                else if (list != QStringList{capture}) ++wrong;
                if (!video.GetPath(0x46d, 0, "", path)) ++failed;
                else if (path != capture) ++wrong;
                list.clear();
                if (!mtp.GetMtpDevices(list)) ++failed;
                else if (!list.isEmpty()) ++wrong;
                video.GetLastError();
                mtp.SetLastError(QDBusError(QDBusError::Other, "x"));
            }
        });
    }
    for (int i = 0; i < 10; ++i) uevent(m_capture, "change");
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LT(failed.load() * 20, calls.load()) << DeviceMonitorEnv::s_instance->log();
    // Destruction stops and waits for both threads.
}

// --- DiskDeviceManager: ids from udev ---------------------------------------

class DiskIdTest : public UdevTest {
protected:
    void SetUp() override {
        UdevTest::SetUp();
        if (IsSkipped()) return;
        m_mock = DeviceMonitorEnv::s_instance->udisks();
        if (!m_mock) GTEST_SKIP() << "dbus-daemon or python3-dbusmock missing";
        ASSERT_TRUE(m_mock->reset());
    }
    // A USB stick with ids on the USB device only, block sdX and sdX1.
    QString stick(const char* bus, const char* disk, const char* vid, const char* pid, const QString& serial,
                  const QStringList& mountPoints = {"/media/s"}) {
        const std::string usb = usbDevice(bus, {"ID_VENDOR_ID", vid, "ID_MODEL_ID", pid});
        const std::string block = add("block", disk, usb.c_str(), {}, {"DEVTYPE", "disk"});
        add("block", (std::string(disk) + "1").c_str(), block.c_str(), {}, {"DEVTYPE", "partition"});
        const QString drive = m_mock->addDrive(disk, {{"Serial", serial}});
        return m_mock->addBlock(QString(disk) + "1", drive, QString("/dev/") + disk + "1",
                                {{"MountPoints", mountPoints}});
    }
    UDisks2Mock* m_mock = nullptr;
};

TEST_F(DiskIdTest, IdsWalkUpToTheUsbParent) {
    struct Case {
        const char* vid;
        bool ok;
        int value;
    };
    const std::vector<Case> cases = {{"0781", true, 1921}, {"04e8", true, 1256}, {"zz", false, 0}, {"", false, 0}};
    DiskDeviceManager manager;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string bus = "4-" + std::to_string(i + 1);
        const std::string disk = std::string("sd") + char('b' + i);
        const QString path = stick(bus.c_str(), disk.c_str(), cases[i].vid, "5567", "S");
        int value = 42;
        EXPECT_EQ(manager.GetDeviceVid(QDBusObjectPath(path), value), cases[i].ok) << cases[i].vid;
        if (cases[i].ok || std::string(cases[i].vid) == "zz") {
            EXPECT_EQ(value, cases[i].value) << cases[i].vid;
        }
        ASSERT_TRUE(manager.GetDevicePid(QDBusObjectPath(path), value));
        EXPECT_EQ(value, 0x5567);
    }
    // Unknown to udev.
    const QString ghost = m_mock->addBlock("sdq1", m_mock->addDrive("sdq"), "/dev/sdq1");
    int value = 0;
    EXPECT_FALSE(manager.GetDeviceVid(QDBusObjectPath(ghost), value));
    EXPECT_EQ(manager.GetLastError().message(), "internal error");
    EXPECT_NE(DeviceMonitorEnv::s_instance->log().find("Failed to convert vendor id zz to int"), std::string::npos);
}

TEST_F(DiskIdTest, DevicePathBySerialAndIds) {
    // A stick whose drive cannot be read once listed, then the wanted one.
    const QString broken = stick("5-2", "sdb", "0781", "5567", "Two");
    const QString wanted = stick("5-3", "sdc", "0781", "5567", "Two");
    DiskDeviceManager manager;
    QString path;
    // Listing reads "Drive" twice; the search's own read then fails.
    ASSERT_TRUE(m_mock->setError(broken, "Get:Drive", "org.freedesktop.DBus.Error.Failed", "gone", 1, 2));
    ASSERT_TRUE(manager.GetDevicePath(0x781, 0x5567, "two", path));
    EXPECT_EQ(path, wanted);
    EXPECT_NE(DeviceMonitorEnv::s_instance->log().find("BlockDeviceGetDrive() failed; path: " + broken.toStdString()),
              std::string::npos);
    EXPECT_FALSE(manager.GetDevicePath(0x781, 0x5568, "", path));
    EXPECT_FALSE(manager.GetDevicePath(0, 0, "", path));
    EXPECT_EQ(manager.GetLastError().type(), QDBusError::InvalidArgs);
}

}  // namespace
