// Loading a large content-aware reply: 100 policies with 1,000 dictionary
// words each (100,000 words) and 100 URL-category names each (10,000 names;
// the categories' patterns come in downloaded files, not in the reply), next
// to a bare TinyXML parse of the same reply; and the longest wait of a
// getPolicies call while loads repeat.
//
// Figures measured in the Debug + AddressSanitizer build (build-test), on
// the shared 8-core machine at a load average of ~27 while the test suite ran,
// --benchmark_min_time=1: BM_LoadConfig 13.1 s wall / 4.1 s CPU per load
// (100k words) next to BM_TinyXmlParse 5.3 s wall / 1.5 s CPU for the bare
// parse of the same reply; BM_GetPoliciesDuringLoad 138 us wall / 34 us CPU
// per call on average, longest single wait 394 ms. No Release figures yet.

#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "BenchTempDir.h"
#include "dlp/cap/policy/config/ScannerConfig.h"
#include "tests/dlp/cap/policy/PolicyReplyBuilder.h"
#include "util/Logger.h"

namespace {

std::string bigReply() {
    std::vector<std::pair<std::string, reply::Node>> policies;
    for (int p = 0; p < 100; ++p) {
        std::vector<std::string> words, categories;
        for (int w = 0; w < 1000; ++w) words.push_back("word" + std::to_string(p) + "x" + std::to_string(w));
        for (int c = 0; c < 100; ++c) categories.push_back("category-" + std::to_string(p * 100 + c));
        policies.push_back(
            {"Policy " + std::to_string(p), reply::policy({{"policy-action", reply::text("2")},
                                                           {"policy-id", reply::text(std::to_string(p))},
                                                           {"word-list", reply::list(words)},
                                                           {"url-category-name", reply::list(categories)}})});
    }
    return reply::document(reply::contentReply(reply::map(std::move(policies))));
}

struct Fixture {
    Fixture() {
        Logger::reopenInstance(dir.file("append.log"), dir.file("trunc.log"));
        text = bigReply();
        std::ofstream(path) << text;
        config.setHooks(ScannerConfig::Hooks{});
    }
    BenchTempDir dir;
    std::string path = dir.file("reply.XML");
    std::string text;
    ScannerConfig config{nullptr};
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_LoadConfig(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.config.loadConfig(f.path, false, nullptr));
    state.counters["words"] = static_cast<double>(f.config.wordCount());
}
BENCHMARK(BM_LoadConfig)->Unit(benchmark::kMillisecond);

void BM_TinyXmlParse(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        TiXmlDocument document;
        document.Parse(f.text.c_str());
        benchmark::DoNotOptimize(document.RootElement());
    }
}
BENCHMARK(BM_TinyXmlParse)->Unit(benchmark::kMillisecond);

// Loads run on a second thread; each iteration is one getPolicies call.
void BM_GetPoliciesDuringLoad(benchmark::State& state) {
    Fixture& f = fixture();
    std::atomic<bool> stop{false};
    std::thread loader([&] {
        while (!stop) f.config.loadConfig(f.path, false, nullptr);
    });
    double longest = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        PolicyList policies = f.config.getPolicies();
        double waited = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        longest = std::max(longest, waited);
        benchmark::DoNotOptimize(policies.size());
    }
    stop = true;
    loader.join();
    state.counters["longest_wait_us"] = longest;
}
BENCHMARK(BM_GetPoliciesDuringLoad)->Iterations(200000);

}  // namespace

BENCHMARK_MAIN();
