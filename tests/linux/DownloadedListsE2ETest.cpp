// The running daemon and a server reply with network-DLP settings, a custom
// dictionary and a URL-category list: the settings file is written, both
// lists are downloaded from the server (verified against "ws_cafile") and
// loaded; "transfers.db" keeps its rows across restarts. Downloads past their
// bound are cut where they pass it, and the dictionaries folder stays within
// its bound.

#include <dirent.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <chrono>
#include <set>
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
const char kDictionaries[] = "/opt/quorvex/share/apps/kvx-client/dictionaries";
const char kDictionary[] = "/opt/quorvex/share/apps/kvx-client/dictionaries/e2e-words-1";
const char kCategoryList[] = "/opt/quorvex/share/apps/kvx-client/dictionaries/e2e-cat-1";

reply::Node fileEntry(const std::string& name, const std::string& hash, const std::string& link) {
    return map({{"0", map({{"name", text(name)}, {"hash", text(hash)}, {"link", text(link)}})}});
}

// {name, hash, link} entries of one "files-list".
reply::Node filesList(const std::vector<std::vector<std::string>>& entries) {
    std::vector<std::pair<std::string, reply::Node>> items;
    for (const auto& e : entries) {
        items.push_back(
            {std::to_string(items.size()), map({{"name", text(e[0])}, {"hash", text(e[1])}, {"link", text(e[2])}})});
    }
    return map(items);
}

// A rule serving `size` bytes of words at `path`, made while they are sent
// (announced with a Content-Length or chunked).
std::string streamedList(const std::string& path, uint64_t size, bool announced = false) {
    return R"({"path": ")" + path + R"(", "reply": {"content_type": "text/plain", "stream": {"size": )" +
           std::to_string(size) + R"(, "chunked": )" + (announced ? "false" : "true") + R"(, "fill": "word\n"}}})";
}

