#pragma once
// Writers of the Chinese normaliser's text-model members: dictionary members (maps and word
// lists) and the user place-name list, ready for ettstool::build_archive.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "etts_data_writer.h"

namespace tntool {

// A map member: one "key value" line per pair, in the given order.
std::string map_member(const std::vector<std::pair<std::string, std::string>>& entries);
// A list member: one word a line.
std::string list_member(const std::vector<std::string>& words);

// The seventeen dictionary members under their file names, with small contents, scrambled.
std::vector<ettstool::ArchiveMember> dictionary_members();
// Replaces (or adds) the bytes of a member, stored scrambled.
void set_member(std::vector<ettstool::ArchiveMember>& members, const std::string& name, const std::string& text);
void drop_member(std::vector<ettstool::ArchiveMember>& members, const std::string& name);

struct TnRule {
    std::string pattern;    // GBK bytes, as the matcher takes them
    std::string transform;  // literal and Name($N) pieces separated by "&"
    int level = 0;
};
// "ruleCHTN.txt" text: one "pattern|||transform|||level" line per rule (store it scrambled).
std::string rule_member(const std::vector<TnRule>& rules);
// A small rule set over numbers, times, dates and ranges.
std::vector<TnRule> sample_rules();

struct PoiUserSpec {
    uint8_t min_len = 2;
    uint8_t max_len = 4;
    std::vector<std::string> words;  // GBK, two bytes a character, lengths within min..max
    bool descending = true;          // the order the lookup needs; false stores them ascending
};
// "poi_user.dat": MIN, MAX, the counts, then each length's words (not scrambled).
std::string poi_user_member(const PoiUserSpec& spec);

// Pause rules over "，" in the line format ("%" separates the transform's pieces), and DH
// rules that put word pauses into number readings.
std::vector<TnRule> sample_pl_rules();
std::vector<TnRule> sample_dh_rules();
// The dictionaries with the sample TN, PL and general DH rules.
std::vector<ettstool::ArchiveMember> normaliser_members();
// A Chinese text model: the configuration record (section 0) and the archive of the members
// (section 1).
std::string text_model(const std::vector<ettstool::ArchiveMember>& members, const ettstool::TtsConfSpec& conf = {});

}  // namespace tntool
