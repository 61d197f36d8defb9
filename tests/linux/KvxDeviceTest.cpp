#include "linux/KvxDevice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "db/DbConnection.h"
#include "db/DbStatement.h"
#include "db/SqliteCli.h"
#include "linux/DevicesList.h"
#include "linux/TestDevices.h"
#include "util/OtpUtils.h"

namespace {

using kvx::test::MountTable;
using kvx::test::TempDir;

TEST(KvxDeviceTest, ParsesDeviceTexts) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t type, vendor, product;
        const char* serial;
        uint32_t right;
        std::vector<std::string> kernelNames;
    } cases[] = {
        {"1\t781\t5567\tSN1\tSanDisk\tCruzer\ta", true, 1, 0x781, 0x5567, "SN1", 10, {}},
        {"1\t781\t5567\tSN1\tSanDisk\tCruzer", false, 1, 0x781, 0x5567, "SN1", 1, {}},
        {"1\t781\t5567\t  SN 1 \t\t\t1\tsdb", true, 1, 0x781, 0x5567, "SN 1", 1, {"/dev/sdb"}},
        {"14\t4e8\t6860\t   \tS\tP\t0\t/sys/devices/pci0000:00/usb1/1-2",
         true,
         0x14,
         0x4e8,
         0x6860,
         "",
         0,
         {"/sys/devices/pci0000:00/usb1/1-2"}},
        {"zz\t781\t5567\tSN1\tV\tP\t1", true, 0, 0x781, 0x5567, "SN1", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        KvxDevice device;
        EXPECT_EQ(device.parseDeviceString(c.text), c.ok);
        EXPECT_EQ(device.getDeviceType(), c.type);
        EXPECT_EQ(device.getVendorId(), c.vendor);
        EXPECT_EQ(device.getProductId(), c.product);
        EXPECT_EQ(device.getSerialNumber(), c.serial);
        EXPECT_EQ(device.getAccessRight(), c.right);
        EXPECT_EQ(device.getBsdNames(), c.kernelNames);
        EXPECT_EQ(device.getOtpCode(),
                  OtpUtils::makeDeviceCode(static_cast<int32_t>(c.type), c.vendor, c.product, c.serial));
    }
}

// Names and serials come from the device: no byte in them can move the right
// or the kernel name, however long they are.
TEST(KvxDeviceTest, DeviceTextKeepsItsFieldsWhateverTheNames) {
    struct Case {
        const char* what;
        std::string serial, vendor, product;
        std::string parsedSerial, parsedVendor;
    } cases[] = {
        {"plain", "SN1", "SanDisk", "Cruzer", "SN1", "SanDisk"},
        {"tab and line feed", "SN\t1", "San\nDisk", "Cru\rzer\x7f", "SN 1", "San Disk"},
        {"long names", std::string(700, 's'), std::string(900, 'v'), std::string(900, 'p'), std::string(700, 's'),
         std::string(900, 'v')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = kDeviceString(1, 0x781, 0x5567, c.serial, c.vendor, c.product, 0x10, "sdb1");
        KvxDevice device;
        ASSERT_TRUE(device.parseDeviceString(text));
        EXPECT_EQ(device.getSerialNumber(), c.parsedSerial);
        EXPECT_EQ(device.getVendorName(), c.parsedVendor);
        EXPECT_EQ(device.getAccessRight(), 0x10u);
        EXPECT_EQ(device.getBsdNames(), std::vector<std::string>{"/dev/sdb1"});
    }
    EXPECT_EQ(kDeviceString(0x1d, 0, 0xabc, "", "", "", 1), "1d\t0\tabc\t\t\t\t1");
}

TEST(KvxDeviceTest, KernelNamesAreKeptOnceAndForgottenTogether) {
    KvxDevice device;
    device.parseDeviceString("1\t1\t1\tS\t\t\t1\tsdb1");
    device.setBsdName("/dev/sdb1");
    device.setBsdName("sdb2");
    EXPECT_EQ(device.getBsdNames(), (std::vector<std::string>{"/dev/sdb1", "/dev/sdb2"}));
    device.setBsdName("");
    EXPECT_TRUE(device.getBsdNames().empty());
}

class MountPointTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"p1", "p10", "whole"}) mkdir(dir.file(name).c_str(), 0700);
        mounts.add("/dev/sdb10", dir.file("p10"));
        mounts.add("/dev/sdb", dir.file("whole"));
        mounts.add("/dev/sdb1", dir.file("p1"));
        mounts.add("/dev/sdc1", "/no/such/dir");
    }
    TempDir dir;
    MountTable mounts;
};

