#pragma once
// The daemon against the mock management server with the UDisks2 mock on a
// private system bus; with a USB stick: an ext4 image at /media/u/STICK
// announced by the mock, and a removable-storage policy.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AccessProbe.h"
#include "DaemonTest.h"
#include "UDisks2Bus.h"

namespace kvx::test {

inline constexpr char kStick[] = "/media/u/STICK";
// Where the daemon moves blocked copies off removable media.
inline constexpr char kStickRecoveryFolder[] = "/home/shared/KVX/RecoveredFiles/RemovableDevices";

// The mock knows the system disk only.
class DisksDaemonTest : public DaemonServerTest {
protected:
    void SetUp() override {
        DaemonServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!haveDbusMock()) GTEST_SKIP() << "dbus-daemon, dbus-send or python3-dbusmock missing";
        m_disks.reset(new UDisks2Bus("/var/tmp/kvx-client/udisks2.log"));
        ASSERT_TRUE(m_disks->ok());
        m_disks->addSystemDisk();
    }
    void TearDown() override {
        m_daemon.reset();
        m_disks.reset();
        DaemonServerTest::TearDown();
    }

    std::unique_ptr<UDisks2Bus> m_disks;
};

class StickDaemonTest : public DisksDaemonTest {
protected:
    void SetUp() override {
        DisksDaemonTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_stick.reset(
            new LoopImage("/var/tmp/kvx-client/stick.img", kStick, stickSizeMiB(), "ext4", "", stickMkfsOptions()));
        ASSERT_TRUE(m_stick->ok()) << m_stick->error();
        fillStick();
        if (HasFatalFailure()) return;
        m_disks->describe(*m_stick, "stick", true);
    }
    void TearDown() override {
        m_daemon.reset();
        m_stick.reset();
        DisksDaemonTest::TearDown();
    }

    // Puts the test's files in place once the stick is mounted, before the
    // mock announces it.
    virtual void fillStick() {}
    // The stick's image: its size and the options of its mkfs.ext4.
    virtual unsigned stickSizeMiB() const { return 16; }
    virtual std::vector<std::string> stickMkfsOptions() const { return {}; }

    // Starts the daemon with `options` and one removable-storage policy of
    // `action` for `content` (no "policy-id": what an ordinary stick
    // matches), the server's `extraRules` first, and waits until the stick
    // is watched. The policy is served as a server does, to a ping whose
    // hash differs (at most the first `times` pings when `times` > 0): each
    // load empties the scan cache and drops the remembered answers.
    void startWithStickPolicy(const std::string& options, const std::string& action, const reply::Node& content,
                              const std::vector<std::string>& extraRules = {}, int times = 0) {
        writeOptions(serverOptions(options));
        startWithPolicies(reply::map({{"Usb", reply::policy({{"policy-action", reply::text(action)},
                                                             {"content", content},
                                                             {"removable-storage", reply::text("1")}})}}),
                          "OA1", "Usb", times, extraRules);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(waitForLog(std::string("FilesystemMonitor adding mounted removable device: ") + kStick, m_logStart))
            << logSinceStart();
    }

    // The errno of opening and reading `path`, 0 when both worked.
    static int readError(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return errno;
        char buffer[64];
        const int result = read(fd, buffer, sizeof(buffer)) >= 0 ? 0 : errno;
        close(fd);
        return result;
    }

    // The daemon has left reads of the file at `path` to the kernel (an
    // ignore mask for read permission on its inode).
    bool readsRemembered(const std::string& path) const {
        struct stat st;
        if (!m_daemon || stat(path.c_str(), &st) != 0) return false;
        char inode[32];
        snprintf(inode, sizeof(inode), "ino:%llx ", static_cast<unsigned long long>(st.st_ino));
        for (const std::string& line : fanotifyMarks(m_daemon->pid())) {
            const size_t ignored = line.find("ignored_mask:");
            if (line.find(inode) == std::string::npos || ignored == std::string::npos) continue;
            if ((std::stoull(line.substr(ignored + 13), nullptr, 16) & 0x20000) != 0) return true;
        }
        return false;
    }

    std::unique_ptr<LoopImage> m_stick;
};

}  // namespace kvx::test
