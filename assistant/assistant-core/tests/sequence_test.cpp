// Request sequences as a device makes them, through the client facade with the real wake-up
// and recognition modules against a recognition service scripted per request and an
// in-process assistant service: what comes after the first request (a bare wake word, an
// error, a cancel, a text query during recognition), commands posted from inside each kind of
// callback, and a release from a callback. Each sequence checks the notices the application
// receives, in order, and that the client listens for the wake word again.
#include <sys/resource.h>

#include <dirent.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "road_support.h"

namespace {

using namespace zlumo;
using namespace zlumo_road;
using Words = std::vector<std::string>;

const char kWake[] = "小鹿小鹿";

// The words from the first notice of that word on.
Words from(const Words& words, const std::string& first) {
    auto at = std::find(words.begin(), words.end(), first);
    return Words(at, words.end());
}

size_t count(const Words& words, const std::string& word) {
    return static_cast<size_t>(std::count(words.begin(), words.end(), word));
}

// The recognition service's request targets, for a failure's message.
std::string targets(RecognitionService& recognition) {
    std::string out;
    for (const zltest::StreamRequest& r : recognition.requests()) out += "\n" + r.method + " " + r.target;
    return out;
}

// The errors' descriptions, for a failure's message.
std::string errors(Application& app) {
    std::string out;
    for (const Notice& n : app.notices()) {
        if (!n.desc.empty()) out += "\n" + n.word() + ": " + n.desc;
    }
    return out;
}

// The texts the assistant service was asked as text queries.
std::vector<std::string> queries(zltest::FakeServer& service) {
    std::vector<std::string> out;
    for (const zltest::FakeRequest& r : service.requests()) {
        Json::Value body;
        if (r.path == "/kessa/ws" && parse_json_text(r.body, body) && body.isMember("request_query")) {
            out.push_back(body["request_query"].asString());
        }
    }
    return out;
}

class Sequences : public WholeRoad {
protected:
    void SetUp() override {
        WholeRoad::SetUp();
        service.reply("/kessa/ws", {200, "{\"status\":0,\"from\":\"service\"}"});
    }
    // The command, and the wait for the request's final notice (the count-th so far).
    void speak_and_end(size_t finals) {
        push(command());
        ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_FINAL, finals)) << join(app.words());
    }
    // The wake word and the command: one request, ending in its final notice.
    void request(size_t wakeups, size_t finals) {
        ASSERT_TRUE(say_wake_word(wakeups)) << join(app.words());
        speak_and_end(finals);
    }
};

const std::string kAnswer = "{\"status\":0,\"logid\":\"log-1\",\"idx\":1,\"confirm_idx\":1,\"directive\":\"light_on\"}";

Outcome answered(const std::string& text) { return {200, final_frame(text) + answer_frames(kAnswer) + frame(0xF3, "")}; }
Outcome text_only(const std::string& text) { return {200, final_frame(text) + frame(0xF3, "")}; }

TEST_F(Sequences, BareWakeWordThenAnEmptyResult) {
    RecognitionService recognition(ca, std::vector<Outcome>{text_only(kWake), text_only("")});
    start_and_wake(recognition);
    // The wake word alone restarts recognition and is told as a second wake-up; the next
    // final result has no text, and the request ends there.
    push(command());
    ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_WAKEUP, 2)) << join(app.words());
    speak_and_end(1);
    EXPECT_TRUE(back_to_wake_up_listening());
    const Words words = app.words();
    // Recognition is restarted (asr0) before the wake-up is told.
    EXPECT_EQ(from(words, "asr4"), (Words{"asr4", "asr0", ZLUMO_CALLBACK_WAKEUP, "asr1", "asr2", "asr4", "final:10007"}))
        << join(words);
    EXPECT_EQ(0u, count(words, "asr6")) << "a cancel the client made itself is not told: " << join(words);
    EXPECT_TRUE(queries(service).empty());
    // And the next request is heard and answered.
    request(3, 2);
    EXPECT_TRUE(back_to_wake_up_listening());
}

