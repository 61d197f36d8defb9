#include "linux/FilesystemMonitor.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "linux/CupsConfig.h"
#include "util/FileUtils.h"
#include "util/Logger.h"
#include "util/Process.h"

namespace kvx {

namespace {

constexpr uint64_t kPermissionBits = FAN_OPEN_PERM | FAN_ACCESS_PERM;                // 0x30000
constexpr uint64_t kFixedMask = FAN_ACCESS_PERM;                                     // 0x20000
constexpr uint64_t kRemovableMask = FAN_ACCESS_PERM | FAN_MODIFY | FAN_CLOSE_WRITE;  // 0x2000A
constexpr size_t kReadBufferSize = 4800;
// A remembered folder: reads of the files directly in it.
constexpr uint64_t kFolderIgnoreMask = FAN_ACCESS_PERM | FAN_EVENT_ON_CHILD;
// A remembered decided file: its reads are left to the kernel, its opens
// are still asked (no mount mark asks for opens).
constexpr uint64_t kFileIgnoreMask = FAN_ACCESS_PERM;
constexpr uint64_t kAskedOpens = FAN_OPEN_PERM;
// What the notification group hears of a marked file system: new names.
// A new hard link changes the file's link count: FAN_ATTRIB.
constexpr uint64_t kChangesMask = FAN_MOVED_TO | FAN_ATTRIB | FAN_ONDIR;
constexpr size_t kFsidSize = 8;

#ifndef AT_HANDLE_FID
#define AT_HANDLE_FID 0x200  // the handle fanotify reports, not one to open by
#endif

// Top-level folders MarkFixedPaths never marks.
const char* const kSkippedTopLevelNames[] = {
    "bin", "boot", "cdrom", "dev",  "etc", "home", "lib",  "lib32", "lib64", "libx32", "lost+found", "media",
    "mnt", "opt",  "proc",  "root", "run", "sbin", "snap", "srv",   "sys",   "usr",    "tmp",        "var",
};

bool isSkippedTopLevelName(const char* name) {
    for (const char* skipped : kSkippedTopLevelNames)
        if (strcmp(name, skipped) == 0) return true;
    return false;
}

std::string readLink(const char* link, size_t limit) {
    std::vector<char> buffer(limit);
    ssize_t n = readlink(link, buffer.data(), limit - 1);
    if (n <= 0) return std::string();
    return std::string(buffer.data(), static_cast<size_t>(n));
}

const char* answerName(uint32_t response) {
    return response == FAN_DENY ? "deny" : "allow";
}

// fsid, handle type and handle bytes: the key of a remembered object.
std::string makeKey(const void* fsid, int32_t type, const unsigned char* bytes, size_t size) {
    std::string key(static_cast<const char*>(fsid), kFsidSize);
    key.append(reinterpret_cast<const char*>(&type), sizeof(type));
    key.append(reinterpret_cast<const char*>(bytes), size);
    return key;
}

// The key of `fd`'s object as fanotify reports it, on the file system with
// `fsid`; "" on failure.
std::string objectKey(int fd, const std::string& fsid) {
    struct {
        struct file_handle handle;
        unsigned char bytes[MAX_HANDLE_SZ];
    } h;
    h.handle.handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (fsid.size() != kFsidSize || name_to_handle_at(fd, "", &h.handle, &mountId, AT_EMPTY_PATH | AT_HANDLE_FID) != 0)
        return std::string();
    return makeKey(fsid.data(), h.handle.handle_type, h.handle.f_handle, h.handle.handle_bytes);
}

std::string fsidOf(const struct statfs& fs) {
    static_assert(sizeof(fs.f_fsid) == kFsidSize, "fsid size");
    return std::string(reinterpret_cast<const char*>(&fs.f_fsid), kFsidSize);
}

// The id of the mount `fd` (or `path`, followed) was reached through; -1.
int mountIdOf(int fd, const char* path = "") {
    struct statx stx;
    if (statx(fd, path, *path ? 0 : AT_EMPTY_PATH, STATX_MNT_ID, &stx) != 0 || !(stx.stx_mask & STATX_MNT_ID))
        return -1;
    return static_cast<int>(stx.stx_mnt_id);
}

// The same file with the same content as far as its metadata tells.
bool unchanged(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_nlink == b.st_nlink &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Some process may hold `fd`'s file open for writing, or have it mapped
// writable (the mapping keeps its open file): the kernel refuses a read
// lease then. Without leases (no CAP_LEASE, a file system without them) it
// may too. The lease is given back at once; a write open breaking it
// meanwhile signals the owner, SIGURG (ignored) instead of SIGIO (fatal).
bool mayBeWritten(int fd) {
    if (fcntl(fd, F_SETSIG, SIGURG) != 0 || fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return true;
    fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
}

// fanotify_mark on `fd`'s object; one opened with O_PATH is named through
// its /proc link.
int markObject(int group, unsigned int flags, uint64_t mask, int fd) {
    if (fanotify_mark(group, flags, mask, fd, nullptr) == 0) return 0;
    if (errno != EBADF) return -1;
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    return fanotify_mark(group, flags, mask, AT_FDCWD, link);
}

// `fd`'s file still has `path` as its name and no other link.
bool onlyName(int fd, const std::string& path) {
    struct stat st;
    return FilesystemMonitor::GetFilePathFromFd(fd) == path && fstat(fd, &st) == 0 && st.st_nlink == 1;
}

// A hidden entry directly inside a home folder, or anything below one.
bool isHiddenHomeEntry(const std::string& path) {
    if (path.size() < 8 || path.compare(0, 6, "/home/") != 0) return false;
    const size_t slash = path.find('/', 6);
    return slash != std::string::npos && slash + 1 < path.size() && path[slash + 1] == '.';
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Reads what `fd` holds now, `Size` bytes at a time, until it is empty or
// `more()` turns false, and hands each whole record and where it starts to
// `handle`. The record is copied: one with handles and names need not end on
// an aligned length.
template <size_t Size, typename More, typename Handle>
void readRecords(int fd, More more, Handle handle) {
    char buffer[Size];
    while (more()) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size_t left = static_cast<size_t>(n);
        const char* p = buffer;
        while (left >= FAN_EVENT_METADATA_LEN) {
            struct fanotify_event_metadata metadata;
            memcpy(&metadata, p, sizeof(metadata));
            if (metadata.event_len < FAN_EVENT_METADATA_LEN || metadata.event_len > left) break;
            handle(metadata, p);
            p += metadata.event_len;
            left -= metadata.event_len;
        }
    }
}

// The real uid of process `pid` (the first "Uid:" field of its status; the
// name before it is written escaped, so it holds no line feed), -1 when
// unknown.
int64_t realUidOf(int pid) {
    char name[64];
    snprintf(name, sizeof(name), "/proc/%d/status", pid);
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[1024];
    const ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (n <= 0) return -1;
    text[n] = '\0';
    const char* field = strstr(text, "\nUid:");
    if (!field) return -1;
    field += 5;
    char* end = nullptr;
    const long long uid = strtoll(field, &end, 10);
    return end != field && uid >= 0 && uid <= UINT32_MAX ? uid : -1;
}

}  // namespace

bool IsRemovableMediaPath(const char* path) {
    return path && (strncmp(path, "/media/", 7) == 0 || strncmp(path, "/run/media/", 11) == 0);
}

std::vector<std::string> ReadMountPoints(const std::string& mountInfoPath) {
    std::vector<std::string> points;
    for (const MountInfoLine& line : ReadMountInfo(mountInfoPath)) points.push_back(line.point);
    return points;
}

// One event handed to the workers. `queued`, `answered` and `position` are
// guarded by the monitor's queue mutex.
struct FilesystemMonitor::HeldEvent {
    int fd = -1;
    int pid = 0;
    int64_t uid = -1;       // real uid of the accessing process, -1 unknown
    uint64_t sequence = 0;  // handed over after every lower one
    uint64_t mask = 0;
    bool permission = false;
    std::string path;
    std::string process;
    std::chrono::steady_clock::time_point taken;
    std::chrono::steady_clock::time_point deadline;
    bool queued = true;
    bool answered = false;
    std::list<EventPtr>::iterator position;
    std::atomic<uint32_t> fallback{0};  // 0: not chosen by the decision
    // Taken by the deciding worker before the decision.
    uint64_t generation = 0;
    uint64_t flushes = 0;  // when its answer was marked
    std::string fsid;      // of its followed file system, once marked
    uint64_t changes = 0;  // rename and link reports handled before its path was read
    bool beforeKnown = false;
    struct stat before {};
    bool remember = false;
};

namespace {
// The event the calling worker is deciding.
thread_local const void* t_currentMonitor = nullptr;
thread_local std::atomic<uint32_t>* t_currentFallback = nullptr;
thread_local int t_currentPid = 0;
thread_local bool* t_currentRemember = nullptr;
}  // namespace

FilesystemMonitor::FilesystemMonitor() : ownPid_(getpid()) {
    if (!Initialize()) KVX_LOG_ERROR("initialization failed");
}

FilesystemMonitor::~FilesystemMonitor() {
    KVX_LOG_INFO("enter ~FilesystemMonitor()");
    if (IsInitialized()) {
        KVX_LOG_INFO("IsInitialized()");
        if (IsRunning()) {
            RequestStop();
            KVX_LOG_INFO("waiting for filesystem monitoring to stop");
            Wait();
            KVX_LOG_INFO("filesystem monitoring has stopped");
        } else {
            KVX_LOG_INFO("!IsRunning()");
        }
        if (Uninitialize()) {
            KVX_LOG_INFO("Uninitialize() OK");
        } else {
            KVX_LOG_INFO("Uninitialize() failed");
        }
    } else {
        KVX_LOG_INFO("!IsInitialized()");
    }
    KVX_LOG_INFO("leaving ~FilesystemMonitor()");
}

bool FilesystemMonitor::Initialize() {
    if (IsInitialized()) return true;
    if (pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        KVX_LOG_ERROR("Failed to create the stop pipe, errno: %d", errno);
        stopPipe_[0] = stopPipe_[1] = -1;
        return false;
    }
    fanotifyFd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_NONBLOCK | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (fanotifyFd_ < 0) {
        const int err = errno;
        if (err == EPERM) {
            KVX_LOG_ERROR("The operation is not permitted because the caller lacks the CAP_SYS_ADMIN capability.");
        } else if (err == ENOSYS) {
            KVX_LOG_ERROR("This kernel does not implement fanotify_init()");
        } else {
            KVX_LOG_ERROR("fanotify_init() failed; errno: %d", err);
        }
        fanotifyFd_ = -1;
        close(stopPipe_[0]);
        close(stopPipe_[1]);
        stopPipe_[0] = stopPipe_[1] = -1;
        return false;
    }
    changesFd_ =
        fanotify_init(FAN_CLASS_NOTIF | FAN_NONBLOCK | FAN_CLOEXEC | FAN_REPORT_DFID_NAME_TARGET, O_RDONLY | O_CLOEXEC);
    if (changesFd_ < 0) KVX_LOG_WARN("renames cannot be followed, answers are not remembered; errno: %d", errno);
    // A read waiting for this group's answer holds the other group's marks,
    // and releasing that group waits for it: the access group goes first.
    // A dying process releases its descriptors highest first.
    if (changesFd_ > fanotifyFd_) {
        const int moved = fcntl(fanotifyFd_, F_DUPFD_CLOEXEC, changesFd_ + 1);
        if (moved >= 0) {
            close(fanotifyFd_);
            fanotifyFd_ = moved;
        } else {
            KVX_LOG_WARN("answers are not remembered; errno: %d", errno);
            close(changesFd_);
            changesFd_ = -1;
        }
    }
    return true;
}

bool FilesystemMonitor::Uninitialize() {
    // The group is closed only when no thread can still write to it.
    if (reader_.joinable() || !workers_.empty()) {
        KVX_LOG_ERROR("still running");
        return false;
    }
    for (int& end : stopPipe_) {
        if (end >= 0) close(end);
        end = -1;
    }
    // The access group first (see Initialize).
    if (fanotifyFd_ >= 0 && close(fanotifyFd_) != 0 && errno != EINTR) {
        KVX_LOG_ERROR("close() failed; errno: %d", errno);
        return false;
    }
    fanotifyFd_ = -1;
    if (changesFd_ >= 0) close(changesFd_);
    changesFd_ = -1;
    return true;
}

void FilesystemMonitor::SetTimeUnitMs(uint32_t unitMs) {
    timeUnitMs_.store(unitMs < 1 || unitMs > 1000 ? 1000 : unitMs);
}

void FilesystemMonitor::SetQueueCapacity(size_t capacity) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queueCapacity_ = capacity;
}

void FilesystemMonitor::SetFixedPathsRoot(const std::string& root) {
    fixedRoot_ = root;
}
void FilesystemMonitor::SetMountInfoPath(const std::string& path) {
    mountInfoPath_ = path;
}

void FilesystemMonitor::SetRememberCap(size_t cap) {
    {
        std::lock_guard<std::mutex> lock(answersMutex_);
        const bool followingChanges = (rememberCap_ == 0) != (cap == 0);
        rememberCap_ = cap;
        if (remembered_.size() > cap) forgetLocked("the cap was lowered", false);
        if (!followingChanges) return;
        // What is being decided began before renames were followed.
        forgetLocked("remembering was turned on or off");
    }
    refreshMounts("remembering was turned on or off");
}

bool FilesystemMonitor::remembering() const {
    return changesFd_ >= 0 && rememberingWorks_ && rememberCap_ > 0;
}

bool FilesystemMonitor::Start() {
    if (!IsInitialized()) {
        KVX_LOG_ERROR("not initialized");
        return false;
    }
    if (IsRunning()) {
        KVX_LOG_ERROR("already running");
        return false;
    }
    // A stop byte left by an earlier run.
    char byte;
    while (read(stopPipe_[0], &byte, 1) > 0) {
    }
    stop_.store(false);
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        workersLeave_ = false;
    }
    for (int i = 0; i < kWorkerCount; ++i) workers_.emplace_back(&FilesystemMonitor::workerLoop, this);
    reader_ = std::thread(&FilesystemMonitor::readerLoop, this);
    running_.store(true);
    AddHomeMountedPaths();
    return true;
}

bool FilesystemMonitor::RequestStop() {
    if (!IsInitialized()) {
        KVX_LOG_ERROR("not initialized");
        return false;
    }
    stop_.store(true);
    const char byte = 1;
    if (write(stopPipe_[1], &byte, 1) != 1 && errno != EAGAIN)
        KVX_LOG_WARN("failed to write the stop pipe; errno: %d", errno);
    return true;
}

void FilesystemMonitor::Wait() {
    RemoveAllPaths();
    KVX_LOG_INFO("waiting for filesystem monitoring thread to finish");
    const bool started = reader_.joinable();
    if (started && !stop_.load()) RequestStop();
    if (reader_.joinable()) reader_.join();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    // Accesses that reached the group after the reader left.
    if (IsInitialized()) drainDescriptor(true);
    if (IsInitialized()) {
        // Decisions that ended after the marks went may have remembered.
        std::lock_guard<std::mutex> lock(answersMutex_);
        markedMounts_.clear();
        mountView_.Set({});
        unfollowLocked();
        forgetLocked("monitoring stopped");
    }
    running_.store(false);
    KVX_LOG_INFO("filesystem monitoring threads finished");
    if (started) {
        const Counters c = GetCounters();
        KVX_LOG_INFO(
            "decision fallbacks: %llu timed out and allowed, %llu timed out and denied, %llu allowed with the "
            "queue full, %llu denied with the queue full, %llu notifications dropped",
            static_cast<unsigned long long>(c.timeoutAllow), static_cast<unsigned long long>(c.timeoutDeny),
            static_cast<unsigned long long>(c.queueFull), static_cast<unsigned long long>(c.queueFullDeny),
            static_cast<unsigned long long>(c.notificationDropped));
    }
}

bool FilesystemMonitor::AddPath(const char* path, bool removable) {
    KVX_LOG_INFO("Adding path: '%s', removable: %d", path ? path : "", removable ? 1 : 0);
    if (!IsInitialized()) {
        KVX_LOG_ERROR("FANOTIFY is not initialized.");
        return false;
    }
    // A relative path would mark the mount of the working folder.
    if (!path || path[0] != '/') {
        KVX_LOG_ERROR("Failed to add path %s for monitoring; errno: %d.", path ? path : "", EINVAL);
        return false;
    }
    const uint64_t mask = removable ? kRemovableMask : kFixedMask;
    // The whole file system, through whichever mount it is reached.
    if (fanotify_mark(fanotifyFd_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, mask, AT_FDCWD, path) != 0) {
        if (errno == ENOSYS) {
            KVX_LOG_ERROR("This kernel does not implement fanotify_mark");
        } else {
            KVX_LOG_ERROR("Failed to add path %s for monitoring; errno: %d.", path, errno);
        }
        return false;
    }
    struct stat st;
    const bool known = stat(path, &st) == 0;
    {
        std::lock_guard<std::recursive_mutex> lock(pathMutex_);
        if (std::find(paths_.begin(), paths_.end(), path) != paths_.end()) {
            KVX_LOG_INFO("The path '%s' is already monitored.", path);
        } else {
            paths_.emplace_back(path);
        }
        PathMark& mark = pathMarks_[path];
        mark.known = known;
        if (known) mark.device = st.st_dev;
        mark.mask |= mask;
    }
    // Also for a recorded path: the mount under it may be another now.
    pathsChanged();
    return true;
}

bool FilesystemMonitor::RemovePath(const char* path, bool removable) {
    KVX_LOG_INFO("Removing path: '%s', removable: %d", path ? path : "", removable ? 1 : 0);
    if (!IsInitialized()) {
        KVX_LOG_ERROR("FANOTIFY is not initialized.");
        return false;
    }
    if (!path) return false;
    uint64_t mask = removable ? kRemovableMask : kFixedMask;
    struct stat st;
    if (path[0] == '/' && stat(path, &st) == 0) {
        // Bits another monitored path on the same file system needs stay.
        std::lock_guard<std::recursive_mutex> lock(pathMutex_);
        for (const auto& other : pathMarks_)
            if (other.first != path && other.second.known && other.second.device == st.st_dev)
                mask &= ~other.second.mask;
    }
    if (path[0] == '/' && mask != 0 &&
        fanotify_mark(fanotifyFd_, FAN_MARK_REMOVE | FAN_MARK_FILESYSTEM, mask, AT_FDCWD, path) != 0) {
        if (errno == ENOENT) {
            KVX_LOG_INFO("mount point containing path: '%s' was already removed", path);
        } else {
            KVX_LOG_ERROR("Failed to remove path %s for monitoring; errno: %d.", path, errno);
        }
    }
    {
        std::lock_guard<std::recursive_mutex> lock(pathMutex_);
        auto it = std::find(paths_.begin(), paths_.end(), path);
        if (it == paths_.end()) {
            KVX_LOG_INFO("The path '%s' was not found", path);
        } else {
            paths_.erase(it);
        }
        pathMarks_.erase(path);
    }
    pathsChanged();
    return true;
}

bool FilesystemMonitor::RemoveAllPaths() {
    if (!IsInitialized()) {
        KVX_LOG_ERROR("not initialized");
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(pathMutex_);
        if (fanotify_mark(fanotifyFd_, FAN_MARK_FLUSH | FAN_MARK_FILESYSTEM, 0, -1, nullptr) != 0) {
            if (errno == ENOSYS) {
                KVX_LOG_ERROR("This kernel does not implement fanotify_mark().");
            } else {
                KVX_LOG_ERROR("failed to remove monitored mount points; errno: %d", errno);
            }
            return false;
        }
        paths_.clear();
        pathMarks_.clear();
    }
    pathsChanged();
    return true;
}

bool FilesystemMonitor::AddHomeMountedPaths() {
    bool result = true;
    for (const std::string& point : ReadMountPoints(mountInfoPath_)) {
        if (point.size() <= 6 || point.compare(0, 6, "/home/") != 0) continue;
        if (!AddPath(point.c_str(), true)) {
            KVX_LOG_ERROR("Failed to mark path %s for monitoring.", point.c_str());
            result = false;
        }
    }
    return result;
}

bool FilesystemMonitor::AddDevice(QString deviceFile, QStringList mountPaths) {
    KVX_LOG_INFO("Adding paths for device: '%s'", deviceFile.toUtf8().constData());
    bool result = true;
    for (const QString& mountPath : mountPaths) {
        const QByteArray path = mountPath.toUtf8();
        if (!AddPath(path.constData(), true)) {
            KVX_LOG_ERROR("Failed to add path: '%s'", path.constData());
            result = false;
        }
    }
    return result;
}

bool FilesystemMonitor::MarkFixedPaths(bool add) {
    if (!IsInitialized()) {
        KVX_LOG_ERROR("FilesystemMonitor not initialized.");
        return false;
    }
    std::vector<std::string> list = {"/home", "/root"};
    if (!CupsConfig::spoolLocation.empty()) list.push_back(CupsConfig::spoolLocation);
    if (DIR* dir = opendir(fixedRoot_.c_str())) {
        const std::string prefix = fixedRoot_.back() == '/' ? fixedRoot_ : fixedRoot_ + "/";
        while (struct dirent* entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            if (isSkippedTopLevelName(entry->d_name)) continue;
            const std::string path = prefix + entry->d_name;
            struct stat st;
            if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            list.push_back(path);
        }
        closedir(dir);
    }
    bool result = true;
    for (const std::string& path : list) {
        if (add) {
            if (!AddPath(path.c_str(), false)) {
                KVX_LOG_ERROR("Failed to mark path %s for monitoring.", path.c_str());
                result = false;
            }
        } else if (!RemovePath(path.c_str(), false)) {
            KVX_LOG_ERROR("Failed to remove path '%s' marked for monitoring.", path.c_str());
            result = false;
        }
    }
    return result;
}

bool FilesystemMonitor::IsIgnoredPath(int, const std::string& path) {
    bool monitored = false;
    {
        std::lock_guard<std::recursive_mutex> lock(pathMutex_);
        for (const std::string& folder : paths_) {
            if (FileUtil::isPathUnderFolder(path, folder)) {
                monitored = true;
                break;
            }
        }
    }
    // A hidden entry directly inside a home folder (/home/user/.cache/x).
    return !monitored || isHiddenHomeEntry(path);
}

std::vector<std::string> FilesystemMonitor::MonitoredPaths() const {
    std::lock_guard<std::recursive_mutex> lock(pathMutex_);
    return paths_;
}

FilesystemMonitor::Counters FilesystemMonitor::GetCounters() const {
    std::lock_guard<std::mutex> lock(queueMutex_);
    Counters counters = counters_;
    counters.asked = asked_.load();
    return counters;
}

size_t FilesystemMonitor::QueuedEvents() const {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return queuedCount_;
}

std::string FilesystemMonitor::GetFilePathFromFd(int fd) {
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    return readLink(link, 1536);
}

std::string FilesystemMonitor::GetProcessPath(int pid) {
    // Only the kernel's link names the process: "comm" and "cmdline" are
    // written by the process itself.
    char link[64];
    snprintf(link, sizeof(link), "/proc/%d/exe", pid);
    return readLink(link, 2048);
}

int FilesystemMonitor::DoProcessFile(int, const std::string&, const std::string&, uint64_t) {
    return 0;
}

void FilesystemMonitor::AfterAnswer(const std::string&) {}

uint32_t FilesystemMonitor::UndecidedAnswer(const std::string&, const std::string&, int64_t) {
    return FAN_ALLOW;
}

uint32_t FilesystemMonitor::undecidedAnswer(const HeldEvent& event) {
    return UndecidedAnswer(event.path, event.process, event.uid) == FAN_DENY ? FAN_DENY : FAN_ALLOW;
}

void FilesystemMonitor::SetFallbackAnswer(uint32_t response) {
    if (t_currentMonitor != this || !t_currentFallback) return;
    if (response == FAN_ALLOW || response == FAN_DENY) t_currentFallback->store(response);
}

int FilesystemMonitor::CurrentEventPid() const {
    return t_currentMonitor == this ? t_currentPid : 0;
}

void FilesystemMonitor::RememberAnswer() {
    if (t_currentMonitor == this && t_currentRemember) *t_currentRemember = true;
}

bool FilesystemMonitor::WriteResponse(const struct fanotify_response& response) {
    const char* data = reinterpret_cast<const char*>(&response);
    size_t left = sizeof(response);
    while (left > 0) {
        ssize_t n = write(fanotifyFd_, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            KVX_LOG_WARN("failed to write fanotifyResponse; write() failed; errno: %d", errno);
            return false;
        }
        if (n == 0) {
            KVX_LOG_WARN("failed to write fanotifyResponse; write() returned 0; this should never happen");
            return false;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool FilesystemMonitor::WriteResponseAndCloseFd(const struct fanotify_response& response) {
    const bool written = WriteResponse(response);
    if (close(response.fd) != 0) {
        KVX_LOG_WARN("failed to close() fanotifyResponse.fd; errno: %d", errno);
        return false;
    }
    return written;
}

bool FilesystemMonitor::writeAnswer(int fd, uint32_t response) {
    struct fanotify_response record;
    record.fd = fd;
    record.response = response;
    return WriteResponse(record);
}

void FilesystemMonitor::defaultAnswer(int fd, uint64_t mask) {
    if ((mask & kPermissionBits) != 0) {
        if (fd < 0) return;
        if (!writeAnswer(fd, FAN_ALLOW)) KVX_LOG_WARN("Failed to WriteResponse (ignoring) errno: %d", errno);
    }
    if (fd >= 0 && close(fd) != 0)
        KVX_LOG_WARN("Failed to close fanotifyEventMetadata.fd (ignoring); errno: %d", errno);
}

void FilesystemMonitor::readerLoop() {
    struct pollfd fds[3];
    fds[0].fd = fanotifyFd_;
    fds[0].events = POLLIN;
    fds[1].fd = stopPipe_[0];
    fds[1].events = POLLIN;
    fds[2].fd = changesFd_;  // -1 is left alone by poll
    fds[2].events = POLLIN;
    bool fatal = false;
    while (!stop_.load()) {
        const int timeout = expireDeadlines();
        const int n = poll(fds, 3, timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            KVX_LOG_ERROR("failed to poll() fanotifyFd_; errno: %d", errno);
            fatal = true;
            break;
        }
        if (stop_.load()) {
            KVX_LOG_DEBUG("stop event detected pipe_events:%d, errno:%d", fds[1].revents, errno);
            break;
        }
        // New names first: a read through one may be waiting below.
        if ((fds[2].revents & POLLIN) != 0) ProcessPendingChanges();
        if ((fds[0].revents & POLLIN) != 0 && !drainDescriptor(false)) {
            fatal = true;
            break;
        }
    }
    if (fatal) fatalStop();

    // Queued events are answered undecided; running decisions still get
    // their answer or their deadline, and the group is answered meanwhile.
    releaseHeld(false);
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        workersLeave_ = true;
    }
    queueCv_.notify_all();
    for (;;) {
        int timeout = expireDeadlines();
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (busyWorkers_ == 0) break;
        }
        if (timeout < 0 || timeout > 20) timeout = 20;
        struct pollfd one;
        one.fd = fanotifyFd_;
        one.events = POLLIN;
        if (poll(&one, 1, timeout) > 0 && (one.revents & POLLIN) != 0) drainDescriptor(true);
    }
    drainDescriptor(true);
}

void FilesystemMonitor::fatalStop() {
    stop_.store(true);
    const char byte = 1;
    if (write(stopPipe_[1], &byte, 1) != 1 && errno != EAGAIN)
        KVX_LOG_WARN("failed to write the stop pipe; errno: %d", errno);
    RemoveAllPaths();
    releaseHeld(true);
}

bool FilesystemMonitor::drainDescriptor(bool allowAll) {
    bool ok = true;
    readRecords<kReadBufferSize>(
        fanotifyFd_, [&] { return ok; },
        [&](const struct fanotify_event_metadata& metadata, const char*) {
            // After a fatal record the rest of the read is only allowed.
            if (!ProcessFanotifyEventMetadata(metadata, allowAll || !ok)) ok = false;
        });
    return ok;
}

bool FilesystemMonitor::ProcessFanotifyEventMetadata(const struct fanotify_event_metadata& metadata, bool allowAll) {
    const int fd = metadata.fd;
    const uint64_t mask = metadata.mask;
    if (metadata.vers != FANOTIFY_METADATA_VERSION) {
        KVX_LOG_ERROR("mismatch of fanotify metadata version");
        defaultAnswer(fd, mask);
        return false;
    }
    // Only remembered files ask for their opens, whoever opens them: a
    // writer takes their answer back before its open returns.
    if ((mask & kAskedOpens) != 0) {
        if (fd >= 0) checkOpened(fd);
        defaultAnswer(fd, mask);
        return true;
    }
    if (allowAll || metadata.pid == ownPid_) {
        defaultAnswer(fd, mask);
        return true;
    }
    if ((mask & FAN_Q_OVERFLOW) != 0) {
        KVX_LOG_WARN("The fanotify event queue exceeded the limit of entries");
        defaultAnswer(fd, mask);
        return true;
    }
    if (fd == FAN_NOFD) {
        KVX_LOG_WARN("The fanotify queue overflow occurred");
        return true;
    }
    if ((mask & kPermissionBits) != 0) ++asked_;
    // Before the path list is read: a change of it after this is not remembered.
    const uint64_t generation = generation_.load();
    const uint64_t changes = changesHandled_.load();
    std::string path = GetFilePathFromFd(fd);
    if (path.empty()) {
        KVX_LOG_ERROR("GetFilePathFromFd failed");
        defaultAnswer(fd, mask);
        return true;
    }
    // Named as the daemon's own mounts show the file.
    MountView::Mount mount;
    bool own = false;
    if (!viewPath(fd, path, &mount, &own)) {
        struct stat st;
        if (fstat(fd, &st) != 0 || !removableFileSystem(st.st_dev)) {
            defaultAnswer(fd, mask);
            return true;
        }
        const bool permission = (mask & kPermissionBits) != 0;
        KVX_LOG_WARN("file '%s' of a removable device is shown by no mount of the daemon, %s", path.c_str(),
                     permission ? "denied" : "not decided");
        if (permission && !writeAnswer(fd, FAN_DENY))
            KVX_LOG_WARN("Failed to WriteResponse (ignoring) errno: %d", errno);
        if (close(fd) != 0) KVX_LOG_WARN("Failed to close fanotifyEventMetadata.fd (ignoring); errno: %d", errno);
        return true;
    }
    if (IsIgnoredPath(fd, path)) {
        if ((mask & kPermissionBits) == 0) {
            defaultAnswer(fd, mask);
            return true;
        }
        // Remembered before the answer: the reader's next read in the same
        // folder is then not asked at all.
        rememberIgnored(fd, path, generation, mount, own);
        if (!writeAnswer(fd, FAN_ALLOW)) KVX_LOG_WARN("Failed to WriteResponse (ignoring) errno: %d", errno);
        if (close(fd) != 0) KVX_LOG_WARN("Failed to close fanotifyEventMetadata.fd (ignoring); errno: %d", errno);
        return true;
    }
    // The daemon's children (converters) read files while a decision waits.
    if (Process::isOwnChild(metadata.pid)) {
        defaultAnswer(fd, mask);
        return true;
    }
    std::string process = GetProcessPath(metadata.pid);
    if (process.empty()) {
        // A writer may be gone before its close-after-write is read (a quick
        // copy onto a stick): that write is still decided, under a stand-in
        // name. Everything else from an unnamed process is allowed.
        if ((mask & kPermissionBits) != 0 || (mask & FAN_CLOSE_WRITE) == 0) {
            defaultAnswer(fd, mask);
            return true;
        }
        process = kExitedProcess;
    }
    handOver(fd, metadata.pid, mask, changes, std::move(path), std::move(process));
    return true;
}

void FilesystemMonitor::handOver(int fd, int pid, uint64_t mask, uint64_t changes, std::string path,
                                 std::string process) {
    auto event = std::make_shared<HeldEvent>();
    event->fd = fd;
    event->pid = pid;
    event->mask = mask;
    event->permission = (mask & kPermissionBits) != 0;
    event->path = std::move(path);
    event->process = std::move(process);
    event->changes = changes;
    event->uid = realUidOf(pid);
    event->taken = std::chrono::steady_clock::now();
    event->deadline = event->taken + std::chrono::milliseconds(uint64_t(kDeadlineUnits) * timeUnitMs_.load());
    EventPtr displaced;
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (!workersLeave_) {
            if (queuedCount_ >= queueCapacity_) displaced = makeRoomLocked(event->uid);
            if (queuedCount_ < queueCapacity_) {
                event->sequence = ++handedOver_;
                users_[event->uid].queued.push_back(event);
                ++queuedCount_;
                if (event->permission) event->position = unanswered_.insert(unanswered_.end(), event);
                queued = true;
            }
        }
    }
    if (displaced) refuse(displaced);
    if (queued) {
        queueCv_.notify_one();
        return;
    }
    refuse(event);
}

FilesystemMonitor::EventPtr FilesystemMonitor::takeNextLocked() {
    UserShare* next = nullptr;
    for (auto& entry : users_) {
        UserShare& share = entry.second;
        if (share.queued.empty() || share.running >= kWorkersPerUser) continue;
        if (!next || share.running < next->running ||
            (share.running == next->running && share.queued.front()->sequence < next->queued.front()->sequence))
            next = &share;
    }
    if (!next) return nullptr;
    EventPtr event = next->queued.front();
    next->queued.pop_front();
    --queuedCount_;
    ++next->running;
    event->queued = false;
    return event;
}

FilesystemMonitor::EventPtr FilesystemMonitor::makeRoomLocked(int64_t uid) {
    const auto own = users_.find(uid);
    const size_t ownQueued = own == users_.end() ? 0 : own->second.queued.size();
    UserShare* most = nullptr;
    for (auto& entry : users_)
        if (!most || entry.second.queued.size() > most->queued.size()) most = &entry.second;
    if (!most || most->queued.size() < ownQueued + 2) return nullptr;
    for (auto it = most->queued.rbegin(); it != most->queued.rend(); ++it) {
        if (!(*it)->permission) continue;
        EventPtr event = *it;
        unqueueLocked(event);
        event->answered = true;
        unanswered_.erase(event->position);
        return event;
    }
    return nullptr;
}

void FilesystemMonitor::unqueueLocked(const EventPtr& event) {
    const auto share = users_.find(event->uid);
    if (share == users_.end()) return;
    std::deque<EventPtr>& queued = share->second.queued;
    const auto at = std::find(queued.begin(), queued.end(), event);
    if (at == queued.end()) return;
    queued.erase(at);
    --queuedCount_;
    event->queued = false;
    if (queued.empty() && share->second.running == 0) users_.erase(share);
}

void FilesystemMonitor::refuse(const EventPtr& event) {
    const uint32_t answer = event->permission ? undecidedAnswer(*event) : 0;
    if (event->permission) writeAnswer(event->fd, answer);
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (!event->permission)
            ++counters_.notificationDropped;
        else
            ++(answer == FAN_DENY ? counters_.queueFullDeny : counters_.queueFull);
    }
    if (close(event->fd) != 0) KVX_LOG_WARN("Failed to close fanotifyEventMetadata.fd (ignoring); errno: %d", errno);
    KVX_LOG_WARN("decision queue full, %s file '%s' accessed by process '%s'",
                 !event->permission ? "dropped" : (answer == FAN_DENY ? "denied" : "allowed"), event->path.c_str(),
                 event->process.c_str());
}

