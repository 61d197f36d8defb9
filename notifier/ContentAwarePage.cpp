// The client dialog's content-aware page: the policy incidents waiting for a
// justification, self-remediation, the content-aware offline password and the
// user-remediation settings.

#include <QCoreApplication>
#include <QMessageBox>
#include <QTextDocument>

#include "notifier/OfflineAuthorizationDialog.h"
#include "notifier/PasteActions.h"
#include "notifier/PolicyIncidentDialog.h"
#include "notifier/PolicyIncidentWidget.h"

namespace kvx::notifier {

namespace {

QTableWidgetItem* TipItem(const QString& text, const QString& toolTip) {
    auto* item = new QTableWidgetItem(text);
    // Tool tips take markup: the daemon's texts are shown as written.
    if (!toolTip.isEmpty()) item->setToolTip(Qt::convertFromPlainText(toolTip, Qt::WhiteSpaceNoWrap));
    return item;
}

}  // namespace

void OfflineAuthorizationDialog::SetIncidentTableHeaders() {
    policyIncidentTableWidget->setHorizontalHeaderLabels(
        {QString(), tr("File name"), tr("Threat"), tr("Application"), tr("Date / Time")});
}

void OfflineAuthorizationDialog::RequestPolicyIncidents() {
    SendRequest(QStringLiteral("GET:POLICYINCIDENTS:") + ProcessIdText(), QStringLiteral("GET_POLICYINCIDENTS"));
}

void OfflineAuthorizationDialog::RequestUserRemediationSettings() {
    SendRequest(QStringLiteral("GET:USERREMEDIATIONSETTINGS:") + ProcessIdText(),
                QStringLiteral("GET_USERREMEDIATIONSETTINGS"));
}

void OfflineAuthorizationDialog::Process_GET_POLICY_INCIDENTS(QString response, QString responseClass) {
    if (responseClass != QLatin1String("GET_POLICYINCIDENTS")) return;
    policyIncidentList = ParseIncidentList(response);
    FillPolicyIncidentTable(QString());
    PasteActions::instance().SetPolicyIncidents(policyIncidentList);
}

void OfflineAuthorizationDialog::OnIncidentSearchTextChanged(const QString& text) {
    FillPolicyIncidentTable(text);
}

void OfflineAuthorizationDialog::FillPolicyIncidentTable(const QString& filter) {
    QTableWidget* table = policyIncidentTableWidget;
    if (!disconnect(table, &QTableWidget::itemSelectionChanged, this,
                    &OfflineAuthorizationDialog::OnPolicyItemSelectionChanged))
        return;
    capSelfRemediateButton->setEnabled(false);
    if (!policyIncidentList.isEmpty()) capNavButton->show();
    // The button's own state: the dialog itself is hidden most of the time.
    else if (!capNavButton->isHidden() && policyIncidentDialog && policyIncidentDialog->isVisible())
        policyIncidentDialog->hide();
    table->setUpdatesEnabled(false);
    table->setRowCount(0);

    QList<int> matching;
    for (int i = 0; i < policyIncidentList.size(); ++i)
        if (IncidentMatches(policyIncidentList[i], filter)) matching.append(i);
    table->setRowCount(matching.size());
    for (int row = 0; row < matching.size(); ++row) table->setRowHeight(row, kTableRowHeight);
    int shown = 0;
    for (int i : matching) {
        const PolicyIncidentRecord& record = policyIncidentList[i];
        const IncidentState state = StateOf(record.state);
        const int row = shown++;

        auto* icon = new QLabel();
        icon->setPixmap(TableIcon(state.icon).pixmap(16, 16));
        icon->setToolTip(tr(state.text));
        icon->setProperty("row", i);
        table->setCellWidget(row, 0, icon);
        QTableWidgetItem* name = TipItem(FileNameOf(record.filePath), record.filePath);
        name->setData(kRecordIndexRole, i);
        table->setItem(row, 1, name);
        table->setItem(row, 2, TipItem(record.threatName, record.threatName));
        if (record.appDisplayName.isEmpty()) {
            QTableWidgetItem* app = TipItem(notAvailableText, QString());
            app->setForeground(QColor(0, 255, 0, 255));
            table->setItem(row, 3, app);
        } else {
            table->setItem(row, 3, TipItem(record.appDisplayName, record.appDisplayName));
        }
        table->setItem(row, 4, TipItem(record.dateTime, record.dateTime));
    }
    table->setUpdatesEnabled(true);
    connect(table, &QTableWidget::itemSelectionChanged, this,
            &OfflineAuthorizationDialog::OnPolicyItemSelectionChanged);
}

void OfflineAuthorizationDialog::OnPolicyItemSelectionChanged() {
    const QModelIndexList rows = policyIncidentTableWidget->selectionModel()->selectedRows();
    if (rows.isEmpty()) return OnChanged(QModelIndex(), 1);
    capSelfRemediateButton->setEnabled(true);
    OnChanged(rows.first(), 1);
}

void OfflineAuthorizationDialog::on_capSelfRemediateButton_released() {
    stackedWidget->setCurrentWidget(policyIncidentPage);
    const QModelIndexList rows = policyIncidentTableWidget->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    QWidget* label = policyIncidentTableWidget->cellWidget(rows.first().row(), 0);
    if (!label) return;
    const int i = label->property("row").toInt();
    if (i >= 0 && i < policyIncidentList.size()) policyIncidentWidget->SetPolicyIncident(policyIncidentList[i]);
}

void OfflineAuthorizationDialog::finishUserRemediation() {
    capSelfRemediateButton->setEnabled(false);
    stackedWidget->setCurrentWidget(capContentPage);
    if (policyIncidentDialog && policyIncidentDialog->GetPolicyIncident() == policyIncidentWidget->GetPolicyIncident())
        policyIncidentDialog->hide();
}

void OfflineAuthorizationDialog::Process_PUT_BUSINESS_JUSTIFICATION(QString response, QString responseClass) {
    if (responseClass != QLatin1String("PUT_BUSINESSJUSTIFICATION")) return;
    if (!response.startsWith(QLatin1String("OK"))) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Ombrexa Client"),
                        tr("Failed to send business justification"), QMessageBox::Ok);
        box.exec();
        return;
    }
    const QStringList fields = response.split(QLatin1Char('\t'));
    if (fields.isEmpty() || fields[0] != QLatin1String("OK")) return;
    for (PolicyIncidentRecord& record : policyIncidentList) {
        if (record.dateTime == fields.value(1) && record.appName == fields.value(2) &&
            record.filePath == fields.value(3)) {
            record.state = 2;
            break;
        }
    }
    PasteActions::instance().SetPolicyIncidents(policyIncidentList);
    FillPolicyIncidentTable(QString());
}

