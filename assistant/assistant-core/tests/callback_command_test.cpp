// Every command an application may post, from inside every kind of notice the client delivers
// (its own list of them, each in every way this road makes it come), on the whole voice road
// (the real wake-up and recognition modules, a scripted recognition service, an in-process
// assistant service and a synthesis stand-in that speaks each sentence at once). Each row
// checks that the post returns, that every exchange opened (a recognition, a text query, a
// sentence) ends with its notice, exactly once, and that the device then hears the next wake
// word and answers it. One device serves the commands of one way, as a device goes on after
// each. A post or a release that never returns ends the program with the row's name.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "core/utility/Message/Message.h"
#include "road_support.h"
#include "zlumo.h"
#include "zlumo_notices.h"

// The recognition request's assistant parameters, as the client builds them when the wake-up
// listener starts a recognition; a test arms one failure (a failed allocation) here.
std::atomic<int> g_failing_requests{0};

std::string zlumo::ZLumo::get_voice_chunk_parm(std::string client_msg_id) {
    int left = g_failing_requests.load();
    while (left > 0 && !g_failing_requests.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0) throw std::bad_alloc();
    return LumoMessage::get_voice_chunk_parm_v2(client_msg_id);
}

namespace {

using namespace zlumo;
using namespace zlumo_road;
using Words = std::vector<std::string>;
using zqs::Memory::zqs_shared_ptr;

const char kWake[] = "小鹿小鹿";
const std::string kAnswer = "{\"status\":0,\"logid\":\"log-1\",\"idx\":1,\"confirm_idx\":1,\"directive\":\"light_on\"}";

// A partial result first, then the final one and the answer.
Outcome answered(const std::string& text) {
    return {200, frame(0xF0, "{\"err_no\":0,\"result\":{\"word\":[\"hel\"]}}") + final_frame(text) +
                     answer_frames(kAnswer) + frame(0xF3, "")};
}
Outcome text_only(const std::string& text) { return {200, final_frame(text) + frame(0xF3, "")}; }

// ---- a synthesis module that speaks every sentence at once: begin, audio, finish (or, while
// sentences are held, begins each and gets no further: a sentence under way)

std::atomic<bool> g_sentences_held{false};
std::atomic<bool> g_sentences_fail{false};  // each sentence begins, then ends with an error

class SpeakingModule : public zqs::EventManager {
public:
    SpeakingModule(zqs::ContextWeak& context, zqs::EventManagerWeak owner) : EventManager(context), m_owner(owner) {}
    void send(zqs::MessagePtr& message) override {
        if (message->name != "tts.cmd.queue_sentence" || !message->params) return;
        std::string id;
        auto at = message->params->find("tts.sentence_id.string");
        if (at != message->params->end()) id = at->second.valueString();
        reply("tts.event.synth_start", id, false);
        if (g_sentences_held) return;
        if (g_sentences_fail) {
            reply("tts.event.synth_finish", id, false, -7);
            return;
        }
        reply("tts.event.data", id, true);
        reply("tts.event.synth_finish", id, false);
    }

private:
    void reply(const char* name, const std::string& id, bool audio, int error = 0) {
        zqs_shared_ptr<zqs::ParamMap> params(new zqs::ParamMap());
        (*params)["tts.synth_id.string"] = zqs::paramBase(id);
        if (error != 0) {
            (*params)["zqs.error_code.int32_t"] = zqs::paramBase(static_cast<int32_t>(error));
            (*params)["zqs.error_message.string"] = zqs::paramBase(std::string("synthesis failed"));
        }
        zqs::MessagePtr message = zqs::Message::make(name, params);
        if (audio) {
            char* pcm = new char[4]();
            message->data_chunk = zqs_shared_ptr<char>(pcm, &zqs_shared_ptr<char>::arrayDestructor);
            message->data_chunk_len = 4;
            (*params)["tts.character_count.int"] = zqs::paramBase(2);
        }
        post(m_owner, message, 0);
    }
    zqs::EventManagerWeak m_owner;
};

zqs::EventManagerPtr load_speaking(zqs::ContextWeak context, zqs::EventManagerWeak owner) {
    zqs::EventManagerPtr manager(new SpeakingModule(context, owner));
    manager->setSelf(manager);
    return manager;
}

// ---- the table: each kind of notice of the client's list, in each way this road makes it come

// How a row makes its notice come. "Deferred" ways have a speech notice post the start or
// cleanup that then delivers the row's notice from inside its own run.
enum class Way {
    Missing,  // a kind of notice this table has no way for: its row fails
    FirstWakeUp,
    BareWakeUp,
    BrokenWakeUpModel,
    VoiceRequest,
    CancelledRequest,
    ServiceFails,
    AbandonedByDeferredStart,
    AbandonedByDeferredCleanup,
    AbandonedByStart,
    Sentence,
    FailingSentence,
    SentenceAbandonedByDeferredCleanup,
    SentenceAbandonedByCleanup,
    BrokenConfig,
    TextQuery,
    FailingQuery,
    Pushed,
    Login,
    Logout,
    EngineType,
    HttpRequest,
};

const char* name_of(Way way) {
    switch (way) {
        case Way::Missing: return "Missing";
        case Way::FirstWakeUp: return "FirstWakeUp";
        case Way::BareWakeUp: return "BareWakeWords";
        case Way::BrokenWakeUpModel: return "BrokenWakeUpModel";
        case Way::VoiceRequest: return "VoiceRequest";
        case Way::CancelledRequest: return "CancelledRequest";
        case Way::ServiceFails: return "ServiceFails";
        case Way::AbandonedByDeferredStart: return "ByDeferredStart";
        case Way::AbandonedByDeferredCleanup: return "ByDeferredCleanup";
        case Way::AbandonedByStart: return "ByStart";
        case Way::Sentence: return "Sentence";
        case Way::FailingSentence: return "FailingSentence";
        case Way::SentenceAbandonedByDeferredCleanup: return "ByDeferredCleanup";
        case Way::SentenceAbandonedByCleanup: return "ByCleanup";
        case Way::BrokenConfig: return "BrokenConfig";
        case Way::TextQuery: return "TextQuery";
        case Way::FailingQuery: return "FailingQuery";
        case Way::Pushed: return "Pushed";
        case Way::Login: return "Login";
        case Way::Logout: return "Logout";
        case Way::EngineType: return "EngineType";
        case Way::HttpRequest: return "HttpRequest";
    }
    return "?";
}

// The ways each kind comes on this road. A kind added to the client's list has none until one
// is written here (the compiler warns of the switch, and the row fails).
std::vector<Way> ways_of(NoticeKind kind) {
    switch (kind) {
        case NoticeKind::WakeUp: return {Way::FirstWakeUp, Way::BareWakeUp};
        case NoticeKind::WakeUpFailed: return {Way::BrokenWakeUpModel};
        case NoticeKind::RecognitionStarted:
        case NoticeKind::SpeechBegan:
        case NoticeKind::SpeechEnded:
        case NoticeKind::PartialText:
        case NoticeKind::FinalText:
        case NoticeKind::MeterLevel:
        case NoticeKind::ExchangeEnded: return {Way::VoiceRequest};
        case NoticeKind::Answer: return {Way::VoiceRequest, Way::TextQuery};
        case NoticeKind::RecognitionCancelled: return {Way::CancelledRequest};
        case NoticeKind::RecognitionFailed: return {Way::ServiceFails};
        case NoticeKind::RecognitionAbandoned:
            return {Way::AbandonedByDeferredStart, Way::AbandonedByDeferredCleanup, Way::AbandonedByStart};
        case NoticeKind::SynthesisBegin:
        case NoticeKind::SynthesisAudio:
        case NoticeKind::SynthesisFinish: return {Way::Sentence};
        case NoticeKind::SynthesisFailed: return {Way::FailingSentence};
        case NoticeKind::SynthesisAbandoned:
            return {Way::SentenceAbandonedByDeferredCleanup, Way::SentenceAbandonedByCleanup};
        case NoticeKind::StartFailed: return {Way::BrokenConfig};
        case NoticeKind::QueryFailed: return {Way::FailingQuery};
        case NoticeKind::Pushed: return {Way::Pushed};
        case NoticeKind::Login: return {Way::Login};
        case NoticeKind::Logout: return {Way::Logout};
        case NoticeKind::TtsEngineType: return {Way::EngineType};
        case NoticeKind::HttpResponse: return {Way::HttpRequest};
        case NoticeKind::None: break;
    }
    return {};
}

struct Row {
    NoticeKind kind;
    Way way;
};

std::vector<Row> rows() {
    std::vector<Row> out;
    for (NoticeKind kind : kNoticeKinds) {
        std::vector<Way> ways = ways_of(kind);
        if (ways.empty()) ways.push_back(Way::Missing);
        for (Way way : ways) out.push_back({kind, way});
    }
    return out;
}

// The ways that leave the speech SDK released (a cleanup): the device is started again after
// the row, and a speech command posted from the notice may be refused.
bool cleanup_way(Way way) {
    return way == Way::AbandonedByDeferredCleanup || way == Way::SentenceAbandonedByDeferredCleanup ||
           way == Way::SentenceAbandonedByCleanup;
}

// Restart: the usual error handler, a CLEANUP and then a START.
enum class Command { Query, Speak, StartEngine, Cancel, Start, Cleanup, Restart, Pcm, Release };

const char* name_of(Command command) {
    switch (command) {
        case Command::Query: return "a text query";
        case Command::Speak: return "ZLUMO_CMD_TTS_STR";
        case Command::StartEngine: return "ZLUMO_CMD_START_SPEECH_ENGINE";
        case Command::Cancel: return "ZLUMO_CMD_CANCEL_SPEECH_ENGINE";
        case Command::Start: return "ZLUMO_CMD_START";
        case Command::Cleanup: return "ZLUMO_CMD_CLEANUP";
        case Command::Restart: return "ZLUMO_CMD_CLEANUP and ZLUMO_CMD_START";
        case Command::Pcm: return "a PCM block";
        case Command::Release: return "release()";
    }
    return "?";
}

bool speech_command(Command command) {
    return command == Command::Speak || command == Command::StartEngine || command == Command::Cancel ||
           command == Command::Pcm;
}

bool is_recognition_word(const std::string& w) { return w.compare(0, 3, "asr") == 0 || w == ZLUMO_CALLBACK_WAKEUP; }

// The exchanges the notices leave open: each recognition start (asr0) and each text query
// opens one; a final 10007 or 10004, a cancel (asr6) or the wake-up of a bare wake word (a
// wake-up right after the restart that follows a final text) ends one. *extra counts ends
// with nothing open: an exchange told its end twice.
int open_exchanges(const Words& words, int queries, int* extra) {
    int open = queries;
    *extra = 0;
    std::vector<std::string> recognition;  // the recognition words so far
    auto end_one = [&] {
        if (open > 0) {
            --open;
        } else {
            ++*extra;
        }
    };
    for (const std::string& w : words) {
        if (w == "asr0") {
            ++open;
        } else if (w == "final:10007" || w == "final:10004" || w == "asr6") {
            end_one();
        } else if (w == ZLUMO_CALLBACK_WAKEUP) {
            const size_t n = recognition.size();
            if (n >= 2 && recognition[n - 1] == "asr0" && recognition[n - 2] == "asr4") end_one();
        }
        if (is_recognition_word(w)) recognition.push_back(w);
    }
    return open;
}

size_t count(const Words& words, const std::string& word) {
    return static_cast<size_t>(std::count(words.begin(), words.end(), word));
}

// Ends the program with the row's name when a step of the row has not returned within a bound
// far beyond any healthy run: a post, a wait or a release that hangs fails its row instead of
// holding the test program until ctest kills it without a word.
class HangGuard {
public:
    explicit HangGuard(std::string row) : m_row(std::move(row)), m_thread([this] { watch(); }) {}
    ~HangGuard() {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

private:
    void watch() {
        std::unique_lock<std::mutex> g(m_lock);
        if (m_changed.wait_for(g, std::chrono::seconds(240), [this] { return m_done; })) return;
        fprintf(stderr, "FAILED: %s did not return (a post from a callback, or a release, hangs)\n", m_row.c_str());
        fflush(stderr);
        _exit(3);
    }
    std::string m_row;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
    std::thread m_thread;
};

class FromEachCallback : public WholeRoad, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        WholeRoad::SetUp();
        zqs::SpeechSDKModuleLoader::registerLoadFunction(&load_speaking, "TTSCore");
        service.reply("/kessa/ws", {200, "{\"status\":0,\"from\":\"service\"}"});
        // A login fails at once (no push service) and is not retried while the table runs.
        ZLumo::set_login_retry_delays(600, 600);
    }
    void TearDown() override {
        {
            HangGuard guard(std::string("the release after ") + notice_kind_name(GetParam().kind));
            WholeRoad::TearDown();
        }
        g_sentences_held = false;
        g_sentences_fail = false;
        ZLumo::set_login_retry_delays(30, 5);
        Global::get_instance()->set_parameter(ZLUMO_DEVICEID, std::string());
        Global::get_instance()->set_parameter(ZLUMO_USER_ZQUSS, std::string());
    }
    // The settings file and the write folder, with short speech time-outs so that a
    // recognition starved of audio ends soon.
    void configure_short(RecognitionService& recognition) {
        configure(recognition);
        Json::Value config;
        ASSERT_TRUE(parse_json_text(zltest::read_file(dir.folder() + "config.json"), config));
        config["vad_max_wait_duration"] = "3";
        ASSERT_TRUE(zltest::write_file(dir.folder() + "config.json", Json::writeString(Json::StreamWriterBuilder(), config)));
    }
    // The command as the application posts it; -1 when refused, 0 for release().
    int post_command(Command command) {
        switch (command) {
            case Command::Query:
                ++queries;
                return post(ZLUMO_CMD_SET_LUMO_REQUEST_QUERY, {}, {{ZLUMO_PARAM_KEY_QUERY_WORDS, "what time is it"}});
            case Command::Speak: {
                const int result = post(ZLUMO_CMD_TTS_STR, {}, {{ZLUMO_PARAM_KEY_TTS_STR, "你好"}, {ZLUMO_PARAM_KEY_TTS_STRING_INDEX, "c"}});
                if (result == 0) ++sentences;
                return result;
            }
            case Command::StartEngine:
                return post(ZLUMO_CMD_START_SPEECH_ENGINE);
            case Command::Cancel:
                return post(ZLUMO_CMD_CANCEL_SPEECH_ENGINE);
            case Command::Start:
                return start();
            case Command::Cleanup:
                return post(ZLUMO_CMD_CLEANUP);
            case Command::Restart: {
                const int cleaned = post(ZLUMO_CMD_CLEANUP);
                const int started = start();
                return cleaned == 0 && started == 0 ? 0 : cleaned == 0 ? started : cleaned;
            }
            case Command::Pcm: {
                const std::string silence(640, '\0');
                ZLumoMessage message;
                message.set_name(ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER);
                message.set_parameter(ZLUMO_PARAM_KEY_AUDIORECORDER_PCM_STREAM_DATA, silence.data(),
                                      static_cast<int>(silence.size()));
                int result = 7;
                ZLumoSDK::get_instance()->post(message, &result);
                return result;
            }
            case Command::Release:
                ZLumoSDK::get_instance()->release();  // refused inside a callback: the client goes on
                return 0;
        }
        return -1;
    }
    // What makes the way's notice come from inside a speech notice: a start or cleanup
    // posted from it, deferred, which then delivers the row's notice.
    void lead_in(Way way, NoticeKind delivering) {
        const bool first_speech = delivering == NoticeKind::SpeechBegan && way != Way::SentenceAbandonedByDeferredCleanup;
        const bool first_sentence = delivering == NoticeKind::SynthesisBegin && way == Way::SentenceAbandonedByDeferredCleanup;
        if (!(first_speech || first_sentence) || led.fetch_add(1) != 0) return;
        int result = 7;
        if (way == Way::AbandonedByDeferredStart) result = start();
        if (way == Way::AbandonedByDeferredCleanup || way == Way::SentenceAbandonedByDeferredCleanup) {
            result = post(ZLUMO_CMD_CLEANUP);
        }
        if (result != 7) {
            EXPECT_EQ(0, result) << "the lead-in's command is taken";
        }
    }
    bool deferred_way(Way way) {
        return way == Way::AbandonedByDeferredStart || way == Way::AbandonedByDeferredCleanup ||
               way == Way::SentenceAbandonedByDeferredCleanup;
    }
    // The wake word (until it is told, or the row's post has returned) and the command.
    void speak_request(Way way, bool refused_audio) {
        bool heard = false;
        for (int attempt = 0; attempt < 3 && !heard; ++attempt) {
            push(word, 640, refused_audio);
            heard = app.wait_until(20, [&](const std::vector<Notice>& notices) {
                return posted.load() == 2 || std::any_of(notices.begin(), notices.end(), [](const Notice& n) {
                           return n.name == ZLUMO_CALLBACK_WAKEUP;
                       });
            });
        }
        ASSERT_TRUE(heard) << join(app.words());
        push(spoken, 640, refused_audio);
        if (way == Way::BareWakeUp) {
            // Recognition restarted at once: the command again, answered this time.
            app.wait_for(ZLUMO_CALLBACK_WAKEUP, 2, 20);
            push(spoken, 640, refused_audio);
        }
    }
    // Makes the row's notice come; the command is posted from inside it.
    void drive(Way way, bool refused_audio) {
        const auto say = [&](const char* text, const char* index) {
            ASSERT_EQ(0, post(ZLUMO_CMD_TTS_STR, {}, {{ZLUMO_PARAM_KEY_TTS_STR, text}, {ZLUMO_PARAM_KEY_TTS_STRING_INDEX, index}}));
            ++sentences;
        };
        switch (way) {
            case Way::Missing:
                return;
            case Way::FirstWakeUp:
            case Way::BareWakeUp:
            case Way::VoiceRequest:
            case Way::ServiceFails:
            case Way::AbandonedByDeferredStart:
            case Way::AbandonedByDeferredCleanup:
                speak_request(way, refused_audio || way == Way::AbandonedByDeferredCleanup);
                return;
            case Way::BrokenWakeUpModel: {
                ASSERT_TRUE(zltest::write_file(resources + "end2end_wakeup_far.dat", "not a model"));
                starting = true;
                const int result = start();
                starting = false;
                ASSERT_EQ(0, result);
                return;
            }
            case Way::CancelledRequest:
            case Way::AbandonedByStart: {
                ASSERT_TRUE(say_wake_word()) << join(app.words());
                // Part of the command, so that the recognition runs; then the main thread ends it.
                push(std::vector<short>(spoken.begin(), spoken.begin() + 8000), 640, refused_audio);
                ASSERT_TRUE(app.wait_until(20, [](const std::vector<Notice>& notices) {
                    return std::any_of(notices.begin(), notices.end(), [](const Notice& n) { return n.word() == "asr0"; });
                })) << join(app.words());
                if (way == Way::CancelledRequest) {
                    ASSERT_EQ(0, post(ZLUMO_CMD_CANCEL_SPEECH_ENGINE));
                } else {
                    ASSERT_EQ(0, start());
                }
                return;
            }
            case Way::Sentence:
                say("好的", "t");
                return;
            case Way::FailingSentence:
                g_sentences_fail = true;
                say("好的", "f");
                return;
            case Way::SentenceAbandonedByDeferredCleanup:
                g_sentences_held = true;
                say("好的", "h");
                return;
            case Way::SentenceAbandonedByCleanup:
                g_sentences_held = true;
                say("好的", "h");
                ASSERT_TRUE(app.wait_until(20, [](const std::vector<Notice>& notices) {
                    return std::any_of(notices.begin(), notices.end(), [](const Notice& n) { return n.word() == "tts0"; });
                })) << join(app.words());
                ASSERT_EQ(0, post(ZLUMO_CMD_CLEANUP));
                return;
            case Way::BrokenConfig:
                config_text = zltest::read_file(dir.folder() + "config.json");
                ASSERT_TRUE(zltest::write_file(dir.folder() + "config.json", "{ not json"));
                ASSERT_EQ(0, start());
                return;
            case Way::TextQuery:
                ++queries;
                ASSERT_EQ(0, post(ZLUMO_CMD_SET_LUMO_REQUEST_QUERY, {}, {{ZLUMO_PARAM_KEY_QUERY_WORDS, "what is on"}}));
                return;
            case Way::FailingQuery:
                service.reply("/kessa/ws", {500, "busy"});
                ++queries;
                ASSERT_EQ(0, post(ZLUMO_CMD_SET_LUMO_REQUEST_QUERY, {}, {{ZLUMO_PARAM_KEY_QUERY_WORDS, "what is on"}}));
                return;
            case Way::Pushed: {
                // As the push channel's thread delivers a batch.
                std::thread channel([] {
                    ZLumo::get_instance()->onReceive_new_messages("{\"data\":[{\"msgid\":\"1\",\"name\":\"a\",\"data\":{\"z\":1}}]}");
                });
                channel.join();
                return;
            }
            case Way::Login:
                // The stored account logs in; the push service is not there, so the login
                // fails at once and is told.
                ASSERT_TRUE(zltest::write_file(dir.folder() + "w/zquss.log", "cookie-1"));
                ASSERT_EQ(0, post(ZLUMO_CMD_SET_USER_ZQUSS));
                return;
            case Way::Logout: {
                // As the push channel's thread tells the answer to a logout.
                std::thread channel([] { ZLumo::get_instance()->logout_callback(true, "{\"status\":0}"); });
                channel.join();
                return;
            }
            case Way::EngineType:
                ASSERT_EQ(0, post(ZLUMO_CMD_GET_TTS_ENGINE_TYPE));
                return;
            case Way::HttpRequest:
                ASSERT_EQ(0, post(ZLUMO_CMD_DO_HTTP_REQUEST, {},
                                  {{ZLUMO_PARAM_KEY_HTTP_REQUEST_URL, service.base_url() + "/stat"},
                                   {ZLUMO_PARAM_KEY_HTTP_REQUEST_METHOD, "GET"}}));
                return;
        }
    }
    // Puts back what the way broke, once its notice has come.
    void mend(Way way) {
        if (way == Way::BrokenWakeUpModel) word = zlumo_test::write_wake_word(resources);
        if (way == Way::BrokenConfig) {
            ASSERT_TRUE(zltest::write_file(dir.folder() + "config.json", config_text));
        }
        if (way == Way::FailingQuery) service.reply("/kessa/ws", {200, "{\"status\":0,\"from\":\"service\"}"});
        g_sentences_fail = false;
        g_sentences_held = false;
    }
    // The notices as Application::words gives them, a wake-up model's failure (no exchange's
    // end: none was open) as "final:wakeup".
    static Words exchange_words(const std::vector<Notice>& notices) {
        Words words;
        for (const Notice& n : notices) {
            if (n.name == ZLUMO_CALLBACK_ASR && (n.status == 5 || n.status == 3)) continue;
            const bool wake_up_failed = n.word() == "final:10004" && n.desc.compare(0, 12, "唤醒失败") == 0;
            words.push_back(wake_up_failed ? "final:wakeup" : n.word());
        }
        return words;
    }
    // Waits until every exchange opened has ended, each sentence too.
    bool settled(int* extra) {
        bool done = app.wait_until(40, [&](const std::vector<Notice>& notices) {
            const Words words = exchange_words(notices);  // (the log is held here)
            int ignored = 0;
            const size_t spoken_ends = count(words, "tts2") + count(words, "final:10001");
            return open_exchanges(words, queries.load(), &ignored) == 0 &&
                   spoken_ends >= static_cast<size_t>(sentences.load());
        });
        // A second end would come now.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        open_exchanges(exchange_words(app.notices()), queries.load(), extra);
        return done;
    }

