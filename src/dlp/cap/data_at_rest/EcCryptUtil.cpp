#include "dlp/cap/data_at_rest/EcCryptUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dlp/cap/data_at_rest/EcError.h"
#include "util/FileUtils.h"
#include "util/Logger.h"

namespace ec_crypt {

namespace {

const size_t kWipePiece = 65536;
const size_t kWipeWords = kWipePiece / sizeof(uint64_t);

// Reads until `length` bytes came, the end of the file or an error.
long readFull(int fd, uint8_t* buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = read(fd, buffer + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

// One wipe pass over `size` bytes from offset 0; false on the first failed
// write (errno kept in `error`).
bool wipePass(int fd, const uint8_t* buffer, uint64_t size, const std::string& path, uint64_t* words, int& error,
              uint64_t* shuffleState) {
    if (lseek(fd, 0, SEEK_SET) != 0) {
        error = errno;
        KVX_LOG_ERROR("Failed to write file: %s. err: %u", path.c_str(), error);
        return false;
    }
    uint64_t left = size;
    while (left > 0) {
        size_t piece = left < kWipePiece ? static_cast<size_t>(left) : kWipePiece;
        if (!writeAll(fd, buffer, piece)) {
            error = errno;
            KVX_LOG_ERROR("Failed to write file: %s. err: %u", path.c_str(), error);
            return false;
        }
        left -= piece;
        if (shuffleState) {
            // Words i and j swapped, j drawn from the wipe's own generator
            // (no process-wide state, no lock per draw).
            uint64_t& x = *shuffleState;
            for (size_t i = 1; i < kWipeWords; ++i) {
                x = x * 6364136223846793005ULL + 1442695040888963407ULL;
                size_t j = static_cast<size_t>((x >> 33) % (i + 1));
                uint64_t t = words[i];
                words[i] = words[j];
                words[j] = t;
            }
        }
    }
    return true;
}

}  // namespace

bool writeAll(int fd, const uint8_t* data, size_t length, off_t offset) {
    while (length > 0) {
        ssize_t n = offset < 0 ? write(fd, data, length) : pwrite(fd, data, length, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
        if (offset >= 0) offset += n;
    }
    return true;
}

void UniqueFd::reset(int fd) {
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
}

uint16_t getU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t getU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void putU16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void putU32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

void setPlainSize(uint8_t* header, uint64_t size) {
    putU32(header + kOffSizeLow, static_cast<uint32_t>(size));
    putU16(header + kOffSizeHigh, static_cast<uint16_t>(size >> 32));
}

uint64_t plainSize(const uint8_t* header) {
    return (static_cast<uint64_t>(getU16(header + kOffSizeHigh)) << 32) | getU32(header + kOffSizeLow);
}

bool hasEncryptedSuffix(const std::string& path) {
    return path.size() > kEncryptedSuffixLength &&
           path.compare(path.size() - kEncryptedSuffixLength, kEncryptedSuffixLength, kEncryptedSuffix) == 0;
}

ContentDigest::ContentDigest() : m_sha(EVP_MD_CTX_new()) {
    Md5Init(&m_md5);
    if (!m_sha || EVP_DigestInit_ex(m_sha, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(m_sha);
        throw EcCryptError(22, "SHA-256 failed");
    }
}

ContentDigest::~ContentDigest() {
    EVP_MD_CTX_free(m_sha);
    OPENSSL_cleanse(&m_md5, sizeof(m_md5));
}

void ContentDigest::update(const void* data, size_t length) {
    if (length == 0) return;
    Md5Body(&m_md5, data, static_cast<uint32_t>(length));
    EVP_DigestUpdate(m_sha, data, length);
    m_count += length;
}

void ContentDigest::finish(uint8_t* header) {
    setPlainSize(header, m_count);
    Md5FinalOwn(header + kOffMd5, &m_md5);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_sha, header + kOffSha256, &length) != 1 || length != 32) {
        throw EcCryptError(22, "SHA-256 failed");
    }
}

bool validEncryptedFileHeader(const uint8_t* header, size_t bytesRead) {
    if (bytesRead < 8) {
        KVX_LOG_WARN("Buffer too small for encrypted file header");
        return false;
    }
    if (getU32(header) != kHeaderMagic) {
        KVX_LOG_WARN("Magic mismatch in encrypted file header.");
        return false;
    }
    const uint16_t version = getU16(header + kOffVersion);
    const uint16_t size = getU16(header + kOffHeaderSize);
    if (version == 2) {
        if (size != kHeaderSizeV2) {
            KVX_LOG_WARN("Invalid header size for version 2");
            return false;
        }
    } else if (version == 3) {
        if (size != kHeaderSizeV3) {
            KVX_LOG_WARN("Invalid header size for version 3");
            return false;
        }
    } else if (version == 1) {
        KVX_LOG_ERROR("Encrypted file header version 1 support is not implemented.");
        return false;
    } else {
        KVX_LOG_WARN("Unknown encrypted file version: %d", version);
        return false;
    }
    if (bytesRead != size) {
        KVX_LOG_WARN("Failed to read enough for an encrypted file header");
        return false;
    }
    return true;
}

long readEncryptedFileHeader(int fd, uint8_t* header) {
    long first = readFull(fd, header, kHeaderSizeV2);
    if (first < 0) return -1;
    if (first == static_cast<long>(kHeaderSizeV2) && getU16(header + kOffVersion) == 3 &&
        getU16(header + kOffHeaderSize) == kHeaderSizeV3) {
        long second = readFull(fd, header + kHeaderSizeV2, kHeaderSizeV3 - kHeaderSizeV2);
        if (second < 0) return -1;
        return first + second;
    }
    return first;
}

bool looksEncrypted(const uint8_t* data, size_t length) {
    if (length < kHeaderSizeV3 + 1 || getU32(data) != kHeaderMagic) return false;
    const uint16_t version = getU16(data + kOffVersion);
    const uint16_t size = getU16(data + kOffHeaderSize);
    return (version == 2 || version == 3) && (size == kHeaderSizeV2 || size == kHeaderSizeV3);
}

ScopedFileDelete::ScopedFileDelete(std::string path) : m_dirFd(AT_FDCWD), m_name(std::move(path)) {}

ScopedFileDelete::~ScopedFileDelete() {
    if (m_name.empty()) return;
    if (unlinkat(m_dirFd, m_name.c_str(), 0) != 0) {
        int err = errno;
        KVX_LOG_ERROR("unlink for file %s failed, errno: %d, %s", m_name.c_str(), err, strerror(err));
    }
}

bool wipeDescriptor(int fd, int dirFd, const std::string& name, const std::string& path, uint64_t seed) {
    struct stat st;
    uint64_t size = 0;
    if (fstat(fd, &st) == 0 && st.st_size > 0) size = static_cast<uint64_t>(st.st_size);

    // Remove the name first, but only while it still names this file.
    struct stat named;
    if (fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        KVX_LOG_ERROR("Failed to unlink file: %s err: %u", path.c_str(), errno);
    } else if (named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
        KVX_LOG_ERROR("Failed to unlink file: %s err: %u", path.c_str(), EBUSY);
    } else if (unlinkat(dirFd, name.c_str(), 0) != 0) {
        KVX_LOG_ERROR("Failed to unlink file: %s err: %u", path.c_str(), errno);
    }

    std::vector<uint64_t> words(kWipeWords, 0);
    uint8_t* buffer = reinterpret_cast<uint8_t*>(words.data());
    int error = 0;
    auto pass = [&](uint64_t* shuffleState) {
        wipePass(fd, buffer, size, path, words.data(), error, shuffleState);
        if (fsync(fd) != 0 && error == 0) error = errno;
    };
    pass(nullptr);
    std::memset(buffer, 0xFF, kWipePiece);
    pass(nullptr);
    uint64_t x = seed;
    for (uint64_t& w : words) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        w = x;
    }
    pass(&x);
    OPENSSL_cleanse(buffer, kWipePiece);
    if (error != 0) {
        errno = error;
        return false;
    }
    return true;
}

bool wipeFile(const std::string& path, uint64_t seed, const std::function<bool(int fd)>& accept) {
    std::string name;
    UniqueFd dir(FileUtil::openParentTrustedLinks(path, name));
    int fd = dir.get() < 0 ? -1 : openat(dir.get(), name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
    if (fd < 0) {
        int err = errno;
        KVX_LOG_ERROR("Can not open file: %s for deletion. err: %u", path.c_str(), err);
        errno = err;
        return false;
    }
    UniqueFd file(fd);
    struct stat st;
    std::memset(&st, 0, sizeof st);
    errno = 0;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        int err = errno;
        if (err == 0 || !S_ISREG(st.st_mode)) err = EINVAL;
        if (S_ISREG(st.st_mode) && st.st_nlink != 1) err = EMLINK;
        KVX_LOG_ERROR("Can not open file: %s for deletion. err: %u", path.c_str(), err);
        errno = err;
        return false;
    }
    if (accept && !accept(fd)) {
        KVX_LOG_ERROR("Can not open file: %s for deletion. err: %u", path.c_str(), ESTALE);
        errno = ESTALE;
        return false;
    }
    return wipeDescriptor(fd, dir.get(), name, path, seed);
}

}  // namespace ec_crypt
