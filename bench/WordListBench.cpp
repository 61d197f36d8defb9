// Word-list scan throughput: every built-in table plus a 10,000-word dictionary
// over 64 MiB of ordinary English text (lower-casing included), next to
// `grep -F -c -f words` on the same text and words in the same run, and the
// time to build that list.
//
// The English text is a fixed-seed word chain over the licence texts in
// /usr/share/common-licenses; the dictionary is their distinct words filled up
// with made-up ones. Handlers only count hits.
//
// Figures when written (RelWithDebInfo, a shared 2-core machine under heavy
// load, so only the ratio means much): 64,714 words built in 0.1-0.5 s; the
// scan at 20-40 MB/s with about 41.7 M handler calls (0.6 per byte: two-letter
// country, state and province codes occur inside most English words), grep -c
// at 110-530 MB/s (it stops at the first hit of each line), grep -o at
// 120-180 MB/s; ratio 0.1-0.2. The scan reports every end position, so the
// handler calls bound it; a drop of the ratio by half means the scan loop or the
// lower-casing lost its fast path.
//
// After the scan was tuned (four interleaved walks per 16 KiB block, edge bytes
// inside the node record, word-wide ASCII lower-casing into an uninitialised
// buffer on transparent huge pages), Release build, 8 CPUs at load average
// 22-34, same run each: before 29 MB/s against grep -c 202 MB/s (ratio 0.14);
// after 44-49 MB/s against grep -c 220-235 MB/s (ratio 0.20-0.21). The aim of
// beating grep is not met: the table walk is bound by cache misses (251,362
// states) and the 41.7 M handler calls stay.
//
// Boundary pre-check of the dispatch (BM_WordListBoundaryPrecheck: every
// handler registered as applying the before test, each doing that test
// itself and counting): Release build, 8 CPUs at load average 16-19, on and
// off in the same iterations, their order alternating. Handler calls per
// byte 0.62 with the check off, 0.26 with it on (41.7 M against 17.2 M calls
// over 64 MiB); accepted hits 17.19 M both ways. MB/s in three runs: on 36-47,
// off 36-44 (the scan of the same list with unflagged handlers: 34 MB/s in
// one run). With a handler this cheap the saving is small; it grows with what a
// handler does before its before test fails (policy selection copies shared
// policy references).
//
// Real handlers (BM_WordListHandlers): every built-in table with the real
// match handlers and their boundary flags, reporting through a real scan
// context (one policy reporting every type, so the search runs to the end),
// next to the same list whose handlers only count and return, over the
// English text with a finding (IBAN, US address or phone number) after a
// blank about every 2,500 bytes, about 1% of the bytes; the pre-check on and
// off for both, in the same iterations. Figures when written (Release,
// 8 CPUs at load average 13-14 with other builds running, one run): 41,473
// reports either way; handler calls per byte 0.43 with the check off, 0.13
// with it on; MB/s real 67 / empty 83 with the check on, real 54 / empty 95
// with it off. With the check on the real handlers cost about a fifth of the
// search; with it off the words inside longer words reach the handlers (each
// copies the selected policies before failing its before test) and the real
// search loses a fifth more. The same run: build 0.36 s, scan 33 MB/s
// against grep -c 168 MB/s (ratio 0.19), the counting pre-check bench 0.62 /
// 0.26 calls per byte, 46 / 48 MB/s.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchTempDir.h"
#include "BuiltInWords.h"
#include "dlp/cap/detectors/IbanDetect.h"
#include "dlp/cap/detectors/WordHandlers.h"
#include "dlp/cap/detectors/WordList.h"
#include "dlp/cap/detectors/WordTables.h"
#include "dlp/cap/policy/ScannerPolicy.h"
#include "dlp/cap/scanner/ScanContext.h"
#include "dlp/cap/validators/ValidatorCommon.h"

