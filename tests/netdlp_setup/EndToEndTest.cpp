// The built tool run as root inside a private network namespace (real nft)
// and a private mount namespace (a test folder bound over /var/opt).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "SetupTestUtil.h"
#include "TestUtil.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"
#include "dlp/cap/policy/config/ConfigTestSupport.h"
#include "dlp/cap/policy/config/ScannerConfig.h"

namespace kvx::netdlp {
namespace {

using kvx::test::exists;
using kvx::test::findProgram;
using kvx::test::ProgramResult;
using kvx::test::readFile;
using kvx::test::runProgram;
using kvx::test::TempDir;
using kvx::test::writeFile;

const char* const kOwnTables[] = {"table ip nat_ipv4 {", "table ip6 nat_ipv6 {", "table ip filter_ipv4 {",
                                  "table ip6 filter_ipv6 {"};
const char* const kForeignTables[] = {"table inet foreign {", "table inet nat_ipv4 {", "table ip keepme {"};

size_t countOf(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
}

// Copies the built tool into folder (with mode 0755) and returns the copy's path.
std::string copyTool(const std::string& folder) {
    const std::string tool = folder + "/kvx_netdlp_setup";
    std::filesystem::copy_file(KVX_NETDLP_SETUP_EXE, tool, std::filesystem::copy_options::overwrite_existing);
    chmod(tool.c_str(), 0755);
    return tool;
}

class NetnsEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root";
        ip = findProgram("ip");
        unshare = findProgram("unshare");
        if (ip.empty() || unshare.empty() || access("/usr/sbin/nft", X_OK) != 0) {
            GTEST_SKIP() << "ip, unshare or /usr/sbin/nft missing";
        }
        struct stat st;
        if (stat("/var/opt", &st) != 0 || !S_ISDIR(st.st_mode)) GTEST_SKIP() << "no /var/opt to mount over";

        static std::atomic<int> counter{0};
        ns = "kvxsetup-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        if (runProgram({ip, "netns", "add", ns}).exitCode != 0) GTEST_SKIP() << "network namespaces unavailable";
        nsMade = true;

        ASSERT_EQ(inNs({ip, "link", "set", "lo", "up"}).exitCode, 0);
        if (inNs({ip, "link", "add", "kvx0", "type", "veth", "peer", "name", "kvx1"}).exitCode != 0) {
            GTEST_SKIP() << "veth interfaces unavailable";
        }
        ASSERT_EQ(inNs({ip, "addr", "add", "10.77.0.5/24", "dev", "kvx0"}).exitCode, 0);
        ASSERT_EQ(inNs({ip, "-6", "addr", "add", "fd77::5/64", "dev", "kvx0", "nodad"}).exitCode, 0);
        ASSERT_EQ(inNs({ip, "link", "set", "kvx0", "up"}).exitCode, 0);
        ASSERT_EQ(inNs({ip, "link", "set", "kvx1", "up"}).exitCode, 0);
        waitUntilRunning("kvx0");

        const std::string probe =
            "add table ip kvxprobe\n"
            "add chain ip kvxprobe c { type nat hook output priority -100; }\n"
            "add table ip6 kvxprobe\n"
            "add chain ip6 kvxprobe c { type nat hook output priority -100; }\n"
            "delete table ip kvxprobe\n"
            "delete table ip6 kvxprobe\n";
        if (nft(probe).exitCode != 0) GTEST_SKIP() << "nftables NAT unavailable";
        ASSERT_EQ(nft("add table inet foreign\n"
                      "add chain inet foreign out { type filter hook output priority 10; policy accept; }\n"
                      "add table inet nat_ipv4\n"
                      "add table ip keepme\n"
                      "add chain ip keepme c\n")
                      .exitCode,
                  0);

        varOpt = dir.file("varopt");
        for (const char* sub : {"", "/quorvex", "/quorvex/kvx-client"}) mkdir((varOpt + sub).c_str(), 0755);
        base = varOpt + "/quorvex/kvx-client/netdlp/";
        const std::string bin = dir.file("bin");
        mkdir(bin.c_str(), 0755);
        tool = copyTool(bin);
        kvx::test::writeScriptStandIn(bin, dir.file("script.log"));
    }

    void TearDown() override {
        if (nsMade) runProgram({ip, "netns", "del", ns});
    }

