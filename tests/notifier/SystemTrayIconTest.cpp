// The tray icon and the dispatch of pushed messages on the offscreen
// platform, with the client dialog and a scripted daemon for the requests.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "notifier/ClientDialogTestSupport.h"
#include "notifier/CommunicationThread.h"
#include "notifier/CustomNotifications.h"
#include "notifier/Languages.h"
#include "notifier/LocalSocketTestSupport.h"
#include "notifier/OfflineAuthorizationDialog.h"
#include "notifier/PasteActions.h"
#include "notifier/PolicyIncidentDialog.h"
#include "notifier/PolicyIncidentWidget.h"
#include "notifier/SystemTrayIcon.h"

using namespace kvx::notifier;
using kvx::test::ScriptedDaemon;

namespace {

// The system information that starts the tray: `modeTray`, message boxes
// for notifications, pop-ups as given.
QString systemInfo(const QString& modeTray, bool messageBox = true, bool popUp = false) {
    return QStringLiteral(
               "mode_tray\t%1\nclipboardMonitoring\t0\nprintScreenMonitoring\t0\n"
               "show_messagebox_notifications\t%2\nactive_cap_policies\t1\n"
               "policy_incident_enforce_popup\t0\npolicy_incident_popup\t%3\n")
        .arg(modeTray, messageBox ? QStringLiteral("1") : QStringLiteral("0"),
             popUp ? QStringLiteral("1") : QStringLiteral("0"));
}

QString fields(const QStringList& list) {
    return list.join(QLatin1Char('\t'));
}

class SystemTrayIconTest : public kvx::test::ClientDialogFixture {
protected:
    void SetUp() override {
        ClientDialogFixture::SetUp();
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.file("data")));
        dialog = makeDialog();
        tray = std::make_unique<SystemTrayIcon>(&popUp, dialog.get(), &texts);
        tray->SetClock([this] { return now; });
    }
    void TearDown() override {
        tray.reset();
        dialog.reset();
        qunsetenv("XDG_DATA_HOME");
        ClientDialogFixture::TearDown();
    }

    void useChannel() {
        dialog->SetCommunicationThread(&channel);
        texts.SetCommunicationThread(&channel);
        tray->SetCommunicationThread(&channel);
    }
    // The daemon's start-up reply, which reaches the tray as main wires it.
    void start(const QString& modeTray, bool messageBox = true, bool popUpOn = false) {
        dialog->Process_GET_SYSTEMINFO(systemInfo(modeTray, messageBox, popUpOn), QStringLiteral("GET_SYSTEMINFO"));
    }
    // The text of the open message box; empty when none is open.
    QString shown() const {
        QMessageBox* box = tray->CurrentMessageBox();
        return box && box->isVisible() ? box->windowTitle() + QStringLiteral(" | ") + box->text() : QString();
    }
    void closeBox() {
        if (QMessageBox* box = tray->CurrentMessageBox()) box->hide();
    }
    // Requests the daemon got since the last call; waits for a marker
    // request queued last on the channel, which sends in order, so that
    // everything before it has arrived.
    std::vector<std::string> requestsUpToMarker() {
        const std::string marker = "GET:MARKER:" + std::to_string(++m_markers);
        channel.SendRequest(QString::fromStdString(marker), QStringLiteral("MARKER"), 2500);
        std::vector<std::string> all;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                all = daemon.requests();
                return all.size() > m_seen && all.back() == marker;
            },
            30000));
        if (all.size() <= m_seen) return {};
        std::vector<std::string> since(all.begin() + m_seen, all.end() - 1);
        m_seen = all.size();
        return since;
    }

    std::string socket = dir.file("kvxd.socket");
    ScriptedDaemon daemon{socket, [](int fd, const std::string& request) {
                              // A reply that ends the dialog's start-up retries.
                              if (request == "GET:SYSTEMINFO")
                                  kvx::test::sendAll(fd, "show_messagebox_notifications\t1\n");
                          }};
    CommunicationThread channel{QString::fromStdString(socket)};
    CustomNotifications texts;
    std::unique_ptr<OfflineAuthorizationDialog> dialog;
    std::unique_ptr<SystemTrayIcon> tray;
    quint32 now = 1800000000;
    const std::string pid = std::to_string(getpid());

