/*
 * Sends progress of automated device tests to a test server as small JSON posts. The notify calls
 * check the switch in the global settings, build a body with the device id and queue a report task
 * on a pool of its own, so the caller does not wait for the network. The task prepares a libcurl
 * handle and gives it to curl_perform, which retries, judges the HTTP status and releases the
 * handle. Cancelling the task ends its transfer through the progress callback.
 */
#include "auto_test.h"

#include <atomic>

#include <curl/curl.h>

#include <json/json.h>

#include <memory>

#include "lumo_global.h"
#include "lumo_http.h"
#include "lumo_log.h"
#include "lumo_thread_pool.h"

namespace zlumo {

const char* const AUTOTEST_API_SET_DEVICE_STATUS = "set_device_status";
const char* const AUTOTEST_API_SET_ASR_RESULT = "set_asr_result";
const char* const AUTOTEST_DEVICE_STATUS_WAIT_WAKEUP = "wait_wakeup";
const char* const AUTOTEST_DEVICE_STATUS_WAIT_ASR = "wait_asr";

namespace {

// The test server's reply is dropped; one far beyond a short acknowledgement is refused.
constexpr size_t kMaxReplyBytes = HttpRequest::kSmallReplyBytes;

// Called by libcurl at least once a second: a report whose pool is stopped ends there.
int report_progress(void* task, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return makes libcurl fail the transfer with CURLE_ABORTED_BY_CALLBACK, which
    // curl_perform takes as the sign to stop retrying.
    return static_cast<const Task*>(task)->get_canceled() ? 1 : 0;
}

std::string text_setting(const char* key) {
    std::string value;
    Global::get_instance()->get_parameter(key, value);
    return value;
}

std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // Empty indentation makes the writer put the whole document on one line.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// One report, sent from the one worker of the reports' own pool, so that the test server
// gets them in the order the device made them.
class AutoTestReport : public Task {
public:
    AutoTestReport(std::string api, std::string url, std::string body)
        : m_api(std::move(api)), m_url(std::move(url)), m_body(std::move(body)) {}

    void run() override {
        CURL* curl = curl_easy_init();
        if (!curl) return;
        curl_slist* headers = curl_slist_append(nullptr, "Content-type:application/json");
        curl_easy_setopt(curl, CURLOPT_URL, m_url.c_str());
        // A configured URL with another scheme, such as file, fails the transfer instead of being
        // opened.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy the list, so it may be freed only once the last attempt is over.
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // Only the pointer is kept by libcurl; the body is a member so that it stays unchanged
        // through every retry.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, m_body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(m_body.size()));
        std::string tls_error;
        // This path never reaches curl_perform, so it has to release the handle as well as the
        // header list.
        if (!apply_tls_settings(curl, &tls_error)) {
            LumoLog::log_warn("AutoTest report %s not delivered: %s", m_api.c_str(), tls_error.c_str());
            curl_slist_free_all(headers);
            curl_easy_cleanup(curl);
            return;
        }
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &report_progress);
        // The callback casts the void pointer back to Task, so exactly a Task pointer must go in;
        // a pointer to the derived type would not be guaranteed to convert correctly.
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, static_cast<Task*>(this));
        // Progress calls are off by default in libcurl; without this line a cancel would not
        // interrupt a running transfer.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        std::string failure;
        // The handle is gone after this call, whatever the result, and must not be used or cleaned
        // up again here.
        const int reached = curl_perform(curl, &failure);
        curl_slist_free_all(headers);
        // A cancelled report ends without a log line, whether or not it got through.
        if (get_canceled()) return;
        if (reached) {
            LumoLog::log_info("AutoTest report %s delivered.", m_api.c_str());
        } else {
            LumoLog::log_warn("AutoTest report %s not delivered: %s", m_api.c_str(), failure.c_str());
        }
    }

private:
    std::string m_api;
    std::string m_url;
    std::string m_body;
};

const char kReportPool[] = "AUTO_TEST";

int send_report(const char* api, const Json::Value& body) {
    // The queue orders equal priorities by sequence only.
    static std::atomic<int> sequence{0};
    // The address and the call name are joined with nothing between them, so the configured URL
    // has to end with its own slash.
    Task* report = new AutoTestReport(api, AutoTest::get_autotest_server_url() + api, compact(body));
    report->set_sequence(++sequence);
    ThreadPoolDispatcher::post(kReportPool, report, 1);
    return 1;
}

}  // namespace

