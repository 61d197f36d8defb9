#include "linux/BluetoothMonitor.h"

#include <QDBusArgument>
#include <QDBusVariant>
#include <chrono>
#include <thread>

#include "linux/DBusCall.h"
#include "linux/MonitorSupport.h"
#include "util/Logger.h"

namespace {

const char kService[] = "org.bluez";
const char kAdapterInterface[] = "org.bluez.Adapter1";
const char kProperties[] = "org.freedesktop.DBus.Properties";
// BlueZ names its first adapter so; the subscription always uses this path.
const char kWatchedPath[] = "/org/bluez/hci0";
const int kRetryPauseMs = 500;

}  // namespace

#define BT_WHERE LogLocation{__FILE__, __func__, __LINE__, LOG_LEVEL_ERROR}

BluetoothMonitor::BluetoothMonitor(QObject* parent)
    : QObject(parent), connection_(QDBusConnection::systemBus()), lastError_(kvx::noDBusError()) {
    KVX_LOG_DEBUG("BluetoothMonitor ctor");
}

BluetoothMonitor::~BluetoothMonitor() {
    KVX_LOG_DEBUG("BluetoothMonitor dtor");
    StopMonitoring();
}

bool BluetoothMonitor::StartMonitoring() {
    if (monitoring_) return true;
    QDBusObjectPath adapter;
    if (GetDefaultAdapter(adapter) && !adapter.path().isEmpty()) {
        StartMonitorAdapter(adapter);
    } else {
        KVX_LOG_WARN("GetDefaultAdapter() failed");
    }
    monitoring_ = true;
    return true;
}

bool BluetoothMonitor::StopMonitoring() {
    if (!monitoring_) return true;
    if (!monitoredAdapter_.path().isEmpty()) StopMonitorAdapter(monitoredAdapter_);
    monitoring_ = false;
    return true;
}

bool BluetoothMonitor::GetDefaultAdapter(QDBusObjectPath& adapter) {
    QDBusMessage reply;
    QDBusError error;
    if (!kvx::callBus(connection_, kService, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", {},
                      reply, error, BT_WHERE, "'GetManagedObjects'")) {
        setLastError(error);
        return false;
    }
    for (const auto& object : kvx::managedObjects(reply)) {
        if (object.second.contains(kAdapterInterface)) {
            adapter = object.first;
            return true;
        }
    }
    return false;
}

void BluetoothMonitor::StartMonitorAdapter(QDBusObjectPath adapter) {
    if (!monitoredAdapter_.path().isEmpty()) StopMonitorAdapter(monitoredAdapter_);
    connection_.connect(kService, kWatchedPath, kProperties, "PropertiesChanged", this,
                        SLOT(OnAdapterPropertiesChanged(QString, QVariantMap, QStringList)));
    monitoredAdapter_ = adapter;
    bool powered = false;
    if (!IsAdapterPowered(adapter, powered)) {
        KVX_LOG_ERROR("IsAdapterPowered() failed");
        return;
    }
    emit BluetoothAdapterPowered(adapter, powered);
}

void BluetoothMonitor::StopMonitorAdapter(QDBusObjectPath adapter) {
    if (adapter != monitoredAdapter_) {
        KVX_LOG_INFO("nothing to stop; adapter: %s; monitoredAdapter_: %s", qPrintable(adapter.path()),
                     qPrintable(monitoredAdapter_.path()));
        return;
    }
    connection_.disconnect(kService, kWatchedPath, kProperties, "PropertiesChanged", this,
                           SLOT(OnAdapterPropertiesChanged(QString, QVariantMap, QStringList)));
    monitoredAdapter_ = QDBusObjectPath();
}

bool BluetoothMonitor::IsAdapterPowered(const QDBusObjectPath& adapter, bool& powered) {
    // Not through callBus: an unknown adapter is no failure and is not logged.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, adapter.path(), kProperties, "Get");
    call << QString(kAdapterInterface) << QString("Powered");
    const QDBusMessage reply = kvx::blockingCall(connection_, call);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        powered = kvx::propertyValue(reply).toBool();
        return true;
    }
    const QDBusError error(reply);
    if (error.type() == QDBusError::UnknownObject) {
        setLastError(kvx::noDBusError());
        powered = false;
        return true;
    }
    setLastError(error);
    kvx::logFailedCall(BT_WHERE, "Get 'Powered'", error);
    return false;
}

bool BluetoothMonitor::DoSetAdapterPowered(const QDBusObjectPath& adapter, bool value) {
    QDBusMessage reply;
    QDBusError error;
    if (!kvx::callBus(connection_, kService, adapter.path(), kProperties, "Set",
                      {QString(kAdapterInterface), QString("Powered"), QVariant::fromValue(QDBusVariant(value))},
                      reply, error, BT_WHERE, "Set 'Powered'")) {
        setLastError(error);
        return false;
    }
    return true;
}

bool BluetoothMonitor::SetAdapterPowered(QDBusObjectPath adapter, bool value) {
    if (DoSetAdapterPowered(adapter, value)) return true;
    const QDBusError error = GetLastError();
    if (error.type() != QDBusError::Other || error.message() != "Operation already in progress") return false;
    if (sleep_) {
        sleep_(kRetryPauseMs);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryPauseMs));
    }
    return DoSetAdapterPowered(adapter, value);
}

void BluetoothMonitor::OnAdapterPropertiesChanged(QString interface, QVariantMap changedProperties, QStringList) {
    if (interface != kAdapterInterface) return;
    auto found = changedProperties.find("Powered");
    if (found == changedProperties.end()) return;
    emit BluetoothAdapterPowered(monitoredAdapter_, found.value().toBool());
}

void BluetoothMonitor::OnAdapterRemoved(QDBusObjectPath adapter) {
    if (!monitoredAdapter_.path().isEmpty()) StopMonitorAdapter(adapter);
}

QDBusError BluetoothMonitor::GetLastError() {
    std::lock_guard<std::mutex> lock(errorLock_);
    return lastError_;
}

void BluetoothMonitor::setLastError(const QDBusError& error) {
    std::lock_guard<std::mutex> lock(errorLock_);
    lastError_ = error;
}
