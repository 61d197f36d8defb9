// A user of the stick tries to have the running daemon's scan cache give one
// file's verdict to another: his clean file is opened for writing by python3,
// given the modification time of a card file and closed (the write is
// decided clean), then the card file is renamed over it and python3 reads
// it. No card bytes come back, whether the open or the read is refused. The
// stick is an ext4 image; the user exists in the test's mount namespace only.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "StickDaemonTest.h"
#include "SystemBus.h"

using namespace kvx::test;

namespace {

using reply::map;
using reply::text;

const char kCard[] = "order paid with 4111111111111111\n";
const char kClean[] = "quarterly meeting notes\n";
constexpr uid_t kUser = 1500;

// Opens the file for writing, gives it the other file's times and closes it.
const char kTakeTimes[] = R"(
import os, sys
path, other = sys.argv[1], sys.argv[2]
st = os.stat(other)
with open(path, 'r+') as f:
    os.utime(f.fileno(), ns=(st.st_atime_ns, st.st_mtime_ns))
)";

// Prints the file's bytes, or "refused" and the errno of a refused open or read.
const char kRead[] = R"(
import sys
try:
    with open(sys.argv[1], 'rb') as f:
        data = f.read()
except OSError as e:
    print('refused', e.errno)
else:
    sys.stdout.write(data.decode('latin-1'))
)";

std::string onStick(const std::string& name) {
    return std::string(kStick) + "/" + name;
}

class OnAccessCacheE2ETest : public StickDaemonTest {
protected:
    void fillStick() override {
        // His own folder, and a folder anyone may write holding root's card file.
        makeFolder("own", 0700, kUser);
        makeFolder("open", 0777, 0);
        ownFile("own/card.txt", kCard, kUser, 0600);
        ownFile("own/p.txt", kClean, kUser, 0600);
        ownFile("open/card.txt", kCard, 0, 0644);
        ownFile("open/p.txt", kClean, kUser, 0644);
    }
    static void makeFolder(const std::string& name, mode_t mode, uid_t uid) {
        const std::string path = onStick(name);
        ASSERT_EQ(mkdir(path.c_str(), mode), 0);
        ASSERT_EQ(chown(path.c_str(), uid, uid), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    static void ownFile(const std::string& name, const std::string& content, uid_t uid, mode_t mode) {
        const std::string path = onStick(name);
        std::ofstream(path) << content;
        ASSERT_EQ(chown(path.c_str(), uid, uid), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
};

}  // namespace

TEST_F(OnAccessCacheE2ETest, ACardFileRenamedOverACleanOneWithItsTimeIsStillRefused) {
    TestConsoleUser user(*m_paths, "kvxuser", kUser);
    ASSERT_TRUE(user.ok());
    // Tracing records the clean write's allow, after its verdict is cached.
    // Served once: every policy load empties the scan cache.
    startWithStickPolicy("filter_ql=6,29\nmode.tracing=1\n", "1", map({{"credit-card", map({{"visa", text("1")}})}}),
                         {}, 1);
    if (HasFatalFailure()) return;

    struct Case {
        const char* folder;
        std::vector<uid_t> readers;
    };
    const Case cases[] = {
        {"own", {kUser}},
        {"open", {kUser, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string folder = onStick(c.folder);
        const std::string clean = folder + "/p.txt";
        const std::string card = folder + "/card.txt";
        ASSERT_EQ(runToEnd(asUser(kUser, {"/usr/bin/python3", "-c", kTakeTimes, clean, card})).exitCode(), 0);
        ASSERT_TRUE(eventually([&] { return recorded(6, clean + "|"); })) << logSinceStart();

        ASSERT_EQ(runToEnd(asUser(kUser, {"/bin/mv", card, clean})).exitCode(), 0);
        for (uid_t reader : c.readers) {
            SCOPED_TRACE(reader);
            const RunResult read = runToEnd(asUser(reader, {"/usr/bin/python3", "-c", kRead, clean}));
            EXPECT_EQ(read.exitCode(), 0);
            EXPECT_EQ(read.output.find("4111"), std::string::npos) << read.output;
            EXPECT_EQ(read.output.compare(0, 8, "refused "), 0) << read.output << logSinceStart();
        }
        // Denied by its scan: the threat is recorded.
        EXPECT_TRUE(eventually([&] { return recorded(29, clean); })) << logSinceStart();
    }
    EXPECT_EQ(stopDaemon(), 0);
}
