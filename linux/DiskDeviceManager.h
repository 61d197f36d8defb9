#pragma once
// The daemon's watcher of disks over UDisks2 on the system bus.
//
// It tracks one Filesystem object per block device that carries a filesystem
// and belongs to a drive, turns UDisks2's object-manager signals and each
// filesystem's mount changes into Qt signals, answers identity queries (ids,
// names, device type) and blocks a disk (unmount, eject, power off). It makes
// no policy decision.
//
// Threads: the manager and its Filesystem objects belong to the thread that
// constructs the manager (the main thread in the daemon), whose event loop
// receives the D-Bus signals. Queries, StartMonitoring and StopMonitoring may
// be called from any thread: the filesystem list and the last error are
// guarded by locks, and every D-Bus call blocks only its caller. Signals are
// emitted on the thread that runs the operation that emits them.
//
// Sources: DiskDeviceManager.cpp (flag, last error, device name, search by
// identity) and DiskDeviceManagerUDisks2.cpp (everything that talks UDisks2).

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusObjectPath>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <atomic>
#include <cstdint>
#include <mutex>

class Filesystem;

// The interfaces of one UDisks2 object with their properties (a{sa{sv}}).
typedef QMap<QString, QVariantMap> UDisks2InterfaceMap;
Q_DECLARE_METATYPE(UDisks2InterfaceMap)

class DiskDeviceManager : public QObject {
    Q_OBJECT
public:
    // Device type codes returned by GetDeviceType (the shared DeviceType codes).
    enum : int {
        kTypeUnknown = 0,
        kTypeUsbStorage = 1,
        kTypeFlashCard = 6,
        kTypeDisk = 9,
        kTypeOptical = 10,
        kTypeFloppy = 11,
        kTypeOtherBusDisk = 27
    };

    // Takes the system bus; logs nothing and watches nothing yet.
    explicit DiskDeviceManager(QObject* parent = nullptr);
    // Stops monitoring and deletes every tracked filesystem. Must run on the
    // manager's thread.
    ~DiskDeviceManager() override;
    DiskDeviceManager(const DiskDeviceManager&) = delete;
    DiskDeviceManager& operator=(const DiskDeviceManager&) = delete;

    // --- DiskDeviceManager.cpp ---
    bool IsMonitoring() const { return monitoring_.load(); }
    QDBusError GetLastError() const;
    void SetLastError(const QDBusError& error);
    // The device file less "/dev/" and any further leading '/', e.g. "sdb1".
    bool GetBsdName(const QDBusObjectPath& path, QString& bsdName);
    // True for USB storage, flash cards, disks, optical discs, floppies and
    // disks on other buses.
    static bool IsDiskDeviceType(uint32_t type);
    // The object path of a mounted, non-system filesystem whose drive has the
    // given ids; 0 or an empty serial matches any. Serials compare without
    // regard to letter case.
    bool GetDevicePath(uint32_t vid, uint32_t pid, const QString& serialNumber, QString& path);

    // --- DiskDeviceManagerUDisks2.cpp ---
    // Subscribes to the object manager and tracks the filesystems of drives
    // present (system disks left out). Waits one second before the first query
    // and retries every second for up to 20 seconds (InterruptStart() ends the
    // wait, and so does `cancel` once set). False, with nothing left
    // subscribed, when a subscription fails.
    bool StartMonitoring(const std::atomic<bool>* cancel = nullptr);
    // Ends the wait of a StartMonitoring running on another thread.
    void InterruptStart() { interruptStart_.store(true); }
    // Drops every tracked filesystem (DeviceRemoved for each) and unsubscribes.
    bool StopMonitoring();

    bool GetFilesystems(QList<QDBusObjectPath>& paths);
    bool GetFileSystemsDrive(QList<QDBusObjectPath>& paths, bool skipSystem);
    // The mounted filesystems of drives; starts tracking each listed one.
    bool GetConectedDevices(QList<QDBusObjectPath>& paths, bool skipSystem);
    bool GetMountPoints(const QDBusObjectPath& path, QStringList& mountPoints);
    bool IsFilesystemMounted(const QDBusObjectPath& path, bool& mounted);

    // Property access: a blocking "Properties.Get"; on failure the last error
    // becomes the connection's and the result is untouched.
    bool GetProperty(const QDBusObjectPath& path, const QString& interface, const QString& name, QVariant& value);
    bool GetBlockProperty(const QDBusObjectPath& path, const QString& name, QVariant& value);
    bool GetDriveProperty(const QDBusObjectPath& path, const QString& name, QVariant& value);
    bool GetFilesystemProperty(const QDBusObjectPath& path, const QString& name, QVariant& value);
    bool GetBlockBoolProperty(const QDBusObjectPath& path, const QString& name, bool& value);
    bool GetBlockByteStringProperty(const QDBusObjectPath& path, const QString& name, QString& value);
    bool GetBlockObjectPathProperty(const QDBusObjectPath& path, const QString& name, QDBusObjectPath& value);
    bool GetDriveBoolProperty(const QDBusObjectPath& path, const QString& name, bool& value);
    bool GetDriveStringProperty(const QDBusObjectPath& path, const QString& name, QString& value);
    bool GetDriveStringListProperty(const QDBusObjectPath& path, const QString& name, QStringList& value);
    bool BlockDeviceGetDrive(const QDBusObjectPath& path, QDBusObjectPath& drive);
    bool BlockDeviceHasDrive(const QDBusObjectPath& path, bool& hasDrive);
    bool BlockDeviceIsSystem(const QDBusObjectPath& path, bool& isSystem);

