#include "notifier/PolicyIncidentWidget.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QStandardPaths>
#include <QTextCursor>
#include <QUrl>

#include "notifier/Application.h"
#include "notifier/CommunicationThread.h"

namespace kvx::notifier {

namespace {

const char kBuiltInLogo[] = ":/resources/icons/artboard.svg";
const char kStyleSheet[] = ":/resources/style/policy_incident_style.qss";
const char kLogoPathProperty[] = "kvxLogoPath";
const int kRequestTimeoutMs = 2500;

const char kReasonComboBoxStyle[] =
    "QComboBox QAbstractItemView { min-height: 56px; }"
    "QComboBox QAbstractItemView::item { min-height: 28px; }"
    "QComboBox QAbstractItemView::item:selected { color: black; background-color: lightgray; }";

// Only addresses of these schemes are fetched or opened.
bool isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Every file (not folder) directly in `folder`.
void ClearDirectory(const QString& folder) {
    QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.*")}, QDir::Files)) {
        dir.remove(name);
    }
}

}  // namespace

PolicyIncidentWidget::PolicyIncidentWidget(QWidget* parent) : QWidget(parent), m_network(this) {
    setupUi(this);
    policyIncidentCheckBox->hide();

    connect(authorizeButton, &QPushButton::released, this, &PolicyIncidentWidget::AuthorizeButtonRelease);
    connect(policyIncidentCheckBox, &QCheckBox::toggled, this, &PolicyIncidentWidget::PolicyIncidentPopUpCheckBox);
    connect(cancelButton, &QPushButton::released, this, &PolicyIncidentWidget::CancelButtonReleasedSignal);
    connect(reasonComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &PolicyIncidentWidget::OnReasonChanged);
    connect(&m_network, &QNetworkAccessManager::finished, this, &PolicyIncidentWidget::downloadFinished);
    connect(justificationTextEdit, &QTextEdit::textChanged, this, &PolicyIncidentWidget::JustificationTextChanged);

    ApplyTheme();
    QFont widgetFont = font();
    widgetFont.setFamily(QStringLiteral("Arial"));
    setFont(widgetFont);
    FillDefaultReasons();
    SetReasonToolTips();
}

PolicyIncidentWidget::~PolicyIncidentWidget() = default;

void PolicyIncidentWidget::SetCommunicationThread(CommunicationThread* channel) {
    m_channel = channel;
}

void PolicyIncidentWidget::SetPolicyIncident(const PolicyIncidentRecord& record) {
    ApplyTheme();
    m_record = record;
    fileNameLabel->setText(tr("File Name: ").trimmed() + QLatin1Char(' ') +
                           record.filePath.section(QLatin1Char('/'), -1));
}

PolicyIncidentRecord PolicyIncidentWidget::GetPolicyIncident() const {
    return m_record;
}

void PolicyIncidentWidget::SetUserRemediationSettings(const UserRemediationSettings& settings) {
    m_settings = settings;
    if (settings.privacyPolicyUrl.isEmpty()) {
        privacyPolicyLabel->clear();
    } else {
        // Server texts: shown as text, never as markup.
        privacyPolicyLabel->setText(
            QStringLiteral("<a href=\"%1\" style=\"color:#0C5ACE; text-decoration:none;\">%2</a>")
                .arg(settings.privacyPolicyUrl.toHtmlEscaped(), settings.privacyPolicyText.toHtmlEscaped()));
    }
    const QString minutes = settings.overrideMinutes.isEmpty() ? QStringLiteral("10") : settings.overrideMinutes;
    policyIncidentBottomLabel->setText(tr("Override the security policy for ") + minutes + tr(" minutes."));
    LoadLogo();
    if (settings.reasons.isEmpty()) {
        FillDefaultReasons();
    } else {
        FillReasons(settings.reasons);
    }
    SetReasonToolTips();
}

void PolicyIncidentWidget::SetPolicyIncidentPopUp(int value) {
    policyIncidentCheckBox->setChecked(value == 0);
}

void PolicyIncidentWidget::SetPolicyIncidentPopUpVisible(bool visible) {
    policyIncidentCheckBox->setVisible(visible);
}

void PolicyIncidentWidget::SetPopUpMode(bool popUp) {
    policyIncidentCheckBox->setVisible(popUp);
    lineWidget->setVisible(popUp);
}

void PolicyIncidentWidget::SendCancel() {
    const QStringList fields = {QStringLiteral("userRemediationCancel"),
                                QStringLiteral("2"),
                                m_record.threatName,
                                m_record.threatMatch,
                                m_record.filePath,
                                m_record.appName,
                                QStringLiteral("0"),
                                m_record.policyName,
                                m_record.contentHash,
                                QString::number(QCoreApplication::applicationPid())};
    SendRequest(QStringLiteral("PUT:THREAT_MESSAGE:") + fields.join(QLatin1Char('\t')),
                QStringLiteral("PUT_THREATMESSAGE"));
}

QString PolicyIncidentWidget::JustificationText() const {
    const QString reason = reasonComboBox->currentText();
    const bool requiresText = reasonComboBox->currentData(Qt::UserRole).toBool();
    const QString typed = justificationTextEdit->toPlainText();
    if (requiresText) return typed;
    if (typed.isEmpty()) return reason;
    return reason + QStringLiteral(" Reason: ") + typed;
}

