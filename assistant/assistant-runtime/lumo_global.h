#pragma once
// The assistant client's process-wide settings: text, boolean and float values by key name,
// filled by the application's identities, the session cookie and "config.json".
#include <map>
#include <mutex>
#include <memory>
#include <string>

namespace zlumo {

extern const char* const ZLUMO_APPID;
extern const char* const ZLUMO_APPKEY;
extern const char* const ZLUMO_DEVICEID;
extern const char* const ZLUMO_USER_ZQUSS;
extern const char* const ZLUMO_VERSION;
extern const char* const ZLUMO_EVENT_SERVER_URL;
extern const char* const ZLUMO_ASR_KIVO_TWO_IN_ONE;
extern const char* const ZLUMO_AIS_SWITCH;
extern const char* const ZLUMO_WAKEUP_DNN_MODEL;
extern const char* const ZLUMO_VOICE_DEBUG_LOG_ON;
extern const char* const ZLUMO_ASR_KIVO_CONFIRM_REQUEST_URL;
extern const char* const ZLUMO_DEBUG_WS_URL;
extern const char* const ZLUMO_DEBUG_TOKEN;
extern const char* const ZLUMO_REQUEST_LOGIN_TOKEN_URL;
extern const char* const ZLUMO_VOICE_PID;
extern const char* const ZLUMO_VOICE_PACKAGE;
extern const char* const ZLUMO_VOICE_SERVER_URL;
extern const char* const ZLUMO_TTS_SPEED;
extern const char* const ZLUMO_AUTOTEST_SWITCH;
extern const char* const ZLUMO_AUTOTEST_SERVER_URL;
extern const char* const ZLUMO_AUTOTEST_DEVICE_ID;
extern const char* const ZLUMO_MAX_WAIT_DURATION;
extern const char* const ZLUMO_MAX_SPEECH_PAUSE;
extern const char* const ZLUMO_DEBUG_SWITCH;

extern const char* const ZLUMO_MAX_WAIT_DURATION_KEYNAME;
extern const char* const ZLUMO_MAX_SPEECH_PAUSE_KEYNAME;
constexpr float ZLUMO_MAX_WAIT_DURATION_DEFAULT_VALUE = 50.0f;
constexpr float ZLUMO_MAX_SPEECH_PAUSE_DEFAULT_VALUE = 40.0f;

// Deployment settings (text). The assistant service's base URL with scheme, host and port
// ("config.json" service_base_url; unset: DEFAULT_SERVICE_BASE_URL, whose host is empty);
// the CA bundle file that HTTPS transfers trust ("config.json" ca_bundle; unset: the
// system's store); the initialisation vectors of the cipher helpers.
extern const char* const ZLUMO_SERVICE_BASE_URL;
extern const char* const ZLUMO_CA_BUNDLE;
extern const char* const ZLUMO_AES_IV;
extern const char* const ZLUMO_DES_IV;
extern const char* const DEFAULT_SERVICE_BASE_URL;
// Bool: requests that carry credentials may use http:// to a loopback address ("config.json"
// allow_http_loopback: true, for development services only; default false, https:// only).
extern const char* const ZLUMO_ALLOW_HTTP_LOOPBACK;

// The key and initialisation vector of the companion app's hand-over (ZLUMO_CMD_DEVICE_MATCH),
// AES-128-CBC, 16 bytes each, which the application shares with its companion app: "config.json"
// device_match_key and device_match_iv, each written as 32 hexadecimal digits. No value is
// built in; while either is unset the device neither answers discovery nor takes a hand-over.
extern const char* const ZLUMO_LINK_AES_CBC_KEY;
extern const char* const ZLUMO_LINK_AES_CBC_IV;

// The music service: its base URL with scheme, host and port ("config.json" music_server_url)
// and the credentials of the music client, its API key and API secret (music_api_key,
// music_app_secret). All empty unless set; the secret never reaches a log.
extern const char* const ZLUMO_MUSIC_SERVER_URL;
extern const char* const API_KEY;
extern const char* const APP_SECRET;

// Paths of the assistant service's built-in endpoints; Global::service_url puts the base
// URL in front.
extern const char* const ZLUMO_EVENT_URL;
extern const char* const ZLUMO_ALARM_URL;
extern const char* const ZLUMO_GET_AUTH_URL;
extern const char* const ZLUMO_REGISTER_URL;
extern const char* const ZLUMO_GET_DEVICE_TOKEN_URL;

// Every operation takes the store's lock; values are copied in and out.
class Global {
public:
    static Global* get_instance();
    void release() {}

    void set_parameter(const std::string& key, const std::string& value);
    void set_parameter(const std::string& key, const char* value) { set_parameter(key, std::string(value ? value : "")); }
    void set_parameter(const std::string& key, const bool& value);
    void set_parameter(const std::string& key, const float& value);
    // True and the value when the key is present; out untouched otherwise.
    bool get_parameter(const std::string& key, bool& out);
    bool get_parameter(const std::string& key, float& out);
    // Copies the text when present. With derive set, ZLUMO_DEVICEID and a non-empty result,
    // gives MD5 hex of appid + "|" + deviceid instead (the "cuid").
    bool get_parameter(const std::string& key, std::string& out, bool derive = false);

    // The service's base URL followed by the path.
    std::string service_url(const char* path);

    // Reads folder + "config.json" ("./sdkconfigs/config.json" for an empty folder). False,
    // with the cause logged and in *error ("config.json: cannot read PATH: ..." or
    // "config.json: cannot parse PATH: ..."), when the file cannot be read or is not a JSON
    // object; the settings then keep their values. A missing default file is no failure.
    // A "ca_bundle" that is no regular file is refused (false, "config.json: PATH: CA bundle
    // BUNDLE refused: ..."); every other setting of the file is still taken.
    bool read_config_json_params(const std::string& folder, std::string* error = nullptr);

private:
    Global() = default;
    std::mutex m_lock;
    std::map<std::string, std::string> m_texts;
    std::map<std::string, bool> m_bools;
    std::map<std::string, float> m_floats;
};

// ZLUMO_CA_BUNDLE's file is read once, when the setting is made (set_parameter or
// "config.json"; a link is followed), and its bytes serve every later handshake, which never
// opens the file again. usable_ca_bundle: whether `path` would be taken; false, with "CA bundle
// PATH refused: CAUSE" in *error, unless it names a non-empty regular file of at most
// zqs::kMaxCaBundleBytes (a FIFO, a folder or a device is never opened for reading).
bool usable_ca_bundle(const std::string& path, std::string* error);
// The bytes kept for the bundle `path`; null, with the cause in *error, when it was refused.
std::shared_ptr<const std::string> ca_bundle_bytes(const std::string& path, std::string* error);

}  // namespace zlumo
