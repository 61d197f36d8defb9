#include "linux/DevicesList.h"

#include "base/EventsLog.h"
#include "base/LogEvent.h"
#include "db/DbConnection.h"
#include "db/DbStatement.h"
#include "util/Logger.h"

namespace {

const uint32_t kConnectedEvent = 1;
const uint32_t kDisconnectedEvent = 2;
const uint32_t kAllowedEvent = 3;
const uint32_t kDeniedEvent = 4;
const uint32_t kTrustedEvent = 10;
const uint32_t kOpticalMedia = 10;

// The access event of a connected device by its right; 0 for none.
uint32_t accessEventFor(uint32_t right) {
    if (isTrustLevelRight(right)) return kTrustedEvent;
    switch (right) {
        case 0:
            return kDeniedEvent;
        case 1:
        case 3:
        case 10:
        case 1000:
            return kAllowedEvent;
        default:
            return 0;
    }
}

// Whether `path` is `mountPoint` or lies under it.
bool holds(const std::string& mountPoint, const std::string& path) {
    if (mountPoint.empty() || path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
    return path.size() == mountPoint.size() || mountPoint.back() == '/' || path[mountPoint.size()] == '/';
}

}  // namespace

DevicesList::~DevicesList() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (KvxDevice* device : m_devices) delete device;
    m_devices.clear();
}

bool DevicesList::load() {
    std::vector<KvxDevice> loaded;
    bool result = true;
    int good = 0;
    // The list's mutex first, then the connection's.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    {
        DbStatement statement = m_database.createStatement(
            "select device_type, vendor_id, product_id, serial_number, access_right, connected, vendor_name, "
            "product_name, description, device_size, user_description, device_class, otp_code, last_connect_time "
            "from devices");
        if (statement.isNull()) return false;
        for (DbRow row : statement) {
            KvxDevice device;
            if (device.loadFromRow(row)) {
                ++good;
            } else {
                KVX_LOG_ERROR("Failed to load record from the database");
                result = false;
            }
            loaded.push_back(device);
        }
    }
    // Known records are renewed in place; the others leave the list alive.
    std::vector<KvxDevice*> next;
    std::vector<KvxDevice*> old = m_devices;
    for (const KvxDevice& device : loaded) {
        KvxDevice* record = nullptr;
        for (KvxDevice*& candidate : old) {
            if (candidate && *candidate == device) {
                record = candidate;
                candidate = nullptr;
                break;
            }
        }
        if (record) {
            *record = device;
        } else {
            record = new KvxDevice(device);
        }
        next.push_back(record);
    }
    for (KvxDevice* gone : old) {
        if (gone) m_retired.emplace_back(gone);
    }
    m_devices.swap(next);
    KVX_LOG_DEBUG("Loaded %d devices", good);
    return result;
}

bool DevicesList::save() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    DbTransaction transaction(m_database);
    bool ok = transaction.isOpen() && m_database.executeUpdate("delete from devices;");
    for (KvxDevice* device : m_devices) {
        if (!ok) break;
        if (!device->save(m_database)) {
            KVX_LOG_ERROR("Failed to save device object %s,%s", device->getVendorName().c_str(),
                          device->getProductName().c_str());
            ok = false;
        }
    }
    // A partly written table would forget devices: keep the old one.
    if (ok) ok = transaction.commit();
    if (!ok) KVX_LOG_ERROR("Failed to save the device list; the table keeps its old rows.");
    return ok;
}

void DevicesList::addDevice(KvxDevice* device) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_devices.push_back(device);
}

KvxDevice* DevicesList::findLocked(const KvxDevice& identity) {
    for (KvxDevice* device : m_devices) {
        if (*device == identity) return device;
    }
    return nullptr;
}

void DevicesList::post(uint32_t code, KvxDevice* device, kvx::EventsLog* eventsLog) {
    if (eventsLog) eventsLog->addEvent(LogEvent(code, device, nullptr));
}

void DevicesList::postAccessEvent(KvxDevice* device, kvx::EventsLog* eventsLog) {
    const uint32_t code = accessEventFor(device->getAccessRight());
    if (code != 0) post(code, device, eventsLog);
}

void DevicesList::updateConnected(const std::string& text, bool connected, kvx::EventsLog* eventsLog) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    KVX_LOG_DEBUG("Update connected for: %s, wasConnected: %d", text.c_str(), connected ? 1 : 0);
    KvxDevice reported;
    if (!reported.parseDeviceString(text)) {
        KVX_LOG_ERROR("Invalid device %s", text.c_str());
        return;
    }
    reported.setConnected(connected);
    KvxDevice* record = findLocked(reported);
    if (record) {
        if (record->isConnected() == connected && record->getDeviceType() != kOpticalMedia) {
            record->parseDeviceString(text);
            if (!connected) record->clearMountPoints();
            return;
        }
        record->setConnected(connected);
        record->setAccessRight(reported.getAccessRight());
        record->parseDeviceString(text);
    } else {
        record = new KvxDevice(reported);
        m_devices.push_back(record);
    }
    // A removal report names no kernel device: what the device was mounted
    // as goes now, before another device is mounted there.
    if (!connected) record->clearMountPoints();
    KVX_LOG_INFO("%s: %s,%s", connected ? "Connected" : "Disconnected", record->getVendorName().c_str(),
                 record->getProductName().c_str());
    post(connected ? kConnectedEvent : kDisconnectedEvent, record, eventsLog);
    if (connected) postAccessEvent(record, eventsLog);
    record->save(m_database);
}