// The bare wake word's stream end comes a moment after its final result, as a service sends
// it, around the time the client restarts recognition from that result: whenever it lands,
// it ends no later recognition. The noise heard next ends in an empty result, the client
// listens for the wake word again and the next request is heard.
TEST_F(Sequences, BareWakeWordWithALateStreamEndThenNoise) {
    const int delays[] = {1, 3, 6, 12, 25};
    RecognitionService recognition(ca, [&](int index) {
        if (index % 2 == 1) return text_only("");
        Outcome bare{200, final_frame(kWake)};
        bare.later = frame(0xF3, "");
        bare.later_ms = delays[std::min<size_t>(index / 2, std::size(delays) - 1)];
        return bare;
    });
    size_t round = 0;
    for (int delay : delays) {
        SCOPED_TRACE(delay);
        if (round == 0) {
            start_and_wake(recognition);
        } else {
            ASSERT_TRUE(say_wake_word(2 * round + 1)) << join(app.words());
        }
        push(command());
        ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_WAKEUP, 2 * round + 2)) << join(app.words());
        // The noise after the restart: heard, and ending in an empty result.
        speak_and_end(round + 1);
        ASSERT_TRUE(back_to_wake_up_listening()) << join(app.words()) << targets(recognition);
        ++round;
    }
    const Words words = app.words();
    EXPECT_EQ(count(words, "final:10007"), round) << join(words);
    EXPECT_EQ(0u, count(words, "asr6")) << join(words);
    EXPECT_TRUE(queries(service).empty());
}

// A cancel posted from inside the notices of a bare wake word (its final text, the wake-up it
// is told as, the restarted recognition's start): told once as status 6, the client listens
// for the wake word again and hears the next one. From the final text no recognition is
// restarted and no wake-up is told.
TEST_F(Sequences, CancelFromTheNoticesOfABareWakeWord) {
    struct Case {
        const char* on;
        size_t which;  // the on-th such notice of the request
    } cases[] = {{"asr4", 1}, {ZLUMO_CALLBACK_WAKEUP, 2}, {"asr0", 2}};
    int first = 0;
    RecognitionService recognition(ca, [&](int index) { return index == first ? text_only(kWake) : answered("hello"); });
    configure(recognition);
    ASSERT_EQ(0, start());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("cancel from ") + c.on + " #" + std::to_string(c.which));
        app.clear();
        first = recognition.downloads();
        std::atomic<int> seen{0};
        std::atomic<int> result{7};
        const std::string on = c.on;
        const size_t which = c.which;
        app.set_hook([&, on, which](const Notice& n) {
            if (n.word() == on && static_cast<size_t>(++seen) == which) result = post(ZLUMO_CMD_CANCEL_SPEECH_ENGINE);
        });
        ASSERT_TRUE(say_wake_word()) << join(app.words());
        push(command());
        ASSERT_TRUE(app.wait_until(20, [](const std::vector<Notice>& notices) {
            return std::any_of(notices.begin(), notices.end(), [](const Notice& n) { return n.word() == "asr6"; });
        })) << "the cancel is lost: " << join(app.words());
        app.set_hook(nullptr);
        EXPECT_EQ(0, result.load());
        ASSERT_TRUE(back_to_wake_up_listening()) << join(app.words());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a second cancel notice would come now
        Words words = app.words();
        EXPECT_EQ(1u, count(words, "asr6")) << join(words);
        EXPECT_EQ(0u, count(words, ZLUMO_CALLBACK_LUMO)) << "the cancelled request was answered: " << join(words);
        if (on == "asr4") {
            EXPECT_EQ(1u, count(words, ZLUMO_CALLBACK_WAKEUP)) << join(words);
        }
        // The next wake word is heard and its request answered.
        app.clear();
        request(1, 1);
        EXPECT_TRUE(back_to_wake_up_listening());
        words = app.words();
        EXPECT_EQ("final:10007", words.back()) << join(words);
        EXPECT_EQ(1u, count(words, ZLUMO_CALLBACK_LUMO)) << join(words);
    }
}

