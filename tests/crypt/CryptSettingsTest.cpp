#include "crypt/CryptSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "OpenSslTool.h"
#include "TestUtil.h"

namespace {

class CryptSettingsTest : public ::testing::Test {
protected:
    void TearDown() override { kvx::resetCryptSettings(); }

    std::string keyFile(const std::string& content, mode_t mode = 0600) {
        std::string path = m_dir.file("keys");
        unlink(path.c_str());
        kvx::test::writeFile(path, content);
        chmod(path.c_str(), mode);
        return path;
    }

    kvx::test::TempDir m_dir;
};

TEST_F(CryptSettingsTest, DefaultsHaveTheSizesTheCiphersNeed) {
    kvx::CryptSettings s = kvx::cryptSettings();
    EXPECT_EQ(s.streamKey.size(), 16u);
    EXPECT_EQ(s.streamIv.size(), 16u);
    EXPECT_EQ(s.stringPassword.size(), 6u);
    EXPECT_EQ(s.stringSalt.size(), 8u);
}

TEST_F(CryptSettingsTest, KeyFileOverridesNamedValuesOnly) {
    std::string path = keyFile(
        "# site keys\n"
        "stream_key = 00112233445566778899AABBCCDDEEFF\n"
        "\n"
        "  string_salt=0102030405060708  \r\n"
        "stored_value_seed=" +
        std::string(94, '0') + "2a\n");
    const kvx::CryptSettings before = kvx::cryptSettings();
    ASSERT_TRUE(kvx::loadCryptKeyFile(path));
    kvx::CryptSettings s = kvx::cryptSettings();
    EXPECT_EQ(kvx::test::toHex(s.streamKey), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(s.stringSalt, std::string("\x01\x02\x03\x04\x05\x06\x07\x08"));
    EXPECT_EQ(s.streamIv, before.streamIv);
    EXPECT_EQ(s.stringPassword, before.stringPassword);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s.storedValueSeed[i], 0u);
    EXPECT_EQ(s.storedValueSeed[5], 0x2a00000000000000ULL);  // little-endian words

    kvx::resetCryptSettings();
    EXPECT_EQ(kvx::cryptSettings().streamKey, before.streamKey);
}

TEST_F(CryptSettingsTest, RejectedFilesChangeNothing) {
    struct Case {
        const char* what;
        std::string content;
        mode_t mode;
    };
    const Case cases[] = {
        {"group readable", "stream_iv=00112233445566778899aabbccddeeff\n", 0640},
        {"world readable", "stream_iv=00112233445566778899aabbccddeeff\n", 0604},
        {"unknown name", "stream_iv=00112233445566778899aabbccddeeff\nother=00\n", 0600},
        {"short value", "stream_iv=00112233445566778899aabbccddee\n", 0600},
        {"not hex", "stream_iv=00112233445566778899aabbccddeeXX\n", 0600},
        {"no '='", "stream_iv 00112233445566778899aabbccddeeff\n", 0600},
        {"password of 8 bytes", "string_password=0102030405060708\n", 0600},
    };
    const kvx::CryptSettings before = kvx::cryptSettings();
    for (const Case& c : cases) {
        EXPECT_FALSE(kvx::loadCryptKeyFile(keyFile(c.content, c.mode))) << c.what;
        EXPECT_EQ(kvx::cryptSettings().streamIv, before.streamIv) << c.what;
    }
    EXPECT_FALSE(kvx::loadCryptKeyFile(m_dir.file("missing")));

    std::string real = keyFile("stream_iv=00112233445566778899aabbccddeeff\n");
    std::string link = m_dir.file("link");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    EXPECT_FALSE(kvx::loadCryptKeyFile(link));
    EXPECT_FALSE(kvx::loadCryptKeyFile(m_dir.path()));
    EXPECT_EQ(kvx::cryptSettings().streamIv, before.streamIv);
}

}  // namespace
