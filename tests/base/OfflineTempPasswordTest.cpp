#include "base/OfflineTempPassword.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "OtpTestConstants.h"
#include "TestUtil.h"
#include "db/DbConnection.h"
#include "db/SqliteCli.h"
#include "util/OptionsStore.h"
#include "util/OtpUtils.h"

namespace {

using kvx::test::sqliteCli;
using OtpUtils::kAllDevicesPassword;
using OtpUtils::kCapPassword;
using OtpUtils::kDevicePassword;

const int64_t kNow = 1800000000;

// A main database, options, a clock the test moves, a console user "user-1"
// and constants other than the built-in ones.
class OfflineTempPasswordTest : public ::testing::Test {
protected:
    OfflineTempPasswordTest() : options(dir.path(), dir.path()), database(path) {}

    std::unique_ptr<OfflineTempPassword> newList() {
        return std::unique_ptr<OfflineTempPassword>(new OfflineTempPassword(
            &database, &options, [this] { return clock; }, [] { return std::string("user-1"); }));
    }
    // A password for the stick 0781:5567 SN1 (kind 0), or for all devices or
    // CAP, made at `made` for `minutes`, bound by `scope`.
    std::string password(uint8_t kind, uint8_t scope, int32_t minutes, int64_t made = kNow,
                         const std::string& machine = "") {
        const std::string device = kind == kDevicePassword ? OtpUtils::makeDeviceCode(1, 0x781, 0x5567, "SN1") : "";
        const std::string user = scope == 1 || scope == 2 ? "user-1" : "";
        std::string out;
        EXPECT_TRUE(OtpUtils::makePassword(device, scope == 0 || scope == 2 ? machine : "", user.c_str(), nullptr, kind,
                                           scope, minutes, made, out));
        return out;
    }
    void insertRow(const std::string& text, int64_t created, int revoked = 0) {
        sqliteCli(path, "insert into offline_passwords (password, time_created, is_revoked) values ('" + text + "', " +
                            std::to_string(created) + ", " + std::to_string(revoked) + ");");
    }
    std::string table() {
        return sqliteCli(path, "select password, time_created, is_revoked from offline_passwords order by 2;");
    }

