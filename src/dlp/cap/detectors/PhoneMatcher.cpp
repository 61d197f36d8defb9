/*
 * Tests whether a phone number of a given national format follows a word that was already found,
 * and measures the whole match. The matchers start at p + k, and the two Korean ones also check
 * the word itself. A length test comes first in each matcher and covers the fixed-offset reads
 * that follow it. Fixed layouts are checked with allDigits and a separator test at known offsets,
 * looser ones by counting digits and separators in a bounded window.
 */
#include "dlp/cap/detectors/PhoneMatcher.h"

#include <algorithm>
#include <cstring>

#include "dlp/cap/detectors/MatcherBytes.h"

using namespace matcher_bytes;

// Each accepted byte is counted once as skipped, separator, parenthesis or digit, so their sum is
// the end offset. For "+44 20 1234 5678" with k = 3, that is 3 + 1 skipped + 2 separators + 10
// digits = 16.
size_t matchIntlPhoneNumber(const char* p, size_t n, size_t k) {
    if (k + 8 > n) return 0;
    const size_t w = std::min<size_t>(n - k, 18);
    const char* s = p + k;
    size_t i = 0;
    while (i < 4 && i < w && (isWhitespace(s[i]) || s[i] == ':')) ++i;
    const size_t skipped = i;

    size_t digits = 0, separators = 0, parens = 0;
    int balance = 0;
    bool previousSeparator = false;
    for (; i < w; ++i) {
        char c = s[i];
        if (isDigit(c)) {
            ++digits;
            previousSeparator = false;
        } else if (c == '-' || c == '/' || c == ' ') {
            // From the eighth digit on, a separator ends the number and is left out of the match.
            // Before that, two separators in a row also break, and the digit count below then
            // rejects the candidate.
            if (digits >= 8 || previousSeparator) break;
            ++separators;
            previousSeparator = true;
        } else if (c == '(' || c == ')') {
            ++parens;
            balance += c == '(' ? 1 : -1;
            previousSeparator = false;
        } else {
            if (digits >= 8) break;
            return 0;
        }
    }
    if (digits < 8 || digits > 11 || balance != 0) return 0;
    return k + skipped + separators + parens + digits;
}

namespace {

// A word starting with "02" passes in both forms whatever follows. Otherwise it must equal the
// telephone word, 7 bytes in UTF-8 with its colon, or a whole entry of the list for the form.
bool isKrWord(const char* p, size_t k, bool sevenDigitForm) {
    static const char* const kEightDigitWords[] = {"020", "030", "040", "050",  "060",  "070",  "080",  "090",  "010",
                                                   "011", "016", "017", "018",  "019",  "031",  "032",  "033",  "041",
                                                   "042", "043", "044", "051",  "052",  "053",  "054",  "055",  "061",
                                                   "062", "063", "064", "0502", "0503", "0505", "0506", nullptr};
    static const char* const kSevenDigitWords[] = {"011", "016", "017", "018", "019", nullptr};
    static const char kTelephone[] = "\xEC\xA0\x84\xED\x99\x94:";  // "전화:"

    if (k >= 2 && p[0] == '0' && p[1] == '2') return true;
    if (k == sizeof(kTelephone) - 1 && std::memcmp(p, kTelephone, k) == 0) return true;
    for (const char* const* w = sevenDigitForm ? kSevenDigitWords : kEightDigitWords; *w; ++w)
        if (std::strlen(*w) == k && std::memcmp(p, *w, k) == 0) return true;
    return false;
}

// Shared by both Korean forms: `groupAt` is the offset of the optional group
// separator, `digits` the number of digits.
size_t matchKrPhone(const char* p, size_t n, size_t k, size_t digits, size_t groupAt) {
    // q is the first digit of the number and lead is the separator before it. "010-1234-5678" has
    // k = 3, lead = 1, q = 4 and the group separator at offset 8, which gives 3 + 8 + 1 + 1 = 13.
    size_t q = k;
    size_t lead = 0;
    if (q < n && isG3(p[q])) {
        q = k + 1;
        lead = 1;
    }
    if (q >= n || p[q] == '0') return 0;
    if (q + groupAt < n && isG3(p[q + groupAt])) {
        if (q + digits + 1 > n) return 0;
        for (size_t i = q; i <= q + digits; ++i)
            if (i != q + groupAt && !isDigit(p[i])) return 0;
        if (q + digits + 1 < n && isDigit(p[q + digits + 1])) return 0;
        return k + digits + 1 + lead;
    }
    if (q + digits > n) return 0;
    for (size_t i = q; i < q + digits; ++i)
        if (!isDigit(p[i])) return 0;
    if (q + digits < n && isDigit(p[q + digits])) return 0;
    return k + digits + lead;
}

}  // namespace

size_t matchKrPhoneEightDigits(const char* p, size_t n, size_t k) {
    if (k + 8 > n || !isKrWord(p, k, false)) return 0;
    return matchKrPhone(p, n, k, 8, 4);
}

size_t matchKrPhoneSevenDigits(const char* p, size_t n, size_t k) {
    if (k + 7 > n || !isKrWord(p, k, true)) return 0;
    return matchKrPhone(p, n, k, 7, 3);
}

