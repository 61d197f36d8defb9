#pragma once
// Validators of the driving licences of Italy, the United Kingdom, Ireland,
// Germany, Brazil and eight Canadian provinces. Contract: see
// ValidatorCommon.h. Every validator here requires a clean end after its
// match.

#include <cstddef>

#include "dlp/cap/validators/ValidatorRegistry.h"

namespace cap {

size_t validateDrivingLicenseIt(const char* text, size_t length);
size_t validateDrivingLicenseGb(const char* text, size_t length);
size_t validateDrivingLicenseIe(const char* text, size_t length);
size_t validateDrivingLicenseDe(const char* text, size_t length);
size_t validateDrivingLicenseBr(const char* text, size_t length);
size_t validateDrivingLicenseCaOn(const char* text, size_t length);
size_t validateDrivingLicenseCaQc(const char* text, size_t length);
size_t validateDrivingLicenseCaNs(const char* text, size_t length);
size_t validateDrivingLicenseCaNl(const char* text, size_t length);
size_t validateDrivingLicenseCaAb(const char* text, size_t length);
size_t validateDrivingLicenseCaBc(const char* text, size_t length);
size_t validateDrivingLicenseCaSk(const char* text, size_t length);
// Manitoba: callers may pass a third argument, which is ignored.
size_t validateDrivingLicenseCaMb(const char* text, size_t length);
inline size_t validateDrivingLicenseCaMb(const char* text, size_t length, int /*ignored*/) {
    return validateDrivingLicenseCaMb(text, length);
}

const ValidatorFamily& drivingLicenceValidators();

}  // namespace cap