TEST_F(Sequences, AnErrorThenAnEmptyResult) {
    // The first request's text comes, then its stream breaks (a frame that does not parse).
    RecognitionService recognition(ca, std::vector<Outcome>{{200, final_frame("天气") + frame(0xF1, "not json")}, text_only("")});
    start_and_wake(recognition);
    speak_and_end(1);
    EXPECT_TRUE(back_to_wake_up_listening());
    request(2, 2);
    EXPECT_TRUE(back_to_wake_up_listening());
    const Words words = app.words();
    EXPECT_EQ(count(words, "final:10004"), 1u) << join(words);
    EXPECT_EQ(words.back(), "final:10007") << join(words);
    EXPECT_TRUE(queries(service).empty()) << "the earlier text was asked again";
    for (const Notice& n : app.notices()) EXPECT_NE(ZLUMO_CALLBACK_LUMO, n.name) << n.content;
}

TEST_F(Sequences, CancelThenARequest) {
    RecognitionService recognition(ca, std::vector<Outcome>{answered("hello")});
    start_and_wake(recognition);
    EXPECT_EQ(0, post(ZLUMO_CMD_CANCEL_SPEECH_ENGINE));
    // The recognition's own cancel notice follows the command and returns to wake-up
    // listening, whichever thread runs first.
    ASSERT_TRUE(app.wait_until(20, [](const std::vector<Notice>& notices) {
        return std::any_of(notices.begin(), notices.end(), [](const Notice& n) { return n.word() == "asr6"; });
    })) << join(app.words());
    EXPECT_TRUE(back_to_wake_up_listening());
    request(2, 1);
    EXPECT_TRUE(back_to_wake_up_listening());
    const Words words = app.words();
    EXPECT_EQ(from(words, "asr6"), (Words{"asr6", "asr0", ZLUMO_CALLBACK_WAKEUP, "asr1", "asr2", "asr4",
                                           ZLUMO_CALLBACK_LUMO, "final:10007"}))
        << join(words);
}

// A cancel at any moment of a recognition: its notice and the command's own state change may
// come in either order, and the client ends up listening for the wake word every time.
TEST_F(Sequences, CancelAtAnyMomentEndsInWakeUpListening) {
    RecognitionService recognition(ca, [](int) { return text_only(""); });
    configure(recognition);
    ASSERT_EQ(0, start());
    const int delays_ms[] = {0, 0, 0, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144};
    for (int delay : delays_ms) {
        SCOPED_TRACE("cancel " + std::to_string(delay) + " ms after the wake-up");
        app.clear();
        ASSERT_TRUE(say_wake_word()) << join(app.words());
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        EXPECT_EQ(0, post(ZLUMO_CMD_CANCEL_SPEECH_ENGINE));
        ASSERT_TRUE(app.wait_until(20, [](const std::vector<Notice>& notices) {
            return std::any_of(notices.begin(), notices.end(), [](const Notice& n) { return n.word() == "asr6"; });
        })) << join(app.words());
        ASSERT_TRUE(back_to_wake_up_listening()) << join(app.words());
        EXPECT_EQ(1u, count(app.words(), "asr6")) << join(app.words());
    }
    EXPECT_TRUE(queries(service).empty());
}

// A cancel outside recognition moves to waiting (audio goes nowhere); the start of the engine
// sends audio back to wake-up listening without a report, so the state still reads waiting
// (as docs/api.md says) while the next wake word is heard; its request reports the state again.
TEST_F(Sequences, CancelOutsideRecognitionThenStartOfTheEngine) {
    RecognitionService recognition(ca, std::vector<Outcome>{answered("hello")});
    configure(recognition);
    ASSERT_EQ(0, start());
    EXPECT_EQ(2, engine_state());
    EXPECT_EQ(0, post(ZLUMO_CMD_CANCEL_SPEECH_ENGINE));
    EXPECT_EQ(1, engine_state());
    EXPECT_EQ(0, post(ZLUMO_CMD_START_SPEECH_ENGINE));
    EXPECT_EQ(1, engine_state()) << "listening, not yet reported";
    request(1, 1);
    EXPECT_TRUE(back_to_wake_up_listening());
    const Words words = app.words();
    EXPECT_EQ("final:10007", words.back()) << join(words);
    EXPECT_EQ(0u, count(words, "asr6")) << join(words);
}

