// Contextual rule packs and the named-detector registry.
//
// BM_ScanWithPack: scanTextBuffer over a document of 10,000 US SSNs (one per
// line, beside a keyword) with a reporting SSN policy, once with a rule pack
// whose SSN entity asks for any of three keywords and any of five regular
// expressions (every rule is asked at every hit), once without a pack, in the
// same iterations; hits per second of each and the overhead factor.
// BM_RunDetector: runDetector calls per second from 1 and 8 threads, for a
// validator name ("SSN/USA", no lock) and a word-list name ("Address/USA",
// one handler at a time under the registry's lock).
//
// Figures when written (Release, 8 CPUs at load average 24-26 with six other
// developers building; one run):
//   BM_ScanWithPack: 10,000 hits both ways; 194,000 hits/s with the pack,
//     940,000 without; overhead factor 4.8 (each hit lowers a window of about
//     130 bytes and asks three keyword and five regex rules).
//   BM_RunDetector, calls/s from 1 / 8 threads: "SSN/USA" 161,000 / 336,000;
//     "Address/USA" 253,000 / 319,000 (the registry's lock lets one word-list
//     handler run at a time, so 8 threads gain little; wall-clock figures on
//     a machine this loaded are about a third of the CPU-time ones).

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BenchScannerConfig.h"
#include "dlp/cap/core/DlpAppServicesInterface.h"
#include "dlp/cap/detectors/DetectorFunctionRegistry.h"
#include "dlp/cap/policy/config/ScannerConfig.h"
#include "dlp/cap/scanner/ScanContext.h"
#include "dlp/cap/scanner/Scanner.h"
#include "tests/dlp/cap/policy/PolicyReplyBuilder.h"
#include "util/Base64.h"

namespace {

std::string rulePack() {
    std::string rules, keywords, regexes;
    const char* terms[] = {"social security", "ssn", "taxpayer"};
    for (int i = 0; i < 3; ++i) {
        rules += "<Keyword id=\"k" + std::to_string(i) + "\"><Group><T>" + terms[i] + "</T></Group></Keyword>";
        keywords += "<Match idRef=\"k" + std::to_string(i) + "\"/>";
    }
    const char* patterns[] = {"employee [0-9]+", "[0-9]{3}-[0-9]{2}-[0-9]{4}", "on file", "payroll|hr dept",
                              "id: [a-z]+"};
    for (int i = 0; i < 5; ++i) {
        rules += "<Regex id=\"r" + std::to_string(i) + "\">" + patterns[i] + "</Regex>";
        regexes += "<Match idRef=\"r" + std::to_string(i) + "\"/>";
    }
    return "<RulePackage><Rules><Entity id=\"SSN/USA\" patternsProximity=\"60\" recommendedConfidence=\"75\">"
           "<Pattern confidenceLevel=\"60\"><IdMatch/><Any minMatches=\"1\">" +
           keywords + "</Any></Pattern><Pattern confidenceLevel=\"50\"><Any minMatches=\"1\">" + regexes +
           "</Any></Pattern></Entity>" + rules + "</Rules></RulePackage>";
}

std::string replyText(bool withPack) {
    std::vector<std::pair<std::string, reply::Node>> policies = {
        {"P", reply::map({{"policy-action", reply::text("2")},
                          {"content", reply::map({{"ssn", reply::map({{"us", reply::text("2")}})}})}})}};
    if (withPack) {
        std::string encoded;
        base64Encode(rulePack(), encoded, false);
        policies.emplace_back("cap_contextual_rules", reply::text(encoded));
    }
    return reply::document(reply::contentReply(reply::map(std::move(policies))));
}

using Loaded = BenchConfig;

std::unique_ptr<Loaded> load(bool withPack) {
    return loadBenchConfig(replyText(withPack));
}

// 10,000 lines, each with one valid SSN.
const std::string& document() {
    static const std::string text = [] {
        std::string out;
        char line[128];
        for (int i = 0; i < 10000; ++i) {
            snprintf(line, sizeof line, "Employee %d social security %03d-%02d-%04d on file\n", i, 100 + i % 500,
                     10 + i % 80, 1000 + i % 9000);
            out += line;
        }
        return out;
    }();
    return text;
}

int countHit(cf::ScanContext*, uint32_t, const char*, const char*, uint32_t, const char*, bool, const char*, void* data,
             bool, void*, const cf::MatchLocation*, const std::vector<cf::ContextMatchItem>*) {
    ++*static_cast<uint64_t*>(data);
    return 0;
}

void BM_ScanWithPack(benchmark::State& state) {
    auto with = load(true), without = load(false);
    const std::string& text = document();
    double seconds[2] = {0, 0};
    uint64_t hits[2] = {0, 0};
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            Loaded& l = k == 0 ? *with : *without;
            hits[k] = 0;
            cf::ScanContext context("Paste", l.config->getPolicies(), l.config.get(), cf::kOpOnAccess, &countHit,
                                    &hits[k], &l.services, "bench", nullptr, nullptr);
            auto t0 = std::chrono::steady_clock::now();
            cf::scanTextBuffer(text.data(), text.size(), *l.config, context);
            seconds[k] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["hits_with_pack"] = static_cast<double>(hits[0]);
    state.counters["hits_without_pack"] = static_cast<double>(hits[1]);
    state.counters["with_pack_hits_per_s"] = static_cast<double>(hits[0]) * n / seconds[0];
    state.counters["without_pack_hits_per_s"] = static_cast<double>(hits[1]) * n / seconds[1];
    state.counters["overhead_factor"] = seconds[0] / seconds[1];
}
BENCHMARK(BM_ScanWithPack)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RunDetector(benchmark::State& state) {
    static const char* const kNames[] = {"SSN/USA", "Address/USA"};
    static const std::string kTexts[] = {"employee 12 ssn 123-45-6789 on file", "ship to New York, NY 10001 today"};
    const int which = static_cast<int>(state.range(0));
    DetectorFunctionRegistry::instance();
    for (auto _ : state) {
        const cap::MatchContext r =
            DetectorFunctionRegistry::runDetector(kNames[which], kTexts[which].data(), kTexts[which].size());
        if (r.matchStart == nullptr) state.SkipWithError("no match");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(kNames[which]);
}
BENCHMARK(BM_RunDetector)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
