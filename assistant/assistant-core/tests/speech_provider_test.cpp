// The wake-up provider and the recognition provider with its answer assembly, driven by the
// adaptors' listeners as the speech instances call them.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include <json/json.h>

#include "asr_provider.h"
#include "json_text.h"
#include "lumo_global.h"
#include "lumo_log.h"
#include "speech_provider.h"
#include "speech_test_support.h"

namespace {

using zlumo_test::received_names;
using zlumo_test::SpeechRecorder;
using zlumo_test::wait_received;
using Names = std::vector<std::string>;

// Calls the engine's static listener directly with the provider's own engine pointer, so a
// detection is played on the test's thread without any module sending it. The constructor is
// inherited, so the test builds the provider just as it would build the base class.
class TestWakeupProvider : public zlumo::WakeupProvider {
public:
    using WakeupProvider::WakeupProvider;
    void deliver(zqs::ZQSSDKMessage message) { zlumo::WakeupEngine::wakeup_listener(message, m_wakeup_engine); }
};

class TestASRProvider : public zlumo::ASRProvider {
public:
    using ASRProvider::ASRProvider;
    // Plays the messages in list order, one listener call per message. The elements of an
    // initializer_list are const, so the loop copies each one and the listener works on an object
    // of its own.
    void deliver(std::initializer_list<zqs::ZQSSDKMessage> messages) {
        for (zqs::ZQSSDKMessage message : messages) zlumo::ASREngine::asr_listener(message, m_asr_engine);
    }
};

// Builds a recognition result as JSON text. The text goes in unescaped, so it must hold no quote
// or backslash. The corpus_no is odd and above 2^53, so a parser that went through a double could
// not return it digit for digit. Without the corpus only sn remains in origin_result.
std::string final_result(const std::string& text, bool with_corpus = true) {
    std::string origin = with_corpus ? "{\"corpus_no\":6500000000000000001,\"sn\":\"sn-1\"}" : "{\"sn\":\"sn-1\"}";
    return "{\"results_recognition\":[\"" + text + "\"],\"origin_result\":" + origin + "}";
}

// Brings a document into the layout of toStyledString, because the answers are compared as whole
// strings and the spacing and key order of the raw text would otherwise differ. A document that
// does not parse fails the test here but does not stop it.
std::string styled(const std::string& json) {
    Json::Value value;
    EXPECT_TRUE(zlumo::parse_json_text(json, value)) << json;
    return value.toStyledString();
}

// A piece with nothing after its 12 header bytes closes the document collected so far; the next
// piece with a body begins a new one.
zqs::ZQSSDKMessage end_of_document() { return zlumo_test::asr_piece(""); }

// The pair used by most answer cases: the first document carries the answer under idx 1, and the
// second, itself idx 2, selects it through confirm_idx 1.
const char kWeather[] = "{\"logid\":\"L1\",\"idx\":1,\"status\":0,\"se_query\":\"天气\",\"timeuse\":7}";
const char kConfirmFirst[] = "{\"logid\":\"L2\",\"idx\":2,\"confirm_idx\":1}";

class SpeechProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        zlumo_test::use_stand_in_modules();
        // Global is one object for the whole program, so the value outlives a test; setting it
        // here gives each test the same start whatever ran before.
        zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_ASR_KIVO_TWO_IN_ONE, true);
    }
};

// Status 4 becomes a success with its word and status 5 a failure. Three messages are delivered
// but only two calls are expected, because the first comes before set_callback.
TEST_F(SpeechProviderTest, WakeupProviderReportsDetectionsAndErrors) {
    TestWakeupProvider provider("/r/");
    provider.deliver(zlumo_test::wakeup_status(4, "小鹿小鹿"));  // no callback yet: only logged
    SpeechRecorder recorder;
    provider.set_callback(&recorder);
    provider.deliver(zlumo_test::wakeup_status(4, "小鹿小鹿"));
    provider.deliver(zlumo_test::wakeup_status(5));
    EXPECT_EQ(recorder.calls(), (Names{"wake:小鹿小鹿", "wake_failed"}));
    EXPECT_EQ(provider.idle_mark(), 0);
}

