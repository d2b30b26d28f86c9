/*
 * Prepares an offline speech grammar and turns recognised text into domain and intent results.
 * Slot items that pass usable_grammar_items can go two ways: slot_definition and replace_slot put
 * them into the recogniser's grammar text, while slot_alternatives and fill_rule_patterns put them
 * into the regular expressions of the rule tree. The patterns have to be in that tree before
 * add_understanding runs them through regex_match and appends the service's own answer. No state
 * is kept between calls; the parsed cJSON tree carries the patterns from one step to the next.
 */
#include "ASR/Common/ASR/OfflineGrammar.h"

#include <pcre.h>

#include <climits>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "core/utility/log.h"
#include "core/utility/utilities.h"

namespace zqs {

const char GRAMMAR_WAKEUP_HEAD[] = "<_wakeup> = ";
// The separator also follows the last item, so a definition needs one more alternative after it;
// the placeholder line supplies that and the closing ";".
const char GRAMMAR_ITEM_SEPARATOR[] = " |\r\n ";
const char GRAMMAR_PLACEHOLDER_LINE[] = "\xE5\x8D\xA0\xE4\xBD\x8D\xE7\xAC\xA6 ;\n";

namespace {

constexpr size_t kMaxCompileErrorBytes = 100;
// The whole match and 9 groups, three ints each as the matcher wants them.
constexpr int kSubMatches = 10;
// PCRE keeps the offset pairs in the first two thirds of the vector and uses the last third as
// workspace: of the 30 ints, 0 to 19 hold the 10 pairs.
constexpr int kOffsetsSize = kSubMatches * 3;

const char kRules[] = "rules";
const char kOrigin[] = "origin";
const char kPattern[] = "pattern";
const char kGroups[] = "groups";
const char kParser[] = "bsg";

bool isType(const cJSON* item, int type) { return item && (item->type & 0xFF) == type; }

bool isText(const cJSON* item) { return isType(item, cJSONType::String) && item->valuestring; }

// Sets key of object to item, replacing a member of that name.
void setMember(cJSON* object, const char* key, cJSON* item) {
    // A null item, as from a failed allocation, leaves the object unchanged. Replacing matters
    // when patterns are filled again: a plain add would leave two members of the same name.
    if (!item) return;
    if (cJSON_GetObjectItem(object, key)) {
        cJSON_ReplaceItemInObject(object, key, item);
    } else {
        cJSON_AddItemToObject(object, key, item);
    }
}

// Calls visit(name, rule) for every rule object of the file's "rules", members in order up
// to the first that is not an array.
template <typename Visit>
void forEachRule(const cJSON* grammar, Visit visit) {
    const cJSON* rules = isType(grammar, cJSONType::Object) ? cJSON_GetObjectItem(grammar, kRules) : nullptr;
    if (!isType(rules, cJSONType::Object)) return;
    for (cJSON* member = rules->child; member; member = member->next) {
        if (!isType(member, cJSONType::Array)) break;
        for (cJSON* rule = member->child; rule; rule = rule->next) {
            if (isType(rule, cJSONType::Object)) visit(member->string ? member->string : "", rule);
        }
    }
}

// The text at a path of object members, or null.
const char* textAt(const cJSON* root, std::initializer_list<const char*> path) {
    const cJSON* item = root;
    for (const char* key : path) {
        if (!isType(item, cJSONType::Object)) return nullptr;
        item = cJSON_GetObjectItem(item, key);
    }
    return isText(item) ? item->valuestring : nullptr;
}

// A copy of the first element of the service's understanding in the result, or null.
cJSON* serviceUnderstanding(const cJSON* result) {
    const char* json = textAt(result, {"origin_result", "content", "json_res"});
    if (!json) json = textAt(result, {"origin_result", "result", "json_res"});
    if (!json) return nullptr;
    cJSON* parsed = read_json(json);
    if (!parsed) return nullptr;
    cJSON* copy = nullptr;
    const cJSON* results = isType(parsed, cJSONType::Object) ? cJSON_GetObjectItem(parsed, "results") : nullptr;
    // The nested form is tried only when there is no top-level "results"; one that is present but
    // not a filled array yields null.
    if (!results) {
        const cJSON* merged = isType(parsed, cJSONType::Object) ? cJSON_GetObjectItem(parsed, "merged_res") : nullptr;
        const cJSON* form = isType(merged, cJSONType::Object) ? cJSON_GetObjectItem(merged, "semantic_form") : nullptr;
        results = isType(form, cJSONType::Object) ? cJSON_GetObjectItem(form, "results") : nullptr;
    }
    if (isType(results, cJSONType::Array) && results->child) copy = cJSON_Duplicate(results->child, 1);
    cJSON_Delete(parsed);
    return copy;
}

}  // namespace

bool replace_slot(std::string& text, const std::string& head, const std::string& replacement) {
    if (head.empty()) return false;
    size_t start = text.find(head);
    if (start == std::string::npos) return false;
    // The range ends at the first ";" after the head, so an item holding one would cut it short.
    // With text "<n> = a ;<m> = b ;" and head "<n> = ", start is 0 and end is 8: nine characters
    // go and "<m> = b ;" stays.
    size_t end = text.find(';', start);
    if (end == std::string::npos) return false;
    text.replace(start, end + 1 - start, replacement);
    return true;
}

bool is_grammar_item_usable(const std::string& item) {
    for (char c : item) {
        // Unsigned, because with a signed char the UTF-8 bytes from 0x80 up would be negative and
        // fail the control character test.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
        if (std::strchr(";|<>$%@#", c)) return false;
    }
    return true;
}

std::vector<std::string> usable_grammar_items(const std::vector<std::string>& items, const char* kind) {
    std::vector<std::string> usable;
    for (size_t i = 0; i < items.size(); ++i) {
        if (is_grammar_item_usable(items[i])) {
            usable.push_back(items[i]);
        } else {
            // Only the position: the item may hold control characters.
            ZQS_LOG_WARN("[ASR]grammar: %s %zu left out, it holds a character the grammar reserves", kind, i);
        }
    }
    return usable;
}

std::string slot_definition(const std::string& head, const std::vector<std::string>& items) {
    std::string out = head;
    for (const std::string& item : items) {
        out += item;
        out += GRAMMAR_ITEM_SEPARATOR;
    }
    out += GRAMMAR_PLACEHOLDER_LINE;
    return out;
}

std::string escape_regex(const std::string& item) {
    std::string out;
    out.reserve(item.size());
    for (char c : item) {
        // strchr finds the terminator too, hence the test for a zero byte, which would otherwise
        // get a backslash.
        if (std::strchr(".[](){}*+?|^$\\", c) && c != '\0') out += '\\';
        out += c;
    }
    return out;
}

std::string slot_alternatives(const std::vector<std::string>& items) {
    // The parentheses form a capture group, so each slot filled in takes one group number and one
    // place in the rule's "groups". Items a.b and c give (a\.b|c); an empty list gives (), which
    // matches only the empty string.
    std::string out = "(";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += '|';
        out += escape_regex(items[i]);
    }
    out += ')';
    return out;
}

