#pragma once
// What the system-bus monitors of the device checker share: a blocking call
// that leaves the shared connection's error alone, the "no error" starting
// value of their last errors and the ERROR line of a failed call.

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>
#include <QString>
#include <utility>
#include <vector>

#include "util/Logger.h"

namespace kvx {

// QDBusError with type NoError and the message "no error".
QDBusError noDBusError(const QString& message = QStringLiteral("no error"));

// Calls `method` of `interface` at `service`/`path` with `arguments`, blocking
// with the bus library's default time-out. On an error reply `error` takes the
// reply's error and `what` is logged at `where` (its level is ERROR) as
// "DBus connection call failed; method: <what>; error type: %d; error name: %s<gap>error message: %s".
bool callBus(const QDBusConnection& connection, const QString& service, const QString& path,
             const QString& interface, const QString& method, const QList<QVariant>& arguments, QDBusMessage& reply,
             QDBusError& error, const LogLocation& where, const char* what, const char* gap = " ");

// That ERROR line for a call that failed with `error`.
void logFailedCall(const LogLocation& where, const char* what, const QDBusError& error, const char* gap = " ");

// The objects of a "GetManagedObjects" reply (a{oa{sa{sv}}}) with their
// interface names, both in reply order.
std::vector<std::pair<QDBusObjectPath, QStringList>> managedObjects(const QDBusMessage& reply);

// The first argument of a "Get" reply, unwrapped from its variant.
QVariant propertyValue(const QDBusMessage& reply);

}  // namespace kvx
