#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analyser_stand_ins.h"
#include "data_version.h"
#include "front_end_tools.h"
#include "eng_text_writer.h"
#include "etts_data_writer.h"
#include "etts_stand_ins.h"
#include "quiet_output.h"
#include "temp_dir.h"
#include "tts_error.h"
#include "zq_etts.h"

namespace {

using etts_test::knobs;

struct Call {
    std::vector<short> pcm;
    bool null_pcm = false;
    int words = 0;
};

struct Listener {
    std::vector<Call> calls;
    int stop_after = -1;                 // stop once this many calls were made
    std::function<void()> inside;        // run inside the first callback
    int inside_result = -1;
};


int on_output(char* pcm, unsigned samples, int words, void* user) {
    auto* l = static_cast<Listener*>(user);
    Call c;
    c.null_pcm = pcm == nullptr;
    c.words = words;
    if (pcm) c.pcm.assign(reinterpret_cast<short*>(pcm), reinterpret_cast<short*>(pcm) + samples);
    l->calls.push_back(c);
    if (l->inside && l->calls.size() == 1) l->inside();
    return (l->stop_after >= 0 && static_cast<int>(l->calls.size()) >= l->stop_after) ? 1 : 0;
}

const std::string kHan = "\xBA\xBA", kJu = "\xA1\xA3", kDou = "\xA3\xAC";
const std::string kShuMing = "\xA1\xB6";  // 《, the normaliser's reading of "<"

class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        etts_stage_ops ops = etts_test::stand_in_stages();
        etts_set_stages(&ops);
        files_ = etts_test::write_model_files(dir_.path());
    }
    void TearDown() override {
        if (h_) zq_etts_engine_uninit(h_);
        etts_set_stages(nullptr);
    }
    void start() {
        ASSERT_EQ(0, zq_etts_engine_init(files_.chs_text.c_str(), files_.chs_speech.c_str(), &h_));
        ASSERT_EQ(0, zq_etts_set_param(h_, TTS_PARAM_OUTPUT_CALLBACK, reinterpret_cast<unsigned long>(on_output)));
    }
    int say(const std::string& text) {
        return zq_etts_synthesis(h_, text.data(), static_cast<int>(text.size()), &listener_);
    }
    size_t samples() const {
        size_t n = 0;
        for (const Call& c : listener_.calls) n += c.pcm.size();
        return n;
    }
    zltest::TempDir dir_;
    etts_test::ModelFiles files_;
    t_handle h_ = 0;
    Listener listener_;
};

TEST_F(Engine, CreationChecksTheFilePair) {
    t_handle h = 0;
    // Text models whose stored kind is none of the known ones.
    std::string strange[2];
    const uint32_t kinds[2] = {0x10, 0xFF};
    for (int i = 0; i < 2; ++i) {
        ettstool::DataFileSpec text;
        text.speaker = "txt_all";
        text.res_type = kinds[i];
        text.sections = {ettstool::build_tts_conf({}), "x"};
        strange[i] = dir_.file("strange" + std::to_string(i) + ".dat");
        ettstool::write_bytes(strange[i], ettstool::build_data_file(text));
    }
    struct Case { std::string text, speech; int rc; } cases[] = {
        {strange[0], files_.chs_speech, 2},
        {strange[1], files_.chs_speech, 2},
        {files_.eng_text, files_.eng_speech, 5},
        {files_.chs_text, files_.eng_speech, 2},
        {files_.chs_speech, files_.chs_speech, 2},
        {dir_.file("missing"), files_.chs_speech, 5},
        {files_.chs_text, dir_.file("missing"), 3},
    };
    for (const Case& c : cases) EXPECT_EQ(c.rc, zq_etts_engine_init(c.text.c_str(), c.speech.c_str(), &h)) << c.text;
    EXPECT_EQ(0u, h);
    EXPECT_EQ(5, zq_etts_engine_init(nullptr, files_.chs_speech.c_str(), &h));
    start();
    EXPECT_EQ(11, zq_etts_engine_init(files_.chs_text.c_str(), files_.chs_speech.c_str(), &h));
    EXPECT_EQ(0, zq_etts_engine_uninit(h_));
    EXPECT_EQ(11, zq_etts_engine_uninit(h_));
    h_ = 0;
    start();  // a new engine after teardown
    EXPECT_EQ(2, knobs().speech_loaded[0]);
}

