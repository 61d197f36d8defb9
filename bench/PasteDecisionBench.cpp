// The paste decisions and their watchers, each next to a reference in the
// same run:
//
// BM_FocusBlocks: one focus decision that finds the focused application (the
//   last of 1,000 monitored applications, matched without regard to case)
//   and asks for the clipboard to be emptied.
// BM_FocusRestores: one focus decision that leaves the monitored
//   application and hands back a deep copy of the saved content, a 4K
//   screenshot (3840 x 2160 RGBA, 33 MB); it includes the 1 ms pause after
//   each copy.
// BM_MemcpyScreenshot: memcpy of the same 33 MB.
// BM_QHashLookup: one lookup among 1,000 application names in a QHash.
// BM_WatcherIdleCpu: CPU time of the keyboard, active-window and focus
//   threads over 10 s on an idle Xvfb display (skipped without Xvfb).
// BM_BlockedPollCpu: CPU time of a thread blocked in poll over 10 s.
//
// Written to watch (Debian 12 VM, 8 cores shared with other builds, load
// average 27 to 31 while measured; Release build, ranges of two runs):
//   BM_FocusBlocks        58-80 us  (a linear, case-insensitive walk of 1,000
//                                    names with their policy lists)
//   BM_FocusRestores      1.3-1.4 ms wall, 0.11-0.14 ms CPU (the 1 ms pause
//                                    is most of it; the copy shares the
//                                    image's bytes until one side writes)
//   BM_MemcpyScreenshot   2.9-3.8 ms
//   BM_QHashLookup        25-27 ns
//   BM_WatcherIdleCpu     22-38 ms of CPU per 10 s (the focus thread's four
//                                    polls a second; the X threads sleep in
//                                    poll until an event or Stop)
//   BM_BlockedPollCpu     2-9 ms per 10 s (the process's own background)
// A focus decision costs about 2,000 hash lookups: the table is walked
// because names match without regard to case and each entry's policies are
// searched; at 1,000 applications it stays far below a frame.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QMimeData>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "notifier/PasteActions.h"
#include "notifier/PasteMonitor.h"
#include "notifier/XvfbDisplay.h"

namespace {

using kvx::notifier::PasteActions;

const int kApps = 1000;
const QString kPolicy = QStringLiteral("Screenshots");

QString appName(int i) {
    return QStringLiteral("application-%1").arg(i, 4, 10, QLatin1Char('0'));
}

QImage screenshot() {
    QImage image(3840, 2160, QImage::Format_RGBA8888);
    image.fill(QColor(10, 120, 200, 255));
    return image;
}

// 1,000 monitored applications, a blocking verdict and a saved 4K
// screenshot; the handed-back copies are dropped at once.
void prepare(PasteActions& actions) {
    QString reply = QStringLiteral("monitored_app\n");
    for (int i = 0; i < kApps; ++i) reply += appName(i) + "\tOther\t" + kPolicy + "\n";
    actions.SetMonitoredApps(reply);
    QObject::connect(
        &actions, &PasteActions::SetMimeDataBack, &actions, [](QMimeData* data) { delete data; }, Qt::DirectConnection);
    QGuiApplication::clipboard()->setImage(screenshot());
    actions.SaveClipboard(QGuiApplication::clipboard());
    actions.SetClipboardVerdict(true, kPolicy);
}

void BM_FocusBlocks(benchmark::State& state) {
    PasteActions actions;
    prepare(actions);
    const QByteArray last = appName(kApps - 1).toUpper().toUtf8();
    for (auto _ : state) {
        actions.OnApplicationFocused(last);
        state.PauseTiming();
        actions.OnApplicationFocused("kvx-client");  // the next report is new again
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FocusBlocks)->Unit(benchmark::kMicrosecond);

void BM_FocusRestores(benchmark::State& state) {
    PasteActions actions;
    prepare(actions);
    const QByteArray monitored = appName(kApps - 1).toUtf8();
    for (auto _ : state) {
        state.PauseTiming();
        actions.OnApplicationFocused(monitored);
        state.ResumeTiming();
        actions.OnApplicationFocused("gedit");
    }
}
BENCHMARK(BM_FocusRestores)->Unit(benchmark::kMillisecond);

void BM_MemcpyScreenshot(benchmark::State& state) {
    const QImage image = screenshot();
    std::vector<unsigned char> target(static_cast<size_t>(image.sizeInBytes()));
    for (auto _ : state) {
        std::memcpy(target.data(), image.constBits(), target.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyScreenshot)->Unit(benchmark::kMillisecond);

void BM_QHashLookup(benchmark::State& state) {
    QHash<QString, QStringList> table;
    for (int i = 0; i < kApps; ++i) table.insert(appName(i), {kPolicy});
    const QString key = appName(kApps - 1);
    for (auto _ : state) benchmark::DoNotOptimize(table.value(key));
}
BENCHMARK(BM_QHashLookup);

double processCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

class NoEvents : public kvx::notifier::PasteEvents {
public:
    void OnApplicationFocused(const QByteArray&) override {}
    void OnPasteKey() override {}
};

void BM_WatcherIdleCpu(benchmark::State& state) {
    kvx::test::XvfbDisplay display("/tmp/kvx-paste-bench-xvfb.out");
    if (!display.ok()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    setenv("DISPLAY", display.name().c_str(), 1);
    for (auto _ : state) {
        NoEvents events;
        kvx::notifier::PasteMonitor monitor(&events);
        monitor.Start();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double before = processCpuMs();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        state.counters["cpu_ms_per_10s"] = processCpuMs() - before;
        monitor.Stop();
    }
}
BENCHMARK(BM_WatcherIdleCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_BlockedPollCpu(benchmark::State& state) {
    for (auto _ : state) {
        int wake[2];
        if (pipe(wake) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        std::thread blocked([&] {
            pollfd descriptor{wake[0], POLLIN, 0};
            poll(&descriptor, 1, -1);
        });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double before = processCpuMs();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        state.counters["cpu_ms_per_10s"] = processCpuMs() - before;
        (void)!write(wake[1], "x", 1);
        blocked.join();
        close(wake[0]);
        close(wake[1]);
    }
}
BENCHMARK(BM_BlockedPollCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
