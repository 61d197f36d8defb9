#pragma once
// Validators of the phone numbers of Germany, Brazil, Ukraine, India and the
// United States, and the small operations they share. Contract: see
// ValidatorCommon.h; unlike the identifier validators they walk a variable
// layout (area codes in parentheses, group separators, country prefixes).
// Code keys are built in fixed char arrays on the stack: nothing here
// allocates.

#include <cstddef>

#include "dlp/cap/validators/ValidatorRegistry.h"

namespace cap {

// A sorted list of codes of two or three digits, searched by bisection.
struct PhoneCodeList {
    const char* const* codes;
    size_t count;
};

// Ukrainian two-digit codes (47).
const PhoneCodeList& ukrainianPhoneCodes();
// Indian area codes of two (8) and three (51) digits.
const PhoneCodeList& indianAreaCodes2();
const PhoneCodeList& indianAreaCodes3();
// United States area codes that are rejected (234).
const PhoneCodeList& rejectedUsAreaCodes();

// True when `key` (a NUL-terminated string) is one of the codes of a list of
// two-digit (containsCode2) or three-digit (containsCode3) codes; exact match.
bool containsCode2(const PhoneCodeList& list, const char* key);
bool containsCode3(const PhoneCodeList& list, const char* key);

// How many bytes separate two digit groups at `p`, with `remaining` bytes
// from `p` to the end of the buffer: 0 when the byte is a digit; 1 for '-'
// or a blank followed by a digit; 3 for blank, '-', blank followed by a
// digit; -1 for anything else (also when the bytes run out).
int phoneGroupSeparator(const char* p, size_t remaining);

size_t validatePhoneDe(const char* text, size_t length);
size_t validatePhoneBr(const char* text, size_t length);
size_t validatePhoneUa(const char* text, size_t length);
size_t validatePhoneIn(const char* text, size_t length);
size_t validatePhoneUs(const char* text, size_t length);

const ValidatorFamily& phoneValidators();

}  // namespace cap
