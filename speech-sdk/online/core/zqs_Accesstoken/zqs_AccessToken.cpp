/*
 * Trades a pair of API keys for an access token over HTTP and hands the token to callers, who may
 * have to wait for it. New keys, a reset or a request for an absent or expired token lead to
 * startFetch, which queues updateToken; that runs the request, reads the reply and stores the
 * token or an error. One condition mutex guards this state: its value is 0 while a fetch runs and
 * 1 otherwise, and waiters sleep until it is 1 or they are cancelled. The mutex is free during the
 * request itself.
 */
#include "core/zqs_Accesstoken/zqs_AccessToken.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/utility/Networking/zqs_http_request_maker.h"
#include "core/utility/Networking/zqs_network_settings.h"
#include "core/utility/Threads/ASRDispatchTask.h"
#include "core/utility/Threads/ThreadPool.h"
#include "core/utility/form_value.h"
#include "core/utility/log.h"
#include "core/utility/online_clock.h"

namespace zqs {

using Memory::zqs_shared_ptr;
using Threads::Synchronization::AppConditionLock;
using Threads::Synchronization::AppLock;
using Threads::Synchronization::AppMutex;

const char* const ACCESS_TOKEN_ERR_REQ_FAILED2 = "FAILED TO GET ACCESS TOKEN, REQUEST FAILED (execute error %d)";
const char* const ACCESS_TOKEN_ERR_EMPTY_RESP = "FAILED TO GET ACCESS TOKEN, EMPTY DATA (HTTP STATUS %d)";

namespace {

const char kNoKeys[] = "NO API/SECRET KEY";
const char kNoResponse[] = "FAILED TO GET ACCESS TOKEN, REQUEST FAILED (execute error response object was NULL)";
const char kParseFailed[] = "FAILED TO GET ACCESS TOKEN, FAILED TO PARSE RESPONSE!";
const char kUnknown[] =
    "Unknown error while getting access token. JSON is missing both access_token and error_description fields";
const char kUnsafeKeys[] = "FAILED TO GET ACCESS TOKEN, API/SECRET KEY HOLDS '&', '=', CR OR LF";
const char kNotStarted[] = "FAILED TO GET ACCESS TOKEN, REQUEST COULD NOT BE STARTED";
const char kInternal[] = "FAILED TO GET ACCESS TOKEN, INTERNAL ERROR (OUT OF MEMORY)";
const char kCancelled[] = "Cancelled";
const char kTokenPath[] = "/oauth/2.0/token";
constexpr int32_t kTokenRequestTimeoutMs = 15000;
// A token reply is a short JSON object.
constexpr int32_t kTokenReplyMaxBytes = 64 * 1024;
const char kHttpStatusFailed[] = "FAILED TO GET ACCESS TOKEN, HTTP STATUS %d";
const char kPlainHttp[] =
    "FAILED TO GET ACCESS TOKEN, asr_param_key_access_token_url.string IS NOT AN https:// URL: THE SECRET KEY IS NOT SENT IN THE CLEAR";

struct ServiceUrl {
    AppMutex mutex{false};
    std::string base = "https://";
};
// Made on first use and never deleted, so threads still running at process exit can go on using
// it.
ServiceUrl& serviceUrl() {
    static ServiceUrl* url = new ServiceUrl();
    return *url;
}

// Allocates one byte more for the terminator; running out of memory throws, which setLastError
// turns into the ready-made internal error.
zqs_shared_ptr<char> copyText(const char* text, size_t length) {
    char* copy = new char[length + 1];
    memcpy(copy, text, length);
    copy[length] = 0;
    return zqs_shared_ptr<char>(copy, &zqs_shared_ptr<char>::arrayDestructor);
}
zqs_shared_ptr<char> copyText(const std::string& text) { return copyText(text.data(), text.size()); }

bool held(const zqs_shared_ptr<char>& text) { return text.getPTR() != nullptr; }
bool heldAndNotEmpty(const zqs_shared_ptr<char>& text) { return text.getPTR() && text.getPTR()[0]; }

std::string formatted(const char* pattern, int value) {
    char buffer[128];
    snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

void deleteJson(void* json) { cJSON_Delete(static_cast<cJSON*>(json)); }

}  // namespace

void zqs_AccessToken::setServiceBaseUrl(const std::string& baseUrl) {
    AppLock lock(&serviceUrl().mutex);
    serviceUrl().base = baseUrl;
}

// The base is read for each request, so a change applies from the next fetch on. The path brings
// its own slash: a base that ends in one gives two.
std::string zqs_AccessToken::tokenUrl() {
    AppLock lock(&serviceUrl().mutex);
    return serviceUrl().base + kTokenPath;
}

// Until keys arrive the error is already the one about missing keys. The internal error's text is
// copied now, because a handler for exhausted memory can share it but may be unable to allocate
// it.
zqs_AccessToken::zqs_AccessToken()
    : _lastError(copyText(kNoKeys, sizeof kNoKeys - 1)),
      _internalError(copyText(kInternal, sizeof kInternal - 1)),
      _tokenCondition(new Threads::Synchronization::AppConditionMutex(1)) {}

zqs_AccessToken::~zqs_AccessToken() { delete _tokenCondition; }

zqs_shared_ptr<zqs_AccessToken> zqs_AccessToken::alloc() {
    zqs_shared_ptr<zqs_AccessToken> token(new zqs_AccessToken());
    // startFetch makes the task's owning pointer from this; a strong pointer to itself would keep
    // the object from ever being freed.
    token->_weakSelf = token;
    return token;
}

void zqs_AccessToken::setLastError(const std::string& text) noexcept {
    try {
        _lastError = copyText(text);
    } catch (...) {
        _lastError = _internalError;
    }
}

void zqs_AccessToken::setLastError(const char* text) noexcept {
    try {
        _lastError = copyText(text, strlen(text));
    } catch (...) {
        _lastError = _internalError;
    }
}

void zqs_AccessToken::startFetch(AppConditionLock& lock) {
    // However this ends the fetch is over or running: a throw lets the waiters go with its error.
    lock.setExitValue(1);
    bool started = false;
    bool threadless = false;
    try {
        // The task is queued with the mutex still held. A worker that picks it up at once blocks
        // in updateToken until the condition has become 0; if it saw 1 it would take the fetch for
        // finished and return.
        Threads::TaskPtr task(new Threads::ASRDispatchTaskWithResPointer<zqs_AccessToken>(
            _weakSelf.lock(), &zqs_AccessToken::updateToken, nullptr));
        started = Threads::GlobalThreadPool::instance()->runTaskAsync(task, &threadless);
    } catch (...) {
        Threads::logCaughtException("starting the access token's fetch");
    }
    if (!started) {
        // Nobody would ever end the fetch: report it as failed at once.
        setLastError(kNotStarted);
        lock.unlock();
        return;
    }
    lock.unlockWithCondition(0);
    if (threadless) {
        // No thread could be started for the fetch: it waits for a busy one, perhaps the
        // caller's, which waits for it. It is done here; the queued run finds it over.
        ZQS_LOG_ERROR("no thread for the access token's fetch: it is done on the caller's");
        updateToken(nullptr);
    }
}

// Asks for the lock at condition 1, so the keys do not change under a running fetch. Equal keys
// keep the token and start nothing. Other keys drop it first, since it belongs to the old pair; if
// either new key is null no fetch starts and the error says that keys are missing.
void zqs_AccessToken::setKeys(zqs_shared_ptr<char> apiKey, zqs_shared_ptr<char> secretKey) {
    AppConditionLock lock(_tokenCondition, 1);
    if (held(_apiKey) && held(_secretKey) && held(apiKey) && held(secretKey) &&
        strcmp(_apiKey.getPTR(), apiKey.getPTR()) == 0 && strcmp(_secretKey.getPTR(), secretKey.getPTR()) == 0) {
        return;
    }
    _accessToken = zqs_shared_ptr<char>();
    _expiresAt = 0;
    _apiKey = apiKey;
    _secretKey = secretKey;
    if (held(apiKey) && held(secretKey)) {
        startFetch(lock);
        return;
    }
    setLastError(kNoKeys);
}

bool zqs_AccessToken::isApiKeyInfoSet() {
    AppLock lock(_tokenCondition);
    return heldAndNotEmpty(_apiKey) && heldAndNotEmpty(_secretKey);
}

void zqs_AccessToken::resetAccessToken() {
    AppConditionLock lock(_tokenCondition, 1);
    _accessToken = zqs_shared_ptr<char>();
    _expiresAt = 0;
    if (held(_apiKey) && held(_secretKey)) startFetch(lock);
}

void zqs_AccessToken::cancelTokenWaitWithHandle(bool* handle) {
    if (!handle) {
        ZQS_LOG_ERROR("Must provide a handle for cancelling");
        return;
    }
    // The flag is set under the same mutex the waiters hold when they test it; otherwise a waiter
    // could find it false, miss the broadcast and sleep on. Only the wait ends: the fetch goes on,
    // and waiters with other handles go back to sleep.
    AppLock lock(_tokenCondition);
    *handle = true;
    _tokenCondition->broadcast();
}

// Runs on the calling thread and takes the mutex only to write an error or read the reply, so
// other callers are not blocked for the length of the request. Null keys are treated as empty
// text. A secret such as "x&scope=y" is refused, since it would add a scope field to the form.
zqs_shared_ptr<cJSON> zqs_AccessToken::getAccessTokenFromOpenApiWithKeys(zqs_shared_ptr<char> apiKey,
                                                                        zqs_shared_ptr<char> secretKey) {
    std::string api(apiKey.getPTR() ? apiKey.getPTR() : "");
    std::string secret(secretKey.getPTR() ? secretKey.getPTR() : "");
    // The keys go into the form as they are: one that could add or change a field is refused.
    if (!isSafeRawFormValue(api) || !isSafeRawFormValue(secret)) {
        AppLock lock(_tokenCondition);
        setLastError(kUnsafeKeys);
        return zqs_shared_ptr<cJSON>();
    }
    // Taken once, so the URL that passes the check is the same one the keys are sent to.
    std::string url = tokenUrl();
    if (!Networking::zqs_network_settings::secretMayGoTo(url)) {
        ZQS_LOG_ERROR("Access token request refused: the token service URL is not https://");
        AppLock lock(_tokenCondition);
        setLastError(kPlainHttp);
        return zqs_shared_ptr<cJSON>();
    }
    Networking::HttpRequestPtr request = Networking::zqs_HttpRequest::requestWithUrl(url);
    std::string form = "grant_type=client_credentials&client_id=" + api + "&client_secret=" + secret;
    unsigned char* body = new unsigned char[form.size()];
    memcpy(body, form.data(), form.size());
    request->_connectionType = Networking::ZQS_HTTP_CONNECTION_WITH_BODY;
    request->_body = zqs_shared_ptr<unsigned char>(body, &zqs_shared_ptr<unsigned char>::arrayDestructor);
    request->_bodyLength = static_cast<int32_t>(form.size());
    request->_timeout = kTokenRequestTimeoutMs;
    request->_maxResponseBytes = kTokenReplyMaxBytes;
    // Logs the URL only: the form holds the secret key.
    ZQS_LOG_TRACE("Access token request %s", url.c_str());

    Networking::HttpResponsePtr response = Networking::zqs_http_request_maker::execute(request);
    AppLock lock(_tokenCondition);
    return readTokenResponse(response);
}

// Tests run in a fixed order: no response, transport error, body too short, HTTP status, then
// JSON. Each failure sets the error and returns null, so applyTokenReply has nothing left to do.
zqs_shared_ptr<cJSON> zqs_AccessToken::readTokenResponse(const Networking::HttpResponsePtr& response) {
    if (!response) {
        setLastError(kNoResponse);
        return zqs_shared_ptr<cJSON>();
    }
    if (response->_errorCode != 0) {
        std::string text = formatted(ACCESS_TOKEN_ERR_REQ_FAILED2, response->_errorCode);
        if (!response->_errorDescription.empty()) text += ": " + response->_errorDescription;
        setLastError(text);
        return zqs_shared_ptr<cJSON>();
    }
    ZQS_LOG_TRACE("Access token response (http %d, %d bytes)", response->_httpStatus, response->_dataSize - 1);
    // _dataSize counts a closing byte after the body, so bodies of zero or one byte are taken as
    // empty; the smallest object, {}, has _dataSize 3 and goes on to the parser.
    if (response->_dataSize - 1 <= 1 || !response->_data.getPTR()) {
        setLastError(formatted(ACCESS_TOKEN_ERR_EMPTY_RESP, response->_httpStatus));
        return zqs_shared_ptr<cJSON>();
    }
    // Parsed before the status is judged, because a refusal may carry its reason as JSON.
    cJSON* json = cJSON_Parse(response->_data.getPTR());
    const bool refused = response->_httpStatus < 200 || response->_httpStatus > 299;
    if (refused) {
        // A refusal never yields a token; the service's own description says why, when it
        // gives one.
        cJSON* description = json ? cJSON_GetObjectItem(json, "error_description") : nullptr;
        if (description && (description->type & 0xFF) == cJSONType::String && description->valuestring) {
            setLastError(description->valuestring);
        } else {
            setLastError(formatted(kHttpStatusFailed, response->_httpStatus));
        }
        if (json) cJSON_Delete(json);
        return zqs_shared_ptr<cJSON>();
    }
    if (!json) {
        setLastError(kParseFailed);
        return zqs_shared_ptr<cJSON>();
    }
    return zqs_shared_ptr<cJSON>(json, &deleteJson);
}

// A token wins over a description when the reply has both; with neither, the unknown-error text is
// set. A token without a numeric expires_in leaves _expiresAt at 0 and is not dropped for its age.
void zqs_AccessToken::applyTokenReply(cJSON* reply) {
    if (!reply) return;
    cJSON* token = cJSON_GetObjectItem(reply, "access_token");
    cJSON* description = cJSON_GetObjectItem(reply, "error_description");
    cJSON* expiresIn = cJSON_GetObjectItem(reply, "expires_in");
    if (token && (token->type & 0xFF) == cJSONType::String && token->valuestring) {
        _accessToken = copyText(token->valuestring, strlen(token->valuestring));
        _expiresAt = 0;
        // Refreshed once the service's own lifetime has passed; a lifetime of zero or less
        // has passed already, so the next use fetches again.
        if (expiresIn && (expiresIn->type & 0xFF) == cJSONType::Number) {
            const uint64_t now = online_monotonic_time();
            const double lifetimeUs = expiresIn->valuedouble * 1e6;
            // Written as a negation so that NaN lands here too.
            if (!(lifetimeUs > 0)) {
                _expiresAt = now;
            } else {
                // Seconds have become microseconds: 3600 gives 3600000000. The cap of 1e18 keeps
                // the conversion from double and the sum with the clock inside 64 bits.
                const uint64_t lifetime = lifetimeUs > 1e18 ? static_cast<uint64_t>(1e18) : static_cast<uint64_t>(lifetimeUs);
                _expiresAt = now + lifetime;
            }
            // 0 is kept for "no expiry given", so a real expiry at clock zero becomes 1.
            if (_expiresAt == 0) _expiresAt = 1;
        }
    } else if (description && (description->type & 0xFF) == cJSONType::String && description->valuestring) {
        setLastError(description->valuestring);
    } else {
        setLastError(kUnknown);
    }
}

void zqs_AccessToken::receiveTokenResponse(const Networking::HttpResponsePtr& response) {
    AppLock lock(_tokenCondition);
    zqs_shared_ptr<cJSON> reply = readTokenResponse(response);
    applyTokenReply(reply.getPTR());
}

// The body of a fetch, run on a pool thread or by startFetch itself. It clears the last result and
// copies the key pointers under the mutex, then lets it go before the request, which takes it
// again by itself.
void zqs_AccessToken::updateToken(Memory::zqs_shared_ptr_base*) {
    zqs_shared_ptr<char> apiKey, secretKey;
    {
        AppLock lock(_tokenCondition);
        // Done already by the caller that found no thread for it.
        if (_tokenCondition->value() == 1) return;
        _lastError = zqs_shared_ptr<char>();
        _accessToken = zqs_shared_ptr<char>();
        _expiresAt = 0;
        apiKey = _apiKey;
        secretKey = _secretKey;
    }
    // However the fetch goes (memory may run out anywhere on its way), it ends: the condition
    // goes back to 1 and every waiter wakes, with the token or an error.
    zqs_shared_ptr<cJSON> reply;
    bool failed = false;
    try {
        reply = getAccessTokenFromOpenApiWithKeys(apiKey, secretKey);
    } catch (...) {
        Threads::logCaughtException("the access token's fetch");
        failed = true;
    }
    AppConditionLock lock(_tokenCondition);
    // Set before the reply is applied, so both the normal return and the failure path below
    // release the lock with condition 1.
    lock.setExitValue(1);
    if (!failed) {
        try {
            applyTokenReply(reply.getPTR());
            return;
        } catch (...) {
            Threads::logCaughtException("the access token's reply");
        }
    }
    _accessToken = zqs_shared_ptr<char>();
    _expiresAt = 0;
    _lastError = _internalError;
}

// Called with the mutex held; wait gives it up while sleeping, and each wake-up tests the
// condition and the handle again. The handle counts only while a fetch runs: with condition 1 a
// held token is returned even if the handle is already true.
zqs_shared_ptr<char> zqs_AccessToken::waitAccessTokenProc(zqs_shared_ptr<char>* error, bool* handle) {
    while (_tokenCondition->value() != 1) {
        if (handle && *handle) {
            ZQS_LOG_DEBUG("Accesstoken get was cancelled!");
            if (error) {
                try {
                    *error = copyText(kCancelled, sizeof kCancelled - 1);
                } catch (...) {
                    *error = _internalError;
                }
            }
            return zqs_shared_ptr<char>();
        }
        _tokenCondition->wait();
    }
    return _accessToken;
}

void zqs_AccessToken::logState() {
    ZQS_LOG_DEBUG("Access token state: api key %s, secret key %s, token %s, last error: %s",
                  held(_apiKey) ? "set" : "none", held(_secretKey) ? "set" : "none",
                  held(_accessToken) ? "held" : "none", _lastError.getPTR() ? _lastError.getPTR() : "");
}

// Starts at most one fetch per call. With condition 1 at the start and no token, the first wait
// returns empty at once, a fetch is started and the second wait takes its result. With condition 0
// at the start the call has joined a running fetch, and a failure of that one is reported without
// another try.
zqs_shared_ptr<char> zqs_AccessToken::getAccessToken(zqs_shared_ptr<char>* error, bool* handle) {
    AppConditionLock lock(_tokenCondition);
    const int32_t conditionAtStart = _tokenCondition->value();
    // A token past the lifetime the service gave is dropped and fetched anew.
    if (conditionAtStart == 1 && held(_accessToken) && _expiresAt != 0 && online_monotonic_time() >= _expiresAt) {
        _accessToken = zqs_shared_ptr<char>();
        _expiresAt = 0;
    }
    zqs_shared_ptr<char> result = waitAccessTokenProc(error, handle);
    if (result || (handle && *handle)) return result;
    logState();
    if (heldAndNotEmpty(_apiKey) && heldAndNotEmpty(_secretKey) && !held(_accessToken) && conditionAtStart == 1) {
        startFetch(lock);
        lock.lock();
        result = waitAccessTokenProc(error, handle);
        logState();
    }
    if (!result && !(handle && *handle) && error) *error = _lastError;
    return result;
}

}  // namespace zqs
