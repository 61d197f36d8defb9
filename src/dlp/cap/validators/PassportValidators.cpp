#include "dlp/cap/validators/PassportValidators.h"

#include <cstdint>
#include <cstring>

#include "dlp/cap/validators/ValidatorCommon.h"

namespace cap {

namespace {

// True when `c` (compared as upper case) is one of `set`.
inline bool isOneOf(char c, const char* set) {
    return c != '\0' && std::strchr(set, toUpper(c)) != nullptr;
}

// The picture of `n` bytes at the start, then a clean end.
inline bool formatMatches(const char* text, size_t length, const char* picture, size_t n) {
    return matchPicture(text, length, picture, n) && isBoundaryAt(text, length, n);
}

}  // namespace

size_t validatePassportJp(const char* text, size_t length) {
    if (!formatMatches(text, length, "llddddddd", 9)) return 0;
    return isOneOf(text[0], "MT") ? 9 : 0;
}

size_t validatePassportCn(const char* text, size_t length) {
    if (length < 1) return 0;
    size_t n;
    if (isOneOf(text[0], "P"))
        n = 8;
    else if (isOneOf(text[0], "DEGS"))
        n = 9;
    else
        return 0;
    return formatMatches(text, length, "ldddddddd", n) ? n : 0;
}

size_t validatePassportMo(const char* text, size_t length) {
    if (!formatMatches(text, length, "llddddddd", 9)) return 0;
    return toUpper(text[0]) == 'M' && toUpper(text[1]) == 'A' ? 9 : 0;
}

size_t validatePassportHk(const char* text, size_t length) {
    if (!formatMatches(text, length, "ldddddddd", 9)) return 0;
    return toUpper(text[0]) == 'K' ? 9 : 0;
}

size_t validatePassportGb(const char* text, size_t length) {
    return formatMatches(text, length, "ddddddddd", 9) ? 9 : 0;
}

size_t validatePassportFr(const char* text, size_t length) {
    return formatMatches(text, length, "ddllddddd", 9) ? 9 : 0;
}

size_t validatePassportFi(const char* text, size_t length) {
    return formatMatches(text, length, "llddddddd", 9) ? 9 : 0;
}

size_t validatePassportIe(const char* text, size_t length) {
    return formatMatches(text, length, "LLddddddd", 9) ? 9 : 0;
}

size_t validatePassportCa(const char* text, size_t length) {
    uint8_t v[9];
    if (!matchPicture(text, length, "LLddddddd", 9, v)) return 0;
    if (!isBoundaryAt(text, length, 9)) return 0;
    static const int kW[8] = {7, 3, 1, 7, 3, 1, 7, 3};
    return v[8] == weightedSum(v, kW, 8) % 10 ? 9 : 0;
}

size_t validatePassportDe(const char* text, size_t length) {
    if (!formatMatches(text, length, "LAAAAAAAA", 9)) return 0;
    if (!std::strchr("CDEFGHIJKZ", text[0])) return 0;
    int zeros = 0;
    for (int i = 1; i < 9; ++i) {
        const char c = text[i];
        if (isUpper(c) && !std::strchr("CFGHJKLMNPRTVWXYZ", c)) return 0;
        zeros = c == '0' ? zeros + 1 : 0;
        if (zeros == 3) return 0;
    }
    return 9;
}

size_t validatePassportAu(const char* text, size_t length) {
    if (!formatMatches(text, length, "lddddddd", 8)) return 0;
    return isOneOf(text[0], "ABCEGHJLMNPTX") ? 8 : 0;
}

namespace {
const ValidatorInfo kRows[] = {
    {"passport/jp", 111, "validatePassportJp", validatePassportJp, nullptr, EndRule::CleanEnd, {9}, 0, 0},
    {"passport/cn", 112, "validatePassportCn", validatePassportCn, nullptr, EndRule::CleanEnd, {8, 9}, 0, 0},
    {"passport/mo", 113, "validatePassportMo", validatePassportMo, nullptr, EndRule::CleanEnd, {9}, 0, 0},
    {"passport/hk", 114, "validatePassportHk", validatePassportHk, nullptr, EndRule::CleanEnd, {9}, 0, 0},
    {"passport/gb", 115, "validatePassportGb", validatePassportGb, nullptr, EndRule::CleanEnd, {9}, 0, 0},
    {"passport/fr", 116, "validatePassportFr", validatePassportFr, nullptr, EndRule::CleanEnd, {9}, 0, 0},
    {"passport/fi", 117, "validatePassportFi", validatePassportFi, nullptr, EndRule::CleanEnd, {9}, 0, 0},
    {"passport/ie", 118, "validatePassportIe", validatePassportIe, nullptr, EndRule::CleanEnd, {9}, 0, 0},
    {"passport/ca", 119, "validatePassportCa", validatePassportCa, nullptr, EndRule::CleanEnd, {9}, 0, 0},
    {"passport/de", 120, "validatePassportDe", validatePassportDe, nullptr, EndRule::CleanEnd, {9}, 0, 0},
    {"passport/au", 121, "validatePassportAu", validatePassportAu, nullptr, EndRule::CleanEnd, {8}, 0, 0},
};
const ValidatorFamily kFamily{"Passport numbers", kRows, sizeof(kRows) / sizeof(kRows[0])};
}  // namespace

const ValidatorFamily& passportValidators() {
    return kFamily;
}

}  // namespace cap
