#include "linux/MonitorSupport.h"

#include <QDBusArgument>
#include <QDBusVariant>

#include "linux/DBusCall.h"

namespace kvx {

QDBusError noDBusError(const QString& message) {
    return QDBusError(QDBusError::NoError, message);
}

bool callBus(const QDBusConnection& connection, const QString& service, const QString& path,
             const QString& interface, const QString& method, const QList<QVariant>& arguments, QDBusMessage& reply,
             QDBusError& error, const LogLocation& where, const char* what, const char* gap) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    reply = blockingCall(connection, call);
    if (reply.type() != QDBusMessage::ErrorMessage && reply.type() != QDBusMessage::InvalidMessage) return true;
    error = QDBusError(reply);
    if (reply.type() == QDBusMessage::InvalidMessage) error = QDBusError(QDBusError::Disconnected, "not connected");
    logFailedCall(where, what, error, gap);
    return false;
}

void logFailedCall(const LogLocation& where, const char* what, const QDBusError& error, const char* gap) {
    Logger::log(where, "DBus connection call failed; method: %s; error type: %d; error name: %s%serror message: %s",
                what, static_cast<int>(error.type()), error.name().toUtf8().constData(), gap,
                error.message().toUtf8().constData());
}

std::vector<std::pair<QDBusObjectPath, QStringList>> managedObjects(const QDBusMessage& reply) {
    std::vector<std::pair<QDBusObjectPath, QStringList>> objects;
    if (reply.arguments().isEmpty()) return objects;
    const QDBusArgument map = reply.arguments().at(0).value<QDBusArgument>();
    map.beginMap();
    while (!map.atEnd()) {
        QDBusObjectPath path;
        QStringList interfaces;
        map.beginMapEntry();
        map >> path;
        map.beginMap();
        while (!map.atEnd()) {
            QString interface;
            QVariantMap properties;
            map.beginMapEntry();
            map >> interface >> properties;
            map.endMapEntry();
            interfaces.append(interface);
        }
        map.endMap();
        map.endMapEntry();
        objects.emplace_back(path, interfaces);
    }
    map.endMap();
    return objects;
}

QVariant propertyValue(const QDBusMessage& reply) {
    if (reply.arguments().isEmpty()) return QVariant();
    QVariant value = reply.arguments().at(0);
    if (value.canConvert<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    return value;
}

}  // namespace kvx
