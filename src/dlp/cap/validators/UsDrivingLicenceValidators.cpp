#include "dlp/cap/validators/UsDrivingLicenceValidators.h"

#include <cstring>

#include "dlp/cap/validators/LicenceFields.h"
#include "dlp/cap/validators/ValidatorCommon.h"

namespace cap {

using licence::isOffsetMonthPair;
using licence::isSoundexDigits;
using licence::nameCodeValue;
using licence::takeDigits;

namespace {

inline int number3(const char* d) {
    return (d[0] - '0') * 100 + (d[1] - '0') * 10 + (d[2] - '0');
}

inline bool isZeros(const char* d, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (d[i] != '0') return false;
    return true;
}

// Birth code of forty-day months: 500 is added for one sex; the rest is at
// most 471 and leaves 1 to 31 when divided by 40.
inline bool isFortyDayBirthCode(int v) {
    if (v > 500) v -= 500;
    return v <= 471 && v % 40 >= 1 && v % 40 <= 31;
}

// Florida, Wisconsin and Illinois: a letter, Soundex-style digits and a
// second group that is not 000, with hyphens after the fourth byte or none.
// Returns the length of the layout that fits (0 for none), its digits in `d`.
size_t soundexForm(const char* text, size_t length, const char* hyphenated, const char* plain, char* d) {
    const bool hyphens = length > 4 && text[4] == '-';
    const char* picture = hyphens ? hyphenated : plain;
    const size_t n = std::strlen(picture);
    if (!takeDigits(text, length, picture, n, d)) return 0;
    return isSoundexDigits(d) && !isZeros(d + 3, 3) ? n : 0;
}

// Michigan and Maryland: Soundex-style digits, a second group that is at
// least 026 when it starts with 0, and a third group that is not 000.
inline bool michiganFields(const char* d) {
    if (!isSoundexDigits(d)) return false;
    if (d[3] == '0' && number3(d + 3) < 26) return false;
    return !isZeros(d + 6, 3);
}

// The three hyphen layouts of Maryland and Minnesota; 0 when none fits.
size_t marylandForm(const char* text, size_t length, char* d) {
    const char* picture;
    size_t n;
    if (length > 1 && text[1] == '-') {
        picture = "l-ddd-ddd-ddd-ddd";
        n = 17;
    } else if (length > 4 && text[4] == '-') {
        picture = "lddd-ddd-ddd-ddd";
        n = 16;
    } else {
        picture = "ldddddddddddd";
        n = 13;
    }
    return takeDigits(text, length, picture, n, d) ? n : 0;
}

inline bool isLetterOrStar(char c) {
    return isLetter(c) || c == '*';
}

}  // namespace

size_t validateDrivingLicenseUsFl(const char* text, size_t length) {
    char d[12];
    const size_t n = soundexForm(text, length, "lddd-ddd-dd-ddd-d", "ldddddddddddd", d);
    return n && isFortyDayBirthCode(number3(d + 8)) ? n : 0;
}

size_t validateDrivingLicenseUsWi(const char* text, size_t length) {
    char d[13];
    const size_t n = soundexForm(text, length, "lddd-dddd-dddd-dd", "lddddddddddddd", d);
    return n && isFortyDayBirthCode(number3(d + 8)) ? n : 0;
}

size_t validateDrivingLicenseUsIl(const char* text, size_t length) {
    char d[11];
    const size_t n = soundexForm(text, length, "lddd-dddd-dddd", "lddddddddddd", d);
    if (!n) return 0;
    int v = number3(d + 8);
    if (v > 600) v -= 600;
    return v <= 372 && v % 31 != 0 ? n : 0;
}

size_t validateDrivingLicenseUsMi(const char* text, size_t length) {
    const char* picture;
    size_t n;
    if (length > 1 && text[1] == ' ') {
        const bool grouped = length > 5 && text[5] == ' ';
        picture = grouped ? "l ddd ddd ddd ddd" : "l dddddddddddd";
        n = grouped ? 17 : 14;
    } else if (length > 4 && text[4] == ' ') {
        picture = "lddd ddd ddd ddd";
        n = 16;
    } else {
        picture = "ldddddddddddd";
        n = 13;
    }
    char d[12];
    if (!takeDigits(text, length, picture, n, d)) return 0;
    return michiganFields(d) ? n : 0;
}

size_t validateDrivingLicenseUsMd(const char* text, size_t length) {
    char d[12];
    const size_t n = marylandForm(text, length, d);
    return n && michiganFields(d) ? n : 0;
}

size_t validateDrivingLicenseUsMn(const char* text, size_t length) {
    char d[12];
    return marylandForm(text, length, d);
}

size_t validateDrivingLicenseUsNj(const char* text, size_t length) {
    const bool blanks = length > 5 && text[5] == ' ';
    const size_t n = blanks ? 17 : 15;
    char d[14];
    if (!takeDigits(text, length, blanks ? "ldddd ddddd ddddd" : "ldddddddddddddd", n, d)) return 0;
    const char a = d[7], b = d[8];
    const bool pairOk = (a == '0' && b == '0') || (a == '6' && b != '0') || a == '7' || a == '8';
    if (!pairOk || !isOffsetMonthPair(d[9], d[10])) return 0;
    return d[13] != '0' ? n : 0;
}

size_t validateDrivingLicenseUsWa(const char* text, size_t length) {
    if (length < 12 || !isBoundaryAt(text, length, 12)) return 0;
    const char* c = text;
    if (!isLetter(c[0]) || !isLetter(c[1])) return 0;
    if (!isLetterOrStar(c[2]) || !isLetterOrStar(c[3]) || !isLetterOrStar(c[4])) return 0;
    if (c[2] == '*' && c[3] != '*') return 0;
    if ((c[2] == '*' || c[3] == '*') && c[4] != '*') return 0;
    if (!isLetter(c[5]) || !isLetterOrStar(c[6])) return 0;
    if (!isDigit(c[7]) || !isDigit(c[8]) || !isDigit(c[9])) return 0;
    if (!isLetter(c[10]) && !isDigit(c[10])) return 0;
    if (!isLetter(c[11]) && !isDigit(c[11])) return 0;
    if (std::strchr("0AEFGHIVWXYZ", toUpper(c[10])) || std::strchr("IOVXY", toUpper(c[11]))) return 0;

    // Signs of characters 1..9, 11 and 12; the check digit (10) is left out.
    static const int kSign[12] = {1, -1, 1, -1, 1, -1, 1, -1, 1, 0, -1, 1};
    int total = 50;
    for (size_t i = 0; i < 12; ++i) {
        if (kSign[i] == 0) continue;
        const int v = c[i] == '*' ? 4 : isDigit(c[i]) ? c[i] - '0' : nameCodeValue(c[i]);
        total += kSign[i] * v;
    }
    if (total < 0) return 0;
    return c[9] - '0' == total % 10 ? 12 : 0;
}

size_t validateDrivingLicenseUsNyc(const char* text, size_t length) {
    const bool blanks = length > 3 && text[3] == ' ';
    const size_t n = blanks ? 11 : 9;
    return matchPictureToBoundary(text, length, blanks ? "ddd ddd ddd" : "ddddddddd", n);
}

size_t validateDrivingLicenseUsNh(const char* text, size_t length) {
    if (length > 10 && !isSeparatorByte(text[10])) {
        if (toUpper(text[0]) != 'N' || toUpper(text[1]) != 'H' || toUpper(text[2]) != 'L') return 0;
        for (size_t i = 4; i < 11; ++i)
            if (!isDigit(text[i])) return 0;
        return isBoundaryAt(text, length, 11) ? 11 : 0;
    }
    if (!matchPicture(text, length, "ddlllddddd", 10)) return 0;
    const int month = readNumber(text, 0, 2);
    if (month < 1 || month > 12) return 0;
    if (text[7] > '3' || (text[7] == '3' && text[8] > '1')) return 0;
    return 10;  // the eleventh byte, if any, is a separator
}

size_t validateDrivingLicenseUsCo(const char* text, size_t length) {
    const bool hyphens = length > 2 && text[2] == '-';
    const size_t n = hyphens ? 11 : 9;
    char d[9];
    if (!takeDigits(text, length, hyphens ? "dd-ddd-dddd" : "ddddddddd", n, d)) return 0;
    const int yy = (d[0] - '0') * 10 + (d[1] - '0');
    const int day = number3(d + 2);
    if (day < 1 || day > 366 || (day == 366 && yy % 4 != 0)) return 0;
    return isZeros(d + 5, 4) ? 0 : n;
}

size_t validateDrivingLicenseUsHi(const char* text, size_t length) {
    if (!matchPicture(text, length, "ldddddddd", 9) || toUpper(text[0]) != 'H') return 0;
    return isBoundaryAt(text, length, 9) ? 9 : 0;
}

size_t validateDrivingLicenseUsId(const char* text, size_t length) {
    return matchPictureToBoundary(text, length, "llddddddl", 9);
}

size_t validateDrivingLicenseUsIa(const char* text, size_t length) {
    return matchPictureToBoundary(text, length, "dddlldddd", 9);
}

size_t validateDrivingLicenseUsKs(const char* text, size_t length) {
    const bool hyphens = length > 3 && text[3] == '-';
    const size_t n = hyphens ? 11 : 9;
    if (!matchPicture(text, length, hyphens ? "ldd-dd-dddd" : "ldddddddd", n) || toUpper(text[0]) != 'K') return 0;
    return isBoundaryAt(text, length, n) ? n : 0;
}

size_t validateDrivingLicenseUsLa(const char* text, size_t length) {
    return matchPictureToBoundary(text, length, "00ddddddd", 9);
}

size_t validateDrivingLicenseUsMa(const char* text, size_t length) {
    if (length < 2 || toUpper(text[0]) != 'S') return 0;
    const char* picture = toUpper(text[1]) == 'A' ? "llddddddd" : "ldddddddd";
    return matchPictureToBoundary(text, length, picture, 9);
}

size_t validateDrivingLicenseUsMt(const char* text, size_t length) {
    char d[13];
    if (!takeDigits(text, length, "ddddddddddddd", 13, d)) return 0;
    if (d[9] != '4' || d[10] != '1' || d[0] > '1' || d[11] > '3' || isZeros(d + 2, 3)) return 0;
    const int month = readNumber(d, 0, 2), year = readNumber(d, 5, 4), day = readNumber(d, 11, 2);
    return isValidCalendarDate(year, month, day) ? 13 : 0;
}

size_t validateDrivingLicenseUsUt(const char* text, size_t length) {
    uint8_t d[9];
    if (!matchPicture(text, length, "ddddddddd", 9, d)) return 0;
    if (!isBoundaryAt(text, length, 9)) return 0;
    static const int kW[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    return d[8] == (10 - weightedSum(d, kW, 8) % 10) % 10 ? 9 : 0;
}

size_t validateDrivingLicenseUsVt(const char* text, size_t length) {
    uint8_t d[7];
    if (!matchPicture(text, length, "ddddddd", 7, d) || length < 8) return 0;
    if (!isBoundaryAt(text, length, 8)) return 0;
    static const int kW[7] = {2, 7, 6, 5, 4, 3, 2};
    const int v = (11 - weightedSum(d, kW, 7) % 11) % 11 % 10;
    const char check = text[7];
    if (check == '0' + v) return 8;
    return v == 0 && (check == 'A' || check == 'a') ? 8 : 0;
}

namespace {
#define KVX_US_DL(id, code, fn, ...) \
    { "driving-license/us-" code, id, #fn, fn, nullptr, EndRule::CleanEnd, __VA_ARGS__ }
const ValidatorInfo kRows[] = {
    KVX_US_DL(136, "nyc", validateDrivingLicenseUsNyc, {9, 11}, 0, 0),
    KVX_US_DL(137, "fl", validateDrivingLicenseUsFl, {13, 17}, 0, 0),
    KVX_US_DL(138, "mi", validateDrivingLicenseUsMi, {13, 14, 16, 17}, 0, 0),
    KVX_US_DL(139, "mn", validateDrivingLicenseUsMn, {13, 16, 17}, 0, 0),
    KVX_US_DL(140, "il", validateDrivingLicenseUsIl, {12, 14}, 0, 0),
    KVX_US_DL(141, "nj", validateDrivingLicenseUsNj, {15, 17}, 0, 0),
    KVX_US_DL(142, "wa", validateDrivingLicenseUsWa, {12}, 0, 0),
    KVX_US_DL(143, "wi", validateDrivingLicenseUsWi, {14, 17}, 0, 0),
    KVX_US_DL(144, "md", validateDrivingLicenseUsMd, {13, 16, 17}, 0, 0),
    KVX_US_DL(145, "nh", validateDrivingLicenseUsNh, {10, 11}, 0, 0),
    KVX_US_DL(146, "co", validateDrivingLicenseUsCo, {9, 11}, 0, 0),
    KVX_US_DL(147, "hi", validateDrivingLicenseUsHi, {9}, 0, 0),
    KVX_US_DL(148, "id", validateDrivingLicenseUsId, {9}, 0, 0),
    KVX_US_DL(149, "ia", validateDrivingLicenseUsIa, {9}, 0, 0),
    KVX_US_DL(150, "ks", validateDrivingLicenseUsKs, {9, 11}, 0, 0),
    KVX_US_DL(151, "la", validateDrivingLicenseUsLa, {9}, 0, 0),
    KVX_US_DL(152, "ma", validateDrivingLicenseUsMa, {9}, 0, 0),
    KVX_US_DL(153, "mt", validateDrivingLicenseUsMt, {13}, 0, 0),
    KVX_US_DL(154, "vt", validateDrivingLicenseUsVt, {8}, 0, 0),
    KVX_US_DL(155, "ut", validateDrivingLicenseUsUt, {9}, 0, 0),
};
#undef KVX_US_DL
const ValidatorFamily kFamily{"United States driving licences", kRows, sizeof(kRows) / sizeof(kRows[0])};
}  // namespace

const ValidatorFamily& usDrivingLicenceValidators() {
    return kFamily;
}

}  // namespace cap
