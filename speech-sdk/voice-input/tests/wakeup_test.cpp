// The engine gate and the wake-up manager over fake engines, driven through a speech context
// by a probe owner (which receives "WAKEUP.callback" directly).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "ASR/Common/OfflineEngine/InterfaceSync.h"
#include "ASR/Common/OfflineEngine/Wakeup/EventManagerWakeup.h"
#include "core/CommonKeys.h"
#include "fake_engines.h"
#include "voice_test_support.h"

namespace {

using voicetest::FakeEngines;
using voicetest::Got;
using voicetest::namesOf;
using zqs::EventManagerWakeup;
using zqs::InterfaceSync;
using zqs::Memory::zqs_shared_ptr;
using Calls = std::vector<std::string>;

// Checks the gate in front of the offline engines and the wake-up manager that works through it.
// The gate tests call InterfaceSync directly; the manager tests post messages from a probe owner,
// wait with settle() and compare the callbacks with the calls the fake engines recorded. The gate
// and the fakes are shared by the whole process, so tests give back their claims, restore the
// entry points and empty the call list with taken() between steps. Callback statuses run: 2
// loaded, 0 listening, 4 word heard, 5 error, 3 unloaded, 1 stopped.
TEST(EngineGate, CallsNeverOverlapAndResultsPassUnchanged) {
    voicetest::FakeEnginesInstalled fakes;
    FakeEngines::get().dwell = true;
    // Each round runs 300 wake-up decodes against 300 keyword decodes. The values go beyond 0 and
    // 1, so a gate that turned a result into a yes or no would be caught.
    for (int result : {-1, 1001, 0, 1}) {
        FakeEngines::get().decodeResult = result;
        std::vector<int> wake, kws;
        // Buffers are local to each loop and each result vector has one writer, read after the
        // joins, so the two threads meet nowhere but in the gate and the fakes.
        auto wakeLoop = [&] {
            short pcm[160] = {};
            char word[zqs::kWakeupDetectBufferBytes] = {};
            char* out[1] = {word};
            for (int i = 0; i < 300; ++i) wake.push_back(InterfaceSync::DNNWakeUpDecode(pcm, 160, out, 1, false));
        };
        auto kwsLoop = [&] {
            short pcm[160] = {};
            char out[4096] = {};
            for (int i = 0; i < 300; ++i) kws.push_back(InterfaceSync::KWSDecode(pcm, 160, out, sizeof out, false));
        };
        std::thread a(wakeLoop), b(kwsLoop);
        a.join();
        b.join();
        EXPECT_EQ(wake, std::vector<int>(300, result));
        EXPECT_EQ(kws, std::vector<int>(300, result));
    }
    // Taken over all four rounds. With two threads, 2 would mean that a wake-up decode and a
    // keyword decode were inside at once: one gate covers both engines.
    EXPECT_EQ(FakeEngines::get().mostInside.load(), 1);
}

TEST(EngineGate, MissingEnginesAndOutputsFail) {
    zqs::OfflineEngineEntryPoints none{};
    // With no entry points set, each call must fail with -1 instead of jumping through a null
    // pointer. The previous set is kept and put back before the fakes are installed.
    zqs::OfflineEngineEntryPoints previous = InterfaceSync::setEntryPoints(none);
    short pcm[4] = {};
    char text[4096] = {};
    char* out[1] = {text};
    int start = 0, end = 0;
    EXPECT_EQ(InterfaceSync::WakeUpInitial("w", "p", 0), -1);
    EXPECT_EQ(InterfaceSync::KWSDecode(pcm, 4, text, sizeof text, true), -1);
    EXPECT_EQ(InterfaceSync::AudioSegDetect(pcm, 4, false, start, end), -1);
    EXPECT_EQ(InterfaceSync::DNNWakeUpDecode(pcm, 4, out, 1, false), -1);
    InterfaceSync::setEntryPoints(previous);

    voicetest::FakeEnginesInstalled fakes;
    // The engine would answer 1, so a -1 below can come from the gate alone.
    FakeEngines::get().decodeResult = 1;
    char* empty[1] = {nullptr};
    EXPECT_EQ(InterfaceSync::DNNWakeUpDecode(pcm, 4, out, 0, false), -1);
    EXPECT_EQ(InterfaceSync::DNNWakeUpDecode(pcm, 4, nullptr, 1, false), -1);
    EXPECT_EQ(InterfaceSync::DNNWakeUpDecode(pcm, 4, empty, 1, false), -1);
    EXPECT_TRUE(FakeEngines::get().taken().empty());  // never reached the engine
}

// Owners are told apart by address; the values of a and b play no part. Claiming again as the
// holder succeeds but doesn't count up: a claims twice, releases once, and b can then have the
// engine. A release by anyone but the holder changes nothing.
TEST(EngineGate, AnEngineHasOneOwnerAtATime) {
    int a = 0, b = 0;
    using zqs::OfflineEngine;
    ASSERT_TRUE(InterfaceSync::claimEngine(OfflineEngine::Kws, &a));
    EXPECT_TRUE(InterfaceSync::claimEngine(OfflineEngine::Kws, &a));
    EXPECT_FALSE(InterfaceSync::claimEngine(OfflineEngine::Kws, &b));
    EXPECT_TRUE(InterfaceSync::claimEngine(OfflineEngine::AudioSeg, &b));  // engines are apart
    InterfaceSync::releaseEngine(OfflineEngine::Kws, &b);
    EXPECT_TRUE(InterfaceSync::ownsEngine(OfflineEngine::Kws, &a));
    InterfaceSync::releaseEngine(OfflineEngine::Kws, &a);
    EXPECT_TRUE(InterfaceSync::claimEngine(OfflineEngine::Kws, &b));
    // Claims outlive the test's locals, so both engines are given back for the tests that follow.
    InterfaceSync::releaseEngine(OfflineEngine::Kws, &b);
    InterfaceSync::releaseEngine(OfflineEngine::AudioSeg, &b);
}

// A load that meets the engine still held by the instance it replaces waits for it to be given
// up, within its bound, instead of failing for good; an engine never given up is refused then.
TEST(EngineGate, AClaimWaitsForTheHolderToLetGo) {
    int a = 0, b = 0;
    using zqs::OfflineEngine;
    ASSERT_TRUE(InterfaceSync::claimEngine(OfflineEngine::Kws, &a));
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        InterfaceSync::releaseEngine(OfflineEngine::Kws, &a);
    });
    // The wide bound leaves the holder, which sleeps 100 ms first, time to let go even on a slow
    // machine.
    EXPECT_TRUE(InterfaceSync::claimEngine(OfflineEngine::Kws, &b, 60000));
    holder.join();
    EXPECT_TRUE(InterfaceSync::ownsEngine(OfflineEngine::Kws, &b));
    // This claim is meant to run out, so its bound is short to keep the test quick.
    EXPECT_FALSE(InterfaceSync::claimEngine(OfflineEngine::Kws, &a, 50));  // b keeps it
    InterfaceSync::releaseEngine(OfflineEngine::Kws, &a);                  // not a's to give up
    EXPECT_TRUE(InterfaceSync::ownsEngine(OfflineEngine::Kws, &b));
    InterfaceSync::releaseEngine(OfflineEngine::Kws, &b);
    // With a bound of 0 a free engine is still granted; the bound matters just when someone else
    // holds it.
    EXPECT_TRUE(InterfaceSync::claimEngine(OfflineEngine::Kws, &a, 0));
    InterfaceSync::releaseEngine(OfflineEngine::Kws, &a);
}

