// The whole road of one voice request through the client facade, with the real wake-up and
// recognition modules: PCM in, a tone wake word found by the DNN wake-up engine, the command
// found by the DNN voice-activity detector, streamed to a recognition fake whose answer
// stream carries the assistant's answer; the application gets the wake-up, the recognition
// text, the raw answer and the final notice, and the client listens for the wake word again.
// Models are the project's fixtures: a tone-pattern wake-up network and a tone voice-activity
// network, both answering synthetic tones.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ZLumoDevice.h"
#include "ZLumoSDK.h"
#include "core/EventManager.h"
#include "core/Module_Loader/Dynamic_Lib__nix/SpeechSDKModuleLoader.h"
#include "fake_server.h"
#include "facade_test_support.h"
#include "fake_stream_server.h"
#include "json_text.h"
#include "lumo_global.h"
#include "lumo_log.h"
#include "lumo_thread_pool.h"
#include "temp_dir.h"
#include "vad_model_writer.h"
#include "wake_word_support.h"
#include "zqs/ZQSpeechSDK.h"

namespace {

using namespace zlumo;
using zlumo_test::InTempDir;
using zlumo_test::post;
using zlumo_test::text_value;

// ---- models and audio

// Writes the wake-up and voice-activity models into the folder; the wake word's PCM back.
std::vector<short> write_models(const std::string& folder) {
    std::vector<short> word = zlumo_test::write_wake_word(folder);
    EXPECT_FALSE(word.empty());
    EXPECT_TRUE(zltest::write_file(folder + "zqs_ravo_mfe_dnn.dat", vad_tools::network_bytes(vad_tools::tone_network(1))));
    EXPECT_TRUE(zltest::write_file(folder + "zqs_ravo_mfe_cmvn.dat",
                                   vad_tools::cmvn_text(std::vector<float>(26, 0.0f), std::vector<float>(26, 1.0f))));
    return word;
}

// The command: one second of the tones the voice-activity network takes for speech, then a
// pause long enough to end the sentence.
std::vector<short> command() {
    std::vector<short> pcm;
    for (int16_t s : vad_tools::tone_sweep(16000, 8000, 480, 0.0, 16000)) pcm.push_back(s);
    pcm.resize(pcm.size() + 16000 * 2, 0);
    return pcm;
}

// One frame of the recognition service's download stream.
std::string frame(unsigned char type, const std::string& payload) {
    const uint32_t counted = static_cast<uint32_t>(payload.size()) + 1;
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((counted >> (8 * i)) & 0xFF);
    return bytes + static_cast<char>(type) + payload;
}

// ---- the speech SDK's synthesis module is not part of this road

class QuietModule : public zqs::EventManager {
public:
    explicit QuietModule(zqs::ContextWeak& context) : EventManager(context) {}
    void send(zqs::MessagePtr&) override {}
};

zqs::EventManagerPtr load_quiet(zqs::ContextWeak context, zqs::EventManagerWeak) {
    zqs::EventManagerPtr manager(new QuietModule(context));
    manager->setSelf(manager);
    return manager;
}

// ---- the application

struct Notice {
    std::string name;
    int status = -1;      // ZLUMO_PARAM_KEY_ASR_STATUS, when present
    int code = -1;        // ZLUMO_PARAM_KEY_ERROR_CODE, when present
    std::string text;     // ZLUMO_PARAM_KEY_ASR_DATA
    std::string content;  // ZLUMO_PARAM_KEY_LUMO_SERVER_CONTENT
};

int int_value(ZLumoMessage& message, const char* key) {
    ZLumoMessage probe(message);
    probe.set_parameter(key, -12345);  // kept only when the key is absent
    int value = -1;
    probe.get_parameter(key, value);
    return value == -12345 ? -1 : value;
}

class Application : public IZLumoSDKCallback, public zlumo_test::NoticeLog<Notice> {
public:
    void on_event(ZLumoMessage& message) override {
        Notice notice;
        notice.name = message.get_name() ? message.get_name() : "";
        notice.status = int_value(message, ZLUMO_PARAM_KEY_ASR_STATUS);
        notice.code = int_value(message, ZLUMO_PARAM_KEY_ERROR_CODE);
        notice.text = text_value(message, ZLUMO_PARAM_KEY_ASR_DATA);
        notice.content = text_value(message, ZLUMO_PARAM_KEY_LUMO_SERVER_CONTENT);
        add(notice);
    }
    // Waits for a notice of that name (or a failure's final notice).
    bool wait_for(const std::string& name) {
        return wait_until(60, [&](const std::vector<Notice>& notices) {
            for (const Notice& n : notices) {
                if (n.name == name) return true;
            }
            return false;
        });
    }
};

void push(const std::vector<short>& pcm) {
    const size_t block = 320;  // samples: 640 bytes, 20 ms
    for (size_t at = 0; at < pcm.size(); at += block) {
        const size_t n = std::min(block, pcm.size() - at);
        ZLumoMessage message;
        message.set_name(ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER);
        message.set_parameter(ZLUMO_PARAM_KEY_AUDIORECORDER_PCM_STREAM_DATA, reinterpret_cast<const char*>(pcm.data() + at),
                              static_cast<int>(n * 2));
        int result = 7;
        ZLumoSDK::get_instance()->post(message, &result);
        EXPECT_EQ(0, result);
    }
}

// The recognition service: each download answers once its recognition's upload has ended.
class RecognitionService {
public:
    explicit RecognitionService(std::string download) : m_download(std::move(download)) {
        m_server.on([this](const zltest::StreamRequest& request) {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (request.target.find("/up?") != std::string::npos) {
                ++m_uploads;
                m_changed.notify_all();
                return zltest::StreamReply(200, {}, false);
            }
            const int wanted = ++m_downloads;
            m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_uploads >= wanted; });
            return zltest::StreamReply(200, {{0, m_download}}, false);
        });
    }
    std::string url() const { return m_server.base_url() + "/v2"; }
    std::vector<zltest::StreamRequest> requests() const { return m_server.requests(); }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_uploads = 1 << 20;  // nothing waits any more
            m_changed.notify_all();
        }
        m_server.stop();
    }

