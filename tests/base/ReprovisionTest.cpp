#include "base/Reprovision.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "PingTestSupport.h"
#include "TestUtil.h"
#include "base/KvxServerClient.h"
#include "base/PingRequest.h"
#include "base/soap/SavedReplies.h"
#include "tools/MockManagementServer.h"
#include "util/OptionsStore.h"

using kvx::test::entries;
using kvx::test::FileSizeLimit;
using kvx::test::kv;
using kvx::test::LogCapture;
using kvx::test::ParsedReply;
using kvx::test::RecordingTargets;
using kvx::test::replyEnvelope;
using kvx::test::TempDir;

namespace {

typedef std::vector<std::string> Lines;

std::string notification(const std::string& name, const std::string& text, const std::string& flag) {
    return kv(name, kv("text", text) + kv("flag", flag));
}

// Applies ping replies to a real options store in a private settings folder.
class ReprovisionTest : public ::testing::Test {
protected:
    void SetUp() override { PingRequest::resetProcessState(); }

    // Applies a ping reply holding `items`; the result of kvxReProvision.
    bool applyPing(const std::string& items) {
        targets.calls.clear();
        lastReply = replyEnvelope("Ping", items);
        ParsedReply reply(lastReply);
        return kvxReProvision("", options, nullptr, targets, &reply.text, &reply.soap);
    }
    // A settings section (and its hash), applied as a ping reply.
    bool applySettings(const std::string& pairs, const std::string& hash = "HS") {
        return applyPing(kv("SettingsResponse", pairs) + kv("SettingsHash", hash));
    }

    std::string option(const std::string& key) {
        std::string value;
        return options.getOptionString(key, value, "<absent>") ? value : "<absent>";
    }
    std::string optionsFile() { return kvx::test::readBytes(dir.file("options.ini")); }
    std::string savedReply(const char* name) {
        std::string text;
        return SavedReplies::readEncrypted(dir.file(name), text) ? text : "<none>";
    }

    TempDir dir;
    OptionsStore options{dir.path(), dir.path()};
    RecordingTargets targets;
    std::string lastReply;
};

}  // namespace

TEST_F(ReprovisionTest, PingReplyWithoutSectionsChangesNothing) {
    EXPECT_FALSE(applyPing(kv("actions", "") + kv("uninstall", "0")));
    EXPECT_TRUE(targets.calls.empty());
    EXPECT_FALSE(kvx::test::exists(dir.file("options.ini")));
    EXPECT_FALSE(kvx::test::exists(dir.file("reprovision.db")));
    EXPECT_FALSE(options.isDirty());
}

TEST_F(ReprovisionTest, SectionsAreAppliedInOrderAndCommittedOnce) {
    const std::string items =
        kv("actions", "") + kv("ContentFilteringResponse", kv("policies", "p")) +
        kv("SettingsResponse", kv("admin.email", "a@example.com") +
                                   kv("clientCustomStrings", notification("m", "T", "1")) +
                                   kv("use_outside_hours_policies", "1|08:00-17:00")) +
        kv("SettingsHash", "HS") + kv("RightsResponse", entries({kv("devicetypeid", "3") + kv("rightid", "1")})) +
        kv("RightsHash", "HR") + kv("QLogListResponse", entries({"1", "2", "37"})) + kv("QLogListHash", "HQ") +
        kv("WhiteListResponse", entries({"<item>a.exe</item><item>h1</item>"})) + kv("WhiteListHash", "HW") +
        kv("NetworkShareWhitelistResponse", entries({"\\\\srv\\a", "\\\\srv\\b"})) +
        kv("NetworkShareWhitelistHash", "HN") + kv("ContentFilteringHashPolicies", "HC") +
        kv("DataRestHashPolicies", "HP") + kv("DataRestHashObjects", "HO");
    EXPECT_TRUE(applyPing(items));
    EXPECT_EQ(targets.calls,
              (Lines{"buildTimePolSchedule", "notify:sie_information_changed", "notify:sie_custom_notification_changed",
                     "clearScanCache", "replaceRights:1:save", "resendRightsList", "loadScannerConfig:reprovision.db",
                     "clearScanCache", "postLoadPolicyEvent", "sendCustomNotifications", "resendRightsList",
                     "setEventLogFilters:1,2,37", "replaceWhiteList:a.exe=h1", "saveWhiteList",
                     "updateScanJobManager:HP:actions"}));
    // Every saved reply is the whole reply text.
    EXPECT_EQ(savedReply("reprovision.db"), lastReply);
    EXPECT_EQ(savedReply("sdr.db"), lastReply);
    EXPECT_EQ(savedReply("sdr_obj.db"), lastReply);
    // One commit holds everything.
    EXPECT_FALSE(options.isDirty());
    const std::string file = optionsFile();
    for (const char* line :
         {"admin.email=a@example.com\n", "notif.m=1:T\n", "hash_settings=HS\n", "hash_rights=HR\n",
          "filter_ql=1,2,37\n", "hash_qlogs=HQ\n", "hash_wlist=HW\n", "hash_network_share_whitelist=HN\n",
          "exclude.network.shares=//srv/a;//srv/b;\n", "cf_hash=HC\n", "sdr_hash=HP\n", "sdr_obj_hash=HO\n"}) {
        EXPECT_NE(file.find(line), std::string::npos) << line;
    }
    std::string changed;
    EXPECT_TRUE(options.getVolatileOption("outside_hours_changed", changed, ""));
    EXPECT_EQ(changed, "1");
}