// Pushes the PCM in blocks of 20 ms as fast as the client takes them, as an application hands
// over what its recorder had buffered: blocks are still on their way to the detector when the
// next command comes.
void push_at_once(const std::vector<short>& pcm) {
    const size_t block = 320;
    for (size_t at = 0; at < pcm.size(); at += block) {
        ZLumoMessage message;
        message.set_name(ZLUMO_CMD_AUDIORECORDER_PCM_STREAM_BUFFER);
        message.set_parameter(ZLUMO_PARAM_KEY_AUDIORECORDER_PCM_STREAM_DATA, reinterpret_cast<const char*>(pcm.data() + at),
                              static_cast<int>(std::min(block, pcm.size() - at) * 2));
        int result = 7;
        ZLumoSDK::get_instance()->post(message, &result);
        EXPECT_EQ(0, result);
    }
}

bool cancel_told(const std::vector<Notice>& notices) {
    return std::any_of(notices.begin(), notices.end(), [](const Notice& n) { return n.word() == "asr6"; });
}

// A wake word cut off by a cancel at every 5 % of its length, quiet while the client waits,
// then the start of the engine: what the detector heard of the cut word (also what was still on
// its way to it) is not completed by what follows, so no wake-up comes before the next word's
// tones, and the next whole word is heard. The last cut holds nearly all of the word: the
// detector may hear the word in it, before the cancel.
TEST_F(Sequences, AWakeWordCutByACancelIsNotKept) {
    RecognitionService recognition(ca, [](int) { return text_only(""); });
    configure(recognition);
    ASSERT_EQ(0, start());
    const size_t tones = 16000 / 2, tones_samples = 16000 * 9 / 10;  // where the word's tones are
    const std::vector<short> lead(word.begin() + 16000 * 3 / 10, word.begin() + static_cast<long>(tones));
    const std::vector<short> quiet(word.end() - 16000 / 2, word.end());
    // The next word up to a while after its tones, its leading noise pushed apart.
    const std::vector<short> next_lead(word.begin(), word.begin() + static_cast<long>(tones));
    const std::vector<short> next_rest(word.begin() + static_cast<long>(tones), word.begin() + 16000 * 2);
    std::atomic<bool> tones_pushed{true};
    std::atomic<int> early{0};
    app.set_hook([&](const Notice& n) {
        if (n.name == ZLUMO_CALLBACK_WAKEUP && !tones_pushed.load()) ++early;
    });
    for (int percent = 0; percent < 100; percent += 5) {
        SCOPED_TRACE(std::to_string(percent) + " % of the word, then a cancel");
        app.clear();
        std::vector<short> cut = lead;
        cut.insert(cut.end(), word.begin() + static_cast<long>(tones),
                   word.begin() + static_cast<long>(tones + tones_samples * percent / 100));
        push_at_once(cut);
        EXPECT_EQ(0, post(ZLUMO_CMD_CANCEL_SPEECH_ENGINE));
        push_at_once(quiet);  // dropped: the client waits
        tones_pushed = false;
        early = 0;
        EXPECT_EQ(0, post(ZLUMO_CMD_START_SPEECH_ENGINE));
        push(next_lead);
        // A wake-up the quiet made would be told about by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int woken = early.load();
        tones_pushed = true;
        if (percent < 95) {
            EXPECT_EQ(0, woken) << "a wake-up after the start with only quiet pushed: " << join(app.words());
        }
        if (woken > 0) {
            // The cut's own wake-up, told late: its recognition is cancelled and the client
            // listens again.
            EXPECT_EQ(0, post(ZLUMO_CMD_CANCEL_SPEECH_ENGINE));
            ASSERT_TRUE(app.wait_until(20, cancel_told)) << join(app.words());
            ASSERT_TRUE(back_to_wake_up_listening()) << join(app.words());
            push(next_lead);
        }
        push(next_rest);
        ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_WAKEUP, static_cast<size_t>(woken) + 1, 10))
            << "the next word is not heard: " << join(app.words()) << "\n" << speech_log();
        // The recognition the word opened is cancelled: back to listening for the next cut.
        app.clear();
        EXPECT_EQ(0, post(ZLUMO_CMD_CANCEL_SPEECH_ENGINE));
        ASSERT_TRUE(app.wait_until(20, cancel_told)) << join(app.words());
        ASSERT_TRUE(back_to_wake_up_listening()) << join(app.words());
    }
    app.set_hook(nullptr);
}