void FilesystemMonitor::workerLoop() {
    for (;;) {
        EventPtr event;
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            queueCv_.wait(lock, [&] { return (event = takeNextLocked()) != nullptr || workersLeave_; });
            if (!event) return;
            ++busyWorkers_;
        }
        ProcessFile(event);
        std::lock_guard<std::mutex> lock(queueMutex_);
        --busyWorkers_;
        // No other worker is woken: the one event this end may make
        // runnable (its uid was at the limit) is this worker's to take.
        const auto share = users_.find(event->uid);
        if (share != users_.end() && --share->second.running == 0 && share->second.queued.empty()) users_.erase(share);
    }
}

void FilesystemMonitor::ProcessFile(const EventPtr& event) {
    // What a remembered answer must still find after the decision.
    event->generation = generation_.load();
    event->beforeKnown = remembering() && fstat(event->fd, &event->before) == 0;
    t_currentMonitor = this;
    t_currentFallback = &event->fallback;
    t_currentPid = event->pid;
    t_currentRemember = &event->remember;
    const int decision = DoProcessFile(event->fd, event->path, event->process, event->mask);
    t_currentMonitor = nullptr;
    t_currentFallback = nullptr;
    t_currentPid = 0;
    t_currentRemember = nullptr;

    // Marked before the answer, so the reader's next read of the file
    // raises nothing; its handle is kept after the answer.
    const bool marked = event->remember && decision != 1 && markDecided(event);
    bool answered = false;
    bool written = true;
    if (event->permission) {
        // Under the lock: the deadline may answer at the same time, and the
        // descriptor is closed only after whichever answer was written.
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (!event->answered) {
            event->answered = true;
            unanswered_.erase(event->position);
            written = writeAnswer(event->fd, decision == 1 ? FAN_DENY : FAN_ALLOW);
            answered = true;
        }
    }
    if (answered && decision == 1)
        KVX_LOG_INFO("%s access to file '%s' accessed by process '%s'", "DENYING", event->path.c_str(),
                     event->process.c_str());
    if (!written)
        KVX_LOG_ERROR("failed to write response for file '%s' accessed by process '%s'", event->path.c_str(),
                      event->process.c_str());
    AfterAnswer(event->path);
    if (marked) keepDecided(event);
    if (close(event->fd) != 0)
        KVX_LOG_ERROR("failed to close() fd for file '%s' accessed by process '%s'; errno: %d", event->path.c_str(),
                      event->process.c_str(), errno);
}

