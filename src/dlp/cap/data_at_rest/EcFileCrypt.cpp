#include "dlp/cap/data_at_rest/EcFileCrypt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>

#include "dlp/cap/data_at_rest/EcCryptProviderFactory.h"
#include "dlp/cap/data_at_rest/EcError.h"
#include "util/FileUtils.h"
#include "util/Logger.h"

using ec_crypt::EcCryptError;
using ec_crypt::EcIOError;
using ec_crypt::writeAll;

namespace {

const size_t kReadPiece = 65536;
const size_t kCipherRoom = 65536 + 32;

using Fd = ec_crypt::UniqueFd;

ssize_t readSome(int fd, uint8_t* buffer, size_t length) {
    for (;;) {
        ssize_t n = read(fd, buffer, length);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// Opens `path` with `flags` through its parent folder, kept open in `dir`,
// following no link a user could have placed on the path; throws EcIOError as the log line
// says.
void openInput(const std::string& path, int flags, const char* logFormat, Fd& dir, Fd& file, std::string& name) {
    dir.reset(FileUtil::openParentTrustedLinks(path, name));
    if (dir.get() >= 0)
        file.reset(openat(dir.get(), name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) {
        int err = errno;
        KVX_LOG_ERROR(logFormat, err, path.c_str());
        throw EcIOError(err, "Failed to open source file for reading!");
    }
}

// The input must be a regular file; `oneLink` also refuses hard-linked files.
void requireRegular(int fd, struct stat& st, const std::string& path, bool oneLink) {
    if (fstat(fd, &st) != 0) {
        int err = errno;
        throw EcIOError(err, "Failed to open source file for reading!");
    }
    if (!S_ISREG(st.st_mode)) {
        KVX_LOG_ERROR("Not a regular file: %s", path.c_str());
        throw EcIOError(EINVAL, "Not a regular file");
    }
    if (oneLink && st.st_nlink != 1) {
        KVX_LOG_ERROR("File has %lu links, not encrypted: %s", static_cast<unsigned long>(st.st_nlink), path.c_str());
        throw EcIOError(EMLINK, "File has more than one link");
    }
}

// Throws when `accept` refuses the opened input.
void requireAccepted(const EcFileCrypt::InputCheck& accept, int fd, const std::string& path) {
    if (!accept || accept(fd)) return;
    KVX_LOG_ERROR("Not the expected file: %s", path.c_str());
    throw EcIOError(ESTALE, "File is not the expected one");
}

// Gives a complete output the replaced file's owner and mode and makes it
// and its folder entry durable.
void finishOutput(int out, int dir, const struct stat& from, const std::string& path) {
    if (fchown(out, from.st_uid, from.st_gid) != 0) {
        KVX_LOG_WARN("Failed to set the owner of %s: %d", path.c_str(), errno);
    }
    if (fchmod(out, from.st_mode & 0777) != 0) KVX_LOG_WARN("Failed to set the mode of %s: %d", path.c_str(), errno);
    if (fsync(out) != 0 || fsync(dir) != 0) {
        int err = errno;
        KVX_LOG_ERROR("Failed to sync file: %u %s", err, path.c_str());
        throw EcIOError(err, "Failed to sync destination file");
    }
}

// The seed of a wipe's pseudo-random pass.
uint64_t wipeSeed(ec_crypt::EcCryptProvider& provider) {
    uint8_t seed[8];
    provider.randomBytes(seed, sizeof seed);
    uint64_t value = 0;
    std::memcpy(&value, seed, sizeof value);
    return value;
}

}  // namespace

EcFileCrypt::~EcFileCrypt() = default;

void EcFileCrypt::encryptFile(const std::string& plainPath, const uint8_t* key1, const uint8_t* key2,
                              const InputCheck& accept) {
    if (!m_provider) m_provider = ec_crypt::makeEncryptionProvider();

    std::string name;
    Fd dir, in;
    openInput(plainPath, O_RDWR, "Failed to open source file for reading! %u %s", dir, in, name);
    struct stat st;
    requireRegular(in.get(), st, plainPath, true);
    requireAccepted(accept, in.get(), plainPath);

    uint8_t plain[kReadPiece];
    ssize_t got = readSome(in.get(), plain, sizeof plain);
    if (got < 0) {
        int err = errno;
        KVX_LOG_ERROR("Failed to read: %u", err);
        throw EcIOError(err, "Failed to read");
    }
    if (ec_crypt::looksEncrypted(plain, static_cast<size_t>(got))) {
        KVX_LOG_ERROR("File is already encrypted!");
        throw EcCryptError(22, "File is already encrypted!");
    }

    // The wipe's seed is drawn first: nothing may fail between a complete
    // output and the wipe of the plain file.
    const uint64_t seedValue = wipeSeed(*m_provider);

    uint8_t header[ec_crypt::kHeaderSizeV3];
    m_provider->initEncryption(header, static_cast<uint64_t>(st.st_size), key1, key2);

    const std::string outPath = plainPath + ec_crypt::kEncryptedSuffix;
    const std::string outName = name + ec_crypt::kEncryptedSuffix;
    Fd out(openat(dir.get(), outName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0) {
        int err = errno;
        KVX_LOG_ERROR("Failed to open destination file for writing: %u %s", err, outPath.c_str());
        throw EcIOError(err, "Failed to open destination file for writing");
    }
    ec_crypt::ScopedFileDelete guard(dir.get(), outName);

    auto writeOut = [&](const uint8_t* data, size_t length) {
        if (!writeAll(out.get(), data, length)) {
            int err = errno;
            KVX_LOG_ERROR("Failed to write to destination: %d, %s", err, strerror(err));
            throw EcIOError(err, "Failed to write to destination file");
        }
    };
    // The header is written last, once the digests of the bytes read are known.
    uint8_t blank[ec_crypt::kHeaderSizeV3] = {};
    writeOut(blank, sizeof blank);

    ec_crypt::ContentDigest digest;
    uint8_t cipher[kCipherRoom];
    while (got > 0) {
        digest.update(plain, static_cast<size_t>(got));
        size_t produced = sizeof cipher;
        m_provider->encryptUpdate(plain, static_cast<size_t>(got), cipher, produced);
        writeOut(cipher, produced);
        got = readSome(in.get(), plain, sizeof plain);
        if (got < 0) {
            int err = errno;
            KVX_LOG_ERROR("Failed to read: %u", err);
            OPENSSL_cleanse(plain, sizeof plain);
            throw EcIOError(err, "Failed to read");
        }
    }
    OPENSSL_cleanse(plain, sizeof plain);
    size_t produced = sizeof cipher;
    m_provider->encryptFinal(cipher, produced);
    writeOut(cipher, produced);

    if (digest.count() != static_cast<uint64_t>(st.st_size)) {
        KVX_LOG_ERROR("File changed while it was encrypted: %s", plainPath.c_str());
        throw EcIOError(EAGAIN, "File changed during encryption");
    }
    digest.finish(header);
    m_provider->updateHeaderHmac(header);
    if (!writeAll(out.get(), header, sizeof header, 0)) {
        int err = errno;
        KVX_LOG_ERROR("Failed to write to destination: %d, %s", err, strerror(err));
        throw EcIOError(err, "Failed to write to destination file");
    }
    finishOutput(out.get(), dir.get(), st, outPath);
    guard.release();

    if (!ec_crypt::wipeDescriptor(in.get(), dir.get(), name, plainPath, seedValue)) {
        int err = errno;
        KVX_LOG_ERROR("Failed to wipe file: %u %s", err, plainPath.c_str());
        throw EcIOError(err, "Failed to wipe the plain file");
    }
}

void EcFileCrypt::decryptFile(const std::string& encryptedPath, const uint8_t* key, bool keepApart,
                              const InputCheck& accept) {
    uint8_t header[ec_crypt::kHeaderSizeV3] = {};
    std::string name;
    Fd dir, in;
    openInput(encryptedPath, O_RDONLY, "Failed to open source file for reading! %u,%s", dir, in, name);
    struct stat st;
    requireRegular(in.get(), st, encryptedPath, false);
    requireAccepted(accept, in.get(), encryptedPath);

    long count = ec_crypt::readEncryptedFileHeader(in.get(), header);
    if (count < 0 || !ec_crypt::validEncryptedFileHeader(header, static_cast<size_t>(count))) {
        KVX_LOG_ERROR("File header incorrect, no decryption for: %s", encryptedPath.c_str());
        throw EcCryptError(22, "File header failed validation");
    }
    m_provider = ec_crypt::makeDecryptionProvider(header);
    if (!m_provider) {
        KVX_LOG_ERROR("Failed to create decryption provider!");
        throw EcCryptError(22, "Failed to create decryption provider!");
    }
    m_provider->initDecryption(header, static_cast<size_t>(count), key);

    std::string outName =
        ec_crypt::hasEncryptedSuffix(name) ? name.substr(0, name.size() - ec_crypt::kEncryptedSuffixLength) : name;
    if (keepApart) outName += ec_crypt::kDecryptedSuffix;
    const std::string outPath = encryptedPath.substr(0, encryptedPath.size() - name.size()) + outName;
    if (outName == name) {
        KVX_LOG_ERROR("Failed to open destination file for writing! %u, %s", EINVAL, outPath.c_str());
        throw EcIOError(EINVAL, "Failed to open destination file for writing!");
    }
    Fd out(openat(dir.get(), outName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0) {
        int err = errno;
        KVX_LOG_ERROR("Failed to open destination file for writing! %u, %s", err, outPath.c_str());
        throw EcIOError(err, "Failed to open destination file for writing!");
    }
    ec_crypt::ScopedFileDelete guard(dir.get(), outName);

    const bool version3 = ec_crypt::getU16(header + ec_crypt::kOffVersion) == 3;
    ec_crypt::ContentDigest digest;
    auto writeOut = [&](const uint8_t* data, size_t length) {
        if (version3) digest.update(data, length);
        if (!writeAll(out.get(), data, length)) {
            int err = errno;
            KVX_LOG_ERROR("Failed to write file: %u", err);
            throw EcIOError(err, "Failed to write to file");
        }
    };
    uint8_t cipher[kReadPiece];
    uint8_t plain[kCipherRoom];
    ssize_t got;
    while ((got = readSome(in.get(), cipher, sizeof cipher)) > 0) {
        size_t produced = sizeof plain;
        m_provider->decryptUpdate(cipher, static_cast<size_t>(got), plain, produced);
        writeOut(plain, produced);
    }
    if (got < 0) {
        int err = errno;
        KVX_LOG_ERROR("Failed to read: %u", err);
        throw EcIOError(err, "Failed to read");
    }
    size_t produced = sizeof plain;
    m_provider->decryptFinal(plain, produced);
    writeOut(plain, produced);
    OPENSSL_cleanse(plain, sizeof plain);
    if (version3) {
        uint8_t check[ec_crypt::kHeaderSizeV3] = {};
        digest.finish(check);
        if (std::memcmp(check + ec_crypt::kOffSha256, header + ec_crypt::kOffSha256, 32) != 0) {
            KVX_LOG_ERROR("File integrity check failure during decryption");
            throw EcIOError(74, "File integrity check failure during decryption");
        }
    }
    finishOutput(out.get(), dir.get(), st, outPath);
    guard.release();

    struct stat named;
    if (fstatat(dir.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != st.st_ino ||
        named.st_dev != st.st_dev || unlinkat(dir.get(), name.c_str(), 0) != 0) {
        KVX_LOG_ERROR("Failed to delete file: %u %s", errno, encryptedPath.c_str());
    }
}

std::optional<EcFileCrypt::HeaderCopy> EcFileCrypt::getEncryptionInfo(const std::string& path) {
    if (!ec_crypt::hasEncryptedSuffix(path)) return std::nullopt;
    std::string name;
    Fd dir, in;
    openInput(path, O_RDONLY, "Failed to open source file for reading! %u,%s", dir, in, name);
    uint8_t header[ec_crypt::kHeaderSizeV3] = {};
    long count = ec_crypt::readEncryptedFileHeader(in.get(), header);
    if (count < 0 || !ec_crypt::validEncryptedFileHeader(header, static_cast<size_t>(count))) {
        KVX_LOG_ERROR("File header incorrect for: %s", path.c_str());
        return std::nullopt;
    }
    HeaderCopy copy;
    std::memcpy(copy.data(), header, copy.size());
    return copy;
}

int EcFileCrypt::deleteFile(const std::string& path, const InputCheck& accept) {
    if (!m_provider) m_provider = ec_crypt::makeEncryptionProvider();
    const uint64_t seedValue = wipeSeed(*m_provider);
    if (ec_crypt::wipeFile(path, seedValue, accept)) return 0;
    int err = errno != 0 ? errno : EIO;
    KVX_LOG_ERROR("Failed to wipe file: %u %s", err, path.c_str());
    return err;
}
