// The speech state machine and the wake-up-and-recognition provider: provider choice, the
// engine switches and their reports, and the command gate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZLumoSDK.h"
#include "lumo_global.h"
#include "speech_test_support.h"
#include "state_machine.h"

namespace {

using zlumo::StateMachine;
using zlumo_test::received_names;
using zlumo_test::SpeechRecorder;
using zlumo_test::wait_received;
using Names = std::vector<std::string>;

// Delivers callbacks to the state machine's combined provider as its adaptors' listeners get
// them from the speech instances.
class Driver {
public:
    // The cast gives null for a recognition-only or wake-up-only provider; the expectation then
    // fails the test and the two methods below do nothing instead of dereferencing it. Build a
    // Driver after start(), since it looks up the provider once, here.
    explicit Driver(StateMachine& machine)
        : m_provider(dynamic_cast<zlumo::WakeupASRProvider*>(machine.provider())) {
        EXPECT_TRUE(m_provider);
    }
    void wake(zqs::ZQSSDKMessage message) {
        if (m_provider) zlumo::WakeupEngine::wakeup_listener(message, m_provider->wakeup_engine());
    }
    // Delivers the statuses one by one in the order written. The order carries meaning: the tests
    // below show the same end status treated differently depending on what came before it.
    void recognise(std::initializer_list<zqs::ZQSSDKMessage> messages) {
        for (zqs::ZQSSDKMessage message : messages) {
            if (m_provider) zlumo::ASREngine::asr_listener(message, m_provider->asr_engine());
        }
    }

private:
    // Borrowed from the machine. Another init() on that machine replaces the provider, so a Driver
    // made before it must not be used after it.
    zlumo::WakeupASRProvider* m_provider;
};

// Wraps the text as the single result of a final recognition. The text goes into the JSON
// unescaped, so it must hold no quotes or backslashes.
std::string final_text_of(const std::string& text) {
    return "{\"results_recognition\":[\"" + text + "\"],\"origin_result\":{\"corpus_no\":1,\"sn\":\"s\"}}";
}

// Everything posted so far to both instances has been received.
void settle(const std::string& name) {
    // The marker is queued behind everything posted earlier, so its arrival shows that the earlier
    // messages have arrived too. Use a new name for each call within a test: a marker already
    // received under the same name would satisfy the wait at once.
    for (const char* type : {"ASRCore", "WakeupCore"}) {
        zlumo_test::post_marker(type, name);
        EXPECT_TRUE(wait_received(type, "marker." + name));
    }
}

size_t count(const Names& names, const std::string& name) {
    size_t n = 0;
    for (const std::string& each : names) n += each == name;
    return n;
}

class StateMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        zlumo_test::use_stand_in_modules();
        zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_ASR_KIVO_TWO_IN_ONE, true);
    }
    // Takes plain numbers rather than the enums so that a test can pass a value outside them, as
    // support 5 does.
    void start(StateMachine& machine, int support, int after) {
        machine.init(static_cast<zlumo::SpeechEngineSupport>(support), static_cast<zlumo::AfterFinishWakeUp>(after),
                     "/r/", 3);
        machine.set_callback(&recorder);
    }
    // The machine is handed a pointer to this. Machines are locals of the test bodies and are
    // destroyed before the fixture's members, so the pointer stays valid for as long as they live.
    SpeechRecorder recorder;
};

// Support 5 is out of range and is stored as 2, giving the combined provider. The opening state is
// 0 for recognition alone and 2 wherever a wake-up engine is present.
TEST_F(StateMachineTest, SupportChoosesTheProvider) {
    struct Case {
        int support;
        int stored;
        int state;
        const char* kind;
    } cases[] = {
        {0, 0, 0, "recognition"},
        {1, 1, 2, "wake-up"},
        {2, 2, 2, "both"},
        {5, 2, 2, "both"},
    };
    for (const Case& c : cases) {
        StateMachine machine;
        start(machine, c.support, 0);
        EXPECT_EQ(machine.get_speech_engine_support(), c.stored);
        EXPECT_EQ(machine.get_speech_engine_state(), c.state);
        EXPECT_EQ(machine.get_work_state(), zlumo::WORK_STATE_IDLE);
        EXPECT_EQ(machine.get_tts_state(), 3);
        zlumo::SpeechEngineProvider* provider = machine.provider();
        const bool both = dynamic_cast<zlumo::WakeupASRProvider*>(provider) != nullptr;
        const bool asr = dynamic_cast<zlumo::ASRProvider*>(provider) != nullptr;
        const bool wake = dynamic_cast<zlumo::WakeupProvider*>(provider) != nullptr;
        // The combined type is looked at first, so the name comes out right whether or not that
        // class also passes the casts to the single-engine types.
        const std::string kind = both ? "both" : asr ? "recognition" : wake ? "wake-up" : "none";
        EXPECT_EQ(kind, c.kind) << c.support;
    }
}

