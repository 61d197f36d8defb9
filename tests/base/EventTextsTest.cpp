#include <gtest/gtest.h>

#include <string>

#include "EventsLogTestSupport.h"
#include "base/EventLogUtil.h"

using kvx::test::EventsLogRig;

namespace {

// `rows` rows of 200 bytes in mixed states, ids from 1.
void fillLog(EventsLogRig& rig, int rows) {
    if (rows == 0) return;
    rig.query("with recursive n(x) as (select 1 union all select x + 1 from n where x < " + std::to_string(rows) +
              ") insert into events_log (event_type, event_time, event_state, field_size) "
              "select 5, '2024-01-01 00:00:00', x % 5, 200 from n");
}

}  // namespace

// The oldest rows go, whatever their state, once the log exceeds
// "locallogsize" MiB by more than one row; no value of the option empties
// the log.
TEST(EventTextsTest, PruneLogsSize) {
    struct Case {
        const char* name;
        const char* localLogSize;  // null: absent
        int rows;
        std::string left;  // count and smallest id
    } cases[] = {
        {"empty log", nullptr, 0, "0|NULL"},
        {"24 bytes over", nullptr, 5243, "5243|1"},
        {"1424 bytes over", "1", 5250, "5243|8"},
        {"zero counts as one", "0", 5250, "5243|8"},
        {"negative counts as one", "-3", 5250, "5243|8"},
        {"2048 MiB fits 64 bits", "2048", 5250, "5250|1"},
        {"very large", "2147483647", 5250, "5250|1"},
        {"two MiB", "2", 10490, "10486|5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventsLogRig rig;
        if (c.localLogSize) rig.options.setOptionString("locallogsize", c.localLogSize, false);
        fillLog(rig, c.rows);
        EXPECT_TRUE(EventLogUtil::pruneLogsSize(rig.database, rig.options));
        EXPECT_EQ(rig.query("select count(*), min(event_id) from events_log"), c.left);
    }
}

TEST(EventTextsTest, AppendEmailInfo) {
    struct Case {
        MailInfo mail;
        const char* text;
        const char* expected;
    } cases[] = {
        {{"s", "<r>", "", ""}, "x", "x -- Sender = s Recipients = [r]"},
        {{"", "", "c@d", ""}, "x", "x;c@d"},
        {{"", "r", "c", "b"}, "x", "x Recipients = r;c;b"},
        {{"Ann <a@b>", "", "", "<z>"}, "<x>", "[x] -- Sender = Ann [a@b];[z]"},
        {{}, "a<b>", "a[b]"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EventLogUtil::appendEmailInfo(c.mail, text);
        EXPECT_EQ(text, c.expected);
    }
}
