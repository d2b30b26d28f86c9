#pragma once
// Stand-ins for the stages beside the engine core, for tests only: the Chinese normaliser's own
// text stage over stand-in analyser engines, a minimal English sentence stage (or
// the real English pipeline, by a knob) over the real English session records, the
// real voice loader and down-sampler (a knob can make either fail), a block synthesis that
// makes a known signal, and a decoder of PCM audio streams. The core's own prerecorded-voice,
// domain and markup stages are kept. Knobs let a test make a stage fail.
#include <string>
#include <vector>

#include "analyser_stand_ins.h"
#include "etts_data_writer.h"
#include "tts_engine.h"

namespace etts_test {

struct StandInKnobs {
    bool fail_text_lib = false;
    bool fail_speech_load = false;
    bool fail_down_sampler_init = false;
    int samples_per_syllable = 1000;
    int block_result_override = 0;  // non-zero: synth_block returns it
    int fail_from_block = 0;        // non-zero: this block (counted from 1) and the later ones return 8
    bool real_english = false;      // English sentences go through the real English pipeline
    float last_volume_ratio = 0;    // ratios handed to the back end at the last segment
    // Filled by the stages.
    int text_libs_built = 0;
    int text_libs_freed = 0;
    int speech_loaded[3] = {0, 0, 0};
    int blocks = 0;
    int decoded_streams = 0;
    std::vector<int> block_languages;
    std::vector<std::string> analysed;  // sentence texts analysed (Chinese: characters and marks)
    std::vector<std::string> english_labels;  // phone texts of the real English pipeline's sentences
};

StandInKnobs& knobs();
// The stage table with every stand-in; also resets the knobs.
etts_stage_ops stand_in_stages();

// The Chinese text model's members: dictionaries, sample TN, PL and DH rules, and a TN rule
// that marks runs of ASCII words as English.
std::vector<ettstool::ArchiveMember> chs_text_members();

// Sample n of the known signal.
short known_sample(int n);
// The first n samples of the known signal as little-endian bytes.
std::string pcm_bytes(int samples);

// The speech model's prerecorded voice holds one sentence (你好) of known samples; the domain
// file another one (早上好).
const std::string kPrerecordedText = "\xC4\xE3\xBA\xC3";
constexpr int kPrerecordedSamples = 700;
const std::string kDomainText = "\xD4\xE7\xC9\xCF\xBA\xC3";
constexpr int kDomainSamples = 300;
std::string prerecorded_voice();

// Data files for the stand-ins: Chinese and English text and speech models.
struct ModelFiles {
    std::string chs_text, chs_speech, eng_text, eng_speech, domain_dict, domain;
};
ModelFiles write_model_files(const std::string& folder);

}  // namespace etts_test
