/*
 * Rewrites GBK text into its spoken form with a table of regular-expression rules, framing the
 * rewritten runs in inline tags. Initial builds the table of reader functions and the empty rule
 * lists, so it must run before Read, which compiles the rules and appends them. parse_txt then
 * cuts the input into chunks and sends those with something to read through ParseSentence, which
 * finds the matches and has RegexAnalysis build each replacement by way of Call. The lists for
 * patterns, transforms, levels, flags and cached matches share one index, the rule number, and
 * must grow and shrink together.
 */
#include "regex_tn.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "front_end_tools.h"
#include "member_text.h"
#include "regex_rule_text.h"
#include "tts_error.h"
#include "tts_output.h"

namespace etts {

namespace {

constexpr int kLineBytes = 1024;
constexpr int kRawTransMax = 254;
// Must be no less than the kStoredRuleTransMax + 1 bytes that store_rule_transform may write.
constexpr int kStoredFormMax = 1024;
constexpr int kFlagBytes = 210;

using Bounded = BoundedText;

bool contains(const char* s, const char* part) { return strstr(s, part) != nullptr; }

// Sentence marks that end a chunk: 。！？；
bool is_sentence_mark(unsigned char a, unsigned char b) {
    return (a == 0xA1 && b == 0xA3) || (a == 0xA3 && (b == 0xA1 || b == 0xBF || b == 0xBB));
}

// Characters that make a chunk worth the rules: ‰ ￥ ￡ ° and the Greek letters.
bool marks_pair(unsigned char a, unsigned char b) {
    return (a == 0xA1 && (b == 0xEB || b == 0xEA || b == 0xE3)) || (a == 0xA3 && b == 0xA4) ||
           (a == 0xA6 && b >= 0xA1 && b <= 0xD8);
}

bool marks_byte(unsigned char c) {
    // strchr would also find the terminating zero, so c must not be 0; parse_txt keeps to this by
    // scanning only within strlen.
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || strchr("%/-,:~*+=#^_$.@", c);
}

// The inline tags that later stages trust; user text must not open them.
const char* const kTags[] = {"py=", "letter>", "pause=", "punc=", "orgLen=", "silratio="};

// A run of input after character mapping. An unmarked chunk holds nothing that calls for the rules
// and is copied out without running a single pattern.
struct Chunk {
    std::string text;
    bool marked = false;
};

}  // namespace

RegexTN::RegexTN() : nFuncTo(0), func(nullptr) { memset(funcToArr, 0, sizeof funcToArr); }

// Each table entry has exactly one of its two function pointers set, and Call picks the calling
// form by which one it is. Names past kMaxFunc are dropped silently, and a rule that uses one then
// fails in Call.
void RegexTN::add_func(const char* name, IString (Function::*plain)(const IString&)) {
    if (nFuncTo >= kMaxFunc) return;
    FuncTo& f = funcToArr[nFuncTo++];
    f.funcTo = plain;
    f.funcPosTagTo = nullptr;
    snprintf(f.name, sizeof f.name, "%s", name);
}

void RegexTN::add_func(const char* name, IString (Function::*tagged)(void*, const IString&)) {
    if (nFuncTo >= kMaxFunc) return;
    FuncTo& f = funcToArr[nFuncTo++];
    f.funcTo = nullptr;
    f.funcPosTagTo = tagged;
    snprintf(f.name, sizeof f.name, "%s", name);
}

// Starts from Free, so a repeated call replaces the function table instead of adding to it; it
// also drops the rules loaded so far, which have to be read again.
bool RegexTN::Initial(Function* function) {
    Free();
    pcreVec.Initial(200, 100, sizeof(pcre*), MEM_TEXT_INIT);
    expressVec.Initial(200, 100, sizeof(char*), MEM_TEXT_INIT);
    transVec.Initial(200, 100, sizeof(char*), MEM_TEXT_INIT);
    levelVec.Initial(200, 100, sizeof(int), MEM_TEXT_INIT);
    dataMem.Initial(10240);
    func = function;
    using R = IString (Function::*)(const IString&);
    // Rule names in the table's order.
    add_func("Func_area_code", &Function::func_area_code);
    // The cast settles on the plain one-argument signature, which keeps an overloaded method from
    // making the call ambiguous.
    add_func("Func_pause_sequence_yao", static_cast<R>(&Function::func_pause_sequence_yao));
    add_func("Func_print_origin", &Function::func_print_origin);
    add_func("Func_arabic2Integer", static_cast<R>(&Function::func_arabic_to_integer));
    add_func("Func_year", &Function::func_year);
    add_func("Func_MonthDay", &Function::func_month_day);
    add_func("Func_time", &Function::func_time);
    add_func("Func_float", &Function::func_float);
    add_func("Func_Identification", &Function::func_identification);
    add_func("Func_Ip", &Function::func_ip);
    add_func("Func_ISBN", &Function::func_isbn);
    add_func("Func_Day", &Function::func_day);
    add_func("Func_arabic2Integer_zero", &Function::func_arabic_to_integer_zero);
    add_func("Func_sequence_yao", &Function::func_sequence_yao);
    // The name itself steers RegexAnalysis: with "Context" in it the reader receives the text from
    // the scan position on instead of a captured group, and with "PosTag" in it the tagger handle
    // is passed along. Renaming an entry can therefore change its argument.
    add_func("Func_yearDotmonth_Context_PosTag", &Function::func_year_dotmonth_context_postag);
    add_func("Func_monthDotday_Context_PosTag", &Function::func_month_dotday_context_postag);
    add_func("Func_monthGangday_Context_PosTag", &Function::func_month_gang_day_context_postag);
    add_func("Func_intBarint_Context_PosTag", &Function::func_int_barint_context_postag);
    add_func("Func_Barint_Context_PosTag", &Function::func_barint_context_postag);
    add_func("Func_Barfloat_Context_PosTag", &Function::func_barfloat_context_postag);
    add_func("Func_Int_Context_PosTag", &Function::func_int_context_postag);
    add_func("Func_Slashint_Context_PosTag", &Function::func_slash_int_context_postag);
    add_func("Func_Slashfloat_Context_PosTag", &Function::func_slash_float_context_postag);
    add_func("Func_onlySlash_Context_PosTag", &Function::func_only_slash_context_postag);
    add_func("Func_Int_EngUnit", &Function::func_int_eng_unit);
    add_func("Func_intBarint_EngUnit", &Function::func_int_bar_int_eng_unit);
    add_func("Func_sequence_dot", &Function::func_sequence_dot);
    add_func("Func_integer_dot", &Function::func_integer_dot);
    add_func("Func_onlyBar_Context_PosTag", &Function::func_only_bar_context_postag);
    add_func("Func_Year_Context_PosTag", &Function::func_year_context_postag);
    add_func("Func_yearBaryear_Context_PosTag", &Function::func_year_bar_year_context_postag);
    add_func("Func_Ratio_Context_PosTag", &Function::func_ratio_context_postag);
    add_func("Func_Phone_Context_PosTag", &Function::func_phone_context_postag);
    add_func("Func_floatBarint_Context_PosTag", &Function::func_float_bar_int_context_postag);
    add_func("Func_floatBarfloat_Context_PosTag", &Function::func_float_bar_float_context_postag);
    // Has "PosTag" but not "Context" in its name, so it is given the captured group together with
    // the tagger handle.
    add_func("Func_digiUnit_Bar_digiUnit_PosTag", &Function::func_digi_unit_bar_digi_unit_postag);
    add_func("Func_moneyDE_float", &Function::func_money_de_float);
    add_func("Func_moneyDE_int", &Function::func_money_de_int);
    add_func("Func_carNumDE", &Function::func_car_num_de);
    add_func("Func_sequence_DE", &Function::func_sequence_de);
    add_func("Func_sequence_DE_noEng", &Function::func_sequence_de_no_eng);
    add_func("Func_sequence_comma", &Function::func_sequence_comma);
    add_func("Func_Multislash_sequence", &Function::func_multi_slash_sequence);
    add_func("Func_Multislash_integer", &Function::func_multi_slash_integer);
    add_func("Func_UrlDE", &Function::func_url_de);
    add_func("Func_EngUnit", &Function::func_eng_unit);
    add_func("Func_Only_EngUnit", &Function::func_only_eng_unit);
    add_func("Func_Barint_EngUnit", &Function::func_bar_int_eng_unit);
    add_func("Func_floatBarint_EngUnit", &Function::func_float_bar_int_eng_unit);
    add_func("Func_floatBarfloat_EngUnit", &Function::func_float_bar_float_eng_unit);
    add_func("Func_Math", &Function::func_math);
    add_func("Func_digitAndsymbol", &Function::func_digit_and_symbol);
    add_func("Func_BusNum", &Function::func_bus_num);
    add_func("Func_Location", &Function::func_location);
    add_func("Func_555", &Function::func_555);
    add_func("Func_ZhuYin", &Function::func_zhu_yin);
    // Lookup is by strcmp, so the small first letter matters to the rules that name this entry.
    add_func("func_eng_vantoro", &Function::func_eng_vantoro);
    add_func("Func_GreekLetter", &Function::func_greek_letter);
    add_func("Func_Eng_Context_PosTag", &Function::func_eng_context_postag);
    return true;
}

// The compiled patterns are released one by one before their list goes, as the list holds only
// pointers to them. With func null afterwards, Call returns -1 until the next Initial.
bool RegexTN::Free() {
    for (int i = 0; i < pcreVec.GetSize(); ++i) pcre_free(*static_cast<pcre**>(pcreVec.Get(i)));
    pcreVec.Free();
    expressVec.Free();
    transVec.Free();
    levelVec.Free();
    dataMem.Free();
    limit_logged_.clear();
    has_anchor_.clear();
    english_.clear();
    cache_.clear();
    nFuncTo = 0;
    func = nullptr;
    return true;
}

// Example: "a&Func_float($1)&" splits into "a", "Func_float($1)" and an empty piece, is stored as
// "a-0", a tab and "Func_float-1", and gives 2. An "&" directly before ">" stays in the text.
// outTrans must hold kStoredRuleTransMax + 1 bytes.
int RegexTN::ParserRegexTrans(const char* line, char* outTrans) {
    if (!line || !outTrans) return -1;
    outTrans[0] = '\0';
    size_t raw = strlen(line);
    if (raw > kRawTransMax) return -1;
    // Pieces split at every "&" not followed by ">", alternating literal and call.
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < raw; ++i) {
        if (line[i] == '&' && line[i + 1] != '>')
            pieces.emplace_back();
        else
            pieces.back() += line[i];
    }
    return store_rule_transform(pieces, outTrans);
}

