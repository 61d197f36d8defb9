// Files written on the stick while the running daemon watches it: a reader
// of a copy another user is still writing, a copy cut by path, and a user
// whose opens for writing fail after the daemon saw them. The stick is an ext4 image with a
// blocking card policy; the users exist in the test's mount namespace only.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "StickDaemonTest.h"

using namespace kvx::test;

namespace {

using reply::map;
using reply::text;

const char kCards[] = "paid with 4111111111111111 and 4012888888881881\n";
const char kRecovered[] = "/home/shared/KVX/RecoveredFiles/RemovableDevices";
constexpr uid_t kReader = 1500;
constexpr uid_t kWriter = 1501;

// Opens a file for writing (created, emptied), says "opened", then on each
// line: "write" writes the cards and says "written", "close" closes and ends.
const char kWriterScript[] = R"(import os, sys
path, cards = sys.argv[1], sys.argv[2]
fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
print('opened', flush=True)
for line in sys.stdin:
    if line.strip() == 'write':
        os.write(fd, cards.encode())
        print('written', flush=True)
    elif line.strip() == 'close':
        os.close(fd)
        break
)";

// Opens a file for reading and makes `flag` once the open has returned;
// on a line of input maps what the file holds then and tells what it saw,
// also in `flag`.seen: "denied", "empty", "cards" or "clean".
const char kMapperScript[] = R"(import mmap, os, sys
path, flag = sys.argv[1], sys.argv[2]
def tell(seen):
    with open(flag + '.seen', 'w') as f:
        f.write(seen)
    print(seen, flush=True)
    sys.exit(0)
try:
    fd = os.open(path, os.O_RDONLY)
except OSError:
    open(flag, 'w').close()
    tell('denied')
open(flag, 'w').close()
sys.stdin.readline()
size = os.fstat(fd).st_size
if size == 0:
    tell('empty')
data = mmap.mmap(fd, size, prot=mmap.PROT_READ)[:]
tell('cards' if b'4111' in data else 'clean')
)";

// For each of its files: creates it, takes a read lease on it and opens it
// for writing without waiting, which the lease (its own) makes fail after
// the daemon was asked. Prints how many failed so.
const char kFailedOpensScript[] = R"(import errno, fcntl, os, signal, sys
folder, count = sys.argv[1], int(sys.argv[2])
signal.signal(signal.SIGIO, signal.SIG_IGN)
failed = 0
for i in range(count):
    name = os.path.join(folder, 'f%d' % i)
    reader = os.open(name, os.O_RDONLY | os.O_CREAT, 0o644)
    fcntl.fcntl(reader, fcntl.F_SETLEASE, fcntl.F_RDLCK)
    try:
        os.close(os.open(name, os.O_WRONLY | os.O_NONBLOCK))
    except OSError as e:
        if e.errno == errno.EWOULDBLOCK:
            failed += 1
    os.close(reader)
print(failed)
)";

// Cuts a file by its path (no open, no close) to a length.
const char kCutScript[] = R"(import os, sys
os.truncate(sys.argv[1], int(sys.argv[2]))
)";

constexpr int kFailedOpens = 16500;

std::string onStick(const std::string& name) {
    return std::string(kStick) + "/" + name;
}

class OnAccessWritersE2ETest : public StickDaemonTest {
protected:
    void SetUp() override {
        StickDaemonTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const auto& script :
             {std::make_pair("/tmp/writer.py", kWriterScript), std::make_pair("/tmp/mapper.py", kMapperScript),
              std::make_pair("/tmp/failed-opens.py", kFailedOpensScript), std::make_pair("/tmp/cut.py", kCutScript)}) {
            std::ofstream(script.first) << script.second;
            chmod(script.first, 0644);
        }
        ASSERT_EQ(mkdir("/tmp/flags", 0777), 0);
        ASSERT_EQ(chmod("/tmp/flags", 0777), 0);
    }
    void fillStick() override {
        ASSERT_EQ(mkdir(onStick("shared").c_str(), 01777), 0);
        ASSERT_EQ(chmod(onStick("shared").c_str(), 01777), 0);
        ASSERT_EQ(mkdir(onStick("leased").c_str(), 0755), 0);
        ASSERT_EQ(chown(onStick("leased").c_str(), kReader, kReader), 0);
    }
    // An inode for each failed open's file.
    unsigned stickSizeMiB() const override { return 64; }
    std::vector<std::string> stickMkfsOptions() const override { return {"-N", std::to_string(kFailedOpens + 1000)}; }
    void startWithCardPolicy(const std::string& options = "") {
        startWithStickPolicy("filter_ql=29\n" + options, "1", map({{"credit-card", map({{"visa", text("1")}})}}));
    }
    static bool exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
};

}  // namespace

