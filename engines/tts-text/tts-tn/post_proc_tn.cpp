/*
 * Cuts the next segment off a text of two-byte and ASCII characters, spells letters as
 * pinyin-tagged readings and strips characters the analyser has no index for. tn_text_normalize
 * walks the text with one Cut, whose helpers append to its bounded Out and move rd past what they
 * took; the unread rest goes to szSenNext. ReplaceLetterWord copies closed tags whole and sends
 * each run of letters through LetterToChinese, whose tags DeleteNonDict can thin out item by item.
 * GetOrgLen separately measures a tagged line. The bool methods return false when an output would
 * overflow, and the result is then incomplete.
 */
#include "post_proc_tn.h"

#include <cstdlib>
#include <cstring>

#include "map_data.h"
#include "mem_stack.h"
#include "tn_predict.h"
#include "tts_output.h"
#include "tts_text.h"

namespace {

// Sentence and clause marks: 。；！？：、．，
const char* const kEndSymChn[] = {
    "\xA1\xA3", "\xA3\xBB", "\xA3\xA1", "\xA3\xBF", "\xA3\xBA", "\xA1\xA2", "\xA3\xAE", "\xA3\xAC",
};
// Paired and other marks: ·“”〔〕〈〉《》‘’（）【】「」『』—－…＼［］｛｝
const char* const kMarks[] = {
    "\xA1\xA4", "\xA1\xB0", "\xA1\xB1", "\xA1\xB2", "\xA1\xB3", "\xA1\xB4", "\xA1\xB5", "\xA1\xB6", "\xA1\xB7",
    "\xA1\xAE", "\xA1\xAF", "\xA3\xA8", "\xA3\xA9", "\xA1\xBE", "\xA1\xBF", "\xA1\xB8", "\xA1\xB9", "\xA1\xBA",
    "\xA1\xBB", "\xA1\xAA", "\xA3\xAD", "\xA1\xAD", "\xA3\xDC", "\xA3\xDB", "\xA3\xDD", "\xA3\xFB", "\xA3\xFD",
};
// Other symbols: ＠＃＾＆＊＿◎※─━–―§　☆★○●◇◆□■△▲∴¤〖〗→｜＂｀＇
const char* const kOtherSym[] = {
    "\xA3\xC0", "\xA3\xA3", "\xA3\xDE", "\xA3\xA6", "\xA3\xAA", "\xA3\xDF", "\xA1\xF2", "\xA1\xF9", "\xA9\xA4",
    "\xA9\xA5", "\xA8" "C",  "\xA8" "D",  "\xA1\xEC", "\xA1\xA1", "\xA1\xEE", "\xA1\xEF", "\xA1\xF0", "\xA1\xF1",
    "\xA1\xF3", "\xA1\xF4", "\xA1\xF5", "\xA1\xF6", "\xA1\xF7", "\xA1\xF8", "\xA1\xE0", "\xA1\xE8", "\xA1\xBC",
    "\xA1\xBD", "\xA1\xFA", "\xA3\xFC", "\xA3\xA2", "\xA3\xE0", "\xA3\xA7",
};
// List marks in six groups of ten: ⑴-⑽ ①-⑩ ⒈-⒑ ㈠-㈩ Ⅰ-Ⅹ ⅰ-ⅹ
const char* const kListMarks10[] = {
    "\xA2\xC5", "\xA2\xC6", "\xA2\xC7", "\xA2\xC8", "\xA2\xC9", "\xA2\xCA", "\xA2\xCB", "\xA2\xCC", "\xA2\xCD", "\xA2\xCE",
    "\xA2\xD9", "\xA2\xDA", "\xA2\xDB", "\xA2\xDC", "\xA2\xDD", "\xA2\xDE", "\xA2\xDF", "\xA2\xE0", "\xA2\xE1", "\xA2\xE2",
    "\xA2\xB1", "\xA2\xB2", "\xA2\xB3", "\xA2\xB4", "\xA2\xB5", "\xA2\xB6", "\xA2\xB7", "\xA2\xB8", "\xA2\xB9", "\xA2\xBA",
    "\xA2\xE5", "\xA2\xE6", "\xA2\xE7", "\xA2\xE8", "\xA2\xE9", "\xA2\xEA", "\xA2\xEB", "\xA2\xEC", "\xA2\xED", "\xA2\xEE",
    "\xA2\xF1", "\xA2\xF2", "\xA2\xF3", "\xA2\xF4", "\xA2\xF5", "\xA2\xF6", "\xA2\xF7", "\xA2\xF8", "\xA2\xF9", "\xA2\xFA",
    "\xA2\xA1", "\xA2\xA2", "\xA2\xA3", "\xA2\xA4", "\xA2\xA5", "\xA2\xA6", "\xA2\xA7", "\xA2\xA8", "\xA2\xA9", "\xA2\xAA",
};
// List marks eleven to twenty: ⑾-⒇ ⒒-⒛
const char* const kListMarks20[] = {
    "\xA2\xCF", "\xA2\xD0", "\xA2\xD1", "\xA2\xD2", "\xA2\xD3", "\xA2\xD4", "\xA2\xD5", "\xA2\xD6", "\xA2\xD7", "\xA2\xD8",
    "\xA2\xBB", "\xA2\xBC", "\xA2\xBD", "\xA2\xBE", "\xA2\xBF", "\xA2\xC0", "\xA2\xC1", "\xA2\xC2", "\xA2\xC3", "\xA2\xC4",
};
// 一 to 十, then 十一 to 二十
const char* const kListReadings[] = {
    "\xD2\xBB", "\xB6\xFE", "\xC8\xFD", "\xCB\xC4", "\xCE\xE5", "\xC1\xF9", "\xC6\xDF", "\xB0\xCB", "\xBE\xC5", "\xCA\xAE",
    "\xCA\xAE\xD2\xBB", "\xCA\xAE\xB6\xFE", "\xCA\xAE\xC8\xFD", "\xCA\xAE\xCB\xC4", "\xCA\xAE\xCE\xE5",
    "\xCA\xAE\xC1\xF9", "\xCA\xAE\xC6\xDF", "\xCA\xAE\xB0\xCB", "\xCA\xAE\xBE\xC5", "\xB6\xFE\xCA\xAE",
};
// 零 一 二 三 四 五 六 七 八 九, the digit readings of the dictionaries
const char* const kDigitReadings[] = {
    "\xC1\xE3", "\xD2\xBB", "\xB6\xFE", "\xC8\xFD", "\xCB\xC4", "\xCE\xE5", "\xC1\xF9", "\xC6\xDF", "\xB0\xCB", "\xBE\xC5",
};
const char kHao[] = "\xBA\xC5";          // 号
const char kJing[] = "\xBE\xAE";         // 井
const char kJian[] = "\xBC\xFC";         // 键
const char kXiaoYu[] = "\xD0\xA1\xD3\xDA";  // 小于
// ProcessEndSymENG switches on the character, not on its place here, so the order is free; a mark
// added without a case of its own would be written as a comma.
const char kEndSymEng[] = ".;!?:,";
// Size of the keep array on DeleteNonDict's stack. A pinyin tag with more characters takes the
// character-by-character path instead.
constexpr int kMaxPyItems = 1024;

#define N_OF(a) static_cast<int>(sizeof(a) / sizeof((a)[0]))

// A '*' means no reading in that tone. W and X hold several characters joined by '&', and their
// base already carries the tones of the items before the last, so one digit appended to
// wla1/wlb5/wlc completes three items for three characters.
struct LetterReading {
    const char* t1;
    const char* t5;
    const char* t4;
    const char* base;
};
// LtoCMap: readings for tone 1, the neutral tone and tone 4, and the pinyin base.
const LetterReading LtoCMap[26] = {
    {"\xDA\xC0", "*", "\xDA\xC0", "al"},                          // A: 诶 * 诶
    {"\xB1\xC6", "*", "\xB1\xD8", "bl"},                          // B: 逼 * 必
    {"\xCB\xBC", "*", "\xCB\xC4", "cl"},                          // C: 思 * 四
    {"\xB5\xCE", "*", "\xB5\xDA", "dl"},                          // D: 滴 * 第
    {"\xD2\xBB", "*", "\xD2\xD7", "el"},                          // E: 一 * 易
    {"\xB0\xA7", "\xB0\xA4", "\xB0\xAE", "fl"},                   // F: 哀 挨 爱
    {"\xBB\xFA", "*", "\xBC\xC4", "gl"},                          // G: 机 * 寄
    {"\xDA\xC0", "\xDA\xC0", "\xDA\xC0", "hl"},                   // H: 诶 诶 诶
    {"\xB0\xA4", "*", "\xB0\xAE", "il"},                          // I: 挨 * 爱
    {"\xBB\xFA", "*", "\xBC\xC4", "jl"},                          // J: 机 * 寄
    {"\xBF\xC6", "*", "\xBF\xCB", "kl"},                          // K: 科 * 克
    {"\xB0\xA7", "\xB0\xA4", "\xB0\xAE", "ll"},                   // L: 哀 挨 爱
    {"\xB0\xA7", "\xB0\xA4", "\xB0\xAE", "ml"},                   // M: 哀 挨 爱
    {"\xB6\xF7", "*", "\xDE\xF4", "nl"},                          // N: 恩 * 摁
    {"\xC5\xB7", "*", "\xC5\xBD", "ol"},                          // O: 欧 * 沤
    {"\xC5\xFA", "*", "\xC6\xA8", "pl"},                          // P: 批 * 屁
    {"\xD3\xC5", "*", "\xD3\xD6", "ql"},                          // Q: 优 * 又
    {"\xB0\xA2", "*", "\xB0\xA1", "rl"},                          // R: 阿 * 啊
    {"\xB0\xA7", "\xB0\xA4", "\xB0\xAE", "sl"},                   // S: 哀 挨 爱
    {"\xCC\xDF", "*", "\xCC\xE6", "tl"},                          // T: 踢 * 替
    {"\xD3\xC5", "*", "\xD3\xD6", "ul"},                          // U: 优 * 又
    {"\xCD\xFE", "*", "\xCE\xB4", "vl"},                          // V: 威 * 未
    {"\xB4\xEE&\xB2\xBB&\xC1\xEF", "\xB4\xEE&\xB2\xBB&\xC1\xEF",  // W: 搭&不&溜 搭&不&溜 大&不&溜
     "\xB4\xF3&\xB2\xBB&\xC1\xEF", "wla1/wlb5/wlc"},
    {"\xB0\xA7&\xBF\xCB", "\xB0\xA7&\xBF\xCB", "\xB0\xA7&\xBF\xCB", "xla2/xlb"},  // X: 哀&克 ×3
    {"\xCD\xE1", "*", "\xCD\xE2", "yl"},                          // Y: 歪 * 外
    {"\xDA\xC0", "*", "\xDA\xC0", "zl"},                          // Z: 诶 * 诶
};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The cast matters where char is signed: 0xA1 would be negative there and fail the comparison.
bool high(char c) { return static_cast<unsigned char>(c) >= 0x80; }
// The first byte is the high one, so A1 then A3 gives 0xA1A3. Both bytes are read, so the caller
// must know that there are two.
unsigned short code_at(const char* p) {
    return static_cast<unsigned short>(static_cast<unsigned char>(p[0]) << 8 | static_cast<unsigned char>(p[1]));
}
bool starts(const char* p, const char* s) { return strncmp(p, s, strlen(s)) == 0; }
// Must agree with LtoCMap, where W is read with three characters and X with two, or the syllable
// limit would count wrongly.
int letter_syllables(char c) {
    return (c == 'W' || c == 'w') ? 3 : (c == 'X' || c == 'x') ? 2 : 1;
}

// A bounded output: once a write does not fit (terminator included) it stays failed.
struct Out {
    char* buf;
    int cap;
    int len = 0;
    bool overflow = false;
    Out(char* b, int c) : buf(b), cap(c) { buf[0] = '\0'; }
    bool put(const char* s, int n) {
        // Equality is refused because the terminator needs a byte: with cap 8 and len 5, two more
        // bytes fit and three do not. A refused write leaves the buffer terminated after the last
        // write that fit.
        if (overflow || n < 0 || len + n >= cap) {
            overflow = true;
            return false;
        }
        memcpy(buf + len, s, static_cast<size_t>(n));
        len += n;
        buf[len] = '\0';
        return true;
    }
    bool put(const char* s) { return put(s, static_cast<int>(strlen(s))); }
    bool put(char c) { return put(&c, 1); }
    char last() const { return len > 0 ? buf[len - 1] : '\0'; }
};

// State of one segment cut.
struct Cut {
    const char* start;
    const char* rd;
    Out out;
    // Set by a sentence mark or line end and cleared before each character; it ends the segment
    // only once bHasWd is set.
    bool stop = false;
    bool c_english_stop = false;
    // Set by ordinary characters only; marks, list marks and tags leave it alone.
    bool bHasWd = false;
    bool flag_kongge = false;   // the character just before wrote a remembered blank mark
    int cur_kongge_target = 0;  // where that mark stands
    bool prev_dbcs = false;     // the character just before was a two-byte character
    // Running count of spoken characters. The limit test skips an empty output, so an item too
    // long on its own is still taken and the cut cannot stall on it.
    int syllables = 0;
    int letters = 0;
    Cut(const char* s, char* target) : start(s), rd(s), out(target, PostProcTN::kTargetBytes) {}

