// The scanner configuration against saved replies written here: plain ".XML",
// ".db" encrypted by SavedReplies::writeEncrypted, one with a wrong key; a real
// options store in a temporary folder.

#include "dlp/cap/policy/config/ScannerConfig.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>

#include <atomic>
#include <fstream>
#include <thread>

#include "ConfigTestSupport.h"
#include "LogCapture.h"
#include "TestUtil.h"
#include "base/soap/SavedReplies.h"
#include "base/soap/SoapAdapter.h"
#include "crypt/CryptSettings.h"
#include "dlp/cap/core/DlpAppServicesInterface.h"
#include "dlp/cap/filters/Lib7zArchive.h"
#include "dlp/cap/policy/AppsList.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"
#include "dlp/cap/policy/config/RuleLists.h"
#include "util/OptionsStore.h"

namespace {

using kvx::test::FakeServices;
using kvx::test::LogCapture;
using kvx::test::TempDir;
using reply::list;
using reply::map;
using reply::Node;
using reply::text;

// Fixture for the tests that load whole replies: one configuration wired to a real options store,
// fake services and counting hooks. The hooks capture this, so the counters and the notified list
// show what a load triggered without starting a real cache or archive proxy.
class ScannerConfigTest : public ::testing::Test {
protected:
    // The initialisers chain: the store needs the folder's path, the services need the store and
    // the configuration gets a pointer to the services. They run in the order the members are
    // declared below, not in the order written here.
    ScannerConfigTest() : options(dir.path(), dir.path()), services(options), config(&services) {
        ScannerConfig::Hooks hooks;
        hooks.notify = [this](const std::string& m) { notified.push_back(m); };
        hooks.startScanCache = [this] { ++cacheStarts; };
        hooks.makeSevenZipProxy = [this] { ++proxies; };
        config.setHooks(hooks);
        // Never the machine's folder (present where the product is installed).
        config.setNetDlpSettingsFolder(dir.file("netdlp"));
    }
    // Crypt settings are process-wide, not part of the fixture. Resetting them here keeps a
    // replaced key from reaching the next test, even when an ASSERT leaves the test body early.
    void TearDown() override { kvx::resetCryptSettings(); }

    // The stream is a temporary, so the file is flushed and closed before the path is returned and
    // can be loaded at once. Calling again with the same name overwrites the earlier reply; pass
    // another name when two replies must exist side by side.
    std::string writeXml(const Node& items, const std::string& name = "reply.XML") {
        const std::string path = dir.file(name);
        std::ofstream(path) << reply::document(reply::contentReply(items));
        return path;
    }
    // Encrypts with whatever crypt settings are in effect at the call, so a test can produce a
    // file with a foreign key by switching the settings around this call.
    std::string writeDb(const Node& items, const std::string& name = "reprovision.db") {
        const std::string path = dir.file(name);
        EXPECT_TRUE(SavedReplies::writeEncrypted(path, reply::document(reply::contentReply(items))));
        return path;
    }
    // Takes the policy list once and walks that copy of the handle, so size and elements belong to
    // the same load. The names come out in load order, which the callers compare directly.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        PolicyList policies = config.getPolicies();
        for (size_t i = 0; i < policies.size(); ++i) out.push_back(policies[i]->getName());
        return out;
    }

    // Keep this order: dir must be built before options, options before services and services
    // before config. Destruction runs backwards, so the configuration goes before the objects it
    // points to and the folder goes last.
    TempDir dir;
    OptionsStore options;
    FakeServices services;
    ScannerConfig config;
    std::vector<std::string> notified;
    int cacheStarts = 0;
    int proxies = 0;
};

// With an empty kind the key is left out altogether rather than written with empty text, which
// gives a policy without a kind. The id is 7 for each policy built here, so tests tell them apart
// by name.
Node simplePolicy(const std::string& kind = "", const std::string& action = "2") {
    std::vector<std::pair<std::string, Node>> keys = {{"policy-action", text(action)}, {"policy-id", text("7")}};
    if (!kind.empty()) keys.push_back({"kind", text(kind)});
    return reply::policy(keys);
}

TEST_F(ScannerConfigTest, LoadsPlainAndEncryptedRepliesAndRunsThePostLoadSteps) {
    LogCapture log;
    // Second has action 4 while First keeps the default 2; the expected number of cache starts
    // below rests on that one policy.
    const Node items = map({{"First", simplePolicy()}, {"Second", simplePolicy("", "4")}});
    // The list is built in full before the first pass, so the three files must have different
    // names. Both "XML" and "xml" endings have to be taken as plain replies.
    for (const std::string& path : {writeXml(items), writeDb(items), writeXml(items, "upper.xml")}) {
        SCOPED_TRACE(path);
        // Cleared on each pass so that the comparison below proves exactly one notification per
        // load, not a running total.
        notified.clear();
        ASSERT_TRUE(config.loadConfig(path, false, nullptr));
        EXPECT_EQ(names(), (std::vector<std::string>{"First", "Second"}));
        EXPECT_EQ(notified, std::vector<std::string>{"sie_information_changed"});
    }
    EXPECT_TRUE(log.has("Loading policy: First"));
    EXPECT_TRUE(log.has("Finished loading policy: Second"));
    EXPECT_TRUE(config.hasPolicyIncidentAction());
    // The counters are not cleared between passes: three loads, each starting the cache once and
    // making one proxy, give 3 and 3.
    EXPECT_EQ(cacheStarts, 3);  // a policy with action 4
    EXPECT_EQ(proxies, 3);
    EXPECT_EQ(services.loads, (std::vector<bool>{true, true, true}));
}

