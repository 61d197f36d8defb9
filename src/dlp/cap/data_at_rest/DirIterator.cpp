#include "dlp/cap/data_at_rest/DirIterator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/FileUtils.h"
#include "util/Logger.h"
#include "util/UserServedMounts.h"

namespace kvx {

int openDiscoveredFileAt(int folder, const std::string& name, struct stat& st, bool waitForLease) {
    struct stat folderStat;
    if (fstat(folder, &folderStat) != 0) return -1;
    uint64_t folderMount = 0, mount = 0;
    if (!FileUtil::mountIdAt(folder, "", folderMount)) return -1;
    // Looked up in the folder, not in a mount over the name: what is there
    // is known before anything opens it.
    const int path = openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (path < 0) return -1;
    int error = 0;
    struct stat pathStat;
    if (!FileUtil::mountIdAt(path, "", mount)) {
        error = errno;
    } else if (mount != folderMount) {
        error = EXDEV;  // a mount over the name
    } else if (fstat(path, &pathStat) != 0) {
        error = errno;
    } else if (S_ISLNK(pathStat.st_mode)) {
        error = ELOOP;
    } else if (!S_ISREG(pathStat.st_mode)) {
        error = EINVAL;
    }
    int fd = -1;
    if (error == 0) {
        // The very file looked up, whatever is put over its name meanwhile.
        const std::string self = "/proc/self/fd/" + std::to_string(path);
        fd = open(self.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | (waitForLease ? 0 : O_NONBLOCK));
        if (fd < 0) error = errno;
    }
    close(path);
    if (fd >= 0) {
        if (fstat(fd, &st) != 0) {
            error = errno;
        } else if (!S_ISREG(st.st_mode)) {
            error = EINVAL;
        } else if (st.st_dev != folderStat.st_dev) {
            error = EXDEV;
        }
    }
    if (error == 0) return fd;
    if (fd >= 0) close(fd);
    errno = error;
    return -1;
}

int openDiscoveredFile(const std::string& path, struct stat& st, bool waitForLease) {
    std::string name;
    const int folder = FileUtil::openParentTrustedLinks(path, name);
    if (folder < 0) return -1;
    const int fd = openDiscoveredFileAt(folder, name, st, waitForLease);
    const int error = errno;
    close(folder);
    errno = error;
    return fd;
}

}  // namespace kvx

namespace {

bool isFolder(int fd, dev_t device, ino_t inode) {
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

}  // namespace

DirIterator::DirIterator(const std::string& folder, SkipFilter filter, void* filterContext, bool recursive,
                         size_t maxOpen, size_t maxDepth)
    : m_filter(filter),
      m_filterContext(filterContext),
      m_recursive(recursive),
      m_maxOpen(maxOpen < 2 ? 2 : maxOpen),
      m_maxDepth(maxDepth),
      m_path(folder) {
    if (openLevel(-1, nullptr)) findNext();
}

DirIterator::~DirIterator() {
    closeAll();
}

void DirIterator::closeAll() {
    m_levels.clear();
    m_onDescent.clear();
}

const kvx::DbFile& DirIterator::next() {
    m_output = m_pending;
    m_outputFolder = m_pendingFolder;
    findNext();
    return m_output;
}

std::vector<std::string> DirIterator::leftOutFolders() const {
    std::vector<std::string> paths;
    for (const LeftOut& entry : m_leftOutNamed) paths.push_back(entry.path);
    return paths;
}

void DirIterator::leftOut(const std::string& path, bool tooDeep) {
    ++m_leftOut;
    if (tooDeep) {
        if (m_tooDeepNamed >= kLeftOutNamed) return;
        ++m_tooDeepNamed;
    } else if (m_leftOutNamed.size() - m_tooDeepNamed >= kLeftOutKept) {
        return;
    }
    m_leftOutNamed.push_back(LeftOut{path, tooDeep});
}

bool DirIterator::openLevel(int parentFd, const char* name) {
    if (!m_path.empty() && m_path.back() != '/') m_path += '/';
    // Relative to the open parent and without following a link, so an entry
    // swapped for a link after it was listed is not entered; neither is a
    // mount a user serves.
    const int fd = parentFd < 0 ? FileUtil::openFolderFollowingLinks(m_path) : FileUtil::openFolderAt(parentFd, name);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        int error = errno;
        if (fd >= 0) close(fd);
        if (error == EREMOTE) {
            KVX_LOG_WARN("folder on a file system a user serves, left out: %s", m_path.c_str());
        } else {
            KVX_LOG_ERROR("opendir failed: %d, %s for: %s", error, strerror(error), m_path.c_str());
        }
        if (error != ENOENT) leftOut(m_path);
        return false;
    }
    struct stat st;
    uint64_t mount = 0;
    if (fstat(dirfd(dir), &st) != 0 || !FileUtil::mountIdAt(dirfd(dir), "", mount)) {
        const int error = errno;
        closedir(dir);
        KVX_LOG_ERROR("opendir failed: %d, %s for: %s", error, strerror(error), m_path.c_str());
        leftOut(m_path);
        return false;
    }
    if (!m_onDescent.insert({st.st_dev, st.st_ino}).second) {
        KVX_LOG_WARN("folder loop skipped: %s", m_path.c_str());
        closedir(dir);
        return false;
    }
    m_levels.push_back(Level{std::shared_ptr<DIR>(dir, closedir), m_path.size(), st.st_dev, st.st_ino, mount, 0});
    // Open are the start folder and the levels from m_firstOpen on; past the
    // bound the uppermost of those is closed at its place.
    if (m_levels.size() > 1 && 1 + m_levels.size() - m_firstOpen > m_maxOpen) {
        Level& closing = m_levels[m_firstOpen];
        closing.position = telldir(closing.dir.get());
        closing.dir.reset();
        ++m_firstOpen;
    }
    return true;
}

