#pragma once
// The libcurl side of the HTTPS layer: the streaming task (a chunked upload fed piece by piece
// or a download handed on block by block, each on a thread of the global pool), the callbacks
// of the blocking transfer, and the address pinning both transfers apply.
//
// What its listener receives, and when, is told where the listener is declared
// (zqs_http_request_maker.h).
//
// Locks: _queueMutex, _dataCondition and _timerMutex are never held together, and the
// listener is called with none of them held.
#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/utility/Memory/zqs_shared_ptr.h"
#include "core/utility/Networking/zqs_http_request_maker.h"
// PCMQueue is complete only where the task is built.
namespace zqs { class PCMQueue; }
#include "core/utility/Threads/ASRDispatchTask.h"
#include "core/utility/Threads/RefreshTimer.h"
#include "core/utility/Threads/Synchronization/AppMutex.h"

namespace zqs {
namespace Networking {

// One transfer's libcurl resources; whatever the transfer has not released yet goes with it.
struct wrap_params {
    ~wrap_params();
    CURL* curlHandle = nullptr;
    curl_slist* headerList = nullptr;
    curl_slist* resolveList = nullptr;
};

// No exception may cross libcurl's frames: a callback whose work throws (memory ran out) logs
// it, does what onFailure does and answers `failed`, which ends the transfer.
template <typename Work, typename OnFailure>
size_t curlCallbackGuarded(const char* where, size_t failed, Work&& work, OnFailure&& onFailure) noexcept {
    try {
        return work();
    } catch (...) {
        Threads::logCaughtException(where);
        onFailure();
    }
    return failed;
}
template <typename Work>
size_t curlCallbackGuarded(const char* where, size_t failed, Work&& work) noexcept {
    return curlCallbackGuarded(where, failed, work, [] {});
}

class zqs_HttpTask_impl : public zqs_http_request_maker {
public:
    // Inactivity time of a download before it reports ZQS_HTTP_ERROR_DOWNLOAD_TIMEOUT.
    static constexpr int32_t kDownloadInactivityMs = 12000;
    // How long a cancelled upload may still wait for the server's reply before it is aborted.
    static constexpr int32_t kCancelledUploadGraceMs = 2000;
    // A stream ends with ZQS_HTTP_ERROR_NO_THREAD once a task of its pool has waited this
    // long for a busy thread: with no thread to be had, the work it waits for (the audio to
    // send, the other stream) may be that very task, queued behind it.
    static constexpr uint64_t kStarvedStreamMs = 5000;
    // Tests shorten the inactivity time; 0 or less restores the default.
    static void setDownloadInactivityMsForTesting(int32_t milliseconds);
    static int32_t downloadInactivityMs();
    // Most bytes a download stream delivers in all (after decoding): a recognition's partial
    // and final results are text, far below it. Beyond it the stream ends with
    // ZQS_HTTP_ERROR_STREAM_TOO_LARGE. Tests lower it; 0 or less restores the default.
    static constexpr int64_t kMaxDownloadStreamBytes = 4 * 1024 * 1024;
    static void setDownloadStreamBoundForTesting(int64_t bytes);
    // The encodings a stream asks for; libcurl decodes them, so no encoded byte reaches the
    // owner, and the stream bound counts the decoded bytes (a small compressed bomb included).
    static constexpr const char* kAcceptedEncodings = "gzip, deflate";

    static Memory::zqs_shared_ptr<zqs_HttpTask_impl> create();
    ~zqs_HttpTask_impl() override;

    void start_request(Memory::zqs_shared_ptr<zqs_HttpRequest> request, zqs_http_listener listener,
                       Memory::zqs_shared_ptr_base* userData) override;
    void send_data(Memory::zqs_shared_ptr<unsigned char>& bytes, long length, bool last) override;
    int cancel() override;

    // Address pinning. The host part of a URL is the text between its first "//" (not at the
    // start) and the next "/"; a port stays part of it.
    static std::string getHostFromUrl(std::string url);
    static std::string getHostUrl(std::string hostUrl, const char* url);
    // "name:port:address" for libcurl's resolve list: the name and port of hostUrl's host part
    // (the scheme's default port when it has none) and the address of url's host part.
    static std::string getResolveDNSMap(std::string hostUrl, const char* url);
    static bool containHttps(const char* text);

