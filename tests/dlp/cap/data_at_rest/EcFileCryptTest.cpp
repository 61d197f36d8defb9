// The encrypted-file layer against an independent Python reader and writer,
// `openssl enc`, strace and a full tmpfs.

#include "dlp/cap/data_at_rest/EcFileCrypt.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <vector>

#include "DataAtRestTestSupport.h"
#include "LogCapture.h"
#include "TestUtil.h"
#include "dlp/cap/data_at_rest/EcError.h"
#include "dlp/cap/data_at_rest/EcOpenSslCryptProvider.h"
#include "util/StringAlgo.h"

namespace {

using kvx::test::exists;
using kvx::test::readFile;
using kvx::test::TempDir;
using kvx::test::toolOutput;
using kvx::test::unhex;
using kvx::test::writeFile;

const std::string kScript = std::string(KVX_SOURCE_DIR) + "/tests/dlp/cap/data_at_rest/kvx_encrypted.py";
const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kOtherKeyHex = "f0e0d0c0b0a090807060504030201000ffeeddccbbaa99887766554433221100";

const uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

const std::string kKey = unhex(kKeyHex);
const std::string kOtherKey = unhex(kOtherKeyHex);

std::string pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
}

std::string sha256Hex(const std::string& path) {
    return toolOutput({"sha256sum", "--", path}).substr(0, 64);
}

std::string hexOf(const std::string& data, size_t offset, size_t length) {
    std::string out;
    StringAlgo::hexEncode(data.data() + offset, length, out);
    return out;
}

// What the exception of `fn` says: its type's name, code and message.
struct Thrown {
    std::string type;
    int code = 0;
    std::string message;
};

Thrown thrownBy(const std::function<void()>& fn) {
    Thrown t;
    try {
        fn();
        t.type = "none";
    } catch (const ec_crypt::EcIOError& e) {
        t = {"io", e.code(), e.what()};
    } catch (const ec_crypt::EcCryptError& e) {
        t = {"crypt", e.code(), e.what()};
    } catch (const ec_crypt::EcError& e) {
        t = {"error", e.code(), e.what()};
    }
    return t;
}

class EcFileCryptTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return m_dir.file(name); }

    // Encrypts a new plain file of `content` and returns the encrypted path.
    std::string encrypted(const std::string& name, const std::string& content) {
        writeFile(path(name), content);
        m_crypt.encryptFile(path(name), bytes(kKey), nullptr);
        return path(name) + ".kvx_encrypted";
    }

    std::string pythonDecrypt(const std::string& file, const std::string& keyHex = kKeyHex) {
        const std::string out = file + ".py";
        toolOutput({kScript, "decrypt", keyHex, file, out});
        std::string plain = readFile(out);
        unlink(out.c_str());
        return plain;
    }

    TempDir m_dir;
    EcFileCrypt m_crypt;
};