int FilesystemMonitor::expireDeadlines() {
    struct Expired {
        EventPtr event;
        uint32_t answer;
        bool wasQueued;
    };
    std::vector<EventPtr> due;
    int timeout = -1;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        for (const EventPtr& event : unanswered_) {
            if (event->deadline > now) {
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(event->deadline - now).count();
                timeout = static_cast<int>(std::min<long long>(wait + 1, 1 << 30));
                break;
            }
            due.push_back(event);
        }
    }
    if (due.empty()) return timeout;
    // Looked up outside the lock, for events whose decision has not chosen
    // a fallback (not begun or not that far). An event stays unanswered, its
    // descriptor open, until it is answered below or by its decision.
    std::vector<uint32_t> undecided(due.size(), 0);
    for (size_t i = 0; i < due.size(); ++i)
        if (due[i]->fallback.load() == 0) undecided[i] = undecidedAnswer(*due[i]);
    std::vector<Expired> expired;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        for (size_t i = 0; i < due.size(); ++i) {
            const EventPtr& event = due[i];
            if (event->answered) continue;  // decided meanwhile
            event->answered = true;
            unanswered_.erase(event->position);
            const bool wasQueued = event->queued;
            if (wasQueued) unqueueLocked(event);
            // A fallback chosen meanwhile was chosen knowing more.
            uint32_t answer = event->fallback.load();
            if (answer == 0) answer = undecided[i];
            writeAnswer(event->fd, answer);
            ++(answer == FAN_DENY ? counters_.timeoutDeny : counters_.timeoutAllow);
            expired.push_back({event, answer, wasQueued});
        }
    }
    for (const Expired& e : expired) {
        if (e.wasQueued && close(e.event->fd) != 0)
            KVX_LOG_WARN("Failed to close fanotifyEventMetadata.fd (ignoring); errno: %d", errno);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - e.event->taken).count();
        KVX_LOG_WARN("decision timed out after %u ms, answered %s for file '%s' accessed by process '%s'",
                     static_cast<unsigned>(waited), answerName(e.answer), e.event->path.c_str(),
                     e.event->process.c_str());
    }
    return timeout;
}

