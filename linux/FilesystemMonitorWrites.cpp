// The writes of FilesystemMonitor: the writes group's close-after-write
// reports, the files followed from their open for writing, and the rescan
// that hands them to the workers when a report was lost or an open failed.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "linux/FilesystemMonitor.h"
#include "linux/FilesystemMonitorDetail.h"
#include "util/Logger.h"
#include "util/Process.h"

namespace kvx {

using namespace fsmon;

namespace {

constexpr size_t kWritesReadBufferSize = 4800;
// Reads of the writes group in one turn of the reader: the accesses waiting
// in the access group are answered in between.
constexpr int kWritesReadsPerTurn = 8;
// As many, read one at a time.
constexpr int kWritesRecordsPerTurn =
    kWritesReadsPerTurn * static_cast<int>(kWritesReadBufferSize / FAN_EVENT_METADATA_LEN);
// A user's followed files are looked at once they reach this many, and
// again whenever they double.
constexpr size_t kSweepFloor = 256;
constexpr auto kRescanRetry = std::chrono::seconds(1);
constexpr long kFuseMagic = 0x65735546;
// Looks due this soon are made together: the rescan wakes a few times a
// second at most, however many files are followed.
constexpr auto kLookSlack = std::chrono::milliseconds(250);
constexpr auto kSubuidsCheck = std::chrono::seconds(30);

// The writes group's records. Where the kernel does not report a record
// whose file it could not open, it drops one unsaid unless it is the first
// of a read: one at a time, and `lost()` for each found so.
template <typename More, typename Handle, typename Lost>
void readWrites(int fd, bool fdErrors, More more, Handle handle, Lost lost) {
    if (fdErrors)
        readRecords<kWritesReadBufferSize>(fd, more, handle);
    else
        readEachRecord(fd, more, handle, lost);
}

dev_t deviceOf(const std::string& key) {
    dev_t device = 0;
    if (key.size() >= sizeof(device)) memcpy(&device, key.data(), sizeof(device));
    return device;
}

}  // namespace

void FilesystemMonitor::SetWritersCap(size_t cap) {
    std::lock_guard<std::mutex> lock(writersMutex_);
    writersCap_ = cap;
}

void FilesystemMonitor::SetSubuidPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(writersMutex_);
    subuidPath_ = path;
}

size_t FilesystemMonitor::WrittenFiles() const {
    std::lock_guard<std::mutex> lock(writersMutex_);
    return writers_.size();
}

int64_t FilesystemMonitor::shareOf(int64_t uid) const {
    std::lock_guard<std::mutex> lock(subuidsMutex_);
    return subuids_ ? subuids_->owner(uid) : uid;
}

void FilesystemMonitor::loadSubuids(bool force) {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(writersMutex_);
        path = subuidPath_;
    }
    struct stat st {};
    const bool found = stat(path.c_str(), &st) == 0;
    {
        std::lock_guard<std::mutex> lock(subuidsMutex_);
        if (!force && subuids_ && found && st.st_mtim.tv_sec == subuidsChanged_.tv_sec &&
            st.st_mtim.tv_nsec == subuidsChanged_.tv_nsec)
            return;
    }
    auto ids = std::make_shared<const SubordinateIds>(SubordinateIds::load(path));
    if (!force) KVX_LOG_INFO("%zu subordinate uid ranges read again from '%s'", ids->size(), path.c_str());
    std::lock_guard<std::mutex> lock(subuidsMutex_);
    subuids_ = std::move(ids);
    subuidsChanged_ = found ? st.st_mtim : timespec{};
}

std::string FilesystemMonitor::writerKey(int fd, const struct stat& st, bool* byHandle) {
    const std::string handle = handleBytes(fd, "", AT_EMPTY_PATH);
    *byHandle = !handle.empty();
    return writerKeyOf(st.st_dev, st.st_ino, handle);
}

