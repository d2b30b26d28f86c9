// The assistant speaks end to end: ZLUMO_CMD_TTS_STR through the facade reaches the real
// synthesis core and its real offline and online engine modules; the application receives
// the synthesis statuses and the PCM. The offline voice files are made by our writers (the
// engine's block synthesis is the test stand-in with its known signal); the online service is
// an in-process fake.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "TTS/Common/Engine/Offline/zqs_EventManagerTTSEngineOffline_Impl.h"
#include "TTS/Common/Engine/Online/zqs_EventManagerTTSEngineOnline_Impl.h"
#include "TTS/Common/zqs_EventManagerTTS.h"
#include "ZLumoSDK.h"
#include "alloc_failure.h"
#include "audio_stream_writer.h"
#include "core/utility/Networking/zqs_network_settings.h"
#include "etts_stand_ins.h"
#include "facade_test_support.h"
#include "fake_server.h"
#include "fault_server.h"
#include "lumo_global.h"
#include "lumo_log.h"
#include "lumo_thread_pool.h"
#include "stand_in_modules.h"
#include "temp_dir.h"
#include "thread_start_failure.h"
#include "zqs/ZQSpeechSDK.h"

namespace {

using namespace zlumo;
using zlumo_test::post;

// "汉汉。": two syllables of the stand-in's signal.
const char kSentence[] = "\xe6\xb1\x89\xe6\xb1\x89\xe3\x80\x82";
constexpr int kSentenceBytes = 4000;
const char kServicePath[] = "/text2audio";

// What the application saw of one ZLUMO_CALLBACK_TTS or ZLUMO_CALLBACK_FINAL notice.
struct Notice {
    std::string name;
    int status = -1;
    int code = -1;
    std::string index;
    std::string audio;
    std::string desc;
};

class Application : public IZLumoSDKCallback, public zlumo_test::NoticeLog<Notice> {
public:
    void on_event(ZLumoMessage& message) override {
        // The application's own bookkeeping never fails: the allocation column fails only the
        // library's allocations.
        zltest::AllocationsAllowed allowed;
        Notice n;
        n.name = message.get_name() ? message.get_name() : "";
        if (n.name != ZLUMO_CALLBACK_TTS && n.name != ZLUMO_CALLBACK_FINAL) return;
        message.get_parameter(ZLUMO_PARAM_KEY_TTS_STATUS, n.status);
        message.get_parameter(ZLUMO_PARAM_KEY_ERROR_CODE, n.code);
        n.index = zlumo_test::text_value(message, ZLUMO_PARAM_KEY_TTS_STRING_INDEX);
        n.audio = zlumo_test::text_value(message, ZLUMO_PARAM_KEY_TTS_AUDIO_DATA);
        n.desc = zlumo_test::text_value(message, ZLUMO_PARAM_KEY_ERROR_DESC);
        add(n);
        std::function<void(const Notice&)> hook;
        {
            std::lock_guard<std::mutex> g(m_hook_lock);
            hook = m_hook;
        }
        if (hook) hook(n);  // inside the callback, as an application's own code runs
    }
    void set_hook(std::function<void(const Notice&)> hook) {
        std::lock_guard<std::mutex> g(m_hook_lock);
        m_hook = std::move(hook);
    }
    // Waits for the sentence's end: its status-2 notice (synthesis finished) or its failure.
    bool wait_finish(const std::string& index) {
        return wait_until(30, [&](const std::vector<Notice>& notices) {
            for (const Notice& n : notices) {
                if (n.index != index) continue;
                if ((n.name == ZLUMO_CALLBACK_TTS && n.status == 2) || n.name == ZLUMO_CALLBACK_FINAL) return true;
            }
            return false;
        });
    }

private:
    std::mutex m_hook_lock;
    std::function<void(const Notice&)> m_hook;
};

// What the application received for one sentence: the statuses in order and the PCM joined.
struct Spoken {
    std::vector<int> statuses;
    std::string pcm;
    int finals = 0;
    std::vector<std::string> final_indexes;
};

Spoken spoken(const std::vector<Notice>& notices, const std::string& index) {
    Spoken s;
    for (const Notice& n : notices) {
        if (n.name == ZLUMO_CALLBACK_FINAL) {
            ++s.finals;  // whatever index it names
            s.final_indexes.push_back(n.index);
            continue;
        }
        if (n.index != index) continue;
        if (s.statuses.empty() || s.statuses.back() != n.status) s.statuses.push_back(n.status);
        s.pcm += n.audio;
    }
    return s;
}

class SynthesisRoad : public ::testing::Test {
protected:
    void SetUp() override {
        // The engine's stages for the whole program: the stand-ins with their known signal.
        // Installed once: the voice of a test before may still be unloading on a speech thread,
        // which reads them.
        static const bool installed = [] {
            static etts_stage_ops stages = etts_test::stand_in_stages();
            etts_set_stages(&stages);
            return true;
        }();
        (void)installed;
        // The built-in modules are registered by the facade's first call; the voice road's
        // modules are then the stand-ins, the synthesis modules the real ones.
        std::string err;
        zqs::ZQSpeechSDK::get_instance("NoModuleOfThisName", err);
        zqstest::registerStandInModules();
        TarvenSpeechTTSCore_INIT();
        TarvenSpeechOnlineTTS_INIT();
        TarvenSpeechOfflineTTS_INIT();

        write_voice(dir.path() + "/res");
        ASSERT_TRUE(ca.write_ca_file(dir.file("ca.pem")));
        zqs::Networking::zqs_network_settings::setCABundlePath(dir.file("ca.pem"));
        Global* g = Global::get_instance();
        g->set_parameter(ZLUMO_CA_BUNDLE, dir.file("ca.pem"));
        LumoLog::get_instance()->set_write_folder(dir.path() + "/", "");
        LumoLog::get_instance()->set_click_log_url(server.base_url() + "/stat");
        server.reply("/stat", {200, "{}"});
        ZLumoSDK::get_instance()->set_event_lisner(&app);
        ASSERT_TRUE(zltest::write_file(dir.file("config.json"), "{}"));
        // Start-up hands the resource folder to the synthesis manager, which loads the voice.
        ASSERT_EQ(0, start());
    }
    int start() {
        return post(ZLUMO_CMD_START, {{ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 0}},
                    {{ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, dir.path() + "/res/"},
                     {ZLUMO_PARAM_KEY_SDK_CONFIG_FILE_PATH, dir.path() + "/"}});
    }

