// The English normaliser: the next segment of the text, cleaned, with its abbreviations
// expanded.
#include <cctype>
#include <cstring>
#include <string>

#include "eng_tokenize.h"
#include "text_chs.h"
#include "tts_error.h"
#include "tts_output.h"

namespace etts {

const SpecWordAbbreviRow SpecWordAbbrevi[ABBREVIATIONNUMBER] = {
    {"Dr.", "doctor"},     {"nr.", "near"},       {"Nr.", "near"},      {"ack.", "acknowledge"},
    {"adv.", "advantage"}, {"afr.", "Africa"},    {"ft.", "feet"},      {"Ft.", "flat"},
    {"vs.", "versus"},     {"Jan.", "January"},   {"Feb.", "February"}, {"Mar.", "March"},
    {"Apr.", "April"},     {"May", "May"},        {"Jun.", "June"},     {"Jul.", "July"},
    {"Aug.", "August"},    {"Sept.", "September"}, {"Oct.", "October"}, {"Nov.", "November"},
    {"Dec.", "December"},  {"B.", "B"},           {"e.g.", "for example"}, {"Fig.", "figure"},
    {"Vol.", "volume"},    {"Mr.", "mister"},     {"Mrs.", "missus"},
    {"Prof.", "professor"}, {"approx.", "approximately"}, {"Jr.", "junior"}, {"i.e.", "that is"},
    {"a.m.", "a m"},       {"p.m.", "p m"},       {"Mon.", "Monday"},   {"Tue.", "Tuesday"},
    {"Wed.", "Wednesday"}, {"Thu.", "Thursday"},  {"Fri.", "Friday"},
};

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool starts(const char* s, const char* p) { return strncmp(s, p, strlen(p)) == 0; }

// The case variants of an abbreviation in the order they are sought.
std::string lower_all(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}
std::string upper_all(std::string s) {
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// The words of a GB18030 sign inside English text (degrees, the euro, pound and yuan signs: the
// tokeniser reads a currency code before a number as money), and its length in bytes.
const char* sign_word(const char* p, size_t& bytes) {
    static const struct {
        const char* sign;
        const char* word;
    } kSigns[] = {
        {"\xA1\xE3" "F", "degrees Fahrenheit "}, {"\xA1\xE3" "C", "degrees Celsius "}, {"\xA1\xE3", "degrees "},
        {"\xA1\xE6", "degrees Celsius "},        {"\xA8\x48", "degrees Fahrenheit "}, {"\xA2\xE3", "EUR "},
        {"\x81\x30\x84\x35", "GBP "},          {"\xA1\xEA", "GBP "},             {"\xA3\xA4", "CNY "},
        {"\x81\x30\x84\x36", "CNY "},
    };
    for (const auto& s : kSigns)
        if (starts(p, s.sign)) {
            bytes = strlen(s.sign);
            // 25°C: the letter after the sign is part of it only when no letter follows it.
            if (bytes == 3 && is_letter(p[3])) continue;
            return s.word;
        }
    return nullptr;
}

// Whether text that starts with a number is still inside the English run it follows: the
// normaliser closes every run with a tag, and numbers of Chinese text come out as characters.
bool rest_of_run(const char* p) {
    while (*p) {
        if (static_cast<unsigned char>(*p) >= 0x80) {
            // A sign the English run holds (70°F after a comma) does not end it.
            size_t bytes = 0;
            if (!sign_word(p, bytes)) return false;
            p += bytes;
            continue;
        }
        if (*p == '<') return starts(p, "<punc=tnend>") || starts(p, "<pause=|><punc=tnend>");
        ++p;
    }
    return true;
}

}  // namespace

char* abbreviation(char* szSourcetext, char* szTarget, char*, mem_stack_handle) {
    if (!szSourcetext || !szTarget) return nullptr;
    const char* first_stop = strchr(szSourcetext, '.');
    if (!first_stop) return nullptr;
    std::string work(szTarget, strnlen(szTarget, kEngWorkBytes - 1));
    for (const SpecWordAbbreviRow& row : SpecWordAbbrevi) {
        std::string v = row.abbreviation;
        const char* at = strstr(szSourcetext, v.c_str());
        if (!at) {
            v = lower_all(v);
            at = strstr(szSourcetext, v.c_str());
        }
        if (!at) {
            v[0] = static_cast<char>(toupper(static_cast<unsigned char>(v[0])));
            at = strstr(szSourcetext, v.c_str());
        }
        if (!at) {
            v = upper_all(v);
            at = strstr(szSourcetext, v.c_str());
        }
        if (!at) continue;
        size_t dot = v.find('.');
        if (dot == std::string::npos || at + dot != first_stop) continue;
        size_t cut = dot + 1;
        if (cut > work.size()) continue;
        // Only a whole word is an abbreviation: "back." and "soft." end sentences.
        if (work.size() > cut && is_letter(work[work.size() - cut - 1])) continue;
        std::string replaced = work.substr(0, work.size() - cut) + row.expansion + " ";
        // An expansion that would pass the working text is not applied.
        if (replaced.size() > static_cast<size_t>(kEngWorkMax)) return nullptr;
        memcpy(szTarget, replaced.c_str(), replaced.size() + 1);
        return const_cast<char*>(at) + v.size();
    }
    return nullptr;
}

int eng_text_normalize(THANDLE nTextHandle, char* szSourceText, char* szTargetText, char** szNextText,
                       bool* pbNextIsEnglish) {
    if (!nTextHandle || !szSourceText || !szTargetText) {
        ttsERROR(21, "text_analysis_eng", "Error! \n");
        return 21;
    }
    if (pbNextIsEnglish) *pbNextIsEnglish = false;
    auto* eng = static_cast<TENGLISHTEXT*>(nTextHandle);
    mem_stack_handle stack = eng->p_mem_stack_handle ? eng->p_mem_stack_handle : g_mem_stack_handle;
    auto* work = static_cast<char*>(mem_stack_request_buf(kEngWorkBytes, MEM_COMMON, stack));
    if (!work) {
        ttsERROR(1, "text_analysis_eng", "Error! Malloc failed!\n");
        return 1;
    }
    memset(work, 0, kEngWorkBytes);
    size_t len = 0;
    auto put = [&](char c) {
        if (len < static_cast<size_t>(kEngWorkBytes) - 1) work[len++] = c;
    };
    const bool english_only = g_position_output && g_position_output->m_language_type == 2;
    char* p = szSourceText;
    char* last_stop = szSourceText;
    int prev = -1;
    bool stop = false;
    while (*p && !stop) {
        if (len > static_cast<size_t>(kEngWorkStop)) break;
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            size_t bytes = 0;
            if (const char* w = sign_word(p, bytes)) {
                if (len && work[len - 1] != ' ') put(' ');
                for (const char* k = w; *k; ++k) put(*k);
                p += bytes;
                prev = ' ';
                continue;
            }
            if (!english_only) break;
            ++p;
            continue;
        }
        char next = p[1];
        switch (c) {
            case '\t':
                if (prev != ' ') put('|');
                break;
            case '\n':
            case '\r':  // a line break separates words as a blank does
                c = ' ';
                [[fallthrough]];
            case ' ':
                if (prev == ' ' && !next) {
                    if (len && work[len - 1] == ' ') work[--len] = '\0';
                } else if (prev != ' ' && p != szSourceText) {
                    put(' ');
                }
                break;
            case ',':
                put(',');
                if (next && !(is_digit(static_cast<char>(prev)) && is_digit(next))) stop = true;
                if (!next) stop = true;
                break;
            case ':':
                put(':');
                if (!(is_digit(static_cast<char>(prev)) && is_digit(next))) stop = true;
                break;
            case '!':
            case ';':
            case '?':
                put(static_cast<char>(c));
                stop = true;
                break;
            case '.': {
                put('.');
                // A decimal point, and the full stop of "Tel." before its number (the tokeniser
                // reads the two together as a telephone number), do not end the segment.
                const bool tel = is_digit(next) && len >= 4 && strncmp(work + len - 4, "Tel.", 4) == 0 &&
                                 (len == 4 || !is_letter(work[len - 5]));
                if ((is_digit(static_cast<char>(prev)) && is_digit(next)) || tel) {
                    last_stop = p + 1;
                    break;
                }
                // No. before a number is "number" (No. 5); a "no." that ends a sentence stays.
                if (len >= 3 && strncmp(work + len - 3, "No.", 3) == 0 && (len == 3 || !is_letter(work[len - 4])) &&
                    (is_digit(next) || (next == ' ' && is_digit(p[2])))) {
                    len -= 3;
                    for (const char* k = "number"; *k; ++k) put(*k);
                    last_stop = p + 1;
                    break;
                }
                // St. before a name is saint (St. Louis, Visit St. Louis), after a street's name
                // street (Main St., the Main St. Bakery); Ave., Rd. and Blvd. are streets, Sat.
                // and Sun. days, Apt. an apartment. The stop ends the sentence only when no lower-case word or
                // number goes on after it.
                // in. after a number is inches (4-6 in. tonight).
                static const struct {
                    const char* abbreviation;
                    const char* word;
                    bool after_number;
                } kWords[] = {{"St.", "", false},           {"Ave.", "avenue ", false},  {"Rd.", "road ", false},
                              {"Blvd.", "boulevard ", false}, {"Sat.", "Saturday ", false}, {"Sun.", "Sunday ", false},
                              {"Apt.", "apartment ", false},  {"in.", "inches ", true}};
                const char* expansion = nullptr;
                size_t cut = 0;
                for (const auto& k : kWords) {
                    const size_t n = strlen(k.abbreviation);
                    if (k.after_number && !(len >= n + 2 && work[len - n - 1] == ' ' && is_digit(work[len - n - 2])))
                        continue;
                    if (len >= n && strncmp(work + len - n, k.abbreviation, n) == 0 &&
                        (len == n || !is_letter(work[len - n - 1]))) {
                        expansion = k.word;
                        cut = n;
                    }
                }
                // Past a stop that belongs to a word: the sentence goes on when a lower-case word
                // or a number follows (or more says so), else it ends here.
                auto past_stop = [&](bool more) {
                    const char* q = p + 1;
                    while (*q == ' ') ++q;
                    last_stop = p + 1;
                    prev = ' ';
                    ++p;
                    if (more || (*q >= 'a' && *q <= 'z') || is_digit(*q)) {
                        while (*p == ' ') ++p;
                    } else {
                        stop = true;
                    }
                };
                if (expansion && expansion[0]) {
                    len -= cut;
                    for (const char* k = expansion; *k; ++k) put(*k);
                    past_stop(false);
                    continue;
                }
                if (expansion) {
                    size_t w = len - 3;  // the word before, over its blanks
                    while (w > 0 && work[w - 1] == ' ') --w;
                    size_t start = w;
                    while (start > 0 && is_letter(work[start - 1])) --start;
                    const bool named = w > start && isupper(static_cast<unsigned char>(work[start])) && start > 0;
                    const char* q = p + 1;
                    while (*q == ' ') ++q;
                    const bool street = named || !(*q >= 'A' && *q <= 'Z');
                    len -= 3;
                    for (const char* k = street ? "street " : "saint "; *k; ++k) put(*k);
                    past_stop(!street);
                    continue;
                }
                // Initials with stops (the U.S., D.C., U.K.): the letters, which the tokeniser
                // spells; the last stop ends the sentence only when no lower-case word or number
                // goes on after it.
                auto initial = [&](size_t at) {  // a lone capital before work[at]
                    return at >= 1 && isupper(static_cast<unsigned char>(work[at - 1])) &&
                           (at == 1 || !is_letter(work[at - 2]));
                };
                if (initial(len - 1) && isupper(static_cast<unsigned char>(next)) && !is_letter(p[2])) {
                    work[len - 1] = ' ';
                    last_stop = p + 1;
                    prev = ' ';
                    ++p;
                    continue;
                }
                if (initial(len - 1) && len >= 4 && work[len - 3] == ' ' && initial(len - 3)) {
                    work[len - 1] = ' ';
                    past_stop(false);
                    continue;
                }
                work[len] = '\0';
                char* behind = abbreviation(last_stop, work, nullptr, stack);
                if (behind) {
                    len = strnlen(work, kEngWorkBytes - 1);
                    prev = ' ';  // the expansion ends with its blank
                    p = behind;
                    last_stop = p;
                    continue;
                }
                last_stop = p + 1;
                // A stop inside an address (example.com, john@example.com) goes on.
                auto word_char = [](char k) { return is_letter(k) || is_digit(k); };
                if (p - szSourceText >= 2 && word_char(p[-1]) && word_char(p[-2]) && is_letter(next)) break;
                // So does one after a single letter of a mail address (a.b@qq.com): its word
                // goes on without a blank to an "@".
                if (p > szSourceText && word_char(p[-1]) && is_letter(next)) {
                    const char* q = p + 1;
                    while (word_char(*q) || *q == '.' || *q == '_' || *q == '-') ++q;
                    if (*q == '@') break;
                }
                stop = true;
                break;
            }
            case '<': {
                if (starts(p, "<punc=tnbegin>")) {
                    char* q = p;
                    if (skip_tn_tag(&q)) {
                        p = q;
                        continue;
                    }
                    stop = true;
                    continue;  // the rest starts at the tag
                }
                if (starts(p, "<punc=tnend>")) {
                    p += 12;
                    continue;
                }
                if (starts(p, "<pause=|>") || starts(p, "<pause=&>") || starts(p, "<pause=#>") ||
                    starts(p, "<pause= >")) {
                    p += 9;
                    continue;
                }
                put('<');
                break;
            }
            default: put(static_cast<char>(c)); break;
        }
        prev = c;
        ++p;
    }
    work[len] = '\0';
    memcpy(szTargetText, work, len + 1);
    // A sign before a number belongs to it ("$5", "#1", "-5", "(555)").
    while (*p == '\r' || *p == '\n' || *p == '\t' || (*p >= 0x20 && *p <= 0x2F && !(strchr("#$(+-", *p) && is_digit(p[1]))))
        ++p;
    const bool number = is_digit(*p) || (*p && strchr("#$(+-", *p));
    if (pbNextIsEnglish && (is_letter(*p) || (number && rest_of_run(p)))) *pbNextIsEnglish = true;
    if (szNextText) *szNextText = p;
    mem_stack_release_buf(work, 0, MEM_COMMON, stack);
    return 0;
}

long calc_ori_entext_len(const char* p_ori, const char* p_nxt) {
    if (!p_ori || !p_nxt || p_ori >= p_nxt) return -1;
    long count = 0;
    const char* p = p_ori;
    while (p < p_nxt) {
        size_t step = 1;
        bool counts = true;
        if (static_cast<unsigned char>(*p) >= 0x80) {
            step = 2;
        } else if (starts(p, "<punc=english>") || starts(p, "<punc=tnbegin>")) {
            step = 14;
            counts = false;
        } else if (starts(p, "<punc=tnend>")) {
            step = 12;
            counts = false;
        } else if (starts(p, "<pause=|>") || starts(p, "<pause=&>") || starts(p, "<pause=#>") ||
                   starts(p, "<pause= >")) {
            step = 9;
            counts = false;
        } else if (starts(p, "<orgLen=")) {
            const char* gt = strchr(p, '>');
            if (!gt) return -1;
            step = static_cast<size_t>(gt + 1 - p);
            counts = false;
        }
        if (p + step > p_nxt) return -1;
        p += step;
        if (counts) ++count;
    }
    return count;
}

}  // namespace etts
