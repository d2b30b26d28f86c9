#pragma once
// Queues the statistics records of one class and uploads them in gzip'd batches of up to 500,
// each one HTTPS POST of the form field "records"; confirmed and expired records are deleted,
// all others stay for the next upload.
#include <cstdint>
#include <map>
#include <string>

#include "core/utility/Memory/zqs_shared_ptr.h"
#include "core/utility/StatisticUploaders/stat_db_helper.h"
#include "core/utility/Threads/Synchronization/AppMutex.h"
#include "core/utility/zqs_cJSON.h"

namespace zqs {

class genericStatBatchUploader {
public:
    static constexpr int kBatchLimit = 500;
    static constexpr int32_t kUploadTimeoutMs = 30000;
    // The service answers with a short JSON status.
    static constexpr int32_t kMaxReplyBytes = 64 * 1024;

    // Null when the class's queue cannot be opened (errorCode and errorDescription say why).
    static genericStatBatchUploader* alloc(const std::string& statClass, int& errorCode, std::string& errorDescription);
    ~genericStatBatchUploader();
    genericStatBatchUploader(const genericStatBatchUploader&) = delete;
    genericStatBatchUploader& operator=(const genericStatBatchUploader&) = delete;

    void addStatTask(const char* data, unsigned int length, const std::string& expireTime);
    // One upload of everything queued, on the calling thread; returns at once when one runs.
    void tryUploadStats(const std::string& url, const std::map<std::string, std::string>& headers);

    static bool DBcallbackFn(void* context, stat_db_node* node);
    bool DBcallbackFn_nonStatic(stat_db_node* node);

    // Whether the service's reply to a batch (its bytes as received) accepts it: JSON whose
    // "errno" reads 0. A reply that does not is logged.
    static bool uploadReplyAccepts(const std::string& reply);

private:
    genericStatBatchUploader();
    bool sendBatch();

    int** deleteIds = nullptr;
    int deleteCount = 0;
    int** batchIds = nullptr;
    int batchCount = 0;
    cJSON* batchJson = nullptr;
    int batchRecords = 0;
    Threads::Synchronization::AppConditionMutex* busyMutex;
    std::string uploadUrl;
    std::map<std::string, std::string> uploadHeaders;
    std::string today;
    Memory::zqs_shared_ptr<stat_db_helper> statDb;
};

}  // namespace zqs
