#pragma once
// GoogleTest fixtures that run the built kvx-client-daemon as root in a
// private mount namespace (DaemonProcess.h), alone or against the mock
// management server of tests/tools.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DaemonProcess.h"
#include "TestUtil.h"
#include "base/EventsLogTestSupport.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"
#include "tools/MockManagementServer.h"

namespace kvx::test {

const char kSettingsFolder[] = "/opt/quorvex/share/apps/kvx-client";
// The notifier's local server of root (no console user in the namespace).
const char kRootNotifierSocket[] = "/tmp/kvx_client_local_server_0";

// The daemon copied to its installed path, an empty log file and the settings
// folder (none of them on a fresh machine: PrivatePathsOptions::fresh);
// skipped unless run as root where mount namespaces work.
class DaemonTest : public ::testing::Test {
protected:
    // What to cover besides the daemon's own system paths.
    virtual PrivatePathsOptions pathOptions() const { return PrivatePathsOptions(); }

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root";
        if (!enterPrivateMountNamespace()) GTEST_SKIP() << "no private mount namespace";
        m_paths.reset(new PrivatePaths(pathOptions()));
        if (!m_paths->ok()) GTEST_SKIP() << "the system paths cannot be covered";
        if (pathOptions().fresh) return;
        { std::ofstream(kLogPath).flush(); }
        chmod(kLogPath, 0600);
        ASSERT_TRUE(copyExecutable(KVX_DAEMON_BINARY, kDaemonPath));
        makeFolders(kSettingsFolder, 0700);
    }
    void TearDown() override {
        m_daemon.reset();
        m_paths.reset();
    }

#ifdef KVX_PROBE_BINARY
    // kvx_ipc_probe under another name (the notifier's, the proxy's, ...).
    void installProbe(const std::string& path) {
        ASSERT_TRUE(copyExecutable(KVX_PROBE_BINARY, path));
    }
#endif

    // The options the daemon starts with ("key=value" lines).
    void writeOptions(const std::string& text) {
        std::ofstream(kOptionsPath) << text;
        chmod(kOptionsPath, 0600);
    }

