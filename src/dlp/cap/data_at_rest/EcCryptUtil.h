#pragma once
// The encrypted-file header ("*.kvx_encrypted"), its content digests and
// checks, the removal guard of partial outputs and the secure wipe.
//
// Header (little-endian; version 3 is 184 bytes, version 2 the first 152):
//   0 magic 0xC18D1E69 | 4 version | 6 header size | 8 algorithm id |
//   10, 11 flags (1) | 12 salt (6) | 18 plain size bits 32..47 |
//   20 plain size bits 0..31 | 24 content MD5 | 40 key check (16) |
//   56 wrapped file key 1 | 88 wrapped file key 2 | 120 header HMAC |
//   152 content SHA-256 (version 3 only)
// The body is AES-256-CBC with PKCS#7 padding under the file key, with the
// 16 header bytes at offset 8 as IV.

#include <sys/types.h>

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "crypt/Md5.h"

namespace ec_crypt {

constexpr uint32_t kHeaderMagic = 0xC18D1E69u;
constexpr size_t kHeaderSizeV2 = 152;
constexpr size_t kHeaderSizeV3 = 184;
constexpr uint16_t kAlgAria256 = 1;  // EC_ALG_MC_ARIA_256, not decryptable here
constexpr uint16_t kAlgAes256CbcV2 = 2;
constexpr uint16_t kAlgAes256Cbc = 3;

constexpr size_t kOffVersion = 4;
constexpr size_t kOffHeaderSize = 6;
constexpr size_t kOffAlgorithm = 8;
constexpr size_t kOffIv = 8;
constexpr size_t kIvSize = 16;
constexpr size_t kOffSalt = 12;
constexpr size_t kSaltSize = 6;
constexpr size_t kOffSizeHigh = 18;
constexpr size_t kOffSizeLow = 20;
constexpr size_t kOffMd5 = 24;
constexpr size_t kOffKeyCheck = 40;
constexpr size_t kKeyCheckSize = 16;
constexpr size_t kOffWrappedKey1 = 56;
constexpr size_t kOffWrappedKey2 = 88;
constexpr size_t kOffHeaderHmac = 120;
constexpr size_t kOffSha256 = 152;
constexpr size_t kKeySize = 32;

constexpr const char* kEncryptedSuffix = ".kvx_encrypted";
constexpr size_t kEncryptedSuffixLength = 14;
constexpr const char* kDecryptedSuffix = ".kvx_decrypted";

// Closes its descriptor at scope end.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1);

private:
    int m_fd;
};

// Writes all `length` bytes, at the current position or at `offset` when it
// is not negative; false with errno set (ENOSPC for a write that stopped short).
bool writeAll(int fd, const uint8_t* data, size_t length, off_t offset = -1);

uint16_t getU16(const uint8_t* p);
uint32_t getU32(const uint8_t* p);
void putU16(uint8_t* p, uint16_t value);
void putU32(uint8_t* p, uint32_t value);

// Stores the 48-bit plain size at offsets 18 (high part) and 20 (low part).
void setPlainSize(uint8_t* header, uint64_t size);
uint64_t plainSize(const uint8_t* header);

// True when `path` is longer than the suffix and ends with ".kvx_encrypted".
bool hasEncryptedSuffix(const std::string& path);

// MD5 (the program's own), SHA-256 and byte count of a stream of content.
class ContentDigest {
public:
    ContentDigest();
    ~ContentDigest();
    ContentDigest(const ContentDigest&) = delete;
    ContentDigest& operator=(const ContentDigest&) = delete;
    void update(const void* data, size_t length);
    // Writes size, MD5 and SHA-256 into the header; throws EcCryptError when
    // the digest cannot be finished.
    void finish(uint8_t* header);
    uint64_t count() const { return m_count; }

private:
    Md5Context m_md5;
    EVP_MD_CTX* m_sha;
    uint64_t m_count = 0;
};

// True when the `bytesRead` header bytes form a valid version-2 or version-3
// header; logs the first failing check otherwise. Never throws.
bool validEncryptedFileHeader(const uint8_t* header, size_t bytesRead);

// Reads a header from the descriptor's current position: 152 bytes, and 32
// more when those hold version 3 with header size 184. Returns the count
// read, or -1 with errno set on a read error. `header` has room for 184.
long readEncryptedFileHeader(int fd, uint8_t* header);

// The first read of a plain file looks like an encrypted file: at least 185
// bytes starting with the magic, version 2 or 3 and header size 152 or 184.
bool looksEncrypted(const uint8_t* data, size_t length);

// Removes the kept name (relative to `dirFd`, or a path when dirFd is
// AT_FDCWD) when destroyed, unless released.
class ScopedFileDelete {
public:
    ScopedFileDelete(int dirFd, std::string name) : m_dirFd(dirFd), m_name(std::move(name)) {}
    explicit ScopedFileDelete(std::string path);
    ~ScopedFileDelete();
    ScopedFileDelete(const ScopedFileDelete&) = delete;
    ScopedFileDelete& operator=(const ScopedFileDelete&) = delete;
    void release() { m_name.clear(); }

private:
    int m_dirFd;
    std::string m_name;
};

// Overwrites a regular file of one link three times (zeros, 0xFF, a
// pseudo-random pattern from `seed`), fsync after each pass, after removing
// its name. The file is reached without following a link on its path but
// root's own in root's own folders (FileUtil::openParentTrustedLinks); `accept`, when given, sees it opened and may
// refuse it (errno ESTALE, nothing touched). False with errno set when it
// cannot be opened or is refused, is no regular file of one link, or a write
// or fsync failed (the passes still run).
bool wipeFile(const std::string& path, uint64_t seed, const std::function<bool(int fd)>& accept = nullptr);

// The same on an open descriptor; `name` (relative to `dirFd`) is removed
// first when it still names the descriptor's file. `path` is for logs.
bool wipeDescriptor(int fd, int dirFd, const std::string& name, const std::string& path, uint64_t seed);

}  // namespace ec_crypt
