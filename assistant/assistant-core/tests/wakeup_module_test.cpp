// The wake-up provider over the real wake-up module: a wake word spoken into the pushed PCM
// reaches the engine object. The model is a tone-pattern network written by the wake-up
// engine's fixture writers: three tones in a row are the word.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lumo_global.h"
#include "speech_provider.h"
#include "speech_test_support.h"
#include "wake_word_support.h"
#include "zqs/ZQSpeechSDK.h"

extern "C" void TarvenSpeechWakeupCore_INIT();

namespace {

TEST(WakeupModule, WakeWordInThePushedAudioIsReported) {
    zlumo_test::use_stand_in_modules();
    TarvenSpeechWakeupCore_INIT();  // the real module in place of its stand-in
    zlumo_test::InTempDir dir;
    std::vector<short> pcm = zlumo_test::write_wake_word(dir.folder());
    ASSERT_FALSE(pcm.empty());

    zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_WAKEUP_DNN_MODEL, true);
    zlumo::Global::get_instance()->set_parameter(zlumo::ZLUMO_VOICE_DEBUG_LOG_ON, false);
    zlumo_test::SpeechRecorder recorder;
    {
        zlumo::WakeupProvider provider(dir.folder());
        provider.set_callback(&recorder);
        const size_t block = 320;  // samples: 640 bytes
        for (size_t at = 0; at < pcm.size(); at += block) {
            const size_t n = std::min(block, pcm.size() - at);
            provider.push_pcm_stream(reinterpret_cast<const char*>(pcm.data() + at), static_cast<int>(n * 2));
        }
        EXPECT_TRUE(recorder.wait_for(std::string("wake:") + zlumo::ZLUMO_WAKE_WORD));
        provider.set_callback(nullptr);
    }
    EXPECT_TRUE(recorder.calls("wake_failed").empty());
    // The module freed its engine on a pool thread; restarting the pool (every instance is
    // released by now) orders that before the engine's own exit-time clean-up.
    zqs::ZQSpeechSDK::do_cleanup();
    zqstest::registerStandInModules();
}

}  // namespace
