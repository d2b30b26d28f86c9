// One recognition of the recognition manager: start (engine choice by strategy, property
// class, endpoint, protocol, sample rate, the decoder's start map), busy and invalid starts,
// stop and cancel, the hand-over between engines, the long-speech pass change, and the audio
// road from the application to the engines in packages.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ASR/Common/Decoder/ASRRequestBuilder.h"
#include "ASR/Common/Decoder/ASRServerIP.h"
#include "asr_test_support.h"
#include "core/utility/PlatformPaths.h"
#include "core/utility/utilities.h"
#include "temp_dir.h"

namespace {

using namespace asrtest;
using zqs::Memory::zqs_shared_ptr;

// Drives the recognition manager from both ends: the tests post application commands and engine
// events, let the queues settle, then compare what reached the decoder, the chunk decoder, the
// recogniser and the application. Those records build up until clear() empties them, so a test
// clears them before the step it wants to judge alone. Configuration set with config() holds for
// later starts in the same test, and a recognition must have ended or been cancelled before the
// next start is accepted. Audio reaches an engine after its begin event has announced a package
// size and an encoder frame size; until then it stays queued.
class AsrSessionTest : public AsrHarness {
protected:
    std::vector<Got> engineStarts(const std::vector<Got>& got) { return namedIn(got, "engine.start"); }
    std::vector<Got> packages(const std::vector<Got>& got) { return namedIn(got, "engine.data"); }
    // Looks for the key before reading it, so a package without last.bool counts as not last.
    static bool isLast(const Got& g) { return g.has("last.bool") && g.at("last.bool").valueBool(); }
};

TEST_F(AsrSessionTest, TheDecoderStartsWithTheSessionsParameters) {
    config({{"asr_param_key_product_id.string", "1900"},
            {"asr_param_key_server_url.string", "https://asr.example/v2"},
            {"asr_param_key_chunk_key.string", "ck"},
            {"asr_param_key_chunk_param.string", "{\"query\":1}"},
            {"asr_param_key_txt.string", "user-text"},
            {"asr_param_key_bua.string", "bua"},
            {"asr_param_key_browser_user_agent.string", "agent"},
            {"asr_param_key_enable_feedback.bool", true},
            {"asr_param_key_compression_type.int", 3}});
    // start() also supplies network status 4, platform "linux" and app "app": none of them is
    // passed here, yet the decoder's map is expected to hold them.
    start({{"asr_param_key_sdk_version.string", "1.0"},
           {"asr_param_key_cok.string", "cookie"},
           {"asr_param_key_realtime_data.string", "rt"},
           {"asr_param_key_rsv.map<string,string>", zqs::param<zqs::TextPairs>(zqs::TextPairs{{"a", "b"}})}});
    std::vector<Got> starts = engineStarts(decGot_);
    ASSERT_EQ(starts.size(), 1u);
    const Got& s = starts[0];
    // The session's serial number is what later ties decoder events to this recognition, so the
    // decoder must be given the same one the manager reports.
    EXPECT_EQ(s.at("sn.string").valueString(), sn());
    EXPECT_EQ(s.at("net.int").valueInt(), 4);
    EXPECT_EQ(s.at("pdt.string").valueString(), "1900");
    EXPECT_EQ(s.at("ptc.string").valueString(), "1");
    EXPECT_EQ(s.at("platform.string").valueString(), "linux");
    EXPECT_EQ(s.at("app.string").valueString(), "app");
    EXPECT_TRUE(s.at("tok.zqs_shared_ptr<zqs_AccessToken>").valuePtr<zqs_shared_ptr<zqs::zqs_AccessToken>>());
    const zqs::PropertyList* list = s.at("prop_list.vector<TZQVoiceRecognitionProperty>").valuePtr<zqs::PropertyList>();
    ASSERT_TRUE(list);
    // No property list was configured, so the decoder gets a list of one entry, the default search
    // property.
    EXPECT_EQ(*list, zqs::PropertyList{zqs::ZQ_PROPERTY_DEFAULT_SEARCH});
    EXPECT_EQ(s.at("city_id.int").valueInt(), 1);
    EXPECT_FALSE(s.at("enable_contacts.bool").valueBool());
    EXPECT_TRUE(s.at("enable_server_vad.bool").valueBool());
    EXPECT_FALSE(s.at("disable_punc.bool").valueBool());
    EXPECT_EQ(s.at("punc_ext_mode.int").valueInt(), 0);
    EXPECT_TRUE(s.at("enable_early_returns.bool").valueBool());
    EXPECT_EQ(s.at("audio_encoding.int").valueInt(), 2);  // AMR becomes BV32 on network type 4
    const zqs::TextPairs* user = s.at("user_params.map<string,string>").valuePtr<zqs::TextPairs>();
    ASSERT_TRUE(user);
    // Of all the configured values, just the text lands in the user parameters, under the short
    // key "txt"; the others travel under keys of their own.
    EXPECT_EQ(*user, (zqs::TextPairs{{"txt", "user-text"}}));
    EXPECT_EQ(s.at("audio_sample_rate.int").valueInt(), 16000);
    EXPECT_EQ(s.at("audio_pkg_size.int").valueInt(), 160);
    EXPECT_EQ(s.at("server_url.string").valueString(), "https://asr.example/v2");
    // This key has no type suffix, unlike its neighbours, and has to be looked up exactly as
    // written.
    EXPECT_EQ(s.at("browser_user_agent").valueString(), "agent");
    EXPECT_EQ(s.at("bua.string").valueString(), "bua");
    EXPECT_EQ(s.at("cok.string").valueString(), "cookie");
    EXPECT_FALSE(s.has("pu.string"));
    const zqs::TextPairs* reserved = s.at("rsv.map<string,string>").valuePtr<zqs::TextPairs>();
    ASSERT_TRUE(reserved);
    EXPECT_EQ(*reserved, (zqs::TextPairs{{"a", "b"}}));
    // The application's version "1.0" is joined to the core's version by a colon. Without an SDK
    // version the whole entry is left out, as the next test shows.
    EXPECT_EQ(s.at("ver.string").valueString(), "1.0:Core_3.0.0");
    EXPECT_EQ(s.at("chunk_key.string").valueString(), "ck");
    EXPECT_EQ(s.at("chunk_param.string").valueString(), "{\"query\":1}");
    EXPECT_EQ(s.at("asr_param_key_realtime_data.string").valueString(), "rt");
    EXPECT_TRUE(s.at("asr_param_key_enable_feedback.bool").valueBool());
    // Not configured here, but still present with the value false, so at() finds it.
    EXPECT_FALSE(s.at("asr_param_key_enable_long_speech.bool").valueBool());

    // The microphone began: status 0 names the device, the serial number and the network.
    std::vector<Got> began = status(0);
    ASSERT_EQ(began.size(), 1u);
    EXPECT_EQ(began[0].at("cb.asr.result.string").valueString(),
              "cuid=" + zqs::UUIDFactory::getIdentity() + "&sn=" + sn() + "&nettype=4");
    // With the chunk option off and the default strategy, one online decoder does the work;
    // neither of the other engines may receive a message.
    EXPECT_TRUE(chunkGot_.empty());
    EXPECT_TRUE(kwsGot_.empty());
}

TEST_F(AsrSessionTest, MissingPlatformAndAppAreLoggedAndLeftOut) {
    voicetest::LogCapture log(zqs::ZQS_LOG_LEVEL_ERROR);
    // Posts the bare command instead of calling start(), which would fill in the platform, the app
    // and the network status.
    post(zqs::ASR_CMD_START, {});
    settle();
    std::vector<Got> starts = engineStarts(decGot_);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_FALSE(starts[0].has("platform.string"));
    EXPECT_FALSE(starts[0].has("app.string"));
    EXPECT_FALSE(starts[0].has("ver.string"));
    // A missing network status is sent as 0, whereas a missing platform or app name leaves its key
    // out. The start goes ahead in both situations.
    EXPECT_EQ(starts[0].at("net.int").valueInt(), 0);
    EXPECT_TRUE(log.contains("[ASR:]set decoder params missing platform."));
    EXPECT_TRUE(log.contains("[ASR:]set decoder params missing app name."));
}

// Walks a table of strategy, recogniser type, rate code, network and chunk option, and checks
// which engines get a start message and at which rate the online one works.
TEST_F(AsrSessionTest, StrategyChoosesTheEnginesAndTheSampleRate) {
    struct Case {
        int strategy, engineType, rateCode, network;
        bool productId, chunk;
        bool dec, kws, chunkDec;
        int rate;
    } cases[] = {
        {0, 2, 0, 1, true, false, true, false, false, 8000},
        {0, 2, 0, 2, true, false, true, false, false, 16000},
        {0, 2, 1, 4, true, false, true, false, false, 8000},
        {0, 2, 0, 4, true, true, false, false, true, 16000},
        {1, 2, 0, 1, false, false, false, true, false, 16000},  // offline only, also without a product id
        {2, 2, 0, 1, true, false, true, false, false, 16000},
        {3, 2, 0, 1, true, false, false, true, false, 16000},
        {4, 2, 0, 1, true, false, true, true, false, 16000},
        {4, 1, 0, 1, true, false, true, false, false, 16000},  // as strategy 2
        {9, 2, 0, 1, true, false, true, true, false, 16000},   // any other value: both
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "strategy " << c.strategy << " type " << c.engineType << " net "
                                        << c.network);
        clear();
        zqs::ParamMap entries{{"asr_param_key_strategy.int", c.strategy},
                              {"kws_param_key_type.int", c.engineType},
                              {"asr_param_key_sample_rate.int", c.rateCode},
                              {"asr_param_key_chunk_enable.bool", c.chunk},
                              {"asr_param_key_product_id.string", c.productId ? "1900" : ""}};
        config(entries);
        start({{"asr_param_key_network_status.int", c.network}});
        EXPECT_EQ(engineStarts(decGot_).size(), c.dec ? 1u : 0u);
        EXPECT_EQ(engineStarts(chunkGot_).size(), c.chunkDec ? 1u : 0u);
        EXPECT_EQ(engineStarts(kwsGot_).size(), c.kws ? 1u : 0u);
        // The rate is read from whichever online decoder the row expects. For strategy 1 the list
        // is empty and the check is skipped, so that row's 16000 is not compared with anything.
        std::vector<Got> online = engineStarts(c.chunkDec ? chunkGot_ : decGot_);
        if (!online.empty()) {
            EXPECT_EQ(online[0].at("audio_sample_rate.int").valueInt(), c.rate);
        }
        if (c.kws) {
            // The recogniser gets the start message itself.
            EXPECT_EQ(engineStarts(kwsGot_)[0].at("asr_param_key_platform.string").valueString(), "linux");
        }
        EXPECT_EQ(params().at("mic_sample_rate.int").valueInt(), 16000);  // the microphone records 16 kHz
        // The running recognition has to be ended here, or the next round's start would be refused
        // as busy.
        post(zqs::ASR_CMD_CANCEL);
        settle();
    }
}

