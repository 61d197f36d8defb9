// The UDisks2 side of DiskDeviceManager: monitoring, property reads,
// identity and blocking.

#include <libudev.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QMetaObject>
#include <QThread>
#include <chrono>
#include <thread>

#include "linux/DBusCall.h"
#include "linux/DiskDeviceManager.h"
#include "linux/Filesystem.h"
#include "util/Logger.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kManagerPath = QStringLiteral("/org/freedesktop/UDisks2");
const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kDrive = QStringLiteral("org.freedesktop.UDisks2.Drive");
const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kBlockPrefix = QStringLiteral("/org/freedesktop/UDisks2/block_devices/");

constexpr int kStartWaitSeconds = 20;

typedef QMap<QDBusObjectPath, UDisks2InterfaceMap> ManagedObjects;

// UDisks2 is not there at all (not installed, not running, or no system
// bus), rather than failing a call.
bool isAbsence(const QDBusError& error) {
    switch (error.type()) {
        case QDBusError::ServiceUnknown:
        case QDBusError::Disconnected:
        case QDBusError::NoServer:
            return true;
        default:
            return false;
    }
}

QByteArray utf8(const QDBusObjectPath& path) {
    return path.path().toUtf8();
}

QString decodeByteString(const QByteArray& bytes) {
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

void registerTypes() {
    static const bool registered = [] {
        qRegisterMetaType<UDisks2InterfaceMap>("UDisks2InterfaceMap");
        qDBusRegisterMetaType<UDisks2InterfaceMap>();
        qDBusRegisterMetaType<ManagedObjects>();
        return true;
    }();
    (void)registered;
}

// Releases a udev context and device on every path.
struct UdevLookup {
    udev* context = nullptr;
    udev_device* device = nullptr;
    ~UdevLookup() {
        if (device) udev_device_unref(device);
        if (context) udev_unref(context);
    }
};

}  // namespace

DiskDeviceManager::DiskDeviceManager(QObject* parent)
    : QObject(parent),
      connection_(QDBusConnection::systemBus()),
      lastError_(QDBusError::NoError, QStringLiteral("no error")) {
    registerTypes();
}

DiskDeviceManager::~DiskDeviceManager() {
    StopMonitoring();
    std::lock_guard<std::recursive_mutex> lock(filesystemsLock_);
    // Filesystems tracked without monitoring (GetConectedDevices) go too.
    for (Filesystem* fs : filesystems_) {
        DisconnectFilesystem(fs);
        delete fs;
    }
    filesystems_.clear();
    qDeleteAll(graveyard_);
    graveyard_.clear();
}

// The connection's own lastError() is shared by every thread using the bus
// and is written without a lock, so it is never read here.
static QDBusError connectionError() {
    return QDBusError(QDBusError::Disconnected, QStringLiteral("no reply from the system bus"));
}

void DiskDeviceManager::SetConnectionError() {
    SetLastError(connectionError());
}

void DiskDeviceManager::SetInternalError() {
    SetLastError(QDBusError(QDBusError::InternalError, QStringLiteral("internal error")));
}

// ---------------------------------------------------------------------------
// Property access

bool DiskDeviceManager::GetProperty(const QDBusObjectPath& path, const QString& interface, const QString& name,
                                    QVariant& value) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path.path(), kProperties, QStringLiteral("Get"));
    call << interface << name;
    const QDBusMessage reply = kvx::blockingCall(connection_, call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        if (reply.type() == QDBusMessage::ErrorMessage) {
            SetLastError(QDBusError(reply));
        } else {
            SetConnectionError();
        }
        return false;
    }
    value = reply.arguments().first().value<QDBusVariant>().variant();
    return true;
}

bool DiskDeviceManager::GetBlockProperty(const QDBusObjectPath& path, const QString& name, QVariant& value) {
    return GetProperty(path, kBlock, name, value);
}

bool DiskDeviceManager::GetDriveProperty(const QDBusObjectPath& path, const QString& name, QVariant& value) {
    return GetProperty(path, kDrive, name, value);
}

