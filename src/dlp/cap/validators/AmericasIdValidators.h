#pragma once
// Validators of the social-security and identity numbers of the Americas.
// Contract: see ValidatorCommon.h.

#include <cstddef>

#include "dlp/cap/validators/ValidatorRegistry.h"

namespace cap {

// compact 0 "ddd-dd-dddd" (11 bytes), compact 1 nine digits; no digit after.
size_t validateSsnUs(const char* text, size_t length, int compact);
size_t validateSsnCa(const char* text, size_t length);
size_t validateIdBr(const char* text, size_t length);
size_t validateIdPe(const char* text, size_t length);
size_t validateIdCl(const char* text, size_t length);
size_t validateIdMx(const char* text, size_t length);
size_t validateIdEc(const char* text, size_t length);
size_t validateIdAr(const char* text, size_t length);

const ValidatorFamily& americasIdValidators();

}  // namespace cap
