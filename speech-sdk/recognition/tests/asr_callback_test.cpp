// The recognition notices: how each event of the microphone, voice-activity, decoder and
// offline recogniser becomes an "ASR.callback" status, the gate after a cancel, the error
// keys, the long-speech treatment of some server errors, and which results end a recognition.
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "asr_test_support.h"
#include "core/utility/utilities.h"

namespace {

using namespace asrtest;

// Adds nothing to the harness; the separate type only gives these tests a suite name of their own.
class AsrCallbackTest : public AsrHarness {};

// Table-driven: each row starts a fresh recognition, drops the notices of the start, fires one
// event and checks the first notice that follows. A cancel then returns the manager to idle for
// the next row.
TEST_F(AsrCallbackTest, EventsBecomeStatusesWithTheirValues) {
    struct Case {
        const char* what;
        std::function<void()> event;
        int status;
        // Null and "" are different expectations: null demands that the notice has no result key,
        // "" demands that the key is there with an empty value.
        const char* result;  // null: no result key
        int level;
        std::string payload;
    };
    // Built with an explicit count because the twelve leading zero bytes are part of the payload.
    // The later comparison covers all 19 bytes, so a payload cut at the first zero would fail.
    const std::string piece = std::string(12, '\0') + "{\"a\":1}";
    // The first letter of the sender picks the manager that posts: 'd' the decoder, 'k' the
    // offline recogniser, and anything else, here mic and vad, the owner. The inner lambda copies
    // its arguments, since the table runs it long after this call has returned, and it looks the
    // manager up only when it runs.
    auto from = [this](const char* sender, const char* name, zqs::ParamMap entries) {
        return [=]() {
            zqs::EventManagerPtr& who = sender[0] == 'd' ? dec_ : sender[0] == 'k' ? kws_ : owner_;
            postFrom(who, name, entries);
            settle();
        };
    };
    // Decoder results go in with result type 0 and error 0, so in these rows the kind alone
    // decides the status.
    auto result = [this](int kind, const std::string& text, const std::string& data = std::string()) {
        return [=]() { decResult(kind, 0, text, 0, data); };
    };
    // The two level rows pin the scaling to a whole percentage: 0.5 gives 50, and 0.999 gives 99,
    // so the value is cut off and not rounded up to 100.
    std::vector<Case> cases = {
        {"level 0.5", from("mic", "mic.callback.level", {{"level.float", 0.5f}}), 6, nullptr, 50, ""},
        {"level 0.999", from("mic", "mic.callback.level", {{"level.float", 0.999f}}), 6, nullptr, 99, ""},
        {"microphone end", from("mic", "mic.callback.end", {}), 15, "", 0, ""},
        {"speech begin", from("vad", "vad.callback.begin", {}), 1, "", 0, ""},
        {"speech end with its time",
         from("vad", "vad.callback.end", {{"vad_last_speech_time.string", "1765000000123"}}), 2, "1765000000123", 0,
         ""},
        {"speech end", from("vad", "vad.callback.end", {}), 2, "", 0, ""},
        {"service log", from("dec", "dec.callback.log", {{"log.string", "line"}}), 14, "line", 0, ""},
        {"grammar loaded", from("kws", "kws.callback.loaded", {}), 9, "", 0, ""},
        {"grammar unloaded", from("kws", "kws.callback.unloaded", {}), 10, "", 0, ""},
        {"offline partial", from("kws", "kws.callback.data", {{"type.int", 1}, {"content.string", "par"}}), 4, "par",
         0, ""},
        {"online partial", result(zqs::ASR_RESPONSE_PARTIAL, "hel"), 4, "hel", 0, ""},
        {"answer piece", result(zqs::ASR_RESPONSE_THIRD_DATA, "", piece), 11, nullptr, 0, piece},
        {"understanding piece", result(zqs::ASR_RESPONSE_UNDERSTANDING_DATA, "", "nlu"), 12, nullptr, 0, "nlu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        clear();
        c.event();
        // (A speech end also stops the recording, whose own notices follow.)
        ASSERT_FALSE(callbacks_.empty());
        // Only the first notice is compared, because the speech end row may be followed by others;
        // the next check demands a single notice from the remaining rows.
        EXPECT_EQ(statusList().front(), c.status);
        if (c.status != 2) {
            EXPECT_EQ(statusList().size(), 1u);
        }
        const Got got = callbacks_[0];
        EXPECT_EQ(got.has("cb.asr.result.string"), c.result != nullptr);
        if (c.result) {
            EXPECT_EQ(got.at("cb.asr.result.string").valueString(), c.result);
        }
        if (c.status == 6) {
            EXPECT_EQ(got.at("cb.asr.level.int").valueInt(), c.level);
        }
        EXPECT_EQ(got.data, c.payload);
        EXPECT_FALSE(got.has("cb.error.code.int16_t"));
        // The recognition is still running after the event. Without this cancel the next row's
        // start would meet an active recognition, and the clear below keeps the cancel's own
        // notice out of that row.
        post(zqs::ASR_CMD_CANCEL);
        settle();
        clear();
    }
}

// Events that must stay silent and must also leave the recognition running, so both the notice
// list and the running state are checked at the end.
TEST_F(AsrCallbackTest, ResultsWithoutNoticeChangeNothing) {
    start();
    clear();
    // The text is filled in on purpose: the silence then comes from the kind of the result and not
    // from an empty text.
    for (int kind : std::vector<int>{zqs::ASR_RESPONSE_EMPTY, zqs::ASR_RESPONSE_NBEST, zqs::ASR_RESPONSE_RESOURCE, 42}) {
        decResult(kind, 0, "text");
    }
    postFrom(dec_, "dec.callback.data", {});  // no result record
    postFrom(dec_, "dec.callback.end", {});
    postFrom(kws_, "kws.callback.end", {});
    postFrom(owner_, "mic.start-called", {});
    settle();
    EXPECT_TRUE(callbacks_.empty());
    EXPECT_TRUE(Peer::running(*asr_));
}

// The gate after a cancel lets one error through and holds back everything else, including the
// cancel status 7 that would normally be told.
TEST_F(AsrCallbackTest, AfterACancelOneLateErrorTakesThePlaceOfStatusSeven) {
    start();
    clear();
    // Posted together from the context's own thread, so that the error is queued before the
    // microphone's cancel notice.
    ownerRaw_->runOnContext([this] {
        post(zqs::ASR_CMD_CANCEL);
        postResult(zqs::ASR_RESPONSE_ERROR, 0, "", -3001);
        postResult(zqs::ASR_RESPONSE_PARTIAL, 0, "late");
        postResult(zqs::ASR_RESPONSE_ERROR, 0, "", -3002);
    });
    settle();
    // The exact list shows three things at once: no 7 for the cancel, no 4 for the late partial
    // and no second 8 for the error -3002. The code checked next is that of the first error,
    // -3001.
    ASSERT_EQ(statusList(), std::vector<int>{8});
    EXPECT_EQ(status(8)[0].at("cb.error.code.int16_t").valueInt(), zqs::encode_error(33, -3001));
    // Without a late error the microphone's cancel is told.
    clear();
    // The second start also shows that the gate is reset: the error told in the first recognition
    // does not suppress the 7 of this one.
    start();
    clear();
    post(zqs::ASR_CMD_CANCEL);
    settle();
    // Arrives after the 7 has been told, so it shows that the gate stays shut for partial results
    // once the cancel is complete.
    decResult(zqs::ASR_RESPONSE_PARTIAL, 0, "late");
    EXPECT_EQ(statusList(), std::vector<int>{7});
}

TEST_F(AsrCallbackTest, AnErrorCarriesItsDomainThePackedCodeTheTextAndTheSerialNumber) {
    start();
    clear();
    decResult(zqs::ASR_RESPONSE_ERROR, 0, "", -3001);
    ASSERT_EQ(statusList(), std::vector<int>{8});
    const Got error = status(8)[0];
    // The stored types are part of the contract: the domain is read as a short, but the code as an
    // int, although its key also ends in int16_t. The int has room for the packed value of domain
    // and code.
    const short* domain = error.at("cb.error.domain.int16_t").valuePtr<short>();
    ASSERT_TRUE(domain);
    EXPECT_EQ(*domain, 33);
    const int* code = error.at("cb.error.code.int16_t").valuePtr<int>();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, zqs::encode_error(33, -3001));
    // The same entry read as 16 bits gives back the plain code, so -3001 can be recovered without
    // unpacking the domain.
    EXPECT_EQ(error.at("cb.error.code.int16_t").valueInt16(), -3001);  // what the application reads
    EXPECT_EQ(error.at("cb.error.desc.string").valueString(), "server error");
    EXPECT_EQ(error.at("cb.error.sn.string").valueString(), sn());
    EXPECT_FALSE(error.has("cb.asr.result.string"));
    EXPECT_FALSE(Peer::running(*asr_));
    // An error from the decoder is answered with exactly one cancel to that decoder, even though
    // the error came from it.
    EXPECT_EQ(namedIn(decGot_, "engine.cancel").size(), 1u);
}

// In long speech a recognition is a series of passes, each with its own serial number. Three of
// the server errors close the current pass and open the next one, while -3001 still ends the whole
// recognition with status 8.
TEST_F(AsrCallbackTest, LongSpeechServerErrorsEndOnlyThePass) {
    struct Case {
        short code;
        bool passEnds;
    } cases[] = {{-3005, true}, {-3003, true}, {-3002, true}, {-3001, false}};
    config({{"asr_param_key_enable_long_speech.bool", true}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        start();
        begin();
        speech(voicetest::ramp(2560), true);
        // Taken before the error, because the manager has already moved on to a new serial number
        // by the time the notice is checked.
        const std::string passSn = sn();
        clear();
        decResult(zqs::ASR_RESPONSE_ERROR, 0, "", c.code);
        if (c.passEnds) {
            ASSERT_EQ(statusList(), std::vector<int>{13});
            // Status 13 names the pass that ended, not the one that has just begun.
            EXPECT_EQ(status(13)[0].at("cb.asr.result.string").valueString(), passSn);
            EXPECT_TRUE(Peer::running(*asr_));
            EXPECT_NE(sn(), passSn);
            // The order matters: the decoder is cancelled for the old pass before it is started
            // for the new one.
            EXPECT_EQ(namesOf(decGot_), (std::vector<std::string>{"engine.cancel", "engine.start"}));
        } else {
            EXPECT_EQ(statusList(), std::vector<int>{8});
            EXPECT_FALSE(Peer::running(*asr_));
        }
        // Needed for the rows whose recognition goes on; in the -3001 row it has already ended,
        // and the clear drops whatever the cancel may tell.
        post(zqs::ASR_CMD_CANCEL);
        settle();
        clear();
    }
}

// Either mark is enough to end a recognition here: the final kind with result type 3 or 0, or a
// partial kind with result type 5. Each gives a single status 5 and no 13.
TEST_F(AsrCallbackTest, PerPackageFinalResultsEndTheRecognition) {
    struct Case {
        int kind, resType;
    } cases[] = {{zqs::ASR_RESPONSE_FINAL, 3}, {zqs::ASR_RESPONSE_PARTIAL, 5}, {zqs::ASR_RESPONSE_FINAL, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << "/" << c.resType);
        start();
        clear();
        decResult(c.kind, c.resType, "{\"results_recognition\":[\"hello\"]}");
        ASSERT_EQ(statusList(), std::vector<int>{5});
        EXPECT_EQ(status(5)[0].at("cb.asr.result.string").valueString(), "{\"results_recognition\":[\"hello\"]}");
        EXPECT_FALSE(Peer::running(*asr_));
        EXPECT_EQ(namedIn(decGot_, "engine.cancel").size(), 1u);
        clear();
    }
}

// With the streaming decoder the end comes in two steps: the final result is told as 5 but leaves
// the recognition running, since more may follow on the stream, and only the stream's end tells 13
// and stops it.
TEST_F(AsrCallbackTest, WithTheStreamingDecoderTheStreamEndEndsTheRecognition) {
    config({{"asr_param_key_chunk_enable.bool", true}});
    start();
    clear();
    decResult(zqs::ASR_RESPONSE_CHUNK_FINAL, 3, "{\"results_recognition\":[\"hello\"]}");
    EXPECT_EQ(statusList(), std::vector<int>{5});
    EXPECT_TRUE(Peer::running(*asr_));
    // The speech end after the final result is not told and stops nothing.
    clear();
    postFrom(owner_, "vad.callback.end", {});
    settle();
    EXPECT_TRUE(callbacks_.empty());
    // The list was cleared after the start, so being empty means that the speech end sent the
    // decoder no engine.stop.
    EXPECT_TRUE(chunkGot_.empty());
    decResult(zqs::ASR_RESPONSE_CHUNK_END, 0, "");
    ASSERT_EQ(statusList(), std::vector<int>{13});
    EXPECT_EQ(status(13)[0].at("cb.asr.result.string").valueString(), sn());
    EXPECT_FALSE(Peer::running(*asr_));
    // The cancel goes to the streaming decoder, which is why its own list is searched here instead
    // of the per-package one.
    EXPECT_EQ(namedIn(chunkGot_, "engine.cancel").size(), 1u);
}

TEST_F(AsrCallbackTest, SpeechEndStopsTheRecordingOutsideLongSpeech) {
    start();
    clear();
    postFrom(owner_, "vad.callback.end", {});
    settle();
    // Outside long speech the end of speech acts like a stop from the application: the decoder is
    // told once to finish.
    EXPECT_EQ(namedIn(decGot_, "engine.stop").size(), 1u);
    // In long speech a pause is not told until the application stopped.
    post(zqs::ASR_CMD_CANCEL);
    settle();
    config({{"asr_param_key_enable_long_speech.bool", true}});
    start();
    clear();
    postFrom(owner_, "vad.callback.begin", {});
    postFrom(owner_, "vad.callback.end", {});
    postFrom(owner_, "vad.callback.begin", {});
    settle();
    // Three events give one notice: the first begin is told, the pause is not, and the begin after
    // the pause is not told a second time.
    EXPECT_EQ(statusList(), std::vector<int>{1});
    // The pause must not reach the decoder either, or the recognition would be finished at the
    // first silence.
    EXPECT_TRUE(decGot_.empty());
    post(zqs::ASR_CMD_STOP);
    settle();
    clear();
    postFrom(owner_, "vad.callback.end", {});
    settle();
    EXPECT_EQ(statusList(), std::vector<int>{2});
}

// An offline final result ends the recognition by itself under both decoder settings; the setting
// only changes whether a 13 follows the 5.
TEST_F(AsrCallbackTest, OfflineFinalResults) {
    for (bool chunk : {false, true}) {
        SCOPED_TRACE(chunk ? "streaming decoder on" : "streaming decoder off");
        config({{"asr_param_key_strategy.int", 1}, {"asr_param_key_chunk_enable.bool", chunk}});
        start();
        clear();
        postFrom(kws_, "kws.callback.data", {{"type.int", 2}, {"content.string", "{\"results_recognition\":[\"x\"]}"}});
        settle();
        EXPECT_EQ(statusList(), chunk ? (std::vector<int>{5, 13}) : std::vector<int>{5});
        EXPECT_EQ(status(5)[0].at("cb.asr.result.string").valueString(), "{\"results_recognition\":[\"x\"]}");
        if (chunk) {
            // Unlike the 13 of an online stream, this one carries an empty string in place of a
            // serial number.
            EXPECT_EQ(status(13)[0].at("cb.asr.result.string").valueString(), "");
        }
        EXPECT_FALSE(Peer::running(*asr_));
        clear();
    }
}

// With an empty owner reference no notice can be delivered, yet the final result must still take
// the manager out of its running state.
TEST_F(AsrCallbackTest, AManagerWithoutOwnerStillEndsItsRecognitions) {
    zqs::EventManagerWeak nobody;
    zqs::Memory::zqs_shared_ptr<zqs::EventManagerAsr> orphan = zqs::EventManagerAsr::newEventManager(context_, nobody);
    Peer::setEngines(*orphan, dec_, chunk_, kws_);
    zqs::EventManagerWeak was = target_;
    // The harness helpers act on this target, so it is redirected to the orphan for the test and
    // put back before the orphan is released.
    target_ = zqs::EventManagerPtr(orphan);
    config({{"asr_param_key_enable_local_vad.bool", false}});
    start();
    EXPECT_TRUE(Peer::running(*orphan));
    decResult(zqs::ASR_RESPONSE_FINAL, 3, "{}");
    EXPECT_FALSE(Peer::running(*orphan));
    EXPECT_TRUE(callbacks_.empty());
    target_ = was;
    orphan.releaseManagedPointer();
}

// An owner whose next recognition notice throws, as a failing listener beneath it would.
class ThrowingOwner : public voicetest::Probe {
public:
    using Probe::Probe;
    // The function is stored before the flag is raised, so a send on another thread that sees the
    // flag also sees the function.
    void arm(std::function<void()> thrower) {
        thrower_ = std::move(thrower);
        armed_ = true;
    }
    void send(zqs::MessagePtr& message) override {
        // The exchange lowers the flag as it reads it, so one arming throws once and the error
        // notice that follows gets through. Messages with other names do not use up the arming.
        // The throw comes before the recording, so the notice that failed never shows up in the
        // list.
        if (message->name == "ASR.callback" && armed_.exchange(false)) thrower_();
        Probe::send(message);
    }

private:
    std::function<void()> thrower_;
    std::atomic<bool> armed_{false};
};

// A listener's exception must not escape or leave the manager stuck: it becomes one internal error
// that ends the recognition, and the same manager then serves another one in full.
TEST_F(AsrCallbackTest, AMessageWhoseHandlingThrowsEndsTheRecognitionWithOneErrorAndTheNextIsServed) {
    zqs::ContextWeak weak = context_;
    auto* thrower = new ThrowingOwner(weak);
    zqs::EventManagerPtr throwingOwner(thrower);
    throwingOwner->setSelf(throwingOwner);
    zqs::Memory::zqs_shared_ptr<zqs::EventManagerAsr> asr = zqs::EventManagerAsr::newEventManager(context_, throwingOwner);
    Peer::setEngines(*asr, dec_, chunk_, kws_);
    // The harness holds the thrower until its tear-down, whatever assertion ends the test.
    voicetest::Probe* wasRaw = ownerRaw_;
    zqs::EventManagerPtr wasOwner = owner_;
    zqs::EventManagerWeak was = target_;
    ownerRaw_ = thrower;
    owner_ = throwingOwner;
    target_ = zqs::EventManagerPtr(asr);
    config({{"asr_param_key_enable_local_vad.bool", false}});
    struct Case {
        const char* what;
        std::function<void()> thrower;
        const char* desc;
    } cases[] = {
        {"a standard exception", [] { throw std::runtime_error("listener failed"); },
         "ASR: internal error: listener failed"},
        {"anything else", [] { throw 7; }, "ASR: internal error: unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        clear();
        // Armed only after the start has been told and cleared; otherwise a notice of the start
        // would trigger the throw instead of the partial result.
        thrower->arm(c.thrower);
        decResult(zqs::ASR_RESPONSE_PARTIAL, 0, "hel");
        // There is no 4 in the list, because the throw hit that very notice; only the error made
        // from the exception was recorded.
        ASSERT_EQ(statusList(), std::vector<int>{8});
        const Got error = status(8)[0];
        EXPECT_EQ(error.at("cb.error.domain.int16_t").valueInt16(), zqs::ASR_ERROR_CODE_CLASS);
        EXPECT_EQ(error.at("cb.error.code.int16_t").valueInt(),
                  zqs::encode_error(zqs::ASR_ERROR_CODE_CLASS, zqs::ASR_ERROR_CODE_INTERNAL));
        EXPECT_EQ(error.at("cb.error.desc.string").valueString(), c.desc);
        EXPECT_FALSE(Peer::running(*asr));
        EXPECT_EQ(namedIn(decGot_, "engine.cancel").size(), 1u);
        // Late results of the ended recognition tell nothing more.
        clear();
        decResult(zqs::ASR_RESPONSE_FINAL, 3, "{}");
        EXPECT_TRUE(statusList().empty());

        // The next recognition is served to its end.
        start();
        // The flag was used up by the failed notice, so this recognition runs without a throw and
        // the usual 4 and 5 arrive in order.
        clear();
        decResult(zqs::ASR_RESPONSE_PARTIAL, 0, "hel");
        decResult(zqs::ASR_RESPONSE_FINAL, 3, "{\"results_recognition\":[\"hello\"]}");
        EXPECT_EQ(statusList(), (std::vector<int>{4, 5}));
        EXPECT_FALSE(Peer::running(*asr));
        clear();
    }
    post(zqs::ASR_CMD_CANCEL);
    settle();
    // The harness gets its own owner and target back first, so that its tear-down does not work on
    // the objects released below.
    target_ = was;
    ownerRaw_ = wasRaw;
    owner_ = wasOwner;
    // The manager goes before its owner, with a settle between the two, so work still queued for
    // the manager can finish while the owner exists.
    asr.releaseManagedPointer();
    settle();
    throwingOwner.releaseManagedPointer();
}

}  // namespace
