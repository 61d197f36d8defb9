#include "netdlp_setup/CaCertificate.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <sstream>

#include "SetupTestUtil.h"
#include "TestUtil.h"

namespace kvx::netdlp {
namespace {

using kvx::test::exists;
using kvx::test::fileMode;
using kvx::test::findProgram;
using kvx::test::readFile;
using kvx::test::runProgram;
using kvx::test::TempDir;
using kvx::test::writeFile;

const CertificateSubject kSubject = {{"C", "CZ"},       {"ST", "Prague"},
                                     {"L", "Prague"},   {"O", "Quorvex s.r.o."},
                                     {"OU", "Ombrexa"}, {"CN", "host1 - Ombrexa RozEZO"}};

struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};

std::unique_ptr<X509, X509Deleter> loadCertificate(const std::string& path) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return nullptr;
    X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    return std::unique_ptr<X509, X509Deleter>(x);
}

// Seconds from now to t (negative in the past).
long secondsFromNow(const ASN1_TIME* t) {
    int days = 0;
    int seconds = 0;
    ASN1_TIME_diff(&days, &seconds, nullptr, t);
    return days * 86400L + seconds;
}

class CaCertificateTest : public ::testing::Test {
protected:
    void SetUp() override {
        openssl = findProgram("openssl");
        keyPath = dir.file("key.pem");
        certPath = dir.file("cert.pem");
    }
    bool create(int bits = 1024, int days = 30, std::optional<std::string> pass = std::string("8905"),
                int64_t serial = -1, const CertificateSubject& subject = kSubject) {
        return createCaCertificate(subject, keyPath, certPath, pass, serial, days, bits, out);
    }
    kvx::test::ProgramResult ossl(std::vector<std::string> args) {
        args.insert(args.begin(), openssl);
        return runProgram(args);
    }

    TempDir dir;
    std::string openssl;
    std::string keyPath;
    std::string certPath;
    std::ostringstream out;
};

TEST_F(CaCertificateTest, CreatesACaThatOpensslAccepts) {
    if (openssl.empty()) GTEST_SKIP() << "openssl command not installed";
    ASSERT_TRUE(create(1024, 1095));
    EXPECT_EQ(fileMode(keyPath), 0600u);
    EXPECT_EQ(fileMode(certPath), 0640u);
    EXPECT_EQ(readFile(keyPath).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);

    const auto text = ossl({"x509", "-in", certPath, "-noout", "-text", "-nameopt", "oneline"});
    ASSERT_EQ(text.exitCode, 0);
    for (const char* s :
         {"Version: 3 (0x2)", "Public-Key: (1024 bit)", "Exponent: 257 (0x101)", "sha256WithRSAEncryption",
          "Subject: C = CZ, ST = Prague, L = Prague, O = Quorvex s.r.o., OU = Ombrexa, CN = host1 - Ombrexa RozEZO",
          "Issuer: C = CZ, ST = Prague, L = Prague, O = Quorvex s.r.o., OU = Ombrexa, CN = host1 - Ombrexa RozEZO",
          "X509v3 Basic Constraints: critical\n                CA:TRUE",
          "X509v3 Key Usage: critical\n                Certificate Sign, CRL Sign", "X509v3 Subject Key Identifier",
          "X509v3 Authority Key Identifier"}) {
        EXPECT_NE(text.output.find(s), std::string::npos) << s << "\n" << text.output;
    }
    // Strict verification: a proper CA (critical CA constraint, key usage, positive serial).
    const auto verify = ossl({"verify", "-x509_strict", "-CAfile", certPath, certPath});
    EXPECT_EQ(verify.exitCode, 0) << verify.output;

    // The key opens with the passphrase only and belongs to the certificate.
    const auto keyPub = ossl({"pkey", "-in", keyPath, "-passin", "pass:8905", "-pubout"});
    const auto certPub = ossl({"x509", "-in", certPath, "-noout", "-pubkey"});
    ASSERT_EQ(keyPub.exitCode, 0);
    EXPECT_EQ(keyPub.output, certPub.output);
    EXPECT_NE(ossl({"pkey", "-in", keyPath, "-passin", "pass:8906", "-noout"}).exitCode, 0);

    auto cert = loadCertificate(certPath);
    ASSERT_TRUE(cert);
    int64_t serial = 0;
    ASSERT_EQ(ASN1_INTEGER_get_int64(&serial, X509_get0_serialNumber(cert.get())), 1);
    EXPECT_GT(serial, 0);
    EXPECT_NEAR(secondsFromNow(X509_get0_notBefore(cert.get())), -86400, 120);
    EXPECT_NEAR(secondsFromNow(X509_get0_notAfter(cert.get())), 1095 * 86400L, 120);
}

