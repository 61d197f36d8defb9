#include "crypt/Md5.h"

#include <gtest/gtest.h>

#include <string>

#include "util/StringAlgo.h"

namespace {

std::string ownMd5(const std::string& data, size_t piece) {
    Md5Context ctx;
    Md5Init(&ctx);
    for (size_t pos = 0; pos < data.size(); pos += piece) {
        size_t n = std::min(piece, data.size() - pos);
        Md5Body(&ctx, data.data() + pos, static_cast<uint32_t>(n));
    }
    uint8_t digest[16];
    Md5FinalOwn(digest, &ctx);
    std::string hex;
    StringAlgo::hexEncode(digest, sizeof(digest), hex);
    return hex;
}

std::string opensslMd5(const std::string& data) {
    std::string hex;
    Md5Hex(data.data(), data.size(), hex);
    return hex;
}

TEST(Md5Test, Rfc1321Vectors) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ownMd5(c.message, 1000), c.digest) << c.message;
        EXPECT_EQ(opensslMd5(c.message), c.digest) << c.message;
    }
}

TEST(Md5Test, ImplementationsAgreeAcrossPaddingBoundariesAndPieces) {
    std::string data;
    for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>(i * 37 + 11));
    // Lengths around the 56-byte padding limit need the extra block.
    for (size_t len : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 300}) {
        std::string msg = data.substr(0, len);
        std::string expected = opensslMd5(msg);
        for (size_t piece : {1, 63, 64, 65, 1000}) {
            EXPECT_EQ(ownMd5(msg, piece), expected) << len << " in pieces of " << piece;
        }
    }
}

TEST(Md5Test, FinalClearsTheContextAndWrapperForms) {
    Md5Context ctx;
    Md5Init(&ctx);
    Md5Body(&ctx, "abc", 3);
    Md5Body(&ctx, nullptr, 0);
    uint8_t digest[16];
    Md5FinalOwn(digest, &ctx);
    const Md5Context zero = {};
    EXPECT_EQ(memcmp(&ctx, &zero, sizeof(ctx)), 0);

    Md5 md5;
    md5.Update("ab", 2);
    md5.Update("c", 1);
    std::string raw = "stale";
    md5.Final(raw, false);
    EXPECT_EQ(raw, std::string(reinterpret_cast<const char*>(digest), 16));

    md5.Reset();
    md5.Update("abc", 3);
    std::string hex;
    md5.Final(hex, true);
    EXPECT_EQ(hex, "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5Test, BitCountCarriesIntoTheHighWord) {
    Md5Context ctx = {};
    Md5Init(&ctx);
    ctx.bitCount[0] = 0xFFFFFFF8u;  // as after 2^29 - 1 bytes
    ctx.bitCount[1] = 0;
    std::string block(64, 'x');
    Md5Body(&ctx, block.data(), 1);  // 8 more bits overflow the low word
    EXPECT_EQ(ctx.bitCount[0], 0u);
    EXPECT_EQ(ctx.bitCount[1], 1u);
}

}  // namespace
