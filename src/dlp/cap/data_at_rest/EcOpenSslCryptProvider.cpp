#include "dlp/cap/data_at_rest/EcOpenSslCryptProvider.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>

#include "dlp/cap/data_at_rest/EcCryptUtil.h"
#include "dlp/cap/data_at_rest/EcError.h"
#include "util/Logger.h"

namespace ec_crypt {

namespace {

[[noreturn]] void fail(const char* message) {
    KVX_LOG_ERROR("%s", message);
    throw EcCryptError(22, message);
}

// Zeroes a key buffer when the scope ends.
class Wiped {
public:
    Wiped(uint8_t* data, size_t length) : m_data(data), m_length(length) {}
    ~Wiped() { OPENSSL_cleanse(m_data, m_length); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;

private:
    uint8_t* m_data;
    size_t m_length;
};

// One AES-256-ECB pass without padding over exactly 32 bytes.
bool ecb32(bool encrypt, const uint8_t* kek, const uint8_t* in, uint8_t* out, const char*& failure) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    bool ok = false;
    int produced = 0;
    int tail = 0;
    if (!ctx || EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, kek, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
        failure = encrypt ? "Failed to initialize encryption" : "Failed to initialize decryption";
    } else if (EVP_CipherUpdate(ctx, out, &produced, in, static_cast<int>(kKeySize)) != 1 ||
               EVP_CipherFinal_ex(ctx, out + produced, &tail) != 1) {
        failure = encrypt ? "Failed to encrypt" : "Failed to decrypt";
    } else if (produced + tail != static_cast<int>(kKeySize)) {
        failure = encrypt ? "Invalid length (<> 32) for encrypted file key!"
                          : "Invalid length for decrypted file key, should be 32!";
    } else {
        ok = true;
    }
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

}  // namespace

EcOpenSslCryptProvider::CypherContext::CypherContext(Mode mode) : m_context(EVP_CIPHER_CTX_new()), m_mode(mode) {}

EcOpenSslCryptProvider::CypherContext::~CypherContext() {
    EVP_CIPHER_CTX_free(m_context);
}

void EcOpenSslCryptProvider::randomBytes(uint8_t* buffer, size_t length) {
    if (RAND_bytes(buffer, static_cast<int>(length)) != 1) throw EcCryptError(22, "RAND_bytes failed");
}

void EcOpenSslCryptProvider::hmacSha256(const uint8_t* data, size_t dataLength, const uint8_t* key, size_t keyLength,
                                        uint8_t* out) {
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key, static_cast<int>(keyLength), data, dataLength, out, &length) || length != 32) {
        throw EcCryptError(22, "HMAC failed");
    }
}

void EcOpenSslCryptProvider::encryptFileKey(const uint8_t* plainKey, size_t plainLength, const uint8_t* kek,
                                            size_t kekLength, uint8_t* out, size_t outLength) {
    if (plainLength != kKeySize || kekLength != kKeySize || outLength != kKeySize) {
        KVX_LOG_ERROR("Invalid argument! Key lengths must be 32!");
        throw EcCryptError(22, "Invalid key size!");
    }
    uint8_t work[kKeySize];
    Wiped wipe(work, sizeof work);
    const char* failure = nullptr;
    if (!ecb32(true, kek, plainKey, work, failure)) fail(failure);
    std::memcpy(out, work, kKeySize);
}

bool EcOpenSslCryptProvider::decryptFileKey(const uint8_t* header, const uint8_t* wrapped, size_t wrappedLength,
                                            const uint8_t* kek, size_t kekLength, uint8_t* out, size_t outLength) {
    if (wrappedLength != kKeySize || kekLength != kKeySize || outLength != kKeySize) {
        KVX_LOG_ERROR("Invalid argument! Key lengths must be 32!");
        throw EcCryptError(22, "Invalid argument! Key lengths must be 32!");
    }
    uint8_t work[kKeySize];
    Wiped wipe(work, sizeof work);
    const char* failure = nullptr;
    if (!ecb32(false, kek, wrapped, work, failure)) fail(failure);
    if (!verifyKeyCheck(header, work, sizeof work)) {
        KVX_LOG_WARN("Invalid client key!");
        return false;
    }
    std::memcpy(out, work, kKeySize);
    return true;
}

