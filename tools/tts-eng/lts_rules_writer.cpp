/*
 * Lays letter-to-sound rules out as fixed-width records with no header or separator, so the number
 * of rules follows from the member's size alone, and supplies a sample set to write.
 */
#include "lts_rules_writer.h"

namespace g2ptool {

namespace {

// The cut comes first, then resize pads what is short: "tion" at width 8 becomes four letters and
// four NULs.
void put_field(std::string& out, const std::string& text, size_t width) {
    std::string f = text.substr(0, width);
    f.resize(width, '\0');
    out += f;
}

}  // namespace

// The widths 8 + 8 + 7 + 11 make the 34-byte record, and rules keep the order given.
std::string lts_rules(const std::vector<LtsRule>& rules) {
    std::string out;
    for (const LtsRule& r : rules) {
        put_field(out, r.left, 8);
        put_field(out, r.items, 8);
        put_field(out, r.right, 7);
        put_field(out, r.phone, 11);
    }
    return out;
}

std::vector<LtsRule> sample_lts_rules() {
    std::vector<LtsRule> r = {
        {"", "tion", "", " sh ah n"}, {"", "th", "", " th"},     {"", "sh", "", " sh"},
        {"", "ch", "", " ch"},        {"", "ph", "", " f"},      {"", "ng", "#", " ng"},
        {"", "ck", "", " k"},         {"", "ee", "", " iy"},     {"", "oo", "", " uw"},
        {"", "c", "D", " s"},         {"", "g", "D", " jh"},     {"B", "e", "#", ""},
        {"#", "y", "A", " y"},        {"", "y", "#", " iy"},     {"", "a", "B+e#", " ey"},
        {"", "i", "B+e#", " ay"},     {"", "o", "B+e#", " ow"},  {"", "er", "", " er"},
    };
    // Indexed by letter from 'a', so the order must stay alphabetical; "x" at 23 gives two phones.
    const char* defaults[26] = {" ae", " b", " k", " d", " eh", " f", " g", " hh", " ih", " jh", " k", " l", " m",
                                " n",  " aa", " p", " k", " r", " s", " t", " ah", " v", " w", " k s", " ih", " z"};
    // Defaults have no context and go behind the 18 rules above, making 44 records.
    for (int i = 0; i < 26; ++i) r.push_back({"", std::string(1, static_cast<char>('a' + i)), "", defaults[i]});
    return r;
}

}  // namespace g2ptool
