#pragma once
// Runs the sqlite3 command-line tool on a database file, so tests inspect and
// prepare files with a second, independent SQLite client.

#include <string>

#include "TestUtil.h"

namespace kvx::test {

// Output of `sqlite3 -batch <db> <sql>` (rows "|"-separated, one a line);
// throws when the tool cannot run or exits non-zero.
inline std::string sqliteCli(const std::string& db, const std::string& sql) {
    return toolOutput({"sqlite3", "-batch", db, sql});
}

}  // namespace kvx::test