void PolicyIncidentWidget::AuthorizeButtonRelease() {
    // The paste decisions learn of a justification only from the daemon's
    // acceptance (the client dialog's reply slot): a refused or too short one
    // leaves the content blocked.
    QString text = JustificationText();
    if (reasonComboBox->currentData(Qt::UserRole).toBool() && text.size() < kMinJustificationLength) {
        justificationErrorLabel->show();
        return;
    }
    justificationErrorLabel->hide();
    // The daemon keeps the first line only: each line break travels as a blank.
    for (QChar& c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            c = QLatin1Char(' ');
        }
    }
    const QChar tab = QLatin1Char('\t');
    SendRequest(QStringLiteral("PUT:BUSINESS_JUSTIFICATION:") + m_record.dateTime + tab + m_record.appName + tab +
                    m_record.filePath + tab + text,
                QStringLiteral("PUT_BUSINESSJUSTIFICATION"));
    emit AuthorizeButtonReleasedSignal();
}

void PolicyIncidentWidget::PolicyIncidentPopUpCheckBox(bool checked) {
    emit DisplayPolicyIncidentPopUpSignal(checked ? 0 : 1);
}

void PolicyIncidentWidget::OnReasonChanged(int) {
    justificationTextEdit->setPlaceholderText(reasonComboBox->currentData(Qt::UserRole).toBool()
                                                  ? tr("Include justification reasons.")
                                                  : tr("Include justification reasons. (Optional)"));
}

void PolicyIncidentWidget::JustificationTextChanged() {
    auto* edit = qobject_cast<QTextEdit*>(sender());
    if (!edit) return;
    const QString text = justificationTextEdit->toPlainText();
    if (text.size() <= kMaxJustificationLength) return;
    int keep = kMaxJustificationLength;
    // Never half a surrogate pair.
    if (text.at(keep - 1).isHighSurrogate()) --keep;
    edit->setPlainText(text.left(keep));
    edit->moveCursor(QTextCursor::End);
}

void PolicyIncidentWidget::downloadFinished(QNetworkReply* reply) {
    reply->deleteLater();
    const QString path = reply->property(kLogoPathProperty).toString();
    if (reply->error() != QNetworkReply::NoError || path.isEmpty()) return;
    const QByteArray body = reply->readAll();
    // Only a picture is cached: a cached file is shown from then on.
    QPixmap logo;
    if (!logo.loadFromData(body)) return;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(body);
        file.close();
    }
    // A later logo may have replaced this one while it downloaded.
    if (path == m_logoPath) imageLabel->setPixmap(logo);
}

void PolicyIncidentWidget::on_privacyPolicyLabel_linkActivated(const QString& link) {
    const QUrl url(link);
    if (isWebAddress(url)) QDesktopServices::openUrl(url);
}

void PolicyIncidentWidget::FillDefaultReasons() {
    FillReasons({{tr("I have management approval to complete this action"), false},
                 {tr("This action does not include confidential information or business data"), false},
                 {tr("Other"), true}});
}

void PolicyIncidentWidget::FillReasons(const QList<JustificationReason>& reasons) {
    reasonComboBox->clear();
    for (const JustificationReason& reason : reasons) reasonComboBox->addItem(reason.text, reason.requiresText);
    reasonComboBox->setCurrentIndex(0);
}

void PolicyIncidentWidget::SetReasonToolTips() {
    for (int i = 0; i < reasonComboBox->count(); ++i) {
        reasonComboBox->setItemData(i, reasonComboBox->itemText(i), Qt::ToolTipRole);
    }
}

void PolicyIncidentWidget::ApplyTheme() {
    // The light look: IsDarkTheme() answers false on this platform.
    const QString sheet = ReadStyleSheet(QString::fromLatin1(kStyleSheet));
    if (m_logoPath.isEmpty()) ShowBuiltInLogo();
    setStyleSheet(sheet);
    reasonComboBox->setView(new QListView(reasonComboBox));
    reasonComboBox->setStyleSheet(QString::fromLatin1(kReasonComboBoxStyle));
    justificationTextEdit->clear();
    justificationErrorLabel->hide();
}

void PolicyIncidentWidget::ShowBuiltInLogo() {
    imageLabel->setPixmap(QPixmap(QString::fromLatin1(kBuiltInLogo)));
}

void PolicyIncidentWidget::LoadLogo() {
    const QUrl url(m_settings.logoUrl);
    // Anything but a web address leaves the built-in logo.
    if (m_settings.logoUrl.isEmpty() || !isWebAddress(url)) {
        ShowBuiltInLogo();
        m_logoPath.clear();
        return;
    }
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation);
    if (locations.isEmpty() || locations.first().isEmpty()) return;
    const QString folder = QDir::fromNativeSeparators(locations.first() + QStringLiteral("/images"));
    if (!QDir().mkpath(folder)) return;

    const QString address = m_settings.logoUrl;
    m_logoPath = folder + QStringLiteral("/logo_") + address.section(QLatin1Char('/'), -1);
    if (QFileInfo(m_logoPath).isFile()) {
        imageLabel->setPixmap(QPixmap(m_logoPath));
        return;
    }
    ClearDirectory(folder);
    QNetworkRequest request(url);
    // Redirects are followed, but never from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = m_network.get(request);
    reply->setProperty(kLogoPathProperty, m_logoPath);
}

void PolicyIncidentWidget::SendRequest(const QString& text, const QString& responseClass) {
    if (m_channel) m_channel->SendRequest(text, responseClass, kRequestTimeoutMs);
}

}  // namespace kvx::notifier
