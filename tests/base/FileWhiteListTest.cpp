#include "base/FileWhiteList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EventsLogTestSupport.h"
#include "TestUtil.h"
#include "db/DbConnection.h"
#include "db/DbStatement.h"

namespace {

using kvx::test::sqliteQuery;

class FileWhiteListTest : public ::testing::Test {
protected:
    std::string query(const std::string& sql) { return sqliteQuery(path, sql); }

    kvx::test::TempDir dir;
    std::string path = dir.file("main.db");
    DbConnection database{path};
};

TEST_F(FileWhiteListTest, ItemsSurviveARestartAndOtherTypesAreLeftAlone) {
    query(
        "insert into file_rights (item_type, item_name, item_data, access_right) values (2, 'other', 'x', 0), "
        "(1, 'old', NULL, 1);");
    FileWhiteList list;
    ASSERT_TRUE(list.initialize(&database));
    ASSERT_EQ(list.items().size(), 1u);
    EXPECT_EQ(list.items()[0], FileWhiteList::Item("old", ""));
    list.clear();
    EXPECT_TRUE(list.addItem("b", "2"));
    EXPECT_TRUE(list.addItem("a", "1"));
    EXPECT_FALSE(list.addItem("a", "1"));
    EXPECT_TRUE(list.addItem("a", "0"));
    ASSERT_TRUE(list.save());
    EXPECT_EQ(query("select item_type, item_name, item_data, access_right from file_rights order by rowid;"),
              "2|other|x|0\n1|a|0|1\n1|a|1|1\n1|b|2|1");

    FileWhiteList again;
    ASSERT_TRUE(again.initialize(&database));
    EXPECT_EQ(again.items().size(), 3u);
    again.clear();
    EXPECT_TRUE(again.save());
    EXPECT_EQ(query("select count(*) from file_rights;"), "1");
    EXPECT_FALSE(FileWhiteList().initialize(nullptr));
}

TEST_F(FileWhiteListTest, FailedSaveKeepsTheOldRows) {
    FileWhiteList list;
    ASSERT_TRUE(list.initialize(&database));
    list.addItem("keep", "1");
    ASSERT_TRUE(list.save());
    query(
        "CREATE TRIGGER refuse BEFORE INSERT ON file_rights WHEN NEW.item_name = 'bad' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    list.clear();
    list.addItem("a", "1");
    list.addItem("bad", "1");
    EXPECT_FALSE(list.save());
    EXPECT_EQ(query("select item_name from file_rights;"), "keep");
}

// The stop sequence saves the list while a re-provisioning step may be
// replacing it: every save stores one whole list, the old or the new one.
TEST_F(FileWhiteListTest, ASaveDuringAReplacementStoresAWholeList) {
    FileWhiteList list;
    ASSERT_TRUE(list.initialize(&database));
    std::vector<FileWhiteList::Item> lists[2];
    for (int i = 0; i < 300; ++i) {
        lists[0].emplace_back("a" + std::to_string(i), "h");
        lists[1].emplace_back("b" + std::to_string(i), "h");
    }
    list.replaceItems(lists[0]);
    const int kSaves = 40;
    std::atomic<int> saves{0};
    std::thread replacer([&] {
        for (int round = 1; saves.load() < kSaves; ++round) list.replaceItems(lists[round % 2]);
    });
    std::set<std::string> stored;
    for (; saves.load() < kSaves; ++saves) {
        const bool saved = list.save();
        EXPECT_TRUE(saved);
        if (!saved) {
            saves = kSaves;  // ends the replacer, joined below
            break;
        }
        DbStatement count = database.createStatement(
            "select count(*), sum(item_name like 'a%'), sum(item_name like 'b%') from file_rights where item_type=1");
        const DbRow row = count.firstRow();
        stored.insert(std::to_string(row.getInt(0)) + "|" + std::to_string(row.getInt(1)) + "|" +
                      std::to_string(row.getInt(2)));
    }
    replacer.join();
    for (const std::string& table : stored) EXPECT_TRUE(table == "300|300|0" || table == "300|0|300") << table;
}

}  // namespace
