// kvx-client against the built daemon, as the console user of a private
// system bus, on an Xvfb display (NotifierTest.h). Checks that need the
// notifier's own objects run from a copy of this binary at the notifier's
// path (the NotifierClient tests, which skip unless started that way).

#include <gtest/gtest.h>

#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "NotifierTest.h"
#include "TestUtil.h"
#include "db/SqliteCli.h"
#include "notifier/Application.h"
#include "notifier/ClientDialogTestSupport.h"
#include "notifier/CommunicationThread.h"
#include "notifier/CustomNotifications.h"
#include "notifier/LocalServer.h"
#include "notifier/NotifierAssembly.h"
#include "notifier/OfflineAuthorizationDialog.h"
#include "notifier/PolicyIncidentDialog.h"
#include "notifier/PolicyIncidentWidget.h"
#include "notifier/SystemTrayIcon.h"

using namespace kvx::test;

namespace {

const char kClientRequest[] = "KVX_CLIENT_REQUEST";
const char kClientExpected[] = "KVX_CLIENT_EXPECTED";
const char kClientPopUp[] = "KVX_CLIENT_POPUP";
const char kClientDialog[] = "KVX_CLIENT_DIALOG";
const char kClientTexts[] = "KVX_CLIENT_TEXTS";
const char kClientSquatted[] = "KVX_CLIENT_SQUATTED";
// Written by the squatted client once it has reported the path.
const char kReportedMarker[] = "/var/tmp/kvx-client/squat-reported";

// The incident the pop-up client justifies and refuses, and what it types
// (a line break in it).
const PolicyIncidentRecord kIncident(QStringLiteral("/home/u/Documents/Pl\u00e4n.docx"), QStringLiteral("ssn"), 1,
                                     QStringLiteral("2026-12-13 09:30:00"), QStringLiteral("gedit"),
                                     QStringLiteral("Text Editor"), QStringLiteral("0123abcd"), QStringLiteral("PII"),
                                     QStringLiteral("123-45-6789"));
const char kTyped[] = "The customer asked for it\nticket 4711";

// The options the daemon runs with, and its GET:SYSTEMINFO reply for them.
const char kOptions[] =
    "admin.email=it@example.com\n"
    "admin.name=Zo\xc3\xab Desk\n"
    "filter_ql=\n"
    "notif.msgCfThreat=%4 '%2' in %3 was %1\n"
    "notif.msgPanicMode=Panic without its placeholder\n"
    "notif.titleCfThreat=1:Careful\n"
    "ws_port=8443\n";
const char kSystemInfo[] =
    "last_connected\tNever\n"
    "admin_phone\t\nadmin_email\tit@example.com\nadmin_name\tZo\xc3\xab Desk\nmachine_readableId\t\n"
    "department_code\t\nmachine_location\t\nuser_employeeId\t\nuser_phone\t\nuser_email\t\nuser_team\t\n"
    "client_editable\t\nmandatory_justification\t\nws_server\t\nws_port\t8443\n"
    "mode_tray\t1\nclipboardMonitoring\t0\nprintScreenMonitoring\t0\nshow_messagebox_notifications\t0\n"
    "active_cap_policies\t0\nshow_request_otp_widget\t1\nshow_authorize_widget\t1\n"
    "policy_incident_enforce_popup\t0\npolicy_incident_popup\t0\n";

class NotifierE2ETest : public NotifierTest {
protected:
    std::string daemonOptions() const override { return kOptions; }

