#include "dlp/cap/validators/VatValidators.h"

#include <cstdint>

#include "dlp/cap/validators/TaxIdValidators.h"
#include "dlp/cap/validators/ValidatorCommon.h"

namespace cap {

namespace {

// Bytes taken by the upper-case prefix `a` `b` and the optional blank (or
// '-' when `dash`); 0 when the prefix is missing.
size_t prefixLength(const char* text, size_t length, char a, char b, bool dash = false) {
    if (length < 2 || text[0] != a || text[1] != b) return 0;
    if (length > 2 && (text[2] == ' ' || (dash && text[2] == '-'))) return 3;
    return 2;
}

// Reads the prefix and then `count` digits into `d`; returns the whole
// length when they are present and end cleanly, else 0.
size_t prefixedDigits(const char* text, size_t length, char a, char b, size_t count, uint8_t* d, bool dash = false) {
    static const char kDigits[] = "dddddddddddd";
    const size_t p = prefixLength(text, length, a, b, dash);
    if (p == 0 || !matchPicture(text + p, length - p, kDigits, count, d)) return 0;
    return isBoundaryAt(text, length, p + count) ? p + count : 0;
}

}  // namespace

size_t validateVatIt(const char* text, size_t length) {
    uint8_t d[11];
    const size_t n = prefixedDigits(text, length, 'I', 'T', 11, d);
    if (n == 0) return 0;
    bool company = false;
    for (int i = 0; i < 7; ++i) company = company || d[i] != 0;
    if (!company) return 0;
    const int office = d[7] * 100 + d[8] * 10 + d[9];
    if (!((office >= 1 && office <= 100) || office == 120 || office == 121)) return 0;
    return luhnValid(d, 11) ? n : 0;
}

size_t validateVatGr(const char* text, size_t length) {
    uint8_t d[9];
    const size_t n = prefixedDigits(text, length, 'E', 'L', 9, d);
    if (n == 0) return 0;
    static const int kW[8] = {256, 128, 64, 32, 16, 8, 4, 2};
    const int s = weightedSum(d, kW, 8);
    return s != 0 && d[8] == s % 11 % 10 ? n : 0;
}

size_t validateVatFi(const char* text, size_t length) {
    uint8_t d[8];
    const size_t n = prefixedDigits(text, length, 'F', 'I', 8, d);
    if (n == 0) return 0;
    static const int kW[7] = {7, 9, 10, 5, 8, 4, 2};
    const int s = weightedSum(d, kW, 7);
    if (s == 0) return 0;
    const int r = s % 11;
    if (r == 1) return 0;
    return d[7] == (r == 0 ? 0 : 11 - r) ? n : 0;
}

size_t validateVatLu(const char* text, size_t length) {
    uint8_t d[8];
    const size_t n = prefixedDigits(text, length, 'L', 'U', 8, d);
    if (n == 0) return 0;
    int number = 0;
    for (int i = 0; i < 6; ++i) number = number * 10 + d[i];
    return number % 89 == d[6] * 10 + d[7] ? n : 0;
}

size_t validateVatIe(const char* text, size_t length) {
    const size_t p = prefixLength(text, length, 'I', 'E');
    uint8_t d[8];
    if (p == 0 || !matchPicture(text + p, length - p, "dddddddL", 8, d)) return 0;
    const size_t n = p + 8;
    if (!isBoundaryAt(text, length, n)) return 0;
    static const int kW[7] = {8, 7, 6, 5, 4, 3, 2};
    const int s = weightedSum(d, kW, 7);
    if (s == 0) return 0;
    const int r = s % 23;
    return text[n - 1] == (r == 0 ? 'W' : 'A' + r - 1) ? n : 0;
}

size_t validateVatSi(const char* text, size_t length) {
    uint8_t d[8];
    const size_t n = prefixedDigits(text, length, 'S', 'I', 8, d);
    if (n == 0) return 0;
    static const int kW[7] = {8, 7, 6, 5, 4, 3, 2};
    const int s = weightedSum(d, kW, 7);
    if (s == 0) return 0;
    const int r = s % 11;
    if (r == 0) return 0;
    return d[7] == (11 - r) % 10 ? n : 0;
}

size_t validateVatDe(const char* text, size_t length) {
    uint8_t d[9];
    const size_t n = prefixedDigits(text, length, 'D', 'E', 9, d, true);
    if (n == 0) return 0;
    return d[8] == iso7064Mod11_10CheckDigit(d, 8) ? n : 0;
}

size_t validateVatPl(const char* text, size_t length) {
    uint8_t d[10];
    const size_t n = prefixedDigits(text, length, 'P', 'L', 10, d);
    if (n == 0) return 0;
    static const int kW[9] = {6, 5, 7, 2, 3, 4, 5, 6, 7};
    const int r = weightedSum(d, kW, 9) % 11;
    return r != 10 && d[9] == r ? n : 0;
}

size_t validateVatEs(const char* text, size_t length) {
    size_t p = 0;
    if (length >= 2 && toUpper(text[0]) == 'E' && toUpper(text[1]) == 'S') p = length > 2 && text[2] == ' ' ? 3 : 2;
    uint8_t v[9];
    if (!matchPicture(text + p, length - p, "lddddddda", 9, v)) return 0;
    const size_t n = p + 9;
    if (!isBoundaryAt(text, length, n)) return 0;
    const char letter = toUpper(text[p]);
    if (!isSpanishCompanyLetter(letter)) return 0;
    const int head = v[1] * 10 + v[2];
    if (head == 69 || head == 89) return 0;
    const int d = spanishCompanyControl(v + 1);
    const char control = text[n - 1];
    if (isDigit(control)) {
        if (letter == 'P' || letter == 'Q' || letter == 'R' || letter == 'S' || letter == 'W') return 0;
        return control - '0' == d ? n : 0;
    }
    if (spanishCompanyNeedsDigitControl(letter)) return 0;
    return toUpper(control) == spanishCompanyControlLetter(d) ? n : 0;
}

namespace {
const ValidatorInfo kRows[] = {
    {"vat-number/it", 122, "validateVatIt", validateVatIt, nullptr, EndRule::CleanEnd, {13, 14}, 0, 0},
    {"vat-number/gr", 123, "validateVatGr", validateVatGr, nullptr, EndRule::CleanEnd, {11, 12}, 0, 0},
    {"vat-number/fi", 124, "validateVatFi", validateVatFi, nullptr, EndRule::CleanEnd, {10, 11}, 0, 0},
    {"vat-number/lu", 125, "validateVatLu", validateVatLu, nullptr, EndRule::CleanEnd, {10, 11}, 0, 0},
    {"vat-number/ie", 126, "validateVatIe", validateVatIe, nullptr, EndRule::CleanEnd, {10, 11}, 0, 0},
    {"vat-number/si", 127, "validateVatSi", validateVatSi, nullptr, EndRule::CleanEnd, {10, 11}, 0, 0},
    {"vat-number/de", 128, "validateVatDe", validateVatDe, nullptr, EndRule::CleanEnd, {11, 12}, 0, 0},
    {"vat-number/pl", 129, "validateVatPl", validateVatPl, nullptr, EndRule::CleanEnd, {12, 13}, 0, 0},
    {"vat-number/es", 130, "validateVatEs", validateVatEs, nullptr, EndRule::CleanEnd, {9, 11, 12}, 0, 0},
};
const ValidatorFamily kFamily{"VAT numbers", kRows, sizeof(kRows) / sizeof(kRows[0])};
}  // namespace

const ValidatorFamily& vatValidators() {
    return kFamily;
}

}  // namespace cap