namespace {

constexpr size_t kTextBytes = 64u << 20;
constexpr size_t kDictionaryWords = 10000;

// Every content type enabled.
std::shared_ptr<cf::ScannerPolicy> allTablesPolicy() {
    auto policy = std::make_shared<cf::ScannerPolicy>("all tables");
    policy->reset(1);
    return policy;
}

bool countHit(const AcMatch*, uint32_t, uint64_t, SearchContext* context) {
    ++*reinterpret_cast<uint64_t*>(context->userData);
    return false;
}

struct Corpus {
    std::string text;
    std::vector<std::string> dictionary;
};

const Corpus& corpus() {
    static const Corpus c = [] {
        std::vector<std::string> tokens;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/share/common-licenses", ec)) {
            std::ifstream in(entry.path());
            std::string w;
            while (in >> w) tokens.push_back(w);
        }
        if (tokens.size() < 2) {
            std::istringstream in(
                "The quick brown fox jumps over the lazy dog while the committee reviews the annual report "
                "and the staff prepare the summary of accounts for the meeting on Monday morning.");
            std::string w;
            while (in >> w) tokens.push_back(w);
        }
        // A chain of following words, walked with a fixed seed.
        std::unordered_map<std::string, std::vector<uint32_t>> next;
        for (size_t i = 0; i + 1 < tokens.size(); ++i) next[tokens[i]].push_back(static_cast<uint32_t>(i + 1));
        Corpus out;
        out.text.reserve(kTextBytes + 256);
        std::mt19937 rng(2024);
        size_t at = 0, column = 0;
        while (out.text.size() < kTextBytes) {
            const std::string& w = tokens[at];
            out.text += w;
            column += w.size() + 1;
            out.text += column > 72 ? '\n' : ' ';
            if (column > 72) column = 0;
            auto it = next.find(w);
            at = it == next.end() ? rng() % tokens.size() : it->second[rng() % it->second.size()];
            if (rng() % 64 == 0) at = rng() % tokens.size();
        }
        std::set<std::string> seen;
        for (const std::string& t : tokens) {
            std::string w;
            for (char ch : t)
                if (std::isalpha(static_cast<unsigned char>(ch))) w += static_cast<char>(std::tolower(ch));
            if (w.size() >= 3 && seen.insert(w).second) out.dictionary.push_back(w);
            if (out.dictionary.size() == kDictionaryWords) break;
        }
        std::mt19937 made(99);
        while (out.dictionary.size() < kDictionaryWords) {
            std::string w;
            for (int i = 0, n = 4 + made() % 6; i < n; ++i) w += static_cast<char>('a' + made() % 26);
            if (seen.insert(w).second) out.dictionary.push_back(w);
        }
        return out;
    }();
    return c;
}

// Calls and accepted hits of a handler that applies the before test first.
struct BoundaryCounts {
    uint64_t calls = 0;
    uint64_t accepted = 0;
};

bool countAfterBeforeTest(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    BoundaryCounts* counts = reinterpret_cast<BoundaryCounts*>(context->userData);
    ++counts->calls;
    const uint64_t start = match->position - match->strings[index].length;
    if (start == 0 || cap::isSeparatorByte(context->lowered[start - 1])) ++counts->accepted;
    return false;
}

// Every table and the dictionary, each id with `handler` (registered as
// applying the before test when `beforeTest`).
std::unique_ptr<WordList> buildList(WordMatchHandler handler = &countHit, bool beforeTest = false) {
    WordList::HandlerMap handlers;
    for (uint64_t id = 98; id <= 400; ++id) handlers[id] = WordHandler(handler, beforeTest);
    handlers[kCustomWordId] = WordHandler(handler, beforeTest);
    auto list = std::make_unique<WordList>(handlers);
    std::string words;
    for (const std::string& w : corpus().dictionary) words += w + "\n";
    std::istringstream in(words);
    list->loadWords(in, allTablesPolicy(), 0, "");
    list->finalize();
    return list;
}

// Every word of the list, lowered as the list lowers it.
std::vector<std::string> allWords() {
    std::vector<std::string> out = builtInTableWords();
    auto add = [&](const char* w) { out.push_back(WordList::lowerCase(w, std::strlen(w))); };
    add("@");
    for (const UkPostTownRow* r = kUkPostTowns; r->area; ++r)
        for (const char* const* t = r->towns; *t; ++t) add(*t);
    for (const BrazilStateRow* r = kBrazilStates; r->name; ++r)
        for (const char* const* t = r->cities; *t; ++t) add(*t);
    for (const std::string& w : corpus().dictionary) add(w.c_str());
    return out;
}

