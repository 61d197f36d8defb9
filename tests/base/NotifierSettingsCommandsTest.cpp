#include "base/NotifierSettingsCommands.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "CommandsTestSupport.h"
#include "LogCapture.h"
#include "base/RightsList.h"
#include "util/Logger.h"

// Case tables give only the leading fields; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using kvx::test::CommandsTest;
using kvx::test::TempDir;

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(CommandsTest, NotifierStartAsksForFreshSettings) {
    const int pending = context->stateMachine.pendingEventCount();
    ASSERT_TRUE(run("PUT:NOTIFIER_START:1"));
    EXPECT_EQ(reply, "1");
    EXPECT_EQ(
        context->stateMachine.wakeFlags() & (StateMachine::WAKE_NOTIFIER_START | StateMachine::WAKE_FORCE_REPROVISION),
        uint32_t(StateMachine::WAKE_NOTIFIER_START));
    EXPECT_EQ(context->stateMachine.pendingEventCount(), pending);
}

TEST_F(CommandsTest, UserSettingsAreStoredAndRecorded) {
    struct Case {
        std::string fields;
        bool result;
        std::vector<std::string> stored;  // employee id, phone, e-mail, team
    } cases[] = {
        {"E1|555|u@example.com|Blue", true, {"E1", "555", "u@example.com", "Blue"}},
        {"42", true, {"42", "", "", ""}},
        {"a|b|c|d|e|f", true, {"a", "b", "c", "d"}},
        {"|||", true, {"", "", "", ""}},
        // A value cannot start a line of its own in the options file.
        {"E2|555\nadmin.name=x|m|t", false, {"", "", "", ""}},
        {"E2\r|5|m|t", false, {"", "", "", ""}},
    };
    const char* const keys[] = {"user.employeeId", "user.phone", "user.email", "user.team"};
    int events = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        EXPECT_EQ(run("SET:NOTIFIER:SETTINGS:" + c.fields), c.result);
        EXPECT_EQ(reply, c.result ? "1" : "");
        if (c.result) ++events;
        EXPECT_EQ(eventCount(43), events);
        const std::string file = readText(context->optionsStore.optionsFilePath());
        for (int i = 0; i < 4; ++i) {
            std::string value;
            EXPECT_TRUE(context->optionsStore.getOptionString(keys[i], value, "absent"));
            EXPECT_EQ(value, c.stored[i]) << keys[i];
            EXPECT_NE(file.find(std::string(keys[i]) + "=" + c.stored[i] + "\n"), std::string::npos) << file;
        }
        EXPECT_EQ(file.find("admin.name"), std::string::npos);
    }
}

// A console user's settings of 1 MB each: every value is cut, at a
// character, to what it can be, in the options and in event 43.
TEST_F(CommandsTest, UserSettingsAreCutToWhatTheyCanBe) {
    const std::string huge(1000 * 1000, 'x');
    // "a" then two-byte characters: byte 64 is inside one.
    std::string accents = "a";
    for (int i = 0; i < 200; ++i) accents += "\xc3\xa9";
    struct Case {
        std::vector<std::string> fields;  // employee id, phone, e-mail, team
        size_t sizes[4];
    } cases[] = {
        {{huge, huge, huge, huge}, {64, 64, 254, 128}},
        {{accents, accents, accents, accents}, {63, 63, 253, 127}},
        {{"E1", "555", "u@example.com", "Blue"}, {2, 3, 13, 4}},
    };
    const char* const keys[] = {"user.employeeId", "user.phone", "user.email", "user.team"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields[0].substr(0, 10));
        ASSERT_TRUE(
            run("SET:NOTIFIER:SETTINGS:" + c.fields[0] + "|" + c.fields[1] + "|" + c.fields[2] + "|" + c.fields[3]));
        EXPECT_EQ(reply, "1");
        DbStatement statement = context->database.createStatement(
            "SELECT serial_number, vendor_name, product_name, event_data FROM events_log "
            "WHERE event_type = 43 ORDER BY event_id DESC LIMIT 1");
        const DbRow row = statement.firstRow();
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(keys[i]);
            const std::string expected = c.fields[i].substr(0, c.sizes[i]);
            std::string value;
            context->optionsStore.getOptionString(keys[i], value, "");
            // Sizes first: a value is a megabyte before it is cut.
            EXPECT_EQ(value.size(), expected.size());
            EXPECT_TRUE(value == expected);
            const std::string column = row.getText(i);
            EXPECT_EQ(column.size(), expected.size());
            EXPECT_TRUE(column == expected);
        }
    }
    EXPECT_LT(readText(context->optionsStore.optionsFilePath()).size(), 4096u);
}

