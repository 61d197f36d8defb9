// "netdlp_global" through a real configuration load: the settings file read
// back with JsonCpp, the inspection flags and the inline URL categories.

#include "dlp/cap/policy/config/NetDlpSettings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "ConfigTestSupport.h"
#include "LogCapture.h"
#include "TestUtil.h"
#include "crypt/OpenSslTool.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"
#include "dlp/cap/policy/config/ScannerConfig.h"
#include "util/OptionsStore.h"

namespace {

using kvx::test::FakeServices;
using kvx::test::LogCapture;
using kvx::test::readFile;
using kvx::test::TempDir;
using reply::list;
using reply::map;
using reply::Node;
using reply::text;

Json::Value parse(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::istringstream in(text);
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << text;
    return value;
}

Node none() {
    Node n;
    n.kind = Node::Missing;
    return n;
}

Node entries(const std::vector<std::vector<std::pair<std::string, std::string>>>& maps) {
    std::vector<Node> items;
    for (const auto& m : maps) {
        std::vector<std::pair<std::string, Node>> keys;
        for (const auto& [k, v] : m) keys.push_back({k, text(v)});
        items.push_back(map(keys));
    }
    return list(items);
}

const char kFixedRedirects[] = R"([
    {"dest": "443", "redir": "27443"}, {"dest": "80", "redir": "27080"},
    {"dest": "8080", "redir": "27080", "flags": 3}, {"dest": "587", "redir": "27444"},
    {"dest": "465", "redir": "27445"}, {"dest": "25", "redir": "27444"}])";

class NetDlpSettingsTest : public ::testing::Test {
protected:
    NetDlpSettingsTest() : options(dir.path(), dir.path()), services(options), config(&services) {
        config.setHooks(ScannerConfig::Hooks());
        config.setNetDlpSettingsFolder(folder);
    }

    bool load(const Node& netdlp, std::vector<std::pair<std::string, Node>> policies = {}) {
        if (netdlp.kind != Node::Missing) policies.push_back({"netdlp_global", netdlp});
        const std::string path = dir.file("reply.XML");
        std::ofstream(path) << reply::document(reply::contentReply(map(policies)));
        return config.loadConfig(path, false, nullptr);
    }
    Json::Value settings() { return parse(readFile(file)); }

    TempDir dir;
    const std::string folder = dir.file("netdlp/");
    const std::string file = folder + "netdlp_settings.json";
    OptionsStore options;
    FakeServices services;
    ScannerConfig config;
};

TEST_F(NetDlpSettingsTest, EmptySettingsStillWriteTheWholeFile) {
    ASSERT_TRUE(load(map({})));
    const std::string written = readFile(file);
    ASSERT_GE(written.size(), 3u);
    EXPECT_EQ(written.substr(written.size() - 3), "}\n\n");
    const Json::Value expected = parse(std::string(R"({
        "meta": {"root": "netdlp", "type": "NetDlpSettings", "version": "1.0.0"},
        "netdlp": {
            "url_whitelist": null, "url_blacklist": null, "blocked_apps": null, "monitored_apps": null,
            "app_whitelist": [{"exec_path_glob": "/Applications/Xcode.app/Contents/Developer/Platforms/*"},
                              {"exec_path_glob": "/System/iOSSupport/*"}],
            "settings": {"block_unsecure_transfers": 0},
            "port_redirects": )") + kFixedRedirects +
                                       "}}");
    EXPECT_EQ(settings(), expected);
    // Members in name order, as the setup tool and the proxy expect to find them.
    EXPECT_LT(written.find("\"app_whitelist\""), written.find("\"blocked_apps\""));
    EXPECT_LT(written.find("\"settings\""), written.find("\"url_blacklist\""));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(NetDlpSettingsTest, DomainTextsBecomeHostNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"HTTPS://User:pw@Mail.Example.COM:8443/inbox", "mail.example.com"},
        {"http://www.example.org/path?q=1", "www.example.org"},
        {"ftp://files.example.net/", "ftp"},
        {"@", ""},
        {"host.example", "host.example"},
        {"https://a@b@c.example", "b@c.example"},
    };
    std::vector<std::string> texts;
    Json::Value expected(Json::arrayValue);
    for (const auto& [in, out] : cases) {
        texts.push_back(in);
        expected.append(out);
    }
    texts.insert(texts.begin() + 2, "");  // empty items add nothing
    ASSERT_TRUE(load(
        map({{"domain_whitelist", list(texts)}, {"domain_blacklist", list(std::vector<std::string>{"Bad.Example"})}})));
    const Json::Value netdlp = settings()["netdlp"];
    EXPECT_EQ(netdlp["url_whitelist"], expected);
    EXPECT_EQ(netdlp["url_blacklist"], parse(R"(["bad.example"])"));
}

