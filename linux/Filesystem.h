#pragma once
// One tracked UDisks2 filesystem: receives the "PropertiesChanged" of its
// object and reports mount changes. Owned by DiskDeviceManager and living on
// the manager's thread.

#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>

class Filesystem : public QObject {
    Q_OBJECT
public:
    explicit Filesystem(const QDBusObjectPath& path, QObject* parent = nullptr) : QObject(parent), path_(path) {}

    const QDBusObjectPath& path() const { return path_; }
    // Set when the manager dropped it; later D-Bus signals are ignored.
    void setDropped() { dropped_.store(true); }

    // Non-empty texts of an aay value, each up to its first NUL byte.
    static QStringList decodeMountPoints(const QVariant& value, bool keepEmpty);

signals:
    void Mounted(QDBusObjectPath path, QStringList mountPoints);
    void Unmounted(QDBusObjectPath path);

public slots:
    // "MountPoints" of the filesystem interface in changedProperties: Mounted
    // when it holds a non-empty text, Unmounted otherwise.
    void OnPropertiesChanged(QString interface, QVariantMap changedProperties, QStringList invalidatedProperties);

private:
    const QDBusObjectPath path_;
    std::atomic<bool> dropped_{false};
};
