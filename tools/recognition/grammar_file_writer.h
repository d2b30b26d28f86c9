#pragma once
// Writes the offline grammar files of the recognition manager: the grammar file as JSON, as
// percent-encoded JSON or as complemented grammar text, and the complemented wake-word list.
#include <string>
#include <vector>

namespace grammar_tools {

// One rule of a rule name ("domain.intent"): its expression and the names of its groups.
struct Rule {
    std::string origin;
    std::vector<std::string> groups;
};
struct RuleSet {
    std::string name;
    std::vector<Rule> rules;
};

// Text as a JSON string literal, quotes included.
std::string json_text(const std::string& text);
// {"grammar": grammar, "rules": {name: [{"origin": ..., "groups": [...]}, ...], ...}}
std::string grammar_json(const std::string& grammar, const std::vector<RuleSet>& rules);
// Every byte but letters, digits and - . _ ~ as %XX.
std::string percent_encoded(const std::string& bytes);
// Every byte replaced by its bitwise complement.
std::string complemented(const std::string& bytes);
// The wake-word list file: the words joined by commas on the first line, complemented.
std::string wakeup_word_file(const std::vector<std::string>& words);

// One input of the grammar fuzz target: its parts joined by zero bytes, in this order.
struct FuzzInput {
    std::string grammar_file;
    std::string slots;
    std::string final_result;
    std::string triggered_wakeup_word;
    std::string wakeup_word_file;
};
std::string fuzz_input(const FuzzInput& input);

}  // namespace grammar_tools
