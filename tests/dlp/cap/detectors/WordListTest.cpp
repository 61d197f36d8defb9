/*
 * Checks WordList through its public calls: words are added with a string id, a policy and a
 * dictionary name, finalize() closes the list to new words, and search() lower-cases a text and
 * runs the handlers of the words it finds. The handlers come from the test support code and write
 * into a HitRecorder passed through as user data, so the tests compare recorded hits, with offsets
 * that refer to the lowered text. Entries hold indexes into policy and name lists, which the tests
 * follow to see how repeated adds merge. Later tests cover table loading, early stops, concurrent
 * searches, swapping in a reloaded list and the static boundary pre-check switch.
 */
#include "dlp/cap/detectors/WordList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/locale.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "WordListTestSupport.h"
#include "dlp/cap/detectors/WordTables.h"

using kvx::test::HitRecorder;
using kvx::test::recordingHandlers;
using kvx::test::testPolicy;
using kvx::test::WordHit;

namespace {

std::shared_ptr<cf::ScannerPolicy> policy(std::map<std::string, uint32_t> actions = {}, const std::string& name = "p") {
    return testPolicy(actions, name);
}

// Empties only the recorded hits. Settings such as stopAtId stay in force for the next search, and
// the call counter runs on, so a test that compares counts needs a new recorder for each search.
std::vector<WordHit> searchAll(const WordList& list, const std::string& text, HitRecorder& r) {
    r.hits.clear();
    list.search(text.data(), text.size(), r.asUserData());
    return r.hits;
}

// The recorder is local to the call, so calls from several threads share nothing but the list and
// the text.
std::vector<WordHit> searchAll(const WordList& list, const std::string& text) {
    HitRecorder r;
    return searchAll(list, text, r);
}

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

// The lowered form is the key: "PARIS" joins the entry made by "Paris", which keeps the spelling
// that was added first. The policies stand in the order they were added.
TEST(WordListTest, CaseVariantsShareOneEntryWithBothPolicies) {
    WordList list(recordingHandlers({kCustomWordId}));
    auto a = policy({}, "A");
    auto b = policy({}, "B");
    EXPECT_TRUE(list.addWord("Paris", kCustomWordId, a, ""));
    EXPECT_TRUE(list.addWord("PARIS", kCustomWordId, b, ""));
    EXPECT_EQ(list.wordCount(), 1u);
    const WordEntry* e = list.findWord("pArIs");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->original, "Paris");
    EXPECT_EQ(e->lowered, "paris");
    const PolicyList& policies = list.policyLists().at(e->policyListIndex);
    ASSERT_EQ(policies.size(), 2u);
    EXPECT_EQ(policies[0].get(), a.get());
    EXPECT_EQ(policies[1].get(), b.get());
    EXPECT_EQ(e->handlers.size(), 1u);

    list.finalize();
    // Offsets are half-open: "in " takes bytes 0 to 2, so the word covers 3 up to but not
    // including 8. The hit carries the spelling from the list, not the one in the text.
    std::vector<WordHit> want = {{kCustomWordId, "paris", "Paris", 3, 8}};
    EXPECT_EQ(searchAll(list, "in PARIS today"), want);
}

TEST(WordListTest, OneHandlerPerIdRunInTheOrderAdded) {
    WordList list(recordingHandlers({kCustomWordId, 209}));
    auto p = policy();
    list.addWord("may", kCustomWordId, p, "");
    list.addWord("MAY", kCustomWordId, p, "");
    const WordEntry* e = list.findWord("may");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->handlers.size(), 1u);
    EXPECT_EQ(list.policyLists().at(e->policyListIndex).size(), 1u);

    // The entry pointer taken earlier is used again after this add, so the test also relies on a
    // merge updating the entry in place. A new id appends a handler, while the repeated id above
    // added none.
    list.addWord("May", 209, p, "");
    ASSERT_EQ(e->handlers.size(), 2u);
    EXPECT_EQ(e->handlers[0].second, kCustomWordId);
    EXPECT_EQ(e->handlers[1].second, 209u);
    list.finalize();

    HitRecorder r;
    auto hits = searchAll(list, "may", r);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].stringId, kCustomWordId);
    EXPECT_EQ(hits[1].stringId, 209u);

    // Without the stop, two words with two handlers each would give four hits. Stopping at the
    // first handler drops both the second handler of the same word and the second word.
    r.stopAtId = kCustomWordId;
    hits = searchAll(list, "may may", r);
    ASSERT_EQ(hits.size(), 1u);  // the first handler ended the search
    EXPECT_EQ(hits[0].stringId, kCustomWordId);
}

