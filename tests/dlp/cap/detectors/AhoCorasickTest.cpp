#include "dlp/cap/detectors/AhoCorasick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// One report as the callback saw it: end position and the strings, in order.
struct Report {
    uint64_t position;
    std::vector<std::string> strings;
    bool operator==(const Report& o) const { return position == o.position && strings == o.strings; }
};

struct Recorder {
    std::vector<Report> reports;
    size_t stopAfter = 0;  // 0: never stop
};

int record(const AcMatch* match, void* param) {
    Recorder* r = static_cast<Recorder*>(param);
    Report rep{match->position, {}};
    for (uint32_t i = 0; i < match->count; ++i) {
        // The value is the string's own std::string, so values and texts can be checked together.
        const std::string* owner = static_cast<const std::string*>(match->strings[i].value);
        EXPECT_EQ(std::string(match->strings[i].text, match->strings[i].length), *owner);
        rep.strings.push_back(*owner);
    }
    r->reports.push_back(rep);
    return r->stopAfter != 0 && r->reports.size() >= r->stopAfter;
}

class Automaton {
public:
    explicit Automaton(const std::vector<std::string>& words) : m_words(words) {
        ac_automata_create(&m_ac, &record);
        for (const std::string& w : m_words) EXPECT_EQ(add(w), kAcAdded) << w;
    }
    ~Automaton() { ac_automata_free(&m_ac); }
    int add(const std::string& w) {
        AcString s{w.data(), static_cast<uint32_t>(w.size()), const_cast<std::string*>(&w)};
        return ac_automata_add_string(&m_ac, &s);
    }
    void close() { ac_automata_close(&m_ac); }
    std::vector<Report> scan(const std::string& text, size_t stopAfter = 0) const {
        Recorder r;
        r.stopAfter = stopAfter;
        AcText t{text.data(), text.size()};
        ac_automata_scan(&m_ac, &t, &r);
        return r.reports;
    }
    AcAutomaton& raw() { return m_ac; }

private:
    std::vector<std::string> m_words;  // stable addresses: never resized after construction
    AcAutomaton m_ac;
};

// Every end position with every string ending there, longest first: each
// suffix of each prefix of the text is looked up in the word set.
std::vector<Report> bruteForce(const std::vector<std::string>& words, const std::string& text) {
    std::set<std::string> set(words.begin(), words.end());
    size_t longest = 0;
    for (const std::string& w : words) longest = std::max(longest, w.size());
    std::vector<Report> out;
    for (size_t p = 1; p <= text.size(); ++p) {
        Report rep{p, {}};
        for (size_t len = std::min(longest, p); len >= 1; --len) {
            std::string suffix = text.substr(p - len, len);
            if (set.count(suffix)) rep.strings.push_back(suffix);
        }
        if (!rep.strings.empty()) out.push_back(rep);
    }
    return out;
}

std::string randomBytes(std::mt19937& rng, const std::string& alphabet, size_t length) {
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string s;
    for (size_t i = 0; i < length; ++i) s.push_back(alphabet[pick(rng)]);
    return s;
}

std::string allBytes() {
    std::string s;
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
    return s;
}

}  // namespace

TEST(AhoCorasickTest, AddAnswersCodesInOrderClosedEmptyTooLongDuplicate) {
    std::vector<std::string> none;
    Automaton ac(none);
    const std::string empty, exact(256, 'x'), tooLong(257, 'y'), word = "word";
    EXPECT_EQ(ac.add(empty), kAcEmpty);
    EXPECT_EQ(ac.add(tooLong), kAcTooLong);
    EXPECT_EQ(ac.add(exact), kAcAdded);
    EXPECT_EQ(ac.add(word), kAcAdded);
    EXPECT_EQ(ac.add(word), kAcDuplicate);
    EXPECT_EQ(ac.raw().stringCount, 2u);
    ac.close();
    // Closed is tested first, before the other refusals.
    EXPECT_EQ(ac.add(empty), kAcClosed);
    EXPECT_EQ(ac.add(tooLong), kAcClosed);
    const std::string fresh = "fresh";
    EXPECT_EQ(ac.add(fresh), kAcClosed);
    EXPECT_EQ(ac.scan(std::string(300, 'x')).size(), 300u - 255u);
}