// Checks how the product id, server address and protocol number sent to the decoder follow from
// the first property, the configured product id, the language, the protocol setting and the NLU
// switch.
TEST_F(AsrSessionTest, PropertyClassChoosesProductEndpointAndProtocol) {
    // The hosts are set before the table is built, because its url column calls the server
    // functions at that moment. The settings are static and outlive the test, hence the reset at
    // the end.
    zqs::ASRServerSettings::setSearchHost("search.example");
    zqs::ASRServerSettings::setMusicHost("music.example");
    zqs::ASRServerSettings::setOpenApiHost("open.example");
    struct Case {
        std::vector<int> properties;
        const char* productId;
        int language, protocol;
        bool nlu;
        std::string pdt, url, ptc;
    } cases[] = {
        {{10009}, "1900", 0, 0, false, "1900", zqs::ASR_MUSIC_SERVER(), "1000"},
        {{10009}, "", 0, 0, false, "1536", zqs::ASR_OPENAPI_SERVER(), "1000"},
        {{10010}, "1900", 0, 0, false, "1900", zqs::ASR_SHAKE_SERVER(), "305"},
        {{20000}, "1900", 0, 0, false, "1900", zqs::ASR_INPUT_SERVER(), "101"},
        {{20000}, "", 0, 0, false, "1537", zqs::ASR_OPENAPI_SERVER(), "101"},
        {{20000}, "", 2, 0, false, "1737", zqs::ASR_OPENAPI_SERVER(), "101"},
        {{10005}, "", 1, 0, false, "1636", zqs::ASR_OPENAPI_SERVER(), "1"},
        {{10005}, "", 3, 0, false, "1836", zqs::ASR_OPENAPI_SERVER(), "1"},
        {{10005}, "", 7, 0, false, "1536", zqs::ASR_OPENAPI_SERVER(), "1"},
        {{10005}, "1900", 0, 0, true, "1900", zqs::ASR_SEARCH_SERVER(), "305"},
        {{10005, 10060}, "1900", 0, 0, false, "1900", zqs::ASR_SEARCH_SERVER(), "1"},
        {{10009}, "1900", 0, 302, false, "1900", zqs::ASR_MUSIC_SERVER(), "302"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "first property " << c.properties[0] << " pid '" << c.productId << "'");
        clear();
        config({{"asr_param_key_property_list.vector<int>", zqs::param<std::vector<int>>(c.properties)},
                {"asr_param_key_product_id.string", c.productId},
                {"asr_param_key_language.int", c.language},
                {"asr_param_key_protocol.int", c.protocol},
                {"asr_param_key_enable_nlu.bool", c.nlu}});
        start();
        std::vector<Got> starts = engineStarts(decGot_);
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].at("pdt.string").valueString(), c.pdt);
        EXPECT_EQ(starts[0].at("server_url.string").valueString(), c.url);
        EXPECT_EQ(starts[0].at("ptc.string").valueString(), c.ptc);
        post(zqs::ASR_CMD_CANCEL);
        settle();
    }
    // Puts the shared host settings back, so that tests running later in the same process do not
    // see the example hosts.
    zqs::ASRServerSettings::setSearchHost("");
    zqs::ASRServerSettings::setMusicHost("");
    zqs::ASRServerSettings::setOpenApiHost("");
}

