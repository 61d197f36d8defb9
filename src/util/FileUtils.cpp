#include "util/FileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <openssl/evp.h>
#include <sys/sendfile.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "util/Logger.h"
#include "util/StringAlgo.h"
#include "util/Sync.h"
#include "util/UserServedMounts.h"

namespace FileUtil {

namespace {

const char kTempTemplate[] = "kvx-XXXXXXXX";

bool pathExists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

std::string folderWithSlash(const char* folder) {
    std::string result;
    if (folder) {
        result = folder;
    } else {
        getTempFolder(result);
    }
    if (result.empty() || result.back() != '/') result += '/';
    return result;
}

}  // namespace

bool getTempFolder(std::string& out) {
    const char* env = getenv("TMPDIR");
    if (env && *env && pathExists(env)) {
        out = env;
    } else if (pathExists("/tmp/")) {
        out = "/tmp/";
    } else {
        out = "/var/tmp/";
    }
    if (out.back() != '/') out += '/';
    return true;
}

FILE* getTempFileAndName(const char* folder, std::string& name) {
    std::string tmpl = folderWithSlash(folder) + kTempTemplate;
    int fd = mkstemp(&tmpl[0]);
    if (fd < 0) {
        int err = errno;
        KVX_LOG_ERROR("mkstemp %s failed, errno: %d,%s", tmpl.c_str(), err, strerror(err));
        name.clear();
        return nullptr;
    }
    FILE* stream = fdopen(fd, "w+b");
    if (!stream) {
        int err = errno;
        KVX_LOG_ERROR("fdopen failed, errno: %d,%s", err, strerror(err));
        close(fd);
        unlink(tmpl.c_str());
        name.clear();
        return nullptr;
    }
    name = tmpl;
    return stream;
}

bool makeTempDir(const char* folder, std::string& path) {
    std::string tmpl = folderWithSlash(folder) + kTempTemplate;
    if (!mkdtemp(&tmpl[0])) {
        int err = errno;
        KVX_LOG_ERROR("mkdtemp %s failed, errno: %d,%s", tmpl.c_str(), err, strerror(err));
        path.clear();
        return false;
    }
    path = tmpl + "/";
    return true;
}

FILE* createTempFile() {
    std::string tmpl;
    getTempFolder(tmpl);
    tmpl += "kvx.XXXXXX";
    int fd = mkstemp(&tmpl[0]);
    if (fd >= 0) {
        unlink(tmpl.c_str());
        FILE* stream = fdopen(fd, "w+b");
        if (stream) return stream;
        close(fd);
    }
    return tmpfile();
}

bool changeMode(const char* path, mode_t mode) {
    struct stat st;
    if (stat(path, &st) != 0) {
        int err = errno;
        KVX_LOG_ERROR("The file %s cannot be accessed  failed. errno: %d, %s", path, err, strerror(err));
        return false;
    }
    if (chmod(path, mode) != 0) {
        int err = errno;
        KVX_LOG_ERROR("The chmod command failed. errno: %d, %s", err, strerror(err));
        return false;
    }
    return true;
}

int64_t getFileSize(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) {
        int err = errno;
        KVX_LOG_ERROR("stat failed for: \"%s\" errno: %d, %s", path, err, strerror(err));
        return -1;
    }
    return st.st_size;
}

bool isDirectory(const char* path) {
    struct stat st;
    return path && lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const char* path) {
    struct stat st;
    return path && lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool isPathUnderFolder(const std::string& path, const std::string& folder) {
    size_t length = folder.size();
    while (length > 0 && folder[length - 1] == '/') --length;
    if (length == 0) return !folder.empty() && !path.empty() && path[0] == '/';
    if (path.size() < length || path.compare(0, length, folder, 0, length) != 0) return false;
    return path.size() == length || path[length] == '/';
}

bool createDirectory(const char* path, int skipLevels, mode_t mode) {
    if (!path || path[0] != '/') return false;
    std::string text(path);
    int level = 0;
    for (size_t i = 1; i <= text.size(); ++i) {
        bool atSlash = i < text.size() && text[i] == '/';
        bool atEnd = i == text.size();
        if (!atSlash && !atEnd) continue;
        // A component ends here unless it is empty ("//" or a trailing '/').
        if (text[i - 1] == '/') continue;
        ++level;
        if (level <= skipLevels) continue;
        std::string prefix = text.substr(0, atSlash ? i + 1 : i);
        if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
            int err = errno;
            KVX_LOG_ERROR("Failed to create dir: \"%s\", errno: %d, %s", prefix.c_str(), err, strerror(err));
            return false;
        }
    }
    return true;
}

