#pragma once
// Prepared statements and result rows of the SQLite layer.
//
// A DbStatement holds one level of its connection's recursive lock from
// DbConnection::createStatement until close() or destruction, also when
// preparing failed (isNull()). Statements on one connection therefore run one
// at a time across threads, while one thread may nest work on the same
// connection. Close statements as soon as their rows are read; long loops
// call sleepUnlocked() between steps. A statement must not outlive its
// connection, and it is closed on the thread that created it.
//
// A step that fails while the connection is inside a transaction marks that
// transaction failed: its outermost commit then rolls it back.

#include <cstdint>
#include <ctime>
#include <string>

struct sqlite3_stmt;
class DbConnection;

// One result row. It is a view, valid while its statement stays on that row.
// Columns are counted from 0.
class DbRow {
public:
    DbRow() = default;
    explicit DbRow(sqlite3_stmt* stmt) : m_stmt(stmt) {}

    bool isNull() const { return m_stmt == nullptr; }
    int32_t getInt(int column) const;    // NULL gives 0
    int64_t getInt64(int column) const;  // NULL gives 0
    // "" for NULL and for a null row; valid until the statement steps,
    // resets or closes.
    const char* getText(int column) const;
    int columnCount() const;  // 0 for a null row

private:
    sqlite3_stmt* m_stmt = nullptr;
};

class DbStatement {
public:
    // Forward iterator over the result rows; the end position has no statement.
    class iterator {
    public:
        iterator() = default;
        explicit iterator(DbStatement* statement) : m_statement(statement) {}
        // Steps once; anything but a row (the last row passed, or an error)
        // moves to the end. Incrementing the end iterator does nothing.
        iterator& operator++();
        bool operator!=(const iterator& other) const { return m_statement != other.m_statement; }
        bool operator==(const iterator& other) const { return m_statement == other.m_statement; }
        DbRow operator*() const;

    private:
        DbStatement* m_statement = nullptr;
    };

    // An empty statement: null, holding no lock.
    DbStatement() = default;
    ~DbStatement();
    DbStatement(const DbStatement&) = delete;
    DbStatement& operator=(const DbStatement&) = delete;
    // Moves hand over the statement and its lock level; the source is left empty.
    DbStatement(DbStatement&& other) noexcept;
    // Closes this statement first.
    DbStatement& operator=(DbStatement&& other) noexcept;

    // True when preparing failed (or the statement is closed).
    bool isNull() const { return m_stmt == nullptr; }

    // Parameters are counted from 1. Every bind is false without a statement.
    bool bindInt(int index, int32_t value);
    bool bindInt64(int index, int64_t value);
    // length in bytes, -1 for a NUL-terminated text. copy false: the bytes
    // must stay valid until the statement is finalized or rebound. A null or
    // empty text binds the empty text, never NULL.
    bool bindText(int index, const char* data, int length, bool copy = true);
    bool bindString(int index, const std::string& text, bool copy = true);
    // "YYYY-MM-DD HH:MM:SS" of the time, in local time when `local` is true,
    // else in UTC; always copied.
    bool bindTime(int index, time_t seconds, bool local);

    // One step. True when the statement finished; a returned row logs a
    // warning and gives false, as does any error. The statement is not reset.
    bool execute();
    // Rewinds for another execution, keeping the bindings. False without a
    // statement, or when the last step had failed.
    bool reset();

    // Steps once; the end iterator when no row came.
    iterator begin();
    iterator end() { return iterator(); }
    // begin() and dereference, or a null row.
    DbRow firstRow();
    int columnCount() const;

    // Releases this statement's lock level, sleeps, and takes it again. The
    // connection stays blocked for others when the calling thread holds
    // further levels (another open statement).
    void sleepUnlocked(int milliseconds);

    // Finalizes and releases the lock level. True when finalizing reported
    // no error (it reports the error of the last failed step). A second close
    // does nothing and returns true.
    bool close();

private:
    friend class DbConnection;
    // Takes one level of the connection's lock.
    DbStatement(DbConnection* connection, sqlite3_stmt* stmt);
    // sqlite3_step, with failures noted on the connection.
    int step();

    sqlite3_stmt* m_stmt = nullptr;
    DbConnection* m_connection = nullptr;  // non-null while a lock level is held
};
