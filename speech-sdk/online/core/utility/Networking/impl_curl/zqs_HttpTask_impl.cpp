#include "core/utility/Networking/impl_curl/zqs_HttpTask_impl.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/utility/Threads/ASRDispatchTask.h"
#include "core/utility/PCMQueue.h"
#include "core/utility/Threads/ThreadPool.h"
#include "core/utility/log.h"
#include "core/utility/utilities.h"

namespace zqs {
namespace Networking {

using Memory::zqs_shared_ptr;
using Memory::zqs_shared_ptr_base;
using Threads::Synchronization::AppLock;

namespace {

std::atomic<int32_t> g_downloadInactivityMs{zqs_HttpTask_impl::kDownloadInactivityMs};
std::atomic<int64_t> g_downloadStreamBound{zqs_HttpTask_impl::kMaxDownloadStreamBytes};

// A stream whose connection must stand within what is left of its owner's bound gives its
// inactivity timer that long; libcurl's own connect time-out lies this much later, so that
// the timer, which tells the bound's end as such, decides.
constexpr long kConnectBoundSlackMs = 500;

// The body of every download: one zero byte, alive for the whole process.
const char kDownloadBody[1] = {0};

uint64_t monotonicMs() { return get_monotonic_time() / 1000; }

// How often an upload waiting for audio looks whether its pool has run out of threads.
constexpr int kStarvedCheckMs = 250;

}  // namespace

void zqs_HttpTask_impl::setDownloadInactivityMsForTesting(int32_t milliseconds) {
    g_downloadInactivityMs = milliseconds > 0 ? milliseconds : kDownloadInactivityMs;
}

int32_t zqs_HttpTask_impl::downloadInactivityMs() { return g_downloadInactivityMs; }

void zqs_HttpTask_impl::setDownloadStreamBoundForTesting(int64_t bytes) {
    g_downloadStreamBound = bytes > 0 ? bytes : kMaxDownloadStreamBytes;
}

// ---- streaming task ----

zqs_shared_ptr<zqs_http_request_maker> zqs_http_request_maker::get_instance() {
    ZQS_LOG_DEBUG("[zqs_http_request_maker::get_instance] enter");
    zqs_shared_ptr<zqs_http_request_maker> task(zqs_HttpTask_impl::create());
    ZQS_LOG_DEBUG("[zqs_http_request_maker::get_instance] leave");
    return task;
}

zqs_HttpTask_impl::zqs_HttpTask_impl() = default;
zqs_HttpTask_impl::~zqs_HttpTask_impl() = default;

zqs_shared_ptr<zqs_HttpTask_impl> zqs_HttpTask_impl::create() {
    zqs_shared_ptr<zqs_HttpTask_impl> task(new zqs_HttpTask_impl());
    task->_implSelf = task;
    task->_weakSelf = zqs_shared_ptr<zqs_http_request_maker>(task);
    return task;
}

void zqs_HttpTask_impl::start_request(zqs_shared_ptr<zqs_HttpRequest> request, zqs_http_listener listener,
                                      zqs_shared_ptr_base* userData) {
    {
        AppLock lock(&_queueMutex);
        _uploadQueue = PCMQueue::newQueue(0);
    }
    _listener = listener;
    _listenerData = userData;
    if (!request) return;
    _connectionType = request->_connectionType;
    if (_connectionType == ZQS_HTTP_CONNECTION_UPLOAD_STREAM) {
        uploadChunkStart(request);
    } else if (_connectionType == ZQS_HTTP_CONNECTION_DOWNLOAD_STREAM) {
        downloadChunkStart(request);
    }
}

bool zqs_HttpTask_impl::prepare(const zqs_shared_ptr<zqs_HttpRequest>& request,
                                std::initializer_list<const char*> headers, zqs_shared_ptr<wrap_params>& params) {
    const char* url = request->_url.getPTR();
    if (!url || !url[0]) {
        ZQS_LOG_ERROR("[zqs_HttpTask_impl] URL is NULL or empty");
        return false;
    }
    _abortEpoch = Threads::GlobalThreadPool::abortEpoch();
    params = zqs_shared_ptr<wrap_params>(new wrap_params());
    params->curlHandle = curl_easy_init();
    if (!params->curlHandle) {
        ZQS_LOG_ERROR("init curl failed");
        return false;
    }
    CURL* curl = params->curlHandle;
    // The request's own headers replace the fixed ones of the same name; a line break in
    // one would smuggle another header in, so such a header is left out.
    auto lowerName = [](const std::string& line) {
        std::string name = line.substr(0, line.find(':'));
        for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return name;
    };
    std::vector<std::string> lines;
    for (const char* header : headers) lines.push_back(header);
    for (const auto& header : request->_headers) {
        // The transfer asks for the encodings libcurl decodes, and no other.
        if (lowerName(header.first) == "accept-encoding") continue;
        if (header.first.empty() || header.first.find_first_of("\r\n:") != std::string::npos ||
            header.second.find_first_of("\r\n") != std::string::npos) {
            ZQS_LOG_WARN("[zqs_HttpTask_impl] header left out");
            continue;
        }
        const std::string line = header.first + ": " + header.second;
        bool replaced = false;
        for (std::string& fixed : lines) {
            if (lowerName(fixed) == lowerName(line)) {
                fixed = line;
                replaced = true;
            }
        }
        if (!replaced) lines.push_back(line);
    }
    for (const std::string& line : lines) {
        curl_slist* grown = curl_slist_append(params->headerList, line.c_str());
        if (grown) params->headerList = grown;
    }
    _isHttps = containHttps(url);
    std::string requested(url);
    if (_isHttps) {
        configureTls(curl);
        requested = applyPinning(curl, request->_hostUrl, url, &params->resolveList);
    }
    curl_easy_setopt(curl, CURLOPT_URL, requested.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Redirects are not followed: the stream stays on the verified host.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, params->headerList);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, kAcceptedEncodings);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &zqs_HttpTask_impl::transfer_info_callback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // A download that stalls or drips ends at the low-speed limit; an upload carries audio
    // at the application's pace and waits for its reply, so it is bounded by cancel instead.
    // A second attempt has only what is left of its owner's bound, the TLS handshake included.
    long connectBoundMs = 0;
    if (request->_timeout > 0) {
        connectBoundMs = request->_timeout + kConnectBoundSlackMs;
        _firstPeriodMs = request->_timeout;
    }
    configureLimits(curl, _errorBuffer, connectBoundMs);
    if (_connectionType != ZQS_HTTP_CONNECTION_DOWNLOAD_STREAM) curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 0L);
    return true;
}

