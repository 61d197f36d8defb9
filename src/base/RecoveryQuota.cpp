#include "base/RecoveryQuota.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "util/FileUtils.h"
#include "util/Logger.h"
#include "util/OptionsStore.h"

namespace {

// Opens (making it when missing) one component below `parent`.
int openComponent(int parent, const std::string& name, mode_t mode, const std::string& shown) {
    if (mkdirat(parent, name.c_str(), mode) != 0 && errno != EEXIST) {
        KVX_LOG_ERROR("Failed to make folder %s: %s", shown.c_str(), strerror(errno));
        return -1;
    }
    const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        KVX_LOG_ERROR("Refusing %s: not a folder or a link (%s)", shown.c_str(), strerror(errno));
        return -1;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || status.st_uid != 0) {
        KVX_LOG_ERROR("Refusing %s: not owned by root", shown.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

RecoveryQuota::Collected collect(const std::string& folder) {
    RecoveryQuota::Collected collected;
    FileUtil::walkDirectoryPath(folder.c_str(), &RecoveryQuota::collectFile, &collected,
                                FileUtil::kWalkRecurse | FileUtil::kWalkStat);
    std::sort(collected.entries.begin(), collected.entries.end(),
              [](const RecoveryQuota::FileEntry& a, const RecoveryQuota::FileEntry& b) { return a.mtime < b.mtime; });
    return collected;
}

}  // namespace

bool RecoveryQuota::collectFile(const char* path, int type, const struct stat* status, void* userData) {
    if (type != FileUtil::kTypeRegular || !status || !S_ISREG(status->st_mode)) return true;
    Collected* collected = static_cast<Collected*>(userData);
    collected->entries.push_back(
        FileEntry{path, static_cast<int64_t>(status->st_size), static_cast<int64_t>(status->st_mtim.tv_sec)});
    collected->total += static_cast<uint64_t>(status->st_size);
    return true;
}

void RecoveryQuota::applyRecoveryQuota(const std::string& folder, uint64_t limit, uint64_t retentionSeconds,
                                       const std::function<int64_t()>& now) {
    Collected collected = collect(folder);
    if (!collected.entries.empty()) {
        const int64_t current = now ? now() : static_cast<int64_t>(time(nullptr));
        for (const FileEntry& entry : collected.entries) {
            const int64_t age = current - entry.mtime;
            // Signed: a file dated after now has a negative age and is young.
            if (age <= 0 || static_cast<uint64_t>(age) <= retentionSeconds) break;
            if (unlink(entry.path.c_str()) == 0) {
                KVX_LOG_DEBUG("Removed old file: %s", entry.path.c_str());
            } else {
                KVX_LOG_ERROR("unlink %s failed, errno: %d, %s", entry.path.c_str(), errno, strerror(errno));
            }
        }
    }

    collected = collect(folder);
    KVX_LOG_DEBUG("Recovery dir size is: %llu, max allowed is: %llu", static_cast<unsigned long long>(collected.total),
                  static_cast<unsigned long long>(limit));
    if (limit >= collected.total) return;
    int64_t excess = static_cast<int64_t>(collected.total - limit);
    KVX_LOG_INFO("Will delete %lld bytes worth of recovered files", static_cast<long long>(excess));
    for (const FileEntry& entry : collected.entries) {
        if (excess <= 0) break;
        if (unlink(entry.path.c_str()) == 0) {
            KVX_LOG_DEBUG("Removed excess file: %s", entry.path.c_str());
        } else {
            KVX_LOG_ERROR("unlink %s failed, errno: %d, %s", entry.path.c_str(), errno, strerror(errno));
        }
        excess -= entry.size;
    }
}

uint64_t RecoveryQuota::limitFromOptions(OptionsStore& options) {
    int megabytes = 5000;
    options.getOptionIntChecked("remdev.size.max", megabytes, 5000);
    return static_cast<uint64_t>(static_cast<int64_t>(megabytes) * 1048576);
}

uint64_t RecoveryQuota::retentionFromOptions(OptionsStore& options) {
    int days = 3;
    options.getOptionIntChecked("recover.ret.days", days, 3);
    return static_cast<uint64_t>(static_cast<int64_t>(days) * 86400);
}

bool RecoveryQuota::makeRootOnlyFolder(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') {
        KVX_LOG_ERROR("Refusing folder %s: not an absolute path", folder.c_str());
        return false;
    }
    std::vector<std::string> parts;
    size_t start = 1;
    while (start <= folder.size()) {
        size_t end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        std::string part = folder.substr(start, end - start);
        if (part == "..") {
            KVX_LOG_ERROR("Refusing folder %s: not a canonical path", folder.c_str());
            return false;
        }
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string shown;
    for (size_t i = 0; i < parts.size() && fd >= 0; ++i) {
        shown += "/" + parts[i];
        const bool last = i + 1 == parts.size();
        const int next = openComponent(fd, parts[i], last ? 0700 : 0755, shown);
        close(fd);
        fd = next;
    }
    if (fd < 0) return false;
    struct stat status;
    bool ok = fstat(fd, &status) == 0;
    if (ok && (status.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
        KVX_LOG_ERROR("Failed to restrict folder %s: %s", folder.c_str(), strerror(errno));
        ok = false;
    }
    close(fd);
    return ok;
}