std::string fill_rule_pattern(const std::string& origin, const SlotPatternTable& table) {
    std::string pattern = "^" + origin + "$";
    for (const auto& entry : table) {
        if (entry.first.empty()) continue;
        // Origin "call <n>" with "<n>" mapped to "(ann|bob)" becomes "^call (ann|bob)$". Later
        // keys are searched in text that is already filled, so a value holding such a key would be
        // rewritten; screened items cannot hold < or >.
        size_t at = pattern.find(entry.first);
        if (at != std::string::npos) pattern.replace(at, entry.first.size(), entry.second);
    }
    return pattern;
}

void fill_rule_patterns(cJSON* grammar, const SlotPatternTable& table) {
    forEachRule(grammar, [&table](const char*, cJSON* rule) {
        const cJSON* origin = cJSON_GetObjectItem(rule, kOrigin);
        if (!isText(origin)) return;
        // Built from "origin", which stays untouched, so the patterns can be filled again with
        // another table.
        setMember(rule, kPattern, cJSON_CreateString(fill_rule_pattern(origin->valuestring, table).c_str()));
    });
}

cJSON* parse_grammar_file(const std::string& content) {
    // Without an escape decoding would only turn "+" into blanks, also inside expressions.
    if (content.find('%') != std::string::npos) {
        std::string decoded = URLDecode(content.data(), content.size());
        if (cJSON* json = read_json(decoded.c_str())) return json;
    }
    return read_json(content.c_str());
}

std::string complement_bytes(const std::string& bytes) {
    std::string out = bytes;
    // Applying this twice restores the input. The outer cast keeps the low byte of the int: 0x41
    // becomes 0xBE.
    for (char& c : out) c = static_cast<char>(~static_cast<unsigned char>(c));
    return out;
}

std::string strip_wakeup_word(const std::string& text, const std::string& word) {
    // A text that is just the wake word is returned whole, not as an empty string. The size test
    // also keeps the index below in range.
    if (word.empty() || word.size() >= text.size()) return text;
    if (text.compare(0, word.size(), word) != 0) return text;
    // A UTF-8 continuation byte next would mean the word ends inside a character.
    if ((static_cast<unsigned char>(text[word.size()]) & 0xC0) == 0x80) return text;
    return text.substr(word.size());
}

