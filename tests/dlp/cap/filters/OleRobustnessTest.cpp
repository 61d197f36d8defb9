// Damaged copies of the sample documents (cut short, bytes changed) must be
// read without a crash, a read outside the data or an endless loop. The
// copies are made with a fixed seed, so every run sees the same inputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "dlp/cap/filters/OleDocDataFilter.h"

namespace {

using cf::OleDocDataFilter;

struct Sample {
    const char* file;
    uint32_t kind;
};

const Sample kSamples[] = {
    {"tika-testWORD_various.doc", OleDocDataFilter::kWord},
    {"tika-testWORD6.doc", OleDocDataFilter::kWord},
    {"tika-testWORD_custom_props.doc", OleDocDataFilter::kWord},
    {"tika-testEXCEL_5.xls", OleDocDataFilter::kExcel},
    {"tika-testEXCEL-formats.xls", OleDocDataFilter::kExcel},
    {"xlrd-biff4_no_format_no_window2.xls", OleDocDataFilter::kExcel},
    {"tika-testPPT.ppt", OleDocDataFilter::kPowerPoint},
    {"tika-testRTFWindowsCodepage1250.rtf", OleDocDataFilter::kRtf},
    {"tika-testVISIO.vsd", OleDocDataFilter::kVisio},
};

constexpr int kMutantsPerSample = 96;

// Runs the filter over the input as the chain does; returns the number of
// text bytes (failures count as none).
size_t extract(uint32_t kind, const std::string& input) {
    const uint32_t options = cf::DataFilter::scanMetadata | cf::DataFilter::fileScanBit;
    OleDocDataFilter filter(&options, kind);
    std::vector<uint8_t> out(FilterChain::kOutputSize);
    const auto* pos = reinterpret_cast<const uint8_t*>(input.data());
    const auto* end = pos + input.size();
    ItemInfo info;
    while (pos < end) {
        if (filter.update(&pos, end, out.data(), out.size(), info) < 0) return 0;
    }
    size_t total = 0;
    for (int calls = 0; calls < 100000; ++calls) {
        const int n = filter.finalUpdate(out.data(), out.size(), info);
        if (n <= 0) return total;
        total += static_cast<size_t>(n);
    }
    ADD_FAILURE() << "finalUpdate never ends";
    return total;
}

// Changes 1 to 8 bytes, half of them in the first 4 KiB (header, tables,
// directory, the start of the streams).
std::string mutate(const std::string& in, std::mt19937& rng) {
    std::string s = in;
    const int changes = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < changes && !s.empty(); ++i) {
        const size_t limit = (rng() & 1) ? std::min<size_t>(s.size(), 4096) : s.size();
        const size_t at = rng() % limit;
        switch (rng() % 3) {
            case 0:
                s[at] = static_cast<char>(s[at] ^ (1u << (rng() % 8)));
                break;
            case 1:
                s[at] = static_cast<char>(rng() & 0xFF);
                break;
            default:
                s[at] = static_cast<char>((rng() & 1) ? 0xFF : 0x00);
                break;
        }
    }
    return s;
}

TEST(OleRobustness, TruncatedCopies) {
    for (const auto& sample : kSamples) {
        SCOPED_TRACE(sample.file);
        const std::string data = kvx::test::readFile(std::string(KVX_TEST_DATA_DIR) + "/filters/" + sample.file);
        ASSERT_FALSE(data.empty());
        EXPECT_GT(extract(sample.kind, data), 0u);
        std::vector<size_t> lengths = {0, 1, 7, 8, 511, 512, 513, 1024};
        for (int k = 1; k < 16; ++k) lengths.push_back(data.size() * k / 16);
        for (size_t n : lengths) extract(sample.kind, data.substr(0, std::min(n, data.size())));
    }
}

TEST(OleRobustness, ChangedBytes) {
    std::mt19937 rng(20240917);
    for (const auto& sample : kSamples) {
        SCOPED_TRACE(sample.file);
        const std::string data = kvx::test::readFile(std::string(KVX_TEST_DATA_DIR) + "/filters/" + sample.file);
        ASSERT_FALSE(data.empty());
        for (int i = 0; i < kMutantsPerSample; ++i) extract(sample.kind, mutate(data, rng));
    }
}

}  // namespace