FilesystemMonitor::WriteOpen FilesystemMonitor::noteWriteOpen(int fd, const struct stat& st, int pid, int64_t share,
                                                              std::string* keyOut, int64_t* owner) {
    bool byHandle = false;
    const std::string key = writerKey(fd, st, &byHandle);
    if (keyOut) *keyOut = key;
    auto again = [&](Writer& writer) {
        ++writer.opens;
        writer.lastOpen = ++writeOpens_;
        if (owner) *owner = writer.share;
        return writer.firstPid == pid ? WriteOpen::kAgainByItsFirst : WriteOpen::kAgain;
    };
    {
        std::lock_guard<std::mutex> lock(writersMutex_);
        const auto found = writers_.find(key);
        if (found != writers_.end()) return again(found->second);
    }
    // Looked up outside the lock.
    if (share == kShareOfPid) share = shareOf(realUidOf(pid));
    // Without a handle the file is found again by its name.
    const std::string path = byHandle ? std::string() : GetFilePathFromFd(fd);
    WriteOpen open = WriteOpen::kFirst;
    {
        std::lock_guard<std::mutex> lock(writersMutex_);
        const auto found = writers_.find(key);
        if (found != writers_.end()) return again(found->second);
        if (owner) *owner = share;
        open = followLocked(key, share, pid, byHandle, path);
        if (open == WriteOpen::kFirst) {
            // Written through a mapping, it raises no change report: while
            // open, it is looked at now and then for a new change time.
            Writer& writer = writers_[key];
            writer.seenCtime = st.st_ctim;
            writer.ctimeKnown = true;
        }
    }
    return open;
}

FilesystemMonitor::WriteOpen FilesystemMonitor::followLocked(const std::string& key, int64_t share, int pid,
                                                             bool byHandle, const std::string& path) {
    size_t& count = writerCounts_[share];
    if (count >= writersCap_ || writers_.size() >= writersCap_ * kWritersCapUsers) {
        // Files of his whose open failed or whose report was lost make room.
        requestSweepLocked(share);
        if (count == 0) writerCounts_.erase(share);
        return WriteOpen::kFull;
    }
    Writer& writer = writers_[key];
    writer.opens = 1;
    writer.lastOpen = ++writeOpens_;
    writer.lookedAt = std::chrono::steady_clock::now();
    writer.share = share;
    writer.firstPid = pid;
    writer.byHandle = byHandle;
    writer.path = path;
    ++count;
    // Looked at whenever a user's followed files double: an open that failed
    // after its permission event leaves no close to end its following.
    size_t& sweepAt = sweepAt_[share];
    if (sweepAt == 0) sweepAt = kSweepFloor;
    if (count >= sweepAt) {
        sweepAt = 2 * count;
        requestSweepLocked(share);
    }
    return WriteOpen::kFirst;
}

void FilesystemMonitor::forgetWriterLocked(const std::string& key, std::vector<EventPtr>& released) {
    const auto found = writers_.find(key);
    if (found == writers_.end()) return;
    const int64_t share = found->second.share;
    writers_.erase(found);
    const auto count = writerCounts_.find(share);
    if (count != writerCounts_.end() && --count->second == 0) {
        writerCounts_.erase(count);
        sweepAt_.erase(share);
    } else if (count != writerCounts_.end()) {
        size_t& sweepAt = sweepAt_[share];
        if (sweepAt > kSweepFloor && count->second * 4 < sweepAt) sweepAt /= 2;
    }
    std::lock_guard<std::mutex> lock(queueMutex_);
    const auto range = waitingForWriter_.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) released.push_back(it->second);
    waitingForWriter_.erase(range.first, range.second);
}

uint32_t FilesystemMonitor::writersFullAnswer(int fd, int pid) {
    std::string path = GetFilePathFromFd(fd);
    MountView::Mount mount;
    bool own = false;
    if (!path.empty()) viewPath(fd, path, &mount, &own);
    std::string process = GetProcessPath(pid);
    if (process.empty()) process = kUnnamedProcess;
    const uint32_t answer = UndecidedAnswer(path, process, realUidOf(pid)) == FAN_DENY ? FAN_DENY : FAN_ALLOW;
    size_t cap = 0;
    {
        std::lock_guard<std::mutex> lock(writersMutex_);
        cap = writersCap_;
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        ++counters_.writersFull;
    }
    KVX_LOG_WARN("files open for writing past %zu, %s file '%s' opened by process '%s'", cap,
                 answer == FAN_DENY ? "denied" : "allowed", path.c_str(), process.c_str());
    return answer;
}

