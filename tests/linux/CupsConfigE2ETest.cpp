// The built daemon's start rewrites the scheduler configuration of a private
// "/etc/cups", stopping and starting a real cupsd through a stand-in
// "/etc/init.d/cups"; a second start changes nothing. Each device-checker
// cycle applies the printer rights to that cupsd's queues.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "Cupsd.h"
#include "DaemonTest.h"
#include "base/EventsLogTestSupport.h"

using namespace kvx::test;

namespace {

const char kInitScript[] = "/etc/init.d/cups";
const char kCalls[] = "/etc/init.d/calls";
const char kPidFile[] = "/run/cups/test.pid";

// Records its action, stops the cupsd it started before, starts a new one in
// the foreground (detached from the caller's output).
const char kScript[] =
    "#!/bin/sh\n"
    "echo \"$1\" >> /etc/init.d/calls\n"
    "case \"$1\" in\n"
    "stop)\n"
    "  [ -f /run/cups/test.pid ] || exit 0\n"
    "  pid=$(cat /run/cups/test.pid)\n"
    "  kill \"$pid\"\n"
    // An orphan the machine's init has not reaped yet still answers kill -0.
    "  while kill -0 \"$pid\" 2>/dev/null && ! grep -q '^State:.*Z' \"/proc/$pid/status\" 2>/dev/null; do\n"
    "    sleep 0.05\n"
    "  done\n"
    "  rm -f /run/cups/test.pid /run/cups/cups.sock ;;\n"
    "start)\n"
    "  /usr/sbin/cupsd -f -c /etc/cups/cupsd.conf -s /etc/cups/cups-files.conf </dev/null >/dev/null 2>&1 &\n"
    "  echo $! > /run/cups/test.pid\n"
    "  for i in $(seq 100); do [ -S /run/cups/cups.sock ] && exit 0; sleep 0.05; done\n"
    "  exit 1 ;;\n"
    "esac\n";

class CupsConfigE2ETest : public DaemonTest {
protected:
    PrivatePathsOptions pathOptions() const override {
        PrivatePathsOptions options;
        options.extra = {"/etc/cups", "/etc/init.d"};
        return options;
    }
    void TearDown() override {
        if (m_paths) runToEnd({kInitScript, "stop"});
        DaemonTest::TearDown();
    }

    // The scheduler's files in the private "/etc/cups", its socket on
    // "/run/cups/cups.sock"; started by the stand-in init script.
    static Cupsd::Options layout() {
        Cupsd::Options options;
        options.socketPath = "/run/cups/cups.sock";
        options.serverRoot = "/etc/cups";
        options.workRoot = "/run/cups/work";
        options.start = false;
        return options;
    }
    void startScheduler(Cupsd& cupsd) {
        ASSERT_TRUE(cupsd.ok()) << cupsd.error();
        std::ofstream(kInitScript) << kScript;
        chmod(kInitScript, 0755);
        ASSERT_EQ(runToEnd({kInitScript, "start"}).exitCode(), 0) << cupsd.errorLog();
        unlink(kCalls);
    }
};

TEST_F(CupsConfigE2ETest, StartRewritesPoliciesOnceWithTheSchedulerStopped) {
    Cupsd cupsd(layout());
    const std::string config = cupsd.configPath();
    const std::string original = readFile(config);
    ASSERT_EQ(chown(config.c_str(), 0, 7), 0);
    ASSERT_EQ(chmod(config.c_str(), 0644), 0);
    startScheduler(cupsd);

    startDaemon();
    const std::string rewritten = readFile(config);
    EXPECT_NE(rewritten.find("\n  JobPrivateValues job-originating-host-name job-originating-user-name phone\n"),
              std::string::npos)
        << rewritten;
    EXPECT_EQ(rewritten.find("JobPrivateValues default"), std::string::npos) << rewritten;
    EXPECT_EQ(readFile(config + ".kvxBackup"), original);
    struct stat st;
    ASSERT_EQ(stat(config.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 7u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(kCalls), "stop\nstart\n") << log();
    // The scheduler runs on the new file.
    EXPECT_NE(runToEnd({"/usr/bin/lpstat", "-r"}).output.find("is running"), std::string::npos) << cupsd.errorLog();
    EXPECT_EQ(stopDaemon(), 0);

    unlink(kCalls);
    startDaemon();
    EXPECT_EQ(readFile(config), rewritten);
    EXPECT_EQ(readFile(config + ".kvxBackup"), original);
    EXPECT_EQ(readFile(kCalls), "");
    EXPECT_EQ(stopDaemon(), 0);
}

// One checker cycle after the start: each queue open to all users or closed
// to all but root by its right, the printers listed as devices of types 16
// and 45, and the next pass changes nothing.
TEST_F(CupsConfigE2ETest, CheckerCycleAppliesPrinterRights) {
    Cupsd cupsd(layout());
    startScheduler(cupsd);
    ASSERT_TRUE(cupsd.addQueue("local", "usb://Maker/Model?serial=E2E1"));
    ASSERT_TRUE(cupsd.addQueue("remote", "ipp://printer.invalid/closed", false));
    ASSERT_TRUE(cupsd.addQueue("open", "ipp://printer.invalid/open", false));
    writeOptions("time_unit_ms=20\n");
    // A first run makes the database (and rewrites the configuration).
    startDaemon();
    ASSERT_EQ(stopDaemon(), 0);
    sqliteQuery(kDatabasePath,
                "delete from devices; insert into device_rights (device_type, vendor_id, product_id, serial_number, "
                "access_right, use_whitelist, user_sid, is_device_class, kind, policy_id) values "
                "(16, 0, 0, '', 1, 0, '', 0, '0', 0), (45, 0, 0, '', 0, 0, '', 0, '0', 0), "
                "(45, 0, 0, 'ipp://printer.invalid/open', 1, 0, '', 0, '0', 0)");

    // A fresh start forgets the applied states: every queue gets one change.
    const size_t before = cupsd.requestCount("CUPS-Add-Modify-Printer");
    startDaemon();
    ASSERT_TRUE(eventually([&] { return cupsd.requestCount("CUPS-Add-Modify-Printer") >= before + 3; }))
        << cupsd.accessLog() << logSinceStart();
    EXPECT_EQ(Cupsd::allowedUsers("local"), "all");
    EXPECT_EQ(Cupsd::allowedUsers("remote"), "root");
    EXPECT_EQ(Cupsd::allowedUsers("open"), "all");
    EXPECT_NE(logSinceStart().find("Disabling printer: remote."), std::string::npos) << logSinceStart();

    // Two more passes (each lists the queues once) send no change.
    const size_t changes = cupsd.requestCount("CUPS-Add-Modify-Printer");
    const size_t listings = cupsd.requestCount("CUPS-Get-Printers");
    ASSERT_TRUE(eventually([&] { return cupsd.requestCount("CUPS-Get-Printers") >= listings + 2; }));
    EXPECT_EQ(cupsd.requestCount("CUPS-Add-Modify-Printer"), changes) << cupsd.accessLog();
    EXPECT_EQ(stopDaemon(), 0);

    EXPECT_EQ(sqliteQuery(kDatabasePath,
                          "select group_concat(device_type || ' ' || serial_number || ' ' || access_right, ',') from "
                          "(select * from devices where device_type in (16, 45) order by serial_number)"),
              "45 ipp://printer.invalid/closed 0,45 ipp://printer.invalid/open 1,16 usb://Maker/Model?serial=E2E1 1");
}

}  // namespace
