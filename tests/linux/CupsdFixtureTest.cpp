// The private scheduler fixture, and the configuration check against the
// files of a real cupsd.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Cupsd.h"
#include "linux/CupsConfig.h"

using namespace kvx::test;

namespace {

TEST(CupsdFixture, ServesQueuesAClassAndCountsRequests) {
    if (geteuid() != 0) GTEST_SKIP() << "cupsd needs root";
    Cupsd cupsd;
    ASSERT_TRUE(cupsd.ok()) << cupsd.error();
    struct Queue {
        const char* name;
        const char* uri;
    } queues[] = {
        {"local", "usb://Test/Printer?serial=42"},
        {"remote", "ipp://printer.invalid/ipp/print"},
        {"file", "file:/dev/null"},
        {"odd;name$HOME", "file:/dev/null"},
    };
    for (const Queue& q : queues) EXPECT_TRUE(cupsd.addQueue(q.name, q.uri)) << q.name << cupsd.errorLog();
    EXPECT_TRUE(cupsd.addToClass("file", "group")) << cupsd.errorLog();

    const std::string devices = runToEnd({"/usr/bin/lpstat", "-v"}).output;
    for (const char* expected :
         {"device for local: usb://Test/Printer?serial=42", "device for remote: ipp://printer.invalid/ipp/print",
          "device for odd;name$HOME:", "device for group:"})
        EXPECT_NE(devices.find(expected), std::string::npos) << devices;
    EXPECT_NE(runToEnd({"/usr/bin/lpstat", "-c", "group"}).output.find("file"), std::string::npos);
    struct stat st;
    EXPECT_EQ(stat((cupsd.serverRoot() + "/ppd/local.ppd").c_str(), &st), 0);
    EXPECT_GE(cupsd.requestCount("CUPS-Add-Modify-Printer"), 4u) << cupsd.accessLog();
    EXPECT_GE(cupsd.requestCount("CUPS-Add-Modify-Class"), 1u) << cupsd.accessLog();

    // The queues survive a restart.
    cupsd.stop();
    ASSERT_TRUE(cupsd.start()) << cupsd.error();
    EXPECT_NE(runToEnd({"/usr/bin/lpstat", "-v"}).output.find("device for local:"), std::string::npos);
}

// The check rewrites the real scheduler's files; the scheduler starts with the
// result.
TEST(CupsdFixture, RewrittenConfigurationIsAccepted) {
    if (geteuid() != 0) GTEST_SKIP() << "cupsd needs root";
    Cupsd::Options options;
    options.policyLines = "  JobPrivateValues all\n";
    Cupsd cupsd(options);
    ASSERT_TRUE(cupsd.ok()) << cupsd.error();
    TempDir bin;
    const std::string script = bin.file("cups");
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> " << bin.file("calls") << "\n";
    chmod(script.c_str(), 0755);
    CupsConfig::Environment env;
    env.cupsFilesPath = cupsd.cupsFilesPath();
    env.initScript = script;
    env.waitMs = 1;
    cupsd.stop();
    CupsConfig::configureCupsPrivateValues(env);
    EXPECT_EQ(CupsConfig::configPath, cupsd.configPath());
    EXPECT_EQ(CupsConfig::spoolLocation, cupsd.requestRoot());
    std::ifstream in(cupsd.configPath());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("  JobPrivateValues job-originating-host-name job-originating-user-name phone\n"),
              std::string::npos)
        << text.str();
    ASSERT_TRUE(cupsd.start()) << cupsd.error();
}

}  // namespace
