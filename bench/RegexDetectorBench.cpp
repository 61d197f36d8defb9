// Regular-expression detector throughput: 20 typical policy expressions
// (identifiers, addresses, keys, keywords) loaded for one policy and run with
// RegularExpressions::scanText over 16 MiB of text, next to `grep -P -c` run
// once per expression on the same text in the same iteration (grep -P takes a
// single pattern). The stand-in scan context counts reports and lets the scan
// go on, so every match of every expression is reported.
//
// grep counts matching lines and stops at the first match of a line, and its
// PCRE2 build uses a JIT; the detector reports every match through the
// interpreter of PCRE1 with match and recursion limits. The ratio shows what
// that costs; the detector's own MB/s is the figure to watch.
//
// Figures when written (RelWithDebInfo, a shared 8-core machine at load 40,
// so only the ratio means much): the detector at 17-26 MB/s for all 20
// expressions with 13,317 reports, grep -P -c at 27-45 MB/s for the same 20
// runs, ratio 0.4-0.8. A drop by half means patterns are compiled per text
// again or a search lost its study data.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchTempDir.h"
#include "dlp/cap/core/SharedPtrList.h"
#include "dlp/cap/detectors/RegexList.h"
#include "dlp/cap/detectors/RegularExpressions.h"
#include "dlp/cap/policy/ScannerPolicy.h"

extern char** environ;

namespace {

constexpr size_t kTextBytes = 16u << 20;

const char* const kPatterns[] = {
    "\\b\\d{3}-\\d{2}-\\d{4}\\b",
    "[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}",
    "\\b(?:\\d{1,3}\\.){3}\\d{1,3}\\b",
    "https?://[^\\s\"'<>]+",
    "\\b(?:[0-9A-Fa-f]{1,4}:){7}[0-9A-Fa-f]{1,4}\\b",
    "\\(\\d{3}\\)\\s?\\d{3}-\\d{4}",
    "\\b\\d{4}-\\d{2}-\\d{2}\\b",
    "(?i)\\bconfidential\\b",
    "(?i)\\binternal use only\\b",
    "\\b[A-Z]{2}\\d{2}[A-Z0-9]{11,30}\\b",
    "\\bAKIA[0-9A-Z]{16}\\b",
    "-----BEGIN (?:RSA )?PRIVATE KEY-----",
    "\\b\\d{4}[ -]?\\d{4}[ -]?\\d{4}[ -]?\\d{4}\\b",
    "(?i)password\\s*[:=]\\s*\\S+",
    "\\b[A-Z]{5}\\d{4}[A-Z]\\b",
    "\\b\\d{3}\\.\\d{3}\\.\\d{3}-\\d{2}\\b",
    "(?i)\\bproject\\s+(?:falcon|orion)\\b",
    "\\b[0-9a-f]{32}\\b",
    "\\bghp_[A-Za-z0-9]{36}\\b",
    "(?i)\\bsalary\\b.{0,40}\\d",
};
constexpr size_t kPatternCount = sizeof kPatterns / sizeof kPatterns[0];

struct CountingScan {
    SharedPtrList<cf::ScannerPolicy> policies;
    bool stopScan = false;
    uint64_t reports = 0;
    int threatDetected(const char*, const char*, uint32_t, const cap::SelectedPolicyList<cf::ScannerPolicy>&, uint32_t,
                       const cap::MatchContext*, const char*) {
        ++reports;
        return 0;
    }
};

// Office prose with now and then something an expression is after.
const std::string& corpus() {
    static const std::string text = [] {
        static const char* const kWords[] = {
            "the",    "report",  "for",     "quarter", "shows", "revenue", "growth", "in",      "all",
            "region", "meeting", "minutes", "team",    "plan",  "review",  "budget", "project", "status",
        };
        static const char* const kFinds[] = {
            "078-05-1120",
            "jane.doe@example.com",
            "192.168.10.20",
            "https://intranet.example.com/docs/plan",
            "2001:0db8:85a3:0000:0000:8a2e:0370:7334",
            "(555) 010-0199",
            "2024-03-15",
            "CONFIDENTIAL",
            "Internal Use Only",
            "GB82WEST12345698765432",
            "AKIAIOSFODNN7EXAMPLE",
            "-----BEGIN RSA PRIVATE KEY-----",
            "4111 1111 1111 1111",
            "password: hunter2",
            "ABCDE1234F",
            "123.456.789-09",
            "project Falcon",
            "9e107d9d372bb6826bd81d3542a419d6",
            "salary review 2024",
        };
        std::mt19937 rng(225);
        std::string t;
        t.reserve(kTextBytes + 64);
        while (t.size() < kTextBytes) {
            if (rng() % 200 == 0)
                t += kFinds[rng() % (sizeof kFinds / sizeof kFinds[0])];
            else
                t += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
            t += rng() % 12 == 0 ? '\n' : ' ';
        }
        t.resize(kTextBytes);
        return t;
    }();
    return text;
}

// Runs grep -P -c with one pattern (argument vector, no shell); true on exit
// status 0 or 1 (lines found or none).
bool runGrep(const std::string& pattern, const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"/usr/bin/grep", "-P", "-c", "-e", pattern, path};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1;
}

void BM_RegexDetectorVersusGrep(benchmark::State& state) {
    const std::string& text = corpus();
    // Every content type blocked (regular expressions included), no card brand.
    auto policy = std::make_shared<cf::ScannerPolicy>("expressions");
    policy->reset(1);
    RegularExpressions expressions;
    std::vector<RegexRecord> records;
    for (size_t i = 0; i < kPatternCount; ++i) records.push_back({kPatterns[i], "rule " + std::to_string(i)});
    addRegexList(expressions, records, policy);

    BenchTempDir dir;
    const std::string path = dir.file("text.txt");
    std::ofstream(path, std::ios::binary) << text;

    CountingScan scan;
    scan.policies.push_back(policy);
    double ourSeconds = 0, grepSeconds = 0;
    for (auto _ : state) {
        scan.reports = 0;
        const auto t0 = std::chrono::steady_clock::now();
        expressions.scanText(text.data(), text.size(), scan);
        const auto t1 = std::chrono::steady_clock::now();
        bool ok = true;
        for (const char* pattern : kPatterns) ok = runGrep(pattern, path) && ok;
        const auto t2 = std::chrono::steady_clock::now();
        if (!ok) state.SkipWithError("grep failed");
        ourSeconds += std::chrono::duration<double>(t1 - t0).count();
        grepSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    const double mb = static_cast<double>(text.size()) / 1e6 * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * static_cast<int64_t>(state.iterations()));
    state.counters["reports"] = static_cast<double>(scan.reports);
    state.counters["ours_MBps"] = mb / ourSeconds;
    state.counters["grep_MBps"] = mb / grepSeconds;
    state.counters["ratio"] = grepSeconds / ourSeconds;
}
BENCHMARK(BM_RegexDetectorVersusGrep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
