#pragma once
// Bounds the recovery folder, where the on-access scanner keeps the files it
// moved off removable media: first deletes the files older than a retention
// period, then the oldest remaining ones until the folder is within its size
// limit. Files are ordered by modification time; empty folders stay.
//
// No state between calls and no lock: a file moved in during a call is left
// for the next one, and one that vanishes before its deletion is logged.

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class OptionsStore;

class RecoveryQuota {
public:
    static constexpr const char* kRecoveryFolder = "/home/shared/KVX/RecoveredFiles/RemovableDevices";

    // A folder as the walk opened it; closed with the last entry found in it.
    class OpenFolder {
    public:
        explicit OpenFolder(int fd) : fd(fd) {}
        ~OpenFolder();
        OpenFolder(const OpenFolder&) = delete;
        OpenFolder& operator=(const OpenFolder&) = delete;
        const int fd;
    };

    struct FileEntry {
        std::string path;  // relative to the folder walked
        int64_t size = 0;
        int64_t mtime = 0;
        // The folder that held it; the file is removed through it.
        std::shared_ptr<const OpenFolder> folder;
    };
    struct Collected {
        std::vector<FileEntry> entries;
        uint64_t total = 0;
    };

    // Deletes the regular files below `folder` (symbolic links and other
    // entries are neither counted nor followed) modified more than
    // `retentionSeconds` before now, then the oldest others until the total
    // is at most `limit` bytes. A file dated in the future is never old.
    // `folder` is reached without following a link, and every file is
    // removed through the folder the walk found it in, whatever becomes of
    // the names on its path meanwhile. `now` is the clock (seconds since the
    // epoch), read at most once, after the walk and before any removal;
    // null means time().
    static void applyRecoveryQuota(const std::string& folder, uint64_t limit, uint64_t retentionSeconds,
                                   const std::function<int64_t()>& now = nullptr);

    // The walk callback; `userData` is a Collected. Always goes on.
    static bool collectFile(const char* path, int type, const struct stat* status, void* userData);

    // Makes `folder` (absolute) a root-only folder that root may delete in:
    // missing components are made with mkdir one at a time (0755 on the way,
    // 0700 for the last), without following links; every component must be a
    // real folder owned by root, and the last one ends up 0700. False, with
    // an ERROR line, when a component is a link, no folder or owned by
    // someone else, or cannot be made.
    static bool makeRootOnlyFolder(const std::string& folder);

    // Limit and retention from "remdev.size.max" (MiB, default 5000) and
    // "recover.ret.days" (default 3); a negative value gives the default.
    static uint64_t limitFromOptions(OptionsStore& options);
    static uint64_t retentionFromOptions(OptionsStore& options);
};