// Each user's settings requests: a burst of 20, then one every 500 ms; a
// refused one changes nothing and gets "0" (and no reply).
TEST_F(CommandsTest, UserSettingsOfOneUserAreLimited) {
    kvx::test::LogCapture log;
    UserCommandLimit limit("user settings");
    const auto start = std::chrono::steady_clock::now();
    struct Case {
        int atMs;
        uint32_t user;
        int sent;
        int taken;
    } cases[] = {
        {0, 1000, 22, 20},
        {0, 1001, 1, 1},  // a burst of its own
        {500, 1000, 2, 1},
    };
    int events = eventCount(43);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.atMs) + " ms, uid " + std::to_string(c.user));
        int taken = 0;
        for (int i = 0; i < c.sent; ++i) {
            const std::string employee = "E" + std::to_string(c.atMs) + "-" + std::to_string(i);
            const bool result = NotifierSettingsCommands::setNotifierSettings(
                "SET:NOTIFIER:SETTINGS:" + employee + "|555|u@example.com|Blue", reply, context->optionsStore,
                context->eventsLog, c.user, limit, start + std::chrono::milliseconds(c.atMs));
            EXPECT_EQ(reply, result ? "1" : "0");
            taken += result;
            std::string stored;
            context->optionsStore.getOptionString("user.employeeId", stored, "");
            if (result) {
                EXPECT_EQ(stored, employee);
            } else {
                EXPECT_NE(stored, employee);
            }
        }
        EXPECT_EQ(taken, c.taken);
        events += taken;
        EXPECT_EQ(eventCount(43), events);
    }
    EXPECT_EQ(log.count("user settings of uid: 1000 refused: more than 20 in a burst or one every 500 ms"), 1u)
        << log.text();
}

// While the events of users' commands that the server has not taken hold
// their bound, settings change nothing: no option, no event.
TEST_F(CommandsTest, UserSettingsPastTheBoundOfUsersEventsAreRefused) {
    context->optionsStore.setOptionInt("user_events_max_kb", 1, false);
    kvx::test::LogCapture log;
    UserCommandLimit limit("user settings");
    const auto now = std::chrono::steady_clock::now();
    // Every field as long as it can be: about 600 bytes a row, two pass 1 KiB.
    const auto set = [&](const std::string& employee) {
        return NotifierSettingsCommands::setNotifierSettings(
            "SET:NOTIFIER:SETTINGS:" + employee + "|" + std::string(64, 'p') + "|" + std::string(254, 'm') + "|" +
                std::string(128, 't'),
            reply, context->optionsStore, context->eventsLog, 1000, limit, now);
    };
    const auto employee = [](char c) { return std::string(64, c); };
    EXPECT_TRUE(set(employee('a')));
    EXPECT_TRUE(set(employee('b')));
    EXPECT_FALSE(set(employee('c')));
    EXPECT_EQ(reply, "0");
    EXPECT_EQ(eventCount(43), 2);
    std::string stored;
    context->optionsStore.getOptionString("user.employeeId", stored, "");
    EXPECT_EQ(stored, employee('b'));
    EXPECT_EQ(readText(context->optionsStore.optionsFilePath()).find(employee('c')), std::string::npos);
    EXPECT_TRUE(
        log.has("user settings of uid: 1000 refused: the events of users' commands waiting for the server "
                "hold their bound"))
        << log.text();
}

TEST(UserSettingsEventTest, NamesTheFourOptions) {
    const std::string fields[4] = {"E1", "", "u@example.com", "Blue"};
    const Json::Value data = NotifierSettingsCommands::userSettingsEventData(fields);
    EXPECT_EQ(data.size(), 4u);
    EXPECT_EQ(data["user.employeeId"].asString(), "E1");
    EXPECT_TRUE(data["user.phone"].isString());
    EXPECT_EQ(data["user.email"].asString(), "u@example.com");
    EXPECT_EQ(data["user.team"].asString(), "Blue");
}