// Takes one line of the form pattern|||transform|||level, with anything up to an "OPENPY|||" mark
// ignored. A commented, incomplete or bad line is skipped with true, so it costs only that rule;
// false means the lists could not grow and ends the loading.
bool RegexTN::load_line(const char* line) {
    if (contains(line, "#@")) return true;
    const char* rule = strstr(line, "OPENPY|||");
    rule = rule ? rule + strlen("OPENPY|||") : line;
    const char* sep1 = strstr(rule, "|||");
    const char* sep2 = sep1 ? strstr(sep1 + 3, "|||") : nullptr;
    if (!sep2) return true;
    std::string pattern(rule, sep1), trans(sep1 + 3, sep2);
    // A level that does not start with a number reads as 0.
    int level = atoi(sep2 + 3);
    char stored[kStoredFormMax];
    if (ParserRegexTrans(trans.c_str(), stored) <= 0) {
        ttsERROR(3, "RegexTN::Read", "Error! bad transform in rule %s\n", pattern.c_str());
        return true;
    }
    const char* err = nullptr;
    int erroff = 0;
    // No UTF option is given, so patterns work on bytes and a match may begin or end inside a
    // two-byte character; ParseSentence checks both ends for that reason.
    pcre* re = pcre_compile(pattern.c_str(), 0, &err, &erroff, nullptr);
    if (!re) return true;
    char* pat = dataMem.AddString(&pattern[0]);
    char* tr = pat ? dataMem.AddString(stored) : nullptr;
    if (!tr) {
        // The pattern is in no list yet, so Free would not find it; it has to be released here.
        pcre_free(re);
        ttsERROR(3, "RegexTN::Read", "Error! rule %s cannot be stored\n", pattern.c_str());
        return true;
    }
    int keep = levelVec.GetSize();
    if (pcreVec.Add(&re) < 0 || expressVec.Add(&pat) < 0 || transVec.Add(&tr) < 0 || levelVec.Add(&level) < 0) {
        // Keep the four lists parallel: take back what this rule added.
        for (iVector* v : {&pcreVec, &expressVec, &transVec, &levelVec})
            while (v->GetSize() > keep) v->Erase(v->GetSize() - 1);
        pcre_free(re);
        return false;
    }
    // The side vectors grow only once all four lists have taken the rule, which keeps one index
    // good for all of them.
    limit_logged_.push_back(0);
    // \G matches only at the offset where a search starts, so a result found from an earlier
    // offset says nothing about a later one; exec does not cache such rules.
    has_anchor_.push_back(pattern.find("\\G") != std::string::npos);
    // Marks rules whose transform carries the English tag as literal text; ParseSentence passes
    // over them when only the Chinese voice is in use.
    english_.push_back(trans.find("<punc=english>") != std::string::npos);
    cache_.emplace_back();
    return true;
}

