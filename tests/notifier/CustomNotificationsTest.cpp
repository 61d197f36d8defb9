// The notification texts: built-in texts, the placeholder test and the
// daemon's reply lines.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "TestUtil.h"
#include "notifier/CommunicationThread.h"
#include "notifier/CustomNotifications.h"
#include "notifier/LocalSocketTestSupport.h"

using kvx::notifier::CommunicationThread;
using kvx::notifier::CustomNotifications;

namespace {

const char kClass[] = "GET_CUSTOMNOTIFICATIONS";

QString text(const CustomNotifications& store, int kind, const QString& key) {
    QString out = QStringLiteral("not emptied");
    store.GetText(kind, key, out);
    return out;
}

TEST(CustomNotificationsTest, BuiltInTextsAndLookups) {
    CustomNotifications store;
    EXPECT_EQ(text(store, 0, "notif.titlePanicMode"), "Panic Mode");
    EXPECT_EQ(text(store, 0, "notif.titleCfThreat"), "Content Threat Detected");
    EXPECT_EQ(text(store, 1, "notif.msgCfThreat"),
              "File transfer %1.\nContact your network admin for more information.Text: '%2' was matched in file "
              "'%3' as '%4'");
    EXPECT_EQ(text(store, 1, "notif.msgPanicMode"), "%1 entered the panic mode.\nYour devices have been blocked.");
    EXPECT_EQ(text(store, 1, "notif.msgTransferLimit"), "");
    // A title key asked as a message, another kind, an unknown key: empty.
    EXPECT_EQ(text(store, 1, "notif.titlePanicMode"), "");
    EXPECT_EQ(text(store, 2, "notif.titlePanicMode"), "");
    EXPECT_EQ(text(store, 0, "notif.titleNeedReboot"), "");

    int kind = 7;
    EXPECT_FALSE(store.IsKnownKey("notif.titleNeedReboot", kind));
    EXPECT_EQ(kind, 7);
    EXPECT_TRUE(store.IsKnownKey("notif.msgPrintScreenBlocked", kind));
    EXPECT_EQ(kind, 1);
    EXPECT_TRUE(store.IsKnownKey("notif.title.policy_Any", kind));
    EXPECT_EQ(kind, 0);
    EXPECT_TRUE(store.IsKnownKey("notif.msg.policy_Any", kind));
    EXPECT_EQ(kind, 1);
    EXPECT_FALSE(store.IsKnownKey("Notif.titlePanicMode", kind));

    store.SetText(0, "notif.titlePanicMode", "Changed");
    store.SetText(5, "notif.titlePanicMode", "ignored");
    EXPECT_EQ(text(store, 0, "notif.titlePanicMode"), "Changed");
    store.ResetToDefaults();
    EXPECT_EQ(text(store, 0, "notif.titlePanicMode"), "Panic Mode");
}

TEST(CustomNotificationsTest, HasPlaceholders) {
    struct Case {
        const char* text;
        int n;
        bool expected;
    };
    const Case cases[] = {
        {"%1 %2 %3 %4", 4, true},
        {"%4 %3 %2 %1", 4, true},
        {"%1 and %2", 4, false},
        {"%1 %2 %3 %4 %5", 4, true},  // counting stops at n
        {"%1 %2 %3 %5", 4, false},    // an ASCII digit above n
        {"no escape", 1, false},
        {"%2 first", 1, false},
        {"%1 taken", 1, true},
        {"ends with %", 1, false},
        {"%% %1", 1, false},  // the first "%" is not followed by a digit
        {"%\u0661 Arabic-Indic one", 1, true},
        {"%\u0669 Arabic-Indic nine", 1, true},  // only ASCII digits are bounded
        {"%1", 0, false},
        {"%1", 100, false},
        {"", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CustomNotifications::HasPlaceholders(QString::fromUtf8(c.text), c.n), c.expected);
    }
}

TEST(CustomNotificationsTest, ReplyLinesReplaceCheckAndTrimTexts) {
    struct Case {
        const char* name;
        const char* line;
        int kind;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"four escapes", "notif.msgCfThreat\tFound %2 in %3 (%4): %1", 1, "notif.msgCfThreat",
         "Found %2 in %3 (%4): %1"},
        {"two escapes: built-in stays", "notif.msgCfThreat\t%1 and %2", 1, "notif.msgCfThreat",
         "File transfer %1.\nContact your network admin for more information.Text: '%2' was matched in file '%3' as "
         "'%4'"},
        {"panic without escape", "notif.msgPanicMode\tPanic!", 1, "notif.msgPanicMode",
         "%1 entered the panic mode.\nYour devices have been blocked."},
        {"panic with %2 first", "notif.msgPanicMode\t%2 panics", 1, "notif.msgPanicMode",
         "%1 entered the panic mode.\nYour devices have been blocked."},
        {"panic with %1", "notif.msgPanicMode\t%1 panics", 1, "notif.msgPanicMode", "%1 panics"},
        {"connected without %1", "notif.msgConnected\tA device was plugged in", 1, "notif.msgConnected",
         "A device was plugged in"},
        {"1: prefix dropped", "notif.titleConnected\t1:Plugged", 0, "notif.titleConnected", "Plugged"},
        {"1: alone kept", "notif.titleConnected\t1:", 0, "notif.titleConnected", "1:"},
        {"1: on a per-policy title kept", "notif.title.policy_Cards\t1:Card found", 0, "notif.title.policy_Cards",
         "1:Card found"},
        {"per-policy message without escapes", "notif.msg.policy_Cards\t{threatName} in {fileName}", 1,
         "notif.msg.policy_Cards", "{threatName} in {fileName}"},
        {"spaces only: stored empty", "notif.titleCfThreat\t   ", 0, "notif.titleCfThreat", ""},
        {"trimmed, TABs in the text kept", "notif.titleCfThreat\t  a\tb \r", 0, "notif.titleCfThreat", "a\tb"},
        {"unknown key", "notif.titleNeedReboot\tReboot", 0, "notif.titleNeedReboot", ""},
        {"no TAB", "notif.titleCfThreat Threat", 0, "notif.titleCfThreat", "Content Threat Detected"},
        {"empty text", "notif.titleCfThreat\t", 0, "notif.titleCfThreat", "Content Threat Detected"},
        {"empty key", "\tText", 0, "notif.titleCfThreat", "Content Threat Detected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CustomNotifications store;
        store.Process_GET_CUSTOMNOTIFICATIONS(QString::fromUtf8(c.line) + "\n", kClass);
        EXPECT_EQ(text(store, c.kind, c.key), QString::fromUtf8(c.expected));
    }
}

TEST(CustomNotificationsTest, EachReplyStartsAgainFromTheBuiltInTexts) {
    CustomNotifications store;
    store.Process_GET_CUSTOMNOTIFICATIONS(
        "notif.title.policy_Cards\tCards\n\nbroken line\nnotif.titlePanicMode\tOwn panic\n", kClass);
    EXPECT_EQ(text(store, 0, "notif.title.policy_Cards"), "Cards");
    EXPECT_EQ(text(store, 0, "notif.titlePanicMode"), "Own panic");
    // Another class changes nothing.
    store.Process_GET_CUSTOMNOTIFICATIONS("", "GET_SYSTEMINFO");
    EXPECT_EQ(text(store, 0, "notif.titlePanicMode"), "Own panic");
    // The next reply lacks both: gone.
    store.Process_GET_CUSTOMNOTIFICATIONS("notif.titleConnected\tPlugged\n", kClass);
    EXPECT_EQ(text(store, 0, "notif.title.policy_Cards"), "");
    EXPECT_EQ(text(store, 0, "notif.titlePanicMode"), "Panic Mode");
    EXPECT_EQ(text(store, 0, "notif.titleConnected"), "Plugged");
    // An empty reply (no daemon) resets too.
    store.Process_GET_CUSTOMNOTIFICATIONS("", kClass);
    EXPECT_EQ(text(store, 0, "notif.titleConnected"), "Notification");
}

// Through the channel: the request is sent, its reply reaches the store.
TEST(CustomNotificationsTest, RequestsAndTakesTheReplyThroughTheChannel) {
    kvx::test::TempDir dir;
    const std::string path = dir.file("daemon.sock");
    kvx::test::ScriptedDaemon daemon(path, kvx::test::ScriptedDaemon::reply("notif.titleCfThreat\t1:Careful\n"));
    ASSERT_TRUE(daemon.ok());
    CustomNotifications store;
    store.RequestCustomNotifications();  // no channel: nothing sent
    CommunicationThread channel(QString::fromStdString(path));
    store.SetCommunicationThread(&channel);
    store.RequestCustomNotifications();
    ASSERT_TRUE(QTest::qWaitFor([&] { return text(store, 0, "notif.titleCfThreat") == "Careful"; }, 30000));
    EXPECT_EQ(daemon.requests(), std::vector<std::string>{"GET:CUSTOM:NOTIFICATIONS"});
}

}  // namespace
