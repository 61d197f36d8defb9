#include "dlp/cap/data_at_rest/PersistentScanCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "dlp/cap/data_at_rest/DirIterator.h"
#include "dlp/cap/data_at_rest/EcCryptUtil.h"
#include "dlp/cap/filters/FileMagic.h"
#include "dlp/cap/scanner/ScanContext.h"
#include "util/FileUtils.h"
#include "util/Logger.h"
#include "util/TimeUtils.h"

namespace scan_persist {

const DbSchemaObject kDiscoverySchema[] = {
    {"file_obj", "table",
     "CREATE TABLE file_obj (\n"
     "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
     "  hash_key INTEGER NOT NULL,\n"
     "  file_name TEXT NOT NULL,\n"
     "  last_write_time TIMESTAMP NOT NULL,\n"
     "  file_size INTEGER,\n"
     "  device INTEGER NULL,\n"
     "  file_attributes INTEGER DEFAULT 0,\n"
     "  mime_type TEXT NOT NULL,\n"
     "  scan_count INTEGER DEFAULT 0,\n"
     "  scan_date TIMESTAMP DEFAULT NULL,\n"
     "  content_hash TEXT DEFAULT NULL,\n"
     "  file_identity TEXT DEFAULT NULL\n"
     ")\n"},
    {"idx_file_obj_hash_key", "index", "CREATE INDEX idx_file_obj_hash_key ON file_obj (hash_key)\n"},
    {"idx_file_obj_content_hash", "index", "CREATE INDEX idx_file_obj_content_hash ON file_obj (content_hash)\n"},
    {"file_obj_value", "table",
     "CREATE TABLE file_obj_value (\n"
     "  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
     "  file_id INTEGER NOT NULL, /* references id in file_obj */\n"
     "  attribute_id INTEGER NULL,\n"
     "  attribute_name TEXT NULL,\n"
     "  string_val TEXT\n"
     ")\n"},
    {"idx_file_obj_value_file_id", "index", "CREATE INDEX idx_file_obj_value_file_id ON file_obj_value (file_id)\n"},
    {nullptr, nullptr, nullptr},
};

namespace {

const char kSelectColumns[] =
    "SELECT id, hash_key, file_name, last_write_time, file_size, device, file_attributes, mime_type, scan_count, "
    "scan_date, content_hash, file_identity FROM file_obj WHERE ";

std::mutex g_instanceMutex;
PersistentScanCache* g_instance = nullptr;
std::string g_instanceFolder = PersistentScanCache::kInstanceFolder;

std::string utcNow() {
    time_t now = time(nullptr);
    std::string text;
    return formatTime(&now, text, false, '-', ':');
}

void readFileObj(const DbRow& row, FileInfo& info) {
    info.id = row.getInt64(0);
    info.hash_key = row.getInt64(1);
    info.file_name = row.getText(2);
    info.last_write_time = row.getText(3);
    info.file_size = row.getInt64(4);
    info.device_number = row.getInt(5);
    info.file_attributes = row.getInt(6);
    info.mime_type = row.getText(7);
    info.scan_count = row.getInt(8);
    info.scan_date = row.getText(9);
    info.content_hash = row.getText(10);
    info.file_identity = row.getText(11);
}

void bindFileObj(DbStatement& statement, const FileInfo& info, int64_t hashKey) {
    statement.bindInt64(1, hashKey);
    statement.bindString(2, info.file_name);
    statement.bindString(3, info.last_write_time);
    statement.bindInt64(4, info.file_size);
    statement.bindInt(5, info.device_number);
    statement.bindInt(6, info.file_attributes);
    statement.bindString(7, info.mime_type);
    statement.bindInt(8, info.scan_count);
    statement.bindString(9, info.scan_date);
    statement.bindString(10, info.content_hash);
    statement.bindString(11, info.file_identity);
}

}  // namespace

// ---- process-wide instance ----

PersistentScanCache* PersistentScanCache::instance() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance) {
        // Made before the exit hook is registered, so the hook runs before
        // the MIME detector it uses is destroyed.
        FileMagic& magic = FileMagic::instance();
        g_instance = new PersistentScanCache(g_instanceFolder, magic);
        atexit(destroyInstance);
    }
    return g_instance;
}

