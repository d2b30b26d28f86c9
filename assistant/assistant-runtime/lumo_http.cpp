#include "lumo_http.h"

#include <arpa/inet.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "lumo_global.h"
#include "lumo_log.h"

namespace zlumo {

namespace {

char* copy_text(const char* text, size_t length) {
    char* copy = static_cast<char*>(malloc(length + 1));
    if (!copy) return nullptr;
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

bool has_line_break(const char* text) { return strpbrk(text, "\r\n") != nullptr; }

// The cookie text is "name=value;" pairs: a separator inside one would start another cookie.
bool splits_cookie(const char* text) { return strpbrk(text, "\r\n;,") != nullptr; }

// A growable zero-terminated receive buffer, refusing to grow beyond its limit.
struct Buffer {
    char* data = nullptr;
    size_t length = 0;
    size_t limit = SIZE_MAX;
    bool over = false;
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { clear(); }
    void clear() {
        free(data);
        data = nullptr;
        length = 0;
    }
};

size_t append(void* bytes, size_t size, size_t count, void* target) {
    Buffer* buffer = static_cast<Buffer*>(target);
    if (count && size > (SIZE_MAX - 1 - buffer->length) / count) return 0;
    size_t added = size * count;
    // Lengths reach the listener as int. A reply beyond its bound ends the transfer.
    if (buffer->length + added > static_cast<size_t>(INT_MAX) || buffer->length + added > buffer->limit) {
        buffer->over = true;
        return 0;
    }
    char* grown = static_cast<char*>(realloc(buffer->data, buffer->length + added + 1));
    if (!grown) {
        LumoLog::log_error("not enough memory (realloc returned NULL)");
        return 0;
    }
    buffer->data = grown;
    memcpy(buffer->data + buffer->length, bytes, added);
    buffer->length += added;
    buffer->data[buffer->length] = '\0';
    return added;
}

// Called by libcurl at least once a second while a transfer runs: a canceled task's transfer
// ends there, whatever it is waiting for.
std::atomic<int> g_time_out_bound{0};

int transfer_info(void* task, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const Task*>(task)->get_canceled() ? 1 : 0;
}

}  // namespace

std::string log_cut(const std::string& text, size_t bound) {
    if (text.size() <= bound) return text;
    return text.substr(0, bound) + "... (" + std::to_string(text.size()) + " bytes)";
}

int http_status_of(const char* headers, int length) {
    if (!headers || length <= 0) return 0;
    // The last status line counts: interim (100) and redirect answers come before it.
    const std::string text(headers, static_cast<size_t>(length));
    int status = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, 5, "HTTP/") == 0) {
            size_t space = text.find(' ', at);
            if (space != std::string::npos && space < end) status = atoi(text.c_str() + space + 1);
        }
        at = end + 1;
    }
    return status;
}

void HttpCompleteCallback::complete(bool, const std::string&, const std::string&, int, int,
                                    const std::string&, const std::string&) {}

void HttpCompleteCallback::failed(int id, const std::string&, const char* headers, int headers_length) {
    complete(false, headers, headers_length, "", 0, id);
}

// ---- HttpRequest

HttpRequest::HttpRequest() = default;

HttpRequest::~HttpRequest() {
    free(m_ua);
    free(m_url);
    free(m_body);
    m_headers.clear();
    m_cookies.clear();
    if (m_auto_delete_listener) delete m_listener;
}

void HttpRequest::set_url(const char* url) {
    if (!url || !*url) return;
    char* copy = copy_text(url, strlen(url));
    if (!copy) return;
    free(m_url);
    m_url = copy;
}

void HttpRequest::set_post_body(const char* body, const int& length) {
    if (!body) return;
    free(m_body);
    m_body = nullptr;
    m_body_len = 0;
    if (length > 0) {
        m_body = copy_text(body, static_cast<size_t>(length));
        if (m_body) m_body_len = length;
    }
}

std::string HttpRequest::get_post_body() const {
    if (!m_body || m_body_len <= 0) return std::string();
    return std::string(m_body, static_cast<size_t>(m_body_len));
}