TEST_F(Sequences, TextQueryDuringRecognition) {
    RecognitionService recognition(ca, std::vector<Outcome>{answered("hello")});
    start_and_wake(recognition);
    EXPECT_EQ(0, post(ZLUMO_CMD_SET_LUMO_REQUEST_QUERY, {}, {{ZLUMO_PARAM_KEY_QUERY_WORDS, "what time is it"}}));
    speak_and_end(1);
    ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_FINAL, 2)) << join(app.words());
    EXPECT_TRUE(back_to_wake_up_listening());
    const Words words = app.words();
    EXPECT_EQ(2u, count(words, ZLUMO_CALLBACK_LUMO)) << join(words);
    EXPECT_EQ(2u, count(words, "final:10007")) << join(words);
    EXPECT_EQ(queries(service), (std::vector<std::string>{"what time is it"}));
}

// A command posted from inside a callback of each kind, then a whole request.
TEST_F(Sequences, CommandsPostedFromEachKindOfCallback) {
    struct Case {
        const char* command;
        const char* on;  // the word of the notice whose callback posts it
    } cases[] = {
        {ZLUMO_CMD_START, ZLUMO_CALLBACK_WAKEUP}, {ZLUMO_CMD_START, "asr1"},   {ZLUMO_CMD_START, "asr4"},
        {ZLUMO_CMD_START, ZLUMO_CALLBACK_LUMO},   {ZLUMO_CMD_START, "final:10007"},
        {ZLUMO_CMD_CLEANUP, ZLUMO_CALLBACK_WAKEUP}, {ZLUMO_CMD_CLEANUP, "asr1"}, {ZLUMO_CMD_CLEANUP, "asr4"},
        {ZLUMO_CMD_CLEANUP, ZLUMO_CALLBACK_LUMO}, {ZLUMO_CMD_CLEANUP, "final:10007"},
    };
    const std::vector<short> spoken = zlumo_road::command();
    RecognitionService recognition(ca, std::vector<Outcome>{answered("hello")});
    configure(recognition);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " from " + c.on);
        app.clear();
        ASSERT_EQ(0, start());
        std::atomic<int> posted{0};
        std::atomic<int> result{7};
        const std::string command = c.command, on = c.on;
        app.set_hook([&, command, on](const Notice& n) {
            int idle = 0;  // only the first such notice posts; a later one leaves the mark alone
            if (n.word() != on || !posted.compare_exchange_strong(idle, 1)) return;
            result = post(command.c_str(), {{ZLUMO_PARAM_KEY_AFTER_WAKE_UP, 1}, {ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 2}},
                          {{ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, resources},
                           {ZLUMO_PARAM_KEY_SDK_CONFIG_FILE_PATH, dir.folder()}});
            posted = 2;
        });
        // Once the speech SDK is released, blocks are refused until the next start.
        const bool cleanup = command == ZLUMO_CMD_CLEANUP;
        push(word, 640, cleanup);
        ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_WAKEUP)) << join(app.words());
        push(spoken, 640, cleanup);
        // The post returned inside the callback (a hang would stop here).
        ASSERT_TRUE(app.wait_until(30, [&](const std::vector<Notice>&) { return posted.load() == 2; }))
            << join(app.words()) << errors(app) << "\n" << targets(recognition);
        app.set_hook(nullptr);
        EXPECT_EQ(0, result.load());
        if (cleanup) {
            // The speech SDK is released: its commands wait for the next start.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ASSERT_EQ(0, start());
        }
        // Whatever the first request left, the next one is heard and ends; then the client
        // listens again.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        app.clear();
        ASSERT_TRUE(say_wake_word()) << join(app.words()) << "\n" << speech_log();
        push(spoken);
        ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_FINAL)) << join(app.words());
        EXPECT_TRUE(back_to_wake_up_listening());
        const Words words = app.words();
        EXPECT_EQ(words.back(), "final:10007") << join(words);
        EXPECT_EQ(1u, count(words, ZLUMO_CALLBACK_LUMO)) << join(words);
    }
}

