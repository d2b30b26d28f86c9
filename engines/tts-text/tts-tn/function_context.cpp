// The readers that settle a number's reading by its neighbours: fixed words, the dictionaries,
// the tagger's first word after the number and the classes of the rule tables.
#include <cstdlib>
#include <cstring>
#include <string>

#include "function.h"
#include "function_text.h"
#include "pos_tag.h"
#include "templ_rule_tbl.h"

namespace etts {

namespace {

using namespace reading;

// GBK bytes are written as hex escapes, so the literals do not depend on the encoding this source
// is saved in and can be compared byte for byte with the input.
const char* const kNian = "\xC4\xEA";                // 年
const char* const kXiTong = "\xCF\xB5\xCD\xB3";      // 系统
const char* const kJie = "\xBD\xDA";                 // 节
const char* const kDong = "\xB6\xB0";                // 栋
const char* const kShi4 = "\xCA\xD2";                // 室
const char* const kJian = "<pause=|>\xBC\xF5<pause=|>";  // 减
const char* const kBi = "\xB1\xC8";                  // 比
const char* const kLingXia = "\xC1\xE3\xCF\xC2";     // 零下
const char* const kFu = "\xB8\xBA<pause= >";         // 负
const char* const kZhao = "\xD5\xD7";                // 兆
const char* const kKuanDai = "\xBF\xED\xB4\xF8";     // 宽带
const char* const kXianCun = "\xCF\xD4\xB4\xE6";     // 显存
const char* const kHaoDuan = "\xBA\xC5\xB6\xCE";     // 号段
const char* const kLu = "\xC2\xB7";                  // 路
const char* const kWan = "\xCD\xED";                 // 晚
const char* const kCheng = "\xB3\xCC";               // 程
const char* const kShi2 = "\xCA\xB1";                // 时
const char* const kRen = "\xC8\xCB";                 // 人
const char* const kLiuQian = "\xC1\xF9\xC7\xA7";     // 六千
const char* const kDuo = "<pause=&>\xB6\xE0";        // 多
const char* const kJia = "<pause=&>\xBC\xD3";        // 加
const char* const kWu = "\xCE\xD8";                  // 呜
const char* const kEr = "\xB6\xFE";                  // 二
const char* const kChuYi = "<pause=|>\xB3\xFD\xD2\xD4<pause=|>";  // 除以
const char* const kBaDianYi = "\xB0\xCB\xB5\xE3\xD2\xBB";  // 八点一
const char* const kZhuan = "\xD7\xAA";               // 转
const char* const kKuangJiang = "\xBF\xF1\xBD\xB5";  // 狂降
const char* const kKuan = "\xBF\xEE";                // 款
const char* const kBackEnds[] = {"\xCA\xDB", "\xCF\xD6", "\xB6\xAA", "\xC7\xB0", "\xB1\xA8"};  // 售 现 丢 前 报

// Longest piece of neighbouring text, in bytes, that goes to the tagger uncut; head_cut and
// neighbours both cut by it.
constexpr int kProbeBytes = 30;
// Token room for the callers that tag two texts into one array. It equals three tokens per byte,
// the ratio first_word uses, for a 31-byte text.
constexpr int kFixedTokens = 93;
// This and kRangeTag are compared with the type field of the tagger's tokens, so they must stay in
// step with its tag numbering.
constexpr int kOtherTag = 29;
constexpr int kRangeTag = 23;
constexpr int kNoClass = TemplRuleTbl::kNoClass;

// Two values mean that no rule decided. Which reading is then the default differs from reader to
// reader, so each caller chooses it itself.
bool default_class(int c) { return c == kNoClass || c == -1; }

bool starts_with(const IString& s, const char* head) { return strncmp(s.c_str(), head, strlen(head)) == 0; }

bool holds(const IString& s, const char* part) { return s.find(part, 0) != IString::npos; }
bool holds(const IString& s, char c) { return s.findchar(c, 0) != IString::npos; }

// With no separator (npos), before gives the whole text and after gives an empty one. With "3.14"
// and offset 1 they give "3" and "14".
IString before(const IString& s, size_t at) { return at == IString::npos ? s : s.substr(0, at); }
IString after(const IString& s, size_t at) { return at == IString::npos ? IString() : s.substr(at + 1); }

// The head of text up to the first character boundary beyond 30 bytes.
IString head_cut(Function& f, const IString& text) {
    if (text.getlength() <= kProbeBytes) return text;
    return text.substr(0, static_cast<size_t>(f.split_str_by_length(text, kProbeBytes)));
}

// strnlen keeps the read inside the token's buffer even if the text fills it without a terminator;
// the std::string then supplies one.
IString token_text(const pos_token_t& t) { return IString(std::string(t.buffer, strnlen(t.buffer, sizeof t.buffer)).c_str()); }

}  // namespace

// Without a dictionary no word counts as a quantity word, so the readers fall through to their
// rule tables or other defaults.
bool Function::is_quantity(const IString& word) {
    return !word.empty() && dict && dict->Get("QuantityWord", word.c_str()) >= 0;
}

bool Function::holds_listed_word(const char* list, const IString& str) {
    iVector* v = dict ? dict->GetVec(list) : nullptr;
    if (!v) return false;
    // A plain substring search for each entry, anywhere in the text. Empty entries must be
    // skipped, because strstr finds an empty string in every text and the list would then always
    // match.
    for (int i = 0; i < v->GetSize(); ++i) {
        const char* w = *static_cast<char**>(v->Get(i));
        if (w && w[0] && strstr(str.c_str(), w)) return true;
    }
    return false;
}

IString Function::first_word(void* PostagHandle, const IString& forstr, int* type) {
    // Cleared before the early returns, so a caller that passes type reads 0 whenever no word is
    // found.
    if (type) *type = 0;
    if (forstr.empty()) return IString();
    IString head = head_cut(*this, forstr);
    TokenArray toks(3 * head.getlength());
    int n = toks.tag(static_cast<PosTag*>(PostagHandle), head);
    if (n <= 0) return IString();
    if (type) *type = static_cast<int>(toks.get()[0].type);
    return token_text(toks.get()[0]);
}

int Function::classify(void* PostagHandle, const char* table, const IString& str, const IString& numstr) {
    // Without a rule table the result is one that default_class accepts, so callers take their
    // default reading and need no check of their own.
    if (!tbl) return kNoClass;
    // The rules see the context without blanks, while numstr is passed as it is.
    IString ctx = remove_chars(str, " \t");
    return tbl->Classify(static_cast<PosTag*>(PostagHandle), table, ctx.c_str(), numstr.c_str());
}

// Reads "2012.5" as a year and a month unless something speaks against it. A quantity word after
// the number, or any class from the table other than the default, turns it into a decimal.
IString Function::func_year_dotmonth_context_postag(void* PostagHandle, const IString& str) {
    IString back, num, fore;
    if (split_str_by_figit_and_flag(str, back, num, fore, ".") != 0 || !holds(num, '.')) return refuse();
    if (!fore.empty() && is_quantity(first_word(PostagHandle, fore))) return func_float(num);
    if (!default_class(classify(PostagHandle, "ymd.rls", str, num))) return func_float(num);
    size_t dot = num.findchar('.', 0);
    IString r = func_year(before(num, dot));
    r += kNian;
    r += func_arabic_to_integer(after(num, dot));
    r += kYue;
    return r;
}

// The checks run from the most specific to the most general: fixed cases, the word after the
// number, date words, listed dates, then the rule table. Moving one changes which reading wins
// when several apply.
IString Function::func_month_dotday_context_postag(void* PostagHandle, const IString& str) {
    IString back, num, fore;
    if (split_str_by_figit_and_flag(str, back, num, fore, ".") != 0 || !holds(num, '.')) return refuse();
    if (!fore.empty()) {
        // The product version 8.1 has the form of a date, so it is settled before the date checks.
        // The words may stand anywhere after the number, not just next to it.
        if (num == "8.1" && (holds(fore, kXiTong) || holds(fore, "iPhone"))) return IString(kBaDianYi);
        IString w = first_word(PostagHandle, fore);
        if (w == kJie) {
            size_t dot = num.findchar('.', 0);
            // Before 节 the two halves are read as separate integers with no word for the dot:
            // "3.2" gives the reading of 3, then that of 2.
            IString r = func_arabic_to_integer(before(num, dot));
            r += func_arabic_to_integer(after(num, dot));
            return r;
        }
        if (is_quantity(w)) return func_float(num);
    }
    // Searches the whole text, so a date word before the number counts as much as one after it.
    if (holds_listed_word("DateWord", str)) return func_month_day(num);
    char value[MapData::kValueBytes];
    // The dictionary value is a finished reading and is returned unchanged.
    if (dict && dict->Get("SpecialDate", num.c_str(), value)) return IString(value);
    // The default here is the decimal, the reverse of func_year_dotmonth_context_postag: a month
    // and day need positive evidence.
    if (default_class(classify(PostagHandle, "mdd.rls", str, num))) return func_float(num);
    return func_month_day(num);
}

// Takes the tagger handle only to share the signature of the other context readers. Without a
// listed hotel date word it refuses rather than guess at a date.
IString Function::func_month_gang_day_context_postag(void* PostagHandle, const IString& str) {
    (void)PostagHandle;
    IString back, num, fore;
    if (split_str_by_figit_and_flag(str, back, num, fore, "-") != 0 || !holds(num, '-')) return refuse();
    if (holds_listed_word("HotelDateWord", str)) return func_month_day(num);
    return refuse();
}

IString Function::func_int_barint_context_postag(void* PostagHandle, const IString& str) {
    IString back, num, fore;
    if (split_str_by_figit_and_flag(str, back, num, fore, "-") != 0 || !holds(num, '-')) return refuse();
    // The left number ends at the first '-' and the right one starts after the last, so a doubled
    // bar as in "3--5" still gives 3 and 5.
    IString a = before(num, num.findchar('-', 0));
    IString b = num.substr(num.find_last_of("-") + 1);
    long x = atol(a.c_str()), y = atol(b.c_str());
    auto joined = [&](const char* mid, const IString& right) {
        IString r = func_arabic_to_integer(a);
        r += mid;
        r += right;
        return r;
    };
    // Kept in a named variable because joined receives its c_str(), which must stay valid during
    // the call.
    IString gang = IString(kBlank) + IString(kGang) + IString(kBlank);
    if (!fore.empty()) {
        IString w = first_word(PostagHandle, fore);
        // For these words a small ascending step is a range and anything else a compound number.
        // "301-305" differs by 4 and is joined with kDao; "3-501" differs by 498 and gets kGang. A
        // difference of exactly 100 is still a range.
        if (w == kHao || w == kDong || w == kShi4)
            return (y < x || y - x > 100) ? joined(gang.c_str(), func_arabic_to_integer(b))
                                          : joined(kDao, func_arabic_to_integer(b));
        // Before a quantity word a right-hand 2 becomes 两, while the left number keeps its
        // ordinary reading.
        if (is_quantity(w)) return joined(kDao, b == "2" ? IString(kLiang) : func_arabic_to_integer(b));
    }
    // A right number at least 10000 times the left is no plausible range, so both are spoken digit
    // by digit: 1-10000 qualifies, 1-9999 does not. The test for zero must come first, as it
    // guards the division.
    if (x != 0 && y / x > 9999) {
        IString r = func_pause_sequence_yao(a);
        r += "<pause= >-";
        r += func_pause_sequence_yao(b);
        return r;
    }
    int c = classify(PostagHandle, "ddb.rls", str, num);
    // With no rule, a falling pair such as 5-3 gets kGang; a rising or equal pair is taken as a
    // range.
    if (default_class(c)) return joined(x > y ? gang.c_str() : kDao, func_arabic_to_integer(b));
    if (c == 1) return joined(kJian, func_arabic_to_integer(b));
    if (c == 2) return joined(kBi, func_arabic_to_integer(b));
    return joined("<pause= >-<pause= >", func_arabic_to_integer(b));
}

namespace {

// The reading's prefix for a class of the minus-sign table.
const char* bar_prefix(int c, const char* default_prefix) {
    // The two callers differ only here: the integer reader passes on the '-' itself, the decimal
    // reader says 负.
    if (default_class(c)) return default_prefix;
    switch (c) {
        case 1: return kJian;
        case 2: return kLingXia;
        case 3: return kFu;
        case 4: return kDao;
        // Any other class leaves the bar unspoken and the number is read alone.
        default: return "";
    }
}

}  // namespace

// The class decides only what is said for the bar; the number after the first '-' is read as an
// integer in every case.
IString Function::func_barint_context_postag(void* PostagHandle, const IString& str) {
    IString back, num, fore;
    if (split_str_by_figit_and_flag(str, back, num, fore, "-") != 0 || !holds(num, '-')) return refuse();
    IString r(bar_prefix(classify(PostagHandle, "nn.rls", str, num), "-<pause= >"));
    r += func_arabic_to_integer(after(num, num.findchar('-', 0)));
    return r;
}

IString Function::func_barfloat_context_postag(void* PostagHandle, const IString& str) {
    IString back, num, fore;
    // Dots and commas belong to the run here, so "-1,234.5" stays in one piece for func_float.
    if (split_str_by_figit_and_flag(str, back, num, fore, "-.,") != 0 || !holds(num, '-')) return refuse();
    IString r(bar_prefix(classify(PostagHandle, "nn.rls", str, num), kFu));
    r += func_float(after(num, num.findchar('-', 0)));
    return r;
}

// Settles a bare integer in stages: fixed contexts, the word after it, the text before it, special
// numbers, and last a rule table chosen by digit count. The first stage that decides returns, so
// the order of the stages is part of the result.
IString Function::func_int_context_postag(void* PostagHandle, const IString& str) {
    IString back, num, fore;
    if (split_str_by_digit(str, back, num, fore) != 0) return refuse();
    int numlen = num.getlength();
    bool plus = false;
    if (back.getlength() >= 5 && ends_with(back, "P'")) return func_pause_sequence_yao(num);
    if (!fore.empty()) {
        // The M is spoken as 兆 only if 宽带 or 显存 occurs somewhere in the text, before or after the
        // number; otherwise this reader refuses.
        if (fore.getposchar(0) == 'M') {
            if (!holds(str, kKuanDai) && !holds(str, kXianCun)) return refuse();
            IString r = func_arabic_to_integer(num);
            r += kZhao;
            return r;
        }
        // 号段 takes four bytes, so the length test asks for at least one more byte after it.
        if (fore.getlength() >= 5 && starts_with(fore, kHaoDuan)) return func_pause_sequence_yao(num);
        IString rest = fore;
        // The '+' is taken off so that the tagger sees the word behind it. It is spoken later, as
        // 多 before a quantity word or as 加 after the readings near the end.
        if (rest.getposchar(0) == '+') {
            rest = rest.substr(1);
            plus = true;
        }
        IString w = first_word(PostagHandle, rest);
        char value[MapData::kValueBytes];
        // The empty branch keeps two-digit numbers before 年 or 款 away from the quantity test
        // below, which would return an integer reading if the word is listed. They go on to the
        // later checks and the two-digit table.
        if (numlen == 2 && (w == kNian || w == kKuan)) {
            // read on below
        } else if (w == kLu) {
            // Long route numbers are spoken digit by digit and short ones as integers: 102 in
            // digits, 12 as twelve.
            return numlen > 2 ? func_sequence_yao(num) : func_arabic_to_integer(num);
        } else if (w == kShi4) {
            return func_sequence_yao(num);
        } else if (w == kWan && num == "2") {
            return IString(kLiang);
        } else if ((w == kCheng || w == kShi2) && num == "2") {
            return IString(kEr);
        } else if (w.getlength() >= 3 && starts_with(w, kRen) && num == "6000") {
            return IString(kLiuQian);
        } else if (w == kJie && dict && dict->Get("SpecialDate", num.c_str(), value)) {
            return IString(value);
        } else if (is_quantity(w)) {
            if (num == "2") return IString(kLiang);
            IString r = func_arabic_to_integer(num);
            if (plus) r += kDuo;
            return r;
        }
    }
    int bl = back.getlength();
    if (bl >= 2) {
        char last = back.getposchar(static_cast<size_t>(bl - 1));
        if ((last >= 'A' && last <= 'Z') || (last >= 'a' && last <= 'z')) return refuse();
        // After one of these characters the number is a count or an amount, so the integer reading
        // is taken without asking a table.
        for (const char* e : kBackEnds)
            if (ends_with(back, e)) return func_arabic_to_integer(num);
    }
    // An aircraft name: in 新舟60 the digits are spoken one by one.
    if (bl >= 4 && ends_with(back, "\xD0\xC2\xD6\xDB")) return func_pause_sequence_yao(num);  // 新舟
    if (dict && dict->Get("SpecialPhone", num.c_str()) >= 0) {
        IString r = func_sequence_yao(num);
        if (plus) r += kJia;
        return r;
    }
    // Three or more fives and nothing else imitate sobbing, with one 呜 per digit: 5555 gives four.
    // A quantity word after the number has already returned an integer above.
    if (numlen >= 3 && num.find_first_not_of("5", 0) == IString::npos) {
        IString r;
        for (int i = 0; i < numlen; ++i) r += kWu;
        return r;
    }
    // A single digit other than 2 is read as an integer without a table; 2 goes on because it may
    // be 二 or 两.
    if (numlen <= 1 && num != "2") return func_arabic_to_integer(num);
    IString r;
    const char* table = nullptr;
    // What the default class means for the chosen table: true if it stands for the integer
    // reading, false if it stands for the digit sequence.
    bool read_by_default = false;
    if (num == "2") {
        r = default_class(classify(PostagHandle, "In2.rls", str, num)) ? IString(kEr) : IString(kLiang);
    } else {
        if (numlen == 2) {
            table = "InDouble.rls";
            read_by_default = true;
        } else if (numlen == 4) {
            table = "In4.rls";
        } else if (numlen >= 6 && numlen <= 8) {
            table = "In678.rls";
        } else if (numlen == 3 || numlen == 5 || (numlen >= 9 && numlen <= 12)) {
            table = "In3.rls";
        }
        bool by_default = !table || default_class(classify(PostagHandle, table, str, num));
        // Two digits are read as an integer by default and as digits when a rule matches; for the
        // other tables it is the reverse. More than 12 digits have no table, count as default, and
        // are therefore spoken as digits.
        bool read = by_default == read_by_default;
        r = read ? func_arabic_to_integer(num) : func_pause_sequence_yao(num);
    }
    if (plus) r += kJia;
    return r;
}

IString Function::func_slash_int_context_postag(void* PostagHandle, const IString& str) {
    IString back, num, fore;
    if (split_str_by_figit_and_flag(str, back, num, fore, "/") != 0 || !holds(num, '/')) return refuse();
    IString f = after(num, num.findchar('/', 0));
    int c = classify(PostagHandle, "sn.rls", str, num);
    if (c == 1) {
        IString r(kChuYi);
        r += func_arabic_to_integer(f);
        return r;
    }
    // The default class keeps the slash behind a pause; a class other than the default and 1 drops
    // it.
    IString r(default_class(c) ? "<pause=|>/" : "");
    // Joining the number to the text after it lets the integer reader judge it by its following
    // word. The text before the slash is left out, so that reader's checks on preceding words do
    // not apply. If it refuses, its "Error" is still found behind the prefix.
    r += func_int_context_postag(PostagHandle, f + fore);
    return r;
}

IString Function::func_slash_float_context_postag(void* PostagHandle, const IString& str) {
    IString back, num, fore;
    if (split_str_by_figit_and_flag(str, back, num, fore, "./") != 0 || !holds(num, '/')) return refuse();
    int c = classify(PostagHandle, "sn.rls", str, num);
    // Same choice as in func_slash_int_context_postag, but the number goes straight to func_float,
    // with no look at the following word.
    IString r(default_class(c) ? "<pause=|>/" : c == 1 ? kChuYi : "");
    r += func_float(after(num, num.findchar('/', 0)));
    return r;
}

namespace {

// The word before a run (last token of the tail of back) and after it (first token of the
// head of fore), both tagged into one fixed array.
struct Neighbours {
    IString before_word, after_word;
    // Zero stands for no word found, which func_only_slash_context_postag relies on to tell a
    // missing neighbour from a tagged one.
    int before_tag = 0, after_tag = 0;
};

Neighbours neighbours(Function& f, void* PostagHandle, IString back, IString fore) {
    Neighbours nb;
    fore = head_cut(f, fore);
    int bl = back.getlength();
    // Keeps the tail, since the word nearest the run matters: with 50 bytes the cut is sought from
    // byte 20, leaving about 30.
    if (bl > kProbeBytes) back = back.substr(static_cast<size_t>(f.split_str_by_length(back, bl - kProbeBytes)));
    TokenArray toks(kFixedTokens);
    PosTag* tagger = static_cast<PosTag*>(PostagHandle);
    if (!back.empty()) {
        int n = toks.tag(tagger, back);
        if (n > 0) {
            // The word and tag are taken out here because the second tag call refills the same
            // array.
            nb.before_word = token_text(toks.get()[n - 1]);
            nb.before_tag = static_cast<int>(toks.get()[n - 1].type);
        }
    }
    if (!fore.empty()) {
        int n = toks.tag(tagger, fore);
        if (n > 0) {
            nb.after_word = token_text(toks.get()[0]);
            nb.after_tag = static_cast<int>(toks.get()[0].type);
        }
    }
    return nb;
}

}  // namespace

IString Function::func_only_slash_context_postag(void* PostagHandle, const IString& str) {
    IString back, run, fore;
    if (split_str_by_flag(str, back, run, fore, "/") != 0) return refuse();
    Neighbours nb = neighbours(*this, PostagHandle, back, fore);
    // Both neighbours must exist and at least one must carry tag 29; a slash at the edge of the
    // text is therefore not read this way.
    if (nb.before_tag != 0 && nb.after_tag != 0 && (nb.before_tag == kOtherTag || nb.after_tag == kOtherTag))
        return IString(kMei);
    // Division is recognised only between brackets, as in ")/(", and only for a single slash. Any
    // other run is returned unchanged.
    if (nb.before_word == ")" && nb.after_word == "(" && run == "/") return IString(kChuYi);
    return run;
}

IString Function::func_only_bar_context_postag(void* PostagHandle, const IString& str) {
    IString back, run, fore;
    if (split_str_by_flag(str, back, run, fore, "-") != 0) return refuse();
    Neighbours nb = neighbours(*this, PostagHandle, back, fore);
    // The bar is a range only if the words on both sides carry tag 23.
    if (nb.before_tag == kRangeTag && nb.after_tag == kRangeTag) return IString(kDao);
    if (nb.after_word == "(" && nb.before_word == ")" && run == "-") return IString(kJian);
    IString r(run == "--" ? kBar : kBlank);
    r += run;
    return r;
}

IString Function::func_year_context_postag(void* PostagHandle, const IString& str) {
    IString back, num, fore;
    if (split_str_by_digit(str, back, num, fore) != 0) return refuse();
    if (!fore.empty() && is_quantity(first_word(PostagHandle, fore))) return func_arabic_to_integer(num);
    // After these words the number is an amount and not a year, even with no quantity word behind
    // it.
    if (ends_with(back, "\xB1\xA8") || ends_with(back, "\xB6\xAA") || ends_with(back, kKuangJiang))  // 报 丢
        return func_arabic_to_integer(num);
    return func_year(num);
}

IString Function::func_year_bar_year_context_postag(void* PostagHandle, const IString& str) {
    IString back, num, fore;
    if (split_str_by_figit_and_flag(str, back, num, fore, "~/-") != 0) return refuse();
    // '-' takes precedence over '~' as the joint; the run is cut at the first one found.
    size_t at = num.findchar('-', 0);
    if (at == IString::npos) at = num.findchar('~', 0);
    if (at == IString::npos) return refuse();  // a run joined by '/' alone is no range of years
    IString y1 = before(num, at), y2 = after(num, at);
    IString r;
    // A quantity word shows that the numbers are amounts, so they are read as integers and no 年 is
    // added.
    if (!fore.empty() && is_quantity(first_word(PostagHandle, fore))) {
        r = func_arabic_to_integer(y1);
        r += kDao;
        r += func_arabic_to_integer(y2);
        return r;
    }
    r = func_year(y1);
    r += kDao;
    r += func_year(y2);
    r += kNian;
    return r;
}

IString Function::func_ratio_context_postag(void* PostagHandle, const IString& str) {
    IString back, num, fore;
    if (split_str_by_figit_and_flag(str, back, num, fore, ":-") != 0) return refuse();
    const char* b = back.c_str();
    // Any digit earlier in the text makes the reader refuse. The walk steps over two-byte
    // characters whole, so their second bytes are not examined.
    for (int i = 0, n = back.getlength(); i < n; i += static_cast<unsigned char>(b[i]) >= 0x80 ? 2 : 1)
        if (b[i] >= '0' && b[i] <= '9') return refuse();
    size_t at = num.findchar(':', 0);
    if (at == IString::npos) {
        at = num.findchar('-', 0);
        if (at == IString::npos) return refuse();
        // With '-' a following quantity word points to a range rather than a ratio, so this reader
        // refuses; the ':' form has no such test.
        if (!fore.empty() && is_quantity(first_word(PostagHandle, fore))) return refuse();
    }
    IString r = func_arabic_to_integer(before(num, at));
    r += kBi;
    r += func_arabic_to_integer(after(num, at));
    return r;
}

IString Function::func_phone_context_postag(void* PostagHandle, const IString& str) {
    IString back, num, fore;
    if (split_str_by_digit(str, back, num, fore) != 0) return refuse();
    if (!fore.empty()) {
        IString w = first_word(PostagHandle, fore);
        // 转 introduces an extension, so it must not block the phone reading even if the dictionary
        // lists it as a quantity word. Other quantity words do block it.
        if (w != kZhuan && is_quantity(w)) return refuse();
    }
    return func_pause_sequence_yao(num);
}

IString Function::func_float_bar_int_context_postag(void* PostagHandle, const IString& str) {
    IString back, num, fore;
    if (split_str_by_figit_and_flag(str, back, num, fore, ".-") != 0) return refuse();
    size_t at = num.findchar('-', 0);
    if (at == IString::npos) return refuse();
    IString from = before(num, at), to = after(num, at);
    // The left side must be a decimal and some text must follow, because the quantity word is the
    // only evidence accepted here: "1.5-2" before such a word ends in 两.
    if (!holds(from, '.') || fore.empty()) return refuse();
    if (!is_quantity(first_word(PostagHandle, fore))) return refuse();
    IString r = func_float(from);
    r += kDao;
    r += to == "2" ? IString(kLiang) : func_arabic_to_integer(to);
    return r;
}

IString Function::func_float_bar_float_context_postag(void* PostagHandle, const IString& str) {
    IString back, num, fore;
    if (split_str_by_figit_and_flag(str, back, num, fore, ".-") != 0) return refuse();
    size_t at = num.findchar('-', 0);
    if (at == IString::npos) return refuse();
    IString from = before(num, at), to = after(num, at);
    if (!holds(from, '.')) return refuse();
    IString r;
    if (!fore.empty() && is_quantity(first_word(PostagHandle, fore))) {
        r = func_float(from);
        r += kDao;
        r += func_float(to);
        return r;
    }
    // Without a quantity word, "5.1-5.7" is a pair of dates only if the text holds a listed date
    // word; otherwise neither reading has support.
    if (!holds_listed_word("DateWord", str)) return refuse();
    r = func_month_day(from);
    r += kDao;
    r += func_month_day(to);
    return r;
}

IString Function::func_digi_unit_bar_digi_unit_postag(void* PostagHandle, const IString& str) {
    IString s = remove_chars(str, " \t");
    // Splits at the first and last bar, so a doubled bar falls away; '~' is considered only if
    // there is no '-'.
    size_t start = s.findchar('-', 0), end = IString::npos;
    if (start != IString::npos) {
        end = s.find_last_of("-");
    } else {
        start = s.findchar('~', 0);
        end = s.find_last_of("~");
    }
    if (start == IString::npos || end == IString::npos) return refuse();
    IString back, n1, u1, n2, u2;
    split_str_by_figit_and_flag(s.substr(0, start), back, n1, u1, ".");
    split_str_by_figit_and_flag(s.substr(end + 1), back, n2, u2, ".");
    // The results of the two splits are judged here: a missing number or unit on either side ends
    // in a refusal.
    if (n1.empty() || n2.empty() || u1.empty() || u2.empty()) return refuse();
    u1 = head_cut(*this, u1);
    u2 = head_cut(*this, u2);
    TokenArray toks(kFixedTokens);
    PosTag* tagger = static_cast<PosTag*>(PostagHandle);
    int n = toks.tag(tagger, u1);
    IString w1 = n > 0 ? token_text(toks.get()[0]) : IString();
    n = toks.tag(tagger, u2);
    IString w2 = n > 0 ? token_text(toks.get()[0]) : IString();
    // Both units must begin with a quantity word, as in "10元-20元"; one is not enough.
    if (!is_quantity(w1) || !is_quantity(w2)) return refuse();
    auto number = [&](const IString& v) {
        // A dot at offset 0 does not make a decimal, since there is no whole part before it.
        size_t dot = v.findchar('.', 0);
        if (dot != IString::npos && dot > 0) return func_float(v);
        return v == "2" ? IString(kLiang) : func_arabic_to_integer(v);
    };
    IString r = number(n1);
    // Appends the text after the number as cut by head_cut, not just the tagged word, so what
    // follows the unit within the cut is kept.
    r += u1;
    r += kDao;
    r += number(n2);
    r += u2;
    return r;
}

namespace {

// "两" for the number 2 when wanted, else its reading; then "多" when the plus flag is set.
IString unit_number(Function& f, const IString& n, bool two_as_liang, bool plus) {
    IString r = (two_as_liang && n == "2") ? IString(kLiang) : f.func_arabic_to_integer(n);
    if (plus) r += kDuo;
    return r;
}

}  // namespace

IString Function::func_int_eng_unit(const IString& str) {
    IString back, n, u;
    if (split_str_by_digit(remove_chars(str, " \t"), back, n, u) != 0) return refuse();
    // M alone is refused here; func_int_context_postag reads it with the help of the surrounding
    // text.
    if (u.empty() || u == "M" || !dict) return refuse();
    bool plus = false;
    if (u.getposchar(0) == '+') {
        u = u.substr(1);
        plus = true;
    }
    char v1[MapData::kValueBytes], v2[MapData::kValueBytes];
    if (dict->Get("EngToChnUnit", u.c_str(), v1)) {
        // The whole unit is tried before its parts. A 2 becomes 两 only for units longer than one
        // byte, so "2kg" gets 两 and "2m" the ordinary reading.
        IString r = unit_number(*this, n, u.getlength() > 1, plus);
        r += v1;
        return r;
    }
    size_t slash = u.findchar('/', 0);
    if (slash != IString::npos) {
        IString p = before(u, slash), q = after(u, slash);
        bool kp = dict->Get("EngToChnUnit", p.c_str(), v1), kq = dict->Get("EngToChnUnit", q.c_str(), v2);
        // One known side of the slash is enough; the other is copied as written. v1 and v2 may be
        // used only when their own lookup succeeded.
        if (kp || kq) {
            IString r = unit_number(*this, n, true, plus);
            r += kp ? IString(v1) : p;
            r += kMei;
            r += kq ? IString(v2) : q;
            return r;
        }
    }
    size_t dot = u.findchar('.', 0);
    // Unlike the slash form, both parts around the dot must be known, and their names are joined
    // without a word between them.
    if (dot != IString::npos && dict->Get("EngToChnUnit", before(u, dot).c_str(), v1) &&
        dict->Get("EngToChnUnit", after(u, dot).c_str(), v2)) {
        IString r = unit_number(*this, n, true, plus);
        r += v1;
        r += v2;
        return r;
    }
    return refuse();
}

IString Function::func_int_bar_int_eng_unit(const IString& str) {
    IString back, run, u;
    // The dictionary is required even for text without a unit, because the fallback at the end
    // takes its digit names from it.
    if (split_str_by_figit_and_flag(str, back, run, u, "-") != 0 || !holds(run, '-') || !dict) return refuse();
    size_t at = run.findchar('-', 0);
    IString a = before(run, at), b = after(run, at);
    if (!u.empty()) {
        char v1[MapData::kValueBytes], v2[MapData::kValueBytes];
        auto range = [&]() {
            IString r = func_arabic_to_integer(a);
            r += kDao;
            r += b == "2" ? IString(kLiang) : func_arabic_to_integer(b);
            return r;
        };
        // Tries the unit whole, then as a quotient, then as a dotted product. Only a known unit
        // makes the pair a range.
        if (dict->Get("EngToChnUnit", u.c_str(), v1)) return range() + IString(v1);
        size_t slash = u.findchar('/', 0);
        if (slash != IString::npos) {
            IString p = before(u, slash), q = after(u, slash);
            bool kp = dict->Get("EngToChnUnit", p.c_str(), v1), kq = dict->Get("EngToChnUnit", q.c_str(), v2);
            if (kp || kq) {
                IString r = range();
                r += kp ? IString(v1) : p;
                r += kMei;
                r += kq ? IString(v2) : q;
                return r;
            }
        }
        size_t dot = u.findchar('.', 0);
        if (dot != IString::npos && dict->Get("EngToChnUnit", before(u, dot).c_str(), v1) &&
            dict->Get("EngToChnUnit", after(u, dot).c_str(), v2))
            return range() + IString(v1) + IString(v2);
    }
    // With no known unit the text is treated as a code, not refused: both numbers are spoken as
    // digits and the '-' stays between pauses.
    IString r = func_pause_sequence_yao(a);
    r += "<pause=|>-<pause=|>";
    r += func_pause_sequence_yao(b);
    for (int i = 0; i < u.getlength(); ++i) {
        char c = u.getposchar(static_cast<size_t>(i));
        // The range test keeps the table index within 0 to 9; other bytes are copied unchanged.
        if (c >= '0' && c <= '9')
            r += dict->number_arabic2ch_yao[c - '0'];
        else
            r += c;
    }
    return r;
}

namespace {

// Cuts at every dot and hands each piece to read, so "10.2.3" becomes three readings with kDian
// between them. Text without a dot is read whole, and an empty piece from a leading, doubled or
// trailing dot is passed on too.
template <typename Reader>
IString dotted(const IString& s, Reader read) {
    IString r;
    size_t start = 0;
    for (size_t cut; (cut = s.findchar('.', start)) != IString::npos; start = cut + 1) {
        r += read(s.substr(start, cut - start));
        r += kDian;
    }
    r += read(s.substr(start));
    return r;
}

}  // namespace

// Speaks each piece digit by digit, where func_integer_dot reads each as a whole number; the
// cutting is the same.
IString Function::func_sequence_dot(const IString& str) {
    return dotted(str, [this](const IString& p) { return func_pause_sequence_yao(p); });
}

IString Function::func_integer_dot(const IString& str) {
    return dotted(str, [this](const IString& p) { return func_arabic_to_integer(p); });
}

}  // namespace etts
