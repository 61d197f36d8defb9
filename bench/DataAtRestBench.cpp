// DirIterator over a tree of 100,000 files (100 folders of 1,000) next to
// `find TREE -type f | wc -l`, and the persistent scan cache's service
// (look-up, MIME type, MD5, store) next to `md5sum` of the same 64 files of
// 1 MiB: once as 64 requests (each stored in its own commit), once as one
// request whose background pass finds the other 63 (stored in batches).
// Trees and files are made once; the page cache is warm; wall-clock time.
//
// Measured (Debian 12 container, overlay file system, Release build, machine
// shared with other builds at load ~30 on 8 cores; medians of 3):
//   BM_DirIterator             ~154k files/s
//   BM_FindTypeF               ~162k files/s
//   BM_ServiceHashing          ~46 MB/s  (bound by one commit per request)
//   BM_ServiceBackgroundPass   ~177 MB/s
//   BM_Md5sum                  ~327 MB/s
// Debug + AddressSanitizer (same load): walk ~144k vs find ~193k files/s;
// requests ~16 MB/s vs md5sum ~245 MB/s.
//
// Scan jobs (Release, one run, load ~20 on 8 cores, same container):
//   BM_ScanJobDiscovery          ~28k files/s  (find in the same run ~130k):
//                                CPU ~1.1 s of 3.5 s wall; the rest is the
//                                commit (sync) after every 1000 rows
//   BM_ScanJobScanPassUnchanged  ~670 rows/s: bound by the 1 ms unlocked
//                                pause per row that keeps the connection
//                                free for the server thread
//
// A second run over 10,000 unchanged files of 4 KiB that a first run really
// scanned (Release, load ~25-30 on 8 cores, two rounds, the builds before
// and after the pages of a scanned file were written back run in turn):
//   BM_ScanJobSecondRunUnchanged/tmpfs:0  16.3 / 15.3 s before, 16.2 / 15.8 s
//                                         after: rows carried over unread
//   BM_ScanJobSecondRunUnchanged/tmpfs:1  18.3 / 15.8 s before, 17.3 / 15.3 s
//                                         after (CPU 2.6 s -> 2.8 to 3.4 s):
//                                         each file hashed again, as tmpfs
//                                         keeps no identity
// Both bound by the 1 ms pause per row. Taking the identity of a scanned
// file (BM_IdentityOfAScannedFile, 10,000 files): ~1 us more per file with
// clean pages, ~160 us more when its pages were just written (they are
// written back, on the bench folder's disk), nothing more on tmpfs.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchTempDir.h"
#include "dlp/cap/data_at_rest/DirIterator.h"
#include "dlp/cap/data_at_rest/PersistentScanCache.h"
#include "dlp/cap/data_at_rest/ScanJobManager.h"
#include "dlp/cap/filters/FileMagic.h"
#include "dlp/cap/scanner/Scanner.h"
#include "util/FileUtils.h"

namespace {

const int kFolders = 100;
const int kFilesPerFolder = 1000;
const int kHashFiles = 64;
const size_t kHashFileSize = 1 << 20;

BenchTempDir& scratch() {
    static BenchTempDir dir;
    return dir;
}

const std::string& tree() {
    static const std::string root = [] {
        std::string path = scratch().file("tree");
        mkdir(path.c_str(), 0755);
        for (int f = 0; f < kFolders; ++f) {
            std::string folder = path + "/d" + std::to_string(f);
            mkdir(folder.c_str(), 0755);
            for (int i = 0; i < kFilesPerFolder; ++i) std::ofstream(folder + "/f" + std::to_string(i)) << i;
        }
        return path;
    }();
    return root;
}

const std::vector<std::string>& hashFiles() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> out;
        std::string folder = scratch().file("hash");
        mkdir(folder.c_str(), 0755);
        std::string data(kHashFileSize, '\0');
        for (int i = 0; i < kHashFiles; ++i) {
            for (size_t b = 0; b < data.size(); ++b) data[b] = static_cast<char>((b * 31 + i * 7) & 0xff);
            out.push_back(folder + "/file" + std::to_string(i) + ".bin");
            std::ofstream(out.back(), std::ios::binary) << data;
        }
        return out;
    }();
    return files;
}

