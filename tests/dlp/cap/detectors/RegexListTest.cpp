// A policy's expression list: splitting items into pattern and name,
// dropping invalid patterns, and loading one policy's records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ThreatReportTestSupport.h"
#include "dlp/cap/detectors/RegexList.h"

namespace {

using kvx::test::reports::detectorPolicy;
using kvx::test::reports::DetectorPolicyPtr;
using kvx::test::reports::LogCapture;
using kvx::test::reports::RecordingScanContext;

TEST(RegexListTest, ItemsSplitAtTheFirstSeparator) {
    struct Case {
        const char* item;
        const char* pattern;
        const char* name;
    };
    // The separator counts only with a blank on each side, so "a|&&|b" stays one pattern with an
    // empty name. After the first separator the rest is the name as it stands: "a|b |&&| x |&&| y"
    // gives "a|b" and "x |&&| y".
    const Case cases[] = {
        {"\\d{3}-\\d{4} |&&| Phone", "\\d{3}-\\d{4}", "Phone"},
        {"a|b |&&| x |&&| y", "a|b", "x |&&| y"},
        {"no name at all", "no name at all", ""},
        {"a|&&|b", "a|&&|b", ""},
        {"pattern |&&| ", "pattern", ""},
        {" |&&| name", "", "name"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const RegexRecord r = splitRegexListItem(c.item);
        EXPECT_EQ(c.pattern, r.pattern) << c.item;
        EXPECT_EQ(c.name, r.name) << c.item;
    }
}

TEST(RegexListTest, InvalidPatternsAreDropped) {
    LogCapture log;
    const std::vector<RegexRecord> records =
        readPolicyRegexList({"\\d+ |&&| digits", "(open |&&| broken", "plain", "[b-a]"});
    // The two valid items keep their input order, so "plain" moves up from index 2 to 1.
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ((RegexRecord{"\\d+", "digits"}), records[0]);
    EXPECT_EQ((RegexRecord{"plain", ""}), records[1]);
    // The message quotes '(open' without its name, since the check runs on the pattern after the
    // split.
    EXPECT_TRUE(log.has("DEBUG The regex: '(open' is invalid")) << log.text();
    EXPECT_TRUE(log.has("DEBUG The regex: '[b-a]' is invalid")) << log.text();
}

TEST(RegexListTest, OnePolicysRecordsAreSortedAndDeduplicated) {
    LogCapture log;
    auto policy = detectorPolicy("p", 0, 1);
    RegularExpressions rx;
    // Pattern and name together identify a record: the five collapse to (a, A), (a, other) and (b,
    // B).
    addRegexList(rx, {{"b", "B"}, {"a", "A"}, {"b", "B"}, {"a", "A"}, {"a", "other"}}, policy);
    EXPECT_EQ(3u, rx.size());
    EXPECT_TRUE(log.has("Loaded 3 regular expressions")) << log.text();

    RecordingScanContext ctx({policy});
    const std::string text = "b a";
    rx.scanText(text.data(), text.size(), ctx);
    // Both "a" records report the single "a" in the text, and "b" adds the third report.
    ASSERT_EQ(3u, ctx.reports.size());
    for (const auto& r : ctx.reports) EXPECT_EQ(1u, r.policies.size()) << r.detail;
}

}  // namespace
