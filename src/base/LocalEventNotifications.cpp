// Local notifications of new events and the content-aware device
// whitelists: the members of EventsLog that run on the server-communication
// and device-checker threads.

#include "base/LocalEventNotifications.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "base/IpcServer.h"
#include "base/KvxContext.h"
#include "base/RightsList.h"
#include "db/DbConnection.h"
#include "linux/DevicesList.h"
#include "linux/KvxDevice.h"
#include "linux/KvxDlpAppServices.h"
#include "util/Logger.h"
#include "util/OptionsStore.h"

namespace kvx {

namespace {

const uint32_t kDeviceConnected = 1;
const uint32_t kDeviceDenied = 4;
const uint32_t kThreatReported = 28;
const uint32_t kThreatBlocked = 29;
const uint32_t kStorageDevice = 1;
const uint32_t kRightNoScan = 3;
const uint32_t kRightCustomPolicy = 1000;
const uint32_t kRightQuiet = 600;
const uint32_t kMountPollMs = 1000;

const char kSelectNewEvents[] =
    "select event_id, event_type, event_time, event_state, device_type, vendor_id, product_id, serial_number, "
    "device_right, vendor_name, product_name, computer_name, user_name, file_name, file_size, file_type, "
    "device_size, event_data, field_size, hide_notif, file_hash from events_log where event_state = ? order by 1 "
    "ASC limit ?";

std::string hexText(int64_t value) {
    char text[24];
    snprintf(text, sizeof(text), "%x", static_cast<uint32_t>(value));
    return text;
}

uint32_t fromHex(const std::string& text) {
    return static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 16));
}

bool isDeviceEvent(uint32_t type) {
    return type >= kDeviceConnected && type <= kDeviceDenied;
}

bool mutedByOption(OptionsStore& options, const char* key) {
    std::string value;
    options.getOptionString(key, value, "");
    return value.compare(0, 2, "0:") == 0;
}

// Sleeps in short steps, so a stop of the daemon is not held up.
void sleepUnlessStopping(uint32_t ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!g_serviceStopping.load() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

int deviceConnectionState(uint32_t right) {
    return right == 1 ? 1 : right == 10 ? 2 : 0;
}

bool deviceMessagesMuted(const std::string& dtNotifications, uint32_t deviceType) {
    return dtNotifications.size() > deviceType && dtNotifications[deviceType] == '0';
}

std::string deviceChangedMessage(const EventRow& row, int state, const std::string& mountPoint) {
    const bool connected = row.eventType == kDeviceConnected;
    std::string message = "sie_device_changed";
    for (const std::string& field :
         {std::to_string(row.eventType), std::to_string(state), row.vendorId, row.productId, row.serialNumber,
          row.vendorName, row.productName, row.deviceType, std::string(connected ? "0" : ""),
          connected ? mountPoint : std::string(), std::string("0")}) {
        message += '\t';
        message += field;
    }
    return message;
}

std::string cfThreatMessage(const EventRow& row) {
    std::string fileType = row.fileType;
    for (char& c : fileType) {
        if (c == ':') c = ' ';
    }
    for (char& c : fileType) {
        if (c == '|') c = '\t';
    }
    return "cf_threat\t" + row.fileName + "\t" + fileType + "\t" + (row.eventType == kThreatBlocked ? "1" : "0") +
           "\t" + row.eventData;
}

bool EventsLog::readEventRow(const DbRow& row, EventRow& out) {
    if (row.isNull()) return false;
    out.eventId = static_cast<uint64_t>(row.getInt64(0));
    out.eventType = static_cast<uint32_t>(row.getInt64(1));
    out.eventTime = row.getText(2);
    out.deviceType = hexText(row.getInt64(4));
    out.vendorId = hexText(row.getInt64(5));
    out.productId = hexText(row.getInt64(6));
    out.serialNumber = row.getText(7);
    out.deviceRight = static_cast<uint32_t>(row.getInt64(8));
    out.vendorName = row.getText(9);
    out.productName = row.getText(10);
    out.fileName = row.getText(13);
    out.fileType = row.getText(15);
    out.eventData =
        out.eventType == kThreatReported || out.eventType == kThreatBlocked ? row.getText(17) : std::string();
    out.hideNotification = static_cast<uint32_t>(row.getInt64(19));
    return true;
}

int EventsLog::processNewEvents(int limit) {
    std::vector<EventRow> rows;
    {
        DbStatement select = m_database.createStatement(kSelectNewEvents);
        if (select.isNull() || !select.bindInt(1, 0) || !select.bindInt(2, limit)) return 0;
        for (DbStatement::iterator it = select.begin(); it != select.end(); ++it) {
            EventRow row;
            if (readEventRow(*it, row)) rows.push_back(row);
        }
    }
    if (rows.empty()) return 0;

    m_mountWaitLeftMs = kMountWaitBudgetMs;
    m_notifierFailed = false;
    for (const EventRow& row : rows) localNotify(row);

    DbStatement update = m_database.createStatement("update events_log set event_state=? WHERE event_state = ?");
    if (update.isNull() || !update.bindInt(1, 1) || !update.bindInt(2, 0) || !update.execute()) {
        KVX_LOG_ERROR("failed to mark the new events as shown");
    }
    return static_cast<int>(rows.size());
}

void EventsLog::notify(const std::string& message) {
    if (m_notifierFailed) {
        KVX_LOG_DEBUG("the notifier did not take the last message; dropped: '%s'",
                      IpcServer::messageForLog(message).c_str());
        return;
    }
    if (!IpcServer::sendNotifierRequest(message)) m_notifierFailed = true;
}

bool EventsLog::waitForMountPoint(const EventRow& row, int attempts, int refreshFrom, std::string& mountPoint) {
    mountPoint.clear();
    const uint32_t type = fromHex(row.deviceType);
    const uint32_t vendorId = fromHex(row.vendorId);
    const uint32_t productId = fromHex(row.productId);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::vector<std::string> mountPoints;
        {
            std::lock_guard<std::recursive_mutex> lock(m_devices.getMutex());
            KvxDevice* device = nullptr;
            for (KvxDevice* known : m_devices) {
                if (known->getDeviceType() == type && known->getVendorId() == vendorId &&
                    known->getProductId() == productId && known->getSerialNumber() == row.serialNumber) {
                    device = known;
                    break;
                }
            }
            if (!device) return false;
            mountPoints = device->getMountPoint(attempt >= refreshFrom);
        }
        if (!mountPoints.empty()) {
            mountPoint = mountPoints.front();
            return true;
        }
        if (attempt + 1 == attempts || m_mountWaitLeftMs < kMountPollMs || g_serviceStopping.load()) break;
        m_mountWaitLeftMs -= kMountPollMs;
        if (m_sleep) {
            m_sleep(kMountPollMs);
        } else {
            sleepUnlessStopping(kMountPollMs);
        }
    }
    return true;
}