private:
    size_t m_seen = 0;
    int m_markers = 0;
};

// Each key with its minimum field count: the requests it makes, and nothing
// for too few fields, unknown keys or free text.
TEST_F(SystemTrayIconTest, PushedMessagesBecomeRequests) {
    useChannel();
    start(QStringLiteral("1"));
    requestsUpToMarker();
    const QString incident =
        fields({QStringLiteral("policyIncident"), QStringLiteral("/home/u/a.txt"), QStringLiteral("ssn"),
                QStringLiteral("0"), QStringLiteral("2020-01-01 00:00:00"), QStringLiteral("gedit"),
                QStringLiteral("Text Editor"), QString(), QStringLiteral("PII"), QStringLiteral("123-45-6789")});
    struct Case {
        QString push;
        bool result;
        std::vector<std::string> requests;
    };
    const Case cases[] = {
        {QStringLiteral("refreshPolicyIncident"), true, {"GET:POLICYINCIDENTS:" + pid}},
        {QStringLiteral("refreshPolicyIncidentSettings"), true, {"GET:USERREMEDIATIONSETTINGS:" + pid}},
        {QStringLiteral("sie_information_changed"), true, {"GET:SYSTEMINFO"}},
        {QStringLiteral("sie_custom_notification_changed"), true, {"GET:CUSTOM:NOTIFICATIONS", "GET:SYSTEMINFO"}},
        {incident, true, {"GET:POLICYINCIDENTS:" + pid}},
        // Nine fields: ignored entirely.
        {incident.section(QLatin1Char('\t'), 0, 8), true, {}},
        {QStringLiteral("refreshOtpDevices\textra"), true, {"GET:LISTALL"}},
        {QStringLiteral("RefreshOtpDevices"), true, {}},
        {QStringLiteral("The unauthorized device: Acme, Stick was connected to this computer."), true, {}},
        {QStringLiteral("transfer_limit"), true, {}},
        {QStringLiteral("sie_no_network"), true, {}},
        {QString(), false, {}},
        {QStringLiteral("\tsie_get_rights"), false, {}},
    };
    for (const Case& c : cases) {
        now += 60;  // outside the incident debounce
        EXPECT_EQ(tray->ExecuteCommand(c.push), c.result) << c.push.toStdString();
        EXPECT_EQ(requestsUpToMarker(), c.requests) << c.push.toStdString();
    }
}

