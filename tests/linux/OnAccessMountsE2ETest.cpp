// The running daemon decides a file by what it is, whichever mount a user
// reaches it through: the user's own mount namespace (`unshare -Urm`), an
// overlay the user makes over a monitored folder, a bind mount of the user's;
// and a user's FUSE mount that never answers root, on the way to a folder
// the daemon leaves to the kernel, stalls nothing. The stick is an ext4
// image at /media/u/STICK; "/home" is a fixed path (its own file system in
// the test's namespace); the user is uid 1500, made by setpriv.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FuseStandIn.h"
#include "StickDaemonTest.h"

using namespace kvx::test;

namespace {

using reply::map;
using reply::text;

constexpr uint32_t kUser = 1500;
const char kHome[] = "/home/kvxu";
const char kUserTmp[] = "/tmp/kvxu";
const char kRecovered[] = "/home/shared/KVX/RecoveredFiles/RemovableDevices";
const char kCards[] = "paid with 4111111111111111 and 4012888888881881\n";
const char kNotes[] = "quarterly meeting notes\n";

class OnAccessMountsE2ETest : public StickDaemonTest {
protected:
    void fillStick() override {
        for (const std::string& folder : {std::string(kStick) + "/docs", std::string(kStick) + "/kvxu",
                                          std::string(kHome), std::string(kHome) + "/docs", std::string(kUserTmp)}) {
            makeFolders(folder);
            ASSERT_EQ(chown(folder.c_str(), kUser, kUser), 0) << folder;
        }
        for (const std::string& folder : {std::string(kStick) + "/docs", std::string(kHome) + "/docs"}) {
            std::ofstream(folder + "/held-cards.txt") << kCards;
            std::ofstream(folder + "/notes.txt") << kNotes;
        }
        std::ofstream(std::string(kUserTmp) + "/cards.txt") << kCards;
    }

    // One blocking policy for card numbers on removable storage and in what
    // cat and cp read; waits until the fixed paths are marked too.
    void start() {
        std::vector<reply::Node> apps;
        for (const char* app : {"cat", "cp"}) apps.push_back(map({{"code", text(app)}, {"channel", text("1")}}));
        writeOptions(serverOptions("filter_ql=29\n"));
        startWithPolicies(map({{"Cards", reply::policy({{"policy-action", text("1")},
                                                        {"content", map({{"credit-card", map({{"visa", text("1")}})}})},
                                                        {"removable-storage", text("1")},
                                                        {"app-list-channel", reply::list(apps)}})}}),
                          "MN1", "Cards");
        if (HasFatalFailure()) return;
        ASSERT_TRUE(waitForLog(std::string("FilesystemMonitor adding mounted removable device: ") + kStick, m_logStart))
            << logSinceStart();
        ASSERT_TRUE(waitForLog("Adding path: '/home', removable: 0", m_logStart)) << logSinceStart();
    }

    // `script` run by /bin/sh as the user, in a user and mount namespace of
    // the user's own when `ownNamespace`.
    static std::vector<std::string> asUser(const std::string& script, bool ownNamespace) {
        std::vector<std::string> argv;
        if (ownNamespace) argv = {"/usr/bin/unshare", "-Urm"};
        argv.insert(argv.end(), {"/bin/sh", "-c", script});
        return kvx::test::asUser(kUser, argv);
    }
    static bool exists(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
};

}  // namespace

// The card file read, and copied out by cp, through each view is denied as
// the direct read is; the clean file beside it is read.
TEST_F(OnAccessMountsE2ETest, ReadsThroughAUsersMountsAreDecidedAsDirectReads) {
    start();
    if (HasFatalFailure()) return;
    const std::string overlay =
        "mkdir -p /tmp/kvxu/o /tmp/kvxu/up /tmp/kvxu/wk && rm -rf /tmp/kvxu/up/* && "
        "mount -t overlay ov -o upperdir=/tmp/kvxu/up,workdir=/tmp/kvxu/wk,lowerdir=";
    struct Case {
        const char* name;
        bool ownNamespace;
        std::string view;  // sets V, the folder the two files are read in
    } cases[] = {
        {"the stick, directly", false, "V=/media/u/STICK/docs"},
        {"the stick, own namespace", true, "V=/media/u/STICK/docs"},
        {"the stick, overlay", true, overlay + "/media/u/STICK/docs /tmp/kvxu/o && V=/tmp/kvxu/o"},
        {"a home folder, directly", false, "V=/home/kvxu/docs"},
        {"a home folder, own namespace", true, "V=/home/kvxu/docs"},
        {"a home folder, overlay", true, overlay + "/home/kvxu/docs /tmp/kvxu/o && V=/tmp/kvxu/o"},
        {"a home folder bound at a hidden folder of the home", true,
         "mkdir -p /home/kvxu/.hide && mount --bind /home/kvxu/docs /home/kvxu/.hide && V=/home/kvxu/.hide"},
        {"a home folder bound outside every monitored path", true,
         "mkdir -p /tmp/kvxu/b && mount --bind /home/kvxu/docs /tmp/kvxu/b && V=/tmp/kvxu/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = runToEnd(asUser(c.view + " || exit 9; rm -f /tmp/kvxu/copy.txt; cat \"$V/notes.txt\"; "
                                                       "cat \"$V/held-cards.txt\"; cp \"$V/held-cards.txt\" "
                                                       "/tmp/kvxu/copy.txt && cat /tmp/kvxu/copy.txt; exit 0",
                                              c.ownNamespace));
        EXPECT_EQ(run.exitCode(), 0);
        EXPECT_EQ(run.output, kNotes) << logSinceStart();
    }
    EXPECT_EQ(stopDaemon(), 0);
}