// A read decided between the two would be scanned without OCR or archives.
TEST_F(ScannerConfigTest, TheScanCacheAndArchivesAreReadyBeforeOnAccessScanningStarts) {
    // The only policy in this test has action 2, not 4, so the cache start expected below comes
    // with the OCR option being on.
    options.setOptionInt("ocr.enable", 1, false);
    std::vector<size_t> loadsSeenAtStart;
    ScannerConfig::Hooks hooks;
    // Each hook records how many load calls the services had received when it ran. A 0 means the
    // hook came first; if the services were told before it, a 1 would be recorded. The two equal
    // values leave the order between the hooks themselves open.
    hooks.startScanCache = [&] { loadsSeenAtStart.push_back(services.loads.size()); };
    hooks.makeSevenZipProxy = [&] { loadsSeenAtStart.push_back(services.loads.size()); };
    config.setHooks(hooks);
    ASSERT_TRUE(config.loadConfig(writeXml(map({{"First", simplePolicy()}})), false, nullptr));
    EXPECT_EQ(loadsSeenAtStart, (std::vector<size_t>{0, 0}));
    EXPECT_EQ(services.loads, std::vector<bool>{true});
}

TEST_F(ScannerConfigTest, UnreadableRepliesEndEmpty) {
    const Node items = map({{"First", simplePolicy()}});
    // Written before the key is changed, so it can be read with the default settings and serves as
    // the starting point of each case.
    const std::string good = writeDb(items);
    kvx::CryptSettings other = kvx::CryptSettings::defaults();
    // XOR with a non-zero value always changes the byte, so this key is sure to differ from the
    // default one whatever that holds.
    other.streamKey[0] ^= 0x55;
    // The other key is in effect only while wrong.db is written. After the reset the loader reads
    // that file with the default key, and the wrong key shows up as text that does not parse,
    // hence the same log line as for notxml.XML.
    kvx::setCryptSettings(other);
    const std::string wrongKey = writeDb(items, "wrong.db");
    kvx::resetCryptSettings();
    std::ofstream(dir.file("notxml.XML")) << "not a document";
    std::ofstream(dir.file("nomap.XML")) << reply::document(map({{"actions", text("")}}));
    struct Case {
        std::string path;
        const char* line;
    } cases[] = {{wrongKey, "Failed to parse XML file: "},
                 {dir.file("missing.db"), "doesn't exist"},
                 {dir.file("notxml.XML"), "Failed to parse XML file: "},
                 {dir.file("nomap.XML"), "ContentFilteringResponse/DataRestResponse map not found in the database."}};
    // Each case first loads the good reply and checks that it took. Only then does an empty
    // configuration afterwards prove that the failed load dropped the old policies, rather than
    // that there were none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(config.loadConfig(good, false, nullptr));
        ASSERT_FALSE(config.isEmpty());
        // Started after the good load, so a line found below can only come from the failing one.
        // Clearing notified serves the same end: a failed load must not announce new information.
        LogCapture log;
        notified.clear();
        EXPECT_FALSE(config.loadConfig(c.path, false, nullptr));
        EXPECT_TRUE(config.isEmpty());
        EXPECT_TRUE(log.has(c.line)) << log.text();
        EXPECT_TRUE(notified.empty());
    }
}

// The network option selects kind 1, the hours option kind 4, and with neither kind 0 is used.
// When both are set, network wins: "1"/"1" loads Offsite, not Evening. A policy without a kind is
// loaded whatever the options say.
TEST_F(ScannerConfigTest, KindFollowsTheVolatileOptions) {
    const Node items = map({{"Normal", simplePolicy("0")},
                            {"Offsite", simplePolicy("1")},
                            {"Evening", simplePolicy("4")},
                            {"NoKind", simplePolicy()}});
    // Leaves out both Offsite and NoKind, so the case that uses it expects Evening alone. With
    // both options set, the search passes over the kind that no policy has and settles on the next
    // one.
    const Node noOffsite = map({{"Normal", simplePolicy("0")}, {"Evening", simplePolicy("4")}});
    struct Case {
        const char* network;
        const char* hours;
        const char* block;
        bool withOffsite;
        std::vector<std::string> loaded;
    } cases[] = {
        {"", "", "", true, {"Normal", "NoKind"}},    {"1", "", "", true, {"Offsite", "NoKind"}},
        {"1", "1", "", true, {"Offsite", "NoKind"}}, {"", "1", "", true, {"Evening", "NoKind"}},
        {"1", "1", "", false, {"Evening"}},         // no kind-1 policy: passed over
        {"", "", "1", true, {"Normal", "NoKind"}},  // no kind-5 policy
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.network) + "/" + c.hours + "/" + c.block);
        // All three options are written in every case, empty ones included, because the store is
        // shared and a value from the previous case would otherwise still count.
        options.setVolatileOption("is_outside_network", c.network);
        options.setVolatileOption("is_outside_hours", c.hours);
        options.setVolatileOption("is_block_transfers", c.block);
        LogCapture log;
        ASSERT_TRUE(config.loadConfig(writeXml(c.withOffsite ? items : noOffsite), false, nullptr));
        EXPECT_EQ(names(), c.loaded);
        // The refusal line can be expected only where Normal is in the reply but was not chosen.
        // The first loaded name tells that: Normal comes first in the reply, so it would also be
        // first in the result.
        if (c.withOffsite && c.loaded[0] != "Normal") {
            EXPECT_TRUE(log.has("Failed to load policy: Normal from XML"));
        }
    }
}

// The memory limit of 7-Zip decoders comes from the options at each load.
TEST_F(ScannerConfigTest, SevenZipDictionaryLimitFollowsItsOption) {
    // The option is in megabytes and the limit in bytes: "16" becomes 16 shifted left by 20, that
    // is 16777216. An empty or negative value gives the default instead of a huge unsigned number.
    const struct {
        const char* value;
        uint64_t limit;
    } cases[] = {{"16", 16u << 20}, {"", lib7z::kDefaultDictionaryLimit}, {"-3", lib7z::kDefaultDictionaryLimit}};
    for (const auto& c : cases) {
        options.setOptionString("cap.7z_max_dictionary_mb", c.value, false);
        ASSERT_TRUE(config.loadConfig(writeXml(map({{"Normal", simplePolicy()}})), false, nullptr));
        EXPECT_EQ(lib7z::dictionaryLimit(), c.limit) << c.value;
    }
    // The limit is held outside the fixture's objects and would outlast them, so it is set once
    // more here instead of being left as the last load set it.
    lib7z::setDictionaryLimit(0);
}

