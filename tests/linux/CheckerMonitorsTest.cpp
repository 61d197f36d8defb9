// The device checker's monitors against python3-dbusmock services (logind,
// BlueZ, NetworkManager and the ModemManager template of tests/tools) on a
// private system bus, the checker's switching with recorded commands, and
// the work-period rule. Each test runs in its own process (one bus each).

#include <gtest/gtest.h>
#include <grp.h>
#include <sched.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DeviceMonitorTestEnv.h"
#include "NetworkManagerMock.h"
#include "SystemBus.h"
#include "TestUtil.h"
#include "base/KvxContext.h"
#include "base/RightsList.h"
#include "linux/BluetoothMonitor.h"
#include "linux/ConsoleUser.h"
#include "linux/DeviceStatusChecker.h"
#include "linux/ModemMonitor.h"
#include "linux/UsbModem.h"
#include "linux/WiFiMonitor.h"
#include "util/Logger.h"

using namespace kvx::test;

// In the build tree, which private mount namespaces keep visible.
KVX_DEVICE_MONITOR_ENV(false, KVX_BINARY_DIR);

namespace {

const char kNm[] = "org.freedesktop.NetworkManager";
const char kNmPath[] = "/org/freedesktop/NetworkManager";
const char kMm[] = "org.freedesktop.ModemManager1";
const char kMmPath[] = "/org/freedesktop/ModemManager1";

// Shared by the D-Bus tests below. SetUp prepares the NetworkManager mock without starting it, so
// that a test can first check what a monitor does while the service is absent and then call
// startNetworkManager().
class MonitorTest : public ::testing::Test {
protected:
    // GTEST_SKIP and a failed ASSERT return from this function alone, so a derived fixture has to
    // check IsSkipped() before it uses what is set up here.
    void SetUp() override {
        if (!haveDbusMock()) GTEST_SKIP() << "dbus-daemon, dbus-send or python3-dbusmock missing";
        m_bus = DeviceMonitorEnv::instance()->bus();
        ASSERT_NE(m_bus, nullptr);
        m_nm.reset(new NetworkManagerMock(*m_bus));
    }
    // Without `code` a failed dbus-send is a test failure, shown with its reply; with `code` the
    // exit status is handed to the caller, who judges it.
    std::string send(const std::string& dest, const std::vector<std::string>& args, int* code = nullptr) {
        std::vector<std::string> all = {"--dest=" + dest};
        all.insert(all.end(), args.begin(), args.end());
        std::string reply;
        const int rc = m_bus->send(all, &reply);
        if (code) {
            *code = rc;
        } else {
            EXPECT_EQ(rc, 0) << reply;
        }
        return reply;
    }
    void startNetworkManager() { ASSERT_TRUE(m_nm->start()); }
    // An ASSERT in a helper returns from the helper and not from the test: a mock that fails to
    // start is recorded as a failure, but the calling test runs on.
    void startModemManager() {
        ASSERT_TRUE(m_bus->startMock(kMm, {"--template", std::string(KVX_SOURCE_DIR) + "/tests/tools/modemmanager.py"},
                                     DeviceMonitorEnv::instance()->file("mm.log")));
    }
    // The returned path is put together here and not read from the reply: AddModem of "r1" is
    // expected to appear as /org/freedesktop/ModemManager1/Modem/r1. The name therefore has to be
    // valid as one element of a D-Bus object path.
    std::string addModem(const std::string& name, int state) {
        send(kMm, {kMmPath, "org.freedesktop.DBus.Mock.AddModem", "string:" + name, "int32:" + std::to_string(state)});
        return std::string(kMmPath) + "/Modem/" + name;
    }
    // Reads the number out of dbus-send's text: for "variant int32 6" the search stops at "int32
    // ", and skipping its six characters leaves "6" for atoi. A reply without an int32 gives -1,
    // which no case expects as a state.
    int modemState(const std::string& path) {
        const std::string reply = send(kMm, {path, "org.freedesktop.DBus.Properties.Get",
                                             "string:org.freedesktop.ModemManager1.Modem", "string:State"});
        const size_t at = reply.find("int32 ");
        return at == std::string::npos ? -1 : atoi(reply.c_str() + at + 6);
    }
    // Emits NetworkManager's own (pre-1.2) "PropertiesChanged" with WirelessEnabled.
    void emitLegacyWireless(bool on) {
        // The script asks the mock to emit the signal rather than sending one itself, so that it
        // comes from the connection that owns NetworkManager's name. The state held by the mock is
        // not touched; a test that wants both has to call setWireless too.
        const std::string code =
            "import dbus; b = dbus.bus.BusConnection('" + m_bus->address() +
            "'); o = b.get_object('org.freedesktop.NetworkManager', '/org/freedesktop/NetworkManager'); "
            "o.EmitSignal('org.freedesktop.NetworkManager', 'PropertiesChanged', 'a{sv}', "
            "[dbus.Dictionary({'WirelessEnabled': dbus.Boolean(" +
            (on ? std::string("True") : std::string("False")) +
            ")}, signature='sv')], dbus_interface='org.freedesktop.DBus.Mock')";
        ASSERT_EQ(runToEnd({"/usr/bin/python3", "-c", code}).exitCode(), 0);
    }

