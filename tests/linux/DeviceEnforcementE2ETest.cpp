// Device rights from the management server enforced on disks by the built
// daemon: a private system bus at the system path with the UDisks2 mock
// describing loop-mounted ext4 images whose Unmount really unmounts them.

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <string>

#include "StickDaemonTest.h"
#include "db/SqliteCli.h"

using namespace kvx::test;

namespace {

bool isReadOnly(const std::string& mountPoint) {
    struct statvfs fs {};
    return statvfs(mountPoint.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
}

class DeviceEnforcementE2ETest : public DisksDaemonTest {
protected:
    // A Ping reply (once) that re-provisions one right for every USB stick.
    static std::string rightsPing(const std::string& right, const std::string& hash) {
        return R"({"soap_method": "Ping", "times": 1, "reply": {"soap": {"method": "Ping", "items": {"actions": [],
            "RightsResponse": [{"devicetypeid": "1", "rightid": ")" +
               right + R"(", "policyid": "7"}], "RightsHash": ")" + hash + R"("}}}})";
    }
    // "connected|right" of the device row with this serial.
    static std::string row(const std::string& serial) {
        return sqliteCli(kDatabasePath, "select connected || '|' || access_right from devices where serial_number = '" +
                                            serial + "';");
    }
    // Whether each of Unmount, Eject and PowerOff was asked for.
    std::string blockCalls(const QString& block, const QString& drive) {
        UDisks2Mock& mock = m_disks->mock();
        std::string calls;
        if (!mock.calls(block, "Unmount").isEmpty()) calls += "U";
        if (!mock.calls(drive, "Eject").isEmpty()) calls += "E";
        if (!mock.calls(drive, "PowerOff").isEmpty()) calls += "P";
        return calls.empty() ? "-" : calls;
    }
};

// A deny for USB sticks from a re-provision blocks the stick already there;
// a stick plugged afterwards is recorded (events 1 and 4 reach the server)
// and blocked too. Both are really unmounted.
TEST_F(DeviceEnforcementE2ETest, DenyBlocksAttachedAndPluggedSticks) {
    LoopImage first("/var/tmp/kvx-client/first.img", "/media/kvxtest/FIRST");
    ASSERT_TRUE(first.ok()) << first.error();
    QString firstDrive;
    const QString firstBlock = m_disks->describe(first, "first", true, true, &firstDrive);
    writeOptions(serverOptions("filter_ql=1,2,3,4\n"));
    serve();
    startDaemon();
    ASSERT_TRUE(eventually([&] { return row("FIRST") == "1|1\n"; })) << row("FIRST") << logSinceStart();

    serve({rightsPing("0", "HR1")});
    ASSERT_TRUE(eventually([&] { return blockCalls(firstBlock, firstDrive) == "UEP"; }))
        << blockCalls(firstBlock, firstDrive) << logSinceStart();
    EXPECT_TRUE(eventually([&] { return LoopImage::sourceOf(first.mountPoint()).empty(); }));

    // Powered off, it leaves UDisks2 (its loop device may be reused now).
    ASSERT_TRUE(m_disks->mock().removeDevice(firstBlock));
    ASSERT_TRUE(m_disks->mock().removeDevice(firstDrive));
    LoopImage second("/var/tmp/kvx-client/second.img", "/media/kvxtest/SECOND");
    ASSERT_TRUE(second.ok()) << second.error();
    QString secondDrive;
    const QString secondBlock = m_disks->describe(second, "second", true, true, &secondDrive);
    ASSERT_TRUE(eventually([&] { return blockCalls(secondBlock, secondDrive) == "UEP"; }))
        << blockCalls(secondBlock, secondDrive) << logSinceStart();
    EXPECT_TRUE(eventually([&] { return LoopImage::sourceOf(second.mountPoint()).empty(); }));
    EXPECT_TRUE(eventually([&] { return uploaded(1, "SECOND") && uploaded(4, "SECOND"); }))
        << requests("QuickLogs").size() << " batches; " << row("SECOND");
    EXPECT_EQ(stopDaemon(), 0);
}

// A read-only right remounts the stick read-only; a later re-provision pass
// keeps it mounted read-only and never ejects it.
TEST_F(DeviceEnforcementE2ETest, ReadOnlyRightHoldsThroughLaterPasses) {
    LoopImage stick("/var/tmp/kvx-client/stick.img", "/media/kvxtest/STICK");
    ASSERT_TRUE(stick.ok()) << stick.error();
    QString drive;
    const QString block = m_disks->describe(stick, "stick", true, true, &drive);
    writeOptions(serverOptions("filter_ql=1,2,3,4\n"));
    serve();
    startDaemon();
    ASSERT_TRUE(eventually([&] { return row("STICK") == "1|1\n"; })) << row("STICK") << logSinceStart();

    serve({rightsPing("10", "HR1"), rightsPing("10", "HR2")});
    ASSERT_TRUE(eventually([&] { return isReadOnly(stick.mountPoint()); })) << logSinceStart();
    ASSERT_TRUE(waitForLog("Received 1 new rights, MD5: 'HR2'", m_logStart)) << logSinceStart();
    // The pass after the second re-provision has ended by the next ping.
    const size_t pings = requests("Ping").size();
    ASSERT_TRUE(waitForRequests("Ping", pings + 1));
    EXPECT_EQ(LoopImage::sourceOf(stick.mountPoint()), stick.device());
    EXPECT_TRUE(isReadOnly(stick.mountPoint()));
    EXPECT_EQ(blockCalls(block, drive), "-");
    EXPECT_EQ(stopDaemon(), 0);
}

}  // namespace
