#include "core/utility/Networking/zqs_network_settings.h"

#include <atomic>

#include "core/utility/Threads/Synchronization/AppMutex.h"

namespace zqs {
namespace Networking {

namespace {
Threads::Synchronization::AppMutex& settingsMutex() {
    static Threads::Synchronization::AppMutex* mutex = new Threads::Synchronization::AppMutex(false);
    return *mutex;
}
std::string& caBundle() {
    static std::string* path = new std::string();
    return *path;
}
std::atomic<long> g_lowSpeedBytes{zqs_network_settings::kDefaultLowSpeedBytesPerSecond};
std::atomic<long> g_lowSpeedSeconds{zqs_network_settings::kDefaultLowSpeedSeconds};
std::atomic<long> g_connectTimeoutMs{zqs_network_settings::kDefaultConnectTimeoutMs};
}  // namespace

void zqs_network_settings::setCABundlePath(const std::string& path) {
    Threads::Synchronization::AppLock lock(&settingsMutex());
    caBundle() = path;
}

std::string zqs_network_settings::getCABundlePath() {
    Threads::Synchronization::AppLock lock(&settingsMutex());
    return caBundle();
}

void zqs_network_settings::setLowSpeedLimit(long bytesPerSecond, long seconds) {
    g_lowSpeedBytes = bytesPerSecond < 0 ? kDefaultLowSpeedBytesPerSecond : bytesPerSecond;
    g_lowSpeedSeconds = seconds < 0 ? kDefaultLowSpeedSeconds : seconds;
}

long zqs_network_settings::lowSpeedBytesPerSecond() { return g_lowSpeedBytes; }
long zqs_network_settings::lowSpeedSeconds() { return g_lowSpeedSeconds; }

void zqs_network_settings::setConnectTimeoutMs(long milliseconds) {
    g_connectTimeoutMs = milliseconds > 0 ? milliseconds : kDefaultConnectTimeoutMs;
}

long zqs_network_settings::connectTimeoutMs() { return g_connectTimeoutMs; }

}  // namespace Networking
}  // namespace zqs