// The provider listens as soon as it is built, so the first start call adds nothing. After the
// cancel one start goes through and the next is ignored again, which leaves two wak.start around
// one wak.stop.
TEST_F(SpeechProviderTest, WakeupProviderStartsAgainOnlyAfterCancel) {
    TestWakeupProvider provider("/r/");
    ASSERT_TRUE(wait_received("WakeupCore", "wak.start"));
    provider.start_speech_engine();  // listening already
    provider.cancel_speech_engine();
    provider.start_speech_engine();
    provider.start_speech_engine();
    const char pcm[640] = {};
    provider.push_pcm_stream(pcm, sizeof pcm);
    // The audio is posted last and messages arrive in the order of posting, so once it is recorded
    // the list below is complete.
    ASSERT_TRUE(wait_received("WakeupCore", "wak.push_audio"));
    EXPECT_EQ(received_names("WakeupCore"),
              (Names{"wak.config", "wak.load", "wak.start", "wak.stop", "wak.start", "wak.push_audio"}));
}

// Audio reaches the module only between a start and its cancel: three blocks are pushed and one
// asr.push_audio is expected. Each asr.start comes directly after an asr.config, and the second
// start puts an asr.cancel before its own pair.
TEST_F(SpeechProviderTest, RecognitionProviderPassesAudioOnlyWhileRecognising) {
    TestASRProvider provider("/r/");
    SpeechRecorder recorder;
    provider.set_callback(&recorder);
    const char pcm[640] = {};
    provider.push_pcm_stream(pcm, sizeof pcm);  // idle: dropped
    provider.start_speech_engine();
    provider.push_pcm_stream(pcm, sizeof pcm);
    provider.start_speech_engine();  // running: cancelled first
    provider.cancel_speech_engine();
    provider.push_pcm_stream(pcm, sizeof pcm);
    // The count of 2 matters: the second start already causes one asr.cancel, so waiting for a
    // single one could read the list before the last messages are in.
    ASSERT_TRUE(wait_received("ASRCore", "asr.cancel", 2));
    EXPECT_EQ(received_names("ASRCore"), (Names{"asr.config", "asr.config", "asr.start", "asr.push_audio",
                                                "asr.cancel", "asr.config", "asr.start", "asr.cancel"}));
    // A restart counts as a request of its own, so the engine object hears of two starts.
    EXPECT_EQ(recorder.calls("engine_start:").size(), 2u);
}

// Each status becomes its own kind of call, in order of delivery: 1 the start, 4 a partial text, 6
// a level, 2 the end of speech and 7 the cancel. The text sent with status 2 does not appear in
// the call.
TEST_F(SpeechProviderTest, ProgressReachesTheEngineObject) {
    TestASRProvider provider("/r/");
    SpeechRecorder recorder;
    provider.set_callback(&recorder);
    zqs::ZQSSDKMessage level = zlumo_test::asr_status(6);
    // The level travels in a separate integer parameter that asr_status does not set; the raw
    // 250000 is expected to come out as 50.
    level.set_parameter("cb.asr.level.int", 250000);
    provider.deliver({zlumo_test::asr_status(1), zlumo_test::asr_status(4, "天"), level,
                      zlumo_test::asr_status(2, "1700000000000"), zlumo_test::asr_status(7)});
    EXPECT_EQ(recorder.calls(), (Names{"start", "partial:天", "level:50", "vad_end", "cancel"}));
    EXPECT_EQ(provider.idle_mark(), 1);
}

// An error does two things that are checked apart: it is reported to the callback, and an
// asr.cancel goes to the module. The provider is idle again afterwards.
TEST_F(SpeechProviderTest, ErrorCancelsAndReportsThePackedCode) {
    TestASRProvider provider("/r/");
    SpeechRecorder recorder;
    provider.set_callback(&recorder);
    provider.start_speech_engine();
    zqs::ZQSSDKMessage error = zlumo_test::asr_status(8);
    error.set_parameter("cb.error.domain.int16_t", 32);
    error.set_parameter("cb.error.code.int16_t", 404);
    error.set_parameter("cb.error.desc.string", std::string("not found"));
    provider.deliver({error});
    // The domain fills the bits above the lower 16 and the code the lower 16: 32 * 65536 + 404 =
    // 2097556. A receiver gets the parts back by shifting and masking.
    EXPECT_EQ(recorder.calls("error:"), Names{"error:" + std::to_string((32 << 16) | 404) + "|not found"});
    EXPECT_EQ(provider.idle_mark(), 1);
    ASSERT_TRUE(wait_received("ASRCore", "asr.cancel"));
}

