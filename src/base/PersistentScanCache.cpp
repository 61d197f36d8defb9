#include "base/PersistentScanCache.h"

namespace scan_persist {

namespace {
std::mutex g_instanceMutex;
PersistentScanCache* g_instance = nullptr;
}  // namespace

PersistentScanCache* PersistentScanCache::instance() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance) g_instance = new PersistentScanCache();
    return g_instance;
}

void PersistentScanCache::stopInstance() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instance) g_instance->setScanCache(nullptr);
}

void PersistentScanCache::setScanCache(ScanCache* cache) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scanCache = cache;
}

ScanCache* PersistentScanCache::scanCache() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_scanCache;
}

}  // namespace scan_persist