// At the engine's default log level a refused file pair or call is told by its result code
// only: nothing reaches the host application's standard output or error.
TEST_F(Engine, RefusalsWriteNothingToTheHostsOutput) {
    ttsSetLogLevel(0);
    ettstool::write_bytes(dir_.file("damaged.dat"), "not a data file at all");
    const std::string whole = zltest::read_file(files_.chs_speech);
    ettstool::write_bytes(dir_.file("cut.dat"), whole.substr(0, whole.size() / 2));
    t_handle h = 0;
    struct Case {
        const char* what;
        std::function<int()> call;
        int rc;
    };
    const Case cases[] = {
        {"damaged text model", [&] { return zq_etts_engine_init(dir_.file("damaged.dat").c_str(), files_.chs_speech.c_str(), &h); }, 2},
        {"missing text model", [&] { return zq_etts_engine_init(dir_.file("missing").c_str(), files_.chs_speech.c_str(), &h); }, 5},
        {"missing speech model", [&] { return zq_etts_engine_init(files_.chs_text.c_str(), dir_.file("missing").c_str(), &h); }, 3},
        {"speech model given as text", [&] { return zq_etts_engine_init(files_.chs_speech.c_str(), files_.chs_speech.c_str(), &h); }, 2},
        {"no text model", [&] { return zq_etts_engine_init(nullptr, files_.chs_speech.c_str(), &h); }, 5},
        {"synthesis without an engine", [] { return zq_etts_synthesis(0, "x", 1, nullptr); }, 11},
        {"an error line", [] {
             ttsERROR(3, "SaveUtterance: ", "open %s error!\n", "f");
             return 0;
         }, 0},
    };
    for (const Case& c : cases) {
        int rc = -100;
        const zltest::CapturedOutput o = zltest::capture_output([&] { rc = c.call(); });
        EXPECT_EQ(c.rc, rc) << c.what;
        EXPECT_EQ(o.out, "") << c.what;
        EXPECT_EQ(o.err, "") << c.what;
    }
    EXPECT_EQ(0u, h);
    // A truncated speech model is refused too, as quietly.
    int rc = 0;
    const zltest::CapturedOutput o =
        zltest::capture_output([&] { rc = zq_etts_engine_init(files_.chs_text.c_str(), dir_.file("cut.dat").c_str(), &h); });
    EXPECT_NE(0, rc);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    ttsSetLogLevel(1);
}

TEST_F(Engine, FailedStageReleasesEverything) {
    knobs().fail_speech_load = true;
    t_handle h = 0;
    EXPECT_EQ(3, zq_etts_engine_init(files_.chs_text.c_str(), files_.chs_speech.c_str(), &h));
    EXPECT_EQ(knobs().text_libs_built, knobs().text_libs_freed);
    knobs().fail_speech_load = false;
    knobs().fail_text_lib = true;
    EXPECT_EQ(3, zq_etts_engine_init(files_.chs_text.c_str(), files_.chs_speech.c_str(), &h));
    knobs().fail_text_lib = false;
    etts_set_stages(nullptr);  // no stages at all: the models cannot be loaded
    EXPECT_EQ(3, zq_etts_engine_init(files_.chs_text.c_str(), files_.chs_speech.c_str(), &h));
    etts_stage_ops ops = etts_test::stand_in_stages();
    etts_set_stages(&ops);
    start();
}

