// The main object end to end through the facade: commands, speech and synthesis results,
// answers, application requests and device information, against a synthesis core stand-in
// that answers as the synthesis module does and an in-process HTTPS service.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ZLumoDevice.h"
#include "ZLumoSDK.h"
#include "core/EventManager.h"
#include "core/Module_Loader/Dynamic_Lib__nix/SpeechSDKModuleLoader.h"
#include "core/utility/Message/Message.h"
#include "core_common.h"
#include "eventually.h"
#include "facade_test_support.h"
#include "fake_server.h"
#include "json_text.h"
#include "loopback_socket.h"
#include "lumo_global.h"
#include "lumo_log.h"
#include "lumo_thread_pool.h"
#include "stand_in_modules.h"
#include "temp_dir.h"
#include "tts_manager.h"
#include "zlumo.h"
#include "zqs/ZQSpeechSDK.h"

namespace {

using namespace zlumo;
using zlumo_test::post;
using zqs::Memory::zqs_shared_ptr;

// ---- a synthesis core that answers as the synthesis module does

struct CoreRecord {
    // A record holds plain copies of what a message carried, so a test can read it long after the
    // message is gone. Parameters are filed by the ending of their key, and other kinds are
    // dropped.
    std::string name;
    std::map<std::string, std::string> texts;
    std::map<std::string, int> ints;
};

// The fake core writes here from the speech SDK's pool while the test thread reads, so the methods
// take the lock. One log serves the whole program, which is why the fixture clears it before each
// test.
struct CoreLog {
    std::mutex lock;
    std::vector<CoreRecord> received;
    bool refuse_next = false;
    // Also withdraws a refusal that was asked for but not used, so it cannot hit the next test's
    // first message.
    void clear() {
        std::lock_guard<std::mutex> g(lock);
        received.clear();
        refuse_next = false;
    }
    // Returns a copy, so the caller can walk the records without holding the lock while more
    // messages arrive.
    std::vector<CoreRecord> all() {
        std::lock_guard<std::mutex> g(lock);
        return received;
    }
};

// The log is allocated once and not destroyed, so a pool thread that still delivers a message
// while the program exits finds it valid.
CoreLog& core_log() {
    static CoreLog* log = new CoreLog;
    return *log;
}

// Stands in for the synthesis core. Each message is recorded, and a queued sentence is answered
// from the calling thread: with a start, one piece of audio and a finish, or with a single
// refusal. Replies go to the owner through a weak handle, so the core does not keep its owner
// alive.
class FakeSynthesisCore : public zqs::EventManager {
public:
    FakeSynthesisCore(zqs::ContextWeak& context, zqs::EventManagerWeak owner) : EventManager(context), m_owner(owner) {}

    void send(zqs::MessagePtr& message) override {
        CoreRecord record{message->name, {}, {}};
        if (message->params) {
            for (const auto& entry : *message->params) {
                const std::string& key = entry.first;
                // The key must be longer than the ending, since size() - 4 on a shorter key would
                // wrap round to a huge position. A key such as "tts.param.speed.int" is filed as a
                // number, while one ending in ".int32_t" matches neither branch.
                if (key.size() > 4 && key.compare(key.size() - 4, 4, ".int") == 0) {
                    record.ints[key] = entry.second.valueInt();
                } else if (key.size() > 7 && key.compare(key.size() - 7, 7, ".string") == 0) {
                    record.texts[key] = entry.second.valueString();
                }
            }
        }
        bool refuse;
        {
            // Recording the message and taking the refusal happen under one lock. The flag is used
            // up by whichever message comes next, sentence or not, so a test has to set it when no
            // other command is on its way.
            std::lock_guard<std::mutex> g(core_log().lock);
            core_log().received.push_back(record);
            refuse = core_log().refuse_next;
            core_log().refuse_next = false;
        }
        if (message->name != "tts.cmd.queue_sentence") return;
        // The record was already copied into the log, so the empty entry that [] adds for a
        // missing id does not show there.
        const std::string id = record.texts["tts.sentence_id.string"];
        if (refuse) {
            // A refusal is one return message with a non-zero code and an error text. The early
            // return matters: no start, audio or finish may follow it.
            reply("tts.return.queue_sentence", id, 5, "text too long");
            return;
        }
        reply("tts.event.synth_start", id);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));  // first audio 1 ms or more later
        reply("tts.event.data", id, 0, "", "pcm!");
        reply("tts.event.synth_finish", id);
    }

private:
    // The id arrives as the sentence id and goes back as the synth id, which is what ties an
    // answer to its sentence. The defaults give a plain event: code 0 adds no error members, and
    // null audio adds no data.
    void reply(const char* name, const std::string& id, int code = 0, const char* error = "", const char* audio = nullptr) {
        zqs_shared_ptr<zqs::ParamMap> params(new zqs::ParamMap());
        (*params)["tts.synth_id.string"] = zqs::paramBase(id);
        if (code) {
            (*params)["zqs.error_code.int32_t"] = zqs::paramBase(code);
            (*params)["zqs.error_message.string"] = zqs::paramBase(std::string(error));
        }
        // The message shares the parameter map with params, so the character count added after
        // this line still travels with it. The synthesis test sees that 3 arrive at the
        // application.
        zqs::MessagePtr message = zqs::Message::make(name, params);
        if (audio) {
            const size_t n = strlen(audio);
            // The copy leaves out the closing NUL, so "pcm!" is exactly four bytes and the
            // receiver must go by the length. Memory from new[] needs the array destructor given
            // on the shared pointer below.
            char* copy = new char[n];
            memcpy(copy, audio, n);
            message->data_chunk = zqs_shared_ptr<char>(copy, &zqs_shared_ptr<char>::arrayDestructor);
            message->data_chunk_len = static_cast<int>(n);
            (*params)["tts.character_count.int"] = zqs::paramBase(3);
        }
        post(m_owner, message, 0);
    }
    zqs::EventManagerWeak m_owner;
};

// The loader calls this to make the core. setSelf can only run once the shared pointer exists, so
// it is done here and not in the constructor.
zqs::EventManagerPtr load_fake_core(zqs::ContextWeak context, zqs::EventManagerWeak owner) {
    zqs::EventManagerPtr manager(new FakeSynthesisCore(context, owner));
    manager->setSelf(manager);
    return manager;
}

// ---- the application

struct Notice {
    // What one callback delivered, copied out while the message is still valid. A key that was
    // absent has no entry: reading it with [] gives 0 or an empty text, while at() throws.
    std::string name;
    std::map<std::string, int> ints;
    std::map<std::string, std::string> texts;
};

// Only the keys in these two lists are recorded. A test that reads another key sees 0 or an empty
// text whatever the notice carried, so a new check may need its key added here first.
const char* const kIntKeys[] = {ZLUMO_PARAM_KEY_ERROR_CODE,      ZLUMO_PARAM_KEY_SUB_ERROR_CODE,
                                ZLUMO_PARAM_KEY_ASR_STATUS,      ZLUMO_PARAM_KEY_TTS_STATUS,
                                ZLUMO_PARAM_KEY_HTTP_REQUEST_TYPE, ZLUMO_PARAM_KEY_HTTP_RESPONSE_SUCCESS,
                                ZLUMO_PARAM_KEY_TTS_ENGINE_TYPE, ZLUMO_PARAM_KEY_WAKEUP_STATUS,
                                ZLUMO_PARAM_KEY_TTS_SYNTHESIZE_CHAR_INDEX, ZLUMO_PARAM_KEY_ASR_METER_LEVEL};
const char* const kTextKeys[] = {ZLUMO_PARAM_KEY_ERROR_DESC,       ZLUMO_PARAM_KEY_ASR_DATA,
                                 ZLUMO_PARAM_KEY_LUMO_SERVER_CONTENT, ZLUMO_PARAM_KEY_TTS_STRING_INDEX,
                                 ZLUMO_PARAM_KEY_TTS_AUDIO_DATA,   ZLUMO_PARAM_KEY_HTTP_RESPONSE,
                                 ZLUMO_PARAM_KEY_HTTP_RESPONSE_ERR_MSG, ZLUMO_PARAM_KEY_HTTP_RESPONSE_BODY,
                                 ZLUMO_PARAM_KEY_HTTP_RESPONSE_TOKEN};

// Plays the application. Notices come in on the posting thread and on pool threads alike, so they
// go into the shared NoticeLog, and tests wait on that log.
class Application : public IZLumoSDKCallback, public zlumo_test::NoticeLog<Notice> {
public:
    void on_event(ZLumoMessage& message) override {
        Notice notice;
        notice.name = message.get_name() ? message.get_name() : "";
        for (const char* key : kIntKeys) {
            // A message keeps the first value set for a key, and this copy uses that to tell
            // absent from present. If the notice carries 4, the marker is ignored and 4 comes
            // back; if the key is absent, -12345 comes back and nothing is recorded. Working on a
            // copy keeps the marker out of the real message.
            ZLumoMessage probe(message);
            probe.set_parameter(key, -12345);  // kept only when the key is absent
            int value = 0;
            probe.get_parameter(key, value);
            if (value != -12345) notice.ints[key] = value;
        }
        for (const char* key : kTextKeys) {
            char* data = nullptr;
            int length = 0;
            message.get_parameter(key, data, length);
            // Taking the text with its length keeps zero bytes inside it, which the binary reply
            // test relies on. A null pointer means the key was absent.
            if (data) notice.texts[key] = std::string(data, static_cast<size_t>(length));
        }
        add(notice);
        // The notice is stored before the throw, so a test can still count the notices of a
        // callback that failed.
        if (throw_kind == 1) throw std::runtime_error("application broke");
        if (throw_kind == 2) throw 7;
    }
    // Set by a test: every notice throws after it is recorded (1: a std::exception, 2: an int).
    std::atomic<int> throw_kind{0};
    // Waits for at least this many notices, not exactly this many. Tests that must rule out an
    // extra one compare the size afterwards.
    bool wait_for(size_t count) {
        return wait_until(20, [&](const std::vector<Notice>& notices) { return notices.size() >= count; });
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const Notice& n : notices()) out.push_back(n.name);
        return out;
    }
};