TEST_F(CaCertificateTest, GivenSerialAndNoPassphrase) {
    ASSERT_TRUE(create(1024, 1, std::nullopt, 42));
    EXPECT_EQ(readFile(keyPath).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    auto cert = loadCertificate(certPath);
    ASSERT_TRUE(cert);
    int64_t serial = 0;
    ASN1_INTEGER_get_int64(&serial, X509_get0_serialNumber(cert.get()));
    EXPECT_EQ(serial, 42);
}

TEST_F(CaCertificateTest, ParameterLimits) {
    struct Case {
        int bits;
        int days;
        int64_t serial;
        bool accepted;
    };
    const Case cases[] = {
        {512, 30, -1, false},  {8192, 30, -1, false},    {1023, 30, -1, false},   {4097, 30, -1, false},
        {1024, 0, -1, false},  {1024, 14611, -1, false}, {1024, -5, -1, false},   {1024, 30, 0, false},
        {1024, 30, -2, false}, {1024, 1, -1, true},      {1024, 14610, -1, true}, {4096, 30, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.days) + " days, serial " +
                     std::to_string(c.serial));
        EXPECT_EQ(create(c.bits, c.days, std::string("8905"), c.serial), c.accepted);
        EXPECT_EQ(exists(keyPath), c.accepted);
        EXPECT_EQ(exists(certPath), c.accepted);
        unlink(keyPath.c_str());
        unlink(certPath.c_str());
    }
    EXPECT_FALSE(createCaCertificate(kSubject, "", certPath, std::nullopt, -1, 30, 1024, out));
    EXPECT_FALSE(createCaCertificate(kSubject, keyPath, "", std::nullopt, -1, 30, 1024, out));
    EXPECT_FALSE(createCaCertificate(kSubject, keyPath, keyPath, std::nullopt, -1, 30, 1024, out));
    EXPECT_FALSE(exists(keyPath));
}

TEST_F(CaCertificateTest, FailuresLeaveNoFileBehind) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        CertificateSubject subject;
    };
    const std::vector<Case> cases = {
        {"certificate path is a folder", [this] { mkdir((certPath + "/").c_str(), 0700); }, kSubject},
        {"key path is a folder", [this] { mkdir(keyPath.c_str(), 0700); }, kSubject},
        {"subject entry rejected", [] {}, {{"C", "CZE"}, {"CN", "x"}}},
        {"unknown subject field", [] {}, {{"XX", "value"}}},
        {"folder writable by others", [this] { chmod(dir.path().c_str(), 0777); }, kSubject},
        {"folder writable by its group", [this] { chmod(dir.path().c_str(), 0770); }, kSubject},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        EXPECT_FALSE(create(1024, 30, std::string("8905"), -1, c.subject));
        struct stat st;
        EXPECT_FALSE(lstat(keyPath.c_str(), &st) == 0 && S_ISREG(st.st_mode));
        EXPECT_FALSE(lstat(certPath.c_str(), &st) == 0 && S_ISREG(st.st_mode));
        chmod(dir.path().c_str(), 0700);
        rmdir(keyPath.c_str());
        rmdir(certPath.c_str());
    }
    EXPECT_NE(out.str().find("folder of"), std::string::npos);
}