// A user who opens another user's new copy while it is still empty, and
// maps it once the cards are in it, sees no card: his open waits until
// the writer's close is decided (the copy moved off the stick), and is
// then decided on what is left. Without a writer, an empty file opens at
// once.
TEST_F(OnAccessWritersE2ETest, AnEmptyCopyOpenedWhileItIsWrittenShowsNoCardsThroughAMapping) {
    startWithCardPolicy();
    if (HasFatalFailure()) return;
    const std::string copy = onStick("shared/copy.txt");
    Child writer;
    ASSERT_TRUE(writer.start(asUser(kWriter, {"/usr/bin/python3", "/tmp/writer.py", copy, kCards})));
    ASSERT_EQ(writer.readLine(), "opened");

    // The reader's open is made while the copy is empty and the writer holds it.
    Child mapper;
    ASSERT_TRUE(mapper.start(asUser(kReader, {"/usr/bin/python3", "/tmp/mapper.py", copy, "/tmp/flags/copy"})));
    ASSERT_TRUE(eventually([&] { return exists("/tmp/flags/copy") || waitsForFanotify(mapper.pid()); }));
    ASSERT_TRUE(writer.writeLine("write"));
    ASSERT_EQ(writer.readLine(), "written");
    // Maps as soon as its open has returned: with the writer's copy still
    // open, when that open has returned already.
    ASSERT_TRUE(mapper.writeLine("map"));
    ASSERT_TRUE(eventually([&] { return !exists("/tmp/flags/copy") || exists("/tmp/flags/copy.seen"); }));
    ASSERT_TRUE(writer.writeLine("close"));
    EXPECT_EQ(writer.wait(), 0);
    const std::string seen = mapper.readAll();
    mapper.wait();
    EXPECT_TRUE(seen == "empty\n" || seen == "denied\n") << seen << logSinceStart();
    EXPECT_TRUE(eventually([&] { return readFile(std::string(kRecovered) + "/copy.txt") == kCards; }))
        << logSinceStart();
    EXPECT_FALSE(exists(copy));

    // No one writes this one: opened and looked at at once.
    const std::string alone = onStick("shared/alone.txt");
    std::ofstream(alone).flush();
    chmod(alone.c_str(), 0644);
    Child reader;
    ASSERT_TRUE(reader.start(asUser(kReader, {"/usr/bin/python3", "/tmp/mapper.py", alone, "/tmp/flags/alone"})));
    ASSERT_TRUE(reader.writeLine("map"));
    EXPECT_EQ(reader.readAll(), "empty\n");
    EXPECT_EQ(reader.wait(), 0);
    EXPECT_EQ(stopDaemon(), 0);
}

// A copy decided clean and then cut by its path (truncate(2): no open, no
// close) is decided again: cut to a card number, it is moved off the stick
// and recovered; cut to clean text, it stays (its clean verdict is
// remembered again).
TEST_F(OnAccessWritersE2ETest, ACopyCutByPathToACardIsMovedOffTheStick) {
    struct Case {
        const char* name;
        const char* content;
        int length;
        const char* cut;  // what is left
        bool recovered;
    } cases[] = {
        {"cut-card.txt", "Card 4916338506082832000000000000000000000000", 21, "Card 4916338506082832", true},
        {"cut-clean.txt", "Minutes: nothing was decided at all", 8, "Minutes:", false},
    };
    startWithCardPolicy();
    if (HasFatalFailure()) return;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = std::string("/tmp/") + c.name;
        std::ofstream(source) << c.content;
        chmod(source.c_str(), 0644);
        const std::string copy = onStick(std::string("shared/") + c.name);
        ASSERT_EQ(runToEnd(asUser(kWriter, {"/bin/cp", source, copy})).exitCode(), 0);
        // Its close decided clean: reads of it are left to the kernel, also
        // after the next ping (the server's policy has not changed).
        ASSERT_TRUE(eventually([&] { return readsRemembered(copy); })) << logSinceStart();
        ASSERT_TRUE(waitForPingsApplied());
        ASSERT_TRUE(readsRemembered(copy)) << logSinceStart();
        ASSERT_EQ(
            runToEnd(asUser(kWriter, {"/usr/bin/python3", "/tmp/cut.py", copy, std::to_string(c.length)})).exitCode(),
            0);
        if (c.recovered) {
            EXPECT_TRUE(eventually([&] {
                return readFile(std::string(kRecovered) + "/" + c.name) == c.cut && !exists(copy);
            })) << logSinceStart();
        } else {
            EXPECT_TRUE(eventually([&] { return readsRemembered(copy); })) << logSinceStart();
            ASSERT_TRUE(waitForPingsApplied());
            EXPECT_TRUE(readsRemembered(copy)) << logSinceStart();
            EXPECT_EQ(readFile(copy), c.cut);
            EXPECT_FALSE(exists(std::string(kRecovered) + "/" + c.name));
        }
    }
    EXPECT_EQ(stopDaemon(), 0);
}

