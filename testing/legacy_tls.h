#pragma once
// For the test programs that check a client's own TLS floor. Such a program runs under an
// OpenSSL configuration that still allows TLS 1.0 and 1.1 with every cipher, as an old
// board's OpenSSL does: ctest starts it with OPENSSL_CONF naming testing/tls-legacy.cnf (it
// must be set before the process starts: OpenSSL reads it once, at its first use). A bare
// libcurl handle, which has no floor of its own, tells whether that took.
#include <curl/curl.h>

#include <string>

namespace zltest {

// Empty when a plain libcurl GET of `url`, trusting `ca_file`, completes; else libcurl's words.
inline std::string bareLibcurlFailure(const std::string& url, const std::string& ca_file) {
    // Explicitly, once: the global set-up that curl_easy_init would do on its own is not safe
    // beside the other threads of the program.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) return "curl_global_init failed";
    CURL* curl = curl_easy_init();
    if (!curl) return "curl_easy_init failed";
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return code == CURLE_OK ? std::string() : std::string(curl_easy_strerror(code)) + ": " + error;
}

}  // namespace zltest
