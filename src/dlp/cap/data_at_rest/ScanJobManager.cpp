#include "dlp/cap/data_at_rest/ScanJobManager.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <system_error>

#include "base/soap/SoapAdapter.h"
#include "dlp/cap/data_at_rest/FileActions.h"
#include "util/Logger.h"
#include "util/TimeUtils.h"

namespace kvx {

namespace {

std::string withSlash(const std::string& folder) {
    if (!folder.empty() && folder.back() != '/') return folder + '/';
    return folder;
}

// The decimal number at the start of the text (blanks and a sign allowed).
long leadingNumber(const std::string& text) {
    return strtol(text.c_str(), nullptr, 10);
}

std::string value(const std::map<std::string, std::string>& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
}

}  // namespace

std::string scanJobTimeNow() {
    time_t now = time(nullptr);
    std::string out;
    return formatTime(&now, out, false, '-', ':');
}

ScanJobManager::ScanJobManager(const std::string& settingsFolder, const std::string& policyHash,
                               cf::ScanThreatCallback callback, void* callbackContext, bool resume,
                               cf::DlpAppServicesInterface* services)
    : m_folder(withSlash(settingsFolder)),
      m_db(m_folder + "scan_jobs.db", kScanJobSchema),
      m_services(services),
      m_config(services ? &m_services : nullptr),
      m_callback(callback),
      m_callbackContext(callbackContext) {
    loadPolicy(policyHash, resume);
}

ScanJobManager::~ScanJobManager() {
    {
        std::lock_guard<std::mutex> lock(m_threadLock);
        m_closing = true;
    }
    requestStop();
    joinThreads();
    m_db.dissconnect();
}

const char* ScanJobManager::scanActionName(const std::string& action) {
    if (action.empty()) return "empty scan action";
    switch (leadingNumber(action)) {
        case 1:
            return "startCleanDiscover";
        case 2:
            return "startIncremental";
        case 3:
            return "stopDiscovery";
        case 4:
            return "stopAndClearActions";
        default:
            return leadingNumber(action) < 1 ? "invalid scan action" : "unknown scan action";
    }
}

void ScanJobManager::requestStop() {
    m_stop.store(1, std::memory_order_seq_cst);
}

bool ScanJobManager::threadRunningLocked() {
    for (const auto& thread : m_threads)
        if (!thread->ended.load()) return true;
    return false;
}

void ScanJobManager::reapEndedLocked(std::vector<std::shared_ptr<Thread>>& ended) {
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        if ((*it)->ended.load()) {
            ended.push_back(*it);
            it = m_threads.erase(it);
        } else {
            ++it;
        }
    }
}

bool ScanJobManager::isRunning() {
    std::lock_guard<std::mutex> lock(m_threadLock);
    return threadRunningLocked();
}

bool ScanJobManager::loadPolicy(const std::string& policyHash, bool resume) {
    // File actions left behind by an earlier failure are queued again, by an
    // order that finds no job running (the database may be the job's).
    const bool idle = !isRunning();
    const bool applied = applyOrder(policyHash, resume);
    if (idle) requeueLeftFileActions();
    return applied;
}

bool ScanJobManager::applyOrder(const std::string& policyHash, bool resume) {
    const std::string previous = m_config.getSdrAction();
    const std::string sdrDb = folderFile("sdr.db");
    m_config.getSdrScanInfo(sdrDb);
    const std::string action = m_config.getSdrAction();
    if (action.empty()) return false;
    KVX_LOG_INFO("SDR action (old -> new): '%s' -> '%s', scanId is: %s", scanActionName(previous),
                 scanActionName(action), m_config.getSdrScanId().c_str());

    uint32_t order = kOrderResume;
    if (action == "1") {
        order = resume ? kOrderStart : kOrderCleanStart;
    } else if (action == "2") {
        order = kOrderStart;
    } else if (action == "3") {
        order = kOrderStop;
    } else if (action == "4") {
        order = kOrderStopAndClear;
    } else {
        KVX_LOG_WARN("Unknown SDR action: '%s'", scanActionName(action));
    }
    {
        std::lock_guard<std::mutex> lock(m_threadLock);
        if (order < kOrderStop && threadRunningLocked()) {
            KVX_LOG_WARN("Scan data at rest is in progress, only STOP and CLEAR commands are accepted! Got: %d",
                         static_cast<int>(order));
            return false;
        }
        // Nothing here waits for the running thread, not even for the
        // database it may hold while it walks or scans.
        if (order >= kOrderStop && stopRunningJobLocked(order == kOrderStopAndClear)) return true;
    }
    // No thread may read the policies while they are replaced.
    requestStop();
    joinThreads();
    if (m_config.loadConfig(sdrDb, true, nullptr)) {
        m_policies = m_config.getPolicies();
    } else {
        KVX_LOG_ERROR("Failed to load data at rest policies from: %s", sdrDb.c_str());
    }
    applyScanAction(order, policyHash, m_config.getSdrScanId());
    return true;
}

