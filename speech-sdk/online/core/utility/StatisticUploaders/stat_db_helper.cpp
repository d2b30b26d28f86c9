/*
 * Keeps statistics tasks in an SQLite table, with one database file per class and one shared
 * helper per open database. New tasks are written directly unless a walk is reading the table or a
 * write fails; then they wait in pendingTasks. A walk sets kWalkingFlag in the value of condition
 * and releases the lock, so callbacks run without it while adds are held in memory and removals
 * wait. When the walk ends, the waiting tasks are written and the flag is cleared. Callers collect
 * IDs during a walk and pass them to removeTasksWithIDs afterwards.
 */
#include "core/utility/StatisticUploaders/stat_db_helper.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/utility/PlatformPaths.h"
#include "core/utility/StatisticUploaders/DatabaseHelper.h"
#include "core/utility/StatisticUploaders/base64.h"
#include "core/utility/Threads/ASRDispatchTask.h"
#include "core/utility/log.h"
#include "core/utility/zqs_cJSON.h"

namespace zqs {

using Memory::zqs_shared_ptr;
using Memory::zqs_weak_ptr;
using Threads::Synchronization::AppConditionLock;
using Threads::Synchronization::AppLock;
using Threads::Synchronization::AppMutex;

namespace {

// The map holds weak pointers, so it does not keep a database open by itself. An entry whose
// helper is gone stays until the next successful open of that class replaces it.
struct Registry {
    AppMutex statDatabaseMutex{false};
    std::map<std::string, zqs_weak_ptr<stat_db_helper>> statDatabases;
};
// Allocated once and never destroyed, so it can still be used while other static objects are being
// torn down at exit.
Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

// SQLite assigns TASK_ID itself, because the INSERT in writeTaskToDb does not name that column.
const TableMap& schemaTables() {
    static const TableMap* tables = new TableMap{{"STAT_TASKS",
                                                  {{"TASK_ID", "INTEGER PRIMARY KEY"},
                                                   {"TASK_URL", "TEXT"},
                                                   {"REQUEST_HEADERS", "TEXT"},
                                                   {"REQUEST_BODY", "TEXT"},
                                                   {"TASK_EXPIRE_TIME", "VARCHAR(11)"}}}};
    return *tables;
}

// The values are SQL literals, hence the inner quotes. writeTaskToDb binds all four columns, so an
// empty expireTime is stored as empty text and not as this default.
const TableMap& schemaDefaults() {
    static const TableMap* defaults = new TableMap{{"STAT_TASKS",
                                                    {{"TASK_URL", "''"},
                                                     {"REQUEST_HEADERS", "''"},
                                                     {"REQUEST_BODY", "''"},
                                                     {"TASK_EXPIRE_TIME", "'9999-12-31'"}}}};
    return *defaults;
}

// SQLite reports the error of the most recent call on the connection, so callers read the message
// before they finalize the statement.
const char* sqliteMessage(sqlite3* db) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    return message ? message : "(NULL)";
}

// A NULL column becomes an empty string. The text is copied because SQLite's pointer is valid only
// until the next step or finalize.
std::string columnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

// Headers that carry a credential (the session cookie, an authorisation): never stored. The
// upload sends the headers it is given then, not the stored ones.
bool credential_header(const std::string& name) {
    // HTTP header names ignore case, so "Cookie" and "COOKIE" must both match. The cast to
    // unsigned char matters because tolower is undefined for negative values.
    std::string lower;
    for (char c : name) lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return lower == "cookie" || lower == "authorization" || lower == "proxy-authorization";
}

// Returns Base64 of a JSON object that maps names to values. It is empty when no header is left
// after the filter, and walkStatTasks then reports no headers.
std::string headersColumn(const std::map<std::string, std::string>& all) {
    std::map<std::string, std::string> headers;
    for (const auto& header : all)
        if (!credential_header(header.first)) headers.insert(header);
    if (headers.empty()) return std::string();
    cJSON* object = cJSON_CreateObject();
    for (const auto& header : headers) cJSON_AddItemToObject(object, header.first.c_str(), cJSON_CreateString(header.second.c_str()));
    // Freed also when the encoding below runs out of memory.
    std::unique_ptr<char, void (*)(void*)> text(cJSON_PrintUnformatted(object), &free);
    cJSON_Delete(object);
    if (!text) return std::string();
    // The text is stored with its terminating zero byte.
    return base64Encode(reinterpret_cast<const unsigned char*>(text.get()), strlen(text.get()) + 1);
}

constexpr size_t kDeleteBatch = 500;  // bound parameters per DELETE statement

}  // namespace

// The class name goes into the file name unchanged, so it must be valid there: "abc" gives
// "zqs_stat_db_abc.sqlite3".
std::string stat_db_helper::databasePath(const std::string& statClass) {
    return PlatformPaths::getWriteableLibraryDataPath() + "zqs_stat_db_" + statClass + ".sqlite3";
}

stat_db_helper::stat_db_helper() : condition(new Threads::Synchronization::AppConditionMutex(0)) {}

