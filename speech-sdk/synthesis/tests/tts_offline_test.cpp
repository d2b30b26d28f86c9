// The offline engine module over the offline synthesis engine with the engine core's
// stand-in stages: administration answers, the sentence run, pause, resume and stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <sys/stat.h>

#include "TTS/Common/Engine/Offline/zqs_EventManagerTTSEngineOffline_Impl.h"
#include "TTS/Common/Engine/Offline/zqs_OfflineTTSSynthesizerErrors.h"
#include "TTS/Common/zqs_EventManagerTTS.h"
#include "TTS/Common/zqs_TTSDefines.h"
#include "core/utility/utilities.h"
#include "etts_data_writer.h"
#include "etts_stand_ins.h"
#include "temp_dir.h"
#include "tts_fakes.h"

namespace {

using namespace zqs;
using Memory::zqs_shared_ptr;
using ttstest::Got;
using ttstest::repeat;

const std::string kHan = "\xe6\xb1\x89";  // one symbol, one engine text unit
// The fullwidth comma and full stop take three UTF-8 bytes each. Each counts as one character in
// the offsets but adds no syllable to the audio, which the expected sizes below rely on.
const std::string kComma = "\xef\xbc\x8c";
const std::string kStop = "\xe3\x80\x82";

// The parameter carries no length, so the reader finds the end of the text by the zero byte; size
// + 1 bytes are copied to take it along.
zqs_shared_ptr<uint8_t> bytesOf(const std::string& s) {
    uint8_t* bytes = new uint8_t[s.size() + 1];
    memcpy(bytes, s.c_str(), s.size() + 1);
    return zqs_shared_ptr<uint8_t>(bytes, &zqs_shared_ptr<uint8_t>::arrayDestructor);
}

// Calls the module's send directly on the test's thread, so an administration answer is there when
// the call returns. Audio packages and command replies are posted instead and reach the recorder
// later, which is why the tests wait for them. No engine is loaded by SetUp; a test that needs one
// calls load().
class OfflineModule : public ::testing::Test {
protected:
    void SetUp() override {
        stages_ = etts_test::stand_in_stages();
        etts_set_stages(&stages_);
        files_ = etts_test::write_model_files(dir_.path());
        context_ = Context::newContext();
        ContextWeak weak = context_;
        recorder_ = zqs_shared_ptr<ttstest::Recorder>(new ttstest::Recorder(weak));
        // Two handles on one object: receiver_ is the owner the module posts to, recorder_ gives
        // the test access to the inbox.
        receiver_ = EventManagerPtr(recorder_);
        receiver_->setSelf(receiver_);
        module_ = EventManagerTTSEngineOffline_Impl::alloc(weak, receiver_);
    }

    void TearDown() override {
        // Unloaded here, on this thread: the module itself may go later on a pool thread
        // (its last run holds it until the run's task is freed).
        call(ZQS_TTS_CMD_UNLOAD_OFFLINE_ENGINE, ParamMap());
        // The module goes before the receiver it posts to, and both before the context they were
        // made with.
        module_.releaseManagedPointer();
        receiver_.releaseManagedPointer();
        context_.releaseManagedPointer();
        // Taken away after the unload, since the engine works through these stages; stages_ itself
        // lives until the fixture is destroyed.
        etts_set_stages(nullptr);
    }

    // A direct call, as the core makes it; the answer is in the returned map.
    ParamMap call(const std::string& name, const ParamMap& params, bool withMap = true) {
        // Without a map the message carries a null pointer, which the commands have to survive and
        // answer.
        zqs_shared_ptr<ParamMap> map(withMap ? new ParamMap(params) : nullptr);
        MessagePtr message = Message::make(name, map);
        module_->send(message);
        // Read from the message and not from the local map: the module may have put a map of its
        // own in its place, and has to when it was given none.
        return message->params ? *message->params : ParamMap();
    }

    static int code(const ParamMap& answer) {
        auto it = answer.find(ZQS_PARAM_KEY_ERROR_CODE);
        // -999 marks an answer without a code, which must not pass for success.
        return it == answer.end() ? -999 : it->second.valueInt();
    }
    static std::string text(const ParamMap& answer) {
        auto it = answer.find(ZQS_PARAM_KEY_ERROR_DESCRIPTION);
        // A settings change answers with an empty text on success, so a missing text needs a
        // marker of its own.
        return it == answer.end() ? "<none>" : it->second.valueString();
    }

    ParamMap load() {
        ParamMap p;
        p[ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_CHINESE_TEXT_DATA_PATH] = files_.chs_text;
        p[ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_CHINESE_SPEECH_DATA_PATH] = files_.chs_speech;
        return call(ZQS_TTS_CMD_LOAD_OFFLINE_ENGINE, p);
    }

    // The maps of the administration commands.
    ParamMap englishPaths() const {
        ParamMap p;
        p[ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_ENGLISH_TEXT_DATA_PATH] = files_.eng_text;
        p[ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_ENGLISH_SPEECH_DATA_PATH] = files_.eng_speech;
        return p;
    }
    ParamMap reloadPath() const {
        ParamMap p;
        p[ZQS_FILE_PATH] = files_.chs_speech;
        return p;
    }
    static ParamMap speedOf(int speed) {
        ParamMap p;
        p[ZQS_TTS_PARAM_KEY_SPEED_INT] = speed;
        return p;
    }

    // 0 means an engine is loaded, 1 that there is none. A run in progress does not change the 0.
    int canSynth() { return code(call(ZQS_TTS_ENGINE_CAN_SYNTHESIZE_QUERY, ParamMap())); }

    void synthesize(const std::string& id, const std::string& sentence, int index = -1, int offset = -1,
                    bool paused = false) {
        ParamMap p;
        p[ZQS_TTS_QUEUE_SENTENCE_PARAM_TEXT_UINT8] = param<zqs_shared_ptr<uint8_t>>(bytesOf(sentence));
        p[ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING] = id;
        // A negative index or offset leaves the key out, so that the module's own default is
        // tested; 0 is sent as a real value.
        if (index >= 0) p[ZQS_TTS_AUDIO_PKG_IDX_INT] = index;
        if (offset >= 0) p[ZQS_TTS_TEXT_OFFSET_INT] = offset;
        // A run started paused exists but has not entered the engine. It stays so until a resume
        // or a stop, which gives the tests a busy module without a race against the speech.
        p[ZQS_START_IN_PAUSED_STATE_BOOL] = paused;
        call(ZQS_TTS_ENGINE_SYNTHESIZE, p);
    }

    void platform(const std::string& name, bool reply = false) {
        ParamMap p;
        p[ZQS_CORE_PLATFORM_CUSTOM_COMMAND_NAME_STRING] = name;
        // The flag says "do not respond", hence the negation. With it set, pauses and stops add
        // nothing to the replies that settle counts.
        p[ZQS_CORE_PLATFORM_CUSTOM_COMMAND_DO_NOT_RESPOND_FLAG_BOOL] = !reply;
        call(ZQS_CORE_PLATFORM_CUSTOM_COMMAND, p);
    }

    // Everything the module posted before now has reached the receiver.
    void settle() {
        // Counted first so that the wait is for this command's own reply. After one earlier
        // settle, before is 1 and the wait is for 2; a wait for 1 would return at once and prove
        // nothing. A failed ASSERT here leaves settle but not the test that called it.
        size_t before = events().named(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT).size();
        platform(ZQS_PLATFORM_INFO_PACKAGE, true);
        ASSERT_TRUE(events().waitFor(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT, before + 1));
    }

