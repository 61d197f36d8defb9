#include "base/RecoveryQuota.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "util/FileUtils.h"
#include "util/Logger.h"
#include "util/OptionsStore.h"

namespace {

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
