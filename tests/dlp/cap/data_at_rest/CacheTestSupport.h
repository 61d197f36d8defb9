#pragma once
// A persistent scan cache over a private folder, with a scripted OCR engine
// and recording hooks.

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DataAtRestTestSupport.h"
#include "TestUtil.h"
#include "db/SqliteCli.h"
#include "dlp/cap/data_at_rest/PersistentScanCache.h"
#include "dlp/cap/filters/FileMagic.h"
#include "dlp/cap/scanner/ScanContext.h"

namespace kvx::test {

// What the OCR engine answers per path; it records each call and, while
// `gate` is closed, holds the caller (a slow engine on demand).
struct OcrScript {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, std::string> texts;
    std::vector<std::string> calls;
    bool gateOpen = true;
    size_t holdFromCall = SIZE_MAX;  // calls after this many wait for the gate
    int delayMs = 0;

    void setGate(bool open) {
        std::lock_guard<std::mutex> lock(mutex);
        gateOpen = open;
        changed.notify_all();
    }
    size_t callCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls.size();
    }
};

class ScriptedOcr : public scan_persist::OcrEngine {
public:
    explicit ScriptedOcr(std::shared_ptr<OcrScript> script) : m_script(std::move(script)) {}
    std::string imageText(const std::string& path, int) override {
        std::unique_lock<std::mutex> lock(m_script->mutex);
        m_script->calls.push_back(path);
        m_script->changed.notify_all();
        const size_t call = m_script->calls.size();
        m_script->changed.wait(lock, [&] { return m_script->gateOpen || call <= m_script->holdFromCall; });
        int delay = m_script->delayMs;
        std::string text = m_script->texts[path];
        lock.unlock();
        if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        return text;
    }

private:
    std::shared_ptr<OcrScript> m_script;
};

// What the cache handed to the agent's hooks.
struct HookRecord {
    std::mutex mutex;
    std::vector<std::string> notices;
    std::vector<std::string> removed;
    std::vector<std::string> scanned;
    uint32_t scanResult = 0;

    std::vector<std::string> copy(const std::vector<std::string>& list) {
        std::lock_guard<std::mutex> lock(mutex);
        return list;
    }
};

// Hash callbacks land here (the callback context is a HashRecord).
struct HashRecord {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> calls;

    static void record(const std::string& path, const std::string& hash, void* context) {
        auto* self = static_cast<HashRecord*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->calls.emplace_back(path, hash);
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls.size();
    }
};

inline FileMagic& systemMagic() {
    static FileMagic magic("/usr/lib/file/magic.mgc", "/nonexistent-fingerprints");
    return magic;
}

class CacheFixture {
public:
    explicit CacheFixture(bool withOcr = true) {
        base = dir.file("base");
        files = dir.file("files");
        mkdir(base.c_str(), 0700);
        mkdir(files.c_str(), 0755);
        scan_persist::OcrEngineFactory factory;
        if (withOcr) {
            std::shared_ptr<OcrScript> script = ocr;
            factory = [script] { return std::unique_ptr<scan_persist::OcrEngine>(new ScriptedOcr(script)); };
        }
        cache.reset(new scan_persist::PersistentScanCache(base, systemMagic(), factory));
        scan_persist::CacheHooks hooks;
        HookRecord* record = &hooksSeen;
        hooks.notify = [record](const std::string& message) {
            std::lock_guard<std::mutex> lock(record->mutex);
            record->notices.push_back(message);
        };
        hooks.removeScanCacheEntry = [record](const std::string& path) {
            std::lock_guard<std::mutex> lock(record->mutex);
            record->removed.push_back(path);
        };
        hooks.scanText = [record](const std::string& text, cf::ScanContext&) {
            std::lock_guard<std::mutex> lock(record->mutex);
            record->scanned.push_back(text);
            return record->scanResult;
        };
        cache->setHooks(hooks);
    }
    ~CacheFixture() {
        ocr->setGate(true);
        cache.reset();
    }

    // The sqlite3 tool; while the service runs only look-ups through the
    // cache are safe (the layer fails at once on a locked file).
    std::string sql(const std::string& query) { return sqliteCli(cache->databasePath(), query); }
    // Stops the service and waits for its threads.
    void quiesce() {
        cache->signalStop();
        cache->waitThreads();
    }
    std::string property(const std::string& path, uint32_t index) {
        std::unique_ptr<scan_persist::IFileInfo> info = cache->getInfo(path);
        return info ? info->getProperty(index) : std::string();
    }
    std::string file(const std::string& name) const { return files + "/" + name; }
    // Rows stored for a path ("" when none): "mime|size|count|hash".
    std::string row(const std::string& path) {
        return sql("SELECT mime_type, file_size, scan_count, content_hash FROM file_obj WHERE file_name='" + path +
                   "'");
    }
    bool stored(const std::string& path) { return cache->getInfo(path) != nullptr; }
    // A fresh record for hash callbacks, kept until the cache's threads end.
    HashRecord& hashRecord() { return hashRecords.emplace_back(); }

    TempDir dir;
    std::string base;
    std::string files;
    std::shared_ptr<OcrScript> ocr = std::make_shared<OcrScript>();
    HookRecord hooksSeen;
    std::list<HashRecord> hashRecords;
    std::unique_ptr<scan_persist::PersistentScanCache> cache;
};

}  // namespace kvx::test
