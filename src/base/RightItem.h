#pragma once
// One device right of the device-control policy: for a device type and
// optionally a vendor id, product id and serial number (or serial range), the
// access right to apply, the policy it belongs to and the policy kind ("0" or
// empty standard, "1" outside-network, "4" outside-hours, "5" transfer-limit,
// "6" device policy incident). A plain value, kept in the rights list's
// ordered set and in table "device_rights".

#include <cstdint>
#include <string>

class DbConnection;
class DbRow;

struct RightItem {
    // From the server's texts, in this order: device type id, vendor id,
    // product id, serial number, right id, use-whitelist, sid, is-class, kind,
    // policy id. Type, right and policy id read as decimal numbers, vendor and
    // product id as hexadecimal; is-class is set only by 1, use-whitelist by
    // any value but 0; an empty text reads as 0. A null text reads as empty,
    // except a null right, which reads as 1 (a null type or right is logged).
    // The device type "dummy" clears type, vendor and product id.
    RightItem(const char* deviceType, const char* vendorId, const char* productId, const char* serialNumber,
              const char* rightId, const char* useWhitelist, const char* sid, const char* isClass, const char* kind,
              const char* policyId);
    // From values; null sid or kind read as empty.
    RightItem(uint32_t deviceType, uint32_t vendorId, uint32_t productId, const std::string& serialNumber,
              uint32_t right, bool useWhitelist, const char* sid, bool isClass, const char* kind, uint32_t policyId);
    // From a row of the 12 columns of "device_rights" in table order.
    explicit RightItem(const DbRow& row);

    // INSERT OR REPLACE into "device_rights"; false (and logged) on failure.
    bool save(DbConnection& database) const;

    // Whether `serial`, left-padded with "0" to the bounds' width and
    // lower-cased, lies within "r:<low>|<high>" (bounds of equal width).
    static bool matchDeviceSerialRange(const std::string& range, const std::string& serial);
    // 0 when the right does not cover the device; else 1 for the type, 2 with
    // the vendor, +1 with the product, +1 with the serial (+2 for type 32).
    // A null serial never matches a right with a serial.
    int matchScore(uint32_t type, uint32_t vendor, uint32_t product, const char* serial) const;

    // Key order of the rights set: type (signed), vendor, product, serial and
    // sid (ignoring case), kind ("" equals "0"), policy id.
    bool operator<(const RightItem& other) const;

    uint32_t deviceType = 0;
    uint32_t vendorId = 0;
    uint32_t productId = 0;
    std::string serialNumber;
    uint32_t right = 1;
    bool useWhitelist = false;
    std::string sid;
    bool isClass = false;
    std::string kind;
    uint32_t policyId = 0;
};