    // Identity of the disk of a block device, read at the moment of the call.
    bool GetDeviceFile(const QDBusObjectPath& path, QString& deviceFile);
    // ID_VENDOR_ID / ID_MODEL_ID of the block device or its nearest udev
    // ancestor carrying it, as a hexadecimal number.
    bool GetDeviceVid(const QDBusObjectPath& path, int& vid);
    bool GetDevicePid(const QDBusObjectPath& path, int& pid);
    bool GetDeviceSerialNumber(const QDBusObjectPath& path, QString& serial);
    bool GetDeviceVendorName(const QDBusObjectPath& path, QString& vendor);
    bool GetDeviceProductName(const QDBusObjectPath& path, QString& product);
    // "ReadOnly" of the block device itself.
    bool IsReadOnly(const QDBusObjectPath& path, bool& readOnly);
    bool IsRemovableMedia(const QDBusObjectPath& path, bool& removable);
    bool CanPowerOff(const QDBusObjectPath& path, bool& canPowerOff);
    bool IsUsbDrive(const QDBusObjectPath& path, bool& isUsb);
    // Takes the drive's object path.
    bool GetMediaCompatibility(const QDBusObjectPath& drive, QStringList& media);
    // One of the type codes above; 0 for every failure.
    int GetDeviceType(const QDBusObjectPath& path);
    // Always true: every drive counts as having media.
    bool IsMediaAvailable(const QDBusObjectPath& drive, bool& available);
    // Mount points of the mounted, non-system disks of types 1, 6 and 27.
    QStringList GetMountedDevices();

    bool UnmountFilesystem(const QDBusObjectPath& path, bool force);
    bool EjectDevice(const QDBusObjectPath& path);
    bool PowerOffDevice(const QDBusObjectPath& path);
    // Takes the disk away: unmounts every mounted filesystem of its drive
    // (plain, then forced), ejects removable media and powers the drive off.
    // True when the drive ended up unusable: ejected or powered off, or, for
    // a drive that can do neither, every filesystem unmounted. A system disk,
    // or one whose system hint cannot be read, is left alone (false).
    bool BlockDevice(const QDBusObjectPath& path);

signals:
    void DeviceAdded(QDBusObjectPath path);
    void DeviceChanged(QDBusObjectPath path);
    void DeviceRemoved(QDBusObjectPath path);
    void Mounted(QString deviceFile, QStringList mountPaths);
    void Unmounted(QString deviceFile);
    void FilesystemMounted(QDBusObjectPath path, QStringList mountPoints);
    void FilesystemUnmounted(QDBusObjectPath path);

private slots:
    void OnInterfacesAdded(QDBusObjectPath path, UDisks2InterfaceMap addedInterfacesAndProperties);
    void OnInterfacesRemoved(QDBusObjectPath path, QStringList removedInterfaces);
    void OnFilesystemMounted(QDBusObjectPath path, QStringList mountPoints);
    void OnFilesystemUnmounted(QDBusObjectPath path);
    // Deletes the filesystems dropped on other threads (manager's thread).
    void ReapFilesystems();

private:
    Filesystem* FindFilesystem(const QDBusObjectPath& path);
    void AddFilesystem(Filesystem* fs);
    void RemoveFilesystem(Filesystem* fs);
    bool ConnectFilesystem(Filesystem* fs);
    bool DisconnectFilesystem(Filesystem* fs);
    // A new Filesystem handed to the manager's thread.
    Filesystem* NewFilesystem(const QDBusObjectPath& path);
    // Deletes fs now on the manager's thread, else queues it for ReapFilesystems.
    void DropFilesystem(Filesystem* fs);
    // Tracks path unless already tracked; logs "Filesystem was added" when asked.
    void TrackFilesystem(const QDBusObjectPath& path, bool logIt);
    bool CallDriveMethod(const QDBusObjectPath& path, const char* method, const char* failureFormat);
    bool GetUdevId(const QDBusObjectPath& path, const char* property, const char* missingFormat,
                   const char* convertFormat, int& value);
    void SetConnectionError();
    void SetInternalError();
    bool Subscribe(const QString& signal, const char* slot);
    bool Unsubscribe(const QString& signal, const char* slot);

    std::atomic<bool> monitoring_{false};
    QDBusConnection connection_;
    mutable std::mutex errorLock_;
    QDBusError lastError_;
    // Guards filesystems_ and graveyard_; held only while the list changes
    // or is searched, never across a D-Bus call or a signal.
    mutable std::recursive_mutex filesystemsLock_;
    QList<Filesystem*> filesystems_;
    QList<Filesystem*> graveyard_;
    // Serialises StartMonitoring and StopMonitoring.
    std::mutex monitorLock_;
    std::atomic<bool> interruptStart_{false};
    // Set once the absence of UDisks2 is logged; cleared when it answers.
    std::atomic<bool> absenceLogged_{false};
};