TEST_F(EcFileCryptTest, EncryptsEverySizeIntoTheFormatOtherReadersOpen) {
    for (size_t size : {0u, 1u, 15u, 16u, 17u, 4095u, 4096u, 4097u, 100000u}) {
        SCOPED_TRACE(size);
        const std::string plain = pattern(size);
        const std::string name = "plain" + std::to_string(size) + ".txt";
        writeFile(path(name), plain);
        chmod(path(name).c_str(), 0640);
        const std::string md5 = kvx::test::md5sumOf(path(name));
        const std::string sha = sha256Hex(path(name));

        m_crypt.encryptFile(path(name), bytes(kKey), nullptr);
        const std::string file = path(name) + ".kvx_encrypted";
        EXPECT_FALSE(exists(path(name)));
        const std::string data = readFile(file);
        ASSERT_EQ(data.size(), 184 + 16 * (size / 16 + 1));

        // The fixed fields, byte for byte.
        EXPECT_EQ(hexOf(data, 0, 12), "691e8dc10300b80003000101");
        uint64_t stored = 0;
        for (int i = 0; i < 4; ++i) stored |= uint64_t(uint8_t(data[20 + i])) << (8 * i);
        stored |= uint64_t(uint8_t(data[18]) | (uint8_t(data[19]) << 8)) << 32;
        EXPECT_EQ(stored, size);
        EXPECT_EQ(hexOf(data, 24, 16), md5);
        EXPECT_EQ(hexOf(data, 152, 32), sha);
        EXPECT_EQ(hexOf(data, 88, 32), std::string(64, '0')) << "second slot stays empty";
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << "the encrypted file keeps the plain file's mode";

        EXPECT_EQ(pythonDecrypt(file), plain);

        // The body is plain AES-256-CBC under the file key and header IV.
        std::istringstream keys(toolOutput({kScript, "filekey", kKeyHex, file}));
        std::string fileKey, iv;
        keys >> fileKey >> iv;
        EXPECT_EQ(iv, hexOf(data, 8, 16));
        writeFile(path("body"), data.substr(184));
        EXPECT_EQ(toolOutput({"openssl", "enc", "-d", "-aes-256-cbc", "-K", fileKey, "-iv", iv, "-in", path("body")}),
                  plain);

        m_crypt.decryptFile(file, bytes(kKey), false);
        EXPECT_EQ(readFile(path(name)), plain);
        EXPECT_FALSE(exists(file));
        ASSERT_EQ(stat(path(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << "the restored file keeps the encrypted file's mode";
    }
}

TEST_F(EcFileCryptTest, DecryptsFilesOfBothVersionsWrittenElsewhere) {
    struct Case {
        const char* version;
        std::vector<std::string> keys;  // key, second key, first slot's key
        const std::string* decryptWith;
    } cases[] = {
        {"2", {kKeyHex}, &kKey},
        {"3", {kKeyHex}, &kKey},
        {"3", {kOtherKeyHex, kKeyHex, kOtherKeyHex}, &kKey},  // the right key in the second slot only
        {"2", {kKeyHex, kOtherKeyHex}, &kOtherKey},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const std::string plain = pattern(5000 + n);
        const std::string source = path("src" + std::to_string(n));
        const std::string file = path("doc" + std::to_string(n) + ".kvx_encrypted");
        writeFile(source, plain);
        std::vector<std::string> argv = {kScript, "encrypt", c.version, c.keys[0], source, file};
        argv.insert(argv.end(), c.keys.begin() + 1, c.keys.end());
        toolOutput(argv);
        m_crypt.decryptFile(file, bytes(*c.decryptWith), false);
        EXPECT_EQ(readFile(path("doc" + std::to_string(n))), plain);
        ++n;
    }
}

TEST_F(EcFileCryptTest, KeepApartWritesBesideTheEncryptedName) {
    const std::string file = encrypted("a", "keep apart");
    m_crypt.decryptFile(file, bytes(kKey), true);
    EXPECT_EQ(readFile(path("a.kvx_decrypted")), "keep apart");
    EXPECT_FALSE(exists(path("a")));
}

// Each header range changed: the check that catches it, and nothing lost.
TEST_F(EcFileCryptTest, TamperedHeaderFailsTheCheckInOrder) {
    const std::string plain = pattern(3000);
    const std::string original = readFile(encrypted("t", plain));
    struct Case {
        size_t offset;
        const char* message;
        const char* log;
    } cases[] = {
        {0, "File header failed validation", "Magic mismatch in encrypted file header."},
        {3, "File header failed validation", "Magic mismatch in encrypted file header."},
        {4, "File header failed validation", "Unknown encrypted file version"},
        {6, "File header failed validation", "Invalid header size for version 3"},
        {8, "Failed to create decryption provider!", "Unexpected encryption algorithm ID"},
        {9, "Failed to create decryption provider!", "Unexpected encryption algorithm ID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::string data = original;
        data[c.offset] = static_cast<char>(data[c.offset] ^ 0x40);
        writeFile(path("t.kvx_encrypted"), data);
        kvx::test::LogCapture log;
        Thrown t = thrownBy([&] { m_crypt.decryptFile(path("t.kvx_encrypted"), bytes(kKey), false); });
        EXPECT_EQ(t.type, "crypt");
        EXPECT_EQ(t.code, 22);
        EXPECT_EQ(t.message, c.message);
        EXPECT_TRUE(log.has(c.log)) << log.text();
        EXPECT_FALSE(exists(path("t")));
        EXPECT_EQ(readFile(path("t.kvx_encrypted")), data);
    }
    // Every other header byte is caught by the header HMAC.
    for (size_t offset : {10u, 12u, 17u, 18u, 23u, 24u, 39u, 40u, 55u, 56u, 87u, 88u, 119u, 120u, 151u, 152u, 183u}) {
        SCOPED_TRACE(offset);
        std::string data = original;
        data[offset] = static_cast<char>(data[offset] ^ 0x01);
        writeFile(path("t.kvx_encrypted"), data);
        Thrown t = thrownBy([&] { m_crypt.decryptFile(path("t.kvx_encrypted"), bytes(kKey), false); });
        EXPECT_EQ(t.message, "File doesn't look like an encrypted file! Header verification failed.");
        EXPECT_FALSE(exists(path("t")));
    }
}

TEST_F(EcFileCryptTest, BodyAndKeyFailuresLeaveTheEncryptedFileAlone) {
    const std::string plain = pattern(3000);
    const std::string original = readFile(encrypted("b", plain));
    const std::string file = path("b.kvx_encrypted");
    struct Case {
        const char* what;
        std::function<std::string(std::string)> change;
        const std::string* key;
        const char* type;
        int code;
        const char* message;
    } cases[] = {
        {"wrong key", [](std::string d) { return d; }, &kOtherKey, "crypt", 22, "Wrong key for decryption!"},
        // A changed middle block leaves the padding valid: only the digest sees it.
        {"body byte",
         [](std::string d) {
             d[184 + 100] ^= 1;
             return d;
         },
         &kKey, "io", 74, "File integrity check failure during decryption"},
        // The padding byte changed through the block before it (CBC): never
        // valid, where a garbled last block is valid padding about once in 256.
        {"last block",
         [](std::string d) {
             d[d.size() - 17] ^= 0x55;
             return d;
         },
         &kKey, "crypt", 22, "EVP_DecryptFinal_ex failed"},
        {"cut body", [](std::string d) { return d.substr(0, d.size() - 16); }, &kKey, "crypt", 22,
         "EVP_DecryptFinal_ex failed"},
        {"short header", [](std::string d) { return d.substr(0, 170); }, &kKey, "crypt", 22,
         "File header failed validation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = c.change(original);
        writeFile(file, data);
        kvx::test::LogCapture log;
        Thrown t = thrownBy([&] { m_crypt.decryptFile(file, bytes(*c.key), false); });
        EXPECT_EQ(t.type, c.type);
        EXPECT_EQ(t.code, c.code);
        EXPECT_EQ(t.message, c.message);
        EXPECT_FALSE(exists(path("b")));
        EXPECT_EQ(readFile(file), data);
        if (c.key == &kOtherKey) {
            EXPECT_EQ(log.count("Invalid client key!"), 2u);
        }
    }
}

TEST_F(EcFileCryptTest, AnEncryptedFileIsNotEncryptedAgain) {
    const std::string data = readFile(encrypted("e", pattern(10)));
    ASSERT_GE(data.size(), 185u);
    writeFile(path("again"), data);
    kvx::test::LogCapture log;
    Thrown t = thrownBy([&] { m_crypt.encryptFile(path("again"), bytes(kKey), nullptr); });
    EXPECT_EQ(t.type, "crypt");
    EXPECT_EQ(t.message, "File is already encrypted!");
    EXPECT_TRUE(log.has("File is already encrypted!"));
    EXPECT_EQ(readFile(path("again")), data);
    EXPECT_FALSE(exists(path("again.kvx_encrypted")));
}

// Names a user can plant in their own folder never make the daemon read,
// write or remove something else.
TEST_F(EcFileCryptTest, PlantedNamesAreRefused) {
    const std::string victim = path("victim");
    writeFile(victim, "victim content");
    // `top` is a user's link to a folder whose "sub" holds `name`, a copy of
    // the victim.
    auto plantUp = [&](const std::string& top, const std::string& name) {
        ASSERT_EQ(mkdir(path(top + ".real").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(path(top + ".real/sub").c_str(), 0755), 0);
        writeFile(path(top + ".real/sub/" + name), readFile(victim));
        ASSERT_EQ(symlink((top + ".real").c_str(), path(top).c_str()), 0);
        if (geteuid() == 0) {
            ASSERT_EQ(lchown(path(top).c_str(), 65534, 65534), 0);
        }
    };
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::function<void()> act;
        int code;
    } cases[] = {
        {"link as the plain file", [&] { symlink(victim.c_str(), path("p1").c_str()); },
         [&] { m_crypt.encryptFile(path("p1"), bytes(kKey), nullptr); }, ELOOP},
        {"hard link as the plain file", [&] { link(victim.c_str(), path("p2").c_str()); },
         [&] { m_crypt.encryptFile(path("p2"), bytes(kKey), nullptr); }, EMLINK},
        {"link as the output",
         [&] {
             writeFile(path("p3"), "plain");
             symlink(victim.c_str(), path("p3.kvx_encrypted").c_str());
         },
         [&] { m_crypt.encryptFile(path("p3"), bytes(kKey), nullptr); }, EEXIST},
        {"missing plain file", [] {}, [&] { m_crypt.encryptFile(path("none"), bytes(kKey), nullptr); }, ENOENT},
        {"fifo", [&] { mkfifo(path("p4").c_str(), 0600); },
         [&] { m_crypt.encryptFile(path("p4"), bytes(kKey), nullptr); }, EINVAL},
        {"link as the encrypted file", [&] { symlink(victim.c_str(), path("p5.kvx_encrypted").c_str()); },
         [&] { m_crypt.decryptFile(path("p5.kvx_encrypted"), bytes(kKey), false); }, ELOOP},
        {"wipe through a link", [&] { symlink(victim.c_str(), path("p6").c_str()); },
         [&] { ASSERT_EQ(m_crypt.deleteFile(path("p6")), ELOOP); }, 0},
        {"wipe of a hard link", [&] { link(victim.c_str(), path("p7").c_str()); },
         [&] { ASSERT_EQ(m_crypt.deleteFile(path("p7")), EMLINK); }, 0},
        // A folder higher up the path swapped for a link to one holding a
        // file of the same name.
        {"link higher up, encrypt", [&] { plantUp("u1", "victim"); },
         [&] { m_crypt.encryptFile(path("u1/sub/victim"), bytes(kKey), nullptr); }, ELOOP},
        {"link higher up, decrypt", [&] { plantUp("u2", "victim.kvx_encrypted"); },
         [&] { m_crypt.decryptFile(path("u2/sub/victim.kvx_encrypted"), bytes(kKey), false); }, ELOOP},
        {"link higher up, wipe", [&] { plantUp("u3", "victim"); },
         [&] { ASSERT_EQ(m_crypt.deleteFile(path("u3/sub/victim")), ELOOP); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        Thrown t = thrownBy(c.act);
        if (c.code != 0) {
            EXPECT_EQ(t.type, "io");
            EXPECT_EQ(t.code, c.code) << t.message;
        }
        EXPECT_EQ(readFile(victim), "victim content");
    }
    EXPECT_TRUE(exists(path("p3"))) << "the plain file stays when its output name is taken";
    for (const char* kept : {"u1.real/sub/victim", "u2.real/sub/victim.kvx_encrypted", "u3.real/sub/victim"})
        EXPECT_EQ(readFile(path(kept)), "victim content") << kept;
    EXPECT_FALSE(exists(path("u1.real/sub/victim.kvx_encrypted")));
}

// The caller's check sees each input open and can refuse it before anything
// is written or removed.
TEST_F(EcFileCryptTest, ARefusedInputIsLeftAlone) {
    const std::string plain = path("plain");
    writeFile(plain, "plain content");
    const std::string sealed = encrypted("sealed", "sealed content");
    std::vector<std::string> seen;
    auto refuse = [&](int fd) {
        char first[5] = {};
        EXPECT_EQ(pread(fd, first, 4, 0), 4);
        seen.push_back(first);
        return false;
    };
    Thrown t = thrownBy([&] { m_crypt.encryptFile(plain, bytes(kKey), nullptr, refuse); });
    EXPECT_EQ(t.type, "io");
    EXPECT_EQ(t.code, ESTALE);
    t = thrownBy([&] { m_crypt.decryptFile(sealed, bytes(kKey), false, refuse); });
    EXPECT_EQ(t.type, "io");
    EXPECT_EQ(t.code, ESTALE);
    EXPECT_EQ(m_crypt.deleteFile(plain, refuse), ESTALE);
    EXPECT_EQ(seen, (std::vector<std::string>{"plai", readFile(sealed).substr(0, 4), "plai"}));
    EXPECT_EQ(readFile(plain), "plain content");
    EXPECT_FALSE(exists(plain + ".kvx_encrypted"));
    EXPECT_EQ(pythonDecrypt(sealed), "sealed content");
    EXPECT_FALSE(exists(path("sealed")));

    // An accepted input goes through.
    EXPECT_EQ(m_crypt.deleteFile(plain, [](int) { return true; }), 0);
    EXPECT_FALSE(exists(plain));
}

TEST_F(EcFileCryptTest, DecryptionNeverOverwritesAFile) {
    const std::string file = encrypted("d", "secret");
    writeFile(path("d"), "newer file by the same name");
    Thrown t = thrownBy([&] { m_crypt.decryptFile(file, bytes(kKey), false); });
    EXPECT_EQ(t.type, "io");
    EXPECT_EQ(t.code, EEXIST);
    EXPECT_EQ(readFile(path("d")), "newer file by the same name");
    EXPECT_TRUE(exists(file));
}

TEST_F(EcFileCryptTest, EncryptionInfo) {
    const std::string file = encrypted("i", "info");
    auto info = m_crypt.getEncryptionInfo(file);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->data()), info->size()), readFile(file).substr(0, 152));

    // A name without the suffix is not even opened.
    EXPECT_FALSE(m_crypt.getEncryptionInfo(path("no-such-plain-file")).has_value());
    Thrown t = thrownBy([&] { m_crypt.getEncryptionInfo(path("gone.kvx_encrypted")); });
    EXPECT_EQ(t.type, "io");
    EXPECT_EQ(t.code, ENOENT);
    writeFile(path("junk.kvx_encrypted"), std::string(300, 'j'));
    EXPECT_FALSE(m_crypt.getEncryptionInfo(path("junk.kvx_encrypted")).has_value());
}

// A provider that fails its n-th cipher step.
class FailingProvider : public ec_crypt::EcOpenSslCryptProvider {
public:
    explicit FailingProvider(int failAt) : m_left(failAt) {}
    void encryptUpdate(const uint8_t* in, size_t inLength, uint8_t* out, size_t& outLength) override {
        step();
        EcOpenSslCryptProvider::encryptUpdate(in, inLength, out, outLength);
    }
    void encryptFinal(uint8_t* out, size_t& outLength) override {
        step();
        EcOpenSslCryptProvider::encryptFinal(out, outLength);
    }

private:
    void step() {
        if (--m_left == 0) throw ec_crypt::EcCryptError(22, "injected");
    }
    int m_left;
};

TEST_F(EcFileCryptTest, CipherFailureMidwayKeepsThePlainFile) {
    const std::string plain = pattern(200000);  // four update steps, then the final one
    for (int failAt : {1, 3, 5}) {
        SCOPED_TRACE(failAt);
        writeFile(path("mid"), plain);
        EcFileCrypt crypt(std::make_unique<FailingProvider>(failAt));
        Thrown t = thrownBy([&] { crypt.encryptFile(path("mid"), bytes(kKey), nullptr); });
        EXPECT_EQ(t.message, "injected");
        EXPECT_EQ(readFile(path("mid")), plain);
        EXPECT_FALSE(exists(path("mid.kvx_encrypted")));
    }
}

TEST(EcCryptProviderTest, KeyWrappingRefusesOtherKeySizes) {
    ec_crypt::EcOpenSslCryptProvider provider;
    std::string key(32, 'k');
    uint8_t out[32];
    for (size_t length : {31u, 33u}) {
        std::string other(length, 'x');
        Thrown t = thrownBy([&] { provider.encryptFileKey(bytes(key), 32, bytes(other), length, out, 32); });
        EXPECT_EQ(t.type, "crypt");
        EXPECT_EQ(t.message, "Invalid key size!");
        uint8_t header[184] = {};
        t = thrownBy([&] { provider.computeKeyCheck(header, bytes(other), length); });
        EXPECT_EQ(t.type, "error");
        EXPECT_EQ(t.code, 22);
        EXPECT_FALSE(provider.verifyKeyCheck(header, bytes(other), length));
    }
    // Cipher steps out of order throw instead of touching a missing context.
    size_t produced = sizeof out;
    EXPECT_EQ(thrownBy([&] { provider.encryptFinal(out, produced); }).message, "no encryption context!");
    uint8_t header[184];
    provider.initEncryption(header, 0, bytes(key), nullptr);
    EXPECT_EQ(thrownBy([&] { provider.decryptUpdate(out, 0, out, produced); }).message, "not in decrypting mode!");
    uint8_t header2[184] = {};
    EXPECT_EQ(thrownBy([&] { provider.updateHeaderHmac(header2); }).message, "File header not initialized correctly!");
}

// The wipe's writes, seen by strace: 65,536 + 34,464 bytes per pass, one
// fsync per pass, the name removed before the first write.
TEST(EcWipeTest, WritesEachPassInFixedPieces) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace missing";
    TempDir dir;
    writeFile(dir.file("w"), pattern(100000));
    const std::string trace = dir.file("trace");
    try {
        toolOutput({"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-e",
                    "trace=write,fsync,unlink,unlinkat", "-o", trace, KVX_EC_WIPE_TOOL, dir.file("w")});
    } catch (const std::exception& e) {
        GTEST_SKIP() << "strace cannot trace here: " << e.what();
    }
    std::istringstream lines(readFile(trace));
    std::string line, seen;
    while (std::getline(lines, line)) {
        if (line.rfind("unlink", 0) == 0 && line.find("\"w\"") != std::string::npos) seen += "U";
        if (line.rfind("write(", 0) == 0 && line.find(", 65536) = 65536") != std::string::npos) seen += "A";
        if (line.rfind("write(", 0) == 0 && line.find(", 34464) = 34464") != std::string::npos) seen += "B";
        if (line.rfind("fsync(", 0) == 0) seen += "F";
    }
    EXPECT_EQ(seen, "UABFABFABF");
    EXPECT_FALSE(exists(dir.file("w")));
}

TEST(EcWipeTest, EmptyFileIsRemoved) {
    TempDir dir;
    writeFile(dir.file("empty"), "");
    EXPECT_TRUE(ec_crypt::wipeFile(dir.file("empty"), 1));
    EXPECT_FALSE(exists(dir.file("empty")));
    errno = 0;
    EXPECT_FALSE(ec_crypt::wipeFile(dir.file("empty"), 1));
    EXPECT_EQ(errno, ENOENT);
}

// Runs `body` in a child with a private tmpfs of `size` over `folder`;
// the child's exit code, or 77 when no private mount can be made.
int inSmallTmpfs(const std::string& folder, const char* size, const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        std::string options = std::string("size=") + size + ",mode=0755";
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            _exit(77);
        }
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// A disk that fills up mid-way: the encryption throws, the plain file stays,
// no partial output is left; a wipe that cannot write reports false.
TEST(EcFullDiskTest, WritesThatFailAreReported) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private tmpfs";
    TempDir dir;
    const std::string folder = dir.path();
    int code = inSmallTmpfs(folder, "64k", [&] {
        const std::string plain = pattern(40000);
        writeFile(folder + "/big", plain);
        EcFileCrypt crypt;
        Thrown t = thrownBy([&] { crypt.encryptFile(folder + "/big", bytes(kKey), nullptr); });
        if (t.type != "io" || t.code != ENOSPC) {
            fprintf(stderr, "encryption on a full disk: %s %d %s\n", t.type.c_str(), t.code, t.message.c_str());
            return 1;
        }
        if (readFile(folder + "/big") != plain) return 2;
        if (exists(folder + "/big.kvx_encrypted")) return 3;
        // A sparse file cannot be overwritten when no block is left.
        int fd = open((folder + "/sparse").c_str(), O_CREAT | O_WRONLY, 0600);
        if (fd < 0 || ftruncate(fd, 100000) != 0) return 4;
        close(fd);
        fd = open((folder + "/filler").c_str(), O_CREAT | O_WRONLY, 0600);
        const std::string filler(64 * 1024, 'f');
        if (fd < 0 || write(fd, filler.data(), filler.size()) <= 0) return 6;
        close(fd);
        if (crypt.deleteFile(folder + "/sparse") != ENOSPC) return 5;
        return 0;
    });
    if (code == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(code, 0) << "1: no ENOSPC, 2: plain changed, 3: partial output kept, 5: wipe reported success";
}

}  // namespace
