#include "lumo_global.h"
#include "core/utility/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <utility>

#include <json/json.h>

#include "http_utility.h"
#include "lumo_json.h"
#include "lumo_log.h"

namespace zlumo {

#define ZL_KEY(name) const char* const name = #name;
ZL_KEY(ZLUMO_APPID)
ZL_KEY(ZLUMO_APPKEY)
ZL_KEY(ZLUMO_DEVICEID)
ZL_KEY(ZLUMO_USER_ZQUSS)
ZL_KEY(ZLUMO_VERSION)
ZL_KEY(ZLUMO_EVENT_SERVER_URL)
ZL_KEY(ZLUMO_ASR_KIVO_TWO_IN_ONE)
ZL_KEY(ZLUMO_AIS_SWITCH)
ZL_KEY(ZLUMO_WAKEUP_DNN_MODEL)
ZL_KEY(ZLUMO_VOICE_DEBUG_LOG_ON)
ZL_KEY(ZLUMO_ASR_KIVO_CONFIRM_REQUEST_URL)
ZL_KEY(ZLUMO_DEBUG_WS_URL)
ZL_KEY(ZLUMO_DEBUG_TOKEN)
ZL_KEY(ZLUMO_REQUEST_LOGIN_TOKEN_URL)
ZL_KEY(ZLUMO_VOICE_PID)
ZL_KEY(ZLUMO_VOICE_PACKAGE)
ZL_KEY(ZLUMO_VOICE_SERVER_URL)
ZL_KEY(ZLUMO_TTS_SPEED)
ZL_KEY(ZLUMO_AUTOTEST_SWITCH)
ZL_KEY(ZLUMO_AUTOTEST_SERVER_URL)
ZL_KEY(ZLUMO_AUTOTEST_DEVICE_ID)
ZL_KEY(ZLUMO_MAX_WAIT_DURATION)
ZL_KEY(ZLUMO_MAX_SPEECH_PAUSE)
ZL_KEY(ZLUMO_DEBUG_SWITCH)
ZL_KEY(ZLUMO_SERVICE_BASE_URL)
ZL_KEY(ZLUMO_CA_BUNDLE)
ZL_KEY(ZLUMO_ALLOW_HTTP_LOOPBACK)
ZL_KEY(ZLUMO_LINK_AES_CBC_KEY)
ZL_KEY(ZLUMO_LINK_AES_CBC_IV)
ZL_KEY(ZLUMO_AES_IV)
ZL_KEY(ZLUMO_DES_IV)
ZL_KEY(ZLUMO_MUSIC_SERVER_URL)
ZL_KEY(API_KEY)
ZL_KEY(APP_SECRET)
#undef ZL_KEY

const char* const ZLUMO_MAX_WAIT_DURATION_KEYNAME = "vad_max_wait_duration";
const char* const ZLUMO_MAX_SPEECH_PAUSE_KEYNAME = "vad_max_speech_pause";
// https on port 443; the host is the deployment's.
const char* const DEFAULT_SERVICE_BASE_URL = "https://:443";

const char* const ZLUMO_EVENT_URL = "/kessa/ws";
const char* const ZLUMO_ALARM_URL = "/kessa/events/Index/clock";
const char* const ZLUMO_GET_AUTH_URL = "/kessa/device/getauth";
const char* const ZLUMO_REGISTER_URL = "/kessa/ws";
const char* const ZLUMO_GET_DEVICE_TOKEN_URL = "/kessa/device/token";

Global* Global::get_instance() {
    static Global* instance = new Global();
    return instance;
}

namespace {
bool read_ca_bundle(const std::string& path, std::shared_ptr<const std::string>& bytes, std::string* error);
void keep_ca_bundle(const std::string& path, std::shared_ptr<const std::string> bytes, const std::string& error);
}  // namespace

void Global::set_parameter(const std::string& key, const std::string& value) {
    if (key == ZLUMO_CA_BUNDLE) {
        // Read now, at configuration; a bundle refused leaves every later transfer failing with
        // its cause, never trusting the system's store instead.
        std::shared_ptr<const std::string> bytes;
        std::string error;
        if (!value.empty()) read_ca_bundle(value, bytes, &error);
        keep_ca_bundle(value, std::move(bytes), error);
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_texts[key] = value;
}

void Global::set_parameter(const std::string& key, const bool& value) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bools[key] = value;
}

namespace {
// A value that overflowed to infinity (or is not a number) would turn every limit made from
// it into no limit: it is refused, and the key keeps the value it had.
bool refused_float(const std::string& key, float value) {
    if (std::isfinite(value)) return false;
    LumoLog::log_error("refused the value of %s: not a finite number", key.c_str());
    return true;
}

// A double as float; beyond the float range it overflows to infinity (a plain conversion of
// such a value is undefined).
float narrowed(double value) {
    if (std::fabs(value) > static_cast<double>(FLT_MAX)) return value > 0 ? HUGE_VALF : -HUGE_VALF;
    return static_cast<float>(value);
}
}  // namespace

void Global::set_parameter(const std::string& key, const float& value) {
    if (refused_float(key, value)) return;
    std::lock_guard<std::mutex> lock(m_lock);
    m_floats[key] = value;
}

namespace {
template <typename T>
bool copy_out(const std::map<std::string, T>& values, const std::string& key, T& out) {
    auto it = values.find(key);
    if (it == values.end()) return false;
    out = it->second;
    return true;
}
}  // namespace

bool Global::get_parameter(const std::string& key, bool& out) {
    std::lock_guard<std::mutex> lock(m_lock);
    return copy_out(m_bools, key, out);
}

bool Global::get_parameter(const std::string& key, float& out) {
    std::lock_guard<std::mutex> lock(m_lock);
    return copy_out(m_floats, key, out);
}

bool Global::get_parameter(const std::string& key, std::string& out, bool derive) {
    std::string appid, deviceid;
    bool present;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_texts.find(key);
        present = it != m_texts.end();
        if (present) out = it->second;
        auto a = m_texts.find(ZLUMO_APPID);
        if (a != m_texts.end()) appid = a->second;
        auto d = m_texts.find(ZLUMO_DEVICEID);
        if (d != m_texts.end()) deviceid = d->second;
    }
    if (derive && key == ZLUMO_DEVICEID && !out.empty()) out = md5_hex(appid + "|" + deviceid);
    return present;
}

