#include "crypt/AesCrypt.h"

#include <gtest/gtest.h>

#include <string>

#include "OpenSslTool.h"
#include "TestUtil.h"

namespace {

const std::string kKey = "0123456789abcdef0123456789ABCDEF";  // 32 bytes
const std::string kIv = "fedcba9876543210";                   // 16 bytes
const uint8_t kSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};

TEST(AesCryptTest, ObjectsWithoutCipherLeaveOutputUntouched) {
    struct Case {
        const char* what;
        uint32_t direction;
        size_t keyLength;
        size_t ivLength;
    };
    const Case cases[] = {
        {"16-byte key", 0, 16, 16},
        {"12-byte IV", 1, 32, 12},
        {"direction 2", 2, 32, 16},
        {"33-byte key", 0, 33, 16},
    };
    const std::string longKey = kKey + "x";
    for (const Case& c : cases) {
        kvx::AesCrypt aes(c.direction, longKey.data(), c.keyLength, kIv.data(), c.ivLength);
        EXPECT_FALSE(aes.hasCipher()) << c.what;
        std::string out = "untouched";
        EXPECT_FALSE(aes.encrypt("data", 4, out)) << c.what;
        EXPECT_FALSE(aes.decrypt("0123456789abcdef", 16, out)) << c.what;
        EXPECT_EQ(out, "untouched") << c.what;
    }
    kvx::AesCrypt fromPassword(2, "secret", 6, kSalt);
    EXPECT_FALSE(fromPassword.hasCipher());
    std::string out = "untouched";
    EXPECT_FALSE(fromPassword.encrypt("x", 1, out));
    EXPECT_EQ(out, "untouched");
}

TEST(AesCryptTest, CiphertextLengthsAndRepeatability) {
    kvx::AesCrypt enc(kvx::AesCrypt::kEncrypt, kKey.data(), 32, kIv.data(), 16);
    kvx::AesCrypt dec(kvx::AesCrypt::kDecrypt, kKey.data(), 32, kIv.data(), 16);
    ASSERT_TRUE(enc.hasCipher());
    for (size_t n : {0, 1, 15, 16, 17, 31, 32, 1000}) {
        std::string plain(n, 'p');
        std::string first, second, back;
        ASSERT_TRUE(enc.encrypt(plain, first));
        EXPECT_EQ(first.size(), (n / 16 + 1) * 16) << n;
        ASSERT_TRUE(enc.encrypt(plain, second));
        EXPECT_EQ(first, second) << n;  // the cipher restarts for every buffer
        ASSERT_TRUE(dec.decrypt(first, back));
        EXPECT_EQ(back, plain) << n;
    }
    std::string out;
    EXPECT_TRUE(enc.encrypt(nullptr, 0, out));
    EXPECT_EQ(out.size(), 16u);
}

TEST(AesCryptTest, MatchesOpensslEncWithExplicitKey) {
    kvx::test::TempDir dir;
    const std::string plain = "The quick brown fox jumps over the lazy dog.";
    kvx::test::writeFile(dir.file("plain"), plain);
    ASSERT_EQ(kvx::test::runOpenSsl({"enc", "-aes-256-cbc", "-K", kvx::test::toHex(kKey), "-iv", kvx::test::toHex(kIv),
                                     "-in", dir.file("plain"), "-out", dir.file("cipher")}),
              0);
    kvx::AesCrypt enc(kvx::AesCrypt::kEncrypt, kKey.data(), 32, kIv.data(), 16);
    std::string ours;
    ASSERT_TRUE(enc.encrypt(plain, ours));
    EXPECT_EQ(ours, kvx::test::readFile(dir.file("cipher")));
}

TEST(AesCryptTest, PasswordKeysDependOnPasswordAndSalt) {
    const uint8_t otherSalt[8] = {1, 2, 3, 4, 5, 6, 7, 9};
    kvx::AesCrypt a(kvx::AesCrypt::kEncrypt, "secret", 6, kSalt);
    kvx::AesCrypt b(kvx::AesCrypt::kEncrypt, "secret", 6, otherSalt);
    kvx::AesCrypt c(kvx::AesCrypt::kEncrypt, "secreT", 6, kSalt);
    kvx::AesCrypt d(kvx::AesCrypt::kDecrypt, "secret", 6, kSalt);
    std::string ca, cb, cc, back;
    ASSERT_TRUE(a.encrypt("payload", 7, ca));
    ASSERT_TRUE(b.encrypt("payload", 7, cb));
    ASSERT_TRUE(c.encrypt("payload", 7, cc));
    EXPECT_NE(ca, cb);
    EXPECT_NE(ca, cc);
    ASSERT_TRUE(d.decrypt(ca, back));
    EXPECT_EQ(back, "payload");
    kvx::AesCrypt emptyPassword(kvx::AesCrypt::kEncrypt, "", 0, kSalt);
    EXPECT_TRUE(emptyPassword.hasCipher());
}

TEST(AesCryptTest, DecryptionFailuresReturnFalseAndNoPlaintext) {
    kvx::AesCrypt enc(kvx::AesCrypt::kEncrypt, kKey.data(), 32, kIv.data(), 16);
    std::string cipher;
    ASSERT_TRUE(enc.encrypt(std::string(40, 's'), cipher));  // 48 bytes

    std::string wrongKey = kKey;
    wrongKey[0] ^= 1;
    std::string badPadding = cipher;
    badPadding[badPadding.size() - 1] ^= 0x5a;  // the last block decrypts to garbage
    struct Case {
        const char* what;
        std::string key;
        std::string data;
    };
    const Case cases[] = {
        {"wrong key", wrongKey, cipher},
        {"bad padding", kKey, badPadding},
        {"truncated to 40 bytes", kKey, cipher.substr(0, 40)},
        {"last block missing", kKey, cipher.substr(0, 32)},
        {"empty input", kKey, ""},
    };
    for (const Case& c : cases) {
        kvx::AesCrypt dec(kvx::AesCrypt::kDecrypt, c.key.data(), 32, kIv.data(), 16);
        std::string out = "stale";
        EXPECT_FALSE(dec.decrypt(c.data, out)) << c.what;
        EXPECT_EQ(out, "") << c.what;
    }
    // The same object still decrypts good data after a failure.
    kvx::AesCrypt dec(kvx::AesCrypt::kDecrypt, kKey.data(), 32, kIv.data(), 16);
    std::string out;
    EXPECT_FALSE(dec.decrypt(badPadding, out));
    EXPECT_TRUE(dec.decrypt(cipher, out));
    EXPECT_EQ(out, std::string(40, 's'));
}

}  // namespace
