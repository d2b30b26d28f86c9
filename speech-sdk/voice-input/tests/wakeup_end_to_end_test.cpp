// A wake word detected end to end: PCM pushed through the speech facade to a "WakeupCore"
// instance that runs the DNN wake-up engine on a packed tone-pattern resource.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "dnn_wakeup_fixtures.h"
#include "temp_dir.h"
#include "zqs/ZQSSDKMessage.h"
#include "zqs/ZQSpeechSDK.h"

namespace {

using namespace dnn_wakeup_tools;

// Pushes a tone-pattern word through the public speech facade and checks that the listener is told
// of it, with the notices in an exact order. The test's thread just posts messages; the callbacks
// come in on another thread, which appends them to a Heard record under its mutex and wakes the
// waiting test. The test waits on that record at three points: for status 0 before it pushes
// audio, for 4 before it unloads and for 1 before it takes the listener away. The record is a
// local of the test, so the listener must not outlast it.
struct Heard {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<int, std::string>> callbacks;  // status, result
    std::vector<std::thread::id> threads;

    // Scans the whole history, so a status that came before the call counts at once. A second 0
    // can't be told from the first this way; the exact list at the end of the test covers that.
    // Gives false after 60 seconds.
    bool waitFor(int status) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const auto& c : callbacks) {
                if (c.first == status) return true;
            }
            return false;
        });
    }
};

void listener(zqs::ZQSSDKMessage& message, void* data) {
    Heard* heard = static_cast<Heard*>(data);
    if (message.name != "WAKEUP.callback") return;
    int status = -1;
    std::string result;
    message.get_parameter("cb.wak.status.int", status);
    message.get_parameter("cb.wak.result.string", result);
    std::lock_guard<std::mutex> lock(heard->mutex);
    heard->callbacks.emplace_back(status, result);
    heard->threads.push_back(std::this_thread::get_id());
    heard->cv.notify_all();
}

// The scorer writes its report files into the working folder.
using InTempDir = zltest::WorkInTempDir;

// A refused post is reported with the message's name and the facade's error text but doesn't end
// the test, so callers may ignore the result.
bool post(zqs::ZQSpeechSDK* sdk, zqs::ZQSSDKMessage& message) {
    std::string err;
    bool ok = sdk->post(message, err);
    EXPECT_TRUE(ok) << message.name << ": " << err;
    return ok;
}

TEST(WakeupEndToEnd, PushedWordReachesTheListener) {
    InTempDir dir;
    std::vector<double> hz;
    std::vector<int> channels;
    for (int c : {6, 12, 18, 24, 30, 36}) {
        hz.push_back(channel_hz(c));
        // The model is built on the channel in which each tone is found to peak, not on the index
        // the frequency was derived from.
        channels.push_back(peak_channel(hz.back()));
    }
    // Two words over six tones: word 0 passes tones 1 and 2 and is gated by tone 3.
    const std::string resource = dir.file("wakeup.bin");
    ASSERT_TRUE(zltest::write_file(
        resource, wakeup_resource(wakeup_conf(true, false, false, e2e_lines("3:1:2,6:4:5", "2.5:2.5:2.5,2.5:2.5:2.5")),
                                  tone_model(channels))));
    std::vector<short> pcm = noise(16000 * 3, 600, 11);
    add_tone_word(pcm, hz.data(), 0.5);

    std::string err;
    zqs::ZQSpeechSDK* sdk = zqs::ZQSpeechSDK::get_instance("WakeupCore", err);
    ASSERT_TRUE(sdk) << err;
    Heard heard;
    sdk->set_event_listener(&listener, &heard);

    zqs::ZQSSDKMessage config("wak.config");
    // The facade takes the word list as JSON text. Word 0 is "abcdef", the text the detection must
    // carry.
    config.set_parameter("wakeup_param_key_words.vector<string>", std::string("{\"words\":[\"abcdef\",\"ghijkl\"]}"));
    config.set_parameter("wakeup_param_key_enable_dnn.bool", 1);
    config.set_parameter("wakeup_param_key_dat_filepath.string", resource);
    post(sdk, config);
    zqs::ZQSSDKMessage load("wak.load");
    post(sdk, load);
    zqs::ZQSSDKMessage start("wak.start");
    post(sdk, start);
    // Audio pushed before listening has begun would not be decoded, so the word must wait for this
    // notice.
    EXPECT_TRUE(heard.waitFor(0));
    const size_t block = 640;
    for (size_t at = 0; at < pcm.size(); at += block) {
        zqs::ZQSSDKMessage audio("wak.push_audio");
        // A push holds at most 640 samples, 1280 bytes; the last one takes what is left, so a
        // length that is no multiple of 640 is still pushed whole.
        size_t n = std::min(block, pcm.size() - at);
        audio.set_parameter(zqs::DATA_CHUNK, reinterpret_cast<const char*>(pcm.data() + at), static_cast<int>(n * 2));
        post(sdk, audio);
    }
    ASSERT_TRUE(heard.waitFor(4));
    zqs::ZQSSDKMessage unload("wak.unload");
    post(sdk, unload);
    // The unload reports at once; the microphone's cancel answer follows as the stop.
    EXPECT_TRUE(heard.waitFor(1));
    sdk->set_event_listener(nullptr, nullptr);
    zqs::ZQSpeechSDK::release_instance(sdk);
    zqs::ZQSpeechSDK::do_cleanup();

    std::lock_guard<std::mutex> lock(heard.mutex);
    // Loaded, listening, word heard, unloaded, stopped. The whole list is compared, so a second
    // detection or a repeated notice fails the test too.
    std::vector<std::pair<int, std::string>> expected{{2, ""}, {0, ""}, {4, "abcdef"}, {3, ""}, {1, ""}};
    EXPECT_EQ(heard.callbacks, expected);
    for (std::thread::id id : heard.threads) EXPECT_NE(id, std::this_thread::get_id());
}

}  // namespace
