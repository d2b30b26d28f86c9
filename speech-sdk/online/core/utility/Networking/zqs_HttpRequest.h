#pragma once
// The records that pass between the callers of the HTTPS layer and its transfers: a request
// filled in field by field before it is handed over, and the response a transfer fills.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "core/utility/Memory/zqs_shared_ptr.h"
#include "core/utility/Threads/Synchronization/AppMutex.h"

namespace zqs {
namespace Networking {

// Values of zqs_HttpResponse::_errorCode.
enum : int32_t {
    ZQS_HTTP_ERROR_NONE = 0,
    ZQS_HTTP_ERROR_DOWNLOAD_TIMEOUT = 1,  // a download received nothing for its inactivity time
    ZQS_HTTP_ERROR_CANCELLED = 2,         // the request was cancelled during a blocking transfer
    ZQS_HTTP_ERROR_TRANSPORT = 3,         // no HTTP exchange: connection, name, TLS or time-out failure
    ZQS_HTTP_ERROR_STREAM = 4,            // libcurl ended a streaming transfer with an error
    ZQS_HTTP_ERROR_STREAM_CONNECT_FAILED = 5,  // a download failed before any response byte
    ZQS_HTTP_STREAM_CONNECTED = 6,        // an upload is connected (not an end: its end report follows)
    ZQS_HTTP_ERROR_NO_MEMORY = 7,         // the data buffer failed to grow
    ZQS_HTTP_STREAM_ENDED = 8,            // a download closed by the server (its owner judges whether early)
    ZQS_HTTP_ERROR_TOO_LARGE = 9,         // the reply was longer than the request allows
    ZQS_HTTP_ERROR_TIMED_OUT = 10,        // a blocking transfer passed its time-out or low-speed limit
    ZQS_HTTP_ERROR_STREAM_TOO_LARGE = 11, // a download passed the bound of a whole stream
    ZQS_HTTP_ERROR_NO_THREAD = 12,        // a stream ended: the work it waits for had no thread
};

// Reply bound of a blocking transfer unless the request names its own (a synthesis reply of
// a long sentence is the largest the services send).
constexpr int32_t kDefaultMaxResponseBytes = 16 * 1024 * 1024;
// Longest piece of a reply body that goes into a log line.
constexpr size_t kLoggedBodyBytes = 256;
// The first kLoggedBodyBytes of a body for a log line, control characters as '.', with a
// note of the length left out.
std::string bodyForLog(const char* bytes, size_t length);

// Values of zqs_HttpRequest::_connectionType.
enum : int32_t {
    ZQS_HTTP_CONNECTION_PLAIN = 0,
    ZQS_HTTP_CONNECTION_WITH_BODY = 1,
    ZQS_HTTP_CONNECTION_UPLOAD_STREAM = 2,
    ZQS_HTTP_CONNECTION_DOWNLOAD_STREAM = 3,
};

class zqs_HttpRequest {
public:
    typedef void (*CancelHook)(Memory::zqs_shared_ptr_base* target);

    static Memory::zqs_shared_ptr<zqs_HttpRequest> requestWithUrl(Memory::zqs_shared_ptr<char> url);
    static Memory::zqs_shared_ptr<zqs_HttpRequest> requestWithUrl(const std::string& url);
    ~zqs_HttpRequest();
    zqs_HttpRequest(const zqs_HttpRequest&) = delete;
    zqs_HttpRequest& operator=(const zqs_HttpRequest&) = delete;

    // Marks the request cancelled (for good) and runs the hook outside the lock.
    void cancel();
    bool isCancelled();

    // The real server's URL when _url names a resolved address (address pinning).
    std::string _hostUrl;
    Memory::zqs_shared_ptr<char> _url;
    int32_t _connectionType = ZQS_HTTP_CONNECTION_PLAIN;
    // Milliseconds for a blocking transfer; -1 = no limit. For a stream: what is left of its
    // owner's bound for the connection to stand (a second attempt after a failed one).
    int32_t _timeout = -1;
    // Longest reply body a blocking transfer accepts; a longer one ends with
    // ZQS_HTTP_ERROR_TOO_LARGE.
    int32_t _maxResponseBytes = kDefaultMaxResponseBytes;
    Memory::zqs_shared_ptr<unsigned char> _body;
    int32_t _bodyLength = 0;  // above 0 makes a blocking transfer a POST
    std::map<std::string, std::string> _headers;
    CancelHook _cancelHook = nullptr;
    Memory::zqs_shared_ptr_base* _cancelHookTarget = nullptr;  // owned
    // The global pool's abort epoch when a blocking transfer started (on its own thread).
    uint64_t _abortEpoch = 0;

private:
    zqs_HttpRequest();

    Threads::Synchronization::AppMutex _mutex{true};
    int32_t _cancelled = 0;
};

class zqs_HttpResponse {
public:
    static Memory::zqs_shared_ptr<zqs_HttpResponse> alloc();
    zqs_HttpResponse(const zqs_HttpResponse&) = delete;
    zqs_HttpResponse& operator=(const zqs_HttpResponse&) = delete;

    // Appends received bytes, keeping one zero byte after them; ignored after an error.
    void receive_new_data(const char* bytes, unsigned length);

    std::string _errorDescription;
    int32_t _errorCode = ZQS_HTTP_ERROR_NONE;
    int32_t _httpStatus = 200;
    Memory::zqs_shared_ptr<char> _data;  // malloc'd, freed with free
    int32_t _dataSize = 1;               // the terminating zero byte included
    std::map<std::string, std::string> _headers;
    // Set by the blocking transfer from its request: the longest body it keeps (0: no bound).
    int32_t _maxDataBytes = 0;

private:
    zqs_HttpResponse();
    size_t _capacity = 0;  // bytes of the _data block; _dataSize of them are in use
};

typedef Memory::zqs_shared_ptr<zqs_HttpRequest> HttpRequestPtr;
typedef Memory::zqs_shared_ptr<zqs_HttpResponse> HttpResponsePtr;

}  // namespace Networking
}  // namespace zqs
