// Card-number scan throughput: the card detector called at every token start
// of 64 MiB of text in which 1% of the bytes are card numbers (Luhn-valid
// numbers of random bodies under the ten brands' prefixes, plain and grouped),
// the rest words, prices, dates and other digit runs. The stand-in scan
// context counts reports and lets the scan go on.
//
// The random digit runs of the text produce 12-digit MAESTRO numbers too
// (about 14,000 of the 31,397 reports).
//
// Figure when written (RelWithDebInfo, a shared 8-core machine at load 40):
// 190-250 MB/s. A drop by half means the token scan lost its early exits
// (first byte, digit run, brand prefix).

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dlp/cap/core/SharedPtrList.h"
#include "dlp/cap/detectors/PaymentCard.h"
#include "dlp/cap/policy/ScannerPolicy.h"
#include "dlp/cap/validators/ValidatorCommon.h"

namespace {

constexpr size_t kTextBytes = 64u << 20;

struct CountingScan {
    SharedPtrList<cf::ScannerPolicy> policies;
    bool stopScan = false;
    uint64_t reports = 0;
    int threatDetected(const char*, const char*, uint32_t, const cap::SelectedPolicyList<cf::ScannerPolicy>&, uint32_t,
                       const cap::MatchContext*, const char*) {
        ++reports;
        return 0;
    }
};

std::string luhnNumber(std::mt19937& rng, const std::string& prefix, size_t length) {
    std::string s = prefix;
    while (s.size() < length - 1) s += static_cast<char>('0' + rng() % 10);
    for (int check = 0; check < 10; ++check) {
        std::string candidate = s + static_cast<char>('0' + check);
        std::vector<uint8_t> digits;
        for (char c : candidate) digits.push_back(static_cast<uint8_t>(c - '0'));
        if (cap::luhnValid(digits.data(), digits.size())) return candidate;
    }
    return s + '0';
}

std::string grouped(const std::string& number, const std::vector<size_t>& groups, char sep) {
    std::string out;
    size_t at = 0;
    for (size_t g : groups) {
        if (!out.empty()) out += sep;
        out += number.substr(at, g);
        at += g;
    }
    return out;
}

std::string makeCard(std::mt19937& rng) {
    struct Shape {
        const char* prefix;
        size_t length;
        std::vector<size_t> groups;
    };
    static const Shape kShapes[] = {
        {"4", 16, {4, 4, 4, 4}},    {"51", 16, {4, 4, 4, 4}},   {"2221", 16, {4, 4, 4, 4}}, {"37", 15, {4, 6, 5}},
        {"6011", 16, {4, 4, 4, 4}}, {"3530", 16, {4, 4, 4, 4}}, {"36", 14, {4, 6, 4}},      {"2200", 16, {4, 4, 4, 4}},
        {"6759", 16, {4, 4, 4, 4}}, {"6225", 19, {6, 13}},
    };
    const Shape& s = kShapes[rng() % (sizeof kShapes / sizeof kShapes[0])];
    const std::string number = luhnNumber(rng, s.prefix, s.length);
    switch (rng() % 3) {
        case 0:
            return number;
        case 1:
            return grouped(number, s.groups, ' ');
        default:
            return grouped(number, s.groups, '-');
    }
}

const std::string& corpus() {
    static const std::string text = [] {
        static const char* const kWords[] = {
            "the",     "invoice", "payment", "customer", "account", "order", "total", "please",
            "contact", "support", "number",  "shipping", "address", "date",  "from",  "to",
        };
        std::mt19937 rng(64);
        std::string t;
        t.reserve(kTextBytes + 64);
        size_t cardBytes = 0;
        while (t.size() < kTextBytes) {
            if (cardBytes * 100 < t.size()) {
                const std::string card = makeCard(rng);
                t += card;
                cardBytes += card.size();
                t += rng() % 2 ? ", " : ".\n";
                continue;
            }
            switch (rng() % 8) {
                case 0:
                    t += std::to_string(rng() % 100000) + "." + std::to_string(10 + rng() % 90);
                    break;
                case 1:
                    t += "2024-" + std::to_string(10 + rng() % 3) + "-" + std::to_string(10 + rng() % 18);
                    break;
                case 2:
                    t += std::to_string(100000 + rng() % 900000) + std::to_string(rng() % 1000000);
                    break;
                default:
                    t += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
                    break;
            }
            t += rng() % 10 == 0 ? '\n' : ' ';
        }
        t.resize(kTextBytes);
        return t;
    }();
    return text;
}

void BM_CardScan(benchmark::State& state) {
    const std::string& text = corpus();
    CountingScan scan;
    auto policy = std::make_shared<cf::ScannerPolicy>("all brands");
    policy->setCreditCardFlags(cap::kAllCardBrandFlags);
    scan.policies.push_back(policy);
    const char* p = text.data();
    const uint64_t n = text.size();
    for (auto _ : state) {
        scan.reports = 0;
        for (uint64_t i = 0; i < n; ++i) {
            if (cap::isSeparatorByte(p[i]) || (i > 0 && !cap::isSeparatorByte(p[i - 1]))) continue;
            cap::detectPaymentCard(p + i, n - i, cap::kAllCardBrandFlags, scan, nullptr);
        }
        benchmark::DoNotOptimize(scan.reports);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["cards_reported"] = static_cast<double>(scan.reports);
}
BENCHMARK(BM_CardScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