    kvx::test::ScopedOtpConstants constants;
    kvx::test::TempDir dir;
    std::string path = dir.file("main.db");
    OptionsStore options;
    DbConnection database;
    int64_t clock = kNow;
};

TEST_F(OfflineTempPasswordTest, LoadDropsMalformedAndExpiredRowsAndSaveRewritesTheTable) {
    const std::string good = password(kDevicePassword, 3, 60);
    const std::string expired = password(kDevicePassword, 3, 15, kNow - 3 * 86400);
    insertRow(good, kNow);
    insertRow("ABCDEF1", kNow + 1);
    insertRow("GHIJKLMNOPQRSTUV", kNow + 2);
    insertRow(expired, kNow + 3);
    auto list = newList();
    const OfflineTempPassword::LoadCounts counts = list->load();
    EXPECT_EQ(counts.invalid, 2);
    EXPECT_EQ(counts.expired, 1);
    ASSERT_EQ(list->count(), 1u);
    EXPECT_EQ(list->entries()[0].password, good);

    ASSERT_TRUE(list->save());
    EXPECT_EQ(table(), good + "|" + std::to_string(kNow) + "|0\n");
}

TEST_F(OfflineTempPasswordTest, TimesPast2038AreKept) {
    OtpEntry entry;
    entry.password = password(kAllDevicesPassword, 3, 60);
    entry.timeCreated = 5000000000;
    ASSERT_TRUE(OfflineTempPassword::save(entry, database));
    EXPECT_EQ(table(), entry.password + "|5000000000|0\n");
    auto list = newList();
    list->load();
    ASSERT_EQ(list->count(), 1u);
    EXPECT_EQ(list->entries()[0].timeCreated, 5000000000);
}

// A failed write leaves the table as it was rather than half rewritten.
TEST_F(OfflineTempPasswordTest, FailedSaveLeavesTheOldTable) {
    const std::string first = password(kAllDevicesPassword, 3, 60);
    const std::string second = password(kCapPassword, 3, 60);
    insertRow(first, kNow);
    insertRow(second, kNow + 1);
    auto list = newList();
    list->load();
    ASSERT_EQ(list->count(), 2u);
    sqliteCli(path, "create trigger refuse before insert on offline_passwords when new.password = '" + second +
                        "' begin select raise(abort, 'refused'); end;");
    const std::string before = table();
    EXPECT_FALSE(list->save());
    EXPECT_EQ(table(), before);
    EXPECT_EQ(before.empty(), false);
    sqliteCli(path, "drop trigger refuse;");
}

TEST_F(OfflineTempPasswordTest, MatchingDevicesByKindScopeAndWindow) {
    // The computer identity is the common name of the client certificate.
    const std::string cert = dir.file("client.pem");
    kvx::test::commandOutput("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=pc-test -days 2 -keyout " +
                             dir.file("key.pem") + " -out " + cert + " 2>/dev/null");
    options.setOptionString("ws_certpath", cert, false);

    struct Case {
        const char* what;
        std::string text;
        bool revoked;
        bool stick, other;  // matches the stick, matches another device
    } cases[] = {
        {"device password, computer", password(kDevicePassword, 0, 60, kNow, "pc-test"), false, true, false},
        {"device password, other computer", password(kDevicePassword, 0, 60, kNow, "pc-other"), false, false, false},
        {"device password, user", password(kDevicePassword, 1, 60), false, true, false},
        {"device password, computer and user", password(kDevicePassword, 2, 60, kNow, "pc-test"), false, true, false},
        {"revoked device password", password(kDevicePassword, 3, 60), true, false, false},
        {"all devices", password(kAllDevicesPassword, 0, 60, kNow, "pc-test"), false, true, true},
        {"CAP password", password(kCapPassword, 3, 60), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sqliteCli(path, "delete from offline_passwords;");
        insertRow(c.text, kNow, c.revoked ? 1 : 0);
        auto list = newList();
        list->load();
        ASSERT_EQ(list->count(), 1u);
        EXPECT_EQ(list->matchDevice(1, 0x781, 0x5567, "SN1"), c.stick);
        EXPECT_EQ(list->matchDevice(1, 0x781, 0x5567, "SN2"), c.other);
        // Past its duration the password no longer covers a device.
        clock = kNow + 3601;
        EXPECT_FALSE(list->matchDevice(1, 0x781, 0x5567, "SN1"));
        clock = kNow;
    }
}

TEST_F(OfflineTempPasswordTest, RevocationUsesTheUpperCaseTypedForm) {
    const std::string device = password(kDevicePassword, 3, 60);
    const std::string cap = password(kCapPassword, 3, 60);
    insertRow(device, kNow);
    insertRow(cap, kNow + 1);
    auto list = newList();
    list->load();
    std::string typed = device;
    OtpUtils::hexToBase36(typed);
    std::string lower = typed;
    for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));

    EXPECT_TRUE(list->removeOtps({lower})) << "the CAP password is still in force";
    EXPECT_TRUE(list->matchDevice(1, 0x781, 0x5567, "SN1")) << "a lower-case text revokes nothing";
    EXPECT_TRUE(list->removeOtps({typed}));
    EXPECT_FALSE(list->matchDevice(1, 0x781, 0x5567, "SN1"));
    EXPECT_EQ(table(), device + "|" + std::to_string(kNow) + "|1\n" + cap + "|" + std::to_string(kNow + 1) + "|0\n");

    std::string typedCap = cap;
    OtpUtils::hexToBase36(typedCap);
    EXPECT_FALSE(list->removeOtps({typedCap}));
}

TEST_F(OfflineTempPasswordTest, PeriodicBookkeepingCountsAndPrunes) {
    const std::string device = password(kDevicePassword, 3, 60);
    const std::string cap = password(kCapPassword, 3, 60);
    insertRow(device, kNow);
    insertRow(cap, kNow);
    auto list = newList();
    list->load();

    OfflineTempPassword::PeriodicCounts counts = list->callPeriodicProcForOTP();
    EXPECT_EQ(counts.activeDevice, 1);
    EXPECT_EQ(counts.activeCap, 1);
    EXPECT_EQ(counts.expiredDevice + counts.expiredCap, 0);

    // Duration over, issue window still open: counted expired, kept.
    clock = kNow + 2 * 3600;
    counts = list->callPeriodicProcForOTP();
    EXPECT_EQ(counts.expiredDevice, 1);
    EXPECT_EQ(counts.expiredCap, 1);
    EXPECT_EQ(list->count(), 2u);

    // Issue window closed: dropped, and left out of the next save.
    clock = kNow + 2 * 86400;
    counts = list->callPeriodicProcForOTP();
    EXPECT_EQ(counts.expiredDevice, 1);
    EXPECT_EQ(list->count(), 0u);
    ASSERT_TRUE(list->save());
    EXPECT_EQ(table(), "");
}

