// The notifier's commands sent to the built kvx-client-daemon over its
// socket from the notifier's path, as root in a private mount namespace.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <memory>

#include "DaemonTest.h"
#include "TestUtil.h"
#include "util/OtpUtils.h"

using namespace kvx::test;

namespace {

// The options the daemon starts with. Every event type is monitored.
const char kOptions[] =
    "admin.email=it@example.com\n"
    "admin.name=IT Desk\n"
    "clipboardMonitoring=2\n"
    "filter_ql=1,2,3,4,5,6,10,22,23,28,29,31,32,37,43,45,46,48,50,52\n"
    "last_connected=1700000000\n"
    "mode.tray=0\n"
    "notif.msgCfThreat=Sensitive content was found\n"
    "notif.msgConnected=\n"
    "notif.titleConnected=Device connected\n"
    "policy_incident.popup=1\n"
    "ws_port=8443\n"
    "ws_server=dlp.example.com\n";

int sqlCount(const char* sql, int value) {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(kDatabasePath, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_int(statement, 1, value);
            if (sqlite3_step(statement) == SQLITE_ROW) count = sqlite3_column_int(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

int countEvents(int type) {
    return sqlCount("SELECT count(*) FROM events_log WHERE event_type = ?", type);
}

// One row of table "devices"; a null time is stored as NULL.
bool addDevice(int type, int vendorId, int productId, const char* serial, bool connected, const char* lastConnect) {
    sqlite3* db = nullptr;
    bool done = false;
    if (sqlite3_open(kDatabasePath, &db) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        const char* sql =
            "INSERT INTO devices (device_type, vendor_id, product_id, serial_number, access_right, connected, "
            "vendor_name, product_name, description, device_size, user_description, device_class, otp_code, "
            "last_connect_time) VALUES (?, ?, ?, ?, 1, ?, 'SanDisk', 'Cruzer', '', 0, 'My stick', 'USB', '', ?)";
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_int(statement, 1, type);
            sqlite3_bind_int(statement, 2, vendorId);
            sqlite3_bind_int(statement, 3, productId);
            sqlite3_bind_text(statement, 4, serial, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(statement, 5, connected ? 1 : 0);
            if (lastConnect) sqlite3_bind_text(statement, 6, lastConnect, -1, SQLITE_TRANSIENT);
            done = sqlite3_step(statement) == SQLITE_DONE;
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return done;
}

// The ctime text of the daemon's "last_connected" in this machine's zone.
std::string lastConnectedText() {
    const time_t seconds = 1700000000;
    char text[64] = {0};
    return ctime_r(&seconds, text) ? text : "";
}

class NotifierCommandsE2ETest : public DaemonTest {
protected:
    void SetUp() override {
        DaemonTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        installProbe(kNotifierPath);
        writeOptions(kOptions);
    }

    // The reply the notifier gets.
    std::string send(const std::string& request) {
        RunResult result = runToEnd({kNotifierPath, "send", kSocketPath, request});
        EXPECT_EQ(result.exitCode(), 0) << request;
        return result.output;
    }
};

TEST_F(NotifierCommandsE2ETest, AnswersEveryCommandOfTheTable) {
    // A first run makes the database; the second one loads its devices.
    startDaemon();
    ASSERT_EQ(stopDaemon(), 0);
    ASSERT_TRUE(addDevice(1, 0x0781, 0x5567, "OLD", false, "2024-01-01 08:00:00"));
    ASSERT_TRUE(addDevice(1, 0x0781, 0x5567, "SN1", true, "2024-05-01 10:00:00"));
    ASSERT_TRUE(addDevice(14, 0x04e8, 0x6860, "PHONE", true, "2024-05-02 09:30:00"));
    startDaemon();

    // No rights are held: every device is allowed (1). The start-up refresh
    // found no MTP device, so the phone is disconnected; no disk could be
    // listed (no UDisks2 here), so the stick keeps its state.
    const std::string devices =
        std::string("1\tUSB\t\t\t\t\t\t\tCruzer\t1921\t21863\tSN1\tSanDisk\tCruzer\t1\tMy stick\t1\t1\t0\t\t0\t") +
        OtpUtils::makeDeviceCode(1, 0x0781, 0x5567, "SN1") +
        "\t2024-05-01 10:00:00\n"
        "2\tUSB\t\t\t\t\t\t\tCruzer\t1256\t26720\tPHONE\tSanDisk\tCruzer\t1\tMy stick\t14\t0\t0\t\t0\t" +
        OtpUtils::makeDeviceCode(14, 0x04e8, 0x6860, "PHONE") +
        "\t2024-05-02 09:30:00\n"
        "3\tUSB\t\t\t\t\t\t\tCruzer\t1921\t21863\tOLD\tSanDisk\tCruzer\t1\tMy stick\t1\t0\t0\t\t0\t" +
        OtpUtils::makeDeviceCode(1, 0x0781, 0x5567, "OLD") + "\t2024-01-01 08:00:00\n";
    const std::string systemInfo =
        "last_connected\t" + lastConnectedText() +
        "admin_phone\t\nadmin_email\tit@example.com\nadmin_name\tIT Desk\nmachine_readableId\t\n"
        "department_code\t\nmachine_location\t\nuser_employeeId\t\nuser_phone\t\nuser_email\t\nuser_team\t\n"
        "client_editable\t\nmandatory_justification\t\nws_server\tdlp.example.com\nws_port\t8443\n"
        "mode_tray\t0\nclipboardMonitoring\t2\nprintScreenMonitoring\t0\nshow_messagebox_notifications\t0\n"
        "active_cap_policies\t0\nshow_request_otp_widget\t1\nshow_authorize_widget\t1\n"
        "policy_incident_enforce_popup\t0\npolicy_incident_popup\t1\n";
    const std::string justification = "2024-05-01 10:00:00\tgedit\t/home/u/a.txt\tneeded for work";
    const std::string threat = "\tssn\t123-45-6789\tPaste\tgedit\t0\tPII\t0123abcd\t4242";

    struct Case {
        std::string request;
        std::string reply;  // empty: the connection closes without one
    } cases[] = {
        {"GET:SYSTEMINFO", systemInfo},
        {"GET:LISTALL", devices},
        {"GET:LISTALL:4242", devices},
        {"GET:LISTALLX", ""},
        {"PUT:NOTIFIER_START:1", "1"},
        {"PUT:NOTIFIER_START:0", "1"},
        {"GET:CUSTOM:NOTIFICATIONS",
         "notif.titleConnected\tDevice connected\n"
         "notif.msgCfThreat\tSensitive content was found\n"},
        {"GET:CUSTOM:anything",
         "notif.titleConnected\tDevice connected\n"
         "notif.msgCfThreat\tSensitive content was found\n"},
        {"SET:NOTIFIER:SETTINGS:E7|555 0101|u@example.com|Blue", "1"},
        {"SET:NOTIFIER:SETTINGS:E8|555\nadmin.name=Mallory|x|y", ""},
        {"GET:USERREMEDIATIONSETTINGS:4242", "\t\t\t10"},
        {"GET:POLICYINCIDENTS:4242", ""},  // no incident: an empty reply
        {"PUT:BUSINESS_JUSTIFICATION:" + justification, "FAILED"},
        {"PUT:POLICY_INCIDENT_DC:1\t1921\t21863\tSN1\t", "OK"},
        {"PUT:THREAT_MESSAGE:paste\t1" + threat, "1"},
        {"PUT:THREAT_MESSAGE:clipboard\t0" + threat, "1"},
        {"PUT:THREAT_MESSAGE:userRemediationCancel\t2" + threat, ""},
        {"GET:MONITORED_APP:", "monitored_app\n"},
        {"GET:MONITORED_APP", "monitored_app\n"},
        {"PUT:OTP:DC:SECRETOTP1:4242:107815567SN1:1921:21863:SN1:SanDisk:Cruzer:1:for the audit", "FAILED"},
        {"PUT:OTP:CAP:SECRETOTP2:4242::::::::", "FAILED"},
        {"PUT:OTP:XX:SECRETOTP3:4242::::::::", ""},
        {"PUT:OTP:DC:SECRETOTP4", ""},
        {"PUT:COPY_VRX2:/home/u/a.txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(send(c.request), c.reply);
    }
    // The settings are stored, and shown from now on.
    const std::string info = send("GET:SYSTEMINFO");
    EXPECT_NE(info.find("\nuser_employeeId\tE7\nuser_phone\t555 0101\nuser_email\tu@example.com\nuser_team\tBlue\n"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find("\nadmin_name\tIT Desk\n"), std::string::npos);
    EXPECT_NE(readFile(kOptionsPath).find("user.employeeId=E7\n"), std::string::npos);
    EXPECT_EQ(countEvents(43), 1);
    EXPECT_EQ(countEvents(29), 1);
    EXPECT_EQ(countEvents(28), 1);
    EXPECT_EQ(countEvents(50), 0);

    const std::string log = readFile(kLogPath);
    EXPECT_EQ(log.find("SECRETOTP"), std::string::npos);
    EXPECT_NE(log.find("Received: 'PUT:OTP..'"), std::string::npos);
    EXPECT_NE(log.find("Wrong OTP type."), std::string::npos);
    EXPECT_NE(log.find("Unknown command!"), std::string::npos);
    EXPECT_EQ(stopDaemon(), 0);
}

TEST_F(NotifierCommandsE2ETest, HoldsBackOfflinePasswordsAfterFailures) {
    startDaemon();
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(send("PUT:OTP:UNIVERSAL:SECRET" + std::to_string(i) + ":4242::::::::why"), "FAILED");
    }
    const std::string log = readFile(kLogPath);
    size_t checked = 0;
    for (size_t at = log.find("was not accepted"); at != std::string::npos; at = log.find("was not accepted", at + 1)) {
        ++checked;
    }
    EXPECT_EQ(checked, 5u);
    EXPECT_NE(log.find("too many failed attempts; retry in "), std::string::npos);
    EXPECT_EQ(log.find("SECRET"), std::string::npos);
    EXPECT_EQ(stopDaemon(), 0);
}

}  // namespace
