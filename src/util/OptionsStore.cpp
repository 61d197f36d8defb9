#include "util/OptionsStore.h"

#include <fcntl.h>
#include <limits.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

#include "crypt/AesCrypt.h"
#include "crypt/CryptSettings.h"
#include "crypt/StoredValueCipher.h"
#include "util/Base64.h"
#include "util/IniFile.h"
#include "util/Logger.h"
#include "util/TimeUtils.h"

namespace {

typedef std::lock_guard<std::recursive_mutex> Lock;

const char kDbFileName[] = "rights.s3db";
const char kLastConnectedKey[] = "last_connected";
const char kStoppedCorrectlyKey[] = "kvx_stopped_correctly";
const char kCertPathKey[] = "ws_certpath";
const char kCertPassKey[] = "ws_certpass";
const char kDbPathKey[] = "db_path";
// Seconds subtracted from the clock in certificate file names.
const int64_t kCertNameEpoch = 1227906216;

bool isVolatileKey(const std::string& key) {
    return key.compare(0, 3, OptionsStore::kVolatilePrefix) == 0;
}

// Values that must never reach the log.
bool isSecretKey(const std::string& key) {
    static const char* const kWords[] = {"pass", "token", "secret", "credential", "sdr_fk"};
    for (const char* word : kWords) {
        if (key.find(word) != std::string::npos) return true;
    }
    return false;
}

// The contact details of the user and of the administrator: logged only as
// set or empty.
bool isPersonalKey(const std::string& key) {
    return key.compare(0, 5, "user.") == 0 || key.compare(0, 6, "admin.") == 0;
}

// A CR, LF or NUL would split or cut the line in the options file; a '=' in
// a key would move the split point on reading.
bool isStorable(const std::string& key, const std::string& value) {
    return key.find_first_of(std::string("\r\n\0=", 4)) == std::string::npos &&
           value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// The stored form of an enciphered value: base64 of AES-256-CBC under the
// stored-value key of `pass` and the fixed IV. False when the cipher cannot
// be set up.
bool encipherValue(const std::string& plain, const char* pass, std::string& text) {
    uint8_t key[kvx::AesCrypt::kKeySize];
    DeriveStoredValueKey(key, sizeof(key), pass, pass ? strlen(pass) : 0);
    const std::string iv = kvx::cryptSettings().storedValueIv;
    kvx::AesCrypt cipher(kvx::AesCrypt::kEncrypt, key, sizeof(key), reinterpret_cast<const unsigned char*>(iv.data()),
                         iv.size());
    OPENSSL_cleanse(key, sizeof(key));
    std::string encrypted;
    if (!cipher.hasCipher() || !cipher.encrypt(plain, encrypted)) return false;
    base64Encode(encrypted, text, false);
    return true;
}

// False for text that is not such a stored form under `pass`.
bool decipherValue(const std::string& text, const char* pass, std::string& plain) {
    std::string encrypted;
    base64Decode(text, encrypted, false);
    if (encrypted.empty()) return false;
    uint8_t key[kvx::AesCrypt::kKeySize];
    DeriveStoredValueKey(key, sizeof(key), pass, pass ? strlen(pass) : 0);
    const std::string iv = kvx::cryptSettings().storedValueIv;
    kvx::AesCrypt cipher(kvx::AesCrypt::kDecrypt, key, sizeof(key), reinterpret_cast<const unsigned char*>(iv.data()),
                         iv.size());
    OPENSSL_cleanse(key, sizeof(key));
    return cipher.hasCipher() && cipher.decrypt(encrypted, plain);
}

// Secrets that callers read and write as plain text but that the file keeps
// enciphered (without a pass). A plain value of an older file still reads.
bool isEncipheredAtRest(const std::string& key) {
    return key == kCertPassKey;
}

bool writeAll(int fd, const std::string& data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

OptionsStore::OptionsStore() : OptionsStore(kSettingsFolder, kDataFolder) {}

OptionsStore::OptionsStore(const std::string& settingsFolder, const std::string& dataFolder)
    : m_settingsFolder(settingsFolder), m_dataFolder(dataFolder) {
    initialize();
}

OptionsStore::~OptionsStore() {
    KVX_LOG_DEBUG("Destroying the options store.");
    setOptionInt(kStoppedCorrectlyKey, 1, false);
    commit();
}

bool OptionsStore::initialize() {
    Lock lock(m_mutex);
    std::string base;
    getSettingsFolderBase(base);
    m_optionsFile = base + "/options.ini";
    KVX_LOG_INFO("Using settings folder base: %s", base.c_str());
    KVX_LOG_DEBUG("iniFile: %s", m_optionsFile.c_str());
    load();
    return true;
}

int OptionsStore::load() {
    Lock lock(m_mutex);
    int count = 0;
    std::ifstream in(m_optionsFile, std::ios::binary);
    if (!in) {
        KVX_LOG_ERROR("Could not open options file for reading");
    } else {
        m_fileLines.clear();
        std::string line;
        while (std::getline(in, line)) {
            const std::string raw = line;
            trimSpace(line);
            const size_t eq = line.find('=');
            if (line.empty() || line[0] == '#' || eq == std::string::npos) {
                m_fileLines.push_back({false, raw});
                continue;
            }
            std::string key = line.substr(0, eq);
            std::string value = line.substr(eq + 1);
            trimSpace(key);
            trimSpace(value);
            m_fileLines.push_back({true, key});
            m_options[key] = value;
            ++count;
        }
    }
    KVX_LOG_DEBUG("Loaded %d options", count);
    return count;
}

bool OptionsStore::getSettingsFolderBase(std::string& out) const {
    out = m_settingsFolder + "/";
    return true;
}

bool OptionsStore::getOptionString(const std::string& key, std::string& out, const std::string& defaultValue) {
    Lock lock(m_mutex);
    auto it = m_options.find(key);
    if (it == m_options.end()) {
        out = defaultValue;
        return false;
    }
    std::string plain;
    if (isEncipheredAtRest(key) && decipherValue(it->second, nullptr, plain)) {
        out.swap(plain);
    } else {
        out = it->second;
    }
    return true;
}

int OptionsStore::getOptionInt(const std::string& key, int defaultValue) {
    Lock lock(m_mutex);
    auto it = m_options.find(key);
    if (it == m_options.end()) return defaultValue;
    return static_cast<int>(strtol(it->second.c_str(), nullptr, 10));
}

bool OptionsStore::getOptionIntChecked(const std::string& key, int& out, int defaultValue) {
    Lock lock(m_mutex);
    auto it = m_options.find(key);
    if (it == m_options.end()) {
        out = defaultValue;
        return false;
    }
    int value = static_cast<int>(strtol(it->second.c_str(), nullptr, 10));
    out = value < 0 ? defaultValue : value;
    return true;
}

bool OptionsStore::setOptionString(const std::string& key, const std::string& value, bool commitNow) {
    std::string stored;
    if (isEncipheredAtRest(key) && !value.empty() && isStorable(key, value)) {
        if (!encipherValue(value, nullptr, stored)) {
            KVX_LOG_ERROR("Failed to set up the cipher for option: %s", key.c_str());
            if (commitNow) commit();
            return false;
        }
        return setOptionLocked(key, stored, commitNow, true);
    }
    return setOptionLocked(key, value, commitNow, isSecretKey(key));
}

bool OptionsStore::setOptionLocked(const std::string& key, const std::string& value, bool commitNow, bool hideValue) {
    const bool isVolatile = isVolatileKey(key);
    Lock lock(m_mutex);
    bool changed = false;
    if (!isStorable(key, value)) {
        KVX_LOG_WARN("Option: %s refused: the key or value holds a line break, NUL or '='",
                     key.find_first_of(std::string("\r\n\0", 3)) == std::string::npos ? key.c_str() : "(hidden)");
    } else {
        if (!isVolatile) m_dirty = true;
        auto it = m_options.find(key);
        if (it == m_options.end()) {
            m_options.emplace(key, value);
            changed = true;
        } else if (it->second != value) {
            it->second = value;
            changed = true;
        }
        if (changed && key != kLastConnectedKey) {
            KVX_LOG_DEBUG("Option: %s changed to: %s", key.c_str(),
                          hideValue            ? "(hidden)"
                          : isPersonalKey(key) ? (value.empty() ? "(empty)" : "(set)")
                                               : value.c_str());
        }
    }
    if (commitNow) commit();
    return changed;
}

bool OptionsStore::setOptionInt(const std::string& key, int value, bool commitNow) {
    return setOptionString(key, std::to_string(value), commitNow);
}

bool OptionsStore::getVolatileOption(const std::string& key, std::string& out, const std::string& defaultValue) {
    return getOptionString(kVolatilePrefix + key, out, defaultValue);
}

bool OptionsStore::setVolatileOption(const std::string& key, const std::string& value) {
    return setOptionString(kVolatilePrefix + key, value, false);
}

bool OptionsStore::removeOption(const std::string& key, bool commitNow) {
    Lock lock(m_mutex);
    bool removed = m_options.erase(key) > 0;
    if (removed) m_dirty = true;
    if (commitNow) commit();
    return removed;
}

int OptionsStore::removeOptionsWithPrefix(const std::string& prefix, bool commitNow) {
    Lock lock(m_mutex);
    int removed = 0;
    for (auto it = m_options.lower_bound(prefix);
         it != m_options.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
        it = m_options.erase(it);
        ++removed;
    }
    if (removed > 0) m_dirty = true;
    if (commitNow) commit();
    return removed;
}

bool OptionsStore::commit() {
    Lock lock(m_mutex);
    if (!m_dirty) return true;
    if (!writeFile()) return false;
    KVX_LOG_DEBUG("Saved %zu options", m_options.size());
    m_dirty = false;
    return true;
}

bool OptionsStore::writeFile() {
    std::string text;
    std::set<std::string> written;
    auto writeOption = [&](const std::string& key, const std::string& value) {
        if (isVolatileKey(key) || !written.insert(key).second) return;
        text += key;
        text += '=';
        text += value;
        text += '\n';
    };
    for (const FileLine& line : m_fileLines) {
        if (!line.isOption) {
            text += line.text;
            text += '\n';
            continue;
        }
        auto it = m_options.find(line.text);
        if (it != m_options.end()) writeOption(it->first, it->second);
    }
    for (const auto& entry : m_options) writeOption(entry.first, entry.second);
    std::string temp = m_optionsFile + ".XXXXXX";
    int fd = mkostemp(&temp[0], O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        KVX_LOG_ERROR("Failed to open: %s for writing", m_optionsFile.c_str());
        return false;
    }
    bool ok = writeAll(fd, text) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), m_optionsFile.c_str()) == 0;
    if (!ok) {
        KVX_LOG_ERROR("Failed to write file");
        unlink(temp.c_str());
        return false;
    }
    int dir = open(folderOf(m_optionsFile).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

bool OptionsStore::setEncryptedOption(const std::string& key, const std::string& plain, const char* pass,
                                      bool commitNow) {
    std::string text;
    if (!encipherValue(plain, pass, text)) {
        KVX_LOG_ERROR("Failed to set up the cipher for option: %s", key.c_str());
        return false;
    }
    return setOptionLocked(key, text, commitNow, true);
}

bool OptionsStore::getEncryptedOption(const std::string& key, std::string& out, const char* pass) {
    out.clear();
    std::string text, plain;
    if (!getOptionString(key, text, "")) return false;
    if (!decipherValue(text, pass, plain)) return false;
    out.swap(plain);
    return true;
}

bool OptionsStore::storeCertificate(const std::string& base64Certificate, const std::string& passPhrase) {
    Lock lock(m_mutex);
    std::string der;
    base64Decode(base64Certificate, der, false);
    if (der.empty()) {
        KVX_LOG_ERROR("Failed to base64 decode certificate data");
        return false;
    }
    Timestamp now(true);
    char name[64];
    snprintf(name, sizeof(name), "cert.%x%x.pem", static_cast<uint32_t>(now.seconds() - kCertNameEpoch),
             static_cast<uint32_t>(now.microseconds()));
    std::string path = m_dataFolder + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        KVX_LOG_ERROR("Failed create certificate file to: %s, errno is: %d", path.c_str(), errno);
        return false;
    }
    bool ok = writeAll(fd, der) && fsync(fd) == 0;
    int err = errno;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        KVX_LOG_ERROR("Failed write out certificate file to: %s, errno is: %d", path.c_str(), err);
        unlink(path.c_str());
        return false;
    }
    setOptionString(kCertPathKey, path, false);
    setOptionString(kCertPassKey, passPhrase, false);
    return true;
}

bool OptionsStore::hasCertificate() {
    Lock lock(m_mutex);
    std::string path, pass;
    getOptionString(kCertPathKey, path, "");
    getOptionString(kCertPassKey, pass, "");
    struct stat st;
    return !path.empty() && !pass.empty() && stat(path.c_str(), &st) == 0;
}

bool OptionsStore::removeCertificate() {
    Lock lock(m_mutex);
    std::string path;
    getOptionString(kCertPathKey, path, "");
    bool ok = true;
    if (!path.empty()) {
        // Only a file of our own certificate folder is deleted.
        char folder[PATH_MAX], ours[PATH_MAX];
        bool inside = realpath(folderOf(path).c_str(), folder) && realpath(m_dataFolder.c_str(), ours) &&
                      strcmp(folder, ours) == 0;
        if (!inside) {
            KVX_LOG_ERROR("Failed to remove certificate file: %s, errno is: %d, %s", path.c_str(), EPERM,
                          "not in the certificate folder");
            ok = false;
        } else if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            int err = errno;
            KVX_LOG_ERROR("Failed to remove certificate file: %s, errno is: %d, %s", path.c_str(), err, strerror(err));
            ok = false;
        }
    }
    removeOption(kCertPathKey, false);
    removeOption(kCertPassKey, false);
    return ok;
}

bool OptionsStore::getDbPath(std::string& out) {
    Lock lock(m_mutex);
    getOptionString(kDbPathKey, out, "");
    if (out.empty()) {
        out = m_dataFolder + "/" + kDbFileName;
        setOptionString(kDbPathKey, out, false);
    }
    return true;
}

std::string OptionsStore::getDbLocation(bool folderOnly) {
    std::string path;
    getDbPath(path);
    if (!folderOnly) return path;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(0, slash);
}

OptionsStore::Usage OptionsStore::usage() const {
    Lock lock(m_mutex);
    Usage usage;
    for (const auto& entry : m_options) {
        if (isVolatileKey(entry.first)) continue;
        ++usage.options;
        usage.bytes += entry.first.size() + entry.second.size() + 2;
    }
    return usage;
}

size_t OptionsStore::encipheredLength(size_t plainLength) {
    const size_t cipherLength = (plainLength / 16 + 1) * 16;
    return (cipherLength + 2) / 3 * 4;
}

bool OptionsStore::isDirty() const {
    Lock lock(m_mutex);
    return m_dirty;
}