// An empty copy its writer still holds refuses no one: the writer's own
// second process opens it at once; another user's open waits for the
// writer's close at most until its deadline and is then decided on what
// the copy holds (nothing: allowed).
TEST_F(OnAccessWritersE2ETest, AnEmptyCopyHeldByItsWriterIsOpenedByItsUserAndAtTheDeadlineByAnother) {
    startWithCardPolicy("onaccess_time_unit_ms=300\n");  // the deadline: 3 s
    if (HasFatalFailure()) return;
    const std::string copy = onStick("shared/held.txt");
    Child writer;
    ASSERT_TRUE(writer.start(asUser(kWriter, {"/usr/bin/python3", "/tmp/writer.py", copy, kCards})));
    ASSERT_EQ(writer.readLine(), "opened");

    const RunResult own = runToEnd(asUser(kWriter, {"/usr/bin/python3", "/tmp/mapper.py", copy, "/tmp/flags/own"}));
    EXPECT_EQ(own.output, "empty\n") << logSinceStart();
    EXPECT_EQ(logSinceStart().find("waited for its writer"), std::string::npos) << logSinceStart();

    Child mapper;
    ASSERT_TRUE(mapper.start(asUser(kReader, {"/usr/bin/python3", "/tmp/mapper.py", copy, "/tmp/flags/other"})));
    ASSERT_TRUE(mapper.writeLine("map"));
    EXPECT_EQ(mapper.readAll(), "empty\n") << logSinceStart();
    EXPECT_EQ(mapper.wait(), 0);
    EXPECT_NE(logSinceStart().find("open of empty file '" + copy + "' by process '/usr/bin/python3"), std::string::npos)
        << logSinceStart();
    ASSERT_TRUE(writer.writeLine("close"));
    EXPECT_EQ(writer.wait(), 0);
    EXPECT_EQ(stopDaemon(), 0);
}

// A user's opens for writing that fail after the daemon saw them (more
// than the daemon follows for all users together before) leave no one's
// writes refused: another user's card copy onto the stick is allowed,
// scanned and moved off it.
TEST_F(OnAccessWritersE2ETest, FailedOpensForWritingLeaveAnotherUsersCopyAllowedAndScanned) {
    std::ofstream("/tmp/cards.txt") << kCards;
    chmod("/tmp/cards.txt", 0644);
    startWithCardPolicy();
    if (HasFatalFailure()) return;
    const RunResult failed = runToEnd(
        asUser(kReader, {"/usr/bin/python3", "/tmp/failed-opens.py", onStick("leased"), std::to_string(kFailedOpens)}));
    EXPECT_EQ(failed.exitCode(), 0) << failed.output;
    EXPECT_EQ(failed.output, std::to_string(kFailedOpens) + "\n") << "opens that failed after the daemon saw them";

    const std::string copy = onStick("shared/copy.txt");
    const RunResult cp = runToEnd(asUser(kWriter, {"/bin/cp", "/tmp/cards.txt", copy}));
    EXPECT_EQ(cp.exitCode(), 0) << logSinceStart().substr(0, 4000);
    EXPECT_TRUE(eventually([&] { return readFile(std::string(kRecovered) + "/copy.txt") == kCards && !exists(copy); }))
        << logSinceStart().substr(0, 4000);
    EXPECT_EQ(stopDaemon(), 0);
}
