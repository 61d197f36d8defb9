#pragma once
// The downloaded lists that the reply names by name, hash and link (custom
// dictionaries, URL-category lists): kept in "<settings folder>dictionaries"
// under their hash, downloaded once, stamped with the time of every load that
// uses them, and removed once per run after a day without use.
//
// The folder is bounded: its files take at most "dictionaries_max_mb" MiB
// (kDefaultMaxMb; 1 to kMaxMb), each file counted as at least
// kMinFileBytes. One download takes at most that many bytes and no more than
// a server reply ("ws_reply_max_mb"); a larger one is cut where it passes the
// limit and leaves no file. A new file that takes the folder past its bound
// makes room by removing the least recently used files that no load in
// progress uses, oldest first; when that cannot make room, the new file is
// removed and refused.
//
// Runs on the configuration-loading thread; a missing file blocks it for up
// to two downloads of 30 s each.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

class OptionsStore;
class ScannerConfig;
namespace cf {
class ScannerPolicy;
}

struct DictionaryFileEntry {
    std::string name;
    std::string hash;  // the local file's name
    std::string link;  // absolute
};

// The dictionary files one configuration load uses, from their first use
// until the object goes (the end of the load): while any load holds a file,
// no other load removes it to make room. Safe across threads.
class DictionaryFilesInUse {
public:
    DictionaryFilesInUse() = default;
    ~DictionaryFilesInUse();
    DictionaryFilesInUse(const DictionaryFilesInUse&) = delete;
    DictionaryFilesInUse& operator=(const DictionaryFilesInUse&) = delete;

    // `name`: a file of the dictionaries folder.
    void add(const std::string& name);

private:
    std::vector<std::string> m_names;
};

class CustomDictionaryFiles {
public:
    static constexpr uint32_t kDictionary = 1;
    static constexpr uint32_t kUrlCategoryList = 5;
    static constexpr time_t kMaxUnusedSeconds = 86400;
    static constexpr int kDefaultMaxMb = 256;
    static constexpr int kMaxMb = 16384;
    static constexpr uint64_t kMinFileBytes = 4096;

    // The bound of the folder in bytes: option "dictionaries_max_mb" of
    // `options` (null: the default); a value out of range is logged and the
    // default is used.
    static uint64_t folderLimit(OptionsStore* options);

    // Downloads the file when it is missing (and makes room for it), stamps
    // it and hands it to the loader of `kind`; the file is in use until the
    // configuration's load ends. False when the hash is no plain file name,
    // the file could not be fetched or kept, or the loader failed.
    static bool loadDictionaryFile(ScannerConfig& config, const DictionaryFileEntry& entry, uint32_t kind,
                                   const std::shared_ptr<cf::ScannerPolicy>& policy);
    // Fetches `link` into `destination` (encrypted), trying twice, each try
    // bounded as the folder's downloads are; the folder of `destination` is
    // made (one level) when missing. "ws_cafile" of `options` (may be null)
    // is trusted besides the system store.
    static bool downloadDictionaryFile(const std::string& destination, const std::string& link, OptionsStore* options);
    // Removes regular files of `folder` (not below it) that no load uses,
    // least recently used first, until its files take at most `maxBytes`.
    // When the files in use alone take more, nothing is removed and the
    // result is false.
    static bool makeRoom(const std::string& folder, uint64_t maxBytes);
    // Removes the files under the configuration's dictionaries folder that
    // were last used more than a day ago.
    static void removeOldDictionaryFiles(ScannerConfig& config);
    // The same for `folder` at the time `now`: a file is removed when
    // now - mtime > kMaxUnusedSeconds.
    static void removeOldDictionaryFiles(const std::string& folder, time_t now);

    // True once per process (the first caller of a run cleans up).
    static bool takeCleanupTurn();
    // Makes the next takeCleanupTurn() true again (tests).
    static void rearmCleanup();

    // A hash usable as a file name: not empty, not "." or "..", no '/' and
    // no control byte.
    static bool isPlainFileName(const std::string& name);
};