void BM_WordListBuild(benchmark::State& state) {
    corpus();
    for (auto _ : state) {
        auto list = buildList();
        benchmark::DoNotOptimize(list->wordCount());
        state.counters["words"] = static_cast<double>(list->wordCount());
    }
}
BENCHMARK(BM_WordListBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

// Our scan and grep's, each timed once per iteration on the same text.
void BM_WordListScanVersusGrep(benchmark::State& state) {
    const Corpus& c = corpus();
    auto list = buildList();

    BenchTempDir dir;
    const std::string textPath = dir.file("text.txt"), wordsPath = dir.file("words.txt");
    std::ofstream(textPath, std::ios::binary) << c.text;
    {
        // The lowered words of the list are grep's patterns; one holding a line
        // feed cannot be a pattern line, and an empty one would match every line.
        std::ofstream words(wordsPath, std::ios::binary);
        for (const std::string& w : allWords())
            if (w.find('\n') == std::string::npos && !w.empty()) words << w << '\n';
    }

    double ourSeconds = 0, grepSeconds = 0, grepAllSeconds = 0;
    uint64_t hits = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        hits = 0;
        list->search(c.text.data(), c.text.size(), reinterpret_cast<cf::ScanContext*>(&hits));
        auto t1 = std::chrono::steady_clock::now();
        std::string command = "grep -F -c -f '" + wordsPath + "' '" + textPath + "' > /dev/null";
        int rc = std::system(command.c_str());
        auto t2 = std::chrono::steady_clock::now();
        // Every (non-overlapping) match, as the word list reports every one.
        command = "grep -F -o -f '" + wordsPath + "' '" + textPath + "' > /dev/null";
        rc |= std::system(command.c_str());
        auto t3 = std::chrono::steady_clock::now();
        if (rc != 0) state.SkipWithError("grep failed");
        grepAllSeconds += std::chrono::duration<double>(t3 - t2).count();
        ourSeconds += std::chrono::duration<double>(t1 - t0).count();
        grepSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double mb = static_cast<double>(c.text.size()) / 1e6 * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(c.text.size()) * static_cast<int64_t>(state.iterations()));
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["ours_MBps"] = mb / ourSeconds;
    state.counters["grep_MBps"] = mb / grepSeconds;
    state.counters["grep_o_MBps"] = mb / grepAllSeconds;
    state.counters["ratio"] = grepSeconds / ourSeconds;
}
BENCHMARK(BM_WordListScanVersusGrep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The dispatch's boundary pre-check: the same list, every handler registered
// as applying the before test, searched with the check on and with it off in
// each iteration. Accepted hits must be equal; calls per byte and MB/s differ.
void BM_WordListBoundaryPrecheck(benchmark::State& state) {
    const Corpus& c = corpus();
    auto list = buildList(&countAfterBeforeTest, true);
    const bool kept = WordList::boundaryPrecheck();
    double seconds[2] = {0, 0};
    BoundaryCounts counts[2];
    int round = 0;
    for (auto _ : state) {
        double onSeconds = 0;
        for (int k = 0; k < 2; ++k) {
            const int on = (k + round) % 2;  // alternate which runs first
            WordList::setBoundaryPrecheck(on == 1);
            counts[on] = BoundaryCounts();
            auto t0 = std::chrono::steady_clock::now();
            list->search(c.text.data(), c.text.size(), reinterpret_cast<cf::ScanContext*>(&counts[on]));
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            seconds[on] += t;
            if (on == 1) onSeconds = t;
        }
        state.SetIterationTime(onSeconds);
        ++round;
    }
    WordList::setBoundaryPrecheck(kept);
    if (counts[0].accepted != counts[1].accepted) state.SkipWithError("the pre-check changed the accepted hits");
    const double bytes = static_cast<double>(c.text.size());
    const double mb = bytes / 1e6 * static_cast<double>(state.iterations());
    state.counters["accepted"] = static_cast<double>(counts[1].accepted);
    state.counters["on_calls_per_byte"] = static_cast<double>(counts[1].calls) / bytes;
    state.counters["off_calls_per_byte"] = static_cast<double>(counts[0].calls) / bytes;
    state.counters["on_MBps"] = mb / seconds[1];
    state.counters["off_MBps"] = mb / seconds[0];
}
BENCHMARK(BM_WordListBoundaryPrecheck)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// Findings mixed into the English text; each is reported by its handler.
const char* const kFindings[] = {
    "GB82 WEST 1234 5698 7654 32",
    "GB82WEST12345698765432",
    "New York, NY 10001",
    "Los Angeles, CA 90012",
    "+1 555-123-4567",
    "+44 20 7946 0958",
    "(853) 2812 3456",
};

// The corpus with a finding after a blank about every 2,500 bytes: about 1%
// of the bytes are addresses, phones and IBANs.
const std::string& mixedText() {
    static const std::string text = [] {
        const std::string& plain = corpus().text;
        std::string out;
        out.reserve(plain.size() + plain.size() / 64);
        size_t from = 0, k = 0;
        while (from < plain.size()) {
            size_t at = plain.find(' ', std::min(plain.size(), from + 2500));
            if (at == std::string::npos) at = plain.size();
            out.append(plain, from, at - from);
            if (at < plain.size()) {
                out += ' ';
                out += kFindings[k++ % (sizeof kFindings / sizeof kFindings[0])];
            }
            from = at;
        }
        return out;
    }();
    return text;
}

// Handlers that only count their calls, registered with the same ids and
// boundary flags as the real ones.
bool countCall(const AcMatch*, uint32_t, uint64_t, SearchContext* context) {
    ++*reinterpret_cast<uint64_t*>(context->userData);
    return false;
}

WordList::HandlerMap emptyHandlers() {
    WordList::HandlerMap map = wordmatch::handlers();
    for (auto& entry : map) entry.second.handler = &countCall;
    return map;
}

// Every built-in table under one policy that reports every type. The
// dictionary is left out: its words come from the text itself, so nearly
// every word of the text would be a reported custom word.
std::unique_ptr<WordList> buildHandlerList(const WordList::HandlerMap& handlers,
                                           const std::shared_ptr<cf::ScannerPolicy>& policy) {
    auto list = std::make_unique<WordList>(handlers);
    std::istringstream none;
    list->loadWords(none, policy, 0, "");
    list->finalize();
    return list;
}

int countReport(cf::ScanContext*, uint32_t, const char*, const char*, uint32_t, const char*, bool, const char*,
                void* data, bool, void*, const cf::MatchLocation*, const std::vector<cf::ContextMatchItem>*) {
    ++*static_cast<uint64_t*>(data);
    return 0;
}

// The real handlers against handlers that return at once, each searched with
// the boundary pre-check on and off in every iteration (order alternating).
// The real search reports through a real scan context; its policy reports
// (never blocks), so the search runs to the end of the text.
void BM_WordListHandlers(benchmark::State& state) {
    const std::string& text = mixedText();
    auto policy = std::make_shared<cf::ScannerPolicy>("every type reported");
    policy->reset(2);
    auto real = buildHandlerList(wordmatch::handlers(), policy);
    auto empty = buildHandlerList(emptyHandlers(), policy);
    PolicyList policies;
    policies.push_back(policy);
    const bool kept = WordList::boundaryPrecheck();
    double seconds[2][2] = {{0, 0}, {0, 0}};  // [real][on]
    uint64_t calls[2] = {0, 0}, reports[2] = {0, 0};
    int round = 0;
    for (auto _ : state) {
        double realOn = 0;
        for (int k = 0; k < 4; ++k) {
            const int step = (k + round) % 4;
            const int on = step / 2, isReal = step % 2;
            WordList::setBoundaryPrecheck(on == 1);
            auto t0 = std::chrono::steady_clock::now();
            if (isReal) {
                reports[on] = 0;
                cf::ScanContext scan("bench", policies, cf::kOpClipboard);
                scan.callback = &countReport;
                scan.callbackData = &reports[on];
                real->search(text.data(), text.size(), &scan);
            } else {
                calls[on] = 0;
                empty->search(text.data(), text.size(), reinterpret_cast<cf::ScanContext*>(&calls[on]));
            }
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            seconds[isReal][on] += t;
            if (isReal && on) realOn = t;
        }
        state.SetIterationTime(realOn);
        ++round;
    }
    WordList::setBoundaryPrecheck(kept);
    if (reports[0] != reports[1]) state.SkipWithError("the pre-check changed the reports");
    const double bytes = static_cast<double>(text.size());
    const double mb = bytes / 1e6 * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * static_cast<int64_t>(state.iterations()));
    state.counters["reports"] = static_cast<double>(reports[1]);
    state.counters["real_on_MBps"] = mb / seconds[1][1];
    state.counters["empty_on_MBps"] = mb / seconds[0][1];
    state.counters["real_off_MBps"] = mb / seconds[1][0];
    state.counters["empty_off_MBps"] = mb / seconds[0][0];
    state.counters["on_calls_per_byte"] = static_cast<double>(calls[1]) / bytes;
    state.counters["off_calls_per_byte"] = static_cast<double>(calls[0]) / bytes;
}
BENCHMARK(BM_WordListHandlers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