TEST_F(MountPointTest, AnEntryMatchesAKernelNameExactly) {
    KvxDevice* device = kvx::test::newDevice(1, 0x781, 0x5567, "SN1", 1, "", "", "sdb1");
    std::unique_ptr<KvxDevice> owned(device);
    EXPECT_EQ(device->getMountPoint(false), std::vector<std::string>{dir.file("p1")});
    // The size is that of the mounted file system, as df reads it.
    const std::string size = kvx::test::commandOutput("df -B1 --output=size " + dir.file("p1") + " | tail -n 1");
    EXPECT_EQ(device->getDeviceSize(), std::stoll(size));
    struct stat st;
    ASSERT_EQ(stat(dir.file("p1").c_str(), &st), 0);
    EXPECT_EQ(device->getFsDeviceId(), static_cast<uint64_t>(st.st_dev));

    device->setBsdName("sdb10");
    EXPECT_EQ(device->getMountPoint(false), (std::vector<std::string>{dir.file("p10"), dir.file("p1")}))
        << "in the order of the mount table";

    KvxDevice* gone = kvx::test::newDevice(1, 0x781, 0x5567, "SN2", 1, "", "", "sdc1");
    std::unique_ptr<KvxDevice> ownedGone(gone);
    EXPECT_EQ(gone->getMountPoint(false), std::vector<std::string>{"/no/such/dir"});
    EXPECT_EQ(gone->getDeviceSize(), 0);
}

TEST_F(MountPointTest, OnlyStorageTypesHaveMountPointsAndTheListIsKeptUntilRefreshed) {
    for (uint32_t type : {14u, 20u, 2u}) {
        std::unique_ptr<KvxDevice> other(kvx::test::newDevice(type, 1, 1, "S", 1, "", "", "sdb1"));
        EXPECT_TRUE(other->getMountPoint(true).empty()) << type;
    }
    for (uint32_t type : {1u, 6u, 8u, 10u, 28u}) {
        std::unique_ptr<KvxDevice> storage(kvx::test::newDevice(type, 1, 1, "S", 1, "", "", "sdb1"));
        EXPECT_EQ(storage->getMountPoint(false).size(), 1u) << type;
    }

    std::unique_ptr<KvxDevice> device(kvx::test::newDevice(1, 1, 1, "S", 1, "", "", "sdb1"));
    ASSERT_EQ(device->getMountPoint(false).size(), 1u);
    mounts.add("/dev/sdb1", dir.file("whole"));
    EXPECT_EQ(device->getMountPoint(false).size(), 1u) << "the table is not read again";
    EXPECT_EQ(device->getMountPoint(true).size(), 2u);

    KvxDevice::setMountTable(dir.file("missing"));
    EXPECT_TRUE(device->getMountPoint(true).empty());
}

class DeviceRowTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("main.db");
};

TEST_F(DeviceRowTest, SaveWritesTheFourteenColumnsAndReplacesTheSameIdentity) {
    {
        DbConnection database(path);
        KvxDevice device;
        ASSERT_TRUE(device.parseDeviceString("1\t781\t5567\tSN1\tSanDisk\tCruzer\t3"));
        device.setUserDescription("mine");
        device.setUserDescription(nullptr);
        ASSERT_TRUE(device.save(database));
        device.setConnected(true);
        device.setAccessRight(0);
        ASSERT_TRUE(device.save(database));
        KvxDevice other = kvx::test::deviceValue(1, 0x781, 0x5567, "sn1");
        ASSERT_TRUE(other.save(database)) << "a serial of another case is another device";
    }
    EXPECT_EQ(kvx::test::sqliteCli(path,
                                   "select device_type, vendor_id, product_id, serial_number, access_right, connected, "
                                   "vendor_name, product_name, user_description, otp_code, "
                                   "length(last_connect_time) from devices order by serial_number;"),
              "1|1921|21863|SN1|0|1|SanDisk|Cruzer|mine|" + OtpUtils::makeDeviceCode(1, 0x781, 0x5567, "SN1") +
                  "|19\n1|1921|21863|sn1|1|0||||" + OtpUtils::makeDeviceCode(1, 0x781, 0x5567, "sn1") + "|0\n");
}

