/*
 * Turns numbers, dates, times, codes and similar text into Chinese reading text, and splits mixed
 * strings into the parts before, in and after a run. func_initial must supply the map data first,
 * since most readers take their digit and unit words from it. Failure travels inside the returned
 * text as "Error", which reading_failed looks for. The integer readers build on one another, from
 * one digit to four digits to large units, and the date, time and decimal readers call them;
 * code-like numbers go digit by digit through func_sequence_yao, often after being cut into
 * groups. Text is GBK, so the splitters step over two-byte characters whole.
 */
#include "function.h"
#include "function_text.h"

#include <climits>
#include <cstring>

namespace etts {

namespace {

using namespace reading;

const char* const kYi1 = "\xD2\xBB";       // 一
const char* const kLingYi = "\xC1\xE3\xD2\xBB";  // 零一
const char* const kRi = "\xC8\xD5";        // 日
const char* const kBaLiu = "\xB0\xCB\xC1\xF9<pause=|>";  // 八六

// atol over n bytes: leading blanks, a sign, then digits up to the first other byte. Saturates
// far beyond any value the readers take.
long long leading_number(const char* s, size_t n) {
    size_t i = 0;
    while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f')) ++i;
    bool neg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    long long v = 0;
    for (; i < n && is_digit(s[i]); ++i) {
        // Tested before multiplying, so that v * 10 + 9 cannot overflow.
        if (v > (LLONG_MAX - 9) / 10) {
            v = LLONG_MAX;
            break;
        }
        v = v * 10 + (s[i] - '0');
    }
    return neg ? -v : v;
}

// atol into a signed 32-bit value.
long atol32(const char* s) {
    long long v = leading_number(s, strlen(s));
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<long>(v);
}

}  // namespace

// Finds "Error" at any position, so a reading joined from several parts counts as failed when one
// of them failed. Text cut off by the string's capacity counts too.
bool reading_failed(const IString& s) { return s.truncated() || s.find("Error", 0) != IString::npos; }

// Works byte by byte. That suits GBK text as long as set holds signs below 0x40, which cannot be
// the second byte of a GBK character.
IString remove_chars(const IString& s, const char* set) {
    IString r;
    for (int i = 0; i < s.getlength(); ++i)
        if (!strchr(set, s.c_str()[i])) r += s.c_str()[i];
    return r;
}

// The cut offsets of a digit string of len bytes (each ends a group).
std::vector<int> sequence_groups(int len) {
    std::vector<int> offsets;
    // Groups of four, without a last group of one or two digits: 12 digits cut 4-4-4, 13 cut
    // 4-4-5, 15 cut 4-4-4-3. When six digits remain they are split in threes, so 14 cut 4-4-3-3.
    if (len > 11) {
        for (int i = 1; i <= len; ++i) {
            if (i % 4 == 0 && len - i == 6) {
                offsets.push_back(i);
                offsets.push_back(i + 3);
                offsets.push_back(len);
                break;
            }
            if ((i % 4 == 0 && len - i != 1 && len - i != 2) || i == len) offsets.push_back(i);
        }
    } else if (len == 11) {
        offsets = {3, 7, 11};
    } else if (len == 8) {
        offsets = {4, 8};
    } else {
        // Groups of three, where a single digit left over joins the last group: 7 digits cut 3-4,
        // 10 cut 3-3-4. Length 0 gives no offsets.
        for (int i = 1; i <= len; ++i)
            if ((i % 3 == 0 && len - i != 1) || i == len) offsets.push_back(i);
    }
    return offsets;
}

Function::Function() : langMode(-1), _txt_data_version(0), tbl(nullptr), dict(nullptr), ta_engine(nullptr) {}

// The pointers are borrowed: func_free clears them without deleting, so the objects must outlive
// their use here.
int Function::func_initial(MapData* pDict, TemplRuleTbl* pTbl, TAEngine* ta, int languageMode, int txt_data_version) {
    dict = pDict;
    tbl = pTbl;
    ta_engine = ta;
    langMode = languageMode;
    _txt_data_version = txt_data_version;
    return 1;
}

int Function::func_free() {
    dict = nullptr;
    tbl = nullptr;
    ta_engine = nullptr;
    langMode = -1;
    return 1;
}

int Function::sbc_to_arabic(const char* str, char* out) {
    if (!dict || !str || !out) return -1;
    if (dict->Get("SBC2arabic", str, out)) return 0;
    // A map line cannot hold a blank value: the ideographic space reads as a blank wherever
    // the map is there.
    if (strcmp(str, "\xA1\xA1") == 0 && dict->GetMap("SBC2arabic")) {
        strcpy(out, " ");
        return 0;
    }
    return -1;
}

// Expects plain digits, because the scale comes from the byte count: "1234567890" is 1234567 *
// 1000 + 890. LLONG_MAX for longer text makes func_arabic_to_integer answer "Error".
long long Function::string_to_longlong(char* str) {
    if (!str) return 0;
    size_t len = strlen(str);
    if (len <= 8) return atol32(str);
    // Longer text is taken in two parts so no digit is lost in a 32-bit step; beyond 18
    // bytes the value is out of every reader's range anyway.
    if (len > 18) return LLONG_MAX;
    long long head = leading_number(str, 7);
    long long tail = leading_number(str + 7, len - 7);
    long long scale = 1;
    for (size_t i = 7; i < len; ++i) scale *= 10;
    return head * scale + tail;
}

IString Function::func_arabic_to_integer2(const long& val) {
    if (!dict || val < 0 || val > 9) return IString("Error");
    return IString(dict->number_arabic2ch_yi[val]);
}

// Reads 0 to 9999; kAmp ties a digit to its unit and kBlank parts the groups. A skipped place is
// spoken as one zero: 1005 becomes 1 qian, 0, 5. Zero itself gives empty text, so callers handle
// it first.
IString Function::func_arabic_to_integer1(const long& val) {
    if (!dict || val < 0 || val > 9999) return IString("Error");
    IString r;
    long rem = val;
    if (rem >= 1000) {
        long d = rem / 1000;
        r += d == 2 ? IString(kLiang) : func_arabic_to_integer2(d);
        r += kAmp;
        r += dict->numchs_qian;
        rem %= 1000;
        if (rem == 0) return r;
        r += kBlank;
        if (rem <= 99) r += dict->numchs_0;
    }
    if (rem >= 100) {
        r += func_arabic_to_integer2(rem / 100);
        r += kAmp;
        r += dict->numchs_bai;
        rem %= 100;
        if (rem == 0) return r;
        r += kBlank;
        if (rem <= 9) r += dict->numchs_0;
    }
    if (rem >= 10) {
        long d = rem / 10;
        // The one before shi is spoken only after a higher place: 12 is shi 2, but 112 is 1 bai 1
        // shi 2.
        if (d > 1 || !r.empty()) {
            r += func_arabic_to_integer2(d);
            r += kAmp;
        }
        r += dict->numchs_shi;
        rem %= 10;
        if (rem == 0) return r;
        if (d > 1 || r.getlength() > 13) r += kBlank;
    }
    if (rem != 0) r += func_arabic_to_integer2(rem);
    return r;
}

// Splits the value at 10^12, 10^8 and 10^4 and reads each count with func_arabic_to_integer1.
// zero_below tells whether the digit right after a unit is zero: 100050000 leaves 50000 after yi,
// under 10^7, so it reads 1 yi, 0, 5 wan.
IString Function::func_arabic_to_integer(const long long& val) {
    if (!dict || val < 0) return IString("Error");
    if (val == 0) return func_arabic_to_integer2(0);
    struct Place {
        long long unit;
        const char* word;
        long long zero_below;
    } places[] = {
        {1000000000000LL, dict->numchs_zhao, 100000000000LL},
        {100000000LL, dict->numchs_yi, 10000000LL},
        {10000LL, dict->numchs_wan, 1000LL},
    };
    IString r;
    long long rem = val;
    for (const Place& p : places) {
        if (rem < p.unit) continue;
        long long count = rem / p.unit;
        // Only the zhao count can get this large, so 10^16 - 1 is the greatest value read.
        if (count > 9999) return IString("Error");
        IString g = (p.unit == 10000LL && count == 2) ? IString(kLiang) : func_arabic_to_integer1(static_cast<long>(count));
        if (reading_failed(g)) return IString("Error");
        r += g;
        r += kAmp;
        r += p.word;
        rem %= p.unit;
        // Returning before the blank is added keeps round numbers free of a trailing blank.
        if (rem == 0) return reading_failed(r) ? IString("Error") : r;
        r += kBlank;
        if (rem < p.zero_below) r += dict->numchs_0;
    }
    if (rem != 0) {
        IString g = func_arabic_to_integer1(static_cast<long>(rem));
        if (reading_failed(g)) return IString("Error");
        r += g;
    }
    return reading_failed(r) ? IString("Error") : r;
}

IString Function::func_arabic_to_integer(const IString& str) {
    if (str.empty()) return IString();
    IString clean = remove_chars(str, ", \t");
    long long v = string_to_longlong(clean.get_buffer());
    // These four values get fixed texts. For two yi and two zhao the general path would take the
    // plain digit word, since it uses kLiang just for qian and wan.
    if (v == 2000) return IString("\xC1\xBD\xC7\xA7");            // 两千
    if (v == 20000) return IString("\xC1\xBD\xCD\xF2");           // 两万
    if (v == 200000000) return IString("\xC1\xBD\xD2\xDA");       // 两亿
    if (v == 2000000000000LL) return IString("\xC1\xBD\xD5\xD7"); // 两兆
    IString r = func_arabic_to_integer(v);
    return reading_failed(r) ? IString("Error") : r;
}

// For numbers whose leading zero is spoken: "05" reads 0 5, while "00" is silent.
IString Function::func_arabic_to_integer_zero(const IString& str) {
    if (str.empty() || str == "00") return IString();
    IString clean = remove_chars(str, ", \t");
    IString r;
    if (clean.getposchar(0) == '0') r += dict ? dict->numchs_0 : "Error";
    long long v = atol32(clean.c_str());
    // A spoken leading zero already reads a zero value.
    if (!(v == 0 && !r.empty())) r += func_arabic_to_integer(v);
    return reading_failed(r) ? IString("Error") : r;
}

// A lone 1 and "01" use the plain word for one, not the digit table for sequences. Other text must
// be digits throughout, or the result is "Error".
IString Function::func_sequence_yao(const IString& str) {
    if (str == "1") return IString(kYi1);
    if (str == "01") return IString(kLingYi);
    if (!dict) return IString("Error");
    IString r;
    for (int i = 0; i < str.getlength(); ++i) {
        char c = str.c_str()[i];
        if (!is_digit(c)) return IString("Error");
        r += dict->number_arabic2ch_yao[c - '0'];
        r += kAmp;
        if (r.truncated()) return IString("Error");
    }
    // Takes off the kAmp after the last digit; the check for empty text keeps the position from
    // going below zero.
    if (!r.empty()) r.erase(static_cast<size_t>(r.getlength()) - strlen(kAmp), strlen(kAmp));
    return r;
}

IString Function::func_year(const IString& str) {
    if (!dict) return IString("Error");
    IString r;
    for (int i = 0; i < str.getlength(); ++i) {
        char c = str.c_str()[i];
        if (!is_digit(c)) return IString("Error");
        r += dict->number_arabic2ch_yi[c - '0'];
        r += kAmp;
        if (r.truncated()) return IString("Error");
    }
    if (!r.empty()) r.erase(static_cast<size_t>(r.getlength()) - strlen(kAmp), strlen(kAmp));
    return r;
}

// Puts kBar before, between and after the groups: 11 digits with offsets 3, 7, 11 read |3 digits|4
// digits|4 digits|. Offsets must ascend and stay within the text; reading stops at the first that
// does not.
IString Function::func_pause_sequence_yao(const IString& str, std::vector<int>& offsets) {
    IString r(kBar);
    int prev = 0;
    for (int off : offsets) {
        if (off < prev || off > str.getlength()) break;
        r += func_sequence_yao(str.substr(static_cast<size_t>(prev), static_cast<size_t>(off - prev)));
        r += kBar;
        prev = off;
    }
    return r;
}

// Separators in the text take precedence, hyphens before blanks, and the pieces come back through
// this function. A piece without either is grouped by its length.
IString Function::func_pause_sequence_yao(const IString& str) {
    auto self = [this](const IString& piece) { return func_pause_sequence_yao(piece); };
    if (str.findchar('-', 0) != IString::npos) return read_pieces(str, '-', kBar, self);
    if (str.findchar(' ', 0) != IString::npos) return read_pieces(str, ' ', kBar, self);
    IString digits = remove_chars(str, "()\t");
    std::vector<int> offsets = sequence_groups(digits.getlength());
    return func_pause_sequence_yao(digits, offsets);
}

// A leading 86 is read apart, with its own pause, and the rest must be a key of the "areacode"
// map. "86-010" is therefore looked up as "010".
IString Function::func_area_code(const IString& str) {
    IString code = remove_chars(str, "- \t");
    IString r;
    if (code.find("86", 0) == 0) {
        r += kBaLiu;
        code = code.substr(2);
    }
    if (!dict || dict->Get("areacode", code.c_str()) < 0) return IString("Error");
    r += func_sequence_yao(code);
    return r;
}

IString Function::func_print_origin(const IString& str) { return str; }

IString Function::func_month_day(const IString& str) {
    IString s = str;
    const char* suffix = kRi;
    if (ends_with(s, kHao) || ends_with(s, kRi)) {
        suffix = ends_with(s, kHao) ? kHao : kRi;
        s = s.substr(0, static_cast<size_t>(s.getlength()) - 2);
    }
    size_t sep = s.findchar('-', 0);
    if (sep == IString::npos) sep = s.findchar('.', 0);
    if (sep == IString::npos) sep = s.findchar('/', 0);
    if (sep == IString::npos) return IString("Error");
    IString a = s.substr(0, sep), b = s.substr(sep + 1);
    if (b.findchar('-', 0) != IString::npos) return IString("Error");
    long first = atol32(a.c_str());
    // A first number from 13 to 31 cannot be a month, so 25/12 is read as month 12, day 25, while
    // 5/12 stays month 5, day 12.
    bool day_first = first >= 13 && first <= 31;
    IString r = func_arabic_to_integer(day_first ? b : a);
    r += kYue;
    r += func_arabic_to_integer(day_first ? a : b);
    r += suffix;
    return r;
}

IString Function::func_day(const IString& str) {
    IString s = str;
    const char* suffix = kRi;
    if (ends_with(s, kHao) || ends_with(s, kRi)) {
        suffix = ends_with(s, kHao) ? kHao : kRi;
        s = s.substr(0, static_cast<size_t>(s.getlength()) - 2);
    }
    // Without this check an empty number would leave the bare suffix as the reading.
    if (s.empty()) return IString("Error");
    IString r = func_arabic_to_integer(s);
    r += suffix;
    return r;
}

IString Function::func_time(const IString& str) {
    IString s = str;
    if (ends_with(s, kDian) || ends_with(s, kFen) || ends_with(s, kMiao))
        s = s.substr(0, static_cast<size_t>(s.getlength()) - 2);
    size_t colon = s.findchar(':', 0);
    if (colon == IString::npos || !dict) return IString("Error");
    IString hour = s.substr(0, colon), rest = s.substr(colon + 1);
    IString r;
    if (hour == "00" || hour == "0")
        r += dict->numchs_0;
    else if (hour == "02" || hour == "2")
        r += kLiang;
    else
        r += func_arabic_to_integer(hour);
    r += kDian;
    // A part that starts with '0' speaks that zero.
    auto part = [&](const IString& p, const char* unit) {
        // A zero last part is silent, so 8:00 reads as the hour alone.
        if (p == "00" || p == "0") return;
        if (p.getposchar(0) == '0') r += dict->numchs_0;
        r += func_arabic_to_integer(p);
        r += unit;
    };
    size_t colon2 = rest.findchar(':', 0);
    if (colon2 != IString::npos) {
        IString min = rest.substr(0, colon2), sec = rest.substr(colon2 + 1);
        // When seconds follow, a zero minute has to be spoken: 8:00:05 reads 8 dian, 0 fen, 0 5
        // miao.
        if (min == "00" || min == "0") {
            r += dict->numchs_0;
        } else {
            if (min.getposchar(0) == '0') r += dict->numchs_0;
            r += func_arabic_to_integer(min);
        }
        r += kFen;
        part(sec, kMiao);
    } else {
        part(rest, kFen);
    }
    return r;
}

IString Function::func_float_decimal(const IString& str) {
    if (!dict) return IString("Error");
    if (str == "0" || str == "00") return IString(dict->numchs_0);
    IString r;
    int len = str.getlength();
    for (int i = 0; i < len; ++i) {
        char c = str.c_str()[i];
        if (!is_digit(c)) return IString("Error");
        r += dict->number_arabic2ch_yi[c - '0'];
        // A pause after every fourth digit, unless three or fewer follow: 8 digits get one bar, 7
        // get none.
        if ((i + 1) % 4 == 0 && len - (i + 1) > 3) r += kBar;
        if (r.truncated()) return IString("Error");
    }
    return r;
}

// A missing whole part reads as zero, so ".5" is 0 dian 5. The fraction "00" is dropped, but "0"
// is spoken: "3.00" reads 3, "3.0" reads 3 dian 0.
IString Function::func_float(const IString& str) {
    IString s = remove_chars(str, ", ");
    if (s.empty() || !dict) return IString();
    size_t dot = s.findchar('.', 0);
    IString whole = dot == IString::npos ? s : s.substr(0, dot);
    IString frac = dot == IString::npos ? IString() : s.substr(dot + 1);
    IString r = whole.empty() ? IString(dict->numchs_0) : func_arabic_to_integer(whole);
    if (!frac.empty() && frac != "00") {
        r += kDian;
        r += func_float_decimal(frac);
    }
    return r;
}

// The first two characters must be a key of the "provincialcode" map. kHash closes the groups: 15
// characters go 3-3-2-4-3, 18 go 3-3-4-4-4. A character that is not a digit is copied as it
// stands.
IString Function::func_identification(const IString& str) {
    if (!dict || str.getlength() < 2 || dict->Get("provincialcode", str.substr(0, 2).c_str()) < 0)
        return IString("Error");
    int len = str.getlength();
    IString r(kHash);
    for (int i = 0; i < len; ++i) {
        char c = str.c_str()[i];
        if (is_digit(c))
            r += dict->number_arabic2ch_yao[c - '0'];
        else
            r += c;
        bool group_end = i == 2 || i == 5 || (len == 15 && (i == 7 || i == 11 || i == 14)) ||
                         (len == 18 && (i == 9 || i == 13 || i == 17));
        r += group_end ? kHash : kAmp;
        if (r.truncated()) return IString("Error");
    }
    return r;
}

// Needs three dots. A fourth dot ends up in the last part, where func_sequence_yao answers "Error"
// because it is no digit. Wildcard parts are read as "x".
IString Function::func_ip(const IString& str) {
    auto part = [this](const IString& p) {
        if (p == "*" || p == "?" || p == "x" || p == "X") return IString("x");
        return func_sequence_yao(p);
    };
    IString r;
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        size_t dot = str.findchar('.', start);
        if (dot == IString::npos) return IString("Error");
        r += part(str.substr(start, dot - start));
        r += kDian;
        start = dot + 1;
    }
    r += part(str.substr(start));
    return r;
}

