// The voice-activity manager on a speech context, driven by a probe owner that receives its
// "vad.callback.*" events; the proxy underneath runs the DNN detector over the writer's tone
// network, or is switched off.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/VAD/EventManagerVad.h"
#include "core/VAD/VADProxy.h"
#include "dnn_wakeup_fixtures.h"
#include "temp_dir.h"
#include "vad_test_support.h"
#include "voice_test_support.h"

namespace {

using voicetest::Got;
using voicetest::namesOf;
using zqs::EventManagerVad;
using Names = std::vector<std::string>;

// One client of the manager: a context and a probe living on it. The probe member owns the object
// and raw only points at it, so raw is valid just as long as probe is held. The context is built
// first because the probe takes a weak handle to it.
struct Owner {
    zqs::ContextPtr context = zqs::Context::newContext();
    voicetest::Probe* raw = nullptr;
    zqs::EventManagerPtr probe;
    Owner() {
        zqs::ContextWeak weak = context;
        raw = new voicetest::Probe(weak);
        probe = zqs::EventManagerPtr(raw);
        probe->setSelf(probe);
    }
    ~Owner() {
        // Settling first lets queued messages run while the probe still exists; the probe is then
        // released before the context it refers to.
        raw->settle();
        probe.releaseManagedPointer();
        context.releaseManagedPointer();
    }
};

// The manager and the proxy under it are shared by the whole process, so a detection or switch
// left behind would reach the next test. files_ is declared before owner_ and so outlives it.
class VadManager : public ::testing::Test {
protected:
    void SetUp() override {
        vad_ = zqs::Memory::Singleton<EventManagerVad>::instance();
        target_ = zqs::EventManagerWeak(zqs::EventManagerPtr(vad_));
    }
    void TearDown() override {
        // Some tests end with their detection open. It has to be closed here, because the next
        // fixture has another owner and its start would be refused.
        post("vad.stop");
        owner_.raw->settle();
        zqs::VADProxy::_s_instance.set_enable_vad(true);
    }
    // Calls the manager directly on the calling thread. True means only that the start was
    // accepted: a missing model shows up later as a finish event, so a test must call settle()
    // before it judges the outcome.
    bool start(const zqs::ParamMap& params, Owner* who = nullptr) {
        Owner& o = who ? *who : owner_;
        zqs::MessagePtr message = voicetest::newMessage("vad.start");
        *message->params = params;
        return vad_->start(o.context, o.probe, message);
    }
    // The keys are the manager's numbered parameters: "11" and "12" name the model files, "9" is
    // the sample rate, "4" the strategy, and "2" switches the detector on.
    zqs::ParamMap dnn(int strategy) {
        return {{"11", files_.net}, {"12", files_.cmvn}, {"9", 8000}, {"4", strategy}, {"2", true}, {"0", 0}};
    }
    void post(const std::string& name, const zqs::ParamMap& params = {}, const std::string* audio = nullptr,
              bool noParams = false) {
        zqs::MessagePtr message = voicetest::newMessage(name);
        *message->params = params;
        // Replaces the map with an empty pointer, which is a different case from a message whose
        // map has no entries.
        if (noParams) message->params = zqs::Memory::zqs_shared_ptr<zqs::ParamMap>();
        if (audio) {
            message->data_chunk = voicetest::bytes(*audio);
            message->data_chunk_len = static_cast<int>(audio->size());
        }
        owner_.probe->post(target_, message, 0);
    }
    // Sends pcm as packages of `samples` samples, then the last-package marker when asked.
    void feed(const std::vector<int16_t>& pcm, size_t samples = 400, bool last = false) {
        // The last slice is cut to what remains. The marker is a separate package without audio;
        // by default it is left out, so the detector has to find the end of speech by itself.
        for (size_t pos = 0; pos < pcm.size(); pos += samples) {
            const std::vector<int16_t> part(pcm.begin() + static_cast<long>(pos),
                                            pcm.begin() + static_cast<long>(std::min(pcm.size(), pos + samples)));
            const std::string audio = voicetest::pcm(part);
            post("vad.data", {{"last.bool", false}}, &audio);
        }
        if (last) post("vad.data", {{"last.bool", true}});
    }
    std::vector<Got> settle() { return owner_.raw->settle(); }
    // Names with runs of "vad.callback.data" collapsed, and the data packages' last flags.
    static Names shape(const std::vector<Got>& got) {
        Names out;
        for (const Got& g : got) {
            std::string n = g.name;
            if (n == "vad.callback.data" && g.has("last.bool")) n += "(last)";
            // Only plain data events are merged. Two begins in a row stay two, so a repeated event
            // still fails a comparison, and 20 data events followed by a flagged one become
            // "data", "data(last)".
            if (out.empty() || out.back() != n || n != "vad.callback.data") out.push_back(n);
        }
        return out;
    }
    static void expectFinish(const std::vector<Got>& got, int code, const std::string& desc) {
        // Guards the back() calls below. A failed ASSERT leaves this helper only; the calling test
        // goes on.
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back().name, "vad.callback.finish");
        // The high half carries 20 and the low 16 bits the code: code 2 gives 20 * 65536 + 2 =
        // 1310722.
        EXPECT_EQ(got.back().at("error.int32_t").valueInt(), (20 << 16) | code);
        EXPECT_EQ(got.back().at("desc.string").valueString(), desc);
    }