TEST_F(SystemTrayIconTest, NotificationsShowOneBoxAtATimeWithPlainTextFilledOnce) {
    start(QStringLiteral("1"));
    ASSERT_TRUE(tray->isVisible());
    ASSERT_FALSE(tray->NotificationsDisabled());
    texts.SetText(CustomNotifications::Title, QStringLiteral("notif.titleCfThreat"), QStringLiteral("Threat"));
    texts.SetText(CustomNotifications::Message, QStringLiteral("notif.msgCfThreat"),
                  QStringLiteral("%4 '%2' in %3 was %1"));
    texts.SetText(CustomNotifications::Title, QStringLiteral("notif.title.policy_Own"), QStringLiteral("Own"));
    texts.SetText(CustomNotifications::Message, QStringLiteral("notif.msg.policy_Own"),
                  QStringLiteral("{type}: {fileName} ({threatName}, {threatMatch})"));
    texts.SetText(CustomNotifications::Title, QStringLiteral("notif.title.policy_Half"), QStringLiteral("Half"));
    const auto threat = [](const QString& file, const QString& policy, const QString& blocked) {
        return fields({QStringLiteral("cf_threat"), file, QStringLiteral("ssn"), QStringLiteral("<b>1</b>"),
                       QStringLiteral("gedit"), policy, QString(), blocked, QStringLiteral("data")});
    };
    const QString longDevice(100, QLatin1Char('D'));
    struct Case {
        const char* what;
        QString push;
        QString expected;  // empty: nothing shown
    };
    const Case cases[] = {
        {"generic texts, one pass, drive prefix dropped", threat(QStringLiteral("1:\\a%3{fileName}.txt"), "Other", "1"),
         QStringLiteral("Threat | ssn '<b>1</b>' in a%3{fileName}.txt was blocked due to sensitive content\n"
                        "Application: gedit")},
        {"the policy's own texts", threat(QStringLiteral("{threatName}%1.txt"), QStringLiteral("Own"), "0"),
         QStringLiteral("Own | reported: {threatName}%1.txt (ssn, <b>1</b>)")},
        {"a policy with a title only", threat(QStringLiteral("b.txt"), QStringLiteral("Half"), "0"),
         QStringLiteral("Threat | ssn '<b>1</b>' in b.txt was reported\nApplication: gedit")},
        {"screen captures", threat(QStringLiteral("screen-capture-image"), QString(), "1"), QString()},
        {"cf_threat with seven fields",
         threat(QStringLiteral("c.txt"), QString(), "1").section(QLatin1Char('\t'), 0, 6), QString()},
        {"an allowed device", QStringLiteral("sie_device_changed\t1\t1\t1\t2\tS\tAcme\tStick\tusb\t0\t/media/u/S\t0"),
         QString()},
        {"a blocked device", QStringLiteral("sie_device_changed\t1\t0\t1\t2\tS\tAcme \tStick\tusb\t0\t/media/u/S\t0"),
         QStringLiteral("Notification | ")},
        {"a disconnection", QStringLiteral("sie_device_changed\t2\t0\t1\t2\tS\tAcme\tStick\tusb\t\t\t0"), QString()},
        {"OCR", QStringLiteral("OCR_in_progress\t/home/u/scan.png"),
         QStringLiteral("OCR is in progress | Scanning file: /home/u/scan.png")},
        {"OCR done", QStringLiteral("OCR_done\tscan.png"), QStringLiteral("OCR finished | For file: scan.png")},
        {"transfer limit", QStringLiteral("transfer_limit\t%1 reached"), QStringLiteral("Notification | %1 reached")},
        {"a long read-only device",
         QStringLiteral("sie_device_changed\t1\t2\t1\t2\tS\tAcme\t%1\tusb\t0\t\t0").arg(longDevice),
         QStringLiteral("...")},
    };
    for (const Case& c : cases) {
        closeBox();
        tray->ExecuteCommand(c.push);
        const QString text = shown();
        if (c.expected.isEmpty()) {
            EXPECT_EQ(text, QString()) << c.what;
        } else if (c.expected == QLatin1String("...")) {
            EXPECT_TRUE(text.endsWith(QLatin1String("..."))) << c.what << ": " << text.toStdString();
            // 118 characters of message and cut device, the joining blank, "...".
            EXPECT_EQ(tray->CurrentMessageBox()->text().size(), 122) << c.what;
        } else {
            EXPECT_TRUE(text.startsWith(c.expected)) << c.what << ": " << text.toStdString();
        }
    }
    // The blocked device names the device and its mount point.
    closeBox();
    tray->ExecuteCommand(QStringLiteral("sie_device_changed\t1\t0\t1\t2\tS\tAcme \tStick\tusb\t0\t/media/u/S\t0"));
    EXPECT_TRUE(shown().endsWith(QLatin1String(" Acme  Stick (/media/u/S)")) ||
                shown().endsWith(QLatin1String(" Acme Stick (/media/u/S)")))
        << shown().toStdString();
    EXPECT_EQ(tray->CurrentMessageBox()->textFormat(), Qt::PlainText);

    // One box at a time: a second notification while it is open is dropped.
    tray->ExecuteCommand(QStringLiteral("OCR_done\tnext.png"));
    EXPECT_FALSE(shown().contains(QLatin1String("next.png")));
}

