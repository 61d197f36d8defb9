// Commit time of the options store with 200 keys: one changed option, then
// the atomic rewrite (temporary file, fsync, rename, folder fsync). The file
// lives under TMPDIR (or /tmp); the figure is dominated by the two fsyncs.
//
// Written to watch (Debian 12 container, ext4, Debug build):
//   BM_Commit200Keys   ~0.5 ms per commit (0.19 ms CPU)

#include <benchmark/benchmark.h>

#include <string>

#include "BenchTempDir.h"
#include "util/OptionsStore.h"

namespace {

void BM_Commit200Keys(benchmark::State& state) {
    BenchTempDir dir;
    OptionsStore store(dir.file(""), dir.file(""));
    for (int i = 0; i < 200; ++i) {
        store.setOptionString("option.key." + std::to_string(i), "value of option number " + std::to_string(i), false);
    }
    store.commit();
    int round = 0;
    for (auto _ : state) {
        store.setOptionInt("last_connected", ++round, false);
        if (!store.commit()) state.SkipWithError("commit failed");
    }
}
BENCHMARK(BM_Commit200Keys)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
