// The daemon's server link against a hostile or silent management server:
// a stop cuts a request the server never answers, and a reply larger than
// the reply limit is refused while it arrives without costing more memory
// than the limit.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "DaemonTest.h"

namespace {

using namespace kvx::test;

// A guard against a hang only: what the test proves is the order of the
// stop (the request cut, none started, the process ended). How long the stop
// takes is measured in bench/DaemonStopBench.cpp.
const auto kHangGuard = std::chrono::seconds(90);

class ServerLinkTest : public DaemonServerTest {};

}  // namespace

// The console accepts the connection and never answers: SIGTERM and
// `kvx-client-daemon -t` each cut the pending request (its own time-out
// would log a failure instead), start no new one (no "Register" after the
// cut "GetServerInfo") and end the daemon.
TEST_F(ServerLinkTest, StopCutsARequestTheServerNeverAnswers) {
    for (const bool useTerminate : {false, true}) {
        SCOPED_TRACE(useTerminate ? "-t" : "SIGTERM");
        m_server->setRules({R"({"reply": {"action": "hang"}})"});
        m_server->clearRequests();
        writeOptions(serverOptions());
        startDaemon();
        ASSERT_TRUE(waitForRequests("GetServerInfo", 1)) << logSinceStart();
        const pid_t pid = m_daemon->pid();

        Child terminate;
        if (useTerminate) {
            ASSERT_TRUE(terminate.start({kDaemonPath, "-t"}));
            terminate.closeInput();
            EXPECT_EQ(terminate.readLine(), "Waiting for the service kvx-client-daemon to stop...");
        } else {
            kill(pid, SIGTERM);
        }
        int status = -1;
        ASSERT_TRUE(m_daemon->waitFor(kHangGuard, &status)) << "still running; log:\n" << logSinceStart();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        if (useTerminate) {
            int terminateStatus = -1;
            ASSERT_TRUE(terminate.waitFor(kHangGuard, &terminateStatus));
            EXPECT_TRUE(WIFEXITED(terminateStatus) && WEXITSTATUS(terminateStatus) == 0) << terminateStatus;
        }
        const std::string log = logSinceStart();
        EXPECT_EQ(missingInOrder(log, {"'GetServerInfo' request cancelled: the daemon is stopping", "daemon stopped"}),
                  "")
            << log;
        EXPECT_EQ(log.find("Failed to send 'GetServerInfo'"), std::string::npos) << log;
        EXPECT_TRUE(requests("Register").empty()) << log;
    }
}

// A Ping reply far over the limit ("ws_reply_max_mb"), streamed or announced
// with its length, is refused and logged; the daemon goes on pinging, and its
// peak memory grew by less than twice the limit.
TEST_F(ServerLinkTest, ReplyOverTheLimitIsRefusedWhileItArrives) {
    const long limitKb = 16 * 1024;
    writeOptions(serverOptions("ws_reply_max_mb=16\n"));
    serve();
    {
        NoAsanQuarantine noQuarantine;
        startDaemon();
    }
    ASSERT_TRUE(waitForRequests("Ping", 1)) << logSinceStart();
    const pid_t pid = m_daemon->pid();
    const long before = peakKb(pid);
    ASSERT_GT(before, 0);

    for (const bool chunked : {true, false}) {
        SCOPED_TRACE(chunked ? "streamed" : "announced length");
        const size_t from = log().size();
        // 512 MiB: held whole, it would pass the bound many times over.
        serve({R"({"soap_method": "Ping", "times": 1, "reply": {"stream": {"size": 536870912, "chunked": )" +
               std::string(chunked ? "true" : "false") + "}}}"});
        ASSERT_TRUE(waitForLog("Reply to 'Ping' refused: larger than 16777216 bytes", from)) << log().substr(from);
        const size_t pings = requests("Ping").size();
        EXPECT_TRUE(waitForRequests("Ping", pings + 1)) << log().substr(from);
        EXPECT_TRUE(waitForLog("Ping HTTP 200", from)) << log().substr(from);
        EXPECT_EQ(kill(pid, 0), 0);
    }
    const long after = peakKb(pid);
    EXPECT_LT(after - before, 2 * limitKb) << "VmHWM " << before << " kB -> " << after << " kB";
    EXPECT_EQ(stopDaemon(), 0);
}