TEST_F(CaCertificateTest, ExistingFilesAndLinksAreReplacedNotFollowed) {
    const std::string target = dir.file("target");
    writeFile(target, "precious");
    ASSERT_EQ(symlink(target.c_str(), keyPath.c_str()), 0);
    writeFile(certPath, "old certificate", 0666);
    ASSERT_TRUE(create());
    EXPECT_EQ(readFile(target), "precious");
    struct stat st;
    ASSERT_EQ(lstat(keyPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(fileMode(keyPath), 0600u);
    EXPECT_EQ(fileMode(certPath), 0640u);
    EXPECT_NE(readFile(certPath), "old certificate");
}

TEST(CaSubject, BuildsEntriesInOrder) {
    const CertificateSubject all =
        buildCertificateSubject("CZ", "Prague", "Prague", "Quorvex", "Ombrexa", "given", "Ombrexa RozEZO");
    EXPECT_EQ(
        all,
        (CertificateSubject{
            {"C", "CZ"}, {"ST", "Prague"}, {"L", "Prague"}, {"O", "Quorvex"}, {"OU", "Ombrexa"}, {"CN", "given"}}));
    const CertificateSubject some =
        buildCertificateSubject(std::nullopt, "S", std::nullopt, "O", std::nullopt, std::string(), std::nullopt);
    EXPECT_EQ(some, (CertificateSubject{{"ST", "S"}, {"O", "O"}}));

    char host[256] = {};
    gethostname(host, sizeof(host) - 1);
    const CertificateSubject fromHost = buildCertificateSubject(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                                "Ombrexa", std::nullopt, "Ombrexa RozEZO");
    ASSERT_EQ(fromHost.size(), 2u);
    EXPECT_EQ(fromHost[1], (std::pair<std::string, std::string>("CN", caCommonName(host, "Ombrexa RozEZO"))));
}

TEST(CaSubject, CommonNameFromHostName) {
    const std::string display = "Ombrexa RozEZO";
    EXPECT_EQ(caCommonName("", display), "Ombrexa RozEZO");
    EXPECT_EQ(caCommonName("desk-17", display), "desk-17 - Ombrexa RozEZO");
    const std::string exact(47, 'h');  // 47 + 3 + 14 = 64
    EXPECT_EQ(caCommonName(exact, display), exact + " - Ombrexa RozEZO");
    const std::string longHost = std::string(60, 'a') + ".example.internal";
    EXPECT_EQ(caCommonName(longHost, display), std::string(47, 'a') + " - Ombrexa RozEZO");
    EXPECT_EQ(caCommonName("\xc3\xa9" + std::string(50, 'b'), display).size(), 65u);  // cut at a character
}

TEST_F(CaCertificateTest, LongHostNameStillMakesACertificate) {
    const CertificateSubject subject = {{"CN", caCommonName(std::string(64, 'h'), "Ombrexa RozEZO")}};
    EXPECT_TRUE(create(1024, 30, std::string("8905"), -1, subject));
}

TEST(CaPassphrase, SettingFile) {
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        mode_t mode;
        bool ok;
        const char* passphrase;
    };
    const Case cases[] = {
        {"absent: built-in default", nullptr, 0, true, "8905"},
        {"first line", "s3cret\nsecond line\n", 0600, true, "s3cret"},
        {"no line feed", "s3cret", 0400, true, "s3cret"},
        {"carriage return", "s3cret\r\n", 0600, true, "s3cret"},
        {"readable by group", "s3cret\n", 0640, false, ""},
        {"readable by others", "s3cret\n", 0604, false, ""},
        {"empty", "", 0600, false, ""},
        {"empty first line", "\ns3cret\n", 0600, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("ca_passphrase");
        if (c.content) writeFile(path, c.content, c.mode);
        std::string passphrase;
        std::string why;
        EXPECT_EQ(loadCaPassphrase(path, passphrase, &why), c.ok);
        EXPECT_EQ(passphrase, c.passphrase);
        if (!c.ok) {
            EXPECT_FALSE(why.empty());
            EXPECT_EQ(why.find("s3cret"), std::string::npos);
        }
    }
    TempDir dir;
    writeFile(dir.file("real"), "s3cret\n", 0600);
    ASSERT_EQ(symlink(dir.file("real").c_str(), dir.file("link").c_str()), 0);
    std::string passphrase;
    EXPECT_FALSE(loadCaPassphrase(dir.file("link"), passphrase));
    EXPECT_FALSE(loadCaPassphrase(dir.path(), passphrase));
}

class CertificateScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        bin = dir.file("bin");
        mkdir(bin.c_str(), 0755);
        script = kvx::test::writeScriptStandIn(bin, dir.file("script.log"));
        settings.executableDirectory = bin + "/";
        settings.out = &out;
    }
    std::string log() { return readFile(dir.file("script.log")); }

    TempDir dir;
    std::string bin;
    std::string script;
    NetdlpSettings settings;
    std::ostringstream out;
};

