// The daemon watches disks through UDisks2: a private system bus at the
// system path with the UDisks2 mock describing loop-mounted ext4 images.

#include <gtest/gtest.h>

#include "DaemonTest.h"
#include "UDisks2Bus.h"

using namespace kvx::test;

namespace {

class DiskMonitorE2ETest : public DaemonTest {
protected:
    void SetUp() override {
        DaemonTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!haveDbusMock()) GTEST_SKIP() << "dbus-daemon, dbus-send or python3-dbusmock missing";
        m_disks.reset(new UDisks2Bus("/var/tmp/kvx-client/udisks2.log"));
        ASSERT_TRUE(m_disks->ok());
        m_udisks = &m_disks->mock();
    }
    void TearDown() override {
        m_daemon.reset();
        m_disks.reset();
        DaemonTest::TearDown();
    }
    QString describe(const LoopImage& image, const QString& name, bool mounted) {
        return m_disks->describe(image, name, mounted);
    }

    std::unique_ptr<UDisks2Bus> m_disks;
    UDisks2Mock* m_udisks = nullptr;
};

TEST_F(DiskMonitorE2ETest, MountedSticksGoToTheScannerAndLaterMountsAreSeen) {
    LoopImage stick("/var/tmp/kvx-client/stick.img", "/media/kvxtest/STICK");
    ASSERT_TRUE(stick.ok()) << stick.error();
    describe(stick, "stick", true);
    // A system disk is never offered to the scanner.
    m_udisks->addBlock("sda1", m_udisks->addDrive("root", {{"ConnectionBus", "sata"}}), "/dev/sda1",
                       {{"HintSystem", true}, {"MountPoints", QStringList{"/"}}});
    LoopImage later("/var/tmp/kvx-client/later.img", "/media/kvxtest/LATER");
    ASSERT_TRUE(later.ok()) << later.error();
    later.unmount();
    const QString laterPath = describe(later, "later", false);

    startDaemon(false);
    ASSERT_TRUE(eventually([&] {
        return logSinceStart().find("FilesystemMonitor adding mounted removable device: /media/kvxtest/STICK") !=
               std::string::npos;
    })) << logSinceStart();
    EXPECT_EQ(logSinceStart().find("FilesystemMonitor adding mounted removable device: /\n"), std::string::npos);

    // Mounted after the start: the manager reports it once it watches.
    LoopImage remounted("/var/tmp/kvx-client/later.img", "/media/kvxtest/LATER");
    ASSERT_TRUE(remounted.ok()) << remounted.error();
    const std::string line = "Mounted: " + laterPath.toStdString();
    ASSERT_TRUE(eventually([&] {
        if (logSinceStart().find(line) != std::string::npos) return true;
        // Monitoring starts a second after the daemon: mount again until seen.
        m_udisks->setMountPoints(laterPath, {});
        m_udisks->setMountPoints(laterPath, {QString::fromStdString(remounted.mountPoint())});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return logSinceStart().find(line) != std::string::npos;
    })) << logSinceStart();
    EXPECT_EQ(stopDaemon(), 0);
    EXPECT_NE(log().find("daemon stopped"), std::string::npos);
}

}  // namespace
