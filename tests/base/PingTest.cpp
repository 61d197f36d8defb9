#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "IpcTestSupport.h"
#include "PingTestSupport.h"
#include "TestUtil.h"
#include "base/IpcServer.h"
#include "base/KvxContext.h"
#include "base/PingRequest.h"
#include "tools/MockManagementServer.h"

using kvx::test::entries;
using kvx::test::FakeConsoleUser;
using kvx::test::kv;
using kvx::test::MockManagementServer;
using kvx::test::RecordingTargets;
using kvx::test::replyEnvelope;
using kvx::test::ServerRunner;
using kvx::test::soapRule;
using kvx::test::statusRule;
using kvx::test::TempDir;

namespace {

typedef std::vector<std::string> Lines;

std::string s_serial;
std::string fakeSerial() {
    return s_serial;
}

// A context on private folders whose server client talks to the mock
// management server; notifier messages go to a private path.
class PingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir();
        s_server = new MockManagementServer(s_dir->path());
    }
    static void TearDownTestSuite() {
        delete s_server;
        delete s_dir;
    }

    void SetUp() override {
        PingRequest::resetProcessState();
        s_serial.clear();
        PingRequest::setSerialSource(fakeSerial);
        IpcServer::setSocketPathRoot(dir.path());
        mkdir(dir.file("tmp").c_str(), 0700);
        mkdir(settings().c_str(), 0700);
        std::ofstream(settings() + "/options.ini")
            << "ws_server=127.0.0.1\nws_port=" << server().port() << "\nws_cafile=" << server().caFile() << "\n";
        context.reset(new KvxContext(settings(), dir.file("data")));
        ASSERT_TRUE(context->initialize());
        // The settings the context pushed are delivered before a test's
        // notifier listens.
        IpcServer::waitForNotifierPushes();
        server().clearRequests();
    }
    void TearDown() override {
        context.reset();
        IpcServer::setSocketPathRoot("");
        PingRequest::setSerialSource(nullptr);
    }

    static MockManagementServer& server() { return *s_server; }
    std::string settings() const { return dir.file("settings"); }
    std::string notifierPath() const { return dir.file("tmp/kvx_client_local_server_" + std::to_string(getuid())); }

    // One ping, its notifier messages delivered; the sections and
    // settings-changed flag it left.
    bool ping(std::string& sections, bool& changed) {
        changed = false;
        targets.calls.clear();
        const bool result = kvxPingServer(sections, *context, changed, targets);
        IpcServer::waitForNotifierPushes();
        return result;
    }
    bool ping() {
        std::string sections;
        bool changed;
        return ping(sections, changed);
    }
    std::string lastBody() {
        auto requests = server().requests();
        return requests.empty() ? std::string() : requests.back().body;
    }
    std::string option(const std::string& key) {
        std::string value;
        return context->optionsStore.getOptionString(key, value, "<absent>") ? value : "<absent>";
    }

    static TempDir* s_dir;
    static MockManagementServer* s_server;
    TempDir dir;
    FakeConsoleUser user{true, getuid(), getgid(), "alice"};
    std::unique_ptr<KvxContext> context;
    RecordingTargets targets;
};

TempDir* PingTest::s_dir = nullptr;
MockManagementServer* PingTest::s_server = nullptr;

}  // namespace

TEST_F(PingTest, RequestReportsIdentityAndHashes) {
    OptionsStore& options = context->optionsStore;
    const char* hashes[][2] = {{"hash_settings", "HS"}, {"hash_rights", "HR"},  {"hash_logs", "HL"},
                               {"hash_qlogs", "HQ"},    {"hash_wlist", "HW"},   {"cf_hash", "HC"},
                               {"sdr_hash", "HP"},      {"sdr_obj_hash", "HO"}, {"hash_network_share_whitelist", "HN"}};
    for (auto& h : hashes) options.setOptionString(h[0], h[1], false);
    s_serial = "SER-42";
    server().setRules({soapRule("Ping", kv("actions", ""))});
    ASSERT_TRUE(ping());
    const std::string body = lastBody();
    // Every element in its place, the empty ones without text.
    const std::vector<std::string> inOrder = {"<m:Ping><m:User>alice/",
                                              "<m:LocalTime>",
                                              "<m:ClientVersion>1.8.1.5</m:ClientVersion>",
                                              "<m:sie_hash_settings>HS<",
                                              "<m:sie_hash_rights>HR<",
                                              "<m:sie_hash_logs_list>HL<",
                                              "<m:sie_hash_qlogs_list>HQ<",
                                              "<m:machinename>",
                                              "<m:hash_wlist>HW<",
                                              "<m:mac_address",
                                              "<m:workgroup",
                                              "<m:domain",
                                              "<m:cf_hash>HC<",
                                              "<m:sdr_hash>HP<",
                                              "<m:sdr_obj_hash>HO<",
                                              "<m:AdditionalData><m:ipAddress",
                                              "<m:ipAddresses",
                                              "</m:AdditionalData><m:Users /><m:hash_network_share_whitelist>HN<",
                                              "<m:SerialNumber>SER-42</m:SerialNumber></m:Ping>"};
    size_t at = 0;
    for (const std::string& part : inOrder) {
        size_t found = body.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << " in " << body;
        at = found + part.size();
    }
    EXPECT_TRUE(std::regex_search(body, std::regex("<m:LocalTime>\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d<")));
    EXPECT_EQ(body.find("SdrProgress"), std::string::npos);  // no scan-job manager

    // Answered with 200: the serial number is not sent again. With a
    // scan-job manager the progress of data-at-rest discovery goes along.
    context->updateScanJobManager(settings(), "", nullptr, false, false, false);
    ASSERT_TRUE(ping());
    EXPECT_EQ(lastBody().find("SerialNumber"), std::string::npos);
    EXPECT_NE(lastBody().find("<m:SdrProgress>100.0</m:SdrProgress><m:SdrLogsCount>0</m:SdrLogsCount>"),
              std::string::npos);
}

