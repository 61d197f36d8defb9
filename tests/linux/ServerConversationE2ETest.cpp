// The built kvx-client-daemon talking to the mock management server, run as
// root in a private mount namespace: registration, pings, re-provisioning,
// silent mode, event upload and the log upload, the uninstall order.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "DaemonTest.h"
#include "TestUtil.h"
#include "base/soap/SavedReplies.h"
#include "tools/MockManagementServer.h"

using namespace kvx::test;

namespace {

// One SQL count over the daemon's database, -1 when it cannot be read.
int count(const std::string& sql) {
    sqlite3* db = nullptr;
    int result = -1;
    if (sqlite3_open_v2(kDatabasePath, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            result = sqlite3_column_int(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

class ServerConversationE2ETest : public DaemonServerTest {
protected:
    void SetUp() override {
        DaemonServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        installProbe(kNotifierPath);
        writeOptions(serverOptions());
    }
    // The notifier hears "unreachable" once and then "reachable". A notifier
    // that answers after the daemon stopped waiting (as on a busy machine)
    // hears the state again at the next failed request.
    void unreachableThenBack(bool answersLate) {
        NotifierListener notifier;
        ASSERT_TRUE(notifier.start(answersLate ? "sie_no_network\t0" : ""));
        auto heard = [&](const char* message) {
            auto lines = notifier.lines();
            return std::count(lines.begin(), lines.end(), message);
        };
        m_server->setRules({R"({"reply": {"action": "reset"}})"});
        startDaemon(false);
        ASSERT_TRUE(waitForRequests("GetServerInfo", 3));
        EXPECT_TRUE(requests("Ping").empty());
        if (answersLate) {
            ASSERT_TRUE(eventually([&] { return heard("sie_no_network\\t0") >= 2; }));
        }
        serve();
        ASSERT_TRUE(waitForRequests("Ping", 2)) << readFile(kLogPath);
        EXPECT_TRUE(eventually([&] { return heard("sie_no_network\\t1") >= 1; }));
        EXPECT_EQ(stopDaemon(), 0);
        auto lines = notifier.lines();
        auto down = std::find(lines.begin(), lines.end(), "sie_no_network\\t0");
        auto up = std::find(lines.begin(), lines.end(), "sie_no_network\\t1");
        EXPECT_TRUE(down < up) << ::testing::PrintToString(lines);
        // Each late answer the daemon saw (logged at least the first time) is
        // one more "unreachable".
        if (readFile(kLogPath).find("did not take '", m_logStart) == std::string::npos) {
            EXPECT_EQ(heard("sie_no_network\\t0"), 1) << ::testing::PrintToString(lines) << logSinceStart();
        }
    }
};

}  // namespace

TEST_F(ServerConversationE2ETest, RegistersPingsReprovisionsAndUploadsEvents) {
    // The first ping brings settings, content-aware policies and the
    // quick-log filter.
    serve({R"({"soap_method": "Ping", "times": 1, "reply": {"soap": {"method": "Ping", "items": {
        "actions": [],
        "SettingsResponse": {"refreshinterval": "15", "admin.email": "it@example.com", "ws_server": "evil"},
        "SettingsHash": "HS1",
        "ContentFilteringResponse": {"policies": "none"}, "ContentFilteringHashPolicies": "HC1",
        "QLogListResponse": ["37", "52"], "QLogListHash": "HQ1"}}}})"});
    startDaemon(false);
    ASSERT_TRUE(waitForRequests("Ping", 3)) << readFile(kLogPath);

    auto registered = requests("Register");
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].clientCert, "");
    EXPECT_EQ(requests("Connected").size(), 1u);
    // The certificate is stored privately and used from then on.
    const std::string text = options();
    const size_t at = text.find("ws_certpath=");
    ASSERT_NE(at, std::string::npos);
    const std::string certPath = text.substr(at + 12, text.find('\n', at) - at - 12);
    struct stat st;
    ASSERT_EQ(stat(certPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const RecordedRequest& ping : requests("Ping")) EXPECT_EQ(ping.clientCert, "kvx-test-agent");

    // The reply is saved encrypted and its hashes come back in the next pings.
    std::string saved;
    ASSERT_TRUE(SavedReplies::readEncrypted(std::string(kSettingsFolder) + "/reprovision.db", saved));
    EXPECT_NE(saved.find("ContentFilteringResponse"), std::string::npos);
    ASSERT_EQ(stat((std::string(kSettingsFolder) + "/reprovision.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const char* line : {"hash_settings=HS1\n", "cf_hash=HC1\n", "hash_qlogs=HQ1\n", "filter_ql=37,52\n",
                             "admin.email=it@example.com\n", "ws_server=127.0.0.1\n"}) {
        EXPECT_NE(options().find(line), std::string::npos) << line;
    }
    const std::string lastPing = requests("Ping").back().body;
    EXPECT_NE(lastPing.find("<m:sie_hash_settings>HS1</m:sie_hash_settings>"), std::string::npos);
    EXPECT_NE(lastPing.find("<m:cf_hash>HC1</m:cf_hash>"), std::string::npos);

    // An event reaches the server at once; the log upload removes it after.
    kill(m_daemon->pid(), SIGUSR2);
    ASSERT_TRUE(eventually([&] { return uploaded(37); }));
    EXPECT_TRUE(eventually([] { return count("select count(*) from events_log") == 0; }));

    // A batch the server refuses (or answers with garbage) is kept for the
    // log-upload thread, which sends it once the server takes it again.
    serve({R"({"soap_method": "QuickLogs", "reply": {"status": 500, "body": "down"}})"});
    kill(m_daemon->pid(), SIGUSR2);
    ASSERT_TRUE(eventually([] { return count("select count(*) from events_log where event_state = 4") == 1; }));
    serve({R"({"soap_method": "QuickLogs", "reply": {"body": "<garbage", "content_type": "application/soap+xml"}})"});
    const size_t tried = requests("QuickLogs").size();
    ASSERT_TRUE(waitForRequests("QuickLogs", tried + 1));
    EXPECT_EQ(count("select count(*) from events_log where event_state = 4"), 1);
    serve();
    EXPECT_TRUE(eventually([] { return count("select count(*) from events_log") == 0; }));

    EXPECT_EQ(stopDaemon(), 0);
}

TEST_F(ServerConversationE2ETest, SilentModeAndBack) {
    serve({R"({"soap_method": "Ping", "times": 1, "reply": {"soap": {"method": "Ping", "items": {
               "actions": [], "SettingsResponse": {"mode.special": "1"}, "SettingsHash": "HS2"}}}})",
           R"({"soap_method": "SilentPing", "times": 2, "reply": {"soap": {"method": "SilentPing",
               "items": {"mode": "1"}}}})",
           R"({"soap_method": "SilentPing", "reply": {"soap": {"method": "SilentPing", "items": {"mode": "0"}}}})"});
    startDaemon(false);
    ASSERT_TRUE(waitForRequests("SilentPing", 3)) << readFile(kLogPath);
    ASSERT_TRUE(waitForRequests("Ping", 2));
    // No ping while silent: the second ping follows the third silent ping.
    std::vector<std::string> order;
    for (const RecordedRequest& r : m_server->requests())
        if (r.soapMethod == "Ping" || r.soapMethod == "SilentPing") order.push_back(r.soapMethod);
    ASSERT_GE(order.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 5),
              (std::vector<std::string>{"Ping", "SilentPing", "SilentPing", "SilentPing", "Ping"}));
    EXPECT_NE(options().find("mode.special=0\n"), std::string::npos);
    EXPECT_EQ(stopDaemon(), 0);
}

