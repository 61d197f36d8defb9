// The running daemon and a server reply with network-DLP settings, a custom
// dictionary and a URL-category list: the settings file is written, both
// lists are downloaded from the server (verified against "ws_cafile") and
// loaded; "transfers.db" keeps its rows across restarts.

#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>

#include "DaemonTest.h"
#include "db/SqliteCli.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"

using namespace kvx::test;

namespace {

using reply::list;
using reply::map;
using reply::text;

const char kSettingsFile[] = "/var/opt/quorvex/kvx-client/netdlp/netdlp_settings.json";
const char kTransfersDb[] = "/var/opt/quorvex/kvx-client/transfers.db";
const char kDictionary[] = "/opt/quorvex/share/apps/kvx-client/dictionaries/e2e-words-1";
const char kCategoryList[] = "/opt/quorvex/share/apps/kvx-client/dictionaries/e2e-cat-1";

reply::Node fileEntry(const std::string& name, const std::string& hash, const std::string& link) {
    return map({{"0", map({{"name", text(name)}, {"hash", text(hash)}, {"link", text(link)}})}});
}

class DownloadedListsE2ETest : public DaemonServerTest {
protected:
    void SetUp() override {
        DaemonServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        writeOptions(serverOptions());
    }
    std::string link(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(m_server->port()) + path;
    }
    size_t fetches(const std::string& path) {
        size_t n = 0;
        for (const RecordedRequest& r : m_server->requests()) n += r.path == path ? 1 : 0;
        return n;
    }
    std::string sqlite(const std::string& statement) { return sqliteCli(kTransfersDb, statement); }
};

}  // namespace

TEST_F(DownloadedListsE2ETest, ReplyWritesSettingsDownloadsListsAndTransfersSurviveRestart) {
    const reply::Node netdlp =
        map({{"domain_whitelist", list(std::vector<std::string>{"HTTPS://Intranet.Example:8443/wiki"})},
             {"additional_ports",
              list(std::vector<reply::Node>{map({{"port", text("8443")}, {"traffic_type", text("HTTPS")}})})},
             {"url_categories_files", fileEntry("Partners", "e2e-cat-1", link("/lists/partners"))}});
    const reply::Node policy = reply::policy(
        {{"policy-action", text("2")}, {"files-list", fileEntry("Words", "e2e-words-1", link("/lists/words"))}});
    const reply::Node top = reply::contentPing(map({{"Lists", policy}, {"netdlp_global", netdlp}}), "HL1");
    serve({R"({"path": "/lists/words", "reply": {"body": "alpha\nbeta\n", "content_type": "text/plain"}})",
           R"({"path": "/lists/partners", "reply": {"body": "partner.example\r\n", "content_type": "text/plain"}})",
           reply::pingRule(top, 1)});
    startDaemon();

    ASSERT_TRUE(waitForLog("URL category list: 'Partners' was loaded successfully", m_logStart)) << logSinceStart();
    EXPECT_TRUE(missingInOrder(logSinceStart(), {"New dictionary Words, download link is " + link("/lists/words"),
                                                 "Dictionary: 'Words' was loaded successfully",
                                                 "URL category 'Partners' contains 1 items"})
                    .empty())
        << logSinceStart();
    EXPECT_TRUE(exists(kDictionary));
    EXPECT_NE(readFile(kDictionary), "alpha\nbeta\n");  // stored encrypted
    EXPECT_TRUE(exists(kCategoryList));
    EXPECT_EQ(fetches("/lists/words"), 1u);

    ASSERT_TRUE(eventually([] { return exists(kSettingsFile); }));
    const std::string written = readFile(kSettingsFile);
    ASSERT_GE(written.size(), 3u);
    EXPECT_EQ(written.substr(written.size() - 3), "}\n\n");
    Json::Value settings;
    Json::CharReaderBuilder builder;
    std::istringstream in(written);
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(builder, in, &settings, &errors)) << errors;
    EXPECT_EQ(settings["meta"]["type"].asString(), "NetDlpSettings");
    EXPECT_EQ(settings["netdlp"]["url_whitelist"][0].asString(), "intranet.example");
    const Json::Value redirects = settings["netdlp"]["port_redirects"];
    ASSERT_EQ(redirects.size(), 7u);
    EXPECT_EQ(redirects[6]["dest"].asString(), "8443");
    EXPECT_EQ(redirects[6]["redir"].asString(), "27443");
    ASSERT_EQ(stopDaemon(), 0);

    // The destructor saved both rows; a changed row is read and kept.
    EXPECT_EQ(sqlite("SELECT * FROM transferred_data; SELECT * FROM transferred_files;"), "1|0|0|0|0|0\n1|0|0|0|0|0\n");
    sqlite(
        "UPDATE transferred_data SET usb_data = 4242, start_time = 77; UPDATE transferred_files SET ns_files = 3, "
        "start_time = 77;");
    m_server->setRules({R"({"reply": {"action": "reset"}})"});
    startDaemon();
    // The saved reply is loaded again: the present lists are not fetched again.
    ASSERT_TRUE(waitForLog("URL category list: 'Partners' was loaded successfully", m_logStart)) << logSinceStart();
    EXPECT_EQ(logSinceStart().find("New dictionary"), std::string::npos);
    EXPECT_EQ(fetches("/lists/words"), 1u);
    ASSERT_EQ(stopDaemon(), 0);
    EXPECT_EQ(sqlite("SELECT * FROM transferred_data; SELECT * FROM transferred_files;"),
              "1|0|0|4242|0|77\n1|0|3|0|0|77\n");
}
