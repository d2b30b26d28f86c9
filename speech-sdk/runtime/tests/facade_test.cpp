#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Interface/src/ZQSpeechSDKImpl.h"
#include "alloc_failure.h"
#include "core/CommonKeys.h"
#include "core/Module_Loader/Dynamic_Lib__nix/SpeechSDKModuleLoader.h"
#include "core/utility/OpensslThreadLock.h"
#include "core/utility/log.h"
#include "stand_in_modules.h"
#include "temp_dir.h"
#include "thread_test_support.h"
#include "zqs/ZQSpeechSDK.h"

using namespace zqs;
using zqstest::Received;
using zqstest::StandInLog;

namespace {

// Collects what reaches an application listener.
struct Listener {
    // Callbacks arrive on pool threads while the test thread polls, so both vectors are touched
    // only under this lock until the expected messages are in.
    std::mutex mutex;
    std::vector<ZQSSDKMessage> messages;
    // Entry i names the thread that delivered messages[i]; both are pushed under one lock, so the
    // indexes stay paired.
    std::vector<std::string> threads;
    // The cast is unchecked: data has to be the Listener address that was handed to
    // set_event_listener. The message is copied because the reference belongs to the caller of the
    // callback.
    static void on(ZQSSDKMessage& message, void* data) {
        Listener* self = static_cast<Listener*>(data);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->messages.push_back(message);
        self->threads.push_back(zqstest::threadName());
    }
    // Takes the lock so that it can be polled from waitFor while deliveries are still coming in.
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages.size();
    }
    // Returns a copy, so the caller reads it after the lock is gone. An index that has not arrived
    // yet throws std::out_of_range, hence tests wait on size() first.
    ZQSSDKMessage at(size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return messages.at(i);
    }
};

// Fixture that owns the instances a test opens through instance() and gives them back in TearDown.
// A test that releases an instance by hand clears instances_ first, so that it is not released a
// second time there.
class Facade : public ::testing::Test {
protected:
    // Clearing matters because tests look entries up by name and count them; a "test.reply" left
    // by an earlier test would satisfy a wait too early.
    void SetUp() override {
        zqstest::registerStandInModules();
        StandInLog::get().clear();
    }
    // Runs after a failed ASSERT as well, so a handler still held by "test.block" is let go here
    // instead of staying parked into the next test. An instance fetched twice is listed twice; its
    // second release finds nothing registered and changes nothing.
    void TearDown() override {
        for (ZQSpeechSDK* instance : instances_) ZQSpeechSDK::release_instance(instance);
        StandInLog::get().releaseBlocked();
    }
    // Presets err to check that a successful get leaves the caller's text alone. The pointer is
    // recorded on each call, also when the registry hands out an instance it already had.
    ZQSpeechSDK* instance(const std::string& type) {
        std::string err = "untouched";
        ZQSpeechSDK* sdk = ZQSpeechSDK::get_instance(type, err);
        EXPECT_TRUE(sdk) << err;
        EXPECT_EQ(err, "untouched");
        if (sdk) instances_.push_back(sdk);
        return sdk;
    }
    // Posts a request that makes the stand-in send a result named resultName to its owner.
    static bool requestReply(ZQSpeechSDK* sdk, const std::string& resultName, ZQSSDKMessage extra = ZQSSDKMessage()) {
        // Starts from a copy of extra, whose own name is overwritten. Its parameters travel with
        // the request and come back on the result, which is how tests choose what the listener
        // will see.
        ZQSSDKMessage m = extra;
        m.name = "test.reply";
        m.set_parameter("reply.name.string", resultName);
        std::string err;
        bool ok = sdk->post(m, err);
        // Unlike get_instance, post() writes err on success too, with the text "OK".
        EXPECT_EQ(err, "OK");
        return ok;
    }
    // Plain pointers: the SDK's registry owns the objects, and this list only says what TearDown
    // must release.
    std::vector<ZQSpeechSDK*> instances_;
};

