#pragma once
// The known devices (table "devices"). Stand-in until device control is
// written: the list stays empty and saving writes nothing.

#include <mutex>
#include <string>

class DbConnection;
class KvxDevice;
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
    explicit DevicesList(DbConnection& database) : m_database(database) {}
    DevicesList(const DevicesList&) = delete;
    DevicesList& operator=(const DevicesList&) = delete;

    void load() {}
    void save() {}
    // The known device whose mount point begins `path`, or null.
    KvxDevice* findDeviceByPath(const std::string& path) { return nullptr; }
    std::mutex& getMutex() { return m_mutex; }

    // The device-events client's callback.
    static void onDeviceListChanged(DeviceListEvent& event) {}

private:
    DbConnection& m_database;
    std::mutex m_mutex;
};