TEST(AhoCorasickTest, DuplicateKeepsTheFirstValue) {
    const std::vector<std::string> words = {"abc"};
    Automaton ac(words);
    const std::string again = "abc";  // same bytes, another owner
    EXPECT_EQ(ac.add(again), kAcDuplicate);
    ac.close();
    auto reports = ac.scan("xabc");
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].strings.size(), 1u);
    EXPECT_EQ(reports[0].position, 4u);
}

TEST(AhoCorasickTest, ReportsEveryEndPositionLongestFirst) {
    Automaton ac({"he", "she", "his", "hers"});
    ac.close();
    std::vector<Report> want = {{4, {"she", "he"}}, {6, {"hers"}}};
    EXPECT_EQ(ac.scan("ushers"), want);
}

TEST(AhoCorasickTest, NonZeroCallbackResultEndsTheScan) {
    Automaton ac({"a"});
    ac.close();
    EXPECT_EQ(ac.scan("aaaa").size(), 4u);
    auto reports = ac.scan("aaaa", 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].position, 1u);
    EXPECT_EQ(ac.scan("aaaa", 3).size(), 3u);
}

TEST(AhoCorasickTest, NothingWhileOpenOrForEmptyText) {
    Automaton ac({"a", "ab"});
    EXPECT_TRUE(ac.scan("abab").empty());
    ac.close();
    EXPECT_TRUE(ac.scan("").empty());
    EXPECT_FALSE(ac.scan("abab").empty());
}

TEST(AhoCorasickTest, RootWithAllByteValuesFindsEachThroughTheTable) {
    std::vector<std::string> words;
    for (int b = 0; b < 256; ++b) words.push_back(std::string(1, static_cast<char>(b)));
    Automaton ac(words);
    ac.close();
    std::string text = allBytes();
    std::reverse(text.begin(), text.end());
    auto reports = ac.scan(text);
    ASSERT_EQ(reports.size(), 256u);
    for (size_t i = 0; i < 256; ++i) {
        EXPECT_EQ(reports[i].position, i + 1);
        EXPECT_EQ(reports[i].strings, std::vector<std::string>{std::string(1, text[i])});
    }
}

TEST(AhoCorasickTest, HighBytesAtTheRootAndAtDeeperNodes) {
    // "\xC3" opens many words (a crowded node), "\xE2\x82" few (a small node).
    std::vector<std::string> words = {"\xC3\xA4", "\xC3\xB6", "\xC3\x9F", "\xE2\x82\xAC", "x\xFF", "\x80\x80\x80"};
    for (int b = 0x80; b < 0xC0; b += 3) words.push_back(std::string("\xC3") + static_cast<char>(b) + "z");
    Automaton ac(words);
    ac.close();
    const std::string text =
        "Gr\xC3\xB6\xC3\x9F"
        "e 5\xE2\x82\xAC x\xFF\x80\x80\x80\x80 \xC3\x83z";
    EXPECT_EQ(ac.scan(text), bruteForce(words, text));
    EXPECT_EQ(ac.scan(text).size(), 7u);
}

TEST(AhoCorasickTest, FreeThenCreateAcceptsTheSameStringsAgain) {
    Automaton ac({"one", "two"});
    ac.close();
    ac_automata_free(&ac.raw());
    EXPECT_TRUE(ac.scan("one two").empty());
    ac_automata_create(&ac.raw(), &record);
    EXPECT_EQ(ac.raw().open, 1u);
    EXPECT_EQ(ac.raw().stringCount, 0u);
    const std::string one = "one", two = "two";
    EXPECT_EQ(ac.add(one), kAcAdded);
    EXPECT_EQ(ac.add(two), kAcAdded);
    EXPECT_TRUE(ac.scan("one two").empty());
    ac.close();
    EXPECT_EQ(ac.scan("one two").size(), 2u);
}

// Random word sets against a brute-force reference: small alphabets force
// overlapping words and long failure chains; the full byte range exercises
// bytes >= 0x80 and crowded nodes.
TEST(AhoCorasickTest, MatchesBruteForceOnRandomWordSets) {
    struct Case {
        std::string alphabet;
        size_t words;
        size_t maxLength;
    };
    const std::vector<Case> cases = {
        {"ab", 20, 6},        {"abc", 60, 8},        {"ab\x80\xFF", 40, 5},
        {allBytes(), 400, 4}, {allBytes(), 2000, 3}, {"0123456789+-() ", 200, 7},
    };
    std::mt19937 rng(20240611);
    for (const Case& c : cases) {
        for (int round = 0; round < 5; ++round) {
            std::vector<std::string> words;
            std::uniform_int_distribution<size_t> len(1, c.maxLength);
            while (words.size() < c.words) {
                std::string w = randomBytes(rng, c.alphabet, len(rng));
                if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
                if (c.alphabet.size() <= 2 && words.size() >= 60) break;
            }
            Automaton ac(words);
            ac.close();
            for (int t = 0; t < 4; ++t) {
                std::string text = randomBytes(rng, c.alphabet, 2000);
                ASSERT_EQ(ac.scan(text), bruteForce(words, text)) << "alphabet size " << c.alphabet.size();
            }
        }
    }
}