bool DiskDeviceManager::GetFilesystemProperty(const QDBusObjectPath& path, const QString& name, QVariant& value) {
    return GetProperty(path, kFilesystem, name, value);
}

bool DiskDeviceManager::GetBlockBoolProperty(const QDBusObjectPath& path, const QString& name, bool& value) {
    QVariant v;
    if (!GetBlockProperty(path, name, v)) return false;
    value = v.toBool();
    return true;
}

bool DiskDeviceManager::GetBlockByteStringProperty(const QDBusObjectPath& path, const QString& name, QString& value) {
    QVariant v;
    if (!GetBlockProperty(path, name, v)) return false;
    QByteArray bytes;
    if (v.userType() == qMetaTypeId<QDBusArgument>()) {
        v.value<QDBusArgument>() >> bytes;
    } else {
        bytes = v.toByteArray();
    }
    value = bytes.isNull() ? QString() : decodeByteString(bytes);
    return true;
}

bool DiskDeviceManager::GetBlockObjectPathProperty(const QDBusObjectPath& path, const QString& name,
                                                   QDBusObjectPath& value) {
    QVariant v;
    if (!GetBlockProperty(path, name, v)) return false;
    if (v.userType() == qMetaTypeId<QDBusObjectPath>()) {
        value = v.value<QDBusObjectPath>();
    } else if (v.canConvert<QDBusObjectPath>()) {
        value = v.value<QDBusObjectPath>();
    } else {
        value = QDBusObjectPath();
    }
    return true;
}

bool DiskDeviceManager::GetDriveBoolProperty(const QDBusObjectPath& path, const QString& name, bool& value) {
    QVariant v;
    if (!GetDriveProperty(path, name, v)) return false;
    value = v.toBool();
    return true;
}

bool DiskDeviceManager::GetDriveStringProperty(const QDBusObjectPath& path, const QString& name, QString& value) {
    QVariant v;
    if (!GetDriveProperty(path, name, v)) return false;
    value = v.toString();
    return true;
}

bool DiskDeviceManager::GetDriveStringListProperty(const QDBusObjectPath& path, const QString& name,
                                                   QStringList& value) {
    QVariant v;
    if (!GetDriveProperty(path, name, v)) return false;
    if (v.userType() == qMetaTypeId<QDBusArgument>()) {
        QStringList list;
        v.value<QDBusArgument>() >> list;
        value = list;
    } else {
        value = v.toStringList();
    }
    return true;
}

bool DiskDeviceManager::BlockDeviceGetDrive(const QDBusObjectPath& path, QDBusObjectPath& drive) {
    QDBusObjectPath value;
    if (!GetBlockObjectPathProperty(path, QStringLiteral("Drive"), value)) return false;
    if (value.path().isEmpty()) return false;
    drive = value;
    return true;
}

bool DiskDeviceManager::BlockDeviceHasDrive(const QDBusObjectPath& path, bool& hasDrive) {
    QDBusObjectPath drive;
    if (!BlockDeviceGetDrive(path, drive)) return false;
    hasDrive = drive.path() != QLatin1String("/");
    return true;
}

bool DiskDeviceManager::BlockDeviceIsSystem(const QDBusObjectPath& path, bool& isSystem) {
    return GetBlockBoolProperty(path, QStringLiteral("HintSystem"), isSystem);
}

// ---------------------------------------------------------------------------
// Queries

bool DiskDeviceManager::GetFilesystems(QList<QDBusObjectPath>& paths) {
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kManagerPath, kObjectManager, QStringLiteral("GetManagedObjects"));
    const QDBusMessage reply = kvx::blockingCall(connection_, call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        const QDBusError error =
            reply.type() == QDBusMessage::ErrorMessage ? QDBusError(reply) : connectionError();
        SetLastError(error);
        if (!isAbsence(error)) {
            KVX_LOG_ERROR(
                "DBus connection call failed; method: 'GetManagedObjects'; error type: %d; error name: %s error "
                "message: %s",
                static_cast<int>(error.type()), error.name().toUtf8().constData(),
                error.message().toUtf8().constData());
        } else if (!absenceLogged_.exchange(true)) {
            // Once, not at every query while it stays away.
            KVX_LOG_ERROR(
                "UDisks2 is not available (%s: %s); removable-media control is off until it runs "
                "(Debian package udisks2)",
                error.name().toUtf8().constData(), error.message().toUtf8().constData());
        }
        return false;
    }
    if (absenceLogged_.exchange(false)) KVX_LOG_INFO("UDisks2 is available; removable-media control is on");
    paths.clear();
    ManagedObjects objects;
    reply.arguments().first().value<QDBusArgument>() >> objects;
    for (auto it = objects.constBegin(); it != objects.constEnd(); ++it) {
        if (it.value().contains(kFilesystem)) paths.append(it.key());
    }
    if (paths.isEmpty()) {
        KVX_LOG_ERROR("Failed to find a filesystem");
        return false;
    }
    return true;
}

