#pragma once
// The UDisks2 service of udisks2_mock.py on a private system bus, and the
// calls a test makes to describe disks and read what the agent asked.
// Needs Qt DBus. The test talks to it through a connection of its own to
// that bus, so it works however often the process makes a new bus.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <string>

#include "linux/SystemBus.h"

namespace kvx::test {

class UDisks2Mock {
public:
    static constexpr const char* kService = "org.freedesktop.UDisks2";
    static constexpr const char* kManager = "/org/freedesktop/UDisks2";

    // Starts the mock on `bus`; its calls are logged to `logFile`.
    explicit UDisks2Mock(PrivateSystemBus& bus, const std::string& logFile = "/dev/null")
        : m_name(QString("udisks2-mock-%1").arg(quintptr(this))),
          m_connection(QDBusConnection::connectToBus(QString::fromStdString(bus.address()), m_name)) {
        m_ok = bus.startMock(kService, {"--template", KVX_SOURCE_DIR "/tests/tools/udisks2_mock.py"}, logFile);
    }
    ~UDisks2Mock() {
        m_connection = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(m_name);
    }
    UDisks2Mock(const UDisks2Mock&) = delete;
    UDisks2Mock& operator=(const UDisks2Mock&) = delete;
    bool ok() const { return m_ok; }

    // Drops every drive and block device (no signals) and every error.
    bool reset() { return call(kManager, "org.freedesktop.DBus.Mock", "Reset", {}); }

    // Adds drive "drives/<name>"; `properties` override the defaults (USB,
    // removable, can power off, no media list).
    QString addDrive(const QString& name, const QVariantMap& properties = {}) {
        return objectPath(callReply(kManager, kMockIface, "AddDrive", {name, properties}));
    }
    // Adds "block_devices/<name>" of `drive` ("/" for none); a "MountPoints"
    // entry (QStringList) gives it the Filesystem interface.
    QString addBlock(const QString& name, const QString& drive, const QString& device,
                     const QVariantMap& properties = {}) {
        return objectPath(callReply(kManager, kMockIface, "AddBlock", {name, drive, device, properties}));
    }
    bool addFilesystem(const QString& path, const QStringList& mountPoints) {
        return call(kManager, kMockIface, "AddFilesystem", {QVariant::fromValue(QDBusObjectPath(path)), mountPoints});
    }
    bool setMountPoints(const QString& path, const QStringList& mountPoints) {
        return call(kManager, kMockIface, "SetMountPoints", {QVariant::fromValue(QDBusObjectPath(path)), mountPoints});
    }
    bool removeDevice(const QString& path) {
        return call(kManager, kMockIface, "RemoveDevice", {QVariant::fromValue(QDBusObjectPath(path))});
    }
    // After `skip` calls, the next `times` calls (-1: all) of `method` on
    // `path` fail with `name`; an empty name clears it. "Get:<property>"
    // makes a property read of a block device fail.
    bool setError(const QString& path, const QString& method, const QString& name, const QString& message = "refused",
                  int times = -1, int skip = 0) {
        return call(kManager, kMockIface, "SetError",
                    {QVariant::fromValue(QDBusObjectPath(path)), method, name, message, times, skip});
    }
    // Emits "PropertiesChanged" of `path` as given.
    bool emitPropertiesChanged(const QString& path, const QString& interface, const QVariantMap& changed,
                               const QStringList& invalidated = {}) {
        QVariantList args{interface, changed, invalidated};
        QVariantList wrapped;
        for (const QVariant& a : args) wrapped << QVariant::fromValue(QDBusVariant(a));
        return call(path, "org.freedesktop.DBus.Mock", "EmitSignal",
                    {"org.freedesktop.DBus.Properties", "PropertiesChanged", "sa{sv}as", wrapped});
    }
    // The options (a{sv}) of each recorded call of `method` on `path`.
    QList<QVariantMap> calls(const QString& path, const QString& method) {
        QList<QVariantMap> out;
        const QDBusMessage reply = callReply(path, "org.freedesktop.DBus.Mock", "GetMethodCalls", {method});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
        const QDBusArgument arg = reply.arguments().first().value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            quint64 when = 0;
            QVariantList callArgs;
            arg.beginStructure();
            arg >> when >> callArgs;
            arg.endStructure();
            QVariantMap options;
            if (!callArgs.isEmpty()) {
                const QVariant first = callArgs.first();
                if (first.userType() == qMetaTypeId<QDBusArgument>()) {
                    first.value<QDBusArgument>() >> options;
                } else {
                    options = first.toMap();
                }
            }
            out << options;
        }
        arg.endArray();
        return out;
    }
    bool clearCalls(const QString& path) { return call(path, "org.freedesktop.DBus.Mock", "ClearCalls", {}); }

private:
    static constexpr const char* kMockIface = "org.freedesktop.UDisks2.Mock";

    QDBusMessage callReply(const QString& path, const QString& interface, const QString& method,
                           const QVariantList& args) {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
        message.setArguments(args);
        return m_connection.call(message);
    }
    bool call(const QString& path, const QString& interface, const QString& method, const QVariantList& args) {
        return callReply(path, interface, method, args).type() == QDBusMessage::ReplyMessage;
    }
    static QString objectPath(const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return QString();
        return reply.arguments().first().value<QDBusObjectPath>().path();
    }

    QString m_name;
    QDBusConnection m_connection;
    bool m_ok = false;
};

}  // namespace kvx::test