// Fixture with one context, a probe as the owner and a manager that reports to it. Helpers post
// from the probe to target_ and read what came back through probeRaw_, so a test can point them at
// another pair by swapping those members.
class WakeupTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = zqs::Context::newContext();
        ASSERT_TRUE(context_);
        zqs::ContextWeak weak = context_;
        // Kept as a raw pointer too, because probe_ has the base type and settle() belongs to the
        // probe.
        probeRaw_ = new voicetest::Probe(weak);
        probe_ = zqs::EventManagerPtr(probeRaw_);
        // settle() posts its flush messages to the probe itself, which needs this self reference.
        // It must be set before the first settle().
        probe_->setSelf(probe_);
        wakeup_ = EventManagerWakeup::newEventManager(context_, probe_);
        target_ = zqs::EventManagerPtr(wakeup_);
        resource_ = dir_.file("wakeup.bin");
        // The manager reports a missing file as an error, so the file must exist. What is in it
        // doesn't matter here: the fakes' initResult decides whether a load succeeds.
        zltest::write_file(resource_, "resource");
    }
    void TearDown() override {
        // Messages still queued are delivered while their targets live; then the manager goes
        // before its owner, and the context last.
        probeRaw_->settle();
        wakeup_.releaseManagedPointer();
        probe_.releaseManagedPointer();
        context_.releaseManagedPointer();
    }

    // A null audio pointer sends no data chunk at all, while an empty string sends a chunk of
    // length 0 with a real buffer. The empty-audio test depends on that difference.
    void post(const std::string& name, const zqs::ParamMap& params = {}, const std::string* audio = nullptr) {
        zqs::MessagePtr message = voicetest::newMessage(name);
        *message->params = params;
        if (audio) {
            message->data_chunk = voicetest::bytes(*audio);
            message->data_chunk_len = static_cast<int>(audio->size());
        }
        probe_->post(target_, message, 0);
    }
    void audio(const std::string& name, const std::string& bytes) { post(name, {}, &bytes); }
    std::vector<Got> settle() { return probeRaw_->settle(); }
    // The statuses of the callbacks received so far.
    std::vector<int> statuses() {
        std::vector<int> out;
        for (const Got& g : settle()) {
            // Other messages are dropped here, and settle() has emptied the probe's list, so a
            // second call sees just what came since.
            if (g.name == "WAKEUP.callback") out.push_back(g.at("cb.wak.status.int").valueInt());
        }
        return out;
    }
    // The file path is always the fixture's valid resource; tests of a bad path build their own
    // map.
    zqs::ParamMap words(const std::vector<std::string>& list, bool dnn = true) {
        return {{"wakeup_param_key_words.vector<string>", zqs::param<std::vector<std::string>>(list)},
                {"wakeup_param_key_enable_dnn.bool", dnn},
                {"wakeup_param_key_dat_filepath.string", resource_}};
    }
    // Configured, loaded and listening.
    void listen(bool dnn = true) {
        post("wak.config", words({"hello"}, dnn));
        post("wak.load");
        post("wak.start");
        // A failed assertion here leaves this helper, not the test that called it.
        ASSERT_EQ(statuses(), (std::vector<int>{2, 0}));
        // Drops the init and the first reset, so that the caller compares its own engine calls
        // alone.
        FakeEngines::get().taken();
    }

    zltest::TempDir dir_;
    std::string resource_;
    // Declared before the context and the managers, so the fakes are in place when a manager is
    // built and still there when it frees its engine.
    voicetest::FakeEnginesInstalled fakes_;
    zqs::ContextPtr context_;
    // Doesn't own; valid as long as probe_ holds the object.
    voicetest::Probe* probeRaw_ = nullptr;
    zqs::EventManagerPtr probe_;
    zqs_shared_ptr<EventManagerWakeup> wakeup_;
    // Weak, so it doesn't keep a manager alive and must be set again when wakeup_ is replaced.
    zqs::EventManagerWeak target_;
};

