// Device records and offline passwords of the main database as the built
// kvx-client-daemon loads them at start, as root in a private mount namespace.

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "DaemonTest.h"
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

}  // namespace