    // True when adding n syllables would take the segment past what the analyser takes.
    bool too_many(int n) const { return out.len > 0 && syllables + n > PostProcTN::kMaxSyllables; }
    // Counts back from the end of the output, so a tag or pause mark written in between starts a
    // new run. It gives up one past kMaxLetterRun, since the caller only asks whether the limit is
    // reached.
    int letter_run() const {
        int n = 0;
        for (int i = out.len - 1; i >= 0 && is_letter(out.buf[i]) && n <= PostProcTN::kMaxLetterRun; --i) ++n;
        return n;
    }
    void trim_blanks() {
        while (out.len > 0 && out.buf[out.len - 1] == ' ') out.buf[--out.len] = '\0';
    }
};

// idx is the one-based place in kEndSymChn, so the cases depend on that table's order: 1 and 7 are
// 。 and ．, which both ask for the end of the segment, while ：、， write a pause and go on.
void ProcessEndSymCHN(Cut& c, int idx) {
    switch (idx) {
        case 1: case 7: c.out.put("<punc=ju>"); c.stop = true; break;
        case 2: c.out.put("<punc=fen>"); c.stop = true; break;
        case 3: c.out.put("<punc=tan>"); c.stop = true; break;
        case 4: c.out.put("<punc=wen>"); c.stop = true; break;
        case 5:
            // Removes only real blanks from the output, such as the one written for ·; a source
            // blank has already become '#' or '|' and stays. The loop below swallows blanks after
            // the colon: with the colon at 0, a blank at 2 and a letter at 3, rd moves to 1 and
            // the final step of 2 lands on the letter.
            c.trim_blanks();
            while (c.rd[2] == ' ') ++c.rd;
            c.out.put("#<punc=mao>");
            break;
        case 6: c.out.put("#<punc=dun>"); break;
        default: c.out.put("#<punc=dou>"); break;
    }
    c.rd += 2;
}

// One-byte counterpart, with a final step of 1. A '.' asks for the end of the segment whatever
// stands beside it, digits included.
void ProcessEndSymENG(Cut& c, char ch) {
    switch (ch) {
        case '.': c.out.put("<punc=ju>"); c.stop = true; break;
        case ';': c.out.put("<punc=fen>"); c.stop = true; break;
        case '!': c.out.put("<punc=tan>"); c.stop = true; break;
        case '?': c.out.put("<punc=wen>"); c.stop = true; break;
        case ':':
            c.trim_blanks();
            while (c.rd[1] == ' ') ++c.rd;
            c.out.put("#<punc=mao>");
            break;
        default: c.out.put("#<punc=dou>"); break;
    }
    c.rd += 1;
}

void ProcessMark(Cut& c, int idx) {
    // Parallel to kMarks: entry idx - 1 is what the mark at that place writes, so an insertion in
    // one table needs the same in the other.
    static const char* const kWrite[27] = {
        " ",                                                               // ·
        "<punc=zuoyin>", "<punc=youyin>",                                  // “ ”
        "|<punc=zuokuo>", "|<punc=youkuo>",                                // 〔 〕
        "|<punc=zuoyin>", "|<punc=youyin>", "|<punc=zuoyin>", "|<punc=youyin>",  // 〈 〉 《 》
        "<punc=zuoyin>", "<punc=youyin>",                                  // ‘ ’
        "|<punc=zuokuo>", "|<punc=youkuo>",                                // （ ）
        "<punc=zuoyin>", "<punc=youyin>", "<punc=zuoyin>", "<punc=youyin>",  // 【 】 「 」
        "<punc=zuoyin>", "<punc=youyin>",                                  // 『 』
        "|<punc=pozhe>", "|<punc=pozhe>",                                  // — －
        "#<punc=shenglue>",                                                // …
        "|",                                                               // ＼
        "|<punc=zuokuo>", "|<punc=youkuo>", "|<punc=zuokuo>", "|<punc=youkuo>",  // ［ ］ ｛ ｝
    };
    c.out.put(kWrite[idx - 1]);
    c.rd += 2;
}

void ProcessOtherSymCHN(Cut& c, int idx) {
    const char* after = c.rd + 2;
    if (c.out.len > 0) {
        // Tested before the readings of ＃, so 3＃5 gives 3-5. At the start of the output a symbol
        // writes nothing.
        if (is_digit(*after)) {
            c.out.put('-');
        } else if (idx == 2) {  // ＃
            // After a digit ＃ is read 号, as in 3＃楼. Otherwise it is read 井 if 键 occurs anywhere in
            // the text still unread, and writes nothing if not.
            if (is_digit(c.out.last())) {
                c.out.put(kHao);
                ++c.syllables;
            } else if (strstr(c.rd, kJian)) {
                c.out.put(kJing);
                ++c.syllables;
            }
        } else {
            c.out.put('|');
        }
    }
    c.rd += 2;
}

// A '<' in the text. Returns false when the segment must end before it.
bool process_less_than_eng(Cut& c) {
    static const char* const kPauseTags[] = {"<pause=#>", "<pause=|>", "<pause= >", "<pause=&>", "<pause=+>", "<pause=*>"};
    static const char* const kKept[] = {"<silratio=130>", "<punc=tnbegin>", "<punc=tnend>", "<punc=POIB>", "<punc=POIE>"};
    static const char* const kDropped[] = {"<punc=PLB>", "<punc=PLE>", "<punc=DHB>", "<punc=DHE>"};
    const char* p = c.rd;
    for (const char* t : kPauseTags)
        if (starts(p, t)) {
            // Index 7 is the character after the equals sign, which is the pause mark itself.
            c.out.put(t[7]);
            c.rd += strlen(t);
            return true;
        }
    for (const char* t : kKept)
        if (starts(p, t)) {
            c.out.put(t);
            c.rd += strlen(t);
            return true;
        }
    for (const char* t : kDropped)
        if (starts(p, t)) {
            c.rd += strlen(t);
            return true;
        }
    if (starts(p, "<punc=english>")) {
        // rd stays where it is, so this tag heads szSenNext. c_english_stop ends the segment even
        // when no word has been seen.
        c.stop = true;
        c.c_english_stop = true;
        return true;
    }
    const char* end = nullptr;
    if (starts(p, "<py=")) {
        const char* close = strstr(p, "</py>");
        if (close) end = close + 5;
    } else if (starts(p, "<orgLen=")) {
        const char* close = strchr(p, '>');
        if (close) end = close + 1;
    }
    if (end) {
        int syl = 0;
        // Counts the two-byte characters inside the tag, stepping over both bytes; an ASCII pinyin
        // value adds nothing.
        for (const char* q = p; q < end; ++q)
            if (high(*q) && q + 1 < end) {
                ++syl;
                ++q;
            }
        // The tag is taken whole or left whole for the next segment, since a cut inside it would
        // part the opening from its close.
        if (c.too_many(syl)) return false;
        c.out.put(p, static_cast<int>(end - p));
        c.syllables += syl;
        c.rd = end;
        return true;
    }
    // A '<' that opens no tag of the normaliser; an unclosed pinyin or length tag too.
    c.out.put("<punc=zuoshu>");
    c.rd += 1;
    return true;
}

}  // namespace

