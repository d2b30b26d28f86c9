#pragma once
// Hands the answers of application-originated HTTP requests back to the application as
// ZLUMO_CALLBACK_HTTP_RESPONSE, on the pool worker that ran the request.
#include <atomic>
#include <string>

#include "ZLumoSDK.h"
#include "lumo_http.h"

class CompleteCallback : public zlumo::HttpCompleteCallback {
public:
    // Requests without a token: the request id, the reply body when one came, the HTTP status
    // and ZLUMO_PARAM_KEY_HTTP_RESPONSE_SUCCESS: for an event or alarm 1 only for a 2xx answer
    // (an event's body a JSON object), for the application's own request 1 when the transfer
    // completed. Every request ends with one notice that tells an error page from an answer.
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
    // Inside a catch block of complete: the notice could not be built (memory ran out), and a
    // bare failure notice of the request's type is tried instead, so the request still ends.
    void tell_failed_notice(int id) noexcept;
    std::atomic<zlumo::IZLumoSDKCallback*> m_callback{nullptr};
    std::atomic<int> m_calls{0};
};
