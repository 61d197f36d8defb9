/*
 * Recognises identity numbers of Asian, African and Middle Eastern countries at the start of a
 * text. The validators share one course: choose a layout, match it, check the byte after it, then
 * test embedded dates, codes and check digits, returning the matched length or 0 at the first
 * failure. Weighted sums, Luhn and Verhoeff tests come from the common helpers, while letter and
 * region tables live here. Nothing is kept between calls, and the table at the end makes the
 * functions available as one family.
 */
#include "dlp/cap/validators/AsiaAfricaOceaniaIdValidators.h"

#include <cstdint>
#include <cstring>

#include "dlp/cap/validators/ValidatorCommon.h"

namespace cap {

namespace {

// Taiwanese two-digit codes of the letters A..Z.
const uint8_t kTaiwanCodes[26] = {10, 11, 12, 13, 14, 15, 16, 17, 34, 18, 19, 20, 21,
                                  22, 35, 23, 24, 25, 26, 27, 28, 29, 32, 30, 31, 33};

// Singaporean check letters by remainder, for S/T and for F/G numbers.
const char kSingaporeST[] = "JZIHGFEDCBA";
// Both rows hold eleven letters, one for each remainder from 0 to 10.
const char kSingaporeFG[] = "XWUTRQPNMLK";

// Indonesian province codes.
const uint8_t kIndonesianProvinces[] = {11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 31, 32, 33, 34, 35, 36, 51,
                                        52, 53, 61, 62, 63, 64, 71, 72, 73, 74, 75, 76, 81, 82, 91, 94};

// Malaysian place-of-birth codes that no number carries.
bool isRejectedMalaysianPlace(int code) {
    return (code >= 17 && code <= 20) || code == 69 || code == 70 || code == 73 || code == 80 || code == 81 ||
           (code >= 94 && code <= 97);
}

// A range test only, without month lengths. Validators that need a real date call
// isValidCalendarDate instead, which takes a full year.
inline bool monthDayInRange(int month, int day) {
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

}  // namespace

size_t validateSsnKr(const char* text, size_t length, int compact) {
    const size_t n = compact ? 13 : 14;
    uint8_t d[13];
    if (!matchPicture(text, length, compact ? "ddddddddddddd" : "dddddd-ddddddd", n, d)) return 0;
    if (!noDigitAfter(text, length, n)) return 0;
    if (!monthDayInRange(d[2] * 10 + d[3], d[4] * 10 + d[5])) return 0;
    // The digit after the birth date must be 1 to 4 here, while validateSsnKrFrn takes 0 or 5 to 9
    // in that place, so the two accept disjoint sets.
    if (d[6] < 1 || d[6] > 4) return 0;
    static const int kW[12] = {2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 4, 5};
    // The final % 10 folds 10 to 0 and 11 to 1. For 900101-123456 the sum is 124, the remainder 3
    // and the check digit 8.
    return d[12] == (11 - weightedSum(d, kW, 12) % 11) % 10 ? n : 0;
}

size_t validateSsnKrFrn(const char* text, size_t length, int compact) {
    const size_t n = compact ? 14 : 15;
    uint8_t d[14];
    if (!matchPicture(text, length, compact ? "dddddddddddddd" : "dddddd-dddddddd", n, d)) return 0;
    if (!noDigitAfter(text, length, n)) return 0;
    if (!monthDayInRange(d[2] * 10 + d[3], d[4] * 10 + d[5])) return 0;
    if (d[6] != 0 && d[6] < 5) return 0;
    if (d[8] != 0 && d[8] != 2 && d[8] != 4 && d[8] != 8) return 0;
    if (d[12] < 6) return 0;
    static const int kW[9] = {2, 3, 4, 5, 6, 7, 8, 9, 2};
    const int s = weightedSum(d, kW, 9) + 3 * d[10] + 4 * d[11] + 5 * d[12];
    return d[13] == (11 - s % 11) % 10 ? n : 0;
}

size_t validateSsnTw(const char* text, size_t length) {
    uint8_t v[10];
    if (!matchPicture(text, length, "Lddddddddd", 10, v)) return 0;
    if (!noDigitAfter(text, length, 10)) return 0;
    if (v[1] != 1 && v[1] != 2) return 0;
    // The picture has to match first, since it guarantees the upper-case letter that keeps this
    // index within 0 to 25.
    const int code = kTaiwanCodes[text[0] - 'A'];
    // The letter stands for two digits, weighted 1 and 9; the following eight digits weigh 8 down
    // to 1 and the last one counts once. A123456789 gives 1 + 120 + 9 = 130, a multiple of 10.
    int s = code / 10 + 9 * (code % 10);
    for (int i = 1; i < 9; ++i) s += (9 - i) * v[i];
    s += v[9];
    return s % 10 == 0 ? 10 : 0;
}

size_t validateSsnJp(const char* text, size_t length) {
    uint8_t d[12];
    if (!matchPicture(text, length, "dddddddddddd", 12, d)) return 0;
    if (!isBoundaryAt(text, length, 12)) return 0;
    static const int kW[11] = {6, 5, 4, 3, 2, 7, 6, 5, 4, 3, 2};
    const int r = weightedSum(d, kW, 11) % 11;
    // Remainders 0 and 1 both call for check digit 0, as 11 - r would have two digits. For
    // 12345678901 the sum is 212, the remainder 3 and the check digit 8.
    return d[11] == (r < 2 ? 0 : 11 - r) ? 12 : 0;
}

size_t validateSsnIn(const char* text, size_t length) {
    // The fifth byte alone chooses the layout, so a number with only one of its two blanks fails.
    // The blanks count in the returned length but not among the twelve digits.
    const bool spaced = length > 4 && text[4] == ' ';
    const size_t n = spaced ? 14 : 12;
    uint8_t d[12];
    if (!matchPicture(text, length, spaced ? "dddd dddd dddd" : "dddddddddddd", n, d)) return 0;
    if (!isBoundaryAt(text, length, n)) return 0;
    // The Verhoeff scheme detects every single wrong digit and every swap of two neighbours.
    return verhoeffValid(d, 12) ? n : 0;
}

size_t validateIdSg(const char* text, size_t length) {
    uint8_t v[9];
    if (!matchPicture(text, length, "ldddddddl", 9, v)) return 0;
    if (!isBoundaryAt(text, length, 9)) return 0;
    const char first = toUpper(text[0]);
    if (first != 'S' && first != 'T' && first != 'F' && first != 'G') return 0;
    static const int kW[7] = {2, 7, 6, 5, 4, 3, 2};
    // The letter occupies v[0], so the weighted digits start at v + 1.
    int s = weightedSum(v + 1, kW, 7);
    // T and G numbers shift the sum by 4 before the table lookup. S1234567 has the sum 106,
    // remainder 7 and letter D; T1234567 has 110, remainder 0 and letter J. Both letters of the
    // number may be lower case.
    if (first == 'T' || first == 'G') s += 4;
    const char* row = first == 'S' || first == 'T' ? kSingaporeST : kSingaporeFG;
    return toUpper(text[8]) == row[s % 11] ? 9 : 0;
}

size_t validateIdCn(const char* text, size_t length) {
    uint8_t d[17];
    if (!matchPicture(text, length, "ddddddddddddddddd", 17, d)) return 0;
    // The picture covers only the 17 digits, because the last character may be 'X'. This test
    // protects the read of text[17].
    if (length < 18) return 0;
    const char check = text[17];
    if (!isDigit(check) && check != 'X') return 0;
    if (!isBoundaryAt(text, length, 18)) return 0;
    const int year = readNumber(text, 6, 4);
    if (year < 1948 || year > 2068) return 0;
    if (!monthDayInRange(d[10] * 10 + d[11], d[12] * 10 + d[13])) return 0;
    static const int kW[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    const int s = weightedSum(d, kW, 17);
    if (s == 0) return 0;
    const int value = check == 'X' ? 10 : check - '0';
    // 'X' stands for the value 10. A sum with remainder 2 gives (12 - 2) % 11 = 10 and needs 'X';
    // remainder 1 gives 0. A lower-case 'x' is refused above.
    return value == (12 - s % 11) % 11 ? 18 : 0;
}

size_t validateIdMo(const char* text, size_t length) {
    if (!matchPicture(text, length, "ddddddd(d)", 10)) return 0;
    if (!isBoundaryAt(text, length, 10)) return 0;
    // Only the leading digit is restricted; the digit in parentheses may have any value.
    return text[0] == '1' || text[0] == '5' || text[0] == '7' ? 10 : 0;
}

size_t validateIdHk(const char* text, size_t length) {
    // Two leading bytes when the ninth byte is '(' (the second is not tested
    // and counts its byte value minus 55), else one letter (the missing
    // first one counts 36).
    const bool twoLetters = length > 8 && text[8] == '(';
    // The returned length is the leading letters plus nine bytes: six digits, the parentheses and
    // the check character between them.
    const size_t digitsAt = twoLetters ? 2 : 1;
    const size_t n = digitsAt + 9;
    int s;
    if (twoLetters) {
        // strchr also finds the terminating zero of its string, so a zero byte in the text has to
        // be excluded first.
        if (text[0] == '\0' || !std::strchr("ABCDEGHPVYZ", text[0])) return 0;
        s = 9 * alnumValue(text[0]) + 8 * (static_cast<unsigned char>(text[1]) - 55);
    } else {
        if (length < 1 || !isUpper(text[0])) return 0;
        s = 9 * 36 + 8 * alnumValue(text[0]);
    }
    uint8_t d[6];
    if (!matchPicture(text + digitsAt, length - digitsAt, "dddddd(", 7, d)) return 0;
    // The picture stopped at the opening parenthesis, so the check character and the closing one
    // still need a length test.
    if (length < n) return 0;
    const char check = text[n - 2];
    if ((!isDigit(check) && check != 'A') || text[n - 1] != ')') return 0;
    if (!isBoundaryAt(text, length, n)) return 0;
    static const int kW[6] = {7, 6, 5, 4, 3, 2};
    s += weightedSum(d, kW, 6) + (check == 'A' ? 10 : check - '0');
    // The check character is part of the sum with weight 1, and the whole must divide by 11.
    // A123456(3) gives 324 + 80 + 77 + 3 = 484 = 44 * 11.
    return s % 11 == 0 ? n : 0;
}

size_t validateIdZa(const char* text, size_t length) {
    const bool spaced = length > 6 && text[6] == ' ';
    const size_t n = spaced ? 15 : 13;
    uint8_t d[13];
    if (!matchPicture(text, length, spaced ? "dddddd dddd ddd" : "ddddddddddddd", n, d)) return 0;
    if (!isBoundaryAt(text, length, n)) return 0;
    if (d[0] == 0 || !monthDayInRange(d[2] * 10 + d[3], d[4] * 10 + d[5])) return 0;
    if (d[10] > 1) return 0;
    int a = 0, b = 0;
    for (int i = 0; i < 12; i += 2) {
        a += d[i];
        // This is the Luhn test in another form: digits at odd indexes are joined into one number,
        // which is doubled as a whole before its digits are added. For 800101500908 a is 13, b is
        // 11098 and 2 * b is 22196 with digit sum 20; the total 33 requires check digit 7. The
        // doubled number stays below two million, so int is enough.
        b = b * 10 + d[i + 1];
    }
    const int total = a + digitSum(2 * b);
    return d[12] == (10 - total % 10) % 10 ? n : 0;
}

size_t validateIdTh(const char* text, size_t length) {
    const bool dashed = length > 1 && text[1] == '-';
    const size_t n = dashed ? 17 : 13;
    uint8_t d[13];
    if (!matchPicture(text, length, dashed ? "d-dddd-ddddd-dd-d" : "ddddddddddddd", n, d)) return 0;
    if (!isBoundaryAt(text, length, n)) return 0;
    if (d[0] == 0) return 0;
    if (dashed ? d[0] == 9 : (d[1] == 0 || d[1] == 9)) return 0;
    int s = 0;
    // Weights fall from 13 to 2. For 123456789012 the sum is 352 with remainder 0, and 11 % 10
    // makes the check digit 1.
    for (int i = 0; i < 12; ++i) s += (13 - i) * d[i];
    return d[12] == (11 - s % 11) % 10 ? n : 0;
}

size_t validateIdKz(const char* text, size_t length) {
    uint8_t d[12];
    if (!matchPicture(text, length, "dddddddddddd", 12, d)) return 0;
    if (!isBoundaryAt(text, length, 12)) return 0;
    if (d[0] == 0 || d[6] < 1 || d[6] > 6) return 0;
    // The seventh digit gives the century in pairs: 1 and 2 mean 1800, 3 and 4 mean 1900, 5 and 6
    // mean 2000. With year digits 85 and a 3 there, the year is 1985.
    const int year = 1800 + 100 * ((d[6] - 1) / 2) + d[0] * 10 + d[1];
    if (!isValidCalendarDate(year, d[2] * 10 + d[3], d[4] * 10 + d[5])) return 0;
    static const int kW1[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    static const int kW2[11] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 1, 2};
    const int s1 = weightedSum(d, kW1, 11);
    if (s1 == 0) return 0;
    int r = s1 % 11;
    // A remainder of 10 cannot be written as one digit, so the sum is repeated with the weights
    // rotated by two places. If that gives 10 as well, no check digit exists and the number is
    // refused.
    if (r == 10) {
        r = weightedSum(d, kW2, 11) % 11;
        if (r == 10) return 0;
    }
    return d[11] == r ? 12 : 0;
}

size_t validateIdMy(const char* text, size_t length) {
    uint8_t d[12];
    if (!matchPicture(text, length, "dddddd-dd-dddd", 14, d)) return 0;
    if (!isBoundaryAt(text, length, 14)) return 0;
    const int yy = d[0] * 10 + d[1], month = d[2] * 10 + d[3], day = d[4] * 10 + d[5];
    if (!isValidCalendarDate(1900 + yy, month, day) && !isValidCalendarDate(2000 + yy, month, day)) return 0;
    // The two digits after the date are tested against a list of refused codes, so an unlisted
    // code passes. The last four digits are not tested.
    return isRejectedMalaysianPlace(d[6] * 10 + d[7]) ? 0 : 14;
}

size_t validateIdId(const char* text, size_t length) {
    uint8_t d[16];
    if (!matchPicture(text, length, "dddddddddddddddd", 16, d)) return 0;
    if (!isBoundaryAt(text, length, 16)) return 0;
    const int province = d[0] * 10 + d[1];
    bool known = false;
    for (uint8_t p : kIndonesianProvinces) known = known || p == province;
    if (!known) return 0;
    int day = d[6] * 10 + d[7];
    // Some numbers carry the day plus 40: a field of 57 means day 17. This must happen before the
    // calendar test, which would otherwise reject such days.
    if (day > 40) day -= 40;
    const int month = d[8] * 10 + d[9], yy = d[10] * 10 + d[11];
    return isValidCalendarDate(1800 + yy, month, day) || isValidCalendarDate(1900 + yy, month, day) ||
                   isValidCalendarDate(2000 + yy, month, day)
               ? 16
               : 0;
}

size_t validateIdIl(const char* text, size_t length) {
    uint8_t d[9];
    if (!matchPicture(text, length, "ddddddddd", 9, d)) return 0;
    if (!isBoundaryAt(text, length, 9)) return 0;
    // All nine digits are required, so a shorter number matches only when written with its leading
    // zeros.
    return luhnValid(d, 9) ? 9 : 0;
}

size_t validateIdAe(const char* text, size_t length) {
    if (!matchPicture(text, length, "784-dddd-ddddddd-d", 18)) return 0;
    if (!isBoundaryAt(text, length, 18)) return 0;
    // The year follows the literal prefix "784-" and so starts at offset 4. The final digit is
    // matched as a digit but not computed.
    const int year = readNumber(text, 4, 4);
    return year >= 1898 && year <= 2098 ? 18 : 0;
}

namespace {
// The two Korean rows use the second function column because their validators take the compact
// flag; their lengths list the dashed form first. Lengths and end rules repeat what the functions
// return and test, so a changed layout needs its row changed too.
const ValidatorInfo kRows[] = {
    {"ssn/kr", 2, "validateSsnKr", nullptr, validateSsnKr, EndRule::NoDigitAfter, {14, 13}, 0, 0},
    {"ssn/tw", 3, "validateSsnTw", validateSsnTw, nullptr, EndRule::NoDigitAfter, {10}, 0, 0},
    {"ssn/jp", 4, "validateSsnJp", validateSsnJp, nullptr, EndRule::CleanEnd, {12}, 0, 0},
    {"ssn/in", 22, "validateSsnIn", validateSsnIn, nullptr, EndRule::CleanEnd, {12, 14}, 0, 0},
    {"id/sg", 34, "validateIdSg", validateIdSg, nullptr, EndRule::CleanEnd, {9}, 0, 0},
    {"id/cn", 36, "validateIdCn", validateIdCn, nullptr, EndRule::CleanEnd, {18}, 0, 0},
    {"id/mo", 37, "validateIdMo", validateIdMo, nullptr, EndRule::CleanEnd, {10}, 0, 0},
    {"id/hk", 38, "validateIdHk", validateIdHk, nullptr, EndRule::CleanEnd, {10, 11}, 0, 0},
    {"id/za", 39, "validateIdZa", validateIdZa, nullptr, EndRule::CleanEnd, {13, 15}, 0, 0},
    {"id/th", 41, "validateIdTh", validateIdTh, nullptr, EndRule::CleanEnd, {13, 17}, 0, 0},
    {"id/kz", 50, "validateIdKz", validateIdKz, nullptr, EndRule::CleanEnd, {12}, 0, 0},
    {"id/my", 51, "validateIdMy", validateIdMy, nullptr, EndRule::CleanEnd, {14}, 0, 0},
    {"id/id", 53, "validateIdId", validateIdId, nullptr, EndRule::CleanEnd, {16}, 0, 0},
    {"id/il", 64, "validateIdIl", validateIdIl, nullptr, EndRule::CleanEnd, {9}, 0, 0},
    {"id/ae", 65, "validateIdAe", validateIdAe, nullptr, EndRule::CleanEnd, {18}, 0, 0},
    {"ssn/kr/frn", 109, "validateSsnKrFrn", nullptr, validateSsnKrFrn, EndRule::NoDigitAfter, {15, 14}, 0, 0},
};
// The row count comes from the array size, so a new row needs no other edit here.
const ValidatorFamily kFamily{"Identity numbers of Asia, Africa and Oceania", kRows, sizeof(kRows) / sizeof(kRows[0])};
}  // namespace

const ValidatorFamily& asiaAfricaOceaniaIdValidators() {
    return kFamily;
}

}  // namespace cap
