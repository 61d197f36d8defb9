// libFuzzer target: arbitrary bytes through the gzip and tar filters, alone
// and stacked (a tar inside gzip). The first byte picks the filters and the
// block size; the filters are pumped the way the chain pumps them and every
// call is checked against the filter contract.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FilterPump.h"
#include "dlp/cap/filters/GzipFilter.h"
#include "dlp/cap/filters/TarFilter.h"

namespace {

constexpr size_t kOutSize = 81920;
constexpr size_t kBlockSizes[] = {1, 7, 512, 4096, 81920, 262144, 3, 100000};

// Pumps `data` in blocks into `filter`; each output goes to `next` (or is dropped).
void pump(cf::DataFilter& filter, const uint8_t* data, size_t size, size_t block, cf::DataFilter* next,
          std::vector<uint8_t>& out, std::vector<uint8_t>& nextOut) {
    auto forward = [&](int n) {
        if (!next || n <= 0) return;
        const uint8_t* pos = out.data();
        const uint8_t* end = pos + n;
        int idle = 0;
        while (pos < end) {
            ItemInfo info;
            const uint8_t* before = pos;
            const int m = next->update(&pos, end, nextOut.data(), kOutSize, info);
            check(m <= static_cast<int>(kOutSize) && pos >= before && pos <= end);
            if (m < 0) break;
            idle = (pos == before && m == 0 && !(info.flags & ItemInfo::newItem)) ? idle + 1 : 0;
            check(idle < 64);
        }
    };
    feedBlocks(filter, data, size, block, out.data(), kOutSize, [&](const ItemInfo&, int n, size_t) { forward(n); });
    drainFinal(filter, out.data(), kOutSize, 1000, [&](const ItemInfo& info, int n) {
        if (n <= 0) return false;
        if (!(info.flags & ItemInfo::metadataText)) forward(n);
        return true;
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const uint32_t options = (mode & 0x80) ? 3u : 2u;  // with or without metadata
    const size_t block = kBlockSizes[(mode >> 2) & 7];
    std::vector<uint8_t> out(kOutSize);
    std::vector<uint8_t> nextOut(kOutSize);
    switch (mode & 3) {
        case 0: {
            cf::GzipFilter gzip(&options);
            pump(gzip, data + 1, size - 1, block, nullptr, out, nextOut);
            break;
        }
        case 1: {
            cf::TarFilter tar(&options);
            pump(tar, data + 1, size - 1, block, nullptr, out, nextOut);
            break;
        }
        default: {
            cf::GzipFilter gzip(&options);
            cf::TarFilter tar(&options);
            pump(gzip, data + 1, size - 1, block, &tar, out, nextOut);
            break;
        }
    }
    return 0;
}
