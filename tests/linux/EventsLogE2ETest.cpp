// The events log of the built kvx-client-daemon, run as root in a private
// mount namespace: what is in the database after a clean stop, after kill -9,
// and after the next start.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DaemonTest.h"
#include "base/EventsLogTestSupport.h"

using namespace kvx::test;

namespace {

class EventsLogE2ETest : public DaemonTest {
protected:
    void SetUp() override {
        DaemonTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The events the server asked for in an earlier run.
        writeOptions("filter_ql=37,52\n");
    }

    // SIGUSR2 records an uninstall event; returns once the daemon logged that
    // addEvent stored it with this id.
    void recordUninstallEvent(int expectedId) {
        kill(m_daemon->pid(), SIGUSR2);
        ASSERT_TRUE(waitForLog("Added event of type: 37, id: " + std::to_string(expectedId), m_logStart));
    }
    // The event types in the database, oldest first.
    std::string events() {
        return sqliteQuery(kDatabasePath,
                           "select group_concat(event_type, ',') from (select * from events_log order by event_id)");
    }

};

}  // namespace

TEST_F(EventsLogE2ETest, EventsSurviveACleanStop) {
    startDaemon();
    recordUninstallEvent(1);
    recordUninstallEvent(2);
    EXPECT_EQ(signalDaemon(SIGTERM), 0);
    EXPECT_EQ(events(), "37,37");
    EXPECT_FALSE(exists(std::string(kDatabasePath) + "-wal"));  // closed cleanly
}

// Once addEvent has returned an id, the row is in the file: killing the
// daemon right after loses nothing, and the next start hands the unsent rows
// to the log upload and reports the unclean stop.
TEST_F(EventsLogE2ETest, EventsSurviveKill9) {
    startDaemon();
    for (int id = 1; id <= 3; ++id) recordUninstallEvent(id);
    const int status = signalDaemon(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status));

    startDaemon();
    EXPECT_EQ(signalDaemon(SIGTERM), 0);
    EXPECT_EQ(events(), "37,37,37,52");
    // Nothing of the killed run waits for the server-communication thread.
    EXPECT_EQ(
        sqliteQuery(kDatabasePath, "select count(*) from events_log where event_type = 37 and event_state in (0, 1)"),
        "0");
    EXPECT_EQ(sqliteQuery(kDatabasePath, "pragma integrity_check"), "ok");
}

// The device checker trims the log to "locallogsize" MiB as it starts.
TEST_F(EventsLogE2ETest, LogIsPrunedAtStart) {
    startDaemon();
    EXPECT_EQ(signalDaemon(SIGTERM), 0);
    sqliteQuery(kDatabasePath,
                "with recursive n(x) as (select 1 union all select x + 1 from n where x < 6000) insert into "
                "events_log (event_type, event_time, event_state, field_size) select 5, '2024-01-01 00:00:00', "
                "x % 3, 200 from n");
    std::ofstream(kOptionsPath, std::ios::app) << "locallogsize=1\n";

    startDaemon();
    ASSERT_TRUE(waitForLog("deleting 151424 bytes worth of logs, 757 records", m_logStart));
    EXPECT_EQ(signalDaemon(SIGTERM), 0);
    EXPECT_EQ(sqliteQuery(kDatabasePath, "select count(*), min(event_id) from events_log"), "5243|758");
}