TEST_F(ServerConversationE2ETest, ServerUnreachableThenBack) {
    unreachableThenBack(false);
}

TEST_F(ServerConversationE2ETest, ServerUnreachableThenBackWithALateNotifier) {
    unreachableThenBack(true);
}

// The uninstall script stops the service; the daemon must not wait for it.
TEST_F(ServerConversationE2ETest, UninstallOrderStopsTheService) {
    const std::string marker = "/var/tmp/kvx-client/uninstalled";
    makeFolders(std::string(kSettingsFolder) + "/scripts", 0700);
    std::ofstream(std::string(kSettingsFolder) + "/scripts/uninstall.sh") << "echo started >> " << marker << "\n"
                                                                          << kDaemonPath << " -t\n"
                                                                          << "echo stopped $? >> " << marker << "\n";
    serve({R"({"soap_method": "Ping", "times": 1, "reply": {"soap": {"method": "Ping", "items": {"actions": [],
               "uninstall": "1"}}}})"});
    startDaemon(false);
    ASSERT_TRUE(waitForLog("Received an uninstall command, trying to uninstall the KVX client", m_logStart));
    ASSERT_TRUE(waitForLog("kvx-client-daemon service stop", m_logStart)) << readFile(kLogPath);
    const int status = m_daemon->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(eventually([&] { return readFile(marker) == "started\nstopped 0\n"; })) << readFile(marker);
}

