#pragma once
// Byte classes and the counted digit run shared by the word-list matchers.

#include <cstddef>

#include "dlp/cap/validators/ValidatorCommon.h"

namespace matcher_bytes {

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
inline bool isLetter(char c) {
    return cap::isLetter(c);
}
inline bool isLowerLetter(char c) {
    return c >= 'a' && c <= 'z';
}
// TAB to CR and blank.
inline bool isWhitespace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool isSeparator(char c) {
    return cap::isSeparatorByte(c);
}
// Group separators: G3 '-', '.', '_'; G4 adds blank; G6 adds '(' and ')';
// G5 is blank, '(', ')', '-', '.'.
inline bool isG3(char c) {
    return c == '-' || c == '.' || c == '_';
}
inline bool isG4(char c) {
    return isG3(c) || c == ' ';
}
inline bool isG6(char c) {
    return isG4(c) || c == '(' || c == ')';
}
inline bool isG5(char c) {
    return c == ' ' || c == '(' || c == ')' || c == '-' || c == '.';
}

inline bool allDigits(const char* p, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!isDigit(p[i])) return false;
    return true;
}

// Over at most `window` bytes from `p`: digits are counted, a byte of the class
// counts as a separator unless the byte before was one too, anything else ends
// the run. Answers digits + separators once `digits` digits are read, else 0.
inline size_t countedRun(const char* p, size_t window, bool (*isSeparatorClass)(char), size_t digits) {
    size_t seen = 0, separators = 0;
    bool previousSeparator = false;
    for (size_t i = 0; i < window; ++i) {
        if (isDigit(p[i])) {
            previousSeparator = false;
            if (++seen == digits) return seen + separators;
        } else if (!previousSeparator && isSeparatorClass(p[i])) {
            ++separators;
            previousSeparator = true;
        } else {
            return 0;
        }
    }
    return 0;
}

}  // namespace matcher_bytes