void HttpRequest::set_ua(const char* text, const int& length) {
    if (!text || length <= 0) return;
    char* copy = copy_text(text, static_cast<size_t>(length));
    if (!copy) return;
    free(m_ua);
    m_ua = copy;
    m_ua_len = length;
}

std::string HttpRequest::get_ua() const { return m_ua ? std::string(m_ua) : std::string(); }

void HttpRequest::add_header(const char* name, const char* value, int length) {
    if (length <= 0 || !name || !value || has_line_break(name) || has_line_break(value)) return;
    m_headers.emplace(name, value);
}

void HttpRequest::add_cookie(const char* name, const char* value, int length) {
    if (length <= 0 || !name || !value || splits_cookie(name) || splits_cookie(value)) return;
    m_cookies.emplace(name, value);
}

// ---- HttpTask

HttpTask::HttpTask(HttpRequest* request) : m_request(request) {}

HttpTask::~HttpTask() { delete m_request; }

void HttpTask::set_time_out_bound(int seconds) { g_time_out_bound = seconds > 0 ? seconds : 0; }

int HttpTask::bounded_time_out(int seconds) {
    const int bound = g_time_out_bound.load();
    return bound > 0 && bound < seconds ? bound : seconds;
}

CURL* HttpTask::create_handle() { return curl_easy_init(); }

size_t HttpTask::write_callback(void* data, size_t size, size_t count, void* buffer) {
    return append(data, size, count, buffer);
}

size_t HttpTask::write_callback_header(void* data, size_t size, size_t count, void* buffer) {
    return append(data, size, count, buffer);
}

void HttpTask::stop() {
    if (m_request && m_request->get_complete_callback()) {
        m_request->get_complete_callback()->complete(false, "", 0, "", 0, m_request->get_id());
    }
}

void HttpTask::report_failure(int http_code, const std::string& error, const char* headers, int headers_length) {
    HttpCompleteCallback* listener = m_request->get_complete_callback();
    if (!listener || get_canceled()) return;
    m_told = true;
    if (m_request->get_request_token().empty()) {
        // The headers of a reply that came (one refused for its size): its status is told.
        listener->failed(m_request->get_id(), error, headers ? headers : "", headers ? headers_length : 0);
    } else {
        listener->complete(false, std::string(), std::string(), http_code, m_request->get_id(),
                           error, m_request->get_request_token());
    }
}

// The TLS 1.2 suites offered: none without encryption or server authentication, no export or
// other weak ones; TLS 1.3's own authenticated and encrypted suites (a configuration may add
// integrity-only ones).
constexpr const char* kTlsCipherList = "HIGH:!aNULL:!eNULL:!EXPORT:!LOW:!MD5:!RC4:!PSK:!SRP";
constexpr const char* kTls13Ciphers = "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256";

bool credential_url_allowed(const std::string& url) {
    // The handle and its parts are let go however this ends: the texts made below may throw
    // when memory runs out.
    struct Parts {
        CURLU* parsed = curl_url();
        char* scheme = nullptr;
        char* host = nullptr;
        ~Parts() {
            curl_free(scheme);
            curl_free(host);
            curl_url_cleanup(parsed);
        }
    } parts;
    if (!parts.parsed) return false;
    bool allowed = false;
    if (curl_url_set(parts.parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parts.parsed, CURLUPART_SCHEME, &parts.scheme, 0) == CURLUE_OK &&
        curl_url_get(parts.parsed, CURLUPART_HOST, &parts.host, 0) == CURLUE_OK) {
        const std::string s = parts.scheme, h = parts.host;
        bool loopback_allowed = false;
        Global::get_instance()->get_parameter(ZLUMO_ALLOW_HTTP_LOOPBACK, loopback_allowed);
        in_addr v4{};
        const bool loopback = h == "localhost" || h == "[::1]" ||
                              (inet_pton(AF_INET, h.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127);
        allowed = s == "https" || (s == "http" && loopback && loopback_allowed);
    }
    return allowed;
}

bool apply_tls_settings(CURL* curl, std::string* error) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, kTlsCipherList);
    curl_easy_setopt(curl, CURLOPT_TLS13_CIPHERS, kTls13Ciphers);
    std::string ca_bundle;
    Global::get_instance()->get_parameter(ZLUMO_CA_BUNDLE, ca_bundle);
    if (ca_bundle.empty()) return true;
    const std::shared_ptr<const std::string> bytes = ca_bundle_bytes(ca_bundle, error);
    if (!bytes) return false;
    // libcurl copies the bytes.
    curl_blob blob;
    blob.data = const_cast<char*>(bytes->data());
    blob.len = bytes->size();
    blob.flags = CURL_BLOB_COPY;
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    return true;
}

