#include "base/RecoveryQuota.h"

#include <dirent.h>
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

// Adds the regular files below the folder open at `dir` (closed here), with
// paths relative to the walked folder after `prefix`; links are not followed.
// The entries keep `dir` open.
void collectAt(int dir, const std::string& prefix, RecoveryQuota::Collected& collected) {
    const auto folder = std::make_shared<const RecoveryQuota::OpenFolder>(dir);
    const int listed = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* list = listed < 0 ? nullptr : fdopendir(listed);
    if (!list) {
        if (listed >= 0) close(listed);
        return;
    }
    while (struct dirent* entry = readdir(list)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (fstatat(dirfd(list), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            const int sub = openat(dirfd(list), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) collectAt(sub, prefix + name + "/", collected);
        } else {
            const size_t count = collected.entries.size();
            RecoveryQuota::collectFile((prefix + name).c_str(), FileUtil::kTypeRegular, &st, &collected);
            if (collected.entries.size() > count) collected.entries.back().folder = folder;
        }
    }
    closedir(list);
}

// The files below the folder open at `dir`, oldest first.
RecoveryQuota::Collected collect(int dir) {
    RecoveryQuota::Collected collected;
    // Its own open file: a walk starts at the first entry.
    const int walked = dir < 0 ? -1 : openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (walked >= 0) collectAt(walked, "", collected);
    std::sort(collected.entries.begin(), collected.entries.end(),
              [](const RecoveryQuota::FileEntry& a, const RecoveryQuota::FileEntry& b) { return a.mtime < b.mtime; });
    return collected;
}

}  // namespace

RecoveryQuota::OpenFolder::~OpenFolder() {
    if (fd >= 0) close(fd);
}

bool RecoveryQuota::collectFile(const char* path, int type, const struct stat* status, void* userData) {
    if (type != FileUtil::kTypeRegular || !status || !S_ISREG(status->st_mode)) return true;
    Collected* collected = static_cast<Collected*>(userData);
    collected->entries.push_back(
        FileEntry{path, static_cast<int64_t>(status->st_size), static_cast<int64_t>(status->st_mtim.tv_sec), nullptr});
    collected->total += static_cast<uint64_t>(status->st_size);
    return true;
}

void RecoveryQuota::applyRecoveryQuota(const std::string& folder, uint64_t limit, uint64_t retentionSeconds,
                                       const std::function<int64_t()>& now) {
    // Every file is removed by its name in the folder the walk opened, so no
    // folder on its path is looked up again.
    const int dir = FileUtil::openNoLinks(folder, O_RDONLY | O_DIRECTORY);
    auto remove = [&](const FileEntry& entry, const char* what) {
        const std::string shown = folder + "/" + entry.path;
        const std::string name = entry.path.substr(entry.path.rfind('/') + 1);
        if (unlinkat(entry.folder ? entry.folder->fd : -1, name.c_str(), 0) == 0) {
            KVX_LOG_DEBUG("Removed %s file: %s", what, shown.c_str());
        } else {
            KVX_LOG_ERROR("unlink %s failed, errno: %d, %s", shown.c_str(), errno, strerror(errno));
        }
    };
    Collected collected = collect(dir);
    if (!collected.entries.empty()) {
        const int64_t current = now ? now() : static_cast<int64_t>(time(nullptr));
        for (const FileEntry& entry : collected.entries) {
            const int64_t age = current - entry.mtime;
            // Signed: a file dated after now has a negative age and is young.
            if (age <= 0 || static_cast<uint64_t>(age) <= retentionSeconds) break;
            remove(entry, "old");
        }
    }

    collected = collect(dir);
    KVX_LOG_DEBUG("Recovery dir size is: %llu, max allowed is: %llu", static_cast<unsigned long long>(collected.total),
                  static_cast<unsigned long long>(limit));
    if (limit < collected.total) {
        int64_t excess = static_cast<int64_t>(collected.total - limit);
        KVX_LOG_INFO("Will delete %lld bytes worth of recovered files", static_cast<long long>(excess));
        for (const FileEntry& entry : collected.entries) {
            if (excess <= 0) break;
            remove(entry, "excess");
            excess -= entry.size;
        }
    }
    if (dir >= 0) close(dir);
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
