// Scanner throughput.
//
// BM_ScanTextBuffer: scanTextBuffer over 64 MiB of ordinary English text with
// every predefined content type and card brand enabled in four policies (the
// word-list types of the reply's "bank-account", "e-mail", "cap_date",
// "swift", "address" and "phone-number-localized" items loaded into the
// configuration's word list), next to a memchr pass and
// `grep -F -c -f` with the built-in word tables over the same text, timed in
// the same run; both ratios are counters. BM_ScanAllocations counts heap
// allocations of one scan of a short text holding no finding, with four and
// with five policies (the policy list holds four inline).
//
// BM_Pipeline: scanFileByPath over every file of tests/data/shared/corpus
// (extraction and every detector; one policy with every type, the built-in
// tables and a 10,000-word dictionary), repeated for at least a second; MB/s
// of input and of extracted text per format folder, next to pdftotext on the
// PDFs, `unzip -p` on the zip-based files, `7z x -so` and `gzip -dc` where
// they apply, and `grep -F -c -f` with the same words over the extracted
// text.
//
// The reference text of a folder is what its tool prints (the file itself
// where no tool applies), so "_text_MBps" is that text's size over our scan
// time; the tools run once per file, so process start-up dominates their
// figures on these small files. BM_ScanTextBuffer and BM_Pipeline run with
// the word list's boundary pre-check on (Arg 1) and off (Arg 0).
//
// Figures when written (Release, 8 CPUs at load average 11-19 with other
// builds running, a fuzzer build alongside; one run):
//   BM_ScanTextBuffer: scan 15.8 MB/s, memchr pass 6,588 MB/s, grep -F -c -f
//     with the built-in tables 251 MB/s; scan/memchr 0.0024, scan/grep 0.063.
//     No word-list handlers are registered yet, so the dictionary walk finds
//     words and reports nothing; the two threats are detector hits.
//   BM_ScanAllocations: 0 allocations per scan with four policies, 137 with
//     five: not the 1 hoped for; each enabled content type's selected-policy
//     list of the detector passes spills to the heap at the fifth policy.
//   BM_Pipeline, input MB/s (scan) against the tool's MB/s: doc 69 / 0.54,
//     docx 3.4 / 0.76, eml 0.95 / 0.20, odf 0.55 / 0.48, pdf 0.19 / 0.36,
//     ppt 64 / 3.0, pptx 2.2 / 0.82, rtf 37 / 0.78, xls 29 / 1.05, xlsx 1.4 /
//     0.40, visio 6.1 / 1.9, 7z 0.23 / 0.29, gz 0.07 / 0.002, rar 0.18 / 0.23,
//     tar 0.29 / 0.93, zip 0.18 / 0.44, txt 0.41 / 0.03. Archives, PDF and
//     plain text are bound by the per-file set-up (scratch copies, pdftotext,
//     7-Zip) on these small files.
//
// Rerun with the word-list match handlers registered (Release, 8 CPUs at
// load average 13-14 with other builds running; one run, pre-check on / off):
//   BM_ScanTextBuffer: scan 17.2 / 10.5 MB/s, memchr 6,987 / 6,764 MB/s,
//     grep -F -c -f 205 / 253 MB/s; scan/grep 0.084 / 0.041; 6,553 threats
//     per scan both ways (the handlers now report). The pre-check saves
//     about 40% of the scan time of this text.
//   BM_ScanAllocations: 0 allocations per scan with four policies, 141 with
//     five.
//   BM_Pipeline, input MB/s on / off: doc 47 / 53, docx 5.5 / 4.5, eml 1.6 /
//     1.7, odf 0.56 / 0.64, pdf 0.13 / 0.24, ppt 98 / 92, pptx 2.4 / 2.3, rtf
//     31 / 39, xls 28 / 35, xlsx 1.6 / 2.6, visio 9.9 / 9.4, 7z 0.15 / 0.15,
//     gz 0.05 / 0.08, rar 0.15 / 0.23, tar 0.37 / 0.32, zip 0.20 / 0.19, txt
//     0.46 / 0.55. On these small files the per-file set-up dominates and the
//     two columns differ only by the noise of the load.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "BenchGrep.h"
#include "BenchScannerConfig.h"
#include "BenchTempDir.h"
#include "BuiltInWords.h"
#include "dlp/cap/core/DlpAppServicesInterface.h"
#include "dlp/cap/detectors/IbanDetect.h"
#include "dlp/cap/detectors/WordList.h"
#include "dlp/cap/detectors/WordTables.h"
#include "dlp/cap/filters/FileMagic.h"
#include "dlp/cap/policy/config/ScannerConfig.h"
#include "dlp/cap/scanner/ScanContext.h"
#include "dlp/cap/scanner/Scanner.h"
#include "tests/dlp/cap/policy/PolicyReplyBuilder.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

}  // namespace