    vadtest::Files files_;
    Owner owner_;
    zqs::Memory::zqs_shared_ptr<EventManagerVad> vad_;
    zqs::EventManagerWeak target_;
};

// n counts samples, so 8000 is one second at the rate dnn() sets.
std::vector<int16_t> speech(int n) { return vad_tools::tone_sweep(n, 8000); }
std::vector<int16_t> quiet(int n) { return std::vector<int16_t>(static_cast<size_t>(n), 0); }

TEST_F(VadManager, SingleSentenceBeginsPassesSpeechAndEnds) {
    ASSERT_TRUE(start(dnn(1)));
    feed(vadtest::concat(speech(8000), quiet(16000)));
    const std::vector<Got> got = settle();
    EXPECT_EQ(shape(got), (Names{"vad.callback.begin", "vad.callback.data", "vad.callback.data(last)", "vad.callback.end"}));
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(got.back().has("vad_last_speech_time.string"));
    EXPECT_EQ(got[1].at("detect.string").valueString(), "speaking");
    EXPECT_FALSE(vad_->detecting());
    feed(speech(800));
    EXPECT_TRUE(settle().empty());  // stopped: later packages are ignored
}

// A command at 16 kHz as a recognition after a wake word hears it: one second of the tones
// the network takes for speech, two seconds of silence, after a short piece of the noise the
// word was spoken in. After some of these pieces the detector's running sums came back from
// the tones a rounding step below zero, and the sentence never ended.
TEST_F(VadManager, CommandAfterAPieceOfNoiseEnds) {
    std::vector<int16_t> command = vad_tools::tone_sweep(16000, 8000, 480, 0.0, 16000);
    command.resize(command.size() + 32000, 0);
    std::vector<short> word = dnn_wakeup_tools::noise(16000 * 3, 600, 11);
    dnn_wakeup_tools::add_tone_word(word, dnn_wakeup_tools::tone_wake_word().hz.data(), 0.5);
    for (size_t lead : {size_t(0), size_t(320), size_t(960), size_t(1280), size_t(1600), size_t(8640)}) {
        // Takes the last samples of the noise, so the command follows without a gap. At 16 kHz the
        // leads run from 0 to 540 ms, in whole packages of 320 samples.
        std::vector<int16_t> pcm(word.end() - static_cast<long>(lead), word.end());
        pcm = vadtest::concat(pcm, command);
        zqs::ParamMap params = dnn(1);
        params["9"] = 16000;
        params["3"] = 2560;
        ASSERT_TRUE(start(params));
        feed(pcm, 320);
        EXPECT_EQ(shape(settle()), (Names{"vad.callback.begin", "vad.callback.data", "vad.callback.data(last)",
                                          "vad.callback.end"}))
            << lead << " samples of noise";
        // Closes the detection even when a lead failed to end, so that the next one starts afresh.
        post("vad.stop");
        settle();
    }
}

TEST_F(VadManager, SingleSentenceStartSetsTheDetector) {
    ASSERT_TRUE(start(dnn(1)));
    // The start is carried out on the context, so the detector can be read only once that work is
    // done.
    settle();
    zq_dnnvad::CMFE& d = zqs::VADProxy::_s_instance.detector();
    // These are the detector's own parameter numbers, not the keys of the start: the start passes
    // 1 under "4", while parameter 4 here reads 15.
    const std::pair<int, float> expected[] = {{23, 0.2f}, {24, 0.1f}, {13, 8000}, {2, 5000}, {4, 15}, {3, 49},
                                              {6, 40},    {7, 30},    {8, 0},     {1, 50},   {5, 1000}};
    for (const auto& e : expected) EXPECT_FLOAT_EQ(d.mfeGetParam(e.first), e.second) << e.first;
    EXPECT_EQ(d.mfeGetParam(12), 1.0f);
}

