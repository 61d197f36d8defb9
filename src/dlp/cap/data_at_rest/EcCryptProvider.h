#pragma once
// Abstract crypto provider of the encrypted-file layer, and the header HMACs
// built on its hmacSha256. One thread at a time per provider.

#include <cstddef>
#include <cstdint>

namespace ec_crypt {

class EcCryptProvider {
public:
    virtual ~EcCryptProvider() = default;

    // Cryptographically strong random bytes; throws EcCryptError.
    virtual void randomBytes(uint8_t* buffer, size_t length) = 0;
    // HMAC-SHA256 into 32 bytes; throws EcCryptError.
    virtual void hmacSha256(const uint8_t* data, size_t dataLength, const uint8_t* key, size_t keyLength,
                            uint8_t* out) = 0;
    // Fills the 184-byte header for a plain content of `plainSize` bytes
    // (fixed fields, salt, key check, wrapped keys; `key2` may be null) and
    // starts the encryption. The content digests and the header HMAC are
    // written by the caller once the body is done (ContentDigest::finish,
    // updateHeaderHmac), so the header describes the bytes encrypted.
    virtual void initEncryption(uint8_t* header, uint64_t plainSize, const uint8_t* key1, const uint8_t* key2) = 0;
    // `outLength`: in the room (at least input + 16), out the bytes produced.
    virtual void encryptUpdate(const uint8_t* in, size_t inLength, uint8_t* out, size_t& outLength) = 0;
    // Last block with padding; the provider is idle afterwards.
    virtual void encryptFinal(uint8_t* out, size_t& outLength) = 0;
    // Checks the header, unwraps the file key with `key` and starts the
    // decryption; throws EcCryptError ("Wrong key for decryption!", ...).
    virtual void initDecryption(const uint8_t* header, size_t bytesRead, const uint8_t* key) = 0;
    virtual void decryptUpdate(const uint8_t* in, size_t inLength, uint8_t* out, size_t& outLength) = 0;
    virtual void decryptFinal(uint8_t* out, size_t& outLength) = 0;

    // Key check: the first 16 bytes of HMAC-SHA256(salt, file key). A length
    // other than 32 throws EcError (22).
    void computeKeyCheck(uint8_t* header, const uint8_t* key, size_t keyLength);
    bool verifyKeyCheck(const uint8_t* header, const uint8_t* key, size_t keyLength);
    // Header HMAC over bytes 0..119 and 152..183; throws EcError (22) for a
    // header that is not an initialised version-3 header.
    void updateHeaderHmac(uint8_t* header);
    // Never throws.
    bool verifyHeaderHmac(const uint8_t* header, size_t bytesRead);
};

}  // namespace ec_crypt
