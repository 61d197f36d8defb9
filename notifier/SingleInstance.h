#pragma once
// One notifier per user: a lock file plus a local server, both in the user's
// runtime folder. The lock decides; the server marks the running copy for
// anyone who looks and takes no messages. A lock left by a killed copy is
// stale (its holder is gone) and does not block the next start.

#include <QLocalServer>
#include <QLockFile>
#include <QString>
#include <memory>

namespace kvx::notifier {

class SingleInstance {
public:
    // `folder` empty: the user's runtime folder.
    explicit SingleInstance(const QString& folder = QString());
    ~SingleInstance();

    // True when another copy holds the lock.
    bool isRunning() const { return !m_primary; }

private:
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
    bool m_primary = false;
};

}  // namespace kvx::notifier
