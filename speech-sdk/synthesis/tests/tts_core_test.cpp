// The synthesis core against fake engines and a fake player: creation defaults, settings,
// sentence checks, engine choice, the relay of engine audio, fall-back and stops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "TTS/Common/zqs_EventManagerTTS.h"
#include "core/utility/PlatformPaths.h"
#include "core/utility/utilities.h"
#include "tts_fakes.h"

namespace {

using namespace zqs;
using ttstest::Got;
using ttstest::package;
using ttstest::repeat;
using Memory::zqs_shared_ptr;

// These names select a fake module in the ttstest helpers, and the same strings come back in the
// receiver lists that the platform command tests compare, so the spelling matters in both places.
const char kOnline[] = "OnlineTTS";
const char kOffline[] = "OfflineTTS";
const char kPlayer[] = "AudioPlayer";

// Copies the string with its terminating zero into an array, since the core receives the sentence
// as a bare byte pointer without a length. The array destructor is passed because the bytes come
// from new[]. An empty string still yields a one-byte buffer, which is how "empty text" differs
// from "no text" in the sentence checks.
zqs_shared_ptr<uint8_t> text(const std::string& s) {
    uint8_t* bytes = new uint8_t[s.size() + 1];
    memcpy(bytes, s.c_str(), s.size() + 1);
    return zqs_shared_ptr<uint8_t>(bytes, &zqs_shared_ptr<uint8_t>::arrayDestructor);
}

// Holds one core with its listener for a single test. Commands go out through the listener's
// post() to the core, and whatever the core sends back lands in the recorder's inbox, where a test
// waits for it by name and count. The core is not built in SetUp: a test first sets the behaviour
// of the fakes and then calls create(), because modules such as the online engine are already made
// during creation.
class TTSCore : public ::testing::Test {
protected:
    // The behaviours and instance counts of the fakes are looked up by module name and live
    // outside the fixture, so without this reset one test's settings would leak into the next.
    void SetUp() override { ttstest::resetFakes(); }

    // Releases the core before the listener and context it was built on. The looping tests call
    // this by hand after each round and gtest calls it once more at the end, so it has to work on
    // pointers that are already released. The recorder is kept until the next create() replaces
    // it.
    void TearDown() override {
        core.releaseManagedPointer();
        listener.releaseManagedPointer();
        context.releaseManagedPointer();
    }

    // The order is fixed: the recorder and the core both take a weak reference to the context, and
    // the listener must know its own pointer before the core is handed it. A failed ASSERT here
    // returns from create() alone, not from the calling test.
    void create() {
        context = Context::newContext();
        ASSERT_TRUE(context);
        ContextWeak weak = context;
        recorder = zqs_shared_ptr<ttstest::Recorder>(new ttstest::Recorder(weak));
        listener = EventManagerPtr(recorder);
        listener->setSelf(listener);
        core = EventManagerTTS::alloc(weak, listener);
        ASSERT_TRUE(core);
    }

    // The cast is unchecked and holds because core comes from EventManagerTTS::alloc. Tests use it
    // for what no message gives them: the stored symbol boundaries and a direct run of the
    // time-out task.
    EventManagerTTS* tts() { return static_cast<EventManagerTTS*>(core.getPTR()); }
    // Usable once create() has run. Each create() makes a new recorder, so the counts passed to
    // waitFor start from zero again in every round of a looping test.
    ttstest::Inbox& events() { return recorder->inbox; }

    // Copies the parameters into a map of their own, so the caller may change and reuse its
    // ParamMap right after the call, as several tests do. It does not wait for the core: a test
    // must wait for the matching result, or call settle(), before it looks at the effect.
    void command(const std::string& name, const ParamMap& params) {
        zqs_shared_ptr<ParamMap> map(new ParamMap(params));
        MessagePtr message = Message::make(name, map);
        EventManagerWeak target = core;
        listener->post(target, message, 0);
    }

    // The default of -1 leaves the speak key out altogether, which lets a test tell a missing key
    // from an explicit value. Zero and above are passed on as given, so 2 reaches the core as 2.
    void queue(const std::string& id, const std::string& sentence, int speak = -1) {
        ParamMap p;
        p[ZQS_TTS_QUEUE_SENTENCE_PARAM_TEXT_UINT8] = param<zqs_shared_ptr<uint8_t>>(text(sentence));
        p[ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING] = id;
        if (speak >= 0) p[ZQS_TTS_QUEUE_SENTENCE_PARAM_ENABLE_SPEAK_INT] = speak;
        command(ZQS_TTS_CMD_QUEUE_SENTENCE, p);
    }

    void configure(const ParamMap& p) { command(ZQS_TTS_CMD_LOAD_CONFIG, p); }

    // The do-not-respond flag keeps the core's answer out of the inbox, so this call does not
    // disturb tests that count custom command results. The number is not checked here, which lets
    // the engine choice test send 7 as a value without a meaning of its own.
    void setConnectivity(int n) {
        ParamMap p;
        p[ZQS_CORE_PLATFORM_CUSTOM_COMMAND_NAME_STRING] = std::string(ZQS_PLATFORM_EVENT_CONNECTIVITY_CHANGED);
        p[ZQS_PLATFORM_EVENT_CONNECTIVITY_CHANGED_PARAM_NET_STATUS_INT] = n;
        p[ZQS_CORE_PLATFORM_CUSTOM_COMMAND_DO_NOT_RESPOND_FLAG_BOOL] = true;
        command(ZQS_CORE_PLATFORM_CUSTOM_COMMAND, p);
    }

    // Waits for the result, so that afterwards ttstest::newest(kOffline) finds the loaded instance
    // and can be used to emit events or read its inbox.
    void loadOffline() {
        command(ZQS_TTS_CMD_LOAD_OFFLINE_ENGINE, ParamMap());
        ASSERT_TRUE(events().waitFor(ZQS_TTS_RESULT_LOAD_OFFLINE_ENGINE));
    }

    // The engine module's newest instance, once it was asked to synthesise `count` times.
    zqs_shared_ptr<ttstest::FakeModule> engineSynthesizing(const char* module, size_t count = 1) {
        // The instance is looked up before the wait, so it must exist when this is called; an
        // engine that is made later would not be picked up. The count covers the whole life of the
        // instance: the second sentence on the same online engine needs 2, not 1.
        zqs_shared_ptr<ttstest::FakeModule> engine = ttstest::newest(module);
        if (!engine || !engine->inbox.waitFor(ZQS_TTS_ENGINE_SYNTHESIZE, count)) {
            // ASSERT macros cannot be used in a function that returns a value, so the failure is
            // recorded here and the null pointer makes the caller's own ASSERT_TRUE end the test.
            ADD_FAILURE() << module << " was not asked to synthesise";
            return zqs_shared_ptr<ttstest::FakeModule>();
        }
        return engine;
    }

    // The core's reply to the last command: ask it something harmless and wait for that.
    void settle() {
        ParamMap p;
        p["settle.marker.string"] = std::string("x");
        // The results already there are counted before the command is posted: with two earlier
        // answers the wait is for the third. Counting afterwards could include the new answer and
        // then wait for one that does not come. Since the core works through its messages in
        // order, this answer also means that everything posted earlier has been handled, which is
        // what gives a later check for a missing event its meaning. Each call adds one custom
        // command result to the inbox.
        size_t before = events().named(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT).size();
        ParamMap c;
        c[ZQS_CORE_PLATFORM_CUSTOM_COMMAND_NAME_STRING] = std::string(ZQS_PLATFORM_EVENT_CONNECTIVITY_CHANGED);
        command(ZQS_CORE_PLATFORM_CUSTOM_COMMAND, c);  // missing value: answered, changes nothing
        ASSERT_TRUE(events().waitFor(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT, before + 1));
    }

    // An event of the player to the core; without a map when params is null.
    void playerEvent(const std::string& name, const ParamMap* params) {
        // The pointer stays null unless parameters are given, so a test can send a message with no
        // map at all, a case the core reports differently from a map that lacks a key.
        zqs_shared_ptr<ParamMap> map;
        if (params) map = zqs_shared_ptr<ParamMap>(new ParamMap(*params));
        MessagePtr message = Message::make(name, map);
        EventManagerWeak target = core;
        listener->post(target, message, 0);
    }

    // Takes the map by value so that the command name can be added without touching the caller's
    // copy. Unlike setConnectivity() it does not ask for silence, so an answer is expected unless
    // the caller sets the flag.
    void platform(const std::string& name, ParamMap p = ParamMap()) {
        p[ZQS_CORE_PLATFORM_CUSTOM_COMMAND_NAME_STRING] = name;
        command(ZQS_CORE_PLATFORM_CUSTOM_COMMAND, p);
    }

    // The custom commands of the given name a fake received.
    static size_t commandsNamed(ttstest::FakeModule& module, const std::string& name) {
        // Stop, pause, resume and volume all travel under one message name and differ just in the
        // name parameter, so counting by message name alone would mix them up. This reads the
        // inbox as it is now and does not wait.
        size_t n = 0;
        for (const Got& g : module.inbox.named(ZQS_CORE_PLATFORM_CUSTOM_COMMAND)) {
            if (g.stringOf(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_NAME_STRING) == name) ++n;
        }
        return n;
    }

    // The strong reference that keeps the context alive, as the recorder and the core are built
    // with a weak one.
    ContextPtr context;
    // Points to the same object as listener, but with its concrete type, which gives access to the
    // inbox.
    zqs_shared_ptr<ttstest::Recorder> recorder;
    EventManagerPtr listener;
    EventManagerPtr core;
};

TEST_F(TTSCore, CreationStoresTheFifteenDefaultsAndStartsThePlayer) {
    // Has to come before create(), because the player is made and started while the core is
    // created. Tests without this line run with no player, and there the core itself reports the
    // end of a run.
    ttstest::behaviour(kPlayer).present = true;
    create();
    auto player = ttstest::newest(kPlayer);
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->inbox.waitFor(Audio::ZQS_PLAYER_CMD_START));
    ASSERT_EQ(player->inbox.named(Audio::ZQS_PLAYER_CMD_START).size(), 1u);
    Got start = player->inbox.named(Audio::ZQS_PLAYER_CMD_START).at(0);
    // A row with a text is compared as a string and its number is ignored; a row without one is
    // compared as an integer.
    struct Expected {
        const char* key;
        int number;
        const char* text;
    } expected[] = {
        {"tts.param.strategy.int", 2, nullptr},        {"tts.param.speed.int", 5, nullptr},
        {"tts.param.pitch.int", 5, nullptr},           {"tts.param.volume.int", 5, nullptr},
        {"tts.param.aue.int", 5, nullptr},             {"tts.param.speaker.int", 0, nullptr},
        {"tts.param.server_url.string", 0, "https:///text2audio"},
        {"tts.param.online_to.int", 12, nullptr},      {"tts.param.sdk_version.string", 0, "RadeVIZ_1.1.0"},
        {"tts.param.online_language.string", 0, "ZH"}, {"tts.param.enabe_xml.int", 1, nullptr},
        {"tts.param.online_enabe_xml.int", 1, nullptr}, {"tts.param.enable_domain.int", 0, nullptr},
        {"tts.param.ofl_afmt.int", 0, nullptr},        {"tts.param.vo_optim_lvl.int", 0, nullptr},
    };
    // The comparison of sizes catches a default that was added without a row here; the loop below
    // would not notice it, since it looks up just the listed keys.
    EXPECT_EQ(start.params.size(), sizeof(expected) / sizeof(expected[0]));
    for (const Expected& e : expected) {
        ASSERT_TRUE(start.has(e.key)) << e.key;
        if (e.text) {
            EXPECT_EQ(start.stringOf(e.key), e.text) << e.key;
        } else {
            EXPECT_EQ(start.intOf(e.key), e.number) << e.key;
        }
    }
    // The online engine is made along with the core, while the offline engine is not made until a
    // command asks for it.
    EXPECT_EQ(ttstest::instancesMade(kOnline), 1);
    EXPECT_EQ(ttstest::instancesMade(kOffline), 0);
}

