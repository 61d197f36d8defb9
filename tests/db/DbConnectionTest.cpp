#include "db/DbConnection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "SqliteCli.h"
#include "TestUtil.h"

using kvx::test::sqliteCli;

namespace {

const DbSchemaObject kItemSchema[] = {
    {"item", "table", "CREATE TABLE item (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)"},
    {nullptr, nullptr, nullptr},
};

bool insertItem(DbConnection& conn, const char* name) {
    DbStatement st = conn.createStatement("insert into item (name) values (?)");
    return st.bindText(1, name, -1, true) && st.execute();
}

// The names as another process sees them.
std::string itemNames(const std::string& db) {
    return sqliteCli(db, "select group_concat(name) from item order by id;");
}

class DbConnectionTest : public ::testing::Test {
protected:
    kvx::test::TempDir dir;
    std::string path = dir.file("items.db");
};

TEST_F(DbConnectionTest, OpenFailureLeavesAClosedConnectionThatRefusesWork) {
    const std::string missing = dir.file("no/such/folder/items.db");
    const std::string asFolder = dir.path();
    for (const std::string& p : {missing, asFolder}) {
        SCOPED_TRACE(p);
        DbConnection conn(p, kItemSchema);
        EXPECT_FALSE(conn.isOpen());
        EXPECT_FALSE(conn.executeUpdate("create table x (a)"));
        DbStatement st = conn.createStatement("select 1");
        EXPECT_TRUE(st.isNull());
        EXPECT_TRUE(st.firstRow().isNull());
        EXPECT_FALSE(st.execute());
        st.close();
        EXPECT_EQ(conn.lastInsertRowId(), 0);
        EXPECT_FALSE(conn.beginTransaction());
        EXPECT_FALSE(conn.commitTransaction());
        EXPECT_TRUE(conn.dissconnect());
    }
    EXPECT_FALSE(kvx::test::exists(dir.file("no")));
}

TEST_F(DbConnectionTest, NewFileIsPrivateAndALinkIsRefused) {
    mode_t old = umask(0);
    {
        DbConnection conn(path, kItemSchema);
        ASSERT_TRUE(conn.isOpen());
    }
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string link = dir.file("link.db");
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    DbConnection viaLink(link, kItemSchema);
    EXPECT_FALSE(viaLink.isOpen());
}

TEST_F(DbConnectionTest, DisconnectFailsWhileAStatementIsOpen) {
    DbConnection conn(path, kItemSchema);
    DbStatement st = conn.createStatement("select 1");
    EXPECT_FALSE(conn.dissconnect());
    EXPECT_TRUE(conn.isOpen());
    st.close();
    EXPECT_TRUE(conn.dissconnect());
    EXPECT_FALSE(conn.isOpen());
    EXPECT_TRUE(conn.dissconnect());
}

TEST_F(DbConnectionTest, ConnectMovesToAnotherFile) {
    DbConnection conn(path, kItemSchema);
    const std::string other = dir.file("other.db");
    ASSERT_TRUE(conn.connect(other, kItemSchema));
    ASSERT_TRUE(insertItem(conn, "x"));
    EXPECT_EQ(sqliteCli(other, "select name from item;"), "x\n");
    EXPECT_EQ(itemNames(path), "\n");
}

TEST_F(DbConnectionTest, ExecuteUpdateRunsSeveralStatementsAndReportsErrors) {
    DbConnection conn(path, kItemSchema);
    EXPECT_TRUE(conn.executeUpdate("insert into item (name) values ('a'); insert into item (name) values ('b');"));
    EXPECT_EQ(conn.lastInsertRowId(), 2);
    EXPECT_FALSE(conn.executeUpdate("insert into item (name) values ('a')"));
    EXPECT_FALSE(conn.executeUpdate("not sql"));
    EXPECT_FALSE(conn.executeUpdate(nullptr));
    EXPECT_EQ(itemNames(path), "a,b\n");
}

TEST_F(DbConnectionTest, NestedTransactionCommitsOnlyAtTheOutermostCommit) {
    DbConnection conn(path, kItemSchema);
    ASSERT_TRUE(conn.beginTransaction());
    ASSERT_TRUE(conn.beginTransaction());
    ASSERT_TRUE(insertItem(conn, "a"));
    ASSERT_TRUE(conn.commitTransaction());
    EXPECT_EQ(itemNames(path), "\n") << "the inner commit must not reach the file";
    ASSERT_TRUE(conn.beginTransaction());
    ASSERT_TRUE(insertItem(conn, "b"));
    ASSERT_TRUE(conn.commitTransaction());
    ASSERT_TRUE(conn.commitTransaction());
    EXPECT_EQ(itemNames(path), "a,b\n");
    // No transaction is left open.
    EXPECT_TRUE(conn.executeUpdate("BEGIN; COMMIT;"));
}

// Each way a statement can fail inside a transaction makes the whole
// transaction fail and roll back, also the work done before and after it.
TEST_F(DbConnectionTest, FailedStatementRollsTheTransactionBack) {
    struct Case {
        const char* what;
        std::function<void(DbConnection&)> fail;
    } cases[] = {
        {"constraint violation", [](DbConnection& c) { EXPECT_FALSE(insertItem(c, "a")); }},
        {"failed update",
         [](DbConnection& c) { EXPECT_FALSE(c.executeUpdate("insert into item (name) values (NULL)")); }},
        {"statement that does not prepare",
         [](DbConnection& c) { EXPECT_TRUE(c.createStatement("insert into nowhere values (1)").isNull()); }},
        {"failed step while reading rows",
         [](DbConnection& c) {
             DbStatement st = c.createStatement("select abs(-9223372036854775807 - 1)");
             EXPECT_TRUE(st.firstRow().isNull());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvx::test::TempDir caseDir;
        const std::string file = caseDir.file("items.db");
        DbConnection conn(file, kItemSchema);
        ASSERT_TRUE(insertItem(conn, "a"));
        ASSERT_TRUE(conn.beginTransaction());
        ASSERT_TRUE(conn.beginTransaction());
        ASSERT_TRUE(insertItem(conn, "b"));
        c.fail(conn);
        ASSERT_TRUE(insertItem(conn, "c"));
        EXPECT_FALSE(conn.commitTransaction()) << "the inner commit already reports the failure";
        EXPECT_FALSE(conn.commitTransaction());
        EXPECT_EQ(itemNames(file), "a\n");

        // The next transaction starts clean.
        ASSERT_TRUE(conn.beginTransaction());
        ASSERT_TRUE(insertItem(conn, "d"));
        EXPECT_TRUE(conn.commitTransaction());
        EXPECT_EQ(itemNames(file), "a,d\n");
    }
}

TEST_F(DbConnectionTest, FailedStatementOutsideATransactionTouchesNothingElse) {
    DbConnection conn(path, kItemSchema);
    ASSERT_TRUE(insertItem(conn, "a"));
    EXPECT_FALSE(insertItem(conn, "a"));
    ASSERT_TRUE(insertItem(conn, "b"));
    ASSERT_TRUE(conn.beginTransaction());
    ASSERT_TRUE(insertItem(conn, "c"));
    EXPECT_TRUE(conn.commitTransaction());
    EXPECT_EQ(itemNames(path), "a,b,c\n");
}

TEST_F(DbConnectionTest, FailedBeginOpensNoTransaction) {
    DbConnection conn(path, kItemSchema);
    // A transaction opened by hand makes "BEGIN" fail.
    ASSERT_TRUE(conn.executeUpdate("BEGIN"));
    EXPECT_FALSE(conn.beginTransaction());
    ASSERT_TRUE(insertItem(conn, "a"));
    // Nothing of ours is open: the commit sends nothing and the hand-made
    // transaction is still there to commit.
    EXPECT_FALSE(conn.commitTransaction());
    EXPECT_EQ(itemNames(path), "\n");
    ASSERT_TRUE(conn.executeUpdate("COMMIT"));
    EXPECT_EQ(itemNames(path), "a\n");

    // The depth stayed at 0: the next begin sends "BEGIN" again.
    ASSERT_TRUE(conn.beginTransaction());
    ASSERT_TRUE(insertItem(conn, "b"));
    EXPECT_EQ(itemNames(path), "a\n");
    ASSERT_TRUE(conn.commitTransaction());
    EXPECT_EQ(itemNames(path), "a,b\n");
}

TEST_F(DbConnectionTest, FullDatabaseInsideATransactionRollsItAllBack) {
    DbConnection conn(path, kItemSchema);
    ASSERT_TRUE(insertItem(conn, "a"));
    ASSERT_TRUE(conn.beginTransaction());
    ASSERT_TRUE(insertItem(conn, "b"));
    // Cap the file at its current size: a large row no longer fits.
    ASSERT_TRUE(conn.executeUpdate("pragma max_page_count = " +
                                   std::to_string(conn.createStatement("pragma page_count").firstRow().getInt(0))));
    EXPECT_FALSE(conn.executeUpdate("insert into item (name) values (hex(zeroblob(100000)))"));
    insertItem(conn, "c");
    EXPECT_FALSE(conn.commitTransaction());
    EXPECT_EQ(itemNames(path), "a\n");
}

TEST_F(DbConnectionTest, CommitRefusedByAReaderLeavesNoTransactionOpen) {
    DbConnection conn(path, kItemSchema);
    ASSERT_TRUE(insertItem(conn, "a"));
    DbConnection reader(path, kItemSchema);
    {
        // An unfinished read holds the file's shared lock.
        DbStatement reading = reader.createStatement("select name from item");
        ASSERT_FALSE(reading.firstRow().isNull());
        ASSERT_TRUE(conn.beginTransaction());
        ASSERT_TRUE(insertItem(conn, "b"));
        EXPECT_FALSE(conn.commitTransaction());
    }
    EXPECT_EQ(itemNames(path), "a\n");
    ASSERT_TRUE(conn.beginTransaction());
    ASSERT_TRUE(insertItem(conn, "c"));
    EXPECT_TRUE(conn.commitTransaction());
    EXPECT_EQ(itemNames(path), "a,c\n");
}

TEST_F(DbConnectionTest, UnmatchedCommitIsRefusedAndLeavesNestingIntact) {
    DbConnection conn(path, kItemSchema);
    EXPECT_FALSE(conn.commitTransaction());
    EXPECT_FALSE(conn.commitTransaction());
    ASSERT_TRUE(conn.beginTransaction());
    ASSERT_TRUE(insertItem(conn, "a"));
    EXPECT_EQ(itemNames(path), "\n");
    ASSERT_TRUE(conn.commitTransaction());
    EXPECT_EQ(itemNames(path), "a\n");
}

// A statement of another thread waits for an open transaction instead of
// joining it: the other thread's row survives this thread's rollback.
TEST_F(DbConnectionTest, AnotherThreadsStatementDoesNotJoinARolledBackTransaction) {
    DbConnection conn(path, kItemSchema);
    std::atomic<bool> started{false};
    std::atomic<bool> added{false};
    std::atomic<bool> addedOk{false};
    std::thread other;
    {
        DbTransaction transaction(conn);
        ASSERT_TRUE(transaction.isOpen());
        ASSERT_TRUE(insertItem(conn, "mine"));
        other = std::thread([&] {
            started = true;
            addedOk = insertItem(conn, "event");
            added = true;
        });
        // Give the other thread every chance to run into the transaction; it
        // must not finish while the transaction is open.
        while (!started) std::this_thread::yield();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (!added && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(added) << "the other thread's statement ran inside this thread's transaction";
        EXPECT_TRUE(transaction.rollback());
    }
    other.join();
    EXPECT_TRUE(addedOk);
    EXPECT_EQ(itemNames(path), "event\n");
}

TEST_F(DbConnectionTest, TransactionGuardRollsBackUnlessCommitted) {
    DbConnection conn(path, kItemSchema);
    {
        DbTransaction transaction(conn);
        ASSERT_TRUE(insertItem(conn, "dropped"));
    }
    {
        DbTransaction outer(conn);
        {
            DbTransaction inner(conn);
            ASSERT_TRUE(insertItem(conn, "inner"));
        }
        ASSERT_TRUE(insertItem(conn, "outer"));
        EXPECT_FALSE(outer.commit()) << "an inner rollback fails the whole transaction";
    }
    EXPECT_EQ(itemNames(path), "\n");
    {
        DbTransaction transaction(conn);
        ASSERT_TRUE(insertItem(conn, "kept"));
        EXPECT_TRUE(transaction.commit());
        EXPECT_FALSE(transaction.commit());
    }
    EXPECT_EQ(itemNames(path), "kept\n");
    EXPECT_FALSE(conn.rollbackTransaction());

    // Another thread can use the connection once the transactions are closed.
    std::thread other([&] { EXPECT_TRUE(insertItem(conn, "later")); });
    other.join();
    EXPECT_EQ(itemNames(path), "kept,later\n");
}

// Closing the connection inside a transaction rolls it back and frees the
// connection for other threads.
TEST_F(DbConnectionTest, DisconnectInsideATransactionReleasesTheConnection) {
    DbConnection conn(path, kItemSchema);
    ASSERT_TRUE(conn.beginTransaction());
    ASSERT_TRUE(conn.beginTransaction());
    ASSERT_TRUE(insertItem(conn, "lost"));
    ASSERT_TRUE(conn.dissconnect());
    ASSERT_TRUE(conn.connect(path, kItemSchema));
    std::thread other([&] { EXPECT_TRUE(insertItem(conn, "other")); });
    other.join();
    EXPECT_EQ(itemNames(path), "other\n");
}

}  // namespace
