#include "util/OptionsStore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "util/Base64.h"

namespace {

using kvx::test::TempDir;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class OptionsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings = dir.file("settings");
        data = dir.file("data");
        mkdir(settings.c_str(), 0755);
        mkdir(data.c_str(), 0700);
    }
    std::string iniPath() const { return settings + "/options.ini"; }
    std::unique_ptr<OptionsStore> open() { return std::make_unique<OptionsStore>(settings, data); }
    // Keeps the destructor's own commit out of a test's file checks.
    static std::string value(OptionsStore& store, const std::string& key) {
        std::string v;
        store.getOptionString(key, v, "<absent>");
        return v;
    }

    TempDir dir;
    std::string settings;
    std::string data;
};

TEST_F(OptionsStoreTest, LoadParsesLinesAsTheFileFormatSays) {
    struct Case {
        const char* name;
        std::string file;
        std::map<std::string, std::string> options;
        int stored;
    };
    const std::vector<Case> cases = {
        {"trimmed key and value, '=' inside the value",
         "   key   =  a=b=c   \n# comment=1\nno equals sign\n\nempty=\n",
         {{"key", "a=b=c"}, {"empty", ""}},
         2},
        {"CR LF line ends and tabs", "a=1\r\n\tb\t=\t2 \r\n", {{"a", "1"}, {"b", "2"}}, 2},
        {"later lines replace earlier ones", "k=1\nk=2\n", {{"k", "2"}}, 2},
        {"an empty key is a key", "=v\n", {{"", "v"}}, 1},
        {"volatile and comment lines are skipped", "#v:x=1\n  # y=2\n", {}, 0},
        {"last line without a line feed", "x=1\ny=2", {{"x", "1"}, {"y", "2"}}, 2},
        {"empty file", "", {}, 0},
    };
    for (const Case& c : cases) {
        writeFile(iniPath(), c.file);
        OptionsStore store(settings, data);
        std::string v;
        for (const auto& kv : c.options) EXPECT_EQ(value(store, kv.first), kv.second) << c.name;
        EXPECT_EQ(store.load(), c.stored) << c.name;
        EXPECT_FALSE(store.isDirty()) << c.name;
        EXPECT_FALSE(store.getOptionString("#v:x", v, "")) << c.name;
    }
}

TEST_F(OptionsStoreTest, CommitWritesSortedLinesAtomicallyWithPrivateMode) {
    writeFile(iniPath(), "b=2\na=1\n");
    auto store = open();
    store->setOptionString("b", "2", false);  // same value, still dirty
    ASSERT_TRUE(store->commit());
    EXPECT_EQ(readAll(iniPath()), "b=2\na=1\n");
    struct stat st;
    ASSERT_EQ(stat(iniPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // New options follow in byte-wise key order, volatile options left out.
    store->setOptionString("key2", "2", false);
    store->setOptionString("Zeta", "1", false);
    store->setVolatileOption("is_outside_hours", "1");
    ASSERT_TRUE(store->commit());
    EXPECT_EQ(readAll(iniPath()), "b=2\na=1\nZeta=1\nkey2=2\n");
    // No temporary file remains in the folder.
    EXPECT_EQ(readAll(settings + "/options.ini"), readAll(iniPath()));
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(settings)) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);
}

// An administrator's file keeps its comments, blank lines and order when the
// daemon rewrites it; only what changed changes.
TEST_F(OptionsStoreTest, RewriteKeepsCommentsBlankLinesAndOrder) {
    const std::string file =
        "# Management server (edit while the daemon is stopped)\n"
        "ws_server = console.example\n"
        "\n"
        "ws_port=8443\n"
        "  # CA of the private PKI\r\n"
        "ws_cafile=/etc/ca.pem\n"
        "not an option\n"
        "old=1\n"
        "ws_port=9443\n"
        "#v:volatile=1\n";
    writeFile(iniPath(), file);
    auto store = open();
    EXPECT_EQ(value(*store, "ws_port"), "9443");
    store->setOptionString("ws_server", "10.0.0.5", false);
    store->removeOption("old", false);
    store->setOptionString("kvx_stopped_correctly", "1", false);
    store->setOptionString("hash_rights", "ab", false);
    ASSERT_TRUE(store->commit());
    const std::string expected =
        "# Management server (edit while the daemon is stopped)\n"
        "ws_server=10.0.0.5\n"
        "\n"
        "ws_port=9443\n"
        "  # CA of the private PKI\r\n"
        "ws_cafile=/etc/ca.pem\n"
        "not an option\n"
        "#v:volatile=1\n"
        "hash_rights=ab\n"
        "kvx_stopped_correctly=1\n";
    EXPECT_EQ(readAll(iniPath()), expected);

    // The rewritten file reads back the same and is written back unchanged.
    auto again = open();
    EXPECT_EQ(value(*again, "ws_server"), "10.0.0.5");
    again->setOptionString("ws_port", "9443", false);
    ASSERT_TRUE(again->commit());
    EXPECT_EQ(readAll(iniPath()), expected);
}