// Returns a one-based place and 0 for none, so callers can use the result as a condition and must
// subtract 1 to index a table. Each entry needs two bytes, as code_at reads both.
int PostProcTN::IsInWordList(unsigned short uCurCode, const char* const* szWordList, int count) {
    if (!szWordList) return 0;
    for (int i = 0; i < count; ++i)
        if (szWordList[i] && code_at(szWordList[i]) == uCurCode) return i + 1;
    return 0;
}

int PostProcTN::IsInWordList(char cChar, const char* szString) {
    // For a zero character strchr would find the terminator and report a place, hence the test.
    if (!szString || !cChar) return 0;
    const char* p = strchr(szString, cChar);
    return p ? static_cast<int>(p - szString) + 1 : 0;
}

// False for a null argument, and also, with szSenNext left empty, when the segment or the rest
// does not fit its buffer. szSenNext is cleared before the source is read, so the two must not
// share memory.
bool PostProcTN::tn_text_normalize(char* szSourceText, char* szTargetText, char* szSenNext) {
    if (!szSourceText || !szTargetText || !szSenNext) return false;
    szSenNext[0] = '\0';
    Cut c(szSourceText, szTargetText);
    while (*c.rd && !c.out.overflow) {
        c.stop = false;
        const char* p = c.rd;
        bool kongge = c.flag_kongge;
        bool was_tag = false;
        bool dbcs = false;
        bool cut_before = false;
        bool set_kongge = false;
        // A first byte with no second goes to the one-byte branch and is copied alone, so code_at
        // does not read past the end.
        if (high(p[0]) && p[1]) {
            dbcs = true;
            unsigned short code = code_at(p);
            int idx;
            // The mark tables come before the syllable limit because a mark costs no syllable: 。
            // can still close a full segment instead of opening the next one.
            if ((idx = IsInWordList(code, kEndSymChn, N_OF(kEndSymChn)))) {
                ProcessEndSymCHN(c, idx);
            } else if ((idx = IsInWordList(code, kMarks, N_OF(kMarks)))) {
                ProcessMark(c, idx);
            } else if ((idx = IsInWordList(code, kOtherSym, N_OF(kOtherSym)))) {
                ProcessOtherSymCHN(c, idx);
            } else if ((idx = IsInWordList(code, kListMarks10, N_OF(kListMarks10)))) {
                // Each group of ten restarts the readings: place 23 gives (23 - 1) % 10 = 2, which
                // is 三 for ⒊.
                const char* r = kListReadings[(idx - 1) % 10];
                if (c.too_many(1)) { cut_before = true; } else {
                    c.out.put('|'); c.out.put(r); c.out.put('|');
                    c.syllables += 1;
                    c.rd += 2;
                }
            } else if ((idx = IsInWordList(code, kListMarks20, N_OF(kListMarks20)))) {
                // Starts ten entries on, at 十一: place 12 gives 10 + 1 = 11, which is 十二. These
                // readings have two characters each, hence two syllables.
                const char* r = kListReadings[10 + (idx - 1) % 10];
                if (c.too_many(2)) { cut_before = true; } else {
                    c.out.put('|'); c.out.put(r); c.out.put('|');
                    c.syllables += 2;
                    c.rd += 2;
                }
            } else if (c.too_many(1)) {
                cut_before = true;
            } else {
                c.out.put(p, 2);
                c.syllables += 1;
                c.bHasWd = true;
                c.rd += 2;
            }
        } else {
            char ch = p[0];
            if (IsInWordList(ch, kEndSymEng)) {
                ProcessEndSymENG(c, ch);
            } else if (ch == '\t') {
                if (c.out.len > 0 && c.out.last() != ' ') c.out.put('|');
                c.rd += 1;
            } else if (ch == '\n') {
                c.stop = true;
                c.rd += 1;
            } else if (ch == '\r') {
                c.rd += p[1] == '\n' ? 2 : 1;
                c.stop = true;
            } else if (ch == ' ') {
                c.rd += 1;
                if (c.out.len > 0 && c.out.last() != ' ') {
                    // A blank after a two-byte character is written as '#', otherwise as '|'. Its
                    // place is remembered because the next character may change it: in 中 a the '#'
                    // turns into '|' when the a arrives, in 中 文 it stays.
                    c.cur_kongge_target = c.out.len;
                    c.out.put(c.prev_dbcs ? '#' : '|');
                    set_kongge = true;
                }
            } else if (ch == '"' || ch == '\'' || ch == '/') {
                c.out.put('|');
                c.rd += 1;
            } else if (ch == '$' || ch == '|') {
                c.out.put(ch);
                c.rd += 1;
            } else if (ch == '(') {
                c.out.put("|<punc=zuokuo>");
                c.rd += 1;
            } else if (ch == ')') {
                c.out.put("|<punc=youkuo>");
                c.rd += 1;
            } else if (ch == '-') {
                c.out.put(" <punc=pozhe>");
                c.rd += 1;
            } else if (ch == '>') {
                c.out.put("<punc=youshu>");
                c.rd += 1;
            } else if (ch == '@') {
                // Kept only straight after a letter, otherwise written as a blank. The first test
                // keeps p[-1] inside the text.
                c.out.put(p > c.start && is_letter(p[-1]) ? '@' : ' ');
                c.rd += 1;
            } else if (ch == '<') {
                was_tag = true;
                if (!process_less_than_eng(c)) cut_before = true;
            } else {
                int syl = is_letter(ch) ? letter_syllables(ch) : is_digit(ch) ? 1 : 0;
                // Both limits look at what is already written, so the letter that would exceed one
                // is left for the next segment. Letters copied inside tags do not count towards
                // kMaxLetters.
                bool letter_limit = is_letter(ch) && c.out.len > 0 &&
                                    (c.letter_run() >= kMaxLetterRun || c.letters >= kMaxLetters);
                if (letter_limit || c.too_many(syl)) {
                    cut_before = true;
                } else {
                    if (kongge && c.cur_kongge_target < c.out.len) c.out.buf[c.cur_kongge_target] = '|';
                    c.out.put(ch);
                    c.syllables += syl;
                    if (is_letter(ch)) ++c.letters;
                    c.bHasWd = true;
                    c.rd += 1;
                }
            }
        }
        // rd has not moved, so the refused character or tag starts the next segment.
        if (cut_before) break;
        // The blank memory survives tags that follow the blank directly.
        c.flag_kongge = set_kongge || (was_tag && c.flag_kongge);
        c.prev_dbcs = dbcs;
        if (c.c_english_stop) break;
        // A stop needs a word before it: in 。。好。 the first two marks are written and the segment
        // ends at the last.
        if (c.stop && c.out.len > 0 && c.bHasWd) break;
    }
    if (c.out.overflow) return false;
    // Drops blanks and quotes after the cut, then line ends; blanks that follow a line end stay in
    // the rest.
    const char* rest = c.rd;
    while (*rest == ' ' || *rest == '\t' || *rest == '\'' || *rest == '"') ++rest;
    while (*rest == '\r' || *rest == '\n') ++rest;
    size_t rest_len = strlen(rest);
    if (rest_len >= static_cast<size_t>(kSenNextBytes)) return false;
    memcpy(szSenNext, rest, rest_len + 1);

    size_t used = static_cast<size_t>(rest - szSourceText);
    // The position output gets a terminated copy of the exact source bytes used, including those
    // skipped after the cut. If there is no memory for the copy, this step is left out and the
    // call still succeeds.
    if (g_position_output) {
        char* prefix = static_cast<char*>(mem_stack_request_buf(used + 1, MEM_COMMON, g_mem_stack_handle));
        if (prefix) {
            memcpy(prefix, szSourceText, used);
            prefix[used] = '\0';
            tn_predict_seg(g_position_output, &szSenNext, prefix, g_position_output->m_cur_seg_tn_offset);
            mem_stack_release_buf(prefix, 0, MEM_COMMON, g_mem_stack_handle);
        }
    }
    return true;
}