TEST_F(ScannerConfigTest, BrokenConditionRefusesOnlyThatPolicy) {
    LogCapture log;
    // The first condition is JSON cut off after its key, so it cannot be parsed. The load as a
    // whole still returns true, and the good policy after it is read as usual.
    const Node items = map(
        {{"Broken", reply::policy({{"policy-action", text("1")}, {"conditions", text("{\"op\": ")}})},
         {"Good", reply::policy({{"policy-action", text("1")},
                                 {"conditions",
                                  text(R"({"condition": "and", "rules": [{"id": "SSN/USA"}, {"id": "IBAN"}]})")}})}});
    ASSERT_TRUE(config.loadConfig(writeXml(items), false, nullptr));
    EXPECT_EQ(names(), std::vector<std::string>{"Good"});
    EXPECT_TRUE(log.has("Failed to load policy: Broken from XML"));
    // Neither policy has a policy-id, and the line shows 0 in its place. The log form also shows
    // how the rules were combined: "and" over two ids becomes (SSN/USA && IBAN).
    EXPECT_TRUE(log.has("Loaded condition for policy 0 'Good': '(SSN/USA && IBAN)'"));
}

TEST_F(ScannerConfigTest, CapPasswordEmptiesAndReloads) {
    const std::string path = writeXml(map({{"First", simplePolicy()}}));
    ASSERT_TRUE(config.loadConfig(path, false, nullptr));
    LogCapture log;
    // Setting the password empties the configuration at once, without a load call.
    EXPECT_TRUE(config.setActivePwdForCAP(true));
    EXPECT_TRUE(config.isEmpty());
    // While the password holds, a load returns true even for a file that does not exist, because
    // it is skipped before reading. The path is remembered all the same, which the next step
    // relies on.
    EXPECT_TRUE(config.loadConfig(dir.file("missing.db"), false, nullptr));
    EXPECT_TRUE(log.has("Skipping policy load because a CAP password is in effect"));
    EXPECT_TRUE(config.isEmpty());
    // The reload uses the last path given: the missing one.
    EXPECT_FALSE(config.setActivePwdForCAP(false));
    // The reload above failed, yet the password is no longer in effect, so an ordinary load with a
    // good path works again.
    ASSERT_TRUE(config.loadConfig(path, false, nullptr));
    EXPECT_FALSE(config.isEmpty());
    // A configuration that was never given a path has nothing to reload: false and a log line,
    // with null services and no load before it.
    ScannerConfig fresh(nullptr);
    EXPECT_FALSE(fresh.reload());
    EXPECT_TRUE(log.has("reload called, but no policy was ever loaded!"));
}

TEST_F(ScannerConfigTest, DataAtRestReplies) {
    const std::string path = dir.file("sdr.db");
    const Node top =
        map({{"actions", text("")},
             {"DataRestResponse", map({{"sdr_scan_id", text("S1")}, {"sdr_action", text("scan")}})},
             {"DataRestObjectsResponse", list(std::vector<Node>{map({{"path", text("/a")}, {"action", text("move")}}),
                                                                map({{"path", text("/b")}, {"empty", text("")}})})}});
    // The scan data sit beside the empty actions key at the top level of the document, and the
    // file is encrypted as a .db reply, so this goes through decryption as well as parsing.
    ASSERT_TRUE(SavedReplies::writeEncrypted(path, reply::document(top, "Reprovision")));
    EXPECT_TRUE(config.getSdrScanInfo(path));
    EXPECT_EQ(config.getSdrScanId(), "S1");
    EXPECT_EQ(config.getSdrAction(), "scan");
    SoapAdapter parser("m");
    std::vector<std::map<std::string, std::string>> maps;
    // Called on the class with a parser of its own, so it needs no configuration object. Each item
    // of the list becomes one map of key to text.
    ASSERT_TRUE(ScannerConfig::parseSdrDbFile(path, "DataRestObjectsResponse", parser, maps));
    // The key with empty text is dropped, not stored as an empty string: the second item has two
    // keys in the reply but keeps only path.
    EXPECT_EQ(maps, (std::vector<std::map<std::string, std::string>>{{{"action", "move"}, {"path", "/a"}},
                                                                     {{"path", "/b"}}}));
    // A failed read must also clear what the previous one found. Without that, the id S1 would
    // still be reported for a file that is not there.
    EXPECT_FALSE(config.getSdrScanInfo(dir.file("none.db")));
    EXPECT_EQ(config.getSdrScanId(), "");
}

