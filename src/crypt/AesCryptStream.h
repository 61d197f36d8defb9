#pragma once
// Encrypted files as standard iostreams: AES-128-CBC with PKCS#7 padding,
// no header, the whole file one ciphertext under a fixed key and IV.
// (Equivalent to `openssl enc -aes-128-cbc -K <key> -iv <iv>`.)
//
// A stream is either written or read, strictly sequentially, never both.
// Writers: open a std::ofstream in binary mode (truncating), build the writer
// over it, write, call close() exactly once, close the file stream, destroy
// the encrypted stream. Without close() the final block is missing and the
// file cannot be read to its end. Readers: open a std::ifstream in binary mode,
// build the reader over it and read to the end.
//
// Cipher failures throw std::runtime_error ("Failed to initialize
// encryption.", "EVP_DecryptFinal_ex failed.", ...). Inside iostream reads and
// writes that sets the stream's bad bit; close() passes the exception on.
// A short write to the underlying buffer is a failure as well.

#include <cstddef>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace kvx {

class AesCryptStreamBuf : public std::streambuf {
public:
    static constexpr size_t kReadChunk = 2048;
    static constexpr size_t kBufferSize = 2048 + 16;

    // `target` is not owned and must outlive this buffer. Key and IV are 16
    // bytes each; other sizes fail at the first write or read.
    AesCryptStreamBuf(std::streambuf* target, const std::string& key, const std::string& iv);
    ~AesCryptStreamBuf() override;
    AesCryptStreamBuf(const AesCryptStreamBuf&) = delete;
    AesCryptStreamBuf& operator=(const AesCryptStreamBuf&) = delete;

    // Encrypts what is pending, runs the final step and writes the last block.
    // Returns the bytes of that block (16), or -1 without a cipher context.
    int finish();

protected:
    int sync() override;
    int_type underflow() override;
    int_type overflow(int_type c) override;

private:
    enum class Ctx { kFailed, kReady };
    Ctx ensureEncrypt();
    Ctx ensureDecrypt();
    void encryptAndWrite(const char* data, size_t length);
    void writeTarget(const char* data, size_t length);

    char m_plainBuffer[kBufferSize];
    char m_cipherBuffer[kBufferSize];
    std::streambuf* m_target;
    EVP_CIPHER_CTX* m_encryptContext = nullptr;
    EVP_CIPHER_CTX* m_decryptContext = nullptr;
    std::string m_key;
    std::string m_iv;
    bool m_inputFinished = false;
};

class AesCryptStream : public std::iostream {
public:
    AesCryptStream(std::streambuf* target, const std::string& key, const std::string& iv);
    // Flushes the output half, then deletes the buffer; does not finish the
    // cipher (see close()).
    ~AesCryptStream() override;
    AesCryptStream(const AesCryptStream&) = delete;
    AesCryptStream& operator=(const AesCryptStream&) = delete;

    // For writers, once after the last write: flushes and writes the final
    // block. Returns its size (16). Throws on a cipher or write failure.
    int close();

private:
    AesCryptStreamBuf* m_buffer;
};

// AesCryptStream under the daemon's stream key and IV (kvx::cryptSettings()).
class DefaultKvxEncryptedStream : public AesCryptStream {
public:
    explicit DefaultKvxEncryptedStream(std::ostream& out);  // encrypting writer
    explicit DefaultKvxEncryptedStream(std::istream& in);   // decrypting reader
};

}  // namespace kvx