    PrivateSystemBus* m_bus = nullptr;
    std::unique_ptr<NetworkManagerMock> m_nm;
};

// Rights by device type for the checker; every other type is allowed.
class FakeRights : public RightsList {
public:
    // Ids and serial are ignored, so a test sets one entry per type. In the tests 0 stands for
    // denied and 1 for allowed, and a type without an entry reads as 1.
    uint32_t rightForDevice(uint32_t type, uint32_t, uint32_t, const std::string&) override {
        auto found = rights.find(type);
        return found == rights.end() ? 1 : found->second;
    }
    std::map<uint32_t, uint32_t> rights;
};

// Commands recorded with a fixed answer per program word.
struct Recorder {
    std::vector<std::string> lines;
    std::map<std::string, int> results;  // "stop" -> status
    // The words are joined by single spaces and the line is searched for each key of `results` in
    // the map's order; the first key found gives the status, and no match means 0, success. With
    // {"usb0", 256}, "/sbin/ip link set dev usb0 down" fails while the same command for usb2
    // works.
    int operator()(const std::vector<std::string>& argv) {
        std::string line;
        for (const std::string& w : argv) line += (line.empty() ? "" : " ") + w;
        lines.push_back(line);
        for (const auto& r : results) {
            if (line.find(r.first) != std::string::npos) return r.second;
        }
        return 0;
    }
};

// One monitor is taken through its whole life: service absent, service started, monitoring,
// stopped. The spy's count runs on through the test, so each expected count builds on the steps
// before it.
TEST_F(MonitorTest, WiFiReadsSwitchesAndReportsEachChangeOnce) {
    WiFiMonitor monitor;
    EXPECT_EQ(monitor.GetLastError().type(), QDBusError::NoError);
    EXPECT_EQ(monitor.GetLastError().message(), "no error");
    EXPECT_TRUE(monitor.StopMonitoring()) << "never started";

    // NetworkManager absent: the read fails and leaves the value alone.
    bool value = true;
    EXPECT_FALSE(monitor.IsWirelessEnabled(value));
    EXPECT_TRUE(value);
    EXPECT_NE(monitor.GetLastError().type(), QDBusError::NoError);
    const QString absent = monitor.GetLastError().name();
    EXPECT_NE(DeviceMonitorEnv::instance()->log().find("DBus connection call failed; method: Get 'WirelessEnabled'"),
              std::string::npos);

    startNetworkManager();
    // The return value tells whether a read worked. GetLastError() cannot, because it still holds
    // the error of the earlier failed read after this success.
    ASSERT_TRUE(monitor.IsWirelessEnabled(value));
    EXPECT_TRUE(value);
    EXPECT_EQ(monitor.GetLastError().name(), absent) << "a success keeps the last error";

    ASSERT_TRUE(monitor.StartMonitoring());
    // The second start is deliberate: if it connected to the bus signal again, every later change
    // would be reported twice and the count of 1 below would fail.
    ASSERT_TRUE(monitor.StartMonitoring());
    EXPECT_TRUE(monitor.IsMonitoring());
    QSignalSpy spy(&monitor, &WiFiMonitor::WirelessEnabled);
    ASSERT_TRUE(monitor.SetWirelessEnabled(false));
    EXPECT_FALSE(m_nm->wireless());
    ASSERT_TRUE(spinUntil([&] { return spy.count() >= 1; }));
    // spinUntil returns with the first report. The further 300 ms give a duplicate time to arrive;
    // without them the exact count could pass too early.
    spinFor(300);
    ASSERT_EQ(spy.count(), 1) << "one change, one report, even with two starts";
    EXPECT_FALSE(spy.at(0).at(0).toBool());

    // Older NetworkManager: its own signal, followed by the standard one.
    emitLegacyWireless(true);
    // The legacy signal and this standard one both say "on", so two signals may add just one
    // report: the count goes from 1 to 2, not to 3.
    m_nm->setWireless(true);
    ASSERT_TRUE(spinUntil([&] { return spy.count() >= 2; }));
    spinFor(300);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_TRUE(spy.at(1).at(0).toBool());

    // Another property changes: nothing.
    send(kNm, {kNmPath, "org.freedesktop.DBus.Properties.Set", "string:org.freedesktop.NetworkManager",
               "string:NetworkingEnabled", "variant:boolean:false"});
    spinFor(300);
    EXPECT_EQ(spy.count(), 2);

    EXPECT_TRUE(monitor.StopMonitoring());
    // This is a real change, from on to off, so a monitor still connected would report it and
    // bring the count to 3.
    m_nm->setWireless(false);
    spinFor(300);
    EXPECT_EQ(spy.count(), 2) << "no report after the stop";
}

TEST_F(MonitorTest, BluetoothReportsAndSwitchesTheDefaultAdapter) {
    ASSERT_TRUE(m_bus->startMock("org.bluez", {"--template", "bluez5"}));
    {
        // No adapter: a warning, still monitoring, no report.
        BluetoothMonitor monitor;
        QSignalSpy spy(&monitor, &BluetoothMonitor::BluetoothAdapterPowered);
        EXPECT_TRUE(monitor.StartMonitoring());
        EXPECT_TRUE(monitor.IsMonitoring());
        spinFor(200);
        EXPECT_EQ(spy.count(), 0);
        EXPECT_NE(DeviceMonitorEnv::instance()->log().find("GetDefaultAdapter() failed"), std::string::npos);
    }
    // The adapter is added after the first monitor has gone out of scope, so the one below meets
    // it at its start and not as a later arrival.
    send("org.bluez", {"/org/bluez", "org.bluez.Mock.AddAdapter", "string:hci0", "string:laptop"});
    BluetoothMonitor monitor;
    QSignalSpy spy(&monitor, &BluetoothMonitor::BluetoothAdapterPowered);
    ASSERT_TRUE(monitor.StartMonitoring());
    ASSERT_TRUE(monitor.StartMonitoring());
    // Checked without running the event loop: the state found has to be reported before
    // StartMonitoring returns, unlike later changes, which arrive as bus signals and need
    // spinUntil.
    ASSERT_EQ(spy.count(), 1) << "one report of the state found, even with two starts";
    EXPECT_EQ(spy.at(0).at(0).value<QDBusObjectPath>().path(), "/org/bluez/hci0");
    EXPECT_TRUE(spy.at(0).at(1).toBool());

    ASSERT_TRUE(monitor.SetAdapterPowered(QDBusObjectPath("/org/bluez/hci0"), false));
    ASSERT_TRUE(spinUntil([&] { return spy.count() >= 2; }));
    EXPECT_FALSE(spy.at(1).at(1).toBool());
    // Set to the opposite of the expected answer, so that a call which succeeds without writing
    // its result is noticed.
    bool powered = true;
    ASSERT_TRUE(monitor.IsAdapterPowered(QDBusObjectPath("/org/bluez/hci0"), powered));
    EXPECT_FALSE(powered);

    // Another adapter property: nothing.
    send("org.bluez", {"/org/bluez/hci0", "org.freedesktop.DBus.Properties.Set", "string:org.bluez.Adapter1",
                       "string:Discoverable", "variant:boolean:true"});
    spinFor(300);
    EXPECT_EQ(spy.count(), 2);

    // An adapter BlueZ does not know reads as off without an error.
    powered = true;
    // This differs from the Wi-Fi read, which fails and leaves the value alone when its service is
    // missing: here the call succeeds and writes false, and no error is recorded.
    EXPECT_TRUE(monitor.IsAdapterPowered(QDBusObjectPath("/org/bluez/hci9"), powered));
    EXPECT_FALSE(powered);
    EXPECT_EQ(monitor.GetLastError().type(), QDBusError::NoError);

    EXPECT_TRUE(monitor.StopMonitoring());
    send("org.bluez", {"/org/bluez/hci0", "org.freedesktop.DBus.Properties.Set", "string:org.bluez.Adapter1",
                       "string:Powered", "variant:boolean:true"});
    spinFor(300);
    EXPECT_EQ(spy.count(), 2) << "no report after the stop";
}

// Disabled modems are enabled, enabled and registered ones disabled, all
// others left alone; the first refusal stops the walk.
TEST_F(MonitorTest, ModemsSwitchByState) {
    ModemMonitor monitor;
    // An absent service is a failure in both directions, whereas a running service without modems
    // is a success with nothing to do.
    EXPECT_FALSE(monitor.SetEnabledModems()) << "ModemManager absent";
    EXPECT_FALSE(monitor.SetDisabledModems());
    startModemManager();
    EXPECT_TRUE(monitor.SetDisabledModems()) << "no modems";
    QList<QDBusObjectPath> modems;
    ASSERT_TRUE(monitor.GetModemsManagedObject(modems));
    EXPECT_TRUE(modems.isEmpty());

    // The columns are chained: the enable pass starts from what the disable pass left. A
    // registered modem goes from 8 to 3 and then to 6, not back to 8, while a connected one stays
    // at 11 through both passes.
    struct Case {
        const char* name;
        int state;
        int afterDisable;
        int afterEnable;
    } cases[] = {
        {"disabled", 3, 3, 6},   {"enabled", 6, 3, 6},    {"registered", 8, 3, 6}, {"searching", 7, 7, 7},
        {"connected", 11, 11, 11}, {"disabling", 4, 4, 4}, {"enabling", 5, 5, 5},
    };
    // paths[i] belongs to cases[i]; the loops below rely on the two having the same order.
    std::vector<std::string> paths;
    for (const Case& c : cases) paths.push_back(addModem(c.name, c.state));
    send(kMm, {kMmPath, "org.freedesktop.DBus.Mock.AddObject", "string:/org/freedesktop/ModemManager1/SIM/0",
               "string:org.freedesktop.ModemManager1.Sim", "array:string:", "array:string:"},
         nullptr);
    ASSERT_TRUE(monitor.GetModemsManagedObject(modems));
    EXPECT_EQ(modems.size(), 7) << "the SIM object is no modem";

    ASSERT_TRUE(monitor.SetDisabledModems());
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(modemState(paths[i]), cases[i].afterDisable);
    }
    ASSERT_TRUE(monitor.SetEnabledModems());
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(modemState(paths[i]), cases[i].afterEnable);
    }
    EXPECT_EQ(monitor.GetStateModem("/org/freedesktop/ModemManager1/Modem/none"), 0);

    // Three enabled modems, the second refuses: the third stays enabled.
    std::vector<std::string> row = {addModem("r1", 6), addModem("r2", 6), addModem("r3", 6)};
    // The earlier modems are removed so that the walk meets just the three of `row`. Several of
    // them are enabled again by now and would be switched as well.
    for (const std::string& p : paths) send(kMm, {kMmPath, "org.freedesktop.DBus.Mock.RemoveObject", "objpath:" + p});
    send(kMm, {kMmPath, "org.freedesktop.DBus.Mock.FailEnable", "objpath:" + row[1], "int32:1"});
    EXPECT_FALSE(monitor.SetDisabledModems());
    // These states hold only if the walk follows the order in which the modems were added: r1 is
    // switched to 3, r2 refuses and stays at 6, and r3 is not reached.
    EXPECT_EQ(modemState(row[0]), 3);
    EXPECT_EQ(modemState(row[1]), 6);
    EXPECT_EQ(modemState(row[2]), 6);
}

