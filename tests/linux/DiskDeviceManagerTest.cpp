// DiskDeviceManager against the UDisks2 mock on a private system bus.

#include "linux/DiskDeviceManager.h"

#include <gtest/gtest.h>

#include <QDBusMetaType>
#include <atomic>
#include <thread>
#include <vector>

#include "DeviceMonitorTestEnv.h"

using namespace kvx::test;

KVX_DEVICE_MONITOR_ENV();

namespace {

const bool kByteListType = [] {
    qDBusRegisterMetaType<QList<QByteArray>>();
    return true;
}();

const QString kFsIface = "org.freedesktop.UDisks2.Filesystem";

QDBusObjectPath op(const QString& path) {
    return QDBusObjectPath(path);
}

// Every signal of the manager, in the order received, as "Name:path".
class SignalLog {
public:
    explicit SignalLog(DiskDeviceManager& m) {
        auto add = [this](const char* name, const QString& path) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_entries.push_back(std::string(name) + ":" + path.toStdString());
        };
        QObject::connect(&m, &DiskDeviceManager::DeviceAdded, &m_context,
                         [=](QDBusObjectPath p) { add("DeviceAdded", p.path()); });
        QObject::connect(&m, &DiskDeviceManager::DeviceChanged, &m_context,
                         [=](QDBusObjectPath p) { add("DeviceChanged", p.path()); });
        QObject::connect(&m, &DiskDeviceManager::DeviceRemoved, &m_context,
                         [=](QDBusObjectPath p) { add("DeviceRemoved", p.path()); });
        QObject::connect(&m, &DiskDeviceManager::Mounted, &m_context,
                         [=](QString p, QStringList points) { add("Mounted", p + "=" + points.join(",")); });
        QObject::connect(&m, &DiskDeviceManager::Unmounted, &m_context, [=](QString p) { add("Unmounted", p); });
        QObject::connect(&m, &DiskDeviceManager::FilesystemMounted, &m_context,
                         [=](QDBusObjectPath p, QStringList) { add("FilesystemMounted", p.path()); });
        QObject::connect(&m, &DiskDeviceManager::FilesystemUnmounted, &m_context,
                         [=](QDBusObjectPath p) { add("FilesystemUnmounted", p.path()); });
    }
    std::vector<std::string> entries() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    size_t size() { return entries().size(); }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }
    // Waits until `n` seen arrived, then a little longer for stray ones.
    std::vector<std::string> waitFor(size_t n) {
        spinUntil([&] { return size() >= n; });
        spinFor(150);
        return entries();
    }

private:
    // The connections end with the log, even when the manager outlives it.
    QObject m_context;
    std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

class DiskDeviceManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_mock = DeviceMonitorEnv::s_instance->udisks();
        if (!m_mock) GTEST_SKIP() << "dbus-daemon or python3-dbusmock missing";
        ASSERT_TRUE(m_mock->reset());
    }
    // A USB stick "name" with one block device "name1" carrying a filesystem.
    QString stick(const QString& name, const QStringList& mountPoints = {}, const QVariantMap& drive = {},
                  const QVariantMap& block = {}) {
        const QString d = m_mock->addDrive(name, drive);
        QVariantMap props = block;
        props["MountPoints"] = mountPoints;
        return m_mock->addBlock(name + "1", d, "/dev/" + name + "1", props);
    }
    UDisks2Mock* m_mock = nullptr;
};

struct TypeCase {
    const char* bus;
    QStringList media;
    int type;
};

