#include "notifier/Application.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>
#include <QFile>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <fstream>
#include <memory>

#include "TestUtil.h"
#include "notifier/SingleInstance.h"

using namespace kvx::notifier;

namespace {

TEST(ApplicationStyle, StyleSheetOfTheBundleAndArialAtTenPoints) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    QApplication::setFont(QFont("DejaVu Serif", 14));
    ApplyApplicationStyle(*app);
    EXPECT_NE(app->styleSheet().indexOf("url(:/resources/images/otp_background.png)"), -1);
    EXPECT_NE(app->styleSheet().indexOf("QLineEdit#adminEmailLineEdit"), -1);
    EXPECT_EQ(QApplication::font().family(), "Arial");
    EXPECT_EQ(QApplication::font().pointSize(), 10);
    app->setStyleSheet(QString());
}

TEST(ResourceBundle, ArtworkAndDocumentsLoad) {
    for (const char* icon : {":/resources/icons/main.ico", ":/resources/icons/tray_yes_win.ico",
                             ":/resources/icons/tray_transparent.ico"}) {
        SCOPED_TRACE(icon);
        const QImage image(icon);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), 32);
        EXPECT_TRUE(image.hasAlphaChannel());
    }
    EXPECT_FALSE(QImage(":/resources/images/otp_background.png").isNull());
    EXPECT_FALSE(QIcon(":/resources/images/kvx-logo.svg").isNull());
    QFile license(":/resources/docs/license.htm");
    ASSERT_TRUE(license.open(QIODevice::ReadOnly));
    EXPECT_TRUE(license.readAll().contains("Ombrexa"));
}

TEST(SingleInstance, OneCopyPerFolderAndAKilledHolderDoesNotCount) {
    kvx::test::TempDir dir;
    const QString folder = QString::fromStdString(dir.path());
    {
        SingleInstance first(folder);
        EXPECT_FALSE(first.isRunning());
        SingleInstance second(folder);
        EXPECT_TRUE(second.isRunning());
    }
    // Released at the end: the next copy runs.
    EXPECT_FALSE(SingleInstance(folder).isRunning());

    // A lock of a process that is gone (as after kill -9).
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    std::ofstream(dir.file("kvx-client.lock")) << gone << "\nkvx-client\n"
                                               << QSysInfo::machineHostName().toStdString() << "\n";
    EXPECT_FALSE(SingleInstance(folder).isRunning());
}

}  // namespace