// Tray mode and "sie_show_notifier": whether the icon shows and whether it
// notifies.
TEST_F(SystemTrayIconTest, TrayModeAndShowNotifierDecideVisibilityAndNotifications) {
    struct Case {
        QString modeTray;
        QStringList pushes;
        bool visible, disabled;
    };
    const Case cases[] = {
        {QStringLiteral("1"), {}, true, false},
        {QString(), {}, true, false},  // empty counts as 1
        {QStringLiteral("2"), {}, true, true},
        {QStringLiteral("0"), {}, false, true},  // hidden, as "sie_show_notifier\t0"
        {QStringLiteral("1"), {QStringLiteral("sie_show_notifier\t0")}, false, true},
        {QStringLiteral("1"), {QStringLiteral("sie_show_notifier\t2")}, true, true},
        {QStringLiteral("0"), {QStringLiteral("sie_show_notifier\t1")}, true, false},
        {QStringLiteral("1"),
         {QStringLiteral("sie_show_notifier\tx"), QStringLiteral("sie_show_notifier\t3")},
         true,
         false},
    };
    for (const Case& c : cases) {
        OfflineAuthorizationDialog::ResetStartFlag();
        tray->setVisible(false);
        tray->DisableNotifications(false);
        start(c.modeTray);
        for (const QString& push : c.pushes) tray->ExecuteCommand(push);
        const std::string what = c.modeTray.toStdString() + " " + c.pushes.join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(tray->isVisible(), c.visible) << what;
        EXPECT_EQ(tray->NotificationsDisabled(), c.disabled) << what;
        closeBox();
        tray->ExecuteCommand(QStringLiteral("OCR_done\tx.png"));
        EXPECT_EQ(shown().isEmpty(), !c.visible || c.disabled) << what;
    }
}

TEST_F(SystemTrayIconTest, StartSlotAndPushesSwitchTheGuards) {
    QSignalSpy clipboardOn(tray.get(), &SystemTrayIcon::StartClipboardMonitoring);
    QSignalSpy clipboardOff(tray.get(), &SystemTrayIcon::StopClipboardMonitoring);
    QSignalSpy printOn(tray.get(), &SystemTrayIcon::StartPrintScreenMonitoring);
    QSignalSpy printOff(tray.get(), &SystemTrayIcon::StopPrintScreenMonitoring);
    qputenv("XDG_SESSION_TYPE", "x11");
    tray->NotifierStartSlot(QStringLiteral("1"), QStringLiteral("1"), QString());
    ASSERT_EQ(clipboardOn.size(), 1);
    EXPECT_FALSE(clipboardOn.at(0).at(0).toBool());
    EXPECT_EQ(printOn.size(), 0);
    EXPECT_EQ(printOff.size(), 1);
    tray->NotifierStartSlot(QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("1"));
    EXPECT_TRUE(clipboardOn.at(1).at(0).toBool());
    EXPECT_EQ(printOn.size(), 1);

    struct Case {
        const char* session;  // null: unset
        QString push;
        int on, off;
        bool paste;
    };
    const Case cases[] = {
        {"x11", QStringLiteral("clipboardMonitoring\t2"), 1, 0, true},
        {"wayland", QStringLiteral("clipboardMonitoring\t2"), 1, 0, false},
        {nullptr, QStringLiteral("clipboardMonitoring\t2"), 1, 0, false},
        {"x11", QStringLiteral("clipboardMonitoring\t1"), 1, 0, false},
        {"x11", QStringLiteral("clipboardMonitoring\t0"), 0, 1, false},
        {"x11", QStringLiteral("clipboardMonitoring\t3"), 0, 0, false},
        {"x11", QStringLiteral("clipboardMonitoring"), 0, 0, false},
    };
    for (const Case& c : cases) {
        if (c.session)
            qputenv("XDG_SESSION_TYPE", c.session);
        else
            qunsetenv("XDG_SESSION_TYPE");
        clipboardOn.clear();
        clipboardOff.clear();
        tray->ExecuteCommand(c.push);
        EXPECT_EQ(clipboardOn.size(), c.on) << c.push.toStdString();
        EXPECT_EQ(clipboardOff.size(), c.off) << c.push.toStdString();
        if (c.on == 1) {
            EXPECT_EQ(clipboardOn.at(0).at(0).toBool(), c.paste) << c.push.toStdString();
        }
    }
    qunsetenv("XDG_SESSION_TYPE");
}