// Appends to the rules already loaded, and file order counts: among matches with the same start,
// ParseSentence tries the earlier rule first. When room runs out, the rules stored so far stay in
// use and the result is still true.
bool RegexTN::Read(const char* fn) {
    MemberText member(fn);
    if (!member.found()) return false;
    char* buf = member.data();
    if (!buf) {
        ttsERROR(3, "RegexTN::Read", "Error! %s cannot be read\n", fn);
        return false;
    }
    char line[kLineBytes];
    for (char* cur = buf; GetLine(line, kLineBytes, &cur);) {
        if (line[0] == '\0') continue;
        if (!load_line(line)) {
            ttsERROR(3, "RegexTN::Read", "Error! no room for the rules of %s\n", fn);
            break;
        }
    }
    return true;
}

int RegexTN::rule_level(int rule) {
    return rule >= 0 && rule < levelVec.GetSize() ? *static_cast<int*>(levelVec.Get(rule)) : 0;
}

// Bounds the backtracking and the recursion depth of one pcre_exec call, so that a costly pattern
// gives up with an error code instead of running on.
pcre_extra RegexTN::limits() const {
    pcre_extra extra;
    memset(&extra, 0, sizeof extra);
    extra.flags = PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    extra.match_limit = match_limit;
    extra.match_limit_recursion = match_limit_recursion;
    return extra;
}

