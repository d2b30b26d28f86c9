#pragma once
// Text work behind the offline grammar: reading the grammar file, rewriting slot definitions
// of the recogniser's grammar text, filling the rule patterns with slot values and matching
// the rules against a final text. Pure functions, used by the recognition manager.
#include <map>
#include <string>
#include <vector>

#include "core/utility/zqs_cJSON.h"

namespace zqs {

// Head of the wake-word slot, the separator after each item of a slot definition, and the
// line that closes a definition (a placeholder word, so that no definition is ever empty).
extern const char GRAMMAR_WAKEUP_HEAD[];
extern const char GRAMMAR_ITEM_SEPARATOR[];
extern const char GRAMMAR_PLACEHOLDER_LINE[];

// Budget of one rule match; a match that needs more counts as no match.
constexpr unsigned long kRuleMatchLimit = 100000;
// Bounds the matcher's recursion, which runs on the caller's stack.
constexpr unsigned long kRuleMatchRecursionLimit = 2000;

// Replaces the range from the first occurrence of head up to and including the next ";"
// with replacement. False, and the text unchanged, when either is missing.
bool replace_slot(std::string& text, const std::string& head, const std::string& replacement);

// Whether an item may enter the grammar text and a rule pattern: it holds none of
// ; | < > $ % @ # and no control character, any of which would change their structure.
bool is_grammar_item_usable(const std::string& item);
// The usable items, in order; each one left out is logged by its kind and position only.
std::vector<std::string> usable_grammar_items(const std::vector<std::string>& items, const char* kind);

// head, every item followed by the separator, then the placeholder line.
std::string slot_definition(const std::string& head, const std::vector<std::string>& items);

// A backslash before each of . [ ] ( ) { } * + ? | ^ $ and backslash.
std::string escape_regex(const std::string& item);
// "(" the escaped items joined by "|" ")".
std::string slot_alternatives(const std::vector<std::string>& items);

// "<name>" of each slot mapped to its alternatives; walked in ascending key order.
typedef std::map<std::string, std::string> SlotPatternTable;
// "^" origin "$" with the first occurrence of each key replaced by its value.
std::string fill_rule_pattern(const std::string& origin, const SlotPatternTable& table);
// Writes "pattern" into every rule object of the grammar file's "rules" that has a text
// "origin" (members up to the first that is not an array).
void fill_rule_patterns(cJSON* grammar, const SlotPatternTable& table);

// The grammar file's JSON: the percent-decoded content when it holds a percent escape and
// decodes to JSON, else the content as it stands; null when neither parses.
cJSON* parse_grammar_file(const std::string& content);
// Every byte replaced by its bitwise complement.
std::string complement_bytes(const std::string& bytes);

// The text without the leading wake word, when it starts with it, is longer than it and the
// cut falls on a character boundary; the text itself otherwise.
std::string strip_wakeup_word(const std::string& text, const std::string& word);

// Matches pattern against the text; on a match with a dotted name, appends to results an
// object with "domain", "intent", "parser" = "bsg" and "object", which maps the name in
// groups of each capture group that took part (up to 9; groups without a name are skipped)
// to the text it matched. A pattern that does not compile is logged and skipped.
void regex_match(const std::string& text, const std::string& pattern, const std::string& name, const cJSON* groups,
                 cJSON* results);

// The rules' understanding of the final result text (a recognition result in JSON), with
// the service's own understanding after it, as the result text with "results_nlu" added;
// empty when the result holds no first recognised text. wakeWord may be null.
std::string add_understanding(const cJSON* grammar, const std::string& result, const std::string* wakeWord);

}  // namespace zqs