// Makes szWord upper case in place, so it must be writable; a non-letter ends the call with szCh
// empty. In longer words the last letter normally takes tone 4 and those before it tone 1: ABC
// gives al1/bl1/cl4 over 诶 逼 四. Each item has one character of text, the pairing DeleteNonDict
// relies on.
bool PostProcTN::LetterToChinese(char* szWord, char* szCh) {
    if (!szWord || !szCh) return false;
    szCh[0] = '\0';
    int n = static_cast<int>(strlen(szWord));
    if (n == 0) return false;
    for (int i = 0; i < n; ++i) {
        if (!is_letter(szWord[i])) return false;
        if (szWord[i] >= 'a') szWord[i] = static_cast<char>(szWord[i] - 0x20);
    }
    auto at = [&](int i) -> const LetterReading& { return LtoCMap[szWord[i] - 'A']; };
    Out out(szCh, kLetterTagBytes);
    out.put("<letter>");
    if (n == 1) {
        char l = szWord[0];
        const LetterReading& r = at(0);
        // The second string names exactly the letters whose t5 is not '*'; another letter added
        // there would write the '*' as its reading. Letters in neither string take tone 4, so B
        // gives bl4 over 必.
        bool t1 = strchr("ANO", l) != nullptr, t5 = strchr("FHLMSWX", l) != nullptr;
        out.put("<py=");
        out.put(r.base);
        out.put(t1 ? "1>" : t5 ? "5>" : "4>");
        out.put(t1 ? r.t1 : t5 ? r.t5 : r.t4);
    } else if (n == 2) {
        const LetterReading& a = at(0);
        const LetterReading& b = at(1);
        bool same = szWord[0] == szWord[1];
        // Doubled A and Q keep tone 1 on both letters: AA is al1/al1, while AB in the general case
        // is al1/bl4.
        if (same && (szWord[0] == 'A' || szWord[0] == 'Q')) {
            out.put("<py="); out.put(a.base); out.put("1/"); out.put(a.base); out.put("1>");
            out.put(a.t1); out.put(' '); out.put(a.t1);
        } else if (same && szWord[0] == 'W') {
            // Spelled out because the general case would end in wlc4. The six items match the six
            // characters of the two readings.
            out.put("<py=wla1/wlb5/wlc1/wla1/wlb5/wlc5>");
            out.put(a.t1); out.put(' '); out.put(a.t1);
        } else if (same && szWord[0] == 'X') {
            out.put("<py=xla2/xlb5/xla4/xlb5>");
            out.put(a.t1); out.put(' '); out.put(a.t1);
        } else {
            out.put("<py="); out.put(a.base); out.put("1/"); out.put(b.base); out.put("4>");
            out.put(a.t1); out.put(' '); out.put(b.t4);
        }
    } else {
        out.put("<py=");
        for (int i = 0; i < n - 1; ++i) {
            out.put(at(i).base);
            // The base of X already holds xla2, so the digit added here falls on xlb.
            out.put(szWord[i] == 'X' ? "5/" : "1/");
        }
        char l = szWord[n - 1];
        // X and W are spelled out because a digit added to the base changes its last item only: X
        // would end as xla2/xlb4 instead of xla4/xlb5.
        if (l == 'X') out.put("xla4/xlb5");
        else if (l == 'W') out.put("wla1/wlb5/wlc5");
        else { out.put(at(n - 1).base); out.put('4'); }
        out.put('>');
        for (int i = 0; i < n - 1; ++i) {
            out.put(at(i).t1);
            out.put(' ');
        }
        out.put(at(n - 1).t4);
    }
    out.put("</py></letter>");
    return !out.overflow;
}

