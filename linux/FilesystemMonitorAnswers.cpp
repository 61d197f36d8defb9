// The remembered answers of FilesystemMonitor: ignore marks of the access
// group, and the notification group that reports renames and new links.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "linux/FilesystemMonitor.h"
#include "linux/FilesystemMonitorDetail.h"
#include "util/FileUtils.h"
#include "util/Logger.h"
#include "util/Process.h"

namespace kvx {

using namespace fsmon;

namespace {

// A remembered folder: opens and reads of the files directly in it.
constexpr uint64_t kFolderIgnoreMask = FAN_OPEN_PERM | FAN_ACCESS_PERM | FAN_EVENT_ON_CHILD;
// A remembered file: its opens and reads are left to the kernel. The opens
// of a decided one are still asked by the opens group.
constexpr uint64_t kFileIgnoreMask = FAN_OPEN_PERM | FAN_ACCESS_PERM;
constexpr uint64_t kAskedOpens = FAN_OPEN_PERM;
// What the notification group hears of a marked file system: new names.
// A new hard link changes the file's link count: FAN_ATTRIB.
constexpr uint64_t kChangesMask = FAN_MOVED_TO | FAN_ATTRIB | FAN_ONDIR;
constexpr size_t kFsidSize = 8;

#ifndef AT_HANDLE_FID
#define AT_HANDLE_FID 0x200  // the handle fanotify reports, not one to open by
#endif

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
    if (fsid.size() != kFsidSize) return std::string();
    const std::string handle = handleBytes(fd, "", AT_EMPTY_PATH | AT_HANDLE_FID);
    return handle.empty() ? std::string() : fsid + handle;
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

// `fd`'s file still has `path` as its name and no other link.
bool onlyName(int fd, const std::string& path) {
    struct stat st;
    return FilesystemMonitor::GetFilePathFromFd(fd) == path && fstat(fd, &st) == 0 && st.st_nlink == 1;
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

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
    return changesFd_ >= 0 && opensFd_ >= 0 && rememberingWorks_ && rememberCap_ > 0;
}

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
    // Inode marks of the access group and of the opens group are all
    // remembered answers; the reads are asked again first.
    if (fanotify_mark(fanotifyFd_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr) != 0)
        KVX_LOG_WARN("failed to drop remembered answers; errno: %d", errno);
    if (opensFd_ >= 0 && fanotify_mark(opensFd_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr) != 0)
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
    const uint64_t mask = folder ? kFolderIgnoreMask : kFileIgnoreMask;
    // The opens group asks first: no open is missed by both groups.
    const bool asked =
        !askOpens || fanotify_mark(opensFd_, FAN_MARK_ADD | FAN_MARK_EVICTABLE, kAskedOpens, fd, nullptr) == 0;
    const bool ignored = asked && fanotify_mark(fanotifyFd_, flags, mask, fd, nullptr) == 0;
    if (!ignored) {
        const int err = errno;
        if (asked && askOpens) unrememberLocked(fd, false, std::string());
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
        (folder || markObject(opensFd_, FAN_MARK_REMOVE, kAskedOpens, fd) == 0 || errno == ENOENT)) {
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

void FilesystemMonitor::drainOpens() {
    if (opensFd_ < 0) return;
    readRecords<4800>(
        opensFd_, [] { return true; },
        [this](const struct fanotify_event_metadata& metadata, const char*) {
            // The queue is unlimited: every record has its file.
            if (metadata.fd < 0) return;
            uint32_t answer = FAN_ALLOW;
            if (metadata.vers == FANOTIFY_METADATA_VERSION) {
                checkOpened(metadata.fd);
                // A writer of a write-watched file system is followed.
                struct stat st;
                if (metadata.pid != ownPid_ && fstat(metadata.fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    removableFileSystem(st.st_dev) && !Process::isOwnChild(metadata.pid) && mayBeWritten(metadata.fd) &&
                    noteWriteOpen(metadata.fd, st, metadata.pid, kShareOfPid) == WriteOpen::kFull)
                    answer = writersFullAnswer(metadata.fd, metadata.pid);
            }
            struct fanotify_response response;
            response.fd = metadata.fd;
            response.response = answer;
            if (write(opensFd_, &response, sizeof(response)) != static_cast<ssize_t>(sizeof(response)))
                KVX_LOG_WARN("Failed to WriteResponse (ignoring) errno: %d", errno);
            close(metadata.fd);
        });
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
        return m.second.known && m.second.device == device && (m.second.mask & FAN_CLOSE_WRITE) != 0;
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
    // ... and a file only as a path.
    const int fd = openHandleInKey(mountFd, key, kFsidSize, (folder ? O_DIRECTORY | O_RDONLY : O_PATH) | O_CLOEXEC);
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
