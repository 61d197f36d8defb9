#include "dlp/cap/data_at_rest/EcCryptProvider.h"

#include <openssl/crypto.h>

#include <cstring>

#include "dlp/cap/data_at_rest/EcCryptUtil.h"
#include "dlp/cap/data_at_rest/EcError.h"

namespace ec_crypt {

namespace {

// The HMAC message: bytes 0..119, and 152..183 for version 3.
size_t hmacMessage(const uint8_t* header, bool version3, uint8_t* message) {
    std::memcpy(message, header, kOffHeaderHmac);
    if (!version3) return kOffHeaderHmac;
    std::memcpy(message + kOffHeaderHmac, header + kOffSha256, kHeaderSizeV3 - kOffSha256);
    return kOffHeaderHmac + (kHeaderSizeV3 - kOffSha256);
}

}  // namespace

void EcCryptProvider::computeKeyCheck(uint8_t* header, const uint8_t* key, size_t keyLength) {
    if (keyLength != kKeySize) throw EcError(22, "Invalid argument, plain key size must be 32!");
    uint8_t mac[32];
    hmacSha256(key, keyLength, header + kOffSalt, kSaltSize, mac);
    std::memcpy(header + kOffKeyCheck, mac, kKeyCheckSize);
    OPENSSL_cleanse(mac, sizeof mac);
}

bool EcCryptProvider::verifyKeyCheck(const uint8_t* header, const uint8_t* key, size_t keyLength) {
    if (keyLength != kKeySize) return false;
    uint8_t mac[32];
    hmacSha256(key, keyLength, header + kOffSalt, kSaltSize, mac);
    const bool same = CRYPTO_memcmp(mac, header + kOffKeyCheck, kKeyCheckSize) == 0;
    OPENSSL_cleanse(mac, sizeof mac);
    return same;
}

void EcCryptProvider::updateHeaderHmac(uint8_t* header) {
    if (getU32(header) != kHeaderMagic || getU16(header + kOffVersion) == 0 ||
        getU16(header + kOffHeaderSize) != kHeaderSizeV3) {
        throw EcError(22, "File header not initialized correctly!");
    }
    uint8_t message[kHeaderSizeV3];
    const size_t length = hmacMessage(header, true, message);
    hmacSha256(message, length, header + kOffSalt, kSaltSize, header + kOffHeaderHmac);
}

bool EcCryptProvider::verifyHeaderHmac(const uint8_t* header, size_t bytesRead) {
    const uint16_t size = getU16(header + kOffHeaderSize);
    const uint16_t version = getU16(header + kOffVersion);
    if (bytesRead < kHeaderSizeV2 || size != bytesRead || getU32(header) != kHeaderMagic || size < kHeaderSizeV2 ||
        size > kHeaderSizeV3 || version == 0) {
        return false;
    }
    if (version != 2 && !(version == 3 && size == kHeaderSizeV3)) return false;
    uint8_t message[kHeaderSizeV3];
    const size_t length = hmacMessage(header, version == 3, message);
    uint8_t mac[32];
    try {
        hmacSha256(message, length, header + kOffSalt, kSaltSize, mac);
    } catch (...) {
        return false;
    }
    return CRYPTO_memcmp(mac, header + kOffHeaderHmac, sizeof mac) == 0;
}

}  // namespace ec_crypt
