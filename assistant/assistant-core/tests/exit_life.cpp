// A short device life that ends the process right after it: init with a login token, START,
// one action, a wait, CLEANUP, release() (or not), and a return from main while the transfers
// and the speech threads the action started may still be running. Run many times as a child
// process by exit_test.sh, which counts every run that does not exit 0 or whose sanitizer
// spoke.
//   zl_exit_life CONFIG_DIR RESOURCE_DIR WRITE_DIR ACTION DELAY_MS RELEASE
// ACTION is "query" (a text query), "voice" (one block of audio) or "tts" (a synthesis);
// RELEASE is 1 to call release() before returning, 0 to return without it.
#include <zlumo/LumoMessage.h>
#include <zlumo/ZLumoSDK.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "example_support.h"

namespace {

class Quiet : public zlumo::IZLumoSDKCallback {
public:
    void on_event(zlumo::ZLumoMessage&) override {}
    void on_login_event(zlumo::ZLumoMessage&) override {}
    void on_push_event(zlumo::ZLumoMessage&) override {}
};

using zlumo_example::post;
using zlumo_example::set_text;
using zlumo_example::with_slash;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: zl_exit_life CONFIG_DIR RESOURCE_DIR WRITE_DIR query|voice|tts DELAY_MS 0|1\n");
        return 2;
    }
    const std::string config = with_slash(argv[1]), resources = with_slash(argv[2]), write = with_slash(argv[3]);
    const std::string action = argv[4];
    const std::string log_name = "zlumo.log", query = "今天天气怎么样", spoken = "今天晴，最高气温二十五度。", index = "1";
    const int delay_ms = std::atoi(argv[5]);
    const bool release = std::strcmp(argv[6], "1") == 0;

    static Quiet quiet;
    zlumo::ZLumoSDK* sdk = zlumo::ZLumoSDK::get_instance();
    sdk->set_event_lisner(&quiet);
    sdk->init("zlumo-exit", "zlumo-exit-key", "zlumo-exit-device", "");
    {
        zlumo::ZLumoMessage m;
        m.set_name(ZLUMO_CMD_SET_WRITE_FILE_CONFIG);
        set_text(m, ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_PATH, write);
        set_text(m, ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_NAME, log_name);
        post(m);
    }
    {
        zlumo::ZLumoMessage m;
        m.set_name(ZLUMO_CMD_START);
        m.set_parameter(ZLUMO_PARAM_KEY_AFTER_WAKE_UP, 1);
        m.set_parameter(ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 2);
        set_text(m, ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, resources);
        set_text(m, ZLUMO_PARAM_KEY_SDK_CONFIG_FILE_PATH, config);
        post(m);
    }
    // With config.json read, the login token goes to the configured service: the cookie
    // exchange and the push login start on the client's pools.
    sdk->init("zlumo-exit", "zlumo-exit-key", "zlumo-exit-device", "dev-login");

    if (action == "query") {
        zlumo::ZLumoMessage m;
        m.set_name(ZLUMO_CMD_SET_LUMO_REQUEST_QUERY);
        set_text(m, ZLUMO_PARAM_KEY_QUERY_WORDS, query);
        post(m);
    } else if (action == "voice") {
        // Half a second of a tone: the wake-up front end runs on the speech threads.
        std::vector<short> pcm(8000);
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<short>(3000 * std::sin(i * 0.2));
        zlumo::ZLumoMessage m;
        m.set_name(ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER);
        m.set_parameter(ZLUMO_PARAM_KEY_AUDIORECORDER_PCM_STREAM_DATA, reinterpret_cast<const char*>(pcm.data()),
                        static_cast<int>(pcm.size() * sizeof(short)));
        post(m);
    } else if (action == "tts") {
        zlumo::ZLumoMessage m;
        m.set_name(ZLUMO_CMD_TTS_STR);
        set_text(m, ZLUMO_PARAM_KEY_TTS_STR, spoken);
        set_text(m, ZLUMO_PARAM_KEY_TTS_STRING_INDEX, index);
        post(m);
    } else {
        std::fprintf(stderr, "zl_exit_life: unknown action %s\n", action.c_str());
        return 2;
    }

    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    {
        zlumo::ZLumoMessage m;
        m.set_name(ZLUMO_CMD_CLEANUP);
        post(m);
    }
    if (release) sdk->release();
    return 0;
}