    std::vector<Got> data() { return events().named(ZQS_TTS_ENGINE_DATA); }
    // The last package is posted from inside the engine, before its run ends; administration
    // is refused until then. A stop returns once the run has ended.
    void untilRunEnded() { platform(ZQS_PLATFORM_EVENT_STOP); }
    // Counts the last packages since the inbox was cleared, so a test clears it between sentences.
    // A sentence can have two of them: one that closes the spoken part and one that carries an
    // error.
    bool waitForLast(size_t lastEvents = 1) {
        return zqstestWait([&] {
            size_t n = 0;
            for (const Got& g : data()) n += g.intOf(ZQS_TTS_AUDIO_PKG_IS_LAST_INT) == 1;
            return n >= lastEvents;
        });
    }
    static bool zqstestWait(const std::function<bool()>& condition) {
        for (int i = 0; i < 100000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(200));
        return condition();
    }
    ttstest::Inbox& events() { return recorder_->inbox; }

    etts_stage_ops stages_;
    zltest::TempDir dir_;
    etts_test::ModelFiles files_;
    ContextPtr context_;
    // Not released in TearDown, so the inbox stays readable until the fixture itself goes.
    zqs_shared_ptr<ttstest::Recorder> recorder_;
    EventManagerPtr receiver_;
    EventManagerPtr module_;
};

// The engine's result is kept as the code and only the domain is chosen: 210 for trouble with the
// text, 211 for the engine and its data. Results without a text of their own, such as 10 and 12 on
// either side of 11, fall into 211 and are quoted in the description.
TEST(OfflineErrors, EngineResultsAsDomainsCodesAndTexts) {
    struct Case {
        int result;
        short domain;
        const char* text;
    } cases[] = {
        {0, 0, "OK"},
        {1, 210, "Could not synthesis all text"},
        {3, 211, "Offline engine resource is faulty"},
        {5, 211, "Invalid parameter to offline engine"},
        {7, 210, "Text is too long for offline engine to synthesize"},
        {9, 210, "Empty text to offline engine"},
        {11, 211, "Bad offline engine init status"},
        {10, 211, "Unknown error code from offline engine. Code: 10"},
        {12, 211, "Unknown error code from offline engine. Code: 12"},
        {-1, 211, "Unknown error code from offline engine. Code: -1"},
        {2002, 211, "Unknown error code from offline engine. Code: 2002"},
    };
    for (const Case& c : cases) {
        // Start values that no case expects, so an output the function leaves untouched shows up.
        short domain = -7, code = -7;
        std::string description;
        convertEttsEngineError(c.result, domain, code, description);
        EXPECT_EQ(domain, c.domain) << c.result;
        EXPECT_EQ(code, static_cast<short>(c.result)) << c.result;
        EXPECT_EQ(description, c.text) << c.result;
    }
    // The domain fills the upper 16 bits and the code the lower ones in two's complement: 210 x
    // 65536 + (65536 - 3) = 13762560 + 65533 = 13828093. The tests below use this number for a
    // missing parameter.
    EXPECT_EQ(encode_error(210, -3), 13828093);
}

TEST_F(OfflineModule, LoadingUnloadingAndTheCanSynthesiseAnswer) {
    // Before the first load there is no engine.
    EXPECT_EQ(canSynth(), 1);
    ParamMap answer = load();
    EXPECT_EQ(code(answer), 0);
    EXPECT_EQ(text(answer), "OK");
    EXPECT_EQ(canSynth(), 0);

    // A load without the speech path is refused before the loaded engine is touched.
    ParamMap p;
    p[ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_CHINESE_TEXT_DATA_PATH] = files_.chs_text;
    answer = call(ZQS_TTS_CMD_LOAD_OFFLINE_ENGINE, p);
    EXPECT_EQ(code(answer), 13828093);
    EXPECT_EQ(text(answer), ": request failed due to missing required param: tts.param.chinese_speech_data.string");
    EXPECT_EQ(canSynth(), 0);
    // A missing map is refused with the same code as a missing key; the text alone tells which it
    // was.
    answer = call(ZQS_TTS_CMD_LOAD_OFFLINE_ENGINE, ParamMap(), false);
    EXPECT_EQ(code(answer), 13828093);
    EXPECT_EQ(text(answer), ": request failed due to missing required param: param map is NULL");

    // A bad data file: the engine's result, and no engine afterwards.
    std::string bad = dir_.file("bad.dat");
    zltest::write_file(bad, "not a data file");
    // p still holds the good text path, so the speech file is the one fault in this load.
    p[ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_CHINESE_SPEECH_DATA_PATH] = bad;
    answer = call(ZQS_TTS_CMD_LOAD_OFFLINE_ENGINE, p);
    short domain = 0, c = 0;
    // Splits the number again. The domain is fixed, but the code depends on what the engine says
    // about the file, so it is just required not to be 0.
    decode_error(code(answer), domain, c);
    EXPECT_EQ(domain, 211);
    EXPECT_NE(c, 0);
    // Unlike the refusals above, this load got as far as the engine, so the voice loaded before is
    // gone as well.
    EXPECT_EQ(canSynth(), 1);

    ASSERT_EQ(code(load()), 0);
    answer = call(ZQS_TTS_CMD_UNLOAD_OFFLINE_ENGINE, ParamMap());
    EXPECT_EQ(code(answer), 0);
    EXPECT_EQ(text(answer), "OK");
    EXPECT_EQ(canSynth(), 1);
    // Unloading is a success even with no engine and no map, so a caller may do it without asking
    // first. TearDown relies on that.
    answer = call(ZQS_TTS_CMD_UNLOAD_OFFLINE_ENGINE, ParamMap(), false);
    EXPECT_EQ(code(answer), 0);
}

// A voice file that does not load, for the Chinese and the English load (in either place) and
// for a reload: the answer keeps the engine's text and names the file and what is wrong with it.
TEST_F(OfflineModule, AVoiceFileThatDoesNotLoadIsNamedWithItsCause) {
    // The values index good, other and other_cause below, so the order of the places and of those
    // arrays must stay the same.
    enum Slot { kChineseText, kChineseSpeech, kEnglishText, kEnglishSpeech, kReload };
    // The reload place starts from the Chinese speech file, the one of the loaded voice that a
    // reload can replace.
    const std::string good[] = {zltest::read_file(files_.chs_text), zltest::read_file(files_.chs_speech),
                                zltest::read_file(files_.eng_text), zltest::read_file(files_.eng_speech),
                                zltest::read_file(files_.chs_speech)};
    // A model of another kind than the place asks for: the other file of the pair, and for a
    // reload an English model while only the Chinese voice is loaded (whole, so the engine's
    // refusal is all there is to tell).
    const std::string other[] = {good[kChineseSpeech], good[kChineseText], good[kEnglishSpeech], good[kEnglishText],
                                 good[kEnglishSpeech]};
    const std::string other_cause[] = {"a Chinese speech model, not a Chinese text model",
                                       "a Chinese text model, not a Chinese speech model",
                                       "an English speech model, not an English text model",
                                       "an English text model, not an English speech model", "refused by the offline engine"};
    enum Make { kAbsent, kFolder, kEmpty, kGarbage, kShortGarbage, kCut, kOverwritten, kOther };
    struct Row {
        const char* what;
        Make make;
        std::string cause;  // empty: the cause of another kind, per place
    } rows[] = {
        {"absent", kAbsent, "No such file or directory"},
        {"a folder", kFolder, "Is a directory"},
        {"empty", kEmpty, "empty file"},
        {"garbage", kGarbage, "not an offline voice"},
        {"short garbage", kShortGarbage, "not an offline voice (15 bytes, shorter than a data file's head)"},
        {"cut", kCut, "cut short"},
        {"overwritten after a valid head", kOverwritten, "damaged (its data does not match its check sum)"},
        {"another kind", kOther, ""},
    };
    // A new file name for each of the 8 x 5 = 40 cases. The absent case needs a name nobody has
    // written, and mkdir would fail on one already taken.
    int n = 0;
    for (const Row& row : rows) {
        for (Slot slot : {kChineseText, kChineseSpeech, kEnglishText, kEnglishSpeech, kReload}) {
            SCOPED_TRACE(std::string(row.what) + " in place " + std::to_string(slot));
            const std::string bad = dir_.file("bad" + std::to_string(n++) + ".dat");
            const std::string& bytes = good[slot];
            switch (row.make) {
                case kAbsent: break;
                case kFolder: ASSERT_EQ(0, mkdir(bad.c_str(), 0700)); break;
                case kEmpty: ASSERT_TRUE(zltest::write_file(bad, "")); break;
                // 3000 bytes are enough for a full head, so the content is what gets refused; the
                // 15 bytes of the next case are refused for their length.
                case kGarbage: ASSERT_TRUE(zltest::write_file(bad, std::string(3000, '\x33'))); break;
                case kShortGarbage: ASSERT_TRUE(zltest::write_file(bad, "not a data file")); break;
                case kCut: ASSERT_TRUE(zltest::write_file(bad, bytes.substr(0, bytes.size() / 2))); break;
                case kOverwritten:
                    // Keeps the first 512 bytes and the total length, so that the head and the
                    // size still fit and the check sum has to find the damage.
                    ASSERT_TRUE(zltest::write_file(bad, bytes.substr(0, 512) + std::string(bytes.size() - 512, '\x5a')));
                    break;
                case kOther: ASSERT_TRUE(zltest::write_file(bad, other[slot])); break;
            }
            const std::string cause = ": " + bad + ": " + (row.cause.empty() ? other_cause[slot] : row.cause);
            const bool chinese = slot == kChineseText || slot == kChineseSpeech;
            // English data and a reload go into an engine that already runs with the Chinese
            // voice. Without this load the answer would be that nothing is initialized, and the
            // bad file would not be looked at.
            if (!chinese) {
                ASSERT_EQ(code(load()), 0);
            }
            ParamMap p;
            std::string name;
            if (chinese) {
                name = ZQS_TTS_CMD_LOAD_OFFLINE_ENGINE;
                p[ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_CHINESE_TEXT_DATA_PATH] = slot == kChineseText ? bad : files_.chs_text;
                p[ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_CHINESE_SPEECH_DATA_PATH] = slot == kChineseSpeech ? bad : files_.chs_speech;
            } else if (slot != kReload) {
                name = ZQS_TTS_CMD_LOAD_OFFLINE_ENGINE_ENGLISH_DATA;
                p[ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_ENGLISH_TEXT_DATA_PATH] = slot == kEnglishText ? bad : files_.eng_text;
                p[ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_ENGLISH_SPEECH_DATA_PATH] = slot == kEnglishSpeech ? bad : files_.eng_speech;
            } else {
                name = ZQS_TTS_CMD_RELOAD_OFFLINE_ENGINE_DATA;
                p[ZQS_FILE_PATH] = bad;
            }
            const ParamMap answer = call(name, p);
            short domain = 0, c = 0;
            decode_error(code(answer), domain, c);
            EXPECT_EQ(domain, 211);
            EXPECT_NE(c, 0);
            const std::string got = text(answer);
            // The answer must be longer than the cause, because the engine's own text stands
            // before it. This also keeps the subtraction below from wrapping around.
            ASSERT_GT(got.size(), cause.size()) << got;
            EXPECT_EQ(cause, got.substr(got.size() - cause.size())) << got;
            // The engine's own text comes first.
            EXPECT_EQ(got.find(": "), got.size() - cause.size()) << got;
            // An absent file is the one case with a fixed full text, and it differs by place:
            // result 5 for the text model and result 3 for the speech model.
            if (row.make == kAbsent && chinese) {
                EXPECT_EQ(got, (slot == kChineseText ? "Invalid parameter to offline engine" : "Offline engine resource is faulty") +
                                   cause);
            }
            // A failed Chinese load leaves no engine; the loaded voice stays after the others.
            EXPECT_EQ(canSynth(), chinese ? 1 : 0);
            // Every round ends without an engine, so a voice left by one case cannot hide the
            // failure of the next.
            ASSERT_EQ(code(call(ZQS_TTS_CMD_UNLOAD_OFFLINE_ENGINE, ParamMap())), 0);
        }
    }
}

TEST_F(OfflineModule, EnglishDataReloadAndSettings) {
    const std::string notLoaded =
        "Embedded engine is not initialized (This error may be a follow up to a previous failed attempt to load "
        "offline engine)";
    const ParamMap english = englishPaths(), reload = reloadPath(), speed = speedOf(7);
    for (const char* name : {ZQS_TTS_CMD_LOAD_OFFLINE_ENGINE_ENGLISH_DATA, ZQS_TTS_CMD_RELOAD_OFFLINE_ENGINE_DATA,
                             ZQS_TTS_CMD_LOAD_CONFIG}) {
        // The reload is given the English map, which lacks its file path. It still answers that
        // nothing is initialized, so the engine is looked for before the parameters.
        ParamMap answer = call(name, std::string(name) == ZQS_TTS_CMD_LOAD_CONFIG ? speed : english);
        EXPECT_EQ(code(answer), encode_error(210, -2)) << name;
        EXPECT_EQ(text(answer), notLoaded) << name;
    }
    ASSERT_EQ(code(load()), 0);
    ParamMap answer = call(ZQS_TTS_CMD_LOAD_OFFLINE_ENGINE_ENGLISH_DATA, english);
    EXPECT_EQ(code(answer), 0) << text(answer);
    // With the English data a text the engine takes as English is spoken by the English voice.
    synthesize("e1", std::string("abc") + kStop);
    ASSERT_TRUE(waitForLast());
    ASSERT_EQ(etts_test::knobs().block_languages.size(), 1u);
    EXPECT_EQ(etts_test::knobs().block_languages[0], 2);
    // More than the 4 bytes of a closing package, so there is real sound in it.
    EXPECT_GT(data().at(0).message->data_chunk_len, 4);
    // Without this the reload could still meet the run and be refused as busy.
    untilRunEnded();
    answer = call(ZQS_TTS_CMD_RELOAD_OFFLINE_ENGINE_DATA, reload);
    EXPECT_EQ(code(answer), 0) << text(answer);
    answer = call(ZQS_TTS_CMD_RELOAD_OFFLINE_ENGINE_DATA, ParamMap());
    EXPECT_EQ(code(answer), 13828093);
    EXPECT_EQ(text(answer), ": request failed due to missing required param: tts.param.path_generic.string");

    // Settings: success answers code 0 with an empty text; an engine refusal stops there.
    answer = call(ZQS_TTS_CMD_LOAD_CONFIG, speed);
    EXPECT_EQ(code(answer), 0);
    EXPECT_EQ(text(answer), "");
    ParamMap tooFast;
    tooFast[ZQS_TTS_PARAM_KEY_SPEED_INT] = 12;
    answer = call(ZQS_TTS_CMD_LOAD_CONFIG, tooFast);
    // 211 x 65536 + 5 = 13828101, the engine's result 5. Speed 7 passed just before, so the value
    // 12 is what it refuses.
    EXPECT_EQ(code(answer), 13828101);
    EXPECT_EQ(text(answer), "Invalid parameter to offline engine");
}

// Four commands meet a run that is held before its start. Each has to be refused at once, since
// waiting for a held run would not end, and the run must afterwards speak as if nothing had been
// asked.
TEST_F(OfflineModule, AdministrationDuringARunIsRefusedAndTheRunGoesOn) {
    ASSERT_EQ(code(load()), 0);
    ParamMap chinese;
    chinese[ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_CHINESE_TEXT_DATA_PATH] = files_.chs_text;
    chinese[ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_CHINESE_SPEECH_DATA_PATH] = files_.chs_speech;
    const ParamMap english = englishPaths(), reload = reloadPath(), speed = speedOf(7);
    struct Case {
        const char* name;
        const ParamMap* params;
    } cases[] = {
        {ZQS_TTS_CMD_LOAD_OFFLINE_ENGINE, &chinese},
        {ZQS_TTS_CMD_LOAD_OFFLINE_ENGINE_ENGLISH_DATA, &english},
        {ZQS_TTS_CMD_RELOAD_OFFLINE_ENGINE_DATA, &reload},
        {ZQS_TTS_CMD_LOAD_CONFIG, &speed},
    };
    // A run held before its start is neither interrupted, waited for nor changed by the command.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events().clear();
        synthesize("s1", kHan + kHan + kStop, -1, -1, true);
        ParamMap answer = call(c.name, *c.params);
        EXPECT_EQ(code(answer), encode_error(211, 11));
        EXPECT_EQ(text(answer), "Bad offline engine init status");
        // The engine is busy, not gone, so the answer stays 0.
        EXPECT_EQ(canSynth(), 0);
        platform(ZQS_PLATFORM_EVENT_RESUME);
        ASSERT_TRUE(waitForLast());
        EXPECT_EQ(data().back().stringOf(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING), "s1");
        EXPECT_GT(data().front().message->data_chunk_len, 4);
        // The run is over before the next case begins; otherwise its synthesize would cut off this
        // one.
        untilRunEnded();
    }
    // Once the run has ended each command is carried out again.
    for (const Case& c : cases) {
        ParamMap answer = call(c.name, *c.params);
        EXPECT_EQ(code(answer), 0) << c.name << ": " << text(answer);
    }
}

