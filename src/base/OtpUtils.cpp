#include "base/OtpUtils.h"

#include <cstdio>

namespace OtpUtils {

std::string makeDeviceCode(uint32_t deviceType, uint32_t vendorId, uint32_t productId, const std::string& serial) {
    char prefix[48];
    snprintf(prefix, sizeof(prefix), "%d%04X%04X", static_cast<int>(deviceType), vendorId, productId);
    return prefix + serial;
}

}  // namespace OtpUtils