TEST_F(Engine, Parameters) {
    start();
    struct Case { TTS_PARAM_TYPE id; unsigned long value; int rc; } cases[] = {
        {TTS_PARAM_OUTPUT_CALLBACK, 0, 2002}, {static_cast<TTS_PARAM_TYPE>(21), 0, 5},
        {static_cast<TTS_PARAM_TYPE>(-1), 0, 5}, {TTS_PARAM_VOICE_STYLE, 0, 5},
        {TTS_PARAM_PERSON, 11, 0}, {TTS_PARAM_PERSON, 2, 5}, {TTS_PARAM_VOLUME, 15, 0},
        {TTS_PARAM_VOLUME, 16, 5}, {TTS_PARAM_SPEED, 10, 5}, {TTS_PARAM_PITCH, 9, 0},
        {TTS_PARAM_OPEN_XML, 2, 5}, {TTS_PARAM_VOCODER_OPTIM_LEVEL, 3, 5}, {TTS_PARAM_PCM_TYPE, 2, 5},
        {TTS_PARAM_DOMAIN_SYNTH, 1, 0}, {TTS_PARAM_VOICE_DATA_MODE, 1, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.rc, zq_etts_set_param(h_, c.id, c.value)) << c.id << "=" << c.value;
    EXPECT_EQ(0, zq_etts_set_param(h_, TTS_PARAM_VOCODER_OPTIM_LEVEL, 1));
    unsigned long v = 0;
    EXPECT_EQ(0, zq_etts_get_param(h_, TTS_PARAM_VOCODER_OPTIM_LEVEL, &v));
    EXPECT_EQ(2u, v);
    EXPECT_EQ(0, zq_etts_get_param(h_, TTS_PARAM_VOLUME, &v));
    EXPECT_EQ(15u, v);
    EXPECT_EQ(5, zq_etts_get_param(h_, TTS_PARAM_BACKGROUND, &v));
    EXPECT_EQ(4, zq_etts_set_param(0, TTS_PARAM_VOLUME, 1));
    EXPECT_EQ(4, zq_etts_set_param(h_ + 8, TTS_PARAM_VOLUME, 1));  // not the engine's handle
    TTS* tts = reinterpret_cast<TTS*>(h_);
    EXPECT_EQ(0, zq_etts_set_param_float(h_, TTS_PARAM_VOLUME, 1000));
    EXPECT_FLOAT_EQ(1.5f, tts->fCurVolume);
    EXPECT_EQ(0, zq_etts_set_param_float(h_, TTS_PARAM_SPEED, 50));
    EXPECT_FLOAT_EQ(0.55f, tts->fCurSpeed);
    EXPECT_EQ(5, zq_etts_set_param_float(h_, TTS_PARAM_VOLUME, 1001));
    EXPECT_EQ(5, zq_etts_set_param_float(h_, TTS_PARAM_PERSON, 10));
    EXPECT_EQ(4, zq_etts_set_param_float(0, TTS_PARAM_VOLUME, 10));
    EXPECT_EQ(5, zq_etts_set_log_file_name("x.log"));
    EXPECT_EQ(20308, zq_tts_session_get_version());
    EXPECT_EQ(4, zq_tts_engine_get_version(0));
}

TEST_F(Engine, NoEngineRefusesWith11) {
    unsigned long v = 0;
    EXPECT_EQ(11, zq_etts_set_param(1, TTS_PARAM_VOLUME, 1));
    EXPECT_EQ(11, zq_etts_get_param(1, TTS_PARAM_VOLUME, &v));
    EXPECT_EQ(11, zq_etts_set_param_float(1, TTS_PARAM_VOLUME, 1));
    EXPECT_EQ(11, zq_etts_synthesis(1, "a", 1, nullptr));
    EXPECT_EQ(11, zq_etts_engine_uninit(1));
    EXPECT_EQ(11, zq_etts_engine_reinit_data("x", 1));
}

TEST_F(Engine, SynthesisDeliversTheBackEndSignal) {
    start();
    std::string text = kHan + kHan + kHan + kDou + kHan + kJu + kHan + kHan + kJu;
    ASSERT_EQ(0, say(text));
    EXPECT_EQ(3, knobs().blocks);  // two phrases, then one
    ASSERT_GE(listener_.calls.size(), 2u);
    const Call& last = listener_.calls.back();
    EXPECT_TRUE(last.null_pcm);
    EXPECT_EQ(9, last.words);  // characters, punctuation included
    EXPECT_EQ(6000u, samples());
    // Each phrase restarts the signal; phrases hold 3000, 1000 and 2000 samples.
    std::vector<short> all;
    int prev_words = 0;
    for (const Call& c : listener_.calls) {
        EXPECT_GE(c.words, prev_words);
        prev_words = c.words;
        EXPECT_LE(c.pcm.size(), 3120u);
        all.insert(all.end(), c.pcm.begin(), c.pcm.end());
    }
    size_t at = 0;
    for (int phrase : {3000, 1000, 2000}) {
        for (int i = 0; i < phrase; ++i, ++at) ASSERT_EQ(etts_test::known_sample(i), all[at]) << at;
    }
    ASSERT_EQ(2u, knobs().analysed.size());
    EXPECT_EQ(kHan + kHan + kHan + kDou + kHan + kJu, knobs().analysed[0]);
}

TEST_F(Engine, TextLengthLimits) {
    start();
    EXPECT_EQ(7, zq_etts_synthesis(h_, "", 0, &listener_));
    EXPECT_EQ(7, zq_etts_synthesis(h_, std::string(1025, 'a').c_str(), 1025, &listener_));
    EXPECT_TRUE(listener_.calls.empty());
    EXPECT_EQ(5, zq_etts_synthesis(h_, nullptr, 3, &listener_));
    std::string longest;
    for (int i = 0; i < 512; ++i) longest += kHan;
    EXPECT_EQ(0, say(longest));
    EXPECT_EQ(512, listener_.calls.back().words);
}

TEST_F(Engine, TextWithoutSyllablesEndsWithTheFinalCallback) {
    start();
    ASSERT_EQ(0, say(kJu + kJu + "  "));
    ASSERT_EQ(1u, listener_.calls.size());
    EXPECT_TRUE(listener_.calls[0].null_pcm);
    EXPECT_EQ(4, listener_.calls[0].words);
}

TEST_F(Engine, CallbackStopEndsTheCallCleanly) {
    start();
    listener_.stop_after = 1;
    std::string text = kHan + kHan + kHan + kHan + kJu + kHan + kJu;
    knobs().samples_per_syllable = 2000;  // several chunks per block
    ASSERT_EQ(0, say(text));
    EXPECT_EQ(1u, listener_.calls.size());  // no further chunk, no final callback
    EXPECT_EQ(1, knobs().blocks);
    listener_ = Listener{};
    ASSERT_EQ(0, say(kHan + kJu));
    EXPECT_TRUE(listener_.calls.back().null_pcm);  // the next call starts cleanly
    EXPECT_EQ(2000u, samples());
}

TEST_F(Engine, CallsFromInsideTheCallbackAreRefused) {
    start();
    unsigned long v = 0;
    std::vector<int> results;
    listener_.inside = [&] {
        results.push_back(zq_etts_set_param(h_, TTS_PARAM_VOLUME, 3));
        results.push_back(zq_etts_get_param(h_, TTS_PARAM_VOLUME, &v));
        results.push_back(zq_etts_synthesis(h_, "a", 1, nullptr));
        results.push_back(zq_etts_domain_data_uninit(h_));
        results.push_back(zq_etts_domain_dict_data_uninit("null:x", h_));
        results.push_back(zq_etts_domain_dict_data_init(files_.domain.c_str(), h_));
        results.push_back(zq_etts_engine_uninit(h_));
        char json[256];
        results.push_back(EngineVersion_GetJsonParam(json, sizeof json));
        results.push_back(DataVersion_GetJsonParam(files_.chs_text.c_str(), json, sizeof json));
    };
    ASSERT_EQ(0, say(kHan + kHan + kJu));
    EXPECT_EQ((std::vector<int>{11, 11, 11, 11, 11, 11, 11, 11, 11}), results);
    EXPECT_TRUE(etts_test::analyser_knobs().dictionaries.empty());
    EXPECT_TRUE(listener_.calls.back().null_pcm);  // the running synthesis went on
    EXPECT_EQ(0, zq_etts_get_param(h_, TTS_PARAM_VOLUME, &v));
    EXPECT_EQ(5u, v);
}

TEST_F(Engine, BusyFlagRefusesAnotherThread) {
    start();
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, done = false;
    int other = -1;
    listener_.inside = [&] {
        std::unique_lock<std::mutex> lock(m);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
    };
    std::thread t([&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return inside; });
        unsigned long v = 0;
        other = zq_etts_get_param(h_, TTS_PARAM_VOLUME, &v);
        done = true;
        cv.notify_all();
    });
    ASSERT_EQ(0, say(kHan + kJu));
    t.join();
    EXPECT_EQ(11, other);
}

