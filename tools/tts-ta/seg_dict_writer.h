#pragma once
// Members of the Chinese analyser's dictionaries for fixtures and by hand: "seg.gbk.dict"
// from text lines, "trans_tag_freq" from a tag set and its tables, "name.gbk.dict" from the
// recogniser's text form.
#include <string>
#include <vector>

namespace tatool {

// Text lines "term TAB value TAB groups|postfix" (sorted by term here) to the member: body
// length, then the coded body scrambled. False with the reason in *error for a line the
// coding cannot hold.
bool build_seg_dict(const std::vector<std::string>& lines, std::string& out, std::string* error = nullptr);

// Header line "N name ...", then P and T as little-endian doubles.
std::string build_tag_freq(const std::vector<std::string>& names, const std::vector<double>& prob,
                           const std::vector<std::vector<double>>& trans);

// The name dictionary's text form through the recogniser's own builder; false when it refuses.
bool build_name_dict(const std::string& text, std::string& out);

}  // namespace tatool
