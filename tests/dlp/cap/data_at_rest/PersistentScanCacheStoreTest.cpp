#include <gtest/gtest.h>
#include <sys/stat.h>

#include "CacheTestSupport.h"
#include "LogCapture.h"
#include "db/DbSchema.h"

using kvx::test::CacheFixture;
using kvx::test::LogCapture;
using scan_persist::FileInfo;
using scan_persist::PersistentScanCache;

namespace {

class StoreTest : public ::testing::Test, public CacheFixture {
protected:
    // Inserts a row with the given fields through the sqlite3 tool.
    void insertRow(const std::string& path, const std::string& hash, const std::string& scanDate,
                   int64_t hashKey = -1) {
        if (hashKey < 0) hashKey = kvx::pathHashKey(path);
        sql("INSERT INTO file_obj (hash_key, file_name, last_write_time, file_size, mime_type, scan_count, scan_date, "
            "content_hash) VALUES (" +
            std::to_string(hashKey) + ", '" + path + "', '2024-01-01 00:00:00', 1, 'text/plain', 1, '" + scanDate +
            "', '" + hash + "')");
    }
};

class NotAFileInfo : public scan_persist::IFileInfo {
public:
    std::string getProperty(uint32_t) const override { return "/x"; }
    void setProperty(uint32_t, const std::string&) override {}
    bool isCurrentFor(const FileUtil::FileIdentity&) const override { return false; }
};

}  // namespace