size_t matchJpMobileNumber(const char* p, size_t n, size_t k) {
    if (k + 8 > n) return 0;
    // The separated form needs both separators, as in "-1234-5678", which adds 10 bytes; the other
    // form is eight digits in a row. The first digit may not be 0 in either.
    if (isG4(p[k])) {
        if (k + 10 > n || p[k + 1] == '0' || !isG4(p[k + 5])) return 0;
        for (size_t i = k + 1; i <= k + 9; ++i)
            if (i != k + 5 && !isDigit(p[i])) return 0;
        return k + 10;
    }
    if (p[k] == '0' || !allDigits(p + k, 8)) return 0;
    return k + 8;
}

size_t matchJpPhoneNumber(const char* p, size_t n, size_t k) {
    // The limits on n include the word. Unseparated numbers have six digits, not all zero, and an
    // optional seventh. Separated ones are split 2 + 4 or 3 + 3, the latter with an optional extra
    // digit.
    if (n <= 9 || k + 6 > n) return 0;
    if (!isG4(p[k])) {
        if (!allDigits(p + k, 6)) return 0;
        bool allZero = true;
        for (size_t i = k; i < k + 6; ++i) allZero = allZero && p[i] == '0';
        if (allZero) return 0;
        return k + 6 < n && isDigit(p[k + 6]) ? k + 7 : k + 6;
    }
    if (n < 12 || k + 8 > n) return 0;
    if (isG4(p[k + 3])) {
        if (!allDigits(p + k + 1, 2) || !allDigits(p + k + 4, 4)) return 0;
        return k + 8;
    }
    if (isG4(p[k + 4])) {
        if (!allDigits(p + k + 1, 3) || !allDigits(p + k + 5, 3)) return 0;
        return k + 8 < n && isDigit(p[k + 8]) ? k + 9 : k + 8;
    }
    return 0;
}

size_t matchLocalPhoneNumber(const char* p, size_t n, size_t k) {
    if (k + 9 > n || k >= n) return 0;
    // Twelve bytes leave room for three separators among the nine digits. The run must then end at
    // the end of the text or before a separator.
    size_t run = countedRun(p + k, std::min<size_t>(n - k, 12), &isG6, 9);
    if (run == 0) return 0;
    size_t end = k + run;
    return end >= n || isSeparator(p[end]) ? end : 0;
}

size_t matchTrPhoneNumber(const char* p, size_t n, size_t k) {
    if (k + 7 > n) return 0;
    // Either seven digits in a row, or ten bytes laid out as "-123-45-67".
    if (!isG4(p[k])) return allDigits(p + k, 7) ? k + 7 : 0;
    if (k + 10 > n || !isG4(p[k + 4]) || !isG4(p[k + 7])) return 0;
    if (!allDigits(p + k + 1, 3) || !allDigits(p + k + 5, 2) || !allDigits(p + k + 8, 2)) return 0;
    return k + 10;
}

size_t matchCoPhoneNumber(const char* p, size_t n, size_t k) {
    if (k + 7 > n) return 0;
    size_t i = k;
    size_t separators = 0;
    // A leading separator counts towards the limit of two, so only one more may follow among the
    // digits. The match ends at the eighth digit, whatever comes next.
    if (isG4(p[k])) {
        if (k + 9 > n) return 0;
        separators = 1;
        i = k + 1;
    }
    if (p[i] == '0' || p[i] == '1') return 0;
    size_t digits = 0;
    for (; i < n; ++i) {
        if (isDigit(p[i])) {
            if (++digits == 8) return k + 8 + separators;
        } else if (isG4(p[i])) {
            if (++separators == 3) return 0;
        } else {
            return 0;
        }
    }
    return 0;
}

namespace {

bool isCnMobilePrefix(const char* q) {
    if (q[0] != '1' || !isDigit(q[1]) || !isDigit(q[2])) return false;
    // Joins the second and third digits, so "138" gives 38, which lies in 30 to 39.
    int v = (q[1] - '0') * 10 + (q[2] - '0');
    return (v >= 30 && v <= 39) || v == 45 || v == 47 || (v >= 50 && v <= 53) || (v >= 55 && v <= 59) ||
           (v >= 80 && v <= 89);
}

}  // namespace

size_t matchCnPhoneNumber(const char* p, size_t n, size_t k) {
    if (k + 10 > n) return 0;
    size_t s = (p[k] == ')' || p[k] == '-' || p[k] == ' ') ? 1 : 0;
    const char* q = p + k + s;
    const size_t left = n - k - s;
    // The leading digits select how many are required: 10 after "10" or "2x", 3 + 8 for a mobile
    // prefix, otherwise 11. "086 13812345678" gives 3 + 1 + 3 + 8 = 15.
    if ((q[0] == '1' && q[1] == '0') || (q[0] == '2' && isDigit(q[1]))) {
        size_t run = countedRun(q, std::min<size_t>(left, 12), &isG5, 10);
        return run ? k + s + run : 0;
    }
    if (isCnMobilePrefix(q)) {
        if (left <= 3) return 0;
        size_t run = countedRun(q + 3, std::min<size_t>(left - 3, 10), &isG5, 8);
        return run ? k + s + 3 + run : 0;
    }
    size_t run = countedRun(q, std::min<size_t>(left, 13), &isG5, 11);
    return run ? k + s + run : 0;
}

size_t matchHkMoPhoneNumber(const char* p, size_t n, size_t k) {
    if (k + 8 > n) return 0;
    size_t skipped = (p[k] == ')' || p[k] == '-' || p[k] == ' ') ? 1 : 0;
    size_t at = k + skipped;
    if (at >= n || p[at] == '0' || p[at] == '1') return 0;
    size_t run = countedRun(p + at, std::min<size_t>(n - at, 10), &isG5, 8);
    return run ? at + run : 0;
}
