// 7-Zip member extraction through cf::New7ZipFilter (temporary copy, codec
// module on the extraction thread, 1 MiB handover, 80 KiB output blocks)
// next to `7z x -so` of the same archive written to /dev/null. The archive
// holds one 32 MiB text member (LZMA2, -mx1); throughput counts unpacked
// bytes.
//
// Figures at the time of writing (Release, 7z.so and the tool as packaged in
// Debian 12, a shared 8-core machine under heavy load, 3 repetitions; rerun on
// a quiet machine before comparing with later figures):
//   BM_New7ZipFilterExtract   ~61 MB/s  (median)
//   BM_SevenZipToolExtract    ~39 MB/s  (median, process start included)
//   ratio filter / tool       ~1.6: the module does the same decoding in both;
//                             the filter adds the copy of the archive and the
//                             1 MiB handover, the tool its start-up and stdout.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "BenchTempDir.h"
#include "dlp/cap/filters/FilterChain.h"
#include "dlp/cap/filters/FilterScratchFolder.h"
#include "dlp/cap/filters/SevenZipFilter.h"

extern char** environ;

namespace {

const size_t kMemberSize = 32u << 20;
const char kSevenZip[] = "/usr/lib/p7zip/7z";

bool run(const std::vector<std::string>& argv, const char* workDir) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (workDir) posix_spawn_file_actions_addchdir_np(&actions, workDir);
    pid_t pid;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Fixture {
    BenchTempDir dir;
    std::string archivePath;
    std::string archive;

    Fixture() {
        cf::ScratchFolder::instance().setRoot(dir.file("scratch"));
        static const char* words[] = {"account", "balance", "invoice", "customer", "payment",
                                      "report",  "quarter", "number",  "address",  "total"};
        std::mt19937 rng(42);
        std::string text;
        text.reserve(kMemberSize);
        while (text.size() < kMemberSize) {
            text += words[rng() % 10];
            text += (rng() % 12 == 0) ? '\n' : ' ';
        }
        text.resize(kMemberSize);
        FILE* f = std::fopen(dir.file("member.txt").c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        archivePath = dir.file("bench.7z");
        std::string folder = dir.file("");
        if (!run({kSevenZip, "a", "-bd", "-mx1", archivePath, "member.txt"}, folder.c_str()))
            throw std::runtime_error("7z failed");
        f = std::fopen(archivePath.c_str(), "rb");
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) archive.append(buffer, n);
        std::fclose(f);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_New7ZipFilterExtract(benchmark::State& state) {
    Fixture& fx = fixture();
    std::vector<uint8_t> out(FilterChain::kOutputSize);
    uint32_t options = 3;
    size_t unpacked = 0;
    for (auto _ : state) {
        cf::New7ZipFilter filter(&options);
        const uint8_t* pos = reinterpret_cast<const uint8_t*>(fx.archive.data());
        const uint8_t* end = pos + fx.archive.size();
        ItemInfo info;
        while (pos < end) filter.update(&pos, end, out.data(), out.size(), info);
        unpacked = 0;
        int n;
        while ((n = filter.finalUpdate(out.data(), out.size(), info)) > 0) unpacked += static_cast<size_t>(n);
    }
    if (unpacked != kMemberSize) state.SkipWithError("member not extracted whole");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kMemberSize));
}
BENCHMARK(BM_New7ZipFilterExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SevenZipToolExtract(benchmark::State& state) {
    Fixture& fx = fixture();
    for (auto _ : state) {
        if (!run({kSevenZip, "x", "-so", fx.archivePath}, nullptr)) state.SkipWithError("7z x -so failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kMemberSize));
}
BENCHMARK(BM_SevenZipToolExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
