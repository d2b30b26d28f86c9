// The synthesis core behind the speech facade: the facade's text hand-over and the
// application's own sentence ids in the events it receives.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "TTS/Common/zqs_EventManagerTTS.h"
#include "TTS/Common/Engine/Offline/zqs_EventManagerTTSEngineOffline_Impl.h"
#include "etts_stand_ins.h"
#include "temp_dir.h"
#include "tts_fakes.h"
#include "zqs/ZQSpeechSDK.h"

namespace {

using namespace zqs;
using Memory::zqs_shared_ptr;

// The SDK calls listen from its own side while the test polls got, so both take the mutex. The
// user pointer given at registration is how the static callback finds this object.
struct AppEvents {
    std::mutex mutex;
    std::vector<ZQSSDKMessage> got;

    static void listen(ZQSSDKMessage& message, void* data) {
        AppEvents* self = static_cast<AppEvents*>(data);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->got.push_back(message);
    }
    bool has(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const ZQSSDKMessage& m : got) {
            if (m.name == name) return true;
        }
        return false;
    }
    ZQSSDKMessage first(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const ZQSSDKMessage& m : got) {
            if (m.name == name) return m;
        }
        return ZQSSDKMessage();
    }
};

// Polls for at least 20 s (100000 sleeps of 200 µs) before it gives up. The condition is tried
// once more on return, so one that comes true during the last sleep still counts. No lock is held
// here; the condition takes its own.
bool waitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 100000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return condition();
}

TEST(TTSCoreFacade, TextAndSentenceIdsTravelThroughTheFacade) {
    ttstest::resetFakes();
    std::string err;
    ZQSpeechSDK* tts = ZQSpeechSDK::get_instance("TTSCore", err);
    ASSERT_NE(tts, nullptr) << err;
    AppEvents app;
    tts->set_event_listener(&AppEvents::listen, &app);

    ZQSSDKMessage queue(ZQS_TTS_CMD_QUEUE_SENTENCE);
    const char sentence[] = "hello there";  // the application's bytes carry no zero byte
    queue.set_parameter(ZQS_TTS_QUEUE_SENTENCE_PARAM_TEXT_UINT8, sentence, static_cast<int>(sizeof(sentence) - 1));
    queue.set_parameter(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING, std::string("app-7"));
    ASSERT_TRUE(tts->post(queue, err)) << err;

    auto online = ttstest::newest("OnlineTTS");
    ASSERT_TRUE(online);
    ASSERT_TRUE(online->inbox.waitFor(ZQS_TTS_ENGINE_SYNTHESIZE));
    ttstest::Got synth = online->inbox.named(ZQS_TTS_ENGINE_SYNTHESIZE).at(0);
    const auto* text = synth.params.at(ZQS_TTS_QUEUE_SENTENCE_PARAM_TEXT_UINT8).valuePtr<zqs_shared_ptr<unsigned char>>();
    ASSERT_NE(text, nullptr);
    // The 11 bytes went in without a zero byte, yet this compares them as a C string, so it holds
    // only if the hand-over put a terminator behind them.
    EXPECT_STREQ(reinterpret_cast<const char*>(text->getPTR()), "hello there");
    std::string internalId = synth.stringOf(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING);
    // The engine sees a 36-character prefix followed by the application's id, 41 characters for
    // "app-7". The fake has to answer under this long id, while the application must get the short
    // one back.
    ASSERT_EQ(internalId.size(), 36u + 5u);
    EXPECT_EQ(internalId.substr(36), "app-7");

    // One package with index 1 that is also the last makes the core tell the begin, the audio and
    // the finish. The wait is for the finish, so the other two are expected to be there by then.
    online->emit(ttstest::package(internalId, 1, 11, 1), 64);
    ASSERT_TRUE(waitUntil([&] { return app.has(ZQS_TTS_EVENT_FINISH_SYNTHESIS); }));
    for (const char* name : {ZQS_TTS_EVENT_BEGIN_SYNTHESIS, ZQS_TTS_EVENT_AUDIO_DATA, ZQS_TTS_EVENT_FINISH_SYNTHESIS}) {
        std::string id;
        EXPECT_TRUE(app.first(name).get_parameter(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING, id)) << name;
        EXPECT_EQ(id, "app-7") << name;
    }
    const char* audio = nullptr;
    int length = 0;
    EXPECT_TRUE(app.first(ZQS_TTS_EVENT_AUDIO_DATA).get_parameter(DATA_CHUNK, audio, length));
    EXPECT_EQ(length, 64);
    // The SDK holds the address of app, a local object, so the instance is released before the
    // test returns.
    ZQSpeechSDK::release_instance(tts);
}

}  // namespace

