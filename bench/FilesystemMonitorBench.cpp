// Cost of the fanotify monitor for the accessing process, with a decision
// that allows at once: three tmpfs mounts in one run, in a private mount
// namespace. Root only. The accessing programs are grandchildren of this
// process (the monitor answers its own process and its children at once).
//   unmarked    no monitor
//   asked       marked, nothing remembered: every read is asked, as before
//               answers were remembered (the look whether the reader is a
//               child of the daemon is one system call now, so this mode
//               is about 10 us per read faster than that monitor was)
//   remembered  marked, clean answers and reads outside the monitored
//               folder left to the kernel (the opens of a remembered
//               decided file are still asked)
// Each marked mount has a monitored folder "watched" (the big file, the
// small files, the copies) and, beside it, a tree outside it, which a bind
// mount (another mount of the same file system, not marked) shows too.
//
// Figures before answers were remembered, on the 8-core build VM with a load
// average of about 28 (other builds running), Release build, unmarked /
// marked:
//   dd 256 MiB bs=4k   493 ms / 22143 ms  (65,536 permission events)
//   dd 256 MiB bs=1M   180 ms /   517 ms  (256 events)
//   cp -r 2,000 files  176 ms /  2815 ms  (16x; goal at most 1.3x: not met)
//   4 KiB read         p50 2.0 us / 95 us, p99 14 us / 2.6 ms
//   monitor CPU        0.6 us / 142 us per read
// perf put about 40% of the samples in pvm_irq_enable under the context
// switches and wake-ups: on this paravirtualised machine each switch costs
// tens of microseconds, and every asked read takes the reader and a worker
// through one sleep and one wake-up each.
//
// Figures with remembered answers: see the end of this file.

#include <benchmark/benchmark.h>
#include <fcntl.h>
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
constexpr int kTreeFolders = 30;
constexpr int kTreeFilesPerFolder = 20;  // 600 files
constexpr int kReadBackFiles = 200;

enum Mode { kUnmarked = 0, kAsked = 1, kRemembered = 2 };
const char* const kNames[] = {"unmarked", "asked", "remembered"};

// Allows every access and, as the content scan does for a clean file, says
// a read's or a finished write's answer holds for every process.
class CleanMonitor : public kvx::FilesystemMonitor {
public:
    ~CleanMonitor() override {
        if (IsRunning()) {
            RequestStop();
            Wait();
        }
    }

protected:
    int DoProcessFile(int, const std::string&, const std::string&, uint64_t mask) override {
        if ((mask & (FAN_OPEN_PERM | FAN_ACCESS_PERM | FAN_CLOSE_WRITE)) != 0) RememberAnswer();
        return 0;
    }
};