TEST_F(Sequences, ReleaseFromACallbackIsRefusedAndTheClientGoesOn) {
    RecognitionService recognition(ca, std::vector<Outcome>{answered("hello")});
    configure(recognition);
    ASSERT_EQ(0, start());
    std::atomic<int> released{0};
    app.set_hook([&](const Notice& n) {
        int idle = 0;  // only the first wake-up releases; a later one leaves the mark alone
        if (n.name != ZLUMO_CALLBACK_WAKEUP || !released.compare_exchange_strong(idle, 1)) return;
        ZLumoSDK::get_instance()->release();  // returns: refused inside the callback
        released = 2;
    });
    push(word);
    ASSERT_TRUE(app.wait_until(30, [&](const std::vector<Notice>&) { return released.load() == 2; }));
    app.set_hook(nullptr);
    speak_and_end(1);
    EXPECT_EQ(app.words().back(), "final:10007") << join(app.words());
    EXPECT_TRUE(back_to_wake_up_listening());
    // Released from the application's own thread, the client is made again and works.
    ZLumoSDK::get_instance()->release();
    app.clear();
    configure(recognition);
    ASSERT_EQ(0, start());
    request(1, 1);
    EXPECT_EQ(app.words().back(), "final:10007") << join(app.words());
    EXPECT_TRUE(back_to_wake_up_listening());
}

// The start gate as the facade leaves it: after init the first command holds it while it
// runs; a start posted from the callback that command raises is taken and done once the
// command has ended; afterwards every start passes, also after another command came first.
TEST_F(Sequences, TheStartGateAfterInit) {
    RecognitionService recognition(ca, std::vector<Outcome>{answered("hello")});
    configure(recognition);
    auto start_recognition_only = [&] {
        return post(ZLUMO_CMD_START, {{ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 0}},
                    {{ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, resources}, {ZLUMO_PARAM_KEY_SDK_CONFIG_FILE_PATH, dir.folder()}});
    };
    ASSERT_EQ(0, start_recognition_only());
    ASSERT_EQ(0, ZLumoSDK::get_instance()->init("app", "key", "device", nullptr));
    std::atomic<int> inside{7};
    app.set_hook([&](const Notice& n) {
        if (n.word() == "asr0" && inside.load() == 7) inside = start_recognition_only();
    });
    // Starting a recognition tells its start (asr0) on this thread, inside the post.
    EXPECT_EQ(0, post(ZLUMO_CMD_START_SPEECH_ENGINE));
    app.set_hook(nullptr);
    EXPECT_EQ(0, inside.load()) << "a start from a notice of the first command after init";
    EXPECT_EQ(0, post(ZLUMO_CMD_CANCEL_SPEECH_ENGINE));
    EXPECT_EQ(0, start_recognition_only());
    EXPECT_EQ(0, start_recognition_only());
    // Another command first after init: a later start still passes.
    ASSERT_EQ(0, ZLumoSDK::get_instance()->init("app", "key", "device", nullptr));
    EXPECT_EQ(0, post(ZLUMO_CMD_CHECK_CUR_WORK_STATE));
    EXPECT_EQ(0, start_recognition_only());
    // A name the client does not know is refused.
    EXPECT_EQ(-1, post("ZLUMO_CMD_NO_SUCH_COMMAND"));
    EXPECT_EQ(0, post(ZLUMO_CMD_STOP));
}

// Recognitions that hear a short piece of the noise the wake word was spoken in before the
// command, as a recognition started at a late wake-up does: after some of these pieces the
// voice-activity detector's sums came back from the command a rounding step below zero, and
// its speech never ended (no speech end, the upload never finished). Each request ends with
// the speech end, the answer and its final notice.
TEST_F(Sequences, ACommandAfterAPieceOfNoiseEndsItsSpeech) {
    RecognitionService recognition(ca, std::vector<Outcome>{answered("hello")});
    configure(recognition);
    ASSERT_EQ(0, post(ZLUMO_CMD_START, {{ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 0}},
                      {{ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, resources},
                       {ZLUMO_PARAM_KEY_SDK_CONFIG_FILE_PATH, dir.folder()}}));
    const std::vector<short> spoken = zlumo_road::command();
    for (size_t lead : {size_t(960), size_t(1280), size_t(0)}) {
        SCOPED_TRACE(std::to_string(lead) + " samples of noise first");
        std::vector<short> pcm(word.end() - static_cast<long>(lead), word.end());
        pcm.insert(pcm.end(), spoken.begin(), spoken.end());
        app.clear();
        ASSERT_EQ(0, post(ZLUMO_CMD_START_SPEECH_ENGINE));
        push(pcm);
        ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_FINAL)) << join(app.words()) << errors(app);
        const Words words = app.words();
        EXPECT_EQ(1u, count(words, "asr2")) << join(words) << "\n" << speech_log();
        EXPECT_EQ(words.back(), "final:10007") << join(words) << errors(app);
        EXPECT_EQ(1u, count(words, ZLUMO_CALLBACK_LUMO)) << join(words);
    }
}