TEST_F(OfflineModule, ASentenceFromAnIndexAndAnOffset) {
    ASSERT_EQ(code(load()), 0);
    // 11 symbols; from symbol 3 the engine is given "汉汉汉，汉汉汉。" (8 units).
    synthesize("s1", repeat("\xe4\xb8\x80", 3) + repeat(kHan, 3) + kComma + repeat(kHan, 3) + kStop, 5, 3);
    ASSERT_TRUE(waitForLast());
    auto got = data();
    ASSERT_GE(got.size(), 2u);
    // The start index was 5 and the first package carries the one after it. The offset starts at 3
    // and may stand still or grow, but not fall.
    int index = 6, offset = 3;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].intOf(ZQS_TTS_AUDIO_PKG_IDX_INT), index++) << i;
        EXPECT_EQ(got[i].stringOf(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING), "s1");
        EXPECT_GE(got[i].intOf(ZQS_TTS_TEXT_OFFSET_INT), offset);
        offset = got[i].intOf(ZQS_TTS_TEXT_OFFSET_INT);
        EXPECT_EQ(got[i].intOf(ZQS_TTS_AUDIO_PKG_FMT_INT), 1);
        // Stored as an unsigned 32-bit value, so it is read by that type and not through intOf.
        // 16000 samples x 16 bits = 256000 bit/s.
        EXPECT_EQ(*got[i].params.at(ZQS_TTS_AUDIO_PKG_BITRATE_UINT32).valuePtr<uint32_t>(), 256000u);
        EXPECT_FALSE(got[i].has(ZQS_PARAM_KEY_ERROR_CODE));
        // The flag is there on each package, with 0 before the end: a missing key would read as
        // -999 and fail.
        EXPECT_EQ(got[i].intOf(ZQS_TTS_AUDIO_PKG_IS_LAST_INT), i + 1 == got.size() ? 1 : 0);
    }
    // Offsets are the start offset plus the units the engine reports as spoken: 3 + 8 at the end.
    const Got& last = got.back();
    EXPECT_EQ(last.intOf(ZQS_TTS_TEXT_OFFSET_INT), 11);
    // The closing package holds two silent 16-bit samples, so the last flag and the final offset
    // travel with some audio.
    ASSERT_EQ(last.message->data_chunk_len, 4);
    EXPECT_EQ(memcmp(last.message->data_chunk.getPTR(), "\0\0\0\0", 4), 0);
    EXPECT_EQ(got[0].message->data_chunk_len, 6000);  // 3 syllables of 1000 samples
    ASSERT_FALSE(etts_test::knobs().analysed.empty());
    // The engine takes GB18030, where this character is BA BA; six bytes are the three characters
    // after the skipped ones.
    EXPECT_EQ(etts_test::knobs().analysed[0].substr(0, 6), "\xBA\xBA\xBA\xBA\xBA\xBA");  // from the fourth symbol
}