bool DiskDeviceManager::GetFileSystemsDrive(QList<QDBusObjectPath>& paths, bool skipSystem) {
    paths.clear();
    QList<QDBusObjectPath> filesystems;
    if (!GetFilesystems(filesystems)) {
        if (!isAbsence(GetLastError())) KVX_LOG_ERROR("GetFilesystems() failed");
        return false;
    }
    for (const QDBusObjectPath& path : filesystems) {
        bool hasDrive = false;
        if (!BlockDeviceHasDrive(path, hasDrive) || !hasDrive) continue;
        QDBusObjectPath drive;
        if (!BlockDeviceGetDrive(path, drive)) {
            KVX_LOG_ERROR("BlockDeviceGetDrive() failed; path: %s", utf8(path).constData());
            continue;
        }
        if (skipSystem) {
            bool isSystem = true;
            if (!BlockDeviceIsSystem(path, isSystem)) {
                KVX_LOG_INFO("BlockDeviceIsSystem() failed; path: %s", utf8(path).constData());
                continue;
            }
            if (isSystem) {
                KVX_LOG_INFO("Skipping internal hdd; path: %s", utf8(path).constData());
                continue;
            }
        }
        if (!paths.contains(path)) paths.append(path);
    }
    return true;
}

bool DiskDeviceManager::GetConectedDevices(QList<QDBusObjectPath>& paths, bool skipSystem) {
    QList<QDBusObjectPath> found;
    if (!GetFileSystemsDrive(found, skipSystem)) return false;
    paths.clear();
    for (const QDBusObjectPath& path : found) {
        TrackFilesystem(path, true);
        bool mounted = false;
        if (!IsFilesystemMounted(path, mounted)) {
            KVX_LOG_INFO("IsFilesystemMounted() failed; path: %s", utf8(path).constData());
        } else if (mounted) {
            paths.append(path);
        } else {
            KVX_LOG_INFO("Skipping (not mounted); path: %s", utf8(path).constData());
        }
    }
    return true;
}

bool DiskDeviceManager::GetMountPoints(const QDBusObjectPath& path, QStringList& mountPoints) {
    QVariant value;
    if (!GetFilesystemProperty(path, QStringLiteral("MountPoints"), value)) return false;
    mountPoints = Filesystem::decodeMountPoints(value, true);
    return true;
}

bool DiskDeviceManager::IsFilesystemMounted(const QDBusObjectPath& path, bool& mounted) {
    QStringList mountPoints;
    if (!GetMountPoints(path, mountPoints)) return false;
    mounted = !mountPoints.isEmpty();
    return true;
}

// ---------------------------------------------------------------------------
// Tracking

Filesystem* DiskDeviceManager::FindFilesystem(const QDBusObjectPath& path) {
    std::lock_guard<std::recursive_mutex> lock(filesystemsLock_);
    for (Filesystem* fs : filesystems_) {
        if (fs->path().path() == path.path()) return fs;
    }
    return nullptr;
}

Filesystem* DiskDeviceManager::NewFilesystem(const QDBusObjectPath& path) {
    Filesystem* fs = new Filesystem(path);
    // Created on a caller's thread, it must receive its D-Bus signals through
    // the event loop of the manager's thread.
    if (fs->thread() != thread()) fs->moveToThread(thread());
    return fs;
}

