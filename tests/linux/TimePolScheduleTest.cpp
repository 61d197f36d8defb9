// The outside-hours schedule built from its option text.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "LogCapture.h"
#include "TestUtil.h"
#include "base/KvxContext.h"
#include "linux/KvxDlpAppServices.h"

namespace {

using Hours = std::map<uint32_t, std::pair<uint32_t, uint32_t>>;

class TimePolScheduleTest : public ::testing::Test {
protected:
    void SetUp() override { m_context.reset(new KvxContext(m_dir.file("settings"), m_dir.file("data"))); }
    void TearDown() override { m_context.reset(); }

    // The weekdays 0..9 that have hours after building from `text`.
    Hours build(const std::string& text) {
        m_context->optionsStore.setOptionString("use_outside_hours_policies", text, false);
        m_context->appServices.buildTimePolSchedule();
        Hours hours;
        for (uint32_t day = 0; day < 10; ++day) {
            uint32_t start = 7, end = 7;
            if (m_context->appServices.getTimePolicyHours(day, start, end)) {
                hours[day] = {start, end};
            } else {
                EXPECT_EQ(start, 7u);
                EXPECT_EQ(end, 7u);
            }
        }
        return hours;
    }

    kvx::test::TempDir m_dir;
    std::unique_ptr<KvxContext> m_context;
};

TEST_F(TimePolScheduleTest, EntriesBecomeSecondsAfterMidnight) {
    struct Case {
        const char* text;
        Hours hours;
    };
    const Case cases[] = {
        {"1,8:30-17", {{1, {30600, 61200}}}},
        {"1,8:30-17|2,8:30-17:00|", {{1, {30600, 61200}}, {2, {30600, 61200}}}},
        {"5,22-6", {{5, {79200, 108000}}}},              // past midnight
        {"3,9-9", {{3, {32400, 32400 + 86400}}}},        // a whole day
        {"2,8-12|2,13-17", {{2, {28800, 43200}}}},       // the first of a weekday wins
        {"4,25-1", {}},                                  // a start a day after the end
        {"", {}},
        {"1-8-17|2 8-17", {}},                           // no ','
        {"6,8:00", {}},                                  // no '-'
        {"x,8-17|0,9-10", {{0, {28800, 61200}}}},        // no digits read as 0
        {"1,8-17|bad|6,0:15-0:45", {{1, {28800, 61200}}, {6, {900, 2700}}}},
    };
    for (const Case& c : cases) EXPECT_EQ(build(c.text), c.hours) << c.text;
}

TEST_F(TimePolScheduleTest, RebuildReplacesTheTableAndLogsEveryEntry) {
    kvx::test::LogCapture log;
    EXPECT_EQ(build("2,8-12|2,13-17").size(), 1u);
    EXPECT_TRUE(log.has("Time policies schedule: adding weekday 2, hours 8(28800)---12(43200)"));
    EXPECT_TRUE(log.has("Time policies schedule: adding weekday 2, hours 13(46800)---17(61200)"));
    EXPECT_EQ(build("4,1-2"), (Hours{{4, {3600, 7200}}}));
    m_context->appServices.clearTimePolSchedule();
    uint32_t start = 0, end = 0;
    EXPECT_FALSE(m_context->appServices.getTimePolicyHours(4, start, end));
}

}  // namespace
