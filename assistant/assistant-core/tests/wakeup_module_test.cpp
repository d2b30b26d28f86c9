// The wake-up provider over the real wake-up module: a wake word spoken into the pushed PCM
// reaches the engine object. The model is a tone-pattern network written by the wake-up
// engine's fixture writers: three tones in a row are the word.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dnn_wakeup_fixtures.h"
#include "feat_extract.h"
#include "lumo_global.h"
#include "speech_provider.h"
#include "speech_test_support.h"
#include "temp_dir.h"
#include "zqs/ZQSpeechSDK.h"

extern "C" void TarvenSpeechWakeupCore_INIT();

namespace {

using namespace dnn_wakeup_tools;

// The static channel (of 40) where a tone's features peak.
int peak_channel(double hz) {
    ravo_engine::FeatExtract fe;
    fe.initial(120, true, false);
    std::vector<short> pcm(8000, 0);
    add_tone(pcm, 0, pcm.size(), hz, 8000);
    std::vector<float> out(100 * 120);
    unsigned frames = 0;
    fe.extract_feature(pcm.data(), static_cast<unsigned>(pcm.size()), frames, out.data(), static_cast<int>(out.size()),
                       true);
    const float* row = &out[(frames / 2) * 120];
    return static_cast<int>(std::max_element(row, row + 40) - row);
}

// The scorer writes its report files into the working folder.
class InTempDir {
public:
    InTempDir() {
        char buf[4096];
        if (getcwd(buf, sizeof buf)) m_old = buf;
        if (chdir(m_dir.path().c_str()) != 0) m_old.clear();
    }
    ~InTempDir() {
        if (!m_old.empty() && chdir(m_old.c_str()) != 0) m_old.clear();
    }
    std::string folder() const { return m_dir.path() + "/"; }

private:
    zltest::TempDir m_dir;
    std::string m_old;
};

TEST(WakeupModule, WakeWordInThePushedAudioIsReported) {
    zlumo_test::use_stand_in_modules();
    TarvenSpeechWakeupCore_INIT();  // the real module in place of its stand-in
    InTempDir dir;
    std::vector<double> hz;
    std::vector<int> channels;
    for (int c : {6, 14, 22}) {
        hz.push_back(channel_hz(c));
        channels.push_back(peak_channel(hz.back()));
    }
    ASSERT_TRUE(zltest::write_file(
        dir.folder() + "end2end_wakeup_far.dat",
        wakeup_resource(wakeup_conf(true, false, false, e2e_lines("3:1:2", "2.5:2.5:2.5")), tone_model(channels))));
    std::vector<short> pcm = noise(16000 * 3, 600, 11);
    for (int k = 0; k < 3; ++k) add_tone(pcm, static_cast<size_t>((0.5 + 0.3 * k) * 16000), 4800, hz[k], 6000);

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
