#pragma once
// One device right as the server sends it in a rights section: which
// devices it covers (type, vendor and product id, serial number, user sid)
// and the access it grants. Built from the ten texts of the reply.

#include <cstdint>
#include <string>

struct RightItem {
    // Texts in this order: device type id, vendor id, product id, serial
    // number, right id, use-whitelist, sid, is-class, kind, policy id.
    // Device type, right and policy id read as decimal numbers, vendor and
    // product id as hexadecimal; is-class is set only by 1, use-whitelist by
    // any value but 0; an empty text reads as 0. The device type "dummy"
    // clears type, vendor and product id. A null text reads as empty (a null
    // device type or right is logged).
    RightItem(const char* deviceType, const char* vendorId, const char* productId, const char* serialNumber,
              const char* rightId, const char* useWhitelist, const char* sid, const char* isClass, const char* kind,
              const char* policyId);

    uint32_t deviceType = 0;
    uint32_t vendorId = 0;
    uint32_t productId = 0;
    std::string serialNumber;
    uint32_t right = 0;
    bool useWhitelist = false;
    std::string sid;
    bool isClass = false;
    std::string kind;
    uint32_t policyId = 0;
};