// Only devices driven by exactly "rndis_host" are taken down, with an
// argument vector; unsafe names are refused; a driver that cannot be read
// stops everything.
TEST_F(MonitorTest, TetheringInterfacesGoDownByDriver) {
    UsbModem modem;
    Recorder recorder;
    // std::ref makes the modem call this very object. Passed by value, the recorder would be
    // copied and its `lines` would stay empty here.
    modem.setCommandRunner(std::ref(recorder));
    EXPECT_FALSE(modem.BlockAllUsbModems()) << "NetworkManager absent";
    QList<QDBusObjectPath> devices, found;
    // A leftover entry shows that the call empties its output list even when it fails, so a caller
    // cannot take old devices for found ones.
    devices.append(QDBusObjectPath("/stale"));
    EXPECT_FALSE(modem.GetNetworkManagerUsbModemDevices(devices, found));
    EXPECT_TRUE(devices.isEmpty());

    startNetworkManager();
    EXPECT_TRUE(modem.BlockAllUsbModems());
    EXPECT_TRUE(recorder.lines.empty()) << "no tethering device";

    // Of the six devices two end in a command. "b" has another driver, "c" differs from it in
    // letter case, and "d" and "e" have the right driver but names with a semicolon and space or a
    // slash, which are refused.
    m_nm->addDevice("a", "usb0", "rndis_host");
    m_nm->addDevice("b", "eth0", "e1000e");
    m_nm->addDevice("c", "usb1", "RNDIS_HOST");
    m_nm->addDevice("d", "x;touch pwned", "rndis_host");
    m_nm->addDevice("e", "usb/2", "rndis_host");
    m_nm->addDevice("f", "usb2", "rndis_host");
    // The command for usb0 fails, yet usb2 must still get its own: one failure neither ends the
    // walk nor changes the call's result.
    recorder.results["usb0"] = 256;
    EXPECT_TRUE(modem.BlockAllUsbModems()) << "a failed command does not fail the call";
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"/sbin/ip link set dev usb0 down",
                                                        "/sbin/ip link set dev usb2 down"}));
    const std::string log = DeviceMonitorEnv::instance()->log();
    EXPECT_NE(log.find("Failed to make disabled USB modem device for: usb0"), std::string::npos);
    EXPECT_NE(log.find("Refusing USB modem interface name"), std::string::npos);
    // Just the lines are cleared. The failing status for usb0 stays in place, so this second call
    // meets a failed command as well and still returns true.
    recorder.lines.clear();
    EXPECT_TRUE(modem.AllowAllUsbModems());
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"/sbin/ip link set dev usb0 up",
                                                        "/sbin/ip link set dev usb2 up"}));

    // A device whose driver cannot be read: nothing is run.
    send(kNm, {kNmPath, "org.freedesktop.DBus.Mock.AddObject", "string:/org/freedesktop/NetworkManager/Devices/z",
               "string:org.example.Other", "array:string:", "array:string:"},
         nullptr);
    recorder.lines.clear();
    // The new object has no driver property to read. usb0 and usb2 are still listed and would
    // qualify, so an empty record shows that all drivers are read before the first command is run.
    EXPECT_FALSE(modem.BlockAllUsbModems());
    EXPECT_TRUE(recorder.lines.empty());
}

