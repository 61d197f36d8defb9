// The persistent scan cache's database as the running daemon leaves it.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>

#include "DaemonTest.h"

using namespace kvx::test;

namespace {

const char kDiscoveryDb[] = "/opt/quorvex/share/apps/kvx-client/discovery.db";

// "type|name" of every object that is not SQLite's own, in creation order.
std::string schemaObjects(const char* path) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid",
                               -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                out += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
                out += "|";
                out += reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
                out += "\n";
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return out;
}

using DataAtRestE2ETest = DaemonTest;

}  // namespace

TEST_F(DataAtRestE2ETest, StartLeavesAPrivateDiscoveryDatabaseAndStopEndsTheCache) {
    startDaemon();
    struct stat st;
    ASSERT_EQ(stat(kDiscoveryDb, &st), 0) << log();
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    const std::string objects =
        "table|file_obj\n"
        "index|idx_file_obj_hash_key\n"
        "index|idx_file_obj_content_hash\n"
        "table|file_obj_value\n"
        "index|idx_file_obj_value_file_id\n";
    EXPECT_EQ(schemaObjects(kDiscoveryDb), objects);

    EXPECT_EQ(stopDaemon(), 0);
    EXPECT_TRUE(missingInOrder(logSinceStart(), {"Requesting stop of the PersistentScanCache service"}).empty())
        << logSinceStart();
    // A second start finds the file as it is.
    startDaemon();
    EXPECT_EQ(schemaObjects(kDiscoveryDb), objects);
    EXPECT_EQ(stopDaemon(), 0);
}
