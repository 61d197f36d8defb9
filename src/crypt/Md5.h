#pragma once
// MD5 digests: a thin wrapper over OpenSSL (Md5, Md5Hex) and a
// self-contained routine (Md5Init/Md5Body/Md5FinalOwn). Both give the RFC 1321
// digests. Digest text: 32 lower-case hexadecimal characters.

#include <openssl/md5.h>

#include <cstddef>
#include <cstdint>
#include <string>

class Md5 {
public:
    Md5() { Init(); }
    void Init();
    void Update(const void* data, size_t length);
    // Replaces `out` with the 16 raw bytes or the 32-character text.
    void Final(std::string& out, bool asHex);
    void Reset() { Init(); }

private:
    MD5_CTX m_context;
};

// One-shot MD5 of a buffer as text.
void Md5Hex(const void* data, size_t length, std::string& out);

struct Md5Context {
    uint32_t state[4];
    uint32_t bitCount[2];  // low, high
    uint8_t buffer[64];
};

void Md5Init(Md5Context* context);
// At most 4 GiB - 1 bytes per call.
void Md5Body(Md5Context* context, const void* data, uint32_t length);
// Writes the digest and clears the context.
void Md5FinalOwn(uint8_t digest[16], Md5Context* context);
// One 64-byte block into the chaining words.
void Md5Transform(uint32_t state[4], const uint8_t block[64]);
