#include "util/TimeUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Runs the test body under a time zone far from UTC, restoring the old one.
class FarTimeZone {
public:
    FarTimeZone() {
        const char* tz = getenv("TZ");
        if (tz) m_old = tz;
        m_had = tz != nullptr;
        setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14
        tzset();
    }
    ~FarTimeZone() {
        if (m_had) {
            setenv("TZ", m_old.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::string m_old;
    bool m_had = false;
};

TEST(TimestampTest, ParseReadsUtcWhateverTheLocalZone) {
    FarTimeZone tz;
    struct Case {
        const char* text;
        int64_t seconds;
    };
    const Case cases[] = {
        {"2024-03-05 07:08:09", 1709622489},
        {"2024-03-05", 1709596800},           // midnight UTC
        {"2024", 1703980800},                 // 2023-12-31 00:00:00: month 0, day 0 normalised
        {"2024-03-05T07:08:09", 1709596800},  // no blank: the time is not read
        {"2024-03-05 07", 1709622000},
        {"1970-01-01 00:00:00", 0},
        {"2024-02-30 00:00:00", 1709251200},  // out of range day normalised to 2024-03-01
        {"  2024-03-05 07:08:09", 1709622489},
    };
    for (const Case& c : cases) {
        Timestamp t(true);
        t.tvUsec = 5;
        t.parse(c.text);
        EXPECT_EQ(t.seconds(), c.seconds) << c.text;
        EXPECT_EQ(t.microseconds(), 0) << c.text;
    }
}

TEST(TimestampTest, ParseOfNullOrNonNumberGivesYearZeroOrZero) {
    Timestamp t(true);
    t.parse(nullptr);
    EXPECT_EQ(t.seconds(), 0);
    EXPECT_EQ(t.microseconds(), 0);

    Timestamp y0;
    y0.parse("0000-01-01 00:00:00");
    Timestamp junk;
    junk.parse("hello");
    // Year 0, month January, day 0: one day before 0000-01-01.
    EXPECT_EQ(junk.seconds(), y0.seconds() - 86400);
}

TEST(TimestampTest, ParseOfHugeFieldsDoesNotOverflow) {
    Timestamp t;
    t.parse("99999999999999999999-99999999999-9999999999 99999999999:9999999999:99999999999");
    Timestamp neg;
    neg.parse("-99999999999999999999");
    SUCCEED();  // reaching here without a sanitizer report is the check
}

TEST(TimestampTest, ArithmeticIgnoresMicroseconds) {
    Timestamp a;
    a.parse("2024-03-05 07:08:09");
    Timestamp b;
    b.assign(a);
    EXPECT_EQ(b.seconds(), a.seconds());
    b.addSeconds(90);
    b.tvUsec = 999999;
    EXPECT_EQ(b.diffSeconds(a), 90);
    EXPECT_EQ(a.diffSeconds(b), -90);
    b.addSeconds(-100);
    EXPECT_EQ(b.diffSeconds(a), -10);
}

TEST(TimestampTest, NowFlag) {
    EXPECT_EQ(Timestamp().seconds(), 0);
    EXPECT_EQ(Timestamp(false).microseconds(), 0);
    Timestamp now(true);
    EXPECT_GT(now.seconds(), 1700000000);
    EXPECT_GE(now.microseconds(), 0);
    EXPECT_LT(now.microseconds(), 1000000);
}

TEST(FormatTimeTest, SeparatorPairsInUtc) {
    FarTimeZone tz;
    const time_t t = 1709622489;
    struct Case {
        char date;
        char time;
        const char* expected;
    };
    const Case cases[] = {
        {'-', ':', "2024-03-05 07:08:09"},
        {'/', ':', "2024/03/05 07:08:09"},
        {'-', '-', "2024-03-05 07-08-09"},
    };
    for (const Case& c : cases) {
        std::string out = "old";
        EXPECT_EQ(&formatTime(&t, out, false, c.date, c.time), &out);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(FormatTimeTest, LocalFlagUsesTheLocalZone) {
    FarTimeZone tz;  // UTC+14 at this date
    const time_t t = 1709622489;
    std::string out;
    formatTime(&t, out, true, '-', ':');
    EXPECT_EQ(out, "2024-03-05 21:08:09");
    struct tm tmv = {};
    timeToTm(&t, &tmv, true);
    EXPECT_EQ(tmv.tm_hour, 21);
    timeToTm(&t, &tmv, false);
    EXPECT_EQ(tmv.tm_hour, 7);
    EXPECT_EQ(tmv.tm_mon, 2);
}

TEST(FormatTimeTest, SeparatorTextsAndLengthCap) {
    const time_t t = 1709622489;
    std::string out;
    formatTimeSeparators(&t, out, false, "-", "_", ".");
    EXPECT_EQ(out, "2024-03-05_07.08.09");
    formatTimeSeparators(&t, out, false, "", "", "");
    EXPECT_EQ(out, "20240305070809");
    formatTimeSeparators(&t, out, false, "--", "   ", "::");
    EXPECT_EQ(out, "2024--03--05   07::08::09");
    formatTimeSeparators(&t, out, false, "------", "------", "------");
    EXPECT_EQ(out.size(), 31u);
    EXPECT_EQ(out, "2024------03------05------07---");
}

}  // namespace
