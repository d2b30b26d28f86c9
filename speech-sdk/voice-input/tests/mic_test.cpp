// The microphone manager and its recorder, driven through a speech context as their owners
// drive them: commands posted in, callback messages recorded by a probe owner.
#include <gtest/gtest.h>

#include "core/Audio/Recorders/AudioRecorder.h"
#include "core/Audio/Recorders/EventManagerMic.h"
#include "core/utility/utilities.h"
#include "voice_test_support.h"

namespace {

using voicetest::Got;
using voicetest::namesOf;
using zqs::EventManagerMic;
using zqs::Memory::zqs_shared_ptr;
using Names = std::vector<std::string>;

// Fixture for the manager and its recorder. Commands and audio are queued by the probe, and
// nothing is checked until settle() returns the callbacks in order. Two conditions decide the
// outcomes below: whether the manager counts as started, which a stop or cancel clears, and
// whether the recorder is recording, finished by an empty package, or stopped.
class MicTest : public ::testing::Test {
protected:
    // The manager gets the probe as its owner, so the probe must be complete, with its self
    // reference set, before the manager is created.
    void SetUp() override {
        context_ = zqs::Context::newContext();
        ASSERT_TRUE(context_);
        zqs::ContextWeak weak = context_;
        probeRaw_ = new voicetest::Probe(weak);
        probe_ = zqs::EventManagerPtr(probeRaw_);
        probe_->setSelf(probe_);
        mic_ = EventManagerMic::newEventManager(context_, probe_);
        ASSERT_TRUE(mic_);
        micTarget_ = zqs::EventManagerPtr(mic_);
    }
    // Messages still queued are handled first, while the manager and the probe are alive.
    void TearDown() override {
        probeRaw_->settle();
        mic_.releaseManagedPointer();
        probe_.releaseManagedPointer();
        context_.releaseManagedPointer();
    }

    // A "mic.start" whose map the test keeps, as owners that share their own map do.
    zqs_shared_ptr<zqs::ParamMap> start(int sampleRate = 0) {
        zqs::MessagePtr message = voicetest::newMessage(zqs::MIC_CMD_START);
        // Zero leaves the key out, which is a different case from any given rate: the manager then
        // fills in its default.
        if (sampleRate) (*message->params)[zqs::MIC_PARAM_KEY_SAMPLE_RATE] = sampleRate;
        post(message);
        // Shares the map with the message instead of copying it, so the test sees what the manager
        // writes into it. Read it only after settle().
        return message->params;
    }
    void command(const char* name) {
        zqs::MessagePtr message = voicetest::newMessage(name);
        post(message);
    }
    // Empty content gives a package of length 0, which the recorder takes as the end of the
    // recording.
    void audio(const std::string& content) {
        zqs::MessagePtr message = voicetest::newMessage(zqs::MIC_CMD_PUSH_USER_AUDIO);
        message->data_chunk = voicetest::bytes(content);
        message->data_chunk_len = static_cast<int>(content.size());
        post(message);
    }
    void post(zqs::MessagePtr& message) { probe_->post(micTarget_, message, 0); }
    std::vector<Got> settle() { return probeRaw_->settle(); }
    // Picks the messages of one name and keeps their order, for tests that don't care about the
    // levels in between.
    static std::vector<Got> only(const std::vector<Got>& got, const std::string& name) {
        std::vector<Got> out;
        for (const Got& g : got) {
            if (g.name == name) out.push_back(g);
        }
        return out;
    }