// The replaced operators pair malloc with free; GCC, inlining them into
// standard containers, takes free for a mismatch of new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

constexpr size_t kTextBytes = 64u << 20;
constexpr size_t kDictionaryWords = 10000;

int countThreat(cf::ScanContext*, uint32_t, const char*, const char*, uint32_t, const char*, bool, const char*,
                void* data, bool, void*, const cf::MatchLocation*, const std::vector<cf::ContextMatchItem>*) {
    ++*static_cast<uint64_t*>(data);
    return 1;
}

reply::Node group(const std::vector<const char*>& keys) {
    std::vector<std::pair<std::string, reply::Node>> entries;
    for (const char* k : keys) entries.emplace_back(k, reply::text("1"));
    return reply::map(std::move(entries));
}

// A reply of `count` policies that enable the word-list content types, with
// the dictionary words (when given) as each policy's word list.
std::string replyText(int count, const std::vector<std::string>& words) {
    const reply::Node content = reply::map({
        {"bank-account", reply::text("1")},
        {"e-mail", reply::text("1")},
        {"cap_date", reply::text("1")},
        {"swift", reply::text("1")},
        {"wordlist", reply::text(words.empty() ? "0" : "1")},
        {"address", group({"us", "de", "in", "co", "pl", "jp", "uk", "ie", "ca", "br"})},
        {"phone-number-localized",
         group({"intl", "ko", "jp", "cn", "mo", "hk", "co", "tr", "de", "local", "in", "ua", "us", "br"})},
    });
    std::vector<std::pair<std::string, reply::Node>> policies;
    for (int i = 0; i < count; ++i) {
        std::vector<std::pair<std::string, reply::Node>> keys = {{"policy-action", reply::text("2")},
                                                                 {"content", content}};
        if (!words.empty()) keys.emplace_back("word-list", reply::list(words));
        policies.emplace_back("P" + std::to_string(i), reply::map(std::move(keys)));
    }
    return reply::document(reply::contentReply(reply::map(std::move(policies))));
}

using Loaded = BenchConfig;

std::unique_ptr<Loaded> loadConfig(int count, const std::vector<std::string>& words = {}) {
    auto loaded = loadBenchConfig(replyText(count, words));
    // Every predefined type and card brand for the detectors, reporting.
    for (const auto& policy : loaded->config->getPolicies()) {
        policy->reset(2);
        policy->setCreditCardFlags(cf::ScannerPolicy::kAllCardBrands * 3);
    }
    return loaded;
}

// Ordinary English: a fixed-seed chain over the licence texts.
const std::string& englishText() {
    static const std::string text = [] {
        std::vector<std::string> tokens;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/share/common-licenses", ec)) {
            std::ifstream in(entry.path());
            std::string w;
            while (in >> w) tokens.push_back(w);
        }
        if (tokens.empty()) tokens = {"the", "annual", "report", "of", "the", "committee", "is", "due", "soon"};
        std::mt19937 rng(7);
        std::string out;
        out.reserve(kTextBytes + 64);
        size_t at = 0, column = 0;
        while (out.size() < kTextBytes) {
            out += tokens[at];
            column += tokens[at].size() + 1;
            out += column > 72 ? '\n' : ' ';
            if (column > 72) column = 0;
            at = rng() % 8 == 0 ? rng() % tokens.size() : (at + 1) % tokens.size();
        }
        return out;
    }();
    return text;
}

