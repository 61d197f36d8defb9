#pragma once
// One device record of the device list: a row of table "devices" plus the
// mount points found while the device is attached. Records hold data only;
// the device list owns them and guards them with its mutex.
//
// Stand-in until device control is written: records are read from the table
// (loadFromRow) or filled through the setters; mount points are only those
// set, as no kernel device names are recorded yet.

#include <cstdint>
#include <string>
#include <vector>

class DbRow;

class KvxDevice {
public:
    // A new record: empty texts, zero numbers, access right 1.
    KvxDevice() = default;

    uint32_t getDeviceType() const { return static_cast<uint32_t>(m_deviceType); }
    uint32_t getVendorId() const { return m_vendorId; }
    uint32_t getProductId() const { return m_productId; }
    const std::string& getSerialNumber() const { return m_serialNumber; }
    uint32_t getAccessRight() const { return m_accessRight; }
    bool isConnected() const { return m_connected; }
    const std::string& getVendorName() const { return m_vendorName; }
    const std::string& getProductName() const { return m_productName; }
    const std::string& getDescription() const { return m_description; }
    const std::string& getUserDescription() const { return m_userDescription; }
    const std::string& getDeviceClass() const { return m_deviceClass; }
    const std::string& getOtpCode() const { return m_otpCode; }
    // Local time text "YYYY-MM-DD HH:MM:SS" of the last connect, or empty.
    const std::string& getLastConnectTime() const { return m_lastConnectTime; }
    int64_t getDeviceSize();
    // The device's mount points; `refresh` looks them up again.
    const std::vector<std::string>& getMountPoint(bool refresh);

    // Setters for the device-events client (and tests) until device control
    // parses device texts.
    void setIdentity(uint32_t deviceType, uint32_t vendorId, uint32_t productId, const std::string& serialNumber) {
        m_deviceType = static_cast<int32_t>(deviceType);
        m_vendorId = vendorId;
        m_productId = productId;
        m_serialNumber = serialNumber;
    }
    void setAccessRight(uint32_t right) { m_accessRight = right; }
    void setNames(const std::string& vendorName, const std::string& productName) {
        m_vendorName = vendorName;
        m_productName = productName;
    }
    void setDeviceSize(int64_t size) { m_deviceSize = size; }
    void setConnected(bool connected) { m_connected = connected; }
    void setMountPoints(const std::vector<std::string>& mountPoints) { m_mountPoints = mountPoints; }

    // Sets the device code from the identity (OtpUtils::makeDeviceCode).
    void computeOtpCode();
    // Fills the record from one row of the device list's select; true when
    // the row names a device type other than 0.
    bool loadFromRow(const DbRow& row);

private:
    int32_t m_deviceType = 0;
    uint32_t m_vendorId = 0;
    uint32_t m_productId = 0;
    std::string m_serialNumber;
    uint32_t m_accessRight = 1;
    bool m_connected = false;
    std::string m_vendorName;
    std::string m_productName;
    std::string m_description;
    int64_t m_deviceSize = 0;
    std::string m_userDescription;
    std::string m_deviceClass;
    std::string m_otpCode;
    std::string m_lastConnectTime;
    std::vector<std::string> m_mountPoints;
};