void zqs_HttpTask_impl::uploadChunkStart(const zqs_shared_ptr<zqs_HttpRequest>& request) {
    zqs_shared_ptr<wrap_params> params;
    // "Expect:" and "Content-Type:" without values stop libcurl adding its own: a server that
    // never answers 100 would hold every upload back by libcurl's wait, and the form type it
    // would add is not what the stream carries.
    if (!prepare(request, {"Transfer-Encoding: chunked", "Content-Encoding: gzip", "Expect:", "Content-Type:"}, params))
        return;
    CURL* curl = params->curlHandle;
    curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &zqs_HttpTask_impl::read_callback);
    curl_easy_setopt(curl, CURLOPT_READDATA, this);
    // The reply of an upload is not used; it must not reach standard output.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &zqs_HttpTask_impl::discard_callback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    launch(params);
}

void zqs_HttpTask_impl::downloadChunkStart(const zqs_shared_ptr<zqs_HttpRequest>& request) {
    zqs_shared_ptr<wrap_params> params;
    if (!prepare(request, {"Content-Type: application/octet-stream"}, params)) return;
    CURL* curl = params->curlHandle;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &zqs_HttpTask_impl::write_callback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, kDownloadBody);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 1L);
    launch(params);
}

void zqs_HttpTask_impl::launch(const zqs_shared_ptr<wrap_params>& params) {
    // The pool task keeps this task alive until its transfer has ended.
    Threads::TaskPtr task(new Threads::ASRDispatchTaskWithResPointer<zqs_HttpTask_impl>(
        _implSelf.lock(), &zqs_HttpTask_impl::performRequest, params.getRefPtr()));
    if (!Threads::GlobalThreadPool::instance()->runTaskAsync(task)) {
        ZQS_LOG_ERROR("[zqs_HttpTask_impl] failed to start the transfer task");
    }
}