TEST(WordListTest, IdsWithoutHandlerAreMatchedButRunNothing) {
    WordList list(recordingHandlers({kCustomWordId}));
    auto p = policy();
    // Id 205 is not in the handler map given to the list. The add must still work, and the search
    // must pass over the word and go on to "loud".
    list.addWord("quiet", 205, p, "");
    list.addWord("loud", kCustomWordId, p, "");
    list.finalize();
    auto hits = searchAll(list, "quiet loud");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].lowered, "loud");
}

TEST(WordListTest, AfterFinalizeNewWordsAreRefusedAndKnownOnesMerge) {
    WordList list(recordingHandlers({kCustomWordId, 209}));
    auto a = policy({}, "A");
    auto b = policy({}, "B");
    list.addWord("known", kCustomWordId, a, "");
    list.finalize();
    EXPECT_TRUE(list.isFinalized());
    EXPECT_FALSE(list.addWord("unknown", kCustomWordId, a, ""));
    EXPECT_EQ(list.findWord("unknown"), nullptr);
    // A known word still takes a new id, policy and dictionary name after finalize(), because the
    // set of words to match stays the same. The search below shows that the late handler runs
    // without a second finalize().
    EXPECT_TRUE(list.addWord("KNOWN", 209, b, "dict"));
    const WordEntry* e = list.findWord("known");
    EXPECT_EQ(e->handlers.size(), 2u);
    EXPECT_EQ(list.policyLists().at(e->policyListIndex).size(), 2u);
    EXPECT_EQ(searchAll(list, "known").size(), 2u);
}

TEST(WordListTest, LengthLimitAppliesToTheLowerCasedWord) {
    struct Case {
        std::string word;
        bool accepted;
        const char* why;
    };
    const std::vector<Case> cases = {
        {std::string(256, 'A'), true, "256 bytes"},
        {std::string(257, 'A'), false, "257 bytes"},
        {"", false, "empty"},
        // 'İ' is 2 bytes and lower-cases to 3 (i + combining dot): 256 bytes become 384.
        {repeat("\xC4\xB0", 128), false, "grows past 256 when lower-cased"},
        // The Kelvin sign is 3 bytes and lower-cases to 'k': 258 bytes become 86.
        {repeat("\xE2\x84\xAA", 86), true, "shrinks below 256 when lower-cased"},
    };
    for (const Case& c : cases) {
        // Each case gets its own list, so wordCount() shows whether this one word was stored, and
        // a refused word must leave no entry behind.
        WordList list;
        EXPECT_EQ(list.addWord(c.word, kCustomWordId, policy(), ""), c.accepted) << c.why;
        EXPECT_EQ(list.wordCount(), c.accepted ? 1u : 0u) << c.why;
    }
}

TEST(WordListTest, LowerCasingThatChangesByteLengthStillMatches) {
    WordList list(recordingHandlers({kCustomWordId}));
    auto p = policy();
    list.addWord("İstanbul", kCustomWordId, p, "");  // stored as "i̇stanbul" (9 bytes)
    list.addWord("k9", kCustomWordId, p, "");
    list.addWord("Straße", kCustomWordId, p, "");
    list.finalize();

    HitRecorder r;
    // The literal is split before the 9 because a hex escape takes in every hex digit that
    // follows: "\xAA9" would be read as one escape that is too large for a char.
    const std::string text =
        "From İSTANBUL via \xE2\x84\xAA"
        "9 to STRASSE and STRAẞE";
    auto hits = searchAll(list, text, r);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].original, "İstanbul");
    EXPECT_EQ(hits[0].lowered, "i\xCC\x87stanbul");
    EXPECT_EQ(hits[1].original, "k9");      // the Kelvin sign lower-cases to k
    EXPECT_EQ(hits[2].original, "Straße");  // capital sharp s, not "STRASSE"
    EXPECT_EQ(r.originalLength, text.size());
    EXPECT_NE(WordList::lowerCase(text.data(), text.size()).size(), text.size());
}