TEST_F(PingTest, SerialNumberUntilTheFirstAnswer) {
    s_serial = "SER-1";
    struct Step {
        std::string rule;
        bool serialSent;
    } steps[] = {
        {statusRule("Ping", 500, "<fault/>"), true},
        {statusRule("Ping", 200, "not xml"), true},  // answered, though not parsed
        {soapRule("Ping", kv("actions", "")), false},
    };
    for (const Step& s : steps) {
        server().setRules({s.rule});
        ping();
        EXPECT_EQ(lastBody().find("<m:SerialNumber>SER-1<") != std::string::npos, s.serialSent) << s.rule;
    }
}

TEST_F(PingTest, ReplyOutcomes) {
    struct Case {
        const char* name;
        std::string rule;
        bool result;
        const char* sections;
        bool changed;
        Lines notices;
        const char* refresh;
    } cases[] = {
        {"nothing to do", soapRule("Ping", kv("actions", "")), true, "", false, {}, "<absent>"},
        {"sections to fetch",
         soapRule("Ping", kv("actions", entries({"1", "2", "12"}))),
         true,
         "1|2|12",
         false,
         {},
         "<absent>"},
        {"sections in the reply",
         soapRule("Ping", kv("actions", "") + kv("SettingsResponse", kv("refreshinterval", "20"))),
         true,
         "",
         true,
         {"notify:sie_get_rights\t0"},
         "20"},
        {"register, sections applied anyway",
         soapRule("Ping", kv("actions", entries({"5"})) + kv("SettingsResponse", kv("refreshinterval", "21"))),
         true,
         "5",
         false,
         {},
         "21"},
        {"no actions item", soapRule("Ping", kv("other", "1")), true, "", false, {}, "<absent>"},
        {"not XML", statusRule("Ping", 200, "<garbage"), false, "", false, {}, "<absent>"},
        {"another map",
         statusRule("Ping", 200, replyEnvelope("SilentPing", kv("actions", entries({"1"})))),
         false,
         "",
         false,
         {},
         "<absent>"},
        {"status 500",
         statusRule("Ping", 500, replyEnvelope("Ping", kv("actions", entries({"1"})))),
         false,
         "",
         false,
         {},
         "<absent>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context->optionsStore.removeOption("refreshinterval", false);
        context->optionsStore.removeOption("last_connected", false);
        server().setRules({c.rule});
        std::string sections = "left over";
        bool changed = false;
        EXPECT_EQ(ping(sections, changed), c.result);
        EXPECT_EQ(sections, c.sections);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(targets.named("notify:"), c.notices);
        EXPECT_EQ(option("refreshinterval"), c.refresh);
        EXPECT_EQ(option("last_connected") != "<absent>", c.result);
    }
}

// The mock server answers a ping as a server does: a section goes out only
// when the agent's ping reports no hash or another one for it, unless the
// rule asks for every ping.
TEST_F(PingTest, TheMockServerSendsOnlyTheSectionsTheAgentLacks) {
    const std::string items = R"({"actions": [], "SettingsResponse": {"refreshinterval": "20"}, "SettingsHash": "HS1",
        "ContentFilteringResponse": {"policies": "none"}, "ContentFilteringHashPolicies": "HC1"})";
    const std::string saved = settings() + "/reprovision.db";
    struct Case {
        const char* name;
        const char* settingsHash;  // what the agent holds before the ping
        const char* cfHash;
        bool everyPing;
        bool changed;
        const char* refresh;  // the settings section applied
        bool policiesSaved;   // the content-aware section applied
    } cases[] = {
        {"holds nothing", "", "", false, true, "20", true},
        {"holds both", "HS1", "HC1", false, false, "<absent>", false},
        {"holds other policies", "HS1", "HC0", false, true, "<absent>", true},
        {"holds both, every ping", "HS1", "HC1", true, true, "20", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().setRules({std::string(R"({"soap_method": "Ping", "reply": {)") +
                           (c.everyPing ? R"("every_ping": true, )" : "") + R"("soap": {"method": "Ping", "items": )" +
                           items + "}}}"});
        context->optionsStore.setOptionString("hash_settings", c.settingsHash, false);
        context->optionsStore.setOptionString("cf_hash", c.cfHash, false);
        context->optionsStore.removeOption("refreshinterval", false);
        unlink(saved.c_str());
        std::string sections;
        bool changed = false;
        EXPECT_TRUE(ping(sections, changed));
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(option("refreshinterval"), c.refresh);
        EXPECT_EQ(access(saved.c_str(), F_OK) == 0, c.policiesSaved);
        EXPECT_EQ(option("hash_settings"), "HS1");
        EXPECT_EQ(option("cf_hash"), "HC1");
    }
}

