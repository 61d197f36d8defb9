// The client dialog's device-control page: the daemon's device list, the
// offline-password request by mail and the password itself.

#include <unistd.h>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHeaderView>
#include <QHostInfo>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QTextEdit>

#include "notifier/OfflineAuthorizationDialog.h"

namespace kvx::notifier {

namespace {

const int kEncryptColumnWidth = 49;
const int kJustificationLimit = 500;
const char kErrorColour[] = "#FF3B30";
const char kGrantedColour[] = "#41AD4E";

QString UserName() {
    return QString::fromUtf8(qgetenv("USER"));
}

// A key field read as a decimal number in upper-case hex; left as it is
// when it is not a number.
QString HexOrText(const QString& field) {
    bool ok = false;
    const qlonglong value = field.toLongLong(&ok);
    return ok ? QString::number(value, 16).toUpper() : field;
}

QTableWidgetItem* TextItem(const QString& text, const QString& toolTip = QString()) {
    auto* item = new QTableWidgetItem(text);
    if (!toolTip.isEmpty()) item->setToolTip(toolTip);
    return item;
}

}  // namespace

void OfflineAuthorizationDialog::SetUpTables() {
    QTableWidget* devices = deviceControlTableWidget;
    devices->setColumnCount(8);
    SetDeviceTableHeaders();
    devices->setEditTriggers(QAbstractItemView::NoEditTriggers);
    devices->setSelectionBehavior(QAbstractItemView::SelectRows);
    devices->setSelectionMode(QAbstractItemView::SingleSelection);
    devices->setShowGrid(false);
    devices->setWordWrap(false);
    devices->verticalHeader()->hide();
    // Columns 6 and 7 take no room unless an encryption button shows.
    devices->horizontalHeader()->setMinimumSectionSize(0);
    devices->setColumnWidth(0, 33);
    devices->setColumnWidth(6, 0);
    devices->setColumnWidth(7, 0);
    devices->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
    devices->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Fixed);
    devices->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    devices->horizontalHeader()->show();
    devices->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    devices->horizontalHeader()->setSectionsClickable(false);

    QTableWidget* incidents = policyIncidentTableWidget;
    incidents->setColumnCount(5);
    SetIncidentTableHeaders();
    incidents->setColumnWidth(0, 33);
    incidents->setColumnWidth(1, 100);
    incidents->setColumnWidth(4, 148);
    QHeaderView* header = incidents->horizontalHeader();
    for (int column = 0; column < 5; ++column)
        header->setSectionResizeMode(column, column == 1 ? QHeaderView::Stretch : QHeaderView::Fixed);
    incidents->verticalHeader()->hide();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    incidents->setEditTriggers(QAbstractItemView::NoEditTriggers);
    incidents->setShowGrid(false);
    incidents->setWordWrap(false);
    incidents->setSelectionBehavior(QAbstractItemView::SelectRows);
    incidents->setSelectionMode(QAbstractItemView::SingleSelection);
    header->setSectionsMovable(false);
    header->setSectionsClickable(false);
}

const QIcon& OfflineAuthorizationDialog::TableIcon(const QString& resource) {
    auto it = tableIcons.find(resource);
    if (it == tableIcons.end()) it = tableIcons.insert(resource, QIcon(resource));
    return *it;
}

void OfflineAuthorizationDialog::SetDeviceTableHeaders() {
    deviceControlTableWidget->setHorizontalHeaderLabels(
        {QString(), tr("Device"), tr("VID"), tr("PID"), tr("Serial Number"), tr("Device Code"), QString(), QString()});
}

void OfflineAuthorizationDialog::RequestListAll() {
    SendRequest(QStringLiteral("GET:LISTALL"), QStringLiteral("GET_LISTALL"));
}

void OfflineAuthorizationDialog::Process_GET_LISTALL(QString response, QString responseClass) {
    if (responseClass != QLatin1String("GET_LISTALL")) return;
    otpDevices = ParseDeviceList(response);
    FillDeviceTable(QString());
}

void OfflineAuthorizationDialog::OnDeviceSearchTextChanged(const QString& text) {
    FillDeviceTable(text);
}