TEST_F(TTSCore, SettingsAreStoredAndTheKeysReachOnlyTheToken) {
    create();
    ParamMap p;
    // Traces three kinds of setting: "V" is extended to "V/RadeVIZ_1.1.0", the empty address
    // leaves the default in place, and the speed of 9 is stored as given. If the suffix were added
    // to the stored text, the second configure() would give "V/RadeVIZ_1.1.0/RadeVIZ_1.1.0".
    p[ZQS_TTS_PARAM_KEY_SDK_VERSION_STRING] = std::string("V");
    p[ZQS_TTS_PARAM_KEY_ONLINE_SERVER_URL_STRING] = std::string("");
    p[ZQS_TTS_PARAM_KEY_SPEED_INT] = 9;
    p[ZQS_PARAM_API_KEY] = std::string("the-api-key");
    p[ZQS_PARAM_SECRET_KEY] = std::string("the-secret");
    p[ZQS_TTS_PARAM_KEY_API_KEY_STRING] = std::string("other-api-key");
    configure(p);
    configure(p);  // the suffix is added to the given text, not to the stored one
    ASSERT_TRUE(events().waitFor(ZQS_TTS_RESULT_LOAD_CONFIG, 2));
    // The replies hand back the settings given, such as the speed, but the three keys must be
    // taken out first, as a reply goes to the listener.
    for (const Got& reply : events().named(ZQS_TTS_RESULT_LOAD_CONFIG)) {
        EXPECT_EQ(reply.intOf(ZQS_PARAM_KEY_ERROR_CODE), 0);
        EXPECT_EQ(reply.stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION), "OK");
        EXPECT_EQ(reply.intOf(ZQS_TTS_PARAM_KEY_SPEED_INT), 9);
        EXPECT_FALSE(reply.has(ZQS_PARAM_API_KEY));
        EXPECT_FALSE(reply.has(ZQS_PARAM_SECRET_KEY));
        EXPECT_FALSE(reply.has(ZQS_TTS_PARAM_KEY_API_KEY_STRING));
    }
    queue("s1", "hello");
    auto online = engineSynthesizing(kOnline);
    ASSERT_TRUE(online);
    Got start = online->inbox.named(ZQS_TTS_ENGINE_START).at(0);
    // The map is a parameter nested inside the start message. The raw pointer is valid for as long
    // as start, which holds a reference to the map, is in scope.
    const ParamMap* config =
        start.params.at(ZQS_TTS_ENGINE_START_PARAM_CONFIGURATIONS_MAP).valueAs<zqs_shared_ptr<ParamMap>>().getPTR();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->at(ZQS_TTS_PARAM_KEY_SDK_VERSION_STRING).valueString(), "V/RadeVIZ_1.1.0");
    EXPECT_EQ(config->at(ZQS_TTS_PARAM_KEY_ONLINE_SERVER_URL_STRING).valueString(), "https:///text2audio");
    EXPECT_EQ(config->at(ZQS_TTS_PARAM_KEY_SPEED_INT).valueInt(), 9);
    // The keys must not be found among the engine's settings either. The engine gets them through
    // the access token, a separate parameter of the same start message.
    for (const char* secret : {ZQS_PARAM_API_KEY, ZQS_PARAM_SECRET_KEY, ZQS_TTS_PARAM_KEY_API_KEY_STRING}) {
        EXPECT_EQ(config->count(secret), 0u) << secret;
    }
    auto token = start.params.at(ZQS_TTS_ENGINE_START_PARAM_ACCESS_TOKEN)
                     .valueAs<zqs_shared_ptr<zqs_AccessToken>>();
    ASSERT_TRUE(token);
    EXPECT_TRUE(token->isApiKeyInfoSet());
}

TEST_F(TTSCore, SettingsRefusals) {
    create();
    // A domain data path needs a loaded offline engine; nothing of the command is stored.
    ParamMap p;
    // The speed travels in the same command as the path that is refused. That the engine later
    // starts with the default 5 and not with 1 shows that a command is taken whole or not at all.
    p[ZQS_TTS_PARAM_KEY_OFFLINE_DOMAIN_DATA_FILE_PATH_STRING] = std::string("/x");
    p[ZQS_TTS_PARAM_KEY_SPEED_INT] = 1;
    configure(p);
    ASSERT_TRUE(events().waitFor(ZQS_TTS_RESULT_LOAD_CONFIG));
    Got reply = events().named(ZQS_TTS_RESULT_LOAD_CONFIG).at(0);
    EXPECT_EQ(reply.intOf(ZQS_PARAM_KEY_ERROR_CODE), encode_error(210, -2));
    EXPECT_EQ(reply.stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION),
              "Embedded engine is not initialized (This error may be a follow up to a previous failed attempt to "
              "load offline engine)");
    // While a sentence is queued the settings are refused as busy.
    queue("s1", "hello");
    // Waiting until the engine has the sentence makes sure that the core is busy when the next
    // settings arrive. The start message read below was therefore sent before the speed of 2 was
    // tried.
    ASSERT_TRUE(engineSynthesizing(kOnline));
    ParamMap q;
    q[ZQS_TTS_PARAM_KEY_SPEED_INT] = 2;
    configure(q);
    ASSERT_TRUE(events().waitFor(ZQS_TTS_RESULT_LOAD_CONFIG, 2));
    reply = events().named(ZQS_TTS_RESULT_LOAD_CONFIG).at(1);
    EXPECT_EQ(reply.intOf(ZQS_PARAM_KEY_ERROR_CODE), encode_error(200, -3));
    EXPECT_EQ(reply.stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION), "Synthesizer is busy. Cancel first or try again later");
    Got start = ttstest::newest(kOnline)->inbox.named(ZQS_TTS_ENGINE_START).at(0);
    const ParamMap* config =
        start.params.at(ZQS_TTS_ENGINE_START_PARAM_CONFIGURATIONS_MAP).valueAs<zqs_shared_ptr<ParamMap>>().getPTR();
    EXPECT_EQ(config->at(ZQS_TTS_PARAM_KEY_SPEED_INT).valueInt(), 5);
}

TEST_F(TTSCore, QueueSentenceChecks) {
    const std::string missingId =
        "[SDK INTERNAL ERROR] Synthesizer command is missing param tts.sentence_id.string for command "
        "tts.cmd.queue_sentence";
    // The limit is 1024 bytes after conversion to GB18030, not a number of characters or of UTF-8
    // bytes. The Chinese character takes three bytes in UTF-8 and two in GB18030, so 512 of them
    // are 1536 bytes on input but exactly 1024 when counted, and one more is too long. The byte
    // 0xff cannot occur in UTF-8, so that text does not convert and its input bytes are counted.
    // With withText false the key is absent, and an empty id is left out of the map too.
    struct Case {
        const char* what;
        bool withText;
        std::string sentence;
        std::string id;
        int code;
        std::string message;
    } cases[] = {
        {"1024 GB18030 bytes", true, std::string(1024, 'a'), "s", 0, "OK"},
        {"1025 GB18030 bytes", true, std::string(1025, 'a'), "s", encode_error(200, -2), "Sentence is too long"},
        {"512 Chinese characters", true, repeat("\xe4\xb8\xad", 512), "s", 0, "OK"},
        {"513 Chinese characters", true, repeat("\xe4\xb8\xad", 513), "s", encode_error(200, -2),
         "Sentence is too long"},
        {"unconvertible, 1024 bytes", true, std::string(1024, '\xff'), "s", 0, "OK"},
        {"unconvertible, 1025 bytes", true, std::string(1025, '\xff'), "s", encode_error(200, -2),
         "Sentence is too long"},
        {"empty text", true, "", "s", encode_error(200, -1), "Sentence is too short"},
        {"no text", false, "", "s", encode_error(200, -1), "Sentence is too short"},
        {"no id", true, "hello", "", encode_error(201, -1), missingId},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole test, so every row resets the fakes and builds a core of
        // its own; a sentence still running from the row before would otherwise affect the next.
        ttstest::resetFakes();
        create();
        ParamMap p;
        if (c.withText) p[ZQS_TTS_QUEUE_SENTENCE_PARAM_TEXT_UINT8] = param<zqs_shared_ptr<uint8_t>>(text(c.sentence));
        if (!c.id.empty()) p[ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING] = c.id;
        command(ZQS_TTS_CMD_QUEUE_SENTENCE, p);
        ASSERT_TRUE(events().waitFor(ZQS_TTS_RESULT_QUEUE_SENTENCE));
        Got reply = events().named(ZQS_TTS_RESULT_QUEUE_SENTENCE).at(0);
        EXPECT_EQ(reply.intOf(ZQS_PARAM_KEY_ERROR_CODE), c.code);
        EXPECT_EQ(reply.stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION), c.message);
        if (c.code == 0) {
            EXPECT_TRUE(engineSynthesizing(kOnline));
        } else {
            // A refused sentence must not start a run. The check is for something that does not
            // happen, so it counts only once the core has worked through its messages.
            settle();
            EXPECT_TRUE(events().named(ZQS_TTS_EVENT_BEGIN_SYNTHESIS).empty());
        }
        TearDown();
    }
    // No parameter map at all.
    ttstest::resetFakes();
    create();
    // A null map takes another path than a map without an id: both give the same code, but the
    // text names the missing map in place of the key.
    zqs_shared_ptr<ParamMap> none;
    MessagePtr bare = Message::make(ZQS_TTS_CMD_QUEUE_SENTENCE, none);
    EventManagerWeak target = core;
    listener->post(target, bare, 0);
    ASSERT_TRUE(events().waitFor(ZQS_TTS_RESULT_QUEUE_SENTENCE));
    Got reply = events().named(ZQS_TTS_RESULT_QUEUE_SENTENCE).at(0);
    EXPECT_EQ(reply.intOf(ZQS_PARAM_KEY_ERROR_CODE), encode_error(201, -1));
    EXPECT_EQ(reply.stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION),
              "[SDK INTERNAL ERROR] Synthesizer command is missing param (ParamMap == NULL!) for command "
              "tts.cmd.queue_sentence");
}