TEST_F(ReprovisionTest, SettingsRules) {
    options.setOptionString("ws_server", "mgmt.example.com", false);
    options.setOptionString("hash_rights", "H-OLD", false);
    options.setOptionString("ftp.url", "ftp://old", false);
    options.setOptionString("ftp.port", "21", false);
    options.setOptionString("notif.old", "1:old text", false);
    options.setOptionString("mode.functionality", "2", false);
    EXPECT_TRUE(applySettings(
        kv("vrx.url", "https://v") + kv("ws_server", "evil.example.com") + kv("hash_rights", "") +
        kv("ws_cafile", "/tmp/evil.pem") + kv("#v:is_outside_hours", "1") + kv("ftp.credentials", "user:secret") +
        kv("exclude.extensions", "PDF;Docx") + kv("exclude.cap.extensions", "ZIP") + kv("mode.special", "1") +
        kv("refreshinterval", "20") + kv("bad", "two\nlines") + kv("otp.modulus", "7") + kv("otp.tag", "0000")));
    EXPECT_EQ(option("vrx.url"), "<absent>");
    EXPECT_EQ(option("otp.modulus"), "<absent>");  // shared only with the password issuer
    EXPECT_EQ(option("otp.tag"), "<absent>");
    EXPECT_EQ(option("ws_server"), "mgmt.example.com");  // the agent's own keys stay
    EXPECT_EQ(option("hash_rights"), "H-OLD");
    EXPECT_EQ(option("ws_cafile"), "<absent>");
    std::string isOutside;
    EXPECT_FALSE(options.getVolatileOption("is_outside_hours", isOutside, ""));
    EXPECT_EQ(option("ftp.url"), "<absent>");  // a settings section replaces these
    EXPECT_EQ(option("ftp.port"), "<absent>");
    EXPECT_EQ(option("notif.old"), "<absent>");
    EXPECT_EQ(option("exclude.extensions"), "pdf;docx");
    EXPECT_EQ(option("exclude.cap.extensions"), "zip");
    EXPECT_EQ(option("exclude.filetrace.extensions"), "<absent>");
    EXPECT_EQ(option("refreshinterval"), "20");
    EXPECT_EQ(option("bad"), "<absent>");
    // The credentials are kept enciphered, never in the clear.
    EXPECT_NE(option("ftp.credentials"), "user:secret");
    EXPECT_EQ(optionsFile().find("secret"), std::string::npos);
    std::string plain;
    EXPECT_TRUE(options.getEncryptedOption("ftp.credentials", plain, nullptr));
    EXPECT_EQ(plain, "user:secret");
    // The silent mode changed and no rights came: the rights are re-applied
    // before the scanner configuration is reloaded.
    EXPECT_EQ(targets.calls,
              (Lines{"clearScanCache", "resendRightsList", "loadScannerConfig:reprovision.db", "clearScanCache",
                     "postLoadPolicyEvent", "sendCustomNotifications", "resendRightsList"}));
}

