#include "linux/MtpMon.h"

#include <cstring>

#include "linux/UdevMonitorSupport.h"

using namespace udev_support;

namespace {

const char kFile[] = "linux/MtpMon.cpp";

// One property condition of the MTP/PTP tests.
bool propertyIs(udev_device* device, const char* name, std::initializer_list<const char*> values,
                const char* missingLine, const char* wrongLine) {
    const Origin origin{kFile, "IsMtpDevice"};
    const char* value = propertyValue(device, name);
    if (!value) {
        logAt(origin, LOG_LEVEL_DEBUG, "%s", missingLine);
        return false;
    }
    for (const char* expected : values) {
        if (strcmp(value, expected) == 0) return true;
    }
    logAt(origin, LOG_LEVEL_DEBUG, "%s", wrongLine);
    return false;
}

bool IsMtpDevice_ID_GPHOTO2(udev_device* device) {
    return propertyIs(device, "ID_GPHOTO2", {"1"}, "No ID_GPHOTO2 property", "ID_GPHOTO2 property is not 1") &&
           propertyIs(device, "GPHOTO2_DRIVER", {"PTP", "proprietary"}, "udev device has no GPHOTO2_DRIVER property",
                      "GPHOTO2_DRIVER property is not PTP or proprietary");
}

bool IsMtpDevice_ID_MEDIA_PLAYER(udev_device* device) {
    return propertyIs(device, "ID_MEDIA_PLAYER", {"1"}, "No ID_MEDIA_PLAYER property",
                      "ID_MEDIA_PLAYER property is not 1") &&
           propertyIs(device, "ID_MTP_DEVICE", {"1"}, "udev device has no ID_MTP_DEVICE property",
                      "ID_MTP_DEVICE property is not 1");
}

}  // namespace

MtpMon::MtpMon(QObject* parent) : QThread(parent), state_(kFile) {
    Initialize();
}

MtpMon::~MtpMon() {
    state_.stop(*this, stop_, "~MtpMon", "waiting for MTP monitoring to stop", "MTP monitoring has stopped");
    Uninitialize();
}

bool MtpMon::Initialize() {
    return state_.initialize();
}

bool MtpMon::Uninitialize() {
    state_.uninitialize();
    return true;
}

bool MtpMon::Start() {
    return state_.start(*this, stop_);
}

QDBusError MtpMon::GetLastError() const {
    return state_.lastError();
}

void MtpMon::SetLastError(const QDBusError& error) {
    state_.setLastError(error);
}

void MtpMon::run() {
    runMonitorLoop(
        kFile, "usb", "usb_device", stop_, [this](udev_device* device) { HandleUDevDevice(device); },
        [this] { state_.settle(); });
    state_.settle();
}

bool MtpMon::IsMtpDevice(udev_device* device) {
    return IsMtpDevice_ID_GPHOTO2(device) || IsMtpDevice_ID_MEDIA_PLAYER(device);
}

void MtpMon::HandleUDevDevice(udev_device* device) {
    const char* action = udev_device_get_action(device);
    const char* sysPath = udev_device_get_syspath(device);
    if (action && sysPath && strcmp(action, "remove") == 0) {
        const auto it = addedDevices_.find(QString::fromUtf8(sysPath));
        if (it != addedDevices_.end()) {
            const QString path = *it;
            addedDevices_.erase(it);
            emit MtpDeviceRemoved(path);
            return;
        }
    }
    if (!IsMtpDevice(device)) {
        KVX_LOG_DEBUG("not a mtp device");
        return;
    }
    HandleMtpDevice(device);
}

void MtpMon::HandleMtpDevice(udev_device* device) {
    const char* sysPath = nullptr;
    const Action action = eventAction(device, {kFile, "HandleMtpDevice"}, "udev device has no path", sysPath);
    if (action == Action::None) return;
    KVX_LOG_INFO("MTP device %s; path: %s", udev_device_get_action(device), sysPath);
    const QString path = QString::fromUtf8(sysPath);
    if (action == Action::Add) {
        addedDevices_.insert(path);
        emit MtpDeviceAdded(path);
    } else if (action == Action::Change) {
        emit MtpDeviceChanged(path);
    } else {
        emit MtpDeviceRemoved(path);
    }
}