// The built-in constants are printed in the documentation: with them anyone
// can make a password, so while every one of them holds, every password is
// refused, stored ones included, with a warning at start and per refusal.
TEST_F(OfflineTempPasswordTest, BuiltInConstantsTurnOfflinePasswordsOff) {
    const std::string off = "offline passwords are off: the otp.* constants hold their built-in defaults";
    const std::string deviceCode = OtpUtils::makeDeviceCode(1, 0x781, 0x5567, "SN1");
    options.setOptionString("server_otp_token", "tok", false);
    struct Case {
        const char* what;
        uint8_t kind;
        const char* type;
        std::string deviceCode;
        const char* token;
    } cases[] = {
        {"device", kDevicePassword, "DC", deviceCode, nullptr},
        {"all devices", kAllDevicesPassword, "DC", "", nullptr},
        {"CAP", kCapPassword, "CAP", "", nullptr},
        {"universal", OtpUtils::kUniversalPassword, "UNIVERSAL", "", "tok"},
    };
    struct Run {
        const char* what;
        std::vector<std::pair<std::string, std::string>> values;
        bool accepted;
    } runs[] = {
        {"built-in constants", {}, false},
        {"built-in constants set explicitly",
         {{"otp.modulus", "251"}, {"otp.residue", "253"}, {"otp.tag", "5a3c"}},
         false},
        {"constants of the issuer", kvx::test::otpTestOptionValues(), true},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        kvx::test::TempDir runDir;
        OptionsStore runOptions(runDir.path(), runDir.path());
        for (const auto& value : run.values) runOptions.setOptionString(value.first, value.second, false);
        kvx::test::LogCapture log;
        OfflineTempPassword::applyConstants(runOptions);
        EXPECT_EQ(log.count(off), run.accepted ? 0u : 1u);

        sqliteCli(path, "delete from offline_passwords;");
        const std::string stored = password(kAllDevicesPassword, 3, 120);
        insertRow(stored, kNow);
        auto list = newList();
        list->load();
        EXPECT_EQ(list->count(), run.accepted ? 1u : 0u);
        EXPECT_EQ(list->matchDevice(6, 1, 2, "X"), run.accepted);

        size_t refused = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            std::string typed;
            ASSERT_TRUE(OtpUtils::makePassword(c.deviceCode, "", "", c.token, c.kind, 3, 60, kNow, typed));
            OtpUtils::hexToBase36(typed);
            EXPECT_EQ(list->addPassword(typed, c.type, c.deviceCode).added(), run.accepted);
            if (!run.accepted) ++refused;
            EXPECT_EQ(log.count(off), refused + (run.accepted ? 0u : 1u));
        }
    }
}

TEST_F(OfflineTempPasswordTest, ConstantsFromOptions) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> values;
        uint32_t modulus, residue;
        int64_t epochDay;
        const char* tag;
    } cases[] = {
        {{}, 251, 253, 18262, "5A3C"},
        {{{"otp.modulus", "7"}, {"otp.residue", "9"}, {"otp.epoch.day", "100"}, {"otp.tag", "00FF"}},
         7,
         9,
         100,
         "00FF"},
        {{{"otp.modulus", "3"}, {"otp.residue", "9"}}, 251, 253, 18262, "5A3C"},
        {{{"otp.modulus", "7"}, {"otp.residue", "10"}}, 251, 253, 18262, "5A3C"},
        {{{"otp.modulus", "x"}, {"otp.epoch.day", "-1"}, {"otp.tag", "12345"}}, 251, 253, 18262, "5A3C"},
        {{{"otp.modulus", "251"}, {"otp.residue", "253"}, {"otp.tag", "ZZZZ"}}, 251, 253, 18262, "5A3C"},
    };
    for (const Case& c : cases) {
        kvx::test::TempDir caseDir;
        OptionsStore caseOptions(caseDir.path(), caseDir.path());
        for (const auto& v : c.values) caseOptions.setOptionString(v.first, v.second, false);
        const OtpUtils::Constants got = OfflineTempPassword::applyConstants(caseOptions);
        EXPECT_EQ(got.modulus, c.modulus);
        EXPECT_EQ(got.residue, c.residue);
        EXPECT_EQ(got.epochDay, c.epochDay);
        EXPECT_EQ(got.tag, c.tag);
        EXPECT_EQ(OtpUtils::constants().modulus, c.modulus);
    }
    ASSERT_TRUE(OtpUtils::setConstants(OtpUtils::Constants()));
}

}  // namespace
