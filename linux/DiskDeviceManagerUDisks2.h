#pragma once
// The UDisks2 disk monitor. Stand-in until the device monitors are written:
// it reports no mounted device and never signals a mount.

#include <QObject>
#include <QString>
#include <QStringList>

class DiskDeviceManagerUDisks2 : public QObject {
    Q_OBJECT
public:
    DiskDeviceManagerUDisks2() = default;

    // Mount points of the removable devices mounted now.
    QStringList GetMountedDevices() { return QStringList(); }

signals:
    void Mounted(QString device, QStringList mountPoints);
};