void regex_match(const std::string& text, const std::string& pattern, const std::string& name, const cJSON* groups,
                 cJSON* results) {
    if (text.size() > static_cast<size_t>(INT_MAX)) return;
    const char* error = nullptr;
    int errorOffset = 0;
    // Without the UTF-8 option, pattern and text are matched byte by byte: a dot takes one byte,
    // not one character, and offsets count bytes.
    pcre* re = pcre_compile(pattern.c_str(), 0, &error, &errorOffset, nullptr);
    if (!re) {
        std::string shown(error ? error : "");
        if (shown.size() > kMaxCompileErrorBytes) shown.resize(kMaxCompileErrorBytes);
        ZQS_LOG_DEBUG("[ASR]regex_replace: regcomp() failed with: %s regex: %s", shown.c_str(), pattern.c_str());
        return;
    }
    pcre_extra extra;
    // PCRE reads only the fields named in flags. The two limits stop a rule that backtracks
    // heavily from running on or using up the stack.
    std::memset(&extra, 0, sizeof extra);
    extra.flags = PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    extra.match_limit = kRuleMatchLimit;
    extra.match_limit_recursion = kRuleMatchRecursionLimit;
    int offsets[kOffsetsSize];
    int rc = pcre_exec(re, &extra, text.data(), static_cast<int>(text.size()), 0, 0, offsets, kOffsetsSize);
    pcre_free(re);
    // Below zero: no match, or a budget ran out. Zero: more groups took part than there is
    // room for; the room is full.
    if (rc < 0) return;
    // A positive rc is one more than the highest group that was set: 3 means pairs 0 to 2 are
    // filled.
    int filled = rc == 0 ? kSubMatches : rc;
    // The split is at the first dot: "a.b.c" gives domain "a" and intent "b.c".
    size_t dot = name.find('.');
    if (dot == std::string::npos) return;
    cJSON* found = cJSON_CreateObject();
    cJSON* object = cJSON_CreateObject();
    if (!found || !object) {
        cJSON_Delete(found);
        cJSON_Delete(object);
        return;
    }
    cJSON_AddItemToObject(found, "domain", cJSON_CreateString(name.substr(0, dot).c_str()));
    cJSON_AddItemToObject(found, "intent", cJSON_CreateString(name.substr(dot + 1).c_str()));
    cJSON_AddItemToObject(found, "parser", cJSON_CreateString(kParser));
    // Pair 0 is the whole match, so group j is named by groups[j - 1]. Pattern "^call (ann|bob)$"
    // on "call ann" gives rc 2, offsets[2] = 5 and offsets[3] = 8, hence the value "ann".
    for (int j = 1; j < filled && offsets[2 * j] >= 0; ++j) {
        const cJSON* key = isType(groups, cJSONType::Array) ? cJSON_GetArrayItem(groups, j - 1) : nullptr;
        if (!isText(key)) continue;
        std::string value = text.substr(static_cast<size_t>(offsets[2 * j]),
                                        static_cast<size_t>(offsets[2 * j + 1] - offsets[2 * j]));
        ZQS_LOG_DEBUG("[ASR]regex_replace: match - %s key - %s", value.c_str(), key->valuestring);
        cJSON_AddItemToObject(object, key->valuestring, cJSON_CreateString(value.c_str()));
    }
    cJSON_AddItemToObject(found, "object", object);
    cJSON_AddItemToArray(results, found);
}

std::string add_understanding(const cJSON* grammar, const std::string& result, const std::string* wakeWord) {
    cJSON* root = read_json(result.c_str());
    if (!root) return std::string();
    const cJSON* recognised = isType(root, cJSONType::Object) ? cJSON_GetObjectItem(root, "results_recognition") : nullptr;
    const cJSON* first = isType(recognised, cJSONType::Array) ? recognised->child : nullptr;
    if (!isText(first) || !*first->valuestring) {
        cJSON_Delete(root);
        return std::string();
    }
    std::string text = first->valuestring;
    // Only this copy is shortened, for the rules and "raw_text"; "results_recognition" in the
    // output keeps the wake word.
    if (wakeWord) text = strip_wakeup_word(text, *wakeWord);

    cJSON* results = cJSON_CreateArray();
    cJSON* nlu = cJSON_CreateObject();
    if (!results || !nlu) {
        cJSON_Delete(results);
        cJSON_Delete(nlu);
        cJSON_Delete(root);
        return std::string();
    }
    // Matching does not stop at the first hit, so results can hold several entries, in file order.
    forEachRule(grammar, [&](const char* name, const cJSON* rule) {
        const cJSON* pattern = cJSON_GetObjectItem(rule, kPattern);
        if (!isText(pattern)) return;
        regex_match(text, pattern->valuestring, name, cJSON_GetObjectItem(rule, kGroups), results);
    });
    cJSON_AddItemToArray(results, serviceUnderstanding(root));

    cJSON_AddItemToObject(nlu, "raw_text", cJSON_CreateString(text.c_str()));
    cJSON_AddItemToObject(nlu, "results", results);
    setMember(root, "results_nlu", nlu);
    // root now owns nlu, which owns results, so one delete releases the whole tree.
    std::unique_ptr<cJSON, void (*)(cJSON*)> tree(root, cJSON_Delete);
    // Freed however the copy ends: memory may be short for it too.
    std::unique_ptr<char, void (*)(void*)> printed(cJSON_PrintUnformatted(root), cJSON_free);
    // A failed print gives an empty string, the same answer as for a result without recognised
    // text.
    std::string out = printed ? printed.get() : "";
    printed.reset();
    tree.reset();
    if (!out.empty()) ZQS_LOG_INFO("[ASR:normalize_final_result]final result: %s", out.c_str());
    return out;
}

}  // namespace zqs
