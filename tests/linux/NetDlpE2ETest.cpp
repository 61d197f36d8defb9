// The interception proxy's requests reach the request handler of the running
// daemon: the probe, installed at the proxy's path and run as root, sends them
// on the daemon socket. Without policies each is answered with the empty reply
// and logged as ignored or scanned. A block the proxy reports is answered with
// the block reply and recorded as event 29; a card-number policy served by the
// mock management server blocks a captured curl upload and a SOAP CreateItem
// mail, answers their repeats from its cache, and answers an ignored request
// while a scan is held. A Messenger post's event names the sender its From
// header gave.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include "DaemonTest.h"
#include "ProxyRequests.h"
#include "TestUtil.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"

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

// The request as kvx_ipc_probe takes it (escaped) and its length.
struct ProxyRequest {
    std::string escaped;
    size_t length;
};

ProxyRequest proxyRequest(const std::string& host, const std::vector<std::string>& headers, const std::string& body) {
    std::string text = "netdlp auth_req\r\nX-KVX-TransferInfo: {\"http_host\":\"" + host +
                       "\",\"http_method\":\"POST\",\"lproc\":{\"exec_path\":\"/usr/bin/curl\"}}\r\n";
    for (const std::string& h : headers) text += h + "\r\n";
    text += "\r\n" + body;
    return {probeText(text), text.size()};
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
    EXPECT_TRUE(waitForLog("Skip scanning of multipart login form", m_logStart)) << logSinceStart();
    EXPECT_EQ(stopDaemon(), 0);
}

namespace {

using reply::list;
using reply::map;
using reply::text;

const char kBlockNoPage[] = "{\"auth_code\":1, \"use_block_page\": 0}";
const char kCard[] = "Account 4417 1234 5678 9113 belongs to Alice Example.";

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KVX_SOURCE_DIR) + "/tests/data/netdlp/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class NetDlpRequestE2ETest : public DaemonServerTest {
protected:
    void SetUp() override {
        DaemonServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        installProbe(kProxyPath);
        writeOptions(serverOptions("filter_ql=28,29,48\nnetdlp.enable=1\n"));
    }
    // The reply to one request sent as the proxy.
    std::string send(const std::string& request) {
        RunResult result = runToEnd({kProxyPath, "send", kSocketPath, probeText(request)});
        EXPECT_EQ(result.exitCode(), 0) << result.output;
        return result.output;
    }
    static std::string request(const std::string& transferInfo, const std::vector<std::string>& headers,
                               const std::string& body) {
        return proxyRequestText(transferInfo, headers, body);
    }
    // Loading the policies activates network inspection, which stops every
    // process at the proxy's path, the probe included: requests go after it.
    void startInspecting(const reply::Node& policies, const std::string& hash, const std::string& loaded) {
        startWithPolicies(policies, hash, loaded);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(waitForLog("successfully stopped the proxy processes", m_logStart)) << logSinceStart();
    }
};

}  // namespace

TEST_F(NetDlpRequestE2ETest, ProxyReportedBlockIsRecordedAndIgnoredUploadsPass) {
    serve();
    startDaemon();
    const std::string firefox = info("paste.example", "/notes", "/usr/lib/firefox/firefox");
    EXPECT_EQ(send(request(info("bad.example", "/upload/form", "/usr/bin/curl"),
                           {"X-KVX-BlockReason: DestinationBlocked", "Content-Type: text/plain"}, "x")),
              kBlock);
    // No policies: the upload is let through without a scan.
    EXPECT_EQ(send(request(firefox, {"Content-Type: text/plain"}, kCard)), "");
    // A form post while text inspection is off.
    EXPECT_EQ(send(request(firefox, {"Content-Type: application/x-www-form-urlencoded"}, "a=b")), "");

    // In the events log, or uploaded and gone from it.
    EXPECT_TRUE(eventually([&] { return recorded(29, "/upload/form"); })) << requests("QuickLogs").size() << " batches";
    for (const char* line : {"DPI event: DestinationBlocked, to: 'bad.example', length: ",
                             "scanning request to: 'paste.example', content: 'text/plain'",
                             "ignoring request to: 'paste.example', content: 'application/x-www-form-urlencoded'"})
        EXPECT_TRUE(waitForLog(line, m_logStart)) << line << "\n" << logSinceStart();
    EXPECT_EQ(stopDaemon(), 0);
}

TEST_F(NetDlpRequestE2ETest, CardPolicyBlocksAndRepeatsComeFromTheCache) {
    // Served once: every policy load empties the cache.
    startWithPolicies(map({{"NetCard", cardPolicy()}}), "ND1", "NetCard", 1);
    if (HasFatalFailure()) return;
    // The network-DLP side of the load empties the cache before it
    // activates inspection: the uploads go after that.
    ASSERT_TRUE(waitForLog("running RozEZO setup action: 1 (Activate)", m_logStart)) << logSinceStart();
    // The captured curl upload carries its own headers: the transfer line goes first.
    const std::string upload =
        "netdlp auth_req\r\nX-KVX-TransferInfo: " + info("upload.example", "/upload", "/usr/lib/firefox/firefox") +
        "\r\n" + fixture("curl_form.http");
    const std::string owa =
        "netdlp auth_req\r\nX-KVX-TransferInfo: " + info("outlook.office.com", "/EWS/Exchange.asmx", "/opt/o/Outlook") +
        "\r\n" + fixture("owa_createitem.http");

    EXPECT_EQ(send(upload), kBlock);
    EXPECT_EQ(send(upload), kBlock);
    EXPECT_EQ(send(owa), kBlockNoPage);
    EXPECT_EQ(send(owa), kBlockNoPage);  // the cached decision keeps its reply form
    EXPECT_EQ(send(request(info("upload.example", "/upload", "/usr/lib/firefox/firefox"), {"Content-Type: text/plain"},
                           "nothing sensitive")),
              "");

    const std::string lines = logSinceStart();
    EXPECT_EQ(countOf(lines, "Using cached scan result Block, key: "), 2u) << lines;
    // What the request handler and its parsers log names no protected data.
    std::istringstream in(lines);
    size_t handlerLines = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find("netdlp/") == std::string::npos) continue;
        ++handlerLines;
        EXPECT_EQ(line.find("4417 1234"), std::string::npos) << line;
        EXPECT_EQ(line.find("bob@example.org"), std::string::npos) << line;
        EXPECT_EQ(line.find("card for the booking"), std::string::npos) << line;
    }
    EXPECT_GE(handlerLines, 6u);
    // The scans' findings: blocked transfers (event 29) under the upload's
    // name; the cached answers added none.
    EXPECT_TRUE(eventually([&] { return recorded(29, "Web Upload"); }));
    EXPECT_EQ(stopDaemon(), 0);
}

