#pragma once
// A blocking D-Bus call that is safe from any thread. QDBusConnection::call
// stores every reply's error in the shared connection without a lock, so two
// threads calling on the system bus at once corrupt it; the pending-call path
// leaves that field alone.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>

namespace kvx {

inline QDBusMessage blockingCall(const QDBusConnection& connection, const QDBusMessage& message, int timeoutMs = -1) {
    QDBusPendingCall pending = connection.asyncCall(message, timeoutMs);
    pending.waitForFinished();
    return pending.reply();
}

}  // namespace kvx
