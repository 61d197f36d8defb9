#pragma once
// Validators of the social-security and identity numbers of South Korea,
// Japan, India, Taiwan, South Africa, Thailand, Kazakhstan, Malaysia,
// Indonesia, Israel, the United Arab Emirates, Singapore, mainland China,
// Macao and Hong Kong. Contract: see ValidatorCommon.h (text and bytes to the
// end in, match length or 0 out).

#include <cstddef>

#include "dlp/cap/validators/ValidatorRegistry.h"

namespace cap {

// Korean resident registration number: compact 0 "YYMMDD-GNNNNNC" (14 bytes),
// compact 1 thirteen digits; no digit after.
size_t validateSsnKr(const char* text, size_t length, int compact);
// Korean foreigner registration number: compact 0 six digits, '-', eight
// digits (15 bytes), compact 1 fourteen digits; no digit after.
size_t validateSsnKrFrn(const char* text, size_t length, int compact);
// Taiwanese national identity number (letter, 1 or 2, eight digits); no digit after.
size_t validateSsnTw(const char* text, size_t length);
// The validators below require a clean end.
size_t validateSsnJp(const char* text, size_t length);
size_t validateSsnIn(const char* text, size_t length);
size_t validateIdSg(const char* text, size_t length);
size_t validateIdCn(const char* text, size_t length);
size_t validateIdMo(const char* text, size_t length);
size_t validateIdHk(const char* text, size_t length);
size_t validateIdZa(const char* text, size_t length);
size_t validateIdTh(const char* text, size_t length);
size_t validateIdKz(const char* text, size_t length);
size_t validateIdMy(const char* text, size_t length);
size_t validateIdId(const char* text, size_t length);
size_t validateIdIl(const char* text, size_t length);
size_t validateIdAe(const char* text, size_t length);

// Registry rows of this family.
const ValidatorFamily& asiaAfricaOceaniaIdValidators();

}  // namespace cap