    std::vector<short> spoken = zlumo_road::command();
    std::atomic<int> posted{0};
    std::atomic<int> queries{0};
    std::atomic<int> sentences{0};
    std::atomic<int> led{0};
    std::atomic<bool> starting{false};  // the row's own START runs on the test's thread
    std::string config_text;
};

TEST_P(FromEachCallback, EveryCommand) {
    const Row row = GetParam();
    ASSERT_NE(Way::Missing, row.way) << "no way to make the notice " << notice_kind_name(row.kind)
                                     << " come: add one to ways_of";
    std::atomic<int> first_download{0};
    RecognitionService recognition(ca, [&](int index) {
        if (index == first_download.load()) {
            if (row.way == Way::BareWakeUp) return text_only(kWake);
            if (row.way == Way::ServiceFails) return Outcome{500, "busy"};
        }
        return answered("hello");
    });
    configure_short(recognition);
    if (row.way == Way::Login) Global::get_instance()->set_parameter(ZLUMO_DEVICEID, std::string("dev-1"));
    ASSERT_EQ(0, start());
    const Command commands[] = {Command::Query,   Command::Speak,   Command::StartEngine, Command::Cancel, Command::Start,
                                Command::Cleanup, Command::Restart, Command::Pcm,         Command::Release};
    for (Command command : commands) {
        const std::string title = std::string(name_of(command)) + " from " + notice_kind_name(row.kind) + " (" +
                                  name_of(row.way) + ")";
        SCOPED_TRACE(title);
        HangGuard guard(title);
        app.clear();
        queries = 0;
        sentences = 0;
        posted = 0;
        led = 0;
        first_download = recognition.downloads();
        std::atomic<int> result{7};
        std::atomic<int> seen{0};
        std::atomic<bool> during_start{false};
        std::atomic<size_t> posted_at{0};  // the notices told before the post
        const size_t which = row.way == Way::BareWakeUp ? 2 : 1;  // the bare wake word's is the second wake-up
        // The table reads the notices' order: a cancel posted from status 0 may be told on
        // another thread before the hook returns, so each notice is recorded before its hook.
        app.record_before_hooks(true);
        app.set_hook([&, which](const Notice&) {
            // The kind the client itself gives the notice it delivers now.
            const NoticeKind delivering = delivering_notice();
            if (deferred_way(row.way)) lead_in(row.way, delivering);
            if (delivering != row.kind || static_cast<size_t>(++seen) != which) return;
            during_start = starting.load();
            posted_at = app.notices().size();
            posted = 1;
            result = post_command(command);
            posted = 2;
        });
        drive(row.way, command == Command::Cleanup || command == Command::Restart || cleanup_way(row.way));
        ASSERT_TRUE(app.wait_until(30, [&](const std::vector<Notice>&) { return posted.load() == 2; }))
            << "the notice did not come, or the post from it did not return: " << join(app.words());
        app.set_hook(nullptr);
        // A PCM block waits for what the notice posted: a START posted from the broken model's
        // failure meets the model still broken.
        if (row.way == Way::BrokenWakeUpModel) post_command(Command::Pcm);
        mend(row.way);
        if (cleanup_way(row.way) && speech_command(command)) {
            // Posted after the cleanup released the speech SDK (or just before): refused, or taken.
            EXPECT_TRUE(result.load() == 0 || result.load() == -1) << result.load();
        } else {
            EXPECT_EQ(0, result.load()) << "a command posted from a callback is taken";
        }
        int extra = 0;
        EXPECT_TRUE(settled(&extra)) << "an exchange was left without its end: " << join(app.words()) << "\n"
                                     << speech_log();
        EXPECT_EQ(0, extra) << "an exchange told its end twice: " << join(app.words());
        if (getenv("ZL_ROAD_TRACE")) printf("%s: %s\n", title.c_str(), join(app.words()).c_str());
        if (row.way == Way::BrokenWakeUpModel && (command == Command::Start || command == Command::Restart)) {
            // Told on a speech thread, while the row's own START ran or after it: what the
            // notice posted is done after that START; a START posted then loads the broken
            // model once more, and its failure is told once.
            const Words words = exchange_words(app.notices());
            const Words after(words.begin() + static_cast<long>(std::min(posted_at.load(), words.size())), words.end());
            EXPECT_EQ(1u, count(after, "final:wakeup")) << join(app.words());
        }
        const bool fails_speech = row.way == Way::ServiceFails || row.way == Way::BrokenWakeUpModel ||
                                  row.kind == NoticeKind::RecognitionAbandoned;
        for (const Notice& n : app.notices()) {
            if (n.name == ZLUMO_CALLBACK_FINAL && n.code == ZLUMO_FINAL_CODE_SPEECH_FAILED && !fails_speech) {
                // Only a recognition the command abandoned ends so.
                EXPECT_TRUE(command == Command::Start || command == Command::Cleanup || command == Command::Restart ||
                            command == Command::StartEngine)
                    << n.desc << ": " << join(app.words());
            }
        }

        // The device goes on: after a cleanup (or what the way broke) the application starts it
        // again; after a cancel it listens again once the application says so.
        if (command == Command::Cleanup || command == Command::Restart || cleanup_way(row.way) ||
            row.way == Way::BrokenWakeUpModel) {
            ASSERT_EQ(0, start());
        } else if (command == Command::Cancel || row.way == Way::CancelledRequest) {
            ASSERT_EQ(0, post(ZLUMO_CMD_START_SPEECH_ENGINE));
        }
        app.clear();
        first_download = -1;
        ASSERT_TRUE(say_wake_word()) << "the next wake word is not heard: " << join(app.words()) << "\n" << speech_log();
        push(spoken);
        ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_FINAL)) << join(app.words());
        EXPECT_TRUE(back_to_wake_up_listening()) << join(app.words());
        EXPECT_EQ("final:10007", app.words().back()) << join(app.words());
        EXPECT_EQ(1u, count(app.words(), ZLUMO_CALLBACK_LUMO)) << join(app.words());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FromEachCallback, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(notice_kind_name(info.param.kind)) + "_" + name_of(info.param.way);
                         });

