#include "db/DbSchema.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "SqliteCli.h"
#include "TestUtil.h"
#include "db/DbConnection.h"
#include "db/MainDbSchema.h"

using kvx::test::sqliteCli;

namespace {

bool allDigits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string storedInstanceId(const std::string& db) {
    return trimmed(sqliteCli(db, "select val from settings where key='instanceId';"));
}

TEST(DbSchemaSqlEquivalent, ComparesOnlyLettersDigitsAndUnderscore) {
    struct Case {
        const char* a;
        const char* b;
        bool equivalent;
    } cases[] = {
        {"CREATE TABLE t (a INTEGER)", "CREATE TABLE t (a INTEGER)", true},
        {"CREATE TABLE t (\n\ta  INTEGER\n);", "create table t(a integer)", true},
        {"CREATE TABLE \"t\" (a INTEGER DEFAULT '0')", "CREATE TABLE t (a INTEGER DEFAULT 0)", true},
        {"CREATE TABLE t (a\xC3\xA9 INTEGER)", "CREATE TABLE t (a INTEGER)", true},
        {nullptr, "", true},
        {nullptr, ";", true},
        {"CREATE TABLE t (a INTEGER)", "CREATE TABLE t (b INTEGER)", false},
        {"CREATE TABLE t (a INTEGER DEFAULT '0')", "CREATE TABLE t (a INTEGER DEFAULT '1')", false},
        {"CREATE TABLE t (a INTEGER, b TEXT)", "CREATE TABLE t (b TEXT, a INTEGER)", false},
        {"CREATE TABLE t (a INTEGER)", "CREATE TABLE t (a INTEGER NOT NULL)", false},
        {"CREATE TABLE t (a_b INTEGER)", "CREATE TABLE t (ab INTEGER)", false},
        {"CREATE TABLE t (a INTEGER)", "CREATE TABLE t (a INTEGE)", false},
        {"x", nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DbSchema::sqlEquivalent(c.a, c.b), c.equivalent) << (c.a ? c.a : "(null)") << " | " << c.b;
        EXPECT_EQ(DbSchema::sqlEquivalent(c.b, c.a), c.equivalent) << "reversed: " << (c.a ? c.a : "(null)");
    }
}

class MainSchemaTest : public ::testing::Test {
protected:
    kvx::test::TempDir dir;
    std::string db = dir.file("rights.s3db");
};

TEST_F(MainSchemaTest, FreshFileGetsTheEightTablesAndAnInstanceId) {
    {
        DbConnection conn(db);
        ASSERT_TRUE(conn.isOpen());
        EXPECT_TRUE(DbSchema::initializeSchema(conn, nullptr));
    }
    EXPECT_EQ(sqliteCli(db, "select name from sqlite_master where type='table' order by name;"),
              "device_rights\ndevices\nevent_sequence\nevents_log\nfile_rights\noffline_passwords\nsettings\n"
              "shadowing_events\nsqlite_sequence\n");
    EXPECT_EQ(sqliteCli(db,
                        "select count(*) from sqlite_master where type in ('index','view','trigger') "
                        "and name not like 'sqlite_autoindex_%';"),
              "0\n");

    std::string row = sqliteCli(db, "select key, typeof(type), length(type) from settings;");
    EXPECT_EQ(row, "instanceId|text|0\n");
    EXPECT_TRUE(allDigits(storedInstanceId(db)));

    struct stat st;
    ASSERT_EQ(stat(db.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MainSchemaTest, TablesHaveTheirColumnsInOrder) {
    { DbConnection conn(db); }
    const std::string events =
        "event_id,event_type,event_time,event_state,device_type,vendor_id,product_id,serial_number,device_right,"
        "vendor_name,product_name,computer_name,user_name,file_name,file_size,file_type,device_size,event_data,"
        "field_size,hide_notif,file_hash,";
    struct Case {
        const char* table;
        std::string columns;
    } cases[] = {
        {"device_rights",
         "device_type,vendor_id,product_id,serial_number,access_right,use_whitelist,file_types,ft_rule,user_sid,"
         "is_device_class,kind,policy_id"},
        {"devices",
         "device_type,vendor_id,product_id,serial_number,access_right,connected,vendor_name,product_name,"
         "description,device_size,user_description,device_class,device_class_name,device_instance_id,service,"
         "device_data,last_connect_time,enumerator,hardware_id,friendly_name,parent_bus,always_trust,"
         "first_connect_time,otp_code,dev_inst"},
        {"events_log", events + "sdr_log_hash_id,device_friendly_name"},
        {"shadowing_events", events + "device_friendly_name"},
        {"file_rights", "item_type,item_name,item_data,access_right"},
        {"offline_passwords", "password,time_created,device_info,is_global,is_revoked"},
        {"settings", "key,val,type"},
        {"event_sequence", "seq_name,seq_val"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            sqliteCli(db, std::string("select group_concat(name, ',') from pragma_table_info('") + c.table + "');"),
            c.columns + "\n")
            << c.table;
    }
    // The primary keys that other code relies on for "insert or replace".
    EXPECT_EQ(sqliteCli(db,
                        "select group_concat(name, ',') from (select name from pragma_table_info('device_rights')"
                        " where pk > 0 order by pk);"),
              "device_type,vendor_id,product_id,serial_number,user_sid,is_device_class,kind,policy_id\n");
    EXPECT_EQ(sqliteCli(db,
                        "insert into events_log (event_type, event_time, field_size) values (1, 'x', 0);"
                        "select event_id, event_state, hide_notif from events_log;"),
              "1|0|0\n");
}

TEST_F(MainSchemaTest, ReopeningChangesNothing) {
    { DbConnection conn(db); }
    sqliteCli(db, "insert into devices (device_type, vendor_id, product_id, serial_number) values (1, 2, 3, 'S');");
    std::string before = sqliteCli(db, "select type, name, sql from sqlite_master order by name;");
    std::string id = storedInstanceId(db);
    {
        DbConnection conn(db);
        ASSERT_TRUE(conn.isOpen());
    }
    EXPECT_EQ(sqliteCli(db, "select type, name, sql from sqlite_master order by name;"), before);
    EXPECT_EQ(storedInstanceId(db), id);
    EXPECT_EQ(sqliteCli(db, "select serial_number from devices;"), "S\n");
}

TEST_F(MainSchemaTest, TableWrittenWithOtherSpacingKeepsItsRowsAndText) {
    const std::string other =
        "create table DEVICES(device_type INTEGER NOT NULL, vendor_id INTEGER NOT NULL, product_id INTEGER NOT NULL,"
        " serial_number TEXT NOT NULL, access_right INTEGER DEFAULT 0 NOT NULL, connected INTEGER DEFAULT \"0\" "
        "NOT NULL, vendor_name TEXT NULL, product_name TEXT NULL, description TEXT NULL, device_size INTEGER "
        "DEFAULT '0' NULL, user_description TEXT NULL, device_class TEXT NULL, device_class_name TEXT NULL, "
        "device_instance_id TEXT NULL, service TEXT NULL, device_data TEXT NULL, last_connect_time TIMESTAMP NULL,"
        " enumerator TEXT NULL, hardware_id TEXT NULL, friendly_name TEXT NULL, parent_bus TEXT NULL, always_trust"
        " INTEGER NULL, first_connect_time DATETIME DEFAULT CURRENT_TIMESTAMP, otp_code TEXT NULL, dev_inst "
        "INTEGER NULL, PRIMARY KEY(device_type,vendor_id,product_id,serial_number))";
    sqliteCli(db, other +
                      "; insert into DEVICES (device_type, vendor_id, product_id, serial_number) "
                      "values (1, 2, 3, 'A'), (1, 2, 3, 'B');");
    std::string storedBefore = sqliteCli(db, "select sql from sqlite_master where name='devices';");
    { DbConnection conn(db); }
    EXPECT_EQ(sqliteCli(db, "select sql from sqlite_master where name='devices';"), storedBefore);
    EXPECT_EQ(sqliteCli(db, "select group_concat(serial_number) from devices;"), "A,B\n");
}

// A table whose stored text differs is re-created from the expected text; the
// rows whose columns still fit are copied into it.
TEST_F(MainSchemaTest, ChangedTableIsRecreatedKeepingTheRowsThatFit) {
    struct Case {
        const char* what;
        const char* table;
        std::string oldSql;
        const char* rows;
        const char* query;
        const char* expected;
    } cases[] = {
        {"an additional column is dropped, the rows stay", "events_log",
         "CREATE TABLE events_log (event_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, event_type INTEGER NOT NULL,"
         " event_time TIMESTAMP NOT NULL, field_size INTEGER NOT NULL, file_name TEXT, extra TEXT)",
         "insert into events_log (event_type, event_time, field_size, file_name, extra) values "
         "(5, '2024-01-01 00:00:00', 3, 'a.txt', 'x'), (6, '2024-01-02 00:00:00', 4, 'b.txt', 'y');",
         "select event_id, event_type, event_time, event_state, field_size, file_name from events_log;",
         "1|5|2024-01-01 00:00:00|0|3|a.txt\n2|6|2024-01-02 00:00:00|0|4|b.txt\n"},
        {"another default keeps the values stored", "devices",
         "CREATE TABLE devices (device_type INTEGER NOT NULL, vendor_id INTEGER NOT NULL, product_id INTEGER NOT "
         "NULL, serial_number TEXT NOT NULL, access_right INTEGER DEFAULT '5' NOT NULL, "
         "PRIMARY KEY (device_type, vendor_id, product_id, serial_number))",
         "insert into devices (device_type, vendor_id, product_id, serial_number) values (1, 2, 3, 'S');",
         "select serial_number, access_right, connected from devices;", "S|5|0\n"},
        {"rows missing a new NOT NULL column cannot fit", "events_log",
         "CREATE TABLE events_log (event_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, event_type INTEGER NOT NULL,"
         " event_time TIMESTAMP NOT NULL)",
         "insert into events_log (event_type, event_time) values (5, 'x');", "select count(*) from events_log;", "0\n"},
        {"rows breaking the new primary key are skipped", "offline_passwords",
         "CREATE TABLE offline_passwords (password TEXT NOT NULL, time_created INTEGER NOT NULL)",
         "insert into offline_passwords values ('p1', 1), ('p1', 2), ('p2', 3);",
         "select password, time_created, is_global from offline_passwords order by password;", "p1|1|0\np2|3|0\n"},
        {"no shared column leaves the table empty", "file_rights", "CREATE TABLE file_rights (other TEXT)",
         "insert into file_rights values ('z');", "select count(*) from file_rights;", "0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvx::test::TempDir caseDir;
        std::string file = caseDir.file("rights.s3db");
        sqliteCli(file, c.oldSql + ";" + c.rows);
        {
            DbConnection conn(file);
            ASSERT_TRUE(conn.isOpen());
        }
        std::string stored =
            sqliteCli(file, std::string("select sql from sqlite_master where name='") + c.table + "';");
        const DbSchemaObject* entry = kMainDbSchema;
        while (entry->name && std::string(entry->name) != c.table) ++entry;
        ASSERT_NE(entry->name, nullptr);
        EXPECT_TRUE(DbSchema::sqlEquivalent(stored.c_str(), entry->sql)) << stored;
        EXPECT_EQ(sqliteCli(file, c.query), c.expected);
        EXPECT_EQ(sqliteCli(file, "select count(*) from sqlite_temp_master;"), "0\n");
    }
}

TEST_F(MainSchemaTest, RecreatedEventsLogNeverReusesAnEventId) {
    sqliteCli(db,
              "CREATE TABLE events_log (event_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, event_type INTEGER NOT "
              "NULL, event_time TIMESTAMP NOT NULL, field_size INTEGER NOT NULL, extra TEXT);"
              "insert into events_log (event_type, event_time, field_size) values (1, 't', 0), (2, 't', 0);"
              "update sqlite_sequence set seq = 100 where name = 'events_log';");
    DbConnection conn(db);
    ASSERT_TRUE(conn.executeUpdate("insert into events_log (event_type, event_time, field_size) values (3, 't', 0)"));
    EXPECT_EQ(conn.lastInsertRowId(), 101);
    EXPECT_EQ(sqliteCli(db, "select group_concat(event_id) from events_log;"), "1,2,101\n");
}

TEST_F(MainSchemaTest, InstanceIdIsReplacedOnlyWhenMissingOrNotAllDigits) {
    struct Case {
        const char* what;
        const char* setup;
        const char* kept;  // the id expected to survive, or null for a new one
    } cases[] = {
        {"row deleted", "delete from settings;", nullptr},
        {"empty value", "update settings set val='' where key='instanceId';", nullptr},
        {"a letter in it", "update settings set val='123a5' where key='instanceId';", nullptr},
        {"a blank in it", "update settings set val=' 12345' where key='instanceId';", nullptr},
        {"digits", "update settings set val='0012345' where key='instanceId';", "0012345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvx::test::TempDir caseDir;
        std::string file = caseDir.file("rights.s3db");
        { DbConnection conn(file); }
        sqliteCli(file, c.setup);
        std::string before = storedInstanceId(file);
        std::string fromApi;
        {
            DbConnection conn(file);
            ASSERT_TRUE(DbSchema::ensureInstallInstanceId(conn, fromApi));
        }
        std::string after = storedInstanceId(file);
        EXPECT_EQ(fromApi, after);
        EXPECT_EQ(sqliteCli(file, "select count(*), length(type) from settings;"), "1|0\n");
        if (c.kept) {
            EXPECT_EQ(after, c.kept);
        } else {
            EXPECT_TRUE(allDigits(after)) << after;
            EXPECT_NE(after, before);
            EXPECT_LE(after.size(), 20u);
        }
    }
}

class CustomSchemaTest : public ::testing::Test {
protected:
    kvx::test::TempDir dir;
    std::string db = dir.file("jobs.db");
};

const DbSchemaObject kJobsSchema[] = {
    {"job", "table", "CREATE TABLE job (id INTEGER PRIMARY KEY, name TEXT NOT NULL, size INTEGER DEFAULT 0)"},
    {"idx_job_name", "index", "CREATE INDEX idx_job_name ON job (name)"},
    {"job_view", "view", "CREATE VIEW job_view AS SELECT name FROM job WHERE size > 0"},
    {nullptr, nullptr, nullptr},
};

TEST_F(CustomSchemaTest, CreatesObjectsInOrderWithoutAnInstanceId) {
    {
        DbConnection conn(db, kJobsSchema);
        ASSERT_TRUE(conn.isOpen());
    }
    EXPECT_EQ(sqliteCli(db, "select type, name from sqlite_master order by rowid;"),
              "table|job\nindex|idx_job_name\nview|job_view\n");
}

TEST_F(CustomSchemaTest, ChangedTableAndIndexAreRecreatedAroundTheKeptRows) {
    sqliteCli(db,
              "CREATE TABLE job (id INTEGER PRIMARY KEY, name TEXT NOT NULL, size INTEGER DEFAULT 1);"
              "CREATE INDEX idx_job_name ON job (size);"
              "CREATE VIEW job_view AS SELECT name FROM job WHERE size > 0;"
              "insert into job (name, size) values ('a', 0), ('b', 7);");
    {
        DbConnection conn(db, kJobsSchema);
        EXPECT_TRUE(DbSchema::initializeSchema(conn, kJobsSchema));
    }
    EXPECT_EQ(sqliteCli(db, "select sql from sqlite_master where name='idx_job_name';"),
              "CREATE INDEX idx_job_name ON job (name)\n");
    EXPECT_EQ(sqliteCli(db, "select * from job_view;"), "b\n");
    EXPECT_EQ(sqliteCli(db, "select id, name, size from job order by id;"), "1|a|0\n2|b|7\n");
}

TEST_F(CustomSchemaTest, FailedRecreationLeavesTheOldTableAndItsRows) {
    const DbSchemaObject broken[] = {
        {"job", "table", "CREATE TABLE job (id INTEGER PRIMARY KEY, name TEXT, name TEXT)"},  // duplicate column
        {nullptr, nullptr, nullptr},
    };
    sqliteCli(db, "CREATE TABLE job (id INTEGER PRIMARY KEY, name TEXT); insert into job (name) values ('kept');");
    std::string before = sqliteCli(db, "select sql from sqlite_master;");
    DbConnection conn(db, broken);
    ASSERT_TRUE(conn.isOpen());
    EXPECT_FALSE(DbSchema::initializeSchema(conn, broken));
    EXPECT_EQ(sqliteCli(db, "select sql from sqlite_master;"), before);
    EXPECT_EQ(sqliteCli(db, "select name from job;"), "kept\n");
}

TEST_F(CustomSchemaTest, ObjectOfAnotherTypeUnderTheNameCountsAsFailure) {
    // DROP table on a view fails, and so does the CREATE after it.
    sqliteCli(db, "CREATE VIEW job AS SELECT 1 AS id;");
    DbConnection conn(db, kJobsSchema);
    EXPECT_FALSE(DbSchema::initializeSchema(conn, kJobsSchema));
    EXPECT_EQ(sqliteCli(db, "select type from sqlite_master where name='job';"), "view\n");
}

TEST_F(CustomSchemaTest, EmptySchemaTableChecksNothing) {
    const DbSchemaObject none[] = {{nullptr, nullptr, nullptr}};
    DbConnection conn(db, none);
    ASSERT_TRUE(conn.isOpen());
    EXPECT_TRUE(DbSchema::initializeSchema(conn, none));
    EXPECT_EQ(sqliteCli(db, "select count(*) from sqlite_master;"), "0\n");
}

TEST(DbSchemaClosedConnection, ReportsFailure) {
    kvx::test::TempDir dir;
    DbConnection conn(dir.file("missing/dir/x.db"), kJobsSchema);
    EXPECT_FALSE(conn.isOpen());
    EXPECT_FALSE(DbSchema::initializeSchema(conn, kJobsSchema));
    std::string id = "old";
    EXPECT_FALSE(DbSchema::ensureInstallInstanceId(conn, id));
    bool mismatch = true;
    EXPECT_FALSE(DbSchema::tableMatches(conn, "job", "x", mismatch));
    EXPECT_FALSE(mismatch);
}

}  // namespace
