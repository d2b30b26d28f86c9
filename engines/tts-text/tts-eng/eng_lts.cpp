/*
 * Turns a word into phones with ordered letter-to-sound rules and groups the phones into
 * syllables. ltsp_init reads the rule array, which the caller holds as a handle with its count
 * until lstp_free. letter_to_sp lower-cases the word, apply walks it from left to right taking the
 * first rule that fits at each position, and lex_syllabify_c cuts the resulting phone text and
 * adds stress digits. Nothing is kept between calls apart from constant tables, and the matching
 * effort for a word is capped by a budget passed down to the matcher.
 */
#include "eng_lts.h"

#include <cstring>

#include "front_end_tools.h"

namespace etts {

// item_match finds a class by its position here, so both tables must keep the same order: 'D' is
// the fourth letter and stands for e, i or y. Class letters are capitals and words are
// lower-cased, so the two cannot clash.
const char lts_lr_index[] = "ABCDEFGHIJK";
const char* const lts_lr_data[11] = {
    "aeiou", "bcdfghjklmnpqrstvwxyz", "bdvgjlmnrwz", "eiy", "tsrdlznj", "tcs", "scgzxj", "rsd", "sd", "ot", "sy",
};

// Name i belongs to feature row i. "b" is entry 20 with "-0000sl+": not a vowel, consonant type
// 's', voiced.
const char* const PhoneSetHead[44] = {
    "iy", "ih", "eh", "ae", "uw", "uh", "ah", "ax", "ao", "aa", "er", "ey", "ay", "oy", "iu",
    "aw", "ow", "p",  "t",  "k",  "b",  "d",  "g",  "m",  "n",  "ng", "f",  "th", "s",  "sh",
    "hh", "v",  "dh", "z",  "zh", "ch", "jh", "l",  "el", "r",  "y",  "w",  "pau", "dx",
};
const char* const PhoneSetFeat[43] = {
    "+l11-000", "+s11-000", "+s21-000", "+s31-000", "+l13+000", "+s13+000", "+s22-000", "+a22-000",
    "+l33+000", "+l33-000", "+l22-r00", "+d21-000", "+d32-000", "+d23+000", "+d11+000", "+d32-000",
    "+d23+000", "-0000sl-", "-0000sa-", "-0000sv-", "-0000sl+", "-0000sa+", "-0000sv+", "-0000nl+",
    "-0000na+", "-0000nv+", "-0000fb-", "-0000fd-", "-0000fa-", "-0000fa-", "-0000fg-", "-0000fb+",
    "-0000fd+", "-0000fa+", "-0000fp+", "-0000ap-", "-0000ap+", "-0000la+", "+s000la+", "-0000ra+",
    "-0000rp+", "-0000rl+", "-000000-",
};

namespace {

constexpr int kMaxWord = 300;
constexpr int kPhoneText = 500;  // phones of one word before syllabification
constexpr int kSylSlots = 100;   // 99 phones and the empty slot that ends them
// One less than the slot width of 5, which leaves room for the terminator.
constexpr int kPhoneMax = 4;
// Matching steps: repeated items in a pattern branch, so a damaged rule file could make the
// search explode; no sound rule comes near these.
constexpr long kMatchBudget = 1L << 20;
constexpr long kWordBudget = 1L << 24;

// Pattern matcher over a fixed pattern text; the budget is shared by a whole word.
struct Matcher {
    const char* t;
    const char* p;
    long* budget;

