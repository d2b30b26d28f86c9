/*
 * Runs a blocking HTTP exchange on the calling thread and sets up a libcurl handle's TLS, limits
 * and address pinning. `execute` builds the handle from the request, then `curl_easy_perform`
 * calls back into the data, header and progress functions, which work on the response and the
 * request through raw pointers. A callback stops the transfer by its return value and may leave
 * the reason in the response's `_errorCode`. That is why `execute` looks at this field before it
 * looks at libcurl's own code.
 */
#include "core/utility/Networking/impl_curl/zqs_HttpTask_impl.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/utility/Networking/zqs_network_settings.h"
#include "core/utility/Threads/ThreadPool.h"
#include "core/utility/log.h"

namespace zqs {
namespace Networking {

using Memory::zqs_shared_ptr;

namespace {

// Splits a host part into name and port; an IPv6 literal keeps its brackets.
void splitHostPort(const std::string& host, std::string& name, std::string& port) {
    // Defaults for the early returns: a host without a port, or with an unclosed bracket, comes
    // back whole with an empty port.
    name = host;
    port.clear();
    // The colons inside the brackets belong to the address, so the port is looked for after the
    // closing one: "[::1]:8443" gives "[::1]" and "8443".
    if (!host.empty() && host[0] == '[') {
        size_t close = host.find(']');
        if (close == std::string::npos) return;
        name = host.substr(0, close + 1);
        if (close + 1 < host.size() && host[close + 1] == ':') port = host.substr(close + 2);
        return;
    }
    size_t colon = host.rfind(':');
    if (colon == std::string::npos) return;
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
}

// Header names are case-insensitive in HTTP, so a server may send "set-cookie" just as well.
bool sameNameNoCase(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// Headers whose values are session secrets: logged by name only.
bool isSecretHeader(const std::string& name) {
    if (sameNameNoCase(name, "Set-Cookie") || sameNameNoCase(name, "Cookie") ||
        sameNameNoCase(name, "Authorization")) {
        return true;
    }
    // A lower-case copy lets the substring test below catch names such as "X-Access-Token" in
    // whatever case they arrive.
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return lower.find("token") != std::string::npos;
}

// A Content-Length that no 64-bit signed count holds; other values are libcurl's to judge.
bool contentLengthOverflows(const std::string& name, const std::string& value) {
    if (!sameNameNoCase(name, "Content-Length")) return false;
    size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    if (i < value.size() && value[i] == '+') ++i;
    uint64_t number = 0;
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        uint64_t digit = static_cast<uint64_t>(value[i] - '0');
        // Tested before multiplying, so `number` itself cannot overflow. The limit is
        // 9223372036854775807: with 922337203685477580 read so far, a next digit 7 passes, since
        // (limit - 7) / 10 equals that number, while 8 gives ...579 and is reported as too large.
        if (number > (limit - digit) / 10) return true;
        number = number * 10 + digit;
    }
    // Reached at the first non-digit or the end of the value, so an empty or non-numeric value
    // counts as not overflowing.
    return false;
}

}  // namespace

// libcurl keeps pointers to both lists without copying them, so this object has to outlive the
// transfer. Null members are skipped, which lets it be destroyed after a set-up that stopped
// halfway.
wrap_params::~wrap_params() {
    if (headerList) curl_slist_free_all(headerList);
    if (resolveList) curl_slist_free_all(resolveList);
    if (curlHandle) curl_easy_cleanup(curlHandle);
}

// ---- address pinning ----

std::string zqs_HttpTask_impl::getHostFromUrl(std::string url) {
    size_t slashes = url.find("//");
    if (slashes == std::string::npos || slashes == 0) return std::string();
    size_t start = slashes + 2;
    // "https://host:PORT" has no path: the host part runs to the end.
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    return url.substr(start, end - start);
}

std::string zqs_HttpTask_impl::getHostUrl(std::string hostUrl, const char* url) {
    if (!url) return std::string();
    std::string text(url);
    size_t slashes = text.find("//");
    if (slashes == std::string::npos) return std::string();
    size_t end = text.find_first_of("/?#", slashes + 2);
    if (end == std::string::npos) end = text.size();
    return text.substr(0, slashes + 2) + getHostFromUrl(hostUrl) + text.substr(end);
}

std::string zqs_HttpTask_impl::getResolveDNSMap(std::string hostUrl, const char* url) {
    if (!url) return std::string();
    std::string realHost = getHostFromUrl(hostUrl);
    std::string addressHost = getHostFromUrl(url);
    if (realHost.empty() || addressHost.empty()) return std::string();
    std::string name, port, address, ignoredPort;
    splitHostPort(realHost, name, port);
    splitHostPort(addressHost, address, ignoredPort);
    if (name.empty() || address.empty()) return std::string();
    if (port.empty()) port = hostUrl.compare(0, 5, "http:") == 0 ? "80" : "443";
    return name + ":" + port + ":" + address;
}

bool zqs_HttpTask_impl::containHttps(const char* text) { return text && strncasecmp(text, "https://", 8) == 0; }

// The connection goes to the address in url, while the Host header and the certificate check use
// the real name from hostUrl. If a part is missing or memory runs out, the transfer proceeds with
// url as given.
std::string zqs_HttpTask_impl::applyPinning(CURL* handle, const std::string& hostUrl, const char* url,
                                            curl_slist** resolveList) {
    std::string requested(url);
    if (hostUrl.empty()) return requested;
    std::string entry = getResolveDNSMap(hostUrl, url);
    std::string pinned = getHostUrl(hostUrl, url);
    if (entry.empty() || pinned.empty()) return requested;
    curl_slist* list = curl_slist_append(nullptr, entry.c_str());
    if (!list) return requested;
    *resolveList = list;
    // libcurl stores the pointer, not a copy, so the caller receives the list through
    // `resolveList` and must free it after the transfer.
    curl_easy_setopt(handle, CURLOPT_RESOLVE, list);
    return pinned;
}

void zqs_HttpTask_impl::configureLimits(CURL* handle, char* errorBuffer, long connectBoundMs) {
    // Every transfer, whatever its scheme (a redirect may lead to https): nothing older than
    // TLS 1.2 carries a key, a cookie or the user's audio, whatever the board's OpenSSL allows.
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // Nor over a suite that does not encrypt or does not authenticate the server.
    curl_easy_setopt(handle, CURLOPT_SSL_CIPHER_LIST, zqs_network_settings::kCipherList);
    // TLS 1.3 suites are a separate libcurl option; the cipher list above does not govern them.
    curl_easy_setopt(handle, CURLOPT_TLS13_CIPHERS, zqs_network_settings::kTls13Ciphers);
    long connectMs = zqs_network_settings::connectTimeoutMs();
    // The bound can shorten the setting but not lengthen it: with a setting of 10000, a bound of
    // 3000 gives 3000, and 0 or 20000 leaves 10000.
    if (connectBoundMs > 0 && connectBoundMs < connectMs) connectMs = connectBoundMs;
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    const long seconds = zqs_network_settings::lowSpeedSeconds();
    // Zero or less leaves libcurl's low-speed check off. When it is on, a transfer that stays too
    // slow for this long ends with CURLE_OPERATION_TIMEDOUT.
    if (seconds > 0) {
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, zqs_network_settings::lowSpeedBytesPerSecond());
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, seconds);
    }
    if (errorBuffer) {
        // Emptied first because `curlErrorText` takes a non-empty buffer as libcurl's detail, and
        // the array in `execute` starts uninitialised. libcurl keeps the pointer, so the buffer
        // must stay valid during the transfer.
        errorBuffer[0] = 0;
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    }
}