// START and CLEANUP posted at the same time from notices told on several threads (the speech
// SDK's pool speaking sentences, two push channel threads) while the application's thread
// posts START and CLEANUP: every post answers 0 (a sentence after a cleanup may be refused),
// no two of these commands ever run at once, nothing hangs, and the device started again
// answers the next wake word.
std::atomic<int> g_commands_running{0};
std::atomic<int> g_most_commands_running{0};

void count_command(bool begins) {
    if (!begins) {
        --g_commands_running;
        return;
    }
    const int now = ++g_commands_running;
    int most = g_most_commands_running.load();
    while (now > most && !g_most_commands_running.compare_exchange_weak(most, now)) {
    }
}

class CommandsFromManyThreads : public WholeRoad {
protected:
    void SetUp() override {
        WholeRoad::SetUp();
        zqs::SpeechSDKModuleLoader::registerLoadFunction(&load_speaking, "TTSCore");
        ZLumo::set_login_retry_delays(600, 600);
        g_commands_running = 0;
        g_most_commands_running = 0;
        ZLumo::command_probe = &count_command;
    }
    void TearDown() override {
        {
            HangGuard guard("the release after commands from many threads");
            WholeRoad::TearDown();
        }
        ZLumo::command_probe = nullptr;
        ZLumo::set_login_retry_delays(30, 5);
    }
    std::vector<short> spoken = zlumo_road::command();
};