namespace {

// The components of `path` that name something ("" and "." dropped); false
// when one of them is "..".
bool pathComponents(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    for (size_t start = 0; start <= path.size();) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        const std::string name = path.substr(start, slash - start);
        if (name == "..") return false;
        if (!name.empty() && name != ".") names.push_back(name);
        start = slash + 1;
    }
    return true;
}

// From the folder `dir` (closed here) into its folder `name`, never through a
// link; made first with exactly `mode` (root's when run as root) when
// `create` and missing. -1 with errno set.
int stepInto(int dir, const std::string& name, bool create, mode_t mode) {
    bool made = false;
    if (create) {
        made = mkdirat(dir, name.c_str(), mode) == 0;
        if (!made && errno != EEXIST) {
            const int err = errno;
            close(dir);
            errno = err;
            return -1;
        }
    }
    const int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    struct stat st;
    // A link is refused as a link (ELOOP), not as "no folder".
    if (next < 0 && err == ENOTDIR && fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        err = ELOOP;
    close(dir);
    if (next < 0) {
        errno = err;
        return -1;
    }
    // Exactly `mode` whatever the umask, and root's even under a set-group-id
    // parent.
    if (made && (fchmod(next, mode) != 0 || (geteuid() == 0 && fchown(next, 0, 0) != 0))) {
        err = errno;
        close(next);
        errno = err;
        return -1;
    }
    return next;
}

// Walks the folders `names` from "/" (`path` absolute) or the working folder.
int walkFolders(const std::string& path, const std::vector<std::string>& names, bool create, mode_t mode) {
    int dir = open(!path.empty() && path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; dir >= 0 && i < names.size(); ++i) dir = stepInto(dir, names[i], create, mode);
    return dir;
}

}  // namespace

bool createParentFolders(const std::string& path, mode_t mode) {
    std::vector<std::string> names;
    if (path.empty() || path[0] != '/' || !pathComponents(path.substr(0, path.rfind('/')), names)) {
        errno = EINVAL;
        return false;
    }
    const int dir = walkFolders(path, names, true, mode);
    if (dir < 0) return false;
    close(dir);
    return true;
}