    void TearDown() override {
        ZLumoSDK::get_instance()->release();
        std::string err;
        if (zqs::ZQSpeechSDK* tts = zqs::ZQSpeechSDK::get_instance("TTSCore", err)) zqs::ZQSpeechSDK::release_instance(tts);
        ThreadPoolDispatcher::destory();
        LumoLog::get_instance()->set_write_folder("", "");
        LumoLog::get_instance()->set_click_log_url("");
        Global::get_instance()->set_parameter(ZLUMO_CA_BUNDLE, std::string());
        zqs::Networking::zqs_network_settings::setCABundlePath("");
    }

    // The offline data files under the names the synthesis manager loads.
    static void write_voice(const std::string& folder) {
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        const etts_test::ModelFiles files = etts_test::write_model_files(folder);
        const std::pair<std::string, const char*> names[] = {
            {files.chs_text, "zq_etts_text.dat"},
            {files.chs_speech, "zq_etts_speech_female.dat"},
            {files.eng_text, "zq_etts_text_en.dat"},
            {files.eng_speech, "zq_etts_speech_female_en.dat"},
        };
        for (const auto& n : names) ASSERT_EQ(0, std::rename(n.first.c_str(), (folder + "/" + n.second).c_str()));
    }

    // What the application gives the synthesis instance directly through the speech facade:
    // the online service, the network state as the platform reports it (0: none), and the
    // offline engine's unloading.
    static void to_synthesis(zqs::ZQSSDKMessage& message) {
        std::string err;
        zqs::ZQSpeechSDK* tts = zqs::ZQSpeechSDK::get_instance("TTSCore", err);
        ASSERT_NE(nullptr, tts) << err;
        ASSERT_TRUE(tts->post(message, err)) << err;
    }
    void online_service() {
        zqs::ZQSSDKMessage config("tts.cmd.load_config");
        config.set_parameter("tts.param.server_url.string", server.base_url() + kServicePath);
        to_synthesis(config);
    }
    static void network(int type) {
        zqs::ZQSSDKMessage change("zqs.cmd.platform.custom.command");
        change.set_parameter("zqs.platform.custom.command.name.string", std::string("tts.cmd.connectivity_change"));
        change.set_parameter("tts.net.connectivity.int", type);
        to_synthesis(change);
    }
    static void unload_offline_engine() {
        zqs::ZQSSDKMessage unload("tts.cmd.unload_offline_engine");
        to_synthesis(unload);
    }

