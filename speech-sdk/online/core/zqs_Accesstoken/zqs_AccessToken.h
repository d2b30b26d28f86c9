#pragma once
// One pair of OAuth keys (client credentials grant) and the access token fetched for them in
// the background on the global pool; request builders wait for it with a cancellable wait.
#include <cstdint>
#include <string>

#include "core/utility/Memory/zqs_shared_ptr.h"
#include "core/utility/Networking/zqs_HttpRequest.h"
#include "core/utility/Threads/Synchronization/AppMutex.h"
#include "core/utility/zqs_cJSON.h"

namespace zqs {

extern const char* const ACCESS_TOKEN_ERR_REQ_FAILED2;
extern const char* const ACCESS_TOKEN_ERR_EMPTY_RESP;

class zqs_AccessToken {
public:
    // Base URL (scheme, host, optional port) of the token service; the path is fixed.
    static void setServiceBaseUrl(const std::string& baseUrl);
    static std::string tokenUrl();

    static Memory::zqs_shared_ptr<zqs_AccessToken> alloc();
    ~zqs_AccessToken();
    zqs_AccessToken(const zqs_AccessToken&) = delete;
    zqs_AccessToken& operator=(const zqs_AccessToken&) = delete;

    // Stores the keys (shared, not copied) and starts a fetch unless they are unchanged.
    void setKeys(Memory::zqs_shared_ptr<char> apiKey, Memory::zqs_shared_ptr<char> secretKey);
    bool isApiKeyInfoSet();
    // The token, waiting for a running fetch; empty with *error set when there is none or
    // when *handle became true.
    Memory::zqs_shared_ptr<char> getAccessToken(Memory::zqs_shared_ptr<char>* error, bool* handle);
    void cancelTokenWaitWithHandle(bool* handle);
    void resetAccessToken();

    Memory::zqs_shared_ptr<cJSON> getAccessTokenFromOpenApiWithKeys(Memory::zqs_shared_ptr<char> apiKey,
                                                                     Memory::zqs_shared_ptr<char> secretKey);
    void updateToken(Memory::zqs_shared_ptr_base* unused);
    // Takes a finished token exchange as a fetch does: the token and its lifetime, or the
    // error it reports.
    void receiveTokenResponse(const Networking::HttpResponsePtr& response);

private:
    zqs_AccessToken();
    Memory::zqs_shared_ptr<char> waitAccessTokenProc(Memory::zqs_shared_ptr<char>* error, bool* handle);
    // Called with the mutex held by lock; lets it go with condition 0 (or 1, the fetch ended
    // with its error, when it could not be started).
    void startFetch(Threads::Synchronization::AppConditionLock& lock);
    void logState();
    // With the mutex held; when the copy cannot be had the error says so in a text made at
    // the start, so a failure is never told without its error.
    void setLastError(const std::string& text) noexcept;
    void setLastError(const char* text) noexcept;
    // Both with the mutex held: the reply's JSON (or null with the error set), and its fields.
    Memory::zqs_shared_ptr<cJSON> readTokenResponse(const Networking::HttpResponsePtr& response);
    void applyTokenReply(cJSON* reply);

    Memory::zqs_weak_ptr<zqs_AccessToken> _weakSelf;
    Memory::zqs_shared_ptr<char> _apiKey;
    Memory::zqs_shared_ptr<char> _secretKey;
    Memory::zqs_shared_ptr<char> _accessToken;
    Memory::zqs_shared_ptr<char> _lastError;
    // The error of a fetch that failed on the device itself (memory ran out on its way).
    Memory::zqs_shared_ptr<char> _internalError;
    // When the service said the token expires (online clock, microseconds); 0 = never said.
    uint64_t _expiresAt = 0;
    // 1: no fetch running, 0: a fetch is running. Guards every field above.
    Threads::Synchronization::AppConditionMutex* _tokenCondition;
};

}  // namespace zqs
