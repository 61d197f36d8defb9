// The shared map of policy expressions: which policies a match is reported
// to, type ids, the stop rules, invalid UTF-8, loading, and scans running
// while the map is replaced.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ThreatReportTestSupport.h"
#include "dlp/cap/detectors/RegularExpressions.h"

namespace {

using kvx::test::reports::detectorPolicy;
using kvx::test::reports::DetectorPolicyPtr;
using kvx::test::reports::LogCapture;
using kvx::test::reports::RecordedThreat;
using kvx::test::reports::RecordingScanContext;
using Selected = std::vector<std::pair<std::string, uint32_t>>;

// Gives each test a fresh expression map and three policies whose regular-expression actions are
// 1, 3 and 0. A policy with action 0 is not reported with, even when an entry was loaded for it.
class RegularExpressionsTest : public ::testing::Test {
protected:
    DetectorPolicyPtr p1 = detectorPolicy("p1", 0, 1);
    DetectorPolicyPtr p2 = detectorPolicy("p2", 0, 3);
    DetectorPolicyPtr off = detectorPolicy("off", 0, 0);
    RegularExpressions rx;
    // Must be a deque: push_back leaves the existing strings where they are. In a vector, growth
    // could move short strings, whose bytes may lie inside the string object, and break the match
    // pointers in earlier reports.
    std::deque<std::string> kept;