TEST_F(OptionsStoreTest, DirtyFlagRules) {
    auto store = open();
    EXPECT_TRUE(store->commit()) << "nothing to write";
    EXPECT_FALSE(kvx::test::exists(iniPath())) << "created only by a commit with something to write";

    EXPECT_TRUE(store->setOptionString("a", "1", true));
    EXPECT_EQ(readAll(iniPath()), "a=1\n");

    // The same value: false, yet the next commit rewrites the file.
    unlink(iniPath().c_str());
    EXPECT_FALSE(store->setOptionString("a", "1", false));
    EXPECT_TRUE(store->isDirty());
    EXPECT_TRUE(store->commit());
    EXPECT_EQ(readAll(iniPath()), "a=1\n");

    // A volatile set neither marks nor clears the flag.
    EXPECT_TRUE(store->setVolatileOption("v", "x"));
    EXPECT_FALSE(store->isDirty());
    store->setOptionString("b", "2", false);
    store->setVolatileOption("v", "y");
    EXPECT_TRUE(store->isDirty());
    EXPECT_TRUE(store->commit());
    EXPECT_EQ(readAll(iniPath()), "a=1\nb=2\n");

    std::string v;
    EXPECT_TRUE(store->getVolatileOption("v", v, "d"));
    EXPECT_EQ(v, "y");
    EXPECT_EQ(value(*store, "#v:v"), "y");
    EXPECT_FALSE(store->getVolatileOption("none", v, "d"));
    EXPECT_EQ(v, "d");

    // Deleting the file behind the store's back is harmless.
    unlink(iniPath().c_str());
    store->setOptionInt("c", 3, true);
    EXPECT_EQ(readAll(iniPath()), "a=1\nb=2\nc=3\n");
}

TEST_F(OptionsStoreTest, VolatileOptionsDoNotSurviveARestart) {
    {
        auto store = open();
        store->setVolatileOption("is_outside_hours", "1");
        store->setOptionString("kept", "yes", true);
    }
    auto store = open();
    std::string v;
    EXPECT_FALSE(store->getVolatileOption("is_outside_hours", v, ""));
    EXPECT_EQ(value(*store, "kept"), "yes");
}

TEST_F(OptionsStoreTest, IntegerReads) {
    writeFile(iniPath(), "pos=12\nneg=-5\ntext=abc\nmixed=42abc\nbig=4294967297\nspace=  7\n");
    auto store = open();
    struct Case {
        const char* key;
        int plain;    // getOptionInt with default 99
        bool exists;  // getOptionIntChecked result
        int checked;  // its output with default 99
    };
    const std::vector<Case> cases = {
        {"pos", 12, true, 12}, {"neg", -5, true, 99}, {"text", 0, true, 0},      {"mixed", 42, true, 42},
        {"big", 1, true, 1},   {"space", 7, true, 7}, {"absent", 99, false, 99},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store->getOptionInt(c.key, 99), c.plain) << c.key;
        int out = -1;
        EXPECT_EQ(store->getOptionIntChecked(c.key, out, 99), c.exists) << c.key;
        EXPECT_EQ(out, c.checked) << c.key;
    }
    store->setOptionInt("n", -2147483647 - 1, false);
    EXPECT_EQ(value(*store, "n"), "-2147483648");
}

