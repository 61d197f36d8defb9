#include "SqliteCli.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "TestUtil.h"

using kvx::test::sqliteCli;

namespace {

// Whether a child of this process runs `name` and sleeps in nanosleep, as
// SQLite's busy handler does between its tries for a lock.
bool childSleeps(const std::string& name) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return false;
    bool found = false;
    while (dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream statFile("/proc/" + pid + "/stat");
        std::string stat;
        std::getline(statFile, stat);
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) != 2 || parent != getpid()) continue;
        if (stat.substr(open + 1, close - open - 1) != name) continue;
        long call = -1;
        std::ifstream("/proc/" + pid + "/syscall") >> call;
        if (call == SYS_clock_nanosleep || call == SYS_nanosleep) found = true;
    }
    closedir(proc);
    return found;
}

}  // namespace

// The daemon or a test's own thread may hold the file's write lock when a
// test looks at it: the tool waits for the lock instead of failing with
// "database is locked".
TEST(SqliteCliTest, WaitsForAnotherConnectionsWriteLock) {
    kvx::test::TempDir dir;
    const std::string db = dir.file("t.db");
    sqliteCli(db, "create table t (x)");
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "begin exclusive; insert into t values (1)", nullptr, nullptr, nullptr), SQLITE_OK);

    std::future<std::string> result = std::async(std::launch::async, [&] {
        try {
            return sqliteCli(db, "insert into t values (2); select count(*) from t");
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    });
    // The lock is held until the tool has tried it and waits, or has given up.
    EXPECT_TRUE(kvx::test::eventually([&] {
        return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready || childSleeps("sqlite3");
    }));
    EXPECT_EQ(sqlite3_exec(writer, "commit", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(writer);
    EXPECT_EQ(result.get(), "2\n");
}
