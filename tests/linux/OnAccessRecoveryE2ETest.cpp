// A user of the stick tries to keep a card copy on it past the running
// daemon's recovery: he reads his copy back before closing it, so that the
// refused read leaves its verdict in the scan cache for the close, or he
// holds a read lease on the copy, which the recovery's emptying has to
// break. The stick is an ext4 image; the user exists in the test's mount
// namespace only.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "StickDaemonTest.h"
#include "SystemBus.h"

using namespace kvx::test;

namespace {

using reply::map;
using reply::text;

const char kCard[] = "order paid with 4111111111111111 and 4012888888881881\n";
const char kClean[] = "quarterly meeting notes\n";
const char kCleanAgain[] = "quarterly meeting notes, second draft\n";
const char kPdf[] = "%PDF-1.4\n%%EOF\n";
constexpr uid_t kUser = 1500;

// Writes argv[2] to a new file argv[1] and reads the file back before
// closing it: prints "read <bytes>" or "refused <errno>". With argv[3] the
// file is then rewritten with it. Closes it, prints "closed" and stays until
// its input ends: a writer gone before its close is decided is named by a
// stand-in, whose verdicts are cached apart.
const char kWriteAndReadBack[] = R"(
import os, sys
path, data = sys.argv[1], sys.argv[2].encode()
w = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
os.write(w, data)
try:
    r = os.open(path, os.O_RDONLY)
    try:
        print('read', len(os.read(r, 4096)))
    finally:
        os.close(r)
except OSError as e:
    print('refused', e.errno)
if len(sys.argv) > 3:
    os.ftruncate(w, 0)
    os.pwrite(w, sys.argv[3].encode(), 0)
os.close(w)
print('closed', flush=True)
sys.stdin.read()
)";

// Makes a new file argv[1], empty, and prints "created". After a line of
// its input, opens the file for reading while it is empty, then writes
// argv[2] to it through another descriptor and closes that one: prints
// "written <reading descriptor>". Then a line of its input at a time:
// "lease" takes a read lease on the reading descriptor, "unlease" gives it
// back; each answered "done <line>". The SIGIO of a lease break is ignored:
// the lease is given back when the test says so.
const char kLeaseHolder[] = R"(
import fcntl, os, signal, sys
signal.signal(signal.SIGIO, signal.SIG_IGN)
path, data = sys.argv[1], sys.argv[2].encode()
os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
print('created', flush=True)
sys.stdin.readline()
r = os.open(path, os.O_RDONLY)
w = os.open(path, os.O_WRONLY)
os.write(w, data)
os.close(w)
print('written', r, flush=True)
for line in sys.stdin:
    command = line.strip()
    fcntl.fcntl(r, fcntl.F_SETLEASE, fcntl.F_RDLCK if command == 'lease' else fcntl.F_UNLCK)
    print('done', command, flush=True)
)";

std::string onStick(const std::string& name) {
    return std::string(kStick) + "/" + name;
}

class OnAccessRecoveryE2ETest : public StickDaemonTest {
protected:
    void fillStick() override {
        const std::string own = onStick("own");
        ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
        ASSERT_EQ(chown(own.c_str(), kUser, kUser), 0);
    }
    // One blocking policy for card numbers; allowed writes are traced (event
    // 6), after their verdict.
    void startWithCardPolicy() {
        startWithStickPolicy("filter_ql=6,29\nmode.tracing=1\n", "1",
                             map({{"credit-card", map({{"visa", text("1")}})}}));
    }
};

}  // namespace