// In a network namespace of its own: the real "ip" takes the veth down, and
// a name with shell syntax reaches nothing but "ip" (as one argument).
TEST_F(MonitorTest, TetheringVethGoesDownWithoutAShell) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespace";
    // A veth pair gives two real links in one step, and the peer carries the name with the
    // semicolon. Both are set up below, because a link that was down from the start would prove
    // nothing.
    ASSERT_EQ(runToEnd({"/sbin/ip", "link", "add", "usb0", "type", "veth", "peer", "name", "x;touch"}).exitCode(), 0);
    for (const char* link : {"usb0", "x;touch"}) ASSERT_EQ(runToEnd({"/sbin/ip", "link", "set", link, "up"}).exitCode(), 0);
    startNetworkManager();
    m_nm->addDevice("a", "usb0", "rndis_host");
    m_nm->addDevice("b", "x;touch", "rndis_host");
    m_nm->addDevice("c", "x;touch pwned", "rndis_host");
    TempDir cwd;
    // The working directory is empty, so a file made by a shell that split one of the names would
    // show up here under a relative name, which the access() checks at the end look for.
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);
    UsbModem modem;
    EXPECT_TRUE(modem.BlockAllUsbModems());
    const std::string links = runToEnd({"/sbin/ip", "-o", "link"}).output;
    // "ip -o" prints a link on one line, and a veth as "name@peer:". The "@" picks the link's own
    // line: "x;touch" alone would also match usb0's line, where it stands as the peer.
    for (const char* name : {"usb0@", "x;touch@"}) {
        const size_t at = links.find(name);
        ASSERT_NE(at, std::string::npos) << links;
        const std::string line = links.substr(at, links.find('\n', at) - at);
        // The comma matters: an interface that is up lists "UP" among its flags as ",UP", while
        // "LOWER_UP" does not match.
        EXPECT_EQ(line.find(",UP"), std::string::npos) << line;
    }
    EXPECT_NE(access("touch", F_OK), 0);
    EXPECT_NE(access("pwned", F_OK), 0);
    ASSERT_EQ(chdir("/"), 0);
}

