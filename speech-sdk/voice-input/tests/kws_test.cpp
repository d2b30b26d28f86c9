// The keyword manager over the fake keyword engine, driven through a speech context by a probe
// owner that receives its "kws.callback.*" events.
#include <gtest/gtest.h>

#include "ASR/Common/OfflineEngine/EventManagerKWS.h"
#include "fake_engines.h"
#include "voice_test_support.h"

namespace {

using voicetest::FakeEngines;
using voicetest::Got;
using voicetest::namesOf;
using zqs::EventManagerKWS;
using zqs::Memory::zqs_shared_ptr;
using Calls = std::vector<std::string>;
using Names = std::vector<std::string>;

// Fixture joining three parts: post() hands a message to the manager through the probe, settle()
// returns the callback events the probe has received since the last call, and FakeEngines' taken()
// returns and empties the log of engine calls. Tests compare both lists, so a call or event left
// over from one step would fail the check of the next one.
class KwsTest : public ::testing::Test {
protected:
    // The order matters: the probe needs the context, and the manager needs the probe as its
    // owner, with setSelf done before anything can post to it.
    void SetUp() override {
        context_ = zqs::Context::newContext();
        ASSERT_TRUE(context_);
        zqs::ContextWeak weak = context_;
        probeRaw_ = new voicetest::Probe(weak);
        probe_ = zqs::EventManagerPtr(probeRaw_);
        probe_->setSelf(probe_);
        kws_ = EventManagerKWS::newEventManager(context_, probe_);
        target_ = zqs::EventManagerPtr(kws_);
        resource_ = dir_.file("kws.bin");
        zltest::write_file(resource_, "resource");
    }
    // Settles first, so that messages still queued run while the manager and its owner exist, then
    // lets go in the reverse order of SetUp.
    void TearDown() override {
        probeRaw_->settle();
        kws_.releaseManagedPointer();
        probe_.releaseManagedPointer();
        context_.releaseManagedPointer();
    }

    // With `to` null the message goes to the fixture's own manager; the test with two managers
    // passes another target.
    void post(const std::string& name, const zqs::ParamMap& params = {}, const std::string* audio = nullptr,
              zqs::EventManagerWeak* to = nullptr) {
        zqs::MessagePtr message = voicetest::newMessage(name);
        *message->params = params;
        // A pointer rather than a string tells "no audio" from "empty audio": data("", true) still
        // attaches a chunk of length 0.
        if (audio) {
            message->data_chunk = voicetest::bytes(*audio);
            message->data_chunk_len = static_cast<int>(audio->size());
        }
        probe_->post(to ? *to : target_, message, 0);
    }
    void data(const std::string& audio, bool last) { post("engine.data", {{"last.bool", last}}, &audio); }
    std::vector<Got> settle() { return probeRaw_->settle(); }
    // Type 2 selects grammar mode, where the rules are required; dictation() below uses types 0
    // and 1, where they are ignored.
    zqs::ParamMap grammar(const std::string& rules) {
        return {{"kws_param_key_type.int", 2}, {"kws_param_key_dat_filepath.string", resource_}, {"grammar_rules", rules}};
    }
    zqs::ParamMap dictation(int type) { return {{"kws_param_key_type.int", type}, {"kws_param_key_dat_filepath.string", resource_}}; }
    // Loaded and started in grammar mode without scenes.
    void decoding() {
        post("engine.load", grammar("<rules>"));
        post("engine.start");
        // A failing ASSERT leaves only this helper, not the test that called it, and then the
        // engine log is not emptied either.
        ASSERT_EQ(namesOf(settle()), (Names{"kws.callback.loaded", "kws.callback.begin"}));
        FakeEngines::get().taken();
    }
    // Expects exactly one event, the finish. The error number carries 34 in its upper half and the
    // code in its lower 16 bits: code 5 arrives as 34 * 65536 + 5 = 2228229.
    static void expectError(const std::vector<Got>& got, int code, const std::string& desc) {
        ASSERT_EQ(namesOf(got), Names{"kws.callback.finish"});
        EXPECT_EQ(got[0].at("error.int32_t").valueInt(), (34 << 16) | code);
        EXPECT_EQ(got[0].at("desc.string").valueString(), desc);
    }

