#include "auto_test.h"

#include <atomic>

#include <curl/curl.h>

#include <json/json.h>

#include <memory>

#include "lumo_global.h"
#include "lumo_thread_pool.h"

namespace zlumo {

const char* const AUTOTEST_API_SET_DEVICE_STATUS = "set_device_status";
const char* const AUTOTEST_API_SET_ASR_RESULT = "set_asr_result";
const char* const AUTOTEST_DEVICE_STATUS_WAIT_WAKEUP = "wait_wakeup";
const char* const AUTOTEST_DEVICE_STATUS_WAIT_ASR = "wait_asr";

namespace {

constexpr long kFirstFailedStatus = 400;

std::string text_setting(const char* key) {
    std::string value;
    Global::get_instance()->get_parameter(key, value);
    return value;
}

std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// One report, sent from the one worker of the reports' own pool, so that the test server
// gets them in the order the device made them.
class AutoTestReport : public Task {
public:
    AutoTestReport(std::string url, std::string body) : m_url(std::move(url)), m_body(std::move(body)) {}

    void run() override {
        CURL* curl = curl_easy_init();
        if (!curl) return;
        curl_slist* headers = curl_slist_append(nullptr, "Content-type:application/json");
        curl_easy_setopt(curl, CURLOPT_URL, m_url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, m_body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(m_body.size()));
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        const std::string ca_bundle = text_setting(ZLUMO_CA_BUNDLE);
        if (!ca_bundle.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_bundle.c_str());
        curl_perform(curl);
        curl_slist_free_all(headers);
    }

private:
    std::string m_url;
    std::string m_body;
};

const char kReportPool[] = "AUTO_TEST";

int send_report(const char* api, const Json::Value& body) {
    ThreadPoolDispatcher* pools = ThreadPoolDispatcher::get_instance();
    ThreadPool* pool = pools->get_thread_pool(kReportPool);
    pool->set_max_pool_size(1);
    // The queue orders equal priorities by sequence only.
    static std::atomic<int> sequence{0};
    Task* report = new AutoTestReport(AutoTest::get_autotest_server_url() + api, compact(body));
    report->set_sequence(++sequence);
    pool->add_task(report);
    return 1;
}

}  // namespace

bool AutoTest::is_open_autotest() {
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

size_t curl_callback_func(void*, size_t size, size_t count, void*) { return size * count; }

int curl_perform(void* handle) {
    CURL* curl = static_cast<CURL*>(handle);
    if (!curl) return 0;
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(AUTOTEST_TIMEOUT));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &curl_callback_func);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    int reached = 0;
    for (int attempt = 0; attempt < AUTOTEST_RETRY_TIMES && !reached; ++attempt) {
        if (curl_easy_perform(curl) != CURLE_OK) continue;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        reached = status < kFirstFailedStatus ? 1 : 0;
    }
    curl_easy_cleanup(curl);
    return reached;
}

}  // namespace zlumo