bool MtpMon::GetVid(const QString& sysPath, uint32_t& vid) {
    return state_.readId(sysPath, "GetVid", "ID_VENDOR_ID", "failed to convert vendor id %s to int", vid);
}

bool MtpMon::GetPid(const QString& sysPath, uint32_t& pid) {
    return state_.readId(sysPath, "GetPid", "ID_MODEL_ID", "failed to convert product id %s to int", pid);
}

bool MtpMon::GetSerialNumber(const QString& sysPath, QString& serial) {
    return state_.readText(sysPath, "GetSerialNumber", "ID_SERIAL_SHORT", serial);
}

bool MtpMon::GetVendorName(const QString& sysPath, QString& vendor) {
    return state_.readText(sysPath, "GetVendorName", "ID_VENDOR", vendor);
}

bool MtpMon::GetProductName(const QString& sysPath, QString& product) {
    return state_.readText(sysPath, "GetProductName", "ID_MODEL", product);
}

namespace {

// A scanned enumeration of subsystem "usb" with the given property filters
// (libudev lets a device through when any one of them matches).
EnumeratePtr scanUsb(udev* context, const char* function,
                     std::initializer_list<std::pair<const char*, const char*>> filters) {
    const Origin origin{kFile, function};
    EnumeratePtr enumerate(udev_enumerate_new(context));
    if (!enumerate) {
        logAt(origin, LOG_LEVEL_ERROR, "udev_enumerate_new() failed");
        return nullptr;
    }
    if (udev_enumerate_add_match_subsystem(enumerate.get(), "usb") < 0) {
        logAt(origin, LOG_LEVEL_ERROR, "udev_enumerate_add_match_subsystem() failed");
        return nullptr;
    }
    for (const auto& filter : filters) {
        if (udev_enumerate_add_match_property(enumerate.get(), filter.first, filter.second) < 0) {
            logAt(origin, LOG_LEVEL_ERROR, "udev_enumerate_add_match_property() failed for %s", filter.first);
            return nullptr;
        }
    }
    if (udev_enumerate_scan_devices(enumerate.get()) < 0) {
        logAt(origin, LOG_LEVEL_ERROR, "udev_enumerate_scan_devices() failed");
        return nullptr;
    }
    return enumerate;
}

// The udev device of an enumeration entry when it is a "usb_device".
DevicePtr openUsbDevice(udev* context, const QString& name, const char* function, bool& reached) {
    const Origin origin{kFile, function};
    const QByteArray path = name.toUtf8();
    DevicePtr device(udev_device_new_from_syspath(context, path.constData()));
    if (!device) {
        logAt(origin, LOG_LEVEL_ERROR, "udev_device_new_from_syspath() failed for %s", path.constData());
        return nullptr;
    }
    const char* devType = udev_device_get_devtype(device.get());
    if (!devType) {
        logAt(origin, LOG_LEVEL_ERROR, "udev_device_get_devtype() failed for %s", path.constData());
        return nullptr;
    }
    reached = true;
    if (strcmp(devType, "usb_device") != 0) {
        logAt(origin, LOG_LEVEL_DEBUG, "skipping %s (devType: %s)", path.constData(), devType);
        return nullptr;
    }
    return device;
}

}  // namespace

bool MtpMon::GetMtpDevices(QStringList& sysPaths) {
    return state_.withContext([&](udev* context) { return ListMtpDevices(context, sysPaths); });
}

