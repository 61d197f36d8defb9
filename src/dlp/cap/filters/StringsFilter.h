#pragma once
// cf::StringsFilter keeps the runs of at least four printable characters of
// binary data, each followed by a line feed. A zero byte right after a
// printable one is skipped, so ASCII text stored as UTF-16LE comes out whole.
// Runs are counted per call; a run still open at the end of a call stays in
// the output without a separator.

#include "dlp/cap/filters/DataFilter.h"

namespace cf {

class StringsFilter : public DataFilter {
public:
    static constexpr size_t kMinRun = 4;

    explicit StringsFilter(const uint32_t* options) : DataFilter(options) {}
    int update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) override;
    int finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) override { return 0; }
};

}  // namespace cf
