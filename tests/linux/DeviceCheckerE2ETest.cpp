// The device checker of the built daemon, as root in private mount and
// network namespaces: logind, NetworkManager and BlueZ of python3-dbusmock on
// a private bus at the system path, recorders over systemctl, modprobe and
// usermod, a veth pair named as the fake tethering device, rights from the
// mock management server.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "DaemonTest.h"
#include "NetworkManagerMock.h"
#include "SystemBus.h"
#include "db/SqliteCli.h"

using namespace kvx::test;

namespace {

const char kCommandLog[] = "/var/tmp/kvx-client/commands.log";
const char kRecorder[] = "/var/tmp/kvx-client/recorder";

// "UP" among the flags of `ip -o link show <name>`.
bool linkUp(const std::string& name) {
    const std::string out = runToEnd({"/sbin/ip", "-o", "link", "show", name}).output;
    const size_t open = out.find('<'), close = out.find('>');
    if (open == std::string::npos || close == std::string::npos) return false;
    const std::string flags = "," + out.substr(open + 1, close - open - 1) + ",";
    return flags.find(",UP,") != std::string::npos;
}

int countLines(const std::string& text, const std::string& line) {
    int n = 0;
    size_t at = 0;
    const std::string wanted = line + "\n";
    while ((at = text.find(wanted, at)) != std::string::npos) {
        if (at == 0 || text[at - 1] == '\n') ++n;
        at += wanted.size();
    }
    return n;
}

class DeviceCheckerE2ETest : public DaemonServerTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root";
        if (!haveDbusMock()) GTEST_SKIP() << "dbus-daemon, dbus-send or python3-dbusmock missing";
        if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no private network namespace";
        ASSERT_EQ(runToEnd({"/sbin/ip", "link", "set", "lo", "up"}).exitCode(), 0);
        DaemonServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::ofstream(kRecorder) << "#!/bin/sh\necho \"$0 $*\" >> " << kCommandLog << "\n";
        chmod(kRecorder, 0755);
        for (const char* program : {"/usr/bin/systemctl", "/usr/sbin/modprobe", "/usr/sbin/usermod"}) {
            ASSERT_TRUE(m_paths->bind(kRecorder, program)) << program;
        }
        m_user.reset(new TestConsoleUser(*m_paths));
        ASSERT_TRUE(m_user->ok());
        m_bus.reset(new PrivateSystemBus());
        ASSERT_TRUE(m_bus->ok());
        ASSERT_TRUE(m_bus->startMock("org.freedesktop.login1", {"--template", "logind"}));
        m_nm.reset(new NetworkManagerMock(*m_bus));
        ASSERT_TRUE(m_nm->start());
        ASSERT_TRUE(m_bus->startMock("org.bluez", {"--template", "bluez5"}));
    }
    void TearDown() override {
        m_daemon.reset();
        m_nm.reset();
        m_bus.reset();
        m_user.reset();
        DaemonServerTest::TearDown();
    }

    std::unique_ptr<TestConsoleUser> m_user;
    std::unique_ptr<PrivateSystemBus> m_bus;
    std::unique_ptr<NetworkManagerMock> m_nm;
};

// Deny rights for Bluetooth, webcams, Wi-Fi and tethering: the service and the
// driver are switched once, Wi-Fi goes off and off again after the user turns
// it on, the tethering veth goes down, a new session posts event 23 (and the
// user joins "input"), and a link in the recovered-files path is refused.
TEST_F(DeviceCheckerE2ETest, AppliesRightsAndNoticesTheConsoleUser) {
    ASSERT_EQ(runToEnd({"/sbin/ip", "link", "add", "usb0", "type", "veth", "peer", "name", "usb0peer"}).exitCode(), 0);
    ASSERT_EQ(runToEnd({"/sbin/ip", "link", "set", "usb0", "up"}).exitCode(), 0);
    ASSERT_TRUE(linkUp("usb0"));
    m_nm->addDevice("tether", "usb0", "rndis_host");
    m_nm->addDevice("wired", "usb0peer", "e1000e");
    ASSERT_TRUE(m_nm->wireless());
    makeFolders("/var/tmp/kvx-client/elsewhere");
    makeFolders("/home/shared");
    ASSERT_EQ(symlink("/var/tmp/kvx-client/elsewhere", "/home/shared/KVX"), 0);

    std::string rights;
    for (const char* type : {"17", "41", "20", "18", "34"}) {
        rights += std::string(rights.empty() ? "" : ",") + R"({"devicetypeid": ")" + type +
                  R"(", "rightid": "0", "policyid": "9"})";
    }
    writeOptions(serverOptions("filter_ql=23\n"));
    serve({R"({"soap_method": "Ping", "times": 1, "reply": {"soap": {"method": "Ping", "items": {"actions": [],
        "RightsResponse": [)" + rights + R"(], "RightsHash": "HR1"}}}})"});
    // A first run stores the rights; the second starts with them.
    startDaemon();
    ASSERT_TRUE(eventually([] {
        return sqliteCli(kDatabasePath, "select count(*) from device_rights;") == "5\n";
    })) << logSinceStart();
    ASSERT_EQ(stopDaemon(), 0);
    unlink(kCommandLog);
    m_nm->setWireless(true);
    for (const char* link : {"usb0", "usb0peer"}) {
        ASSERT_EQ(runToEnd({"/sbin/ip", "link", "set", link, "up"}).exitCode(), 0);
    }
    serve();

    startDaemon();
    EXPECT_TRUE(eventually([&] { return !m_nm->wireless(); })) << logSinceStart();
    EXPECT_TRUE(eventually([] { return !linkUp("usb0"); })) << logSinceStart();
    EXPECT_TRUE(linkUp("usb0peer")) << "not a tethering device";
    ASSERT_TRUE(waitForLog("Refusing /home/shared/KVX", m_logStart)) << logSinceStart();

    // The user turns Wi-Fi on again.
    m_nm->setWireless(true);
    EXPECT_TRUE(eventually([&] { return !m_nm->wireless(); })) << logSinceStart();

    // A new local session of the test user.
    ASSERT_EQ(m_bus->send({"--dest=org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.DBus.Mock.AddSession", "string:c1", "string:seat0",
                           "uint32:" + std::to_string(m_user->uid()), "string:" + m_user->name(), "boolean:true"}),
              0);
    EXPECT_TRUE(waitForLog("Logged user changed from: 0 to " + std::to_string(m_user->uid()), m_logStart))
        << logSinceStart();
    EXPECT_TRUE(eventually([&] { return uploaded(23, ""); })) << requests("QuickLogs").size() << " batches";

    // Some more cycles (400 ms each), in which nothing may be switched again.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(stopDaemon(), 0);

    const std::string commands = readFile(kCommandLog);
    EXPECT_EQ(countLines(commands, "/usr/bin/systemctl stop bluetooth"), 1) << commands;
    EXPECT_EQ(countLines(commands, "/usr/bin/systemctl disable bluetooth"), 1) << commands;
    EXPECT_EQ(commands.find("start bluetooth"), std::string::npos) << commands;
    EXPECT_EQ(countLines(commands, "/usr/sbin/modprobe -r -f uvcvideo"), 1) << commands;
    EXPECT_EQ(countLines(commands, "/usr/sbin/usermod -a -G input -- " + m_user->name()), 1) << commands;
    struct stat status;
    EXPECT_NE(lstat("/var/tmp/kvx-client/elsewhere/RecoveredFiles", &status), 0) << "made through the link";
}

}  // namespace