// The names of the entries of `folder` that begin with `prefix`.
std::set<std::string> entriesOf(const std::string& folder, const std::string& prefix = "") {
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (struct dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name.compare(0, prefix.size(), prefix) == 0) names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

uint64_t folderBytes(const std::string& folder) {
    uint64_t total = 0;
    for (const std::string& name : entriesOf(folder)) {
        struct stat st;
        if (stat((folder + "/" + name).c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_size);
    }
    return total;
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

// With "ws_reply_max_mb" at 1, a dictionary of 64 MiB is refused whether its
// size is announced or not: the daemon hangs up once the body passes 1 MiB
// (the server sees the client leave, having sent no more than what the
// sockets' buffers hold besides), and neither a dictionary nor a staged
// file is left. The other entries of the list still load.
TEST_F(DownloadedListsE2ETest, DownloadPastItsBoundIsCutWhereItPassesAndLeavesNoFile) {
    writeOptions(serverOptions("ws_reply_max_mb=1\n"));
    const uint64_t kBound = 1 << 20, kSize = 64 << 20;
    const reply::Node files = filesList({{"Chunked", "e2e-chunked", link("/lists/chunked")},
                                         {"Announced", "e2e-announced", link("/lists/announced")},
                                         {"Words", "e2e-words-1", link("/lists/words")}});
    const reply::Node policy = reply::policy({{"policy-action", text("2")}, {"files-list", files}});
    serve({streamedList("/lists/chunked", kSize), streamedList("/lists/announced", kSize, true),
           R"({"path": "/lists/words", "reply": {"body": "alpha\nbeta\n", "content_type": "text/plain"}})",
           reply::pingRule(reply::contentPing(map({{"Lists", policy}}), "HB1"), 1)});
    const char* tmp = getenv("TMPDIR");
    const std::string tempFolder = tmp && *tmp ? tmp : "/tmp";
    // Downloads are staged in folders "kvx-" and 8 more characters.
    auto staged = [&] {
        std::set<std::string> names;
        for (const std::string& name : entriesOf(tempFolder, "kvx-"))
            if (name.size() == 12) names.insert(name);
        return names;
    };
    const std::set<std::string> stagedBefore = staged();
    startDaemon();

    // Each body, as the server saw it end (the first of the two tries).
    for (const char* path : {"/lists/chunked", "/lists/announced"}) {
        MockManagementServer::StreamEnd end;
        ASSERT_TRUE(eventually(
            [&] {
                for (const MockManagementServer::StreamEnd& e : m_server->streams()) {
                    if (e.path != path) continue;
                    end = e;
                    return true;
                }
                return false;
            },
            std::chrono::seconds(90)))
            << path;
        EXPECT_FALSE(end.complete) << path << ": the whole body was taken";
        EXPECT_LT(end.sent, kBound + (16 << 20)) << path;
    }
    ASSERT_TRUE(waitForLog("Dictionary: 'Words' was loaded successfully", m_logStart)) << logSinceStart();
    for (const char* path : {"/lists/chunked", "/lists/announced"}) {
        EXPECT_NE(logSinceStart().find("Download from " + link(path) + " refused: larger than 1048576 bytes"),
                  std::string::npos)
            << path;
    }
    EXPECT_EQ(entriesOf(kDictionaries), (std::set<std::string>{"e2e-words-1"}));
    EXPECT_EQ(staged(), stagedBefore);
    ASSERT_EQ(stopDaemon(), 0);
}

// With "dictionaries_max_mb" at 1 and dictionaries of 400 KiB: the third
// one makes room by removing the least recently used one not in use (A, not
// B); a load whose dictionaries in use would pass the bound refuses the new
// one (D) and keeps those in use.
TEST_F(DownloadedListsE2ETest, DictionariesOnDiskStayWithinTheirBoundLeastRecentlyUsedFirst) {
    writeOptions(serverOptions("dictionaries_max_mb=1\n"));
    const uint64_t kSize = 400 << 10;
    std::vector<std::string> rules;
    for (const char* name : {"A", "B", "C", "D"}) rules.push_back(streamedList(std::string("/lists/") + name, kSize));
    const std::vector<std::vector<std::string>> loads = {{"A"}, {"B"}, {"C"}, {"B", "C", "D"}};
    for (size_t i = 0; i < loads.size(); ++i) {
        std::vector<std::vector<std::string>> entries;
        for (const std::string& name : loads[i]) entries.push_back({name, "e2e-" + name, link("/lists/" + name)});
        const reply::Node policy = reply::policy({{"policy-action", text("2")}, {"files-list", filesList(entries)}});
        const std::string policyName = "Lists" + std::to_string(i + 1);
        rules.push_back(reply::pingRule(reply::contentPing(map({{policyName, policy}}), "HD" + std::to_string(i)), 1));
    }
    serve(rules);
    startDaemon();

    ASSERT_TRUE(waitForLog("Finished loading policy: Lists4", m_logStart)) << logSinceStart();
    const std::string log = logSinceStart();
    EXPECT_TRUE(missingInOrder(log, {"Finished loading policy: Lists2", "Loading policy: Lists3",
                                     "Removing the least recently used dictionary file " + std::string(kDictionaries) +
                                         "/e2e-A to make room",
                                     "Finished loading policy: Lists3", "Loading policy: Lists4",
                                     "Dictionary 'D' refused: the dictionaries in use would take more than 1048576 "
                                     "bytes (option dictionaries_max_mb)",
                                     "Finished loading policy: Lists4"})
                    .empty())
        << log;
    EXPECT_EQ(log.find("dictionary file " + std::string(kDictionaries) + "/e2e-B"), std::string::npos) << log;
    EXPECT_EQ(entriesOf(kDictionaries), (std::set<std::string>{"e2e-B", "e2e-C"}));
    EXPECT_LE(folderBytes(kDictionaries), 1u << 20);
    ASSERT_EQ(stopDaemon(), 0);
}
