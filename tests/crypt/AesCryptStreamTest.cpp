#include "crypt/AesCryptStream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "OpenSslTool.h"
#include "TestUtil.h"
#include "crypt/CryptSettings.h"

namespace {

using kvx::test::readFile;
using kvx::test::runOpenSsl;
using kvx::test::toHex;
using kvx::test::writeFile;

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return s;
}

class EncryptedStreamTest : public ::testing::Test {
protected:
    void TearDown() override { kvx::resetCryptSettings(); }

    // Writes `plain` through the default writer and closes it properly.
    void writeEncrypted(const std::string& path, const std::string& plain) {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        kvx::DefaultKvxEncryptedStream out(file);
        out.write(plain.data(), static_cast<std::streamsize>(plain.size()));
        EXPECT_EQ(out.close(), 16);
        EXPECT_TRUE(out.good());
        file.close();
        EXPECT_TRUE(file.good());
    }

    // Reads through the default reader one character at a time, so a failure
    // loses nothing already decrypted; `ok` tells whether the stream ended cleanly.
    static std::string readEncrypted(const std::string& path, bool& ok) {
        std::ifstream file(path, std::ios::binary);
        kvx::DefaultKvxEncryptedStream in(file);
        std::string plain;
        char c;
        while (in.get(c)) plain.push_back(c);
        ok = in.eof() && !in.bad();
        return plain;
    }

    std::vector<std::string> opensslArgs(const char* mode) {
        kvx::CryptSettings s = kvx::cryptSettings();
        return {"enc", mode, "-aes-128-cbc", "-K", toHex(s.streamKey), "-iv", toHex(s.streamIv)};
    }

    kvx::test::TempDir m_dir;
};

const size_t kSizes[] = {0, 1, 15, 16, 17, 2047, 2048, 2063, 2064, 2065, 4128, 5000, 100003};

TEST_F(EncryptedStreamTest, OpensslDecryptsWhatWeWrite) {
    for (size_t n : kSizes) {
        std::string plain = pattern(n);
        std::string enc = m_dir.file("ours.enc");
        writeEncrypted(enc, plain);
        EXPECT_EQ(readFile(enc).size(), (n / 16 + 1) * 16) << n;
        auto args = opensslArgs("-d");
        args.insert(args.end(), {"-in", enc, "-out", m_dir.file("ours.dec")});
        ASSERT_EQ(runOpenSsl(args), 0) << n;
        EXPECT_EQ(readFile(m_dir.file("ours.dec")), plain) << n;
    }
}

TEST_F(EncryptedStreamTest, WeReadWhatOpensslWrites) {
    for (size_t n : kSizes) {
        std::string plain = pattern(n);
        writeFile(m_dir.file("plain"), plain);
        auto args = opensslArgs("-e");
        args.insert(args.end(), {"-in", m_dir.file("plain"), "-out", m_dir.file("theirs.enc")});
        ASSERT_EQ(runOpenSsl(args), 0) << n;
        bool ok = false;
        EXPECT_EQ(readEncrypted(m_dir.file("theirs.enc"), ok), plain) << n;
        EXPECT_TRUE(ok) << n;
    }
}

// Files written by earlier builds must stay readable: this pins the built-in
// stream key and IV.
TEST_F(EncryptedStreamTest, BuiltInKeyIsStable) {
    std::string path = m_dir.file("pin.enc");
    writeEncrypted(path, "saved reply");
    EXPECT_EQ(toHex(readFile(path)), "eabfdd509f432c2227a117339fc2628d");
}

TEST_F(EncryptedStreamTest, LineByLineAndCharacterWrites) {
    std::string path = m_dir.file("lines.enc");
    {
        std::ofstream file(path, std::ios::binary);
        kvx::DefaultKvxEncryptedStream out(file);
        for (int i = 0; i < 500; ++i) out << "line " << i << '\n';
        for (char c : std::string("single chars")) out.put(c);
        out.close();
    }
    std::ifstream file(path, std::ios::binary);
    kvx::DefaultKvxEncryptedStream in(file);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        if (count < 500) {
            EXPECT_EQ(line, "line " + std::to_string(count));
        }
        ++count;
    }
    EXPECT_EQ(count, 501);
    EXPECT_EQ(line, "single chars");
    EXPECT_FALSE(in.bad());
}

TEST_F(EncryptedStreamTest, EmptyFileReadsAsImmediateEnd) {
    std::string path = m_dir.file("empty.enc");
    writeEncrypted(path, "");
    EXPECT_EQ(readFile(path).size(), 16u);
    std::ifstream file(path, std::ios::binary);
    kvx::DefaultKvxEncryptedStream in(file);
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(in.bad());
}

