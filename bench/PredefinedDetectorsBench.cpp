// Throughput of both predefined detector passes with every content type and
// card brand enabled (one policy), over 64 MiB of prose and over 64 MiB of
// digit-dense CSV (the worst case: nearly every field starts at a digit after
// a boundary, so the first pass tries all its types there), next to
// `grep -c '[0-9]'` on the same files in the same iteration, and the heap
// allocations made by one pass call. The scan context counts reports and
// lets the scan go on. The texts are handed over in blocks of 80 KiB, as the
// filter chain hands them to the scan.
//
// Figures when written (RelWithDebInfo, a shared 8-core machine at load 20-34,
// so only the orders of magnitude mean much):
//   prose: passes 10.5-13.8 MB/s (535,817 reports), grep -c 2000-3700 MB/s;
//   CSV:   passes 3.6-4.1 MB/s (6,076,800 reports), grep -c 1800-3500 MB/s;
//   0 heap allocations per pass call (one policy).
// grep stops at the first digit of a line; the passes call every enabled
// validator at every anchor (80 types and the card step at each digit after a
// boundary, 59 types at each token start), so the time goes to the validators
// themselves, spread over all of them. The figures to watch are the passes' own MB/s and the
// allocations: a pass that allocates with one policy has lost the lists'
// inline room.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <string>

#include "BenchCountingScan.h"
#include "BenchGrep.h"
#include "BenchTempDir.h"
#include "dlp/cap/core/SharedPtrList.h"
#include "dlp/cap/detectors/PredefinedDetectors.h"
#include "dlp/cap/policy/ScannerPolicy.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

}  // namespace

// Counts every allocation of the process; the passes run on the benchmark's
// thread only.
void* operator new(size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // new above is malloc
#endif
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

constexpr size_t kTextBytes = 64u << 20;
constexpr size_t kBlock = 80u << 10;

using CountingScan = BenchCountingScan<cf::ScannerPolicy>;

std::string digits(std::mt19937& rng, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
    return s;
}

const std::string& prose() {
    static const std::string text = [] {
        static const char* const kWords[] = {
            "the",   "report", "of",     "a",       "customer", "was", "sent", "to",     "our",     "office", "on",
            "and",   "which",  "their",  "account", "manager",  "for", "with", "please", "contact", "review", "by",
            "about", "number", "policy", "Monday",  "team",     "in",  "is",   "has",    "been",    "will",   "we",
        };
        std::mt19937 rng(24);
        std::string t;
        t.reserve(kTextBytes + 64);
        while (t.size() < kTextBytes) {
            switch (rng() % 40) {
                case 0:
                    t += std::to_string(1 + rng() % 28) + "." + std::to_string(1 + rng() % 12) + ".20" +
                         std::to_string(10 + rng() % 15);
                    break;
                case 1:
                    t += std::to_string(rng() % 10000) + "." + digits(rng, 2);
                    break;
                case 2:
                    t += digits(rng, 3) + "-" + digits(rng, 2) + "-" + digits(rng, 4);
                    break;
                default:
                    t += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
                    break;
            }
            t += rng() % 12 == 0 ? ".\n" : " ";
        }
        t.resize(kTextBytes);
        return t;
    }();
    return text;
}

const std::string& csv() {
    static const std::string text = [] {
        std::mt19937 rng(25);
        std::string t;
        t.reserve(kTextBytes + 256);
        uint64_t row = 0;
        while (t.size() < kTextBytes) {
            t += std::to_string(++row) + "," + digits(rng, 9) + "," + digits(rng, 6) + " " + digits(rng, 8) + "," +
                 std::to_string(rng() % 100000) + "." + digits(rng, 2) + ",20" + std::to_string(10 + rng() % 15) +
                 "-0" + std::to_string(1 + rng() % 9) + "-1" + std::to_string(rng() % 9) + "," + digits(rng, 13) + "," +
                 digits(rng, 16) + ",+44 " + digits(rng, 10) + "\n";
        }
        t.resize(kTextBytes);
        return t;
    }();
    return text;
}

void runPasses(const std::string& text, benchmark::State& state) {
    CountingScan scan;
    auto policy = std::make_shared<cf::ScannerPolicy>("bench");
    policy->reset(1);
    policy->setCreditCardFlags(cf::ScannerPolicy::kAllCardBrands);
    scan.policies.push_back(policy);
    BenchTempDir dir;
    const std::string path = dir.file("text");
    std::ofstream(path, std::ios::binary) << text;

    double ourSeconds = 0, grepSeconds = 0;
    uint64_t allocations = 0, calls = 0;
    for (auto _ : state) {
        scan.reports = 0;
        const uint64_t before = g_allocations.load();
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t at = 0; at < text.size(); at += kBlock) {
            const size_t n = std::min(kBlock, text.size() - at);
            cap::runPredefinedDetectors1(text.data() + at, n, scan);
            cap::runPredefinedDetectors2(text.data() + at, n, scan);
            calls += 2;
        }
        const auto t1 = std::chrono::steady_clock::now();
        allocations += g_allocations.load() - before;
        if (!runGrep({"-c", "[0-9]", path})) state.SkipWithError("grep failed");
        const auto t2 = std::chrono::steady_clock::now();
        ourSeconds += std::chrono::duration<double>(t1 - t0).count();
        grepSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double mb = static_cast<double>(text.size()) / 1e6 * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
    state.counters["passes_MBps"] = mb / ourSeconds;
    state.counters["grep_MBps"] = mb / grepSeconds;
    state.counters["reports"] = static_cast<double>(scan.reports);
    state.counters["allocs_per_pass"] = static_cast<double>(allocations) / static_cast<double>(calls);
}

void BM_PredefinedPassesProse(benchmark::State& state) {
    runPasses(prose(), state);
}
void BM_PredefinedPassesCsv(benchmark::State& state) {
    runPasses(csv(), state);
}
BENCHMARK(BM_PredefinedPassesProse)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PredefinedPassesCsv)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