int openNoLinks(const std::string& path, int flags, mode_t mode) {
    std::vector<std::string> names;
    if (path.empty() || !pathComponents(path, names)) {
        errno = EINVAL;
        return -1;
    }
    if (names.empty()) return open(path[0] == '/' ? "/" : ".", flags | O_CLOEXEC, mode);
    const std::string last = names.back();
    names.pop_back();
    const int dir = walkFolders(path, names, false, 0);
    if (dir < 0) return -1;
    const int fd = openat(dir, last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    const int err = errno;
    close(dir);
    errno = err;
    return fd;
}

namespace {

// The last name of `path` and the folders before it; false (EINVAL) when
// the name is none or the folders hold "..".
bool splitParent(const std::string& path, std::string& name, std::vector<std::string>& folders) {
    const size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." ||
        !pathComponents(slash == std::string::npos ? std::string() : path.substr(0, slash), folders)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

}  // namespace

int openParentNoLinks(const std::string& path, std::string& name) {
    std::vector<std::string> names;
    if (!splitParent(path, name, names)) return -1;
    return walkFolders(path, names, false, 0);
}

namespace {

constexpr int kMaxLinks = 40;

// A link `name` in the folder `dir` that only root could have made or
// changed: root's own, in a folder of root's writable by no one else, on a
// mount whose set-user-id files the machine honours. A nosuid mount may be a
// user's medium, whose owners and modes are the user's to write.
bool trustedLink(int dir, const std::string& name) {
    struct stat link, folder;
    struct statvfs mount;
    return fstatat(dir, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) && link.st_uid == 0 &&
           fstat(dir, &folder) == 0 && folder.st_uid == 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
           fstatvfs(dir, &mount) == 0 && (mount.f_flag & ST_NOSUID) == 0;
}

bool readLinkAt(int dir, const std::string& name, std::string& target) {
    std::vector<char> buffer(PATH_MAX);
    const ssize_t n = readlinkat(dir, name.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return false;
    target.assign(buffer.data(), static_cast<size_t>(n));
    return true;
}

// The folders `names` walked from "/" (`absolute`) or the working folder,
// following the links trustedLink accepts (any link with `anyLink`), never
// into a mount a user serves (EREMOTE).
int walkFoldersTrusted(bool absolute, const std::vector<std::string>& names, bool anyLink = false) {
    std::vector<std::string> left(names.rbegin(), names.rend());  // next at the back
    int dir = open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int links = 0;
    while (dir >= 0 && !left.empty()) {
        const std::string name = left.back();
        left.pop_back();
        if (name.empty() || name == ".") continue;
        // ".." comes from a link's target (or a path followed as given):
        // the parent of the folder that held it, as the kernel takes it.
        const int next = openFolderAt(dir, name.c_str());
        if (next >= 0) {
            close(dir);
            dir = next;
            continue;
        }
        int err = errno;
        struct stat st;
        if ((err == ENOTDIR || err == ELOOP) && fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode)) {
            err = ELOOP;
            std::string target;
            if (++links <= kMaxLinks && (anyLink || trustedLink(dir, name)) && readLinkAt(dir, name, target)) {
                for (size_t end = target.size(), slash; end > 0; end = slash) {
                    slash = target.rfind('/', end - 1);
                    slash = slash == std::string::npos ? 0 : slash;
                    const size_t start = target[slash] == '/' ? slash + 1 : slash;
                    left.push_back(target.substr(start, end - start));
                }
                if (target[0] == '/') {
                    close(dir);
                    dir = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                }
                continue;
            }
        }
        close(dir);
        errno = err;
        return -1;
    }
    return dir;
}

}  // namespace

int openParentTrustedLinks(const std::string& path, std::string& name) {
    std::vector<std::string> names;
    if (!splitParent(path, name, names)) return -1;
    return walkFoldersTrusted(!path.empty() && path[0] == '/', names);
}

int openFolderFollowingLinks(const std::string& path) {
    std::vector<std::string> names;
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    for (size_t begin = 0; begin < path.size();) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        if (end > begin) names.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    return walkFoldersTrusted(path[0] == '/', names, true);
}

int openFoldersNoLinks(const std::string& path, mode_t mode) {
    std::vector<std::string> names;
    if (path.empty() || !pathComponents(path, names)) {
        errno = EINVAL;
        return -1;
    }
    return walkFolders(path, names, true, mode);
}

bool updateFileTime(const char* path, const struct timespec& mtime) {
    if (!path) return false;
    struct stat st;
    if (lstat(path, &st) != 0) {
        KVX_LOG_WARN("Invalid file: '%s', skip changing file time", path);
        return false;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = mtime;
    if (utimensat(AT_FDCWD, path, times, 0) != 0) {
        KVX_LOG_WARN("Failed to update file time for file: %s", path);
        return false;
    }
    return true;
}

struct timespec getPathMtime(const char* path) {
    struct stat st;
    if (!path || lstat(path, &st) != 0) return timespec{0, 0};
    return st.st_mtim;
}

struct timespec getFileMtime(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        KVX_LOG_ERROR("Failed to stat fd: err: %s", strerror(errno));
        return timespec{0, 0};
    }
    return st.st_mtim;
}

FileIdentity FileIdentity::of(const struct stat& st) {
    FileIdentity identity;
    identity.known = true;
    identity.device = static_cast<uint64_t>(st.st_dev);
    identity.inode = static_cast<uint64_t>(st.st_ino);
    identity.size = static_cast<int64_t>(st.st_size);
    identity.mtime = st.st_mtim;
    identity.ctime = st.st_ctim;
    return identity;
}

FileIdentity FileIdentity::ofDescriptor(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        KVX_LOG_ERROR("Failed to stat fd: err: %s", strerror(errno));
        return FileIdentity();
    }
    return of(st);
}

FileIdentity FileIdentity::ofPath(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return FileIdentity();
    return of(st);
}

bool settleForIdentity(int fd, struct stat& st) {
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return false;
    bool settled;
    switch (fs.f_type) {
        case TMPFS_MAGIC:
        case RAMFS_MAGIC:
        case HUGETLBFS_MAGIC:
            settled = false;
            break;
        case OVERLAYFS_SUPER_MAGIC:
            // Its pages belong to the file of the layer below, which only
            // a sync of this file reaches.
            settled = fdatasync(fd) == 0;
            break;
        default:
            // Pages written back are mapped read-only again.
            settled =
                sync_file_range(fd, 0, 0,
                                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) == 0;
            break;
    }
    struct stat after;
    if (fstat(fd, &after) != 0) return false;
    st = after;
    return settled;
}

bool FileIdentity::sameFile(const FileIdentity& other) const {
    return known && other.known && device == other.device && inode == other.inode && size == other.size &&
           mtime.tv_sec == other.mtime.tv_sec && mtime.tv_nsec == other.mtime.tv_nsec &&
           ctime.tv_sec == other.ctime.tv_sec && ctime.tv_nsec == other.ctime.tv_nsec;
}

bool FileIdentity::sameInode(const FileIdentity& other) const {
    return known && other.known && device == other.device && inode == other.inode;
}

int openSameFile(const std::string& path, const FileIdentity& file) {
    if (!file.known) {
        errno = EINVAL;
        return -1;
    }
    const int fd = openNoLinks(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st;
    int error = fstat(fd, &st) != 0 ? errno : 0;
    if (error == 0 && (!S_ISREG(st.st_mode) || !FileIdentity::of(st).sameInode(file))) error = ESTALE;
    if (error == 0) return fd;
    close(fd);
    errno = error;
    return -1;
}

std::string FileIdentity::text() const {
    if (!known) return std::string();
    char buffer[160];
    snprintf(buffer, sizeof(buffer), "%llu:%llu:%lld:%lld.%09ld:%lld.%09ld", static_cast<unsigned long long>(device),
             static_cast<unsigned long long>(inode), static_cast<long long>(size), static_cast<long long>(mtime.tv_sec),
             static_cast<long>(mtime.tv_nsec), static_cast<long long>(ctime.tv_sec), static_cast<long>(ctime.tv_nsec));
    return buffer;
}

bool walkDirectory(std::string& path, WalkCallback callback, void* userData, int flags) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    if (path.empty() || path.back() != '/') path += '/';
    const size_t base = path.size();
    struct stat scratch;
    while (struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        path.resize(base);
        path += name;
        int type = entry->d_type;
        const struct stat* status = nullptr;
        if (type == DT_UNKNOWN || (flags & kWalkStat)) {
            if (lstat(path.c_str(), &scratch) == 0) {
                type = S_ISDIR(scratch.st_mode) ? kTypeDirectory : S_ISREG(scratch.st_mode) ? kTypeRegular : 0;
                if (flags & kWalkStat) status = &scratch;
            } else {
                type = kTypeUnknown;
            }
        }
        if (type == kTypeDirectory && (flags & kWalkRecurse)) walkDirectory(path, callback, userData, flags);
        bool goOn = callback(path.c_str(), type, status, userData);
        path.resize(base);
        if (!goOn) break;
    }
    closedir(dir);
    return true;
}

void walkDirectoryPath(const char* path, WalkCallback callback, void* userData, int flags) {
    std::string copy(path);
    walkDirectory(copy, callback, userData, flags);
}

bool removeDirectoryCallback(const char* path, int type, const struct stat* status, void* userData) {
    bool* failed = static_cast<bool*>(userData);
    int rc = type == kTypeDirectory ? rmdir(path) : unlink(path);
    if (rc != 0) {
        KVX_LOG_WARN("Failed to remove file: '%s', errno: %d", path, errno);
        *failed = true;
        return false;
    }
    *failed = false;
    return true;
}

bool removeDirectory(const char* path) {
    std::string work(path);
    bool failed = false;
    bool walked = walkDirectory(work, &removeDirectoryCallback, &failed, kWalkRecurse);
    if (!walked || failed || rmdir(path) != 0) {
        KVX_LOG_ERROR("Failed to remove directory: '%s', errno: %d", path, errno);
        return false;
    }
    return true;
}

int randomizeFileName(std::string& path) {
    size_t pos = path.find_last_of("./");
    if (pos == std::string::npos) {
        KVX_LOG_ERROR("Invalid filename, aborting...");
        return -1;
    }
    std::string stem = path;
    std::string extension;
    if (path[pos] == '.') {
        stem = path.substr(0, pos);
        extension = path.substr(pos);
    }
    std::string tmpl = stem + "-XXXXXXXX";
    int fd = mkstemp(&tmpl[0]);
    if (fd < 0) {
        int err = errno;
        KVX_LOG_ERROR("mktemp %s failed, errno: %d,%s", tmpl.c_str(), err, strerror(err));
        return -1;
    }
    close(fd);
    unlink(tmpl.c_str());
    path = tmpl + extension;
    return 0;
}

namespace {

// Copies `size` bytes from `in` to `out` with sendfile and syncs `out`;
// 0 or the error number.
int copyAndSync(int in, int out, off_t size) {
    off_t copied = 0;
    while (copied < size) {
        ssize_t n = sendfile(out, in, nullptr, static_cast<size_t>(size - copied));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;  // the source shrank under us
        copied += n;
    }
    return fsync(out) != 0 ? errno : 0;
}

// A new file `name` in folder `dir` (O_EXCL, no link followed, 0600); when the
// name is taken and `vary` is set, a unique variant as randomizeFileName
// makes it, `name` then holding the variant. -1 with errno set.
int createNewAt(int dir, std::string& name, bool vary) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string extension = stem.size() == name.size() ? std::string() : name.substr(dot);
    std::string candidate = name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = openat(dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            name = candidate;
            return fd;
        }
        if (errno != EEXIST || !vary) return -1;
        unsigned char random[6];
        if (getentropy(random, sizeof random) != 0) return -1;
        candidate = stem + "-XX";
        for (unsigned char r : random) candidate += kLetters[r % (sizeof kLetters - 1)];
        candidate += extension;
    }
    errno = EEXIST;
    return -1;
}