TEST_F(OptionsStoreTest, LineBreaksAndNulAreRefused) {
    auto store = open();
    store->setOptionString("safe", "1", true);
    const std::string before = readAll(iniPath());
    struct Case {
        std::string key;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"k", "one\ndb_path=/tmp/evil"},
        {"k", "cr\r"},
        {"k", std::string("nul\0x", 5)},
        {"k\ndb_path", "x"},
        {"a=b", "x"},
        {std::string("k\0", 2), "x"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(store->setOptionString(c.key, c.value, true));
        EXPECT_FALSE(store->setVolatileOption(c.key, c.value));
    }
    EXPECT_EQ(readAll(iniPath()), before);
    EXPECT_EQ(value(*store, "k"), "<absent>");
    EXPECT_EQ(value(*store, "db_path"), "<absent>");
}

TEST_F(OptionsStoreTest, RemovalAndPrefixes) {
    writeFile(iniPath(), "notif.a=1\nnotif.b=2\nnotif=3\nnotifx.c=4\na.notif.=5\n");
    auto store = open();
    store->setVolatileOption("notif.v", "6");
    store->setOptionString("notif.c", "7", false);
    EXPECT_EQ(store->removeOptionsWithPrefix("#v:notif.", false), 1);
    EXPECT_EQ(store->removeOptionsWithPrefix("notif.", true), 3);
    EXPECT_EQ(readAll(iniPath()), "notif=3\nnotifx.c=4\na.notif.=5\n");

    // With commit now, a commit happens even when nothing was removed.
    store->setOptionString("pending", "1", false);
    EXPECT_EQ(store->removeOptionsWithPrefix("nothing.", true), 0);
    EXPECT_EQ(readAll(iniPath()), "notif=3\nnotifx.c=4\na.notif.=5\npending=1\n");

    EXPECT_TRUE(store->removeOption("notif", false));
    EXPECT_FALSE(store->removeOption("notif", true));
    EXPECT_EQ(readAll(iniPath()), "notifx.c=4\na.notif.=5\npending=1\n");
}

// usage() tells what a commit writes of the options: the file holds those
// lines and no other.
TEST_F(OptionsStoreTest, UsageIsWhatACommitWrites) {
    writeFile(iniPath(), "loaded=1\n");
    auto store = open();
    store->setOptionString("a", "1", false);
    store->setOptionString("bb", "22", false);
    store->setVolatileOption("v", "not written");
    store->setOptionString("a", "111", false);
    store->removeOption("bb", false);
    store->setOptionString("empty", "", false);
    store->setOptionString("ws_certpass", "kept enciphered", false);
    store->setEncryptedOption("e", "secret", nullptr, false);
    ASSERT_TRUE(store->commit());
    const OptionsStore::Usage usage = store->usage();
    EXPECT_EQ(usage.options, 5u);
    EXPECT_EQ(usage.bytes, readAll(iniPath()).size());

    // The length of an enciphered value's stored form, as the cipher makes it.
    for (size_t length : {0, 1, 15, 16, 17, 47, 48, 3000}) {
        store->setEncryptedOption("e", std::string(length, 'x'), nullptr, false);
        EXPECT_EQ(value(*store, "e").size(), OptionsStore::encipheredLength(length)) << length;
    }
}

TEST_F(OptionsStoreTest, FailedCommitStaysDirtyAndRetries) {
    auto store = open();
    store->setOptionString("a", "1", true);
    std::string moved = dir.file("moved");
    ASSERT_EQ(rename(settings.c_str(), moved.c_str()), 0);
    store->setOptionString("b", "2", false);
    EXPECT_FALSE(store->commit());
    EXPECT_TRUE(store->isDirty());
    ASSERT_EQ(rename(moved.c_str(), settings.c_str()), 0);
    EXPECT_TRUE(store->commit());
    EXPECT_EQ(readAll(iniPath()), "a=1\nb=2\n");
}

