// The client dialog's device-control and content-aware pages against the
// built daemon (NotifierTest.h): the client halves run from a copy of this
// binary at the notifier's path, as the console user.

#include <gtest/gtest.h>

#include <QTest>
#include <cstdlib>
#include <ctime>
#include <string>

#include "NotifierTest.h"
#include "OtpTestConstants.h"
#include "TestUtil.h"
#include "db/SqliteCli.h"
#include "notifier/ClientDialogTestSupport.h"
#include "notifier/OfflineAuthorizationDialog.h"
#include "util/OtpUtils.h"

using namespace kvx::test;

namespace {

const char kClientPages[] = "KVX_CLIENT_PAGES";
// The password the client half types, made by the test for the stick.
const char kGrantedCode[] = "KVX_GRANTED_CODE";
const int kRefusedCodes = 6;
const char kJustification[] = "ticket: 4711: urgent";

class ClientDialogPagesE2ETest : public NotifierTest {
protected:
    // Only event 22 (an offline password applied) is kept; offline passwords
    // are made with the test's constants.
    std::string daemonOptions() const override {
        return "admin.email=it@example.com\nfilter_ql=22\n" + otpTestOptionLines();
    }

    // The two devices of the table "devices", stored while the daemon is stopped.
    void addStickAndPhone() {
        ASSERT_EQ(stopDaemon(), 0);
        addDevice("1, 1921, 21863, 'SN1', 1, 1, 'SanDisk', 'Cruzer', '', 0, '', 'USB', '', '2024-05-01 10:00:00'");
        addDevice("1, 1256, 26720, '', 1, 0, '', 'Galaxy', '', 0, '', 'USB', '', '2024-05-02 09:30:00'");
        startDaemon();
    }

