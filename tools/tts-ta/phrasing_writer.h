#pragma once
// Flat phrasing members of a text model, for fixtures: CRFs that score every label alike and
// a phrase-length model, so the phrasing follows the lengths alone.
#include <cstdint>
#include <string>
#include <vector>

#include "etts_data_writer.h"

namespace tatool {

// A CRF of dim columns whose only feature never matches: every label scores alike.
std::string flat_crf(int dim, const std::vector<std::string>& labels, int32_t version = 100);
// A phrase-length member of six lengths with even transitions.
std::string sample_phrase_len();
// "pw", "sp", "pph" and "iph" as flat CRFs of the given version, "pphlen.dat" and
// "iphlen.dat" as the sample phrase-length member.
std::vector<ettstool::ArchiveMember> flat_phrasing_members(int32_t version = 100);

}  // namespace tatool