void OfflineAuthorizationDialog::authorizeCapItems() {
    if (capRequestOtpTextEdit->toPlainText().simplified().isEmpty() && mandatoryJustification) {
        ShowResult(capAuthorizeErrorLabel, capAuthorizeSpacerWidget, tr("The justification cannot be empty."), false);
        capRequestOtpTextEdit->setFocus();
        return;
    }
    if (capOtpCodeLineEdit->text().isEmpty())
        return ShowResult(capAuthorizeErrorLabel, capAuthorizeSpacerWidget, tr("Authorization Code cannot be empty."),
                          false);
    capAuthorizeErrorLabel->setText(QString());
    SendRequest(QStringLiteral("PUT:OTP:CAP:") + capOtpCodeLineEdit->text() + QLatin1Char(':') + ProcessIdText() +
                    QLatin1Char(':') + EmptyDeviceKey() + QLatin1Char(':') + capRequestOtpTextEdit->toPlainText(),
                QStringLiteral("PUT_CAP_OTP_PASS"));
}

void OfflineAuthorizationDialog::Process_PUT_CAP_OTP_PASS(QString response, QString responseClass) {
    if (responseClass != QLatin1String("PUT_CAP_OTP_PASS")) return;
    if (!response.startsWith(QLatin1String("OK")))
        return ShowResult(capAuthorizeErrorLabel, capAuthorizeSpacerWidget, tr("Invalid Authorization Code."), false);
    ShowResult(capAuthorizeErrorLabel, capAuthorizeSpacerWidget, tr("Authorization Granted."), true);
    capRequestOtpTextEdit->clear();
    capOtpCodeLineEdit->clear();
    for (PolicyIncidentRecord& record : policyIncidentList) record.state = 2;
    FillPolicyIncidentTable(QString());
}

void OfflineAuthorizationDialog::SendCapEmail() {
    const QString justification = capRequestOtpTextEdit->toPlainText();
    if (justification.isEmpty() && mandatoryJustification) {
        capRequestOtpErrorLabel->setText(tr("The justification cannot be empty."));
        capRequestOtpErrorLabel->show();
        capSpacerWidget->show();
        return;
    }
    const QString body = tr("Hi %1,").arg(MailAdminName()) + QStringLiteral("\n\n") +
                         tr("This is an OTP request for all CAP events.") + QLatin1Char('\n') + MailComputerLines() +
                         MailClosing(capDurationComboBox->currentText(), justification);
    capRequestOtpErrorLabel->hide();
    capSpacerWidget->hide();
    OpenMailLink(BuildMailLink(adminEmail, tr("Ombrexa Offline Temporary Password request"), body));
}

void OfflineAuthorizationDialog::Process_GET_USER_REMEDIATION_SETTINGS(QString response, QString responseClass) {
    if (responseClass != QLatin1String("GET_USERREMEDIATIONSETTINGS")) return;
    const UserRemediationSettings settings = ParseRemediationSettings(response);
    if (policyIncidentDialog) policyIncidentDialog->SetUserRemediationSettings(settings);
    policyIncidentWidget->SetUserRemediationSettings(settings);
}

}  // namespace kvx::notifier