// Every key of a policy item: the field it sets and the line it logs.
TEST_F(ScannerConfigTest, PolicyKeysSetTheirFieldsAndLogTheirLines) {
    const Node full = reply::policy({
        {"policy-type", text("2")},
        {"kind", text("0")},
        {"policy-id", text("42")},
        {"policy-action", text("block")},
        {"app-list", list(std::vector<std::string>{"soffice.bin"})},
        {"users", list(std::vector<std::string>{"ann", "bob"})},
        {"app-list-channel",
         list(std::vector<Node>{map({{"code", text("firefox")}, {"channel", text("2")}}),
                                map({{"code", text("bad")}, {"channel", text("9")}}), map({{"channel", text("2")}})})},
        {"applicableFileTypes", list(std::vector<std::string>{"B/x", "A/y", "a/Y"})},
        {"removable-storage", text("2")},
        {"scan-network-share", text("1")},
        {"printers", text("report")},
        {"control-clipboard", text("4")},
        {"control-paste", text("1")},
        {"control-paste-applications", text("1")},
        {"paste-app-list", list(std::vector<std::string>{"gedit"})},
        {"clipboard-source-code-detection", text("1")},
        {"control-print-screen", text("3")},
        {"hide-cap-notifications", text("block")},
        {"settings",
         map({{"threshold", map({{"value", text("-3")}, {"additional", text("is_global")}})},
              {"filesize_threshold", map({{"value", text("1048576")}, {"additional", text("use_combined ")}})}})},
        {"word-list", list(std::vector<std::string>{"alpha", "beta"})},
        {"recipient-whitelist", list(std::vector<std::string>{"Ann@Example.com", "ann@example.COM", "@corp.com"})},
        {"regex-list", list(std::vector<std::string>{"[0-9]+ |&&| digits", "[0-9", "abc |&&| "})},
        {"cap-whitelist", list(std::vector<std::string>{"report.pdf|0123", "nobar"})},
        {"hipaa-diseases", map({{"action", text("2")}})},
        {"hipaa-companies", map({{"hash", text("h")}})},
        {"url-category-name", list(std::vector<std::string>{"News", "Mail"})},
        {"policy-notification-template", map({{"title", text("Stop")}})},
    });
    // Network channels count only with network DLP enabled.
    options.setOptionInt("netdlp.enable", 1, false);
    LogCapture log;
    // Two policies in one load: Full exercises the keys, and Bare, with no keys at all, makes the
    // load log a default line for each setting it lacks.
    ASSERT_TRUE(config.loadConfig(writeXml(map({{"Full", full}, {"Bare", reply::policy({})}})), false, nullptr));
    PolicyList policies = config.getPolicies();
    // A fatal check on purpose, since the elements are indexed right after it. The policies
    // variable stays in scope for the rest of the test, and p refers into it.
    ASSERT_EQ(policies.size(), 2u);
    const cf::ScannerPolicy& p = *policies[0];
    EXPECT_EQ(p.getPolicyType(), 2u);
    EXPECT_EQ(p.getPolicyId(), 42u);
    // Actions may be given as words: "block" is 1 here and "report" is 2 for the printers below.
    // For hide-cap-notifications the same word "block" simply means true.
    EXPECT_EQ(p.getAction(), 1u);
    EXPECT_EQ(p.getUsers(), (std::vector<std::string>{"ann", "bob"}));
    EXPECT_EQ(p.getAppListChannelAction(), 1u);
    // Types are lowercased and kept in a set, so "A/y" and "a/Y" become one entry and the result
    // is sorted, as the log line with 'a/y' before 'b/x' also shows.
    EXPECT_EQ(p.getApplicableFileTypes(), (std::set<std::string>{"a/y", "b/x"}));
    EXPECT_EQ(p.getRemovableStorageAction(), 2u);
    EXPECT_EQ(p.getNetworkShareAction(), 1u);
    EXPECT_EQ(p.getPrintersAction(), 2u);
    EXPECT_EQ(p.getClipboardAction(), 4u);
    EXPECT_EQ(p.getPasteAction(), 1u);
    EXPECT_TRUE(p.getPasteApplicationsOnly());
    EXPECT_EQ(p.getPrintScreenAction(), 3u);
    EXPECT_TRUE(p.getHideNotifications());
    // The reply holds -3, which is refused in favour of the default 1. The global flag in the same
    // entry is taken all the same, so a bad value does not discard its neighbour.
    EXPECT_EQ(p.getThreshold(), 1u);
    EXPECT_TRUE(p.getIsGlobalThreshold());
    EXPECT_EQ(p.getFileSizeThreshold(), 1048576u);
    // The text in the reply is "use_combined " with a space at its end, and it is not taken as the
    // flag. The size beside it is still read. The absent log line is checked at the end of the
    // test.
    EXPECT_FALSE(p.getUseCombined());
    EXPECT_EQ(p.getRecipientsWhitelist(), (std::vector<std::string>{"moc.elpmaxe@nna", "moc.proc@"}));
    // The diseases item names action 2, while the companies item has a hash but no action and
    // therefore falls back to 0.
    EXPECT_EQ(p.contentAction(cf::ScannerPolicy::kHipaaDiseases), 2u);
    EXPECT_EQ(p.contentAction(cf::ScannerPolicy::kHipaaCompanies), 0u);
    EXPECT_EQ(p.getWordListAction(), 0u);  // the last list present: companies without action
    EXPECT_EQ(p.getUrlCategoryNames(), (std::vector<std::string>{"News", "Mail"}));
    EXPECT_EQ(p.getNotificationTitle(), "Stop");
    // The template gives only a title, so the body is empty rather than filled with some default
    // text.
    EXPECT_EQ(p.getNotificationBody(), "");
    EXPECT_TRUE(services.nsScanning);

    // What the lists of the configuration received.
    uint32_t channels = 0;
    EXPECT_EQ(config.findApplication("firefox", AppsList::kAllChannels, &channels).size(), 1u);
    // The channel comes back through the out parameter. Firefox was listed with channel 2; the
    // entry with channel 9 and the one without a code are only logged.
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(config.findApplication("soffice.bin", 1).size(), 1u);
    // Applications of the list whose policies watch pasting only into listed
    // applications, then the paste applications.
    EXPECT_EQ(config.getMonitoredAppInfo(), (std::map<std::string, std::vector<std::string>>{
                                                {"bad", {"Full"}}, {"gedit", {"Full"}}, {"soffice.bin", {"Full"}}}));
    EXPECT_EQ(config.wordCount(), 2u);
    // Of three expressions "[0-9" does not compile and is dropped. "abc |&&| " counts although
    // nothing follows its separator, so the part after the separator is optional.
    EXPECT_EQ(config.regexCount(), 2u);
    // The entry "report.pdf|0123" is split at the bar into name and hash. Passing the hash in
    // means the file itself need not exist for this check.
    std::string hash = "0123";
    EXPECT_TRUE(config.whitelistedCapFiles().fileIsWhitelisted("/tmp/report.pdf", &hash));

    // The last group belongs to Bare. One capture covers the whole load, so a text that both
    // policies could log would not prove which of them logged it; the lines that differ by policy
    // carry its name.
    const char* lines[] = {
        "policy action: block",
        "policy 'Full' applies to 2 users",
        "unexpected channel value: 9 received",
        "required property 'channel' was not found!",
        "Loaded content type restrictions for policy 42 'Full': 'a/y' 'b/x' ",
        "removable device action: 2",
        "scan network shares action: 1",
        "scan print jobs action: report",
        "control clipboard action: 4",
        "control paste action: 1",
        "control paste applications: 1",
        "Loaded 1 paste apps from the paste apps list.",
        "clipboard source detection is set: '1'",
        "control print screen action: 3",
        "hide notifications: true",
        "CAP threat threshold has an invalid value, using default value 1",
        "The policy is using a global threshold",
        "File size threshold is: '1048576' ",
        "Loaded 2 words from the word list.",
        "The regex: '[0-9' is invalid",
        "Loaded 2 regular expressions",
        "Hipaa diseases are reported",
        "Hipaa companies settings is missing, using default value 0",
        "Loaded 2 white-listed recipients (email recipients-whitelist) for policy: Full",
        "Policy applies to 2 URL categories: News, Mail",
        "Custom notification title 'Stop'",
        "No custom notification body",
        // The bare policy: every default line.
        "policy action is missing, using default ignore",
        "removable device action policy is missing, using default ignore.",
        "scan network shares is missing, using default ignore.",
        "scan print jobs action policy is missing, using default ignore.",
        "control clipboard policy is missing, using default ignore.",
        "control paste policy is missing, using default ignore.",
        "clipboard source detection is not set",
        "control print screen policy is missing, using default ignore.",
        "hide notifications is missing, using default false.",
        "Loaded 0 white-listed recipients (email recipients-whitelist) for policy: Bare",
        "No policy notification template",
    };
    for (const char* line : lines) EXPECT_TRUE(log.has(line)) << line;
    // The counterpart of the refused "use_combined " text: neither the field nor the log may claim
    // that the combined size is in use.
    EXPECT_FALSE(log.has("The policy is using a combined file size threshold"));
}

