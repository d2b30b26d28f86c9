#include "core/utility/Networking/zqs_network_settings.h"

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
}  // namespace

void zqs_network_settings::setCABundlePath(const std::string& path) {
    Threads::Synchronization::AppLock lock(&settingsMutex());
    caBundle() = path;
}

std::string zqs_network_settings::getCABundlePath() {
    Threads::Synchronization::AppLock lock(&settingsMutex());
    return caBundle();
}

}  // namespace Networking
}  // namespace zqs
