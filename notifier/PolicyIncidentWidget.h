#pragma once
// The justification form of one policy incident: the blocked file, a reason
// list, a justification text and the Authorize and Cancel buttons. Authorize
// sends the justification to the daemon; the pop-up's Cancel and close send
// the refusal (SendCancel). GUI thread only.

#include <QNetworkAccessManager>
#include <QString>
#include <QWidget>

#include "notifier/PolicyIncidentRecord.h"
#include "notifier/UserRemediationSettings.h"
#include "ui_PolicyIncidentWidget.h"

class QNetworkReply;

namespace kvx::notifier {

class CommunicationThread;

class PolicyIncidentWidget : public QWidget, public Ui::PolicyIncidentWidget {
    Q_OBJECT
public:
    // The longest justification the text box keeps (UTF-16 code units).
    static const int kMaxJustificationLength = 500;
    // The shortest justification a reason that requires text accepts.
    static const int kMinJustificationLength = 20;

    explicit PolicyIncidentWidget(QWidget* parent = nullptr);
    ~PolicyIncidentWidget() override;

    void SetCommunicationThread(CommunicationThread* channel);
    void SetPolicyIncident(const PolicyIncidentRecord& record);
    PolicyIncidentRecord GetPolicyIncident() const;
    void SetUserRemediationSettings(const UserRemediationSettings& settings);
    // 0 checks "Disable future pop-ups", anything else clears it.
    void SetPolicyIncidentPopUp(int value);
    void SetPolicyIncidentPopUpVisible(bool visible);
    // The pop-up shows the check box and the separator line.
    void SetPopUpMode(bool popUp);
    // "PUT:THREAT_MESSAGE:userRemediationCancel..." for the held incident.
    void SendCancel();

    // The text Authorize would send now, line breaks not yet replaced.
    QString JustificationText() const;
    // Where the custom logo is cached; empty while the built-in one shows.
    QString LogoPath() const { return m_logoPath; }

signals:
    void DisplayPolicyIncidentPopUpSignal(int value);
    void AuthorizeButtonReleasedSignal();
    void CancelButtonReleasedSignal();

public slots:
    void AuthorizeButtonRelease();
    void PolicyIncidentPopUpCheckBox(bool checked);
    void OnReasonChanged(int index);
    void JustificationTextChanged();
    void downloadFinished(QNetworkReply* reply);
    void on_privacyPolicyLabel_linkActivated(const QString& link);

private:
    void FillDefaultReasons();
    void FillReasons(const QList<JustificationReason>& reasons);
    void SetReasonToolTips();
    void ApplyTheme();
    void LoadLogo();
    void ShowBuiltInLogo();
    void SendRequest(const QString& text, const QString& responseClass);

    PolicyIncidentRecord m_record;
    UserRemediationSettings m_settings;
    CommunicationThread* m_channel = nullptr;
    QNetworkAccessManager m_network;  // the logo download only
    QString m_logoPath;
};

}  // namespace kvx::notifier
