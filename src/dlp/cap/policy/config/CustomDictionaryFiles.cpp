#include "dlp/cap/policy/config/CustomDictionaryFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <tuple>

#include "dlp/cap/policy/config/ScannerConfig.h"
#include "util/Download.h"
#include "util/FileUtils.h"
#include "util/Logger.h"
#include "util/OptionsStore.h"

namespace {

constexpr int kDownloadSeconds = 30;
// The download limit without an options store: that of "ws_reply_max_mb".
constexpr uint64_t kDefaultReplyLimit = uint64_t{64} << 20;

std::atomic<bool> g_cleanupPending{true};

// The files that loads in progress use, each with the number of loads that
// hold it; makeRoom decides and removes under the same lock.
std::mutex g_inUseLock;
std::map<std::string, int> g_inUse;

struct FolderFile {
    struct timespec used;  // mtime: the last load that used it
    std::string name;
    uint64_t bytes;
};

// The regular files directly in `folder`.
std::vector<FolderFile> listFolder(const std::string& folder) {
    std::vector<FolderFile> files;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return files;
    while (struct dirent* entry = readdir(dir)) {
        struct stat st;
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        files.push_back({st.st_mtim, entry->d_name,
                         std::max<uint64_t>(static_cast<uint64_t>(st.st_size), CustomDictionaryFiles::kMinFileBytes)});
    }
    closedir(dir);
    return files;
}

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

DictionaryFilesInUse::~DictionaryFilesInUse() {
    std::lock_guard<std::mutex> lock(g_inUseLock);
    for (const std::string& name : m_names) {
        auto it = g_inUse.find(name);
        if (it != g_inUse.end() && --it->second <= 0) g_inUse.erase(it);
    }
}

void DictionaryFilesInUse::add(const std::string& name) {
    if (std::find(m_names.begin(), m_names.end(), name) != m_names.end()) return;
    std::lock_guard<std::mutex> lock(g_inUseLock);
    m_names.push_back(name);
    ++g_inUse[name];
}

uint64_t CustomDictionaryFiles::folderLimit(OptionsStore* options) {
    int megabytes = options ? options->getOptionInt("dictionaries_max_mb", kDefaultMaxMb) : kDefaultMaxMb;
    if (megabytes < 1 || megabytes > kMaxMb) {
        KVX_LOG_WARN("dictionaries_max_mb=%d is not in 1..%d; %d is used", megabytes, kMaxMb, kDefaultMaxMb);
        megabytes = kDefaultMaxMb;
    }
    return static_cast<uint64_t>(megabytes) << 20;
}

bool CustomDictionaryFiles::makeRoom(const std::string& folder, uint64_t maxBytes) {
    std::lock_guard<std::mutex> lock(g_inUseLock);
    std::vector<FolderFile> files = listFolder(folder);
    uint64_t total = 0, held = 0;
    for (const FolderFile& file : files) {
        total += file.bytes;
        if (g_inUse.count(file.name)) held += file.bytes;
    }
    if (total <= maxBytes) return true;
    if (held > maxBytes) return false;
    std::sort(files.begin(), files.end(), [](const FolderFile& a, const FolderFile& b) {
        return std::tie(a.used.tv_sec, a.used.tv_nsec, a.name) < std::tie(b.used.tv_sec, b.used.tv_nsec, b.name);
    });
    for (const FolderFile& file : files) {
        if (total <= maxBytes) break;
        if (g_inUse.count(file.name)) continue;
        const std::string path = folder + "/" + file.name;
        KVX_LOG_INFO("Removing the least recently used dictionary file %s to make room", path.c_str());
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            const int error = errno;
            KVX_LOG_ERROR("Failed to delete file: %s, errno is: %d, %s", path.c_str(), error, strerror(error));
            continue;
        }
        total -= file.bytes;
    }
    return total <= maxBytes;
}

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
    const std::string folder = config.settingsFolder() + "dictionaries";
    const std::string path = folder + "/" + entry.hash;
    // Held before it is looked for, so that no other load removes it meanwhile.
    DictionaryFilesInUse ownUse;
    DictionaryFilesInUse* inUse = config.dictionaryFilesInUse();
    (inUse ? inUse : &ownUse)->add(entry.hash);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (entry.link.empty()) {
            KVX_LOG_INFO("Dictionary file link is missing, skip adding it");
            return false;
        }
        KVX_LOG_DEBUG("New dictionary %s, download link is %s", entry.name.c_str(), entry.link.c_str());
        KVX_LOG_DEBUG("Trying to download dictionary to location: %s", path.c_str());
        if (!downloadDictionaryFile(path, entry.link, config.optionsStore())) return false;
        const uint64_t limit = folderLimit(config.optionsStore());
        if (!makeRoom(folder, limit)) {
            KVX_LOG_ERROR(
                "Dictionary '%s' refused: the dictionaries in use would take more than %llu bytes (option "
                "dictionaries_max_mb)",
                printable(entry.name).c_str(), static_cast<unsigned long long>(limit));
            unlink(path.c_str());
            return false;
        }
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
    const uint64_t maxBytes = std::min(options ? serverReplyLimit(*options) : kDefaultReplyLimit, folderLimit(options));
    if (!HttpFileMac::downloadFile(link, destination, kDownloadSeconds, true, maxBytes, caFile) &&
        !HttpFileMac::downloadFile(link, destination, kDownloadSeconds, true, maxBytes, caFile)) {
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
