#pragma once
// One device record of the device list: a row of table "devices" plus what
// the daemon learns while the device is attached (kernel device names, mount
// points). Records hold data only and are copyable values; the device list
// owns its records and guards them with its mutex.

#include <cstdint>
#include <string>
#include <vector>

class DbConnection;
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
    // Kernel device paths recorded with setBsdName, in the order recorded.
    const std::vector<std::string>& getBsdNames() const { return m_bsdNames; }

    // Size of the mounted file system; looks the mount points up when 0.
    int64_t getDeviceSize();
    // Device number of the file system of the last mount point; looks the
    // mount points up when 0.
    uint64_t getFsDeviceId();
    // Mount directories of the device from the mount table (types 1, 6, 8, 10
    // and 28 only). Without `refresh` a list already found is returned as is.
    const std::vector<std::string>& getMountPoint(bool refresh);

    void setAccessRight(uint32_t right) { m_accessRight = right; }
    // True also stamps the last connect time with the local time now.
    void setConnected(bool connected);
    // Null changes nothing.
    void setUserDescription(const char* description) {
        if (description) m_userDescription = description;
    }
    // The device code of the identity (OtpUtils::makeDeviceCode).
    void computeOtpCode();
    // Fills the record from a device text (kDeviceString); a missing field
    // leaves its value. True when at least seven fields were read.
    bool parseDeviceString(const std::string& text);
    // Records one kernel device name ("/dev/" is put before a name without
    // '/'); an empty name forgets all of them. Mount points are looked up again.
    void setBsdName(const std::string& name);
    // Forgets what belonged to the last attachment: kernel device names,
    // mount points and the file-system device number. A removed device keeps
    // none, so another device attached at the same place is not taken for it.
    void clearMountPoints();

    // Fills the record from one row of the device list's select (the 14
    // columns of save()); true when the row names a device type other than 0.
    bool loadFromRow(const DbRow& row);
    // INSERT OR REPLACE into "devices"; false (and logged) on failure.
    bool save(DbConnection& database) const;

    // Identity: type, vendor id, product id, serial (case counts).
    bool operator==(const KvxDevice& other) const;
    bool operator!=(const KvxDevice& other) const { return !(*this == other); }
    // By type (signed), vendor id, product id, then serial ignoring case.
    bool operator<(const KvxDevice& other) const;

    // The mount table read by getMountPoint ("/etc/mtab"); tests point it at
    // their own file. Process-wide.
    static void setMountTable(const std::string& path);
    static std::string mountTable();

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
    std::vector<std::string> m_bsdNames;
    uint64_t m_fsDeviceId = 0;
    std::vector<std::string> m_mountPoints;
};

// The trust-level rights (101, 102, 201, 301, 302, 401): the device passes
// when its known-device level is high enough.
inline bool isTrustLevelRight(uint32_t right) {
    return right == 101 || right == 102 || right == 201 || right == 301 || right == 302 || right == 401;
}

// The device text: tab-separated type, vendor id, product id (hexadecimal),
// serial, vendor name, product name, right (hexadecimal) and, when not empty,
// the kernel device name. Control bytes in the texts (TAB, CR, LF, ...) are
// written as blanks so that no field can shift the ones after it.
std::string kDeviceString(uint32_t deviceType, uint32_t vendorId, uint32_t productId, const std::string& serial,
                          const std::string& vendorName, const std::string& productName, uint32_t right,
                          const std::string& kernelName = std::string());
