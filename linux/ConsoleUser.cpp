#include "linux/ConsoleUser.h"

#include <pwd.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>
#include <atomic>

#include "linux/DBusCall.h"
#include "linux/session/LocalServerName.h"
#include "util/Logger.h"

namespace kvx {

namespace {

const int kCallTimeoutMs = 2000;
const uint32_t kMinUid = 500;
const uint32_t kMaxUid = 60000;
const char kLogin1[] = "org.freedesktop.login1";

std::atomic<ConsoleUserSource*> g_source{nullptr};

bool systemPasswd(uint32_t uid, std::string& name, uint32_t& gid, std::string& home) {
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    name = found->pw_name ? found->pw_name : "";
    gid = found->pw_gid;
    home = found->pw_dir ? found->pw_dir : "";
    return true;
}

// Sessions as logind lists them, with the properties the choice needs.
bool listLogindSessions(std::vector<LoginSessionInfo>& out) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kLogin1, "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "ListSessions");
    QDBusMessage reply = kvx::blockingCall(bus, call, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;

    struct Listed {
        uint32_t uid;
        QString path;
    };
    std::vector<Listed> listed;
    const QDBusArgument array = reply.arguments().at(0).value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        QString id, user, seat;
        uint uid = 0;
        QDBusObjectPath path;
        array.beginStructure();
        array >> id >> uid >> user >> seat >> path;
        array.endStructure();
        listed.push_back({uid, path.path()});
    }
    array.endArray();

    for (const Listed& session : listed) {
        QDBusMessage get =
            QDBusMessage::createMethodCall(kLogin1, session.path, "org.freedesktop.DBus.Properties", "GetAll");
        get << QString("org.freedesktop.login1.Session");
        QDBusMessage properties = kvx::blockingCall(bus, get, kCallTimeoutMs);
        if (properties.type() != QDBusMessage::ReplyMessage || properties.arguments().isEmpty()) continue;
        QVariantMap map = qdbus_cast<QVariantMap>(properties.arguments().at(0));
        LoginSessionInfo info;
        info.uid = session.uid;
        info.active = map.value("Active").toBool();
        info.remote = map.value("Remote").toBool();
        info.sessionClass = map.value("Class").toString().toStdString();
        out.push_back(info);
    }
    return true;
}

bool logindConsoleUser(ConsoleUserInfo& out) {
    std::vector<LoginSessionInfo> sessions;
    if (!listLogindSessions(sessions)) return false;
    return pickConsoleUser(sessions, systemPasswd, out);
}

}  // namespace

bool pickConsoleUser(const std::vector<LoginSessionInfo>& sessions, PasswdLookup lookup, ConsoleUserInfo& out) {
    for (const LoginSessionInfo& session : sessions) {
        if (!session.active || session.remote || session.sessionClass != "user") continue;
        if (session.uid < kMinUid || session.uid > kMaxUid) continue;
        std::string name, home;
        uint32_t gid = 0;
        if (!lookup(session.uid, name, gid, home)) continue;
        if (home.compare(0, 6, "/home/") != 0) continue;
        out.name = name;
        out.uid = session.uid;
        out.gid = gid;
        return true;
    }
    return false;
}

void setConsoleUserSource(ConsoleUserSource* source) {
    g_source.store(source);
}

}  // namespace kvx

bool GetConsoleUser(std::string* userName, uint32_t* uid, uint32_t* gid) {
    kvx::ConsoleUserInfo info;
    kvx::ConsoleUserSource* source = kvx::g_source.load();
    bool found = source ? source->consoleUser(info) : kvx::logindConsoleUser(info);
    if (!found) return false;
    if (userName) *userName = info.name;
    if (uid) *uid = info.uid;
    if (gid) *gid = info.gid;
    return true;
}

bool GetGuiLocalServerName(QString& result, bool consoleUser) {
    uint32_t uid = static_cast<uint32_t>(getuid());
    if (consoleUser && !GetConsoleUser(nullptr, &uid, nullptr)) return false;
    result = QString::fromStdString(kvx::guiLocalServerName(uid));
    return true;
}
