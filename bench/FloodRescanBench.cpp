// How long a card copy stays on the stick after a flood: twelve processes of
// one user write one byte to each of their 1,600 files on a loop-mounted
// ext4 stick, round after round, while another of his processes copies
// twelve card files onto it (the flood ends with the last copy); the
// on-access scanner holds a blocking removable-storage card policy. The
// figure is the time from the end of the flood (the last flooder done) to
// the last card copy leaving the stick, quiet (Arg 0) and with a busy loop
// on every CPU at normal priority (Arg 1). Counters, per iteration:
// close-after-write reports dropped for want of room and files the rescan
// decided; worst_ms, the longest iteration. Root only; runs in a private
// mount namespace.
//
// Figures when written (Release, 8 CPUs, nothing else running; three
// repetitions of three iterations each: mean per repetition, and the worst
// iteration):
// - the build before, whose rescan decided every followed file in turn on
//   one thread: quiet 465, 620, 957 ms, worst 2,357 ms (17,900 reports
//   dropped and 6,500 files rescanned per iteration); contended 0.2 ms;
// - this one, whose rescan hands them to the workers, each user's in turn
//   and the most recently written first: quiet 74, 89, 182 ms, worst 335 ms
//   (12,500 dropped, 2,800 rescanned); contended 0.2 ms.
// With a busy loop on every CPU the flooders slow down more than the
// decisions: the copies have left the stick when the flood ends.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchStick.h"
#include "linux/CapOnAccessScanner.h"

namespace {

constexpr int kFlooders = 12;
constexpr int kFilesEach = 1600;
constexpr int kRounds = 3;  // of the copier's own files, the flood's length
constexpr int kCopies = 12;
constexpr uid_t kUser = 1500;
const char kBase[] = "/media/.kvxflood";
const char kStick[] = "/media/u/FLOOD";
const char kStop[] = "/media/.kvxflood/stop";
const char kCards[] = "paid with 4111111111111111 and 4012888888881881\n";

std::string onStick(const std::string& name) {
    return std::string(kStick) + "/" + name;
}

// The namespace, the stick and the context with its policy.
class Setup {
public:
    static Setup& get() {
        static Setup setup;
        return setup;
    }
    bool ok() const { return ok_; }
    KvxContext& context() { return *policy_.context; }

private:
    Setup() {
        if (!bench::enterPrivateMedia()) return;
        mkdir(kBase, 0700);
        if (!bench::mountStick(std::string(kBase) + "/stick.img", kStick, "96M",
                               {"-N", std::to_string(kFlooders * kFilesEach + 2000)}))
            return;
        for (int i = 0; i < kFlooders; ++i) mkdir(onStick("p" + std::to_string(i)).c_str(), 0755);
        mkdir(onStick("copies").c_str(), 0755);
        if (!bench::run({"/bin/chown", "-R", std::to_string(kUser), kStick})) return;
        std::ofstream(std::string(kBase) + "/cards.txt") << kCards;
        chmod(kBase, 0755);
        chmod((std::string(kBase) + "/cards.txt").c_str(), 0644);
        policy_ = bench::stickPolicy(kBase, reply::map({{"credit-card", reply::map({{"visa", reply::text("1")}})}}));
        ok_ = policy_.context != nullptr;
    }

    bool ok_ = false;
    bench::StickPolicy policy_;
};

// A flooder: one byte written to each of its files, round after round,
// until the stop file exists.
pid_t flood(int index) {
    static char folder[128];
    snprintf(folder, sizeof(folder), "%s/p%d", kStick, index);
    return kvx::test::forkStranger(
        [] {
            if (!kvx::test::becomeUser(kUser)) _exit(1);
            char name[160];
            struct stat st;
            for (int i = 0;; i = (i + 1) % kFilesEach) {
                if (i % 100 == 0 && stat(kStop, &st) == 0) _exit(0);
                snprintf(name, sizeof(name), "%s/f%d", folder, i);
                const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0) continue;
                if (write(fd, "x", 1) != 1) _exit(2);
                close(fd);
            }
        },
        0);
}

// The copier: its card copies, with some of its own one-byte files before
// each, the last just before the flood ends.
pid_t copyCards() {
    return kvx::test::forkStranger(
        [] {
            if (!kvx::test::becomeUser(kUser)) _exit(1);
            char name[160], buffer[128];
            const int in = open("/media/.kvxflood/cards.txt", O_RDONLY | O_CLOEXEC);
            const ssize_t n = in < 0 ? -1 : read(in, buffer, sizeof(buffer));
            if (n <= 0) _exit(2);
            for (int k = 0; k < kCopies; ++k) {
                snprintf(name, sizeof(name), "%s/copies/copy%d.txt", kStick, k);
                const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0 || write(fd, buffer, static_cast<size_t>(n)) != n) _exit(3);
                close(fd);
                for (int i = 0; i < kFilesEach * kRounds / kCopies; ++i) {
                    snprintf(name, sizeof(name), "%s/copies/pad%d", kStick, i);
                    const int pad = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                    if (pad >= 0 && write(pad, "x", 1) == 1) close(pad);
                }
            }
            _exit(0);
        },
        0);
}

int copiesLeft() {
    int left = 0;
    for (int k = 0; k < kCopies; ++k) {
        struct stat st;
        if (stat(onStick("copies/copy" + std::to_string(k) + ".txt").c_str(), &st) == 0 && st.st_size > 0) ++left;
    }
    return left;
}

// A busy loop at normal priority on every CPU while it lives.
class Hogs {
public:
    explicit Hogs(bool on) {
        for (unsigned i = 0; on && i < std::thread::hardware_concurrency(); ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                for (;;) {
                }
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~Hogs() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> pids_;
};

void BM_CardCopyLeavesTheStickAfterAFlood(benchmark::State& state) {
    if (!Setup::get().ok()) return state.SkipWithError("needs root, a private mount namespace and a loop device");
    double dropped = 0, rescanned = 0, worst = 0;
    for (auto _ : state) {
        kvx::CapOnAccessScanner scanner(&Setup::get().context());
        scanner.SetMountInfoPath("/nonexistent");
        if (!scanner.Start() || !scanner.AddPath(kStick, true)) return state.SkipWithError("the scanner did not start");
        const Hogs hogs(state.range(0) != 0);
        unlink(kStop);
        std::vector<pid_t> flooders;
        for (int i = 0; i < kFlooders; ++i) flooders.push_back(flood(i));
        const pid_t copier = copyCards();
        bool ok = kvx::test::waitStranger(copier) == 0;
        std::ofstream(kStop).flush();
        for (pid_t pid : flooders) ok = kvx::test::waitStranger(pid) == 0 && ok;
        const auto floodEnd = std::chrono::steady_clock::now();
        while (ok && copiesLeft() > 0) {
            if (std::chrono::steady_clock::now() - floodEnd > std::chrono::minutes(15)) ok = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto gone = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(gone - floodEnd).count();
        state.SetIterationTime(seconds);
        worst = std::max(worst, seconds * 1000);
        const kvx::FilesystemMonitor::Counters counters = scanner.GetCounters();
        dropped += static_cast<double>(counters.notificationDropped);
        rescanned += static_cast<double>(counters.rescanned);
        scanner.RequestStop();
        scanner.Wait();
        if (!ok) return state.SkipWithError("a writer failed or a copy stayed 15 minutes");
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["dropped"] = dropped / n;
    state.counters["rescanned"] = rescanned / n;
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_CardCopyLeavesTheStickAfterAFlood)
    ->ArgName("contended")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