TEST_F(DiskDeviceManagerTest, DeviceTypeFromBusAndMediaCompatibility) {
    const std::vector<TypeCase> cases = {
        {"usb", {}, 1},
        {"USB", {}, 1},
        {"ata", {}, 27},
        {"usb", {"flash_sd"}, 6},
        {"usb", {"optical_cd", "thumb"}, 10},
        {"sata", {"thumb"}, 1},
        {"usb", {"Thumb"}, 1},
        {"ata", {"Thumb"}, 27},
        {"sdio", {"floppy_zip"}, 11},
        {"usb", {"none", "flash_cf", "optical_dvd"}, 6},
    };
    DiskDeviceManager manager;
    for (size_t i = 0; i < cases.size(); ++i) {
        const QString name = QString("t%1").arg(i);
        const QString path = stick(name, {}, {{"ConnectionBus", cases[i].bus}, {"MediaCompatibility", cases[i].media}});
        EXPECT_EQ(manager.GetDeviceType(op(path)), cases[i].type)
            << cases[i].bus << " " << cases[i].media.join(",").toStdString();
    }
    // No drive, or an unreadable one: 0.
    const QString orphan = m_mock->addBlock("loop0", "/", "/dev/loop0", {{"MountPoints", QStringList()}});
    EXPECT_EQ(manager.GetDeviceType(op(orphan)), 0);
    EXPECT_EQ(manager.GetDeviceType(op("/org/freedesktop/UDisks2/block_devices/gone")), 0);
    EXPECT_NE(
        DeviceMonitorEnv::s_instance->log().find("GetDeviceType = 10, for: /org/freedesktop/UDisks2/block_devices/t41"),
        std::string::npos);
}

TEST_F(DiskDeviceManagerTest, DrivePropertiesComeFromTheDriveAndReadOnlyFromTheBlock) {
    const QString path = stick("id", {},
                               {{"Serial", "SN-1"},
                                {"Vendor", "SanDisk"},
                                {"Model", "Cruzer"},
                                {"MediaRemovable", false},
                                {"CanPowerOff", true}},
                               {{"ReadOnly", true}});
    DiskDeviceManager manager;
    QString text;
    ASSERT_TRUE(manager.GetDeviceSerialNumber(op(path), text));
    EXPECT_EQ(text, "SN-1");
    ASSERT_TRUE(manager.GetDeviceVendorName(op(path), text));
    EXPECT_EQ(text, "SanDisk");
    ASSERT_TRUE(manager.GetDeviceProductName(op(path), text));
    EXPECT_EQ(text, "Cruzer");
    ASSERT_TRUE(manager.GetDeviceFile(op(path), text));
    EXPECT_EQ(text, "/dev/id1");
    ASSERT_TRUE(manager.GetBsdName(op(path), text));
    EXPECT_EQ(text, "id1");
    bool flag = false;
    // The drive of the mock has no "ReadOnly", as with UDisks2.
    ASSERT_TRUE(manager.IsReadOnly(op(path), flag));
    EXPECT_TRUE(flag);
    ASSERT_TRUE(manager.IsRemovableMedia(op(path), flag));
    EXPECT_FALSE(flag);
    ASSERT_TRUE(manager.CanPowerOff(op(path), flag));
    EXPECT_TRUE(flag);

    // A block device without a drive answers nothing.
    const QString orphan = m_mock->addBlock("loop1", "/", "/dev/loop1");
    text = "untouched";
    EXPECT_FALSE(manager.GetDeviceSerialNumber(op(orphan), text));
    EXPECT_FALSE(manager.IsReadOnly(op(orphan), flag));
    EXPECT_EQ(text, "untouched");

    // A failed read leaves the connection's error as the last error.
    EXPECT_EQ(manager.GetLastError().type(), QDBusError::NoError);
    EXPECT_FALSE(manager.GetDeviceSerialNumber(op("/org/freedesktop/UDisks2/block_devices/none"), text));
    EXPECT_NE(manager.GetLastError().type(), QDBusError::NoError);
}

