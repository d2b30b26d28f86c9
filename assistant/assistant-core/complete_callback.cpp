/*
 * Turns finished HTTP requests into response notices for the application. Both complete overloads
 * build a message and pass it to deliver, which calls the registered callback while counting the
 * call as active. If building the message throws, tell_failed_notice tries a minimal failure
 * notice instead. The atomic callback pointer and the call count together let detach stop new
 * notices and wait for running ones.
 */
#include "complete_callback.h"

#include <thread>

#include "lumo_json.h"
#include "lumo_log.h"
#include "zlumo_message_text.h"
#include "zlumo_notices.h"

namespace {

constexpr int kApplicationRequestId = 2;
constexpr int kEventRequestId = 0;

int length_of(const std::string& text) { return static_cast<int>(text.size()); }

}  // namespace

// The pointer is cleared before the count is read, while deliver raises the count before it reads
// the pointer. So a delivery either sees null or is waited for. Called from inside a notice, the
// loop would wait for the caller's own count and never end.
void CompleteCallback::detach() {
    m_callback = nullptr;
    while (m_calls.load() > 0) std::this_thread::yield();
}

void CompleteCallback::deliver(zlumo::ZLumoMessage& message) {
    // Counted out however the delivery ends (detach waits for the count to fall).
    struct Counted {
        explicit Counted(std::atomic<int>& calls) : count(calls) { ++count; }
        ~Counted() { --count; }
        std::atomic<int>& count;
    } counted(m_calls);
    // Loaded once into a local, so a detach in between cannot turn the pointer null between the
    // test and the call.
    if (zlumo::IZLumoSDKCallback* callback = m_callback.load()) {
        zlumo::ValidTextParameters texts(message);
        zlumo::NoticeScope delivering(zlumo::NoticeKind::HttpResponse);
        zlumo::run_guarded("the application's on_event", [&] { callback->on_event(message); });
    }
}

// Being noexcept, it would end the process if an exception escaped, so the building of the message
// is guarded along with the delivery. The notice carries status 0 and no body.
void CompleteCallback::tell_failed_notice(int id) noexcept {
    zlumo::log_caught_exception("an HTTP reply's notice");
    zlumo::run_guarded("an HTTP reply's failure notice", [this, id] {
        zlumo::ZLumoMessage message;
        message.set_name(ZLUMO_CALLBACK_HTTP_RESPONSE);
        message.set_parameter(ZLUMO_PARAM_KEY_HTTP_REQUEST_TYPE, id);
        message.set_parameter(ZLUMO_PARAM_KEY_HTTP_RESPONSE_SUCCESS, 0);
        message.set_parameter(ZLUMO_PARAM_KEY_HTTP_RESPONSE_CODE, 0);
        deliver(message);
    });
}

void CompleteCallback::complete(bool success, const char* headers, int headers_length, const char* body,
                                int body_length, int id) try {
    zlumo::ZLumoMessage message;
    message.set_name(ZLUMO_CALLBACK_HTTP_RESPONSE);
    // For the assistant service's events and alarms a transfer that ended is not yet an
    // answer: the status must be 2xx, and an event's reply is a JSON object. An error page is
    // handed over as such. The application's own requests judge their status themselves.
    const int status = zlumo::http_status_of(headers, headers_length);
    const bool has_body = body && body_length > 0;
    // For example, an event (id 0) answered with status 200 and the body [] is told as success 0
    // with code 200, since an array is not an object. The application's own request (id 2)
    // answered with 404 is told as success 1 with code 404.
    bool accepted = success;
    if (id != kApplicationRequestId) accepted = accepted && status >= 200 && status < 300;
    if (accepted && id == kEventRequestId) {
        Json::Value reply;
        // has_body is tested first because the string must not be built from a null pointer or a
        // negative length.
        accepted = has_body && zlumo::parse_json_text(std::string(body, static_cast<size_t>(body_length)), reply) &&
                   reply.isObject();
    }
    // The body goes along even when the answer was not accepted; without a body the parameter is
    // not set at all.
    if (has_body) message.set_parameter(ZLUMO_PARAM_KEY_HTTP_RESPONSE, body, body_length);
    message.set_parameter(ZLUMO_PARAM_KEY_HTTP_REQUEST_TYPE, id);
    message.set_parameter(ZLUMO_PARAM_KEY_HTTP_RESPONSE_SUCCESS, accepted ? 1 : 0);
    message.set_parameter(ZLUMO_PARAM_KEY_HTTP_RESPONSE_CODE, status);
    if (has_body && id == kEventRequestId) {
        // A line that cannot be logged for want of memory does not cost the reply.
        zlumo::run_guarded("an event reply's log line", [&] {
            zlumo::LumoLog::print_log("Events http responses: " +
                                      zlumo::log_cut(std::string(body, static_cast<size_t>(body_length))) + "\n");
        });
    }
    deliver(message);
} catch (...) {
    tell_failed_notice(id);
}

void CompleteCallback::complete(bool success, const std::string& headers, const std::string& body, int http_code,
                                int id, const std::string& error, const std::string& request_token) try {
    // Other ids leave here without a notice, so the handler below only ever sees the application's
    // own requests.
    if (id != kApplicationRequestId) return;
    zlumo::ZLumoMessage message;
    message.set_name(ZLUMO_CALLBACK_HTTP_RESPONSE);
    message.set_parameter(ZLUMO_PARAM_KEY_HTTP_RESPONSE_SUCCESS, success ? 1 : 0);
    message.set_parameter(ZLUMO_PARAM_KEY_HTTP_RESPONSE_HEADERS, headers.data(), length_of(headers));
    message.set_parameter(ZLUMO_PARAM_KEY_HTTP_RESPONSE_BODY, body.data(), length_of(body));
    message.set_parameter(ZLUMO_PARAM_KEY_HTTP_RESPONSE_TOKEN, request_token.data(), length_of(request_token));
    message.set_parameter(ZLUMO_PARAM_KEY_HTTP_RESPONSE_CODE, http_code);
    message.set_parameter(ZLUMO_PARAM_KEY_HTTP_RESPONSE_ERR_MSG, error.data(), length_of(error));
    deliver(message);
} catch (...) {
    tell_failed_notice(id);
}

void CompleteCallback::start_request(zlumo::HttpRequest*) {}