    zqs::ContextPtr context_;
    // Points at the probe that probe_ owns; not to be used after TearDown releases it.
    voicetest::Probe* probeRaw_ = nullptr;
    zqs::EventManagerPtr probe_;
    zqs::Memory::zqs_shared_ptr<EventManagerMic> mic_;
    zqs::EventManagerWeak micTarget_;
};

// At 8000 the 3200 bytes pushed leave as 1600. Start-called and begin come before the first data,
// and each package's level follows its data.
TEST_F(MicTest, HalvedStartReportsInOrderAndRewritesTheStartMap) {
    zqs_shared_ptr<zqs::ParamMap> map = start(8000);
    audio(voicetest::ramp(3200));
    std::vector<Got> got = settle();
    ASSERT_EQ(namesOf(got), (Names{"mic.start-called", "mic.callback.begin", "mic.callback.data", "mic.callback.level"}));
    EXPECT_TRUE(got[0].params.empty());
    ASSERT_TRUE(got[1].has("mills.unsigned_long_long"));
    EXPECT_GT(got[1].at("mills.unsigned_long_long").valueAs<unsigned long long>(), 0u);
    EXPECT_EQ(got[2].length, 1600);
    EXPECT_FALSE(got[2].at("last.bool").valueBool());
    EXPECT_TRUE(got[3].has("level.float"));
    // The recorder always hears 16 kHz; the defaults land in the owner's own map.
    EXPECT_EQ(map->at("mic_sample_rate.int").valueInt(), 16000);
    EXPECT_FLOAT_EQ(map->at("mic_package_duration.float").valueFloat(), 0.08f);
    ASSERT_TRUE(map->count("mic_audio_file_path.string"));
    EXPECT_EQ(map->at("mic_audio_file_path.string").valueString(), "");
}

// The map reads 16000 here just as after a start at 8000, so it can't tell whether audio was
// halved; the bytes can.
TEST_F(MicTest, WithoutARateThePackageLeavesUnchanged) {
    zqs_shared_ptr<zqs::ParamMap> map = start();
    std::string content = voicetest::ramp(3200);
    audio(content);
    std::vector<Got> data = only(settle(), "mic.callback.data");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].data, content);
    EXPECT_EQ(map->at("mic_sample_rate.int").valueInt(), 16000);
}

// Only 8000 switches the halving on. Other numbers, even an odd one such as 1, are accepted and
// the 320 bytes pass through.
TEST_F(MicTest, OtherRatesDoNotHalve) {
    for (int rate : {16000, 44100, 1}) {
        start(rate);
        audio(voicetest::ramp(320));
        std::vector<Got> data = only(settle(), "mic.callback.data");
        ASSERT_EQ(data.size(), 1u) << rate;
        EXPECT_EQ(data[0].length, 320) << rate;
        // Without the cancel the next start would count as a repeated one and keep the first rate.
        command(zqs::MIC_CMD_CANCEL);
        settle();
    }
}