// Finds the rule's first match at or after start, filling ov, which must hold MAX_MATCH_NUM ints.
// Example: a match at byte 8 found from offset 0 also answers a search from 5, while a search from
// 9 runs the pattern again. The cache does not know its subject, so ParseSentence must clear it
// for each new one.
int RegexTN::exec(int rule, const char* subject, int len, int start, int* ov) {
    Cached& c = cache_[static_cast<size_t>(rule)];
    bool cacheable = cache_matches && !has_anchor_[static_cast<size_t>(rule)];
    // A match searched from an earlier offset is the one a search from here finds, as long as
    // it does not start before here; no match from there means none from here.
    if (cacheable && c.from >= 0 && c.from <= start && (c.rc < 0 || c.ov[0] >= start)) {
        memcpy(ov, c.ov, sizeof c.ov);
        return c.rc;
    }
    pcre_extra extra = limits();
    pcre* re = *static_cast<pcre**>(pcreVec.Get(rule));
    int rc = pcre_exec(re, &extra, subject, len, start, 0, ov, MAX_MATCH_NUM);
    // The caller sees a negative code and treats it as no match. The log line appears once per
    // rule until Free, and nothing is cached, so the next offset tries again.
    if (rc == PCRE_ERROR_MATCHLIMIT || rc == PCRE_ERROR_RECURSIONLIMIT) {
        if (!limit_logged_[static_cast<size_t>(rule)]) {
            limit_logged_[static_cast<size_t>(rule)] = 1;
            ttsERROR(3, "RegexTN::ParseSentence", "Error! rule %s reached its match limit\n",
                     *static_cast<char**>(expressVec.Get(rule)));
        }
        c.from = -1;
        return rc;
    }
    if (cacheable && (rc >= 0 || rc == PCRE_ERROR_NOMATCH)) {
        c.from = start;
        c.rc = rc;
        memcpy(c.ov, ov, sizeof c.ov);
    } else {
        c.from = -1;
    }
    return rc;
}

// Runs the reader registered under name. out has no size argument, so it must have room for the
// longest text an IString can hold. An unknown name gives -1.
int RegexTN::Call(const char* name, const char* str, char* out, void* PostagHandle) {
    if (!name || !str || !out || !func) return -1;
    for (int i = 0; i < nFuncTo; ++i) {
        const FuncTo& f = funcToArr[i];
        if (strcmp(f.name, name) != 0) continue;
        IString arg(str);
        IString r;
        if (f.funcPosTagTo)  // without a tagger these readers find no words
            r = (func->*f.funcPosTagTo)(PostagHandle, arg);
        else if (f.funcTo)
            r = (func->*f.funcTo)(arg);
        else
            return -1;
        // A reading cut at the string's capacity is no reading.
        if (r.truncated() || arg.truncated()) r = "Error";
        // A refused reading is returned as the text "Error" with status 0; it ends up in the
        // result of RegexAnalysis, where ParseSentence looks for it and turns to the next
        // candidate.
        memcpy(out, r.c_str(), static_cast<size_t>(r.getlength()) + 1);
        return 0;
    }
    return -1;
}