    ProgramResult inNs(std::vector<std::string> argv, const std::string* input = nullptr) {
        argv.insert(argv.begin(), {ip, "netns", "exec", ns});
        return runProgram(argv, input);
    }
    ProgramResult nft(const std::string& script) { return inNs({"/usr/sbin/nft", "-f", "-"}, &script); }
    std::string ruleset() { return inNs({"/usr/sbin/nft", "list", "ruleset"}).output; }

    // The limit only guards against a hang.
    void waitUntilRunning(const std::string& link) {
        const bool up = kvx::test::eventually(
            [&] {
                return inNs({"/bin/cat", "/sys/class/net/" + link + "/operstate"}).output == "up\n";
            },
            std::chrono::seconds(60));
        if (!up) FAIL() << link << " did not come up";
    }

    // Runs the tool in the namespace with the test folder over /var/opt and,
    // when given, a stand-in over /usr/sbin/nft.
    ProgramResult runTool(const std::vector<std::string>& args, const std::string& nftStandIn = "") {
        std::vector<std::string> argv = {unshare,
                                         "--mount",
                                         "--propagation",
                                         "private",
                                         "/bin/sh",
                                         "-c",
                                         "mount --bind \"$1\" /var/opt || exit 99\n"
                                         "if [ -n \"$3\" ]; then mount --bind \"$3\" /usr/sbin/nft || exit 99; fi\n"
                                         "tool=$2; shift 3; exec \"$tool\" \"$@\"\n",
                                         "sh",
                                         varOpt,
                                         tool,
                                         nftStandIn};
        argv.insert(argv.end(), args.begin(), args.end());
        return inNs(argv);
    }

    void expectForeignTablesKept(const std::string& listing) {
        for (const char* t : kForeignTables) EXPECT_NE(listing.find(t), std::string::npos) << t << "\n" << listing;
        EXPECT_NE(listing.find("chain out {"), std::string::npos);
    }
    void expectOwnTables(const std::string& listing, bool present) {
        for (const char* t : kOwnTables) {
            EXPECT_EQ(listing.find(t) != std::string::npos, present) << t << "\n" << listing;
        }
    }

    TempDir dir;
    std::string ip;
    std::string unshare;
    std::string ns;
    bool nsMade = false;
    std::string varOpt;
    std::string base;
    std::string tool;
};

