// The interception proxy's requests as the running daemon parses them: each is
// answered with the empty reply and logged as ignored or scanned.

#include <gtest/gtest.h>

#include <string>

#include "DaemonTest.h"

using namespace kvx::test;

namespace {

class NetDlpE2ETest : public DaemonTest {
protected:
    void SetUp() override {
        DaemonTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        installProbe(kProxyPath);
    }
};

// The request as kvx_ipc_probe takes it (\r and \n escaped) and its length.
struct ProxyRequest {
    std::string escaped;
    size_t length;
};

ProxyRequest proxyRequest(const std::string& host, const std::vector<std::string>& headers, const std::string& body) {
    std::string text = "netdlp auth_req\r\nX-KVX-TransferInfo: {\"http_host\":\"" + host +
                       "\",\"http_method\":\"POST\",\"lproc\":{\"exec_path\":\"/usr/bin/curl\"}}\r\n";
    for (const std::string& h : headers) text += h + "\r\n";
    text += "\r\n" + body;
    std::string escaped;
    for (char c : text) escaped += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return {escaped, text.size()};
}

}  // namespace

TEST_F(NetDlpE2ETest, ProxyRequestsAreParsedAndLoggedAsIgnoredOrScanned) {
    const std::string form =
        "--b\r\nContent-Disposition: form-data; name=\"username\"\r\n\r\nalice\r\n"
        "--b\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nhunter2\r\n--b--\r\n";
    struct Case {
        ProxyRequest request;
        std::string line;
    };
    const Case cases[] = {
        {proxyRequest("smtp.example.org", {}, "QUIT\r\n"), "ignoring request to: 'smtp.example.org', content: ''"},
        {proxyRequest("forms.example.org", {"Content-Type: text/plain;charset=UTF-8"}, "user=alice&lang=en"),
         "ignoring request to: 'forms.example.org', content: 'text/plain;charset=UTF-8'"},
        {proxyRequest("login.example.org", {"Content-Type: multipart/form-data; boundary=b"}, form),
         "ignoring request to: 'login.example.org', content: 'multipart/form-data; boundary=b'"},
        {proxyRequest("files.example.org", {"Content-Type: application/pdf"}, "%PDF-1.4 quarterly figures"),
         "scanning request to: 'files.example.org', content: 'application/pdf'"},
    };
    startDaemon();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RunResult result = runToEnd({kProxyPath, "send", kSocketPath, c.request.escaped});
        EXPECT_EQ(result.exitCode(), 0);
        EXPECT_EQ(result.output, "");  // allowed: closed without a reply
        const std::string expected = c.line + ", length: " + std::to_string(c.request.length) + ", proc: 'curl'";
        EXPECT_TRUE(eventually([&] { return logSinceStart().find(expected) != std::string::npos; })) << logSinceStart();
    }
    EXPECT_NE(logSinceStart().find("Skip scanning of multipart login form"), std::string::npos) << logSinceStart();
    EXPECT_EQ(stopDaemon(), 0);
}