class MainObject : public ::testing::Test {
protected:
    // The module loaders are registered before a test can start the engine, and the application's
    // callback is set last, when the log folder and the server settings are in place.
    void SetUp() override {
        zqstest::registerStandInModules();
        zqs::SpeechSDKModuleLoader::registerLoadFunction(&load_fake_core, "TTSCore");
        core_log().clear();
        // The file has to exist before the setting names it. The in-process service uses a
        // certificate from this CA, and requests to it fail when another CA file is configured.
        ASSERT_TRUE(ca.write_ca_file(dir.file("ca.pem")));
        Global* g = Global::get_instance();
        g->set_parameter(ZLUMO_CA_BUNDLE, dir.file("ca.pem"));
        g->set_parameter(ZLUMO_SERVICE_BASE_URL, server.base_url());
        LumoLog::get_instance()->set_write_folder(dir.path() + "/", "");
        LumoLog::get_instance()->set_click_log_url(server.base_url() + "/stat");
        LumoLog::m_bSupport_DebugLog = true;
        // Statistics may be uploaded during any test, so the path gets a reply from the start.
        server.reply("/stat", {200, "{}"});
        ZLumoSDK::get_instance()->set_event_lisner(&app);
    }
    // The order matters. The client is released and the pools are ended first, so no worker can
    // still call app or write a log when the folders are reset. The members, with the server and
    // the temporary folder, are destroyed only after this.
    void TearDown() override {
        ZLumoSDK::get_instance()->release();
        ThreadPoolDispatcher::destory();
        zqs::ZQSpeechSDK::close_log_file();
        LumoLog::m_bSupport_DebugLog = false;
        LumoLog::get_instance()->set_write_folder("", "");
        LumoLog::get_instance()->set_click_log_url("");
        Global* g = Global::get_instance();
        for (const char* key : {ZLUMO_CA_BUNDLE, ZLUMO_SERVICE_BASE_URL, ZLUMO_TTS_SPEED, ZLUMO_EVENT_SERVER_URL}) {
            g->set_parameter(key, std::string());
        }
        DeviceProvider::destroy();
    }
    ZLumo* engine() { return ZLumo::get_instance(); }
    std::string main_log() { return zltest::read_file(dir.file("tarven.log")); }
    // Posts reach the core on the speech SDK's pool.
    bool wait_core(const std::string& name, size_t count) {
        // 2000 rounds of 10 ms give the core about 20 seconds. Running out returns false, so the
        // caller can fail with its own check instead of hanging.
        for (int i = 0; i < 2000; ++i) {
            if (core_named(name).size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Gives the matching records in the order in which they arrived, so tests can address the
    // first or second command by index.
    std::vector<CoreRecord> core_named(const std::string& name) {
        std::vector<CoreRecord> out;
        for (const CoreRecord& r : core_log().all()) {
            if (r.name == name) out.push_back(r);
        }
        return out;
    }

    zltest::TempDir dir;
    zltest::FakeCa ca;
    // The server is built from ca, and members are constructed in the order they are declared, so
    // ca has to stay above it.
    zltest::FakeServer server{ca};
    Application app;
};

TEST_F(MainObject, CommandsAndTheirResults) {
    // Stopping is accepted even with nothing started, unlike the audio command below.
    EXPECT_EQ(0, post(ZLUMO_CMD_STOP));
    // Before the first start the speech commands are refused, as after a cleanup.
    EXPECT_EQ(-1, post(ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER, {}, {{ZLUMO_PARAM_KEY_AUDIORECORDER_PCM_STREAM_DATA, "ab"}}));
    EXPECT_EQ(-1, post(ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER));
    EXPECT_EQ(0, post(ZLUMO_CMD_START, {{ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 0}},
                      {{ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, dir.path() + "/"}}));
    // After the start a length of -1 is refused and logged, while an empty text and a missing
    // parameter are accepted. The last two returned -1 before the start, so the result depends on
    // the state as well as on the data.
    EXPECT_EQ(-1, post(ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER, {{ZLUMO_PARAM_KEY_AUDIORECORDER_PCM_STREAM_DATA, -1}}));
    EXPECT_NE(std::string::npos, main_log().find("语音数据长度不正确"));
    EXPECT_EQ(0, post(ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER, {}, {{ZLUMO_PARAM_KEY_AUDIORECORDER_PCM_STREAM_DATA, ""}}));
    EXPECT_EQ(0, post(ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER));

    ZLumoMessage state;
    state.set_name(ZLUMO_CMD_CHECK_CUR_WORK_STATE);
    // The command writes its answer into the posted message, not into a notice. Because the first
    // value of a key stays, presetting the voice state to 9 hides the real one, while the
    // synthesis state is free to be filled in.
    state.set_parameter(ZLUMO_PARAM_KEY_VOICE_STATE, 9);
    int result = 1;
    ZLumoSDK::get_instance()->post(state, &result);
    EXPECT_EQ(0, result);
    int voice = 0, tts = 0;
    state.get_parameter(ZLUMO_PARAM_KEY_VOICE_STATE, voice);
    state.get_parameter(ZLUMO_PARAM_KEY_TTS_STATE, tts);
    EXPECT_EQ(9, voice);  // the first value stays
    EXPECT_EQ(3, tts);

    EXPECT_EQ(0, post(ZLUMO_CMD_GET_TTS_ENGINE_TYPE));
    // There is no wait here: the notice for this command arrives before the post returns.
    ASSERT_EQ(1u, app.notices().size());
    EXPECT_EQ(ZLUMO_CALLBACK_GET_TTS_ENGINE_TYPE, app.notices()[0].name);
    EXPECT_EQ(0, app.notices()[0].ints[ZLUMO_PARAM_KEY_TTS_ENGINE_TYPE]);

    // Music statistics: only a positive play time is uploaded.
    EXPECT_EQ(0, post(ZLUMO_CMD_STAT_MUSIC_PLAY_TIME, {{ZLUMO_PARAM_KEY_MUSIC_PLAY_TIME, 0}}));
    EXPECT_EQ(0, post(ZLUMO_CMD_STAT_MUSIC_PLAY_TIME, {{ZLUMO_PARAM_KEY_MUSIC_PLAY_TIME, 1500}},
                      {{ZLUMO_PARAM_KEY_MUSIC_LOG_ID, "log-7"}}));
    ASSERT_TRUE(server.wait_for_requests(1));
    // Ending the pools first makes the count final. A second upload, from the play time of 0,
    // could otherwise arrive after the check and go unseen.
    ThreadPoolDispatcher::destory();
    ASSERT_EQ(1u, server.count("/stat"));
    Json::Value record;
    ASSERT_TRUE(parse_json_text(server.requests()[0].body, record));
    EXPECT_EQ(4002, record["type"].asInt());
    EXPECT_EQ("music_play", record["content"]["behavior"].asString());
    EXPECT_EQ(1500, record["content"]["music_startplay_time"].asInt());
    EXPECT_EQ("log-7", record["content"]["logid"].asString());
}

// Every folder parameter, given with its trailing "/" or without it, is joined alike: the
// write folder's files (the client's log, the speech SDK's log, the voice type) land inside
// it, "config.json" is read from the configuration folder and the voices are loaded from the
// resource folder; nothing is written beside a folder under a joined name.
TEST_F(MainObject, WriteFolderNamesTheSpeechLog) {
    ASSERT_EQ(0, mkdir((dir.path() + "/c").c_str(), 0700));
    ASSERT_EQ(0, mkdir((dir.path() + "/r").c_str(), 0700));
    // config.json lies only in /c, apart from the resource folder, so a speed of 7 proves that the
    // configuration folder itself was joined and read.
    ASSERT_TRUE(zltest::write_file(dir.path() + "/c/config.json", "{\"tts_speed\": \"7\"}"));
    // Each pass writes to a folder of its own, /w1 and then /w2, so files from the first pass
    // cannot satisfy the second.
    for (bool slash : {true, false}) {
        SCOPED_TRACE(slash ? "with the slash" : "without the slash");
        auto form = [slash](const std::string& folder) { return slash ? folder + "/" : folder; };
        const std::string written = dir.path() + (slash ? "/w1" : "/w2");
        const std::string with_slash = written + "/";
        ASSERT_EQ(0, mkdir(written.c_str(), 0700));
        core_log().clear();
        // Without this reset the second pass would find the 7 left by the first and pass without
        // reading the file.
        Global::get_instance()->set_parameter(ZLUMO_TTS_SPEED, std::string());
        EXPECT_EQ(0, post(ZLUMO_CMD_SET_WRITE_FILE_CONFIG, {},
                          {{ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_PATH, form(written)},
                           {ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_NAME, "app.log"}}));
        // The folder is kept with its slash whichever form was given, so later code can append a
        // file name directly.
        EXPECT_EQ(with_slash, LumoLog::get_instance()->get_write_folder());
        EXPECT_EQ(0, post(ZLUMO_CMD_START, {{ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 0}},
                          {{ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, form(dir.path() + "/r")},
                           {ZLUMO_PARAM_KEY_SDK_CONFIG_FILE_PATH, form(dir.path() + "/c")}}));
        std::string speed;
        Global::get_instance()->get_parameter(ZLUMO_TTS_SPEED, speed);
        EXPECT_EQ("7", speed) << "config.json was not read from the folder";
        ASSERT_TRUE(wait_core("tts.cmd.load_offline_engine", 1));
        EXPECT_EQ(dir.path() + "/r/zq_etts_text.dat",
                  core_named("tts.cmd.load_offline_engine")[0].texts["tts.param.chinese_text_data.string"]);
        // A line is written so that app.log exists when the loop below looks for it.
        LumoLog::log(LumoLog::LOG_LEVEL_ERROR, "a line for the client's log in " + written);
        for (const char* name : {"speechsdk.log", "app.log", "tts_tone.log"}) {
            EXPECT_EQ(0, access((with_slash + name).c_str(), F_OK)) << name;
            // Joining without the slash would turn /w2 and app.log into /w2app.log beside the
            // folder, and that is the name that must not exist.
            EXPECT_NE(0, access((written + name).c_str(), F_OK)) << name << " beside the folder";
        }
        // The cleanup and the closing of the speech log let the next pass open a new log in its
        // own folder.
        EXPECT_EQ(0, post(ZLUMO_CMD_CLEANUP));
        zqs::ZQSpeechSDK::close_log_file();
    }
    LumoLog::get_instance()->set_write_folder(dir.path() + "/", "");

    // The folder text is taken with its given length, not up to a NUL that may be missing.
    const std::string with_slash = dir.path() + "/w1/";
    ZLumoMessage message;
    message.set_name(ZLUMO_CMD_SET_WRITE_FILE_CONFIG);
    // The buffer reads ".../w1/ignored", but the length covers it only up to the slash, and no NUL
    // stands there. Reading up to the NUL would store the longer path.
    const std::string longer = with_slash + "ignored";
    message.set_parameter(ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_PATH, longer.data(), static_cast<int>(with_slash.size()));
    int result = 1;
    ZLumoSDK::get_instance()->post(message, &result);
    EXPECT_EQ(with_slash, LumoLog::get_instance()->get_write_folder());
}

TEST_F(MainObject, SpeechResultsAndAnswers) {
    // The engine's result methods are called directly, with no speech involved. Their notices come
    // before the calls return, so the test needs no waiting here.
    ZLumo* lumo = engine();
    lumo->voice_recongize_result_error(1310722, "net");
    lumo->voice_recongize_result_error(65538, "bad");
    lumo->voice_wake_up_failed();
    std::vector<Notice> n = app.notices();
    ASSERT_EQ(3u, n.size());
    EXPECT_EQ(10004, n[0].ints[ZLUMO_PARAM_KEY_ERROR_CODE]);
    // The two codes are reported differently: 1310722 becomes the error code 10004 with nothing
    // under the sub code, while 65538 is handed on as the sub code. The 0 read here is also what
    // an absent key gives.
    EXPECT_EQ(0, n[0].ints[ZLUMO_PARAM_KEY_SUB_ERROR_CODE]);
    EXPECT_EQ("语音识别错误信息:code:1310722,desc:net", n[0].texts[ZLUMO_PARAM_KEY_ERROR_DESC]);
    EXPECT_EQ(65538, n[1].ints[ZLUMO_PARAM_KEY_SUB_ERROR_CODE]);
    EXPECT_EQ("唤醒失败", n[2].texts[ZLUMO_PARAM_KEY_ERROR_DESC]);
    app.clear();

    lumo->voice_recongize_result_start();
    // One recognition moves the voice state through 2 at the start, 3 with the first partial text
    // and 4 at the end. The level report in between brings a notice of its own.
    EXPECT_EQ(2, lumo->state_machine().get_voice_state());
    lumo->voice_recongize_result_flush_data("天");
    EXPECT_EQ(3, lumo->state_machine().get_voice_state());
    lumo->voice_recongize_result_meter_level(40);
    lumo->voice_recognize_result_finish("天气", "sp", "c", false);  // no query
    EXPECT_EQ(4, lumo->state_machine().get_voice_state());
    lumo->voice_lumo_service_result_finish("{\"status\":0,\"timeuse\":5}", "sn-1", false);
    n = app.notices();
    // The six are the start, the partial text, the level, the final text, the answer and the
    // closing notice. The answer is followed by 10007, which marks the end of the exchange.
    ASSERT_EQ(6u, n.size());
    EXPECT_EQ(1, n[0].ints[ZLUMO_PARAM_KEY_ASR_STATUS]);
    EXPECT_EQ("天", n[1].texts[ZLUMO_PARAM_KEY_ASR_DATA]);
    EXPECT_EQ(40, n[2].ints[ZLUMO_PARAM_KEY_ASR_METER_LEVEL]);
    EXPECT_EQ(4, n[3].ints[ZLUMO_PARAM_KEY_ASR_STATUS]);
    EXPECT_EQ(ZLUMO_CALLBACK_LUMO, n[4].name);
    EXPECT_EQ("{\"status\":0,\"timeuse\":5}", n[4].texts[ZLUMO_PARAM_KEY_LUMO_SERVER_CONTENT]);
    EXPECT_EQ(ZLUMO_CALLBACK_FINAL, n[5].name);
    EXPECT_EQ(10007, n[5].ints[ZLUMO_PARAM_KEY_ERROR_CODE]);
    EXPECT_NE(std::string::npos, zltest::read_file(dir.file("lumoServiceResult.log"))
                                     .find("lumoServiceContent : {\"status\":0,\"timeuse\":5}\n"));

    // A confirmed answer without "logid" is confirmed with an empty one.
    server.reply("/ws", {200, "{}"});
    // The last argument asks for a confirmation, and that is what sends a request to /ws. The
    // session comes from the answer, sn from the argument, and the answer's client_msg_id goes out
    // as service_id.
    lumo->voice_lumo_service_result_finish("{\"status\":0,\"session_id\":\"s1\",\"client_msg_id\":\"c1\"}", "sn-2", true);
    ASSERT_TRUE(server.wait_for_requests(1));
    Json::Value confirm;
    ASSERT_TRUE(parse_json_text(server.requests()[0].body, confirm));
    EXPECT_EQ("", confirm["logid"].asString());
    EXPECT_EQ("s1", confirm["session_id"].asString());
    EXPECT_EQ("sn-2", confirm["sn"].asString());
    EXPECT_EQ("c1", confirm["service_id"].asString());
    // The log was not cleared, so 8 is the six from before plus the answer and the closing notice
    // of this call.
    EXPECT_EQ(8u, app.notices().size());

    // Without a callback the answer still reaches the side log.
    ZLumoSDK::get_instance()->set_event_lisner(nullptr);
    // This text is not JSON at all and there is nobody to tell, yet it must be written to the side
    // log without a failure. The notice count stays at 8.
    lumo->voice_lumo_service_result_finish("quiet answer", "", false);
    EXPECT_NE(std::string::npos, zltest::read_file(dir.file("lumoServiceResult.log")).find("lumoServiceContent : quiet answer\n"));
    EXPECT_EQ(8u, app.notices().size());
}

TEST_F(MainObject, TextQueriesEndWithTheirNotices) {
    // The replies are used in turn: the first query gets an answer, the second a 200 with an empty
    // body. An empty body counts as a failed query despite the status, hence the 10006 further
    // down.
    server.script("/kessa/ws", {{200, "{\"status\":0,\"answer\":1}"}, {200, ""}});
    EXPECT_EQ(0, post(ZLUMO_CMD_SET_LUMO_REQUEST_QUERY, {}, {{ZLUMO_PARAM_KEY_QUERY_WORDS, "天气"}}));
    ASSERT_TRUE(app.wait_for(2));
    engine()->voice_recognize_result_finish("明天", "sp-2", "cm-2", true);  // the fallback query
    // Five in all: two from the first query, then the text's own notice and the two endings of the
    // failed one.
    ASSERT_TRUE(app.wait_for(5));
    std::vector<Notice> n = app.notices();
    ASSERT_EQ(5u, n.size());
    EXPECT_EQ(ZLUMO_CALLBACK_LUMO, n[0].name);
    EXPECT_EQ("{\"status\":0,\"answer\":1}", n[0].texts[ZLUMO_PARAM_KEY_LUMO_SERVER_CONTENT]);
    EXPECT_EQ(ZLUMO_CALLBACK_FINAL, n[1].name);
    EXPECT_EQ(10007, n[1].ints[ZLUMO_PARAM_KEY_ERROR_CODE]);
    // The fallback query is sent before the text's own notice is given: a query that fails at
    // once may end on its pool thread before that notice comes. Its two notices keep their order.
    std::vector<int> ends;
    size_t texts = 0;
    for (size_t i = 2; i < n.size(); ++i) {
        if (n[i].name == ZLUMO_CALLBACK_ASR) {
            ++texts;
            EXPECT_EQ(4, n[i].ints[ZLUMO_PARAM_KEY_ASR_STATUS]);
            EXPECT_EQ("明天", n[i].texts[ZLUMO_PARAM_KEY_ASR_DATA]);
        } else if (n[i].name == ZLUMO_CALLBACK_FINAL) {
            ends.push_back(n[i].ints[ZLUMO_PARAM_KEY_ERROR_CODE]);
        }
    }
    EXPECT_EQ(1u, texts);
    EXPECT_EQ((std::vector<int>{10006, 10007}), ends);
    auto requests = server.requests();
    ASSERT_EQ(2u, requests.size());
    Json::Value body;
    // The fallback query carries the text, the speech id and the message id it was given. No new
    // id is generated when one exists.
    ASSERT_TRUE(parse_json_text(requests[1].body, body));
    EXPECT_EQ("明天", body["request_query"].asString());
    EXPECT_EQ("sp-2", body["speech_id"].asString());
    EXPECT_EQ("cm-2", body["client_msg_id"].asString());
}

// A query whose transfer fails says why, in the transfer's own words: a refused port and a
// service whose certificate the CA file does not vouch for are told apart.
TEST_F(MainObject, ATextQueryWhoseTransferFailsNamesTheCause) {
    // Nothing listens on this port, so connecting to it fails. The second case fails later, at the
    // certificate: its CA file is well formed but belongs to another authority.
    zltest::ReservedPort refused;
    zltest::FakeCa other;
    ASSERT_TRUE(other.write_ca_file(dir.file("other-ca.pem")));
    struct Case {
        const char* what;
        std::string base_url;
        std::string ca_file;
        std::vector<const char*> any_of;  // one of these words is in the cause
    } cases[] = {
        {"a refused port", refused.base_url(), dir.file("ca.pem"), {"connect", "Connection refused"}},
        {"a certificate of another CA", server.base_url(), dir.file("other-ca.pem"), {"SSL", "certificate"}},
    };
    std::vector<std::string> causes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both settings are changed with the client already in use, so each query has to read them
        // afresh.
        Global::get_instance()->set_parameter(ZLUMO_SERVICE_BASE_URL, c.base_url);
        Global::get_instance()->set_parameter(ZLUMO_CA_BUNDLE, c.ca_file);
        const size_t before = app.notices().size();
        EXPECT_EQ(0, post(ZLUMO_CMD_SET_LUMO_REQUEST_QUERY, {}, {{ZLUMO_PARAM_KEY_QUERY_WORDS, "天气"}}));
        ASSERT_TRUE(app.wait_for(before + 2));
        const std::vector<Notice> n = app.notices();
        // The wait is satisfied by two or more, so the exact size is checked as well: one failure
        // and one end, and no answer notice.
        ASSERT_EQ(before + 2, n.size());
        EXPECT_EQ(10006, n[before].ints.at(ZLUMO_PARAM_KEY_ERROR_CODE));
        EXPECT_EQ(10007, n[before + 1].ints.at(ZLUMO_PARAM_KEY_ERROR_CODE));
        const std::string desc = n[before].texts.at(ZLUMO_PARAM_KEY_ERROR_DESC);
        const std::string prefix = "text query failed: the transfer failed: ";
        EXPECT_EQ(prefix, desc.substr(0, prefix.size())) << desc;
        bool named = false;
        // The cause is worded by the transfer library, so one of several words is enough. The flag
        // stays true once a word was found.
        for (const char* word : c.any_of) named = named || desc.find(word) != std::string::npos;
        EXPECT_TRUE(named) << desc;
        causes.push_back(desc);
    }
    ASSERT_EQ(2u, causes.size());
    // The shared prefix alone would satisfy a weaker test. The two failures have to be
    // distinguishable by their text.
    EXPECT_NE(causes[0], causes[1]);
}

TEST_F(MainObject, AnApplicationCallbackThatThrowsIsLoggedAndEveryNoticeStillComes) {
    server.reply("/kessa/ws", {200, "{\"status\":0,\"answer\":1}"});
    // A std::exception is logged with its what() text. Anything else, such as the int, can only be
    // reported as unknown.
    const struct { int kind; const char* logged; } cases[] = {
        {1, "the application's on_event threw an exception: application broke"},
        {2, "the application's on_event threw an exception of unknown type"},
    };
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // The field is atomic because on_event reads it on a pool thread as well as on this one.
        app.throw_kind = c.kind;
        // On the application's own thread...
        EXPECT_EQ(0, post(ZLUMO_CMD_GET_TTS_ENGINE_TYPE));
        // ... and on a pool thread: the answer and the exchange's end both come, once each.
        EXPECT_EQ(0, post(ZLUMO_CMD_SET_LUMO_REQUEST_QUERY, {}, {{ZLUMO_PARAM_KEY_QUERY_WORDS, "天气"}}));
        ASSERT_TRUE(app.wait_for(seen + 3));
        std::vector<std::string> names = app.names();
        // Three notices come per round, so only the part after the earlier ones is compared:
        // positions 0 to 2 in the first round and 3 to 5 in the second. The order is checked too.
        EXPECT_EQ((std::vector<std::string>{ZLUMO_CALLBACK_GET_TTS_ENGINE_TYPE, ZLUMO_CALLBACK_LUMO, ZLUMO_CALLBACK_FINAL}),
                  std::vector<std::string>(names.begin() + static_cast<long>(seen), names.end()));
        seen += 3;
        // The notice is recorded before the throw, and the log line is written after it, so a test
        // that has seen the notice may still be ahead of the log.
        EXPECT_TRUE(zltest::eventually([&] { return main_log().find(c.logged) != std::string::npos; })) << main_log();
    }
    // The object still serves an application that no longer throws.
    app.throw_kind = 0;
    EXPECT_EQ(0, post(ZLUMO_CMD_SET_LUMO_REQUEST_QUERY, {}, {{ZLUMO_PARAM_KEY_QUERY_WORDS, "天气"}}));
    ASSERT_TRUE(app.wait_for(seen + 2));
    EXPECT_EQ(seen + 2, app.notices().size());
}

TEST_F(MainObject, SynthesisThroughTheCore) {
    // The saved voice type 3 decides what is loaded below: the male voice files, pid 138 and
    // speaker 3.
    ASSERT_TRUE(zltest::write_file(dir.file("tts_tone.log"), "3"));
    TTSManager* tts = TTSManager::get_instance();
    tts->set_tts_resource_file_path(dir.path() + "/res/");
    ASSERT_TRUE(zltest::read_file(dir.file("tts_tone.log")) == "3");
    // Setting the resource path starts the loading, and the commands arrive on another thread. The
    // speed is the fourth and last configuration, so the test waits for that one.
    ASSERT_TRUE(wait_core("tts.cmd.load_config", 4));
    auto reloads = core_named("tts.cmd.reload_offline_engine_data");
    // Two data files belong to the voice, and they are loaded in this order: the general one and
    // then the one ending in _en.
    ASSERT_EQ(2u, reloads.size());
    EXPECT_EQ(dir.path() + "/res/zq_etts_speech_male.dat", reloads[0].texts["tts.param.path_generic.string"]);
    EXPECT_EQ(dir.path() + "/res/zq_etts_speech_male_en.dat", reloads[1].texts["tts.param.path_generic.string"]);
    auto configs = core_named("tts.cmd.load_config");
    ASSERT_EQ(4u, configs.size());  // empty, pid, speaker, speed
    EXPECT_EQ("138", configs[1].texts["tts.param.pid.string"]);
    EXPECT_EQ(3, configs[2].ints["tts.param.speaker.int"]);
    // No speed is set, so the default of 5 is used. A speed that is set but is no number reads as
    // 0 instead, as the switch test shows.
    EXPECT_EQ(5, configs[3].ints["tts.param.speed.int"]);
    auto loads = core_named("tts.cmd.load_offline_engine");
    ASSERT_EQ(1u, loads.size());
    EXPECT_EQ(dir.path() + "/res/zq_etts_text.dat", loads[0].texts["tts.param.chinese_text_data.string"]);

    // A sentence before the first start is refused: nothing would ever tell of it.
    EXPECT_EQ(-1, post(ZLUMO_CMD_TTS_STR, {}, {{ZLUMO_PARAM_KEY_TTS_STR, "你好"}, {ZLUMO_PARAM_KEY_TTS_STRING_INDEX, "6"}}));
    EXPECT_TRUE(core_named("tts.cmd.queue_sentence").empty());
    EXPECT_EQ(0, post(ZLUMO_CMD_START, {{ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 0}},
                      {{ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, dir.path() + "/res/"}}));
    // The index "7" is the application's own label for the sentence and has to come back with
    // every notice of it. The log id goes to the timing record instead.
    EXPECT_EQ(0, post(ZLUMO_CMD_TTS_STR, {}, {{ZLUMO_PARAM_KEY_TTS_STR, "你好"}, {ZLUMO_PARAM_KEY_TTS_STRING_INDEX, "7"},
                                             {ZLUMO_PARAM_KEY_TTS_LOG_ID, "tl-1"}}));
    ASSERT_TRUE(app.wait_for(3));
    std::vector<Notice> n = app.notices();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ZLUMO_CALLBACK_TTS, n[i].name);
        // Status 0, 1 and 2 stand for the core's start, audio and finish, in that order.
        EXPECT_EQ(i, n[i].ints[ZLUMO_PARAM_KEY_TTS_STATUS]);
        EXPECT_EQ("7", n[i].texts[ZLUMO_PARAM_KEY_TTS_STRING_INDEX]);
    }
    EXPECT_EQ("pcm!", n[1].texts[ZLUMO_PARAM_KEY_TTS_AUDIO_DATA]);
    EXPECT_EQ(3, n[1].ints[ZLUMO_PARAM_KEY_TTS_SYNTHESIZE_CHAR_INDEX]);
    // The state moves on the synthesis thread, after the notice may have reached the application.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (engine()->state_machine().get_tts_state() != 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(3, engine()->state_machine().get_tts_state());
    ASSERT_TRUE(server.wait_for_requests(1));
    Json::Value record;
    ASSERT_TRUE(parse_json_text(server.requests()[0].body, record));
    EXPECT_EQ(4000, record["type"].asInt());
    EXPECT_EQ("tts_synthesize", record["content"]["behavior"].asString());
    // The time from queueing to the first audio is at least 1, because the fake core sleeps 3 ms
    // before it sends audio.
    EXPECT_GE(record["content"]["tts_synthesize_time"].asInt(), 1);
    EXPECT_EQ("tl-1", record["content"]["logid"].asString());
    auto queued = core_named("tts.cmd.queue_sentence");
    ASSERT_EQ(1u, queued.size());
    EXPECT_EQ(37u, queued[0].texts["tts.sentence_id.string"].size());  // the instance's 36, then ours

    // A sentence the core refuses ends with FINAL 10001; stop alone queues nothing.
    core_log().refuse_next = true;
    app.clear();
    // The refusal replaces the three synthesis notices by a single closing one, which carries the
    // core's own text and the index, so the application can tell which sentence failed.
    EXPECT_EQ(0, post(ZLUMO_CMD_TTS_STR, {}, {{ZLUMO_PARAM_KEY_TTS_STR, "长"}, {ZLUMO_PARAM_KEY_TTS_STRING_INDEX, "8"}}));
    ASSERT_TRUE(app.wait_for(1));
    n = app.notices();
    EXPECT_EQ(ZLUMO_CALLBACK_FINAL, n[0].name);
    EXPECT_EQ(10001, n[0].ints[ZLUMO_PARAM_KEY_ERROR_CODE]);
    EXPECT_EQ("text too long", n[0].texts[ZLUMO_PARAM_KEY_ERROR_DESC]);
    EXPECT_EQ("8", n[0].texts[ZLUMO_PARAM_KEY_TTS_STRING_INDEX]);
    EXPECT_EQ(0, post(ZLUMO_CMD_TTS_STR, {{ZLUMO_PARAM_KEY_TTS_STOP, 1}}, {{ZLUMO_PARAM_KEY_TTS_STR, ""}}));
    // The two queued sentences are the accepted one and the refused one, so the stop with an empty
    // text added none. It reaches the core as a custom command instead, and one such command in
    // all shows that the earlier sentences sent no stop.
    EXPECT_EQ(2u, core_named("tts.cmd.queue_sentence").size());
    ASSERT_TRUE(wait_core("zqs.cmd.platform.custom.command", 1));
    auto commands = core_named("zqs.cmd.platform.custom.command");
    ASSERT_EQ(1u, commands.size());
    EXPECT_EQ("zqs.cmd.stop", commands[0].texts["zqs.platform.custom.command.name.string"]);
}