void FilesystemMonitor::releaseHeld(bool running) {
    std::vector<EventPtr> queued;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        for (auto share = users_.begin(); share != users_.end();) {
            for (const EventPtr& event : share->second.queued) {
                if (event->permission && !event->answered) {
                    event->answered = true;
                    unanswered_.erase(event->position);
                }
                event->queued = false;
                queued.push_back(event);
            }
            share->second.queued.clear();
            share = share->second.running == 0 ? users_.erase(share) : std::next(share);
        }
        queuedCount_ = 0;
        if (running) {
            for (const EventPtr& event : unanswered_) {
                event->answered = true;
                writeAnswer(event->fd, FAN_ALLOW);
            }
            unanswered_.clear();
        }
    }
    // Out of the queues and answered as far as anyone else can tell.
    for (const EventPtr& event : queued) {
        if (event->permission) writeAnswer(event->fd, undecidedAnswer(*event));
        if (close(event->fd) != 0)
            KVX_LOG_WARN("Failed to close fanotifyEventMetadata.fd (ignoring); errno: %d", errno);
    }
}

// Remembered answers.

size_t FilesystemMonitor::RememberedAnswers() const {
    std::lock_guard<std::mutex> lock(answersMutex_);
    return remembered_.size();
}

void FilesystemMonitor::ForgetAnswers() {
    if (!IsInitialized()) return;
    std::lock_guard<std::mutex> lock(answersMutex_);
    forgetLocked("asked to");
}