TEST_F(VadManager, NoSpeechIsAnError) {
    // A long-speech detection before must not carry its mode into this one.
    zqs::ParamMap longer = dnn(1);
    longer["13"] = true;
    ASSERT_TRUE(start(longer));
    post("vad.stop");
    settle();
    ASSERT_TRUE(start(dnn(1)));
    // 80800 samples are 10.1 seconds, sent as 101 packages of 100 ms.
    feed(quiet(80 * 1010), 800);
    const std::vector<Got> got = settle();
    EXPECT_EQ(namesOf(got), Names{"vad.callback.finish"});
    expectFinish(got, 2, "VAD detect: no speech.");
}

TEST_F(VadManager, LongSpeechGoesOnAfterASentence) {
    zqs::ParamMap params = dnn(1);
    params["13"] = true;
    ASSERT_TRUE(start(params));
    feed(vadtest::concat(vadtest::concat(speech(8000), quiet(8000)), vadtest::concat(speech(8000), quiet(8000))));
    const Names s = shape(settle());
    const Names sentence = {"vad.callback.begin", "vad.callback.data", "vad.callback.data(last)", "vad.callback.end"};
    Names two = sentence;
    two.insert(two.end(), sentence.begin(), sentence.end());
    EXPECT_EQ(s, two);
    // Unlike a single sentence, the end event leaves this detection open.
    EXPECT_TRUE(vad_->detecting());
}

TEST_F(VadManager, SwitchedOffEveryPackageIsSpeech) {
    ASSERT_TRUE(start({{"2", false}, {"4", 1}}));
    const std::string a = voicetest::ramp(800), b = voicetest::ramp(800, 2);
    post("vad.data", {{"last.bool", false}}, &a);
    post("vad.data", {{"last.bool", false}}, &b);
    post("vad.data", {{"last.bool", true}});
    const std::vector<Got> got = settle();
    ASSERT_EQ(namesOf(got), (Names{"vad.callback.begin", "vad.callback.data", "vad.callback.data", "vad.callback.data",
                                   "vad.callback.end"}));
    // The two ramps differ, so this also shows that packages keep their order and are passed on
    // unchanged.
    EXPECT_EQ(got[1].data, a);
    EXPECT_EQ(got[2].data, b);
    EXPECT_TRUE(got[3].has("last.bool"));
    EXPECT_EQ(got[3].length, 0);
}

TEST_F(VadManager, PlainStrategyPassesDataWithoutBeginOrEnd) {
    ASSERT_TRUE(start({{"2", false}, {"4", 2}}));
    const std::string a = voicetest::ramp(640);
    post("vad.data", {{"last.bool", false}}, &a);
    post("vad.data", {{"last.bool", true}}, &a);
    const std::vector<Got> got = settle();
    ASSERT_EQ(namesOf(got), (Names{"vad.callback.data", "vad.callback.data"}));
    // The package was sent as the last one, yet this strategy does not pass the flag on and keeps
    // the detection open.
    EXPECT_FALSE(got[1].has("last.bool"));
    EXPECT_TRUE(vad_->detecting());
}

TEST_F(VadManager, LongPressAfterStartMakesEverythingSpeech) {
    ASSERT_TRUE(start(dnn(1)));
    // Queued behind the start, so it applies to a running detection. Without it the zeros fed next
    // would give no begin event.
    post("vad.config", {{"vad_enable_long_press.bool", true}});
    feed(quiet(1600));
    post("vad.data", {{"last.bool", true}});
    const std::vector<Got> got = settle();
    EXPECT_EQ(shape(got), (Names{"vad.callback.begin", "vad.callback.data", "vad.callback.data(last)", "vad.callback.end"}));
}

TEST_F(VadManager, Errors) {
    ASSERT_TRUE(start(dnn(1)));
    post("vad.data", {}, nullptr, true);
    expectFinish(settle(), 1, "VAD data missing parameters!");
    EXPECT_FALSE(vad_->detecting());

    zqs::ParamMap tooBig = dnn(1);
    tooBig["3"] = 30000;  // 1,200,000 bytes
    ASSERT_TRUE(start(tooBig));
    expectFinish(settle(), 1, "VAD start: start error.");

    // A model that is not there, or not a model: the start error names the file and the cause.
    ASSERT_TRUE(start({{"11", files_.dir.file("none")}, {"12", files_.cmvn}, {"2", true}, {"0", 0}}));
    // Keeps the detector's debug lines out of the test output; the captured text is dropped, since
    // the finish event carries the cause.
    testing::internal::CaptureStdout();
    std::vector<Got> got = settle();
    testing::internal::GetCapturedStdout();
    expectFinish(got, 1, "VAD start: start error.: " + files_.dir.file("none") + ": No such file or directory");
    const std::string junk = files_.dir.file("junk.dat");
    ASSERT_TRUE(zltest::write_file(junk, std::string(64, '\x5a')));
    ASSERT_TRUE(start({{"11", junk}, {"12", files_.cmvn}, {"2", true}, {"0", 0}}));
    testing::internal::CaptureStdout();
    got = settle();
    testing::internal::GetCapturedStdout();
    expectFinish(got, 1, "VAD start: start error.: " + junk + ", " + files_.cmvn + ": not a voice-activity model");

    ASSERT_TRUE(start(dnn(1)));
    post("vad.stop");
    post("vad.stop");
    // A stop by the owner sends no event, and a second one with nothing open is ignored.
    EXPECT_TRUE(settle().empty());
}

