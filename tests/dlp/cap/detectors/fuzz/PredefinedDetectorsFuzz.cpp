// Runs both predefined detector passes, every type enabled for two policies,
// over arbitrary bytes. The first byte chooses how the scan answers (never 1,
// 1 at the n-th report, or the stop flag at the n-th report); the rest is the
// text, in a buffer of exactly its size. Every report must lie inside the
// text and carry a match context that spans it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dlp/cap/detectors/PredefinedDetectorsTestSupport.h"

namespace {

struct FuzzScan {
    SharedPtrList<cf::ScannerPolicy> policies;
    bool stopScan = false;
    const char* text = nullptr;
    size_t length = 0;
    unsigned reports = 0;
    unsigned answerAt = 0;
    unsigned stopAt = 0;

    int threatDetected(const char*, const char* match, uint32_t n,
                       const cap::SelectedPolicyList<cf::ScannerPolicy>& selected, uint32_t,
                       const cap::MatchContext* where, const char*) {
        if (match < text || n == 0 || n > length || match + n > text + length) abort();
        if (selected.empty() || where == nullptr || where->textBegin != text || where->textEnd != text + length ||
            where->matchStart != match)
            abort();
        ++reports;
        if (reports == stopAt) stopScan = true;
        return reports == answerAt ? 1 : 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto first = kvx::test::predefined::allTypesPolicy("first", 1);
    static const auto second = kvx::test::predefined::allTypesPolicy("second", 2);
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    std::unique_ptr<char[]> copy(new char[size - 1 ? size - 1 : 1]);
    std::memcpy(copy.get(), data + 1, size - 1);

    FuzzScan scan;
    scan.policies.push_back(first);
    scan.policies.push_back(second);
    scan.text = copy.get();
    scan.length = size - 1;
    if (mode & 0x80) scan.answerAt = mode & 0x0F;
    if (mode & 0x40) scan.stopAt = (mode >> 4) & 0x03;

    const int r1 = cap::runPredefinedDetectors1(scan.text, scan.length, scan);
    if (r1 != 0 && r1 != 1) abort();
    if (r1 == 1 && scan.reports != scan.answerAt) abort();
    if (r1 == 0 && !scan.stopScan) {
        const int r2 = cap::runPredefinedDetectors2(scan.text, scan.length, scan);
        if (r2 != 0 && r2 != 1) abort();
        if (r2 == 1 && scan.reports != scan.answerAt) abort();
    }
    return 0;
}
