#include "db/DbConnection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>

#include "util/Logger.h"

namespace {

const char kNotOpen[] = "database is not open";

// Creates a missing database file with mode 0600 before SQLite opens it, so
// the file (and the journals SQLite derives from its mode) are root-only.
// True when this call created the file.
bool createPrivateFile(const std::string& path) {
    if (path.empty() || path == ":memory:") return false;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

DbConnection::DbConnection(const std::string& path, const DbSchemaObject* schema) {
    if (!connect(path, schema)) {
        KVX_LOG_ERROR("Failed to connect to the database: \"%s\"", path.c_str());
    }
}

DbConnection::~DbConnection() {
    dissconnect();
}

bool DbConnection::connect(const std::string& path, const DbSchemaObject* schema) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_handle && !dissconnect()) return false;

    KVX_LOG_DEBUG("Connecting database: %s", path.c_str());
    bool created = createPrivateFile(path);
    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    if (rc != SQLITE_OK) {
        KVX_LOG_ERROR("Failed to connect to the database: %d, %s", rc,
                      handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
        sqlite3_close(handle);
        if (created) unlink(path.c_str());
        return false;
    }
    m_handle = handle;
    m_depth = 0;
    m_transactionFailed = false;
    DbSchema::initializeSchema(*this, schema);
    return true;
}

bool DbConnection::dissconnect() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_handle) return true;
    KVX_LOG_DEBUG("Disconnecting from the database.");
    int rc = sqlite3_close(m_handle);
    if (rc != SQLITE_OK) {
        KVX_LOG_ERROR("Failed to disconnect from the database. Error code: %d", rc);
        return false;
    }
    m_handle = nullptr;
    // Closing rolled back an open transaction: release the levels it held.
    // Only its own thread can be here while the depth is above 0.
    for (; m_depth > 0; --m_depth) m_mutex.unlock();
    m_depth = 0;
    m_transactionFailed = false;
    return true;
}

bool DbConnection::isOpen() const {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_handle != nullptr;
}

bool DbConnection::executeUpdate(const char* sql) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_handle || !sql) {
        KVX_LOG_ERROR("Update query failed: %d, %s, %s", SQLITE_MISUSE, m_handle ? "no query" : kNotOpen,
                      sql ? sql : "");
        noteFailure();
        return false;
    }
    char* message = nullptr;
    int rc = sqlite3_exec(m_handle, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        KVX_LOG_ERROR("Update query failed: %d, %s, %s", rc, message ? message : sqlite3_errstr(rc), sql);
        sqlite3_free(message);
        noteFailure();
        return false;
    }
    return true;
}

DbStatement DbConnection::createStatement(const char* sql, int length) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    sqlite3_stmt* stmt = nullptr;
    int rc = SQLITE_MISUSE;
    if (m_handle && sql) rc = sqlite3_prepare_v2(m_handle, sql, length, &stmt, nullptr);
    if (rc != SQLITE_OK || !stmt) {
        const char* message = !m_handle ? kNotOpen : rc != SQLITE_OK ? sqlite3_errmsg(m_handle) : "no statement";
        // The text need not be NUL-terminated when a length is given.
        int shown = !sql ? 0 : length < 0 ? -1 : length;
        if (shown < 0) {
            KVX_LOG_ERROR("createStatement error: %d, %s, query is: %s", rc, message, sql);
        } else {
            KVX_LOG_ERROR("createStatement error: %d, %s, query is: %.*s", rc, message, shown, sql ? sql : "");
        }
        sqlite3_finalize(stmt);
        stmt = nullptr;
        if (rc != SQLITE_OK) noteFailure();
    }
    return DbStatement(this, stmt);
}

int64_t DbConnection::lastInsertRowId() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_handle ? sqlite3_last_insert_rowid(m_handle) : 0;
}

bool DbConnection::beginTransaction() {
    // This level stays locked until the matching commit or rollback.
    m_mutex.lock();
    if (m_depth > 0) {
        ++m_depth;
        return true;
    }
    // A failed BEGIN opens nothing: the depth stays 0 and the level is released.
    if (!executeUpdate("BEGIN")) {
        m_mutex.unlock();
        return false;
    }
    m_depth = 1;
    m_transactionFailed = false;
    return true;
}

bool DbConnection::commitTransaction() {
    return endTransaction(true);
}

bool DbConnection::rollbackTransaction() {
    return endTransaction(false);
}

bool DbConnection::endTransaction(bool commit) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_depth <= 0) {
        KVX_LOG_ERROR("%s without an open transaction", commit ? "commitTransaction" : "rollbackTransaction");
        return false;
    }
    // Release the level beginTransaction took; the guard still holds one.
    m_mutex.unlock();
    if (!commit) m_transactionFailed = true;
    if (--m_depth > 0) return commit && !m_transactionFailed;

    bool failed = m_transactionFailed;
    m_transactionFailed = false;
    if (!commit) {
        rollbackOpenTransaction();
        return true;
    }
    if (failed) {
        KVX_LOG_ERROR("A statement failed inside the transaction; rolling it back");
        rollbackOpenTransaction();
        return false;
    }
    if (executeUpdate("COMMIT")) return true;
    // A COMMIT that failed (a reader still holds the file) leaves the
    // transaction open; close it so later statements do not join it.
    rollbackOpenTransaction();
    return false;
}

void DbConnection::noteFailure() {
    if (m_depth <= 0) return;
    if (!m_transactionFailed) {
        KVX_LOG_WARN("A statement failed inside a transaction; the transaction will be rolled back");
        m_transactionFailed = true;
    }
    // Some errors (disk full, I/O) make SQLite roll the transaction back by
    // itself; open a new one so the rest of the caller's work is held until
    // the outermost commit rolls it back instead of being written statement
    // by statement.
    if (m_handle && sqlite3_get_autocommit(m_handle)) {
        int rc = sqlite3_exec(m_handle, "BEGIN", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) KVX_LOG_ERROR("Failed to reopen the failed transaction: %d", rc);
    }
}

void DbConnection::rollbackOpenTransaction() {
    if (!m_handle || sqlite3_get_autocommit(m_handle)) return;
    int rc = sqlite3_exec(m_handle, "ROLLBACK", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) KVX_LOG_ERROR("Rollback failed: %d, %s", rc, sqlite3_errmsg(m_handle));
}
