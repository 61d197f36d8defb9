// A data-at-rest order in the running daemon leaves content-aware protection
// as the content policies set it: after an order that carries no policy the
// USB stick of StickDaemonTest.h stays guarded and the watch on the fixed
// folders (the mount of "/home") stays in place.

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "AccessProbe.h"
#include "StickDaemonTest.h"

using namespace kvx::test;

namespace {

using reply::list;
using reply::map;
using reply::text;

const char kSensitive[] = "employee record, SSN 015-29-6379\n";

class DataAtRestOnAccessE2ETest : public StickDaemonTest {
protected:
    void fillStick() override { std::ofstream(secret()) << kSensitive; }
    static std::string secret() { return std::string(kStick) + "/secret.txt"; }
    std::string homeMark() { return fanotifyMarkOn(m_daemon->pid(), "/home"); }
};

}  // namespace

// The content policy denies a sensitive read from the stick; a stop order
// for data at rest, with no policy of its own, changes nothing of that.
TEST_F(DataAtRestOnAccessE2ETest, AnOrderWithoutPoliciesKeepsContentAwareProtection) {
    startWithStickPolicy("filter_ql=29\n", "1", map({{"ssn", map({{"us", text("1")}})}}));
    if (HasFatalFailure()) return;
    ASSERT_EQ(readError(secret()), EPERM) << logSinceStart();
    ASSERT_TRUE(eventually([&] { return !homeMark().empty(); })) << logSinceStart();

    const size_t from = log().size();
    serve({reply::pingRule(map({{"actions", list(std::vector<reply::Node>{})},
                                {"DataRestResponse", map({{"sdr_action", text("3")}, {"sdr_scan_id", text("E2E2")}})},
                                {"DataRestHashPolicies", text("DH0")}}),
                           1)});
    ASSERT_TRUE(waitForLog("SDR action (old -> new): 'empty scan action' -> 'stopDiscovery'", from)) << logSinceStart();
    // The order is applied on the thread that pings: two pings later it is done.
    const size_t pings = requests("Ping").size();
    ASSERT_TRUE(waitForRequests("Ping", pings + 2));
    EXPECT_EQ(readError(secret()), EPERM) << logSinceStart();
    EXPECT_FALSE(homeMark().empty()) << logSinceStart();
    EXPECT_EQ(stopDaemon(), 0);
}
