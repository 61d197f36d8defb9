#pragma once
// The pop-up around one PolicyIncidentWidget: stays on top, hides after
// Authorize, and sends the refusal on Cancel or when closed. One for the
// notifier's whole run, created hidden. GUI thread only.

#include <QDialog>

#include "notifier/PolicyIncidentRecord.h"
#include "notifier/UserRemediationSettings.h"

class QVBoxLayout;

namespace kvx::notifier {

class CommunicationThread;
class PolicyIncidentWidget;

class PolicyIncidentDialog : public QDialog {
    Q_OBJECT
public:
    explicit PolicyIncidentDialog(QWidget* parent = nullptr);
    ~PolicyIncidentDialog() override;

    void SetCommunicationThread(CommunicationThread* channel);
    void SetPolicyIncident(const PolicyIncidentRecord& record);
    PolicyIncidentRecord GetPolicyIncident() const;
    void SetUserRemediationSettings(const UserRemediationSettings& settings);
    void SetPolicyIncidentPopUp(int value);
    void SetPolicyIncidentPopUpVisible(bool visible);
    // The widget's form texts again (after a language change).
    void RetranslateUi();

    PolicyIncidentWidget* Widget() const { return m_widget; }

signals:
    void DisplayPolicyIncidentPopUpSignal(int value);

public slots:
    void AuthorizeButtonReleasedSlot();
    void CancelButtonReleasedSlot();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QVBoxLayout* m_layout;
    PolicyIncidentWidget* m_widget;
};

}  // namespace kvx::notifier
