#include "dlp/cap/scanner/ScanCache.h"

#include "util/Logger.h"

size_t ScanCache::bucketOf(const std::string& path) {
    constexpr uint64_t m = 0xc6a4a7935bd1e995ull;
    uint64_t seed = 0;
    for (char c : path) {
        uint64_t k = static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c)));
        k *= m;
        k ^= k >> 47;
        k *= m;
        seed ^= k;
        seed *= m;
        seed += 0xe6546b64;
    }
    return static_cast<size_t>(seed & (kBucketCount - 1));
}

ScanStatusHandle ScanCache::getStatus(const std::string& path, const FileUtil::FileIdentity& file,
                                      const std::string& accessor) {
    const uint64_t total = m_count.load();
    if (total > kMaxEntries) {
        KVX_LOG_INFO("clearing scan cache, %d items exist", static_cast<int>(total));
        clear();
    }
    Bucket& bucket = m_buckets[bucketOf(path)];
    std::unique_lock<std::mutex> lock(bucket.mutex);
    applyPendingLocked(bucket);
    for (ScanCacheEntry& entry : bucket.entries) {
        if (entry.path != path) continue;
        if (!entry.file.sameFile(file) || entry.accessor != accessor) {
            entry.status = NotScanned;
            entry.file = file;
            entry.accessor = accessor;
        }
        return ScanStatusHandle(&entry, std::move(lock));
    }
    bucket.entries.push_back(ScanCacheEntry{path, file, NotScanned, accessor});
    m_count.fetch_add(1);
    return ScanStatusHandle(&bucket.entries.back(), std::move(lock));
}

bool ScanCache::eraseLocked(Bucket& bucket, const std::string& path) {
    for (auto it = bucket.entries.begin(); it != bucket.entries.end(); ++it) {
        if (it->path != path) continue;
        bucket.entries.erase(it);
        m_count.fetch_sub(1);
        return true;
    }
    return false;
}

void ScanCache::clearLocked(Bucket& bucket) {
    m_count.fetch_sub(bucket.entries.size());
    bucket.entries.clear();
}

void ScanCache::applyPendingLocked(Bucket& bucket) {
    if (!bucket.hasPending.load(std::memory_order_acquire)) return;
    std::vector<std::string> paths;
    bool clearAll = false;
    {
        std::lock_guard<std::mutex> pending(m_pendingMutex);
        bucket.hasPending.store(false, std::memory_order_relaxed);
        if (bucket.pendingClear) {
            clearLocked(bucket);
            bucket.pendingClear = false;
            bucket.pendingPaths.clear();
            return;
        }
        paths.swap(bucket.pendingPaths);
    }
    for (const std::string& path : paths) {
        if (!eraseLocked(bucket, path)) clearAll = true;
    }
    if (!clearAll) return;
    // A path that was not cached clears the whole cache, here at once and
    // in the other buckets when they are next locked.
    clearLocked(bucket);
    std::lock_guard<std::mutex> pending(m_pendingMutex);
    for (Bucket& other : m_buckets) {
        if (&other == &bucket) continue;
        other.pendingClear = true;
        other.hasPending.store(true, std::memory_order_release);
    }
}

void ScanCache::removeEntry(const std::string& path) {
    if (path.empty()) {
        clear();
        return;
    }
    {
        Bucket& bucket = m_buckets[bucketOf(path)];
        std::lock_guard<std::mutex> lock(bucket.mutex);
        applyPendingLocked(bucket);
        if (eraseLocked(bucket, path)) return;
    }
    clear();
}

void ScanCache::removeEntryNoWait(const std::string& path) {
    if (path.empty()) {
        clearNoWait();
        return;
    }
    {
        Bucket& bucket = m_buckets[bucketOf(path)];
        std::unique_lock<std::mutex> lock(bucket.mutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            std::lock_guard<std::mutex> pending(m_pendingMutex);
            bucket.pendingPaths.push_back(path);
            bucket.hasPending.store(true, std::memory_order_release);
            return;
        }
        applyPendingLocked(bucket);
        if (eraseLocked(bucket, path)) return;
    }
    clearNoWait();
}

void ScanCache::clearNoWait() {
    for (Bucket& bucket : m_buckets) {
        std::unique_lock<std::mutex> lock(bucket.mutex, std::try_to_lock);
        std::lock_guard<std::mutex> pending(m_pendingMutex);
        if (lock.owns_lock()) {
            clearLocked(bucket);
            bucket.pendingPaths.clear();
            bucket.pendingClear = false;
            bucket.hasPending.store(false, std::memory_order_relaxed);
        } else {
            bucket.pendingClear = true;
            bucket.hasPending.store(true, std::memory_order_release);
        }
    }
}

void ScanCache::clear() {
    for (Bucket& bucket : m_buckets) {
        std::lock_guard<std::mutex> lock(bucket.mutex);
        std::lock_guard<std::mutex> pending(m_pendingMutex);
        clearLocked(bucket);
        bucket.pendingPaths.clear();
        bucket.pendingClear = false;
        bucket.hasPending.store(false, std::memory_order_relaxed);
    }
}
