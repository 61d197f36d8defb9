#pragma once
// One device record of the device list. Stand-in until device control is
// written: a default record (empty texts, zero numbers, access right 1).

#include <cstdint>
#include <string>

class KvxDevice {
public:
    uint32_t getDeviceType() const { return m_deviceType; }
    uint32_t getVendorId() const { return m_vendorId; }
    uint32_t getProductId() const { return m_productId; }
    const std::string& getSerialNumber() const { return m_serialNumber; }
    uint32_t getAccessRight() const { return m_accessRight; }

private:
    uint32_t m_deviceType = 0;
    uint32_t m_vendorId = 0;
    uint32_t m_productId = 0;
    std::string m_serialNumber;
    uint32_t m_accessRight = 1;
};
