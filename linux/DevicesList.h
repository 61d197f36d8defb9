#pragma once
// Every device the daemon has seen, attached or not (table "devices"). The
// device-events client and the device checker report changes through
// onDeviceListChanged(); the list posts connect, disconnect and access events.
// A recursive mutex guards the list and every record in it (see getMutex()).

#include <cstdint>
#include <functional>
#include <map>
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
    // earlier refreshes of this record stay in the type set. `unlisted` are
    // types whose devices could not be listed this time: this refresh does
    // not cover them (their devices keep their state).
    void setRefresh(const std::vector<std::string>* texts, const uint32_t* types, size_t count,
                    const std::set<uint32_t>& unlisted = std::set<uint32_t>()) {
        m_kind = kRefresh;
        m_deviceTexts = texts;
        for (size_t i = 0; i < count; ++i) m_types.insert(types[i]);
        m_unlisted = unlisted;
        m_deviceText = nullptr;
    }

    uint32_t kind() const { return m_kind; }
    DevicesList& devices() { return *m_devices; }
    kvx::EventsLog& eventsLog() { return *m_eventsLog; }
    const std::vector<std::string>* deviceTexts() const { return m_deviceTexts; }
    // The types the refresh covers: every type given so far less the unlisted.
    std::set<uint32_t> deviceTypes() const {
        std::set<uint32_t> covered = m_types;
        for (uint32_t type : m_unlisted) covered.erase(type);
        return covered;
    }
    // The text of kinds 1 and 2 (the own copy when no pointer is set).
    const std::string& deviceText() const { return m_deviceText ? *m_deviceText : m_ownText; }

private:
    uint32_t m_kind = kEmpty;
    DevicesList* m_devices;
    kvx::EventsLog* m_eventsLog;
    const std::vector<std::string>* m_deviceTexts = nullptr;
    std::set<uint32_t> m_types;
    std::set<uint32_t> m_unlisted;
    const std::string* m_deviceText = nullptr;
    std::string m_ownText;
};

class DevicesList {
public:
    typedef std::vector<KvxDevice*>::iterator iterator;
    // The texts of every attached device; false when they could not be read.
    using ConnectedDevicesSource = std::function<bool(std::vector<std::string>&)>;

    // Loads the rows of table "devices".
    explicit DevicesList(DbConnection& database) : m_database(database) { load(); }
    // Destroys every record under the mutex.
    ~DevicesList();
    DevicesList(const DevicesList&) = delete;
    DevicesList& operator=(const DevicesList&) = delete;

    // Makes the list the rows of table "devices": a known record is renewed
    // in place, records no longer in the table leave the list but stay alive
    // (callers may hold them) until the list is destroyed. False when the
    // select fails or a row names device type 0 (still listed).
    bool load();
    // Rewrites the table from the list in one transaction; on failure the
    // table keeps its old rows and the result is false.
    bool save();
    // Takes ownership; the record lives as long as the list.
    void addDevice(KvxDevice* device);

    // One device attached (`connected`) or removed: updates the list, posts
    // events 1 or 2 and, on a connect, the access event; writes the record.
    // A removed device forgets its kernel names and mount points.
    void updateConnected(const std::string& text, bool connected, kvx::EventsLog* eventsLog);
    // Refresh: `texts` are every attached device of the types in `types`.
    // New or newly connected devices post 1 and their access event; listed
    // connected devices of those types missing from `texts` post 2.
    void updateConnected(const std::vector<std::string>& texts, kvx::EventsLog* eventsLog,
                         const std::set<uint32_t>& types);
    // The device-events client's callback: kind 1 or 2 one device, 3 a refresh.
    static void onDeviceListChanged(DeviceListEvent& event);

    // Where refreshBsdNames() reads the attached devices (the device-events
    // client); none: nothing is read.
    void setConnectedDevicesSource(ConnectedDevicesSource source);
    // Renews the kernel device names of the attached devices. Always true.
    bool refreshBsdNames();
    // The connected devices by the device number of their mounted file
    // system (the first of two with one number stays).
    void getDevFilter(std::map<uint64_t, KvxDevice*>& filter);

    // Lookups; the record stays owned by the list. Each takes the mutex.
    KvxDevice* findDevice(uint32_t type, uint32_t vendorId, uint32_t productId, const std::string& serial);
    // The connected device whose mount point holds `path` (whole path
    // components; the longest mount point wins), or null (also for an empty
    // path). A removed device is never found: its place may hold another.
    KvxDevice* findDeviceByPath(const std::string& path);
    // The first device with this device code, or null for an empty code.
    KvxDevice* findDeviceByOtpCode(const std::string& code);
    bool setDeviceDescriptionByIndex(uint32_t index, const std::string& text);
    // Removes the record from the list (it stays alive) and rewrites the table.
    bool deleteDeviceByIndex(uint32_t index);

    // Walk begin()..end() only while holding getMutex(). Lock order: this
    // mutex before the rights list's lock and before the database
    // connection's; never call into the list while holding either.
    std::recursive_mutex& getMutex() { return m_mutex; }
    iterator begin() { return m_devices.begin(); }
    iterator end() { return m_devices.end(); }

private:
    KvxDevice* findLocked(const KvxDevice& identity);
    void postAccessEvent(KvxDevice* device, kvx::EventsLog* eventsLog);
    void post(uint32_t code, KvxDevice* device, kvx::EventsLog* eventsLog);

    DbConnection& m_database;
    std::recursive_mutex m_mutex;
    std::vector<KvxDevice*> m_devices;
    // Records that left the list; kept until destruction.
    std::vector<std::unique_ptr<KvxDevice>> m_retired;
    bool m_needBsdRefresh = true;
    ConnectedDevicesSource m_connectedDevices;
};