// The screen-capture mode of every later system-information reply (asked
// for after new settings or policies) switches the print-screen guard; the
// same mode again changes nothing.
TEST_F(SystemTrayIconTest, LaterSystemInformationSwitchesThePrintScreenGuard) {
    QSignalSpy printOn(tray.get(), &SystemTrayIcon::StartPrintScreenMonitoring);
    QSignalSpy printOff(tray.get(), &SystemTrayIcon::StopPrintScreenMonitoring);
    start(QStringLiteral("1"));
    ASSERT_EQ(printOff.size(), 1);
    struct Case {
        QString reply;
        int on, off;  // counts so far
    } cases[] = {
        {QStringLiteral("mode_tray\t1\nprintScreenMonitoring\t1\n"), 1, 1},
        {QStringLiteral("printScreenMonitoring\t1\n"), 1, 1},
        {QStringLiteral("mode_tray\t1\n"), 1, 1},
        {QStringLiteral("printScreenMonitoring\t0\n"), 1, 2},
        {QStringLiteral("printScreenMonitoring\tx\n"), 1, 2},
        {QStringLiteral("printScreenMonitoring\t1\n"), 2, 2},
    };
    for (const Case& c : cases) {
        dialog->Process_GET_SYSTEMINFO(c.reply, QStringLiteral("GET_SYSTEMINFO"));
        EXPECT_EQ(printOn.size(), c.on) << c.reply.toStdString();
        EXPECT_EQ(printOff.size(), c.off) << c.reply.toStdString();
    }
}

// The pop-up opens for an incident up to 9 s old, only while pop-ups are
// on; the list refresh is debounced on the tray's clock.
TEST_F(SystemTrayIconTest, PolicyIncidentOpensThePopUpAndDebouncesTheRefresh) {
    useChannel();
    start(QStringLiteral("1"), true, true);
    requestsUpToMarker();
    const auto incident = [this](quint32 age, const QString& file) {
        const QString when = QDateTime::fromSecsSinceEpoch(now - age).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        return fields({QStringLiteral("policyIncident"), file, QStringLiteral("ssn"), QStringLiteral("x"), when,
                       QStringLiteral("gedit"), QStringLiteral("Text Editor"), QStringLiteral("ab12"),
                       QStringLiteral("PII"), QStringLiteral("123-45-6789")});
    };
    const std::vector<std::string> refresh = {"GET:POLICYINCIDENTS:" + pid};

    // 12 s old: the list is refreshed, no pop-up.
    tray->ExecuteCommand(incident(12, QStringLiteral("/old.txt")));
    EXPECT_TRUE(popUp.isHidden());
    EXPECT_TRUE(tray->NotificationsDisabled());
    EXPECT_EQ(requestsUpToMarker(), refresh);

    // 9 s old, 5 s later: the pop-up shows it, and the list is refreshed.
    now += 5;
    tray->ExecuteCommand(incident(9, QStringLiteral("/new.txt")));
    EXPECT_FALSE(popUp.isHidden());
    EXPECT_EQ(popUp.GetPolicyIncident().filePath, QStringLiteral("/new.txt"));
    EXPECT_EQ(popUp.GetPolicyIncident().state, 0);
    EXPECT_EQ(popUp.GetPolicyIncident().contentHash, QStringLiteral("ab12"));

    // 2 s later: deferred; a visible pop-up keeps its incident.
    now += 2;
    tray->ExecuteCommand(incident(0, QStringLiteral("/third.txt")));
    EXPECT_EQ(popUp.GetPolicyIncident().filePath, QStringLiteral("/new.txt"));
    EXPECT_EQ(requestsUpToMarker(), refresh);
    // Another 2 s: deferred again; the first timer finds the later deferral.
    now += 2;
    tray->ExecuteCommand(incident(0, QStringLiteral("/fourth.txt")));
    now += 3;
    tray->SingleShotRefreshPolicyIncidents();
    EXPECT_EQ(requestsUpToMarker(), std::vector<std::string>{});
    // The last timer, more than 4 s after the last deferral, refreshes.
    now += 2;
    tray->SingleShotRefreshPolicyIncidents();
    EXPECT_EQ(requestsUpToMarker(), refresh);
    // The timers themselves fire after 5.5 s; the clock has moved on, so the
    // next one refreshes once more, and later ones find it done.
    now += 60;
    QTest::qWait(SystemTrayIcon::kDeferredRefreshMs + 300);
    EXPECT_EQ(requestsUpToMarker(), refresh);
}

