// Validator calls per second over a mixed text of valid and invalid
// candidates, every validator tried at every candidate start (as the token
// walkers do). Validators allocate nothing, so this measures the byte tests
// and check sums alone.
//
// Figure when written (RelWithDebInfo, one core of the development machine):
// about 65 M calls/s; a drop by half means a validator lost its early exits.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "dlp/cap/validators/Validators.h"

namespace {

const char* const kValid[] = {
    "21 43 65 C",         "1800101420010",  "1234567TW",     "185057800608491", "65170839J003",     "123.45.378.012",
    "756.9217.0769.85",   "1237 010180",    "1983121212313", "12345678F",       "85123100129",      "112-233-445 95",
    "111222333",          "8123456786",     "01018012342",   "811218-9876",     "12345678-Z",       "X-1234567-L",
    "T220001293",         "1234567897",     "ABA300000",     "12345678950",     "0101006500006",    "7523169263",
    "33392005961",        "37605030299",    "120174-3399",   "00000000 0 ZZ4",  "161175-19997",     "131052-308T",
    "710319/2745",        "591-0123456-77", "211062-5629",   "880692310285",    "RCCMNL83S18D969H", "J55515012A",
    "15108695088",        "123-45-6789",    "046 454 286",   "390.533.447-05",  "10117410-2",       "12.531.909-2",
    "HEGG560427MVZRRL04", "1714307103",     "20 123 456",
};

// Valid samples, each also with its last character changed, joined by blanks
// with some plain words and numbers between them.
std::string makeCorpus(std::vector<size_t>* starts) {
    std::string text;
    auto add = [&](const std::string& token) {
        starts->push_back(text.size());
        text += token;
        text += ' ';
    };
    for (const char* v : kValid) {
        std::string s = v;
        add(s);
        s.back() = s.back() == '1' ? '2' : '1';
        add(s);
        add("2024");
        add("invoice");
    }
    return text;
}

void BM_AllValidatorsOnMixedCorpus(benchmark::State& state) {
    std::vector<size_t> starts;
    const std::string text = makeCorpus(&starts);
    std::vector<const cap::ValidatorInfo*> all;
    cap::forEachValidator([&](const cap::ValidatorInfo& v) { all.push_back(&v); });
    size_t hits = 0;
    for (auto _ : state) {
        for (size_t at : starts) {
            for (const cap::ValidatorInfo* v : all) {
                for (int compact = 0; compact <= (v->takesCompactFlag() ? 1 : 0); ++compact)
                    hits += cap::runValidator(*v, text.data() + at, text.size() - at, compact) != 0;
            }
        }
        benchmark::DoNotOptimize(hits);
    }
    size_t callsPerPass = 0;
    for (const cap::ValidatorInfo* v : all) callsPerPass += v->takesCompactFlag() ? 2 : 1;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * starts.size() * callsPerPass));
}
BENCHMARK(BM_AllValidatorsOnMixedCorpus);

}  // namespace

BENCHMARK_MAIN();