// Blank words are left out of the text, but a word that isn't first in the list keeps the tab
// before it: "", "w1", "", "w2" gives a leading tab, while "w1", "", "w2" gives w1, one tab, w2.
// The last argument is 4 for the DNN engine and 0 for the classic one.
TEST_F(WakeupTest, WordTextAndModeReachTheEngine) {
    struct Case {
        std::vector<std::string> words;
        bool dnn;
        const char* call;
    } cases[] = {
        {{"", "w1", "", "w2"}, true, "dnn.init(\tw1\tw2|%|4)"},
        {{"w1", "", "w2"}, false, "hmm.init(w1\tw2|%|0)"},
        {{"only"}, true, "dnn.init(only|%|4)"},
    };
    for (const Case& c : cases) {
        post("wak.config", words(c.words, c.dnn));
        post("wak.load");
        std::vector<Got> got = settle();
        ASSERT_EQ(namesOf(got), std::vector<std::string>{"WAKEUP.callback"});
        EXPECT_EQ(got[0].at("cb.wak.status.int").valueInt(), 2);
        EXPECT_EQ(got[0].at("cb.wak.result.string").valueString(), "");
        std::string expected = c.call;
        // The resource path is known at run time only, so each expected call marks its place with
        // a percent sign.
        expected.replace(expected.find('%'), 1, resource_);
        EXPECT_EQ(FakeEngines::get().taken(), Calls{expected});
        // One manager serves all cases, and a load on a loaded manager is ignored, so each case
        // must unload before the next. The unload frees the engine that was loaded, by its mode.
        post("wak.unload");
        EXPECT_EQ(statuses(), std::vector<int>{3});
        EXPECT_EQ(FakeEngines::get().taken(), Calls{c.dnn ? "dnn.free" : "hmm.free"});
    }
}