// With pop-ups off an incident leaves the tray mode's choice alone: mode 2
// (no notifications) stays quiet.
TEST_F(SystemTrayIconTest, AnIncidentWithPopUpsOffKeepsNotificationsAsTheTrayModeSays) {
    for (const auto& [mode, disabled] : {std::pair{"2", true}, std::pair{"1", false}}) {
        OfflineAuthorizationDialog::ResetStartFlag();
        start(QString::fromLatin1(mode), true, false);
        tray->ExecuteCommand(
            QStringLiteral("policyIncident\t/a\tssn\t0\t%1\tgedit\tText Editor\th\tPII\tm")
                .arg(QDateTime::fromSecsSinceEpoch(now).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))));
        EXPECT_EQ(tray->NotificationsDisabled(), disabled) << mode;
        EXPECT_TRUE(popUp.isHidden());
    }
}

TEST_F(SystemTrayIconTest, UpdatePoliciesBlinksOnTheNextRightsPushOnly) {
    // Without a channel: nothing sent, no blink.
    tray->UpdatePoliciesAction()->trigger();
    tray->ExecuteCommand(QStringLiteral("sie_get_rights\t0"));
    EXPECT_FALSE(tray->IsBlinking());
    EXPECT_EQ(dialog->serverConnectedLineEdit->text(), QStringLiteral("YES"));

    useChannel();
    start(QStringLiteral("1"));
    requestsUpToMarker();
    tray->UpdatePoliciesAction()->trigger();
    EXPECT_EQ(requestsUpToMarker(), std::vector<std::string>{"PUT:NOTIFIER_START:1"});
    tray->ExecuteCommand(QStringLiteral("sie_no_network\t0"));
    EXPECT_EQ(dialog->serverConnectedLineEdit->text(), QStringLiteral("NO"));
    tray->ExecuteCommand(QStringLiteral("sie_get_rights"));  // too few fields
    EXPECT_FALSE(tray->IsBlinking());
    tray->ExecuteCommand(QStringLiteral("sie_get_rights\t0"));
    EXPECT_TRUE(tray->IsBlinking());
    EXPECT_EQ(dialog->serverConnectedLineEdit->text(), QStringLiteral("YES"));
    EXPECT_FALSE(dialog->serverPolicyReceivedLineEdit->text().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return tray->IconState() == 2; }, 30000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tray->IsBlinking(); }, 30000));
    EXPECT_EQ(tray->IconState(), 0);
    // Once only.
    tray->ExecuteCommand(QStringLiteral("sie_get_rights\t0"));
    EXPECT_FALSE(tray->IsBlinking());
}

TEST_F(SystemTrayIconTest, APasteIsReportedForAClipboardVerdictThatIsNotBlockOnly) {
    useChannel();
    requestsUpToMarker();
    ThreatMessage verdict;
    verdict.fileName = QStringLiteral("Clipboard");
    verdict.threatName = QStringLiteral("credit-card");
    verdict.threatMatch = QStringLiteral("4556********1234");
    verdict.blocked = true;
    verdict.action = QStringLiteral("blocked");
    verdict.policyName = QStringLiteral("Cards");
    verdict.contentHash = QString(64, QLatin1Char('a'));

    // No verdict yet: nothing.
    tray->ShowPasteBlockedMessage(QStringLiteral("gedit"));
    EXPECT_EQ(requestsUpToMarker(), std::vector<std::string>{});

    tray->SetLastClipboardSlot(verdict);
    tray->ShowPasteBlockedMessage(QStringLiteral("gedit"));
    EXPECT_EQ(requestsUpToMarker(),
              std::vector<std::string>{"PUT:THREAT_MESSAGE:paste\t1\tcredit-card\t4556********1234"
                                       "\tPaste\tgedit\t0\tCards\t" +
                                       std::string(64, 'a') + "\t" + pid});
    EXPECT_EQ(tray->LastClipboardThreat().appName, QStringLiteral("gedit"));

    verdict.action = QStringLiteral("block-only");
    tray->SetLastClipboardSlot(verdict);
    tray->ShowPasteBlockedMessage(QStringLiteral("gedit"));
    verdict.action = QStringLiteral("blocked");
    tray->SetLastClipboardSlot(verdict);
    tray->ResetLastClipboardSlot();
    tray->ShowPasteBlockedMessage(QStringLiteral("gedit"));
    EXPECT_EQ(requestsUpToMarker(), std::vector<std::string>{});
}

