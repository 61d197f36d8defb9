#include "db/DbSchema.h"

#include <sqlite3.h>
#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "db/DbConnection.h"
#include "db/MainDbSchema.h"
#include "util/Logger.h"

namespace {

const char kSavepoint[] = "kvx_schema_check";
const char kRowsCopy[] = "kvx_schema_rows";

bool isSignificant(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// An identifier as a quoted SQL name.
std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::vector<std::string> columnNames(DbConnection& db, const char* schemaName, const std::string& table) {
    std::vector<std::string> names;
    DbStatement st = db.createStatement("select name from pragma_table_info(?1, ?2);");
    if (!st.bindString(1, table, true) || !st.bindText(2, schemaName, -1, true)) return names;
    for (DbStatement::iterator it = st.begin(); it != st.end(); ++it) names.emplace_back((*it).getText(0));
    return names;
}

int64_t countRows(DbConnection& db, const std::string& qualifiedTable) {
    DbStatement st = db.createStatement("select count(*) from " + qualifiedTable + ";");
    DbRow row = st.firstRow();
    return row.isNull() ? -1 : row.getInt64(0);
}

bool hasSequenceTable(DbConnection& db) {
    DbStatement st = db.createStatement("select 1 from sqlite_master where name='sqlite_sequence';");
    return !st.firstRow().isNull();
}

// The AUTOINCREMENT counter of `table`, or -1 when there is none.
int64_t readSequence(DbConnection& db, const char* table) {
    if (!hasSequenceTable(db)) return -1;
    DbStatement st = db.createStatement("select seq from sqlite_sequence where name=?;");
    if (!st.bindText(1, table, -1, true)) return -1;
    DbRow row = st.firstRow();
    return row.isNull() ? -1 : row.getInt64(0);
}

// Raises the re-created table's counter back to `seq`, so ids already given
// out (and deleted since) are never handed out again.
bool restoreSequence(DbConnection& db, const DbSchemaObject& entry, int64_t seq) {
    std::string lower = entry.sql;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (seq <= 0 || lower.find("autoincrement") == std::string::npos || !hasSequenceTable(db)) return true;
    if (readSequence(db, entry.name) < 0) {
        DbStatement ins = db.createStatement("insert into sqlite_sequence (name, seq) values (?1, ?2);");
        return ins.bindText(1, entry.name, -1, true) && ins.bindInt64(2, seq) && ins.execute();
    }
    DbStatement up = db.createStatement("update sqlite_sequence set seq=?2 where name=?1 and seq<?2;");
    return up.bindText(1, entry.name, -1, true) && up.bindInt64(2, seq) && up.execute();
}

// Copies the columns that the saved rows and the re-created table share;
// rows that break a constraint of the new table are skipped.
bool copyRowsBack(DbConnection& db, const DbSchemaObject& entry, int64_t savedRows) {
    std::vector<std::string> oldColumns = columnNames(db, "temp", kRowsCopy);
    std::string columns;
    for (const std::string& name : columnNames(db, "main", entry.name)) {
        for (const std::string& old : oldColumns) {
            if (strcasecmp(old.c_str(), name.c_str()) == 0) {
                columns += (columns.empty() ? "" : ", ") + quoted(name);
                break;
            }
        }
    }
    if (columns.empty()) {
        KVX_LOG_WARN("Table: %s shares no column with its old form; %lld rows dropped", entry.name,
                     static_cast<long long>(savedRows));
        return true;
    }
    std::string target = "main." + quoted(entry.name);
    if (!db.executeUpdate("insert or ignore into " + target + " (" + columns + ") select " + columns + " from temp." +
                          quoted(kRowsCopy) + ";")) {
        return false;
    }
    int64_t kept = countRows(db, target);
    KVX_LOG_INFO("Table: %s kept %lld of %lld rows", entry.name, static_cast<long long>(kept),
                 static_cast<long long>(savedRows));
    return true;
}

// Drops and creates one object whose stored SQL differs, keeping a table's
// rows. Returns the number of failures; after any failure the old object is
// left as it was.
int recreateObject(DbConnection& db, const DbSchemaObject& entry) {
    if (!db.executeUpdate(std::string("SAVEPOINT ") + kSavepoint + ";")) return 1;

    bool isTable = entry.type && strcasecmp(entry.type, "table") == 0;
    int64_t savedRows = -1;
    int64_t seq = -1;
    if (isTable) {
        seq = readSequence(db, entry.name);
        db.executeUpdate(std::string("drop table if exists temp.") + quoted(kRowsCopy) + ";");
        if (db.executeUpdate(std::string("create temp table ") + quoted(kRowsCopy) + " as select * from main." +
                             quoted(entry.name) + ";")) {
            savedRows = countRows(db, std::string("temp.") + quoted(kRowsCopy));
        } else {
            KVX_LOG_WARN("Rows of table %s cannot be read; it is re-created empty", entry.name);
        }
    }

    int failures = 0;
    if (!db.executeUpdate(std::string("DROP ") + (entry.type ? entry.type : "") + " " + entry.name)) ++failures;
    if (!db.executeUpdate(entry.sql)) {
        ++failures;
        KVX_LOG_ERROR("Failed to create table: %s", entry.name);
    } else if (savedRows >= 0) {
        if (!copyRowsBack(db, entry, savedRows) || !restoreSequence(db, entry, seq)) {
            ++failures;
            KVX_LOG_ERROR("Failed to keep the rows of table: %s", entry.name);
        }
    }
    if (savedRows >= 0 && failures == 0) {
        db.executeUpdate(std::string("drop table temp.") + quoted(kRowsCopy) + ";");
    }

    if (failures > 0) {
        db.executeUpdate(std::string("ROLLBACK TO ") + kSavepoint + ";");
        db.executeUpdate(std::string("RELEASE ") + kSavepoint + ";");
        return failures;
    }
    if (!db.executeUpdate(std::string("RELEASE ") + kSavepoint + ";")) {
        db.executeUpdate(std::string("ROLLBACK TO ") + kSavepoint + ";");
        db.executeUpdate(std::string("RELEASE ") + kSavepoint + ";");
        return 1;
    }
    KVX_LOG_INFO("Created table: %s", entry.name);
    return 0;
}

}  // namespace

bool DbSchema::initializeSchema(DbConnection& connection, const DbSchemaObject* schema) {
    bool mainSchema = schema == nullptr || schema == kMainDbSchema;
    if (!schema) schema = kMainDbSchema;

    int failures = 0;
    for (const DbSchemaObject* entry = schema; entry->name; ++entry) {
        bool mismatch = false;
        bool exists = tableMatches(connection, entry->name, entry->sql, mismatch);
        if (exists && !mismatch) continue;
        if (exists) {
            KVX_LOG_WARN("Table: %s does not match", entry->name);
            failures += recreateObject(connection, *entry);
            continue;
        }
        if (connection.executeUpdate(entry->sql)) {
            KVX_LOG_INFO("Created table: %s", entry->name);
        } else {
            ++failures;
            KVX_LOG_ERROR("Failed to create table: %s", entry->name);
        }
    }
    if (mainSchema) {
        std::string id;
        ensureInstallInstanceId(connection, id);
    }
    return failures == 0;
}

bool DbSchema::tableMatches(DbConnection& connection, const char* name, const char* expectedSql, bool& mismatch) {
    mismatch = false;
    DbStatement st = connection.createStatement("select m.sql from sqlite_master m where m.name=?;");
    if (st.isNull() || !st.bindText(1, name, -1, true)) return false;
    DbRow row = st.firstRow();
    if (row.isNull()) return false;
    mismatch = !sqlEquivalent(row.getText(0), expectedSql);
    return true;
}

bool DbSchema::sqlEquivalent(const char* a, const char* b) {
    if (!a) a = "";
    if (!b) b = "";
    for (;;) {
        while (*a && !isSignificant(static_cast<unsigned char>(*a))) ++a;
        while (*b && !isSignificant(static_cast<unsigned char>(*b))) ++b;
        if (!*a || !*b) return !*a && !*b;
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
        ++a;
        ++b;
    }
}

bool DbSchema::ensureInstallInstanceId(DbConnection& connection, std::string& id) {
    id.clear();
    {
        DbStatement st = connection.createStatement("select val, type from settings where key='instanceId'");
        for (DbStatement::iterator it = st.begin(); it != st.end(); ++it) id = (*it).getText(0);
    }
    if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos) return true;

    uint64_t value = 0;
    sqlite3_randomness(sizeof(value), &value);
    char text[32];
    snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(value));
    id = text;

    DbStatement ins = connection.createStatement("insert or replace into settings (key,val,type) values (?,?,?);");
    bool ok = ins.bindText(1, "instanceId", -1, true) && ins.bindString(2, id, true) && ins.bindText(3, "", 0, true) &&
              ins.execute();
    KVX_LOG_INFO("DB instance ID initialized to: %s", id.c_str());
    return ok;
}
