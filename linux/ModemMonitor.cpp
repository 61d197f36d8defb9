#include "linux/ModemMonitor.h"

#include <QDBusArgument>

#include "linux/MonitorSupport.h"
#include "util/Logger.h"

namespace {

const char kService[] = "org.freedesktop.ModemManager1";
const char kModemInterface[] = "org.freedesktop.ModemManager1.Modem";
const int kDisabled = 3;
const int kEnabled = 6;
const int kRegistered = 8;

}  // namespace

#define MODEM_WHERE LogLocation{__FILE__, __func__, __LINE__, LOG_LEVEL_ERROR}

ModemMonitor::ModemMonitor(QObject* parent) : QObject(parent), connection_(QDBusConnection::systemBus()) {
    KVX_LOG_DEBUG("ModemMonitor ctor");
}

ModemMonitor::~ModemMonitor() {
    KVX_LOG_DEBUG("ModemMonitor dtor");
}

bool ModemMonitor::GetModemsManagedObject(QList<QDBusObjectPath>& modems) {
    QDBusMessage reply;
    if (!kvx::callBus(connection_, kService, "/org/freedesktop/ModemManager1", "org.freedesktop.DBus.ObjectManager",
                      "GetManagedObjects", {}, reply, lastError_, MODEM_WHERE, "'GetManagedObjects'", "  ")) {
        return false;
    }
    modems.clear();
    for (const auto& object : kvx::managedObjects(reply)) {
        if (object.second.contains(kModemInterface)) modems.append(object.first);
    }
    return true;
}

int ModemMonitor::GetStateModem(const QString& modem) {
    KVX_LOG_DEBUG("ModemMonitor::GetStateModem()");
    QDBusMessage reply;
    if (!kvx::callBus(connection_, kService, modem, "org.freedesktop.DBus.Properties", "Get",
                      {QString(kModemInterface), QString("State")}, reply, lastError_, MODEM_WHERE, "Get")) {
        return 0;
    }
    const int state = kvx::propertyValue(reply).toInt();
    KVX_LOG_DEBUG("Modem Status = %d", state);
    return state;
}

bool ModemMonitor::enable(const QString& modem, bool value) {
    QDBusMessage reply;
    return kvx::callBus(connection_, kService, modem, kModemInterface, "Enable", {value}, reply, lastError_,
                        MODEM_WHERE, value ? "Enable(true)" : "Enable(false)", value ? "  " : "   ");
}

bool ModemMonitor::SetEnabledModem(const QString& modem) {
    KVX_LOG_DEBUG("ModemMonitor::SetEnabledModem()");
    return enable(modem, true);
}

bool ModemMonitor::SetDisabledModem(const QString& modem) {
    KVX_LOG_DEBUG("ModemMonitor::SetDisabledModem()");
    return enable(modem, false);
}

bool ModemMonitor::setAll(int fromState, int alsoFromState, bool value) {
    QList<QDBusObjectPath> modems;
    if (!GetModemsManagedObject(modems)) return false;
    for (const QDBusObjectPath& modem : modems) {
        const int state = GetStateModem(modem.path());
        if (state != fromState && state != alsoFromState) continue;
        if (value) {
            KVX_LOG_DEBUG("Set Enable Modem Path = %s", qPrintable(modem.path()));
            if (!SetEnabledModem(modem.path())) return false;
        } else {
            KVX_LOG_DEBUG("Set Disable Modem Path = %s", qPrintable(modem.path()));
            if (!SetDisabledModem(modem.path())) return false;
        }
    }
    return true;
}

bool ModemMonitor::SetEnabledModems() {
    return setAll(kDisabled, kDisabled, true);
}

bool ModemMonitor::SetDisabledModems() {
    KVX_LOG_DEBUG("ModemMonitor::SetDisabledModems()");
    return setAll(kEnabled, kRegistered, false);
}
