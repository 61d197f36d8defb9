// Microseconds per RightsList::rightForDevice with 10, 1,000 and 10,000
// rights, next to a bare walk of the same std::set<RightItem> calling
// matchScore. The gap is the per-call locks (rights, incidents) and the
// option reads of the decision (it reads them afresh on every call).
//
// Figures when written (Debug build with AddressSanitizer, the only build
// that finished on the loaded shared 8-core machine; CPU time per call, one
// short run, so read the ratios rather than the absolute values):
//   rights    BM_RightForDevice   BM_BareWalk
//       10          22.4 us          0.29 us
//    1,000          91.5 us          27.4 us
//   10,000           544 us           330 us
// The fixed ~22 us are the nine option reads and three lock round trips of
// each call; from 1,000 rights on the walk itself dominates.

#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <vector>

#include "BenchTempDir.h"
#include "base/RightsList.h"
#include "util/OptionsStore.h"

namespace {

// Rights over many vendors; none matches the asked device exactly, so the
// decision walks them all as in the common case.
std::vector<RightItem> makeRights(int count) {
    std::vector<RightItem> rights;
    for (int i = 0; i < count; ++i) {
        rights.emplace_back(static_cast<uint32_t>(1 + i % 3), static_cast<uint32_t>(0x1000 + i),
                            static_cast<uint32_t>(i % 7), "SN" + std::to_string(i), static_cast<uint32_t>(i % 2), false,
                            nullptr, false, i % 5 == 0 ? "4" : "", static_cast<uint32_t>(i));
    }
    return rights;
}

void BM_RightForDevice(benchmark::State& state) {
    BenchTempDir dir;
    OptionsStore options(dir.file(""), dir.file(""));
    options.setOptionString("mode.functionality", "2", false);
    RightsList list;
    list.initialize(nullptr, nullptr, &options, nullptr, nullptr, nullptr, nullptr);
    list.replaceRights(makeRights(static_cast<int>(state.range(0))), false);
    for (auto _ : state) benchmark::DoNotOptimize(list.rightForDevice(1, 0x781, 0x5567, "4C530001230415117351"));
}
BENCHMARK(BM_RightForDevice)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_BareWalk(benchmark::State& state) {
    const std::vector<RightItem> items = makeRights(static_cast<int>(state.range(0)));
    const std::set<RightItem> rights(items.begin(), items.end());
    for (auto _ : state) {
        uint32_t result = 1;
        int best = 0;
        for (const RightItem& item : rights) {
            const int score = item.matchScore(1, 0x781, 0x5567, "4C530001230415117351");
            if (score > 0 && score >= best) {
                best = score;
                result = item.right;
            }
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_BareWalk)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