// moveFile for files in folders other users control: every name is reached
// relative to its folder, opened without following a link.
int moveFileSafely(const char* source, std::string& destination, bool overwrite, bool touch, bool wipe,
                   const std::function<bool(int fd)>& accept) {
    auto failed = [](const char* what, const std::string& path, int err) {
        KVX_LOG_ERROR("Failed to %s: %s, errno: %d,%s", what, path.c_str(), err, strerror(err));
        return err;
    };
    std::string sourceName;
    const int sourceDir = openParentTrustedLinks(source, sourceName);
    if (sourceDir < 0) return failed("open source file", source, errno);
    const int in = openat(sourceDir, sourceName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    struct stat st;
    int err = in < 0 ? errno : fstat(in, &st) != 0 ? errno : 0;
    if (err == 0 && (!S_ISREG(st.st_mode) || st.st_nlink != 1)) err = S_ISREG(st.st_mode) ? EMLINK : EINVAL;
    if (err == 0 && accept && !accept(in)) err = ESTALE;
    std::string name;
    int destinationDir = -1, out = -1;
    if (err != 0) {
        failed("open source file", source, err);
    } else if ((destinationDir = openParentTrustedLinks(destination, name)) < 0 ||
               (out = createNewAt(destinationDir, name, !overwrite)) < 0) {
        err = failed("open destination file", destination, errno);
    } else {
        destination = destination.substr(0, destination.rfind('/') + 1) + name;
        err = copyAndSync(in, out, st.st_size);
        if (err != 0) {
            KVX_LOG_ERROR("Failed to copy file: %s -> %s, errno: %d,%s", source, destination.c_str(), err,
                          strerror(err));
            unlinkat(destinationDir, name.c_str(), 0);
        }
    }
    if (err == 0) {
        if (wipe) {
            KVX_LOG_DEBUG("Deleting contents of the file");
            // Truncate through a writable handle of the very file copied.
            const int rw =
                openat(sourceDir, sourceName.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
            struct stat again;
            if (rw >= 0 && fstat(rw, &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino &&
                ftruncate(rw, 0) != 0) {
                KVX_LOG_WARN("truncate failed, errno: %d, %s", errno, strerror(errno));
            }
            if (rw >= 0) close(rw);
        }
        KVX_LOG_DEBUG("Deleting the file");
        struct stat named;
        if (fstatat(sourceDir, sourceName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != st.st_dev ||
            named.st_ino != st.st_ino) {
            KVX_LOG_ERROR("unlink failed, errno: %d, %s", EBUSY, strerror(EBUSY));
        } else if (unlinkat(sourceDir, sourceName.c_str(), 0) != 0) {
            const int e = errno;
            KVX_LOG_ERROR("unlink failed, errno: %d, %s", e, strerror(e));
        }
        if (touch) futimens(out, nullptr);
    }
    for (int fd : {out, destinationDir, in, sourceDir})
        if (fd >= 0) close(fd);
    return err;
}

}  // namespace

int moveFile(const char* source, std::string& destination, bool overwrite, bool touch, bool wipe, bool safe,
             const std::function<bool(int fd)>& accept) {
    if (safe) return moveFileSafely(source, destination, overwrite, touch, wipe, accept);
    struct stat st;
    if (!overwrite && lstat(destination.c_str(), &st) == 0) {
        // Never fall back to overwriting what the caller asked to keep.
        if (randomizeFileName(destination) != 0) return EEXIST;
    }
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        int err = errno;
        KVX_LOG_ERROR("Failed to open source file: %s, errno: %d,%s", source, err, strerror(err));
        return err;
    }
    if (fstat(in, &st) != 0) {
        int err = errno;
        KVX_LOG_ERROR("Failed to stat source file: %s, errno: %d,%s", source, err, strerror(err));
        close(in);
        return err;
    }
    struct stat existing;
    if (stat(destination.c_str(), &existing) == 0 && existing.st_dev == st.st_dev && existing.st_ino == st.st_ino) {
        // Truncating the destination would destroy the source.
        KVX_LOG_ERROR("Failed to copy file: %s -> %s, errno: %d,%s", source, destination.c_str(), EINVAL,
                      strerror(EINVAL));
        close(in);
        return EINVAL;
    }
    int out = open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        int err = errno;
        KVX_LOG_ERROR("Failed to open destination file: %s, errno: %d,%s", destination.c_str(), err, strerror(err));
        close(in);
        return err;
    }
    const int err = copyAndSync(in, out, st.st_size);
    if (err != 0) {
        KVX_LOG_ERROR("Failed to copy file: %s -> %s, errno: %d,%s", source, destination.c_str(), err, strerror(err));
        close(in);
        close(out);
        unlink(destination.c_str());
        return err;
    }
    if (wipe) {
        KVX_LOG_DEBUG("Deleting contents of the file");
        if (truncate(source, 0) != 0) KVX_LOG_WARN("truncate failed, errno: %d, %s", errno, strerror(errno));
    }
    KVX_LOG_DEBUG("Deleting the file");
    if (unlink(source) != 0) {
        int e = errno;
        KVX_LOG_ERROR("unlink failed, errno: %d, %s", e, strerror(e));
    }
    if (touch) futimens(out, nullptr);
    close(in);
    close(out);
    return 0;
}

}  // namespace FileUtil

