#pragma once
// Drives one cf::DataFilter the way the chain does (update while input
// remains, then finalUpdate until it yields nothing) and records what it
// announced: items with their names and flags, their bytes, metadata text.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "dlp/cap/filters/DataFilter.h"

namespace kvx::test {

struct DrivenItem {
    std::string name;
    uint32_t flags = 0;
    std::string data;
    size_t firstBytes = 0;  // bytes written by the announcing call
};

struct DriveResult {
    std::string loose;  // bytes written before any item began
    std::vector<DrivenItem> items;
    std::string metadata;
    int failures = 0;  // calls that returned a negative value
};

constexpr size_t kDriverOutSize = 81920;

inline void recordOutput(cf::DataFilter& filter, const ItemInfo& info, const uint8_t* out, int n, DriveResult& r) {
    if (info.flags & ItemInfo::newItem) r.items.push_back({filter.itemName(), info.flags, "", n > 0 ? size_t(n) : 0});
    const std::string bytes(reinterpret_cast<const char*>(out), n > 0 ? n : 0);
    if (info.flags & ItemInfo::metadataText) {
        r.metadata += bytes;
    } else if (r.items.empty()) {
        r.loose += bytes;
    } else {
        r.items.back().data += bytes;
    }
}

// Feeds `input` in blocks of `blockSize` bytes. A block whose call fails is
// abandoned, as the chain does at a nested level.
inline DriveResult driveFilter(cf::DataFilter& filter, const std::string& input, size_t blockSize = 256 * 1024) {
    DriveResult r;
    std::vector<uint8_t> out(kDriverOutSize);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(input.data());
    for (size_t offset = 0; offset < input.size(); offset += blockSize) {
        const uint8_t* pos = data + offset;
        const uint8_t* end = data + std::min(input.size(), offset + blockSize);
        int idle = 0;
        while (pos < end) {
            ItemInfo info;
            info.level = 1;
            const uint8_t* before = pos;
            const int n = filter.update(&pos, end, out.data(), out.size(), info);
            EXPECT_LE(n, static_cast<int>(out.size()));
            EXPECT_GE(pos, before);
            EXPECT_LE(pos, end);
            if (n < 0) {
                ++r.failures;
                break;
            }
            recordOutput(filter, info, out.data(), n, r);
            idle = (pos == before && n == 0 && !(info.flags & ItemInfo::newItem)) ? idle + 1 : 0;
            if (idle > 16) {
                ADD_FAILURE() << "filter makes no progress at offset " << (pos - data);
                return r;
            }
        }
    }
    for (int calls = 0;; ++calls) {
        if (calls > 1000) {
            ADD_FAILURE() << "finalUpdate never ends";
            break;
        }
        ItemInfo info;
        info.level = 1;
        const int n = filter.finalUpdate(out.data(), out.size(), info);
        if (n < 0) {
            ++r.failures;
            break;
        }
        recordOutput(filter, info, out.data(), n, r);
        if (n == 0) break;
    }
    return r;
}

}  // namespace kvx::test
