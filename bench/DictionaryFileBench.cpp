// Loading a present downloaded dictionary of 100,000 words (encrypted as the
// download stores it) the way ScannerConfig::loadDictionaryItems reads it
// (MD5 of the file, decrypting stream, word-list lines), next to decrypting
// the same file with `openssl enc -d` in the same run; and a whole
// configuration load whose one policy names that file (adds the reply and
// the automaton's finalize).
//
// Figures measured in the Debug + AddressSanitizer build (build-test), on the
// shared 8-core machine at a load average of 15-18 while others built,
// --benchmark_min_time=1 (wall / CPU):
//   BM_LoadDictionaryItems   1.85-2.90 s / 1.84-2.52 s  (100,000 words)
//   BM_ReadDictionaryLines   20.8 ms / 17.9 ms           (MD5 + decryption only)
//   BM_OpensslEncDecrypt     52-60 ms wall               (process start included)
//   BM_LoadConfigWithFile    2.45-2.62 s / 2.29-2.38 s
// Decrypting is not the cost: adding the words to the automaton is. Watch
// BM_ReadDictionaryLines against openssl. No Release figures yet.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BenchTempDir.h"
#include "crypt/AesCryptStream.h"
#include "crypt/CryptSettings.h"
#include "dlp/cap/detectors/WordList.h"
#include "dlp/cap/policy/config/ScannerConfig.h"
#include "tests/crypt/OpenSslTool.h"
#include "tests/dlp/cap/policy/PolicyReplyBuilder.h"
#include "tests/dlp/cap/policy/config/ConfigTestSupport.h"
#include "util/Logger.h"
#include "util/OptionsStore.h"

namespace {

constexpr int kWords = 100000;

struct Fixture {
    BenchTempDir dir;
    std::string settings = dir.file("settings");
    std::string dictionary = settings + "/dictionaries/bench-words";
    std::string scratch = dir.file("plain.txt");
    std::string reply = dir.file("reply.XML");
    std::unique_ptr<OptionsStore> options;
    std::unique_ptr<kvx::test::FakeServices> services;
    std::unique_ptr<ScannerConfig> config;

    Fixture() {
        Logger::reopenInstance(dir.file("append.log"), dir.file("trunc.log"));
        mkdir(settings.c_str(), 0700);
        mkdir((settings + "/dictionaries").c_str(), 0700);
        {
            std::ofstream file(dictionary, std::ios::binary);
            kvx::DefaultKvxEncryptedStream out(static_cast<std::ostream&>(file));
            for (int i = 0; i < kWords; ++i) out << "dictionary-word-" << i << '\n';
            out.close();
        }
        options = std::make_unique<OptionsStore>(settings, settings);
        services = std::make_unique<kvx::test::FakeServices>(*options);
        config = std::make_unique<ScannerConfig>(services.get());
        config->setHooks(ScannerConfig::Hooks{});
        using reply::map;
        using reply::text;
        const reply::Node files = map({{"0", map({{"name", text("Bench")},
                                                  {"hash", text("bench-words")},
                                                  {"link", text("https://127.0.0.1:1/unused")}})}});
        std::ofstream(reply) << reply::document(
            reply::contentReply(map({{"P", reply::policy({{"policy-action", text("2")}, {"files-list", files}})}})));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_LoadDictionaryItems(benchmark::State& state) {
    Fixture& f = fixture();
    auto policy = std::make_shared<cf::ScannerPolicy>("Bench");
    for (auto _ : state) {
        WordList words;
        int added = 0;
        ScannerConfig::readDictionaryFile(f.dictionary, 1,
                                          [&](std::istream& in) { added = words.loadWords(in, policy, 1, "Bench"); });
        if (added != kWords) state.SkipWithError("words missing");
    }
    state.counters["words"] = kWords;
}
BENCHMARK(BM_LoadDictionaryItems)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reading part alone: MD5 and decryption, lines counted, no words added.
void BM_ReadDictionaryLines(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        int lines = 0;
        ScannerConfig::readDictionaryFile(f.dictionary, 1, [&](std::istream& in) {
            std::string line;
            while (std::getline(in, line)) ++lines;
        });
        if (lines != kWords) state.SkipWithError("lines missing");
    }
}
BENCHMARK(BM_ReadDictionaryLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpensslEncDecrypt(benchmark::State& state) {
    Fixture& f = fixture();
    const kvx::CryptSettings s = kvx::cryptSettings();
    const std::vector<std::string> args = {"enc",
                                           "-d",
                                           "-aes-128-cbc",
                                           "-K",
                                           kvx::test::toHex(s.streamKey),
                                           "-iv",
                                           kvx::test::toHex(s.streamIv),
                                           "-in",
                                           f.dictionary,
                                           "-out",
                                           f.scratch};
    for (auto _ : state) {
        if (kvx::test::runOpenSsl(args) != 0) state.SkipWithError("openssl enc -d failed");
    }
}
BENCHMARK(BM_OpensslEncDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadConfigWithFile(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        if (!f.config->loadConfig(f.reply, false, nullptr) || f.config->wordCount() != kWords) {
            state.SkipWithError("dictionary not loaded");
        }
    }
}
BENCHMARK(BM_LoadConfigWithFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
