#include "linux/FilesystemMonitor.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "linux/CupsConfig.h"
#include "linux/FilesystemMonitorDetail.h"
#include "util/FileUtils.h"
#include "util/Logger.h"
#include "util/Process.h"

#ifndef FAN_REPORT_FD_ERROR
#define FAN_REPORT_FD_ERROR 0x00002000  // Linux 6.13
#endif

namespace kvx {

using namespace fsmon;

namespace {

// Opens are decided as the first read is: a file refused is never opened,
// so never mapped (a mapping's page faults raise no event). A removable
// path's close-after-write goes to the writes group, its modification (a
// cut by path raises no other, and names no path) to the modifies group;
// the access group holds permission events only, in a queue that never
// drops one.
constexpr uint64_t kAccessMask = FAN_OPEN_PERM | FAN_ACCESS_PERM;  // 0x30000
constexpr uint64_t kWritesMask = FAN_CLOSE_WRITE;                  // 0x8
constexpr uint64_t kModifiesMask = FAN_MODIFY;                     // 0x2
constexpr uint64_t kFixedMask = kAccessMask;
constexpr uint64_t kRemovableMask = kAccessMask | kWritesMask | kModifiesMask;

constexpr size_t kReadBufferSize = 4800;

// The kernel opens each event's file for the group without waiting: a
// user's lease on it holds up no reader.
constexpr unsigned int kEventFileFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
constexpr unsigned int kWritesGroupFlags = FAN_CLASS_NOTIF | FAN_NONBLOCK | FAN_CLOEXEC;

// Top-level folders MarkFixedPaths never marks.
const char* const kSkippedTopLevelNames[] = {
    "bin", "boot", "cdrom", "dev",  "etc", "home", "lib",  "lib32", "lib64", "libx32", "lost+found", "media",
    "mnt", "opt",  "proc",  "root", "run", "sbin", "snap", "srv",   "sys",   "usr",    "tmp",        "var",
};

// Moves descriptor `fd` above `floor`; false when it cannot.
bool moveAbove(int& fd, int floor) {
    if (fd > floor) return true;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, floor + 1);
    if (moved < 0) return false;
    close(fd);
    fd = moved;
    return true;
}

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

}  // namespace

bool IsRemovableMediaPath(const char* path) {
    return path && (strncmp(path, "/media/", 7) == 0 || strncmp(path, "/run/media/", 11) == 0);
}