    Spoken speak(const std::string& index) {
        EXPECT_EQ(0, post(ZLUMO_CMD_TTS_STR, {}, {{ZLUMO_PARAM_KEY_TTS_STR, kSentence}, {ZLUMO_PARAM_KEY_TTS_STRING_INDEX, index}}));
        EXPECT_TRUE(app.wait_finish(index)) << index;
        return spoken(app.notices(), index);
    }

    zltest::TempDir dir;
    zltest::FakeCa ca;
    zltest::FakeServer server{ca};
    Application app;
};

// The offline voice's audio of the sentence: the stand-in's known signal for its two
// syllables, then at most a few samples of silence.
bool offline_voice(const std::string& pcm) {
    const std::string signal = etts_test::pcm_bytes(kSentenceBytes / 2);
    if (pcm.size() < signal.size() || pcm.size() > signal.size() + 64 || pcm.compare(0, signal.size(), signal) != 0)
        return false;
    return pcm.find_first_not_of('\0', signal.size()) == std::string::npos;
}

// The last package of the sentence, with 16-bit PCM at 16 kHz.
zltest::FakeReply audio_reply(const std::string& pcm) {
    zltest::FakeReply r(200, "--BND\r\n{\"err_no\":0,\"idx\":-1,\"percent\":3}\r\n--BND" + audiotool::stream_header(5) +
                                 pcm + "--BND--\r\n");
    r.content_type = "multipart/form-data; boundary=BND";
    return r;
}

TEST_F(SynthesisRoad, OfflineWithoutANetwork) {
    network(0);
    Spoken s = speak("1");
    EXPECT_EQ((std::vector<int>{0, 1, 2}), s.statuses);
    EXPECT_TRUE(offline_voice(s.pcm)) << s.pcm.size() << " bytes";
    EXPECT_EQ(0, s.finals);
    EXPECT_EQ(0u, server.count(kServicePath));

    // No engine can speak now: the run stops with the sentence's failure, its one end.
    unload_offline_engine();
    Spoken none = speak("2");
    EXPECT_EQ((std::vector<int>{0}), none.statuses);
    EXPECT_EQ((std::vector<std::string>{"2"}), none.final_indexes);
}

TEST_F(SynthesisRoad, OnlineAndItsFallBackToTheOfflineVoice) {
    online_service();
    const std::string tone = audiotool::pcm_bytes(audiotool::tone(1600, 16000));
    server.script(kServicePath, {audio_reply(tone), {500, ""}});

    Spoken online = speak("1");
    EXPECT_EQ((std::vector<int>{0, 1, 2}), online.statuses);
    EXPECT_TRUE(online.pcm == tone) << online.pcm.size() << " bytes";
    EXPECT_EQ(0, online.finals);
    EXPECT_EQ(1u, server.count(kServicePath));

    // The service fails now: the offline voice speaks the whole sentence, and the engine
    // error on the way is no failure of the sentence.
    Spoken fallen = speak("2");
    EXPECT_EQ((std::vector<int>{0, 1, 2}), fallen.statuses);
    EXPECT_TRUE(offline_voice(fallen.pcm)) << fallen.pcm.size() << " bytes";
    EXPECT_EQ(0, fallen.finals);
    EXPECT_EQ(2u, server.count(kServicePath));

    // Without the offline engine no engine is left: the sentence ends with its failure, under
    // the application's own index, and with nothing after it.
    unload_offline_engine();
    Spoken failed = speak("3");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a second end would come now
    failed = spoken(app.notices(), "3");
    EXPECT_EQ((std::vector<int>{0}), failed.statuses);
    EXPECT_EQ(1, failed.finals);
    EXPECT_EQ((std::vector<std::string>{"3"}), failed.final_indexes);
    EXPECT_EQ(3u, server.count(kServicePath));
}

// The online service failing in each way a network fails, with no offline voice to fall back
// on: every sentence ends once, spoken or with its failure under its own index, within the
// hang guard that the short configured limits give; a failure never reads as a silent sentence.
class SynthesisFaults : public SynthesisRoad, public ::testing::WithParamInterface<zltest::Fault> {
protected:
    static void SetUpTestSuite() {
        zqs::Networking::zqs_network_settings::setLowSpeedLimit(16, 2);
        zqs::Networking::zqs_network_settings::setConnectTimeoutMs(2000);
    }
    static void TearDownTestSuite() {
        zqs::Networking::zqs_network_settings::setLowSpeedLimit(-1, -1);
        zqs::Networking::zqs_network_settings::setConnectTimeoutMs(0);
    }
};

TEST_P(SynthesisFaults, EverySentenceEndsOnce) {
    using zltest::Fault;
    const Fault fault = GetParam();
    zltest::FakeCa wrongHost({"wrong.test"});
    zltest::FakeCa untrusted;
    ASSERT_TRUE(zltest::write_file(dir.file("ca.pem"), ca.ca_pem() + wrongHost.ca_pem()));
    const zltest::FakeCa* serverCa =
        fault == Fault::TlsWrongHost ? &wrongHost : fault == Fault::TlsUntrusted ? &untrusted : &ca;
    const std::string tone = audiotool::pcm_bytes(audiotool::tone(1600, 16000));
    const zltest::FakeReply good = audio_reply(tone);
    // Beyond the bound of a synthesis reply.
    zltest::FaultServer service(fault, good.body, [](const std::string&) { return true; }, serverCa,
                                good.content_type, 17 * 1024 * 1024);
    zqs::ZQSSDKMessage config("tts.cmd.load_config");
    config.set_parameter("tts.param.server_url.string", service.base_url() + kServicePath);
    config.set_parameter(zqs::ZQS_TTS_PARAM_KEY_ONLINE_TIMEOUT_INT, 20);  // 2 s
    to_synthesis(config);
    unload_offline_engine();

    EXPECT_EQ(0, post(ZLUMO_CMD_TTS_STR, {}, {{ZLUMO_PARAM_KEY_TTS_STR, kSentence}, {ZLUMO_PARAM_KEY_TTS_STRING_INDEX, "f1"}}));
    ASSERT_TRUE(app.wait_finish("f1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // a second end would come now
    const Spoken s = spoken(app.notices(), "f1");
    if (fault == Fault::None) {
        EXPECT_EQ((std::vector<int>{0, 1, 2}), s.statuses);
        EXPECT_TRUE(s.pcm == tone) << s.pcm.size() << " bytes";
        EXPECT_EQ(0, s.finals);
    } else {
        EXPECT_EQ((std::vector<int>{0}), s.statuses) << "a failed sentence also finished";
        EXPECT_TRUE(s.pcm.empty()) << s.pcm.size() << " bytes";
        EXPECT_EQ((std::vector<std::string>{"f1"}), s.final_indexes);
        // The failure is the service's, not a sentence that never went out.
        const bool headless = fault == Fault::Refused || fault == Fault::NoAnswer || fault == Fault::TlsWrongHost ||
                              fault == Fault::TlsUntrusted;
        if (!headless) {
            EXPECT_GE(service.requests(), 1u);
        }
    }
}

std::string faultCellName(const ::testing::TestParamInfo<zltest::Fault>& info) {
    std::string name = zltest::faultName(info.param);
    for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SynthesisFaults,
    ::testing::Values(zltest::Fault::None, zltest::Fault::Refused, zltest::Fault::NoAnswer, zltest::Fault::StalledHeaders,
                      zltest::Fault::Reset, zltest::Fault::MidBodyClose, zltest::Fault::Drip, zltest::Fault::Status500,
                      zltest::Fault::Status503, zltest::Fault::Status401, zltest::Fault::Status204, zltest::Fault::NotJson,
                      zltest::Fault::Truncated, zltest::Fault::Oversized, zltest::Fault::TlsWrongHost,
                      zltest::Fault::TlsUntrusted),
    faultCellName);
// A start or a cleanup posted from inside a synthesis notice (its start, its audio, its end)
// returns there with its result, and the client is released afterwards as usual.
struct PostedFrom {
    const char* command;
    int status;  // of the notice whose callback posts it
};

class SynthesisCallbackPosts : public SynthesisRoad, public ::testing::WithParamInterface<PostedFrom> {};

TEST_P(SynthesisCallbackPosts, ReturnInsideTheCallback) {
    network(0);
    const std::string command = GetParam().command;
    const int status = GetParam().status;
    std::atomic<int> posted{0};
    std::atomic<int> result{7};
    app.set_hook([&](const Notice& n) {
        int idle = 0;  // only the first such notice posts; a later one leaves the mark alone
        if (n.name != ZLUMO_CALLBACK_TTS || n.index != "1" || n.status != status ||
            !posted.compare_exchange_strong(idle, 1))
            return;
        result = command == ZLUMO_CMD_START ? start() : post(ZLUMO_CMD_CLEANUP);
        posted = 2;
    });
    EXPECT_EQ(0, post(ZLUMO_CMD_TTS_STR, {}, {{ZLUMO_PARAM_KEY_TTS_STR, kSentence}, {ZLUMO_PARAM_KEY_TTS_STRING_INDEX, "1"}}));
    // The callback's post returns (a hang would stop here); a notice after it wakes the wait,
    // a bounded poll covers one that never comes.
    bool returned = false;
    for (int i = 0; i < 1000 && !returned; ++i) {
        returned = posted.load() == 2;
        if (!returned) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    app.set_hook(nullptr);
    ASSERT_TRUE(returned) << (posted.load() == 1 ? "the post did not return" : "no such notice");
    EXPECT_EQ(0, result.load());
    // A start leaves the sentence to end as usual (a cleanup releases synthesis under it).
    if (command == ZLUMO_CMD_START) {
        EXPECT_TRUE(app.wait_finish("1"));
    }
    // The client goes on: after a cleanup the next start brings synthesis back, and the next
    // sentence is spoken whole.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (command == ZLUMO_CMD_CLEANUP) {
        ASSERT_EQ(0, start());
    }
    network(0);
    Spoken s = speak("2");
    EXPECT_EQ((std::vector<int>{0, 1, 2}), s.statuses);
    EXPECT_TRUE(offline_voice(s.pcm)) << s.pcm.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(StartAndCleanup, SynthesisCallbackPosts,
                         ::testing::Values(PostedFrom{ZLUMO_CMD_START, 0}, PostedFrom{ZLUMO_CMD_START, 1},
                                           PostedFrom{ZLUMO_CMD_START, 2}, PostedFrom{ZLUMO_CMD_CLEANUP, 0},
                                           PostedFrom{ZLUMO_CMD_CLEANUP, 1}, PostedFrom{ZLUMO_CMD_CLEANUP, 2}),
                         [](const ::testing::TestParamInfo<PostedFrom>& info) {
                             return std::string(info.param.command == std::string(ZLUMO_CMD_START) ? "Start" : "Cleanup") +
                                    "FromStatus" + std::to_string(info.param.status);
                         });

// A device's capture thread pushes microphone PCM the whole time, a recognition running on it,
// while another thread posts the sentences to speak: every post of both is taken, and each
// sentence is spoken whole and in its turn.
TEST_F(SynthesisRoad, SentencesWhileACaptureThreadPushesPcm) {
    network(0);
    ASSERT_EQ(0, post(ZLUMO_CMD_START_SPEECH_ENGINE));
    std::atomic<bool> capturing{true};
    std::atomic<int> blocks{0};
    std::atomic<int> refused{0};
    std::thread capture([&] {
        const std::string block(1280, '\0');  // 40 ms of silence, as a quiet room gives
        while (capturing.load()) {
            ZLumoMessage m;
            m.set_name(ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER);
            m.set_parameter(ZLUMO_PARAM_KEY_AUDIORECORDER_PCM_STREAM_DATA, block.data(), static_cast<int>(block.size()));
            int result = 7;
            ZLumoSDK::get_instance()->post(m, &result);
            if (result != ZLUMO_POST_SUCCESS) ++refused;
            ++blocks;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (const char* index : {"1", "2", "3"}) {
        SCOPED_TRACE(index);
        Spoken s = speak(index);
        EXPECT_EQ((std::vector<int>{0, 1, 2}), s.statuses);
        EXPECT_TRUE(offline_voice(s.pcm)) << s.pcm.size() << " bytes";
    }
    // The capture goes on until the sentences are spoken: at least one block came meanwhile.
    while (blocks.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    capturing = false;
    capture.join();
    EXPECT_EQ(0, refused.load());
}

// A start whose Chinese or English voice is damaged (or whose text model is missing) is taken
// and told once, as final ZLUMO_FINAL_CODE_START_FAILED naming the voice's files (a Chinese
// voice that does not load is not told again for its English data); resources that hold no
// voice (its speech data absent) ask for none, and nothing is told; a start with the voice
// back speaks offline again and tells nothing.
TEST_F(SynthesisRoad, AStartWhoseVoiceDoesNotLoad) {
    network(0);
    const std::string bad = dir.path() + "/bad/";
    write_voice(dir.path() + "/bad");
    const std::string chinese = bad + "zq_etts_speech_female.dat";
    const std::string english = bad + "zq_etts_speech_female_en.dat";
    const std::string good = zltest::read_file(chinese);
    const std::string good_english = zltest::read_file(english);
    const std::string text_model = bad + "zq_etts_text.dat";
    const std::string good_text = zltest::read_file(text_model);
    const std::string overwritten = good.substr(0, 512) + std::string(good.size() - 512, '\x5a');
    const std::string text_overwritten = good_text.substr(0, 512) + std::string(good_text.size() - 512, '\x5a');
    enum Make { kNone, kBytes, kEmpty, kFolder };
    struct Case {
        const char* what;
        std::string file;
        Make make;
        std::string bytes;
        bool told;
        std::string cause;  // what the notice says of the file
    } cases[] = {{"no voice", chinese, kNone, "", false, ""},
                 {"not a voice", chinese, kBytes, std::string(3000, '\x33'), true, "not an offline voice"},
                 {"cut short", chinese, kBytes, good.substr(0, good.size() / 3), true, "cut short"},
                 {"overwritten after a valid head", chinese, kBytes, overwritten, true,
                  "damaged (its data does not match its check sum)"},
                 {"empty", chinese, kEmpty, "", true, "empty file"},
                 {"a folder", chinese, kFolder, "", true, "Is a directory"},
                 {"a text model in its place", chinese, kBytes, good_text, true,
                  "a Chinese text model, not a Chinese speech model"},
                 {"text model missing", text_model, kNone, "", true, "No such file or directory"},
                 {"text model overwritten after a valid head", text_model, kBytes, text_overwritten, true,
                  "damaged (its data does not match its check sum)"},
                 {"no English voice", english, kNone, "", false, ""},
                 {"English not a voice", english, kBytes, std::string(3000, '\x33'), true, "not an offline voice"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.clear();
        for (const std::string& f : {chinese, english, text_model}) rmdir(f.c_str());
        ASSERT_TRUE(zltest::write_file(chinese, good));
        ASSERT_TRUE(zltest::write_file(english, good_english));
        ASSERT_TRUE(zltest::write_file(text_model, good_text));
        unlink(c.file.c_str());
        if (c.make == kBytes || c.make == kEmpty) {
            ASSERT_TRUE(zltest::write_file(c.file, c.bytes));
        } else if (c.make == kFolder) {
            ASSERT_EQ(0, mkdir(c.file.c_str(), 0700));
        }
        ASSERT_EQ(0, post(ZLUMO_CMD_START, {{ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 0}},
                          {{ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, bad}, {ZLUMO_PARAM_KEY_SDK_CONFIG_FILE_PATH, dir.path() + "/"}}));
        auto finals = [](const std::vector<Notice>& notices) {
            std::vector<Notice> out;
            for (const Notice& n : notices) {
                if (n.name == ZLUMO_CALLBACK_FINAL) out.push_back(n);
            }
            return out;
        };
        if (!c.told) {
            // The voice's load has ended once a sentence has been spoken (online: no network
            // here, so its failure is the sentence's own notice).
            speak("9");
            for (const Notice& n : app.notices()) {
                EXPECT_NE(ZLUMO_FINAL_CODE_START_FAILED, n.code) << n.desc;
            }
            continue;
        }
        ASSERT_TRUE(app.wait_until(30, [&](const std::vector<Notice>& n) { return !finals(n).empty(); }));
        app.wait_until(2, [&](const std::vector<Notice>& n) { return finals(n).size() > 1; });
        const std::vector<Notice> told = finals(app.notices());
        ASSERT_EQ(1u, told.size());
        EXPECT_EQ(ZLUMO_FINAL_CODE_START_FAILED, told[0].code);
        EXPECT_NE(std::string::npos, told[0].desc.find("offline voice: cannot load ")) << told[0].desc;
        EXPECT_NE(std::string::npos, told[0].desc.find(c.file)) << told[0].desc;
        // The synthesis module's text ends with the file and its cause.
        const std::string cause = ": " + c.file + ": " + c.cause;
        ASSERT_GT(told[0].desc.size(), cause.size()) << told[0].desc;
        EXPECT_EQ(cause, told[0].desc.substr(told[0].desc.size() - cause.size())) << told[0].desc;
    }
    app.clear();
    ASSERT_EQ(0, post(ZLUMO_CMD_START, {{ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 0}},
                      {{ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, dir.path() + "/res/"},
                       {ZLUMO_PARAM_KEY_SDK_CONFIG_FILE_PATH, dir.path() + "/"}}));
    Spoken s = speak("9");
    EXPECT_EQ((std::vector<int>{0, 1, 2}), s.statuses);
    EXPECT_TRUE(offline_voice(s.pcm)) << s.pcm.size() << " bytes";
    EXPECT_EQ(0, s.finals);
}

// An answer longer than the synthesis core takes (over 1024 GB18030 bytes: 1025 Latin letters,
// or 2000 hanzi) is refused by the real core, online and offline alike: the sentence ends once,
// with final ZLUMO_FINAL_CODE_SYNTHESIS_FAILED carrying the core's description and the
// application's own index, and the next answer is spoken.
struct LongAnswer {
    bool online;
    std::string text;
    const char* name;
};

class LongAnswers : public SynthesisRoad, public ::testing::WithParamInterface<LongAnswer> {};

TEST_P(LongAnswers, EndWithTheirFailureAndTheNextIsSpoken) {
    const LongAnswer& answer = GetParam();
    const std::string tone = audiotool::pcm_bytes(audiotool::tone(1600, 16000));
    if (answer.online) {
        online_service();
        server.script(kServicePath, {audio_reply(tone), audio_reply(tone)});
    } else {
        network(0);
    }
    ASSERT_EQ(0, post(ZLUMO_CMD_TTS_STR, {}, {{ZLUMO_PARAM_KEY_TTS_STR, answer.text}, {ZLUMO_PARAM_KEY_TTS_STRING_INDEX, "long-7"}}));
    ASSERT_TRUE(app.wait_finish("long-7")) << "the long answer did not end";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a second end would come now
    std::vector<Notice> finals;
    for (const Notice& n : app.notices()) {
        if (n.name == ZLUMO_CALLBACK_FINAL) finals.push_back(n);
        if (n.name == ZLUMO_CALLBACK_TTS) {
            EXPECT_NE(2, n.status) << "a refused answer is not spoken";
        }
    }
    ASSERT_EQ(1u, finals.size());
    EXPECT_EQ(ZLUMO_FINAL_CODE_SYNTHESIS_FAILED, finals[0].code);
    EXPECT_EQ("long-7", finals[0].index);
    EXPECT_NE(std::string::npos, finals[0].desc.find("too long")) << finals[0].desc;

    app.clear();
    Spoken next = speak("next");
    EXPECT_EQ((std::vector<int>{0, 1, 2}), next.statuses);
    EXPECT_EQ(0, next.finals);
    if (answer.online) {
        EXPECT_TRUE(next.pcm == tone) << next.pcm.size() << " bytes";
        EXPECT_EQ(1u, server.count(kServicePath)) << "the refused answer reached no service";
    } else {
        EXPECT_TRUE(offline_voice(next.pcm)) << next.pcm.size() << " bytes";
    }
}

std::string hanzi(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += "\xe6\xb1\x89";  // 汉: two GB18030 bytes
    return text;
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongAnswers,
                         ::testing::Values(LongAnswer{false, std::string(1025, 'a'), "Offline1025"},
                                           LongAnswer{false, hanzi(2000), "Offline4000"},
                                           LongAnswer{true, std::string(1025, 'a'), "Online1025"},
                                           LongAnswer{true, hanzi(2000), "Online4000"}),
                         [](const ::testing::TestParamInfo<LongAnswer>& info) { return std::string(info.param.name); });

// ---- The allocation-failure column of synthesis: a sentence posted while the Nth allocation
// of the library from its post on fails (or a spell of failures from the Nth on), spoken by the
// online service alone or by the offline voice alone. The post answers 0 or -1 and throws
// nothing; a sentence taken ends exactly once, spoken (status 2) or with its failure under its
// own index; one refused tells nothing; and once memory is back the next sentence is spoken
// whole. The thread-limit cells fail the thread starts instead.
enum class Scarce { Memory, Threads };

struct SynthesisAllocCell {
    bool online;
    long nth;
    long spell;
    Scarce scarce;
};

void PrintTo(const SynthesisAllocCell& c, std::ostream* os) {
    *os << (c.online ? "online" : "offline") << (c.scarce == Scarce::Memory ? " x allocation " : " x thread start ")
        << c.nth << " (" << c.spell << ")";
}

class SynthesisAllocation : public SynthesisRoad, public ::testing::WithParamInterface<SynthesisAllocCell> {
protected:
    void TearDown() override {
        zltest::stopFailingAllocations();
        zltest::stopFailingThreadStarts();
        SynthesisRoad::TearDown();
    }
    // The sentence's ends: its status-2 notice and the final notices naming it.
    static size_t ends(const std::vector<Notice>& notices, const std::string& index) {
        size_t n = 0;
        for (const Notice& notice : notices) {
            if (notice.index != index) continue;
            if (notice.name == ZLUMO_CALLBACK_FINAL) ++n;
            if (notice.name == ZLUMO_CALLBACK_TTS && notice.status == 2) ++n;
        }
        return n;
    }
};

TEST_P(SynthesisAllocation, EndsOnceOrIsRefused) {
    const SynthesisAllocCell c = GetParam();
    if (c.scarce == Scarce::Memory && !zltest::allocationFailuresAvailable())
        GTEST_SKIP() << "no allocation hook under ThreadSanitizer";
    const std::string tone = audiotool::pcm_bytes(audiotool::tone(1600, 16000));
    if (c.online) {
        online_service();
        server.reply(kServicePath, audio_reply(tone));
        unload_offline_engine();
    } else {
        network(0);
    }
    // Both voices ready before the failures begin: a sentence spoken whole.
    Spoken ready = speak("ready");
    ASSERT_EQ((std::vector<int>{0, 1, 2}), ready.statuses);
    app.clear();

    int result = 7;
    bool thrown = false;
    {
        ZLumoMessage m;
        const std::string text = kSentence;
        const std::string index = "s1";
        m.set_name(ZLUMO_CMD_TTS_STR);
        m.set_parameter(ZLUMO_PARAM_KEY_TTS_STR, text.data(), static_cast<int>(text.size()));
        m.set_parameter(ZLUMO_PARAM_KEY_TTS_STRING_INDEX, index.data(), static_cast<int>(index.size()));
        if (c.scarce == Scarce::Memory) {
            zltest::failAllocation(c.nth, c.spell);
        } else {
            zltest::failThreadStart(c.nth, c.spell);
        }
        try {
            zltest::LibraryCall call;
            ZLumoSDK::get_instance()->post(m, &result);
        } catch (...) {
            thrown = true;
        }
    }
    EXPECT_FALSE(thrown) << "an exception came out of the entry point";
    EXPECT_TRUE(result == 0 || result == -1) << result;
    // A spell can take the failure's own notice too: the sentence may then stay silent until
    // the next message reaches synthesis, and ends before the next sentence does.
    const bool spell = c.scarce == Scarce::Memory && c.spell > 1;
    if (result == 0) {
        const bool ended = app.wait_until(spell ? 3 : 12, [](const std::vector<Notice>& n) { return ends(n, "s1") > 0; });
        if (!spell) {
            EXPECT_TRUE(ended) << "the sentence did not end";
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a second end would come now
    zltest::stopFailingAllocations();
    zltest::stopFailingThreadStarts();
    if (!spell) {
        EXPECT_EQ(result == 0 ? 1u : 0u, ends(app.notices(), "s1"));
    }

    // Memory is back: the next sentence is spoken whole by the same voice.
    EXPECT_EQ(0, post(ZLUMO_CMD_TTS_STR, {}, {{ZLUMO_PARAM_KEY_TTS_STR, kSentence}, {ZLUMO_PARAM_KEY_TTS_STRING_INDEX, "again"}}));
    EXPECT_TRUE(app.wait_finish("again"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<Notice> told = app.notices();
    EXPECT_EQ(result == 0 ? 1u : 0u, ends(told, "s1")) << "the first sentence's ends";
    for (const Notice& n : told) {
        if (n.name != ZLUMO_CALLBACK_FINAL) continue;
        EXPECT_EQ(ZLUMO_FINAL_CODE_SYNTHESIS_FAILED, n.code);
        EXPECT_EQ("s1", n.index) << "a failure that names no sentence, or the next one";
    }
    const Spoken next = spoken(told, "again");
    EXPECT_EQ((std::vector<int>{0, 1, 2}), next.statuses);
    if (c.online) {
        EXPECT_TRUE(next.pcm == tone) << next.pcm.size() << " bytes";
    } else {
        EXPECT_TRUE(offline_voice(next.pcm)) << next.pcm.size() << " bytes";
    }
}

std::vector<SynthesisAllocCell> synthesisAllocCells() {
    std::vector<SynthesisAllocCell> all;
    // A spread of N over the sentence's life (its post, the core's queue, the engine's request
    // or synthesis, the audio's delivery and the notices) and spells of 300 failures.
    const long spread[] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 128, 144, 233, 377, 610, 987, 1597, 2584, 4181};
    for (bool online : {true, false}) {
        for (long nth : spread) all.push_back({online, nth, 1, Scarce::Memory});
        for (long nth : {100L, 1000L, 5000L}) all.push_back({online, nth, 300, Scarce::Memory});
        all.push_back({online, 1, 1, Scarce::Threads});
        all.push_back({online, 1, 1000, Scarce::Threads});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Column, SynthesisAllocation, ::testing::ValuesIn(synthesisAllocCells()),
                         [](const ::testing::TestParamInfo<SynthesisAllocCell>& info) {
                             return std::string(info.param.online ? "online" : "offline") +
                                    (info.param.scarce == Scarce::Memory ? "_alloc_" : "_thread_") +
                                    std::to_string(info.param.nth) + "_" + std::to_string(info.param.spell);
                         });

}  // namespace
