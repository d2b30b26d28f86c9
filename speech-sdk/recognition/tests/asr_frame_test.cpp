// The recognition manager's frame: creation and defaults, configuration, dispatch, and the
// module's registration with the runtime's loader and the speech facade.
#include <gtest/gtest.h>

#include "ASR/Common/ASR/ASRConstants.h"
#include "ASR/Common/ASR/EventManagerAsr.h"
#include "asr_test_support.h"
#include "core/Module_Loader/Dynamic_Lib__nix/SpeechSDKModuleLoader.h"
#include "core/utility/PlatformPaths.h"
#include "voice_test_support.h"
#include "zqs/ZQSpeechSDK.h"

namespace {

using voicetest::Got;
using voicetest::namesOf;
using zqs::EventManagerAsr;
using Peer = zqs::EventManagerAsrTestPeer;
using zqs::Memory::zqs_shared_ptr;

// Drives a real EventManagerAsr with messages and checks its parameter map, its access token and
// the messages it sends on. In the fixture a probe is both the manager's owner and the sender:
// deliver() posts through it and then settles it, so a test looks at the manager only after the
// command has run. Private state is read through Peer. The plain tests at the end build their own
// context, or reach the manager by name through the module loader and the speech facade.
class AsrFrameTest : public asrtest::AsrContextTest {
protected:
    void SetUp() override {
        context_ = zqs::Context::newContext();
        ASSERT_TRUE(context_);
        // The probe comes back twice: probe_ keeps it alive, while probeRaw_ is only borrowed to
        // reach settle(). The raw pointer must not be used once probe_ has been released.
        probe_ = newProbe(&probeRaw_);
        asr_ = EventManagerAsr::newEventManager(context_, probe_);
        ASSERT_TRUE(asr_);
        target_ = zqs::EventManagerPtr(asr_);
    }
    void TearDown() override {
        // Settling comes first so that no posted message is still waiting for the manager when the
        // objects are released below.
        probeRaw_->settle();
        if (zqs_shared_ptr<zqs::zqs_AccessToken> token = Peer::token(*asr_)) {
            zqs_shared_ptr<char> error;
            token->getAccessToken(&error, nullptr);  // lets a started fetch end
        }
        // Released in the reverse order of SetUp: the manager goes before the owner and the
        // context it was created with.
        asr_.releaseManagedPointer();
        probe_.releaseManagedPointer();
        context_.releaseManagedPointer();
    }
    // Posts the message to the manager and waits until it and what it posted have run.
    std::vector<Got> deliver(zqs::MessagePtr message) {
        probe_->post(target_, message, 0);
        // Returns what the probe itself received, so an empty result means the manager sent its
        // owner nothing.
        return probeRaw_->settle();
    }
    // The caller keeps the returned message, which lets a test look at the message's own map after
    // delivery or change it to prove that the manager holds a copy.
    zqs::MessagePtr config(const zqs::ParamMap& entries) {
        zqs::MessagePtr message = voicetest::newMessage(zqs::ASR_CMD_CONFIG);
        *message->params = entries;
        return message;
    }
    // This is the live map, not a snapshot. Read it after deliver() has returned, and copy it when
    // a later comparison needs the earlier state.
    zqs::ParamMap& params() { return Peer::params(*asr_); }

