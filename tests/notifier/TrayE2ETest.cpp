// The notifier's assembly against the built daemon and the mock management
// server: the tray's policy update, the server's settings, a pushed policy
// incident and the lost server. The notifier's objects run in a copy of this
// binary at the notifier's path (NotifierClient.FollowsTheDaemonAndTheServer),
// so that the test can look into them.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QSettings>
#include <QTest>
#include <fstream>
#include <string>

#include "NotifierTest.h"
#include "TestUtil.h"
#include "notifier/Application.h"
#include "notifier/NotifierAssembly.h"
#include "notifier/OfflineAuthorizationDialog.h"
#include "notifier/PolicyIncidentDialog.h"
#include "notifier/SystemTrayIcon.h"

using namespace kvx::test;
using namespace kvx::notifier;

namespace {

const char kClientTray[] = "KVX_CLIENT_TRAY";
// Written by the client once its update is through; the test then pushes an
// incident and takes the server away.
const char kUpdatedMarker[] = "/var/tmp/kvx-client/updated";
const char kPushedFile[] = "/home/u/Documents/pushed.txt";

class TrayE2ETest : public NotifierServerTest {
protected:
    std::string daemonOptions() const override {
        return serverOptions("filter_ql=\nmode.tray=1\nshow.messagebox.notifications=1\npolicy_incident.popup=1\n");
    }
    bool startsDaemonInSetUp() const override { return false; }
};

TEST_F(TrayE2ETest, UpdateSettingsIncidentAndLostServerReachTheTray) {
    // Every ping brings the server's settings (language 2, tray mode 2), also
    // when the daemon holds them: each one changes the configuration.
    serve({R"({"soap_method": "Ping", "reply": {"every_ping": true, "soap": {"method": "Ping", "items": {"actions": [],
               "SettingsResponse": {"language": "2", "mode.tray": "2"}, "SettingsHash": "HS1"}}}})"});
    startDaemon();
    ASSERT_TRUE(waitForRequests("Ping", 2)) << logSinceStart();
    // The user cannot create files here: the marker waits, empty, writable.
    std::ofstream(kUpdatedMarker, std::ios::trunc).flush();
    chmod(kUpdatedMarker, 0666);
    auto client = startClient(kNotifierPath, "FollowsTheDaemonAndTheServer", {std::string(kClientTray) + "=1"});
    ASSERT_TRUE(client);
    if (!eventually([] { return !readFile(kUpdatedMarker).empty(); })) {
        ADD_FAILURE() << "no update";
        finishClient(*client);
        FAIL() << logSinceStart();
    }

    const std::string now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString();
    EXPECT_TRUE(push(std::string("policyIncident\\t") + kPushedFile + "\\tssn\\t0\\t" + now +
                     "\\tgedit\\tText Editor\\tab12\\tPII\\t123-45-6789"));
    // The server goes away: the daemon tells the notifier.
    m_server->setRules({R"({"reply": {"action": "reset"}})"});
    EXPECT_TRUE(finishClient(*client));

    const std::string log = logSinceStart();
    EXPECT_EQ(
        missingInOrder(log, {"Received: 'PUT:NOTIFIER_START..'", "sent notification: 'sie_get_rights",
                             "Received: 'GET:POLICYINCIDENTS..'", "sent notification: 'sie_no_network..., 16 bytes'"}),
        "");
}

// Run by TrayE2ETest from a copy of this binary, as the console user.
TEST(NotifierClient, FollowsTheDaemonAndTheServer) {
    if (!getenv(kClientTray)) GTEST_SKIP() << "started by TrayE2ETest only";
    InitApplicationInfo();
    NotifierAssembly notifier(nullptr);
    SystemTrayIcon& tray = notifier.Tray();
    OfflineAuthorizationDialog& dialog = notifier.ClientDialog();
    QSettings settings(QStringLiteral("Quorvex"), QStringLiteral("Ombrexa"));

    // Started by the daemon's system information.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray.isVisible(); }, 30000));
    // What the pushes must change back.
    tray.setVisible(false);
    tray.DisableNotifications(false);
    dialog.SaveDefaultLanguage(0);
    dialog.serverPolicyReceivedLineEdit->clear();

    tray.UpdatePoliciesAction()->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return tray.IsBlinking(); }, 30000));
    EXPECT_FALSE(dialog.serverPolicyReceivedLineEdit->text().isEmpty());
    EXPECT_EQ(dialog.serverConnectedLineEdit->text(), QStringLiteral("YES"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return settings.value(QStringLiteral("defaultLanguage")).toInt() == 2 && tray.isVisible() &&
                   tray.NotificationsDisabled();
        },
        30000))
        << settings.value(QStringLiteral("defaultLanguage")).toInt() << tray.isVisible();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tray.IsBlinking() && tray.IconState() == 0; }, 30000));
    {
        QFile marker(QString::fromLatin1(kUpdatedMarker));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly | QIODevice::Truncate));
        marker.write("updated\n");
    }

    // The pushed incident opens the pop-up.
    EXPECT_TRUE(QTest::qWaitFor([&] { return notifier.PopUp().isVisible(); }, 30000));
    EXPECT_EQ(notifier.PopUp().GetPolicyIncident().filePath, QString::fromLatin1(kPushedFile));
    EXPECT_EQ(notifier.PopUp().GetPolicyIncident().contentHash, QStringLiteral("ab12"));

    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.serverConnectedLineEdit->text() == QStringLiteral("NO"); }, 60000));
}

}  // namespace