TEST_F(DiskDeviceManagerTest, SignalsInTheOrderOfEachCause) {
    // A system disk only: the initial query succeeds with nothing to track.
    stick("sda", {"/"}, {}, {{"HintSystem", true}});
    DiskDeviceManager manager;
    SignalLog seen(manager);
    ASSERT_TRUE(manager.StartMonitoring());
    EXPECT_TRUE(seen.entries().empty());
    const QString b = "/org/freedesktop/UDisks2/block_devices/";

    // Plugged in: the filesystem is tracked.
    const QString path = stick("sdc");
    EXPECT_EQ(seen.waitFor(1), (std::vector<std::string>{"DeviceAdded:" + (b + "sdc1").toStdString()}));
    seen.clear();

    // Mounted by the desktop.
    ASSERT_TRUE(m_mock->setMountPoints(path, {"/media/u/STICK"}));
    EXPECT_EQ(seen.waitFor(3), (std::vector<std::string>{"FilesystemMounted:" + path.toStdString(),
                                                         "Mounted:" + path.toStdString() + "=/media/u/STICK",
                                                         "DeviceAdded:" + path.toStdString()}));
    seen.clear();

    // Unmounted: only empty texts count as no mount point.
    ASSERT_TRUE(m_mock->emitPropertiesChanged(
        path, kFsIface, {{"MountPoints", QVariant::fromValue(QList<QByteArray>{QByteArray("\0", 1), QByteArray()})}}));
    EXPECT_EQ(seen.waitFor(3),
              (std::vector<std::string>{"FilesystemUnmounted:" + path.toStdString(), "Unmounted:" + path.toStdString(),
                                        "DeviceRemoved:" + path.toStdString()}));
    seen.clear();

    // Changes that mean nothing: other interfaces, invalidated only, a drive
    // object, a second add of a tracked path, a block without filesystem, a
    // filesystem without drive, a removal of an untracked path.
    ASSERT_TRUE(m_mock->emitPropertiesChanged(path, "org.freedesktop.UDisks2.Block", {{"MountPoints", QStringList()}}));
    ASSERT_TRUE(m_mock->emitPropertiesChanged(path, kFsIface, {}, {"MountPoints"}));
    ASSERT_FALSE(m_mock->addDrive("other").isEmpty());
    ASSERT_TRUE(m_mock->addFilesystem(path, {}));
    const QString bare = m_mock->addBlock("sdd1", "/org/freedesktop/UDisks2/drives/other", "/dev/sdd1");
    m_mock->addBlock("loop2", "/", "/dev/loop2", {{"MountPoints", QStringList()}});
    ASSERT_TRUE(m_mock->removeDevice(b + "loop2"));
    ASSERT_TRUE(m_mock->removeDevice("/org/freedesktop/UDisks2/drives/other"));
    spinFor(400);
    EXPECT_TRUE(seen.entries().empty());

    // A filesystem added later to a block device starts tracking it.
    ASSERT_TRUE(m_mock->addFilesystem(bare, {}));
    EXPECT_EQ(seen.waitFor(1), (std::vector<std::string>{"DeviceAdded:" + bare.toStdString()}));
    seen.clear();

    // Pulled out.
    ASSERT_TRUE(m_mock->removeDevice(path));
    EXPECT_EQ(seen.waitFor(1), (std::vector<std::string>{"DeviceRemoved:" + path.toStdString()}));
    seen.clear();

    // Stopped: the rest goes, and mount changes are no longer heard.
    ASSERT_TRUE(manager.StopMonitoring());
    EXPECT_EQ(seen.entries(), (std::vector<std::string>{"DeviceRemoved:" + bare.toStdString()}));
    seen.clear();
    EXPECT_TRUE(manager.StopMonitoring());
    ASSERT_TRUE(m_mock->setMountPoints(bare, {"/media/u/X"}));
    spinFor(300);
    EXPECT_TRUE(seen.entries().empty());
}

TEST_F(DiskDeviceManagerTest, StartTracksDisksPresentAndKeepsThoseAlreadyTracked) {
    const QString mounted = stick("sde", {"/media/u/E"});
    const QString idle = stick("sdf");
    const QString system = stick("sdg", {"/"}, {}, {{"HintSystem", true}});
    DiskDeviceManager manager;
    SignalLog seen(manager);

    // Tracks both, lists the mounted one.
    QList<QDBusObjectPath> connected{op("/untouched")};
    ASSERT_TRUE(manager.GetConectedDevices(connected, true));
    EXPECT_EQ(connected, (QList<QDBusObjectPath>{op(mounted)}));
    EXPECT_EQ(seen.entries(),
              (std::vector<std::string>{"DeviceAdded:" + mounted.toStdString(), "DeviceAdded:" + idle.toStdString()}));
    seen.clear();

    // Started on another thread, as the device-events thread does: nothing
    // is added twice, and mount changes reach the manager's thread.
    std::atomic<bool> started{false};
    std::thread starter([&] { started = manager.StartMonitoring(); });
    while (!started) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    starter.join();
    spinFor(200);
    EXPECT_TRUE(seen.entries().empty());
    EXPECT_TRUE(manager.StartMonitoring());

    ASSERT_TRUE(m_mock->setMountPoints(idle, {"/media/u/F"}));
    const auto got = seen.waitFor(3);
    EXPECT_EQ(got, (std::vector<std::string>{"FilesystemMounted:" + idle.toStdString(),
                                             "Mounted:" + idle.toStdString() + "=/media/u/F",
                                             "DeviceAdded:" + idle.toStdString()}));
    seen.clear();

    // Only removable kinds of disk count as mounted devices.
    EXPECT_EQ(manager.GetMountedDevices(), (QStringList{"/media/u/E", "/media/u/F"}));
    const QString cd = stick("sr0", {"/media/u/CD"}, {{"MediaCompatibility", QStringList{"optical_cd"}}});
    EXPECT_EQ(manager.GetMountedDevices(), (QStringList{"/media/u/E", "/media/u/F"}));
    (void)system;
    (void)cd;
    // The thread that stops it is not the manager's.
    std::thread stopper([&] { EXPECT_TRUE(manager.StopMonitoring()); });
    stopper.join();
    spinFor(100);
}

