#pragma once
// One HTTP(S) exchange of the assistant client: the request, the task that performs it on
// libcurl's easy interface and the listener that receives its outcome.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "lumo_thread_pool.h"

typedef void CURL;

namespace zlumo {

class HttpRequest;

// Receives the outcome of a request. Called on the thread that runs the task (a pool worker,
// or the caller for a direct run); byte pointers are valid only during the call.
class HttpCompleteCallback {
public:
    virtual ~HttpCompleteCallback() = default;
    // Plain form, for requests without a token. A buffer that received nothing is null with 0.
    virtual void complete(bool success, const char* headers, int headers_length, const char* body,
                          int body_length, int id) = 0;
    // Token form, for requests with a token; the default ignores everything.
    virtual void complete(bool success, const std::string& headers, const std::string& body,
                          int http_code, int id, const std::string& error,
                          const std::string& request_token);
    // A request without a token whose transfer failed, with libcurl's words for why (a refused
    // port, an unreadable CA file, a reply over its bound) and the headers of a reply that came;
    // the default is the plain form's failure with those headers, without the words.
    virtual void failed(int id, const std::string& cause, const char* headers, int headers_length);
    // Called before the first attempt.
    virtual void start_request(HttpRequest* request) = 0;
};

class HttpRequest {
public:
    HttpRequest();
    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // 0 GET, 1 POST, 2 PUT, 3 DELETE.
    int method = 1;

    void set_url(const char* url);
    const char* get_url() const { return m_url; }
    void set_post_body(const char* body, const int& length);
    std::string get_post_body() const;
    int get_body_len() const { return m_body_len; }
    void set_ua(const char* text, const int& length);
    std::string get_ua() const;
    // Insert when length is positive; the first value under a name stays. Names or values
    // holding CR or LF are refused: they would split the request's header block. Cookie names
    // and values holding ";" or "," are refused too: they would add cookies of their own.
    void add_header(const char* name, const char* value, int length);
    void add_cookie(const char* name, const char* value, int length);
    const std::map<std::string, std::string>& get_header() const { return m_headers; }
    const std::map<std::string, std::string>& get_cookies() const { return m_cookies; }

    // Seconds the whole transfer may take; 0 or less (which libcurl reads as no limit, a
    // transfer that may never end) gives the default.
    static constexpr int kDefaultTimeOut = 30;
    void set_time_out(const int& seconds) { m_time_out = seconds > 0 ? seconds : kDefaultTimeOut; }
    int get_time_out() const { return m_time_out; }
    // Bytes a reply's body may hold; a larger one is refused (the transfer fails). The
    // default fits the assistant's answers; small replies (logins, tokens, statistics) set
    // less. Header blocks are bound alike.
    static constexpr size_t kDefaultMaxReplyBytes = 1024 * 1024;
    static constexpr size_t kMaxHeaderBytes = 64 * 1024;
    static constexpr size_t kSmallReplyBytes = 64 * 1024;
    void set_max_reply_bytes(size_t bytes) { m_max_reply = bytes; }
    size_t get_max_reply_bytes() const { return m_max_reply; }
    void set_id(const int& id) { m_id = id; }
    int get_id() const { return m_id; }
    void setRetryTimes(int times) { m_attempts = times; }
    int getRetryTimes() const { return m_attempts; }
    void set_request_token(const std::string& token) { m_request_token = token; }
    const std::string& get_request_token() const { return m_request_token; }
    void set_compelet_callback(HttpCompleteCallback* callback) { m_listener = callback; }
    HttpCompleteCallback* get_complete_callback() const { return m_listener; }
    void set_audo_delete_callback(bool value) { m_auto_delete_listener = value; }
    // Marks a request that carries a credential (cookie, token, appkey) and names the
    // "config.json" member its URL comes from: it is sent only over https:// (see
    // credential_url_allowed) and refused with an error line naming that member otherwise.
    void set_credential_setting(const std::string& member) { m_credential_setting = member; }
    const std::string& get_credential_setting() const { return m_credential_setting; }

private:
    int m_time_out = kDefaultTimeOut;
    size_t m_max_reply = kDefaultMaxReplyBytes;
    bool m_auto_delete_listener = false;
    int m_id = 0;
    char* m_ua = nullptr;
    char* m_url = nullptr;
    char* m_body = nullptr;
    int m_body_len = 0;
    int m_ua_len = 0;
    std::string m_request_token;
    std::map<std::string, std::string> m_headers;
    std::map<std::string, std::string> m_cookies;
    HttpCompleteCallback* m_listener = nullptr;
    int m_attempts = 1;
    std::string m_credential_setting;
};

// Whether a request carrying a credential may go to the URL: an https:// URL, or an http://
// URL to a loopback address (127.0.0.0/8, ::1, localhost) while "config.json"
// allow_http_loopback is true (ZLUMO_ALLOW_HTTP_LOOPBACK, for development services only).
bool credential_url_allowed(const std::string& url);

// The TLS rules of every transfer of the client: the peer's chain and host name verified
// against the configured CA bundle alone (its bytes as read at configuration; the system's
// store when none is set), TLS 1.2 at least and only suites that encrypt and authenticate,
// whatever the board's OpenSSL would still allow. False, with the cause in *error, when the
// bundle set is refused: the transfer must not be made.
[[nodiscard]] bool apply_tls_settings(CURL* curl, std::string* error = nullptr);

// Performs one request; owns it. Queue it on a pool or call run() directly.
class HttpTask : public Task {
public:
    explicit HttpTask(HttpRequest* request);
    ~HttpTask() override;
    void run() override;
    // No worker could take the request: its listener hears of the failure.
    void refuse() override;
    // Reports a failure through the plain form.
    void stop();
    HttpRequest* get_request() const { return m_request; }
    // An upper bound in seconds on every transfer's time-out (0, the default: none), so that
    // tests running many failing exchanges in a row end each in a moment.
    static void set_time_out_bound(int seconds);
    // `seconds` shortened to that bound when one is set (for transfers made beside the task).
    static int bounded_time_out(int seconds);

    static size_t write_callback(void* data, size_t size, size_t count, void* buffer);
    static size_t write_callback_header(void* data, size_t size, size_t count, void* buffer);

protected:
    // The easy handle of one transfer; null when none can be made.
    virtual CURL* create_handle();

private:
    void report_failure(int http_code, const std::string& error, const char* headers = nullptr, int headers_length = 0);
    void perform();
    HttpRequest* m_request;
    // Set once the listener was given the exchange's outcome.
    bool m_told = false;
};

// The header lines ("name:value", in name order) and the cookie text ("a=1;b=2;") that a
// request sends.
std::vector<std::string> header_lines(const HttpRequest& request);
std::string cookie_text(const HttpRequest& request);

// A logged reply is cut to this many bytes: a large one would flood the log.
constexpr size_t kLoggedBodyBytes = 300;
// The text itself when short enough, else its head and its length.
std::string log_cut(const std::string& text, size_t bound = kLoggedBodyBytes);
// The status of the last status line in a reply's header block; 0 when there is none.
int http_status_of(const char* headers, int length);

// How long a stop waits for running transfers to abort and their workers to end.
constexpr int kTransferStopBoundMs = 3000;

// Process-wide libcurl set-up; the assistant facade calls these from its constructor and
// destructor. The clean-up first ends every transfer of the pools (ThreadPoolDispatcher::
// stop_all); false when one did not end within the bound, and libcurl is then left set up.
void http_global_init();
bool http_global_cleanup();

}  // namespace zlumo
