// What the console user's notifier commands can make the built
// kvx-client-daemon keep, as root in a private mount namespace with the
// console user made inside it and a management server that takes no events:
// settings of a megabyte leave the disk, the options and the user's own
// blocked clipboard alone; device incidents of a megabyte do not grow the
// daemon; and the events of users' commands stop at their bound while the
// daemon's own are still stored.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ConsoleUserDaemonTest.h"
#include "DaemonTest.h"
#include "TestUtil.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"

using namespace kvx::test;

namespace {

using reply::map;
using reply::text;

const char kDataFolder[] = "/var/opt/quorvex/kvx-client";
// The reply and the recorded "file name|file type" of a blocked card.
const char kCardBlocked[] = "block\tClip\tclipboard\tblocked\t0\tcredit-card/visa\t411111XXXXXXXXXX";
const char kCardRecorded[] = "Clipboard|credit-card/visa|411111XXXXXXXXXX||Clip|";

class UserCommandsE2ETest : public ConsoleUserDaemonTest {
protected:
    void TearDown() override {
        m_daemon.reset();
        if (m_dataMounted) umount2(kDataFolder, MNT_DETACH);
        ConsoleUserDaemonTest::TearDown();
    }

    // A file system of `size` ("16m") over the database's folder.
    void mountDataFolder(const char* size) {
        makeFolders(kDataFolder, 0700);
        ASSERT_EQ(mount("tmpfs", kDataFolder, "tmpfs", 0, (std::string("size=") + size + ",mode=0700").c_str()), 0)
            << strerror(errno);
        m_dataMounted = true;
    }
    // A server that blocks cards on the clipboard and takes no events (as
    // one that cannot be reached), and the daemon started against it.
    void startWithClipboardPolicy() {
        const reply::Node policies =
            map({{"Clip", reply::policy({{"policy-action", text("1")},
                                         {"control-clipboard", text("1")},
                                         {"content", map({{"credit-card", map({{"visa", text("1")}})}})}})}});
        serve({R"({"soap_method": "QuickLogs", "reply": {"status": 500, "body": "down"}})",
               reply::pingRule(reply::contentPing(policies, "CB1"))});
        startDaemon();
        waitForPolicy("Clip");
    }
    // The console user's clipboard holding a card, as the notifier asks.
    std::string copyCard() {
        const std::string content = "card 4111111111111111 here";
        return send("\\nappName: KVXCbAgent\\nformat: UTF8_STRING\\nsize: " + std::to_string(content.size()) + "\\n" +
                    content);
    }

    bool m_dataMounted = false;
};

}  // namespace

// 20 settings requests of a megabyte (an employee id of 1,000,000 bytes),
// the console user's clipboard blocked, 8 more: the block's event is
// stored, and neither the options file nor the system information grew.
TEST_F(UserCommandsE2ETest, SettingsOfAMegabyteLeaveTheUsersBlockRecorded) {
    mountDataFolder("16m");
    writeOptions(serverOptions("filter_ql=29,43\n"));
    startWithClipboardPolicy();
    if (HasFatalFailure()) return;
    const size_t systemInfo = send("GET:SYSTEMINFO").size();
    ASSERT_GT(systemInfo, 0u);

    ASSERT_TRUE(spam(20, "SET:NOTIFIER:SETTINGS:", 1000 * 1000, "x"));
    EXPECT_EQ(copyCard(), kCardBlocked);
    ASSERT_TRUE(spam(8, "SET:NOTIFIER:SETTINGS:", 1000 * 1000, "x"));

    EXPECT_TRUE(eventually([&] { return recorded(29, kCardRecorded); })) << logSinceStart().substr(0, 8192);
    EXPECT_LT(options().size(), 4096u);
    // At most the cut employee id more.
    EXPECT_LE(send("GET:SYSTEMINFO").size(), systemInfo + 64);
    EXPECT_EQ(logSinceStart().find("events were lost"), std::string::npos);
    EXPECT_EQ(stopDaemon(), 0);
}