// szLetter collects the letters found outside tags in their original case, with nothing between
// the runs: ab中CD leaves abCD.
bool PostProcTN::ReplaceLetterWord(const char* szSourceText, char* szTargetText, char* szLetter,
                                   const etts::MapData* dict) {
    if (!szSourceText || !szTargetText || !szLetter) return false;
    Out out(szTargetText, kTargetBytes);
    Out letters(szLetter, kLetterBytes);
    char word[kLetterBytes];
    char tag[kLetterTagBytes];
    const char* p = szSourceText;
    while (*p && !out.overflow && !letters.overflow) {
        if (high(*p)) {
            if (!p[1]) break;  // a lone first byte is dropped
            out.put(p, 2);
            p += 2;
        } else if (is_letter(*p)) {
            int n = 0;
            while (is_letter(p[n])) ++n;
            if (n >= kLetterBytes) return false;
            // LetterToChinese changes its word in place and the source is const, so it works on a
            // copy.
            memcpy(word, p, static_cast<size_t>(n));
            word[n] = '\0';
            letters.put(p, n);
            if (!LetterToChinese(word, tag)) return false;
            out.put(tag);
            p += n;
        } else if (is_digit(*p)) {
            // Digits no rule rewrote are still read, one by one.
            for (bool first = true; is_digit(*p); ++p, first = false) {
                // The '&' goes between digits, not before the first: 120 gives 一&二&零 with the
                // built-in readings.
                if (!first) out.put('&');
                int d = *p - '0';
                out.put(dict ? dict->number_arabic2ch_yi[d] : kDigitReadings[d]);
            }
        } else if (*p == '<') {
            // The depth finds the close that matches the first '<', so a tag holding another is
            // copied whole and the letters in it are not spelled.
            int depth = 0;
            const char* q = p;
            for (; *q; ++q) {
                if (*q == '<') ++depth;
                else if (*q == '>' && --depth == 0) break;
            }
            if (*q == '>') {
                out.put(p, static_cast<int>(q + 1 - p));
                p = q + 1;
            } else {
                // Without a matching close only the '<' is consumed, and what follows it is
                // handled as ordinary text.
                out.put(kXiaoYu);
                ++p;
            }
        } else {
            // Other one-byte characters are dropped, a stray '>' included.
            if (strchr("&#| +*", *p)) out.put(*p);
            ++p;
        }
    }
    return !out.overflow && !letters.overflow;
}

