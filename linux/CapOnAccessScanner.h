#pragma once
// The on-access scanner over the fanotify monitor. Stand-in until content
// scanning is written: it scans nothing.

#include <QObject>
#include <QString>
#include <QStringList>

#include "linux/FilesystemMonitor.h"

namespace kvx {

class CapOnAccessScanner : public QObject, public FilesystemMonitor {
    Q_OBJECT
public:
    CapOnAccessScanner() = default;
    ~CapOnAccessScanner() override = default;

public slots:
    // Puts the mount points of a newly mounted device under watch.
    void AddDevice(QString device, QStringList mountPoints);
};

}  // namespace kvx
