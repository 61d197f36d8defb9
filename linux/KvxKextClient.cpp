#include "linux/KvxKextClient.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QMetaType>
#include <cerrno>
#include <cstring>
#include <set>

#include "base/RightsList.h"
#include "util/Logger.h"
#include "util/StringAlgo.h"

namespace kvx {

namespace {

const uint32_t kMtpType = 14;
const uint32_t kVideoType = 20;
const uint32_t kUsbStorageType = 1;
const uint32_t kOpticalType = 10;
const uint32_t kDiskTypes[] = {1, 6, 9, 10, 11, 27};

std::string text(const QString& value) {
    return value.toStdString();
}

bool isAllowRight(uint32_t right) {
    return right == 1 || right == 3 || right == 1000;
}

// Whether a trust-level right lets a disk of this level through.
bool trustAllows(uint32_t right, uint32_t level) {
    switch (right) {
        case 101:
        case 102:
            return level == 1;
        case 201:
            return level >= 2;
        case 301:
        case 302:
            return level >= 3;
        case 401:
            return level >= 4;
        default:
            return false;
    }
}

// Disk types a read-only right keeps mounted read-only (optical media and
// disks without a writable medium need nothing).
bool isWritableDiskType(uint32_t type) {
    return type == 1 || type == 6 || type == 11 || type == 27;
}

// What a disk's right asks for, on each occasion:
//   right            arrival             change   re-application
//   1, 3, 1000       leave               leave    leave
//   10               read-only*          block    read-only* (never ejected)
//   101..401 trust   trust rule          block    trust rule, level logged
//   anything else    block, optical ex.  block    block, optical exception
// (*) writable types only; other types are left as they are.
enum class DiskStep { Leave, ReadOnly, TrustLevel, BlockUnlessOptical, Block };

DiskStep diskStep(KvxKextClient::Occasion occasion, uint32_t right, uint32_t type) {
    if (isAllowRight(right)) return DiskStep::Leave;
    if (occasion == KvxKextClient::Occasion::Change) return DiskStep::Block;
    if (right == 10) return isWritableDiskType(type) ? DiskStep::ReadOnly : DiskStep::Leave;
    if (isTrustLevelRight(right)) return DiskStep::TrustLevel;
    return DiskStep::BlockUnlessOptical;
}

// What an MTP device's or webcam's right asks for: cut off (deny, read-only,
// 500, 600), leave silently, or leave with the not-supported line. On
// re-application 3 and 1000 are left without a line.
enum class UdevStep { Leave, CutOff, Unsupported };

UdevStep udevStep(KvxKextClient::Occasion occasion, uint32_t right) {
    switch (right) {
        case 1:
            return UdevStep::Leave;
        case 0:
        case 10:
        case 500:
        case 600:
            return UdevStep::CutOff;
        case 3:
        case 1000:
            return occasion == KvxKextClient::Occasion::Reapply ? UdevStep::Leave : UdevStep::Unsupported;
        default:
            return UdevStep::Unsupported;
    }
}

// mount(2) flags that a remount must repeat to keep them.
unsigned long keptMountFlags(unsigned long statFlags) {
    static const struct {
        unsigned long stat;
        unsigned long mount;
    } kFlags[] = {{ST_NOSUID, MS_NOSUID},           {ST_NODEV, MS_NODEV},       {ST_NOEXEC, MS_NOEXEC},
                  {ST_SYNCHRONOUS, MS_SYNCHRONOUS}, {ST_MANDLOCK, MS_MANDLOCK}, {ST_NOATIME, MS_NOATIME},
                  {ST_NODIRATIME, MS_NODIRATIME},   {ST_RELATIME, MS_RELATIME}};
    unsigned long flags = 0;
    for (const auto& f : kFlags) {
        if (statFlags & f.stat) flags |= f.mount;
    }
    return flags;
}

}  // namespace

KvxKextClient::KvxKextClient() {
    qRegisterMetaType<QDBusObjectPath>("QDBusObjectPath");
    KVX_LOG_DEBUG("KvxKextClient ctor");
}

KvxKextClient::~KvxKextClient() {
    KVX_LOG_DEBUG("KvxKextClient dtor");
    disconnect(&diskDeviceManager_, nullptr, this, nullptr);
    disconnect(&mtpMon_, nullptr, this, nullptr);
    disconnect(&videoCaptureMonitor_, nullptr, this, nullptr);
}

void KvxKextClient::setRightsList(RightsList* rights) {
    rightsList_.store(rights);
}

RightsList* KvxKextClient::getRightsList() {
    return rightsList_.load();
}

bool KvxKextClient::isConnectedToMonitors() {
    return connectedToDiskDeviceManager_.load() && connectedToMtpMon_.load() && connectedToVideoCaptureMonitor_.load();
}

// ---------------------------------------------------------------------------
// Connections

bool KvxKextClient::ConnectToDiskDeviceManager() {
    const QMetaObject::Connection made[] = {
        connect(&diskDeviceManager_, &DiskDeviceManager::DeviceRemoved, this, &KvxKextClient::OnDeviceRemoved),
        connect(&diskDeviceManager_, &DiskDeviceManager::DeviceAdded, this, &KvxKextClient::OnDeviceAdded),
        connect(&diskDeviceManager_, &DiskDeviceManager::DeviceChanged, this, &KvxKextClient::OnDeviceChanged)};
    for (const QMetaObject::Connection& connection : made) {
        if (!connection) {
            disconnect(&diskDeviceManager_, nullptr, this, nullptr);
            return false;
        }
    }
    return true;
}

bool KvxKextClient::ConnectToMtpMon() {
    connect(&mtpMon_, &MtpMon::MtpDeviceAdded, this, &KvxKextClient::OnMtpDeviceAdded);
    connect(&mtpMon_, &MtpMon::MtpDeviceChanged, this, &KvxKextClient::OnMtpDeviceChanged);
    connect(&mtpMon_, &MtpMon::MtpDeviceRemoved, this, &KvxKextClient::OnMtpDeviceRemoved);
    return true;
}

bool KvxKextClient::ConnectToVideoCaptureMonitor() {
    connect(&videoCaptureMonitor_, &VideoCaptureMonitor::VideoCaptureDeviceAdded, this,
            &KvxKextClient::OnVideoCaptureDeviceAdded);
    connect(&videoCaptureMonitor_, &VideoCaptureMonitor::VideoCaptureDeviceChanged, this,
            &KvxKextClient::OnVideoCaptureDeviceChanged);
    connect(&videoCaptureMonitor_, &VideoCaptureMonitor::VideoCaptureDeviceRemoved, this,
            &KvxKextClient::OnVideoCaptureDeviceRemoved);
    return true;
}

bool KvxKextClient::DisconnectFromDiskDeviceManager() {
    disconnect(&diskDeviceManager_, nullptr, this, nullptr);
    return false;
}

bool KvxKextClient::DisconnectFromMtpMon() {
    disconnect(&mtpMon_, nullptr, this, nullptr);
    return false;
}

bool KvxKextClient::DisconnectFromVideoCaptureMonitor() {
    disconnect(&videoCaptureMonitor_, nullptr, this, nullptr);
    return false;
}

// ---------------------------------------------------------------------------
// The device-events thread

int KvxKextClient::listenForDeviceEvents(DeviceListCallback callback, DeviceListEvent* context) {
    if (cancelListenDeviceEventsRequested_.load()) {
        KVX_LOG_DEBUG("cancelListenDeviceEventsRequested_");
        return 0;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(reportLock_);
        pDeviceListChangedCallback_ = callback;
        pDeviceListChangedContext_ = context;
    }
    DevicesList* devices = context ? &context->devices() : nullptr;
    if (devices) {
        devices->setConnectedDevicesSource(
            [this](std::vector<std::string>& texts) { return getConnectedDevices(texts) == 0; });
    }
    auto forget = [this, devices] {
        std::lock_guard<std::recursive_mutex> lock(reportLock_);
        pDeviceListChangedCallback_ = nullptr;
        pDeviceListChangedContext_ = nullptr;
        if (devices) devices->setConnectedDevicesSource(nullptr);
    };

    std::vector<std::string> texts;
    unsigned failed = 0;
    getConnectedDevices(texts, &failed);
    reportRefresh(texts, {kMtpType, kVideoType, kUsbStorageType}, failed);

    connectedToMtpMon_.store(ConnectToMtpMon());
    connectedToVideoCaptureMonitor_.store(ConnectToVideoCaptureMonitor());
    connectedToDiskDeviceManager_.store(ConnectToDiskDeviceManager());
    if (!connectedToDiskDeviceManager_.load()) {
        KVX_LOG_ERROR("ConnectToDiskDeviceManager() failed");
        forget();
        return kFailed;
    }
    // A cancel that came meanwhile ends the start-up wait at once.
    diskDeviceManager_.StartMonitoring(&cancelListenDeviceEventsRequested_);
    mtpMon_.Start();
    videoCaptureMonitor_.Start();
    if (devices) devices->refreshBsdNames();

    while (!cancelListenDeviceEventsRequested_.load()) usleep(250000);

    KVX_LOG_DEBUG("cancelListenDeviceEventsRequested_");
    mtpMon_.RequestStop();
    videoCaptureMonitor_.RequestStop();
    KVX_LOG_DEBUG("waiting for mtpMon_ to complete");
    mtpMon_.wait(5000);
    KVX_LOG_DEBUG("mtpMon_ completed");
    KVX_LOG_DEBUG("waiting for videoCaptureMonitor_ to complete");
    videoCaptureMonitor_.wait(5000);
    KVX_LOG_DEBUG("videoCaptureMonitor_ completed");
    // The cancel may have stopped the disk monitoring before it started.
    diskDeviceManager_.StopMonitoring();
    forget();
    return 0;
}

int KvxKextClient::cancelListenDeviceEvents() {
    if (connectedToMtpMon_.load()) {
        connectedToMtpMon_.store(DisconnectFromMtpMon());
        if (connectedToMtpMon_.load()) {
            KVX_LOG_ERROR("DisconnectFromMtpMon() failed");
            return kFailed;
        }
    }
    if (connectedToVideoCaptureMonitor_.load()) {
        connectedToVideoCaptureMonitor_.store(DisconnectFromVideoCaptureMonitor());
        if (connectedToVideoCaptureMonitor_.load()) {
            KVX_LOG_ERROR("DisconnectFromVideoCaptureMonitor() failed");
            return kFailed;
        }
    }
    if (connectedToDiskDeviceManager_.load()) {
        connectedToDiskDeviceManager_.store(DisconnectFromDiskDeviceManager());
        if (connectedToDiskDeviceManager_.load()) {
            KVX_LOG_ERROR("DisconnectFromDiskDeviceManager() failed");
            return kFailed;
        }
    }
    // Set first: a listening thread about to start the disk monitoring then
    // does not wait for UDisks2.
    cancelListenDeviceEventsRequested_.store(true);
    mtpMon_.RequestStop();
    videoCaptureMonitor_.RequestStop();
    diskDeviceManager_.InterruptStart();
    diskDeviceManager_.StopMonitoring();
    return 0;
}

int KvxKextClient::disconnectAll() {
    if (connectedToDiskDeviceManager_.load()) connectedToDiskDeviceManager_.store(DisconnectFromDiskDeviceManager());
    if (connectedToMtpMon_.load()) connectedToMtpMon_.store(DisconnectFromMtpMon());
    if (connectedToVideoCaptureMonitor_.load()) {
        connectedToVideoCaptureMonitor_.store(DisconnectFromVideoCaptureMonitor());
    }
    rightsList_.store(nullptr);
    std::lock_guard<std::recursive_mutex> lock(reportLock_);
    pDeviceListChangedCallback_ = nullptr;
    pDeviceListChangedContext_ = nullptr;
    return 0;
}

// ---------------------------------------------------------------------------
// Identity, decision and reports

uint32_t KvxKextClient::decide(const Identity& identity) {
    RightsList* rights = rightsList_.load();
    // No rights list (cleared at the end): nothing is held against the device.
    if (!rights) return 1;
    return rights->rightForDevice(identity.deviceType, identity.vid, identity.pid, identity.serialNumber);
}

bool KvxKextClient::readUdevIdentity(Family family, const QString& sysPath, Identity& identity) {
    QString serial, vendor, product;
    identity = Identity();
    if (family == Family::Mtp) {
        identity.deviceType = kMtpType;
        if (!mtpMon_.GetVid(sysPath, identity.vid)) identity.vid = 0;
        if (!mtpMon_.GetPid(sysPath, identity.pid)) identity.pid = 0;
        mtpMon_.GetSerialNumber(sysPath, serial);
    } else {
        identity.deviceType = kVideoType;
        if (!videoCaptureMonitor_.GetVid(sysPath, identity.vid)) identity.vid = 0;
        if (!videoCaptureMonitor_.GetPid(sysPath, identity.pid)) identity.pid = 0;
        videoCaptureMonitor_.GetSerialNumber(sysPath, serial);
    }
    identity.serialNumber = text(serial);
    if (identity.vid == 0 && identity.pid == 0 && identity.serialNumber.empty()) return false;
    if (family == Family::Mtp) {
        mtpMon_.GetVendorName(sysPath, vendor);
        mtpMon_.GetProductName(sysPath, product);
    } else {
        videoCaptureMonitor_.GetVendorName(sysPath, vendor);
        videoCaptureMonitor_.GetProductName(sysPath, product);
    }
    identity.vendorName = text(vendor);
    identity.productName = text(product);
    return true;
}

bool KvxKextClient::readDiskIdentity(const QDBusObjectPath& path, Identity& identity, bool names) {
    identity = Identity();
    int vid = 0, pid = 0;
    QString serial;
    if (diskDeviceManager_.GetDeviceVid(path, vid)) identity.vid = static_cast<uint32_t>(vid);
    if (diskDeviceManager_.GetDevicePid(path, pid)) identity.pid = static_cast<uint32_t>(pid);
    if (diskDeviceManager_.GetDeviceSerialNumber(path, serial)) identity.serialNumber = text(serial);
    identity.deviceType = static_cast<uint32_t>(diskDeviceManager_.GetDeviceType(path));
    if (names) {
        QString vendor, product;
        if (diskDeviceManager_.GetDeviceVendorName(path, vendor)) identity.vendorName = text(vendor);
        if (diskDeviceManager_.GetDeviceProductName(path, product)) identity.productName = text(product);
    }
    return identity.vid != 0 || identity.pid != 0 || !identity.serialNumber.empty();
}

bool KvxKextClient::report(const std::string& deviceText, bool connected, bool copy) {
    std::lock_guard<std::recursive_mutex> lock(reportLock_);
    if (!pDeviceListChangedCallback_ || !pDeviceListChangedContext_) return false;
    pDeviceListChangedContext_->setDevice(&deviceText, connected, copy);
    pDeviceListChangedCallback_(*pDeviceListChangedContext_);
    return true;
}

void KvxKextClient::reportRefresh(const std::vector<std::string>& texts, const std::vector<uint32_t>& types,
                                  unsigned failed) {
    std::set<uint32_t> unlisted;
    if (failed & kMtpListingFailed) unlisted.insert(kMtpType);
    if (failed & kVideoListingFailed) unlisted.insert(kVideoType);
    if (failed & kDiskListingFailed) unlisted.insert(std::begin(kDiskTypes), std::end(kDiskTypes));
    std::lock_guard<std::recursive_mutex> lock(reportLock_);
    if (!pDeviceListChangedCallback_ || !pDeviceListChangedContext_) return;
    pDeviceListChangedContext_->setRefresh(&texts, types.data(), types.size(), unlisted);
    pDeviceListChangedCallback_(*pDeviceListChangedContext_);
}

// ---------------------------------------------------------------------------
// Listing

void KvxKextClient::listUdevFamily(Family family, std::vector<Attached>& devices, unsigned& failed) {
    const bool mtp = family == Family::Mtp;
    QStringList sysPaths;
    const bool listed = mtp ? mtpMon_.GetMtpDevices(sysPaths) : videoCaptureMonitor_.GetVideoCaptureDevices(sysPaths);
    if (!listed) {
        failed |= mtp ? kMtpListingFailed : kVideoListingFailed;
        return;
    }
    for (const QString& sysPath : sysPaths) {
        Attached device;
        if (!readUdevIdentity(family, sysPath, device.identity)) {
            if (mtp) {
                KVX_LOG_ERROR("failed to get VID/PID/SN for MTP device: %s", qPrintable(sysPath));
            } else {
                KVX_LOG_ERROR("failed to get VID/PID/SN for video capture device: %s", qPrintable(sysPath));
            }
            continue;
        }
        device.right = decide(device.identity);
        device.path = sysPath;
        device.lastField = text(sysPath);
        devices.push_back(device);
    }
}

void KvxKextClient::listAttached(std::vector<Attached>& devices, unsigned& failed) {
    devices.clear();
    failed = 0;
    listUdevFamily(Family::Mtp, devices, failed);
    listUdevFamily(Family::Video, devices, failed);

    QList<QDBusObjectPath> paths;
    if (!diskDeviceManager_.GetConectedDevices(paths, true)) {
        KVX_LOG_ERROR("GetConectedDevices() failed");
        failed |= kDiskListingFailed;
        return;
    }
    for (const QDBusObjectPath& path : paths) {
        Attached device;
        // A disk without ids is still listed: it is decided by its type.
        if (!readDiskIdentity(path, device.identity, true)) {
            KVX_LOG_ERROR("failed to get VID/PID/SN for storage device: %s", qPrintable(path.path()));
        }
        device.right = decide(device.identity);
        QString bsdName;
        if (!diskDeviceManager_.GetBsdName(path, bsdName)) {
            KVX_LOG_ERROR("GetBsdName() failed for: %s", qPrintable(path.path()));
        }
        device.path = path.path();
        device.lastField = text(bsdName);
        devices.push_back(device);
    }
}

int KvxKextClient::getConnectedDevices(std::vector<std::string>& texts, unsigned* failed) {
    texts.clear();
    std::vector<Attached> devices;
    unsigned failures = 0;
    listAttached(devices, failures);
    for (const Attached& d : devices) {
        const Identity& id = d.identity;
        texts.push_back(kDeviceString(id.deviceType, id.vid, id.pid, id.serialNumber, id.vendorName, id.productName,
                                      d.right, d.lastField));
        KVX_LOG_DEBUG("deviceString: %s", texts.back().c_str());
    }
    if (failed) *failed = failures;
    return failures == 0 ? 0 : kFailed;
}

// ---------------------------------------------------------------------------
// Enforcement

bool KvxKextClient::blockDisk(Occasion occasion, const QString& path, const Identity& id) {
    if (diskDeviceManager_.BlockDevice(QDBusObjectPath(path))) return true;
    if (occasion == Occasion::Reapply) {
        KVX_LOG_ERROR("failed to block: kDeviceType: %d; kVid: %x; kPid: %x; kSerialNumber: %s",
                      static_cast<int>(id.deviceType), id.vid, id.pid, id.serialNumber.c_str());
    } else {
        KVX_LOG_ERROR("failed to block: path: '%s'; deviceType: %d; vid: %x; pid: %x; serialNumber: %s",
                      qPrintable(path), static_cast<int>(id.deviceType), id.vid, id.pid, id.serialNumber.c_str());
    }
    return false;
}

bool KvxKextClient::makeReadOnly(const QDBusObjectPath& path) {
    QString deviceFile;
    if (!diskDeviceManager_.GetDeviceFile(path, deviceFile)) {
        KVX_LOG_ERROR("Failed to get device for: %s", qPrintable(path.path()));
        return false;
    }
    QStringList mountPoints;
    struct stat device {};
    bool ok = diskDeviceManager_.GetMountPoints(path, mountPoints) && stat(qPrintable(deviceFile), &device) == 0;
    for (const QString& point : mountPoints) {
        if (!ok) break;
        const QByteArray target = point.toUtf8();
        struct statvfs fs {};
        struct stat mounted {};
        if (statvfs(target.constData(), &fs) != 0 || stat(target.constData(), &mounted) != 0) {
            ok = false;
        } else if (mounted.st_dev != device.st_rdev) {
            // Something else is mounted there now: not ours to change.
            KVX_LOG_ERROR("%s is not mounted from %s", target.constData(), qPrintable(deviceFile));
            ok = false;
        } else if (!(fs.f_flag & ST_RDONLY)) {
            const unsigned long flags = MS_REMOUNT | MS_RDONLY | keptMountFlags(fs.f_flag);
            if (mount(qPrintable(deviceFile), target.constData(), nullptr, flags, nullptr) != 0) {
                KVX_LOG_ERROR("remount of %s read-only failed: %s", target.constData(), strerror(errno));
                ok = false;
            } else {
                KVX_LOG_INFO("%s remounted read-only", target.constData());
            }
        }
    }
    if (!ok) KVX_LOG_ERROR("Failed to make read only device for: %s", qPrintable(path.path()));
    return ok;
}

void KvxKextClient::enforceDisk(Occasion occasion, const QString& path, const Identity& id, uint32_t right) {
    switch (diskStep(occasion, right, id.deviceType)) {
        case DiskStep::Leave:
            return;
        case DiskStep::ReadOnly:
            makeReadOnly(QDBusObjectPath(path));
            return;
        case DiskStep::Block:
            blockDisk(occasion, path, id);
            return;
        case DiskStep::TrustLevel: {
            const uint32_t level = StringAlgo::lookupKnownDeviceKind(id.deviceType, id.vid, id.pid);
            const bool allowed = trustAllows(right, level);
            if (occasion != Occasion::Reapply) {
                if (!allowed) blockDisk(occasion, path, id);
                return;
            }
            KVX_LOG_INFO("trust level: %u; kDeviceType: %d; kVid: %x; kPid: %x", level, static_cast<int>(id.deviceType),
                         id.vid, id.pid);
            if (allowed) {
                KVX_LOG_DEBUG("Certavo Device is available %d; kVid: %x; kPid: %x; kSerialNumber: %s",
                              static_cast<int>(id.deviceType), id.vid, id.pid, id.serialNumber.c_str());
                return;
            }
            blockDisk(occasion, path, id);
            KVX_LOG_DEBUG("Certavo Device was blocked %d; kVid: %x; kPid: %x; kSerialNumber: %s",
                          static_cast<int>(id.deviceType), id.vid, id.pid, id.serialNumber.c_str());
            return;
        }
        case DiskStep::BlockUnlessOptical:
            if (id.deviceType == kOpticalType && StringAlgo::lookupKnownDeviceKindByIds(id.vid, id.pid) != 0) {
                Identity asStick = id;
                asStick.deviceType = kUsbStorageType;
                const uint32_t stickRight = decide(asStick);
                if (stickRight == 1 || isTrustLevelRight(stickRight)) return;
            }
            blockDisk(occasion, path, id);
            return;
    }
}

void KvxKextClient::enforceUdev(Occasion occasion, Family family, const QString& sysPath, const Identity& id,
                                uint32_t right) {
    switch (udevStep(occasion, right)) {
        case UdevStep::Leave:
            return;
        case UdevStep::Unsupported:
            KVX_LOG_ERROR("linux port: kDeviceRight %d not supported", static_cast<int>(right));
            return;
        case UdevStep::CutOff:
            break;
    }
    const bool cut = family == Family::Mtp ? mtpMon_.DisconnectMtpDevice(sysPath)
                                           : videoCaptureMonitor_.DisconnectVideoCaptureDevice(sysPath);
    if (cut) return;
    if (occasion == Occasion::Reapply) {
        KVX_LOG_ERROR("failed to block: kDeviceType: %d; kVid: %x; kPid: %x; kSerialNumber: %s",
                      static_cast<int>(id.deviceType), id.vid, id.pid, id.serialNumber.c_str());
    } else {
        KVX_LOG_ERROR("failed to block: sysPath: '%s'; deviceType: %d; vid: %x; pid: %x; serialNumber: %s",
                      qPrintable(sysPath), static_cast<int>(id.deviceType), id.vid, id.pid, id.serialNumber.c_str());
    }
}

int KvxKextClient::sendRightsList() {
    std::vector<Attached> devices;
    unsigned failed = 0;
    listAttached(devices, failed);
    // What could be listed is still enforced.
    if (failed != 0) KVX_LOG_ERROR("getConnectedDevices failed");
    KVX_LOG_DEBUG("found %u deviceStrings", static_cast<unsigned>(devices.size()));
    for (const Attached& d : devices) {
        const Identity& id = d.identity;
        KVX_LOG_DEBUG("kDeviceString: %s", kDeviceString(id.deviceType, id.vid, id.pid, id.serialNumber, id.vendorName,
                                                         id.productName, d.right, d.lastField)
                                               .c_str());
        KVX_LOG_DEBUG("parsed kDeviceString: kDeviceType: %d; kVid: %x; kPid: %x; kSerialNumber: %s kDeviceRight: %d",
                      static_cast<int>(id.deviceType), id.vid, id.pid, id.serialNumber.c_str(),
                      static_cast<int>(d.right));
        if (id.deviceType == kMtpType) {
            enforceUdev(Occasion::Reapply, Family::Mtp, d.path, id, d.right);
        } else if (id.deviceType == kVideoType) {
            // Webcams are switched by the device checker.
        } else if (!DiskDeviceManager::IsDiskDeviceType(id.deviceType)) {
            KVX_LOG_WARN("linux port: kDeviceType %d not supported; ignoring", static_cast<int>(id.deviceType));
        } else {
            enforceDisk(Occasion::Reapply, d.path, id, d.right);
        }
    }
    const unsigned all = kMtpListingFailed | kVideoListingFailed | kDiskListingFailed;
    return failed == all ? kFailed : 0;
}

// ---------------------------------------------------------------------------
// Disk slots

void KvxKextClient::diskArrivalOrChange(const QDBusObjectPath& objectPath, Occasion occasion) {
    const bool added = occasion == Occasion::Arrival;
    const char* signal = added ? "DeviceAdded" : "DeviceChanged";
    const QString path = objectPath.path();
    KVX_LOG_INFO("got %s() from Linux DiskDeviceManager for path: %s", signal, qPrintable(path));
    Identity id;
    if (!readDiskIdentity(objectPath, id, true)) {
        // Decided and enforced all the same: a deny must hold for it too.
        KVX_LOG_ERROR("failed to get VID/PID/SN for %s storage device: %s", added ? "added" : "changed",
                      qPrintable(path));
    }
    KVX_LOG_INFO(
        "got %s() from Linux DiskDeviceManager for path: '%s'; deviceType: %d; vid: %x; pid: %xserialNumber: '%s'; "
        "vendorName: '%s'; productName: '%s'",
        signal, qPrintable(path), static_cast<int>(id.deviceType), id.vid, id.pid, id.serialNumber.c_str(),
        id.vendorName.c_str(), id.productName.c_str());
    if (added) addedDiskDevices_[path] = id;
    const uint32_t right = decide(id);
    KVX_LOG_INFO("path: '%s'; kDeviceRight: %d", qPrintable(path), static_cast<int>(right));

    bool hasCallback;
    {
        std::lock_guard<std::recursive_mutex> lock(reportLock_);
        hasCallback = pDeviceListChangedCallback_ != nullptr;
    }
    if (hasCallback) {
        QString bsdName;
        if (!diskDeviceManager_.GetBsdName(objectPath, bsdName)) {
            KVX_LOG_ERROR("GetBsdName() failed for: %s", qPrintable(path));
            bsdName.clear();
        } else {
            KVX_LOG_INFO("path: '%s'; bsdName: '%s'", qPrintable(path), qPrintable(bsdName));
        }
        KVX_LOG_DEBUG("reporting %s() to mac code for %s", signal, qPrintable(path));
        const std::string deviceText = kDeviceString(id.deviceType, id.vid, id.pid, id.serialNumber, id.vendorName,
                                                     id.productName, right, text(bsdName));
        KVX_LOG_DEBUG("deviceString: %s", deviceText.c_str());
        report(deviceText, true, true);
        KVX_LOG_DEBUG("reported %s() to mac code for %s", signal, qPrintable(path));
    } else if (added) {
        KVX_LOG_WARN("pDeviceListChangedCallback_ is nullptr");
    }
    enforceDisk(occasion, path, id, right);
}

void KvxKextClient::OnDeviceAdded(QDBusObjectPath path) {
    diskArrivalOrChange(path, Occasion::Arrival);
}

void KvxKextClient::OnDeviceChanged(QDBusObjectPath path) {
    diskArrivalOrChange(path, Occasion::Change);
}

void KvxKextClient::OnDeviceRemoved(QDBusObjectPath objectPath) {
    const QString path = objectPath.path();
    KVX_LOG_DEBUG("got DeviceRemoved() from Linux DiskDeviceManager for %s", qPrintable(path));
    const auto it = addedDiskDevices_.find(path);
    if (it != addedDiskDevices_.end()) {
        const Identity remembered = it->second;
        Identity fresh;
        readDiskIdentity(objectPath, fresh, false);
        const uint32_t right = decide(fresh);
        const std::string deviceText =
            kDeviceString(remembered.deviceType, remembered.vid, remembered.pid, remembered.serialNumber,
                          remembered.vendorName, remembered.productName, right);
        report(deviceText, false, false);
        addedDiskDevices_.erase(path);
    }
    KVX_LOG_DEBUG("reported DeviceRemoved() to mac code for %s", qPrintable(path));
}

// ---------------------------------------------------------------------------
// MTP and webcam slots

void KvxKextClient::udevArrivalOrChange(Family family, const QString& sysPath, bool added) {
    const bool mtp = family == Family::Mtp;
    const char* signal = mtp ? (added ? "MtpDeviceAdded" : "MtpDeviceChanged")
                             : (added ? "VideoCaptureDeviceAdded" : "VideoCaptureDeviceChanged");
    Identity id;
    if (!readUdevIdentity(family, sysPath, id)) {
        KVX_LOG_ERROR("failed to get VID/PID/SN for %s %s device: %s", added ? "added" : "changed",
                      mtp ? "MTP" : "video capture", qPrintable(sysPath));
        return;
    }
    KVX_LOG_INFO(
        "got %s() from Linux %s for sysPath: '%s'; deviceType: %d; vid: %x; pid: %xserialNumber: '%s'; vendorName: "
        "'%s'; productName: '%s'",
        signal, mtp ? "MtpMon" : "VideoCaptureMon", qPrintable(sysPath), static_cast<int>(id.deviceType), id.vid,
        id.pid, id.serialNumber.c_str(), id.vendorName.c_str(), id.productName.c_str());
    const uint32_t right = decide(id);
    KVX_LOG_INFO("sysPath: '%s'; kDeviceRight: %d", qPrintable(sysPath), static_cast<int>(right));

    bool hasCallback;
    {
        std::lock_guard<std::recursive_mutex> lock(reportLock_);
        hasCallback = pDeviceListChangedCallback_ != nullptr;
    }
    if (hasCallback) {
        KVX_LOG_DEBUG("reporting %s() to mac code for %s", signal, qPrintable(sysPath));
        const std::string deviceText = kDeviceString(id.deviceType, id.vid, id.pid, id.serialNumber, id.vendorName,
                                                     id.productName, right, text(sysPath));
        KVX_LOG_DEBUG("deviceString: %s", deviceText.c_str());
        report(deviceText, true, true);
        KVX_LOG_DEBUG("reported %s() to mac code for %s", signal, qPrintable(sysPath));
    } else if (added) {
        KVX_LOG_WARN("pDeviceListChangedCallback_ is nullptr");
    }
    enforceUdev(added ? Occasion::Arrival : Occasion::Change, family, sysPath, id, right);
}

void KvxKextClient::udevRemoval(Family family, const QString& sysPath) {
    const bool mtp = family == Family::Mtp;
    const char* signal = mtp ? "MtpDeviceRemoved" : "VideoCaptureDeviceRemoved";
    KVX_LOG_DEBUG("got %s() from Linux %s for %s", signal, mtp ? "MtpMon" : "VideoCaptureMon", qPrintable(sysPath));
    std::vector<std::string> texts;
    unsigned failed = 0;
    // Types whose listing failed are left out of the refresh, not marked gone.
    if (getConnectedDevices(texts, &failed) != 0) KVX_LOG_ERROR("getConnectedDevices() failed");
    KVX_LOG_DEBUG("reporting %s() to mac code for %s", signal, qPrintable(sysPath));
    reportRefresh(texts, {mtp ? kMtpType : kVideoType}, failed);
    KVX_LOG_DEBUG("reported %s() to mac code for %s", signal, qPrintable(sysPath));
}

void KvxKextClient::OnMtpDeviceAdded(QString sysPath) {
    udevArrivalOrChange(Family::Mtp, sysPath, true);
}

void KvxKextClient::OnMtpDeviceChanged(QString sysPath) {
    udevArrivalOrChange(Family::Mtp, sysPath, false);
}

void KvxKextClient::OnMtpDeviceRemoved(QString sysPath) {
    udevRemoval(Family::Mtp, sysPath);
}

void KvxKextClient::OnVideoCaptureDeviceAdded(QString sysPath) {
    udevArrivalOrChange(Family::Video, sysPath, true);
}

void KvxKextClient::OnVideoCaptureDeviceChanged(QString sysPath) {
    udevArrivalOrChange(Family::Video, sysPath, false);
}

void KvxKextClient::OnVideoCaptureDeviceRemoved(QString sysPath) {
    udevRemoval(Family::Video, sysPath);
}

}  // namespace kvx
