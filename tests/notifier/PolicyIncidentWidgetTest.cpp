#include "notifier/PolicyIncidentWidget.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QWheelEvent>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "notifier/ClickableWidget.h"
#include "notifier/CommunicationThread.h"
#include "notifier/LocalSocketTestSupport.h"
#include "notifier/MyComboBox.h"
#include "notifier/PasteActions.h"
#include "notifier/PolicyIncidentDialog.h"
#include "tools/HttpsTestServer.h"

using kvx::notifier::ClickableWidget;
using kvx::notifier::CommunicationThread;
using kvx::notifier::JustificationReason;
using kvx::notifier::MyComboBox;
using kvx::notifier::PasteActions;
using kvx::notifier::PolicyIncidentDialog;
using kvx::notifier::PolicyIncidentWidget;
using kvx::notifier::UserRemediationSettings;
using kvx::test::ScriptedDaemon;

namespace {

const PolicyIncidentRecord kRecord(QStringLiteral("/home/u/Documents/Plän 2027.docx"), QStringLiteral("ssn"), 1,
                                   QStringLiteral("2026-12-13 09:30:00"), QStringLiteral("gedit"),
                                   QStringLiteral("Text Editor"), QStringLiteral("0123abcd"), QStringLiteral("PII"),
                                   QStringLiteral("123-45-6789"));

const char kApproval[] = "I have management approval to complete this action";

std::string justificationRequest(const std::string& text) {
    return "PUT:BUSINESS_JUSTIFICATION:2026-12-13 09:30:00\tgedit\t/home/u/Documents/Pl\xc3\xa4n 2027.docx\t" + text;
}

std::string cancelRequest() {
    return "PUT:THREAT_MESSAGE:userRemediationCancel\t2\tssn\t123-45-6789\t/home/u/Documents/Pl\xc3\xa4n "
           "2027.docx\tgedit\t0\tPII\t0123abcd\t" +
           std::to_string(getpid());
}

// Types `text` key by key; '\n' is the Return key.
void type(QWidget* widget, const std::string& text) {
    const QStringList lines = QString::fromStdString(text).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        if (i > 0) QTest::keyClick(widget, Qt::Key_Return);
        QTest::keyClicks(widget, lines[i]);
    }
}

// Pop-ups whose requests go to a scripted daemon.
class PolicyIncidentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon.ok());
        channel = std::make_unique<CommunicationThread>(QString::fromStdString(dir.file("kvxd.socket")));
    }

    std::unique_ptr<PolicyIncidentDialog> makeDialog() {
        auto dialog = std::make_unique<PolicyIncidentDialog>();
        dialog->SetCommunicationThread(channel.get());
        dialog->SetPolicyIncident(kRecord);
        return dialog;
    }

    // The requests that arrived from now on, up to a cancel sent by a widget
    // of its own as a marker: the channel keeps queue order, so nothing queued
    // before the marker is still on its way.
    std::vector<std::string> requestsUntilMarker() {
        const std::string marker =
            "PUT:THREAT_MESSAGE:userRemediationCancel\t2\t\t\t\t\t0\t\t\t" + std::to_string(getpid());
        PolicyIncidentWidget widget;
        widget.SetCommunicationThread(channel.get());
        widget.SendCancel();
        std::vector<std::string> all;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                all = daemon.requests();
                return all.size() > m_seen && all.back() == marker;
            },
            20000));
        if (all.size() <= m_seen) return {};
        std::vector<std::string> fresh(all.begin() + static_cast<long>(m_seen), all.end() - 1);
        m_seen = all.size();
        return fresh;
    }

    kvx::test::TempDir dir;
    ScriptedDaemon daemon{dir.file("kvxd.socket"), ScriptedDaemon::reply("OK")};
    std::unique_ptr<CommunicationThread> channel;

private:
    size_t m_seen = 0;
};

