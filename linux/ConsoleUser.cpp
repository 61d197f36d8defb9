#include "linux/ConsoleUser.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <utmp.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "linux/DBusCall.h"
#include "linux/MonitorSupport.h"
#include "linux/session/LocalServerName.h"
#include "util/Logger.h"

namespace {

const int kCallTimeoutMs = 2000;
const uint32_t kMinUid = 500;
const uint32_t kMaxUid = 60000;
const uint32_t kLowestLogindUser = 100;
const size_t kPasswdBuffer = 8192;
const int kMaxGroups = 128;
const char kLogin1[] = "org.freedesktop.login1";
const char kSessionInterface[] = "org.freedesktop.login1.Session";

using kvx::UidLookup;

std::atomic<kvx::ConsoleUserSource*> g_source{nullptr};
std::mutex g_utmpLock;
std::string g_utmpPath = kvx::kUtmpPath;

std::string utmpPath() {
    std::lock_guard<std::mutex> lock(g_utmpLock);
    return g_utmpPath;
}

bool systemPasswd(uint32_t uid, std::string& name, uint32_t& gid, std::string& home) {
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(kPasswdBuffer);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    name = found->pw_name ? found->pw_name : "";
    gid = found->pw_gid;
    home = found->pw_dir ? found->pw_dir : "";
    return true;
}

bool systemUid(const std::string& name, uint32_t& uid) {
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(kPasswdBuffer);
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    uid = found->pw_uid;
    return true;
}

// logind's uid, or the login records' first user when it is below 100 or
// unreadable (uid 0 when that user has no password entry).
bool resolveUser(bool read, uint32_t logindUid, const kvx::UserDatabase& users, uint32_t& uid) {
    if (read) uid = logindUid;
    if (read && logindUid >= kLowestLogindUser) return true;
    std::string name;
    if (!kvx::firstLoggedInUser(users.utmpPath, name)) return false;
    uint32_t found = 0;
    UidLookup byName = users.byName ? users.byName : systemUid;
    uid = byName(name, found) ? found : 0;
    return true;
}


class InfoReader : public kvx::SessionReader {
public:
    explicit InfoReader(const kvx::LoginSessionInfo& info) : m_info(info) {}
    bool isActive(bool& active) override {
        active = m_info.active;
        return true;
    }
    bool sessionClass(std::string& cls) override {
        cls = m_info.sessionClass;
        return true;
    }
    bool user(uint32_t& uid) override {
        if (m_info.userRead) uid = m_info.uid;
        return m_info.userRead;
    }
    bool isLocal(bool& local) override {
        local = !m_info.remote;
        return true;
    }

private:
    const kvx::LoginSessionInfo& m_info;
};

class LogindReader : public kvx::SessionReader {
public:
    explicit LogindReader(LoginSession& session) : m_session(session) {}
    bool isActive(bool& active) override { return m_session.IsActive(active); }
    bool sessionClass(std::string& cls) override {
        QString value;
        if (!m_session.GetClass(value)) return false;
        cls = value.toStdString();
        return true;
    }
    bool user(uint32_t& uid) override {
        QString path;
        return m_session.GetUidPathProperty("User", uid, path);
    }
    bool isLocal(bool& local) override { return m_session.IsLocal(local); }

private:
    LoginSession& m_session;
};

bool logindConsoleUser(kvx::ConsoleUserInfo& out) {
    LoginManager manager;
    QList<LoginSession*> sessions;
    if (!manager.ListSessions(sessions)) return false;
    std::vector<std::unique_ptr<LoginSession>> owned;
    std::vector<std::unique_ptr<LogindReader>> readers;
    std::vector<kvx::SessionReader*> list;
    for (LoginSession* session : sessions) {
        owned.emplace_back(session);
        readers.emplace_back(new LogindReader(*session));
        list.push_back(readers.back().get());
    }
    return kvx::pickConsoleUser(list, kvx::UserDatabase(nullptr, nullptr, utmpPath()), out);
}

QDBusMessage callLogind(const QString& path, const QString& interface, const QString& method,
                        const QList<QVariant>& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(kLogin1, path, interface, method);
    call.setArguments(arguments);
    return kvx::blockingCall(QDBusConnection::systemBus(), call, kCallTimeoutMs);
}

}  // namespace