// Returns the number of two-byte characters kept. No size is passed: output needs strlen(input) +
// 1 bytes, which is enough because no step writes more than it reads.
int PostProcTN::DeleteNonDict(const char* input, char* output, void* pTA) {
    if (!output) return 0;
    output[0] = '\0';
    if (!input) return 0;
    const etts_analyser_ops& ta = etts_analyser();
    // Without an analyser every character is kept.
    auto known = [&](const char* p) {
        if (!ta.ta_get_word_index) return true;
        char ch[3] = {p[0], p[1], '\0'};
        return ta.ta_get_word_index(pTA, ch) >= 0;
    };
    static const char kAllowed[] = "&|#<>/=$+* ";
    char* w = output;
    int kept = 0;
    const char* p = input;
    while (*p) {
        if (starts(p, "<py=")) {
            const char* gt = strchr(p, '>');
            const char* close = gt ? strstr(gt, "</py>") : nullptr;
            if (close) {
                // Items of the value, one per two-byte character of the content.
                const char* items = p + 4;
                int n_items = 1;
                for (const char* q = items; q < gt; ++q) n_items += *q == '/';
                int n_chars = 0;
                for (const char* q = gt + 1; q < close; ++q)
                    if (high(*q) && q + 1 < close) { ++n_chars; ++q; }
                // Items and characters pair up by position, so the tag is thinned as a unit only
                // when the counts agree: al1/bl4 with an unknown first character becomes bl4 over
                // the second. Otherwise the plain path below filters the tag byte by byte.
                if (n_items == n_chars) {
                    char* tag_start = w;
                    // Keep flags per character, then write the value and the content.
                    bool keep[kMaxPyItems];
                    int k = 0, n_keep = 0;
                    for (const char* q = gt + 1; q < close && k < kMaxPyItems; ++q)
                        if (high(*q) && q + 1 < close) {
                            keep[k] = known(q);
                            n_keep += keep[k];
                            ++k;
                            ++q;
                        }
                    // Fails when the characters overran the keep array. Nothing has been written
                    // yet, so the tag can still take the plain path.
                    if (k == n_chars) {
                        if (n_keep > 0) {
                            memcpy(w, "<py=", 4);
                            w += 4;
                            const char* item = items;
                            bool first = true;
                            for (int i = 0; i < n_items; ++i) {
                                const char* e = item;
                                while (e < gt && *e != '/') ++e;
                                if (keep[i]) {
                                    if (!first) *w++ = '/';
                                    memcpy(w, item, static_cast<size_t>(e - item));
                                    w += e - item;
                                    first = false;
                                }
                                item = e + 1;
                            }
                            *w++ = '>';
                            int i = 0;
                            // One-byte characters between the readings, such as blanks and '&',
                            // stay even where the character beside them is dropped.
                            for (const char* q = gt + 1; q < close; ++q) {
                                if (high(*q) && q + 1 < close) {
                                    if (keep[i++]) {
                                        *w++ = q[0];
                                        *w++ = q[1];
                                    }
                                    ++q;
                                } else if (!high(*q)) {
                                    *w++ = *q;
                                }
                            }
                            memcpy(w, "</py>", 5);
                            w += 5;
                            kept += n_keep;
                        } else {
                            w = tag_start;  // no character left: the tag goes too
                        }
                        p = close + 5;
                        continue;
                    }
                }
            }
        }
        // Happens when the pinyin tag inside vanished above. The output is not terminated yet, and
        // the length test keeps w - 8 inside it.
        if (starts(p, "</letter>") && w - output >= 8 && strncmp(w - 8, "<letter>", 8) == 0) {
            w -= 8;  // a letter tag left empty
            p += 9;
            continue;
        }
        if (high(p[0]) && p[1]) {
            if (known(p)) {
                *w++ = p[0];
                *w++ = p[1];
                ++kept;
            }
            // An unknown character is skipped with both bytes, or its second byte would be taken
            // for the start of another.
            p += 2;
            continue;
        }
        if (is_letter(*p) || is_digit(*p) || strchr(kAllowed, *p)) *w++ = *p;
        ++p;
    }
    *w = '\0';
    return kept;
}

