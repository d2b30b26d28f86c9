// Every command an application may post, from inside every kind of callback, on the whole
// voice road (the real wake-up and recognition modules, a scripted recognition service, an
// in-process assistant service and a synthesis stand-in that speaks each sentence at once).
// Each row checks that every exchange opened (a recognition, a text query, a sentence) ends
// with its notice, exactly once, and that the device then hears the next wake word and
// answers it. One device serves the commands of one callback, as a device goes on after each.
#include <atomic>
#include <cstring>
#include <functional>

#include "core/utility/Message/Message.h"
#include "road_support.h"
#include "zlumo.h"

namespace {

using namespace zlumo;
using namespace zlumo_road;
using Words = std::vector<std::string>;
using zqs::Memory::zqs_shared_ptr;

const char kWake[] = "小鹿小鹿";
const std::string kAnswer = "{\"status\":0,\"logid\":\"log-1\",\"idx\":1,\"confirm_idx\":1,\"directive\":\"light_on\"}";

Outcome answered(const std::string& text) { return {200, final_frame(text) + answer_frames(kAnswer) + frame(0xF3, "")}; }
Outcome text_only(const std::string& text) { return {200, final_frame(text) + frame(0xF3, "")}; }

// ---- a synthesis module that speaks every sentence at once: begin, audio, finish (or, while
// sentences are held, begins each and gets no further: a sentence under way)

std::atomic<bool> g_sentences_held{false};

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
        reply("tts.event.data", id, true);
        reply("tts.event.synth_finish", id, false);
    }