    // One row of the daemon's table "devices" (the daemon is stopped).
    void addDevice(const std::string& values) {
        const std::string sql =
            "INSERT INTO devices (device_type, vendor_id, product_id, serial_number, access_right, connected, "
            "vendor_name, product_name, description, device_size, user_description, device_class, otp_code, "
            "last_connect_time) VALUES (" +
            values + ");";
        EXPECT_EQ(sqliteCli(kDatabasePath, sql), "") << sql;
    }
};

// Devices stored before the start fill the table; refused passwords, and the
// sixth within the daemon's five-minute window, show the refusal
// (NotifierClient.UsesTheDevicePage).
TEST_F(ClientDialogPagesE2ETest, TheDaemonsDevicesFillTheTableAndRefusedPasswordsShowTheRefusal) {
    addStickAndPhone();
    ASSERT_TRUE(runClient(kNotifierPath, "UsesTheDevicePage", {std::string(kClientPages) + "=1"}));
    const std::string log = logSinceStart();
    size_t refused = 0;
    for (size_t at = log.find("was not accepted"); at != std::string::npos; at = log.find("was not accepted", at + 1))
        ++refused;
    EXPECT_EQ(refused, 5u) << log;
    EXPECT_NE(log.find("not checked: too many failed attempts"), std::string::npos) << log;
    EXPECT_EQ(received("PUT:OTP"), static_cast<size_t>(kRefusedCodes));
    EXPECT_EQ(log.find("unauthorized"), std::string::npos) << log;
    EXPECT_EQ(sqliteCli(kDatabasePath, "select count(*) from events_log where event_type = 22;"), "0\n");
}

// A device password made for the stick shows the grant, and event 22 holds
// the stick and the justification with its ':' whole
// (NotifierClient.GetsTheSticksPasswordGranted).
TEST_F(ClientDialogPagesE2ETest, AValidDevicePasswordIsGrantedAndItsJustificationKeptWhole) {
    addStickAndPhone();
    const ScopedOtpConstants constants;
    std::string code;
    ASSERT_TRUE(OtpUtils::makePassword(OtpUtils::makeDeviceCode(1, 0x781, 0x5567, "SN1"), "", "", nullptr,
                                       OtpUtils::kDevicePassword, 3, 60, time(nullptr), code));
    OtpUtils::hexToBase36(code);
    ASSERT_TRUE(runClient(kNotifierPath, "GetsTheSticksPasswordGranted",
                          {std::string(kClientPages) + "=1", std::string(kGrantedCode) + "=" + code}));
    EXPECT_EQ(received("PUT:OTP"), 1u);
    EXPECT_EQ(
        sqliteCli(kDatabasePath, "select serial_number, file_name, file_type from events_log where event_type = 22;"),
        "SN1|" + code + "|" + kJustification + "\n");
}

// The client dialog on the daemon's channel, asking for its lists.
struct DevicePage : ClientDialogOnTheChannel {
    DevicePage() {
        dialog.RefreshData();
        dialog.show();
    }
};

// The row of the connected stick among the daemon's two devices.
int stickRow(QTableWidget* table) {
    return table->item(0, 4)->text() == QLatin1String("SN1") ? 0 : 1;
}

// Run by ClientDialogPagesE2ETest from a copy of this binary, as the console user.
TEST(NotifierClient, UsesTheDevicePage) {
    if (!getenv(kClientPages)) GTEST_SKIP() << "started by ClientDialogPagesE2ETest only";
    DevicePage page;
    kvx::notifier::OfflineAuthorizationDialog& dialog = page.dialog;
    QTableWidget* table = dialog.deviceControlTableWidget;
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 2; }, 20000));
    auto text = [&](int row, int column) { return table->item(row, column)->text().toStdString(); };
    const int stick = stickRow(table);
    const int phone = 1 - stick;
    EXPECT_EQ(text(stick, 1), "SanDisk / Cruzer");
    EXPECT_EQ(text(stick, 2), "781");
    EXPECT_EQ(text(stick, 3), "5567");
    EXPECT_EQ(text(stick, 4), "SN1");
    EXPECT_FALSE(text(stick, 5).empty());
    EXPECT_EQ(text(phone, 1), "Galaxy");
    EXPECT_EQ(text(phone, 2), "4E8");
    EXPECT_EQ(text(phone, 4), "N/A");
    EXPECT_EQ(table->item(phone, 0)->toolTip().toStdString(), "<b><li><nobr>Device Disconnected</nobr></li></b>");

    table->selectRow(stick);
    EXPECT_EQ(dialog.deviceCodeLineEdit->text().toStdString(), text(stick, 5));
    QTest::mouseClick(dialog.dcRequestOtpActionButton, Qt::LeftButton);
    for (int attempt = 1; attempt <= kRefusedCodes; ++attempt) {
        SCOPED_TRACE(attempt);
        dialog.dcAuthorizeErrorLabel->clear();
        dialog.otpCodeLineEdit->setText(QStringLiteral("00000%1").arg(attempt));
        dialog.justificationTextEdit->setPlainText(QStringLiteral("ticket: 4711"));
        QTest::mouseClick(dialog.authorizeButton, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return dialog.dcAuthorizeErrorLabel->text() == QStringLiteral("Invalid Authorization Code."); },
            20000));
        EXPECT_FALSE(dialog.otpCodeLineEdit->text().isEmpty());
    }
}

// Run by ClientDialogPagesE2ETest from a copy of this binary, as the console user.
TEST(NotifierClient, GetsTheSticksPasswordGranted) {
    const char* code = getenv(kGrantedCode);
    if (!getenv(kClientPages) || !code) GTEST_SKIP() << "started by ClientDialogPagesE2ETest only";
    DevicePage page;
    kvx::notifier::OfflineAuthorizationDialog& dialog = page.dialog;
    QTableWidget* table = dialog.deviceControlTableWidget;
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 2; }, 20000));
    table->selectRow(stickRow(table));
    dialog.otpCodeLineEdit->setText(QString::fromLatin1(code));
    dialog.justificationTextEdit->setPlainText(QString::fromLatin1(kJustification));
    QTest::mouseClick(dialog.authorizeButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dialog.dcAuthorizeErrorLabel->text() == QStringLiteral("Authorization Granted."); }, 20000))
        << dialog.dcAuthorizeErrorLabel->text().toStdString();
    EXPECT_TRUE(dialog.otpCodeLineEdit->text().isEmpty());
    EXPECT_TRUE(dialog.justificationTextEdit->toPlainText().isEmpty());
}

}  // namespace