std::string zqs_HttpTask_impl::curlErrorText(CURLcode code, const char* errorBuffer) {
    std::string text = curl_easy_strerror(code);
    if (errorBuffer && errorBuffer[0]) {
        text += std::string(": ") + errorBuffer;
        // libcurl had the bundle's bytes, not its name.
        if (code == CURLE_SSL_CACERT_BADFILE) text += " (CA bundle " + zqs_network_settings::getCABundlePath() + ")";
    } else if (code == CURLE_OUT_OF_MEMORY) {
        // libcurl refuses a header line beyond its buffer's bound with this code and no words.
        text += ": a reply header line longer than libcurl takes, or no memory";
    }
    return text;
}

void zqs_HttpTask_impl::configureTls(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate match the host name of the requested URL, which for
    // a pinned transfer is the real name and not the address.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // The bundle's bytes as read when it was set (libcurl copies them); only that bundle is
    // trusted then.
    const std::shared_ptr<const std::string> bundle = zqs_network_settings::getCABundle();
    // Without a bundle, libcurl's built-in CA sources stay in force.
    if (bundle) {
        curl_blob blob;
        blob.data = const_cast<char*>(bundle->data());
        blob.len = bundle->size();
        blob.flags = CURL_BLOB_COPY;
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
        // Clears the built-in CA directory, which would otherwise be consulted besides the bundle.
        curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    }
}

// ---- blocking transfer ----