// Builds the replacement for one match by walking the stored transform: literals are added as they
// are, calls are replaced by what their reader returns. With "a-0", a tab and "Func_float-1" and
// group 1 holding 3.5, the result is "a" followed by the reading of 3.5. Any failure leaves output
// empty and returns -1.
int RegexTN::RegexAnalysis(void* PostagHandle, const char* input, int offset, int rcIdx, int* ovector, int rcRetNum,
                           char* output) {
    if (!input || !ovector || !output || rcIdx < 0 || rcIdx >= transVec.GetSize()) return -1;
    output[0] = '\0';
    // strtok_r and the cut at the dash write into the text, so they work on a copy and the stored
    // transform stays whole for the next match.
    char trans[kStoredTransMax + 1];
    snprintf(trans, sizeof trans, "%s", *static_cast<char**>(transVec.Get(rcIdx)));
    Bounded r(kResultBytes);
    int input_len = static_cast<int>(strlen(input));
    for (char* save = nullptr, *entry = strtok_r(trans, "\t", &save); entry; entry = strtok_r(nullptr, "\t", &save)) {
        // The last dash is the separator, since a literal may contain dashes of its own.
        char* dash = strrchr(entry, '-');
        if (!dash) return -1;
        *dash = '\0';
        int n = atoi(dash + 1);
        if (n == 0) {
            if (!r.add(entry)) return -1;
            continue;
        }
        // rcRetNum is one more than the highest group that was set. With a value of 2, group 1 is
        // read from ovector, group 2 counts as unset and gives an empty argument, and group 3
        // fails the candidate.
        if (n > rcRetNum || n < 0 || n >= MAX_MATCH_NUM / 3) return -1;
        std::string arg;
        if (contains(entry, "Context")) {
            // The context begins at the scan position and not at the match, so it includes the
            // text between the two.
            int from = offset < input_len ? offset : input_len;
            arg.assign(input + from, static_cast<size_t>(std::min(kContextBytes, input_len - from)));
        } else if (n < rcRetNum || rcRetNum == 0) {
            int s = ovector[2 * n], e = ovector[2 * n + 1];
            if (rcRetNum > 0 && s >= 0 && e >= s && e <= input_len) arg.assign(input + s, static_cast<size_t>(e - s));
        }
        std::vector<char> buf(kResultBytes, '\0');
        if (Call(entry, arg.c_str(), buf.data(), contains(entry, "PosTag") ? PostagHandle : nullptr) != 0) return -1;
        if (!r.add(buf.data())) return -1;
    }
    memcpy(output, r.text().c_str(), r.text().size() + 1);
    return 0;
}

// Reads the symbol left between two matches. "-" between matches of equal level, as in 3-5 with 3
// and 5 matched separately, becomes the word for "to"; between different levels it stays a dash
// with a pause on each side. Returns -1 for text it has no reading for, and the caller then copies
// that text unchanged.
int RegexTN::FlagAnalysis(const char* input, int prelevel, int curlevel, char* output) {
    if (!input || !output) return -1;
    output[0] = '\0';
    std::string p = input, out;
    bool same = curlevel != -1 && curlevel == prelevel;
    // Only two neighbours of level 10 turn "*" into "times" and "/" into "per".
    bool both10 = prelevel == 10 && curlevel == 10;
    // In longer text a slash or plus counts only as the last or first byte: "km/" becomes
    // "km<pause=|>/", while "a/b" ends in -1.
    size_t slash = p.find('/'), plus = p.find('+');
    if (p == "*")
        out = both10 ? "\xB3\xCB" /* 乘 */ : "\xD0\xC7" /* 星 */;
    else if (p == "/")
        out = both10 ? "\xC3\xBF" /* 每 */ : "/";
    else if (p == "-" || p == " - ")
        out = same ? "\xB5\xBD" /* 到 */ : "<pause= >-<pause= >";
    else if (p == ":")
        out = same ? "\xB1\xC8" /* 比 */ : ":";
    else if (p == "~")
        out = "\xB5\xBD";  // 到
    else if (slash != std::string::npos && slash == p.size() - 1)
        out = p.substr(0, slash) + "<pause=|>/";
    else if (slash == 0)
        out = "<pause=|>/" + p.substr(1);
    else if (plus != std::string::npos && plus == p.size() - 1)
        out = p.substr(0, plus) + "<pause=|>\xBC\xD3<pause=|>";  // 加
    else if (plus == 0)
        out = "<pause=#>\xBC\xD3<pause=#>" + p.substr(1);
    else
        return -1;
    if (out.size() >= kFlagBytes) return -1;
    memcpy(output, out.c_str(), out.size() + 1);
    return 0;
}