void EcOpenSslCryptProvider::initEncryption(uint8_t* header, uint64_t plainSize, const uint8_t* key1,
                                            const uint8_t* key2) {
    std::memset(header, 0, kHeaderSizeV3);
    putU32(header, kHeaderMagic);
    putU16(header + kOffVersion, 3);
    putU16(header + kOffHeaderSize, kHeaderSizeV3);
    putU16(header + kOffAlgorithm, kAlgAes256Cbc);
    header[10] = 1;
    header[11] = 1;
    uint8_t fileKey[kKeySize];
    Wiped wipe(fileKey, sizeof fileKey);
    randomBytes(header + kOffSalt, kSaltSize);
    randomBytes(fileKey, sizeof fileKey);
    computeKeyCheck(header, fileKey, sizeof fileKey);
    setPlainSize(header, plainSize);
    encryptFileKey(fileKey, kKeySize, key1, kKeySize, header + kOffWrappedKey1, kKeySize);
    if (key2) encryptFileKey(fileKey, kKeySize, key2, kKeySize, header + kOffWrappedKey2, kKeySize);

    m_context = std::make_shared<CypherContext>(CypherContext::kEncrypting);
    if (!m_context->get() ||
        EVP_EncryptInit_ex(m_context->get(), EVP_aes_256_cbc(), nullptr, fileKey, header + kOffIv) != 1) {
        m_context.reset();
        fail("Failed to initialize encryption");
    }
}

void EcOpenSslCryptProvider::requireMode(CypherContext::Mode mode) {
    const bool encrypting = mode == CypherContext::kEncrypting;
    if (!m_context) fail(encrypting ? "no encryption context!" : "no decryption context!");
    if (m_context->mode() != mode) fail(encrypting ? "not in encrypting mode!" : "not in decrypting mode!");
}

void EcOpenSslCryptProvider::encryptUpdate(const uint8_t* in, size_t inLength, uint8_t* out, size_t& outLength) {
    requireMode(CypherContext::kEncrypting);
    int produced = 0;
    if (EVP_EncryptUpdate(m_context->get(), out, &produced, in, static_cast<int>(inLength)) != 1) {
        fail("EVP_EncryptUpdate failed");
    }
    outLength = static_cast<size_t>(produced);
}

void EcOpenSslCryptProvider::encryptFinal(uint8_t* out, size_t& outLength) {
    requireMode(CypherContext::kEncrypting);
    std::shared_ptr<CypherContext> context = std::move(m_context);
    int produced = 0;
    if (EVP_EncryptFinal_ex(context->get(), out, &produced) != 1) fail("EVP_EncryptFinal_ex failed");
    outLength = static_cast<size_t>(produced);
}

void EcOpenSslCryptProvider::initDecryption(const uint8_t* header, size_t bytesRead, const uint8_t* key) {
    m_context.reset();
    const uint16_t algorithm = getU16(header + kOffAlgorithm);
    if (algorithm != kAlgAes256CbcV2 && algorithm != kAlgAes256Cbc) fail("Invalid decryption algorithm");
    if (!verifyHeaderHmac(header, bytesRead)) {
        fail("File doesn't look like an encrypted file! Header verification failed.");
    }
    uint8_t fileKey[kKeySize];
    Wiped wipe(fileKey, sizeof fileKey);
    if (!decryptFileKey(header, header + kOffWrappedKey1, kKeySize, key, kKeySize, fileKey, kKeySize) &&
        !decryptFileKey(header, header + kOffWrappedKey2, kKeySize, key, kKeySize, fileKey, kKeySize)) {
        KVX_LOG_ERROR("Failed to decrypt the file key! (wrong password?)");
        KVX_LOG_ERROR("Failed to decrypt file keys, bailing out.");
        throw EcCryptError(22, "Wrong key for decryption!");
    }
    m_context = std::make_shared<CypherContext>(CypherContext::kDecrypting);
    if (!m_context->get() ||
        EVP_DecryptInit_ex(m_context->get(), EVP_aes_256_cbc(), nullptr, fileKey, header + kOffIv) != 1) {
        m_context.reset();
        fail("Failed to initialize decryption");
    }
}

void EcOpenSslCryptProvider::decryptUpdate(const uint8_t* in, size_t inLength, uint8_t* out, size_t& outLength) {
    requireMode(CypherContext::kDecrypting);
    int produced = 0;
    if (EVP_DecryptUpdate(m_context->get(), out, &produced, in, static_cast<int>(inLength)) != 1) {
        fail("EVP_DecryptUpdate failed");
    }
    outLength = static_cast<size_t>(produced);
}

void EcOpenSslCryptProvider::decryptFinal(uint8_t* out, size_t& outLength) {
    requireMode(CypherContext::kDecrypting);
    std::shared_ptr<CypherContext> context = std::move(m_context);
    int produced = 0;
    if (EVP_DecryptFinal_ex(context->get(), out, &produced) != 1) fail("EVP_DecryptFinal_ex failed");
    outLength = static_cast<size_t>(produced);
}

}  // namespace ec_crypt
