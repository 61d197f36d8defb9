// The built kvx-client-daemon, run as root in a private mount namespace.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <regex>

#include "DaemonTest.h"
#include "SystemBus.h"
#include "TestUtil.h"
#include "linux/ServiceBase.h"

using namespace kvx::test;

namespace {

const char kDescription[] = "Ombrexa Client Daemon enforces data loss prevention policies on this computer.";

int countEvents(int type) {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(kDatabasePath, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM events_log WHERE event_type = ?", -1, &statement, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_int(statement, 1, type);
            if (sqlite3_step(statement) == SQLITE_ROW) count = sqlite3_column_int(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

class DaemonE2ETest : public DaemonTest {
protected:
    void SetUp() override {
        DaemonTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        installProbe(kNotifierPath);
        installProbe(kProxyPath);
        installProbe(kOtherPath);
    }

    // The log lines of one request: from its "Received" line to the end.
    std::string linesOf(const std::string& excerpt) {
        std::string text = log();
        size_t at = text.find("Received: '" + excerpt);
        return at == std::string::npos ? std::string() : text.substr(at);
    }
};

struct SignalCase {
    const char* name;
    int signal;
    const char* got;
    const char* slot;
};

class DaemonSignalTest : public DaemonE2ETest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(DaemonSignalTest, StartsAndStopsInOrder) {
    startDaemon();
    const std::string started = log();
    EXPECT_TRUE(std::regex_search(started, std::regex("INFO  Start Ombrexa, version: 1\\.8\\.1\\.5 at: "
                                                      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC")));
    EXPECT_EQ(missingInOrder(started, {"kvx-client-daemon service start", "  - linux distro: Ubuntu 20.04",
                                       "  - kvx-client version: 1.8.1.5", "Start Ombrexa", "initialize KVX context",
                                       "initialize KVX context OK", "create server communication thread.",
                                       "create server communication thread OK", "start ipc server thread",
                                       "start ipc server thread OK", "create device events thread",
                                       "create device events thread OK", "create device checker thread.",
                                       "create device checker thread OK", "enable notifications",
                                       "enable notifications OK", "daemon started"}),
              "");
    struct stat st;
    ASSERT_EQ(lstat(kSocketPath, &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0766u);
    EXPECT_NE(readFile(kOptionsPath).find("kvx_stopped_correctly=0\n"), std::string::npos);

    const int status = signalDaemon(GetParam().signal);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(missingInOrder(log(),
                             {GetParam().got,
                              GetParam().slot,
                              "stopping the Ombrexa daemon",
                              "disable notifications",
                              "requesting logs upload thread to stop.",
                              "logs upload thread stopped; exit code:",
                              "requesting device checker thread to stop.",
                              "device checker thread stopped; exit code:",
                              "cancel listening to device events",
                              "save device events thread data OK",
                              "device events thread stopped; exit code:",
                              "requesting ipc server thread to stop.",
                              "stop requested",
                              "ipc server stopped",
                              "requesting server communication thread to stop.",
                              "server communication thread stopped; exit code:",
                              "The KVX context is about to be destroyed.",
                              "daemon stopped",
                              "INFO  stopped ",
                              "quitting",
                              "kvx-client-daemon service stop"},
                             m_logStart),
              "");
    EXPECT_FALSE(exists(kSocketPath));
    EXPECT_NE(readFile(kOptionsPath).find("kvx_stopped_correctly=1\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, DaemonSignalTest,
                         ::testing::Values(SignalCase{"Term", SIGTERM, "got SIGTERM", "got QtSigTerm; stopping..."},
                                           SignalCase{"Int", SIGINT, "got SIGTINT", "got QtSigInt; stopping..."},
                                           SignalCase{"Hup", SIGHUP, "got SIGHUP", "got QtSigHup; stopping..."}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

TEST_F(DaemonE2ETest, AnswersOnlyTheNotifierAndTheProxy) {
    struct Case {
        const char* exe;
        const char* uid;  // null: root
        std::string request;
        std::string excerpt;
        bool accepted;
    } cases[] = {
        {kNotifierPath, nullptr, "GET:CASE1", "GET:CASE1", true},
        {kNotifierPath, "65534", "GET:CASE2", "GET:CASE2", false},  // not the console user
        {kOtherPath, nullptr, "GET:CASE3", "GET:CASE3", false},
        {kNotifierPath, nullptr, "\\nappName: KVXCbAgent\\nformat: CASE4\\nsize: 3\\nabc",
         "_appName: KVXCbAgent_format: CASE4", true},
        {kOtherPath, nullptr, "\\nappName: KVXCbAgent\\nformat: CASE5\\nsize: 3\\nabc",
         "_appName: KVXCbAgent_format: CASE5", false},
        {kProxyPath, nullptr, "netdlp auth_req\\r\\nCASE6", "netdlp auth_req__CASE6", true},
        {kProxyPath, "65534", "netdlp auth_req\\r\\nCASE7", "netdlp auth_req__CASE7", false},
        {kOtherPath, nullptr, "netdlp auth_req\\r\\nCASE8", "netdlp auth_req__CASE8", false},
    };
    startDaemon();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.excerpt);
        std::vector<std::string> argv{c.exe, "send", kSocketPath, c.request};
        if (c.uid) argv.insert(argv.end(), {"--uid", c.uid});
        RunResult result = runToEnd(argv);
        // A refused peer is closed at once, maybe before it has sent all.
        if (c.accepted) {
            EXPECT_EQ(result.exitCode(), 0);
        }
        EXPECT_EQ(result.output, "");  // nothing answers with text yet
        // Refused requests are not logged one by one.
        EXPECT_EQ(linesOf(c.excerpt).empty(), !c.accepted) << log();
    }
    // The refusals, once for each uid.
    EXPECT_NE(logSinceStart().find("received socket command from unauthorized peer!"), std::string::npos);
    // An accepted command reaches the command table.
    EXPECT_NE(linesOf("GET:CASE1").find("Replied: 21 bytes: 'ERROR:not implemented...'"), std::string::npos);
    EXPECT_NE(logSinceStart().find("peer: "), std::string::npos);
    EXPECT_EQ(signalDaemon(SIGTERM), 0);
}

TEST_F(DaemonE2ETest, SlowClientsDoNotHoldUpOthers) {
    startDaemon();
    Child silent;
    ASSERT_TRUE(silent.start({kNotifierPath, "silent", kSocketPath}));
    ASSERT_EQ(silent.readLine(), "connected");

    RunResult answered = runToEnd({kNotifierPath, "send", kSocketPath, "GET:WHILE_SILENT"});
    EXPECT_EQ(answered.exitCode(), 0);
    EXPECT_NE(linesOf("GET:WHILE_SILENT").find("Replied:"), std::string::npos);

    // A large request of an ordinary user (not the console user) is refused
    // unread.
    RunResult big = runToEnd({kNotifierPath, "send", kSocketPath, "GET:BIG", "--uid", "65534", "--size", "2000000"});
    EXPECT_NE(big.exitCode(), -1);
    EXPECT_TRUE(waitForLog("received socket command from unauthorized peer!", m_logStart));
    EXPECT_EQ(log().find("Received: 'GET:BIG"), std::string::npos);

    // Nobody waited for it, and it is dropped at the idle deadline.
    EXPECT_TRUE(waitForLog(" timed out; connection closed", m_logStart)) << logSinceStart();
    silent.closeInput();
    EXPECT_EQ(silent.readLine(), "closed");
    silent.wait();
    EXPECT_EQ(signalDaemon(SIGTERM), 0);
}

TEST_F(DaemonE2ETest, PushesOnlyToTheConsoleUsersNotifier) {
    // No logind in the namespace: no console user, so the uid-0 socket.
    const std::string notifierSocket = "/tmp/kvx_client_local_server_0";
    struct Case {
        const char* uid;
        bool delivered;
    } cases[] = {{"0", true}, {"65534", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        Child listener;
        ASSERT_TRUE(listener.start({kOtherPath, "listen", notifierSocket, "1", "--uid", c.uid}));
        ASSERT_EQ(listener.readLine(), "ready");
        startDaemon();
        EXPECT_EQ(signalDaemon(SIGTERM), 0);
        if (c.delivered) {
            EXPECT_EQ(listener.readLine(), "language\\t0");
        } else {
            EXPECT_NE(log().find("refused to send to: " + notifierSocket, m_logStart), std::string::npos);
            kill(listener.pid(), SIGTERM);
            EXPECT_EQ(listener.readAll(), "");
        }
        listener.wait();
        unlink(notifierSocket.c_str());
    }
}

TEST_F(DaemonE2ETest, UncleanStopIsReportedAtTheNextStart) {
    makeFolders("/opt/quorvex/share/apps/kvx-client", 0700);
    std::ofstream(kOptionsPath) << "filter_ql=37,52\n";  // the events the server asked for
    startDaemon();
    EXPECT_EQ(countEvents(52), 0);
    const int killed = signalDaemon(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(killed));
    EXPECT_NE(readFile(kOptionsPath).find("kvx_stopped_correctly=0\n"), std::string::npos);

    startDaemon();  // over the stale socket files of the killed run
    EXPECT_EQ(countEvents(52), 1);
    EXPECT_NE(log().find("Send force uninstall attempt", m_logStart), std::string::npos);

    // SIGUSR2 records the uninstall event and the daemon keeps running.
    kill(m_daemon->pid(), SIGUSR2);
    ASSERT_TRUE(waitForLog("got QtSigUsr2; uninstall...", m_logStart));
    for (int i = 0; i < 1500 && countEvents(37) < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(countEvents(37), 1);
    EXPECT_EQ(kill(m_daemon->pid(), 0), 0);
    EXPECT_EQ(signalDaemon(SIGTERM), 0);

    startDaemon();  // after an orderly stop
    EXPECT_EQ(signalDaemon(SIGTERM), 0);
    EXPECT_EQ(countEvents(52), 1);
}

TEST_F(DaemonE2ETest, ServiceCommandLine) {
    RunResult help = runToEnd({kDaemonPath, "-h"});
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_NE(help.output.find("-e, -exec"), std::string::npos);
    EXPECT_EQ(runToEnd({kDaemonPath, "-x"}).exitCode(), 1);
    EXPECT_EQ(runToEnd({kDaemonPath, "-t"}).exitCode(), 1);  // nothing runs

    startDaemon();
    RunResult version = runToEnd({kDaemonPath, "-v"});
    EXPECT_NE(version.output.find("kvx-client-daemon 1.8.1.5\n"), std::string::npos);
    EXPECT_NE(version.output.find("running: yes"), std::string::npos);
    EXPECT_EQ(runToEnd({kDaemonPath, "-c", "7"}).exitCode(), 0);
    EXPECT_TRUE(waitForLog("Got command with code: 7", m_logStart));
    EXPECT_EQ(runToEnd({kDaemonPath, "-p"}).exitCode(), 1);  // cannot be paused
    EXPECT_EQ(runToEnd({kDaemonPath, "-e"}).exitCode(), 1);  // a second service process

    const size_t beforeStop = readFile(kLogPath).size();
    EXPECT_EQ(runToEnd({kDaemonPath, "-t"}).exitCode(), 0);
    EXPECT_TRUE(waitForLog("daemon stopped", beforeStop));
    const int status = m_daemon->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Without an option the service starts in the background.
    const size_t beforeStart = readFile(kLogPath).size();
    EXPECT_EQ(runToEnd({kDaemonPath}).exitCode(), 0);
    EXPECT_TRUE(waitForLog("daemon started", beforeStart));
    EXPECT_TRUE(waitForLog("is up and running.", beforeStart));
    EXPECT_EQ(runToEnd({kDaemonPath, "-t"}).exitCode(), 0);
    EXPECT_TRUE(waitForLog("kvx-client-daemon service stop", beforeStart));
}

TEST_F(DaemonE2ETest, InstallWritesTheShippedUnit) {
    if (!m_paths->hasUnitFolder()) GTEST_SKIP() << "no " << kUnitFolder;
    const std::string unit = std::string(kUnitFolder) + "/kvx-client-daemon.service";
    EXPECT_EQ(runToEnd({kDaemonPath, "-i"}).exitCode(), 0);
    EXPECT_EQ(readFile(unit), readFile(KVX_SOURCE_DIR "/linux/kvx-client-daemon.service"));
    EXPECT_NE(readFile("/opt/quorvex/share/apps/kvx-client/services.conf").find("path=" + std::string(kDaemonPath)),
              std::string::npos);
    EXPECT_NE(runToEnd({kDaemonPath, "-v"}).output.find("installed: yes"), std::string::npos);

    EXPECT_EQ(runToEnd({kDaemonPath, "-u"}).exitCode(), 0);
    EXPECT_FALSE(exists(unit));
    EXPECT_NE(runToEnd({kDaemonPath, "-v"}).output.find("installed: no"), std::string::npos);
    EXPECT_EQ(runToEnd({kDaemonPath, "-u"}).exitCode(), 1);
}

// Without UDisks2 on the system bus the daemon says so in one line, not with
// an error pair at every query of its start-up wait.
TEST_F(DaemonE2ETest, SaysOnceThatUDisks2IsAbsent) {
    PrivateSystemBus bus;
    if (!bus.ok()) GTEST_SKIP() << "no dbus-daemon or python3-dbusmock";
    startDaemon();
    ASSERT_TRUE(eventually([&] { return logSinceStart().find("no filesystem list from UDisks2") != std::string::npos; },
                           std::chrono::seconds(120)))
        << logSinceStart();
    const std::string text = logSinceStart();
    size_t count = 0;
    for (size_t at = text.find("UDisks2 is not available ("); at != std::string::npos;
         at = text.find("UDisks2 is not available (", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << text;
    EXPECT_EQ(text.find("GetFilesystems() failed"), std::string::npos) << text;
    // The only line of the query itself.
    EXPECT_EQ(text.find("GetFilesystems]"), text.rfind("GetFilesystems]")) << text;
    EXPECT_EQ(stopDaemon(), 0);
}

}  // namespace
