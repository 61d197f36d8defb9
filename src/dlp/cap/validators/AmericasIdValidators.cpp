/*
 * Recognises the identity numbers of eight countries in the Americas at the start of a text. Each
 * validator picks a layout, lets matchPicture compare the bytes, tests what follows the match, and
 * then applies the number's own range or checksum rules; the result is the matched length or 0.
 * The functions keep no state between calls, so their order does not matter. Callers reach them
 * directly or through the table that americasIdValidators returns.
 */
#include "dlp/cap/validators/AmericasIdValidators.h"

#include "dlp/cap/validators/ValidatorCommon.h"

namespace cap {

namespace {

// Peruvian check characters by index i.
const char kPeruDigits[] = "67890112345";
// Both Peruvian rows need eleven entries, because the index computed in validateIdPe runs from 0
// to 10.
const char kPeruLetters[] = "KABCDEFGHIJ";

// Value of a CURP character: digits 0-9, then the 27 letters of the Spanish
// alphabet A..N, Ñ, O..Z from 10 to 36 (Ñ itself never appears in ASCII text).
inline int curpValue(char c) {
    if (isDigit(c)) return c - '0';
    return c <= 'N' ? c - 'A' + 10 : c - 'A' + 11;
}

}  // namespace

size_t validateSsnUs(const char* text, size_t length, int compact) {
    const size_t n = compact ? 9 : 11;
    uint8_t d[9];
    if (!matchPicture(text, length, compact ? "ddddddddd" : "ddd-dd-dddd", n, d)) return 0;
    if (!noDigitAfter(text, length, n)) return 0;
    const int area = d[0] * 100 + d[1] * 10 + d[2];
    const int group = d[3] * 10 + d[4];
    const int serial = d[5] * 1000 + d[6] * 100 + d[7] * 10 + d[8];
    // Area, group and serial may not be all zeros, so "000-12-3456" and "123-00-4567" both fail.
    // There is no check digit, which leaves these ranges as the only test beyond the layout.
    if (area < 1 || area > 899 || area == 666 || group < 1 || serial < 1) return 0;
    return n;
}

size_t validateSsnCa(const char* text, size_t length) {
    // The length test must come first: text[3] is read here, before matchPicture, to choose
    // between dashes and blanks. The picture then demands the same separator in both places.
    if (length < 11 || (text[3] != '-' && text[3] != ' ')) return 0;
    uint8_t d[9];
    if (!matchPicture(text, length, text[3] == '-' ? "ddd-ddd-ddd" : "ddd ddd ddd", 11, d)) return 0;
    if (!isBoundaryAt(text, length, 11)) return 0;
    if (d[0] == 8) return 0;
    return luhnValid(d, 9) ? 11 : 0;
}

size_t validateIdBr(const char* text, size_t length) {
    const bool dotted = length > 3 && text[3] == '.';
    const size_t n = dotted ? 14 : 11;
    uint8_t d[11];
    if (!matchPicture(text, length, dotted ? "ddd.ddd.ddd-dd" : "ddddddddddd", n, d)) return 0;
    if (!isBoundaryAt(text, length, n)) return 0;
    int s1 = 0, s2 = 0;
    for (int i = 0; i < 9; ++i) {
        // The first sum weights digits 0 to 8 with 1 to 9; the second slides one place on and so
        // includes the first check digit.
        s1 += (i + 1) * d[i];
        s2 += (i + 1) * d[i + 1];
    }
    // A remainder of 10 becomes 0 through the final % 10. For 111.444.777-35 the sums are 234 and
    // 225, whose remainders 3 and 5 match the last two digits.
    return d[9] == s1 % 11 % 10 && d[10] == s2 % 11 % 10 ? n : 0;
}

size_t validateIdPe(const char* text, size_t length) {
    uint8_t d[8];
    if (!matchPicture(text, length, "dddddddd", 8, d)) return 0;
    size_t pos = 8;
    // The separator is optional, which is why the result is 9 or 10. The check character lies
    // outside the picture, so its position needs its own length test.
    if (pos < length && (text[pos] == '-' || text[pos] == '<')) ++pos;
    if (pos >= length) return 0;
    const char check = text[pos];
    const size_t n = pos + 1;
    if (!isDigit(check) && !isUpper(check)) return 0;
    if (!isBoundaryAt(text, length, n)) return 0;
    static const int kW[8] = {3, 2, 7, 6, 5, 4, 3, 2};
    const int r = weightedSum(d, kW, 8) % 11;
    const int i = r == 0 ? 0 : 11 - r;
    // The same index serves a digit or a letter as check character. For 12345678 the sum is 138,
    // the remainder 6 and i is 5, so both '1' and 'E' are accepted.
    return check == (isDigit(check) ? kPeruDigits[i] : kPeruLetters[i]) ? n : 0;
}

size_t validateIdCl(const char* text, size_t length) {
    uint8_t d[8];
    if (!matchPicture(text, length, "dd.ddd.ddd-", 11, d)) return 0;
    // The picture ends at the dash; this keeps the later read of text[11] inside the buffer.
    if (length < 12) return 0;
    if (!isBoundaryAt(text, length, 12)) return 0;
    if (d[0] == 0) return 0;
    static const int kW[8] = {3, 2, 7, 6, 5, 4, 3, 2};
    // v runs from 1 to 11, and the two values without a digit of their own become '0' (11) and 'K'
    // (10). For 12.345.678 the sum is 138, the remainder 6 and v is 5, so '5' must follow the
    // dash.
    const int v = 11 - weightedSum(d, kW, 8) % 11;
    const char expected = v == 11 ? '0' : v == 10 ? 'K' : static_cast<char>('0' + v);
    return text[11] == expected ? 12 : 0;
}

size_t validateIdMx(const char* text, size_t length) {
    if (!matchPicture(text, length, "LLLLddddddLLLLLLAd", 18)) return 0;
    if (!isBoundaryAt(text, length, 18)) return 0;
    if (text[10] != 'H' && text[10] != 'M') return 0;
    const int yy = readNumber(text, 4, 2), month = readNumber(text, 6, 2), day = readNumber(text, 8, 2);
    // The two-digit year does not tell the century, so a date that exists in any of the three is
    // enough: 000229 passes because 2000 was a leap year, although 1800 and 1900 were not.
    if (!isValidCalendarDate(1800 + yy, month, day) && !isValidCalendarDate(1900 + yy, month, day) &&
        !isValidCalendarDate(2000 + yy, month, day))
        return 0;
    int s = 0;
    // Weights fall from 18 to 2 over the first 17 characters; the last digit must bring the total
    // up to a multiple of 10.
    for (int i = 0; i < 17; ++i) s += curpValue(text[i]) * (18 - i);
    return text[17] - '0' == (10 - s % 10) % 10 ? 18 : 0;
}

size_t validateIdEc(const char* text, size_t length) {
    uint8_t d[10];
    if (!matchPicture(text, length, "dddddddddd", 10, d)) return 0;
    if (!isBoundaryAt(text, length, 10)) return 0;
    if (d[0] * 10 + d[1] > 24 || d[2] > 5) return 0;
    int s = 0;
    for (int i = 0; i < 9; ++i) {
        int v = d[i];
        // Digits at even indexes are doubled, and subtracting 9 equals adding the two digits of
        // the product. For 1710034065 the sum is 25, so the last digit must be 5.
        if (i % 2 == 0) {
            v *= 2;
            if (v > 9) v -= 9;
        }
        s += v;
    }
    return d[9] == (10 - s % 10) % 10 ? 10 : 0;
}

size_t validateIdAr(const char* text, size_t length) {
    const char* picture;
    size_t n;
    // The position of the first blank selects the layout: "12 345 678" gives 10, "12 345678" and
    // "12345 678" give 9, and an unbroken number gives 8. No checksum follows, so layout and
    // boundary decide alone.
    if (length > 2 && text[2] == ' ') {
        const bool ten = length > 6 && text[6] == ' ';
        picture = ten ? "dd ddd ddd" : "dd dddddd";
        n = ten ? 10 : 9;
    } else if (length > 5 && text[5] == ' ') {
        picture = "ddddd ddd";
        n = 9;
    } else {
        picture = "dddddddd";
        n = 8;
    }
    if (!matchPicture(text, length, picture, n)) return 0;
    return isBoundaryAt(text, length, n) ? n : 0;
}

namespace {
// The compact-taking validator fills the second function column and leaves the first null; the
// other rows do the reverse. The lengths in braces are the non-zero results of each function and
// the end rule mirrors its own test, so change them together.
const ValidatorInfo kRows[] = {
    {"ssn/us", 1, "validateSsnUs", nullptr, validateSsnUs, EndRule::NoDigitAfter, {11, 9}, 0, 0},
    {"ssn/ca", 6, "validateSsnCa", validateSsnCa, nullptr, EndRule::CleanEnd, {11}, 0, 0},
    {"id/br", 54, "validateIdBr", validateIdBr, nullptr, EndRule::CleanEnd, {14, 11}, 0, 0},
    {"id/pe", 58, "validateIdPe", validateIdPe, nullptr, EndRule::CleanEnd, {9, 10}, 0, 0},
    {"id/cl", 59, "validateIdCl", validateIdCl, nullptr, EndRule::CleanEnd, {12}, 0, 0},
    {"id/mx", 66, "validateIdMx", validateIdMx, nullptr, EndRule::CleanEnd, {18}, 0, 0},
    {"id/ec", 68, "validateIdEc", validateIdEc, nullptr, EndRule::CleanEnd, {10}, 0, 0},
    {"id/ar", 69, "validateIdAr", validateIdAr, nullptr, EndRule::CleanEnd, {8, 9, 10}, 0, 0},
};
const ValidatorFamily kFamily{"Identity numbers of the Americas", kRows, sizeof(kRows) / sizeof(kRows[0])};
}  // namespace

const ValidatorFamily& americasIdValidators() {
    return kFamily;
}

}  // namespace cap