TEST_F(OfflineModule, EndsAndFailuresOfASentence) {
    ASSERT_EQ(code(load()), 0);
    // An offset at or past the end: one ordinary last package, no engine call.
    for (int offset : {3, 5}) {
        events().clear();
        synthesize("s1", repeat(kHan, 3), 0, offset);
        ASSERT_TRUE(waitForLast());
        // waitForLast is content with one package; settle lets a surplus one arrive before the
        // size is checked.
        settle();
        auto got = data();
        ASSERT_EQ(got.size(), 1u);
        // The offset comes back as it was given, even 5 for a text of 3 characters.
        EXPECT_EQ(got[0].intOf(ZQS_TTS_TEXT_OFFSET_INT), offset);
        EXPECT_EQ(got[0].message->data_chunk_len, 4);
        EXPECT_FALSE(got[0].has(ZQS_PARAM_KEY_ERROR_CODE));
    }
    EXPECT_TRUE(etts_test::knobs().analysed.empty());

    // A character GB18030 cannot take: the text before it is spoken, then the error.
    events().clear();
    // The three bytes in the middle are the UTF-8 form of a surrogate (U+D800), which is no
    // character. Two characters stand before it and one after it.
    synthesize("s2", kHan + kHan + "\xed\xa0\x80" + kHan);
    // The spoken part closes with a normal last package, and the error follows in a second one, so
    // the wait is for two.
    ASSERT_TRUE(waitForLast(2));
    auto got = data();
    ASSERT_GE(got.size(), 2u);
    EXPECT_FALSE(got[got.size() - 2].has(ZQS_PARAM_KEY_ERROR_CODE));
    EXPECT_EQ(got.back().intOf(ZQS_PARAM_KEY_ERROR_CODE), encode_error(210, -4));
    EXPECT_EQ(got.back().stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION),
              "Failed to synthesize whole sentence because some characters could not be converted to GB18030 needed "
              "by embedded engine");
    // The error package takes the next index, so the numbering has no gap.
    EXPECT_EQ(got.back().intOf(ZQS_TTS_AUDIO_PKG_IDX_INT), got[got.size() - 2].intOf(ZQS_TTS_AUDIO_PKG_IDX_INT) + 1);

    // A first character that does not convert leaves no text: the engine refuses it.
    events().clear();
    synthesize("s2b", "\xed\xa0\x80" + kHan);
    ASSERT_TRUE(waitForLast());
    got = data();
    ASSERT_EQ(got.size(), 1u);
    // The code is the same as in the case before; that there is one package, with the engine's own
    // text, tells the two apart.
    EXPECT_EQ(got[0].intOf(ZQS_PARAM_KEY_ERROR_CODE), encode_error(210, -4));
    EXPECT_EQ(got[0].stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION), "Text is too long for offline engine to synthesize");

    // A sentence without its id fails before the engine runs.
    events().clear();
    ParamMap p;
    p[ZQS_TTS_QUEUE_SENTENCE_PARAM_TEXT_UINT8] = param<zqs_shared_ptr<uint8_t>>(bytesOf(kHan));
    call(ZQS_TTS_ENGINE_SYNTHESIZE, p);
    // A sentence that fails this early still ends with a last package, so whoever waits for its
    // end is not left hanging.
    ASSERT_TRUE(waitForLast());
    got = data();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].intOf(ZQS_PARAM_KEY_ERROR_CODE), encode_error(211, -2));
    EXPECT_EQ(got[0].stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION),
              "Synthesis task received by offline engine is missing param: tts.sentence_id.string");
    EXPECT_EQ(got[0].stringOf(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING), "");
    // The text was not begun, so there is no position to report, and no audio either.
    EXPECT_FALSE(got[0].has(ZQS_TTS_TEXT_OFFSET_INT));
    EXPECT_EQ(got[0].message->data_chunk_len, 0);

    // Without an engine the callback cannot be set.
    call(ZQS_TTS_CMD_UNLOAD_OFFLINE_ENGINE, ParamMap());
    events().clear();
    synthesize("s3", kHan);
    ASSERT_TRUE(waitForLast());
    got = data();
    ASSERT_EQ(got.size(), 1u);
    // 211 x 65536 + (65536 - 4) = 13828096 + 65532 = 13893628, domain 211 with code -4. The
    // engine's own result appears in the text.
    EXPECT_EQ(got[0].intOf(ZQS_PARAM_KEY_ERROR_CODE), 13893628);
    EXPECT_EQ(got[0].stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION),
              "Failed to set callback to embedded engine, embedded engine returned error: Bad offline engine init "
              "status");
    EXPECT_EQ(got[0].stringOf(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING), "s3");
}