TEST_F(AsrSessionTest, AnInvalidPropertyListEndsTheStartBeforeTheMicrophone) {
    // Property 10005 may stand with 10060, as a row of the previous test shows, but not with
    // 10009.
    config({{"asr_param_key_property_list.vector<int>", zqs::param<std::vector<int>>({10005, 10009})}});
    start();
    ASSERT_EQ(statusList(), std::vector<int>{8});
    const Got error = status(8)[0];
    EXPECT_EQ(error.at("cb.error.domain.int16_t").valueInt16(), 40);
    // The domain, 40, is told in an entry of its own and is also encoded into the code together
    // with the error number 2.
    EXPECT_EQ(error.at("cb.error.code.int16_t").valueInt(), zqs::encode_error(40, 2));
    EXPECT_EQ(error.at("cb.error.desc.string").valueString(), "ASR: property list invalid");
    // Even a start that fails at once has its serial number, so the application can tell which
    // attempt the error belongs to.
    EXPECT_EQ(error.at("cb.error.sn.string").valueString(), sn());
    EXPECT_TRUE(decGot_.empty());
    // The microphone's sample rate is written to the parameters on a successful start; its absence
    // shows that the start stopped before that step.
    EXPECT_FALSE(params().count("mic_sample_rate.int"));
    EXPECT_FALSE(Peer::running(*asr_));

    // The recognition has ended: a valid list starts the next one.
    clear();
    config({{"asr_param_key_property_list.vector<int>", zqs::param<std::vector<int>>({10009})}});
    start();
    EXPECT_EQ(statusList(), std::vector<int>{0});
    EXPECT_EQ(engineStarts(decGot_).size(), 1u);
}

TEST_F(AsrSessionTest, ASecondStartIsBusyAndTheFirstGoesOn) {
    start();
    // Copied before the second start, to prove below that the refused start did not replace the
    // running session's number.
    const std::string first = sn();
    clear();
    start();
    ASSERT_EQ(statusList(), std::vector<int>{8});
    const Got error = status(8)[0];
    EXPECT_EQ(error.at("cb.error.code.int16_t").valueInt(), zqs::encode_error(40, 4095));
    EXPECT_EQ(error.at("cb.error.desc.string").valueString(), "ASR: engine is busy.");
    // The busy error carries the serial number of the recognition that is still running, since the
    // refused start gets none of its own.
    EXPECT_EQ(error.at("cb.error.sn.string").valueString(), first);
    EXPECT_EQ(sn(), first);
    // The refused start must leave the decoder alone: neither a second engine.start nor a cancel
    // of the recognition in progress.
    EXPECT_TRUE(decGot_.empty());
    EXPECT_TRUE(Peer::running(*asr_));
}