bool ScanJobManager::stopRunningJobLocked(bool clear) {
    if (!threadRunningLocked()) return false;
    m_stop.store(1, std::memory_order_seq_cst);
    m_stopOrdered = true;
    m_clearOrdered = m_clearOrdered || clear;
    KVX_LOG_INFO("Stop ordered: the scan job stops at its next step, and the order is carried out then");
    return true;
}

bool ScanJobManager::stopRunningJob(bool clear) {
    {
        std::lock_guard<std::mutex> lock(m_threadLock);
        if (stopRunningJobLocked(clear)) return true;
    }
    // Only threads that have ended are joined.
    requestStop();
    joinThreads();
    return false;
}

void ScanJobManager::clearAndReport() {
    clearAllTables();
    if (m_callback) {
        cf::ScanContext context("", PolicyList(), 5, m_config.appServices());
        m_callback(&context, 0, "", "", 0, "", false, "", m_callbackContext, true, nullptr, nullptr, nullptr);
    }
}

int64_t ScanJobManager::applyScanAction(uint32_t order, const std::string& policyHash, const std::string& scanId) {
    (void)scanId;
    int64_t newest = 0;
    int64_t newestStatus = -1;
    {
        DbStatement select = m_db.createStatement("select id, status from scan_job where policy_hash=? order by 1");
        select.bindString(1, policyHash);
        for (DbRow row : select) {
            newest = row.getInt64(0);
            newestStatus = row.getInt(1);
        }
    }
    int64_t job = 0;
    bool addNew = false;
    switch (order) {
        case kOrderResume:
            job = newestStatus == kStatusDone ? 0 : newest;
            break;
        case kOrderStart:
            if (newest == 0 || newestStatus == kStatusDone)
                addNew = true;
            else
                job = newest;
            break;
        case kOrderCleanStart:
            clearAllTables();
            addNew = true;
            break;
        case kOrderStop:
            // A running thread carries out the pending file actions itself.
            if (stopRunningJob(false)) return 0;
            break;
        case kOrderStopAndClear:
            if (stopRunningJob(true)) return 0;
            clearAndReport();
            break;
        default:
            job = newest;
            break;
    }
    if (addNew) job = addJob(policyHash);

    int64_t pending = 0;
    {
        DbStatement count = m_db.createStatement("select count(*) from dr_action where completed=0");
        pending = count.firstRow().getInt64(0);
    }
    if (pending != 0 || job != 0) startJob(job);
    return job;
}

bool ScanJobManager::clearAllTables() {
    static const char* const kStatements[] = {"delete from cap_threat",   "delete from cap_file",
                                              "delete from scan_job",     "delete from dr_action",
                                              "delete from file_actions", "vacuum"};
    bool ok = true;
    for (const char* sql : kStatements) ok = m_db.executeUpdate(sql) && ok;
    return ok;
}

int64_t ScanJobManager::addJob(const std::string& policyHash) {
    DbStatement insert =
        m_db.createStatement("insert into scan_job (date_received, status, policy_hash)  values (?,?,?)");
    insert.bindString(1, scanJobTimeNow());
    insert.bindInt(2, kStatusNew);
    insert.bindString(3, policyHash);
    if (insert.execute()) {
        const int64_t job = m_db.lastInsertRowId();
        if (job != 0) {
            KVX_LOG_INFO("New scan job: #%d added", static_cast<int>(job));
            return job;
        }
    }
    KVX_LOG_ERROR("Failed to add new scanning job!");
    return 0;
}

bool ScanJobManager::setJobStatus(int64_t job, uint32_t status) {
    DbStatement update = m_db.createStatement("update scan_job set status=?, date_finished=? where id=?");
    update.bindInt(1, static_cast<int32_t>(status));
    update.bindString(2, status == kStatusDone ? scanJobTimeNow() : std::string());
    update.bindInt64(3, job);
    if (!update.execute()) {
        KVX_LOG_ERROR("failed to update job #%d status to %d!", static_cast<int>(job), static_cast<int>(status));
        return false;
    }
    return true;
}