size_t zqs_HttpTask_impl::http_receive_data_cb(char* bytes, size_t size, size_t count, void* response) {
    // libcurl treats a return value other than the byte count as a failure and ends the transfer,
    // so 0 is the stop signal here and after an exception.
    return curlCallbackGuarded("a transfer's data callback", 0, [&]() -> size_t {
        size_t n = size * count;
        if (!response) {
            ZQS_LOG_ERROR("[ASRHttpTask::http_receive_data_cb] response is NULL");
            return n;
        }
        zqs_HttpResponse* reply = static_cast<zqs_HttpResponse*>(response);
        if (n > 0) reply->receive_new_data(bytes, static_cast<unsigned>(n));
        // A reply over its bound ends the transfer rather than fill the memory.
        return reply->_errorCode == ZQS_HTTP_ERROR_TOO_LARGE ? 0 : n;
    }, [&] { if (response) static_cast<zqs_HttpResponse*>(response)->_errorCode = ZQS_HTTP_ERROR_NO_MEMORY; });
}

size_t zqs_HttpTask_impl::http_receive_header_cb(char* line, size_t size, size_t count, void* response) {
    // libcurl passes one header line per call, without a terminating zero, so the scans are
    // bounded by n. "Content-Type: text/plain" gives the name "Content-Type" and the value
    // "text/plain"; the status line "HTTP/1.1 200 OK" has no colon and is stored whole as a name
    // with an empty value.
    return curlCallbackGuarded("a transfer's header callback", 0, [&]() -> size_t {
        size_t n = size * count;
        if (!response || !line) return n;
        size_t i = 0;
        while (i < n && line[i] != ':' && line[i] != 0) ++i;
        std::string name, value;
        if (i < n && line[i] == ':') {
            name.assign(line, i);
            size_t v = i + 1;
            while (v < n && (line[v] == ' ' || line[v] == '\t')) ++v;
            size_t e = v;
            while (e < n && line[e] != '\r' && line[e] != '\n' && line[e] != 0) ++e;
            value.assign(line + v, e - v);
        } else if (i < n) {
            name.assign(line, i);
        } else {
            name.assign(line, n);
        }
        if (isSecretHeader(name)) {
            ZQS_LOG_TRACE("HEADER_KEY: %s", name.c_str());
        } else {
            ZQS_LOG_TRACE("HEADER_KEY: %s, VALUE: %s", name.c_str(), value.c_str());
        }
        // libcurl reads such a length as "until the peer closes": the reply would pass as complete.
        if (contentLengthOverflows(name, value)) {
            ZQS_LOG_ERROR("[ASRHttpTask::execute] Content-Length out of range: %s", value.c_str());
            // `_errorCode` is not set here, so `execute` reports this through its general branch
            // as a transport error.
            return 0;
        }
        // A repeated header replaces the earlier value: of two "Set-Cookie" lines the second
        // remains.
        static_cast<zqs_HttpResponse*>(response)->_headers[name] = value;
        return n;
    }, [&] { if (response) static_cast<zqs_HttpResponse*>(response)->_errorCode = ZQS_HTTP_ERROR_NO_MEMORY; });
}

int zqs_HttpTask_impl::http_progress_cb(void* request, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero answer makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which `execute` turns
    // into a cancelled result. Cancelling therefore takes effect at the next progress call, not at
    // once.
    if (!request) return 1;
    zqs_HttpRequest* r = static_cast<zqs_HttpRequest*>(request);
    // A reset of the speech SDK's pool (cleanup, exit) ends the transfers running on it.
    return r->isCancelled() || r->_abortEpoch != Threads::GlobalThreadPool::abortEpoch() ? 1 : 0;
}