TEST_F(AsrSessionTest, StopOnceThenCancelSendsStatusSevenOnce) {
    start();
    clear();
    post(zqs::ASR_CMD_STOP);
    // Both stops are queued before anything settles; the second finds the recognition already
    // stopping and must not reach the decoder again.
    post(zqs::ASR_CMD_STOP);
    settle();
    EXPECT_EQ(namesOf(decGot_), std::vector<std::string>{"engine.stop"});
    clear();
    // A stop does not end the recognition, so a cancel still takes effect after it. The real-time
    // data given with the cancel is passed on to the decoder.
    post(zqs::ASR_CMD_CANCEL, {{"asr_param_key_realtime_data.string", "rt"}});
    post(zqs::ASR_CMD_CANCEL);
    settle();
    EXPECT_EQ(statusList(), std::vector<int>{7});
    std::vector<Got> cancels = namedIn(decGot_, "engine.cancel");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_TRUE(cancels[0].at("user_cancel_bool").valueBool());
    EXPECT_EQ(cancels[0].at("asr_param_key_realtime_data.string").valueString(), "rt");
    EXPECT_TRUE(kwsGot_.empty());  // no recogniser in this recognition
}

// Cancels without a stop beforehand, while the microphone is still open. The application must
// still hear status 7 once, not once per part that was shut down.
TEST_F(AsrSessionTest, CancelWhileRecordingIsToldByTheMicrophoneOnce) {
    start();
    clear();
    post(zqs::ASR_CMD_CANCEL);
    settle();
    EXPECT_EQ(statusList(), std::vector<int>{7});
    std::vector<Got> cancels = namedIn(decGot_, "engine.cancel");
    ASSERT_EQ(cancels.size(), 1u);
    // The cancel carried no real-time data, so the key is left out rather than sent empty.
    EXPECT_FALSE(cancels[0].has("asr_param_key_realtime_data.string"));
    // After the end nothing more is cancelled or told.
    clear();
    post(zqs::ASR_CMD_CANCEL);
    post(zqs::ASR_CMD_STOP);
    settle();
    EXPECT_TRUE(callbacks_.empty());
    EXPECT_TRUE(decGot_.empty());
}

