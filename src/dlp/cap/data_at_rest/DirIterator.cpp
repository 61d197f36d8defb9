#include "dlp/cap/data_at_rest/DirIterator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/FileUtils.h"
#include "util/Logger.h"

namespace kvx {

int openDiscoveredFileAt(int folder, const std::string& name, struct stat& st) {
    struct stat folderStat;
    if (fstat(folder, &folderStat) != 0) return -1;
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    int error = 0;
    if (fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        error = EINVAL;
    } else if (st.st_dev != folderStat.st_dev) {
        error = EXDEV;  // a mount over the name
    }
    if (error == 0) return fd;
    close(fd);
    errno = error;
    return -1;
}

int openDiscoveredFile(const std::string& path, struct stat& st) {
    std::string name;
    const int folder = FileUtil::openParentTrustedLinks(path, name);
    if (folder < 0) return -1;
    const int fd = openDiscoveredFileAt(folder, name, st);
    const int error = errno;
    close(folder);
    errno = error;
    return fd;
}

}  // namespace kvx

DirIterator::DirIterator(const std::string& folder, SkipFilter filter, void* filterContext, bool recursive,
                         size_t maxDepth)
    : m_filter(filter), m_filterContext(filterContext), m_recursive(recursive), m_maxDepth(maxDepth), m_path(folder) {
    if (openLevel(-1, nullptr)) findNext();
}

DirIterator::~DirIterator() {
    closeAll();
}

void DirIterator::closeAll() {
    m_levels.clear();
}

const kvx::DbFile& DirIterator::next() {
    m_output = m_pending;
    m_outputFolder = m_pendingFolder;
    findNext();
    return m_output;
}

bool DirIterator::openLevel(int parentFd, const char* name) {
    if (!m_path.empty() && m_path.back() != '/') m_path += '/';
    int fd;
    if (parentFd < 0) {
        fd = open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        // Relative to the open parent and without following a link, so an
        // entry swapped for a link after it was listed is not entered.
        fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        int error = errno;
        if (fd >= 0) close(fd);
        KVX_LOG_ERROR("opendir failed: %d, %s for: %s", error, strerror(error), m_path.c_str());
        return false;
    }
    struct stat st;
    if (fstat(dirfd(dir), &st) != 0) {
        closedir(dir);
        return false;
    }
    for (const Level& level : m_levels) {
        if (level.device == st.st_dev && level.inode == st.st_ino) {
            KVX_LOG_WARN("folder loop skipped: %s", m_path.c_str());
            closedir(dir);
            return false;
        }
    }
    m_levels.push_back(Level{std::shared_ptr<DIR>(dir, closedir), m_path.size(), st.st_dev, st.st_ino});
    return true;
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
            m_levels.pop_back();
            continue;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        m_path += name;
        if (m_filter && m_filter(m_path, m_filterContext)) continue;

        unsigned char type = entry->d_type;
        struct stat st;
        if (type == DT_UNKNOWN || type == DT_REG) {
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
            KVX_LOG_WARN("folder too deep, not entered: %s", m_path.c_str());
            continue;
        }
        // `level` may move when the new level is added.
        int parentFd = dirfd(level.dir.get());
        openLevel(parentFd, name);
    }
    m_path.clear();
}