// A text of several MiB whose lowered form outgrows the room first set aside
// for it (the dotted capital I grows from 2 to 3 bytes): every occurrence is
// found at its lowered offset.
TEST(WordListTest, LongTextWhoseLoweredFormGrowsIsSearchedWhole) {
    WordList list(recordingHandlers({kCustomWordId}));
    list.addWord("Paris", kCustomWordId, policy(), "");
    list.finalize();

    const std::string unit = "İİİİ PARIS ";  // 15 bytes, 19 lowered
    const size_t count = 300000;
    const std::string text = repeat(unit, count);
    HitRecorder r;
    auto hits = searchAll(list, text, r);
    ASSERT_EQ(hits.size(), count);
    // Samples about thirty hits across the text. In each unit the four lowered İ take 12 bytes and
    // the blank one more, so "paris" starts at 13 in its 19 bytes. For i = 2 that is 2 * 19 + 13 =
    // 51.
    for (size_t i = 0; i < count; i += 9973) {
        EXPECT_EQ(hits[i].start, i * 19 + 13) << i;
        EXPECT_EQ(hits[i].lowered, "paris");
    }
    // The last unit ends with a blank, so its word ends one byte before the end of the lowered
    // text.
    EXPECT_EQ(hits.back().end, count * 19 - 1);
    EXPECT_EQ(WordList::lowerCase(text.data(), text.size()),
              repeat("i\xCC\x87i\xCC\x87i\xCC\x87i\xCC\x87 paris ", count));
}

// The byte-wise ASCII path and the piecewise conversion must give exactly what
// converting the whole text with Boost.Locale gives, including Greek final
// sigma, the dotted capital I and malformed UTF-8.
TEST(WordListTest, LowerCaseEqualsWholeTextConversion) {
    boost::locale::localization_backend_manager manager = boost::locale::localization_backend_manager::global();
    // Selects the ICU backend for the reference conversion. Other Boost.Locale backends may
    // convert character by character, which cannot yield a final sigma or turn one character into
    // two.
    manager.select("icu");
    std::locale locale = boost::locale::generator(manager)("en_US.UTF-8");
    // Pieces are joined at random, so broken ones can also complete each other: "\xC3" followed by
    // "\x80" is a valid À. The NUL is built with a count because a "\0" literal would give an
    // empty string.
    const std::vector<std::string> pieces = {"A",
                                             "b",
                                             "Z",
                                             " ",
                                             "\t",
                                             "\n",
                                             "\r",
                                             ".",
                                             "'",
                                             ":",
                                             "-",
                                             "0",
                                             "ΣΑΣ",
                                             "Σ",
                                             "ΟΔΟΣ",
                                             "İ",
                                             "Ä",
                                             "ß",
                                             "ẞ",
                                             "\xE2\x84\xAA",
                                             "Ω",
                                             "\xC3",
                                             "\xFF",
                                             "\x80",
                                             "\xE2\x84",
                                             "日本",
                                             "ǅ",
                                             "ΐ",
                                             std::string(1, '\0')};
    // The fixed seed repeats the same texts on each run with the same standard library, so the
    // round number in a failure message is enough to find the text again.
    std::mt19937 rng(42);
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> asciiRun(0, 400);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        // The number of pieces goes from 1 to 40 and starts over, so short texts are tested as
        // well as long ones.
        int parts = 1 + round % 40;
        for (int i = 0; i < parts; ++i) {
            text += pieces[pick(rng)];
            // Puts in a run of up to 400 equal ASCII characters after pieces 3, 10, 17 and so on,
            // giving long ASCII stretches between the other pieces. The character changes with i:
            // 'c' for 3, a blank for 10, 'B' for 17, 'a' for 24.
            if (i % 7 == 3) text += std::string(static_cast<size_t>(asciiRun(rng)), "aB c"[i % 4]);
        }
        ASSERT_EQ(WordList::lowerCase(text.data(), text.size()), boost::locale::to_lower(text, locale))
            << "round " << round;
    }
}

TEST(WordListTest, LoadWordsTrimsLinesAndSkipsBlankOnes) {
    WordList list;
    auto p = policy();
    // The second line holds nothing but a carriage return and must count as blank, and the last
    // line has no line end and must still be read. The result is the number of words taken from
    // the stream, here 2.
    std::istringstream in("  alpha \r\n\r\n\tbeta");
    EXPECT_EQ(list.loadWords(in, p, 1, "custom"), 2);
    ASSERT_NE(list.findWord("alpha"), nullptr);
    ASSERT_NE(list.findWord("beta"), nullptr);
    EXPECT_EQ(list.findWord("alpha")->handlers.at(0).second, kCustomWordId);
    EXPECT_EQ(list.findWord("alpha")->original, "alpha");
    EXPECT_EQ(list.textLists().at(list.findWord("beta")->textListIndex), std::vector<std::string>{"custom"});
    EXPECT_EQ(list.wordCount(), 2u);
}