void HttpTask::run() {
    if (!m_request) return;
    m_told = false;
    // Whatever throws on the way (the listener included) ends here: a listener not yet told
    // hears of the failure once, and the worker goes on with its next task.
    if (!run_guarded("an HTTP task", [this] { perform(); }) && !m_told) {
        run_guarded("an HTTP task's failure notice", [this] { report_failure(0, "internal error in the request"); });
    }
}

void HttpTask::refuse() {
    if (!m_request || m_told) return;
    LumoLog::log_unallocated(LumoLog::LOG_LEVEL_ERROR, "an HTTP request was refused: no thread could run it");
    report_failure(0, "no thread could run the request");
}

void HttpTask::perform() {
    const std::string& credential_setting = m_request->get_credential_setting();
    if (!credential_setting.empty() && !credential_url_allowed(m_request->get_url() ? m_request->get_url() : "")) {
        const std::string error = credential_setting + " is not an https:// URL; a request that carries credentials is not sent over it";
        LumoLog::log_error("%s", error.c_str());
        report_failure(0, error);
        return;
    }
    // Freed however the transfer ends, a throwing listener included.
    std::unique_ptr<CURL, void (*)(CURL*)> handle(create_handle(), &curl_easy_cleanup);
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, &curl_slist_free_all);
    CURL* curl = handle.get();
    for (const std::string& line : header_lines(*m_request)) {
        curl_slist* longer = curl_slist_append(headers.get(), line.c_str());
        if (longer) {
            headers.release();
            headers.reset(longer);
        }
    }
    curl_slist* header_list = headers.get();
    std::string cookies = cookie_text(*m_request), cookie_names;
    for (const auto& cookie : m_request->get_cookies()) cookie_names += cookie.first + ";";
    // Cookie values carry the user's credential: only the names are logged.
    LumoLog::log_info("当前请求的cookie:%s", cookie_names.c_str());
    if (!curl) {
        // The listener still hears of it, so no caller waits for an answer that never comes.
        report_failure(0, "curl_easy_init() failed");
        return;
    }

    const int method = m_request->method;
    if (m_request->get_url()) curl_easy_setopt(curl, CURLOPT_URL, m_request->get_url());
    // Only the web schemes: a URL from a setting or a reply must not read local files or
    // reach other services, and no redirect may lead there either.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, credential_setting.empty() ? "http,https" : "https");
    if (method == 0 || method == 1) curl_easy_setopt(curl, CURLOPT_POST, static_cast<long>(method));
    if (method == 2) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
    if (method == 3) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
    std::string body = m_request->get_post_body();
    if (method == 1 || method == 2) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    std::string tls_error;
    if (!apply_tls_settings(curl, &tls_error)) {
        LumoLog::log_error("%s", tls_error.c_str());
        report_failure(0, tls_error);
        return;
    }
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(bounded_time_out(m_request->get_time_out())));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
    std::string ua = m_request->get_ua();
    if (!ua.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, ua.c_str());
    curl_easy_setopt(curl, CURLOPT_COOKIE, cookies.c_str());
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    // libcurl's own words on a failure, beside its code's text: a refused connection, an
    // unknown CA and a missing CA file read differently.
    char error_text[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &transfer_info);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, static_cast<Task*>(this));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    Buffer body_buffer, header_buffer;
    body_buffer.limit = m_request->get_max_reply_bytes();
    header_buffer.limit = HttpRequest::kMaxHeaderBytes;
    // A declared length beyond the bound is refused before any of the body is read.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(body_buffer.limit));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpTask::write_callback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body_buffer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HttpTask::write_callback_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &header_buffer);

    HttpCompleteCallback* listener = m_request->get_complete_callback();
    if (listener) listener->start_request(m_request);

    // Every request makes at least one attempt; only transport errors are retried.
    int attempts = m_request->getRetryTimes() < 1 ? 1 : m_request->getRetryTimes();
    CURLcode result = CURLE_OK;
    for (int attempt = 0; attempt < attempts && !get_canceled(); ++attempt) {
        body_buffer.clear();
        header_buffer.clear();
        body_buffer.over = header_buffer.over = false;
        error_text[0] = '\0';
        result = curl_easy_perform(curl);
        // A reply too large is refused, not asked for again.
        if (result == CURLE_OK || body_buffer.over || header_buffer.over || result == CURLE_FILESIZE_EXCEEDED) break;
    }
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);

    if (get_canceled()) {
        // A canceled task reports nothing, whatever the outcome.
    } else if (result != CURLE_OK) {
        std::string error = curl_easy_strerror(result);
        if (body_buffer.over || result == CURLE_FILESIZE_EXCEEDED) {
            error = "reply over " + std::to_string(body_buffer.limit) + " bytes";
        } else if (header_buffer.over) {
            error = "reply headers over " + std::to_string(header_buffer.limit) + " bytes";
        } else if (error_text[0]) {
            error += ": ";
            error += error_text;
        } else if (result == CURLE_OUT_OF_MEMORY) {
            // libcurl refuses a header line beyond its buffer's bound with this code and no words.
            error += ": a reply header line longer than libcurl takes, or no memory";
        }
        LumoLog::log_error("HTTP request failed: %s", error.c_str());
        report_failure(static_cast<int>(code), error, header_buffer.data, static_cast<int>(header_buffer.length));
    } else if (listener) {
        if (m_request->get_request_token().empty()) {
            m_told = true;
            listener->complete(true, header_buffer.data, static_cast<int>(header_buffer.length),
                               body_buffer.data, static_cast<int>(body_buffer.length),
                               m_request->get_id());
        } else {
            // Built before the listener counts as told: a failed allocation here is the
            // request's failure, told by run().
            std::string headers = header_buffer.data ? std::string(header_buffer.data, header_buffer.length) : std::string();
            std::string text = body_buffer.data ? std::string(body_buffer.data, body_buffer.length) : std::string();
            const std::string no_error;
            m_told = true;
            listener->complete(true, headers, text, static_cast<int>(code), m_request->get_id(), no_error,
                               m_request->get_request_token());
        }
    }
    body_buffer.clear();
    header_buffer.clear();
}

