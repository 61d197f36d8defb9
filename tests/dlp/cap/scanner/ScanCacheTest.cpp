#include "dlp/cap/scanner/ScanCache.h"

#include <gtest/gtest.h>

#include <boost/functional/hash.hpp>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"

namespace {

// Two paths of one bucket, found by the bucket function itself.
std::pair<std::string, std::string> twoPathsOfOneBucket() {
    const size_t bucket = ScanCache::bucketOf("/media/u/a0");
    for (int i = 1;; ++i) {
        std::string other = "/media/u/a" + std::to_string(i);
        if (ScanCache::bucketOf(other) == bucket) return {"/media/u/a0", other};
    }
}

// A known file whose times are `seconds`: versions apart in the tables.
FileUtil::FileIdentity version(int64_t seconds) {
    FileUtil::FileIdentity file;
    file.known = true;
    file.device = 2049;
    file.inode = 12;
    file.size = 100;
    file.mtime = {seconds, 0};
    file.ctime = {seconds, 0};
    return file;
}

TEST(ScanCacheTest, BucketIsTheLowBitsOfBoostsStringHash) {
    // Bytes above 0x7f are sign-extended before they are mixed.
    for (const std::string path : {"", "/", "/media/u/STICK/a.txt", "/home/u/\xc3\xa9t\xc3\xa9.pdf", "\xff\x80"})
        EXPECT_EQ(ScanCache::bucketOf(path), boost::hash<std::string>()(path) & 31) << path;
}

// The verdict holds for the same file unchanged and the same application:
// any part of the file's identity that differs, to the nanosecond, starts
// afresh, and an unknown file never finds a verdict.
TEST(ScanCacheTest, VerdictHoldsForTheSameFileUnchangedAndApplication) {
    struct Case {
        const char* name;
        std::function<void(FileUtil::FileIdentity&)> change;
        const char* secondAccessor;
        uint32_t expected;
    };
    const Case cases[] = {
        {"same file, same application", [](FileUtil::FileIdentity&) {}, "cp", Blocked},
        {"another inode", [](FileUtil::FileIdentity& f) { ++f.inode; }, "cp", NotScanned},
        {"another device", [](FileUtil::FileIdentity& f) { ++f.device; }, "cp", NotScanned},
        {"another size", [](FileUtil::FileIdentity& f) { ++f.size; }, "cp", NotScanned},
        {"modification nanoseconds", [](FileUtil::FileIdentity& f) { ++f.mtime.tv_nsec; }, "cp", NotScanned},
        {"change time only", [](FileUtil::FileIdentity& f) { ++f.ctime.tv_nsec; }, "cp", NotScanned},
        {"another application", [](FileUtil::FileIdentity&) {}, "cat", NotScanned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanCache cache;
        cache.getStatus("/media/u/a.txt", version(100), "cp").setStatus(Blocked);
        FileUtil::FileIdentity second = version(100);
        c.change(second);
        ScanStatusHandle handle = cache.getStatus("/media/u/a.txt", second, c.secondAccessor);
        EXPECT_EQ(handle.status(), c.expected);
        handle.setStatus(Allowed);
        // The stored file and accessor were replaced by the second lookup's.
        EXPECT_EQ(cache.getStatus("/media/u/a.txt", second, c.secondAccessor).status(), Allowed);
        EXPECT_EQ(cache.size(), 1u);
    }
    ScanCache cache;
    cache.getStatus("/media/u/a.txt", FileUtil::FileIdentity(), "cp").setStatus(Allowed);
    EXPECT_EQ(cache.getStatus("/media/u/a.txt", FileUtil::FileIdentity(), "cp").status(), NotScanned);
}

TEST(ScanCacheTest, DroppedHandleKeepsStatusAndReleasesTheBucket) {
    ScanCache cache;
    const auto paths = twoPathsOfOneBucket();
    cache.getStatus(paths.first, version(1), "cp").setStatus(Allowed);
    { ScanStatusHandle unused = cache.getStatus(paths.first, version(1), "cp"); }
    // The bucket is free again: a lookup of another path in it returns.
    cache.getStatus(paths.second, version(1), "cp").setStatus(Blocked);
    EXPECT_EQ(cache.getStatus(paths.first, version(1), "cp").status(), Allowed);
    EXPECT_EQ(cache.getStatus(paths.second, version(1), "cp").status(), Blocked);
}

TEST(ScanCacheTest, RemovalDropsOnePathOrEverything) {
    struct Case {
        const char* name;
        std::string removed;
        uint64_t left;
    };
    const Case cases[] = {
        {"cached path", "/a", 2},
        {"path not cached", "/none", 0},
        {"empty path", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanCache cache;
        for (const char* path : {"/a", "/b", "/c"}) cache.getStatus(path, version(1), "cp").setStatus(Blocked);
        cache.removeEntry(c.removed);
        EXPECT_EQ(cache.size(), c.left);
        if (c.left) {
            EXPECT_EQ(cache.getStatus("/a", version(1), "cp").status(), NotScanned);
            EXPECT_EQ(cache.getStatus("/b", version(1), "cp").status(), Blocked);
        }
    }
}

TEST(ScanCacheTest, LookupAfterMoreThanThreeHundredEntriesStartsAfresh) {
    kvx::test::LogCapture log;
    ScanCache cache;
    for (int i = 0; i < 300; ++i) cache.getStatus("/f" + std::to_string(i), version(1), "cp").setStatus(Allowed);
    cache.getStatus("/f0", version(1), "cp").release();
    EXPECT_FALSE(log.has("clearing scan cache"));
    cache.getStatus("/f300", version(1), "cp").setStatus(Allowed);
    EXPECT_EQ(cache.size(), 301u);
    ScanStatusHandle handle = cache.getStatus("/f0", version(1), "cp");
    EXPECT_EQ(handle.status(), NotScanned);
    handle.release();
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(log.has("clearing scan cache, 301 items exist"));
}

// Threads look up, decide, remove and clear paths that share buckets; the
// handle keeps one verdict per path at a time (run under ThreadSanitizer).
TEST(ScanCacheTest, ConcurrentVerdictsForOnePathAreSerialised) {
    ScanCache cache;
    const auto paths = twoPathsOfOneBucket();
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                const std::string& path = (i + t) % 2 ? paths.first : paths.second;
                ScanStatusHandle handle = cache.getStatus(path, version(i % 3), t % 2 ? "cp" : "cat");
                if (inside.fetch_add(1) != 0) overlap = true;
                const uint32_t seen = handle.status();
                inside.fetch_sub(1);
                handle.setStatus(seen == Blocked ? Allowed : Blocked);
                if (i % 50 == 0) cache.removeEntry(t % 2 ? path : std::string());
                if (i % 97 == 0) cache.getStatus("/other" + std::to_string(i), version(0), "cp").release();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(overlap.load());
    EXPECT_LE(cache.size(), 12u);
}

// The persistent scan cache's thread removes entries while a scan may hold
// the bucket for seconds: the removal must not wait, and must still count.
TEST(ScanCacheTest, RemovalWithoutWaitingIsDoneWhenTheBucketIsFree) {
    const auto [held, neighbour] = twoPathsOfOneBucket();
    struct Case {
        const char* name;
        std::string removed;
        bool neighbourStays;
    };
    const Case cases[] = {
        {"cached path", neighbour, false},
        {"path not cached clears everything", "/media/u/never-seen", false},
        {"empty path clears everything", "", false},
    };
    for (const Case& c : cases) {
        ScanCache cache;
        cache.getStatus(neighbour, version(1), "cp").setStatus(Blocked);
        cache.getStatus("/media/u/elsewhere-" + c.removed, version(1), "cp").setStatus(Blocked);
        ScanStatusHandle holding = cache.getStatus(held, version(1), "cp");

        std::atomic<bool> returned{false};
        std::thread remover([&] {
            cache.removeEntryNoWait(c.removed);
            returned = true;
        });
        remover.join();  // would hang here if the removal waited
        EXPECT_TRUE(returned.load()) << c.name;
        holding.setStatus(Allowed);

        EXPECT_EQ(cache.getStatus(neighbour, version(1), "cp").status(), NotScanned) << c.name;
        EXPECT_EQ(cache.getStatus(held, version(1), "cp").status(), c.removed == neighbour ? Allowed : NotScanned)
            << c.name;
    }

    // A free bucket is done at once, like removeEntry.
    ScanCache cache;
    cache.getStatus(neighbour, version(1), "cp").setStatus(Blocked);
    cache.getStatus(held, version(1), "cp").setStatus(Blocked);
    cache.removeEntryNoWait(neighbour);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.getStatus(held, version(1), "cp").status(), Blocked);
}

}  // namespace
