#include "dlp/cap/data_at_rest/FileActions.h"

#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "crypt/Md5.h"
#include "db/DbConnection.h"
#include "db/DbStatement.h"
#include "dlp/cap/core/DlpAppServicesInterface.h"
#include "dlp/cap/data_at_rest/EcError.h"
#include "dlp/cap/data_at_rest/EcFileCrypt.h"
#include "util/FileUtils.h"
#include "util/Logger.h"
#include "util/StringAlgo.h"
#include "util/TimeUtils.h"

namespace kvx {

namespace {

const int64_t kAllowedLeadSeconds = 30;
const char* const kKeyOption = "sdr_fk";

std::string failure(int code, const std::string& message) {
    return std::to_string(code) + "&&" + message;
}

// Holds the key text and zeroes it when the action is over.
class KeyText {
public:
    ~KeyText() { clear(); }
    void clear() {
        if (!value.empty()) OPENSSL_cleanse(&value[0], value.size());
        value.clear();
    }
    std::string value;
};

// A 32-byte copy of the key for one call into the file layer, zeroed after.
class KeyCopy {
public:
    explicit KeyCopy(const std::string& key) {
        std::memset(m_bytes, 0, sizeof m_bytes);
        std::memcpy(m_bytes, key.data(), key.size() < sizeof m_bytes ? key.size() : sizeof m_bytes);
    }
    ~KeyCopy() { OPENSSL_cleanse(m_bytes, sizeof m_bytes); }
    KeyCopy(const KeyCopy&) = delete;
    KeyCopy& operator=(const KeyCopy&) = delete;
    const uint8_t* get() const { return m_bytes; }

private:
    uint8_t m_bytes[32];
};

const char* const kChangedFile = "File changed since it was scanned";

// MD5 text of an open file's content, read with pread (the offset stays);
// empty on a read error.
std::string descriptorMd5(int fd) {
    Md5 md5;
    std::vector<char> buffer(65536);
    for (off_t offset = 0;;) {
        const ssize_t n = pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::string();
        if (n == 0) break;
        md5.Update(buffer.data(), static_cast<size_t>(n));
        offset += n;
    }
    std::string text;
    md5.Final(text, true);
    return text;
}

bool sameDigest(const std::string& a, const std::string& b) {
    return !a.empty() && a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// An encrypted file holds the recorded content when its header keeps that
// content's MD5, or (a discovered encrypted file) when it is that content.
bool encryptedHolds(int fd, const std::string& md5) {
    uint8_t header[ec_crypt::kHeaderSizeV2];
    if (pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
        ec_crypt::getU32(header) == ec_crypt::kHeaderMagic) {
        std::string kept;
        StringAlgo::hexEncode(header + ec_crypt::kOffMd5, 16, kept);
        if (sameDigest(kept, md5)) return true;
    }
    return sameDigest(descriptorMd5(fd), md5);
}

bool realFolderOf(const std::string& path, std::string& out) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || path[0] != '/') return false;
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    char resolved[PATH_MAX];
    if (!realpath(folder.c_str(), resolved)) return false;
    out = resolved;
    return true;
}

}  // namespace

const char* fileActionName(const std::string& action) {
    if (action.empty()) return "empty file action";
    char* end = nullptr;
    errno = 0;
    long code = strtol(action.c_str(), &end, 10);
    if (errno != 0 || end == action.c_str() || code <= 0) return "invalid file action";
    switch (code) {
        case 1:
            return "encryptFile";
        case 2:
            return "decryptFile";
        case 3:
            return "deleteFile";
        case 4:
            return "quarantineFile";
        default:
            return "unknown file action";
    }
}

bool pathUnderRoots(const std::string& path, const std::vector<std::string>& roots) {
    std::string folder;
    const size_t slash = path.rfind('/');
    if (!realFolderOf(path, folder) || slash + 1 >= path.size()) return false;
    const std::string name = path.substr(slash + 1);
    if (name == "." || name == "..") return false;
    for (const std::string& root : roots) {
        char resolved[PATH_MAX];
        if (root.empty() || !realpath(root.c_str(), resolved)) continue;
        if (FileUtil::isPathUnderFolder(folder, resolved)) return true;
    }
    return false;
}

FileActions::FileActions(FileActionHost host) : m_host(std::move(host)) {}

FileActions::~FileActions() = default;

time_t FileActions::now() const {
    return m_host.now ? m_host.now() : time(nullptr);
}

void FileActions::report(uint64_t objId, const std::string& action, const std::string& path, const std::string& result,
                         const std::string& logHashId) {
    // A file refused for its content gets the reason, not the bare error.
    const std::string text = m_refused ? failure(ESTALE, kChangedFile) : result;
    if (m_host.reportResult) m_host.reportResult(objId, kFileActionReport, action, path, text, logHashId);
}