// The configured value and the reported format run opposite ways: setting 1 gives format 0 with
// 8000 samples x 16 bits = 128000 bit/s.
TEST_F(OfflineModule, EightKilohertzOutput) {
    ASSERT_EQ(code(load()), 0);
    ParamMap p;
    p[ZQS_TTS_PARAM_KEY_OFFLINE_AUDIO_FMT_INT] = 1;
    ASSERT_EQ(code(call(ZQS_TTS_CMD_LOAD_CONFIG, p)), 0);
    synthesize("s1", kHan + kStop);
    ASSERT_TRUE(waitForLast());
    for (const Got& g : data()) {
        EXPECT_EQ(*g.params.at(ZQS_TTS_AUDIO_PKG_BITRATE_UINT32).valuePtr<uint32_t>(), 128000u);
        EXPECT_EQ(g.intOf(ZQS_TTS_AUDIO_PKG_FMT_INT), 0);
    }
    p[ZQS_TTS_PARAM_KEY_OFFLINE_AUDIO_FMT_INT] = 2;  // passed as 0: 16 kHz
    // A configuration is refused while a sentence runs, and the last package arrives a little
    // before the run ends.
    untilRunEnded();
    ASSERT_EQ(code(call(ZQS_TTS_CMD_LOAD_CONFIG, p)), 0);
    // Removes the packages of the first sentence, so that index 0 below is one of "s2".
    events().clear();
    synthesize("s2", kHan + kStop);
    ASSERT_TRUE(waitForLast());
    EXPECT_EQ(*data().at(0).params.at(ZQS_TTS_AUDIO_PKG_BITRATE_UINT32).valuePtr<uint32_t>(), 256000u);
}

TEST_F(OfflineModule, PauseResumeAndStop) {
    ASSERT_EQ(code(load()), 0);
    // Many packages per phrase, so that a run outlasts the commands a test gives during it.
    etts_test::knobs().samples_per_syllable = 100000;
    // Six phrases of four syllables: 24 x 100000 = 2.4 million samples, 150 seconds of sound at 16
    // kHz.
    const std::string sentence = repeat(repeat(kHan, 4) + kComma, 6) + kStop;

    // A pause given while idle does not hold the next sentence.
    platform(ZQS_PLATFORM_EVENT_PAUSE);
    synthesize("s0", kHan + kStop);
    ASSERT_TRUE(waitForLast());
    events().clear();

    // Paused mid-run, then resumed: the indices go on without a gap or a repeat.
    synthesize("s1", sentence);
    // Waits for a first package so that the pause falls into the running engine and not before it.
    ASSERT_TRUE(events().waitFor(ZQS_TTS_ENGINE_DATA));
    platform(ZQS_PLATFORM_EVENT_PAUSE);
    // Packages may still be on their way to the inbox, so this is a lower bound and not the exact
    // place of the pause.
    size_t held = data().size();
    platform(ZQS_PLATFORM_EVENT_RESUME);
    ASSERT_TRUE(waitForLast());
    auto got = data();
    EXPECT_GE(got.size(), held);
    // Without a start index the packages count from 1, so a package lost or sent twice around the
    // pause would shift the numbers that follow.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].intOf(ZQS_TTS_AUDIO_PKG_IDX_INT), static_cast<int>(i) + 1);

    // Started paused and stopped before a resume: no engine call, no event.
    events().clear();
    // The earlier sentences left their texts here; emptied, it shows whether the engine is called
    // for "s2".
    etts_test::knobs().analysed.clear();
    synthesize("s2", sentence, 0, 0, true);
    platform(ZQS_PLATFORM_EVENT_STOP);
    // That nothing was posted cannot be waited for. The reply to a later command shows that
    // anything posted before it would have arrived.
    settle();
    EXPECT_TRUE(data().empty());
    EXPECT_TRUE(etts_test::knobs().analysed.empty());

    // Paused while the run goes on (before or inside the engine), then stopped: the run ends
    // and posts nothing more, and no last package.
    events().clear();
    synthesize("s3", sentence);
    // No wait for a package this time, so the pause may fall before the engine is entered or
    // inside it. The stop has to end the run from either place.
    platform(ZQS_PLATFORM_EVENT_PAUSE);
    platform(ZQS_PLATFORM_EVENT_STOP);  // returns once the run has ended
    settle();
    size_t afterStop = data().size();
    for (const Got& g : data()) EXPECT_EQ(g.intOf(ZQS_TTS_AUDIO_PKG_IS_LAST_INT), 0);
    // Another full round to the recorder, to catch a package posted after the stop had returned.
    settle();
    EXPECT_EQ(data().size(), afterStop);

    // A second sentence while one runs ends the first.
    events().clear();
    synthesize("s4", sentence);
    // No stop is given; the new sentence has to end the old one itself.
    synthesize("s5", kHan + kStop);
    ASSERT_TRUE(waitForLast());
    // One last package is enough for the wait, so settle brings in what else was posted before the
    // ids are compared.
    settle();
    got = data();
    EXPECT_EQ(got.back().stringOf(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING), "s5");
    for (const Got& g : got) {
        if (g.stringOf(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING) == "s4") {
            EXPECT_EQ(g.intOf(ZQS_TTS_AUDIO_PKG_IS_LAST_INT), 0);
        }
    }

    // Unload during a held run stops it before the engine goes.
    events().clear();
    synthesize("s6", sentence);
    platform(ZQS_PLATFORM_EVENT_PAUSE);
    // The run is paused and nobody will resume it, so the unload has to stop it; just waiting for
    // its end would block for good.
    EXPECT_EQ(code(call(ZQS_TTS_CMD_UNLOAD_OFFLINE_ENGINE, ParamMap())), 0);
    settle();
    for (const Got& g : data()) EXPECT_EQ(g.intOf(ZQS_TTS_AUDIO_PKG_IS_LAST_INT), 0);
    EXPECT_EQ(canSynth(), 1);
}

