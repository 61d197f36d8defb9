#pragma once
// p50/p99 counters of per-iteration samples.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace kvx::bench {

// Sets the counters "p50_ms" and "p99_ms" from samples in milliseconds.
inline void reportPercentiles(benchmark::State& state, std::vector<double>& samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_ms"] = samples[samples.size() / 2];
    state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

}  // namespace kvx::bench