void FilesystemMonitor::pathsChanged() {
    {
        std::lock_guard<std::mutex> lock(answersMutex_);
        forgetLocked("monitored paths changed");
    }
    refreshMounts("monitored paths changed");
}

void FilesystemMonitor::forgetLocked(const char* reason, bool answersChanged) {
    if (answersChanged) ++generation_;
    ++flushes_;
    lastRememberedFolder_.clear();
    const size_t count = remembered_.size();
    remembered_.clear();
    // Inode marks of the access group are all remembered answers.
    if (fanotify_mark(fanotifyFd_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr) != 0)
        KVX_LOG_WARN("failed to drop remembered answers; errno: %d", errno);
    if (count > 0) KVX_LOG_DEBUG("dropped %zu remembered answers: %s", count, reason);
}

void FilesystemMonitor::unfollowLocked() {
    followedDevices_.clear();
    followedFileSystems_.clear();
    if (changesFd_ >= 0 && fanotify_mark(changesFd_, FAN_MARK_FLUSH | FAN_MARK_FILESYSTEM, 0, AT_FDCWD, nullptr) != 0)
        KVX_LOG_WARN("failed to stop following renames; errno: %d", errno);
}

void FilesystemMonitor::followLocked(const std::vector<OpenedPath>& opened,
                                     const std::vector<MountView::Mount>& mounts) {
    unfollowLocked();
    if (!remembering()) return;
    for (const auto& mount : markedMounts_) {
        const auto path = std::find_if(opened.begin(), opened.end(),
                                       [&](const OpenedPath& p) { return p.fd >= 0 && p.mountId == mount.first; });
        const auto seen =
            std::find_if(mounts.begin(), mounts.end(), [&](const MountView::Mount& m) { return m.id == mount.first; });
        if (path == opened.end() || seen == mounts.end() || path->fsid.empty()) continue;
        if (fanotify_mark(changesFd_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kChangesMask, path->fd, nullptr) == 0) {
            followedDevices_[path->device] = path->fsid;
            followedFileSystems_[path->fsid] = *seen;
        } else {
            KVX_LOG_DEBUG("renames under '%s' cannot be followed, its answers are not remembered; errno: %d",
                          path->path.c_str(), errno);
        }
    }
}

