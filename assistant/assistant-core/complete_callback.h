#pragma once
// Hands the answers of application-originated HTTP requests back to the application as
// ZLUMO_CALLBACK_HTTP_RESPONSE, on the pool worker that ran the request.
#include <atomic>
#include <string>

#include "ZLumoSDK.h"
#include "lumo_http.h"

class CompleteCallback : public zlumo::HttpCompleteCallback {
public:
    // Requests without a token: the reply body with the request id, or, when no body came (a
    // failed transfer, an empty reply), the id with ZLUMO_PARAM_KEY_HTTP_RESPONSE_SUCCESS 0 or
    // 1, so that every request ends with a notice.
    void complete(bool success, const char* headers, int headers_length, const char* body, int body_length,
                  int id) override;
    // Requests with a token: reported for id 2 only.
    void complete(bool success, const std::string& headers, const std::string& body, int http_code, int id,
                  const std::string& error, const std::string& request_token) override;
    void start_request(zlumo::HttpRequest* request) override;

    // Set by the main object before each request the application asked for.
    void set_callback(zlumo::IZLumoSDKCallback* callback) { m_callback = callback; }
    // Stops the notices and returns once none is being delivered (not from inside one).
    void detach();

private:
    void deliver(zlumo::ZLumoMessage& message);
    std::atomic<zlumo::IZLumoSDKCallback*> m_callback{nullptr};
    std::atomic<int> m_calls{0};
};
