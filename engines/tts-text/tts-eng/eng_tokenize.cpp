// The English tokeniser: sections of one character class, the walk that reads them, and the
// cleaning of the token text.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "eng_lexicon.h"
#include "eng_number_internal.h"
#include "eng_tokenize.h"
#include "tts_error.h"

namespace etts {

using namespace eng_read;

namespace {

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int mark_of(const char* s) {
    unsigned char c = static_cast<unsigned char>(s[0]);
    return is_letter(c) ? STRINGSYMBOL : is_digit(c) ? NUMBERSYMBOL : MARKSYMBOL;
}

// TokenText text under construction: writes that would pass its size are dropped whole.
struct TokenText {
    char* text;
    bool emit(const std::string& s) { return append(text, s, kEngTokenBytes); }
};

// A reader's reading through its scratch buffer, then one blank.
template <class Reader>
SECTION* read_with(TokenText& out, mem_stack_handle stack, SECTION* from, Reader reader) {
    char scratch[kEngScratchBytes] = {};
    SECTION* last = reader(from, scratch, stack);
    if (last) out.emit(std::string(scratch) + " ");
    return last;
}

bool month_name_near(SECTION* s) {
    for (int k : {2, -1, -2}) {
        SECTION* n = next(s, k);
        if (n && month_name_def(n->szChar)) return true;
    }
    return false;
}

std::string lower(const SECTION* s) {
    std::string w = s ? s->szChar : "";
    for (char& c : w) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return w;
}

// The word section before s, over one blank.
SECTION* word_before(SECTION* s) {
    SECTION* p = s ? s->m_pPrevious : nullptr;
    if (is(p, " ")) p = p->m_pPrevious;
    return p && p->m_nMark == STRINGSYMBOL ? p : nullptr;
}
SECTION* word_after(SECTION* s) {
    SECTION* n = s ? s->m_pNext : nullptr;
    if (is(n, " ")) n = n->m_pNext;
    return n && n->m_nMark == STRINGSYMBOL ? n : nullptr;
}

// Units after a number, with their singular and plural words. Those marked attached only
// follow the digits directly (100m, 5g, 24h): apart they are words of their own.
struct Unit {
    const char* abbreviation;
    const char* one;
    const char* many;
    bool attached_only;
};
const Unit kUnits[] = {
    {"km", "kilometer", "kilometers", false},  {"kg", "kilogram", "kilograms", false},
    {"cm", "centimeter", "centimeters", false}, {"mm", "millimeter", "millimeters", false},
    {"mg", "milligram", "milligrams", false},  {"ml", "milliliter", "milliliters", false},
    {"mph", "mile per hour", "miles per hour", false}, {"kph", "kilometer per hour", "kilometers per hour", false},
    {"lb", "pound", "pounds", false},          {"lbs", "pounds", "pounds", false},
    {"oz", "ounce", "ounces", false},          {"GB", "gigabyte", "gigabytes", false},
    {"MB", "megabyte", "megabytes", false},    {"TB", "terabyte", "terabytes", false},
    {"KB", "kilobyte", "kilobytes", false},    {"kWh", "kilowatt hour", "kilowatt hours", false},
    {"kW", "kilowatt", "kilowatts", false},    {"Hz", "hertz", "hertz", false},
    {"kHz", "kilohertz", "kilohertz", false},  {"MHz", "megahertz", "megahertz", false},
    {"GHz", "gigahertz", "gigahertz", false},  {"mAh", "milliamp hour", "milliamp hours", false},
    {"m", "meter", "meters", false},           {"g", "gram", "grams", true},
    {"h", "hour", "hours", true},              {"ft", "foot", "feet", false},
    {"mi", "mile", "miles", false},             {"mins", "minutes", "minutes", false},
    {"min", "minute", "minutes", false},       {"hrs", "hours", "hours", false},
    {"sec", "second", "seconds", false},       {"hr", "hour", "hours", false},
    {"ppm", "part per million", "parts per million", false},       {"secs", "seconds", "seconds", false},
    {"L", "liter", "liters", true},            {"W", "watt", "watts", true},
    {"V", "volt", "volts", true},
    {"Mbps", "megabit per second", "megabits per second", false},
    {"Mb", "megabit", "megabits", false},      {"Gb", "gigabit", "gigabits", false},
    {"Gbps", "gigabit per second", "gigabits per second", false},
    {"kbps", "kilobit per second", "kilobits per second", false},
};

// The unit after the number that ends at last ("km/h" included): its section, or null.
SECTION* unit_after(SECTION* last, const char* number, std::string& words) {
    SECTION* u = last->m_pNext;
    const bool apart = is(u, " ");
    if (apart) u = u->m_pNext;
    if (!u || u->m_nMark != STRINGSYMBOL) return nullptr;
    const bool one = strcmp(number, "1") == 0;
    // km/h, and a unit word that goes on (100 mins is fine, 5 mi is too; "m" of "5 my" is not).
    if (is(u, "km") && is(u->m_pNext, "/") && is(next(u, 2), "h")) {
        words = one ? "kilometer per hour" : "kilometers per hour";
        return next(u, 2);
    }
    // 1 h 20 min: the hour apart, with its minutes after it.
    SECTION* then = is(u->m_pNext, " ") ? next(u, 2) : nullptr;
    SECTION* then_unit = then && numeric(then) && is(then->m_pNext, " ") ? next(then, 2) : nullptr;
    const bool hours_minutes = is(u, "h") && (is(then_unit, "min") || is(then_unit, "mins") || is(then_unit, "m"));
    // 6 ft 2 in: the inches after the feet.
    SECTION* before = is(last->m_pPrevious, " ") ? next(last, -2) : nullptr;
    if (is(u, "in") && (is(before, "ft") || is(before, "feet")) && apart) {
        words = one ? "inch" : "inches";
        return u;
    }
    // 2h 15m: the minutes after the hours.
    if (is(u, "m") && (is(before, "h") || is(before, "hr") || is(before, "hrs")) && numeric(next(before, -1))) {
        words = one ? "minute" : "minutes";
        return u;
    }
    for (const Unit& k : kUnits) {
        if (strcmp(u->szChar, k.abbreviation) != 0 || (apart && k.attached_only && !hours_minutes)) continue;
        words = one ? k.one : k.many;
        // A rate: 95 MB/s, 5 m/s, 40 kWh/h.
        SECTION* per = is(u->m_pNext, "/") ? next(u, 2) : nullptr;
        if (is(per, "s") || is(per, "sec")) {
            words += " per second";
            return per;
        }
        if (is(per, "h") || is(per, "hr")) {
            words += " per hour";
            return per;
        }
        return u;
    }
    return nullptr;
}

// Whether a number from 1100 to 2099 is a year: unless a quantity word stands before it
// (about 1500) or a counted word after it (1500 people, 2000 cars), it is (in 1998, the 2024
// Olympics, the album 1989 by ...).
bool year_context(SECTION* s) {
    static const char* const kBefore[] = {"about", "around", "over", "under", "nearly", "almost", "only",
                                          "just", "than", "approximately", "roughly", "some", "total", "sold",
                                          "costs", "cost", "pay", "paid", "weighs", "is", "are", "has", "have"};
    const std::string before = lower(word_before(s));
    if (month_name_near(s)) return true;
    static const char* const kYearBefore[] = {"in", "since", "by", "from", "until", "till", "year", "before",
                                              "after", "during", "circa", "between", "early", "late", "mid",
                                              "summer", "winter", "spring", "autumn", "fall", "back"};
    for (const char* w : kYearBefore)
        if (before == w) return true;
    for (const char* w : kBefore)
        if (before == w) return false;
    SECTION* after = word_after(s);
    if (!after) return true;
    const std::string a = lower(after);
    static const char* const kCounted[] = {"people", "men", "women", "children", "feet", "fish", "sheep",
                                           "staff", "times", "more", "less", "of", "per", "a"};
    for (const char* w : kCounted)
        if (a == w) return false;
    // A plural after the number: 1500 cars, 2000 meters (but not "was" or "is").
    return !(a.size() > 3 && a.back() == 's' && a != "was" && a != "has" && a != "this");
}

bool all_zero_digits(const std::string& d) { return d.find_first_not_of('0') == std::string::npos; }

// A decade: 1990s, 80s.
bool decade(SECTION* s, std::string& out) {
    SECTION* n = s->m_pNext;
    const size_t len = strlen(s->szChar);
    if (!is(n, "s") || (len != 4 && len != 2) || s->szChar[len - 1] != '0') return false;
    // The 2010s are the twenty tens; the 2000s stay the two thousands.
    const bool twenties = len == 4 && strncmp(s->szChar, "20", 2) == 0 && strcmp(s->szChar + 2, "00") != 0;
    std::string r = twenties ? "twenty " + cardinal3(s->szChar + 2) : len == 4 ? year(s->szChar) : cardinal(s->szChar, false);
    while (!r.empty() && r.back() == ' ') r.pop_back();
    if (r.empty()) return false;
    if (r.back() == 'y')
        r = r.substr(0, r.size() - 1) + "ies";
    else
        r += "s";
    out = r + " ";
    return true;
}

// A fraction under one: 1/2 one half, 3/4 three quarters, 2/3 two thirds.
bool fraction_words(SECTION* s, std::string& out) {
    SECTION* d = next(s, 2);
    if (!is(s->m_pNext, "/") || !numeric(d) || is(d->m_pNext, "/")) return false;
    const long num = strtol(s->szChar, nullptr, 10), den = strtol(d->szChar, nullptr, 10);
    if (num < 1 || den < 2 || num >= den || den > 100 || strlen(s->szChar) > 3 || strlen(d->szChar) > 3) return false;
    std::string name;
    if (den == 2) {
        name = num == 1 ? "half" : "halves";
    } else if (den == 4) {
        name = num == 1 ? "quarter" : "quarters";
    } else {
        if (!ordinal3(d->szChar, name)) return false;
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (num > 1) name += "s";
    }
    out = cardinal(s->szChar, false) + name + " ";
    return true;
}

// Numbers joined by "-": a telephone number (555-0123, 400-820-8820) is read digit by digit, a
// date (2024-12-31) as a date; a score or a range (3-2, 5-10) is left to the mark, which reads "to".
SECTION* dashed(TokenText& out, SECTION* s) {
    std::vector<SECTION*> groups{s};
    for (SECTION* g = s; is(g->m_pNext, "-") && numeric(next(g, 2)) && groups.size() < 5;) {
        g = next(g, 2);
        groups.push_back(g);
    }
    if (groups.size() < 2) return nullptr;
    auto len = [](SECTION* g) { return strlen(g->szChar); };
    // A number spelled by its word (1-800-FLOWERS): one eight hundred flowers.
    SECTION* word = is(groups.back()->m_pNext, "-") ? next(groups.back(), 2) : nullptr;
    if (groups.size() == 2 && len(groups[0]) == 1 && len(groups[1]) == 3 && word && word->m_nMark == STRINGSYMBOL &&
        strlen(word->szChar) >= 4) {
        std::string w = word->szChar;
        for (char& c : w) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        out.emit(digit_by_digit(groups[0]->szChar) + cardinal(groups[1]->szChar, true) + w + " ");
        return word;
    }
    if (groups.size() == 3 && len(groups[0]) == 4 && len(groups[1]) <= 2 && len(groups[2]) <= 2) {
        const long m = strtol(groups[1]->szChar, nullptr, 10), d = strtol(groups[2]->szChar, nullptr, 10);
        std::string day;
        if (m >= 1 && m <= 12 && d >= 1 && d <= 31 && ordinal3(groups[2]->szChar, day)) {
            out.emit(month(std::to_string(m)) + " " + day + year(groups[0]->szChar) + " ");
            return groups[2];
        }
    }
    bool phone = groups.size() >= 3 || len(groups[1]) >= 4;
    for (SECTION* g : groups) phone = phone || (len(g) >= 2 && g->szChar[0] == '0');
    if (!phone) return nullptr;
    std::string r;
    for (SECTION* g : groups) r += digit_by_digit(g->szChar) + " ";
    out.emit(r);
    return groups.back();
}

// Money in a currency of its own words (the normaliser writes EUR for the euro sign, GBP for
// the pound's, CNY for the yuan's), or dollars with a scale word (2.5 billion dollars): the
// last section consumed, or null when the number is not one of these.
struct Currency {
    const char* code;
    const char* one;
    const char* many;
    const char* cent;
    const char* cents;
};
const Currency kCurrencies[] = {{"$", "dollar", "dollars", "cent", "cents"},
                                {"EUR", "euro", "euros", "cent", "cents"},
                                {"GBP", "pound", "pounds", "penny", "pence"},
                                {"CNY", "yuan", "yuan", "fen", "fen"}};

SECTION* read_money(TokenText& out, mem_stack_handle stack, const Currency& c, SECTION* n) {
    if (!numeric(n)) return nullptr;
    SECTION* last = n;
    std::string whole, cents;
    if (is(n->m_pNext, ",")) {
        last = grouped_sections(n, whole);
    } else {
        whole = cardinal(n->szChar, true);
    }
    std::string digits;
    for (SECTION* k = n; k; k = k->m_pNext) {
        if (numeric(k)) digits += k->szChar;
        if (k == last) break;
    }
    SECTION* f = next(last, 2);
    std::string point;
    if (is(last->m_pNext, ".") && numeric(f)) {
        point = f->szChar;
        last = f;
    }
    SECTION* scale = word_after(last);
    std::string sc = lower(scale);
    // A scale written short against the number: $3k, $2.5M, $4bn, 1.2tn.
    if (SECTION* mark = last->m_pNext; mark && mark->m_nMark == STRINGSYMBOL) {
        const char* w = mark->szChar;
        const char* word = strcmp(w, "k") == 0 || strcmp(w, "K") == 0                         ? "thousand"
                           : strcmp(w, "m") == 0 || strcmp(w, "M") == 0 || strcmp(w, "mn") == 0 ? "million"
                           : strcmp(w, "bn") == 0 || strcmp(w, "B") == 0                        ? "billion"
                           : strcmp(w, "tn") == 0 || strcmp(w, "T") == 0                        ? "trillion"
                                                                                                : nullptr;
        if (word) {
            scale = mark;
            sc = word;
        }
    }
    if (sc == "thousand" || sc == "million" || sc == "billion" || sc == "trillion") {
        out.emit(whole + (point.empty() ? "" : "point " + digit_by_digit(point)) + sc + " " + c.many + " ");
        return scale;
    }
    if (strcmp(c.code, "$") == 0) return nullptr;  // the dollar reader reads the rest
    const bool one = digits.find_first_not_of('0') == digits.size() - 1 && digits.back() == '1';
    std::string r = (all_zero_digits(digits) ? "zero " : whole) + (one ? c.one : c.many) + " ";
    if (!point.empty()) {
        std::string two = point.size() == 1 ? point + "0" : point.substr(0, 2);
        const long v = strtol(two.c_str(), nullptr, 10);
        if (point.size() > 2) {
            r = whole + "point " + digit_by_digit(point) + c.many + " ";
        } else if (v > 0) {
            r += "and " + cardinal(two, false) + (v == 1 ? c.cent : c.cents) + " ";
        }
    }
    (void)stack;
    out.emit(r);
    return last;
}

// A weekday's name, full or short (Mon, Tue, Tues, Thu, Thurs): its full name, or null.
const char* weekday(const SECTION* s) {
    static const struct {
        const char* name;
        const char* full;
    } kDays[] = {{"mon", "monday"},   {"tue", "tuesday"},  {"tues", "tuesday"},    {"wed", "wednesday"},
                 {"thu", "thursday"}, {"thur", "thursday"}, {"thurs", "thursday"}, {"fri", "friday"},
                 {"sat", "saturday"}, {"sun", "sunday"}};
    const std::string w = lower(s);
    for (const auto& d : kDays)
        if (w == d.name || w == d.full) return d.full;
    return nullptr;
}

// A month and day written with a slash (12/18) where a date is meant: after on, by, until and
// the like or after a weekday. Elsewhere 1/2 and 3/4 stay fractions.
bool month_day(SECTION* s, std::string& out) {
    SECTION* d = next(s, 2);
    if (!is(s->m_pNext, "/") || !numeric(d) || is(d->m_pNext, "/") || strlen(s->szChar) > 2 || strlen(d->szChar) > 2)
        return false;
    const long m = strtol(s->szChar, nullptr, 10), day = strtol(d->szChar, nullptr, 10);
    if (m < 1 || m > 12 || day < 1 || day > 31) return false;
    SECTION* w = word_before(s);
    const std::string before = lower(w);
    static const char* const kDateBefore[] = {"on", "by", "until", "till", "from", "since", "due", "before", "after",
                                              "through", "thru", "ends", "starts", "begins", "expires", "opens", "closes"};
    bool date = weekday(w) != nullptr;
    for (const char* k : kDateBefore) date = date || before == k;
    std::string nth;
    if (!date || !ordinal3(d->szChar, nth)) return false;
    out = month(std::to_string(m)) + " " + nth;
    return true;
}

// A flight's number (Flight UA 857, flight 1234, UA857 after "flight") is read digit by digit.
bool flight_number(SECTION* s) {
    if (strlen(s->szChar) > 4) return false;
    SECTION* p = s->m_pPrevious;
    if (is(p, " ")) p = p->m_pPrevious;
    if (p && p->m_nMark == STRINGSYMBOL && strlen(p->szChar) == 2 && isupper(static_cast<unsigned char>(p->szChar[0])) &&
        isupper(static_cast<unsigned char>(p->szChar[1])))
        p = word_before(p);
    return lower(p) == "flight" || lower(p) == "flights";
}

// A station's frequency before FM or AM: 101.1 is one oh one point one.
bool frequency(SECTION* s, std::string& out) {
    SECTION* f = next(s, 2);
    const bool point = is(s->m_pNext, ".") && numeric(f);
    SECTION* band = word_after(point ? f : s);
    if (!is(band, "FM") && !is(band, "AM")) return false;
    const std::string whole = s->szChar;
    std::string r;
    if (whole.size() == 3 && whole[0] != '0') {
        const long rest = strtol(whole.c_str() + 1, nullptr, 10);
        r = cardinal(whole.substr(0, 1), false) + (rest < 10 ? "oh " + cardinal(whole.substr(2), true) : cardinal(whole.substr(1), false));
    } else {
        r = cardinal(whole, true);
    }
    if (point) r += "point " + digit_by_digit(f->szChar);
    out = r;
    return true;
}

// A scale written short against a number without a currency (2.5M units, 4bn): its word, or
// null. A lone k, m or B is left to the other readers (3k, 100m, 221B).
const char* short_scale(const SECTION* s) {
    if (is(s, "M") || is(s, "mn")) return "million";
    if (is(s, "bn")) return "billion";
    if (is(s, "tn")) return "trillion";
    return nullptr;
}

// Whether a PIN, a passcode or a password stands before the number, or before "is" before it.
bool secret_before(SECTION* s) {
    SECTION* w = word_before(s);
    if (lower(w) == "is") w = word_before(w);
    const std::string b = lower(w);
    return b == "pin" || b == "passcode" || b == "password" || b == "otp";
}

// Capitals of two letters or more (RTX, GTX), a model's name.
bool capitals_word(const SECTION* s) {
    if (!s || strlen(s->szChar) < 2) return false;
    for (const char* c = s->szChar; *c; ++c)
        if (*c < 'A' || *c > 'Z') return false;
    return true;
}

// A number of three or four digits in pairs, as a house or a model is said: 221 two twenty one,
// 105 one oh five, 4090 forty ninety, 6800 sixty eight hundred.
std::string in_pairs(const std::string& d) {
    const std::string head = d.substr(0, d.size() - 2), tail = d.substr(d.size() - 2);
    const long t = strtol(tail.c_str(), nullptr, 10);
    std::string r = cardinal(head, true);
    if (t == 0) return r + "hundred ";
    return r + (t < 10 ? "oh " : "") + cardinal(tail, true);
}

SECTION* read_digits(TokenText& out, mem_stack_handle stack, SECTION* s, bool& failed) {
    SECTION* n = s->m_pNext;
    // Groups of three after a comma; a longer number before a comma ends there (in 2025, I ...).
    if (is(n, ",") && strlen(s->szChar) <= 3 && numeric(next(s, 2)))
        return read_with(out, stack, s, str_number);
    if (is(n, "rd") || is(n, "st") || is(n, "th") || is(n, "nd")) return read_with(out, stack, s, turn);
    if (is(n, "/") && data_decide(s)) return read_with(out, stack, s, data_number);
    std::string words;
    // Open 24/7: around the clock, said twenty four seven.
    if (is(s, "24") && is(n, "/") && is(next(s, 2), "7") && !numeric(next(s, 3)) && !is(next(s, 3), "/")) {
        out.emit("twenty four seven ");
        return next(s, 2);
    }
    if (month_day(s, words)) {
        out.emit(words + " ");
        return next(s, 2);
    }
    // A height: 6'4" is six feet four inches.
    if (is(n, "'") && numeric(next(s, 2)) && is(next(s, 3), "\"") && strlen(s->szChar) == 1) {
        const bool one_foot = is(s, "1"), one_inch = is(next(s, 2), "1");
        out.emit(cardinal(s->szChar, true) + (one_foot ? "foot " : "feet ") + cardinal(next(s, 2)->szChar, true) +
                 (one_inch ? "inch " : "inches "));
        return next(s, 3);
    }
    if (frequency(s, words)) {
        out.emit(words + " ");
        return is(n, ".") && numeric(next(s, 2)) ? next(s, 2) : s;
    }
    if (flight_number(s) && !(strlen(s->szChar) >= 3 && strcmp(s->szChar + strlen(s->szChar) - 2, "00") == 0)) {
        // Its zeros are oh (Delta four oh five); a round hundred is a number (American 100).
        std::string d;
        for (const char* c = s->szChar; *c; ++c) d += *c == '0' ? "oh " : digit_by_digit(std::string(1, *c));
        out.emit(d + " ");
        return s;
    }
    // A whole number and a fraction: 2 1/2 cups is two and a half.
    if (is(n, " ") && numeric(next(s, 2)) && is(next(s, 3), "/") && strlen(s->szChar) <= 3 &&
        fraction_words(next(s, 2), words)) {
        words.erase(0, words.find_first_not_of(' '));
        if (words.compare(0, 4, "one ") == 0) words.replace(0, 3, "a");
        out.emit(cardinal(s->szChar, true) + "and " + words);
        return next(s, 4);
    }
    if (fraction_words(s, words)) {
        out.emit(words);
        return next(s, 2);
    }
    if (is(n, "/") && fraction_decide(s)) return read_with(out, stack, s, fraction_number);
    if (is(n, "-")) {
        if (SECTION* last = dashed(out, s)) return last;
    }
    if (decade(s, words)) {
        out.emit(words);
        return n;
    }
    if (currency_decide(s)) return read_with(out, stack, s, currrency_read);
    // A version of three parts or more (2.1.3, iOS 17.2.1): its parts with "point" between.
    if (is(n, ".") && numeric(next(s, 2)) && is(next(s, 3), ".") && numeric(next(s, 4))) {
        std::string r = cardinal(s->szChar, true);
        SECTION* last = next(s, 2);
        for (int parts = 1; parts < 6 && numeric(last); ++parts) {
            r += "point " + (last->szChar[0] == '0' && last->szChar[1] ? digit_by_digit(last->szChar) : cardinal(last->szChar, true));
            if (!is(last->m_pNext, ".") || !numeric(next(last, 2))) break;
            last = next(last, 2);
        }
        out.emit(r);
        return last;
    }
    if (is(n, ".") && decimal_decide(s)) {
        SECTION* last = read_with(out, stack, s, decimal_number);
        if (const char* scale = last ? short_scale(last->m_pNext) : nullptr) {
            out.emit(std::string(scale) + " ");
            return last->m_pNext;
        }
        if (last && unit_after(last, "", words)) {
            out.emit(words + " ");
            return unit_after(last, "", words);
        }
        return last;
    }
    if (is(n, ":")) {
        int form = time_decide(s);
        // A time needs its minutes (and seconds for the long form): "Step 2:" is a number and a
        // colon, "5:30:" a time and a colon.
        if (form == 2 && !numeric(next(s, 4))) form = 1;
        if (form == 1 && !numeric(next(s, 2))) form = 0;
        if (form == 1 || form == 2) {
            s->m_nMark = form;
            SECTION* last = read_with(out, stack, s, time_number);
            if (!last) failed = true;
            return last;
        }
    }
    if (is(n, "-") && data_decide(s)) return read_with(out, stack, s, data_number);
    long v = strtol(s->szChar, nullptr, 10);
    char scratch[kEngScratchBytes] = {};
    if (SECTION* unit = unit_after(s, s->szChar, words)) {
        number_to_string(s->szChar, scratch, stack);
        out.emit(std::string(scratch) + " " + words + " ");
        return unit;
    }
    const size_t len = strlen(s->szChar);
    // 3k downloads: a lower-case k against the number is thousand (a 5K run and a 4K screen keep
    // their letter).
    if (is(n, "k") && len <= 3) {
        out.emit(cardinal(s->szChar, true) + "thousand ");
        return n;
    }
    // 100M people, 2bn: a scale written short.
    if (const char* scale = short_scale(n)) {
        out.emit(cardinal(s->szChar, true) + scale + " ");
        return n;
    }
    // A house or a flat with its letter (221B, 1204A), and a screen's lines (1080p): the number
    // in pairs, then the letter.
    if ((len == 3 || len == 4) && s->szChar[0] != '0' && n && n->m_nMark == STRINGSYMBOL && strlen(n->szChar) == 1 &&
        (isupper(static_cast<unsigned char>(n->szChar[0])) || is(n, "p"))) {
        // A light's colour (2700K) is in kelvin.
        out.emit(in_pairs(s->szChar) + (len == 4 && is(n, "K") ? "kelvin" : n->szChar) + " ");
        return n;
    }
    // A model's number after its capitals (RTX 4090, RX 6800) is said in pairs.
    if (len == 4 && s->szChar[0] != '0' && !(v >= 1100 && v <= 2099) && capitals_word(word_before(s)) &&
        !(n && n->m_nMark == STRINGSYMBOL)) {
        out.emit(in_pairs(s->szChar));
        return s;
    }
    // A year where a year is meant; 4000 cars are a quantity.
    if (v >= 1100 && v <= 2099 && strlen(s->szChar) == 4 && year_context(s)) {
        year_read(s->szChar, scratch, stack);
    } else if ((s->szChar[0] == '0' && s->szChar[1]) ||
               ((lower(word_before(s)) == "dial" || lower(word_before(s)) == "call") && strlen(s->szChar) <= 4) ||
               secret_before(s)) {
        // A code (0042 is zero zero four two), a number to dial (call 911) or a PIN (your PIN is
        // 4821).
        number_to_normal(s->szChar, scratch, stack);
    } else if (month_name_near(s) && str_turn(s->szChar, scratch)) {
        // An ordinal next to a month name: the third of May; a day before its month (5 January)
        // is the fifth of January.
        SECTION* m = next(s, 2);
        if (is(n, " ") && m && month_name_def(m->szChar) && len <= 2) {
            out.emit(std::string(lower(word_before(s)) == "the" ? "" : "the ") + scratch + " of ");
            return s;
        }
    } else {
        number_to_string(s->szChar, scratch, stack);
    }
    out.emit(std::string(scratch) + " ");
    return s;
}

// Whether s ends the a.m. or p.m. of a time, which the normaliser writes "p m" (10 p.m.-6 a.m.).
bool after_clock_mark(SECTION* s) {
    if (is(s, " ")) s = s->m_pPrevious;
    return is(s, "m") && is(next(s, -1), " ") && (is(next(s, -2), "a") || is(next(s, -2), "p")) &&
           is(next(s, -3), " ") && numeric(next(s, -4));
}

SECTION* read_mark(TokenText& out, THANDLE h, mem_stack_handle stack, SECTION* s) {
    SECTION* prev = s->m_pPrevious;
    SECTION* nx = s->m_pNext;
    bool prev_digits = numeric(prev), next_digits = numeric(nx);
    switch (s->szChar[0]) {
        case '"': out.emit("<punc=zuoyin>"); break;
        case '$':
            if (next_digits) {
                if (SECTION* last = read_money(out, stack, kCurrencies[0], nx)) return last;
                return read_with(out, stack, nx, currrency_read);
            }
            break;
        case '%':
            if (prev_digits) out.emit("percent ");
            break;
        case '\'': return process_single_quote(s, out.text);
        case '(': return process_bracket(s, out.text, stack);
        case '&': out.emit("and "); break;
        case '*': out.emit(prev_digits ? "multiply " : "asterisk "); break;
        case '+': return process_plus(s, out.text, stack);
        case ',': out.emit("<punc=dou>"); break;
        case '-':
            // Between numbers a score or a range (3-2, 5-10); before one a sign, unless a word
            // holds it (I-95, COVID-19).
            // between 2-4 p.m. is between two and four.
            // A team's record (a 10-2 record) is ten and two.
            if (prev_digits && next_digits)
                out.emit(lower(word_before(prev)) == "between" || lower(word_after(nx)) == "record" ||
                                 lower(word_before(prev)) == "record" || lower(word_before(word_before(prev))) == "record"
                             ? "and "
                             : "to ");
            // 9am-5pm, 10 p.m.-6 a.m., 5.25%-5.5%: from one to the other.
            else if (next_digits && (((is(prev, "am") || is(prev, "pm")) && numeric(prev->m_pPrevious)) ||
                                     after_clock_mark(prev) || (is(prev, "%") && numeric(prev->m_pPrevious))))
                out.emit("to ");
            else if (next_digits && !(prev && prev->m_nMark == STRINGSYMBOL)) out.emit("minus ");
            break;
        case '.':
            // Inside an address (example.com) the stop is said.
            out.emit(prev && nx && prev->m_nMark != MARKSYMBOL && nx->m_nMark == STRINGSYMBOL ? "dot " : "<punc=ju>");
            break;
        case '@': out.emit("at "); break;
        case '#':
            if (next_digits) out.emit("number ");
            break;
        case '/':
            if (prev_digits) out.emit("divide ");
            break;
        case ':': out.emit("<punc=mao>"); break;
        case ';': out.emit("<punc=fen>"); break;
        case '<': {
            bool closes = false;
            for (SECTION* k = nx; k && !closes; k = k->m_pNext) closes = k->szChar[0] == '>';
            out.emit(closes ? " " : "smaller ");
            break;
        }
        case '>': {
            // Closing a bracket opened by '<': a blank; otherwise the comparison.
            bool opened = false;
            for (SECTION* k = prev; k && !opened; k = k->m_pPrevious) opened = k->szChar[0] == '<';
            out.emit(opened ? " " : "larger ");
            break;
        }
        case '=': out.emit("equals "); break;
        case '?': out.emit("<punc=wen>"); break;
        case '[':
        case '{': out.emit("<punc=zuokuo>"); break;
        case ']':
        case '}': out.emit("<punc=youkuo>"); break;
        case '~': out.emit("arrive "); break;
        default: break;
    }
    (void)h;
    return s;
}

}  // namespace

SECTION* add_section(char* szSource, SECTION* pSection, mem_stack_handle p_handle) {
    if (!szSource || !szSource[0]) return pSection;
    auto* s = static_cast<SECTION*>(mem_stack_request_buf(sizeof(SECTION), MEM_COMMON, p_handle));
    if (!s) return pSection;
    memset(s, 0, sizeof *s);
    size_t n = strnlen(szSource, sizeof s->szChar - 1);
    memcpy(s->szChar, szSource, n);
    s->m_nMark = mark_of(s->szChar);
    if (!pSection) return s;
    SECTION* tail = pSection;
    while (tail->m_pNext) tail = tail->m_pNext;
    tail->m_pNext = s;
    s->m_pPrevious = tail;
    return pSection;
}

void free_queue(SECTION* p, mem_stack_handle stack) {
    // Given back from the tail, the order the stack hands them out in reverse.
    SECTION* tail = p;
    while (tail && tail->m_pNext) tail = tail->m_pNext;
    while (tail) {
        SECTION* prev = tail->m_pPrevious;
        mem_stack_release_buf(tail, 0, MEM_COMMON, stack);
        tail = prev;
    }
}

SECTION* text_to_queue(THANDLE, char* szSourceText, mem_stack_handle p_handle) {
    if (!szSourceText) return nullptr;
    SECTION* head = nullptr;
    SECTION* tail = nullptr;
    auto push = [&](const char* text, size_t n) {
        char buf[50];
        memcpy(buf, text, n);
        buf[n] = '\0';
        SECTION* before = tail;
        // Appending behind the known tail keeps the cut linear in the text.
        SECTION* got = add_section(buf, before ? before : nullptr, p_handle);
        if (!before) {
            head = tail = got;
            return;
        }
        if (before->m_pNext) tail = before->m_pNext;
    };
    const char* p = szSourceText;
    while (*p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (is_letter(c) || is_digit(c)) {
            bool letters = is_letter(c);
            size_t n = 0;
            while (p[n] && n < 49 &&
                   (letters ? is_letter(static_cast<unsigned char>(p[n])) : is_digit(static_cast<unsigned char>(p[n]))))
                ++n;
            push(p, n);
            p += n;
        } else {
            push(p, 1);
            ++p;
        }
    }
    return head;
}

SECTION* process_single_quote(SECTION* pSection, char*) {
    SECTION* n = pSection ? pSection->m_pNext : nullptr;
    if (!n) return pSection;
    static const struct {
        const char* from;
        const char* to;
    } kContractions[] = {{"s", "is"}, {"ll", "will"}, {"re", "are"}, {"t", "not"},
                         {"m", "am"}, {"d", "would"}, {"ve", "have"}};
    for (const auto& c : kContractions)
        if (strcmp(n->szChar, c.from) == 0) {
            snprintf(n->szChar, sizeof n->szChar, "%s", c.to);
            break;
        }
    return pSection;
}

namespace {

// The word before "n't" said in full: "don" becomes "do", "won" "will", "can" stays "can".
void negation_stem(SECTION* word) {
    SECTION* t = next(word, 2);
    if (!is(word->m_pNext, "'") || !(is(t, "t") || is(t, "T"))) return;
    std::string w = word->szChar, low = w;
    for (char& c : low) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (low.size() < 2 || low.back() != 'n') return;
    static const struct {
        const char* stem;
        const char* full;
    } kIrregular[] = {{"won", "will"}, {"can", "can"}, {"shan", "shall"}, {"ain", "am"}};
    std::string full = low.substr(0, low.size() - 1);
    for (const auto& r : kIrregular)
        if (low == r.stem) full = r.full;
    // The words keep a capital at the start; capitals throughout would be spelled out.
    if (isupper(static_cast<unsigned char>(w[0]))) full[0] = static_cast<char>(toupper(static_cast<unsigned char>(full[0])));
    snprintf(word->szChar, sizeof word->szChar, "%s", full.c_str());
    snprintf(t->szChar, sizeof t->szChar, "t");
}

// A noun's 's is its possessive (today's, John's), read with the word; after a pronoun and the
// like it stays the contraction of "is" (it's, that's), and let's is let us.
void possessive(SECTION* word) {
    SECTION* mark = word->m_pNext;
    SECTION* s = next(word, 2);
    if (!is(mark, "'") || !(is(s, "s") || is(s, "S"))) return;
    if (s->m_pNext && s->m_pNext->m_nMark == STRINGSYMBOL) return;
    std::string low = word->szChar;
    for (char& c : low) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (low == "let") {
        snprintf(s->szChar, sizeof s->szChar, "us");
        mark->szChar[0] = ' ';
        return;
    }
    static const char* const kIs[] = {"it", "that", "what", "there", "here", "who", "where", "how", "he", "she",
                                      "this", "when", "why", "everything", "nothing", "everyone", "someone"};
    for (const char* w : kIs)
        if (low == w) return;
    const size_t n = strlen(word->szChar);
    if (n + 1 >= sizeof word->szChar) return;
    word->szChar[n] = 's';
    word->szChar[n + 1] = '\0';
    // The mark and the s read as nothing.
    mark->szChar[0] = ' ';
    mark->szChar[1] = '\0';
    mark->m_nMark = MARKSYMBOL;
    s->szChar[0] = ' ';
    s->szChar[1] = '\0';
    s->m_nMark = MARKSYMBOL;
}

}  // namespace

SECTION* process_bracket(SECTION* p, char* t, mem_stack_handle stack) {
    TokenText out{t};
    SECTION* code = p->m_pNext;
    if (numeric(code)) {
        SECTION* mark = code->m_pNext;
        // A North American number, (555) 123-4567: its area code in brackets, every group digit
        // by digit.
        SECTION* ex = is(mark, ")") ? (is(mark->m_pNext, " ") ? next(mark, 2) : mark->m_pNext) : nullptr;
        if (strlen(code->szChar) == 3 && numeric(ex) && strlen(ex->szChar) == 3 && is(ex->m_pNext, "-") &&
            numeric(next(ex, 2)) && strlen(next(ex, 2)->szChar) == 4) {
            out.emit(digit_by_digit(code->szChar) + digit_by_digit(ex->szChar) + digit_by_digit(next(ex, 2)->szChar));
            return next(ex, 2);
        }
        // A country code only when a telephone number follows it: (5) and (2019) are numbers.
        SECTION* number = mark ? (is(mark->m_pNext, " ") ? next(mark, 2) : mark->m_pNext) : nullptr;
        if (mark && mark->m_nMark == MARKSYMBOL && mark->m_pNext && phone_number_decide(mark->m_pNext) &&
            numeric(number)) {
            char scratch[kEngScratchBytes] = {};
            number_read(code->szChar, scratch);
            std::string reading = "country code " + std::string(scratch) + " ";
            scratch[0] = '\0';
            SECTION* last = phone_number_read(mark, scratch, stack);
            out.emit(reading + scratch + " ");
            return last;
        }
        return p;
    }
    out.emit(" ");
    return p;
}

SECTION* process_plus(SECTION* p, char* t, mem_stack_handle stack) {
    TokenText out{t};
    SECTION* before = p->m_pPrevious;
    if (is(before, " ")) before = before->m_pPrevious;
    if (numeric(before)) {
        out.emit("plus ");
        return p;
    }
    SECTION* code = p->m_pNext;
    if (numeric(code) && code->m_pNext && phone_number_decide(code->m_pNext)) {
        char scratch[kEngScratchBytes] = {};
        number_read(code->szChar, scratch);
        std::string reading = "country code " + std::string(scratch) + " ";
        scratch[0] = '\0';
        SECTION* last = phone_number_read(code->m_pNext, scratch, stack);
        out.emit(reading + scratch + " ");
        return last;
    }
    // A rise written with its sign: +0.4%, +3 degrees.
    if (numeric(code) && (!before || before->m_nMark != NUMBERSYMBOL)) out.emit("plus ");
    return p;
}

int process_upper_case(THANDLE, SECTION* p, char* t, mem_stack_handle) {
    TokenText out{t};
    const char* w = p->szChar;
    bool roman = true;
    for (const char* c = w; *c; ++c) {
        if (*c < 'A' || *c > 'Z') return 0;
        roman = roman && strchr("IVX", *c);
    }
    // World War II, Chapter IV: a Roman number after a name.
    SECTION* before = word_before(p);
    if (roman && strlen(w) >= 2 && before && isupper(static_cast<unsigned char>(before->szChar[0]))) {
        static const char* const kRoman[] = {"I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X",
                                             "XI", "XII", "XIII", "XIV", "XV", "XVI", "XVII", "XVIII", "XIX", "XX"};
        for (int i = 0; i < 20; ++i)
            if (strcmp(w, kRoman[i]) == 0) {
                out.emit(cardinal(std::to_string(i + 1), false) + " ");
                return 1;
            }
    }
    char lower[sizeof p->szChar];
    snprintf(lower, sizeof lower, "%s", w);
    char pron[kPronSize] = {};
    // Capitals of up to three letters are an abbreviation (CIA, AI, TV), spelled even where
    // the lexicon holds a word of the same letters; not in a text of capitals (YOU ARE LATE).
    auto capitals = [](const SECTION* k) {
        if (!k || strlen(k->szChar) < 2) return false;
        for (const char* c = k->szChar; *c; ++c)
            if (*c < 'A' || *c > 'Z') return false;
        return true;
    };
    const bool shouted = capitals(before) || capitals(word_after(p));
    // Longer capitals that alternate consonant and vowel are said as a word (NASA, NATO, FIFA);
    // the others are spelled (ESPN, HTML, NCAA).
    bool pronounced = strlen(w) >= 4;
    for (const char* c = w; pronounced && c[1]; ++c)
        pronounced = (strchr("AEIOU", c[0]) != nullptr) != (strchr("AEIOU", c[1]) != nullptr);
    // A few short ones are words too (your PIN, the SIM card).
    static const char* const kSaid[] = {"PIN", "SIM", "RAM", "LAN", "ZIP"};
    for (const char* k : kSaid) pronounced = pronounced || strcmp(w, k) == 0;
    if ((strlen(w) > 3 || shouted) && lexicon_vec.GetSize() > 0 && eng_lexicon_lookup(lower, pron) >= 0) {
        out.emit(std::string(w) + " ");
    } else if (pronounced) {
        for (char* c = lower; *c; ++c) *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
        out.emit(std::string(lower) + " ");
    } else {
        std::string spelled;
        for (const char* c = w; *c; ++c) spelled += std::string(1, *c) + " ";
        out.emit(spelled + " ");
    }
    return 1;
}

namespace {

bool in_lexicon(const char* w) {
    if (lexicon_vec.GetSize() <= 0) return false;
    char low[sizeof(SECTION::szChar)];
    snprintf(low, sizeof low, "%s", w);
    for (char* c = low; *c; ++c) *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
    char pron[kPronSize] = {};
    return eng_lexicon_lookup(low, pron) >= 0;
}

std::string spelled(const char* w) {
    std::string r;
    for (const char* c = w; *c; ++c) r += std::string(1, *c) + " ";
    return r;
}

// A word's reading by its own form where one applies: the last section consumed, or null.
SECTION* read_word_form(TokenText& out, SECTION* s) {
    const char* w = s->szChar;
    const size_t n = strlen(w);
    SECTION* after = s->m_pNext;
    const bool starts_word = !s->m_pPrevious || s->m_pPrevious->m_nMark == MARKSYMBOL;
    // A lower-case name that ends in capitals (iOS, macOS, tvOS): the name, the capitals spelled.
    size_t head = 0;
    while (head < n && islower(static_cast<unsigned char>(w[head]))) ++head;
    bool tail_capitals = head > 0 && n - head >= 2;
    for (size_t k = head; tail_capitals && k < n; ++k) tail_capitals = isupper(static_cast<unsigned char>(w[k]));
    if (tail_capitals) {
        out.emit(std::string(w, head) + " " + spelled(w + head));
        return s;
    }
    // A password or a code (abc12345, home2024): its letters, spelled unless they make a word,
    // then its digits one by one.
    bool lower_tail = true;
    for (size_t k = 1; k < n; ++k) lower_tail = lower_tail && islower(static_cast<unsigned char>(w[k]));
    if (starts_word && lower_tail && islower(static_cast<unsigned char>(w[0])) && numeric(after) &&
        strlen(after->szChar) >= 3 && !(after->m_pNext && after->m_pNext->m_nMark == STRINGSYMBOL)) {
        out.emit((n >= 3 && in_lexicon(w) ? std::string(w) + " " : spelled(w)) + digit_by_digit(after->szChar));
        return after;
    }
    // v2.1.3: a version.
    if ((is(s, "v") || is(s, "V")) && starts_word && numeric(after) && is(after->m_pNext, ".") && numeric(next(after, 2))) {
        out.emit("version ");
        return s;
    }
    // Apt 4B, Apt. 12: an apartment.
    if ((is(s, "Apt") || is(s, "apt")) && (is(after, ".") || is(after, " ")) &&
        (numeric(next(s, 2)) || (is(next(s, 2), " ") && numeric(next(s, 3))))) {
        out.emit("apartment ");
        return is(after, ".") ? after : s;
    }
    // A part of a mail or web address without a vowel (qq.com, a@bbc.co.uk) is spelled.
    const bool address = is(s->m_pPrevious, "@") || (is(after, ".") && next(s, 2) && next(s, 2)->m_nMark == STRINGSYMBOL) ||
                         (is(s->m_pPrevious, ".") && s->m_pPrevious->m_pPrevious &&
                          s->m_pPrevious->m_pPrevious->m_nMark == STRINGSYMBOL);
    if (address && n >= 2 && n <= 4 && strpbrk(w, "aeiouyAEIOUY") == nullptr && !in_lexicon(w) && strcmp(w, "www") != 0) {
        out.emit(spelled(w));
        return s;
    }
    return nullptr;
}

}  // namespace

char* section_process(THANDLE nTextHandle, SECTION* pSection, char* szTargetText) {
    if (!nTextHandle || !szTargetText) return nullptr;
    auto* eng = static_cast<TENGLISHTEXT*>(nTextHandle);
    mem_stack_handle stack = eng->p_mem_stack_handle ? eng->p_mem_stack_handle : g_mem_stack_handle;
    TokenText out{szTargetText};
    for (SECTION* s = pSection; s; s = s->m_pNext) {
        if (s->m_nMark == STRINGSYMBOL) {
            negation_stem(s);
            possessive(s);
            const Currency* money = nullptr;
            for (const Currency& c : kCurrencies)
                if (strcmp(s->szChar, c.code) == 0) money = &c;
            SECTION* amount = is(s->m_pNext, " ") ? next(s, 2) : s->m_pNext;
            if (money && numeric(amount)) {
                s = read_money(out, stack, *money, amount);
            } else if (SECTION* last = read_word_form(out, s)) {
                s = last;
            } else if (weekday(s) && is(s->m_pNext, "-") && weekday(next(s, 2))) {
                // Mon-Fri: from one day to the other.
                out.emit(std::string(weekday(s)) + " to " + weekday(next(s, 2)) + " ");
                s = next(s, 2);
            } else if (strcmp(s->szChar, "www") == 0) {
                out.emit("w w w ");
            } else if (month_def(s->szChar)) {
                char scratch[kEngScratchBytes] = {};
                month_read(s->szChar, scratch, stack);
                out.emit(std::string(scratch) + " ");
            } else if (strcmp(s->szChar, "Tel") != 0) {
                if (!process_upper_case(eng->m_nEnTextlib, s, szTargetText, stack)) out.emit(std::string(s->szChar) + " ");
            } else if (is(s->m_pNext, ".") && next(s, 2) && phone_number_decide(next(s, 2))) {
                out.emit(" telephone number ");
                s = read_with(out, stack, next(s, 2), phone_number_read);
            } else {
                out.emit("telephone ");
                if (is(s->m_pNext, ".")) s = s->m_pNext;
            }
        } else if (s->m_nMark == NUMBERSYMBOL) {
            bool failed = false;
            SECTION* last = read_digits(out, stack, s, failed);
            if (failed) return nullptr;
            s = last;
        } else {
            s = read_mark(out, eng->m_nEnTextlib, stack, s);
        }
        if (!s) break;
    }
    return szTargetText;
}

int re_regular(char* szSourceText) {
    if (!szSourceText) return 0;
    char* p = szSourceText;
    while (*p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '<') {
            char* gt = strchr(p + 1, '>');
            if (gt) {
                p = gt + 1;
                continue;
            }
            *p++ = ' ';
            continue;
        }
        if (!is_letter(c) && c != ' ') *p = ' ';
        ++p;
    }
    int len = static_cast<int>(p - szSourceText);
    while (p > szSourceText && p[-1] == ' ') *--p = '\0';
    return len;
}

