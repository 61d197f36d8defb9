#pragma once
// Verdicts of on-access scans by file path, valid while the path names the
// same file unchanged (FileUtil::FileIdentity: device, inode, size,
// modification and change times) and the accessing application stays the
// same.
//
// 32 buckets, each with its own mutex. getStatus returns a handle that keeps
// the path's bucket locked until the verdict is set or the handle goes, so
// no two verdicts for one path are worked out at once. A thread holding a
// handle must not call the cache again (the bucket mutex is not recursive).
// The first lookup after more than 300 entries empties the whole cache.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "util/FileUtils.h"

enum ScanCacheStatus : uint32_t {
    NotScanned = 0,
    Allowed = 1,
    Blocked = 2,
};

struct ScanCacheEntry {
    std::string path;
    FileUtil::FileIdentity file;
    uint32_t status = NotScanned;
    std::string accessor;
};

class ScanStatusHandle {
public:
    ScanStatusHandle() = default;
    ScanStatusHandle(ScanCacheEntry* entry, std::unique_lock<std::mutex> lock)
        : m_entry(entry), m_lock(std::move(lock)) {}
    ScanStatusHandle(ScanStatusHandle&&) = default;
    ScanStatusHandle& operator=(ScanStatusHandle&&) = default;

    // NotScanned once the handle no longer holds its entry.
    uint32_t status() const { return m_lock.owns_lock() ? m_entry->status : NotScanned; }
    // Stores the verdict and releases the bucket; nothing once released.
    void setStatus(uint32_t status) {
        if (!m_lock.owns_lock()) return;
        m_entry->status = status;
        release();
    }
    void release() {
        if (m_lock.owns_lock()) m_lock.unlock();
        m_entry = nullptr;
    }
    bool holdsLock() const { return m_lock.owns_lock(); }

private:
    ScanCacheEntry* m_entry = nullptr;
    std::unique_lock<std::mutex> m_lock;
};

class ScanCache {
public:
    static constexpr size_t kBucketCount = 32;
    static constexpr uint64_t kMaxEntries = 300;

    ScanCache() = default;
    ScanCache(const ScanCache&) = delete;
    ScanCache& operator=(const ScanCache&) = delete;

    // The entry of `path`; reset to NotScanned when `file` is not the stored
    // file (an unknown one never is) or the accessor differs, created
    // NotScanned when absent.
    ScanStatusHandle getStatus(const std::string& path, const FileUtil::FileIdentity& file,
                               const std::string& accessor);
    // Removes one path; an empty path or one not cached clears the cache.
    void removeEntry(const std::string& path);
    // The same removal, but it never waits for a bucket: one held by another
    // thread (a scan still working out its verdict) keeps the removal, which
    // is done before the next lookup or removal in that bucket looks at it.
    void removeEntryNoWait(const std::string& path);
    void clear();
    uint64_t size() const { return m_count.load(); }

    // The bucket of a path (boost 1.71's string hash, low five bits).
    static size_t bucketOf(const std::string& path);

private:
    struct Bucket {
        std::mutex mutex;
        std::vector<ScanCacheEntry> entries;
        // Removals kept for a held bucket (under m_pendingMutex).
        std::vector<std::string> pendingPaths;
        bool pendingClear = false;
        // Either of the two is set: read without m_pendingMutex, so that a
        // lookup takes it only when there is something to do.
        std::atomic<bool> hasPending{false};
    };
    // Erases one entry of a locked bucket; false when the path is not there.
    bool eraseLocked(Bucket& bucket, const std::string& path);
    void clearLocked(Bucket& bucket);
    // Does the removals kept for a bucket its caller has locked.
    void applyPendingLocked(Bucket& bucket);
    // Clears every bucket it can lock now; the others clear when next locked.
    void clearNoWait();

    Bucket m_buckets[kBucketCount];
    // Taken after a bucket's mutex, never before one.
    std::mutex m_pendingMutex;
    std::atomic<uint64_t> m_count{0};
};
