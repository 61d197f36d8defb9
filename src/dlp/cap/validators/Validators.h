#pragma once
// All content validators and the registry that lists them.

#include "dlp/cap/validators/AmericasIdValidators.h"
#include "dlp/cap/validators/EuropeIdValidators.h"
#include "dlp/cap/validators/EuropeSsnValidators.h"
#include "dlp/cap/validators/ValidatorCommon.h"
#include "dlp/cap/validators/ValidatorRegistry.h"
