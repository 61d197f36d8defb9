// URL-category lookups: 1,000,000 domain patterns in 100 categories held in
// one prefix tree (UrlCategoryList), against a naive longest prefix in the
// same run: an std::unordered_map from normalised pattern to category,
// probed at every prefix length of the normalised URL, longest first.
//
// Patterns are random hosts of two or three labels ("kq7.xerunto.com",
// "*.mail.velorix.net"), pattern i in category i % 100. Queries are URLs with
// a scheme and a path: half below a pattern ("http://www.<pattern>/a/b"),
// half hosts that no pattern covers. Memory is the live heap (usable bytes of
// every allocation) that building the structure added, per pattern.
//
// Figures when written (RelWithDebInfo, a shared 8-core machine at load 28,
// three runs of --benchmark_min_time=2):
//   UrlCategoryList  matchAll        0.64-0.93 M lookups/s  61.5 bytes per pattern
//   naive map        every prefix    0.23-0.24 M lookups/s  79.8 bytes per pattern
// The tree walk is 3-4 times faster per URL and a quarter smaller. A lookup
// rate near the naive figure means the walk lost its single pass (an
// allocation or a copy of the key per step).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "dlp/cap/policy/UrlCategories.h"

namespace {

std::atomic<int64_t> g_liveBytes{0};

}  // namespace

// Replaced allocation functions that keep the live heap in g_liveBytes; kept
// out of line so the compiler never pairs an inlined new with free().
__attribute__((noinline)) void* operator new(size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    g_liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}
void* operator new[](size_t size) {
    return operator new(size);
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    g_liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete(void* p, size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, size_t) noexcept {
    operator delete(p);
}

namespace {

constexpr size_t kPatterns = 1000000;
constexpr size_t kCategories = 100;
constexpr size_t kQueries = 1 << 14;

std::string randomLabel(std::mt19937& rng, size_t minLength, size_t maxLength) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(minLength + rng() % (maxLength - minLength + 1), 'a');
    for (char& c : s) c = kLetters[rng() % 36];
    return s;
}

struct Data {
    std::vector<std::string> patterns;
    std::vector<std::string> urls;
};

const Data& data() {
    static const Data d = [] {
        Data out;
        std::mt19937 rng(42);
        static const char* const kTlds[] = {"com", "net", "org", "de", "io", "co.uk"};
        out.patterns.reserve(kPatterns);
        for (size_t i = 0; i < kPatterns; ++i) {
            std::string host = randomLabel(rng, 4, 12) + "." + kTlds[rng() % 6];
            if (rng() % 3 == 0) host = randomLabel(rng, 2, 6) + "." + host;
            if (rng() % 10 == 0) host = "*." + host;
            out.patterns.push_back(host);
        }
        for (size_t i = 0; i < kQueries; ++i) {
            std::string host;
            if (i % 2 == 0) {
                host = out.patterns[rng() % kPatterns];
                if (host[0] == '*') host = host.substr(2);
                host = "www." + host;
            } else {
                host = randomLabel(rng, 5, 14) + "." + kTlds[rng() % 6];
            }
            out.urls.push_back("http://" + host + "/a/b?c=d");
        }
        return out;
    }();
    return d;
}

struct Built {
    std::unique_ptr<UrlCategoryList> list;
    int64_t bytes = 0;
};

const Built& tree() {
    static const Built built = [] {
        const Data& d = data();
        Built b;
        const int64_t before = g_liveBytes.load();
        b.list = std::make_unique<UrlCategoryList>();
        std::vector<UrlCategory*> categories;
        for (size_t c = 0; c < kCategories; ++c) categories.push_back(b.list->addCategory("cat" + std::to_string(c)));
        for (size_t i = 0; i < kPatterns; ++i) categories[i % kCategories]->addPattern(d.patterns[i].c_str());
        b.bytes = g_liveBytes.load() - before;
        return b;
    }();
    return built;
}

struct NaiveBuilt {
    std::unique_ptr<std::unordered_map<std::string, uint16_t>> map;
    int64_t bytes = 0;
};

const NaiveBuilt& naive() {
    static const NaiveBuilt built = [] {
        const Data& d = data();
        NaiveBuilt b;
        const int64_t before = g_liveBytes.load();
        b.map = std::make_unique<std::unordered_map<std::string, uint16_t>>();
        for (size_t i = 0; i < kPatterns; ++i)
            b.map->emplace(normalizeUrlPattern(d.patterns[i].c_str()), static_cast<uint16_t>(i % kCategories));
        b.bytes = g_liveBytes.load() - before;
        return b;
    }();
    return built;
}

void BM_UrlCategoryListMatchAll(benchmark::State& state) {
    const Data& d = data();
    const Built& b = tree();
    size_t i = 0, found = 0;
    for (auto _ : state) {
        std::vector<std::string> names = b.list->matchAll(d.urls[i++ & (kQueries - 1)].c_str());
        found += names.size();
        benchmark::DoNotOptimize(names);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["bytes_per_pattern"] = static_cast<double>(b.bytes) / kPatterns;
    state.counters["hit_rate"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UrlCategoryListMatchAll);

void BM_NaiveMapEveryPrefix(benchmark::State& state) {
    const Data& d = data();
    const NaiveBuilt& b = naive();
    std::vector<std::string> names;
    for (size_t c = 0; c < kCategories; ++c) names.push_back("cat" + std::to_string(c));
    size_t i = 0, found = 0;
    for (auto _ : state) {
        const std::string key = normalizeUrlPattern(d.urls[i++ & (kQueries - 1)].c_str());
        std::vector<std::string> result;
        for (size_t n = key.size() + 1; n-- > 0;) {
            auto it = b.map->find(key.substr(0, n));
            if (it != b.map->end()) {
                result.push_back(names[it->second]);
                break;
            }
        }
        found += result.size();
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["bytes_per_pattern"] = static_cast<double>(b.bytes) / kPatterns;
    state.counters["hit_rate"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_NaiveMapEveryPrefix);

}  // namespace

BENCHMARK_MAIN();
