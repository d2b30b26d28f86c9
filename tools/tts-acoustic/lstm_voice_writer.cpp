/*
 * Builds synthetic LSTM voices as byte strings held in memory, with no input files and no trained
 * weights. A shared helper appends each number in the host's byte order, so the order of the
 * append calls is the binary layout. The row of plausible acoustic values made near the end does
 * double duty: it sets a network's output width and its output means, so random weights still give
 * speech-like frames. The last function ties the pieces together, filling a spec whose networks
 * and dictionary the section writer then joins.
 */
#include "lstm_voice_writer.h"

#include <cmath>
#include <cstring>

#include "model_writer.h"

namespace htstool {
namespace {

// The width written is that of the argument's type, so callers must cast to the stored type first.
template <typename T>
void put(std::string& out, T v) {
    char b[sizeof v];
    memcpy(b, &v, sizeof v);
    out.append(b, sizeof v);
}

// Zero counts as given, so a header can state a size that differs from the part's real one.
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
    // Brings spec_order to an even offset and counts towards the fixed head size.
    put(out, uint8_t{0});
    put(out, s.spec_order);
    // Cutting at 511 bytes leaves at least one NUL in the 512-byte field.
    std::string des = s.description.substr(0, 511);
    des.resize(512, '\0');
    out += des;
    put(out, s.sp_mode);
    out.append(64, '\0');
    // Nothing separates the parts, so their order must match that of the three size fields above.
    return out + s.spec_net + s.dur_net + s.dict;
}

std::string build_pho_acous_dict(const std::vector<std::string>& phones, uint16_t dim, uint16_t name_len) {
    std::string out;
    put(out, static_cast<uint16_t>(phones.size()));
    put(out, dim);
    put(out, name_len);
    for (size_t k = 0; k < phones.size(); ++k) {
        // A name of name_len bytes or more fills the field and has no terminating NUL.
        std::string name = phones[k].substr(0, name_len);
        name.resize(name_len, '\0');
        out += name;
        // Phone 3 at d = 2 gets 3.02, so a value shows which phone and dimension it came from.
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
    // Writes names + 1 vectors whatever count says; count changes the header alone.
    for (size_t k = 0; k <= names; ++k)
        for (int32_t d = 0; d < dim; ++d) put(out, static_cast<float>(k) * 0.5f + static_cast<float>(d));
    return out;
}

std::string build_lstm_network(int in, int out, int cells, int layers, const std::vector<float>& means, float spread,
                               unsigned seed) {
    snwriter::ModelWriter w;
    w.setData(in);
    // Each layer's input is the previous layer's output; with no LSTM layers the full layer reads
    // the input directly.
    int width = in;
    for (int k = 0; k < layers; ++k) {
        w.addLstm({width, cells, 0, 0, cells});
        width = cells;
    }
    w.addFull(width, out, SPEECH::ACT_LINEAR);
    w.fillRandom(seed, 0.1f);
    w.setScoreType(SPEECH::NORMAL);  // regression outputs, de-normalised by the means
    if (!means.empty()) w.setOutMeanVar(means, std::vector<float>(means.size(), spread));
    return w.resource();
}

std::vector<float> speech_like_outputs(int type, int order, int aux, bool lsp) {
    const float lf0 = static_cast<float>(std::log(150.0));
    std::vector<float> spec(static_cast<size_t>(order), 0.0f);
    // With order 40 the line spectral pairs step by about 0.0785 and end near 3.063, ascending and
    // below pi. The cepstrum alternates in sign as it decays: -0.33, then 0.18.
    for (int j = 0; j < order; ++j) {
        if (lsp)
            spec[static_cast<size_t>(j)] = j == 0 ? -1.0f : static_cast<float>(3.1415926 * j / order);
        else
            spec[static_cast<size_t>(j)] = j == 0 ? 0.5f : static_cast<float>(0.6 * std::pow(-0.55, j));
    }
    const int D = 2 * aux + 1;
    std::vector<float> row;
    auto add = [&row](const std::vector<float>& v) { row.insert(row.end(), v.begin(), v.end()); };
    switch (type) {
        case 0:
            add(spec);
            row.resize(row.size() + 2 * static_cast<size_t>(order), 0.0f);
            add({lf0, 0.0f, 0.0f, 1.0f});
            break;
        case 2: add(spec), add({lf0, 1.0f}); break;
        case 6: add(spec), add({lf0, 0.0f, 0.0f, 1.0f}); break;
        case 7:
        case 8:
            add(spec);
            if (type == 8) row.resize(row.size() + 21, -1.0f);
            row.resize(row.size() + static_cast<size_t>(D), lf0);
            row.push_back(1.0f);
            break;
        case 9:
            // The whole frame repeats, unlike types 7 and 8, which repeat log F0 alone: aux 1 and
            // order 40 give 3 * 42 = 126 values.
            for (int k = 0; k < D; ++k) add(spec), add({lf0, 1.0f});
            break;
        case 10: {
            // Four equal values whose layout formula gives the log F0 above.
            const float x = static_cast<float>(std::exp((lf0 - 5.465009) / (0.239315 * 25 * 4)));
            // x is about 0.981, from (5.0106 - 5.465) / 23.93 = -0.019 before the exponential.
            add(spec), add({x, x, x, x, 1.0f});
            break;
        }
        default: break;
    }
    return row;
}

std::string lstm_block_input(int type, int aux, int unit, int order, bool mlsa) {
    std::string out;
    // Each field is one byte, so order must lie between 2 and 257; 40 is stored as 38.
    for (int b : {type, aux, unit, order - 2, 1, 4, (mlsa ? 1 : 0) | 2, 1, 3}) out.push_back(static_cast<char>(b));
    // One byte for each of 2 * 5 states, so the length must follow the phone and state counts
    // above.
    out.append(10, '\x04');
    for (float v : speech_like_outputs(type, order, aux, true)) put(out, v);
    return out;
}

LstmVoiceSpec speech_like_lstm_voice(const std::vector<std::string>& phones, int type, int unit, int order,
                                     int cells, int layers, float state_frames, int aux) {
    LstmVoiceSpec v;
    v.spec_order = static_cast<uint16_t>(order);
    v.spec_output_type = type;
    v.spec_unit_type = unit;
    v.spec_aux = aux;
    v.c_gamma = 1.0f;
    v.description = "speech-like lstm voice";
    // Must use the same type, order and aux as the spec fields, or the network's width would not
    // fit the declared layout.
    const std::vector<float> out = speech_like_outputs(type, order, aux, true);
    const int in = unit == 2 ? 182 : 184;  // feature set 3
    v.spec_net = build_lstm_network(in, static_cast<int>(out.size()), cells, layers, out, 0.01f, 5);
    v.dur_net = build_lstm_network(180, 7, cells, layers, std::vector<float>(7, state_frames), 0.05f, 6);
    v.dict = build_pho_acous_dict(phones, 4);
    return v;
}

}  // namespace htstool