TEST_F(NetDlpSettingsTest, AdditionalPortsFollowTheFixedRedirections) {
    const Node ports = entries({{{"port", "443"}, {"traffic_type", "HTTP"}},
                                {{"port", "8443"}, {"traffic_type", "HTTPS"}},
                                {{"port", "2525"}},
                                {{"traffic_type", "HTTPS"}},
                                {{"port", "8081"}, {"traffic_type", "HTTP"}},
                                {{"port", "9000"}, {"traffic_type", "https"}},
                                {{"port", "25"}}});
    ASSERT_TRUE(load(map({{"additional_ports", ports}})));
    Json::Value expected = parse(kFixedRedirects);
    for (const char* extra : {R"({"dest": "8443", "redir": "27443"})", R"({"dest": "2525", "redir": "27444"})",
                              R"({"dest": "8081", "redir": "27080"})", R"({"dest": "9000", "redir": "27444"})"}) {
        expected.append(parse(extra));
    }
    EXPECT_EQ(settings()["netdlp"]["port_redirects"], expected);
}

TEST_F(NetDlpSettingsTest, ApplicationListsAndSettings) {
    options.setOptionString("netdlp.enable", "1", false);
    options.setOptionString("netdlp.block.unsecure.transfer", "1", false);
    const Node apps = entries({{{"exec_path_glob", "/usr/bin/curl"}, {"user", "ann"}},
                               {{"group", "staff"}, {"pid", "42"}},
                               {{"user", ""}},
                               {}});
    const Node channels = list(std::vector<Node>{map({{"code", text("zeta")}, {"channel", text("2")}}),
                                                 map({{"code", text("alpha")}, {"channel", text("4")}}),
                                                 map({{"code", text("local")}, {"channel", text("1")}})});
    const Node policy = reply::policy({{"policy-action", text("2")}, {"app-list-channel", channels}});
    ASSERT_TRUE(load(map({{"app_whitelist", apps},
                          {"restricted_apps", list(std::vector<std::string>{"telegram", "", "signal"})},
                          {"disable_peer_cert_validation", text("1")}}),
                     {{"P", policy}}));
    const Json::Value netdlp = settings()["netdlp"];
    EXPECT_EQ(netdlp["app_whitelist"], parse(R"([
        {"exec_path_glob": "/Applications/Xcode.app/Contents/Developer/Platforms/*"},
        {"exec_path_glob": "/System/iOSSupport/*"},
        {"exec_path_glob": "/usr/bin/curl", "user": "ann"}, {"group": "staff", "pid": "42"}])"));
    EXPECT_EQ(netdlp["blocked_apps"], parse(R"(["telegram", "signal"])"));
    // Channels 2 and 4 only; the proxy tools come with channel 2.
    const Json::Value monitored = netdlp["monitored_apps"];
    ASSERT_TRUE(monitored.isArray());
    std::vector<std::string> names;
    for (const Json::Value& name : monitored) names.push_back(name.asString());
    EXPECT_NE(std::find(names.begin(), names.end(), "alpha"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "zeta"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "local"), names.end());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }));
    EXPECT_EQ(netdlp["settings"], parse(R"({"block_unsecure_transfers": 1, "disable_peer_cert_validation": 1})"));

    ASSERT_TRUE(load(map({{"disable_peer_cert_validation", text("true")}})));
    EXPECT_FALSE(settings()["netdlp"]["settings"].isMember("disable_peer_cert_validation"));
}

