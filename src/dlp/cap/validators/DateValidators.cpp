/*
 * Recognises dates, either purely numeric ones or the part that follows an English month word. The
 * numeric validator reads through a small bounded reader and is listed in the family table; the
 * two month functions are not in that table and work on the bytes after a word the caller has
 * already found. All three return a length or 0 and keep no state.
 */
#include "dlp/cap/validators/DateValidators.h"

#include "dlp/cap/validators/ValidatorCommon.h"

namespace cap {

namespace {

// Only this many bytes from the candidate start are looked at for the date.
constexpr size_t kDateWindow = 12;

inline bool isDateSeparator(char c) {
    return c == '-' || c == '.' || c == '/';
}

// Reads the bytes of a numeric date inside its window.
class DateReader {
public:
    // Positions at or beyond the limit simply read as "not a digit" and "not a separator", so the
    // parser can probe ahead without length tests of its own. The text is borrowed, not copied.
    DateReader(const char* text, size_t length) : m_text(text), m_limit(length < kDateWindow ? length : kDateWindow) {}

    bool digit(size_t i) const { return i < m_limit && isDigit(m_text[i]); }
    bool separator(size_t i) const { return i < m_limit && isDateSeparator(m_text[i]); }

    // A field of one digit, or two when the byte after the first is a digit.
    bool field(size_t& pos, int& value) const {
        if (!digit(pos)) return false;
        value = m_text[pos++] - '0';
        if (digit(pos)) value = value * 10 + (m_text[pos++] - '0');
        return true;
    }

    // Performs no limit check, so callers test the digits first.
    int number(size_t pos, size_t count) const { return readNumber(m_text, pos, count); }

private:
    const char* m_text;
    size_t m_limit;
};

inline bool isYearInRange(int year) {
    return year >= 1900 && year <= 2034;
}

inline bool fourDigits(const char* p) {
    return isDigit(p[0]) && isDigit(p[1]) && isDigit(p[2]) && isDigit(p[3]);
}

}  // namespace

size_t validateNumericDate(const char* text, size_t length) {
    if (length < 6) return 0;
    const DateReader r(text, length);
    int a = 0, b = 0;
    size_t pos = 0;
    if (r.digit(0) && r.digit(1) && r.digit(2) && r.digit(3) && r.separator(4)) {
        if (!isYearInRange(r.number(0, 4))) return 0;
        pos = 5;
        // The || chain runs left to right and stops at the first failure, so pos++ steps over a
        // separator before the next field is read.
        if (!r.field(pos, a) || !r.separator(pos++) || !r.field(pos, b)) return 0;
    } else {
        if (!r.field(pos, a) || !r.separator(pos++) || !r.field(pos, b) || !r.separator(pos++)) return 0;
        if (!r.digit(pos) || !r.digit(pos + 1)) return 0;
        // Four digits make a full year, otherwise two are taken. "12.05.2020" ends at 10 and
        // "5/12/20" at 7; a third year digit is left for the boundary test.
        if (r.digit(pos + 2) && r.digit(pos + 3)) {
            if (!isYearInRange(r.number(pos, 4))) return 0;
            pos += 4;
        } else {
            pos += 2;
        }
    }
    if (a == 0 || b == 0) return 0;
    // Day and month may come in either order: 13 and 5 pass, 13 and 13 do not.
    if (!((a <= 31 && b <= 12) || (a <= 12 && b <= 31))) return 0;
    return isBoundaryAt(text, length, pos) ? pos : 0;
}

size_t matchDayYearAfterMonth(const char* word, size_t remaining, size_t wordLength) {
    // Must precede the subtraction, which would wrap around in size_t.
    if (wordLength > remaining) return 0;
    const char* p = word + wordLength;
    const size_t left = remaining - wordLength;
    int day;
    size_t yearAt;
    // The length is tested before any byte is read; "D, YYYY" needs 7 bytes. "January 5, 2020" has
    // word length 8 and yearAt 3, giving 15.
    if (left >= 7 && isDigit(p[0]) && p[1] == ',' && p[2] == ' ' && fourDigits(p + 3)) {
        day = p[0] - '0';
        yearAt = 3;
    } else if (left >= 8 && isDigit(p[0]) && isDigit(p[1]) && p[2] == ',' && p[3] == ' ' && fourDigits(p + 4)) {
        day = readNumber(p, 0, 2);
        yearAt = 4;
    } else {
        return 0;
    }
    const int year = readNumber(p, yearAt, 4);
    // Each function has its own year limits: 1905 fails here but passes in matchYearAfterMonth.
    if (day > 31 || year < 1910 || year > 2030) return 0;
    return wordLength + yearAt + 4;
}

size_t matchYearAfterMonth(const char* word, size_t remaining, size_t wordLength) {
    if (wordLength > remaining || remaining - wordLength < 4) return 0;
    const char* p = word + wordLength;
    if (!fourDigits(p)) return 0;
    const int year = readNumber(p, 0, 4);
    return year >= 1900 && year <= 2030 ? wordLength + 4 : 0;
}

namespace {
// The list of exact lengths stays empty; the shortest and longest length, 6 and 10, are given
// instead.
const ValidatorInfo kRows[] = {
    {"date", 79, "validateNumericDate", validateNumericDate, nullptr, EndRule::CleanEnd, {}, 6, 10},
};
const ValidatorFamily kFamily{"Dates", kRows, sizeof(kRows) / sizeof(kRows[0])};
}  // namespace

const ValidatorFamily& dateValidators() {
    return kFamily;
}

}  // namespace cap
