#include "base/RightItem.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "db/DbConnection.h"
#include "db/DbStatement.h"
#include "util/Logger.h"

namespace {

uint32_t number(const char* text, int base) {
    return text ? static_cast<uint32_t>(strtoul(text, nullptr, base)) : 0;
}

std::string textOf(const char* text) {
    return text ? text : "";
}

const char* kindKey(const std::string& kind) {
    return kind.empty() ? "0" : kind.c_str();
}

// Case-insensitive equality after trimming white space on both ends.
bool sameSerial(const std::string& a, const char* b) {
    const char* p = a.c_str();
    const char* pEnd = p + a.size();
    const char* q = b;
    const char* qEnd = b + strlen(b);
    while (p < pEnd && isspace(static_cast<unsigned char>(*p))) ++p;
    while (pEnd > p && isspace(static_cast<unsigned char>(pEnd[-1]))) --pEnd;
    while (q < qEnd && isspace(static_cast<unsigned char>(*q))) ++q;
    while (qEnd > q && isspace(static_cast<unsigned char>(qEnd[-1]))) --qEnd;
    if (pEnd - p != qEnd - q) return false;
    for (; p < pEnd; ++p, ++q) {
        if (tolower(static_cast<unsigned char>(*p)) != tolower(static_cast<unsigned char>(*q))) return false;
    }
    return true;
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
    right = number(rightIdText ? rightIdText : "1", 10);
    useWhitelist = useWhitelistText && strtol(useWhitelistText, nullptr, 10) != 0;
    isClass = isClassText && strtol(isClassText, nullptr, 10) == 1;
    policyId = number(policyIdText, 10);
}

RightItem::RightItem(uint32_t deviceType, uint32_t vendorId, uint32_t productId, const std::string& serialNumber,
                     uint32_t right, bool useWhitelist, const char* sid, bool isClass, const char* kind,
                     uint32_t policyId)
    : deviceType(deviceType),
      vendorId(vendorId),
      productId(productId),
      serialNumber(serialNumber),
      right(right),
      useWhitelist(useWhitelist),
      sid(textOf(sid)),
      isClass(isClass),
      kind(textOf(kind)),
      policyId(policyId) {}

RightItem::RightItem(const DbRow& row)
    : deviceType(static_cast<uint32_t>(row.getInt64(0))),
      vendorId(static_cast<uint32_t>(row.getInt64(1))),
      productId(static_cast<uint32_t>(row.getInt64(2))),
      serialNumber(row.getText(3)),
      right(static_cast<uint32_t>(row.getInt64(4))),
      useWhitelist(row.getInt64(5) != 0),
      sid(row.getText(8)),
      isClass(row.getInt64(9) != 0),
      kind(row.getText(10)),
      policyId(static_cast<uint32_t>(row.getInt64(11))) {}

bool RightItem::save(DbConnection& database) const {
    DbStatement statement = database.createStatement(
        "INSERT OR REPLACE INTO device_rights (device_type, vendor_id, product_id, serial_number, access_right, "
        "use_whitelist, file_types, ft_rule, user_sid, is_device_class, kind, policy_id) "
        "values (?,?,?,?,?,?,?,?,?,?,?,?);");
    if (statement.isNull()) {
        KVX_LOG_ERROR("Failed to create right item insert statement");
        return false;
    }
    const bool ok = statement.bindInt64(1, deviceType) && statement.bindInt64(2, vendorId) &&
                    statement.bindInt64(3, productId) && statement.bindString(4, serialNumber) &&
                    statement.bindInt64(5, right) && statement.bindInt(6, useWhitelist ? 1 : 0) &&
                    statement.bindString(7, "") && statement.bindInt(8, 0) && statement.bindString(9, sid) &&
                    statement.bindInt(10, isClass ? 1 : 0) && statement.bindString(11, kind) &&
                    statement.bindInt64(12, policyId) && statement.execute();
    if (!ok) KVX_LOG_ERROR("Failed to save right item");
    statement.close();
    return ok;
}

bool RightItem::matchDeviceSerialRange(const std::string& range, const std::string& serial) {
    if (range.size() < 3) return false;
    const size_t bar = range.find('|');
    if (bar == std::string::npos || bar < 2) return false;
    const std::string low = range.substr(2, bar - 2);
    const std::string high = range.substr(bar + 1);
    if (low.size() != high.size() || serial.size() > low.size()) return false;
    std::string padded(low.size() - serial.size(), '0');
    for (char c : serial) padded += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (padded < low || padded > high) return false;
    KVX_LOG_DEBUG("Matched range: %s, with serial: %s", range.c_str(), padded.c_str());
    return true;
}

int RightItem::matchScore(uint32_t type, uint32_t vendor, uint32_t product, const char* serial) const {
    if (deviceType != type) return 0;
    int score = 1;
    if (vendorId != 0) {
        if (vendorId != vendor) return 0;
        score = 2;
    }
    if (productId != 0) {
        if (productId != product) return 0;
        ++score;
    }
    const bool anySerial = serialNumber.empty() || (serialNumber.size() == 1 && serialNumber != "*");
    if (!anySerial) {
        if (isClass) {
            if (!matchDeviceSerialRange(serialNumber, serial ? serial : "")) return 0;
        } else if (!serial || !sameSerial(serialNumber, serial)) {
            return 0;
        }
        score += type == 32 ? 2 : 1;
    }
    return score;
}

bool RightItem::operator<(const RightItem& other) const {
    if (deviceType != other.deviceType)
        return static_cast<int32_t>(deviceType) < static_cast<int32_t>(other.deviceType);
    if (vendorId != other.vendorId) return vendorId < other.vendorId;
    if (productId != other.productId) return productId < other.productId;
    int c = strcasecmp(serialNumber.c_str(), other.serialNumber.c_str());
    if (c != 0) return c < 0;
    c = strcasecmp(sid.c_str(), other.sid.c_str());
    if (c != 0) return c < 0;
    c = strcasecmp(kindKey(kind), kindKey(other.kind));
    if (c != 0) return c < 0;
    return policyId < other.policyId;
}