void EventsLog::localNotify(const EventRow& row) {
    const int tray = m_options.getOptionInt("mode.tray", 1);
    const bool quiet = row.eventType == kDeviceConnected &&
                       (row.deviceRight == 101 || row.deviceRight == 102 || row.deviceRight == kRightQuiet);
    if (tray == 1 && row.hideNotification == 0 && !quiet) SendToNotifier(row);
    if (isDeviceEvent(row.eventType)) notify("refreshOtpDevices");
    if (fromHex(row.deviceType) != kStorageDevice) return;

    std::string mountPoint;
    if (row.eventType == kDeviceConnected && waitForMountPoint(row, 5, 5, mountPoint) && !mountPoint.empty()) {
        if (row.deviceRight == kRightNoScan) {
            m_appServices.updateCapWhitelistedDevices(mountPoint, true);
        } else if (row.deviceRight == kRightCustomPolicy) {
            const uint32_t policyId = m_rightsList.policyIdForDevice(fromHex(row.deviceType), fromHex(row.vendorId),
                                                                     fromHex(row.productId), row.serialNumber);
            m_appServices.updateCustomCapDevices(mountPoint, kRightCustomPolicy, policyId, true);
        }
        return;
    }
    KVX_LOG_INFO("Mount point not found");
}

void EventsLog::SendToNotifier(const EventRow& row) {
    if (isDeviceEvent(row.eventType)) {
        const uint32_t type = fromHex(row.deviceType);
        std::string muted;
        m_options.getOptionString("dt_notifications", muted, "");
        if (deviceMessagesMuted(muted, type)) return;
        if (row.eventType == kDeviceConnected && mutedByOption(m_options, "notif.msgConnected")) {
            KVX_LOG_INFO("notif.msgConnected is muted, skipping notification");
            return;
        }
        const int state = deviceConnectionState(
            m_rightsList.rightForDevice(type, fromHex(row.vendorId), fromHex(row.productId), row.serialNumber));
        std::string mountPoint;
        if (row.eventType == kDeviceConnected) waitForMountPoint(row, 10, 3, mountPoint);
        if (row.deviceRight == kRightQuiet && mountPoint.empty()) return;
        notify(deviceChangedMessage(row, state, mountPoint));
        return;
    }
    if (row.eventType == kThreatReported || row.eventType == kThreatBlocked) {
        if (mutedByOption(m_options, "notif.msgCfThreat")) {
            KVX_LOG_INFO("notif.msgCfThreat is muted, skipping notification");
            return;
        }
        notify(cfThreatMessage(row));
    }
}

void EventsLog::UpdateWhiteList() {
    std::lock_guard<std::recursive_mutex> lock(m_devices.getMutex());
    for (KvxDevice* device : m_devices) {
        const uint32_t right = device->getAccessRight();
        for (const std::string& mountPoint : device->getMountPoint(false)) {
            if (mountPoint.empty() || !device->isConnected()) continue;
            const bool whitelisted = m_appServices.isThisDeviceWhitelisted(mountPoint);
            if (right == kRightNoScan && !whitelisted) {
                m_appServices.updateCapWhitelistedDevices(mountPoint, true);
                KVX_LOG_INFO("The device %s was whitelisted", mountPoint.c_str());
            } else if (right != kRightNoScan && whitelisted) {
                m_appServices.updateCapWhitelistedDevices(mountPoint, false);
                KVX_LOG_INFO("The device %s was removed from whitelist", mountPoint.c_str());
            }
            const bool registered = m_appServices.findCustomCapDevicePolicy(mountPoint) != 0;
            if (right == kRightCustomPolicy && !registered) {
                m_appServices.updateCustomCapDevices(
                    mountPoint, kRightCustomPolicy,
                    m_rightsList.policyIdForDevice(device->getDeviceType(), device->getVendorId(),
                                                   device->getProductId(), device->getSerialNumber()),
                    true);
            } else if (right != kRightCustomPolicy && registered) {
                m_appServices.updateCustomCapDevices(
                    mountPoint, right,
                    m_rightsList.policyIdForDevice(device->getDeviceType(), device->getVendorId(),
                                                   device->getProductId(), device->getSerialNumber()),
                    false);
            }
        }
    }
}

}  // namespace kvx