TEST_F(StoreTest, DatabaseHoldsExactlyTheFiveObjectsAndIsPrivate) {
    EXPECT_EQ(cache->databasePath(), base + "/discovery.db");
    struct stat st;
    ASSERT_EQ(stat(cache->databasePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(sql("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid"),
              "table|file_obj\n"
              "index|idx_file_obj_hash_key\n"
              "index|idx_file_obj_content_hash\n"
              "table|file_obj_value\n"
              "index|idx_file_obj_value_file_id\n");
    const std::pair<const char*, const char*> expected[] = {
        {"file_obj",
         "CREATE TABLE file_obj ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, hash_key INTEGER NOT NULL, "
         "file_name TEXT NOT NULL, last_write_time TIMESTAMP NOT NULL, file_size INTEGER, device INTEGER NULL, "
         "file_attributes INTEGER DEFAULT 0, mime_type TEXT NOT NULL, scan_count INTEGER DEFAULT 0, scan_date "
         "TIMESTAMP DEFAULT NULL, content_hash TEXT DEFAULT NULL, file_identity TEXT DEFAULT NULL )"},
        {"idx_file_obj_hash_key", "CREATE INDEX idx_file_obj_hash_key ON file_obj (hash_key)"},
        {"idx_file_obj_content_hash", "CREATE INDEX idx_file_obj_content_hash ON file_obj (content_hash)"},
        {"file_obj_value",
         "CREATE TABLE file_obj_value ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, file_id INTEGER NOT NULL, "
         "/* references id in file_obj */ attribute_id INTEGER NULL, attribute_name TEXT NULL, string_val TEXT )"},
        {"idx_file_obj_value_file_id", "CREATE INDEX idx_file_obj_value_file_id ON file_obj_value (file_id)"},
    };
    for (const auto& object : expected) {
        SCOPED_TRACE(object.first);
        std::string stored = sql(std::string("SELECT sql FROM sqlite_master WHERE name='") + object.first + "'");
        EXPECT_TRUE(DbSchema::sqlEquivalent(stored.c_str(), object.second)) << stored;
    }
    // Reopening keeps the rows.
    insertRow("/kept", "h", "2024-01-01 00:00:00");
    cache.reset(new PersistentScanCache(base, kvx::test::systemMagic(), nullptr));
    EXPECT_TRUE(cache->getInfo("/kept") != nullptr);
}

// A database of the form without file identities opens with every row and
// its OCR text kept, ids going on after the highest ever given; such a row
// holds for no file, which the service reads again and gives its identity.
TEST_F(StoreTest, DatabaseWithoutIdentitiesKeepsItsRowsWhichHoldForNoFile) {
    cache.reset();
    ASSERT_EQ(unlink((base + "/discovery.db").c_str()), 0);
    const std::string path = file("a.txt");
    kvx::test::writeFile(path, "a");
    kvx::DbFile now;
    now.setPath(path);
    const std::string db = base + "/discovery.db";
    kvx::test::sqliteCli(
        db,
        "CREATE TABLE file_obj ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, hash_key INTEGER NOT NULL, "
        "file_name TEXT NOT NULL, last_write_time TIMESTAMP NOT NULL, file_size INTEGER, device INTEGER NULL, "
        "file_attributes INTEGER DEFAULT 0, mime_type TEXT NOT NULL, scan_count INTEGER DEFAULT 0, scan_date "
        "TIMESTAMP DEFAULT NULL, content_hash TEXT DEFAULT NULL );"
        "CREATE INDEX idx_file_obj_hash_key ON file_obj (hash_key);"
        "CREATE INDEX idx_file_obj_content_hash ON file_obj (content_hash);"
        "CREATE TABLE file_obj_value ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, file_id INTEGER NOT NULL, "
        "/* references id in file_obj */ attribute_id INTEGER NULL, attribute_name TEXT NULL, string_val TEXT );"
        "CREATE INDEX idx_file_obj_value_file_id ON file_obj_value (file_id);"
        "INSERT INTO file_obj (id, hash_key, file_name, last_write_time, file_size, mime_type, scan_count, "
        "scan_date, content_hash) VALUES (7, " +
            std::to_string(kvx::pathHashKey(path)) + ", '" + path + "', '" + now.last_write_time +
            "', 1, 'text/plain', 1, '2024-01-01 00:00:00', 'stored');"
            "INSERT INTO file_obj (id, hash_key, file_name, last_write_time, mime_type) VALUES (9, 1, '/gone', "
            "'2024-01-01 00:00:00', 'image/png');"
            "DELETE FROM file_obj WHERE id = 9;"
            "INSERT INTO file_obj_value (file_id, attribute_id, string_val) VALUES (7, 7, 'old text');");

    cache.reset(new PersistentScanCache(base, kvx::test::systemMagic(), nullptr));
    EXPECT_EQ(sql("SELECT id, file_name, last_write_time, content_hash, file_identity IS NULL FROM file_obj"),
              "7|" + path + "|" + now.last_write_time + "|stored|1\n");
    EXPECT_EQ(sql("SELECT file_id, string_val FROM file_obj_value"), "7|old text\n");
    std::unique_ptr<scan_persist::IFileInfo> info = cache->getInfo(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->getProperty(scan_persist::kPropOcrText), "old text");
    EXPECT_FALSE(info->isCurrentFor(FileUtil::FileIdentity::ofPath(path)));

    kvx::test::HashRecord& hashes = hashRecord();
    ASSERT_TRUE(cache->start());
    ASSERT_TRUE(cache->pushScanJob(path, kvx::test::HashRecord::record, &hashes, 1));
    ASSERT_TRUE(kvx::test::eventually([&] { return hashes.count() == 1; }));
    EXPECT_EQ(hashes.calls[0].second, kvx::test::md5sumOf(path));
    quiesce();
    EXPECT_EQ(sql("SELECT id, content_hash, file_identity FROM file_obj"),
              "7|" + kvx::test::md5sumOf(path) + "|" + FileUtil::FileIdentity::ofPath(path).text() + "\n");
    FileInfo another;
    another.file_name = "/new";
    another.last_write_time = "2024-01-01 00:00:00";
    cache->setInfo(another);
    EXPECT_EQ(sql("SELECT id FROM file_obj WHERE file_name = '/new'"), "10\n");
}

TEST_F(StoreTest, SetInfoInsertsThenUpdatesInPlace) {
    FileInfo info;
    info.file_name = "/docs/scan.png";  // hash key 0: computed from the name
    info.last_write_time = "2024-01-01 00:00:00";
    info.file_size = 10;
    info.mime_type = "image/png";
    info.scan_count = 1;
    info.scan_date = "2024-05-08 10:00:00";
    info.content_hash = "aa";
    info.ocr_text = "first text";
    cache->setInfo(info);
    EXPECT_EQ(sql("SELECT id, hash_key, device, file_attributes FROM file_obj"),
              "1|" + std::to_string(kvx::test::pythonCrc32("/docs/scan.png")) + "|0|0\n");
    EXPECT_EQ(sql("SELECT file_id, attribute_id, attribute_name IS NULL, string_val FROM file_obj_value"),
              "1|7|1|first text\n");

    std::unique_ptr<scan_persist::IFileInfo> back = cache->getInfo("/docs/scan.png");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getProperty(0), "1");
    EXPECT_EQ(back->getProperty(7), "first text");
    EXPECT_EQ(back->getProperty(9), "aa");
    back->setProperty(7, "second text");
    back->setProperty(9, "bb");
    cache->setInfo(*back);
    EXPECT_EQ(sql("SELECT id, content_hash FROM file_obj"), "1|bb\n");
    EXPECT_EQ(sql("SELECT id, file_id, string_val FROM file_obj_value"), "1|1|second text\n");

    back->setProperty(7, "");
    cache->setInfo(*back);
    EXPECT_EQ(sql("SELECT count(*) FROM file_obj_value"), "0\n");
    EXPECT_EQ(sql("SELECT count(*) FROM file_obj"), "1\n");

    LogCapture log;
    cache->setInfo(NotAFileInfo());
    EXPECT_TRUE(log.has("PersistentScanCache::setInfo is implemented just for FileInfo !"));
    EXPECT_EQ(sql("SELECT count(*) FROM file_obj"), "1\n");
}

TEST_F(StoreTest, FailedInsertAttachesNoPropertiesToAnotherRow) {
    insertRow("/other", "h", "2024-01-01 00:00:00");
    FileInfo info;
    info.file_name = "/bad";
    info.last_write_time = "2024-01-01 00:00:00";
    info.ocr_text = "text";
    // A trigger makes the insert fail after another row was written.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON file_obj BEGIN SELECT RAISE(FAIL, 'refused'); END");
    cache->setInfo(info);
    EXPECT_EQ(sql("SELECT count(*) FROM file_obj_value"), "0\n");
}

TEST_F(StoreTest, GetInfoTakesTheFirstRowAndOnlyOcrText) {
    insertRow("/dup", "first", "2024-01-01 00:00:00");
    insertRow("/dup", "second", "2024-01-01 00:00:00");
    insertRow("/collides", "other", "2024-01-01 00:00:00", kvx::pathHashKey("/dup"));
    sql("INSERT INTO file_obj_value (file_id, attribute_id, string_val) VALUES (1, 7, 'ocr')");
    sql("INSERT INTO file_obj_value (file_id, attribute_id, attribute_name, string_val) VALUES (1, 3, 'size', '9')");
    LogCapture log;
    std::unique_ptr<scan_persist::IFileInfo> info = cache->getInfo("/dup");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->getProperty(9), "first");
    EXPECT_EQ(info->getProperty(7), "ocr");
    EXPECT_EQ(info->getProperty(3), "1");
    EXPECT_TRUE(log.has("Database is inconsistent 2 cached items found for file: /dup"));
    EXPECT_TRUE(log.has("Unexpected file property: 3 or 'size', value: '9'"));
    EXPECT_FALSE(cache->getInfo("/none"));
}

