/*
 * Builds phrasing members that carry no preference: CRFs with zero weights throughout, and one
 * small phrase-length table used for both length members.
 */
#include "phrasing_writer.h"

#include "crf_model_writer.h"
#include "phrase_len_writer.h"

namespace tatool {

std::string flat_crf(int dim, const std::vector<std::string>& labels, int32_t version) {
    CrfModelSpec spec;
    spec.version = version;
    spec.feature_dim = dim;
    spec.labels = labels;
    spec.templates = {"U00:%x[0,0]", "B"};
    spec.transitions.assign(labels.size() * labels.size(), 0);
    // One zero per label, as the weight rows require. With three labels the model holds 9 + 3 = 12
    // weights.
    spec.features.push_back({0, "zz", std::vector<int16_t>(labels.size(), 0)});
    return build_crf_model(spec);
}

std::string sample_phrase_len() {
    // Six lengths need 7 x 7 transitions; the member is 1 + 24 + 196 = 221 bytes.
    return build_phrase_len(
        phrase_len_from({0.1, 0.2, 0.3, 0.2, 0.1, 0.1}, std::vector<std::vector<double>>(7, std::vector<double>(7, 0.1))));
}

std::vector<ettstool::ArchiveMember> flat_phrasing_members(int32_t version) {
    return {{"pw", flat_crf(3, {"B", "I"}, version), false},
            {"sp", flat_crf(6, {"0", "1", "2"}, version), false},
            {"pph", flat_crf(4, {"B", "I"}, version), false},
            {"iph", flat_crf(4, {"B", "I"}, version), false},
            {"pphlen.dat", sample_phrase_len(), false},
            {"iphlen.dat", sample_phrase_len(), false}};
}

}  // namespace tatool
