#include "base/ShadowUploadRequests.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ShadowTestSupport.h"
#include "base/KvxServerClient.h"
#include "tools/MockManagementServer.h"

using kvx::test::LoopbackPort;
using kvx::test::MockManagementServer;
using kvx::test::RecordedRequest;
using kvx::test::TempDir;
using kvx::test::writeFile;

namespace {

const uint64_t kChunk = 524288;

// Text of `size` bytes whose content tells where each byte was.
std::string patterned(size_t size) {
    std::string text(size, ' ');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / kChunk) % 26);
    return text;
}

TEST(UploadFileStreamTest, ChunksOfAFile) {
    struct Case {
        uint64_t size;
        std::vector<uint64_t> parts;
    };
    const Case cases[] = {
        {0, {0}},
        {1, {1}},
        {kChunk - 1, {kChunk - 1}},
        {kChunk, {kChunk, 0}},
        {kChunk + 1, {kChunk, 1}},
        {2 * kChunk, {kChunk, kChunk, 0}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string content = patterned(c.size);
        writeFile(dir.file("ff"), content);
        UploadFileStream stream(dir.file("ff"));
        ASSERT_TRUE(stream.isOpen());
        EXPECT_EQ("ff", stream.fileName());
        EXPECT_EQ(c.size, stream.size());
        std::string joined;
        for (uint32_t i = 0; i < c.parts.size(); ++i) {
            ASSERT_TRUE(stream.selectPart(i));
            EXPECT_EQ(c.parts[i], stream.partSize());
            std::string part;
            char buffer[100000];
            size_t n;
            while ((n = stream.read(buffer, sizeof(buffer))) > 0) part.append(buffer, n);
            EXPECT_EQ(c.parts[i], part.size());
            joined += part;
        }
        EXPECT_FALSE(stream.selectPart(static_cast<uint32_t>(c.parts.size())));
        EXPECT_EQ(content, joined);
    }
}

TEST(UploadFileStreamTest, OnlyARegularFileIsOpened) {
    TempDir dir;
    writeFile(dir.file("real"), "data");
    ASSERT_EQ(0, symlink(dir.file("real").c_str(), dir.file("link").c_str()));
    for (const std::string& path : {dir.file("link"), dir.file("missing"), dir.path()}) {
        UploadFileStream stream(path);
        EXPECT_FALSE(stream.isOpen()) << path;
        EXPECT_FALSE(stream.selectPart(0)) << path;
    }
}

// One part of a multipart body.
struct FormPart {
    std::string headers;
    std::string content;
};

std::vector<FormPart> formParts(const RecordedRequest& request) {
    std::vector<FormPart> parts;
    const std::string type = request.header("Content-Type");
    const size_t at = type.find("boundary=");
    if (at == std::string::npos) return parts;
    const std::string boundary = "--" + type.substr(at + 9);
    const std::string& body = request.body;
    size_t pos = body.find(boundary);
    while (pos != std::string::npos) {
        const size_t start = pos + boundary.size();
        if (body.compare(start, 2, "--") == 0) break;
        const size_t next = body.find("\r\n" + boundary, start);
        if (next == std::string::npos) break;
        const std::string block = body.substr(start + 2, next - start - 2);
        const size_t split = block.find("\r\n\r\n");
        parts.push_back({block.substr(0, split), block.substr(split + 4)});
        pos = next + 2;
    }
    return parts;
}

const FormPart* findPart(const std::vector<FormPart>& parts, const std::string& name) {
    for (const FormPart& p : parts) {
        if (p.headers.find("name=\"" + name + "\"") != std::string::npos) return &p;
    }
    return nullptr;
}

class ShadowUploadRequestsTest : public ::testing::Test {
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
    std::unique_ptr<KvxServerClient> makeClient(int port = 0) {
        std::unique_ptr<KvxServerClient> client(
            new KvxServerClient("127.0.0.1", "ws/webservice.php", port ? port : server().port(), nullptr));
        client->setCaFile(server().caFile());
        client->setCertificate(server().clientBundleFile(), server().clientBundlePassPhrase());
        return client;
    }
    std::string jsonUrl() const { return "127.0.0.1:" + std::to_string(s_server->port()); }
    std::vector<RecordedRequest> requestsFor(const std::string& soapMethodOrPath) {
        std::vector<RecordedRequest> result;
        for (const RecordedRequest& r : server().requests()) {
            if (r.soapMethod == soapMethodOrPath || r.path == soapMethodOrPath) result.push_back(r);
        }
        return result;
    }

    static std::string soapRule(const std::string& method, const std::string& items) {
        return "{\"soap_method\": \"" + method + "\", \"reply\": {\"soap\": {\"method\": \"" + method +
               "\", \"items\": " + items + "}}}";
    }
    static std::string jsonRule(const std::string& path, const std::string& json, const std::string& extra = "") {
        return "{\"path\": \"" + path + "\"" + extra + ", \"reply\": {\"json\": " + json + "}}";
    }

    TempDir m_files;
    static TempDir* s_dir;
    static MockManagementServer* s_server;
};

TempDir* ShadowUploadRequestsTest::s_dir = nullptr;
MockManagementServer* ShadowUploadRequestsTest::s_server = nullptr;

TEST_F(ShadowUploadRequestsTest, SoapUploadSendsEveryChunkThenTheEnd) {
    server().setRules({soapRule("UploadLogStart", "{\"uploadId\": \"U-1\"}"), soapRule("UploadLogPutPacket", "{}"),
                       soapRule("UploadLogEnd", "{\"uploadCode\": \"0\"}")});
    const std::string content = patterned(2 * kChunk);
    writeFile(m_files.file("ff"), content);
    auto client = makeClient();
    std::string uploadId;
    long status = -1;
    ASSERT_TRUE(client->uploadStart(uploadId, &status));
    EXPECT_EQ("U-1", uploadId);
    EXPECT_EQ(200, status);
    std::atomic<bool> stop{false};
    ASSERT_TRUE(client->uploadFile(m_files.file("ff"), uploadId, stop, &status, ""));
    ASSERT_TRUE(client->uploadEnd(uploadId, "20240102030405*/home/u/a.txt", &status, "1000255", 6));

    const auto start = requestsFor("UploadLogStart");
    ASSERT_EQ(1u, start.size());
    EXPECT_NE(std::string::npos, start[0].body.find("<m:LocalTime>"));
    EXPECT_FALSE(start[0].clientCert.empty());

    const auto chunks = requestsFor("UploadLogPutPacket");
    ASSERT_EQ(3u, chunks.size());
    std::string joined;
    for (size_t i = 0; i < chunks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ("KVXClient/1.8.1.5 (Linux; Ubuntu 20.04;)", chunks[i].header("User-Agent"));
        const auto parts = formParts(chunks[i]);
        ASSERT_EQ(2u, parts.size());
        const FormPart* request = findPart(parts, "request");
        ASSERT_NE(nullptr, request);
        EXPECT_NE(std::string::npos, request->content.find("<m:uploadId>U-1</m:uploadId><m:packet /><m:packetCRC />"));
        const FormPart* chunk = findPart(parts, "upshadow");
        ASSERT_NE(nullptr, chunk);
        EXPECT_NE(std::string::npos, chunk->headers.find("filename=\"ff\""));
        EXPECT_EQ(i < 2 ? kChunk : 0u, chunk->content.size());
        joined += chunk->content;
    }
    EXPECT_EQ(content, joined);

    const auto end = requestsFor("UploadLogEnd");
    ASSERT_EQ(1u, end.size());
    EXPECT_NE(std::string::npos, end[0].body.find("<m:uploadId>U-1</m:uploadId><m:Filename>20240102030405*/home/u/"
                                                  "a.txt</m:Filename><m:LogId>1000255</m:LogId><m:EventType>6<"));
}

TEST_F(ShadowUploadRequestsTest, SoapRepliesThatFailAStep) {
    struct Case {
        const char* name;
        std::string rule;
        int step;  // 0 start, 1 chunk, 2 end
        bool ok;
        long status;
    };
    const Case cases[] = {
        {"start without uploadId", soapRule("UploadLogStart", "{\"other\": \"1\"}"), 0, false, 200},
        {"start with an empty uploadId", soapRule("UploadLogStart", "{\"uploadId\": \"\"}"), 0, false, 200},
        {"start answered 503",
         "{\"soap_method\": \"UploadLogStart\", \"reply\": {\"status\": 503, \"soap\": {\"method\": "
         "\"UploadLogStart\", \"items\": {\"uploadId\": \"U\"}}}}",
         0, false, 503},
        {"chunk answered 500 with the SOAP type",
         "{\"soap_method\": \"UploadLogPutPacket\", \"reply\": {\"status\": 500, \"soap\": {\"method\": "
         "\"UploadLogPutPacket\", \"items\": {}}}}",
         1, false, 500},
        {"chunk answered with HTML", "{\"soap_method\": \"UploadLogPutPacket\", \"reply\": {\"body\": \"<p>\"}}", 1,
         false, 200},
        {"end without uploadCode still ends", soapRule("UploadLogEnd", "{\"x\": \"1\"}"), 2, true, 200},
        {"end without return map",
         "{\"soap_method\": \"UploadLogEnd\", \"reply\": {\"soap\": {\"method\": "
         "\"Other\", \"items\": {}}}}",
         2, false, 200},
    };
    writeFile(m_files.file("1"), "abc");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().setRules({c.rule});
        auto client = makeClient();
        long status = -1;
        std::string id;
        bool ok = false;
        if (c.step == 0) {
            ok = client->uploadStart(id, &status);
        } else if (c.step == 1) {
            UploadFileStream stream(m_files.file("1"));
            ASSERT_TRUE(stream.selectPart(0));
            ok = client->uploadFilePart(stream, "U", &status);
        } else {
            ok = client->uploadEnd("U", "name", &status, "", 6);
        }
        EXPECT_EQ(c.ok, ok);
        EXPECT_EQ(c.status, status);
    }
}