TEST_F(ScannerConfigTest, SettingItemsFillTheRuleObjectsAndAreNeverPolicies) {
    // Each item here except Only has a name the loader keeps for settings. If one of them were not
    // recognised, it would turn up in the list of policy names checked after the load.
    const Node items = map({
        {"cap_blocked_files", list(std::vector<std::string>{"Secret.DOCX", "", "a.txt"})},
        {"cap_whitelisted_locations", list(std::vector<std::string>{"C:\\Users\\Public"})},
        {"cap_blacklisted_locations", list(std::vector<std::string>{"/media/usb/docs"})},
        {"cap_ignored_mimes", list(std::vector<std::string>{"image/png"})},
        {"sdr_action", text("scan")},
        {"sdr_scan_id", text("")},
        {"sdr_scan_locations", list(std::vector<std::string>{"C:\\Users\\Public"})},
        {"windows_apps", text("x")},
        {"detour_ignored_apps", text("x")},
        {"dictionaries", map({})},
        {"netdlp_global", map({})},
        {"user_remediation_settings", map({})},
        {"cap_contextual_rules", text("")},
        {"Only", simplePolicy()},
    });
    ASSERT_TRUE(config.loadConfig(writeXml(items), false, nullptr));
    EXPECT_EQ(names(), std::vector<std::string>{"Only"});
    // Matching ignores case and a copy number in brackets: SECRET(2).docx is compared as
    // secret.docx. The entry handed back is the stored, lowercased form, not the spelling of the
    // reply or of the path.
    std::string path = "/home/a/SECRET(2).docx", entry;
    EXPECT_TRUE(config.fileBlacklist().shouldBlockFile(path, entry));
    EXPECT_EQ(entry, "secret.docx");
    // Three names were sent, but the empty one is not stored.
    EXPECT_EQ(config.fileBlacklist().size(), 2u);
    // Backslashes become slashes and case is ignored, so C:\Users\Public covers this path. The
    // second argument picks the list, false for the allowed locations and true for the blocked
    // ones; the third asks for subfolders too.
    EXPECT_TRUE(config.locationRules().checkLocation("c:/users/public/a.txt", false, false));
    EXPECT_TRUE(config.locationRules().checkLocation("/media/usb/docs/a.txt", true, false));
    EXPECT_FALSE(config.ignoredMimeTypes().shouldScanMimeType("image/png"));
    EXPECT_EQ(config.getSdrAction(), "scan");
    // Each scan location is kept twice: lowercased for comparing, and with its own case but
    // forward slashes.
    EXPECT_EQ(config.getSdrScanLocations(),
              (std::vector<std::pair<std::string, std::string>>{{"c:/users/public", "C:/Users/Public"}}));

    // The next load without those items leaves the rule objects empty.
    ASSERT_TRUE(config.loadConfig(writeXml(map({{"Only", simplePolicy()}}), "b.XML"), false, nullptr));
    // Settings belong to one load. The second reply is perfectly good and merely lacks these
    // items, which must leave the lists empty instead of carrying the old entries over.
    EXPECT_EQ(config.fileBlacklist().size(), 0u);
    EXPECT_TRUE(config.ignoredMimeTypes().shouldScanMimeType("image/png"));
    EXPECT_FALSE(config.locationRules().checkLocation("/media/usb/docs/a.txt", true, false));
}

TEST_F(ScannerConfigTest, ListItemsWithoutTextAreSkippedByEveryReader) {
    // The second user and the second application have neither text nor a
    // "value": they are skipped, not repeated.
    const std::string path = dir.file("gaps.XML");
    // Three shapes of list item: direct text, nothing at all, and text inside a nested value
    // element. The first and the last must be read; the empty one, written either as a pair of
    // tags or as a single tag, must not be.
    const std::string policyValue =
        "<item><key>users</key><value><item>ann</item><item></item><item><value>bob</value></item></value></item>"
        "<item><key>app-list</key><value><item>gedit</item><item/></value></item>";
    // The "@@" text only marks where the raw markup goes. It is put in after the document is
    // built, so its tags stay tags, and the two marker characters are replaced by the whole
    // fragment.
    std::string doc = reply::document(reply::contentReply(map({{"P", text("@@")}})));
    doc.replace(doc.find("@@"), 2, policyValue);
    std::ofstream(path) << doc;
    ASSERT_TRUE(config.loadConfig(path, false, nullptr));
    PolicyList policies = config.getPolicies();
    ASSERT_EQ(policies.size(), 1u);
    EXPECT_EQ(policies[0]->getUsers(), (std::vector<std::string>{"ann", "bob"}));
    uint32_t channels = 0;
    ASSERT_EQ(config.findApplication("gedit", 1, &channels).size(), 1u);
}

