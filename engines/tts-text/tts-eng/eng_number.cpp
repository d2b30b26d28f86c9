// Readers that say the numbers of English text as words.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "eng_number_internal.h"
#include "eng_tokenize.h"

namespace etts {

// Row order matters. The first ten rows are the single digits, which the hundreds lookup is
// limited to, and "00" stands last so that a search of 28 rows leaves it out.
const WordRow NumberToChar[29] = {
    {"0", "zero"},      {"1", "one"},        {"2", "two"},        {"3", "three"},     {"4", "four"},
    {"5", "five"},      {"6", "six"},        {"7", "seven"},      {"8", "eight"},     {"9", "nine"},
    {"10", "ten"},      {"11", "eleven"},    {"12", "twelve"},    {"13", "thirteen"}, {"14", "fourteen"},
    {"15", "fifteen"},  {"16", "sixteen"},   {"17", "seventeen"}, {"18", "eighteen"}, {"19", "nineteen"},
    {"20", "twenty"},   {"30", "thirty"},    {"40", "forty"},     {"50", "fifty"},    {"60", "sixty"},
    {"70", "seventy"},  {"80", "eighty"},    {"90", "ninety"},    {"00", " "},
};

// The first 19 rows are 1 to 19 and the tens follow, so callers pass 19 or 27 as the number of
// rows to search.
const WordRow NumberToTurn[27] = {
    {"1", "first"},        {"2", "second"},      {"3", "third"},      {"4", "fourth"},
    {"5", "fifth"},        {"6", "sixth"},       {"7", "seventh"},    {"8", "eighth"},
    {"9", "ninth"},        {"10", "tenth"},      {"11", "eleventh"},  {"12", "twelfth"},
    {"13", "thirteenth"},  {"14", "fourteenth"}, {"15", "fifteenth"}, {"16", "sixteenth"},
    {"17", "seventeenth"}, {"18", "eighteenth"}, {"19", "nineteenth"}, {"20", "twentieth"},
    {"30", "thirtieth"},   {"40", "fortieth"},   {"50", "fiftieth"},  {"60", "sixtieth"},
    {"70", "seventieth"},  {"80", "eightieth"},  {"90", "ninetieth"},
};

const WordRow StringToMonth[12] = {
    {"Jan", "January"}, {"Feb", "February"}, {"Mar", "March"},     {"Apr", "April"},
    {"May", "May"},     {"Jun", "June"},     {"Jul", "July"},      {"Aug", "August"},
    {"Sept", "September"}, {"Oct", "October"}, {"Nov", "November"}, {"Dec", "December"},
};

// Months below ten appear with and without a leading zero, since keys are compared as text.
const WordRow NumberToMonth[21] = {
    {"1", "January"}, {"2", "February"}, {"3", "March"},   {"4", "April"},   {"5", "May"},
    {"6", "June"},    {"7", "July"},     {"8", "August"},  {"9", "September"}, {"10", "October"},
    {"11", "November"}, {"12", "December"}, {"01", "January"}, {"02", "February"}, {"03", "March"},
    {"04", "April"},  {"05", "May"},     {"06", "June"},   {"07", "July"},   {"08", "August"},
    {"09", "September"},
};

namespace eng_read {

const char* find(const WordRow* rows, int n, const std::string& key) {
    for (int i = 0; i < n; ++i)
        if (key == rows[i].key) return rows[i].word;
    return nullptr;
}

namespace {

// The word of a key among the first n rows, or "zero" (read as nothing) when absent.
std::string card_word(const std::string& key, int n = 29) {
    const char* w = find(NumberToChar, n, key);
    return w ? w : "zero";
}

// Right-aligns one to three digits into hundreds, tens and units, so "42" gives 0, 4, 2. Missing
// places stay '0'.
void digits3(const std::string& s, char& h, char& t, char& u) {
    h = t = u = '0';
    if (s.size() == 1) {
        u = s[0];
    } else if (s.size() == 2) {
        t = s[0];
        u = s[1];
    } else if (s.size() >= 3) {
        h = s[0];
        t = s[1];
        u = s[2];
    }
}

// A zero hundreds digit gives a lone blank. The readers here leave stray blanks in their output
// instead of trimming each piece.
std::string hundreds(char h) {
    std::string w = card_word(std::string(1, h), 10);
    return w != "zero" ? w + " hundred " : " ";
}

bool all_zero(const std::string& s) { return !s.empty() && s.find_first_not_of('0') == std::string::npos; }

// Indexed by the number of groups that follow, so the last group gets no scale word.
const char* const kScales[] = {"", " thousand ", " million ", " billion ", " trillion "};

}  // namespace

// Reads up to three digits. "125" is one hundred and twenty five, and "and" appears just when a
// nonzero hundreds digit is followed by something. All zeros give blanks alone, so callers that
// want "zero" must handle it themselves.
std::string cardinal3(const std::string& s) {
    char h, t, u;
    digits3(s, h, t, u);
    std::string out = hundreds(h);
    const std::string andw = h != '0' ? " and " : "";
    if (t == '1') {
        // 10 to 19 are single words, so both digits form one key.
        out += andw + card_word(std::string{t, u});
    } else if (t == '0') {
        std::string w = card_word(std::string(1, u));
        if (w != "zero") out += andw + w;
    } else {
        out += andw + card_word(std::string{t, '0'}) + " ";
        std::string w = card_word(std::string(1, u));
        if (w != "zero") out += w;
    }
    return out + " ";
}

// Same layout as cardinal3 with an ordinal last word: "121" is one hundred and twenty first. Empty
// or longer text returns false and leaves out unchanged.
bool ordinal3(const std::string& s, std::string& out) {
    if (s.empty() || s.size() > 3) return false;
    char h, t, u;
    digits3(s, h, t, u);
    out = hundreds(h);
    const std::string andw = h != '0' ? " and " : "";
    auto turn_word = [](const std::string& key, int n) {
        const char* w = find(NumberToTurn, n, key);
        return std::string(w ? w : "");
    };
    if (t == '1') {
        out += andw + turn_word(std::string{t, u}, 19) + " ";
    } else if (t == '0') {
        if (u == '0') {
            // A whole hundred is an ordinal too: one hundredth.
            size_t at = out.rfind(" hundred ");
            // Nine characters is the length of " hundred " with its blanks. For "000" there is
            // nothing to replace and the result is blank.
            if (at != std::string::npos) out.replace(at, 9, " hundredth ");
            out += " ";
            return true;
        }
        out += andw + turn_word(std::string(1, u), 19) + " ";
    } else if (u != '0') {
        out += andw + card_word(std::string{t, '0'}) + " " + turn_word(std::string(1, u), 19) + " ";
    } else {
        out += andw + turn_word(std::string{t, '0'}, 27) + " ";
    }
    return true;
}

// Expects groups from the highest down. "1", "000", "000" reads as one million, because all-zero
// groups are skipped along with their scale words.
std::string grouped(const std::vector<std::string>& groups) {
    std::string out;
    const size_t n = groups.size();
    for (size_t i = 0; i + 1 < n; ++i) {
        if (all_zero(groups[i])) continue;  // no scale word after an all-zero group
        out += cardinal3(groups[i]);
        out += kScales[n - 1 - i < 5 ? n - 1 - i : 4];
    }
    if (n > 0 && !all_zero(groups[n - 1])) out += cardinal3(groups[n - 1]);
    return out;
}

// zero_word chooses between "zero " and nothing for a number made of zeros alone; several zeros
// still give a single word.
std::string cardinal(const std::string& digits, bool zero_word) {
    if (digits.empty()) return "";
    if (all_zero(digits)) return zero_word ? "zero " : "";
    if (digits.size() <= 3) return cardinal3(digits);
    std::vector<std::string> groups;
    // The odd digits go into the first group: "1234567" has 7 % 3 = 1, so it splits into 1, 234
    // and 567.
    size_t first = digits.size() % 3;
    if (first) groups.push_back(digits.substr(0, first));
    for (size_t i = first; i < digits.size(); i += 3) groups.push_back(digits.substr(i, 3));
    // Up to fifteen digits (trillions) are read in full; a longer number has no scale word for
    // its first group and is read digit by digit.
    if (groups.size() > 5) return digit_by_digit(digits);
    return grouped(groups);
}

// Zeros are spoken here: "305" is three zero five. A character that is not a digit gives blanks.
std::string digit_by_digit(const std::string& s) {
    std::string out;
    for (char c : s) {
        const char* w = find(NumberToChar, 28, std::string(1, c));
        out += std::string(w ? w : " ") + " ";
    }
    return out;
}

// Four digits are read as two pairs, except in the two thousands, which are tested first so that
// 2000 does not become twenty hundred. Two digits count as 20xx, so "24" is two thousand twenty
// four; any other length gives nothing.
std::string year(const std::string& s) {
    if (s.size() == 4) {
        std::string head = s.substr(0, 2), tail = s.substr(2);
        std::string out;
        if (head == "20")
            out = " two thousand ";
        else if (tail == "00")
            return cardinal3(head) + " hundred ";  // 1900: nineteen hundred
        else
            out = cardinal3(head);
        // 2008 is two thousand eight, 1905 nineteen oh five.
        long v = strtol(tail.c_str(), nullptr, 10);
        if (v >= 1 && v <= 9 && head != "20") out += " oh ";
        return out + cardinal3(tail);
    }
    if (s.size() == 2) return "two thousand " + cardinal3(s);
    return "";
}

// Accepts a short name, a full name or a number, case-sensitively, and hands back text it does not
// know unchanged.
std::string month(const std::string& s) {
    for (const WordRow& r : StringToMonth)
        if (s == r.key) return r.word;
    for (const WordRow& r : StringToMonth)
        if (s == r.word) return r.word;
    const char* w = find(NumberToMonth, 21, s);
    return w ? w : s;
}

// The extra test is needed because number_def accepts an empty string.
bool numeric(const SECTION* s) { return s && s->szChar[0] && number_def(const_cast<char*>(s->szChar)); }
bool is(const SECTION* s, const char* text) { return s && strcmp(s->szChar, text) == 0; }
// Walks forward for positive n and backward for negative, giving null once the list ends. Since
// null is also accepted as input, and by is and numeric, lookaheads can be chained without checks
// in between.
SECTION* next(SECTION* s, int n) {
    for (; s && n > 0; --n) s = s->m_pNext;
    for (; s && n < 0; ++n) s = s->m_pPrevious;
    return s;
}

// cap is the full size of target, terminator included. A target with no terminator within cap is
// refused as well.
bool append(char* target, const std::string& text, size_t cap) {
    if (!target) return false;
    size_t len = strnlen(target, cap);
    if (len + text.size() >= cap) return false;  // dropped whole
    memcpy(target + len, text.c_str(), text.size() + 1);
    return true;
}

namespace {
bool suffix(const SECTION* s) { return is(s, "rd") || is(s, "st") || is(s, "th") || is(s, "nd"); }
bool group(const SECTION* s) { return numeric(s) && strlen(s->szChar) <= 3; }
}  // namespace

// Reads a number whose thousands are separated by "," sections and returns the last section it
// used, from which the caller goes on. out is replaced, not extended.
SECTION* grouped_sections(SECTION* f, std::string& out) {
    out.clear();
    if (!is(f->m_pNext, ",")) {
        out = strlen(f->szChar) > 3 ? cardinal(f->szChar, false) : cardinal3(f->szChar);
        return f;
    }
    SECTION* g2 = next(f, 2);
    int level = 1;
    // level counts the commas accepted: 1 for "1,234", 2 for "1,234,567" and 3 for four groups.
    // Each further comma counts only if the group before it has one to three digits.
    if (group(g2) && is(g2->m_pNext, ",")) level = group(next(f, 4)) && is(next(f, 5), ",") ? 3 : 2;
    bool ord = false;
    if (level == 1 && group(g2)) ord = suffix(g2->m_pNext);
    if (level == 2 && group(next(f, 4))) ord = suffix(next(f, 5));
    std::vector<std::string> groups;
    std::string lead(f->szChar, strnlen(f->szChar, 3));
    groups.push_back(lead);
    SECTION* g = nullptr;
    if (level == 1) {
        // With a single comma the second group must have exactly three digits. Otherwise g is the
        // comma itself, which is no group, so "5,20" reads as five and stops at the comma.
        g = g2 && strlen(g2->szChar) == 3 ? g2 : f->m_pNext;
    } else if (level == 2) {
        groups.push_back(g2->szChar);
        g = next(f, 4);
    } else {
        groups.push_back(g2->szChar);
        groups.push_back(next(f, 4)->szChar);
        g = next(f, 6);
    }
    if (!g || !group(g)) {
        // The final group is missing: the groups read so far end the number.
        if (level == 1) {
            out = cardinal3(lead);
            return f->m_pNext;
        }
        out = grouped(groups);
        return level == 2 ? next(f, 3) : next(f, 5);
    }
    std::string last;
    if (ord) {
        // The placeholder gives the earlier groups their scale words without adding any of its
        // own. "1,234th" is one thousand plus the ordinal of 234, and "1,000th" has "th" joined to
        // the scale word.
        groups.push_back("000");
        std::string head = grouped(groups);
        std::string o;
        ordinal3(g->szChar, o);
        if (all_zero(g->szChar)) {
            while (!head.empty() && head.back() == ' ') head.pop_back();
            out = head + "th ";
        } else {
            out = head + o;
        }
        // The suffix section counts as used, so it is not read again.
        return g->m_pNext;
    }
    groups.push_back(g->szChar);
    out = grouped(groups);
    return g;
}

}  // namespace eng_read

using namespace eng_read;

// Accepts ASCII digits alone: a sign, comma or point makes it fail, while an empty string passes.
int number_def(char* szSource) {
    if (!szSource) return 0;
    for (const char* p = szSource; *p; ++p)
        if (*p < '0' || *p > '9') return 0;
    return 1;
}

int month_name_def(const char* s) {
    if (!s) return 0;
    for (const WordRow& r : StringToMonth)
        if (strcmp(s, r.key) == 0 || strcmp(s, r.word) == 0) return 1;
    return 0;
}

int month_def(char* s) { return s && (month_name_def(s) || find(NumberToMonth, 21, s)) ? 1 : 0; }

// Recognises a date over five sections: first part, separator, second part, "/" and last part. The
// first separator may be "/" or "-". The first part itself is not examined.
int data_decide(SECTION* p) {
    if (!p) return 0;
    SECTION* a = next(p, 1);
    if (!is(a, "/") && !is(a, "-")) return 0;
    SECTION* m = next(p, 2);
    if (!m || !(numeric(m) || month_def(m->szChar))) return 0;
    if (!is(next(p, 3), "/")) return 0;
    SECTION* y = next(p, 4);
    return y && (numeric(y) || month_def(y->szChar)) ? 1 : 0;
}

// Like decimal_decide, this checks the separator and the right-hand number; the left-hand side is
// up to the caller.
int fraction_decide(SECTION* p) { return p && is(p->m_pNext, "/") && numeric(next(p, 2)) ? 1 : 0; }
int decimal_decide(SECTION* p) { return p && is(p->m_pNext, ".") && numeric(next(p, 2)) ? 1 : 0; }

// Gives 2 when numeric minutes are followed by another ":" or by "'", and 1 for any other text
// after a colon. time_number branches on the same two values in m_nMark.
int time_decide(SECTION* p) {
    if (!p || !is(p->m_pNext, ":")) return 0;
    SECTION* m = next(p, 2);
    if (numeric(m) && (is(m->m_pNext, ":") || is(m->m_pNext, "'"))) return 2;
    return 1;
}

int phone_number_decide(SECTION* p) { return p && (is(p, "(") || numeric(p) || is(p, "-") || is(p, " ")) ? 1 : 0; }

// Skips numbers, commas and points, and the first other section decides. The scan runs forward, so
// it finds a "$" standing after the amount.
int currency_decide(SECTION* p) {
    for (; p; p = p->m_pNext) {
        if (numeric(p) || p->szChar[0] == ',' || p->szChar[0] == '.') continue;
        return p->szChar[0] == '$' ? 1 : 0;
    }
    return 0;
}

// Adds to the text already in t, which must be terminated and kEngScratchBytes long. The other
// readers that append share this rule, and text that does not fit is left out whole.
char* number_read(char* s, char* t) {
    if (!s || !t) return t;
    append(t, cardinal3(s), kEngScratchBytes);
    return t;
}

// Returns null, with t unchanged, when s is empty or has more than three digits.
char* str_turn(char* s, char* t) {
    std::string out;
    if (!s || !t || !ordinal3(s, out)) return nullptr;
    append(t, out, kEngScratchBytes);
    return t;
}

// Unlike its neighbours this replaces the contents of t; a result that is too long leaves t empty.
char* number_to_string(char* s, char* t, mem_stack_handle) {
    if (!s || !t) return t;
    std::string r = cardinal(s, true);
    if (r.size() < kEngScratchBytes) memcpy(t, r.c_str(), r.size() + 1);
    else t[0] = '\0';
    return t;
}

char* number_to_normal(char* s, char* t, mem_stack_handle) {
    if (s && t) append(t, digit_by_digit(s), kEngScratchBytes);
    return t;
}

char* year_read(char* s, char* t, mem_stack_handle) {
    if (s && t) append(t, year(s), kEngScratchBytes);
    return t;
}

char* month_read(char* s, char* t, mem_stack_handle) {
    if (s && t) append(t, month(s), kEngScratchBytes);
    return t;
}

// Returns the last section read, which lies beyond p when thousands groups were joined.
SECTION* str_number(SECTION* p, char* t, mem_stack_handle) {
    if (!p || !t) return p;
    std::string out;
    SECTION* last = grouped_sections(p, out);
    append(t, out, kEngScratchBytes);
    return last;
}

// Reads one section as an ordinal and reports the section behind it as used, whatever that holds.
// If there is none, it returns p.
SECTION* turn(SECTION* p, char* t, mem_stack_handle) {
    if (!p || !t) return p;
    std::string digits = p->szChar, out;
    if (digits.size() > 15) {
        out = digit_by_digit(digits);  // past the largest scale word, as the cardinal reads it
    } else if (digits.size() <= 3) {
        ordinal3(digits, out);
    } else if (all_zero(digits.substr(digits.size() - 3))) {
        // 1000th: the last scale word becomes the ordinal.
        out = cardinal(digits, false);
        while (!out.empty() && out.back() == ' ') out.pop_back();
        out += "th ";
    } else {
        // The last three digits are replaced by zeros so that the head keeps its scale words:
        // 12345 is twelve thousand from "12000", then three hundred and forty fifth.
        std::string head = cardinal(digits.substr(0, digits.size() - 3) + "000", false), tail;
        while (!head.empty() && head.back() == ' ') head.pop_back();
        ordinal3(digits.substr(digits.size() - 3), tail);
        out = head + " " + tail;
    }
    append(t, out, kEngScratchBytes);
    return p->m_pNext ? p->m_pNext : p;
}

// Zeros are spoken on both sides, so "0/5" is zero over five. p is checked after next, which
// accepts null.
SECTION* fraction_number(SECTION* p, char* t, mem_stack_handle) {
    SECTION* d = next(p, 2);
    if (!p || !t || !d) return p;
    append(t, cardinal(p->szChar, true) + " over " + cardinal(d->szChar, true) + " ", kEngScratchBytes);
    return d;
}

SECTION* decimal_number(SECTION* p, char* t, mem_stack_handle) {
    SECTION* f = next(p, 2);
    if (!p || !t || !f) return p;
    // The decimals are read one by one, so 3.05 keeps its zero: three point zero five.
    append(t, cardinal(p->szChar, true) + " point " + digit_by_digit(f->szChar), kEngScratchBytes);
    return f;
}

// Mark 1 reads hours and minutes, mark 2 hours, minutes and seconds. Any other mark, or a missing
// part, returns null without touching t.
SECTION* time_number(SECTION* p, char* t, mem_stack_handle) {
    if (!p || !t) return nullptr;
    if (p->m_nMark == 1) {
        SECTION* m = next(p, 2);
        if (!m) return nullptr;
        // 11:05 is eleven oh five; a whole hour is o'clock, or on the 24-hour clock hundred
        // (21:00, twenty one hundred), and nothing before am or pm.
        const long hour = strtol(p->szChar, nullptr, 10), minute = strtol(m->szChar, nullptr, 10);
        std::string minutes = cardinal(m->szChar, false);
        if (minute >= 1 && minute <= 9) minutes = "oh " + minutes;
        if (minute == 0) {
            // Steps over one blank section, so "7:00 pm" and "7:00pm" are treated alike.
            SECTION* after = is(m->m_pNext, " ") ? next(m, 2) : m->m_pNext;
            // w is empty when nothing follows the minutes, so the lookahead from after, made for
            // "a" or "p" alone, has a section to start from.
            std::string w = after ? after->szChar : "";
            for (char& c : w) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            // 7:00 pm, 7:00 p.m. (which the normaliser makes "p m").
            const bool meridiem = w == "am" || w == "pm" ||
                                  ((w == "a" || w == "p") && (is(after->m_pNext, ".") || is(next(after, 2), "m")));
            minutes = meridiem ? "" : hour > 12 || hour == 0 ? "hundred" : "o'clock";
        }
        // The hour zero is spoken when written with two digits: "00:30" is zero thirty, while
        // "0:30" is just thirty.
        append(t, cardinal(p->szChar, hour == 0 && strlen(p->szChar) == 2) + " " + minutes, kEngScratchBytes);
        return m;
    }
    if (p->m_nMark == 2) {
        SECTION* m = next(p, 2);
        SECTION* s = next(p, 4);
        if (!m || !s) return nullptr;
        // The columns are the forms for one, zero and more. The zero form carries its own "zero"
        // because cardinal is asked to stay silent there: 1:00:05 is one hour, zero minute, five
        // seconds.
        static const char* const kUnits[3][3] = {{" hour ", " zero hour ", " hours "},
                                                 {" minute ", " zero minute ", " minutes "},
                                                 {" second ", " zero second ", " seconds "}};
        std::string out;
        SECTION* parts[3] = {p, m, s};
        for (int i = 0; i < 3; ++i) {
            long v = strtol(parts[i]->szChar, nullptr, 10);
            out += cardinal(parts[i]->szChar, false) + kUnits[i][v == 1 ? 0 : v == 0 ? 1 : 2];
        }
        append(t, out, kEngScratchBytes);
        return s;
    }
    return nullptr;
}

// Reads the sections at offsets 0, 2 and 4 as one date. 5/6/2024 is the fifth of June two thousand
// twenty four, because the second number names a month and nothing is swapped.
SECTION* data_number(SECTION* p, char* t, mem_stack_handle) {
    SECTION* m = next(p, 2);
    SECTION* y = next(p, 4);
    if (!p || !t || !m || !y) return p;
    // Day first. A second number that names no month would be written as its digits, which no
    // later stage reads, and the day would be lost: when the first one names a month, the date
    // is month first (12/31/2024).
    std::string day_text = p->szChar, month_text = m->szChar;
    if (!month_def(m->szChar) && month_def(p->szChar)) std::swap(day_text, month_text);
    std::string day;
    // Text that is empty or longer than three characters has no ordinal, and the day is then left
    // blank.
    if (!ordinal3(day_text, day)) day.clear();
    append(t, " the " + day + " of " + month(month_text) + " " + year(y->szChar), kEngScratchBytes);
    return y;
}

// Visits at most nine sections, speaks those marked as numbers and stops before the first one
// marked as a string. Marks such as dashes are passed over without a word.
SECTION* phone_number_read(SECTION* p, char* t, mem_stack_handle) {
    if (!p || !t) return p;
    std::string out = "area code ";
    // Starting from the previous section means that a stop at p itself reports nothing used; p is
    // the fallback at the head of the list.
    SECTION* last = p->m_pPrevious;
    SECTION* s = p;
    for (int visited = 0; s && visited < 9; ++visited, s = s->m_pNext) {
        if (s->m_nMark == STRINGSYMBOL) break;
        if (s->m_nMark == NUMBERSYMBOL) {
            // Only the first section is read this way; elsewhere 800 is eight zero zero.
            if (visited == 0 && (is(s, "800") || is(s, "900")))
                out += is(s, "800") ? "eight hundred " : "nine hundred ";
            else
                out += digit_by_digit(s->szChar) + " ";
        }
        last = s;
    }
    append(t, out, kEngScratchBytes);
    return last ? last : p;
}

// Reads the whole amount first, then optional cents behind a ".". A point right after w means a
// plain amount; otherwise thousands groups are joined.
SECTION* currrency_read(SECTION* w, char* t, mem_stack_handle) {
    if (!w || !t) return w;
    std::string out;
    SECTION* last = w;
    std::string digits;
    if (is(w->m_pNext, ".")) {
        long v = strtol(w->szChar, nullptr, 10);
        out = cardinal(w->szChar, false);
        // A zero amount before the point names no dollars, so 0.50 is simply fifty cents.
        if (v == 1)
            out += "dollar ";
        else if (v != 0 || !all_zero(w->szChar))
            out += "dollars ";
    } else {
        last = grouped_sections(w, out);
        for (SECTION* s = w; s; s = s->m_pNext) {
            if (numeric(s)) digits += s->szChar;
            if (s == last) break;
        }
        // Singular when the first nonzero digit is the last digit and is a 1. Digits are gathered
        // over all groups, so 1,001 stays plural.
        out += digits.find_first_not_of('0') == digits.size() - 1 && digits.back() == '1' ? "dollar " : "dollars ";
    }
    SECTION* c = next(last, 2);
    if (is(last->m_pNext, ".") && numeric(c)) {
        // $1,850.00 has no cents to say; $12.5 is twelve dollars fifty.
        std::string two = c->szChar;
        // A single decimal means tens of cents, so "5" becomes "50".
        if (two.size() == 1) two += "0";
        const long v = strtol(two.c_str(), nullptr, 10);
        if (two.size() > 2)
            out += cardinal3(c->szChar) + "cents ";
        else if (v > 0)
            out += cardinal3(two) + (v == 1 ? "cent " : "cents ");
        // The decimals count as used even when nothing was said for them, so ".00" is not read
        // again as a separate number.
        last = c;
    }
    append(t, out, kEngScratchBytes);
    return last;
}

}  // namespace etts
