#include <gtest/gtest.h>

#include "TestUtil.h"
#include "base/KvxServerClient.h"
#include "base/RequestManipulator.h"
#include "tools/MockManagementServer.h"

TEST(JsonRequestParamsTest, RedirectsTheClientForOneRequestAndRestoresIt) {
    struct Case {
        const char* jsonUrl;
        const char* step;
        bool valid;
        const char* url;
        int64_t port;
    } cases[] = {
        {"https://logs.example:8443/api/", "QuickLogs", true, "https://logs.example/api/QuickLogs", 8443},
        {"https://logs.example:8443/api", "QuickLogs", true, "https://logs.example/api/QuickLogs", 8443},
        {"https://logs.example", "UploadStart", true, "https://logs.example/logApi/UploadStart", 4443},
        {"https://logs.example:9000", "UploadEnd", true, "https://logs.example/logApi/UploadEnd", 9000},
        {"https://logs.example/", "UploadPutPacket", true, "https://logs.example/UploadPutPacket", 4443},
        {"logs.example/a/b", "QuickLogs", true, "https://logs.example/a/b/QuickLogs", 4443},
        {"http://logs.example/x", nullptr, true, "http://logs.example/x", 4443},
        {"logs.example:abc/x", "S", true, "https://logs.example/x/S", 0},
        {"logs.example", nullptr, true, "https://logs.example/logApi", 4443},
        {"", "QuickLogs", false, nullptr, 0},
        {"https://", "QuickLogs", false, nullptr, 0},
        {"https://:8443/api", "QuickLogs", false, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jsonUrl);
        KvxServerClient client("mgmt.example", "ws/webservice.php", 4443, nullptr);
        {
            RequestManipulator redirect(c.jsonUrl, c.step, &client);
            EXPECT_EQ(redirect.isValid(), c.valid);
            EXPECT_EQ(client.url(), c.valid ? c.url : "https://mgmt.example/ws/webservice.php");
            EXPECT_EQ(client.port(), c.valid ? c.port : 4443);
        }
        EXPECT_EQ(client.url(), "https://mgmt.example/ws/webservice.php");
        EXPECT_EQ(client.port(), 4443);
    }
}

TEST(JsonRequestParamsTest, JsonRequestReachesTheSecondServiceThenTheClientIsBack) {
    kvx::test::TempDir dir;
    kvx::test::MockManagementServer server(dir.path());
    server.setRules({R"({"path": "/logApi/QuickLogs", "reply": {"json": {"statusCode": "ALLOK"}}})",
                     R"({"path": "/ws/webservice.php", "reply": {"soap": {"method": "Ping", "items": {}}}})"});
    // The main service is named by a port that refuses; the second one is the mock.
    kvx::test::LoopbackPort refusing(false);
    KvxServerClient client("127.0.0.1", "ws/webservice.php", refusing.port(), nullptr);
    client.setCaFile(server.caFile());
    std::string reply;
    long status = 0;
    {
        RequestManipulator redirect("https://127.0.0.1:" + std::to_string(server.port()), "QuickLogs", &client);
        ASSERT_TRUE(redirect.isValid());
        EXPECT_TRUE(client.sendRequest("QuickLogs", "[]", reply, &status, 10, true));
        EXPECT_EQ(reply, "{\"statusCode\": \"ALLOK\"}");
    }
    EXPECT_FALSE(client.sendRequest("Ping", "<x/>", reply, &status, 10, false));
    EXPECT_EQ(status, 408);
    client.setPort(server.port());
    EXPECT_TRUE(client.sendRequest("Ping", "<x/>", reply, &status, 10, false));
    std::vector<kvx::test::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/logApi/QuickLogs");
    EXPECT_EQ(requests[0].body, "[]");
    EXPECT_EQ(requests[1].path, "/ws/webservice.php");
}
