// Offline-password codes per call, next to zlib's crc32 over the same text:
// the device code (a CRC-16 over "%d%04X%04X%s" of the identity) and the
// validation of a made password, both run in every rights decision while
// passwords exist.
//
// Figures when written (RelWithDebInfo, one core of the shared 8-core
// development machine under load, default constants, medians of 3 runs):
//   BM_MakeDeviceCode           208 ns   (29 bytes of text)
//   BM_Crc32SameText             52 ns   (zlib crc32, the same 29 bytes)
//   BM_ValidateWithIdentities   528 ns   (68 bytes hashed, plus the residue)
//   BM_Crc32SameValidateText    157 ns   (zlib crc32, the same 68 bytes)
// Both stay within a few times zlib's crc32 of the same bytes (which reads
// several bytes per step); an order of magnitude more means the CRC lost its
// table or the text building started to allocate per byte.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "util/OtpUtils.h"

namespace {

const char kSerial[] = "4C530001230415117351";
const char kMachine[] = "pc-0042.example.com";
const char kUser[] = "S-1-5-21-1004336348-1177238915-682003330-1001";

void BM_MakeDeviceCode(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(OtpUtils::makeDeviceCode(1, 0x0781, 0x5567, kSerial));
}
BENCHMARK(BM_MakeDeviceCode);

void BM_Crc32SameText(benchmark::State& state) {
    char text[256];
    const int n = snprintf(text, sizeof(text), "%d%04X%04X%s", 1, 0x0781, 0x5567, kSerial);
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(text), static_cast<uInt>(n)));
    }
    state.counters["bytes"] = n;
}
BENCHMARK(BM_Crc32SameText);

struct Made {
    std::string password;
    std::string deviceCode;
    Made() {
        deviceCode = OtpUtils::makeDeviceCode(1, 0x0781, 0x5567, kSerial);
        OtpUtils::makePassword(deviceCode, kMachine, kUser, nullptr, OtpUtils::kDevicePassword, 2, 60, 1800000000,
                               password);
    }
};

void BM_ValidateWithIdentities(benchmark::State& state) {
    static const Made made;
    for (auto _ : state) {
        benchmark::DoNotOptimize(OtpUtils::validate(made.password, kMachine, kUser, made.deviceCode.c_str(), nullptr));
    }
}
BENCHMARK(BM_ValidateWithIdentities);

void BM_Crc32SameValidateText(benchmark::State& state) {
    static const Made made;
    const std::string text = made.deviceCode + kMachine + kUser;
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_Crc32SameValidateText);

}  // namespace

BENCHMARK_MAIN();
