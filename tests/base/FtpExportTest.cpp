#include "base/FtpExport.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ShadowTestSupport.h"
#include "tools/FtpTestServer.h"

using kvx::test::exists;
using kvx::test::FtpServer;
using kvx::test::readFile;
using kvx::test::TempDir;
using kvx::test::writeFile;

namespace {

class FtpExportTest : public ::testing::Test {
protected:
    void SetUp() override { writeFile(m_local, m_content); }

    FtpUploadSettings settings(const std::string& url, const std::string& remoteName) {
        FtpUploadSettings s;
        s.url = url;
        s.remoteName = remoteName;
        return s;
    }

    TempDir m_dir;
    std::string m_local = m_dir.file("ff");
    std::string m_content = std::string(100000, 'q') + "end";
};

TEST_F(FtpExportTest, PlainUploadUnderTheBaseUrl) {
    FtpServer server;
    mkdir(server.served("base").c_str(), 0755);
    std::string remoteUrl;
    EXPECT_EQ(kFtpUploaded,
              remoteServerFileUpload(m_local, settings(server.url("/base"), "20240102030405.a.txt"), remoteUrl));
    EXPECT_EQ(server.url("/base/20240102030405.a.txt"), remoteUrl);
    EXPECT_EQ(m_content, readFile(server.served("base/20240102030405.a.txt")));
}

TEST_F(FtpExportTest, ProtocolOneUsesThePortAndMakesTheComputersFolder) {
    FtpServer server;
    FtpUploadSettings s = settings("ftp://127.0.0.1/", "desk-01/20240102030405.a.txt");
    s.protocol = 1;
    s.port = static_cast<uint32_t>(server.port());
    std::string remoteUrl;
    EXPECT_EQ(kFtpUploaded, remoteServerFileUpload(m_local, s, remoteUrl));
    EXPECT_EQ("ftp://127.0.0.1/desk-01/20240102030405.a.txt", remoteUrl);
    EXPECT_EQ(m_content, readFile(server.served("desk-01/20240102030405.a.txt")));
}

TEST_F(FtpExportTest, WithoutProtocolOneAMissingFolderIsAFailure) {
    FtpServer server;
    std::string remoteUrl;
    EXPECT_EQ(kFtpOtherError, remoteServerFileUpload(m_local, settings(server.url(), "desk/x.txt"), remoteUrl));
    EXPECT_FALSE(exists(server.served("desk")));
}

TEST_F(FtpExportTest, FileNameCharactersCannotBreakTheUrl) {
    FtpServer server;
    const std::string name = "20240102030405.a #1?x=%41;b.txt";
    std::string remoteUrl;
    EXPECT_EQ(kFtpUploaded, remoteServerFileUpload(m_local, settings(server.url("/"), name), remoteUrl));
    EXPECT_EQ(m_content, readFile(server.served(name)));
}

TEST_F(FtpExportTest, CredentialsTravelOnlyOverVerifiedTls) {
    FtpServer server({"--user", "agent:s3cret", "--tls", "--require-tls"});
    FtpUploadSettings s = settings(server.url(), "a.txt");
    s.credentials = "agent:s3cret";
    s.caFile = server.caFile();
    std::string remoteUrl;
    EXPECT_EQ(kFtpUploaded, remoteServerFileUpload(m_local, s, remoteUrl));
    EXPECT_EQ(m_content, readFile(server.served("a.txt")));
    const auto commands = server.commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ("AUTH", commands.front().first);
    for (const auto& c : commands) {
        if (c.first != "AUTH") {
            EXPECT_TRUE(c.second) << c.first << " sent in the clear";
        }
    }
}

TEST_F(FtpExportTest, CredentialsAreNotSentWhereTlsFailsOrIsRefused) {
    struct Case {
        const char* name;
        std::vector<std::string> serverArgs;
        bool trustServer;
        const char* credentials;
        bool urlCredentials;
        int code;
    };
    const Case cases[] = {
        {"server without TLS", {"--user", "agent:s3cret"}, true, "agent:s3cret", false, kFtpOtherError},
        {"credentials in the URL, server without TLS", {"--user", "agent:s3cret"}, true, "", true, kFtpOtherError},
        {"untrusted certificate", {"--user", "agent:s3cret", "--tls"}, false, "agent:s3cret", false, kFtpOtherError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FtpServer server(c.serverArgs);
        std::string url = server.url("/");
        if (c.urlCredentials) url = "ftp://agent:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/";
        FtpUploadSettings s = settings(url, "a.txt");
        s.credentials = c.credentials;
        if (c.trustServer) s.caFile = server.caFile();
        std::string remoteUrl;
        kvx::test::ShadowLogCapture log;
        EXPECT_EQ(c.code, remoteServerFileUpload(m_local, s, remoteUrl));
        EXPECT_FALSE(log.contains("s3cret"));
        EXPECT_FALSE(server.received("USER"));
        EXPECT_FALSE(server.received("PASS"));
        EXPECT_EQ(std::string::npos, remoteUrl.find("s3cret"));
        EXPECT_FALSE(exists(server.served("a.txt")));
    }
}

TEST_F(FtpExportTest, WrongPasswordIsLoginDenied) {
    FtpServer server({"--user", "agent:s3cret", "--tls", "--require-tls"});
    FtpUploadSettings s = settings(server.url(), "a.txt");
    s.credentials = "agent:wrong";
    s.caFile = server.caFile();
    std::string remoteUrl;
    EXPECT_EQ(kFtpLoginDenied, remoteServerFileUpload(m_local, s, remoteUrl));
}

TEST_F(FtpExportTest, UnreachableOrSilentServerIsANetworkError) {
    int refusedPort = 0;
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
        ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
        refusedPort = ntohs(address.sin_port);
        close(fd);  // bound, never listening: connections are refused
    }
    FtpServer silent({"--silent"});
    const std::string urls[] = {"ftp://127.0.0.1:" + std::to_string(refusedPort) + "/", silent.url("/")};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        FtpUploadSettings s = settings(url, "a.txt");
        s.lowSpeedSeconds = 1;
        std::string remoteUrl;
        EXPECT_EQ(kFtpNetworkError, remoteServerFileUpload(m_local, s, remoteUrl));
    }
}

