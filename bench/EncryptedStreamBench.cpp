// Throughput of the encrypted stream (AES-128-CBC file writer and reader) on
// 64 MiB, next to `openssl enc -aes-128-cbc` on the same file and key.
// Watch: bytes_per_second of the stream against the openssl runs; the stream
// moves 2 KiB chunks and should stay within a small factor of openssl.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "BenchTempDir.h"
#include "crypt/AesCryptStream.h"
#include "crypt/CryptSettings.h"

// Two in-process stream benchmarks and two that run the openssl program share one fixture: a
// plaintext and its encrypted form, built by whichever benchmark runs first. The benchmarks that
// produce output all overwrite the same scratch file. The encrypted form is written by the stream
// itself, so the openssl decryption also depends on the two agreeing on format, key and IV. Each
// openssl pass starts a new process, so its time includes process start.
extern char** environ;

namespace {

constexpr size_t kSize = 64u << 20;

// Gives the form openssl expects after -K and -iv. The loop variable is unsigned because a
// negative char would index before the digit table; byte 0xAF gives 10 and 15, so "af".
std::string hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

// The 64 MiB plaintext and its encrypted form, made once.
struct Files {
    // Must stay the first member: the path initialisers below call it, and members are initialised
    // in declaration order.
    BenchTempDir dir;
    std::string plain = dir.file("plain.bin");
    std::string cipher = dir.file("cipher.enc");
    std::string scratch = dir.file("scratch");

    Files() {
        std::string block(1 << 20, '\0');
        uint32_t x = 12345;
        std::ofstream out(plain, std::ios::binary);
        for (size_t m = 0; m < kSize / block.size(); ++m) {
            for (char& c : block) {
                x = x * 1664525u + 1013904223u;
                // Takes the top byte because the low bits of such a generator repeat quickly:
                // multiplier and increment are both odd, so the lowest bit just alternates. The
                // fixed seed gives the same bytes in every run.
                c = static_cast<char>(x >> 24);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        // Flushes the tail of the file, which the reader opened next would otherwise miss.
        out.close();
        std::ifstream in(plain, std::ios::binary);
        std::ofstream file(cipher, std::ios::binary | std::ios::trunc);
        kvx::DefaultKvxEncryptedStream enc(file);
        enc << in.rdbuf();
        enc.close();
    }
};

// Benchmarks call this before their timed loop, so building the files is not measured.
Files& files() {
    static Files f;
    return f;
}

bool runOpenssl(const char* mode, const std::string& in, const std::string& out) {
    kvx::CryptSettings s = kvx::cryptSettings();
    std::vector<std::string> args = {"/usr/bin/openssl", "enc", mode, "-aes-128-cbc", "-K", hex(s.streamKey), "-iv",
                                     hex(s.streamIv),    "-in", in,   "-out",         out};
    std::vector<char*> argv;
    // These pointers refer into args, which must not change or go away before the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // A child ended by a signal counts as failure, as does a nonzero exit status.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_EncryptedStreamWrite(benchmark::State& state) {
    Files& f = files();
    std::vector<char> chunk(64 * 1024);
    for (auto _ : state) {
        std::ifstream in(f.plain, std::ios::binary);
        std::ofstream file(f.scratch, std::ios::binary | std::ios::trunc);
        kvx::DefaultKvxEncryptedStream enc(file);
        // A short last read sets the fail state but still delivers bytes, hence the gcount test.
        // Here 64 MiB makes 1024 full chunks, then an empty read ends the loop.
        while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
            enc.write(chunk.data(), in.gcount());
        }
        // Closed inside the loop so that finishing the stream is part of the measured time.
        enc.close();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_EncryptedStreamWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncryptedStreamRead(benchmark::State& state) {
    Files& f = files();
    std::vector<char> chunk(64 * 1024);
    for (auto _ : state) {
        std::ifstream file(f.cipher, std::ios::binary);
        kvx::DefaultKvxEncryptedStream dec(file);
        size_t total = 0;
        while (dec.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || dec.gcount() > 0) {
            total += static_cast<size_t>(dec.gcount());
        }
        // Tests bad() and not fail(), since reaching the end of the data sets the fail state in a
        // good run too.
        if (total != kSize || dec.bad()) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_EncryptedStreamRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpensslEncEncrypt(benchmark::State& state) {
    Files& f = files();
    for (auto _ : state) {
        if (!runOpenssl("-e", f.plain, f.scratch)) state.SkipWithError("openssl enc failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
// Wall time is needed here: the work happens in a child, whose CPU time is not in this process's
// own.
BENCHMARK(BM_OpensslEncEncrypt)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpensslEncDecrypt(benchmark::State& state) {
    Files& f = files();
    for (auto _ : state) {
        if (!runOpenssl("-d", f.cipher, f.scratch)) state.SkipWithError("openssl enc -d failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_OpensslEncDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