void PersistentScanCache::setInstanceFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    g_instanceFolder = folder;
}

void PersistentScanCache::stopInstance() {
    PersistentScanCache* cache;
    {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        cache = g_instance;
    }
    // Joined without the instance lock: a hook may ask for the instance.
    if (!cache) return;
    cache->signalStop();
    cache->waitThreads();
    cache->setHooks(CacheHooks());
}

void PersistentScanCache::destroyInstance() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    delete g_instance;
    g_instance = nullptr;
}

// ---- object ----

PersistentScanCache::PersistentScanCache(const std::string& baseFolder, FileMagic& magic,
                                         const OcrEngineFactory& ocrFactory)
    : m_baseFolder(baseFolder),
      m_dbPath((m_baseFolder.empty() || m_baseFolder.back() == '/' ? m_baseFolder : m_baseFolder + '/') +
               "discovery.db"),
      m_db(m_dbPath, kDiscoverySchema),
      m_magic(magic) {
    if (!m_baseFolder.empty() && m_baseFolder.back() != '/') m_baseFolder += '/';
    if (ocrFactory) m_ocr = ocrFactory();
}

PersistentScanCache::~PersistentScanCache() {
    signalStop();
    waitThreads();
    m_ocr.reset();
    m_db.dissconnect();
}

void PersistentScanCache::setHooks(const CacheHooks& hooks) {
    std::lock_guard<std::mutex> lock(m_hooksMutex);
    m_hooks = hooks;
}

CacheHooks PersistentScanCache::hooks() {
    std::lock_guard<std::mutex> lock(m_hooksMutex);
    return m_hooks;
}

// ---- store ----

std::unique_ptr<IFileInfo> PersistentScanCache::getInfo(const std::string& path) {
    std::unique_ptr<FileInfo> info;
    int rows = 0;
    {
        DbStatement statement = m_db.createStatement(std::string(kSelectColumns) + "hash_key=? AND file_name=?");
        statement.bindInt64(1, kvx::pathHashKey(path));
        statement.bindString(2, path);
        for (DbRow row : statement) {
            if (rows++ == 0) {
                info.reset(new FileInfo());
                readFileObj(row, *info);
            }
        }
    }
    if (!info) return nullptr;
    if (rows > 1) KVX_LOG_ERROR("Database is inconsistent %d cached items found for file: %s", rows, path.c_str());

    DbStatement values = m_db.createStatement(
        "SELECT id, file_id, attribute_id, attribute_name, string_val FROM file_obj_value "
        "WHERE file_id=?");
    values.bindInt64(1, info->id);
    for (DbRow row : values) {
        int attribute = row.getInt(2);
        if (attribute == kPropOcrText) {
            info->ocr_text = row.getText(4);
        } else {
            KVX_LOG_INFO("Unexpected file property: %d or '%s', value: '%s'", attribute, row.getText(3),
                         row.getText(4));
        }
    }
    return std::unique_ptr<IFileInfo>(info.release());
}

std::unique_ptr<FileInfo> PersistentScanCache::getBasicInfoByHash(const std::string& hash) {
    std::unique_ptr<FileInfo> chosen;
    bool exists = false;
    int rows = 0;
    int chosenRow = 0;
    DbStatement statement = m_db.createStatement(std::string(kSelectColumns) + "content_hash=?");
    statement.bindString(1, hash);
    for (DbRow row : statement) {
        ++rows;
        if (exists) continue;
        if (!chosen) chosen.reset(new FileInfo());
        *chosen = FileInfo();
        readFileObj(row, *chosen);
        chosenRow = rows;
        exists = access(chosen->file_name.c_str(), F_OK) == 0;
    }
    statement.close();
    if (rows > 1) {
        KVX_LOG_WARN("multiple (%d) cached items found for hash: %s, exists: %d, chosen#: %d", rows, hash.c_str(),
                     exists ? 1 : 0, chosenRow);
    }
    return chosen;
}

