// The word list with every built-in table and its match handlers, and the
// registry's named detectors, over arbitrary bytes: the handlers do their
// offset arithmetic over the text and its lower-cased copy. The first byte
// picks the run:
//   - bit 7 clear: a search of the word list under one policy that enables
//     every content type, reporting them (action 2) or, with bit 6, blocking
//     them (action 1); every report must lie inside the text record it comes
//     with (the text or its copy), and every byte it names is read;
//   - bit 7 set: the named detector the second byte picks, whose match must
//     lie inside the text.
// The text is in a buffer of exactly its size.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dlp/cap/detectors/DetectorFunctionRegistry.h"
#include "dlp/cap/detectors/WordHandlers.h"
#include "dlp/cap/detectors/WordList.h"
#include "dlp/cap/policy/ScannerPolicy.h"

namespace {

struct Search {
    const char* text = nullptr;
    size_t length = 0;
};

volatile uint8_t g_sink = 0;

bool inside(const char* p, const char* begin, const char* end) {
    return !std::less<const char*>()(p, begin) && !std::less<const char*>()(end, p);
}

int checkReport(cf::ScanContext*, uint32_t, const char* type, const char* match, uint32_t length, const char*, bool,
                const char*, void* data, bool, void*, const cf::MatchLocation* where,
                const std::vector<cf::ContextMatchItem>*) {
    const auto* search = static_cast<const Search*>(data);
    if (where && where->textBegin) {
        if (!inside(where->matchStart, where->textBegin, where->textEnd)) abort();
        if (where->textBegin == search->text && where->textEnd != search->text + search->length) abort();
    }
    uint8_t sum = static_cast<uint8_t>(type[0]);
    for (uint32_t i = 0; i < length; ++i) sum ^= static_cast<uint8_t>(match[i]);
    g_sink = sum;
    return 0;
}

struct Setup {
    std::shared_ptr<cf::ScannerPolicy> policy = std::make_shared<cf::ScannerPolicy>("fuzz");
    PolicyList policies;
    WordList words{wordmatch::handlers()};
    std::vector<std::string> names;

    Setup() {
        policy->reset(1);
        policy->setCreditCardFlags(cf::ScannerPolicy::kAllCardBrands);
        std::istringstream none;
        words.loadWords(none, policy, 0, "");
        words.finalize();
        policies.push_back(policy);
        for (const auto& entry : DetectorFunctionRegistry::instance().names()) names.push_back(entry.first);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup* setup = new Setup;
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const size_t length = size - 2;
    std::unique_ptr<char[]> text(new char[length ? length : 1]);
    std::memcpy(text.get(), data + 2, length);

    if (mode & 0x80) {
        const std::string& name = setup->names[data[1] % setup->names.size()];
        const cap::MatchContext r = DetectorFunctionRegistry::runDetector(name, text.get(), length);
        if (r.matchStart == nullptr) return 0;
        if (r.textBegin != text.get() || r.textEnd != text.get() + length) abort();
        if (!inside(r.matchStart, r.textBegin, r.textEnd)) abort();
        if (r.extra[0] < 0 || r.extra[0] > r.textEnd - r.matchStart) abort();
        return 0;
    }
    setup->policy->reset((mode & 0x40) ? 1 : 2);
    Search search{text.get(), length};
    cf::ScanContext context("", setup->policies, cf::kOpOnAccess);
    context.callback = &checkReport;
    context.callbackData = &search;
    const int r = setup->words.search(text.get(), length, &context);
    if (r != 0 && r != 1) abort();
    return 0;
}
