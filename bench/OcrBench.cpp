// getImageText (image preparation + Tesseract "eng") on an A4 page at
// 300 dpi (2480 x 3508, 60 lines of 11-point DejaVu text made by ImageMagick
// in the run) next to the `tesseract` command on the same file, once with
// its default OpenMP threads and once with OMP_THREAD_LIMIT=1 (the daemon
// keeps OCR to its one thread). BM_PrepareAtPixelLimit runs prepareOcrImage
// on a 10,000 x 10,000 8-bit page of 4,000 word blocks in a child process
// and reports the child's peak RSS (the page itself included).
//
// Measured (Debian 12 container, Release build, machine shared with five
// other developers' builds at load ~20 on 8 cores; wall-clock time):
//   same run:  BM_GetImageText                 ~20.4 s/page (0.049 pages/s),
//                                              6.3 s CPU on its one thread
//              BM_TesseractCommand/one_thread  ~19.3 s/page (0.052 pages/s)
//   earlier run at load ~13: BM_GetImageText   ~12.5 s/page (0.080 pages/s)
//   BM_TesseractCommand/default (OpenMP teams) did not finish one page in
//   13 minutes at load ~20: its threads spin for each other on a busy
//   machine, which is why the daemon keeps OCR to its one thread.
//   BM_PrepareAtPixelLimit  peak_rss_MiB ~397 (below the 1 GiB cap; the
//   100 MB page itself included), 27 s.

#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchTempDir.h"
#include "dlp/cap/scanner/OcrImagePrep.h"
#include "dlp/cap/scanner/OcrScan.h"

namespace {

// Runs argv without a shell; throws unless it exits 0. `env` is added to
// the child's environment.
void run(const std::vector<std::string>& argv, const char* env = nullptr) {
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (env) putenv(const_cast<char*>(env));
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
}

const std::string& a4Page() {
    static BenchTempDir dir;
    static const std::string page = [] {
        std::string text;
        for (int line = 0; line < 60; ++line) {
            text += "Line " + std::to_string(line + 1) + ": invoice 2024-" + std::to_string(1000 + line * 7) +
                    " was paid by card on delivery of the ordered parts and tools.\n";
        }
        const std::string path = dir.file("a4.png");
        run({"/usr/bin/convert",
             "-size",
             "2480x3508",
             "xc:white",
             "-density",
             "300",
             "-units",
             "PixelsPerInch",
             "-font",
             "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
             "-pointsize",
             "11",
             "-fill",
             "black",
             "-annotate",
             "+150+150",
             text,
             "-depth",
             "8",
             path});
        return path;
    }();
    return page;
}

void BM_GetImageText(benchmark::State& state) {
    const std::string& page = a4Page();
    tesseract::TessBaseAPI* engine = cf::makeOcrEngine();
    if (!engine) {
        state.SkipWithError("no OCR engine");
        return;
    }
    size_t characters = 0;
    for (auto _ : state) characters = cf::getImageText(engine, page).size();
    cf::destroyOcrEngine(engine);
    state.counters["chars"] = static_cast<double>(characters);
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetImageText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TesseractCommand(benchmark::State& state) {
    const std::string& page = a4Page();
    const char* env = state.range(0) ? "OMP_THREAD_LIMIT=1" : nullptr;
    for (auto _ : state) run({"/usr/bin/tesseract", page, "-", "-l", "eng"}, env);
    state.SetLabel(state.range(0) ? "one_thread" : "default");
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TesseractCommand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Peak RSS (KiB) of a child that builds the page and prepares it.
long preparePeakKiB(bool& prepared) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        const int side = 10000;
        Pix* page = pixCreate(side, side, 8);
        pixSetAllArbitrary(page, 255);
        pixSetResolution(page, 300, 300);
        for (int line = 0; line < 100; ++line) {
            for (int word = 0; word < 40; ++word) {
                BOX* box = boxCreate(200 + word * 240, 200 + line * 96, 40 + (word * 37 + line * 11) % 160, 48);
                pixClearInRect(page, box);
                boxDestroy(&box);
            }
        }
        cf::PreparedOcrImage result = cf::prepareOcrImage(page);
        const char ok = result.image ? '1' : '0';
        if (write(pipeFds[1], &ok, 1) != 1) _exit(2);
        _exit(0);
    }
    close(pipeFds[1]);
    char ok = '0';
    if (read(pipeFds[0], &ok, 1) != 1) ok = '0';
    close(pipeFds[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    prepared = ok == '1';
    return usage.ru_maxrss;
}

void BM_PrepareAtPixelLimit(benchmark::State& state) {
    long peak = 0;
    bool prepared = false;
    for (auto _ : state) peak = preparePeakKiB(prepared);
    if (!prepared) state.SkipWithError("nothing prepared");
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_PrepareAtPixelLimit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