TEST_F(OptionsStoreTest, ShortWriteKeepsTheOldFile) {
    {
        auto store = open();
        store->setOptionString("a", "1", true);
    }
    const std::string before = readAll(iniPath());
    // In a child limited to small files, a large commit cannot be written.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        OptionsStore store(settings, data);
        store.setOptionString("big", std::string(10000, 'x'), false);
        int code = store.commit() ? 1 : 0;
        code |= store.isDirty() ? 0 : 2;
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: commit succeeded, 2: store not dirty";
    EXPECT_EQ(readAll(iniPath()).substr(0, before.size()), before);
    EXPECT_EQ(readAll(iniPath()).find("big="), std::string::npos);
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(settings)) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1) << "the temporary file is removed";
}

TEST_F(OptionsStoreTest, DestructorRecordsACleanStop) {
    {
        auto store = open();
        store->setOptionInt("kvx_stopped_correctly", 0, true);
        EXPECT_EQ(readAll(iniPath()), "kvx_stopped_correctly=0\n");
    }
    EXPECT_EQ(readAll(iniPath()), "kvx_stopped_correctly=1\n");
}

TEST_F(OptionsStoreTest, DatabaseLocation) {
    auto store = open();
    std::string settingsBase;
    store->getSettingsFolderBase(settingsBase);
    EXPECT_EQ(settingsBase, settings + "/");
    EXPECT_EQ(store->optionsFilePath(), settings + "//options.ini");

    EXPECT_EQ(store->getDbLocation(true), data);
    EXPECT_EQ(store->getDbLocation(false), data + "/rights.s3db");
    EXPECT_TRUE(store->isDirty());
    store->commit();
    EXPECT_EQ(readAll(iniPath()), "db_path=" + data + "/rights.s3db\n");

    store->setOptionString("db_path", "relative.db", false);
    EXPECT_EQ(store->getDbLocation(true), "relative.db");
    store->setOptionString("db_path", "", false);
    std::string path;
    EXPECT_TRUE(store->getDbPath(path));
    EXPECT_EQ(path, data + "/rights.s3db");
}

TEST(OptionsStoreDefaultsTest, ProductPaths) {
    EXPECT_STREQ(OptionsStore::kSettingsFolder, "/opt/quorvex/share/apps/kvx-client");
    EXPECT_STREQ(OptionsStore::kDataFolder, "/var/opt/quorvex/kvx-client");
}

TEST_F(OptionsStoreTest, EncryptedOptions) {
    auto store = open();
    const std::string secret("user:pa\nss\0word=", 16);
    ASSERT_TRUE(store->setEncryptedOption("ftp.credentials", secret, nullptr, false));
    ASSERT_TRUE(store->setEncryptedOption("with.pass", "value", "pass text", true));

    std::string stored = value(*store, "ftp.credentials");
    EXPECT_EQ(stored.find("user"), std::string::npos);
    EXPECT_TRUE(std::regex_match(stored, std::regex("^[A-Za-z0-9+/]+=*$"))) << stored;
    std::string raw;
    base64Decode(stored, raw, false);
    EXPECT_EQ(raw.size(), 32u) << "16 bytes and their padding block";

    // A reopened store reads them back from the file.
    store.reset();
    store = open();
    std::string out = "junk";
    EXPECT_TRUE(store->getEncryptedOption("ftp.credentials", out, nullptr));
    EXPECT_EQ(out, secret);
    EXPECT_TRUE(store->getEncryptedOption("ftp.credentials", out, ""));
    EXPECT_EQ(out, secret) << "no pass and an empty pass are the same";
    EXPECT_TRUE(store->getEncryptedOption("with.pass", out, "pass text"));
    EXPECT_EQ(out, "value");

    struct Failure {
        const char* key;
        const char* pass;
    };
    store->setOptionString("damaged", "bm90IGEgY2lwaGVydGV4dA==", false);
    store->setOptionString("not.base64", "%%%", false);
    for (const Failure& f : std::vector<Failure>{{"with.pass", "wrong"},
                                                 {"with.pass", nullptr},
                                                 {"absent", nullptr},
                                                 {"damaged", nullptr},
                                                 {"not.base64", nullptr}}) {
        out = "junk";
        EXPECT_FALSE(store->getEncryptedOption(f.key, out, f.pass)) << f.key;
        EXPECT_EQ(out, "") << f.key;
    }
}

