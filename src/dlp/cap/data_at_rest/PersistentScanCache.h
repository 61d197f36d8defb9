#pragma once
// The persistent scan cache: content hash, MIME type, modification time,
// size and OCR text of files seen on the local disks, kept in "discovery.db"
// across restarts. Each record carries the identity (FileUtil::FileIdentity)
// of the file it was read from, through one descriptor; what it holds is
// reused only for that file unchanged; a row without identity matches no
// file, which is read again. One service thread fills it, one file at a
// time; it is the only writer and stores background files in short
// transactions of up to 100 records, never holding a transaction while it
// hashes or OCRs. A background thread walks the folders of requested files
// (not their subfolders) and hands their files over one at a time; after
// each such pass rows scanned more than 7 days before the pass began are
// deleted. A file is read only when it is a regular file opened without
// following a link or waiting: a pass's in the folder its walk holds, a
// requested one through its path's folders (kvx::openDiscoveredFile); it
// is hashed no further than its size at the open.
//
// The cache knows nothing of the agent: the notifier push, the removal of a
// ScanCache entry and the text scan come as hooks the agent sets.

#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "db/DbConnection.h"
#include "dlp/cap/data_at_rest/DbFile.h"
#include "dlp/cap/data_at_rest/OcrSeam.h"

class FileMagic;

namespace cf {
class ScanContext;
}

namespace scan_persist {

// Called on the service thread with (path, content hash, context); only
// when both the function and the context are set.
using HashCallback = void (*)(const std::string& path, const std::string& hash, void* context);

// The five objects of "discovery.db" (ended by a null entry).
extern const DbSchemaObject kDiscoverySchema[];

struct CacheHooks {
    // Pushes one message to the console user's notifier.
    std::function<void(const std::string& message)> notify;
    // Removes the cached scan status of a path from the agent's ScanCache.
    std::function<void(const std::string& path)> removeScanCacheEntry;
    // Scans recognised text against the context's policies; 1 when a
    // blocking policy matched.
    std::function<uint32_t(const std::string& text, cf::ScanContext& context)> scanText;
};

class IPersistentScanCache {
public:
    virtual ~IPersistentScanCache() {}
    virtual std::unique_ptr<IFileInfo> getInfo(const std::string& path) = 0;
    virtual void setInfo(const IFileInfo& info) = 0;
};

class IPersistentScanJob {
public:
    virtual ~IPersistentScanJob() {}
    virtual bool start() = 0;
    virtual void signalStop() = 0;
};

class PersistentScanCache : public IPersistentScanCache, public IPersistentScanJob {
public:
    static constexpr const char* kInstanceFolder = "/opt/quorvex/share/apps/kvx-client/";
    static constexpr uint32_t kNoId = 0xFFFFFFFF;
    static constexpr size_t kBatchSize = 100;
    static constexpr int64_t kKeepSeconds = 604800;

    // The one cache; the first call creates it over the instance folder and
    // registers its deletion at process exit.
    static PersistentScanCache* instance();
    // The folder the instance is created in (before its first use only).
    static void setInstanceFolder(const std::string& folder);
    // Stops the instance when it exists and waits for its threads, so no
    // hook is used once this returns; the hooks are then cleared.
    static void stopInstance();
    static void destroyInstance();

    PersistentScanCache(const std::string& baseFolder, FileMagic& magic,
                        const OcrEngineFactory& ocrFactory = defaultOcrEngineFactory());
    ~PersistentScanCache() override;
    PersistentScanCache(const PersistentScanCache&) = delete;
    PersistentScanCache& operator=(const PersistentScanCache&) = delete;

    void setHooks(const CacheHooks& hooks);

    // Store (any thread).
    std::unique_ptr<IFileInfo> getInfo(const std::string& path) override;
    void setInfo(const IFileInfo& info) override;
    // The first row with that content hash whose file exists, else the last.
    std::unique_ptr<FileInfo> getBasicInfoByHash(const std::string& hash);
    // Deletes rows whose scan date is more than 7 days before `passStart`
    // (UTC time text) and their extra properties; nothing once stopped.
    void postBackgroundScanActions(const std::string& passStart);

    // Service.
    bool start() override;
    void signalStop() override;
    void waitThreads();
    bool isStarted() const { return m_started.load(); }
    // Files of a pass waiting for the service thread (0 or 1).
    size_t queuedBackgroundFiles();
    bool ocrAvailable() const { return m_ocr != nullptr; }
    const std::string& databasePath() const { return m_dbPath; }

    // Each returns false, queueing nothing, once the stop flag is set.
    bool pushScanJob(const std::string& path, HashCallback callback, void* callbackContext, uint32_t id);
    bool pushOcrJob(const cf::ScanContext& context, uint32_t id, const cf::ScanContext* keep);
    void notifyOcrInProgress(const cf::ScanContext& context);

    // A notifier message of one tag and a path whose TAB, CR and LF are '?'.
    static std::string notifierMessage(const char* tag, const std::string& path);
    // The folder of a path: the text before its last '/', "/" for a file
    // directly under the root; empty when the path has no '/'.
    static std::string folderOf(const std::string& path);

private:
    struct ScanCallback {
        HashCallback function;
        void* context;
    };
    struct FileJob {
        // A queued path is one job: an OCR job and a scan job for it merge.
        bool ocr = false;
        bool scan = false;
        std::string path;
        std::vector<uint32_t> ids;
        std::shared_ptr<cf::ScanContext> context;
        std::vector<ScanCallback> callbacks;
    };
    struct BackgroundFile {
        kvx::DbFile record;
        std::shared_ptr<DIR> folder;  // as the pass's walk opened it
        bool passEnd = false;  // marker after the last file of a pass
        std::string passStart;
    };
    struct WorkItem {
        bool request = false;
        FileJob job;
        BackgroundFile background;
    };

    // The queued job of a path, or a new one appended (`added` set).
    FileJob* queuedJobLocked(const std::string& path, bool& added);
    void serviceThread();
    void backgroundScan();
    bool popJob(WorkItem& item);
    void processItem(WorkItem& item);
    void followUp(const FileJob& job, const FileInfo& info, bool image);
    // "OCR_done" for a waiting scan, or the scan of the text it asked for.
    void answerOcrJob(const FileJob& job, const FileInfo& info);
    void pushBackgroundScanLocationJob(const std::string& folder);
    void startBackgroundLocked();
    void scanLocation(const std::string& folder, bool recursive);
    void pushBackgroundFileJob(BackgroundFile file);
    // Stores at once, or keeps a background record for the next batch.
    void store(const FileInfo& info, bool request);
    void flushBatch();
    std::string scanDateText();
    CacheHooks hooks();

    std::string m_baseFolder;
    std::string m_dbPath;
    DbConnection m_db;
    FileMagic& m_magic;
    std::unique_ptr<OcrEngine> m_ocr;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stop{false};
    std::atomic<int32_t> m_pendingOcrNotices{0};

    std::mutex m_mutex;  // queues, thread handles, scan start time
    std::condition_variable m_workTaken;
    std::condition_variable m_workAvailable;
    std::thread m_serviceThread;
    std::thread m_backgroundThread;
    std::atomic<bool> m_backgroundEnded{false};
    std::deque<BackgroundFile> m_backgroundFiles;
    std::deque<FileJob> m_requests;
    std::string m_scanStartTime;
    std::deque<std::string> m_locations;

    std::mutex m_hooksMutex;
    CacheHooks m_hooks;

    // Service thread only: background records not yet written.
    std::vector<FileInfo> m_batch;
    std::unordered_set<std::string> m_batchPaths;
};

}  // namespace scan_persist
