// Network-DLP parsing of a 20 MiB multipart upload (three small fields and
// one 20 MiB file field) next to `md5sum` of the same bytes: wall-clock time
// and peak memory. The parser's figure is the peak of heap bytes it holds
// during one parse (operator new counted, beyond what was live before);
// md5sum's is its whole peak resident set as GNU time reports it (%M).
//
// Measured (Debian 12 container, Release build, machine shared with other
// builds; medians of 3, one run):
//   BM_ParseMultipart20MiB   ~48 ms (~415 MB/s), peak heap ~15.3 MiB (the
//                            part keeps 8 MiB of its data; MD5 covers all)
//   BM_Md5sum20MiB           ~108-150 ms (~135-185 MB/s, process start
//                            included), peak resident set ~1.9 MiB

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "BenchTempDir.h"
#include "base/netdlp/NetDlpRequest.h"

namespace {

const size_t kFileSize = 20u << 20;

const std::string& requestText() {
    static const std::string text = [] {
        std::string file(kFileSize, '\0');
        uint32_t x = 2463534242u;
        for (size_t i = 0; i < file.size(); ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            file[i] = static_cast<char>(' ' + x % 95);
        }
        std::string body;
        for (const char* name : {"title", "comment", "folder"})
            body += "--b\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\nvalue\r\n";
        body +=
            "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.txt\"\r\n"
            "Content-Type: text/plain\r\n\r\n" +
            file + "\r\n--b--\r\n";
        return "netdlp auth_req\r\nX-KVX-TransferInfo: {\"http_host\":\"files.example\",\"http_method\":\"POST\"}\r\n"
               "Content-Type: multipart/form-data; boundary=b\r\n\r\n" +
               body;
    }();
    return text;
}

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

}  // namespace

void* operator new(size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    const int64_t live = g_live += static_cast<int64_t>(malloc_usable_size(p));
    int64_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    g_live -= static_cast<int64_t>(malloc_usable_size(p));
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    operator delete(p);
}

namespace {

void BM_ParseMultipart20MiB(benchmark::State& state) {
    const std::string& text = requestText();
    int64_t peakGrowth = 0;
    for (auto _ : state) {
        const int64_t before = g_live.load();
        g_peak = before;
        {
            NetDlpRequest request(text, 0, nullptr);
            benchmark::DoNotOptimize(request.contentHash);
        }
        peakGrowth = std::max(peakGrowth, g_peak.load() - before);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
    state.counters["peak_MiB"] = static_cast<double>(peakGrowth) / (1 << 20);
}
BENCHMARK(BM_ParseMultipart20MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Md5sum20MiB(benchmark::State& state) {
    BenchTempDir dir;
    const std::string path = dir.file("request.bin");
    std::ofstream(path, std::ios::binary) << requestText();
    const std::string report = dir.file("time.txt");
    long peak = 0;
    for (auto _ : state) {
        // md5sum runs under GNU time, a small process: forked from this one,
        // its peak would include this process's.
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl("/usr/bin/time", "time", "-f", "%M", "-o", report.c_str(), "md5sum", path.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        std::ifstream in(report);
        long kib = 0;
        in >> kib;
        peak = std::max(peak, kib);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * requestText().size());
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
}
BENCHMARK(BM_Md5sum20MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