IString Function::func_isbn(const IString& str) {
    IString r, rest;
    // The longer marks are tested first, since they contain "ISBN" as well. The fixed positions
    // below count on the mark standing at the start of the text.
    if (str.find("ISBN-13", 0) != IString::npos || str.find("ISBN-10", 0) != IString::npos) {
        r += kHash;
        r += "ISBN";
        r += func_arabic_to_integer(str.substr(5, 2));
        rest = str.substr(7);
    } else if (str.find("ISBN", 0) != IString::npos) {
        r += kHash;
        r += "ISBN";
        rest = str.substr(4);
    } else {
        rest = str;
    }
    rest = remove_chars(rest, "- \t:");
    // A closing X must come off before the grouping, as func_sequence_yao refuses a character that
    // is not a digit.
    if (!rest.empty() && rest.getposchar(static_cast<size_t>(rest.getlength()) - 1) == 'X') {
        r += func_pause_sequence_yao(rest.substr(0, static_cast<size_t>(rest.getlength()) - 1));
        r += "X";
    } else {
        r += func_pause_sequence_yao(rest);
    }
    return r;
}

namespace {

// Fills the three parts around [start, end); -1 (the text before, nothing else) when no run.
int split_at(const IString& src, int start, int end, IString& back, IString& run, IString& fore) {
    if (start < 0) {
        back = src;
        run = IString();
        fore = IString();
        return -1;
    }
    // back is written while src is still needed for the other two parts, so a caller must not pass
    // the same string for both.
    back = src.substr(0, static_cast<size_t>(start));
    run = src.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
    fore = src.substr(static_cast<size_t>(end));
    return 0;
}

// Length of the character at i: a GBK pair is skipped whole, so runs are ASCII only.
int char_len(const char* s, int i, int len) {
    // A lead byte at the very end counts as one, which keeps the walk inside the text.
    return (static_cast<unsigned char>(s[i]) >= 0x80 && i + 1 < len) ? 2 : 1;
}

template <typename InRun>
int split_run(const IString& src, IString& back, IString& run, IString& fore, InRun in_run) {
    const char* s = src.c_str();
    int len = src.getlength();
    for (int i = 0; i < len; i += char_len(s, i, len)) {
        if (static_cast<unsigned char>(s[i]) >= 0x80 || !in_run(s[i])) continue;
        int e = i;
        while (e < len && static_cast<unsigned char>(s[e]) < 0x80 && in_run(s[e])) ++e;
        return split_at(src, i, e, back, run, fore);
    }
    return split_at(src, -1, -1, back, run, fore);
}

}  // namespace

