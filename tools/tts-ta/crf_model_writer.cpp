/*
 * Serialises a CrfModelSpec into one byte string: a fixed header, NUL-ended labels, the template
 * block, the feature strings and last the weights. Strings and weight rows are written by looping
 * over the same local copy of the features, so sorting it moves both together and leaves the
 * caller's spec alone. The version decides how a string is tied to its template.
 */
#include "crf_model_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tatool {

namespace {

void put(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// The tanh squeezes large weights into the 16-bit range: 8000 gives 30000 * tanh(0.5) = 13863.5,
// stored as 13864. The clamp stays short of 30000, where the inverse tanh is infinite.
int16_t crf_weight_code(double w) {
    double a = 30000 * std::tanh(w / 16000);
    a = std::max(-29999.0, std::min(29999.0, std::round(a)));
    return static_cast<int16_t>(a);
}

std::string build_crf_model(const CrfModelSpec& spec) {
    std::vector<CrfFeature> features = spec.features;
    if (spec.version == 100 && spec.sort)
        std::stable_sort(features.begin(), features.end(), [](const CrfFeature& a, const CrfFeature& b) {
            if (a.templ != b.templ) return a.templ < b.templ;
            return strcmp(a.text.c_str(), b.text.c_str()) < 0;
        });
    std::string out;
    size_t weights = spec.transitions.size();
    for (const CrfFeature& f : features) weights += f.weights.size();
    // The count takes in the transitions: two labels and three features make 4 + 6 = 10.
    int32_t alpha_num = spec.alpha_num >= 0 ? spec.alpha_num : static_cast<int32_t>(weights);
    uint64_t cf;
    memcpy(&cf, &spec.cost_factor, sizeof cf);
    put(out, static_cast<uint32_t>(spec.version), 4);
    put(out, static_cast<uint32_t>(spec.type), 4);
    put(out, cf, 8);
    put(out, static_cast<uint32_t>(alpha_num), 4);
    put(out, static_cast<uint32_t>(spec.feature_dim), 4);
    put(out, 0, 4);
    std::string labels;
    for (const std::string& l : spec.labels) labels += l + '\0';
    put(out, labels.size(), 4);
    out += labels;
    std::string block = spec.template_block;
    int unigrams = 0;
    if (!spec.raw_templates) {
        block.clear();
        for (const std::string& t : spec.templates) {
            block += t + '\0';
            if (!t.empty() && t[0] == 'U') ++unigrams;
        }
    } else {
        for (size_t i = 0; i < block.size(); ++i)
            if (block[i] == 'U' && (i == 0 || block[i - 1] == '\0')) ++unigrams;
    }
    put(out, block.size(), 4);
    out += block;
    if (spec.version == 100) {
        // Index of the first string of each template after the first.
        for (int t = 1; t < unigrams; ++t) {
            // Relies on the features standing in template order. A template without strings gets
            // the start of the next one: ranks 0, 0, 2 give index 2 for both t = 1 and t = 2.
            size_t first = 0;
            while (first < features.size() && features[first].templ < t) ++first;
            put(out, first, 4);
        }
        for (const CrfFeature& f : features) {
            put(out, f.text.size(), 1);
            out += f.text;
        }
    } else {
        for (size_t i = 0; i < features.size(); ++i) {
            put(out, i, 2);
            put(out, static_cast<uint32_t>(features[i].templ), 1);
            put(out, features[i].text.size(), 1);
            out += features[i].text;
        }
    }
    for (int16_t w : spec.transitions) put(out, static_cast<uint16_t>(w), 2);
    for (const CrfFeature& f : features)
        for (int16_t w : f.weights) put(out, static_cast<uint16_t>(w), 2);
    return out;
}

}  // namespace tatool
