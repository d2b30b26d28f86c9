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

std::string join(const Words& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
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
        push(word);
        ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_WAKEUP, wakeups)) << join(app.words());
        speak_and_end(finals);
    }
};

const std::string kAnswer = "{\"status\":0,\"logid\":\"log-1\",\"idx\":1,\"confirm_idx\":1,\"directive\":\"light_on\"}";

Outcome answered(const std::string& text) { return {200, final_frame(text) + answer_frames(kAnswer) + frame(0xF3, "")}; }
Outcome text_only(const std::string& text) { return {200, final_frame(text) + frame(0xF3, "")}; }

TEST_F(Sequences, BareWakeWordThenAnEmptyResult) {
    RecognitionService recognition(std::vector<Outcome>{text_only(kWake), text_only("")});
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

TEST_F(Sequences, AnErrorThenAnEmptyResult) {
    // The first request's text comes, then its stream breaks (a frame that does not parse).
    RecognitionService recognition(std::vector<Outcome>{{200, final_frame("天气") + frame(0xF1, "not json")}, text_only("")});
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
    RecognitionService recognition(std::vector<Outcome>{answered("hello")});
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

TEST_F(Sequences, TextQueryDuringRecognition) {
    RecognitionService recognition(std::vector<Outcome>{answered("hello")});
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
    RecognitionService recognition(std::vector<Outcome>{answered("hello")});
    configure(recognition);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " from " + c.on);
        app.clear();
        ASSERT_EQ(0, start());
        std::atomic<int> posted{0};
        std::atomic<int> result{7};
        const std::string command = c.command, on = c.on;
        app.set_hook([&, command, on](const Notice& n) {
            if (n.word() != on || posted.exchange(1) != 0) return;
            result = post(command.c_str(), {{ZLUMO_PARAM_KEY_AFTER_WAKE_UP, 1}, {ZLUMO_PARAM_KEY_SPEECH_ENGINE_SUPPORT, 2}},
                          {{ZLUMO_PARAM_KEY_SPEECH_RES_FILE_PATH, resources},
                           {ZLUMO_PARAM_KEY_SDK_CONFIG_FILE_PATH, dir.folder()}});
            posted = 2;
        });
        push(word);
        ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_WAKEUP)) << join(app.words());
        // Once the speech SDK is released, blocks are refused until the next start.
        push(spoken, 640, command == ZLUMO_CMD_CLEANUP);
        // The post returned inside the callback (a hang would stop here).
        ASSERT_TRUE(app.wait_until(30, [&](const std::vector<Notice>&) { return posted.load() == 2; }))
            << join(app.words()) << errors(app) << "\n" << targets(recognition);
        app.set_hook(nullptr);
        EXPECT_EQ(0, result.load());
        if (command == ZLUMO_CMD_CLEANUP) {
            // The speech SDK is released: its commands wait for the next start.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ASSERT_EQ(0, start());
        }
        // Whatever the first request left, the next one is heard and ends; then the client
        // listens again.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        app.clear();
        push(word);
        ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_WAKEUP)) << join(app.words()) << "\n" << speech_log();
        push(spoken);
        ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_FINAL)) << join(app.words());
        EXPECT_TRUE(back_to_wake_up_listening());
        const Words words = app.words();
        EXPECT_EQ(words.back(), "final:10007") << join(words);
        EXPECT_EQ(1u, count(words, ZLUMO_CALLBACK_LUMO)) << join(words);
    }
}

TEST_F(Sequences, ReleaseFromACallbackIsRefusedAndTheClientGoesOn) {
    RecognitionService recognition(std::vector<Outcome>{answered("hello")});
    configure(recognition);
    ASSERT_EQ(0, start());
    std::atomic<int> released{0};
    app.set_hook([&](const Notice& n) {
        if (n.name != ZLUMO_CALLBACK_WAKEUP || released.exchange(1) != 0) return;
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

}  // namespace