std::vector<std::string> ReadMountPoints(const std::string& mountInfoPath) {
    std::vector<std::string> points;
    for (const MountInfoLine& line : ReadMountInfo(mountInfoPath)) points.push_back(line.point);
    return points;
}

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
    fanotifyFd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_NONBLOCK | FAN_CLOEXEC | FAN_UNLIMITED_QUEUE, kEventFileFlags);
    if (fanotifyFd_ >= 0) {
        // A report whose file could not be opened comes with the error;
        // without it (before Linux 6.13: EINVAL) it is found by its read.
        writesFd_ = fdErrorReports_ ? fanotify_init(kWritesGroupFlags | FAN_REPORT_FD_ERROR, kEventFileFlags) : -1;
        writesFdErrors_ = writesFd_ >= 0;
        if (writesFd_ < 0) writesFd_ = fanotify_init(kWritesGroupFlags, kEventFileFlags);
        if (writesFd_ < 0) {
            const int err = errno;
            close(fanotifyFd_);
            fanotifyFd_ = -1;
            errno = err;
        }
    }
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
    // Reports the changed file's handle: the reader opens nothing for it.
    modifiesFd_ = changeReports_ ? fanotify_init(FAN_CLASS_NOTIF | FAN_NONBLOCK | FAN_CLOEXEC | FAN_REPORT_FID,
                                                 O_RDONLY | O_CLOEXEC)
                                 : -1;
    if (modifiesFd_ < 0 && changeReports_)
        KVX_LOG_WARN("changes by path are not reported, the media are walked for them; errno: %d", errno);
    changesFd_ =
        fanotify_init(FAN_CLASS_NOTIF | FAN_NONBLOCK | FAN_CLOEXEC | FAN_REPORT_DFID_NAME_TARGET, O_RDONLY | O_CLOEXEC);
    if (changesFd_ < 0) KVX_LOG_WARN("renames cannot be followed, answers are not remembered; errno: %d", errno);
    // The opens of remembered files; a class above the access group's, so
    // that its events come first.
    opensFd_ = fanotify_init(FAN_CLASS_PRE_CONTENT | FAN_NONBLOCK | FAN_CLOEXEC | FAN_UNLIMITED_QUEUE, kEventFileFlags);
    if (opensFd_ < 0) KVX_LOG_WARN("opens cannot be asked, answers are not remembered; errno: %d", errno);
    // A process waiting for one group's answer holds marks of the groups
    // after it (by class: opens, accesses, notifications), and releasing a
    // group waits for those. A dying process releases its descriptors
    // highest first: each group's lies above those after it.
    if (!moveAbove(fanotifyFd_, std::max({changesFd_, writesFd_, modifiesFd_}))) {
        // The writes group came after the access group.
        KVX_LOG_WARN("answers are not remembered; errno: %d", errno);
        close(changesFd_);
        changesFd_ = -1;
    }
    if (opensFd_ >= 0 && !moveAbove(opensFd_, fanotifyFd_)) {
        KVX_LOG_WARN("answers are not remembered; errno: %d", errno);
        close(opensFd_);
        opensFd_ = -1;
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
    // The groups in their order (see Initialize).
    if (opensFd_ >= 0) close(opensFd_);
    opensFd_ = -1;
    if (fanotifyFd_ >= 0 && close(fanotifyFd_) != 0 && errno != EINTR) {
        KVX_LOG_ERROR("close() failed; errno: %d", errno);
        return false;
    }
    fanotifyFd_ = -1;
    for (int* fd : {&changesFd_, &writesFd_, &modifiesFd_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    return true;
}

bool FilesystemMonitor::SetFdErrorReports(bool on) {
    if (IsRunning() || !MonitoredPaths().empty()) {
        KVX_LOG_ERROR("the groups are in use");
        return false;
    }
    fdErrorReports_ = on;
    return !IsInitialized() || (Uninitialize() && Initialize());
}

bool FilesystemMonitor::SetChangeReports(bool on) {
    if (IsRunning() || !MonitoredPaths().empty()) {
        KVX_LOG_ERROR("the groups are in use");
        return false;
    }
    changeReports_ = on;
    return !IsInitialized() || (Uninitialize() && Initialize());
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
    {
        std::lock_guard<std::mutex> lock(writersMutex_);
        rescanRequested_ = false;
        nextUnreportedWalk_ = std::chrono::steady_clock::now() + kUnreportedWalkPeriod;
    }
    // The modifies group holds nothing older (the reader's from now on).
    clock_gettime(CLOCK_REALTIME, &modifiesEmptyAt_);
    for (int i = 0; i < kWorkerCount; ++i) workers_.emplace_back(&FilesystemMonitor::workerLoop, this);
    rescanner_ = std::thread(&FilesystemMonitor::rescanLoop, this);
    walker_ = std::thread(&FilesystemMonitor::walkLoop, this);
    reader_ = std::thread(&FilesystemMonitor::readerLoop, this);
    running_.store(true);
    // Once the reader answers this thread's opens.
    loadSubuids(true);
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
    { std::lock_guard<std::mutex> lock(writersMutex_); }
    rescanCv_.notify_all();
    walkCv_.notify_all();
    { std::lock_guard<std::mutex> lock(queueMutex_); }
    rescanRoomCv_.notify_all();
    { std::lock_guard<std::mutex> lock(leasesMutex_); }
    leasesCv_.notify_all();
    return true;
}

void FilesystemMonitor::Wait() {
    RemoveAllPaths();
    KVX_LOG_INFO("waiting for filesystem monitoring thread to finish");
    const bool started = reader_.joinable();
    if (started && !stop_.load()) RequestStop();
    { std::lock_guard<std::mutex> lock(writersMutex_); }
    rescanCv_.notify_all();
    walkCv_.notify_all();
    { std::lock_guard<std::mutex> lock(queueMutex_); }
    rescanRoomCv_.notify_all();
    // The rescan's and the walk's own opens are answered until the reader
    // has left.
    if (rescanner_.joinable()) rescanner_.join();
    if (walker_.joinable()) walker_.join();
    if (reader_.joinable()) reader_.join();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    if (IsInitialized()) stopLeaseSlots();
    // Accesses that reached the groups after the reader left.
    if (IsInitialized()) {
        drainOpens();
        drainDescriptor(true);
        drainWrites(true);
    }
    {
        std::lock_guard<std::mutex> lock(writersMutex_);
        writers_.clear();
        writerCounts_.clear();
        sweepAt_.clear();
        sweepShares_.clear();
        retryKeys_.clear();
        retryAt_ = std::chrono::steady_clock::time_point::max();
        lookKeys_.clear();
        lookAt_ = std::chrono::steady_clock::time_point::max();
        unfollowed_.clear();
        walkRequests_.clear();
        unreportedWalked_.clear();
        walkDecided_.clear();
    }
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
            "queue full, %llu denied with the queue full, %llu notifications dropped, %llu close-after-write "
            "reports lost; %llu walks for lost changes found %llu files, %llu files opened by breaking a lease, "
            "%llu decided while open for writing",
            static_cast<unsigned long long>(c.timeoutAllow), static_cast<unsigned long long>(c.timeoutDeny),
            static_cast<unsigned long long>(c.queueFull), static_cast<unsigned long long>(c.queueFullDeny),
            static_cast<unsigned long long>(c.notificationDropped), static_cast<unsigned long long>(c.reportsLost),
            static_cast<unsigned long long>(c.walks), static_cast<unsigned long long>(c.walkFound),
            static_cast<unsigned long long>(c.leaseOpens), static_cast<unsigned long long>(c.decidedWhileOpen));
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
    if (fanotify_mark(fanotifyFd_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, mask & kAccessMask, AT_FDCWD, path) != 0 ||
        ((mask & kWritesMask) != 0 &&
         fanotify_mark(writesFd_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, mask & kWritesMask, AT_FDCWD, path) != 0)) {
        if (errno == ENOSYS) {
            KVX_LOG_ERROR("This kernel does not implement fanotify_mark");
        } else {
            KVX_LOG_ERROR("Failed to add path %s for monitoring; errno: %d.", path, errno);
        }
        return false;
    }
    // A file system without file handles reports no change by path: it is
    // walked for them.
    const bool changesReported =
        (mask & kModifiesMask) != 0 && modifiesFd_ >= 0 &&
        fanotify_mark(modifiesFd_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kModifiesMask, AT_FDCWD, path) == 0;
    if ((mask & kModifiesMask) != 0 && !changesReported)
        KVX_LOG_WARN(
            "changes by path of files under '%s' are not reported, they are looked for every %lld s; errno: %d", path,
            static_cast<long long>(kUnreportedWalkPeriod.count()), modifiesFd_ < 0 ? EBADF : errno);
    struct stat st;
    struct statfs fs;
    const bool known = stat(path, &st) == 0 && statfs(path, &fs) == 0;
    {
        std::lock_guard<std::recursive_mutex> lock(pathMutex_);
        if (std::find(paths_.begin(), paths_.end(), path) != paths_.end()) {
            KVX_LOG_INFO("The path '%s' is already monitored.", path);
        } else {
            paths_.emplace_back(path);
        }
        PathMark& mark = pathMarks_[path];
        mark.known = known;
        if (known) {
            mark.device = st.st_dev;
            memcpy(&mark.fsid, &fs.f_fsid, sizeof(mark.fsid));
        }
        mark.mask |= mask;
        if ((mask & kModifiesMask) != 0) mark.changesReported = changesReported;
    }
    if ((mask & kModifiesMask) != 0 && !changesReported) {
        anyUnreported_ = true;
        { std::lock_guard<std::mutex> lock(writersMutex_); }
        walkCv_.notify_all();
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
    if (path[0] == '/' && mask != 0) {
        const int groups[] = {fanotifyFd_, writesFd_, modifiesFd_};
        const uint64_t masks[] = {mask & kAccessMask, mask & kWritesMask, mask & kModifiesMask};
        for (int i = 0; i < 3; ++i) {
            if (masks[i] == 0 || groups[i] < 0 ||
                fanotify_mark(groups[i], FAN_MARK_REMOVE | FAN_MARK_FILESYSTEM, masks[i], AT_FDCWD, path) == 0)
                continue;
            if (errno == ENOENT) {
                KVX_LOG_INFO("mount point containing path: '%s' was already removed", path);
            } else {
                KVX_LOG_ERROR("Failed to remove path %s for monitoring; errno: %d.", path, errno);
            }
            break;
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
        if (fanotify_mark(fanotifyFd_, FAN_MARK_FLUSH | FAN_MARK_FILESYSTEM, 0, -1, nullptr) != 0 ||
            fanotify_mark(writesFd_, FAN_MARK_FLUSH | FAN_MARK_FILESYSTEM, 0, -1, nullptr) != 0 ||
            (modifiesFd_ >= 0 &&
             fanotify_mark(modifiesFd_, FAN_MARK_FLUSH | FAN_MARK_FILESYSTEM, 0, -1, nullptr) != 0)) {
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
    std::string path = readLink(link, 2048);
    if (!path.empty()) return path;
    // Its main thread has exited: every live thread shares its program.
    snprintf(link, sizeof(link), "/proc/%d/task", pid);
    DIR* tasks = opendir(link);
    if (!tasks) return path;
    while (const struct dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        path = readLink((std::string(link) + "/" + entry->d_name + "/exe").c_str(), 2048);
        if (!path.empty()) break;
    }
    closedir(tasks);
    return path;
}

int FilesystemMonitor::DoProcessFile(int, const std::string&, const std::string&, uint64_t) {
    return 0;
}

void FilesystemMonitor::AfterAnswer(const std::string&) {}

uint32_t FilesystemMonitor::UndecidedAnswer(const std::string&, const std::string&, int64_t) {
    return FAN_ALLOW;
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
    // Every open on a marked file system waits for this thread, its own too.
    Logger::setRotationOnThisThread(false);
    struct pollfd fds[6];
    fds[0].fd = fanotifyFd_;
    fds[0].events = POLLIN;
    fds[1].fd = stopPipe_[0];
    fds[1].events = POLLIN;
    fds[2].fd = changesFd_;  // -1 is left alone by poll
    fds[2].events = POLLIN;
    fds[3].fd = opensFd_;
    fds[3].events = POLLIN;
    fds[4].fd = writesFd_;
    fds[4].events = POLLIN;
    fds[5].fd = modifiesFd_;
    fds[5].events = POLLIN;
    bool fatal = false;
    while (!stop_.load()) {
        const int timeout = expireDeadlines();
        const int n = poll(fds, 6, timeout);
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
        if ((fds[3].revents & POLLIN) != 0) drainOpens();
        if ((fds[5].revents & POLLIN) != 0) drainModifies();
        if ((fds[4].revents & POLLIN) != 0) drainWrites(false);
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
        struct pollfd two[2];
        two[0].fd = fanotifyFd_;
        two[1].fd = opensFd_;
        two[0].events = two[1].events = POLLIN;
        if (poll(two, 2, timeout) > 0) {
            if ((two[1].revents & POLLIN) != 0) drainOpens();
            if ((two[0].revents & POLLIN) != 0) drainDescriptor(true);
        }
    }
    drainOpens();
    drainDescriptor(true);
    drainWrites(true);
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

bool FilesystemMonitor::ProcessFanotifyEventMetadata(const struct fanotify_event_metadata& metadata, bool allowAll,
                                                     const WriterMark* closing, bool* handedOver) {
    const int fd = metadata.fd;
    const uint64_t mask = metadata.mask;
    if (metadata.vers != FANOTIFY_METADATA_VERSION) {
        KVX_LOG_ERROR("mismatch of fanotify metadata version");
        defaultAnswer(fd, mask);
        return false;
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
    if (fd < 0) {
        KVX_LOG_WARN("The fanotify queue overflow occurred");
        return true;
    }
    if ((mask & kPermissionBits) != 0) ++asked_;
    // An empty file another user's write open holds: its open waits for that writer.
    std::string heldBy;
    if ((mask & FAN_OPEN_PERM) != 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            // Before any answer: a writer's open is followed, whoever opens.
            if (removableFileSystem(st.st_dev) && !Process::isOwnChild(metadata.pid) &&
                !followWriteOpen(fd, metadata.pid, mask, st, &heldBy))
                return true;
            // Nothing to read yet; a later read is asked. A mapping reads
            // unasked what a writer puts in later.
            if (st.st_size == 0 && heldBy.empty()) {
                defaultAnswer(fd, mask);
                return true;
            }
        }
    }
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
    // Decided under a stand-in name: a writer may be gone before its
    // close-after-write is read (a quick copy onto a stick).
    if (process.empty()) process = (mask & kPermissionBits) != 0 ? kUnnamedProcess : kExitedProcess;
    if (handedOver) *handedOver = true;
    handOver(fd, metadata.pid, mask, changes, std::move(path), std::move(process), closing, heldBy);
    return true;
}

}  // namespace kvx