// The inner block releases the lock before condition is deleted, and the connection is closed last
// because flushPending still writes through it.
stat_db_helper::~stat_db_helper() {
    {
        AppLock lock(condition);
        // Tasks still held in memory are written, not dropped (a destructor must not throw:
        // when memory runs out for their writing they are told as lost).
        try {
            flushPending();
        } catch (...) {
            Threads::logCaughtException("writing the stat tasks held in memory");
        }
        for (size_t i = 0; i < pendingTasks.size(); ++i) ZQS_LOG_ERROR("Stat task lost: the database cannot be written");
    }
    delete condition;
    if (connection) sqlite3_close(connection);
}

zqs_shared_ptr<stat_db_helper> stat_db_helper::getDbForStatClass(const std::string& statClass, int& errorCode,
                                                                 std::string& errorDescription) {
    errorCode = 0;
    errorDescription = "OK";
    const std::string path = databasePath(statClass);
    Registry& r = registry();
    // Held across the lookup and the open, so two threads asking for the same class cannot both
    // open its file.
    AppLock lock(&r.statDatabaseMutex);
    auto found = r.statDatabases.find(statClass);
    if (found != r.statDatabases.end()) {
        // Yields an empty pointer if the last owner has gone, and the database is then opened
        // again below.
        zqs_shared_ptr<stat_db_helper> alive = found->second.lock();
        if (alive) return alive;
    }
    zqs_shared_ptr<stat_db_helper> helper(new stat_db_helper());
    helper->connection =
        DatabaseHelper::openOrCreateDatabaseAtPath(path, schemaTables(), schemaDefaults(), 1, errorCode, errorDescription);
    // On failure the new helper is destroyed on return and the map is left unchanged, so a later
    // call tries again.
    if (!helper->connection) return zqs_shared_ptr<stat_db_helper>();
    r.statDatabases[statClass] = zqs_weak_ptr<stat_db_helper>(helper);
    return helper;
}

// The callers hold the lock on condition. Returns false when the row was not stored, and the
// caller then keeps the task in memory.
bool stat_db_helper::writeTaskToDb(const stat_db_node& node) {
    const std::string headers = headersColumn(node.requestHeaders);
    // The body may contain zero bytes, and the bind below stops at the first one. Base64 text has
    // none.
    const std::string body =
        node.requestBody && node.bodyLength ? base64Encode(node.requestBody.getPTR(), node.bodyLength) : std::string();
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(connection,
                                "INSERT INTO STAT_TASKS (TASK_URL, REQUEST_HEADERS, REQUEST_BODY, TASK_EXPIRE_TIME) "
                                "VALUES (?, ?, ?, ?)",
                                -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, node.taskUrl.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, headers.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 3, body.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 4, node.expireTime.c_str(), -1, SQLITE_TRANSIENT);
        rc = sqlite3_step(statement);
        // SQLITE_DONE is the success result of a finished INSERT. Mapping it to SQLITE_OK lets one
        // check cover both prepare and step.
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK) ZQS_LOG_ERROR("Failed add stat task, error %d (%s)", rc, sqliteMessage(connection));
    sqlite3_finalize(statement);
    return rc == SQLITE_OK;
}

// Tries each waiting task once. Those that fail stay in pendingTasks in their old order for the
// next attempt.
void stat_db_helper::flushPending() {
    std::vector<stat_db_node> failed;
    for (const stat_db_node& node : pendingTasks) {
        if (!writeTaskToDb(node)) failed.push_back(node);
    }
    pendingTasks.swap(failed);
}

void stat_db_helper::addStatTask(const stat_db_node& node) {
    // The writes and the queue allocate: a throw lets the lock go and loses only this task.
    AppLock lock(condition);
    if (!(condition->value() & kWalkingFlag)) {
        // Earlier tasks that could not be written go first.
        if (!pendingTasks.empty()) flushPending();
        // The new task is written directly only when nothing older is waiting, which keeps the
        // tasks in order.
        if (pendingTasks.empty() && writeTaskToDb(node)) return;
    }
    pendingTasks.push_back(node);
    // The limit also applies to tasks held back by a walk. The oldest task goes and the one just
    // added stays.
    if (pendingTasks.size() > kMaxPendingTasks) {
        ZQS_LOG_ERROR("Stat task dropped: %zu tasks wait for a database that cannot be written", pendingTasks.size());
        pendingTasks.erase(pendingTasks.begin());
    }
}

