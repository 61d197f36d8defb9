// Pictures of the notifier for the documentation (scripts/screenshots.sh):
// the built daemon with a content policy from the mock server, trayer as the
// tray, the notifier's objects in a copy of this binary on the X display
// (NotifierClient.TakesScreenshots), each picture the whole screen taken with
// ImageMagick's import. Skipped unless KVX_SCREENSHOTS_DIR names the folder
// for the pictures.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <string>
#include <vector>

#include "NotifierTest.h"
#include "TestUtil.h"
#include "notifier/Application.h"
#include "notifier/CardPolicy.h"
#include "notifier/NotifierAssembly.h"
#include "notifier/OfflineAuthorizationDialog.h"
#include "notifier/PolicyIncidentDialog.h"
#include "notifier/SystemTrayIcon.h"

using namespace kvx::test;
using namespace kvx::notifier;

namespace {

const char kClientShots[] = "KVX_CLIENT_SHOTS";
const char kShotsFolder[] = "/var/tmp/kvx-client/shots";
const char* const kPictures[] = {"tray-menu",
                                 "dialog-device-control",
                                 "dialog-device-request",
                                 "dialog-content-aware",
                                 "dialog-information",
                                 "policy-incident-popup",
                                 "message-box"};

class ScreenshotsE2ETest : public NotifierServerTest {
protected:
    std::string daemonOptions() const override {
        return serverOptions(
            "filter_ql=28,29\nclipboardMonitoring=1\nmode.tray=1\nshow.messagebox.notifications=1\n"
            "policy_incident.popup=1\nadmin.name=IT Desk\nadmin.email=it@example.com\n");
    }
    bool startsDaemonInSetUp() const override { return false; }
    std::string screenSize() const override { return "1280x800x24"; }
};

TEST_F(ScreenshotsE2ETest, TakesTheDocumentationPictures) {
    const char* target = getenv("KVX_SCREENSHOTS_DIR");
    if (!target) GTEST_SKIP() << "KVX_SCREENSHOTS_DIR is not set";
    if (access("/usr/bin/import", X_OK) != 0) GTEST_SKIP() << "ImageMagick is not installed";
    serve({reply::pingRule(cardPolicyReply("Cards", "1"))});
    startDaemon();
    waitForPolicy("Cards");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(startTrayHost()) << trayHostState();
    makeFolders(kShotsFolder, 0777);
    chmod(kShotsFolder, 0777);
    // The widgets draw without OpenGL. With Qt's GLX support Mesa's software
    // driver is loaded and unloaded again at exit, and what it kept is then
    // reported as leaked, which fails the client.
    ASSERT_TRUE(runClient(kNotifierPath, "TakesScreenshots",
                          {std::string(kClientShots) + "=1", "QT_QPA_PLATFORM=xcb", "QT_XCB_GL_INTEGRATION=none",
                           "XDG_SESSION_TYPE=x11"}));
    makeFolders(target, 0755);
    for (const char* name : kPictures) {
        const std::string from = std::string(kShotsFolder) + "/" + name + ".png";
        const std::string to = std::string(target) + "/" + name + ".png";
        ASSERT_TRUE(exists(from)) << name;
        // Not blank: more than one colour.
        const std::string colours = toolOutput({"/usr/bin/identify", "-format", "%k", from});
        EXPECT_GT(std::atoi(colours.c_str()), 1) << name;
        std::ofstream(to, std::ios::binary | std::ios::trunc) << readFile(from);
    }
}

void shot(const char* name) {
    QTest::qWait(700);
    const QString path = QStringLiteral("%1/%2.png").arg(QString::fromLatin1(kShotsFolder), QString::fromLatin1(name));
    EXPECT_EQ(
        QProcess::execute(QStringLiteral("/usr/bin/import"), {QStringLiteral("-window"), QStringLiteral("root"), path}),
        0)
        << name;
}

// Run by ScreenshotsE2ETest from a copy of this binary, as the console user.
TEST(NotifierClient, TakesScreenshots) {
    if (!getenv(kClientShots)) GTEST_SKIP() << "started by ScreenshotsE2ETest only";
    InitApplicationInfo();
    ApplyApplicationStyle(*qApp);
    NotifierAssembly notifier(nullptr);
    SystemTrayIcon& tray = notifier.Tray();
    OfflineAuthorizationDialog& dialog = notifier.ClientDialog();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray.isVisible() && tray.geometry().isValid(); }, 30000));

    tray.Menu()->popup(tray.geometry().bottomLeft());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tray.Menu()));
    shot("tray-menu");
    tray.Menu()->hide();

    tray.ClientAction()->trigger();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.move(20, 40);
    QTest::mouseClick(dialog.deviceControlNavButton, Qt::LeftButton);
    shot("dialog-device-control");
    QTest::mouseClick(dialog.dcRequestOtpActionButton, Qt::LeftButton);
    shot("dialog-device-request");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.capNavButton->isVisible(); }, 30000));
    QTest::mouseClick(dialog.capNavButton, Qt::LeftButton);
    shot("dialog-content-aware");
    QTest::mouseClick(dialog.informationNavButton, Qt::LeftButton);
    shot("dialog-information");
    dialog.hide();

    // A policy incident as the daemon pushes it.
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    tray.ExecuteCommand(QStringLiteral("policyIncident\t/home/user/Documents/customers.xlsx\tcredit-card\t0\t%1\t"
                                       "libreoffice\tLibreOffice Calc\tab12cd34\tCards\t4556********9129")
                            .arg(now));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifier.PopUp().isVisible(); }, 30000));
    // The daemon's incident list does not hold it (it was pushed by the
    // test, not recorded): the list's refresh closes the pop-up again.
    QTest::qWait(1000);
    if (!notifier.PopUp().isVisible()) notifier.PopUp().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&notifier.PopUp()));
    notifier.PopUp().move(20, 40);
    shot("policy-incident-popup");
    notifier.PopUp().hide();

    tray.DisableNotifications(false);
    tray.ExecuteCommand(QStringLiteral("cf_threat\tClipboard\tcredit-card\t4556********9129\tgedit\tCards\t\t1\t"));
    ASSERT_TRUE(tray.CurrentMessageBox() && tray.CurrentMessageBox()->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tray.CurrentMessageBox()));
    tray.CurrentMessageBox()->move(20, 40);
    shot("message-box");
}

}  // namespace