// Scans one chunk from left to right. At each offset the rules with the earliest match compete,
// and the first in rule order whose replacement holds no "Error" wins, whatever its length. output
// must hold kResultBytes; when the result does not fit, it is left empty and kOutputFull is
// returned.
int RegexTN::ParseSentence(void* PostagHandle, const char* input, char* output) {
    if (!input || !output) return -1;
    output[0] = '\0';
    const int len = static_cast<int>(strlen(input));
    const int rules = pcreVec.GetSize();
    // Cached matches are offsets into the previous subject and would be wrong for this one.
    for (Cached& c : cache_) c.from = -1;
    // With the Chinese voice alone, the rules that hand runs to the English front end stand
    // aside: the Chinese rules then read the numbers inside such runs (iPhone 12, PM2.5) and
    // their letters are spelled.
    const bool chinese_only = g_position_output && g_position_output->m_language_type == 0;
    // After one refused add, ok stays false and later adds do nothing, so the steps below need no
    // checks of their own.
    Bounded out(kResultBytes);
    // end_pause means an English run is open and still owes its "<punc=tnend>". start_pause means
    // that other text came just before, so an English run that follows opens with a pause.
    bool start_pause = false, end_pause = false;
    auto close_english = [&] {
        if (end_pause) out.add("<pause=|><punc=tnend>");
        end_pause = false;
    };
    auto copy = [&](int from, int to) { out.add(input + from, static_cast<size_t>(to - from)); };
    std::vector<PcreInfo> cands;
    cands.reserve(30);
    std::vector<char> result(kResultBytes);
    int offset = 0, prev_rule = -1, cur_rule = -1;
    while (offset < len && out.ok()) {
        cands.clear();
        int best = 10000000;
        PcreInfo info;
        for (int i = 0; i < rules; ++i) {
            if (chinese_only && english_[static_cast<size_t>(i)]) continue;
            int rc = exec(i, input, len, offset, info.overctor);
            if (rc < 0) continue;
            int s = info.overctor[0], e = info.overctor[1];
            // Both ends are measured from offset, which stays on a character boundary because it
            // moves by whole characters or to the end of an accepted match.
            if (s < offset || e < s || !IsValidPos(input + offset, s - offset) || !IsValidPos(input + offset, e - offset))
                continue;
            if (s > best) continue;
            // An earlier start throws out the candidates so far, an equal one joins them. With
            // matches at 4, 2 and 2, the first is dropped and the other two remain in rule order.
            if (s < best) {
                cands.clear();
                best = s;
            }
            info.retNum = rc;
            info.pcreIdx = i;
            cands.push_back(info);
        }
        if (cands.empty()) {
            close_english();
            copy(offset, len);
            break;
        }
        // If this position ends without a winner, cur_rule stays -1, and the next win sees no
        // previous rule and a previous level of 0.
        prev_rule = cur_rule;
        cur_rule = -1;
        const PcreInfo* win = nullptr;
        for (const PcreInfo& c : cands) {
            std::fill(result.begin(), result.end(), '\0');
            if (RegexAnalysis(PostagHandle, input, offset, c.pcreIdx, const_cast<int*>(c.overctor), c.retNum,
                              result.data()) == 0 &&
                !contains(result.data(), "Error")) {
                win = &c;
                break;
            }
        }
        // A rule that matches nothing would hold the scan in place: it does not win.
        if (win && win->overctor[1] == win->overctor[0]) win = nullptr;
        int start = best;
        if (!win) {
            close_english();
            copy(offset, start);
            // Only an empty match at the very end gets here with start at len; there is no
            // character left to step over.
            if (start >= len) break;
            // Passes one whole character, two bytes for a GBK lead byte, so the scan moves on and
            // stays on a boundary.
            int n = static_cast<unsigned char>(input[start]) >= 0x80 && start + 1 < len ? 2 : 1;
            copy(start, start + n);
            offset = start + n;
            start_pause = true;
            end_pause = false;
            continue;
        }
        cur_rule = win->pcreIdx;
        // This length goes into orgLen. It counts bytes of the chunk after mapping, which can
        // differ from the bytes of the raw input.
        int m = win->overctor[1] - win->overctor[0];
        std::string prefix(input + offset, static_cast<size_t>(start - offset));
        // Text between the scan position and the match that holds one of these symbols may have a
        // reading of its own, depending on the levels of the rules on both sides.
        if (!prefix.empty() && prefix.find_first_of("*:-~/+") != std::string::npos) {
            close_english();
            char flag[kFlagBytes];
            int pre_level = prev_rule >= 0 ? rule_level(prev_rule) : 0;
            if (FlagAnalysis(prefix.c_str(), pre_level, rule_level(cur_rule), flag) == 0) {
                char tag[32];
                snprintf(tag, sizeof tag, "<orgLen=%d>", static_cast<int>(prefix.size()));
                out.add("<punc=tnbegin>");
                out.add(tag);
                out.add(flag);
                out.add("<punc=tnend>");
            } else {
                out.add(prefix);
            }
            start_pause = true;
            end_pause = false;
        } else if (!prefix.empty() && prefix != " ") {
            close_english();
            out.add(prefix);
            start_pause = true;
            end_pause = false;
        } else if (prefix == " ") {
            // A single space closes an English run without a pause and clears start_pause, so two
            // English runs parted by one space are read on without a break.
            if (end_pause) out.add("<punc=tnend>");
            out.add(" ");
            start_pause = end_pause = false;
        }
        const char* r = result.data();
        char org[32];
        snprintf(org, sizeof org, "<orgLen=%d>", m);
        // An English result is left open on purpose: whether a pause belongs before its closing
        // mark depends on what comes next. Another English run closes it without one, ordinary
        // text with one.
        if (contains(r, "<punc=english>")) {
            if (end_pause) out.add("<punc=tnend>");
            out.add("<punc=tnbegin>");
            out.add(org);
            // 14 is the length of "<punc=english>"; the pause is added only when the replacement
            // begins with that tag.
            if (start_pause && strncmp(r, "<punc=english>", 14) == 0) out.add("<pause=|>");
            out.add(r);
            start_pause = false;
            end_pause = true;
        } else if (contains(r, "<py=")) {
            // A result with pronunciation tags goes out without the tnbegin and tnend frame and
            // without an orgLen.
            if (end_pause) out.add("<punc=tnend>");
            out.add(r);
            start_pause = true;
            end_pause = false;
        } else {
            if (end_pause) out.add("<pause=|><punc=tnend>");
            out.add("<punc=tnbegin>");
            if (m > 0) out.add(org);
            out.add(r);
            out.add("<punc=tnend>");
            start_pause = true;
            end_pause = false;
        }
        // The winner is never empty, so this always moves the scan forward.
        offset = win->overctor[1];
    }
    // Closes an English run that reaches the end of the chunk.
    close_english();
    if (!out.ok()) return kOutputFull;
    memcpy(output, out.text().c_str(), out.text().size() + 1);
    return 0;
}

