#pragma once
// IBAN checks: the country table whose codes the word list finds, the
// validation of an IBAN at a found code (structure of the account start, then
// the ISO 13616 MOD 97-10 check) and its arithmetic helpers. Pure and
// reentrant; only an out-of-range country index is logged.

#include <cstddef>
#include <cstdint>

#include "dlp/cap/detectors/WordList.h"

// One country of the IBAN table. The account part (after country code and
// check digits) starts with `startCount` letters-or-whitespace when
// `startLetters`, else with `startCount` digits (a whitespace byte among them
// ends the test early).
struct IbanCountry {
    char code[3];
    uint8_t length;  // characters, separators not counted
    bool startLetters;
    uint8_t startCount;
};

constexpr size_t kIbanCountryCount = 75;
constexpr uint32_t kFirstIbanCountryId = 100;

// The table in index order; the string id of entry i is 100 + i.
const IbanCountry* ibanCountries();

// Adds every country code under the current id, which advances by one per code
// (100 to 174 from 100).
void addIbanCountries(WordList& list, uint32_t& stringId, const PolicyPtr& policy);

// `text` points at the country code; `length` holds the bytes available and, on
// success, receives the bytes the IBAN occupies (TAB, blank and '-' between its
// characters included). The country index is the string id minus 100.
bool validateIban(const char* text, uint64_t& length, uint32_t countryIndex);

// Remainder of the decimal number written by the digits of [begin, end) divided
// by `divisor` (0 for an empty range or a divisor below 1).
int decimalStringModulo(const char* begin, const char* end, int divisor);

// True when each of the `count` bytes (at least 1) is an ASCII letter or a
// whitespace byte (TAB to CR, blank).
bool isLettersOnly(const char* p, size_t count);