TEST_F(ShadowUploadRequestsTest, JsonUploadUsesTheStepUrls) {
    server().setRules({jsonRule("/logApi/UploadStart", "{\"statusCode\": \"ALLOK\", \"uploadId\": 4711}"),
                       jsonRule("/logApi/UploadPutPacket/4711", "{\"statusCode\": \"ALLOK\"}"),
                       jsonRule("/logApi/UploadEnd", "{\"statusCode\": \"ALLOK\"}")});
    writeFile(m_files.file("2a"), patterned(kChunk + 10));
    auto client = makeClient();
    const std::string savedUrl = client->url();
    std::string uploadId;
    long status = 0;
    ASSERT_TRUE(client->uploadStart2(jsonUrl(), "desk-01", uploadId, &status));
    EXPECT_EQ("4711", uploadId);
    std::atomic<bool> stop{false};
    ASSERT_TRUE(client->uploadFile(m_files.file("2a"), uploadId, stop, &status, jsonUrl()));
    ASSERT_TRUE(client->uploadEnd2(jsonUrl(), uploadId, "20240102030405*a.txt", &status, "1000042", 28));
    EXPECT_EQ(savedUrl, client->url());

    const auto start = requestsFor("/logApi/UploadStart");
    ASSERT_EQ(1u, start.size());
    EXPECT_EQ(0u, start[0].body.find("{\"LocalTime\":\""));
    EXPECT_NE(std::string::npos, start[0].body.find("\",\"machine_name\":\"desk-01\"}"));
    const auto chunks = requestsFor("/logApi/UploadPutPacket/4711");
    ASSERT_EQ(2u, chunks.size());
    for (const auto& chunk : chunks) {
        const auto parts = formParts(chunk);
        ASSERT_EQ(1u, parts.size()) << "only the file part";
        EXPECT_NE(nullptr, findPart(parts, "upshadow"));
    }
    const auto end = requestsFor("/logApi/UploadEnd");
    ASSERT_EQ(1u, end.size());
    EXPECT_EQ("{\"EventType\":28,\"Filename\":\"20240102030405*a.txt\",\"LogId\":\"1000042\",\"uploadId\":\"4711\"}",
              end[0].body);
}

