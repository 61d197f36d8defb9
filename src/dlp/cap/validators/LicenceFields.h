#pragma once
// Field rules shared by the driving-licence validators (both families).
// Callers have checked that the bytes they pass are inside the buffer.

#include "dlp/cap/validators/ValidatorCommon.h"

namespace cap {
namespace licence {

// Name-code value of a letter of either case: A..I 1..9, J..R 1..9,
// S..Z 2..9; 0 for anything else.
inline int nameCodeValue(char c) {
    const char u = toUpper(c);
    if (u >= 'A' && u <= 'I') return u - 'A' + 1;
    if (u >= 'J' && u <= 'R') return u - 'J' + 1;
    if (u >= 'S' && u <= 'Z') return u - 'S' + 2;
    return 0;
}

// Three bytes that are each a digit 0..6, where a 0 is only followed by 0s.
inline bool isSoundexDigits(const char* p) {
    for (int i = 0; i < 3; ++i)
        if (p[i] < '0' || p[i] > '6') return false;
    if (p[0] == '0' && p[1] != '0') return false;
    if (p[1] == '0' && p[2] != '0') return false;
    return true;
}

// Month pair with 50 added for one sex: first digit 0, 1, 5 or 6; after 0 or
// 5 the second is not 0; after 1 or 6 it is at most 2.
inline bool isOffsetMonthPair(char a, char b) {
    if (a == '0' || a == '5') return b != '0';
    if (a == '1' || a == '6') return b <= '2';
    return false;
}

// Day pair: first digit at most 3; after 0 the second is not 0; after 3 it is
// at most 1.
inline bool isDayPair(char a, char b) {
    if (a > '3') return false;
    if (a == '0') return b != '0';
    if (a == '3') return b <= '1';
    return true;
}

// Month pair: first digit at most 1; after 0 the second is not 0; after 1 it
// is at most 2.
inline bool isMonthPair(char a, char b) {
    if (a > '1') return false;
    if (a == '0') return b != '0';
    return b <= '2';
}

// Matches the first `n` bytes against a format picture (see matchPicture) and
// copies the bytes matched by its 'd' positions, in order, into `digits`.
inline bool gatherDigits(const char* text, size_t length, const char* picture, size_t n, char* digits) {
    if (!matchPicture(text, length, picture, n)) return false;
    for (size_t i = 0; i < n; ++i)
        if (picture[i] == 'd') *digits++ = text[i];
    return true;
}

// gatherDigits, and the match ends cleanly (isBoundaryAt).
inline bool takeDigits(const char* text, size_t length, const char* picture, size_t n, char* digits) {
    return gatherDigits(text, length, picture, n, digits) && isBoundaryAt(text, length, n);
}

}  // namespace licence
}  // namespace cap