bool ScanJobManager::startJob(int64_t job) {
    std::vector<std::shared_ptr<Thread>> ended;
    {
        std::lock_guard<std::mutex> lock(m_threadLock);
        if (threadRunningLocked()) {
            KVX_LOG_ERROR("Can't start a scan job if one is already running!");
            return false;
        }
        reapEndedLocked(ended);
    }
    for (auto& thread : ended)
        if (thread->thread.joinable()) thread->thread.join();

    uint32_t status = kStatusDone;
    if (job != 0) {
        int32_t stored = -1;
        {
            DbStatement select = m_db.createStatement("select status from scan_job where id=?");
            select.bindInt64(1, job);
            DbRow row = select.firstRow();
            if (!row.isNull()) stored = row.getInt(0);
        }
        if (stored < 0) {
            KVX_LOG_ERROR("scan job: #%d does not exist!", static_cast<int>(job));
            return false;
        }
        switch (stored) {
            case kStatusNew:
                setJobStatus(job, kStatusDiscovery);
                status = kStatusDiscovery;
                break;
            case kStatusPaused:
                setJobStatus(job, kStatusDiscovered);
                status = kStatusDiscovered;
                break;
            case kStatusDiscovery:
            case kStatusDiscovered:
                status = static_cast<uint32_t>(stored);
                break;
            default:
                KVX_LOG_ERROR("Can't start scan job having status: %d!", stored);
                return false;
        }
        m_progress.store(1.0);
    }

    auto context = std::make_unique<JobContext>();
    context->manager = this;
    context->job = job;
    context->status = status;
    context->scanId = m_config.getSdrScanId();
    auto thread = std::make_shared<Thread>();
    std::lock_guard<std::mutex> lock(m_threadLock);
    JobContext* raw = context.release();
    try {
        Thread* handle = thread.get();
        thread->thread = std::thread([this, handle, raw] {
            std::unique_ptr<JobContext> owned(raw);
            scanJobThread(*owned);
            owned.reset();
            // Actions queued while this thread was seen running are its own,
            // and so is the rest of a stop order that came meanwhile.
            for (;;) {
                bool clear = false;
                {
                    std::lock_guard<std::mutex> hold(m_threadLock);
                    if (m_stopOrdered && !m_closing) {
                        m_stopOrdered = false;
                        clear = m_clearOrdered;
                        m_clearOrdered = false;
                        m_stop.store(0);
                        m_actionsQueued = true;
                    }
                    if (!m_actionsQueued || stopRequested()) {
                        m_actionsQueued = false;
                        handle->ended.store(true);
                        break;
                    }
                    m_actionsQueued = false;
                }
                if (clear) clearAndReport();
                processFileActions();
                purgeCompletedActions();
            }
        });
    } catch (const std::system_error&) {
        // No thread, no handle kept: the next order may start a job.
        delete raw;
        KVX_LOG_ERROR("Failed to create thread!");
        if (job != 0) m_progress.store(100.0);
        return false;
    }
    m_threads.push_back(std::move(thread));
    return true;
}

bool ScanJobManager::joinThreads() {
    bool joined = false;
    std::unique_lock<std::mutex> lock(m_threadLock);
    while (!m_threads.empty()) {
        std::shared_ptr<Thread> first = m_threads.front();
        lock.unlock();
        if (first->thread.joinable()) first->thread.join();
        joined = true;
        lock.lock();
        if (!m_threads.empty() && m_threads.front() == first) m_threads.erase(m_threads.begin());
    }
    m_stop.store(0);
    return joined;
}

bool ScanJobManager::addFileAction(const std::string& objId, const std::string& action, int32_t origin,
                                   const std::string& objName, int32_t revertInterval, const std::string& startAt,
                                   const std::string& parameters, const std::string& logHashId) {
    DbStatement insert = m_db.createStatement(
        "insert or replace into dr_action (obj_id, action, date_received, origin, obj_name,  revert_interval, "
        "start_at, parameters, sdr_log_hash_id)  values (?,?,?,?,?,?,?,?,?)");
    insert.bindString(1, objId);
    insert.bindString(2, action);
    insert.bindString(3, scanJobTimeNow());
    insert.bindInt(4, origin);
    insert.bindString(5, objName);
    insert.bindInt(6, revertInterval);
    insert.bindString(7, startAt);
    insert.bindString(8, parameters);
    insert.bindString(9, logHashId);
    if (!insert.execute()) {
        KVX_LOG_ERROR("Failed to add new DR action!");
        return false;
    }
    return true;
}

