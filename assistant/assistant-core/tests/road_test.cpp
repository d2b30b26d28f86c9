// The whole road of one voice request through the client facade, with the real wake-up and
// recognition modules: PCM in, a tone wake word found by the DNN wake-up engine, the command
// found by the DNN voice-activity detector, streamed to a recognition fake whose answer
// stream carries the assistant's answer; the application gets the wake-up, the recognition
// text, the raw answer and the final notice, and the client listens for the wake word again.
// Models are the project's fixtures: a tone-pattern wake-up network and a tone voice-activity
// network, both answering synthetic tones.
#include "road_support.h"

namespace {

using namespace zlumo;
using namespace zlumo_road;

TEST_F(WholeRoad, WakeWordRecognitionAndTheAnswerInTheStream) {
    const std::string answer = "{\"status\":0,\"logid\":\"log-1\",\"idx\":1,\"confirm_idx\":1,\"directive\":\"light_on\"}";
    RecognitionService recognition(ca, frame(0xF0, "{\"err_no\":0,\"result\":{\"word\":[\"hel\"]}}") +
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
                                              ZLUMO_CALLBACK_LUMO, ZLUMO_CALLBACK_FINAL}))
        << speech_log();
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
    RecognitionService recognition(ca, frame(0xF1, "{\"err_no\":0,\"corpus_no\":4712,\"result\":{\"word\":[\"weather\"]}}") +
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

// What top -H shows of a device during a voice request: both layers' threads, each with a name
// that says whose it is, and none of the library's without one.
TEST_F(WholeRoad, EveryThreadOfTheClientAtWorkCarriesTheLibrarysNames) {
    service.reply("/kessa/ws", {200, "{\"status\":0}"});
    RecognitionService recognition(ca, frame(0xF1, "{\"err_no\":0,\"corpus_no\":4713,\"result\":{\"word\":[\"weather\"]}}") +
                                   frame(0xF3, ""));
    start_and_wake(recognition);
    push(command());
    ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_FINAL));
    const std::vector<std::string> names = zltest::threadNames();
    const auto any_starting = [&names](const std::string& prefix) {
        return std::any_of(names.begin(), names.end(),
                           [&prefix](const std::string& name) { return name.compare(0, prefix.size(), prefix) == 0; });
    };
    EXPECT_TRUE(any_starting("zqs-pool-"));
    EXPECT_TRUE(any_starting("zlumo-"));
    EXPECT_EQ(zltest::foreignThreadNames({"zlumo-", "zqs-"}), std::vector<std::string>{});
    recognition.stop();
}

// An answer in the stream nested past jsoncpp's limit is no answer: the recognised text goes to
// the service as the fallback query, and the request ends once with the service's answer.
TEST_F(WholeRoad, AnAnswerInTheStreamNestedTooDeepFallsBackToTheService) {
    service.reply("/kessa/ws", {200, "{\"status\":0,\"from\":\"service\"}"});
    const std::string answer = "{\"status\":0,\"logid\":\"log-1\",\"x\":" + std::string(1001, '[') + std::string(1001, ']') + "}";
    RecognitionService recognition(ca, frame(0xF1, "{\"err_no\":0,\"corpus_no\":4712,\"result\":{\"word\":[\"weather\"]}}") +
                                   frame(0xF2, kPiece + answer) + frame(0xF2, kPiece) + frame(0xF3, ""));
    start_and_wake(recognition);
    push(command());
    ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_LUMO));
    ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_FINAL));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    size_t ended = 0;
    std::vector<std::string> contents;
    for (const Notice& n : app.notices()) {
        if (n.name == ZLUMO_CALLBACK_LUMO) contents.push_back(n.content);
        if (n.name == ZLUMO_CALLBACK_FINAL) ended += n.code == ZLUMO_FINAL_CODE_EXCHANGE_ENDED;
    }
    EXPECT_EQ(std::vector<std::string>{"{\"status\":0,\"from\":\"service\"}"}, contents);
    EXPECT_EQ(1u, ended);
    recognition.stop();
}

// The fallback query of a stream without an answer, answered by a hostile service: nested past
// jsoncpp's limit (where it throws), or with bytes that are not UTF-8. The query ends once,
// failed or answered, and the application is handed UTF-8 only.
class HostileFallback : public WholeRoad, public ::testing::WithParamInterface<const char*> {};

TEST_P(HostileFallback, EndsOnceWithItsNotice) {
    const std::string kind = GetParam();
    std::string reply = "{\"status\":0,\"from\":\"service\",\"t\":\"a\xff\xc0\xaf\"}";
    if (kind == "nested-1001") reply = "{\"status\":0,\"x\":" + std::string(1001, '[') + std::string(1001, ']') + "}";
    if (kind == "nested-100000") reply = "{\"status\":0,\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    const bool answered = kind == "invalid-utf8";
    service.reply("/kessa/ws", {200, reply});
    RecognitionService recognition(ca, frame(0xF1, "{\"err_no\":0,\"corpus_no\":4712,\"result\":{\"word\":[\"weather\"]}}") +
                                   frame(0xF3, ""));
    start_and_wake(recognition);
    push(command());
    ASSERT_TRUE(app.wait_for(ZLUMO_CALLBACK_FINAL, answered ? 1 : 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    size_t lumo = 0, failed = 0, ended = 0;
    std::string content;
    for (const Notice& n : app.notices()) {
        if (n.name == ZLUMO_CALLBACK_LUMO) {
            ++lumo;
            content = n.content;
        }
        if (n.name == ZLUMO_CALLBACK_FINAL) {
            failed += n.code == ZLUMO_FINAL_CODE_QUERY_FAILED;
            ended += n.code == ZLUMO_FINAL_CODE_EXCHANGE_ENDED;
        }
    }
    EXPECT_EQ(1u, ended);
    EXPECT_EQ(answered ? 0u : 1u, failed);
    EXPECT_EQ(answered ? 1u : 0u, lumo);
    if (answered) {
        EXPECT_EQ("{\"status\":0,\"from\":\"service\",\"t\":\"a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}", content);
    }
    recognition.stop();
}

INSTANTIATE_TEST_SUITE_P(Replies, HostileFallback, ::testing::Values("nested-1001", "nested-100000", "invalid-utf8"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