TEST_F(StateMachineTest, SecondStartReplacesTheProvider) {
    StateMachine machine;
    start(machine, 2, 1);
    ASSERT_TRUE(wait_received("WakeupCore", "wak.start"));
    ASSERT_TRUE(wait_received("ASRCore", "asr.config"));
    start(machine, 2, 1);
    // The log still holds the first start's messages, so the wait asks for two of them; a wait for
    // one would return before the second start had taken effect.
    ASSERT_TRUE(wait_received("WakeupCore", "wak.start", 2));
    ASSERT_TRUE(wait_received("ASRCore", "asr.config", 2));
    // The first provider released its instances before the second asked for them: the second
    // configures new ones.
    for (const char* module : {"WakeupCore", "ASRCore"}) {
        std::vector<int> configured;
        // Each module's log holds its own one of these two names, so a single filter serves both
        // rounds of the loop.
        for (const zqstest::Received& r : zlumo_test::received(module)) {
            if (r.name == "wak.config" || r.name == "asr.config") configured.push_back(r.managerId);
        }
        ASSERT_EQ(configured.size(), 2u) << module;
        // Different manager ids show that the second provider configured a fresh instance and did
        // not reuse the first one's.
        EXPECT_NE(configured[0], configured[1]) << module;
    }
}

TEST_F(StateMachineTest, WakeWordStartsRecognitionBeforeTheWakeupIsReported) {
    StateMachine machine;
    start(machine, 2, 1);
    ASSERT_TRUE(wait_received("WakeupCore", "wak.start"));
    // The marker is posted from inside the application's wake-up notice into the same queue that
    // receives the recognition commands. If asr.start stands before it, recognition was started
    // before the application was told.
    recorder.on_wake_up = [](void*) { zlumo_test::post_marker("ASRCore", "reported"); };
    zlumo_test::emit("WakeupCore", zlumo_test::wakeup_status(4, "小鹿小鹿"));
    ASSERT_TRUE(recorder.wait_for("wake:小鹿小鹿"));
    ASSERT_TRUE(wait_received("ASRCore", "marker.reported"));
    Names asr = received_names("ASRCore");
    // The first asr.config comes from the start itself; the cancel, stop, config and start after
    // it are what the wake word causes.
    EXPECT_EQ(asr, (Names{"asr.config", "asr.cancel", "asr.stop", "asr.config", "asr.start", "marker.reported"}));
    EXPECT_EQ(machine.get_speech_engine_state(), zlumo::SPEECH_ENGINE_ASR);
    recorder.on_wake_up = nullptr;
}

TEST_F(StateMachineTest, WaitingAfterWakeupDropsAudioUntilStarted) {
    StateMachine machine;
    start(machine, 2, 0);
    Driver provider(machine);
    provider.wake(zlumo_test::wakeup_status(4, "小鹿小鹿"));
    EXPECT_EQ(recorder.calls("wake:"), Names{"wake:小鹿小鹿"});
    EXPECT_EQ(machine.get_speech_engine_state(), zlumo::SPEECH_ENGINE_WAITING);
    const char pcm[640] = {};
    machine.push_pcm(pcm, sizeof pcm);
    settle("waiting");
    // The zero counts mean something because settle() has returned: audio that was passed on would
    // have been logged by now.
    EXPECT_EQ(count(received_names("WakeupCore"), "wak.push_audio"), 0u);
    EXPECT_EQ(count(received_names("ASRCore"), "asr.push_audio"), 0u);
    EXPECT_EQ(count(received_names("ASRCore"), "asr.start"), 0u);

    // The start command sends audio back to wake-up listening; the state machine is not told.
    machine.start_speech_engine();
    machine.push_pcm(pcm, sizeof pcm);
    settle("started");
    EXPECT_EQ(count(received_names("WakeupCore"), "wak.push_audio"), 1u);
    EXPECT_EQ(machine.get_speech_engine_state(), zlumo::SPEECH_ENGINE_WAITING);

    // Opening with recognition starts it and audio goes there.
    machine.set_speech_engine_state(zlumo::SPEECH_ENGINE_ASR);
    machine.push_pcm(pcm, sizeof pcm);
    settle("open");
    EXPECT_EQ(count(received_names("ASRCore"), "asr.start"), 1u);
    // Of the three identical blocks pushed in this test, the first is dropped, the second goes to
    // wake-up and the third to recognition, so each engine ends with a count of one.
    EXPECT_EQ(count(received_names("ASRCore"), "asr.push_audio"), 1u);
    EXPECT_EQ(machine.get_speech_engine_state(), zlumo::SPEECH_ENGINE_ASR);
}