// Each row: strategy, connectivity, which engines exist, and either the engines a sentence
// goes through (an error report moves it on) or the error that stops the run.
TEST_F(TTSCore, EngineChoiceByStrategyAndConnectivity) {
    // kNone means that the offline engine is never loaded. The other three load it and differ in
    // its reply when asked whether it can synthesise: kUsable answers 0, kRefuses answers 1 and
    // kSilent gives no answer, which counts as not usable.
    enum Offline { kNone, kUsable, kRefuses, kSilent };
    // A row with engines lists them in the order they must be tried; a row without expects the run
    // to stop with domain and code, where a null text stands for the "not initialized" message.
    // For example, strategy 2 with connectivity 2 goes online first and offline second, with 1 the
    // other way round, and with 0 it uses the offline engine alone. Strategy 0 never leaves the
    // online engine and strategy 1 never leaves the offline one. Strategy 9 is unknown and
    // resolves to no engine.
    struct Case {
        int strategy;
        int connectivity;
        bool online;
        Offline offline;
        std::vector<const char*> engines;
        int domain;
        int code;
        const char* text;
    } cases[] = {
        {0, 2, true, kUsable, {kOnline}, 0, 0, nullptr},
        {0, 0, true, kUsable, {}, 200, -4, "There is no internet connectivity"},
        {0, 2, false, kUsable, {}, 201, -5, "SDK doesn't seem to have support for Online TTS"},
        {1, 2, true, kUsable, {kOffline}, 0, 0, nullptr},
        {1, 2, true, kNone, {}, 210, -2, nullptr},
        {1, 2, true, kRefuses, {}, 210, -2, nullptr},
        {1, 2, true, kSilent, {}, 210, -2, nullptr},
        {2, 2, true, kUsable, {kOnline, kOffline}, 0, 0, nullptr},
        {2, 2, true, kRefuses, {kOnline}, 0, 0, nullptr},
        {2, 1, true, kUsable, {kOffline, kOnline}, 0, 0, nullptr},
        {2, 1, true, kNone, {kOnline}, 0, 0, nullptr},
        {2, 0, true, kUsable, {kOffline}, 0, 0, nullptr},
        {2, 0, true, kRefuses, {}, 210, -2, nullptr},
        {2, 2, false, kNone, {}, 201, -5, "SDK doesn't seem to have support for Online TTS"},
        {2, 1, false, kNone, {}, 201, -5, "SDK doesn't seem to have support for Online TTS"},
        {2, 2, false, kRefuses, {}, 210, -2, nullptr},
        {2, 7, true, kUsable, {kOffline}, 0, 0, nullptr},
        {2, 7, true, kRefuses, {}, 201, -6, "Failed to resolve usable engine: "},
        {2, 7, false, kRefuses, {}, 210, -2, nullptr},
        {3, 0, true, kUsable, {kOffline, kOnline}, 0, 0, nullptr},
        {3, 1, true, kRefuses, {kOnline}, 0, 0, nullptr},
        {3, 0, true, kRefuses, {}, 210, -2, nullptr},
        {9, 2, true, kUsable, {}, 201, -6, "Failed to resolve usable engine: "},
    };
    const std::string notInitialised =
        "Embedded engine is not initialized (This error may be a follow up to a previous failed attempt to load "
        "offline engine)";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "strategy " << c.strategy << " connectivity " << c.connectivity
                                        << " online " << c.online << " offline " << c.offline);
        ttstest::resetFakes();
        // These must be set before create(), since whether an online engine exists is settled when
        // the core is made.
        ttstest::behaviour(kOnline).present = c.online;
        ttstest::behaviour(kOffline).answerCanSynth = c.offline != kSilent;
        ttstest::behaviour(kOffline).canSynthCode = c.offline == kRefuses ? 1 : 0;
        create();
        if (c.offline != kNone) loadOffline();
        ParamMap s;
        s[ZQS_TTS_PARAM_KEY_STRATEGY_INT] = c.strategy;
        configure(s);
        // Settings, connectivity and sentence are posted one after the other without waiting. This
        // relies on the core handling them in the order posted, so that the engine is chosen under
        // the strategy and connectivity of this row.
        setConnectivity(c.connectivity);
        queue("s1", "hello");
        // The begin event comes even where no engine can be chosen: the choice is made after the
        // sentence has begun, so its failure shows up as a stop and not in the reply to the queue
        // command.
        ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_BEGIN_SYNTHESIS));
        if (c.engines.empty()) {
            ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_DID_STOP));
            Got stop = events().named(ZQS_TTS_EVENT_DID_STOP).at(0);
            EXPECT_EQ(stop.intOf(ZQS_PARAM_KEY_ERROR_CODE), encode_error(c.domain, c.code));
            EXPECT_EQ(stop.stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION), c.text ? c.text : notInitialised);
            EXPECT_EQ(stop.stringOf(ZQS_TTS_EVENT_PARAM_SYNTH_ID_STRING), "s1");
            EXPECT_FALSE(stop.has(ZQS_TTS_EVENT_PARAM_SPEAK_ID_STRING));
        } else {
            // Each engine in turn reports an error, which makes the core try the next one. The
            // package carries index and offset 0, so nothing counts as spoken yet. The error
            // events add up over the rounds, so round i waits for i + 1 of them.
            for (size_t i = 0; i < c.engines.size(); ++i) {
                auto engine = engineSynthesizing(c.engines[i]);
                ASSERT_TRUE(engine);
                ParamMap failure = package("s1", 0, 0, 1);
                failure[ZQS_PARAM_KEY_ERROR_CODE] = encode_error(222, -1);
                failure[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = std::string("engine failed");
                engine->emit(failure, 0);
                ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_ERROR, i + 1));
            }
            // The last engine's error ends the sentence with it.
            ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_FINISH_SYNTHESIS));
            Got finish = events().named(ZQS_TTS_EVENT_FINISH_SYNTHESIS).at(0);
            EXPECT_EQ(finish.intOf(ZQS_PARAM_KEY_ERROR_CODE), encode_error(222, -1));
            EXPECT_EQ(finish.stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION), "engine failed");
            ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_DID_STOP));
            // The error belongs to the sentence, so it appears in the finish event, while the run
            // as a whole still stops with code 0.
            EXPECT_EQ(events().named(ZQS_TTS_EVENT_DID_STOP).at(0).intOf(ZQS_PARAM_KEY_ERROR_CODE), 0);
            // Each engine of the list was started once, no other engine was.
            for (const char* module : {kOnline, kOffline}) {
                auto engine = ttstest::newest(module);
                size_t expected = 0;
                // The comparison is evaluated first and adds 1 for a match, so expected becomes 1
                // for an engine in the list and 0 for one that must be left alone. An engine that
                // was never made counts as 0 requests.
                for (const char* used : c.engines) expected += std::string(used) == module;
                size_t got = engine ? engine->inbox.named(ZQS_TTS_ENGINE_SYNTHESIZE).size() : 0;
                EXPECT_EQ(got, expected) << module;
            }
        }
        TearDown();
    }
}

TEST_F(TTSCore, PackagesReachTheListenerAndTheRunEnds) {
    create();
    queue("s1", "hello");
    queue("s2", "world");
    auto online = engineSynthesizing(kOnline);
    ASSERT_TRUE(online);
    Got synth = online->inbox.named(ZQS_TTS_ENGINE_SYNTHESIZE).at(0);
    EXPECT_EQ(synth.stringOf(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING), "s1");
    EXPECT_EQ(synth.intOf(ZQS_TTS_AUDIO_PKG_IDX_INT), 0);
    EXPECT_EQ(synth.intOf(ZQS_TTS_TEXT_OFFSET_INT), 0);
    // The engine is started unpaused because no pause was asked for; the pause test shows the
    // opposite case.
    EXPECT_FALSE(synth.params.at(ZQS_START_IN_PAUSED_STATE_BOOL).valueBool());
    auto sentence = synth.params.at(ZQS_TTS_QUEUE_SENTENCE_PARAM_TEXT_UINT8).valueAs<zqs_shared_ptr<uint8_t>>();
    EXPECT_STREQ(reinterpret_cast<const char*>(sentence.getPTR()), "hello");
    ASSERT_TRUE(events().waitFor(ZQS_TTS_RESULT_QUEUE_SENTENCE, 2));
    // Both sentences are accepted by now, yet just one has begun: the second waits until the first
    // is finished.
    EXPECT_EQ(events().named(ZQS_TTS_EVENT_BEGIN_SYNTHESIS).size(), 1u);

    online->emit(package("s1", 1, 2), 640);  // "tts.data_is_last" absent: a middle package
    online->emit(package("s1", 2, 5, 1), 320);
    ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_FINISH_SYNTHESIS));
    auto data = events().named(ZQS_TTS_EVENT_AUDIO_DATA);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].stringOf(ZQS_TTS_EVENT_PARAM_SYNTH_ID_STRING), "s1");
    EXPECT_EQ(data[0].intOf(ZQS_TTS_EVENT_PARAM_CHAR_COUNT_INT), 2);
    EXPECT_EQ(data[0].intOf(ZQS_TTS_EVENT_PARAM_AUDIO_FMT_INT), 1);
    // The sentence id, the symbol count and the audio format are all the keys there are, so a key
    // that leaked in from the engine's package would fail here. The size of the audio is part of
    // the message and not a parameter.
    EXPECT_EQ(data[0].params.size(), 3u);
    EXPECT_EQ(data[0].message->data_chunk_len, 640);
    EXPECT_EQ(data[1].intOf(ZQS_TTS_EVENT_PARAM_CHAR_COUNT_INT), 5);
    Got finish = events().named(ZQS_TTS_EVENT_FINISH_SYNTHESIS).at(0);
    EXPECT_EQ(finish.stringOf(ZQS_TTS_EVENT_PARAM_SYNTH_ID_STRING), "s1");
    // On a normal end the error code is left out rather than set to 0, so its mere presence in a
    // finish event marks a failure.
    EXPECT_FALSE(finish.has(ZQS_PARAM_KEY_ERROR_CODE));

    // The second sentence gets a new engine choice and its own start.
    online = engineSynthesizing(kOnline, 2);
    ASSERT_TRUE(online);
    EXPECT_EQ(online->inbox.named(ZQS_TTS_ENGINE_START).size(), 2u);
    EXPECT_EQ(online->inbox.named(ZQS_TTS_ENGINE_SYNTHESIZE).at(1).stringOf(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING),
              "s2");
    online->emit(package("s2", 1, 5, 1), 100);
    ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_DID_STOP));
    Got stop = events().named(ZQS_TTS_EVENT_DID_STOP).at(0);
    EXPECT_EQ(stop.intOf(ZQS_PARAM_KEY_ERROR_CODE), 0);
    EXPECT_EQ(stop.stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION), "OK");
    std::vector<std::string> order;
    for (const std::string& n : events().names()) {
        // The replies to the two queue commands are left out, so that the comparison covers just
        // the events of the run itself.
        if (n != ZQS_TTS_RESULT_QUEUE_SENTENCE) order.push_back(n);
    }
    std::vector<std::string> expected = {"tts.event.synth_start", "tts.event.data",       "tts.event.data",
                                         "tts.event.synth_finish", "tts.event.synth_start", "tts.event.data",
                                         "tts.event.synth_finish", "tts.event.stop"};
    EXPECT_EQ(order, expected);

    // With the run over, the engine is no longer heard.
    online->emit(package("s2", 2, 5, 1), 100);
    // The late package has to be handled before the count is taken. It stays at 3, two packages of
    // the first sentence and one of the second.
    settle();
    EXPECT_EQ(events().named(ZQS_TTS_EVENT_AUDIO_DATA).size(), 3u);
}