// A card file copied onto the stick from the user's own namespace, or
// written through an overlay whose upper folder is on the stick, is moved
// off it into the recovery folder as a direct copy is.
TEST_F(OnAccessMountsE2ETest, CopiesOntoTheStickThroughAUsersMountsAreRecovered) {
    start();
    if (HasFatalFailure()) return;
    struct Case {
        const char* name;
        bool ownNamespace;
        std::string script;
        std::string written;  // where the copy lands, as the daemon sees it
    } cases[] = {
        {"directly", false, "cp /tmp/kvxu/cards.txt /media/u/STICK/kvxu/copied.txt", "/media/u/STICK/kvxu/copied.txt"},
        {"own namespace", true, "cp /tmp/kvxu/cards.txt /media/u/STICK/kvxu/copied-ns.txt",
         "/media/u/STICK/kvxu/copied-ns.txt"},
        {"overlay with its upper folder on the stick", true,
         "mkdir -p /tmp/kvxu/m /media/u/STICK/kvxu/up /media/u/STICK/kvxu/wk && mount -t overlay ov -o "
         "lowerdir=/media/u/STICK/docs,upperdir=/media/u/STICK/kvxu/up,workdir=/media/u/STICK/kvxu/wk /tmp/kvxu/m && "
         "cp /tmp/kvxu/cards.txt /tmp/kvxu/m/copied-ov.txt",
         "/media/u/STICK/kvxu/up/copied-ov.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(runToEnd(asUser(c.script, c.ownNamespace)).exitCode(), 0);
        const std::string name = c.written.substr(c.written.rfind('/') + 1);
        EXPECT_TRUE(eventually([&] { return exists(std::string(kRecovered) + "/" + name) && !exists(c.written); }))
            << logSinceStart();
    }
    EXPECT_EQ(stopDaemon(), 0);
}

// The user holds a file of a hidden folder of the home open (outside every
// monitored path: its folder is left to the kernel after the read), stacks
// a FUSE mount that never answers root on a folder above it, and reads.
// The daemon does not walk into that mount: the read is answered, the
// stick's reads are decided, and the daemon stops.
TEST_F(OnAccessMountsE2ETest, AUsersFuseMountOnTheWayToAnOutsideFolderStallsNoDecision) {
    const std::string above = std::string(kHome) + "/.work/a";
    makeFolders(above + "/b");
    ASSERT_EQ(chown(above.c_str(), kUser, kUser), 0);
    std::ofstream(above + "/b/f.txt") << kNotes;
    start();
    if (HasFatalFailure()) return;

    Child reader;
    ASSERT_TRUE(reader.start(asUser("exec 3< " + above + "/b/f.txt && echo opened && read line && cat <&3", false)));
    ASSERT_EQ(reader.readLine(), "opened");
    auto fuse = std::make_unique<FuseStandIn>(above, kUser);
    ASSERT_TRUE(fuse->ok());
    ASSERT_TRUE(reader.writeLine("go"));
    int status = -1;
    // A hang guard only.
    const bool answered = reader.waitFor(std::chrono::seconds(30), &status);
    EXPECT_TRUE(answered) << "the read was not answered; " << logSinceStart();
    if (answered) {
        EXPECT_EQ(reader.readAll(), kNotes);
    }

    EXPECT_EQ(accessAsStranger(std::string(kStick) + "/docs/held-cards.txt"), EPERM) << logSinceStart();
    EXPECT_EQ(accessAsStranger(std::string(kStick) + "/docs/notes.txt"), 0);
    EXPECT_EQ(fuse->heldRequests(), 0) << "root entered the user's FUSE mount";

    kill(m_daemon->pid(), SIGTERM);
    int daemonStatus = -1;
    const bool stopped = m_daemon->waitFor(std::chrono::seconds(60), &daemonStatus);
    EXPECT_TRUE(stopped) << "the daemon did not stop";
    fuse.reset();  // a request still held fails now
    if (!stopped) daemonStatus = m_daemon->wait();
    EXPECT_TRUE(WIFEXITED(daemonStatus) && WEXITSTATUS(daemonStatus) == 0) << daemonStatus;
}
