#pragma once
// Writes decision-tree (HTS) voices of any size, in the sectioned or the fixed layout, as the
// bytes of one resource section of a speech-model data file, for tests and benchmarks.
#include <cstdint>
#include <string>
#include <vector>

namespace htstool {

struct HtsVoiceSpec {
    bool fixed_layout = false;
    // Fixed layout: the duration PDFs follow the 224-byte head at 0xE0, or start at 256.
    bool fixed_at_256 = false;
    uint8_t version[4] = {1, 0, 0, 1};  // byte 3 non-zero: the model-set header carries flags
    int states = 5;
    int lf0_streams = 3;
    int lsp_vsize = 75;
    int bap_vsize = 0;  // 0: no band aperiodicity
    bool gv = false;
    bool dur_variances = true;
    bool pho_dur_dis = false;
    bool spec_tied = false, lf0_tied = false, bap_tied = false;
    bool spec_cluster = false, lf0_cluster = false, bap_cluster = false;
    int cluster_subspace = 1;  // L of every codebook
    int cluster_codewords = 4;  // C of every codebook
    int tree_depth = 2;         // complete binary trees: 2^depth PDFs per tree
    int sample_rate = 16000;
    int frame_shift = 80;
    float speed = 1.0f, volume = 1.0f, before_sp = 1.0f, sp_ratio = 1.0f;
    float alpha = 0.42f, c_gamma = 0.0f;
    int log_gain = 1;
    std::string description = "test voice";
    // Question text; empty: questions on the phone after "-" (one per PDF of a tree level).
    std::string questions;
    bool questions_given = false;  // use `questions` even when empty
    // Nodes (question, no, yes) of the duration tree in place of the made-up one.
    std::vector<int16_t> dur_tree;
    // Entries of the section table (-1: one per type up to the highest present).
    int table_entries = -1;
    uint32_t seed = 1;
    // Spectrum means shaped like speech (ascending line spectral pairs after a log gain when
    // c_gamma > 0, a decaying mel-cepstrum otherwise) instead of uniform values.
    bool speech_like_spectra = false;
    // Added to the log gain of speech-like mel-cepstra: a voice whose output is heard.
    float spectrum_gain = 0.0f;
};

// Named sizes: "small" (a few PDFs per tree, for unit tests), "typical" (a voice of the size a
// device ships: 5 states, order-24 line spectral pairs with deltas, 256 leaves per tree,
// speech-like spectra), "stand-in" (the sample's Mandarin stand-in voice: as small, but with
// speech-like mel-cepstra loud enough to be heard; buzzing vowels, not speech). Unknown names give the default spec; *known is false then.
HtsVoiceSpec preset(const std::string& name, bool* known = nullptr);

// The bytes of the voice; offsets inside are relative to its first byte.
std::string build_hts_voice(const HtsVoiceSpec& spec);

// The made-up question text: "{*-p+*,}\n" for phones p0, p1, ...
std::string phone_questions(int count);

// Value the writer stores for float k of a PDF section (the same function the reader is
// checked against).
float pdf_value(uint32_t seed, uint32_t k);

}  // namespace htstool
