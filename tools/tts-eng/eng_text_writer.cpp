#include "eng_text_writer.h"

#include <cstdint>

#include "crf_model_writer.h"
#include "g2p_model_writer.h"
#include "lexicon_writer.h"
#include "lts_rules_writer.h"

namespace g2ptool {

namespace {

// Little-endian int32 values.
std::string int32_block(int count, int32_t base) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        uint32_t v = static_cast<uint32_t>(base + i);
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((v >> (8 * b)) & 0xFF));
    }
    return out;
}

}  // namespace

std::vector<ettstool::ArchiveMember> sample_eng_text_members() {
    tatool::CrfModelSpec crf;
    crf.labels = {"B", "I"};
    crf.templates = {"U00:%x[0,0]", "B"};
    crf.transitions = {1, 2, 3, 4};
    crf.features = {{0, "a", {5, 6}}, {0, "b", {7, 8}}};
    return {
        {"EngLexicon.dat", lexicon_member(sample_lexicon()), false},
        {"EngLTSP.dat", lts_rules(sample_lts_rules()), false},
        // The feature-list table and one list record of the tagger.
        {"EngPosTag.dat", int32_block(503, 0) + std::string("ab\0\0\0\0", 6), false},
        {"EngBiagram.dat", int32_block(40 * 40 + 39, 100), false},
        {"EngPhraseCrf.dat", tatool::build_crf_model(crf), false},
        {"EnG2p.dat", build_g2p_model(tiny_english_model()), false},
    };
}

std::string eng_text_model(const std::vector<ettstool::ArchiveMember>& members) {
    ettstool::DataFileSpec spec;
    spec.speaker = "txt_all";
    spec.res_type = 5;
    spec.language = 2;
    spec.sections.assign(11, "");
    spec.sections[10] = ettstool::build_archive(members);
    return ettstool::build_data_file(spec);
}

}  // namespace g2ptool