bool AutoTest::is_open_autotest() {
    // Starts as false, so a lookup that sets nothing leaves reporting off.
    bool open = false;
    Global::get_instance()->get_parameter(ZLUMO_AUTOTEST_SWITCH, open);
    return open;
}

std::string AutoTest::get_autotest_server_url() { return text_setting(ZLUMO_AUTOTEST_SERVER_URL); }

std::string AutoTest::get_device_id() { return text_setting(ZLUMO_AUTOTEST_DEVICE_ID); }

const char* AutoTest::get_status_string(AutoTestStatus status) {
    switch (status) {
        case WAIT_WAKEUP:
            return AUTOTEST_DEVICE_STATUS_WAIT_WAKEUP;
        case WAIT_ASR:
            return AUTOTEST_DEVICE_STATUS_WAIT_ASR;
    }
    // Reached only for a number outside the enum; notify_device_status then returns 0 and queues
    // nothing.
    return nullptr;
}

int AutoTest::notify_device_status(AutoTestStatus status) {
    if (!is_open_autotest()) return 0;
    const char* text = get_status_string(status);
    if (!text) return 0;
    Json::Value body;
    body["device_id"] = get_device_id();
    body["status"] = text;
    return send_report(AUTOTEST_API_SET_DEVICE_STATUS, body);
}

int AutoTest::notify_asr_result(const std::string& text) {
    if (!is_open_autotest()) return 0;
    Json::Value body;
    body["device_id"] = get_device_id();
    body["asr_result"] = text;
    return send_report(AUTOTEST_API_SET_ASR_RESULT, body);
}

size_t curl_callback_func(void*, size_t size, size_t count, void* user) {
    const size_t bytes = size * count;
    if (ReplyBound* bound = static_cast<ReplyBound*>(user)) {
        // A reply arrives in blocks, so the count runs across calls. With a limit of 100 and two
        // blocks of 60, the first is taken at 60 and the second refused at 120.
        bound->received += bytes;
        if (bound->received > bound->limit) return 0;  // libcurl ends the transfer
    }
    return bytes;
}

int curl_perform(void* handle) { return curl_perform(handle, nullptr); }

// Takes over the handle and sets the options common to all attempts. Attempts follow each other
// without a pause, so with 3 tries of at most 3 seconds the worker is held for about 9 seconds at
// worst.
int curl_perform(void* handle, std::string* failure) {
    CURL* curl = static_cast<CURL*>(handle);
    if (!curl) {
        if (failure) *failure = "no transfer handle";
        return 0;
    }
    // The per-attempt limit, shortened where the process bounds every transfer.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(HttpTask::bounded_time_out(AUTOTEST_TIMEOUT)));
    // The handle points at this object and at error_text below, both on the stack, so it must be
    // cleaned up before the function returns.
    ReplyBound bound;
    bound.limit = kMaxReplyBytes;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &curl_callback_func);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bound);
    // Refuses a reply by its announced length; the count in the write callback catches one that
    // announces none.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(bound.limit));
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    // Keeps libcurl from using signals for its timeouts, which a process with several threads
    // needs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    char error_text[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    int reached = 0;
    std::string cause;
    for (int attempt = 0; attempt < AUTOTEST_RETRY_TIMES && !reached; ++attempt) {
        // Without this reset, bytes of a failed attempt would count against the next one.
        bound.received = 0;
        error_text[0] = '\0';
        const CURLcode result = curl_easy_perform(curl);
        if (result != CURLE_OK) {
            cause = curl_easy_strerror(result);
            // A refusal by the write callback surfaces only as a general write error, so the size
            // limit is named as the cause here.
            if (bound.received > bound.limit || result == CURLE_FILESIZE_EXCEEDED) {
                cause = "reply over " + std::to_string(bound.limit) + " bytes";
            } else if (error_text[0]) {
                cause += std::string(": ") + error_text;
            }
            // A stopped report is not tried again.
            if (result == CURLE_ABORTED_BY_CALLBACK) break;
            continue;
        }
        // Only a 2xx status says the test server took the report.
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // A 204 ends the loop with 1; a 302 or 500 leaves 0, records "HTTP 302" or "HTTP 500" and
        // uses up one attempt.
        reached = status >= 200 && status < 300 ? 1 : 0;
        if (!reached) cause = "HTTP " + std::to_string(status);
    }
    curl_easy_cleanup(curl);
    // After a success on a later attempt, cause still holds the earlier failure, so an empty text
    // is returned instead.
    if (failure) *failure = reached ? std::string() : cause;
    return reached;
}

}  // namespace zlumo
