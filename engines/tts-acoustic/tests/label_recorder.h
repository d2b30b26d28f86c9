#pragma once
// Debian's slt voice, which the public-voice test and benchmark convert, and the labels of every
// utterance the engine synthesises, taken on the way to the shipped block synthesis.
#include <string>
#include <vector>

namespace acoustic_test {

extern const char* const kSltVoicePath;

// Installs the shipped stages with their block synthesis wrapped so that it records labels.
void install_shipped_stages_recording_labels();

// Every utterance's phone labels, in order, since the start (an utterance repeated at once is
// kept once).
std::vector<std::vector<std::string>>& recorded_labels();

}  // namespace acoustic_test