void OfflineAuthorizationDialog::FillDeviceTable(const QString& filter) {
    QTableWidget* table = deviceControlTableWidget;
    // Disconnected while the rows are rebuilt; a nested rebuild does nothing.
    if (!disconnect(table, &QTableWidget::itemSelectionChanged, this,
                    &OfflineAuthorizationDialog::OnItemSelectionChanged))
        return;
    table->setUpdatesEnabled(false);
    tableSemaphore.acquire();
    table->setRowCount(0);
    tableSemaphore.release();

    // The rows are made at once: one by one, each insertion lays out the
    // table again.
    QList<int> matching;
    for (int i = 0; i < otpDevices.size(); ++i)
        if (DeviceMatches(otpDevices[i], filter)) matching.append(i);
    table->setRowCount(matching.size());
    for (int row = 0; row < matching.size(); ++row) table->setRowHeight(row, kTableRowHeight);
    bool anyEncryptButton = false;
    int shown = 0;
    for (int i : matching) {
        const OtpDevice& device = otpDevices[i];
        const bool connected = device.connected != 0;
        const DeviceAccess access = AccessOf(device.right, connected);
        const QString accessText = tr(access.text);
        const int row = shown++;

        auto* icon = new QTableWidgetItem();
        icon->setData(Qt::DecorationRole, TableIcon(access.icon));
        icon->setSizeHint(QSize(100, 100));
        icon->setToolTip(QStringLiteral("<b><li><nobr>") + accessText.toHtmlEscaped() +
                         QStringLiteral("</nobr></li></b>"));
        table->setItem(row, 0, icon);
        QTableWidgetItem* name = TextItem(ShownDeviceName(device.displayName));
        name->setData(kRecordIndexRole, i);
        table->setItem(row, 1, name);
        table->setItem(row, 2, TextItem(HexId(device.vendorId)));
        table->setItem(row, 3, TextItem(HexId(device.productId)));
        table->setItem(row, 4,
                       TextItem(device.serialNumber.isEmpty() ? notAvailableText : device.serialNumber,
                                QStringLiteral("<b><nobr>SN : ") + device.serialNumber.left(40).toHtmlEscaped() +
                                    QStringLiteral("</nobr></li></b>")));
        table->setItem(row, 5, TextItem(device.deviceCode));
        table->setItem(row, 6, new QTableWidgetItem());
        table->setItem(row, 7, new QTableWidgetItem());
        if (connected && device.right == kEncryptableRight) {
            auto* button = new QPushButton(this);
            button->setIcon(TableIcon(QStringLiteral(":/resources/icons/vaultiro_device.svg")));
            button->setStyleSheet(QStringLiteral("QPushButton {border: 0px solid white; padding-right: 16px; }"));
            button->setToolTip(QStringLiteral("<b><li>") + tr("Encrypt Device with Vaultiro") +
                               QStringLiteral("</li></b>"));
            button->setProperty("id", i);
            connect(button, &QPushButton::released, this, &OfflineAuthorizationDialog::StartVaultiroClick);
            table->setCellWidget(row, 6, button);
            anyEncryptButton = true;
        }
    }
    table->setColumnWidth(6, anyEncryptButton ? kEncryptColumnWidth : 0);
    table->setUpdatesEnabled(true);
    connect(table, &QTableWidget::itemSelectionChanged, this, &OfflineAuthorizationDialog::OnItemSelectionChanged);
}

void OfflineAuthorizationDialog::OnItemSelectionChanged() {
    const QModelIndexList rows = deviceControlTableWidget->selectionModel()->selectedRows();
    OnChanged(rows.isEmpty() ? QModelIndex() : rows.first(), 0);
}

void OfflineAuthorizationDialog::OnChanged(const QModelIndex& index, int which) {
    if (which == 1) {
        QTableWidgetItem* name = index.isValid() ? policyIncidentTableWidget->item(index.row(), 1) : nullptr;
        if (!name || name->text().isEmpty() || policyIncidentList.isEmpty()) return;
        const int i = name->data(kRecordIndexRole).toInt();
        if (i < 0 || i >= policyIncidentList.size()) return;
        capSelfRemediateButton->setEnabled(policyIncidentList[i].state == 0);
        return;
    }
    QTableWidgetItem* name = index.isValid() ? deviceControlTableWidget->item(index.row(), 1) : nullptr;
    const int i = name ? name->data(kRecordIndexRole).toInt() : -1;
    if (!name || name->text().isEmpty() || i < 0 || i >= otpDevices.size()) {
        deviceCodeLineEdit->clear();
        selectedDeviceKey.clear();
        return;
    }
    deviceCodeLineEdit->setText(deviceControlTableWidget->item(index.row(), 5)->text());
    // The device of the row itself: two devices may show the same VID, PID
    // and serial number.
    selectedDeviceKey = DeviceKey(otpDevices[i]);
}

void OfflineAuthorizationDialog::OnEntityChanged(int index) {
    if (index == 0 || index == 1) {
        deviceCodeLabel->setVisible(index == 0);
        deviceCodeLineEdit->setVisible(index == 0);
        entityIsDevice = index == 0;
    }
    entityComboBox->setCurrentIndex(index);
    dcRequestOtpErrorLabel->hide();
    dcAuthorizeErrorLabel->hide();
    dcAuthorizeSpacerWidget->hide();
}

