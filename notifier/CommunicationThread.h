#pragma once
// The notifier's request channel to the daemon. Requests are queued from any
// thread and sent one at a time, in queue order, by one worker thread, each
// over its own connection to the daemon socket. Every dequeued request yields
// exactly one SendResponse on the worker thread; receivers on the GUI thread
// get it queued, in order. The GUI thread never waits on the socket.

#include <QByteArray>
#include <QList>
#include <QLocalSocket>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <QWaitCondition>
#include <atomic>

namespace kvx::notifier {

extern const char kDaemonSocketPath[];        // "/var/run/com.quorvex.kvxd.socket"
extern const char kClipboardResponseClass[];  // "PUT_CLIPBOARD"

// One queued request, copied by value.
struct CommunicationRequest {
    QString responseClass;
    QString text;        // sent when rawBytes is false (as UTF-8)
    QByteArray payload;  // sent when rawBytes is true
    int timeoutMs = 2500;
    bool rawBytes = false;
};

// One connection to the daemon for one request; used only by the worker.
class LocalSocket : public QLocalSocket {
public:
    static const int kConnectTimeoutMs = 2500;
    // A reply larger than this fails the transaction.
    static const int kReplyCap = 16 * 1024 * 1024;
    // However the daemon trickles its reply, the wait for it ends after this.
    static const int kReplyDeadlineMs = 30000;

    explicit LocalSocket(const QString& path = QString::fromLatin1(kDaemonSocketPath));

    bool ConnectToDaemon();
    // All of data, flushing after each write; a write error disconnects.
    bool WriteAll(const QByteArray& data);
    // Reads until the daemon closes: at most timeoutMs between pieces, the
    // whole reply within kReplyDeadlineMs and kReplyCap. The reply is the
    // UTF-8 text up to the first NUL. Fails (reply untouched) on time-out, on
    // a reply over the cap and on an empty reply.
    bool ReadReply(QString& reply, int timeoutMs);
    // Connect, write all, shut the write side, read the reply.
    bool SendAndReceive(const QByteArray& request, QString& reply, int timeoutMs);
    bool SendAndReceive(const QString& request, QString& reply, int timeoutMs);

private:
    QString m_path;
};

class CommunicationThread : public QThread {
    Q_OBJECT
public:
    // Starts the worker at once with the creating thread's priority.
    explicit CommunicationThread(const QString& socketPath = QString::fromLatin1(kDaemonSocketPath));
    // Stops the worker (Stop) and waits for it without limit.
    ~CommunicationThread() override;

    // Any thread; returns at once: a transaction under way is finished,
    // queued and later ones are dropped unsent.
    void Stop();

    // Any thread; returns at once. "PUT_CLIPBOARD" takes request as bytes,
    // every other class as text.
    void SendRequest(const QVariant& request, const QString& responseClass, int timeoutMs);

signals:
    void SendResponse(QString response, QString responseClass);

protected:
    void run() override;

private:
    // Connections of SendResponse to the reply slots of the notifier's
    // objects; none exist yet.
    void ConnectReceivers();

    const QString m_socketPath;
    QList<CommunicationRequest> m_queue;
    QMutex m_mutex;
    QWaitCondition m_wake;
    std::atomic<bool> m_stop{false};
};

// Moves `receiver`'s reply handlers from `previous` to `channel` (either may be
// null). Each checks the response class itself.
template <class Receiver, class... Slots>
void RewireReplySlots(CommunicationThread* previous, CommunicationThread* channel, Receiver* receiver,
                      Slots... handlers) {
    if (previous) QObject::disconnect(previous, nullptr, receiver, nullptr);
    if (channel)
        (static_cast<void>(QObject::connect(channel, &CommunicationThread::SendResponse, receiver, handlers)), ...);
}

// Each "key\tvalue" line of a reply: `take(key, value)`, the value being the
// rest of the line after the first tab. Lines without a tab are skipped.
template <class Take>
void ForEachKeyValueLine(const QString& reply, Take take) {
    for (const QString& line : reply.split(QLatin1Char('\n'))) {
        const int tab = line.indexOf(QLatin1Char('\t'));
        if (tab >= 0) take(line.left(tab), line.mid(tab + 1));
    }
}

}  // namespace kvx::notifier