// Whole requests with the audio in blocks of every size a recorder may hand over: single
// bytes, odd sizes (a byte carried over each time) and blocks larger than the stages take.
TEST_F(Sequences, AnyBlockSizeIsHeard) {
    RecognitionService recognition(ca, std::vector<Outcome>{answered("hello")});
    configure(recognition);
    ASSERT_EQ(0, start());
    const std::vector<short> spoken = zlumo_road::command();
    for (size_t block : {size_t(1), size_t(641), size_t(48001), size_t(640)}) {
        SCOPED_TRACE("blocks of " + std::to_string(block) + " bytes");
        app.clear();
        ASSERT_TRUE(say_wake_word(1, block)) << join(app.words());
        push(spoken, block);
        ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_FINAL)) << join(app.words()) << errors(app);
        EXPECT_EQ(app.words().back(), "final:10007") << join(app.words()) << errors(app);
        EXPECT_EQ(1u, count(app.words(), ZLUMO_CALLBACK_LUMO)) << join(app.words());
        EXPECT_TRUE(back_to_wake_up_listening());
    }
}

// ---- the soak: one process, many requests of every kind in turn

// What the process holds: resident memory (kB), threads and open descriptors, from its own
// /proc entries.
struct Holdings {
    long rss_kb = -1;
    long threads = -1;
    long descriptors = -1;
};

Holdings holdings() {
    Holdings h;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) h.rss_kb = std::atol(line.c_str() + 6);
        if (line.compare(0, 8, "Threads:") == 0) h.threads = std::atol(line.c_str() + 8);
    }
    if (DIR* fds = opendir("/proc/self/fd")) {
        h.descriptors = 0;
        while (readdir64(fds)) ++h.descriptors;  // 64-bit: no overflow on large inode numbers
        closedir(fds);
    }
    return h;
}

// How many requests: ZL_SOAK_REQUESTS when set (the long form, scripts/soak-assistant.sh),
// else the short form.
int soak_requests() {
    const char* text = getenv("ZL_SOAK_REQUESTS");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 50;
}

enum class Kind { Ok, Empty, BareWakeWord, ServerError, Cut, Hang };

const char* name_of(Kind kind) {
    switch (kind) {
        case Kind::Ok: return "ok";
        case Kind::Empty: return "empty";
        case Kind::BareWakeWord: return "bare wake word";
        case Kind::ServerError: return "500";
        case Kind::Cut: return "cut";
        case Kind::Hang: return "hang";
    }
    return "?";
}

// The request's text and its answer's log id are its own, so that a stale answer shows.
std::string text_of(int request) { return "soak-" + std::to_string(request); }
std::string answer_of(int request) {
    return "{\"status\":0,\"logid\":\"log-" + std::to_string(request) + "\",\"idx\":1,\"confirm_idx\":1}";
}

// How long a recognition stream may stay silent, in the speech SDK (0: its own bound, 12 s).
void stream_idle_bound(int milliseconds) {
    std::string err;
    zqs::ZQSpeechSDK* sdk = zqs::ZQSpeechSDK::get_instance("ASRCore", err);
    ASSERT_TRUE(sdk) << err;
    zqs::ZQSSDKMessage config("asr.config");
    config.set_parameter("asr_param_key_stream_idle_timeout.int", milliseconds);
    ASSERT_TRUE(sdk->post(config, err)) << err;
}

