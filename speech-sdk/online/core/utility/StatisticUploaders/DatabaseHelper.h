#pragma once
// Opens or creates an SQLite database and gives a new file its schema (described by data:
// tables with ordered columns, and column defaults) and its schema version.
#include <sqlite3.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zqs {

constexpr short ZQS_ERROR_DOMAIN_DATABASE = 219;
constexpr short ZQS_ERROR_CODE_DATABASE_CREATE_FAILED = -1;
constexpr short ZQS_ERROR_CODE_DATABASE_OPEN_FAILED = -2;
constexpr short ZQS_ERROR_CODE_DATABASE_TABLE_CREATE_FAILED = -3;
constexpr short ZQS_ERROR_CODE_DATABASE_ALTER_TABLE_FAILED = -4;
constexpr short ZQS_ERROR_CODE_DATABASE_NOT_OPEN = -5;

extern const char* const ZQS_DATABASE_CREATE_ERROR_DESCRIPTION;
extern const char* const ZQS_DATABASE_OPEN_ERROR_DESCRIPTION;
extern const char* const ZQS_ERROR_CODE_DATABASE_TABLE_CREATE_FAILED_DESCRIPTION;
extern const char* const ZQS_ERROR_CODE_DATABASE_ALTER_TABLE_FAILED_DESCRIPTION;

typedef std::vector<std::pair<std::string, std::string>> ColumnList;  // name, definition (or default)
typedef std::map<std::string, ColumnList> TableMap;

class DatabaseHelper {
public:
    // An open connection (the caller closes it), or null with the error set. Only a file this
    // call created is ever removed again.
    static sqlite3* openOrCreateDatabaseAtPath(const std::string& path, const TableMap& tables,
                                               const TableMap& defaults, int version, int& errorCode,
                                               std::string& errorDescription);
    static bool initDatabase(sqlite3* db, const TableMap& tables, const TableMap& defaults, int& errorCode,
                             std::string& errorDescription);
    static bool createTableToDatabase(sqlite3* db, const ColumnList& columns, const std::string& tableName,
                                      const ColumnList* defaults, int& errorCode, std::string& errorDescription);
    static bool updateDatabase(sqlite3* db, const TableMap& tables, const TableMap& defaults, int& errorCode,
                               std::string& errorDescription, int oldVersion);
    static int getUserVersion(sqlite3* db);
    static void setUserVersion(sqlite3* db, int version);
};

// Replaces each "[%s]" of the template, in order, by a value.
std::string fillDescription(const char* templ, const std::vector<std::string>& values);

}  // namespace zqs
