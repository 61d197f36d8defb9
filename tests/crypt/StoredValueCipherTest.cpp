#include "crypt/StoredValueCipher.h"

#include <gtest/gtest.h>

#include <string>

#include "OpenSslTool.h"
#include "crypt/CryptSettings.h"

namespace {

std::string derive(const char* text, size_t length, size_t outLength = 32) {
    std::string out(outLength, '\xee');
    DeriveStoredValueKey(reinterpret_cast<uint8_t*>(&out[0]), outLength, text, length);
    return out;
}

class StoredValueCipherTest : public ::testing::Test {
protected:
    void TearDown() override { kvx::resetCryptSettings(); }
};

// Options written by earlier builds must stay readable: these values pin the
// built-in constants. A change here means stored options are lost.
TEST_F(StoredValueCipherTest, BuiltInDerivationIsStable) {
    EXPECT_EQ(kvx::test::toHex(derive(nullptr, 0)), "ed5810c5286cdc8da7bd5d7b929dfa0e44857764ae42b298e3e992d1458cc179");
    EXPECT_EQ(kvx::test::toHex(derive("pass-text", 9)),
              "fd499d9cf1cbd03cdc6c7ce8ad20d57ded327f5e28b7c9b1deecae2fed74ccc5");
}

TEST_F(StoredValueCipherTest, DerivationProperties) {
    EXPECT_EQ(derive(nullptr, 0), derive("", 0));
    EXPECT_EQ(derive(nullptr, 0), derive("ignored", 0));  // length 0 means no text
    EXPECT_EQ(derive("abc", 3), derive("abc", 3));
    EXPECT_NE(derive("abc", 3), derive("abd", 3));
    EXPECT_NE(derive("abc", 3), derive(nullptr, 0));
    // Bytes after the sixth still count (they feed the output words).
    EXPECT_NE(derive("abcdefgh", 8), derive("abcdefgX", 8));

    // Eight words for 32 bytes; a shorter output is the prefix of a longer one.
    std::string k32 = derive("abc", 3, 32);
    std::string k16 = derive("abc", 3, 16);
    EXPECT_EQ(k32.substr(0, 16), k16);
    EXPECT_NE(k32.substr(16, 4), std::string(4, '\0'));
    // A trailing partial word stays zero.
    std::string k10 = derive("abc", 3, 10);
    EXPECT_EQ(k10.substr(0, 8), k32.substr(0, 8));
    EXPECT_EQ(k10.substr(8), std::string(2, '\0'));
    DeriveStoredValueKey(nullptr, 32, "abc", 3);  // no output: nothing
}

TEST_F(StoredValueCipherTest, SeedSettingChangesTheKey) {
    const std::string builtIn = derive("abc", 3);
    kvx::CryptSettings s = kvx::cryptSettings();
    s.storedValueSeed[2] ^= 1;
    kvx::setCryptSettings(s);
    EXPECT_NE(derive("abc", 3), builtIn);
    kvx::resetCryptSettings();
    EXPECT_EQ(derive("abc", 3), builtIn);
}

TEST_F(StoredValueCipherTest, StringCipherRoundTrip) {
    const std::string cases[] = {
        "", "p", "proxy-password!", "sixteen-bytes-xx", std::string("bin\0ary\xff", 8), std::string(5000, 'L'),
    };
    for (const std::string& plain : cases) {
        std::string stored = EncryptStoredString(plain);
        EXPECT_EQ(stored.find('\n'), std::string::npos) << plain.size();
        EXPECT_EQ(stored.size(), ((plain.size() / 16 + 1) * 16 + 2) / 3 * 4) << plain.size();
        EXPECT_EQ(DecryptStoredString(stored), plain) << plain.size();
    }
    EXPECT_EQ(EncryptStoredString("").size(), 24u);
    EXPECT_EQ(EncryptStoredString("x"), EncryptStoredString("x"));
    EXPECT_EQ(EncryptStoredString("proxy-password!"), "KnCBaB10/K3r4CYH7a8tnQ==");
}

TEST_F(StoredValueCipherTest, UndecryptableTextGivesEmpty) {
    std::string stored = EncryptStoredString("some secret value");
    std::string tampered = stored;
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    const std::string cases[] = {"", "not base64!", "AAAA", tampered, stored.substr(0, stored.size() - 4)};
    for (const std::string& text : cases) EXPECT_EQ(DecryptStoredString(text), "") << text;

    // Under another salt the stored value no longer decrypts.
    kvx::CryptSettings s = kvx::cryptSettings();
    s.stringSalt[0] ^= 1;
    kvx::setCryptSettings(s);
    EXPECT_NE(DecryptStoredString(stored), "some secret value");
}

}  // namespace