TEST_F(TTSCore, AMissingKeyStopsTheRunAsAnIncompatibleEngine) {
    const char* required[] = {ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING, ZQS_TTS_TEXT_OFFSET_INT,
                              ZQS_TTS_AUDIO_PKG_FMT_INT, ZQS_TTS_AUDIO_PKG_IDX_INT, ZQS_TTS_AUDIO_PKG_BITRATE_UINT32};
    // Every key is removed in turn from an otherwise complete package, so each round shows that
    // this one key is required and is named in the error text.
    for (const char* key : required) {
        SCOPED_TRACE(key);
        ttstest::resetFakes();
        create();
        loadOffline();
        queue("s1", "hello");
        auto online = engineSynthesizing(kOnline);
        ASSERT_TRUE(online);
        // The same event from an engine that is not current is dropped without an error.
        ParamMap broken = package("s1", 1, 1);
        broken.erase(key);
        // The offline engine is loaded but not current. It sends its broken package first, so if
        // the core checked the keys before the source, this package would stop the run; the single
        // stop below must come from the online one.
        ttstest::newest(kOffline)->emit(broken, 10);
        online->emit(broken, 10);
        ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_DID_STOP));
        auto stops = events().named(ZQS_TTS_EVENT_DID_STOP);
        ASSERT_EQ(stops.size(), 1u);
        // The code is written out as a number here instead of through encode_error, so a change in
        // the encoding itself would show up in this test.
        EXPECT_EQ(stops[0].intOf(ZQS_PARAM_KEY_ERROR_CODE), 13238269);
        EXPECT_EQ(stops[0].stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION),
                  std::string("Incompatible TTS Engine! Audio package from engine is missing ") + key + " parameter.");
        EXPECT_TRUE(events().named(ZQS_TTS_EVENT_AUDIO_DATA).empty());
        ASSERT_TRUE(online->inbox.waitFor(ZQS_CORE_PLATFORM_CUSTOM_COMMAND));
        Got stopCommand = online->inbox.named(ZQS_CORE_PLATFORM_CUSTOM_COMMAND).at(0);
        EXPECT_EQ(stopCommand.stringOf(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_NAME_STRING), "zqs.cmd.stop");
        // The stop is sent with the do-not-respond flag, so the engine's answer does not come back
        // to the core as another result.
        EXPECT_TRUE(stopCommand.params.at(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_DO_NOT_RESPOND_FLAG_BOOL).valueBool());
        TearDown();
    }
}

TEST_F(TTSCore, AnOnlineErrorFallsBackToOfflineFromTheLastPackage) {
    create();
    loadOffline();
    queue("s1", "hello world");
    auto online = engineSynthesizing(kOnline);
    ASSERT_TRUE(online);
    online->emit(package("s1", 1, 2), 100);
    online->emit(package("s1", 2, 4), 100);
    // The failure carries index 7 and offset 9, unlike the last good package with index 2 and
    // offset 4. The backup engine must be given 2 and 4, because what an error package says about
    // the position is not accepted audio.
    ParamMap failure = package("s1", 7, 9, 1);
    failure[ZQS_PARAM_KEY_ERROR_CODE] = encode_error(223, -3);
    failure[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = std::string("bad reply");
    online->emit(failure, 0);
    online->emit(package("s1", 3, 6), 100);  // late package of the failed engine
    auto offline = engineSynthesizing(kOffline);
    ASSERT_TRUE(offline);
    // The offline engine goes on behind the last accepted package: it is told index 2 and offset
    // 4, so in "hello world" the first four symbols are not spoken twice, and its own first
    // package follows with index 3.
    Got synth = offline->inbox.named(ZQS_TTS_ENGINE_SYNTHESIZE).at(0);
    EXPECT_EQ(synth.intOf(ZQS_TTS_AUDIO_PKG_IDX_INT), 2);
    EXPECT_EQ(synth.intOf(ZQS_TTS_TEXT_OFFSET_INT), 4);
    EXPECT_EQ(synth.stringOf(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING), "s1");
    EXPECT_EQ(offline->inbox.named(ZQS_TTS_ENGINE_START).size(), 1u);
    ASSERT_TRUE(online->inbox.waitFor(ZQS_CORE_PLATFORM_CUSTOM_COMMAND));
    Got error = events().named(ZQS_TTS_EVENT_ERROR).at(0);
    EXPECT_EQ(error.intOf(ZQS_PARAM_KEY_ERROR_CODE), encode_error(223, -3));
    // The error event names the sentence under the key of the queue command, not under the synth
    // id key that the data and finish events use.
    EXPECT_EQ(error.stringOf(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING), "s1");

    offline->emit(package("s1", 3, 7), 100);
    offline->emit(package("s1", 4, 11, 1), 100);
    ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_DID_STOP));
    auto data = events().named(ZQS_TTS_EVENT_AUDIO_DATA);
    // Two packages come from each engine. A fifth would mean that the late one from the failed
    // online engine was let through.
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(data[2].intOf(ZQS_TTS_EVENT_PARAM_CHAR_COUNT_INT), 7);
    EXPECT_EQ(data[3].stringOf(ZQS_TTS_EVENT_PARAM_SYNTH_ID_STRING), "s1");
    Got finish = events().named(ZQS_TTS_EVENT_FINISH_SYNTHESIS).at(0);
    // The error was made good by the second engine, so the sentence ends without an error code
    // even though an error event was sent.
    EXPECT_FALSE(finish.has(ZQS_PARAM_KEY_ERROR_CODE));
}

TEST_F(TTSCore, FallBackAfterTheWholeTextEndsNormally) {
    create();
    loadOffline();
    queue("s1", "abc");
    auto online = engineSynthesizing(kOnline);
    ASSERT_TRUE(online);
    online->emit(package("s1", 1, 3), 100);
    ParamMap failure = package("s1", 2, 3, 1);
    failure[ZQS_PARAM_KEY_ERROR_CODE] = encode_error(221, -1);
    failure[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = std::string("gone");
    online->emit(failure, 0);
    auto offline = engineSynthesizing(kOffline);
    ASSERT_TRUE(offline);
    // The offset equals the length of "abc", so no text is left. The backup engine is asked all
    // the same, and it is its last package that ends the sentence.
    EXPECT_EQ(offline->inbox.named(ZQS_TTS_ENGINE_SYNTHESIZE).at(0).intOf(ZQS_TTS_TEXT_OFFSET_INT), 3);
    // What the offline engine answers for an offset at the end: one ordinary last package.
    offline->emit(package("s1", 2, 3, 1), 4);
    ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_DID_STOP));
    Got finish = events().named(ZQS_TTS_EVENT_FINISH_SYNTHESIS).at(0);
    EXPECT_FALSE(finish.has(ZQS_PARAM_KEY_ERROR_CODE));
    EXPECT_FALSE(finish.has(ZQS_PARAM_KEY_ERROR_DESCRIPTION));
    EXPECT_EQ(events().named(ZQS_TTS_EVENT_DID_STOP).at(0).intOf(ZQS_PARAM_KEY_ERROR_CODE), 0);
}

TEST_F(TTSCore, AnErrorWithNoEngineLeftEndsTheSentenceWithIt) {
    create();
    // No offline engine is loaded here, so the error has nowhere to move the sentence. The second
    // sentence shows that the run outlives the failure of the first.
    queue("s1", "hello");
    queue("s2", "again");
    auto online = engineSynthesizing(kOnline);
    ASSERT_TRUE(online);
    online->emit(package("s1", 1, 3), 100);
    ParamMap failure = package("s1", 5, 4, 1);
    failure[ZQS_PARAM_KEY_ERROR_CODE] = encode_error(224, -2);
    failure[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = std::string("decode failed");
    // This error package also brings 50 bytes of audio, which must not reach the listener: just
    // the one good package is counted as data below.
    online->emit(failure, 50);
    ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_FINISH_SYNTHESIS));
    Got error = events().named(ZQS_TTS_EVENT_ERROR).at(0);
    EXPECT_EQ(error.intOf(ZQS_TTS_TEXT_OFFSET_INT), 3);  // the last accepted offset
    EXPECT_EQ(events().named(ZQS_TTS_EVENT_AUDIO_DATA).size(), 1u);
    Got finish = events().named(ZQS_TTS_EVENT_FINISH_SYNTHESIS).at(0);
    EXPECT_EQ(finish.stringOf(ZQS_TTS_EVENT_PARAM_SYNTH_ID_STRING), "s1");
    EXPECT_EQ(finish.intOf(ZQS_PARAM_KEY_ERROR_CODE), encode_error(224, -2));
    EXPECT_EQ(finish.stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION), "decode failed");
    // The next sentence starts on a new engine choice.
    online = engineSynthesizing(kOnline, 2);
    ASSERT_TRUE(online);
    EXPECT_EQ(online->inbox.named(ZQS_TTS_ENGINE_SYNTHESIZE).at(1).stringOf(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING),
              "s2");
}

