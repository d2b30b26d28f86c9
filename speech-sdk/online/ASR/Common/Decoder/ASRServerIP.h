#pragma once
// Where online recognition requests go: the service's URLs (hosts are settings, the rest is
// fixed), the product ids, the core version, the backup address, and a process-wide cache of
// one resolved server address per network type.
#include <cstdint>
#include <string>

#include "core/utility/Threads/Synchronization/AppMutex.h"

namespace zqs {

// Network types that change behaviour (supplied by the application).
enum TZQVoiceRecognitionNetworkType : int {
    ZQ_NETWORK_NONE = 0,
    ZQ_NETWORK_LOW_RATE = 1,  // 8 kHz default sample rate; reserved "net_type" "1"
    ZQ_NETWORK_WIFI = 4,      // platform suffix "&1"
};

// Hosts (with an optional ":port") of the recognition service; all empty by default.
class ASRServerSettings {
public:
    static void setSearchHost(const std::string& host);
    static void setMusicHost(const std::string& host);
    static void setOpenApiHost(const std::string& host);
    static void setBackupAddress(const std::string& address);
    static std::string searchHost();
    static std::string musicHost();
    static std::string openApiHost();
    static std::string backupAddress();
};

// "https://" + host + "/echo.fcgi".
std::string ASR_SEARCH_SERVER();
std::string ASR_INPUT_SERVER();
std::string ASR_MUSIC_SERVER();
std::string ASR_SHAKE_SERVER();
std::string ASR_OPENAPI_SERVER();
// "https://" + backup address + "/v2"; empty while no backup address is configured.
std::string g_backup_server_ip();

extern const char* const ASR_SEARCH_PRODUCT_ID;
extern const char* const ASR_INPUT_PRODUCT_ID;
extern const char* const ASR_SEARCH_PRODUCT_ID_YUE_HANS_CN;
extern const char* const ASR_INPUT_PRODUCT_ID_YUE_HANS_CN;
extern const char* const ASR_SEARCH_PRODUCT_ID_EN_GB;
extern const char* const ASR_INPUT_PRODUCT_ID_EN_GB;
extern const char* const ASR_SEARCH_PRODUCT_SICHUAN_CN;
extern const char* const ASR_INPUT_PRODUCT_SICHUAN_CN;
extern const char* const ASR_CORE_VERSION;

class ASRServerIP {
public:
    // A cached address is valid this long after it was stored (monotonic microseconds).
    static constexpr uint64_t kCacheLifetimeUs = 300000000ull;

    static ASRServerIP* getInstance();
    static void releaseInstance();
    virtual ~ASRServerIP() = default;

    // Empty while no backup address is configured.
    std::string get_backup_server_ip();
    // The address is kept with the server URL it was resolved from and given out only for
    // that URL: after a change of server the new one is resolved, never reached at the old
    // one's address.
    std::string get_cache_server_ip(TZQVoiceRecognitionNetworkType netType, const std::string& serverUrl);
    void set_cache_server_ip(std::string ip, TZQVoiceRecognitionNetworkType netType, const std::string& serverUrl);

private:
    ASRServerIP() = default;
    static Threads::Synchronization::AppMutex& mutex_();

    std::string _cached_ip;
    std::string _cached_server_url;
    uint64_t _cached_time = 0;
    bool _cached_valid = false;  // a fresh cache has nothing, whatever the clock reads
    TZQVoiceRecognitionNetworkType _cached_net_type = ZQ_NETWORK_NONE;

    static ASRServerIP* instance;
};

}  // namespace zqs