// Bluetooth and the webcam driver by systemctl and modprobe paths; the second
// service command only after the first worked.
TEST_F(MonitorTest, CheckerSwitchesServicesAndDrivers) {
    kvx::DeviceStatusChecker checker;
    Recorder recorder;
    checker.setCommandRunner(std::ref(recorder));
    struct Case {
        const char* name;
        bool bluetooth;  // else webcam
        bool off;
        int firstStatus;
        bool result;
        std::vector<std::string> lines;
    } cases[] = {
        {"bluetooth off", true, true, 0, true,
         {"/usr/bin/systemctl stop bluetooth", "/usr/bin/systemctl disable bluetooth"}},
        {"bluetooth on", true, false, 0, true,
         {"/usr/bin/systemctl start bluetooth", "/usr/bin/systemctl enable bluetooth"}},
        {"stop fails", true, true, 256, false, {"/usr/bin/systemctl stop bluetooth"}},
        {"webcam off", false, true, 0, true, {"/usr/sbin/modprobe -r -f uvcvideo"}},
        {"webcam on fails", false, false, 256, false, {"/usr/sbin/modprobe uvcvideo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.lines.clear();
        recorder.results.clear();
        // The spaces in " stop " and " start " tie the status to the first service command. The
        // second, "disable" or "enable", matches no key and gets 0, so a missing second line can
        // come only from the first one's failure. Both webcam commands contain "uvcvideo".
        recorder.results[c.bluetooth ? (c.off ? " stop " : " start ") : "uvcvideo"] = c.firstStatus;
        EXPECT_EQ(c.bluetooth ? checker.switchOnOffBluetooth(c.off) : checker.switchOnOffWebcamDriver(c.off), c.result);
        EXPECT_EQ(recorder.lines, c.lines);
    }
}

// Wi-Fi is turned off when right 18 denies it, at once and whenever it is
// turned on again; an allowed Wi-Fi is left alone; the checker never turns it on.
TEST_F(MonitorTest, CheckerKeepsWiFiOffWhileDenied) {
    startNetworkManager();
    FakeRights rights;
    kvx::DeviceStatusChecker checker;
    // Monitoring has to run before the right is denied: the switching off further down is a
    // reaction to the monitor's report of a change.
    ASSERT_TRUE(checker.wifiMonitor().StartMonitoring());
    rights.rights[18] = 1;
    EXPECT_TRUE(checker.checkWiFi(rights));
    EXPECT_TRUE(m_nm->wireless());

    rights.rights[18] = 0;
    // The checker is given a pointer, and the change of `rights` further down has to take effect
    // without another call. The object must therefore outlive the checker, which its earlier
    // declaration ensures. The first switching off is done before this call returns.
    checker.initWiFiControl(&rights);
    EXPECT_FALSE(m_nm->wireless());
    m_nm->setWireless(true);
    EXPECT_TRUE(spinUntil([&] { return !m_nm->wireless(); })) << "off again after the user turned it on";

    // The right is changed before Wi-Fi is turned on. In the other order the report of the change
    // could still be judged by the old right and Wi-Fi would go off again.
    rights.rights[18] = 1;
    m_nm->setWireless(true);
    spinFor(300);
    EXPECT_TRUE(m_nm->wireless());
    checker.wifiMonitor().StopMonitoring();
}

TEST_F(MonitorTest, CheckerWithoutNetworkManagerLogsTheError) {
    FakeRights rights;
    rights.rights[18] = 0;
    kvx::DeviceStatusChecker checker;
    EXPECT_FALSE(checker.checkWiFi(rights));
    EXPECT_NE(DeviceMonitorEnv::instance()->log().find("Failed to detect if isWirelessEnabled; error: "), std::string::npos);
}

// The console user through logind: a remote session listed first is passed
// over; the session's uid needs a password entry with a home under /home.
TEST_F(MonitorTest, ConsoleUserFromLogindSessions) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    if (!enterPrivateMountNamespace()) GTEST_SKIP() << "no private mount namespace";
    // Has to follow the change of mount namespace: these paths replace system files by mounts,
    // which must stay invisible to the rest of the machine.
    PrivatePaths paths;
    ASSERT_TRUE(paths.ok());
    TestConsoleUser remote(paths, "kvxremote", 1600), local(paths, "kvxlocal", 1601);
    ASSERT_TRUE(remote.ok() && local.ok());
    EXPECT_FALSE(GetConsoleUser(nullptr, nullptr, nullptr)) << "logind absent";
    ASSERT_TRUE(m_bus->startMock("org.freedesktop.login1", {"--template", "logind"}));
    EXPECT_FALSE(GetConsoleUser(nullptr, nullptr, nullptr)) << "no sessions";
    // A known text shows that a failed lookup leaves the caller's string as it was.
    QString server = "unchanged";
    EXPECT_FALSE(GetGuiLocalServerName(server, true));
    EXPECT_EQ(server, "unchanged");

    auto addSession = [&](const std::string& id, const TestConsoleUser& user) {
        send("org.freedesktop.login1", {"/org/freedesktop/login1", "org.freedesktop.DBus.Mock.AddSession",
                                        "string:" + id, "string:seat0", "uint32:" + std::to_string(user.uid()),
                                        "string:" + user.name(), "boolean:true"});
    };
    // Both sessions are added with the same kind of arguments; what sets this one apart is the
    // Remote property set next. With it alone there must be no console user, so a remote session
    // is not taken as a fallback.
    addSession("r1", remote);
    send("org.freedesktop.login1", {"/org/freedesktop/login1/session/r1", "org.freedesktop.DBus.Properties.Set",
                                    "string:org.freedesktop.login1.Session", "string:Remote", "variant:boolean:true"});
    EXPECT_FALSE(GetConsoleUser(nullptr, nullptr, nullptr)) << "a remote session alone";
    addSession("l1", local);
    std::string name;
    uint32_t uid = 0, gid = 0;
    ASSERT_TRUE(GetConsoleUser(&name, &uid, &gid));
    EXPECT_EQ(name, "kvxlocal");
    EXPECT_EQ(uid, 1601u);
    EXPECT_EQ(gid, 1601u);
    // The server's name ends in the uid of the session found, 1601 here, so the remote user's 1600
    // would show up in it at once.
    ASSERT_TRUE(GetGuiLocalServerName(server, true));
    EXPECT_EQ(server, "kvx_client_local_server_1601");
}

// Group membership through the (bound) group database.
TEST(IsUserInGroupTest, MembershipPrimaryGroupAndUnknownUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    if (!enterPrivateMountNamespace()) GTEST_SKIP() << "no private mount namespace";
    PrivatePaths paths;
    ASSERT_TRUE(paths.ok());
    TestConsoleUser member(paths, "kvxmember", 1700), other(paths, "kvxother", 1701), many(paths, "kvxmany", 1702);
    ASSERT_TRUE(member.ok() && other.ok() && many.ok());
    // The system's own group file is the base, so that other groups keep resolving. Its "input"
    // line is dropped, because a lookup by name takes the first match and would not get to the
    // line added below.
    std::string groups = readFile("/etc/group");
    std::string withoutInput;
    for (size_t at = 0; at < groups.size();) {
        const size_t end = groups.find('\n', at);
        const std::string line = groups.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // rfind with position 0 tests for a prefix: "input:x:104:" is left out, while
        // "xinput:x:105:" is kept. Empty lines go too.
        if (line.rfind("input:", 0) != 0 && !line.empty()) withoutInput += line + "\n";
        at = end == std::string::npos ? groups.size() : end + 1;
    }
    withoutInput += "input:x:1750:kvxmember\n";
    // These 130 groups take kvxmany past the 128 of the last case even without the primary group.
    // Their ids run from 1800 to 1929, clear of the test users' 1700 to 1702 and of input's 1750.
    for (int i = 0; i < 130; ++i) withoutInput += "g" + std::to_string(i) + ":x:" + std::to_string(1800 + i) + ":kvxmany\n";
    const std::string copy = "/var/tmp/kvx-client/test-etc/group.in";
    std::ofstream(copy) << withoutInput;
    chmod(copy.c_str(), 0644);
    ASSERT_TRUE(paths.bind(copy, "/etc/group"));

    // The primary group case has to be answered from the user's own group id, since a primary
    // group need not list its user as a member. An unknown uid counts as a member of whatever is
    // asked.
    struct Case {
        const char* name;
        uint32_t uid;
        const char* group;
        bool member;
    } cases[] = {
        {"listed member", 1700, "input", true},
        {"not listed", 1701, "input", false},
        {"primary group", 1701, "kvxother", true},
        {"unknown uid counts as member", 4242, "input", true},
        {"more than 128 groups", 1702, "g5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isUserInGroup(c.uid, c.group), c.member);
    }
}

// Work periods: (weekday, time) -> inside, outside or no decision; a period
// ending after midnight covers both sides, the weekday before counting after
// midnight.
TEST(WorkHoursTest, InsideOutsideAndOvernight) {
    // 22:00-06:00 on Monday (1) to Friday (5); 08:00-17:00 on Saturday (6).
    kvx::WorkHours hours = [](uint32_t day, uint32_t& start, uint32_t& end) {
        // Times are seconds from the midnight that begins `day`. 79200 is 22 * 3600; 108000 is 30
        // * 3600, that is 86400 + 21600, or 06:00 on the next day. An end above 86400 marks a
        // period that runs past midnight.
        if (day >= 1 && day <= 5) {
            start = 79200;
            end = 108000;
            return true;
        }
        if (day == 6) {
            start = 28800;
            end = 61200;
            return true;
        }
        return false;
    };
    auto at = [](int h, int m, int s) { return static_cast<uint32_t>(h * 3600 + m * 60 + s); };
    // 1 is inside, 0 outside and -1 no decision. Tuesday 06:00:00 is 21600, seen from Monday 21600
    // + 86400 = 108000, which equals the end and still counts as inside; one second later is
    // outside. Sunday 03:00 has no period of its own and Saturday's ended at 61200, hence -1,
    // whereas Monday 03:00 has a period that has not begun, hence 0.
    struct Case {
        const char* name;
        uint32_t weekday;
        uint32_t seconds;
        int expected;
    } cases[] = {
        {"Tuesday 21:59", 2, at(21, 59, 0), 0},
        {"Tuesday 23:00", 2, at(23, 0, 0), 1},
        {"Tuesday 03:00 (Monday's night)", 2, at(3, 0, 0), 1},
        {"Tuesday 06:00:00", 2, at(6, 0, 0), 1},
        {"Tuesday 06:00:01", 2, at(6, 0, 1), 0},
        {"Tuesday 07:00", 2, at(7, 0, 0), 0},
        {"Saturday 03:00 (Friday's night)", 6, at(3, 0, 0), 1},
        {"Saturday 07:00", 6, at(7, 0, 0), 0},
        {"Saturday 12:00", 6, at(12, 0, 0), 1},
        {"Sunday 03:00 (Saturday's period ends at 17:00)", 0, at(3, 0, 0), -1},
        {"Monday 03:00 (no period on Sunday)", 1, at(3, 0, 0), 0},
        {"Monday 23:00", 1, at(23, 0, 0), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kvx::insideWorkHours(hours, c.weekday, c.seconds), c.expected);
    }
    EXPECT_EQ(kvx::insideWorkHours(nullptr, 1, 0), -1);
}

}  // namespace

namespace {

// Counts matches that do not overlap: "aa" is found twice in "aaaa". `what` must not be empty,
// since the search would then stay at the same place and the loop would not end.
size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Re-deploys show as reloads of a configuration that never loaded a policy.
class PolicyModeTest : public MonitorTest {
protected:
    void SetUp() override {
        MonitorTest::SetUp();
        // A skip in the base SetUp returns only from that function; without this check the context
        // would be built for a test that is not going to run.
        if (IsSkipped()) return;
        m_context.reset(new KvxContext(m_dir.file("settings"), m_dir.file("data")));
        m_context->optionsStore.initialize();
    }
    // Counts over the whole log so far, so the tests take a count before their first step and
    // compare differences.
    size_t redeploys() { return countOf(DeviceMonitorEnv::instance()->log(), "reload called, but no policy was ever loaded!"); }
    std::string volatileOption(const char* key) {
        std::string value;
        // The last argument is the value for an option not set, so "" in the tests' tables means
        // that the mode has not been written yet, as opposed to "0" for switched off.
        m_context->optionsStore.getVolatileOption(key, value, "");
        return value;
    }

    // Declared before the context, which keeps its files there: members are destroyed in reverse
    // order, so the directory outlives the context.
    TempDir m_dir;
    std::unique_ptr<KvxContext> m_context;
};

// Gives the moment at which the machine's own time zone shows this date and time, so the steps do
// not depend on the zone. tm_isdst of -1 leaves it to mktime whether summer time applies.
time_t localTime(int mday, int hour, int minute, int second) {
    struct tm t {};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;  // December 2026: the 1st is a Tuesday
    t.tm_mday = mday;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return mktime(&t);
}

// Outside hours: switched on once, re-deployed on a schedule change, off
// again inside the period, and off when the setting goes.
TEST_F(PolicyModeTest, OutsideHoursModeFollowsTheClock) {
    kvx::DeviceStatusChecker checker;
    time_t now = 0;
    // The clock reads `now` by reference, so each step moves the time just by assigning to it
    // before the check.
    checker.setClock([&now] { return now; });
    checker.setWorkHours([](uint32_t day, uint32_t& start, uint32_t& end) {
        if (day < 1 || day > 5) return false;
        start = 79200;  // 22:00 to 06:00
        end = 108000;
        return true;
    });
    OptionsStore& options = m_context->optionsStore;
    ASSERT_TRUE(options.setOptionString("use_outside_hours_policies", "schedule", false));
    // The steps build on each other and cannot be reordered, and `redeploys` is the total since
    // the start. Tuesday 21:59 switches on (1), the changed schedule deploys again though the mode
    // stays on (2), 23:00 switches off (3), Wednesday 06:00:01 switches on (4). Sunday has no
    // period on either side and changes nothing; removing the setting switches off (5).
    struct Step {
        const char* name;
        time_t when;
        const char* changed;  // "outside_hours_changed" before the check
        bool removeSetting;
        const char* outside;
        size_t redeploys;
    } steps[] = {
        {"Tuesday 21:59", localTime(1, 21, 59, 0), "", false, "1", 1},
        {"still outside", localTime(1, 21, 59, 30), "", false, "1", 1},
        {"schedule changed", localTime(1, 21, 59, 40), "1", false, "1", 2},
        {"Tuesday 23:00", localTime(1, 23, 0, 0), "", false, "0", 3},
        {"Wednesday 03:00", localTime(2, 3, 0, 0), "", false, "0", 3},
        {"Wednesday 06:00:01", localTime(2, 6, 0, 1), "", false, "1", 4},
        {"Sunday: no period", localTime(6, 12, 0, 0), "", false, "1", 4},
        {"setting removed", localTime(2, 7, 0, 0), "", true, "0", 5},
        {"setting still absent", localTime(2, 7, 0, 0), "", true, "0", 5},
    };
    const size_t before = redeploys();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        now = s.when;
        // An empty string leaves the option alone. After a step that sets it, the check has to put
        // it back to "0", or the next check would deploy again for the same change.
        if (*s.changed) options.setVolatileOption("outside_hours_changed", s.changed);
        if (s.removeSetting) options.removeOption("use_outside_hours_policies", false);
        checker.checkOutsideHoursPolicies(m_context.get());
        EXPECT_EQ(volatileOption("is_outside_hours"), s.outside);
        EXPECT_EQ(redeploys() - before, s.redeploys);
        if (*s.changed) {
            EXPECT_EQ(volatileOption("outside_hours_changed"), "0");
        }
    }
}

// Outside network: on once when the machine leaves the listed networks, off
// once when the list is emptied.
TEST_F(PolicyModeTest, OutsideNetworkModeSwitchesOnceEachWay) {
    kvx::DeviceStatusChecker checker;
    OptionsStore& options = m_context->optionsStore;
    // The two empty lists differ by what came before: the first step leaves the option unset,
    // because the mode was not on, while "list emptied" writes "0" and deploys once. Being inside
    // the listed network writes nothing either. Repeating a step adds no deployment, so the total
    // stays at 1 and later at 2.
    struct Step {
        const char* name;
        const char* networks;
        const char* outside;
        size_t redeploys;
    } steps[] = {
        {"not configured", "", "", 0},
        {"inside", "localhost=127.0.0.0/8", "", 0},
        {"left the network", "localhost=10.255.255.0/24", "1", 1},
        {"still outside", "localhost=10.255.255.0/24", "1", 1},
        {"list emptied", "", "0", 2},
        {"still empty", "", "0", 2},
    };
    const size_t before = redeploys();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Set again in every step, also when the value is the same: the check must go by the mode
        // it is in and not by the option having been written.
        options.setOptionString("use_outside_network_policies", s.networks, false);
        checker.outsideNetworkStatusCheck(m_context.get());
        EXPECT_EQ(volatileOption("is_outside_network"), s.outside);
        EXPECT_EQ(redeploys() - before, s.redeploys);
    }
}

}  // namespace
