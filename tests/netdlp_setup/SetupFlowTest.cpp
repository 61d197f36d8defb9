// The actions of the tool run in-process against a private root folder, a
// stand-in nft and a stand-in certificate script.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "SetupTestUtil.h"
#include "TestUtil.h"
#include "netdlp_setup/CaCertificate.h"
#include "netdlp_setup/Ruleset.h"
#include "netdlp_setup/SetupTool.h"

namespace kvx::netdlp {
namespace {

using kvx::test::exists;
using kvx::test::readFile;
using kvx::test::TempDir;
using kvx::test::writeFile;

std::string startLine(const std::string& action) {
    return "RozEZO setup started, action: '" + action + "'\n";
}
std::string successLines(const std::string& action) {
    return startLine(action) + "RozEZO setup action: '" + action + "' finished successfully.\n";
}
std::string failureLines(const std::string& action) {
    return startLine(action) + "RozEZO setup action: '" + action + "' FAILED!\n";
}

TEST(CommandLine, OptionsAccumulateAndNameTheAction) {
    struct Case {
        std::vector<std::string> args;
        bool install;
        bool remove;
        bool routingOnly;
        const char* action;
    };
    const std::vector<Case> cases = {
        {{"-i"}, true, false, false, "install"},
        {{"--install"}, true, false, false, "install"},
        {{"-u"}, false, true, false, "uninstall"},
        {{"--uninstall"}, false, true, false, "uninstall"},
        {{"-u", "-i"}, true, true, false, "reinstall"},
        {{"--install", "--uninstall"}, true, true, false, "reinstall"},
        {{"--provision-pf"}, true, false, true, "install (routing only)"},
        {{"--reset-pf"}, false, true, true, "uninstall (routing only)"},
        {{"--reset-pf", "--provision-pf"}, true, true, true, "reinstall (routing only)"},
        {{"-i", "--reset-pf"}, true, true, true, "reinstall (routing only)"},
        {{"-i", "bogus"}, true, false, false, "install"},
        {{"-i", "-i", "--install"}, true, false, false, "install"},
        {{"--install=1", "-I", "--instal", "-iu", "install", "--provision-pf2", ""}, false, false, false, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "kvx_netdlp_setup");
        SCOPED_TRACE(::testing::PrintToString(args));
        const CommandLine cl = parseCommandLine(args);
        EXPECT_EQ(cl.installRequested, c.install);
        EXPECT_EQ(cl.removeRequested, c.remove);
        EXPECT_EQ(cl.routingOnly, c.routingOnly);
        if (c.install || c.remove) {
            EXPECT_EQ(actionName(cl.removeRequested, cl.installRequested, cl.routingOnly), c.action);
        }
    }
    // The program name itself is never an option.
    EXPECT_FALSE(parseCommandLine({"-i"}).installRequested);
}

class SetupFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string root = dir.file("root");
        std::string path = root;
        for (const char* part : {"", "/var", "/opt", "/quorvex", "/kvx-client"}) {
            path += part;
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
        }
        base = path + "/netdlp/";
        tools = dir.file("tools");
        ASSERT_EQ(mkdir(tools.c_str(), 0755), 0);
        const std::string bin = dir.file("bin");
        ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
        kvx::test::writeScriptStandIn(bin, dir.file("script.log"));

        env.root = root;
        env.nftProgram = kvx::test::writeNftStandIn(tools);
        env.executableDirectory = bin + "/";
        env.interfaces = [this] {
            ++interfaceQueries;
            return interfaces;
        };
        env.effectiveUid = [this] { return uid; };
        env.retryPause = std::chrono::milliseconds(0);
    }

    kvx::test::ProgramResult run(std::vector<std::string> args) {
        args.insert(args.begin(), "kvx_netdlp_setup");
        std::ostringstream out;
        kvx::test::ProgramResult r;
        r.exitCode = runSetup(args, env, out);
        r.output = out.str();
        return r;
    }
    void failNext(const char* kind, int count) { writeFile(tools + "/fail_" + kind, std::to_string(count)); }
    std::string scriptLog() { return readFile(dir.file("script.log")); }
    std::string nftCalls() { return readFile(tools + "/nft.calls"); }
    void clearLogs() {
        unlink(dir.file("script.log").c_str());
        unlink((tools + "/nft.calls").c_str());
        unlink((tools + "/nft.log").c_str());
        interfaceQueries = 0;
    }
    void install() {
        ASSERT_EQ(run({"--install"}).exitCode, 0);
        clearLogs();
    }
    std::string cert() { return base + "cert.pem"; }
    std::string key() { return base + "key.pem"; }
    std::string rules() { return base + "pf_rules.config"; }

    TempDir dir;
    std::string base;
    std::string tools;
    SetupEnvironment env;
    InterfaceAddresses interfaces{"lo", {"10.0.0.5", "fd00::5"}};
    uid_t uid = 0;
    int interfaceQueries = 0;
};