// A server right of kind "6" lets the console user open device incidents
// for one vendor's sticks; 150 incidents with a serial of a megabyte do not
// grow the daemon's peak resident size by 64 MiB, and the incident the user
// opened for a real stick before them still allows it.
TEST_F(UserCommandsE2ETest, DeviceIncidentsOfAMegabyteDoNotGrowTheDaemon) {
    writeOptions(serverOptions());
    serve();
    startDaemon();  // a first run makes the database
    ASSERT_EQ(stopDaemon(), 0);
    sqliteQuery(kDatabasePath,
                "insert into devices (device_type, vendor_id, product_id, serial_number, access_right, connected, "
                "vendor_name, product_name) values (1, 1234, 5678, 'SN1', 1, 0, 'Acme', 'Stick')");
    serve({R"({"soap_method": "Ping", "times": 1, "reply": {"soap": {"method": "Ping", "items": {"actions": [],
        "RightsResponse": [{"devicetypeid": "1", "rightid": "0", "policyid": "5"},
                           {"devicetypeid": "1", "devicevid": "04d2", "devicepid": "162e",
                            "rightid": "1", "kind": "6", "policyid": "8"}],
        "RightsHash": "HR6"}}}})"});
    {
        NoAsanQuarantine noQuarantine;
        startDaemon();
    }
    // The decided right of the stick in GET:LISTALL.
    const auto listedRight = [&] {
        const std::string listed = send("GET:LISTALL");
        const std::string fields = "\tSN1\tAcme\tStick\t";
        const size_t at = listed.find(fields);
        if (at == std::string::npos) return "missing: " + listed;
        const size_t from = at + fields.size();
        return listed.substr(from, listed.find('\t', from) - from);
    };
    ASSERT_TRUE(eventually([&] { return listedRight() == "0"; })) << listedRight();
    EXPECT_EQ(send("PUT:POLICY_INCIDENT_DC:1\t1234\t5678\tSN1\tStick\t1"), "OK");
    ASSERT_EQ(listedRight(), "1");
    const long peakBefore = peakKb(m_daemon->pid());
    ASSERT_GT(peakBefore, 0);

    ASSERT_TRUE(spam(150, "PUT:POLICY_INCIDENT_DC:1\t1234\t5678\t", 1000 * 1000, "s"));
    EXPECT_EQ(listedRight(), "1");
    const long peakAfter = peakKb(m_daemon->pid());
    EXPECT_LE(peakAfter - peakBefore, 64 * 1024) << "VmHWM " << peakBefore << " kB -> " << peakAfter << " kB";
    EXPECT_EQ(stopDaemon(), 0);
}

// With a bound of 64 KiB, paste reports of about 4 KB each: the bound is
// passed within the first burst of 20, whatever the sender's speed. Past it
// threat messages and settings are refused and logged, and the daemon's own
// block of the user's clipboard is still stored.
TEST_F(UserCommandsE2ETest, UsersEventsStopAtTheirBoundAndTheDaemonsOwnAreStored) {
    writeOptions(serverOptions("filter_ql=28,29,43\nuser_events_max_kb=64\n"));
    startWithClipboardPolicy();
    if (HasFatalFailure()) return;
    const std::string display(4000, 'd');
    ASSERT_TRUE(spam(20, "PUT:THREAT_MESSAGE:paste\t1\tssn/us\tXXXXXXX6379\t" + display + "\tgedit\t0\tPII\th\t42"));

    const std::string reports =
        sqliteQuery(kDatabasePath, "select count(*) from events_log where file_name = '" + display + "'");
    EXPECT_GE(std::stoi(reports), 10);
    EXPECT_LE(std::stoi(reports), 17);  // 64 KiB and one more
    const std::string uid = std::to_string(m_user->uid());
    EXPECT_NE(logSinceStart().find("threat message of uid: " + uid +
                                   " refused: the events of users' commands waiting for the server hold their bound"),
              std::string::npos)
        << logSinceStart().substr(0, 8192);
    EXPECT_EQ(send("SET:NOTIFIER:SETTINGS:E9|555|u@example.com|Blue"), "");
    EXPECT_EQ(options().find("E9"), std::string::npos);

    EXPECT_EQ(copyCard(), kCardBlocked);
    EXPECT_TRUE(eventually([&] { return recorded(29, kCardRecorded); })) << logSinceStart().substr(0, 8192);
    EXPECT_EQ(stopDaemon(), 0);
}