// An upload whose scan is held (its PDF converter waits for the test) does
// not hold an ignored request sent while it runs: the order is forced, not
// left to the speed of the scan.
TEST_F(NetDlpRequestE2ETest, HeldScanDoesNotDelayAnIgnoredRequestSentAfterIt) {
    // The upload is typed as a PDF by the machine's magic database.
    ASSERT_TRUE(copyExecutable("/usr/lib/file/magic.mgc", std::string(kSettingsFolder) + "/magic.mgc"));
    HeldProgram converter("/usr/bin/pdftotext", "/var/tmp/kvx-client", "quarterly figures");
    ASSERT_TRUE(converter.ok());
    startWithPolicies(map({{"NetCard", cardPolicy()}}), "ND1", "NetCard");
    if (HasFatalFailure()) return;
    Child big;
    ASSERT_TRUE(big.start({kProxyPath, "send", kSocketPath,
                           probeText(request(info("upload.example", "/big", "/usr/lib/firefox/firefox"),
                                             {"Content-Type: application/pdf"},
                                             "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n"))}));
    ASSERT_TRUE(converter.waitForStart()) << logSinceStart();

    // The scan waits in its converter: the ignored request is answered meanwhile.
    RunResult ignored = runToEnd({kProxyPath, "send", kSocketPath,
                                  probeText(request(info("forms.example.org", "/login", "/usr/bin/curl"),
                                                    {"Content-Type: text/plain;charset=UTF-8"}, "user=alice&lang=en"))});
    EXPECT_EQ(ignored.exitCode(), 0);
    EXPECT_EQ(ignored.output, "");  // ignored: allowed without a reply
    int status = 0;
    EXPECT_EQ(waitpid(big.pid(), &status, WNOHANG), 0) << "the held scan was answered";

    ASSERT_TRUE(converter.release());
    EXPECT_EQ(big.readAll(), "");  // scanned and allowed
    EXPECT_EQ(WEXITSTATUS(big.wait()), 0);
    const std::string lines = logSinceStart();
    EXPECT_NE(lines.find("scanning request to: 'upload.example', content: 'application/pdf'"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("ignoring request to: 'forms.example.org', content: 'text/plain;charset=UTF-8'"),
              std::string::npos)
        << lines;
    EXPECT_EQ(stopDaemon(), 0);
}

// A policy with a 64-byte size threshold: the daemon blocks a 200-byte
// upload that is no known file and lets a 50-byte one pass.
TEST_F(NetDlpRequestE2ETest, UploadOverTheSizeThresholdIsBlocked) {
    const reply::Node sized = reply::policy(
        {{"policy-action", text("1")},
         {"app-list-channel", list(std::vector<reply::Node>{map({{"code", text("firefox")}, {"channel", text("2")}})})},
         {"content", map({{"credit-card", map({{"visa", text("1")}})}})},
         {"settings", map({{"filesize_threshold", map({{"value", text("64")}})}})}});
    startWithPolicies(map({{"Sized", sized}}), "ND2", "Sized");
    if (HasFatalFailure()) return;
    const std::string firefox = info("paste.example", "/notes", "/usr/lib/firefox/firefox");
    EXPECT_EQ(send(request(firefox, {"Content-Type: text/plain"}, std::string(200, 'a'))), kBlock);
    EXPECT_EQ(send(request(firefox, {"Content-Type: text/plain"}, std::string(50, 'b'))), "");
    EXPECT_TRUE(eventually([&] { return recorded(29, "file-size/threat"); }));
    EXPECT_EQ(stopDaemon(), 0);
}

// A Messenger post sent with a From header while text inspection is on: the
// card in it is blocked, and its event names the sender.
TEST_F(NetDlpRequestE2ETest, SpecialSitePostEventNamesItsSender) {
    startInspecting(map({{"NetCard", cardPolicy()}, {"netdlp_global", map({{"dpi_text_inspection", text("1")}})}}),
                    "ND3", "NetCard");
    if (HasFatalFailure()) return;
    EXPECT_EQ(send(request(info("www.facebook.com", "/messaging/send/?dpr=1", "/usr/lib/firefox/firefox"),
                           {"From: alice@example.org", "Content-Type: application/x-www-form-urlencoded"},
                           "body=Account+4417+1234+5678+9113")),
              kBlock);
    // The uploaded copy writes the '>' of " -> " as an entity: the name and
    // the text after it are looked for apart.
    EXPECT_TRUE(eventually([&] {
        return recorded(29, "Messenger") && recorded(29, " www.facebook.com -- Sender = alice@example.org");
    })) << logSinceStart();
    EXPECT_EQ(stopDaemon(), 0);
}
