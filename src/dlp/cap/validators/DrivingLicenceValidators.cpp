/*
 * Decides whether a text begins with a driving licence number of one country or province. Each
 * validator compares the bytes at text with its layout, tests such fields as a month or a day
 * where the layout has them, and returns the length of the match, or 0 when a test fails. Nothing
 * is kept between calls. A table ties the validators to their identifiers and match lengths, and
 * the accessor at the end hands it out as one family.
 */
#include "dlp/cap/validators/DrivingLicenceValidators.h"

#include <cstring>

#include "dlp/cap/validators/LicenceFields.h"
#include "dlp/cap/validators/ValidatorCommon.h"

namespace cap {

using licence::isDayPair;
using licence::isMonthPair;
using licence::isOffsetMonthPair;
using licence::isSoundexDigits;
using licence::nameCodeValue;
using licence::takeDigits;

namespace {

// Short names are filled up with 9s, as in "FOX99", so a 9 passes wherever a name letter may
// stand.
inline bool isLetterOrNine(char c) {
    return isLetter(c) || c == '9';
}

inline bool isAlnum(char c) {
    return isLetter(c) || isDigit(c);
}

// A two-digit field at text[pos] read as a number from lo to hi.
inline bool fieldInRange(const char* text, size_t pos, int lo, int hi) {
    // No length is checked here: the caller must have made sure that text[pos + 1] can be read.
    if (!isDigit(text[pos]) || !isDigit(text[pos + 1])) return false;
    const int v = readNumber(text, pos, 2);
    return v >= lo && v <= hi;
}

// Characters 11 and 12 of the Manitoba and Washington licences.
inline bool isNameCodeTail(char c11, char c12) {
    if (!isAlnum(c11) || !isAlnum(c12)) return false;
    if (std::strchr("0AEFGHIVWXYZ", toUpper(c11))) return false;
    if (std::strchr("IOVXY", toUpper(c12))) return false;
    return true;
}

}  // namespace

size_t validateDrivingLicenseIt(const char* text, size_t length) {
    // The third character picks the layout, and the separator found there must come back before
    // the last letter: "AB-1234567-C" matches 12 characters, "AB-1234567 C" none.
    const bool spaced = length > 2 && (text[2] == ' ' || text[2] == '-');
    const char* picture = !spaced ? "LLdddddddL" : text[2] == ' ' ? "LL ddddddd L" : "LL-ddddddd-L";
    const size_t n = spaced ? 12 : 10;
    if (!matchPicture(text, length, picture, n)) return 0;
    if (!isBoundaryAt(text, length, n)) return 0;
    return text[0] <= 'V' ? n : 0;
}

size_t validateDrivingLicenseGb(const char* text, size_t length) {
    if (length < 18) return 0;
    // The length test above covers text[16]. A blank there makes the number one longer, which is
    // why the last two digits are found from n and not at fixed places.
    const size_t n = text[16] == ' ' ? 19 : 18;
    if (n > length) return 0;
    for (size_t i = 0; i < 5; ++i)
        if (!isLetterOrNine(text[i])) return 0;
    for (size_t i = 5; i < 11; ++i)
        if (!isDigit(text[i])) return 0;
    // Women's licences add 5 to the first month digit: 62 becomes 12 and passes, while 50 stays as
    // it is and is refused.
    int month = readNumber(text, 6, 2);
    if (month > 50) month -= 50;
    if (month < 1 || month > 12) return 0;
    if (!isLetterOrNine(text[11]) || !isLetterOrNine(text[12])) return 0;
    if (!isDigit(text[13]) || !isLetter(text[14]) || !isLetter(text[15])) return 0;
    if (!isDigit(text[n - 2]) || !isDigit(text[n - 1])) return 0;
    return n == length || isSeparatorByte(text[n]) ? n : 0;
}

size_t validateDrivingLicenseIe(const char* text, size_t length) {
    return matchPictureToBoundary(text, length, "ddddddLLLL", 10);
}

size_t validateDrivingLicenseDe(const char* text, size_t length) {
    return matchPictureToBoundary(text, length, "addaaaaaada", 11);
}

size_t validateDrivingLicenseBr(const char* text, size_t length) {
    if (!matchPicture(text, length, "dd", 2)) return 0;
    int digits = 2, dots = 0, dashes = 0;
    bool afterSeparator = false;
    size_t pos = 2;
    // Stops at the first character that is no digit, dot or dash: "123.456.789-01" ends with 11
    // digits, 2 dots and 1 dash, a match of 14.
    for (; pos < length; ++pos) {
        const char c = text[pos];
        if (isDigit(c)) {
            if (++digits > 11) return 0;
            afterSeparator = false;
        } else if (c == '.' || c == '-') {
            if (afterSeparator) return 0;
            // A dot is refused after the dash or as a third dot; the dash is refused until both
            // dots are there, or a second time.
            if (c == '.' ? (dashes > 0 || dots == 2) : (dashes > 0 || dots != 2)) return 0;
            ++(c == '.' ? dots : dashes);
            afterSeparator = true;
        } else {
            break;
        }
    }
    if (dashes != 1 || digits < 7) return 0;
    return isBoundaryAt(text, length, pos) ? pos : 0;
}

size_t validateDrivingLicenseCaOn(const char* text, size_t length) {
    const bool hyphens = length > 5 && text[5] == '-';
    const size_t n = hyphens ? 17 : 15;
    char d[14];
    if (!takeDigits(text, length, hyphens ? "ldddd-ddddd-ddddd" : "ldddddddddddddd", n, d)) return 0;
    // d holds the digits without the letter and the hyphens. In "A1234-56789-90615" d[10] and
    // d[11] are 06, the month, and d[12] and d[13] are 15, the day.
    return isOffsetMonthPair(d[10], d[11]) && isDayPair(d[12], d[13]) ? n : 0;
}

size_t validateDrivingLicenseCaQc(const char* text, size_t length) {
    const bool hyphens = length > 5 && text[5] == '-';
    const size_t n = hyphens ? 15 : 13;
    char d[12];
    if (!takeDigits(text, length, hyphens ? "ldddd-dddddd-dd" : "ldddddddddddd", n, d)) return 0;
    // Here the day comes first: "B1234-150678-01" has day 15 and month 06, after the four digits
    // of the name code.
    return isSoundexDigits(d) && isDayPair(d[4], d[5]) && isMonthPair(d[6], d[7]) ? n : 0;
}

size_t validateDrivingLicenseCaNs(const char* text, size_t length) {
    if (length < 14 || !isBoundaryAt(text, length, 14)) return 0;
    if (!isLetter(text[0]) || !isLetter(text[1])) return 0;
    bool blank = false;
    // The name field is five wide and filled with blanks on its right, so after the first blank
    // only blanks may follow: "AB   " passes, "AB C " does not.
    for (size_t i = 2; i < 5; ++i) {
        if (text[i] == ' ') {
            blank = true;
        } else if (blank || !isLetter(text[i])) {
            return 0;
        }
    }
    if (!fieldInRange(text, 5, 1, 31) || !fieldInRange(text, 7, 1, 12)) return 0;
    for (size_t i = 9; i < 14; ++i)
        if (!isDigit(text[i])) return 0;
    return 14;
}

size_t validateDrivingLicenseCaNl(const char* text, size_t length) {
    if (!matchPicture(text, length, "lddddddddd", 10)) return 0;
    if (!isBoundaryAt(text, length, 10)) return 0;
    // Month before day, the other way round from Nova Scotia.
    return fieldInRange(text, 3, 1, 12) && fieldInRange(text, 5, 1, 31) ? 10 : 0;
}

size_t validateDrivingLicenseCaAb(const char* text, size_t length) {
    return matchPictureToBoundary(text, length, "dddddd-ddd", 10);
}

size_t validateDrivingLicenseCaBc(const char* text, size_t length) {
    // Shape alone decides, as for Alberta and Saskatchewan: no range or check digit is tested.
    return matchPictureToBoundary(text, length, "ddddddd", 7);
}

size_t validateDrivingLicenseCaSk(const char* text, size_t length) {
    return matchPictureToBoundary(text, length, "dddddddd", 8);
}

size_t validateDrivingLicenseCaMb(const char* text, size_t length) {
    if (length < 12) return 0;
    const bool hyphens = text[2] == '-';
    const size_t n = hyphens ? 15 : 12;
    // The first test proved only 12 characters; the hyphenated form needs 15.
    if (n > length) return 0;
    if (hyphens && (text[5] != '-' || text[8] != '-')) return 0;
    if (!(n == length || isSeparatorByte(text[n]))) return 0;

    // The twelve characters of the compact form.
    char c[12];
    for (size_t i = 0, j = 0; i < n; ++i) {
        if (hyphens && (i == 2 || i == 5 || i == 8)) continue;
        c[j++] = text[i];
    }
    if (!isLetter(c[0]) || !isLetter(c[1])) return 0;
    // Stars fill a short surname from the right: "AB***" passes, "AB*C*" fails here and "ABC*D" on
    // the next line.
    if (!(isLetter(c[2]) || c[2] == '*') || (c[2] == '*' && c[3] != '*')) return 0;
    if (!(isLetter(c[4]) || c[4] == '*') || (isLetter(c[4]) && c[3] == '*')) return 0;
    if (!isLetter(c[5]) || !(isLetter(c[6]) || c[6] == '*')) return 0;
    if (!isDigit(c[7]) || !isDigit(c[8]) || !isDigit(c[9])) return 0;
    if (!isNameCodeTail(c[10], c[11])) return 0;

    // The check digit c[9] is left out of the sum and does not flip the sign, so c[8] counts plus
    // and c[10] minus. A star counts 0 but still flips it. A total of 57 asks for check digit 7.
    int total = 50;
    int sign = 1;
    for (size_t i = 0; i < 12; ++i) {
        const unsigned char b = static_cast<unsigned char>(c[i]);
        if (i == 9 || b == '-') continue;
        int v = 0;
        if (b == '*') {
            v = 0;
        } else if (isDigit(c[i])) {
            v = b - '0';
        } else if (isLetter(c[i])) {
            v = nameCodeValue(c[i]);
        } else if (b < ':') {
            v = b - 48;
        }
        total += sign * v;
        sign = -sign;
    }
    // In C++ the remainder of a negative total is not positive, so it could not be compared with a
    // digit in the usual way.
    if (total < 0) return 0;
    return c[9] - '0' == total % 10 ? n : 0;
}

namespace {
// The lists in braces repeat the match lengths the validators can return and must change with
// them. Brazil has a range instead: 7 digits and 3 separators make 10, 11 digits and 3 separators
// make 14.
const ValidatorInfo kRows[] = {
    {"driving-license/it",
     132,
     "validateDrivingLicenseIt",
     validateDrivingLicenseIt,
     nullptr,
     EndRule::CleanEnd,
     {10, 12},
     0,
     0},
    {"driving-license/gb",
     133,
     "validateDrivingLicenseGb",
     validateDrivingLicenseGb,
     nullptr,
     EndRule::CleanEnd,
     {18, 19},
     0,
     0},
    {"driving-license/de",
     134,
     "validateDrivingLicenseDe",
     validateDrivingLicenseDe,
     nullptr,
     EndRule::CleanEnd,
     {11},
     0,
     0},
    {"driving-license/br",
     135,
     "validateDrivingLicenseBr",
     validateDrivingLicenseBr,
     nullptr,
     EndRule::CleanEnd,
     {},
     10,
     14},
    {"driving-license/ca-on",
     156,
     "validateDrivingLicenseCaOn",
     validateDrivingLicenseCaOn,
     nullptr,
     EndRule::CleanEnd,
     {15, 17},
     0,
     0},
    {"driving-license/ca-qc",
     157,
     "validateDrivingLicenseCaQc",
     validateDrivingLicenseCaQc,
     nullptr,
     EndRule::CleanEnd,
     {13, 15},
     0,
     0},
    {"driving-license/ca-ns",
     158,
     "validateDrivingLicenseCaNs",
     validateDrivingLicenseCaNs,
     nullptr,
     EndRule::CleanEnd,
     {14},
     0,
     0},
    {"driving-license/ca-nl",
     159,
     "validateDrivingLicenseCaNl",
     validateDrivingLicenseCaNl,
     nullptr,
     EndRule::CleanEnd,
     {10},
     0,
     0},
    {"driving-license/ca-ab",
     160,
     "validateDrivingLicenseCaAb",
     validateDrivingLicenseCaAb,
     nullptr,
     EndRule::CleanEnd,
     {10},
     0,
     0},
    {"driving-license/ca-bc",
     161,
     "validateDrivingLicenseCaBc",
     validateDrivingLicenseCaBc,
     nullptr,
     EndRule::CleanEnd,
     {7},
     0,
     0},
    {"driving-license/ca-mb",
     162,
     "validateDrivingLicenseCaMb",
     validateDrivingLicenseCaMb,
     nullptr,
     EndRule::CleanEnd,
     {12, 15},
     0,
     0},
    {"driving-license/ca-sk",
     163,
     "validateDrivingLicenseCaSk",
     validateDrivingLicenseCaSk,
     nullptr,
     EndRule::CleanEnd,
     {8},
     0,
     0},
    {"driving-license/ie",
     164,
     "validateDrivingLicenseIe",
     validateDrivingLicenseIe,
     nullptr,
     EndRule::CleanEnd,
     {10},
     0,
     0},
};
// The row count is worked out from the table, so a new row needs no second change.
const ValidatorFamily kFamily{"Driving licences outside the United States", kRows, sizeof(kRows) / sizeof(kRows[0])};
}  // namespace

const ValidatorFamily& drivingLicenceValidators() {
    return kFamily;
}

}  // namespace cap
