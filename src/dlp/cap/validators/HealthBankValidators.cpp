#include "dlp/cap/validators/HealthBankValidators.h"

#include "dlp/cap/validators/ValidatorCommon.h"

namespace cap {

namespace {

// Nine digits of an American routing number: prefix outside 13-20, 33-60
// and 80, and the 3, 7, 1 weights summing to a multiple of 10.
bool isUsRoutingNumber(const char* text) {
    uint8_t d[9];
    if (!matchPicture(text, 9, "ddddddddd", 9, d)) return false;
    const int prefix = d[0] * 10 + d[1];
    if ((prefix >= 13 && prefix <= 20) || (prefix >= 33 && prefix <= 60) || prefix == 80) return false;
    static const int kW[9] = {3, 7, 1, 3, 7, 1, 3, 7, 1};
    return weightedSum(d, kW, 9) % 10 == 0;
}

// Canadian institution codes accepted after the leading 0.
bool isCanadianInstitution(char a, char b) {
    switch (a) {
        case '0':
            return b == '0' || b == '1' || b == '3';
        case '1':
            return b == '1' || b == '2' || b == '7';
        case '2':
            return b == '1' || b == '4' || b == '6' || b == '7';
        case '3':
            return b >= '0' && b <= '5';
        case '5':
            return b == '0' || b == '4';
        case '6':
            return b >= '0' && b <= '2';
        case '8':
            return b != '5';
        default:
            return false;
    }
}

bool isCaRoutingNumber(const char* text) {
    return matchPicture(text, 9, "0dddddddd", 9) && isCanadianInstitution(text[1], text[2]);
}

// The account number after a routing number that passed `routingOk`: an
// optional blank or TAB, then 7 to 17 digits that end at the end of the
// buffer or at a separator byte.
size_t bankAccount(const char* text, size_t length, bool (*routingOk)(const char*)) {
    if (length < 16 || !routingOk(text)) return 0;
    size_t pos = 9;
    if (text[pos] == ' ' || text[pos] == '\t') ++pos;
    const size_t first = pos;
    for (; pos < length && isDigit(text[pos]); ++pos)
        if (pos - first == 17) return 0;  // an eighteenth digit
    if (pos - first < 7) return 0;
    return isBoundaryAt(text, length, pos) ? pos : 0;
}

}  // namespace

size_t validateHealthInsuranceKr(const char* text, size_t length) {
    if (!matchPicture(text, length, "d-dddddddddd", 12)) return 0;
    if (!isBoundaryAt(text, length, 12)) return 0;
    return text[0] != '0' && text[0] != '4' ? 12 : 0;
}

size_t validateHealthInsuranceCa(const char* text, size_t length) {
    uint8_t d[10];
    if (!matchPicture(text, length, "dddddddddd", 10, d)) return 0;
    if (!isBoundaryAt(text, length, 10)) return 0;
    return luhnValid(d, 10) ? 10 : 0;
}

size_t validateHealthInsuranceAu(const char* text, size_t length) {
    uint8_t d[9];
    if (!matchPicture(text, length, "ddddddddd", 9, d)) return 0;
    if (!isBoundaryAt(text, length, 9)) return 0;
    if (d[0] < 2 || d[0] > 6) return 0;
    static const int kW[8] = {1, 3, 7, 9, 1, 3, 7, 9};
    const int s = weightedSum(d, kW, 8);
    return s != 0 && d[8] == s % 10 ? 9 : 0;
}

size_t validateHealthInsuranceGb(const char* text, size_t length) {
    uint8_t d[10];
    if (!matchPicture(text, length, "dddddddddd", 10, d)) return 0;
    if (!isBoundaryAt(text, length, 10)) return 0;
    static const int kW[9] = {10, 9, 8, 7, 6, 5, 4, 3, 2};
    const int s = weightedSum(d, kW, 9);
    if (s == 0) return 0;
    const int r = s % 11;
    const int c = r == 0 ? 0 : 11 - r;
    return c != 10 && d[9] == c ? 10 : 0;
}

size_t validateBankAccountUs(const char* text, size_t length) {
    return bankAccount(text, length, isUsRoutingNumber);
}

size_t validateBankAccountCa(const char* text, size_t length) {
    return bankAccount(text, length, isCaRoutingNumber);
}

namespace {
const ValidatorInfo kRows[] = {
    {"health-insurance-number/kr",
     71,
     "validateHealthInsuranceKr",
     validateHealthInsuranceKr,
     nullptr,
     EndRule::CleanEnd,
     {12},
     0,
     0},
    {"health-insurance-number/au",
     73,
     "validateHealthInsuranceAu",
     validateHealthInsuranceAu,
     nullptr,
     EndRule::CleanEnd,
     {9},
     0,
     0},
    {"health-insurance-number/gb",
     74,
     "validateHealthInsuranceGb",
     validateHealthInsuranceGb,
     nullptr,
     EndRule::CleanEnd,
     {10},
     0,
     0},
    {"health-insurance-number/ca",
     75,
     "validateHealthInsuranceCa",
     validateHealthInsuranceCa,
     nullptr,
     EndRule::CleanEnd,
     {10},
     0,
     0},
    {"bank-account/ca", 84, "validateBankAccountCa", validateBankAccountCa, nullptr, EndRule::CleanEnd, {}, 16, 27},
    {"bank-account/us", 85, "validateBankAccountUs", validateBankAccountUs, nullptr, EndRule::CleanEnd, {}, 16, 27},
};
const ValidatorFamily kFamily{"Health-insurance and bank-account numbers", kRows, sizeof(kRows) / sizeof(kRows[0])};
}  // namespace

const ValidatorFamily& healthBankValidators() {
    return kFamily;
}

}  // namespace cap
