#include "dlp/cap/validators/TaxIdValidators.h"

#include "dlp/cap/validators/EuropeIdValidators.h"

#include "dlp/cap/validators/AmericasIdValidators.h"
#include "dlp/cap/validators/ValidatorCommon.h"

namespace cap {

namespace {

const char kSpanishCompanyLetters[] = "JABCDEFGHI";

// 11 - S mod 11 with 11 read as 0; -1 when it is 10.
int ecuadorCheck(const uint8_t* d, const int* weights, size_t count) {
    const int v = 11 - weightedSum(d, weights, count) % 11;
    if (v == 10) return -1;
    return v == 11 ? 0 : v;
}

// Brazilian company check digit over `count` digits: weights 2..9 repeating
// from the rightmost digit leftwards; 0 when S mod 11 < 2, else 11 - S mod 11.
int cnpjCheck(const uint8_t* d, int count) {
    int s = 0, w = 2;
    for (int i = count - 1; i >= 0; --i) {
        s += w * d[i];
        w = w == 9 ? 2 : w + 1;
    }
    const int r = s % 11;
    return r < 2 ? 0 : 11 - r;
}

// r = S mod 11 with the first weights; when 10, S mod 11 with the second
// weights, 10 read as 0.
int bulgarianCheck(const uint8_t* d, const int* first, const int* second, size_t count) {
    const int r = weightedSum(d, first, count) % 11;
    if (r != 10) return r;
    return weightedSum(d, second, count) % 11 % 10;
}

inline bool isBgWhitespace(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

}  // namespace

int spanishCompanyControl(const uint8_t digits[7]) {
    int t = digits[1] + digits[3] + digits[5];
    for (int i = 0; i < 7; i += 2) t += digitSum(2 * digits[i]);
    return (10 - t % 10) % 10;
}

char spanishCompanyControlLetter(int control) {
    return kSpanishCompanyLetters[control];
}

bool isSpanishCompanyLetter(char letter) {
    switch (letter) {
        case 'I':
        case 'K':
        case 'L':
        case 'M':
        case 'O':
        case 'T':
        case 'X':
        case 'Y':
        case 'Z':
            return false;
        default:
            return true;
    }
}

bool spanishCompanyNeedsDigitControl(char letter) {
    return letter == 'A' || letter == 'B' || letter == 'E' || letter == 'H';
}

size_t validateTaxIdUs(const char* text, size_t length) {
    uint8_t d[9];
    if (!matchPicture(text, length, "ddddddddd", 9, d)) return 0;
    if (!isBoundaryAt(text, length, 9)) return 0;
    const int prefix = d[0] * 10 + d[1];
    if ((prefix >= 13 && prefix <= 20) || (prefix >= 33 && prefix <= 60) || prefix == 80) return 0;
    static const int kW[9] = {3, 7, 1, 3, 7, 1, 3, 7, 1};
    return weightedSum(d, kW, 9) % 10 == 0 ? 9 : 0;
}

size_t validateTaxIdIntl(const char* text, size_t length) {
    uint8_t v[9];
    if (!matchPicture(text, length, "AAAAAAAAd", 9, v)) return 0;
    if (!isBoundaryAt(text, length, 9)) return 0;
    int s = 0;
    bool allDigits = true;
    for (int i = 0; i < 8; ++i) {
        allDigits = allDigits && isDigit(text[i]);
        s += digitSum(i % 2 == 1 ? 2 * v[i] : v[i]);
    }
    if (allDigits && s == 0) return 0;
    return v[8] == (10 - s % 10) % 10 ? 9 : 0;
}

size_t validateTaxIdIt(const char* text, size_t length) {
    if (!matchPicture(text, length, "LLLLLLddLddLdddL", 16)) return 0;
    if (!isBoundaryAt(text, length, 16)) return 0;
    return hasItalianFiscalCheckLetter(text) ? 16 : 0;
}

size_t validateTaxIdPe(const char* text, size_t length) {
    const bool dashed = length > 10 && text[10] == '-';
    const size_t n = dashed ? 12 : 11;
    uint8_t d[11];
    if (!matchPicture(text, length, dashed ? "dddddddddd-d" : "ddddddddddd", n, d)) return 0;
    if (!isBoundaryAt(text, length, n)) return 0;
    const int kind = d[0] * 10 + d[1];
    if (kind != 10 && kind != 15 && kind != 16 && kind != 17 && kind != 20) return 0;
    static const int kW[10] = {5, 4, 3, 2, 7, 6, 5, 4, 3, 2};
    return d[10] == (11 - weightedSum(d, kW, 10) % 11) % 10 ? n : 0;
}

size_t validateTaxIdEc(const char* text, size_t length) {
    uint8_t d[13];
    if (!matchPicture(text, length, "ddddddddddddd", 13, d)) return 0;
    if (!isBoundaryAt(text, length, 13)) return 0;
    if (d[0] * 10 + d[1] > 24) return 0;
    const int establishment = readNumber(text, 10, 3);
    if (d[2] <= 5) {
        // A natural person: the identity card number and establishment 001.
        return establishment == 1 && validateIdEc(text, 10) == 10 ? 13 : 0;
    }
    if (d[2] == 6) {
        static const int kW[8] = {3, 2, 7, 6, 5, 4, 3, 2};
        return d[9] == 0 && establishment == 1 && d[8] == ecuadorCheck(d, kW, 8) ? 13 : 0;
    }
    if (d[2] == 9) {
        static const int kW[9] = {4, 3, 2, 7, 6, 5, 4, 3, 2};
        return establishment == 1 && d[9] == ecuadorCheck(d, kW, 9) ? 13 : 0;
    }
    return 0;
}

size_t validateTaxIdAu(const char* text, size_t length) {
    // The form of the first eight digits, read from the fixed blanks.
    const char* picture;
    if (length > 3 && text[3] == ' ')
        picture = length > 7 && text[7] == ' ' ? "ddd ddd dd" : "ddd ddddd";
    else if (length > 6 && text[6] == ' ')
        picture = "dddddd dd";
    else
        picture = "dddddddd";
    size_t n = 0;
    while (picture[n]) ++n;
    uint8_t d[9];
    if (!matchPicture(text, length, picture, n, d)) return 0;
    size_t count = 8;
    if (n < length && isDigit(text[n])) {
        d[8] = static_cast<uint8_t>(text[n] - '0');
        ++count;
        ++n;
    }
    if (!isBoundaryAt(text, length, n)) return 0;
    static const int kW[9] = {1, 4, 3, 7, 5, 8, 6, 9, 10};
    const int s = weightedSum(d, kW, count);
    return s != 0 && s % 11 == 0 ? n : 0;
}

size_t validateTaxIdBr(const char* text, size_t length) {
    uint8_t d[14];
    if (!matchPicture(text, length, "dd.ddd.ddd/dddd-dd", 18, d)) return 0;
    if (!isBoundaryAt(text, length, 18)) return 0;
    return d[12] == cnpjCheck(d, 12) && d[13] == cnpjCheck(d, 13) ? 18 : 0;
}

size_t validateTaxIdEs(const char* text, size_t length) {
    uint8_t v[9];
    if (!matchPicture(text, length, "LdddddddA", 9, v)) return 0;
    if (!isBoundaryAt(text, length, 9)) return 0;
    const char letter = text[0], control = text[8];
    if (!isSpanishCompanyLetter(letter)) return 0;
    const bool needsLetter =
        letter == 'S' || letter == 'W' || letter == 'P' || letter == 'Q' || (v[1] == 0 && v[2] == 0);
    const bool needsDigit = spanishCompanyNeedsDigitControl(letter);
    const int d = spanishCompanyControl(v + 1);
    if (isDigit(control)) return !needsLetter && control - '0' == d ? 9 : 0;
    return !needsDigit && control == spanishCompanyControlLetter(d) ? 9 : 0;
}

size_t validateTaxIdBg(const char* text, size_t length) {
    const size_t pos = length >= 2 && text[0] == 'B' && text[1] == 'G' ? 2 : 0;
    uint8_t d[13];
    if (!matchPicture(text + pos, length - pos, "ddddddddd", 9, d)) return 0;
    static const int kW1[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    static const int kW2[8] = {3, 4, 5, 6, 7, 8, 9, 10};
    if (d[8] != bulgarianCheck(d, kW1, kW2, 8)) return 0;
    size_t end = pos + 9;
    if (end == length || isBgWhitespace(text[end])) return end;
    if (!matchPicture(text + end, length - end, "dddd", 4, d + 9)) return 0;
    end += 4;
    if (!isBoundaryAt(text, length, end)) return 0;
    static const int kW3[4] = {2, 7, 3, 5};
    static const int kW4[4] = {4, 9, 5, 7};
    return d[12] == bulgarianCheck(d + 8, kW3, kW4, 4) ? end : 0;
}

size_t validateTaxIdIn(const char* text, size_t length) {
    if (!matchPicture(text, length, "lllllddddl", 10)) return 0;
    if (!isBoundaryAt(text, length, 10)) return 0;
    switch (toUpper(text[3])) {
        case 'A':
        case 'B':
        case 'C':
        case 'F':
        case 'G':
        case 'H':
        case 'J':
        case 'L':
        case 'P':
        case 'T':
            break;
        default:
            return 0;
    }
    return readNumber(text, 5, 4) != 0 ? 10 : 0;
}

namespace {
const ValidatorInfo kRows[] = {
    {"tax-id/us", 23, "validateTaxIdUs", validateTaxIdUs, nullptr, EndRule::CleanEnd, {9}, 0, 0},
    {"tax-id/us", 24, "validateTaxIdIntl", validateTaxIdIntl, nullptr, EndRule::CleanEnd, {9}, 0, 0},
    {"tax-id/intl", 24, "validateTaxIdIntl", validateTaxIdIntl, nullptr, EndRule::CleanEnd, {9}, 0, 0},
    {"tax-id/it", 25, "validateTaxIdIt", validateTaxIdIt, nullptr, EndRule::CleanEnd, {16}, 0, 0},
    {"tax-id/pe", 26, "validateTaxIdPe", validateTaxIdPe, nullptr, EndRule::CleanEnd, {11, 12}, 0, 0},
    {"tax-id/ec", 27, "validateTaxIdEc", validateTaxIdEc, nullptr, EndRule::CleanEnd, {13}, 0, 0},
    {"tax-id/au", 28, "validateTaxIdAu", validateTaxIdAu, nullptr, EndRule::CleanEnd, {8, 9, 10, 11}, 0, 0},
    {"tax-id/br", 29, "validateTaxIdBr", validateTaxIdBr, nullptr, EndRule::CleanEnd, {18}, 0, 0},
    {"tax-id/es", 30, "validateTaxIdEs", validateTaxIdEs, nullptr, EndRule::CleanEnd, {9}, 0, 0},
    // Clean end for the long forms; the nine-digit forms end only at the
    // buffer end or before TAB, LF, CR or blank.
    {"tax-id/bg", 31, "validateTaxIdBg", validateTaxIdBg, nullptr, EndRule::CleanEnd, {9, 11, 13, 15}, 0, 0},
    {"tax-id/in", 32, "validateTaxIdIn", validateTaxIdIn, nullptr, EndRule::CleanEnd, {10}, 0, 0},
};
const ValidatorFamily kFamily{"Tax identification numbers", kRows, sizeof(kRows) / sizeof(kRows[0])};
}  // namespace

const ValidatorFamily& taxIdValidators() {
    return kFamily;
}

}  // namespace cap
