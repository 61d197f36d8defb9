#include "dlp/cap/filters/StringsFilter.h"

namespace cf {

namespace {

bool isPrintable(uint8_t c) {
    return (c >= 0x20 && c <= 0x7E) || (c >= 0x09 && c <= 0x0D);
}

}  // namespace

int StringsFilter::update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo&) {
    size_t n = static_cast<size_t>(end - *pos);
    if (n > outSize) n = outSize;
    const uint8_t* p = *pos;
    size_t written = 0;
    size_t runStart = 0;  // output position after the last separator
    bool prevPrintable = false;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = p[i];
        if (isPrintable(c)) {
            out[written++] = c;
            prevPrintable = true;
            continue;
        }
        if (c == 0 && prevPrintable) {
            prevPrintable = false;
            continue;
        }
        prevPrintable = false;
        if (written - runStart >= kMinRun) {
            out[written++] = '\n';
            runStart = written;
        } else {
            written = runStart;
        }
    }
    *pos = p + n;
    return static_cast<int>(written);
}

}  // namespace cf