bool ScanJobManager::queueFileActions() {
    const std::string path = folderFile("sdr_obj.db");
    SoapAdapter parser("m");
    std::vector<std::map<std::string, std::string>> objects;
    if (!ScannerConfig::parseSdrDbFile(path, "DataRestObjectsResponse", parser, objects)) return false;

    uint32_t added = 0;
    bool committed = true;
    {
        // All rows in one transaction of this thread: the file goes only once
        // every accepted object is stored.
        DbTransaction transaction(m_db);
        for (const auto& object : objects) {
            const std::string objId = value(object, "objId");
            const std::string action = value(object, "action");
            const std::string objName = value(object, "objName");
            const std::string labelId = value(object, "labelId");
            const std::string logHashId = value(object, "sdr_log_hash_id");
            if ((objId.empty() && objName.empty()) || action.empty()) continue;
            if (action == "5" && labelId.empty()) continue;
            // A file left behind by an earlier failure: its stored rows stay.
            DbStatement pending = m_db.createStatement(
                "select count(*) from dr_action where completed=0 and obj_id=? and action=? and obj_name=? and "
                "parameters=? and sdr_log_hash_id=?");
            pending.bindString(1, objId);
            pending.bindString(2, action);
            pending.bindString(3, objName);
            pending.bindString(4, labelId);
            pending.bindString(5, logHashId);
            const bool already = pending.firstRow().getInt64(0) > 0;
            pending.close();
            if (already) continue;
            KVX_LOG_INFO("Action '%s' received for object: '%s' '%s' revert: %d", action.c_str(), objId.c_str(),
                         objName.c_str(), 0);
            if (!addFileAction(objId, action, 0, objName, 0, "", labelId, logHashId)) {
                committed = false;
                break;
            }
            ++added;
        }
        if (committed) committed = transaction.isOpen() && transaction.commit();
    }
    if (!committed) {
        KVX_LOG_ERROR("File actions of %s were not stored; the file is kept for the next order", path.c_str());
        return true;
    }
    if (added > 0) {
        bool running;
        {
            std::lock_guard<std::mutex> lock(m_threadLock);
            running = threadRunningLocked();
            if (running) m_actionsQueued = true;
        }
        if (!running) startJob(0);
    }
    if (unlink(path.c_str()) != 0) {
        const int error = errno;
        KVX_LOG_ERROR("Failed to remove sdrPolDb file: %s, errno is: %d, %s", path.c_str(), error, strerror(error));
    }
    return true;
}

void ScanJobManager::requeueLeftFileActions() {
    if (access(folderFile("sdr_obj.db").c_str(), F_OK) == 0) queueFileActions();
}

bool ScanJobManager::doFileAction(uint64_t objId, const std::string& action, const std::string& objName,
                                  const std::string& dateReceived, int32_t revertInterval, const std::string& startAt,
                                  const std::string& parameters, const std::string& logHashId) {
    // Only the job thread gets here, and one job thread runs at a time.
    if (!m_fileActions) {
        FileActionHost host;
        host.database = &m_db;
        host.appServices = m_config.appServices();
        host.addFileAction = [this](const std::string& id, const std::string& fileAction, int origin,
                                    const std::string& name, int revert, const std::string& start,
                                    const std::string& params, const std::string& hashId) {
            return addFileAction(id, fileAction, origin, name, revert, start, params, hashId);
        };
        host.reportResult = [this](uint64_t id, uint32_t op, const std::string& fileAction, const std::string& path,
                                   const std::string& result, const std::string& hashId) {
            reportFileActionResult(id, op, fileAction, path, result, hashId);
        };
        // A name the server sent counts only under the folders a discovery
        // of the current order walks.
        host.underScanRoots = [this](const std::string& path) {
            return pathUnderRoots(path, planDiscovery(m_config.getSdrScanLocations()).roots);
        };
        m_fileActions = std::make_unique<FileActions>(std::move(host));
    }
    return m_fileActions->doFileAction(objId, action, objName, dateReceived, revertInterval, startAt, parameters,
                                       logHashId);
}

}  // namespace kvx