TEST_F(CommandsFromManyThreads, NeverRunAtOnceAndAllAreTaken) {
    RecognitionService recognition(ca, [](int) { return answered("hello"); });
    configure(recognition);
    ASSERT_EQ(0, start());
    HangGuard guard("commands from many threads");
    std::atomic<int> budget{80};
    std::atomic<int> from_notices{0};
    std::atomic<int> refused_from_notices{0};
    std::atomic<int> idle_notices{0};
    app.set_hook([&](const Notice&) {
        // Mostly at the moments a command runs (on this thread or another), now and then
        // while none does (a worker then does it, and the application's next command waits).
        if (g_commands_running.load() == 0 && ++idle_notices % 8 != 0) return;
        const int left = budget.fetch_sub(1);
        if (left <= 0) return;
        const int result = left % 2 == 0 ? post(ZLUMO_CMD_CLEANUP) : start();
        ++from_notices;
        if (result != 0) ++refused_from_notices;
    });
    std::atomic<bool> stop{false};
    std::vector<std::thread> channels;
    for (int i = 0; i < 2; ++i) {
        // As the push channel's thread tells logouts and pushed content.
        channels.emplace_back([&stop, i] {
            while (!stop.load()) {
                if (i == 0) {
                    ZLumo::get_instance()->logout_callback(true, "{\"status\":0}");
                } else {
                    ZLumo::get_instance()->onReceive_new_messages(
                        "{\"data\":[{\"msgid\":\"1\",\"name\":\"a\",\"data\":{\"z\":1}}]}");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    int refused_from_application = 0;
    for (int round = 0; round < 400 && (round < 24 || budget.load() > 0); ++round) {
        const bool cleanup = round % 3 == 2;
        if ((cleanup ? post(ZLUMO_CMD_CLEANUP) : start()) != 0) ++refused_from_application;
        // Sentences are told on the speech SDK's pool; refused after a cleanup.
        const int said = post(ZLUMO_CMD_TTS_STR, {}, {{ZLUMO_PARAM_KEY_TTS_STR, "你好"}, {ZLUMO_PARAM_KEY_TTS_STRING_INDEX, "s"}});
        EXPECT_TRUE(said == 0 || said == -1) << said;
    }
    stop = true;
    for (std::thread& t : channels) t.join();
    app.set_hook(nullptr);
    EXPECT_EQ(0, refused_from_application) << "a START or CLEANUP of the application was refused";
    EXPECT_GE(from_notices.load(), 40) << "too few commands were posted from notices for the test to mean much";
    EXPECT_EQ(0, refused_from_notices.load()) << "a START or CLEANUP posted from a notice was refused";
    // The application's START waits for every command taken before it.
    ASSERT_EQ(0, start());
    EXPECT_EQ(1, g_most_commands_running.load()) << "START and CLEANUP ran at the same time";
    EXPECT_EQ(0, g_commands_running.load());
    app.clear();
    ASSERT_TRUE(say_wake_word()) << "the next wake word is not heard: " << join(app.words()) << "\n" << speech_log();
    push(spoken);
    ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_FINAL)) << join(app.words());
    EXPECT_EQ("final:10007", app.words().back()) << join(app.words());
}

// One failed allocation while the wake-up listener builds the recognition request: the
// request ends with its failure (final 10004, the recognition manager's internal error), a
// CLEANUP then returns (the listener's call ended however it ended), and the device started
// again answers the next wake word.
class FailedRequestBuild : public WholeRoad {
protected:
    std::vector<short> spoken = zlumo_road::command();
    void SetUp() override {
        WholeRoad::SetUp();
        zqs::SpeechSDKModuleLoader::registerLoadFunction(&load_speaking, "TTSCore");
        service.reply("/kessa/ws", {200, "{\"status\":0,\"from\":\"service\"}"});
    }
    void TearDown() override {
        g_failing_requests = 0;
        HangGuard guard("the release after a failed request build");
        WholeRoad::TearDown();
    }
};

TEST_F(FailedRequestBuild, EndsTheRequestAndLeavesNoCleanupWaiting) {
    RecognitionService recognition(ca, [](int) { return answered("hello"); });
    configure(recognition);
    ASSERT_EQ(0, start());
    HangGuard guard("a cleanup after a failed request build");
    g_failing_requests = 1;
    bool ended = false;
    for (int attempt = 0; attempt < 3 && !ended; ++attempt) {
        push(word);
        ended = app.wait_until(20, [](const std::vector<Notice>& notices) {
            return std::any_of(notices.begin(), notices.end(), [](const Notice& n) { return n.word() == "final:10004"; });
        });
    }
    ASSERT_TRUE(ended) << "the request did not end: " << join(app.words()) << "\n" << speech_log();
    EXPECT_EQ(0, g_failing_requests.load());
    for (const Notice& n : app.notices()) {
        if (n.word() == "final:10004") {
            EXPECT_NE(std::string::npos, n.desc.find("ASR: internal error")) << n.desc;
        }
    }
    ASSERT_EQ(0, post(ZLUMO_CMD_CLEANUP));
    ASSERT_EQ(0, start());
    app.clear();
    ASSERT_TRUE(say_wake_word()) << join(app.words()) << "\n" << speech_log();
    push(spoken);
    ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_FINAL)) << join(app.words());
    EXPECT_EQ("final:10007", app.words().back()) << join(app.words());
}

// A cleanup while sentences are under way (one whose end has not come, as the synthesis
// instance it waits on is released): each ends once with its failure, nothing of it comes
// after, and after a new start the next sentence is spoken.
class SentencesUnderWay : public WholeRoad {
protected:
    void SetUp() override {
        WholeRoad::SetUp();
        // The process loads its synthesis module once: the table's, whichever test is first.
        zqs::SpeechSDKModuleLoader::registerLoadFunction(&load_speaking, "TTSCore");
        g_sentences_held = true;
    }
    void TearDown() override {
        g_sentences_held = false;
        WholeRoad::TearDown();
    }
};

TEST_F(SentencesUnderWay, ACleanupEndsEachOnce) {
    RecognitionService recognition(ca, [](int) { return answered("hello"); });
    configure(recognition);
    ASSERT_EQ(0, start());
    const auto heard = [&](const std::string& word, size_t n) {
        return app.wait_until(10, [&](const std::vector<Notice>& notices) {
            return static_cast<size_t>(std::count_if(notices.begin(), notices.end(),
                                                     [&](const Notice& x) { return x.word() == word; })) >= n;
        });
    };
    for (const char* id : {"a", "b"}) {
        ASSERT_EQ(0, post(ZLUMO_CMD_TTS_STR, {}, {{ZLUMO_PARAM_KEY_TTS_STR, "你好"}, {ZLUMO_PARAM_KEY_TTS_STRING_INDEX, id}}));
    }
    ASSERT_TRUE(heard("tts0", 2)) << join(app.words());
    ASSERT_EQ(0, post(ZLUMO_CMD_CLEANUP));
    ASSERT_TRUE(heard("final:10001", 2)) << join(app.words());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a second end would come now
    EXPECT_EQ(app.words(), (Words{"tts0", "tts0", "final:10001", "final:10001"})) << join(app.words());
    for (const Notice& n : app.notices()) {
        if (n.name != ZLUMO_CALLBACK_FINAL) continue;
        EXPECT_NE(n.desc.find("synthesis abandoned by ZLUMO_CMD_CLEANUP"), std::string::npos) << n.desc;
    }
    // Started again, the device speaks, and no end of the earlier sentences comes again.
    g_sentences_held = false;
    app.clear();
    ASSERT_EQ(0, start());
    ASSERT_EQ(0, post(ZLUMO_CMD_TTS_STR, {}, {{ZLUMO_PARAM_KEY_TTS_STR, "好的"}, {ZLUMO_PARAM_KEY_TTS_STRING_INDEX, "c"}}));
    ASSERT_TRUE(heard("tts2", 1)) << join(app.words());
    ASSERT_EQ(0, post(ZLUMO_CMD_CLEANUP));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(app.words(), (Words{"tts0", "tts1", "tts2"})) << join(app.words());
}

}  // namespace
