#pragma once
// All content validators and the registry that lists them.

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
#include "dlp/cap/validators/ValidatorCommon.h"
#include "dlp/cap/validators/ValidatorRegistry.h"
#include "dlp/cap/validators/VatValidators.h"