void PersistentScanCache::setInfo(const IFileInfo& record) {
    const FileInfo* info = dynamic_cast<const FileInfo*>(&record);
    if (!info) {
        KVX_LOG_ERROR("PersistentScanCache::setInfo is implemented just for FileInfo !");
        return;
    }
    int64_t hashKey = info->hash_key != 0 ? info->hash_key : kvx::pathHashKey(info->file_name);
    int64_t rowId = info->id;
    if (rowId != 0) {
        DbStatement update = m_db.createStatement(
            "UPDATE file_obj SET hash_key=?, file_name=?, last_write_time=?, file_size=?, device=?, "
            "file_attributes=?, mime_type=?, scan_count=?, scan_date=?, content_hash=?, file_identity=? WHERE id=?;");
        bindFileObj(update, *info, hashKey);
        update.bindInt64(12, rowId);
        update.execute();
    } else {
        DbStatement insert = m_db.createStatement(
            "INSERT INTO file_obj ( hash_key, file_name, last_write_time, file_size, device, file_attributes, "
            "mime_type, scan_count, scan_date, content_hash, file_identity ) VALUES ( ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ? "
            ");");
        bindFileObj(insert, *info, hashKey);
        // Without a row of its own the properties are not written: they
        // must never land on another file's row.
        if (!insert.execute()) return;
        rowId = m_db.lastInsertRowId();
        if (rowId == 0) return;
    }

    bool ocrPresent = false;
    std::vector<std::pair<int64_t, std::string>> updates;
    std::vector<int64_t> deletes;
    {
        DbStatement existing = m_db.createStatement(
            "SELECT id, attribute_id, attribute_name, string_val FROM file_obj_value WHERE file_id=?");
        existing.bindInt64(1, rowId);
        for (DbRow row : existing) {
            int attribute = row.getInt(1);
            if (attribute == kPropOcrText) ocrPresent = true;
            std::string text = attribute >= 0 ? info->getProperty(static_cast<uint32_t>(attribute)) : std::string();
            if (text.empty()) {
                deletes.push_back(row.getInt64(0));
            } else {
                updates.emplace_back(row.getInt64(0), text);
            }
        }
    }
    for (const auto& update : updates) {
        DbStatement statement = m_db.createStatement("UPDATE file_obj_value SET string_val=? WHERE id=?");
        statement.bindString(1, update.second);
        statement.bindInt64(2, update.first);
        statement.execute();
    }
    for (int64_t id : deletes) {
        DbStatement statement = m_db.createStatement("DELETE FROM file_obj_value WHERE id=?");
        statement.bindInt64(1, id);
        statement.execute();
    }
    if (!ocrPresent && !info->ocr_text.empty()) {
        DbStatement insert =
            m_db.createStatement("INSERT INTO file_obj_value (file_id, attribute_id, string_val) VALUES (?,?,?)");
        insert.bindInt64(1, rowId);
        insert.bindInt(2, kPropOcrText);
        insert.bindString(3, info->ocr_text);
        insert.execute();
    }
}

void PersistentScanCache::postBackgroundScanActions(const std::string& passStart) {
    if (m_stop.load()) return;
    Timestamp start;
    start.parse(passStart.c_str());
    time_t threshold = static_cast<time_t>(start.seconds() - kKeepSeconds);
    std::string thresholdText;
    formatTime(&threshold, thresholdText, false, '-', ':');

    bool deleted;
    {
        DbStatement statement = m_db.createStatement("DELETE FROM file_obj WHERE scan_date < ?");
        statement.bindString(1, thresholdText);
        deleted = statement.execute();
    }
    if (deleted) {
        m_db.executeUpdate("DELETE FROM file_obj_value where file_id NOT IN (SELECT id FROM file_obj);");
    } else {
        KVX_LOG_ERROR("OCR: could not delete the files that don't exist anymore on PC from the database");
    }
}

// ---- service control ----

bool PersistentScanCache::start() {
    KVX_LOG_INFO("Starting the PersistentScanCache service");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_started.store(true);
    if (m_serviceThread.joinable()) {
        KVX_LOG_INFO("Service thread was already started!");
        return false;
    }
    m_serviceThread = std::thread(&PersistentScanCache::serviceThread, this);
    return true;
}