bool FileActions::doFileAction(uint64_t objId, const std::string& action, const std::string& objName,
                               const std::string& dateReceived, int revertInterval, const std::string& startAt,
                               const std::string& parameters, const std::string& logHashId) {
    const unsigned long long id = objId;
    KVX_LOG_DEBUG("start file action: '%s' on '%llu' ", fileActionName(action), id);
    m_refused = false;
    m_accept = nullptr;

    std::string path, recordedMd5;
    if (m_host.database) {
        DbStatement query = m_host.database->createStatement(
            "SELECT file_name, content_hash FROM cap_file WHERE id=? AND scan_count > 0 AND threat_count > 0");
        query.bindInt64(1, static_cast<int64_t>(objId));
        DbRow row = query.firstRow();
        if (!row.isNull()) {
            path = row.getText(0);
            recordedMd5 = row.getText(1);
        }
        query.close();
    }
    const bool recorded = !path.empty();
    if (path.empty()) {
        if (objName.empty()) {
            KVX_LOG_ERROR("File: '%llu' with threats was not found!", id);
            return true;
        }
        KVX_LOG_WARN("File: '%llu' not found, using received object name: %s", id, objName.c_str());
        if (!m_host.underScanRoots || !m_host.underScanRoots(objName)) {
            KVX_LOG_ERROR("File: '%llu' named '%s' is outside the scanned folders", id, objName.c_str());
            report(objId, action, objName, failure(EINVAL, "File is outside the scanned folders"), logHashId);
            return true;
        }
        path = objName;
    }

    Kind kind;
    if (action == "1" || action == kEncryptOnTarget) {
        kind = Kind::Encrypt;
    } else if (action == "2") {
        kind = Kind::Decrypt;
    } else if (action == "3") {
        kind = Kind::Wipe;
    } else if (action == "4") {
        kind = Kind::Quarantine;
    } else {
        // The server hears of it, or it would wait for an answer forever.
        KVX_LOG_ERROR("action: '%s' is unknown!", fileActionName(action));
        report(objId, action, path, failure(EINVAL, fileActionName(action)), logHashId);
        return true;
    }

    if (!startAt.empty()) {
        Timestamp start;
        start.parse(startAt.c_str());
        if (start.seconds() - static_cast<int64_t>(now()) > kAllowedLeadSeconds) {
            KVX_LOG_INFO("skipping delayed action: '%llu' '%s' '%s' '%d' '%s' ", id, action.c_str(), objName.c_str(),
                         revertInterval, startAt.c_str());
            return false;
        }
    }

    // A recorded file is acted on only while it holds the content the scan
    // saw, so no other file put in its place is touched. The re-encryption
    // after a decryption takes the file as it is: its owner may have edited it.
    if (recorded && action != kEncryptOnTarget) {
        m_accept = [this, recordedMd5, kind](int fd) {
            const bool same =
                kind == Kind::Decrypt ? encryptedHolds(fd, recordedMd5) : sameDigest(descriptorMd5(fd), recordedMd5);
            if (!same) m_refused = true;
            return same;
        };
    }

    if (kind == Kind::Quarantine) {
        quarantine(objId, action, path, logHashId);
        return true;
    }

    if (!m_fileCrypt) m_fileCrypt = std::make_unique<EcFileCrypt>();
    KeyText key;
    if (!m_host.appServices || !m_host.appServices->getEncryptedOption(kKeyOption, key.value, nullptr) ||
        key.value.size() != 32) {
        KVX_LOG_ERROR("the encryptionKey is not present or has an incorrect length: %u",
                      static_cast<unsigned>(key.value.size()));
        key.clear();
        report(objId, "", path, "0&&The encryptionKey is not present or has an incorrect length", logHashId);
        return true;
    }
    switch (kind) {
        case Kind::Encrypt:
            encrypt(objId, action, path, objName, parameters, logHashId, key.value);
            break;
        case Kind::Decrypt:
            decrypt(objId, action, path, objName, dateReceived, revertInterval, logHashId, key.value);
            break;
        default:
            wipe(objId, action, path, objName, logHashId);
            break;
    }
    return true;
}

