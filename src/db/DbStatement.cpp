#include "db/DbStatement.h"

#include <sqlite3.h>

#include <cstdio>

#include "db/DbConnection.h"
#include "util/Logger.h"

int32_t DbRow::getInt(int column) const {
    return m_stmt ? sqlite3_column_int(m_stmt, column) : 0;
}

int64_t DbRow::getInt64(int column) const {
    return m_stmt ? sqlite3_column_int64(m_stmt, column) : 0;
}

const char* DbRow::getText(int column) const {
    if (!m_stmt) return "";
    const unsigned char* text = sqlite3_column_text(m_stmt, column);
    return text ? reinterpret_cast<const char*>(text) : "";
}

int DbRow::columnCount() const {
    return m_stmt ? sqlite3_column_count(m_stmt) : 0;
}

DbStatement::iterator& DbStatement::iterator::operator++() {
    if (m_statement && m_statement->step() != SQLITE_ROW) m_statement = nullptr;
    return *this;
}

DbRow DbStatement::iterator::operator*() const {
    return m_statement ? DbRow(m_statement->m_stmt) : DbRow();
}

DbStatement::DbStatement(DbConnection* connection, sqlite3_stmt* stmt) : m_stmt(stmt), m_connection(connection) {
    m_connection->m_mutex.lock();
}

DbStatement::~DbStatement() {
    close();
}

DbStatement::DbStatement(DbStatement&& other) noexcept : m_stmt(other.m_stmt), m_connection(other.m_connection) {
    other.m_stmt = nullptr;
    other.m_connection = nullptr;
}

DbStatement& DbStatement::operator=(DbStatement&& other) noexcept {
    if (this != &other) {
        close();
        m_stmt = other.m_stmt;
        m_connection = other.m_connection;
        other.m_stmt = nullptr;
        other.m_connection = nullptr;
    }
    return *this;
}

bool DbStatement::bindInt(int index, int32_t value) {
    return m_stmt && sqlite3_bind_int(m_stmt, index, value) == SQLITE_OK;
}

bool DbStatement::bindInt64(int index, int64_t value) {
    return m_stmt && sqlite3_bind_int64(m_stmt, index, static_cast<sqlite3_int64>(value)) == SQLITE_OK;
}

bool DbStatement::bindText(int index, const char* data, int length, bool copy) {
    if (!m_stmt) return false;
    if (!data) {
        data = "";
        length = 0;
    }
    return sqlite3_bind_text(m_stmt, index, data, length, copy ? SQLITE_TRANSIENT : SQLITE_STATIC) == SQLITE_OK;
}

bool DbStatement::bindString(int index, const std::string& text, bool copy) {
    return bindText(index, text.data(), static_cast<int>(text.size()), copy);
}

bool DbStatement::bindTime(int index, time_t seconds, bool local) {
    struct tm tmv;
    if (!(local ? localtime_r(&seconds, &tmv) : gmtime_r(&seconds, &tmv))) return false;
    char text[64];
    snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
             tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return bindText(index, text, -1, true);
}

int DbStatement::step() {
    int rc = m_stmt ? sqlite3_step(m_stmt) : SQLITE_MISUSE;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        if (m_stmt && m_connection) {
            KVX_LOG_DEBUG("statement step failed: %d, %s", rc, sqlite3_errstr(rc));
        }
        if (m_connection) m_connection->noteFailure();
    }
    return rc;
}

bool DbStatement::execute() {
    int rc = step();
    if (rc == SQLITE_DONE) return true;
    if (rc == SQLITE_ROW) {
        KVX_LOG_WARN("The statement returned data that will be ignored");
    } else {
        KVX_LOG_ERROR("Failed to execute statement, sqlite error: %d", rc);
    }
    return false;
}

bool DbStatement::reset() {
    return m_stmt && sqlite3_reset(m_stmt) == SQLITE_OK;
}

DbStatement::iterator DbStatement::begin() {
    return step() == SQLITE_ROW ? iterator(this) : iterator();
}

DbRow DbStatement::firstRow() {
    iterator it = begin();
    return it != end() ? *it : DbRow();
}

int DbStatement::columnCount() const {
    return m_stmt ? sqlite3_column_count(m_stmt) : 0;
}

void DbStatement::sleepUnlocked(int milliseconds) {
    if (!m_connection) return;
    m_connection->m_mutex.unlock();
    sqlite3_sleep(milliseconds);
    m_connection->m_mutex.lock();
}

bool DbStatement::close() {
    bool ok = true;
    if (m_stmt) {
        int rc = sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        if (rc != SQLITE_OK) {
            KVX_LOG_ERROR("sqlite error: %d, failed to finalize statement", rc);
            ok = false;
        }
    }
    if (m_connection) {
        DbConnection* connection = m_connection;
        m_connection = nullptr;
        connection->m_mutex.unlock();
    }
    return ok;
}
