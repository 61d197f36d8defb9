#pragma once
// Data-at-rest scan jobs: the server's orders saved as "sdr.db" (scan action)
// and "sdr_obj.db" (file actions) become rows of "scan_jobs.db", and one job
// thread at a time discovers the files of the scan locations, scans them with
// operation 3, reports each finding through the result callback and carries
// out the pending file actions.
//
// Callers (daemon start, re-provisioning, teardown) are serialised by the
// owner; the ping reads getProgress() from any thread. The job thread shares
// the one database connection; it holds no transaction while it pauses or
// scans, so the other thread's statements get through between its batches.
// No order waits for a running job thread, nor for the database it may
// hold while it walks or scans: a stop order tells it to stop, and the
// thread carries out the rest of the order (clearing, the pending file
// actions) once it has stopped. Only the teardown joins it. (New file
// actions are stored at once, through the database.)

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/DbConnection.h"
#include "dlp/cap/data_at_rest/DataAtRestServices.h"
#include "dlp/cap/data_at_rest/DbFile.h"
#include "dlp/cap/policy/config/ScannerConfig.h"
#include "dlp/cap/scanner/ScanContext.h"

namespace kvx {

class FileActions;

// The eight objects of "scan_jobs.db".
extern const DbSchemaObject kScanJobSchema[];
// The current time as "scan_jobs.db" stores times: "YYYY-MM-DD HH:MM:SS", UTC.
std::string scanJobTimeNow();

class ScanJobManager {
public:
    enum ScanOrder : uint32_t {
        kOrderResume = 0,
        kOrderStart = 1,
        kOrderCleanStart = 2,
        kOrderStop = 3,
        kOrderStopAndClear = 4,
    };
    enum JobStatus : uint32_t {
        kStatusNew = 0,
        kStatusDiscovery = 1,
        kStatusDiscovered = 2,
        kStatusPaused = 3,
        kStatusCanceled = 4,
        kStatusDone = 5,
    };

    struct FoundThreat {
        std::string threatName;
        std::string matchedText;
        std::string detail;
        std::string itemName;
        std::string policyName;
        bool operator==(const FoundThreat& other) const {
            return matchedText == other.matchedText && threatName == other.threatName && detail == other.detail &&
                   itemName == other.itemName;
        }
    };

    struct JobContext {
        ScanJobManager* manager = nullptr;
        int64_t job = 0;
        uint32_t status = 0;
        uint32_t threatCount = 0;
        DbFile* currentFile = nullptr;
        uint64_t total = 0;
        uint64_t processed = 0;
        std::vector<FoundThreat> foundThreats;
        // The scan id of the order the job started under, in its reports.
        std::string scanId;
        // Folders (or files under a mount) discovery could not walk: how
        // many, those left out for another reason than depth (the first
        // kLeftOutKept) and the first few too deep (DirIterator).
        uint32_t foldersLeftOut = 0;
        std::vector<std::string> leftOutOther;
        std::vector<std::string> leftOutTooDeep;
    };

    // Where the job thread is; the step hook sees each discovered file and
    // each scan-pass row before it is handled, each scanned file before it
    // is hashed, and the first of the files a lease kept before the run
    // waits for their leases (tests stop a job or change a file there).
    enum class Step { Discovery, ScanPass, Scanned, LeaseWait };
    using StepHook = std::function<void(Step step, const std::string& path)>;

    // `services` are the agent's; the manager's configuration reaches them
    // through DataAtRestServices.
    ScanJobManager(const std::string& settingsFolder, const std::string& policyHash, cf::ScanThreatCallback callback,
                   void* callbackContext, bool resume, cf::DlpAppServicesInterface* services);
    // Stops and joins the job thread, then closes the database.
    ~ScanJobManager();
    ScanJobManager(const ScanJobManager&) = delete;
    ScanJobManager& operator=(const ScanJobManager&) = delete;

    // Reads the scan order of "sdr.db" and applies it; false when there is
    // none or it was refused (a job is running and the order starts one).
    bool loadPolicy(const std::string& policyHash, bool resume);
    // "sdr_obj.db" into dr_action, a thread to carry the actions out; the file
    // goes once its rows are committed. False when it cannot be read.
    bool queueFileActions();
    // Percent done; 100.0 while no scan pass runs.
    double getProgress() const { return m_progress.load(); }
    void requestStop();
    // True while a job thread has not ended.
    bool isRunning();

    // ---- orders and jobs ----
    int64_t addJob(const std::string& policyHash);
    bool setJobStatus(int64_t job, uint32_t status);
    bool startJob(int64_t job);
    bool joinThreads();
    bool addFileAction(const std::string& objId, const std::string& action, int32_t origin, const std::string& objName,
                       int32_t revertInterval, const std::string& startAt, const std::string& parameters,
                       const std::string& logHashId);
    int64_t applyScanAction(uint32_t order, const std::string& policyHash, const std::string& scanId);
    static const char* scanActionName(const std::string& action);

