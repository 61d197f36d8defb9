#include "dlp/cap/detectors/Isbn.h"

#include "dlp/cap/validators/ValidatorCommon.h"

namespace cap {

namespace {

bool allDigits(const char* text, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!isDigit(text[i])) return false;
    return true;
}

}  // namespace

size_t checkIsbn13(const char* text, size_t length) {
    if (text == nullptr || length < 13) return 0;
    const size_t n = allDigits(text, 13) ? 13 : 17;
    if (length < n) return 0;
    if (!isBoundaryAt(text, length, n)) return 0;
    if (text[0] != '9' || text[1] != '7' || (text[2] != '8' && text[2] != '9')) return 0;

    uint8_t digits[13] = {9, 7, static_cast<uint8_t>(text[2] - '0')};
    size_t count = 3, blanks = 0, hyphens = 0;
    for (size_t i = 3; i < n; ++i) {
        const char c = text[i];
        if (isDigit(c)) {
            if (count == 13) return 0;
            digits[count++] = static_cast<uint8_t>(c - '0');
        } else if (c == ' ') {
            ++blanks;
        } else if (c == '-') {
            ++hyphens;
        } else {
            return 0;
        }
    }
    if (count != 13) return 0;
    if ((blanks != 0 && blanks != 4) || (hyphens != 0 && hyphens != 4)) return 0;

    int sum = 0;
    for (size_t i = 0; i < 13; ++i) sum += digits[i] * (i % 2 == 0 ? 1 : 3);
    return sum % 10 == 0 ? n : 0;
}

size_t checkIsbn10(const char* text, size_t length) {
    if (text == nullptr || length < 10) return 0;
    const bool shortForm = allDigits(text, 10) || (allDigits(text, 9) && text[9] == 'X');
    const size_t n = shortForm ? 10 : 13;
    if (length < n) return 0;
    if (!isBoundaryAt(text, length, n)) return 0;

    uint8_t digits[10] = {};
    size_t count = 0, blanks = 0, hyphens = 0, zeros = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (isDigit(c)) {
            if (count == 10) return 0;
            digits[count++] = static_cast<uint8_t>(c - '0');
            if (c == '0') ++zeros;
        } else if (c == ' ') {
            ++blanks;
        } else if (c == '-') {
            ++hyphens;
        } else if (c != 'X' || !shortForm || i != n - 1) {
            return 0;
        }
    }
    const bool checkX = text[n - 1] == 'X';
    if (count < 9 || zeros == 10) return 0;
    if (count == 9 && !checkX) return 0;
    if ((blanks != 0 && blanks != 3) || (hyphens != 0 && hyphens != 3)) return 0;
    // The check character is the last byte: a trailing blank or hyphen has none.
    if (!checkX && !isDigit(text[n - 1])) return 0;

    // Group rule on the first digit and the byte after it.
    size_t first = 0;
    while (!isDigit(text[first])) ++first;
    if (text[first] == '9' && !(text[first + 1] > '4')) return 0;
    if (text[first] == '6' && text[first + 1] > '4') return 0;

    const size_t body = checkX ? count : count - 1;  // digits before the check character
    int sum = 0;
    for (size_t i = 0; i < body; ++i) sum += digits[i] * static_cast<int>(10 - i);
    sum += checkX ? 10 : digits[count - 1];
    if (sum % 11 != 0) return 0;

    bool ascending = body == 9;
    for (size_t i = 0; ascending && i < body; ++i) ascending = digits[i] == i;
    return ascending ? 0 : n;
}

size_t detectIsbn(const char* text, size_t length) {
    const size_t n = checkIsbn13(text, length);
    return n != 0 ? n : checkIsbn10(text, length);
}

}  // namespace cap