// Scans running while loads repeat: after the first load none sees zero
// policies or a missing application, word or blacklist entry.
TEST_F(ScannerConfigTest, ScansDuringLoadsSeeAWholeConfiguration) {
    const Node items = map({{"cap_blocked_files", list(std::vector<std::string>{"secret.docx"})},
                            {"A", reply::policy({{"policy-action", text("2")},
                                                 {"app-list", list(std::vector<std::string>{"gedit"})},
                                                 {"word-list", list(std::vector<std::string>{"alpha"})}})},
                            {"B", simplePolicy()}});
    const std::string path = writeXml(items);
    // The first load must finish before the readers start, since an empty configuration is
    // legitimate until then and would be counted as bad.
    ASSERT_TRUE(config.loadConfig(path, false, nullptr));
    std::atomic<bool> stop{false};
    // The readers only count; the check itself is made once, on the main thread, after they have
    // ended.
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                // Every load reads the same file, so the right answers never change and any other
                // value means a reader saw a load half done. Each call is judged on its own;
                // nothing here shows that two calls in a row see the same load.
                if (config.getPolicies().size() != 2) ++bad;
                if (config.findApplication("gedit", 1).size() != 1) ++bad;
                if (config.wordCount() != 1) ++bad;
                // Fresh strings on each round, local to the thread, since the call takes both as
                // variables and hands the matched entry back through the second.
                std::string p = "/a/secret.docx", e;
                if (!config.fileBlacklist().shouldBlockFile(p, e)) ++bad;
            }
        });
    }
    // Not an ASSERT: returning from here with the threads still joinable would end the whole
    // process through std::terminate, so a failed load leaves the loop and the joins still run.
    for (int i = 0; i < 30; ++i) {
        const bool loaded = config.loadConfig(path, false, nullptr);
        EXPECT_TRUE(loaded);
        if (!loaded) break;  // the readers are joined below
    }
    // The readers loop until they see this flag, so it must be set before the joins or they would
    // wait for ever.
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(bad, 0);
}

TEST(RuleListsTest, LocationsTable) {
    LocationRules rules;
    // One full folder, one bare fragment and a duplicate. The fragment explains the match for
    // /home/x/mydocs: the folder merely has to end in "docs", not be named so.
    rules.setBlacklistedLocations({"/media/usb/docs", "docs", "/media/usb/docs"});
    // The slash at the end is kept and matters: "/srv/share" without it does not contain the
    // entry, so a file directly in that folder never matches, while /srv/share/deep does when
    // subfolders are asked for.
    rules.setWhitelistedLocations({"/srv/share/"});
    struct Case {
        const char* path;
        bool blocked;
        bool subfolders;
        bool match;
    } cases[] = {
        {"/media/usb/docs/a.txt", true, false, true},
        {"/media/usb/docs/sub/a.txt", true, false, false},
        {"/media/usb/docs/sub/a.txt", true, true, true},
        {"/media/usb/a.txt", true, true, false},
        {"/home/x/mydocs/a.txt", true, false, true},
        {"/MEDIA/USB/DOCS/A.TXT", true, false, true},
        {"nofolder.txt", true, true, false},
        {"/srv/share/a.txt", false, false, false},
        {"/srv/share/deep/a.txt", false, true, true},
        {"/srv/share/a.txt", false, true, false},
    };
    // Without subfolders the file's own folder has to end with an entry, so /media/usb/docs/sub
    // fails; with them an entry further up is enough. A path with no folder part matches nothing,
    // and case is ignored.
    for (const Case& c : cases) {
        EXPECT_EQ(rules.checkLocation(c.path, c.blocked, c.subfolders), c.match)
            << c.path << " " << c.blocked << c.subfolders;
    }
}

TEST(RuleListsTest, BlacklistTable) {
    FileBlacklist blacklist;
    // The same name twice is stored once.
    blacklist.setBlacklistedFilesList({"report.pdf", "report.pdf"});
    EXPECT_EQ(blacklist.size(), 1u);
    struct Case {
        const char* path;
        bool blocked;
    } cases[] = {
        {"/home/a/report.pdf", true},      {"/home/a/Report.PDF", true},        {"/home/a/report(2).pdf", true},
        {"/home/a/report (2).pdf", false}, {"/home/a/report(2)(3).pdf", false}, {"/home/a/myreport.pdf", true},
        {"report(2).pdf", false},          {"/home/a/report(copy).pdf", false}, {"/home/a/(2).pdf", false}};
    // One bracketed number directly before the extension is dropped. "report(2)" matches, but
    // "report (2)" keeps its space, "report(2)(3)" keeps one number and "(copy)" is no number. A
    // longer name that ends in the entry, such as myreport.pdf, is blocked, whereas a bare
    // report(2).pdf without a folder is not.
    for (const Case& c : cases) {
        std::string path = c.path, entry;
        EXPECT_EQ(blacklist.shouldBlockFile(path, entry), c.blocked) << c.path;
        // The entry is compared only after a match; for the other paths its content is left
        // unspecified.
        if (c.blocked) {
            EXPECT_EQ(entry, "report.pdf");
        }
    }
}

