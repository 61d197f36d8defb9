#pragma once
// The client dialog in tests: a fixture for the offscreen unit tests (its
// settings in a directory of its own, English, the start flag reset) and the
// dialog as main sets it up on the daemon's channel, for client halves.

#include <gtest/gtest.h>

#include <QLocale>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "TestUtil.h"
#include "notifier/Application.h"
#include "notifier/CommunicationThread.h"
#include "notifier/OfflineAuthorizationDialog.h"
#include "notifier/PolicyIncidentDialog.h"

namespace kvx::test {

class ClientDialogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.path()));
        notifier::OfflineAuthorizationDialog::ResetStartFlag();
        notifier::InstallTranslations(QLocale(QStringLiteral("en_US")));
    }
    void TearDown() override { notifier::InstallTranslations(QLocale(QStringLiteral("en_US"))); }

    template <class Dialog = notifier::OfflineAuthorizationDialog>
    std::unique_ptr<Dialog> makeDialog() {
        auto dialog = std::make_unique<Dialog>(&popUp);
        QTest::qWait(150);  // the animated click on the device-control button
        return dialog;
    }

    TempDir dir;
    notifier::PolicyIncidentDialog popUp;
};

// The client dialog as main sets it up, on the daemon's channel.
struct ClientDialogOnTheChannel {
    ClientDialogOnTheChannel() { dialog.SetCommunicationThread(&channel); }
    notifier::CommunicationThread channel;
    notifier::PolicyIncidentDialog popUp;
    notifier::OfflineAuthorizationDialog dialog{&popUp};
    QSignalSpy started{&dialog, &notifier::OfflineAuthorizationDialog::NotifierStartSignal};
};

}  // namespace kvx::test