TEST_F(OfflineModule, PlatformCommandAnswersAndTheDataFileCheck) {
    // The status column says whether the reply carries the status key, which among these commands
    // the stop alone does. The unsupported name gets code -1 and is quoted in the text.
    struct Case {
        const char* name;
        int code;
        const char* text;
        bool status;
    } cases[] = {
        {"zqs.cmd.stop", 0, "OK", true},
        {"zqs.cmd.pause", 0, "OK", false},
        {"zqs.cmd.resume", 0, "OK", false},
        {"zqs.custom.subcommand.plat_info.string", 0, "OK", false},
        {"zqs.cmd.volume", -1, "This module does not support command: zqs.cmd.volume", false},
    };
    for (const Case& c : cases) {
        events().clear();
        ParamMap p;
        p[ZQS_CORE_PLATFORM_CUSTOM_COMMAND_NAME_STRING] = std::string(c.name);
        p["own.key.string"] = std::string("kept");
        // Sent through call because platform() always sets the do-not-respond key, and the case
        // here is a command without it.
        call(ZQS_CORE_PLATFORM_CUSTOM_COMMAND, p);  // no do-not-reply key: answered
        ASSERT_TRUE(events().waitFor(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT)) << c.name;
        Got reply = events().named(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT).at(0);
        EXPECT_EQ(reply.intOf(ZQS_PARAM_KEY_ERROR_CODE), c.code) << c.name;
        EXPECT_EQ(reply.stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION), c.text) << c.name;
        EXPECT_EQ(reply.stringOf(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_PARAM_TARGET_STRING), "OfflineTTS");
        // Keys the module does not know come back in the reply, so a sender can mark a command and
        // recognize its answer.
        EXPECT_EQ(reply.stringOf("own.key.string"), "kept");
        EXPECT_EQ(reply.has(ZQS_PARAM_KEY_STATUS), c.status) << c.name;
    }
    // The check's outcome is its boolean; the command itself succeeds.
    ParamMap p;
    p[ZQS_FILE_PATH] = files_.chs_speech;
    ParamMap answer = call(ZQS_TTS_CMD_VERIFY_OFFLINE_DATA_FILE, p);
    EXPECT_EQ(code(answer), 0);
    EXPECT_EQ(text(answer), "OK");
    ASSERT_TRUE(answer.count(ZQS_TTS_OFFLINE_DATA_FILE_VERIFY_RESULT_BOOL));
    EXPECT_TRUE(answer.at(ZQS_TTS_OFFLINE_DATA_FILE_VERIFY_RESULT_BOOL).valueBool());
    std::string bytes = zltest::read_file(files_.chs_speech);
    // Flips one bit in the last byte. The length and the head stay right, so the check has to read
    // the whole file to find it.
    bytes[bytes.size() - 1] = static_cast<char>(bytes[bytes.size() - 1] ^ 0x20);
    p[ZQS_FILE_PATH] = dir_.file("flipped.dat");
    zltest::write_file(dir_.file("flipped.dat"), bytes);
    answer = call(ZQS_TTS_CMD_VERIFY_OFFLINE_DATA_FILE, p);
    // A damaged file is a finding and not a failed command, so the code is 0 and a caller has to
    // look at the boolean.
    EXPECT_EQ(code(answer), 0);
    EXPECT_FALSE(answer.at(ZQS_TTS_OFFLINE_DATA_FILE_VERIFY_RESULT_BOOL).valueBool());
    // While a sentence runs (here held before its start) the check neither waits nor runs.
    ASSERT_EQ(code(load()), 0);
    synthesize("s1", kHan, 0, 0, true);
    p[ZQS_FILE_PATH] = files_.chs_speech;
    answer = call(ZQS_TTS_CMD_VERIFY_OFFLINE_DATA_FILE, p);
    EXPECT_EQ(code(answer), encode_error(211, 11));
    EXPECT_EQ(text(answer), "Bad offline engine init status");
    // The boolean is present and false even when the check was refused as busy, so reading it
    // alone does not take an unchecked file for a good one.
    EXPECT_FALSE(answer.at(ZQS_TTS_OFFLINE_DATA_FILE_VERIFY_RESULT_BOOL).valueBool());
    platform(ZQS_PLATFORM_EVENT_STOP);
    answer = call(ZQS_TTS_CMD_VERIFY_OFFLINE_DATA_FILE, ParamMap());
    EXPECT_EQ(code(answer), 13828093);
    // Here the text begins with the command's name, while the load and reload answers above begin
    // with the bare colon.
    EXPECT_EQ(text(answer),
              "tts.cmd.verify_offline_data_file: request failed due to missing required param: "
              "tts.param.path_generic.string");
    answer = call(ZQS_TTS_CMD_VERIFY_OFFLINE_DATA_FILE, ParamMap(), false);
    EXPECT_EQ(text(answer), "tts.cmd.verify_offline_data_file: request failed due to missing required param: NULL param map");
}

