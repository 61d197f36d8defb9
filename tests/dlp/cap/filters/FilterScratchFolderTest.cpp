/*
 * Exercises the process-wide ScratchFolder and the ScratchCopy files made in it: permissions,
 * refusal of unsuitable folders, cleaning of leftovers, locking and the size cap. As the folder
 * object outlives each test, the fixture remembers its root and TMPDIR, lends the test a directory
 * of its own and puts both back. Tests choose a root with use() and then judge path() and what is
 * on disk.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "FilterScratchTestSupport.h"
#include "dlp/cap/filters/FilterScratchFolder.h"

using cf::ScratchCopy;
using cf::ScratchFolder;
using kvx::test::TempDir;

namespace {

// A death test's child, run afresh, leaves no folder of its own behind.
TEST(ScratchEnvironmentTest, DeathTestChildLeavesNoFolder) {
    // In this style the child starts the program again instead of just forking, so the global
    // environment's set-up runs in it as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Must stand before EXPECT_EXIT: the child repeats the body up to that point and so gets the
    // same TMPDIR.
    kvx::test::ChildTmpDir tmp;
    // The exit code carries the child's answer, 0 when it has a scratch folder. _exit skips
    // destructors and tear-down, so a folder made by the child would still be there for the check
    // below.
    EXPECT_EXIT(_exit(ScratchFolder::instance().path().empty() ? 1 : 0), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(tmp.empty());
}

// lstat reports a link itself rather than its target. A failed call gives 0, which matches none of
// the modes expected here.
mode_t modeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Points the process-wide folder at `root` for one test and back afterwards.
class ScratchFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = ScratchFolder::instance().path();
        // A fallback folder goes to the temporary folder: this test's own.
        const char* tmp = getenv("TMPDIR");
        // Copied before setenv, which may invalidate the pointer from getenv. An unset variable
        // and an empty one both save as "", so m_hadTmp tells them apart.
        m_savedTmp = tmp ? tmp : "";
        m_hadTmp = tmp != nullptr;
        setenv("TMPDIR", dir.path().c_str(), 1);
    }
    // Runs before `dir` is destroyed, so neither the root nor TMPDIR is left pointing into a
    // deleted folder.
    void TearDown() override {
        ScratchFolder::instance().setRoot(m_saved);
        if (m_hadTmp)
            setenv("TMPDIR", m_savedTmp.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    void use(const std::string& root) { ScratchFolder::instance().setRoot(root); }

    TempDir dir;

private:
    std::string m_saved;
    std::string m_savedTmp;
    bool m_hadTmp = false;
};

TEST_F(ScratchFolderTest, CreatesPrivateFolderAndCopiesNamedByTheDaemon) {
    use(dir.file("s"));
    ASSERT_EQ(ScratchFolder::instance().path(), dir.file("s") + "/");
    EXPECT_EQ(modeOf(dir.file("s")), 0700u);

    ScratchCopy copy;
    ASSERT_TRUE(copy.create());
    // rfind with position 0 tests for a prefix; the next check adds that exactly 8 characters
    // follow it.
    EXPECT_EQ(copy.path().rfind(dir.file("s/kvx-"), 0), 0u) << copy.path();
    EXPECT_EQ(copy.path().size(), dir.file("s/kvx-").size() + 8);
    EXPECT_EQ(modeOf(copy.path()), 0600u);
    const uint8_t data[] = "abc";
    // The array holds 4 bytes with its terminator, but only 3 are written, hence the size of 3.
    EXPECT_EQ(copy.append(data, 3), 3u);
    EXPECT_TRUE(copy.close());
    EXPECT_EQ(copy.size(), 3u);
    std::string path = copy.path();
    EXPECT_EQ(copy.remove(), 0);
    EXPECT_FALSE(kvx::test::exists(path));
}

// A folder with the right owner but mode 0755 is kept and tightened, not replaced.
TEST_F(ScratchFolderTest, ExistingFolderOfOursIsMadePrivate) {
    ASSERT_EQ(mkdir(dir.file("s").c_str(), 0755), 0);
    use(dir.file("s"));
    ASSERT_EQ(ScratchFolder::instance().path(), dir.file("s") + "/");
    EXPECT_EQ(modeOf(dir.file("s")), 0700u);
}

// Whatever is planted at the root, the result must be a new kvx- folder directly in TMPDIR, which
// SetUp has pointed at `dir`.
TEST_F(ScratchFolderTest, UnsafeFolderIsRefusedForAFreshPrivateOne) {
    struct Case {
        const char* what;
        std::function<bool(const std::string&)> plant;
    };
    const std::vector<Case> cases = {
        {"link to a folder",
         [&](const std::string& p) {
             return mkdir(dir.file("elsewhere").c_str(), 0700) == 0 &&
                    symlink(dir.file("elsewhere").c_str(), p.c_str()) == 0;
         }},
        {"regular file", [](const std::string& p) { return kvx::test::writeFile(p, "x"); }},
        {"folder of another user",
         [](const std::string& p) {
             return geteuid() == 0 && mkdir(p.c_str(), 0700) == 0 && chown(p.c_str(), 65534, 65534) == 0;
         }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string root = dir.file("planted" + std::to_string(i));
        if (!cases[i].plant(root)) {
            // The row is recognised by its index, so the ownership case has to stay third in the
            // table.
            if (geteuid() != 0 && i == 2) continue;  // only root can give a folder away
            ADD_FAILURE() << cases[i].what << ": cannot set up";
            continue;
        }
        use(root);
        std::string path = ScratchFolder::instance().path();
        EXPECT_FALSE(path.empty()) << cases[i].what;
        EXPECT_EQ(path.rfind(dir.path() + "/kvx-", 0), 0u) << cases[i].what << ": " << path;
        // The trailing slash is cut off because with it lstat would follow a link.
        EXPECT_EQ(modeOf(path.substr(0, path.size() - 1)), 0700u) << cases[i].what;
    }
}

// The leftovers include a folder that is not empty and a link without the kvx- prefix, so cleaning
// has to go into folders and cover every name.
TEST_F(ScratchFolderTest, LeftoversAreRemovedAtFirstUse) {
    const std::string root = dir.file("s");
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/kvx-old").c_str(), 0700), 0);
    ASSERT_TRUE(kvx::test::writeFile(root + "/kvx-old/member", "m"));
    ASSERT_TRUE(kvx::test::writeFile(root + "/kvx-12345678", "copy"));
    ASSERT_TRUE(kvx::test::writeFile(dir.file("outside"), "keep"));
    ASSERT_EQ(symlink(dir.file("outside").c_str(), (root + "/link").c_str()), 0);

    use(root);
    ASSERT_EQ(ScratchFolder::instance().path(), root + "/");
    EXPECT_TRUE(kvx::test::scratchEntries().empty());
    EXPECT_TRUE(kvx::test::exists(dir.file("outside")));  // a link is removed, never followed
}

TEST_F(ScratchFolderTest, FolderInUseByAnotherProcessIsNotCleaned) {
    const std::string root = dir.file("s");
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    ASSERT_TRUE(kvx::test::writeFile(root + "/kvx-inuse123", "busy"));
    // Another process's shared lock (flock locks belong to open file descriptions).
    int other = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(other, 0);
    // A shared lock is enough to rule out an exclusive one on another descriptor. The root is
    // still accepted; only the cleaning is skipped.
    ASSERT_EQ(flock(other, LOCK_SH), 0);

    use(root);
    EXPECT_EQ(ScratchFolder::instance().path(), root + "/");
    EXPECT_TRUE(kvx::test::exists(root + "/kvx-inuse123"));
    close(other);
}

TEST_F(ScratchFolderTest, CopyStopsAtTheCapAndTakesTheRest) {
    use(dir.file("s"));
    ScratchFolder::instance().setMaxCopyBytes(10);
    ScratchCopy copy;
    ASSERT_TRUE(copy.create());
    const std::string data(25, 'x');
    EXPECT_EQ(copy.append(reinterpret_cast<const uint8_t*>(data.data()), 8), 8u);
    EXPECT_FALSE(copy.capped());
    // Only 2 of these 17 bytes still fit under the cap of 10, yet append reports all 17 as taken,
    // so a caller sees no short write and must ask capped().
    EXPECT_EQ(copy.append(reinterpret_cast<const uint8_t*>(data.data()), 17), 17u);
    EXPECT_TRUE(copy.capped());
    EXPECT_TRUE(copy.close());
    EXPECT_EQ(copy.size(), 10u);
    EXPECT_EQ(kvx::test::readFile(copy.path()).size(), 10u);
    // The cap belongs to the shared folder object and TearDown does not reset it, so it is put
    // back here for later tests.
    ScratchFolder::instance().setMaxCopyBytes(ScratchFolder::kDefaultMaxCopyBytes);
}

}  // namespace
