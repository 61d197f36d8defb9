// Changes of files on the stick that their user tries to keep from the
// running daemon's decision: a cut by path while his share of files open
// for writing is full, a cut whose report the kernel dropped, a write lease
// taken again each time it is broken, and a written file held open. Each
// card ends up off the stick and in the recovery folder. The stick is an
// ext4 image with a blocking card policy; the users exist in the test's
// mount namespace only. Where the order of events matters, the daemon is
// stopped (SIGSTOP) while the user acts, so that nothing it does comes
// between.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <fstream>
#include <string>

#include "StickDaemonTest.h"

using namespace kvx::test;

namespace {

using reply::map;
using reply::text;

const char kCards[] = "paid with 4111111111111111 and 4012888888881881\n";
constexpr uid_t kWriter = 1501;
// Clean until it is cut to its first 21 bytes, a card number.
const char kCutSource[] = "Card 4916338506082832000000000000000000000000";
const char kCut[] = "Card 4916338506082832";
constexpr int kCutLength = 21;

// Opens a file for writing (created, emptied) and says "opened"; then on
// each line: "write" writes the cards and says "written", "sync" writes
// them, syncs and says "synced", "more" writes a clean line and says
// "written", "close" closes, says "closed" and ends.
const char kWriterScript[] = R"(import os, sys
path, cards = sys.argv[1], sys.argv[2]
fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
print('opened', flush=True)
for line in sys.stdin:
    what = line.strip()
    if what == 'write':
        os.write(fd, cards.encode())
        print('written', flush=True)
    elif what == 'sync':
        os.write(fd, cards.encode())
        os.fsync(fd)
        print('synced', flush=True)
    elif what == 'more':
        os.write(fd, b'nothing more to say\n')
        print('written', flush=True)
    elif what == 'close':
        os.close(fd)
        print('closed', flush=True)
        break
)";

// Holds a file open for reading and says "opened". On "lease" takes a write
// lease on it ("leased", or "refused <errno>") and from then on takes it
// again each time the kernel breaks it: at once, then every millisecond
// while it is refused. Any other line ends it with "breaks <n>".
const char kLeaseScript[] = R"(import fcntl, os, select, signal, sys
breaks = [0]
signal.signal(signal.SIGIO, lambda signum, frame: breaks.__setitem__(0, breaks[0] + 1))
fd = os.open(sys.argv[1], os.O_RDONLY)
print('opened', flush=True)
leasing = held = False
seen = 0
def take():
    try:
        fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
        return True
    except OSError:
        return False
while True:
    if breaks[0] != seen:
        seen = breaks[0]
        fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_UNLCK)
        held = False
    if leasing and not held:
        held = take()
    if not select.select([sys.stdin], [], [], 0.001)[0]:
        continue
    if sys.stdin.readline().strip() != 'lease':
        print('breaks %d' % seen, flush=True)
        break
    leasing = True
    try:
        fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_WRLCK)
        held = True
        print('leased', flush=True)
    except OSError as e:
        print('refused %d' % e.errno, flush=True)
)";

// Opens each of its files for writing and says "opened" and then, for one
// more, "refused" when that open fails; holds them until a line comes.
const char kHoldOpenScript[] = R"(import os, sys
held = [os.open(p, os.O_WRONLY | os.O_CREAT, 0o644) for p in sys.argv[2:]]
print('opened', flush=True)
try:
    held.append(os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT, 0o644))
    print('allowed', flush=True)
except OSError:
    print('refused', flush=True)
sys.stdin.readline()
)";

// Cuts a file by its path to `argv[2]` bytes, says "cut" and stays until a
// line comes: the daemon names the user of a change by its live process.
const char kCutAndStayScript[] = R"(import os, sys
os.truncate(sys.argv[1], int(sys.argv[2]))
print('cut', flush=True)
sys.stdin.readline()
)";