TEST_F(CommandsTest, CustomNotificationsInTheirFixedOrder) {
    ASSERT_TRUE(run("GET:CUSTOM:NOTIFICATIONS"));
    EXPECT_EQ(reply, "");
    OptionsStore& options = context->optionsStore;
    options.setOptionString("notif.msgTransferLimit", "Limit reached", false);
    options.setOptionString("notif.titleConnected", "Device", false);
    options.setOptionString("notif.msgConnected", "", false);  // empty: no line
    options.setOptionString("notif.titleCfThreat", "Sensitive content", false);
    options.setOptionString("notif.other", "not a notification", false);
    ASSERT_TRUE(run("GET:CUSTOM:NOTIFICATIONS"));
    EXPECT_EQ(reply,
              "notif.titleConnected\tDevice\n"
              "notif.titleCfThreat\tSensitive content\n"
              "notif.msgTransferLimit\tLimit reached\n");
}

TEST_F(CommandsTest, UserRemediationSettingsLine) {
    ASSERT_TRUE(run("GET:USERREMEDIATIONSETTINGS:1234"));
    EXPECT_EQ(reply, "\t\t\t10");
    EXPECT_EQ(context->scannerConfig.getPolicyIncident()->expirySeconds.load(), 600u);

    UserRemediationSettings settings;
    settings.customUrlLabel = "Policy";
    settings.customUrl = "https://intranet.example.com/dlp";
    settings.customLogoPath = "/opt/logo.png";
    settings.remediationTimeInterval = 30;
    settings.justifications = {{"Business need", true}, {"False positive", false}};
    context->scannerConfig.setUserRemediationSettings(settings);
    ASSERT_TRUE(run("GET:USERREMEDIATIONSETTINGS:1234"));
    EXPECT_EQ(reply,
              "Policy\thttps://intranet.example.com/dlp\t/opt/logo.png\t30\tBusiness need\t1\tFalse positive\t0");
    EXPECT_EQ(context->scannerConfig.getPolicyIncident()->expirySeconds.load(), 1800u);

    // A server text holding a TAB or a line break cannot add fields.
    settings.customUrlLabel = "Policy\tinfo";
    settings.justifications = {{"Need\nit", true}, {"Other\r", false}};
    context->scannerConfig.setUserRemediationSettings(settings);
    ASSERT_TRUE(run("GET:USERREMEDIATIONSETTINGS:1234"));
    EXPECT_EQ(reply, "Policy?info\thttps://intranet.example.com/dlp\t/opt/logo.png\t30\tNeed?it\t1\tOther?\t0");
}

TEST(OfflinePasswordRequestTest, ReadsTheFieldsTheDaemonUses) {
    struct Case {
        std::string request;
        bool ok;
        std::string type, code, deviceCode, justification;
    } cases[] = {
        {"PUT:OTP:DC:K3Y9Q:4242:10781556SN1:1921:21863:SN1:SanDisk:Cruzer:1:need the stick", true, "DC", "K3Y9Q",
         "10781556SN1", "need the stick"},
        // Seven empty device fields, and a justification kept whole with its ':'.
        {"PUT:OTP:CAP:AB12:4242::::::::reason: details: more", true, "CAP", "AB12", "", "reason: details: more"},
        // The justification may be missing.
        {"PUT:OTP:UNIVERSAL:AB12:4242::::::::", true, "UNIVERSAL", "AB12", "", ""},
        {"PUT:OTP:UNIVERSAL:AB12:4242:::::::", true, "UNIVERSAL", "AB12", "", ""},
        {"PUT:OTP:UNIVERSAL:AB12:4242::::::", false},
        {"PUT:OTP", false},
        {"PUT:OTPX:DC:a:b:c:d:e:f:g:h:i:j", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        OfflinePasswordRequest request;
        ASSERT_EQ(NotifierSettingsCommands::parseOfflinePasswordRequest(c.request, request), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(request.type, c.type);
        EXPECT_EQ(request.code, c.code);
        EXPECT_EQ(request.deviceCode, c.deviceCode);
        EXPECT_EQ(request.justification, c.justification);
    }
}

TEST(OfflinePasswordThrottleTest, HoldsBackCodesAfterFiveFailures) {
    using std::chrono::seconds;
    OfflinePasswordThrottle throttle;
    const auto t0 = std::chrono::steady_clock::time_point() + seconds(1000);
    for (int i = 0; i < 4; ++i) throttle.recordFailure(t0 + seconds(i * 10));
    EXPECT_EQ(throttle.secondsToWait(t0 + seconds(40)), 0);
    throttle.recordFailure(t0 + seconds(40));
    // The first failure leaves the window 300 s after it happened.
    EXPECT_EQ(throttle.secondsToWait(t0 + seconds(41)), 259);
    EXPECT_EQ(throttle.secondsToWait(t0 + seconds(299)), 1);
    EXPECT_EQ(throttle.secondsToWait(t0 + seconds(300)), 0);
    // One more failure fills the window again until the second one leaves.
    throttle.recordFailure(t0 + seconds(300));
    EXPECT_EQ(throttle.secondsToWait(t0 + seconds(301)), 9);
    // An accepted code clears the count.
    throttle.recordSuccess();
    EXPECT_EQ(throttle.secondsToWait(t0 + seconds(301)), 0);
}

// Accepts the codes it is told to and records every call.
class OfflinePasswords : public RightsList {
public:
    bool addOfflineTempPassword(const std::string& code, const std::string& type, const std::string& justification,
                                const std::string& deviceCode) override {
        calls.push_back({code, type, justification, deviceCode});
        return code == accepted;
    }
    std::string accepted = "GOOD1";
    std::vector<std::vector<std::string>> calls;
};

class OfflinePasswordCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(logDir.file("append.log")).flush();
        Logger::reopenInstance(logDir.file("append.log"), logDir.file("trunc.log"));
    }
    void TearDown() override { Logger::reopenDefaultInstance(); }

    bool putOtp(const std::string& request, int secondsLater = 0) {
        return NotifierSettingsCommands::putOtp(request, reply, rights, nullptr, nullptr, throttle,
                                                start + std::chrono::seconds(secondsLater));
    }
    std::string log() { return readText(logDir.file("append.log")); }

    TempDir logDir;
    OfflinePasswords rights;
    OfflinePasswordThrottle throttle;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::string reply;
};