// Returns null when the request or its URL is missing; past those checks the caller gets a
// response and must read both `_errorCode` and `_httpStatus`.
zqs_shared_ptr<zqs_HttpResponse> zqs_http_request_maker::execute(zqs_shared_ptr<zqs_HttpRequest> request) {
    if (!request) {
        ZQS_LOG_ERROR("[ASRHttpTask::execute] request is NULL");
        return zqs_shared_ptr<zqs_HttpResponse>();
    }
    const char* url = request->_url.getPTR();
    if (!url || !url[0]) {
        ZQS_LOG_ERROR("[ASRHttpTask::execute] URL is NULL or empty");
        return zqs_shared_ptr<zqs_HttpResponse>();
    }
    zqs_shared_ptr<zqs_HttpResponse> response = zqs_HttpResponse::alloc();
    // On the stack, so the handle and both lists are released on every return path below.
    wrap_params resources;
    resources.curlHandle = curl_easy_init();
    if (!resources.curlHandle) {
        ZQS_LOG_ERROR("init curl failed");
        response->_errorCode = ZQS_HTTP_ERROR_TRANSPORT;
        response->_httpStatus = 0;
        response->_errorDescription = "init curl failed";
        return response;
    }
    CURL* curl = resources.curlHandle;
    for (const auto& header : request->_headers) {
        std::string line = header.first + ": " + header.second;
        curl_slist* grown = curl_slist_append(resources.headerList, line.c_str());
        // A failed append returns null and leaves the old list intact; overwriting the pointer
        // with it would lose and leak the headers gathered so far.
        if (grown) resources.headerList = grown;
    }
    ZQS_LOG_DEBUG("[ASRHttpTask::execute] url = %s", url);

    std::string requested(url);
    // `_hostUrl` matters for https requests alone; other URLs are requested as they stand.
    if (strncmp(url, "https://", 8) == 0) {
        zqs_HttpTask_impl::configureTls(curl);
        requested = zqs_HttpTask_impl::applyPinning(curl, request->_hostUrl, url, &resources.resolveList);
    }
    // Keeps libcurl from using signals for its time-outs, which is unsuitable in a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_URL, requested.c_str());
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    // Bounds the whole transfer in milliseconds. Zero or less sets no total limit, leaving the
    // connect and low-speed limits.
    if (request->_timeout > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request->_timeout));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, resources.headerList);
    if (request->_bodyLength > 0 && request->_body.getPTR()) {
        // Setting a body makes the request a POST; without one it stays libcurl's default GET. The
        // bytes are not copied, so the request must keep them until the transfer ends, and the
        // explicit size allows zero bytes within them.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request->_body.getPTR());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request->_bodyLength));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &zqs_HttpTask_impl::http_receive_data_cb);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, response.getPTR());
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &zqs_HttpTask_impl::http_progress_cb);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, request.getPTR());
    // Progress reporting is off by default; without this line `http_progress_cb` would not run and
    // a cancel would go unnoticed.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &zqs_HttpTask_impl::http_receive_header_cb);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, response.getPTR());
    char errorBuffer[CURL_ERROR_SIZE];
    zqs_HttpTask_impl::configureLimits(curl, errorBuffer);
    // Must be in place before the first body byte arrives.
    response->_maxDataBytes = request->_maxResponseBytes;

    // Stamped right before the transfer, so a pool reset from here on makes the epochs differ and
    // ends it, while an earlier reset does not count.
    request->_abortEpoch = Threads::GlobalThreadPool::abortEpoch();
    // The callbacks run inside this call on the same thread, so the response needs no lock.
    CURLcode code = curl_easy_perform(curl);
    long status = 200;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The body is not logged: replies such as the access token carry secrets.
    ZQS_LOG_DEBUG("[ASRHttpTask::execute][curl_code=%d, http_stauts=%ld, response_len=%d] receive response",
                  static_cast<int>(code), status, response->_dataSize - 1);
    // The callbacks' codes come first: libcurl sees just a refused write, which the last branch
    // would report as a transport error.
    if (response->_errorCode == ZQS_HTTP_ERROR_NO_MEMORY) {
        // The reply could not be kept (memory ran out in a callback): no exchange to rely on.
        response->_httpStatus = 0;
        response->_errorDescription = "no memory for the reply";
    } else if (response->_errorCode == ZQS_HTTP_ERROR_TOO_LARGE) {
        response->_httpStatus = 0;
        response->_errorDescription = "reply longer than " + std::to_string(request->_maxResponseBytes) + " bytes";
    } else if (code == CURLE_OK) {
        // Any completed exchange lands here, a 404 or 500 included, so success has to be judged by
        // `_httpStatus`.
        response->_httpStatus = static_cast<int32_t>(status);
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
        ZQS_LOG_DEBUG("[ASRHttpTask::execute] curl is aborted by call back");
        response->_errorCode = ZQS_HTTP_ERROR_CANCELLED;
    } else {
        // The time-out code covers the connect, total and low-speed limits alike, so these three
        // cannot be told apart by `_errorCode`; the description carries libcurl's detail.
        ZQS_LOG_ERROR("[ASRHttpTask::execute][curl_code=%d] curl error!", static_cast<int>(code));
        // No exchange took place: never let it pass for an HTTP 200.
        response->_errorCode = code == CURLE_OPERATION_TIMEDOUT ? ZQS_HTTP_ERROR_TIMED_OUT : ZQS_HTTP_ERROR_TRANSPORT;
        response->_httpStatus = 0;
        response->_errorDescription = zqs_HttpTask_impl::curlErrorText(code, errorBuffer);
    }
    return response;
}

}  // namespace Networking
}  // namespace zqs
