// Cost of one log line written to a file (format, lock, write, flush).
// Watch: ns per line (items_per_second inverted); a few microseconds on a
// desktop disk, dominated by the flush after every line.

#include <benchmark/benchmark.h>

#include <fstream>

#include "BenchTempDir.h"
#include "util/Logger.h"

namespace {

void BM_LogLineToFile(benchmark::State& state) {
    BenchTempDir dir;
    const std::string path = dir.file("bench_append.log");
    std::ofstream(path).close();  // the logger only writes to an existing file
    Logger logger(path, dir.file("missing.log"));
    int i = 0;
    for (auto _ : state) {
        logger.writeLinef(LOG_LEVEL_INFO, __FILE__, __LINE__, __func__, "scanned %d files of %s", ++i, "/home/user");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLineToFile);

void BM_LogLineToFileFourThreads(benchmark::State& state) {
    static BenchTempDir* dir = nullptr;
    static Logger* logger = nullptr;
    if (state.thread_index() == 0) {
        dir = new BenchTempDir();
        std::ofstream(dir->file("bench_append.log")).close();
        logger = new Logger(dir->file("bench_append.log"), dir->file("missing.log"));
    }
    for (auto _ : state) {
        logger->writeLinef(LOG_LEVEL_WARN, __FILE__, __LINE__, __func__, "thread %d line", state.thread_index());
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        delete logger;
        delete dir;
    }
}
BENCHMARK(BM_LogLineToFileFourThreads)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
