#include "crypt/CertUtil.h"

#include <gtest/gtest.h>

#include <string>

#include "OpenSslTool.h"
#include "TestUtil.h"

namespace {

using kvx::test::runOpenSsl;

// Certificates made once by the real openssl command for the whole suite.
class CertUtilTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new kvx::test::TempDir();
        makeCert("cn", "/C=DE/O=Quorvex Test/CN=agent-42.example.test/emailAddress=it@example.test");
        makeCert("cnlast", "/O=Org/CN=only-cn");
        makeCert("nocn", "/C=DE/O=No Common Name");
        ASSERT_EQ(runOpenSsl({"pkcs12", "-export", "-in", path("cn.pem"), "-inkey", path("cn.key"), "-out",
                              path("cn.p12"), "-passout", "pass:s3cret"}),
                  0);
        ASSERT_EQ(runOpenSsl({"pkcs12", "-export", "-in", path("cn.pem"), "-inkey", path("cn.key"), "-out",
                              path("empty-pass.p12"), "-passout", "pass:"}),
                  0);
        // A PKCS#12 holding only the key.
        ASSERT_EQ(runOpenSsl({"pkcs12", "-export", "-nocerts", "-inkey", path("cn.key"), "-out", path("keyonly.p12"),
                              "-passout", "pass:s3cret"}),
                  0);
        ASSERT_EQ(runOpenSsl({"x509", "-in", path("cn.pem"), "-addtrust", "clientAuth", "-out", path("trusted.pem")}),
                  0);
        ASSERT_EQ(runOpenSsl({"x509", "-in", path("cn.pem"), "-outform", "DER", "-out", path("cn.der")}), 0);
        kvx::test::writeFile(path("garbage.bin"), "this is not a certificate\n");
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    static std::string path(const std::string& name) { return s_dir->file(name); }
    static void makeCert(const std::string& name, const std::string& subject) {
        ASSERT_EQ(
            runOpenSsl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
                        "2", "-subj", subject, "-keyout", path(name + ".key"), "-out", path(name + ".pem")}),
            0)
            << name;
    }

    static kvx::test::TempDir* s_dir;
};

kvx::test::TempDir* CertUtilTest::s_dir = nullptr;

TEST_F(CertUtilTest, CommonNameTable) {
    struct Case {
        const char* file;
        const char* password;
        bool found;
        const char* cn;
    };
    const Case cases[] = {
        {"cn.pem", "", true, "agent-42.example.test"},  // attributes after the CN are cut off
        {"cnlast.pem", "", true, "only-cn"},
        {"trusted.pem", "", true, "agent-42.example.test"},  // trusted-certificate form
        {"cn.p12", "s3cret", true, "agent-42.example.test"},
        {"empty-pass.p12", "", true, "agent-42.example.test"},
        {"nocn.pem", "", false, ""},
        {"cn.p12", "wrong", false, ""},        // "Failed to parse PKCS 12 file"
        {"keyonly.p12", "s3cret", false, ""},  // "Unable to load certificate"
        {"cn.der", "", false, ""},             // neither PEM nor PKCS#12
        {"garbage.bin", "", false, ""},        // "Failed to load certificate file"
        {"missing.pem", "", false, ""},        // "Error opening certificate: %s"
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(CertUtil::GetCNFromPEMCertificate(path(c.file), c.password, out), c.found) << c.file;
        EXPECT_EQ(out, c.cn) << c.file;
    }
}

}  // namespace