    // Sends `request` through the notifier's channel from `path` as `user`
    // and expects `reply`; true when it came.
    bool clientGets(const std::string& path, const std::string& request, const std::string& reply, uid_t user = 0) {
        const std::string expected = "/var/tmp/kvx-client/expected-reply";
        std::ofstream(expected, std::ios::binary) << reply;
        chmod(expected.c_str(), 0644);
        return runClient(path, "GetsTheExpectedReply",
                         {std::string(kClientRequest) + "=" + request, std::string(kClientExpected) + "=" + expected},
                         user);
    }
};

TEST_F(NotifierE2ETest, StartsWithItsThreeRequestsInOrderAndListensForPushes) {
    BackgroundProcess& notifier = startNotifier();
    ASSERT_TRUE(waitForListening()) << readFile(notifierOutput());
    ASSERT_TRUE(eventually([&] { return received("GET:USERREMEDIATIONSETTINGS") == 1; })) << logSinceStart();
    const std::string log = logSinceStart();
    EXPECT_EQ(missingInOrder(
                  log, {"Received: 'GET:SYSTEMINFO..', 14 bytes", "Replied: ", "Received: 'GET:CUSTOM..', 24 bytes",
                        "Received: 'GET:USERREMEDIATIONSETTINGS..', " +
                            std::to_string(28 + std::to_string(notifier.pid()).size()) + " bytes"}),
              "");
    EXPECT_EQ(log.find("unauthorized"), std::string::npos) << log;

    // The socket is the user's alone, and takes the daemon's pushes.
    struct stat st;
    ASSERT_EQ(lstat(notifierSocket().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid());
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_TRUE(push("sie_get_rights\\t0"));
    EXPECT_TRUE(push("The unauthorized device: Acme, Stick was connected to this computer."));
    // Another user cannot even connect.
    const RunResult other =
        runToEnd({KVX_PROBE_BINARY, "send", notifierSocket(), "clipboardMonitoring\\t0", "--uid", "1501"});
    EXPECT_EQ(other.exitCode(), EACCES);
}

TEST_F(NotifierE2ETest, ASecondCopyExitsAtOnceAndAKilledCopyDoesNotBlockTheNext) {
    BackgroundProcess& first = startNotifier();
    ASSERT_TRUE(waitForListening()) << readFile(notifierOutput());
    ASSERT_TRUE(eventually([&] { return received("GET:USERREMEDIATIONSETTINGS") == 1; }));

    // A second copy of the same user: exit code 0, nothing sent.
    auto second = runAsUser({kNotifierPath}, {}, notifierOutput());
    const int status = second->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(received("GET:SYSTEMINFO"), 1u);
    EXPECT_TRUE(push("sie_get_rights\\t0"));  // the first still listens

    // Killed: its lock and socket stay behind; the next copy starts anyway.
    kill(first.pid(), SIGKILL);
    first.wait();
    ASSERT_TRUE(exists(notifierSocket()));
    EXPECT_FALSE(push("sie_get_rights\\t0"));
    startNotifier();
    ASSERT_TRUE(eventually([&] { return received("GET:USERREMEDIATIONSETTINGS") == 2; })) << logSinceStart();
    ASSERT_TRUE(waitForListening());
    EXPECT_TRUE(eventually([&] { return push("sie_get_rights\\t0"); }));
}

TEST_F(NotifierE2ETest, ASilentClientDoesNotHoldUpTheDaemonsPushes) {
    startNotifier();
    ASSERT_TRUE(waitForListening()) << readFile(notifierOutput());
    // A root peer that connects and sends nothing; it stays until its input
    // closes. The daemon's push waits 15 s at most for the notifier's close:
    // a notifier stuck on the silent peer would make it fail.
    Child silent;
    ASSERT_TRUE(silent.start({KVX_PROBE_BINARY, "silent", notifierSocket()}));
    ASSERT_EQ(silent.readLine(), "connected");
    EXPECT_TRUE(push("refreshOtpDevices"));
    EXPECT_TRUE(push("language\\t3"));
    silent.closeInput();
    EXPECT_EQ(silent.readLine(), "open");  // the notifier still waits for its message
}

// Another user of the computer binds the notifier's socket path before the
// notifier starts: the notifier leaves that socket, reports the path (one
// ERROR line, one message box), and takes the path once it is free
// (NotifierClient.ReportsTheSquattedPath).
class SquattedPathE2ETest : public NotifierTest {
protected:
    std::string daemonOptions() const override { return "filter_ql=\nmode.tray=1\nshow.messagebox.notifications=1\n"; }
};

TEST_F(SquattedPathE2ETest, AnotherUsersSocketIsReportedAndThePathTakenOnceFree) {
    TestConsoleUser squatter(*m_paths, "kvxsquat", uid() + 1);
    ASSERT_TRUE(squatter.ok());
    const std::string path = notifierSocket();
    const std::string other = std::to_string(squatter.uid());
    const RunResult bound =
        runToEnd({"/usr/bin/setpriv", "--reuid", other, "--regid", other, "--clear-groups", "/usr/bin/python3", "-c",
                  "import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])", path});
    ASSERT_EQ(bound.exitCode(), 0) << bound.output;
    ASSERT_TRUE(kvx::isSocketOwnedBy(path, squatter.uid()));
    std::ofstream(kReportedMarker, std::ios::trunc).flush();
    chmod(kReportedMarker, 0666);

    auto client =
        startClient(kNotifierPath, "ReportsTheSquattedPath", {std::string(kClientSquatted) + "=" + path + "|" + other});
    ASSERT_TRUE(client);
    const bool reported = eventually([] { return !readFile(kReportedMarker).empty(); });
    // The other user's socket stayed; now it goes, and the notifier's comes.
    EXPECT_TRUE(kvx::isSocketOwnedBy(path, squatter.uid()));
    EXPECT_EQ(unlink(path.c_str()), 0);
    if (reported) {
        EXPECT_TRUE(waitForListening());
        EXPECT_TRUE(push("sie_get_rights\\t0"));
    }
    EXPECT_TRUE(finishClient(*client));
    EXPECT_TRUE(reported);
}

// Run by SquattedPathE2ETest from a copy of this binary, as the console user.
TEST(NotifierClient, ReportsTheSquattedPath) {
    const char* given = getenv(kClientSquatted);
    if (!given) GTEST_SKIP() << "started by SquattedPathE2ETest only";
    const QStringList fields = QString::fromUtf8(given).split(QLatin1Char('|'));
    ASSERT_EQ(fields.size(), 2);
    const QString path = fields[0];
    kvx::test::LogCapture log;
    kvx::notifier::InitApplicationInfo();
    kvx::notifier::NotifierAssembly notifier(nullptr);
    // Tried again every 30 s in the notifier; sooner here.
    notifier.Server().setRetryIntervalMs(200);
    kvx::notifier::SystemTrayIcon& tray = notifier.Tray();

    // The notice comes with the daemon's start data, as a message box.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QMessageBox* box = tray.CurrentMessageBox();
            return box && box->isVisible();
        },
        60000));
    EXPECT_EQ(tray.CurrentMessageBox()->text(),
              QStringLiteral("notifications are unavailable: ") + path + QStringLiteral(" belongs to another user"));
    tray.CurrentMessageBox()->hide();
    EXPECT_FALSE(notifier.Server().isListening());
    const std::string line = "ERROR notifications are unavailable: " + path.toStdString() +
                             " belongs to another user (uid: " + fields[1].toStdString() + ")";
    EXPECT_EQ(log.count(line), 1u) << log.text();
    QLineEdit* policyReceived = notifier.ClientDialog().serverPolicyReceivedLineEdit;
    policyReceived->clear();
    {
        QFile marker(QString::fromLatin1(kReportedMarker));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly | QIODevice::Truncate));
        marker.write("reported\n");
    }

    // Free again: the notifier listens and takes the daemon's pushes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifier.Server().isListening(); }, 60000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !policyReceived->text().isEmpty(); }, 60000));
    EXPECT_FALSE(tray.CurrentMessageBox()->isVisible());
    EXPECT_EQ(log.count(line), 1u);
}