    zltest::TempDir dir_;
    std::string resource_;
    // Declared before the context and the managers, so it is destroyed after them and the fakes
    // outlast their callers.
    voicetest::FakeEnginesInstalled fakes_;
    zqs::ContextPtr context_;
    // Not an owner: points at the object probe_ holds and is valid only until TearDown releases
    // probe_.
    voicetest::Probe* probeRaw_ = nullptr;
    zqs::EventManagerPtr probe_;
    zqs_shared_ptr<EventManagerKWS> kws_;
    zqs::EventManagerWeak target_;
};

// The empty engine log shows that the manager refuses by its own state, without asking the engine.
TEST_F(KwsTest, StartBeforeLoad) {
    post("engine.start");
    expectError(settle(), 5, "[KWS] has not initialized.");
    EXPECT_TRUE(FakeEngines::get().taken().empty());
}

// Each load breaks one thing: no rules gives 7, a path to a missing file gives 6, and no path at
// all gives 6 as well. None of them reaches the engine, so a bad parameter leaves nothing to free.
TEST_F(KwsTest, LoadChecksItsParametersFirst) {
    post("engine.load", {{"kws_param_key_type.int", 2}, {"kws_param_key_dat_filepath.string", resource_}});
    expectError(settle(), 7, "[KWS] grammer file invalid.");
    zqs::ParamMap unreadable = grammar("<rules>");
    unreadable["kws_param_key_dat_filepath.string"] = dir_.file("missing.bin");
    post("engine.load", unreadable);
    expectError(settle(), 6, "[KWS] dat file invalid.");
    post("engine.load", {{"grammar_rules", "<rules>"}});  // no resource at all
    expectError(settle(), 6, "[KWS] dat file invalid.");
    EXPECT_TRUE(FakeEngines::get().taken().empty());
}

// Scene ids are counted from the markers in the rules: three markers enable 0, 1 and 2, one marker
// enables 0. Without markers no reset is made at all, unlike dictation, which resets with an empty
// list at start.
TEST_F(KwsTest, GrammarScenesAreEnabledAtLoadAndStart) {
    struct Case {
        std::string rules;
        Calls resets;
    } cases[] = {
        {"_SCENE_ID_ a _SCENE_ID_ b _SCENE_ID_", {"kws.reset(0,1,2)"}},
        {"x _SCENE_ID_", {"kws.reset(0)"}},
        {"no scene markers", {}},
    };
    for (const Case& c : cases) {
        post("engine.load", grammar(c.rules));
        post("engine.start");
        std::vector<Got> got = settle();
        ASSERT_EQ(namesOf(got), (Names{"kws.callback.loaded", "kws.callback.begin"})) << c.rules;
        EXPECT_EQ(got[1].at("audio_package_size.int").valueInt(), 5120);
        EXPECT_EQ(got[1].at("encoder_frame_size.int").valueInt(), 640);
        // Parameter 6 must be set before init. The init entry lists the rules, the resource path
        // and two fixed values.
        Calls expected{"kws.param(6,0)", "kws.init(" + c.rules + "|" + resource_ + "|null|0)"};
        // Inserted twice because load and start each enable the scenes; a row without markers adds
        // nothing.
        expected.insert(expected.end(), c.resets.begin(), c.resets.end());
        expected.insert(expected.end(), c.resets.begin(), c.resets.end());
        EXPECT_EQ(FakeEngines::get().taken(), expected) << c.rules;
        // The manager is decoding here and would refuse the next row's load as busy.
        post("engine.unload");
        EXPECT_EQ(namesOf(settle()), Names{"kws.callback.unloaded"});
        EXPECT_EQ(FakeEngines::get().taken(), Calls{"kws.free"});
    }
}

// Parameter 10 is 1 by default. For type 0 either key alone turns it to 0: extension mode 1, or
// punctuation disabled. Type 1 ignores both keys and stays at 1.
TEST_F(KwsTest, DictationPunctuation) {
    struct Case {
        int type;
        zqs::ParamMap keys;
        const char* param;
    } cases[] = {
        {0, {}, "kws.param(10,1)"},
        {0, {{"asr_param_key_punctuation_ext_mode.int", 1}, {"asr_param_key_disable_punctuation.bool", false}},
         "kws.param(10,0)"},
        {0, {{"asr_param_key_punctuation_ext_mode.int", 0}, {"asr_param_key_disable_punctuation.bool", true}},
         "kws.param(10,0)"},
        {1, {{"asr_param_key_punctuation_ext_mode.int", 1}, {"asr_param_key_disable_punctuation.bool", true}},
         "kws.param(10,1)"},
    };
    for (const Case& c : cases) {
        zqs::ParamMap params = dictation(c.type);
        params.insert(c.keys.begin(), c.keys.end());
        // Rules are passed on purpose: the init entry must still begin with an empty rules field.
        params["grammar_rules"] = "not read in dictation";
        post("engine.load", params);
        post("engine.start");
        EXPECT_EQ(namesOf(settle()), (Names{"kws.callback.loaded", "kws.callback.begin"}));
        EXPECT_EQ(FakeEngines::get().taken(),
                  (Calls{c.param, "kws.init(|" + resource_ + "|null|0)", "kws.reset()"}))
            << c.type;
        post("engine.unload");
        settle();
        FakeEngines::get().taken();
    }
}

TEST_F(KwsTest, EngineFailuresAtLoadAndStart) {
    voicetest::LogCapture log(zqs::ZQS_LOG_LEVEL_ERROR);
    // Punctuation refused: dictation mode without it; refused as well: error 4.
    FakeEngines::get().punctuationParamResult = -1;
    // Two separate results: parameter 10 is refused through punctuationParamResult and the
    // fallback, parameter 6, through this one. With both refused the load frees the engine and
    // reports 4.
    FakeEngines::get().setParamResult = -1;
    post("engine.load", dictation(0));
    expectError(settle(), 4, "[KWS] set params failed.");
    EXPECT_EQ(FakeEngines::get().taken(), (Calls{"kws.param(10,1)", "kws.param(6,1)", "kws.free"}));
    EXPECT_TRUE(log.contains("[EventManagerKWS::load_engine]can't set punc to INPUT mode: -1, reverse."));
    // Only the fallback succeeds now, which is enough to load. Parameter 10 stays refused for the
    // rest of the test.
    FakeEngines::get().setParamResult = 0;
    post("engine.load", dictation(0));
    EXPECT_EQ(namesOf(settle()), Names{"kws.callback.loaded"});
    post("engine.unload");
    settle();
    FakeEngines::get().taken();

    // The engine's own result is appended to the description, and the engine is freed, so a later
    // load can begin afresh.
    FakeEngines::get().initResult = -1;
    post("engine.load", grammar("<rules>"));
    expectError(settle(), 9, "[KWS] engine initialize failed., detail:-1");
    EXPECT_EQ(FakeEngines::get().taken(), (Calls{"kws.param(6,0)", "kws.init(<rules>|" + resource_ + "|null|0)", "kws.free"}));
    FakeEngines::get().initResult = 0;

    // Reset can fail in two places. At load it is reached only with a scene marker, hence these
    // rules; at start dictation reaches it too. A failed start keeps the engine loaded, as the
    // last start shows by succeeding without a load.
    FakeEngines::get().resetResult = 2;
    post("engine.load", grammar("_SCENE_ID_"));
    expectError(settle(), 8, "[KWS] engine reset failed.");
    FakeEngines::get().resetResult = 0;
    post("engine.load", dictation(1));
    settle();
    FakeEngines::get().resetResult = 2;
    post("engine.start");
    expectError(settle(), 8, "[KWS] engine reset failed.");
    FakeEngines::get().resetResult = 0;
    post("engine.start");  // still loaded
    EXPECT_EQ(namesOf(settle()), Names{"kws.callback.begin"});
}

// The "item" array becomes results_recognition and the whole engine output is kept under
// origin_result. Type 1 marks a result on the way, type 4 a final one; a final result does not end
// decoding, since the following packages are decoded too.
TEST_F(KwsTest, ResultsBecomeDocuments) {
    decoding();
    const std::string grammarOut = R"({"content":{"item":["call","home"]},"score":3})";
    FakeEngines::get().kwsOutput = grammarOut;
    // 640 bytes are 320 samples of 16 bits, the count the engine is given.
    data(voicetest::ramp(640), false);
    std::vector<Got> got = settle();
    ASSERT_EQ(namesOf(got), Names{"kws.callback.data"});
    EXPECT_EQ(got[0].at("content.string").valueString(),
              R"({"results_recognition":["call","home"],"origin_result":{"content":{"item":["call","home"]},"score":3}})");
    EXPECT_EQ(got[0].at("type.int").valueInt(), 1);
    EXPECT_EQ(FakeEngines::get().taken(), Calls{"kws.decode(320)"});

    // Output that is not JSON leaves the previous result, sent again.
    FakeEngines::get().kwsOutput = "not json";
    data(voicetest::ramp(64), false);
    got = settle();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].at("content.string").valueString().find(R"({"results_recognition":["call","home"])"), 0u);

    // Final by the engine's own result (the dictation limit's 1001) or by the last flag.
    for (int result : {1001, 1}) {
        FakeEngines::get().decodeResult = result;
        // Content without an "item" gives an empty result list, not an error.
        FakeEngines::get().kwsOutput = R"({"content":{}})";
        data(voicetest::ramp(64), false);
        got = settle();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].at("content.string").valueString(), R"({"results_recognition":[],"origin_result":{"content":{}}})");
        EXPECT_EQ(got[0].at("type.int").valueInt(), 4);
    }
    // A failing decode raises no error here: the last flag still makes a final message.
    FakeEngines::get().decodeResult = -1;
    data("", true);  // no audio, still decoded as the end
    got = settle();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].at("type.int").valueInt(), 4);
    EXPECT_EQ(FakeEngines::get().taken(), (Calls{"kws.decode(32)", "kws.decode(32)", "kws.decode(32)", "kws.decode(0,last)"}));
    data("", false);  // nothing decoded; the last result again
    got = settle();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].at("type.int").valueInt(), 1);
    EXPECT_TRUE(FakeEngines::get().taken().empty());
}