TEST_F(PingTest, NotifierHearsOfReachability) {
    ServerRunner notifier(notifierPath());
    ASSERT_TRUE(notifier.startAndWait());
    const std::string ok = soapRule("Ping", kv("actions", ""));
    for (const std::string& rule :
         {statusRule("Ping", 500), statusRule("Ping", 503), ok, ok, statusRule("Ping", 500)}) {
        server().setRules({rule});
        ping();
    }
    notifier.stop();
    EXPECT_EQ(notifier.served.requests, (Lines{"sie_no_network\t0", "sie_no_network\t1", "sie_no_network\t0"}));
}

// A notice that could not be delivered is sent at the next ping.
TEST_F(PingTest, UndeliveredNoticeIsRepeated) {
    server().setRules({statusRule("Ping", 500)});
    ping();  // no notifier listening
    ServerRunner notifier(notifierPath());
    ASSERT_TRUE(notifier.startAndWait());
    ping();
    ping();
    notifier.stop();
    EXPECT_EQ(notifier.served.requests, Lines{"sie_no_network\t0"});
}

// A notifier that took "unreachable" but answered after the daemon stopped
// waiting may show it: the next ping sends its own state, whichever it is.
TEST_F(PingTest, LateAnsweredNoticeIsFollowedByTheNextState) {
    const std::string down = statusRule("Ping", 500), up = soapRule("Ping", kv("actions", ""));
    struct Case {
        const char* name;
        std::string next;
        Lines heard;
    } cases[] = {
        {"still unreachable", down, {"sie_no_network\t0", "sie_no_network\t0"}},
        {"reachable again", up, {"sie_no_network\t0", "sie_no_network\t1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PingRequest::resetProcessState();
        ServerRunner notifier(notifierPath());
        notifier.served.holdMarker = "sie_no_network\t0";
        ASSERT_TRUE(notifier.startAndWait());
        server().setRules({down});
        ping();  // returns once the delivery timed out, the notifier still holding its answer
        notifier.served.release();
        server().setRules({c.next});
        ping();
        notifier.stop();
        EXPECT_EQ(notifier.served.requests, c.heard);
    }
}

// A ping the daemon's stop cuts says nothing of the network: the notifier,
// told "reachable", hears no "unreachable" from it.
TEST_F(PingTest, APingCutByTheStopSendsNoNetworkState) {
    ServerRunner notifier(notifierPath());
    ASSERT_TRUE(notifier.startAndWait());
    server().setRules({statusRule("Ping", 500)});
    ping();
    server().setRules({soapRule("Ping", kv("actions", ""))});
    ping();
    server().clearRequests();
    server().setRules({R"({"reply": {"action": "hang"}})"});
    bool result = true;
    std::thread pinger([&] { result = ping(); });
    // Stopped once the server holds the request.
    EXPECT_TRUE(kvx::test::eventually([&] { return server().requests().size() == 1; }));
    g_serviceStopping = true;
    pinger.join();
    g_serviceStopping = false;
    EXPECT_FALSE(result);
    notifier.stop();
    EXPECT_EQ(notifier.served.requests, (Lines{"sie_no_network\t0", "sie_no_network\t1"}));
}

// Three timed-out pings in a row, with a management console configured, ask
// the state machine to register again (which asks the console for the
// server's address).
TEST_F(PingTest, TimeoutsAskForRegistration) {
    kvx::test::RefusingPort refusing;
    struct Case {
        const char* name;
        bool console;
        std::string steps;    // 'T' refused (408), 'E' empty reply (0)
        std::string flagged;  // after each step: '1' once the register flag is set
    } cases[] = {
        {"three in a row", true, "TTT", "001"},
        {"another failure restarts the count", true, "TTETTT", "000001"},
        {"no console configured", false, "TTTTTT", "000000"},
    };
    server().setRules({R"({"soap_method": "Ping", "reply": {"action": "close"}})"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PingRequest::resetProcessState();
        context.reset(new KvxContext(settings(), dir.file("data")));  // a machine without flags
        ASSERT_TRUE(context->initialize());
        if (c.console) {
            context->optionsStore.setOptionString("ws_server_mmc", "console.example.com", false);
        } else {
            context->optionsStore.removeOption("ws_server_mmc", false);
        }
        std::string flagged;
        for (char step : c.steps) {
            context->serverClient->setServer("127.0.0.1", step == 'T' ? refusing.port() : server().port());
            context->serverClient->setPath("ws/webservice.php");
            EXPECT_FALSE(ping());
            flagged += (context->stateMachine.wakeFlags() & StateMachine::WAKE_REGISTER) ? '1' : '0';
        }
        EXPECT_EQ(flagged, c.flagged);
        EXPECT_EQ(context->stateMachine.pendingEventCount(), 1);  // a flag without an event
    }
}

// The uninstall script runs detached: the ping does not wait for it (the
// script stops this service, whose stop waits for the ping's thread).
TEST_F(PingTest, UninstallOrderStartsTheScriptDetached) {
    const std::string scripts = settings() + "/scripts";
    mkdir(scripts.c_str(), 0700);
    const std::string marker = dir.file("uninstalled");
    const std::string release = dir.file("release");
    std::ofstream(scripts + "/uninstall.sh")
        << "for i in $(seq 200); do [ -e '" << release << "' ] && break; sleep 0.05; done\n"
        << "echo ran >> '" << marker << "'\n";
    for (const char* value : {"true", "0", "", "2"}) {
        server().setRules({soapRule("Ping", kv("actions", "") + kv("uninstall", value))});
        EXPECT_TRUE(ping());
    }
    for (const char* value : {"01", "1"}) {
        server().setRules({soapRule("Ping", kv("actions", "") + kv("uninstall", value))});
        EXPECT_TRUE(ping());  // returns while the script still waits
    }
    EXPECT_FALSE(kvx::test::exists(marker));
    std::ofstream(release) << "go";
    std::string text;
    for (int i = 0; i < 400 && text != "ran\nran\n"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        text = kvx::test::readBytes(marker);
    }
    EXPECT_EQ(text, "ran\nran\n");
}

TEST_F(PingTest, RevokedOfflinePasswords) {
    server().setRules({soapRule("Ping", kv("actions", "") + kv("revoke.otps", "A1|B2"))});
    ASSERT_TRUE(ping());
    EXPECT_EQ(targets.calls, Lines{"revoke:A1|B2"});
    server().setRules({soapRule("Ping", kv("actions", "") + kv("revoke.otps", ""))});
    ASSERT_TRUE(ping());
    EXPECT_TRUE(targets.calls.empty());
}

TEST_F(PingTest, SilentPing) {
    struct Case {
        const char* name;
        std::string rule;
        bool result;
        uint32_t mode;
        const char* stored;  // "mode.special" in the options file afterwards
    } cases[] = {
        {"same mode", soapRule("SilentPing", kv("mode", "1")), true, 1, "1"},
        {"new mode", soapRule("SilentPing", kv("mode", "0")), true, 0, "0"},
        {"back to silent", soapRule("SilentPing", kv("mode", " 1")), true, 1, "1"},
        {"no mode", soapRule("SilentPing", kv("other", "0")), false, 0, "1"},
        {"empty mode", soapRule("SilentPing", kv("mode", "")), false, 0, "1"},
        {"another map", statusRule("SilentPing", 200, replyEnvelope("Ping", kv("mode", "0"))), false, 0, "1"},
        {"not XML", statusRule("SilentPing", 200, "<x"), false, 0, "1"},
        {"status 500", statusRule("SilentPing", 500, replyEnvelope("SilentPing", kv("mode", "0"))), false, 0, "1"},
    };
    context->optionsStore.setOptionString("mode.special", "1", true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().setRules({c.rule});
        server().clearRequests();
        uint32_t mode = 77;
        EXPECT_EQ(kvxSilentPingServer(*context, mode), c.result);
        EXPECT_EQ(mode, c.mode);
        EXPECT_FALSE(context->optionsStore.isDirty());  // a new mode is committed at once
        EXPECT_NE(
            kvx::test::readBytes(settings() + "/options.ini").find(std::string("mode.special=") + c.stored + "\n"),
            std::string::npos);
        EXPECT_NE(lastBody().find("<soap:Body xmlns:m=\"http://www.w3.org/2003/05/soap-envelope\"><m:SilentPing />"),
                  std::string::npos);
    }
}
