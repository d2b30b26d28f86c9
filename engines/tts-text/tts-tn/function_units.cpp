// Readers of money, car plates, codes, addresses, units, arithmetic, symbols and bus numbers,
// and of coordinates, repeated strings, pinyin notes, Greek letters and English runs.
#include <cstring>
#include <string>

#include "function.h"
#include "function_text.h"

namespace etts {

namespace {

using namespace reading;

const char* const kYuan = "\xD4\xAA";     // 元
const char* const kAt = "\xB0\xAC<py=te0>\xCC\xD8</py>";  // 艾特
const char* const kLing = "\xC1\xE3";     // 零
const char* const kDu = "\xB6\xC8";       // 度
const char* const kDegree = "\xA1\xE3";   // °
const char* const kEnglish = "<punc=english>";
constexpr size_t kTagBytes = 9;  // "<pause=|>"
// At this _txt_data_version func_zhu_yin accepts a syllable without looking it up in PinyinDict.
constexpr int kPlainVersion = 10800;
constexpr int kMaxSyllable = 9;  // a syllable with its tone digit in the reading's slot
constexpr int kMaxPinyinWord = 8;

IString lower(const IString& s) {
    IString r;
    for (int i = 0; i < s.getlength(); ++i) {
        char c = s.getposchar(static_cast<size_t>(i));
        r += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return r;
}

// The first place of mark in s from a character boundary (two-byte characters are stepped
// over whole, so a trail byte never matches), or npos.
size_t find_mark(const IString& s, const char* mark, size_t from = 0) {
    const char* p = s.c_str();
    size_t len = static_cast<size_t>(s.getlength()), n = strlen(mark);
    for (size_t i = from; i < len;) {
        if (i + n <= len && memcmp(p + i, mark, n) == 0) return i;
        i += (static_cast<unsigned char>(p[i]) >= 0x80 && i + 1 < len) ? 2 : 1;
    }
    return IString::npos;
}

}  // namespace

// ---- Money, plates and codes.

IString Function::func_money_de_float(const IString& str) {
    // back receives the text ahead of the number and fore the text behind it: $3.5 gives back "$",
    // num "3.5" and an empty fore. The currency word found for back is spoken after the amount.
    IString back, num, fore;
    if (!dict || split_str_by_figit_and_flag(remove_chars(str, " \t"), back, num, fore, ".") != 0) return refuse();
    char value[MapData::kValueBytes];
    if (!fore.empty() || !dict->Get("money", back.c_str(), value)) return refuse();
    IString r = func_float(num);
    r += value;
    return r;
}

IString Function::func_money_de_int(const IString& str) {
    IString back, num, fore;
    if (!dict || split_str_by_digit(remove_chars(str, " \t"), back, num, fore) != 0) return refuse();
    char value[MapData::kValueBytes];
    if ((!fore.empty() && fore != kYuan) || !dict->Get("money", back.c_str(), value)) return refuse();
    IString r;
    // With 元 written behind the number the currency word stays in front of it; otherwise that word
    // moves behind the number.
    if (fore == kYuan) {
        r = value;
        r += func_arabic_to_integer(num);
        r += kYuan;
    } else {
        r = func_arabic_to_integer(num);
        r += value;
    }
    return r;
}

// A plate is 8 bytes once blanks and dashes are gone: 京A12345 is one two-byte character, a letter
// and five more. The first 3 bytes must be listed in "carno" and are copied as they stand; the
// other five are read.
IString Function::func_car_num_de(const IString& str) {
    IString plate = remove_chars(str, " \t-");
    if (!dict || plate.getlength() != 8) return refuse();
    IString prefix = plate.substr(0, 3);
    // This form of Get gives a negative result for a missing key, while the form with a value
    // buffer reports success.
    if (dict->Get("carno", prefix.c_str()) < 0) return refuse();
    IString r = prefix;
    r += func_sequence_de_no_eng(plate.substr(3));
    return r;
}

IString Function::func_sequence_de_no_eng(const IString& str) {
    IString r;
    const char* s = str.c_str();
    int len = str.getlength();
    // Bytes that are not digits, '/' or '-' are copied one at a time. A two-byte GBK character
    // survives this because its second byte is 0x40 or above, out of reach of those tests.
    for (int i = 0; i < len;) {
        if (is_digit(s[i])) {
            int e = i;
            while (e < len && is_digit(s[e])) ++e;
            r += func_pause_sequence_yao(str.substr(static_cast<size_t>(i), static_cast<size_t>(e - i)));
            i = e;
            continue;
        }
        if (s[i] == '/' || s[i] == '-')
            r += kGang;
        else
            r += s[i];
        ++i;
    }
    return r;
}

IString Function::func_sequence_de(const IString& str) {
    IString text = str;
    size_t dash = text.findchar('-', 0);
    // The first dash becomes a blank, written into the copy so that str stays as it was. Later
    // dashes are dropped at the end of the loop: with its letters read plainly, A-B-C comes out as
    // "A BC".
    if (dash != IString::npos) text.get_buffer()[dash] = ' ';
    const char* s = text.c_str();
    int len = text.getlength();
    IString r;
    // Set by a digit run and cleared by the next English run, which then opens with a kBar pause;
    // letters copied plainly in between leave it set. In MP3player the 3 sets it, and player gets
    // the pause if NoEng3Len does not list it.
    bool eng_pause = false;
    auto english = [&](const IString& run) {
        if (eng_pause) r += kBar;
        r += kEnglish;
        r += run;
        r += "<punc=tnend>";
        eng_pause = false;
    };
    for (int i = 0; i < len;) {
        int le = i;
        while (le < len && is_letter(s[le])) ++le;
        if (le > i) {
            IString run = text.substr(static_cast<size_t>(i), static_cast<size_t>(le - i));
            // Here known means copied without English tags, and the two lists work in opposite
            // ways: three or more letters are plain when NoEng3Len has them, one or two are plain
            // unless Eng2Len has them. Without a dictionary, long runs are English and short ones
            // plain.
            bool known = le - i >= 3 ? dict && dict->Get("NoEng3Len", lower(run).c_str()) >= 0
                                     : !(dict && dict->Get("Eng2Len", lower(run).c_str()) >= 0);
            if (known)
                r += run;
            else
                english(run);
        }
        int de = le;
        while (de < len && is_digit(s[de])) ++de;
        if (de > le) {
            IString groups = func_pause_sequence_yao(text.substr(static_cast<size_t>(le), static_cast<size_t>(de - le)));
            int gl = groups.getlength();
            r += kBlank;
            // Drop the grouped reading's opening and closing pause.
            if (gl >= static_cast<int>(2 * kTagBytes))
                r += groups.substr(kTagBytes, static_cast<size_t>(gl) - 2 * kTagBytes);
            else
                r += groups;
            eng_pause = true;
        }
        if (de >= len) break;
        // A letter right after digits is left for the next turn to collect as a run. Any other
        // byte is used up below, so the loop keeps moving.
        if (is_letter(s[de])) {
            i = de;
            continue;
        }
        if (s[de] != '-') r += s[de];
        i = de + 1;
    }
    return r;
}

IString Function::func_sequence_comma(const IString& str) {
    return read_pieces(str, ',', ",", [this](const IString& p) { return func_pause_sequence_yao(p); }, true);
}

IString Function::func_multi_slash_sequence(const IString& str) {
    return read_pieces(str, '/', "<pause=|>/", [this](const IString& p) { return func_sequence_de(p); }, true);
}

// The reader is chosen per piece: in 1.5/20 the first goes to func_float for its dot, the second
// to func_arabic_to_integer.
IString Function::func_multi_slash_integer(const IString& str) {
    return read_pieces(str, '/', "<pause=|>/", [this](const IString& p) {
        return p.findchar('.', 0) != IString::npos ? func_float(p) : func_arabic_to_integer(p);
    }, true);
}

IString Function::func_url_de(const IString& str) {
    size_t last_dot = str.find_last_of(".");
    IString last = last_dot == IString::npos ? str : str.substr(last_dot + 1);
    bool dots = dict && dict->Get("url_surfix_dict", last.c_str()) >= 0;
    IString r;
    size_t from = 0;
    size_t scheme = str.find("://", 0);
    // The colon is left out and the two slashes become two 杠, so reading resumes three bytes
    // further on.
    if (scheme != IString::npos) {
        r += func_sequence_de_no_eng(str.substr(0, scheme));
        r += kGang;
        r += kGang;
        from = scheme + 3;
        dots = true;
    }
    for (size_t cut; (cut = str.findchar('.', from)) != IString::npos; from = cut + 1) {
        r += func_sequence_de_no_eng(str.substr(from, cut - from));
        r += dots ? kDian : ".";
    }
    r += func_sequence_de_no_eng(str.substr(from));
    // A plain byte search would not do: '@' is 0x40, which can also be the second byte of a GBK
    // character. The first '@' found is replaced by kAt and the whole address is wrapped in tags.
    size_t at = find_mark(r, "@");
    if (at == IString::npos) return r;
    IString wrapped("<punc=tnbegin>");
    wrapped += r.substr(0, at);
    wrapped += kAt;
    wrapped += r.substr(at + 1);
    wrapped += "<punc=tnend>";
    return wrapped;
}

// ---- Units.

namespace {

enum Lookup { kWhole, kPer, kCompound };

// The reading of unit by the lookups in order; false when none yields.
bool unit_phrase(MapData* dict, const IString& unit, const Lookup (&order)[3], IString& out) {
    if (!dict) return false;
    char v1[MapData::kValueBytes], v2[MapData::kValueBytes];
    for (Lookup l : order) {
        if (l == kWhole && dict->Get("EngToChnUnit", unit.c_str(), v1)) {
            out = v1;
            return true;
        }
        if (l == kPer) {
            size_t at = unit.findchar('/', 0);
            if (at == IString::npos) continue;
            IString a = unit.substr(0, at), b = unit.substr(at + 1);
            bool ka = dict->Get("EngToChnUnit", a.c_str(), v1), kb = dict->Get("EngToChnUnit", b.c_str(), v2);
            // One listed side is enough, and the other is kept as written: with km and h listed,
            // km/h joins both words with 每; with just km listed, the h remains.
            if (!ka && !kb) continue;
            out = ka ? IString(v1) : a;
            out += kMei;
            out += kb ? IString(v2) : b;
            return true;
        }
        if (l == kCompound) {
            size_t at = unit.findchar('.', 0);
            if (at == IString::npos) continue;
            // A dotted unit needs both halves listed. As in the other lookups, out is written only
            // on success, so callers can fall back on a string that is still empty.
            if (dict->Get("EngToChnUnit", unit.substr(0, at).c_str(), v1) &&
                dict->Get("EngToChnUnit", unit.substr(at + 1).c_str(), v2)) {
                out = v1;
                out += v2;
                return true;
            }
        }
    }
    return false;
}

// kWholeFirst lets a listed full unit win over its parts; kWholeLast tries the parts around '/' or
// '.' before the full entry.
constexpr Lookup kWholeFirst[3] = {kWhole, kPer, kCompound};
constexpr Lookup kWholeLast[3] = {kPer, kCompound, kWhole};

}  // namespace

// An unlisted unit falls back to the letter and digit reading of func_sequence_de, where
// func_only_eng_unit refuses it.
IString Function::func_eng_unit(const IString& str) {
    IString r;
    return unit_phrase(dict, str, kWholeFirst, r) ? r : func_sequence_de(str);
}

IString Function::func_only_eng_unit(const IString& str) {
    IString r;
    return unit_phrase(dict, str, kWholeFirst, r) ? r : refuse();
}

IString Function::func_bar_int_eng_unit(const IString& str) {
    IString back, num, unit;
    if (split_str_by_figit_and_flag(remove_chars(str, " \t"), back, num, unit, "-") != 0) return refuse();
    size_t dash = num.findchar('-', 0);
    // What stands before the first dash does not enter the result: 3-5kg gives num "3-5" and d
    // "5", so the reading is a dash, a pause, the number 5 and the unit.
    IString d = dash == IString::npos ? num : num.substr(dash + 1);
    IString r("-<pause= >"), phrase;
    if (!unit.empty() && unit_phrase(dict, unit, kWholeLast, phrase)) {
        r += func_arabic_to_integer(d);
        r += phrase;
        return r;
    }
    // Without a known unit the digits are read as a sequence, not as a quantity, and the unit text
    // is kept as written.
    r += func_pause_sequence_yao(d);
    r += unit;
    return r;
}

namespace {

// The run of digits, '.' and '-' and the unit after it; false without a run holding "-".
bool split_range(Function& f, const IString& str, IString& from, IString& to, IString& unit) {
    IString back, num;
    if (f.split_str_by_figit_and_flag(str, back, num, unit, ".-") != 0) return false;
    size_t dash = num.findchar('-', 0);
    if (dash == IString::npos) return false;
    from = num.substr(0, dash);
    to = num.substr(dash + 1);
    return true;
}

}  // namespace

IString Function::func_float_bar_int_eng_unit(const IString& str) {
    IString from, to, unit, phrase;
    // The near end must hold a dot and a unit must follow, while the far end is read as a whole
    // number: 1.5-3kg becomes 1.5, 到, 3 and the unit word.
    if (!split_range(*this, str, from, to, unit) || from.findchar('.', 0) == IString::npos || unit.empty())
        return refuse();
    if (!unit_phrase(dict, unit, kWholeFirst, phrase)) return refuse();
    IString r = func_float(from);
    r += kDao;
    r += func_arabic_to_integer(to);
    r += phrase;
    return r;
}

IString Function::func_float_bar_float_eng_unit(const IString& str) {
    IString from, to, unit, phrase;
    if (!split_range(*this, str, from, to, unit) || from.findchar('.', 0) == IString::npos) return refuse();
    IString r;
    if (!unit.empty() && unit_phrase(dict, unit, kWholeFirst, phrase)) {
        r = func_float(from);
        r += kDao;
        r += func_float(to);
        r += phrase;
        return r;
    }
    // The same shape can be a span of dates, as in 5.1-5.7. It is read that way only after no unit
    // phrase matched and holds_listed_word accepted the text for DateWord.
    if (!holds_listed_word("DateWord", str)) return refuse();
    r = func_month_day(from);
    r += kDao;
    r += func_month_day(to);
    return r;
}

// ---- Arithmetic, symbols and bus numbers.

IString Function::func_math(const IString& str) {
    IString text = str, r;
    // Only a sign at the very start becomes 负 or 正: in -3-2 the first dash reads 负 and the second
    // 减.
    if (text.getposchar(0) == '-' || text.getposchar(0) == '+') {
        r += text.getposchar(0) == '-' ? "\xB8\xBA<pause= >" : "\xD5\xFD<pause= >";  // 负 正
        text = text.substr(1);
    }
    const char* s = text.c_str();
    int len = text.getlength();
    for (int i = 0; i < len;) {
        int e = i;
        while (e < len && (is_digit(s[e]) || s[e] == '.')) ++e;
        IString piece;
        // piece holds a number and the operator behind it, and joins r at the end of the turn.
        // This lets the percent case put its words into r ahead of the number: 50% becomes 百分之,
        // then 五十.
        if (e > i) {
            IString run = text.substr(static_cast<size_t>(i), static_cast<size_t>(e - i));
            piece = run.findchar('.', 0) != IString::npos ? func_float(run) : func_arabic_to_integer(run);
            piece += kBar;
        }
        if (e < len) {
            switch (s[e]) {
                case '+': piece += "\xBC\xD3<pause=|>"; break;                  // 加
                case '-': piece += "\xBC\xF5<pause=|>"; break;                  // 减
                case '*': case 'x': case 'X': piece += "\xB3\xCB\xD2\xD4<pause=|>"; break;  // 乘以
                case '/': piece += "\xB3\xFD\xD2\xD4<pause=|>"; break;          // 除以
                case '=': piece += "\xB5\xC8\xD3\xDA<pause=|>"; break;          // 等于
                case '>': piece += "\xB4\xF3\xD3\xDA<pause=|>"; break;          // 大于
                case '<': piece += "\xD0\xA1\xD3\xDA<pause=|>"; break;          // 小于
                case '%':
                    // A digit behind '%' makes it an operator between two numbers, as in 7%2;
                    // otherwise it is a percent sign.
                    if (e + 1 < len && is_digit(s[e + 1]))
                        piece += "\xD5\xFB\xB3\xFD<pause=|>";  // 整除
                    else
                        r += "\xB0\xD9\xB7\xD6\xD6\xAE<pause= >";  // 百分之, read before its number
                    break;
                default: piece += s[e]; break;
            }
        }
        r += piece;
        i = e + 1;
    }
    return r;
}

// Digits are read one by one without grouping, as in *100#, and a dash becomes a pause instead of
// a word.
IString Function::func_digit_and_symbol(const IString& str) {
    if (!dict) return refuse();
    IString r;
    for (int i = 0; i < str.getlength(); ++i) {
        char c = str.getposchar(static_cast<size_t>(i));
        if (is_digit(c)) r += dict->number_arabic2ch_yao[c - '0'];
        else if (c == '#') r += "\xBE\xAE";        // 井
        else if (c == '*') r += "\xD0\xC7";        // 星
        else if (c == '+') r += "\xBC\xD3";        // 加
        else if (c == '=') r += "\xB5\xC8\xD3\xDA";  // 等于
        else if (c == '-') r += "<pause=#>";
        else r += c;
    }
    return r;
}

IString Function::func_bus_num(const IString& str) {
    auto piece = [this](const IString& p) {
        // One or two digits are read as a number, longer pieces digit by digit: 12 is 十二, while
        // 365 is three separate digits.
        return p.getlength() > 2 ? func_sequence_yao(p) : func_arabic_to_integer(p);
    };
    // A dot wins over a dash, so when both occur the dashes stay inside the pieces.
    char sep = str.findchar('.', 0) != IString::npos ? '.' : str.findchar('-', 0) != IString::npos ? '-' : '\0';
    if (!sep) return piece(str);
    return read_pieces(str, sep, kHash, piece, true);
}

// ---- Coordinates, repeated strings, pinyin and letters.

IString Function::func_location(const IString& str) {
    // Works from left to right, cutting off each part as it is read: 39°05'30" gives 39 and 度,
    // then 05 and 分, then 30 and 秒. Without a degree sign the text is refused; minutes and seconds
    // may be absent.
    size_t deg = find_mark(str, kDegree);
    if (deg == IString::npos) return refuse();
    IString d = str.substr(0, deg);
    IString r;
    // Two degrees take 两 instead of the number reading; minutes and seconds go through value,
    // which has no such case.
    if (d == "00" || d == "0")
        r = kLing;
    else if (d == "02" || d == "2")
        r = kLiang;
    else
        r = d.findchar('.', 0) != IString::npos ? func_float(d) : func_arabic_to_integer(d);
    r += kDu;
    auto value = [this](const IString& v) {
        if (v == "00" || v == "0") return IString(kLing);
        // A leading zero is spoken in minutes and seconds: 05 gives 零 and then the number.
        if (v.getposchar(0) == '0') return IString(kLing) + func_arabic_to_integer(v);
        return v.findchar('.', 0) != IString::npos ? func_float(v) : func_arabic_to_integer(v);
    };
    IString rest = str.substr(deg + 2);
    // The first mark of the first kind found, its place and length.
    auto first_of = [&](const char* const (&marks)[3], size_t& at, size_t& n) {
        // Marks are tried in array order, not by their position in rest; at and n are meant for
        // use only when the result is true.
        for (const char* m : marks) {
            at = find_mark(rest, m);
            if (at != IString::npos) {
                n = strlen(m);
                return true;
            }
        }
        return false;
    };
    const char* const minute_marks[3] = {"'", "\xA1\xAF", "\xA1\xE4"};  // ' ’ ′
    const char* const second_marks[3] = {"\"", "\xA1\xB1", "\xA1\xA8"};  // " ” 〃
    size_t at = 0, n = 0;
    if (first_of(minute_marks, at, n)) {
        r += value(rest.substr(0, at));
        r += kFen;
        rest = rest.substr(at + n);
    }
    if (first_of(second_marks, at, n)) {
        r += value(rest.substr(0, at));
        r += kMiao;
    }
    return r;
}

IString Function::func_555(const IString& str) {
    // One syllable serves the entire string, picked in the order 5, x, *: both 555 and 5xx give 呜
    // three times. An empty string finds no syllable and is refused, as is one with other
    // characters.
    const char* syllable = str.findchar('5', 0) != IString::npos   ? "\xCE\xD8"   // 呜
                           : str.findchar('x', 0) != IString::npos ? "\xC4\xB3"   // 某
                           : str.findchar('*', 0) != IString::npos ? "\xD0\xC7"   // 星
                                                                   : nullptr;
    if (!syllable || str.find_first_not_of("5x*", 0) != IString::npos) return refuse();
    IString r;
    for (int i = 0; i < str.getlength(); ++i) r += syllable;
    return r;
}

IString Function::func_zhu_yin(const IString& str) {
    IString text = remove_chars(str, " \t");
    // The text must open with a two-byte character, known by its high first byte. The rest is its
    // pinyin note, with or without brackets, as in 好(hǎo).
    if (!dict || text.getlength() < 2 || static_cast<unsigned char>(text.getposchar(0)) < 0x80) return refuse();
    IString ch = text.substr(0, 2), note = text.substr(2);
    if (note.getposchar(0) == '(') note = note.substr(1);
    if (note.getlength() > 0 && note.getposchar(static_cast<size_t>(note.getlength() - 1)) == ')')
        note = note.substr(0, static_cast<size_t>(note.getlength() - 1));
    // s gathers the letters and tone the digit, which goes last although pinyin marks it on a
    // vowel inside the syllable: with ǎ listed as a3, hǎo gives hao, then 3. A note such as hao3
    // brings its own digit and leaves tone empty.
    std::string s, tone;
    const char* p = note.c_str();
    int len = note.getlength();
    for (int i = 0; i < len;) {
        char c = p[i];
        if ((c >= 'a' && c <= 'z') || is_digit(c)) {
            s += c;
            ++i;
            continue;
        }
        // The marked pinyin vowels have the lead byte 0xA8 in GBK; any other byte that is no
        // lower-case letter or digit ends the note.
        if (static_cast<unsigned char>(c) != 0xA8 || i + 1 >= len) break;
        std::string v(p + i, 2), key = v;
        static const char* const kURow[] = {"\xA8\xB5", "\xA8\xB6", "\xA8\xB7", "\xA8\xB8", "\xA8\xB9"};  // ǖ ǘ ǚ ǜ ü
        bool u_row = false;
        for (const char* u : kURow) u_row |= v == u;
        // After l or n, a vowel of the ü row is looked up together with its consonant, which is
        // then taken back from s because the entry supplies it: with lǜ listed as lv4, s goes from
        // "l" to empty to "lv".
        if (u_row && i > 0 && (p[i - 1] == 'l' || p[i - 1] == 'n') && !s.empty() && s.back() == p[i - 1]) {
            key = std::string(1, p[i - 1]) + v;
            s.pop_back();
        }
        char value[MapData::kValueBytes];
        // An empty value is refused as well, since vn - 1 below would wrap around.
        if (!dict->Get("ChTone", key.c_str(), value) || !value[0]) return refuse();
        size_t vn = strlen(value);
        s.append(value, vn - 1);
        tone.assign(1, value[vn - 1]);
        i += 2;
    }
    s += tone;
    // The note must end in a tone from 1 to 5, so a bare hao is refused, and it may hold at most 8
    // characters before that digit.
    if (s.empty() || s.back() < '1' || s.back() > '5' || static_cast<int>(s.size()) > kMaxSyllable) return refuse();
    if (_txt_data_version != kPlainVersion && dict->Get("PinyinDict", s.substr(0, s.size() - 1).c_str()) < 0)
        return refuse();
    IString r("<py=");
    r += s.c_str();
    r += ">";
    r += ch;
    r += "</py>";
    return r;
}

IString Function::func_eng_vantoro(const IString& str) {
    IString word = lower(remove_chars(str, " \t"));
    int len = word.getlength();
    if (!dict || len >= 13 || len == 0) return refuse();
    // One syllable note per part, always tone 3, over a placeholder character.
    auto note = [](const IString& syllable) {
        IString r("<py=");
        r += syllable;
        r += "3>\xE1\x9B</py>";  // 釠
        return r;
    };
    if (dict->Get("PinyinDict", word.c_str()) >= 0) return len > kMaxPinyinWord ? refuse() : note(word);
    // From 7 letters on, the bounds keep both parts within 6: 7 letters try k from 1 to 6, 12
    // letters only k = 6, and 13 would leave no cut, which agrees with the limit above. Shorter
    // words try every cut.
    int from = len >= 7 ? len - 6 : 1, to = len >= 7 ? 6 : len - 1;
    for (int k = from; k <= to; ++k) {
        IString a = word.substr(0, static_cast<size_t>(k)), b = word.substr(static_cast<size_t>(k));
        if (a.getlength() > kMaxPinyinWord || b.getlength() > kMaxPinyinWord) continue;
        // The first cut that works wins, so a short first part is preferred: with fan, gan, fang
        // and an listed, fangan becomes fan and gan, as k = 3 comes before k = 4.
        if (dict->Get("PinyinDict", a.c_str()) >= 0 && dict->Get("PinyinDict", b.c_str()) >= 0) {
            return note(a) + note(b);
        }
    }
    return refuse();
}

IString Function::func_greek_letter(const IString& str) {
    char value[MapData::kValueBytes];
    if (!dict || !dict->Get("GreekLetter", str.c_str(), value)) return refuse();
    IString r(kEnglish);
    r += value;
    return r;
}

// Judges the word by its letters, its length and the character behind it; PostagHandle is not
// consulted. The result holds the word alone, without the text around it.
IString Function::func_eng_context_postag(void* PostagHandle, const IString& str) {
    (void)PostagHandle;
    IString back, word, fore;
    if (split_str_by_letter(str, back, word, fore) != 0) return refuse();
    IString low = lower(word);
    bool english;
    // A lone a before a blank is the English article; other single letters are plain. Two letters
    // are English only when Eng2Len lists them, with capital IS kept plain, and longer words are
    // English unless NoEng3Len lists them.
    if (!fore.empty() && low == "a" && fore.getposchar(0) == ' ')
        english = true;
    else if (word.getlength() == 1)
        english = false;
    else if (word.getlength() == 2)
        english = word != "IS" && dict && dict->Get("Eng2Len", low.c_str()) >= 0;
    else
        english = !(dict && dict->Get("NoEng3Len", low.c_str()) >= 0);
    if (!english) return word;
    IString r(kEnglish);
    r += word;
    return r;
}

}  // namespace etts