bool MtpMon::ListMtpDevices(udev* context, QStringList& sysPaths) {
    EnumeratePtr enumerate =
        context ? scanUsb(context, "GetMtpDevices", {{"ID_GPHOTO2", "1"}, {"GPHOTO2_DRIVER", "*:PTP:proprietary:*"}})
                : nullptr;
    if (!enumerate) {
        state_.setInternalError();
        return false;
    }
    if (!udev_enumerate_get_list_entry(enumerate.get())) {
        logAt({kFile, "GetMtpDevices"}, LOG_LEVEL_WARN, "udev_enumerate_get_list_entry() failed");
        sysPaths.clear();
        return true;
    }
    sysPaths.clear();
    bool reached = false;
    for (const QString& name : entryNames(enumerate.get(), {kFile, "GetMtpDevices"})) {
        if (openUsbDevice(context, name, "GetMtpDevices", reached)) {
            logAt({kFile, "GetMtpDevices"}, LOG_LEVEL_DEBUG, "path: %s", name.toUtf8().constData());
            sysPaths.append(name);
        }
    }
    if (!reached) state_.setInternalError();
    return reached;
}

bool MtpMon::GetPath(uint32_t vid, uint32_t pid, const QString& serialNumber, QString& sysPath) {
    if (vid == 0 && pid == 0 && serialNumber.isEmpty()) {
        KVX_LOG_ERROR("invalid VID/PID/SN");
        SetLastError(QDBusError(QDBusError::InvalidArgs, QStringLiteral("invalid arguments")));
        return false;
    }
    return state_.withContext([&](udev* context) { return FindMtpDevice(context, vid, pid, serialNumber, sysPath); });
}

bool MtpMon::FindMtpDevice(udev* context, uint32_t vid, uint32_t pid, const QString& serialNumber, QString& sysPath) {
    // Every gphoto2 or media-player USB device, then the exact comparison.
    EnumeratePtr enumerate =
        context ? scanUsb(context, "GetPath", {{"ID_GPHOTO2", "1"}, {"ID_MEDIA_PLAYER", "1"}}) : nullptr;
    if (!enumerate) {
        state_.setInternalError();
        return false;
    }
    if (!udev_enumerate_get_list_entry(enumerate.get())) {
        logAt({kFile, "GetPath"}, LOG_LEVEL_ERROR, "udev_enumerate_get_list_entry() failed");
        state_.setInternalError();
        return false;
    }
    const QByteArray serial = serialNumber.toUtf8();
    for (const QString& name : entryNames(enumerate.get(), {kFile, "GetPath"})) {
        bool reached = false;
        DevicePtr device = openUsbDevice(context, name, "GetPath", reached);
        if (!device || !IsMtpDevice(device.get()) || !hasIds(device.get(), vid, pid, serial, "ID_SERIAL_SHORT")) {
            continue;
        }
        logAt({kFile, "GetPath"}, LOG_LEVEL_DEBUG, "path: %s", name.toUtf8().constData());
        sysPath = name;
        return true;
    }
    state_.setInternalError();
    return false;
}

bool MtpMon::DisconnectMtpDevice(QString path) {
    const QString file = path + QStringLiteral("/remove");
    bool opened = false;
    QString errorText;
    if (!writeByte(file, '1', opened, errorText)) {
        if (!opened) {
            KVX_LOG_ERROR("failed to disconnect MTP device %s (failed to open file %s; error: %s)",
                          path.toUtf8().constData(), file.toUtf8().constData(), errorText.toUtf8().constData());
        } else {
            KVX_LOG_ERROR("failed to disconnect MTP device %s (failed to write to file %s; error: %s)",
                          path.toUtf8().constData(), file.toUtf8().constData(), errorText.toUtf8().constData());
        }
        state_.setInternalError();
        return false;
    }
    KVX_LOG_INFO("disconnected MTP device %s", path.toUtf8().constData());
    return true;
}

bool MtpMon::AllowMtpDevice(QString path) {
    const QString file = path + QStringLiteral("/remove");
    QString errorText;
    if (!openForWrite(file, errorText)) {
        KVX_LOG_ERROR("failed to allow MTP device %s (failed to open file %s; error: %s)", path.toUtf8().constData(),
                      file.toUtf8().constData(), errorText.toUtf8().constData());
        state_.setInternalError();
        return false;
    }
    KVX_LOG_INFO("allowed MTP device %s", path.toUtf8().constData());
    return true;
}
