// One printer-rights pass over 50 queues whose rights did not change (one
// listing of the destinations, no change sent), next to `lpstat -v` against
// the same private cupsd in the same run. Root only (cupsd).
//
// Figures (8-core build VM, load average about 15 from other builds, wall
// time per iteration, two runs):
//                                        Release          Debug + ASan
//   BM_ApplyPrinterRightsUnchanged/50    24-25 ms         54 ms
//   BM_LpstatV/50                        106-137 ms       104 ms
// The pass sends CUPS-Get-Default and CUPS-Get-Printers only (no change),
// then weighs each queue and builds its device text; perf puts most of its
// time in libcups reading the listing (recv, httpRead2, ippReadIO), none
// visible in the controller. `lpstat -v` pays a process start besides the
// same listing.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/RightsList.h"
#include "linux/CupsController.h"
#include "tests/linux/Cupsd.h"
#include "util/OptionsStore.h"

namespace {

constexpr int kQueues = 50;

// Every printer allowed, without a database.
class AllowAll : public RightsList {
public:
    uint32_t rightForDevice(uint32_t, uint32_t, uint32_t, const std::string&) override { return 1; }
};

struct Scheduler {
    Scheduler() {
        if (!cupsd.ok()) return;
        for (int i = 0; i < kQueues; ++i)
            if (!cupsd.addQueue("q" + std::to_string(i), "ipp://printer.invalid/q" + std::to_string(i), false)) return;
        options = std::make_unique<OptionsStore>(dir.file("settings"), dir.file("data"));
        std::vector<std::string> texts;
        CupsController().applyPrinterRights(rights, *options, texts);  // stores the applied states
        ready = texts.size() == kQueues;
    }
    kvx::test::TempDir dir;
    kvx::test::Cupsd cupsd;
    AllowAll rights;
    std::unique_ptr<OptionsStore> options;
    bool ready = false;
};

Scheduler* scheduler() {
    static Scheduler* s = geteuid() == 0 ? new Scheduler() : nullptr;
    return s && s->ready ? s : nullptr;
}

void BM_ApplyPrinterRightsUnchanged(benchmark::State& state) {
    Scheduler* s = scheduler();
    if (!s) {
        state.SkipWithError("needs root and a private cupsd");
        return;
    }
    CupsController controller;
    const size_t changesBefore = s->cupsd.requestCount("CUPS-Add-Modify-Printer");
    for (auto _ : state) {
        std::vector<std::string> texts;
        controller.applyPrinterRights(s->rights, *s->options, texts);
        benchmark::DoNotOptimize(texts.data());
    }
    if (s->cupsd.requestCount("CUPS-Add-Modify-Printer") != changesBefore) state.SkipWithError("a change was sent");
}
BENCHMARK(BM_ApplyPrinterRightsUnchanged)->Arg(kQueues)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LpstatV(benchmark::State& state) {
    Scheduler* s = scheduler();
    if (!s) {
        state.SkipWithError("needs root and a private cupsd");
        return;
    }
    for (auto _ : state) {
        const std::string out = kvx::test::runToEnd({"/usr/bin/lpstat", "-v"}).output;
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_LpstatV)->Arg(kQueues)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