TEST_F(NetnsEndToEndTest, InstallReplaceAndRemoveOnlyOwnTables) {
    mkdir(base.c_str(), 0755);
    writeFile(
        base + "netdlp_settings.json",
        R"({"netdlp": {"port_redirects": [{"dest": "443", "redir": "27443"}, {"dest": "8443", "redir": "27443"}]}})");

    auto r = runTool({"--install"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output,
              "RozEZO setup started, action: 'install'\nRozEZO setup action: 'install' finished successfully.\n");
    std::string listing = ruleset();
    expectOwnTables(listing, true);
    expectForeignTablesKept(listing);
    for (const char* s : {"oifname \"lo\"", "ip daddr 10.77.0.5", "fd77::5", "meta skuid 0", "tcp dport 8443",
                          "redirect to :27443", "udp dport 443 counter packets 0 bytes 0 drop"}) {
        EXPECT_NE(listing.find(s), std::string::npos) << s << "\n" << listing;
    }
    EXPECT_EQ(listing.find("tcp dport 80 "), std::string::npos);  // the settings file replaced the defaults
    const size_t redirects = countOf(listing, "redirect to");
    EXPECT_EQ(redirects, 4u);

    EXPECT_TRUE(exists(base + "pf_rules.config"));
    const std::string openssl = findProgram("openssl");
    if (!openssl.empty()) {
        EXPECT_EQ(
            runProgram({openssl, "verify", "-x509_strict", "-CAfile", base + "cert.pem", base + "cert.pem"}).exitCode,
            0);
        EXPECT_EQ(runProgram({openssl, "pkey", "-in", base + "key.pem", "-passin", "pass:8905", "-noout"}).exitCode, 0);
    }
    const std::string ca = readFile(base + "cert.pem");

    // A second installation replaces the tables instead of adding rules twice.
    ASSERT_EQ(runTool({"-i"}).exitCode, 0);
    listing = ruleset();
    EXPECT_EQ(countOf(listing, "redirect to"), redirects);
    EXPECT_EQ(readFile(base + "cert.pem"), ca);

    r = runTool({"--reset-pf"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    listing = ruleset();
    expectOwnTables(listing, false);
    expectForeignTablesKept(listing);
    EXPECT_FALSE(exists(base + "pf_rules.config"));
    EXPECT_EQ(readFile(base + "cert.pem"), ca);

    ASSERT_EQ(runTool({"--provision-pf"}).exitCode, 0);
    expectOwnTables(ruleset(), true);

    r = runTool({"--uninstall"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    listing = ruleset();
    expectOwnTables(listing, false);
    expectForeignTablesKept(listing);
    for (const char* f : {"pf_rules.config", "cert.pem", "key.pem"}) EXPECT_FALSE(exists(base + f)) << f;
    EXPECT_TRUE(exists(base + "netdlp_settings.json"));
    EXPECT_EQ(readFile(dir.file("script.log")), "-l fhewam\n-l fhewam\n-u fhewam\n-u fhewam\n");
}

// The file as the daemon's configuration load writes it.
TEST_F(NetnsEndToEndTest, InstallReadsTheSettingsFileTheDaemonWrites) {
    using reply::map;
    using reply::text;
    OptionsStore options(dir.file("settings"), dir.file("settings"));
    kvx::test::FakeServices services(options);
    ScannerConfig config(&services);
    config.setHooks(ScannerConfig::Hooks());
    config.setNetDlpSettingsFolder(base);
    const reply::Node ports = reply::list(std::vector<reply::Node>{
        map({{"port", text("8443")}, {"traffic_type", text("HTTPS")}}), map({{"port", text("2525")}})});
    const std::string replyPath = dir.file("reply.XML");
    writeFile(replyPath,
              reply::document(reply::contentReply(map({{"netdlp_global", map({{"additional_ports", ports}})}}))));
    ASSERT_TRUE(config.loadConfig(replyPath, false, nullptr));
    ASSERT_TRUE(exists(base + "netdlp_settings.json"));

    const auto r = runTool({"--install"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string listing = ruleset();
    for (const char* s : {"tcp dport 443 ", "tcp dport 80 ", "tcp dport 8080 ", "tcp dport 587 ", "tcp dport 465 ",
                          "tcp dport 25 ", "tcp dport 8443 ", "tcp dport 2525 ", "redirect to :27443",
                          "redirect to :27080", "redirect to :27444", "redirect to :27445"}) {
        EXPECT_NE(listing.find(s), std::string::npos) << s << "\n" << listing;
    }
    EXPECT_EQ(runTool({"--uninstall"}).exitCode, 0);
}

TEST_F(NetnsEndToEndTest, FailingNftIsRetriedThenRolledBack) {
    const std::string failing = dir.file("failing-nft");
    writeFile(failing, "#!/bin/sh\necho \"$*\" >> '" + dir.file("nft.calls") + "'\nexit 1\n", 0755);

    const auto r = runTool({"--install"}, failing);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "RozEZO setup started, action: 'install'\nRozEZO setup action: 'install' FAILED!\n");
    EXPECT_EQ(readFile(dir.file("nft.calls")), "-f -\n-f -\n-f -\n-f -\n");  // three loads, one removal
    EXPECT_EQ(readFile(dir.file("script.log")), "-l fhewam\n-u fhewam\n");
    for (const char* f : {"pf_rules.config", "cert.pem", "key.pem"}) EXPECT_FALSE(exists(base + f)) << f;
    const std::string listing = ruleset();
    expectOwnTables(listing, false);
    expectForeignTablesKept(listing);
}

TEST(ToolCommandLine, UsageAndNonRootCaller) {
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string tool = copyTool(dir.path());

    auto r = runProgram({tool});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "Usage: " + tool + " [-i|--install] | [-u|--uninstall]\n| [--provision-pf|--reset-pf]\n");
    r = runProgram({tool, "--uninstall=now"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output.rfind("Usage: ", 0), 0u);

    const std::string setpriv = findProgram("setpriv");
    if (geteuid() != 0 || setpriv.empty()) GTEST_SKIP() << "needs root and setpriv";
    for (const char* option : {"--install", "--uninstall", "--reset-pf"}) {
        r = runProgram({setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", tool, option});
        EXPECT_EQ(r.exitCode, 1) << option;
        EXPECT_EQ(r.output, "") << option;
    }
}

}  // namespace
}  // namespace kvx::netdlp