void DiskDeviceManager::TrackFilesystem(const QDBusObjectPath& path, bool logIt) {
    Filesystem* fs = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(filesystemsLock_);
        if (FindFilesystem(path)) return;
        fs = NewFilesystem(path);
        if (logIt) KVX_LOG_INFO("Filesystem was added %s", utf8(path).constData());
        filesystems_.append(fs);
    }
    ConnectFilesystem(fs);
}

void DiskDeviceManager::AddFilesystem(Filesystem* fs) {
    KVX_LOG_INFO("Filesystem was added %s", utf8(fs->path()).constData());
    {
        std::lock_guard<std::recursive_mutex> lock(filesystemsLock_);
        filesystems_.append(fs);
    }
    ConnectFilesystem(fs);
}

void DiskDeviceManager::RemoveFilesystem(Filesystem* fs) {
    KVX_LOG_INFO("Filesystem was removed %s", utf8(fs->path()).constData());
    DisconnectFilesystem(fs);
    std::lock_guard<std::recursive_mutex> lock(filesystemsLock_);
    filesystems_.removeOne(fs);
}

bool DiskDeviceManager::ConnectFilesystem(Filesystem* fs) {
    connect(fs, &Filesystem::Mounted, this, &DiskDeviceManager::FilesystemMounted);
    connect(fs, &Filesystem::Unmounted, this, &DiskDeviceManager::FilesystemUnmounted);
    connection_.connect(kService, fs->path().path(), kProperties, QStringLiteral("PropertiesChanged"), fs,
                        SLOT(OnPropertiesChanged(QString, QVariantMap, QStringList)));
    emit DeviceAdded(fs->path());
    return true;
}

bool DiskDeviceManager::DisconnectFilesystem(Filesystem* fs) {
    emit DeviceRemoved(fs->path());
    fs->setDropped();
    connection_.disconnect(kService, fs->path().path(), kProperties, QStringLiteral("PropertiesChanged"), fs,
                           SLOT(OnPropertiesChanged(QString, QVariantMap, QStringList)));
    disconnect(fs, &Filesystem::Mounted, this, &DiskDeviceManager::FilesystemMounted);
    disconnect(fs, &Filesystem::Unmounted, this, &DiskDeviceManager::FilesystemUnmounted);
    return true;
}

void DiskDeviceManager::DropFilesystem(Filesystem* fs) {
    if (QThread::currentThread() == thread()) {
        delete fs;
        return;
    }
    // The manager's thread may be delivering an event to it right now.
    {
        std::lock_guard<std::recursive_mutex> lock(filesystemsLock_);
        graveyard_.append(fs);
    }
    QMetaObject::invokeMethod(this, "ReapFilesystems", Qt::QueuedConnection);
}

void DiskDeviceManager::ReapFilesystems() {
    QList<Filesystem*> dead;
    {
        std::lock_guard<std::recursive_mutex> lock(filesystemsLock_);
        dead.swap(graveyard_);
    }
    qDeleteAll(dead);
}

// ---------------------------------------------------------------------------
// Monitoring

bool DiskDeviceManager::Subscribe(const QString& signal, const char* slot) {
    return connection_.connect(kService, kManagerPath, kObjectManager, signal, this, slot);
}

bool DiskDeviceManager::Unsubscribe(const QString& signal, const char* slot) {
    return connection_.disconnect(kService, kManagerPath, kObjectManager, signal, this, slot);
}

