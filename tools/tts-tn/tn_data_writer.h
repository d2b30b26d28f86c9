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

// The rules of the sample text model over what assistants' answers say: temperatures, telephone,
// service and code numbers, dates, money, units, ordinals and signs; they go in front of the
// other rules.
std::vector<TnRule> answer_rules();
// Rules that go behind the rule handing Latin runs to the English front end: it wins where both
// start alike, so they read only what the Chinese voice alone reads (web and mail addresses with
// 点 and 艾特).
std::vector<TnRule> behind_english_rules();
// The dictionaries with the sample text model's data: every full-width form, currencies,
// English unit names and service numbers.
std::vector<ettstool::ArchiveMember> answer_dictionary_members();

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
// One rule of a context rule table: NAME=VALUE features in order, the class, and the learned
// counts the plain form carries.
struct TableRule {
    std::vector<std::pair<std::string, std::string>> features;
    int sense = 0;
    int good = 0, bad = 0, score = 0;
};
// The feature names of a full template, in the compressed form's numbering.
const std::vector<std::string>& rule_feature_names();
// Template member text: "ident", the names and "sense" on one line.
std::string rule_template_member(const std::vector<std::string>& names = rule_feature_names());
// Configuration member text: the count, the template name and one "NAME FILE" line a table.
std::string rule_config_member(const std::string& templ,
                               const std::vector<std::pair<std::string, std::string>>& tables);
// Plain rule member: a header line, then one "GOOD:.. BAD:.. SCORE:.. RULE: ... => sense=S" a rule.
std::string plain_rule_member(const std::vector<TableRule>& rules);
// Compressed rule member: the line count (header included), then each rule's entry. Names
// outside the numbering are stored as number 255.
std::string compressed_rule_member(const std::vector<TableRule>& rules);
// Members of a rule table setup under the engine's names (config, template, one member per
// table stored under its NAME), scrambled.
std::vector<ettstool::ArchiveMember> rule_table_members(
    const std::vector<std::pair<std::string, std::vector<TableRule>>>& tables, bool plain);

// A Chinese text model: the configuration record (section 0) and the archive of the members
// (section 1).
std::string text_model(const std::vector<ettstool::ArchiveMember>& members, const ettstool::TtsConfSpec& conf = {});

}  // namespace tntool
