#include "dlp/cap/policy/config/CustomDictionaryFiles.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "dlp/cap/policy/config/ScannerConfig.h"
#include "util/Download.h"
#include "util/FileUtils.h"
#include "util/Logger.h"
#include "util/OptionsStore.h"

namespace {

constexpr int kDownloadSeconds = 30;

std::atomic<bool> g_cleanupPending{true};

std::string printable(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return out;
}

struct CleanupWalk {
    time_t now;
};

bool removeIfOld(const char* path, int type, const struct stat* status, void* userData) {
    const bool regular = status ? S_ISREG(status->st_mode) : type == FileUtil::kTypeRegular;
    if (!regular || !status) return true;
    const time_t age = static_cast<CleanupWalk*>(userData)->now - status->st_mtim.tv_sec;
    if (age > CustomDictionaryFiles::kMaxUnusedSeconds) {
        KVX_LOG_DEBUG("Found old dictionary file: %s. Trying to remove it...", path);
        if (unlink(path) != 0) {
            const int error = errno;
            KVX_LOG_ERROR("Failed to delete file: %s, errno is: %d, %s", path, error, strerror(error));
        }
    }
    return true;
}

}  // namespace

bool CustomDictionaryFiles::isPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name) {
        if (c == '/' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

bool CustomDictionaryFiles::loadDictionaryFile(ScannerConfig& config, const DictionaryFileEntry& entry, uint32_t kind,
                                               const std::shared_ptr<cf::ScannerPolicy>& policy) {
    // The hash comes from the server and becomes a file name.
    if (!isPlainFileName(entry.hash)) {
        KVX_LOG_ERROR("Dictionary '%s' has an invalid file hash '%s', skipping it", printable(entry.name).c_str(),
                      printable(entry.hash).c_str());
        return false;
    }
    const std::string path = config.settingsFolder() + "dictionaries/" + entry.hash;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (entry.link.empty()) {
            KVX_LOG_INFO("Dictionary file link is missing, skip adding it");
            return false;
        }
        KVX_LOG_DEBUG("New dictionary %s, download link is %s", entry.name.c_str(), entry.link.c_str());
        KVX_LOG_DEBUG("Trying to download dictionary to location: %s", path.c_str());
        if (!downloadDictionaryFile(path, entry.link, config.optionsStore())) return false;
    }
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    FileUtil::updateFileTime(path.c_str(), now);
    if (kind == kDictionary) return config.loadDictionaryItems(path, kind, policy, entry.name);
    if (kind == kUrlCategoryList) return config.loadUrlCategoryFromFile(path, entry.name);
    return false;
}

bool CustomDictionaryFiles::downloadDictionaryFile(const std::string& destination, const std::string& link,
                                                   OptionsStore* options) {
    const size_t slash = destination.rfind('/');
    if (slash == std::string::npos) {
        KVX_LOG_DEBUG("Invalid destination ('%s'), returning", destination.c_str());
        return false;
    }
    const std::string folder = destination.substr(0, slash + 1);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 && mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        KVX_LOG_ERROR("Failed to create folder: %s", folder.c_str());
        return false;
    }
    std::string caFile;
    if (options) options->getOptionString("ws_cafile", caFile, "");
    if (!HttpFileMac::downloadFile(link, destination, kDownloadSeconds, true, caFile) &&
        !HttpFileMac::downloadFile(link, destination, kDownloadSeconds, true, caFile)) {
        return false;
    }
    KVX_LOG_DEBUG("Dictionary file was downloaded successfully");
    return true;
}

void CustomDictionaryFiles::removeOldDictionaryFiles(ScannerConfig& config) {
    removeOldDictionaryFiles(config.settingsFolder() + "dictionaries", time(nullptr));
}

void CustomDictionaryFiles::removeOldDictionaryFiles(const std::string& folder, time_t now) {
    if (access(folder.c_str(), R_OK) != 0) return;
    CleanupWalk walk{now};
    FileUtil::walkDirectoryPath(folder.c_str(), &removeIfOld, &walk, FileUtil::kWalkRecurse | FileUtil::kWalkStat);
}

bool CustomDictionaryFiles::takeCleanupTurn() {
    return g_cleanupPending.exchange(false);
}

void CustomDictionaryFiles::rearmCleanup() {
    g_cleanupPending = true;
}