// A settings section adds no option once the store holds its bound and
// grows no value past the bound of the options' bytes; a change that grows
// nothing is taken, the keys it leaves out keep their values, and what it
// refuses is logged once per section.
TEST_F(ReprovisionTest, SettingsStayWithinTheBoundsOfTheOptionsFile) {
    for (size_t i = options.usage().options; i < kMaxStoredOptions - 2; ++i)
        options.setOptionString("fill." + std::to_string(i), "v", false);
    LogCapture log;
    EXPECT_TRUE(
        applySettings(kv("a", "1") + kv("b", "1") + kv("c", "1") + kv("notif.d", "1:D") + kv("fill.0", "changed")));
    EXPECT_EQ(option("a"), "1");
    EXPECT_EQ(option("b"), "1");
    EXPECT_EQ(option("c"), "<absent>");
    EXPECT_EQ(option("notif.d"), "<absent>");
    EXPECT_EQ(option("fill.0"), "changed");
    EXPECT_EQ(option("hash_settings"), "HS");  // the agent's own are never refused
    EXPECT_EQ(log.count("settings from the server refused"), 1u) << log.text();
    EXPECT_TRUE(log.has("2 settings from the server refused (the first: c)")) << log.text();

    // The bytes: a value may grow exactly to the bound, not one byte past it;
    // shrinking is always taken.
    const size_t room = kMaxStoredOptionBytes - options.usage().bytes;
    EXPECT_TRUE(applySettings(kv("a", std::string(1 + room, 'x'))));
    EXPECT_EQ(options.usage().bytes, kMaxStoredOptionBytes);
    EXPECT_TRUE(applySettings(kv("b", "12")));
    EXPECT_EQ(option("b"), "1");
    EXPECT_EQ(option("a").size(), 1 + room);  // left out: kept
    EXPECT_TRUE(applySettings(kv("a", "short")));
    EXPECT_EQ(option("a"), "short");

    // Enciphered values count as stored: credentials that fit as plain text
    // but not enciphered are refused.
    options.removeOptionsWithPrefix("fill.", false);
    const std::string credentials(3000, 'c');
    const size_t plainLine = strlen("ftp.credentials") + credentials.size() + 2;
    options.setOptionString("pad", "", false);
    options.setOptionString("pad", std::string(kMaxStoredOptionBytes - options.usage().bytes - plainLine, 'p'), false);
    ASSERT_EQ(options.usage().bytes + plainLine, kMaxStoredOptionBytes);
    LogCapture secondLog;
    EXPECT_TRUE(applySettings(kv("ftp.credentials", credentials)));
    EXPECT_EQ(option("ftp.credentials"), "<absent>");
    EXPECT_TRUE(secondLog.has("1 settings from the server refused (the first: ftp.credentials)"));
    EXPECT_LE(options.usage().bytes, kMaxStoredOptionBytes);
}

