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

#include "BenchPercentiles.h"
#include "TestUtil.h"
#include "tools/UDisks2Mock.h"
#include "util/Logger.h"

namespace kvx::bench {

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