// A result of 1 means the text counts: "foo hello" gives "hello", text without a blank is taken
// whole, and "foo " leaves nothing after the blank, so no callback is sent. With 0 or -1 the text
// is ignored.
TEST_F(WakeupTest, DetectionTextGivesTheWordAfterItsLastBlank) {
    listen();
    struct Case {
        int result;
        const char* text;
        const char* word;  // null: no callback
    } cases[] = {
        {1, "foo hello", "hello"}, {1, "hello", "hello"}, {1, "foo ", nullptr},
        {1, "", nullptr},          {0, "ignored", nullptr}, {-1, "ignored", nullptr},
    };
    for (const Case& c : cases) {
        FakeEngines::get().decodeResult = c.result;
        FakeEngines::get().detection = c.text;
        // 640 bytes are 320 samples of 16 bits, the count the engine is given. Detections and
        // failed decodes leave the manager listening, so one listen() serves all cases.
        audio("wak.data", voicetest::ramp(640));
        std::vector<Got> got = settle();
        EXPECT_EQ(FakeEngines::get().taken(), Calls{"dnn.decode(320)"}) << c.text;
        if (!c.word) {
            EXPECT_TRUE(got.empty()) << c.text;
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << c.text;
        EXPECT_EQ(got[0].at("cb.wak.status.int").valueInt(), 4);
        EXPECT_EQ(got[0].at("cb.wak.result.string").valueString(), c.word);
    }
}

TEST_F(WakeupTest, PushedAudioFlowsThroughTheMicrophoneToTheClassicEngine) {
    audio("wak.push_audio", voicetest::ramp(320));  // before the first start: no microphone yet
    EXPECT_TRUE(settle().empty());
    listen(false);
    FakeEngines::get().decodeResult = 1;
    FakeEngines::get().detection = "sil hi";
    // Unlike "wak.data", this road passes through the microphone. The 3200 bytes still reach the
    // engine as one block of 1600 samples.
    audio("wak.push_audio", voicetest::ramp(3200));
    std::vector<Got> got = settle();
    EXPECT_EQ(FakeEngines::get().taken(), Calls{"hmm.decode(1600)"});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].at("cb.wak.result.string").valueString(), "hi");
}

TEST_F(WakeupTest, EmptyAudioWhileListeningIsAnErrorThatCloses) {
    // The second round also shows that a manager closed by this error can be configured, loaded
    // and started again.
    for (const char* road : {"wak.data", "wak.push_audio"}) {
        listen();
        audio(road, "");
        std::vector<Got> got = settle();
        // The error is the sole notice: neither an unload nor a stop is reported after it, though
        // the engine has been freed.
        ASSERT_EQ(got.size(), 1u) << road;
        EXPECT_EQ(got[0].at("cb.wak.status.int").valueInt(), 5);
        EXPECT_EQ(got[0].at("cb.error.domain.int16_t").valueInt16(), 38);
        EXPECT_EQ(got[0].at("cb.error.code.int16_t").valueInt16(), 11);
        EXPECT_EQ(got[0].at("cb.error.desc.string").valueString(), "Wakeup: no more data.");
        EXPECT_EQ(FakeEngines::get().taken(), Calls{"dnn.free"});
        // Idle now: audio is ignored and a start needs a load first.
        audio("wak.data", "");
        // The engine is gone, so this start is refused with a log line and no callback.
        post("wak.start");
        EXPECT_TRUE(settle().empty());
    }
    audio("wak.data", "");  // not listening: ignored
    EXPECT_TRUE(settle().empty());
}

