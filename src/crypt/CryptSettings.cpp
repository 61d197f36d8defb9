#include "crypt/CryptSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "util/Logger.h"
#include "util/StringAlgo.h"

namespace kvx {

namespace {

// Built-in defaults. Files written with them must stay readable: never change.
const uint8_t kStreamKey[16] = {0x3a, 0x91, 0x5c, 0xe7, 0x08, 0x4f, 0xb2, 0x6d,
                                0xc1, 0x17, 0x9e, 0x25, 0x70, 0xd8, 0x43, 0xaf};
const uint8_t kStreamIv[16] = {0x6b, 0x02, 0xf4, 0x39, 0xa7, 0x5e, 0x18, 0xcd,
                               0x91, 0x3c, 0x66, 0xe0, 0x0f, 0xb5, 0x2a, 0x84};
// IV of the enciphered options. Changing it makes stored values unreadable.
const uint8_t kStoredValueIv[16] = {0x3e, 0x91, 0x5a, 0x07, 0xc4, 0x28, 0xd6, 0x7b,
                                    0x19, 0xa3, 0x60, 0xef, 0x82, 0x4d, 0xb5, 0x11};
const char kStringPassword[6] = {'q', '7', 'V', 'r', '2', 'x'};
const char kStringSalt[8] = {'O', 'm', 'b', 'r', '5', 'a', 'L', 't'};
const uint64_t kStoredValueSeed[6] = {0x9e3779b97f4a7c15ULL, 0xc2b2ae3d27d4eb4fULL, 0x165667b19e3779f9ULL,
                                      0xd6e8feb86659fd93ULL, 0x27d4eb2f165667c5ULL, 0x853c49e6748fea9bULL};

// Function-local statics: safe to use from other files' static initialisers.
std::mutex& settingsMutex() {
    static std::mutex m;
    return m;
}

CryptSettings& currentSettings() {
    static CryptSettings s = CryptSettings::defaults();
    return s;
}

std::string trim(const std::string& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

bool decodeHex(const std::string& text, size_t size, std::string& out) {
    if (text.size() != size * 2) return false;
    for (char c : text) {
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return StringAlgo::hexDecode(text, out);
}

bool readPrivateFile(const std::string& path, std::string& content, const char*& why) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot be opened";
        return false;
    }
    struct stat st;
    bool ok = false;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "is not a regular file";
    } else if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        why = "must be owned by this user with mode 0600";
    } else if (st.st_size > 65536) {
        why = "is too large";
    } else {
        char buf[4096];
        ssize_t n;
        ok = true;
        while ((n = read(fd, buf, sizeof(buf))) != 0) {
            if (n < 0) {
                if (errno == EINTR) continue;
                why = "cannot be read";
                ok = false;
                break;
            }
            content.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return ok;
}

}  // namespace

CryptSettings CryptSettings::defaults() {
    CryptSettings s;
    s.streamKey.assign(reinterpret_cast<const char*>(kStreamKey), sizeof(kStreamKey));
    s.streamIv.assign(reinterpret_cast<const char*>(kStreamIv), sizeof(kStreamIv));
    s.stringPassword.assign(kStringPassword, sizeof(kStringPassword));
    s.stringSalt.assign(kStringSalt, sizeof(kStringSalt));
    memcpy(s.storedValueSeed, kStoredValueSeed, sizeof(kStoredValueSeed));
    s.storedValueIv.assign(reinterpret_cast<const char*>(kStoredValueIv), sizeof(kStoredValueIv));
    return s;
}

CryptSettings cryptSettings() {
    std::lock_guard<std::mutex> lock(settingsMutex());
    return currentSettings();
}

void setCryptSettings(const CryptSettings& settings) {
    std::lock_guard<std::mutex> lock(settingsMutex());
    currentSettings() = settings;
}

void resetCryptSettings() {
    setCryptSettings(CryptSettings::defaults());
}

bool loadCryptKeyFile(const std::string& path) {
    std::string content;
    const char* why = "";
    if (!readPrivateFile(path, content, why)) {
        KVX_LOG_ERROR("key file %s %s", path.c_str(), why);
        return false;
    }
    CryptSettings s = cryptSettings();
    size_t pos = 0;
    unsigned lineNo = 0;
    while (pos <= content.size()) {
        size_t nl = content.find('\n', pos);
        if (nl == std::string::npos) nl = content.size();
        std::string line = trim(content.substr(pos, nl - pos));
        pos = nl + 1;
        ++lineNo;
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        std::string name = trim(line.substr(0, eq));
        std::string value = eq == std::string::npos ? std::string() : trim(line.substr(eq + 1));
        std::string bytes;
        bool ok = false;
        if (eq == std::string::npos) {
            ok = false;
        } else if (name == "stream_key") {
            ok = decodeHex(value, 16, s.streamKey);
        } else if (name == "stream_iv") {
            ok = decodeHex(value, 16, s.streamIv);
        } else if (name == "string_password") {
            ok = decodeHex(value, 6, s.stringPassword);
        } else if (name == "string_salt") {
            ok = decodeHex(value, 8, s.stringSalt);
        } else if (name == "stored_value_iv") {
            ok = decodeHex(value, 16, s.storedValueIv);
        } else if (name == "stored_value_seed") {
            ok = decodeHex(value, 48, bytes);
            for (size_t i = 0; ok && i < 6; ++i) {
                uint64_t v = 0;
                for (size_t b = 0; b < 8; ++b) v |= uint64_t(uint8_t(bytes[i * 8 + b])) << (8 * b);
                s.storedValueSeed[i] = v;
            }
        }
        if (!ok) {
            // The line may hold a secret: name the line, never its text.
            KVX_LOG_ERROR("key file %s: line %u is not a known name with a value of the right size", path.c_str(),
                          lineNo);
            return false;
        }
    }
    setCryptSettings(s);
    KVX_LOG_INFO("cipher settings loaded from %s", path.c_str());
    return true;
}

}  // namespace kvx
