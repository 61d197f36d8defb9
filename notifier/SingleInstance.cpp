#include "notifier/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace kvx::notifier {

namespace {

const char kLockName[] = "kvx-client.lock";
const char kServerName[] = "kvx-client.instance";

}  // namespace

SingleInstance::SingleInstance(const QString& folder) {
    QString dir = folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) : folder;
    if (dir.isEmpty()) dir = QDir::tempPath();
    m_lock = std::make_unique<QLockFile>(dir + QLatin1Char('/') + QLatin1String(kLockName));
    // The lock lives as long as the notifier: only a dead holder makes it stale.
    m_lock->setStaleLockTime(0);
    m_primary = m_lock->tryLock(0);
    if (!m_primary) return;
    const QString serverPath = dir + QLatin1Char('/') + QLatin1String(kServerName);
    QLocalServer::removeServer(serverPath);  // ours: we hold the lock
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            socket->abort();
            socket->deleteLater();
        }
    });
    m_server.listen(serverPath);
}

SingleInstance::~SingleInstance() {
    m_server.close();
    if (m_primary) m_lock->unlock();
}

}  // namespace kvx::notifier
