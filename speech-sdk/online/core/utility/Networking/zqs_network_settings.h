#pragma once
// Settings of the speech SDK's HTTPS layer that the application (or a test) chooses.
#include <cstdint>
#include <string>

namespace zqs {
namespace Networking {

class zqs_network_settings {
public:
    // PEM file of the certificate authorities that TLS peers are verified against; empty
    // means the system's default store. Verification itself is never switched off.
    // A path that does not name a regular file (a FIFO would block every transfer in open,
    // a link is not followed) is refused: false, the setting unchanged, and the reason in
    // `error` when given.
    static bool setCABundlePath(const std::string& path, std::string* error = nullptr);
    // Whether `path` names a regular file that can be opened for reading without following a
    // link and without blocking; otherwise false with the reason (naming the path) in `error`.
    static bool isUsableCABundle(const std::string& path, std::string* error);
    static std::string getCABundlePath();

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