    // Pattern: item x with operator op ('*', '+' or none), then p + pi.
    int eval(int ti, char x, char op, int pi) {
        // With the budget gone every branch reports no match, so the search unwinds quickly; apply
        // then sees the negative budget and gives the word up.
        if (--*budget < 0) return 0;
        if (!op && (p[pi] == '*' || p[pi] == '+')) op = p[pi++];
        // The star tries no item, then exactly one, then one with more to follow; '+' is one item
        // followed by a star. "B*D" matches "the": t and h are consonants and e is in D. Recursion
        // ends because no item matches the end of the text.
        if (op == '*')
            return rest(ti, pi) || eval(ti, x, 0, pi) || (item_match(t[ti], x) && eval(ti + 1, x, '*', pi));
        if (op == '+') return item_match(t[ti], x) && eval(ti + 1, x, '*', pi);
        return item_match(t[ti], x) && rest(ti + 1, pi);
    }
    // Pattern p + pi against t + ti.
    int rest(int ti, int pi) {
        // An exhausted pattern matches whatever text is left, so patterns are prefixes and an
        // empty context fits everywhere.
        if (!p[pi]) return 1;
        char x = p[pi];
        char op = p[pi + 1] == '*' || p[pi + 1] == '+' ? p[pi + 1] : 0;
        return eval(ti, x, op, pi + (op ? 2 : 1));
    }
};

int match_with(const char* text, const char* pattern, long* budget) {
    if (!text || !pattern) return 0;
    Matcher m{text, pattern, budget};
    return m.rest(0, 0);
}

// A rule field as a terminated text, read to its width.
void field(const char* src, int width, char* dst) {
    // A field that fills its width has no terminator, so dst needs width + 1 bytes.
    size_t n = strnlen(src, static_cast<size_t>(width));
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// The consumed letters are compared literally and first, as the cheapest test. The right context
// starts behind them, while lplc holds the preceding letters reversed, so both contexts are read
// outwards from the current position.
int match_rule_with(const struRules& r, char* lplc, char* lpcurrent, long* budget) {
    char items[9], left[9], right[8];
    field(r.Items, 8, items);
    size_t n = strlen(items);
    if (strncmp(items, lpcurrent, n) != 0) return 0;
    field(r.RightText, 7, right);
    if (!match_with(lpcurrent + n, right, budget)) return 0;
    field(r.LeftText, 8, left);
    return match_with(lplc, left, budget);
}

bool is_vowel_phone(const char* ph) { return get_phone_set_feat(const_cast<char*>(ph), PhoneSetFeatType_VC) == '+'; }

}  // namespace

int item_match(char actual_item, char rule_item) {
    if (!actual_item) return 0;  // the end of the text matches nothing
    if (actual_item == rule_item) return 1;
    // A '#' in a rule matches just the word boundary, through the equality test above. The null
    // test matters because strchr would find the terminator of lts_lr_index and yield index 11,
    // one past the class table.
    if (!rule_item || rule_item == '#') return 0;
    const char* cls = strchr(lts_lr_index, rule_item);
    if (!cls) return 0;
    return strchr(lts_lr_data[cls - lts_lr_index], actual_item) ? 1 : 0;
}

int context_match(char* acontext, char* rcontext) {
    long budget = kMatchBudget;
    return match_with(acontext, rcontext, &budget);
}

// des needs strlen(org) + 1 bytes and must not overlap org, which is read from its end while des
// fills from its start.
int str_reverse(char* org, char* des) {
    if (!org || !des) return 0;
    int n = static_cast<int>(strlen(org));
    for (int i = 0; i < n; ++i) des[i] = org[n - 1 - i];
    des[n] = '\0';
    return n;
}

// The number of rules is not known here, so the caller must keep rulepos below it.
int match_rule(THANDLE m_pRuleHandle, char* lplc, char* lpcurrent, int rulepos) {
    if (!m_pRuleHandle || !lplc || !lpcurrent || rulepos < 0) return 0;
    long budget = kMatchBudget;
    return match_rule_with(static_cast<const struRules*>(m_pRuleHandle)[rulepos], lplc, lpcurrent, &budget);
}

// Writes behind whatever outphone already holds, so it must arrive terminated.
char* apply(THANDLE m_pRuleHandle, char* word, char* outphone, int outphone_size, int nRuleNumber) {
    if (!m_pRuleHandle || !word || !outphone || outphone_size < 1 || strlen(word) > static_cast<size_t>(kMaxWord))
        return nullptr;
    const auto* rules = static_cast<const struRules*>(m_pRuleHandle);
    // The extra three bytes are the two '#' boundaries and the terminator.
    char text[kMaxWord + 3];
    tts_snprintf(text, sizeof text, "#%s#", word);
    int last = static_cast<int>(strlen(text)) - 1;
    int len = static_cast<int>(strlen(outphone));
    long budget = kWordBudget;
    char lplc[kMaxWord + 3];
    for (int pos = 1; pos < last;) {
        char saved = text[pos];
        // Cuts the text before the current letter so that the left part can be reversed, then
        // restores it. For "#cat#" at the t, lplc is "ac#".
        text[pos] = '\0';
        str_reverse(text, lplc);
        text[pos] = saved;
        int step = 1;  // no rule matches: the letter is skipped
        // Rule order is priority: the first match wins, so specific rules must stand before
        // general ones.
        for (int r = 0; r < nRuleNumber; ++r) {
            if (!match_rule_with(rules[r], lplc, text + pos, &budget)) continue;
            char phone[12];
            field(rules[r].Phone, 11, phone);
            int n = static_cast<int>(strlen(phone));
            if (len + n >= outphone_size) return nullptr;
            memcpy(outphone + len, phone, static_cast<size_t>(n) + 1);
            len += n;
            int items = static_cast<int>(strnlen(rules[r].Items, 8));
            if (items > 0) step = items;  // a rule that consumes nothing still moves on
            break;
        }
        if (budget < 0) return nullptr;
        pos += step;
    }
    return outphone;
}

// phone is emptied before any check, so a failed call never leaves stale text. With no rules, or
// none that match, the result is an empty string, not null.
char* letter_to_sp(THANDLE m_pRuleHandle, char* word, char* phone, int phone_size, int nRuleNumber) {
    if (!phone || phone_size < 1) return nullptr;
    phone[0] = '\0';
    if (!m_pRuleHandle || !word || strlen(word) > static_cast<size_t>(kMaxWord)) return nullptr;
    char lower[kMaxWord + 1];
    int n = 0;
    for (const char* c = word; *c; ++c) {
        char ch = *c;
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        else if (!(ch >= 'a' && ch <= 'z')) return nullptr;
        lower[n++] = ch;
    }
    lower[n] = '\0';
    char phones[kPhoneText + 1] = "";
    if (!apply(m_pRuleHandle, lower, phones, sizeof phones, nRuleNumber < 0 ? 0 : nRuleNumber) ||
        !lex_syllabify_c(phones, phone, phone_size)) {
        phone[0] = '\0';
        return nullptr;
    }
    return phone;
}

// Returns the feature character, or 0 for an unknown phone. 0 equals no feature, so such a phone
// counts as an unvoiced consonant below.
int get_phone_set_feat(char* Phone, int FeatType) {
    if (FeatType < 0 || FeatType > 7 || !Phone || !Phone[0]) return 0;
    for (int i = 0; i < 43; ++i)
        if (strcmp(PhoneSetHead[i], Phone) == 0) return PhoneSetFeat[i][FeatType];
    return 0;
}

// Ranks phones from 5 for vowels to 1 for unvoiced sounds: "l" gives 4, "n" 3, "d" 2 and "t" 1.
// syl_breakable_c compares these ranks.
int ph_sonority_c(char* phone) {
    if (get_phone_set_feat(phone, PhoneSetFeatType_VC) == '+') return 5;
    int ctype = get_phone_set_feat(phone, PhoneSetFeatType_CTYPE);
    if (ctype == 'l') return 4;
    if (ctype == 'n') return 3;
    if (get_phone_set_feat(phone, PhoneSetFeatType_CVOX) == '+') return 2;
    return 1;
}

int syl_contains_vowel_c(int startpos, int endpos, char (*syl)[5]) {
    if (!syl || startpos < 0) return 0;
    // The test for an empty slot also protects the strchr below, which would find a NUL character
    // in its vowel list.
    for (int i = startpos; i <= endpos && i < kSylSlots && syl[i][0]; ++i) {
        if (strchr("aiueoAIUEO", syl[i][0]) || is_vowel_phone(syl[i])) return 1;
        if (strcmp(syl[i], "pau") == 0) break;
    }
    return 0;
}

// Tells whether a syllable may end at endpos. The end of the phones is a break; elsewhere both
// sides need a vowel, and the next phone must be a vowel or the sonority must not fall over the
// next two phones.
int syl_breakable_c(int startpos, int endpos, char (*syl)[5]) {
    if (!syl || endpos < 0 || endpos + 1 >= kSylSlots || !syl[endpos + 1][0]) return 1;
    if (!syl_contains_vowel_c(endpos + 1, kSylSlots - 1, syl) || !syl_contains_vowel_c(startpos, endpos, syl)) return 0;
    if (is_vowel_phone(syl[endpos + 1])) return 1;
    if (endpos + 2 >= kSylSlots || !syl[endpos + 2][0]) return 0;
    int s = ph_sonority_c(syl[endpos]), s1 = ph_sonority_c(syl[endpos + 1]), s2 = ph_sonority_c(syl[endpos + 2]);
    return s1 >= s && s2 >= s1 ? 1 : 0;
}

// Tries a break after each phone and writes a syllable whenever one is allowed. "k ae t er"
// becomes "k ae t 1,er 0": the first syllable gets stress 1, later ones 0.
char* lex_syllabify_c(char* phones, char* syls, int syls_size) {
    if (!phones || !syls || syls_size < 1) return nullptr;
    char syl[kSylSlots][5] = {};
    int count = 0;
    bool bad = false;
    for (const char* c = phones; *c && !bad;) {
        if (*c == ' ') {
            ++c;
            continue;
        }
        size_t n = strcspn(c, " ");
        // One slot must stay empty, because syl_breakable_c recognises the end of the phones by
        // it.
        if (n > static_cast<size_t>(kPhoneMax) || count == kSylSlots - 1) {
            bad = true;
            break;
        }
        memcpy(syl[count++], c, n);
        c += n;
    }
    const char* result = bad ? "()" : nullptr;
    if (result) {
        if (strlen(result) >= static_cast<size_t>(syls_size)) return nullptr;
        strcpy(syls, result);
        return syls;
    }
    int len = 0;
    syls[0] = '\0';
    // Once a piece does not fit, len stays at -1 and later calls do nothing, so one check after
    // the loop is enough.
    auto add = [&](const char* s) {
        size_t n = strlen(s);
        if (len < 0 || n >= static_cast<size_t>(syls_size - len)) {
            len = -1;
            return;
        }
        memcpy(syls + len, s, n + 1);
        len += static_cast<int>(n);
    };
    int start = 0, number = 0;
    for (int i = 0; i < count; ++i) {
        if (!syl_breakable_c(start, i, syl)) continue;
        // Each syllable but the last ends with ","; writing it before the next one needs no
        // room for a comma that would be removed.
        if (number > 0) add(",");
        for (int k = start; k <= i; ++k) {
            if (k > start) add(" ");
            add(syl[k]);
        }
        add(number++ == 0 ? " 1" : " 0");
        start = i + 1;
    }
    if (len < 0) {
        syls[0] = '\0';
        return nullptr;
    }
    return syls;
}

int ltsp_init(const char* file_name, THANDLE* nStruRules, int* num_rules) {
    FILE* fp = nullptr;
    long offset = 0, length = 0;
    if (!file_name || !nStruRules || !num_rules || !ParseFileName(file_name, &fp, offset, length)) return 12;
    // ParseFileName may hand back the engine's shared tts_handle, which must stay open; any other
    // file is closed here.
    bool own = fp != tts_handle;
    // A trailing partial record is dropped: 100 bytes hold two rules of 34.
    long count = length / static_cast<long>(sizeof(struRules));
    int rc = 0;
    void* rules = nullptr;
    if (count > 0x7FFFFFFF / static_cast<long>(sizeof(struRules))) {
        rc = 1;
    } else {
        size_t bytes = static_cast<size_t>(count) * sizeof(struRules);
        rules = mem_stack_request_buf(bytes, MEM_TEXT_ENG_INIT, g_mem_stack_handle);
        if (!rules) {
            rc = 1;  // also for a member without a whole rule
        } else if (fseek(fp, offset, SEEK_SET) != 0 || fread(rules, 1, bytes, fp) != bytes) {
            mem_stack_release_buf(rules, 0, MEM_TEXT_ENG_INIT, g_mem_stack_handle);
            rules = nullptr;
            rc = 12;
        }
    }
    if (own) fclose(fp);
    // The outputs are written on success alone, so a failed load leaves the caller's values as
    // they were.
    if (rc == 0) {
        *nStruRules = rules;
        *num_rules = static_cast<int>(count);
    }
    return rc;
}

int lstp_free(THANDLE rules) {
    if (rules) mem_stack_release_buf(rules, 0, MEM_TEXT_ENG_INIT, g_mem_stack_handle);
    return 0;
}

}  // namespace etts