// Calls the level function directly, with the length in bytes. It squares the samples at even
// positions, averages over the number of whole pairs and drops the fraction of the root. In {3,
// 99, 4, 99} the two values 99 are skipped. The row of 1024 samples at -32768 adds up 512 squares
// of 2^30, 2^39 in all, too much for a 32-bit sum, and its level 32768 does not fit a 16-bit
// sample.
TEST(RecorderLevel, IsTheRootMeanSquareOfEverySecondSample) {
    struct Case {
        std::string package;
        int level;
    } cases[] = {
        {voicetest::pcm({-300, 5000}), 300},
        {std::string(2, '\x10'), 0},  // one sample: no pair to look at
        {voicetest::pcm(std::vector<int16_t>(1024, -32768)), 32768},
        {voicetest::pcm({3, 99, 4, 99}), 3},  // sqrt((9 + 16) / 2) = 3.53
        {voicetest::pcm({-300, 0, 400}) + "\x7f", 300},  // 7 bytes: three samples, one looked at
        {voicetest::pcm({-300, 0, 400, 0}), 353},         // sqrt((90000 + 160000) / 2)
        {"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zqs::recorder::computePower(c.package.data(), static_cast<int>(c.package.size())), c.level)
            << c.package.size();
    }
    // Only the first 1024 samples count, however long the package.
    std::vector<int16_t> samples(500000, 30000);
    // Any sample counted beyond the first 1024 would be 30000 and lift the level above 100.
    std::fill(samples.begin(), samples.begin() + 1024, 100);
    std::string big = voicetest::pcm(samples);
    EXPECT_EQ(zqs::recorder::computePower(big.data(), static_cast<int>(big.size())), 100);
}

// One level per package, taken from that package alone: the 7 sits at an odd position and is
// skipped, and the loud second package does not change the first level.
TEST_F(MicTest, LevelMessagesCarryThePackageLevel) {
    start();
    audio(voicetest::pcm({-300, 7}));
    audio(voicetest::pcm(std::vector<int16_t>(1024, -32768)));
    std::vector<Got> levels = only(settle(), "mic.callback.level");
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_FLOAT_EQ(levels[0].at("level.float").valueFloat(), 300.0f);
    EXPECT_FLOAT_EQ(levels[1].at("level.float").valueFloat(), 32768.0f);
}

TEST_F(MicTest, EmptyPackageEndsTheRecordingOnce) {
    voicetest::LogCapture log(zqs::ZQS_LOG_LEVEL_WARN);
    start();
    settle();
    // The end comes as an empty data message with the last flag, then the end message, so an owner
    // can finish its stream on the flag alone.
    audio("");
    std::vector<Got> got = settle();
    ASSERT_EQ(namesOf(got), (Names{"mic.callback.data", "mic.callback.end"}));
    EXPECT_TRUE(got[0].at("last.bool").valueBool());
    EXPECT_EQ(got[0].length, 0);
    ASSERT_TRUE(got[1].has("mills.unsigned_long_long"));
    // Audio after an end is dropped with the "finished" warning; after a cancel the warning says
    // "stopped" instead.
    audio(voicetest::ramp(320));
    command(zqs::MIC_CMD_STOP);  // still started: clears that and ends nothing twice
    command(zqs::MIC_CMD_CANCEL);
    EXPECT_TRUE(settle().empty());
    EXPECT_TRUE(log.contains("Recorder received user audio while in finished state"));
}

// A stop reports the same pair as an empty package: last data, then end. It also clears the
// started state, so the cancel and second stop queued behind it find nothing to do.
TEST_F(MicTest, StopThenCancelEndsOnce) {
    start();
    settle();
    command(zqs::MIC_CMD_STOP);
    command(zqs::MIC_CMD_CANCEL);
    command(zqs::MIC_CMD_STOP);
    std::vector<Got> got = settle();
    ASSERT_EQ(namesOf(got), (Names{"mic.callback.data", "mic.callback.end"}));
    EXPECT_TRUE(got[0].at("last.bool").valueBool());
}

// A cancel sends no last data message, so an owner must take the cancel message itself as the end
// of the audio.
TEST_F(MicTest, CancelReportsCancelAndRefusesLaterAudio) {
    voicetest::LogCapture log(zqs::ZQS_LOG_LEVEL_WARN);
    start();
    settle();
    command(zqs::MIC_CMD_CANCEL);
    audio(voicetest::ramp(320));
    std::vector<Got> got = settle();
    ASSERT_EQ(namesOf(got), (Names{"mic.callback.cancel"}));
    EXPECT_TRUE(got[0].has("mills.unsigned_long_long"));
    EXPECT_TRUE(log.contains("Recorder received user audio while in stopped state"));
}

TEST_F(MicTest, IdleManagerIgnoresStopCancelAudioAndUnknownNames) {
    voicetest::LogCapture log(zqs::ZQS_LOG_LEVEL_WARN);
    command(zqs::MIC_CMD_STOP);
    command(zqs::MIC_CMD_CANCEL);
    command("mic.unknown");
    // Checks that names are compared whole: this one merely begins like the start command and must
    // not start anything.
    command("mic.start.later");
    audio(voicetest::ramp(320));
    EXPECT_TRUE(settle().empty());
    EXPECT_EQ(log.count("Recorder received user audio while in stopped state"), 1u);
}

// Every message of a recording carries the session its start named, so that its owner can
// tell what an earlier recording left queued behind a new start; a start naming none (the
// wake-up's) sends messages without one.
TEST_F(MicTest, MessagesCarryTheSessionOfTheirStart) {
    // Reduces messages to their session names, with "-" for a message that has no session key.
    auto sessions = [](const std::vector<Got>& got) {
        std::vector<std::string> out;
        for (const Got& g : got) out.push_back(g.has("session_sn.string") ? g.at("session_sn.string").valueString() : "-");
        return out;
    };
    zqs::MessagePtr first = voicetest::newMessage(zqs::MIC_CMD_START);
    (*first->params)[zqs::MIC_PARAM_KEY_SESSION] = std::string("one");
    post(first);
    audio(voicetest::ramp(320));
    // Pushed before the second start is taken: still the first recording's.
    audio(voicetest::ramp(320));
    // Cancel and second start are queued behind the audio, so all seven messages up to the cancel
    // belong to "one" and the four after it to "two".
    command(zqs::MIC_CMD_CANCEL);
    zqs::MessagePtr second = voicetest::newMessage(zqs::MIC_CMD_START);
    (*second->params)[zqs::MIC_PARAM_KEY_SESSION] = std::string("two");
    post(second);
    audio("");
    std::vector<Got> got = settle();
    ASSERT_EQ(namesOf(got), (Names{"mic.start-called", "mic.callback.begin", "mic.callback.data", "mic.callback.level",
                                   "mic.callback.data", "mic.callback.level", "mic.callback.cancel",
                                   "mic.start-called", "mic.callback.begin", "mic.callback.data", "mic.callback.end"}));
    EXPECT_EQ(sessions(got), (std::vector<std::string>{"one", "one", "one", "one", "one", "one", "one", "two", "two",
                                                        "two", "two"}));
    // The empty package ended the recording but left the manager started, so this cancel still
    // sends one message, with the session of the latest start. A stop in between would have
    // silenced it.
    command(zqs::MIC_CMD_CANCEL);
    EXPECT_EQ(sessions(settle()), std::vector<std::string>{"two"});
    start();
    audio(voicetest::ramp(320));
    got = settle();
    ASSERT_FALSE(got.empty());
    for (const std::string& s : sessions(got)) EXPECT_EQ(s, "-");
}

// A start while started changes nothing: no start-called, no new rate, no defaults written to its
// map. With the second start's 8000 the 320 bytes would have left as 160.
TEST_F(MicTest, SecondStartOnlyRepeatsBegin) {
    start();
    settle();
    zqs_shared_ptr<zqs::ParamMap> second = start(8000);
    audio(voicetest::ramp(320));
    std::vector<Got> got = settle();
    ASSERT_EQ(namesOf(got), (Names{"mic.callback.begin", "mic.callback.data", "mic.callback.level"}));
    EXPECT_TRUE(got[0].has("mills.unsigned_long_long"));
    EXPECT_EQ(got[1].length, 320);  // the first start's rate still holds
    EXPECT_EQ(second->at("mic_sample_rate.int").valueInt(), 8000);  // map not touched
}

TEST_F(MicTest, RestartAfterAnEndRecordsAgain) {
    start();
    audio("");
    // Clears the started state that the empty package leaves behind; start-called in the list
    // below proves that the next start is a full one.
    command(zqs::MIC_CMD_STOP);
    settle();
    start();
    audio(voicetest::ramp(320));
    EXPECT_EQ(namesOf(settle()),
              (Names{"mic.start-called", "mic.callback.begin", "mic.callback.data", "mic.callback.level"}));
}

TEST_F(MicTest, InvalidPackagesAreDroppedWithAWarning) {
    voicetest::LogCapture log(zqs::ZQS_LOG_LEVEL_WARN);
    start();
    settle();
    // Two ways to be invalid: a buffer with a negative length, and a length with no buffer.
    // Neither may be mistaken for the empty package, which would end the recording.
    zqs::MessagePtr negative = voicetest::newMessage(zqs::MIC_CMD_PUSH_USER_AUDIO);
    negative->data_chunk = voicetest::bytes("abcd");
    negative->data_chunk_len = -4;
    post(negative);
    zqs::MessagePtr unbacked = voicetest::newMessage(zqs::MIC_CMD_PUSH_USER_AUDIO);
    unbacked->data_chunk_len = 320;  // no buffer behind the length
    post(unbacked);
    EXPECT_TRUE(settle().empty());
    EXPECT_EQ(log.count("Recorder dropped user audio of invalid length"), 2u);
    // The recording goes on.
    audio(voicetest::ramp(4));
    EXPECT_EQ(namesOf(settle()), (Names{"mic.callback.data", "mic.callback.level"}));
}

// Halving keeps a package's tail that fills no whole filter frame for the next package; at
// the end the tail is filtered with zero fill and only its own half leaves.
TEST_F(MicTest, HalvingCarriesPartialFramesToTheNextPackage) {
    struct Case {
        // Sizes in bytes. A filter frame is 160 bytes in and 80 out, and a package that completes
        // no frame sends no data message. For {1000, 2200}: 1000 is six frames and 40 bytes,
        // giving 480; 40 + 2200 is fourteen frames, giving 1120.
        std::vector<size_t> packages;
        std::vector<int> lengths;  // halved data lengths, the final empty one included
    } cases[] = {
        {{3200}, {1600, 0}},
        {{100}, {50, 0}},
        {{150, 170}, {160, 0}},
        {{101, 60}, {80, 0}},         // one byte waits and makes no sample
        {{101, 60, 3}, {80, 2, 0}},   // four bytes: two samples, one leaves
        {{1000, 2200}, {480, 1120, 0}},
        {{1}, {0}},
    };
    for (const Case& c : cases) {
        start(8000);
        std::string stream;
        int seed = 1;
        for (size_t size : c.packages) {
            // A new seed for each package makes neighbouring packages differ.
            std::string content = voicetest::ramp(size, seed++);
            stream += content;
            audio(content);
        }
        audio("");
        // Needed after the empty package, or the next row's start would only repeat begin.
        command(zqs::MIC_CMD_STOP);
        std::vector<Got> data = only(settle(), "mic.callback.data");
        std::vector<int> lengths;
        for (const Got& g : data) lengths.push_back(g.length);
        EXPECT_EQ(lengths, c.lengths) << stream.size();
        ASSERT_FALSE(data.empty());
        EXPECT_TRUE(data.back().at("last.bool").valueBool());
        // The last flag may appear on the final message alone; a carried tail goes out before it
        // as ordinary data.
        for (size_t i = 0; i + 1 < data.size(); ++i) EXPECT_FALSE(data[i].at("last.bool").valueBool());
    }
}

TEST_F(MicTest, HalvedAudioIsTheFilteredStreamWithoutGaps) {
    // Two packages that split a frame give what one buffer of both gives.
    std::string first = voicetest::ramp(150, 3), second = voicetest::ramp(170, 4);
    std::string whole = first + second;
    // Works in place: the 320 bytes are filtered and the result lies in the first 160, which are
    // compared below.
    zqs::down_sampling(&whole[0], whole.size(), true);
    // A 100-byte recording: zero fill completes the frame, 50 bytes leave.
    std::string tail = voicetest::ramp(100, 5) + std::string(60, '\0');
    zqs::down_sampling(&tail[0], tail.size(), true);

    start(8000);
    audio(first);
    audio(second);
    audio("");
    command(zqs::MIC_CMD_STOP);
    start(8000);
    audio(voicetest::ramp(100, 5));
    audio("");
    std::vector<Got> data = only(settle(), "mic.callback.data");
    // Both recordings are settled together: halved audio and empty last message of the first, then
    // the same two of the second.
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(data[0].data, whole.substr(0, 160));
    EXPECT_EQ(data[2].data, tail.substr(0, 50));
}

TEST_F(MicTest, ErrorIsTheLastWordUntilTheNextStart) {
    start();
    settle();
    EventManagerMic* mic = mic_.getPTR();
    // Calls the recorder's callbacks directly, in an order a working recorder would not produce,
    // to see which ones the manager still passes on after an error.
    probeRaw_->runOnContext([mic] {
        zqs::recorder::AudioRecorderWeak none;
        std::string text = "device gone";
        mic->recorder_error(none, zqs::MIC_ERROR_CODE_UNAVAILABLE, text);
        // Begin, end and cancel stay silent now; data and level still flow.
        mic->recorder_started(none);
        zqs_shared_ptr<char> data = voicetest::bytes("abcd");
        mic->push_audio_data(none, data, 4);
        mic->current_level(7.0f);
        mic->recorder_finished(none);
        mic->recorder_stopped(none);
    });
    std::vector<Got> got = settle();
    ASSERT_EQ(namesOf(got), (Names{"mic.callback.finish", "mic.callback.data", "mic.callback.level"}));
    // 10 in the upper half and the code 3 below: 655363.
    EXPECT_EQ(got[0].at("error.int32_t").valueInt(), (10 << 16) | 3);
    EXPECT_EQ(got[0].at("desc.string").valueString(), "device gone");
    // The error ended the recording as a cancel would: a stop now does nothing.
    command(zqs::MIC_CMD_STOP);
    EXPECT_TRUE(settle().empty());
    start();
    EXPECT_EQ(namesOf(settle()), (Names{"mic.start-called", "mic.callback.begin"}));
}

TEST_F(MicTest, NothingReachesAnOwnerThatIsGone) {
    start();
    settle();
    zqs::ContextWeak weak = context_;
    zqs::EventManagerPtr gone(new voicetest::Probe(weak));
    zqs::Memory::zqs_shared_ptr<EventManagerMic> orphan = EventManagerMic::newEventManager(context_, gone);
    // Drops the test's only reference to that owner before the manager has handled a message.
    gone.releaseManagedPointer();
    zqs::EventManagerWeak orphanTarget = zqs::EventManagerPtr(orphan);
    zqs::MessagePtr message = voicetest::newMessage(zqs::MIC_CMD_START);
    // The probe is merely the sender here. Callbacks belong to the owner given at creation, so
    // none may come back to the probe either.
    probe_->post(orphanTarget, message, 0);
    zqs::MessagePtr package = voicetest::newMessage(zqs::MIC_CMD_PUSH_USER_AUDIO);
    package->data_chunk = voicetest::bytes("abcd");
    package->data_chunk_len = 4;
    probe_->post(orphanTarget, package, 0);
    EXPECT_TRUE(settle().empty());
}

}  // namespace
