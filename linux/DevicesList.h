#pragma once
// The known devices (table "devices"). Stand-in until device control is
// written: it loads the table's rows at construction, holds them and the
// devices handed to addDevice() (nothing is saved) and looks them up.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "linux/KvxDevice.h"

class DbConnection;
namespace kvx {
class EventsLog;
}

class DevicesList;

// The change that the device-events client or the device checker hands to
// the device-list callback. One record per producer, refilled for every
// change; the callback reads it before it is refilled.
class DeviceListEvent {
public:
    enum Kind : uint32_t { kEmpty = 0, kConnected = 1, kDisconnected = 2, kRefresh = 3 };

    DeviceListEvent(DevicesList& devices, kvx::EventsLog& eventsLog) : m_devices(&devices), m_eventsLog(&eventsLog) {}
    // Neither is owned; null only where the callback does not use it.
    DeviceListEvent(DevicesList* devices, kvx::EventsLog* eventsLog) : m_devices(devices), m_eventsLog(eventsLog) {}

    // Kind 1 (connected) or 2. With `copy` false the text must live until the
    // callback returns; with `copy` the record keeps its own copy.
    void setDevice(const std::string* text, bool connected, bool copy) {
        m_kind = connected ? kConnected : kDisconnected;
        m_deviceTexts = nullptr;
        if (copy) {
            m_ownText = text ? *text : std::string();
            m_deviceText = nullptr;
        } else {
            m_deviceText = text;
        }
    }
    // Kind 3: `texts` are every attached device of the given types. Types of
    // earlier refreshes of this record stay in the type set.
    void setRefresh(const std::vector<std::string>* texts, const uint32_t* types, size_t count) {
        m_kind = kRefresh;
        m_deviceTexts = texts;
        for (size_t i = 0; i < count; ++i) m_types.insert(types[i]);
        m_deviceText = nullptr;
    }

    uint32_t kind() const { return m_kind; }
    DevicesList& devices() { return *m_devices; }
    kvx::EventsLog& eventsLog() { return *m_eventsLog; }
    const std::vector<std::string>* deviceTexts() const { return m_deviceTexts; }
    const std::set<uint32_t>& deviceTypes() const { return m_types; }
    // The text of kinds 1 and 2 (the own copy when no pointer is set).
    const std::string& deviceText() const { return m_deviceText ? *m_deviceText : m_ownText; }

private:
    uint32_t m_kind = kEmpty;
    DevicesList* m_devices;
    kvx::EventsLog* m_eventsLog;
    const std::vector<std::string>* m_deviceTexts = nullptr;
    std::set<uint32_t> m_types;
    const std::string* m_deviceText = nullptr;
    std::string m_ownText;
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
