/*
 * Recognises national identity numbers at the start of a text. A validator first matches the
 * layout, which also fills an array where the values of digits and letters are needed, then
 * requires a boundary after the match, and only then works on dates, number ranges and check
 * digits. It returns the matched length, or 0 at the first failed test, so later steps may rely on
 * the earlier ones. The validators share constants but no changing state, and a table lists them
 * with their identifiers.
 */
#include "dlp/cap/validators/EuropeIdValidators.h"

#include "dlp/cap/validators/ValidatorCommon.h"

namespace cap {

namespace {

// Finnish control characters, by N mod 31.
const char kFinnishControl[] = "0123456789ABCDEFHJKLMNPRSTUVWXY";

// Italian values at odd positions: digits 0-9, then letters A-Z.
const int kItalianOddDigits[10] = {1, 0, 5, 7, 9, 13, 15, 17, 19, 21};
const int kItalianOddLetters[26] = {1,  0,  5, 7, 9, 13, 15, 17, 19, 21, 2,  4,  18,
                                    20, 11, 3, 6, 8, 12, 14, 16, 10, 22, 25, 24, 23};
// One letter for each month in calendar order, A for January to T for December.
const char kItalianMonths[] = "ABCDEHLMPRST";

inline bool isPortugueseSeparator(char c) {
    return c == ' ' || c == '-';
}

// 11 - sum mod 11 with 11 read as 0; -1 when it is 10 or the sum is 0.
int norwegianCheck(const uint8_t* d, const int* w, int count) {
    const int s = weightedSum(d, w, static_cast<size_t>(count));
    // All the weights in use are positive, so a sum of 0 means that every weighted digit is zero;
    // without this test such digits would get the check digit 0.
    if (s == 0) return -1;
    const int k = 11 - s % 11;
    if (k == 10) return -1;
    return k == 11 ? 0 : k;
}

// German identity cards: the tenth value is the weighted sum (7, 3, 1, ...)
// of the first nine mod 10; a sum of 0 is refused.
bool germanCheckValid(const uint8_t v[10]) {
    // With A read as 10, "A12345678" adds up to 184, so the tenth value must be 4.
    static const int kW[9] = {7, 3, 1, 7, 3, 1, 7, 3, 1};
    const int s = weightedSum(v, kW, 9);
    return s != 0 && v[9] == s % 10;
}

}  // namespace

size_t validateIdDeNew(const char* text, size_t length) {
    uint8_t v[10];
    if (!matchPicture(text, length, "AAAAAAAAAd", 10, v)) return 0;
    if (!isBoundaryAt(text, length, 10)) return 0;
    bool letter = false;
    // At least one letter is required, so ten plain digits are left to validateIdDeOld, which
    // applies the same check.
    for (int i = 0; i < 9; ++i) letter = letter || isUpper(text[i]);
    if (!letter) return 0;
    return germanCheckValid(v) ? 10 : 0;
}

size_t validateIdDeOld(const char* text, size_t length) {
    uint8_t d[10];
    if (!matchPicture(text, length, "dddddddddd", 10, d)) return 0;
    if (!isBoundaryAt(text, length, 10)) return 0;
    return germanCheckValid(d) ? 10 : 0;
}

size_t validateIdPl(const char* text, size_t length) {
    uint8_t v[9];
    if (!matchPicture(text, length, "LLLdddddd", 9, v)) return 0;
    if (!isBoundaryAt(text, length, 9)) return 0;
    // The fourth character is the check digit and takes no weight; the row 7, 3, 1 goes on past
    // it. "ABC523456" adds up to 195, which asks for the 5 in that place.
    const int s = 7 * v[0] + 3 * v[1] + v[2] + 7 * v[4] + 3 * v[5] + v[6] + 7 * v[7] + 3 * v[8];
    return v[3] == s % 10 ? 9 : 0;
}

size_t validateIdTr(const char* text, size_t length) {
    uint8_t d[11];
    if (!matchPicture(text, length, "ddddddddddd", 11, d)) return 0;
    if (!isBoundaryAt(text, length, 11)) return 0;
    if (d[0] == 0) return 0;
    const int odd = d[0] + d[2] + d[4] + d[6] + d[8];
    const int even = d[1] + d[3] + d[5] + d[7];
    // Weight 9 acts as minus 1 modulo 10 and keeps the sum from going negative. 123456789 has odd
    // 25 and even 20: 355 gives 5 and 8 * 25 gives 0, so 12345678950 passes.
    if (d[9] != (7 * odd + 9 * even) % 10) return 0;
    return d[10] == (8 * odd) % 10 ? 11 : 0;
}

size_t validateIdYu(const char* text, size_t length) {
    uint8_t d[13];
    if (!matchPicture(text, length, "ddddddddddddd", 13, d)) return 0;
    if (!isBoundaryAt(text, length, 13)) return 0;
    const int day = d[0] * 10 + d[1], month = d[2] * 10 + d[3], year = readNumber(text, 4, 3);
    if (day < 1 || day > 31 || month < 1 || month > 12) return 0;
    // The year is written with three digits: 985 is 1985 and 006 is 2006, while 101 to 799 are
    // refused.
    if (!(year <= 100 || year >= 800)) return 0;
    const int s = 7 * (d[0] + d[6]) + 6 * (d[1] + d[7]) + 5 * (d[2] + d[8]) + 4 * (d[3] + d[9]) + 3 * (d[4] + d[10]) +
                  2 * (d[5] + d[11]);
    // A sum of 82 leaves 5 and asks for 6; remainders 0 and 1 give 11 and 10, which are both
    // written 0.
    const int m = 11 - s % 11;
    return d[12] == (m <= 9 ? m : 0) ? 13 : 0;
}

size_t validateIdBg(const char* text, size_t length) {
    uint8_t d[10];
    if (!matchPicture(text, length, "dddddddddd", 10, d)) return 0;
    if (!isBoundaryAt(text, length, 10)) return 0;
    int year = d[0] * 10 + d[1], month = d[2] * 10 + d[3];
    // The month also tells the century: 41 with year 06 is January 2006, and 21 is January of
    // 18yy. Impossible months such as 13 go through here and fail in the date test.
    if (month < 20) {
        year += 1900;
    } else if (month < 40) {
        month -= 20;
        year += 1800;
    } else {
        month -= 40;
        year += 2000;
    }
    if (!isValidCalendarDate(year, month, d[4] * 10 + d[5])) return 0;
    static const int kW[9] = {2, 4, 8, 5, 10, 9, 7, 3, 6};
    const int s = weightedSum(d, kW, 9);
    if (s == 0) return 0;
    return d[9] == s % 11 % 10 ? 10 : 0;
}

size_t validateIdHr(const char* text, size_t length) {
    uint8_t d[11];
    if (!matchPicture(text, length, "ddddddddddd", 11, d)) return 0;
    if (!isBoundaryAt(text, length, 11)) return 0;
    // Beyond the shape, the check digit is the whole test: ISO 7064 MOD 11,10 over the first ten
    // digits.
    return d[10] == iso7064Mod11_10CheckDigit(d, 10) ? 11 : 0;
}

size_t validateIdEeLt(const char* text, size_t length) {
    uint8_t d[11];
    if (!matchPicture(text, length, "ddddddddddd", 11, d)) return 0;
    if (!isBoundaryAt(text, length, 11)) return 0;
    if (d[0] < 1 || d[0] > 7) return 0;
    const int month = d[3] * 10 + d[4], day = d[5] * 10 + d[6];
    if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
    static const int kW1[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 1};
    static const int kW2[10] = {3, 4, 5, 6, 7, 8, 9, 1, 2, 3};
    int r = weightedSum(d, kW1, 10) % 11;
    // The second row of weights is used only when the first leaves 10; if it leaves 10 too, the
    // digit is 0. A first sum of 108 leaves 9 and is final.
    if (r == 10) r = weightedSum(d, kW2, 10) % 11 % 10;
    return d[10] == r ? 11 : 0;
}

size_t validateIdIs(const char* text, size_t length) {
    const bool dashed = length > 6 && text[6] == '-';
    const size_t n = dashed ? 11 : 10;
    uint8_t d[10];
    if (!matchPicture(text, length, dashed ? "dddddd-dddd" : "dddddddddd", n, d)) return 0;
    if (!isBoundaryAt(text, length, n)) return 0;
    int day = d[0] * 10 + d[1];
    // Organisations have their day raised by 40, so 41 to 71 are read as 1 to 31; 32 to 40 are
    // refused.
    if (day >= 41 && day <= 71)
        day -= 40;
    else if (day < 1 || day > 31)
        return 0;
    int year = d[4] * 10 + d[5];
    // The last digit gives the century and takes no part in the check.
    if (d[9] == 9)
        year += 1900;
    else if (d[9] == 0)
        year += 2000;
    else
        return 0;
    if (!isValidCalendarDate(year, d[2] * 10 + d[3], day)) return 0;
    static const int kW[8] = {3, 2, 7, 6, 5, 4, 3, 2};
    const int s = weightedSum(d, kW, 8);
    if (s == 0) return 0;
    // A sum of 79 leaves 2 and asks for 9 as the ninth digit; a remainder of 1 would need 10,
    // which no digit can show.
    int k = 11 - s % 11;
    if (k == 11) k = 0;
    return k != 10 && d[8] == k ? n : 0;
}

bool portugueseCitizenCardCheck(const uint8_t values[12]) {
    int sum = 0;
    for (int i = 0; i < 12; ++i) {
        int v = values[i];
        // An odd distance from the last value means doubling. Letters go through the same steps: A
        // is 10, doubled 20, less 9 is 11. The 9 is taken off once only, so this is not a digit
        // sum.
        if ((11 - i) % 2 == 1) {
            v *= 2;
            if (v > 9) v -= 9;
        }
        sum += v;
    }
    return sum % 10 == 0;
}

size_t validateIdPt(const char* text, size_t length) {
    uint8_t v[12];
    if (!matchPicture(text, length, "dddddddd", 8, v)) return 0;
    size_t pos = 8;
    // Each separator is optional on its own, which gives 12 to 14 characters. pos moves only past
    // bytes known to exist, so length - pos cannot wrap below zero.
    if (pos < length && isPortugueseSeparator(text[pos])) ++pos;
    if (!matchPicture(text + pos, length - pos, "d", 1, v + 8)) return 0;
    ++pos;
    if (pos < length && isPortugueseSeparator(text[pos])) ++pos;
    if (!matchPicture(text + pos, length - pos, "AAd", 3, v + 9)) return 0;
    pos += 3;
    if (!isBoundaryAt(text, length, pos)) return 0;
    return portugueseCitizenCardCheck(v) ? pos : 0;
}

size_t validateIdLv(const char* text, size_t length) {
    const bool dashed = length > 6 && text[6] == '-';
    const size_t n = dashed ? 12 : 11;
    uint8_t d[11];
    if (!matchPicture(text, length, dashed ? "dddddd-ddddd" : "ddddddddddd", n, d)) return 0;
    if (!isBoundaryAt(text, length, n)) return 0;
    // Runs that no real code contains: 8 rising, 8 falling, 8 repeating
    // every second digit, 9 repeating every third digit.
    int rising = 1, falling = 1, period2 = 2, period3 = 3;
    for (int i = 1; i < 11; ++i) {
        // An equal neighbour continues both runs, so 00112233 counts as 8 rising. The period
        // counters start at 2 and 3 because the first digits have nothing to repeat; 12121212
        // brings period2 to 8.
        rising = d[i] >= d[i - 1] ? rising + 1 : 1;
        falling = d[i] <= d[i - 1] ? falling + 1 : 1;
        if (i >= 2) period2 = d[i] == d[i - 2] ? period2 + 1 : 2;
        if (i >= 3) period3 = d[i] == d[i - 3] ? period3 + 1 : 3;
        if (rising >= 8 || falling >= 8 || period2 >= 8 || period3 >= 9) return 0;
    }
    // Numbers that begin with 32 carry no birth date, so they are accepted on shape and runs
    // alone; the date test below would refuse day 32.
    if (d[0] == 3 && d[1] == 2) return n;
    // d[6] is the century: 0 for 18yy, 1 for 19yy, 2 for 20yy.
    const int year = 1800 + 100 * d[6] + d[4] * 10 + d[5];
    if (!isValidCalendarDate(year, d[2] * 10 + d[3], d[0] * 10 + d[1])) return 0;
    static const int kW[10] = {1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    // The control digit brings the sum to 1 modulo 11: when the first ten digits give 40 it must
    // be 5, as 45 leaves 1.
    const int s = weightedSum(d, kW, 10) + d[10];
    return s != 0 && s % 11 == 1 ? n : 0;
}

size_t validateIdFi(const char* text, size_t length) {
    if (length < 11) return 0;
    int century;
    switch (text[6]) {
        case '+':
            century = 1800;
            break;
        case '-':
            century = 1900;
            break;
        case 'A':
            century = 2000;
            break;
        default:
            return 0;
    }
    uint8_t d[10];
    // Matching in two pieces around the century sign lets d[0] to d[8] run on without a gap for
    // the division below.
    if (!matchPicture(text, length, "dddddd", 6, d) || !matchPicture(text + 7, length - 7, "dddA", 4, d + 6)) return 0;
    if (!isBoundaryAt(text, length, 11)) return 0;
    if (!isValidCalendarDate(century + d[4] * 10 + d[5], d[2] * 10 + d[3], d[0] * 10 + d[1])) return 0;
    uint32_t number = 0;
    for (int i = 0; i < 9; ++i) number = number * 10 + d[i];
    // For 131052-308T, 131052308 mod 31 is 25, and the table holds T there.
    return text[10] == kFinnishControl[number % 31] ? 11 : 0;
}

size_t validateIdCz(const char* text, size_t length) {
    uint8_t d[10];
    if (!matchPicture(text, length, "dddddd/dddd", 11, d)) return 0;
    if (!isBoundaryAt(text, length, 11)) return 0;
    const int yy = d[0] * 10 + d[1], day = d[4] * 10 + d[5];
    int month = d[2] * 10 + d[3];
    if (month > 50) month -= 50;
    // Two digits leave the century open, so one century in which the date exists is enough.
    if (!isValidCalendarDate(1800 + yy, month, day) && !isValidCalendarDate(1900 + yy, month, day) &&
        !isValidCalendarDate(2000 + yy, month, day))
        return 0;
    // Ten digits can exceed 32 bits, hence the 64-bit number. 736028/5163 passes: month 60 is
    // October of a woman's number, and 7360285163 is 11 * 669116833.
    uint64_t number = 0;
    for (int i = 0; i < 10; ++i) number = number * 10 + d[i];
    return number % 11 == 0 ? 11 : 0;
}

size_t validateIdBe(const char* text, size_t length) {
    uint8_t d[12];
    if (!matchPicture(text, length, "ddd-ddddddd-dd", 14, d)) return 0;
    if (!isBoundaryAt(text, length, 14)) return 0;
    uint64_t number = 0;
    for (int i = 0; i < 10; ++i) number = number * 10 + d[i];
    // 100 mod 97 is 3, so 000-0000100-03 passes. The remainder is at most 96, so endings 97 to 99
    // never do.
    return static_cast<uint64_t>(d[10] * 10 + d[11]) == number % 97 ? 14 : 0;
}

size_t validateIdDk(const char* text, size_t length) {
    uint8_t d[10];
    if (!matchPicture(text, length, "dddddd-dddd", 11, d)) return 0;
    if (!isBoundaryAt(text, length, 11)) return 0;
    if (d[0] == 0) return 0;
    const int day = d[0] * 10 + d[1], month = d[2] * 10 + d[3], yy = d[4] * 10 + d[5];
    // 290200 passes through 2000 alone, as 1900 had no 29 February. No check digit is tested.
    return isValidCalendarDate(1900 + yy, month, day) || isValidCalendarDate(2000 + yy, month, day) ? 11 : 0;
}

size_t validateIdFr(const char* text, size_t length) {
    if (!matchPicture(text, length, "ddddaaaddddd", 12)) return 0;
    if (!isBoundaryAt(text, length, 12)) return 0;
    return readNumber(text, 2, 2) <= 12 ? 12 : 0;
}

// The first 15 characters must be digits or capital letters, as the layout in validateIdIt
// ensures, because others would index outside the tables. i counts from 0, so even i are the odd
// positions. A sum of 44 leaves 18 and asks for S.
bool hasItalianFiscalCheckLetter(const char* text) {
    int s = 0;
    for (int i = 0; i < 15; ++i) {
        const char c = text[i];
        if (i % 2 == 0)
            s += isDigit(c) ? kItalianOddDigits[c - '0'] : kItalianOddLetters[c - 'A'];
        else
            s += isDigit(c) ? c - '0' : c - 'A';
    }
    return text[15] == 'A' + s % 26;
}

size_t validateIdIt(const char* text, size_t length) {
    if (!matchPicture(text, length, "LLLLLLddLddLdddL", 16)) return 0;
    if (!isBoundaryAt(text, length, 16)) return 0;
    bool monthOk = false;
    for (const char* m = kItalianMonths; *m; ++m) monthOk = monthOk || text[8] == *m;
    if (!monthOk) return 0;
    const int day = readNumber(text, 9, 2);
    // Women's days are raised by 40: 50 is the 10th.
    if (!((day >= 1 && day <= 31) || (day >= 41 && day <= 71))) return 0;
    return hasItalianFiscalCheckLetter(text) ? 16 : 0;
}

size_t validateIdAl(const char* text, size_t length) {
    uint8_t v[10];
    if (!matchPicture(text, length, "AddddddddL", 10, v)) return 0;
    if (!isBoundaryAt(text, length, 10)) return 0;
    const bool letterFirst = isUpper(text[0]);
    // A letter counts decades from 1900, a digit from 1800: J5 is 1995 and 95 is 1895.
    const int year = letterFirst ? 1900 + 10 * (text[0] - 'A') + v[1] : 1800 + 10 * v[0] + v[1];
    int month = v[2] * 10 + v[3];
    if (month >= 51 && month <= 62)
        month -= 50;
    else if (month < 1 || month > 12)
        return 0;
    if (!isValidCalendarDate(year, month, v[4] * 10 + v[5])) return 0;
    int s = letterFirst ? (text[0] - 'A' + 1) % 23 : v[0];
    // In J50101001P the J counts 10 and the digits, with weights 2 to 9, add 29; 39 leaves 16, the
    // letter P.
    for (int i = 1; i < 9; ++i) s += (i + 1) * v[i];
    if (s == 0) return 0;
    const int r = s % 23;
    return text[9] == (r == 0 ? 'W' : 'A' + r - 1) ? 10 : 0;
}

size_t validateIdNo(const char* text, size_t length) {
    uint8_t d[11];
    if (!matchPicture(text, length, "ddddddddddd", 11, d)) return 0;
    if (!isBoundaryAt(text, length, 11)) return 0;
    const int individual = readNumber(text, 6, 3), yy = d[4] * 10 + d[5];
    int year;
    // The three digits after the date settle the century: 501 with year 07 gives 2007, 501 with 60
    // gives 1860, 950 with 60 gives 1960, and 800 with 45 is refused.
    if (individual <= 499)
        year = 1900 + yy;
    else if (individual <= 749 && yy >= 54)
        year = 1800 + yy;
    else if (yy <= 39)
        year = 2000 + yy;
    else if (individual >= 900)
        year = 1900 + yy;
    else
        return 0;
    if (!isValidCalendarDate(year, d[2] * 10 + d[3], d[0] * 10 + d[1])) return 0;
    static const int kW1[9] = {3, 7, 6, 1, 8, 9, 4, 5, 2};
    static const int kW2[10] = {5, 4, 3, 2, 7, 6, 5, 4, 3, 2};
    const int k1 = norwegianCheck(d, kW1, 9);
    if (k1 < 0 || d[9] != k1) return 0;
    // The second sum includes the first check digit, so that one is tested before. 010107501 sums
    // to 93 and needs 6; with the 6 the second sum is 88, which gives 11, read as 0.
    const int k2 = norwegianCheck(d, kW2, 10);
    return k2 >= 0 && d[10] == k2 ? 11 : 0;
}

namespace {
// Estonia and Lithuania share one validator, so a match alone does not tell the two apart.
const ValidatorInfo kRows[] = {
    {"id/de/new", 33, "validateIdDeNew", validateIdDeNew, nullptr, EndRule::CleanEnd, {10}, 0, 0},
    {"id/de/old", 33, "validateIdDeOld", validateIdDeOld, nullptr, EndRule::CleanEnd, {10}, 0, 0},
    {"id/pl", 35, "validateIdPl", validateIdPl, nullptr, EndRule::CleanEnd, {9}, 0, 0},
    {"id/tr", 40, "validateIdTr", validateIdTr, nullptr, EndRule::CleanEnd, {11}, 0, 0},
    {"id/yu", 42, "validateIdYu", validateIdYu, nullptr, EndRule::CleanEnd, {13}, 0, 0},
    {"id/bg", 43, "validateIdBg", validateIdBg, nullptr, EndRule::CleanEnd, {10}, 0, 0},
    {"id/hr", 44, "validateIdHr", validateIdHr, nullptr, EndRule::CleanEnd, {11}, 0, 0},
    {"id/ee", 45, "validateIdEeLt", validateIdEeLt, nullptr, EndRule::CleanEnd, {11}, 0, 0},
    {"id/lt", 46, "validateIdEeLt", validateIdEeLt, nullptr, EndRule::CleanEnd, {11}, 0, 0},
    {"id/is", 47, "validateIdIs", validateIdIs, nullptr, EndRule::CleanEnd, {10, 11}, 0, 0},
    {"id/pt", 48, "validateIdPt", validateIdPt, nullptr, EndRule::CleanEnd, {12, 13, 14}, 0, 0},
    {"id/lv", 49, "validateIdLv", validateIdLv, nullptr, EndRule::CleanEnd, {11, 12}, 0, 0},
    {"id/fi", 52, "validateIdFi", validateIdFi, nullptr, EndRule::CleanEnd, {11}, 0, 0},
    {"id/cz", 55, "validateIdCz", validateIdCz, nullptr, EndRule::CleanEnd, {11}, 0, 0},
    {"id/be", 56, "validateIdBe", validateIdBe, nullptr, EndRule::CleanEnd, {14}, 0, 0},
    {"id/dk", 57, "validateIdDk", validateIdDk, nullptr, EndRule::CleanEnd, {11}, 0, 0},
    {"id/fr", 60, "validateIdFr", validateIdFr, nullptr, EndRule::CleanEnd, {12}, 0, 0},
    {"id/it", 61, "validateIdIt", validateIdIt, nullptr, EndRule::CleanEnd, {16}, 0, 0},
    {"id/al", 62, "validateIdAl", validateIdAl, nullptr, EndRule::CleanEnd, {10}, 0, 0},
    {"id/no", 63, "validateIdNo", validateIdNo, nullptr, EndRule::CleanEnd, {11}, 0, 0},
};
const ValidatorFamily kFamily{"European identity numbers", kRows, sizeof(kRows) / sizeof(kRows[0])};
}  // namespace

const ValidatorFamily& europeIdValidators() {
    return kFamily;
}

}  // namespace cap