LoginManager::LoginManager(QObject* parent) : QObject(parent) {}

bool LoginManager::ListSessions(QList<LoginSession*>& sessions) {
    QDBusMessage reply = callLogind("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "ListSessions", {});
    if (reply.type() != QDBusMessage::ReplyMessage) return false;
    if (reply.signature() != "a(susso)" || reply.arguments().size() != 1) return false;
    const QVariant argument = reply.arguments().at(0);
    if (!argument.canConvert<QDBusArgument>()) return false;
    const QDBusArgument array = argument.value<QDBusArgument>();
    if (array.currentType() != QDBusArgument::ArrayType) return false;
    qDeleteAll(sessions);
    sessions.clear();
    array.beginArray();
    while (!array.atEnd()) {
        QString id, user, seat;
        uint uid = 0;
        QDBusObjectPath path;
        array.beginStructure();
        array >> id >> uid >> user >> seat >> path;
        array.endStructure();
        sessions.append(new LoginSession(path.path()));
    }
    array.endArray();
    return true;
}

LoginSession::LoginSession(const QString& path, QObject* parent) : QObject(parent), m_path(path) {}

bool LoginSession::GetProperty(const QString& name, QVariant& value) {
    QDBusMessage reply =
        callLogind(m_path, "org.freedesktop.DBus.Properties", "Get", {QString(kSessionInterface), name});
    if (reply.type() != QDBusMessage::ReplyMessage) return false;
    if (reply.signature() != "v" || reply.arguments().size() != 1) return false;
    const QVariant inner = kvx::propertyValue(reply);
    if (!inner.isValid() || inner.isNull()) return false;
    value = inner;
    return true;
}

bool LoginSession::GetBoolProperty(const QString& name, bool& value) {
    QVariant v;
    if (!GetProperty(name, v) || v.type() != QVariant::Bool) return false;
    value = v.toBool();
    return true;
}

bool LoginSession::GetStringProperty(const QString& name, QString& value) {
    QVariant v;
    if (!GetProperty(name, v) || v.type() != QVariant::String) return false;
    value = v.toString();
    return true;
}

bool LoginSession::GetUidPathProperty(const QString& name, uint32_t& uid, QString& objectPath) {
    QVariant v;
    if (!GetProperty(name, v) || !v.canConvert<QDBusArgument>()) return false;
    const QDBusArgument structure = v.value<QDBusArgument>();
    if (structure.currentType() != QDBusArgument::StructureType) return false;
    structure.beginStructure();
    if (structure.currentType() != QDBusArgument::BasicType || structure.currentSignature() != "u") return false;
    uint value = 0;
    structure >> value;
    uid = value;
    if (structure.currentType() != QDBusArgument::BasicType || structure.currentSignature() != "o") return false;
    QDBusObjectPath path;
    structure >> path;
    structure.endStructure();
    objectPath = path.path();
    return true;
}

bool LoginSession::IsActive(bool& active) {
    return GetBoolProperty("Active", active);
}

bool LoginSession::IsLocal(bool& local) {
    bool remote = false;
    if (!GetBoolProperty("Remote", remote)) return false;
    local = !remote;
    return true;
}

bool LoginSession::GetClass(QString& sessionClass) {
    return GetStringProperty("Class", sessionClass);
}

bool LoginSession::GetUser(uint32_t& uid) {
    uint32_t logindUid = 0;
    QString path;
    const bool read = GetUidPathProperty("User", logindUid, path);
    return resolveUser(read, logindUid, kvx::UserDatabase(nullptr, nullptr, utmpPath()), uid);
}

namespace kvx {

bool firstLoggedInUser(const std::string& path, std::string& name) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct utmp record;
    bool found = false;
    while (!found) {
        size_t have = 0;
        while (have < sizeof(record)) {
            const ssize_t got = read(fd, reinterpret_cast<char*>(&record) + have, sizeof(record) - have);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            have += static_cast<size_t>(got);
        }
        if (have < sizeof(record)) break;
        if (record.ut_type == USER_PROCESS) {
            name.assign(record.ut_user, strnlen(record.ut_user, sizeof(record.ut_user)));
            found = true;
        }
    }
    close(fd);
    return found;
}

bool pickConsoleUser(const std::vector<SessionReader*>& sessions, const UserDatabase& users, ConsoleUserInfo& out) {
    PasswdLookup byUid = users.byUid ? users.byUid : systemPasswd;
    bool accepted = false;
    bool seen = false;
    uint32_t uid = 0;
    for (SessionReader* session : sessions) {
        bool active = false;
        if (!session->isActive(active) || !active) continue;
        std::string cls;
        if (!session->sessionClass(cls)) cls.clear();
        if (cls != "user") continue;
        uint32_t logindUid = 0;
        const bool read = session->user(logindUid);
        uint32_t candidate = 0;
        if (!resolveUser(read, logindUid, users, candidate)) continue;
        // Remote sessions are neither accepted nor remembered.
        bool local = false;
        if (!session->isLocal(local) || !local) continue;
        seen = true;
        uid = candidate;
        if (candidate != 0) {
            if (candidate < kMinUid || candidate > kMaxUid) continue;
            std::string name, home;
            uint32_t gid = 0;
            if (!byUid(candidate, name, gid, home) || home.compare(0, 6, "/home/") != 0) continue;
        }
        accepted = true;
        break;
    }
    if (!accepted && !seen) return false;
    out.uid = uid;
    std::string home;
    out.named = byUid(uid, out.name, out.gid, home);
    return true;
}

bool pickConsoleUser(const std::vector<LoginSessionInfo>& sessions, const UserDatabase& users, ConsoleUserInfo& out) {
    std::vector<std::unique_ptr<InfoReader>> readers;
    std::vector<SessionReader*> list;
    for (const LoginSessionInfo& info : sessions) {
        readers.emplace_back(new InfoReader(info));
        list.push_back(readers.back().get());
    }
    return pickConsoleUser(list, users, out);
}

void setConsoleUserSource(ConsoleUserSource* source) {
    g_source.store(source);
}

void setUtmpPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_utmpLock);
    g_utmpPath = path.empty() ? kUtmpPath : path;
}

}  // namespace kvx