void PersistentScanCache::signalStop() {
    if (!m_stop.load()) KVX_LOG_INFO("Requesting stop of the PersistentScanCache service");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop.store(true);
    m_workAvailable.notify_all();
    m_workTaken.notify_all();
}

void PersistentScanCache::waitThreads() {
    // The service thread may start a background pass until it ends, so the
    // background handle is checked again after the service thread's join.
    for (;;) {
        std::thread background;
        std::thread service;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            background.swap(m_backgroundThread);
            if (!background.joinable()) service.swap(m_serviceThread);
        }
        if (background.joinable()) {
            KVX_LOG_INFO("waiting for the file enumerator thread events source");
            background.join();
            continue;
        }
        if (!service.joinable()) break;
        KVX_LOG_INFO("waiting for the PersistentScanCache service thread to finish");
        service.join();
    }
    m_started.store(false);
}

// ---- queuing work ----

PersistentScanCache::FileJob* PersistentScanCache::queuedJobLocked(const std::string& path, bool& added) {
    for (FileJob& job : m_requests) {
        if (job.path == path) return &job;
    }
    m_requests.emplace_back();
    m_requests.back().path = path;
    added = true;
    return &m_requests.back();
}

bool PersistentScanCache::pushScanJob(const std::string& path, HashCallback callback, void* callbackContext,
                                      uint32_t id) {
    if (m_stop.load()) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stop.load()) return false;
    bool added = false;
    FileJob* job = queuedJobLocked(path, added);
    if (added) m_workAvailable.notify_one();
    // Every caller of a merged job gets its hash.
    job->scan = true;
    if (callback && callbackContext) job->callbacks.push_back(ScanCallback{callback, callbackContext});
    if (id != kNoId && std::find(job->ids.begin(), job->ids.end(), id) == job->ids.end()) job->ids.push_back(id);
    return true;
}

bool PersistentScanCache::pushOcrJob(const cf::ScanContext& context, uint32_t id, const cf::ScanContext* keep) {
    if (m_stop.load()) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stop.load()) return false;
    const std::string& path = context.fileName;
    bool added = false;
    FileJob* job = queuedJobLocked(path, added);
    job->ocr = true;
    // A merged job keeps the first context, and takes one when it had none,
    // so an asked-for scan of the text is never lost.
    if (keep && !job->context) job->context = std::make_shared<cf::ScanContext>(*keep);
    if (std::find(job->ids.begin(), job->ids.end(), id) == job->ids.end()) job->ids.push_back(id);
    m_workAvailable.notify_one();
    return true;
}

void PersistentScanCache::notifyOcrInProgress(const cf::ScanContext& context) {
    CacheHooks current = hooks();
    if (current.notify) current.notify(notifierMessage("OCR_in_progress\t", context.fileName));
    ++m_pendingOcrNotices;
}

std::string PersistentScanCache::notifierMessage(const char* tag, const std::string& path) {
    std::string message(tag);
    for (char c : path) message += (c == '\t' || c == '\r' || c == '\n') ? '?' : c;
    return message;
}

std::string PersistentScanCache::folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void PersistentScanCache::pushBackgroundScanLocationJob(const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_locations.begin(), m_locations.end(), folder) == m_locations.end()) m_locations.push_back(folder);
    if (!m_requests.empty() || m_stop.load()) return;
    if (!m_backgroundThread.joinable()) {
        KVX_LOG_INFO("Starting the background discovery thread!");
        startBackgroundLocked();
        return;
    }
    if (!m_backgroundEnded.load()) return;
    // The thread only logs after it has ended its pass: the join is short.
    m_backgroundThread.join();
    KVX_LOG_INFO("Re-starting the background discovery thread!");
    startBackgroundLocked();
}

void PersistentScanCache::startBackgroundLocked() {
    m_backgroundEnded.store(false);
    m_backgroundThread = std::thread(&PersistentScanCache::backgroundScan, this);
}

