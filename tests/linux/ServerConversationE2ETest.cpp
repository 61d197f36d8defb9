// The built kvx-client-daemon talking to the mock management server, run as
// root in a private mount namespace: registration, pings, re-provisioning,
// silent mode, event upload and the log upload, the uninstall order.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "DaemonProcess.h"
#include "TestUtil.h"
#include "base/SavedReplies.h"
#include "tools/MockManagementServer.h"

using namespace kvx::test;

namespace {

const char kSettingsFolder[] = "/opt/quorvex/share/apps/kvx-client";
const char kNotifierSocket[] = "/tmp/kvx_client_local_server_0";  // no console user in the namespace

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

// Polls (30 s at most, a safety net only) until `done` holds.
bool eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// The lines a listener at the notifier's socket printed, collected on a
// thread of their own.
class NotifierListener {
public:
    bool start() {
        if (!m_child.start({kNotifierPath, "listen", kNotifierSocket, "1000"}) || m_child.readLine() != "ready")
            return false;
        m_reader = std::thread([this] {
            for (std::string line = m_child.readLine(); !line.empty(); line = m_child.readLine()) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lines.push_back(line);
            }
        });
        return true;
    }
    ~NotifierListener() {
        if (m_child.pid() > 0) kill(m_child.pid(), SIGTERM);
        if (m_reader.joinable()) m_reader.join();
        m_child.wait();
        unlink(kNotifierSocket);
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    Child m_child;
    std::thread m_reader;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class ServerConversationE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root";
        if (!enterPrivateMountNamespace()) GTEST_SKIP() << "no private mount namespace";
        m_paths.reset(new PrivatePaths());
        if (!m_paths->ok()) GTEST_SKIP() << "the system paths cannot be covered";
        { std::ofstream(kLogPath).flush(); }
        chmod(kLogPath, 0600);
        ASSERT_TRUE(copyExecutable(KVX_DAEMON_BINARY, kDaemonPath));
        ASSERT_TRUE(copyExecutable(KVX_PROBE_BINARY, kNotifierPath));
        m_serverDir.reset(new TempDir());
        m_server.reset(new MockManagementServer(m_serverDir->path()));
        makeFolders(kSettingsFolder, 0700);
        // Every wait of the daemon in units of 20 ms: a ping every 300 ms, a
        // silent ping every 1.2 s, a log upload every 1.2 s.
        std::ofstream(kOptionsPath) << "ws_server=127.0.0.1\nws_port=" << m_server->port()
                                    << "\nws_cafile=" << m_server->caFile()
                                    << "\ntime_unit_ms=20\nrefreshinterval=15\ncompletelogupload=1\nfilter_ql=37,52\n";
    }
    void TearDown() override {
        m_daemon.reset();
        m_server.reset();
        m_serverDir.reset();
        m_paths.reset();
    }

    void startDaemon() {
        m_logStart = readFile(kLogPath).size();
        m_daemon.reset(new Child());
        ASSERT_TRUE(m_daemon->start({kDaemonPath, "-e"}));
        ASSERT_TRUE(waitForLog("daemon started", m_logStart)) << readFile(kLogPath);
    }
    int stopDaemon() {
        kill(m_daemon->pid(), SIGTERM);
        return m_daemon->wait();
    }

    // The rules of a server that registers the agent and accepts its events;
    // `extra` rules come first.
    void serve(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> rules = extra;
        const std::string port = std::to_string(m_server->port());
        rules.push_back(R"({"path": "/client.php/wsf", "reply": {"json": {"ip": "127.0.0.1", "port": ")" + port +
                        R"("}}})");
        rules.push_back(R"({"soap_method": "Register", "reply": {"soap": {"method": "Register", "items":
            {"certificate": "@client_cert_b64@", "password": "@client_cert_pass@"}}}})");
        rules.push_back(R"({"soap_method": "Connected", "reply": {"soap": {"method": "Connected", "items": {}}}})");
        rules.push_back(R"({"soap_method": "Ping", "reply": {"soap": {"method": "Ping", "items": {"actions": []}}}})");
        rules.push_back(
            R"({"soap_method": "QuickLogs", "reply": {"soap": {"method": "QuickLogs", "items": {"quickCode": "1"}}}})");
        m_server->setRules(rules);
    }

    std::vector<RecordedRequest> requests(const std::string& method) {
        std::vector<RecordedRequest> out;
        for (const RecordedRequest& r : m_server->requests()) {
            if (r.soapMethod == method || (method == "GetServerInfo" && r.path == "/client.php/wsf")) out.push_back(r);
        }
        return out;
    }
    bool waitForRequests(const std::string& method, size_t n) {
        return eventually([&] { return requests(method).size() >= n; });
    }
    std::string options() { return readFile(kOptionsPath); }

    std::unique_ptr<PrivatePaths> m_paths;
    std::unique_ptr<TempDir> m_serverDir;
    std::unique_ptr<MockManagementServer> m_server;
    std::unique_ptr<Child> m_daemon;
    size_t m_logStart = 0;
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
    startDaemon();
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
    ASSERT_TRUE(eventually([&] {
        for (const RecordedRequest& r : requests("QuickLogs"))
            if (r.body.find("<m:EvtType>37</m:EvtType>") != std::string::npos) return true;
        return false;
    }));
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
    startDaemon();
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
    NotifierListener notifier;
    ASSERT_TRUE(notifier.start());
    m_server->setRules({R"({"reply": {"action": "reset"}})"});
    startDaemon();
    ASSERT_TRUE(waitForRequests("GetServerInfo", 3));
    EXPECT_TRUE(requests("Ping").empty());
    serve();
    ASSERT_TRUE(waitForRequests("Ping", 2)) << readFile(kLogPath);
    EXPECT_TRUE(eventually([&] {
        auto lines = notifier.lines();
        return std::find(lines.begin(), lines.end(), "sie_no_network\\t1") != lines.end();
    }));
    EXPECT_EQ(stopDaemon(), 0);
    auto lines = notifier.lines();
    auto down = std::find(lines.begin(), lines.end(), "sie_no_network\\t0");
    auto up = std::find(lines.begin(), lines.end(), "sie_no_network\\t1");
    EXPECT_TRUE(down < up) << ::testing::PrintToString(lines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "sie_no_network\\t0"), 1);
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
    startDaemon();
    ASSERT_TRUE(waitForLog("Received an uninstall command, trying to uninstall the KVX client", m_logStart));
    ASSERT_TRUE(waitForLog("kvx-client-daemon service stop", m_logStart)) << readFile(kLogPath);
    const int status = m_daemon->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(eventually([&] { return readFile(marker) == "started\nstopped 0\n"; })) << readFile(marker);
}
