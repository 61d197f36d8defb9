#pragma once
// Validators of the "passport/..." content types: format tests of the
// passport numbers of eleven countries (only the Canadian number carries a
// check digit). Contract: see ValidatorCommon.h; every one requires a clean
// end after its match.

#include <cstddef>

#include "dlp/cap/validators/ValidatorRegistry.h"

namespace cap {

size_t validatePassportJp(const char* text, size_t length);
size_t validatePassportCn(const char* text, size_t length);
size_t validatePassportMo(const char* text, size_t length);
size_t validatePassportHk(const char* text, size_t length);
size_t validatePassportGb(const char* text, size_t length);
size_t validatePassportFr(const char* text, size_t length);
size_t validatePassportFi(const char* text, size_t length);
size_t validatePassportIe(const char* text, size_t length);
size_t validatePassportCa(const char* text, size_t length);
size_t validatePassportDe(const char* text, size_t length);
size_t validatePassportAu(const char* text, size_t length);

// Registry rows of this family.
const ValidatorFamily& passportValidators();

}  // namespace cap