TEST_F(ShadowUploadRequestsTest, JsonRepliesThatFailAStep) {
    struct Case {
        const char* name;
        std::string json;
        int step;
        bool ok;
    };
    const Case cases[] = {
        {"ALLOK without uploadId", "{\"statusCode\": \"ALLOK\"}", 0, false},
        {"uploadId that is an object", "{\"statusCode\": \"ALLOK\", \"uploadId\": {\"a\": 1}}", 0, false},
        {"NOTOK", "{\"statusCode\": \"NOTOK\", \"uploadId\": \"x\"}", 0, false},
        {"not an object", "[1, 2]", 0, false},
        {"uploadId true converts", "{\"statusCode\": \"ALLOK\", \"uploadId\": true}", 0, true},
        {"chunk not ALLOK", "{\"statusCode\": \"FAIL\"}", 1, false},
        {"end without statusCode", "{}", 2, false},
    };
    writeFile(m_files.file("3"), "abc");
    const char* paths[] = {"/logApi/UploadStart", "/logApi/UploadPutPacket/U", "/logApi/UploadEnd"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().setRules({jsonRule(paths[c.step], c.json)});
        auto client = makeClient();
        long status = 0;
        std::string id;
        bool ok = false;
        if (c.step == 0) {
            ok = client->uploadStart2(jsonUrl(), "desk", id, &status);
        } else if (c.step == 1) {
            UploadFileStream stream(m_files.file("3"));
            ASSERT_TRUE(stream.selectPart(0));
            ok = client->uploadFilePart2(jsonUrl(), stream, "U", &status);
        } else {
            ok = client->uploadEnd2(jsonUrl(), "U", "n", &status, "1", 6);
        }
        EXPECT_EQ(c.ok, ok);
    }
    // Nested deeper than JsonCpp's own limit, whose exception nothing would
    // catch: refused like any reply that does not parse.
    const std::string deep = std::string(2000, '[') + std::string(2000, ']');
    server().setRules({R"({"path": "/logApi/UploadStart", "reply": {"content_type": "application/json", "body": ")" +
                       deep + R"("}})"});
    auto client = makeClient();
    long status = 0;
    std::string id;
    EXPECT_FALSE(client->uploadStart2(jsonUrl(), "desk", id, &status));
    EXPECT_EQ(status, 200);
}