bool GetConsoleUser(std::string* userName, uint32_t* uid, uint32_t* gid) {
    kvx::ConsoleUserInfo info;
    kvx::ConsoleUserSource* source = g_source.load();
    bool found = source ? source->consoleUser(info) : logindConsoleUser(info);
    if (!found) return false;
    if (source) info.named = true;
    if (uid) *uid = info.uid;
    if (!userName && !gid) return true;
    if (!info.named) return false;
    if (gid) *gid = info.gid;
    if (userName) {
        *userName = info.name;
        if (info.name.empty()) return false;
    }
    return true;
}

bool GetGuiLocalServerName(QString& result, bool consoleUser) {
    uint32_t uid = static_cast<uint32_t>(getuid());
    if (consoleUser && !GetConsoleUser(nullptr, &uid, nullptr)) return false;
    result = QString::fromStdString(kvx::guiLocalServerName(uid));
    return true;
}

bool isUserInGroup(uint32_t uid, const std::string& group) {
    std::string name, home;
    uint32_t gid = 0;
    if (!systemPasswd(uid, name, gid, home)) {
        KVX_LOG_ERROR("Could not get user with uid %d", static_cast<int>(uid));
        return true;
    }
    gid_t groups[kMaxGroups];
    int count = kMaxGroups;
    if (getgrouplist(name.c_str(), gid, groups, &count) < 0) {
        KVX_LOG_WARN("Failed to get group list err: (%d, %d)", -1, errno);
        return false;
    }
    std::vector<char> groupBuffer(kPasswdBuffer);
    for (int i = 0; i < count; ++i) {
        struct group groupEntry;
        struct group* found = nullptr;
        if (getgrgid_r(groups[i], &groupEntry, groupBuffer.data(), groupBuffer.size(), &found) != 0 || !found) {
            KVX_LOG_WARN("Could not get group with gid %d", static_cast<int>(groups[i]));
            continue;
        }
        if (group == found->gr_name) return true;
    }
    return false;
}
