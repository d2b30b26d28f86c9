/*
 * Stores statistics records in a per-class database and, on request, walks that database and posts
 * the records in batches. tryUploadStats marks the uploader busy, and the walk then hands each
 * record to DBcallbackFn_nonStatic, which fills batchJson and sorts the record's ID into deleteIds
 * or batchIds. sendBatch posts a batch and, once it is accepted, copies its IDs to deleteIds. The
 * database rows are removed only after the walk, because removal waits for the walk to end. The
 * batch fields have no lock of their own: the busy value keeps a second upload away from them.
 */
#include "core/utility/StatisticUploaders/genericStatBatchUploader.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/utility/Networking/zqs_http_request_maker.h"
#include "core/utility/StatisticUploaders/base64.h"
#include "core/utility/Threads/ASRDispatchTask.h"
#include "core/utility/log.h"
#include "core/utility/utilities.h"
#include "core/utility/zipCompressor.h"

namespace zqs {

using Memory::zqs_shared_ptr;

namespace {

// An ID list: a null-terminated array of individually allocated ints; count counts the null.
bool appendId(int**& list, int& count, int id) {
    // The first call makes an empty list, just the null, with count 1. After IDs 7 and 9 the list
    // is {7, 9, null} and count is 3.
    if (!list) {
        list = static_cast<int**>(calloc(1, sizeof(int*)));
        if (!list) return false;
        count = 1;
    }
    int* value = static_cast<int*>(malloc(sizeof(int)));
    // The value is allocated before the list grows, and a failed realloc leaves the old block
    // valid. On failure the list is therefore still null-terminated and count still fits it.
    int** grown = value ? static_cast<int**>(realloc(list, sizeof(int*) * (static_cast<size_t>(count) + 1))) : nullptr;
    if (!grown) {
        free(value);
        return false;
    }
    list = grown;
    *value = id;
    list[count - 1] = value;
    list[count] = nullptr;
    ++count;
    return true;
}

// Leaves the list null, so a second call does nothing and the next appendId starts a new list.
void freeIds(int**& list, int& count) {
    if (list) {
        for (int i = 0; list[i]; ++i) free(list[i]);
        free(list);
    }
    list = nullptr;
    count = 0;
}

std::string printed(cJSON* json) {
    // Freed however the copy ends: it may find memory short too.
    std::unique_ptr<char, void (*)(void*)> text(cJSON_PrintUnformatted(json), free);
    return std::string(text ? text.get() : "");
}

}  // namespace

// The value of busyMutex is the state: 0 is idle, 1 is an upload in progress.
genericStatBatchUploader::genericStatBatchUploader()
    : busyMutex(new Threads::Synchronization::AppConditionMutex(0)) {}

genericStatBatchUploader::~genericStatBatchUploader() {
    freeIds(deleteIds, deleteCount);
    freeIds(batchIds, batchCount);
    cJSON_Delete(batchJson);
    delete busyMutex;
}

// The caller owns the result and deletes it. Uploaders of one class share a single stat_db_helper
// while it is alive.
genericStatBatchUploader* genericStatBatchUploader::alloc(const std::string& statClass, int& errorCode,
                                                          std::string& errorDescription) {
    genericStatBatchUploader* uploader = new genericStatBatchUploader();
    uploader->statDb = stat_db_helper::getDbForStatClass(statClass, errorCode, errorDescription);
    if (!uploader->statDb) {
        delete uploader;
        return nullptr;
    }
    return uploader;
}

void genericStatBatchUploader::addStatTask(const char* data, unsigned int length, const std::string& expireTime) {
    stat_db_node node;
    node.expireTime = expireTime;
    // At least one byte is requested, because malloc(0) may return null, which would look like a
    // lack of memory. A record without data is still queued, with no body length set here.
    unsigned char* bytes = static_cast<unsigned char*>(malloc(length ? length : 1));
    if (!bytes) {
        ZQS_LOG_ERROR("Stat task dropped: no memory for %u bytes", length);
        return;
    }
    node.requestBody = zqs_shared_ptr<unsigned char>(bytes, &free);
    if (data && length) {
        memcpy(bytes, data, length);
        node.bodyLength = length;
    }
    statDb->addStatTask(node);
}

void genericStatBatchUploader::tryUploadStats(const std::string& url, const std::map<std::string, std::string>& headers) {
    using Threads::Synchronization::AppConditionLock;
    try {
        AppConditionLock lock(busyMutex);
        if (busyMutex->value() != 0) return;
        // The copies allocate: a throw leaves the uploader idle, and this upload is not made.
        uploadUrl = url;
        uploadHeaders = headers;
        // Expiry is judged against the day of this upload, never a date left by an earlier one.
        today.clear();
        lock.setExitValue(1);
    } catch (...) {
        Threads::logCaughtException("a statistics upload");
        return;
    }
    // The upload ends however it goes (memory may run out in any record or request): what it
    // gathered is freed and the uploader is idle again, so the next upload runs.
    struct UploadEnd {
        // Its destructor runs after the removal below, so deleteIds stays valid while the database
        // reads it.
        genericStatBatchUploader* uploader;
        ~UploadEnd() {
            freeIds(uploader->deleteIds, uploader->deleteCount);
            // A walk stopped by a failed send leaves its unsent batch behind: its records stay queued.
            cJSON_Delete(uploader->batchJson);
            uploader->batchJson = nullptr;
            uploader->batchRecords = 0;
            freeIds(uploader->batchIds, uploader->batchCount);
            AppConditionLock lock(uploader->busyMutex);
            uploader->deleteCount = 0;
            lock.setExitValue(0);
        }
    } uploadEnd{this};
    // The removal also runs when a failed send stopped the walk early, so batches accepted before
    // the failure are still deleted. If no walk took place, deleteIds is null and the removal
    // returns at once. A throw from the walk skips the removal, and those records stay queued.
    try {
        statDb->walkStatTasks(&genericStatBatchUploader::DBcallbackFn, this);
        statDb->removeTasksWithIDs(deleteIds);
    } catch (...) {
        Threads::logCaughtException("a statistics upload");
    }
}

bool genericStatBatchUploader::DBcallbackFn(void* context, stat_db_node* node) {
    return static_cast<genericStatBatchUploader*>(context)->DBcallbackFn_nonStatic(node);
}

// Called once per record, then with null at the end of the walk to send a batch that is not full.
// With 1200 records, batches go out at the 500th and the 1000th, and the null call sends the last
// 200. Returning false stops the walk.
bool genericStatBatchUploader::DBcallbackFn_nonStatic(stat_db_node* node) {
    if (today.empty()) today = get_gmt_date();
    if (!node) {
        today.clear();
        return batchJson ? sendBatch() : true;
    }
    // Created only when a record arrives, so a null batchJson at the end of the walk means there
    // is nothing to send.
    if (!batchJson) {
        batchJson = cJSON_CreateObject();
        cJSON_AddItemToObject(batchJson, "recog_results", cJSON_CreateArray());
    }
    ++batchRecords;
    // The ID of an expired record goes straight to deleteIds, so the record is deleted after the
    // walk whatever becomes of its batch. It still counts towards the batch limit, and its body is
    // still added below.
    bool expired = compare_dates(today.c_str(), node->expireTime.c_str()) >= 0;
    if (!appendId(expired ? deleteIds : batchIds, expired ? deleteCount : batchCount, node->taskId)) {
        ZQS_LOG_ERROR("Stat task %d kept: no memory for its ID", node->taskId);
    }
    if (node->requestBody && node->bodyLength) {
        // The stored body has no terminating zero, and the copy supplies the one the parser needs.
        // A body that is not JSON is left out of the batch, but its ID stays in the list chosen
        // above.
        std::string text(reinterpret_cast<const char*>(node->requestBody.getPTR()), node->bodyLength);
        cJSON* record = cJSON_Parse(text.c_str());
        if (record) cJSON_AddItemToArray(cJSON_GetObjectItem(batchJson, "recog_results"), record);
    }
    if (batchRecords < kBatchLimit) return true;
    return sendBatch();
}

// Each way out leaves batchIds empty, so IDs never leak into the next batch. True lets the walk go
// on, false stops it.
bool genericStatBatchUploader::sendBatch() {
    std::string json = printed(batchJson);
    ZQS_LOG_DEBUG("stat_content = %s", json.c_str());
    cJSON_Delete(batchJson);
    batchJson = nullptr;
    batchRecords = 0;

    uint64_t length = 0;
    CompressError error = COMPRESS_ERROR_NONE;
    zqs_shared_ptr<unsigned char> compressed =
        zipCompressor::compressPayload(reinterpret_cast<const unsigned char*>(json.data()), json.size(), length, error);
    if (error != COMPRESS_ERROR_NONE || !compressed) {
        // Forgetting the IDs keeps these records in the database. The walk goes on, since the next
        // batch may still compress.
        freeIds(batchIds, batchCount);
        ZQS_LOG_ERROR("Failed zip stat data: err = %d", static_cast<int>(error));
        return true;
    }
    std::string encoded = base64Encode(compressed.getPTR(), static_cast<size_t>(length));
    std::string body = URLEncodedKEV("records", encoded);

    Networking::HttpRequestPtr request = Networking::zqs_HttpRequest::requestWithUrl(uploadUrl);
    unsigned char* bytes = new unsigned char[body.size()];
    memcpy(bytes, body.data(), body.size());
    // The buffer comes from new[], so it needs the array deleter, unlike the malloc'd body in
    // addStatTask.
    request->_body = zqs_shared_ptr<unsigned char>(bytes, &zqs_shared_ptr<unsigned char>::arrayDestructor);
    request->_bodyLength = static_cast<int32_t>(body.size());
    request->_headers = uploadHeaders;
    request->_connectionType = Networking::ZQS_HTTP_CONNECTION_WITH_BODY;
    request->_timeout = kUploadTimeoutMs;
    request->_maxResponseBytes = kMaxReplyBytes;
    Networking::HttpResponsePtr response = Networking::zqs_http_request_maker::execute(request);

    // _dataSize counts one byte more than the reply text, so 1 means an empty reply. The same
    // extra byte is taken off when the reply is copied below.
    if (!response || response->_errorCode != 0 || response->_httpStatus != 200 || response->_dataSize <= 1) {
        freeIds(batchIds, batchCount);
        ZQS_LOG_ERROR("Failed upload stat: err = %d, (http: %d), errorMsg: %s", response ? response->_errorCode : -1,
                      response ? response->_httpStatus : 0, response ? response->_errorDescription.c_str() : "");
        return false;
    }
    std::string reply(response->_data.getPTR(), static_cast<size_t>(response->_dataSize - 1));
    const bool accepted = uploadReplyAccepts(reply);
    if (accepted) {
        // The IDs are only collected here. Removing the rows now would wait for the end of the
        // very walk that is running this callback.
        for (int i = 0; batchIds && batchIds[i]; ++i) {
            if (!appendId(deleteIds, deleteCount, *batchIds[i])) {
                ZQS_LOG_ERROR("Stat task %d kept: no memory for its ID", *batchIds[i]);
            }
        }
    }
    freeIds(batchIds, batchCount);
    // A reply that is not the service's acceptance is a failed upload: the records stay and
    // the scan stops, as for a transport failure.
    return accepted;
}

// {"errno":0} is accepted. {"errno":5}, an object without "errno" and text that does not parse are
// refused.
bool genericStatBatchUploader::uploadReplyAccepts(const std::string& reply) {
    const std::string logged = Networking::bodyForLog(reply.data(), reply.size());
    ZQS_LOG_DEBUG("STAT_RESP: %s", logged.c_str());
    cJSON* parsed = cJSON_Parse(reply.c_str());
    if (!parsed) {
        ZQS_LOG_ERROR("Failed parse stat upload response: %s", logged.c_str());
        return false;
    }
    cJSON* errnoItem = cJSON_GetObjectItem(parsed, "errno");
    // Accepted when "errno" reads 0 as the tree reads any member as an integer.
    const bool accepted = errnoItem && errnoItem->valueint == 0;
    if (!accepted) ZQS_LOG_ERROR("Stat upload error response from server: %s", logged.c_str());
    cJSON_Delete(parsed);
    return accepted;
}

}  // namespace zqs
