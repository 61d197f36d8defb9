// The end-to-end fixtures themselves, in the private mount namespace: what
// later tests build on must hold on this machine.

#include <gtest/gtest.h>
#include <pwd.h>

#include "DaemonTest.h"
#include "LoopImage.h"
#include "SystemBus.h"

using namespace kvx::test;

namespace {

class SharedFixturesTest : public DaemonTest {};

TEST_F(SharedFixturesTest, TestUserExistsOnlyHere) {
    TestConsoleUser user(*m_paths, "kvxfixture", 1977);
    ASSERT_TRUE(user.ok());
    struct passwd* entry = getpwnam("kvxfixture");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->pw_uid, 1977u);
    EXPECT_STREQ(entry->pw_dir, "/home/kvxfixture");
    struct stat st;
    ASSERT_EQ(stat("/home/kvxfixture", &st), 0);
    EXPECT_EQ(st.st_uid, 1977u);
    // A child sees the same user.
    EXPECT_EQ(runToEnd({"/usr/bin/id", "-u", "kvxfixture"}).output, "1977\n");
}

TEST_F(SharedFixturesTest, Ext4ImageIsMountedThroughALoopDevice) {
    std::string device;
    {
        LoopImage image("/var/tmp/kvx-client/disk.img", "/media/kvxtest/STICK");
        ASSERT_TRUE(image.ok()) << image.error();
        device = image.device();
        EXPECT_EQ(device.rfind("/dev/loop", 0), 0u) << device;
        std::ofstream(image.mountPoint() + "/file.txt") << "hello";
        EXPECT_EQ(readFile(image.mountPoint() + "/file.txt"), "hello");
    }
    EXPECT_EQ(LoopImage::sourceOf("/media/kvxtest/STICK"), "");
}

TEST_F(SharedFixturesTest, VfatNeedsTheKernelsSupport) {
    LoopImage image("/var/tmp/kvx-client/vfat.img", "/media/kvxtest/VFAT", 16, "vfat");
    if (!kernelHasFilesystem("vfat")) {
        EXPECT_FALSE(image.ok());
        GTEST_SKIP() << image.error();
    }
    EXPECT_TRUE(image.ok()) << image.error();
}

// The fixture's own paths stand for a machine where the product is installed
// (its folders exist): a nested cover still hides the whole folder, and what
// a test writes there is gone with it. "/Users" exists only in the namespace.
TEST_F(SharedFixturesTest, WholeSystemFoldersAreCoveredWhateverTheMachineHolds) {
    const std::vector<std::string> folders = {"/var/tmp",  "/media",
                                              "/home",     "/Users",
                                              "/etc/cups", "/opt",
                                              "/var/opt",  "/var/log",
                                              "/run",      "/lib/systemd/system",
                                              kUnitFolder, "/etc/xdg/autostart"};
    for (const std::string& folder : folders) std::ofstream(folder + "/outer").flush();
    {
        PrivatePaths inner;
        ASSERT_TRUE(inner.ok());
        for (const std::string& folder : folders) {
            EXPECT_FALSE(exists(folder + "/outer")) << folder << " is not covered";
            std::ofstream(folder + "/inner").flush();
            EXPECT_TRUE(exists(folder + "/inner")) << folder;
        }
        EXPECT_TRUE(exists("/var/tmp/kvx-client")) << "the daemon's folders are made";
    }
    for (const std::string& folder : folders) {
        EXPECT_TRUE(exists(folder + "/outer")) << folder;
        EXPECT_FALSE(exists(folder + "/inner")) << folder;
    }
}

TEST_F(SharedFixturesTest, SystemBusAtTheSystemPath) {
    if (!haveDbusMock()) GTEST_SKIP() << "dbus-daemon, dbus-send or python3-dbusmock missing";
    TestConsoleUser user(*m_paths);
    ASSERT_TRUE(user.ok());
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.ok());
    ASSERT_TRUE(bus.startLogind(user.uid(), user.name()));
    std::string reply;
    ASSERT_EQ(bus.send({"--dest=org.freedesktop.login1", "/org/freedesktop/login1",
                        "org.freedesktop.login1.Manager.ListSessions"},
                       &reply),
              0);
    EXPECT_NE(reply.find(user.name()), std::string::npos) << reply;
    // Another user may use the bus too.
    RunResult asUser = runToEnd({"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid()),
                                 "--regid=" + std::to_string(user.uid()), "--clear-groups", "/usr/bin/dbus-send",
                                 "--system", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus.GetId"});
    EXPECT_EQ(asUser.exitCode(), 0) << asUser.output;
}

// A write whose reader has gone fails and the test goes on: a child that
// ended, and a held run that closes the FIFO between release()'s open and
// its write (the order forced here by opening the FIFO as that run would).
TEST(SharedPipesTest, AWriteWhoseReaderHasGoneFailsInsteadOfEndingTheTest) {
    Child ended;
    ASSERT_TRUE(ended.start({"/bin/true"}));
    EXPECT_EQ(ended.wait(), 0);
    EXPECT_FALSE(ended.writeLine("go"));

    const TempDir folder;
    const std::string fifo = folder.file("go");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int run = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(run, 0);
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    close(run);
    errno = 0;
    EXPECT_EQ(writeUnlessReaderGone(writer, "go\n", 3), -1);
    EXPECT_EQ(errno, EPIPE);
    close(writer);
}

}  // namespace
