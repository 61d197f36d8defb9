#include "notifier/PolicyIncidentDialog.h"

#include <QCloseEvent>
#include <QVBoxLayout>

#include "notifier/ClickableWidget.h"
#include "notifier/PolicyIncidentWidget.h"

namespace kvx::notifier {

PolicyIncidentDialog::PolicyIncidentDialog(QWidget* parent) : QDialog(parent) {
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setStyleSheet(QStringLiteral("background: white;"));
    m_layout = new QVBoxLayout(this);
    m_widget = new PolicyIncidentWidget();
    m_layout->addWidget(m_widget);
    m_widget->SetPopUpMode(true);
    connect(m_widget, &PolicyIncidentWidget::DisplayPolicyIncidentPopUpSignal, this,
            &PolicyIncidentDialog::DisplayPolicyIncidentPopUpSignal);
    connect(m_widget, &PolicyIncidentWidget::AuthorizeButtonReleasedSignal, this,
            &PolicyIncidentDialog::AuthorizeButtonReleasedSlot);
    connect(m_widget, &PolicyIncidentWidget::CancelButtonReleasedSignal, this,
            &PolicyIncidentDialog::CancelButtonReleasedSlot);
}

// The layout adopted the widget and the dialog owns the layout.
PolicyIncidentDialog::~PolicyIncidentDialog() = default;

void PolicyIncidentDialog::SetCommunicationThread(CommunicationThread* channel) {
    m_widget->SetCommunicationThread(channel);
}

void PolicyIncidentDialog::SetPolicyIncident(const PolicyIncidentRecord& record) {
    m_widget->SetPolicyIncident(record);
}

PolicyIncidentRecord PolicyIncidentDialog::GetPolicyIncident() const {
    return m_widget->GetPolicyIncident();
}

void PolicyIncidentDialog::SetUserRemediationSettings(const UserRemediationSettings& settings) {
    m_widget->SetUserRemediationSettings(settings);
}

void PolicyIncidentDialog::SetPolicyIncidentPopUp(int value) {
    m_widget->SetPolicyIncidentPopUp(value);
}

void PolicyIncidentDialog::SetPolicyIncidentPopUpVisible(bool visible) {
    m_widget->SetPolicyIncidentPopUpVisible(visible);
}

void PolicyIncidentDialog::RetranslateUi() {
    m_widget->retranslateUi(m_widget);
}

void PolicyIncidentDialog::AuthorizeButtonReleasedSlot() {
    hide();
}

void PolicyIncidentDialog::CancelButtonReleasedSlot() {
    m_widget->SendCancel();
    hide();
}

void PolicyIncidentDialog::paintEvent(QPaintEvent*) {
    PaintStyleSheetBackground(this);
}

void PolicyIncidentDialog::closeEvent(QCloseEvent* event) {
    m_widget->SendCancel();
    QDialog::closeEvent(event);
}

}  // namespace kvx::notifier
