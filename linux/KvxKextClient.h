#pragma once
// The device-events client: owns the disk, MTP and webcam monitors, turns
// their signals into device-list reports and enforces the decided right on
// each device (leave it, make it read-only, block or cut it off).
//
// Threads: the slots run on the thread that owns the client (the daemon's
// main thread); listenForDeviceEvents runs on the device-events thread;
// cancelListenDeviceEvents on the stopping thread; getConnectedDevices and
// sendRightsList on any thread (the monitors and the rights decision guard
// themselves). The callback and its context are guarded by one mutex, held
// while a report is handed to the device list.

#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "linux/DevicesList.h"
#include "linux/DiskDeviceManager.h"
#include "linux/MtpMon.h"
#include "linux/VideoCaptureMonitor.h"

class RightsList;

namespace kvx {

typedef void (*DeviceListCallback)(DeviceListEvent& event);

class KvxKextClient : public QObject {
    Q_OBJECT
public:
    // Common failure result of the int operations.
    static constexpr int kFailed = 11;
    // Bits of getConnectedDevices' `failed`: whose listing could not be read.
    enum ListingFailure : unsigned { kMtpListingFailed = 1, kVideoListingFailed = 2, kDiskListingFailed = 4 };
    // What made the client enforce a right.
    enum class Occasion { Arrival, Change, Reapply };

    KvxKextClient();
    ~KvxKextClient() override;
    KvxKextClient(const KvxKextClient&) = delete;
    KvxKextClient& operator=(const KvxKextClient&) = delete;

    void setRightsList(RightsList* rights);
    RightsList* getRightsList();
    bool isConnectedToMonitors();

    // The body of the device-events thread: reports the devices present,
    // connects and starts the monitors, then waits in 250 ms steps until
    // cancelled. 0, or 11 when the disk manager cannot be connected. The
    // context belongs to the caller: it is dropped again before returning.
    int listenForDeviceEvents(DeviceListCallback callback, DeviceListEvent* context);
    // Disconnects and stops the monitors and ends listenForDeviceEvents
    // (also one not yet started): 0, or 11 when a monitor stays connected.
    int cancelListenDeviceEvents();
    // Cuts the monitors off and drops the rights list and the callback: 0.
    int disconnectAll();

    // Every attached MTP device, webcam and removable disk as a device text
    // with its right decided now (MTP devices, webcams, then disks). 0 when
    // every monitor could list its devices, else 11 with the texts of the
    // others and the failed listings in `failed`.
    int getConnectedDevices(std::vector<std::string>& texts, unsigned* failed = nullptr);
    // Applies the current rights again to every attached device: 0, or 11
    // when no monitor could list its devices.
    int sendRightsList();

    DiskDeviceManager& diskDeviceManager() { return diskDeviceManager_; }
    MtpMon& mtpMon() { return mtpMon_; }
    VideoCaptureMonitor& videoCaptureMonitor() { return videoCaptureMonitor_; }

    bool ConnectToDiskDeviceManager();
    bool ConnectToMtpMon();
    bool ConnectToVideoCaptureMonitor();
    // True while a connection from that monitor to the client is left.
    bool DisconnectFromDiskDeviceManager();
    bool DisconnectFromMtpMon();
    bool DisconnectFromVideoCaptureMonitor();

public slots:
    void OnDeviceAdded(QDBusObjectPath path);
    void OnDeviceChanged(QDBusObjectPath path);
    void OnDeviceRemoved(QDBusObjectPath path);
    void OnMtpDeviceAdded(QString sysPath);
    void OnMtpDeviceChanged(QString sysPath);
    void OnMtpDeviceRemoved(QString sysPath);
    void OnVideoCaptureDeviceAdded(QString sysPath);
    void OnVideoCaptureDeviceChanged(QString sysPath);
    void OnVideoCaptureDeviceRemoved(QString sysPath);

public:
    // The identity read from a monitor (numbers 0 and texts empty when unread).
    struct Identity {
        uint32_t deviceType = 0;
        uint32_t vid = 0;
        uint32_t pid = 0;
        std::string serialNumber;
        std::string vendorName;
        std::string productName;
    };
    // One attached device with the right decided for it and where to act.
    struct Attached {
        Identity identity;
        uint32_t right = 0;
        QString path;           // UDisks2 object path or udev sysPath
        std::string lastField;  // of the device text: sysPath or BSD name
    };

private:
    enum class Family { Mtp, Video };

    void listAttached(std::vector<Attached>& devices, unsigned& failed);
    void listUdevFamily(Family family, std::vector<Attached>& devices, unsigned& failed);
    bool readUdevIdentity(Family family, const QString& sysPath, Identity& identity);
    bool readDiskIdentity(const QDBusObjectPath& path, Identity& identity, bool names);
    uint32_t decide(const Identity& identity);

    // Hands one connection or disconnection to the device list; false when
    // no callback is set.
    bool report(const std::string& text, bool connected, bool copy);
    // A refresh of `texts` for `type`; types whose listing failed are left out.
    void reportRefresh(const std::vector<std::string>& texts, const std::vector<uint32_t>& types, unsigned failed);

    void diskArrivalOrChange(const QDBusObjectPath& path, Occasion occasion);
    void udevArrivalOrChange(Family family, const QString& sysPath, bool added);
    void udevRemoval(Family family, const QString& sysPath);

    // The one enforcement of a disk, by occasion; `path` is the object path.
    void enforceDisk(Occasion occasion, const QString& path, const Identity& identity, uint32_t right);
    // Cuts an MTP device or webcam off or leaves it, by occasion.
    void enforceUdev(Occasion occasion, Family family, const QString& sysPath, const Identity& identity,
                     uint32_t right);
    bool blockDisk(Occasion occasion, const QString& path, const Identity& identity);
    // Remounts every mount point of the disk read-only; true when all are.
    bool makeReadOnly(const QDBusObjectPath& path);

    DiskDeviceManager diskDeviceManager_;
    MtpMon mtpMon_;
    VideoCaptureMonitor videoCaptureMonitor_;
    std::atomic<bool> connectedToDiskDeviceManager_{false};
    std::atomic<bool> connectedToMtpMon_{false};
    std::atomic<bool> connectedToVideoCaptureMonitor_{false};
    std::atomic<bool> cancelListenDeviceEventsRequested_{false};
    // Guards the callback, its context and the rights list pointer.
    std::recursive_mutex reportLock_;
    DeviceListCallback pDeviceListChangedCallback_ = nullptr;
    DeviceListEvent* pDeviceListChangedContext_ = nullptr;
    std::atomic<RightsList*> rightsList_{nullptr};
    // Identities of added disks by object path (slots' thread only).
    std::map<QString, Identity> addedDiskDevices_;
};

}  // namespace kvx