// Maps characters and cuts the input into chunks, then joins the rewritten chunks in order. A
// chunk ends after a sentence mark or once it grows past kChunkBytes, if possible at its last
// comma. When a chunk does not fit, output keeps the chunks before it and kOutputFull is returned.
int RegexTN::parse_txt(void* PostagHandle, const char* input, char* output, const int OUT_BUF_SIZE) {
    if (!input || !output || OUT_BUF_SIZE <= 0) return -1;
    output[0] = '\0';
    const int len = static_cast<int>(strlen(input));
    std::vector<Chunk> chunks;
    Chunk cur;
    // The same comma as a place in the input and as a length of the chunk text; both are needed
    // because mapping can change the number of bytes.
    int comma_pos = -1, comma_len = -1;
    auto close = [&] {
        if (!cur.text.empty()) chunks.push_back(cur);
        cur = Chunk();
        // Without this reset, a later cut could go back to a comma that belongs to a finished
        // chunk.
        comma_pos = comma_len = -1;
    };
    // The bytes that follow position i of the input as the chunk would hold them (full-width
    // characters mapped), enough to recognise a tag name.
    auto ahead = [&](int i) {
        std::string s;
        // The longest name in kTags is "silratio=" with 9 bytes, so 16 are enough to recognise any
        // of them.
        while (i < len && s.size() < 16) {
            unsigned char a = static_cast<unsigned char>(input[i]);
            if (a < 0x80) {
                s += input[i++];
                continue;
            }
            if (i + 1 >= len) break;
            char pair[3] = {input[i], input[i + 1], '\0'}, mapped[MapData::kValueBytes];
            s += func && func->sbc_to_arabic(pair, mapped) == 0 ? std::string(mapped) : std::string(pair, 2);
            i += 2;
        }
        return s;
    };
    auto opens_tag = [](const std::string& rest) {
        for (const char* t : kTags)
            if (rest.compare(0, strlen(t), t) == 0) return true;
        return false;
    };
    // Appends input-derived text, dropping a "<" that would open an internal tag.
    auto append = [&](const std::string& text, int next) {
        // Only the "<" goes, the rest stays as plain text: "<py=a>" in the input reaches the chunk
        // as "py=a>". The test looks at mapped text and on into the following input, since the
        // characters arrive one at a time.
        for (size_t k = 0; k < text.size(); ++k) {
            if (text[k] == '<' && opens_tag(text.substr(k + 1) + ahead(next))) continue;
            cur.text += text[k];
        }
    };
    int i = 0;
    while (i < len) {
        unsigned char a = static_cast<unsigned char>(input[i]);
        // The yen and pound signs of GB18030 take four bytes: they read as the full-width
        // signs of GBK. Other four-byte characters are dropped, as any pair outside GBK is.
        if (a == 0x81 && i + 3 < len && input[i + 1] == '\x30' && input[i + 2] == '\x84' &&
            (input[i + 3] == '\x36' || input[i + 3] == '\x35')) {
            cur.text += input[i + 3] == '\x36' ? "\xA3\xA4" : "\xA1\xEA";  // ￥ ￡
            cur.marked = true;
            i += 4;
            // The continue below skips the length test at the foot of the loop, so it is made
            // here; this one does not go back to a comma.
            if (static_cast<int>(cur.text.size()) > kChunkBytes || i >= len) close();
            continue;
        }
        if (a >= 0x80) {
            unsigned char b = i + 1 < len ? static_cast<unsigned char>(input[i + 1]) : 0;
            if (i + 1 < len && b >= 0x40 && b <= 0xFE) {
                char pair[3] = {input[i], input[i + 1], '\0'}, mapped[MapData::kValueBytes];
                if (func && func->sbc_to_arabic(pair, mapped) == 0) {
                    append(mapped, i + 2);
                    cur.marked = true;
                } else {
                    cur.text.append(pair, 2);
                }
                // Tested on the input bytes, so a mark that was mapped to another character still
                // ends the chunk.
                if (is_sentence_mark(a, b)) {
                    i += 2;
                    close();
                    continue;
                }
                if (marks_pair(a, b)) cur.marked = true;
                if (a == 0xA3 && b == 0xAC) {  // ，
                    comma_pos = i + 2;
                    comma_len = static_cast<int>(cur.text.size());
                }
            }
            // A lead byte without a valid second byte adds nothing to the chunk. At the end of the
            // input i may pass len by one, which the i >= len test below covers.
            i += 2;
        } else {
            append(std::string(1, input[i]), i + 1);
            if (marks_byte(a)) cur.marked = true;
            ++i;
        }
        if (static_cast<int>(cur.text.size()) > kChunkBytes || i >= len) {
            // Example: the last comma ended at input byte 40 with 38 bytes in the chunk. The text
            // is cut back to 38 bytes and the scan resumes at 40, so what followed the comma is
            // read again into the next chunk. Without a comma the cut falls after the current
            // character.
            if (i < len && comma_pos >= 0 && comma_pos < i) {
                cur.text.resize(static_cast<size_t>(comma_len));
                i = comma_pos;
            }
            close();
        }
    }
    close();
    Bounded out(static_cast<size_t>(OUT_BUF_SIZE));
    std::vector<char> buf(kResultBytes);
    for (const Chunk& c : chunks) {
        if (!c.marked) {
            if (!out.add(c.text)) break;
            continue;
        }
        std::fill(buf.begin(), buf.end(), '\0');
        int rc = ParseSentence(PostagHandle, c.text.c_str(), buf.data());
        // The chunks finished before the failing one are still handed back along with the error
        // code.
        if (rc != 0) {
            memcpy(output, out.text().c_str(), out.text().size() + 1);
            return rc == kOutputFull ? kOutputFull : -1;
        }
        if (!out.add(buf.data())) break;
    }
    memcpy(output, out.text().c_str(), out.text().size() + 1);
    return out.ok() ? 0 : kOutputFull;
}

// Logs the first rule in table order that matches anywhere in str, which need not be the rule
// ParseSentence would choose. No transform is applied, and out is only set to an empty string. It
// calls pcre_exec directly, so the match cache is neither used nor changed.
bool RegexTN::test_match(const char* str, char* out) {
    if (!str) return false;
    if (out) out[0] = '\0';
    int len = static_cast<int>(strlen(str));
    int ov[MAX_MATCH_NUM];
    pcre_extra extra = limits();
    for (int i = 0; i < pcreVec.GetSize(); ++i) {
        int rc = pcre_exec(*static_cast<pcre**>(pcreVec.Get(i)), &extra, str, len, 0, 0, ov, MAX_MATCH_NUM);
        if (rc <= 0) continue;
        ttsLOG("Match express: %s\n", *static_cast<char**>(expressVec.Get(i)));
        for (int k = 0; k < rc; ++k) ttsLOG("%d  %d\n", 0, ov[k]);
        return true;
    }
    return false;
}

}  // namespace etts
