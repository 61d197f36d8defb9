#pragma once
// The "date" content type: numeric dates through a validator (contract: see
// ValidatorCommon.h), and the completion of dates written with an English
// month name, which the month-word matcher of the word list calls with the
// position of the month word it found.

#include <cstddef>

#include "dlp/cap/validators/ValidatorRegistry.h"

namespace cap {

// Day, month and year in one of the orders Y-M-D, D-M-Y or M-D-Y with '-',
// '.' or '/' between the fields (freely mixed): "2020-5-12", "12.05.2020",
// "5/12/20". Returns the date's length (6 to 10) or 0. A four-digit year is
// 1900 to 2034; day and month are checked only as "one of them at most 12,
// the other at most 31", with no calendar test.
size_t validateNumericDate(const char* text, size_t length);

// `word` points at a month word ("January ", "Jan ", ... with its trailing
// blank), `remaining` is the number of bytes from there to the end of the
// buffer and `wordLength` the word's length. After the word it expects
// "D, YYYY" or "DD, YYYY" (day at most 31, year 1910 to 2030) and returns the
// end of the date counted from the start of the word, or 0. Bytes after the
// year are not examined.
size_t matchDayYearAfterMonth(const char* word, size_t remaining, size_t wordLength);

// The same for a four-digit year 1900 to 2030 right after the word: returns
// wordLength + 4, or 0.
size_t matchYearAfterMonth(const char* word, size_t remaining, size_t wordLength);

const ValidatorFamily& dateValidators();

}  // namespace cap
