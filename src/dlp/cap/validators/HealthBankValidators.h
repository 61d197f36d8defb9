#pragma once
// Validators of health-insurance numbers (Korea, Canada, Australia, the
// United Kingdom) and of bank accounts (United States, Canada): a routing
// number followed by an account number of 7 to 17 digits, so their match
// length depends on the input. Contract: see ValidatorCommon.h.

#include <cstddef>

#include "dlp/cap/validators/ValidatorRegistry.h"

namespace cap {

size_t validateHealthInsuranceKr(const char* text, size_t length);
size_t validateHealthInsuranceCa(const char* text, size_t length);
size_t validateHealthInsuranceAu(const char* text, size_t length);
size_t validateHealthInsuranceGb(const char* text, size_t length);
size_t validateBankAccountUs(const char* text, size_t length);
size_t validateBankAccountCa(const char* text, size_t length);

const ValidatorFamily& healthBankValidators();

}  // namespace cap