// Commas inside the first number belong to it: "abc1,234,x" splits into "abc", "1,234" and ",x".
// Later numbers stay in the last part.
int Function::split_str_by_digit(const IString& srcstr, IString& backstr, IString& numstr, IString& forstr) {
    const char* s = srcstr.c_str();
    int len = srcstr.getlength();
    for (int i = 0; i < len; i += char_len(s, i, len)) {
        if (!is_digit(s[i])) continue;
        int e = i;
        while (e < len && (is_digit(s[e]) || s[e] == ',')) ++e;
        while (s[e - 1] == ',') --e;  // a closing comma belongs to the text after
        return split_at(srcstr, i, e, backstr, numstr, forstr);
    }
    return split_at(srcstr, -1, -1, backstr, numstr, forstr);
}

int Function::split_str_by_letter(const IString& srcstr, IString& backstr, IString& letter_str, IString& forstr) {
    return split_run(srcstr, backstr, letter_str, forstr, is_letter);
}

int Function::split_str_by_flag(const IString& srcstr, IString& backstr, IString& numstr, IString& forstr,
                                const IString& flagstr) {
    return split_run(srcstr, backstr, numstr, forstr,
                     [&](char c) { return c != '\0' && flagstr.findchar(c, 0) != IString::npos; });
}

