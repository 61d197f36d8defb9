#include "crypt/AesCryptStream.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "crypt/CryptSettings.h"

namespace kvx {

AesCryptStreamBuf::AesCryptStreamBuf(std::streambuf* target, const std::string& key, const std::string& iv)
    : m_target(target), m_key(key), m_iv(iv) {
    setp(m_plainBuffer, m_plainBuffer + kBufferSize);
    setg(m_plainBuffer, m_plainBuffer, m_plainBuffer);
}

AesCryptStreamBuf::~AesCryptStreamBuf() {
    if (!m_key.empty()) OPENSSL_cleanse(&m_key[0], m_key.size());
    if (!m_iv.empty()) OPENSSL_cleanse(&m_iv[0], m_iv.size());
    EVP_CIPHER_CTX_free(m_encryptContext);
    EVP_CIPHER_CTX_free(m_decryptContext);
    OPENSSL_cleanse(m_plainBuffer, sizeof(m_plainBuffer));
}

AesCryptStreamBuf::Ctx AesCryptStreamBuf::ensureEncrypt() {
    if (m_encryptContext) return Ctx::kReady;
    m_encryptContext = EVP_CIPHER_CTX_new();
    if (!m_encryptContext) return Ctx::kFailed;
    if (m_key.size() != 16 || m_iv.size() != 16 ||
        EVP_EncryptInit_ex(m_encryptContext, EVP_aes_128_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(m_key.data()),
                           reinterpret_cast<const unsigned char*>(m_iv.data())) != 1) {
        EVP_CIPHER_CTX_free(m_encryptContext);
        m_encryptContext = nullptr;
        throw std::runtime_error("Failed to initialize encryption.");
    }
    return Ctx::kReady;
}

AesCryptStreamBuf::Ctx AesCryptStreamBuf::ensureDecrypt() {
    if (m_decryptContext) return Ctx::kReady;
    m_decryptContext = EVP_CIPHER_CTX_new();
    if (!m_decryptContext) return Ctx::kFailed;
    if (m_key.size() != 16 || m_iv.size() != 16 ||
        EVP_DecryptInit_ex(m_decryptContext, EVP_aes_128_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(m_key.data()),
                           reinterpret_cast<const unsigned char*>(m_iv.data())) != 1) {
        EVP_CIPHER_CTX_free(m_decryptContext);
        m_decryptContext = nullptr;
        throw std::runtime_error("Failed to initialize decryption.");
    }
    return Ctx::kReady;
}

void AesCryptStreamBuf::writeTarget(const char* data, size_t length) {
    if (length == 0) return;
    if (!m_target ||
        m_target->sputn(data, static_cast<std::streamsize>(length)) != static_cast<std::streamsize>(length)) {
        throw std::runtime_error("Failed to write the encrypted data.");
    }
}

// `length` is at most kBufferSize, so the output (whole blocks only) fits
// m_cipherBuffer.
void AesCryptStreamBuf::encryptAndWrite(const char* data, size_t length) {
    int produced = 0;
    if (EVP_EncryptUpdate(m_encryptContext, reinterpret_cast<unsigned char*>(m_cipherBuffer), &produced,
                          reinterpret_cast<const unsigned char*>(data), static_cast<int>(length)) != 1) {
        throw std::runtime_error("EVP_EncryptUpdate failed.");
    }
    writeTarget(m_cipherBuffer, static_cast<size_t>(produced));
}

AesCryptStreamBuf::int_type AesCryptStreamBuf::overflow(int_type c) {
    if (ensureEncrypt() == Ctx::kFailed) return traits_type::eof();
    size_t pending = static_cast<size_t>(pptr() - pbase());
    if (pending) encryptAndWrite(pbase(), pending);
    setp(m_plainBuffer, m_plainBuffer + kBufferSize);
    if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
    char ch = traits_type::to_char_type(c);
    encryptAndWrite(&ch, 1);
    return c;
}

int AesCryptStreamBuf::sync() {
    size_t pending = static_cast<size_t>(pptr() - pbase());
    if (pending == 0) return 0;
    if (ensureEncrypt() == Ctx::kFailed) return -1;
    encryptAndWrite(pbase(), pending);
    setp(m_plainBuffer, m_plainBuffer + kBufferSize);
    return 0;
}

int AesCryptStreamBuf::finish() {
    if (sync() != 0) return -1;
    if (ensureEncrypt() == Ctx::kFailed) return -1;
    int produced = 0;
    if (EVP_EncryptFinal_ex(m_encryptContext, reinterpret_cast<unsigned char*>(m_cipherBuffer), &produced) != 1) {
        throw std::runtime_error("EVP_EncryptFinal_ex failed.");
    }
    writeTarget(m_cipherBuffer, static_cast<size_t>(produced));
    return produced;
}

AesCryptStreamBuf::int_type AesCryptStreamBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (m_inputFinished) return traits_type::eof();
    if (ensureDecrypt() == Ctx::kFailed) return traits_type::eof();
    int produced = 0;
    while (produced == 0) {
        std::streamsize got = m_target ? m_target->sgetn(m_cipherBuffer, kReadChunk) : 0;
        if (got > 0) {
            if (EVP_DecryptUpdate(m_decryptContext, reinterpret_cast<unsigned char*>(m_plainBuffer), &produced,
                                  reinterpret_cast<const unsigned char*>(m_cipherBuffer), static_cast<int>(got)) != 1) {
                throw std::runtime_error("EVP_DecryptUpdate failed.");
            }
            continue;
        }
        m_inputFinished = true;
        if (EVP_DecryptFinal_ex(m_decryptContext, reinterpret_cast<unsigned char*>(m_plainBuffer), &produced) != 1) {
            throw std::runtime_error("EVP_DecryptFinal_ex failed.");
        }
        if (produced == 0) {
            setg(m_plainBuffer, m_plainBuffer, m_plainBuffer);
            return traits_type::eof();
        }
    }
    setg(m_plainBuffer, m_plainBuffer, m_plainBuffer + produced);
    return traits_type::to_int_type(*gptr());
}

AesCryptStream::AesCryptStream(std::streambuf* target, const std::string& key, const std::string& iv)
    : std::iostream(nullptr), m_buffer(new AesCryptStreamBuf(target, key, iv)) {
    rdbuf(m_buffer);
}

AesCryptStream::~AesCryptStream() {
    flush();
    rdbuf(nullptr);
    delete m_buffer;
}

int AesCryptStream::close() {
    // After a failed write the cipher state no longer matches the file.
    if (!bad()) flush();
    if (bad()) throw std::runtime_error("Encrypted stream failed before close.");
    return m_buffer->finish();
}

DefaultKvxEncryptedStream::DefaultKvxEncryptedStream(std::ostream& out)
    : AesCryptStream(out.rdbuf(), cryptSettings().streamKey, cryptSettings().streamIv) {}

DefaultKvxEncryptedStream::DefaultKvxEncryptedStream(std::istream& in)
    : AesCryptStream(in.rdbuf(), cryptSettings().streamKey, cryptSettings().streamIv) {}

}  // namespace kvx
