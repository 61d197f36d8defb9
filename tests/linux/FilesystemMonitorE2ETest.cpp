// The built daemon's fanotify monitor: a mount under "/home/" present at
// start is marked, accesses there are answered, and the marks go at stop.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "AccessProbe.h"
#include "DaemonTest.h"
#include "LoopImage.h"

using namespace kvx::test;

namespace {

class FilesystemMonitorE2ETest : public DaemonTest {
protected:
    // The daemon's fanotify mark on the mount at `mountPoint`, or "".
    std::string markOf(const std::string& mountPoint) { return fanotifyMarkOn(m_daemon->pid(), mountPoint); }
};

TEST_F(FilesystemMonitorE2ETest, HomeMountIsMarkedAnsweredAndReleasedAtStop) {
    LoopImage alice("/tmp/alice-home.img", "/home/alice");
    ASSERT_TRUE(alice.ok()) << alice.error();
    std::ofstream("/home/alice/report.txt") << "quarterly figures\n";
    // A 10 s decision deadline: no read here may be answered without its
    // decision.
    writeOptions("time_unit_ms=20\nonaccess_time_unit_ms=1000\n");
    startDaemon(false);

    ASSERT_TRUE(eventually([&] { return !markOf("/home/alice").empty(); })) << log();
    // Opens and reads in one group, close-after-write in another.
    EXPECT_NE(markOf("/home/alice").find("mask:30000 "), std::string::npos) << markOf("/home/alice");
    EXPECT_NE(markOf("/home/alice").find("mask:8 "), std::string::npos) << markOf("/home/alice");
    EXPECT_NE(log().find("Adding path: '/home/alice', removable: 1"), std::string::npos);
    EXPECT_TRUE(markOf("/home").empty()) << "only mounts below /home/";

    // Reads are answered (the watchdog fails a read that waits 30 s), by
    // strangers and by programs started from elsewhere.
    EXPECT_EQ(accessAsStranger("/home/alice/report.txt"), 0);
    const StrangerRun cat = runAsStranger({"/bin/cat", "/home/alice/report.txt"});
    EXPECT_EQ(cat.exitCode, 0) << cat.errors;
    EXPECT_EQ(accessAsStranger("/home/alice/new.txt", Access::Write), 0);

    EXPECT_EQ(stopDaemon(), 0);
    const std::string text = logSinceStart();
    EXPECT_NE(text.find("filesystem monitoring threads finished"), std::string::npos) << text;
    EXPECT_NE(text.find("decision fallbacks: 0 timed out and allowed, 0 timed out and denied, 0 allowed with the "
                        "queue full, 0 denied with the queue full, 0 notifications dropped"),
              std::string::npos)
        << text;
    EXPECT_LT(text.find("filesystem monitoring threads finished"), text.find("capOnAccessScanner_ stopped"));
    EXPECT_EQ(accessAsStranger("/home/alice/report.txt"), 0);
}

}  // namespace