// Long texts are walked in interleaved parts: states deep in a long word must
// carry across part and block boundaries, reports must keep text order, and a
// stop must hold wherever it falls.
TEST(AhoCorasickTest, LongTextsMatchBruteForceAcrossPartsAndBlocks) {
    std::mt19937 rng(515);
    std::vector<std::string> words = {std::string(39, 'a') + "b", std::string(20, 'a'), "ab", "ba", "bab",
                                      std::string(12, 'b') + "a"};
    while (words.size() < 60) {
        std::string w = randomBytes(rng, "ab", 1 + rng() % 30);
        if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(w);
    }
    Automaton ac(words);
    ac.close();

    // Runs of one byte of random length, so that many part boundaries fall
    // inside a long match; then plain random bytes with an odd tail.
    std::string runs;
    while (runs.size() < 70000) runs += std::string(1 + rng() % 45, "ab"[rng() % 2]);
    const std::vector<std::string> texts = {runs, randomBytes(rng, "ab", 49157)};
    for (const std::string& text : texts) {
        const std::vector<Report> want = bruteForce(words, text);
        ASSERT_EQ(ac.scan(text), want);
        for (size_t stopAfter : {size_t{1}, want.size() / 3, want.size() - 1}) {
            const std::vector<Report> got = ac.scan(text, stopAfter);
            ASSERT_EQ(got.size(), stopAfter);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
        }
    }
}

namespace {

// A callback that, at its first report, scans the same text again from inside
// the callback; both scans record their end positions.
struct NestedScan {
    const AcAutomaton* automaton;
    const std::string* text;
    int depth = 0;
    std::vector<uint64_t> outer, inner;
};

int recordNested(const AcMatch* match, void* param) {
    NestedScan* n = static_cast<NestedScan*>(param);
    if (n->depth > 0) {
        n->inner.push_back(match->position);
        return 0;
    }
    n->outer.push_back(match->position);
    if (n->outer.size() == 1) {
        n->depth = 1;
        AcText t{n->text->data(), n->text->size()};
        ac_automata_scan(n->automaton, &t, n);
        n->depth = 0;
    }
    return 0;
}

}  // namespace

TEST(AhoCorasickTest, ScanStartedFromTheCallbackLeavesTheOuterScanIntact) {
    std::mt19937 rng(99);
    const std::vector<std::string> words = {"abc", "bca", "cab", "aa", "cc"};
    const std::string text = randomBytes(rng, "abc", 60000);
    std::vector<uint64_t> want;
    for (const Report& r : bruteForce(words, text)) want.push_back(r.position);

    AcAutomaton ac;
    ac_automata_create(&ac, &recordNested);
    for (const std::string& w : words) {
        AcString s{w.data(), static_cast<uint32_t>(w.size()), nullptr};
        ASSERT_EQ(ac_automata_add_string(&ac, &s), kAcAdded);
    }
    ac_automata_close(&ac);
    NestedScan n{&ac, &text, 0, {}, {}};
    AcText t{text.data(), text.size()};
    ac_automata_scan(&ac, &t, &n);
    ac_automata_free(&ac);
    EXPECT_EQ(n.outer, want);
    EXPECT_EQ(n.inner, want);
}

TEST(AhoCorasickTest, ManyThreadsScanOneClosedAutomaton) {
    std::mt19937 rng(7);
    std::vector<std::string> words;
    for (int i = 0; i < 500; ++i) words.push_back(randomBytes(rng, "abcdef\xC3\xA4", 1 + i % 6));
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    Automaton ac(words);
    ac.close();
    const std::string text = randomBytes(rng, "abcdef\xC3\xA4 ", 20000);
    const std::vector<Report> want = ac.scan(text);
    ASSERT_FALSE(want.empty());

    std::vector<int> same(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) same[t] += ac.scan(text) == want;
        });
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(same[t], 5);
}
