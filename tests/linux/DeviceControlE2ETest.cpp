// Device records and offline passwords of the main database as the built
// kvx-client-daemon loads them at start, as root in a private mount namespace.

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "DaemonTest.h"
#include "OtpTestConstants.h"
#include "TestUtil.h"
#include "db/SqliteCli.h"
#include "util/OtpUtils.h"

using namespace kvx::test;

namespace {

class DeviceControlE2ETest : public DaemonTest {
protected:
    void SetUp() override {
        DaemonTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        installProbe(kNotifierPath);
    }
    void TearDown() override {
        DaemonTest::TearDown();
        ASSERT_TRUE(OtpUtils::setConstants(OtpUtils::Constants()));
    }
    std::string send(const std::string& request) {
        RunResult result = runToEnd({kNotifierPath, "send", kSocketPath, request});
        EXPECT_EQ(result.exitCode(), 0) << request;
        return result.output;
    }
};

// The daemon shares its password constants with the issuer through options
// of its own; a device row shows its device code, and of three stored
// passwords only the good one survives the start, none of them in the log.
TEST_F(DeviceControlE2ETest, LoadsDevicesAndPrunesOfflinePasswords) {
    OtpUtils::Constants issuer;
    issuer.modulus = 13;
    issuer.residue = 15;
    issuer.epochHalfHour = 870000;
    issuer.tag = "0F1E";
    ASSERT_TRUE(OtpUtils::setConstants(issuer));
    writeOptions("otp.modulus=13\notp.residue=15\notp.epoch.halfhour=870000\notp.tag=0F1E\n");

    // A first run makes the database.
    startDaemon();
    ASSERT_EQ(stopDaemon(), 0);

    const int64_t now = time(nullptr);
    std::string good, expired;
    ASSERT_TRUE(OtpUtils::makePassword("", "", nullptr, nullptr, OtpUtils::kAllDevicesPassword, 3, 120, now, good));
    ASSERT_TRUE(OtpUtils::makePassword("", "", nullptr, nullptr, OtpUtils::kAllDevicesPassword, 3, 15, now - 3 * 86400,
                                       expired));
    const std::string seven = "9A3F0C1";
    sqliteCli(kDatabasePath,
              "insert into devices (device_type, vendor_id, product_id, serial_number, access_right, connected, "
              "vendor_name, product_name) values (1, 1921, 21863, 'SN1', 1, 0, 'SanDisk', 'Cruzer');"
              "insert into offline_passwords (password, time_created) values ('" +
                  good + "', " + std::to_string(now) + "), ('" + seven + "', " + std::to_string(now) + "), ('" +
                  expired + "', " + std::to_string(now - 3 * 86400) + ");");

    startDaemon();
    const std::string listed = send("GET:LISTALL");
    EXPECT_NE(listed.find("\tSN1\tSanDisk\tCruzer\t"), std::string::npos) << listed;
    EXPECT_NE(listed.find("\t" + OtpUtils::makeDeviceCode(1, 0x781, 0x5567, "SN1") + "\t"), std::string::npos)
        << listed;
    EXPECT_EQ(sqliteCli(kDatabasePath, "select password from offline_passwords;"), good + "\n");
    ASSERT_EQ(stopDaemon(), 0);
    EXPECT_EQ(sqliteCli(kDatabasePath, "select password from offline_passwords;"), good + "\n")
        << "the list saves itself at the stop";

    const std::string text = log();
    EXPECT_NE(text.find("Invalid password: (hidden)"), std::string::npos) << text;
    EXPECT_NE(text.find("Removing expired password: (hidden)"), std::string::npos);
    for (std::string secret : {good, expired, seven}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        OtpUtils::hexToBase36(secret);
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

// A bad constant is logged and replaced by its default.
TEST_F(DeviceControlE2ETest, BadPasswordConstantsFallBackToTheirDefaults) {
    writeOptions("otp.modulus=300\notp.tag=XYZ\n");
    startDaemon();
    ASSERT_EQ(stopDaemon(), 0);
    const std::string text = log();
    EXPECT_NE(text.find("Bad value of the option otp.modulus; the default is used"), std::string::npos) << text;
    EXPECT_NE(text.find("Bad value of the option otp.tag; the default is used"), std::string::npos);
}

// Rights and the file white list from the management server, the decision
// shown to the notifier, and an offline password entered over the socket.
class DeviceRightsE2ETest : public DaemonServerTest {
protected:
    void SetUp() override {
        DaemonServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        installProbe(kNotifierPath);
    }
    std::string send(const std::string& request) {
        RunResult result = runToEnd({kNotifierPath, "send", kSocketPath, request});
        EXPECT_EQ(result.exitCode(), 0) << request;
        return result.output;
    }
    // The decided right of a SanDisk stick (SN1 unless said) in GET:LISTALL.
    std::string listedRight(const std::string& serial = "SN1") {
        const std::string listed = send("GET:LISTALL");
        const std::string fields = "\t" + serial + "\tSanDisk\tCruzer\t";
        const size_t at = listed.find(fields);
        if (at == std::string::npos) return "missing: " + listed;
        const size_t from = at + fields.size();
        return listed.substr(from, listed.find('\t', from) - from);
    }
};

TEST_F(DeviceRightsE2ETest, ServerRightsWhiteListAndOfflinePassword) {
    const ScopedOtpConstants constants;
    writeOptions(serverOptions("filter_ql=22\n" + otpTestOptionLines()));
    serve();
    startDaemon();
    ASSERT_EQ(stopDaemon(), 0);
    sqliteCli(kDatabasePath,
              "insert into devices (device_type, vendor_id, product_id, serial_number, access_right, connected, "
              "vendor_name, product_name) values (1, 1921, 21863, 'SN1', 1, 0, 'SanDisk', 'Cruzer');");

    serve({R"({"soap_method": "Ping", "times": 1, "reply": {"soap": {"method": "Ping", "items": {"actions": [],
        "RightsResponse": [{"devicetypeid": "1", "devicesn": "r:1A|0FFF", "is_class": "1", "rightid": "0",
                            "policyid": "5"},
                           {"devicetypeid": "1", "devicevid": "0781", "devicepid": "5567", "devicesn": "SN1",
                            "rightid": "0", "policyid": "6"}],
        "RightsHash": "HR1",
        "WhiteListResponse": [["a.exe", "h1"], ["b.exe", "h2"]], "WhiteListHash": "HW1"}}}})"});
    startDaemon(true);
    ASSERT_TRUE(waitForLog("Received new file white list", m_logStart)) << log();
    const std::string rights = "1|1921|21863|SN1|0|0|6\n1|0|0|r:001a|0fff|0|1|5\n";
    const std::string items = "1|a.exe|h1|1\n1|b.exe|h2|1\n";
    const char* rightsSql = "select device_type, vendor_id, product_id, serial_number, access_right, "
                            "is_device_class, policy_id from device_rights order by 4;";
    const char* itemsSql = "select item_type, item_name, item_data, access_right from file_rights order by 2;";
    EXPECT_TRUE(eventually([&] { return sqliteCli(kDatabasePath, rightsSql) == rights; }))
        << sqliteCli(kDatabasePath, rightsSql);
    EXPECT_EQ(sqliteCli(kDatabasePath, itemsSql), items);
    EXPECT_EQ(listedRight(), "0");