bool FilesystemMonitor::followWriteOpen(int fd, int pid, uint64_t mask, const struct stat& st, std::string* heldBy) {
    if (!mayBeWritten(fd)) return true;
    std::string key;
    int64_t owner = -1;
    const WriteOpen open = noteWriteOpen(fd, st, pid, kShareOfPid, &key, &owner);
    // Only an empty file's open may wait, and none of the first writer's
    // user: his content is his.
    if (open == WriteOpen::kAgain && st.st_size == 0 && shareOf(realUidOf(pid)) != owner) *heldBy = key;
    if (open != WriteOpen::kFull) return true;
    if ((mask & kPermissionBits) != 0 && !writeAnswer(fd, writersFullAnswer(fd, pid)))
        KVX_LOG_WARN("Failed to WriteResponse (ignoring) errno: %d", errno);
    if (close(fd) != 0) KVX_LOG_WARN("Failed to close fanotifyEventMetadata.fd (ignoring); errno: %d", errno);
    return false;
}

FilesystemMonitor::WriterMark FilesystemMonitor::closingWriter(int fd) {
    {
        std::lock_guard<std::mutex> lock(writersMutex_);
        if (writers_.empty()) return WriterMark();
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return WriterMark();
    bool byHandle = false;
    return closingWriter(fd, writerKey(fd, st, &byHandle));
}

FilesystemMonitor::WriterMark FilesystemMonitor::closingWriter(int fd, const std::string& key) {
    WriterMark mark;
    {
        std::lock_guard<std::mutex> lock(writersMutex_);
        const auto found = writers_.find(key);
        if (found == writers_.end()) return mark;
        mark.key = key;
        mark.opens = found->second.opens;
        // The rescan leaves it to this report's decision, which reads the
        // changes made until now.
        found->second.reported = mark.opens;
        found->second.lookPending = false;
        found->second.undecidedSince = std::chrono::steady_clock::time_point::max();
    }
    mark.written = mayBeWritten(fd);
    return mark;
}

void FilesystemMonitor::writerDone(const WriterMark& mark, int fd) {
    if (mark.key.empty()) return;
    // A writer then may have written after the decision read the file.
    const bool written = mark.written || (fd >= 0 && mayBeWritten(fd));
    std::vector<EventPtr> released;
    bool again = false;
    {
        std::lock_guard<std::mutex> lock(writersMutex_);
        const auto found = writers_.find(mark.key);
        if (found == writers_.end()) return;
        Writer& writer = found->second;
        if (mark.rescan) writer.deciding = false;
        const bool modified = writer.modified;
        writer.modified = false;
        if (!written && writer.opens == mark.opens && !modified) {
            forgetWriterLocked(mark.key, released);
        } else {
            // A rescan's end leaves a report's decision under way alone.
            if (!mark.rescan && writer.reported == mark.opens) writer.reported = 0;
            if (modified && !written && writer.opens == mark.opens) {
                // Changed meanwhile with no writer whose close is to come.
                retryKeys_.insert(mark.key);
                retryAt_ = std::chrono::steady_clock::now();
                again = true;
            } else if (modified && !writer.lookPending) {
                // A writer's close may never come (an open that failed), or
                // not for as long as he likes.
                again = lookLocked(mark.key, writer, writer.changedAt + kWrittenIdle);
            }
        }
    }
    if (again) rescanCv_.notify_all();
    releaseWaiting(released);
}

void FilesystemMonitor::writerUndecided(const WriterMark& mark) {
    if (mark.key.empty()) return;
    std::lock_guard<std::mutex> lock(writersMutex_);
    const auto found = writers_.find(mark.key);
    if (found == writers_.end()) return;
    if (mark.rescan) found->second.deciding = false;
    if (!mark.rescan && found->second.reported == mark.opens) found->second.reported = 0;
}

void FilesystemMonitor::drainWrites(bool allowAll) {
    if (writesFd_ < 0) return;
    int reads = 0;
    const int perTurn = writesFdErrors_ ? kWritesReadsPerTurn : kWritesRecordsPerTurn;
    readWrites(
        writesFd_, writesFdErrors_, [&] { return allowAll || reads++ < perTurn; },
        [&](const struct fanotify_event_metadata& metadata, const char*) {
            if ((metadata.mask & FAN_Q_OVERFLOW) != 0) {
                KVX_LOG_WARN("The fanotify event queue exceeded the limit of entries");
                if (!allowAll) requestRescan("close-after-write reports were lost");
                return;
            }
            // The kernel could not open its file (-errno; -1 is EPERM here).
            if (metadata.fd < 0) {
                if (!allowAll) reportLost();
                return;
            }
            if (allowAll || metadata.vers != FANOTIFY_METADATA_VERSION) {
                close(metadata.fd);
                return;
            }
            // Taken before the record is handled: a write open after it is
            // another writer's.
            const WriterMark closing = closingWriter(metadata.fd);
            bool handedOver = false;
            ProcessFanotifyEventMetadata(metadata, false, &closing, &handedOver);
            if (!handedOver) writerDone(closing, -1);
        },
        [&] {
            if (!allowAll) reportLost();
        });
}

void FilesystemMonitor::drainModifies() {
    if (modifiesFd_ < 0) return;
    int reads = 0;
    struct timespec readAt {};
    const bool emptied = readRecords<kWritesReadBufferSize>(
        modifiesFd_,
        [&] {
            clock_gettime(CLOCK_REALTIME, &readAt);
            return reads++ < kWritesReadsPerTurn;
        },
        [&](const struct fanotify_event_metadata& metadata, const char* record) {
            if ((metadata.mask & FAN_Q_OVERFLOW) != 0) {
                // Lost after the queue filled up, which it did after it was
                // last found empty: the media are walked from then on.
                KVX_LOG_WARN("changes of files were lost (the modification queue overflowed)");
                std::vector<dev_t> devices;
                {
                    std::lock_guard<std::recursive_mutex> lock(pathMutex_);
                    for (const auto& mark : pathMarks_)
                        if (mark.second.known && mark.second.changesReported) devices.push_back(mark.second.device);
                }
                std::lock_guard<std::mutex> lock(writersMutex_);
                for (dev_t device : devices) requestWalkLocked(device, modifiesEmptyAt_, "changes of files were lost");
                return;
            }
            if (metadata.vers != FANOTIFY_METADATA_VERSION || metadata.pid == ownPid_) return;
            std::string key;
            if (changedKey(metadata, record, &key)) handleModify(key, metadata.pid);
        });
    // Empty when that read began.
    if (emptied) modifiesEmptyAt_ = readAt;
}

bool FilesystemMonitor::changedKey(const struct fanotify_event_metadata& metadata, const char* record,
                                   std::string* key) {
    size_t at = metadata.metadata_len;
    while (at + sizeof(struct fanotify_event_info_header) <= metadata.event_len) {
        struct fanotify_event_info_header header;
        memcpy(&header, record + at, sizeof(header));
        if (header.len < sizeof(header) || at + header.len > metadata.event_len) return false;
        constexpr size_t kHandleAt = sizeof(struct fanotify_event_info_fid);
        if (header.info_type == FAN_EVENT_INFO_TYPE_FID && header.len >= kHandleAt + sizeof(struct file_handle)) {
            __kernel_fsid_t fsid;
            memcpy(&fsid, record + at + offsetof(struct fanotify_event_info_fid, fsid), sizeof(fsid));
            struct file_handle handle;
            memcpy(&handle, record + at + kHandleAt, sizeof(handle));
            if (kHandleAt + sizeof(handle) + handle.handle_bytes > header.len) return false;
            dev_t device = 0;
            if (!deviceOfFsid(fsid, &device)) return false;
            // As writerKey makes it.
            key->assign(reinterpret_cast<const char*>(&device), sizeof(device));
            *key += kHandleKey;
            key->append(reinterpret_cast<const char*>(&handle.handle_type), sizeof(handle.handle_type));
            key->append(record + at + kHandleAt + sizeof(handle), handle.handle_bytes);
            return true;
        }
        at += header.len;
    }
    return false;
}

bool FilesystemMonitor::deviceOfFsid(const __kernel_fsid_t& fsid, dev_t* device) const {
    std::lock_guard<std::recursive_mutex> lock(pathMutex_);
    for (const auto& mark : pathMarks_) {
        if (!mark.second.known || (mark.second.mask & FAN_MODIFY) == 0 ||
            memcmp(&mark.second.fsid, &fsid, sizeof(fsid)) != 0)
            continue;
        *device = mark.second.device;
        return true;
    }
    return false;
}

bool FilesystemMonitor::lookLocked(const std::string& key, Writer& writer, std::chrono::steady_clock::time_point at) {
    writer.lookPending = true;
    writer.lookAt = at;
    lookKeys_.insert(key);
    if (at >= lookAt_) return false;
    lookAt_ = at;
    return true;
}

void FilesystemMonitor::unfollowedChangeLocked(const std::string& key, int64_t share) {
    if (unfollowed_.size() < kUnfollowedCap || unfollowed_.count(key) != 0) {
        unfollowed_[key] = share;
        retryAt_ = std::chrono::steady_clock::now();
        rescanCv_.notify_all();
        return;
    }
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    requestWalkLocked(deviceOf(key), now, "too many changed files wait to be decided");
}

void FilesystemMonitor::retryLocked(const RescanTarget& target) {
    if (target.followed)
        retryKeys_.insert(target.key);
    else
        unfollowed_.emplace(target.key, target.share);
    retryAt_ = std::min(retryAt_, std::chrono::steady_clock::now() + kRescanRetry);
    rescanCv_.notify_all();
}

void FilesystemMonitor::handleModify(const std::string& key, int pid) {
    bool look = false;
    auto followed = [&] {
        const auto found = writers_.find(key);
        if (found == writers_.end()) return false;
        Writer& writer = found->second;
        const auto now = std::chrono::steady_clock::now();
        writer.changedAt = now;
        if (writer.undecidedSince == std::chrono::steady_clock::time_point::max()) writer.undecidedSince = now;
        // Its writer's close decides; a decision under way may have read
        // it before the change.
        if (writer.deciding || writer.reported != 0) {
            writer.modified = true;
        } else if (!writer.lookPending || writer.lookAt > now + kWrittenIdle) {
            // An open for writing that failed after it was followed leaves
            // no close, and a writer may keep his open: the rescan looks at
            // the file once it stops changing.
            look = lookLocked(key, writer, now + kWrittenIdle);
        }
        return true;
    };
    {
        std::lock_guard<std::mutex> lock(writersMutex_);
        const bool known = followed();
        if (look) rescanCv_.notify_all();
        if (known) return;
    }
    if (Process::isOwnChild(pid)) return;
    // Changed with no open for writing (a cut by path): followed from now
    // on, in the share of its changer, and decided by the rescan at once.
    const int64_t share = shareOf(realUidOf(pid));
    WriteOpen open = WriteOpen::kFirst;
    size_t cap = 0;
    {
        std::lock_guard<std::mutex> lock(writersMutex_);
        if (followed()) {
            if (look) rescanCv_.notify_all();
            return;
        }
        open = followLocked(key, share, pid, true, std::string());
        cap = writersCap_;
        if (open == WriteOpen::kFirst) {
            retryKeys_.insert(key);
            retryAt_ = std::chrono::steady_clock::now();
        } else {
            // His share is full: decided once, unfollowed.
            unfollowedChangeLocked(key, share);
        }
    }
    if (open == WriteOpen::kFirst) rescanCv_.notify_all();
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        ++(open == WriteOpen::kFirst ? counters_.modifiedUnfollowed : counters_.writersFull);
    }
    if (open != WriteOpen::kFirst)
        KVX_LOG_DEBUG("files open for writing past %zu, a file changed by process %d is decided unfollowed", cap, pid);
}

