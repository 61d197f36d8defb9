#include "base/RecoveryQuota.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ShadowTestSupport.h"

using kvx::test::exists;
using kvx::test::ShadowLogCapture;
using kvx::test::TempDir;
using kvx::test::TestOptions;
using kvx::test::writeFile;

namespace {

const int64_t kNow = 1700000000;
const int64_t kDay = 86400;

struct AgedFile {
    std::string name;
    int64_t age;  // seconds before kNow (negative: in the future)
    size_t size;
};

struct RecoveryCase {
    const char* name;
    std::vector<AgedFile> files;
    uint64_t limit;
    uint64_t retention;
    std::set<std::string> kept;
};

TEST(RecoveryQuotaTest, AgePassThenSizePass) {
    const RecoveryCase cases[] = {
        {"older than 3 days go",
         {{"d1", 1 * kDay, 1}, {"d2", 2 * kDay, 1}, {"d4", 4 * kDay, 1}, {"d5", 5 * kDay, 1}},
         1000,
         3 * kDay,
         {"d1", "d2"}},
        {"exactly the retention period stays",
         {{"edge", 3 * kDay, 1}, {"over", 3 * kDay + 1, 1}},
         1000,
         3 * kDay,
         {"edge"}},
        {"retention 0 removes all but this second's", {{"now", 0, 1}, {"past", 1, 1}}, 1000, 0, {"now"}},
        {"a file dated in the future is young", {{"future", -kDay, 1}, {"old", 10 * kDay, 1}}, 1000, 0, {"future"}},
        {"size pass removes oldest first", {{"a", 30, 40}, {"b", 20, 40}, {"c", 10, 40}}, 50, 3 * kDay, {"c"}},
        {"total equal to the limit", {{"a", 30, 40}, {"b", 20, 40}}, 80, 3 * kDay, {"a", "b"}},
        {"age pass counts before the size pass",
         {{"old", 5 * kDay, 100}, {"a", 30, 40}, {"b", 20, 40}},
         80,
         3 * kDay,
         {"a", "b"}},
        {"files in subfolders count", {{"dev/x", 30, 40}, {"y", 20, 40}}, 40, 3 * kDay, {"y"}},
    };
    for (const RecoveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        mkdir(dir.file("dev").c_str(), 0700);
        for (const AgedFile& f : c.files) {
            writeFile(dir.file(f.name), std::string(f.size, 'x'));
            kvx::test::setMtime(dir.file(f.name), kNow - f.age);
        }
        RecoveryQuota::applyRecoveryQuota(dir.path(), c.limit, c.retention, [] { return kNow; });
        for (const AgedFile& f : c.files) {
            EXPECT_EQ(c.kept.count(f.name) == 1, exists(dir.file(f.name))) << f.name;
        }
        EXPECT_TRUE(exists(dir.file("dev"))) << "folders stay";
    }
}

TEST(RecoveryQuotaTest, LogsTheSizeLineOnEveryCall) {
    TempDir dir;
    writeFile(dir.file("old"), "12345");
    kvx::test::setMtime(dir.file("old"), kNow - 10 * kDay);
    writeFile(dir.file("young"), std::string(100, 'y'));
    kvx::test::setMtime(dir.file("young"), kNow - 10);
    ShadowLogCapture log;
    RecoveryQuota::applyRecoveryQuota(dir.path(), 50, kDay, [] { return kNow; });
    EXPECT_TRUE(log.contains("Removed old file: " + dir.file("old")));
    EXPECT_TRUE(log.contains("Recovery dir size is: 100, max allowed is: 50"));
    EXPECT_TRUE(log.contains("Will delete 50 bytes worth of recovered files"));
    EXPECT_TRUE(log.contains("Removed excess file: " + dir.file("young")));

    ShadowLogCapture again;
    RecoveryQuota::applyRecoveryQuota(dir.file("missing"), 50, kDay, [] { return kNow; });
    EXPECT_TRUE(again.contains("Recovery dir size is: 0, max allowed is: 50"));
}

TEST(RecoveryQuotaTest, LinksAreNeitherCountedNorFollowed) {
    TempDir outside;
    writeFile(outside.file("target"), std::string(500, 't'));
    kvx::test::setMtime(outside.file("target"), kNow - 30 * kDay);
    TempDir dir;
    ASSERT_EQ(0, symlink(outside.file("target").c_str(), dir.file("link").c_str()));
    RecoveryQuota::applyRecoveryQuota(dir.path(), 0, kDay, [] { return kNow; });
    EXPECT_TRUE(exists(outside.file("target")));
    EXPECT_TRUE(exists(dir.file("link")));
}

// A folder on the way to the recovery folder that others may write (a shared
// folder) is swapped for a link while the quota runs: the files removed are
// those walked, never the same names behind the link.
TEST(RecoveryQuotaTest, AFolderSwappedOnTheWayKeepsTheLinkedFiles) {
    TempDir dir;
    for (const char* folder : {"shared", "shared/KVX", "shared/KVX/rec", "victim", "victim/rec"})
        ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0700), 0);
    ASSERT_EQ(chmod(dir.file("shared").c_str(), 0777), 0);
    for (const char* name : {"passwd", "big"}) {
        for (const char* folder : {"shared/KVX/rec/", "victim/rec/"}) {
            const std::string path = dir.file(std::string(folder) + name);
            writeFile(path, std::string(std::string(name) == "big" ? 100 : 1, 'x'));
            kvx::test::setMtime(path, kNow - (std::string(name) == "passwd" ? 10 * kDay : 10));
        }
    }
    // The swap falls between the walk and the removals: the clock is read there.
    auto swapThenNow = [&] {
        EXPECT_EQ(rename(dir.file("shared/KVX").c_str(), dir.file("shared/KVX.old").c_str()), 0);
        EXPECT_EQ(symlink(dir.file("victim").c_str(), dir.file("shared/KVX").c_str()), 0);
        return kNow;
    };
    RecoveryQuota::applyRecoveryQuota(dir.file("shared/KVX/rec"), 50, kDay, swapThenNow);
    EXPECT_TRUE(exists(dir.file("victim/rec/passwd")));
    EXPECT_TRUE(exists(dir.file("victim/rec/big")));
    EXPECT_FALSE(exists(dir.file("shared/KVX.old/rec/passwd")));
    EXPECT_FALSE(exists(dir.file("shared/KVX.old/rec/big")));
}