// Looks for a run of digits and flag characters. The counts add up over the runs, and the search
// stops once both kinds have been seen; otherwise the last run is taken. With flag "-", "a12b3-4"
// gives "3-4", and "a12b3" gives "3".
int Function::split_str_by_figit_and_flag(const IString& srcstr, IString& backstr, IString& numstr, IString& forstr,
                                          const IString& flagstr) {
    const char* s = srcstr.c_str();
    int len = srcstr.getlength();
    auto is_flag = [&](char c) {
        return c != '\0' && static_cast<unsigned char>(c) < 0x80 && flagstr.findchar(c, 0) != IString::npos;
    };
    int flags = 0, digits = 0, last_start = -1, last_end = -1;
    for (int i = 0; i < len; i += char_len(s, i, len)) {
        if (!is_digit(s[i]) && !is_flag(s[i])) continue;
        int e = i;
        for (; e < len && (is_digit(s[e]) || is_flag(s[e])); ++e) ++(is_digit(s[e]) ? digits : flags);
        last_start = i;
        last_end = e;
        if (flags > 0 && digits > 0) break;
        i = e - 1;  // the walk goes on after the run (a run holds ASCII only)
    }
    return split_at(srcstr, last_start, last_end, backstr, numstr, forstr);
}

// Returns the byte offset just after the first character that passes maxlen, so the result can be
// up to two bytes more: two-byte characters with maxlen 5 give 6. Text that fits returns its whole
// length.
int Function::split_str_by_length(const IString& str, int maxlen) {
    const char* s = str.c_str();
    int len = str.getlength();
    int i = 0;
    while (i < len) {
        unsigned char a = static_cast<unsigned char>(s[i]);
        // Half a character at the end is left out of the count.
        if (a >= 0x80 && i + 1 == len) return i;
        unsigned char b = a >= 0x80 ? static_cast<unsigned char>(s[i + 1]) : 0;
        // A lead byte without a valid trail byte counts alone.
        i += (a >= 0x80 && b >= 0x40 && b != 0xFF) ? 2 : 1;
        if (i > maxlen) return i;
    }
    return len;
}

}  // namespace etts
