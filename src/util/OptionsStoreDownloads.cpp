// Downloads that need the options store or the encrypted stream (declared in
// util/Download.h); they build into kvx_options, which links kvx_crypt.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>

#include "crypt/AesCryptStream.h"
#include "util/Download.h"
#include "util/FileUtils.h"
#include "util/Logger.h"
#include "util/OptionsStore.h"

namespace {

// Copies `temp` next to `destination` and renames it into place, so the
// destination is replaced whole or not at all when the two lie on different
// file systems. `err` gets the error number of a failure.
bool moveAcrossFileSystems(const std::string& temp, const std::string& destination, int& err) {
    size_t slash = destination.rfind('/');
    std::string folder = slash == std::string::npos ? "." : destination.substr(0, slash + 1);
    std::string staged;
    FILE* placeholder = FileUtil::getTempFileAndName(folder.c_str(), staged);
    if (!placeholder) {
        err = EIO;
        return false;
    }
    fclose(placeholder);
    err = FileUtil::moveFile(temp.c_str(), staged, true, false, false);
    if (err == 0 && rename(staged.c_str(), destination.c_str()) == 0) return true;
    if (err == 0) err = errno;
    unlink(staged.c_str());
    return false;
}

bool syncFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

bool downloadInto(const std::string& url, const std::string& path, int timeoutSeconds, bool encrypt, uint64_t maxBytes,
                  const std::string& caFile) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        KVX_LOG_ERROR("failed to open temporary file.");
        return false;
    }
    bool ok;
    if (!encrypt) {
        ok = HttpFileMac::downloadFile(url, file, timeoutSeconds, maxBytes, caFile);
    } else {
        kvx::DefaultKvxEncryptedStream writer(file);
        ok = HttpFileMac::downloadFile(url, writer, timeoutSeconds, maxBytes, caFile);
        if (ok) {
            try {
                writer.close();
            } catch (const std::exception& e) {
                KVX_LOG_ERROR("Failed to finish the encrypted file: %s", e.what());
                ok = false;
            }
        }
    }
    file.close();
    if (ok && (!file || !syncFile(path))) {
        KVX_LOG_ERROR("Failed to write the downloaded file: %s", path.c_str());
        ok = false;
    }
    return ok;
}

}  // namespace

uint64_t serverReplyLimit(OptionsStore& options) {
    const int kDefaultMb = 64, kMaxMb = 1024;
    int megabytes = options.getOptionInt("ws_reply_max_mb", kDefaultMb);
    if (megabytes < 1 || megabytes > kMaxMb) {
        KVX_LOG_WARN("ws_reply_max_mb=%d is not in 1..%d; %d is used", megabytes, kMaxMb, kDefaultMb);
        megabytes = kDefaultMb;
    }
    return static_cast<uint64_t>(megabytes) << 20;
}

void computeDownloadLink(OptionsStore& options, std::string& link) {
    if (link.compare(0, 8, "https://") == 0 || link.compare(0, 7, "http://") == 0) return;
    std::string server;
    options.getOptionString("ws_server", server, "");
    if (server.empty()) {
        KVX_LOG_ERROR("ERROR: server is not set");
        return;
    }
    link = "https://" + server + (link.compare(0, 1, "/") == 0 ? "" : "/") + link;
    KVX_LOG_DEBUG("Download link is: '%s'", link.c_str());
}

bool HttpFileMac::downloadFile(const std::string& url, const std::string& destination, int timeoutSeconds, bool encrypt,
                               uint64_t maxBytes, const std::string& caFile) {
    std::string tempFolder, folder, tempFile;
    FileUtil::getTempFolder(tempFolder);
    if (!FileUtil::makeTempDir(tempFolder.c_str(), folder)) {
        KVX_LOG_ERROR("Failed to create directory.");
        return false;
    }
    KVX_LOG_DEBUG("created temporary directory: %s", folder.c_str());
    bool ok = false;
    FILE* stream = FileUtil::getTempFileAndName(folder.c_str(), tempFile);
    if (!stream) {
        KVX_LOG_ERROR("failed to get temporary file.");
    } else {
        fclose(stream);
        KVX_LOG_DEBUG("created temporary file: %s", tempFile.c_str());
        ok = downloadInto(url, tempFile, timeoutSeconds, encrypt, maxBytes, caFile);
    }
    if (ok && rename(tempFile.c_str(), destination.c_str()) != 0) {
        int err = errno;
        bool moved = err == EXDEV && moveAcrossFileSystems(tempFile, destination, err);
        if (!moved) {
            KVX_LOG_DEBUG("Failed to move the file to the desired location, error %d, %s", err, strerror(err));
            ok = false;
        }
    }
    if (!tempFile.empty()) unlink(tempFile.c_str());
    FileUtil::removeDirectory(folder.c_str());
    return ok;
}
