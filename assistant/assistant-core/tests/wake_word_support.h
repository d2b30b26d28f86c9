#pragma once
// What the tests with the real wake-up module share: a working folder of the test's own (the
// scorer writes its report files into the working folder) and the tone-pattern wake-up model
// with its word, written by the wake-up engine's fixture writers.

#include <algorithm>
#include <string>
#include <vector>

#include "dnn_wakeup_fixtures.h"
#include "feat_extract.h"
#include "temp_dir.h"

namespace zlumo_test {

// The static channel (of 40) where a tone's features peak.
inline int peak_channel(double hz) {
    ravo_engine::FeatExtract fe;
    fe.initial(120, true, false);
    std::vector<short> pcm(8000, 0);
    dnn_wakeup_tools::add_tone(pcm, 0, pcm.size(), hz, 8000);
    std::vector<float> out(100 * 120);
    unsigned frames = 0;
    fe.extract_feature(pcm.data(), static_cast<unsigned>(pcm.size()), frames, out.data(), static_cast<int>(out.size()),
                       true);
    const float* row = &out[(frames / 2) * 120];
    return static_cast<int>(std::max_element(row, row + 40) - row);
}

// Writes "end2end_wakeup_far.dat" into the folder: three tones in a row are the word. The
// word's PCM back (three seconds of noise with the tones), empty when the file cannot be
// written.
inline std::vector<short> write_wake_word(const std::string& folder) {
    using namespace dnn_wakeup_tools;
    std::vector<double> hz;
    std::vector<int> channels;
    for (int c : {6, 14, 22}) {
        hz.push_back(channel_hz(c));
        channels.push_back(peak_channel(hz.back()));
    }
    if (!zltest::write_file(
            folder + "end2end_wakeup_far.dat",
            wakeup_resource(wakeup_conf(true, false, false, e2e_lines("3:1:2", "2.5:2.5:2.5")), tone_model(channels)))) {
        return {};
    }
    std::vector<short> word = noise(16000 * 3, 600, 11);
    for (int k = 0; k < 3; ++k) add_tone(word, static_cast<size_t>((0.5 + 0.3 * k) * 16000), 4800, hz[k], 6000);
    return word;
}

// Runs the test in a temporary working folder, back in the old one afterwards.
using InTempDir = zltest::WorkInTempDir;

}  // namespace zlumo_test
