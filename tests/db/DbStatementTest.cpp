#include "db/DbStatement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SqliteCli.h"
#include "TestUtil.h"
#include "db/DbConnection.h"

using kvx::test::sqliteCli;

namespace {

const DbSchemaObject kValueSchema[] = {
    {"v", "table", "CREATE TABLE v (id INTEGER PRIMARY KEY, x)"},
    {nullptr, nullptr, nullptr},
};

class DbStatementTest : public ::testing::Test {
protected:
    kvx::test::TempDir dir;
    std::string path = dir.file("values.db");
    DbConnection conn{path, kValueSchema};
};

// A second thread that asks for the connection once. Whether it got in tells
// whether the lock was free.
class Contender {
public:
    explicit Contender(DbConnection& conn)
        : m_thread([this, &conn] {
              conn.lastInsertRowId();
              m_entered = true;
          }) {}
    ~Contender() {
        if (m_thread.joinable()) m_thread.join();
    }
    // True when the thread has not got in after a grace period.
    bool stillBlocked() {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return !m_entered;
    }
    bool finish() {
        m_thread.join();
        return m_entered;
    }
    bool entered() const { return m_entered; }

private:
    std::atomic<bool> m_entered{false};
    std::thread m_thread;
};

TEST_F(DbStatementTest, BoundValuesReadBackUnchanged) {
    static const char kShort[] = "abcdef";
    static const std::string kUtf8 = "f\xC3\xBCr";
    struct Case {
        const char* what;
        std::function<bool(DbStatement&)> bind;
        const char* type;
        const char* text;
    } cases[] = {
        {"int", [](DbStatement& s) { return s.bindInt(1, -5); }, "integer", "-5"},
        {"int64 max", [](DbStatement& s) { return s.bindInt64(1, LLONG_MAX); }, "integer", "9223372036854775807"},
        {"int64 min", [](DbStatement& s) { return s.bindInt64(1, LLONG_MIN); }, "integer", "-9223372036854775808"},
        {"copied text", [](DbStatement& s) { return s.bindText(1, "it's; drop table v", -1, true); }, "text",
         "it's; drop table v"},
        {"text of a given length, not copied", [](DbStatement& s) { return s.bindText(1, kShort, 3, false); }, "text",
         "abc"},
        {"empty string", [](DbStatement& s) { return s.bindString(1, std::string(), true); }, "text", ""},
        {"null pointer", [](DbStatement& s) { return s.bindText(1, nullptr, -1, true); }, "text", ""},
        {"utf-8 string, not copied", [](DbStatement& s) { return s.bindString(1, kUtf8, false); }, "text",
         "f\xC3\xBCr"},
        {"time in UTC", [](DbStatement& s) { return s.bindTime(1, 1709622489, false); }, "text", "2024-03-05 07:08:09"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(conn.executeUpdate("delete from v"));
        {
            DbStatement ins = conn.createStatement("insert into v (x) values (?)");
            ASSERT_TRUE(c.bind(ins));
            ASSERT_TRUE(ins.execute());
        }
        DbStatement sel = conn.createStatement("select typeof(x), x from v");
        DbRow row = sel.firstRow();
        ASSERT_FALSE(row.isNull());
        EXPECT_STREQ(row.getText(0), c.type);
        EXPECT_STREQ(row.getText(1), c.text);
    }
}

TEST_F(DbStatementTest, TimeIsBoundInLocalTimeOnRequest) {
    const char* oldTz = getenv("TZ");
    std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "KVX-2", 1);  // two hours east of UTC, no daylight saving
    tzset();
    {
        DbStatement st = conn.createStatement("select ?, ?");
        ASSERT_TRUE(st.bindTime(1, 1709622489, true));
        ASSERT_TRUE(st.bindTime(2, 1709622489, false));
        DbRow row = st.firstRow();
        EXPECT_STREQ(row.getText(0), "2024-03-05 09:08:09");
        EXPECT_STREQ(row.getText(1), "2024-03-05 07:08:09");
    }
    if (oldTz) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST_F(DbStatementTest, BindingOutsideTheParametersFails) {
    DbStatement st = conn.createStatement("insert into v (x) values (?)");
    EXPECT_FALSE(st.bindInt(0, 1));
    EXPECT_FALSE(st.bindInt64(2, 1));
    EXPECT_FALSE(st.bindString(2, "x", true));
}

TEST_F(DbStatementTest, ExecuteIsTrueOnlyWhenTheStatementFinished) {
    ASSERT_TRUE(conn.executeUpdate("insert into v (id, x) values (1, 'a')"));
    struct Case {
        const char* sql;
        bool result;
    } cases[] = {
        {"insert into v (x) values ('b')", true},
        {"update v set x = 'c' where id = 99", true},
        {"select x from v", false},                // returns a row
        {"insert into v (id) values (1)", false},  // duplicate key
    };
    for (const Case& c : cases) {
        DbStatement st = conn.createStatement(c.sql);
        ASSERT_FALSE(st.isNull()) << c.sql;
        EXPECT_EQ(st.execute(), c.result) << c.sql;
    }
}

TEST_F(DbStatementTest, ResetRunsAgainWithTheSameBindings) {
    DbStatement st = conn.createStatement("insert into v (x) values (?)");
    ASSERT_TRUE(st.bindString(1, "same", true));
    ASSERT_TRUE(st.execute());
    ASSERT_TRUE(st.reset());
    ASSERT_TRUE(st.execute());
    ASSERT_TRUE(st.reset());
    ASSERT_TRUE(st.bindString(1, "other", true));
    ASSERT_TRUE(st.execute());
    st.close();
    EXPECT_EQ(sqliteCli(path, "select group_concat(x) from v order by id;"), "same,same,other\n");
    EXPECT_EQ(conn.lastInsertRowId(), 3);
}

TEST_F(DbStatementTest, IteratesRowsAndReadsColumns) {
    ASSERT_TRUE(conn.executeUpdate("insert into v (x) values (10), ('text'), (NULL), (5000000000)"));
    DbStatement st = conn.createStatement("select id, x from v order by id");
    EXPECT_EQ(st.columnCount(), 2);
    std::vector<std::string> seen;
    for (DbStatement::iterator it = st.begin(); it != st.end(); ++it) {
        DbRow row = *it;
        EXPECT_EQ(row.columnCount(), 2);
        seen.push_back(std::to_string(row.getInt(0)) + ":" + row.getText(1) + ":" + std::to_string(row.getInt64(1)));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1:10:10", "2:text:0", "3::0", "4:5000000000:5000000000"}));
}

TEST_F(DbStatementTest, EmptyResultAndNullRow) {
    DbStatement st = conn.createStatement("select x from v");
    EXPECT_TRUE(st.begin() == st.end());
    DbStatement again = conn.createStatement("select x from v");
    DbRow row = again.firstRow();
    EXPECT_TRUE(row.isNull());
    EXPECT_EQ(row.columnCount(), 0);
    EXPECT_EQ(row.getInt(0), 0);
    EXPECT_EQ(row.getInt64(0), 0);
    EXPECT_STREQ(row.getText(0), "");
}

TEST_F(DbStatementTest, LengthLimitsThePreparedText) {
    const char sql[] = "select 42; this is not sql";
    DbStatement st = conn.createStatement(sql, 9);
    ASSERT_FALSE(st.isNull());
    EXPECT_EQ(st.firstRow().getInt(0), 42);
}

TEST_F(DbStatementTest, StatementsNestOnOneThread) {
    ASSERT_TRUE(conn.executeUpdate("insert into v (x) values (1), (2), (3)"));
    DbStatement rows = conn.createStatement("select id, x from v order by id");
    for (DbStatement::iterator it = rows.begin(); it != rows.end(); ++it) {
        DbStatement up = conn.createStatement("update v set x = ? where id = ?");
        ASSERT_TRUE(up.bindInt(1, (*it).getInt(1) * 10));
        ASSERT_TRUE(up.bindInt64(2, (*it).getInt64(0)));
        ASSERT_TRUE(up.execute());
    }
    rows.close();
    EXPECT_EQ(sqliteCli(path, "select group_concat(x) from v order by id;"), "10,20,30\n");
}

TEST_F(DbStatementTest, NullStatementFailsEverythingYetHoldsTheLockUntilClosed) {
    DbStatement st = conn.createStatement("select * from nowhere");
    ASSERT_TRUE(st.isNull());
    EXPECT_FALSE(st.bindInt(1, 1));
    EXPECT_FALSE(st.bindText(1, "x", -1, true));
    EXPECT_FALSE(st.bindTime(1, 0, false));
    EXPECT_FALSE(st.execute());
    EXPECT_FALSE(st.reset());
    EXPECT_TRUE(st.begin() == st.end());
    EXPECT_EQ(st.columnCount(), 0);

    Contender other(conn);
    EXPECT_TRUE(other.stillBlocked());
    st.close();
    EXPECT_TRUE(other.finish());
}

TEST_F(DbStatementTest, SecondCloseReleasesNothingMore) {
    DbStatement first = conn.createStatement("select 1");
    DbStatement second = conn.createStatement("select 2");
    EXPECT_TRUE(first.close());
    EXPECT_TRUE(first.close());
    Contender other(conn);
    EXPECT_TRUE(other.stillBlocked()) << "the second statement still holds its level";
    second.close();
    EXPECT_TRUE(other.finish());
}

TEST_F(DbStatementTest, MovesCarryExactlyOneLockLevel) {
    DbStatement a = conn.createStatement("select 1");
    DbStatement b(std::move(a));
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(a.close());  // the moved-from statement holds nothing
    EXPECT_EQ(b.firstRow().getInt(0), 1);

    DbStatement c = conn.createStatement("select 3");
    c = std::move(b);  // closes c's own statement first
    EXPECT_EQ(c.columnCount(), 1);
    Contender other(conn);
    EXPECT_TRUE(other.stillBlocked());
    c.close();
    EXPECT_TRUE(other.finish());
}

TEST_F(DbStatementTest, SleepUnlockedLetsAnotherThreadIn) {
    DbStatement st = conn.createStatement("select 1");
    Contender other(conn);
    for (int i = 0; i < 5000 && !other.entered(); ++i) st.sleepUnlocked(1);
    EXPECT_TRUE(other.finish());
    EXPECT_EQ(st.firstRow().getInt(0), 1);
}

TEST_F(DbStatementTest, SleepUnlockedKeepsOtherLevelsOfTheThread) {
    DbStatement outer = conn.createStatement("select 1");
    DbStatement st = conn.createStatement("select 2");
    Contender other(conn);
    st.sleepUnlocked(30);
    EXPECT_FALSE(other.entered());
    st.close();
    outer.close();
    EXPECT_TRUE(other.finish());
}

}  // namespace