std::string FilesystemMonitor::followedFsidLocked(dev_t device) const {
    const auto fs = followedDevices_.find(device);
    return fs == followedDevices_.end() ? std::string() : fs->second;
}

std::string FilesystemMonitor::followedKeyLocked(int fd, dev_t device) const {
    const std::string fsid = followedFsidLocked(device);
    return fsid.empty() ? std::string() : objectKey(fd, fsid);
}

void FilesystemMonitor::refreshMounts(const char* reason) {
    // The paths are opened and the mount table read without the lock: a
    // monitored path's file system may block.
    const std::vector<std::string> paths = MonitoredPaths();
    std::vector<OpenedPath> opened;
    for (const std::string& path : paths) {
        OpenedPath p;
        p.path = path;
        // One descriptor for every look: the path may change meanwhile.
        p.fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct statfs fs;
        struct stat st;
        if (p.fd >= 0) p.mountId = mountIdOf(p.fd);
        if (p.fd >= 0 && fstatfs(p.fd, &fs) == 0 && fstat(p.fd, &st) == 0) {
            p.fsid = fsidOf(fs);
            p.device = st.st_dev;
        }
        opened.push_back(std::move(p));
    }
    const std::map<int, MountInfoLine> table = ReadMountTable("/proc/self/mountinfo");
    std::vector<MountView::Mount> mounts = MountView::Read(paths, table);
    {
        std::lock_guard<std::mutex> lock(answersMutex_);
        // What was decided while the mounts were looked at used the old ones.
        forgetLocked(reason);
        markedMounts_.clear();
        for (const OpenedPath& p : opened)
            if (p.mountId >= 0 && markedMounts_.count(p.mountId) == 0) markedMounts_[p.mountId].path = p.path;
        // Two marked mounts of one file system whose roots nest show the
        // same files under two paths.
        for (auto a = markedMounts_.begin(); a != markedMounts_.end(); ++a) {
            const auto infoA = table.find(a->first);
            if (infoA == table.end()) {
                a->second.aliased = true;
                continue;
            }
            for (auto b = std::next(a); b != markedMounts_.end(); ++b) {
                const auto infoB = table.find(b->first);
                if (infoB == table.end() || infoA->second.device != infoB->second.device) continue;
                const std::string& ra = infoA->second.root;
                const std::string& rb = infoB->second.root;
                if (FileUtil::isPathUnderFolder(ra, rb) || FileUtil::isPathUnderFolder(rb, ra))
                    a->second.aliased = b->second.aliased = true;
            }
        }
        anyAliased_ = std::any_of(markedMounts_.begin(), markedMounts_.end(),
                                  [](const std::pair<const int, MarkedMount>& m) { return m.second.aliased; });
        followLocked(opened, mounts);
        mountView_.Set(std::move(mounts));
    }
    for (const OpenedPath& p : opened)
        if (p.fd >= 0) close(p.fd);
}