// Cuts each file of a folder to nothing, by its path, then the file
// `argv[3]` to `argv[4]` bytes.
const char kCutScript[] = R"(import os, sys
folder = sys.argv[1]
for i in range(int(sys.argv[2])):
    os.truncate(os.path.join(folder, 'f%d' % i), 0)
os.truncate(sys.argv[3], int(sys.argv[4]))
)";

std::string onStick(const std::string& name) {
    return std::string(kStick) + "/" + name;
}

std::string recovered(const std::string& name) {
    return std::string(kStickRecoveryFolder) + "/" + name;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class OnAccessBoundsE2ETest : public StickDaemonTest {
protected:
    void SetUp() override {
        StickDaemonTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const auto& script :
             {std::make_pair("/tmp/writer.py", kWriterScript), std::make_pair("/tmp/lease.py", kLeaseScript),
              std::make_pair("/tmp/hold-open.py", kHoldOpenScript), std::make_pair("/tmp/cut.py", kCutScript),
              std::make_pair("/tmp/cut-and-stay.py", kCutAndStayScript)}) {
            std::ofstream(script.first) << script.second;
            chmod(script.first, 0644);
        }
        std::ofstream("/tmp/cut-source.txt") << kCutSource;
        chmod("/tmp/cut-source.txt", 0644);
    }
    void fillStick() override {
        ASSERT_EQ(mkdir(onStick("shared").c_str(), 01777), 0);
        ASSERT_EQ(chmod(onStick("shared").c_str(), 01777), 0);
    }
    void startWithCardPolicy(const std::string& options = "") {
        startWithStickPolicy("filter_ql=29\n" + options, "1", map({{"credit-card", map({{"visa", text("1")}})}}));
    }

    // The writer's clean copy of kCutSource at `copy`, decided.
    void copyCutSource(const std::string& copy) {
        ASSERT_EQ(runToEnd(asUser(kWriter, {"/bin/cp", "/tmp/cut-source.txt", copy})).exitCode(), 0);
        ASSERT_TRUE(eventually([&] { return readsRemembered(copy); }, std::chrono::seconds(90))) << logSinceStart();
    }
    // Cuts `copy` by its path, as the writer, to the card number.
    void cutToTheCard(const std::string& copy) {
        const RunResult cut = runToEnd(asUser(
            kWriter, {"/usr/bin/python3", "/tmp/cut.py", "/nonexistent", "0", copy, std::to_string(kCutLength)}));
        ASSERT_EQ(cut.exitCode(), 0) << cut.output;
    }
    // `path` is off the stick and its copy holds `content` in the recovery folder.
    bool movedOff(const std::string& path, const std::string& content) {
        return readFile(recovered(path.substr(path.rfind('/') + 1))) == content && !exists(path);
    }

    // True when the daemon holds a descriptor of the file at `path`.
    bool daemonHolds(const std::string& path) const {
        const std::string folder = "/proc/" + std::to_string(m_daemon->pid()) + "/fd";
        DIR* dir = opendir(folder.c_str());
        if (!dir) return false;
        bool holds = false;
        while (const struct dirent* entry = readdir(dir)) {
            char target[4096];
            const ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof(target) - 1);
            if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) holds = true;
        }
        closedir(dir);
        return holds;
    }
    // Stops every thread of the daemon (SIGSTOP); true once all are stopped.
    bool pauseDaemon() {
        kill(m_daemon->pid(), SIGSTOP);
        return eventually([&] {
            const std::string tasks = "/proc/" + std::to_string(m_daemon->pid()) + "/task";
            DIR* dir = opendir(tasks.c_str());
            if (!dir) return false;
            bool stopped = true;
            while (const struct dirent* entry = readdir(dir)) {
                if (entry->d_name[0] == '.') continue;
                const std::string stat = readFile(tasks + "/" + entry->d_name + "/stat");
                const size_t state = stat.rfind(')');
                if (state == std::string::npos || state + 2 >= stat.size() ||
                    (stat[state + 2] != 'T' && stat[state + 2] != 't'))
                    stopped = false;
            }
            closedir(dir);
            return stopped;
        });
    }
    void resumeDaemon() { kill(m_daemon->pid(), SIGCONT); }
    // Pauses the daemon at a moment it holds no descriptor of `path`: its
    // answer to an open is written before the open's descriptor is closed.
    bool pauseDaemonWithout(const std::string& path) {
        for (int tries = 0; tries < 100; ++tries) {
            if (!eventually([&] { return !daemonHolds(path); })) return false;
            if (!pauseDaemon()) return false;
            if (!daemonHolds(path)) return true;
            resumeDaemon();
        }
        return false;
    }
};

