#pragma once
// Writer of LSTM voice sections (the speech-model file's sections 7 and 8), their phone
// acoustic dictionaries and the two character-vector files, for tests, fuzz seeds and
// benchmarks. Networks are given as bytes made by the synthesis network writer.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace htstool {

struct LstmVoiceSpec {
    uint8_t version[4] = {1, 0, 0, 0};
    int32_t sample_rate = 16000;
    int32_t frame_shift = 80;
    float default_speed = 1.0f, default_volume = 1.0f, before_sp = 1.0f, sp_ratio = 1.0f;
    int32_t spectrum_type = 0, pinyin_system = 0;
    float alpha = 0.42f, c_gamma = 0.0f;
    int32_t log_gain = 0;
    int32_t dur_feas_type = 3, dur_output_type = 0, dur_batch = 1, dur_aux = 0;
    int32_t spec_feas_type = 3, spec_unit_type = 0, spec_output_type = 2, spec_batch = 1, spec_aux = 0;
    uint8_t states = 5;
    uint16_t spec_order = 40;
    std::string description = "lstm voice";
    int32_t sp_mode = 0;
    std::string spec_net, dur_net, dict;  // stored parts (empty: none)
    // Stored size fields; -1 means the size of the part.
    int32_t spec_size = -1, dur_size = -1, dict_size = -1;
};

// The section bytes: version, 676-byte head, the networks and the dictionary.
std::string build_lstm_voice(const LstmVoiceSpec& spec);

// A phone acoustic dictionary: the 93 Mandarin phones (given by the caller) and any extras,
// each with dim values derived from its index.
std::string build_pho_acous_dict(const std::vector<std::string>& phones, uint16_t dim, uint16_t name_len = 8);

// The character list text ("N" then "index name" lines) and the vector file (count, dimension,
// vectors; count is names + 1 unless given).
std::string build_char_dict_text(const std::vector<std::string>& names);
std::string build_char_vec_file(size_t names, int32_t dim, int32_t count = -1);

// A network of the synthesis network runtime: `layers` LSTM layers of `cells` cells and a linear
// full layer, uniform random weights in [-0.1, 0.1], each output shifted to its mean and its
// spread scaled by `spread` (an empty means list leaves the outputs as computed).
std::string build_lstm_network(int in, int out, int cells, int layers, const std::vector<float>& means,
                               float spread, unsigned seed = 5);

// Means of one acoustic output row of the layout (output types 0, 2, 6, 7, 8, 9 and 10) shaped
// like voiced speech: a log gain and ascending line spectral pairs (a decaying mel-cepstrum when
// lsp is false) of `order` values, log F0 of 150 Hz, dynamic values 0, voicing 1. Empty for a
// type without a layout.
std::vector<float> speech_like_outputs(int type, int order, int aux, bool lsp);

// An LSTM voice with both networks and the phone dictionary: acoustic input of feature set 3 and
// the given unit, output type `type` of spectrum order `order` (line spectral pairs, c_gamma 1),
// every state `state_frames` frames long before rounding, `aux` context frames where the layout
// has them. cells and layers size both networks.
LstmVoiceSpec speech_like_lstm_voice(const std::vector<std::string>& mandarin_phones, int type, int unit, int order,
                                     int cells, int layers, float state_frames = 4.0f, int aux = 0);

// An input of the LSTM block fuzz target: layout bytes (output type, context count, row unit,
// spectrum order - 2, phones - 1, states - 1, vocoder and spectrum flags), the phones "a" and "b"
// of 5 states of 4 frames, then one speech-like output row (repeated over the block's rows).
std::string lstm_block_input(int type, int aux, int unit, int order, bool mlsa);

}  // namespace htstool