TEST_F(NetDlpSettingsTest, InspectionFlagsChangeOnlyWhenTheirKeyHasText) {
    struct Step {
        std::vector<std::pair<std::string, std::string>> keys;  // a value "<none>" has no text
        uint32_t flags;
    } steps[] = {
        {{{"dpi_text_inspection", "1"}, {"gmail_browser_inspection", "01"}, {"block_new_outlook", "1"}}, 7},
        {{{"dpi_text_inspection", "2"}}, 6},
        {{{"gmail_browser_inspection", "<none>"}}, 6},
        {{}, 6},
        {{{"block_new_outlook", "true"}, {"dpi_text_inspection", "1"}}, 3},
    };
    for (const Step& step : steps) {
        std::vector<std::pair<std::string, Node>> keys;
        for (const auto& [k, v] : step.keys) keys.push_back({k, v == "<none>" ? none() : text(v)});
        ASSERT_TRUE(load(map(keys)));
        EXPECT_EQ(config.getNetDlpInspectionFlags(), step.flags);
    }
    // A load without the item leaves the flags and the file.
    const std::string before = readFile(file);
    ASSERT_TRUE(load(none(), {{"P", reply::policy({{"policy-action", text("2")}})}}));
    EXPECT_EQ(config.getNetDlpInspectionFlags(), 3u);
    EXPECT_EQ(readFile(file), before);
}

TEST_F(NetDlpSettingsTest, InlineUrlCategoriesInNameOrderWithEmptyPatterns) {
    LogCapture log;
    ASSERT_TRUE(load(map({{"url_categories", map({{"b", list(std::vector<std::string>{"b.example"})},
                                                  {"a", list(std::vector<Node>{text("a.example"), none()})}})}})));
    EXPECT_TRUE(log.has("2 inline URL category lists found in the netdlp_global section"));
    const std::string t = log.text();
    EXPECT_LT(t.find("URL category 'a' contains 2 items"), t.find("URL category 'b' contains 1 items"));
    EXPECT_EQ(config.urlCategories("https://a.example/"), std::vector<std::string>{"a"});
    EXPECT_EQ(config.urlCategories("http://www.b.example/x"), std::vector<std::string>{"b"});
}

TEST_F(NetDlpSettingsTest, FileIsReplacedWholeAndKeepsItsMode) {
    ASSERT_TRUE(load(map({})));
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    // A reader that opened the old file goes on reading the old text in full.
    const std::string old = readFile(file);
    const int reader = open(file.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(load(map({{"domain_whitelist", list(std::vector<std::string>{"x.example"})}})));
    std::string seen(old.size() + 16, '\0');
    const ssize_t n = pread(reader, &seen[0], seen.size(), 0);
    close(reader);
    EXPECT_EQ(seen.substr(0, n > 0 ? static_cast<size_t>(n) : 0), old);
    EXPECT_EQ(settings()["netdlp"]["url_whitelist"], parse(R"(["x.example"])"));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // No temporary file is left beside it.
    EXPECT_EQ(kvx::test::commandOutput("ls -A '" + folder + "'"), "netdlp_settings.json\n");
}

TEST_F(NetDlpSettingsTest, UnwritableFolderIsReportedAndTheLoadGoesOn) {
    std::ofstream(dir.file("occupied")) << "a file, not a folder";
    config.setNetDlpSettingsFolder(dir.file("occupied"));
    LogCapture log;
    ASSERT_TRUE(
        load(map({{"dpi_text_inspection", text("1")}}), {{"P", reply::policy({{"policy-action", text("2")}})}}));
    EXPECT_TRUE(log.has("Failed to open '" + dir.file("occupied") + "/netdlp_settings.json' file for writing, errno: "))
        << log.text();
    EXPECT_EQ(config.getNetDlpInspectionFlags(), 1u);
    EXPECT_EQ(config.getPolicies().size(), 1u);
}

}  // namespace
