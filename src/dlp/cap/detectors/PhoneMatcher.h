#pragma once
// Phone numbers that follow a word-list hit on a dialling prefix or area code.
//
// Common convention: `p` points at the first byte of the matched word, `n` is
// the number of bytes available from `p`, `k` is the word's length. The answer
// is the length of word, separators and number counted from `p`, or 0. No
// matcher reads at or past p + n. Pure and reentrant.

#include <cstddef>

// International prefixes ("+44", "0044", "011-44", "Phone:"): 8 to 11 digits
// after up to four blanks or ':', with single '-', '/' or blank separators and
// balanced parentheses, within 18 bytes of the word.
size_t matchIntlPhoneNumber(const char* p, size_t n, size_t k);

// Korean area, mobile and service codes: a first digit other than 0, then eight
// digits (optionally 4 + separator + 4) not followed by a digit.
size_t matchKrPhoneEightDigits(const char* p, size_t n, size_t k);
// The same with seven digits (3 + 4), after 011, 016-019, 02x or the telephone word.
size_t matchKrPhoneSevenDigits(const char* p, size_t n, size_t k);

// Japanese mobile prefixes 020, 070, 080, 090.
size_t matchJpMobileNumber(const char* p, size_t n, size_t k);
// Japanese four-digit prefixes 0010 to 0990.
size_t matchJpPhoneNumber(const char* p, size_t n, size_t k);

// A '0' after a blank, TAB or line feed: nine more digits with single
// separators, ending cleanly.
size_t matchLocalPhoneNumber(const char* p, size_t n, size_t k);

// Turkish area and mobile codes.
size_t matchTrPhoneNumber(const char* p, size_t n, size_t k);

// Colombian prefixes: eight digits, the first not 0 or 1, at most two separators.
size_t matchCoPhoneNumber(const char* p, size_t n, size_t k);

// Chinese mainland prefixes 086, 0086, (86.
size_t matchCnPhoneNumber(const char* p, size_t n, size_t k);

// Hong Kong and Macao prefixes: eight digits, the first not 0 or 1.
size_t matchHkMoPhoneNumber(const char* p, size_t n, size_t k);
