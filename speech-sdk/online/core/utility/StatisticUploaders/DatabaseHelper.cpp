/*
 * Opens SQLite databases in private files, gives new or empty ones their tables and a version
 * number, and adds columns to existing ones. Opening yields either a handle that the caller must
 * close, or null with an error code and text. Tables and their defaults are walked side by side
 * with one cursor, so both lists must run in the same order. An existing database with content is
 * handed back as it is: comparing versions and calling the update is up to the caller.
 */
#include "core/utility/StatisticUploaders/DatabaseHelper.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/utility/private_file.h"
#include "core/utility/utilities.h"

namespace zqs {

// The templates end in "error code: " because the callers append the number after filling in the
// [%s] places.
const char* const ZQS_DATABASE_CREATE_ERROR_DESCRIPTION = "Failed to create database at [%s], error code: ";
const char* const ZQS_DATABASE_OPEN_ERROR_DESCRIPTION = "Failed to open database at [%s], error code: ";
const char* const ZQS_ERROR_CODE_DATABASE_TABLE_CREATE_FAILED_DESCRIPTION =
    "Failed to create table [%s] to database, errorDescription: [%s] error code: ";
const char* const ZQS_ERROR_CODE_DATABASE_ALTER_TABLE_FAILED_DESCRIPTION =
    "Failed to alter table [%s] with command [%s], errorDescription: [%s] error code: ";

// Replaces each [%s], brackets included, with the next value: {"/a/b.db"} turns "database at
// [%s]," into "database at /a/b.db,". The search resumes behind the inserted text, so a value that
// itself contains "[%s]" is not filled again. Surplus values are dropped and surplus places stay
// as they are.
std::string fillDescription(const char* templ, const std::vector<std::string>& values) {
    std::string text(templ);
    size_t from = 0;
    for (const std::string& value : values) {
        size_t at = text.find("[%s]", from);
        if (at == std::string::npos) break;
        text.replace(at, 4, value);
        from = at + value.size();
    }
    return text;
}

namespace {

// Runs one statement; the SQLite message (or "NULL") comes back in message.
int execute(sqlite3* db, const std::string& sql, std::string& message) {
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // Copied before the free: SQLite allocated the text, and only sqlite3_free may release it
    // (null is fine).
    message = error ? error : "NULL";
    sqlite3_free(error);
    return rc;
}

// Looks only at the cursor's entry and leaves moving on to the caller. For tables a, b, c with
// defaults for b alone, the cursor waits at b during a, matches at b, and is at the end for c. A
// defaults entry for a table not in the list would hold the cursor, and later tables would get no
// defaults.
const ColumnList* defaultsFor(const TableMap& defaults, TableMap::const_iterator& cursor, const std::string& table) {
    return cursor != defaults.end() && cursor->first == table ? &cursor->second : nullptr;
}

}  // namespace

sqlite3* DatabaseHelper::openOrCreateDatabaseAtPath(const std::string& path, const TableMap& tables,
                                                    const TableMap& defaults, int version, int& errorCode,
                                                    std::string& errorDescription) {
    // Existence by the file system, not by readability: an existing file that cannot be read
    // is reported, never taken for missing and removed. The name itself is judged, not what a
    // link planted under it points to.
    struct stat info;
    const bool existed = lstat(path.c_str(), &info) == 0;
    // Made private first (SQLite would create it with the umask's mode, and its journals take
    // the database's mode); a link or anything but a regular file is refused untouched.
    if ((existed && !S_ISREG(info.st_mode)) || !prepare_private_file(path)) {
        errorCode = encode_error(ZQS_ERROR_DOMAIN_DATABASE,
                                 existed ? ZQS_ERROR_CODE_DATABASE_OPEN_FAILED : ZQS_ERROR_CODE_DATABASE_CREATE_FAILED);
        errorDescription = fillDescription(existed ? ZQS_DATABASE_OPEN_ERROR_DESCRIPTION : ZQS_DATABASE_CREATE_ERROR_DESCRIPTION,
                                           {path}) +
                           std::to_string(SQLITE_CANTOPEN);
        return nullptr;
    }
    // Another user's file under the name was replaced by an empty one of our own: judged as it
    // is now.
    if (existed && lstat(path.c_str(), &info) != 0) info.st_size = 0;
    sqlite3* db = nullptr;
    // NOFOLLOW makes SQLite refuse a link that took the file's place after the check above.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    if (existed) {
        if (rc != SQLITE_OK) {
            // SQLite usually hands out a handle even when opening fails, so it has to be closed
            // here too; closing null does nothing.
            sqlite3_close(db);
            errorCode = encode_error(ZQS_ERROR_DOMAIN_DATABASE, ZQS_ERROR_CODE_DATABASE_OPEN_FAILED);
            errorDescription = fillDescription(ZQS_DATABASE_OPEN_ERROR_DESCRIPTION, {path}) + std::to_string(rc);
            return nullptr;
        }
        // A zero-length regular file (left by a power loss before the first write) is a new
        // database to SQLite: it gets its schema. The file is kept whatever happens.
        if (S_ISREG(info.st_mode) && info.st_size == 0) {
            if (!initDatabase(db, tables, defaults, errorCode, errorDescription)) {
                sqlite3_close(db);
                return nullptr;
            }
            // The version is written only after all tables exist, so a failed setup is not stamped
            // as complete.
            setUserVersion(db, version);
        }
        // A database with content keeps its tables and version as found; `getUserVersion` tells
        // the caller which version that is.
        return db;
    }
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        // Nothing stood under this name before the call, so no earlier data is lost. Left behind,
        // the file would count as existing next time and, once not empty, would be returned
        // without its full set of tables.
        unlink(path.c_str());
        errorCode = encode_error(ZQS_ERROR_DOMAIN_DATABASE, ZQS_ERROR_CODE_DATABASE_CREATE_FAILED);
        errorDescription = fillDescription(ZQS_DATABASE_CREATE_ERROR_DESCRIPTION, {path}) + std::to_string(rc);
        return nullptr;
    }
    if (!initDatabase(db, tables, defaults, errorCode, errorDescription)) {
        sqlite3_close(db);
        // Tables are created one statement at a time, so a failure at the third would leave two;
        // removing the file lets the next call start anew.
        unlink(path.c_str());
        return nullptr;
    }
    setUserVersion(db, version);
    return db;
}