std::vector<std::string> header_lines(const HttpRequest& request) {
    std::vector<std::string> lines;
    for (const auto& header : request.get_header()) lines.push_back(header.first + ":" + header.second);
    return lines;
}

std::string cookie_text(const HttpRequest& request) {
    std::string text;
    for (const auto& cookie : request.get_cookies()) text += cookie.first + "=" + cookie.second + ";";
    return text;
}

namespace {

// A process that exits without release() (or while a transfer still runs) must not leave a
// pool worker inside libcurl or OpenSSL while their exit-time clean-up frees what the worker
// uses. Registered after libcurl's global set-up, so it runs before the clean-up that set-up
// registered.
void stop_transfers_at_exit() { ThreadPoolDispatcher::close_for_exit(kTransferStopBoundMs); }

std::mutex g_global_lock;
int g_global_users = 0;

}  // namespace

void http_global_init() {
    std::lock_guard<std::mutex> lock(g_global_lock);
    if (g_global_users++ > 0) return;
    curl_global_init(CURL_GLOBAL_ALL);
    static std::once_flag hooked;
    std::call_once(hooked, [] { atexit(&stop_transfers_at_exit); });
}

bool http_global_cleanup() {
    // Every transfer ends first: libcurl's global state goes only after the last one.
    const bool ended = ThreadPoolDispatcher::stop_all(kTransferStopBoundMs);
    std::lock_guard<std::mutex> lock(g_global_lock);
    if (g_global_users == 0 || --g_global_users > 0) return ended;
    if (ended) {
        curl_global_cleanup();
    } else {
        // A late transfer still uses libcurl: its global state stays.
        LumoLog::log_error("HTTP transfers still running at the release: libcurl stays set up");
        ++g_global_users;
    }
    return ended;
}

}  // namespace zlumo