// Asking twice for a type yields the same pointer, while a type that cannot be loaded yields null
// and an error text. The log then tells a name that was tried as a library from one that was
// turned away before a library name was built.
TEST_F(Facade, InstancesByTypeAndLoaderFailures) {
    EXPECT_EQ(ZQSpeechSDK::get_sdk_version(), "3.0.6.15c6ba8");
    ZQSpeechSDK* tts = instance("TTSCore");
    EXPECT_EQ(instance("TTSCore"), tts);
    EXPECT_NE(dynamic_cast<ZQSpeechSDKImpl*>(instance("OnlineTTS")), nullptr);

    zqstest::LogCapture log(ZQS_LOG_LEVEL_DEBUG);
    struct Case {
        std::string type;
        bool triesLibrary;
    } cases[] = {{"NoSuchModule", true}, {"../evil", false}, {"a/b", false}, {"", false}, {"x y", false}};
    for (const Case& c : cases) {
        // Failure must replace whatever the caller had in err, the opposite of the success case
        // checked by instance().
        std::string err = "old text";
        EXPECT_EQ(ZQSpeechSDK::get_instance(c.type, err), nullptr);
        // The message is the same for a missing library and for a malformed name, so the caller
        // cannot tell them apart from err; only the log can.
        EXPECT_EQ(err, "Module loader not registered for module " + c.type +
                           " make sure you have linked required libraries!");
    }
    std::string err = "old text";
    // This type fails in another way, so just the fact that err was replaced by some text is
    // checked, not its wording.
    EXPECT_EQ(ZQSpeechSDK::get_instance("NullModule", err), nullptr);
    EXPECT_NE(err, "old text");
    EXPECT_FALSE(err.empty());
    std::string text = log.text();
    // Read the double negative with care: the comparison must come out true, which means the
    // registering line is absent from the captured text.
    EXPECT_NE(text.find("]REGISTERING LOADER FOR MODULE") == std::string::npos, false);
    // Without a folder of its own the library's (here the program's) folder is used, never a bare name.
    char exe[4096] = {};
    // readlink writes no terminating zero. The zeroed buffer and the size less one make sure that
    // one remains after the longest possible result.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    // The + 1 keeps the slash: "/x/bin/tests" becomes "/x/bin/", ready to have the file name
    // appended.
    const std::string own = std::string(exe).substr(0, std::string(exe).rfind('/') + 1);
    EXPECT_NE(text.find("][MODULE_LOAD] libName: " + own + "libTarvenSpeechNoSuchModule.so, prepare function: "
                        "TarvenSpeechNoSuchModule_INIT\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("][MODULE_LOAD] no lib handle\n"), std::string::npos);
    // Names with path characters must not show up even as an attempted file name, since "../" or
    // "/" would lead out of the module folder.
    EXPECT_EQ(text.find("libTarvenSpeech../evil"), std::string::npos);
    EXPECT_EQ(text.find("libTarvenSpeecha/b"), std::string::npos);
}

// A recognition result whose text is not UTF-8 (a service's stray or cut bytes) reaches the
// application with each bad byte replaced by U+FFFD, in a text and in a list of texts; audio
// bytes stay as they came.
TEST_F(Facade, TextsReachTheListenerAsUtf8) {
    ZQSpeechSDK* sdk = instance("OfflineTTS");
    Listener listener;
    sdk->set_event_listener(&Listener::on, &listener);
    const std::string fffd = "\xEF\xBF\xBD";
    ZQSSDKMessage extra;
    // Three bad bytes follow the "a": 0xff and 0xc0 can never occur in UTF-8, and 0xaf is a
    // continuation byte with nothing to continue. Each is replaced separately, so three U+FFFD are
    // expected below.
    extra.set_parameter("cb.asr.result.string", std::string("{\"results_recognition\":[\"a\xff\xc0\xaf\"]}"));
    // The second word is the first two bytes of a three-byte character and turns into two
    // replacements, one per byte. The third word is that character complete and must come through
    // unchanged.
    extra.set_parameter("cb.asr.words.vector<string>", std::vector<std::string>{"ok", "\xe4\xb8", "\xe4\xb8\xad"});
    extra.set_parameter(DATA_CHUNK, "\xff\xfe", 2);
    ASSERT_TRUE(requestReply(sdk, "ASR.callback", extra));
    ASSERT_TRUE(zqstest::waitFor([&] { return listener.size() == 1; }));
    ZQSSDKMessage result = listener.at(0);
    std::string text;
    ASSERT_TRUE(result.get_parameter("cb.asr.result.string", text));
    EXPECT_EQ(text, "{\"results_recognition\":[\"a" + fffd + fffd + fffd + "\"]}");
    std::vector<std::string> words;
    ASSERT_TRUE(result.get_parameter("cb.asr.words.vector<string>", words));
    EXPECT_EQ(words, (std::vector<std::string>{"ok", fffd + fffd, "\xe4\xb8\xad"}));
    const char* data = nullptr;
    int len = 0;
    ASSERT_TRUE(result.get_parameter(DATA_CHUNK, data, len));
    // The same kind of invalid bytes under DATA_CHUNK has to stay as it is, since replacing them
    // would change both the content and the length of audio.
    EXPECT_EQ(std::string(data, static_cast<size_t>(len)), "\xff\xfe");
    // The listener is a local that is gone before TearDown releases the instance, so it is
    // detached while it still exists.
    sdk->set_event_listener(nullptr, nullptr);
}

TEST_F(Facade, BasePathIsJoinedWithoutASeparator) {
    zqstest::LogCapture log(ZQS_LOG_LEVEL_DEBUG);
    // No trailing slash on purpose: folder and file name are simply run together, giving
    // "/opt/moduleslibTarvenSpeechPlayer.so". Whoever sets the folder has to supply the slash.
    SpeechSDKModuleLoader::setDynLibBasePath("/opt/modules");
    std::string err;
    // Empty weak references are enough here because loading ends before a module could be prepared
    // with them.
    EXPECT_FALSE(SpeechSDKModuleLoader::loadModule("Player", ContextWeak(), EventManagerWeak(), err));
    // A folder that is not absolute would let the working directory choose: nothing is opened.
    for (const char* relative : {"modules/", "./", "../lib/"}) {
        ZQSpeechSDK::set_module_folder(relative);
        EXPECT_FALSE(SpeechSDKModuleLoader::loadModule("Relative", ContextWeak(), EventManagerWeak(), err));
    }
    // The folder is set through a static call and so outlives this test; null takes the last
    // relative one away again.
    ZQSpeechSDK::set_module_folder(nullptr);
    const std::string text = log.text();
    EXPECT_NE(text.find("libName: /opt/moduleslibTarvenSpeechPlayer.so"), std::string::npos);
    EXPECT_EQ(text.find("libName: modules/"), std::string::npos);
    // A relative folder must be refused before the library name is put together, so the file name
    // may not appear in the log at all.
    EXPECT_EQ(text.find("libTarvenSpeechRelative.so"), std::string::npos) << text;
    EXPECT_NE(text.find("no absolute module folder; Relative not loaded"), std::string::npos);
}

// Parks the module in one request to make the queue visible: the next request must wait, then
// arrive second, and its result must reach the listener on another thread than the one that
// posted.
TEST_F(Facade, PostQueuesInOrderAndResultsReachTheListenerOnPoolThreads) {
    ZQSpeechSDK* sdk = instance("OfflineTTS");
    Listener listener;
    sdk->set_event_listener(&Listener::on, &listener);
    ZQSSDKMessage block("test.block");
    std::string err = "x";
    ASSERT_TRUE(sdk->post(block, err));
    EXPECT_EQ(err, "OK");
    // Without this wait the module might not have started on the block yet, and the emptiness
    // check further down would prove nothing.
    ASSERT_TRUE(zqstest::waitFor([] { return StandInLog::get().blockedCount() == 1; }));
    ZQSSDKMessage extra;
    extra.set_parameter("cb.asr.status.int", 4);
    extra.set_parameter(DATA_CHUNK, "pcm", 3);
    ASSERT_TRUE(requestReply(sdk, "ASR.callback", extra));
    EXPECT_TRUE(StandInLog::get().named("test.reply").empty());  // waits behind the first
    StandInLog::get().releaseBlocked();
    ASSERT_TRUE(StandInLog::get().waitFor("test.reply"));
    std::vector<Received> all = StandInLog::get().all();
    // The index checks below rely on exactly these two entries, which works because SetUp emptied
    // the log.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].name, "test.block");
    EXPECT_EQ(all[1].dataLength, 3);
    ASSERT_TRUE(zqstest::waitFor([&] { return listener.size() == 1; }));
    ZQSSDKMessage result = listener.at(0);
    int status = 0;
    EXPECT_EQ(result.name, "ASR.callback");
    EXPECT_TRUE(result.get_parameter("cb.asr.status.int", status));
    EXPECT_EQ(status, 4);
    const char* data = nullptr;
    int len = 0;
    ASSERT_TRUE(result.get_parameter(DATA_CHUNK, data, len));
    EXPECT_EQ(std::string(data, len), "pcm");
    // The callback does not run on the posting thread, so an application has to guard the data its
    // listener shares with that thread.
    EXPECT_NE(listener.threads[0], zqstest::threadName());

    // A null listener switches delivery off.
    sdk->set_event_listener(nullptr, nullptr);
    ASSERT_TRUE(requestReply(sdk, "ASR.callback"));
    // Waits for two entries of this name, because the reply from the first half of the test is
    // still in the log.
    ASSERT_TRUE(StandInLog::get().waitFor("test.reply", 2));
    EXPECT_EQ(listener.size(), 1u);
}

// A listener that replaces itself from inside its own call (the listener lock is recursive).
struct SelfReplacing {
    ZQSpeechSDK* sdk;
    // Atomic because the callback counts on a pool thread while the test thread reads.
    std::atomic<int> calls{0};
    static void on(ZQSSDKMessage&, void* data) {
        SelfReplacing* self = static_cast<SelfReplacing*>(data);
        ++self->calls;
        // Called while the SDK is still inside this very callback, so it would hang if the
        // listener lock could not be taken again by the same thread.
        self->sdk->set_event_listener(nullptr, nullptr);
    }
};

// Two results are requested but one call is expected: the first call removes the listener, and the
// second result then has nobody to go to.
TEST_F(Facade, ListenerMayReplaceItself) {
    ZQSpeechSDK* sdk = instance("WakeupCore");
    SelfReplacing listener{sdk};
    sdk->set_event_listener(&SelfReplacing::on, &listener);
    ASSERT_TRUE(requestReply(sdk, "WAKEUP.callback"));
    ASSERT_TRUE(requestReply(sdk, "WAKEUP.callback"));
    ASSERT_TRUE(StandInLog::get().waitFor("test.reply", 2));
    // Shows that an instance whose listener removed itself goes on taking requests and handing
    // them to its module.
    ZQSSDKMessage probe("probe");
    std::string err;
    ASSERT_TRUE(sdk->post(probe, err));
    ASSERT_TRUE(StandInLog::get().waitFor("probe"));
    EXPECT_EQ(listener.calls.load(), 1);
}

// A listener that throws on its first two calls (a std::exception, then another type).
struct ThrowingListener {
    std::atomic<int> calls{0};
    static void on(ZQSSDKMessage&, void* data) {
        // The incremented value is read once into a local, so the two tests below both judge this
        // call's own number.
        const int call = ++static_cast<ThrowingListener*>(data)->calls;
        if (call == 1) throw std::runtime_error("listener broke");
        if (call == 2) throw 7;
    }
};

TEST_F(Facade, AListenerThatThrowsIsLoggedAndStillHearsWhatFollows) {
    zqstest::LogCapture log(ZQS_LOG_LEVEL_ERROR);
    ZQSpeechSDK* sdk = instance("WakeupCore");
    ThrowingListener listener;
    sdk->set_event_listener(&ThrowingListener::on, &listener);
    // Three results, of which the first two make the listener throw. A count of three therefore
    // means that neither exception unregistered it or stopped delivery.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(requestReply(sdk, "WAKEUP.callback"));
    ASSERT_TRUE(zqstest::waitFor([&] { return listener.calls.load() == 3; }));
    // The instance still takes and answers requests.
    ZQSSDKMessage probe("probe");
    std::string err;
    ASSERT_TRUE(sdk->post(probe, err));
    ASSERT_TRUE(StandInLog::get().waitFor("probe"));
    const std::string text = log.text();
    EXPECT_NE(text.find("the application's event listener threw an exception: listener broke"), std::string::npos)
        << text;
    // An int carries no what(), so this case gets a fixed text, whereas the std::exception above
    // is logged with its own.
    EXPECT_NE(text.find("the application's event listener threw an exception of unknown type"), std::string::npos)
        << text;
}

// Releases an instance while its module is held in one request and three more wait behind it. The
// waiting ones must be dropped rather than passed to the next instance of the same type.
TEST_F(Facade, ReleaseEndsTheInstanceAndANewOneStartsClean) {
    ZQSpeechSDK* first = instance("ASRCore");
    // The test releases this instance itself, so the fixture must forget it.
    instances_.clear();
    Listener listener;
    first->set_event_listener(&Listener::on, &listener);
    ZQSSDKMessage block("test.block");
    std::string err;
    ASSERT_TRUE(first->post(block, err));
    // The module has to be inside the block before the old messages are posted; otherwise some
    // could be delivered before the release and the final emptiness check would fail.
    ASSERT_TRUE(zqstest::waitFor([] { return StandInLog::get().blockedCount() == 1; }));
    for (int i = 0; i < 3; ++i) {
        ZQSSDKMessage old("old.message");
        ASSERT_TRUE(first->post(old, err));
    }
    ZQSpeechSDK::release_instance(first);
    ZQSSDKMessage late("late");
    // The pointer can still be called after its release, because released instances stay allocated
    // until do_cleanup; the post is refused with an error text.
    EXPECT_FALSE(first->post(late, err));
    EXPECT_EQ(err, "No main engine for SDK!");

    ZQSpeechSDK* second = instance("ASRCore");
    ZQSSDKMessage fresh("new.message");
    ASSERT_TRUE(second->post(fresh, err));
    StandInLog::get().releaseBlocked();
    ASSERT_TRUE(StandInLog::get().waitFor("new.message"));
    // The blocked request finishes on its own time, independent of "new.message", and the next
    // line indexes its entry, so it needs a wait of its own.
    ASSERT_TRUE(zqstest::waitFor([] { return StandInLog::get().named("test.block").size() == 1; }));
    // The manager id tells apart the module managers behind the two instances, which share the
    // type and so could not be told apart by that.
    int oldManager = StandInLog::get().named("test.block")[0].managerId;
    int newManager = StandInLog::get().named("new.message")[0].managerId;
    EXPECT_NE(oldManager, newManager);
    for (const Received& r : StandInLog::get().named("old.message")) EXPECT_NE(r.managerId, newManager);
    EXPECT_TRUE(StandInLog::get().named("old.message").empty());  // their target was gone

    // Releasing again, or a pointer the registry never held, changes nothing.
    zqstest::LogCapture log(ZQS_LOG_LEVEL_ERROR);
    ZQSpeechSDK::release_instance(first);
    // The address of a Listener stands for a pointer the SDK never handed out. It may only be
    // compared, not followed, and the log can therefore give its type only as "?".
    ZQSpeechSDK::release_instance(reinterpret_cast<ZQSpeechSDK*>(&listener));
    ZQSpeechSDK::release_instance(nullptr);
    std::string text = log.text();
    EXPECT_NE(text.find("]Attempting to release unknown instance of type ASRCore ("), std::string::npos) << text;
    EXPECT_NE(text.find("]Attempting to release unknown instance of type ? ("), std::string::npos) << text;
}

// The locks stay installed as long as one instance is registered: with two, releasing the first
// keeps them, releasing the second removes them, and a new instance brings them back. An instance
// left registered by another test would make the EXPECT_FALSE fail.
TEST_F(Facade, OpensslLocksFollowTheRegisteredInstances) {
    for (ZQSpeechSDK* left : instances_) ZQSpeechSDK::release_instance(left);
    instances_.clear();
    ZQSpeechSDK* a = instance("ASRCore");
    ZQSpeechSDK* b = instance("WakeupCore");
    // Both are released by hand below; the instance made at the end is recorded again and left to
    // TearDown.
    instances_.clear();
    EXPECT_TRUE(Networking::OpensslThreadLock::isInitialized());
    ZQSpeechSDK::release_instance(a);
    EXPECT_TRUE(Networking::OpensslThreadLock::isInitialized());
    ZQSpeechSDK::release_instance(b);
    EXPECT_FALSE(Networking::OpensslThreadLock::isInitialized());
    instance("ASRCore");
    EXPECT_TRUE(Networking::OpensslThreadLock::isInitialized());
}

// post() changes the caller's message: it puts 36 characters of its own in front of the
// application's sentence id. With "abc" the result is 39 characters long and ends in "abc"; with
// no id it is the 36 alone.
TEST_F(Facade, SynthesisSentenceIdentifiers) {
    ZQSpeechSDK* tts = instance("TTSCore");
    std::string err;
    for (std::string appId : {std::string(), std::string("abc")}) {
        ZQSSDKMessage queue(ZQS_TTS_CMD_QUEUE_SENTENCE);
        // In the empty case the parameter is left out altogether, so post() has to create it and
        // not just extend it.
        if (!appId.empty()) queue.set_parameter(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING, appId);
        ASSERT_TRUE(tts->post(queue, err));
        std::string id;
        ASSERT_TRUE(queue.get_parameter(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING, id));
        EXPECT_EQ(id.size(), 36 + appId.size());
        EXPECT_EQ(id.substr(36), appId);
    }
    ZQSSDKMessage other("tts.cmd.load_config");
    ASSERT_TRUE(tts->post(other, err));
    // Only the queue command gets an identifier. err merely serves as a string to receive a value,
    // and the expected answer is that there is none.
    EXPECT_FALSE(other.get_parameter(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING, err));
}

// Sends each kind of event through the synthesis instance and checks which ones the application
// hears. A zero code silences the stop event and the queue_sentence return, while another code, or
// a stop without any code, lets them through.
TEST_F(Facade, SynthesisObserverFiltersEvents) {
    ZQSpeechSDK* tts = instance("TTSCore");
    Listener listener;
    tts->set_event_listener(&Listener::on, &listener);
    // The code -1000 exists only in this table: it makes the loop leave the parameter out, which
    // is a different case from sending a zero.
    struct Case {
        const char* name;
        int errorCode;  // -1000: no code
        const char* command;
        bool forwarded;
    } cases[] = {{"tts.event.synth_start", -1000, nullptr, true},
                 {"tts.event.data", -1000, nullptr, true},
                 {"tts.event.synth_finish", -1000, nullptr, true},
                 {"tts.event.play_start", -1000, nullptr, true},
                 {"tts.event.play_progress", -1000, nullptr, true},
                 {"tts.event.play_finish", -1000, nullptr, true},
                 {"tts.event.error", 5, nullptr, true},
                 {"tts.event.stop", 0, nullptr, false},
                 {"tts.event.stop", 7, nullptr, true},
                 {"tts.event.stop", -1000, nullptr, true},
                 {"tts.return.queue_sentence", 0, nullptr, false},
                 {"tts.return.queue_sentence", -3, nullptr, true},
                 {"zqs.return.get_event_manager_version", -1000, nullptr, true},
                 {"tts.return.offline_engine_load", -1000, nullptr, true},
                 {"tts.return.config_load", -1000, nullptr, true},
                 {"tts.return.get_offline_engine_version", -1000, nullptr, true},
                 {"zqs.return.platform.custom.command", -1000, "zqs.cmd.stop", true},
                 {"zqs.return.platform.custom.command", -1000, "zqs.cmd.pause", false},
                 {"tts.return.offline_engine_unload", -1000, nullptr, false},
                 {"tts.return.net_connectivity_changed", -1000, nullptr, false}};
    size_t expected = 0;
    for (const Case& c : cases) {
        ZQSSDKMessage extra;
        if (c.errorCode != -1000) extra.set_parameter(ZQS_PARAM_KEY_ERROR_CODE, c.errorCode);
        if (c.command) extra.set_parameter(ZQS_CORE_PLATFORM_CUSTOM_COMMAND_NAME_STRING, std::string(c.command));
        // The tag combines name and code because names repeat: "tts.event.stop7" and
        // "tts.event.stop-1000" must both arrive, "tts.event.stop0" must not.
        extra.set_parameter("case.string", std::string(c.name) + std::to_string(c.errorCode));
        ASSERT_TRUE(requestReply(tts, c.name, extra));
        // The bool adds 0 or 1. Fifteen rows are forwarded, so the wait below is for sixteen
        // messages with the closing event.
        expected += c.forwarded;
    }
    // A final forwarded event: everything before it has been filtered by then.
    ASSERT_TRUE(requestReply(tts, "tts.event.synth_start"));
    ASSERT_TRUE(zqstest::waitFor([&] { return listener.size() == expected + 1; }));
    // Moves on only for forwarded rows, which keeps it in step with the listener's messages. One
    // event wrongly passed or dropped shifts all later tags and shows up as a mismatch.
    size_t next = 0;
    for (const Case& c : cases) {
        if (!c.forwarded) continue;
        std::string tag;
        listener.at(next++).get_parameter("case.string", tag);
        EXPECT_EQ(tag, std::string(c.name) + std::to_string(c.errorCode));
    }
}

// The reverse of what post() does to a sentence id: the first 36 characters are cut off and the
// application gets the rest back under its own key.
TEST_F(Facade, SynthesisObserverRestoresTheApplicationIdentifier) {
    ZQSpeechSDK* tts = instance("TTSCore");
    Listener listener;
    tts->set_event_listener(&Listener::on, &listener);
    // Any 36 characters will do as the SDK's part, since it is removed by length.
    std::string own(36, 'u');
    // "app-7" is what remains of the first id. The second has nothing after the 36 characters, so
    // the sentence id already in the event must stay as it was.
    for (std::string synthId : {own + "app-7", own}) {
        ZQSSDKMessage extra;
        extra.set_parameter(ZQS_TTS_EVENT_PARAM_SYNTH_ID_STRING, synthId);
        extra.set_parameter(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING, std::string("kept"));
        ASSERT_TRUE(requestReply(tts, "tts.event.error", extra));
    }
    ASSERT_TRUE(zqstest::waitFor([&] { return listener.size() == 2; }));
    std::string id;
    listener.at(0).get_parameter(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING, id);
    EXPECT_EQ(id, "app-7");
    listener.at(1).get_parameter(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING, id);
    EXPECT_EQ(id, "kept");
    // The core's refusal of a sentence copies the command's parameters: no synth id, the
    // sentence id as post() made it. The application's own comes back (an empty one too).
    for (std::string sentenceId : {own + "app-8", own}) {
        ZQSSDKMessage refused;
        refused.set_parameter(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING, sentenceId);
        refused.set_parameter(ZQS_PARAM_KEY_ERROR_CODE, 13172734);
        ASSERT_TRUE(requestReply(tts, "tts.return.queue_sentence", refused));
    }
    ASSERT_TRUE(zqstest::waitFor([&] { return listener.size() == 4; }));
    listener.at(2).get_parameter(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING, id);
    EXPECT_EQ(id, "app-8");
    // A text that no result here can produce, so the empty string expected next must really have
    // been written by get_parameter and is not a leftover "app-8".
    id = "unset";
    listener.at(3).get_parameter(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING, id);
    EXPECT_EQ(id, "");
}

// Shows how the recognition instance reshapes parameters before its module sees them: JSON texts
// become typed lists and maps, the two key strings become one pair, and a missing network status
// is filled in.
TEST_F(Facade, RecognitionParameterForms) {
    ZQSpeechSDK* asr = instance("ASRCore");
    ZQSSDKMessage m("asr.start");
    // The key inside the JSON is in mixed case to show that it is matched regardless of case.
    m.set_parameter(ASR_PARAM_KEY_PROPERTY_LIST, std::string("{\"Property_LIST\":[10005, 20000]}"));
    // Covers two details of the conversion to a text map: of the repeated "a" the last value wins,
    // and 1.50 keeps its final zero, which it would lose if it went through a floating-point
    // number.
    m.set_parameter(ASR_PARAM_KEY_RSV, std::string("{\"a\":10,\"b\":1.50,\"a\":\"second\",\"c\":\"x\"}"));
    m.set_parameter(ASR_PARAM_KEY_API_KEY, std::string("api"));
    m.set_parameter("asr_param_key_other.string", std::string("plain"));
    // Set as an int under a key ending in ".bool"; the module has to receive it as a true bool.
    m.set_parameter("asr_param_key_chunk_enable.bool", 1);
    std::string err;
    ASSERT_TRUE(asr->post(m, err));
    ASSERT_TRUE(StandInLog::get().waitFor("asr.start"));
    // A copy of the logged map, needed because operator[] inserts missing keys. Absence is
    // therefore checked with count() and not by reading the value.
    zqs::ParamMap params = StandInLog::get().named("asr.start")[0].params;
    EXPECT_EQ(params[ASR_PARAM_KEY_PROPERTY_LIST].valueAs<std::vector<int>>(), (std::vector<int>{10005, 20000}));
    auto rsv = params[ASR_PARAM_KEY_RSV].valueAs<std::map<std::string, std::string>>();
    EXPECT_EQ(rsv, (std::map<std::string, std::string>{{"a", "second"}, {"b", "1.50"}, {"c", "x"}}));
    // The pair is ordered as API key, then secret. A missing half becomes an empty string so that
    // the positions hold, and the single API key parameter is removed.
    EXPECT_EQ(params[ASR_PARAM_KEY_API_SECRET_KEYS].valueAs<std::vector<std::string>>(),
              (std::vector<std::string>{"api", ""}));
    EXPECT_EQ(params.count(ASR_PARAM_KEY_API_KEY), 0u);
    EXPECT_EQ(params["asr_param_key_other.string"].valueString(), "plain");
    EXPECT_TRUE(params["asr_param_key_chunk_enable.bool"].valueBool());
    // The message gave no status, so the default 4 is filled in; the "asr.both" message below
    // gives 1 and keeps it.
    EXPECT_EQ(params[ASR_PARAM_KEY_NETWORK_STATUS].valueInt(), 4);

    ZQSSDKMessage both("asr.both");
    // The secret is set before the API key to show that the order in the pair does not follow the
    // order of setting.
    both.set_parameter(ASR_PARAM_KEY_SECRET_KEY, std::string("secret"));
    both.set_parameter(ASR_PARAM_KEY_API_KEY, std::string("api"));
    both.set_parameter(ASR_PARAM_KEY_NETWORK_STATUS, 1);
    ASSERT_TRUE(asr->post(both, err));
    ZQSSDKMessage onlySecret("asr.secret");
    onlySecret.set_parameter(ASR_PARAM_KEY_SECRET_KEY, std::string("secret"));
    ASSERT_TRUE(asr->post(onlySecret, err));
    // Waiting for the later message covers "asr.both" too, since one instance delivers in the
    // order of posting.
    ASSERT_TRUE(StandInLog::get().waitFor("asr.secret"));
    params = StandInLog::get().named("asr.both")[0].params;
    EXPECT_EQ(params[ASR_PARAM_KEY_API_SECRET_KEYS].valueAs<std::vector<std::string>>(),
              (std::vector<std::string>{"api", "secret"}));
    EXPECT_EQ(params[ASR_PARAM_KEY_NETWORK_STATUS].valueInt(), 1);
    params = StandInLog::get().named("asr.secret")[0].params;
    EXPECT_EQ(params[ASR_PARAM_KEY_API_SECRET_KEYS].valueAs<std::vector<std::string>>(),
              (std::vector<std::string>{"", "secret"}));
}

// A JSON parameter that cannot be used does not make post() fail. The parameter is taken out, one
// log line gives the reason and one the rejected text, and the other parameters still reach the
// module.
TEST_F(Facade, BadJsonParametersAreDroppedWithTwoLogLines) {
    ZQSpeechSDK* asr = instance("ASRCore");
    ZQSpeechSDK* wake = instance("WakeupCore");
    struct Case {
        ZQSpeechSDK* sdk;
        const char* key;
        const char* json;
        const char* firstLine;
        // An empty reserve object is merely a warning, while the other rows are errors; the check
        // further down compares this with the start of the log.
        const char* level;
    } cases[] = {
        {asr, ASR_PARAM_KEY_PROPERTY_LIST, "{\"property_list\":[]}", "\"property_list\" in JSON is empty or not array:", "ERROR"},
        {asr, ASR_PARAM_KEY_PROPERTY_LIST, "{\"other\":[1]}", "JSON DOES NOT CONTAIN KEY \"property_list\":", "ERROR"},
        {asr, ASR_PARAM_KEY_PROPERTY_LIST, "not json", "VALUE IS NOT VALID JSON:", "ERROR"},
        {asr, ASR_PARAM_KEY_RSV, "{}", "VALUE SEEMS TO BE EMPTY:", "WARN"},
        {asr, ASR_PARAM_KEY_RSV, "[1,", "VALUE IS NOT VALID JSON:", "ERROR"},
        {wake, WP_PARAM_KEY_WAKEUP_WORDS, "{\"words\":[]}", "\"words\" in JSON is empty or not array:", "ERROR"},
        {wake, WP_PARAM_KEY_WAKEUP_WORDS, "{\"word\":[\"a\"]}", "JSON DOES NOT CONTAIN KEY \"words\":", "ERROR"},
        {wake, WP_PARAM_KEY_WAKEUP_WORDS, "{", "VALUE IS NOT VALID JSON:", "ERROR"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Made anew for each row, so the captured text holds only the lines of this row's post.
        zqstest::LogCapture log(ZQS_LOG_LEVEL_WARN);
        // A name per row ("case.0", "case.1" and so on) keeps waitFor and the index [0] from
        // picking up an earlier row's message.
        std::string name = "case." + std::to_string(n++);
        ZQSSDKMessage m(name);
        m.set_parameter(c.key, std::string(c.json));
        m.set_parameter("kept.int", 3);
        std::string err;
        EXPECT_TRUE(c.sdk->post(m, err));
        EXPECT_EQ(err, "OK");
        std::string text = log.text();
        std::string first = std::string("[") + c.level + "]";
        EXPECT_NE(text.find("]PARAM KEY: " + std::string(c.key) + ", " + c.firstLine + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("]") + c.json + "\n"), std::string::npos) << text;
        // Position 0 means that the reason is the very first thing logged and that nothing at this
        // level came before it.
        EXPECT_EQ(text.find(first), 0u) << text;
        ASSERT_TRUE(StandInLog::get().waitFor(name));
        zqs::ParamMap params = StandInLog::get().named(name)[0].params;
        EXPECT_EQ(params.count(c.key), 0u);
        EXPECT_EQ(params["kept.int"].valueInt(), 3);
    }

    ZQSSDKMessage words("wak.start");
    words.set_parameter(WP_PARAM_KEY_WAKEUP_WORDS, std::string("{\"WORDS\":[\"xiao du\",\"ni hao\"]}"));
    std::string err;
    ASSERT_TRUE(wake->post(words, err));
    ASSERT_TRUE(StandInLog::get().waitFor("wak.start"));
    zqs::ParamMap params = StandInLog::get().named("wak.start")[0].params;
    EXPECT_EQ(params[WP_PARAM_KEY_WAKEUP_WORDS].valueAs<std::vector<std::string>>(),
              (std::vector<std::string>{"xiao du", "ni hao"}));
    EXPECT_EQ(params.count(ASR_PARAM_KEY_NETWORK_STATUS), 0u);  // only recognition supplies one
}

// Applications call the facade from several threads at once: gets, posts and releases race,
// and a post that meets a release either queues or fails cleanly. A queued post reaches the
// module of the instance it was posted to and no other, never twice; only a release may drop
// it on its way, so every post to an instance still open at the end arrives.
TEST_F(Facade, ConcurrentGetPostAndRelease) {
    const char* types[] = {"ASRCore", "WakeupCore", "TTSCore"};
    struct Accepted {
        std::string instance;
        std::string type;
    };
    // Guards only the map of accepted posts; the SDK calls run outside it, so the test does not
    // serialize the races it wants.
    std::mutex acceptedLock;
    std::map<std::string, Accepted> accepted;  // by post id
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    // Released instances stay allocated until do_cleanup, so an address names one instance here.
    auto nameOf = [](const ZQSpeechSDK* sdk) { return std::to_string(reinterpret_cast<uintptr_t>(sdk)); };
    for (int t = 0; t < 6; ++t) {
        // t is captured by value because the loop variable moves on while the thread runs.
        threads.emplace_back([&, t] {
            std::string err;
            for (int round = 0; round < 40; ++round) {
                // Threads rotate through the types from different starting points: in round 0,
                // thread 1 uses WakeupCore and thread 4 does too, since 4 % 3 is 1, so they meet
                // on one instance.
                const char* type = types[(t + round) % 3];
                ZQSpeechSDK* sdk = ZQSpeechSDK::get_instance(type, err);
                if (!sdk) continue;
                for (int i = 0; i < 5; ++i) {
                    std::string id = std::to_string(t) + "-" + std::to_string(round) + "-" + std::to_string(i);
                    ZQSSDKMessage m("race.message");
                    m.set_parameter(DATA_CHUNK, "abcd", 4);
                    m.set_parameter("race.id.string", id);
                    m.set_parameter("race.instance.string", nameOf(sdk));
                    // The post is noted only after it was taken, so its delivery may come before
                    // the note. That does no harm, as the map is compared with the log only after
                    // the join.
                    if (sdk->post(m, err)) {
                        std::lock_guard<std::mutex> lock(acceptedLock);
                        accepted[id] = Accepted{nameOf(sdk), type};
                    } else {
                        ++refused;
                        // Losing the race against a release is the one accepted reason for a
                        // refusal, and it must be reported with this text.
                        EXPECT_EQ(err, "No main engine for SDK!");
                    }
                }
                // Only the even threads release. The odd ones keep posting to pointers that may be
                // released under them, which is the case under test.
                if (t % 2 == 0) ZQSpeechSDK::release_instance(sdk);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Without a single accepted post the comparisons below would pass with nothing checked.
    ASSERT_FALSE(accepted.empty());

    // Collects the ids the modules logged for one instance. Being a set it hides repeats, which is
    // why deliveries are counted separately at the end.
    auto deliveredTo = [](const std::string& instance) {
        std::set<std::string> ids;
        for (const Received& r : StandInLog::get().named("race.message")) {
            auto at = r.params.find("race.instance.string");
            if (at != r.params.end() && at->second.valueString() == instance) ids.insert(r.params.at("race.id.string").valueString());
        }
        return ids;
    };
    for (const char* type : types) {
        std::string err;
        ZQSpeechSDK* sdk = ZQSpeechSDK::get_instance(type, err);
        ASSERT_TRUE(sdk) << err;
        // The instance now open (left by the race or made afresh) takes a few more posts.
        for (int i = 0; i < 3; ++i) {
            std::string id = std::string("final-") + type + "-" + std::to_string(i);
            ZQSSDKMessage m("race.message");
            m.set_parameter(DATA_CHUNK, "abcd", 4);
            m.set_parameter("race.id.string", id);
            m.set_parameter("race.instance.string", nameOf(sdk));
            ASSERT_TRUE(sdk->post(m, err)) << err;
            accepted[id] = Accepted{nameOf(sdk), type};
        }
        // Includes the posts the threads made to this instance during the race, not just the three
        // final ones, because nothing released it in between.
        std::set<std::string> expected;
        for (const auto& entry : accepted) {
            if (entry.second.instance == nameOf(sdk)) expected.insert(entry.first);
        }
        // Waits for at least the expected number, then compares exactly, so a surplus delivery
        // fails as well as a missing one.
        EXPECT_TRUE(zqstest::waitFor([&] { return deliveredTo(nameOf(sdk)).size() >= expected.size(); })) << type;
        EXPECT_EQ(deliveredTo(nameOf(sdk)), expected) << type;
        // Released only after its deliveries were checked, since a release may drop what is still
        // queued; the wait for zero live managers below needs it done.
        ZQSpeechSDK::release_instance(sdk);
    }
    // Every manager goes once its instance is released and its deliveries are done.
    EXPECT_TRUE(zqstest::waitFor([] { return zqstest::liveStandIns() == 0; }));

    std::map<std::string, int> times;
    std::map<std::string, int> managerOfInstance;
    std::map<int, std::string> instanceOfManager;
    for (const Received& r : StandInLog::get().named("race.message")) {
        std::string id = r.params.at("race.id.string").valueString();
        std::string instance = r.params.at("race.instance.string").valueString();
        auto post = accepted.find(id);
        // A refused post must have no effect at all, so an id found in the log but not among the
        // accepted ones is an error.
        ASSERT_NE(post, accepted.end()) << "delivered but refused: " << id;
        EXPECT_EQ(++times[id], 1) << "delivered twice: " << id;
        EXPECT_EQ(post->second.instance, instance) << id;
        EXPECT_EQ(r.module, post->second.type) << id;
        EXPECT_EQ(r.dataLength, 4) << id;
        // One module manager per instance and one instance per manager: nothing posted to an
        // instance reaches the manager of one made after it.
        auto manager = managerOfInstance.emplace(instance, r.managerId).first;
        EXPECT_EQ(manager->second, r.managerId) << id;
        auto owner = instanceOfManager.emplace(r.managerId, instance).first;
        EXPECT_EQ(owner->second, instance) << id;
    }
}

// Records deliveries in one shared journal, under the manager's tag.
class Recorder : public EventManager {
public:
    Recorder(ContextWeak& context, zqstest::Journal& journal, const char* tag)
        : EventManager(context), journal_(journal), tag_(tag) {}
    void send(MessagePtr& message) override { journal_.add(std::string(tag_) + ":" + message->name); }

private:
    // Held by reference, so the journal must outlive the manager; the test declares it first and
    // it is therefore destroyed last.
    zqstest::Journal& journal_;
    // Not copied, so the text must live as long as the manager; the callers pass string literals.
    const char* tag_;
};

// Builds a message that has a name but a null parameter map, which is enough where only order and
// target count.
MessagePtr named(const char* name) {
    Memory::zqs_shared_ptr<ParamMap> none;
    return Message::make(name, none);
}

// Uses managers directly to check two rules of the context: messages run in posting order, and one
// whose target has gone is skipped without holding up those behind it.
TEST(Context, DeliversInPostingOrderAndDropsMessagesForGoneTargets) {
    zqstest::Journal journal;
    ContextPtr context = Context::newContext();
    ASSERT_TRUE(context);
    ContextWeak weak = context;
    EventManagerPtr a(new Recorder(weak, journal, "a"));
    a->setSelf(a);
    EventManagerPtr b(new Recorder(weak, journal, "b"));
    // Posting takes weak references, so a queued message does not keep its target alive; that is
    // what lets b disappear while "second" is waiting.
    EventManagerWeak toA = a, toB = b;
    zqstest::Gate gate;
    // Holds the context's queue so the posts below wait behind it.
    EventManagerPtr blocker(new zqstest::GateManager(weak, gate));
    EventManagerWeak toBlocker = blocker;
    MessagePtr hold = named("hold");
    a->post(toBlocker, hold, 0);
    // The queue must really be held at the gate before the three posts, or "second" could reach b
    // before b is dropped.
    ASSERT_TRUE(zqstest::waitFor([&] { return gate.waiting() == 1; }));
    MessagePtr first = named("first"), second = named("second"), third = named("third");
    // Posted with 255 where the others have 0; the journal must still show plain posting order.
    a->post(toA, first, 255);
    a->post(toB, second, 0);  // b is gone before its turn
    a->post(toA, third, 0);
    // Gives up the test's only strong handle to b, with "second" still queued behind the gate.
    b.releaseManagedPointer();
    gate.open();
    // "third" stands behind "second" in the queue, so once two entries are there the turn of
    // "second" has passed, and its absence from the journal means it was dropped.
    ASSERT_TRUE(zqstest::waitFor([&] { return journal.size() == 2; }));
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"a:first", "a:third"}));

    // A manager whose context is gone posts nothing.
    context.releaseManagedPointer();
    // A pool thread may still hold the context for a moment after the test lets go of it, so the
    // post below waits until it can no longer be locked.
    ASSERT_TRUE(zqstest::waitFor([&] { return !weak.lock().getPTR(); }));
    MessagePtr lost = named("lost");
    a->post(toA, lost, 0);
    EXPECT_EQ(journal.size(), 2u);
}

// do_cleanup frees the released instances, so the old pointer is not touched afterwards; a new get
// of the same type must then work from the start again.
TEST_F(Facade, CleanupAfterReleaseLeavesTheSdkUsable) {
    ZQSpeechSDK* sdk = instance("WakeupCore");
    instances_.clear();
    ZQSpeechSDK::release_instance(sdk);
    ZQSpeechSDK::do_cleanup();
    ZQSpeechSDK* again = instance("WakeupCore");
    ZQSSDKMessage m("after.cleanup");
    std::string err;
    ASSERT_TRUE(again->post(m, err));
    EXPECT_TRUE(StandInLog::get().waitFor("after.cleanup"));
}

}  // namespace

namespace {

// A post through each instance class (plain, recognition with its JSON parameters, synthesis
// with its sentence identifier, wake-up), made with every allocation from the first on failing
// in turn until the post makes fewer than N: nothing comes out of post, whose answer is true,
// or false with err naming the failure; and once memory is back the same post is taken.
TEST_F(Facade, NoExceptionComesOutOfPostForAnyFailedAllocation) {
    if (!zltest::allocationFailuresAvailable()) GTEST_SKIP() << "no allocation hook under ThreadSanitizer";
    struct Case {
        const char* type;
        const char* name;
    } cases[] = {{"OnlineTTS", "test.reply"},
                 {"ASRCore", "asr.start"},
                 {"TTSCore", ZQS_TTS_CMD_QUEUE_SENTENCE},
                 {"WakeupCore", "wp.start"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ZQSpeechSDK* sdk = instance(c.type);
        ASSERT_TRUE(sdk);
        // Each attempt gets a new message, because post() alters the one it is given, for instance
        // by extending the sentence id. It carries parameters for several types at once, so one
        // builder serves all four rows.
        const auto message = [&c] {
            ZQSSDKMessage m(c.name);
            m.set_parameter("reply.name.string", std::string("test.result"));
            m.set_parameter(ASR_PARAM_KEY_PROPERTY_LIST, std::string("{\"Property_LIST\":[10005, 20000]}"));
            m.set_parameter(ASR_PARAM_KEY_RSV, std::string("{\"a\":10,\"b\":\"a long enough text to be allocated\"}"));
            m.set_parameter(ZQS_TTS_QUEUE_SENTENCE_PARAM_ID_STRING, std::string("sentence-7"));
            return m;
        };
        bool through = false;
        long refused = 0;
        // If a post makes 40 allocations, rounds 1 to 40 each fail one of them and round 41 gets
        // through untouched, which ends the loop. The limit of 5000 only stops a post that never
        // gets through.
        for (long nth = 1; nth < 5000 && !through; ++nth) {
            ZQSSDKMessage m = message();
            std::string err;
            bool ok = false, thrown = false;
            // Armed after the message and err are built, so the failure is aimed at post() and not
            // at the test's own preparations.
            zltest::failAllocation(nth);
            try {
                zltest::LibraryCall call;
                ok = sdk->post(m, err);
            } catch (...) {
                thrown = true;
            }
            // Success alone does not end the sweep: a post may recover from a failed allocation
            // and still return true, and the later allocations would then go untested.
            through = ok && !zltest::allocationFailureReached();
            // Switched off before the assertions, which allocate memory for their own messages.
            zltest::stopFailingAllocations();
            ASSERT_FALSE(thrown) << "allocation " << nth;
            if (!ok) {
                ++refused;
                EXPECT_FALSE(err.empty()) << "allocation " << nth;
                EXPECT_NE(err, "OK") << "allocation " << nth;
            }
        }
        EXPECT_TRUE(through);
        // Guards against a sweep that never hit the post: if no attempt was refused, the checks on
        // err were never run.
        EXPECT_GT(refused, 0) << "no allocation of the post failed it";
        // Uses the same instance that went through all the failures, so state left half changed by
        // one of them would show here.
        ZQSSDKMessage again = message();
        std::string err;
        EXPECT_TRUE(sdk->post(again, err)) << err;
    }
}

}  // namespace
