// Which addresses a request that carries a secret may go to: https:// always, plain http only
// for this device's own addresses and only while the application allows it.
#include <gtest/gtest.h>

#include "core/utility/Networking/zqs_network_settings.h"

namespace {

using zqs::Networking::zqs_network_settings;

TEST(SecretTransport, HttpsAlwaysPlainHttpOnlyToAnAllowedLoopback) {
    struct Case {
        const char* url;
        bool denied;   // plain HTTP to loopback not allowed (the default)
        bool allowed;  // allowed
    } cases[] = {
        {"https://asr.example/v2", true, true},
        {"HTTPS://asr.example/v2", true, true},
        {"https://127.0.0.1:8443", true, true},
        {"http://127.0.0.1:8080/v2", false, true},
        {"HTTP://127.0.0.1/v2", false, true},
        {"http://127.1.2.3", false, true},
        {"http://localhost:80/text2audio", false, true},
        {"http://[::1]:80/x", false, true},
        {"http://asr.example/v2", false, false},
        {"http://10.0.0.1/v2", false, false},
        // Names that only begin like a loopback address, and user parts that hide the host.
        {"http://127.0.0.1.evil.test/v2", false, false},
        {"http://localhost.evil.test/", false, false},
        {"http://127.0.0.1@evil.test/", false, false},
        {"http://127.0.0/", false, false},
        {"http://127.0.0.1234/", false, false},
        // A substring is not a scheme.
        {"ftp://x/https://", false, false},
        {"asr.example/https://", false, false},
        {"", false, false},
    };
    for (bool allow : {false, true}) {
        zqs_network_settings::setPlainHttpLoopbackAllowed(allow);
        for (const Case& c : cases) {
            EXPECT_EQ(zqs_network_settings::secretMayGoTo(c.url), allow ? c.allowed : c.denied)
                << c.url << (allow ? " (allowed)" : "");
        }
    }
    zqs_network_settings::setPlainHttpLoopbackAllowed(false);
    EXPECT_FALSE(zqs_network_settings::plainHttpLoopbackAllowed());
}

}  // namespace
