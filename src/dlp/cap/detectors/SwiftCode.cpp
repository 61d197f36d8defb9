#include "dlp/cap/detectors/SwiftCode.h"

#include "dlp/cap/validators/ValidatorCommon.h"

bool isSwiftCode(const SearchContext* context, const AcMatch* match) {
    const uint64_t end = match->position;
    const char* low = context->lowered;
    const uint64_t length = context->loweredLength;
    if (end < 6 || length < end + 5) return false;
    if (end != 6 && !cap::isSeparatorByte(low[end - 7])) return false;
    if (context->originalLength == length) {
        for (uint64_t i = end - 6; i < end; ++i)
            if (!cap::isUpper(context->original[i])) return false;
    } else {
        for (uint64_t i = end - 6; i < end; ++i)
            if (!cap::isLower(low[i])) return false;
    }
    for (uint64_t i = end; i < end + 5; ++i)
        if (!cap::isDigit(low[i]) && !cap::isLower(low[i])) return false;
    return length == end + 5 || cap::isSeparatorByte(low[end + 5]);
}
