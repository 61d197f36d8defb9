// What a user holds gets no file past the running daemon: a process whose
// main thread has exited, read from by its other thread. The stick is an ext4
// image at /media/u/STICK under a blocking card policy; "/home" is a fixed
// path (its own file system in the test's namespace); the user is uid 1500.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "StickDaemonTest.h"

using namespace kvx::test;

namespace {

using reply::map;
using reply::text;

constexpr uid_t kUser = 1500;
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
