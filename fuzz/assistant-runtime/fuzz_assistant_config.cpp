// "config.json" comes from the device's file system and is read at start-up.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <json/json.h>

#include "lumo_global.h"
#include "lumo_log.h"

namespace {

const char* const kMembers[] = {
    "voice_pid", "voice_package", "voice_server_url", "debug_switch", "sdk_version",
    "voice_speech_sdk_version", "asr_kivo_two_in_one", "event_server_url", "clicklog_url",
    "outputlog_console", "ais_switch", "wakeup_dnn", "voice_debug_log_on",
    "asr_kivo_confirm_request_url", "debug_ws_url", "debug_token", "request_login_token_url",
    "tts_speed", "zlumo_autotest_switch", "zlumo_autotest_server_url", "zlumo_autotest_device_id",
    "vad_max_wait_duration", "vad_max_speech_pause", "service_base_url", "ca_bundle", "other"};

// A well-formed document whose members the reader knows, with fuzzed kinds and values, so
// that the reader's own rules are exercised and not only the JSON syntax.
std::string structured(const uint8_t* data, size_t size) {
    Json::Value root(Json::objectValue);
    size_t i = 0;
    while (i + 2 <= size) {
        const char* name = kMembers[data[i] % (sizeof(kMembers) / sizeof(kMembers[0]))];
        int kind = data[i + 1] % 6;
        i += 2;
        size_t end = i;
        while (end < size && data[end] != '\n') ++end;
        std::string text(reinterpret_cast<const char*>(data) + i, end - i);
        i = end + 1;
        switch (kind) {
            case 0: root[name] = text; break;
            case 1: root[name] = text.empty() ? 0.0 : static_cast<double>(static_cast<int8_t>(text[0])) / 4; break;
            case 2: root[name] = !text.empty(); break;
            case 3: root[name] = Json::Value(); break;
            case 4: root[name] = Json::Value(Json::arrayValue); break;
            default: {
                Json::Value object(Json::objectValue);
                object[text] = text;
                root[name] = object;
                break;
            }
        }
    }
    return root.toStyledString();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader lists every member on standard output.
    if (!freopen("/dev/null", "w", stdout)) return 0;
    // An input may switch logging on: its lines go to a temporary file, not the working folder.
    zlumo::LumoLog::get_instance()->set_write_folder("/tmp/zl-fuzz-config-" + std::to_string(getpid()) + "-", "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = "/tmp/zl-fuzz-config-" + std::to_string(getpid()) + "-";
    FILE* f = fopen((folder + "config.json").c_str(), "wb");
    if (!f) return 0;
    if (size > 0 && data[0] == '#') {
        std::string text = structured(data + 1, size - 1);
        fwrite(text.data(), 1, text.size(), f);
    } else {
        fwrite(data, 1, size, f);
    }
    fclose(f);
    zlumo::Global* settings = zlumo::Global::get_instance();
    settings->read_config_json_params(folder);
    // The voice-activity limits are always finite and ordered, whatever the file held: an
    // infinite limit is no limit at all.
    float wait = 0, pause = 0;
    if (settings->get_parameter(zlumo::ZLUMO_MAX_WAIT_DURATION, wait) &&
        settings->get_parameter(zlumo::ZLUMO_MAX_SPEECH_PAUSE, pause) &&
        (!std::isfinite(wait) || !std::isfinite(pause) || wait < pause)) {
        abort();
    }
    return 0;
}