void FilesystemMonitor::reportLost() {
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        ++counters_.reportsLost;
    }
    requestRescan("the file of a close-after-write report could not be opened");
}

void FilesystemMonitor::requestRescan(const char* reason) {
    {
        std::lock_guard<std::mutex> lock(writersMutex_);
        if (rescanRequested_) return;
        rescanRequested_ = true;
    }
    KVX_LOG_WARN("files written since their open are decided again: %s", reason);
    rescanCv_.notify_all();
}

void FilesystemMonitor::requestSweepLocked(int64_t share) {
    if (std::find(sweepShares_.begin(), sweepShares_.end(), share) != sweepShares_.end()) return;
    sweepShares_.push_back(share);
    rescanCv_.notify_all();
}

void FilesystemMonitor::rescanLoop() {
    // Its opens wait for the reader like any other: no file opened here
    // holds a lock the reader takes.
    subuidsCheck_ = std::chrono::steady_clock::now() + kSubuidsCheck;
    for (;;) {
        bool all = false;
        std::vector<int64_t> shares;
        std::unordered_set<std::string> keys;
        std::unordered_set<std::string> looks;
        std::unordered_map<std::string, int64_t> unfollowed;
        {
            std::unique_lock<std::mutex> lock(writersMutex_);
            for (;;) {
                if (stop_.load()) return;
                const auto now = std::chrono::steady_clock::now();
                if (now >= retryAt_) {
                    retryAt_ = std::chrono::steady_clock::time_point::max();
                    keys.swap(retryKeys_);
                    unfollowed.swap(unfollowed_);
                }
                if (now >= lookAt_) {
                    // The looks due; the others wait on.
                    lookAt_ = std::chrono::steady_clock::time_point::max();
                    for (auto it = lookKeys_.begin(); it != lookKeys_.end();) {
                        const auto found = writers_.find(*it);
                        if (found == writers_.end() || !found->second.lookPending) {
                            it = lookKeys_.erase(it);
                        } else if (found->second.lookAt <= now + kLookSlack) {
                            looks.insert(*it);
                            it = lookKeys_.erase(it);
                        } else {
                            lookAt_ = std::min(lookAt_, found->second.lookAt);
                            ++it;
                        }
                    }
                }
                if (now >= pollAt_) {
                    // Files open for writing not looked at for a while: a
                    // change through a mapping raises no report.
                    pollAt_ = now + kWrittenIdle;
                    for (auto& entry : writers_) {
                        Writer& writer = entry.second;
                        if (writer.deciding || writer.reported != 0 || writer.lookPending ||
                            now < writer.lookedAt + kWrittenLongest)
                            continue;
                        writer.lookPending = true;
                        writer.lookAt = now;
                        looks.insert(entry.first);
                    }
                }
                if (rescanRequested_ || !sweepShares_.empty() || !keys.empty() || !looks.empty() ||
                    !unfollowed.empty() || now >= subuidsCheck_)
                    break;
                rescanCv_.wait_until(lock, std::min({retryAt_, lookAt_, subuidsCheck_, pollAt_}));
            }
            all = rescanRequested_;
            shares.swap(sweepShares_);
            rescanRequested_ = false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= subuidsCheck_) {
            loadSubuids(false);
            subuidsCheck_ = now + kSubuidsCheck;
        }
        if (all || !shares.empty() || !keys.empty() || !looks.empty() || !unfollowed.empty())
            rescanWriters(all, shares, keys, looks, unfollowed);
    }
}