TEST(WordListTest, LoadKindsChooseTheStringId) {
    struct Case {
        uint32_t kind;
        uint64_t id;
    };
    // Kinds 2 to 4 have ids of their own, and a kind without one, such as 9, falls back to the
    // custom id. The policy enables Date and Email to show that these kinds ignore the built-in
    // tables.
    for (const Case& c : std::vector<Case>{{1, kCustomWordId}, {2, 221}, {3, 222}, {4, 223}, {9, kCustomWordId}}) {
        WordList list;
        auto p = policy({{"Date", 1}, {"Email", 1}});
        std::istringstream in("aspirin\nflu\n");
        EXPECT_EQ(list.loadWords(in, p, c.kind, "list"), 2);
        EXPECT_EQ(list.wordCount(), 2u) << "kind " << c.kind << " adds no built-in words";
        EXPECT_EQ(list.findWord("flu")->handlers.at(0).second, c.id);
    }
}

TEST(WordListTest, KindZeroAddsTheTablesThePolicyEnables) {
    WordList list;
    auto p = policy({{"Date", 1}, {"Email", 2}});
    std::istringstream empty("");
    // The result counts words from the stream only, so it is 0 although the tables add 24 words.
    // Actions 1 and 2 both switch a table on.
    EXPECT_EQ(list.loadWords(empty, p, 0, ""), 0);
    EXPECT_EQ(list.wordCount(), 23u + 1u);
    // The blank is part of the stored word: table words are not trimmed as lines from a stream
    // are.
    EXPECT_NE(list.findWord("jan "), nullptr);
    EXPECT_EQ(list.findWord("@")->handlers.at(0).second, 99u);

    // Hong Kong and Macao share one table, added once.
    WordList hk;
    std::istringstream none("");
    hk.loadWords(none, policy({{"PhoneHk", 1}, {"PhoneMo", 1}}), 0, "");
    EXPECT_EQ(hk.wordCount(), 6u);
    EXPECT_EQ(hk.findWord("(852)")->handlers.size(), 1u);

    // Every table at once: ids as the loader numbers them.
    std::map<std::string, uint32_t> all;
    for (const char* name :
         {"Email",     "BankAccount", "PhoneIntl", "PassportKo",  "DrivingLicenseKo", "PhoneKo",   "PhoneLocal",
          "PhoneJp",   "Date",        "AddressUs", "IdCnForeign", "IdCnSpecial",      "PhoneCn",   "PhoneHk",
          "PhoneTr",   "AddressDe",   "Swift",     "AddressIn",   "AddressCo",        "AddressPl", "AddressJp",
          "AddressUk", "AddressIe",   "AddressCa", "AddressBr",   "PhoneCo",          "IdGr"})
        all[name] = 1;
    WordList full;
    std::istringstream words("secret\n");
    EXPECT_EQ(full.loadWords(words, policy(all), 0, ""), 1);
    // at(0) is the id that was added first. For a word found in several tables, these checks
    // therefore also depend on the order in which the tables are loaded.
    EXPECT_EQ(full.findWord("IT")->handlers.at(0).second, 100u);
    EXPECT_EQ(full.findWord("SN")->handlers.at(0).second, 174u);
    EXPECT_EQ(full.findWord("deutde")->handlers.at(0).second, 236u);
    EXPECT_EQ(full.findWord("Aberdeen")->handlers.at(0).second, 244u);
    // back() is the id added last, so the check holds even if an earlier table has the same word
    // under another id.
    EXPECT_EQ(full.findWord("DF")->handlers.back().second, 390u);
    EXPECT_EQ(full.findWord("secret")->handlers.at(0).second, kCustomWordId);
}

TEST(WordListTest, SearchBeforeFinalizeOrOfEmptyTextFindsNothing) {
    WordList list(recordingHandlers({kCustomWordId}));
    list.addWord("word", kCustomWordId, policy(), "");
    HitRecorder r;
    EXPECT_EQ(list.search("word", 4, r.asUserData()), 0);
    EXPECT_TRUE(r.hits.empty());
    list.finalize();
    EXPECT_EQ(list.search("", 0, r.asUserData()), 0);
    EXPECT_TRUE(r.hits.empty());
    // The result is 0 here too, although the word is found. It tells whether a report ended the
    // search, not whether there were hits, so callers must learn of hits from their handlers.
    EXPECT_EQ(list.search("word", 4, r.asUserData()), 0);
    EXPECT_EQ(r.hits.size(), 1u);
}