    // Pins a transfer when hostUrl names the real host: fills the resolve list and returns
    // the URL to request; otherwise returns url unchanged.
    static std::string applyPinning(CURL* handle, const std::string& hostUrl, const char* url, curl_slist** resolveList);
    // Chain and host-name verification against the configured CA bundle.
    static void configureTls(CURL* handle);
    // TLS 1.2 at least, the connect time-out (TCP and TLS handshake; shortened to
    // connectBoundMs when that is above 0 and shorter) and the low-speed limit of the network
    // settings; errorBuffer (of CURL_ERROR_SIZE bytes, may be null) receives libcurl's own
    // text of a failure. Every handle of the layer goes through it.
    static void configureLimits(CURL* handle, char* errorBuffer, long connectBoundMs = 0);
    // libcurl's name of the code, then the detail from its error buffer when there is one.
    static std::string curlErrorText(CURLcode code, const char* errorBuffer);

    // Callbacks of the blocking transfer.
    static size_t http_receive_data_cb(char* bytes, size_t size, size_t count, void* response);
    static size_t http_receive_header_cb(char* line, size_t size, size_t count, void* response);
    static int http_progress_cb(void* request, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

private:
    zqs_HttpTask_impl();

    void uploadChunkStart(const Memory::zqs_shared_ptr<zqs_HttpRequest>& request);
    void downloadChunkStart(const Memory::zqs_shared_ptr<zqs_HttpRequest>& request);
    // Common set-up; false (with nothing left allocated) when no transfer can start.
    bool prepare(const Memory::zqs_shared_ptr<zqs_HttpRequest>& request, std::initializer_list<const char*> headers,
                 Memory::zqs_shared_ptr<wrap_params>& params);
    void launch(const Memory::zqs_shared_ptr<wrap_params>& params);
    void performRequest(Memory::zqs_shared_ptr_base* resource);
    void timer_callback(Memory::zqs_shared_ptr_base* unused);

    static size_t read_callback(char* buffer, size_t size, size_t count, void* task);
    static size_t write_callback(char* bytes, size_t size, size_t count, void* task);
    static size_t discard_callback(char* bytes, size_t size, size_t count, void* task);
    static int transfer_info_callback(void* task, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    // Sets _finished; true for the one caller that set it.
    bool finishOnce();
    // Ends the stream, told once as ZQS_HTTP_ERROR_NO_THREAD, when its pool has run out of
    // threads (see kStarvedStreamMs); true when the transfer is to stop.
    bool endIfStarved();
    void callListener(Memory::zqs_shared_ptr<zqs_HttpResponse>& response);
    void reportEnd(int32_t errorCode, const char* description);

    Memory::zqs_weak_ptr<zqs_HttpTask_impl> _implSelf;
    zqs_http_listener _listener = nullptr;
    Memory::zqs_shared_ptr_base* _listenerData = nullptr;  // not owned
    Memory::zqs_shared_ptr<PCMQueue> _uploadQueue;
    Memory::zqs_shared_ptr<Threads::RefreshTimer> _downloadTimer;
    std::atomic<bool> _finished{false};
    std::atomic<bool> _lastData{false};
    bool _isHttps = false;
    std::atomic<int32_t> _pendingBytes{0};
    Threads::Synchronization::AppConditionMutex _dataCondition{0};
    int32_t _connectionType = 0;
    Threads::Synchronization::AppMutex _timerMutex{false};
    Threads::Synchronization::AppMutex _queueMutex{false};
    std::atomic<uint64_t> _finishedAtMs{0};  // monotonic, when _finished was set
    std::atomic<bool> _receivedAny{false};   // a download has had a response byte
    std::atomic<bool> _connectedReported{false};
    // Bytes a download has delivered so far.
    std::atomic<int64_t> _deliveredBytes{0};
    // Above 0: the first inactivity period of a download, shortened to what is left of its
    // owner's bound (zqs_HttpRequest::_timeout); the full period follows its first byte.
    int32_t _firstPeriodMs = 0;
    // Used by the transfer's own thread only, while it runs.
    CURL* _curl = nullptr;
    char _errorBuffer[CURL_ERROR_SIZE] = {0};
    std::string _refusedBody;  // the start of a download's non-2xx body, for the log
    // The global pool's abort epoch when the transfer was prepared: a reset since ends it.
    std::atomic<uint64_t> _abortEpoch{0};
};

}  // namespace Networking
}  // namespace zqs
