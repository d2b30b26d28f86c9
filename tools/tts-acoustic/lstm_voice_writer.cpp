#include "lstm_voice_writer.h"

#include <cstring>

namespace htstool {
namespace {

template <typename T>
void put(std::string& out, T v) {
    char b[sizeof v];
    memcpy(b, &v, sizeof v);
    out.append(b, sizeof v);
}

int32_t size_of(int32_t given, const std::string& part) {
    return given >= 0 ? given : static_cast<int32_t>(part.size());
}

}  // namespace

std::string build_lstm_voice(const LstmVoiceSpec& s) {
    std::string out(reinterpret_cast<const char*>(s.version), 4);
    put(out, s.sample_rate);
    put(out, s.frame_shift);
    put(out, s.default_speed);
    put(out, s.default_volume);
    put(out, s.before_sp);
    put(out, s.sp_ratio);
    put(out, s.spectrum_type);
    put(out, s.pinyin_system);
    put(out, s.alpha);
    put(out, s.c_gamma);
    put(out, s.log_gain);
    put(out, size_of(s.spec_size, s.spec_net));
    put(out, size_of(s.dur_size, s.dur_net));
    put(out, size_of(s.dict_size, s.dict));
    for (int32_t v : {s.dur_feas_type, s.dur_output_type, s.dur_batch, s.dur_aux, s.spec_feas_type, s.spec_unit_type,
                      s.spec_output_type, s.spec_batch, s.spec_aux})
        put(out, v);
    put(out, s.states);
    put(out, uint8_t{0});
    put(out, s.spec_order);
    std::string des = s.description.substr(0, 511);
    des.resize(512, '\0');
    out += des;
    put(out, s.sp_mode);
    out.append(64, '\0');
    return out + s.spec_net + s.dur_net + s.dict;
}

std::string build_pho_acous_dict(const std::vector<std::string>& phones, uint16_t dim, uint16_t name_len) {
    std::string out;
    put(out, static_cast<uint16_t>(phones.size()));
    put(out, dim);
    put(out, name_len);
    for (size_t k = 0; k < phones.size(); ++k) {
        std::string name = phones[k].substr(0, name_len);
        name.resize(name_len, '\0');
        out += name;
        for (uint16_t d = 0; d < dim; ++d) put(out, static_cast<float>(k) + 0.01f * d);
    }
    return out;
}

std::string build_char_dict_text(const std::vector<std::string>& names) {
    std::string out = std::to_string(names.size()) + "\n";
    for (size_t k = 0; k < names.size(); ++k) out += std::to_string(k) + " " + names[k] + "\n";
    return out;
}

std::string build_char_vec_file(size_t names, int32_t dim, int32_t count) {
    std::string out;
    put(out, count >= 0 ? count : static_cast<int32_t>(names + 1));
    put(out, dim);
    for (size_t k = 0; k <= names; ++k)
        for (int32_t d = 0; d < dim; ++d) put(out, static_cast<float>(k) * 0.5f + static_cast<float>(d));
    return out;
}

}  // namespace htstool