private:
    void reply(const char* name, const std::string& id, bool audio) {
        zqs_shared_ptr<zqs::ParamMap> params(new zqs::ParamMap());
        (*params)["tts.synth_id.string"] = zqs::paramBase(id);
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

// ---- the table

enum class On { FirstWakeUp, BareWakeUp, Status0, Status1, Status4, Ended, Failed, SynthesisBegin, SynthesisFinish, Login };
enum class Command { Query, Speak, StartEngine, Cancel, Start, Cleanup, Release };

const char* name_of(On on) {
    switch (on) {
        case On::FirstWakeUp: return "FirstWakeUp";
        case On::BareWakeUp: return "BareWakeWordsWakeUp";
        case On::Status0: return "RecognitionStatus0";
        case On::Status1: return "RecognitionStatus1";
        case On::Status4: return "RecognitionStatus4";
        case On::Ended: return "Final10007";
        case On::Failed: return "Final10004";
        case On::SynthesisBegin: return "SynthesisBegin";
        case On::SynthesisFinish: return "SynthesisFinish";
        case On::Login: return "Login";
    }
    return "?";
}

const char* name_of(Command command) {
    switch (command) {
        case Command::Query: return "a text query";
        case Command::Speak: return "ZLUMO_CMD_TTS_STR";
        case Command::StartEngine: return "ZLUMO_CMD_START_SPEECH_ENGINE";
        case Command::Cancel: return "ZLUMO_CMD_CANCEL_SPEECH_ENGINE";
        case Command::Start: return "ZLUMO_CMD_START";
        case Command::Cleanup: return "ZLUMO_CMD_CLEANUP";
        case Command::Release: return "release()";
    }
    return "?";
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

class FromEachCallback : public WholeRoad, public ::testing::WithParamInterface<On> {
protected:
    void SetUp() override {
        WholeRoad::SetUp();
        zqs::SpeechSDKModuleLoader::registerLoadFunction(&load_speaking, "TTSCore");
        service.reply("/kessa/ws", {200, "{\"status\":0,\"from\":\"service\"}"});
        // A login fails at once (no push service) and is not retried while the table runs.
        ZLumo::set_login_retry_delays(600, 600);
    }
    void TearDown() override {
        WholeRoad::TearDown();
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
            case Command::Release:
                ZLumoSDK::get_instance()->release();  // refused inside a callback: the client goes on
                return 0;
        }
        return -1;
    }
    // Makes the callback of the row come; the command is posted from inside it.
    void drive(On on, bool refused_audio) {
        switch (on) {
            case On::SynthesisBegin:
            case On::SynthesisFinish:
                ASSERT_EQ(0, post(ZLUMO_CMD_TTS_STR, {}, {{ZLUMO_PARAM_KEY_TTS_STR, "好的"}, {ZLUMO_PARAM_KEY_TTS_STRING_INDEX, "t"}}));
                ++sentences;
                return;
            case On::Login:
                // The stored account logs in; the push service is not there, so the login
                // fails at once and is told.
                ASSERT_TRUE(zltest::write_file(dir.folder() + "w/zquss.log", "cookie-1"));
                ASSERT_EQ(0, post(ZLUMO_CMD_SET_USER_ZQUSS));
                return;
            default:
                break;
        }
        // Until the wake-up is told, or the row's callback has come (a cleanup posted from the
        // recognition's start may end the exchange before its wake-up is told).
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
        if (on == On::BareWakeUp) {
            // Recognition restarted at once: the command again, answered this time.
            app.wait_for(ZLUMO_CALLBACK_WAKEUP, 2, 20);
            push(spoken, 640, refused_audio);
        }
    }
    // Waits until every exchange opened has ended, each sentence too.
    bool settled(int* extra) {
        bool done = app.wait_until(40, [&](const std::vector<Notice>& notices) {
            Words words;  // as Application::words gives them (the log is held here)
            for (const Notice& n : notices) {
                if (n.name == ZLUMO_CALLBACK_ASR && (n.status == 5 || n.status == 3)) continue;
                words.push_back(n.word());
            }
            int ignored = 0;
            const size_t spoken_ends = count(words, "tts2") + count(words, "final:10001");
            return open_exchanges(words, queries.load(), &ignored) == 0 &&
                   spoken_ends >= static_cast<size_t>(sentences.load());
        });
        // A second end would come now.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        open_exchanges(app.words(), queries.load(), extra);
        return done;
    }

    std::vector<short> spoken = zlumo_road::command();
    std::atomic<int> posted{0};
    std::atomic<int> queries{0};
    std::atomic<int> sentences{0};
};

TEST_P(FromEachCallback, EveryCommand) {
    const On on = GetParam();
    std::atomic<int> first_download{0};
    RecognitionService recognition(ca, [&](int index) {
        if (index == first_download.load()) {
            if (on == On::BareWakeUp) return text_only(kWake);
            if (on == On::Failed) return Outcome{500, "busy"};
        }
        return answered("hello");
    });
    configure_short(recognition);
    if (on == On::Login) Global::get_instance()->set_parameter(ZLUMO_DEVICEID, std::string("dev-1"));
    ASSERT_EQ(0, start());
    const Command commands[] = {Command::Query, Command::Speak,   Command::StartEngine, Command::Cancel,
                                Command::Start, Command::Cleanup, Command::Release};
    for (Command command : commands) {
        SCOPED_TRACE(std::string(name_of(command)) + " from " + name_of(on));
        app.clear();
        queries = 0;
        sentences = 0;
        posted = 0;
        first_download = recognition.downloads();
        std::atomic<int> result{7};
        const std::string target = [&] {
            switch (on) {
                case On::FirstWakeUp:
                case On::BareWakeUp: return std::string(ZLUMO_CALLBACK_WAKEUP);
                case On::Status0: return std::string("asr0");
                case On::Status1: return std::string("asr1");
                case On::Status4: return std::string("asr4");
                case On::Ended: return std::string("final:10007");
                case On::Failed: return std::string("final:10004");
                case On::SynthesisBegin: return std::string("tts0");
                case On::SynthesisFinish: return std::string("tts2");
                case On::Login: return std::string(ZLUMO_CALLBACK_USER_LOGIN);
            }
            return std::string();
        }();
        std::atomic<int> seen{0};
        const size_t which = on == On::BareWakeUp ? 2 : 1;  // the bare wake word's is the second wake-up
        // The table reads the notices' order: a cancel posted from status 0 may be told on
        // another thread before the hook returns, so each notice is recorded before its hook.
        app.record_before_hooks(true);
        app.set_hook([&, target, which](const Notice& n) {
            if (n.word() != target || static_cast<size_t>(++seen) != which) return;
            posted = 1;
            result = post_command(command);
            posted = 2;
        });
        drive(on, command == Command::Cleanup);
        ASSERT_TRUE(app.wait_until(30, [&](const std::vector<Notice>&) { return posted.load() == 2; }))
            << "the callback did not come, or the post did not return: " << join(app.words());
        app.set_hook(nullptr);
        EXPECT_EQ(0, result.load()) << "a command posted from a callback is taken";
        int extra = 0;
        EXPECT_TRUE(settled(&extra)) << "an exchange was left without its end: " << join(app.words()) << "\n"
                                     << speech_log();
        EXPECT_EQ(0, extra) << "an exchange told its end twice: " << join(app.words());
        if (getenv("ZL_ROAD_TRACE")) printf("%s from %s: %s\n", name_of(command), name_of(on), join(app.words()).c_str());
        for (const Notice& n : app.notices()) {
            if (n.name == ZLUMO_CALLBACK_FINAL && n.code == ZLUMO_FINAL_CODE_SPEECH_FAILED && on != On::Failed) {
                // Only a recognition the command abandoned ends so.
                EXPECT_TRUE(command == Command::Start || command == Command::Cleanup || command == Command::StartEngine)
                    << n.desc << ": " << join(app.words());
            }
        }

        // The device goes on: after a cleanup the application starts it again; after a cancel
        // outside recognition it listens again once the application says so.
        if (command == Command::Cleanup) {
            ASSERT_EQ(0, start());
        }
        if (command == Command::Cancel) {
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

INSTANTIATE_TEST_SUITE_P(Table, FromEachCallback,
                         ::testing::Values(On::FirstWakeUp, On::BareWakeUp, On::Status0, On::Status1, On::Status4,
                                           On::Ended, On::Failed, On::SynthesisBegin, On::SynthesisFinish, On::Login),
                         [](const ::testing::TestParamInfo<On>& info) { return std::string(name_of(info.param)); });

}  // namespace
