// MD5_Init and friends are deprecated in OpenSSL 3 but are what Md5 wraps.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "crypt/Md5.h"

#include <cstring>

#include "util/StringAlgo.h"

void Md5::Init() {
    MD5_Init(&m_context);
}

void Md5::Update(const void* data, size_t length) {
    MD5_Update(&m_context, data, length);
}

void Md5::Final(std::string& out, bool asHex) {
    out.clear();
    unsigned char digest[MD5_DIGEST_LENGTH];
    MD5_Final(digest, &m_context);
    if (asHex) {
        StringAlgo::hexEncode(digest, sizeof(digest), out);
    } else {
        out.assign(reinterpret_cast<const char*>(digest), sizeof(digest));
    }
}

void Md5Hex(const void* data, size_t length, std::string& out) {
    Md5 md5;
    md5.Update(data, length);
    md5.Final(out, true);
}

namespace {

const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left rotations per round (four per round, repeated over its 16 steps).
const unsigned kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

uint32_t rotl(uint32_t v, unsigned r) {
    return (v << r) | (v >> (32 - r));
}

uint32_t loadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void storeLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

void Md5Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = loadLe32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (unsigned i = 0; i < 64; ++i) {
        unsigned round = i / 16;
        uint32_t f;
        unsigned g;
        switch (round) {
            case 0:
                f = (b & c) | (~b & d);
                g = i;
                break;
            case 1:
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
                break;
            case 2:
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
                break;
            default:
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
                break;
        }
        uint32_t next = b + rotl(a + f + kSine[i] + x[g], kShift[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    memset(x, 0, sizeof(x));
}

void Md5Init(Md5Context* context) {
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->bitCount[0] = 0;
    context->bitCount[1] = 0;
}

void Md5Body(Md5Context* context, const void* data, uint32_t length) {
    if (length == 0) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t pending = (context->bitCount[0] >> 3) & 63;
    uint32_t lowBits = static_cast<uint32_t>(length) << 3;
    context->bitCount[0] += lowBits;
    if (context->bitCount[0] < lowBits) ++context->bitCount[1];
    context->bitCount[1] += length >> 29;

    size_t left = length;
    if (pending) {
        size_t take = 64 - pending;
        if (left < take) {
            memcpy(context->buffer + pending, p, left);
            return;
        }
        memcpy(context->buffer + pending, p, take);
        Md5Transform(context->state, context->buffer);
        p += take;
        left -= take;
    }
    for (; left >= 64; p += 64, left -= 64) Md5Transform(context->state, p);
    if (left) memcpy(context->buffer, p, left);
}

void Md5FinalOwn(uint8_t digest[16], Md5Context* context) {
    size_t pending = (context->bitCount[0] >> 3) & 63;
    uint8_t* buf = context->buffer;
    buf[pending++] = 0x80;
    if (pending > 56) {
        memset(buf + pending, 0, 64 - pending);
        Md5Transform(context->state, buf);
        pending = 0;
    }
    memset(buf + pending, 0, 56 - pending);
    storeLe32(buf + 56, context->bitCount[0]);
    storeLe32(buf + 60, context->bitCount[1]);
    Md5Transform(context->state, buf);
    for (int i = 0; i < 4; ++i) storeLe32(digest + 4 * i, context->state[i]);
    memset(context, 0, sizeof(*context));
}
