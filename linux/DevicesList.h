#pragma once
// The known devices (table "devices"). Stand-in until device control is
// written: it loads the table's rows at construction, holds them and the
// devices handed to addDevice() (nothing is saved) and looks them up.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "linux/KvxDevice.h"

class DbConnection;
namespace kvx {
class EventsLog;
}

class DevicesList;

// What the device-events thread hands to the device-list callback.
class DeviceListEvent {
public:
    DeviceListEvent(DevicesList& devices, kvx::EventsLog& eventsLog) : m_devices(devices), m_eventsLog(eventsLog) {}
    DevicesList& devices() { return m_devices; }
    kvx::EventsLog& eventsLog() { return m_eventsLog; }

private:
    DevicesList& m_devices;
    kvx::EventsLog& m_eventsLog;
};

class DevicesList {
public:
    typedef std::vector<KvxDevice*>::iterator iterator;

    // Loads the rows of table "devices".
    explicit DevicesList(DbConnection& database) : m_database(database) { load(); }
    ~DevicesList() {
        for (KvxDevice* device : m_devices) delete device;
    }
    DevicesList(const DevicesList&) = delete;
    DevicesList& operator=(const DevicesList&) = delete;

    // Appends the rows of table "devices" (loading twice lists them twice);
    // false when the select fails or a row names device type 0 (still listed).
    bool load();
    void save() {}
    // Takes ownership; the record lives as long as the list. Takes the lock.
    void addDevice(KvxDevice* device) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_devices.push_back(device);
    }
    // The known device with this identity, or null. Takes the lock.
    KvxDevice* findDevice(uint32_t type, uint32_t vendorId, uint32_t productId, const std::string& serial) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (KvxDevice* device : m_devices) {
            if (device->getDeviceType() == type && device->getVendorId() == vendorId &&
                device->getProductId() == productId && device->getSerialNumber() == serial) {
                return device;
            }
        }
        return nullptr;
    }
    // The first known device one of whose mount points begins `path`, or
    // null (also for an empty path). Takes the lock.
    KvxDevice* findDeviceByPath(const std::string& path) {
        if (path.empty()) return nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (KvxDevice* device : m_devices) {
            for (const std::string& mountPoint : device->getMountPoint(false)) {
                if (!mountPoint.empty() && path.compare(0, mountPoint.size(), mountPoint) == 0) return device;
            }
        }
        return nullptr;
    }
    // Walk begin()..end() only while holding getMutex().
    std::mutex& getMutex() { return m_mutex; }
    iterator begin() { return m_devices.begin(); }
    iterator end() { return m_devices.end(); }

    // The device-events client's callback.
    static void onDeviceListChanged(DeviceListEvent& event) {}

private:
    DbConnection& m_database;
    std::mutex m_mutex;
    std::vector<KvxDevice*> m_devices;
};
