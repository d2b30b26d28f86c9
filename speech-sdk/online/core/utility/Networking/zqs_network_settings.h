#pragma once
// Settings of the speech SDK's HTTPS layer that the application (or a test) chooses.
#include <string>

namespace zqs {
namespace Networking {

class zqs_network_settings {
public:
    // PEM file of the certificate authorities that TLS peers are verified against; empty
    // means the system's default store. Verification itself is never switched off.
    static void setCABundlePath(const std::string& path);
    static std::string getCABundlePath();
};

}  // namespace Networking
}  // namespace zqs
