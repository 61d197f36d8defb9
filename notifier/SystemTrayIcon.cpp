#include "notifier/SystemTrayIcon.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTextDocument>
#include <QUrl>

#include "notifier/Application.h"
#include "notifier/CommunicationThread.h"
#include "notifier/CustomNotifications.h"
#include "notifier/Languages.h"
#include "notifier/OfflineAuthorizationDialog.h"
#include "notifier/PasteActions.h"
#include "notifier/PolicyIncidentDialog.h"
#include "notifier/PolicyIncidentRecord.h"

namespace kvx::notifier {

namespace {

const char kActiveIcon[] = ":/resources/icons/tray_yes_win.ico";
const char kTransparentIcon[] = ":/resources/icons/tray_transparent.ico";
const char kLicenseResource[] = ":/resources/docs/license.htm";
// Longest device notification, and the least room worth cutting a device
// name into.
const int kDeviceMessageLimit = 121;
const int kMinimumDeviceRoom = 5;
// A pushed incident older than this (seconds) opens no pop-up.
const quint32 kPopUpMaxAge = 9;
// Refreshes of the incident list closer than this (seconds) are deferred.
const quint32 kRefreshSpacing = 4;

// True when XDG_SESSION_TYPE names an X11 session: paste monitoring needs one.
bool IsX11Session() {
    return qEnvironmentVariableIsSet("XDG_SESSION_TYPE") &&
           qEnvironmentVariable("XDG_SESSION_TYPE").contains(QLatin1String("x11"));
}

// `text` as a decimal number; false when it is none.
bool ReadNumber(const QString& text, int& value) {
    bool ok = false;
    value = text.toInt(&ok, 10);
    return ok;
}

// Minimum fields, key included, of each pushed message the notifier knows.
int MinimumFields(const QString& key) {
    static const QHash<QString, int> table = {
        {QStringLiteral("sie_device_changed"), 12},
        {QStringLiteral("sie_show_notifier"), 2},
        {QStringLiteral("language"), 2},
        {QStringLiteral("sie_get_rights"), 2},
        {QStringLiteral("sie_no_network"), 2},
        {QStringLiteral("cf_threat"), 8},
        {QStringLiteral("clipboardMonitoring"), 2},
        {QStringLiteral("refreshOtpDevices"), 1},
        {QStringLiteral("refreshPolicyIncident"), 1},
        {QStringLiteral("refreshPolicyIncidentSettings"), 1},
        {QStringLiteral("policyIncident"), 10},
        {QStringLiteral("OCR_in_progress"), 2},
        {QStringLiteral("OCR_done"), 2},
        {QStringLiteral("transfer_limit"), 2},
        {QStringLiteral("sie_information_changed"), 1},
        {QStringLiteral("sie_custom_notification_changed"), 1},
    };
    return table.value(key, -1);
}

}  // namespace

QString FillPolicyMessage(const QString& text, const QString& type, const QString& fileName, const QString& threatName,
                          const QString& threatMatch) {
    static const QLatin1String names[] = {QLatin1String("{type}"), QLatin1String("{fileName}"),
                                          QLatin1String("{threatName}"), QLatin1String("{threatMatch}")};
    const QString* values[] = {&type, &fileName, &threatName, &threatMatch};
    QString out;
    out.reserve(text.size());
    int at = 0;
    while (at < text.size()) {
        bool replaced = false;
        if (text.at(at) == QLatin1Char('{')) {
            for (int i = 0; i < 4; ++i) {
                if (QStringRef(&text, at, text.size() - at).startsWith(names[i])) {
                    out += *values[i];
                    at += names[i].size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text.at(at++);
    }
    return out;
}

SystemTrayIcon::SystemTrayIcon(PolicyIncidentDialog* policyIncidentDialog, OfflineAuthorizationDialog* clientDialog,
                               CustomNotifications* customNotifications, QObject* parent)
    : QSystemTrayIcon(parent),
      menu(new QMenu),
      aboutAction(new QAction(tr("&About %1").arg(QCoreApplication::applicationName()))),
      updatePoliciesAction(new QAction(tr("&Update Policies Now"))),
      clientAction(new QAction(tr("&Ombrexa Client"))),
      disableNotificationsAction(new QAction(tr("&Disable Notifications"))),
      policyIncidentDialog(policyIncidentDialog),
      clientDialog(clientDialog),
      customNotifications(customNotifications) {
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/resources/icons/main.ico")));
    activeIcon = QIcon(QString::fromLatin1(kActiveIcon));
    transparentIcon = QIcon(QString::fromLatin1(kTransparentIcon));
    setToolTip(QCoreApplication::applicationName());
    SetActiveIcon();
    disableNotificationsAction->setCheckable(true);
    SetupMenu();
    ConnectSignals();
    QSettings settings(QStringLiteral("Quorvex"), QStringLiteral("Ombrexa"));
    languageSelection = settings.value(QStringLiteral("language"), 0).toInt();
    defaultLanguage = settings.value(QStringLiteral("defaultLanguage"), 0).toInt();
    if (clientDialog) clientDialog->SaveDefaultLanguage(defaultLanguage);
}

SystemTrayIcon::~SystemTrayIcon() {
    DisconnectDialog();
    delete messageBox;
    setContextMenu(nullptr);
    delete menu;
    delete aboutAction;
    delete updatePoliciesAction;
    delete clientAction;
    delete disableNotificationsAction;
}

void SystemTrayIcon::SetupMenu() {
    menu->addAction(aboutAction);
    menu->addSeparator();
    menu->addAction(updatePoliciesAction);
    menu->addSeparator();
    menu->addAction(clientAction);
    QFont bold = clientAction->font();
    bold.setWeight(75);
    clientAction->setFont(bold);
    setContextMenu(menu);
}

void SystemTrayIcon::ConnectSignals() {
    connect(&blinkTimer, &QTimer::timeout, this, &SystemTrayIcon::ToggleActiveTransparentIcon);
    blinkStopTimer.setSingleShot(true);
    connect(&blinkStopTimer, &QTimer::timeout, this, &SystemTrayIcon::StopBlinkIcon);
    connect(aboutAction, &QAction::triggered, this, &SystemTrayIcon::About);
    connect(updatePoliciesAction, &QAction::triggered, this, &SystemTrayIcon::RefreshClientSettings);
    connect(clientAction, &QAction::triggered, this, &SystemTrayIcon::OfflineAuthorization);
    if (clientDialog) {
        connect(clientDialog, &OfflineAuthorizationDialog::changeCurrentLanguageSignal, this,
                &SystemTrayIcon::changeCurrentLanguageSlot);
        connect(clientDialog, &OfflineAuthorizationDialog::NotifierStartSignal, this,
                &SystemTrayIcon::NotifierStartSlot);
        connect(clientDialog, &OfflineAuthorizationDialog::PrintScreenModeSignal, this,
                &SystemTrayIcon::ApplyPrintScreenMode);
    }
}

void SystemTrayIcon::DisconnectDialog() {
    if (clientDialog) {
        disconnect(clientDialog, &OfflineAuthorizationDialog::changeCurrentLanguageSignal, this,
                   &SystemTrayIcon::changeCurrentLanguageSlot);
    }
}

void SystemTrayIcon::SetCommunicationThread(CommunicationThread* channel) {
    communicationThread = channel;
}

void SystemTrayIcon::SendRequest(const QString& text, const QString& responseClass) {
    if (communicationThread) communicationThread->SendRequest(text, responseClass, kRequestTimeoutMs);
}

quint32 SystemTrayIcon::Now() const {
    return clock_ ? clock_() : static_cast<quint32>(QDateTime::currentSecsSinceEpoch());
}

// --- pushed messages ---

bool SystemTrayIcon::ExecuteCommand(const QString& cmd) {
    const QStringList fields = cmd.split(QLatin1Char('\t'));
    if (cmd.isEmpty() || fields.isEmpty() || fields.first().isEmpty()) return false;
    const QString& key = fields.first();
    const int minimum = MinimumFields(key);
    if (minimum < 0 || fields.size() < minimum) return true;

    bool notify = false;
    QStringList params;
    int number = 0;
    if (key == QLatin1String("sie_device_changed")) {
        if (fields.at(1) == QLatin1String("1")) {
            const QString& access = fields.at(2);
            if (access == QLatin1String("0") || access == QLatin1String("2") || access == QLatin1String("3")) {
                notify = true;
                params = QStringList{fields.at(1), fields.at(2), fields.at(6), fields.at(7), fields.at(10)};
            }
        }
    } else if (key == QLatin1String("sie_show_notifier")) {
        if (ReadNumber(fields.at(1), number) && number >= 0 && number <= 2) {
            DisableNotifications(number != 1);
            setVisible(number != 0);
        }
    } else if (key == QLatin1String("language")) {
        if (ReadNumber(fields.at(1), number)) {
            defaultLanguage = number;
            if (clientDialog) clientDialog->SaveDefaultLanguage(number);
            if (languageSelection == 1) {
                const QLocale locale = LocaleFromLanguageIndex(number);
                if (IsSupportedLocale(locale)) {
                    if (auto* app = qobject_cast<Application*>(QCoreApplication::instance()))
                        app->LoadTranslations(locale);
                    else
                        InstallTranslations(locale);
                }
            }
        }
    } else if (key == QLatin1String("sie_get_rights")) {
        if (blinkPending) {
            StartBlinkIcon();
            blinkPending = false;
        }
        if (clientDialog) {
            clientDialog->SetLastConnectedNow();
            clientDialog->SetServerConnected(tr("YES"));
        }
    } else if (key == QLatin1String("sie_no_network")) {
        if (fields.at(1) == QLatin1String("1")) {
            SetActiveIcon();
            if (clientDialog) clientDialog->SetServerConnected(tr("YES"));
        } else if (fields.at(1) == QLatin1String("0")) {
            if (clientDialog) clientDialog->SetServerConnected(tr("NO"));
        }
    } else if (key == QLatin1String("cf_threat")) {
        notify = true;
        params = fields.mid(1, 7);
    } else if (key == QLatin1String("clipboardMonitoring")) {
        const QString& mode = fields.at(1);
        if (mode == QLatin1String("2"))
            emit StartClipboardMonitoring(IsX11Session());
        else if (mode == QLatin1String("1"))
            emit StartClipboardMonitoring(false);
        else if (mode == QLatin1String("0"))
            emit StopClipboardMonitoring();
    } else if (key == QLatin1String("refreshOtpDevices")) {
        RefreshOtpDevices();
    } else if (key == QLatin1String("refreshPolicyIncident")) {
        RefreshPolicyIncidents();
    } else if (key == QLatin1String("refreshPolicyIncidentSettings")) {
        RefreshPolicyIncidentSettings();
    } else if (key == QLatin1String("policyIncident")) {
        HandlePolicyIncident(fields);
    } else if (key == QLatin1String("OCR_in_progress") || key == QLatin1String("OCR_done") ||
               key == QLatin1String("transfer_limit")) {
        notify = true;
        params = QStringList{fields.at(1)};
    } else if (key == QLatin1String("sie_information_changed")) {
        if (clientDialog) clientDialog->RefreshSystemInfo();
    } else if (key == QLatin1String("sie_custom_notification_changed")) {
        if (customNotifications) customNotifications->RequestCustomNotifications();
        // The daemon stored the monitoring modes before this notice: the
        // screen-capture mode is read back with the system information.
        if (clientDialog) clientDialog->RefreshSystemInfo();
    }

    if (notify && isVisible() && !disableNotificationsAction->isChecked()) ShowServiceNotificationMessage(key, params);
    return true;
}

void SystemTrayIcon::HandlePolicyIncident(const QStringList& fields) {
    const QDateTime when = QDateTime::fromString(fields.at(4), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const quint32 now = Now();
    const bool popUp = clientDialog && clientDialog->PolicyIncidentPopUpWanted();
    // While pop-ups are on the tray stays quiet; with them off the tray mode
    // alone decides.
    if (popUp) DisableNotifications(true);

    if (popUp && when.isValid() && policyIncidentDialog && policyIncidentDialog->isHidden()) {
        const quint32 t = static_cast<quint32>(when.toSecsSinceEpoch());
        if (static_cast<quint32>(now - t) <= kPopUpMaxAge) {
            int state = 0;
            ReadNumber(fields.at(3), state);
            policyIncidentDialog->SetPolicyIncident(PolicyIncidentRecord(fields.at(1), fields.at(2), state,
                                                                         fields.at(4), fields.at(5), fields.at(6),
                                                                         fields.at(7), fields.at(8), fields.at(9)));
            policyIncidentDialog->show();
            policyIncidentDialog->raise();
            policyIncidentDialog->activateWindow();
        }
    }

    if (lastPolicyIncidentRefresh == 0 || static_cast<quint32>(now - lastPolicyIncidentRefresh) > kRefreshSpacing) {
        lastPolicyIncidentRefresh = now;
        RefreshPolicyIncidents();
    } else {
        deferredRefreshTime = now;
        QTimer::singleShot(kDeferredRefreshMs, this, &SystemTrayIcon::SingleShotRefreshPolicyIncidents);
    }
}

void SystemTrayIcon::SingleShotRefreshPolicyIncidents() {
    const quint32 now = Now();
    if (static_cast<quint32>(now - deferredRefreshTime) > kRefreshSpacing) {
        deferredRefreshTime = now;
        RefreshPolicyIncidents();
    }
}

void SystemTrayIcon::RefreshOtpDevices() {
    if (clientDialog) clientDialog->RequestListAll();
}

void SystemTrayIcon::RefreshPolicyIncidents() {
    if (clientDialog) clientDialog->RequestPolicyIncidents();
}

void SystemTrayIcon::RefreshPolicyIncidentSettings() {
    if (clientDialog) clientDialog->RequestUserRemediationSettings();
}

// --- notifications ---

void SystemTrayIcon::DisableNotifications(bool checked) {
    disableNotificationsAction->setChecked(checked);
}

QString SystemTrayIcon::Title(const QString& key) const {
    QString text;
    if (customNotifications) customNotifications->GetText(CustomNotifications::Title, key, text);
    return text;
}

QString SystemTrayIcon::Message(const QString& key) const {
    QString text;
    if (customNotifications) customNotifications->GetText(CustomNotifications::Message, key, text);
    return text;
}

void SystemTrayIcon::ShowNotification(const QString& title, const QString& message, QSystemTrayIcon::MessageIcon icon,
                                      int milliseconds) {
    if (clientDialog && clientDialog->ShowMessageBoxNotifications()) {
        ShowMessageBox(title, message);
        return;
    }
    // The balloon's label takes markup: file names and matched texts are
    // shown as they are.
    const QString shown = Qt::mightBeRichText(message) ? message.toHtmlEscaped() : message;
    showMessage(title, shown, icon, milliseconds);
}

void SystemTrayIcon::ShowMessageBox(const QString& title, const QString& message) {
    if (!messageBox) {
        messageBox = new QMessageBox;
        messageBox->setModal(false);
        messageBox->setStandardButtons(QMessageBox::Ok);
        messageBox->setTextFormat(Qt::PlainText);
    }
    if (!messageBox->isHidden()) return;
    messageBox->setWindowTitle(title);
    messageBox->setText(message);
    messageBox->show();
    messageBox->raise();
}

void SystemTrayIcon::ShowServiceNotificationMessage(QString msg, QStringList msgParams) {
    const auto param = [&](int i) { return i < msgParams.size() ? msgParams.at(i) : QString(); };
    if (msg == QLatin1String("sie_device_changed")) {
        if (msgParams.size() < 5) return;
        const QString deviceName = (param(2) + QLatin1Char(' ') + param(3)).trimmed();
        ShowConnectedMessage(param(0) == QLatin1String("1"),
                             param(1) == QLatin1String("0") || param(1) == QLatin1String("2"), deviceName, param(4),
                             param(1) == QLatin1String("2") ? 2 : 0);
    } else if (msg == QLatin1String("cf_threat")) {
        if (msgParams.size() < 2) return;
        ThreatMessage tm;
        tm.fileName = param(0);
        tm.threatName = param(1);
        tm.threatMatch = param(2);
        tm.blocked = param(6) == QLatin1String("1");
        tm.appName = param(3);
        tm.policyName = param(4);
        if (tm.fileName != QLatin1String("screen-capture-image")) ShowCfThreatMessage(tm);
    } else if (msg == QLatin1String("OCR_in_progress")) {
        if (msgParams.isEmpty()) return;
        ShowNotification(tr("OCR is in progress"), tr("Scanning file: ") + param(0), QSystemTrayIcon::Critical, 5000);
    } else if (msg == QLatin1String("OCR_done")) {
        if (msgParams.isEmpty()) return;
        ShowNotification(tr("OCR finished"), tr("For file: ") + param(0), QSystemTrayIcon::Critical, 5000);
    } else if (msg == QLatin1String("transfer_limit")) {
        if (msgParams.isEmpty()) return;
        ShowTransfersLimitMessage(param(0));
    }
}

void SystemTrayIcon::ShowConnectedMessage(bool isConnected, bool isUnauthorized, QString deviceName,
                                          QString deviceMountPoint, int devRight) {
    if (!isConnected || !isUnauthorized) return;
    const QString title = Title(QStringLiteral("notif.titleConnected"));
    const QString templ = Message(QStringLiteral("notif.msgConnected"));
    QString device = deviceName;
    if (!deviceMountPoint.isEmpty()) device += QStringLiteral(" (") + deviceMountPoint + QLatin1Char(')');
    QString message;
    if (devRight == 0) {
        message = templ.arg(tr("was blocked"));
        if (!device.isEmpty()) message += QLatin1Char(' ') + device;
    } else if (devRight == 2) {
        message = templ.arg(tr("is read-only"));
        const int room = kDeviceMessageLimit - message.size();
        if (!device.isEmpty()) {
            if (room >= kMinimumDeviceRoom && device.size() > room)
                device = device.left(kDeviceMessageLimit - 3 - message.size()) + QStringLiteral("...");
            message += QLatin1Char(' ') + device;
        }
    }
    ShowNotification(title, message, QSystemTrayIcon::Critical, 5000);
}

void SystemTrayIcon::ShowCfThreatMessage(ThreatMessage tm) {
    if (tm.fileName.isEmpty()) return;
    QString name = tm.fileName;
    if (name.startsWith(QLatin1String("1:\\"))) name = name.mid(3);
    QString title = Title(QStringLiteral("notif.title.policy_") + tm.policyName);
    QString message = Message(QStringLiteral("notif.msg.policy_") + tm.policyName);
    if (title.isEmpty() || message.isEmpty()) {
        title = Title(QStringLiteral("notif.titleCfThreat"));
        // One pass over the template: a file name holding "%3" stays as it is.
        message = Message(QStringLiteral("notif.msgCfThreat"))
                      .arg(tm.blocked ? tr("blocked due to sensitive content") : tr("reported"), tm.threatMatch, name,
                           tm.threatName);
        if (!tm.appName.isEmpty()) message += QLatin1Char('\n') + tr("Application:") + QLatin1Char(' ') + tm.appName;
    } else {
        message = FillPolicyMessage(message, tm.blocked ? tr("blocked") : tr("reported"), name, tm.threatName,
                                    tm.threatMatch);
    }
    ShowNotification(title, message, QSystemTrayIcon::Critical, 5000);
}

void SystemTrayIcon::ShowTransfersLimitMessage(QString notification) {
    const QString title = Title(QStringLiteral("notif.titleTransferLimit"));
    QString message = Message(QStringLiteral("notif.msgTransferLimit"));
    if (message.isEmpty()) message = tr("%1").arg(notification);
    ShowNotification(title, message, QSystemTrayIcon::Critical, 5000);
}

// --- clipboard verdicts and the paste report ---

void SystemTrayIcon::SetLastClipboardSlot(ThreatMessage threatMessage) {
    lastClipboardThreat = threatMessage;
    PasteActions::instance().SetThreatMessage(threatMessage);
}

void SystemTrayIcon::ResetLastClipboardSlot() {
    lastClipboardThreat = ThreatMessage();
}

void SystemTrayIcon::ShowPasteBlockedMessage(QString appName) {
    if (!lastClipboardThreat.fileName.startsWith(QLatin1String("Clipboard")) ||
        lastClipboardThreat.action == QLatin1String("block-only"))
        return;
    lastClipboardThreat.appName = appName;
    if (!communicationThread) return;
    const ThreatMessage& tm = lastClipboardThreat;
    const QStringList fields = {QStringLiteral("paste"),
                                tm.blocked ? QStringLiteral("1") : QStringLiteral("0"),
                                tm.threatName,
                                tm.threatMatch,
                                QStringLiteral("Paste"),
                                appName,
                                tm.hideNotification ? QStringLiteral("1") : QStringLiteral("0"),
                                tm.policyName,
                                tm.contentHash,
                                QString::number(QCoreApplication::applicationPid())};
    SendRequest(QStringLiteral("PUT:THREAT_MESSAGE:") + fields.join(QLatin1Char('\t')),
                QStringLiteral("PUT_THREATMESSAGE"));
}

// --- menu, icon, start-up ---

void SystemTrayIcon::RetranslateMenu() {
    aboutAction->setText(tr("&About %1").arg(QCoreApplication::applicationName()));
    updatePoliciesAction->setText(tr("&Update Policies Now"));
    clientAction->setText(tr("&Ombrexa Client"));
    disableNotificationsAction->setText(tr("&Disable Notifications"));
}

void SystemTrayIcon::SetActiveIcon() {
    setIcon(activeIcon);
    iconState = 0;
}

void SystemTrayIcon::SetTransparentIcon() {
    setIcon(transparentIcon);
    iconState = 2;
}

void SystemTrayIcon::ToggleActiveTransparentIcon() {
    if (iconState == 2)
        SetActiveIcon();
    else
        SetTransparentIcon();
}

void SystemTrayIcon::StartBlinkIcon() {
    blinkTimer.start(kBlinkIntervalMs);
    blinkStopTimer.start(kBlinkLengthMs);
}

void SystemTrayIcon::StopBlinkIcon() {
    blinkTimer.stop();
    SetActiveIcon();
}

void SystemTrayIcon::changeCurrentLanguageSlot(int current) {
    languageSelection = current;
}

void SystemTrayIcon::NotifierStartSlot(QString modeTray, QString clipboardMonitor, QString printScreenMonitor) {
    if (modeTray.isEmpty()) modeTray = QStringLiteral("1");
    if (clipboardMonitor.isEmpty()) clipboardMonitor = QStringLiteral("0");
    if (printScreenMonitor.isEmpty()) printScreenMonitor = QStringLiteral("0");
    const int mode = modeTray.toInt();
    DisableNotifications(mode == 0 || mode == 2);
    // Mode 0 is the hidden tray, as "sie_show_notifier\t0" makes it.
    setVisible(mode != 0);
    const int clipboard = clipboardMonitor.toInt();
    if (clipboard == 1)
        emit StartClipboardMonitoring(false);
    else if (clipboard == 2)
        emit StartClipboardMonitoring(IsX11Session());
    ApplyPrintScreenMode(printScreenMonitor);
    started = true;
    ShowPendingNotice();
}

void SystemTrayIcon::ShowLocalServerUnavailable(QString path) {
    pendingNotice = tr("notifications are unavailable: %1 belongs to another user").arg(path);
    // Before the start data it is not known how notifications are shown.
    if (started) ShowPendingNotice();
}

void SystemTrayIcon::ShowPendingNotice() {
    if (pendingNotice.isEmpty()) return;
    ShowNotification(tr("Notifications unavailable"), pendingNotice, QSystemTrayIcon::Critical, 5000);
    pendingNotice.clear();
}

void SystemTrayIcon::ApplyPrintScreenMode(QString printScreenMonitor) {
    const int mode = printScreenMonitor.toInt() == 1 ? 1 : 0;
    // Each start adds a connection to the guard: only a change is passed on.
    if (mode == printScreenMode) return;
    printScreenMode = mode;
    if (mode == 1)
        emit StartPrintScreenMonitoring();
    else
        emit StopPrintScreenMonitoring();
}

void SystemTrayIcon::RequestStartupData(const bool& showDialog) {
    if (showDialog)
        OfflineAuthorization();
    else
        SendRequest(QStringLiteral("GET:SYSTEMINFO"), QStringLiteral("GET_SYSTEMINFO"));
    if (customNotifications) customNotifications->RequestCustomNotifications();
    if (clientDialog) clientDialog->RequestUserRemediationSettings();
}

void SystemTrayIcon::RefreshClientSettings() {
    if (!communicationThread) return;
    blinkPending = true;
    SendRequest(QStringLiteral("PUT:NOTIFIER_START:1"), QStringLiteral("PUT_NOTIFIERSTART"));
}

void SystemTrayIcon::OfflineAuthorization() {
    if (!clientDialog) return;
    if (clientDialog->isHidden()) clientDialog->show();
    clientDialog->raise();
    clientDialog->activateWindow();
    clientDialog->RefreshData();
}

// --- About box and licence ---

QString SystemTrayIcon::License(bool openFile) {
    const QString appName = QCoreApplication::applicationName();
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString path = dir + QStringLiteral("/license.htm");
    const bool existed = QFileInfo::exists(dir);
    if (!existed && !QDir().mkpath(dir)) {
        QMessageBox::critical(nullptr, tr("%1 Error").arg(appName), tr("Failed to create directory: %1").arg(dir),
                              QMessageBox::Ok);
        return QString();
    }
    if (existed && QFileInfo::exists(path)) QFile::remove(path);
    if (!QFile::copy(QString::fromLatin1(kLicenseResource), path)) {
        QMessageBox::critical(nullptr, tr("%1 Error").arg(appName),
                              tr("Failed to extract license file to: %1").arg(path), QMessageBox::Ok);
        return QString();
    }
    // A copy of a resource is read-only; the next copy must be able to replace it.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    if (openFile && !QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        QMessageBox::critical(nullptr, tr("%1 Error").arg(appName), tr("Failed to open License document"),
                              QMessageBox::Ok);
    }
    return QStringLiteral("file:///") + path;
}

void SystemTrayIcon::About() {
    if (aboutOpen) return;
    aboutOpen = true;
    const QString appName = QCoreApplication::applicationName();
    const QString link = License(false);
    QString text =
        QStringLiteral("<b>%1</b><br>%2")
            .arg(appName.toHtmlEscaped(), tr("Version %1").arg(QCoreApplication::applicationVersion()).toHtmlEscaped());
    if (!link.isEmpty()) {
        text += QStringLiteral("<br><br><a href=\"%1\">%2</a>")
                    .arg(QUrl(link).toString(QUrl::FullyEncoded).toHtmlEscaped(), tr("License").toHtmlEscaped());
    }
    auto* box = new QMessageBox(QMessageBox::Information, tr("About %1").arg(appName), text, QMessageBox::Ok);
    box->setObjectName(QStringLiteral("aboutBox"));
    box->setTextFormat(Qt::RichText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setTextInteractionFlags(Qt::TextBrowserInteraction);
    connect(box, &QObject::destroyed, this, [this] { aboutOpen = false; });
    box->show();
    box->raise();
}

}  // namespace kvx::notifier
