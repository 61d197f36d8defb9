// Cost of the fanotify monitor for the accessing process, with a decision
// that allows at once: a marked mount next to an unmarked one in the same
// run. Root only; runs in a private mount namespace with two tmpfs mounts.
// The accessing programs are grandchildren of this process (the monitor
// answers its own process and its children at once).
//
// Figures measured on the 8-core build VM with a load average of about 28
// (other builds running), Release build, tmpfs, unmarked / marked:
//   dd 256 MiB bs=4k   493 ms / 22143 ms  (65,536 permission events)
//   dd 256 MiB bs=1M   180 ms /   517 ms  (256 events)
//   cp -r 2,000 files  176 ms /  2815 ms  (16x; goal at most 1.3x: not met)
//   4 KiB read         p50 2.0 us / 95 us, p99 14 us / 2.6 ms
//   monitor CPU        0.6 us / 142 us per read
// perf puts about 40% of the samples in pvm_irq_enable under the context
// switches and wake-ups (finish_task_switch, __wake_up): on this
// paravirtualised machine each switch costs tens of microseconds, and every
// event takes the reader and a worker through one sleep and one wake-up
// each; the monitor's own code is under 2% of the samples. Short busy-waits
// of the reader and one worker (50 us) before sleeping were tried and made
// no measurable difference under this load, so they were left out.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "linux/FilesystemMonitor.h"
#include "tests/linux/AccessProbe.h"

namespace {

constexpr size_t kBigFileSize = 256u << 20;
constexpr int kSmallFiles = 2000;

// Two tmpfs mounts in a private namespace: "<base>/marked" and
// "<base>/plain", each with a 256 MiB file and 2,000 files of 4 KiB.
class Mounts {
public:
    static Mounts& get() {
        static Mounts mounts;
        return mounts;
    }
    bool ok() const { return ok_; }
    std::string marked() const { return base_ + "/marked"; }
    std::string plain() const { return base_ + "/plain"; }
    kvx::FilesystemMonitor& monitor() { return *monitor_; }

private:
    Mounts() {
        if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return;
        char name[] = "/tmp/kvxbench-fanotify.XXXXXX";
        if (!mkdtemp(name)) return;
        base_ = name;
        // The namespace is private: the mounts vanish with the process.
        if (mount("tmpfs", base_.c_str(), "tmpfs", 0, "size=700m") != 0) return;
        for (const std::string& dir : {marked(), plain()}) {
            if (mkdir(dir.c_str(), 0755) != 0 || mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=300m") != 0) return;
            std::vector<char> block(1 << 20, 'x');
            std::ofstream big(dir + "/big", std::ios::binary);
            for (size_t written = 0; written < kBigFileSize; written += block.size())
                big.write(block.data(), block.size());
            mkdir((dir + "/small").c_str(), 0755);
            std::string text(4096, 'y');
            for (int i = 0; i < kSmallFiles; ++i) std::ofstream(dir + "/small/f" + std::to_string(i)) << text;
        }
        monitor_ = std::make_unique<kvx::FilesystemMonitor>();
        monitor_->SetMountInfoPath("/nonexistent");
        ok_ = monitor_->Start() && monitor_->AddPath(marked().c_str(), true);
    }

    std::string base_;
    bool ok_ = false;
    std::unique_ptr<kvx::FilesystemMonitor> monitor_;
};

const char* const kNames[] = {"unmarked", "marked"};

std::string mountFor(int marked) {
    return marked ? Mounts::get().marked() : Mounts::get().plain();
}

void BM_DdRead(benchmark::State& state) {
    if (!Mounts::get().ok()) return state.SkipWithError("needs root and a private mount namespace");
    const std::string bs = state.range(0) == 4 ? "4k" : "1M";
    const std::string file = mountFor(static_cast<int>(state.range(1))) + "/big";
    for (auto _ : state) {
        const kvx::test::StrangerRun run =
            kvx::test::runAsStranger({"/bin/dd", "if=" + file, "of=/dev/null", "bs=" + bs}, 0);
        if (run.exitCode != 0) return state.SkipWithError(("dd failed: " + run.errors).c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBigFileSize));
    state.SetLabel(std::string(kNames[state.range(1)]) + " bs=" + bs);
}
BENCHMARK(BM_DdRead)
    ->Args({4, 0})
    ->Args({4, 1})
    ->Args({1024, 0})
    ->Args({1024, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_CopySmallFiles(benchmark::State& state) {
    if (!Mounts::get().ok()) return state.SkipWithError("needs root and a private mount namespace");
    const std::string dir = mountFor(static_cast<int>(state.range(0)));
    int round = 0;
    for (auto _ : state) {
        const std::string target = dir + "/copy" + std::to_string(round++);
        const kvx::test::StrangerRun run = kvx::test::runAsStranger({"/bin/cp", "-r", dir + "/small", target}, 0);
        if (run.exitCode != 0) return state.SkipWithError(("cp failed: " + run.errors).c_str());
        state.PauseTiming();
        kvx::test::runAsStranger({"/bin/rm", "-rf", target});
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSmallFiles);
    state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_CopySmallFiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Each 4 KiB read of the big file is one permission event: the times of
// 20,000 reads as the reading process sees them.
void BM_ReadLatency(benchmark::State& state) {
    if (!Mounts::get().ok()) return state.SkipWithError("needs root and a private mount namespace");
    constexpr int kReads = 20000;
    const std::string file = mountFor(static_cast<int>(state.range(0))) + "/big";
    auto* times = static_cast<int64_t*>(
        mmap(nullptr, kReads * sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (times == MAP_FAILED) return state.SkipWithError("mmap failed");
    std::vector<int64_t> all;
    struct rusage before;
    getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) {
        const int result = kvx::test::waitStranger(kvx::test::forkStranger(
            [&] {
                int fd = open(file.c_str(), O_RDONLY);
                char buffer[4096];
                for (int i = 0; i < kReads; ++i) {
                    struct timespec a, b;
                    clock_gettime(CLOCK_MONOTONIC, &a);
                    if (read(fd, buffer, sizeof(buffer)) <= 0) _exit(1);
                    clock_gettime(CLOCK_MONOTONIC, &b);
                    times[i] = (b.tv_sec - a.tv_sec) * 1000000000LL + (b.tv_nsec - a.tv_nsec);
                }
                _exit(0);
            },
            0));
        if (result != 0) {
            munmap(times, kReads * sizeof(int64_t));
            return state.SkipWithError("reader failed");
        }
        all.insert(all.end(), times, times + kReads);
    }
    munmap(times, kReads * sizeof(int64_t));
    struct rusage after;
    getrusage(RUSAGE_SELF, &after);
    const double cpuUs =
        (after.ru_utime.tv_sec - before.ru_utime.tv_sec + after.ru_stime.tv_sec - before.ru_stime.tv_sec) * 1e6 +
        (after.ru_utime.tv_usec - before.ru_utime.tv_usec + after.ru_stime.tv_usec - before.ru_stime.tv_usec);
    // This process is the monitor (its main thread only waits here).
    state.counters["monitor_cpu_us_per_read"] = cpuUs / static_cast<double>(all.size());
    std::sort(all.begin(), all.end());
    state.counters["p50_us"] = static_cast<double>(all[all.size() / 2]) / 1000.0;
    state.counters["p99_us"] = static_cast<double>(all[all.size() * 99 / 100]) / 1000.0;
    state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_ReadLatency)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
