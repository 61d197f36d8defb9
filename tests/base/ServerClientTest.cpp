#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "base/KvxServerClient.h"
#include "tools/MockManagementServer.h"

using kvx::test::ConnectProxy;
using kvx::test::LoopbackPort;
using kvx::test::MockManagementServer;
using kvx::test::RecordedRequest;
using kvx::test::TempDir;

namespace {

// Remembers what the client told it and hands out a scripted proxy text.
class RecordingMonitor : public kvx::CommunicationMonitor {
public:
    void onRequestCompleted(uint32_t curlResult, int64_t httpStatus) override {
        completed.emplace_back(curlResult, httpStatus);
    }
    void kvxSrvClientCallback(kvx::SrvClientCallbackData& data) override {
        if (data.kind == kvx::SrvClientCallbackData::LOAD_PROXY) {
            ++loads;
            data.text = savedProxy;
        } else if (data.kind == kvx::SrvClientCallbackData::SAVE_PROXY) {
            saves.push_back(data.text);
            savedProxy = data.text;
        }
    }

    std::vector<std::pair<uint32_t, int64_t>> completed;
    std::string savedProxy;
    int loads = 0;
    std::vector<std::string> saves;
};

const char kSoapBody[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><soap:Envelope "
    "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body "
    "xmlns:m=\"http://www.w3.org/2003/05/soap-envelope\"><m:Ping /></soap:Body></soap:Envelope>";

// One mock server for the suite; each test scripts it anew.
class ServerClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir();
        s_server = new MockManagementServer(s_dir->path());
    }
    static void TearDownTestSuite() {
        delete s_server;
        delete s_dir;
        s_server = nullptr;
        s_dir = nullptr;
    }
    void SetUp() override {
        s_server->setRules({});
        s_server->clearRequests();
    }

    MockManagementServer& server() { return *s_server; }
    std::unique_ptr<KvxServerClient> makeClient(const std::string& path = "ws/webservice.php") {
        std::unique_ptr<KvxServerClient> client(new KvxServerClient("127.0.0.1", path, server().port(), &monitor));
        client->setCaFile(server().caFile());
        return client;
    }

    RecordingMonitor monitor;
    static TempDir* s_dir;
    static MockManagementServer* s_server;
};

TempDir* ServerClientTest::s_dir = nullptr;
MockManagementServer* ServerClientTest::s_server = nullptr;

}  // namespace