namespace FileHash {

namespace {

const size_t kReadChunk = 16232;

// The file last hashed by md5OfFile. A hit needs the same path and the same
// file unchanged (FileUtil::FileIdentity); entries are replaced whole.
struct HashCache {
    Mutex mutex;
    std::string path;
    FileUtil::FileIdentity file;
    std::string md5;
};

HashCache& hashCache() {
    static HashCache* cache = new HashCache();  // lives until exit, used from any thread
    return *cache;
}

}  // namespace

void getStreamMd5(FILE* stream, std::string& out, bool asHex) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadChunk]);
    size_t n;
    while ((n = fread(buffer.get(), 1, kReadChunk, stream)) > 0) EVP_DigestUpdate(ctx.get(), buffer.get(), n);
    if (ferror(stream)) {
        KVX_LOG_ERROR("Failed to read file");
        return;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return;
    if (asHex) {
        StringAlgo::hexEncode(digest, length, out);
    } else {
        out.assign(reinterpret_cast<char*>(digest), length);
    }
}

bool getFileMd5Hash(const char* path, std::string& out, bool asHex) {
    FILE* stream = fopen(path, "rbe");
    if (!stream) {
        KVX_LOG_ERROR("Could not open file'%s', errno: %d", path, errno);
        out.clear();
        return false;
    }
    getStreamMd5(stream, out, asHex);
    fclose(stream);
    return true;
}