TEST_F(NotifierE2ETest, TheDaemonAnswersTheNotifiersPathRunByTheConsoleUserOnly) {
    EXPECT_TRUE(clientGets(kNotifierPath, "GET:SYSTEMINFO", kSystemInfo));
    EXPECT_EQ(logSinceStart().find("unauthorized"), std::string::npos);
    EXPECT_TRUE(clientGets(kOtherPath, "GET:SYSTEMINFO", ""));
    EXPECT_TRUE(waitForLog("is unauthorized.", m_logStart)) << logSinceStart();
    // The notifier's path, but not the console user.
    EXPECT_TRUE(clientGets(kNotifierPath, "GET:SYSTEMINFO", "", uid() + 1));
    EXPECT_TRUE(waitForLog("runs as uid: " + std::to_string(uid() + 1), m_logStart)) << logSinceStart();
}

// At its start the notifier says on its standard error why the daemon gave
// it no answer: a user without the local session is refused, and a daemon
// that is not running is named as such.
TEST_F(NotifierE2ETest, TheNotifierSaysWhyTheDaemonDoesNotAnswer) {
    struct Case {
        const char* name;
        bool daemonRunning;
        uid_t user;
        std::string said;
    } cases[] = {
        {"not the console user", true, uid() + 1,
         "kvx-client: the daemon refused this notifier: it answers only root or the user of the active local login "
         "session, not uid " +
             std::to_string(uid() + 1)},
        {"no daemon", false, uid(), "kvx-client: no daemon answers at /var/run/com.quorvex.kvxd.socket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.daemonRunning) {
            EXPECT_EQ(stopDaemon(), 0);
        }
        unlink(notifierOutput().c_str());
        auto notifier = runAs(c.user, {kNotifierPath}, {}, notifierOutput());
        EXPECT_TRUE(eventually([&] { return readFile(notifierOutput()).find(c.said) != std::string::npos; }))
            << readFile(notifierOutput());
        kill(notifier->pid(), SIGTERM);
        notifier->wait();
    }
}