TEST_F(ServerClientTest, RequestsAreOnePostWithTheFixedHeaders) {
    server().setRules({R"({"path": "/client.php/wsf", "reply": {"json": {}}})",
                       R"({"reply": {"soap": {"method": "Ping", "items": {}}}})"});
    auto client = makeClient();
    std::string reply;
    long status = 0;
    ASSERT_TRUE(client->sendRequest("Ping", kSoapBody, reply, &status, 10, false));
    ASSERT_TRUE(makeClient("client.php/wsf")->sendRequest("GetServerInfo", "{\"a\":\"b\"}", reply, &status, 10, true));

    std::vector<RecordedRequest> requests = server().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/ws/webservice.php");
    EXPECT_EQ(requests[0].body, kSoapBody);
    EXPECT_EQ(requests[0].soapMethod, "Ping");
    EXPECT_EQ(requests[0].header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(requests[0].header("User-Agent"), "KVXClient/1.8.1.5 (Linux; Ubuntu 20.04;)");
    EXPECT_EQ(requests[0].header("Host"), "127.0.0.1:" + std::to_string(server().port()));
    EXPECT_EQ(requests[0].clientCert, "");
    EXPECT_EQ(requests[1].path, "/client.php/wsf");
    EXPECT_EQ(requests[1].body, "{\"a\":\"b\"}");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
}

TEST_F(ServerClientTest, RepliesAreJudgedByStatusAndContentType) {
    struct Case {
        const char* name;
        bool json;
        std::string reply;  // the mock's reply object
        bool result;
        long status;
        uint32_t lastResult;
        bool certificateError;
        const char* body;  // the reply text handed back, or null: not compared
    } cases[] = {
        {"soap 200", false, R"({"status": 200, "content_type": "application/soap+xml; charset=utf-8", "body": "<x/>"})",
         true, 200, CURLE_OK, false, "<x/>"},
        {"soap 200 empty body", false, R"({"content_type": "application/soap+xml", "body": ""})", true, 200, CURLE_OK,
         false, ""},
        {"soap 500 fault", false, R"({"status": 500, "content_type": "application/soap+xml; charset=utf-8",
          "body": "<fault/>"})",
         false, 500, CURLE_OK, false, "<fault/>"},
        {"soap 200 as html", false, R"({"content_type": "text/html", "body": "<html/>"})", false, 200, CURLE_OK, false,
         "<html/>"},
        {"soap 200 as json", false, R"({"json": {}})", false, 200, CURLE_OK, false, "{}"},
        {"soap 200 without type", false, R"({"content_type": "", "body": "<x/>"})", false, 200, CURLE_OK, false,
         "<x/>"},
        {"soap 200 as text/xml", false, R"({"content_type": "text/xml", "body": "<x/>"})", false, 200, CURLE_OK, false,
         "<x/>"},
        {"403 html", false, R"({"status": 403, "content_type": "text/html", "body": "no"})", false, 403,
         CURLE_SSL_CERTPROBLEM, true, "no"},
        {"401 soap", false, R"({"status": 401, "content_type": "application/soap+xml", "body": ""})", false, 401,
         CURLE_SSL_CERTPROBLEM, true, ""},
        {"404 text", false, R"({"status": 404, "content_type": "text/plain", "body": "nf"})", false, 404, CURLE_OK,
         false, "nf"},
        {"json 200", true, R"({"json": {"ip": "1.2.3.4"}})", true, 200, CURLE_OK, false, "{\"ip\": \"1.2.3.4\"}"},
        {"json 200 charset", true, R"({"content_type": "application/json; charset=UTF-8", "body": "[]"})", true, 200,
         CURLE_OK, false, "[]"},
        {"json 503", true, R"({"status": 503, "json": {}})", false, 503, CURLE_OK, false, "{}"},
        {"json 200 as soap", true, R"({"soap": {"method": "X", "items": {}}})", false, 200, CURLE_OK, false, nullptr},
        {"empty reply", false, R"({"action": "close"})", false, 0, CURLE_GOT_NOTHING, true, ""},
        {"connection reset", false, R"({"action": "reset"})", false, 0, CURLE_RECV_ERROR, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().setRules({"{\"reply\": " + c.reply + "}"});
        auto client = makeClient();
        std::string reply = "stale";
        long status = -1;
        EXPECT_EQ(client->sendRequest("Test", c.json ? "{}" : kSoapBody, reply, &status, 10, c.json), c.result);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(client->lastResult(), c.lastResult);
        EXPECT_EQ(client->isCertificateError(), c.certificateError);
        if (c.body) {
            EXPECT_EQ(reply, c.body);
        }
        ASSERT_FALSE(monitor.completed.empty());
        EXPECT_EQ(monitor.completed.back(), std::make_pair(c.lastResult, static_cast<int64_t>(c.status)));
    }
}