    // Starts `kvx-client-daemon -e` (the installed one unless `program` says
    // otherwise) and waits until it has started and, with `waitForSocket`,
    // until its socket is up.
    void startDaemon(bool waitForSocket = true, const std::string& program = kDaemonPath) {
        m_logStart = readFile(kLogPath).size();
        m_daemon.reset(new Child());
        ASSERT_TRUE(m_daemon->start({program, "-e"}));
        ASSERT_TRUE(waitForLog("daemon started", m_logStart)) << readFile(kLogPath);
        if (waitForSocket) {
            ASSERT_TRUE(waitForLog("is up and running.", m_logStart));
        }
    }
    // The wait status of the daemon after `signal`.
    int signalDaemon(int signal) {
        kill(m_daemon->pid(), signal);
        return m_daemon->wait();
    }
    // The exit code after SIGTERM, -1 when it did not exit.
    int stopDaemon() {
        const int status = signalDaemon(SIGTERM);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // As stopDaemon, for a daemon that may hang in its stop: -1 when it has
    // not exited `guard` after SIGTERM (a hang guard only), and it is killed.
    int stopDaemonWithin(std::chrono::seconds guard) {
        kill(m_daemon->pid(), SIGTERM);
        int status = -1;
        if (!m_daemon->waitFor(guard, &status)) {
            kill(m_daemon->pid(), SIGKILL);
            m_daemon->wait();
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string log() const {
        return readFile(kLogPath);
    }
    // The log from the last start on.
    std::string logSinceStart() const {
        return log().substr(std::min(m_logStart, log().size()));
    }
    std::string options() const {
        return readFile(kOptionsPath);
    }
    // Call at the end of a test: none of `values` (matches, user text,
    // personal fields the test handed the daemon) is in the log or its
    // rotated copy.
    void expectNotLogged(const std::vector<std::string>& values) const {
        const std::string text = readFile(std::string(kLogPath) + ".1") + log();
        for (const std::string& value : values) {
            const size_t at = text.find(value);
            EXPECT_EQ(at, std::string::npos)
                << "'" << value << "' in the log line: "
                << (at == std::string::npos
                        ? ""
                        : text.substr(text.rfind('\n', at) + 1, text.find('\n', at) - text.rfind('\n', at) - 1));
        }
    }

    std::unique_ptr<PrivatePaths> m_paths;
    std::unique_ptr<Child> m_daemon;
    size_t m_logStart = 0;
};

// The daemon against the mock management server: `serverOptions` points it
// there, `serve` gives the rules of a server that registers the agent.
class DaemonServerTest : public DaemonTest {
protected:
    void SetUp() override {
        DaemonTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_serverDir.reset(new TempDir());
        m_server.reset(new MockManagementServer(m_serverDir->path()));
    }
    void TearDown() override {
        m_daemon.reset();
        m_server.reset();
        m_serverDir.reset();
        DaemonTest::TearDown();
    }

    // Options naming the mock server and its CA. Every wait of the daemon
    // is in units of 20 ms: a ping every 300 ms, a silent ping every 1.2 s,
    // a log upload every 1.2 s. An on-access decision keeps its deadline of
    // 10 s, so that no verdict depends on the machine's speed. `extra` lines
    // follow.
    std::string serverOptions(const std::string& extra = "filter_ql=37,52\n") const {
        return "ws_server=127.0.0.1\nws_port=" + std::to_string(m_server->port()) +
               "\nws_cafile=" + m_server->caFile() +
               "\ntime_unit_ms=20\nonaccess_time_unit_ms=1000\nrefreshinterval=15\ncompletelogupload=1\n" + extra;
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

    // Serves content-aware `policies` (policy name -> its items) with `hash`
    // as a server does, in the reply to a ping whose hash differs (the first
    // one; at most the first `times` pings when `times` > 0), after
    // `extraRules`, starts the daemon and waits until policy `loaded` is in.
    void startWithPolicies(const reply::Node& policies, const std::string& hash, const std::string& loaded,
                           int times = 0, std::vector<std::string> extraRules = {}) {
        extraRules.push_back(reply::pingRule(reply::contentPing(policies, hash), times));
        serve(extraRules);
        startDaemon();
        waitForPolicy(loaded);
    }
    // Waits until policy `loaded` is in and in force, in a daemon started
    // without policies: each policy is logged as loaded before the
    // configuration takes them, and taking the first ones turns content-aware
    // protection on.
    void waitForPolicy(const std::string& loaded) {
        ASSERT_TRUE(waitForLog("Finished loading policy: " + loaded, m_logStart)) << logSinceStart();
        ASSERT_TRUE(waitForLog("CAP status changed to: Active", m_logStart)) << logSinceStart();
    }

    // The requests of one SOAP method ("GetServerInfo": the console's JSON).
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
    // Waits until the replies to the next `n` pings have been applied: one
    // thread pings and applies the reply before its next ping.
    bool waitForPingsApplied(size_t n = 1) { return waitForRequests("Ping", requests("Ping").size() + n + 1); }
    // The items of the QuickLogs uploads so far that carry an event of `type`.
    std::vector<std::string> uploadedItems(int type) {
        const std::string tag = "<m:EvtType>" + std::to_string(type) + "</m:EvtType>";
        std::vector<std::string> items;
        for (const RecordedRequest& r : requests("QuickLogs")) {
            for (size_t at = r.body.find("<m:item>"); at != std::string::npos; at = r.body.find("<m:item>", at + 1)) {
                const std::string item = r.body.substr(at, r.body.find("</m:item>", at) - at);
                if (item.find(tag) != std::string::npos) items.push_back(item);
            }
        }
        return items;
    }
    // An uploaded event of `type` that holds `text`.
    bool uploaded(int type, const std::string& text = "") {
        for (const std::string& item : uploadedItems(type))
            if (item.find(text) != std::string::npos) return true;
        return false;
    }
    // An event of `type` whose "file name|file type" holds `text`, in the
    // events log or, once uploaded (uploaded rows leave the log), in an upload.
    bool recorded(int type, const std::string& text) { return recordedId(type, text) != 0; }
    // The id of such an event (0 while neither place has it): the row's, or
    // the upload's "LogId" less the install instance it was made with.
    uint64_t recordedId(int type, const std::string& text) {
        const std::string rows = sqliteQuery(kDatabasePath,
                                             "select event_id || '|' || file_name || '|' || file_type from events_log "
                                             "where event_type = " +
                                                 std::to_string(type));
        for (size_t begin = 0; begin < rows.size();) {
            size_t end = rows.find('\n', begin);
            if (end == std::string::npos) end = rows.size();
            const std::string row = rows.substr(begin, end - begin);
            const size_t bar = row.find('|');
            if (bar != std::string::npos && row.find(text, bar + 1) != std::string::npos)
                return std::stoull(row.substr(0, bar));
            begin = end + 1;
        }
        auto element = [](const std::string& item, const std::string& name) {
            const std::string open = "<m:" + name + ">";
            const size_t at = item.find(open);
            if (at == std::string::npos) return std::string();
            const size_t begin = at + open.size();
            return item.substr(begin, item.find("</m:" + name + ">", begin) - begin);
        };
        for (const std::string& item : uploadedItems(type)) {
            if ((element(item, "FileName") + "|" + element(item, "FileNameType")).find(text) == std::string::npos)
                continue;
            const std::string logId = element(item, "LogId");
            const std::string instance =
                sqliteQuery(kDatabasePath, "select val from settings where key = 'instanceId'");
            if (logId.empty() || instance.empty() ||
                (logId + instance).find_first_not_of("0123456789") != std::string::npos)
                return 0;  // the database was busy: asked again
            return std::stoull(logId) - std::stoull(instance);
        }
        return 0;
    }

    std::unique_ptr<TempDir> m_serverDir;
    std::unique_ptr<MockManagementServer> m_server;
};

#ifdef KVX_PROBE_BINARY
// The lines a listener at a notifier socket printed (kvx_ipc_probe listen,
// installed at the notifier's path), collected on a thread of their own.
class NotifierListener {
public:
    // As root at the root's notifier socket, or as `uid` at that user's.
    explicit NotifierListener(std::string socketPath = kRootNotifierSocket, uint32_t uid = 0)
        : m_socket(std::move(socketPath)), m_uid(uid) {}
    // The first message that begins with `late` (when not empty) is answered
    // only after the daemon gave up waiting for it.
    bool start(const std::string& late = "") {
        std::vector<std::string> argv = {kNotifierPath, "listen", m_socket, "1000"};
        if (m_uid != 0) argv.insert(argv.end(), {"--uid", std::to_string(m_uid)});
        if (!late.empty()) argv.insert(argv.end(), {"--late", late});
        if (!m_child.start(argv) || m_child.readLine() != "ready") return false;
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
        unlink(m_socket.c_str());
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // The messages as sent (the probe prints TAB and LF as "\t" and "\n").
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const std::string& line : lines()) {
            std::string message;
            for (size_t i = 0; i < line.size(); ++i) {
                if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == 't' || line[i + 1] == 'n')) {
                    message += line[++i] == 't' ? '\t' : '\n';
                } else {
                    message += line[i];
                }
            }
            out.push_back(message);
        }
        return out;
    }
    // The last message that begins with `prefix`; empty when none came.
    std::string lastMessage(const std::string& prefix) {
        std::string found;
        for (const std::string& message : messages()) {
            if (message.compare(0, prefix.size(), prefix) == 0) found = message;
        }
        return found;
    }

private:
    std::string m_socket;
    uint32_t m_uid;
    Child m_child;
    std::thread m_reader;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
#endif

// While it lives, programs started run AddressSanitizer without its
// quarantine: freed memory is used again at once, as without it, so that
// their resident sizes tell what they hold.
class NoAsanQuarantine {
public:
    NoAsanQuarantine() {
        const char* asan = getenv("ASAN_OPTIONS");
        m_set = asan != nullptr;
        m_saved = asan ? asan : "";
        setenv("ASAN_OPTIONS", (m_saved + (m_saved.empty() ? "" : ":") + "quarantine_size_mb=0").c_str(), 1);
    }
    ~NoAsanQuarantine() {
        if (m_set) {
            setenv("ASAN_OPTIONS", m_saved.c_str(), 1);
        } else {
            unsetenv("ASAN_OPTIONS");
        }
    }
    NoAsanQuarantine(const NoAsanQuarantine&) = delete;
    NoAsanQuarantine& operator=(const NoAsanQuarantine&) = delete;

private:
    bool m_set = false;
    std::string m_saved;
};

}  // namespace kvx::test