void zqs_HttpTask_impl::performRequest(zqs_shared_ptr_base* resource) {
    zqs_shared_ptr<wrap_params>* holder = static_cast<zqs_shared_ptr<wrap_params>*>(resource);
    if (!holder || !holder->getPTR()) return;
    wrap_params* params = holder->getPTR();
    const bool download = _connectionType == ZQS_HTTP_CONNECTION_DOWNLOAD_STREAM;
    if (download) {
        Threads::TaskPtr timerTask(new Threads::ASRDispatchTaskWithResPointer<zqs_HttpTask_impl>(
            _implSelf.lock(), &zqs_HttpTask_impl::timer_callback, nullptr));
        int32_t periodMs = g_downloadInactivityMs;
        if (_firstPeriodMs > 0 && _firstPeriodMs < periodMs) {
            periodMs = _firstPeriodMs;
        } else {
            _firstPeriodMs = 0;
        }
        AppLock lock(&_timerMutex);
        if (!_finished) _downloadTimer = Threads::RefreshTimer::createTimerWithTask(timerTask, periodMs);
    }
    _curl = params->curlHandle;
    CURLcode code = curl_easy_perform(params->curlHandle);
    _curl = nullptr;
    long status = 0;
    curl_easy_getinfo(params->curlHandle, CURLINFO_RESPONSE_CODE, &status);
    long headerBytes = 0;
    curl_easy_getinfo(params->curlHandle, CURLINFO_HEADER_SIZE, &headerBytes);
    if (headerBytes > 0) _receivedAny = true;
    if (download) {
        zqs_shared_ptr<Threads::RefreshTimer> timer;
        {
            AppLock lock(&_timerMutex);
            timer = _downloadTimer;
            _downloadTimer = zqs_shared_ptr<Threads::RefreshTimer>();
        }
        if (timer) timer->cancel();
    }
    curl_slist_free_all(params->headerList);
    params->headerList = nullptr;
    curl_slist_free_all(params->resolveList);
    params->resolveList = nullptr;
    curl_easy_cleanup(params->curlHandle);
    params->curlHandle = nullptr;

    const bool refused = status != 0 && (status < 200 || status > 299);
    if (download && refused) {
        // The status decides before any frame: a refusal's body is an error page, not frames.
        ZQS_LOG_ERROR("[zqs_HttpTask_impl] download refused with HTTP %ld: %s", status, _refusedBody.c_str());
        if (!finishOnce()) return;
        zqs_shared_ptr<zqs_HttpResponse> response = zqs_HttpResponse::alloc();
        response->_httpStatus = static_cast<int32_t>(status);
        callListener(response);
        return;
    }
    if (code != CURLE_OK) {
        const std::string detail = curlErrorText(code, _errorBuffer);
        ZQS_LOG_DEBUG("[zqs_HttpTask_impl] curl code %d: %s", static_cast<int>(code), detail.c_str());
        if (!finishOnce()) return;
        if (download && code == CURLE_OPERATION_TIMEDOUT && _receivedAny) {
            // Too few bytes for the low-speed time: a stalled or dripping answer.
            reportEnd(ZQS_HTTP_ERROR_DOWNLOAD_TIMEOUT, ("[zqs_httptask_impl] downStream timeout. " + detail).c_str());
            return;
        }
        // A download that never heard the server says so apart, so that its owner may try the
        // connection again without losing a word of the answer.
        const bool neverConnected = download && !_receivedAny;
        reportEnd(neverConnected ? ZQS_HTTP_ERROR_STREAM_CONNECT_FAILED : ZQS_HTTP_ERROR_STREAM,
                  ("[zqs_Chunk_Connection]downStream encouter error. " + detail).c_str());
        return;
    }
    if (refused) {
        // An upload's status: the owner may judge it (the decoders do not).
        zqs_shared_ptr<zqs_HttpResponse> response = zqs_HttpResponse::alloc();
        response->_httpStatus = static_cast<int32_t>(status);
        callListener(response);
        return;
    }
    if (!download) return;
    // The whole 2xx body has arrived: the owner knows whether the stream carried its end.
    if (finishOnce()) reportEnd(ZQS_HTTP_STREAM_ENDED, "[zqs_Chunk_Connection]downStream closed by the server.");
}

void zqs_HttpTask_impl::send_data(zqs_shared_ptr<unsigned char>& bytes, long length, bool last) {
    {
        AppLock lock(&_queueMutex);
        if (!_uploadQueue) return;
        if (length > 0 && bytes.getPTR()) {
            if (length > 0x7fffffffL || _uploadQueue->queueAudio(bytes.getPTR(), static_cast<int>(length)) < 0) {
                ZQS_LOG_ERROR("[zqs_HttpTask_impl] upload queue cannot grow, %ld bytes dropped", length);
            } else {
                _pendingBytes += static_cast<int32_t>(length);
            }
        }
        _lastData = last;
    }
    _dataCondition.Lock();
    _dataCondition.broadcast();
    _dataCondition.Unlock();
}