TEST_F(WakeupTest, StartsThatCannotBeOnlyLog) {
    voicetest::LogCapture log(zqs::ZQS_LOG_LEVEL_ERROR);
    // Nothing is loaded yet. The owner hears nothing of the refusal, so the log is the one place
    // to look for it.
    post("wak.start");
    EXPECT_TRUE(settle().empty());
    EXPECT_TRUE(log.contains("[Wakeup: Wakeup: engine not initialized.]"));
    listen();
    post("wak.load");  // loaded: ignored, the old words stay
    EXPECT_TRUE(settle().empty());
    // No second init and no free: the load on a loaded manager never gets as far as the engine.
    EXPECT_TRUE(FakeEngines::get().taken().empty());
}

// A start while listening says the audio comes back after a wait: the detector is reset (a word
// it heard part of is dropped) between the audio pushed before the start and after it, and
// listens again, with the microphone left as it is; a reset that fails is told.
TEST_F(WakeupTest, AStartWhileListeningResetsTheDetector) {
    for (bool dnn : {true, false}) {
        SCOPED_TRACE(dnn ? "dnn" : "classic");
        listen(dnn);
        post("wak.start");
        // A lone 0: the restart is reported as listening, with no stop before it and no new load.
        EXPECT_EQ(statuses(), (std::vector<int>{0}));
        EXPECT_EQ(FakeEngines::get().taken(), Calls{dnn ? "dnn.reset" : "hmm.reset"});
        // Audio pushed before the start is decoded before the reset, though it is still on its
        // way through the microphone when the start comes; audio pushed after it, after.
        audio("wak.push_audio", voicetest::ramp(640));
        post("wak.start");
        audio("wak.push_audio", voicetest::ramp(320));
        EXPECT_EQ(statuses(), (std::vector<int>{0}));
        const std::string kind = dnn ? "dnn" : "hmm";
        // The 640 bytes pushed first give 320 samples before the reset, the 320 bytes pushed after
        // the start give 160 behind it. A reset that overtook the microphone's audio would swap
        // the first two calls.
        EXPECT_EQ(FakeEngines::get().taken(), (Calls{kind + ".decode(320)", kind + ".reset", kind + ".decode(160)"}));
        FakeEngines::get().resetResult = -1;
        post("wak.start");
        std::vector<Got> got = settle();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].at("cb.wak.status.int").valueInt(), 5);
        FakeEngines::get().resetResult = 0;
        // Leaves nothing loaded and, with the two lines below, nothing recorded, so the other
        // mode's listen() sees exactly its own 2 and 0.
        post("wak.unload");
        settle();
        FakeEngines::get().taken();
    }
}

