#include "linux/CapOnAccessScanner.h"

namespace kvx {

void CapOnAccessScanner::AddDevice(QString device, QStringList mountPoints) {
    for (const QString& mountPoint : mountPoints) AddPath(mountPoint.toStdString(), 1);
}

}  // namespace kvx