bool DiskDeviceManager::StartMonitoring(const std::atomic<bool>* cancel) {
    std::lock_guard<std::mutex> monitorLock(monitorLock_);
    if (IsMonitoring()) return true;
    interruptStart_.store(false);

    connect(this, &DiskDeviceManager::FilesystemMounted, this, &DiskDeviceManager::OnFilesystemMounted,
            Qt::UniqueConnection);
    connect(this, &DiskDeviceManager::FilesystemUnmounted, this, &DiskDeviceManager::OnFilesystemUnmounted,
            Qt::UniqueConnection);
    auto undoInternal = [this] {
        disconnect(this, &DiskDeviceManager::FilesystemMounted, this, &DiskDeviceManager::OnFilesystemMounted);
        disconnect(this, &DiskDeviceManager::FilesystemUnmounted, this, &DiskDeviceManager::OnFilesystemUnmounted);
    };
    const char* addedSlot = SLOT(OnInterfacesAdded(QDBusObjectPath, UDisks2InterfaceMap));
    const char* removedSlot = SLOT(OnInterfacesRemoved(QDBusObjectPath, QStringList));
    if (!Subscribe(QStringLiteral("InterfacesAdded"), addedSlot)) {
        KVX_LOG_ERROR("Failed to connect to InterfacesAdded");
        SetConnectionError();
        undoInternal();
        return false;
    }
    if (!Subscribe(QStringLiteral("InterfacesRemoved"), removedSlot)) {
        KVX_LOG_ERROR("Failed to connect to InterfacesRemoved");
        SetConnectionError();
        Unsubscribe(QStringLiteral("InterfacesAdded"), addedSlot);
        undoInternal();
        return false;
    }

    const auto begin = std::chrono::steady_clock::now();
    const auto deadline = begin + std::chrono::seconds(kStartWaitSeconds);
    QList<QDBusObjectPath> found;
    bool queried = false;
    // A caller's cancel flag is never cleared here, so a cancel that came
    // before this call still ends the wait.
    auto interrupted = [this, cancel] { return interruptStart_.load() || (cancel && cancel->load()); };
    while (!queried && std::chrono::steady_clock::now() < deadline && !interrupted()) {
        // One second between queries, checked often for an interruption.
        for (int i = 0; i < 10 && !interrupted(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (interrupted()) break;
        queried = GetFileSystemsDrive(found, true);
    }
    if (!queried) {
        KVX_LOG_WARN("no filesystem list from UDisks2 within %d seconds; none tracked until one appears",
                     kStartWaitSeconds);
    }
    // Filesystems already tracked (by GetConectedDevices or an InterfacesAdded
    // during the wait) stay, each once.
    for (const QDBusObjectPath& path : found) TrackFilesystem(path, false);

    monitoring_.store(true);
    return true;
}

bool DiskDeviceManager::StopMonitoring() {
    std::lock_guard<std::mutex> monitorLock(monitorLock_);
    if (!IsMonitoring()) return true;
    disconnect(this, &DiskDeviceManager::FilesystemMounted, this, &DiskDeviceManager::OnFilesystemMounted);
    disconnect(this, &DiskDeviceManager::FilesystemUnmounted, this, &DiskDeviceManager::OnFilesystemUnmounted);

    QList<Filesystem*> tracked;
    {
        std::lock_guard<std::recursive_mutex> lock(filesystemsLock_);
        tracked.swap(filesystems_);
    }
    for (Filesystem* fs : tracked) {
        DisconnectFilesystem(fs);
        DropFilesystem(fs);
    }

    if (!Unsubscribe(QStringLiteral("InterfacesAdded"),
                     SLOT(OnInterfacesAdded(QDBusObjectPath, UDisks2InterfaceMap)))) {
        KVX_LOG_ERROR("Failed to disconnect from InterfacesAdded");
        SetConnectionError();
        return false;
    }
    if (!Unsubscribe(QStringLiteral("InterfacesRemoved"), SLOT(OnInterfacesRemoved(QDBusObjectPath, QStringList)))) {
        KVX_LOG_ERROR("Failed to disconnect from InterfacesRemoved");
        SetConnectionError();
        return false;
    }
    monitoring_.store(false);
    return true;
}

void DiskDeviceManager::OnInterfacesAdded(QDBusObjectPath path, UDisks2InterfaceMap addedInterfacesAndProperties) {
    if (!path.path().startsWith(kBlockPrefix) || addedInterfacesAndProperties.isEmpty()) return;
    if (!addedInterfacesAndProperties.contains(kFilesystem)) return;
    bool hasDrive = false;
    if (!BlockDeviceHasDrive(path, hasDrive) || !hasDrive) return;
    Filesystem* fs = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(filesystemsLock_);
        if (FindFilesystem(path)) return;
        fs = NewFilesystem(path);
        KVX_LOG_INFO("Filesystem was added %s", utf8(path).constData());
        filesystems_.append(fs);
    }
    ConnectFilesystem(fs);
}

void DiskDeviceManager::OnInterfacesRemoved(QDBusObjectPath path, QStringList removedInterfaces) {
    if (!path.path().startsWith(kBlockPrefix) || !removedInterfaces.contains(kFilesystem)) return;
    Filesystem* fs = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(filesystemsLock_);
        fs = FindFilesystem(path);
        if (!fs) return;
        filesystems_.removeOne(fs);
    }
    KVX_LOG_INFO("Filesystem was removed %s", utf8(path).constData());
    DisconnectFilesystem(fs);
    DropFilesystem(fs);
}