TEST_F(SetupFlowTest, UsageForAnythingButAnOption) {
    const std::string usage =
        "Usage: kvx_netdlp_setup [-i|--install] | [-u|--uninstall]\n| [--provision-pf|--reset-pf]\n";
    for (uid_t caller : {0u, 1000u}) {
        uid = caller;
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{}, {"-x"}, {"--install=1"}, {"-I", "--reset"}}) {
            SCOPED_TRACE(::testing::PrintToString(args));
            const auto r = run(args);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.output, usage);
        }
    }
    EXPECT_FALSE(exists(base));
    EXPECT_EQ(nftCalls(), "");
}

TEST_F(SetupFlowTest, NonRootCallerGetsNothing) {
    uid = 1000;
    for (const char* option : {"--install", "-u", "--provision-pf", "--reset-pf"}) {
        const auto r = run({option});
        EXPECT_EQ(r.exitCode, 1) << option;
        EXPECT_EQ(r.output, "") << option;
    }
    EXPECT_FALSE(exists(base));
    EXPECT_EQ(nftCalls(), "");
    EXPECT_EQ(scriptLog(), "");
}

TEST_F(SetupFlowTest, InstallMakesCaRulesAndRuleset) {
    const auto r = run({"-i"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, successLines("install"));
    EXPECT_EQ(kvx::test::fileMode(key()), 0600u);
    EXPECT_EQ(kvx::test::fileMode(cert()), 0640u);
    EXPECT_EQ(readFile(rules()), buildRuleset(interfaces, defaultPortRedirects()));
    EXPECT_EQ(scriptLog(), "-l fhewam\n");
    EXPECT_EQ(nftCalls(), "load\n");
    EXPECT_EQ(interfaceQueries, 1);
}

TEST_F(SetupFlowTest, InstallKeepsAReadableCaAndReplacesAnIncompleteOne) {
    install();
    const std::string first = readFile(cert());
    EXPECT_EQ(run({"--install"}).exitCode, 0);
    EXPECT_EQ(readFile(cert()), first);
    EXPECT_EQ(scriptLog(), "-l fhewam\n");  // the script runs at every installation

    unlink(key().c_str());
    EXPECT_EQ(run({"--install"}).exitCode, 0);
    EXPECT_NE(readFile(cert()), first);
    EXPECT_TRUE(exists(key()));
}

TEST_F(SetupFlowTest, FailedRoutingIsRetriedThenRolledBack) {
    struct Case {
        const char* name;
        InterfaceAddresses interfaces;
        int failingLoads;
        const char* nftCalls;
    };
    const std::vector<Case> cases = {
        {"only the loopback is up", {"lo", {}}, 0, "flush\n"},
        {"no loopback", {"", {"10.0.0.5"}}, 0, "flush\n"},
        {"nft rejects the rules", {"lo", {"10.0.0.5"}}, 99, "load\nload\nload\nflush\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearLogs();
        interfaces = c.interfaces;
        failNext("load", c.failingLoads);
        const auto r = run({"--install"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.output, failureLines("install"));
        EXPECT_EQ(interfaceQueries, 3);
        EXPECT_EQ(nftCalls(), c.nftCalls);
        EXPECT_EQ(scriptLog(), "-l fhewam\n-u fhewam\n");
        // The authority was made by this run, so the rollback takes it away.
        EXPECT_FALSE(exists(cert()));
        EXPECT_FALSE(exists(key()));
        EXPECT_FALSE(exists(rules()));
    }
}

TEST_F(SetupFlowTest, RetrySucceedsAfterOneRejectedLoad) {
    failNext("load", 1);
    const auto r = run({"--install"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, successLines("install"));
    EXPECT_EQ(nftCalls(), "load\nload\n");
    EXPECT_TRUE(exists(rules()));
}

TEST_F(SetupFlowTest, RollbackKeepsAnAuthorityFromAnEarlierRun) {
    install();
    const std::string ca = readFile(cert());
    interfaces.addresses.clear();
    EXPECT_EQ(run({"--install"}).exitCode, 1);
    EXPECT_EQ(readFile(cert()), ca);
    EXPECT_TRUE(exists(key()));
    EXPECT_FALSE(exists(rules()));
    EXPECT_EQ(scriptLog(), "-l fhewam\n-u fhewam\n");
}

TEST_F(SetupFlowTest, ProvisionTouchesOnlyTheRouting) {
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    auto r = run({"--provision-pf"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, successLines("install (routing only)"));
    EXPECT_TRUE(exists(rules()));
    EXPECT_FALSE(exists(cert()));
    EXPECT_FALSE(exists(key()));
    EXPECT_EQ(scriptLog(), "");

    // Its rollback runs the script in remove mode and keeps the authority.
    install();
    failNext("load", 99);
    r = run({"--provision-pf"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, failureLines("install (routing only)"));
    EXPECT_EQ(scriptLog(), "-u fhewam\n");
    EXPECT_TRUE(exists(cert()));
    EXPECT_TRUE(exists(key()));
    EXPECT_FALSE(exists(rules()));
}

TEST_F(SetupFlowTest, ProvisionWithoutTheFolderFails) {
    const auto r = run({"--provision-pf"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(interfaceQueries, 3);
    EXPECT_FALSE(exists(base));
}

TEST_F(SetupFlowTest, Removals) {
    struct Case {
        const char* option;
        bool flushFails;
        int exitCode;
        bool caKept;
    };
    const Case cases[] = {
        {"--uninstall", false, 0, false},
        {"-u", true, 0, false},
        {"--reset-pf", false, 0, true},
        {"--reset-pf", true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + (c.flushFails ? ", flush fails" : ""));
        install();
        if (c.flushFails) failNext("flush", 1);
        const auto r = run({c.option});
        const std::string action = c.caKept ? "uninstall (routing only)" : "uninstall";
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.output, c.exitCode == 0 ? successLines(action) : failureLines(action));
        EXPECT_EQ(scriptLog(), "-u fhewam\n");
        EXPECT_EQ(nftCalls(), "flush\n");
        EXPECT_FALSE(exists(rules()));
        EXPECT_EQ(exists(cert()), c.caKept);
        EXPECT_EQ(exists(key()), c.caKept);
        EXPECT_TRUE(exists(base));
    }
}

TEST_F(SetupFlowTest, Reinstall) {
    install();
    const std::string old = readFile(cert());
    auto r = run({"-u", "-i"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, successLines("reinstall"));
    EXPECT_NE(readFile(cert()), old);
    EXPECT_EQ(scriptLog(), "-u fhewam\n-l fhewam\n");
    EXPECT_EQ(nftCalls(), "flush\nload\n");

    // A failed flush in the removal still lets the certificate part run, then fails the run.
    clearLogs();
    failNext("flush", 1);
    r = run({"--uninstall", "--install"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, failureLines("reinstall"));
    EXPECT_EQ(scriptLog(), "-u fhewam\n-l fhewam\n-u fhewam\n");
    EXPECT_EQ(nftCalls(), "flush\nflush\n");
    EXPECT_EQ(interfaceQueries, 0);
    EXPECT_FALSE(exists(cert()));
    EXPECT_FALSE(exists(key()));
}

TEST_F(SetupFlowTest, CertificatePartFailuresStopWithoutRollback) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"parent folder missing", [this] { rmdir(base.substr(0, base.size() - 8).c_str()); }, nullptr},
        {"base folder writable by others",
         [this] {
             mkdir(base.c_str(), 0755);
             chmod(base.c_str(), 0777);
         },
         "folder of"},
        {"passphrase file readable by others",
         [this] {
             mkdir(base.c_str(), 0755);
             writeFile(base + "ca_passphrase", "s3cret\n", 0644);
         },
         "ca_passphrase"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearLogs();
        c.prepare();
        const auto r = run({"--install"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.output.rfind(startLine("install"), 0), 0u);
        EXPECT_NE(r.output.find("RozEZO setup action: 'install' FAILED!\n"), std::string::npos);
        if (c.reason) {
            EXPECT_NE(r.output.find(c.reason), std::string::npos) << r.output;
        }
        EXPECT_EQ(r.output.find("s3cret"), std::string::npos);
        EXPECT_FALSE(exists(key()));
        EXPECT_EQ(scriptLog(), "");
        EXPECT_EQ(nftCalls(), "");
        std::filesystem::remove_all(base);
        mkdir(base.substr(0, base.size() - 8).c_str(), 0755);
    }
}

TEST_F(SetupFlowTest, PassphraseSettingProtectsTheKey) {
    const std::string openssl = kvx::test::findProgram("openssl");
    if (openssl.empty()) GTEST_SKIP() << "openssl command not installed";
    ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
    writeFile(base + "ca_passphrase", "s3cret\n", 0600);
    ASSERT_EQ(run({"--install"}).exitCode, 0);
    EXPECT_EQ(kvx::test::runProgram({openssl, "pkey", "-in", key(), "-passin", "pass:s3cret", "-noout"}).exitCode, 0);
    EXPECT_NE(kvx::test::runProgram({openssl, "pkey", "-in", key(), "-passin", "pass:8905", "-noout"}).exitCode, 0);

    // Without the setting the built-in default applies.
    ASSERT_EQ(run({"--uninstall"}).exitCode, 0);
    unlink((base + "ca_passphrase").c_str());
    ASSERT_EQ(run({"--install"}).exitCode, 0);
    EXPECT_EQ(kvx::test::runProgram({openssl, "pkey", "-in", key(), "-passin", "pass:8905", "-noout"}).exitCode, 0);
}

}  // namespace
}  // namespace kvx::netdlp
