/*
 * Turns the pieces of a split transform into one tab-separated string, each entry ending in a dash
 * and a capture number, with 0 for literal text.
 */
#include "regex_rule_text.h"

#include <cstdlib>

namespace etts {

int store_rule_transform(const std::vector<std::string>& pieces, char* outTrans) {
    std::string stored;
    int n = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string& p = pieces[i];
        // An empty piece still takes up its index, so a call that opens a transform stays at an
        // odd place.
        if (p.empty()) continue;
        if (i % 2 == 0) {
            stored += p + "-0\t";
        } else {
            size_t open = p.find('('), dollar = p.find('$'), close = p.find(')');
            if (open == std::string::npos || dollar == std::string::npos || close == std::string::npos ||
                !(open < dollar && dollar < close) || open == 0)
                return -1;
            std::string num = p.substr(dollar + 1, close - dollar - 1);
            // Group 0 is refused because 0 already marks a literal.
            if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos || atoi(num.c_str()) == 0)
                return -1;
            // Name($2) is stored as Name-2.
            stored += p.substr(0, open) + "-" + num + "\t";
        }
        ++n;
    }
    while (!stored.empty() && (stored.back() == '\t' || stored.back() == ' ')) stored.pop_back();
    if (stored.size() > kStoredRuleTransMax) return -1;
    memcpy(outTrans, stored.c_str(), stored.size() + 1);
    return n;
}

}  // namespace etts