// A stick with many files of the writer, to cut: more than the kernel keeps
// change reports of.
class OnAccessLostChangesE2ETest : public OnAccessBoundsE2ETest {
protected:
    static constexpr int kFloodFiles = 16500;
    void fillStick() override {
        OnAccessBoundsE2ETest::fillStick();
        if (HasFatalFailure()) return;
        const std::string folder = onStick("shared/flood");
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        for (int i = 0; i < kFloodFiles; ++i) {
            const std::string file = folder + "/f" + std::to_string(i);
            std::ofstream(file).flush();
            ASSERT_EQ(chown(file.c_str(), kWriter, kWriter), 0);
        }
    }
    unsigned stickSizeMiB() const override { return 64; }
    std::vector<std::string> stickMkfsOptions() const override { return {"-N", std::to_string(kFloodFiles + 1000)}; }
};

}  // namespace

// A user whose share of files open for writing is full (four here) cuts a
// clean copy of his by its path to a card number: the cut is decided all
// the same and the card moved off the stick.
TEST_F(OnAccessBoundsE2ETest, ACutWhileItsUsersShareIsFullIsMovedOffTheStick) {
    startWithCardPolicy("onaccess_writers_cap=4\n");
    if (HasFatalFailure()) return;
    const std::string copy = onStick("shared/cut-at-share.txt");
    copyCutSource(copy);
    if (HasFatalFailure()) return;
    Child holder;
    ASSERT_TRUE(holder.start(
        asUser(kWriter, {"/usr/bin/python3", "/tmp/hold-open.py", onStick("shared/fifth"), onStick("shared/h1"),
                         onStick("shared/h2"), onStick("shared/h3"), onStick("shared/h4")})));
    ASSERT_EQ(holder.readLine(), "opened");
    ASSERT_EQ(holder.readLine(), "refused") << "the share is full";
    Child cutter;
    ASSERT_TRUE(
        cutter.start(asUser(kWriter, {"/usr/bin/python3", "/tmp/cut-and-stay.py", copy, std::to_string(kCutLength)})));
    ASSERT_EQ(cutter.readLine(), "cut");
    EXPECT_TRUE(eventually([&] { return movedOff(copy, kCut); })) << logSinceStart();
    ASSERT_TRUE(cutter.writeLine("end"));
    EXPECT_EQ(cutter.wait(), 0);
    ASSERT_TRUE(holder.writeLine("end"));
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(stopDaemon(), 0);
}

// The kernel drops the change reports past its queue's limit: the daemon,
// paused, does not read them while the writer empties more files than that
// and then cuts a clean copy to a card number. The lost cut is found again
// and the card moved off the stick.
TEST_F(OnAccessLostChangesE2ETest, ACutWhoseReportTheKernelDroppedIsMovedOffTheStick) {
    startWithCardPolicy();
    if (HasFatalFailure()) return;
    const std::string copy = onStick("shared/cut-lost.txt");
    copyCutSource(copy);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(pauseDaemon());
    const RunResult cut = runToEnd(asUser(kWriter, {"/usr/bin/python3", "/tmp/cut.py", onStick("shared/flood"),
                                                    std::to_string(kFloodFiles), copy, std::to_string(kCutLength)}));
    resumeDaemon();
    ASSERT_EQ(cut.exitCode(), 0) << cut.output;
    ASSERT_TRUE(waitForLog("changes of files were lost (the modification queue overflowed)", m_logStart))
        << logSinceStart().substr(0, 4000);
    EXPECT_TRUE(eventually([&] { return movedOff(copy, kCut); })) << logSinceStart().substr(0, 4000);
    EXPECT_EQ(stopDaemon(), 0);
}