bool FilesystemMonitor::folderIgnoredEntirely(const std::string& folder) {
    if (isHiddenHomeEntry(folder)) return true;
    std::lock_guard<std::recursive_mutex> lock(pathMutex_);
    for (const std::string& monitored : paths_) {
        if (FileUtil::isPathUnderFolder(folder, monitored)) return false;
        // A monitored path of its own among the folder's entries.
        if (parentOf(monitored) == folder) return false;
    }
    return true;
}

bool FilesystemMonitor::rememberLocked(int fd, bool folder, const std::string& key, int mountId) {
    if (key.empty() || !markLocked(fd, folder, false, key.substr(0, kFsidSize), mountId)) return false;
    remembered_.emplace(key, folder);
    return true;
}

bool FilesystemMonitor::markLocked(int fd, bool folder, bool askOpens, const std::string& fsid, int mountId) {
    if (!remembering() || fsid.empty()) return false;
    // -1: not looked up, as no marked mount shows another one's files.
    if (mountId >= 0 || anyAliased_) {
        const auto mount = markedMounts_.find(mountId);
        if (mount == markedMounts_.end() || mount->second.aliased) return false;
    }
    // New names on the file system are reported since before the decision.
    if (followedFileSystems_.count(fsid) == 0) return false;
    // Not a change of any answer: what is being decided stays valid.
    if (remembered_.size() >= rememberCap_) forgetLocked("the cap was reached", false);
    const unsigned int flags =
        FAN_MARK_ADD | FAN_MARK_IGNORE | FAN_MARK_EVICTABLE | (folder ? FAN_MARK_IGNORED_SURV_MODIFY : 0);
    const bool ignored =
        fanotify_mark(fanotifyFd_, flags, folder ? kFolderIgnoreMask : kFileIgnoreMask, fd, nullptr) == 0;
    if (!ignored ||
        (askOpens && fanotify_mark(fanotifyFd_, FAN_MARK_ADD | FAN_MARK_EVICTABLE, kAskedOpens, fd, nullptr) != 0)) {
        const int err = errno;
        // Reads left to the kernel while the opens are not asked.
        if (ignored) unrememberLocked(fd, false, std::string());
        if (err == EINVAL) {
            // A kernel without ignore marks of this kind.
            KVX_LOG_WARN("answers cannot be remembered on this kernel; errno: %d", err);
            rememberingWorks_ = false;
        } else if (err == ENOSPC) {
            forgetLocked("the kernel's limit of marks was reached", false);
        } else {
            KVX_LOG_DEBUG("answer not remembered; errno: %d", err);
        }
        return false;
    }
    return true;
}

void FilesystemMonitor::unrememberLocked(int fd, bool folder, const std::string& key) {
    // The reads first; then the opens (a mark left without a mask is gone:
    // ENOENT).
    if ((markObject(fanotifyFd_, FAN_MARK_REMOVE | FAN_MARK_IGNORE, folder ? kFolderIgnoreMask : kFileIgnoreMask, fd) ==
             0 ||
         errno == ENOENT) &&
        (folder || markObject(fanotifyFd_, FAN_MARK_REMOVE, kAskedOpens, fd) == 0 || errno == ENOENT)) {
        remembered_.erase(key);
    } else {
        KVX_LOG_WARN("failed to take back a remembered answer; errno: %d", errno);
        forgetLocked("an answer could not be taken back");
    }
    if (folder) lastRememberedFolder_.clear();
}

void FilesystemMonitor::checkOpened(int fd) {
    if (!mayBeWritten(fd)) return;
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    std::lock_guard<std::mutex> lock(answersMutex_);
    unrememberLocked(fd, false, known ? followedKeyLocked(fd, st.st_dev) : std::string());
}

bool FilesystemMonitor::viewPath(int fd, std::string& path, MountView::Mount* mount, bool* own) {
    *own = mountView_.Find(fd, mount);
    if (*own) return true;
    // Any other mount: the user's view, not the daemon's. A monitored path
    // wins where two mounts of the daemon show the file.
    const std::string view = mountView_.Resolve(
        fd, [&](const std::string& candidate) { return !IsIgnoredPath(fd, candidate); }, mount);
    if (view.empty()) return false;
    path = view;
    return true;
}

bool FilesystemMonitor::removableFileSystem(dev_t device) const {
    std::lock_guard<std::recursive_mutex> lock(pathMutex_);
    return std::any_of(pathMarks_.begin(), pathMarks_.end(), [&](const std::pair<const std::string, PathMark>& m) {
        return m.second.known && m.second.device == device && (m.second.mask & FAN_MODIFY) != 0;
    });
}

