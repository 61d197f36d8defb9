#pragma once
// Validators of the European (and Turkish) identity numbers reported under
// "id/..." identifiers. Contract: see ValidatorCommon.h. Every one requires a
// clean end after its match.

#include <cstddef>
#include <cstdint>

#include "dlp/cap/validators/ValidatorRegistry.h"

namespace cap {

size_t validateIdDeNew(const char* text, size_t length);
size_t validateIdDeOld(const char* text, size_t length);
size_t validateIdPl(const char* text, size_t length);
size_t validateIdTr(const char* text, size_t length);
size_t validateIdYu(const char* text, size_t length);
size_t validateIdBg(const char* text, size_t length);
size_t validateIdHr(const char* text, size_t length);
// Serves both "id/ee" and "id/lt".
size_t validateIdEeLt(const char* text, size_t length);
size_t validateIdIs(const char* text, size_t length);
size_t validateIdPt(const char* text, size_t length);
size_t validateIdLv(const char* text, size_t length);
size_t validateIdFi(const char* text, size_t length);
size_t validateIdCz(const char* text, size_t length);
size_t validateIdBe(const char* text, size_t length);
size_t validateIdDk(const char* text, size_t length);
size_t validateIdFr(const char* text, size_t length);
// True when the 16th character of an Italian fiscal code (16 readable bytes)
// is the check letter of the first 15.
bool hasItalianFiscalCheckLetter(const char* text);
size_t validateIdIt(const char* text, size_t length);
size_t validateIdAl(const char* text, size_t length);
size_t validateIdNo(const char* text, size_t length);

// The citizen-card check over twelve values (a digit its value, a letter
// A = 10 .. Z = 35, separators removed): from the right, every second value
// starting with the one left of the check digit is doubled (9 subtracted when
// above 9); the total must be divisible by 10.
bool portugueseCitizenCardCheck(const uint8_t values[12]);

const ValidatorFamily& europeIdValidators();

}  // namespace cap