size_t PersistentScanCache::queuedBackgroundFiles() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_backgroundFiles.size();
}

void PersistentScanCache::pushBackgroundFileJob(BackgroundFile file) {
    if (m_stop.load()) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_workTaken.wait(lock, [this] { return m_backgroundFiles.empty() || m_stop.load(); });
    if (m_stop.load()) return;
    m_backgroundFiles.push_back(std::move(file));
    m_workAvailable.notify_one();
}

// ---- background discovery ----

void PersistentScanCache::backgroundScan() {
    std::string passStart = utcNow();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_scanStartTime = passStart;
    }
    for (;;) {
        std::string folder;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop.load()) {
                m_backgroundEnded.store(true);
                break;
            }
            if (!m_locations.empty()) {
                folder = m_locations.front();
                m_locations.pop_front();
            }
        }
        if (!folder.empty()) {
            KVX_LOG_INFO("scanning location: '%s'", folder.c_str());
            scanLocation(folder, false);
            continue;
        }
        // The service thread prunes once it has stored the pass's files.
        BackgroundFile end;
        end.passEnd = true;
        end.passStart = passStart;
        pushBackgroundFileJob(std::move(end));
        // Ended only under the lock with nothing queued, so a folder queued
        // from here on restarts the thread instead of waiting for it.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop.load() || m_locations.empty()) {
            m_backgroundEnded.store(true);
            break;
        }
    }
    KVX_LOG_INFO("OCR background scan finishing");
}

void PersistentScanCache::scanLocation(const std::string& folder, bool recursive) {
    DirIterator walker(folder, nullptr, nullptr, recursive);
    while (walker.hasNext() && !m_stop.load()) {
        BackgroundFile file;
        file.record = walker.next();
        file.folder = walker.folder();
        pushBackgroundFileJob(std::move(file));
    }
}

// ---- service thread ----

bool PersistentScanCache::popJob(WorkItem& item) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_workAvailable.wait(lock, [this] { return !m_requests.empty() || !m_backgroundFiles.empty() || m_stop.load(); });
    bool taken = false;
    if (!m_stop.load()) {
        if (!m_requests.empty()) {
            item.request = true;
            item.job = std::move(m_requests.front());
            m_requests.pop_front();
        } else {
            item.request = false;
            item.background = std::move(m_backgroundFiles.front());
            m_backgroundFiles.pop_front();
        }
        taken = true;
    }
    m_workTaken.notify_one();
    return taken;
}

void PersistentScanCache::serviceThread() {
    while (!m_stop.load()) {
        bool idle;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            idle = m_requests.empty() && m_backgroundFiles.empty();
        }
        // Written before waiting, so records do not wait for a busy spell.
        if (idle) flushBatch();
        WorkItem item;
        if (!popJob(item)) break;
        if (!item.request && item.background.passEnd) {
            flushBatch();
            postBackgroundScanActions(item.background.passStart);
            continue;
        }
        // A request reads what background work stored before it.
        if (item.request || m_batchPaths.count(item.background.record.file_name)) flushBatch();
        processItem(item);
    }
    flushBatch();
}

std::string PersistentScanCache::scanDateText() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_scanStartTime.empty()) return m_scanStartTime;
    }
    return utcNow();
}

void PersistentScanCache::store(const FileInfo& info, bool request) {
    if (request) {
        setInfo(info);
        return;
    }
    m_batch.push_back(info);
    m_batchPaths.insert(info.file_name);
    if (m_batch.size() >= kBatchSize) flushBatch();
}

void PersistentScanCache::flushBatch() {
    if (m_batch.empty()) return;
    m_db.beginTransaction();
    for (const FileInfo& info : m_batch) setInfo(info);
    m_db.commitTransaction();
    m_batch.clear();
    m_batchPaths.clear();
}

