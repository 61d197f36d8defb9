// The events log of the built kvx-client-daemon while its database folder is
// full, as root in a private mount namespace: a small tmpfs over the folder,
// filled after the start. The notifier's settings changes go on being
// answered, their events wait in memory, and once space returns every one of
// them is stored and reaches the mock management server.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "DaemonTest.h"
#include "TestUtil.h"

using namespace kvx::test;

namespace {

const char kDataFolder[] = "/var/opt/quorvex/kvx-client";
const char kFiller[] = "/var/opt/quorvex/kvx-client/filler";

class EventsLogSpaceE2ETest : public DaemonServerTest {
protected:
    void SetUp() override {
        DaemonServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        installProbe(kNotifierPath);
        makeFolders(kDataFolder, 0700);
        ASSERT_EQ(mount("tmpfs", kDataFolder, "tmpfs", 0, "size=8m,mode=0700"), 0) << strerror(errno);
        m_mounted = true;
        writeOptions(serverOptions("filter_ql=43\n"));
    }
    void TearDown() override {
        m_daemon.reset();
        if (m_mounted) umount2(kDataFolder, MNT_DETACH);
        DaemonServerTest::TearDown();
    }

    // Fills the file system of the database folder; true when no byte is left.
    static bool fill() {
        const int fd = open(kFiller, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        static const char block[65536] = {0};
        for (size_t size = sizeof(block); size > 0; size /= 2) {
            while (write(fd, block, size) == static_cast<ssize_t>(size)) {
            }
        }
        close(fd);
        struct statvfs st;
        return statvfs(kDataFolder, &st) == 0 && st.f_bavail == 0;
    }
    // The notifier's reply to a settings change naming employee `employee`.
    static std::string setSettings(const std::string& employee) {
        return runToEnd({kNotifierPath, "send", kSocketPath, "SET:NOTIFIER:SETTINGS:" + employee + "|555 01||Ops|977"})
            .output;
    }
    static std::string employee(int n) {
        char text[16];
        snprintf(text, sizeof(text), "emp-%02d", n);
        return text;
    }

    bool m_mounted = false;
};

}  // namespace

TEST_F(EventsLogSpaceE2ETest, EventsWaitWhileTheDiskIsFullAndAreUploadedWhenSpaceReturns) {
    serve();
    startDaemon();
    ASSERT_TRUE(waitForRequests("Ping", 1)) << logSinceStart();
    ASSERT_TRUE(fill());

    // A burst of one user's settings changes: all are taken.
    const int kChanges = 20;
    for (int n = 1; n <= kChanges; ++n) EXPECT_EQ(setSettings(employee(n)), "1") << n;
    // The full disk was met: events are waiting.
    ASSERT_TRUE(waitForLog("failed to add event of type: 43; kept to be written later", m_logStart)) << logSinceStart();

    ASSERT_EQ(unlink(kFiller), 0);
    // The employees whose event has not reached the server yet.
    const auto notUploaded = [&] {
        std::string items;
        for (const std::string& item : uploadedItems(43)) items += item;
        std::string missing;
        for (int n = 1; n <= kChanges; ++n)
            if (items.find(">" + employee(n) + "<") == std::string::npos) missing += employee(n) + " ";
        return missing;
    };
    EXPECT_TRUE(eventually([&] { return notUploaded().empty(); })) << notUploaded() << "\n" << logSinceStart();
    EXPECT_EQ(stopDaemon(), 0);
    EXPECT_EQ(logSinceStart().find("could not be stored in the events log and are lost"), std::string::npos);
    EXPECT_EQ(logSinceStart().find("events were lost"), std::string::npos);
}
