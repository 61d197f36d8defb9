#include "base/LogsUpload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "IpcTestSupport.h"
#include "PingTestSupport.h"
#include "TestUtil.h"
#include "base/KvxContext.h"
#include "tools/MockManagementServer.h"

using kvx::test::eventually;
using kvx::test::FakeConsoleUser;
using kvx::test::kv;
using kvx::test::LogCapture;
using kvx::test::MockManagementServer;
using kvx::test::soapRule;
using kvx::test::statusRule;
using kvx::test::TempDir;

namespace {

size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// A context whose server client talks to the mock management server (with
// the mock's client certificate when asked), and its log-upload thread.
class LogsUploadRunTest : public ::testing::Test {
protected:
    void SetUp() override { IpcServer::setSocketPathRoot(dir.path()); }
    void TearDown() override {
        if (context) context->logsUpload.stop();
        if (thread.joinable()) thread.join();
        context.reset();
        IpcServer::setSocketPathRoot("");
    }

    void makeContext(bool certificate, const std::string& timeUnitMs) {
        const std::string settings = dir.file("settings");
        mkdir(settings.c_str(), 0700);
        mkdir(dir.file("data").c_str(), 0700);
        std::ofstream options(settings + "/options.ini");
        options << "ws_server=127.0.0.1\nws_port=" << server.port() << "\nws_cafile=" << server.caFile()
                << "\ncompletelogupload=1\ntime_unit_ms=" << timeUnitMs << "\n";
        if (certificate) {
            const std::string cert = dir.file("data/cert.test.pem");
            std::ofstream(cert) << kvx::test::readBytes(server.clientBundleFile());
            options << "ws_certpath=" << cert << "\nws_certpass=" << server.clientBundlePassPhrase() << "\n";
        }
        options.close();
        context.reset(new KvxContext(settings, dir.file("data")));
        ASSERT_TRUE(context->initialize());
    }
    void addRows(int count, int state) {
        for (int i = 0; i < count; ++i) {
            DbStatement s = context->database.createStatement(
                "INSERT INTO events_log (event_type, event_time, event_state, field_size) VALUES (37, "
                "'2025-03-05 14:07:09', ?, 200)");
            s.bindInt(1, state);
            s.execute();
        }
    }
    int rows() { return context->database.createStatement("select count(*) from events_log").firstRow().getInt(0); }
    void start() {
        thread = std::thread([this] { EXPECT_EQ(context->logsUpload.run(context.get()), 0); });
    }

    TempDir dir;
    TempDir serverDir;
    MockManagementServer server{serverDir.path()};
    FakeConsoleUser noUser{false};
    std::unique_ptr<KvxContext> context;
    std::thread thread;
};

}  // namespace

TEST(LogsUploadTest, Period) {
    struct Case {
        const char* minutes;  // null: absent
        uint32_t seconds;
    } cases[] = {{nullptr, 600}, {"0", 60}, {"3", 180}, {"-5", 60}, {"100000", 86400}, {"x", 60}};
    for (const Case& c : cases) {
        TempDir dir;
        OptionsStore options(dir.path(), dir.path());
        if (c.minutes) options.setOptionString("completelogupload", c.minutes, false);
        LogsUpload upload;
        EXPECT_EQ(upload.intervalSeconds(), 120u);
        upload.configure(&options);
        EXPECT_EQ(upload.intervalSeconds(), c.seconds) << (c.minutes ? c.minutes : "absent");
        options.setOptionString("completelogupload", "2", false);
        upload.updateInterval();
        EXPECT_EQ(upload.intervalSeconds(), 120u);
    }
}

TEST(LogsUploadTest, StopBeforeRunReturnsAtOnce) {
    LogsUpload upload;
    upload.stop();
    EXPECT_EQ(upload.run(nullptr), 0);
}

TEST_F(LogsUploadRunTest, WithoutCertificateItOnlyWaits) {
    LogCapture log;
    makeContext(false, "1");
    context->logsUpload.uploadEnabled = true;
    start();
    EXPECT_TRUE(eventually([&] { return occurrences(log.text(), "Waiting for 60 seconds") >= 3; }));
    context->logsUpload.stop();
    thread.join();
    EXPECT_EQ(context->logsUpload.clientsMade(), 0);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(LogsUploadRunTest, WhileTheLinkIsDownItOnlyWaits) {
    LogCapture log;
    makeContext(true, "1");
    addRows(2, 4);
    start();  // uploadEnabled stays false
    EXPECT_TRUE(eventually([&] { return occurrences(log.text(), "Waiting for 60 seconds") >= 3; }));
    context->logsUpload.stop();
    thread.join();
    EXPECT_EQ(context->logsUpload.clientsMade(), 0);
    EXPECT_EQ(rows(), 2);
}

// Waiting events go with the thread's own client, authenticated by the
// client certificate; a failed upload keeps them and, after a certificate
// change, renews the client.
TEST_F(LogsUploadRunTest, UploadsWaitingEvents) {
    LogCapture log;
    makeContext(true, "1");
    addRows(3, 4);
    addRows(1, 1);  // the state machine's, not this thread's
    server.setRules({statusRule("QuickLogs", 500)});
    context->logsUpload.renewClient = false;
    context->logsUpload.uploadEnabled = true;
    start();
    ASSERT_TRUE(eventually([&] { return server.requests().size() >= 2; })) << log.text();
    EXPECT_TRUE(log.has("Failed to upload log"));
    EXPECT_EQ(context->logsUpload.clientsMade(), 1);
    EXPECT_EQ(rows(), 4);

    context->logsUpload.renewClient = true;
    server.setRules({soapRule("QuickLogs", kv("quickCode", "1"))});
    ASSERT_TRUE(eventually([&] { return rows() == 1; }));
    context->logsUpload.stop();
    thread.join();
    auto requests = server.requests();
    EXPECT_EQ(requests.back().clientCert, "kvx-test-agent");
    EXPECT_EQ(occurrences(requests.back().body, "<m:item>"), 3u);
    EXPECT_LE(context->logsUpload.clientsMade(), 2);
}

// A stop cuts the period short, without another upload.
TEST_F(LogsUploadRunTest, StopEndsTheWait) {
    makeContext(true, "1000");  // a period of one minute
    server.setRules({soapRule("QuickLogs", kv("quickCode", "1"))});
    addRows(1, 4);
    context->logsUpload.uploadEnabled = true;
    start();
    ASSERT_TRUE(eventually([&] { return rows() == 0; }));
    context->logsUpload.stop();
    thread.join();
    EXPECT_EQ(server.requests().size(), 1u);
}
