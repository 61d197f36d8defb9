// What a user holds gets no file past the running daemon and holds up no one
// else's access: a process whose main thread has exited, read from by its
// other thread; a write lease on the user's own file. The stick is an ext4
// image at /media/u/STICK under a blocking card policy; "/home" is a fixed
// path (its own file system in the test's namespace); the users are uid 1500
// and 1501.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "StickDaemonTest.h"

using namespace kvx::test;

namespace {

using reply::map;
using reply::text;

constexpr uid_t kUser = 1500;
constexpr uid_t kOtherUser = 1501;
const char kHome[] = "/home/kvxu";
const char kCards[] = "paid with 4111111111111111 and 4012888888881881\n";
const char kNotes[] = "quarterly meeting notes\n";

class OnAccessHoldersE2ETest : public StickDaemonTest {
protected:
    void fillStick() override {
        std::ofstream(std::string(kStick) + "/cards.txt") << kCards;
        std::ofstream(std::string(kStick) + "/notes.txt") << kNotes;
        makeFolders(kHome);
        ASSERT_EQ(chown(kHome, kUser, kUser), 0);
        for (const char* name : {"/own.txt", "/notes.txt"}) {
            const std::string path = std::string(kHome) + name;
            std::ofstream(path) << kNotes;
            ASSERT_EQ(chown(path.c_str(), kUser, kUser), 0) << path;
        }
    }

    // The card policy on removable storage; waits until the fixed paths are
    // marked too.
    void start() {
        startWithStickPolicy("filter_ql=29\n", "1", map({{"credit-card", map({{"visa", text("1")}})}}));
        if (HasFatalFailure()) return;
        ASSERT_TRUE(waitForLog("Adding path: '/home', removable: 0", m_logStart)) << logSinceStart();
    }

    static std::string stick(const char* name) { return std::string(kStick) + "/" + name; }

    // The lines of /proc/locks that are leases on the file at `path`.
    static std::string leasesOn(const std::string& path) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) return std::string();
        char id[64];
        snprintf(id, sizeof(id), " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                 static_cast<unsigned long long>(st.st_ino));
        std::ifstream locks("/proc/locks");
        std::string line, found;
        while (std::getline(locks, line))
            if (line.find(" LEASE ") != std::string::npos && line.find(id) != std::string::npos) found += line + "\n";
        return found;
    }
};

}  // namespace

// A thread goes on reading after its process's main thread has exited, so
// "/proc/<pid>/exe" cannot be read: the card file is still refused, a clean
// file still read.
TEST_F(OnAccessHoldersE2ETest, AThreadWhoseMainThreadHasExitedIsDecidedAsAnyOther) {
    start();
    if (HasFatalFailure()) return;
    EXPECT_EQ(accessAsStranger(stick("cards.txt"), Access::ReadFromThreadOfExitedLeader, kUser), EPERM)
        << logSinceStart();
    EXPECT_EQ(accessAsStranger(stick("notes.txt"), Access::ReadFromThreadOfExitedLeader, kUser), 0) << logSinceStart();
    EXPECT_EQ(stopDaemon(), 0);
}

// A user takes a write lease on his own file and reads from it: the daemon
// cannot open the file for that read without breaking his lease. While the
// lease is still held, its break begun by that very read, other users' and
// root's accesses on the marked file systems are answered (a reader waiting
// on the lease held them all for the kernel's lease-break time, 45 s); his
// own read is refused.
TEST_F(OnAccessHoldersE2ETest, ALeaseOnAUsersOwnFileHoldsUpNoOneElse) {
    start();
    if (HasFatalFailure()) return;
    const std::string own = std::string(kHome) + "/own.txt";
    int talk[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, talk), 0);
    // Tells "l" once leased, then its read's errno as a byte; gives the lease
    // back when told.
    const pid_t holder = forkStranger(
        [&] {
            if (!becomeUser(kUser) || signal(SIGIO, SIG_IGN) == SIG_ERR) _exit(1);
            const int fd = open(own.c_str(), O_RDONLY);
            if (fd < 0) _exit(2);
            // Refused while the daemon's decision of the open still holds the file.
            bool leased = false;
            for (int i = 0; i < 2500 && !(leased = fcntl(fd, F_SETLEASE, F_WRLCK) == 0); ++i) usleep(10 * 1000);
            char byte = 0;
            if (!leased || write(talk[1], "l", 1) != 1) _exit(3);
            const char result = static_cast<char>(read(fd, &byte, 1) == 1 ? 0 : errno);
            if (write(talk[1], &result, 1) != 1 || read(talk[1], &byte, 1) != 1) _exit(4);
            fcntl(fd, F_SETLEASE, F_UNLCK);
            _exit(0);
        },
        kAccessWatchdogSeconds, talk[1]);
    close(talk[1]);
    char byte = 0;
    ASSERT_EQ(read(talk[0], &byte, 1), 1) << "the holder failed: " << waitStranger(holder);
    // The daemon has tried to open the file for his read.
    ASSERT_TRUE(eventually([&] { return leasesOn(own).find("BREAKING") != std::string::npos; }))
        << leasesOn(own) << logSinceStart();

    struct Case {
        const char* name;
        std::string path;
        uid_t uid;
        int error;
    } cases[] = {
        {"another user's clean read on the stick", stick("notes.txt"), kOtherUser, 0},
        {"another user's card read on the stick", stick("cards.txt"), kOtherUser, EPERM},
        {"root's read in the same home", std::string(kHome) + "/notes.txt", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(accessAsStranger(c.path, Access::Read, c.uid), c.error) << logSinceStart();
        EXPECT_NE(leasesOn(own), "") << "answered while the lease is held";
    }
    ASSERT_EQ(read(talk[0], &byte, 1), 1);
    EXPECT_EQ(byte, EPERM) << "the holder's own read";
    EXPECT_EQ(write(talk[0], "r", 1), 1);
    close(talk[0]);
    EXPECT_EQ(waitStranger(holder), 0);
    // His file is his again once he gave the lease back.
    EXPECT_EQ(accessAsStranger(own, Access::Read, kUser), 0) << logSinceStart();
    EXPECT_EQ(stopDaemon(), 0);
}