TEST_F(OfflinePasswordCommandTest, AnswersOkOrFailed) {
    struct Case {
        std::string request;
        bool result;
        std::string reply;
        size_t calls;
    } cases[] = {
        {"PUT:OTP:DC:GOOD1:42:10781556SN1:1921:21863:SN1:V:P:1:why", true, "OK", 1},
        {"PUT:OTP:CAP:BAD22:42::::::::why", true, "FAILED", 2},
        {"PUT:OTP:UNIVERSAL:GOOD1:42::::::::", true, "OK", 3},
        {"PUT:OTP:dc:GOOD1:42::::::::why", false, "", 3},  // type compared exactly
        {"PUT:OTP:XX:GOOD1:42::::::::why", false, "", 3},
        {"PUT:OTP:DC:GOOD1:42", false, "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        reply = "stale";
        EXPECT_EQ(putOtp(c.request), c.result);
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(rights.calls.size(), c.calls);
    }
    ASSERT_EQ(rights.calls.size(), 3u);
    EXPECT_EQ(rights.calls[0], (std::vector<std::string>{"GOOD1", "DC", "why", "10781556SN1"}));
    EXPECT_EQ(rights.calls[1], (std::vector<std::string>{"BAD22", "CAP", "why", ""}));
    EXPECT_NE(log().find("Wrong OTP type."), std::string::npos);
}

TEST_F(OfflinePasswordCommandTest, FailedCodesAreLimitedAndNeverLogged) {
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(putOtp("PUT:OTP:DC:SECRETCODE" + std::to_string(i) + ":42:D::::::why", i));
        EXPECT_EQ(reply, "FAILED");
    }
    EXPECT_EQ(rights.calls.size(), 5u);
    // Held back without a check, even a good code.
    ASSERT_TRUE(putOtp("PUT:OTP:DC:GOOD1:42:D::::::why", 10));
    EXPECT_EQ(reply, "FAILED");
    EXPECT_EQ(rights.calls.size(), 5u);
    // Checked again once the first failure has left the window.
    ASSERT_TRUE(putOtp("PUT:OTP:DC:GOOD1:42:D::::::why", 300));
    EXPECT_EQ(reply, "OK");
    EXPECT_EQ(rights.calls.size(), 6u);

    const std::string text = log();
    EXPECT_NE(text.find("too many failed attempts; retry in 290 s"), std::string::npos) << text;
    EXPECT_NE(text.find("was not accepted"), std::string::npos);
    EXPECT_EQ(text.find("SECRETCODE"), std::string::npos) << text;
    EXPECT_EQ(text.find("GOOD1"), std::string::npos) << text;
}

}  // namespace
