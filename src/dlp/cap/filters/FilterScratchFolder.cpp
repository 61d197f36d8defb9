#include "dlp/cap/filters/FilterScratchFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/FileUtils.h"
#include "util/Logger.h"

namespace cf {

namespace {

// Removes every entry of the open folder `fd` (its path is `root`).
void removeLeftovers(int fd, const std::string& root) {
    int dirFd = dup(fd);
    if (dirFd < 0) return;
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return;
    }
    int removed = 0;
    while (struct dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        bool ok = S_ISDIR(st.st_mode) ? FileUtil::removeDirectory((root + name).c_str()) : unlinkat(fd, name, 0) == 0;
        if (ok) ++removed;
    }
    closedir(dir);
    if (removed > 0) KVX_LOG_INFO("Removed %d leftover temporary files from '%s'", removed, root.c_str());
}

}  // namespace

ScratchFolder& ScratchFolder::instance() {
    static ScratchFolder folder;
    return folder;
}

std::string ScratchFolder::defaultRoot() {
    std::string root;
    FileUtil::getTempFolder(root);
    return root + "kvx-filters-" + std::to_string(geteuid()) + "/";
}

ScratchFolder::~ScratchFolder() {
    releaseLocked();
}

std::string ScratchFolder::path() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_prepared) prepareLocked();
    return m_path;
}

void ScratchFolder::setRoot(const std::string& root) {
    std::lock_guard<std::mutex> lock(m_mutex);
    releaseLocked();
    m_root = root;
    if (!m_root.empty() && m_root.back() != '/') m_root += '/';
}

uint64_t ScratchFolder::maxCopyBytes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_maxCopyBytes;
}

void ScratchFolder::setMaxCopyBytes(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_maxCopyBytes = bytes;
}

void ScratchFolder::releaseLocked() {
    if (m_lockFd >= 0) close(m_lockFd);
    m_lockFd = -1;
    m_path.clear();
    m_prepared = false;
}

void ScratchFolder::prepareLocked() {
    m_prepared = true;
    const std::string root = m_root.empty() ? defaultRoot() : m_root;
    // Without its trailing '/', so that a link in its place is not followed.
    const std::string bare = root.size() > 1 ? root.substr(0, root.size() - 1) : root;
    const char* problem = nullptr;
    int err = 0;

    if (mkdir(bare.c_str(), 0700) != 0 && errno != EEXIST) {
        problem = "cannot create it";
        err = errno;
    }
    int fd = -1;
    if (!problem) {
        fd = open(bare.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            problem = "cannot open it as a folder";
            err = errno;
        }
    }
    struct stat st;
    if (!problem && (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))) problem = "not a folder";
    if (!problem && st.st_uid != geteuid()) problem = "owned by another user";
    if (!problem && (st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
        problem = "cannot make it private";
        err = errno;
    }
    if (!problem) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) removeLeftovers(fd, root);
        // Shared from now on: other processes may use the folder, none cleans it.
        if (flock(fd, LOCK_SH) != 0) {
            problem = "cannot lock it";
            err = errno;
        }
    }
    if (!problem) {
        m_lockFd = fd;
        m_path = root;
        return;
    }
    if (fd >= 0) close(fd);
    KVX_LOG_ERROR("Cannot use the temporary folder '%s': %s%s%s", root.c_str(), problem, err ? ", " : "",
                  err ? strerror(err) : "");
    std::string fallback;
    if (FileUtil::makeTempDir(nullptr, fallback)) {
        KVX_LOG_WARN("Temporary copies of this process go to '%s'", fallback.c_str());
        m_path = fallback;
    }
}

ScratchCopy::~ScratchCopy() {
    remove();
}

bool ScratchCopy::create() {
    remove();
    std::string folder = ScratchFolder::instance().path();
    if (folder.empty()) {
        KVX_LOG_ERROR("Failed to create temporary file: no private temporary folder");
        return false;
    }
    m_stream = FileUtil::getTempFileAndName(folder.c_str(), m_path);
    if (!m_stream) return false;
    m_size = 0;
    m_cap = ScratchFolder::instance().maxCopyBytes();
    m_capped = false;
    m_writeFailed = false;
    return true;
}

size_t ScratchCopy::append(const uint8_t* data, size_t size) {
    if (!m_stream || m_writeFailed) return 0;
    size_t room = m_size >= m_cap ? 0 : static_cast<size_t>(std::min<uint64_t>(m_cap - m_size, size));
    if (room < size && !m_capped) {
        m_capped = true;
        KVX_LOG_WARN("Temporary copy limit of %llu bytes reached, the rest of the input is not copied: '%s'",
                     static_cast<unsigned long long>(m_cap), m_path.c_str());
    }
    size_t written = room ? std::fwrite(data, 1, room, m_stream) : 0;
    m_size += written;
    if (written < room) {
        int err = errno;
        m_writeFailed = true;
        KVX_LOG_ERROR("Failed to write temporary file '%s', errno: %d (%s)", m_path.c_str(), err, strerror(err));
        return written;
    }
    return size;
}

bool ScratchCopy::close() {
    if (!m_stream) return !m_writeFailed;
    bool ok = std::fflush(m_stream) == 0;
    ok = std::fclose(m_stream) == 0 && ok;
    m_stream = nullptr;
    if (!ok) m_writeFailed = true;
    return !m_writeFailed;
}

int ScratchCopy::remove() {
    if (m_stream) std::fclose(m_stream);
    m_stream = nullptr;
    int result = 0;
    if (!m_path.empty() && unlink(m_path.c_str()) != 0) result = errno;
    m_path.clear();
    return result;
}

}  // namespace cf