// The three mounts, each with "watched/big" (256 MiB), "watched/small"
// (2,000 files of 4 KiB) and "tree" (600 files of 8 KiB in 30 folders).
class Mounts {
public:
    static Mounts& get() {
        static Mounts mounts;
        return mounts;
    }
    bool ok() const { return ok_; }
    std::string root(int mode) const { return base_ + "/" + kNames[mode]; }
    std::string watched(int mode) const { return root(mode) + "/watched"; }
    kvx::FilesystemMonitor* monitor(int mode) { return mode == kUnmarked ? nullptr : monitors_[mode - 1].get(); }
    const std::vector<std::string>& treeFiles(int mode, bool otherMount = false) const {
        return otherMount ? view_[mode] : tree_[mode];
    }

private:
    Mounts() {
        if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return;
        char name[] = "/tmp/kvxbench-fanotify.XXXXXX";
        if (!mkdtemp(name)) return;
        base_ = name;
        // The namespace is private: the mounts vanish with the process.
        if (mount("tmpfs", base_.c_str(), "tmpfs", 0, "size=16m") != 0) return;
        for (int mode : {kUnmarked, kAsked, kRemembered}) {
            const std::string dir = root(mode);
            if (mkdir(dir.c_str(), 0755) != 0 || mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=400m") != 0) return;
            mkdir(watched(mode).c_str(), 0755);
            std::vector<char> block(1 << 20, 'x');
            std::ofstream big(watched(mode) + "/big", std::ios::binary);
            for (size_t written = 0; written < kBigFileSize; written += block.size())
                big.write(block.data(), block.size());
            big.close();
            mkdir((watched(mode) + "/small").c_str(), 0755);
            const std::string small(4096, 'y');
            for (int i = 0; i < kSmallFiles; ++i)
                std::ofstream(watched(mode) + "/small/f" + std::to_string(i)) << small;
            mkdir((dir + "/tree").c_str(), 0755);
            const std::string text(8192, 'z');
            for (int f = 0; f < kTreeFolders; ++f) {
                const std::string folder = dir + "/tree/d" + std::to_string(f);
                mkdir(folder.c_str(), 0755);
                for (int i = 0; i < kTreeFilesPerFolder; ++i) {
                    tree_[mode].push_back(folder + "/f" + std::to_string(i));
                    std::ofstream(tree_[mode].back()) << text;
                    view_[mode].push_back(base_ + "/" + kNames[mode] + "-view/d" + std::to_string(f) + "/f" +
                                          std::to_string(i));
                }
            }
            const std::string view = base_ + "/" + kNames[mode] + "-view";
            if (mkdir(view.c_str(), 0755) != 0 ||
                mount((dir + "/tree").c_str(), view.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return;
        }
        for (int mode : {kAsked, kRemembered}) {
            auto monitor = std::make_unique<CleanMonitor>();
            monitor->SetMountInfoPath("/nonexistent");
            if (mode == kAsked) monitor->SetRememberCap(0);
            if (!monitor->Start() || !monitor->AddPath(watched(mode).c_str(), true)) return;
            monitors_[mode - 1] = std::move(monitor);
        }
        ok_ = true;
    }

    std::string base_;
    bool ok_ = false;
    std::unique_ptr<CleanMonitor> monitors_[2];
    std::vector<std::string> tree_[3];
    std::vector<std::string> view_[3];
};

// Every mode, timed by the wall clock.
void everyMode(benchmark::internal::Benchmark* b) {
    b->Arg(kUnmarked)->Arg(kAsked)->Arg(kRemembered)->Unit(benchmark::kMillisecond)->UseRealTime();
}

bool ready(benchmark::State& state) {
    if (Mounts::get().ok()) return true;
    state.SkipWithError("needs root and a private mount namespace");
    return false;
}

void forget(int mode) {
    if (kvx::FilesystemMonitor* monitor = Mounts::get().monitor(mode)) monitor->ForgetAnswers();
}

// Permission events the mode's monitor was asked so far.
uint64_t asked(int mode) {
    kvx::FilesystemMonitor* monitor = Mounts::get().monitor(mode);
    return monitor ? monitor->GetCounters().asked : 0;
}

// Permission events asked per pass since `before`.
void countAsked(benchmark::State& state, int mode, uint64_t before) {
    state.counters["asked_per_pass"] = static_cast<double>(asked(mode) - before) / state.iterations();
}

// Reads each file once, whole, in a grandchild (`paths` made before the
// fork: the child only opens and reads). 0 when every read worked.
int readAll(const std::vector<const char*>& paths, int64_t* firstReadNs = nullptr) {
    return kvx::test::waitStranger(kvx::test::forkStranger(
        [&] {
            char buffer[65536];
            for (size_t i = 0; i < paths.size(); ++i) {
                const int fd = open(paths[i], O_RDONLY);
                if (fd < 0) _exit(1);
                struct timespec a, b;
                clock_gettime(CLOCK_MONOTONIC, &a);
                ssize_t n = read(fd, buffer, sizeof(buffer));
                clock_gettime(CLOCK_MONOTONIC, &b);
                if (firstReadNs) firstReadNs[i] = (b.tv_sec - a.tv_sec) * 1000000000LL + (b.tv_nsec - a.tv_nsec);
                while (n > 0) n = read(fd, buffer, sizeof(buffer));
                close(fd);
                if (n < 0) _exit(1);
            }
            _exit(0);
        },
        0));
}

std::vector<const char*> pointers(const std::vector<std::string>& paths) {
    std::vector<const char*> out;
    for (const std::string& p : paths) out.push_back(p.c_str());
    return out;
}

void percentiles(benchmark::State& state, std::vector<int64_t>& ns) {
    std::sort(ns.begin(), ns.end());
    state.counters["p50_us"] = static_cast<double>(ns[ns.size() / 2]) / 1000.0;
    state.counters["p99_us"] = static_cast<double>(ns[ns.size() * 99 / 100]) / 1000.0;
}

// A clean 256 MiB file read a second time (the first read is done before).
void BM_DdRead(benchmark::State& state) {
    if (!ready(state)) return;
    const int mode = static_cast<int>(state.range(1));
    const std::string bs = state.range(0) == 4 ? "4k" : "1M";
    const std::string file = Mounts::get().watched(mode) + "/big";
    const std::vector<std::string> dd = {"/bin/dd", "if=" + file, "of=/dev/null", "bs=" + bs};
    forget(mode);
    if (kvx::test::runAsStranger(dd, 0).exitCode != 0) return state.SkipWithError("dd failed");
    for (auto _ : state) {
        const kvx::test::StrangerRun run = kvx::test::runAsStranger(dd, 0);
        if (run.exitCode != 0) return state.SkipWithError(("dd failed: " + run.errors).c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBigFileSize));
    state.SetLabel(std::string(kNames[mode]) + " bs=" + bs);
}
BENCHMARK(BM_DdRead)
    ->ArgsProduct({{4, 1024}, {kUnmarked, kAsked, kRemembered}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// cp -r of 2,000 small files into the monitored folder: every new file is
// decided once (its close-after-write). The sources lie in the monitored
// folder too: read for the first time (every remembered answer dropped
// before each pass), or read before (one pass before the timed ones).
void BM_CopySmallFiles(benchmark::State& state) {
    if (!ready(state)) return;
    const int mode = static_cast<int>(state.range(0));
    const bool sourcesRead = state.range(1) != 0;
    const std::string dir = Mounts::get().watched(mode);
    int round = 0;
    auto copy = [&] {
        const std::string target = dir + "/copy" + std::to_string(round++);
        const kvx::test::StrangerRun run = kvx::test::runAsStranger({"/bin/cp", "-r", dir + "/small", target}, 0);
        if (run.exitCode != 0) state.SkipWithError(("cp failed: " + run.errors).c_str());
        return target;
    };
    forget(mode);
    if (sourcesRead) kvx::test::runAsStranger({"/bin/rm", "-rf", copy()});
    const uint64_t askedBefore = asked(mode);
    for (auto _ : state) {
        const std::string target = copy();
        if (state.error_occurred()) return;
        state.PauseTiming();
        kvx::test::runAsStranger({"/bin/rm", "-rf", target});
        if (!sourcesRead) forget(mode);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSmallFiles);
    countAsked(state, mode, askedBefore);
    state.SetLabel(std::string(kNames[mode]) + (sourcesRead ? " sources read before" : " sources not read"));
}
BENCHMARK(BM_CopySmallFiles)
    ->ArgsProduct({{kUnmarked, kAsked, kRemembered}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// 200 files just copied into the monitored folder, read back.
void BM_ReadBackCopiedFiles(benchmark::State& state) {
    if (!ready(state)) return;
    const int mode = static_cast<int>(state.range(0));
    const std::string dir = Mounts::get().watched(mode);
    std::vector<std::string> copies;
    for (int i = 0; i < kReadBackFiles; ++i) copies.push_back(dir + "/back/f" + std::to_string(i));
    const std::vector<const char*> paths = pointers(copies);
    const std::string copy = "mkdir " + dir + "/back && for i in $(seq 0 " + std::to_string(kReadBackFiles - 1) +
                             "); do cp " + dir + "/small/f$i " + dir + "/back/; done";
    for (auto _ : state) {
        state.PauseTiming();
        kvx::test::runAsStranger({"/bin/rm", "-rf", dir + "/back"});
        forget(mode);
        if (kvx::test::runAsStranger({"/bin/sh", "-c", copy}, 0).exitCode != 0) return state.SkipWithError("cp");
        // The copies' close-after-write decisions (and the sources' reads)
        // are remembered.
        if (mode == kRemembered) {
            const kvx::FilesystemMonitor& monitor = *Mounts::get().monitor(mode);
            for (int i = 0; i < 10000 && monitor.RememberedAnswers() < 2 * kReadBackFiles; ++i) usleep(1000);
        }
        state.ResumeTiming();
        if (readAll(paths) != 0) return state.SkipWithError("read failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kReadBackFiles);
    state.SetLabel(kNames[mode]);
}
BENCHMARK(BM_ReadBackCopiedFiles)->Apply(everyMode)->Iterations(5);

// 600 files in 30 folders beside the monitored folder, each read whole
// once: first reads (every remembered answer dropped before) and reads
// again; through the marked mount, or through the bind mount of the tree.
void BM_ReadTreeOutside(benchmark::State& state) {
    if (!ready(state)) return;
    const int mode = static_cast<int>(state.range(0));
    const bool first = state.range(1) != 0;
    const bool otherMount = state.range(2) != 0;
    const std::vector<const char*> paths = pointers(Mounts::get().treeFiles(mode, otherMount));
    forget(mode);
    if (!first && readAll(paths) != 0) return state.SkipWithError("read failed");
    const uint64_t askedBefore = asked(mode);
    for (auto _ : state) {
        if (first) {
            state.PauseTiming();
            forget(mode);
            state.ResumeTiming();
        }
        if (readAll(paths) != 0) return state.SkipWithError("read failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(paths.size()));
    countAsked(state, mode, askedBefore);
    state.SetLabel(std::string(kNames[mode]) + (first ? " first reads" : " read again") +
                   (otherMount ? " through another mount" : ""));
}
BENCHMARK(BM_ReadTreeOutside)
    ->ArgsProduct({{kUnmarked, kAsked, kRemembered}, {1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

// The first read() of each of the 2,000 small files (every remembered
// answer dropped before): the time the reading process waits.
void BM_FirstReadLatency(benchmark::State& state) {
    if (!ready(state)) return;
    const int mode = static_cast<int>(state.range(0));
    std::vector<std::string> files;
    for (int i = 0; i < kSmallFiles; ++i) files.push_back(Mounts::get().watched(mode) + "/small/f" + std::to_string(i));
    const std::vector<const char*> paths = pointers(files);
    auto* times = static_cast<int64_t*>(
        mmap(nullptr, kSmallFiles * sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (times == MAP_FAILED) return state.SkipWithError("mmap failed");
    std::vector<int64_t> all;
    for (auto _ : state) {
        state.PauseTiming();
        forget(mode);
        state.ResumeTiming();
        if (readAll(paths, times) != 0) {
            munmap(times, kSmallFiles * sizeof(int64_t));
            return state.SkipWithError("read failed");
        }
        all.insert(all.end(), times, times + kSmallFiles);
    }
    munmap(times, kSmallFiles * sizeof(int64_t));
    percentiles(state, all);
    state.SetLabel(kNames[mode]);
}
BENCHMARK(BM_FirstReadLatency)->Apply(everyMode)->Iterations(3);

// Each 4 KiB read of the big file is one permission event unless
// remembered: the times of 20,000 reads as the reading process sees them,
// and the monitor's CPU time per read.
void BM_ReadLatency(benchmark::State& state) {
    if (!ready(state)) return;
    constexpr int kReads = 20000;
    const int mode = static_cast<int>(state.range(0));
    const std::string file = Mounts::get().watched(mode) + "/big";
    forget(mode);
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
    percentiles(state, all);
    state.SetLabel(kNames[mode]);
}
BENCHMARK(BM_ReadLatency)->Apply(everyMode)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

// Figures with remembered answers, Release build, on the 8-core build VM
// (kernel 6.18, paravirtualised; a system call costs about 1 us), load 1.9
// at the start and at the end; unmarked / asked / remembered, ratio
// remembered to unmarked:
//   dd 256 MiB bs=4k, read again     247 / 4790 / 283 ms (1.15x)
//   dd 256 MiB bs=1M, read again     71 / 118 / 64 ms
//   cp -r 2,000 files, sources read before
//                                    86 / 469 / 91 ms (1.06x); 0 asked
//   cp -r 2,000 files, sources read for the first time
//                                    82 / 500 / 404 ms; 4,000 / 2,000 asked
//   200 copies read back             18 / 43 / 24 ms
//   600 files outside the monitored folder, read again
//                                    19.8 / 65.1 / 20.1 ms (1.02x); 0 asked
//   the same, first reads            23.1 / 62.4 / 25.3 ms (1.10x); 30 asked
//   first read of 2,000 files, whole pass (open, read to the end, close)
//                                    30 / 320 / 214 ms
//   4 KiB read of a remembered file  p50 2.1 us (unmarked 2.6), p99 2.8 us
//   monitor CPU per 4 KiB read       0.20 us (asked: 49 us)
// The first read() of a file, against the monitor as it was before answers
// were remembered (that build's bench, run in turn with this one, same
// machine, load 0.3 to 3.6; p50 of the 6,000 first reads of each run, mean
// of 18 runs each): before 63.0 us, remembered 62.2 us (single runs 53 to
// 72 us either way), p99 214 and 258 us; the whole first pass over the
// 2,000 files 327 and 192 ms. Of a first read, remembering costs the reader
// a stat at the decision's start, the mark and a second stat; the handle
// is kept after the answer, and the name is looked at again only when a
// rename or link report was handled meanwhile (looking at it every time,
// or keeping the handle before the answer, made the first read 10 to 30 us
// slower). The look whether the reader is a child of the daemon, reading
// "/proc/<pid>/stat" before (five system calls), is one waitid() now,
// which pays for the rest.
//
// Since a remembered decided file's opens are asked (a writer's open takes
// its answer back: writes through a shared mapping raise no modification),
// each open of such a file waits for the reader thread's answer. Release
// build, same machine, load 2.5 to 15 (other builds), this build and the
// one before in turn (four to seven runs each); unmarked / before / now:
//   dd 256 MiB bs=4k, read again     98-135 / 91-122 / 110-117 ms (one open)
//   cp -r 2,000 files, sources read before
//                                    26-35 / 34-46 / 179-340 ms (about 8x
//                                    unmarked, goal 2x: not met; 2,000 opens
//                                    of remembered files at about 100 us
//                                    each, two context switches; the asked
//                                    mode: 439-565 ms)
//   200 copies read back             3.7-6.6 / 4.2-5.5 / 7.1-12.0 ms
//   600 files outside the monitored folder, read again
//                                    5.9-10.0 / 4.8-8.1 / 4.6-8.9 ms (no
//                                    opens asked: outside files are
//                                    remembered by their path)
//   first read of a file, p50 of six runs each at load 2.5
//                                    before 71-82 us (median 78), now 71-94
//                                    us (median 81): the open mask and the
//                                    lease, four system calls
//
// Since each monitored path's whole file system is marked, a read through
// any mount of it is asked (the tree's bind mount here: before, only the
// marked mount was); one asked through another mount is named by its file
// handle opened on the marked mount, and its folder is remembered as
// through the marked mount. Release build, same machine, load 21 to 25
// (other builds and tests), this build and the one before in turn, medians
// of five runs; remembered / unmarked, before -> now:
//   dd 256 MiB bs=4k, read again     1.03x -> 1.07x
//   600 files outside the monitored folder, read again
//                                    1.04x -> 0.95x; 0 asked
//   the same, first reads            1.37x -> 1.38x; 30 asked
//   the same through the bind mount, read again
//                                    1.18x -> 0.99x; 0 asked
//   the same through the bind mount, first reads
//                                    0.90x (nothing asked) -> 1.30x; 30
//                                    asked (one per folder)
//   cp -r 2,000 files, sources read before
//                                    4.0x -> 4.6x (runs 451-581 / 581-695 ms)
// on_access_bench (copies onto the stick, scanner / none): 5.17 and 5.05
// before, 5.00 and 4.83 now.
//
// Opens on marked file systems are asked too (a refused file is never
// opened, so never mapped), and close-after-write reports moved to a group
// of their own. Release build, the build before and this one in turn, four
// runs each; remembered / unmarked, before -> now:
//   200 copies read back (BM_ReadBackCopiedFiles)
//                                    1.39x 1.65x 1.55x 2.02x
//                                 -> 1.65x 1.97x 1.72x 1.75x (goal 3x)
//   600 files outside the monitored folder, read again
//                                    0.97x 0.96x 0.97x 1.16x
//                                 -> 0.90x 0.94x 0.81x 0.88x (goal 1.15x)
//   dd 256 MiB bs=4k, read again     1.01x 1.00x 1.12x 1.25x
//                                 -> 0.88x 1.00x 1.04x 0.84x (goal 1.5x)
//
// Changes on removable media decided within a bound (a cut at a full share,
// lost change reports found by a walk, a lease broken by a blocking open, a
// file held open decided once it stops changing). Release build, load 15 to
// 26 (other builds and tests), the build before and this one in turn, four
// runs each; remembered / unmarked, before -> now:
//   200 copies read back (BM_ReadBackCopiedFiles)
//                                    2.68x 1.13x 1.41x 1.49x
//                                 -> 1.91x 1.28x 1.63x 1.95x
//   600 files outside the monitored folder, read again
//                                    0.82x 0.91x 0.97x 1.05x
//                                 -> 1.28x 1.29x 0.92x 1.30x (0 asked
//                                    either way: these reads never reach
//                                    the monitor; the spread is the
//                                    machine's)
