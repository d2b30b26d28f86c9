#pragma once
// Writes CRF model files in both stored versions (100 with sorted strings and start indices,
// 10 with per-string template numbers in any order), for fixtures and by hand.
#include <cstdint>
#include <string>
#include <vector>

namespace tatool {

struct CrfFeature {
    int templ;                     // rank among the "U" templates
    std::string text;
    std::vector<int16_t> weights;  // stored values, one per label
};

struct CrfModelSpec {
    int32_t version = 100;
    int32_t type = 0;
    double cost_factor = 1.0;
    int32_t feature_dim = 1;
    std::vector<std::string> labels;
    std::vector<std::string> templates;  // entries such as "U00:%x[0,0]" and "B"
    bool raw_templates = false;          // write template_block as it is instead
    std::string template_block;
    std::vector<int16_t> transitions;    // labels x labels, previous label major
    std::vector<CrfFeature> features;
    // Version 100 sorts each template's strings; false keeps the given order in both versions.
    bool sort = true;
    int32_t alpha_num = -1;              // -1: the count the weights make
};

std::string build_crf_model(const CrfModelSpec& spec);

// The stored value whose decoded weight is nearest to w (units of 1/8000).
int16_t crf_weight_code(double w);

}  // namespace tatool