TEST(RuleListsTest, WhitelistedFilesByPathAndDescriptor) {
    TempDir dir;
    const std::string path = dir.file("report.pdf");
    std::ofstream(path) << "content";
    const std::string md5 = "9a0364b9e99bb480dd25e1f0284c8555";  // md5("content")
    WhitelistedCapFile files;
    // Name and hash together make the key: the exact repeat is dropped, but the same name with
    // another hash stays, which leaves two entries.
    files.setWhitelistContainer({{"report.pdf", md5}, {"report.pdf", "other"}, {"report.pdf", md5}});
    EXPECT_EQ(files.size(), 2u);
    // With no hash passed in, it has to be worked out from the file's content, so this path must
    // really exist.
    EXPECT_TRUE(files.fileIsWhitelisted(path, nullptr));
    EXPECT_FALSE(files.fileIsWhitelisted(dir.file("Report.pdf"), nullptr));
    const std::string upper = "9A0364B9E99BB480DD25E1F0284C8555";
    // The hash is compared exactly as text: the same digest in capitals does not match the
    // lowercase entry.
    EXPECT_FALSE(files.fileIsWhitelisted(path, &upper));
    const std::string other = "other";
    // A hash that is passed in is taken as given, so a file that was never created can match by
    // name. The path still needs a folder part, as the next check shows.
    EXPECT_TRUE(files.fileIsWhitelisted("/elsewhere/report.pdf", &other));
    EXPECT_FALSE(files.fileIsWhitelisted("report.pdf", &other));
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Moved off the start on purpose. Hashing from the current offset would cover only "tent" and
    // miss the entry, so a match proves that the whole content was read.
    ASSERT_EQ(lseek(fd, 3, SEEK_SET), 3);
    EXPECT_TRUE(files.fileIsWhitelisted(path, fd, nullptr));
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3);  // offset left alone
    close(fd);
    std::ofstream(path, std::ios::trunc) << "changed";
    // Neither a usable descriptor nor a hash is given, and this test creates no such path, so
    // there is no content to hash. A listed name alone is not enough.
    EXPECT_FALSE(files.fileIsWhitelisted("/x/report.pdf", -1, nullptr));
}

TEST(RuleListsTest, MimeTypesAndHomePaths) {
    IgnoredMimeTypes ignored;
    ignored.setIgnoredMimesList({"image/png"});
    EXPECT_FALSE(ignored.shouldScanMimeType("image/png"));
    // The ignored types are compared with case, unlike the archive types below, where
    // Application/ZIP is recognised.
    EXPECT_TRUE(ignored.shouldScanMimeType("IMAGE/PNG"));
    // Pins the size of the built-in table, so adding or removing an archive type means changing
    // this number too.
    EXPECT_EQ(archiveMimeTypeCount(), 48u);
    EXPECT_TRUE(isArchiveMimeType("Application/ZIP"));
    EXPECT_TRUE(isArchiveMimeType("application/x-zoo"));
    EXPECT_TRUE(isArchiveMimeType("application/x-zstd"));
    EXPECT_FALSE(isArchiveMimeType("application/pdf"));
    EXPECT_EQ(filterArchiveMimeTypes({"application/pdf", "application/zip"}), std::set<std::string>{"application/zip"});
    // The same hidden folder is ignored below /Users but not below /home. Below /Users an ordinary
    // document is not ignored either, so the name counts as well as the root.
    EXPECT_FALSE(isIgnoredHomePath("/home/ann/.cache/x"));
    EXPECT_TRUE(isIgnoredHomePath("/Users/ann/.cache/x"));
    EXPECT_TRUE(isIgnoredHomePath("/Users/ann/.DS_Store"));
    EXPECT_FALSE(isIgnoredHomePath("/Users/ann/doc.txt"));
}

// The rule pack arrives base64-encoded (wrapped into lines), replaces the
// pack of the previous load and is gone after a load without it.
TEST_F(ScannerConfigTest, ContextualRulesComeAndGoWithTheirLoad) {
    // Runs the openssl command line tool, which must therefore be installed where the tests run.
    // Its base64 output comes broken into lines, and the loader has to cope with those breaks
    // inside the item's text.
    auto encoded = [&](const std::string& xml) {
        const std::string file = dir.file("pack.xml");
        std::ofstream(file) << xml;
        return kvx::test::toolOutput({"openssl", "base64", "-in", file});
    };
    const std::string pack =
        "<RulePackage><Rules><Entity id=\"SSN/USA\" patternsProximity=\"20\"><Pattern confidenceLevel=\"90\">"
        "<Match idRef=\"kw\"/></Pattern></Entity><Keyword id=\"kw\"><Group><T>" +
        std::string(80, 'k') + "</T></Group></Keyword></Rules></RulePackage>";
    ASSERT_TRUE(config.loadConfig(
        writeXml(map({{"cap_contextual_rules", text(encoded(pack))}, {"Only", simplePolicy()}})), false, nullptr));
    ASSERT_TRUE(config.getRulePack()->hasRules());
    // The proximity of 20 is the patternsProximity attribute of the entity whose id is the first
    // argument.
    EXPECT_EQ(config.getRulePack()->getProximity("SSN/USA", "ssn/us"), 20u);

    // This pack decodes but its XML is never closed. The load still succeeds, yet the pack of the
    // previous load must go too instead of staying in force.
    ASSERT_TRUE(config.loadConfig(
        writeXml(map({{"cap_contextual_rules", text(encoded("<RulePackage><Rules>"))}, {"Only", simplePolicy()}}),
                 "b.XML"),
        false, nullptr));
    EXPECT_FALSE(config.getRulePack()->hasRules());

    // Puts a good pack back first. Otherwise the last step would start with no rules, and finding
    // none after it would prove nothing.
    ASSERT_TRUE(config.loadConfig(
        writeXml(map({{"cap_contextual_rules", text(encoded(pack))}, {"Only", simplePolicy()}}), "c.XML"), false,
        nullptr));
    ASSERT_TRUE(config.getRulePack()->hasRules());
    ASSERT_TRUE(config.loadConfig(writeXml(map({{"Only", simplePolicy()}}), "d.XML"), false, nullptr));
    EXPECT_FALSE(config.getRulePack()->hasRules());
}

}  // namespace

