/*
 * Holds the process-wide choices for HTTPS transfers and decides which URLs may receive a secret.
 * The CA bundle's path and bytes change together under one mutex, while the plain numbers and the
 * loopback flag are atomics read without it. Secrets pass to https URLs, or to loopback http ones
 * while the flag is on.
 */
#include "core/utility/Networking/zqs_network_settings.h"
#include "core/utility/private_file.h"

#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "core/utility/Threads/Synchronization/AppMutex.h"
#include "core/utility/log.h"

namespace zqs {
namespace Networking {

namespace {
// Allocated once and never deleted, like the two bundle values below, so a thread still running
// while the process exits finds them intact.
Threads::Synchronization::AppMutex& settingsMutex() {
    static Threads::Synchronization::AppMutex* mutex = new Threads::Synchronization::AppMutex(false);
    return *mutex;
}
std::string& caBundle() {
    static std::string* path = new std::string();
    return *path;
}
// The bundle's bytes as read when it was set: handshakes never open the file again.
std::shared_ptr<const std::string>& caBundleBytes() {
    // Shared and const: a transfer that took the old bytes keeps them alive unchanged while a new
    // bundle is set.
    static std::shared_ptr<const std::string>* bytes = new std::shared_ptr<const std::string>();
    return *bytes;
}
bool readCABundle(const std::string& path, std::string& bytes, std::string* error) {
    std::string reason;
    if (read_setting_file(path, kMaxCaBundleBytes, bytes, &reason)) return true;
    if (error) *error = "CA bundle " + path + " refused: " + reason;
    return false;
}
std::atomic<long> g_lowSpeedBytes{zqs_network_settings::kDefaultLowSpeedBytesPerSecond};
std::atomic<long> g_lowSpeedSeconds{zqs_network_settings::kDefaultLowSpeedSeconds};
std::atomic<long> g_connectTimeoutMs{zqs_network_settings::kDefaultConnectTimeoutMs};
std::atomic<bool> g_plainHttpLoopback{false};

bool hasScheme(const std::string& url, const char* scheme, size_t length) {
    return url.size() >= length && strncasecmp(url.c_str(), scheme, length) == 0;
}

// The host of an http:// URL names this device: "localhost", 127.0.0.0/8 or [::1].
bool isLoopbackHost(const std::string& url, size_t begin) {
    const size_t end = url.find_first_of("/?#", begin);
    std::string authority = url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (authority.find('@') != std::string::npos) return false;
    std::string host;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        // The brackets stay in the host, since an IPv6 address has colons of its own; a port after
        // them is left out.
        host = authority.substr(0, close + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    if (strcasecmp(host.c_str(), "localhost") == 0 || host == "[::1]") return true;
    // Four dotted decimal parts, the first 127.
    if (host.compare(0, 4, "127.") != 0) return false;
    int dots = 0;
    size_t digits = 0;
    for (size_t i = 4; i < host.size(); ++i) {
        if (host[i] == '.') {
            if (digits == 0) return false;
            ++dots;
            digits = 0;
        } else if (host[i] >= '0' && host[i] <= '9' && digits < 3) {
            ++digits;
        } else {
            return false;
        }
    }
    return dots == 2 && digits > 0;
}
}  // namespace

bool zqs_network_settings::isUsableCABundle(const std::string& path, std::string* error) {
    std::string bytes;
    return readCABundle(path, bytes, error);
}

bool zqs_network_settings::setCABundlePath(const std::string& path, std::string* error) {
    std::string reason;
    std::shared_ptr<std::string> bytes;
    // The file is read before the lock is taken, so slow storage does not hold up the getters, and
    // a refused file leaves the old setting in place. An empty path skips the read and leaves
    // `bytes` null, which clears the bundle.
    if (!path.empty()) {
        bytes = std::make_shared<std::string>();
        if (!readCABundle(path, *bytes, &reason)) {
            ZQS_LOG_ERROR("[zqs_network_settings] %s", reason.c_str());
            if (error) *error = reason;
            return false;
        }
    }
    Threads::Synchronization::AppLock lock(&settingsMutex());
    caBundle() = path;
    caBundleBytes() = std::move(bytes);
    return true;
}

std::string zqs_network_settings::getCABundlePath() {
    Threads::Synchronization::AppLock lock(&settingsMutex());
    return caBundle();
}

std::shared_ptr<const std::string> zqs_network_settings::getCABundle() {
    Threads::Synchronization::AppLock lock(&settingsMutex());
    return caBundleBytes();
}

void zqs_network_settings::setLowSpeedLimit(long bytesPerSecond, long seconds) {
    // Zero is kept as given and only negatives fall back, unlike the connect timeout below, where
    // zero restores the default as well.
    g_lowSpeedBytes = bytesPerSecond < 0 ? kDefaultLowSpeedBytesPerSecond : bytesPerSecond;
    g_lowSpeedSeconds = seconds < 0 ? kDefaultLowSpeedSeconds : seconds;
}

long zqs_network_settings::lowSpeedBytesPerSecond() { return g_lowSpeedBytes; }
long zqs_network_settings::lowSpeedSeconds() { return g_lowSpeedSeconds; }

void zqs_network_settings::setConnectTimeoutMs(long milliseconds) {
    g_connectTimeoutMs = milliseconds > 0 ? milliseconds : kDefaultConnectTimeoutMs;
}

long zqs_network_settings::connectTimeoutMs() { return g_connectTimeoutMs; }

void zqs_network_settings::setPlainHttpLoopbackAllowed(bool allowed) { g_plainHttpLoopback = allowed; }
bool zqs_network_settings::plainHttpLoopbackAllowed() { return g_plainHttpLoopback; }

bool zqs_network_settings::secretMayGoTo(const std::string& url) {
    if (hasScheme(url, "https://", 8)) return true;
    return g_plainHttpLoopback && hasScheme(url, "http://", 7) && isLoopbackHost(url, 7);
}

}  // namespace Networking
}  // namespace zqs