TEST_F(DiskDeviceManagerTest, ConnectedDevicesLeaveTheListAloneWhenUDisksFails) {
    stick("sdh", {"/media/u/H"});
    DiskDeviceManager manager;
    ASSERT_TRUE(
        m_mock->setError(UDisks2Mock::kManager, "GetManagedObjects", "org.freedesktop.DBus.Error.Failed", "broken", 1));
    QList<QDBusObjectPath> list{op("/keep")};
    EXPECT_FALSE(manager.GetConectedDevices(list, true));
    EXPECT_EQ(list, (QList<QDBusObjectPath>{op("/keep")}));
    EXPECT_EQ(manager.GetLastError().name(), "org.freedesktop.DBus.Error.Failed");
    // The error was for one call only.
    EXPECT_EQ(manager.GetMountedDevices(), QStringList{"/media/u/H"});
}

struct BlockCase {
    const char* name;
    QVariantMap drive;
    QVariantMap block;
    QStringList mountPoints;
    bool secondMountedPartition;
    std::vector<std::pair<QString, QString>> errors;  // method, error name
    bool result;
    std::vector<QVariantMap> unmounts;  // options of each Unmount of the path
    int ejects, powerOffs;
};

TEST_F(DiskDeviceManagerTest, BlockDeviceTakesTheWholeDriveAway) {
    const QString failed = "org.freedesktop.UDisks2.Error.Failed";
    const QVariantMap none;
    const QVariantMap force{{"force", true}};
    const std::vector<BlockCase> cases = {
        {"mounted", {}, {}, {"/media/a"}, false, {}, true, {none}, 1, 1},
        {"unmounted", {}, {}, {}, false, {}, true, {}, 1, 1},
        {"busy", {}, {}, {"/media/a"}, false, {{"Unmount", failed}}, true, {none, force}, 1, 1},
        {"stuck", {}, {}, {"/media/a"}, false, {{"Eject", failed}, {"PowerOff", failed}}, false, {none}, 1, 1},
        {"fixed", {{"MediaRemovable", false}, {"CanPowerOff", false}}, {}, {"/media/a"}, false, {}, true, {none}, 0, 0},
        {"partitions", {{"MediaRemovable", false}}, {}, {"/media/a"}, true, {}, true, {none}, 0, 1},
        {"system", {}, {{"HintSystem", true}}, {"/"}, false, {}, false, {}, 0, 0},
    };
    DiskDeviceManager manager;
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString drive = m_mock->addDrive(c.name, c.drive);
        QVariantMap props = c.block;
        props["MountPoints"] = c.mountPoints;
        const QString path = m_mock->addBlock(QString(c.name) + "1", drive, QString("/dev/") + c.name + "1", props);
        QString other;
        if (c.secondMountedPartition) {
            other = m_mock->addBlock(QString(c.name) + "2", drive, QString("/dev/") + c.name + "2",
                                     {{"MountPoints", QStringList{"/media/b"}}});
        }
        for (const auto& e : c.errors) {
            ASSERT_TRUE(m_mock->setError(e.first == "Unmount" ? path : drive, e.first, e.second, "refused", 1));
        }
        EXPECT_EQ(manager.BlockDevice(op(path)), c.result);
        const QList<QVariantMap> unmounts = m_mock->calls(path, "Unmount");
        EXPECT_EQ(std::vector<QVariantMap>(unmounts.begin(), unmounts.end()), c.unmounts);
        EXPECT_EQ(m_mock->calls(drive, "Eject").size(), c.ejects);
        EXPECT_EQ(m_mock->calls(drive, "PowerOff").size(), c.powerOffs);
        if (!other.isEmpty()) {
            EXPECT_EQ(m_mock->calls(other, "Unmount").size(), 1);
        }
        if (c.ejects) {
            EXPECT_EQ(m_mock->calls(drive, "Eject").first(), none);
        }
    }
    EXPECT_NE(DeviceMonitorEnv::s_instance->log().find(
                  "We do not block internal hdd; path: /org/freedesktop/UDisks2/block_devices/system1"),
              std::string::npos);
}

