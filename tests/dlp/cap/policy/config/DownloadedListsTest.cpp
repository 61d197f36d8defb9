// Downloaded dictionaries, URL-category lists and compliance lists: real
// downloads from the HTTPS test server (its own CA trusted as "ws_cafile"),
// real files in a temporary settings folder, loaded through saved replies.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "ConfigTestSupport.h"
#include "LogCapture.h"
#include "TestUtil.h"
#include "crypt/AesCryptStream.h"
#include "crypt/Md5.h"
#include "crypt/OpenSslTool.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"
#include "dlp/cap/policy/config/CustomDictionaryFiles.h"
#include "dlp/cap/policy/config/ScannerConfig.h"
#include "tools/HttpsTestServer.h"
#include "util/OptionsStore.h"

namespace {

using kvx::test::exists;
using kvx::test::FakeServices;
using kvx::test::HttpsTestServer;
using kvx::test::LogCapture;
using kvx::test::readFile;
using kvx::test::TempDir;
using kvx::test::writeFile;
using reply::map;
using reply::Node;
using reply::text;

void writeEncrypted(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary);
    kvx::DefaultKvxEncryptedStream out(static_cast<std::ostream&>(file));
    out << content;
    out.close();
}

std::string decrypt(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    kvx::DefaultKvxEncryptedStream in(static_cast<std::istream&>(file));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

time_t mtimeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

void setMtime(const std::string& path, time_t seconds) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// {name, hash, link} entries of a "files-list" value.
Node filesList(const std::vector<std::vector<std::string>>& entries) {
    std::vector<std::pair<std::string, Node>> items;
    for (const auto& e : entries) {
        std::vector<std::pair<std::string, Node>> keys;
        const char* names[] = {"name", "hash", "link"};
        for (size_t i = 0; i < e.size(); ++i) keys.push_back({names[i], text(e[i])});
        items.push_back({std::to_string(items.size()), map(keys)});
    }
    return map(items);
}

Node dictionaryPolicy(const Node& files) {
    return reply::policy({{"policy-action", text("2")}, {"files-list", files}});
}

Node hipaaPolicy(const std::string& hash, const std::string& link) {
    return reply::policy({{"policy-action", text("2")},
                          {"hipaa-drugs", map({{"action", text("2")}, {"hash", text(hash)}, {"link", text(link)}})}});
}

class DownloadedListsTest : public ::testing::Test {
protected:
    DownloadedListsTest()
        : settings(makeFolder("settings")),
          options(settings, makeFolder("data")),
          services(options),
          config(&services),
          server(makeFolder("server"), makeFolder("root")) {
        options.setOptionString("ws_cafile", server.caFile(), false);
        ScannerConfig::Hooks hooks;  // no scan cache, no 7-Zip proxy, no notifier
        config.setHooks(hooks);
        // Never the machine's folder (present where the product is installed).
        config.setNetDlpSettingsFolder(makeFolder("netdlp"));
    }

    std::string makeFolder(const std::string& name) {
        const std::string path = dir.file(name);
        mkdir(path.c_str(), 0700);
        return path;
    }
    std::string served(const std::string& name) const { return dir.file("root/" + name); }
    std::string dictionary(const std::string& hash) const { return settings + "/dictionaries/" + hash; }

    bool load(const Node& policies) {
        const std::string path = dir.file("reply.XML");
        std::ofstream(path) << reply::document(reply::contentReply(policies));
        return config.loadConfig(path, false, nullptr);
    }

    TempDir dir;
    std::string settings;
    OptionsStore options;
    FakeServices services;
    ScannerConfig config;
    HttpsTestServer server;
};

TEST_F(DownloadedListsTest, DictionaryIsDownloadedOnceStoredEncryptedUnderItsHashAndStamped) {
    writeFile(served("words.txt"), "alpha\nbeta\n\ngamma\n");
    const Node policy = dictionaryPolicy(filesList({{"Secrets", "h1", server.url("/files/words.txt")}}));
    ASSERT_TRUE(load(map({{"P", policy}})));
    EXPECT_EQ(config.wordCount(), 3u);
    const std::string stored = dictionary("h1");
    EXPECT_NE(readFile(stored), "alpha\nbeta\n\ngamma\n");  // kept encrypted
    EXPECT_EQ(decrypt(stored), "alpha\nbeta\n\ngamma\n");

    // Present: used as it is, whatever the link; its time is the load's.
    unlink(served("words.txt").c_str());
    setMtime(stored, time(nullptr) - 5000);
    LogCapture log;
    ASSERT_TRUE(load(map({{"P", policy}})));
    EXPECT_EQ(config.wordCount(), 3u);
    EXPECT_FALSE(log.has("New dictionary"));
    EXPECT_GE(mtimeOf(stored), time(nullptr) - 5);
    EXPECT_TRUE(log.has("Dictionary: 'Secrets' was loaded successfully"));
}

TEST_F(DownloadedListsTest, OnlyCompleteVerifiedDownloadsBecomeDictionaries) {
    writeFile(served("words.txt"), "alpha\nbeta\n");
    writeFile(dir.file("outside"), "kept\n");
    const std::string good = "/files/words.txt";
    struct Case {
        const char* what;
        std::string hash;
        std::string link;
        size_t words;
        const char* logLine;
    } cases[] = {
        {"good", "c1", server.url(good), 2, "Dictionary file was downloaded successfully"},
        {"slow", "c2", server.url("/slow/1500/words.txt"), 2, "Dictionary file was downloaded successfully"},
        {"https redirect", "c3", server.url("/redirect/302?to=" + server.url(good)), 2, nullptr},
        {"404", "c4", server.url("/files/missing.txt"), 0, nullptr},
        {"redirect to http", "c5", server.url("/redirect/302?to=http://127.0.0.1:1/files/words.txt"), 0, nullptr},
        {"cut body", "c6", server.url("/truncate/4/words.txt"), 0, nullptr},
        {"empty link", "c7", "", 0, nullptr},
        {"hash with a path", "../outside", server.url(good), 0, "invalid file hash"},
        {"dot hash", ".", server.url(good), 0, "invalid file hash"},
        {"control byte", "a\tb", server.url(good), 0, "invalid file hash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        ASSERT_TRUE(load(map({{"P", dictionaryPolicy(filesList({{"D", c.hash, c.link}}))}})));
        EXPECT_EQ(config.wordCount(), c.words);
        if (c.logLine) {
            EXPECT_TRUE(log.has(c.logLine)) << log.text();
        }
        if (c.words == 0 && CustomDictionaryFiles::isPlainFileName(c.hash)) {
            EXPECT_FALSE(exists(dictionary(c.hash)));  // nothing partial is left to be used later
        }
    }
    EXPECT_EQ(readFile(dir.file("outside")), "kept\n");
    // A failed entry is tried again at the next load.
    ASSERT_TRUE(load(map({{"P", dictionaryPolicy(filesList({{"D", "c6", server.url(good)}}))}})));
    EXPECT_EQ(config.wordCount(), 2u);
}

TEST_F(DownloadedListsTest, IncompleteEntryEndsTheList) {
    writeFile(served("a.txt"), "alpha\n");
    writeFile(served("b.txt"), "beta\n");
    LogCapture log;
    const Node files =
        filesList({{"A", "e1", server.url("/files/a.txt")}, {"NoLink", "e2"}, {"B", "e3", server.url("/files/b.txt")}});
    ASSERT_TRUE(load(map({{"P", dictionaryPolicy(files)}})));
    EXPECT_EQ(config.wordCount(), 1u);
    EXPECT_TRUE(log.has("Dictionary file link is missing, returning..."));
    EXPECT_FALSE(exists(dictionary("e3")));
}

TEST_F(DownloadedListsTest, FileNamedByItsOwnMd5IsPlainTextOtherNamesAreDecrypted) {
    mkdir((settings + "/dictionaries").c_str(), 0755);
    const std::string content = "alpha\nbeta\n";
    std::string md5;
    Md5Hex(content.data(), content.size(), md5);
    writeFile(dictionary(md5), content);
    writeFile(dictionary("notmd5"), content);  // plain under another name: no words
    const std::string none = server.url("/files/none");
    ASSERT_TRUE(load(map({{"P", dictionaryPolicy(filesList({{"Plain", md5, none}}))}})));
    EXPECT_EQ(config.wordCount(), 2u);
    ASSERT_TRUE(load(map({{"P", dictionaryPolicy(filesList({{"Other", "notmd5", none}}))}})));
    EXPECT_EQ(config.wordCount(), 0u);
}

TEST_F(DownloadedListsTest, UnusedFilesGoAfterOneDayOncePerRun) {
    const std::string folder = settings + "/dictionaries";
    mkdir(folder.c_str(), 0755);
    mkdir((folder + "/sub").c_str(), 0755);
    const time_t now = 1700000000;
    const std::pair<const char*, time_t> files[] = {
        {"/kept", now - 86400}, {"/old", now - 86401}, {"/sub/old", now - 90000}, {"/fresh", now}};
    for (const auto& [name, mtime] : files) {
        writeFile(folder + name, "x\n");
        setMtime(folder + name, mtime);
    }
    CustomDictionaryFiles::removeOldDictionaryFiles(folder, now);
    EXPECT_TRUE(exists(folder + "/kept"));
    EXPECT_FALSE(exists(folder + "/old"));
    EXPECT_FALSE(exists(folder + "/sub/old"));
    EXPECT_TRUE(exists(folder + "/fresh"));
    CustomDictionaryFiles::removeOldDictionaryFiles(dir.file("absent"), now);  // nothing to read: nothing done

    // After a load: the first one of the run only.
    CustomDictionaryFiles::rearmCleanup();
    setMtime(folder + "/kept", time(nullptr) - 86500);
    setMtime(folder + "/fresh", time(nullptr));
    ASSERT_TRUE(load(map({{"P", dictionaryPolicy(filesList({}))}})));
    EXPECT_FALSE(exists(folder + "/kept"));
    setMtime(folder + "/fresh", time(nullptr) - 86500);
    ASSERT_TRUE(load(map({{"P", dictionaryPolicy(filesList({}))}})));
    EXPECT_TRUE(exists(folder + "/fresh"));
}

// The folder's bound: files that no load in progress holds go least
// recently used first until the files fit (each counted as at least 4 KiB);
// when the held ones alone pass the bound, nothing goes.
TEST_F(DownloadedListsTest, MakingRoomRemovesTheLeastRecentlyUsedFilesNoLoadHolds) {
    const std::string folder = settings + "/dictionaries";
    mkdir(folder.c_str(), 0755);
    mkdir((folder + "/sub").c_str(), 0755);
    const time_t now = time(nullptr);
    const struct {
        const char* name;
        size_t size;
        time_t lastUse;
    } files[] = {{"tiny", 1, now - 500},
                 {"held", 10000, now - 400},
                 {"old", 10000, now - 300},
                 {"middle", 10000, now - 200},
                 {"new", 10000, now - 100}};
    for (const auto& f : files) {
        writeFile(folder + "/" + f.name, std::string(f.size, 'x'));
        setMtime(folder + "/" + f.name, f.lastUse);
    }
    auto present = [&] {
        std::vector<std::string> names;
        for (const auto& f : files)
            if (exists(folder + "/" + f.name)) names.push_back(f.name);
        return names;
    };
    typedef std::vector<std::string> Names;
    auto otherLoad = std::make_unique<DictionaryFilesInUse>();
    otherLoad->add("held");

    EXPECT_TRUE(CustomDictionaryFiles::makeRoom(folder, 4 * 10000 + 4096));
    EXPECT_EQ(present(), (Names{"tiny", "held", "old", "middle", "new"}));
    EXPECT_TRUE(CustomDictionaryFiles::makeRoom(folder, 3 * 10000));
    EXPECT_EQ(present(), (Names{"held", "middle", "new"}));
    EXPECT_FALSE(CustomDictionaryFiles::makeRoom(folder, 9999));
    EXPECT_EQ(present(), (Names{"held", "middle", "new"}));
    otherLoad.reset();
    EXPECT_TRUE(CustomDictionaryFiles::makeRoom(folder, 10000));
    EXPECT_EQ(present(), (Names{"new"}));
    EXPECT_TRUE(exists(folder + "/sub"));
}

// A compliance list larger than a server reply may be is refused; the copy
// in use stays and the list is tried again at the next load.
TEST_F(DownloadedListsTest, ComplianceListPastTheReplyLimitKeepsTheCopyInUse) {
    options.setOptionString("ws_reply_max_mb", "1", false);
    writeFile(served("drugs.txt"), "aspirin\n");
    writeFile(served("huge.txt"), std::string((1 << 20) + 1, 'a'));
    const std::string path = settings + "/hipaa_drugs.txt";
    ASSERT_TRUE(load(map({{"P", hipaaPolicy("H", server.url("/files/drugs.txt"))}})));
    EXPECT_EQ(readFile(path), "aspirin\n");
    for (const char* link : {"/files/huge.txt", "/unsized/huge.txt"}) {
        LogCapture log;
        ASSERT_TRUE(load(map({{"P", hipaaPolicy(link, server.url(link))}})));
        // The second try has one second in all, which a loaded machine may
        // spend before the body's first bytes: the first try's refusal counts.
        EXPECT_GE(log.count("refused: larger than 1048576 bytes"), 1u) << link << log.text();
        EXPECT_EQ(readFile(path), "aspirin\n") << link;
        std::string hash;
        options.getOptionString("hipaa_drugs.txt", hash, "<absent>");
        EXPECT_EQ(hash, "") << link;
    }
}

TEST_F(DownloadedListsTest, UrlCategoryListsKeepPatternsOfCrLfLinesAndBlankLines) {
    // Written as the download stores it, so the loader reads it without a server.
    mkdir((settings + "/dictionaries").c_str(), 0755);
    writeEncrypted(dictionary("u1"), "news.example\r\nsport.example\r\n\r\nlast.example");
    writeEncrypted(dictionary("u2"), "shop.example\n\nplain.example\n");
    LogCapture log;
    const Node netdlp =
        map({{"url_categories_files",
              filesList({{"CrLf", "u1", server.url("/files/none")}, {"Lf", "u2", server.url("/files/none")}})}});
    ASSERT_TRUE(load(map({{"netdlp_global", netdlp}})));
    EXPECT_TRUE(log.has("URL category 'CrLf' contains 4 items")) << log.text();
    EXPECT_TRUE(log.has("URL category 'Lf' contains 3 items")) << log.text();
    EXPECT_TRUE(log.has("URL category list: 'CrLf' was loaded successfully"));
    for (const char* url : {"https://news.example/a", "http://www.sport.example/", "last.example"}) {
        EXPECT_EQ(config.urlCategories(url), std::vector<std::string>{"CrLf"}) << url;
    }
    EXPECT_EQ(config.urlCategories("https://plain.example/x"), std::vector<std::string>{"Lf"});
}

TEST_F(DownloadedListsTest, ComplianceListFollowsTheServerHash) {
    writeFile(served("drugs1.txt"), "aspirin\nibuprofen\n");
    const std::string path = settings + "/hipaa_drugs.txt";
    auto option = [&](const char* key) {
        std::string value;
        options.getOptionString(key, value, "<absent>");
        return value;
    };
    options.setOptionString("cf_hash", "CF", false);

    ASSERT_TRUE(load(map({{"P", hipaaPolicy("H", server.url("/files/drugs1.txt"))}})));
    EXPECT_EQ(readFile(path), "aspirin\nibuprofen\n");  // plain text
    EXPECT_EQ(option("hipaa_drugs.txt"), "H");
    EXPECT_EQ(config.wordCount(), 2u);

    // Same hash: no download even though the link no longer serves anything.
    LogCapture log;
    ASSERT_TRUE(load(map({{"P", hipaaPolicy("H", server.url("/files/gone.txt"))}})));
    EXPECT_FALSE(log.has("hash is changed"));
    EXPECT_EQ(config.wordCount(), 2u);

    // A new hash whose download fails twice: options emptied, the old copy used.
    ASSERT_TRUE(load(map({{"P", hipaaPolicy("K", server.url("/status/500"))}})));
    EXPECT_TRUE(log.has("HIPAA file: 'hipaa_drugs.txt' hash is changed"));
    EXPECT_EQ(option("hipaa_drugs.txt"), "");
    EXPECT_EQ(option("cf_hash"), "");
    EXPECT_EQ(config.wordCount(), 2u);

    // The next load with K tries again.
    writeFile(served("drugs2.txt"), "codeine\n");
    ASSERT_TRUE(load(map({{"P", hipaaPolicy("K", server.url("/files/drugs2.txt"))}})));
    EXPECT_EQ(option("hipaa_drugs.txt"), "K");
    EXPECT_EQ(config.wordCount(), 1u);

    // No hash: nothing fetched, the copy loaded.
    ASSERT_TRUE(load(map({{"P", hipaaPolicy("", server.url("/files/drugs1.txt"))}})));
    EXPECT_TRUE(log.has("Hash of the file is missing"));
    EXPECT_EQ(readFile(path), "codeine\n");

    // A changed hash without a link.
    ASSERT_TRUE(load(map({{"P", hipaaPolicy("L", "")}})));
    EXPECT_TRUE(log.has("HIPAA file download link is missing"));
    EXPECT_EQ(option("hipaa_drugs.txt"), "");
}

TEST(CustomDictionaryFileNames, OnlyPlainNamesAreAccepted) {
    for (const char* good : {"0123abcd", "a.b", "...", "name with space"})
        EXPECT_TRUE(CustomDictionaryFiles::isPlainFileName(good)) << good;
    for (const char* bad : {"", ".", "..", "../x", "a/b", "/abs", "a\nb", "\x7f"}) {
        EXPECT_FALSE(CustomDictionaryFiles::isPlainFileName(bad)) << bad;
    }
}

}  // namespace