// One voice request's answer documents and final result, and what reaches the engine object.
TEST_F(SpeechProviderTest, AnswerAssembly) {
    const std::string weather = styled(kWeather);
    // Its confirm_idx equals its own idx, so this document selects itself, but it has no status
    // and so does not count as an answer. One case cuts it after 10 bytes, in the middle of a key,
    // to show that pieces are joined before parsing.
    const std::string no_status = "{\"logid\":\"L\",\"idx\":1,\"confirm_idx\":1}";
    // One row is one provider's whole life. An empty expected list is a check too: it demands that
    // no call of that kind was made.
    struct Case {
        const char* name;
        // Delivered one by one in this order. Status 11 carries document pieces, 5 a final result
        // and 13 the end of the request; 7 and 8 break a request off by cancel or error.
        std::vector<zqs::ZQSSDKMessage> stream;
        // Written as answer, voice sn, then prefetched or confirmed. The sn is sn-1 only where a
        // final result came before the answer was handed on; where the chunk end triggers it
        // without one, the field stays empty.
        Names answers;    // "answer:" calls
        // Written as text, corpus number, request id, then send or shown. The recorder puts "id"
        // for a non-empty request id, so the rows need not know the actual one. A send entry means
        // that the text is asked as a query because no answer could be used.
        Names finals;     // "final:" calls
        // Only the row with the bare wake word expects an entry: there the recognised text equals
        // the wake word, and the document's answer is held back.
        Names wakeups;    // "wake:" calls
    } cases[] = {
        {"confirmed by a later document, handed on at the chunk end",
         {zlumo_test::asr_piece(kWeather), end_of_document(), zlumo_test::asr_piece(kConfirmFirst), end_of_document(),
          zlumo_test::asr_status(13)},
         {"answer:" + weather + "||prefetched"},
         {},
         {}},
        {"split over two pieces, confirming itself, without status: a text query instead",
         {zlumo_test::asr_status(1), zlumo_test::asr_piece(no_status.substr(0, 10)),
          zlumo_test::asr_piece(no_status.substr(10)), end_of_document(), zlumo_test::asr_status(5, final_result("你好")),
          zlumo_test::asr_status(13)},
         {},
         {"final:你好|6500000000000000001|id|shown", "final:你好|6500000000000000001|id|send"},
         {}},
        {"predicted answer handed on at the final result, the rest ignored",
         {zlumo_test::asr_status(1), zlumo_test::asr_piece(kWeather), end_of_document(),
          zlumo_test::asr_status(5, final_result("天气")), zlumo_test::asr_piece(kConfirmFirst), end_of_document(),
          zlumo_test::asr_status(13)},
         {"answer:" + weather + "|sn-1|prefetched"},
         {"final:天气|6500000000000000001|id|shown"},
         {}},
        {"the bare wake word is a wake-up, not an answer",
         {zlumo_test::asr_status(1),
          zlumo_test::asr_piece("{\"logid\":\"W\",\"idx\":1,\"status\":0,\"se_query\":\"小鹿小鹿\"}"), end_of_document(),
          zlumo_test::asr_status(5, final_result("小鹿小鹿")), zlumo_test::asr_status(13)},
         {},
         {"final:小鹿小鹿|6500000000000000001|id|shown"},
         {"wake:小鹿小鹿"}},
        {"confirm_idx 0 finds nothing and empties the answer",
         {zlumo_test::asr_piece(kWeather), end_of_document(), zlumo_test::asr_piece(kConfirmFirst), end_of_document(),
          zlumo_test::asr_piece("{\"logid\":\"L3\",\"idx\":3,\"confirm_idx\":0}"), end_of_document(),
          zlumo_test::asr_status(5, final_result("明天", false)), zlumo_test::asr_status(13)},
         {},
         {"final:明天||id|send"},
         {}},
        {"a confirmation without logid is not kept but chooses",
         {zlumo_test::asr_piece(kWeather), end_of_document(), zlumo_test::asr_piece("{\"confirm_idx\":1}"),
          end_of_document(), zlumo_test::asr_status(13)},
         {"answer:" + weather + "||confirmed"},
         {},
         {}},
        {"damaged input is skipped and the request still ends with its notice",
         {zlumo_test::asr_piece("{\"logid\":"), end_of_document(), end_of_document(),
          zlumo_test::asr_piece("{\"logid\":\"B\",\"idx\":\"one\",\"confirm_idx\":[1]}"), end_of_document(),
          zlumo_test::asr_piece("[1,2]"), end_of_document(), zlumo_test::asr_status(11),
          zlumo_test::asr_status(5, "not json"), zlumo_test::asr_status(5, "{\"results_recognition\":[7]}"),
          zlumo_test::asr_piece("{\"logid\":\"S\",\"idx\":1,\"confirm_idx\":1,\"status\":\"0\"}"), end_of_document(),
          zlumo_test::asr_status(13)},
         {},
         {"final:||id|shown"},
         {}},
        {"a later final result without text is this request's outputs: no earlier text is asked",
         {zlumo_test::asr_status(1), zlumo_test::asr_status(5, final_result("天气")),
          zlumo_test::asr_status(5, "{\"results_recognition\":[]}"), zlumo_test::asr_status(13)},
         {},
         {"final:天气|6500000000000000001|id|shown", "final:||id|shown"},
         {}},
        {"a request that ended in an error leaves nothing to the next one",
         {zlumo_test::asr_status(1), zlumo_test::asr_status(5, final_result("天气")), zlumo_test::asr_status(8),
          zlumo_test::asr_status(1), zlumo_test::asr_status(5, "{}"), zlumo_test::asr_status(13)},
         {},
         {"final:天气|6500000000000000001|id|shown", "final:||id|shown"},
         {}},
        {"a cancelled request leaves neither text nor answer to the next one",
         {zlumo_test::asr_status(1), zlumo_test::asr_piece(kWeather), end_of_document(),
          zlumo_test::asr_piece(kConfirmFirst), end_of_document(), zlumo_test::asr_status(5, final_result("明天")),
          zlumo_test::asr_status(7), zlumo_test::asr_status(1), zlumo_test::asr_status(13)},
         {},
         {"final:明天|6500000000000000001|id|shown", "final:||id|shown"},
         {}},
    };
    for (Case& c : cases) {
        // The expectations below do not end the loop when they fail, so the row's name has to be
        // attached to the failure message.
        SCOPED_TRACE(c.name);
        zlumo_test::use_stand_in_modules();
        // A new provider for each row keeps rows apart. What one request may leave to the next is
        // tested inside a single stream, by a second status 1.
        TestASRProvider provider("/r/");
        SpeechRecorder recorder;
        provider.set_callback(&recorder);
        for (zqs::ZQSSDKMessage& message : c.stream) provider.deliver({message});
        // The calls are compared by kind, so the order within a kind is fixed but the order
        // between, say, an answer and a final text is not.
        EXPECT_EQ(recorder.calls("answer:"), c.answers);
        EXPECT_EQ(recorder.calls("final:"), c.finals);
        EXPECT_EQ(recorder.calls("wake:"), c.wakeups);
        // Each stream ends with status 13, and the provider must be idle after it even when the
        // input was damaged.
        EXPECT_EQ(provider.idle_mark(), 1);
    }
}

