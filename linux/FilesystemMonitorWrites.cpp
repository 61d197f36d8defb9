// The writes of FilesystemMonitor: the writes group's close-after-write
// reports, the files followed from their open for writing, and the rescan
// that decides them when a report was lost.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
constexpr char kHandleKey = 'h';
constexpr char kInodeKey = 'i';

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

size_t FilesystemMonitor::WrittenFiles() const {
    std::lock_guard<std::mutex> lock(writersMutex_);
    return writers_.size();
}

std::string FilesystemMonitor::writerKey(int fd, const struct stat& st, bool* byHandle) {
    std::string key(reinterpret_cast<const char*>(&st.st_dev), sizeof(st.st_dev));
    struct {
        struct file_handle handle;
        unsigned char bytes[MAX_HANDLE_SZ];
    } h;
    h.handle.handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    *byHandle = name_to_handle_at(fd, "", &h.handle, &mountId, AT_EMPTY_PATH) == 0;
    if (*byHandle) {
        key += kHandleKey;
        key.append(reinterpret_cast<const char*>(&h.handle.handle_type), sizeof(h.handle.handle_type));
        key.append(reinterpret_cast<const char*>(h.handle.f_handle), h.handle.handle_bytes);
    } else {
        key += kInodeKey;
        key.append(reinterpret_cast<const char*>(&st.st_ino), sizeof(st.st_ino));
    }
    return key;
}

