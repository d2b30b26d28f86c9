/*
 * Turns the dictionary text into entries one line at a time, dropping a line whole when a part of
 * it does not fit. A line passes the word test, then the syllable loop that fills its codes, then
 * a test on their number, and joins the result only after all three. The set of words seen is
 * shared by all lines and decides which of several entries for a word stays.
 */
#include "cmu_lexicon.h"

#include <set>
#include <sstream>

namespace g2ptool {

std::vector<LexEntry> read_cmu_lexicon(const std::string& text, size_t* skipped) {
    std::vector<LexEntry> out;
    std::set<std::string> seen;
    size_t bad = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 4 || line[0] != '(' || line[1] != '"') continue;  // the header line
        const size_t close = line.find('"', 2);
        if (close == std::string::npos) {
            ++bad;
            continue;
        }
        LexEntry e;
        e.word = line.substr(2, close - 2);
        bool ok = !e.word.empty();
        for (char c : e.word) ok = ok && c != ' ' && !(c >= 'A' && c <= 'Z') && static_cast<unsigned char>(c) < 0x80;
        // Syllables: "((" phones ")" stress ")" after the part of speech.
        const size_t body = line.find("(((", close);
        if (!ok || body == std::string::npos) {
            ++bad;
            continue;
        }
        // Starting one past "(((" skips the bracket round the whole list, so the first "((" found
        // opens a syllable. In (((hh ax) 0) ((l ow) 1)) the phones end at ")", and the stress
        // digit stands two characters further on.
        size_t at = body + 1;
        while (ok) {
            const size_t open = line.find("((", at);
            if (open == std::string::npos) break;
            const size_t end = line.find(')', open);
            if (end == std::string::npos || end + 2 >= line.size()) {
                ok = false;
                break;
            }
            std::istringstream phones(line.substr(open + 2, end - open - 2));
            const char stress = line[end + 2];
            if (stress != '0' && stress != '1') {
                ok = false;
                break;
            }
            std::vector<std::string> syl;
            for (std::string p; phones >> p;) syl.push_back(p);
            if (syl.empty()) ok = false;
            for (size_t k = 0; ok && k < syl.size(); ++k) {
                // Codes before the syllable's last phone get mark 0. For (l ow) 1, "l" is coded
                // with 0 and "ow" with 2; unstressed, "ow" would get 1.
                const uint8_t code = lex_code(syl[k], k + 1 == syl.size() ? (stress == '1' ? 2 : 1) : 0);
                if ((code & 63) == 63) ok = false;  // outside the front end's phone set
                e.codes.push_back(code);
            }
            at = end + 1;
        }
        if (!ok || e.codes.empty() || e.codes.size() > 127) {
            ++bad;
            continue;
        }
        // A repeated word is dropped without counting as skipped. A line rejected earlier never
        // reaches the set, so a later usable entry of that word is still taken.
        if (seen.insert(e.word).second) out.push_back(e);
    }
    if (skipped) *skipped = bad;
    return out;
}

}  // namespace g2ptool
