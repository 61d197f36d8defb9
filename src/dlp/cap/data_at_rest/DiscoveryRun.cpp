// The job thread of the scan-job manager: discovery, the scan pass, the file
// actions and the purge, and the row operations they use.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "dlp/cap/data_at_rest/DirIterator.h"
#include "dlp/cap/data_at_rest/EcCryptUtil.h"
#include "dlp/cap/data_at_rest/LeasedOpens.h"
#include "dlp/cap/data_at_rest/ScanJobManager.h"
#include "dlp/cap/policy/config/RuleLists.h"
#include "dlp/cap/scanner/Scanner.h"
#include "util/FileUtils.h"
#include "util/Logger.h"
#include "util/StringAlgo.h"

namespace kvx {

namespace {

constexpr const char* kFileColumns =
    "id, hash_key, file_name, last_write_time, file_size, device_number, file_attributes, owner, content_hash, "
    "scan_count, scan_job_id, threat_count, scan_date, file_identity";
// Rows between commits of the scan pass, files between commits of discovery.
constexpr uint32_t kCommitEvery = 1000;
// The threat names of a data-at-rest report on a folder the walk left out
// and on a file that was not read.
constexpr const char* kFolderLeftOut = "discovery/folder-left-out";
constexpr const char* kFileNotRead = "discovery/file-not-read";

bool hasWildcard(const std::string& text) {
    return text.find_first_of("*?") != std::string::npos;
}

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The transaction of a loop that commits at chosen points; begun lazily.
class Batch {
public:
    explicit Batch(DbConnection& db) : m_db(db) {}
    ~Batch() { commit(); }
    void begin() {
        if (!m_open) m_open = m_db.beginTransaction();
    }
    void commit() {
        if (m_open) m_db.commitTransaction();
        m_open = false;
    }

private:
    DbConnection& m_db;
    bool m_open = false;
};

// Seconds since `start`, for the duration logs.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The MD5 of the open file `fd` up to the size in its fstat `st`, taken
// before anything read it; kept only when the file is after the hash still
// as `st` gives it, so that the hash and `st` are of the content read.
bool hashUnchangedSince(int fd, const struct stat& st, std::string& md5) {
    struct stat after;
    if (FileHash::getDescriptorMd5(fd, md5, static_cast<uint64_t>(st.st_size)) && fstat(fd, &after) == 0 &&
        FileUtil::FileIdentity::of(after).text() == FileUtil::FileIdentity::of(st).text())
        return true;
    md5.clear();
    return false;
}

}  // namespace

ScanJobManager::DiscoveryPlan ScanJobManager::planDiscovery(
    const std::vector<std::pair<std::string, std::string>>& locations) {
    DiscoveryPlan plan;
    if (locations.empty()) {
        plan.roots.push_back("/home");
        return plan;
    }
    std::vector<std::string> candidates;
    for (const auto& [pattern, root] : locations) {
        if (hasWildcard(pattern)) plan.filter = true;
        std::string fixed = root;
        const size_t wild = pattern.find_first_of("*?");
        if (wild != std::string::npos) {
            // The folder part of the text before the first wildcard.
            const size_t slash = root.rfind('/', wild == 0 ? 0 : wild - 1);
            fixed = wild == 0 || slash == std::string::npos ? std::string() : root.substr(0, slash + 1);
        }
        if (fixed.empty() || fixed[0] != '/') fixed = "/home";
        candidates.push_back(withoutTrailingSlash(fixed));
    }
    // Each folder once, and none below another root.
    for (size_t i = 0; i < candidates.size(); ++i) {
        bool covered = false;
        for (size_t j = 0; j < candidates.size() && !covered; ++j) {
            if (i == j) continue;
            if (candidates[i] == candidates[j])
                covered = j < i;
            else
                covered = FileUtil::isPathUnderFolder(candidates[i], candidates[j]);
        }
        if (!covered) plan.roots.push_back(candidates[i]);
    }
    return plan;
}

bool ScanJobManager::patternMatches(const std::string& pattern, const std::string& lowerPath) {
    if (pattern.empty()) return false;
    if (hasWildcard(pattern)) return StringAlgo::wildcardMatch(pattern.c_str(), lowerPath.c_str());
    if (lowerPath.compare(0, pattern.size(), pattern) != 0) return false;
    return lowerPath.size() == pattern.size() || pattern.back() == '/' || lowerPath[pattern.size()] == '/';
}

bool ScanJobManager::filteredOut(const std::string& path) const {
    const std::string lower = toLowerCopy(path);
    for (const std::string& pattern : m_patterns)
        if (patternMatches(pattern, lower)) return false;
    return true;
}

bool ScanJobManager::skipDiscoveryPath(const std::string& path, void* manager) {
    auto* self = static_cast<ScanJobManager*>(manager);
    if (self && self->m_haveLocations) return false;
    return isIgnoredHomePath(path.c_str());
}

void ScanJobManager::scanJobThread(JobContext& context) {
    const int64_t job = context.job;
    if (job != 0) {
        if (context.status == kStatusDiscovery) {
            deleteJobFiles(job);
            const auto locations = m_config.getSdrScanLocations();
            const DiscoveryPlan plan = planDiscovery(locations);
            m_haveLocations = !locations.empty();
            m_patterns.clear();
            if (plan.filter)
                for (const auto& location : locations) m_patterns.push_back(location.first);
            for (const std::string& root : plan.roots) {
                if (stopRequested()) {
                    KVX_LOG_INFO("Stop requested. Exiting file discovery loop.");
                    break;
                }
                const auto start = std::chrono::steady_clock::now();
                const uint32_t added = discoverFiles(root, context, plan.filter);
                KVX_LOG_INFO("discovery of %u files on '%s' took: %g seconds", added, root.c_str(),
                             secondsSince(start));
            }
            if (context.foldersLeftOut != 0) {
                KVX_LOG_WARN("job #%u: %u folders left out of discovery, their files not scanned",
                             static_cast<unsigned>(job), context.foldersLeftOut);
                reportLeftOut(context);
            }
            if (!stopRequested()) {
                setJobStatus(job, kStatusDiscovered);
                context.status = kStatusDiscovered;
            }
        }
        if (stopRequested()) return;
        if (context.status == kStatusDiscovered) {
            m_progress.store(1.0);
            const auto start = std::chrono::steady_clock::now();
            const uint32_t scanned = processDiscoveredFiles(context);
            KVX_LOG_INFO("Scanned %u files in: %g seconds", scanned, secondsSince(start));
            if (context.status == kStatusDone) setJobStatus(job, kStatusDone);
            mergeFilesIntoJob(job);
        }
    } else if (stopRequested()) {
        return;
    }
    processFileActions();
    purgeCompletedActions();
}

uint32_t ScanJobManager::discoverFiles(const std::string& root, JobContext& context, bool filterByPatterns) {
    KVX_LOG_INFO("file discovery on directory: '%s' started", root.c_str());
    m_db.executeUpdate("DROP INDEX idx_cap_file_hash_key");
    uint32_t count = 0;
    {
        DbStatement insert = m_db.createStatement(
            "insert into cap_file (hash_key, file_name, last_write_time, file_size, device_number, "
            "file_attributes, scan_job_id, file_identity) values (?,?,?,?,?,?,?,?)");
        DirIterator walker(root, &ScanJobManager::skipDiscoveryPath, this, true);
        Batch batch(m_db);
        batch.begin();
        while (walker.hasNext()) {
            if (stopRequested()) {
                KVX_LOG_INFO("Stop requested. Exiting file discovery loop.");
                break;
            }
            const DbFile& file = walker.next();
            if (m_stepHook) m_stepHook(Step::Discovery, file.file_name);
            if (filterByPatterns && filteredOut(file.file_name)) continue;
            insert.bindInt64(1, file.hash_key);
            insert.bindString(2, file.file_name, false);
            insert.bindString(3, file.last_write_time, false);
            insert.bindInt64(4, file.file_size);
            insert.bindInt(5, file.device_number);
            insert.bindInt(6, file.file_attributes);
            insert.bindInt64(7, context.job);
            insert.bindString(8, file.file_identity, false);
            if (!insert.execute()) KVX_LOG_ERROR("failed to add scan job: %s", file.file_name.c_str());
            insert.reset();
            ++count;
            if (count % kCommitEvery == 0) {
                // The pause lets the other thread in only with nothing held.
                batch.commit();
                insert.sleepUnlocked(1);
                batch.begin();
            }
        }
        batch.commit();
        // Kept for the run's reports, once every root is walked.
        context.foldersLeftOut += static_cast<uint32_t>(walker.foldersLeftOut());
        for (const DirIterator::LeftOut& entry : walker.leftOutNamed()) {
            std::vector<std::string>& kept = entry.tooDeep ? context.leftOutTooDeep : context.leftOutOther;
            if (kept.size() < (entry.tooDeep ? DirIterator::kLeftOutNamed : DirIterator::kLeftOutKept))
                kept.push_back(entry.path);
        }
    }
    m_db.executeUpdate("CREATE INDEX idx_cap_file_hash_key ON cap_file (hash_key)");
    return count;
}

void ScanJobManager::reportNotRead(const std::string& path, const std::string& detail, const JobContext& context) {
    if (!m_callback) return;
    cf::ScanContext scan(path, PolicyList(), 3, m_config.appServices());
    const std::string key = detail + "|" + context.scanId;
    const char* threat = !path.empty() && path.back() == '/' ? kFolderLeftOut : kFileNotRead;
    m_callback(&scan, 0, threat, "", 0, key.c_str(), false, "", m_callbackContext, false, nullptr, nullptr, nullptr);
}

void ScanJobManager::reportLeftOut(const JobContext& context) {
    // Decoys too deep never crowd out a folder left out for another reason.
    const std::string detail = "left out of this run: " + std::to_string(context.foldersLeftOut);
    size_t sent = 0;
    for (const std::string& path : context.leftOutOther) {
        reportNotRead(path, detail, context);
        ++sent;
    }
    for (const std::string& path : context.leftOutTooDeep) {
        if (sent >= DirIterator::kLeftOutNamed) break;
        reportNotRead(path, detail, context);
        ++sent;
    }
}

uint32_t ScanJobManager::processDiscoveredFiles(JobContext& context) {
    const int64_t job = context.job;
    std::vector<int64_t> compatible;
    getCompatibleJobs(job, compatible);
    KVX_LOG_INFO("Start processing discovered files. job #%u compatible with: %u other jobs.",
                 static_cast<unsigned>(job), static_cast<unsigned>(compatible.size()));
    {
        DbStatement count = m_db.createStatement("select count(*) from cap_file where scan_job_id=?");
        if (count.isNull()) return 0;
        count.bindInt64(1, job);
        context.total = static_cast<uint64_t>(count.firstRow().getInt64(0));
    }
    context.processed = 0;
    m_progress.store(1.0);
    auto isCompatible = [&](int64_t other) {
        return std::find(compatible.begin(), compatible.end(), other) != compatible.end();
    };

    uint32_t processed = 0, scanned = 0, scannedSinceCommit = 0, skipped = 0, undecided = 0;
    bool completed = true;
    // Rows whose file a lease kept, read at the end of the run.
    std::vector<int64_t> leased;
    {
        DbStatement rows =
            m_db.createStatement(std::string("select ") + kFileColumns + " from cap_file where scan_job_id=?");
        rows.bindInt64(1, job);
        Batch batch(m_db);
        for (DbRow row : rows) {
            if (stopRequested()) {
                KVX_LOG_INFO("Stop requested. Exiting scan files loop.");
                completed = false;
                break;
            }
            DbFile a;
            a.readRow(row);
            ++processed;
            context.processed = processed;
            if (processed % kCommitEvery == 0) {
                KVX_LOG_INFO("commiting changes to the DB: %u records processed, %u items scanned", processed, scanned);
                batch.commit();
            }
            rows.sleepUnlocked(1);
            m_progress.store(std::max(1.0, processed * 100.0 / (context.total ? context.total : 1)));
            if (m_stepHook) m_stepHook(Step::ScanPass, a.file_name);

            auto scan = [&](DbFile& record) {
                // No transaction while waiting or scanning.
                batch.commit();
                rows.sleepUnlocked(10);
                switch (scanDiscoveredFile(record, context)) {
                    case ScanOutcome::Decided:
                        ++scanned;
                        ++scannedSinceCommit;
                        break;
                    case ScanOutcome::NotDecided:
                        ++undecided;
                        break;
                    case ScanOutcome::NotRead:
                        ++skipped;
                        break;
                    case ScanOutcome::Leased:
                        if (leased.size() < kLeasedReadLater) {
                            leased.push_back(record.id);
                        } else {
                            ++skipped;
                            KVX_LOG_WARN("File: '%s' not read: more files than %u held by a lease in one run",
                                         record.file_name.c_str(), static_cast<unsigned>(kLeasedReadLater));
                            reportNotRead(record.file_name, "held by a lease", context);
                        }
                        break;
                }
            };
            batch.begin();
            cleanDuplicates(a.id, job, a.file_name, a.hash_key);
            DbFile b;
            if (!findPrevFile(job, a.file_name, a.hash_key, b)) {
                if (a.scan_count == 0) scan(a);
                continue;
            }
            const bool rescan = b.scan_count == 0 || !isCompatible(b.scan_job_id);
            // The findings are of the file this very one was then, unchanged.
            if (a.file_size == b.file_size && a.last_write_time == b.last_write_time &&
                a.file_attributes == b.file_attributes && !a.file_identity.empty() &&
                a.file_identity == b.file_identity) {
                KVX_LOG_DEBUG("File has not changed, update the jobId: %d and id is %d", static_cast<int>(job),
                              static_cast<int>(a.id));
                b.scan_job_id = job;
                if (rescan)
                    scan(b);
                else
                    updateFileRecord(b);
            } else {
                if (b.file_identity.empty() && !b.content_hash.empty())
                    KVX_LOG_DEBUG("File: '%s' kept without an identity, checking file hash", a.file_name.c_str());
                else
                    KVX_LOG_INFO("File: '%s' has changed since the last scan, checking file hash", a.file_name.c_str());
                // Hashed through a descriptor: a record kept for its hash
                // takes the identity of the file that was hashed, unchanged
                // while it was read, where one can tell it unchanged.
                std::string md5;
                struct stat st;
                ec_crypt::UniqueFd file(openDiscoveredFile(a.file_name, st));
                const bool settled = file.get() >= 0 && FileUtil::settleForIdentity(file.get(), st);
                if (file.get() >= 0 && hashUnchangedSince(file.get(), st, md5)) {
                    b.file_identity = settled ? FileUtil::FileIdentity::of(st).text() : std::string();
                } else {
                    md5.clear();
                    b.file_identity.clear();
                }
                b.file_size = a.file_size;
                b.last_write_time = a.last_write_time;
                b.file_attributes = a.file_attributes;
                b.scan_job_id = job;
                if (!md5.empty() && md5 == b.content_hash) {
                    KVX_LOG_INFO("File: '%s' has same hash, update record", a.file_name.c_str());
                    if (rescan)
                        scan(b);
                    else
                        updateFileRecord(b);
                } else {
                    scan(b);
                }
            }
            batch.begin();
            deleteFileRecord(a.id);
        }
        batch.commit();
    }
    if (completed && !leased.empty()) completed = readLeasedFiles(leased, context, scanned, undecided, skipped);
    if (completed) {
        context.status = kStatusDone;
        const std::string sdrDb = m_folder + "sdr.db";
        if (unlink(sdrDb.c_str()) == 0) {
            KVX_LOG_DEBUG("Successfully removed sdr.db file");
        } else {
            const int error = errno;
            KVX_LOG_DEBUG("Unlink failed with error: %u, %s", static_cast<unsigned>(error), strerror(error));
        }
    }
    KVX_LOG_INFO("Finished processing discovered files. job #%u %u files scanned of %u records processed",
                 static_cast<unsigned>(job), scanned, processed);
    if (undecided != 0)
        KVX_LOG_WARN(
            "job #%u: %u files whose scan was not decided, not decoded to its end or that changed while "
            "scanned, scanned again at the next run",
            static_cast<unsigned>(job), undecided);
    if (skipped != 0)
        KVX_LOG_WARN("job #%u: %u files not scanned, not regular files that open", static_cast<unsigned>(job), skipped);
    m_progress.store(100.0);
    return scanned;
}

bool ScanJobManager::readLeasedFiles(const std::vector<int64_t>& ids, JobContext& context, uint32_t& scanned,
                                     uint32_t& undecided, uint32_t& skipped) {
    for (size_t begin = 0; begin < ids.size(); begin += kLeasedAtOnce) {
        std::vector<DbFile> records;
        std::vector<std::string> paths;
        for (size_t i = begin; i < ids.size() && i < begin + kLeasedAtOnce; ++i) {
            DbFile record;
            if (!readFileRecord(ids[i], record)) continue;
            paths.push_back(record.file_name);
            records.push_back(std::move(record));
        }
        if (records.empty()) continue;
        KVX_LOG_INFO("job #%u: %u files held by a lease, read once the kernel ends their leases",
                     static_cast<unsigned>(context.job), static_cast<unsigned>(records.size()));
        LeasedOpens opens(paths);
        if (m_stepHook) m_stepHook(Step::LeaseWait, paths.front());
        if (!opens.wait([this] { return stopRequested(); })) {
            KVX_LOG_INFO("Stop requested. Exiting scan files loop.");
            return false;
        }
        for (size_t i = 0; i < records.size(); ++i) {
            struct stat st;
            const int fd = opens.take(i, st);
            if (fd < 0) {
                const int error = errno;
                ++skipped;
                KVX_LOG_WARN("File: '%s' not read after its lease: %d, %s", records[i].file_name.c_str(), error,
                             strerror(error));
                if (error != ENOENT)
                    reportNotRead(records[i].file_name, std::string("not read: ") + strerror(error), context);
                continue;
            }
            switch (scanDiscoveredFile(records[i], context, fd, &st)) {
                case ScanOutcome::Decided:
                    ++scanned;
                    break;
                case ScanOutcome::NotDecided:
                    ++undecided;
                    break;
                case ScanOutcome::NotRead:
                case ScanOutcome::Leased:
                    ++skipped;
                    break;
            }
        }
    }
    return true;
}

ScanJobManager::ScanOutcome ScanJobManager::scanDiscoveredFile(DbFile& record, JobContext& context, int opened,
                                                               const struct stat* openedStat) {
    // Scanned and hashed through one descriptor, whose file's identity goes
    // with the findings.
    struct stat st;
    if (opened >= 0) st = *openedStat;
    ec_crypt::UniqueFd file(opened >= 0 ? opened : openDiscoveredFile(record.file_name, st));
    if (file.get() < 0) {
        const int error = errno;
        // Not waited for here: the run reads it at its end.
        const bool leased = error == EWOULDBLOCK;
        if (leased)
            KVX_LOG_INFO("File: '%s' held by a lease, read at the end of the run", record.file_name.c_str());
        else
            KVX_LOG_WARN("File: '%s' not scanned, not a regular file that opens: %d, %s", record.file_name.c_str(),
                         error, strerror(error));
        // Its findings stay, but without hash or identity the record is no
        // longer that of a file as it is: the next run reads it again, and
        // no file action takes it for the content scanned.
        record.content_hash.clear();
        record.file_identity.clear();
        record.scan_job_id = context.job;
        updateFileRecord(record);
        return leased ? ScanOutcome::Leased : ScanOutcome::NotRead;
    }
    // Its identity is taken with its pages written back, so that no later
    // write, through a mapping either, leaves it; or none is kept.
    const bool settled = FileUtil::settleForIdentity(file.get(), st);
    context.threatCount = 0;
    context.currentFile = &record;
    cf::ScanContext scan(record.file_name, m_policies, &m_config, 3, &ScanJobManager::scanCallback, &context,
                         m_config.appServices(), "", nullptr, nullptr);
    scan.fd = file.get();
    const bool decided = cf::scanFileByPath(scan, m_config) != cf::kScanUndecided;
    if (m_stepHook) m_stepHook(Step::Scanned, record.file_name);
    // Hash and identity of what was scanned, or neither: a file changed
    // since it was opened was not read as one content, one whose filter
    // failed not read whole.
    std::string md5;
    const bool unchanged = decided && !scan.filterFailed && hashUnchangedSince(file.get(), st, md5);

    // Findings in the order of the policy list; names not in it come last.
    auto rank = [this](const std::string& name) {
        size_t i = 0;
        for (const auto& policy : m_policies) {
            if (policy && name == policy->getName()) return i;
            ++i;
        }
        return i;
    };
    std::stable_sort(context.foundThreats.begin(), context.foundThreats.end(),
                     [&](const FoundThreat& a, const FoundThreat& b) {
                         return a.policyName != b.policyName && rank(a.policyName) < rank(b.policyName);
                     });

    DbTransaction transaction(m_db);
    // A rescan replaces the file's findings.
    {
        DbStatement clear = m_db.createStatement("delete from cap_threat where file_id=?");
        clear.bindInt64(1, record.id);
        clear.execute();
    }
    const std::string key = "|" + context.scanId;
    // The report's hash is that of the content scanned, never one taken
    // later through the path.
    scan.contentHash = md5;
    for (const FoundThreat& threat : context.foundThreats) {
        if (m_callback) {
            const std::string detail = threat.detail + key;
            m_callback(&scan, 0, threat.threatName.c_str(), threat.matchedText.data(),
                       static_cast<uint32_t>(threat.matchedText.size()), detail.c_str(), false,
                       threat.policyName.c_str(), m_callbackContext, false,
                       reinterpret_cast<void*>(static_cast<uintptr_t>(record.id)), nullptr, nullptr);
        }
        addThreat(record, threat.threatName, threat.matchedText, threat.policyName, context.job);
    }
    context.foundThreats.clear();
    context.currentFile = nullptr;

    record.threat_count = static_cast<int32_t>(context.threatCount);
    record.scan_job_id = context.job;
    if (!unchanged) {
        // What was found is kept and reported, but the file is not recorded
        // as scanned: no scan date or count, and without hash or identity
        // it is never taken for unchanged, so the next run scans it again.
        if (!decided)
            KVX_LOG_WARN("scan not decided, not recorded as scanned: '%s'", record.file_name.c_str());
        else if (scan.filterFailed)
            KVX_LOG_WARN("content not decoded to its end, not recorded as scanned: '%s'", record.file_name.c_str());
        else
            KVX_LOG_WARN("file changed while scanned (or not read again), not recorded as scanned: '%s'",
                         record.file_name.c_str());
        record.content_hash.clear();
        record.file_identity.clear();
        updateFileRecord(record);
        transaction.commit();
        return ScanOutcome::NotDecided;
    }
    record.scan_date = scanJobTimeNow();
    record.scan_count += 1;
    record.content_hash = md5;
    record.file_identity = settled ? FileUtil::FileIdentity::of(st).text() : std::string();
    updateFileRecord(record);
    transaction.commit();
    return ScanOutcome::Decided;
}

int ScanJobManager::scanCallback(cf::ScanContext* context, uint32_t typeId, const char* threatType, const char* match,
                                 uint32_t matchLength, const char* detail, bool blocked, const char* policyName,
                                 void* callbackData, bool hideNotification, void* reserved,
                                 const cf::MatchLocation* location, const std::vector<cf::ContextMatchItem>* items) {
    (void)typeId, (void)blocked, (void)hideNotification, (void)reserved, (void)location, (void)items;
    auto* job = static_cast<JobContext*>(callbackData);
    if (!job || !job->currentFile || !context) {
        KVX_LOG_ERROR("invalid parameters: current file is null.");
        return 1;
    }
    FoundThreat threat;
    threat.threatName = threatType ? threatType : "";
    threat.matchedText.assign(match ? match : "", match ? matchLength : 0);
    threat.detail = detail ? detail : "";
    threat.itemName = context->zipItemName + (context->scanningMetadata ? " (Metadata)" : "");
    threat.policyName = policyName ? policyName : "";
    if (std::find(job->foundThreats.begin(), job->foundThreats.end(), threat) == job->foundThreats.end()) {
        job->foundThreats.push_back(std::move(threat));
        ++job->threatCount;
    }
    if (job->threatCount > 999) context->stopScan = true;
    return 1;
}

bool ScanJobManager::processFileActions() {
    DbStatement pending = m_db.createStatement(
        "select  id, obj_id, action, date_received, obj_name,  revert_interval, start_at, parameters, "
        "sdr_log_hash_id  from dr_action  where completed=0");
    for (DbRow row : pending) {
        if (stopRequested()) {
            KVX_LOG_INFO("Stop requested. Exiting process file actions loop.");
            return true;
        }
        const int64_t id = row.getInt64(0);
        const bool done = doFileAction(static_cast<uint64_t>(row.getInt64(1)), row.getText(2), row.getText(4),
                                       row.getText(3), row.getInt(5), row.getText(6), row.getText(7), row.getText(8));
        if (done) {
            DbStatement complete = m_db.createStatement("update dr_action set completed=1 where id=?");
            complete.bindInt64(1, id);
            complete.execute();
        }
        pending.sleepUnlocked(1);
    }
    return true;
}

void ScanJobManager::reportFileActionResult(uint64_t objId, uint32_t op, const std::string& action,
                                            const std::string& path, const std::string& result,
                                            const std::string& logHashId) {
    if (!m_callback) return;
    cf::ScanContext context(path, PolicyList(), op, m_config.appServices());
    m_callback(&context, 0, action.c_str(), result.empty() ? "1" : "0", 1, result.c_str(), false, logHashId.c_str(),
               m_callbackContext, true, reinterpret_cast<void*>(static_cast<uintptr_t>(objId)), nullptr, nullptr);
}

// ---- rows ----

bool ScanJobManager::getCompatibleJobs(int64_t job, std::vector<int64_t>& out) {
    out.clear();
    std::string hash;
    {
        DbStatement select = m_db.createStatement("select policy_hash from scan_job where id=?");
        select.bindInt64(1, job);
        DbRow row = select.firstRow();
        if (row.isNull()) return false;
        hash = row.getText(0);
    }
    DbStatement others = m_db.createStatement("select id from scan_job where policy_hash=?");
    others.bindString(1, hash);
    for (DbRow row : others) {
        const int64_t id = row.getInt64(0);
        if (id != job) out.push_back(id);
    }
    return true;
}

bool ScanJobManager::findPrevFile(int64_t job, const std::string& path, int64_t hashKey, DbFile& out) {
    if (hashKey == 0) hashKey = pathHashKey(path);
    DbStatement select = m_db.createStatement(std::string("select ") + kFileColumns +
                                              " from cap_file where hash_key=? and scan_job_id<>? and file_name=?");
    select.bindInt64(1, hashKey);
    select.bindInt64(2, job);
    select.bindString(3, path);
    int found = 0;
    for (DbRow row : select) {
        if (found++ == 0) out.readRow(row);
    }
    if (found > 1) KVX_LOG_ERROR("Database is inconsistent %d cached items found for file: %s", found, path.c_str());
    return found > 0;
}

void ScanJobManager::cleanDuplicates(int64_t id, int64_t job, const std::string& path, int64_t hashKey) {
    std::vector<int64_t> duplicates;
    {
        DbStatement select = m_db.createStatement(
            "select id from cap_file where id<>? and hash_key=? and scan_job_id=? and file_name=?");
        select.bindInt64(1, id);
        select.bindInt64(2, hashKey);
        select.bindInt64(3, job);
        select.bindString(4, path);
        for (DbRow row : select) duplicates.push_back(row.getInt64(0));
    }
    for (int64_t duplicate : duplicates) {
        KVX_LOG_DEBUG("Deleting duplicate, file: %s, objId='%llu'", path.c_str(),
                      static_cast<unsigned long long>(duplicate));
        deleteFileRecord(duplicate);
    }
}

bool ScanJobManager::deleteFileRecord(int64_t id) {
    // A file's findings go with its row.
    DbStatement threats = m_db.createStatement("delete from cap_threat where file_id=?");
    threats.bindInt64(1, id);
    const bool ok = threats.execute();
    threats.close();
    DbStatement file = m_db.createStatement("delete from cap_file where id=?");
    file.bindInt64(1, id);
    return file.execute() && ok;
}

bool ScanJobManager::deleteJobFiles(int64_t job) {
    DbTransaction transaction(m_db);
    {
        DbStatement threats = m_db.createStatement(
            "delete from cap_threat where file_id in (select id from cap_file where scan_job_id=?)");
        threats.bindInt64(1, job);
        threats.execute();
        DbStatement files = m_db.createStatement("delete from cap_file where scan_job_id=?");
        files.bindInt64(1, job);
        files.execute();
    }
    return transaction.commit();
}

bool ScanJobManager::addThreat(const DbFile& record, const std::string& threatName, const std::string& matchedText,
                               const std::string& policyName, int64_t job) {
    // Stored masked like events: the row outlives a wiped file.
    std::string masked = matchedText;
    if (!masked.empty()) maskStringByThreatType(threatName.c_str(), &masked[0], masked.size());
    DbStatement insert = m_db.createStatement(
        "insert into cap_threat (file_id, threat_name, matched_text, policy_name, scan_job_id) values (?,?,?,?,?)");
    insert.bindInt64(1, record.id);
    insert.bindString(2, threatName);
    insert.bindString(3, masked);
    insert.bindString(4, policyName);
    insert.bindInt64(5, job);
    return insert.execute();
}

bool ScanJobManager::updateFileRecord(const DbFile& record) {
    if (record.id == 0) return false;
    DbStatement update = m_db.createStatement(
        "update cap_file set hash_key=?, file_name=?, last_write_time=?, file_size=?, device_number=?, "
        "file_attributes=?, owner=?, content_hash=?, scan_count=?, scan_job_id=?, threat_count=?, scan_date=?, "
        "file_identity=? where id=?");
    update.bindInt64(1, record.hash_key);
    update.bindString(2, record.file_name);
    update.bindString(3, record.last_write_time);
    update.bindInt64(4, record.file_size);
    update.bindInt(5, record.device_number);
    update.bindInt(6, record.file_attributes);
    update.bindString(7, record.owner);
    update.bindString(8, record.content_hash);
    update.bindInt(9, record.scan_count);
    update.bindInt64(10, record.scan_job_id);
    update.bindInt(11, record.threat_count);
    update.bindString(12, record.scan_date);
    update.bindString(13, record.file_identity);
    update.bindInt64(14, record.id);
    return update.execute();
}

bool ScanJobManager::readFileRecord(int64_t id, DbFile& out) {
    DbStatement select = m_db.createStatement(std::string("select ") + kFileColumns + " from cap_file where id=?");
    select.bindInt64(1, id);
    DbRow row = select.firstRow();
    if (row.isNull()) return false;
    out.readRow(row);
    return true;
}

bool ScanJobManager::mergeFilesIntoJob(int64_t job) {
    DbTransaction transaction(m_db);
    {
        DbStatement keep = m_db.createStatement(
            "update cap_file set scan_job_id=? where scan_job_id<>? and id in (select obj_id from file_actions fa "
            "where fa.action <> 'decryptOnTarget')");
        keep.bindInt64(1, job);
        keep.bindInt64(2, job);
        keep.execute();
        DbStatement threats = m_db.createStatement(
            "delete from cap_threat where file_id in (select id from cap_file where scan_job_id<>?)");
        threats.bindInt64(1, job);
        threats.execute();
        DbStatement files = m_db.createStatement("delete from cap_file where scan_job_id<>?");
        files.bindInt64(1, job);
        files.execute();
    }
    return transaction.commit();
}

bool ScanJobManager::purgeCompletedActions() {
    DbStatement purge =
        m_db.createStatement("delete from dr_action where (start_at<? or start_at is NULL) AND completed=1");
    purge.bindString(1, scanJobTimeNow());
    return purge.execute();
}

}  // namespace kvx