// The table of monitored applications: none while the scanner configuration
// names none.
TEST_F(NotifierE2ETest, TheDaemonNamesTheMonitoredApplications) {
    EXPECT_TRUE(clientGets(kNotifierPath, "GET:MONITORED_APP:", "monitored_app\n"));
}

// The pop-up's justification and refusal reach the daemon whole. The daemon
// records no policy incident yet, so it answers the justification "FAILED"
// and the refusal with nothing (NotifierClient.UsesThePopUp).
TEST_F(NotifierE2ETest, ThePopUpsJustificationAndRefusalReachTheDaemon) {
    pid_t client = 0;
    ASSERT_TRUE(runClient(kNotifierPath, "UsesThePopUp", {std::string(kClientPopUp) + "=1"}, 0, &client));
    const std::string justification =
        "PUT:BUSINESS_JUSTIFICATION:2026-12-13 09:30:00\tgedit\t/home/u/Documents/Pl\xc3\xa4n.docx\t"
        "The customer asked for it ticket 4711";
    const std::string cancel =
        "PUT:THREAT_MESSAGE:userRemediationCancel\t2\tssn\t123-45-6789\t/home/u/Documents/Pl\xc3\xa4n.docx\tgedit\t0\t"
        "PII\t0123abcd\t" +
        std::to_string(client);
    const std::string log = logSinceStart();
    EXPECT_EQ(missingInOrder(
                  log, {"Received: 'PUT:BUSINESS_JUSTIFICATION..', " + std::to_string(justification.size()) + " bytes",
                        "Received: 'PUT:THREAT_MESSAGE..', " + std::to_string(cancel.size()) + " bytes",
                        "Received: 'PUT:THREAT_MESSAGE..', " + std::to_string(cancel.size()) + " bytes"}),
              "");
    EXPECT_EQ(received("PUT:THREAT_MESSAGE"), 2u);
    EXPECT_EQ(log.find("unauthorized"), std::string::npos) << log;
}

// The client dialog against a daemon whose options let the user edit their
// details and record event 43.
class ClientDialogE2ETest : public NotifierE2ETest {
protected:
    std::string daemonOptions() const override {
        return "admin.email=it@example.com\n"
               "admin.name=Zo\xc3\xab Desk\n"
               "client.editable=1\n"
               "clipboardMonitoring=1\n"
               "filter_ql=43\n"
               "mode.tray=2\n"
               "ws_port=8443\n"
               "ws_server=dlp.example.com\n";
    }
};

