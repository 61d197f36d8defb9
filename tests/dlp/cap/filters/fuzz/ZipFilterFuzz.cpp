// libFuzzer target: arbitrary bytes as a zip archive. The first byte picks
// the block size and whether metadata is scanned; the archive is walked by a
// cf::ZipDataFilter alone (checked against the filter contract, with a low
// decompression cap) and through a whole chain, and handed to the
// shared-string reader.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FilterPump.h"
#include "dlp/cap/filters/FilterChain.h"
#include "dlp/cap/filters/ScanProviderInterface.h"
#include "dlp/cap/filters/ZipFilter.h"

namespace {

constexpr size_t kOutSize = 81920;
constexpr size_t kBlockSizes[] = {1, 7, 30, 512, 4096, 81920, 262144, 100000};

class CheapProvider : public cf::ScanProviderInterface {
public:
    int32_t onNewItemName(FilterChain& chain) override {
        (void)chain.itemPath("//");
        return 0;
    }
    int32_t getNewItemMimeType(const uint8_t* data, size_t size, FilterChain&, std::string& mime, uint32_t) override {
        mime = size > 0 && data[0] == '<' ? "text/xml" : size > 0 && data[0] == 'a' ? "text/plain" : "";
        return 0;
    }
    int32_t afterBeginNewItem(FilterChain&, uint32_t) override { return 0; }
    int32_t onText(const char* text, size_t size, FilterChain&, bool, uint32_t) override {
        check(size <= FilterChain::kOutputSize);
        return 0;
    }
    int32_t onMetadataText(const char*, size_t size, FilterChain&) override {
        check(size <= FilterChain::kOutputSize);
        return 0;
    }
    uint64_t getDepthAndFlags() override { return 8 + (static_cast<uint64_t>(flags) << 32); }
    uint32_t flags = 3;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const size_t block = kBlockSizes[mode % 8];
    const uint32_t options = (mode & 8) ? 3 : 2;
    ++data;
    --size;

    cf::ZipDataFilter filter(&options);
    filter.setExpansionLimits(1u << 20, 4);
    std::vector<uint8_t> out(kOutSize);
    feedBlocks(filter, data, size, block, out.data(), kOutSize, [](const ItemInfo&, int, size_t) {});
    drainFinal(filter, out.data(), kOutSize, 100000,
               [](const ItemInfo& info, int n) { return n > 0 || (info.flags & ItemInfo::newItem); });
    check(filter.expandedBytes() <= (1u << 20) + 4 * (size + 1) + kOutSize);

    FilterChain chain;
    chain.setExtractionLimits(16u << 20, 16);
    CheapProvider provider;
    provider.flags = options;
    for (size_t off = 0; off < size || off == 0; off += block) {
        const size_t n = size - off < block ? size - off : block;
        const bool last = off + n >= size;
        if (chain.scanBlock(data + off, n, "application/zip", off, provider, last) != 0 || last) break;
    }

    (void)cf::readSharedStrings(data, size);
    return 0;
}