TEST_F(FtpExportTest, StopFlagAbortsARunningUpload) {
    FtpServer server({"--read-limit", "65536"});
    writeFile(m_local, std::string(8 << 20, 's'));  // two minutes at that rate
    std::atomic<bool> other{false};
    std::atomic<bool> stop{false};
    FtpUploadSettings s = settings(server.url("/"), "slow.bin");
    s.stopFlags = {&other, &stop};
    int code = 0;
    std::thread upload([&] {
        std::string remoteUrl;
        code = remoteServerFileUpload(m_local, s, remoteUrl);
    });
    struct stat st;
    while (stat(server.served("slow.bin").c_str(), &st) != 0 || st.st_size == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop = true;
    upload.join();
    EXPECT_EQ(kFtpOtherError, code);
}

TEST_F(FtpExportTest, LocalFailuresNeverReachTheServer) {
    FtpServer server;
    const std::string link = m_dir.file("link");
    ASSERT_EQ(0, symlink(m_local.c_str(), link.c_str()));
    struct Case {
        const char* name;
        std::string url;
        std::string path;
    };
    const Case cases[] = {
        {"no URL", "", m_local},
        {"missing file", server.url("/"), m_dir.file("missing")},
        {"link", server.url("/"), link},
        {"folder", server.url("/"), m_dir.path()},
        {"not an FTP URL", "file:///" + m_dir.file("copy"), m_local},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string remoteUrl;
        EXPECT_EQ(kFtpOtherError, remoteServerFileUpload(c.path, settings(c.url, "a.txt"), remoteUrl));
    }
    EXPECT_TRUE(server.commands().empty());
    EXPECT_FALSE(exists(m_dir.file("copy")));
}

TEST(FtpCodeTest, CurlResultsMapToExportCodes) {
    const std::pair<int, int> cases[] = {
        {CURLE_OK, kFtpUploaded},
        {CURLE_LOGIN_DENIED, kFtpLoginDenied},
        {CURLE_COULDNT_CONNECT, kFtpNetworkError},
        {CURLE_OPERATION_TIMEDOUT, kFtpNetworkError},
        {CURLE_COULDNT_RESOLVE_HOST, kFtpNetworkError},
        {CURLE_COULDNT_RESOLVE_PROXY, kFtpNetworkError},
        {CURLE_RECV_ERROR, kFtpNetworkError},
        {CURLE_SEND_ERROR, kFtpSendFailed},
        {CURLE_UPLOAD_FAILED, kFtpUploadFailedAtStart},
        {CURLE_PARTIAL_FILE, kFtpPartialFile},
        {CURLE_ABORTED_BY_CALLBACK, kFtpOtherError},
        {CURLE_PEER_FAILED_VERIFICATION, kFtpOtherError},
        {CURLE_USE_SSL_FAILED, kFtpOtherError},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, ftpCodeOfCurlResult(c.first)) << c.first;
}

}  // namespace
