#include "crypt/AesCrypt.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <vector>

namespace kvx {

AesCrypt::AesCrypt(uint32_t direction, const void* key, size_t keyLength, const void* iv, size_t ivLength)
    : m_direction(direction) {
    if (direction > kDecrypt || keyLength != kKeySize || ivLength != kIvSize || !key || !iv) return;
    init(static_cast<const uint8_t*>(key), static_cast<const uint8_t*>(iv));
}

AesCrypt::AesCrypt(uint32_t direction, const void* password, size_t passwordLength, const uint8_t* salt)
    : m_direction(direction) {
    if (direction > kDecrypt || !salt || (!password && passwordLength)) return;
    uint8_t key[EVP_MAX_KEY_LENGTH];
    uint8_t iv[EVP_MAX_IV_LENGTH];
    int n = EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(), salt, static_cast<const uint8_t*>(password),
                           static_cast<int>(passwordLength), 5, key, iv);
    if (n == static_cast<int>(kKeySize)) init(key, iv);
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(iv, sizeof(iv));
}

AesCrypt::~AesCrypt() {
    EVP_CIPHER_CTX_free(m_cipherContext);
}

void AesCrypt::init(const uint8_t* key, const uint8_t* iv) {
    m_cipherContext = EVP_CIPHER_CTX_new();
    if (!m_cipherContext) return;
    if (EVP_CipherInit_ex(m_cipherContext, EVP_aes_256_cbc(), nullptr, key, iv, m_direction == kEncrypt ? 1 : 0) != 1) {
        EVP_CIPHER_CTX_free(m_cipherContext);
        m_cipherContext = nullptr;
    }
}

bool AesCrypt::encrypt(const void* data, size_t length, std::string& out) {
    if (!m_cipherContext || m_direction != kEncrypt || length > INT_MAX - 32) return false;
    // Restart with the key and IV given at construction.
    if (EVP_CipherInit_ex(m_cipherContext, nullptr, nullptr, nullptr, nullptr, -1) != 1) return false;
    std::vector<uint8_t> buf(length + 31);
    int updateLen = 0;
    int finalLen = 0;
    if (EVP_EncryptUpdate(m_cipherContext, buf.data(), &updateLen, static_cast<const uint8_t*>(data),
                          static_cast<int>(length)) != 1 ||
        EVP_EncryptFinal_ex(m_cipherContext, buf.data() + updateLen, &finalLen) != 1) {
        out.clear();
        return false;
    }
    out.assign(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(updateLen + finalLen));
    return true;
}

bool AesCrypt::decrypt(const void* data, size_t length, std::string& out) {
    if (!m_cipherContext || m_direction != kDecrypt || length > INT_MAX - 32) return false;
    if (EVP_CipherInit_ex(m_cipherContext, nullptr, nullptr, nullptr, nullptr, -1) != 1) return false;
    std::vector<uint8_t> buf(length + 16);
    int updateLen = 0;
    int finalLen = 0;
    bool ok = EVP_DecryptUpdate(m_cipherContext, buf.data(), &updateLen, static_cast<const uint8_t*>(data),
                                static_cast<int>(length)) == 1 &&
              EVP_DecryptFinal_ex(m_cipherContext, buf.data() + updateLen, &finalLen) == 1;
    if (!ok) {
        // Unverified plaintext is not handed out.
        OPENSSL_cleanse(buf.data(), buf.size());
        out.clear();
        return false;
    }
    out.assign(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(updateLen + finalLen));
    OPENSSL_cleanse(buf.data(), buf.size());
    return true;
}

}  // namespace kvx
