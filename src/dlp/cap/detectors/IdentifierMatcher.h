#pragma once
// Identifiers that follow a word-list hit: Chinese foreign and special ids,
// Korean passports and driving licences, six-digit Greek id numbers.
//
// Convention as for the phone matchers: `p` at the matched word (or, where
// said, just after it), `n` bytes available from `p`, `k` the word's length;
// the answer counts from the word's first byte, 0 for no match. No matcher
// reads at or past p + n. Pure and reentrant.

#include <cstddef>

// A three-letter country code followed by 12 digits: k + 12.
size_t matchCnForeignIdDigits(const char* p, size_t n, size_t k);

// A whitespace byte and 'M' or 'H' followed by 10 digits: k + 10.
size_t matchCnSpecialIdDigits(const char* p, size_t n, size_t k);

// A whitespace byte and one letter (8 digits follow) or two letters (7 digits),
// with blanks or hyphens between the digits.
size_t matchKrPassportDigits(const char* p, size_t n, size_t k);

// Called with `p` just after the region name: one optional whitespace byte, then
// ten digits or "dd-dddddd-dd" (blank or hyphen, the same twice).
size_t matchKrDrivingLicenseNumber(const char* p, size_t n, size_t k);

// Called with `p` just after the word: one optional whitespace byte and six digits.
size_t matchSixDigitToken(const char* p, size_t n, size_t k);
