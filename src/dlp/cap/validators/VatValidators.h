#pragma once
// Validators of the "vat-number/..." content types: European VAT numbers
// with their country prefix (upper case; for Spain optional and of either
// case), one optional blank between prefix and number (for Germany a blank or
// '-'). The match length counts the prefix. Contract: see ValidatorCommon.h;
// every one requires a clean end after its match.

#include <cstddef>

#include "dlp/cap/validators/ValidatorRegistry.h"

namespace cap {

size_t validateVatIt(const char* text, size_t length);
size_t validateVatGr(const char* text, size_t length);
size_t validateVatFi(const char* text, size_t length);
size_t validateVatLu(const char* text, size_t length);
size_t validateVatIe(const char* text, size_t length);
size_t validateVatSi(const char* text, size_t length);
size_t validateVatDe(const char* text, size_t length);
size_t validateVatPl(const char* text, size_t length);
size_t validateVatEs(const char* text, size_t length);

// Registry rows of this family.
const ValidatorFamily& vatValidators();

}  // namespace cap
