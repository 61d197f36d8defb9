#include "base/DeviceInfoCommands.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/RightsList.h"
#include "dlp/cap/policy/config/ScannerConfig.h"
#include "linux/DevicesList.h"
#include "util/OptionsStore.h"

namespace DeviceInfoCommands {

namespace {

const int kMaxDisconnected = 10;

// Settings read as texts: reply name, option key.
const char* const kTextSettings[][2] = {
    {"admin_phone", "admin.phone"},
    {"admin_email", "admin.email"},
    {"admin_name", "admin.name"},
    {"machine_readableId", "machine.readableId"},
    {"department_code", "department.code"},
    {"machine_location", "machine.location"},
    {"user_employeeId", "user.employeeId"},
    {"user_phone", "user.phone"},
    {"user_email", "user.email"},
    {"user_team", "user.team"},
    {"client_editable", "client.editable"},
    {"mandatory_justification", "mandatory.justification"},
    {"ws_server", "ws_server"},
    {"ws_port", "ws_port"},
};

struct IntSetting {
    const char* name;
    const char* key;
    int defaultValue;
};

const IntSetting kDisplaySettings[] = {
    {"mode_tray", "mode.tray", 1},
    {"clipboardMonitoring", "clipboardMonitoring", 0},
    {"printScreenMonitoring", "printScreenMonitoring", 0},
    {"show_messagebox_notifications", "show.messagebox.notifications", 0},
};

const IntSetting kWidgetSettings[] = {
    {"show_request_otp_widget", "show.request.otp.widget", 1},
    {"show_authorize_widget", "show.authorize.widget", 1},
    {"policy_incident_enforce_popup", "policy_incident.enforce.popup", 0},
    {"policy_incident_popup", "policy_incident.popup", 0},
};

void appendLine(std::string& reply, const char* name, const std::string& value) {
    reply += name;
    reply += '\t';
    reply += value;
    reply += '\n';
}

void appendIntSettings(std::string& reply, OptionsStore& options, const IntSetting* settings, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        appendLine(reply, settings[i].name,
                   std::to_string(options.getOptionInt(settings[i].key, settings[i].defaultValue)));
    }
}

}  // namespace

void selectListedDevices(std::vector<KvxDevice*>& devices) {
    std::sort(devices.begin(), devices.end(), [](KvxDevice* a, KvxDevice* b) {
        if (a->isConnected() != b->isConnected()) return a->isConnected();
        return strcmp(a->getLastConnectTime().c_str(), b->getLastConnectTime().c_str()) > 0;
    });
    int disconnected = 0;
    devices.erase(std::remove_if(devices.begin(), devices.end(),
                                 [&disconnected](KvxDevice* device) {
                                     return !device->isConnected() && ++disconnected > kMaxDisconnected;
                                 }),
                  devices.end());
}

std::vector<DeviceLine> listedDevices(DevicesList& devices, RightsList& rights) {
    std::vector<DeviceLine> lines;
    {
        // The records are read only while the list's lock is held.
        std::lock_guard lock(devices.getMutex());
        std::vector<KvxDevice*> listed(devices.begin(), devices.end());
        selectListedDevices(listed);
        lines.reserve(listed.size());
        for (KvxDevice* device : listed) {
            DeviceLine line;
            line.mountPoints = device->getMountPoint(true);
            device->getDeviceSize();
            line.device = *device;
            lines.push_back(std::move(line));
        }
    }
    for (DeviceLine& line : lines) {
        const KvxDevice& device = line.device;
        line.right = static_cast<int32_t>(rights.rightForDevice(device.getDeviceType(), device.getVendorId(),
                                                                device.getProductId(), device.getSerialNumber()));
    }
    return lines;
}

std::string formatDeviceLines(const std::vector<DeviceLine>& lines) {
    std::string reply;
    int position = 0;
    for (const DeviceLine& line : lines) {
        KvxDevice device = line.device;
        std::string mountPoints;
        for (const std::string& mountPoint : line.mountPoints) mountPoints += mountPoint + ':';
        if (!mountPoints.empty()) mountPoints.pop_back();
        const std::string fields[] = {
            std::to_string(++position),
            device.getDeviceClass(),
            "",
            "",
            "",
            "",
            "",
            device.getDescription(),
            device.getProductName(),
            std::to_string(device.getVendorId()),
            std::to_string(device.getProductId()),
            device.getSerialNumber(),
            device.getVendorName(),
            device.getProductName(),
            std::to_string(line.right),
            device.getUserDescription(),
            std::to_string(static_cast<int32_t>(device.getDeviceType())),
            device.isConnected() ? "1" : "0",
            std::to_string(static_cast<uint64_t>(device.getDeviceSize())),
            mountPoints,
            "0",
            device.getOtpCode(),
            device.getLastConnectTime(),
        };
        bool first = true;
        for (const std::string& field : fields) {
            if (!first) reply += '\t';
            reply += field;
            first = false;
        }
        reply += '\n';
    }
    return reply;
}

std::string listAll(DevicesList& devices, RightsList& rights) {
    return formatDeviceLines(listedDevices(devices, rights));
}

std::string systemInfo(OptionsStore& options, ScannerConfig& config) {
    std::string reply = "last_connected\t";
    const int lastConnected = options.getOptionInt("last_connected", 0);
    char text[64] = {0};
    const time_t seconds = lastConnected;
    if (lastConnected != 0 && ctime_r(&seconds, text)) {
        reply += text;
        if (reply.back() != '\n') reply += '\n';
    } else {
        reply += "Never\n";
    }
    for (const auto& setting : kTextSettings) {
        std::string value;
        options.getOptionString(setting[1], value, "");
        appendLine(reply, setting[0], value);
    }
    appendIntSettings(reply, options, kDisplaySettings, sizeof(kDisplaySettings) / sizeof(kDisplaySettings[0]));
    appendLine(reply, "active_cap_policies", config.getPolicies().empty() ? "0" : "1");
    appendIntSettings(reply, options, kWidgetSettings, sizeof(kWidgetSettings) / sizeof(kWidgetSettings[0]));
    return reply;
}

}  // namespace DeviceInfoCommands
