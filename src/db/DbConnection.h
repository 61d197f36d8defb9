#pragma once
// One open SQLite database file and its lock.
//
// Every operation, and every DbStatement from creation to close, holds the
// connection's recursive mutex, so one connection is shared by all threads
// that use its database. The layer sets no busy time-out and no pragma: a
// file locked by another process fails at once like any other error.
//
// A transaction belongs to the thread that opens it: from "BEGIN" to its
// "COMMIT" or "ROLLBACK" that thread holds the connection's mutex, so another
// thread's statements wait for it instead of joining it (and being lost with
// its rollback). Code inside a transaction must therefore not wait for another
// thread that uses the same connection. Transactions nest by a depth count:
// only the outermost begin sends "BEGIN" and only the outermost commit sends
// "COMMIT". A statement that fails inside the transaction, or an inner
// rollbackTransaction, marks it failed; the outermost commit then rolls
// everything back and returns false. A failed "BEGIN" opens no transaction.
// Prefer DbTransaction, which closes what it opened on every path.

#include <cstdint>
#include <mutex>
#include <string>

#include "db/DbSchema.h"
#include "db/DbStatement.h"

struct sqlite3;

class DbConnection {
public:
    // connect(); on failure logs and the object stays closed.
    explicit DbConnection(const std::string& path, const DbSchemaObject* schema = nullptr);
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    // Closes an open handle first (false when that fails), then opens the
    // file read-write, creating it with mode 0600 when missing (the folder
    // must exist; a symbolic link is refused). On success checks the schema
    // (nullptr: the main schema table). True when the file opened, whatever
    // the schema check reported.
    bool connect(const std::string& path, const DbSchemaObject* schema = nullptr);
    // Closes the handle; true when it was closed or not open. Fails, keeping
    // the handle, while statements are still open.
    bool dissconnect();
    bool isOpen() const;

    // Runs one or more statements without result rows; fixed SQL only (values
    // are bound through createStatement).
    bool executeUpdate(const char* sql);
    bool executeUpdate(const std::string& sql) { return executeUpdate(sql.c_str()); }

    // Prepares `sql` (length in bytes, -1 for NUL-terminated). The statement
    // returned holds one lock level, also when it is null (prepare failed).
    DbStatement createStatement(const char* sql, int length = -1);
    DbStatement createStatement(const std::string& sql) {
        return createStatement(sql.c_str(), static_cast<int>(sql.size()));
    }

    int64_t lastInsertRowId();

    // Takes the connection's mutex (one level per nesting level) until the
    // matching commit or rollback, which the same thread must call.
    bool beginTransaction();
    // False when this commit or the transaction failed. An unmatched commit
    // (no transaction open) sends nothing and returns false.
    bool commitTransaction();
    // The outermost rollback sends "ROLLBACK"; an inner one marks the whole
    // transaction failed. False when no transaction was open.
    bool rollbackTransaction();

private:
    friend class DbStatement;

    // Called under the lock when a statement of this connection fails.
    void noteFailure();
    // ROLLBACK when SQLite holds a transaction open.
    void rollbackOpenTransaction();
    // Closes one nesting level; `commit` false rolls back.
    bool endTransaction(bool commit);

    mutable std::recursive_mutex m_mutex;
    sqlite3* m_handle = nullptr;
    int64_t m_depth = 0;
    bool m_transactionFailed = false;
};

// Opens a transaction on construction and rolls it back on destruction unless
// commit() was called. Used on the thread that constructed it.
class DbTransaction {
public:
    explicit DbTransaction(DbConnection& connection) : m_connection(connection) {
        m_open = m_connection.beginTransaction();
    }
    ~DbTransaction() {
        if (m_open) m_connection.rollbackTransaction();
    }
    DbTransaction(const DbTransaction&) = delete;
    DbTransaction& operator=(const DbTransaction&) = delete;

    // False when "BEGIN" failed.
    bool isOpen() const { return m_open; }
    // False when the transaction failed (it is then rolled back) or was not open.
    bool commit() {
        if (!m_open) return false;
        m_open = false;
        return m_connection.commitTransaction();
    }
    bool rollback() {
        if (!m_open) return false;
        m_open = false;
        return m_connection.rollbackTransaction();
    }

private:
    DbConnection& m_connection;
    bool m_open = false;
};