FilesystemMonitor::Handed FilesystemMonitor::handRescan(int fd, const RescanTarget& target) {
    std::string path = GetFilePathFromFd(fd);
    MountView::Mount mount;
    bool own = false;
    const bool shown = !path.empty() && viewPath(fd, path, &mount, &own) && !IsIgnoredPath(fd, path);
    // Still open for writing (or mapped writable) somewhere.
    const bool open = mayBeWritten(fd);
    WriterMark mark{target.followed ? target.key : std::string(), 0, open, true};
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    if (!target.followed && (!shown || !known || st.st_size == 0)) {
        // Outside every monitored path, or nothing in it to decide.
        close(fd);
        return Handed::kPassed;
    }
    if (target.followed) {
        bool wake = false;
        bool forget = false;
        Handed passed = Handed::kPassed;
        {
            std::lock_guard<std::mutex> lock(writersMutex_);
            const auto found = writers_.find(target.key);
            if (found == writers_.end()) {
                close(fd);
                return Handed::kPassed;
            }
            Writer& writer = found->second;
            mark.opens = writer.opens;
            const auto now = std::chrono::steady_clock::now();
            writer.lookedAt = now;
            if (target.changed) {
                // As a change report would.
                writer.changedAt = now;
                writer.undecidedSince = std::min(writer.undecidedSince, now);
            }
            if (!shown) {
                // No longer followed, unless a decision of it is under way.
                forget = !writer.deciding;
            } else if (writer.deciding || (writer.reported != 0 && writer.reported == writer.opens)) {
                // Decided again after the decision under way.
                if (target.changed) writer.modified = true;
            } else {
                const auto never = std::chrono::steady_clock::time_point::max();
                // A change time moved since it was last seen: changed
                // (through a mapping, which raises no report).
                if (open && !target.changed && writer.undecidedSince == never && writer.ctimeKnown && known &&
                    (st.st_ctim.tv_sec != writer.seenCtime.tv_sec || st.st_ctim.tv_nsec != writer.seenCtime.tv_nsec)) {
                    writer.changedAt = now;
                    writer.undecidedSince = now;
                }
                const auto due = writer.undecidedSince == never ? never
                                                                : std::min(writer.changedAt + kWrittenIdle,
                                                                           writer.undecidedSince + kWrittenLongest);
                if (open && !target.changed && now < due) {
                    // Unchanged since its last decision (its close decides;
                    // a mapping's changes are looked for now and then), or
                    // still changing: looked at again once it is due.
                    if (known) {
                        writer.seenCtime = st.st_ctim;
                        writer.ctimeKnown = true;
                    }
                    if (due != never && (!writer.lookPending || writer.lookAt > due))
                        wake = lookLocked(target.key, writer, due);
                    passed = Handed::kStillOpen;
                } else {
                    writer.deciding = true;
                    writer.modified = false;
                    writer.undecidedSince = never;
                    if (known) writer.seenCtime = st.st_ctim;
                    writer.ctimeKnown = known;
                    passed = Handed::kQueued;
                }
            }
        }
        if (wake) rescanCv_.notify_all();
        if (forget) writerDone(mark, fd);
        if (passed != Handed::kQueued) {
            close(fd);
            return passed;
        }
    }
    if (open) {
        std::lock_guard<std::mutex> lock(queueMutex_);
        ++counters_.decidedWhileOpen;
    }
    if (!queueRescan(fd, std::move(path), target.share, mark)) {
        writerUndecided(mark);
        close(fd);
        return Handed::kLeaving;
    }
    return Handed::kQueued;
}

