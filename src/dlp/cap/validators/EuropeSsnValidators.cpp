/*
 * Recognises European social-security numbers by layout, boundary, field ranges and check digits,
 * each validator returning the matched length or 0. The British number is found in another way:
 * validateSsnGb covers only the digits and the closing letter, and matchSsnGbWithPrefix starts at
 * those digits, looks back for the two prefix letters and reports where the whole number begins.
 * No state is kept between calls, and a table lists the validators with their identifiers.
 */
#include "dlp/cap/validators/EuropeSsnValidators.h"

#include <cstdint>
#include <cstring>

#include "dlp/cap/validators/ValidatorCommon.h"

namespace cap {

namespace {

// Control letters of Spanish document and foreigner numbers, by N mod 23.
const char kSpanishLetters[] = "TRWAGMYFPDXBNJZSQVHLCKE";

// Cypriot values of the digits at odd positions.
const int kCyprusOdd[10] = {1, 0, 5, 7, 9, 13, 15, 17, 19, 21};

inline bool isSpanishSeparator(char c) {
    return c == ' ' || c == '-';
}

}  // namespace

size_t validateSsnGb(const char* text, size_t length, int compact) {
    const size_t n = compact ? 7 : 10;
    if (!matchPicture(text, length, compact ? "ddddddL" : "dd dd dd L", n)) return 0;
    const char last = text[n - 1];
    // The closing letter runs from A to D: "123456C" matches 7 characters, "12 34 56 C" matches
    // 10.
    if (last < 'A' || last > 'D') return 0;
    return isBoundaryAt(text, length, n) ? n : 0;
}

bool isValidNinoPrefix(const char* prefix) {
    const char a = prefix[0], b = prefix[1];
    if (!isUpper(a) || !isUpper(b)) return false;
    // O is refused in second place only, so OA passes and AO does not.
    if (std::strchr("DFIQUV", a) || std::strchr("DFIOQUV", b)) return false;
    static const char* const kRefused[] = {"BG", "GB", "NK", "KN", "TN", "NT", "ZZ"};
    for (const char* r : kRefused)
        if (a == r[0] && b == r[1]) return false;
    return true;
}

size_t matchSsnGbWithPrefix(const char* buffer, size_t length, size_t digitOffset, size_t* matchStart) {
    if (digitOffset >= length) return 0;
    // A blank before the digits selects the spaced layout: "AB 12 34 56 C" with offset 3 returns 2
    // + 1 + 10 = 13, and "AB123456C" with offset 2 returns 9. A blank before compact digits does
    // not match.
    const bool blankBefore = digitOffset > 0 && buffer[digitOffset - 1] == ' ';
    const size_t number = validateSsnGb(buffer + digitOffset, length - digitOffset, blankBefore ? 0 : 1);
    if (number == 0) return 0;
    size_t prefix;
    // The offset is compared before the subtraction, as size_t would wrap round below zero.
    if (blankBefore && digitOffset >= 3)
        prefix = digitOffset - 3;
    else if (!blankBefore && digitOffset >= 2)
        prefix = digitOffset - 2;
    else
        return 0;
    if (prefix > 0 && !isSeparatorByte(buffer[prefix - 1])) return 0;
    if (!isValidNinoPrefix(buffer + prefix)) return 0;
    // Written only on success; the caller may pass null.
    if (matchStart) *matchStart = prefix;
    return 2 + (blankBefore ? 1 : 0) + number;
}

size_t validateSsnRo(const char* text, size_t length) {
    uint8_t d[13];
    if (!matchPicture(text, length, "ddddddddddddd", 13, d)) return 0;
    if (!isBoundaryAt(text, length, 13)) return 0;
    if (d[0] == 0) return 0;
    const int month = d[3] * 10 + d[4], day = d[5] * 10 + d[6], county = d[7] * 10 + d[8];
    if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
    if (!((county >= 1 && county <= 52) || county == 99)) return 0;
    static const int kW[12] = {2, 7, 9, 1, 4, 6, 3, 5, 8, 2, 7, 9};
    int r = weightedSum(d, kW, 12) % 11;
    // A single digit cannot hold 10, so it is written 1: sums of 89 and 98 both ask for 1.
    if (r == 10) r = 1;
    return d[12] == r ? 13 : 0;
}

size_t validateSsnIe(const char* text, size_t length) {
    uint8_t d[8];
    if (!matchPicture(text, length, "dddddddL", 8, d)) return 0;
    size_t n = 8;
    char second = 0;
    // A ninth character that is no separator must be a capital letter and end the number,
    // otherwise nothing matches.
    if (length > 8 && !isSeparatorByte(text[8])) {
        second = text[8];
        if (!isUpper(second) || !isBoundaryAt(text, length, 9)) return 0;
        n = 9;
    }
    static const int kW[7] = {8, 7, 6, 5, 4, 3, 2};
    int s = weightedSum(d, kW, 7);
    // The second letter has weight 9, while W or no letter adds nothing. 1234567 sums to 112,
    // leaves 20 and needs T; with a second letter A it is 121, leaves 6 and needs F, as in
    // 1234567FA.
    if (second && second != 'W') s += 9 * (second - 'A' + 1);
    const int r = s % 23;
    const char check = r == 0 ? 'W' : static_cast<char>('A' + r - 1);
    return text[7] == check ? n : 0;
}

size_t validateSsnFr(const char* text, size_t length) {
    if (length < 15) return 0;
    const bool spaced = text[13] == ' ';
    const size_t n = spaced ? 16 : 15;
    if (n > length) return 0;
    // Characters 6 and 7 hold the department, which may be 2A or 2B.
    const bool corsica = text[5] == '2' && (text[6] == 'A' || text[6] == 'B');
    for (size_t i = 0; i < 13; ++i) {
        if (i == 6 && corsica) continue;
        if (!isDigit(text[i])) return 0;
    }
    const size_t key = spaced ? 14 : 13;
    if (!isDigit(text[key]) || !isDigit(text[key + 1])) return 0;
    if (!isBoundaryAt(text, length, n)) return 0;
    const char first = text[0];
    if (first != '1' && first != '2' && first != '7' && first != '8') return 0;
    const int month = readNumber(text, 3, 2);
    // Not every value above 12 is refused: 20 to 42 and 50 to 99 pass.
    if (month == 0 || (month >= 13 && month <= 19) || (month >= 43 && month <= 49)) return 0;
    // Corsican departments: 2A is read as 19 and 2B as 18 in the number.
    uint64_t number = 0;
    for (size_t i = 0; i < 13; ++i) {
        int v = text[i] - '0';
        if (corsica) {
            if (i == 5) v = 1;
            if (i == 6) v = text[6] == 'A' ? 9 : 8;
        }
        number = number * 10 + static_cast<uint64_t>(v);
    }
    // Thirteen digits need the 64-bit number. The key runs from 1 to 97: a number divisible by 97
    // needs 97, and 00 never passes.
    const int expected = 97 - static_cast<int>(number % 97);
    return readNumber(text, key, 2) == expected ? n : 0;
}

size_t validateSsnDe(const char* text, size_t length) {
    uint8_t v[12];
    if (!matchPicture(text, length, "ddddddddLddd", 12, v)) return 0;
    if (!isBoundaryAt(text, length, 12)) return 0;
    const int area = v[0] * 10 + v[1];
    if (!(area <= 82 || area == 89)) return 0;
    if (area == 0 || area == 1 || area == 5 || area == 6 || area == 7 || area == 22 || area == 27 ||
        (area >= 30 && area <= 37) || area == 41)
        return 0;
    const int day = v[2] * 10 + v[3], month = v[4] * 10 + v[5];
    if (day < 1 || day > 31 || month < 1 || month > 12) return 0;
    static const int kW[8] = {2, 1, 2, 5, 7, 1, 2, 1};
    int total = 0;
    // Each product counts by its digit sum: 7 * 5 = 35 adds 8. In 15070649C103 the first eight
    // digits give 38, the C gives 3 and the digits 1 and 0 give 2; 43 asks for the last digit 3.
    for (int i = 0; i < 8; ++i) total += digitSum(v[i] * kW[i]);
    // The letter counts as two digits, A = 01 to Z = 26, with weights 2 and 1.
    const int letter = text[8] - 'A' + 1;
    total += digitSum((letter / 10) * 2) + digitSum(letter % 10);
    total += digitSum(v[9] * 2) + digitSum(v[10]);
    return v[11] == total % 10 ? 12 : 0;
}

size_t validateSsnChOld(const char* text, size_t length) {
    if (!matchPicture(text, length, "ddd.dd.ddd.ddd", 14)) return 0;
    if (!isBoundaryAt(text, length, 14)) return 0;
    if (text[7] < '1' || text[7] > '4') return 0;
    // In the third group the first digit runs from 1 to 4 and the other two from 01 to 92: 131
    // passes, 493 does not.
    const int v = readNumber(text, 8, 2);
    return v >= 1 && v <= 92 ? 14 : 0;
}

size_t validateSsnChNew(const char* text, size_t length) {
    uint8_t d[13];
    if (!matchPicture(text, length, "ddd.dddd.dddd.dd", 16, d)) return 0;
    if (!isBoundaryAt(text, length, 16)) return 0;
    if (d[0] != 7 || d[1] != 5 || d[2] != 6) return 0;
    int s = 0;
    for (int i = 0; i < 12; ++i) s += d[i] * (i % 2 ? 3 : 1);
    if (s == 0) return 0;
    // In 756.9217.0769.85 the weights 1 and 3 in turn give 125, so 5 is needed. The outer % 10
    // turns a 10 into 0.
    return d[12] == (10 - s % 10) % 10 ? 16 : 0;
}

size_t validateSsnAt(const char* text, size_t length) {
    uint8_t d[10];
    if (!matchPicture(text, length, "dddd dddddd", 11, d)) return 0;
    if (!isBoundaryAt(text, length, 11)) return 0;
    const int day = d[4] * 10 + d[5], month = d[6] * 10 + d[7];
    if (day < 1 || day > 31 || month < 1) return 0;
    static const int kDateW[6] = {5, 8, 4, 2, 1, 6};
    const int datePart = weightedSum(d + 4, kDateW, 6);
    // The check digit stands fourth, before the date, and takes no weight. 1237 010180 gives 44 +
    // 18 = 62, which leaves 7.
    const int r = (3 * d[0] + 7 * d[1] + 9 * d[2] + datePart) % 11;
    if (r != 10) return d[3] == r ? 11 : 0;
    // Remainder 10: compare with the sum of the next serial number.
    const int next = d[0] * 100 + d[1] * 10 + d[2] + 1;
    // Serial 100 with 010180 gives 21, which leaves 10; 101 gives 30, which leaves 8, so 1008
    // 010180 passes.
    const int r2 = (3 * (next / 100) + 7 * (next / 10 % 10) + 9 * (next % 10) + datePart) % 11;
    return d[3] == r2 ? 11 : 0;
}

size_t validateSsnLu(const char* text, size_t length) {
    uint8_t d[13];
    if (!matchPicture(text, length, "ddddddddddddd", 13, d)) return 0;
    if (!isBoundaryAt(text, length, 13)) return 0;
    if (!isValidCalendarDate(readNumber(text, 0, 4), readNumber(text, 4, 2), readNumber(text, 6, 2))) return 0;
    // There are two check digits over the same first eleven: the twelfth closes a Luhn sum, the
    // thirteenth a Verhoeff check. The copy in v therefore leaves out d[11].
    if (!luhnValid(d, 12)) return 0;
    uint8_t v[12];
    for (int i = 0; i < 11; ++i) v[i] = d[i];
    v[11] = d[12];
    return verhoeffValid(v, 12) ? 13 : 0;
}

size_t validateSsnCy(const char* text, size_t length) {
    uint8_t d[9];
    if (!matchPicture(text, length, "ddddddddL", 9, d)) return 0;
    if (!isBoundaryAt(text, length, 9)) return 0;
    // In 00123123T the table gives 1 + 0 + 7 + 5, the other digits add 6, and 19 is T.
    const int s = kCyprusOdd[d[0]] + kCyprusOdd[d[2]] + kCyprusOdd[d[4]] + kCyprusOdd[d[6]] + d[1] + d[3] + d[5] + d[7];
    return text[8] == 'A' + s % 26 ? 9 : 0;
}

size_t validateSsnPl(const char* text, size_t length) {
    uint8_t d[11];
    if (!matchPicture(text, length, "ddddddddddd", 11, d)) return 0;
    if (!isBoundaryAt(text, length, 11)) return 0;
    if (d[6] > 1 || d[0] == 0) return 0;
    // The century is added to the month in steps of 20: 21 and 81 both read as January.
    const int month = (d[2] * 10 + d[3]) % 20, day = d[4] * 10 + d[5];
    if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
    static const int kW[10] = {1, 3, 7, 9, 1, 3, 7, 9, 1, 3};
    // A sum of 101 asks for 9; the outer % 10 makes a sum of 100 ask for 0 and not 10.
    return d[10] == (10 - weightedSum(d, kW, 10) % 10) % 10 ? 11 : 0;
}

size_t validateSsnRu(const char* text, size_t length) {
    if (length < 14 || (text[11] != ' ' && text[11] != '-')) return 0;
    uint8_t d[11];
    if (!matchPicture(text, length, text[11] == ' ' ? "ddd-ddd-ddd dd" : "ddd-ddd-ddd-dd", 14, d)) return 0;
    if (!isBoundaryAt(text, length, 14)) return 0;
    static const int kW[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    int s = weightedSum(d, kW, 9);
    int key;
    // 112-233-445 95 sums to 95, which is the key as it stands. Sums of 100 and 101 give 00,
    // larger ones their remainder by 101, where 100 is again 00, as for 201.
    if (s < 100)
        key = s;
    else if (s <= 101)
        key = 0;
    else
        key = s % 101 == 100 ? 0 : s % 101;
    return d[9] * 10 + d[10] == key ? 14 : 0;
}

size_t validateSsnNl(const char* text, size_t length) {
    uint8_t d[9];
    if (!matchPicture(text, length, "ddddddddd", 9, d)) return 0;
    if (!isBoundaryAt(text, length, 9)) return 0;
    if (d[0] == 0) return 0;
    // The weight -1 makes the last digit the check digit: 111222333 gives 69 - 3 = 66, a multiple
    // of 11.
    static const int kW[9] = {9, 8, 7, 6, 5, 4, 3, 2, -1};
    const int s = weightedSum(d, kW, 9);
    return s != 0 && s % 11 == 0 ? 9 : 0;
}

size_t validateSsnHu(const char* text, size_t length) {
    uint8_t d[10];
    if (!matchPicture(text, length, "dddddddddd", 10, d)) return 0;
    if (!isBoundaryAt(text, length, 10)) return 0;
    if (d[0] != 8) return 0;
    static const int kW[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const int s = weightedSum(d, kW, 9);
    // 807159215 sums to 179 and needs 3. A remainder of 10 equals no digit, so it never matches.
    return s != 0 && d[9] == s % 11 ? 10 : 0;
}

size_t validateSsnGr(const char* text, size_t length) {
    uint8_t d[11];
    if (!matchPicture(text, length, "ddddddddddd", 11, d)) return 0;
    if (!isBoundaryAt(text, length, 11)) return 0;
    const int yy = d[4] * 10 + d[5];
    // The year decides on one century: 29 is 2029, 30 is 1930.
    if (!isValidCalendarDate(yy < 30 ? 2000 + yy : 1900 + yy, d[2] * 10 + d[3], d[0] * 10 + d[1])) return 0;
    return luhnValid(d, 11) ? 11 : 0;
}

size_t validateSsnSe(const char* text, size_t length) {
    if (length < 11 || (text[6] != '-' && text[6] != '+')) return 0;
    uint8_t d[10];
    if (!matchPicture(text, length, text[6] == '-' ? "dddddd-dddd" : "dddddd+dddd", 11, d)) return 0;
    if (!isBoundaryAt(text, length, 11)) return 0;
    const int yy = d[0] * 10 + d[1], month = d[2] * 10 + d[3], day = d[4] * 10 + d[5];
    // The sign at text[6] does not choose the century here; any of the three in which the date
    // exists will do.
    if (!isValidCalendarDate(1800 + yy, month, day) && !isValidCalendarDate(1900 + yy, month, day) &&
        !isValidCalendarDate(2000 + yy, month, day))
        return 0;
    return luhnValid(d, 10) ? 11 : 0;
}

size_t validateSsnEs(const char* text, size_t length) {
    uint8_t d[8];
    if (!matchPicture(text, length, "dddddddd", 8, d)) return 0;
    size_t letterAt = 8;
    if (length > 8 && isSpanishSeparator(text[8])) letterAt = 9;
    // The length is tested again because a separator may be the last byte.
    if (letterAt >= length || !isLetter(text[letterAt])) return 0;
    const size_t n = letterAt + 1;
    if (!isBoundaryAt(text, length, n)) return 0;
    const char letter = toUpper(text[letterAt]);
    if (letter == 'I' || letter == 'O' || letter == 'U') return 0;
    uint32_t number = 0;
    for (int i = 0; i < 8; ++i) number = number * 10 + d[i];
    // 12345678 leaves 14, the place of Z. The table has no I, O or U, so the test above refuses
    // nothing that could match.
    return letter == kSpanishLetters[number % 23] ? n : 0;
}

size_t validateSsnEsNie(const char* text, size_t length) {
    if (length < 9) return 0;
    const char first = toUpper(text[0]);
    if (first != 'X' && first != 'Y' && first != 'Z') return 0;
    size_t pos = 1;
    char sep1 = 0, sep2 = 0;
    if (isSpanishSeparator(text[pos])) sep1 = text[pos++];
    uint8_t d[7];
    if (!matchPicture(text + pos, length - pos, "ddddddd", 7, d)) return 0;
    pos += 7;
    if (pos < length && isSpanishSeparator(text[pos])) sep2 = text[pos++];
    // Each separator may be missing, but two that are present must be equal: X-1234567-L and
    // X1234567-L pass, X-1234567 L does not.
    if (sep1 && sep2 && sep1 != sep2) return 0;
    if (pos >= length || !isLetter(text[pos])) return 0;
    const size_t n = pos + 1;
    if (!isBoundaryAt(text, length, n)) return 0;
    // X, Y and Z stand for a leading 0, 1 and 2: Y1234567 is read as 11234567, which leaves 10,
    // the letter X.
    uint32_t number = static_cast<uint32_t>(first - 'X');
    for (int i = 0; i < 7; ++i) number = number * 10 + d[i];
    return toUpper(text[pos]) == kSpanishLetters[number % 23] ? n : 0;
}

namespace {
// validateSsnGb takes a third argument and so stands in the second function place; its lengths 7
// and 10 leave out the prefix letters.
const ValidatorInfo kRows[] = {
    {"ssn/gb", 5, "validateSsnGb", nullptr, validateSsnGb, EndRule::CleanEnd, {7, 10}, 0, 0},
    {"ssn/ro", 7, "validateSsnRo", validateSsnRo, nullptr, EndRule::CleanEnd, {13}, 0, 0},
    {"ssn/ie", 8, "validateSsnIe", validateSsnIe, nullptr, EndRule::CleanEnd, {8, 9}, 0, 0},
    {"ssn/fr", 9, "validateSsnFr", validateSsnFr, nullptr, EndRule::CleanEnd, {15, 16}, 0, 0},
    {"ssn/de", 11, "validateSsnDe", validateSsnDe, nullptr, EndRule::CleanEnd, {12}, 0, 0},
    {"ssn/ch/old", 12, "validateSsnChOld", validateSsnChOld, nullptr, EndRule::CleanEnd, {14}, 0, 0},
    {"ssn/ch/new", 12, "validateSsnChNew", validateSsnChNew, nullptr, EndRule::CleanEnd, {16}, 0, 0},
    {"ssn/at", 13, "validateSsnAt", validateSsnAt, nullptr, EndRule::CleanEnd, {11}, 0, 0},
    {"ssn/lu", 14, "validateSsnLu", validateSsnLu, nullptr, EndRule::CleanEnd, {13}, 0, 0},
    {"ssn/cy", 15, "validateSsnCy", validateSsnCy, nullptr, EndRule::CleanEnd, {9}, 0, 0},
    {"ssn/pl", 16, "validateSsnPl", validateSsnPl, nullptr, EndRule::CleanEnd, {11}, 0, 0},
    {"ssn/ru", 17, "validateSsnRu", validateSsnRu, nullptr, EndRule::CleanEnd, {14}, 0, 0},
    {"ssn/nl", 18, "validateSsnNl", validateSsnNl, nullptr, EndRule::CleanEnd, {9}, 0, 0},
    {"ssn/hu", 19, "validateSsnHu", validateSsnHu, nullptr, EndRule::CleanEnd, {10}, 0, 0},
    {"ssn/gr", 20, "validateSsnGr", validateSsnGr, nullptr, EndRule::CleanEnd, {11}, 0, 0},
    {"ssn/se", 21, "validateSsnSe", validateSsnSe, nullptr, EndRule::CleanEnd, {11}, 0, 0},
    {"ssn/es", 70, "validateSsnEs", validateSsnEs, nullptr, EndRule::CleanEnd, {9, 10}, 0, 0},
    {"ssn/es/nie", 83, "validateSsnEsNie", validateSsnEsNie, nullptr, EndRule::CleanEnd, {9, 10, 11}, 0, 0},
};
const ValidatorFamily kFamily{"European social-security numbers", kRows, sizeof(kRows) / sizeof(kRows[0])};
}  // namespace

const ValidatorFamily& europeSsnValidators() {
    return kFamily;
}

}  // namespace cap
