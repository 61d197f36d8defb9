#pragma once
// The crypto provider over OpenSSL libcrypto: AES-256-CBC for the body,
// AES-256-ECB (no padding) to wrap the file key, HMAC-SHA256, RAND_bytes.

#include <memory>

#include "dlp/cap/data_at_rest/EcCryptProvider.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace ec_crypt {

class EcOpenSslCryptProvider : public EcCryptProvider {
public:
    // An OpenSSL cipher context and its mode; freed with its last owner.
    class CypherContext {
    public:
        enum Mode { kEncrypting = 1, kDecrypting = 2 };
        explicit CypherContext(Mode mode);
        ~CypherContext();
        CypherContext(const CypherContext&) = delete;
        CypherContext& operator=(const CypherContext&) = delete;
        EVP_CIPHER_CTX* get() const { return m_context; }
        Mode mode() const { return m_mode; }

    private:
        EVP_CIPHER_CTX* m_context;
        Mode m_mode;
    };

    EcOpenSslCryptProvider() = default;
    ~EcOpenSslCryptProvider() override = default;

    void randomBytes(uint8_t* buffer, size_t length) override;
    void hmacSha256(const uint8_t* data, size_t dataLength, const uint8_t* key, size_t keyLength,
                    uint8_t* out) override;
    void initEncryption(uint8_t* header, uint64_t plainSize, const uint8_t* key1, const uint8_t* key2) override;
    void encryptUpdate(const uint8_t* in, size_t inLength, uint8_t* out, size_t& outLength) override;
    void encryptFinal(uint8_t* out, size_t& outLength) override;
    void initDecryption(const uint8_t* header, size_t bytesRead, const uint8_t* key) override;
    void decryptUpdate(const uint8_t* in, size_t inLength, uint8_t* out, size_t& outLength) override;
    void decryptFinal(uint8_t* out, size_t& outLength) override;

    // Wraps a 32-byte key under a 32-byte key (AES-256-ECB); throws
    // EcCryptError (22) on any failure.
    void encryptFileKey(const uint8_t* plainKey, size_t plainLength, const uint8_t* kek, size_t kekLength, uint8_t* out,
                        size_t outLength);
    // Unwraps and checks against the header's key check: true and `out`
    // filled when it passes, false otherwise; throws on other failures.
    bool decryptFileKey(const uint8_t* header, const uint8_t* wrapped, size_t wrappedLength, const uint8_t* kek,
                        size_t kekLength, uint8_t* out, size_t outLength);

    bool idle() const { return !m_context; }

private:
    void requireMode(CypherContext::Mode mode);

    std::shared_ptr<CypherContext> m_context;
};

}  // namespace ec_crypt