TEST_F(Engine, EightKilohertzOutput) {
    start();
    knobs().samples_per_syllable = 100;
    ASSERT_EQ(0, zq_etts_set_param(h_, TTS_PARAM_PCM_TYPE, 1));
    unsigned long v = 0;
    zq_etts_get_param(h_, TTS_PARAM_PCM_TYPE, &v);
    EXPECT_EQ(1u, v);
    ASSERT_EQ(0, say(kHan + kJu));
    // 100 samples: one block of 80 now, the carried 20 at the phrase's flush.
    ASSERT_EQ(3u, listener_.calls.size());
    EXPECT_EQ(40u, listener_.calls[0].pcm.size());
    EXPECT_EQ(40u, listener_.calls[1].pcm.size());
    ASSERT_EQ(0, zq_etts_set_param(h_, TTS_PARAM_PCM_TYPE, 0));
    listener_ = Listener{};
    ASSERT_EQ(0, say(kHan + kJu));
    EXPECT_EQ(100u, samples());
}

TEST_F(Engine, EightKilohertzNeedsAWorkingDownSampler) {
    start();
    knobs().fail_down_sampler_init = true;
    EXPECT_EQ(5, zq_etts_set_param(h_, TTS_PARAM_PCM_TYPE, 1));
    unsigned long v = 9;
    zq_etts_get_param(h_, TTS_PARAM_PCM_TYPE, &v);
    EXPECT_EQ(0u, v);  // the switch stays off
    ASSERT_EQ(0, say(kHan + kJu));
    EXPECT_EQ(1000u, samples());
}

TEST_F(Engine, BackEndFailureIsARunTimeError) {
    start();
    knobs().block_result_override = 17;
    EXPECT_EQ(8, say(kHan + kJu));
    knobs().block_result_override = 1;  // a block without speech that does not move on
    listener_ = Listener{};
    EXPECT_EQ(0, say(kHan + kJu + kHan + kJu));
    EXPECT_EQ(3, knobs().blocks);  // one failed block, then one per sentence
    EXPECT_TRUE(listener_.calls.back().null_pcm);
}

// A back end that fails at one segment ends the call with its error, whichever segment it is:
// the segments before it were spoken, none after it, and no final word count claims the text.
TEST_F(Engine, BackEndFailureInAnySegmentEndsTheCall) {
    start();
    std::string text;
    for (int i = 0; i < 5; ++i) text += kHan + kHan + kJu;  // five segments of one block each
    for (int failing : {1, 3, 5}) {
        SCOPED_TRACE(failing);
        knobs().blocks = 0;
        knobs().fail_from_block = failing;
        listener_ = Listener{};
        EXPECT_EQ(8, say(text));
        EXPECT_EQ(failing, knobs().blocks);  // nothing after the failed segment
        EXPECT_EQ(static_cast<size_t>((failing - 1) * 2000), samples());
        for (const Call& c : listener_.calls) EXPECT_FALSE(c.null_pcm);
    }
    // The engine is whole afterwards.
    knobs().fail_from_block = 0;
    listener_ = Listener{};
    ASSERT_EQ(0, say(text));
    EXPECT_EQ(10000u, samples());
    EXPECT_TRUE(listener_.calls.back().null_pcm);
    EXPECT_EQ(15, listener_.calls.back().words);
}

