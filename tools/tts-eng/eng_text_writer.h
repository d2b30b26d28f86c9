#pragma once
// Writes English text models (resource type 5): the six members of the English text section,
// packed as section 10, for fixtures and by hand.
#include <string>
#include <vector>

#include "etts_data_writer.h"

namespace g2ptool {

// Small but loadable members, in load order: lexicon, rules, part-of-speech model, tag
// bigrams, CRF phrase model, G2P model.
std::vector<ettstool::ArchiveMember> sample_eng_text_members();

// The data file with the members packed in its English text section.
std::string eng_text_model(const std::vector<ettstool::ArchiveMember>& members);

}  // namespace g2ptool
