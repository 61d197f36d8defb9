#pragma once
// The process-wide persistent scan cache ("discovery.db"). Stand-in until
// data-at-rest discovery is written: it only keeps the agent's ScanCache.

#include <mutex>

class ScanCache;

namespace scan_persist {

class PersistentScanCache {
public:
    // The one cache, created on first use.
    static PersistentScanCache* instance();
    // Stops the cache's threads when the cache was created.
    static void stopInstance();

    void setScanCache(ScanCache* cache);
    ScanCache* scanCache();

private:
    PersistentScanCache() = default;

    std::mutex m_mutex;
    ScanCache* m_scanCache = nullptr;
};

}  // namespace scan_persist
