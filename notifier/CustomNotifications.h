#pragma once
// The titles and messages of the tray's notifications: built-in texts
// overlaid with the administrator's texts of the daemon's last
// "GET:CUSTOM:NOTIFICATIONS" reply, plus per-policy texts.

#include <QMap>
#include <QObject>
#include <QReadWriteLock>
#include <QString>

namespace kvx::notifier {

class CommunicationThread;

class CustomNotifications : public QObject {
    Q_OBJECT
public:
    enum Kind { Title = 0, Message = 1 };

    CustomNotifications();
    ~CustomNotifications() override = default;

    // Also connects the channel's replies to Process_GET_CUSTOMNOTIFICATIONS.
    void SetCommunicationThread(CommunicationThread* channel);
    void RequestCustomNotifications();

    // `text` is emptied first; an unknown key or kind leaves it empty.
    void GetText(int kind, const QString& key, QString& text) const;
    void SetText(int kind, const QString& key, const QString& text);
    bool IsKnownKey(const QString& key, int& kind) const;
    void ResetToDefaults();
    static int ExpectedPlaceholderCount(const QString& key);
    // True when the text holds exactly n escapes "%<digit>", none above n.
    static bool HasPlaceholders(const QString& text, int n);

public slots:
    void Process_GET_CUSTOMNOTIFICATIONS(QString response, QString responseClass);

private:
    mutable QReadWriteLock m_titlesLock;
    QMap<QString, QString> m_titles;
    mutable QReadWriteLock m_messagesLock;
    QMap<QString, QString> m_messages;
    CommunicationThread* m_channel = nullptr;
};

}  // namespace kvx::notifier