// A last package with no result to send is an error, and the error stops decoding but keeps the
// engine loaded: the second start needs no new load. Dictation text becomes a list of one entry.
TEST_F(KwsTest, DictationTextAndFinalWithoutResult) {
    post("engine.load", dictation(1));
    post("engine.start");
    settle();
    data(voicetest::ramp(64), true);  // output is empty text: no result at all
    expectError(settle(), 12, "[KWS] failed to recognition.");
    data(voicetest::ramp(64), true);  // the error ended decoding
    EXPECT_TRUE(settle().empty());
    post("engine.start");
    settle();
    FakeEngines::get().kwsOutput = R"({"raw_text":"hello there"})";
    data(voicetest::ramp(64), true);
    std::vector<Got> got = settle();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].at("content.string").valueString(),
              R"({"results_recognition":["hello there"],"origin_result":{"raw_text":"hello there"}})");
    EXPECT_EQ(got[0].at("type.int").valueInt(), 4);
}

TEST_F(KwsTest, LifecycleEdges) {
    voicetest::LogCapture log(zqs::ZQS_LOG_LEVEL_ERROR);
    post("engine.unload");
    EXPECT_TRUE(settle().empty());
    decoding();
    // Start and load during decoding produce only a log line, no event, so an owner waiting for a
    // callback gets none.
    post("engine.start");
    post("engine.load", grammar("<other>"));
    EXPECT_TRUE(settle().empty());
    EXPECT_TRUE(log.contains("[KWS] engine is busy."));
    post("engine.stop");
    // After a stop even a last package is dropped without a result. The empty engine log covers
    // the refused start and load and the stop as well.
    data(voicetest::ramp(64), true);
    EXPECT_TRUE(settle().empty());
    EXPECT_TRUE(FakeEngines::get().taken().empty());
    // Unload, then load with the new parameters.
    post("engine.unload");
    post("engine.load", grammar("<other>"));
    EXPECT_EQ(namesOf(settle()), (Names{"kws.callback.unloaded", "kws.callback.loaded"}));
    EXPECT_EQ(FakeEngines::get().taken(), (Calls{"kws.free", "kws.param(6,0)", "kws.init(<other>|" + resource_ + "|null|0)"}));
    // A free that fails is reported, and the report frees once more.
    FakeEngines::get().freeResult = 5;
    post("engine.unload");
    expectError(settle(), 10, "[KWS] engine free failed.");
    EXPECT_EQ(FakeEngines::get().taken(), (Calls{"kws.free", "kws.free"}));
}

// Both managers report to the same probe, so settle() returns the events of either. The second
// load is refused before the engine sees a call; once the first manager unloads, the same load
// succeeds.
TEST_F(KwsTest, AnEngineInUseByAnotherManagerIsLeftAlone) {
    decoding();
    zqs_shared_ptr<EventManagerKWS> other = EventManagerKWS::newEventManager(context_, probe_);
    zqs::EventManagerWeak otherTarget = zqs::EventManagerPtr(other);
    post("engine.load", grammar("<other>"), nullptr, &otherTarget);
    expectError(settle(), 9, "[KWS] engine initialize failed., detail:-1");
    EXPECT_TRUE(FakeEngines::get().taken().empty());
    post("engine.unload");
    post("engine.load", grammar("<other>"), nullptr, &otherTarget);
    EXPECT_EQ(namesOf(settle()), (Names{"kws.callback.unloaded", "kws.callback.loaded"}));
    FakeEngines::get().taken();
    // No settle() comes between the release and the check: the free happens during the release
    // itself.
    other.releaseManagedPointer();  // frees the engine it owns
    EXPECT_EQ(FakeEngines::get().taken(), Calls{"kws.free"});
}

}  // namespace
