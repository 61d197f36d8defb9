// "scan_jobs.db": its eight objects, times in UTC, empty texts for absent
// values, and files whose stored statements drifted.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ScanJobTestSupport.h"

using namespace kvx::test;
using kvx::ScanJobManager;

namespace {

std::string normalized(const std::string& sql) {
    std::string out;
    for (char c : sql)
        if (isalnum(static_cast<unsigned char>(c)) || c == '_') out += static_cast<char>(tolower(c));
    return out;
}

std::string seededFileActionsTable(const std::string& comment) {
    return "CREATE TABLE file_actions (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, obj_id INTEGER NOT NULL, "
           "/* references id in cap_file */ action TEXT NOT NULL, /* action text */ obj_name TEXT, "
           "/* file name affected by this action */ header_hmac TEXT, /* " +
           comment + " */ parameters TEXT DEFAULT NULL);";
}

}  // namespace

TEST(ScanJobDbTest, NewFileHoldsTheEightObjectsOwnerOnly) {
    ScanJobHarness h;
    h.make();
    const std::string objects =
        h.query("select name || '|' || type from sqlite_master where name not like 'sqlite_%' order by rowid");
    EXPECT_EQ(objects,
              "cap_file|table\nidx_cap_file_hash_key|index\ncap_threat|table\nscan_job|table\ndr_action|table\n"
              "file_actions|table\nuser_remediation_view|view\nuser_remediation_history|view\n");
    for (const DbSchemaObject* o = kvx::kScanJobSchema; o->name; ++o) {
        const std::string stored = h.query(std::string("select sql from sqlite_master where name='") + o->name + "'");
        EXPECT_EQ(normalized(stored), normalized(o->sql)) << o->name;
    }
    struct stat st;
    ASSERT_EQ(stat(h.db().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ScanJobDbTest, DriftedStatements) {
    struct Case {
        const char* name;
        std::string createSql;
        bool rebuilt;
    } cases[] = {
        {"re-spaced", seededFileActionsTable("file name affected by this action"), false},
        {"other comment words", seededFileActionsTable("hmac of the header"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanJobHarness h;
        // Re-spaced: every blank doubled and line breaks added.
        std::string sql = c.createSql;
        if (!c.rebuilt) {
            std::string spaced;
            for (char ch : sql) spaced += ch == ' ' ? std::string("  \n ") : std::string(1, ch);
            sql = spaced;
        }
        sqlite(h.db(), sql +
                           "insert into file_actions (obj_id, action, obj_name, header_hmac, parameters) values "
                           "(7, '1', '/home/u/a.kvx_encrypted', 'ab', ''), (9, '1', '/home/u/b.kvx_encrypted', "
                           "'cd', 'L');");
        LogCapture log;
        h.make();
        EXPECT_EQ(h.query("select obj_id, obj_name, header_hmac, parameters from file_actions order by id"),
                  "7|/home/u/a.kvx_encrypted|ab|\n9|/home/u/b.kvx_encrypted|cd|L\n");
        EXPECT_EQ(log.has("Table: file_actions does not match"), c.rebuilt) << log.text();
        EXPECT_EQ(log.has("Table: file_actions kept 2 of 2 rows"), c.rebuilt) << log.text();
        const std::string stored = h.query("select sql from sqlite_master where name='file_actions'");
        EXPECT_EQ(normalized(stored) == normalized(kvx::kScanJobSchema[5].sql), true);
    }
}

// A file whose cap_file has no identity column keeps its rows, ids, index
// and views; a kept row has no identity, so it holds for no file.
TEST(ScanJobDbTest, FileRowsWithoutIdentityAreKept) {
    ScanJobHarness h;
    sqlite(h.db(),
           "CREATE TABLE cap_file (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, hash_key INTEGER NOT NULL, "
           "file_name TEXT NOT NULL, last_write_time TIMESTAMP NOT NULL, file_size INTEGER, device_number INTEGER, "
           "file_attributes INTEGER, owner TEXT DEFAULT NULL, content_hash TEXT DEFAULT NULL, "
           "scan_count INTEGER DEFAULT 0, /* how many times was this scanned */ "
           "scan_job_id INTEGER NOT NULL, /* references id in scan_job last job which found this file */ "
           "threat_count INTEGER DEFAULT 0, /* no. of threats found */ scan_date TIMESTAMP DEFAULT NULL);"
           "CREATE INDEX idx_cap_file_hash_key ON cap_file (hash_key);"
           "insert into cap_file (id, hash_key, file_name, last_write_time, file_size, content_hash, scan_count, "
           "scan_job_id, threat_count) values (4, 1, '/home/u/a.txt', '2024-01-01 00:00:00', 16, 'abc', 1, 1, 1);");
    LogCapture log;
    h.make();
    EXPECT_TRUE(log.has("Table: cap_file kept 1 of 1 rows")) << log.text();
    EXPECT_EQ(h.query("select id, file_name, content_hash, quote(file_identity) from cap_file"),
              "4|/home/u/a.txt|abc|NULL\n");
    EXPECT_EQ(h.query("select count(*) from sqlite_master where name = 'idx_cap_file_hash_key'"), "1\n");
    h.query("insert into cap_threat (file_id, threat_name, matched_text) values (4, 'ssn/us', 'XXXXXXX6379')");
    EXPECT_EQ(h.query("select file_name, threat_name from user_remediation_view"), "/home/u/a.txt|ssn/us\n");
}

TEST(ScanJobDbTest, RowsHoldUtcTimesAndEmptyTexts) {
    ScanJobHarness h;
    ScanJobManager& m = h.make();
    const std::string before = toolOutput({"date", "-u", "+%Y-%m-%d %H:%M"});
    setenv("TZ", "UTC+14", 1);
    tzset();
    const int64_t job = m.addJob("H1");
    ASSERT_GT(job, 0);
    ASSERT_TRUE(m.setJobStatus(job, ScanJobManager::kStatusDiscovery));
    ASSERT_TRUE(m.addFileAction("12", "3", 0, "/home/u/x", 0, "", "", ""));
    unsetenv("TZ");
    tzset();
    const std::string after = toolOutput({"date", "-u", "+%Y-%m-%d %H:%M"});
    const std::string row = h.query("select date_received, quote(date_finished), status from scan_job");
    EXPECT_TRUE(row.substr(0, 16) == before.substr(0, 16) || row.substr(0, 16) == after.substr(0, 16)) << row;
    EXPECT_NE(row.find("|''|1"), std::string::npos) << row;
    EXPECT_EQ(h.query("select quote(start_at), quote(parameters), quote(sdr_log_hash_id), completed, origin from "
                      "dr_action"),
              "''|''|''|0|0\n");
    ASSERT_TRUE(m.setJobStatus(job, ScanJobManager::kStatusDone));
    EXPECT_EQ(h.query("select length(date_finished) from scan_job"), "19\n");

    // Completed actions without a start time are purged; pending ones stay.
    h.query("update dr_action set completed=1");
    ASSERT_TRUE(m.addFileAction("13", "1", 0, "/home/u/y", 0, "", "", "LH"));
    ASSERT_TRUE(m.purgeCompletedActions());
    EXPECT_EQ(h.query("select obj_id, completed from dr_action"), "13|0\n");
}

TEST(ScanJobDbTest, ClearingEmptiesEverythingAndNumbersGoOn) {
    ScanJobHarness h;
    ScanJobManager& m = h.make();
    const int64_t first = m.addJob("H1");
    h.query(
        "insert into cap_file (hash_key, file_name, last_write_time, scan_job_id, threat_count) values (1, "
        "'/a', 't', 1, 1); insert into cap_threat (file_id, threat_name, matched_text) values (1, 'ssn/us', "
        "'XXXXXXX6379'); insert into file_actions (obj_id, action) values (1, '1');");
    m.addFileAction("1", "2", 0, "/a", 0, "", "", "");
    ASSERT_EQ(h.query("select count(*) from user_remediation_view"), "1\n");
    ASSERT_TRUE(m.clearAllTables());
    EXPECT_EQ(h.query("select (select count(*) from user_remediation_view) + (select count(*) from "
                      "user_remediation_history) + (select count(*) from dr_action where completed=0) + (select "
                      "count(*) from cap_file) + (select count(*) from file_actions)"),
              "0\n");
    EXPECT_EQ(m.addJob("H1"), first + 1);
}
