#pragma once
// In-memory cache of scan results by file path. Stand-in until content
// scanning is written: it caches nothing.

#include <string>

class ScanCache {
public:
    ScanCache() = default;
    ScanCache(const ScanCache&) = delete;
    ScanCache& operator=(const ScanCache&) = delete;

    void clear() {}
    void removeEntry(const std::string& key) {}
};