TEST_F(WakeupTest, LoadAndStartFailures) {
    std::string missing = dir_.file("missing.bin");
    struct Case {
        const char* name;
        zqs::ParamMap config;
        int initResult, resetResult;
        int code;
        std::string desc;  // the error's own text, then the file and the cause
    } cases[] = {
        {"no words", words({"", ""}), 0, 0, 4, "Wakeup: wakeup words invalid."},
        {"no resource", {{"wakeup_param_key_words.vector<string>", zqs::param<std::vector<std::string>>({"w"})}}, 0, 0,
         5, "Wakeup: dat file invalid.: no model file named"},
        {"unreadable resource",
         {{"wakeup_param_key_words.vector<string>", zqs::param<std::vector<std::string>>({"w"})},
          {"wakeup_param_key_dat_filepath.string", missing}},
         0, 0, 5, "Wakeup: dat file invalid.: " + missing + ": No such file or directory"},
        {"engine refuses", words({"w"}), -1, 0, 6, "Wakeup: engine initialize failed.: " + resource_ + ": not a wake-up model"},
        {"reset fails", words({"w"}), 0, 3, 8, "Wakeup: engine reset failed."},
    };
    for (const Case& c : cases) {
        // A fresh manager: configuration accumulates.
        wakeup_ = EventManagerWakeup::newEventManager(context_, probe_);
        // The weak target still refers to the manager just replaced, so it has to follow.
        target_ = zqs::EventManagerPtr(wakeup_);
        FakeEngines::get().initResult = c.initResult;
        FakeEngines::get().resetResult = c.resetResult;
        post("wak.config", c.config);
        post("wak.load");
        // Posted even when the load has failed. The check for exactly one error shows that a start
        // without an engine adds no second callback.
        post("wak.start");
        std::vector<Got> got = settle();
        std::vector<Got> errors;
        for (const Got& g : got) {
            // In the reset case the load succeeds first, so a 2 comes ahead of the 5; picking by
            // status keeps the check the same for all cases.
            if (g.at("cb.wak.status.int").valueInt() == 5) errors.push_back(g);
        }
        ASSERT_EQ(errors.size(), 1u) << c.name;
        EXPECT_EQ(errors[0].at("cb.error.domain.int16_t").valueInt16(), 38) << c.name;
        EXPECT_EQ(errors[0].at("cb.error.code.int16_t").valueInt16(), c.code) << c.name;
        EXPECT_EQ(errors[0].at("cb.error.desc.string").valueString(), c.desc) << c.name;
        // An engine has one owner at a time, so nothing may stay loaded when the next round's
        // manager asks for it.
        post("wak.unload");
        settle();
    }
}

TEST_F(WakeupTest, WordsFileWinsOverTheList) {
    // The words file holds each byte with its bits inverted: 'a', 0x61, is stored as 0x9E.
    // Inverting twice gives the text back.
    auto complemented = [](const std::string& text) {
        std::string out = text;
        for (char& ch : out) ch = static_cast<char>(~ch);
        return out;
    };
    std::string file = dir_.file("words.txt");
    // Just the first line counts, and its commas become the tabs of the engine's text:
    // "fromfile,second" reaches the engine as two words, "ignored" not at all.
    zltest::write_file(file, complemented("fromfile,second\r\nignored"));
    zqs::ParamMap config = words({"fromlist"});
    config["wakeup_param_key_words_filepath.string"] = file;
    post("wak.config", config);
    post("wak.load");
    settle();
    EXPECT_EQ(FakeEngines::get().taken(), Calls{"dnn.init(fromfile\tsecond|" + resource_ + "|4)"});
    post("wak.unload");
    // A file without a line end yields no word: the list is used.
    zltest::write_file(file, complemented("fromfile"));
    // No new configuration is posted: the file is read at each load, so its changed content takes
    // effect here.
    post("wak.load");
    settle();
    // The free belongs to the unload above, whose calls were not collected until now.
    EXPECT_EQ(FakeEngines::get().taken(), (Calls{"dnn.free", "dnn.init(fromlist|" + resource_ + "|4)"}));
}

// An owner whose next wake-up notice throws, as a failing listener beneath it would.
class ThrowingOwner : public voicetest::Probe {
public:
    using Probe::Probe;
    // The closure is stored before the flag is raised. The context's thread touches it only after
    // seeing the flag, so it never meets a half-written one.
    void arm(std::function<void()> thrower) {
        thrower_ = std::move(thrower);
        armed_ = true;
    }
    void send(zqs::MessagePtr& message) override {
        // The exchange disarms before throwing, so the error notice that follows gets through. The
        // notice that throws never reaches the probe's list.
        if (message->name == "WAKEUP.callback" && armed_.exchange(false)) thrower_();
        Probe::send(message);
    }

private:
    std::function<void()> thrower_;
    std::atomic<bool> armed_{false};
};

