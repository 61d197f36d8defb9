#pragma once
// ModemManager's mobile-broadband modems on the system bus: listed, their
// state read, enabled or disabled one by one or all at once (disabled modems,
// state 3, are enabled; enabled or registered ones, states 6 and 8, are
// disabled; every other state is left alone).

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QString>

class ModemMonitor : public QObject {
    Q_OBJECT
public:
    explicit ModemMonitor(QObject* parent = nullptr);
    ~ModemMonitor() override;

    // The object paths of the modems in reply order; the list is left as it
    // was when the call fails.
    bool GetModemsManagedObject(QList<QDBusObjectPath>& modems);
    // The modem's "State"; 0 when it cannot be read.
    int GetStateModem(const QString& modem);
    bool SetEnabledModem(const QString& modem);
    bool SetDisabledModem(const QString& modem);
    // Stop at the first modem that refuses.
    bool SetEnabledModems();
    bool SetDisabledModems();

private:
    bool enable(const QString& modem, bool value);
    bool setAll(int fromState, int alsoFromState, bool value);

    QDBusConnection connection_;
    QDBusError lastError_;
};