TEST_F(DeviceRowTest, RowsWrittenByAnotherClientLoadWithTheirDeviceCode) {
    { DbConnection database(path); }
    kvx::test::sqliteCli(path,
                         "insert into devices (device_type, vendor_id, product_id, serial_number, access_right, "
                         "connected, vendor_name, device_size, otp_code) values "
                         "(1, 1921, 21863, 'SN1', 3, 5, 'SanDisk', 8000000, NULL), "
                         "(0, 1, 1, 'Z', 1, 0, NULL, NULL, 'ABCD');");
    DbConnection database(path);
    DevicesList list(database);
    std::lock_guard<std::recursive_mutex> lock(list.getMutex());
    std::vector<KvxDevice> loaded;
    for (KvxDevice* device : list) loaded.push_back(*device);
    ASSERT_EQ(loaded.size(), 2u);
    const KvxDevice& stick = loaded[0].getDeviceType() == 1 ? loaded[0] : loaded[1];
    EXPECT_TRUE(stick.isConnected());
    EXPECT_EQ(stick.getOtpCode(), OtpUtils::makeDeviceCode(1, 0x781, 0x5567, "SN1"));
    EXPECT_EQ(stick.getVendorName(), "SanDisk");
    KvxDevice copy = stick;
    EXPECT_EQ(copy.getDeviceSize(), 8000000);
}

TEST(KvxDeviceOrderTest, IdentityCountsCaseOrderDoesNot) {
    const KvxDevice a = kvx::test::deviceValue(1, 1, 1, "abc");
    const KvxDevice b = kvx::test::deviceValue(1, 1, 1, "ABC");
    EXPECT_NE(a, b);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(kvx::test::deviceValue(0xFFFFFFFF, 9, 9, "") < kvx::test::deviceValue(0, 0, 0, ""))
        << "types compare as signed numbers";
    EXPECT_TRUE(kvx::test::deviceValue(1, 1, 2, "") < kvx::test::deviceValue(1, 2, 1, ""));

    KvxDevice connected = a;
    connected.setConnected(true);
    const std::string stamp = connected.getLastConnectTime();
    EXPECT_EQ(stamp.size(), 19u);
    connected.setConnected(false);
    EXPECT_EQ(connected.getLastConnectTime(), stamp);
}

// One record is refilled for every change: a copied text outlives the
// caller's, and the refresh type set only grows.
TEST(DeviceListEventTest, RefillsKeepCopiesAndTypes) {
    TempDir dir;
    DbConnection database(dir.file("main.db"));
    DevicesList list(database);
    DeviceListEvent event(&list, nullptr);
    EXPECT_EQ(&event.devices(), &list);
    EXPECT_EQ(event.kind(), DeviceListEvent::kEmpty);
    {
        std::string text = "1\t781\t5567\tSN1\t\t\t1";
        event.setDevice(&text, true, true);
        text.assign("changed");
    }
    EXPECT_EQ(event.kind(), DeviceListEvent::kConnected);
    EXPECT_EQ(event.deviceText(), "1\t781\t5567\tSN1\t\t\t1");

    std::string shared = "14\t1\t1\tP\t\t\t0";
    event.setDevice(&shared, false, false);
    shared += "\tmore";
    EXPECT_EQ(event.kind(), DeviceListEvent::kDisconnected);
    EXPECT_EQ(event.deviceText(), shared);

    const std::vector<std::string> attached = {"1\t1\t1\tA\t\t\t1"};
    const uint32_t first[] = {1, 6};
    const uint32_t second[] = {14};
    event.setRefresh(&attached, first, 2);
    event.setRefresh(&attached, second, 1);
    EXPECT_EQ(event.kind(), DeviceListEvent::kRefresh);
    EXPECT_EQ(event.deviceTexts(), &attached);
    EXPECT_EQ(event.deviceTypes(), (std::set<uint32_t>{1, 6, 14}));
}

}  // namespace