TEST_F(WakeupTest, AMessageWhoseHandlingThrowsEndsTheListeningWithOneErrorAndTheNextIsServed) {
    zqs::ContextWeak weak = context_;
    auto* thrower = new ThrowingOwner(weak);
    zqs::EventManagerPtr owner(thrower);
    owner->setSelf(owner);
    zqs_shared_ptr<EventManagerWakeup> wakeup = EventManagerWakeup::newEventManager(context_, owner);
    voicetest::Probe* wasRaw = probeRaw_;
    zqs::EventManagerPtr wasProbe = probe_;
    zqs::EventManagerWeak wasTarget = target_;
    // The helpers work on these members, so from here they drive the throwing owner and its
    // manager.
    probeRaw_ = thrower;
    probe_ = owner;
    target_ = zqs::EventManagerPtr(wakeup);
    struct Case {
        const char* what;
        std::function<void()> thrower;
        const char* desc;
    } cases[] = {
        {"a standard exception", [] { throw std::runtime_error("listener failed"); },
         "Wakeup: internal error: listener failed"},
        {"anything else", [] { throw 7; }, "Wakeup: internal error: unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        listen();
        FakeEngines::get().decodeResult = 1;
        FakeEngines::get().detection = "foo hello";
        thrower->arm(c.thrower);
        // The decode finds "hello", the manager calls the owner with status 4, and the owner
        // throws back into the manager, which must turn that into one error.
        audio("wak.data", voicetest::ramp(640));
        std::vector<Got> got = settle();
        // The 4 was lost in the throw, so the error is all that was recorded.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].at("cb.wak.status.int").valueInt(), 5);
        EXPECT_EQ(got[0].at("cb.error.domain.int16_t").valueInt16(), zqs::WAK_ERROR_CODE_CLASS);
        EXPECT_EQ(got[0].at("cb.error.code.int16_t").valueInt16(), zqs::WAK_ERROR_CODE_INTERNAL);
        EXPECT_EQ(got[0].at("cb.error.desc.string").valueString(), c.desc);
        EXPECT_EQ(FakeEngines::get().taken(), (Calls{"dnn.decode(320)", "dnn.free"}));
        // Closed: audio is ignored until the next load and start.
        audio("wak.data", voicetest::ramp(640));
        EXPECT_TRUE(settle().empty());

        // The same manager again, now with the owner disarmed: the engine was freed by the error,
        // so a full load and start must work and the word must arrive.
        listen();
        audio("wak.data", voicetest::ramp(640));
        got = settle();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].at("cb.wak.status.int").valueInt(), 4);
        EXPECT_EQ(got[0].at("cb.wak.result.string").valueString(), "hello");
        post("wak.unload");
        EXPECT_EQ(statuses(), (std::vector<int>{3, 1}));  // the stop notice follows the microphone's end
        FakeEngines::get().taken();
    }
    // Restored before the clean-up, because settle() below and TearDown must act on the fixture's
    // own probe.
    probeRaw_ = wasRaw;
    probe_ = wasProbe;
    target_ = wasTarget;
    wakeup.releaseManagedPointer();
    // Both managers share one context. Settling on the fixture's probe lets messages already
    // queued run out before the throwing owner is released.
    settle();
    owner.releaseManagedPointer();
}

TEST_F(WakeupTest, StopReportsOnceAndKeepsTheEngine) {
    listen();
    post("wak.stop");
    EXPECT_EQ(statuses(), std::vector<int>{1});
    // Neither a second stop nor a microphone cancel that comes when nothing is listening may
    // report the stop again.
    post("wak.stop");
    zqs::MessagePtr cancel = voicetest::newMessage("mic.callback.cancel");
    probe_->post(target_, cancel, 0);
    EXPECT_TRUE(statuses().empty());
    // The stop made no engine call, so the start below needs no new load, just a reset.
    EXPECT_TRUE(FakeEngines::get().taken().empty());
    post("wak.start");
    EXPECT_EQ(statuses(), std::vector<int>{0});
    EXPECT_EQ(FakeEngines::get().taken(), Calls{"dnn.reset"});
}