TEST(WordListTest, AReportAnsweredWithOneEndsTheSearchWithResultOne) {
    WordList list(recordingHandlers({kCustomWordId, 209}));
    auto p = policy();
    list.addWord("alpha", kCustomWordId, p, "");
    list.addWord("beta", 209, p, "");
    list.finalize();
    HitRecorder r;
    // The first "alpha" passes, and the first "beta" is recorded and then stops the search. That
    // leaves two hits out of a possible four, the stopping one included.
    r.stopAtId = 209;
    r.reportStops = true;
    const std::string text = "alpha beta alpha beta";
    EXPECT_EQ(list.search(text.data(), text.size(), r.asUserData()), 1);
    ASSERT_EQ(r.hits.size(), 2u);
    EXPECT_EQ(r.hits[1].lowered, "beta");
}

TEST(WordListTest, DictionaryNameListsAreInternedAndShared) {
    WordList list;
    auto p = policy();
    list.addWord("aspirin", 221, p, "drugs");
    list.addWord("aspirin", 221, p, "meds");
    list.addWord("ibuprofen", 221, p, "drugs");
    list.addWord("ibuprofen", 221, p, "meds");
    // Adding a name the word already has changes nothing. Both words end up with drugs and meds in
    // the same order and so share one index. Since a list can belong to several words, editing it
    // in place for one word would change the others too.
    list.addWord("ibuprofen", 221, p, "drugs");
    const WordEntry* a = list.findWord("aspirin");
    const WordEntry* b = list.findWord("ibuprofen");
    EXPECT_EQ(a->textListIndex, b->textListIndex);
    EXPECT_EQ(list.textLists().at(a->textListIndex), (std::vector<std::string>{"drugs", "meds"}));
    EXPECT_EQ(a->policyListIndex, b->policyListIndex);
    EXPECT_EQ(list.policyLists().size(), 1u);
}

TEST(WordListTest, ClearEmptiesTheListAndKeepsItsHandlers) {
    WordList list(recordingHandlers({kCustomWordId}));
    list.addWord("first", kCustomWordId, policy(), "");
    list.finalize();
    list.clear();
    EXPECT_EQ(list.wordCount(), 0u);
    EXPECT_FALSE(list.isFinalized());
    EXPECT_TRUE(list.policyLists().empty());
    // The list is no longer finalized after clear(), so the search finds nothing. The hit at the
    // end shows that the handler map outlived clear(), since a word whose id has no handler would
    // record none.
    EXPECT_TRUE(searchAll(list, "first").empty());
    EXPECT_TRUE(list.addWord("first", kCustomWordId, policy(), ""));
    list.finalize();
    EXPECT_EQ(searchAll(list, "first").size(), 1u);
}