TEST_F(EncryptedStreamTest, DamagedFilesFailTheStream) {
    const std::string plain = pattern(100);
    std::string good = m_dir.file("good.enc");
    writeEncrypted(good, plain);
    const std::string cipher = readFile(good);

    std::string flipped = cipher;
    flipped[flipped.size() - 1] ^= 0x5a;
    struct Case {
        const char* what;
        std::string data;
        size_t plainKept;  // bytes delivered before the failure
    };
    const Case cases[] = {
        {"length not a multiple of 16", cipher.substr(0, cipher.size() - 3), 96},
        {"final block missing", cipher.substr(0, cipher.size() - 16), 96},
        {"bad padding", flipped, 96},
        {"empty file", "", 0},
    };
    for (const Case& c : cases) {
        std::string path = m_dir.file("bad.enc");
        writeFile(path, c.data);
        bool ok = true;
        std::string got = readEncrypted(path, ok);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_LE(got.size(), c.plainKept) << c.what;
        EXPECT_EQ(got, plain.substr(0, got.size())) << c.what;
    }
}

TEST_F(EncryptedStreamTest, WrongKeyFailsAtTheLatestAtTheEnd) {
    std::string path = m_dir.file("k.enc");
    writeEncrypted(path, pattern(3000));
    kvx::CryptSettings other = kvx::cryptSettings();
    other.streamKey[5] ^= 0x10;
    kvx::setCryptSettings(other);
    bool ok = true;
    std::string got = readEncrypted(path, ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(got, pattern(3000).substr(0, got.size()));
}

TEST_F(EncryptedStreamTest, WriterWithoutCloseLosesTheTail) {
    for (size_t n : {10, 40, 2070}) {
        std::string path = m_dir.file("unclosed.enc");
        {
            std::ofstream file(path, std::ios::binary);
            kvx::DefaultKvxEncryptedStream out(file);
            std::string plain = pattern(n);
            out.write(plain.data(), static_cast<std::streamsize>(plain.size()));
        }
        EXPECT_EQ(readFile(path).size(), n / 16 * 16) << n;
        bool ok = true;
        std::string got = readEncrypted(path, ok);
        EXPECT_FALSE(ok) << n;
        if (n < 16) {
            EXPECT_TRUE(got.empty()) << n;
        } else {
            EXPECT_GE(n - got.size(), 16u) << n;
            EXPECT_LT(n - got.size(), 32u) << n;
        }
        EXPECT_EQ(got, pattern(n).substr(0, got.size())) << n;
    }
}

TEST_F(EncryptedStreamTest, ExplicitKeyStreamAndBadKeySize) {
    const std::string key = "K123456789abcdef";
    const std::string iv = "I123456789abcdef";
    std::stringbuf sink;
    {
        kvx::AesCryptStream out(&sink, key, iv);
        out << "hello";
        EXPECT_EQ(out.close(), 16);
    }
    EXPECT_EQ(sink.str().size(), 16u);
    std::stringbuf source(sink.str());
    kvx::AesCryptStream in(&source, key, iv);
    std::string word;
    in >> word;
    EXPECT_EQ(word, "hello");

    std::stringbuf sink2;
    kvx::AesCryptStream shortKey(&sink2, "short", iv);
    shortKey << "x";
    shortKey.flush();
    EXPECT_TRUE(shortKey.bad());
    EXPECT_THROW(shortKey.close(), std::runtime_error);
    EXPECT_TRUE(sink2.str().empty());

    std::stringbuf source2(sink.str());
    kvx::AesCryptStream shortReader(&source2, key, "iv");
    EXPECT_EQ(shortReader.get(), std::char_traits<char>::eof());
    EXPECT_TRUE(shortReader.bad());
}

// A target that accepts only the first `limit` bytes.
class ShortSink : public std::streambuf {
public:
    explicit ShortSink(size_t limit) : m_limit(limit) {}
    std::string data;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        size_t take = std::min(static_cast<size_t>(n), m_limit - data.size());
        data.append(s, take);
        return static_cast<std::streamsize>(take);
    }

private:
    size_t m_limit;
};

TEST_F(EncryptedStreamTest, ShortWriteToTheTargetIsAFailure) {
    ShortSink sink(2000);
    kvx::AesCryptStream out(&sink, "K123456789abcdef", "I123456789abcdef");
    std::string plain = pattern(10000);
    out.write(plain.data(), static_cast<std::streamsize>(plain.size()));
    EXPECT_TRUE(out.bad());
    EXPECT_THROW(out.close(), std::runtime_error);

    ShortSink tail(40);
    kvx::AesCryptStream out2(&tail, "K123456789abcdef", "I123456789abcdef");
    out2.write(plain.data(), 40);
    out2.flush();
    EXPECT_FALSE(out2.bad());
    EXPECT_THROW(out2.close(), std::runtime_error);  // the final block does not fit
}

}  // namespace