    // A device password for the stick, typed by the user.
    std::string typed;
    const std::string code = OtpUtils::makeDeviceCode(1, 0x781, 0x5567, "SN1");
    ASSERT_TRUE(OtpUtils::makePassword(code, "", "", nullptr, OtpUtils::kDevicePassword, 3, 60, time(nullptr), typed));
    const std::string stored = typed;
    OtpUtils::hexToBase36(typed);
    const size_t uploaded = requests("QuickLogs").size();
    EXPECT_EQ(send("PUT:OTP:DC:" + typed + ":4242:" + code + ":1921:21863:SN1:SanDisk:Cruzer:1:audit: day 2"), "OK");
    EXPECT_EQ(listedRight(), "1");
    EXPECT_EQ(send("PUT:OTP:DC:" + typed + ":4242:" + code + ":1921:21863:SN1:SanDisk:Cruzer:1:again"), "FAILED");
    ASSERT_TRUE(eventually([&] {
        for (const RecordedRequest& r : requests("QuickLogs")) {
            if (r.body.find(typed) != std::string::npos) return true;
        }
        return false;
    })) << "event 22 was not uploaded after " << uploaded << " batches";
    ASSERT_EQ(stopDaemon(), 0);
    const std::string text = log();
    EXPECT_EQ(text.find(typed), std::string::npos);
    EXPECT_EQ(text.find(stored), std::string::npos);

    // Everything outlives a restart (the server sends nothing new).
    startDaemon(true);
    EXPECT_EQ(sqliteCli(kDatabasePath, rightsSql), rights);
    EXPECT_EQ(sqliteCli(kDatabasePath, itemsSql), items);
    EXPECT_EQ(listedRight(), "1");  // the password is still in force
    ASSERT_EQ(stopDaemon(), 0);
    sqliteCli(kDatabasePath, "delete from offline_passwords;");
    startDaemon(true);
    EXPECT_EQ(listedRight(), "0");
    ASSERT_EQ(stopDaemon(), 0);
}

// A device policy incident sent over the socket lifts a block only where a
// server right of kind "6" (device policy incident) covers the device: SN2
// is covered by one, SN1 is not and stays blocked.
TEST_F(DeviceRightsE2ETest, DevicePolicyIncidentNeedsARightOfItsKind) {
    writeOptions(serverOptions());
    serve();
    startDaemon();
    ASSERT_EQ(stopDaemon(), 0);
    sqliteCli(kDatabasePath,
              "insert into devices (device_type, vendor_id, product_id, serial_number, access_right, connected, "
              "vendor_name, product_name) values (1, 1921, 21863, 'SN1', 1, 0, 'SanDisk', 'Cruzer'), "
              "(1, 1921, 21863, 'SN2', 1, 0, 'SanDisk', 'Cruzer');");
    serve({R"({"soap_method": "Ping", "times": 1, "reply": {"soap": {"method": "Ping", "items": {"actions": [],
        "RightsResponse": [{"devicetypeid": "1", "rightid": "0", "policyid": "5"},
                           {"devicetypeid": "1", "devicevid": "0781", "devicepid": "5567", "devicesn": "SN2",
                            "rightid": "1", "kind": "6", "policyid": "8"}],
        "RightsHash": "HR6"}}}})"});
    startDaemon(true);
    ASSERT_TRUE(eventually([&] { return listedRight("SN2") == "0"; })) << listedRight("SN2");
    struct Case {
        std::string serial;
        std::string right;  // after the incident
    } cases[] = {{"SN1", "0"}, {"SN2", "1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        EXPECT_EQ(listedRight(c.serial), "0");
        EXPECT_EQ(send("PUT:POLICY_INCIDENT_DC:1\t1921\t21863\t" + c.serial + "\t"), "OK");
        EXPECT_EQ(listedRight(c.serial), c.right);
    }
    EXPECT_NE(logSinceStart().find("device policy incident for device: (1,781,5567) refused: no device policy "
                                   "incident right covers it"),
              std::string::npos)
        << logSinceStart();
    EXPECT_EQ(stopDaemon(), 0);
}

}  // namespace
