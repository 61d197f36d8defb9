#pragma once
// Device records made the way the daemon makes them (from a device text) and
// a private mount table that KvxDevice reads instead of "/etc/mtab".

#include <fstream>
#include <string>

#include "TestUtil.h"
#include "linux/KvxDevice.h"

namespace kvx::test {

// A record parsed from its device text; `kernelName` gives it mount points
// through the mount table.
inline KvxDevice* newDevice(uint32_t type, uint32_t vendorId, uint32_t productId, const std::string& serial,
                            uint32_t right = 1, const std::string& vendorName = "", const std::string& productName = "",
                            const std::string& kernelName = "") {
    KvxDevice* device = new KvxDevice();
    device->parseDeviceString(
        kDeviceString(type, vendorId, productId, serial, vendorName, productName, right, kernelName));
    return device;
}

inline KvxDevice deviceValue(uint32_t type, uint32_t vendorId, uint32_t productId, const std::string& serial) {
    KvxDevice device;
    device.parseDeviceString(kDeviceString(type, vendorId, productId, serial, "", "", 1));
    return device;
}

// A mount table file in a private folder, made current for KvxDevice for the
// life of the object (the previous one is restored).
class MountTable {
public:
    MountTable() : m_previous(KvxDevice::mountTable()), m_path(m_dir.file("mtab")) {
        std::ofstream(m_path).flush();
        KvxDevice::setMountTable(m_path);
    }
    ~MountTable() { KvxDevice::setMountTable(m_previous); }
    MountTable(const MountTable&) = delete;
    MountTable& operator=(const MountTable&) = delete;

    // Appends one entry ("<device> <dir> ext4 rw 0 0").
    void add(const std::string& device, const std::string& dir) {
        std::ofstream(m_path, std::ios::app) << device << ' ' << dir << " ext4 rw 0 0\n";
    }
    const std::string& path() const { return m_path; }

private:
    TempDir m_dir;
    std::string m_previous;
    std::string m_path;
};

}  // namespace kvx::test