    // Chosen for named strings. The caller keeps the text alive as long as the reports are read,
    // since they point into it.
    static bool scan(const RegularExpressions& r, RecordingScanContext& ctx, const std::string& text) {
        return r.scanText(text.data(), text.size(), ctx);
    }
    // A temporary text is kept for the reports that point into it.
    bool scan(const RegularExpressions& r, RecordingScanContext& ctx, std::string&& text) {
        // String literals arrive here as temporaries. kept.back() is an lvalue, so the call below
        // picks the static overload and does not recurse.
        kept.push_back(std::move(text));
        return scan(r, ctx, kept.back());
    }
    // Reads through the recorded match pointers, so the scanned text must still exist.
    static std::vector<std::string> texts(const RecordingScanContext& ctx) {
        std::vector<std::string> out;
        for (const auto& r : ctx.reports) out.push_back(r.text());
        return out;
    }
};

TEST_F(RegularExpressionsTest, EachMatchIsReportedWithTheEntrysPoliciesInTheContext) {
    rx.setRegExpContainer({{"\\d{3}-\\d{4}", "phone"}}, p1);
    rx.setRegExpContainer({{"\\d{3}-\\d{4}", "phone"}}, p2);
    // The same pattern and name loaded for two policies form one entry that carries both, so a
    // match gives one report and not two.
    EXPECT_EQ(1u, rx.size());

    RecordingScanContext ctx({p2, off, p1});
    const std::string text = "call 555-0100 or 555-0199";
    // With no answer function set, the context answers 0 to each report, and the scan runs to its
    // end and returns false.
    EXPECT_FALSE(scan(rx, ctx, text));
    ASSERT_EQ(2u, ctx.reports.size());
    const RecordedThreat& r = ctx.reports[0];
    EXPECT_EQ("regular-expression", r.contentType);
    // The pointer leads into the caller's buffer, not into a copy: "call " takes five bytes, so
    // the first number starts at offset 5.
    EXPECT_EQ(text.data() + 5, r.match);
    EXPECT_EQ(8u, r.length);
    // Each policy comes with its own action value. The context lists p2 first, yet p1 is reported
    // first; "off" is absent because the entry was not loaded for it.
    EXPECT_EQ((Selected{{"p1", 1}, {"p2", 3}}), r.policies);
    EXPECT_EQ(173u, r.typeId);
    EXPECT_EQ("phone", r.detail);
    // These checks use the copy made inside threatDetected, so they do not rely on the match
    // context still existing after the scan.
    EXPECT_EQ(text.data(), r.whereCopy.textBegin);
    EXPECT_EQ(text.data() + text.size(), r.whereCopy.textEnd);
    EXPECT_EQ(r.match, r.whereCopy.matchStart);
    EXPECT_EQ(0, r.whereCopy.extra[0]);
    EXPECT_EQ(-1, r.whereCopy.extra[1]);
    EXPECT_EQ(-1, r.whereCopy.extra[3]);
    EXPECT_EQ("555-0199", ctx.reports[1].text());

    // A context that holds only the second policy reports with it alone.
    RecordingScanContext only2({p2});
    scan(rx, only2, text);
    ASSERT_EQ(2u, only2.reports.size());
    EXPECT_EQ((Selected{{"p2", 3}}), only2.reports[0].policies);
}

TEST_F(RegularExpressionsTest, TypeIdsByExactName) {
    // Names compare with case, so "URL" gives 170 but "url" falls back to 173, as do the empty
    // name and unknown names.
    const std::pair<const char*, uint32_t> cases[] = {
        {"IPv4", 168}, {"IPv6", 169}, {"URL", 170}, {"url", 173}, {"ipv4", 173}, {"", 173}, {"Card numbers", 173},
    };
    for (const auto& c : cases) {
        // A new map for each case, because entries left from earlier cases would also match "x"
        // and raise the report count above one.
        RegularExpressions r;
        r.setRegExpContainer({{"x", c.first}}, p1);
        RecordingScanContext ctx({p1});
        scan(r, ctx, "x");
        ASSERT_EQ(1u, ctx.reports.size());
        EXPECT_EQ(c.second, ctx.reports[0].typeId) << c.first;
        EXPECT_EQ(c.first, ctx.reports[0].detail);
        EXPECT_EQ(c.second, RegularExpressions::typeIdForName(c.first));
    }
}

TEST_F(RegularExpressionsTest, EntriesWithoutAPolicyOfTheContextAreSkipped) {
    auto elsewhere = detectorPolicy("elsewhere", 0, 1);
    rx.setRegExpContainer({{"a", "first"}}, elsewhere);
    rx.setRegExpContainer({{"b", "second"}}, off);
    rx.setRegExpContainer({{"c", "third"}}, p1);
    // The policy of "first" is not in this context, and that of "second" is but has action 0. Only
    // "third" is left to run.
    RecordingScanContext ctx({p1, off});
    EXPECT_FALSE(scan(rx, ctx, "abc"));
    EXPECT_EQ(std::vector<std::string>{"c"}, texts(ctx));

    RecordingScanContext none;
    EXPECT_FALSE(scan(rx, none, "abc"));
    EXPECT_TRUE(none.reports.empty());
}

TEST_F(RegularExpressionsTest, EntriesRunInKeyOrder) {
    rx.setRegExpContainer({{"z", "n"}, {"b", "y"}, {"b", "x"}, {"\xC3\xA9", "n"}}, p1);
    RecordingScanContext ctx({p1});
    // The text holds the matches in the reverse of the expected pattern order, so the result shows
    // that entries run one after another over the whole text, not by match position.
    scan(rx, ctx, "\xC3\xA9 z b");
    std::vector<std::string> order;
    for (const auto& r : ctx.reports) order.push_back(r.text() + "/" + r.detail);
    // Byte order: "b" < "z" < "\xC3\xA9"; same pattern by name.
    EXPECT_EQ((std::vector<std::string>{"b/x", "b/y", "z/n", "\xC3\xA9/n"}), order);
}

TEST_F(RegularExpressionsTest, MatchThatIsNotUtf8TextIsDiscardedAndTheSearchGoesOn) {
    LogCapture log;
    rx.setRegExpContainer({{"\\S+", "word"}}, p1);
    RecordingScanContext ctx({p1});
    // \S+ also matches the two bytes FF FE, which are not valid UTF-8. That match is dropped
    // before it reaches the context, while the accented word passes.
    scan(rx, ctx, "ok \xFF\xFE ok2 \xC3\xA9t\xC3\xA9");
    EXPECT_EQ((std::vector<std::string>{"ok", "ok2", "\xC3\xA9t\xC3\xA9"}), texts(ctx));
    EXPECT_TRUE(log.has("WARN  Discarding regex match of 2 bytes, reason: invalid UTF-8 sequence")) << log.text();
    EXPECT_FALSE(log.has("\xFF\xFE")) << "matched bytes never reach the log";
}

TEST_F(RegularExpressionsTest, AnswerOfOneEndsTheScanWithTrue) {
    rx.setRegExpContainer({{"a", "A"}, {"b", "B"}}, p1);
    RecordingScanContext ctx({p1});
    // Answering 1 to the first "a" skips both the second "a" and the whole entry "b".
    ctx.answer = [](RecordingScanContext&, const RecordedThreat&) { return 1; };
    EXPECT_TRUE(scan(rx, ctx, "a a b"));
    EXPECT_EQ(std::vector<std::string>{"a"}, texts(ctx));
}

TEST_F(RegularExpressionsTest, StopFlagEndsTheScanWithFalse) {
    rx.setRegExpContainer({{"a", "A"}, {"b", "B"}}, p1);
    RecordingScanContext ctx({p1});
    // The answer 3 would not end the scan by itself; the flag does. The result stays false, so a
    // caller can tell this stop from an answer of 1.
    ctx.answer = [](RecordingScanContext& c, const RecordedThreat&) {
        c.stopScan = true;
        return 3;
    };
    EXPECT_FALSE(scan(rx, ctx, "a a b"));
    EXPECT_EQ(std::vector<std::string>{"a"}, texts(ctx));
}

TEST_F(RegularExpressionsTest, OtherAnswersGoOnThroughEveryEntry) {
    rx.setRegExpContainer({{"a", "A"}, {"b", "B"}}, p1);
    RecordingScanContext ctx({p1});
    ctx.answer = [](RecordingScanContext&, const RecordedThreat&) { return 2; };
    EXPECT_FALSE(scan(rx, ctx, "a a b"));
    EXPECT_EQ((std::vector<std::string>{"a", "a", "b"}), texts(ctx));
}

TEST_F(RegularExpressionsTest, LoadingAddsAndClearEmpties) {
    LogCapture log;
    rx.setRegExpContainer({{"a", "A"}}, p1);
    // "a" is already in the map and only "b" is new, so the count is 2 and not 3.
    rx.setRegExpContainer({{"b", "B"}, {"a", "A"}}, p2);
    EXPECT_EQ(2u, rx.size());
    EXPECT_TRUE(log.has("DEBUG Regular expressions list contains 2 items.")) << log.text();
    rx.clear();
    EXPECT_EQ(0u, rx.size());
    RecordingScanContext ctx({p1, p2});
    EXPECT_FALSE(scan(rx, ctx, "a b"));
    EXPECT_TRUE(ctx.reports.empty());
}

TEST_F(RegularExpressionsTest, PatternThatDoesNotCompileYieldsNothing) {
    LogCapture log;
    // Passed straight to the map, the broken pattern does not go through the filter of
    // readPolicyRegexList. It must not keep the valid entry from running.
    rx.setRegExpContainer({{"(", "broken"}, {"b", "fine"}}, p1);
    RecordingScanContext ctx({p1});
    scan(rx, ctx, "( b");
    EXPECT_EQ(std::vector<std::string>{"b"}, texts(ctx));
    EXPECT_TRUE(log.has("failed to compile regex: missing ), rx: '('")) << log.text();
}

TEST_F(RegularExpressionsTest, ScansRunningWhileTheMapIsReplaced) {
    // Two expression sets of one policy replace each other; every scan sees
    // one whole set (or none, between clear and load), never a mix.
    const std::vector<RegexRecord> setA = {{"\\bA\\d+\\b", "a-number"}, {"\\bapple\\b", "a-word"}};
    const std::vector<RegexRecord> setB = {{"\\bB\\d+\\b", "b-number"}, {"\\bbanana\\b", "b-word"}};
    const std::string text = "apple A12 banana B34 apple";
    std::atomic<bool> done{false};
    // The readers count failures in atomics, and the main thread checks the totals after the join.
    std::atomic<int> scans{0}, mixed{0}, wrongText{0};

    auto reader = [&] {
        while (!done.load()) {
            RecordingScanContext ctx({p1});
            rx.scanText(text.data(), text.size(), ctx);
            // The first letter of a report's detail, 'a' or 'b', tells which set its entry came
            // from. Two letters in one scan mean a mix; an empty set is a scan between clear and
            // load.
            std::set<char> sets;
            for (const auto& r : ctx.reports) {
                sets.insert(r.detail[0]);
                const std::string t = r.text();
                const bool ok = r.detail == "a-number"   ? t == "A12"
                                : r.detail == "a-word"   ? t == "apple"
                                : r.detail == "b-number" ? t == "B34"
                                                         : t == "banana";
                if (!ok) ++wrongText;
            }
            if (sets.size() > 1) ++mixed;
            ++scans;
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) readers.emplace_back(reader);
    // Runs until both 300 replacements and 200 scans are done, so slow readers still overlap with
    // the replacing.
    for (int round = 0; round < 300 || scans.load() < 200; ++round) {
        rx.clear();
        rx.setRegExpContainer(round % 2 ? setB : setA, p1);
    }
    done = true;
    // The readers use this function's locals by reference, so they must end before it returns.
    for (auto& t : readers) t.join();
    EXPECT_EQ(0, mixed.load());
    EXPECT_EQ(0, wrongText.load());
}

}  // namespace