// A subfolder of the walked folder is swapped for a link after the walk
// found an old file in it: the file removed is the one walked, never the
// same name behind the link.
TEST(RecoveryQuotaTest, ASubfolderSwappedAfterTheWalkKeepsTheLinkedFile) {
    TempDir dir;
    for (const char* folder : {"rec", "rec/dev", "victim"}) ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0700), 0);
    for (const char* path : {"rec/dev/old", "victim/old"}) {
        writeFile(dir.file(path), "x");
        kvx::test::setMtime(dir.file(path), kNow - 10 * kDay);
    }
    // The clock is read between the walk and the removals.
    auto swapThenNow = [&] {
        EXPECT_EQ(rename(dir.file("rec/dev").c_str(), dir.file("rec/dev.old").c_str()), 0);
        EXPECT_EQ(symlink(dir.file("victim").c_str(), dir.file("rec/dev").c_str()), 0);
        return kNow;
    };
    RecoveryQuota::applyRecoveryQuota(dir.file("rec"), 1000, kDay, swapThenNow);
    EXPECT_TRUE(exists(dir.file("victim/old")));
    EXPECT_FALSE(exists(dir.file("rec/dev.old/old")));
    EXPECT_TRUE(exists(dir.file("rec/dev")));
}

TEST(RecoveryQuotaTest, LimitsFromOptions) {
    struct Case {
        const char* size;  // "remdev.size.max", or null when absent
        const char* days;  // "recover.ret.days", or null when absent
        uint64_t limit;
        uint64_t retention;
    };
    const Case cases[] = {
        {nullptr, nullptr, 5242880000ULL, 259200},
        {"10", "0", 10485760ULL, 0},
        {"-5", "-1", 5242880000ULL, 259200},  // negative values give the defaults
        {"0", "30", 0, 2592000},
    };
    for (const Case& c : cases) {
        TestOptions options;
        if (c.size) options->setOptionString("remdev.size.max", c.size, false);
        if (c.days) options->setOptionString("recover.ret.days", c.days, false);
        EXPECT_EQ(c.limit, RecoveryQuota::limitFromOptions(*options));
        EXPECT_EQ(c.retention, RecoveryQuota::retentionFromOptions(*options));
    }
}

}  // namespace

// The recovered-files folder is made root-only one component at a time; a
// link or a folder of another owner anywhere on the way is refused and
// nothing is made through it.
TEST(RecoveryQuotaTest, MakesOnlyARootOnlyFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    TempDir dir;
    const std::string base = dir.path();
    struct Case {
        const char* name;
        std::function<void(const std::string& root)> plant;
        bool made;
    } cases[] = {
        {"missing components", [](const std::string&) {}, true},
        {"already there with a wide mode",
         [](const std::string& root) {
             mkdir((root + "/a").c_str(), 0755);
             mkdir((root + "/a/b").c_str(), 0777);
         },
         true},
        {"link on the way",
         [&base](const std::string& root) {
             mkdir((base + "/target").c_str(), 0755);
             symlink((base + "/target").c_str(), (root + "/a").c_str());
         },
         false},
        {"link as the last component",
         [&base](const std::string& root) {
             mkdir((root + "/a").c_str(), 0755);
             mkdir((base + "/target").c_str(), 0755);
             symlink((base + "/target").c_str(), (root + "/a/b").c_str());
         },
         false},
        {"foreign owner on the way",
         [](const std::string& root) {
             mkdir((root + "/a").c_str(), 0755);
             chown((root + "/a").c_str(), 1234, 1234);
         },
         false},
        {"a file in the way", [](const std::string& root) { writeFile(root + "/a", "x"); }, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = base + "/r" + std::to_string(n++);
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        rmdir((base + "/target").c_str());
        c.plant(root);
        EXPECT_EQ(RecoveryQuota::makeRootOnlyFolder(root + "/a/b"), c.made);
        struct stat status;
        if (c.made) {
            ASSERT_EQ(lstat((root + "/a/b").c_str(), &status), 0);
            EXPECT_TRUE(S_ISDIR(status.st_mode));
            EXPECT_EQ(status.st_mode & 07777, 0700u);
            EXPECT_EQ(status.st_uid, 0u);
        } else {
            EXPECT_NE(lstat((base + "/target/b").c_str(), &status), 0) << "made through a link";
        }
    }
    EXPECT_FALSE(RecoveryQuota::makeRootOnlyFolder("relative/path"));
    EXPECT_FALSE(RecoveryQuota::makeRootOnlyFolder(base + "/r0/a/../../x"));
}