void OfflineAuthorizationDialog::ShowResult(QLabel* label, QWidget* spacer, const QString& text, bool granted) {
    label->setText(text);
    label->setStyleSheet(granted ? QStringLiteral("color: %1;").arg(QLatin1String(kGrantedColour))
                                 : QStringLiteral("color: %1").arg(QLatin1String(kErrorColour)));
    label->show();
    spacer->show();
}

void OfflineAuthorizationDialog::authorize() {
    if (otpCodeLineEdit->text().isEmpty())
        return ShowResult(dcAuthorizeErrorLabel, dcAuthorizeSpacerWidget, tr("Authorization Code cannot be empty."),
                          false);
    if (selectedDeviceKey.isEmpty() && entityIsDevice)
        return ShowResult(dcAuthorizeErrorLabel, dcAuthorizeSpacerWidget,
                          tr("Please select a device from the above list."), false);
    if (justificationTextEdit->toPlainText().simplified().isEmpty() && mandatoryJustification) {
        ShowResult(dcAuthorizeErrorLabel, dcAuthorizeSpacerWidget, tr("The justification cannot be empty."), false);
        justificationTextEdit->setFocus();
        return;
    }
    dcAuthorizeErrorLabel->hide();
    dcAuthorizeSpacerWidget->hide();
    const bool device = !selectedDeviceKey.isEmpty() && entityComboBox->currentIndex() != 1;
    const QString type = device ? QStringLiteral("DC") : QStringLiteral("UNIVERSAL");
    const QString key = device ? selectedDeviceKey : EmptyDeviceKey();
    SendRequest(QStringLiteral("PUT:OTP:") + type + QLatin1Char(':') + otpCodeLineEdit->text() + QLatin1Char(':') +
                    ProcessIdText() + QLatin1Char(':') + key + QLatin1Char(':') + justificationTextEdit->toPlainText(),
                QStringLiteral("PUT_") + type + QStringLiteral("_OTP_PASS"));
}

void OfflineAuthorizationDialog::Process_PUT_DC_OTP_PASS(QString response, QString responseClass) {
    if (responseClass == QLatin1String("PUT_DC_OTP_PASS")) ShowAuthorizationResult(response);
}

void OfflineAuthorizationDialog::Process_PUT_UNIVERSAL_OTP_PASS(QString response, QString responseClass) {
    if (responseClass == QLatin1String("PUT_UNIVERSAL_OTP_PASS")) ShowAuthorizationResult(response);
}

void OfflineAuthorizationDialog::ShowAuthorizationResult(const QString& reply) {
    if (!reply.startsWith(QLatin1String("OK"))) {
        ShowResult(dcAuthorizeErrorLabel, dcAuthorizeSpacerWidget, tr("Invalid Authorization Code."), false);
        return;
    }
    ShowResult(dcAuthorizeErrorLabel, dcAuthorizeSpacerWidget, tr("Authorization Granted."), true);
    otpCodeLineEdit->clear();
    justificationTextEdit->clear();
}

void OfflineAuthorizationDialog::OnSendEmail() {
    SendDeviceEmail(justificationTextEdit->toPlainText(), deviceCodeLineEdit->text());
}

QString OfflineAuthorizationDialog::MailAdminName() const {
    const QString name = adminLineEdit->text();
    return name.contains(QLatin1Char('<')) && name.contains(QLatin1Char('>')) ? QString() : name;
}

QString OfflineAuthorizationDialog::MailComputerLines() const {
    return QStringLiteral("\tComputer Name: %1\n").arg(QHostInfo::localHostName()) +
           QStringLiteral("\tComputer Location: %1\n").arg(computerLocationLineEdit->text()) +
           QStringLiteral("\tUsername: %1\n").arg(UserName()) +
           QStringLiteral("\tEmployee ID: %1\n\n").arg(employeeIdLineEdit->text());
}

QString OfflineAuthorizationDialog::MailClosing(const QString& duration, const QString& justification) const {
    return tr("Duration: ") + duration + QLatin1Char('\n') + tr("Justification:") + QLatin1Char('\n') +
           QLatin1Char('\t') + justification + QStringLiteral("\n\n") + tr("Kind regards");
}

void OfflineAuthorizationDialog::OpenMailLink(const QUrl& link) {
    if (QDesktopServices::openUrl(link)) return;
    QMessageBox box(QMessageBox::Critical, tr("%1 Error").arg(QCoreApplication::applicationName()),
                    tr("Failed to launch default e-mail client. Please make sure it is properly configured."),
                    QMessageBox::Ok, this);
    box.exec();
}