TEST_F(OfflineModule, VersionAndDataFileQueries) {
    // Neither query needs a loaded engine.
    ParamMap answer = call(ZQS_TTS_CMD_GET_OFFLINE_ENGINE_VERSION, ParamMap(), false);
    EXPECT_EQ(code(answer), 0);
    EXPECT_EQ(text(answer), "OK");
    EXPECT_EQ(answer.at(ZQS_TTS_OFFLINE_ENGINE_VERSION_JSON).valueString(),
              "{\"version\":\"20300\",\"domain\":[\"common\",\"user_custom\"],\"language\":[\"chn\",\"eng\"],"
              "\"quality\":[\"high\",\"middle\"]}");

    ettstool::DomainSpec domain;
    // A single entry is enough for a valid domain file, which is the kind described by its data
    // type alone.
    domain.entries = {{"a", "", "pcm"}};
    ettstool::write_bytes(dir_.file("domain.bin"), ettstool::build_domain(domain));
    struct Case {
        std::string path;
        int code;
        const char* text;
        std::string json;
    } cases[] = {
        {files_.chs_text, 0, "OK",
         "{\"data_type\":\"text\",\"version\":\"20300\",\"domain\":\"common\",\"date\":\"20200101\","
         "\"language\":\"chn\",\"quality\":\"high\"}"},
        {files_.chs_speech, 0, "OK",
         "{\"data_type\":\"speech\",\"version\":\"20300\",\"domain\":\"common\",\"date\":\"20200101\","
         "\"language\":\"chn\",\"speaker\":\"female\",\"gender\":\"undef\",\"quality\":\"high\"}"},
        {dir_.file("domain.bin"), 0, "OK", "{\"data_type\":\"custom\"}"},
        {dir_.file("missing.dat"), encode_error(211, 3), "Offline engine resource is faulty", "{"},
    };
    for (const Case& c : cases) {
        ParamMap p;
        p[ZQS_FILE_PATH] = c.path;
        answer = call(ZQS_TTS_CMD_GET_OFFLINE_DATA_FILE_PARAMS, p);
        EXPECT_EQ(code(answer), c.code) << c.path;
        EXPECT_EQ(text(answer), c.text) << c.path;
        // Required for the missing file too: its answer carries the description key with just an
        // opening brace, so a caller has to check the code before it parses the text.
        ASSERT_TRUE(answer.count(ZQS_TTS_OFFLINE_DATA_FILE_INFO_JSON)) << c.path;
        EXPECT_EQ(answer.at(ZQS_TTS_OFFLINE_DATA_FILE_INFO_JSON).valueString(), c.json) << c.path;
    }
    answer = call(ZQS_TTS_CMD_GET_OFFLINE_DATA_FILE_PARAMS, ParamMap());
    EXPECT_EQ(code(answer), 13828093);
    EXPECT_EQ(text(answer),
              "tts.cmd.get_offline_datafile_params: request failed due to missing required param: "
              "tts.param.path_generic.string");
    answer = call(ZQS_TTS_CMD_GET_OFFLINE_DATA_FILE_PARAMS, ParamMap(), false);
    EXPECT_EQ(code(answer), 13828093);
    EXPECT_EQ(text(answer),
              "tts.cmd.get_offline_datafile_params: request failed due to missing required param: NULL param map");

    // While a sentence runs (held before its start) both queries answer busy without waiting.
    ASSERT_EQ(code(load()), 0);
    synthesize("s1", kHan, 0, 0, true);
    ParamMap p;
    p[ZQS_FILE_PATH] = files_.chs_text;
    for (const char* name : {ZQS_TTS_CMD_GET_OFFLINE_ENGINE_VERSION, ZQS_TTS_CMD_GET_OFFLINE_DATA_FILE_PARAMS}) {
        answer = call(name, p);
        EXPECT_EQ(code(answer), encode_error(211, 11)) << name;
        EXPECT_EQ(text(answer), "Bad offline engine init status") << name;
    }
    // Ends the held run so that the version query can be answered again.
    platform(ZQS_PLATFORM_EVENT_STOP);
    EXPECT_EQ(code(call(ZQS_TTS_CMD_GET_OFFLINE_ENGINE_VERSION, ParamMap())), 0);
}

}  // namespace

namespace {

// The synthesis core with the real offline engine module in place of the fake.
class CoreWithOfflineEngine : public OfflineModule {
protected:
    // Builds the plain module first for its stages, files, context and recorder; the core then
    // loads an engine module of its own. The real module is registered after resetFakes, which
    // would put the fake back, and before the core is made.
    void SetUp() override {
        OfflineModule::SetUp();
        ttstest::resetFakes();
        TarvenSpeechOfflineTTS_INIT();
        ContextWeak weak = context_;
        core_ = EventManagerTTS::alloc(weak, receiver_);
        ParamMap p;
        p[ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_CHINESE_TEXT_DATA_PATH] = files_.chs_text;
        p[ZQS_TTS_PARAM_KEY_OFFLINE_LOAD_CHINESE_SPEECH_DATA_PATH] = files_.chs_speech;
        post(ZQS_TTS_CMD_LOAD_OFFLINE_ENGINE, p);
        // The load is posted and not called, so its result has to be awaited. A fatal failure in
        // SetUp keeps the test body from running.
        ASSERT_TRUE(events().waitFor(ZQS_TTS_RESULT_LOAD_OFFLINE_ENGINE));
        ASSERT_EQ(events().named(ZQS_TTS_RESULT_LOAD_OFFLINE_ENGINE).at(0).intOf(ZQS_PARAM_KEY_ERROR_CODE), 0);
    }
    void TearDown() override {
        post(ZQS_TTS_CMD_UNLOAD_OFFLINE_ENGINE, ParamMap());
        // The core's engine has to be gone before the base class takes the stages away, so the
        // unload's answer is awaited before the core is released.
        EXPECT_TRUE(events().waitFor(ZQS_TTS_RESULT_UNLOAD_OFFLINE_ENGINE));
        core_.releaseManagedPointer();
        ttstest::resetFakes();
        OfflineModule::TearDown();
    }
    void post(const std::string& name, const ParamMap& params) {
        zqs_shared_ptr<ParamMap> map(new ParamMap(params));
        MessagePtr message = Message::make(name, map);
        EventManagerWeak target = core_;
        // Goes through the queue, unlike call(). Messages posted one after another, such as a
        // configuration and then a sentence, need no wait between them; the outcome is seen in the
        // events.
        receiver_->post(target, message, 0);
    }
    void queue(const std::string& id, const std::string& sentence) {
        ParamMap p;
        p[ZQS_TTS_QUEUE_SENTENCE_PARAM_TEXT_UINT8] = param<zqs_shared_ptr<uint8_t>>(bytesOf(sentence));
        p[ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING] = id;
        post(ZQS_TTS_CMD_QUEUE_SENTENCE, p);
    }
    EventManagerPtr core_;
};

TEST_F(CoreWithOfflineEngine, ASentenceSpokenOffline) {
    ParamMap strategy;
    strategy[ZQS_TTS_PARAM_KEY_STRATEGY_INT] = 1;
    post(ZQS_TTS_CMD_LOAD_CONFIG, strategy);
    queue("s1", kHan + kHan + kStop);
    // The stop notice comes after the events of the sentence, so once it is here the audio and the
    // finish can be read without another wait.
    ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_DID_STOP));
    auto audio = events().named(ZQS_TTS_EVENT_AUDIO_DATA);
    ASSERT_GE(audio.size(), 2u);
    EXPECT_EQ(audio[0].message->data_chunk_len, 4000);  // two syllables of 1000 samples
    // Two characters and the full stop: the closing package stands at the end of the text.
    EXPECT_EQ(audio.back().intOf(ZQS_TTS_EVENT_PARAM_CHAR_COUNT_INT), 3);
    Got finish = events().named(ZQS_TTS_EVENT_FINISH_SYNTHESIS).at(0);
    EXPECT_EQ(finish.stringOf(ZQS_TTS_EVENT_PARAM_SYNTH_ID_STRING), "s1");
    EXPECT_FALSE(finish.has(ZQS_PARAM_KEY_ERROR_CODE));
    EXPECT_EQ(events().named(ZQS_TTS_EVENT_DID_STOP).at(0).intOf(ZQS_PARAM_KEY_ERROR_CODE), 0);
}