TEST_F(SpeechProviderTest, AnswerRecordsTheServiceStatistics) {
    TestASRProvider provider("/r/");
    SpeechRecorder recorder;
    provider.set_callback(&recorder);
    provider.start_speech_engine();
    provider.deliver({zlumo_test::asr_status(1), zlumo_test::asr_piece(kWeather), end_of_document(),
                      zlumo_test::asr_piece(kConfirmFirst), end_of_document(), zlumo_test::asr_status(5, final_result("晴")),
                      zlumo_test::asr_status(13)});
    // The figures come from the chosen document, not the confirming one: L1 and the 7 of timeuse
    // stand in kWeather, while the confirmation carries L2. The speech_id is the sn of the final
    // result.
    zlumo::ASRLumoServiceStatData stat = zlumo::LumoLog::m_statData.get();
    EXPECT_EQ(stat.recog_type, 2);
    EXPECT_EQ(stat.log_id, "L1");
    EXPECT_EQ(stat.lumo_server_time, 7);
    EXPECT_EQ(stat.speech_id, "sn-1");
    EXPECT_TRUE(zlumo::LumoLog::m_bFirst_lumoResult_ttsSynthesize.load());

    // The next request without an answer records the failure.
    provider.deliver({zlumo_test::asr_status(1), zlumo_test::asr_status(5, final_result("晴")), zlumo_test::asr_status(13)});
    // The earlier object is a copy, so the data must be fetched again. The log id and server time
    // of the first request must not show up in the record of the second.
    stat = zlumo::LumoLog::m_statData.get();
    EXPECT_EQ(stat.recog_type, 1);
    EXPECT_EQ(stat.log_id, "");
    EXPECT_EQ(stat.lumo_server_time, 0);
}