// Finish events come from the voice activity detector, the microphone, the decoder and the
// recogniser. An ending error must reach the application with its code and text unchanged, and the
// manager must be idle afterwards.
TEST_F(AsrSessionTest, FinishEventsWithAnErrorEndTheRecognition) {
    struct Case {
        const char* name;
        int error;
        bool ends;
    } cases[] = {
        {"vad.callback.finish", zqs::encode_error(20, 2), true},
        {"mic.callback.finish", zqs::encode_error(10, 3), true},
        {"mic.callback.finish", 2, false},
        {"vad.callback.finish", 0, false},
        {"dec.callback.finish", zqs::encode_error(30, 4), true},
        {"kws.callback.finish", zqs::encode_error(34, 12), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        // Strategy 1 makes the recogniser the sole engine for the "kws" case, and strategy 0 does
        // so for the decoder. An engine's error ends the recognition at once just when no other
        // engine is left to carry on.
        config({{"asr_param_key_strategy.int", c.name[0] == 'k' ? 1 : 0}});
        start();
        clear();
        post(c.name, {{"error.int32_t", c.error}, {"desc.string", "what failed"}});
        settle();
        if (c.ends) {
            ASSERT_EQ(statusList(), std::vector<int>{8});
            EXPECT_EQ(status(8)[0].at("cb.error.code.int16_t").valueInt(), c.error);
            EXPECT_EQ(status(8)[0].at("cb.error.desc.string").valueString(), "what failed");
            EXPECT_FALSE(Peer::running(*asr_));
        } else {
            EXPECT_TRUE(callbacks_.empty());
            EXPECT_TRUE(Peer::running(*asr_));
        }
        // Needed for the cases that keep running; after an ended recognition the cancel has no
        // effect.
        post(zqs::ASR_CMD_CANCEL);
        settle();
    }
}

TEST_F(AsrSessionTest, VoiceActivityFinishIsIgnoredOnceTheDecoderAnswered) {
    start();
    // The partial result makes the difference: the same detector error, encode_error(20, 2), ends
    // a recognition in the test above, where the decoder had not answered yet.
    decResult(zqs::ASR_RESPONSE_PARTIAL, 0, "hel");
    clear();
    post("vad.callback.finish", {{"error.int32_t", zqs::encode_error(20, 2)}, {"desc.string", "VAD detect: no speech."}});
    settle();
    EXPECT_TRUE(callbacks_.empty());
    EXPECT_TRUE(Peer::running(*asr_));
}

TEST_F(AsrSessionTest, ADecoderErrorHandsTheSameAudioToTheRecogniser) {
    // Strategy 2 starts with the online decoder alone and keeps the recogniser in reserve. The
    // packages already sent must therefore be kept as well, or the recogniser would miss the
    // beginning of the speech.
    config({{"asr_param_key_strategy.int", 2}});
    start();
    begin();
    const std::string audio = voicetest::ramp(5120);
    speech(audio);
    ASSERT_EQ(packages(decGot_).size(), 2u);
    EXPECT_TRUE(kwsGot_.empty());
    clear();
    // An error in the decoder's result, not a finish event, triggers the hand-over here.
    decResult(zqs::ASR_RESPONSE_ERROR, 0, "", -3001);
    // No error for the application: the recogniser starts with the start message.
    EXPECT_TRUE(callbacks_.empty());
    ASSERT_EQ(namesOf(kwsGot_), std::vector<std::string>{"engine.start"});
    EXPECT_EQ(kwsGot_[0].at("asr_param_key_app.string").valueString(), "app");
    // On its begin it gets the kept packages first, then the new audio.
    clear();
    // The third argument makes the begin come from the recogniser. It has to announce its sizes
    // before the kept audio can be fed to it.
    begin(2560, 320, true);
    speech(voicetest::ramp(2560, 2), true);
    std::vector<Got> fed = packages(kwsGot_);
    ASSERT_EQ(fed.size(), 3u);
    EXPECT_EQ(fed[0].data + fed[1].data, audio);
    EXPECT_EQ(fed[2].data, voicetest::ramp(2560, 2));
    EXPECT_TRUE(isLast(fed[2]));
    // The failed decoder is out of the recognition and must not receive the audio that arrives
    // after the hand-over.
    EXPECT_TRUE(decGot_.empty());
    // Its finish, as the last engine, ends the recognition.
    clear();
    postFrom(kws_, "kws.callback.finish", {{"error.int32_t", zqs::encode_error(34, 12)}, {"desc.string", "x"}});
    settle();
    EXPECT_EQ(statusList(), std::vector<int>{8});
}

TEST_F(AsrSessionTest, WithBothEnginesEveryPackageGoesToBothAndAFinishOnlyDropsOne) {
    config({{"asr_param_key_strategy.int", 4}});
    start();
    begin();
    // 3000 bytes marked last make two packages: a full one and the padded rest. Comparing the
    // second of each engine shows that both get the same tail, padding included.
    speech(voicetest::ramp(3000), true);
    ASSERT_EQ(packages(decGot_).size(), 2u);
    ASSERT_EQ(packages(kwsGot_).size(), 2u);
    EXPECT_EQ(packages(decGot_)[1].data, packages(kwsGot_)[1].data);
    clear();
    // The recogniser is still working, so the decoder's error is kept from the application. The
    // recogniser's finish, with no engine left, is the one that is told as status 8.
    postFrom(dec_, "dec.callback.finish", {{"error.int32_t", zqs::encode_error(30, 4)}, {"desc.string", "x"}});
    settle();
    EXPECT_TRUE(callbacks_.empty());
    EXPECT_TRUE(kwsGot_.empty());
    postFrom(kws_, "kws.callback.finish", {{"error.int32_t", zqs::encode_error(34, 12)}, {"desc.string", "y"}});
    settle();
    EXPECT_EQ(statusList(), std::vector<int>{8});
}

// Feeds speech in pieces of various sizes and checks that the package borders follow the announced
// 2560 and 320 bytes, not the borders of the pieces.
TEST_F(AsrSessionTest, PackagesAreCutByTheAnnouncedSizes) {
    struct Piece {
        int bytes;
        bool last;
    };
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        std::vector<int> lengths;  // of the packages, the last one carries last.bool
        bool ends;
    } cases[] = {
        {"one piece marked last", {{5000, true}}, {2560, 2560}, true},
        {"an empty end after whole packages", {{2560, false}, {0, true}}, {2560, 0}, true},
        {"pieces add up", {{1000, false}, {2000, false}, {0, true}}, {2560, 640}, true},
        {"no end yet", {{1000, false}, {2000, false}}, {2560}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        start();
        begin(2560, 320);
        std::string all;
        int seed = 1;
        for (const Piece& p : c.pieces) {
            // A different seed for each piece gives it different bytes, so swapped or repeated
            // pieces would show up in the comparison.
            std::string bytes = voicetest::ramp(static_cast<size_t>(p.bytes), seed++);
            all += bytes;
            speech(bytes, p.last);
        }
        std::vector<Got> fed = packages(decGot_);
        ASSERT_EQ(fed.size(), c.lengths.size());
        std::string joined;
        for (size_t i = 0; i < fed.size(); ++i) {
            EXPECT_EQ(fed[i].length, c.lengths[i]) << i;
            EXPECT_EQ(isLast(fed[i]), c.ends && i + 1 == fed.size()) << i;
            joined += fed[i].data;
        }
        // The audio in order, then (at the end) zeros up to a whole frame.
        const size_t common = std::min(all.size(), joined.size());
        EXPECT_EQ(joined.substr(0, common), all.substr(0, common));
        if (c.ends) {
            EXPECT_GE(joined.size(), all.size());
            EXPECT_EQ(joined.substr(common), std::string(joined.size() - common, '\0'));
        }
        post(zqs::ASR_CMD_CANCEL);
        settle();
    }
}

// Audio that arrives before the begin event is queued, and the order of speech, sentence end and
// announcement must not change what is fed.
TEST_F(AsrSessionTest, SpeechBeforeTheEnginesBeginWaitsForTheSizes) {
    start();
    speech(voicetest::ramp(3000));
    speech(voicetest::ramp(2000, 2), true);
    EXPECT_TRUE(packages(decGot_).empty());
    // The sizes arrive after the sentence ended: it is fed whole, its end included.
    begin(2560, 320);
    std::vector<Got> fed = packages(decGot_);
    ASSERT_EQ(fed.size(), 2u);
    // 3000 + 2000 bytes are cut as one run of 5000: a package of 2560, then the remaining 2440
    // followed by 120 zeros, which the substr leaves out.
    EXPECT_EQ(fed[0].data + fed[1].data.substr(0, 2440), voicetest::ramp(3000) + voicetest::ramp(2000, 2));
    EXPECT_TRUE(isLast(fed[1]));
    // A second announcement changes nothing.
    clear();
    begin(640, 160);
    speech(voicetest::ramp(2560, 3));
    EXPECT_TRUE(packages(decGot_).empty());  // the next sentence waits while the first is recognised
    // The first sentence stays in the queue until its result arrives, so it is counted along with
    // the new one.
    EXPECT_EQ(Peer::sentences(*asr_), 2u);
}

TEST_F(AsrSessionTest, UnusableAnnouncedSizesFeedNothing) {
    // In turn: no package size, no frame size, a negative package, a package smaller than one
    // frame, and a package of 1073741824 bytes. The speech is marked last, so usable sizes would
    // have produced at least one package.
    for (auto sizes : std::vector<std::pair<int, int>>{{0, 320}, {2560, 0}, {-2560, 320}, {320, 640}, {1 << 30, 320}}) {
        clear();
        start();
        begin(sizes.first, sizes.second);
        speech(voicetest::ramp(4000), true);
        EXPECT_TRUE(packages(decGot_).empty()) << sizes.first << "/" << sizes.second;
        post(zqs::ASR_CMD_CANCEL);
        settle();
    }
}

TEST_F(AsrSessionTest, ASentenceQueueTakesAtMostSixtySeconds) {
    start();
    // 60 seconds at 16000 samples of 2 bytes are 1920000 bytes. Exactly that much is accepted; the
    // next single sample of 2 bytes goes over the limit and ends the recognition.
    const std::string minute(16000 * 2 * 60, '\1');
    speech(minute);  // no sizes yet: everything stays queued
    EXPECT_TRUE(callbacks_.empty() || statusList() == std::vector<int>{0});
    clear();
    speech(std::string(2, '\2'));
    ASSERT_EQ(statusList(), std::vector<int>{8});
    EXPECT_EQ(status(8)[0].at("cb.error.code.int16_t").valueInt(), zqs::encode_error(40, 3));
    EXPECT_EQ(status(8)[0].at("cb.error.desc.string").valueString(), "Failed to queue audio, error code: -2");
    EXPECT_FALSE(Peer::running(*asr_));
}

// Takes the whole road: audio is pushed as the application does it, rather than put in as detected
// speech, so the microphone and voice activity managers both handle it before it is cut into
// packages.
TEST_F(AsrSessionTest, PushedAudioRunsThroughMicrophoneAndVoiceActivityToTheDecoder) {
    start();
    begin(5120, 160);
    clear();
    const std::string audio = voicetest::ramp(3 * 2560);
    for (int i = 0; i < 3; ++i) postData(zqs::ASR_CMD_PUSH_AUDIO, audio.substr(static_cast<size_t>(i) * 2560, 2560));
    settle();
    post(zqs::ASR_CMD_STOP);
    settle();
    std::vector<Got> fed = packages(decGot_);
    // 7680 bytes at 5120 per package give one full package and a rest of 2560. That is 16 whole
    // frames of 160, so no zeros are added and the joined packages equal the audio exactly.
    ASSERT_EQ(fed.size(), 2u);
    EXPECT_EQ(fed[0].data + fed[1].data, audio);
    EXPECT_TRUE(isLast(fed[1]));
    // Every microphone package is also told to the application, with its level.
    std::vector<Got> pieces = status(3);
    std::string told;
    for (const Got& g : pieces) told += g.data;
    EXPECT_EQ(told, audio);
    std::vector<int> seen = statusList();
    auto at = [&](int s) { return std::find(seen.begin(), seen.end(), s) - seen.begin(); };
    // For a status that was not sent, at() returns the size of the list, which would let the order
    // check below pass. This makes sure that speech was really reported.
    ASSERT_NE(at(1), static_cast<long>(seen.size()));
    EXPECT_LT(at(3), at(1));  // speech begins with the first package the detector saw
    EXPECT_EQ(status(2).size(), 1u);
    EXPECT_EQ(status(15).size(), 1u);
    EXPECT_FALSE(status(6).empty());
    // The microphone's end and the application's stop belong to the same recognition, yet the
    // decoder must be told to stop just once.
    EXPECT_EQ(namedIn(decGot_, "engine.stop").size(), 1u);
}

TEST_F(AsrSessionTest, NarrowbandRecordingIsHalvedBeforeItIsQueued) {
    config({{"asr_param_key_sample_rate.int", 1}});
    start();
    begin(1280, 160);
    clear();
    // 1280 samples are 2560 bytes at the microphone's 16 kHz. Halving the rate leaves 640 samples,
    // or 1280 bytes, which is also a whole number of 160-byte frames, so padding cannot change the
    // total.
    postData(zqs::ASR_CMD_PUSH_AUDIO, voicetest::pcm(std::vector<int16_t>(1280, 1000)));
    settle();
    post(zqs::ASR_CMD_STOP);
    settle();
    int total = 0;
    // Adds up the lengths instead of counting packages, because the end may come in a package of
    // its own with no audio.
    for (const Got& g : packages(decGot_)) total += g.length;
    EXPECT_EQ(total, 1280);
}

// In long speech a final result closes one pass and not the recognition: the manager cancels the
// decoder, takes a new serial number and starts the decoder again for the next sentence.
TEST_F(AsrSessionTest, LongSpeechStartsAPassPerSentence) {
    config({{"asr_param_key_enable_long_speech.bool", true}});
    start();
    begin(2560, 320);
    const std::string firstSn = sn();
    EXPECT_TRUE(engineStarts(decGot_)[0].at("asr_param_key_enable_long_speech.bool").valueBool());
    speech(voicetest::ramp(2560), true);
    // The second sentence ends while the first is still recognised: it waits.
    speech(voicetest::ramp(3000, 2), true);
    clear();
    decResult(zqs::ASR_RESPONSE_FINAL, 3, "{\"results_recognition\":[\"one\"]}");
    // The result alone is told. No end status may follow, since the recognition goes on with the
    // next pass.
    EXPECT_EQ(statusList(), std::vector<int>{5});
    // The pass ends; the next one has a new serial number and gets the waiting sentence whole.
    EXPECT_NE(sn(), firstSn);
    ASSERT_GE(decGot_.size(), 2u);
    // The cancel of the old pass must come before the new start, or it would hit the pass that has
    // just begun.
    EXPECT_EQ(decGot_[0].name, "engine.cancel");
    std::vector<Got> starts = engineStarts(decGot_);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].at("sn.string").valueString(), sn());
    std::vector<Got> fed = packages(decGot_);
    ASSERT_EQ(fed.size(), 2u);
    // No second begin is posted, so the sizes announced in the first pass still apply: 3000 bytes
    // become 2560 plus 440, padded to 640.
    EXPECT_EQ(fed[0].data + fed[1].data.substr(0, 440), voicetest::ramp(3000, 2));
    EXPECT_TRUE(isLast(fed[1]));
    EXPECT_TRUE(Peer::running(*asr_));
    // After a stop, the end of the last pass ends the recognition with status 16.
    post(zqs::ASR_CMD_STOP);
    settle();
    clear();
    decResult(zqs::ASR_RESPONSE_CHUNK_END, 0, "");
    // The chunk end is told first as status 13; status 16 then closes the long speech as a whole.
    EXPECT_EQ(statusList(), (std::vector<int>{13, 16}));
    EXPECT_FALSE(Peer::running(*asr_));
}