int zqs_HttpTask_impl::cancel() {
    ZQS_LOG_DEBUG("[zqs_HttpTask_impl::cancel] enter");
    if (finishOnce()) {
        _dataCondition.Lock();
        _dataCondition.broadcast();
        _dataCondition.Unlock();
        zqs_shared_ptr<Threads::RefreshTimer> timer;
        {
            AppLock lock(&_timerMutex);
            timer = _downloadTimer;
            _downloadTimer = zqs_shared_ptr<Threads::RefreshTimer>();
        }
        if (timer) timer->cancel();
    }
    ZQS_LOG_DEBUG("[zqs_HttpTask_impl::cancel] leave");
    return 0;
}

size_t zqs_HttpTask_impl::read_callback(char* buffer, size_t size, size_t count, void* context) {
    return curlCallbackGuarded("a stream's read callback", CURL_READFUNC_ABORT, [&]() -> size_t {
        zqs_HttpTask_impl* task = static_cast<zqs_HttpTask_impl*>(context);
        size_t n = size * count;
        if (n == 0 || !task) return 0;
        // libcurl asks for the body once the connection stands: the owner learns it once.
        bool expected = false;
        if (task->_connectedReported.compare_exchange_strong(expected, true)) {
            zqs_shared_ptr<zqs_HttpResponse> connected = zqs_HttpResponse::alloc();
            if (connected) {
                connected->_errorCode = ZQS_HTTP_STREAM_CONNECTED;
                task->callListener(connected);
            }
        }
        // Under the lock only fields are read and the condition waited on: nothing there throws.
        task->_dataCondition.Lock();
        for (;;) {
            if (task->_finished) {
                task->_dataCondition.Unlock();
                return 0;
            }
            int32_t pending = task->_pendingBytes;
            if (pending > 0) {
                task->_dataCondition.Unlock();
                int m = static_cast<int>(n < static_cast<size_t>(pending) ? n : static_cast<size_t>(pending));
                int taken = 0;
                {
                    AppLock lock(&task->_queueMutex);
                    taken = task->_uploadQueue ? task->_uploadQueue->dequeSamples(buffer, m, false) : 0;
                    task->_pendingBytes -= taken;
                }
                if (task->_lastData) {
                    ZQS_LOG_DEBUG("[QS]1relDeq=%d", taken);
                } else {
                    ZQS_LOG_DEBUG("[QS]2relDeq=%d", taken);
                }
                return static_cast<size_t>(taken);
            }
            if (task->_lastData) {
                task->_dataCondition.Unlock();
                return 0;
            }
            task->_dataCondition.waitAtMostMs(kStarvedCheckMs);
            if (task->_pendingBytes > 0 || task->_finished || task->_lastData) continue;
            task->_dataCondition.Unlock();
            if (task->endIfStarved()) return CURL_READFUNC_ABORT;
            task->_dataCondition.Lock();
        }
    });
}

