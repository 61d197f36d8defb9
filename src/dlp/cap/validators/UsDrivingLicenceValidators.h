#pragma once
// Validators of the driving licences of twenty states of the United States.
// Contract: see ValidatorCommon.h. Every validator here requires a clean end
// after its match; letters are accepted in either case.

#include <cstddef>

#include "dlp/cap/validators/ValidatorRegistry.h"

namespace cap {

size_t validateDrivingLicenseUsNyc(const char* text, size_t length);
size_t validateDrivingLicenseUsFl(const char* text, size_t length);
size_t validateDrivingLicenseUsMi(const char* text, size_t length);
size_t validateDrivingLicenseUsMn(const char* text, size_t length);
size_t validateDrivingLicenseUsIl(const char* text, size_t length);
size_t validateDrivingLicenseUsNj(const char* text, size_t length);
size_t validateDrivingLicenseUsWa(const char* text, size_t length);
size_t validateDrivingLicenseUsWi(const char* text, size_t length);
size_t validateDrivingLicenseUsMd(const char* text, size_t length);
size_t validateDrivingLicenseUsNh(const char* text, size_t length);
size_t validateDrivingLicenseUsCo(const char* text, size_t length);
size_t validateDrivingLicenseUsHi(const char* text, size_t length);
size_t validateDrivingLicenseUsId(const char* text, size_t length);
size_t validateDrivingLicenseUsIa(const char* text, size_t length);
size_t validateDrivingLicenseUsKs(const char* text, size_t length);
size_t validateDrivingLicenseUsLa(const char* text, size_t length);
size_t validateDrivingLicenseUsMa(const char* text, size_t length);
size_t validateDrivingLicenseUsMt(const char* text, size_t length);
size_t validateDrivingLicenseUsVt(const char* text, size_t length);
size_t validateDrivingLicenseUsUt(const char* text, size_t length);

const ValidatorFamily& usDrivingLicenceValidators();

}  // namespace cap