bool getDescriptorMd5(int fd, std::string& out, uint64_t limit) {
    out.clear();
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return false;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadChunk]);
    off_t offset = 0;
    while (static_cast<uint64_t>(offset) < limit) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadChunk, limit - static_cast<uint64_t>(offset)));
        const ssize_t n = pread(fd, buffer.get(), want, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            KVX_LOG_ERROR("Failed to read file");
            return false;
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<size_t>(n));
        offset += n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return false;
    StringAlgo::hexEncode(digest, length, out);
    return true;
}

void md5OfFile(const char* path, std::string& out) {
    std::string target(path);
    struct stat st;
    if (stat(target.c_str(), &st) != 0) {
        size_t cut = target.find("*[");
        if (cut == std::string::npos) cut = target.find(" -> ");
        if (cut == std::string::npos) return;
        target.resize(cut);
    }
    HashCache& cache = hashCache();
    {
        MutexLocker lock(cache.mutex);
        if (stat(target.c_str(), &st) != 0) {
            int err = errno;
            KVX_LOG_WARN("Failed to stat. errno: %d, %s (%s)", err, strerror(err), target.c_str());
        } else if (target == cache.path && FileUtil::FileIdentity::of(st).sameFile(cache.file)) {
            out = cache.md5;
            return;
        }
    }
    FILE* stream = fopen(target.c_str(), "rbe");
    if (!stream) {
        int err = errno;
        if (err == ENOENT) {
            KVX_LOG_WARN("File %s does not exist anymore. Skipping hash computation.", target.c_str());
        } else {
            KVX_LOG_WARN("Failed to open: %s, errno: %d", target.c_str(), err);
        }
        return;
    }
    struct stat before, after;
    bool haveBefore = fstat(fileno(stream), &before) == 0;
    std::string md5;
    getStreamMd5(stream, md5, true);
    bool unchanged = haveBefore && fstat(fileno(stream), &after) == 0 &&
                     FileUtil::FileIdentity::of(before).sameFile(FileUtil::FileIdentity::of(after));
    fclose(stream);
    if (md5.empty()) return;
    out = md5;
    // Cache only what was hashed from one unchanged version of the file, so
    // the cached text always belongs to the key it is stored under.
    if (!unchanged) return;
    MutexLocker lock(cache.mutex);
    cache.path = target;
    cache.file = FileUtil::FileIdentity::of(before);
    cache.md5 = md5;
}

void md5OfDescriptor(int fd, const std::string& path, std::string& out) {
    struct stat before;
    if (fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) return;
    const FileUtil::FileIdentity file = FileUtil::FileIdentity::of(before);
    HashCache& cache = hashCache();
    {
        MutexLocker lock(cache.mutex);
        if (path == cache.path && file.sameFile(cache.file)) {
            out = cache.md5;
            return;
        }
    }
    std::string md5;
    if (!getDescriptorMd5(fd, md5, static_cast<uint64_t>(before.st_size))) return;
    out = md5;
    struct stat after;
    if (fstat(fd, &after) != 0 || !file.sameFile(FileUtil::FileIdentity::of(after))) return;
    MutexLocker lock(cache.mutex);
    cache.path = path;
    cache.file = file;
    cache.md5 = md5;
}

}  // namespace FileHash