TEST(WordListTest, ManyThreadsSearchOneFinishedList) {
    // Handlers are needed for the built-in ids as well, because words from the tables would
    // otherwise match without being recorded.
    WordList list(recordingHandlers(kvx::test::allBuiltInIds()));
    std::istringstream words("confidential\nproject falcon\nsalary\n");
    list.loadWords(words, policy({{"AddressUk", 1}, {"AddressDe", 1}, {"Date", 1}, {"Swift", 1}}), 0, "");
    list.finalize();
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "The Salary review in Aberdeen on March 3, 2021 mentions project Falcon near Zwickau. ";
    // The result of a search on one thread is the yardstick for the others. Asking for more than
    // 1000 hits, over five per sentence, keeps the comparison from passing on nearly empty
    // results.
    const std::vector<WordHit> want = searchAll(list, text);
    ASSERT_GT(want.size(), 1000u);

    std::atomic<int> same{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Adds 1 when the hits equal the expected ones in content and order, so four threads
            // with five searches each must reach 20.
            for (int i = 0; i < 5; ++i) same += searchAll(list, text) == want;
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(same.load(), 20);
}

// A reload builds the new list aside and swaps it in under the owner's
// exclusive lock: a search running at any moment sees a complete list.
TEST(WordListTest, ReloadBySwapNeverShowsAnEmptyList) {
    WordList live(recordingHandlers({kCustomWordId}));
    {
        std::istringstream words("needle\n");
        live.loadWords(words, policy(), 1, "");
        live.finalize();
    }
    // Guards live: readers hold it shared while they search, and the reload holds it exclusively
    // while it swaps.
    boost::shared_mutex lock;
    std::atomic<bool> done{false};
    std::atomic<int> searches{0}, misses{0};
    std::vector<std::thread> readers;
    const std::string text = "hay hay needle hay";
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!done) {
                HitRecorder r;
                {
                    boost::shared_lock<boost::shared_mutex> shared(lock);
                    live.search(text.data(), text.size(), r.asUserData());
                }
                ++searches;
                // "needle" is in each version of the list and occurs once in the text, so any
                // count other than one means that a reader saw an unfinished list.
                if (r.hits.size() != 1) ++misses;
            }
        });
    for (int reload = 0; reload < 30; ++reload) {
        WordList fresh(recordingHandlers({kCustomWordId}));
        std::istringstream words("needle\nthread" + std::to_string(reload) + "\n");
        fresh.loadWords(words, policy(), 1, "");
        fresh.finalize();
        // The lock is taken only once the new list is finalized, so readers wait for the swap and
        // not for the loading. Being declared after fresh, it is released first, and the old words
        // that fresh holds after the swap are destroyed outside the lock.
        boost::unique_lock<boost::shared_mutex> exclusive(lock);
        live.swap(fresh);
    }
    while (searches < 50) std::this_thread::yield();
    // Set only after at least 50 searches, because the reloads may be over before the readers have
    // done much. Without the wait, zero misses could mean zero searches.
    done = true;
    for (std::thread& th : readers) th.join();
    EXPECT_EQ(misses.load(), 0);
    // The last reload has number 29, so finding its word shows that the swaps really replaced the
    // contents.
    EXPECT_NE(live.findWord("thread29"), nullptr);
}

// Handlers registered as applying the before test are not called for a word
// inside a longer word while the pre-check is on; handlers registered without
// the flag always are. The hits are the same with the check on and off.
TEST(WordListTest, BoundaryPrecheckSkipsOnlyCallsThatCouldNotHit) {
    // Id 500 is registered with the flag that lets the pre-check skip its handler. Id 501 uses the
    // same function without the flag, so it is called for "xef" too and rejects the hit itself.
    WordList list(WordList::HandlerMap{{500, WordHandler(&kvx::test::beforeTestingHit, true)},
                                       {501, &kvx::test::beforeTestingHit}});
    auto p = policy();
    list.addWord("ab", 500, p, "");
    list.addWord(" cd", 500, p, "");  // begins with a blank: the byte before the blank counts
    list.addWord("ef", 501, p, "");
    list.finalize();
    //                      0         1         2         3
    //                      0123456789012345678901234567890123456
    const std::string text = "ab xab ab,ab-ab x cd y  cd ef xef AB";
    const std::vector<std::pair<std::string, uint64_t>> expected = {{"ab", 0},   {"ab", 7},  {"ab", 10},
                                                                    {" cd", 23}, {"ef", 27}, {"ab", 34}};
    struct Case {
        bool precheck;
        uint64_t calls;
    };
    // On: of the eight "ab" and " cd" hits, the three that fail the test
    // ("xab", "-ab", "x cd") are not called; both "ef" hits are. Off: every
    // hit is a call.
    const Case cases[] = {{true, 7}, {false, 10}};
    // The switch is static and applies to every WordList, so its value is saved here and put back
    // at the end. The checks in between are EXPECTs because a failing ASSERT would return before
    // the value is restored.
    const bool before = WordList::boundaryPrecheck();
    EXPECT_TRUE(before);  // on by default
    for (const Case& c : cases) {
        WordList::setBoundaryPrecheck(c.precheck);
        // A new recorder starts the call counter at zero. With a shared one, the second case would
        // count 7 + 10 calls.
        HitRecorder r;
        searchAll(list, text, r);
        std::vector<std::pair<std::string, uint64_t>> hits;
        for (const WordHit& h : r.hits) hits.emplace_back(h.lowered, h.start);
        EXPECT_EQ(hits, expected) << "pre-check " << c.precheck;
        EXPECT_EQ(r.calls, c.calls) << "pre-check " << c.precheck;
    }
    WordList::setBoundaryPrecheck(before);
}