// A restart on one context: the packages queued before the new start belong to the detection
// the owner ended and never reach the detector; every message of a detection carries the
// session its start named.
TEST_F(VadManager, PackagesQueuedBeforeANewStartAreNotDetectedAndMessagesCarryTheSession) {
    const std::string a = voicetest::ramp(800), b = voicetest::ramp(800, 2);
    ASSERT_TRUE(start({{"2", false}, {"4", 1}, {"session_sn.string", std::string("one")}}));
    post("vad.data", {{"last.bool", false}}, &a);
    std::vector<Got> got = settle();
    ASSERT_EQ(namesOf(got), (Names{"vad.callback.begin", "vad.callback.data"}));
    for (const Got& g : got) EXPECT_EQ(g.at("session_sn.string").valueString(), "one");
    // On the context's thread, so that nothing runs in between: the first detection's last
    // package and its cancel are queued, then the second start.
    bool started = false;
    owner_.raw->runOnContext([&] {
        post("vad.data", {{"last.bool", true}});
        post("vad.cancel");
        // Accepted although the cancel before it is still waiting in the queue, because the owner
        // is the same. Both older messages must be dropped when their turn comes, or the new
        // detection would be ended before b arrives.
        started = start({{"2", false}, {"4", 1}, {"session_sn.string", std::string("two")}});
        post("vad.data", {{"last.bool", false}}, &b);
        post("vad.data", {{"last.bool", true}});
    });
    got = settle();
    EXPECT_TRUE(started);
    ASSERT_EQ(namesOf(got), (Names{"vad.callback.begin", "vad.callback.data", "vad.callback.data", "vad.callback.end"}));
    EXPECT_EQ(got[1].data, b);
    for (const Got& g : got) EXPECT_EQ(g.at("session_sn.string").valueString(), "two");
    // A start naming no session sends messages without one.
    ASSERT_TRUE(start({{"2", false}, {"4", 1}}));
    post("vad.data", {{"last.bool", false}}, &a);
    got = settle();
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(got.empty());
    for (const Got& g : got) EXPECT_FALSE(g.has("session_sn.string")) << g.name;
}

TEST_F(VadManager, AnotherOwnersStartIsRefusedWhileDetectionIsOpen) {
    Owner other;
    ASSERT_TRUE(start({{"2", false}}));
    EXPECT_FALSE(start({{"2", false}}, &other));
    const std::vector<Got> refused = other.raw->settle();
    EXPECT_EQ(namesOf(refused), Names{"vad.callback.finish"});
    expectFinish(refused, 1, "VAD start: start error.");
    // The refused start must not have replaced the owner; the weak handle is locked and the bare
    // pointers are compared.
    EXPECT_EQ(zqs::EventManagerPtr(vad_->owner()).getPTR(), owner_.probe.getPTR());
    settle();
}

TEST_F(VadManager, TwoOwnersRacingToStartGetOneDetection) {
    for (int round = 0; round < 20; ++round) {
        Owner a, b;
        std::atomic<int> won{0};
        // The helper touches only the owner passed in and the manager, so the two threads share
        // nothing else but the atomic counter.
        std::thread ta([&] { won += start({{"2", false}}, &a) ? 1 : 0; });
        std::thread tb([&] { won += start({{"2", false}}, &b) ? 1 : 0; });
        ta.join();
        tb.join();
        EXPECT_EQ(won.load(), 1);
        // The loser gets one finish event for its refusal and the winner none, so the sum is 1
        // whichever thread came first.
        const size_t finishes = a.raw->settle().size() + b.raw->settle().size();
        EXPECT_EQ(finishes, 1u);
        // The winner stops; the manager is free again.
        zqs::EventManagerPtr winner(vad_->owner());
        Owner& w = winner.getPTR() == a.probe.getPTR() ? a : b;
        zqs::MessagePtr stop = voicetest::newMessage("vad.stop");
        // Sent from the winner's own probe, as post() would send it from the fixture's owner,
        // which holds no detection here.
        w.probe->post(target_, stop, 0);
        w.raw->settle();
        EXPECT_FALSE(vad_->detecting());
    }
    // The owners of the rounds are gone, so the manager is bound to the fixture's living context
    // and probe before TearDown posts its stop.
    ASSERT_TRUE(vad_->bind(owner_.context, owner_.probe));
}

}  // namespace