TEST_F(TTSCore, AMessageWhoseHandlingThrowsStopsTheRunOnceAndTheNextSentenceIsServed) {
    // The first query throws and the second is answered normally, which lets the same engine
    // refuse s1 and serve s2.
    ttstest::behaviour(kOffline).throwsOnCanSynth = 1;
    create();
    loadOffline();
    ParamMap s;
    // Strategy 1 uses the offline engine alone, so the query is certain to be made and no online
    // engine can step in after the exception.
    s[ZQS_TTS_PARAM_KEY_STRATEGY_INT] = 1;
    configure(s);
    queue("s1", "hello");
    ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_DID_STOP));
    // Waiting for the first stop would not reveal a second one. The core is given time to handle
    // everything posted before the stops are counted.
    settle();
    auto stops = events().named(ZQS_TTS_EVENT_DID_STOP);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].intOf(ZQS_PARAM_KEY_ERROR_CODE), encode_error(ERROR_DOMAIN_TTS_CORE_INTERNAL, TTS_CORE_ERROR_INTERNAL));
    EXPECT_EQ(stops[0].stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION),
              "[SDK INTERNAL ERROR] Synthesis failed: engine query failed");
    EXPECT_EQ(stops[0].stringOf(ZQS_TTS_EVENT_PARAM_SYNTH_ID_STRING), "s1");
    EXPECT_EQ(ttstest::newest(kOffline)->inbox.named(ZQS_TTS_ENGINE_SYNTHESIZE).size(), 0u);

    // The core is free again: the next sentence runs to its end.
    queue("s2", "world");
    auto offline = engineSynthesizing(kOffline);
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->inbox.named(ZQS_TTS_ENGINE_SYNTHESIZE).at(0).stringOf(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING),
              "s2");
    offline->emit(package("s2", 1, 5, 1), 100);
    ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_DID_STOP, 2));
    settle();
    stops = events().named(ZQS_TTS_EVENT_DID_STOP);
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[1].intOf(ZQS_PARAM_KEY_ERROR_CODE), 0);
    // The one finish belongs to s2. The sentence that was cut off by the exception ends with the
    // stop event alone.
    EXPECT_EQ(events().named(ZQS_TTS_EVENT_FINISH_SYNTHESIS).size(), 1u);
}

TEST_F(TTSCore, PlayedSentencesGoToThePlayerWithBoundaries) {
    ttstest::behaviour(kPlayer).present = true;
    create();
    queue("s1", "0123456789ab", 2);  // any non-zero speak value plays
    queue("s2", "quiet");
    auto online = engineSynthesizing(kOnline);
    ASSERT_TRUE(online);
    // The bit rate of 256000 is 32000 bytes a second, so this package lasts one second. It brings
    // ten new symbols, which share the time evenly: the boundaries lie at 0.1, 0.2 and so on up to
    // 1.0.
    online->emit(package("s1", 1, 10), 32000);
    ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_AUDIO_DATA));
    // Read right after the data event has been seen, so the core must have stored the boundaries
    // by the time it sends that event.
    auto boundaries = tts()->boundariesOf("s1");
    ASSERT_EQ(boundaries.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(boundaries[i].second, i + 1);
        EXPECT_NEAR(boundaries[i].first, 0.1 * (i + 1), 1e-5);
    }
    // The offset stays at 10, so these 16000 bytes add half a second to symbols already counted:
    // no boundary is added, and the last one moves from 1.0 to 1.5.
    online->emit(package("s1", 2, 10), 16000);
    online->emit(package("s1", 3, 12), 0);  // new symbols without audio get no boundary
    // The offset of 40 lies beyond the twelve symbols of the text. As with the package before, no
    // audio means no boundary, so the count of ten holds.
    online->emit(package("s1", 4, 40, 1), 0);
    ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_AUDIO_DATA, 4));
    boundaries = tts()->boundariesOf("s1");
    ASSERT_EQ(boundaries.size(), 10u);
    EXPECT_NEAR(boundaries.back().first, 1.5, 1e-5);
    // A package without audio is still passed on to the listener, here with length 0, and the
    // player gets all four packages as well.
    EXPECT_EQ(events().named(ZQS_TTS_EVENT_AUDIO_DATA).at(2).message->data_chunk_len, 0);

    auto player = ttstest::newest(kPlayer);
    ASSERT_TRUE(player->inbox.waitFor(Audio::ZQS_PLAYER_CMD_DATA, 4));
    auto packages = player->inbox.named(Audio::ZQS_PLAYER_CMD_DATA);
    EXPECT_EQ(packages[0].intOf(Audio::ZQS_PLAYER_PKG_IDX_INT), 1);
    EXPECT_EQ(packages[0].stringOf(Audio::ZQS_PLAYER_PLAY_TASK_ID_STRING), "s1");
    EXPECT_EQ(packages[0].intOf(Audio::ZQS_PLAYER_PKG_FMT_INT), 1);
    EXPECT_EQ(packages[0].intOf(Audio::ZQS_PLAYER_PKG_IS_LAST_INT), 0);
    // Read through the exact type uint32_t, because a value stored under another type does not
    // count as present, as the malformed player events show.
    EXPECT_EQ(*packages[0].params.at(Audio::ZQS_PLAYER_PKG_BITRATE_UINT32).valuePtr<uint32_t>(), 256000u);
    EXPECT_EQ(packages[3].intOf(Audio::ZQS_PLAYER_PKG_IS_LAST_INT), 1);
    // The audio is shared with the listener's event, never copied.
    EXPECT_EQ(packages[0].message->data_chunk.getPTR(),
              events().named(ZQS_TTS_EVENT_AUDIO_DATA).at(0).message->data_chunk.getPTR());

    // A sentence queued without speaking reaches only the listener; with a player loaded the
    // core posts no stop of its own when the run ends.
    online = engineSynthesizing(kOnline, 2);
    ASSERT_TRUE(online);
    online->emit(package("s2", 1, 5, 1), 3200);
    ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_FINISH_SYNTHESIS, 2));
    // Both checks below are for things that must not occur, further audio for the player and a
    // stop, so all pending messages have to be handled first.
    settle();
    EXPECT_EQ(player->inbox.named(Audio::ZQS_PLAYER_CMD_DATA).size(), 4u);
    EXPECT_TRUE(tts()->boundariesOf("s2").empty());
    EXPECT_TRUE(events().named(ZQS_TTS_EVENT_DID_STOP).empty());
}

TEST_F(TTSCore, ASpokenSentenceWithoutAPlayerDoesNotKeepTheCoreBusy) {
    create();
    // There is no fake player in this test, so no event will ever report the sentence as played.
    // The core must not wait for one and reports the stop itself once synthesis is over.
    queue("s1", "hello", 1);
    auto online = engineSynthesizing(kOnline);
    ASSERT_TRUE(online);
    online->emit(package("s1", 1, 5, 1), 100);
    ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_DID_STOP));
    // An empty map changes nothing but is still refused while the core is busy, which makes its
    // reply a simple test for idleness. Other tests use it in the same way.
    configure(ParamMap());
    ASSERT_TRUE(events().waitFor(ZQS_TTS_RESULT_LOAD_CONFIG));
    EXPECT_EQ(events().named(ZQS_TTS_RESULT_LOAD_CONFIG).at(0).intOf(ZQS_PARAM_KEY_ERROR_CODE), 0);
}

TEST_F(TTSCore, UnsupportedNamesAreIgnoredAndCustomResultsPassThrough) {
    create();
    // Near misses of real names: a suffix, upper case, a bare prefix and an unknown player event.
    // A comparison by prefix or without regard to case would accept some of them.
    const char* ignored[] = {"tts.cmd.connectivity_change", "tts.cmd.queue_sentenceX", "TTS.CMD.QUEUE_SENTENCE",
                             "tts.cmd.", "something.else", "player.event.other"};
    for (const char* name : ignored) {
        ParamMap p;
        // Each message carries valid parameters for a sentence and for a change of connectivity,
        // so a name that was taken by mistake would leave a trace, such as a reply to a queue
        // command, instead of failing for lack of parameters.
        p[ZQS_TTS_QUEUE_SENTENCE_PARAM_TEXT_UINT8] = param<zqs_shared_ptr<uint8_t>>(text("x"));
        p[ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING] = std::string("s");
        p[ZQS_PLATFORM_EVENT_CONNECTIVITY_CHANGED_PARAM_NET_STATUS_INT] = 0;
        command(name, p);
    }
    zqs_shared_ptr<ParamMap> map(new ParamMap());
    (*map)["custom.key.string"] = std::string("v");
    // Both messages share one map, and they must arrive at the listener as the very same objects,
    // which is why the pointers are compared at the end.
    MessagePtr custom = Message::make(ZQS_CORE_PLATFORM_CUSTOM_EVENT, map);
    EventManagerWeak target = core;
    listener->post(target, custom, 0);
    MessagePtr result = Message::make(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT, map);
    listener->post(target, result, 0);
    // An engine event while no sentence runs, and an unknown engine event of the current one.
    queue("s1", "hello");
    auto online = engineSynthesizing(kOnline);
    ASSERT_TRUE(online);
    zqs_shared_ptr<ParamMap> extended(new ParamMap(package("s1", 1, 1)));
    (*extended)[ZQS_TTS_ENGINE_EVENT_SOURCE_EVENTMANAGER] = param<EventManagerWeak>(online->getSelf());
    MessagePtr odd = Message::make("tts.engine.event.dataX", extended);
    online->post(target, odd, 0);
    settle();
    std::vector<std::string> names;
    for (const Got& g : events().all()) {
        // settle() leaves a custom command result of its own in the inbox. It is told apart from
        // the one posted above by the message pointer, since the two have the same name.
        if (g.name != ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT || g.message.getPTR() == result.getPTR()) {
            names.push_back(g.name);
        }
    }
    std::vector<std::string> expected = {ZQS_CORE_PLATFORM_CUSTOM_EVENT, ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT,
                                         ZQS_TTS_RESULT_QUEUE_SENTENCE, ZQS_TTS_EVENT_BEGIN_SYNTHESIS};
    EXPECT_EQ(names, expected);
    auto all = events().all();
    EXPECT_EQ(all[0].message.getPTR(), custom.getPTR());
    EXPECT_EQ(all[1].message.getPTR(), result.getPTR());
    EXPECT_EQ(all[0].stringOf("custom.key.string"), "v");
}