void PersistentScanCache::processItem(WorkItem& item) {
    const std::string path = item.request ? item.job.path : item.background.record.file_name;
    // Typed, hashed and OCRd through one descriptor, whose file's identity
    // is stored: a record describes only the file it was read from, however
    // the path is renamed or relinked meanwhile. Time and size as the file
    // is now, not as a pass saw it in its walk. A pass's file is opened in
    // the folder its walk holds.
    struct stat st;
    const size_t slash = path.rfind('/');
    ec_crypt::UniqueFd file(
        item.request || !item.background.folder
            ? kvx::openDiscoveredFile(path, st)
            : kvx::openDiscoveredFileAt(dirfd(item.background.folder.get()), path.substr(slash + 1), st));
    if (file.get() < 0) {
        const int error = errno;
        KVX_LOG_ERROR("Could not open file'%s', errno: %d", path.c_str(), error);
        KVX_LOG_DEBUG("The file: '%s' does not exist, errno: %d", path.c_str(), error);
        return;
    }
    kvx::DbFile record(0);
    record.setPath(path, st);
    std::unique_ptr<IFileInfo> cachedInfo = getInfo(path);
    FileInfo* cached = static_cast<FileInfo*>(cachedInfo.get());

    if (cached && cached->isCurrentFor(FileUtil::FileIdentity::of(st))) {
        // Unchanged: no typing, hashing or OCR. The scan date is always a
        // real time, so the next pass does not prune the row.
        cached->setProperty(kPropScanCount, "1");
        cached->setProperty(kPropScanDate, scanDateText());
        store(*cached, item.request);
        if (item.request) {
            const std::string hash = cached->getProperty(kPropContentHash);
            for (const ScanCallback& callback : item.job.callbacks) callback.function(path, hash, callback.context);
            // An image stored meanwhile (by a pass) still answers its OCR
            // job, with the stored text.
            if (item.job.ocr && isOcrImageMimeType(cached->getProperty(kPropMimeType))) {
                answerOcrJob(item.job, *cached);
            }
        }
        return;
    }

    FileInfo info(record);
    info.id = 0;
    info.device_number = 0;
    info.file_attributes = 0;
    if (cached) {
        // Another file or another version: the row is kept, nothing that
        // was read of the file it described.
        info.id = cached->id;
        info.hash_key = cached->hash_key;
        info.device_number = cached->device_number;
        info.file_attributes = cached->file_attributes;
    }
    std::string mime;
    m_magic.descriptor(file.get(), path, mime);
    info.setProperty(kPropMimeType, mime);
    info.setProperty(kPropScanCount, "1");
    info.setProperty(kPropScanDate, scanDateText());
    const bool image = isOcrImageMimeType(info.getProperty(kPropMimeType));

    // A read error leaves the hash empty.
    std::string hash;
    FileHash::getDescriptorMd5(file.get(), hash, static_cast<uint64_t>(st.st_size));
    if (item.request) {
        for (const ScanCallback& callback : item.job.callbacks) callback.function(path, hash, callback.context);
    }
    info.setProperty(kPropContentHash, hash);
    if (image && m_ocr) {
        std::string text = m_ocr->imageText(path, file.get());
        info.setProperty(kPropOcrText, text.empty() ? "---" : text);
    }
    store(info, item.request);
    if (item.request) followUp(item.job, info, image);
}

void PersistentScanCache::followUp(const FileJob& job, const FileInfo& info, bool image) {
    if (job.ocr && image) {
        answerOcrJob(job, info);
    } else if (!job.scan) {
        return;  // OCR job of a file that is not an image
    }
    std::string folder = folderOf(job.path);
    if (!folder.empty()) pushBackgroundScanLocationJob(folder);
}

void PersistentScanCache::answerOcrJob(const FileJob& job, const FileInfo& info) {
    CacheHooks current = hooks();
    if (!job.context) {
        int32_t pending = m_pendingOcrNotices.load();
        while (pending > 0 && !m_pendingOcrNotices.compare_exchange_weak(pending, pending - 1)) {
        }
        if (pending > 0 && current.notify) current.notify(notifierMessage("OCR_done\t", job.path));
        return;
    }
    const std::string text = info.getProperty(kPropOcrText);
    uint32_t result = current.scanText ? current.scanText(text, *job.context) : 0;
    if (result == 0 && current.removeScanCacheEntry) current.removeScanCacheEntry(job.path);
}

}  // namespace scan_persist
