#pragma once
// The downloaded lists that the reply names by name, hash and link (custom
// dictionaries, URL-category lists): kept in "<settings folder>dictionaries"
// under their hash, downloaded once, stamped with the time of every load that
// uses them, and removed once per run after a day without use.
//
// Runs on the configuration-loading thread; a missing file blocks it for up
// to two downloads of 30 s each.

#include <ctime>
#include <memory>
#include <string>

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

class CustomDictionaryFiles {
public:
    static constexpr uint32_t kDictionary = 1;
    static constexpr uint32_t kUrlCategoryList = 5;
    static constexpr time_t kMaxUnusedSeconds = 86400;

    // Downloads the file when it is missing, stamps it and hands it to the
    // loader of `kind`. False when the hash is no plain file name, the file
    // could not be fetched or the loader failed.
    static bool loadDictionaryFile(ScannerConfig& config, const DictionaryFileEntry& entry, uint32_t kind,
                                   const std::shared_ptr<cf::ScannerPolicy>& policy);
    // Fetches `link` into `destination` (encrypted), trying twice; the folder
    // of `destination` is made (one level) when missing. "ws_cafile" of
    // `options` (may be null) is trusted besides the system store.
    static bool downloadDictionaryFile(const std::string& destination, const std::string& link, OptionsStore* options);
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
