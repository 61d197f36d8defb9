#pragma once
// cf::IdFilter passes its input through unchanged; cf::NullFilter swallows it.

#include "dlp/cap/filters/DataFilter.h"

namespace cf {

class IdFilter : public DataFilter {
public:
    explicit IdFilter(const uint32_t* options) : DataFilter(options) {}
    int update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) override;
    int finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) override { return 0; }
};

// Its option word is always noItemChecks alone, whatever it is given.
class NullFilter : public DataFilter {
public:
    explicit NullFilter(const uint32_t* options);
    int update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) override;
    int finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) override { return 0; }
};

}  // namespace cf