std::string Global::service_url(const char* path) {
    std::string base = DEFAULT_SERVICE_BASE_URL;
    get_parameter(ZLUMO_SERVICE_BASE_URL, base);
    if (base.empty()) base = DEFAULT_SERVICE_BASE_URL;
    return base + (path ? path : "");
}

namespace {

// The JSON library's text conversion of a scalar; objects and arrays (which it refuses) and
// absent members give empty text.
std::string member_text(const Json::Value& root, const char* name) {
    const Json::Value& value = root[name];
    if (value.isNull() || value.isObject() || value.isArray()) return std::string();
    if (value.isBool()) return value.asBool() ? "true" : "false";
    return value.asString();
}

// "1", " 1", "01", "1x", 1 and 1.0 are on; anything not reading as the integer 1 is off.
bool switch_on(const Json::Value& root, const char* name) {
    return HttpUtility::convertIntFromString(member_text(root, name)) == 1;
}

// Members whose values are credentials: their values are not printed.
bool secret_member(const std::string& name) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"token", "key", "secret", "cookie", "zquss", "password", "device_match"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

// 16 bytes written as 32 hexadecimal digits; empty for anything else.
std::string hex_16_bytes(const std::string& text) {
    if (text.size() != 32) return std::string();
    std::string bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) || !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            return std::string();
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

}  // namespace

namespace {
// The CA bundle's bytes, read once when the setting is made: handshakes never open the file.
struct KeptBundle {
    std::mutex lock;
    std::string path;
    std::shared_ptr<const std::string> bytes;
    std::string error;
};
KeptBundle& kept_bundle() {
    static KeptBundle* kept = new KeptBundle();
    return *kept;
}

bool read_ca_bundle(const std::string& path, std::shared_ptr<const std::string>& bytes, std::string* error) {
    std::string reason;
    auto read = std::make_shared<std::string>();
    bytes.reset();
    if (!zqs::read_setting_file(path, zqs::kMaxCaBundleBytes, *read, &reason)) {
        if (error) *error = "CA bundle " + path + " refused: " + reason;
        return false;
    }
    bytes = std::move(read);
    return true;
}

void keep_ca_bundle(const std::string& path, std::shared_ptr<const std::string> bytes, const std::string& error) {
    KeptBundle& kept = kept_bundle();
    std::lock_guard<std::mutex> lock(kept.lock);
    kept.path = path;
    kept.bytes = std::move(bytes);
    kept.error = error;
}
}  // namespace

