#pragma once
// What every content validator shares: the calling contract, separator bytes,
// the clean-end rule, character classes and the check-digit routines.
//
// A validator looks at the bytes at a candidate start and says how many of
// them form a well-formed, check-digit-correct value of its type:
//
//     size_t n = cap::validateSsnUs(text, length, 0);   // 0 = no match
//
// `text` points at the first byte of the candidate and `length` is the number
// of bytes from there to the end of the buffer. A validator never reads at or
// past text + length, holds no state, allocates nothing, logs nothing and
// takes no locks: any thread may call any validator at any time. The match
// always starts at `text`.
//
// The helpers below keep that promise: every position is tested against the
// length before it is read.

#include <cstddef>
#include <cstdint>

namespace cap {

namespace detail {
// 1 for the separator bytes: NUL, 0x01, TAB..CR, blank, '"', '\'', ',', ':',
// ';', '<', '=', '>' and every byte from 0x7B ('{') upwards.
struct SeparatorTable {
    bool sep[256];
    constexpr SeparatorTable() : sep() {
        const unsigned char listed[] = {0x00, 0x01, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20,
                                        0x22, 0x27, 0x2C, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E};
        for (unsigned char c : listed) sep[c] = true;
        for (int c = 0x7B; c < 256; ++c) sep[c] = true;
    }
};
inline constexpr SeparatorTable kSeparators{};
}  // namespace detail

// True for a byte that splits tokens and ends a match cleanly. '-', '.', '/',
// '(' , ')' and letters are not separators.
inline bool isSeparatorByte(unsigned char c) {
    return detail::kSeparators.sep[c];
}
inline bool isSeparatorByte(char c) {
    return isSeparatorByte(static_cast<unsigned char>(c));
}

// True when `pos` is at or past the end, or the byte there is a separator:
// a match of length `pos` ends cleanly.
inline bool isBoundaryAt(const char* text, size_t length, size_t pos) {
    return pos >= length || isSeparatorByte(text[pos]);
}

// 1800 <= year <= 2100, 1 <= month <= 12 and 1 <= day <= the month's length
// (Gregorian leap years).
bool isValidCalendarDate(int year, int month, int day);

// True when the byte after a match of length `n`, if any, is not '0'-'9'
// (the narrower end rule of some types; letters are accepted).
inline bool noDigitAfter(const char* text, size_t length, size_t n) {
    return n >= length || text[n] < '0' || text[n] > '9';
}

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
inline bool isUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
inline bool isLower(char c) {
    return c >= 'a' && c <= 'z';
}
inline bool isLetter(char c) {
    return isUpper(c) || isLower(c);
}
inline char toUpper(char c) {
    return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

// Digit value of a digit, or 10 for 'A' .. 35 for 'Z' (either case).
inline int alnumValue(char c) {
    return isDigit(c) ? c - '0' : toUpper(c) - 'A' + 10;
}

// Reads `count` digits at text[pos..] as a decimal number; the caller has
// checked that they are digits and inside the buffer.
inline int readNumber(const char* text, size_t pos, size_t count) {
    int v = 0;
    for (size_t i = 0; i < count; ++i) v = v * 10 + (text[pos + i] - '0');
    return v;
}

// Matches the first `n` bytes of the text against a format picture of `n`
// characters: 'd' a digit, 'L' an upper-case letter, 'l' a letter of either
// case, 'A' an upper-case letter or a digit, 'a' a letter of either case or a
// digit; any other picture character stands for itself. False when fewer than
// `n` bytes remain. When `values` is not null it receives, in order, the
// alphanumeric value (alnumValue) of every byte matched by a class character.
// Inline: the validators call it at nearly every token start.
inline bool matchPicture(const char* text, size_t length, const char* picture, size_t n, uint8_t* values = nullptr) {
    if (n > length) return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        bool ok;
        switch (picture[i]) {
            case 'd':
                ok = isDigit(c);
                break;
            case 'L':
                ok = isUpper(c);
                break;
            case 'l':
                ok = isLetter(c);
                break;
            case 'A':
                ok = isUpper(c) || isDigit(c);
                break;
            case 'a':
                ok = isLetter(c) || isDigit(c);
                break;
            default:
                if (c != picture[i]) return false;
                continue;
        }
        if (!ok) return false;
        if (values) *values++ = static_cast<uint8_t>(alnumValue(c));
    }
    return true;
}

// n when the first `n` bytes match the picture (see matchPicture) and the
// match ends cleanly (isBoundaryAt), else 0.
inline size_t matchPictureToBoundary(const char* text, size_t length, const char* picture, size_t n) {
    return matchPicture(text, length, picture, n) && isBoundaryAt(text, length, n) ? n : 0;
}

// Published Luhn (mod 10) test over digit values, the last being the check digit.
bool luhnValid(const uint8_t* digits, size_t count);

// Published Verhoeff test (dihedral group D5) over digit values, the last
// being the check digit.
bool verhoeffValid(const uint8_t* digits, size_t count);

// ISO 7064 MOD 11,10 check digit of `count` digit values.
int iso7064Mod11_10CheckDigit(const uint8_t* digits, size_t count);

// Sum of values[i] * weights[i] for i < count.
inline int weightedSum(const uint8_t* values, const int* weights, size_t count) {
    int s = 0;
    for (size_t i = 0; i < count; ++i) s += values[i] * weights[i];
    return s;
}

// Sum of the decimal digits of a small non-negative number.
inline int digitSum(int v) {
    int s = 0;
    for (; v > 0; v /= 10) s += v % 10;
    return s;
}

}  // namespace cap
