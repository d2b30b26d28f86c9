#pragma once
// What the tests with the real wake-up module share: a working folder of the test's own (the
// scorer writes its report files into the working folder) and the tone-pattern wake-up model
// with its word, written by the wake-up engine's fixture writers.

#include <string>
#include <vector>

#include "dnn_wakeup_fixtures.h"
#include "temp_dir.h"

namespace zlumo_test {

// Writes "end2end_wakeup_far.dat" into the folder: three tones in a row are the word. The
// word's PCM back (three seconds of noise with the tones), empty when the file cannot be
// written.
inline std::vector<short> write_wake_word(const std::string& folder) {
    using namespace dnn_wakeup_tools;
    const ToneWakeWord w = tone_wake_word();
    if (!zltest::write_file(folder + "end2end_wakeup_far.dat", w.resource)) return {};
    std::vector<short> word = noise(16000 * 3, 600, 11);
    add_tone_word(word, w.hz.data(), 0.5);
    return word;
}

// Runs the test in a temporary working folder, back in the old one afterwards.
using InTempDir = zltest::WorkInTempDir;

}  // namespace zlumo_test
