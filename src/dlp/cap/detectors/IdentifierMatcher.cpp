#include "dlp/cap/detectors/IdentifierMatcher.h"

#include <algorithm>

#include "dlp/cap/detectors/MatcherBytes.h"

using namespace matcher_bytes;

size_t matchCnForeignIdDigits(const char* p, size_t n, size_t k) {
    if (k + 12 > n || !allDigits(p + k, 12)) return 0;
    return k + 12;
}

size_t matchCnSpecialIdDigits(const char* p, size_t n, size_t k) {
    if (k + 10 > n || !allDigits(p + k, 10)) return 0;
    return k + 10;
}

size_t matchKrPassportDigits(const char* p, size_t n, size_t k) {
    const size_t needed = k == 2 ? 8 : 7;
    if (k + 7 + (k == 2 ? 1 : 0) > n) return 0;
    const size_t window = std::min(n - k, needed + 6);
    size_t digits = 0, separators = 0;
    for (size_t i = k; i < k + window; ++i) {
        char c = p[i];
        if (isDigit(c)) {
            ++digits;
        } else if ((c == ' ' || c == '-') && digits < needed) {
            ++separators;
        } else {
            break;
        }
    }
    return digits == needed ? k + needed + separators : 0;
}

size_t matchKrDrivingLicenseNumber(const char* p, size_t n, size_t k) {
    size_t skipped = n > 0 && isWhitespace(p[0]) ? 1 : 0;
    const char* s = p + skipped;
    const size_t left = n - skipped;
    if (left < 10) return 0;
    if (left >= 12 && ((s[2] == ' ' && s[9] == ' ') || (s[2] == '-' && s[9] == '-'))) {
        if (!allDigits(s, 2) || !allDigits(s + 3, 6) || !allDigits(s + 10, 2)) return 0;
        return k + skipped + 12;
    }
    return allDigits(s, 10) ? k + skipped + 10 : 0;
}

size_t matchSixDigitToken(const char* p, size_t n, size_t k) {
    if (n == 0) return 0;
    size_t skipped = isWhitespace(p[0]) ? 1 : 0;
    if (n - skipped < 6 || !allDigits(p + skipped, 6)) return 0;
    return k + skipped + 6;
}