TEST_F(ShadowUploadRequestsTest, TransportFailuresReportNoHttpStatus) {
    writeFile(m_files.file("4"), patterned(kChunk + 5));
    struct Case {
        const char* name;
        std::vector<std::string> rules;
        bool refusedPort;
        long status;
        size_t chunksSent;
    };
    const Case cases[] = {
        {"refused connection", {}, true, 408, 1},
        {"connection reset on the second chunk",
         {"{\"soap_method\": \"UploadLogPutPacket\", \"times\": 1, \"reply\": {\"soap\": {\"method\": "
          "\"UploadLogPutPacket\", \"items\": {}}}}",
          "{\"soap_method\": \"UploadLogPutPacket\", \"reply\": {\"action\": \"reset\"}}"},
         false,
         0,
         2},
        {"empty reply", {"{\"soap_method\": \"UploadLogPutPacket\", \"reply\": {\"action\": \"close\"}}"}, false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().setRules(c.rules);
        server().clearRequests();
        LoopbackPort closed(false);
        auto client = makeClient(c.refusedPort ? closed.port() : 0);
        long status = -1;
        std::atomic<bool> stop{false};
        EXPECT_FALSE(client->uploadFile(m_files.file("4"), "U", stop, &status, ""));
        EXPECT_EQ(c.status, status);
        if (!c.refusedPort) {
            EXPECT_EQ(c.chunksSent, requestsFor("UploadLogPutPacket").size());
        }
    }
}

TEST_F(ShadowUploadRequestsTest, NothingIsSentWithoutCertificateOrAfterAStop) {
    writeFile(m_files.file("5"), "abc");
    auto client = makeClient();
    std::atomic<bool> stop{true};
    long status = -1;
    EXPECT_FALSE(client->uploadFile(m_files.file("5"), "U", stop, &status, ""));

    client->setCertificate("", "");
    std::string id;
    stop = false;
    EXPECT_FALSE(client->uploadStart(id, &status));
    EXPECT_FALSE(client->uploadFile(m_files.file("5"), "U", stop, &status, ""));
    EXPECT_FALSE(client->uploadEnd("U", "n", &status, "", 6));
    EXPECT_TRUE(server().requests().empty());
}

}  // namespace
