#include "base/FsEventCallbacks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "EventsLogTestSupport.h"
#include "ShadowTestSupport.h"
#include "base/FileShadower.h"
#include "base/FsEvent.h"
#include "linux/TestDevices.h"

using kvx::FsEventCallbacks;
using kvx::test::EventsLogRig;

namespace {

// A stick (type 1) mounted on a folder of the rig, a network share (type
// 29), and the callbacks shadowing into the rig's "shadow" folder.
class FsEventCallbacksTest : public ::testing::Test {
protected:
    FsEventCallbacksTest()
        : stick(rig.dir.file("stick")),
          share(rig.dir.file("share")),
          callbacks(rig.devices, *rig.eventsLog, rig.options, nullptr, rig.dir.file("shadow")) {
        for (const auto& device : {std::make_pair(1u, stick), std::make_pair(29u, share)}) {
            mkdir(device.second.c_str(), 0755);
            const std::string kernelName = "/dev/sd" + std::to_string(device.first);
            mounts.add(kernelName, device.second);
            KvxDevice* made =
                kvx::test::newDevice(device.first, 1, 1, "SN" + std::to_string(device.first), 1, "", "", kernelName);
            made->setConnected(true);
            rig.devices.addDevice(made);
            (device.first == 29 ? shareDevice : stickDevice) = made;
        }
    }
    void options(int tracing, int nsTracing, int shadowing = 0) {
        rig.options.setOptionInt("mode.tracing", tracing, false);
        rig.options.setOptionInt("mode.nstracing", nsTracing, false);
        rig.options.setOptionInt("mode.shadowing", shadowing, false);
        rig.options.setOptionInt("shadowing.size.min", 0, false);
        rig.options.setOptionInt("shadowing.size.max", 100, false);
    }
    std::string rows() {
        return rig.query(
            "select group_concat(event_type || ' ' || file_name, ',') from (select * from events_log order by "
            "event_id)");
    }
    FsEvent event(const std::string& path) {
        FsEvent e;
        e.setPath(path);
        return e;
    }

    kvx::test::MountTable mounts;
    EventsLogRig rig;
    const std::string stick;
    const std::string share;
    FsEventCallbacks callbacks;
    KvxDevice* stickDevice = nullptr;  // owned by the device list
    KvxDevice* shareDevice = nullptr;
};

}  // namespace