// The offline back end failing at the first, a middle or the last segment: offline only, the
// synthesis stops with the failure; offline then online, the online engine takes the text up
// where the last offline package stood, and the text ends normally with all its characters.
TEST_F(CoreWithOfflineEngine, BackEndFailureInAnySegmentIsToldOrFallsBack) {
    std::string text;
    for (int i = 0; i < 5; ++i) text += kHan + kHan + kStop;  // five segments, one block each
    // The inbox is not cleared between the rounds, so the stop notices add up and each round waits
    // for one more than the last.
    int stops = 0;
    for (int strategy : {1, 3}) {
        ParamMap config;
        config[ZQS_TTS_PARAM_KEY_STRATEGY_INT] = strategy;
        post(ZQS_TTS_CMD_LOAD_CONFIG, config);
        for (int failing : {1, 3, 5}) {
            SCOPED_TRACE(testing::Message() << "strategy " << strategy << ", failing block " << failing);
            etts_test::knobs().blocks = 0;
            etts_test::knobs().fail_from_block = failing;
            const std::string id = "s" + std::to_string(strategy) + std::to_string(failing);
            size_t audioBefore = events().named(ZQS_TTS_EVENT_AUDIO_DATA).size();
            auto online = ttstest::newest("OnlineTTS");
            ASSERT_TRUE(online);
            // The same fake engine serves all rounds, so earlier requests are counted first and
            // the wait below is for a new one.
            size_t askedBefore = online->inbox.named(ZQS_TTS_ENGINE_SYNTHESIZE).size();
            queue(id, text);
            if (strategy == 3) {
                ASSERT_TRUE(online->inbox.waitFor(ZQS_TTS_ENGINE_SYNTHESIZE, askedBefore + 1));
                // The last offline package decides the offset. With block 3 failing, two segments
                // were heard and the second began at character 3 x (3 - 2) = 3; with block 5 it is
                // 9. With block 1 nothing was heard and the text starts at 0.
                Got asked = online->inbox.named(ZQS_TTS_ENGINE_SYNTHESIZE).back();
                // Each segment's package carries the characters before it.
                EXPECT_EQ(asked.intOf(ZQS_TTS_TEXT_OFFSET_INT), failing == 1 ? 0 : 3 * (failing - 2));
                // The online answer closes the text at 5 x 3 = 15 characters, in a single package
                // that is also the last.
                ParamMap rest = ttstest::package(id, 1, 15, 1);
                online->emit(rest, 4);
            }
            ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_DID_STOP, static_cast<size_t>(++stops)));
            // 0 under both strategies: a failed sentence is told by its own finish notice, while
            // the stop of the whole synthesis counts as normal.
            EXPECT_EQ(events().named(ZQS_TTS_EVENT_DID_STOP).back().intOf(ZQS_PARAM_KEY_ERROR_CODE), 0);
            Got finish = events().named(ZQS_TTS_EVENT_FINISH_SYNTHESIS).back();
            EXPECT_EQ(finish.stringOf(ZQS_TTS_EVENT_PARAM_SYNTH_ID_STRING), id);
            auto audio = events().named(ZQS_TTS_EVENT_AUDIO_DATA);
            // One package for each segment before the failing one, plus the online one under
            // strategy 3. For block 3 that makes 2 offline only and 3 with the fall-back.
            EXPECT_EQ(audio.size() - audioBefore, static_cast<size_t>(failing - 1 + (strategy == 3 ? 1 : 0)));
            if (strategy == 1) {
                // The sentence ends with the engine's failure.
                EXPECT_EQ(finish.intOf(ZQS_PARAM_KEY_ERROR_CODE), encode_error(210, -4));
                EXPECT_NE(finish.stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION), "");
                if (failing > 1) {
                    EXPECT_EQ(audio.back().intOf(ZQS_TTS_EVENT_PARAM_CHAR_COUNT_INT), 3 * (failing - 2));
                }
            } else {
                EXPECT_FALSE(finish.has(ZQS_PARAM_KEY_ERROR_CODE));
                // The switch leaves no error on the finish notice, and the count reaches the end
                // of the text.
                EXPECT_EQ(audio.back().intOf(ZQS_TTS_EVENT_PARAM_CHAR_COUNT_INT), 15);
            }
        }
    }
    // A long text switches where its audio stood, to the character: "你好，世界。" 80 times,
    // failing at the 101st phrase, whose predecessor began at character 6 × 49 + 2.
    const std::string kGreeting = "\xe4\xbd\xa0\xe5\xa5\xbd" + kComma + "\xe4\xb8\x96\xe7\x95\x8c" + kStop;
    std::string greetings;
    for (int i = 0; i < 80; ++i) greetings += kGreeting;
    etts_test::knobs().blocks = 0;
    etts_test::knobs().fail_from_block = 101;
    auto online = ttstest::newest("OnlineTTS");
    ASSERT_TRUE(online);
    size_t askedBefore = online->inbox.named(ZQS_TTS_ENGINE_SYNTHESIZE).size();
    queue("long", greetings);
    ASSERT_TRUE(online->inbox.waitFor(ZQS_TTS_ENGINE_SYNTHESIZE, askedBefore + 1));
    EXPECT_EQ(online->inbox.named(ZQS_TTS_ENGINE_SYNTHESIZE).back().intOf(ZQS_TTS_TEXT_OFFSET_INT), 296);
    EXPECT_EQ(events().named(ZQS_TTS_EVENT_AUDIO_DATA).back().intOf(ZQS_TTS_EVENT_PARAM_CHAR_COUNT_INT), 296);
    // 80 greetings of 6 characters make 480, the end of the text.
    online->emit(ttstest::package("long", 1, 480, 1), 4);
    EXPECT_TRUE(events().waitFor(ZQS_TTS_EVENT_DID_STOP, static_cast<size_t>(stops + 1)));
    // The knobs are shared beyond this test, so the failure is switched off again for the ones
    // that follow.
    etts_test::knobs().fail_from_block = 0;
}

TEST_F(CoreWithOfflineEngine, FallBackAfterTheWholeTextWasCovered) {
    queue("s1", kHan + kHan + kStop);  // strategy 2, connectivity 2: online, then offline
    auto online = ttstest::newest("OnlineTTS");
    ASSERT_TRUE(online);
    ASSERT_TRUE(online->inbox.waitFor(ZQS_TTS_ENGINE_SYNTHESIZE));
    // Offset 3 is the end of this three-character text, so the online engine has covered
    // everything before it fails. The package is not marked as the last.
    online->emit(ttstest::package("s1", 1, 3), 100);
    // The failure comes as a last package with a code and no audio bytes.
    ParamMap failure = ttstest::package("s1", 2, 3, 1);
    failure[ZQS_PARAM_KEY_ERROR_CODE] = encode_error(221, -1);
    failure[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = std::string("gone");
    online->emit(failure, 0);
    ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_DID_STOP));
    // The online failure is reported once as an error event, although the sentence then finishes
    // without a code.
    EXPECT_EQ(events().named(ZQS_TTS_EVENT_ERROR).size(), 1u);
    Got finish = events().named(ZQS_TTS_EVENT_FINISH_SYNTHESIS).at(0);
    EXPECT_FALSE(finish.has(ZQS_PARAM_KEY_ERROR_CODE));
    auto audio = events().named(ZQS_TTS_EVENT_AUDIO_DATA);
    // 100 bytes from the online engine, then the offline engine's 4-byte closing package. Asked to
    // go on from character 3 of 3 it has nothing to speak, but it still has to end the sentence.
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[1].message->data_chunk_len, 4);
    EXPECT_EQ(audio[1].intOf(ZQS_TTS_EVENT_PARAM_CHAR_COUNT_INT), 3);
    EXPECT_EQ(events().named(ZQS_TTS_EVENT_DID_STOP).at(0).intOf(ZQS_PARAM_KEY_ERROR_CODE), 0);
}

}  // namespace
