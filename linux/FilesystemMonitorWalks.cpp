// The walks of FilesystemMonitor: a write-watched file system's monitored
// folders gone through for files changed since a time, when the reports of
// such changes were lost or are not made at all.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "linux/FilesystemMonitor.h"
#include "linux/FilesystemMonitorDetail.h"
#include "util/FileUtils.h"
#include "util/Logger.h"

namespace kvx {

using namespace fsmon;

namespace {

// Change times are the kernel's coarse clock; the clock may be set back a
// little: a walk looks this much further back.
constexpr time_t kWalkMarginSeconds = 2;
// A walk that missed a file tries again after this.
constexpr auto kWalkRetry = std::chrono::seconds(1);
// Decided written files remembered for the walks of one file system.
constexpr size_t kWalkDecidedCap = 65536;
// Folders of one descent held open at once (the top one included).
constexpr size_t kWalkOpenFolders = 32;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool before(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

struct Dirent64 {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// One folder of the current descent: open, or closed at `offset` and found
// again by its handle or, without one, by its name from the folder above.
struct Folder {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    off_t offset = 0;  // where its listing goes on
    std::string name;
    std::string handle;  // type and bytes; empty where there is none
};

bool isFolder(int fd, const Folder& folder) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == folder.device && st.st_ino == folder.inode;
}

// Depth-first through the folders under `root` on its file system, handing
// `found` (folder descriptor, name, stat) each regular file changed since
// `since` that is not empty; false from it ends the walk. Returns the folders
// that could not be gone through.
template <typename Found>
size_t walkChanged(int root, const struct timespec& since, Found found) {
    std::vector<Folder> descent;
    Folder top;
    struct stat st;
    if (fstat(root, &st) != 0) return 1;
    top.fd = fcntl(root, F_DUPFD_CLOEXEC, 0);
    top.device = st.st_dev;
    top.inode = st.st_ino;
    if (top.fd < 0) return 1;
    descent.push_back(top);
    std::set<ino_t> onDescent = {st.st_ino};
    const dev_t device = st.st_dev;
    size_t leftOut = 0;
    std::vector<char> buffer(32768);

    // At most kWalkOpenFolders open: the shallowest below the top are closed.
    auto limitOpen = [&] {
        size_t open = 0;
        for (const Folder& folder : descent) open += folder.fd >= 0 ? 1 : 0;
        for (size_t i = 1; open > kWalkOpenFolders && i + 1 < descent.size(); ++i) {
            if (descent[i].fd < 0) continue;
            close(descent[i].fd);
            descent[i].fd = -1;
            --open;
        }
    };
    // The folder at `index` opened again; false when it is no longer there.
    auto reopen = [&](size_t index) {
        Folder& folder = descent[index];
        int fd = -1;
        if (!folder.handle.empty()) {
            fd = openHandleInKey(descent[0].fd, folder.handle, 0, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } else {
            // By name, from the deepest folder above it still open.
            size_t from = index;
            while (descent[from - 1].fd < 0) --from;
            for (size_t i = from; i <= index; ++i) {
                const int at = openat(descent[i - 1].fd, descent[i].name.c_str(), kFolderFlags);
                if (at < 0) return false;
                if (!isFolder(at, descent[i])) {
                    close(at);
                    return false;
                }
                descent[i].fd = at;
            }
            limitOpen();
            return true;
        }
        if (fd >= 0 && !isFolder(fd, folder)) {
            close(fd);
            fd = -1;
        }
        folder.fd = fd;
        return fd >= 0;
    };
    auto pop = [&] {
        if (descent.back().fd >= 0) close(descent.back().fd);
        onDescent.erase(descent.back().inode);
        descent.pop_back();
    };

    bool going = true;
    while (going && !descent.empty()) {
        const size_t index = descent.size() - 1;
        if (descent[index].fd < 0 && !reopen(index)) {
            ++leftOut;
            pop();
            continue;
        }
        const int fd = descent[index].fd;
        const long n = lseek(fd, descent[index].offset, SEEK_SET) == descent[index].offset
                           ? syscall(SYS_getdents64, fd, buffer.data(), buffer.size())
                           : -1;
        if (n <= 0) {
            leftOut += n < 0 ? 1 : 0;
            pop();
            continue;
        }
        for (long at = 0; at < n && going;) {
            const auto* entry = reinterpret_cast<const Dirent64*>(buffer.data() + at);
            at += entry->reclen;
            descent[index].offset = entry->off;
            const char* name = entry->name;
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
            if (entry->type != DT_UNKNOWN && entry->type != DT_REG && entry->type != DT_DIR) continue;
            if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != device) continue;
            if (S_ISREG(st.st_mode)) {
                if (st.st_size > 0 && !before(st.st_ctim, since)) going = found(fd, name, st);
                continue;
            }
            if (!S_ISDIR(st.st_mode) || onDescent.count(st.st_ino) != 0) continue;
            Folder below;
            below.fd = openat(fd, name, kFolderFlags);
            below.device = st.st_dev;
            below.inode = st.st_ino;
            below.name = name;
            if (below.fd < 0 || !isFolder(below.fd, below)) {
                if (below.fd >= 0) close(below.fd);
                ++leftOut;
                continue;
            }
            below.handle = handleBytes(below.fd, "", AT_EMPTY_PATH);
            onDescent.insert(st.st_ino);
            descent.push_back(std::move(below));
            limitOpen();
            break;  // the listing of this folder goes on from its offset
        }
    }
    while (!descent.empty()) pop();
    return leftOut;
}

}  // namespace

void FilesystemMonitor::requestWalkLocked(dev_t device, const struct timespec& since, const char* reason) {
    struct timespec from = since;
    from.tv_sec -= kWalkMarginSeconds;
    const auto found = walkRequests_.find(device);
    if (found == walkRequests_.end()) {
        walkRequests_.emplace(device, WalkRequest{from, reason, std::chrono::steady_clock::now()});
    } else if (before(from, found->second.since)) {
        found->second.since = from;
    }
    walkCv_.notify_all();
}

void FilesystemMonitor::walkLoop() {
    for (;;) {
        // The file systems whose changes by path are not reported.
        std::set<dev_t> unreported;
        {
            std::lock_guard<std::recursive_mutex> lock(pathMutex_);
            for (const auto& mark : pathMarks_)
                if (mark.second.known && (mark.second.mask & FAN_MODIFY) != 0 && !mark.second.changesReported)
                    unreported.insert(mark.second.device);
        }
        dev_t device = 0;
        WalkRequest request;
        {
            std::unique_lock<std::mutex> lock(writersMutex_);
            if (stop_.load()) return;
            const auto now = std::chrono::steady_clock::now();
            struct timespec wall;
            clock_gettime(CLOCK_REALTIME, &wall);
            for (auto it = unreportedWalked_.begin(); it != unreportedWalked_.end();)
                it = unreported.count(it->first) == 0 ? unreportedWalked_.erase(it) : std::next(it);
            // Watched from now on: changes since then are looked for.
            for (dev_t each : unreported) unreportedWalked_.emplace(each, wall);
            anyUnreported_ = !unreported.empty();
            if (!unreported.empty() && now >= nextUnreportedWalk_) {
                for (auto& walked : unreportedWalked_) {
                    requestWalkLocked(walked.first, walked.second, "changes by path are not reported there");
                    walked.second = wall;
                }
                nextUnreportedWalk_ = now + kUnreportedWalkPeriod;
            }
            auto due = walkRequests_.end();
            for (auto it = walkRequests_.begin(); it != walkRequests_.end(); ++it)
                if (it->second.notBefore <= now &&
                    (due == walkRequests_.end() || it->second.notBefore < due->second.notBefore))
                    due = it;
            if (due == walkRequests_.end()) {
                auto wake = std::chrono::steady_clock::time_point::max();
                for (const auto& waiting : walkRequests_) wake = std::min(wake, waiting.second.notBefore);
                if (!unreported.empty()) wake = std::min(wake, nextUnreportedWalk_);
                if (wake == std::chrono::steady_clock::time_point::max())
                    walkCv_.wait(lock);
                else
                    walkCv_.wait_until(lock, wake);
                continue;
            }
            device = due->first;
            request = due->second;
            walkRequests_.erase(due);
        }
        walkFileSystem(device, request);
    }
}

void FilesystemMonitor::walkFileSystem(dev_t device, const WalkRequest& request) {
    // Its monitored write-watched paths, none under another.
    std::vector<std::string> roots;
    {
        std::lock_guard<std::recursive_mutex> lock(pathMutex_);
        for (const auto& mark : pathMarks_)
            if (mark.second.known && mark.second.device == device && (mark.second.mask & FAN_CLOSE_WRITE) != 0)
                roots.push_back(mark.first);
    }
    std::sort(roots.begin(), roots.end());
    roots.erase(
        std::unique(roots.begin(), roots.end(),
                    [](const std::string& a, const std::string& b) { return FileUtil::isPathUnderFolder(b, a); }),
        roots.end());
    if (roots.empty()) return;
    struct timespec missed {};
    bool anyMissed = false;
    for (const std::string& root : roots) {
        size_t handed = 0;
        KVX_LOG_WARN("files changed on '%s' are looked for: %s", root.c_str(), request.reason);
        // A folder's open raises no event.
        const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st;
        if (rootFd < 0 || fstat(rootFd, &st) != 0 || st.st_dev != device) {
            if (rootFd >= 0) close(rootFd);
            continue;
        }
        bool going = true;
        const size_t leftOut =
            walkChanged(rootFd, request.since, [&](int folder, const char* name, const struct stat& file) {
                {
                    // Unchanged since its decision began.
                    std::lock_guard<std::mutex> lock(writersMutex_);
                    const auto decided = walkDecided_.find(device);
                    if (decided != walkDecided_.end()) {
                        const auto at = decided->second.find(file.st_ino);
                        if (at != decided->second.end() && !before(at->second, file.st_ctim) &&
                            !before(file.st_ctim, at->second))
                            return true;
                    }
                }
                struct timespec notHanded {};
                const Handed result = walkFound(folder, name, file, &notHanded);
                if (result == Handed::kLeaving) return going = false;
                handed += result == Handed::kQueued ? 1 : 0;
                if (result == Handed::kPassed && notHanded.tv_sec != 0 && (!anyMissed || before(notHanded, missed))) {
                    missed = notHanded;
                    anyMissed = true;
                }
                return true;
            });
        close(rootFd);
        if (!going) return;
        KVX_LOG_INFO("%zu changed files found on '%s' handed over", handed, root.c_str());
        if (leftOut > 0) KVX_LOG_WARN("%zu folders on '%s' could not be looked through", leftOut, root.c_str());
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        ++counters_.walks;
    }
    {
        // What a later walk looks at changed after this one began.
        std::lock_guard<std::mutex> lock(writersMutex_);
        const auto decided = walkDecided_.find(device);
        if (decided != walkDecided_.end()) {
            for (auto it = decided->second.begin(); it != decided->second.end();)
                it = before(it->second, request.since) ? decided->second.erase(it) : std::next(it);
        }
    }
    if (!anyMissed) return;
    std::lock_guard<std::mutex> lock(writersMutex_);
    struct timespec from = missed;
    from.tv_sec += kWalkMarginSeconds;  // its own time, margin aside
    requestWalkLocked(device, from, "a changed file could not be opened");
    walkRequests_[device].notBefore = std::chrono::steady_clock::now() + kWalkRetry;
}

FilesystemMonitor::Handed FilesystemMonitor::walkFound(int folder, const char* name, const struct stat& st,
                                                       struct timespec* missed) {
    const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return Handed::kPassed;
        // A user's lease: opened by breaking it.
        if (error == EPERM || error == EWOULDBLOCK) {
            const std::string handle = handleBytes(folder, name, 0);
            RescanTarget target{writerKeyOf(st.st_dev, st.st_ino, handle), shareOf(st.st_uid), false, true};
            if (handle.empty()) {
                // Opened by its name, as a key without a handle says.
                target.path = GetFilePathFromFd(folder) + "/" + name;
                target.ctime = st.st_ctim;
            }
            {
                std::lock_guard<std::mutex> lock(writersMutex_);
                const auto found = writers_.find(target.key);
                if (found != writers_.end()) {
                    target.followed = true;
                    target.share = found->second.share;
                }
            }
            leaseOpen(target);
            return Handed::kQueued;
        }
        *missed = st.st_ctim;
        return Handed::kPassed;
    }
    struct stat now;
    if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        close(fd);
        return Handed::kPassed;
    }
    bool byHandle = false;
    RescanTarget target{writerKey(fd, now, &byHandle), -1, false, true};
    {
        std::lock_guard<std::mutex> lock(writersMutex_);
        const auto found = writers_.find(target.key);
        if (found != writers_.end()) {
            target.followed = true;
            target.share = found->second.share;
        }
    }
    if (!target.followed) target.share = shareOf(now.st_uid);
    if (!waitRescanRoom({target.share})) {
        close(fd);
        return Handed::kLeaving;
    }
    const Handed result = handRescan(fd, target);
    if (result == Handed::kQueued) {
        std::lock_guard<std::mutex> lock(queueMutex_);
        ++counters_.walkFound;
    }
    return result;
}

void FilesystemMonitor::noteDecidedWrite(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    std::lock_guard<std::mutex> lock(writersMutex_);
    if (unreportedWalked_.count(st.st_dev) == 0) return;
    auto& decided = walkDecided_[st.st_dev];
    if (decided.size() < kWalkDecidedCap || decided.count(st.st_ino) != 0) decided[st.st_ino] = st.st_ctim;
}

}  // namespace kvx