TEST_F(StateMachineTest, OpenAndPolicyValuesOutOfRange) {
    StateMachine machine;
    start(machine, 2, 1);
    machine.set_speech_engine_state(static_cast<zlumo::SpeechEngineState>(7));
    EXPECT_EQ(machine.get_speech_engine_state(), zlumo::SPEECH_ENGINE_ASR);
    ASSERT_TRUE(wait_received("ASRCore", "asr.start"));

    machine.set_after_wakeup(static_cast<zlumo::AfterFinishWakeUp>(3));
    EXPECT_EQ(machine.get_after_finish_wakeup(), zlumo::AFTER_WAKEUP_WAIT);
    machine.set_speech_engine_state(static_cast<zlumo::SpeechEngineState>(-1));  // unsigned: above 2
    EXPECT_EQ(machine.get_speech_engine_state(), zlumo::SPEECH_ENGINE_ASR);
    // Moves the state away from recognition first, so that the waiting state checked below must
    // come from the wake word under the replaced policy.
    machine.set_speech_engine_state(zlumo::SPEECH_ENGINE_WAKEUP);
    Driver provider(machine);
    provider.wake(zlumo_test::wakeup_status(4, "小鹿小鹿"));  // policy 3 acts as 0
    EXPECT_EQ(machine.get_speech_engine_state(), zlumo::SPEECH_ENGINE_WAITING);
}

TEST_F(StateMachineTest, RecognitionEndsReturnToWakeupListening) {
    for (int ending : {13, 7, 8}) {
        SCOPED_TRACE(ending);
        zlumo_test::use_stand_in_modules();
        StateMachine machine;
        start(machine, 2, 1);
        Driver provider(machine);
        provider.wake(zlumo_test::wakeup_status(4, "小鹿小鹿"));
        EXPECT_EQ(machine.get_speech_engine_state(), zlumo::SPEECH_ENGINE_ASR);
        // The recognised text is not the wake word, so the request runs to its end without a
        // restart, and each of the three end statuses must return audio to wake-up listening.
        provider.recognise({zlumo_test::asr_status(1), zlumo_test::asr_status(5, final_text_of("你好")),
                             zlumo_test::asr_status(ending)});
        EXPECT_EQ(machine.get_speech_engine_state(), zlumo::SPEECH_ENGINE_WAKEUP);
        const char pcm[640] = {};
        machine.push_pcm(pcm, sizeof pcm);
        settle("back");
        EXPECT_EQ(count(received_names("WakeupCore"), "wak.push_audio"), 1u);
    }
}

TEST_F(StateMachineTest, BareWakeWordRestartsRecognitionAndStaysThere) {
    StateMachine machine;
    start(machine, 2, 1);
    Driver provider(machine);
    provider.wake(zlumo_test::wakeup_status(4, "小鹿小鹿"));
    settle("woken");
    // Taken after settling, so the start caused by the first wake word is already counted and the
    // check below sees just the restart.
    const size_t starts = count(received_names("ASRCore"), "asr.start");
    // A final result holding nothing but the wake word counts as a new wake-up: it is reported a
    // second time and recognition is started over.
    provider.recognise({zlumo_test::asr_status(1), zlumo_test::asr_status(5, final_text_of("小鹿小鹿"))});
    EXPECT_EQ(recorder.calls("wake:").size(), 2u);
    // The old request's cancel and chunk end leave audio with the new recognition.
    provider.recognise({zlumo_test::asr_status(7), zlumo_test::asr_status(13)});
    EXPECT_EQ(machine.get_speech_engine_state(), zlumo::SPEECH_ENGINE_ASR);
    settle("restarted");
    EXPECT_EQ(count(received_names("ASRCore"), "asr.start"), starts + 1);
    const char pcm[640] = {};
    machine.push_pcm(pcm, sizeof pcm);
    settle("fed");
    EXPECT_EQ(count(received_names("ASRCore"), "asr.push_audio"), 1u);
    // The new recognition's own end returns to wake-up listening.
    provider.recognise({zlumo_test::asr_status(1), zlumo_test::asr_status(13)});
    EXPECT_EQ(machine.get_speech_engine_state(), zlumo::SPEECH_ENGINE_WAKEUP);
}

