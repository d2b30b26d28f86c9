#pragma once
// Hands the answers of application-originated HTTP requests back to the application as
// ZLUMO_CALLBACK_HTTP_RESPONSE, on the pool worker that ran the request.
#include <string>

#include "ZLumoSDK.h"
#include "lumo_http.h"

class CompleteCallback : public zlumo::HttpCompleteCallback {
public:
    // Requests without a token: reported when the body is not empty.
    void complete(bool success, const char* headers, int headers_length, const char* body, int body_length,
                  int id) override;
    // Requests with a token: reported for id 2 only.
    void complete(bool success, const std::string& headers, const std::string& body, int http_code, int id,
                  const std::string& error, const std::string& request_token) override;
    void start_request(zlumo::HttpRequest* request) override;

    // Set by the main object before each request the application asked for.
    void set_callback(zlumo::IZLumoSDKCallback* callback) { m_callback = callback; }

private:
    zlumo::IZLumoSDKCallback* m_callback = nullptr;
};
