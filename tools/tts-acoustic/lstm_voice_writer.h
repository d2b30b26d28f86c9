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

}  // namespace htstool