// The words-spoken count of long texts moves with every phrase, exactly: each chunk carries the
// characters spoken before it, the count never runs ahead of the audio and ends at the text's.
TEST_F(Engine, WordsSpokenStayExactOnLongTexts) {
    start();
    const std::string kNi = "\xC4\xE3", kHao = "\xBA\xC3", kShi = "\xCA\xC0", kJie = "\xBD\xE7";
    struct Case {
        const char* name;
        std::string unit;            // repeated to make the text
        int repeats;
        std::vector<int> advances;   // characters each phrase of the unit moves the count by
    };
    const Case cases[] = {
        {"greetings", kNi + kHao + kDou + kShi + kJie + kJu, 80, {2, 4}},
        {"four-character sentences", kHan + kHan + kHan + kJu, 125, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (int i = 0; i < c.repeats; ++i) text += c.unit;
        const int total = zq_tts_callback_calc_text_word_num(text.c_str());
        listener_ = Listener{};
        ASSERT_EQ(0, say(text));
        // One chunk per phrase: its count is the characters before the phrase.
        std::vector<int> expected;
        int at = 0;
        for (int i = 0; i < c.repeats; ++i) {
            for (int step : c.advances) {
                expected.push_back(at);
                at += step;
            }
            at = (i + 1) * zq_tts_callback_calc_text_word_num(c.unit.c_str());
        }
        std::vector<int> carried;
        for (const Call& call : listener_.calls)
            if (!call.null_pcm) carried.push_back(call.words);
        EXPECT_EQ(expected, carried);
        ASSERT_TRUE(listener_.calls.back().null_pcm);
        EXPECT_EQ(total, listener_.calls.back().words);
    }
    // A thousand digits: the count grows through the audio and never passes the text.
    listener_ = Listener{};
    std::string digits;
    for (int i = 0; i < 1000; ++i) digits += static_cast<char>('0' + (i * 7) % 10);
    ASSERT_EQ(0, say(digits));
    std::vector<int> carried;
    for (const Call& call : listener_.calls)
        if (!call.null_pcm) carried.push_back(call.words);
    ASSERT_GE(carried.size(), 4u);
    for (size_t i = 1; i < carried.size(); ++i) ASSERT_LE(carried[i - 1], carried[i]) << i;
    // The digits are read one by one, so the count follows the audio: at each quarter of the
    // chunks it stands near that quarter of the text (the normaliser predicts its pieces' lengths).
    for (int q = 1; q <= 3; ++q) EXPECT_NEAR(250 * q, carried[carried.size() * q / 4], 50) << q;
    EXPECT_EQ(1000, listener_.calls.back().words);
}

TEST_F(Engine, EnglishStartAndDispatch) {
    start();
    t_handle wrong = h_ + 16;
    EXPECT_EQ(4, zq_etts_engine_eng_init(files_.eng_text.c_str(), files_.eng_speech.c_str(), wrong));
    EXPECT_EQ(5, zq_etts_engine_eng_init(files_.chs_text.c_str(), files_.chs_speech.c_str(), h_));
    // An English text model that lacks a member of its library.
    std::vector<ettstool::ArchiveMember> members = g2ptool::sample_eng_text_members();
    ASSERT_EQ("EngBiagram.dat", members[3].name);
    members.erase(members.begin() + 3);
    std::string broken = dir_.file("no_bigrams.dat");
    ettstool::write_bytes(broken, g2ptool::eng_text_model(members));
    EXPECT_EQ(3, zq_etts_engine_eng_init(broken.c_str(), files_.eng_speech.c_str(), h_));
    ASSERT_EQ(0, zq_etts_engine_eng_init(files_.eng_text.c_str(), files_.eng_speech.c_str(), h_));
    EXPECT_EQ(3, reinterpret_cast<TTS*>(h_)->m_position_output.m_language_type);
    ASSERT_EQ(0, say("abc" + kJu));
    ASSERT_EQ(1u, knobs().block_languages.size());
    EXPECT_EQ(2, knobs().block_languages[0]);
    // English again: both models are reloaded.
    ASSERT_EQ(0, zq_etts_engine_eng_init(files_.eng_text.c_str(), files_.eng_speech.c_str(), h_));
    EXPECT_EQ(2, knobs().speech_loaded[2]);
}

TEST_F(Engine, EnglishTextReachesLabels) {
    start();
    ASSERT_EQ(0, zq_etts_engine_eng_init(files_.eng_text.c_str(), files_.eng_speech.c_str(), h_));
    knobs().real_english = true;
    ASSERT_EQ(0, say("hello the data" + kJu));
    ASSERT_FALSE(knobs().block_languages.empty());
    for (int lang : knobs().block_languages) EXPECT_EQ(2, lang);
    const std::vector<std::string>& labels = knobs().english_labels;
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(0u, labels.front().find("X^X-sil+hh=")) << labels.front();
    EXPECT_EQ(0u, labels.back().find("t^ah-sil+X=X!0_0/")) << labels.back();
    for (const std::string& l : labels) EXPECT_NE(std::string::npos, l.find("/J:5+3-")) << l;
}

TEST_F(Engine, EnglishTextWithoutEnglishGoesToChinese) {
    start();
    ASSERT_EQ(0, say("abc" + kJu));  // the letters are spelled by the Chinese voice
    ASSERT_FALSE(knobs().block_languages.empty());
    for (int lang : knobs().block_languages) EXPECT_EQ(0, lang);
}

TEST_F(Engine, Reloads) {
    start();
    EXPECT_EQ(3, zq_etts_engine_reinit_data(files_.domain_dict.c_str(), h_));
    EXPECT_EQ(3, zq_etts_engine_reinit_data(dir_.file("missing").c_str(), h_));
    EXPECT_EQ(5, zq_etts_engine_reinit_data(nullptr, h_));
    ASSERT_EQ(0, zq_etts_engine_reinit_data(files_.chs_text.c_str(), h_));
    EXPECT_EQ(2, knobs().text_libs_built);
    EXPECT_EQ(1, knobs().text_libs_freed);
    ASSERT_EQ(0, zq_etts_engine_reinit_data(files_.chs_speech.c_str(), h_));
    EXPECT_EQ(2, knobs().speech_loaded[0]);
    ASSERT_EQ(0, say(kHan + kJu));

    // A bad update is refused and the voice goes on with the model it had.
    ettstool::DataFileSpec no_voice;
    no_voice.speaker = "female";
    no_voice.res_type = 2;
    no_voice.sections = {"", "", "", ""};
    ettstool::DataFileSpec no_archive;
    no_archive.speaker = "txt_all";
    no_archive.res_type = 1;
    no_archive.sections = {ettstool::build_tts_conf({})};
    const std::string bad_speech = dir_.file("bad_speech.dat"), bad_text = dir_.file("bad_text.dat");
    ettstool::write_bytes(bad_speech, ettstool::build_data_file(no_voice));
    ettstool::write_bytes(bad_text, ettstool::build_data_file(no_archive));
    for (const std::string& bad : {bad_speech, bad_text, bad_speech}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(3, zq_etts_engine_reinit_data(bad.c_str(), h_)) << bad;
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, log.find("the previous model is loaded again")) << log;
        listener_ = Listener{};
        EXPECT_EQ(0, say(kHan + kJu)) << bad;
        EXPECT_EQ(1000u, samples()) << bad;
    }
    // A good file after them loads as usual.
    ASSERT_EQ(0, zq_etts_engine_reinit_data(files_.chs_text.c_str(), h_));
    ASSERT_EQ(0, say(kHan + kJu));

    // When even the previous file cannot be loaded again, the engine is without a speech model.
    knobs().fail_speech_load = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(3, zq_etts_engine_reinit_data(files_.chs_speech.c_str(), h_));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(8, say(kHan + kJu));
}