void FileActions::encrypt(uint64_t objId, const std::string& action, const std::string& path,
                          const std::string& objName, const std::string& parameters, const std::string& logHashId,
                          const std::string& key) {
    std::string result;
    try {
        KeyCopy copy(key);
        m_fileCrypt->encryptFile(path, copy.get(), nullptr, m_accept);
    } catch (const ec_crypt::EcError& e) {
        KVX_LOG_ERROR("failed to encrypt file: %s exception: %s", path.c_str(), e.what());
        result = failure(e.code(), e.what());
    }
    report(objId, action, objName, result, logHashId);
    if (!result.empty()) return;

    const std::string encrypted = path + ec_crypt::kEncryptedSuffix;
    std::optional<EcFileCrypt::HeaderCopy> header;
    try {
        header = m_fileCrypt->getEncryptionInfo(encrypted);
    } catch (const ec_crypt::EcIOError& e) {
        KVX_LOG_ERROR("IsFileEncrypted() for file '%s' failed, exception: %s", encrypted.c_str(), e.what());
        return;
    }
    if (!header || !m_host.database) return;
    std::string digest;
    StringAlgo::hexEncode(header->data() + ec_crypt::kOffMd5, 16, digest);
    // One row per object: an earlier row of the same object is replaced.
    DbTransaction transaction(*m_host.database);
    bool ok = forgetEncryptedFile(objId);
    DbStatement insert = m_host.database->createStatement(
        "INSERT OR REPLACE INTO file_actions (obj_id, action, obj_name, header_hmac, parameters)  VALUES (?,?,?,?,?)");
    insert.bindInt64(1, static_cast<int64_t>(objId));
    insert.bindString(2, action);
    insert.bindString(3, encrypted);
    insert.bindString(4, digest);
    insert.bindString(5, parameters);
    ok = insert.execute() && ok;
    insert.close();
    if (!ok || !transaction.commit()) KVX_LOG_ERROR("Failed to insert entry into dr_files");
}

void FileActions::decrypt(uint64_t objId, const std::string& action, const std::string& path,
                          const std::string& objName, const std::string& dateReceived, int revertInterval,
                          const std::string& logHashId, const std::string& key) {
    const bool named = ec_crypt::hasEncryptedSuffix(path);
    const std::string encrypted = named ? path : path + ec_crypt::kEncryptedSuffix;
    const std::string plain = named ? path.substr(0, path.size() - ec_crypt::kEncryptedSuffixLength) : path;
    KVX_LOG_INFO("decrypting file: %s", path.c_str());
    std::string result;
    try {
        KeyCopy copy(key);
        m_fileCrypt->decryptFile(encrypted, copy.get(), false, m_accept);
        KVX_LOG_INFO("decrypted file: %s", path.c_str());
    } catch (const ec_crypt::EcError& e) {
        KVX_LOG_ERROR("failed to decrypt file: %s exception: %s", path.c_str(), e.what());
        result = failure(e.code(), e.what());
    }
    if (result.empty() && revertInterval > 0) {
        Timestamp received;
        received.parse(dateReceived.c_str());
        const time_t start = static_cast<time_t>(received.seconds() + int64_t(revertInterval) * 60);
        std::string startText;
        formatTime(&start, startText, false, '-', ':');
        if (m_host.addFileAction) {
            m_host.addFileAction(std::to_string(objId), kEncryptOnTarget, 2, plain, 0, startText, "", "");
        }
    }
    report(objId, action, objName, result, logHashId);
    if (result.empty()) forgetEncryptedFile(objId);
}

void FileActions::wipe(uint64_t objId, const std::string& action, const std::string& path, const std::string& objName,
                       const std::string& logHashId) {
    const int err = m_fileCrypt->deleteFile(path, m_accept);
    report(objId, action, objName, err == 0 ? std::string() : std::to_string(err) + "&&", logHashId);
    if (err == 0) forgetEncryptedFile(objId);
}

void FileActions::quarantine(uint64_t objId, const std::string& action, const std::string& path,
                             const std::string& logHashId) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return;
    const std::string base = path.substr(slash + 1);
    std::string folder = m_host.quarantineFolder;
    if (folder.empty() || folder.back() != '/') folder += '/';
    std::string destination = folder + base;
    int err = base.empty() || base == "." || base == ".."
                  ? EINVAL
                  : FileUtil::moveFile(path.c_str(), destination, false, true, true, true, m_accept);
    if (err != 0) {
        KVX_LOG_ERROR("Failed to copy file: %s -> %s, errno: %d, %s", path.c_str(), destination.c_str(), err,
                      strerror(err));
    }
    if (err == ENOENT) {
        // The folder is root's alone: made without a shell, no link followed.
        if (!FileUtil::createParentFolders(folder, 0700)) {
            KVX_LOG_ERROR("Failed to create the quarantine folder %s: %d", folder.c_str(), errno);
        }
        destination = folder + base;
        err = FileUtil::moveFile(path.c_str(), destination, false, true, true, true, m_accept);
        if (err != 0) {
            KVX_LOG_ERROR("failed to move file, error: %d (%s -> %s)", err, path.c_str(), destination.c_str());
        }
    }
    report(objId, action, path, err == 0 ? std::string() : failure(err, strerror(err)), logHashId);
}

bool FileActions::forgetEncryptedFile(uint64_t objId) {
    if (!m_host.database) return false;
    DbStatement remove = m_host.database->createStatement("delete from file_actions where obj_id=?");
    remove.bindInt64(1, static_cast<int64_t>(objId));
    if (remove.execute()) return true;
    KVX_LOG_ERROR("Failed to delete entry from dr_files");
    return false;
}

}  // namespace kvx
