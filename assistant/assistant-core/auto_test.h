#pragma once
// Progress reports to a test server for automated device testing: waiting for the wake word
// or for speech, and the final recognition text. Off unless "config.json" switches it on.
#include <string>

namespace zlumo {

constexpr int AUTOTEST_RETRY_TIMES = 3;
constexpr int AUTOTEST_TIMEOUT = 3;  // seconds per attempt
extern const char* const AUTOTEST_API_SET_DEVICE_STATUS;
extern const char* const AUTOTEST_API_SET_ASR_RESULT;
extern const char* const AUTOTEST_DEVICE_STATUS_WAIT_WAKEUP;
extern const char* const AUTOTEST_DEVICE_STATUS_WAIT_ASR;

class AutoTest {
public:
    enum AutoTestStatus : int { WAIT_WAKEUP = 0, WAIT_ASR = 1 };

    static bool is_open_autotest();
    static std::string get_autotest_server_url();
    static std::string get_device_id();
    // The status text, or null for an unknown status.
    static const char* get_status_string(AutoTestStatus status);
    // Queue the report on the "HTTP" pool (the caller is a speech thread and must not wait
    // for the server): 1 when queued, 0 when reporting is off or the status is unknown.
    static int notify_device_status(AutoTestStatus status);
    static int notify_asr_result(const std::string& text);
};

// Runs a prepared libcurl easy handle up to AUTOTEST_RETRY_TIMES times and releases it:
// 1 when a transfer completed with a 2xx status, else 0 (with the last attempt's cause in
// `failure` when given). A reply beyond a small bound fails its attempt.
int curl_perform(void* handle);
int curl_perform(void* handle, std::string* failure);
// What the write callback counts when its user pointer is given.
struct ReplyBound {
    size_t received = 0;
    size_t limit = 0;
};
// Takes and drops what the server sends; with a ReplyBound as `user`, refuses (returns 0)
// once more than its limit has come.
size_t curl_callback_func(void* data, size_t size, size_t count, void* user);

}  // namespace zlumo