// An update that overwrote the model's file in place, cut it or removed it, then a reload that
// fails: the failure is told and the voice goes on with the model it had, prerecorded entries
// included, which are read while speaking.
TEST_F(Engine, FailedReloadAfterTheFileChangedKeepsTheLoadedVoice) {
    using etts_test::kPrerecordedSamples;
    using etts_test::kPrerecordedText;
    enum How { kOverwritten, kCut, kRemoved };
    struct Case {
        const char* what;
        How how;
        bool speech;  // the speech model, else the text model
    } cases[] = {
        {"speech model overwritten", kOverwritten, true}, {"speech model cut", kCut, true},
        {"speech model removed", kRemoved, true},         {"text model cut", kCut, false},
        {"text model overwritten after a valid head", kOverwritten, false}, {"text model removed", kRemoved, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        files_ = etts_test::write_model_files(dir_.path());
        start();
        const std::string& file = c.speech ? files_.chs_speech : files_.chs_text;
        const std::string good = zltest::read_file(file);
        ASSERT_FALSE(good.empty());
        std::string reload_path = file;
        switch (c.how) {
            case kOverwritten: {
                // The head of a good file, then nothing that loads.
                std::string bad = good.substr(0, 512) + std::string(good.size() - 512, '\x5a');
                ettstool::write_bytes(file, bad);
                break;
            }
            case kCut: ettstool::write_bytes(file, good.substr(0, good.size() / 2)); break;
            case kRemoved:
                // The update removed the old file and brought a new one that does not load.
                ASSERT_EQ(0, unlink(file.c_str()));
                reload_path = dir_.file("update.dat");
                ettstool::write_bytes(reload_path, good.substr(0, good.size() / 3));
                break;
        }
        testing::internal::CaptureStdout();
        EXPECT_NE(0, zq_etts_engine_reinit_data(reload_path.c_str(), h_));
        testing::internal::GetCapturedStdout();
        listener_ = Listener{};
        ASSERT_EQ(0, say(kHan + kJu));
        EXPECT_EQ(1000u, samples());
        listener_ = Listener{};
        ASSERT_EQ(0, say(kPrerecordedText + kJu));
        ASSERT_FALSE(listener_.calls.empty());
        const std::vector<short>& played = listener_.calls[0].pcm;
        ASSERT_EQ(static_cast<size_t>(kPrerecordedSamples), played.size());
        for (int i = 0; i < kPrerecordedSamples; ++i) ASSERT_EQ(etts_test::known_sample(i), played[static_cast<size_t>(i)]) << i;
        // A good file brought back loads as usual, and the voice still speaks.
        ettstool::write_bytes(file, good);
        ASSERT_EQ(0, zq_etts_engine_reinit_data(file.c_str(), h_));
        listener_ = Listener{};
        ASSERT_EQ(0, say(kHan + kJu));
        EXPECT_EQ(1000u, samples());
        ASSERT_EQ(0, zq_etts_engine_uninit(h_));
        h_ = 0;
    }
}

TEST_F(Engine, PrerecordedSegmentIsPlayedNotAnalysed) {
    using etts_test::kPrerecordedSamples;
    using etts_test::kPrerecordedText;
    start();
    ASSERT_EQ(0, say(kPrerecordedText + kJu + kHan + kJu));
    ASSERT_EQ(1u, knobs().analysed.size());  // only the second segment
    EXPECT_EQ(kHan + kJu, knobs().analysed[0]);
    ASSERT_EQ(static_cast<size_t>(kPrerecordedSamples + 1000), samples());
    // The stored samples come first, unchanged at the default volume.
    const std::vector<short>& played = listener_.calls[0].pcm;
    ASSERT_EQ(static_cast<size_t>(kPrerecordedSamples), played.size());
    for (int i = 0; i < kPrerecordedSamples; ++i) ASSERT_EQ(etts_test::known_sample(i), played[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(5, listener_.calls.back().words);
    // Followed by a comma and more text, the entry is synthesised with the rest.
    listener_ = Listener{};
    knobs().analysed.clear();
    ASSERT_EQ(0, say(kPrerecordedText + kDou + kHan + kJu));
    ASSERT_EQ(1u, knobs().analysed.size());
    EXPECT_EQ(kPrerecordedText + kDou + kHan + kJu, knobs().analysed[0]);
    // A stop during playback ends the call quietly.
    listener_ = Listener{};
    listener_.stop_after = 1;
    EXPECT_EQ(0, say(kPrerecordedText + kJu + kHan + kJu));
    EXPECT_EQ(1u, listener_.calls.size());
}

TEST_F(Engine, MarkupModePlaysLabelledPiecesFromTheDomainFile) {
    using etts_test::kDomainSamples;
    using etts_test::kDomainText;
    start();
    ASSERT_EQ(0, zq_etts_set_param(h_, TTS_PARAM_OPEN_XML, 1));
    const std::string text = kHan + "<usraud>" + kDomainText + "</usraud>" + kHan + kJu;
    // No domain file: everything is one common piece.
    ASSERT_EQ(0, say(text));
    EXPECT_EQ((std::vector<std::string>{kHan + kDomainText + kHan + kJu}), knobs().analysed);
    ASSERT_EQ(0, zq_etts_domain_data_init(files_.domain.c_str(), h_));
    knobs().analysed.clear();
    listener_ = Listener{};
    // The domain cannot be detached while the text is spoken.
    int detach = 0;
    listener_.inside = [&] { detach = zq_etts_domain_data_uninit(h_); };
    ASSERT_EQ(0, say(text));
    EXPECT_EQ(11, detach);
    EXPECT_EQ((std::vector<std::string>{kHan, kHan + kJu}), knobs().analysed);
    EXPECT_EQ(static_cast<size_t>(1000 + kDomainSamples + 1000), samples());
    EXPECT_EQ(6, listener_.calls.back().words);
    // A labelled piece the domain does not hold is synthesised with the text around it.
    knobs().analysed.clear();
    listener_ = Listener{};
    ASSERT_EQ(0, say(kHan + "<usraud>" + kHan + "</usraud>" + kHan + kJu));
    EXPECT_EQ((std::vector<std::string>{kHan + kHan + kHan + kJu}), knobs().analysed);
    // Still attached: played again; a stop inside the played piece ends the call.
    listener_ = Listener{};
    listener_.stop_after = 2;
    EXPECT_EQ(0, say(text));
    EXPECT_EQ(2u, listener_.calls.size());
    EXPECT_EQ(static_cast<size_t>(kDomainSamples), listener_.calls[1].pcm.size());
    ASSERT_EQ(0, zq_etts_set_param(h_, TTS_PARAM_OPEN_XML, 0));
    knobs().analysed.clear();
    ASSERT_EQ(0, say(text));  // markup mode off: the tags are text, "<" read as 《 by the normaliser
    ASSERT_FALSE(knobs().analysed.empty());
    // With the Chinese voice alone the tag's letters are spelled in the same sentence.
    EXPECT_EQ(0u, knobs().analysed.front().rfind(kHan + kShuMing, 0)) << knobs().analysed.front();
}

TEST_F(Engine, VoiceLabelsAreRemoved) {
    start();
    ASSERT_EQ(0, say(kHan + "<voice name=\"a\">" + kHan + "</voice>" + kJu));
    EXPECT_EQ((std::vector<std::string>{kHan + kHan + kJu}), knobs().analysed);
    EXPECT_EQ(3, listener_.calls.back().words);
    knobs().analysed.clear();
    ASSERT_EQ(0, say(kHan + "<voice>" + kHan + kJu));  // never closed: spoken as it is
    ASSERT_FALSE(knobs().analysed.empty());
    // With the Chinese voice alone the tag's letters are spelled in the same sentence.
    EXPECT_EQ(0u, knobs().analysed.front().rfind(kHan + kShuMing, 0)) << knobs().analysed.front();
}

TEST_F(Engine, XmlHeaderIsNotSpoken) {
    start();
    ASSERT_EQ(0, say("<?zq_tts_xml version=1?>" + kHan + kJu));
    ASSERT_EQ(1u, knobs().analysed.size());
    EXPECT_EQ(kHan + kJu, knobs().analysed[0]);
    EXPECT_EQ(2, listener_.calls.back().words);
}

TEST_F(Engine, RatiosReachTheBackEndAtTheNextText) {
    start();
    ASSERT_EQ(0, zq_etts_set_param(h_, TTS_PARAM_VOLUME, 15));
    EXPECT_FLOAT_EQ(0.0f, knobs().last_volume_ratio);
    ASSERT_EQ(0, say(kHan + kJu));
    EXPECT_FLOAT_EQ(2.0f, knobs().last_volume_ratio);
}

TEST_F(Engine, DomainFile) {
    start();
    EXPECT_EQ(5, zq_etts_domain_data_init(dir_.file("missing").c_str(), h_));
    EXPECT_EQ(3, zq_etts_domain_data_init(files_.chs_text.c_str(), h_));  // not a domain
    ASSERT_EQ(0, zq_etts_domain_data_init(files_.domain.c_str(), h_));
    EXPECT_EQ(5, zq_etts_domain_data_init(files_.domain.c_str(), h_));  // one at a time
    EXPECT_EQ(0, zq_etts_domain_data_uninit(h_));
    EXPECT_EQ(0, zq_etts_domain_data_init(files_.domain.c_str(), h_));  // detached by teardown
    EXPECT_EQ(5, zq_etts_domain_dict_data_uninit(nullptr, h_));
    EXPECT_EQ(0, zq_etts_domain_dict_data_uninit("null:x", h_));
}

TEST_F(Engine, DomainDictionaryStackedAndRemoved) {
    EXPECT_EQ(11, zq_etts_domain_dict_data_init(files_.domain.c_str(), h_));  // no engine yet
    start();
    auto& dicts = etts_test::analyser_knobs().dictionaries;
    dicts.clear();
    const std::string path = files_.domain;
    EXPECT_EQ(5, zq_etts_domain_dict_data_init(nullptr, h_));
    EXPECT_EQ(5, zq_etts_domain_dict_data_init(path.c_str(), 0));
    EXPECT_EQ(4, zq_etts_domain_dict_data_init(path.c_str(), reinterpret_cast<t_handle>(&dicts)));
    EXPECT_EQ(5, zq_etts_domain_dict_data_init(dir_.file("missing").c_str(), h_));
    EXPECT_TRUE(dicts.empty());
    // Stacked twice, removed by name: the analyser reads the file as the shared data file, which
    // is no longer set once the call is done.
    ASSERT_EQ(0, zq_etts_domain_dict_data_init(path.c_str(), h_));
    EXPECT_EQ(nullptr, etts::tts_handle);
    ASSERT_EQ(0, zq_etts_domain_dict_data_init(path.c_str(), h_));
    EXPECT_EQ(0, zq_etts_domain_dict_data_uninit(path.c_str(), h_));
    EXPECT_EQ((std::vector<std::string>{"add " + path + " shared", "add " + path + " shared", "del " + path}), dicts);
    // A path the analyser refuses is told.
    etts_test::analyser_knobs().fail_ta_initial = true;
    EXPECT_EQ(5, zq_etts_domain_dict_data_init(path.c_str(), h_));
    etts_test::analyser_knobs().fail_ta_initial = false;
    // Synthesis goes on with the stacked dictionary.
    ASSERT_EQ(0, zq_etts_domain_dict_data_init(path.c_str(), h_));
    EXPECT_EQ(0, say(kHan + kJu));
}

}  // namespace