void DirIterator::popLevel() {
    m_onDescent.erase({m_levels.back().device, m_levels.back().inode});
    m_levels.pop_back();
    if (m_firstOpen > m_levels.size()) m_firstOpen = m_levels.size();
}

int DirIterator::reopenByName(size_t index, size_t& reached) {
    // Every level between the start folder and `index` is closed.
    reached = 0;
    int fd = -1;
    for (size_t i = 1; i <= index; ++i) {
        const size_t from = m_levels[i - 1].pathLength;
        const std::string name = m_path.substr(from, m_levels[i].pathLength - from - 1);
        const int next = FileUtil::openFolderAt(fd >= 0 ? fd : dirfd(m_levels[0].dir.get()), name.c_str());
        if (next >= 0 && !isFolder(next, m_levels[i].device, m_levels[i].inode)) {
            close(next);
            break;
        }
        if (next < 0) break;
        if (fd >= 0) close(fd);
        fd = next;
        reached = i;
    }
    return fd;
}

void DirIterator::leaveLevel() {
    std::shared_ptr<DIR> below = m_levels.back().dir;
    popLevel();
    while (!m_levels.empty() && !m_levels.back().dir) {
        const size_t index = m_levels.size() - 1;
        // Through ".." of the folder just left, or by name from the start
        // folder; either only to the very folder walked before.
        int fd = below ? FileUtil::openFolderAt(dirfd(below.get()), "..") : -1;
        if (fd >= 0 && !isFolder(fd, m_levels[index].device, m_levels[index].inode)) {
            close(fd);
            fd = -1;
        }
        below.reset();
        size_t reached = index;
        if (fd < 0) fd = reopenByName(index, reached);
        while (m_levels.size() > reached + 1) {
            const std::string path = m_path.substr(0, m_levels.back().pathLength);
            KVX_LOG_WARN("folder no longer the one walked, rest left out: %s", path.c_str());
            leftOut(path);
            popLevel();
        }
        if (reached == 0) break;  // the start folder, never closed
        DIR* dir = fdopendir(fd);
        Level& level = m_levels.back();
        if (!dir) {
            close(fd);
            const std::string path = m_path.substr(0, level.pathLength);
            KVX_LOG_WARN("folder no longer the one walked, rest left out: %s", path.c_str());
            leftOut(path);
            popLevel();
            continue;
        }
        seekdir(dir, level.position);
        if (!FileUtil::mountIdAt(dirfd(dir), "", level.mount)) level.mount = 0;
        level.dir.reset(dir, closedir);
        m_firstOpen = m_levels.size() - 1;
    }
}

void DirIterator::findNext() {
    m_pending.file_name.clear();
    m_pendingFolder.reset();
    while (!m_levels.empty()) {
        Level& level = m_levels.back();
        m_path.resize(level.pathLength);
        errno = 0;
        struct dirent* entry = readdir(level.dir.get());
        if (!entry) {
            if (errno != 0) {
                const int error = errno;
                KVX_LOG_ERROR("folder not read to its end: %d, %s for: %s", error, strerror(error), m_path.c_str());
                leftOut(m_path);
            }
            leaveLevel();
            continue;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        m_path += name;
        if (m_filter && m_filter(m_path, m_filterContext)) continue;

        unsigned char type = entry->d_type;
        struct stat st;
        if (type == DT_UNKNOWN || type == DT_REG) {
            // A mount over the name is not asked for its file's attributes
            // when a user serves it.
            uint64_t mount = 0;
            if (!FileUtil::mountIdAt(dirfd(level.dir.get()), name, mount)) continue;
            if (mount != level.mount && FileUtil::isServedByUser(mount)) {
                KVX_LOG_WARN("file on a file system a user serves, not read: %s", m_path.c_str());
                leftOut(m_path);
                continue;
            }
            // Relative to the open folder: no walk of the whole path again.
            if (fstatat(dirfd(level.dir.get()), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                type = DT_DIR;
            } else if (S_ISREG(st.st_mode)) {
                type = DT_REG;
            } else {
                type = DT_UNKNOWN;
            }
        }
        if (type == DT_REG) {
            m_pending = kvx::DbFile(0);
            m_pending.setPath(m_path, st);
            m_pendingFolder = level.dir;
            m_path.resize(level.pathLength);
            return;
        }
        if (type != DT_DIR || !m_recursive) continue;
        if (m_levels.size() >= m_maxDepth) {
            m_path += '/';
            KVX_LOG_WARN("folder too deep, left out: %s", m_path.c_str());
            leftOut(m_path, true);
            continue;
        }
        // `level` may move when the new level is added.
        int parentFd = dirfd(level.dir.get());
        openLevel(parentFd, name);
    }
    m_path.clear();
}
