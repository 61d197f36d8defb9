// PCRE searches: match order and offsets, empty matches, the compile options,
// invalid patterns, and the limits that stop runaway patterns.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ThreatReportTestSupport.h"
#include "dlp/cap/detectors/RegexMatcher.h"

namespace {

using kvx::test::reports::LogCapture;

// Receives the matches through the callback's untyped param pointer. Offsets count from the start
// of the text, and the strings are copies.
struct Collected {
    std::vector<std::pair<size_t, std::string>> matches;
    size_t stopAfter = 0;  // 0: never stop
};

int collect(const char* begin, const char* end, const char* start, uint32_t length, void* param) {
    auto* c = static_cast<Collected*>(param);
    // A match may end exactly at the end of the text but not reach beyond it.
    EXPECT_LE(start + length, end);
    c->matches.emplace_back(static_cast<size_t>(start - begin), std::string(start, length));
    // Returning 1 asks the search to stop. With stopAfter 2 the first match answers 0 and the
    // second 1.
    return c->stopAfter != 0 && c->matches.size() >= c->stopAfter ? 1 : 0;
}

Collected search(const std::string& pattern, const std::string& text, size_t stopAfter = 0) {
    Collected c;
    c.stopAfter = stopAfter;
    // The text is passed as a pointer range, so its length does not depend on a terminating NUL.
    RegexMatcher::doRegexSearch(pattern, text.data(), text.data() + text.size(), &collect, &c);
    return c;
}

using Matches = std::vector<std::pair<size_t, std::string>>;

TEST(RegexMatcherTest, MatchesInOrder) {
    struct Case {
        const char* pattern;
        std::string text;
        Matches expected;
    };
    // Empty matches advance by one byte and none is reported at the very end: "x*" on "axxb" gives
    // offsets 0, 1 and 3 but not 4. The 17 bytes in the phone case are 8 + 1 + 8 with a NUL in the
    // middle; the literal is split after \0 because the digits that follow would otherwise join
    // the octal escape.
    const Case cases[] = {
        {"\\d+", "a1 22 333", {{1, "1"}, {3, "22"}, {6, "333"}}},
        {"x*", "abc", {{0, ""}, {1, ""}, {2, ""}}},
        {"x*", "axxb", {{0, ""}, {1, "xx"}, {3, ""}}},
        // Lines end at CR, LF and CRLF alike.
        {"^b", "a\rb\r\nb\nb", {{2, "b"}, {5, "b"}, {7, "b"}}},
        {"a$", "a\r\na", {{0, "a"}, {3, "a"}}},
        {"\\d{3}-\\d{4}",
         std::string("555-0100\0"
                     "555-0199",
                     17),
         {{0, "555-0100"}, {9, "555-0199"}}},
        {"nothing", "some text", {}},
        {"a", "", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, search(c.pattern, c.text).matches) << c.pattern;
}

TEST(RegexMatcherTest, CallbackAnsweringOneStopsTheSearch) {
    // The matches at offsets 4 and 6 are never delivered.
    EXPECT_EQ((Matches{{0, "a"}, {2, "a"}}), search("a", "a a a a", 2).matches);
}

TEST(RegexMatcherTest, PatternThatDoesNotCompileFindsNothing) {
    LogCapture log;
    EXPECT_TRUE(search("(unclosed", "(unclosed").matches.empty());
    EXPECT_TRUE(log.has("failed to compile regex: missing ), rx: '(unclosed'")) << log.text();
    EXPECT_TRUE(log.has("ERROR The regex: '(unclosed' is invalid")) << log.text();
}

TEST(RegexMatcherTest, ValidPatterns) {
    // The empty pattern is valid. The last one fails because PCRE does not accept a lookbehind of
    // unbounded length such as a+.
    const std::pair<const char*, bool> cases[] = {
        {"\\d{3}-\\d{2}-\\d{4}", true},
        {"(?i)confidential", true},
        {"", true},
        {"(", false},
        {"[z-a]", false},
        {"a{2,1}", false},
        {"\\", false},
        {"(?<=a+)b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, RegexMatcher::isValidRegex(c.first)) << c.first;
}

TEST(RegexMatcherTest, BacktrackingLimitEndsTheSearchWithAWarning) {
    // Exponential backtracking after the first match: without a match limit
    // this would run for hours.
    LogCapture log;
    // The closing "!" keeps $ from matching after the run, so (a+)+ tries the many ways to divide
    // 40 letters into groups.
    const std::string text = "ok " + std::string(40, 'a') + "!";
    // The match delivered before the limit was reached stays in the result.
    EXPECT_EQ((Matches{{0, "ok"}}), search("ok|(a+)+$", text).matches);
    EXPECT_TRUE(log.has("WARN  regex search stopped at the match limit, no further match: rx: 'ok|(a+)+$'"))
        << log.text();
}

TEST(RegexMatcherTest, DeepRecursionEndsTheSearchInsteadOfOverflowingTheStack) {
    // One nested frame per repetition of the group: a million of them would
    // need far more stack than a thread has.
    LogCapture log;
    const std::string text(1000000, 'a');
    // No partial match is delivered when the recursion limit is hit.
    EXPECT_TRUE(search("(a|b)+", text).matches.empty());
    EXPECT_TRUE(log.has("stopped at the recursion limit")) << log.text();
    EXPECT_GE(RegexMatcher::recursionLimit(), 1000u);
    // Shorter runs still match whole.
    EXPECT_EQ((Matches{{0, std::string(500, 'a')}}), search("(a|b)+", std::string(500, 'a')).matches);
}

TEST(RegexMatcherTest, OneCompiledPatternSearchedFromManyThreads) {
    // One compiled holder is shared read-only by all the threads, while each thread writes to its
    // own Collected, so the test needs no lock.
    const RegexMatcher::RegexHolder holder("\\b\\d{4}\\b", RegexMatcher::kSearchOptions, true);
    ASSERT_TRUE(holder.isValid());
    std::string text;
    for (int i = 0; i < 200; ++i) text += "id " + std::to_string(1000 + i) + " ";
    // Sized before the threads start and not resized later, because each thread holds a reference
    // to one element.
    std::vector<Collected> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&holder, &text, &r] {
            RegexMatcher::doRegexSearch(holder, text.data(), text.data() + text.size(), &collect, &r);
        });
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        // The numbers 1000 to 1199 stand between blanks, so each thread must find each of them
        // once.
        ASSERT_EQ(200u, r.matches.size());
        EXPECT_EQ("1000", r.matches.front().second);
        EXPECT_EQ("1199", r.matches.back().second);
    }
}

}  // namespace