namespace {

TEST(TTSCoreFacade, ASentenceSpokenByTheOfflineEngine) {
    etts_stage_ops stages = etts_test::stand_in_stages();
    etts_set_stages(&stages);
    zltest::TempDir dir;
    etts_test::ModelFiles files = etts_test::write_model_files(dir.path());
    // The order matters: resetFakes registers a fake under "OfflineTTS", so the real module's
    // registration has to follow it, and both have to come before the core is created.
    ttstest::resetFakes();
    TarvenSpeechOfflineTTS_INIT();  // the real module in the fake's place
    std::string err;
    ZQSpeechSDK* tts = ZQSpeechSDK::get_instance("TTSCore", err);
    ASSERT_NE(tts, nullptr) << err;
    AppEvents app;
    tts->set_event_listener(&AppEvents::listen, &app);

    ZQSSDKMessage load(ZQS_TTS_CMD_LOAD_OFFLINE_ENGINE);
    load.set_parameter(ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_CHINESE_TEXT_DATA_PATH, files.chs_text);
    load.set_parameter(ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_CHINESE_SPEECH_DATA_PATH, files.chs_speech);
    ASSERT_TRUE(tts->post(load, err)) << err;
    ZQSSDKMessage config(ZQS_TTS_CMD_LOAD_CONFIG);
    config.set_parameter(ZQS_TTS_PARAM_KEY_STRATEGY_INT, 1);
    ASSERT_TRUE(tts->post(config, err)) << err;
    ZQSSDKMessage queue(ZQS_TTS_CMD_QUEUE_SENTENCE);
    // Two Chinese characters and a full stop, 9 bytes of UTF-8. The full stop gives no sound, so
    // the audio is 2 syllables x 1000 samples x 2 bytes = 4000 bytes.
    const char sentence[] = "\xe6\xb1\x89\xe6\xb1\x89\xe3\x80\x82";
    queue.set_parameter(ZQS_TTS_QUEUE_SENTENCE_PARAM_TEXT_UINT8, sentence, static_cast<int>(sizeof(sentence) - 1));
    queue.set_parameter(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING, std::string("app-1"));
    ASSERT_TRUE(tts->post(queue, err)) << err;

    ASSERT_TRUE(waitUntil([&] { return app.has(ZQS_TTS_EVENT_FINISH_SYNTHESIS); }));
    int loaded = -1;
    EXPECT_TRUE(app.first(ZQS_TTS_RESULT_LOAD_OFFLINE_ENGINE).get_parameter(ZQS_PARAM_KEY_ERROR_CODE, loaded));
    EXPECT_EQ(loaded, 0);
    const char* audio = nullptr;
    int length = 0;
    ASSERT_TRUE(app.first(ZQS_TTS_EVENT_AUDIO_DATA).get_parameter(DATA_CHUNK, audio, length));
    EXPECT_EQ(length, 4000);  // two syllables of the stand-in's known signal
    ASSERT_NE(audio, nullptr);
    // Sample 1 is bytes 2 and 3 of the chunk read as a 16-bit number, which shows that the
    // engine's samples arrive unchanged and not just in the right amount.
    EXPECT_EQ(reinterpret_cast<const short*>(audio)[1], etts_test::known_sample(1));
    std::string id;
    EXPECT_TRUE(app.first(ZQS_TTS_EVENT_FINISH_SYNTHESIS).get_parameter(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING, id));
    EXPECT_EQ(id, "app-1");
    int code = -1;
    // A sentence that ended well carries no error code at all, so the lookup itself must fail; a
    // code of 0 would be wrong here.
    EXPECT_FALSE(app.first(ZQS_TTS_EVENT_FINISH_SYNTHESIS).get_parameter(ZQS_PARAM_KEY_ERROR_CODE, code));

    ZQSSDKMessage unload(ZQS_TTS_CMD_UNLOAD_OFFLINE_ENGINE);
    ASSERT_TRUE(tts->post(unload, err)) << err;
    ZQSSDKMessage probe(ZQS_TTS_CMD_LOAD_CONFIG);  // answered after the unload
    ASSERT_TRUE(tts->post(probe, err)) << err;
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(app.mutex);
        int n = 0;
        for (const ZQSSDKMessage& m : app.got) n += m.name == ZQS_TTS_RESULT_LOAD_CONFIG;
        // The first configuration answer belongs to the strategy set above, the second to the
        // probe. The loop reads got directly, so the lambda takes the mutex that has() would
        // otherwise take.
        return n == 2;
    }));
    ZQSpeechSDK::release_instance(tts);
    ttstest::resetFakes();
    // Cleared last, after the engine was unloaded and the instance released, because the stages
    // are a local object handed over by address.
    etts_set_stages(nullptr);
}

// A name the synthesis core does not handle is refused at the facade, not queued to be dropped.
TEST(TTSCoreFacade, NamesTheCoreDoesNotHandleAreRefused) {
    ttstest::resetFakes();
    std::string err;
    ZQSpeechSDK* tts = ZQSpeechSDK::get_instance("TTSCore", err);
    ASSERT_NE(tts, nullptr) << err;
    // The names cover a foreign prefix, the core's own prefix with an unknown rest, and the empty
    // name, for which the expected error text ends in a space.
    for (const char* name : {"guess.start", "tts.guess", "asr.start", ""}) {
        ZQSSDKMessage message(name);
        EXPECT_FALSE(tts->post(message, err)) << name;
        EXPECT_EQ(std::string("No module handles message ") + name, err);
    }
    ZQSSDKMessage config(ZQS_TTS_CMD_LOAD_CONFIG);
    EXPECT_TRUE(tts->post(config, err)) << err;
    // err still holds the last refusal at this point, so this also shows that an accepted post
    // overwrites it.
    EXPECT_EQ("OK", err);
    ZQSpeechSDK::release_instance(tts);
    ttstest::resetFakes();
}

}  // namespace
