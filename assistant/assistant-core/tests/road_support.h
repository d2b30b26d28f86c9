#pragma once
// What the tests of the whole voice road share: the models (a tone-pattern wake-up network
// and a tone voice-activity network, written by the project's fixture writers), the wake word
// and a spoken command as PCM, the recognition service's download frames, a recognition
// service scripted per request, the application's record of its notices (with a hook that
// posts commands from inside the callback) and the fixture that starts the client against an
// in-process assistant service.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZLumoDevice.h"
#include "ZLumoSDK.h"
#include "core/EventManager.h"
#include "core/Module_Loader/Dynamic_Lib__nix/SpeechSDKModuleLoader.h"
#include "facade_test_support.h"
#include "fake_server.h"
#include "fake_stream_server.h"
#include "json_text.h"
#include "lumo_global.h"
#include "lumo_log.h"
#include "lumo_thread_pool.h"
#include "temp_dir.h"
#include "thread_names.h"
#include "vad_model_writer.h"
#include "wake_word_support.h"
#include "zqs/ZQSpeechSDK.h"

namespace zlumo_road {

using namespace zlumo;
using zlumo_test::post;
using zlumo_test::text_value;

// Callback words, space-separated, for a failure's message.
inline std::string join(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// ---- models and audio

// Writes the wake-up and voice-activity models into the folder; the wake word's PCM back.
inline std::vector<short> write_models(const std::string& folder) {
    std::vector<short> word = zlumo_test::write_wake_word(folder);
    EXPECT_FALSE(word.empty());
    EXPECT_TRUE(zltest::write_file(folder + "zqs_ravo_mfe_dnn.dat", vad_tools::network_bytes(vad_tools::tone_network(1))));
    EXPECT_TRUE(zltest::write_file(folder + "zqs_ravo_mfe_cmvn.dat",
                                   vad_tools::cmvn_text(std::vector<float>(26, 0.0f), std::vector<float>(26, 1.0f))));
    return word;
}

// The command: one second of the tones the voice-activity network takes for speech, then a
// pause long enough to end the sentence.
inline std::vector<short> command() {
    std::vector<short> pcm;
    for (int16_t s : vad_tools::tone_sweep(16000, 8000, 480, 0.0, 16000)) pcm.push_back(s);
    pcm.resize(pcm.size() + 16000 * 2, 0);
    return pcm;
}

// One frame of the recognition service's download stream.
inline std::string frame(unsigned char type, const std::string& payload) {
    const uint32_t counted = static_cast<uint32_t>(payload.size()) + 1;
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((counted >> (8 * i)) & 0xFF);
    return bytes + static_cast<char>(type) + payload;
}

// A final result frame with the text (none for an empty text) and a corpus number.
inline std::string final_frame(const std::string& text, int corpus = 4711) {
    Json::Value root(Json::objectValue);
    root["err_no"] = 0;
    root["corpus_no"] = corpus;
    root["result"]["word"] = Json::Value(Json::arrayValue);
    if (!text.empty()) root["result"]["word"].append(text);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return frame(0xF1, Json::writeString(writer, root));
}

const std::string kPiece = std::string(12, '\0');

// An answer document in the recognition stream, in two pieces and its end.
inline std::string answer_frames(const std::string& answer) {
    const size_t half = answer.size() / 2;
    return frame(0xF2, kPiece + answer.substr(0, half)) + frame(0xF2, kPiece + answer.substr(half)) +
           frame(0xF2, kPiece);
}

// ---- the speech SDK's synthesis module is not part of this road

class QuietModule : public zqs::EventManager {
public:
    explicit QuietModule(zqs::ContextWeak& context) : EventManager(context) {}
    void send(zqs::MessagePtr&) override {}
};

inline zqs::EventManagerPtr load_quiet(zqs::ContextWeak context, zqs::EventManagerWeak) {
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
    std::string desc;     // ZLUMO_PARAM_KEY_ERROR_DESC
    int tts = -1;         // ZLUMO_PARAM_KEY_TTS_STATUS, when present
    // The notice as a short word: "asrN" for recognition statuses, "final:CODE", "ttsN" for
    // synthesis statuses, else the name.
    std::string word() const {
        if (name == ZLUMO_CALLBACK_ASR) return "asr" + std::to_string(status);
        if (name == ZLUMO_CALLBACK_FINAL) return "final:" + std::to_string(code);
        if (name == ZLUMO_CALLBACK_TTS) return "tts" + std::to_string(tts);
        return name;
    }
};

inline int int_value(zlumo::ZLumoMessage& message, const char* key) {
    zlumo::ZLumoMessage probe(message);
    probe.set_parameter(key, -12345);  // kept only when the key is absent
    int value = -1;
    probe.get_parameter(key, value);
    return value == -12345 ? -1 : value;
}

class Application : public zlumo::IZLumoSDKCallback, public zlumo_test::NoticeLog<Notice> {
public:
    void on_event(zlumo::ZLumoMessage& message) override {
        Notice notice;
        notice.name = message.get_name() ? message.get_name() : "";
        notice.status = int_value(message, ZLUMO_PARAM_KEY_ASR_STATUS);
        notice.code = int_value(message, ZLUMO_PARAM_KEY_ERROR_CODE);
        notice.text = text_value(message, ZLUMO_PARAM_KEY_ASR_DATA);
        notice.content = text_value(message, ZLUMO_PARAM_KEY_LUMO_SERVER_CONTENT);
        notice.desc = text_value(message, ZLUMO_PARAM_KEY_ERROR_DESC);
        notice.tts = int_value(message, ZLUMO_PARAM_KEY_TTS_STATUS);
        std::function<void(const Notice&)> hook;
        {
            std::lock_guard<std::mutex> g(m_hook_lock);
            hook = m_hook;
        }
        // The hook runs inside the callback, before the notice is recorded: what it posts is
        // done when a waiter sees the notice. A test that reads the notices' order instead asks
        // for the notice first: what the hook posts may be told on another thread meanwhile.
        if (m_record_first) add(notice);
        if (hook) hook(notice);
        if (!m_record_first) add(notice);
    }
    void record_before_hooks(bool first) { m_record_first = first; }
    // Called inside every later callback (on the client's threads) until cleared.
    void set_hook(std::function<void(const Notice&)> hook) {
        std::lock_guard<std::mutex> g(m_hook_lock);
        m_hook = std::move(hook);
    }
    // Waits for a notice of that name.
    bool wait_for(const std::string& name, size_t count = 1, int seconds = 60) {
        return wait_until(seconds, [&](const std::vector<Notice>& notices) {
            return static_cast<size_t>(std::count_if(notices.begin(), notices.end(),
                                                     [&](const Notice& n) { return n.name == name; })) >= count;
        });
    }
    // The notices as words, meter levels and partial texts left out.
    std::vector<std::string> words() {
        std::vector<std::string> out;
        for (const Notice& n : notices()) {
            if (n.name == ZLUMO_CALLBACK_ASR && (n.status == 5 || n.status == 3)) continue;
            out.push_back(n.word());
        }
        return out;
    }

private:
    std::mutex m_hook_lock;
    std::function<void(const Notice&)> m_hook;
    std::atomic<bool> m_record_first{false};
};

// Pushes the PCM in blocks; each is taken (0), unless refused is allowed (after a cleanup).
inline void push(const std::vector<short>& pcm, size_t block_bytes = 640, bool may_be_refused = false) {
    const char* bytes = reinterpret_cast<const char*>(pcm.data());
    const size_t total = pcm.size() * 2;
    // At most four times as fast as a microphone records: the voice-activity detector keeps
    // up with a device's audio, with room to spare on a busy machine, not without bound.
    const auto begun = std::chrono::steady_clock::now();
    for (size_t at = 0; at < total; at += block_bytes) {
        const auto due = begun + std::chrono::microseconds(static_cast<long long>(at) * 1000 / 32 / 4);
        if (std::chrono::steady_clock::now() < due) std::this_thread::sleep_until(due);
        const size_t n = std::min(block_bytes, total - at);
        zlumo::ZLumoMessage message;
        message.set_name(ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER);
        message.set_parameter(ZLUMO_PARAM_KEY_AUDIORECORDER_PCM_STREAM_DATA, bytes + at, static_cast<int>(n));
        int result = 7;
        zlumo::ZLumoSDK::get_instance()->post(message, &result);
        if (!may_be_refused) {
            EXPECT_EQ(0, result);
        }
    }
}

// ---- the recognition service

// What the service does with one recognition's download.
struct Outcome {
    int status = 200;
    std::string download;  // the frames
    bool hang = false;     // after the frames: silent until the client leaves
    int cut_after = -1;    // at 0 or above: closed without the reply's end after that many blocks
    std::string later{};   // frames sent in a block of their own, later_ms after the first
    int later_ms = 0;
};

// Each download (one a recognition, in the order they come) gets the next outcome of the
// script, once its own recognition's upload has ended.
class RecognitionService {
public:
    using Script = std::function<Outcome(int index)>;
    // Over TLS with the road's CA: recognition carries the keys and goes to https:// only.
    RecognitionService(const zltest::FakeCa& ca, std::string download)
        : RecognitionService(ca, [download](int) { return Outcome{200, download}; }) {}
    RecognitionService(const zltest::FakeCa& ca, std::vector<Outcome> outcomes)
        : RecognitionService(ca, [outcomes](int index) {
              return outcomes[std::min(static_cast<size_t>(index), outcomes.size() - 1)];
          }) {}
    RecognitionService(const zltest::FakeCa& ca, Script script) : m_script(std::move(script)), m_server(ca) {
        m_server.on([this](const zltest::StreamRequest& request) {
            const std::string sn = sn_of(request.target);
            std::unique_lock<std::mutex> lock(m_mutex);
            if (request.target.find("/up?") != std::string::npos) {
                m_uploaded.insert(sn);
                m_changed.notify_all();
                return zltest::StreamReply(200, {}, false);
            }
            const int index = m_downloads++;
            // A cancelled recognition's upload never ends: its download gives up after a while.
            m_changed.wait_for(lock, std::chrono::seconds(8), [&] { return m_stopped || m_uploaded.count(sn) > 0; });
            const Outcome outcome = m_script(index);
            lock.unlock();
            zltest::StreamReply reply(outcome.status, {{0, outcome.download}}, outcome.hang);
            if (!outcome.later.empty()) reply.blocks.push_back({outcome.later_ms, outcome.later});
            reply.cut_after = outcome.cut_after;
            return reply;
        });
    }
    ~RecognitionService() { stop(); }
    std::string url() const { return m_server.base_url() + "/v2"; }
    std::vector<zltest::StreamRequest> requests() const { return m_server.requests(); }
    int downloads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_downloads;
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;  // nothing waits any more
            m_changed.notify_all();
        }
        m_server.stop();
    }

private:
    static std::string sn_of(const std::string& target) {
        const size_t at = target.find("sn=");
        if (at == std::string::npos) return std::string();
        const size_t end = target.find('&', at);
        return target.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
    }

