#pragma once
// A persistent queue of statistics tasks for one statistics class, in an SQLite file of its
// own. Tasks added while a walk runs are held in memory and written when it ends.
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/utility/Memory/zqs_shared_ptr.h"
#include "core/utility/Threads/Synchronization/AppMutex.h"

namespace zqs {

struct stat_db_node {
    std::string taskUrl;
    std::map<std::string, std::string> requestHeaders;
    Memory::zqs_shared_ptr<unsigned char> requestBody;
    uint32_t bodyLength = 0;
    std::string expireTime = "9999-12-31";
    int taskId = 0;
};

// Called once per stored row (the node is reused: copy what you keep), then once with null
// when the rows end; false stops the walk. Runs without the queue's lock held.
typedef bool (*stat_walk_callback)(void* context, stat_db_node* node);

class stat_db_helper {
public:
    // Walk in progress.
    static constexpr int32_t kWalkingFlag = 1;
    // Tasks kept in memory while they cannot be written; beyond this the oldest is dropped
    // (and logged), so a broken database cannot exhaust memory.
    static constexpr size_t kMaxPendingTasks = 1000;

    static Memory::zqs_shared_ptr<stat_db_helper> getDbForStatClass(const std::string& statClass, int& errorCode,
                                                                     std::string& errorDescription);
    ~stat_db_helper();
    stat_db_helper(const stat_db_helper&) = delete;
    stat_db_helper& operator=(const stat_db_helper&) = delete;

    void addStatTask(const stat_db_node& node);
    // 0 walked, 1 another walk runs, -1 query preparation failed, -2 stepping failed.
    int walkStatTasks(stat_walk_callback callback, void* context);
    // ids: null-terminated array of pointers to int.
    void removeTasksWithIDs(int** ids);
    // Called with the lock held; false when the row could not be inserted.
    bool writeTaskToDb(const stat_db_node& node);

    // The file of a class: writable library-data folder + "zqs_stat_db_" + class + ".sqlite3".
    static std::string databasePath(const std::string& statClass);

private:
    stat_db_helper();
    // With the lock held: writes pending tasks in order, keeping those that still fail.
    void flushPending();

    Threads::Synchronization::AppConditionMutex* condition;
    std::vector<stat_db_node> pendingTasks;
    sqlite3* connection = nullptr;
};

}  // namespace zqs
