// DiskDeviceManager against the UDisks2 mock (python3-dbusmock) on a private
// dbus-daemon: GetDeviceType, six blocking Properties.Get round trips, and
// BlockDevice (system hint, drive, the drive's filesystems, one unmount, the
// removable and power-off tests, eject, power off: 17 calls), next to one
// bare Properties.Get to the same mock in the same run. Nothing is cached, so
// both scale with the service's answer time: each costs about its number of
// round trips times one bare read (the mock is Python; UDisks2 answers
// faster, so the ratios are what to watch).
//
// Written to watch (Debian 12 VM, Debug build with ASan, load average ~27):
//   BM_BarePropertiesGet      p50 0.76 ms   p99 7.4 ms
//   BM_GetDeviceType          p50 6.4 ms    p99 32 ms    (~8 x bare)
//   BM_BlockDevice            p50 23 ms     p99 59 ms    (~30 x bare)

#include <benchmark/benchmark.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <chrono>
#include <vector>

#include "UDisks2Bench.h"
#include "linux/DiskDeviceManager.h"

using namespace kvx::test;

namespace {

struct Disk {
    QString block;
    QString drive;
};

Disk g_disk;
kvx::bench::UDisks2BenchBus* g_setup = nullptr;

// Times each iteration and reports its p50 and p99 in milliseconds.
template <typename Body>
void timed(benchmark::State& state, Body body, std::function<void()> before = {}) {
    std::vector<double> samples;
    for (auto _ : state) {
        if (before) {
            state.PauseTiming();
            before();
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        body();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count() / 1000.0);
        samples.push_back(took.count());
    }
    kvx::bench::reportPercentiles(state, samples);
}

void BM_BarePropertiesGet(benchmark::State& state) {
    QDBusConnection bus = QDBusConnection::systemBus();
    timed(state, [&] {
        QDBusMessage call = QDBusMessage::createMethodCall(UDisks2Mock::kService, g_disk.drive,
                                                           "org.freedesktop.DBus.Properties", "Get");
        call << QString("org.freedesktop.UDisks2.Drive") << QString("ConnectionBus");
        benchmark::DoNotOptimize(bus.call(call));
    });
}

void BM_GetDeviceType(benchmark::State& state) {
    DiskDeviceManager manager;
    timed(state, [&] { benchmark::DoNotOptimize(manager.GetDeviceType(QDBusObjectPath(g_disk.block))); });
}

void BM_BlockDevice(benchmark::State& state) {
    DiskDeviceManager manager;
    timed(
        state, [&] { benchmark::DoNotOptimize(manager.BlockDevice(QDBusObjectPath(g_disk.block))); },
        [&] { g_setup->mock->setMountPoints(g_disk.block, {"/media/bench"}); });
}

BENCHMARK(BM_BarePropertiesGet)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_GetDeviceType)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_BlockDevice)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(150);

}  // namespace

int main(int argc, char** argv) {
    return kvx::bench::runUDisks2Benchmarks(argc, argv, [](kvx::bench::UDisks2BenchBus& setup) {
        g_setup = &setup;
        g_disk.drive = setup.mock->addDrive("stick", {{"MediaCompatibility", QStringList{"thumb"}}});
        g_disk.block =
            setup.mock->addBlock("sdb1", g_disk.drive, "/dev/sdb1", {{"MountPoints", QStringList{"/media/b"}}});
    });
}