// Returns 0 when the rows ran out or the callback stopped the walk, 1 when another walk is
// running, -1 when the query could not be prepared and -2 when reading failed. The callback gets
// null after the last row or after a read error, but not when it stopped the walk itself.
int stat_db_helper::walkStatTasks(stat_walk_callback callback, void* context) {
    {
        AppConditionLock lock(condition);
        if (condition->value() & kWalkingFlag) return 1;
        // The flag outlives this short lock and marks the walk as running while the lock is free.
        lock.setExitValue(condition->value() | kWalkingFlag);
    }
    // The walk ends however it goes (memory may run out in any record): the flag is cleared,
    // so removals and the next walk never wait for it, and a walk that went through writes the
    // tasks held in memory meanwhile.
    struct WalkEnd {
        stat_db_helper* helper;
        bool flush = false;
        ~WalkEnd() {
            AppConditionLock lock(helper->condition);
            // The flush comes before the flag is cleared, under the same lock, so no add or
            // removal can slip in between.
            if (flush) {
                try {
                    helper->flushPending();
                } catch (...) {
                    Threads::logCaughtException("writing the stat tasks held in memory");
                }
            }
            lock.setExitValue(helper->condition->value() & ~kWalkingFlag);
        }
    } walkEnd{this};

    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(connection,
                                "SELECT TASK_ID, TASK_URL, REQUEST_HEADERS, REQUEST_BODY, TASK_EXPIRE_TIME FROM STAT_TASKS",
                                -1, &statement, nullptr);
    // Declared after walkEnd and so destroyed before it: on each way out the SELECT is finalized
    // before the flag is cleared and waiting removals start.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> finalized(statement, &sqlite3_finalize);
    if (rc != SQLITE_OK) {
        ZQS_LOG_ERROR("Failed get stat tasks %d (%s)", rc, sqliteMessage(connection));
        return -1;
    }
    // One node serves all rows, so each field is set or cleared for each row. A callback must copy
    // what it wants to keep.
    stat_db_node node;
    bool stopped = false;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        node.taskId = sqlite3_column_int(statement, 0);
        node.taskUrl = columnText(statement, 1);
        node.expireTime = columnText(statement, 4);
        std::string body = base64Decode(columnText(statement, 3));
        node.requestBody = zqs_shared_ptr<unsigned char>();
        node.bodyLength = 0;
        if (!body.empty()) {
            // If this allocation fails, the callback still gets the task, but without a body.
            unsigned char* bytes = static_cast<unsigned char*>(malloc(body.size()));
            if (bytes) {
                memcpy(bytes, body.data(), body.size());
                node.requestBody = zqs_shared_ptr<unsigned char>(bytes, &free);
                node.bodyLength = static_cast<uint32_t>(body.size());
            }
        }
        node.requestHeaders.clear();
        std::string headers = base64Decode(columnText(statement, 2));
        if (!headers.empty()) {
            // The stored text carries its zero byte; the JSON ends before it.
            cJSON* object = cJSON_Parse(std::string(headers.c_str()).c_str());
            // The low byte of type holds the kind of the item, and cJSON keeps flag bits above it.
            // Stored text that is not an object gives no headers.
            if (object && (object->type & 0xFF) == cJSONType::Object) {
                for (cJSON* item = object->child; item; item = item->next) {
                    if (item->string && (item->type & 0xFF) == cJSONType::String && item->valuestring) {
                        node.requestHeaders[item->string] = item->valuestring;
                    }
                }
            }
            cJSON_Delete(object);
        }
        if (!callback(context, &node)) {
            stopped = true;
            break;
        }
    }
    // After a read error the callback still gets its null call, so it can finish with the rows it
    // has seen. flush stays false, so tasks held in memory wait for a later add, a later walk or
    // the destructor.
    if (!stopped && rc != SQLITE_DONE) {
        ZQS_LOG_ERROR("Failed step stat tasks %d (%s)", rc, sqliteMessage(connection));
        finalized.reset();
        callback(context, nullptr);
        return -2;
    }
    if (!stopped) callback(context, nullptr);
    // Ends the read before walkEnd writes the waiting tasks to the same table.
    finalized.reset();
    walkEnd.flush = true;
    return 0;
}

// Takes a null-terminated list, and returns at once if it is null or empty. Otherwise it waits
// until no walk is running, so a walk's own callback must not call it: the walk could never end.
void stat_db_helper::removeTasksWithIDs(int** ids) {
    if (!ids || !ids[0]) return;
    // The statement's text allocates: a throw lets the lock go (the records stay for the next walk).
    AppConditionLock lock(condition, AppConditionLock::WhenNotFlags{kWalkingFlag});
    // SQLite limits the number of parameters in one statement, so a long list is deleted in
    // slices. 1200 IDs take three statements, with 500, 500 and 200 IDs.
    size_t start = 0;
    while (ids[start]) {
        size_t count = 0;
        while (ids[start + count] && count < kDeleteBatch) ++count;
        std::string sql = "DELETE FROM STAT_TASKS WHERE TASK_ID IN (";
        // Three IDs give "(?,?,?)".
        for (size_t i = 0; i < count; ++i) sql += i ? ",?" : "?";
        sql += ")";
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr);
        if (rc == SQLITE_OK) {
            for (size_t i = 0; i < count; ++i) {
                // SQLite numbers parameters from 1, while the list starts at 0.
                sqlite3_bind_int(statement, static_cast<int>(i + 1), *ids[start + i]);
                ZQS_LOG_DEBUG("Remove stat task %d", *ids[start + i]);
            }
            rc = sqlite3_step(statement);
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        // A failed slice is only logged. Its rows stay in the table, and the loop goes on with the
        // next slice.
        if (rc != SQLITE_OK) ZQS_LOG_ERROR("Failed remove stat tasks, error %d (%s)", rc, sqliteMessage(connection));
        sqlite3_finalize(statement);
        start += count;
    }
}

}  // namespace zqs
