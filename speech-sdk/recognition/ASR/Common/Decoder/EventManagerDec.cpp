/*
 * Recognises speech over HTTP: each audio package is encoded and uploaded as its own request, and
 * the answers go to the owner as callback messages. send() turns commands into steps on a serial
 * queue, where start(), processData(), cancel() and parseASRResp() follow one another;
 * makeASRReq() runs on a request queue, up to three at once, and hands its answer back to the
 * serial queue. Package numbers tie the two sides together: they put answers in order, and a
 * negative one marks the last package. _running, _sn and _nextResultIdx decide which late answers
 * are dropped.
 */
#include "ASR/Common/Decoder/EventManagerDec.h"

#include <cinttypes>
#include <cstdlib>
#include <new>

#include "ASR/Common/Decoder/ASRRequestBuilder.h"
#include "ASR/Common/Decoder/ASRResponse.h"
#include "ASR/Common/Decoder/DecoderSupport.h"
#include "core/utility/Networking/zqs_http_request_maker.h"
#include "core/utility/Threads/ASRDispatchTask.h"
#include "core/utility/Threads/ThreadPool.h"
#include "core/utility/Threads/Timer.h"
#include "core/utility/log.h"
#include "core/utility/utilities.h"

namespace zqs {

using Memory::zqs_shared_ptr;
using Memory::zqs_shared_ptr_base;
using Memory::zqs_weak_ptr;
using Networking::zqs_HttpRequest;
using Networking::zqs_HttpResponse;
using Threads::Synchronization::AppLock;
using namespace decoder;

namespace {

const char kKeyNegativeIdx[] = "NEGATIVE_IDX_FOR_MANAGER_DEC";
const char kKeyNegativeUrl[] = "NEGATIVE_URL_FOR_MANAGER_DEC";
const char kTokenCancelled[] = "Failed get access token: Cancelled";

// Uploads may overlap, so answers can come back in another order than their packages;
// parseASRResp() has to allow for that.
constexpr int kRequestConcurrency = 3;

}  // namespace

// Decoders have to be made here: queueOn() and the other code that starts tasks lock _self, which
// can be set only after construction, when a shared pointer exists. If a queue could not be
// allocated the result is null, not a decoder that drops its work.
EventManagerDecPtr EventManagerDec::newEventManager(ContextWeak context, EventManagerWeak owner) {
    EventManagerDecPtr decoder(new EventManagerDec(context, owner));
    if (!decoder->_requestQueue || !decoder->_serialQueue) return EventManagerDecPtr();
    decoder->setSelf(EventManagerPtr(decoder));
    decoder->_self = decoder;
    return decoder;
}

EventManagerDec::EventManagerDec(ContextWeak context, EventManagerWeak owner)
    : EventManager(context), _owner(owner) {
    _requestQueue = Threads::DispatchQueue::alloc(kRequestConcurrency);
    // The width of one is what lets steps on this queue change _results and _nextResultIdx without
    // a lock around them.
    _serialQueue = Threads::DispatchQueue::alloc(1);
}

EventManagerDec::~EventManagerDec() = default;

// The task is given a strong pointer made from _self, and without one the step is dropped. A task
// that the queue refuses still belongs to this method and is deleted here; an accepted one must
// not be touched again.
bool EventManagerDec::queueOn(const zqs_shared_ptr<Threads::DispatchQueue>& queue, Step step,
                              const zqs_shared_ptr_base& argument) {
    EventManagerDecPtr self = _self.lock();
    if (!self || !queue) return false;
    auto* task = new Threads::ASRDispatchTaskWithResPointer<EventManagerDec>(self, step, argument.getRefPtr());
    if (queue->runTaskAsync(task)) return true;
    delete task;
    return false;
}

void EventManagerDec::postToOwner(MessagePtr& message) { postToOwner(message, _sn); }

// Request threads pass the serial number that came with their package, since _sn may by then have
// been cleared by a cancel or replaced by a newer start.
void EventManagerDec::postToOwner(MessagePtr& message, const std::string& session) {
    (*message->params)[kKeySession] = session;
    post(_owner, message, 0);
}

// Null until a start message with parameters has arrived, which findParam() accepts. The map is
// the one inside the start message, so what cancel() writes into it travels with that message.
ParamMap* EventManagerDec::startParams() {
    return _startMessage && _startMessage->params ? _startMessage->params.getPTR() : nullptr;
}

std::string EventManagerDec::startText(const char* key) {
    const paramBase* value = findParam(startParams(), key);
    return value ? value->valueString() : std::string();
}

// Runs on the caller's thread and only picks the step; an unknown name is ignored. The token is
// handled here because the serial queue may be held up in buildRequest(), waiting for that token,
// and a cancel queued behind the wait could not end it.
void EventManagerDec::send(MessagePtr& message) {
    if (!message) return;
    ZQS_LOG_TRACE("----[dec] %s", message->name.c_str());
    const std::string& name = message->name;
    Step step = nullptr;
    if (name == DEC_CMD_START) {
        // The token whose wait a later cancel ends, taken here so that it is the token of the
        // last start delivered, whatever the serial queue is doing.
        const paramBase* token = findParam(message->params.getPTR(), ASR_ONLINE_PARAM_KEY_TOK);
        const zqs_shared_ptr<zqs_AccessToken>* held = token ? token->valuePtr<zqs_shared_ptr<zqs_AccessToken>>() : nullptr;
        AppLock lock(&_tokenLock);
        _token = held ? *held : zqs_shared_ptr<zqs_AccessToken>();
        step = &EventManagerDec::start;
    } else if (name == DEC_CMD_STOP) {
        step = &EventManagerDec::stop;
    } else if (name == DEC_CMD_CANCEL) {
        // Copied under the lock and used after it, so _tokenLock is not held while the wait is
        // being ended. _tokenWaitFlag is the flag that processData() gives to buildRequest(); the
        // next start() clears it.
        zqs_shared_ptr<zqs_AccessToken> token;
        {
            AppLock lock(&_tokenLock);
            token = _token;
        }
        if (token) token->cancelTokenWaitWithHandle(&_tokenWaitFlag);
        step = &EventManagerDec::cancel;
    } else if (name == DEC_CMD_DATA) {
        step = &EventManagerDec::processData;
    } else {
        return;
    }
    queueOn(_serialQueue, step, message);
}

AudioEncoderPtr EventManagerDec::encoderForCurrentAudioSetting() {
    return decoder::createUploadEncoder(_audioEncoding, _sampleRate);
}

// Resets the session before reading any setting, so that a parameter missing this time falls back
// to the default and not to the previous session's value. It ends by posting either the begin
// message or a finish message with the error.
void EventManagerDec::start(zqs_shared_ptr_base* argument) {
    MessagePtr message = messageOf(argument);
    if (!message) return;
    AppLock lock(&_stateLock);
    _startMessage = message;
    // Answers of an earlier session must not pass for this one's before its first package.
    _sn = startText(ASR_ONLINE_PARAM_KEY_SN_STRING);
    // Packages count from 1, because 0 could not carry the minus sign of a last package. Zero here
    // means that none has been prepared, and _nextResultIdx names the first answer awaited.
    _packageIndex = 0;
    _nextResultIdx = 1;
    _results.clear();
    _jsonHolder = zqs_shared_ptr<cJSON>();
    _running = true;
    _resolvedUrl = zqs_shared_ptr<char>();

    _audioEncoding = 2;
    _sampleRate = 16000;
    _packageDurationMs = 160;
    _tokenWaitFlag = false;
    _feedback = false;

    ParamMap* params = startParams();
    // Only an explicit 0 stops the start; without the parameter the session goes on. Here and in
    // the failures below, _running is cleared before the error is posted, so that the cancel()
    // inside post_error_message() returns at once and does not ask for _stateLock, already held
    // here, a second time.
    if (const paramBase* net = findParam(params, ASR_ONLINE_PARAM_KEY_NET_INT)) {
        if (net->valueInt() == 0) {
            _running = false;
            _resolvedUrl = zqs_shared_ptr<char>();
            post_error_message(DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_NET_UNAVAILABLE, "Network unavailable");
            return;
        }
    }
    if (const paramBase* encoding = findParam(params, ASR_ONLINE_PARAM_KEY_AUE_INT)) {
        int value = encoding->valueInt();
        // Any other value keeps 2, so createUploadEncoder() is not asked for a setting it has no
        // encoder for.
        if (value >= 1 && value <= 3) _audioEncoding = value;
    }
    if (const paramBase* duration = findParam(params, ASR_ONLINE_PARAM_KEY_PACKAGE_SIZE_MS_INT)) {
        int value = duration->valueInt();
        if (value >= kMinPackageMs && value <= kMaxPackageMs) {
            _packageDurationMs = value;
        } else {
            ZQS_LOG_WARN("[EventManagerDec::start]package duration %d ms ignored", value);
        }
    }
    if (const paramBase* rate = findParam(params, ASR_ONLINE_PARAM_KEY_SAMPLE_RATE_INT)) {
        // Anything but 16000 becomes 8000, be it 44100 or 0, while a missing parameter leaves
        // 16000.
        _sampleRate = rate->valueInt() == 16000 ? 16000 : 8000;
    }
    if (const paramBase* feedback = findParam(params, ASR_ONLINE_PARAM_KEY_ENABLE_FEEDBACK)) {
        _feedback = feedback->valueBool();
    }
    _serverUrl = startText(ASR_ONLINE_PARAM_KEY_SERVER_URL);
    const paramBase* agent = findParam(params, ASR_ONLINE_PARAM_KEY_BROWER_UA_STRING);
    _hasUserAgent = agent != nullptr;
    _userAgent = agent ? agent->valueString() : std::string();

    _encoder = encoderForCurrentAudioSetting();
    if (!_encoder) {
        _running = false;
        _resolvedUrl = zqs_shared_ptr<char>();
        post_error_message(DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_EXCEPTION, "Failed to create audio encoder");
        return;
    }

    const int frame = _encoder->getEncoderFrameSize_bytes();
    // Two bytes a sample: 160 ms at 16000 Hz are 2560 samples, so 5120 bytes. The size is then
    // rounded up to whole encoder frames. With a frame of 300 bytes, 5120 % 300 leaves 20, so 280
    // are added and the package holds 5400 bytes, or 18 frames.
    int64_t size = static_cast<int64_t>(static_cast<double>(_sampleRate) * (_packageDurationMs / 1000.0) * 2);
    if (size <= 0) {
        size = frame;
    } else if (size % frame != 0) {
        size += frame - size % frame;
    }
    _packageSize = static_cast<int>(size);

    // With nothrow, lack of memory ends in the error message below instead of an exception on the
    // queue. Memory from new[] needs the array destructor given to the pointer. The header bytes
    // come on top of the package size, and processData() gives the encoder the same total as its
    // limit.
    unsigned char* buffer = new (std::nothrow) unsigned char[static_cast<size_t>(_packageSize) + kAudioStreamHeaderBytes];
    _packageBuffer = zqs_shared_ptr<unsigned char>(buffer, &zqs_shared_ptr<unsigned char>::arrayDestructor);
    if (!buffer) {
        _running = false;
        _resolvedUrl = zqs_shared_ptr<char>();
        post_error_message(DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_EXCEPTION, "Failed to allocate buffers");
        return;
    }

    // Tells the owner the sizes settled above, so it has to come after the encoder and the buffer
    // are ready.
    MessagePtr begin = newMessage(DEC_CALLBACK_BEGIN);
    (*begin->params)[kKeyPackageSize] = _packageSize;
    (*begin->params)[kKeyFrameSize] = frame;
    postToOwner(begin);
}

// Nothing to do for this command: the end of the audio is marked by the data message that carries
// kKeyLast.
void EventManagerDec::stop(zqs_shared_ptr_base*) {}

// Turns one data message into one numbered upload. Numbering, encoding and building stay on the
// serial queue, so that the numbers follow the order of the audio and the single _packageBuffer
// serves one package at a time; only the transfer is left to the request queue.
void EventManagerDec::processData(zqs_shared_ptr_base* argument) {
    MessagePtr message = messageOf(argument);
    if (!message || !_running || _packageIndex < 0) return;
    const paramBase* last = findParam(message->params.getPTR(), kKeyLast);
    // Four packages are numbered 1, 2, 3 and -4 when the fourth is flagged as last. The negative
    // number stays in _packageIndex, so the test above drops any data that comes after the end.
    const int next = _packageIndex + 1;
    const int index = last && last->valueBool() ? -next : next;
    _packageIndex = index;

    int encodedLength = message->data_chunk_len;
    if (message->data_chunk_len > 0 && message->data_chunk) {
        encodedLength = _encoder->encodeSamples(reinterpret_cast<const unsigned char*>(message->data_chunk.getPTR()),
                                                message->data_chunk_len, _packageBuffer.getPTR(),
                                                _packageSize + kAudioStreamHeaderBytes);
        if (encodedLength < 0) {
            // Sending the package without its audio would lose it without a word.
            ZQS_LOG_ERROR("[EventManagerDec::processData]encoder result %d for %d bytes", encodedLength,
                          message->data_chunk_len);
            post_error_message(DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_EXCEPTION, "Failed to encode audio");
            return;
        }
    } else {
        // A message without audio still becomes a request, since it may be the one that carries
        // the last flag.
        encodedLength = 0;
    }

    unsigned int bodyLength = 0;
    short domain = 0, code = 0;
    std::string text;
    // Can wait for an access token; send() ends that wait through _tokenWaitFlag. A null body
    // means failure, with domain, code and text describing it.
    zqs_shared_ptr<unsigned char> body =
        ASRRequestBuilder::buildRequest(_packageBuffer.getPTR(), encodedLength, bodyLength, index, startParams(),
                                        _jsonHolder, domain, code, text, &_tokenWaitFlag);
    if (!body) {
        if (code == DEC_ERROR_CODE_ACCESS_TOKEN_FAILED && text == kTokenCancelled) {
            // "engine.cancel" ended the wait: the cancel queued behind this package ends the
            // session with its own user-cancel flag, so no error is reported here.
            ZQS_LOG_INFO("[EventManagerDec::processData]access token wait cancelled");
            return;
        }
        ZQS_LOG_FATAL("NULL payload: %s", text.c_str());
        post_error_message(domain, code, text);
        return;
    }
    // Read again now that buildRequest() has had the start parameters, so that the upload is
    // tagged with the serial number as it stands after the package was built.
    _sn = startText(ASR_ONLINE_PARAM_KEY_SN_STRING);
    zqs_shared_ptr<ASRPostTask> post(new ASRPostTask());
    post->body = body;
    post->bodyLength = static_cast<int>(bodyLength);
    post->index = index;
    post->sn = _sn;
    queueOn(_requestQueue, &EventManagerDec::makeASRReq, post);
}

// Ends the session and, unless it failed or has nothing left to close, sends one more package
// without audio under a negative number. A second call returns at the first line, since _running
// is already false.
void EventManagerDec::cancel(zqs_shared_ptr_base* argument) {
    if (!_running) return;
    MessagePtr message = messageOf(argument);
    // State before network, the same order as in makeASRReq(); taking them the other way round in
    // one place could deadlock.
    AppLock state(&_stateLock);
    AppLock network(&_networkLock);
    // Changed under _networkLock, the lock under which makeASRReq() tests _running and registers
    // its request. A request is therefore either in _inFlight and cancelled below, or it sees the
    // end and is not sent.
    _running = false;
    _sn.clear();
    if (zqs_shared_ptr<Networking::zqs_address_resolver> resolver = _resolver.lock()) {
        ZQS_LOG_DEBUG("CANCELLED_NAME_RESOLUTION");
        resolver->cancelResolution();
    }
    const paramBase* user = message ? findParam(message->params.getPTR(), kKeyUserCancel) : nullptr;
    const bool userCancel = user && user->valueBool();
    ZQS_LOG_INFO("[EventManagerDec::cancel]user_cancel - %s", userCancel ? "true" : "false");

    // The number of packages that were still queued and will not be sent; the final package's
    // number is worked out from it.
    const int withdrawn = _requestQueue ? _requestQueue->cancel() : 0;
    _requestQueue = Threads::DispatchQueue::alloc(kRequestConcurrency);
    // Their answers would be dropped anyway; ending them frees the network and lets a release
    // that follows return at once.
    for (Networking::HttpRequestPtr& request : _inFlight) request->cancel();
    _inFlight.clear();
    if (_failing) {
        // The session has failed (a silent or refusing server, most often): nothing more is
        // sent to it.
        _resolvedUrl = zqs_shared_ptr<char>();
        return;
    }
    const int prepared = _packageIndex;
    // The last package has been numbered and was not among those withdrawn, so it needs no
    // replacement.
    if (withdrawn == 0 && prepared < 0) {
        _resolvedUrl = zqs_shared_ptr<char>();
        ZQS_LOG_INFO("[EventManagerDec::cancel]no need one more negative package.");
        return;
    }
    // The number follows the packages that left the queue: with 5 prepared and 2 withdrawn, 2 - 5
    // - 1 gives -4, right after 3. A user cancel turns that into -10004. If only the last package,
    // -5, was withdrawn, 1 - 5 - 1 gives -5 and the new one takes its place. A result of -1 means
    // that no package got out, so there is nothing to close.
    int negative = withdrawn - std::abs(prepared) - 1;
    if (userCancel) negative -= 10000;
    if (negative == -1) return;
    // Also stops a user cancel before the first package: its -10001 passes the test above, but no
    // request has resolved an address yet.
    if (!_resolvedUrl) return;
    ParamMap* params = startParams();
    if (!params) return;
    (*params)[kKeyNegativeIdx] = negative;
    (*params)[kKeyNegativeUrl] = param<zqs_shared_ptr<char>>(_resolvedUrl);
    _resolvedUrl = zqs_shared_ptr<char>();
    EventManagerDecPtr self = _self.lock();
    if (!self) return;
    // The task gets the start message of this session as its argument, so a new start() may
    // replace _startMessage without disturbing the final package.
    Threads::TaskPtr task(new Threads::ASRDispatchTaskWithResPointer<EventManagerDec>(
        self, &EventManagerDec::send_negative_pkg, _startMessage.getRefPtr()));
    if (!Threads::GlobalThreadPool::instance()->runTaskAsync(task)) {
        ZQS_LOG_ERROR("[EventManagerDec::cancel]final package not started");
    }
}

void EventManagerDec::post_error_message(short domain, short code, const std::string& text) {
    post_error_message(domain, code, text, _sn);
}

void EventManagerDec::post_error_message(short domain, short code, const std::string& text,
                                         const std::string& session) {
    MessagePtr finish = decoder::finishMessage(domain, code, text);
    // Must come before cancel(), which clears _sn: session can be a reference to that very string,
    // and the message would then go out without its serial number.
    postToOwner(finish, session);
    // No task takes over this heap reference, so it is deleted below. The finish message has no
    // user-cancel key, so cancel() reads that flag as false; _failing keeps it from sending a
    // final package.
    zqs_shared_ptr_base* argument = finish.getRefPtr();
    _failing = true;
    cancel(argument);
    _failing = false;
    delete argument;
}

void EventManagerDec::post_log_message(const std::string& line) { post_log_message(line, _sn); }

void EventManagerDec::post_log_message(const std::string& line, const std::string& session) {
    if (!_feedback) return;
    MessagePtr log = decoder::logMessage(line);
    postToOwner(log, session);
}

// --- Requests ---

void EventManagerDec::makeASRReq(zqs_shared_ptr_base* argument) {
    // Runs on the request queue. The settings it needs are copied under _stateLock, because
    // start() may change them while the transfer is going on.
    auto* held = static_cast<zqs_shared_ptr<ASRPostTask>*>(argument);
    zqs_shared_ptr<ASRPostTask> post = held ? *held : zqs_shared_ptr<ASRPostTask>();
    if (!post) return;
    zqs_shared_ptr<char> url;
    std::string serverUrl;
    std::string userAgent;
    bool hasUserAgent = false;
    {
        // Held during name resolution too, so that when several requests begin together the first
        // one resolves the address and the others find it in _resolvedUrl.
        AppLock state(&_stateLock);
        if (!_running) return;
        serverUrl = _serverUrl;
        userAgent = _userAgent;
        hasUserAgent = _hasUserAgent;
        if (_resolvedUrl) {
            url = _resolvedUrl;
        } else {
            zqs_shared_ptr<Networking::zqs_address_resolver> resolver = Networking::zqs_address_resolver::allocate();
            {
                AppLock network(&_networkLock);
                if (!_running) return;
                _resolver = resolver;
            }
            zqs_shared_ptr<char> resolved;
            const uint64_t before = get_monotonic_time();
            const int rc = resolver ? resolver->resolveAddressFromHost(serverUrl.c_str(), &resolved,
                                                                       kResolveTimeoutMs, nullptr)
                                    : Networking::ZQS_RESOLVE_TASK_FAILED;
            const long long spent = static_cast<long long>(get_monotonic_time() - before);
            char line[1024];
            if (rc == 0 && resolved) {
                snprintf(line, sizeof line, "type=dns&domain=%s&error=0&ip=%s&time=%lld&sn=%s", serverUrl.c_str(),
                         resolved.getPTR(), spent, post->sn.c_str());
                post_log_message(line, post->sn);
                ZQS_LOG_DEBUG("Resolved %s as %s", serverUrl.c_str(), resolved.getPTR());
                _resolver = zqs_weak_ptr<Networking::zqs_address_resolver>();
                _resolvedUrl = resolved;
                url = resolved;
            } else {
                snprintf(line, sizeof line, "type=dns&domain=%s&error=%d&time=%lld&sn=%s", serverUrl.c_str(), rc,
                         spent, post->sn.c_str());
                post_log_message(line, post->sn);
                // Cleared first for the same reason as in start(): _stateLock is held, and
                // cancel() must return before asking for it.
                _running = false;
                post_error_message(DEC_ERROR_CODE_CLASS, DEC_ERROR_CODE_RESOLVE_URL_FAILED,
                                   "Address resolution failed for " + serverUrl, post->sn);
                _resolver = zqs_weak_ptr<Networking::zqs_address_resolver>();
                return;
            }
        }
    }

    Networking::HttpRequestPtr request = zqs_HttpRequest::requestWithUrl(url);
    if (!request) return;
    request->_hostUrl = serverUrl;
    request->_body = post->body;
    request->_bodyLength = post->bodyLength;
    request->_timeout = kRequestTransferTimeoutMs;
    request->_maxResponseBytes = kMaxReplyBytes;
    request->_headers["Content-Type"] = std::string("multipart/form-data; boundary=") + ASR_REQUEST_CONTENT_BOUNDARY;
    if (hasUserAgent) request->_headers["User-Agent"] = userAgent;
    zqs_shared_ptr<ASRResponseParseTask> parse(new ASRResponseParseTask());
    parse->index = post->index;
    parse->sn = post->sn;
    {
        AppLock network(&_networkLock);
        // Tested again because the session may have ended since _stateLock was released. Test and
        // registration share one lock, so a cancel() cannot slip in between them.
        if (!_running) return;
        _inFlight.push_back(request);
    }
    // Each way out after the registration has to call this, or the list would keep a finished
    // request alive. The search is by identity, and finds nothing if cancel() has emptied the list
    // meanwhile.
    auto leaveInFlight = [this, &request]() {
        AppLock network(&_networkLock);
        for (auto it = _inFlight.begin(); it != _inFlight.end(); ++it) {
            if (it->getPTR() == request.getPTR()) {
                _inFlight.erase(it);
                break;
            }
        }
    };

    EventManagerDecPtr self = _self.lock();
    if (!self) {
        leaveInFlight();
        return;
    }
    // A second limit beside the request's own time-out: when the timer fires, timer_callback()
    // cancels the request that execute() is working on below.
    Threads::TaskPtr timerTask(new Threads::ASRDispatchTaskWithResPointer<EventManagerDec>(
        self, &EventManagerDec::timer_callback, request.getRefPtr()));
    zqs_shared_ptr<Threads::Timer> timer = Threads::Timer::createTimerWithTask(timerTask, kRequestTimerMs, false);

    parse->response = Networking::zqs_http_request_maker::execute(request);
    // A missing response is turned into a transport error, so that the package still has an
    // answer. A gap in the numbers would leave a later failure waiting in _results for its turn.
    if (!parse->response) {
        parse->response = zqs_HttpResponse::alloc();
        if (parse->response) parse->response->_errorCode = Networking::ZQS_HTTP_ERROR_TRANSPORT;
    }
    // A transfer ended by its time-out or low-speed limit is a time-out like the timer's.
    if (parse->response && _running && (parse->response->_errorCode == Networking::ZQS_HTTP_ERROR_CANCELLED ||
                                        parse->response->_errorCode == Networking::ZQS_HTTP_ERROR_TIMED_OUT)) {
        // A session's cancel() clears _running before it cancels requests, so a true _running
        // points to the timer. After a session cancel the code stays as it is, and parseASRResp()
        // drops the answer.
        parse->response->_errorCode = Networking::ZQS_HTTP_ERROR_DOWNLOAD_TIMEOUT;
    }
    if (timer) timer->cancel();
    leaveInFlight();
    queueOn(_serialQueue, &EventManagerDec::parseASRResp, parse);
}

void EventManagerDec::timer_callback(zqs_shared_ptr_base* argument) {
    auto* held = static_cast<Networking::HttpRequestPtr*>(argument);
    if (held && *held) (*held)->cancel();
}

// Takes what it needs from the start message and not from the members, which may belong to the
// next session by now. The null flag means that send() cannot end a token wait here, and the
// answer is not read because the session is over.
void EventManagerDec::send_negative_pkg(zqs_shared_ptr_base* argument) {
    MessagePtr message = messageOf(argument);
    ParamMap* params = message && message->params ? message->params.getPTR() : nullptr;
    const paramBase* idx = findParam(params, kKeyNegativeIdx);
    const paramBase* urlParam = findParam(params, kKeyNegativeUrl);
    const zqs_shared_ptr<char>* url = urlParam ? urlParam->valuePtr<zqs_shared_ptr<char>>() : nullptr;
    if (!idx || !url || !*url) return;
    const int index = idx->valueInt();
    unsigned int bodyLength = 0;
    short domain = 0, code = 0;
    std::string text;
    zqs_shared_ptr<cJSON> holder;
    zqs_shared_ptr<unsigned char> body = ASRRequestBuilder::buildRequest(nullptr, 0, bodyLength, index, params, holder,
                                                                         domain, code, text, nullptr);
    if (!body) {
        ZQS_LOG_ERROR("Final package NULL payload (%d, %d, %s)", domain, code, text.c_str());
        return;
    }
    Networking::HttpRequestPtr request = zqs_HttpRequest::requestWithUrl(*url);
    if (!request) return;
    const paramBase* server = findParam(params, ASR_ONLINE_PARAM_KEY_SERVER_URL);
    request->_hostUrl = server ? server->valueString() : std::string();
    request->_body = body;
    request->_bodyLength = static_cast<int32_t>(bodyLength);
    request->_timeout = kNegativeRequestTimeoutMs;
    request->_headers["Content-Type"] = std::string("multipart/form-data; boundary=") + ASR_REQUEST_CONTENT_BOUNDARY;
    if (const paramBase* agent = findParam(params, ASR_ONLINE_PARAM_KEY_BROWER_UA_STRING)) {
        request->_headers["User-Agent"] = agent->valueString();
    }
    Networking::zqs_http_request_maker::execute(request);
}

// --- Results ---

bool EventManagerDec::is_normal_result(zqs_shared_ptr<ASRResult>& result) {
    // A result that fails this test may not overtake earlier answers in parseASRResp(); it has to
    // wait for its turn.
    return result && result->_local_error == 0 && result->_http_status == 0 &&
           result->_response_type != ASR_RESPONSE_ERROR;
}

// Keyed by the absolute number, so that the last package, say -4, comes right after 3. A second
// answer with the same number replaces the first.
void EventManagerDec::queue_result(zqs_shared_ptr<ASRResult>& result) {
    if (result) _results[std::abs(result->_idx)] = result;
}

// The entry stays in the map: the caller moves on by raising _nextResultIdx, and
// dropResultsUpToIdx() or the next start() removes it.
zqs_shared_ptr<ASRResult> EventManagerDec::dequeResultWithIDX(int index) {
    auto it = _results.find(std::abs(index));
    return it == _results.end() ? zqs_shared_ptr<ASRResult>() : it->second;
}

void EventManagerDec::dropResultsUpToIdx(int index) {
    _results.erase(_results.begin(), _results.upper_bound(std::abs(index)));
}

// 306 is above 299 as well, so this has to be asked before is_enabl_json_res(). A missing
// parameter gives an empty text, which atoi() reads as 0, and neither test holds.
bool EventManagerDec::is_talk_result() { return atoi(startText(ASR_ONLINE_PARAM_KEY_PTC_STRING).c_str()) == 306; }

bool EventManagerDec::is_enabl_json_res() {
    return atoi(startText(ASR_ONLINE_PARAM_KEY_PTC_STRING).c_str()) > 299;
}

bool EventManagerDec::is_cn_result() { return startText(ASR_ONLINE_PARAM_KEY_PTC_STRING) == "101"; }

// Takes one answer, in whatever order it arrives, and posts what is due by package number. A good
// answer may overtake missing or failed ones before it, while a failed one waits until its turn
// comes.
void EventManagerDec::parseASRResp(zqs_shared_ptr_base* argument) {
    auto* held = static_cast<zqs_shared_ptr<ASRResponseParseTask>*>(argument);
    zqs_shared_ptr<ASRResponseParseTask> task = held ? *held : zqs_shared_ptr<ASRResponseParseTask>();
    if (!task || !task->response || !_running) return;
    const int index = task->index;
    if (std::abs(index) < _nextResultIdx) return;
    if (task->sn != _sn) {
        ZQS_LOG_DEBUG("[EventManagerDec::parseASRResp]old package");
        return;
    }
    zqs_HttpResponse* response = task->response.getPTR();
    // The last byte of _dataSize is not counted as body. The test keeps a size of 0 from wrapping
    // round to a huge unsigned length.
    const unsigned int bodyBytes = response->_dataSize > 1 ? static_cast<unsigned int>(response->_dataSize - 1) : 0;
    ZQS_LOG_DEBUG("Response: %d, %s, %d, %d", index,
                  Networking::bodyForLog(response->_data.getPTR(), bodyBytes).c_str(), response->_httpStatus,
                  response->_errorCode);

    zqs_shared_ptr<ASRResult> result(new ASRResult(index));
    const int status = response->_httpStatus;
    const int local = response->_errorCode;
    if (status >= 200 && status <= 299 && local == 0) {
        if (status == 200) {
            ASRResponse parser(index, response->_data, bodyBytes);
            if (is_talk_result()) {
                parser.create_talk_result(result);
            } else if (is_enabl_json_res()) {
                parser.create_json_res_result(result);
            } else if (is_cn_result()) {
                parser.create_cn_result(result);
            } else {
                parser.create_nbest_result(result);
            }
            // Set again after the parser has worked on the result, because queue_result() files it
            // under this number and the sign is needed below.
            result->_idx = index;
        }
    } else {
        result->_local_error = local;
        // With a 2xx status the failure is a local one. The loop below looks at _http_status first
        // and would otherwise report a 200 as an HTTP error.
        result->_http_status = status >= 200 && status <= 299 ? 0 : status;
        if (!response->_errorDescription.empty()) result->_local_detail = " " + response->_errorDescription;
    }

    if (is_normal_result(result)) {
        // With 2 awaited and a good 4 arriving, 4 becomes the next one due, and any stored 2 or 3
        // is dropped. After it is posted 5 is awaited, and a late 3 is turned away at the top of
        // this method.
        _nextResultIdx = std::abs(index);
        if (_nextResultIdx > 0) dropResultsUpToIdx(_nextResultIdx - 1);
    }
    queue_result(result);

    // With 2 awaited, a failed 4 stays in _results until 2 and 3 have been dealt with, and a good
    // 5 arriving before then drops it unreported. Once an error is posted the session is over, so
    // each error branch returns.
    for (;;) {
        zqs_shared_ptr<ASRResult> due = dequeResultWithIDX(_nextResultIdx);
        if (!due) break;
        ++_nextResultIdx;
        if (due->_http_status != 0) {
            post_error_message(DEC_ERROR_CODE_REMOTE_HTTP_CLASS, static_cast<short>(due->_http_status),
                               "HTTP error: " + std::to_string(due->_http_status));
            return;
        }
        if (due->_local_error != 0) {
            std::string text = due->_local_error == 1
                                   ? std::string("Local error while making HTTP request: timeout")
                                   : "Local error while making HTTP request: " + std::to_string(due->_local_error);
            // A _packageIndex that is not negative means that no last package has been prepared
            // yet.
            if (due->_local_error == 1 && _packageIndex >= 0) text += decoder::kNoSpeechEndNote;
            if (due->_local_error != 1) text += due->_local_detail;
            post_error_message(DEC_ERROR_CODE_LOCAL_HTTP_CLASS, static_cast<short>(due->_local_error), text);
            return;
        }
        if (due->_response_type == ASR_RESPONSE_ERROR) {
            post_error_message(DEC_ERROR_CODE_SERVER_CLASS, due->_err_no, due->_err_desc);
            return;
        }
        // _idx still has the sign that the map key lost, which is how the answer to the last
        // package is recognised.
        if (due->_idx < 0 && due->_res_type != 3 && due->_res_type != 5) {
            // The answer to the last package is the recognition's end; one without a final
            // result (a 204, say) would leave the recognition waiting for ever.
            post_error_message(DEC_ERROR_CODE_LOCAL_HTTP_CLASS, Networking::ZQS_HTTP_STREAM_ENDED,
                               "Local error while making HTTP request: " +
                                   std::to_string(Networking::ZQS_HTTP_STREAM_ENDED) + decoder::kEndedEarlyNote);
            return;
        }
        MessagePtr data = newMessage(DEC_CALLBACK_DATA);
        (*data->params)[kKeyResult] = param<zqs_shared_ptr<ASRResult>>(due);
        postToOwner(data);
    }
}

}  // namespace zqs