TEST_F(StoreTest, BasicInfoByHashPrefersAnExistingFile) {
    struct Case {
        std::vector<bool> exists;
        size_t chosen;  // counted from 1
        const char* logged;
    };
    const Case cases[] = {
        {{false, true, false}, 2, "multiple (3) cached items found for hash: H, exists: 1, chosen#: 2"},
        {{false, false, false}, 3, "multiple (3) cached items found for hash: H, exists: 0, chosen#: 3"},
        {{true, true}, 1, "multiple (2) cached items found for hash: H, exists: 1, chosen#: 1"},
        {{false}, 1, nullptr},
        {{true}, 1, nullptr},
    };
    int run = 0;
    for (const Case& c : cases) {
        sql("DELETE FROM file_obj");
        std::vector<std::string> paths;
        for (size_t i = 0; i < c.exists.size(); ++i) {
            paths.push_back(file("f" + std::to_string(run) + "_" + std::to_string(i)));
            if (c.exists[i]) kvx::test::writeFile(paths.back(), "x");
            insertRow(paths.back(), "H", "2024-01-01 00:00:00");
        }
        ++run;
        LogCapture log;
        std::unique_ptr<FileInfo> found = cache->getBasicInfoByHash("H");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->getProperty(1), paths[c.chosen - 1]);
        EXPECT_EQ(found->getProperty(7), "");
        if (c.logged) {
            EXPECT_TRUE(log.has(c.logged)) << log.text();
        } else {
            EXPECT_FALSE(log.has("cached items found for hash"));
        }
    }
    EXPECT_FALSE(cache->getBasicInfoByHash("unknown"));
}

