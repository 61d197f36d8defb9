#include "base/RightItem.h"

#include <cstdlib>
#include <cstring>

#include "util/Logger.h"

namespace {

uint32_t number(const char* text, int base) {
    return text ? static_cast<uint32_t>(strtoul(text, nullptr, base)) : 0;
}

std::string textOf(const char* text) {
    return text ? text : "";
}

}  // namespace

RightItem::RightItem(const char* deviceTypeText, const char* vendorIdText, const char* productIdText,
                     const char* serialNumberText, const char* rightIdText, const char* useWhitelistText,
                     const char* sidText, const char* isClassText, const char* kindText, const char* policyIdText)
    : serialNumber(textOf(serialNumberText)), sid(textOf(sidText)), kind(textOf(kindText)) {
    if (!deviceTypeText) KVX_LOG_ERROR("Invalid parameter, device type");
    if (!rightIdText) KVX_LOG_ERROR("Invalid parameter, device right");
    if (deviceTypeText && strcmp(deviceTypeText, "dummy") == 0) {
        deviceType = vendorId = productId = 0;
    } else {
        deviceType = number(deviceTypeText, 10);
        vendorId = number(vendorIdText, 16);
        productId = number(productIdText, 16);
    }
    right = number(rightIdText, 10);
    useWhitelist = useWhitelistText && strtol(useWhitelistText, nullptr, 10) != 0;
    isClass = isClassText && strtol(isClassText, nullptr, 10) == 1;
    policyId = number(policyIdText, 10);
}
