#pragma once
// One-shot AES-256-CBC (PKCS#7 padding) over OpenSSL's EVP interface.
//
// The object is keyed once, either with an explicit 32-byte key and 16-byte
// IV or with a password and an 8-byte salt (EVP_BytesToKey, SHA-1, 5
// iterations). Each encrypt()/decrypt() call restarts the cipher with that key
// and IV, so one object handles many independent buffers. A wrong direction
// or key/IV size leaves the object without a cipher; both calls then return
// false and leave the output untouched. Nothing here throws.

#include <cstddef>
#include <cstdint>
#include <string>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace kvx {

class AesCrypt {
public:
    enum Direction : uint32_t { kEncrypt = 0, kDecrypt = 1 };
    static constexpr size_t kKeySize = 32;
    static constexpr size_t kIvSize = 16;
    static constexpr size_t kSaltSize = 8;

    AesCrypt(uint32_t direction, const void* key, size_t keyLength, const void* iv, size_t ivLength);
    // Key and IV derived from the password and the 8-byte salt.
    AesCrypt(uint32_t direction, const void* password, size_t passwordLength, const uint8_t* salt);
    virtual ~AesCrypt();
    AesCrypt(const AesCrypt&) = delete;
    AesCrypt& operator=(const AesCrypt&) = delete;

    bool hasCipher() const { return m_cipherContext != nullptr; }

    // Replaces `out` with the ciphertext (length + 1..16 bytes). False only
    // without a cipher (or for an input of 2 GiB or more).
    bool encrypt(const void* data, size_t length, std::string& out);
    // Replaces `out` with the plaintext. False without a cipher, and false
    // with `out` emptied when the data do not decrypt (wrong key, bad padding,
    // length not a multiple of 16).
    bool decrypt(const void* data, size_t length, std::string& out);

    bool encrypt(const std::string& data, std::string& out) { return encrypt(data.data(), data.size(), out); }
    bool decrypt(const std::string& data, std::string& out) { return decrypt(data.data(), data.size(), out); }

private:
    void init(const uint8_t* key, const uint8_t* iv);

    uint32_t m_direction;
    EVP_CIPHER_CTX* m_cipherContext = nullptr;
};

}  // namespace kvx