void FilesystemMonitor::rescanWriters(bool all, const std::vector<int64_t>& shares,
                                      const std::unordered_set<std::string>& keys,
                                      const std::unordered_set<std::string>& looks,
                                      const std::unordered_map<std::string, int64_t>& unfollowed) {
    struct Candidate {
        RescanTarget target;
        Writer writer;
    };
    // Each user's files, the most recently opened first.
    std::map<int64_t, std::vector<Candidate>> byShare;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(writersMutex_);
        for (auto& entry : writers_) {
            Writer& writer = entry.second;
            // A look a report read since made needless.
            const bool looked = writer.lookPending && looks.count(entry.first) != 0;
            if (looked) writer.lookPending = false;
            if (!all && std::find(shares.begin(), shares.end(), writer.share) == shares.end() &&
                keys.count(entry.first) == 0 && !looked)
                continue;
            // Queued already, or a report of its last open is being decided.
            if (writer.deciding || (writer.reported != 0 && writer.reported == writer.opens)) continue;
            byShare[writer.share].push_back({{entry.first, writer.share, true, false}, writer});
        }
        const auto now = std::chrono::steady_clock::now();
        for (const auto& entry : unfollowed) {
            const auto found = writers_.find(entry.first);
            if (found == writers_.end()) {
                Writer writer;
                writer.share = entry.second;
                writer.byHandle = true;
                byShare[entry.second].push_back({{entry.first, entry.second, false, true}, writer});
                continue;
            }
            // Followed since: as a change report of it.
            Writer& writer = found->second;
            writer.changedAt = now;
            writer.undecidedSince = std::min(writer.undecidedSince, now);
            if (writer.deciding || writer.reported != 0)
                writer.modified = true;
            else if (!writer.lookPending || writer.lookAt > now)
                wake = lookLocked(entry.first, writer, now) || wake;
        }
    }
    if (wake) rescanCv_.notify_all();
    for (auto& entry : byShare)
        std::sort(entry.second.begin(), entry.second.end(),
                  [](const Candidate& a, const Candidate& b) { return a.writer.lastOpen > b.writer.lastOpen; });

    // The file again: its descriptor, else -1 and why.
    enum class Reopen { kReady, kGone, kLeased, kPassing, kFailed };
    auto reopen = [this](const Candidate& c, Reopen& why) {
        const dev_t device = deviceOf(c.target.key);
        // By its handle on a monitored path of its file system, or by the
        // name it had when it was opened.
        std::string root;
        {
            std::lock_guard<std::recursive_mutex> lock(pathMutex_);
            for (const auto& mark : pathMarks_)
                if (mark.second.known && mark.second.device == device && (mark.second.mask & FAN_CLOSE_WRITE) != 0)
                    root = mark.first;
        }
        int fd = -1;
        int openError = 0;
        bool leasable = true;
        if (!root.empty() && c.writer.byHandle) {
            // A folder's open raises no event.
            const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
            struct stat st;
            struct statfs fs;
            if (rootFd >= 0 && fstat(rootFd, &st) == 0 && st.st_dev == device) {
                fd = openHandleInKey(rootFd, c.target.key, sizeof(dev_t) + 1,
                                     O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
                openError = errno;
                // A user's FUSE server may hold any open for as long as it
                // likes: none waits for it.
                leasable = fstatfs(rootFd, &fs) == 0 && static_cast<long>(fs.f_type) != kFuseMagic;
            } else {
                openError = rootFd < 0 ? errno : ESTALE;
            }
            if (rootFd >= 0) close(rootFd);
        } else if (!root.empty() && !c.writer.path.empty()) {
            fd = open(c.writer.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            openError = fd < 0 ? errno : 0;
            leasable = false;  // found again by its name only
            struct stat st;
            bool byHandle = false;
            if (fd >= 0 && (fstat(fd, &st) != 0 || writerKey(fd, st, &byHandle) != c.target.key)) {
                KVX_LOG_WARN("written file '%s' is no longer there, not decided again", c.writer.path.c_str());
                close(fd);
                fd = -1;
                openError = ENOENT;
            }
        } else {
            openError = ENOENT;  // on a file system no longer watched
        }
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(fd);
            fd = -1;
            openError = ENOENT;
        }
        why = Reopen::kReady;
        if (fd < 0) {
            switch (openError) {
                case ESTALE:
                case ENOENT:
                case ELOOP:
                    why = Reopen::kGone;
                    break;
                // A user's lease: the access group's open of it failed
                // (EPERM), or, where the group asks nothing, this one.
                case EPERM:
                case EWOULDBLOCK:
                    why = leasable ? Reopen::kLeased : Reopen::kPassing;
                    break;
                // No descriptor or memory left for now.
                case EINTR:
                case EMFILE:
                case ENFILE:
                case ENOMEM:
                    why = Reopen::kPassing;
                    break;
                default:
                    why = Reopen::kFailed;
            }
        }
        return fd;
    };

    size_t handed = 0, stillOpen = 0, failed = 0, leased = 0;
    std::vector<RescanTarget> retry;
    std::vector<std::pair<int64_t, size_t>> turns;  // each user's next candidate
    for (const auto& entry : byShare) turns.push_back({entry.first, 0});
    while (!turns.empty()) {
        if (stop_.load()) return;
        bool progressed = false;
        for (auto turn = turns.begin(); turn != turns.end();) {
            const std::vector<Candidate>& list = byShare[turn->first];
            if (turn->second >= list.size()) {
                turn = turns.erase(turn);
                continue;
            }
            if (!rescanRoom(turn->first)) {
                ++turn;
                continue;
            }
            progressed = true;
            const Candidate& c = list[turn->second++];
            ++turn;
            Reopen why = Reopen::kReady;
            const int fd = reopen(c, why);
            if (fd < 0) {
                if (why == Reopen::kGone && c.target.followed)
                    writerDone({c.target.key, c.writer.opens, false, true}, -1);
                if (why == Reopen::kLeased) {
                    leaseOpen(c.target);
                    ++leased;
                }
                if (why == Reopen::kPassing) retry.push_back(c.target);
                // Looked at again by the next rescan.
                failed += why == Reopen::kFailed ? 1 : 0;
                continue;
            }
            const Handed result = handRescan(fd, c.target);
            if (result == Handed::kLeaving) return;
            handed += result == Handed::kQueued ? 1 : 0;
            stillOpen += result == Handed::kStillOpen ? 1 : 0;
            if (result == Handed::kQueued && !c.target.followed) {
                std::lock_guard<std::mutex> lock(queueMutex_);
                ++counters_.unfollowedDecided;
            }
        }
        // Every user with files left has his few queued: wait for a worker.
        if (!progressed && !turns.empty()) {
            std::vector<int64_t> waiting;
            for (const auto& turn : turns) waiting.push_back(turn.first);
            if (!waitRescanRoom(waiting)) return;
        }
    }
    KVX_LOG_INFO("%zu written files decided again, %zu still open for writing", handed, stillOpen);
    if (failed > 0) KVX_LOG_WARN("%zu written files could not be opened again, not decided", failed);
    if (leased > 0) KVX_LOG_WARN("%zu written files held by a lease, opened as their leases are broken", leased);
    if (!retry.empty()) {
        KVX_LOG_WARN("%zu written files could not be opened again, tried again in a second", retry.size());
        std::lock_guard<std::mutex> lock(writersMutex_);
        for (const RescanTarget& target : retry) retryLocked(target);
    }
}

}  // namespace kvx