size_t zqs_HttpTask_impl::write_callback(char* bytes, size_t size, size_t count, void* context) {
    return curlCallbackGuarded("a stream's write callback", 0, [&]() -> size_t {
        zqs_HttpTask_impl* task = static_cast<zqs_HttpTask_impl*>(context);
        size_t n = size * count;
        if (!task) return 0;
        task->_receivedAny = true;
        {
            AppLock lock(&task->_timerMutex);
            if (task->_downloadTimer) task->_downloadTimer->refresh();
        }
        if (task->_finished) return 0;
        long status = 0;
        if (task->_curl) curl_easy_getinfo(task->_curl, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) {
            // The start is kept for the log and the transfer ends here; its status is reported
            // once curl_easy_perform has returned.
            if (task->_refusedBody.empty()) task->_refusedBody = bodyForLog(bytes, n);
            return 0;
        }
        if (task->_firstPeriodMs > 0) {
            // The connection stood within the bound: from now on the full inactivity time counts.
            task->_firstPeriodMs = 0;
            Threads::TaskPtr timerTask(new Threads::ASRDispatchTaskWithResPointer<zqs_HttpTask_impl>(
                task->_implSelf.lock(), &zqs_HttpTask_impl::timer_callback, nullptr));
            zqs_shared_ptr<Threads::RefreshTimer> shortTimer;
            {
                AppLock lock(&task->_timerMutex);
                shortTimer = task->_downloadTimer;
                if (shortTimer && !task->_finished) {
                    task->_downloadTimer = Threads::RefreshTimer::createTimerWithTask(timerTask, g_downloadInactivityMs);
                }
            }
            if (shortTimer) shortTimer->cancel();
        }
        // The bound of the whole stream, in decoded bytes: what a server sends beyond it would
        // only fill the memory with notices.
        const int64_t bound = g_downloadStreamBound;
        if (task->_deliveredBytes.fetch_add(static_cast<int64_t>(n)) + static_cast<int64_t>(n) > bound) {
            if (task->finishOnce()) {
                const std::string text =
                    "[zqs_Chunk_Connection]downStream longer than " + std::to_string(bound) + " bytes.";
                ZQS_LOG_ERROR("%s", text.c_str());
                task->reportEnd(ZQS_HTTP_ERROR_STREAM_TOO_LARGE, text.c_str());
            }
            return 0;
        }
        zqs_shared_ptr<zqs_HttpResponse> response = zqs_HttpResponse::alloc();
        if (n > 0) response->receive_new_data(bytes, static_cast<unsigned>(n));
        task->callListener(response);
        return n;
    });
}

size_t zqs_HttpTask_impl::discard_callback(char*, size_t size, size_t count, void*) { return size * count; }

int zqs_HttpTask_impl::transfer_info_callback(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    zqs_HttpTask_impl* task = static_cast<zqs_HttpTask_impl*>(context);
    // A reset of the speech SDK's pool (cleanup, exit) ends the transfer at once.
    if (task && task->_abortEpoch != Threads::GlobalThreadPool::abortEpoch()) return 1;
    if (!task) return 0;
    if (!task->_finished) return task->endIfStarved() ? 1 : 0;
    // A finished download stops at once; a cancelled upload may still hear its reply briefly.
    if (task->_connectionType != ZQS_HTTP_CONNECTION_UPLOAD_STREAM) return 1;
    uint64_t finishedAt = task->_finishedAtMs;
    if (finishedAt == 0) return 0;
    return monotonicMs() - finishedAt >= static_cast<uint64_t>(kCancelledUploadGraceMs) ? 1 : 0;
}

void zqs_HttpTask_impl::timer_callback(zqs_shared_ptr_base*) {
    if (!finishOnce()) return;
    reportEnd(ZQS_HTTP_ERROR_DOWNLOAD_TIMEOUT, "[zqs_httptask_impl] downStream timeout.");
}

bool zqs_HttpTask_impl::endIfStarved() {
    if (Threads::ThreadPool::currentTaskPoolStarvedMs() <= kStarvedStreamMs) return false;
    if (finishOnce()) {
        ZQS_LOG_ERROR("[zqs_HttpTask_impl] no thread for the work the stream waits for: it ends");
        reportEnd(ZQS_HTTP_ERROR_NO_THREAD, "[zqs_Chunk_Connection]stream ended: no thread for the work it waits for.");
    }
    return true;
}

bool zqs_HttpTask_impl::finishOnce() {
    bool expected = false;
    if (!_finished.compare_exchange_strong(expected, true)) return false;
    uint64_t now = monotonicMs();
    _finishedAtMs = now ? now : 1;
    return true;
}

void zqs_HttpTask_impl::reportEnd(int32_t errorCode, const char* description) {
    zqs_shared_ptr<zqs_HttpResponse> response = zqs_HttpResponse::alloc();
    response->_errorCode = errorCode;
    response->_errorDescription = description;
    callListener(response);
}

void zqs_HttpTask_impl::callListener(zqs_shared_ptr<zqs_HttpResponse>& response) {
    zqs_shared_ptr<zqs_http_request_maker> self = _weakSelf.lock();
    if (!self || !_listener) return;
    // Often called from inside libcurl's callbacks, which no exception may cross: what the
    // listener throws ends here, and the transfer goes on to its end, which is reported as ever.
    try {
        _listener(self, response, _listenerData);
    } catch (...) {
        Threads::logCaughtException("a speech transfer's listener");
    }
}

}  // namespace Networking
}  // namespace zqs