// The page shows the daemon's options, and Save stores what was typed
// (NotifierClient.UsesTheClientDialog reads it back).
TEST_F(ClientDialogE2ETest, ThePageShowsTheOptionsAndSaveStoresTheUsersDetails) {
    ASSERT_TRUE(runClient(kNotifierPath, "UsesTheClientDialog", {std::string(kClientDialog) + "=1"}));
    EXPECT_NE(options().find("user.employeeId=E42\n"), std::string::npos) << options();
    EXPECT_NE(options().find("user.team=Blue\n"), std::string::npos) << options();
    EXPECT_EQ(sqliteCli(kDatabasePath, "SELECT count(*) FROM events_log WHERE event_type = 43"), "1\n");
}

// At login the daemon may not answer yet: the dialog asks again until it
// does, and the start signal then comes once, with the daemon's values
// (NotifierClient.WaitsForTheDaemon).
TEST_F(ClientDialogE2ETest, WithTheDaemonStartedLaterTheStartSignalStillComesOnce) {
    ASSERT_EQ(stopDaemon(), 0);
    auto client = startClient(kNotifierPath, "WaitsForTheDaemon", {std::string(kClientDialog) + "=1"});
    ASSERT_TRUE(client);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    startDaemon();
    EXPECT_TRUE(finishClient(*client));
}

// Run by ClientDialogE2ETest from a copy of this binary, as the console user.
TEST(NotifierClient, UsesTheClientDialog) {
    if (!getenv(kClientDialog)) GTEST_SKIP() << "started by ClientDialogE2ETest only";
    ClientDialogOnTheChannel client;
    auto& dialog = client.dialog;
    auto& started = client.started;
    dialog.RefreshData();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(dialog.informationNavButton, Qt::LeftButton);
    ASSERT_EQ(dialog.stackedWidget->currentWidget(), dialog.informationContentPage);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.size() == 1; }, 20000));
    EXPECT_EQ(started.at(0).at(0).toString(), QStringLiteral("2"));
    EXPECT_EQ(started.at(0).at(1).toString(), QStringLiteral("1"));
    EXPECT_EQ(dialog.adminLineEdit->text(), QStringLiteral("Zo\u00eb Desk"));
    EXPECT_EQ(dialog.adminEmailLineEdit->text(), QStringLiteral("it@example.com"));
    EXPECT_EQ(dialog.serverIpPortLineEdit->text(), QStringLiteral("dlp.example.com:8443"));
    EXPECT_EQ(dialog.employeeIdLineEdit->text(), QString());
    // What the reply set; whether the window is still mapped is the desktop's business.
    ASSERT_FALSE(dialog.computerInfoSaveButton->isHidden())
        << "read-only " << dialog.employeeIdLineEdit->isReadOnly() << ", dialog visible " << dialog.isVisible();

    const std::pair<QLineEdit*, const char*> typed[] = {{dialog.employeeIdLineEdit, "E42"},
                                                        {dialog.phoneLineEdit, "555 0101"},
                                                        {dialog.emailLineEdit, "u@example.com"},
                                                        {dialog.teamLineEdit, "Blue"}};
    for (const auto& [field, text] : typed) QTest::keyClicks(field, QString::fromLatin1(text));
    QTest::mouseClick(dialog.computerInfoSaveButton, Qt::LeftButton);
    // Read back: the save goes before the new request on the one channel.
    for (const auto& [field, text] : typed) field->clear();
    dialog.RefreshSystemInfo();
    for (const auto& [field, text] : typed)
        EXPECT_TRUE(QTest::qWaitFor([&, f = field, x = text] { return f->text() == QString::fromLatin1(x); }, 20000))
            << text;
    EXPECT_EQ(started.size(), 1);
}

// The notification texts from the daemon's options: a message without its
// placeholders is not taken, one with them is, "1:" goes
// (NotifierClient.TakesTheNotificationTexts).
TEST_F(NotifierE2ETest, TheNotificationTextsComeFromTheDaemonsOptions) {
    EXPECT_TRUE(runClient(kNotifierPath, "TakesTheNotificationTexts", {std::string(kClientTexts) + "=1"}));
}