// Settings replies keep options.ini within its bounds: a reply of more new
// keys than it may hold adds them only up to the bound, a later one adds none
// but still changes a key it holds (and the keys it leaves out keep their
// values), and a value that would take the file past its bytes is refused.
// Each refusal is logged once per reply.
TEST_F(ServerConversationE2ETest, SettingsRepliesStayWithinTheBoundsOfOptionsIni) {
    const size_t kMaxOptions = 8192, kMaxBytes = 4 << 20;
    const size_t kKeys = kMaxOptions + 100;
    auto settingsPing = [](const std::string& pairs, const std::string& hash) {
        return R"({"soap_method": "Ping", "times": 1, "reply": {"soap": {"method": "Ping", "items": {"actions": [],
            "SettingsResponse": {)" +
               pairs + R"(}, "SettingsHash": ")" + hash + R"("}}}})";
    };
    auto key = [](size_t i) {
        char name[16];
        snprintf(name, sizeof(name), "k%05zu", i);
        return std::string(name);
    };
    std::string many;
    for (size_t i = 0; i < kKeys; ++i) many += (i ? ", \"" : "\"") + key(i) + "\": \"v\"";
    serve({settingsPing(many, "HS1"), settingsPing(R"("k00001": "changed", "late.key": "1")", "HS2"),
           settingsPing(R"("k00002": ")" + std::string(kMaxBytes + 1, 'x') + "\"", "HS3")});
    startDaemon(false);
    auto optionLines = [](const std::string& text) {
        size_t n = 0;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) n += line.find('=') != std::string::npos ? 1 : 0;
        return n;
    };

    ASSERT_TRUE(waitForLog("MD5: HS1", m_logStart)) << logSinceStart();
    ASSERT_TRUE(eventually([&] { return options().find("hash_settings=HS1\n") != std::string::npos; }));
    std::string file = options();
    EXPECT_NE(file.find("\nk00000=v\n"), std::string::npos);
    EXPECT_EQ(file.find("\n" + key(kKeys - 1) + "="), std::string::npos);
    // The agent's own options set after the settings may come on top.
    EXPECT_LE(optionLines(file), kMaxOptions + 8);
    EXPECT_NE(logSinceStart().find("settings from the server refused (the first: k0"), std::string::npos);

    ASSERT_TRUE(waitForLog("MD5: HS2", m_logStart)) << logSinceStart();
    ASSERT_TRUE(eventually([&] { return options().find("hash_settings=HS2\n") != std::string::npos; }));
    file = options();
    EXPECT_NE(file.find("\nk00001=changed\n"), std::string::npos);
    EXPECT_NE(file.find("\nk00000=v\n"), std::string::npos);
    EXPECT_EQ(file.find("late.key="), std::string::npos);
    EXPECT_NE(logSinceStart().find("1 settings from the server refused (the first: late.key)"), std::string::npos);

    ASSERT_TRUE(waitForLog("MD5: HS3", m_logStart)) << logSinceStart();
    ASSERT_TRUE(eventually([&] { return options().find("hash_settings=HS3\n") != std::string::npos; }));
    file = options();
    EXPECT_NE(file.find("\nk00002=v\n"), std::string::npos);
    EXPECT_LE(file.size(), kMaxBytes + 4096);
    EXPECT_NE(logSinceStart().find("1 settings from the server refused (the first: k00002)"), std::string::npos);
    EXPECT_EQ(stopDaemon(), 0);
}