// Counts bytes outside tags, so a two-byte character adds 2, and lets an orgLen tag stand for the
// text up to the tnend tag: ab, orgLen=5, xyz, tnend, c gives 2 + 5 + 1 = 8. The result is -1 for
// null or a line of kTargetBytes or more; an unclosed tag ends the count early.
int PostProcTN::GetOrgLen(const char* line) {
    if (!line) return -1;
    size_t n = strlen(line);
    if (n >= static_cast<size_t>(kTargetBytes)) return -1;
    int count = 0;
    const char* p = line;
    while (*p) {
        if (*p != '<') {
            ++count;
            ++p;
            continue;
        }
        const char* gt = strchr(p, '>');
        if (!gt) break;
        const char* org = strstr(p, "orgLen=");
        // The search runs over the whole rest of the line, so a hit beyond gt belongs to a later
        // tag.
        if (org && org < gt) {
            long v = 0;
            // The value stops growing once it reaches kTargetBytes and is then clamped, so a long
            // row of digits cannot overflow it.
            for (const char* d = org + 7; is_digit(*d) && v < kTargetBytes; ++d) v = v * 10 + (*d - '0');
            count += static_cast<int>(v < kTargetBytes ? v : kTargetBytes);
            const char* end = strstr(gt, "<punc=tnend>");
            if (!end) break;
            p = end + 12;
            continue;
        }
        p = gt + 1;
    }
    return count;
}
