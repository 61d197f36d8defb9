#pragma once
// Validators of the "tax-id/..." content types: taxpayer numbers of Peru,
// Brazil, Ecuador, Australia, Bulgaria, Italy, the United States, India and
// Spain, and the securities-style identifier reported both as "tax-id/us" and
// as "tax-id/intl". Contract: see ValidatorCommon.h. Every one requires a
// clean end after its match (the Bulgarian one narrows it, see below).

#include <cstddef>
#include <cstdint>

#include "dlp/cap/validators/ValidatorRegistry.h"

namespace cap {

// Routing-style number (nine digits, weights 3 7 1), id 23.
size_t validateTaxIdUs(const char* text, size_t length);
// Securities-style identifier (eight letters or digits and a CUSIP check
// digit), id 24 for both "tax-id/us" and "tax-id/intl".
size_t validateTaxIdIntl(const char* text, size_t length);
size_t validateTaxIdIt(const char* text, size_t length);
size_t validateTaxIdPe(const char* text, size_t length);
size_t validateTaxIdEc(const char* text, size_t length);
size_t validateTaxIdAu(const char* text, size_t length);
size_t validateTaxIdBr(const char* text, size_t length);
size_t validateTaxIdEs(const char* text, size_t length);
// Optional "BG", nine digits; the match ends after them at the end of the
// buffer or before TAB, LF, CR or blank, otherwise four more digits and a
// clean end are required.
size_t validateTaxIdBg(const char* text, size_t length);
size_t validateTaxIdIn(const char* text, size_t length);

// Control value D (0-9) of a Spanish company number over its seven digit
// values: digits 2, 4 and 6 plus the digit sums of twice digits 1, 3, 5 and
// 7, D = (10 - total mod 10) mod 10. A digit control equals D, a letter
// control equals spanishCompanyControlLetter(D).
int spanishCompanyControl(const uint8_t digits[7]);
char spanishCompanyControlLetter(int control);
// False for I, K, L, M, O, T, X, Y and Z, which never start a Spanish company
// number.
bool isSpanishCompanyLetter(char letter);
// True for A, B, E and H, whose control is always a digit.
bool spanishCompanyNeedsDigitControl(char letter);

// Registry rows of this family.
const ValidatorFamily& taxIdValidators();

}  // namespace cap
