#include "linux/DiskDeviceManager.h"

#include "util/Logger.h"

QDBusError DiskDeviceManager::GetLastError() const {
    std::lock_guard<std::mutex> lock(errorLock_);
    return lastError_;
}

void DiskDeviceManager::SetLastError(const QDBusError& error) {
    std::lock_guard<std::mutex> lock(errorLock_);
    lastError_ = error;
}

bool DiskDeviceManager::GetBsdName(const QDBusObjectPath& path, QString& bsdName) {
    QString deviceFile;
    if (!GetDeviceFile(path, deviceFile)) {
        KVX_LOG_ERROR("GetDeviceFile() failed for %s", path.path().toUtf8().constData());
        return false;
    }
    QString name = deviceFile.mid(5);
    while (name.startsWith(QLatin1Char('/'))) name.remove(0, 1);
    bsdName = name;
    return true;
}

bool DiskDeviceManager::IsDiskDeviceType(uint32_t type) {
    switch (type) {
        case kTypeUsbStorage:
        case kTypeFlashCard:
        case kTypeDisk:
        case kTypeOptical:
        case kTypeFloppy:
        case kTypeOtherBusDisk:
            return true;
        default:
            return false;
    }
}

bool DiskDeviceManager::GetDevicePath(uint32_t vid, uint32_t pid, const QString& serialNumber, QString& path) {
    if (vid == 0 && pid == 0 && serialNumber.isEmpty()) {
        KVX_LOG_ERROR("invalid VID/PID/SN");
        SetLastError(QDBusError(QDBusError::InvalidArgs, QStringLiteral("invalid VID/PID/SN")));
        return false;
    }
    QList<QDBusObjectPath> candidates;
    if (!GetConectedDevices(candidates, true) || candidates.isEmpty()) return false;

    for (const QDBusObjectPath& candidate : candidates) {
        const QByteArray name = candidate.path().toUtf8();
        QDBusObjectPath drive;
        if (!BlockDeviceGetDrive(candidate, drive)) {
            // One unreadable drive does not end the search.
            KVX_LOG_ERROR("BlockDeviceGetDrive() failed; path: %s", name.constData());
            continue;
        }
        bool available = false;
        if (!IsMediaAvailable(drive, available)) continue;
        if (!available) {
            KVX_LOG_INFO("skipping (no media available): %s", name.constData());
            continue;
        }
        if (vid != 0) {
            int value = 0;
            if (!GetDeviceVid(candidate, value)) {
                KVX_LOG_ERROR("GetDeviceVid() failed for: %s", name.constData());
                continue;
            }
            if (static_cast<uint32_t>(value) != vid) {
                KVX_LOG_INFO("skipping (not same vid): %s", name.constData());
                continue;
            }
        }
        if (pid != 0) {
            int value = 0;
            if (!GetDevicePid(candidate, value)) {
                KVX_LOG_ERROR("GetDevicePid() failed for: %s", name.constData());
                continue;
            }
            if (static_cast<uint32_t>(value) != pid) continue;
        }
        if (!serialNumber.isEmpty()) {
            QString serial;
            if (!GetDeviceSerialNumber(candidate, serial)) {
                KVX_LOG_ERROR("GetDeviceSerialNumber() failed for: %s", name.constData());
                continue;
            }
            if (serial.compare(serialNumber, Qt::CaseInsensitive) != 0) {
                KVX_LOG_INFO("skipping (not same SerialNumber): %s", name.constData());
                continue;
            }
        }
        path = candidate.path();
        return true;
    }
    return false;
}