// A user takes a write lease on his changed file before the daemon reads the
// change, and takes it again each time the kernel breaks it: a copy written
// with cards and closed (the kernel then drops its close report), and a
// clean copy cut to a card number. Each is moved off the stick while he
// goes on.
TEST_F(OnAccessBoundsE2ETest, ACardFileWhoseLeaseIsTakenAgainIsMovedOffTheStick) {
    struct Case {
        const char* name;
        bool written;  // else cut
        const char* content;
    } cases[] = {{"leased-written.txt", true, kCards}, {"leased-cut.txt", false, kCut}};
    startWithCardPolicy();
    if (HasFatalFailure()) return;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string copy = onStick(std::string("shared/") + c.name);
        Child writer;
        if (c.written) {
            ASSERT_TRUE(writer.start(asUser(kWriter, {"/usr/bin/python3", "/tmp/writer.py", copy, kCards})));
            ASSERT_EQ(writer.readLine(), "opened");
        } else {
            copyCutSource(copy);
            if (HasFatalFailure()) return;
        }
        Child holder;
        ASSERT_TRUE(holder.start(asUser(kWriter, {"/usr/bin/python3", "/tmp/lease.py", copy})));
        ASSERT_EQ(holder.readLine(), "opened");
        // Changed and leased while the daemon is paused.
        ASSERT_TRUE(pauseDaemonWithout(copy));
        if (c.written) {
            EXPECT_TRUE(writer.writeLine("write") && writer.readLine() == "written");
            EXPECT_TRUE(writer.writeLine("close") && writer.readLine() == "closed");
        } else {
            cutToTheCard(copy);
        }
        EXPECT_TRUE(holder.writeLine("lease"));
        const std::string leased = holder.readLine();
        resumeDaemon();
        ASSERT_EQ(leased, "leased");
        EXPECT_TRUE(eventually([&] { return movedOff(copy, c.content); })) << logSinceStart().substr(0, 6000);
        ASSERT_TRUE(holder.writeLine("end"));
        const std::string breaks = holder.readLine();
        EXPECT_EQ(breaks.compare(0, 7, "breaks "), 0) << breaks;
        EXPECT_NE(breaks, "breaks 0");
        EXPECT_EQ(holder.wait(), 0);
        if (c.written) EXPECT_EQ(writer.wait(), 0);
    }
    EXPECT_EQ(stopDaemon(), 0);
}

// Card text written, synced and held open is moved off the stick while its
// writer still holds it; he goes on writing and closes.
TEST_F(OnAccessBoundsE2ETest, ASyncedCardFileHeldOpenIsMovedOffTheStick) {
    startWithCardPolicy();
    if (HasFatalFailure()) return;
    const std::string copy = onStick("shared/held.txt");
    Child writer;
    ASSERT_TRUE(writer.start(asUser(kWriter, {"/usr/bin/python3", "/tmp/writer.py", copy, kCards})));
    ASSERT_EQ(writer.readLine(), "opened");
    ASSERT_TRUE(writer.writeLine("sync"));
    ASSERT_EQ(writer.readLine(), "synced");
    EXPECT_TRUE(eventually([&] { return movedOff(copy, kCards); })) << logSinceStart().substr(0, 6000);
    ASSERT_TRUE(writer.writeLine("more"));
    EXPECT_EQ(writer.readLine(), "written");
    ASSERT_TRUE(writer.writeLine("close"));
    EXPECT_EQ(writer.readLine(), "closed");
    EXPECT_EQ(writer.wait(), 0);
    EXPECT_EQ(stopDaemon(), 0);
}