std::vector<std::string> dictionary() {
    std::vector<std::string> out;
    std::mt19937 made(99);
    while (out.size() < kDictionaryWords) {
        std::string w;
        for (int i = 0, n = 4 + made() % 6; i < n; ++i) w += static_cast<char>('a' + made() % 26);
        out.push_back(w);
    }
    return out;
}

// The built-in table words (and `extra`), lowered as the list lowers them.
void writeWordFile(const std::string& path, const std::vector<std::string>& extra) {
    std::ofstream out(path, std::ios::binary);
    std::vector<std::string> words = builtInTableWords();
    for (const std::string& w : extra) words.push_back(WordList::lowerCase(w.c_str(), w.size()));
    for (const std::string& w : words) {
        if (!w.empty() && w.find('\n') == std::string::npos) out << w << '\n';
    }
}

// Sets the word list's boundary pre-check for one benchmark, then restores it.
struct PrecheckSetting {
    explicit PrecheckSetting(bool on) : kept(WordList::boundaryPrecheck()) { WordList::setBoundaryPrecheck(on); }
    ~PrecheckSetting() { WordList::setBoundaryPrecheck(kept); }
    bool kept;
};

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Arg: the word list's boundary pre-check on (1) or off (0).
void BM_ScanTextBuffer(benchmark::State& state) {
    const PrecheckSetting precheck(state.range(0) != 0);
    const std::string& text = englishText();
    auto loaded = loadConfig(4);
    ScannerConfig& config = *loaded->config;
    BenchTempDir dir;
    const std::string textPath = dir.file("text.txt"), wordsPath = dir.file("words.txt");
    std::ofstream(textPath, std::ios::binary) << text;
    writeWordFile(wordsPath, {});
    double scanSeconds = 0, memchrSeconds = 0, grepSeconds = 0;
    uint64_t threats = 0;
    for (auto _ : state) {
        cf::ScanContext context("Paste", config.getPolicies(), &config, cf::kOpOnAccess, &countThreat, &threats,
                                &loaded->services, "bench", nullptr, nullptr);
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(cf::scanTextBuffer(text.data(), text.size(), config, context));
        auto t1 = std::chrono::steady_clock::now();
        size_t lines = 0;
        for (const char *p = text.data(), *end = p + text.size();
             (p = static_cast<const char*>(std::memchr(p, '\n', end - p))); ++p)
            ++lines;
        benchmark::DoNotOptimize(lines);
        auto t2 = std::chrono::steady_clock::now();
        runGrep({"-F", "-c", "-f", wordsPath, textPath});
        auto t3 = std::chrono::steady_clock::now();
        scanSeconds += seconds(t0, t1);
        memchrSeconds += seconds(t1, t2);
        grepSeconds += seconds(t2, t3);
    }
    const double mb = static_cast<double>(text.size()) * state.iterations() / 1e6;
    state.counters["scan_MBps"] = mb / scanSeconds;
    state.counters["memchr_MBps"] = mb / memchrSeconds;
    state.counters["grep_MBps"] = mb / grepSeconds;
    state.counters["scan_to_memchr"] = memchrSeconds / scanSeconds;
    state.counters["scan_to_grep"] = grepSeconds / scanSeconds;
    state.counters["threats"] = static_cast<double>(threats) / state.iterations();
}
BENCHMARK(BM_ScanTextBuffer)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ScanAllocations(benchmark::State& state) {
    auto loaded = loadConfig(static_cast<int>(state.range(0)));
    ScannerConfig& config = *loaded->config;
    const PolicyList policies = config.getPolicies();
    const std::string text = "nothing of note in this short line of text";
    uint64_t threats = 0, allocations = 0;
    for (auto _ : state) {
        const uint64_t before = g_allocations.load();
        {
            cf::ScanContext context("Paste", policies, &config, cf::kOpOnAccess, &countThreat, &threats,
                                    &loaded->services, "bench", nullptr, nullptr);
            const uint64_t ready = g_allocations.load();
            benchmark::DoNotOptimize(cf::scanTextBuffer(text.data(), text.size(), config, context));
            allocations += g_allocations.load() - ready;
        }
        (void)before;
    }
    state.counters["allocations_per_scan"] = static_cast<double>(allocations) / state.iterations();
}
BENCHMARK(BM_ScanAllocations)->Arg(4)->Arg(5);