// The writer's refused read-back caches the block for his program and his
// unchanged file; the close is still recovered: the copy is kept and the
// card file leaves the stick. A clean copy read back (its allow cached) and
// rewritten clean is allowed and stays.
TEST_F(OnAccessRecoveryE2ETest, AWritersRefusedReadBackBeforeTheCloseStillMovesTheCopyOff) {
    TestConsoleUser user(*m_paths, "kvxuser", kUser);
    ASSERT_TRUE(user.ok());
    startWithCardPolicy();
    if (HasFatalFailure()) return;

    struct Case {
        const char* name;
        const char* written;
        const char* rewritten;  // null: none
        const char* readBack;
        const char* left;  // what the copy holds on the stick, null when moved off
    } cases[] = {
        {"card.txt", kCard, nullptr, "refused 1", nullptr},
        {"notes.txt", kClean, kCleanAgain, "read 24", kCleanAgain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = onStick(std::string("own/") + c.name);
        Child writer;
        std::vector<std::string> argv = {"/usr/bin/python3", "-c", kWriteAndReadBack, path, c.written};
        if (c.rewritten) argv.push_back(c.rewritten);
        ASSERT_TRUE(writer.start(asUser(kUser, argv)));
        EXPECT_EQ(writer.readLine(), c.readBack) << logSinceStart();
        ASSERT_EQ(writer.readLine(), "closed");

        const std::string recovered = std::string(kStickRecoveryFolder) + "/" + c.name;
        if (c.left) {
            // Its allow is traced once decided.
            ASSERT_TRUE(eventually([&] { return recorded(6, path + "|"); })) << logSinceStart();
            EXPECT_EQ(readFile(path), c.left);
            EXPECT_FALSE(exists(recovered));
        } else {
            EXPECT_TRUE(eventually([&] { return exists(recovered) && !exists(path); })) << logSinceStart();
            EXPECT_EQ(readFile(recovered), c.written);
        }
        writer.closeInput();
        EXPECT_EQ(writer.wait(), 0);
    }
    EXPECT_EQ(stopDaemon(), 0);
}

// A user's read lease on his blocked copy, taken on a descriptor he opened
// while the copy was empty, holds no worker: the copy's decision ends (its
// threat recorded after the recovery) while the lease is still there, the
// copy kept and its name removed; the copy is emptied once he gives the
// lease back. Its scan is held in the PDF converter until the lease is
// taken.
TEST_F(OnAccessRecoveryE2ETest, AUsersLeaseOnHisBlockedCopyHoldsNoWorkerAndTheCopyIsEmptiedOnceGivenBack) {
    HeldProgram converter("/usr/bin/pdftotext", "/var/tmp/kvx-client", kCard);
    ASSERT_TRUE(converter.ok());
    // The daemon types files with the magic database of its settings folder.
    ASSERT_TRUE(copyExecutable("/usr/lib/file/magic.mgc", std::string(kSettingsFolder) + "/magic.mgc"));
    TestConsoleUser user(*m_paths, "kvxuser", kUser);
    ASSERT_TRUE(user.ok());
    startWithCardPolicy();
    if (HasFatalFailure()) return;

    const std::string path = onStick("own/leased.pdf");
    Child holder;
    ASSERT_TRUE(holder.start(asUser(kUser, {"/usr/bin/python3", "-c", kLeaseHolder, path, kPdf})));
    ASSERT_EQ(holder.readLine(), "created");
    // The empty file's close is decided (its allow traced) before the file
    // is written: its scan would read the written file.
    ASSERT_TRUE(eventually([&] { return recorded(6, path + "|"); })) << logSinceStart();
    ASSERT_TRUE(holder.writeLine("write"));
    const std::string written = holder.readLine();
    ASSERT_EQ(written.compare(0, 8, "written "), 0) << written;
    // The copy as his descriptor reaches it, whatever its names.
    const std::string held = "/proc/" + std::to_string(holder.pid()) + "/fd/" + written.substr(8);
    ASSERT_TRUE(converter.waitForStart()) << logSinceStart();
    ASSERT_TRUE(holder.writeLine("lease"));
    ASSERT_EQ(holder.readLine(), "done lease");
    struct stat copy {};
    ASSERT_EQ(stat(held.c_str(), &copy), 0);
    ASSERT_TRUE(leaseListed(copy));
    ASSERT_TRUE(converter.release());

    // Past the kernel's lease-break time (45 s): a decision that waits for
    // the lease ends only once the kernel has dropped it.
    ASSERT_TRUE(eventually([&] { return recorded(29, "leased.pdf"); }, std::chrono::seconds(120))) << logSinceStart();
    EXPECT_TRUE(leaseListed(copy)) << "the decision waited until the lease was dropped\n" << logSinceStart();
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(readFile(std::string(kStickRecoveryFolder) + "/leased.pdf"), kPdf);
    struct stat now {};
    EXPECT_EQ(stat(held.c_str(), &now), 0);
    EXPECT_EQ(now.st_size, copy.st_size) << "emptied under the lease";
    EXPECT_NE(logSinceStart().find("Blocked file held by a lease, its emptying retried: " + path), std::string::npos)
        << logSinceStart();

    ASSERT_TRUE(holder.writeLine("unlease"));
    ASSERT_EQ(holder.readLine(), "done unlease");
    EXPECT_TRUE(eventually([&] { return stat(held.c_str(), &now) == 0 && now.st_size == 0; })) << logSinceStart();
    EXPECT_TRUE(waitForLog("Blocked file emptied once its lease was given back: " + path, m_logStart))
        << logSinceStart();
    holder.closeInput();
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(converter.started(), 1u) << "the copy was scanned again";
    EXPECT_EQ(stopDaemon(), 0);
}