TEST_F(CertificateScriptTest, RunsWithItsArgumentsAndIgnoresTheOutcome) {
    EXPECT_EQ(getCertificateScriptPath("/opt/x/"), "/opt/x/netdlp_scripts/linux_install_certificates.sh");
    runCertificateScript(settings, ScriptMode::Install);
    runCertificateScript(settings, ScriptMode::Remove);
    EXPECT_EQ(log(), "-l fhewam\n-u fhewam\n");
    EXPECT_EQ(out.str(), "");  // its output is thrown away
}

TEST_F(CertificateScriptTest, UnsafeOrMissingScriptIsNotRun) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool reported;
    };
    std::vector<Case> cases = {
        {"writable by its group", [this] { chmod(script.c_str(), 0775); }, true},
        {"writable by others", [this] { chmod(script.c_str(), 0757); }, true},
        {"folder writable by others", [this] { chmod((bin + "/netdlp_scripts").c_str(), 0777); }, true},
        {"relative program folder", [this] { settings.executableDirectory = "bin/"; }, true},
        {"empty program folder", [this] { settings.executableDirectory = ""; }, true},
        {"missing", [this] { unlink(script.c_str()); }, false},
    };
    if (geteuid() == 0) {
        cases.push_back({"owned by another user", [this] { ASSERT_EQ(chown(script.c_str(), 65534, 65534), 0); }, true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        out.str("");
        runCertificateScript(settings, ScriptMode::Install);
        EXPECT_EQ(log(), "");
        EXPECT_EQ(out.str().find("certificate script not run") != std::string::npos, c.reported) << out.str();
        // Back to a safe script.
        settings.executableDirectory = bin + "/";
        chmod((bin + "/netdlp_scripts").c_str(), 0755);
        script = kvx::test::writeScriptStandIn(bin, dir.file("script.log"));
        if (geteuid() == 0) {
            ASSERT_EQ(chown(script.c_str(), 0, 0), 0);
        }
    }
}

TEST(CaFiles, ReadableNeedsBoth) {
    TempDir dir;
    NetdlpSettings s;
    s.certificatePath = dir.file("cert.pem");
    s.keyPath = dir.file("key.pem");
    EXPECT_FALSE(caFilesReadable(s));
    writeFile(s.certificatePath, "c");
    EXPECT_FALSE(caFilesReadable(s));
    writeFile(s.keyPath, "k");
    EXPECT_TRUE(caFilesReadable(s));
}

TEST(ExecutableDirectory, IsTheFolderOfThisProgram) {
    const std::string dir = getExecutableDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.front(), '/');
    EXPECT_EQ(dir.back(), '/');
    EXPECT_TRUE(exists(dir + "netdlp_setup_tests"));
}

}  // namespace
}  // namespace kvx::netdlp