TEST_F(TTSCore, VersionQueryAndWritablePath) {
    create();
    ParamMap p;
    // A key the core does not know must come back in the answer, so a caller can match answers to
    // its requests. The query without a map is answered too, with the version as its single
    // parameter.
    p["caller.tag.string"] = std::string("t1");
    command(ZQS_COMMAND_GET_EVENT_MANAGER_VERSION, p);
    zqs_shared_ptr<ParamMap> none;
    MessagePtr bare = Message::make(ZQS_COMMAND_GET_EVENT_MANAGER_VERSION, none);
    EventManagerWeak target = core;
    listener->post(target, bare, 0);
    ASSERT_TRUE(events().waitFor(ZQS_CALLBACK_EVENT_MANAGER_VERSION, 2));
    std::vector<Got> answers = events().named(ZQS_CALLBACK_EVENT_MANAGER_VERSION);
    EXPECT_EQ(answers[0].stringOf(ZQS_PARAM_KEY_EVENT_MANAGER_VERSION_STRING), "RadeVIZ_1.1.0");
    EXPECT_EQ(answers[0].stringOf("caller.tag.string"), "t1");
    EXPECT_EQ(answers[1].params.size(), 1u);
    EXPECT_EQ(answers[1].stringOf(ZQS_PARAM_KEY_EVENT_MANAGER_VERSION_STRING), "RadeVIZ_1.1.0");

    // The path belongs to the process, not to this core, so it is saved here and put back below.
    // The checks in between are EXPECTs, which do not leave the test, so the path is restored even
    // when one fails.
    const std::string before = PlatformPaths::getWriteableLibraryDataPath();
    command(ZQS_COMMAND_SET_WRITABLE_LIBRARY_DATA_PATH, ParamMap());
    MessagePtr noMap = Message::make(ZQS_COMMAND_SET_WRITABLE_LIBRARY_DATA_PATH, none);
    listener->post(target, noMap, 0);
    // This command gives no reply, so settle() is the way to know that it was handled. A map
    // without the key and a missing map must both leave the path as it was.
    settle();
    EXPECT_EQ(PlatformPaths::getWriteableLibraryDataPath(), before);
    ParamMap path;
    path[ZQS_PARAM_KEY_WRITABLE_LIBRARY_DATA_PATH] = std::string("/tmp/zl-core-path/");
    command(ZQS_COMMAND_SET_WRITABLE_LIBRARY_DATA_PATH, path);
    settle();
    EXPECT_EQ(PlatformPaths::getWriteableLibraryDataPath(), "/tmp/zl-core-path/");
    PlatformPaths::setWriteableLibraryDataPath(before);
    EXPECT_EQ(events().named(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT).size(), 2u);  // the settles only
}

TEST_F(TTSCore, OfflineAdministrationAnswers) {
    create();
    // Without a loaded engine: reload is refused, a query loads the module for the call only.
    command(ZQS_TTS_CMD_RELOAD_OFFLINE_ENGINE_DATA, ParamMap());
    ASSERT_TRUE(events().waitFor(ZQS_TTS_RESULT_RELOAD_OFFLINE_ENGINE_DATA));
    Got refused = events().named(ZQS_TTS_RESULT_RELOAD_OFFLINE_ENGINE_DATA).at(0);
    EXPECT_EQ(refused.intOf(ZQS_PARAM_KEY_ERROR_CODE), encode_error(210, -2));
    EXPECT_EQ(refused.stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION), TTS_OFFLINE_ERROR_ENGINE_NOT_INITIALIZED_DESC);

    // The number is taken before the query, so the check shows one new instance made for it.
    const int made = ttstest::instancesMade(kOffline);
    command(ZQS_TTS_CMD_GET_OFFLINE_ENGINE_VERSION, ParamMap());
    ASSERT_TRUE(events().waitFor(ZQS_TTS_RESULT_GET_OFFLINE_ENGINE_VERSION));
    Got version = events().named(ZQS_TTS_RESULT_GET_OFFLINE_ENGINE_VERSION).at(0);
    EXPECT_EQ(version.intOf(ZQS_PARAM_KEY_ERROR_CODE), 0);
    EXPECT_EQ(version.stringOf(ZQS_TTS_OFFLINE_ENGINE_VERSION_JSON), "{\"version\":\"fake\"}");
    EXPECT_EQ(ttstest::instancesMade(kOffline), made + 1);
    // Reload is refused once more although the version query has just made an offline module. This
    // shows that the query did not leave it behind as the loaded engine.
    command(ZQS_TTS_CMD_RELOAD_OFFLINE_ENGINE_DATA, ParamMap());
    ASSERT_TRUE(events().waitFor(ZQS_TTS_RESULT_RELOAD_OFFLINE_ENGINE_DATA, 2));
    EXPECT_EQ(events().named(ZQS_TTS_RESULT_RELOAD_OFFLINE_ENGINE_DATA).at(1).intOf(ZQS_PARAM_KEY_ERROR_CODE),
              encode_error(210, -2));

    // An engine that leaves the error keys out is incompatible.
    command(ZQS_TTS_CMD_VERIFY_OFFLINE_DATA_FILE, ParamMap());
    ASSERT_TRUE(events().waitFor(ZQS_TTS_RESULT_VERIFY_OFFLINE_DATA_FILE));
    Got verify = events().named(ZQS_TTS_RESULT_VERIFY_OFFLINE_DATA_FILE).at(0);
    EXPECT_EQ(verify.intOf(ZQS_PARAM_KEY_ERROR_CODE), encode_error(201, -3));
    EXPECT_EQ(verify.stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION),
              "Incompatible TTS Engine! Audio package from engine is missing zqs.error_code.int32_t parameter.");

    // With a loaded engine the reload reaches it and its answer is passed on; queued
    // sentences make it busy.
    loadOffline();
    command(ZQS_TTS_CMD_RELOAD_OFFLINE_ENGINE_DATA, ParamMap());
    ASSERT_TRUE(events().waitFor(ZQS_TTS_RESULT_RELOAD_OFFLINE_ENGINE_DATA, 3));
    EXPECT_EQ(events().named(ZQS_TTS_RESULT_RELOAD_OFFLINE_ENGINE_DATA).at(2).intOf(ZQS_PARAM_KEY_ERROR_CODE), 0);
    // The busy check does not wait for the engine to receive the sentence: a sentence in the queue
    // is enough, and the core handles the queue command before the one that follows.
    queue("s1", "hello");
    command(ZQS_TTS_CMD_LOAD_OFFLINE_ENGINE_ENGLISH_DATA, ParamMap());
    ASSERT_TRUE(events().waitFor(ZQS_TTS_RESULT_LOAD_OFFLINE_ENGINE_ENGLISH_DATA));
    EXPECT_EQ(events().named(ZQS_TTS_RESULT_LOAD_OFFLINE_ENGINE_ENGLISH_DATA).at(0).intOf(ZQS_PARAM_KEY_ERROR_CODE),
              encode_error(200, -3));
}

// The id that player events carry. Tests add further keys to the returned map, or leave them out
// on purpose.
ParamMap audioId(const std::string& id) {
    ParamMap p;
    p[Audio::ZQS_PLAYER_PLAY_TASK_ID_STRING] = id;
    return p;
}

// An empty list is a valid answer, given for instance when a stop is refused, so a missing key or
// a wrong type must not look like one. The two marker texts match no expected list and show up in
// the failure message.
std::vector<std::string> receiversOf(const Got& g) {
    auto it = g.params.find(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_PARAM_CMD_RECEIVERS_STRVECT);
    if (it == g.params.end()) return {"<none>"};
    const auto* list = it->second.valuePtr<std::vector<std::string>>();
    return list ? *list : std::vector<std::string>{"<wrong type>"};
}

TEST_F(TTSCore, PlayerEventsGiveStartProgressFinishAndTheEndOfTheRun) {
    ttstest::behaviour(kPlayer).present = true;
    create();
    queue("s1", "0123456789", 1);
    auto online = engineSynthesizing(kOnline);
    ASSERT_TRUE(online);
    online->emit(package("s1", 1, 10), 32000);  // one second: a boundary every 0.1 s
    ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_AUDIO_DATA));

    ParamMap p = audioId("s1");
    playerEvent(Audio::ZQS_PLAYER_EVENT_DID_START, &p);
    ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_BEGIN_PLAY));
    EXPECT_EQ(events().named(ZQS_TTS_EVENT_BEGIN_PLAY).at(0).stringOf(ZQS_TTS_EVENT_PARAM_SPEAK_ID_STRING), "s1");

    // The first 0.25 passes the boundaries at 0.1 and 0.2 and reports the counts 1 and 2, one
    // event for each. These two boundaries are then dropped, so 0.2 and the second 0.25 find
    // nothing left to report, and eight remain.
    for (float at : {0.25f, std::nanf(""), 0.2f, 0.25f}) {  // NaN and repeats report nothing new
        p[Audio::ZQS_PLAYER_PLAY_PROGRESS_FLOAT] = param<float>(at);
        playerEvent(Audio::ZQS_PLAYER_EVENT_PLAY_PROGRESS, &p);
    }
    ParamMap other = audioId("unknown");
    other[Audio::ZQS_PLAYER_PLAY_PROGRESS_FLOAT] = param<float>(5.0f);
    playerEvent(Audio::ZQS_PLAYER_EVENT_PLAY_PROGRESS, &other);  // no boundaries: ERROR line only
    settle();
    auto progress = events().named(ZQS_TTS_EVENT_PLAY_PROGRESS);
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].intOf(ZQS_TTS_EVENT_PARAM_CHAR_COUNT_INT), 1);
    EXPECT_EQ(progress[1].intOf(ZQS_TTS_EVENT_PARAM_CHAR_COUNT_INT), 2);
    EXPECT_EQ(progress[1].stringOf(ZQS_TTS_EVENT_PARAM_SPEAK_ID_STRING), "s1");
    EXPECT_EQ(tts()->boundariesOf("s1").size(), 8u);

    // Synthesis ends here, but the sentence was handed to the player, so the run stays open until
    // the player reports it as played.
    online->emit(package("s1", 2, 10, 1), 0);
    ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_FINISH_SYNTHESIS));
    settle();
    EXPECT_TRUE(events().named(ZQS_TTS_EVENT_DID_STOP).empty());  // the player still plays

    p.erase(Audio::ZQS_PLAYER_PLAY_PROGRESS_FLOAT);
    // The end of playback reports the eight boundaries that were still open before it reports the
    // finish, so the listener sees every count from 1 to 10 even when the player sent few progress
    // events.
    playerEvent(Audio::ZQS_PLAYER_EVENT_FINISHED_PLAY_TASK, &p);
    ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_DID_STOP));
    progress = events().named(ZQS_TTS_EVENT_PLAY_PROGRESS);
    ASSERT_EQ(progress.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(progress[i].intOf(ZQS_TTS_EVENT_PARAM_CHAR_COUNT_INT), i + 1);
    // Only these three kinds of event are kept, to show that the finish follows the last progress
    // and that the stop comes last of all.
    std::vector<std::string> tail;
    for (const Got& g : events().all()) {
        if (g.name == ZQS_TTS_EVENT_FINISH_PLAY || g.name == ZQS_TTS_EVENT_DID_STOP ||
            g.name == ZQS_TTS_EVENT_PLAY_PROGRESS) {
            tail.push_back(g.name);
        }
    }
    EXPECT_EQ(tail[tail.size() - 2], ZQS_TTS_EVENT_FINISH_PLAY);
    EXPECT_EQ(tail.back(), ZQS_TTS_EVENT_DID_STOP);
    Got stop = events().named(ZQS_TTS_EVENT_DID_STOP).at(0);
    EXPECT_EQ(stop.intOf(ZQS_PARAM_KEY_ERROR_CODE), 0);
    EXPECT_EQ(stop.stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION), "OK");
    EXPECT_TRUE(tts()->boundariesOf("s1").empty());
    // Idle again: settings are taken.
    configure(ParamMap());
    ASSERT_TRUE(events().waitFor(ZQS_TTS_RESULT_LOAD_CONFIG));
    EXPECT_EQ(events().named(ZQS_TTS_RESULT_LOAD_CONFIG).at(0).intOf(ZQS_PARAM_KEY_ERROR_CODE), 0);
}

