/*
 * Builds grammar files, wake-word lists and fuzz inputs as strings in memory and leaves writing
 * them to the caller. The functions share no state and return new strings, so they can be nested:
 * grammar_json quotes its texts with json_text, wakeup_word_file ends in complemented, and
 * fuzz_input joins parts that are already encoded.
 */
#include "grammar_file_writer.h"

#include <cstdio>

namespace grammar_tools {

std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // As a signed char, a byte of 0x80 or more would be negative, fall below 0x20 and be
        // escaped by mistake. With the unsigned value UTF-8 bytes pass through unchanged.
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string grammar_json(const std::string& grammar, const std::vector<RuleSet>& rules) {
    std::string out = "{\"grammar\":" + json_text(grammar) + ",\"rules\":{";
    for (size_t s = 0; s < rules.size(); ++s) {
        if (s) out += ',';
        out += json_text(rules[s].name) + ":[";
        for (size_t r = 0; r < rules[s].rules.size(); ++r) {
            const Rule& rule = rules[s].rules[r];
            if (r) out += ',';
            out += "{\"origin\":" + json_text(rule.origin) + ",\"groups\":[";
            for (size_t g = 0; g < rule.groups.size(); ++g) {
                if (g) out += ',';
                out += json_text(rule.groups[g]);
            }
            out += "]}";
        }
        out += ']';
    }
    return out + "}}";
}

std::string percent_encoded(const std::string& bytes) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        unsigned char u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '.' ||
            u == '_' || u == '~') {
            out += c;
        } else {
            out += '%';
            // High half first: '/' is 0x2F, so hex[2] and hex[15] give %2F.
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

std::string complemented(const std::string& bytes) {
    std::string out = bytes;
    // Applying this twice gives the input back; 'A' (0x41) becomes 0xBE.
    for (char& c : out) c = static_cast<char>(~static_cast<unsigned char>(c));
    return out;
}

std::string wakeup_word_file(const std::vector<std::string>& words) {
    std::string line;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) line += ',';
        line += words[i];
    }
    // The line end is complemented too, and an empty list still gives those two bytes.
    return complemented(line + "\r\n");
}

std::string fuzz_input(const FuzzInput& input) {
    std::string out = input.grammar_file;
    for (const std::string* part :
         {&input.slots, &input.final_result, &input.triggered_wakeup_word, &input.wakeup_word_file}) {
        // Appends a char, because a "\0" literal would count as an empty string and add nothing.
        out += '\0';
        out += *part;
    }
    return out;
}

}  // namespace grammar_tools