void DiskDeviceManager::OnFilesystemMounted(QDBusObjectPath path, QStringList mountPoints) {
    KVX_LOG_INFO("Mounted: %s", utf8(path).constData());
    emit Mounted(path.path(), mountPoints);
    emit DeviceAdded(path);
}

void DiskDeviceManager::OnFilesystemUnmounted(QDBusObjectPath path) {
    KVX_LOG_INFO("Unmounted: %s", utf8(path).constData());
    emit Unmounted(path.path());
    emit DeviceRemoved(path);
}

// ---------------------------------------------------------------------------
// Identity

bool DiskDeviceManager::GetDeviceFile(const QDBusObjectPath& path, QString& deviceFile) {
    return GetBlockByteStringProperty(path, QStringLiteral("Device"), deviceFile);
}

bool DiskDeviceManager::GetUdevId(const QDBusObjectPath& path, const char* property, const char* missingFormat,
                                  const char* convertFormat, int& value) {
    QString deviceFile;
    if (!GetDeviceFile(path, deviceFile)) {
        KVX_LOG_ERROR("Failed to get device for: %s", utf8(path).constData());
        return false;
    }
    const QByteArray sysName = deviceFile.mid(5).toUtf8();
    UdevLookup lookup;
    lookup.context = udev_new();
    if (!lookup.context) {
        KVX_LOG_ERROR("udev_new() failed");
        SetInternalError();
        return false;
    }
    lookup.device = udev_device_new_from_subsystem_sysname(lookup.context, "block", sysName.constData());
    if (!lookup.device) {
        KVX_LOG_ERROR("udev_device_new_from_subsystem_sysname() failed for %s", utf8(path).constData());
        SetInternalError();
        return false;
    }
    const char* text = nullptr;
    // Parents belong to the child device: no reference to release.
    for (udev_device* dev = lookup.device; dev && !text; dev = udev_device_get_parent(dev)) {
        text = udev_device_get_property_value(dev, property);
    }
    if (!text) {
        KVX_LOG_DEBUG(missingFormat, utf8(path).constData());
        SetInternalError();
        return false;
    }
    bool ok = false;
    value = QString::fromUtf8(text).toInt(&ok, 16);
    if (!ok) {
        KVX_LOG_ERROR(convertFormat, text);
        SetInternalError();
        return false;
    }
    return true;
}

bool DiskDeviceManager::GetDeviceVid(const QDBusObjectPath& path, int& vid) {
    return GetUdevId(path, "ID_VENDOR_ID", "No ID_VENDOR_ID property for: %s", "Failed to convert vendor id %s to int",
                     vid);
}

bool DiskDeviceManager::GetDevicePid(const QDBusObjectPath& path, int& pid) {
    return GetUdevId(path, "ID_MODEL_ID", "No ID_MODEL_ID property for: %s", "Failed to convert product id %s to int",
                     pid);
}

namespace {

// The drive of a block device that has one.
bool driveOf(DiskDeviceManager& manager, const QDBusObjectPath& path, QDBusObjectPath& drive) {
    bool hasDrive = false;
    if (!manager.BlockDeviceHasDrive(path, hasDrive) || !hasDrive) return false;
    return manager.BlockDeviceGetDrive(path, drive);
}

}  // namespace

bool DiskDeviceManager::GetDeviceSerialNumber(const QDBusObjectPath& path, QString& serial) {
    QDBusObjectPath drive;
    return driveOf(*this, path, drive) && GetDriveStringProperty(drive, QStringLiteral("Serial"), serial);
}

