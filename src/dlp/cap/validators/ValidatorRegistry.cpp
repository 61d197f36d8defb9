#include "dlp/cap/validators/ValidatorRegistry.h"

#include <cstring>

#include "dlp/cap/validators/AmericasIdValidators.h"
#include "dlp/cap/validators/AsiaAfricaOceaniaIdValidators.h"
#include "dlp/cap/validators/DateValidators.h"
#include "dlp/cap/validators/DrivingLicenceValidators.h"
#include "dlp/cap/validators/EuropeIdValidators.h"
#include "dlp/cap/validators/EuropeSsnValidators.h"
#include "dlp/cap/validators/HealthBankValidators.h"
#include "dlp/cap/validators/PassportValidators.h"
#include "dlp/cap/validators/PhoneValidators.h"
#include "dlp/cap/validators/TaxIdValidators.h"
#include "dlp/cap/validators/UsDrivingLicenceValidators.h"
#include "dlp/cap/validators/VatValidators.h"

namespace cap {

bool ValidatorInfo::allowsLength(size_t n) const {
    if (lengths[0] != 0) {
        for (uint8_t l : lengths) {
            if (l == 0) break;
            if (n == l) return true;
        }
        return false;
    }
    return n >= minLength && (maxLength == 0 || n <= maxLength);
}

const ValidatorFamily* validatorFamilies(size_t* count) {
    // One line per family source file.
    static const ValidatorFamily kFamilies[] = {
        europeSsnValidators(),
        europeIdValidators(),
        americasIdValidators(),
        asiaAfricaOceaniaIdValidators(),
        taxIdValidators(),
        vatValidators(),
        passportValidators(),
        drivingLicenceValidators(),
        usDrivingLicenceValidators(),
        healthBankValidators(),
        phoneValidators(),
        dateValidators(),
    };
    if (count) *count = sizeof(kFamilies) / sizeof(kFamilies[0]);
    return kFamilies;
}

size_t findValidators(const char* contentType, const ValidatorInfo** out, size_t max) {
    size_t found = 0;
    forEachValidator([&](const ValidatorInfo& v) {
        if (std::strcmp(v.contentType, contentType) != 0) return;
        if (found < max) out[found] = &v;
        ++found;
    });
    return found;
}

const ValidatorInfo* findValidatorByName(const char* name) {
    const ValidatorInfo* hit = nullptr;
    forEachValidator([&](const ValidatorInfo& v) {
        if (!hit && std::strcmp(v.name, name) == 0) hit = &v;
    });
    return hit;
}

}  // namespace cap