// The data-at-rest key arrives as hexadecimal text; anything else is refused
// and the key in use stays.
TEST_F(ReprovisionTest, DataAtRestKey) {
    struct Case {
        const char* text;
        std::string stored;
    } cases[] = {
        {"00ff10", std::string("\x00\xff\x10", 3)}, {"abc", std::string("\x00\xff\x10", 3)},  // odd length
        {"zz11", std::string("\x00\xff\x10", 3)},                                             // not hexadecimal
        {"0A0b", std::string("\x0a\x0b", 2)},       {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        applySettings(kv("encryptionKey_sdr", c.text));
        std::string key;
        EXPECT_TRUE(options.getEncryptedOption("sdr_fk", key, nullptr));
        EXPECT_EQ(key, c.stored);
        EXPECT_EQ(option("encryptionKey_sdr"), "<absent>");
    }
}

TEST_F(ReprovisionTest, NotifierHearsOfChangedInformationAndNotifications) {
    struct Step {
        std::string pairs;
        Lines messages;
    } steps[] = {
        {kv("admin.name", "Ann") + kv("notif.a", "1:A"),
         {"notify:sie_information_changed", "notify:sie_custom_notification_changed"}},
        {kv("admin.name", "Ann") + kv("notif.a", "1:A"), {"notify:sie_custom_notification_changed"}},
        {kv("admin.name", "Bob"), {"notify:sie_information_changed", "notify:sie_custom_notification_changed"}},
        {kv("admin.name", "Bob"), {}},
        {kv("other", "1"), {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.pairs);
        applySettings(s.pairs);
        EXPECT_EQ(targets.named("notify:"), s.messages);
    }
}

TEST_F(ReprovisionTest, OutsideHoursSchedule) {
    struct Step {
        std::string pairs;
        bool rebuilt;
        const char* stored;
    } steps[] = {
        {kv("use_outside_hours_policies", "A"), true, "A"},
        {kv("use_outside_hours_policies", "A"), false, "A"},
        {kv("use_outside_hours_policies", "B"), true, "B"},
        {kv("x", "1"), true, "<absent>"},  // dropped by the server: removed and rebuilt
        {kv("x", "1"), false, "<absent>"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.pairs);
        options.setVolatileOption("outside_hours_changed", "0");
        applySettings(s.pairs);
        EXPECT_EQ(targets.named("buildTimePolSchedule").size(), s.rebuilt ? 1u : 0u);
        EXPECT_EQ(option("use_outside_hours_policies"), s.stored);
        std::string changed;
        options.getVolatileOption("outside_hours_changed", changed, "");
        EXPECT_EQ(changed, s.rebuilt ? "1" : "0");
    }
}

// A section's hash is stored only once the section was saved.
TEST_F(ReprovisionTest, RightsAndWhiteListHashes) {
    struct Case {
        const char* name;
        std::string items;
        bool saveWorks;
        Lines calls;
        const char* rightsHash;
        const char* whiteListHash;
    } cases[] = {
        {"empty rights remove every right",
         kv("RightsResponse", "") + kv("RightsHash", "R1"),
         true,
         {"replaceRights:0:save", "resendRightsList"},
         "R1",
         "W0"},
        {"empty rights hash keeps the old",
         kv("RightsResponse", "") + kv("RightsHash", ""),
         true,
         {"replaceRights:0:save", "resendRightsList"},
         "R0",
         "W0"},
        {"rights not saved",
         kv("RightsResponse", "") + kv("RightsHash", "R1"),
         false,
         {"replaceRights:0:save", "resendRightsList"},
         "R0",
         "W0"},
        {"same white list hash: memory only",
         kv("WhiteListResponse", entries({"<item>a</item><item>b</item>"})) + kv("WhiteListHash", "W0"),
         true,
         {"replaceWhiteList:a=b"},
         "R0",
         "W0"},
        {"new white list",
         kv("WhiteListResponse", "") + kv("WhiteListHash", "W1"),
         true,
         {"replaceWhiteList", "saveWhiteList"},
         "R0",
         "W1"},
        {"white list not saved",
         kv("WhiteListResponse", "") + kv("WhiteListHash", "W1"),
         false,
         {"replaceWhiteList", "saveWhiteList"},
         "R0",
         "W0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options.setOptionString("hash_rights", "R0", false);
        options.setOptionString("hash_wlist", "W0", false);
        targets.rightsSaveResult = targets.whiteListSaveResult = c.saveWorks;
        EXPECT_TRUE(applyPing(c.items));
        EXPECT_EQ(targets.calls, c.calls);
        EXPECT_EQ(option("hash_rights"), c.rightsHash);
        EXPECT_EQ(option("hash_wlist"), c.whiteListHash);
    }
}

TEST_F(ReprovisionTest, NetworkShares) {
    const std::string shares = kv("NetworkShareWhitelistResponse", entries({"\\\\srv\\a", "\\\\srv\\b"}));
    EXPECT_TRUE(applyPing(shares + kv("NetworkShareWhitelistHash", "N1")));
    EXPECT_EQ(option("exclude.network.shares"), "//srv/a;//srv/b;");
    EXPECT_EQ(option("hash_network_share_whitelist"), "N1");
    // Same hash: the stored list stays as it is.
    EXPECT_TRUE(
        applyPing(kv("NetworkShareWhitelistResponse", entries({"\\\\x\\y"})) + kv("NetworkShareWhitelistHash", "N1")));
    EXPECT_EQ(option("exclude.network.shares"), "//srv/a;//srv/b;");
    EXPECT_TRUE(applyPing(kv("NetworkShareWhitelistResponse", "") + kv("NetworkShareWhitelistHash", "N2")));
    EXPECT_EQ(option("exclude.network.shares"), "");
    EXPECT_TRUE(targets.calls.empty());
}

TEST_F(ReprovisionTest, DataAtRestFiles) {
    struct Case {
        const char* name;
        std::string items;
        Lines calls;
        bool policyFile, objectsFile;
    } cases[] = {
        {"objects only", kv("DataRestHashObjects", "O1"), {"updateScanJobManager::actions"}, false, true},
        {"policy only", kv("DataRestHashPolicies", "P1"), {"updateScanJobManager:P1"}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(dir.file("sdr.db").c_str());
        unlink(dir.file("sdr_obj.db").c_str());
        EXPECT_TRUE(applyPing(c.items));  // a hash alone counts as a change
        EXPECT_EQ(targets.calls, c.calls);
        EXPECT_EQ(kvx::test::exists(dir.file("sdr.db")), c.policyFile);
        EXPECT_EQ(kvx::test::exists(dir.file("sdr_obj.db")), c.objectsFile);
    }
}

// A saved reply that cannot be written leaves the old file and the old hash,
// so the next ping asks for the section again.
TEST_F(ReprovisionTest, FailedSaveKeepsTheOldHash) {
    const std::string sections = kv("ContentFilteringResponse", kv("p", "x")) +
                                 kv("ContentFilteringHashPolicies", "C2") + kv("DataRestHashPolicies", "P2") +
                                 kv("DataRestHashObjects", "O2") + kv("filler", std::string(8000, 'f'));
    ASSERT_TRUE(applyPing(kv("ContentFilteringResponse", "") + kv("ContentFilteringHashPolicies", "C1") +
                          kv("DataRestHashPolicies", "P1") + kv("DataRestHashObjects", "O1")));
    const std::string firstReply = lastReply;
    {
        FileSizeLimit limit(4096);
        EXPECT_TRUE(applyPing(sections));
    }
    EXPECT_EQ(option("cf_hash"), "C1");
    EXPECT_EQ(option("sdr_hash"), "P1");
    EXPECT_EQ(option("sdr_obj_hash"), "O1");
    EXPECT_EQ(savedReply("reprovision.db"), firstReply);
    EXPECT_EQ(savedReply("sdr.db"), firstReply);
    EXPECT_EQ(savedReply("sdr_obj.db"), firstReply);
    EXPECT_TRUE(targets.named("updateScanJobManager").empty());
    EXPECT_EQ(kvx::test::fileCount(dir.path()), 4u);  // no temporary file left

    EXPECT_TRUE(applyPing(sections));
    EXPECT_EQ(option("cf_hash"), "C2");
    EXPECT_EQ(option("sdr_hash"), "P2");
    EXPECT_EQ(savedReply("sdr.db"), lastReply);
    EXPECT_EQ(targets.named("updateScanJobManager"), Lines{"updateScanJobManager:P2:actions"});
}

TEST_F(ReprovisionTest, OneReplyArgumentWithoutTheOther) {
    std::string text = replyEnvelope("Ping", kv("SettingsResponse", kv("a", "1")));
    ParsedReply reply(text);
    EXPECT_FALSE(kvxReProvision("1", options, nullptr, targets, &text, nullptr));
    EXPECT_FALSE(kvxReProvision("1", options, nullptr, targets, nullptr, &reply.soap));
    EXPECT_TRUE(targets.calls.empty());
    EXPECT_EQ(option("a"), "<absent>");
    // Nothing asked for: nothing sent, nothing to fail.
    EXPECT_TRUE(kvxReProvision("", options, nullptr, targets, nullptr, nullptr));
}

// The "Reprovision" request to the mock management server.
TEST_F(ReprovisionTest, ReprovisionRequest) {
    TempDir serverDir;
    kvx::test::MockManagementServer server(serverDir.path());
    KvxServerClient client("127.0.0.1", "ws/webservice.php", server.port(), nullptr);
    client.setCaFile(server.caFile());
    struct Case {
        const char* name;
        std::string rule;
        bool result;
        const char* refresh;
    } cases[] = {
        {"sections", kvx::test::soapRule("Reprovision", kv("SettingsResponse", kv("refreshinterval", "20"))), true,
         "20"},
        {"no section", kvx::test::soapRule("Reprovision", kv("other", "1")), true, "<absent>"},
        {"status 500", kvx::test::statusRule("Reprovision", 500, "oops"), false, "<absent>"},
        {"not XML", kvx::test::statusRule("Reprovision", 200, "<garbage"), false, "<absent>"},
        {"another method's map", kvx::test::soapRule("Reprovision", "").replace(0, 0, ""), false, "<absent>"},
    };
    // The last case answers with a map of "Ping".
    cases[4].rule = kvx::test::statusRule("Reprovision", 200, replyEnvelope("Ping", kv("SettingsResponse", "")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options.removeOption("refreshinterval", false);
        server.setRules({c.rule});
        server.clearRequests();
        EXPECT_EQ(kvxReProvision("1|2|12", options, &client, targets, nullptr, nullptr), c.result);
        EXPECT_EQ(option("refreshinterval"), c.refresh);
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].soapMethod, "Reprovision");
        EXPECT_NE(requests[0].body.find("<m:Reprovision><m:request>1|2|12</m:request></m:Reprovision>"),
                  std::string::npos);
    }
}
