#pragma once
// The whole engine through the shipped stage table with both writers' models, the acoustic back
// end's calls recorded: what it read of a text, the words of every English utterance and the
// syllables of every Chinese one. Shared by the whole-engine reading tests.
#include <string>
#include <vector>

#include "temp_dir.h"
#include "whole_engine_models.h"
#include "zq_etts.h"

namespace acoustic_test {

// The Chinese lexicon written from Debian's data, read once; empty (with a test failure) where
// that data is missing.
const std::vector<std::string>& debian_lexicon();

// GB18030 bytes of a UTF-8 text, as the SDK hands text to the engine.
std::string gb18030(const std::string& utf8);

class WholeEngineReader {
protected:
    // Writes the models and starts the engine; lexicon: the Chinese text model carries the
    // Debian lexicon; english: the English voice is loaded beside the Chinese one. Call under
    // ASSERT_NO_FATAL_FAILURE.
    void open_engine(bool lexicon, bool english);
    void close_engine();
    // The readings of one text's utterances, " | " between them.
    std::string read(const std::string& text);
    // The syllables of each Chinese utterance of a text, " / " between its major phrases (the
    // blocks the acoustic back end speaks one after another), " | " between utterances.
    std::string phrases(const std::string& text);

    zltest::TempDir dir_;
    WholeEngineFiles files_;
    t_handle h_ = 0;
};

}  // namespace acoustic_test
