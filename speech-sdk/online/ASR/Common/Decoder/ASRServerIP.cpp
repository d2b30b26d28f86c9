/*
 * Keeps the configured host names, builds the service URLs from them, and caches one server
 * address for a limited time. Setters and getters go through write and read under the mutex in
 * Hosts, and the URL functions read the host on each call, so a changed host takes effect with the
 * next URL. The cache in ASRServerIP is guarded by a second mutex, which also covers creating and
 * releasing the instance.
 */
#include "ASR/Common/Decoder/ASRServerIP.h"

#include "core/utility/online_clock.h"

namespace zqs {

using Threads::Synchronization::AppLock;
using Threads::Synchronization::AppMutex;

namespace {
struct Hosts {
    AppMutex mutex{false};
    std::string search, music, openApi, backup;
};
Hosts& hosts() {
    // Never deleted, so the hosts stay usable while other static objects are being destroyed. The
    // language makes the first initialization thread-safe.
    static Hosts* h = new Hosts();
    return *h;
}
std::string read(std::string Hosts::*field) {
    AppLock lock(&hosts().mutex);
    // The pointer to member picks the field, and the returned copy is made before the lock is
    // released.
    return hosts().*field;
}
void write(std::string Hosts::*field, const std::string& value) {
    AppLock lock(&hosts().mutex);
    hosts().*field = value;
}
std::string serverUrl(const std::string& host) { return "https://" + host + "/echo.fcgi"; }
}  // namespace

void ASRServerSettings::setSearchHost(const std::string& host) { write(&Hosts::search, host); }
void ASRServerSettings::setMusicHost(const std::string& host) { write(&Hosts::music, host); }
void ASRServerSettings::setOpenApiHost(const std::string& host) { write(&Hosts::openApi, host); }
void ASRServerSettings::setBackupAddress(const std::string& address) { write(&Hosts::backup, address); }
std::string ASRServerSettings::searchHost() { return read(&Hosts::search); }
std::string ASRServerSettings::musicHost() { return read(&Hosts::music); }
std::string ASRServerSettings::openApiHost() { return read(&Hosts::openApi); }
std::string ASRServerSettings::backupAddress() { return read(&Hosts::backup); }

std::string ASR_SEARCH_SERVER() { return serverUrl(ASRServerSettings::searchHost()); }
std::string ASR_INPUT_SERVER() { return serverUrl(ASRServerSettings::searchHost()); }
std::string ASR_MUSIC_SERVER() { return serverUrl(ASRServerSettings::musicHost()); }
std::string ASR_SHAKE_SERVER() { return serverUrl(ASRServerSettings::searchHost()); }
std::string ASR_OPENAPI_SERVER() { return serverUrl(ASRServerSettings::openApiHost()); }
std::string g_backup_server_ip() {
    const std::string address = ASRServerSettings::backupAddress();
    // An unset backup address gives an empty string, not a URL without a host.
    return address.empty() ? std::string() : "https://" + address + "/v2";
}

const char* const ASR_SEARCH_PRODUCT_ID = "1536";
const char* const ASR_INPUT_PRODUCT_ID = "1537";
const char* const ASR_SEARCH_PRODUCT_ID_YUE_HANS_CN = "1636";
const char* const ASR_INPUT_PRODUCT_ID_YUE_HANS_CN = "1637";
const char* const ASR_SEARCH_PRODUCT_ID_EN_GB = "1736";
const char* const ASR_INPUT_PRODUCT_ID_EN_GB = "1737";
const char* const ASR_SEARCH_PRODUCT_SICHUAN_CN = "1836";
const char* const ASR_INPUT_PRODUCT_SICHUAN_CN = "1837";
const char* const ASR_CORE_VERSION = "Core_3.0.0";

ASRServerIP* ASRServerIP::instance = nullptr;

AppMutex& ASRServerIP::mutex_() {
    // Kept outside the instance, since releaseInstance deletes the instance while holding this
    // lock.
    static AppMutex* mutex = new AppMutex(true);
    return *mutex;
}

ASRServerIP* ASRServerIP::getInstance() {
    AppLock lock(&mutex_());
    if (!instance) instance = new ASRServerIP();
    // The lock ends with this call, so it does not protect the returned pointer; nobody may still
    // be using it when releaseInstance runs.
    return instance;
}

void ASRServerIP::releaseInstance() {
    AppLock lock(&mutex_());
    delete instance;
    instance = nullptr;
}

std::string ASRServerIP::get_backup_server_ip() { return g_backup_server_ip(); }

std::string ASRServerIP::get_cache_server_ip(TZQVoiceRecognitionNetworkType netType, const std::string& serverUrl) {
    AppLock lock(&mutex_());
    // An entry counts only for the same network type and the same URL it was stored with. An empty
    // string means a miss.
    if (!_cached_valid || netType != _cached_net_type || serverUrl != _cached_server_url) return std::string();
    uint64_t age = online_monotonic_time() - _cached_time;  // a clock that went back gives a huge age
    // An age equal to the lifetime is already expired.
    return age < kCacheLifetimeUs ? _cached_ip : std::string();
}

void ASRServerIP::set_cache_server_ip(std::string ip, TZQVoiceRecognitionNetworkType netType,
                                      const std::string& serverUrl) {
    AppLock lock(&mutex_());
    // There is one entry, so this replaces the previous one. The fields change under one lock, so
    // a reader cannot pair the new address with the old URL or time.
    _cached_ip = ip;
    _cached_server_url = serverUrl;
    _cached_net_type = netType;
    _cached_time = online_monotonic_time();
    _cached_valid = true;
}

}  // namespace zqs