// The synthesis instance outlives the client: a sentence it delivers after the release (its
// first audio uploads a timing record) starts no transfer and finds no pool that went.
TEST_F(MainObject, ASynthesisDeliveredAfterTheReleasePostsNothing) {
    ASSERT_TRUE(zltest::write_file(dir.file("tts_tone.log"), "3"));
    TTSManager* tts = TTSManager::get_instance();
    tts->set_tts_resource_file_path(dir.path() + "/res/");
    ASSERT_TRUE(wait_core("tts.cmd.load_config", 4));
    ZLumoSDK::get_instance()->release();

    // The sentence goes straight to the synthesis manager, since the client that would pass it on
    // has been released.
    tts->send_voice_text_to_tts_engine("你好", "9");
    ASSERT_TRUE(wait_core("tts.cmd.queue_sentence", 1));
    // The record is made (and logged) on the synthesis thread before it is posted.
    bool made = false;
    // The log line is the sign that the record was made, so the checks that follow do not pass
    // merely because the synthesis was slow.
    for (int i = 0; i < 2000 && !made; ++i) {
        made = main_log().find("\"behavior\" : \"tts_synthesize\"") != std::string::npos;
        if (!made) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(made) << main_log();
    // A pool without workers means the upload was dropped when it was posted, not left waiting to
    // be sent.
    EXPECT_EQ(0u, ThreadPoolDispatcher::get_instance()->get_thread_pool("HTTP")->worker_count());
    // Ending the pools rules out a late transfer, so the count of 0 is final.
    ThreadPoolDispatcher::destory();
    EXPECT_EQ(0u, server.count("/stat"));

    // A client made again takes work as before.
    ZLumoSDK::get_instance()->set_event_lisner(&app);
    EXPECT_EQ(0, post(ZLUMO_CMD_STAT_MUSIC_PLAY_TIME, {{ZLUMO_PARAM_KEY_MUSIC_PLAY_TIME, 1500}}));
    ASSERT_TRUE(server.wait_for_requests(1));
    // Exactly one request shows that the new client uploads again and that the earlier dropped
    // record was not sent after all.
    EXPECT_EQ(1u, server.count("/stat"));
}

// A cleanup posted from inside a delivery waits for its turn on the speech command worker; a
// release that comes first drops it unrun, and still ends.
class BusyUntilCanceled : public Task {
public:
    // Occupies its worker until somebody cancels it, checking every millisecond. A release that
    // did not cancel running tasks would wait for it forever.
    void run() override {
        while (!get_canceled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST_F(MainObject, ReleaseEndsWithASpeechCommandStillQueued) {
    // The worker has to be busy before the cleanup is posted, otherwise the cleanup could run at
    // once and the release would find nothing queued.
    ASSERT_TRUE(ThreadPoolDispatcher::post("SPEECH_COMMANDS", new BusyUntilCanceled, 1));
    {
        // While this object lives, the thread counts as being inside a delivery, so the cleanup is
        // queued and the post returns 0 without waiting. The block ends before the release, which
        // must not look like a call from a delivery.
        SpeechListenerScope delivery;  // as a speech SDK delivery does
        EXPECT_EQ(0, post(ZLUMO_CMD_CLEANUP));
    }
    // The release runs on a thread of its own so that this one can give up after 60 seconds.
    auto released = std::async(std::launch::async, [] { ZLumoSDK::get_instance()->release(); });
    if (released.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the release waits for the speech command it dropped";
        // _exit does not flush the standard streams, so the failure text would be lost without
        // this. A normal return is no way out either, because the destructor of a future from
        // std::async waits for its thread.
        fflush(stdout);
        _exit(1);  // the release never returns: nothing else can end this program
    }
    // A client made again takes commands as before.
    ZLumoSDK::get_instance()->set_event_lisner(&app);
    // The client works again after the dropped command: a request gets its notice, and exactly
    // one.
    EXPECT_EQ(0, post(ZLUMO_CMD_GET_TTS_ENGINE_TYPE));
    EXPECT_EQ(1u, app.notices().size());
}

TEST_F(MainObject, VoiceFileAndSwitches) {
    TTSManager* tts = TTSManager::get_instance();
    // The file's text is read as a leading number, so "2abc" is 2. Values outside the known
    // voices, such as 9 and -2, and an empty file fall back to 0.
    struct Case {
        const char* file;
        int type;
    } cases[] = {{"3", 3}, {"9", 0}, {"-2", 0}, {"2abc", 2}, {"", 0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(zltest::write_file(dir.file("tts_tone.log"), c.file));
        EXPECT_EQ(c.type, tts->get_curr_tts_engine_type()) << c.file;
    }
    unlink(dir.file("tts_tone.log").c_str());
    // A missing file is treated like an empty one.
    EXPECT_EQ(0, tts->get_curr_tts_engine_type());

    ASSERT_TRUE(zltest::write_file(dir.file("tts_tone.log"), "2"));
    // The two calls treat an unknown type differently. Switching to 7 is ignored: no command is
    // sent and the file keeps its 2. Setting the voice type to 7 falls back to 0, saves that and
    // loads speaker 0.
    tts->switch_tts_engine_type(7);
    EXPECT_TRUE(core_log().all().empty());
    EXPECT_EQ("2", zltest::read_file(dir.file("tts_tone.log")));
    tts->set_tts_engine_voice_type(7);
    EXPECT_EQ("0", zltest::read_file(dir.file("tts_tone.log")));
    ASSERT_TRUE(wait_core("tts.cmd.load_config", 1));
    EXPECT_EQ(0, core_named("tts.cmd.load_config").at(0).ints["tts.param.speaker.int"]);

    for (const char* speed : {"8", "x"}) {
        // Without clearing, the wait for four configurations would count those of the previous
        // pass.
        core_log().clear();
        Global::get_instance()->set_parameter(ZLUMO_TTS_SPEED, std::string(speed));
        // An empty folder stands for ./resources/, as the path checked below shows.
        tts->load_voice_synthesize_engine("");
        ASSERT_TRUE(wait_core("tts.cmd.load_config", 4));
        auto configs = core_named("tts.cmd.load_config");
        ASSERT_FALSE(configs.empty());
        // The speed is sent last, so back() is the speed configuration. "x" is read as a number
        // and gives 0, not the default 5.
        EXPECT_EQ(speed[0] == '8' ? 8 : 0, configs.back().ints["tts.param.speed.int"]);
        EXPECT_EQ("./resources/zq_etts_text.dat",
                  core_named("tts.cmd.load_offline_engine").at(0).texts["tts.param.chinese_text_data.string"]);
    }
}

TEST_F(MainObject, ApplicationRequests) {
    // The reply echoes the method, one header and the body, so the notice alone shows what the
    // service received.
    server.on("/app", [](const zltest::FakeRequest& r) {
        return zltest::FakeReply{200, r.method + " " + r.header("X-A") + " " + r.body};
    });
    server.reply("/kessa/ws", {200, "event ok"});
    EXPECT_EQ(0, post(ZLUMO_CMD_DO_HTTP_REQUEST, {},
                      {{ZLUMO_PARAM_KEY_HTTP_REQUEST_URL, server.base_url() + "/app"},
                       {ZLUMO_PARAM_KEY_HTTP_REQUEST_METHOD, "PATCH"},
                       {ZLUMO_PARAM_KEY_HTTP_REQUEST_HEADERS, "{\"X-A\":\"secret-1\"}"}}));
    ASSERT_TRUE(app.wait_for(1));
    // PATCH was asked for and GET was sent, so a method that is not supported falls back to GET.
    // Nothing follows the last space because the request had no body.
    EXPECT_EQ("GET secret-1 ", app.notices()[0].texts[ZLUMO_PARAM_KEY_HTTP_RESPONSE]);
    EXPECT_EQ(2, app.notices()[0].ints[ZLUMO_PARAM_KEY_HTTP_REQUEST_TYPE]);

    // With no parameters at all the command is taken as request type 0 and goes to the event
    // service. Type 2 above is what an application's own URL is reported as.
    EXPECT_EQ(0, post(ZLUMO_CMD_SEND_HTTP_REQUEST));
    ASSERT_TRUE(app.wait_for(2));
    EXPECT_EQ("event ok", app.notices()[1].texts[ZLUMO_PARAM_KEY_HTTP_RESPONSE]);
    EXPECT_EQ(0, app.notices()[1].ints[ZLUMO_PARAM_KEY_HTTP_REQUEST_TYPE]);
    ASSERT_EQ(1u, server.count("/kessa/ws"));

    // An event body is wrapped; the log leaves the credentials out.
    Global::get_instance()->set_parameter(ZLUMO_APPKEY, std::string("key-9"));
    // The application's JSON does not go out as it is: it is placed under device_event inside a
    // full request with the ids and credentials from the settings.
    EXPECT_EQ(0, post(ZLUMO_CMD_SEND_HTTP_REQUEST, {{ZLUMO_PARAM_KEY_HTTP_REQUEST_TYPE, 0}},
                      {{ZLUMO_PARAM_KEY_HTTP_REQUEST_BODY, "{\"header\":{\"name\":\"X\"}}"},
                       {ZLUMO_PARAM_KEY_CLIENT_MSG_ID, "cm-9"}}));
    ASSERT_TRUE(app.wait_for(3));
    Json::Value event;
    std::string event_text;
    for (const auto& r : server.requests()) {
        // The earlier request of type 0 carried no body, so the check for a non-empty one picks
        // the wrapped event.
        if (r.path == "/kessa/ws" && !r.body.empty()) event_text = r.body;
    }
    ASSERT_TRUE(parse_json_text(event_text, event));
    EXPECT_EQ("cm-9", event["client_msg_id"].asString());
    EXPECT_EQ("X", event["device_event"]["header"]["name"].asString());
    EXPECT_EQ("key-9", event["appkey"].asString());
    // The key was found in the request that was sent and must be absent from the log, while the
    // line about the request itself has to be there.
    EXPECT_EQ(std::string::npos, main_log().find("key-9"));
    EXPECT_NE(std::string::npos, main_log().find("ZLumo Events http request: "));
    Global::get_instance()->set_parameter(ZLUMO_APPKEY, std::string());

    // Failures end with a notice too: a request type without a URL, and a token request to a
    // closed port (the text form).
    EXPECT_EQ(0, post(ZLUMO_CMD_SEND_HTTP_REQUEST, {{ZLUMO_PARAM_KEY_HTTP_REQUEST_TYPE, 5}}));
    ASSERT_TRUE(app.wait_for(4));
    EXPECT_EQ(5, app.notices()[3].ints[ZLUMO_PARAM_KEY_HTTP_REQUEST_TYPE]);
    EXPECT_EQ(0, app.notices()[3].ints[ZLUMO_PARAM_KEY_HTTP_RESPONSE_SUCCESS]);
    zltest::ReservedPort gone;
    const std::string closed = gone.base_url("http") + "/x";
    EXPECT_EQ(0, post(ZLUMO_CMD_DO_HTTP_REQUEST, {},
                      {{ZLUMO_PARAM_KEY_HTTP_REQUEST_URL, closed}, {ZLUMO_PARAM_KEY_HTTP_REQUEST_TOKEN, "tk"}}));
    ASSERT_TRUE(app.wait_for(5));
    EXPECT_EQ(0, app.notices()[4].ints[ZLUMO_PARAM_KEY_HTTP_RESPONSE_SUCCESS]);
    // The text of the error is not compared, only its presence, because it depends on the
    // transfer.
    EXPECT_FALSE(app.notices()[4].texts[ZLUMO_PARAM_KEY_HTTP_RESPONSE_ERR_MSG].empty());
}

// A reply's body reaches the application byte for byte, with a token (its body key) and
// without (the reply key): a picture is no text to repair.
TEST_F(MainObject, ApplicationRequestsHandBinaryBodiesBackExact) {
    const char raw[] = "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\xff\xfe\x80\xc0";
    // The zero bytes inside the literal would end a plain text, so the length comes from the
    // array, less the NUL the compiler adds. The byte 0xff cannot occur in UTF-8, so any repair of
    // the text would change the data.
    const std::string png(raw, sizeof raw - 1);
    server.reply("/picture", {200, png});
    EXPECT_EQ(0, post(ZLUMO_CMD_DO_HTTP_REQUEST, {},
                      {{ZLUMO_PARAM_KEY_HTTP_REQUEST_URL, server.base_url() + "/picture"},
                       {ZLUMO_PARAM_KEY_HTTP_REQUEST_TOKEN, "tok-1"}}));
    ASSERT_TRUE(app.wait_for(1));
    // Giving a token changes the form of the notice: the body comes under the body key together
    // with the token. The request without a token below gets the same bytes under the reply key.
    EXPECT_EQ(png, app.notices()[0].texts[ZLUMO_PARAM_KEY_HTTP_RESPONSE_BODY]);
    EXPECT_EQ("tok-1", app.notices()[0].texts[ZLUMO_PARAM_KEY_HTTP_RESPONSE_TOKEN]);
    EXPECT_EQ(1, app.notices()[0].ints[ZLUMO_PARAM_KEY_HTTP_RESPONSE_SUCCESS]);
    EXPECT_EQ(0, post(ZLUMO_CMD_DO_HTTP_REQUEST, {}, {{ZLUMO_PARAM_KEY_HTTP_REQUEST_URL, server.base_url() + "/picture"}}));
    ASSERT_TRUE(app.wait_for(2));
    EXPECT_EQ(png, app.notices()[1].texts[ZLUMO_PARAM_KEY_HTTP_RESPONSE]);
}

TEST_F(MainObject, DeviceInformationChangesOnlyWhatItCarries) {
    EXPECT_EQ(0, post(ZLUMO_DEVICE_INFO, {{ZLUMO_DEVICE_VOLUME, 30}, {ZLUMO_DEVICE_CHARGE_LEVEL, 80}, {ZLUMO_DEVICE_MUTE, 1}},
                      {{ZLUMO_DEVICE_NAME, "first"}}));
    // The speaker is added after the first message, so what that message carried went into the
    // settings before any device existed. The volume is posted once more, but the mute is not.
    DeviceProvider::get_instance()->add_device(DEVICE_SPEAKER);
    EXPECT_EQ(0, post(ZLUMO_DEVICE_INFO, {{ZLUMO_DEVICE_VOLUME, 30}}));
    EXPECT_EQ(0, post(ZLUMO_DEVICE_INFO, {}, {{ZLUMO_DEVICE_NAME, "speaker-1"}}));
    Global* g = Global::get_instance();
    // The values were posted as numbers and are read back as texts. Charging was in none of the
    // messages, and charge level and mute have to survive the two later ones.
    std::string name, volume, level, mute, charging = "unset";
    g->get_parameter(ZLUMO_DEVICE_NAME, name);
    g->get_parameter(ZLUMO_DEVICE_VOLUME, volume);
    g->get_parameter(ZLUMO_DEVICE_CHARGE_LEVEL, level);
    g->get_parameter(ZLUMO_DEVICE_MUTE, mute);
    EXPECT_EQ("speaker-1", name);
    EXPECT_EQ("30", volume);
    EXPECT_EQ("80", level);
    EXPECT_EQ("1", mute);
    std::string status;
    DeviceProvider::get_instance()->get_device_status(status);
    Json::Value v;
    ASSERT_TRUE(parse_json_text(status, v));
    EXPECT_EQ(30, v["Speaker"]["volume"].asInt());
    // No message since the speaker was added carried the mute, so the device must have it from the
    // value stored earlier.
    EXPECT_TRUE(v["Speaker"]["muted"].asBool());

    // The stored volume and the device's part ways here: the settings keep "30", while the speaker
    // reports 0. A mute of 0 is a real value and switches the mute off, so it must not be taken as
    // absent.
    EXPECT_EQ(0, post(ZLUMO_DEVICE_INFO, {{ZLUMO_DEVICE_VOLUME, -4}, {ZLUMO_DEVICE_MUTE, 0}}));
    g->get_parameter(ZLUMO_DEVICE_VOLUME, volume);
    EXPECT_EQ("30", volume);  // a negative volume is not stored
    DeviceProvider::get_instance()->get_device_status(status);
    ASSERT_TRUE(parse_json_text(status, v));
    EXPECT_EQ(0, v["Speaker"]["volume"].asInt());
    EXPECT_FALSE(v["Speaker"]["muted"].asBool());
    // The fixture does not reset these keys, so the test has to, or the next test would start with
    // a named speaker.
    for (const char* key : {ZLUMO_DEVICE_NAME, ZLUMO_DEVICE_VOLUME, ZLUMO_DEVICE_CHARGE_LEVEL, ZLUMO_DEVICE_MUTE}) {
        g->set_parameter(key, std::string());
    }
}

TEST_F(MainObject, CleanupRefusesSpeechCommandsUntilStart) {
    // A cleanup with nothing started is accepted and leaves the speech commands refused, just like
    // the state before the first start.
    EXPECT_EQ(0, post(ZLUMO_CMD_CLEANUP));
    EXPECT_EQ(-1, post(ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER, {}, {{ZLUMO_PARAM_KEY_AUDIORECORDER_PCM_STREAM_DATA, "ab"}}));
    EXPECT_EQ(-1, post(ZLUMO_CMD_TTS_STR, {}, {{ZLUMO_PARAM_KEY_TTS_STR, "x"}}));
    EXPECT_EQ(0, post(ZLUMO_CMD_STOP));
    EXPECT_EQ(0, post(ZLUMO_CMD_START, {{ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 0}},
                      {{ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, dir.path() + "/"},
                       {ZLUMO_PARAM_KEY_SDK_CONFIG_FILE_PATH, dir.path() + "/"},
                       {ZLUMO_PARAM_KEY_SUPPORTED_CONTENT_TYPE, "{\"audio\":true}"}}));
    std::string types;
    Global::get_instance()->get_parameter(ZLUMO_PARAM_KEY_SUPPORTED_CONTENT_TYPE, types);
    // The content types are stored as the text given. They are interpreted only when a request is
    // built.
    EXPECT_EQ("{\"audio\":true}", types);
    Global::get_instance()->set_parameter(ZLUMO_PARAM_KEY_SUPPORTED_CONTENT_TYPE, std::string());
    // The provider exists between start and cleanup: it is present here and null again at the end
    // of the test.
    EXPECT_NE(nullptr, engine()->state_machine().provider());
    EXPECT_EQ(0, post(ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER, {}, {{ZLUMO_PARAM_KEY_AUDIORECORDER_PCM_STREAM_DATA, "ab"}}));
    EXPECT_EQ(0, post(ZLUMO_CMD_CLEANUP));
    EXPECT_EQ(nullptr, engine()->state_machine().provider());
}

// Text parameters are NUL-ended texts: a length that counts the NUL (strlen + 1) or a whole
// buffer's size gives the same text as the exact length, and nothing after a NUL is used.
TEST_F(MainObject, TextParametersEndAtTheirFirstNul) {
    ASSERT_TRUE(zltest::write_file(dir.file("config.json"), "{\"tts_speed\": \"7\"}"));
    const std::string folder = dir.path() + "/";
    struct Form {
        const char* name;
        // A function without captures that dresses up the text. The form that fills a whole buffer
        // pads to 256 bytes, so the text has to be shorter than that, or the subtraction would
        // wrap round. The explicit 12 in the last form counts its leading NUL, at which a plain
        // literal would end.
        std::string (*of)(const std::string&);
    } forms[] = {
        {"exact length", [](const std::string& t) { return t; }},
        {"length with the NUL", [](const std::string& t) { return t + std::string(1, '\0'); }},
        {"whole buffer", [](const std::string& t) { return t + std::string(256 - t.size(), '\0'); }},
        {"text after a NUL", [](const std::string& t) { return t + std::string("\0/elsewhere/", 12); }},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        // Emptied in every pass, so that the 7 below comes from this pass's reading of the file.
        Global::get_instance()->set_parameter(ZLUMO_TTS_SPEED, std::string());
        EXPECT_EQ(0, post(ZLUMO_CMD_START, {{ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 0}},
                          {{ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, f.of(folder)},
                           {ZLUMO_PARAM_KEY_SDK_CONFIG_FILE_PATH, f.of(folder)}}));
        std::string speed;
        Global::get_instance()->get_parameter(ZLUMO_TTS_SPEED, speed);
        EXPECT_EQ("7", speed) << "config.json was not read from " << folder;

        EXPECT_EQ(0, post(ZLUMO_CMD_SET_WRITE_FILE_CONFIG, {}, {{ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_PATH, f.of(folder)}}));
        EXPECT_EQ(folder, LumoLog::get_instance()->get_write_folder());
        zqs::ZQSpeechSDK::close_log_file();
    }
    EXPECT_EQ(0, post(ZLUMO_CMD_CLEANUP));

    // A text query: the service is asked the text up to the NUL, however long the length says.
    server.reply("/kessa/ws", {200, "{\"status\":0}"});
    const std::string query = "天气";
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        // The log starts empty for each form, so the wait for two notices covers this query's
        // answer and end and not those of the one before.
        app.clear();
        EXPECT_EQ(0, post(ZLUMO_CMD_SET_LUMO_REQUEST_QUERY, {}, {{ZLUMO_PARAM_KEY_QUERY_WORDS, f.of(query)}}));
        ASSERT_TRUE(app.wait_for(2));
    }
    std::vector<std::string> asked;
    for (const auto& r : server.requests()) {
        Json::Value body;
        if (r.path == "/kessa/ws" && parse_json_text(r.body, body)) asked.push_back(body["request_query"].asString());
    }
    // Every form must have produced the same clean query: four forms, four times the same text.
    EXPECT_EQ(asked, std::vector<std::string>(std::size(forms), query));
    // A text that is only a NUL is no text: nothing is asked.
    EXPECT_EQ(0, post(ZLUMO_CMD_SET_LUMO_REQUEST_QUERY, {}, {{ZLUMO_PARAM_KEY_QUERY_WORDS, std::string(1, '\0')}}));
    // Nothing signals a request that is not made, so the test allows 200 ms for a wrong one to
    // show before it counts again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(std::size(forms), server.count("/kessa/ws"));
}

// Every pointer parameter of the commands, with a zero byte inside: a text ends at it (what
// follows is not used), bytes (the request bodies) are taken whole with their exact length.
TEST_F(MainObject, EveryParameterWithAZeroByteInside) {
    // The length is 12: the NUL and the eleven characters after it. If these were used, paths,
    // names and ids would all come out visibly wrong.
    const std::string tail("\0/elsewhere/", 12);
    // Thirteen bytes: seven of JSON, then six that include a zero byte in the middle and another
    // at the very end. Both must arrive, so neither stopping at a NUL nor trimming the end would
    // pass.
    const std::string body("{\"a\":1}\0\x01\x02zz\0", 13);  // bytes: all of them are sent
    server.on("/app", [](const zltest::FakeRequest&) { return zltest::FakeReply{200, "app ok"}; });
    server.reply("/kessa/ws", {200, "{\"status\":0}"});
    server.reply("/kessa/events/Index/clock", {200, "alarm ok"});
    server.reply("/kessa/device/getauth", {500, ""});
    ASSERT_EQ(0, mkdir((dir.path() + "/r").c_str(), 0700));
    // The file names the same statistics address as the fixture does, so the rows that read it
    // leave the uploads on this test's server.
    ASSERT_TRUE(zltest::write_file(dir.file("config.json"),
                                   "{\"tts_speed\": \"7\", \"clicklog_url\": \"" + server.base_url() + "/stat\"}"));
    // The synthesis rows need a started client, since their command is refused before a start.
    ASSERT_EQ(0, post(ZLUMO_CMD_START, {{ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 0}},
                      {{ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, dir.path() + "/"}}));
    // Gives the latest request on a path, as the same path is used by several rows. Without a
    // match it is a default request, whose empty fields then fail the caller's comparison.
    auto last_request = [&](const std::string& path) {
        zltest::FakeRequest last;
        for (const auto& r : server.requests()) {
            if (r.path == path) last = r;
        }
        return last;
    };
    // Polls for up to about 20 seconds. The count is compared with a number the row took
    // beforehand, because earlier rows add to the same path.
    auto wait_request = [&](const std::string& path, size_t count) {
        for (int i = 0; i < 2000 && server.count(path) < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return server.count(path) >= count;
    };
    // The HTTP notice of the row's own request (notices of the rows before may still come).
    auto http_notice = [&]() {
        // The predicate fills this through the captured reference. If the wait runs out, the
        // failure is recorded and an empty notice goes back, so the caller's checks fail as well
        // instead of crashing.
        Notice found;
        EXPECT_TRUE(app.wait_until(20, [&](const std::vector<Notice>& notices) {
            for (const Notice& n : notices) {
                if (n.name == ZLUMO_CALLBACK_HTTP_RESPONSE) {
                    found = n;
                    return true;
                }
            }
            return false;
        }));
        return found;
    };
    auto setting = [](const char* key) {
        std::string value;
        Global::get_instance()->get_parameter(key, value);
        return value;
    };
    struct Row {
        const char* command;
        const char* key;
        // Used only for the trace text. Whether a value is cut or sent whole is checked inside
        // run.
        bool bytes;
        std::function<void()> run;  // posts the command with the key's value and checks its use
    };
    // The rows run from top to bottom and are not independent: the first moves the write folder
    // into /r and the second brings it back. The lambdas hold references to the locals above, so
    // they are valid only inside this test.
    const std::vector<Row> rows = {
        {ZLUMO_CMD_SET_WRITE_FILE_CONFIG, ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_PATH, false, [&] {
             EXPECT_EQ(0, post(ZLUMO_CMD_SET_WRITE_FILE_CONFIG, {}, {{ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_PATH, dir.path() + "/r/" + tail}}));
             EXPECT_EQ(dir.path() + "/r/", LumoLog::get_instance()->get_write_folder());
             zqs::ZQSpeechSDK::close_log_file();
         }},
        {ZLUMO_CMD_SET_WRITE_FILE_CONFIG, ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_NAME, false, [&] {
             EXPECT_EQ(0, post(ZLUMO_CMD_SET_WRITE_FILE_CONFIG, {},
                               {{ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_PATH, dir.path() + "/"},
                                {ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_NAME, "named.log" + tail}}));
             zqs::ZQSpeechSDK::close_log_file();
             // Logging a line makes the file appear, and its name shows whether the part after the
             // NUL was left out.
             LumoLog::log(LumoLog::LOG_LEVEL_ERROR, "a line for the named log");
             EXPECT_TRUE(zltest::file_exists(dir.file("named.log")));
             EXPECT_EQ(0, post(ZLUMO_CMD_SET_WRITE_FILE_CONFIG, {}, {{ZLUMO_PARAM_KEY_LOCAL_WRITE_FILE_PATH, dir.path() + "/"}}));
             zqs::ZQSpeechSDK::close_log_file();
         }},
        {ZLUMO_CMD_START, ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, false, [&] {
             core_log().clear();
             EXPECT_EQ(0, post(ZLUMO_CMD_START, {{ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 0}},
                               {{ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, dir.path() + "/r/" + tail}}));
             // A load an earlier start asked for may still come after the clear: the row's own
             // load is the one that names its folder.
             const std::string want = dir.path() + "/r/zq_etts_text.dat";
             const auto loaded = [&] {
                 for (auto& c : core_named("tts.cmd.load_offline_engine"))
                     if (c.texts["tts.param.chinese_text_data.string"] == want) return true;
                 return false;
             };
             // Each round waits for one load more than the last, first 1, then 2, and looks again
             // for the row's own folder. It ends when that is found or when a wait runs out, and
             // the check below tells which.
             for (size_t n = 1; !loaded() && wait_core("tts.cmd.load_offline_engine", n); ++n) {
             }
             EXPECT_TRUE(loaded()) << want;
         }},
        {ZLUMO_CMD_START, ZLUMO_PARAM_KEY_SDK_CONFIG_FILE_PATH, false, [&] {
             // The speed is emptied first, so the 7 can only come from the folder given in this
             // row.
             Global::get_instance()->set_parameter(ZLUMO_TTS_SPEED, std::string());
             EXPECT_EQ(0, post(ZLUMO_CMD_START, {{ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 0}},
                               {{ZLUMO_PARAM_KEY_SDK_CONFIG_FILE_PATH, dir.path() + "/" + tail}}));
             EXPECT_EQ("7", setting(ZLUMO_TTS_SPEED));
         }},
        {ZLUMO_CMD_START, ZLUMO_PARAM_KEY_SUPPORTED_CONTENT_TYPE, false, [&] {
             EXPECT_EQ(0, post(ZLUMO_CMD_START, {{ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 0}},
                               {{ZLUMO_PARAM_KEY_SUPPORTED_CONTENT_TYPE, "{\"audio\":true}" + tail}}));
             EXPECT_EQ("{\"audio\":true}", setting(ZLUMO_PARAM_KEY_SUPPORTED_CONTENT_TYPE));
             Global::get_instance()->set_parameter(ZLUMO_PARAM_KEY_SUPPORTED_CONTENT_TYPE, std::string());
         }},
        {ZLUMO_CMD_SET_LUMO_REQUEST_QUERY, ZLUMO_PARAM_KEY_QUERY_WORDS, false, [&] {
             const size_t before = server.count("/kessa/ws");
             EXPECT_EQ(0, post(ZLUMO_CMD_SET_LUMO_REQUEST_QUERY, {}, {{ZLUMO_PARAM_KEY_QUERY_WORDS, "天气" + tail}}));
             ASSERT_TRUE(wait_request("/kessa/ws", before + 1));
             Json::Value asked;
             ASSERT_TRUE(parse_json_text(last_request("/kessa/ws").body, asked));
             EXPECT_EQ("天气", asked["request_query"].asString());
             // Both notices of the query are awaited here so that they do not drop into the next
             // row's log after it has been cleared.
             EXPECT_TRUE(app.wait_until(20, [](const std::vector<Notice>& n) { return n.size() >= 2; }));
         }},
        {ZLUMO_CMD_TTS_STR, ZLUMO_PARAM_KEY_TTS_LOG_ID, false, [&] {
             EXPECT_EQ(0, post(ZLUMO_CMD_TTS_STR, {},
                               {{ZLUMO_PARAM_KEY_TTS_STR, "你好"}, {ZLUMO_PARAM_KEY_TTS_STRING_INDEX, "8"},
                                {ZLUMO_PARAM_KEY_TTS_LOG_ID, "tl-1" + tail}}));
             // The three notices say the sentence is through, but the upload of its timing record
             // runs separately and is polled for below.
             ASSERT_TRUE(app.wait_until(20, [](const std::vector<Notice>& n) { return n.size() >= 3; }));
             // The sentence's timing record names its log id.
             std::string logid;
             for (int i = 0; i < 2000 && logid.empty(); ++i) {
                 for (const auto& r : server.requests()) {
                     Json::Value record;
                     if (r.path == "/stat" && parse_json_text(r.body, record) && record["type"].asInt() == 4000)
                         logid = record["content"]["logid"].asString();
                 }
                 if (logid.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
             }
             EXPECT_EQ("tl-1", logid);
         }},
        {ZLUMO_CMD_TTS_STR, ZLUMO_PARAM_KEY_TTS_STR, false, [&] {
             core_log().clear();
             EXPECT_EQ(0, post(ZLUMO_CMD_TTS_STR, {}, {{ZLUMO_PARAM_KEY_TTS_STR, "你好" + tail}, {ZLUMO_PARAM_KEY_TTS_STRING_INDEX, "1"}}));
             // The row shows that text with a zero byte inside is still queued as a sentence and
             // runs through to its three notices.
             ASSERT_TRUE(wait_core("tts.cmd.queue_sentence", 1));
             EXPECT_TRUE(app.wait_until(20, [](const std::vector<Notice>& n) { return n.size() >= 3; }));
         }},
        {ZLUMO_CMD_TTS_STR, ZLUMO_PARAM_KEY_TTS_STRING_INDEX, false, [&] {
             EXPECT_EQ(0, post(ZLUMO_CMD_TTS_STR, {}, {{ZLUMO_PARAM_KEY_TTS_STR, "你好"}, {ZLUMO_PARAM_KEY_TTS_STRING_INDEX, "7" + tail}}));
             ASSERT_TRUE(app.wait_until(20, [](const std::vector<Notice>& n) { return n.size() >= 3; }));
             // at() throws when a notice lacks the index, so each one has to carry it, cut at the
             // NUL.
             for (const Notice& n : app.notices()) EXPECT_EQ("7", n.texts.at(ZLUMO_PARAM_KEY_TTS_STRING_INDEX));
         }},
        {ZLUMO_CMD_DO_HTTP_REQUEST, ZLUMO_PARAM_KEY_HTTP_REQUEST_URL, false, [&] {
             const size_t before = server.count("/app");
             EXPECT_EQ(0, post(ZLUMO_CMD_DO_HTTP_REQUEST, {}, {{ZLUMO_PARAM_KEY_HTTP_REQUEST_URL, server.base_url() + "/app" + tail}}));
             http_notice();
             // The path is counted exactly, so a URL that kept its tail would reach another path
             // and leave this count unchanged.
             EXPECT_EQ(before + 1, server.count("/app"));
         }},
        {ZLUMO_CMD_DO_HTTP_REQUEST, ZLUMO_PARAM_KEY_HTTP_REQUEST_METHOD, false, [&] {
             EXPECT_EQ(0, post(ZLUMO_CMD_DO_HTTP_REQUEST, {},
                               {{ZLUMO_PARAM_KEY_HTTP_REQUEST_URL, server.base_url() + "/app"},
                                {ZLUMO_PARAM_KEY_HTTP_REQUEST_METHOD, "DELETE" + tail}}));
             http_notice();
             // DELETE is passed on as it is, unlike PATCH in the earlier test. With the tail
             // attached the name would not have been recognised.
             EXPECT_EQ("DELETE", last_request("/app").method);
         }},
        {ZLUMO_CMD_DO_HTTP_REQUEST, ZLUMO_PARAM_KEY_HTTP_REQUEST_HEADERS, false, [&] {
             EXPECT_EQ(0, post(ZLUMO_CMD_DO_HTTP_REQUEST, {},
                               {{ZLUMO_PARAM_KEY_HTTP_REQUEST_URL, server.base_url() + "/app"},
                                {ZLUMO_PARAM_KEY_HTTP_REQUEST_HEADERS, "{\"X-A\":\"v-1\"}" + tail}}));
             http_notice();
             EXPECT_EQ("v-1", last_request("/app").header("X-A"));
         }},
        {ZLUMO_CMD_DO_HTTP_REQUEST, ZLUMO_PARAM_KEY_HTTP_REQUEST_BODY, true, [&] {
             for (const char* method : {"POST", "PUT"}) {
                 SCOPED_TRACE(method);
                 // Cleared for each method, or the wait for the PUT notice would be satisfied by
                 // the one from POST.
                 app.clear();
                 const size_t before = server.count("/app");
                 EXPECT_EQ(0, post(ZLUMO_CMD_DO_HTTP_REQUEST, {},
                                   {{ZLUMO_PARAM_KEY_HTTP_REQUEST_URL, server.base_url() + "/app"},
                                    {ZLUMO_PARAM_KEY_HTTP_REQUEST_METHOD, method},
                                    {ZLUMO_PARAM_KEY_HTTP_REQUEST_BODY, body}}));
                 EXPECT_EQ(1, http_notice().ints[ZLUMO_PARAM_KEY_HTTP_RESPONSE_SUCCESS]);
                 ASSERT_TRUE(wait_request("/app", before + 1));
                 EXPECT_EQ(method, last_request("/app").method);
                 // All thirteen bytes are compared, since a body is data and does not end at a
                 // NUL.
                 EXPECT_EQ(body, last_request("/app").body);
             }
         }},
        {ZLUMO_CMD_DO_HTTP_REQUEST, ZLUMO_PARAM_KEY_HTTP_REQUEST_TOKEN, false, [&] {
             // The transfer fails, and the token still has to come back with the notice so the
             // application can tell which request it was.
             zltest::ReservedPort gone;
             EXPECT_EQ(0, post(ZLUMO_CMD_DO_HTTP_REQUEST, {},
                               {{ZLUMO_PARAM_KEY_HTTP_REQUEST_URL, gone.base_url("http") + "/x"},
                                {ZLUMO_PARAM_KEY_HTTP_REQUEST_TOKEN, "tk" + tail}}));
             EXPECT_EQ("tk", http_notice().texts[ZLUMO_PARAM_KEY_HTTP_RESPONSE_TOKEN]);
         }},
        {ZLUMO_CMD_SEND_HTTP_REQUEST, ZLUMO_PARAM_KEY_HTTP_REQUEST_BODY, true, [&] {
             // Type 1 goes to the alarm path with its body untouched, while type 0 is parsed and
             // wrapped.
             EXPECT_EQ(0, post(ZLUMO_CMD_SEND_HTTP_REQUEST, {{ZLUMO_PARAM_KEY_HTTP_REQUEST_TYPE, 1}},
                               {{ZLUMO_PARAM_KEY_HTTP_REQUEST_BODY, body}}));
             EXPECT_EQ(1, http_notice().ints[ZLUMO_PARAM_KEY_HTTP_RESPONSE_SUCCESS]);
             EXPECT_EQ(body, last_request("/kessa/events/Index/clock").body) << "the alarm body goes unchanged";
         }},
        {ZLUMO_CMD_SEND_HTTP_REQUEST, ZLUMO_PARAM_KEY_CLIENT_MSG_ID, false, [&] {
             EXPECT_EQ(0, post(ZLUMO_CMD_SEND_HTTP_REQUEST, {{ZLUMO_PARAM_KEY_HTTP_REQUEST_TYPE, 0}},
                               {{ZLUMO_PARAM_KEY_HTTP_REQUEST_BODY, "{\"header\":{}}"}, {ZLUMO_PARAM_KEY_CLIENT_MSG_ID, "cm-9" + tail}}));
             http_notice();
             Json::Value event;
             ASSERT_TRUE(parse_json_text(last_request("/kessa/ws").body, event));
             EXPECT_EQ("cm-9", event["client_msg_id"].asString());
         }},
        {ZLUMO_CMD_SET_USER_ZQUSS, ZLUMO_PARAM_KEY_USER_ZQUSS, false, [&] {
             // The device id is set for this row alone and cleared afterwards, so that it does not
             // enter the requests of later rows.
             Global::get_instance()->set_parameter(ZLUMO_DEVICEID, std::string("dev-1"));
             EXPECT_EQ(0, post(ZLUMO_CMD_SET_USER_ZQUSS, {}, {{ZLUMO_PARAM_KEY_USER_ZQUSS, "tok-1" + tail}}));
             ASSERT_TRUE(wait_request("/kessa/device/getauth", 1));
             Json::Value asked;
             ASSERT_TRUE(parse_json_text(last_request("/kessa/device/getauth").body, asked));
             EXPECT_EQ("tok-1", asked["auth_token"].asString());
             Global::get_instance()->set_parameter(ZLUMO_DEVICEID, std::string());
         }},
        {ZLUMO_DEVICE_INFO, ZLUMO_DEVICE_NAME, false, [&] {
             // Two texts go in one message, so cutting one must not affect the other. Both
             // settings are emptied afterwards because the fixture leaves them alone.
             EXPECT_EQ(0, post(ZLUMO_DEVICE_INFO, {}, {{ZLUMO_DEVICE_NAME, "speaker" + tail}, {ZLUMO_DEVICE_SSID, "home" + tail}}));
             EXPECT_EQ("speaker", setting(ZLUMO_DEVICE_NAME));
             EXPECT_EQ("home", setting(ZLUMO_DEVICE_SSID));
             Global::get_instance()->set_parameter(ZLUMO_DEVICE_NAME, std::string());
             Global::get_instance()->set_parameter(ZLUMO_DEVICE_SSID, std::string());
         }},
        {ZLUMO_CMD_STAT_MUSIC_PLAY_TIME, ZLUMO_PARAM_KEY_MUSIC_LOG_ID, false, [&] {
             // The synthesis rows upload to the same path, so the row waits for one request more
             // than there were and then reads the latest.
             const size_t before = server.count("/stat");
             EXPECT_EQ(0, post(ZLUMO_CMD_STAT_MUSIC_PLAY_TIME, {{ZLUMO_PARAM_KEY_MUSIC_PLAY_TIME, 1500}},
                               {{ZLUMO_PARAM_KEY_MUSIC_LOG_ID, "log-7" + tail}}));
             ASSERT_TRUE(wait_request("/stat", before + 1));
             Json::Value record;
             ASSERT_TRUE(parse_json_text(last_request("/stat").body, record));
             EXPECT_EQ("log-7", record["content"]["logid"].asString());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.command) + " " + row.key + (row.bytes ? " (bytes)" : " (text)"));
        app.clear();
        // A fatal assertion inside a row leaves only that lambda, so the remaining rows still run
        // and the trace names the one that failed.
        row.run();
    }
}

// Every command before the first start, after a cleanup and after a release (the client
// made again, not started): refused, or taken and ended with its notice; never taken silently.
TEST_F(MainObject, CommandsBeforeStartAfterCleanupAndAfterRelease) {
    server.on("/app", [](const zltest::FakeRequest&) { return zltest::FakeReply{200, "app ok"}; });
    server.reply("/kessa/ws", {200, "{\"status\":0}"});
    struct Command {
        const char* name;
        std::vector<std::pair<const char*, int>> ints;
        std::vector<std::pair<const char*, std::string>> texts;
        const char* notice;  // the notice a taken command ends with; null: refused
    };
    const std::string app_url = server.base_url() + "/app";
    // The first seven need a started client and must return -1. The last four work without one,
    // and each names the notice that has to follow.
    const std::vector<Command> commands = {
        {ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER, {}, {{ZLUMO_PARAM_KEY_AUDIORECORDER_PCM_STREAM_DATA, std::string(640, '\0')}}, nullptr},
        {ZLUMO_CMD_CANCEL_SPEECH_ENGINE, {}, {}, nullptr},
        {ZLUMO_CMD_START_SPEECH_ENGINE, {}, {}, nullptr},
        {ZLUMO_CMD_OPEN_SPEECH_ENGINE, {{ZLUMO_PARAM_KEY_OPEN_SPEECH_ENGINE, 0}}, {}, nullptr},
        {ZLUMO_CMD_CHANGE_AFTER_WAKE_UP, {{ZLUMO_PARAM_KEY_AFTER_WAKE_UP, 1}}, {}, nullptr},
        {ZLUMO_CMD_TTS_STR, {}, {{ZLUMO_PARAM_KEY_TTS_STR, "你好"}, {ZLUMO_PARAM_KEY_TTS_STRING_INDEX, "1"}}, nullptr},
        {ZLUMO_CMD_SWITCH_TTS_ENGINE_TYPE, {{ZLUMO_PARAM_KEY_SWITCH_TTS_ENGINE_TYPE, 1}}, {}, nullptr},
        {ZLUMO_CMD_SET_LUMO_REQUEST_QUERY, {}, {{ZLUMO_PARAM_KEY_QUERY_WORDS, "天气"}}, ZLUMO_CALLBACK_FINAL},
        {ZLUMO_CMD_DO_HTTP_REQUEST, {}, {{ZLUMO_PARAM_KEY_HTTP_REQUEST_URL, app_url}}, ZLUMO_CALLBACK_HTTP_RESPONSE},
        {ZLUMO_CMD_SEND_HTTP_REQUEST, {{ZLUMO_PARAM_KEY_HTTP_REQUEST_TYPE, 0}}, {{ZLUMO_PARAM_KEY_HTTP_REQUEST_BODY, "{}"}},
         ZLUMO_CALLBACK_HTTP_RESPONSE},
        {ZLUMO_CMD_GET_TTS_ENGINE_TYPE, {}, {}, ZLUMO_CALLBACK_GET_TTS_ENGINE_TYPE},
    };
    const char* const phases[] = {"before the first start", "after a cleanup", "after a release"};
    for (const char* phase : phases) {
        SCOPED_TRACE(phase);
        // The pointers are compared, not the texts. That works because phase is copied from this
        // same array.
        if (phase == phases[1]) {
            ASSERT_EQ(0, post(ZLUMO_CMD_START, {{ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 0}},
                              {{ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, dir.path() + "/"}}));
            ASSERT_EQ(0, post(ZLUMO_CMD_CLEANUP));
        } else if (phase == phases[2]) {
            ASSERT_EQ(0, post(ZLUMO_CMD_START, {{ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 0}},
                              {{ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, dir.path() + "/"}}));
            // The release takes the callback with it, so the application is registered again. The
            // new client has not been started and must refuse the speech commands.
            ZLumoSDK::get_instance()->release();
            ZLumoSDK::get_instance()->set_event_lisner(&app);
        }
        for (const Command& c : commands) {
            SCOPED_TRACE(c.name);
            app.clear();
            core_log().clear();
            const int result = post(c.name, c.ints, c.texts);
            if (!c.notice) {
                EXPECT_EQ(-1, result) << "taken, and nothing would tell of it";
                // Gives a command that was wrongly taken 50 ms to reach the core or the
                // application before both are checked for silence.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                EXPECT_TRUE(core_named("tts.cmd.queue_sentence").empty());
                EXPECT_TRUE(app.notices().empty());
                continue;
            }
            EXPECT_EQ(0, result);
            // Looks for the notice anywhere in the log, since a text query brings its answer
            // before the closing notice.
            EXPECT_TRUE(app.wait_until(20, [&](const std::vector<Notice>& notices) {
                for (const Notice& n : notices) {
                    if (n.name == c.notice) return true;
                }
                return false;
            })) << "taken without its notice";
            // Building a std::string makes this a comparison of the text and not of two pointers.
            // A failed query gives the same notice name with 10006 first, so the last one has to
            // be 10007. Waiting for it also keeps it out of the next command's log.
            if (c.notice == std::string(ZLUMO_CALLBACK_FINAL)) {
                // A text query ends with 10007.
                EXPECT_TRUE(app.wait_until(20, [](const std::vector<Notice>& notices) {
                    return !notices.empty() && notices.back().name == ZLUMO_CALLBACK_FINAL &&
                           notices.back().ints.at(ZLUMO_PARAM_KEY_ERROR_CODE) == 10007;
                }));
            }
        }
    }
}

TEST_F(MainObject, ReleaseAndGetAgain) {
    ZLumo* first = engine();
    // The engine is released directly and made again by the next get. The two addresses are not
    // compared, because the new object may be placed where the old one was.
    ZLumo::release();
    ZLumo* second = engine();
    ASSERT_NE(nullptr, second);
    (void)first;
    // The new engine has to be given the callback before it can deliver anything. One notice shows
    // that it answers and that nothing arrives twice.
    ZLumoSDK::get_instance()->set_event_lisner(&app);
    EXPECT_EQ(0, post(ZLUMO_CMD_GET_TTS_ENGINE_TYPE));
    EXPECT_EQ(1u, app.notices().size());
}

}  // namespace