    voicetest::Probe* probeRaw_ = nullptr;
    zqs::EventManagerPtr probe_;
    zqs_shared_ptr<EventManagerAsr> asr_;
    // Messages are addressed through this weak reference, so the manager's lifetime still depends
    // on asr_.
    zqs::EventManagerWeak target_;
};

TEST_F(AsrFrameTest, NewManagerHoldsTheDefaults) {
    struct Int {
        const char* key;
        int value;
    } ints[] = {
        {"asr_param_key_start_tone.int", 0},     {"asr_param_key_strategy.int", 0},
        {"kws_param_key_type.int", 2},           {"common_param_key_debug_log_level.int", 0},
        {"asr_param_key_sample_rate.int", 0},    {"asr_param_key_punctuation_ext_mode.int", 0},
        {"asr_param_key_city_id.int", 1},        {"asr_param_key_language.int", 0},
        {"asr_param_key_protocol.int", 0},       {"asr_param_key_compression_type.int", 2},
    };
    struct Bool {
        const char* key;
        bool value;
    } bools[] = {
        {"asr_param_key_enable_long_speech.bool", false}, {"asr_param_key_chunk_enable.bool", false},
        {"asr_param_key_disable_punctuation.bool", false}, {"asr_param_key_enable_server_vad.bool", true},
        {"asr_param_key_enable_contacts.bool", false},     {"asr_param_key_enable_early_return.bool", true},
        {"asr_param_key_enable_nlu.bool", false},          {"asr_param_key_enable_local_vad.bool", true},
        {"asr_param_key_enable_model_vad.bool", false},    {"asr_param_key_enable_drc.bool", false},
        {"mic_need_cache.bool", false},                    {"asr_param_key_save_audio_enable.bool", false},
    };
    zqs::ParamMap& p = params();
    for (const Int& c : ints) {
        ASSERT_TRUE(p.count(c.key)) << c.key;
        // The pointer is asserted before it is read, so a default held under another type than the
        // key's suffix names ends the test with the key printed instead of dereferencing null.
        const int* held = p.at(c.key).valuePtr<int>();
        ASSERT_TRUE(held) << c.key;
        EXPECT_EQ(*held, c.value) << c.key;
    }
    for (const Bool& c : bools) {
        ASSERT_TRUE(p.count(c.key)) << c.key;
        const bool* held = p.at(c.key).valuePtr<bool>();
        ASSERT_TRUE(held) << c.key;
        EXPECT_EQ(*held, c.value) << c.key;
    }
    ASSERT_TRUE(p.count("mic_audio_file_path.string"));
    EXPECT_EQ(p.at("mic_audio_file_path.string").valueString(), "");
    const std::vector<int>* properties = p.at("asr_param_key_property_list.vector<int>").valuePtr<std::vector<int>>();
    ASSERT_TRUE(properties);
    EXPECT_EQ(*properties, std::vector<int>{10005});
    // Closes the list: 10 ints, 12 bools, the audio file path and the property list make 24
    // entries. A default added to the manager without a row here fails on this line.
    EXPECT_EQ(p.size(), std::size(ints) + std::size(bools) + 2);
    EXPECT_TRUE(Peer::userParams(*asr_).empty());
    EXPECT_EQ(Peer::propertyClass(*asr_), 1);
    EXPECT_TRUE(Peer::hasOwner(*asr_));
    EXPECT_TRUE(Peer::token(*asr_));
}

// Only the codes 1 and 2 name a rate, 8000 and 16000; other numbers become 0, even a literal
// 16000. The rewrite therefore can't be applied twice: 1 becomes 8000, and 8000 sent again would
// become 0.
TEST_F(AsrFrameTest, SampleRateCodesAreRewrittenBeforeTheyAreStored) {
    struct Case {
        int given, stored;
    } cases[] = {{0, 0}, {1, 8000}, {2, 16000}, {16000, 0}, {8000, 0}, {3, 0}, {-1, 0}};
    for (const Case& c : cases) {
        zqs::MessagePtr message = config({{"asr_param_key_sample_rate.int", c.given}});
        EXPECT_TRUE(deliver(message).empty());
        EXPECT_EQ(params().at("asr_param_key_sample_rate.int").valueInt(), c.stored) << c.given;
        // The rewrite also happens in the message's own map, so whoever reads that map after the
        // manager sees the rate and no longer the code.
        EXPECT_EQ(message->params->at("asr_param_key_sample_rate.int").valueInt(), c.stored) << c.given;
    }
}

// The four entries are kept under the middle part of their key, so "asr_param_key_txt.string"
// becomes "txt". The second message holds only that one, which shows that a configuration merges
// into the earlier values: "txt" is replaced while "pam", "p" and the rest stay.
TEST_F(AsrFrameTest, UserParametersLandApartFromTheMap) {
    deliver(config({{"asr_param_key_txt.string", "first"},
                    {"asr_param_key_pam.string", "p"},
                    {"asr_param_key_stc.string", "s"},
                    {"asr_param_key_ltp.string", "l"}}));
    deliver(config({{"asr_param_key_txt.string", "second"}}));
    zqs::UserParamMap expected{{"txt", "second"}, {"pam", "p"}, {"stc", "s"}, {"ltp", "l"}};
    EXPECT_EQ(Peer::userParams(*asr_), expected);
    for (const char* key : {"asr_param_key_txt.string", "asr_param_key_pam.string", "asr_param_key_stc.string",
                            "asr_param_key_ltp.string"}) {
        EXPECT_FALSE(params().count(key)) << key;
    }
}

TEST_F(AsrFrameTest, OtherEntriesAreStoredAsCopiesReplacingOlderValues) {
    zqs::MessagePtr first = config({{"asr_param_key_strategy.int", 3},
                                    {"asr_param_key_max_speech_pause.float", 0.5f},
                                    {"asr_param_key_server_url.string", "https://one"}});
    deliver(first);
    // Leaves out the strategy and the pause, so the checks below also show that entries not named
    // in a later message keep their stored value.
    deliver(config({{"asr_param_key_server_url.string", "https://two"},
                    {"asr_param_key_save_audio_enable.bool", true},
                    {"asr_param_key_property_list.vector<int>", zqs::param<std::vector<int>>({10005, 20000})}}));
    (*first->params)["asr_param_key_strategy.int"] = 4;  // the stored value is a copy
    EXPECT_EQ(params().at("asr_param_key_strategy.int").valueInt(), 3);
    EXPECT_FLOAT_EQ(params().at("asr_param_key_max_speech_pause.float").valueFloat(), 0.5f);
    EXPECT_EQ(params().at("asr_param_key_server_url.string").valueString(), "https://two");
    EXPECT_EQ(params().at("asr_param_key_property_list.vector<int>").valueAs<std::vector<int>>(),
              (std::vector<int>{10005, 20000}));
    // The flag is held twice, as a member and in the map, and both have to follow the message.
    EXPECT_TRUE(Peer::saveAudio(*asr_));
    EXPECT_TRUE(params().at("asr_param_key_save_audio_enable.bool").valueBool());
}

TEST_F(AsrFrameTest, DebugLevelTakesEffectAtOnce) {
    deliver(config({{"common_param_key_debug_log_level.int", zqs::ZQS_LOG_LEVEL_INFO}}));
    EXPECT_EQ(zqs::get_current_log_level(), zqs::ZQS_LOG_LEVEL_INFO);
    EXPECT_EQ(params().at("common_param_key_debug_log_level.int").valueInt(), zqs::ZQS_LOG_LEVEL_INFO);
    // The level belongs to the process and not to the manager, so it is put back for the tests
    // that follow. The checks above are EXPECTs, which don't return early, so this line is reached
    // even when they fail.
    zqs::set_log_level(0);
}

// The key list shares its message with an ordinary entry: handing the keys to the token must
// neither leave them in the map nor keep the other entry from being stored.
TEST_F(AsrFrameTest, KeysGoToTheAccessTokenOnly) {
    voicetest::LogCapture log;
    zqs::MessagePtr message =
        config({{"asr_param_key_api_secret_key.vector<string>",
                 zqs::param<std::vector<std::string>>({"api-key-value", "secret-key-value"})},
                {"asr_param_key_enable_drc.bool", true}});
    EXPECT_TRUE(deliver(message).empty());
    EXPECT_TRUE(Peer::token(*asr_)->isApiKeyInfoSet());
    EXPECT_FALSE(params().count("asr_param_key_api_secret_key.vector<string>"));
    EXPECT_TRUE(params().at("asr_param_key_enable_drc.bool").valueBool());
    zqs_shared_ptr<char> error;
    // Waits for a started fetch before the log is searched, so that lines written during the fetch
    // are covered too.
    Peer::token(*asr_)->getAccessToken(&error, nullptr);
    EXPECT_FALSE(log.contains("secret-key-value"));
}

// A usable list has both an API key and a secret. One element, no element and a plain string are
// each refused with an error, and the entry is still kept out of the map.
TEST_F(AsrFrameTest, UnusableKeyListsSetNothing) {
    zqs::paramBase lists[] = {
        zqs::param<std::vector<std::string>>({"only-one"}),
        zqs::param<std::vector<std::string>>({}),
        zqs::paramBase(std::string("api,secret")),  // not a list at all
    };
    for (const zqs::paramBase& value : lists) {
        // A new capture for each value, so the error has to come from this value and not from the
        // one before.
        voicetest::LogCapture log(zqs::ZQS_LOG_LEVEL_ERROR);
        deliver(config({{"asr_param_key_api_secret_key.vector<string>", value}}));
        EXPECT_FALSE(Peer::token(*asr_)->isApiKeyInfoSet());
        EXPECT_FALSE(params().count("asr_param_key_api_secret_key.vector<string>"));
        EXPECT_TRUE(log.contains("[ERROR]")) << log.text();
    }
}

// Without a voice activity manager the flag is only stored. Once one is set, the same entry makes
// the manager send the configuration on as "vad.config".
TEST_F(AsrFrameTest, LongPressGoesToTheVoiceActivityManagerOnlyOnceItExists) {
    deliver(config({{"vad_enable_long_press.bool", true}}));
    EXPECT_TRUE(params().at("vad_enable_long_press.bool").valueBool());

    voicetest::Probe* vadRaw = nullptr;
    zqs::EventManagerPtr vad = newProbe(&vadRaw);
    Peer::setVad(*asr_, vad);
    deliver(config({{"asr_param_key_api_secret_key.vector<string>",
                     zqs::param<std::vector<std::string>>({"api", "secret"})},
                    {"asr_param_key_sample_rate.int", 1},
                    {"vad_enable_long_press.bool", false}}));
    // deliver() settles only the owner's probe, so the probe standing in for the voice activity
    // manager is settled separately.
    std::vector<Got> got = vadRaw->settle();
    ASSERT_EQ(namesOf(got), std::vector<std::string>{"vad.config"});
    EXPECT_FALSE(got[0].at("vad_enable_long_press.bool").valueBool());
    // Code 1 arrives as 8000, so the rates are rewritten before the configuration is sent on. The
    // key list has been taken out by then as well.
    EXPECT_EQ(got[0].at("asr_param_key_sample_rate.int").valueInt(), 8000);
    EXPECT_FALSE(got[0].has("asr_param_key_api_secret_key.vector<string>"));
}

TEST_F(AsrFrameTest, UnknownNamesAndMalformedCommandsChangeNothing) {
    // A copy, since a reference would change along with the live map and the size check at the end
    // could not fail.
    zqs::ParamMap before = params();
    // The names include near misses and some shorter than the "asr." prefix. Each message carries
    // strategy 4, so one wrongly taken as a configuration would show up in the final check for 0.
    for (const char* name : {"asr.configure", "asr", "asrconfig", "as", "", "mic.callback.other", "vad.callback.other",
                             "dec.callback.data", "kws.callback.result", "other.config"}) {
        zqs::MessagePtr message = config({{"asr_param_key_strategy.int", 4}});
        message->name = name;
        EXPECT_TRUE(deliver(message).empty()) << name;
    }
    zqs::MessagePtr bare = voicetest::newMessage(zqs::ASR_CMD_CONFIG);
    // A command may arrive with a null parameter map, and the handler has to get through that
    // without touching the stored values.
    bare->params = zqs_shared_ptr<zqs::ParamMap>();
    deliver(bare);
    // Without a recognition under way these do nothing.
    for (const char* name : {"asr.push_audio", "asr.stop", "asr.cancel"}) {
        EXPECT_TRUE(deliver(voicetest::newMessage(name)).empty()) << name;
    }
    EXPECT_EQ(params().size(), before.size());
    EXPECT_EQ(params().at("asr_param_key_strategy.int").valueInt(), 0);
}

TEST_F(AsrFrameTest, WritableLibraryPathCommand) {
    const std::string kept = zqs::PlatformPaths::getWriteableLibraryDataPath();
    // A known path is set first, so that the command without its parameter can be seen to leave
    // the path as it was. The path is shared by the process and is put back at the end.
    zqs::PlatformPaths::setWriteableLibraryDataPath("/tmp/before");
    zqs::MessagePtr without = voicetest::newMessage("zqs.cmd.set_writable_library_data_path");
    deliver(without);
    EXPECT_EQ(zqs::PlatformPaths::getWriteableLibraryDataPath(), "/tmp/before");
    zqs::MessagePtr with = voicetest::newMessage("zqs.cmd.set_writable_library_data_path");
    (*with->params)["zqs.writable_library_data_path"] = "/tmp/after";
    deliver(with);
    EXPECT_EQ(zqs::PlatformPaths::getWriteableLibraryDataPath(), "/tmp/after");
    zqs::PlatformPaths::setWriteableLibraryDataPath(kept);
}

TEST(AsrFrameOwner, AManagerWithoutOwnerHasNoTokenAndRefusesKeys) {
    // The capture starts before the manager is made because the complaint about the absent owner
    // is logged during creation.
    voicetest::LogCapture log(zqs::ZQS_LOG_LEVEL_ERROR);
    zqs::ContextPtr context = zqs::Context::newContext();
    zqs::EventManagerWeak nobody;
    zqs_shared_ptr<EventManagerAsr> asr = EventManagerAsr::newEventManager(context, nobody);
    ASSERT_TRUE(asr);
    EXPECT_FALSE(Peer::hasOwner(*asr));
    EXPECT_FALSE(Peer::token(*asr));
    EXPECT_TRUE(log.contains("Recorder callback is null!"));
    zqs::MessagePtr message = voicetest::newMessage(zqs::ASR_CMD_CONFIG);
    (*message->params)["asr_param_key_api_secret_key.vector<string>"] =
        zqs::param<std::vector<std::string>>({"api", "secret"});
    asr->send(message);  // no context thread needed: nothing is posted
    // Keys that no token can take are dropped with an error and don't fall back into the parameter
    // map.
    EXPECT_FALSE(Peer::params(*asr).count("asr_param_key_api_secret_key.vector<string>"));
    EXPECT_TRUE(log.contains("no access token object"));
}

TEST(AsrModule, RegistersTheRecognitionManagerUnderASRCore) {
    zqs::register_modules();
    zqs::ContextPtr context = zqs::Context::newContext();
    zqs::ContextWeak weak = context;
    zqs::EventManagerPtr owner(new voicetest::Probe(weak));
    std::string err;
    zqs::EventManagerPtr manager = zqs::SpeechSDKModuleLoader::loadModule("ASRCore", context, owner, err);
    ASSERT_TRUE(manager) << err;
    // The loader returns the base type, so the cast is what proves that "ASRCore" stands for this
    // manager.
    EXPECT_TRUE(dynamic_cast<EventManagerAsr*>(manager.getPTR()));
    EXPECT_TRUE(manager->getSelf().lock());
}

TEST(AsrModule, TheFacadeMakesARecognitionInstance) {
    std::string err;
    zqs::ZQSpeechSDK* sdk = zqs::ZQSpeechSDK::get_instance("ASRCore", err);
    ASSERT_TRUE(sdk) << err;
    zqs::ZQSSDKMessage message("asr.config");
    message.set_parameter("asr_param_key_sample_rate.int", 2);
    EXPECT_TRUE(sdk->post(message, err)) << err;
    // Each instance is released before the final do_cleanup().
    zqs::ZQSpeechSDK::release_instance(sdk);
    zqs::ZQSpeechSDK::do_cleanup();
}

// The facade refuses a message name that no module of the instance handles, instead of
// queueing it to be dropped; the names the modules handle are queued.
TEST(AsrModule, TheFacadeRefusesNamesNoModuleHandles) {
    struct Case {
        const char* type;
        const char* name;
        bool taken;
    };
    const Case cases[] = {
        {"ASRCore", "asr.config", true},
        {"ASRCore", "asr.cancel", true},
        {"ASRCore", "guess.start", false},
        {"ASRCore", "asr.guess", false},
        {"ASRCore", "wak.start", false},
        {"ASRCore", "tts.cmd.queue_sentence", false},
        {"ASRCore", "", false},
        {"WakeupCore", "wak.config", true},
        {"WakeupCore", "wak.stop", true},
        {"WakeupCore", "guess.start", false},
        {"WakeupCore", "wak.guess", false},
        {"WakeupCore", "asr.start", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.name);
        std::string err;
        zqs::ZQSpeechSDK* sdk = zqs::ZQSpeechSDK::get_instance(c.type, err);
        ASSERT_TRUE(sdk) << err;
        zqs::ZQSSDKMessage message(c.name);
        EXPECT_EQ(c.taken, sdk->post(message, err));
        // On success the error text is "OK" and not empty, so callers can't test it for emptiness.
        // A refusal ends with the name, which for the empty name leaves just the prefix and its
        // trailing blank.
        EXPECT_EQ(c.taken ? std::string("OK") : std::string("No module handles message ") + c.name, err);
        zqs::ZQSpeechSDK::release_instance(sdk);
    }
    zqs::ZQSpeechSDK::do_cleanup();
}

}  // namespace