TEST_F(WakeupTest, MicrophoneErrorsAboveTwoAreRelayed) {
    // The last value packs a domain into the upper 16 bits and a code into the lower: 10 and 4
    // make 655364. The plain 3 has domain 0.
    for (int error : {0, 1, 2, 3, (10 << 16) | 4}) {
        // After a relayed error the next round loads again without an unload, which works because
        // that error closes the manager. The values up to 2 leave the engine loaded, hence the
        // unload in their branch.
        listen();
        post("mic.callback.finish", {{"error.int32_t", error}, {"desc.string", "mic text"}});
        std::vector<Got> got = settle();
        if (error <= 2) {
            EXPECT_TRUE(got.empty()) << error;
            post("wak.unload");
            settle();
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << error;
        EXPECT_EQ(got[0].at("cb.wak.status.int").valueInt(), 5);
        EXPECT_EQ(got[0].at("cb.error.domain.int16_t").valueInt16(), error >> 16);
        // Read as 16 bits the key gives the lower half, 4 for 655364; read as an int below, the
        // same key gives the whole value.
        EXPECT_EQ(got[0].at("cb.error.code.int16_t").valueInt16(), error & 0xFFFF);
        // One meaning with the recognition manager: the key holds the packed value.
        EXPECT_EQ(got[0].at("cb.error.code.int16_t").valueInt(), error);
        EXPECT_EQ(got[0].at("cb.error.desc.string").valueString(), "mic text");
    }
}

TEST_F(WakeupTest, UnloadReportsOnlyWhatWasLoaded) {
    post("wak.unload");
    EXPECT_TRUE(statuses().empty());
    EXPECT_TRUE(FakeEngines::get().taken().empty());
    listen();
    // A free that fails is reported as an error in place of the unloaded notice, so the owner
    // still gets exactly one callback.
    FakeEngines::get().freeResult = -1;
    post("wak.unload");
    std::vector<Got> got = settle();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].at("cb.error.code.int16_t").valueInt16(), 9);
    EXPECT_EQ(got[0].at("cb.error.desc.string").valueString(), "Wakeup: engine free failed.");
}

TEST_F(WakeupTest, VersionAndWritablePath) {
    post("zqs.cmd.get_event_manager_version");
    post("zqs.cmd.set_writable_library_data_path", {{"zqs.writable_library_data_path", dir_.path()}});
    post("wak.unknown");
    std::vector<Got> got = settle();
    // One reply for three messages: setting the path is not acknowledged, and an unknown name is
    // passed over without an error.
    ASSERT_EQ(namesOf(got), std::vector<std::string>{"zqs.return.get_event_manager_version"});
    EXPECT_EQ(got[0].at("zqs.event_manager_version_info.string").valueString(), "CoreWeakUp_1.1.0");
}

TEST_F(WakeupTest, AnEngineInUseByAnotherManagerIsLeftAlone) {
    listen();
    // Shares the context and the owner with the fixture's manager, so the callbacks of both arrive
    // at the same probe.
    zqs_shared_ptr<EventManagerWakeup> other = EventManagerWakeup::newEventManager(context_, probe_);
    zqs::EventManagerWeak otherTarget = zqs::EventManagerPtr(other);
    for (const char* name : {"wak.config", "wak.load"}) {
        zqs::MessagePtr message = voicetest::newMessage(name);
        if (std::string(name) == "wak.config") *message->params = words({"other"});
        probe_->post(otherTarget, message, 0);
    }
    std::vector<Got> got = settle();
    // The engine's owner is still the first manager. The second gets the same code 6 as when an
    // engine refuses its model.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].at("cb.error.code.int16_t").valueInt16(), 6);
    // Neither initialised nor freed by the second manager.
    EXPECT_TRUE(FakeEngines::get().taken().empty());
    post("wak.unload");
    settle();
    EXPECT_EQ(FakeEngines::get().taken(), Calls{"dnn.free"});
    // The failed load didn't lose the configuration, so once the first manager has freed the
    // engine a load alone is enough.
    zqs::MessagePtr load = voicetest::newMessage("wak.load");
    probe_->post(otherTarget, load, 0);
    EXPECT_EQ(statuses(), std::vector<int>{2});
    // The free is checked with no settle() in between: it happens within the release itself, not
    // through a posted message.
    other.releaseManagedPointer();  // frees the engine it owns
    EXPECT_EQ(FakeEngines::get().taken(), (Calls{"dnn.init(other|" + resource_ + "|4)", "dnn.free"}));
}

}  // namespace