bool DatabaseHelper::initDatabase(sqlite3* db, const TableMap& tables, const TableMap& defaults, int& errorCode,
                                  std::string& errorDescription) {
    TableMap::const_iterator cursor = defaults.begin();
    for (const auto& table : tables) {
        const ColumnList* tableDefaults = defaultsFor(defaults, cursor, table.first);
        if (!createTableToDatabase(db, table.second, table.first, tableDefaults, errorCode, errorDescription)) {
            return false;
        }
        // Moves on only after a match, so an entry still ahead waits for its table.
        if (tableDefaults) ++cursor;
    }
    return true;
}

// Columns (id, INTEGER) and (n, TEXT) with default (n, 'x') give "create table if not exists t(id
// INTEGER,n TEXT DEFAULT 'x');". Names, types and defaults enter the SQL as they stand, so a text
// default must bring its own quotes. A table that already exists counts as success and keeps its
// columns.
bool DatabaseHelper::createTableToDatabase(sqlite3* db, const ColumnList& columns, const std::string& tableName,
                                           const ColumnList* defaults, int& errorCode, std::string& errorDescription) {
    std::string sql = "create table if not exists " + tableName + "(";
    ColumnList::const_iterator next = defaults ? defaults->begin() : ColumnList::const_iterator();
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i) sql += ",";
        sql += columns[i].first + " " + columns[i].second;
        // Column defaults follow the same rule as table defaults: they must be in column order,
        // and one that matches no column blocks those after it.
        if (defaults && next != defaults->end() && next->first == columns[i].first) {
            sql += " DEFAULT " + next->second;
            ++next;
        }
    }
    sql += ");";
    std::string message;
    int rc = execute(db, sql, message);
    if (rc != SQLITE_OK) {
        errorCode = encode_error(ZQS_ERROR_DOMAIN_DATABASE, ZQS_ERROR_CODE_DATABASE_TABLE_CREATE_FAILED);
        errorDescription =
            fillDescription(ZQS_ERROR_CODE_DATABASE_TABLE_CREATE_FAILED_DESCRIPTION, {tableName, message}) +
            std::to_string(rc);
        return false;
    }
    return true;
}

// Here `tables` lists only the columns to add, not the whole schema: SQLite rejects a column that
// already exists, and the first failure ends the update. Columns added before it stay, unless the
// caller has a transaction open to roll back. The stored version is not changed here, so the
// caller sets it after success.
bool DatabaseHelper::updateDatabase(sqlite3* db, const TableMap& tables, const TableMap& defaults, int& errorCode,
                                    std::string& errorDescription, int) {
    TableMap::const_iterator cursor = defaults.begin();
    for (const auto& table : tables) {
        const ColumnList* tableDefaults = defaultsFor(defaults, cursor, table.first);
        ColumnList::const_iterator next = tableDefaults ? tableDefaults->begin() : ColumnList::const_iterator();
        for (const auto& column : table.second) {
            std::string sql = "ALTER TABLE " + table.first + " ADD COLUMN " + column.first + " " + column.second;
            // SQLite refuses to add a NOT NULL column without a non-null default, so such a column
            // needs its entry here.
            if (tableDefaults && next != tableDefaults->end() && next->first == column.first) {
                sql += " DEFAULT " + next->second;
                ++next;
            }
            sql += ";";
            std::string message;
            int rc = execute(db, sql, message);
            if (rc != SQLITE_OK) {
                errorCode = encode_error(ZQS_ERROR_DOMAIN_DATABASE, ZQS_ERROR_CODE_DATABASE_ALTER_TABLE_FAILED);
                errorDescription = fillDescription(ZQS_ERROR_CODE_DATABASE_ALTER_TABLE_FAILED_DESCRIPTION,
                                                   {table.first, sql, message}) +
                                   std::to_string(rc);
                return false;
            }
        }
        if (tableDefaults) ++cursor;
    }
    return true;
}

// Returns -1 when the version cannot be read, which differs from 0, SQLite's value for a database
// that never had one set.
int DatabaseHelper::getUserVersion(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version;", -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return -1;
    }
    int version = -1;
    while (sqlite3_step(statement) == SQLITE_ROW) version = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return version;
}

void DatabaseHelper::setUserVersion(sqlite3* db, int version) {
    std::string message;
    execute(db, "PRAGMA user_version = " + std::to_string(version) + ";", message);
}

}  // namespace zqs