TEST_F(SpeechProviderTest, OversizedDocumentIsDropped) {
    TestASRProvider provider("/r/");
    SpeechRecorder recorder;
    provider.set_callback(&recorder);
    // One such block fits the limit and two exceed it: with a limit of 1000 each has 501 bytes,
    // together 1002. Spaces after a JSON object are valid, so size is the only ground for refusing
    // the document. The third block arrives when the limit is already passed.
    std::string big(zlumo::ASRProvider::kMaxDocumentBytes / 2 + 1, ' ');
    provider.deliver({zlumo_test::asr_piece(std::string(kWeather) + big), zlumo_test::asr_piece(big),
                      zlumo_test::asr_piece(big), end_of_document(), zlumo_test::asr_piece(kWeather), end_of_document(),
                      zlumo_test::asr_piece("{\"confirm_idx\":1}"), end_of_document(), zlumo_test::asr_status(13)});
    // One answer is expected, from the normal document that follows. It is marked confirmed
    // because the selecting document has no logid, and its sn is empty because no final result was
    // delivered.
    EXPECT_EQ(recorder.calls("answer:"), Names{"answer:" + styled(kWeather) + "||confirmed"});
}

TEST_F(SpeechProviderTest, ParseFinalResult) {
    TestASRProvider provider("/r/");
    // Pairs a raw result with the two strings it must yield. Input that is no valid JSON, or is
    // nested too deeply, gives two empty strings; with 1001 nested arrays even the text "x" that
    // stands before them is not returned.
    struct Case {
        std::string result;
        std::string text;
        // Decimal digits of an unsigned 64-bit number, or empty. 18446744073709551615 is the
        // largest accepted and one more gives nothing, as do -4 and 1.5; 4711.0 has no fraction
        // and gives 4711.
        std::string corpus;
    } cases[] = {
        {final_result("天气"), "天气", "6500000000000000001"},
        {final_result("天气", false), "天气", ""},
        {"{\"results_recognition\":[],\"origin_result\":{\"corpus_no\":-4}}", "", ""},
        {"{\"origin_result\":{\"corpus_no\":18446744073709551615}}", "", "18446744073709551615"},
        {"{\"origin_result\":{\"corpus_no\":18446744073709551616}}", "", ""},
        {"{\"origin_result\":{\"corpus_no\":1.5}}", "", ""},
        {"{\"origin_result\":{\"corpus_no\":4711.0}}", "", "4711"},
        {"", "", ""},
        {"]", "", ""},
        {"{\"results_recognition\":[\"x\"],\"d\":" + std::string(1001, '[') + std::string(1001, ']') + "}", "", ""},
        {std::string(100000, '['), "", ""},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that a row expecting empty strings cannot see what the row
        // before it left.
        std::string text, corpus;
        provider.parse_asr_result(c.result, text, corpus);
        EXPECT_EQ(text, c.text) << c.result;
        EXPECT_EQ(corpus, c.corpus) << c.result;
    }
}

}  // namespace