// The recognition restarted by a bare wake word may end without hearing speech (its stream
// ends, or it is cancelled, before any speech begins): its recording's begin, which no notice
// of the replaced request follows, makes its end its own, and audio returns to wake-up
// listening.
TEST_F(StateMachineTest, ARestartedRecognitionThatHearsNoSpeechReturnsToWakeupListening) {
    for (int ending : {13, 7}) {
        SCOPED_TRACE(ending);
        zlumo_test::use_stand_in_modules();
        StateMachine machine;
        start(machine, 2, 1);
        Driver provider(machine);
        provider.wake(zlumo_test::wakeup_status(4, "小鹿小鹿"));
        provider.recognise({zlumo_test::asr_status(0), zlumo_test::asr_status(1),
                            zlumo_test::asr_status(5, final_text_of("小鹿小鹿"))});
        // The replaced request's own end still leaves audio with the new recognition.
        provider.recognise({zlumo_test::asr_status(13)});
        EXPECT_EQ(machine.get_speech_engine_state(), zlumo::SPEECH_ENGINE_ASR);
        // Here status 0 alone, with no status 1 after it, is enough to make the following end
        // count as the new recognition's own.
        provider.recognise({zlumo_test::asr_status(0), zlumo_test::asr_status(ending)});
        EXPECT_EQ(machine.get_speech_engine_state(), zlumo::SPEECH_ENGINE_WAKEUP);
        const char pcm[640] = {};
        machine.push_pcm(pcm, sizeof pcm);
        settle("back");
        EXPECT_EQ(count(received_names("WakeupCore"), "wak.push_audio"), 1u);
    }
}

TEST_F(StateMachineTest, CancelCommandWaits) {
    StateMachine machine;
    start(machine, 2, 1);
    Driver provider(machine);
    provider.wake(zlumo_test::wakeup_status(4, "小鹿小鹿"));
    machine.cancel_speech_engine();
    EXPECT_EQ(machine.get_speech_engine_state(), zlumo::SPEECH_ENGINE_WAITING);
    settle("cancelled");
    Names asr = received_names("ASRCore");
    // Stops the test before the unsigned subtractions below could wrap around on a shorter list.
    // The last entry is the marker from settle(), so the cancel and the stop are third and second
    // from the end.
    ASSERT_GE(asr.size(), 3u);
    EXPECT_EQ(asr[asr.size() - 3], "asr.cancel");
    EXPECT_EQ(asr[asr.size() - 2], "asr.stop");
}

TEST_F(StateMachineTest, SingleEngineProvidersKeepTheirState) {
    StateMachine wake_only;
    start(wake_only, 1, 1);
    wake_only.set_speech_engine_state(zlumo::SPEECH_ENGINE_ASR);  // stored, not acted on
    wake_only.cancel_speech_engine();
    wake_only.start_speech_engine();
    settle("wake-only");
    EXPECT_EQ(count(received_names("ASRCore"), "asr.start"), 0u);
    // One wak.start comes from init and the other from start_speech_engine(); the request for
    // recognition in between adds nothing to either module's starts.
    EXPECT_EQ(count(received_names("WakeupCore"), "wak.start"), 2u);
}

// The start command is refused while the state is busy, and other commands pass. A passing command
// turns ready into busy but leaves idle, busy and the unknown value 3 as they were.
TEST_F(StateMachineTest, CommandGate) {
    StateMachine machine;
    zlumo::ZLumoMessage start_command;
    start_command.set_name(ZLUMO_CMD_START);
    zlumo::ZLumoMessage other;
    other.set_name(ZLUMO_CMD_START_SPEECH_ENGINE);
    std::string text;
    // The steps share one machine and run in order, so a step with -1 inherits the state left by
    // the one before: the first step turns ready into busy, which is why the second is refused.
    struct Step {
        int work_state;  // -1: leave as it is
        zlumo::ZLumoMessage* message;
        bool allowed;
        int after;
    } steps[] = {
        {zlumo::WORK_STATE_READY, &other, true, zlumo::WORK_STATE_BUSY},
        {-1, &start_command, false, zlumo::WORK_STATE_BUSY},
        {-1, &other, true, zlumo::WORK_STATE_BUSY},
        {zlumo::WORK_STATE_READY, &start_command, true, zlumo::WORK_STATE_BUSY},
        {zlumo::WORK_STATE_IDLE, &start_command, true, zlumo::WORK_STATE_IDLE},
        {3, &start_command, true, 3},
    };
    for (const Step& s : steps) {
        if (s.work_state >= 0) machine.set_work_state(static_cast<zlumo::WorkState>(s.work_state));
        // Emptied before each step, so that the refusal text of an earlier step cannot be taken
        // for output of an allowed one.
        text.clear();
        EXPECT_EQ(machine.check_work_state(*s.message, &text), s.allowed);
        EXPECT_EQ(text, s.allowed ? "" : "SDK正在执行中...");
        EXPECT_EQ(machine.get_work_state(), s.after);
    }
}

}  // namespace