TEST_F(FsEventCallbacksTest, AllowedAccessesOnDevicesBecomeReadOrWriteEvents) {
    struct Case {
        const char* name;
        int tracing, nsTracing;
        uint64_t mask;
        const char* row;  // "" when nothing is logged
    } cases[] = {
        {"closed after writing on a stick", 1, 0, FAN_CLOSE_WRITE, "6"},
        {"modified and closed", 1, 0, FAN_MODIFY | FAN_CLOSE_WRITE, "6"},
        {"open and access permission together", 1, 0, FAN_OPEN_PERM | FAN_ACCESS_PERM, "5"},
        {"tracing off", 0, 1, FAN_CLOSE_WRITE, ""},
        {"read permission alone", 1, 0, FAN_OPEN_PERM, ""},
        {"access permission alone", 1, 0, FAN_ACCESS_PERM, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options(c.tracing, c.nsTracing);
        const std::string path = stick + "/f" + std::to_string(n++);
        rig.query("delete from events_log");
        callbacks.traceAccess(-1, path, c.mask);
        EXPECT_EQ(rows(), *c.row ? std::string(c.row) + " " + path : "NULL");
    }
    options(1, 1);
    callbacks.traceAccess(-1, rig.dir.file("elsewhere/x"), FAN_CLOSE_WRITE);
    EXPECT_EQ(rows(), "NULL") << "not on a device";
}

// Network shares have a tracing option of their own.
TEST_F(FsEventCallbacksTest, TracingOptionByDeviceType) {
    struct Case {
        int tracing, nsTracing;
        bool share;
        bool traced;
    } cases[] = {
        {1, 0, false, true},
        {0, 1, false, false},
        {1, 0, true, false},
        {0, 1, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        options(c.tracing, c.nsTracing);
        FsEvent e = event("/x/" + std::to_string(n++));
        e.setDevice(c.share ? shareDevice : stickDevice);
        EXPECT_EQ(callbacks.shouldTrace(e), c.traced) << c.tracing << c.nsTracing << c.share;
    }
}

TEST_F(FsEventCallbacksTest, LoggedWriteIsShadowedOnceWithinTheWindow) {
    options(1, 0, 1);
    const std::string path = stick + "/report.txt";
    std::ofstream(path) << "quarterly notes\n";
    const kvx::test::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    callbacks.traceAccess(fd.get(), path, FAN_CLOSE_WRITE);
    callbacks.traceAccess(fd.get(), path, FAN_CLOSE_WRITE);
    EXPECT_EQ(rows(), "6 " + path);
    const std::string id = rig.query("select printf('%x', event_id) from events_log");
    std::ifstream copy(rig.dir.file("shadow/" + id));
    std::string text;
    std::getline(copy, text);
    EXPECT_EQ(text, "quarterly notes");
}

// The event of a write, its hash and its shadow copy are all of the file
// the access wrote, read through its descriptor: a user who swapped its
// folder for a link to a folder of root's after his close gets neither the
// size, the hash nor the content of root's file of that name.
TEST_F(FsEventCallbacksTest, AWriteIsRecordedAndShadowedFromItsDescriptorNotItsPath) {
    options(1, 0, 1);
    const std::string rootOnly = rig.dir.file("root-only");
    ASSERT_EQ(mkdir(rootOnly.c_str(), 0700), 0);
    std::ofstream(rootOnly + "/report.txt") << "root's own file, longer than the user's\n";
    const std::string folder = stick + "/sh0";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/report.txt";
    std::ofstream(path) << "harmless notes\n";
    const kvx::test::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    ASSERT_EQ(rename(folder.c_str(), (folder + ".old").c_str()), 0);
    ASSERT_EQ(symlink(rootOnly.c_str(), folder.c_str()), 0);

    callbacks.traceAccess(fd.get(), path, FAN_CLOSE_WRITE);
    EXPECT_EQ(rows(), "6 " + path);
    const std::string userHash = kvx::test::toolOutput({"/usr/bin/md5sum", folder + ".old/report.txt"}).substr(0, 32);
    EXPECT_EQ(rig.query("select file_size || ' ' || file_hash from events_log"), "15 " + userHash);
    const std::string id = rig.query("select printf('%x', event_id) from events_log");
    std::ifstream copy(rig.dir.file("shadow/" + id));
    std::string text;
    std::getline(copy, text);
    EXPECT_EQ(text, "harmless notes");
}

TEST_F(FsEventCallbacksTest, DuplicateWindowAndSweeps) {
    const FsEventCallbacks::Clock::time_point t0 = FsEventCallbacks::Clock::now();
    const auto at = [&](int seconds) { return t0 + std::chrono::seconds(seconds); };
    const FsEvent a = event("/media/u/a");
    EXPECT_FALSE(callbacks.isDuplicateEvent(a, at(0)));
    EXPECT_TRUE(callbacks.isDuplicateEvent(a, at(10)));
    EXPECT_TRUE(callbacks.isDuplicateEvent(a, at(15)));
    EXPECT_FALSE(callbacks.isDuplicateEvent(a, at(20))) << "a duplicate keeps the first time";
    EXPECT_TRUE(callbacks.isDuplicateEvent(a, at(30)));

    // Entries older than the window go at the next sweep (every 50th call,
    // above 100 entries).
    for (int i = 0; i < 120; ++i) callbacks.isDuplicateEvent(event("/old/" + std::to_string(i)), at(0));
    for (int i = 0; i < 50; ++i) callbacks.isDuplicateEvent(event("/new/" + std::to_string(i)), at(40));
    EXPECT_LE(callbacks.recentEventCount(), 51u);
    // More than 500 fresh entries are all forgotten by a sweep.
    for (int i = 0; i < 600; ++i) callbacks.isDuplicateEvent(event("/fresh/" + std::to_string(i)), at(41));
    EXPECT_LT(callbacks.recentEventCount(), 150u);
}
