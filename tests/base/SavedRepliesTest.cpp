#include "base/soap/SavedReplies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PingTestSupport.h"
#include "TestUtil.h"
#include "crypt/CryptSettings.h"
#include "util/Process.h"
#include "util/StringAlgo.h"

using kvx::test::TempDir;

using kvx::test::fileCount;
using kvx::test::FileSizeLimit;
using kvx::test::readBytes;
using kvx::test::writeBytes;

TEST(SavedRepliesTest, WrittenEncryptedPrivateAndReadBack) {
    TempDir dir;
    const std::string path = dir.file("reprovision.db");
    const std::string reply = "<?xml version=\"1.0\"?><env:Envelope>" + std::string(5000, 'x') + "</env:Envelope>";
    ASSERT_TRUE(SavedReplies::writeEncrypted(path, reply));
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string cipher = readBytes(path);
    EXPECT_EQ(cipher.size(), (reply.size() / 16 + 1) * 16);  // PKCS#7: always one more block at most
    EXPECT_EQ(cipher.find("Envelope"), std::string::npos);

    std::string back;
    ASSERT_TRUE(SavedReplies::readEncrypted(path, back));
    EXPECT_EQ(back, reply);

    // The plain AES-128-CBC file format: the openssl tool reads it too.
    kvx::CryptSettings keys = kvx::cryptSettings();
    std::string keyHex, ivHex, output;
    StringAlgo::hexEncode(keys.streamKey.data(), keys.streamKey.size(), keyHex);
    StringAlgo::hexEncode(keys.streamIv.data(), keys.streamIv.size(), ivHex);
    EXPECT_EQ(
        Process::runCommand({"/usr/bin/openssl", "enc", "-d", "-aes-128-cbc", "-K", keyHex, "-iv", ivHex, "-in", path},
                            &output, 1 << 20),
        0);
    EXPECT_EQ(output, reply);
}

TEST(SavedRepliesTest, ReplacesTheFileNotWhatALinkPointsTo) {
    TempDir dir;
    const std::string path = dir.file("sdr.db");
    const std::string elsewhere = dir.file("elsewhere");
    writeBytes(elsewhere, "keep me");
    ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
    ASSERT_TRUE(SavedReplies::writeEncrypted(path, "new"));
    EXPECT_EQ(readBytes(elsewhere), "keep me");
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_TRUE(SavedReplies::writeEncrypted(path, "newer"));
    std::string back;
    ASSERT_TRUE(SavedReplies::readEncrypted(path, back));
    EXPECT_EQ(back, "newer");
    EXPECT_EQ(fileCount(dir.path()), 2u);  // no temporary file left
}

// A write that fails half way leaves the previous file whole.
TEST(SavedRepliesTest, FailedWriteKeepsTheOldFile) {
    TempDir dir;
    const std::string path = dir.file("sdr_obj.db");
    ASSERT_TRUE(SavedReplies::writeEncrypted(path, "old reply"));
    {
        FileSizeLimit limit(4096);
        EXPECT_FALSE(SavedReplies::writeEncrypted(path, std::string(20000, 'n')));
    }
    std::string back;
    ASSERT_TRUE(SavedReplies::readEncrypted(path, back));
    EXPECT_EQ(back, "old reply");
    EXPECT_EQ(fileCount(dir.path()), 1u);

    EXPECT_FALSE(SavedReplies::writeEncrypted(dir.file("missing/folder/x.db"), "text"));
}

TEST(SavedRepliesTest, UnreadableFilesAreFailures) {
    TempDir dir;
    ASSERT_TRUE(SavedReplies::writeEncrypted(dir.file("good"), std::string(100, 'g')));
    const std::string good = readBytes(dir.file("good"));
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"plain text", "<?xml version=\"1.0\"?><a/>"},
        {"cut short", good.substr(0, good.size() - 16)},
        {"not whole blocks", good.substr(0, good.size() - 3)},
        {"last block damaged", good.substr(0, good.size() - 1) + std::string(1, static_cast<char>(good.back() ^ 0x55))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir.file("bad"), c.bytes);
        std::string out = "stale";
        EXPECT_FALSE(SavedReplies::readEncrypted(dir.file("bad"), out));
        EXPECT_TRUE(out.empty());
    }
    std::string out;
    EXPECT_FALSE(SavedReplies::readEncrypted(dir.file("absent"), out));
}