TEST_F(Sequences, SoakOfMixedRequests) {
    // A hang costs the recognition's silence bound: one in twelve requests, each with a bound
    // of three seconds rather than the twelve every other request has.
    const Kind order[] = {Kind::Ok,    Kind::Empty, Kind::BareWakeWord, Kind::ServerError, Kind::Ok, Kind::Cut,
                          Kind::Empty, Kind::Ok,    Kind::BareWakeWord, Kind::ServerError, Kind::Cut, Kind::Hang};
    std::mutex script_lock;
    std::vector<Outcome> script;  // one a download, appended before the recognition starts
    auto next = [&](Outcome outcome) {
        std::lock_guard<std::mutex> g(script_lock);
        script.push_back(outcome);
    };
    RecognitionService recognition(ca, [&](int index) {
        std::lock_guard<std::mutex> g(script_lock);
        return index < static_cast<int>(script.size()) ? script[index] : Outcome{500, "unscripted"};
    });
    configure(recognition);
    ASSERT_EQ(0, start());
    const std::vector<short> spoken = zlumo_road::command();
    const int requests = soak_requests();
    Holdings first;
    for (int i = 0; i < requests; ++i) {
        const Kind kind = order[i % (sizeof(order) / sizeof(order[0]))];
        SCOPED_TRACE("request " + std::to_string(i) + " (" + name_of(kind) + ")");
        app.clear();
        stream_idle_bound(kind == Kind::Hang ? 3000 : 0);
        struct Back {
            ~Back() { stream_idle_bound(0); }  // the later tests have the SDK's own bound
        } back;
        ASSERT_TRUE(say_wake_word()) << join(app.words());
        const std::string text = text_of(i);
        switch (kind) {
            case Kind::Ok:
                next({200, final_frame(text) + answer_frames(answer_of(i)) + frame(0xF3, "")});
                break;
            case Kind::Empty:
                next({200, final_frame("") + frame(0xF3, "")});
                break;
            case Kind::BareWakeWord:
                next({200, final_frame(kWake) + frame(0xF3, "")});
                break;
            case Kind::ServerError:
                next({500, "busy"});
                break;
            case Kind::Cut:
                next({200, final_frame(text) + frame(0xF2, kPiece + "{\"status\":0,"), false, 1});
                break;
            case Kind::Hang:
                next({200, final_frame(text), true});
                break;
        }
        push(spoken);
        if (kind == Kind::BareWakeWord) {
            // Recognition restarted at once: the command again, answered this time.
            ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_WAKEUP, 2)) << join(app.words());
            next({200, final_frame(text) + answer_frames(answer_of(i)) + frame(0xF3, "")});
            push(spoken);
        }
        ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_FINAL, 1, 60)) << join(app.words()) << errors(app);
        ASSERT_TRUE(back_to_wake_up_listening()) << join(app.words());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a late or second notice would come now

        const Words words = app.words();
        std::vector<std::string> answers;
        for (const Notice& n : app.notices()) {
            if (n.name == ZLUMO_CALLBACK_LUMO) answers.push_back(n.content);
        }
        EXPECT_EQ(1u, count(words, "final:10007") + count(words, "final:10004")) << join(words);
        EXPECT_EQ(0u, count(words, "asr6")) << join(words);
        const bool answered = kind == Kind::Ok || kind == Kind::BareWakeWord;
        if (answered) {
            ASSERT_EQ(1u, answers.size()) << join(words);
            Json::Value got;
            ASSERT_TRUE(parse_json_text(answers[0], got)) << answers[0];
            EXPECT_EQ("log-" + std::to_string(i), got["logid"].asString()) << "a stale answer";
            EXPECT_EQ("final:10007", words.back()) << join(words);
        } else {
            EXPECT_TRUE(answers.empty()) << join(words);
            EXPECT_EQ(kind == Kind::Empty ? "final:10007" : "final:10004", words.back()) << join(words);
        }
        if ((i + 1) % 50 == 0 || i == 0) {
            const Holdings now = holdings();
            printf("after %d requests: RSS %ld kB, %ld threads, %ld descriptors\n", i + 1, now.rss_kb, now.threads,
                   now.descriptors);
            fflush(stdout);
            if (i == 0) first = now;
        }
    }
    // Nothing grows with the requests: threads and descriptors stay near what the first held.
    const Holdings last = holdings();
    EXPECT_LE(last.threads, first.threads + 8);
    EXPECT_LE(last.descriptors, first.descriptors + 8);
    EXPECT_TRUE(queries(service).empty()) << "every answer came in the recognition stream";
}

}  // namespace