// Run by NotifierE2ETest from a copy of this binary, as the console user.
TEST(NotifierClient, TakesTheNotificationTexts) {
    if (!getenv(kClientTexts)) GTEST_SKIP() << "started by NotifierE2ETest only";
    kvx::notifier::CommunicationThread channel;
    kvx::notifier::CustomNotifications store;
    store.SetCommunicationThread(&channel);
    store.RequestCustomNotifications();
    auto get = [&](int kind, const char* key) {
        QString text;
        store.GetText(kind, QString::fromLatin1(key), text);
        return text.toStdString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return get(0, "notif.titleCfThreat") == "Careful"; }, 20000));
    EXPECT_EQ(get(1, "notif.msgCfThreat"), "%4 '%2' in %3 was %1");
    EXPECT_EQ(get(1, "notif.msgPanicMode"), "%1 entered the panic mode.\nYour devices have been blocked.");
}

// Run by NotifierE2ETest from a copy of this binary, as the console user.
TEST(NotifierClient, UsesThePopUp) {
    if (!getenv(kClientPopUp)) GTEST_SKIP() << "started by NotifierE2ETest only";
    using kvx::notifier::PolicyIncidentDialog;
    kvx::notifier::CommunicationThread channel;
    QObject context;
    std::vector<std::pair<QString, QString>> replies;  // class, text
    QObject::connect(&channel, &kvx::notifier::CommunicationThread::SendResponse, &context,
                     [&](QString response, QString responseClass) { replies.emplace_back(responseClass, response); });
    PolicyIncidentDialog dialog;
    dialog.SetCommunicationThread(&channel);
    dialog.SetPolicyIncident(kIncident);
    kvx::notifier::PolicyIncidentWidget* widget = dialog.Widget();

    // "Other" and a justification of two lines.
    dialog.show();
    widget->reasonComboBox->setCurrentIndex(2);
    const QStringList lines = QString::fromUtf8(kTyped).split(QLatin1Char('\n'));
    QTest::keyClicks(widget->justificationTextEdit, lines[0]);
    QTest::keyClick(widget->justificationTextEdit, Qt::Key_Return);
    QTest::keyClicks(widget->justificationTextEdit, lines[1]);
    QTest::mouseClick(widget->authorizeButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == 1; }, 20000));
    EXPECT_EQ(replies[0], std::make_pair(QStringLiteral("PUT_BUSINESSJUSTIFICATION"), QStringLiteral("FAILED")));
    EXPECT_FALSE(dialog.isVisible());

    // Cancel, then the window's close button: no reply to either.
    dialog.show();
    QTest::mouseClick(widget->cancelButton, Qt::LeftButton);
    dialog.show();
    dialog.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return replies.size() == 3; }, 20000));
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(replies[i], std::make_pair(QStringLiteral("PUT_THREATMESSAGE"), QString()));
    }
}

// Run by NotifierE2ETest from a copy of this binary, as the console user.
TEST(NotifierClient, GetsTheExpectedReply) {
    const char* request = getenv(kClientRequest);
    const char* expectedFile = getenv(kClientExpected);
    if (!request || !expectedFile) GTEST_SKIP() << "started by NotifierE2ETest only";
    kvx::notifier::CommunicationThread channel;
    QObject context;
    std::vector<QString> replies;
    QObject::connect(&channel, &kvx::notifier::CommunicationThread::SendResponse, &context,
                     [&](QString response, QString) { replies.push_back(response); });
    channel.SendRequest(QString::fromUtf8(request), QStringLiteral("GET_SYSTEMINFO"), 2500);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !replies.empty(); }, 20000));
    EXPECT_EQ(replies[0].toStdString(), readFile(expectedFile));
}

// Run by ClientDialogE2ETest from a copy of this binary, as the console user.
TEST(NotifierClient, WaitsForTheDaemon) {
    if (!getenv(kClientDialog)) GTEST_SKIP() << "started by ClientDialogE2ETest only";
    ClientDialogOnTheChannel client;
    auto& dialog = client.dialog;
    auto& started = client.started;
    dialog.RefreshSystemInfo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.size() == 1; }, 60000));
    EXPECT_EQ(started.at(0).at(0).toString(), QStringLiteral("2"));
    EXPECT_EQ(dialog.adminLineEdit->text(), QStringLiteral("Zo\u00eb Desk"));
    QTest::qWait(3000);
    EXPECT_EQ(started.size(), 1);
}

}  // namespace
