#include "linux/MountView.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>

#include "util/FileUtils.h"

#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

namespace kvx {

namespace {

// "\040" and the like as mountinfo writes blanks, tabs, line feeds and '\'.
std::string decodeField(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Every folder above `point` is root's and writable by no one else, or
// sticky: no user can put a link or a mount of theirs on the way.
bool reachableByName(const std::string& point) {
    if (point.empty() || point[0] != '/') return false;
    for (size_t slash = 0; slash != std::string::npos && slash < point.size(); slash = point.find('/', slash + 1)) {
        const std::string folder = slash == 0 ? std::string("/") : point.substr(0, slash);
        struct stat st;
        if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) return false;
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) return false;
    }
    return true;
}

int openat2Call(int dirFd, const char* path, uint64_t flags, uint64_t resolve) {
    struct open_how how {};
    how.flags = flags;
    how.resolve = resolve;
    return static_cast<int>(syscall(SYS_openat2, dirFd, path, &how, sizeof(how)));
}

std::string fdPath(int fd) {
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char buffer[4096];
    const ssize_t n = readlink(link, buffer, sizeof(buffer) - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The short mount id and device of `fd` without asking its file system.
bool shortIdentity(int fd, int* id, dev_t* device) {
    struct statx stx;
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &stx) != 0 || !(stx.stx_mask & STATX_MNT_ID))
        return false;
    *id = static_cast<int>(stx.stx_mnt_id);
    *device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    return true;
}

struct Handle {
    struct file_handle handle;
    unsigned char bytes[MAX_HANDLE_SZ];
};

bool handleOf(int fd, Handle* h) {
    h->handle.handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    return name_to_handle_at(fd, "", &h->handle, &mountId, AT_EMPTY_PATH) == 0;
}

std::string resolveHandle(Handle& h, const MountView::Mount& mount) {
    const int root = MountView::OpenRoot(mount, true);
    if (root < 0) return std::string();
    const int fd = open_by_handle_at(root, &h.handle, O_PATH | O_CLOEXEC);
    close(root);
    if (fd < 0) return std::string();
    std::string path = fdPath(fd);
    close(fd);
    // A file outside the mount's root shows its path on the file system,
    // not under the mount point; a deleted one has no name.
    static const std::string kDeleted = " (deleted)";
    if (path.size() >= kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        return std::string();
    if (!FileUtil::isPathUnderFolder(path, mount.point)) return std::string();
    return path;
}

}  // namespace

std::vector<MountInfoLine> ReadMountInfo(const std::string& path) {
    std::vector<MountInfoLine> lines;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        // id, parent id, major:minor, root, mount point, ...
        std::vector<std::string> fields;
        size_t start = 0;
        while (fields.size() < 5 && start < text.size()) {
            size_t end = text.find(' ', start);
            if (end == std::string::npos) end = text.size();
            fields.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        if (fields.size() < 5) continue;
        MountInfoLine line;
        try {
            line.id = std::stoi(fields[0]);
        } catch (const std::exception&) {
            continue;
        }
        line.device = fields[2];
        line.root = decodeField(fields[3]);
        line.point = decodeField(fields[4]);
        lines.push_back(std::move(line));
    }
    return lines;
}

uint64_t MountView::UniqueMountId(int fd) {
    struct statx stx;
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID_UNIQUE, &stx) != 0 ||
        !(stx.stx_mask & STATX_MNT_ID_UNIQUE))
        return 0;
    return stx.stx_mnt_id;
}

std::map<int, MountInfoLine> ReadMountTable(const std::string& path) {
    std::map<int, MountInfoLine> table;
    for (MountInfoLine& line : ReadMountInfo(path)) table[line.id] = std::move(line);
    return table;
}

std::vector<MountView::Mount> MountView::Read(const std::vector<std::string>& paths, const std::string& mountInfo) {
    return Read(paths, ReadMountTable(mountInfo));
}

std::vector<MountView::Mount> MountView::Read(const std::vector<std::string>& paths,
                                              const std::map<int, MountInfoLine>& lines) {
    std::vector<Mount> mounts;
    for (const std::string& path : paths) {
        const int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        Mount mount;
        struct stat st;
        const bool known = shortIdentity(fd, &mount.id, &mount.device) && fstat(fd, &st) == 0;
        mount.uniqueId = UniqueMountId(fd);
        close(fd);
        const auto line = lines.find(mount.id);
        if (!known || line == lines.end()) continue;
        mount.device = st.st_dev;
        if (std::any_of(mounts.begin(), mounts.end(), [&](const Mount& m) { return m.id == mount.id; })) continue;
        mount.point = line->second.point;
        mount.wholeFs = line->second.root == "/";
        mount.reachable = reachableByName(mount.point);
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

void MountView::Set(std::vector<Mount> mounts) {
    std::lock_guard<std::mutex> lock(mutex_);
    mounts_ = std::move(mounts);
}

std::vector<MountView::Mount> MountView::Mounts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mounts_;
}

bool MountView::Find(int fd, Mount* mount) const {
    const uint64_t id = UniqueMountId(fd);
    if (id == 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Mount& m : mounts_) {
        if (m.uniqueId != id) continue;
        if (mount) *mount = m;
        return true;
    }
    return false;
}

std::string MountView::Resolve(int fd, const std::function<bool(const std::string&)>& preferred, Mount* used) const {
    struct stat st;
    Handle h;
    if (fstat(fd, &st) != 0 || !handleOf(fd, &h)) return std::string();
    std::vector<Mount> candidates;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Mount& m : mounts_)
            if (m.device == st.st_dev && m.reachable) candidates.push_back(m);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Mount& a, const Mount& b) { return a.wholeFs && !b.wholeFs; });
    std::string first;
    for (const Mount& m : candidates) {
        const std::string path = resolveHandle(h, m);
        if (path.empty()) continue;
        if (preferred && !preferred(path)) {
            if (first.empty()) {
                first = path;
                if (used) *used = m;
            }
            continue;
        }
        if (used) *used = m;
        return path;
    }
    return first;
}

std::string MountView::ResolveOn(int fd, const Mount& mount) {
    Handle h;
    return handleOf(fd, &h) ? resolveHandle(h, mount) : std::string();
}

int MountView::OpenRoot(const Mount& mount, bool readable) {
    if (!mount.reachable) {
        errno = EPERM;
        return -1;
    }
    const int fd = openat2Call(AT_FDCWD, mount.point.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, RESOLVE_NO_SYMLINKS);
    if (fd < 0) return -1;
    // Still that mount, not one stacked on it since.
    int id = -1;
    dev_t device = 0;
    const bool same = mount.uniqueId != 0 ? UniqueMountId(fd) == mount.uniqueId
                                          : shortIdentity(fd, &id, &device) && id == mount.id && device == mount.device;
    if (!same) {
        close(fd);
        errno = ESTALE;
        return -1;
    }
    if (!readable) return fd;
    const int opened = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int err = errno;
    close(fd);
    errno = err;
    return opened;
}

int MountView::OpenFolder(const Mount& mount, const std::string& folder) {
    if (!FileUtil::isPathUnderFolder(folder, mount.point)) {
        errno = EXDEV;
        return -1;
    }
    std::string relative = folder.substr(mount.point == "/" ? 1 : mount.point.size());
    while (!relative.empty() && relative[0] == '/') relative.erase(0, 1);
    if (relative.empty()) relative = ".";
    const int root = OpenRoot(mount, false);
    if (root < 0) return -1;
    const int fd = openat2Call(root, relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC,
                               RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_BENEATH);
    const int err = errno;
    close(root);
    errno = err;
    return fd;
}

}  // namespace kvx