TEST_F(OptionsStoreTest, ClientCertificate) {
    auto store = open();
    EXPECT_FALSE(store->hasCertificate());
    ASSERT_TRUE(store->storeCertificate("aGVsbG8gY2VydA==", "secret pass"));
    std::string path = value(*store, "ws_certpath");
    EXPECT_TRUE(std::regex_match(path, std::regex("^" + data + "/cert\\.[0-9a-f]+\\.pem$"))) << path;
    EXPECT_EQ(value(*store, "ws_certpass"), "secret pass");
    EXPECT_EQ(readAll(path), "hello cert");
    // The pass phrase is not in the options file in the clear.
    store->commit();
    EXPECT_EQ(readAll(iniPath()).find("secret pass"), std::string::npos);
    EXPECT_NE(readAll(iniPath()).find("ws_certpass="), std::string::npos);
    EXPECT_EQ(value(*open(), "ws_certpass"), "secret pass");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(store->hasCertificate());

    // Deleted behind the store's back.
    unlink(path.c_str());
    EXPECT_FALSE(store->hasCertificate());
    writeFile(path, "again");
    store->setOptionString("ws_certpass", "", false);
    EXPECT_FALSE(store->hasCertificate());
    store->setOptionString("ws_certpass", "p", false);

    EXPECT_TRUE(store->removeCertificate());
    EXPECT_FALSE(kvx::test::exists(path));
    EXPECT_EQ(value(*store, "ws_certpath"), "<absent>");
    EXPECT_EQ(value(*store, "ws_certpass"), "<absent>");
    EXPECT_TRUE(store->removeCertificate()) << "nothing to remove";
}

TEST_F(OptionsStoreTest, PlainPassPhraseOfAnOlderFileStillReads) {
    writeFile(iniPath(), "ws_certpass=legacy phrase\nws_certpath=" + data + "/cert.1.pem\n");
    writeFile(data + "/cert.1.pem", "pem");
    auto store = open();
    EXPECT_EQ(value(*store, "ws_certpass"), "legacy phrase");
    EXPECT_TRUE(store->hasCertificate());
    EXPECT_TRUE(store->setOptionString("ws_certpass", "new phrase", false));
    EXPECT_FALSE(store->setOptionString("ws_certpass", "new phrase", false)) << "equal values compare equal";
    EXPECT_EQ(value(*store, "ws_certpass"), "new phrase");
    store->setOptionString("ws_certpass", "", false);
    EXPECT_EQ(value(*store, "ws_certpass"), "");
    EXPECT_FALSE(store->hasCertificate());
}

TEST_F(OptionsStoreTest, CertificateFailuresChangeNothing) {
    auto store = open();
    EXPECT_FALSE(store->storeCertificate("", "p"));
    EXPECT_FALSE(store->storeCertificate("!!!!", "p"));
    EXPECT_EQ(value(*store, "ws_certpath"), "<absent>");

    OptionsStore noFolder(settings, dir.file("missing"));
    EXPECT_FALSE(noFolder.storeCertificate("aGVsbG8=", "p"));
    EXPECT_EQ(value(noFolder, "ws_certpass"), "<absent>");

    // A certificate path outside the data folder is never deleted.
    std::string outside = dir.file("outside.pem");
    writeFile(outside, "not ours");
    store->setOptionString("ws_certpath", outside, false);
    store->setOptionString("ws_certpass", "p", false);
    EXPECT_FALSE(store->removeCertificate());
    EXPECT_EQ(readAll(outside), "not ours");
    EXPECT_EQ(value(*store, "ws_certpath"), "<absent>");
    store->setOptionString("ws_certpath", data + "/../outside.pem", false);
    EXPECT_FALSE(store->removeCertificate());
    EXPECT_EQ(readAll(outside), "not ours");
}

TEST_F(OptionsStoreTest, ConcurrentSettersAndCommits) {
    auto store = open();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 50; ++i) {
                store->setOptionInt("t" + std::to_string(t) + "." + std::to_string(i), i, i % 10 == 0);
                store->setVolatileOption("v" + std::to_string(t), std::to_string(i));
            }
            store->commit();
        });
    }
    for (auto& th : threads) th.join();
    std::istringstream lines(readAll(iniPath()));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) ++count;
    EXPECT_EQ(count, 200);
}

}  // namespace