void DevicesList::updateConnected(const std::vector<std::string>& texts, kvx::EventsLog* eventsLog,
                                  const std::set<uint32_t>& types) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<KvxDevice> present;
    for (const std::string& text : texts) {
        KvxDevice reported;
        if (!reported.parseDeviceString(text)) {
            KVX_LOG_ERROR("Invalid device %s", text.c_str());
            continue;
        }
        present.push_back(reported);
        reported.setConnected(true);
        KvxDevice* record = findLocked(reported);
        if (!record) {
            if (reported.getDeviceType() == 0) {
                KVX_LOG_ERROR("Invalid device2 %s", text.c_str());
                continue;
            }
            record = new KvxDevice(reported);
            m_devices.push_back(record);
        } else if (!record->isConnected()) {
            record->setConnected(true);
            record->setAccessRight(reported.getAccessRight());
        } else {
            record->setAccessRight(reported.getAccessRight());
            continue;
        }
        KVX_LOG_INFO("Connected: %s,%s", record->getVendorName().c_str(), record->getProductName().c_str());
        post(kConnectedEvent, record, eventsLog);
        record->save(m_database);
        postAccessEvent(record, eventsLog);
    }
    for (KvxDevice* device : m_devices) {
        if (!device->isConnected() || !types.count(device->getDeviceType())) continue;
        bool listed = false;
        for (const KvxDevice& seen : present) listed = listed || seen == *device;
        if (listed) continue;
        device->setConnected(false);
        device->clearMountPoints();
        post(kDisconnectedEvent, device, eventsLog);
        KVX_LOG_INFO("Disconnected: %s,%s", device->getVendorName().c_str(), device->getProductName().c_str());
        device->save(m_database);
    }
}

void DevicesList::onDeviceListChanged(DeviceListEvent& event) {
    switch (event.kind()) {
        case DeviceListEvent::kRefresh:
            if (event.deviceTexts()) {
                event.devices().updateConnected(*event.deviceTexts(), &event.eventsLog(), event.deviceTypes());
            }
            break;
        case DeviceListEvent::kConnected:
        case DeviceListEvent::kDisconnected:
            event.devices().updateConnected(event.deviceText(), event.kind() == DeviceListEvent::kConnected,
                                            &event.eventsLog());
            break;
        default:
            break;
    }
}

void DevicesList::setConnectedDevicesSource(ConnectedDevicesSource source) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_connectedDevices = std::move(source);
}

bool DevicesList::refreshBsdNames() {
    ConnectedDevicesSource source;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        source = m_connectedDevices;
    }
    // Asked without the mutex.
    std::vector<std::string> texts;
    if (!source || !source(texts)) KVX_LOG_ERROR("Failed to get active devices.");
    KVX_LOG_DEBUG("%zu active and controlled devices were found.", texts.size());
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const std::string& text : texts) {
        KvxDevice reported;
        reported.parseDeviceString(text);
        KvxDevice* record = findLocked(reported);
        if (record) {
            record->parseDeviceString(text);
        } else {
            KVX_LOG_ERROR("The devices list is not up to date!");
        }
    }
    m_needBsdRefresh = false;
    return true;
}

void DevicesList::getDevFilter(std::map<uint64_t, KvxDevice*>& filter) {
    filter.clear();
    bool refresh;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        refresh = m_needBsdRefresh;
    }
    if (refresh) {
        KVX_LOG_DEBUG("Need to refresh device BSD names.");
        refreshBsdNames();
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (KvxDevice* device : m_devices) {
        if (!device->isConnected()) continue;
        const uint64_t id = device->getFsDeviceId();
        if (id != 0) filter.emplace(id, device);
    }
}

KvxDevice* DevicesList::findDevice(uint32_t type, uint32_t vendorId, uint32_t productId, const std::string& serial) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (KvxDevice* device : m_devices) {
        if (device->getDeviceType() == type && device->getVendorId() == vendorId &&
            device->getProductId() == productId && device->getSerialNumber() == serial) {
            return device;
        }
    }
    return nullptr;
}

KvxDevice* DevicesList::findDeviceByPath(const std::string& path) {
    if (path.empty()) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    KvxDevice* found = nullptr;
    size_t longest = 0;
    for (KvxDevice* device : m_devices) {
        // A removed device's place may hold another device now.
        if (!device->isConnected()) continue;
        for (const std::string& mountPoint : device->getMountPoint(false)) {
            if (mountPoint.size() > longest && holds(mountPoint, path)) {
                found = device;
                longest = mountPoint.size();
            }
        }
    }
    return found;
}

KvxDevice* DevicesList::findDeviceByOtpCode(const std::string& code) {
    if (code.empty()) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (KvxDevice* device : m_devices) {
        if (device->getOtpCode() == code) return device;
    }
    return nullptr;
}

bool DevicesList::setDeviceDescriptionByIndex(uint32_t index, const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (index >= m_devices.size()) {
        KVX_LOG_ERROR("Invalid device index: %u !", index);
        return false;
    }
    m_devices[index]->setUserDescription(text.c_str());
    return m_devices[index]->save(m_database);
}

bool DevicesList::deleteDeviceByIndex(uint32_t index) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (index >= m_devices.size()) {
        KVX_LOG_ERROR("Invalid device index: %u !", index);
        return false;
    }
    m_retired.emplace_back(m_devices[index]);
    m_devices.erase(m_devices.begin() + index);
    return save();
}