private:
    std::string m_download;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_uploads = 0;
    int m_downloads = 0;
    zltest::FakeStreamServer m_server;
};

class WholeRoad : public ::testing::Test {
protected:
    void SetUp() override {
        zqs::SpeechSDKModuleLoader::registerLoadFunction(&load_quiet, "TTSCore");
        ASSERT_TRUE(ca.write_ca_file(dir.folder() + "ca.pem"));
        service.reply("/stat", {200, "{}"});
        resources = dir.folder() + "res/";
        ASSERT_EQ(0, mkdir(resources.c_str(), 0700));
        ASSERT_EQ(0, mkdir((dir.folder() + "w").c_str(), 0700));
        word = write_models(resources);
    }
    void TearDown() override {
        ZLumoSDK::get_instance()->release();
        ThreadPoolDispatcher::destory();
        // The engines were freed on pool threads; restarting the pool orders that before
        // the engines' own exit-time clean-up.
        zqs::ZQSpeechSDK::do_cleanup();
        zqs::ZQSpeechSDK::close_log_file();
        LumoLog::m_bSupport_DebugLog = false;
        LumoLog::get_instance()->set_write_folder("", "");
        LumoLog::get_instance()->set_click_log_url("");
        Global* g = Global::get_instance();
        for (const char* key : {ZLUMO_CA_BUNDLE, ZLUMO_SERVICE_BASE_URL, ZLUMO_VOICE_SERVER_URL, ZLUMO_VOICE_PID,
                                ZLUMO_VOICE_PACKAGE, ZLUMO_EVENT_SERVER_URL}) {
            g->set_parameter(key, std::string());
        }
        DeviceProvider::destroy();
    }

    // The settings file, the write folder and the start of the client, then the wake word.
    void start_and_wake(RecognitionService& recognition) {
        Json::Value config(Json::objectValue);
        config["voice_pid"] = "1536";
        config["voice_package"] = "road-test";
        config["voice_server_url"] = recognition.url();
        config["wakeup_dnn"] = "1";
        config["asr_kivo_two_in_one"] = "1";
        config["service_base_url"] = service.base_url();
        config["ca_bundle"] = dir.folder() + "ca.pem";
        config["clicklog_url"] = service.base_url() + "/stat";
        ASSERT_TRUE(zltest::write_file(dir.folder() + "config.json", Json::writeString(Json::StreamWriterBuilder(), config)));

        ZLumoSDK::get_instance()->set_event_lisner(&app);
        EXPECT_EQ(0, post(ZLUMO_CMD_SET_WRITE_FILE_CONFIG, {}, {{ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_PATH, dir.folder() + "w/"}}));
        EXPECT_EQ(0, post(ZLUMO_CMD_START, {{ZLUMO_PARAM_KEY_AFTER_WAKE_UP, 1}, {ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 2}},
                          {{ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, resources},
                           {ZLUMO_PARAM_KEY_SDK_CONFIG_FILE_PATH, dir.folder()}}));
        push(word);
        ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_WAKEUP));
    }
    int engine_state() {
        ZLumoMessage state;
        state.set_name(ZLUMO_CMD_CHECK_CUR_WORK_STATE);
        int result = 1;
        ZLumoSDK::get_instance()->post(state, &result);
        int engine = -1;
        state.get_parameter(ZLUMO_PARAM_KEY_SPEECH_ENGINE_STATE, engine);
        return engine;
    }

    InTempDir dir;
    zltest::FakeCa ca;
    zltest::FakeServer service{ca};
    Application app;
    std::string resources;
    std::vector<short> word;
};