TEST_F(ServerClientTest, TransportFailures) {
    server().setRules({R"({"reply": {"soap": {"method": "Ping", "items": {}}}})"});
    LoopbackPort refusing(false);
    LoopbackPort silent(true);
    struct Case {
        const char* name;
        std::string server;
        int port;
        bool trustCa;
        int timeout;
        uint32_t lastResult;
        long status;
        bool certificateError;
    } cases[] = {
        {"refused", "127.0.0.1", refusing.port(), true, 10, CURLE_COULDNT_CONNECT, 408, false},
        {"time-out", "127.0.0.1", silent.port(), true, 1, CURLE_OPERATION_TIMEDOUT, 408, false},
        {"untrusted server", "127.0.0.1", server().port(), false, 10, CURLE_PEER_FAILED_VERIFICATION, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvxServerClient client(c.server, "ws/webservice.php", c.port, &monitor);
        if (c.trustCa) client.setCaFile(server().caFile());
        std::string reply;
        long status = -1;
        EXPECT_FALSE(client.sendRequest("Ping", kSoapBody, reply, &status, c.timeout, false));
        EXPECT_EQ(client.lastResult(), c.lastResult);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(client.isCertificateError(), c.certificateError);
        EXPECT_EQ(client.failureCount(), 1);
        EXPECT_NE(std::string(client.errorText()), "");
    }
}

TEST_F(ServerClientTest, ClientCertificate) {
    server().setRules({R"({"client_cert": false, "reply": {"status": 403, "content_type": "text/html", "body": "x"}})",
                       R"({"reply": {"soap": {"method": "Ping", "items": {}}}})"});
    TempDir files;
    std::string copy = files.file("cert.pem");
    std::filesystem::copy_file(server().clientBundleFile(), copy);
    struct Case {
        const char* name;
        std::string path;
        std::string passPhrase;
        bool result;
        long status;
        uint32_t lastResult;
    } cases[] = {
        {"none", "", "", false, 403, CURLE_SSL_CERTPROBLEM},
        {"valid", copy, server().clientBundlePassPhrase(), true, 200, CURLE_OK},
        {"wrong pass phrase", copy, "wrong", false, 0, CURLE_SSL_CERTPROBLEM},
        {"empty pass phrase", copy, "", false, 0, CURLE_SSL_CERTPROBLEM},
        {"missing file", files.file("absent.pem"), "x", false, 0, CURLE_SSL_CERTPROBLEM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().clearRequests();
        auto client = makeClient();
        client->setCertificate(c.path, c.passPhrase);
        EXPECT_EQ(client->hasCertificate(), !c.path.empty());
        std::string reply;
        long status = -1;
        EXPECT_EQ(client->sendRequest("Ping", kSoapBody, reply, &status, 10, false), c.result);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(client->lastResult(), c.lastResult);
        EXPECT_TRUE(client->isCertificateError() == (c.lastResult != CURLE_OK));
        if (c.result) {
            ASSERT_EQ(server().requests().size(), 1u);
            EXPECT_EQ(server().requests()[0].clientCert, "kvx-test-agent");
        }
        // A new certificate starts on a fresh handle with no error recorded.
        client->setCertificate("", "");
        EXPECT_EQ(client->lastResult(), 0u);
        EXPECT_FALSE(client->hasCertificate());
    }
}

TEST_F(ServerClientTest, CopiesKeepAddressCertificateAndTrustOnly) {
    auto client = makeClient();
    client->setCertificate(server().clientBundleFile(), server().clientBundlePassPhrase());
    LoopbackPort refusing(false);
    client->setServer("127.0.0.1", refusing.port());
    client->setPath("ws/webservice.php");
    monitor.savedProxy = "127.0.0.1:1";  // parses, does not answer
    std::string reply;
    long status = 0;
    EXPECT_FALSE(client->sendRequest("Ping", kSoapBody, reply, &status, 10, false));
    EXPECT_EQ(client->failureCount(), 1);

    KvxServerClient copy(*client);
    EXPECT_EQ(copy.url(), client->url());
    EXPECT_EQ(copy.port(), client->port());
    EXPECT_EQ(copy.caFile(), server().caFile());
    EXPECT_TRUE(copy.hasCertificate());
    EXPECT_EQ(copy.failureCount(), 0);
    EXPECT_EQ(copy.lastResult(), 0u);
    EXPECT_EQ(copy.proxy(), nullptr);

    // The copy works on its own handle with the same certificate.
    server().setRules({R"({"reply": {"soap": {"method": "Ping", "items": {}}}})"});
    copy.setServer("127.0.0.1", server().port());
    copy.setPath("ws/webservice.php");
    EXPECT_TRUE(copy.sendRequest("Ping", kSoapBody, reply, &status, 10, false));
    ASSERT_EQ(server().requests().size(), 1u);
    EXPECT_EQ(server().requests()[0].clientCert, "kvx-test-agent");
}

// A reply body is taken up to the reply limit and refused past it, whether
// it comes chunked or announced with its length; a refused reply leaves no
// text behind and counts as an answer from the server, not a failure to
// reach it.
TEST_F(ServerClientTest, RepliesOverTheLimitAreRefused) {
    const std::string fill = "0123456789abcdef";
    struct Case {
        const char* name;
        uint64_t limit;
        uint64_t size;
        bool chunked;
        bool result;
        uint32_t lastResult;
    } cases[] = {
        {"at the limit", 100000, 100000, true, true, CURLE_OK},
        {"one byte over, chunked", 100000, 100001, true, false, CURLE_WRITE_ERROR},
        {"one byte over, announced", 100000, 100001, false, false, CURLE_FILESIZE_EXCEEDED},
        {"far over, chunked", 100000, 64 << 20, true, false, CURLE_WRITE_ERROR},
        {"several blocks under the limit", 4 << 20, (3 << 20) + 5, true, true, CURLE_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().setRules({R"({"reply": {"stream": {"size": )" + std::to_string(c.size) +
                           R"(, "fill": "0123456789abcdef", "chunked": )" + (c.chunked ? "true" : "false") + "}}}"});
        auto client = makeClient();
        client->setReplyLimit(c.limit);
        std::string reply = "stale";
        long status = -1;
        EXPECT_EQ(client->sendRequest("Ping", kSoapBody, reply, &status, 30, false), c.result);
        EXPECT_EQ(client->lastResult(), c.lastResult);
        EXPECT_EQ(status, 200);
        EXPECT_EQ(client->failureCount(), 0);
        EXPECT_EQ(client->proxy(), nullptr);
        if (c.result) {
            std::string expected;
            while (expected.size() < c.size) expected += fill;
            expected.resize(c.size);
            EXPECT_TRUE(reply == expected) << reply.size() << " bytes";
        } else {
            EXPECT_EQ(reply, "");
        }
    }
}

// The stop flag cuts a request the server never answers long before its
// time-out, and no request of the client or its copies starts after it.
TEST_F(ServerClientTest, StopFlagCutsRequestsAndKeepsNewOnesFromStarting) {
    server().setRules({R"({"reply": {"action": "hang"}})"});
    std::atomic<bool> stop{false};
    auto client = makeClient();
    client->setStopFlag(&stop);
    KvxServerClient copy(*client);

    bool result = true;
    long status = -1;
    std::string reply;
    const auto start = std::chrono::steady_clock::now();
    std::thread request([&] { result = client->sendRequest("Ping", kSoapBody, reply, &status, 60, false); });
    ASSERT_TRUE(kvx::test::eventually([&] { return server().requests().size() == 1; }));
    stop.store(true);
    request.join();
    // The request's time-out is 60 s; the cut comes within about a second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_FALSE(result);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(client->lastResult(), static_cast<uint32_t>(CURLE_ABORTED_BY_CALLBACK));
    EXPECT_EQ(client->failureCount(), 0);
    EXPECT_EQ(monitor.loads, 0);

    server().setRules({R"({"reply": {"soap": {"method": "Ping", "items": {}}}})"});
    const size_t completed = monitor.completed.size();
    for (KvxServerClient* c : {client.get(), &copy}) {
        status = -1;
        EXPECT_FALSE(c->sendRequest("Ping", kSoapBody, reply, &status, 10, false));
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(server().requests().size(), 1u);
    EXPECT_EQ(monitor.completed.size(), completed);
}

TEST(ServerClientUrlTest, SetServerAndSetPath) {
    struct Case {
        const char* start;
        const char* path;
        const char* url;
    } cases[] = {
        {"https://srv.example/ws/webservice.php", "/wsf/webservice.php", "https://srv.example/wsf/webservice.php"},
        {"https://srv.example/ws/webservice.php", "wsf/webservice.php", "https://srv.example/wsf/webservice.php"},
        {"https://srv.example/", "client.php/wsf", "https://srv.example/client.php/wsf"},
        {"https://srv.example/a/b", "", "https://srv.example/"},
        {"https://srv.example", "x", "https://srv.example/x"},
        {"srv.example/a", "x", "srv.example/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " + " + c.path);
        KvxServerClient client("unused", "", 443, nullptr);
        client.setUrl(c.start);
        client.setPath(c.path);
        EXPECT_EQ(client.url(), c.url);
    }
    KvxServerClient client("mgmt.example", "ws/webservice.php", 443, nullptr);
    EXPECT_EQ(client.url(), "https://mgmt.example/ws/webservice.php");
    client.setServer("10.1.2.3", 8443);
    EXPECT_EQ(client.url(), "https://10.1.2.3/");
    EXPECT_EQ(client.port(), 8443);
}

TEST_F(ServerClientTest, RememberedProxyIsLoadedAfterAFailureAndDropped) {
    server().setRules({R"({"reply": {"soap": {"method": "Ping", "items": {}}}})"});
    TempDir proxyDir;
    ConnectProxy proxy(proxyDir.path(), {"--target", std::to_string(server().port())});
    // The server's own address refuses: only the proxy reaches the mock.
    LoopbackPort refusing(false);
    auto client = makeClient();
    client->setServer("127.0.0.1", refusing.port());
    client->setPath("ws/webservice.php");
    monitor.savedProxy = "127.0.0.1:" + std::to_string(proxy.port());
    std::string reply;
    long status = 0;

    // First request: direct, refused; the remembered proxy is looked up.
    EXPECT_FALSE(client->sendRequest("Ping", kSoapBody, reply, &status, 10, false));
    EXPECT_EQ(status, 408);
    EXPECT_EQ(monitor.loads, 1);
    ASSERT_NE(client->proxy(), nullptr);
    EXPECT_TRUE(client->proxy()->isValid());
    EXPECT_TRUE(proxy.connects().empty());

    // The following requests go through it.
    EXPECT_TRUE(client->sendRequest("Ping", kSoapBody, reply, &status, 10, false));
    EXPECT_TRUE(client->sendRequest("Ping", kSoapBody, reply, &status, 10, false));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(client->failureCount(), 0);
    ASSERT_GE(proxy.connects().size(), 1u);
    EXPECT_EQ(proxy.connects()[0].target, "127.0.0.1:" + std::to_string(refusing.port()));
    EXPECT_EQ(server().requests().size(), 2u);

    // A time-out through the proxy keeps it and the remembered text.
    server().setRules({R"({"reply": {"delay": 3, "soap": {"method": "Ping", "items": {}}}})"});
    EXPECT_FALSE(client->sendRequest("Ping", kSoapBody, reply, &status, 1, false));
    EXPECT_EQ(status, 408);
    EXPECT_NE(client->proxy(), nullptr);
    EXPECT_TRUE(monitor.saves.empty());
    EXPECT_EQ(monitor.loads, 1);
}

TEST_F(ServerClientTest, ReceiveErrorThroughTheProxyErasesIt) {
    TempDir proxyDir;
    ConnectProxy refusingProxy(proxyDir.path(), {"--refuse", "403"});
    LoopbackPort refusing(false);
    auto client = makeClient();
    client->setServer("127.0.0.1", refusing.port());
    monitor.savedProxy = "127.0.0.1:" + std::to_string(refusingProxy.port());
    std::string reply;
    long status = 0;
    EXPECT_FALSE(client->sendRequest("Ping", kSoapBody, reply, &status, 10, false));
    ASSERT_NE(client->proxy(), nullptr);

    EXPECT_FALSE(client->sendRequest("Ping", kSoapBody, reply, &status, 10, false));
    EXPECT_EQ(client->lastResult(), static_cast<uint32_t>(CURLE_RECV_ERROR));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(client->proxy(), nullptr);
    EXPECT_EQ(monitor.saves, std::vector<std::string>{""});
    EXPECT_EQ(refusingProxy.connects().size(), 1u);

    // Nothing is remembered any more: the next failure finds no proxy.
    EXPECT_FALSE(client->sendRequest("Ping", kSoapBody, reply, &status, 10, false));
    ASSERT_NE(client->proxy(), nullptr);
    EXPECT_FALSE(client->proxy()->isValid());
}

TEST_F(ServerClientTest, ProxiesThatCannotBeUsed) {
    server().setRules({R"({"reply": {"status": 500, "content_type": "text/plain", "body": "down"}})"});
    LoopbackPort refusing(false);
    LoopbackPort deadProxy(false);
    struct Case {
        const char* name;
        std::string saved;
        bool placeholder;  // an invalid proxy object stays
    } cases[] = {
        {"nothing remembered", "", true},
        {"text that does not parse", "http://proxy:3128", true},
        {"proxy that does not answer", "127.0.0.1:" + std::to_string(deadProxy.port()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingMonitor m;
        m.savedProxy = c.saved;
        KvxServerClient client("127.0.0.1", "ws/webservice.php", refusing.port(), &m);
        std::string reply;
        long status = 0;
        EXPECT_FALSE(client.sendRequest("Ping", kSoapBody, reply, &status, 10, false));
        EXPECT_EQ(m.loads, 1);
        EXPECT_EQ(client.proxy() != nullptr, c.placeholder);
        if (client.proxy()) {
            EXPECT_FALSE(client.proxy()->isValid());
        }
        EXPECT_TRUE(m.saves.empty());
    }
}

TEST_F(ServerClientTest, EightFailuresThroughTheProxyDropItWithoutErasing) {
    // Every request through the proxy reaches the mock, which ends it
    // without a reply.
    server().setRules({R"({"reply": {"action": "close"}})"});
    TempDir proxyDir;
    ConnectProxy proxy(proxyDir.path(), {"--target", std::to_string(server().port())});
    LoopbackPort refusing(false);
    auto client = makeClient();
    client->setServer("127.0.0.1", refusing.port());
    monitor.savedProxy = "127.0.0.1:" + std::to_string(proxy.port());
    std::string reply;
    long status = 0;
    for (int i = 1; i <= 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(client->sendRequest("Ping", kSoapBody, reply, &status, 10, false));
        EXPECT_EQ(client->failureCount(), i);
        EXPECT_NE(client->proxy(), nullptr);
    }
    EXPECT_EQ(client->lastResult(), static_cast<uint32_t>(CURLE_GOT_NOTHING));
    EXPECT_FALSE(client->sendRequest("Ping", kSoapBody, reply, &status, 10, false));
    EXPECT_EQ(client->proxy(), nullptr);
    EXPECT_EQ(client->failureCount(), 0);
    EXPECT_TRUE(monitor.saves.empty());
    EXPECT_EQ(monitor.loads, 1);
    // The next failure looks the remembered text up again.
    EXPECT_FALSE(client->sendRequest("Ping", kSoapBody, reply, &status, 10, false));
    EXPECT_EQ(monitor.loads, 2);
}
