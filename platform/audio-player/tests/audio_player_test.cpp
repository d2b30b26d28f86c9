// The stand-in player library, loaded by name through the shared library as the synthesis
// core loads it: what it posts for packages, pauses, resumes and stops.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/EventManager.h"
#include "core/Module_Loader/Dynamic_Lib__nix/SpeechSDKModuleLoader.h"

extern "C" void TarvenSpeechTTSCore_INIT();

namespace {

using zqs::Memory::zqs_shared_ptr;

// One message as the owner received it. The parameters are a copy, so a test can read them long
// after the message itself is gone.
struct Got {
    std::string name;
    zqs::ParamMap params;
};

// Records whatever is posted to it, in order of arrival. Nothing removes entries, so the counts
// and indices used in a test run on from that test's first event.
class Owner : public zqs::EventManager {
public:
    explicit Owner(zqs::ContextWeak context) : EventManager(context) {}
    // The lock pairs with the test body, which reads the same list while messages arrive. A
    // message without parameters is kept with an empty map, so readers need no null check.
    void send(zqs::MessagePtr& message) override {
        std::lock_guard<std::mutex> lock(mutex);
        got.push_back({message->name, message->params ? *message->params : zqs::ParamMap()});
        cv.notify_all();
    }
    // Here n is the total since the test began, not the number of new messages. It returns true at
    // once if n are already there, and false if fewer have come after 20 seconds. More than n may
    // be present on return, so an exact count needs its own check.
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return got.size() >= n; });
    }
    // Returns a copy taken under the lock, so the caller can loop over it while further messages
    // are being added.
    std::vector<Got> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return got;
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Got> got;
};

class AudioPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        zqs::SpeechSDKModuleLoader::setDynLibBasePath(std::string(ZL_PLAYER_MODULE_DIR) + "/");
        context = zqs::Context::newContext();
        ASSERT_TRUE(context);
        zqs::ContextWeak weak = context;
        // Both pointers refer to one Owner: typed gives the tests waitFor() and all(), owner is
        // the base-class pointer that the loader and post() take.
        typed = zqs_shared_ptr<Owner>(new Owner(weak));
        owner = zqs::EventManagerPtr(typed);
        owner->setSelf(owner);
        std::string error;
        // If the load fails, the assertion ends SetUp and the test body is skipped, but TearDown
        // still runs.
        player = zqs::SpeechSDKModuleLoader::loadModule("AudioPlayer", weak, owner, error);
        ASSERT_TRUE(player) << error;
        // Each test begins with a started player. The command itself adds nothing to the record:
        // the first entry a test sees comes from its own commands.
        send("player.cmd.start", zqs::ParamMap());
    }
    void TearDown() override {
        zqs::SpeechSDKModuleLoader::setDynLibBasePath("");
        // The player goes first, while the owner it was loaded with and the context are still held
        // here.
        player.releaseManagedPointer();
        owner.releaseManagedPointer();
        typed.releaseManagedPointer();
        context.releaseManagedPointer();
    }

    // Posts a command from the owner to the player. With length 0 the message carries no data
    // chunk at all; otherwise it carries that many zero bytes.
    void send(const std::string& name, const zqs::ParamMap& p, int length = 0) {
        zqs_shared_ptr<zqs::ParamMap> map(new zqs::ParamMap(p));
        zqs::MessagePtr message = zqs::Message::make(name, map);
        if (length > 0) {
            char* bytes = new char[length];
            memset(bytes, 0, length);
            // The bytes come from new[], so the shared pointer needs the array destructor rather
            // than its plain one.
            message->data_chunk = zqs_shared_ptr<char>(bytes, &zqs_shared_ptr<char>::arrayDestructor);
            message->data_chunk_len = length;
        }
        zqs::EventManagerWeak target = player;
        owner->post(target, message, 0);
    }

    // Sends one audio package. At 256000 bit/s a second takes 32000 bytes, so length / 32000 is
    // the playing time in seconds.
    void data(const std::string& id, int index, int isLast, int length) {
        zqs::ParamMap p;
        p["player.pkg.idx"] = index;
        p["player.audio.id"] = id;
        p["player.pkg.format"] = 1;
        p["player.pkg.bitrate"] = zqs::param<uint32_t>(256000u);
        p["player.pkg.is_last"] = isLast;
        send("player.cmd.data", p, length);
    }

    // Each call adds one "zqs.return.platform.custom.command" answer to the record, which the
    // expected counts below include.
    void platform(const std::string& name) {
        zqs::ParamMap p;
        p["zqs.platform.custom.command.name.string"] = name;
        send("zqs.cmd.platform.custom.command", p);
    }

    zqs::ContextPtr context;
    zqs_shared_ptr<Owner> typed;
    zqs::EventManagerPtr owner;
    zqs::EventManagerPtr player;
};