const std::string kPiece = std::string(12, '\0');

TEST_F(WholeRoad, WakeWordRecognitionAndTheAnswerInTheStream) {
    const std::string answer = "{\"status\":0,\"logid\":\"log-1\",\"idx\":1,\"confirm_idx\":1,\"directive\":\"light_on\"}";
    RecognitionService recognition(frame(0xF0, "{\"err_no\":0,\"result\":{\"word\":[\"hel\"]}}") +
                                   frame(0xF1, "{\"err_no\":0,\"corpus_no\":4711,\"result\":{\"word\":[\"hello\"]}}") +
                                   frame(0xF2, kPiece + answer.substr(0, 20)) + frame(0xF2, kPiece + answer.substr(20)) +
                                   frame(0xF2, kPiece) + frame(0xF3, ""));
    start_and_wake(recognition);
    push(command());
    ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_FINAL));

    std::vector<Notice> notices = app.notices();
    std::vector<std::string> road;  // the notices that make the road, meter levels left out
    std::string text, content;
    int final_code = -1;
    for (const Notice& n : notices) {
        if (n.name == ZLUMO_CALLBACK_ASR && n.status == 5) continue;
        road.push_back(n.name == ZLUMO_CALLBACK_ASR ? "asr" + std::to_string(n.status) : n.name);
        if (n.name == ZLUMO_CALLBACK_ASR && n.status == 4) text = n.text;
        if (n.name == ZLUMO_CALLBACK_LUMO) content = n.content;
        if (n.name == ZLUMO_CALLBACK_FINAL) final_code = n.code;
    }
    // Recognition starts before the wake-up is told; the fake answers once the upload ended,
    // so the partial text follows the speech end.
    EXPECT_EQ(road, (std::vector<std::string>{"asr0", ZLUMO_CALLBACK_WAKEUP, "asr1", "asr2", "asr3", "asr4",
                                              ZLUMO_CALLBACK_LUMO, ZLUMO_CALLBACK_FINAL}));
    EXPECT_EQ("hello", text);
    EXPECT_EQ(10007, final_code);
    Json::Value got, expected;
    ASSERT_TRUE(parse_json_text(content, got)) << content;
    ASSERT_TRUE(parse_json_text(answer, expected));
    EXPECT_EQ(expected, got);

    // The request went up with the client's assistant request, and the client listens again.
    std::vector<zltest::StreamRequest> requests = recognition.requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                            [](const zltest::StreamRequest& r) { return r.target.find("/up?sn=") != std::string::npos; }));
    EXPECT_EQ(2, engine_state());  // listening for the wake word
    recognition.stop();
}

TEST_F(WholeRoad, WithoutAnAnswerInTheStreamTheTextGoesToTheService) {
    service.reply("/kessa/ws", {200, "{\"status\":0,\"from\":\"service\"}"});
    RecognitionService recognition(frame(0xF1, "{\"err_no\":0,\"corpus_no\":4712,\"result\":{\"word\":[\"weather\"]}}") +
                                   frame(0xF3, ""));
    start_and_wake(recognition);
    push(command());
    ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_LUMO));
    ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_FINAL));
    std::vector<Notice> notices = app.notices();
    std::string content;
    int final_code = -1;
    for (const Notice& n : notices) {
        if (n.name == ZLUMO_CALLBACK_LUMO) content = n.content;
        if (n.name == ZLUMO_CALLBACK_FINAL && final_code == -1) final_code = n.code;
    }
    EXPECT_EQ("{\"status\":0,\"from\":\"service\"}", content);
    EXPECT_EQ(10007, final_code);
    bool asked = false;
    for (const zltest::FakeRequest& r : service.requests()) {
        Json::Value body;
        if (r.path == "/kessa/ws" && parse_json_text(r.body, body) && body["request_query"].asString() == "weather") {
            asked = true;
        }
    }
    EXPECT_TRUE(asked);
    recognition.stop();
}

}  // namespace
