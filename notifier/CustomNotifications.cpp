#include "notifier/CustomNotifications.h"

#include <QStringList>

#include "notifier/CommunicationThread.h"

namespace kvx::notifier {

namespace {

const char kResponseClass[] = "GET_CUSTOMNOTIFICATIONS";
const char kTitlePolicyPrefix[] = "notif.title.policy_";
const char kMessagePolicyPrefix[] = "notif.msg.policy_";

}  // namespace

CustomNotifications::CustomNotifications() {
    ResetToDefaults();
}

void CustomNotifications::SetCommunicationThread(CommunicationThread* channel) {
    RewireReplySlots(m_channel, channel, this, &CustomNotifications::Process_GET_CUSTOMNOTIFICATIONS);
    m_channel = channel;
}

void CustomNotifications::RequestCustomNotifications() {
    if (!m_channel) return;
    m_channel->SendRequest(QStringLiteral("GET:CUSTOM:NOTIFICATIONS"), QLatin1String(kResponseClass), 2500);
}

void CustomNotifications::GetText(int kind, const QString& key, QString& text) const {
    text.clear();
    if (kind == Title) {
        QReadLocker lock(&m_titlesLock);
        text = m_titles.value(key);
    } else if (kind == Message) {
        QReadLocker lock(&m_messagesLock);
        text = m_messages.value(key);
    }
}

void CustomNotifications::SetText(int kind, const QString& key, const QString& text) {
    if (kind == Title) {
        QWriteLocker lock(&m_titlesLock);
        m_titles.insert(key, text);
    } else if (kind == Message) {
        QWriteLocker lock(&m_messagesLock);
        m_messages.insert(key, text);
    }
}

bool CustomNotifications::IsKnownKey(const QString& key, int& kind) const {
    if (key.startsWith(QLatin1String(kTitlePolicyPrefix))) {
        kind = Title;
        return true;
    }
    if (key.startsWith(QLatin1String(kMessagePolicyPrefix))) {
        kind = Message;
        return true;
    }
    {
        QReadLocker lock(&m_titlesLock);
        if (m_titles.contains(key)) {
            kind = Title;
            return true;
        }
    }
    QReadLocker lock(&m_messagesLock);
    if (m_messages.contains(key)) {
        kind = Message;
        return true;
    }
    return false;
}

void CustomNotifications::ResetToDefaults() {
    {
        QWriteLocker lock(&m_titlesLock);
        m_titles.clear();
        m_titles.insert(QStringLiteral("notif.titleConnected"), tr("Notification"));
        m_titles.insert(QStringLiteral("notif.titlePanicMode"), tr("Panic Mode"));
        m_titles.insert(QStringLiteral("notif.titlePrintScreenBlocked"), tr("Notification"));
        m_titles.insert(QStringLiteral("notif.titleCfThreat"), tr("Content Threat Detected"));
        m_titles.insert(QStringLiteral("notif.titleTransferLimit"), tr("Notification"));
        m_titles.insert(QStringLiteral("notif.titleCertavoDevice"), tr("Ombrexa - CertavoDevice enabled"));
        m_titles.insert(QStringLiteral("notif.titleVaultiroDeploy"), tr("Notifications"));
    }
    QWriteLocker lock(&m_messagesLock);
    m_messages.clear();
    m_messages.insert(QStringLiteral("notif.msgConnected"),
                      tr("The connected device %1. Contact your network administrator for more information."));
    m_messages.insert(QStringLiteral("notif.msgPanicMode"),
                      tr("%1 entered the panic mode.\nYour devices have been blocked."));
    m_messages.insert(QStringLiteral("notif.msgPrintScreenBlocked"), QString());
    m_messages.insert(QStringLiteral("notif.msgCfThreat"),
                      tr("File transfer %1.\nContact your network admin for more information.Text: '%2' was "
                         "matched in file '%3' as '%4'"));
    m_messages.insert(QStringLiteral("notif.msgTransferLimit"), QString());
    m_messages.insert(QStringLiteral("notif.msgCertavoDevice"), tr("Ombrexa - CertavoDevice enabled"));
    m_messages.insert(QStringLiteral("notif.msgVaultiroDeploy"), tr("Vaultiro encryption software is being deployed."));
}

int CustomNotifications::ExpectedPlaceholderCount(const QString& key) {
    if (key == QLatin1String("notif.msgPanicMode")) return 1;
    if (key == QLatin1String("notif.msgCfThreat")) return 4;
    return 0;
}

bool CustomNotifications::HasPlaceholders(const QString& text, int n) {
    if (n < 1 || n > 99) return false;
    int count = 0;
    int from = 0;
    while (count < n) {
        const int at = text.indexOf(QLatin1Char('%'), from);
        if (at < 0 || at == text.size() - 1) break;
        const QChar next = text.at(at + 1);
        if (!next.isDigit()) break;
        if (next.unicode() < 128 && next.digitValue() > n) break;
        ++count;
        from = at + 2;
    }
    return count == n;
}

void CustomNotifications::Process_GET_CUSTOMNOTIFICATIONS(QString response, QString responseClass) {
    if (responseClass != QLatin1String(kResponseClass)) return;
    ResetToDefaults();
    ForEachKeyValueLine(response, [this](const QString& key, QString text) {
        if (key.isEmpty() || text.isEmpty()) return;
        int kind = -1;
        if (!IsKnownKey(key, kind)) return;
        // Policy texts are taken as they are.
        const bool policyText =
            key.startsWith(QLatin1String(kTitlePolicyPrefix)) || key.startsWith(QLatin1String(kMessagePolicyPrefix));
        if (kind == Message && !policyText) {
            const int n = ExpectedPlaceholderCount(key);
            if (n > 0 && !HasPlaceholders(text, n)) return;
        }
        if (!policyText && text.size() >= 3 && text.startsWith(QLatin1String("1:"))) text.remove(0, 2);
        SetText(kind, key, text.trimmed());
    });
}

}  // namespace kvx::notifier