    Script m_script;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<std::string> m_uploaded;
    int m_downloads = 0;
    bool m_stopped = false;
    zltest::FakeStreamServer m_server;
};

// ---- the fixture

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
        app.set_hook(nullptr);
        zlumo::ZLumoSDK::get_instance()->release();
        // The speech SDK's deliveries end first: one still on its way would post work (a
        // statistics upload) to a new pool after the pools are gone, whose thread no one joins.
        zqs::ZQSpeechSDK::do_cleanup();
        zlumo::ThreadPoolDispatcher::destory();
        // The engines were freed on pool threads; restarting the pool orders that before
        // the engines' own exit-time clean-up.
        zqs::ZQSpeechSDK::do_cleanup();
        zqs::ZQSpeechSDK::close_log_file();
        zlumo::LumoLog::m_bSupport_DebugLog = false;
        zlumo::LumoLog::get_instance()->set_write_folder("", "");
        zlumo::LumoLog::get_instance()->set_click_log_url("");
        zlumo::Global* g = zlumo::Global::get_instance();
        for (const char* key : {ZLUMO_CA_BUNDLE, ZLUMO_SERVICE_BASE_URL, ZLUMO_VOICE_SERVER_URL,
                                ZLUMO_VOICE_PID, ZLUMO_VOICE_PACKAGE, ZLUMO_EVENT_SERVER_URL}) {
            g->set_parameter(key, std::string());
        }
        zlumo::DeviceProvider::destroy();
    }

    // The settings file and the write folder.
    void configure(RecognitionService& recognition) {
        Json::Value config(Json::objectValue);
        config["voice_pid"] = "1536";
        config["voice_package"] = "road-test";
        config["voice_server_url"] = recognition.url();
        config["wakeup_dnn"] = "1";
        config["asr_kivo_two_in_one"] = "1";
        config["service_base_url"] = service.base_url();
        config["ca_bundle"] = dir.folder() + "ca.pem";
        config["clicklog_url"] = service.base_url() + "/stat";
        // ZL_ROAD_LOG=1 shows the client's log on standard output, to follow a failing sequence,
        // and has the speech SDK write its own into "speechsdk.log" of the write folder.
        if (getenv("ZL_ROAD_LOG")) {
            config["outputlog_console"] = "1";
            config["debug_switch"] = "1";
            config["voice_debug_log_on"] = "1";
        }
        ASSERT_TRUE(zltest::write_file(dir.folder() + "config.json", Json::writeString(Json::StreamWriterBuilder(), config)));
        zlumo::ZLumoSDK::get_instance()->set_event_lisner(&app);
        EXPECT_EQ(0, post(ZLUMO_CMD_SET_WRITE_FILE_CONFIG, {},
                          {{ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_PATH, dir.folder() + "w/"}}));
    }
    // The start command as the application posts it (wake-up and recognition, recognition at once).
    int start() {
        return post(ZLUMO_CMD_START,
                    {{ZLUMO_PARAM_KEY_AFTER_WAKE_UP, 1}, {ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 2}},
                    {{ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, resources},
                     {ZLUMO_PARAM_KEY_SDK_CONFIG_FILE_PATH, dir.folder()}});
    }
    // The settings file, the write folder and the start of the client, then the wake word.
    void start_and_wake(RecognitionService& recognition) {
        configure(recognition);
        EXPECT_EQ(0, start());
        ASSERT_TRUE(say_wake_word());
    }
    // The wake word, until the wake-up is told (the count-th so far), at most three times: a
    // device's microphone goes on, and the detector, whose front end adapts to what it hears,
    // may miss one word after the audio of a request before (how much of that reached the
    // wake-up engine depends on when the client switched engines).
    bool say_wake_word(size_t count = 1, size_t block_bytes = 640) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            push(word, block_bytes);
            if (app.wait_for(ZLUMO_CALLBACK_WAKEUP, count, 20)) return true;
        }
        return false;
    }
    // The end of the speech SDK's log, for a failure's message.
    std::string speech_log() {
        const std::string text = zltest::read_file(dir.folder() + "w/speechsdk.log");
        return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
    }
    int engine_state() {
        zlumo::ZLumoMessage state;
        state.set_name(ZLUMO_CMD_CHECK_CUR_WORK_STATE);
        int result = 1;
        zlumo::ZLumoSDK::get_instance()->post(state, &result);
        int engine = -1;
        state.get_parameter(ZLUMO_PARAM_KEY_SPEECH_ENGINE_STATE, engine);
        return engine;
    }
    // Waits (a bounded while) until the client listens for the wake word again.
    bool back_to_wake_up_listening() {
        for (int i = 0; i < 200; ++i) {
            if (engine_state() == 2) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    zlumo_test::InTempDir dir;
    zltest::FakeCa ca;
    zltest::FakeServer service{ca};
    Application app;
    std::string resources;
    std::vector<short> word;
};

}  // namespace zlumo_road