bool usable_ca_bundle(const std::string& path, std::string* error) {
    std::shared_ptr<const std::string> bytes;
    return read_ca_bundle(path, bytes, error);
}

std::shared_ptr<const std::string> ca_bundle_bytes(const std::string& path, std::string* error) {
    KeptBundle& kept = kept_bundle();
    {
        std::lock_guard<std::mutex> lock(kept.lock);
        if (kept.path == path) {
            if (!kept.bytes && error) *error = kept.error;
            return kept.bytes;
        }
    }
    // Set meanwhile by another thread: read now, once.
    std::shared_ptr<const std::string> bytes;
    read_ca_bundle(path, bytes, error);
    return bytes;
}

bool Global::read_config_json_params(const std::string& folder, std::string* error) {
    const std::string path = folder.empty() ? std::string("./sdkconfigs/config.json") : folder + "config.json";
    auto failed = [&](const std::string& text) {
        // Whatever the log switches (the file that would set them could not be read), into
        // the application's write folder; without one, as the switches say, never into the
        // working folder uninvited.
        if (LumoLog::get_instance()->get_write_folder().empty()) {
            LumoLog::log_error("%s", text.c_str());
        } else {
            LumoLog::log(LumoLog::LOG_LEVEL_ERROR, text);
        }
        if (error) *error = text;
        return false;
    };
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        const int cause = errno;
        // Without a folder of its own the client runs on its defaults.
        if (folder.empty() && cause == ENOENT) {
            LumoLog::log_info("no %s, default settings", path.c_str());
            return true;
        }
        return failed("config.json: cannot read " + path + ": " + strerror(cause));
    }
    if (!S_ISREG(info.st_mode)) return failed("config.json: cannot read " + path + ": not a file");
    std::ifstream file(path, std::ios::binary);
    if (!file) return failed("config.json: cannot read " + path + ": " + strerror(errno));
    // One byte past the limit is enough to know the file is too long.
    std::string text(kMaxJsonTextBytes + 1, '\0');
    file.read(&text[0], static_cast<std::streamsize>(text.size()));
    if (file.bad()) return failed("config.json: cannot read " + path + ": " + strerror(errno));
    text.resize(static_cast<size_t>(file.gcount()));
    Json::Value root;
    std::string errors;
    if (!parse_json_text(text, root, &errors)) return failed("config.json: cannot parse " + path + ": " + errors);
    // A root that is not an object has no members to read.
    if (!root.isObject()) return failed("config.json: cannot parse " + path + ": not a JSON object");

    LumoLog* logger = LumoLog::get_instance();
    std::string voice_pid = member_text(root, "voice_pid");
    std::string voice_package = member_text(root, "voice_package");
    std::string voice_server_url = member_text(root, "voice_server_url");

    LumoLog::m_bSupport_DebugLog = switch_on(root, "debug_switch");
    LumoLog::m_bWriteToConsole = switch_on(root, "outputlog_console");

    // To the log (the console only when the configuration asks for it), never to the
    // application's standard output.
    for (const std::string& name : root.getMemberNames()) {
        LumoLog::log_info("key ============ %s", name.c_str());
        if (!secret_member(name)) LumoLog::log_info("value ========= %s", member_text(root, name.c_str()).c_str());
    }

    std::string version = member_text(root, "sdk_version");
    set_parameter(ZLUMO_VERSION, version);
    LumoLog::print_log("SDK当前的版本号: " + version);
    LumoLog::print_log("voice speech sdk version: " + member_text(root, "voice_speech_sdk_version"));

    set_parameter(ZLUMO_ASR_KIVO_TWO_IN_ONE, switch_on(root, "asr_kivo_two_in_one"));
    set_parameter(ZLUMO_EVENT_SERVER_URL, member_text(root, "event_server_url"));
    logger->set_click_log_url(member_text(root, "clicklog_url"));
    if (switch_on(root, "ais_switch")) set_parameter(ZLUMO_AIS_SWITCH, member_text(root, "ais_switch"));
    set_parameter(ZLUMO_WAKEUP_DNN_MODEL, switch_on(root, "wakeup_dnn"));
    set_parameter(ZLUMO_VOICE_DEBUG_LOG_ON, switch_on(root, "voice_debug_log_on"));

    auto store_when_set = [&](const char* member, const char* key) {
        std::string text = member_text(root, member);
        if (!text.empty()) set_parameter(key, text);
    };
    store_when_set("asr_kivo_confirm_request_url", ZLUMO_ASR_KIVO_CONFIRM_REQUEST_URL);
    store_when_set("debug_ws_url", ZLUMO_DEBUG_WS_URL);
    store_when_set("debug_token", ZLUMO_DEBUG_TOKEN);
    store_when_set("request_login_token_url", ZLUMO_REQUEST_LOGIN_TOKEN_URL);

    set_parameter(ZLUMO_VOICE_PID, voice_pid);
    set_parameter(ZLUMO_VOICE_PACKAGE, voice_package);
    set_parameter(ZLUMO_VOICE_SERVER_URL, voice_server_url);

    store_when_set("tts_speed", ZLUMO_TTS_SPEED);
    store_when_set("service_base_url", ZLUMO_SERVICE_BASE_URL);
    // The CA bundle is read once, here, and kept: a FIFO, a folder or a file too large is
    // refused now and never met by a handshake. The start is told why; the setting keeps what
    // it had.
    std::string bundle_error;
    const std::string bundle = member_text(root, "ca_bundle");
    if (!bundle.empty()) {
        std::shared_ptr<const std::string> bytes;
        if (read_ca_bundle(bundle, bytes, &bundle_error)) {
            keep_ca_bundle(bundle, std::move(bytes), std::string());
            std::lock_guard<std::mutex> lock(m_lock);
            m_texts[ZLUMO_CA_BUNDLE] = bundle;
        } else {
            bundle_error = "config.json: " + path + ": " + bundle_error;
        }
    }
    // Only the JSON value true opens plain http, and only to loopback addresses.
    const Json::Value& loopback = root["allow_http_loopback"];
    set_parameter(ZLUMO_ALLOW_HTTP_LOOPBACK, loopback.isBool() && loopback.asBool());
    store_when_set("music_server_url", ZLUMO_MUSIC_SERVER_URL);
    store_when_set("music_api_key", API_KEY);
    store_when_set("music_app_secret", APP_SECRET);
    for (const auto& member : {std::make_pair("device_match_key", ZLUMO_LINK_AES_CBC_KEY),
                               std::make_pair("device_match_iv", ZLUMO_LINK_AES_CBC_IV)}) {
        const std::string text = member_text(root, member.first);
        if (text.empty()) continue;
        const std::string bytes = hex_16_bytes(text);
        if (bytes.empty()) {
            LumoLog::log_error("config.json %s is not 32 hexadecimal digits; ignored.", member.first);
            continue;
        }
        set_parameter(member.second, bytes);
    }

    const Json::Value& autotest = root["zlumo_autotest_switch"];
    const Json::Value& autotest_url = root["zlumo_autotest_server_url"];
    const Json::Value& autotest_id = root["zlumo_autotest_device_id"];
    if (autotest.isBool() && autotest_url.isString() && autotest_id.isString()) {
        set_parameter(ZLUMO_AUTOTEST_SWITCH, autotest.asBool());
        if (autotest.asBool()) {
            set_parameter(ZLUMO_AUTOTEST_SERVER_URL, autotest_url.asString());
            set_parameter(ZLUMO_AUTOTEST_DEVICE_ID, autotest_id.asString());
        }
    }

    float wait = ZLUMO_MAX_WAIT_DURATION_DEFAULT_VALUE;
    float pause = ZLUMO_MAX_SPEECH_PAUSE_DEFAULT_VALUE;
    const Json::Value& wait_value = root[ZLUMO_MAX_WAIT_DURATION_KEYNAME];
    const Json::Value& pause_value = root[ZLUMO_MAX_SPEECH_PAUSE_KEYNAME];
    double wait_read = 0, pause_read = 0;
    if (zljson::number(wait_value, wait_read) && zljson::number(pause_value, pause_read) && wait_read >= pause_read) {
        wait = narrowed(wait_read);
        pause = narrowed(pause_read);
    }
    // Both keep their values when either is beyond a float's range, so the pair stays ordered.
    bool refused = refused_float(ZLUMO_MAX_WAIT_DURATION, wait);
    if (!refused_float(ZLUMO_MAX_SPEECH_PAUSE, pause) && !refused) {
        set_parameter(ZLUMO_MAX_WAIT_DURATION, wait);
        set_parameter(ZLUMO_MAX_SPEECH_PAUSE, pause);
    }
    return bundle_error.empty() ? true : failed(bundle_error);
}

}  // namespace zlumo
