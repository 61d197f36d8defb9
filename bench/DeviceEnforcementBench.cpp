// The device-events client against the UDisks2 mock (python3-dbusmock) on a
// private dbus-daemon, under a deny for every disk: the time from a USB
// stick's InterfacesAdded (the mock's AddBlock call) to its unmount as the
// disk manager sees it (Unmounted, from the mock's MountPoints change after
// Unmount; the main thread reads it once the block with its Eject and
// PowerOff has returned), over 100 plugs, next to one bare Unmount call to
// the same mock in the same run. In between the client reads the identity
// (udev ids, five UDisks2 reads), asks the rights decision and blocks the
// disk (BlockDevice: ~17 calls), all on the main thread.
//
// Written to watch (Debian 12 VM, Debug build with ASan, other builds
// running at load average ~19; figures move with the load):
//   BM_BareUnmount          p50  1.2 ms   p99  10.7 ms
//   BM_PlugToUnmountDenied  p50 56.4 ms   p99 149.8 ms   (~47 x bare at p50)

#include <benchmark/benchmark.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <chrono>
#include <vector>

#include "UDisks2Bench.h"
#include "base/RightsList.h"
#include "linux/KvxKextClient.h"

using namespace kvx::test;

namespace {

// Every device is denied.
class DenyAll : public RightsList {
public:
    uint32_t rightForDevice(uint32_t, uint32_t, uint32_t, const std::string&) override { return 0; }
};

kvx::bench::UDisks2BenchBus* g_setup = nullptr;

void spin(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_BareUnmount(benchmark::State& state) {
    UDisks2Mock& mock = *g_setup->mock;
    const QString drive = mock.addDrive("bare");
    const QString block = mock.addBlock("sdz1", drive, "/dev/sdz1", {{"MountPoints", QStringList{"/media/z"}}});
    QDBusConnection bus = QDBusConnection::systemBus();
    std::vector<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        mock.setMountPoints(block, {"/media/z"});
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        QDBusMessage call = QDBusMessage::createMethodCall(UDisks2Mock::kService, block,
                                                           "org.freedesktop.UDisks2.Filesystem", "Unmount");
        call << QVariantMap();
        benchmark::DoNotOptimize(bus.call(call));
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count() / 1000.0);
        samples.push_back(took.count());
    }
    kvx::bench::reportPercentiles(state, samples);
    mock.removeDevice(block);
    mock.removeDevice(drive);
}

void BM_PlugToUnmountDenied(benchmark::State& state) {
    UDisks2Mock& mock = *g_setup->mock;
    DenyAll rights;
    kvx::KvxKextClient client;
    client.setRightsList(&rights);
    client.ConnectToDiskDeviceManager();
    DiskDeviceManager& disks = client.diskDeviceManager();
    disks.StartMonitoring();
    QString unmounted;
    QObject::connect(&disks, &DiskDeviceManager::Unmounted, [&](QString path) { unmounted = path; });
    std::vector<double> samples;
    int plug = 0;
    for (auto _ : state) {
        const QString name = QString("sdp%1").arg(plug++);
        const QString drive = mock.addDrive(name);
        const auto start = std::chrono::steady_clock::now();
        const QString block =
            mock.addBlock(name + "1", drive, "/dev/" + name + "1", {{"MountPoints", QStringList{"/media/p"}}});
        QElapsedTimer safety;
        safety.start();
        while (unmounted != block && safety.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count() / 1000.0);
        samples.push_back(took.count());
        if (unmounted != block) state.SkipWithError("no unmount within 10 s");
        state.PauseTiming();
        mock.removeDevice(block);
        mock.removeDevice(drive);
        spin(20);
        state.ResumeTiming();
    }
    kvx::bench::reportPercentiles(state, samples);
    disks.StopMonitoring();
}

BENCHMARK(BM_BareUnmount)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_PlugToUnmountDenied)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

int main(int argc, char** argv) {
    return kvx::bench::runUDisks2Benchmarks(argc, argv, [](kvx::bench::UDisks2BenchBus& setup) {
        g_setup = &setup;
        // UDisks2 always lists the system disk.
        setup.mock->addBlock("sda1", setup.mock->addDrive("root", {{"ConnectionBus", "sata"}}), "/dev/sda1",
                             {{"HintSystem", true}, {"MountPoints", QStringList{"/"}}});
    });
}
