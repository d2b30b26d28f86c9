#pragma once
// Writer-made models for whole-engine runs through the shipped stage table (tests and
// benchmarks): a Chinese text model the normaliser, analyser, polyphone engine and
// phrasing load (a dictionary that covers the sentences below, tag statistics, polyphone rules
// and flat phrasing models), the English text model of the English front end's writer, and
// speech models with a decision-tree voice and, on request, a Mandarin LSTM voice.
#include <string>
#include <vector>

#include "etts_data_writer.h"
#include "hts_voice_writer.h"

namespace acoustic_test {

// Mandarin sentences (GB18030) that the dictionary covers: 16, 16 and 15 syllables.
extern const char* const kMandarinSentences[3];
// 你好，世界。
extern const char* const kGreeting;

// The Chinese text model's members.
std::vector<ettstool::ArchiveMember> whole_engine_chs_text_members();

struct WholeEngineFiles {
    std::string chs_text, chs_speech, eng_text, eng_speech;
};

// The four data files in folder, both speech models with voice; lstm adds a Mandarin LSTM voice
// of a device's size (two layers of 256 cells, order-25 line spectral pairs) to the Chinese one.
WholeEngineFiles write_whole_engine_models(const std::string& folder, const htstool::HtsVoiceSpec& voice,
                                           bool lstm = false);
// The same with the English speech model's voice given as its section bytes (a converted public
// voice); the Chinese one stays the writer-made voice.
WholeEngineFiles write_whole_engine_models_with_english(const std::string& folder,
                                                        const htstool::HtsVoiceSpec& voice,
                                                        const std::string& english_voice);

}  // namespace acoustic_test