TEST_F(TTSCore, AFinishForALaterSentenceLeavesTheQueue) {
    ttstest::behaviour(kPlayer).present = true;
    create();
    queue("s1", "one", 1);
    queue("s2", "two", 1);
    ASSERT_TRUE(engineSynthesizing(kOnline));
    // The finish names the second sentence while the first is still being synthesised. Just s2 may
    // leave the queue; s1 remains, so there is no stop and the settings are still refused as busy.
    ParamMap p = audioId("s2");
    playerEvent(Audio::ZQS_PLAYER_EVENT_FINISHED_PLAY_TASK, &p);
    ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_FINISH_PLAY));
    settle();
    EXPECT_TRUE(events().named(ZQS_TTS_EVENT_DID_STOP).empty());
    configure(ParamMap());
    ASSERT_TRUE(events().waitFor(ZQS_TTS_RESULT_LOAD_CONFIG));
    EXPECT_NE(events().named(ZQS_TTS_RESULT_LOAD_CONFIG).at(0).intOf(ZQS_PARAM_KEY_ERROR_CODE), 0);  // still busy
}

TEST_F(TTSCore, MalformedPlayerEventsStopAsAnIncompatiblePlayer) {
    ttstest::behaviour(kPlayer).present = true;
    create();
    ParamMap idOnly = audioId("s1");
    ParamMap idAsInt;
    idAsInt[Audio::ZQS_PLAYER_PLAY_TASK_ID_STRING] = 7;  // stored with another type: missing
    ParamMap progressAsInt = audioId("s1");
    // An integer under the progress key counts as missing, because the core expects a float there
    // and does not convert.
    progressAsInt[Audio::ZQS_PLAYER_PLAY_PROGRESS_FLOAT] = 1;
    struct Case {
        const char* event;
        const ParamMap* params;
        const char* missing;
    } cases[] = {
        {Audio::ZQS_PLAYER_EVENT_DID_START, nullptr, "m->params = NULL!"},
        {Audio::ZQS_PLAYER_EVENT_FINISHED_PLAY_TASK, &idAsInt, "player.audio.id"},
        {Audio::ZQS_PLAYER_EVENT_WILL_RUN_OUT_OF_DATA, &idOnly, "player.pkg.idx"},
        {Audio::ZQS_PLAYER_EVENT_PLAY_PROGRESS, &progressAsInt, "player.audio.progress"},
        {Audio::ZQS_PLAYER_EVENT_ERROR, nullptr, "m->params = NULL!"},
    };
    // The number of stops so far, kept across both loops. As all rounds share one core and one
    // online engine, round n waits for synthesis request n + 1 and then for stop n + 1.
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        // Every round needs a running sentence that the bad event can stop. The fact that the same
        // id can be queued again each time shows that a stop leaves the core ready for work.
        queue("s1", "hello", 1);
        ASSERT_TRUE(engineSynthesizing(kOnline, n + 1));
        playerEvent(c.event, c.params);
        ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_DID_STOP, ++n));
        Got stop = events().named(ZQS_TTS_EVENT_DID_STOP).at(n - 1);
        EXPECT_EQ(stop.intOf(ZQS_PARAM_KEY_ERROR_CODE), encode_error(201, -4));
        EXPECT_EQ(stop.stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION),
                  std::string("Incompatible audio player! Notification ") + c.event + " is missing param " + c.missing);
    }
    // The player's own error reaches the listener with the player's keys; one that gives no
    // code never reads as a normal end: it stops as an incompatible player.
    ParamMap withCode = audioId("s1");
    withCode[ZQS_PARAM_KEY_ERROR_CODE] = param<int>(encode_error(7, -9));
    withCode[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = std::string("device lost");
    ParamMap textOnly = audioId("s1");
    textOnly[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = std::string("device lost");
    ParamMap codeAsString = audioId("s1");
    codeAsString[ZQS_PARAM_KEY_ERROR_CODE] = std::string("-4");
    const std::string noCode = std::string("Incompatible audio player! Notification ") +
                               Audio::ZQS_PLAYER_EVENT_ERROR + " is missing param " + ZQS_PARAM_KEY_ERROR_CODE;
    // An error event is an error whatever code it carries: 0 too never reads as a normal end.
    auto withCodeOf = [&](int code, bool text) {
        ParamMap p = audioId("s1");
        p[ZQS_PARAM_KEY_ERROR_CODE] = param<int>(code);
        if (text) p[ZQS_PARAM_KEY_ERROR_DESCRIPTION] = std::string("device lost");
        return p;
    };
    const ParamMap zeroCode = withCodeOf(0, false), zeroCodeWithText = withCodeOf(0, true),
                   one = withCodeOf(1, true), minusOne = withCodeOf(-1, true),
                   largest = withCodeOf(INT32_MAX, true), smallest = withCodeOf(INT32_MIN, true);
    // A code other than 0 is passed on unchanged, down to INT32_MIN. A code that is 0, missing or
    // stored as a string is replaced by the incompatible player code. The description is judged
    // apart from it: one from the player is kept even when the code is replaced, and the text
    // about the missing key is used just when there is none.
    struct ErrorCase {
        const ParamMap* params;
        int code;
        std::string text;
    } errorCases[] = {
        {&idOnly, encode_error(201, -4), noCode},
        {&codeAsString, encode_error(201, -4), noCode},
        {&textOnly, encode_error(201, -4), "device lost"},
        {&withCode, encode_error(7, -9), "device lost"},
        {&zeroCode, encode_error(201, -4), noCode},
        {&zeroCodeWithText, encode_error(201, -4), "device lost"},
        {&one, 1, "device lost"},
        {&minusOne, -1, "device lost"},
        {&largest, INT32_MAX, "device lost"},
        {&smallest, INT32_MIN, "device lost"},
    };
    for (const ErrorCase& c : errorCases) {
        SCOPED_TRACE(c.text);
        queue("s1", "hello", 1);
        ASSERT_TRUE(engineSynthesizing(kOnline, n + 1));
        playerEvent(Audio::ZQS_PLAYER_EVENT_ERROR, c.params);
        ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_DID_STOP, ++n));
        Got stop = events().named(ZQS_TTS_EVENT_DID_STOP).at(n - 1);
        // The player's own id key is passed through, and the core adds the speak id, so a listener
        // can find the sentence under the key used by the other play events.
        EXPECT_EQ(stop.stringOf(Audio::ZQS_PLAYER_PLAY_TASK_ID_STRING), "s1");
        EXPECT_EQ(stop.stringOf(ZQS_TTS_EVENT_PARAM_SPEAK_ID_STRING), "s1");
        EXPECT_EQ(stop.intOf(ZQS_PARAM_KEY_ERROR_CODE), c.code);
        EXPECT_EQ(stop.stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION), c.text);
    }
    auto player = ttstest::newest(kPlayer);
    // The player is told to stop in each round, also when the error came from the player itself.
    EXPECT_GE(commandsNamed(*player, ZQS_PLATFORM_EVENT_STOP), n);
}

TEST_F(TTSCore, QueueStatusPausesAndResumesTheEngineOnce) {
    ttstest::behaviour(kPlayer).present = true;
    create();
    queue("s1", "hello", 1);
    auto online = engineSynthesizing(kOnline);
    ASSERT_TRUE(online);
    playerEvent(Audio::ZQS_PLAYER_EVENT_QUEUE_STATUS, nullptr);  // ERROR lines only
    ParamMap wrongType;
    // A plain int literal, so it is stored with the wrong type. The value is far above the limit
    // and would pause the engine if it were read.
    wrongType[Audio::ZQS_PLAYER_QUEUE_STATUS_BYTE_COUNT_UINT32] = 500000;
    playerEvent(Audio::ZQS_PLAYER_EVENT_QUEUE_STATUS, &wrongType);
    // Pausing starts at 128000 bytes. Of the five values, 127999 does nothing, 128000 pauses,
    // 500000 finds the engine already paused, 127999 resumes it and 0 changes nothing, so two
    // commands are sent in all.
    for (uint32_t bytes : {127999u, 128000u, 500000u, 127999u, 0u}) {
        ParamMap p;
        p[Audio::ZQS_PLAYER_QUEUE_STATUS_BYTE_COUNT_UINT32] = param<uint32_t>(bytes);
        playerEvent(Audio::ZQS_PLAYER_EVENT_QUEUE_STATUS, &p);
    }
    settle();
    // Unlike the other player events, a malformed queue status does not stop the run.
    EXPECT_TRUE(events().named(ZQS_TTS_EVENT_DID_STOP).empty());
    std::vector<std::string> sent;
    for (const Got& g : online->inbox.named(ZQS_CORE_PLATFORM_CUSTOM_COMMAND)) {
        EXPECT_TRUE(g.params.at(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_DO_NOT_RESPOND_FLAG_BOOL).valueBool());
        sent.push_back(g.stringOf(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_NAME_STRING));
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"zqs.cmd.pause", "zqs.cmd.resume"}));
}

TEST_F(TTSCore, LowDataMovesTheSentenceToTheBackupEngine) {
    ttstest::behaviour(kPlayer).present = true;
    create();
    loadOffline();
    queue("s1", "hello world", 1);
    auto online = engineSynthesizing(kOnline);
    ASSERT_TRUE(online);
    online->emit(package("s1", 3, 4), 3200);
    ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_AUDIO_DATA));
    ParamMap p = audioId("s1");
    // The core has already received package 3, so a warning about package 2 is out of date: the
    // player's data has been topped up since.
    p[Audio::ZQS_PLAYER_PKG_IDX_INT] = 2;  // older than the newest package: ignored
    playerEvent(Audio::ZQS_PLAYER_EVENT_WILL_RUN_OUT_OF_DATA, &p);
    p[Audio::ZQS_PLAYER_PKG_IDX_INT] = 3;
    playerEvent(Audio::ZQS_PLAYER_EVENT_WILL_RUN_OUT_OF_DATA, &p);
    auto offline = engineSynthesizing(kOffline);
    ASSERT_TRUE(offline);
    Got synth = offline->inbox.named(ZQS_TTS_ENGINE_SYNTHESIZE).at(0);
    // The backup engine carries on behind the package with index 3 and offset 4, the same rule as
    // after an error. The online engine has reported no failure here, so it must be told to stop
    // or it would go on working.
    EXPECT_EQ(synth.intOf(ZQS_TTS_TEXT_OFFSET_INT), 4);
    EXPECT_EQ(synth.intOf(ZQS_TTS_AUDIO_PKG_IDX_INT), 3);
    // The offline engine gets no start message on this path, in contrast to the fall-back after an
    // online error, where one is sent.
    EXPECT_TRUE(offline->inbox.named(ZQS_TTS_ENGINE_START).empty());
    EXPECT_EQ(commandsNamed(*online, ZQS_PLATFORM_EVENT_STOP), 1u);
    // The offline engine is current now: a further warning changes nothing.
    playerEvent(Audio::ZQS_PLAYER_EVENT_WILL_RUN_OUT_OF_DATA, &p);
    settle();
    EXPECT_EQ(offline->inbox.named(ZQS_TTS_ENGINE_SYNTHESIZE).size(), 1u);
}