TEST_F(AudioPlayer, PlaysPackagesAndReportsWithTheCoresTypes) {
    data("s1", 1, 0, 32000);  // one second at 256000 bit/s
    data("s1", 2, 1, 16000);
    // One start, then a progress and a queue report for each of the two packages, then the finish:
    // 1 + 2 * 2 + 1 = 6.
    ASSERT_TRUE(typed->waitFor(6));
    std::vector<std::string> names;
    for (const Got& g : typed->all()) names.push_back(g.name);
    EXPECT_EQ(names, (std::vector<std::string>{"player.event.did_start", "player.event.progress",
                                               "player.event.queue.status", "player.event.progress",
                                               "player.event.queue.status", "player.event.finished"}));
    auto got = typed->all();
    EXPECT_EQ(*got[0].params.at("player.audio.id").valuePtr<std::string>(), "s1");
    // The pointer is checked before it is read, so a progress value that cannot be had as a float
    // fails the test instead of being dereferenced.
    ASSERT_NE(got[1].params.at("player.audio.progress").valuePtr<float>(), nullptr);
    EXPECT_NEAR(*got[1].params.at("player.audio.progress").valuePtr<float>(), 1.0f, 1e-6);
    // Progress adds up over the packages of one audio id: (32000 + 16000) / 32000 = 1.5 seconds.
    EXPECT_NEAR(*got[3].params.at("player.audio.progress").valuePtr<float>(), 1.5f, 1e-6);
    ASSERT_NE(got[2].params.at("player.queue.status.key.byte_count").valuePtr<uint32_t>(), nullptr);
    EXPECT_EQ(got[5].name, "player.event.finished");
}

TEST_F(AudioPlayer, HoldsWhilePausedAndDropsOnStop) {
    platform("zqs.cmd.pause");
    data("s1", 1, 0, 64000);
    data("s1", 2, 1, 70000);
    ASSERT_TRUE(typed->waitFor(3));  // the pause answer and two queue reports
    auto got = typed->all();
    EXPECT_EQ(got[0].name, "zqs.return.platform.custom.command");
    EXPECT_EQ(*got[0].params.at("zqs.platform.custom.command.target.string").valuePtr<std::string>(), "AudioPlayer");
    // While paused, each package is only queued and reported, and the report gives the running
    // total: 64000 + 70000 = 134000 bytes.
    EXPECT_EQ(*got[2].params.at("player.queue.status.key.byte_count").valuePtr<uint32_t>(), 134000u);
    platform("zqs.cmd.resume");
    // Resuming adds seven entries to the three already there: start at 3, progress and queue
    // reports at 4 to 7, finish at 8, and the answer to the resume at 9. The answer comes after
    // the playback events, which the last check of this test relies on.
    ASSERT_TRUE(typed->waitFor(10));
    got = typed->all();
    EXPECT_EQ(got[3].name, "player.event.did_start");
    EXPECT_EQ(got[8].name, "player.event.finished");
    EXPECT_EQ(*got[7].params.at("player.queue.status.key.byte_count").valuePtr<uint32_t>(), 0u);
    EXPECT_EQ(got[9].name, "zqs.return.platform.custom.command");

    platform("zqs.cmd.pause");
    data("s2", 1, 1, 100);
    // The second pause answer and the queue report for s2 bring the total from 10 to 12.
    ASSERT_TRUE(typed->waitFor(12));
    zqs::ParamMap quiet;
    quiet["zqs.platform.custom.command.name.string"] = std::string("zqs.cmd.stop");
    // With this flag the stop posts no answer, so it must not be counted in the total below.
    quiet["zqs.platform.custom.command.do_not_reply.bool"] = true;
    send("zqs.cmd.platform.custom.command", quiet);
    platform("zqs.cmd.resume");  // nothing left to play
    ASSERT_TRUE(typed->waitFor(13));
    got = typed->all();
    // Had the stop kept s2, the resume would have posted its playback events ahead of its answer,
    // giving more than 13 entries. Exactly 13 with the answer last shows that the queue was
    // dropped.
    EXPECT_EQ(got.size(), 13u);
    EXPECT_EQ(got.back().name, "zqs.return.platform.custom.command");
}

TEST_F(AudioPlayer, ANewStartForgetsTheBytesItHeld) {
    platform("zqs.cmd.pause");
    data("s1", 1, 0, 64000);
    ASSERT_TRUE(typed->waitFor(2));  // the pause answer and the queue report
    // A start also ends the pause: s2 plays below without any resume command.
    send("player.cmd.start", zqs::ParamMap());
    data("s2", 1, 1, 100);
    ASSERT_TRUE(typed->waitFor(5));  // start, progress, queue report of the new package
    auto got = typed->all();
    EXPECT_EQ(got[2].name, "player.event.did_start");
    EXPECT_EQ(*got[2].params.at("player.audio.id").valuePtr<std::string>(), "s2");
    ASSERT_EQ(got[4].name, "player.event.queue.status");
    // The 64000 bytes held for s1 are neither played nor counted, so the queue is empty once the
    // 100 bytes of s2 are done.
    EXPECT_EQ(*got[4].params.at("player.queue.status.key.byte_count").valuePtr<uint32_t>(), 0u);
}

