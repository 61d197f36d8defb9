#pragma once
// The power state of the Bluetooth adapter through BlueZ on the system bus:
// the default adapter (the first "org.bluez.Adapter1" object) is watched
// from StartMonitoring on; its state and every later change arrive as
// `BluetoothAdapterPowered`. `SetAdapterPowered` switches any adapter.
//
// Signals of the bus reach the thread that owns the monitor; the first report
// comes from the thread that calls StartMonitoring. The last error has its
// own lock.

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <mutex>

class BluetoothMonitor : public QObject {
    Q_OBJECT
public:
    explicit BluetoothMonitor(QObject* parent = nullptr);
    ~BluetoothMonitor() override;

    bool IsMonitoring() const { return monitoring_; }
    bool GetDefaultAdapter(QDBusObjectPath& adapter);
    // An adapter BlueZ does not know reads as powered off, without an error.
    bool IsAdapterPowered(const QDBusObjectPath& adapter, bool& powered);
    bool DoSetAdapterPowered(const QDBusObjectPath& adapter, bool value);
    QDBusError GetLastError();
    // Replaces the 500 ms pause before the retry of SetAdapterPowered (tests).
    void setRetrySleep(std::function<void(int ms)> sleep) { sleep_ = std::move(sleep); }

signals:
    void BluetoothAdapterPowered(QDBusObjectPath adapter, bool value);

public slots:
    bool StartMonitoring();
    bool StopMonitoring();
    // Tried once more after 500 ms when BlueZ answers "Operation already in progress".
    bool SetAdapterPowered(QDBusObjectPath adapter, bool value);

private slots:
    void StartMonitorAdapter(QDBusObjectPath adapter);
    void StopMonitorAdapter(QDBusObjectPath adapter);
    void OnAdapterPropertiesChanged(QString interface, QVariantMap changedProperties,
                                    QStringList invalidatedProperties);
    void OnAdapterRemoved(QDBusObjectPath adapter);

private:
    void setLastError(const QDBusError& error);

    bool monitoring_ = false;
    QDBusConnection connection_;
    QDBusObjectPath monitoredAdapter_;
    std::mutex errorLock_;
    QDBusError lastError_;
    std::function<void(int ms)> sleep_;
};
