// The built daemon's start rewrites the scheduler configuration of a private
// "/etc/cups", stopping and starting a real cupsd through a stand-in
// "/etc/init.d/cups"; a second start changes nothing.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "Cupsd.h"
#include "DaemonTest.h"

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
    "  while kill -0 \"$pid\" 2>/dev/null; do sleep 0.05; done\n"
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
};

TEST_F(CupsConfigE2ETest, StartRewritesPoliciesOnceWithTheSchedulerStopped) {
    Cupsd::Options layout;
    layout.socketPath = "/run/cups/cups.sock";
    layout.serverRoot = "/etc/cups";
    layout.workRoot = "/run/cups/work";
    layout.start = false;
    Cupsd cupsd(layout);
    ASSERT_TRUE(cupsd.ok()) << cupsd.error();
    const std::string config = cupsd.configPath();
    const std::string original = readFile(config);
    ASSERT_EQ(chown(config.c_str(), 0, 7), 0);
    ASSERT_EQ(chmod(config.c_str(), 0644), 0);
    std::ofstream(kInitScript) << kScript;
    chmod(kInitScript, 0755);
    ASSERT_EQ(runToEnd({kInitScript, "start"}).exitCode(), 0) << cupsd.errorLog();
    unlink(kCalls);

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

}  // namespace