TEST_F(PolicyIncidentTest, AuthorizeSendsTheComposedJustificationOrShowsTheLengthError) {
    const QList<JustificationReason> configured = {{QStringLiteral("Customer asked for it"), true},
                                                   {QStringLiteral("Approved by legal"), false}};
    struct Case {
        const char* name;
        QList<JustificationReason> reasons;  // empty: the built-in ones
        int reason;
        std::string typed;
        std::optional<std::string> sent;  // none: the error label instead
    } cases[] = {
        {"Other, 19 characters", {}, 2, "nineteen characters", std::nullopt},
        {"Other, 20 characters", {}, 2, "twenty characters!!!", "twenty characters!!!"},
        {"Other, 20 spaces", {}, 2, std::string(20, ' '), std::string(20, ' ')},
        {"Other, nothing", {}, 2, "", std::nullopt},
        {"Other, lines arrive whole", {}, 2, "first line\nsecond line", "first line second line"},
        {"Other, a break counts as one character", {}, 2, "twentyone\ncharacters", "twentyone characters"},
        {"approval, nothing typed", {}, 0, "", kApproval},
        {"approval, x typed", {}, 0, "x", std::string(kApproval) + " Reason: x"},
        {"no confidential data, two lines",
         {},
         1,
         "a\nb",
         "This action does not include confidential information or business data Reason: a b"},
        {"configured reason requiring text, short", configured, 0, "only short text", std::nullopt},
        {"configured reason requiring text, long enough", configured, 0, "the customer signed the NDA",
         "the customer signed the NDA"},
        {"configured optional reason", configured, 1, "", "Approved by legal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PasteActions::instance().SetPolicyIncidents({kRecord});
        auto dialog = makeDialog();
        PolicyIncidentWidget* widget = dialog->Widget();
        if (!c.reasons.isEmpty()) {
            UserRemediationSettings settings;
            settings.reasons = c.reasons;
            dialog->SetUserRemediationSettings(settings);
        }
        dialog->show();
        widget->reasonComboBox->setCurrentIndex(c.reason);
        type(widget->justificationTextEdit, c.typed);
        QSignalSpy authorized(widget, &PolicyIncidentWidget::AuthorizeButtonReleasedSignal);
        QTest::mouseClick(widget->authorizeButton, Qt::LeftButton);

        // The paste decisions wait for the daemon's acceptance, whatever was sent.
        EXPECT_EQ(PasteActions::instance().PolicyIncidents().value(0).state, kRecord.state);
        const std::vector<std::string> sent = requestsUntilMarker();
        if (c.sent) {
            EXPECT_EQ(sent, std::vector<std::string>{justificationRequest(*c.sent)});
            EXPECT_FALSE(widget->justificationErrorLabel->isVisibleTo(widget));
            EXPECT_EQ(authorized.count(), 1);
            EXPECT_FALSE(dialog->isVisible());
        } else {
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(widget->justificationErrorLabel->isVisibleTo(widget));
            EXPECT_EQ(authorized.count(), 0);
            EXPECT_TRUE(dialog->isVisible());
        }
    }
    PasteActions::instance().SetPolicyIncidents({});
}

TEST_F(PolicyIncidentTest, CancelAndCloseSendTheRefusalOnceAuthorizeAndTheEmbeddedCancelSendNone) {
    auto dialog = makeDialog();
    PolicyIncidentWidget* widget = dialog->Widget();

    dialog->show();
    QTest::mouseClick(widget->cancelButton, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(requestsUntilMarker(), std::vector<std::string>{cancelRequest()});

    dialog->show();
    EXPECT_TRUE(dialog->close());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(requestsUntilMarker(), std::vector<std::string>{cancelRequest()});

    // Authorize hides the pop-up without a refusal; so does hiding it again.
    dialog->show();
    QTest::mouseClick(widget->authorizeButton, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    dialog->hide();
    EXPECT_EQ(requestsUntilMarker(), std::vector<std::string>{justificationRequest(kApproval)});

    // The widget of the client dialog only reports its Cancel.
    PolicyIncidentWidget embedded;
    embedded.SetCommunicationThread(channel.get());
    embedded.SetPolicyIncident(kRecord);
    embedded.show();
    QSignalSpy cancelled(&embedded, &PolicyIncidentWidget::CancelButtonReleasedSignal);
    QTest::mouseClick(embedded.cancelButton, Qt::LeftButton);
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_TRUE(requestsUntilMarker().empty());

    // Without a channel nothing is sent, and nothing breaks.
    PolicyIncidentDialog unconnected;
    unconnected.SetPolicyIncident(kRecord);
    unconnected.show();
    QTest::mouseClick(unconnected.Widget()->cancelButton, Qt::LeftButton);
    unconnected.show();
    QTest::mouseClick(unconnected.Widget()->authorizeButton, Qt::LeftButton);
    EXPECT_TRUE(requestsUntilMarker().empty());
}

TEST(PolicyIncidentWidgetTest, PastedTextIsCutAt500WithTheCursorAtTheEnd) {
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");  // two UTF-16 units
    struct Case {
        const char* name;
        QString before;
        QString pasted;
        QString kept;
    } cases[] = {
        {"600 characters", QString(), QString(600, QLatin1Char('a')), QString(500, QLatin1Char('a'))},
        {"appended to typed text", QStringLiteral("typed "), QString(594, QLatin1Char('b')),
         QStringLiteral("typed ") + QString(494, QLatin1Char('b'))},
        {"exactly 500", QString(), QString(500, QLatin1Char('c')), QString(500, QLatin1Char('c'))},
        {"never half a surrogate pair", QString(499, QLatin1Char('d')), emoji + QStringLiteral("tail"),
         QString(499, QLatin1Char('d'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolicyIncidentWidget widget;
        widget.show();
        widget.justificationTextEdit->setPlainText(c.before);
        widget.justificationTextEdit->moveCursor(QTextCursor::End);
        QGuiApplication::clipboard()->setText(c.pasted);
        widget.justificationTextEdit->paste();
        EXPECT_EQ(widget.justificationTextEdit->toPlainText(), c.kept);
        EXPECT_EQ(widget.justificationTextEdit->textCursor().position(), c.kept.size());
    }
}

TEST(PolicyIncidentWidgetTest, SettingsChooseReasonsPlaceholderAndMinutes) {
    const QString optional = QStringLiteral("Include justification reasons. (Optional)");
    const QString required = QStringLiteral("Include justification reasons.");
    struct Case {
        const char* name;
        QList<JustificationReason> reasons;
        QString minutes;
        QStringList shown;
        QList<bool> requiresText;
        QString placeholder;
        QString bottom;
    } cases[] = {
        {"defaults",
         {},
         QString(),
         {QString::fromLatin1(kApproval),
          QStringLiteral("This action does not include confidential information or business data"),
          QStringLiteral("Other")},
         {false, false, true},
         optional,
         QStringLiteral("Override the security policy for 10 minutes.")},
        {"configured, first requires text",
         {{QStringLiteral("Ticket number & reason"), true}, {QStringLiteral("<b>Escalated</b>"), false}},
         QStringLiteral("30"),
         {QStringLiteral("Ticket number & reason"), QStringLiteral("<b>Escalated</b>")},
         {true, false},
         required,
         QStringLiteral("Override the security policy for 30 minutes.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolicyIncidentWidget widget;
        // The built-in reasons first, so refilling is what is tested.
        UserRemediationSettings other;
        other.reasons = {{QStringLiteral("stale"), true}};
        widget.SetUserRemediationSettings(other);
        widget.reasonComboBox->setCurrentIndex(0);

        UserRemediationSettings settings;
        settings.reasons = c.reasons;
        settings.overrideMinutes = c.minutes;
        widget.SetUserRemediationSettings(settings);
        QComboBox* list = widget.reasonComboBox;
        ASSERT_EQ(list->count(), c.shown.size());
        for (int i = 0; i < list->count(); ++i) {
            EXPECT_EQ(list->itemText(i), c.shown[i]);
            EXPECT_EQ(list->itemData(i, Qt::UserRole).toBool(), c.requiresText[i]);
            EXPECT_EQ(list->itemData(i, Qt::ToolTipRole).toString(), c.shown[i]);
        }
        EXPECT_EQ(list->currentIndex(), 0);
        EXPECT_EQ(widget.justificationTextEdit->placeholderText(), c.placeholder);
        EXPECT_EQ(widget.policyIncidentBottomLabel->text(), c.bottom);
        // The placeholder follows the reason.
        list->setCurrentIndex(c.requiresText.indexOf(!c.requiresText[0]));
        EXPECT_EQ(widget.justificationTextEdit->placeholderText(), c.placeholder == optional ? required : optional);
    }
}

TEST(PolicyIncidentWidgetTest, TheFormShowsTheIncidentAndANewIncidentResetsIt) {
    PolicyIncidentDialog dialog;
    PolicyIncidentWidget* widget = dialog.Widget();
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(widget->size(), QSize(750, 367));
    EXPECT_EQ(widget->imageLabel->size(), QSize(200, 200));
    EXPECT_FALSE(widget->imageLabel->pixmap(Qt::ReturnByValue).isNull())
        << "the built-in logo needs the SVG image plug-in";

    dialog.SetPolicyIncident(kRecord);
    EXPECT_EQ(widget->fileNameLabel->text(), QStringLiteral("File Name: Plän 2027.docx"));
    EXPECT_EQ(dialog.GetPolicyIncident(), kRecord);
    widget->reasonComboBox->setCurrentIndex(2);
    type(widget->justificationTextEdit, "short");
    dialog.show();
    QTest::mouseClick(widget->authorizeButton, Qt::LeftButton);
    ASSERT_TRUE(widget->justificationErrorLabel->isVisibleTo(widget));

    // The next incident: typed text and error gone, the reason kept.
    PolicyIncidentRecord next = kRecord;
    next.filePath = QStringLiteral("/media/usb/report.pdf");
    dialog.SetPolicyIncident(next);
    EXPECT_EQ(widget->fileNameLabel->text(), QStringLiteral("File Name: report.pdf"));
    // Names and minutes from outside are text, never markup.
    EXPECT_EQ(widget->fileNameLabel->textFormat(), Qt::PlainText);
    EXPECT_EQ(widget->policyIncidentBottomLabel->textFormat(), Qt::PlainText);
    EXPECT_TRUE(widget->justificationTextEdit->toPlainText().isEmpty());
    EXPECT_FALSE(widget->justificationErrorLabel->isVisibleTo(widget));
    EXPECT_EQ(widget->reasonComboBox->currentIndex(), 2);

    // A language change shows the form's texts until the next incident.
    UserRemediationSettings settings;
    settings.overrideMinutes = QStringLiteral("45");
    dialog.SetUserRemediationSettings(settings);
    dialog.RetranslateUi();
    EXPECT_EQ(widget->fileNameLabel->text(), QStringLiteral("File Name: "));
    EXPECT_EQ(widget->policyIncidentBottomLabel->text(),
              QStringLiteral("Override the security policy for 10 minutes."));
    EXPECT_EQ(widget->authorizeButton->text(), QStringLiteral("Authorize"));
}

TEST(PolicyIncidentWidgetTest, DisablingFuturePopUpsRoundTripEndsAfterOneSignal) {
    PolicyIncidentDialog dialog;
    QCheckBox* box = dialog.Widget()->policyIncidentCheckBox;
    std::vector<int> values;
    // The client dialog stores the setting and hands it back.
    QObject::connect(&dialog, &PolicyIncidentDialog::DisplayPolicyIncidentPopUpSignal, [&](int value) {
        values.push_back(value);
        dialog.SetPolicyIncidentPopUp(value);
    });
    dialog.show();
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(dialog.Widget()->lineWidget->isVisible());

    const QPoint onTheBox(6, box->height() / 2);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, onTheBox);
    EXPECT_EQ(values, std::vector<int>{0});
    EXPECT_TRUE(box->isChecked());
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, onTheBox);
    EXPECT_EQ(values, (std::vector<int>{0, 1}));
    dialog.SetPolicyIncidentPopUp(1);  // already so: nothing emitted
    EXPECT_EQ(values.size(), 2u);

    // The embedded widget keeps the box hidden and the line shown.
    PolicyIncidentWidget embedded;
    embedded.show();
    EXPECT_FALSE(embedded.policyIncidentCheckBox->isVisible());
    EXPECT_TRUE(embedded.lineWidget->isVisible());
    dialog.SetPolicyIncidentPopUpVisible(false);
    EXPECT_FALSE(box->isVisible());
}

// Records what QDesktopServices would open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

TEST(PolicyIncidentWidgetTest, PrivacyLinkShowsServerTextEscapedAndOpensOnlyWebAddresses) {
    UrlRecorder recorder;
    const QStringList schemes = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                                 QStringLiteral("javascript"), QStringLiteral("mailto")};
    for (const QString& scheme : schemes) QDesktopServices::setUrlHandler(scheme, &recorder, "open");

    struct Case {
        const char* name;
        QString text;
        QString url;
        bool opens;
    } cases[] = {
        {"https with markup in the text", QStringLiteral("<b>Privacy</b> & \"terms\""),
         QStringLiteral("https://example.com/p?a=1&b=2"), true},
        {"http", QStringLiteral("Policy"), QStringLiteral("http://example.com/policy"), true},
        {"file", QStringLiteral("Policy"), QStringLiteral("file:///etc/shadow"), false},
        {"javascript", QStringLiteral("<img src=x>"), QStringLiteral("javascript:alert(1)"), false},
        {"mailto", QStringLiteral("Policy"), QStringLiteral("mailto:it@example.com"), false},
        {"address that breaks out of the attribute", QStringLiteral("Policy"),
         QStringLiteral("https://example.com/\"><a href=\"file:///etc/shadow\">x</a>"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.opened.clear();
        PolicyIncidentWidget widget;
        UserRemediationSettings settings;
        settings.privacyPolicyText = c.text;
        settings.privacyPolicyUrl = c.url;
        widget.SetUserRemediationSettings(settings);

        // One anchor, its text and address exactly the server's.
        QTextDocument shown;
        shown.setHtml(widget.privacyPolicyLabel->text());
        EXPECT_EQ(shown.toPlainText(), c.text);
        QStringList anchors;
        for (QTextBlock block = shown.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QString href = it.fragment().charFormat().anchorHref();
                if (!href.isEmpty() && !anchors.contains(href)) anchors << href;
            }
        }
        ASSERT_EQ(anchors, QStringList{c.url});

        emit widget.privacyPolicyLabel->linkActivated(anchors[0]);
        if (c.opens) {
            ASSERT_EQ(recorder.opened.size(), 1);
            EXPECT_EQ(recorder.opened[0], QUrl(c.url));
        } else {
            EXPECT_TRUE(recorder.opened.isEmpty()) << recorder.opened.value(0).toString().toStdString();
        }
    }
    // No address: no link.
    PolicyIncidentWidget widget;
    UserRemediationSettings settings;
    settings.privacyPolicyText = QStringLiteral("Policy");
    widget.SetUserRemediationSettings(settings);
    EXPECT_TRUE(widget.privacyPolicyLabel->text().isEmpty());
    for (const QString& scheme : schemes) QDesktopServices::unsetUrlHandler(scheme);
}

// Logos from the HTTPS test server, whose CA the process trusts; the cache
// under a private data folder.
class LogoTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_oldDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.file("data")));
        ASSERT_EQ(mkdir(dir.file("root").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(dir.file("state").c_str(), 0700), 0);
        ASSERT_TRUE(QImage(64, 48, QImage::Format_RGB32).save(QString::fromStdString(dir.file("root/logo.png"))));
        std::ofstream(dir.file("root/page.html")) << "<html>not a picture</html>";
        server = std::make_unique<kvx::test::HttpsTestServer>(dir.file("state"), dir.file("root"));
        m_oldSsl = QSslConfiguration::defaultConfiguration();
        QSslConfiguration ssl = m_oldSsl;
        ssl.setCaCertificates(ssl.caCertificates() +
                              QSslCertificate::fromPath(QString::fromStdString(server->caFile())));
        QSslConfiguration::setDefaultConfiguration(ssl);
    }
    void TearDown() override {
        QSslConfiguration::setDefaultConfiguration(m_oldSsl);
        if (m_oldDataHome.isNull()) {
            qunsetenv("XDG_DATA_HOME");
        } else {
            qputenv("XDG_DATA_HOME", m_oldDataHome);
        }
    }

    static QString cacheFolder() {
        return QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation).value(0) +
               QStringLiteral("/images");
    }
    // Applies `url`; true once the download it started (if any) has finished.
    static bool showLogo(PolicyIncidentWidget& widget, const QString& url) {
        qRegisterMetaType<QNetworkReply*>();
        auto* network = widget.findChild<QNetworkAccessManager*>();
        QSignalSpy finished(network, &QNetworkAccessManager::finished);
        const int before = network->findChildren<QNetworkReply*>().size();
        UserRemediationSettings settings;
        settings.logoUrl = url;
        widget.SetUserRemediationSettings(settings);
        // A request, if one was made, is a child of the manager.
        if (network->findChildren<QNetworkReply*>().size() == before) return true;
        return finished.wait(20000);
    }
    static QSize shownSize(const PolicyIncidentWidget& widget) {
        return widget.imageLabel->pixmap(Qt::ReturnByValue).size();
    }

    kvx::test::TempDir dir;
    std::unique_ptr<kvx::test::HttpsTestServer> server;

private:
    QByteArray m_oldDataHome;
    QSslConfiguration m_oldSsl;
};

TEST_F(LogoTest, AnHttpsLogoIsFetchedOnceAndCached) {
    const QSize builtIn = PolicyIncidentWidget().imageLabel->pixmap(Qt::ReturnByValue).size();
    ASSERT_TRUE(QDir().mkpath(cacheFolder()));
    QFile(cacheFolder() + QStringLiteral("/logo_old.png")).open(QIODevice::WriteOnly);

    PolicyIncidentWidget widget;
    const QString url = QString::fromStdString(server->url("/files/logo.png"));
    ASSERT_TRUE(showLogo(widget, url));
    const QString cached = cacheFolder() + QStringLiteral("/logo_logo.png");
    EXPECT_EQ(widget.LogoPath(), cached);
    EXPECT_TRUE(QFile::exists(cached));
    EXPECT_FALSE(QFile::exists(cacheFolder() + QStringLiteral("/logo_old.png")));
    EXPECT_EQ(shownSize(widget), QSize(64, 48));

    // Gone from the server: a second widget and a second setting use the copy.
    ASSERT_EQ(unlink(dir.file("root/logo.png").c_str()), 0);
    PolicyIncidentWidget second;
    ASSERT_TRUE(showLogo(second, url));
    EXPECT_EQ(shownSize(second), QSize(64, 48));
    ASSERT_TRUE(showLogo(widget, url));
    EXPECT_EQ(shownSize(widget), QSize(64, 48));
    EXPECT_TRUE(QFile::exists(cached));
    // A new incident keeps the custom logo; no address brings back the built-in one.
    widget.SetPolicyIncident(kRecord);
    EXPECT_EQ(shownSize(widget), QSize(64, 48));
    ASSERT_TRUE(showLogo(widget, QString()));
    EXPECT_EQ(shownSize(widget), builtIn);
    EXPECT_TRUE(widget.LogoPath().isEmpty());
}

TEST_F(LogoTest, WhatCannotBeFetchedSafelyLeavesTheBuiltInLogo) {
    const QSize builtIn = PolicyIncidentWidget().imageLabel->pixmap(Qt::ReturnByValue).size();
    ASSERT_EQ(mkdir(dir.file("other").c_str(), 0700), 0);
    kvx::test::HttpsTestServer untrusted(dir.file("other"), dir.file("root"));
    std::ofstream(dir.file("local.png")) << std::ifstream(dir.file("root/logo.png")).rdbuf();
    struct Case {
        const char* name;
        std::string url;
    } cases[] = {
        {"certificate of another CA", untrusted.url("/files/logo.png")},
        {"file address", "file://" + dir.file("local.png")},
        {"not found", server->url("/files/missing.png")},
        {"not a picture", server->url("/files/page.html")},
        {"redirect from https to http", server->url("/redirect/302?to=http://127.0.0.1:9/files/logo.png")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolicyIncidentWidget widget;
        ASSERT_TRUE(showLogo(widget, QString::fromStdString(c.url)));
        QCoreApplication::processEvents();
        EXPECT_EQ(shownSize(widget), builtIn);
        EXPECT_TRUE(QDir(cacheFolder()).entryList(QDir::Files).isEmpty());
    }
}

TEST(SmallWidgetsTest, TheWheelPassesTheComboBoxAndEveryReleaseClicks) {
    // The wheel leaves the selection and is left for the parent (Qt passes an
    // ignored wheel event of the window system on to it).
    MyComboBox combo;
    combo.addItems({QStringLiteral("Disable"), QStringLiteral("Enable"), QStringLiteral("Other")});
    combo.show();
    for (const int delta : {-120, 120, -120}) {
        QWheelEvent wheel(QPointF(5, 5), combo.mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&combo, &wheel);
        EXPECT_FALSE(wheel.isAccepted());
        EXPECT_EQ(combo.currentIndex(), 0);
    }

    ClickableWidget clickable;
    clickable.resize(40, 20);
    clickable.setStyleSheet(QStringLiteral("background: rgb(12, 90, 206);"));
    clickable.show();
    QSignalSpy released(&clickable, &ClickableWidget::released);
    QTest::mouseClick(&clickable, Qt::LeftButton);
    QTest::mouseClick(&clickable, Qt::RightButton);
    QTest::mouseClick(&clickable, Qt::MiddleButton);
    EXPECT_EQ(released.count(), 3);
    // Its style-sheet background is painted.
    EXPECT_EQ(clickable.grab().toImage().pixelColor(20, 10), QColor(12, 90, 206));
}

}  // namespace

#include "PolicyIncidentWidgetTest.moc"