// Per format folder of the shared corpus. Arg: the boundary pre-check on or off.
void BM_Pipeline(benchmark::State& state) {
    const PrecheckSetting precheck(state.range(0) != 0);
    const std::string root = std::string(KVX_SOURCE_DIR) + "/tests/data/shared/corpus";
    const std::vector<std::string> words = dictionary();
    auto loaded = loadConfig(1, words);
    ScannerConfig& config = *loaded->config;
    FileMagic magic("/usr/lib/file/magic.mgc", root + "/no-fingerprints");
    cf::setScannerFileMagic(&magic);
    BenchTempDir dir;
    const std::string wordsPath = dir.file("words.txt");
    writeWordFile(wordsPath, words);

    std::map<std::string, std::vector<std::string>> byFolder;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ec)) {
        if (!entry.is_regular_file()) continue;
        const std::string folder = entry.path().parent_path().filename().string();
        if (entry.path().filename() == "README.md") continue;
        byFolder[folder].push_back(entry.path().string());
    }
    for (auto _ : state) {
        for (const auto& [folder, files] : byFolder) {
            uint64_t inputBytes = 0, threats = 0;
            for (const std::string& f : files) inputBytes += std::filesystem::file_size(f, ec);
            double scanSeconds = 0;
            int rounds = 0;
            while (scanSeconds < 1.0) {
                for (const std::string& f : files) {
                    cf::ScanContext context(f, config.getPolicies(), &config, cf::kOpOnAccess, &countThreat, &threats,
                                            &loaded->services, "bench", nullptr, nullptr);
                    auto t0 = std::chrono::steady_clock::now();
                    cf::scanFileByPath(context, config);
                    scanSeconds += seconds(t0, std::chrono::steady_clock::now());
                }
                ++rounds;
            }
            // References: the format's own tool, its output as the extracted
            // text, then grep over that text.
            const std::string textPath = dir.file(folder + ".txt");
            std::ofstream(textPath, std::ios::trunc).flush();
            double toolSeconds = 0;
            std::string all;
            for (const std::string& f : files) {
                const std::string out = dir.file("one.txt");
                std::vector<std::string> tool;
                if (folder == "pdf")
                    tool = {"pdftotext", f, "-"};
                else if (folder == "docx" || folder == "pptx" || folder == "xlsx" || folder == "odf")
                    tool = {"unzip", "-p", f};
                else if (folder == "7z")
                    tool = {"7z", "x", "-so", f};
                else if (folder == "gz")
                    tool = {"gzip", "-dc", f};
                else
                    tool = {"cat", f};
                auto t0 = std::chrono::steady_clock::now();
                runTool(tool, out);
                toolSeconds += seconds(t0, std::chrono::steady_clock::now());
                std::ifstream in(out, std::ios::binary);
                std::stringstream s;
                s << in.rdbuf();
                all += s.str();
            }
            std::ofstream(textPath, std::ios::binary) << all;
            auto g0 = std::chrono::steady_clock::now();
            runGrep({"-F", "-c", "-f", wordsPath, textPath});
            const double grepSeconds = seconds(g0, std::chrono::steady_clock::now());
            const double inMb = static_cast<double>(inputBytes) * rounds / 1e6;
            state.counters[folder + "_in_MBps"] = inMb / scanSeconds;
            state.counters[folder + "_text_MBps"] = static_cast<double>(all.size()) * rounds / 1e6 / scanSeconds;
            state.counters[folder + "_tool_MBps"] = static_cast<double>(inputBytes) / 1e6 / toolSeconds;
            state.counters[folder + "_grep_MBps"] = static_cast<double>(all.size()) / 1e6 / grepSeconds;
        }
    }
    cf::setScannerFileMagic(nullptr);
}
BENCHMARK(BM_Pipeline)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