bool DiskDeviceManager::GetDeviceVendorName(const QDBusObjectPath& path, QString& vendor) {
    QDBusObjectPath drive;
    return driveOf(*this, path, drive) && GetDriveStringProperty(drive, QStringLiteral("Vendor"), vendor);
}

bool DiskDeviceManager::GetDeviceProductName(const QDBusObjectPath& path, QString& product) {
    QDBusObjectPath drive;
    return driveOf(*this, path, drive) && GetDriveStringProperty(drive, QStringLiteral("Model"), product);
}

bool DiskDeviceManager::IsReadOnly(const QDBusObjectPath& path, bool& readOnly) {
    // UDisks2 keeps "ReadOnly" on the block device; a drive has none.
    QDBusObjectPath drive;
    return driveOf(*this, path, drive) && GetBlockBoolProperty(path, QStringLiteral("ReadOnly"), readOnly);
}

bool DiskDeviceManager::IsRemovableMedia(const QDBusObjectPath& path, bool& removable) {
    QDBusObjectPath drive;
    return driveOf(*this, path, drive) && GetDriveBoolProperty(drive, QStringLiteral("MediaRemovable"), removable);
}

bool DiskDeviceManager::CanPowerOff(const QDBusObjectPath& path, bool& canPowerOff) {
    QDBusObjectPath drive;
    return driveOf(*this, path, drive) && GetDriveBoolProperty(drive, QStringLiteral("CanPowerOff"), canPowerOff);
}

bool DiskDeviceManager::IsUsbDrive(const QDBusObjectPath& path, bool& isUsb) {
    QDBusObjectPath drive;
    QString bus;
    if (!driveOf(*this, path, drive) || !GetDriveStringProperty(drive, QStringLiteral("ConnectionBus"), bus)) {
        return false;
    }
    isUsb = bus.compare(QLatin1String("usb"), Qt::CaseInsensitive) == 0;
    return true;
}

bool DiskDeviceManager::GetMediaCompatibility(const QDBusObjectPath& drive, QStringList& media) {
    return GetDriveStringListProperty(drive, QStringLiteral("MediaCompatibility"), media);
}

int DiskDeviceManager::GetDeviceType(const QDBusObjectPath& path) {
    QDBusObjectPath drive;
    if (!driveOf(*this, path, drive)) return kTypeUnknown;
    QStringList media;
    if (!GetMediaCompatibility(drive, media)) return kTypeUnknown;
    bool isUsb = false;
    if (!IsUsbDrive(path, isUsb)) {
        KVX_LOG_ERROR("failed to detect if driveIsUsb for: %s", utf8(path).constData());
        return kTypeUnknown;
    }
    static const struct {
        const char* prefix;
        int type;
    } kMediaTypes[] = {
        {"thumb", kTypeUsbStorage}, {"flash", kTypeFlashCard}, {"optical", kTypeOptical}, {"floppy", kTypeFloppy}};
    int type = isUsb ? kTypeUsbStorage : kTypeOtherBusDisk;
    bool decided = false;
    for (const QString& entry : media) {
        for (const auto& kind : kMediaTypes) {
            if (entry.startsWith(QLatin1String(kind.prefix), Qt::CaseSensitive)) {
                type = kind.type;
                decided = true;
                break;
            }
        }
        if (decided) break;
    }
    KVX_LOG_INFO("GetDeviceType = %d, for: %s", type, utf8(path).constData());
    return type;
}

bool DiskDeviceManager::IsMediaAvailable(const QDBusObjectPath& drive, bool& available) {
    available = true;
    return true;
}

QStringList DiskDeviceManager::GetMountedDevices() {
    QStringList mountPoints;
    QList<QDBusObjectPath> paths;
    if (!GetConectedDevices(paths, true)) return mountPoints;
    for (const QDBusObjectPath& path : paths) {
        const int type = GetDeviceType(path);
        if (type != kTypeUsbStorage && type != kTypeFlashCard && type != kTypeOtherBusDisk) continue;
        QStringList points;
        if (GetMountPoints(path, points)) mountPoints.append(points);
    }
    return mountPoints;
}

