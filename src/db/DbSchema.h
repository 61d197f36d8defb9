#pragma once
// Schema check of an SQLite database against a table of expected objects.
//
// There is no schema version: the stored CREATE statement of each object is
// compared with the expected one (letters, digits and '_' only, case folded)
// and an object that differs is dropped and created again. A table that is
// re-created keeps the rows that fit it: the columns that the old and the new
// table share are copied back, rows that break a constraint of the new table
// are skipped, and an AUTOINCREMENT sequence never goes back. A re-creation
// that fails leaves the old object as it was.

#include <string>

class DbConnection;

// One entry of a schema table. A schema table is a constant array ended by an
// entry whose name is null; entries are created in order (an index after its
// table).
struct DbSchemaObject {
    const char* name;  // as SQLite stores it in sqlite_master.name
    const char* type;  // "table", "index" or "view"
    const char* sql;   // the complete CREATE statement
};

class DbSchema {
public:
    // Brings the database in line with `schema`; nullptr selects the main
    // schema table, after whose check the install instance id is ensured (its
    // result is not counted). True when no DROP, CREATE or row copy failed.
    static bool initializeSchema(DbConnection& connection, const DbSchemaObject* schema);

    // True when an object named `name` exists; `mismatch` is set when its
    // stored SQL is not equivalent to `expectedSql`.
    static bool tableMatches(DbConnection& connection, const char* name, const char* expectedSql, bool& mismatch);

    // Equal sequences of [A-Za-z0-9_], compared case-insensitively; null
    // reads as "".
    static bool sqlEquivalent(const char* a, const char* b);

    // The "instanceId" row of the table settings: kept when it is all
    // digits, else a new random unsigned 64-bit number in decimal is stored.
    // True when the id existed or was stored.
    static bool ensureInstallInstanceId(DbConnection& connection, std::string& id);
};
