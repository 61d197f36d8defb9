#include "base/CommandsDispatcher.h"

#include <gtest/gtest.h>

#include "CommandsTestSupport.h"

using kvx::test::CommandsTest;

namespace {

TEST(CommandsDispatcherKeyTest, ComparesUpToTheSecondColon) {
    struct Case {
        std::string a;
        std::string b;
        bool less;
    } cases[] = {
        {"GET:LISTALL", "GET:LISTALL", false},
        {"GET:LISTALL", "GET:LISTALL:anything", false},
        {"GET:LISTALL:anything", "GET:LISTALL", false},
        // A text that ends first is the smaller.
        {"GET:LISTALL", "GET:LISTALLX", true},
        {"GET:LISTALLX", "GET:LISTALL", false},
        {"PUT:NOTIFIER_START:1", "PUT:NOTIFIER_START:0", false},
        {"PUT:NOTIFIER_START:0", "PUT:NOTIFIER_START:1", false},
        {"GET:MONITORED_APP:", "GET:MONITORED_APP", false},
        {"GET:MONITORED_APP", "GET:MONITORED_APP:", false},
        // The first ':' is compared like any other byte.
        {"GET:A", "GETA", true},
        {"GET", "GET:", true},
        {"GET:", "GET", false},
        // A zero byte ends a text.
        {std::string("GET:LISTALL\0X", 13), "GET:LISTALL", false},
        {"GET:LISTALL", std::string("GET:LISTALL\0X", 13), false},
        // Bytes from 128 compare as negative numbers.
        {"GET:\xc3\xa9", "GET:A", true},
        {"GET:A", "GET:\xc3\xa9", false},
        {"", "", false},
        {"", "A", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " < " + c.b);
        EXPECT_EQ(CommandsDispatcher::keyLess(c.a, c.b), c.less);
    }
}

// Which handler a request reaches, told by its reply.
TEST_F(CommandsTest, MatchesRequestsByTheirKey) {
    context->optionsStore.setOptionString("notif.titleConnected", "Hi", false);
    const std::string notImplemented = "ERROR:not implemented";
    const std::string custom = "notif.titleConnected\tHi\n";
    struct Case {
        std::string request;
        bool result;
        std::string reply;
    } cases[] = {
        {"PUT:NOTIFIER_START:1", true, "1"},
        {"PUT:NOTIFIER_START:0", true, "1"},
        {"PUT:NOTIFIER_START:", true, "1"},
        {"PUT:NOTIFIER_START", true, "1"},
        {"GET:CUSTOM:NOTIFICATIONS", true, custom},
        {"GET:CUSTOM:whatever:else", true, custom},
        {"GET:CUSTOM", true, custom},
        {"GET:MONITORED_APP:", true, "monitored_app\n"},
        {"GET:MONITORED_APP", true, "monitored_app\n"},
        {"GET:MONITORED_APP:1234", true, "monitored_app\n"},
        {"GET:USERREMEDIATIONSETTINGS:1234", true, "\t\t\t10"},
        {"GET:USERREMEDIATIONSETTINGS", true, "\t\t\t10"},
        {"GET:POLICYINCIDENTS:1234", true, ""},
        {"GET:LISTALL", true, ""},
        {"GET:LISTALL:more", true, ""},
        {std::string("GET:LISTALL\0", 12), true, ""},
        {"PUT:POLICY_INCIDENT_DC:1\t1\t2\tSN\t", true, "OK"},
        {"PUT:BUSINESS_JUSTIFICATION:d\ta\tf\tj", true, "FAILED"},
        // No key matches.
        {"GET:LISTALLX", false, notImplemented},
        {"GET:POLICYINCIDENTSX:1", false, notImplemented},
        {"PUT:COPY_VRX2:/home/a.txt", false, notImplemented},
        {"GET:\xc3\xa9:x", false, notImplemented},
        {"PUT", false, notImplemented},
        {"", false, notImplemented},
        // Matched, but the handler refuses a malformed request.
        {"PUT:OTP:DC:1", false, ""},
        {"PUT:OTP", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        reply = "stale";
        EXPECT_EQ(run(c.request), c.result);
        EXPECT_EQ(reply, c.reply);
    }
}

TEST_F(CommandsTest, SystemInfoAndSettingsReachTheirHandlers) {
    EXPECT_TRUE(run("GET:SYSTEMINFO"));
    EXPECT_EQ(reply.compare(0, 21, "last_connected\tNever\n"), 0) << reply;
    EXPECT_TRUE(run("SET:NOTIFIER:SETTINGS:7|555|a@b.c|red"));
    EXPECT_EQ(reply, "1");
    EXPECT_TRUE(run("GET:SYSTEMINFO:ignored"));
    EXPECT_NE(reply.find("\nuser_employeeId\t7\nuser_phone\t555\nuser_email\ta@b.c\nuser_team\tred\n"),
              std::string::npos)
        << reply;
}

}  // namespace
