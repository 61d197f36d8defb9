// A user of the stick tries to keep a card copy on it past the running
// daemon's recovery: he reads his copy back before closing it, so that the
// refused read leaves its verdict in the scan cache for the close. The stick
// is an ext4 image; the user exists in the test's mount namespace only.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