int eng_text_tokenize(THANDLE nEngTextHandle, char* szSourceText, char* szTargetText) {
    if (!nEngTextHandle || !szSourceText || !szTargetText) {
        ttsERROR(21, "eng_text_tokenize", "Error! \n");
        return 21;
    }
    auto* eng = static_cast<TENGLISHTEXT*>(nEngTextHandle);
    mem_stack_handle stack = eng->p_mem_stack_handle ? eng->p_mem_stack_handle : g_mem_stack_handle;
    auto* token = static_cast<char*>(mem_stack_request_buf(kEngTokenBytes, MEM_COMMON, stack));
    if (!token) {
        ttsERROR(1, "eng_text_tokenize", "Error! Malloc failed!\n");
        return 1;
    }
    memset(token, 0, kEngTokenBytes);
    SECTION* queue = text_to_queue(reinterpret_cast<THANDLE>(1), szSourceText, stack);
    char* walked = section_process(nEngTextHandle, queue, token);
    int rc = 0;
    if (!walked) {
        rc = 8;
    } else {
        re_regular(token);
        memcpy(szTargetText, token, strlen(token) + 1);
    }
    free_queue(queue, stack);
    mem_stack_release_buf(token, 0, MEM_COMMON, stack);
    return rc;
}

}  // namespace etts