namespace {

// A null argument leaves its key out of the item, which differs from sending it with empty text.
// The parameter hides the helper of the same name, so that one is called with its namespace.
Node justification(const char* text, const char* required) {
    std::vector<std::pair<std::string, Node>> keys;
    if (text) keys.push_back({"justification", reply::text(text)});
    if (required) keys.push_back({"reason.is.required", reply::text(required)});
    return map(keys);
}

// The default arguments are the values a configuration has before any settings arrive, so
// remediation({}) stands for "nothing changed". Only the fields that a case names differ from
// that.
UserRemediationSettings remediation(std::vector<UserRemediationSettings::Justification> reasons, uint32_t interval = 10,
                                    std::string url = "") {
    UserRemediationSettings settings;
    settings.justifications = std::move(reasons);
    settings.remediationTimeInterval = interval;
    settings.customUrl = std::move(url);
    return settings;
}

}  // namespace

TEST_F(ScannerConfigTest, RemediationSettingsAreReadFromTheirItem) {
    // The interval falls back to 10 for 0, for text and for 4294967296, which is one more than 32
    // bits hold. A justification needs both its text and its required flag, so "Third" and the
    // nameless one are dropped; "2" counts as required, "no" does not.
    struct Case {
        const char* name;
        Node item;
        UserRemediationSettings expected;
        const char* logged;  // a line the load logs, or null
    } cases[] = {
        {"interval only", map({{"remediation.time.interval", text("30")}}), remediation({}, 30), nullptr},
        {"interval 0", map({{"remediation.time.interval", text("0")}}), remediation({}), nullptr},
        {"interval not a number", map({{"remediation.time.interval", text("abc")}}), remediation({}), nullptr},
        {"interval 2^32", map({{"remediation.time.interval", text("4294967296")}}), remediation({}), nullptr},
        {"justifications",
         map({{"justifications",
               list(std::vector<Node>{justification("Business need", "1"), justification("Other", "0"),
                                      justification("Third", nullptr), justification(nullptr, "1"),
                                      justification("Two", "2"), justification("No", "no")})}}),
         remediation({{"Business need", true}, {"Other", false}, {"Two", true}, {"No", false}}), nullptr},
        {"url without text", map({{"custom.url", text("")}}), remediation({}),
         "malformed value for name: 'custom.url'"},
        {"texts",
         map({{"custom.url", text("https://intra/why")},
              {"custom.url.label", text("Why?")},
              {"custom.logo.path", text("/logo.png")}}),
         [] {
             UserRemediationSettings s = remediation({}, 10, "https://intra/why");
             s.customUrlLabel = "Why?";
             s.customLogoPath = "/logo.png";
             return s;
         }(),
         nullptr},
        {"unknown key", map({{"custom.colour", text("red")}}), remediation({}),
         "Received wrong user remediation settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every load starts from the defaults: a fresh configuration holds them.
        ScannerConfig fresh(&services);
        std::vector<std::string> told;
        ScannerConfig::Hooks hooks;
        hooks.notify = [&](const std::string& m) { told.push_back(m); };
        fresh.setHooks(hooks);
        LogCapture log;
        ASSERT_TRUE(fresh.loadConfig(writeXml(map({{"user_remediation_settings", c.item}})), false, nullptr));
        const UserRemediationSettings got = fresh.getUserRemediationSettings();
        EXPECT_TRUE(got == c.expected) << got.remediationTimeInterval << " " << got.justifications.size();
        // The notification is expected exactly when the result differs from the defaults. An item
        // that was present but held nothing usable, such as interval 0, therefore stays silent.
        const bool changed = !(c.expected == UserRemediationSettings());
        // Counted by name because a load sends other messages through the same hook.
        EXPECT_EQ(std::count(told.begin(), told.end(), "refreshPolicyIncidentSettings"), changed ? 1 : 0);
        if (c.logged) {
            EXPECT_TRUE(log.has(c.logged)) << log.text();
        }
    }
}

TEST_F(ScannerConfigTest, TheNotifierHearsOfRemediationSettingsOnlyWhenTheyChange) {
    // The same two reasons in both orders: the lists compare as sequences, so swapping them counts
    // as a change although no reason was added or lost.
    const Node twoReasons = list(std::vector<Node>{justification("A", "1"), justification("B", "0")});
    const Node swapped = list(std::vector<Node>{justification("B", "0"), justification("A", "1")});
    // The steps build on one another, since all of them run on the fixture's configuration. Each
    // one is judged against the settings the step before it left, so they cannot be reordered or
    // run alone.
    struct Step {
        const char* name;
        Node items;
        bool told;
        uint32_t interval;
    } steps[] = {
        {"first settings",
         map({{"user_remediation_settings",
               map({{"justifications", twoReasons}, {"remediation.time.interval", text("30")}})}}),
         true, 30},
        {"the same again",
         map({{"user_remediation_settings",
               map({{"justifications", twoReasons}, {"remediation.time.interval", text("30")}})}}),
         false, 30},
        {"another order",
         map({{"user_remediation_settings",
               map({{"justifications", swapped}, {"remediation.time.interval", text("30")}})}}),
         true, 30},
        // A key left out goes back to its default.
        {"interval left out", map({{"user_remediation_settings", map({{"justifications", swapped}})}}), true, 10},
        // A reply without the item leaves the settings as they are.
        {"no item", map({{"Only", simplePolicy()}}), false, 10},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        notified.clear();
        ASSERT_TRUE(config.loadConfig(writeXml(step.items), false, nullptr));
        EXPECT_EQ(std::count(notified.begin(), notified.end(), "refreshPolicyIncidentSettings"), step.told ? 1 : 0);
        EXPECT_EQ(config.getUserRemediationSettings().remediationTimeInterval, step.interval);
        // Both reasons survive each step. In the last one this shows that a reply without the item
        // keeps the earlier settings, unlike the file and location lists, which such a reply
        // empties.
        EXPECT_EQ(config.getUserRemediationSettings().justifications.size(), 2u);
    }
}
