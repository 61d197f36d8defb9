#pragma once
// Validators of the European social-security, national-insurance and
// personal numbers reported under "ssn/..." identifiers. Contract: see
// ValidatorCommon.h (text and bytes to the end in, match length or 0 out).

#include <cstddef>

#include "dlp/cap/validators/ValidatorRegistry.h"

namespace cap {

// United Kingdom national insurance number, number part only: compact 0
// "dd dd dd L" (10 bytes), compact 1 "ddddddL" (7 bytes); the final letter is
// A to D; clean end.
size_t validateSsnGb(const char* text, size_t length, int compact);
// The two prefix letters of a national insurance number (reads exactly two bytes).
bool isValidNinoPrefix(const char* prefix);
// The walker's combination of both at the digit `digitOffset` of a buffer of
// `length` bytes (the byte before the digit is not a digit): chooses the form
// from the byte before the digit, finds the prefix before it and checks the
// byte before the prefix. Returns the length of the whole hit and its start in
// `*matchStart`, or 0.
size_t matchSsnGbWithPrefix(const char* buffer, size_t length, size_t digitOffset, size_t* matchStart);

size_t validateSsnRo(const char* text, size_t length);
size_t validateSsnIe(const char* text, size_t length);
size_t validateSsnFr(const char* text, size_t length);
size_t validateSsnDe(const char* text, size_t length);
size_t validateSsnChOld(const char* text, size_t length);
size_t validateSsnChNew(const char* text, size_t length);
size_t validateSsnAt(const char* text, size_t length);
size_t validateSsnLu(const char* text, size_t length);
size_t validateSsnCy(const char* text, size_t length);
size_t validateSsnPl(const char* text, size_t length);
size_t validateSsnRu(const char* text, size_t length);
size_t validateSsnNl(const char* text, size_t length);
size_t validateSsnHu(const char* text, size_t length);
size_t validateSsnGr(const char* text, size_t length);
size_t validateSsnSe(const char* text, size_t length);
size_t validateSsnEs(const char* text, size_t length);
size_t validateSsnEsNie(const char* text, size_t length);

// Registry rows of this family.
const ValidatorFamily& europeSsnValidators();

}  // namespace cap
