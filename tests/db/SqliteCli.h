#pragma once
// Runs the sqlite3 command-line tool on a database file, so tests inspect and
// prepare files with a second, independent SQLite client.

#include <string>
#include <vector>

#include "TestUtil.h"

namespace kvx::test {

// Output of `sqlite3 -batch <db> <sql>` (rows "|"-separated, one a line);
// throws when the tool cannot run or exits non-zero. The tool waits for a
// lock another connection holds, as the daemon or a thread of the test may
// be writing the file at that moment; the minute is only a hang guard.
inline std::string sqliteCli(const std::string& db, const std::string& sql,
                             const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv{"sqlite3", "-batch", "-cmd", ".timeout 60000"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {db, sql});
    return toolOutput(argv);
}

// The same with NULL shown as "NULL" and without the last line feed; a
// failure is returned as text.
inline std::string sqliteQuery(const std::string& database, const std::string& sql) {
    try {
        std::string text = sqliteCli(database, sql, {"-nullvalue", "NULL"});
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    } catch (const std::exception& e) {
        return std::string("sqlite3 failed: ") + e.what() + " (" + sql + ")";
    }
}

}  // namespace kvx::test
