#pragma once
// What the benchmarks against the UDisks2 mock share: the mock on a private
// dbus-daemon with the log in a private folder, a main that runs the
// benchmarks with a Qt application, and p50/p99 counters.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "TestUtil.h"
#include "tools/UDisks2Mock.h"
#include "util/Logger.h"

namespace kvx::bench {

// Sets the counters "p50_ms" and "p99_ms" from samples in milliseconds.
inline void reportPercentiles(benchmark::State& state, std::vector<double>& samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_ms"] = samples[samples.size() / 2];
    state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

struct UDisks2BenchBus {
    kvx::test::TempDir dir;
    std::unique_ptr<kvx::test::PrivateSystemBus> bus;
    std::unique_ptr<kvx::test::UDisks2Mock> mock;
};

// Makes the application, the log and the mock, lets `prepare` describe the
// disks, then runs the registered benchmarks; 1 when the mock cannot start.
inline int runUDisks2Benchmarks(int argc, char** argv, const std::function<void(UDisks2BenchBus&)>& prepare) {
    QCoreApplication app(argc, argv);
    UDisks2BenchBus setup;
    { std::ofstream(setup.dir.file("bench.log")).flush(); }
    Logger::reopenInstance(setup.dir.file("bench.log"), setup.dir.file("unused.log"));
    setup.bus.reset(new kvx::test::PrivateSystemBus(setup.dir.file("system_bus_socket")));
    if (!setup.bus->ok()) return 1;
    setup.mock.reset(new kvx::test::UDisks2Mock(*setup.bus));
    if (!setup.mock->ok()) return 1;
    prepare(setup);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace kvx::bench
