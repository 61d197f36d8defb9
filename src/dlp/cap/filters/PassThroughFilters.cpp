#include "dlp/cap/filters/PassThroughFilters.h"

#include <cstring>

namespace cf {

static const uint32_t kNullFilterOptions = DataFilter::noItemChecks;

int IdFilter::update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo&) {
    size_t n = static_cast<size_t>(end - *pos);
    if (n > outSize) n = outSize;
    std::memcpy(out, *pos, n);
    *pos += n;
    return static_cast<int>(n);
}

NullFilter::NullFilter(const uint32_t*) : DataFilter(&kNullFilterOptions) {}

int NullFilter::update(const uint8_t** pos, const uint8_t* end, uint8_t*, size_t, ItemInfo&) {
    *pos = end;
    return 0;
}

}  // namespace cf