TEST_F(TTSCore, ALateFirstPackageMovesTheRunToTheBackupEngine) {
    ttstest::behaviour(kPlayer).present = true;
    create();
    loadOffline();
    ParamMap settings;
    settings[ZQS_TTS_PARAM_KEY_BEGIN_SPEAK_TIMEOUT_INT] = 0;  // raised to the 800 ms floor
    configure(settings);
    ASSERT_TRUE(events().waitFor(ZQS_TTS_RESULT_LOAD_CONFIG));
    queue("s1", "hello", 1);
    auto online = engineSynthesizing(kOnline);
    ASSERT_TRUE(online);
    // The online engine is deliberately left without any package. This wait therefore has to
    // outlast the 800 ms floor, and the sentence is handed over from its very beginning, with
    // offset and index 0.
    auto offline = engineSynthesizing(kOffline);  // after the timer fired
    ASSERT_TRUE(offline);
    Got synth = offline->inbox.named(ZQS_TTS_ENGINE_SYNTHESIZE).at(0);
    EXPECT_EQ(synth.intOf(ZQS_TTS_TEXT_OFFSET_INT), 0);
    EXPECT_EQ(synth.intOf(ZQS_TTS_AUDIO_PKG_IDX_INT), 0);
    EXPECT_EQ(commandsNamed(*online, ZQS_PLATFORM_EVENT_STOP), 1u);
}

// A package that arrives before the time-out keeps the run on its engine, even when the timer's
// task was already on its way (it is then only cancelled too late): the task is run here as
// the timer runs it, and the timer itself is never due during the test.
TEST_F(TTSCore, APackageBeforeTheTimeOutKeepsTheEngine) {
    ttstest::behaviour(kPlayer).present = true;
    create();
    loadOffline();
    ParamMap settings;
    // An hour, so the real timer cannot fire and the direct call below is the one run of the task.
    settings[ZQS_TTS_PARAM_KEY_BEGIN_SPEAK_TIMEOUT_INT] = 3600000;
    configure(settings);
    ASSERT_TRUE(events().waitFor(ZQS_TTS_RESULT_LOAD_CONFIG));
    queue("s1", "hello", 1);
    auto online = engineSynthesizing(kOnline);
    ASSERT_TRUE(online);
    // This is what the task must notice: once a package for s1 has arrived, the time-out no longer
    // applies.
    online->emit(package("s1", 1, 2), 3200);
    ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_AUDIO_DATA));
    char* bytes = new char[3]{'s', '1', '\0'};
    zqs_shared_ptr<char> id(bytes, &zqs_shared_ptr<char>::arrayDestructor);
    tts()->beginPlaybackTimeout(&id);
    // Whatever the task may have posted is handled first, so that the checks for no stop and no
    // second engine are meaningful.
    settle();
    EXPECT_EQ(commandsNamed(*online, ZQS_PLATFORM_EVENT_STOP), 0u);
    auto offline = ttstest::newest(kOffline);
    ASSERT_TRUE(offline);
    EXPECT_TRUE(offline->inbox.named(ZQS_TTS_ENGINE_SYNTHESIZE).empty());
    // The run goes on where it was.
    online->emit(package("s1", 2, 5, 1), 3200);
    ASSERT_TRUE(events().waitFor(ZQS_TTS_EVENT_FINISH_SYNTHESIS));
    EXPECT_TRUE(offline->inbox.named(ZQS_TTS_ENGINE_SYNTHESIZE).empty());
}

TEST_F(TTSCore, PlatformPauseResumeAndStop) {
    ttstest::behaviour(kPlayer).present = true;
    create();
    loadOffline();
    // With no sentence running the stop is refused. The answer still has the receiver key, with an
    // empty list, and the player must not see the command.
    platform("zqs.cmd.stop");
    ASSERT_TRUE(events().waitFor(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT));
    Got idle = events().named(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT).at(0);
    EXPECT_EQ(idle.intOf(ZQS_PARAM_KEY_ERROR_CODE), encode_error(201, -2));
    EXPECT_EQ(idle.stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION), "Request ignored because synthesis is not running");
    EXPECT_EQ(receiversOf(idle), std::vector<std::string>());
    auto player = ttstest::newest(kPlayer);
    EXPECT_EQ(commandsNamed(*player, "zqs.cmd.stop"), 0u);

    queue("s1", "hello", 1);
    auto online = engineSynthesizing(kOnline);
    ASSERT_TRUE(online);
    ParamMap p;
    // For a pause the target is not used for routing: the command goes to the player and the
    // current engine, and the answer names "TTSCore" in place of "Whoever". The offline engine is
    // loaded but not current, so it is not among the receivers.
    p[ZQS_CORE_PLATFORM_CUSTOM_COMMAND_PARAM_TARGET_STRING] = std::string("Whoever");
    platform("zqs.cmd.pause", p);
    ASSERT_TRUE(events().waitFor(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT, 2));
    Got paused = events().named(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT).at(1);
    EXPECT_EQ(paused.intOf(ZQS_PARAM_KEY_ERROR_CODE), 0);
    EXPECT_EQ(paused.stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION), "OK");
    EXPECT_EQ(paused.stringOf(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_PARAM_TARGET_STRING), "TTSCore");
    EXPECT_EQ(receiversOf(paused), (std::vector<std::string>{"AudioPlayer", "OnlineTTS"}));
    EXPECT_TRUE(player->inbox.waitFor(ZQS_CORE_PLATFORM_CUSTOM_COMMAND));
    EXPECT_EQ(commandsNamed(*online, "zqs.cmd.pause"), 1u);
    // An engine switch while paused starts the next engine paused.
    ParamMap err = package("s1", 1, 0);
    err[ZQS_PARAM_KEY_ERROR_CODE] = encode_error(203, -1);
    // The paused state belongs to the run and not to the engine. If it were lost in the switch,
    // the offline engine would start to deliver while the user expects a pause.
    online->emit(err, 0);
    auto offline = engineSynthesizing(kOffline);
    ASSERT_TRUE(offline);
    EXPECT_TRUE(offline->inbox.named(ZQS_TTS_ENGINE_SYNTHESIZE).at(0).params.at(ZQS_START_IN_PAUSED_STATE_BOOL).valueBool());

    ParamMap quiet;
    // With this flag the stop is carried out but not answered. The next result to arrive is the
    // one from settle(), which makes three.
    quiet[ZQS_CORE_PLATFORM_CUSTOM_COMMAND_DO_NOT_RESPOND_FLAG_BOOL] = true;
    platform("zqs.cmd.stop", quiet);
    settle();
    EXPECT_EQ(events().named(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT).size(), 3u);  // two + settle
    EXPECT_EQ(commandsNamed(*player, "zqs.cmd.stop"), 1u);
    EXPECT_EQ(commandsNamed(*offline, "zqs.cmd.stop"), 1u);
    // A stop asked for from outside produces no stop event, unlike an end or an error of the run,
    // so a caller must not wait for one. That the core is idle again is shown by the settings
    // being accepted.
    EXPECT_TRUE(events().named(ZQS_TTS_EVENT_DID_STOP).empty());
    configure(ParamMap());  // idle again: accepted
    ASSERT_TRUE(events().waitFor(ZQS_TTS_RESULT_LOAD_CONFIG));
    EXPECT_EQ(events().named(ZQS_TTS_RESULT_LOAD_CONFIG).back().intOf(ZQS_PARAM_KEY_ERROR_CODE), 0);
}

TEST_F(TTSCore, OtherPlatformCommandsAreRoutedByTarget) {
    ttstest::behaviour(kPlayer).present = true;
    create();
    // Without a target the command goes to every loaded module. A known module that is not loaded
    // gives -3 and an unknown name gives -2, both as plain numbers without an error domain and
    // with no receivers.
    struct Case {
        const char* target;  // null: none
        int code;
        std::string text;
        std::vector<std::string> receivers;
    } cases[] = {
        {nullptr, 0, "OK", {"AudioPlayer", "OnlineTTS"}},
        {"OfflineTTS", -3, "Receiver module is not loaded: OfflineTTS", {}},
        {"Elsewhere", -2, "Receiver module is unknown: Elsewhere", {}},
        {"AudioPlayer", 0, "OK", {"AudioPlayer"}},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target ? c.target : "no target");
        ParamMap p;
        p[Audio::ZQS_PLAYER_COMMAND_VOLUME_PARAM_VOLUME_INT] = 3;
        if (c.target) p[ZQS_CORE_PLATFORM_CUSTOM_COMMAND_PARAM_TARGET_STRING] = std::string(c.target);
        platform("zqs.cmd.volume", p);
        // No sentence is queued and settle() is not used, so each command adds exactly one result
        // and n also serves as its index.
        ASSERT_TRUE(events().waitFor(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT, ++n));
        Got answer = events().named(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT).at(n - 1);
        EXPECT_EQ(answer.intOf(ZQS_PARAM_KEY_ERROR_CODE), c.code);
        EXPECT_EQ(answer.stringOf(ZQS_PARAM_KEY_ERROR_DESCRIPTION), c.text);
        // The answer repeats the parameters of the command, also when no module received it.
        EXPECT_EQ(answer.intOf(Audio::ZQS_PLAYER_COMMAND_VOLUME_PARAM_VOLUME_INT), 3);
        EXPECT_EQ(receiversOf(answer), c.receivers);
    }
    loadOffline();
    platform("zqs.cmd.volume");
    ASSERT_TRUE(events().waitFor(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT, ++n));
    // Once loaded, the offline engine is reached by the same untargeted command, even though no
    // run is using it.
    EXPECT_EQ(receiversOf(events().named(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_RESULT).at(n - 1)),
              (std::vector<std::string>{"AudioPlayer", "OnlineTTS", "OfflineTTS"}));
    EXPECT_EQ(commandsNamed(*ttstest::newest(kOffline), "zqs.cmd.volume"), 1u);
    // The player was reached by the first untargeted command, by the one aimed at it and by the
    // last one; the two that were refused did not get through.
    EXPECT_EQ(commandsNamed(*ttstest::newest(kPlayer), "zqs.cmd.volume"), 3u);
}

}  // namespace
