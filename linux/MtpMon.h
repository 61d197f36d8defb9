#pragma once
// Watches udev for USB devices that speak MTP or PTP (phones, cameras, media
// players), reports their arrival, change and removal by sysPath, answers
// identity questions, lists the gphoto2 devices present and cuts a device
// off by writing "1" to its sysfs "remove" file.
//
// Threads: run() (the monitor thread) handles udev events and emits the
// three signals there; every other operation runs on its caller's thread.
// The thread uses a udev context of its own; the callers share the member
// context under a lock. The last error is guarded; the stop flag is atomic.

#include <libudev.h>

#include <QDBusError>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <functional>
#include <set>

#include "linux/UdevMonitorSupport.h"

class MtpMon : public QThread {
    Q_OBJECT
public:
    explicit MtpMon(QObject* parent = nullptr);
    // Stops and waits for the thread, then Uninitialize().
    ~MtpMon() override;

    // Makes the udev context unless it exists.
    bool Initialize();
    // Releases the udev context; always true.
    bool Uninitialize();
    // Starts the thread unless it runs (clearing the stop flag); false with
    // "not initialized" when there is no udev context.
    bool Start();
    // Sets the stop flag; the loop ends within 250 ms. Does not wait.
    void RequestStop() { stop_.store(true); }

    bool GetVid(const QString& sysPath, uint32_t& vid);
    bool GetPid(const QString& sysPath, uint32_t& pid);
    bool GetSerialNumber(const QString& sysPath, QString& serial);
    bool GetVendorName(const QString& sysPath, QString& vendor);
    bool GetProductName(const QString& sysPath, QString& product);
    // The connected MTP/PTP device with these ids (0 or an empty serial match
    // any): ID_VENDOR_ID and ID_MODEL_ID compared as four hexadecimal digits,
    // ID_SERIAL_SHORT exactly.
    bool GetPath(uint32_t vid, uint32_t pid, const QString& serialNumber, QString& sysPath);
    // The gphoto2 USB devices present.
    bool GetMtpDevices(QStringList& sysPaths);

    QDBusError GetLastError() const;
    void SetLastError(const QDBusError& error);

    // The MTP/PTP test of one udev device (logs why a device fails it).
    static bool IsMtpDevice(udev_device* device);

signals:
    void MtpDeviceAdded(QString path);
    void MtpDeviceChanged(QString path);
    void MtpDeviceRemoved(QString path);

public slots:
    // Writes "1" to path + "/remove".
    bool DisconnectMtpDevice(QString path);
    // Opens path + "/remove" for writing and closes it; the device stays as it is.
    bool AllowMtpDevice(QString path);

protected:
    void run() override;

private:
    void HandleUDevDevice(udev_device* device);
    void HandleMtpDevice(udev_device* device);
    // Bodies of GetMtpDevices and GetPath, run under the context lock.
    bool ListMtpDevices(udev* context, QStringList& sysPaths);
    bool FindMtpDevice(udev* context, uint32_t vid, uint32_t pid, const QString& serialNumber, QString& sysPath);

    udev_support::MonitorState state_;
    std::atomic<bool> stop_{false};
    // sysPaths reported by an "add" event; only the monitor thread uses it.
    std::set<QString> addedDevices_;
};
