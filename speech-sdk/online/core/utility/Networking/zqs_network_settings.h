#pragma once
// Settings of the speech SDK's HTTPS layer that the application (or a test) chooses.
#include <cstdint>
#include <memory>
#include <string>

namespace zqs {
namespace Networking {

class zqs_network_settings {
public:
    // PEM file of the certificate authorities that TLS peers are verified against (and no
    // other); empty means the system's default store. Verification itself is never switched
    // off. The file is read once, here (a link is followed): every handshake uses these bytes
    // and never opens the file again. A path that names no non-empty regular file of at most
    // kMaxCaBundleBytes (a FIFO, a folder, a device) is refused: false, the setting unchanged,
    // and "CA bundle PATH refused: CAUSE" in `error` when given.
    static bool setCABundlePath(const std::string& path, std::string* error = nullptr);
    // Whether `path` would be taken by setCABundlePath; otherwise false with the cause
    // (naming the path) in `error`.
    static bool isUsableCABundle(const std::string& path, std::string* error);
    static std::string getCABundlePath();
    // The bytes read when the bundle was set; null without one.
    static std::shared_ptr<const std::string> getCABundle();

    // The TLS 1.2 suites every transfer offers: none without authentication or encryption,
    // no export or other weak ones, whatever the board's OpenSSL configuration allows.
    static constexpr const char* kCipherList = "HIGH:!aNULL:!eNULL:!EXPORT:!LOW:!MD5:!RC4:!PSK:!SRP";
    // TLS 1.3's own suites, all authenticated and encrypted (an OpenSSL configuration may add
    // integrity-only ones).
    static constexpr const char* kTls13Ciphers = "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256";

    // A transfer that moves fewer than bytesPerSecond for `seconds` in a row ends as timed
    // out: a server that stalls or drips its reply cannot hold an exchange open. 0 seconds
    // switches the check off; negative values restore the defaults.
    static constexpr long kDefaultLowSpeedBytesPerSecond = 16;
    static constexpr long kDefaultLowSpeedSeconds = 12;
    static void setLowSpeedLimit(long bytesPerSecond, long seconds);
    static long lowSpeedBytesPerSecond();
    static long lowSpeedSeconds();

    // Longest wait for a connection (TCP and TLS) of any transfer, in ms; 0 or less restores
    // the default.
    static constexpr long kDefaultConnectTimeoutMs = 10000;
    static void setConnectTimeoutMs(long milliseconds);
    static long connectTimeoutMs();

    // A request that carries a secret (keys, a cookie, a token) goes over https:// only. Plain
    // http is accepted for a loopback address alone, and only while the application allows it
    // (a development service on the device itself); off by default.
    static void setPlainHttpLoopbackAllowed(bool allowed);
    static bool plainHttpLoopbackAllowed();
    // Whether a request that carries a secret may go to `url`.
    static bool secretMayGoTo(const std::string& url);
};

}  // namespace Networking
}  // namespace zqs