    // ---- the job thread ----
    void scanJobThread(JobContext& context);
    uint32_t discoverFiles(const std::string& root, JobContext& context, bool filterByPatterns);
    // What discovery did not read, as data-at-rest reports (operation 3,
    // object id 0) whose threat name says so: a folder (its path ends in
    // '/') or a file. `detail` goes before the scan id in the key.
    void reportNotRead(const std::string& path, const std::string& detail, const JobContext& context);
    // Every folder the run left out for another reason than depth (the
    // first kLeftOutKept), then as many too deep as make up
    // DirIterator::kLeftOutNamed reports; each one tells how many the run
    // left out in all.
    void reportLeftOut(const JobContext& context);
    uint32_t processDiscoveredFiles(JobContext& context);
    // Leased: the open was refused for a lease; the file is read at the end
    // of the run (readLeasedFiles).
    enum class ScanOutcome { Decided, NotDecided, NotRead, Leased };
    // Scans the file through a descriptor opened as openDiscoveredFile
    // does (or `opened`, with its fstat, which it then owns) and writes its
    // record. A scan not decided (cf::kScanUndecided) keeps and reports its
    // findings, and a file that is no regular file that opens is not read;
    // neither is recorded as scanned: the record is left without hash and
    // identity, its scan count and date as they were.
    ScanOutcome scanDiscoveredFile(DbFile& record, JobContext& context, int opened = -1,
                                   const struct stat* openedStat = nullptr);
    // Files of rows `ids` whose open a lease refused: each opened waiting
    // for its lease (the kernel ends it within its break time), at most
    // kLeasedAtOnce at a time on threads of their own, and scanned. False
    // when a stop came first. Counts as processDiscoveredFiles does.
    bool readLeasedFiles(const std::vector<int64_t>& ids, JobContext& context, uint32_t& scanned, uint32_t& undecided,
                         uint32_t& skipped);
    static constexpr size_t kLeasedReadLater = 256;
    static constexpr size_t kLeasedAtOnce = 32;
    bool processFileActions();
    // One file action's outcome (operation 4) through the result callback;
    // an empty result text means success.
    void reportFileActionResult(uint64_t objId, uint32_t op, const std::string& action, const std::string& path,
                                const std::string& result, const std::string& logHashId);
    // Carries out one dr_action row; false leaves it pending.
    bool doFileAction(uint64_t objId, const std::string& action, const std::string& objName,
                      const std::string& dateReceived, int32_t revertInterval, const std::string& startAt,
                      const std::string& parameters, const std::string& logHashId);
    static int scanCallback(cf::ScanContext* context, uint32_t typeId, const char* threatType, const char* match,
                            uint32_t matchLength, const char* detail, bool blocked, const char* policyName,
                            void* callbackData, bool hideNotification, void* reserved,
                            const cf::MatchLocation* location, const std::vector<cf::ContextMatchItem>* items);
    static bool skipDiscoveryPath(const std::string& path, void* manager);

    // ---- rows ----
    bool findPrevFile(int64_t job, const std::string& path, int64_t hashKey, DbFile& out);
    void cleanDuplicates(int64_t id, int64_t job, const std::string& path, int64_t hashKey);
    bool deleteFileRecord(int64_t id);
    bool deleteJobFiles(int64_t job);
    bool addThreat(const DbFile& record, const std::string& threatName, const std::string& matchedText,
                   const std::string& policyName, int64_t job);
    bool updateFileRecord(const DbFile& record);
    bool readFileRecord(int64_t id, DbFile& out);
    bool mergeFilesIntoJob(int64_t job);
    bool purgeCompletedActions();
    bool getCompatibleJobs(int64_t job, std::vector<int64_t>& out);
    bool clearAllTables();

    // Roots to walk and whether the location patterns filter the files.
    struct DiscoveryPlan {
        std::vector<std::string> roots;
        bool filter = false;
    };
    static DiscoveryPlan planDiscovery(const std::vector<std::pair<std::string, std::string>>& locations);
    // Whether a lower-cased path is kept by one location pattern.
    static bool patternMatches(const std::string& pattern, const std::string& lowerPath);

    DbConnection& database() { return m_db; }
    ScannerConfig& config() { return m_config; }
    const std::string& settingsFolder() const { return m_folder; }
    void setStepHook(StepHook hook) { m_stepHook = std::move(hook); }
    bool stopRequested() const { return m_stop.load() != 0; }

private:
    struct Thread {
        std::thread thread;
        std::atomic<bool> ended{false};
    };

    // Reads and applies the order of "sdr.db" (loadPolicy without the
    // left-over file actions).
    bool applyOrder(const std::string& policyHash, bool resume);
    // A stop order: true when a job thread runs, which is told to stop and
    // to carry out the rest of the order (`clear`: clear all tables and
    // report it) once stopped; false when none runs (the ended ones are
    // joined and the stop flag cleared).
    bool stopRunningJob(bool clear);
    bool stopRunningJobLocked(bool clear);
    // Clears all tables and reports the clearing (stop-and-clear order).
    void clearAndReport();
    bool threadRunningLocked();
    void reapEndedLocked(std::vector<std::shared_ptr<Thread>>& ended);
    void requeueLeftFileActions();
    std::string folderFile(const char* name) const { return m_folder + name; }
    bool filteredOut(const std::string& path) const;

    std::string m_folder;
    DbConnection m_db;
    std::atomic<uint32_t> m_stop{0};
    std::mutex m_threadLock;
    std::vector<std::shared_ptr<Thread>> m_threads;
    // File actions were queued while a job thread ran (under m_threadLock).
    bool m_actionsQueued = false;
    // A stop order came while a job thread ran, and whether it clears
    // (under m_threadLock); the teardown has begun (no such rest then).
    bool m_stopOrdered = false;
    bool m_clearOrdered = false;
    bool m_closing = false;
    // What the configuration sees of the agent's services: all but the
    // on-access state, which is the content policies' alone.
    DataAtRestServices m_services;
    ScannerConfig m_config;
    PolicyList m_policies;
    cf::ScanThreatCallback m_callback;
    void* m_callbackContext;
    std::atomic<double> m_progress{100.0};
    // Lower-cased patterns of the job being discovered (job thread only).
    std::vector<std::string> m_patterns;
    std::atomic<bool> m_haveLocations{false};
    StepHook m_stepHook;
    // Built by the first file action (job thread only).
    std::unique_ptr<FileActions> m_fileActions;
};

}  // namespace kvx