// An online engine stand-in: answers each sentence with two packages of one second and a half.
class FakeEngine : public zqs::EventManager {
public:
    FakeEngine(zqs::ContextWeak& context, zqs::EventManagerWeak owner) : EventManager(context), owner_(owner) {}
    // Ignores other commands and messages without parameters. Each package holds 24000 bytes,
    // which is 0.75 seconds at 256000 bit/s, so a sentence lasts 1.5 seconds in all. The text
    // offsets 2 and 4 split a four-character sentence evenly between them.
    void send(zqs::MessagePtr& message) override {
        if (message->name != "tts.engine.cmd.synthesize" || !message->params) return;
        std::string id = message->params->at("tts.sentence_id.string").valueString();
        for (int index = 1; index <= 2; ++index) {
            zqs_shared_ptr<zqs::ParamMap> p(new zqs::ParamMap());
            (*p)["tts.sentence_id.string"] = id;
            (*p)["tts.data_pkg_idx"] = index;
            (*p)["tts.text_offset_symbols"] = index == 1 ? 2 : 4;
            (*p)["tts.audio_pkg_fmt"] = 1;
            (*p)["tts.audio_bitrate"] = zqs::param<uint32_t>(256000u);
            // The first package leaves the key out altogether instead of setting it to 0.
            if (index == 2) (*p)["tts.data_is_last"] = 1;
            (*p)["tts.engine.event_source"] = zqs::param<zqs::EventManagerWeak>(getSelf());
            zqs::MessagePtr event = zqs::Message::make("tts.engine.event.data", p);
            char* bytes = new char[24000];
            memset(bytes, 0, 24000);
            event->data_chunk = zqs_shared_ptr<char>(bytes, &zqs_shared_ptr<char>::arrayDestructor);
            event->data_chunk_len = 24000;
            post(owner_, event, 0);
        }
    }

private:
    zqs::EventManagerWeak owner_;
};

// Has the signature the module loader expects of a registered load function. The self pointer is
// set before the manager is handed out, because send() puts getSelf() into each event as its
// source.
zqs::EventManagerPtr loadFakeEngine(zqs::ContextWeak context, zqs::EventManagerWeak owner) {
    zqs::EventManagerPtr manager(new FakeEngine(context, owner));
    manager->setSelf(manager);
    return manager;
}

TEST_F(AudioPlayer, TheSynthesisCoreSpeaksThroughIt) {
    TarvenSpeechTTSCore_INIT();
    // Registered before the core is loaded, so that a request for "OnlineTTS" reaches the fake
    // engine and the test needs no network.
    zqs::SpeechSDKModuleLoader::registerLoadFunction(&loadFakeEngine, "OnlineTTS");
    zqs::ContextWeak weak = context;
    std::string error;
    zqs::EventManagerPtr core = zqs::SpeechSDKModuleLoader::loadModule("TTSCore", weak, owner, error);
    ASSERT_TRUE(core) << error;
    zqs::ParamMap p;
    const char text[] = "abcd";
    // The size includes the terminating zero, so five bytes are copied for the four characters.
    uint8_t* bytes = new uint8_t[sizeof text];
    memcpy(bytes, text, sizeof text);
    p["tts.text.zqs_shared_ptr<uint8_t>"] =
        zqs::param<zqs_shared_ptr<uint8_t>>(zqs_shared_ptr<uint8_t>(bytes, &zqs_shared_ptr<uint8_t>::arrayDestructor));
    p["tts.sentence_id.string"] = std::string("s1");
    p["tts.param.speak.int"] = 1;
    zqs_shared_ptr<zqs::ParamMap> map(new zqs::ParamMap(p));
    zqs::MessagePtr queue = zqs::Message::make("tts.cmd.queue_sentence", map);
    zqs::EventManagerWeak target = core;
    owner->post(target, queue, 0);

    auto stopped = [&] {
        for (const Got& g : typed->all()) {
            if (g.name == "tts.event.stop") return true;
        }
        return false;
    };
    // The number of events is not fixed here, so each round waits for one more than are recorded
    // and then looks for the stop again. At most 200 rounds are made, which bounds the wait if the
    // stop does not come.
    for (int i = 0; i < 200 && !stopped(); ++i) typed->waitFor(typed->all().size() + 1);
    ASSERT_TRUE(stopped());
    std::vector<std::string> playback;
    std::vector<int> counts;
    for (const Got& g : typed->all()) {
        // The core posts other events to the same owner, so only the names of interest are picked
        // out, in their order of arrival.
        if (g.name == "tts.event.play_start" || g.name == "tts.event.play_finish" || g.name == "tts.event.stop") {
            playback.push_back(g.name);
        }
        if (g.name == "tts.event.play_progress") counts.push_back(g.params.at("tts.character_count.int").valueInt());
    }
    EXPECT_EQ(playback, (std::vector<std::string>{"tts.event.play_start", "tts.event.play_finish", "tts.event.stop"}));
    // Each of the four characters is reported once and in order, although the audio came in only
    // two packages.
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 4}));
    // Releases the core before TearDown lets go of the owner and the context it was loaded with.
    core.releaseManagedPointer();
}

}  // namespace