// ---------------------------------------------------------------------------
// Blocking

bool DiskDeviceManager::UnmountFilesystem(const QDBusObjectPath& path, bool force) {
    QVariantMap options;
    if (force) options.insert(QStringLiteral("force"), true);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path.path(), kFilesystem, QStringLiteral("Unmount"));
    call << options;
    const QDBusMessage reply = kvx::blockingCall(connection_, call);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QDBusError error =
            reply.type() == QDBusMessage::ErrorMessage ? QDBusError(reply) : connectionError();
        SetLastError(error);
        KVX_LOG_ERROR("Failed to unmount: %s ; (%s)", utf8(path).constData(), error.message().toUtf8().constData());
        return false;
    }
    return true;
}

bool DiskDeviceManager::CallDriveMethod(const QDBusObjectPath& path, const char* method, const char* failureFormat) {
    QDBusObjectPath drive;
    if (!driveOf(*this, path, drive)) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, drive.path(), kDrive, QLatin1String(method));
    call << QVariantMap();
    const QDBusMessage reply = kvx::blockingCall(connection_, call);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QDBusError error =
            reply.type() == QDBusMessage::ErrorMessage ? QDBusError(reply) : connectionError();
        SetLastError(error);
        KVX_LOG_ERROR(failureFormat, utf8(path).constData(), error.message().toUtf8().constData());
        return false;
    }
    return true;
}

bool DiskDeviceManager::EjectDevice(const QDBusObjectPath& path) {
    return CallDriveMethod(path, "Eject", "Failed to eject device: %s ; (%s)");
}

bool DiskDeviceManager::PowerOffDevice(const QDBusObjectPath& path) {
    return CallDriveMethod(path, "PowerOff", "Failed to power off device: %s ; (%s)");
}

bool DiskDeviceManager::BlockDevice(const QDBusObjectPath& path) {
    const QByteArray name = utf8(path);
    bool isSystem = true;
    if (!BlockDeviceIsSystem(path, isSystem)) {
        KVX_LOG_INFO("BlockDeviceIsSystem() failed; path: %s", name.constData());
        return false;
    }
    if (isSystem) {
        KVX_LOG_INFO("We do not block internal hdd; path: %s", name.constData());
        return false;
    }

    // Every filesystem of the same drive: the path itself first, then the
    // others in UDisks2's order (one GetManagedObjects, no extra reads).
    QList<QDBusObjectPath> targets{path};
    QDBusObjectPath drive;
    if (driveOf(*this, path, drive)) {
        QList<QDBusObjectPath> filesystems;
        if (GetFilesystems(filesystems)) {
            for (const QDBusObjectPath& other : filesystems) {
                QDBusObjectPath otherDrive;
                if (other.path() != path.path() && BlockDeviceGetDrive(other, otherDrive) &&
                    otherDrive.path() == drive.path()) {
                    targets.append(other);
                }
            }
        }
    }
    bool allUnmounted = true;
    for (const QDBusObjectPath& target : targets) {
        bool mounted = true;
        // An unmounted filesystem needs no unmount; an unreadable one is tried.
        if (IsFilesystemMounted(target, mounted) && !mounted) continue;
        if (!UnmountFilesystem(target, false) && !UnmountFilesystem(target, true)) allUnmounted = false;
    }

    bool removable = false;
    bool ejected = false;
    if (!IsRemovableMedia(path, removable)) {
        KVX_LOG_INFO("IsRemovableMedia failed; path: %s", name.constData());
    } else if (removable) {
        ejected = EjectDevice(path);
        KVX_LOG_INFO("Eject Device; path: %s", name.constData());
    }
    bool canPowerOff = false;
    bool poweredOff = false;
    if (!CanPowerOff(path, canPowerOff)) {
        KVX_LOG_INFO("CanPowerOff failed; path: %s", name.constData());
    } else if (canPowerOff) {
        poweredOff = PowerOffDevice(path);
        KVX_LOG_INFO("Power Off; path: %s", name.constData());
    }
    if (ejected || poweredOff) return true;
    if (removable || canPowerOff) return false;
    return allUnmounted;
}