TEST_F(SystemTrayIconTest, StartupDataIsRequestedInOrder) {
    useChannel();
    tray->RequestStartupData(false);
    EXPECT_EQ(requestsUpToMarker(), (std::vector<std::string>{"GET:SYSTEMINFO", "GET:CUSTOM:NOTIFICATIONS",
                                                              "GET:USERREMEDIATIONSETTINGS:" + pid}));
}

TEST_F(SystemTrayIconTest, TheLicenceIsCopiedIntoTheUsersDataFolderAndLinkedFromAbout) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ASSERT_TRUE(folder.startsWith(QString::fromStdString(dir.file("data"))));
    const QString path = folder + QStringLiteral("/license.htm");
    QFile resource(QStringLiteral(":/resources/docs/license.htm"));
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    const QByteArray expected = resource.readAll();
    // Twice: the second copy replaces the first.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(tray->License(false), QStringLiteral("file:///") + path);
        QFile copy(path);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        EXPECT_EQ(copy.readAll(), expected);
    }
    tray->About();
    tray->About();  // one box at a time
    QMessageBox* about = nullptr;
    int boxes = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("aboutBox") && widget->isVisible()) {
            about = qobject_cast<QMessageBox*>(widget);
            ++boxes;
        }
    }
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(about->text().contains(QCoreApplication::applicationName()));
    EXPECT_TRUE(about->text().contains(QCoreApplication::applicationVersion()));
    EXPECT_TRUE(about->text().contains(QStringLiteral("license.htm")));
    about->close();
    QTest::qWait(50);
}

TEST_F(SystemTrayIconTest, TheMenuAndThePushedLanguage) {
    const QList<QAction*> actions = tray->Menu()->actions();
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions.at(0)->text(), QStringLiteral("&About %1").arg(QCoreApplication::applicationName()));
    EXPECT_TRUE(actions.at(1)->isSeparator());
    EXPECT_EQ(actions.at(2)->text(), QStringLiteral("&Update Policies Now"));
    EXPECT_EQ(actions.at(4)->text(), QStringLiteral("&Ombrexa Client"));
    EXPECT_TRUE(actions.at(4)->font().bold());
    EXPECT_EQ(tray->contextMenu(), tray->Menu());

    // The daemon's language is stored; a non-number changes nothing.
    tray->ExecuteCommand(QStringLiteral("language\t5"));
    EXPECT_EQ(QSettings(QStringLiteral("Quorvex"), QStringLiteral("Ombrexa"))
                  .value(QStringLiteral("defaultLanguage"))
                  .toInt(),
              5);
    tray->ExecuteCommand(QStringLiteral("language\tfr"));
    EXPECT_EQ(QSettings(QStringLiteral("Quorvex"), QStringLiteral("Ombrexa"))
                  .value(QStringLiteral("defaultLanguage"))
                  .toInt(),
              5);
    // Applied only while the user chose the daemon's language (selection 1):
    // index 1 is French.
    tray->changeCurrentLanguageSlot(1);
    tray->ExecuteCommand(QStringLiteral("language\t1"));
    EXPECT_EQ(QLocale().name(), LocaleFromLanguageIndex(1).name());
}

}  // namespace