void OfflineAuthorizationDialog::SendDeviceEmail(const QString& justification, const QString& deviceCode) {
    const QString userName = UserName();
    QString error;
    if (entityIsDevice && deviceCode.isEmpty())
        error = tr("The Device Code cannot be empty.");
    else if (justification.isEmpty() && mandatoryJustification)
        error = tr("The justification cannot be empty.");
    if (!error.isEmpty()) {
        dcRequestOtpErrorLabel->setText(error);
        dcRequestOtpErrorLabel->show();
        return;
    }
    const QString computerName = QHostInfo::localHostName();
    const QStringList key = selectedDeviceKey.split(QLatin1Char(':'));
    if (key.size() < 6 && entityIsDevice) {
        dcRequestOtpErrorLabel->hide();
        OpenMailLink(BuildMailLink(adminEmail));
        return;
    }
    QString body = tr("Hi %1,").arg(MailAdminName()) + QStringLiteral("\n\n") + tr("This is an OTP request for:") +
                   QLatin1Char('\n');
    if (entityIsDevice) {
        body += QStringLiteral("\tDevice: %1 / %2\n").arg(key.value(4), key.value(5)) +
                QStringLiteral("\tVID: %1\n").arg(HexOrText(key.value(1))) +
                QStringLiteral("\tPID: %1\n").arg(HexOrText(key.value(2))) +
                QStringLiteral("\tSerial Number: %1\n").arg(key.value(3)) +
                QStringLiteral("\tDevice Code: %1\n\n").arg(key.value(0)) + tr("Additional information:") +
                QLatin1Char('\n') + QStringLiteral("\tComputer Name: %1\n").arg(computerName) +
                QStringLiteral("\tUsername: %1\n\n").arg(userName);
    } else {
        body += MailComputerLines();
    }
    body += MailClosing(dcDurationComboBox->currentText(), justification);
    dcRequestOtpErrorLabel->hide();
    OpenMailLink(BuildMailLink(adminEmail, tr("Ombrexa Offline Temporary Password request"), body));
}

void OfflineAuthorizationDialog::StartVaultiroClick() {
    if (!sender()) {
        tableSemaphore.acquire();
        tableSemaphore.release();
        return;
    }
    QPointer<QObject> source = sender();
    tableSemaphore.acquire();
    auto* button = qobject_cast<QPushButton*>(source.data());
    if (!button) {
        tableSemaphore.release();
        return;
    }
    button->setEnabled(false);
    tableSemaphore.release();
    emit VaultiroActivatedMessage();

    QTableWidget* table = deviceControlTableWidget;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->cellWidget(row, 6) != button) continue;
        table->selectRow(row);
        QTableWidgetItem* name = table->item(row, 1);
        const int i = name ? name->data(kRecordIndexRole).toInt() : -1;
        if (i < 0 || i >= otpDevices.size() || !communicationThread) break;
        const OtpDevice& device = otpDevices[i];
        // The reply, or its absence within the time-out, ends the wait.
        encryptButtons.append(button);
        SendRequest(QStringLiteral("PUT:COPY_VRX2:") + device.deviceType + QLatin1Char(':') + device.vendorId +
                        QLatin1Char(':') + device.productId + QLatin1Char(':') + device.serialNumber,
                    QStringLiteral("PUT_COPYVRX2"));
        setCursor(Qt::WaitCursor);
        return;
    }
    // Nothing was sent: nothing to wait for.
    button->setEnabled(true);
}

void OfflineAuthorizationDialog::updateVRX2UI() {
    setCursor(Qt::ArrowCursor);
}

void OfflineAuthorizationDialog::Process_PUT_COPYVRX2(QString response, QString responseClass) {
    if (responseClass != QLatin1String("PUT_COPYVRX2") || encryptButtons.isEmpty()) return;
    const QPointer<QPushButton> button = encryptButtons.takeFirst();
    if (encryptButtons.isEmpty()) updateVRX2UI();
    // Taken: the button stays off until the table is rebuilt.
    if (response.startsWith(QLatin1String("OK"))) return;
    if (button) button->setEnabled(true);
    if (!encryptionFailureBox) {
        encryptionFailureBox =
            new QMessageBox(QMessageBox::Warning, QStringLiteral("Ombrexa Client"), QString(), QMessageBox::Ok, this);
        encryptionFailureBox->setModal(false);
    }
    encryptionFailureBox->setText(tr("The encryption of the device could not be started."));
    encryptionFailureBox->show();
    encryptionFailureBox->raise();
}

namespace {

template <typename Edit>
void CutToLimit(Edit* edit) {
    if (edit->toPlainText().size() <= kJustificationLimit) return;
    edit->setPlainText(edit->toPlainText().left(kJustificationLimit));
    QTextCursor cursor = edit->textCursor();
    cursor.movePosition(QTextCursor::End);
    edit->setTextCursor(cursor);
}

}  // namespace

void OfflineAuthorizationDialog::LimitJustificationText() {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(sender()))
        CutToLimit(plain);
    else if (auto* rich = qobject_cast<QTextEdit*>(sender()))
        CutToLimit(rich);
}

}  // namespace kvx::notifier