bool FilesystemMonitor::noteWriteOpen(int fd, const struct stat& st) {
    bool byHandle = false;
    const std::string key = writerKey(fd, st, &byHandle);
    {
        std::lock_guard<std::mutex> lock(writersMutex_);
        const auto found = writers_.find(key);
        if (found != writers_.end()) {
            ++found->second.opens;
            return true;
        }
        if (writers_.size() >= writersCap_) return false;
    }
    // Without a handle the file is found again by its name.
    const std::string path = byHandle ? std::string() : GetFilePathFromFd(fd);
    std::lock_guard<std::mutex> lock(writersMutex_);
    Writer& writer = writers_[key];
    ++writer.opens;
    writer.byHandle = byHandle;
    if (writer.path.empty()) writer.path = path;
    return true;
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

bool FilesystemMonitor::followWriteOpen(int fd, int pid, uint64_t mask, const struct stat& st) {
    if (!mayBeWritten(fd) || noteWriteOpen(fd, st)) return true;
    if ((mask & kPermissionBits) != 0 && !writeAnswer(fd, writersFullAnswer(fd, pid)))
        KVX_LOG_WARN("Failed to WriteResponse (ignoring) errno: %d", errno);
    if (close(fd) != 0) KVX_LOG_WARN("Failed to close fanotifyEventMetadata.fd (ignoring); errno: %d", errno);
    return false;
}

FilesystemMonitor::WriterMark FilesystemMonitor::closingWriter(int fd) {
    WriterMark mark;
    {
        std::lock_guard<std::mutex> lock(writersMutex_);
        if (writers_.empty()) return mark;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return mark;
    bool byHandle = false;
    const std::string key = writerKey(fd, st, &byHandle);
    {
        std::lock_guard<std::mutex> lock(writersMutex_);
        const auto found = writers_.find(key);
        if (found == writers_.end()) return mark;
        mark.key = key;
        mark.opens = found->second.opens;
        // The rescan leaves it to this report's decision.
        found->second.reported = mark.opens;
    }
    mark.written = mayBeWritten(fd);
    return mark;
}

void FilesystemMonitor::writerDone(const WriterMark& mark, int fd) {
    if (mark.key.empty()) return;
    // A writer then may have written after the decision read the file.
    const bool written = mark.written || (fd >= 0 && mayBeWritten(fd));
    std::lock_guard<std::mutex> lock(writersMutex_);
    const auto found = writers_.find(mark.key);
    if (found == writers_.end()) return;
    if (!written && found->second.opens == mark.opens) {
        writers_.erase(found);
    } else if (found->second.reported == mark.opens) {
        found->second.reported = 0;
    }
}

void FilesystemMonitor::writerUndecided(const WriterMark& mark) {
    if (mark.key.empty()) return;
    std::lock_guard<std::mutex> lock(writersMutex_);
    const auto found = writers_.find(mark.key);
    if (found != writers_.end() && found->second.reported == mark.opens) found->second.reported = 0;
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

void FilesystemMonitor::rescanLoop() {
    // Its opens wait for the reader like any other: no file opened here
    // holds a lock the reader takes.
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(writersMutex_);
            rescanCv_.wait(lock, [&] { return rescanRequested_ || stop_.load(); });
            if (stop_.load()) return;
            rescanRequested_ = false;
        }
        rescanWriters();
    }
}

void FilesystemMonitor::rescanWriters() {
    std::vector<std::pair<std::string, Writer>> list;
    {
        std::lock_guard<std::mutex> lock(writersMutex_);
        list.assign(writers_.begin(), writers_.end());
    }
    size_t decided = 0, stillOpen = 0, failed = 0;
    for (const auto& entry : list) {
        if (stop_.load()) return;
        const std::string& key = entry.first;
        const Writer& writer = entry.second;
        // A report of its last open is being decided.
        if (writer.reported != 0 && writer.reported == writer.opens) continue;
        const dev_t device = deviceOf(key);
        // The file again: by its handle on a monitored path of its file
        // system, or by the name it had when it was opened.
        std::string root;
        {
            std::lock_guard<std::recursive_mutex> lock(pathMutex_);
            for (const auto& mark : pathMarks_)
                if (mark.second.known && mark.second.device == device && (mark.second.mask & FAN_CLOSE_WRITE) != 0)
                    root = mark.first;
        }
        int fd = -1;
        int openError = 0;
        if (!root.empty() && writer.byHandle) {
            // A folder's open raises no event.
            const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
            struct stat st;
            if (rootFd >= 0 && fstat(rootFd, &st) == 0 && st.st_dev == device) {
                fd = openHandleInKey(rootFd, key, sizeof(dev_t) + 1, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
                openError = errno;
            }
            if (rootFd >= 0) close(rootFd);
        } else if (!root.empty() && !writer.path.empty()) {
            fd = open(writer.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            struct stat st;
            bool byHandle = false;
            if (fd >= 0 && (fstat(fd, &st) != 0 || writerKey(fd, st, &byHandle) != key)) {
                KVX_LOG_WARN("written file '%s' is no longer there, not decided again", writer.path.c_str());
                close(fd);
                fd = -1;
            }
        }
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            close(fd);
            fd = -1;
        }
        if (fd < 0 && !root.empty() && writer.byHandle && openError != ESTALE && openError != ENOENT) {
            // Looked at again by the next rescan.
            ++failed;
            continue;
        }
        if (fd < 0) {
            // Gone, or on a file system no longer watched.
            writerDone(WriterMark{key, writer.opens, false}, -1);
            continue;
        }
        if (mayBeWritten(fd)) {
            // Its close is still to come.
            ++stillOpen;
            close(fd);
            continue;
        }
        std::string path = GetFilePathFromFd(fd);
        MountView::Mount mount;
        bool own = false;
        if (!path.empty() && viewPath(fd, path, &mount, &own) && !IsIgnoredPath(fd, path)) {
            DoProcessFile(fd, path, kUnknownWriter, FAN_CLOSE_WRITE);
            ++decided;
            std::lock_guard<std::mutex> lock(queueMutex_);
            ++counters_.rescanned;
        }
        writerDone(WriterMark{key, writer.opens, false}, fd);
        close(fd);
    }
    KVX_LOG_INFO("%zu written files decided again, %zu still open for writing", decided, stillOpen);
    if (failed > 0) KVX_LOG_WARN("%zu written files could not be opened again, not decided", failed);
}

}  // namespace kvx
