// Overhead of the on-access scanner on copies: 2,000 small non-sensitive
// files copied (`cp -r`, a grandchild of this process) from a marked home
// folder onto a loop-mounted ext4 image under "/media", without and with the
// scanner running, timed in the same iteration; the with/without ratio is a
// counter. The scanner holds a blocking removable-storage policy for US
// social security numbers, so every file closed on the stick is scanned.
// "with" ends when the copy has ended and the scanner's queue is empty
// (close-after-write notifications do not hold the writer). Root only; runs
// in a private mount namespace.
//
// Figures when written (the Debug build with AddressSanitizer: the Release
// build did not finish in time; 8 CPUs shared with six other developers'
// builds and tests; 5 iterations): without the scanner 1,262 ms, with it
// 22,763 ms, ratio 18.0. Each file costs a read-permission decision in the
// home folder and a content scan of its close on the stick, each through a
// reader and a worker wake-up (see FilesystemMonitorBench for the cost of
// one decision on this machine).
//
// With opens asked as reads are (Release build, load 2 to 5, the build before
// and this one in turn, five runs each): ratio 8.8 10.4 10.5 11.9 11.9 before,
// 12.3 12.5 12.8 13.6 14.4 now. A home file's open and its read are now two
// decisions where the read was one: no policy applies there, and an answer
// that depends on the program is not remembered.
//
// With every change on the stick decided within a bound (Release build, load
// 19 to 22, the build before and this one in turn, two runs each): ratio 9.96
// and 9.07 before, 8.30 and 9.03 now (with the scanner 10,160 and 10,002 ms
// before, 9,216 and 9,846 ms now).

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "BenchStick.h"
#include "linux/CapOnAccessScanner.h"

namespace {

constexpr int kFiles = 2000;
const char kBase[] = "/media/.kvxbench";
const char kHome[] = "/home/kvxbench";
const char kStick[] = "/media/u/BENCH";

using bench::run;

// The namespace, the home folder with its files, the image and the context
// with its policy.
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
        mkdir(kHome, 0755);
        mkdir((std::string(kHome) + "/small").c_str(), 0755);
        const std::string notes = "quarterly meeting notes, nothing to hide\n";
        for (int i = 0; i < kFiles; ++i)
            std::ofstream(std::string(kHome) + "/small/f" + std::to_string(i) + ".txt") << notes;
        if (!bench::mountStick(std::string(kBase) + "/stick.img", kStick, "128M")) return;
        policy_ = bench::stickPolicy(kBase, reply::map({{"ssn", reply::map({{"us", reply::text("1")}})}}));
        ok_ = policy_.context != nullptr;
    }

    bool ok_ = false;
    bench::StickPolicy policy_;
};

// Milliseconds of one `cp -r` of the home files onto the stick, then the
// copy removed (not timed).
double copyOnce(int round, kvx::CapOnAccessScanner* scanner) {
    const std::string target = std::string(kStick) + "/copy" + std::to_string(round);
    const auto start = std::chrono::steady_clock::now();
    if (!run({"/bin/cp", "-r", std::string(kHome) + "/small", target})) return -1;
    while (scanner && scanner->QueuedEvents() > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run({"/bin/rm", "-rf", target});
    return ms;
}

void BM_CopyOntoStick(benchmark::State& state) {
    if (!Setup::get().ok()) return state.SkipWithError("needs root, a private mount namespace and a loop device");
    double without = 0, with = 0;
    int round = 0;
    for (auto _ : state) {
        const double plain = copyOnce(round++, nullptr);
        kvx::CapOnAccessScanner scanner(&Setup::get().context());
        scanner.SetMountInfoPath("/nonexistent");
        if (plain < 0 || !scanner.Start() || !scanner.AddPath(kHome, false) || !scanner.AddPath(kStick, true))
            return state.SkipWithError("copy or scanner start failed");
        const double scanned = copyOnce(round++, &scanner);
        scanner.RequestStop();
        scanner.Wait();
        if (scanned < 0) return state.SkipWithError("copy failed");
        without += plain;
        with += scanned;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["without_ms"] = without / n;
    state.counters["with_ms"] = with / n;
    state.counters["ratio"] = with / without;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFiles * 2);
}
BENCHMARK(BM_CopyOntoStick)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
