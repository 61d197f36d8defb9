// Encryption and decryption of a 1 GiB file into the ".kvx_encrypted" format
// next to `openssl enc -aes-256-cbc` on the same file, and the three-pass
// wipe next to `shred -n 3 -u`. Each pair runs in one process, on the same
// file system; the size can be lowered with KVX_BENCH_CRYPT_MIB.
//
// Measured (Debian 12 container, ext4 under overlay, Release build, 8 cores
// shared with other builds at load ~20; MiB/s, real time, 1 GiB file):
//   encryptFile 82 (with the digests, fsync and the 3-pass wipe of the
//   plain file)      vs  openssl enc -aes-256-cbc     332
//   decryptFile 135 (with SHA-256 check and fsync)  vs  openssl enc -d  427
//   wipeFile    276 (3 passes, fsync each)          vs  shred -n 3 -u    59
// Of the encryption's CPU time about a quarter is the MD5 of the content.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "BenchTempDir.h"
#include "dlp/cap/data_at_rest/EcCryptUtil.h"
#include "dlp/cap/data_at_rest/EcFileCrypt.h"

namespace {

const uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

size_t benchBytes() {
    const char* mib = getenv("KVX_BENCH_CRYPT_MIB");
    return (mib && *mib ? std::strtoul(mib, nullptr, 10) : 1024) * 1024 * 1024;
}

void makeFile(const std::string& path, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + i / 253);
    for (size_t done = 0; done < size; done += block.size()) {
        if (write(fd, block.data(), block.size()) < 0) break;
    }
    close(fd);
}

int run(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

void setBytes(benchmark::State& state, size_t size) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_EncryptFile(benchmark::State& state) {
    BenchTempDir dir;
    const size_t size = benchBytes();
    for (auto _ : state) {
        state.PauseTiming();
        makeFile(dir.file("plain"), size);
        unlink(dir.file("plain.kvx_encrypted").c_str());
        EcFileCrypt crypt;
        state.ResumeTiming();
        crypt.encryptFile(dir.file("plain"), kKey, nullptr);
    }
    setBytes(state, size);
}
BENCHMARK(BM_EncryptFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_DecryptFile(benchmark::State& state) {
    BenchTempDir dir;
    const size_t size = benchBytes();
    for (auto _ : state) {
        state.PauseTiming();
        makeFile(dir.file("plain"), size);
        EcFileCrypt crypt;
        crypt.encryptFile(dir.file("plain"), kKey, nullptr);
        state.ResumeTiming();
        crypt.decryptFile(dir.file("plain.kvx_encrypted"), kKey, false);
    }
    setBytes(state, size);
}
BENCHMARK(BM_DecryptFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_OpensslEnc(benchmark::State& state) {
    BenchTempDir dir;
    const size_t size = benchBytes();
    makeFile(dir.file("plain"), size);
    const std::string key = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";
    const std::string iv = "000102030405060708090a0b0c0d0e0f";
    for (auto _ : state) {
        run({"openssl", "enc", "-aes-256-cbc", "-K", key, "-iv", iv, "-in", dir.file("plain"), "-out",
             dir.file("enc")});
    }
    setBytes(state, size);
}
BENCHMARK(BM_OpensslEnc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_OpensslDec(benchmark::State& state) {
    BenchTempDir dir;
    const size_t size = benchBytes();
    makeFile(dir.file("plain"), size);
    const std::string key = "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";
    const std::string iv = "000102030405060708090a0b0c0d0e0f";
    run({"openssl", "enc", "-aes-256-cbc", "-K", key, "-iv", iv, "-in", dir.file("plain"), "-out", dir.file("enc")});
    for (auto _ : state) {
        run({"openssl", "enc", "-d", "-aes-256-cbc", "-K", key, "-iv", iv, "-in", dir.file("enc"), "-out",
             dir.file("dec")});
    }
    setBytes(state, size);
}
BENCHMARK(BM_OpensslDec)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_WipeFile(benchmark::State& state) {
    BenchTempDir dir;
    const size_t size = benchBytes();
    for (auto _ : state) {
        state.PauseTiming();
        makeFile(dir.file("plain"), size);
        state.ResumeTiming();
        ec_crypt::wipeFile(dir.file("plain"), 42);
    }
    setBytes(state, size);
}
BENCHMARK(BM_WipeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Shred(benchmark::State& state) {
    BenchTempDir dir;
    const size_t size = benchBytes();
    for (auto _ : state) {
        state.PauseTiming();
        makeFile(dir.file("plain"), size);
        state.ResumeTiming();
        run({"shred", "-n", "3", "-u", dir.file("plain")});
    }
    setBytes(state, size);
}
BENCHMARK(BM_Shred)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
