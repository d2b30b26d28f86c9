#pragma once
// Writes English text models (resource type 5): the six members of the English text section,
// packed as section 10, for fixtures and by hand.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "etts_data_writer.h"

namespace g2ptool {

// Small but loadable members, in load order: lexicon, rules, part-of-speech model, tag
// bigrams, CRF phrase model, G2P model.
std::vector<ettstool::ArchiveMember> sample_eng_text_members();

// The data file with the members packed in its English text section.
std::string eng_text_model(const std::vector<ettstool::ArchiveMember>& members);

}  // namespace g2ptool

namespace g2ptool {

// One weight of a maximum-entropy model: the template it belongs to and its full string
// (template name, values and outcome, as the tagger builds it).
struct MeFeature {
    int templ;
    std::string text;
    float weight;
};

// A maximum-entropy model member ("EngPosTag.dat" layout): the feature-list table, then one
// list per template and string length, records sorted by bytes. A template without features
// gets one record that no feature matches, so that its region is never empty.
std::string me_model_member(int templates, const std::vector<MeFeature>& features);

// A combined English resource block: a 16-byte head, then the regions one after another, and
// each region's position and length in the order of the block's record (lexicon, part-of-speech
// model, tag bigrams, phrase model, letter-to-sound rules).
struct EnTextResBlock {
    std::string data;
    uint32_t fields[10];
};
EnTextResBlock en_text_res_block(const std::string& lexicon, const std::string& pos_me, const std::string& bigram,
                                 const std::string& phrase_me, const std::string& lts);

// The tag-bigram member: counts C per tag and M[current][previous] (index 39 the start).
std::string bigram_member(const std::vector<int32_t>& counts, const std::vector<std::vector<int32_t>>& matrix);

// A tagger that prefers tag `fallback` and gives the listed words their tags, over flat
// bigram counts.
std::string sample_postag_member(const std::vector<std::pair<std::string, int>>& words, int fallback);

}  // namespace g2ptool
