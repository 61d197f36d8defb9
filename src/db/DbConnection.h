#pragma once
// One open SQLite database file and its lock.
//
// Every operation, and every DbStatement from creation to close, holds the
// connection's recursive mutex, so one connection is shared by all threads
// that use its database. The layer sets no busy time-out and no pragma: a
// file locked by another process fails at once like any other error.
//
// Transactions nest by a depth count that belongs to the connection (not to
// a thread): only the outermost begin sends "BEGIN" and only the outermost
// commit sends "COMMIT". A statement that fails inside the transaction marks
// it failed; the outermost commit then rolls everything back and returns
// false. A failed "BEGIN" opens no transaction.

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

    bool beginTransaction();
    // False when this commit or the transaction failed. An unmatched commit
    // (no transaction open) sends nothing and returns false.
    bool commitTransaction();

private:
    friend class DbStatement;

    // Called under the lock when a statement of this connection fails.
    void noteFailure();
    // ROLLBACK when SQLite holds a transaction open.
    void rollbackOpenTransaction();

    mutable std::recursive_mutex m_mutex;
    sqlite3* m_handle = nullptr;
    int64_t m_depth = 0;
    bool m_transactionFailed = false;
};
