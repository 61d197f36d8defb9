#pragma once
// Functions on offline-password texts. Stand-in until offline passwords are
// written: only the device code is here.

#include <cstdint>
#include <string>

namespace OtpUtils {

// The device code that names a device in offline-password requests:
// "%d%04X%04X%s" of type, vendor id, product id and serial number.
std::string makeDeviceCode(uint32_t deviceType, uint32_t vendorId, uint32_t productId, const std::string& serial);

}  // namespace OtpUtils