// A restart from the final result's notice: the old session's chunk end, a late error or
// announcement is still queued behind the new start. Each is dropped; the new session is fed
// and ends with its own notice.
TEST_F(AsrSessionTest, AnEarlierSessionsDecoderEventsAreDroppedAfterANewStart) {
    // Wraps a result record in the shared pointer type that the decoder's data event carries.
    auto result = [](int kind, int resType, const std::string& text) {
        zqs_shared_ptr<zqs::ASRResult> record(new zqs::ASRResult());
        record->_response_type = kind;
        record->_res_type = resType;
        record->_result = text;
        return zqs::param<zqs_shared_ptr<zqs::ASRResult>>(record);
    };
    const char kResult[] = "result.zqs_shared_ptr<ASRResult>";
    const char kSession[] = "session_sn.string";
    struct Case {
        const char* what;
        const char* name;
        zqs::ParamMap entries;
    } cases[] = {
        {"chunk end", "dec.callback.data", {{kResult, result(zqs::ASR_RESPONSE_CHUNK_END, 0, "")}}},
        {"final result", "dec.callback.data",
         {{kResult, result(zqs::ASR_RESPONSE_CHUNK_FINAL, 3, "{\"results_recognition\":[\"old\"]}")}}},
        {"partial result", "dec.callback.data", {{kResult, result(zqs::ASR_RESPONSE_PARTIAL, 1, "old")}}},
        {"error", "dec.callback.finish", {{"error.int32_t", zqs::encode_error(30, 4)}, {"desc.string", "old"}}},
        {"announcement", "dec.callback.begin", {{"audio_package_size.int", 640}, {"encoder_frame_size.int", 320}}},
        {"feedback line", "dec.callback.log", {{"log.string", "old"}}},
    };
    config({{"asr_param_key_chunk_enable.bool", true}, {"asr_param_key_enable_feedback.bool", true}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        const std::string first = sn();
        clear();
        postFrom(chunk_, "dec.callback.begin",
                 {{"audio_package_size.int", 2560}, {"encoder_frame_size.int", 320}, {kSession, first}});
        postFrom(chunk_, "dec.callback.data",
                 {{kResult, result(zqs::ASR_RESPONSE_CHUNK_FINAL, 3, "{\"results_recognition\":[\"hi\"]}")},
                  {kSession, first}});
        settle();
        // The final result has been told, but the chunk end has not come, so the first session is
        // still open when the application restarts.
        ASSERT_EQ(statusList(), std::vector<int>{5});
        // The application restarts from the final result's notice.
        post(zqs::ASR_CMD_CANCEL);
        start();
        const std::string second = sn();
        ASSERT_NE(second, first);
        // The new session gets its sizes before the stale event arrives, so that a wrongly
        // accepted announcement of 640 would be seen in the packages below.
        postFrom(chunk_, "dec.callback.begin",
                 {{"audio_package_size.int", 2560}, {"encoder_frame_size.int", 320}, {kSession, second}});
        settle();
        clear();
        zqs::ParamMap stale = c.entries;
        stale[kSession] = first;
        postFrom(chunk_, c.name, stale);
        settle();
        EXPECT_TRUE(callbacks_.empty());
        EXPECT_TRUE(Peer::running(*asr_));
        // A stale error or chunk end that slipped through would end the new session and cancel its
        // decoder.
        EXPECT_TRUE(namedIn(chunkGot_, "engine.cancel").empty());
        // The new session is fed in its own package size.
        speech(voicetest::ramp(5000), true);
        std::vector<Got> fed = packages(chunkGot_);
        // 5000 bytes at 2560 make two packages; at the stale 640 they would make eight.
        ASSERT_EQ(fed.size(), 2u);
        EXPECT_EQ(fed[0].length, 2560);
        EXPECT_TRUE(isLast(fed[1]));
        clear();
        postFrom(chunk_, "dec.callback.data",
                 {{kResult, result(zqs::ASR_RESPONSE_CHUNK_FINAL, 3, "{\"results_recognition\":[\"new\"]}")},
                  {kSession, second}});
        postFrom(chunk_, "dec.callback.data", {{kResult, result(zqs::ASR_RESPONSE_CHUNK_END, 0, "")}, {kSession, second}});
        settle();
        ASSERT_EQ(statusList(), (std::vector<int>{5, 13}));
        // Status 13 carries the serial number of the session that ended, here the new one.
        EXPECT_EQ(status(13)[0].at("cb.asr.result.string").valueString(), second);
        EXPECT_FALSE(Peer::running(*asr_));
        EXPECT_EQ(namedIn(chunkGot_, "engine.cancel").size(), 1u);
    }
}

// A restart while the earlier recognition's microphone and voice-activity managers still
// have its work queued (a package pushed just before, the recording's end after a stop, the
// detector's end of a last package already handed to it): what they send after the new
// start is the earlier session's. The new session neither hears it nor ends by it, and is
// fed its own audio only.
TEST_F(AsrSessionTest, AnEarlierSessionsMicrophoneAndVoiceActivityEventsAreDroppedAfterANewStart) {
    // The two sessions push different bytes, so the audio fed at the end shows which of them it
    // came from.
    const std::string earlier = voicetest::ramp(2560);
    const std::string own = voicetest::ramp(2560, 3);
    struct Case {
        const char* what;
        std::function<void()> before_restart;
    } cases[] = {
        {"a package pushed", [&] { postData(zqs::ASR_CMD_PUSH_AUDIO, earlier); }},
        {"a stop", [&] { post(zqs::ASR_CMD_STOP); }},
        {"the recording's last package", [&] { postFrom(owner_, "mic.callback.data", {{"last.bool", true}}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        begin();
        postData(zqs::ASR_CMD_PUSH_AUDIO, earlier);
        settle();
        // Speech must already have been detected in the first session, so that its detector has a
        // sentence open when the restart comes.
        ASSERT_EQ(status(1).size(), 1u);
        // Posted at once on the context's thread, as the application restarts from a notice
        // there: the earlier managers' answers to what came first are queued behind the new
        // start, whatever the speed of the threads.
        ownerRaw_->runOnContext([&] {
            c.before_restart();
            post(zqs::ASR_CMD_CANCEL);
            // Posts the command with its parameters directly: start() lets the queues settle,
            // which would give the earlier session's events time to arrive before the restart is
            // complete.
            post(zqs::ASR_CMD_START, {{"asr_param_key_network_status.int", 4},
                                      {"asr_param_key_platform.string", std::string("linux")},
                                      {"asr_param_key_app.string", std::string("app")}});
        });
        settle();
        clear();
        settle();
        EXPECT_TRUE(Peer::running(*asr_));
        for (int s : {1, 2, 3, 15}) EXPECT_TRUE(status(s).empty()) << "status " << s;
        EXPECT_TRUE(namedIn(decGot_, "engine.stop").empty());
        // The new session hears its own speech, ends by its own end and is fed nothing else.
        begin();
        postData(zqs::ASR_CMD_PUSH_AUDIO, own);
        settle();
        post(zqs::ASR_CMD_STOP);
        settle();
        EXPECT_EQ(status(1).size(), 1u);
        EXPECT_EQ(status(2).size(), 1u);
        std::string fed;
        for (const Got& g : packages(decGot_)) fed += g.data;
        // Compared as a bool, so that a failure prints the two sizes instead of thousands of raw
        // bytes.
        EXPECT_TRUE(fed == own) << fed.size() << " bytes fed, " << own.size() << " of its own";
        post(zqs::ASR_CMD_CANCEL);
        settle();
        clear();
    }
}

TEST_F(AsrSessionTest, RawAudioGoesToPrivateFilesThatDoNotCollide) {
    zltest::TempDir dir;
    // The temporary path is a process-wide setting; the old value is kept here and restored on the
    // last line.
    const std::string before = zqs::PlatformPaths::getWriteableTempPath();
    zqs::PlatformPaths::setWriteableTempPath(dir.path() + "/");
    // Off by default.
    start();
    postData(zqs::ASR_CMD_PUSH_AUDIO, "abcd");
    post(zqs::ASR_CMD_CANCEL);
    settle();
    EXPECT_TRUE(Peer::audioFilePath(*asr_).empty());

    config({{"asr_param_key_save_audio_enable.bool", true}});
    std::vector<std::string> paths;
    for (const char* audio : {"first", "second"}) {
        start();
        // Read while its own session is the latest, because the next start replaces the path with
        // that of a new file.
        paths.push_back(Peer::audioFilePath(*asr_));
        postData(zqs::ASR_CMD_PUSH_AUDIO, audio);
        post(zqs::ASR_CMD_CANCEL);
        settle();
    }
    start();  // closes the second file
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_NE(paths[0], paths[1]);
    for (size_t i = 0; i < paths.size(); ++i) {
        // rfind with position 0 can match at the start alone, so this is a test for the prefix:
        // the file lies in the configured directory and its name begins with "asr_".
        EXPECT_EQ(paths[i].rfind(dir.path() + "/asr_", 0), 0u) << paths[i];
        struct stat info;
        ASSERT_EQ(stat(paths[i].c_str(), &info), 0) << paths[i];
        // The mask drops the file type bits. 0600 lets the owner read and write and gives nobody
        // else access to the recorded speech.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // The file holds the pushed bytes as they came, with no header in front, and nothing from
        // the other session.
        EXPECT_EQ(zltest::read_file(paths[i]), i == 0 ? "first" : "second");
    }
    zqs::PlatformPaths::setWriteableTempPath(before);
}

}  // namespace