TEST_F(StoreTest, PruningDeletesRowsScannedAWeekBeforeThePass) {
    const std::pair<const char*, bool> rows[] = {
        {"", false},
        {"2024-04-30 23:59:59", false},
        {"2024-05-01 09:59:59", false},
        {"2024-05-01 10:00:00", true},
        {"2024-05-08 09:00:00", true},
    };
    for (const auto& row : rows) insertRow(std::string("/p/") + row.first, "h", row.first);
    sql("INSERT INTO file_obj_value (file_id, attribute_id, string_val) SELECT id, 7, 'ocr ' || id FROM file_obj");
    sql("INSERT INTO file_obj_value (file_id, attribute_id, string_val) VALUES (999, 7, 'orphan')");
    cache->postBackgroundScanActions("2024-05-08 10:00:00");
    EXPECT_EQ(sql("SELECT scan_date FROM file_obj ORDER BY id"), "2024-05-01 10:00:00\n2024-05-08 09:00:00\n");
    EXPECT_EQ(sql("SELECT count(*) FROM file_obj_value WHERE file_id NOT IN (SELECT id FROM file_obj)"), "0\n");
    EXPECT_EQ(sql("SELECT count(*) FROM file_obj_value"), "2\n");

    insertRow("/old", "h", "2000-01-01 00:00:00");
    cache->signalStop();
    cache->postBackgroundScanActions("2024-05-08 10:00:00");
    EXPECT_EQ(sql("SELECT count(*) FROM file_obj"), "3\n");
}

TEST(StoreWithoutDatabaseTest, LookupsAreEmptyAndWritesAreLost) {
    kvx::test::TempDir dir;
    kvx::test::HashRecord hashes;  // outlives the cache's threads
    PersistentScanCache cache(dir.file("missing-folder"), kvx::test::systemMagic(), nullptr);
    FileInfo info;
    info.file_name = "/x";
    info.last_write_time = "2024-01-01 00:00:00";
    info.ocr_text = "text";
    cache.setInfo(info);
    EXPECT_FALSE(cache.getInfo("/x"));
    EXPECT_FALSE(cache.getBasicInfoByHash(""));
    cache.postBackgroundScanActions("2024-05-08 10:00:00");

    // The service still hashes and answers.
    kvx::test::writeFile(dir.file("a.txt"), "a");
    ASSERT_TRUE(cache.start());
    ASSERT_TRUE(cache.pushScanJob(dir.file("a.txt"), kvx::test::HashRecord::record, &hashes, 1));
    ASSERT_TRUE(kvx::test::eventually([&] { return hashes.count() == 1; }));
    EXPECT_EQ(hashes.calls[0].second, kvx::test::md5sumOf(dir.file("a.txt")));
    EXPECT_FALSE(cache.getInfo(dir.file("a.txt")));
}