// Runs argv with its output read and counted in lines; the exit status.
int runCountingLines(const std::vector<std::string>& argv, size_t& lines) {
    int out[2];
    if (pipe(out) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    lines = 0;
    char buf[65536];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof(buf))) > 0) {
        for (ssize_t i = 0; i < n; ++i) lines += buf[i] == '\n';
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

void BM_DirIterator(benchmark::State& state) {
    const std::string& root = tree();
    size_t files = 0;
    for (auto _ : state) {
        DirIterator it(root, nullptr, nullptr, true);
        size_t n = 0;
        while (it.hasNext()) {
            benchmark::DoNotOptimize(it.next());
            ++n;
        }
        files += n;
        if (n != static_cast<size_t>(kFolders * kFilesPerFolder)) state.SkipWithError("wrong file count");
    }
    state.SetItemsProcessed(static_cast<int64_t>(files));
}
BENCHMARK(BM_DirIterator)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindTypeF(benchmark::State& state) {
    const std::string& root = tree();
    size_t files = 0;
    for (auto _ : state) {
        size_t n = 0;
        runCountingLines({"find", root, "-type", "f"}, n);
        files += n;
    }
    state.SetItemsProcessed(static_cast<int64_t>(files));
}
BENCHMARK(BM_FindTypeF)->Unit(benchmark::kMillisecond)->UseRealTime();

void countHash(const std::string&, const std::string&, void* context) {
    ++*static_cast<std::atomic<int>*>(context);
}

void BM_ServiceHashing(benchmark::State& state) {
    const std::vector<std::string>& files = hashFiles();
    static FileMagic magic("/usr/lib/file/magic.mgc", "/nonexistent");
    static int run = 0;  // a fresh database for every run
    for (auto _ : state) {
        state.PauseTiming();
        std::string base = scratch().file("db" + std::to_string(run++));
        mkdir(base.c_str(), 0700);
        scan_persist::PersistentScanCache cache(base, magic, nullptr);
        cache.start();
        std::atomic<int> done{0};
        state.ResumeTiming();
        for (const std::string& file : files) cache.pushScanJob(file, countHash, &done, 1);
        while (done.load() < kHashFiles) std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.PauseTiming();
        cache.signalStop();
        cache.waitThreads();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kHashFiles * kHashFileSize);
}
BENCHMARK(BM_ServiceHashing)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same files found by a background pass: one request, the rest handed
// over by the walker and stored in batches.
void BM_ServiceBackgroundPass(benchmark::State& state) {
    const std::vector<std::string>& files = hashFiles();
    static FileMagic magic("/usr/lib/file/magic.mgc", "/nonexistent");
    static int run = 0;  // a fresh database for every run
    for (auto _ : state) {
        state.PauseTiming();
        std::string base = scratch().file("pass" + std::to_string(run++));
        mkdir(base.c_str(), 0700);
        scan_persist::PersistentScanCache cache(base, magic, nullptr);
        cache.start();
        state.ResumeTiming();
        cache.pushScanJob(files[0], nullptr, nullptr, 1);
        for (const std::string& file : files) {
            while (!cache.getInfo(file)) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        state.PauseTiming();
        cache.signalStop();
        cache.waitThreads();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kHashFiles * kHashFileSize);
}
BENCHMARK(BM_ServiceBackgroundPass)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Md5sum(benchmark::State& state) {
    std::vector<std::string> argv = {"md5sum"};
    for (const std::string& file : hashFiles()) argv.push_back(file);
    for (auto _ : state) {
        size_t lines = 0;
        runCountingLines(argv, lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kHashFiles * kHashFileSize);
}
BENCHMARK(BM_Md5sum)->Unit(benchmark::kMillisecond)->UseRealTime();

// Discovery of the 100,000-file tree into "scan_jobs.db" (one job's rows,
// deleted again between runs); compare with BM_FindTypeF of the same run.
void BM_ScanJobDiscovery(benchmark::State& state) {
    const std::string& root = tree();
    BenchTempDir settings;
    kvx::ScanJobManager manager(settings.file(""), "B", nullptr, nullptr, false, nullptr);
    kvx::ScanJobManager::JobContext job;
    job.manager = &manager;
    job.job = manager.addJob("B");
    size_t files = 0;
    for (auto _ : state) {
        const uint32_t n = manager.discoverFiles(root, job, false);
        files += n;
        if (n != static_cast<uint32_t>(kFolders * kFilesPerFolder)) state.SkipWithError("wrong file count");
        state.PauseTiming();
        manager.deleteJobFiles(job.job);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(files));
}
BENCHMARK(BM_ScanJobDiscovery)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Adds a job to `manager` and discovers `folders` into it; the files found.
uint32_t discoverJob(kvx::ScanJobManager& manager, kvx::ScanJobManager::JobContext& job,
                     const std::vector<std::string>& folders) {
    job.manager = &manager;
    job.job = manager.addJob("B");
    uint32_t n = 0;
    for (const std::string& folder : folders) n += manager.discoverFiles(folder, job, false);
    return n;
}

// The scan pass of a job whose 10,000 files an earlier job of the same
// policy already scanned and which did not change: rows carried over, none
// scanned. Each row pauses 1 ms with the connection unlocked.
void BM_ScanJobScanPassUnchanged(benchmark::State& state) {
    BenchTempDir settings;
    std::vector<std::string> folders;
    for (int f = 0; f < 10; ++f) folders.push_back(tree() + "/d" + std::to_string(f));
    kvx::ScanJobManager manager(settings.file(""), "B", nullptr, nullptr, false, nullptr);
    auto discover = [&](kvx::ScanJobManager::JobContext& job) { return discoverJob(manager, job, folders); };
    {
        kvx::ScanJobManager::JobContext first;
        discover(first);
        manager.database().executeUpdate("update cap_file set scan_count=1, content_hash='x', scan_date='d'");
    }
    size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        kvx::ScanJobManager::JobContext next;
        const uint32_t n = discover(next);
        state.ResumeTiming();
        if (manager.processDiscoveredFiles(next) != 0) state.SkipWithError("unchanged files were scanned");
        rows += n;
    }
    state.SetItemsProcessed(static_cast<int64_t>(rows));
}
BENCHMARK(BM_ScanJobScanPassUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A folder of 10 x 1,000 files of 4 KiB under `base`, made once per base.
std::vector<std::string> smallTree(const std::string& base) {
    std::vector<std::string> folders;
    mkdir(base.c_str(), 0755);
    const std::string content(4096, 'x');
    for (int f = 0; f < 10; ++f) {
        folders.push_back(base + "/d" + std::to_string(f));
        mkdir(folders.back().c_str(), 0755);
        for (int i = 0; i < 1000; ++i) std::ofstream(folders.back() + "/f" + std::to_string(i)) << content;
    }
    return folders;
}

// Where the unchanged-files runs keep their trees: the bench folder's file
// system (arg 0) or a tmpfs (arg 1, /dev/shm).
const std::string& treeBase(int tmpfs) {
    static const std::unique_ptr<BenchTempDir> onShm = [] {
        const char* saved = getenv("TMPDIR");
        const std::string before = saved ? saved : "";
        setenv("TMPDIR", "/dev/shm", 1);
        auto dir = std::make_unique<BenchTempDir>();
        if (saved)
            setenv("TMPDIR", before.c_str(), 1);
        else
            unsetenv("TMPDIR");
        return dir;
    }();
    static const std::string disk = scratch().file("small");
    static const std::string shm = onShm->file("small");
    return tmpfs ? shm : disk;
}

// The scan pass of a second run over 10,000 files that a first run of the
// same policy scanned for real (so their records hold what a scan records)
// and that did not change since: on the bench folder's file system, each
// row is carried over unread; on tmpfs, which moves no time for writes
// through a mapping, each file is hashed again. Each row pauses 1 ms with
// the connection unlocked; the first run (each scan pausing 10 ms more) is
// not timed.
void BM_ScanJobSecondRunUnchanged(benchmark::State& state) {
    static FileMagic magic("/usr/lib/file/magic.mgc", "/nonexistent");
    cf::setScannerFileMagic(&magic);
    static std::vector<std::string> trees[2];
    const int tmpfs = static_cast<int>(state.range(0));
    if (trees[tmpfs].empty()) trees[tmpfs] = smallTree(treeBase(tmpfs));
    const std::vector<std::string>& folders = trees[tmpfs];
    BenchTempDir settings;
    kvx::ScanJobManager manager(settings.file(""), "B", nullptr, nullptr, false, nullptr);
    auto discover = [&](kvx::ScanJobManager::JobContext& job) { return discoverJob(manager, job, folders); };
    {
        kvx::ScanJobManager::JobContext first;
        const uint32_t n = discover(first);
        if (manager.processDiscoveredFiles(first) != n) state.SkipWithError("the first run did not scan every file");
    }
    size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        kvx::ScanJobManager::JobContext next;
        const uint32_t n = discover(next);
        state.ResumeTiming();
        if (manager.processDiscoveredFiles(next) != 0) state.SkipWithError("unchanged files were scanned");
        rows += n;
    }
    state.SetItemsProcessed(static_cast<int64_t>(rows));
    cf::setScannerFileMagic(nullptr);
}
BENCHMARK(BM_ScanJobSecondRunUnchanged)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("tmpfs")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// What taking the identity of a scanned file costs over the same 10,000
// files, each opened: fstat alone (settle:0, as before the pages were
// written back first) or FileUtil::settleForIdentity (settle:1), with the
// files' pages clean (dirty:0, synced before) or each file just rewritten
// (dirty:1), on the bench folder's file system or on tmpfs.
void BM_IdentityOfAScannedFile(benchmark::State& state) {
    static std::vector<std::string> trees[2];
    const int tmpfs = static_cast<int>(state.range(0));
    const bool settle = state.range(1) != 0;
    const bool dirty = state.range(2) != 0;
    if (trees[tmpfs].empty()) trees[tmpfs] = smallTree(treeBase(tmpfs));
    std::vector<std::string> files;
    for (const std::string& folder : trees[tmpfs])
        for (int i = 0; i < 1000; ++i) files.push_back(folder + "/f" + std::to_string(i));
    const std::string content(4096, 'y');
    for (auto _ : state) {
        state.PauseTiming();
        for (const std::string& file : files) {
            const int fd = open(file.c_str(), dirty ? O_WRONLY : O_RDONLY);
            if (fd < 0) continue;
            if (dirty && pwrite(fd, content.data(), content.size(), 0) < 0) state.SkipWithError("rewrite failed");
            if (!dirty) syncfs(fd);
            close(fd);
            if (!dirty) break;  // one sync of the file system
        }
        state.ResumeTiming();
        for (const std::string& file : files) {
            const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st;
            if (settle)
                benchmark::DoNotOptimize(FileUtil::settleForIdentity(fd, st));
            else
                benchmark::DoNotOptimize(fstat(fd, &st));
            close(fd);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
}
BENCHMARK(BM_IdentityOfAScannedFile)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"tmpfs", "settle", "dirty"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