TEST_F(DiskDeviceManagerTest, GettersOnFiveThreadsWhileSignalsArrive) {
    const QString path = stick("sdm", {"/media/u/M"}, {{"Serial", "S"}});
    DiskDeviceManager manager;
    ASSERT_TRUE(manager.StartMonitoring());
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 5; ++t) {
        threads.emplace_back([&, t] {
            while (!stop) {
                QString serial;
                if (manager.GetDeviceType(op(path)) != 1 || !manager.GetDeviceSerialNumber(op(path), serial)) {
                    ++failures;
                }
                QList<QDBusObjectPath> list;
                manager.GetConectedDevices(list, true);
                manager.GetMountedDevices();
                manager.GetLastError();
                if (t == 0) manager.SetLastError(QDBusError(QDBusError::Other, "x"));
            }
        });
    }
    for (int i = 0; i < 6; ++i) {
        const QString name = QString("hot%1").arg(i);
        const QString p = stick(name);
        m_mock->setMountPoints(p, {"/media/" + name});
        m_mock->removeDevice(p);
        spinFor(50);
    }
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(manager.StopMonitoring());
}

// The initial query gives up after 20 seconds and says so.
TEST_F(DiskDeviceManagerTest, StartWarnsWhenUDisksNeverAnswers) {
    stick("sdz", {"/media/u/Z"});
    ASSERT_TRUE(
        m_mock->setError(UDisks2Mock::kManager, "GetManagedObjects", "org.freedesktop.DBus.Error.Failed", "down"));
    DiskDeviceManager manager;
    SignalLog seen(manager);
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(manager.StartMonitoring());
    EXPECT_GE(timer.elapsed(), 19000);
    EXPECT_TRUE(manager.IsMonitoring());
    EXPECT_TRUE(seen.entries().empty());
    EXPECT_NE(DeviceMonitorEnv::s_instance->log().find("no filesystem list from UDisks2 within 20 seconds"),
              std::string::npos);
    ASSERT_TRUE(m_mock->setError(UDisks2Mock::kManager, "GetManagedObjects", ""));
    // Still subscribed: a new disk is tracked.
    stick("sdy");
    EXPECT_EQ(seen.waitFor(1).size(), 1u);
}

// InterruptStart ends the initial wait (the daemon stopping): once the
// wait is under way (UDisks2 was asked once), the start returns long before
// its 20 seconds.
TEST_F(DiskDeviceManagerTest, InterruptedStartReturnsQuickly) {
    ASSERT_TRUE(m_mock->clearCalls(UDisks2Mock::kManager));
    ASSERT_TRUE(
        m_mock->setError(UDisks2Mock::kManager, "GetManagedObjects", "org.freedesktop.DBus.Error.Failed", "down"));
    DiskDeviceManager manager;
    QElapsedTimer timer;
    timer.start();
    std::thread interrupter([&] {
        eventually([&] { return !m_mock->calls(UDisks2Mock::kManager, "GetManagedObjects").isEmpty(); });
        manager.InterruptStart();
    });
    EXPECT_TRUE(manager.StartMonitoring());
    interrupter.join();
    EXPECT_LT(timer.elapsed(), 15000);
    EXPECT_TRUE(manager.StopMonitoring());
    EXPECT_FALSE(manager.IsMonitoring());
}

TEST(DiskDeviceTypes, DiskTypesAreTheSixOfDeviceType) {
    for (uint32_t t = 0; t < 64; ++t) {
        const bool disk = t == 1 || t == 6 || t == 9 || t == 10 || t == 11 || t == 27;
        EXPECT_EQ(DiskDeviceManager::IsDiskDeviceType(t), disk) << t;
    }
}

}  // namespace