void FilesystemMonitor::rememberIgnored(int fd, const std::string& path, uint64_t generation,
                                        const MountView::Mount& mount, bool own) {
    if (!remembering()) return;
    const std::string folder = parentOf(path);
    if (!folder.empty() && folderIgnoredEntirely(folder)) {
        {
            std::lock_guard<std::mutex> lock(answersMutex_);
            // Reads of its files queued before its mark took effect.
            if (folder == lastRememberedFolder_ || generation != generation_.load()) return;
        }
        // The folder at that path now, walked from the mount's root: no
        // link and no other mount (a user's) on the way.
        const int folderFd = MountView::OpenFolder(mount, folder);
        if (folderFd < 0) return;
        struct stat st;
        if (fstat(folderFd, &st) == 0) {
            std::lock_guard<std::mutex> lock(answersMutex_);
            const std::string key = followedKeyLocked(folderFd, st.st_dev);
            if (generation == generation_.load() && rememberLocked(folderFd, true, key, mount.id)) {
                lastRememberedFolder_ = folder;
                // Moved before the rename reports were asked for.
                if (GetFilePathFromFd(folderFd) != folder) unrememberLocked(folderFd, true, key);
            }
        }
        close(folderFd);
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return;
    const int mountId = anyAliased_ ? mount.id : -1;
    std::string key;
    {
        std::lock_guard<std::mutex> lock(answersMutex_);
        key = followedKeyLocked(fd, st.st_dev);
        if (generation != generation_.load() || !rememberLocked(fd, false, key, mountId)) return;
        if (own) {
            if (!onlyName(fd, path)) unrememberLocked(fd, false, key);
            return;
        }
    }
    // Its name looked at again outside the lock (the handle is opened).
    if (MountView::ResolveOn(fd, mount) == path && fstat(fd, &st) == 0 && st.st_nlink == 1) return;
    std::lock_guard<std::mutex> lock(answersMutex_);
    unrememberLocked(fd, false, key);
}

bool FilesystemMonitor::markDecided(const EventPtr& event) {
    const struct stat& before = event->before;
    if (!event->beforeKnown || !S_ISREG(before.st_mode) || before.st_nlink != 1) return false;
    const int mountId = anyAliased_ ? mountIdOf(event->fd) : -1;
    std::lock_guard<std::mutex> lock(answersMutex_);
    event->fsid = followedFsidLocked(before.st_dev);
    if (event->generation != generation_.load() || !markLocked(event->fd, false, true, event->fsid, mountId))
        return false;
    event->flushes = flushes_;
    // Changed, renamed or linked since the decision began (its change time
    // moved), or open for writing: taken back before the reader reads on.
    // A later writer's open is asked.
    struct stat now;
    if (fstat(event->fd, &now) == 0 && unchanged(now, before) && !mayBeWritten(event->fd)) return true;
    unrememberLocked(event->fd, false, std::string());
    return false;
}

void FilesystemMonitor::keepDecided(const EventPtr& event) {
    const std::string key = objectKey(event->fd, event->fsid);
    {
        std::lock_guard<std::mutex> lock(answersMutex_);
        if (flushes_ != event->flushes) return;  // the mark went with every other
        if (key.empty()) {
            unrememberLocked(event->fd, false, key);
            return;
        }
        remembered_.emplace(key, false);
        // Reports handled from now on find the key; one handled since the
        // path was read may have been about this file and found nothing.
        if (changesHandled_.load() == event->changes) return;
    }
    if (onlyName(event->fd, event->path)) return;
    std::lock_guard<std::mutex> lock(answersMutex_);
    unrememberLocked(event->fd, false, key);
}

bool FilesystemMonitor::followedMountLocked(const std::string& key, MountView::Mount* mount) const {
    if (key.size() <= kFsidSize + sizeof(int32_t)) return false;
    const auto fs = followedFileSystems_.find(key.substr(0, kFsidSize));
    if (fs == followedFileSystems_.end()) return false;
    *mount = fs->second;
    return true;
}

int FilesystemMonitor::openRemembered(const MountView::Mount& mount, const std::string& key, bool folder) {
    // Neither open may ask this thread, or one holding the lock, for an
    // answer: the mount's root (a remembered file's opens are asked) ...
    const int mountFd = MountView::OpenRoot(mount, true);
    struct statfs mountFs;
    if (mountFd >= 0 && (fstatfs(mountFd, &mountFs) != 0 || fsidOf(mountFs) != key.substr(0, kFsidSize))) {
        close(mountFd);
        errno = EXDEV;
        return -1;
    }
    if (mountFd < 0) {
        errno = EXDEV;  // not where it was: not "gone"
        return -1;
    }
    const size_t size = key.size() - kFsidSize - sizeof(int32_t);
    std::vector<char> buffer(sizeof(struct file_handle) + size);
    auto* handle = reinterpret_cast<struct file_handle*>(buffer.data());
    handle->handle_bytes = static_cast<unsigned int>(size);
    int32_t type = 0;
    memcpy(&type, key.data() + kFsidSize, sizeof(type));
    handle->handle_type = type;
    memcpy(handle->f_handle, key.data() + kFsidSize + sizeof(type), size);
    // ... and a file only as a path.
    const int fd = open_by_handle_at(mountFd, handle, (folder ? O_DIRECTORY | O_RDONLY : O_PATH) | O_CLOEXEC);
    const int err = errno;
    close(mountFd);
    errno = err;
    return fd;
}

void FilesystemMonitor::ProcessPendingChanges() {
    if (changesFd_ < 0) return;
    std::lock_guard<std::mutex> drain(changesMutex_);
    readRecords<8192>(
        changesFd_, [] { return true; },
        [this](const struct fanotify_event_metadata& metadata, const char* record) {
            if (metadata.fd >= 0) close(metadata.fd);
            if (metadata.vers == FANOTIFY_METADATA_VERSION) handleChange(metadata, record);
        });
}

void FilesystemMonitor::handleChange(const struct fanotify_event_metadata& metadata, const char* record) {
    // Before any look at the remembered keys.
    ++changesHandled_;
    if ((metadata.mask & FAN_Q_OVERFLOW) != 0) {
        std::lock_guard<std::mutex> lock(answersMutex_);
        forgetLocked("renames were lost");
        return;
    }
    // The new name (folder handle and name) and the object that got it.
    std::string folderKey, name, targetKey;
    const char* p = record + metadata.metadata_len;
    const char* end = record + metadata.event_len;
    constexpr size_t kHeads = sizeof(struct fanotify_event_info_fid) + sizeof(struct file_handle);
    while (end - p >= static_cast<ptrdiff_t>(kHeads)) {
        struct fanotify_event_info_fid info;
        struct file_handle handle;
        memcpy(&info, p, sizeof(info));
        memcpy(&handle, p + sizeof(info), sizeof(handle));
        if (info.hdr.len < kHeads || info.hdr.len > end - p) break;
        const size_t room = info.hdr.len - kHeads;
        if (handle.handle_bytes <= room) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(p + kHeads);
            const std::string key = makeKey(&info.fsid, handle.handle_type, bytes, handle.handle_bytes);
            if (info.hdr.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME) {
                folderKey = key;
                const char* text = p + kHeads + handle.handle_bytes;
                name.assign(text, strnlen(text, room - handle.handle_bytes));
            } else if (info.hdr.info_type == FAN_EVENT_INFO_TYPE_FID) {
                targetKey = key;
            }
        }
        p += info.hdr.len;
    }
    const bool movedFolder = (metadata.mask & FAN_ONDIR) != 0 && (metadata.mask & FAN_MOVED_TO) != 0;
    bool target = false, folder = false, targetSeen = false, folderSeen = false;
    MountView::Mount targetMount, folderMount;
    {
        std::lock_guard<std::mutex> lock(answersMutex_);
        if (remembered_.empty()) return;
        const auto found = remembered_.find(targetKey);
        if (found != remembered_.end()) {
            target = true;
            folder = found->second;
            targetSeen = followedMountLocked(targetKey, &targetMount);
        }
        if (movedFolder) folderSeen = followedMountLocked(folderKey, &folderMount);
    }
    // Opened without the lock: the file system may take its time.
    if (target) {
        const int fd = targetSeen ? openRemembered(targetMount, targetKey, folder) : -1;
        const int err = targetSeen ? errno : EXDEV;
        std::lock_guard<std::mutex> lock(answersMutex_);
        if (fd >= 0) {
            unrememberLocked(fd, folder, targetKey);
            close(fd);
        } else if (err == ESTALE || err == ENOENT) {
            remembered_.erase(targetKey);  // gone, and its mark with it
        } else {
            forgetLocked("a remembered file got a new name");
            return;
        }
    }
    if (!movedFolder) return;
    // A folder moved: what is below it is decided by where it is now.
    std::string moved;
    const int folderFd = folderSeen ? openRemembered(folderMount, folderKey, true) : -1;
    if (folderFd >= 0) {
        moved = GetFilePathFromFd(folderFd);
        close(folderFd);
    }
    std::lock_guard<std::mutex> lock(answersMutex_);
    if (moved.empty() || name.empty()) {
        forgetLocked("a folder moved");
        return;
    }
    moved = (moved == "/" ? moved : moved + "/") + name;
    bool ignored = isHiddenHomeEntry(moved);
    if (!ignored) {
        std::lock_guard<std::recursive_mutex> paths(pathMutex_);
        ignored = std::none_of(paths_.begin(), paths_.end(), [&](const std::string& monitored) {
            return FileUtil::isPathUnderFolder(moved, monitored) || FileUtil::isPathUnderFolder(monitored, moved);
        });
    }
    if (!ignored) forgetLocked("a folder moved where it is decided");
}

}  // namespace kvx
