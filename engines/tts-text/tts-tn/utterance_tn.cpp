/*
 * Walks the text once from left to right with one counter, n: the next free record is n, and marks
 * go to record n - 1. A tag passes through ParseTag and then to the branch for its name, a run of
 * pause characters is reduced to one mark, and a plain character takes the next record.
 * insert_punc sets flag_punc_pause, insert_pause reads it, and each new character clears it. The
 * text must fill exactly nUtt records to succeed; on failure the records written so far keep their
 * contents.
 */
#include "utterance_tn.h"

#include <cstring>

#include "tag_parser.h"
#include "tts_error.h"

namespace {

using etts::Utterance_syllable;

bool is_pause_char(char c) { return c == '&' || c == '+' || c == ' ' || c == '|' || c == '#' || c == '*'; }

// The one mark a run of pause characters stands for.
char reduce_pause(char mark, char c) {
    // Order within the run counts: '&', '+' and '#' replace whatever came before, '|' yields only
    // to '#', a space to '|' or '#', and '*' to any other mark. So "| " stays '|', "* " becomes a
    // space and "#&" ends as '&'.
    switch (c) {
        case '&': case '+': case '#': return c;
        case '|': return mark == '#' ? mark : c;
        case ' ': return (mark == '|' || mark == '#') ? mark : c;
        case '*': return (mark == 0 || mark == '*') ? c : mark;
        default: return mark;
    }
}

struct Punc {
    const char* name;
    etts::PUNC_type code;
    // Whether the mark forces an intonation phrase pause by itself; pozhe is false because
    // insert_punc decides it from the mark before.
    bool pause;
};
constexpr Punc kPunc[] = {
    {"dun", etts::PUNC_DUN, true},        {"dou", etts::PUNC_DOU, true},
    {"fen", etts::PUNC_FEN, true},        {"ju", etts::PUNC_JU, true},
    {"wen", etts::PUNC_WEN, true},        {"tan", etts::PUNC_TAN, true},
    {"mao", etts::PUNC_MAO, true},        {"zuoshu", etts::PUNC_ZUOSHU, false},
    {"youshu", etts::PUNC_YOUSHU, false}, {"zuoyin", etts::PUNC_ZUOYIN, false},
    {"youyin", etts::PUNC_YOUYIN, false}, {"zuokuo", etts::PUNC_ZUOKUO, false},
    {"youkuo", etts::PUNC_YOUKUO, false}, {"shenglue", etts::PUNC_SHENGLUE, true},
    {"pozhe", etts::PUNC_POZHE, false},   {"tnbegin", etts::TN_BEGIN, false},
    {"tnend", etts::TN_END, false},       {"POIB", etts::POIB, false},
    {"POIE", etts::POIE, false},
};

}  // namespace

// On null, szTag holds the name if the tag was closed but unknown. After an unclosed or overlong
// name it may lack its terminator, so a caller must rule those cases out before reading it.
const char* UtteranceTN::ParseTag(const char* szText, char* szTag, char* szValue, char* szTarget) {
    if (!szText || *szText != '<' || !szTag || !szValue || !szTarget) return nullptr;
    szTag[0] = szValue[0] = szTarget[0] = '\0';
    const char* p = szText + 1;
    char* dst = szTag;
    int n = 0;
    while (*p && *p != '>') {
        if (*p == '=') {
            // A second '=' starts the value over: <a=b=c> gives the value c.
            dst[n] = '\0';
            dst = szValue;
            n = 0;
        } else {
            if (n >= kTagBytes - 1) return nullptr;
            dst[n++] = *p;
        }
        ++p;
    }
    if (*p != '>') return nullptr;
    dst[n] = '\0';
    ++p;
    static const char* const kSingle[] = {"orgLen", "sil", "silratio", "punc", "pause"};
    for (const char* s : kSingle)
        if (strcmp(szTag, s) == 0) return p;
    const char* close = strcmp(szTag, "py") == 0 ? "</py>" : strcmp(szTag, "letter") == 0 ? "</letter>" : nullptr;
    if (!close) return nullptr;
    // The first closing tag ends the content, so a container cannot hold another of its own name.
    // A py inside a letter is copied with its tags, ready for a second parse.
    const char* end = strstr(p, close);
    if (!end || end - p >= kTagBytes) return nullptr;
    memcpy(szTarget, p, static_cast<size_t>(end - p));
    szTarget[end - p] = '\0';
    return end + strlen(close);
}

int UtteranceTN::SplitValue(const char* szValue, char (*ppcList)[kPinyinSlotBytes]) {
    if (!szValue || !ppcList) return -1;
    int count = 0, n = 0;
    for (const char* p = szValue;; ++p) {
        if (*p == '/' || *p == '\0') {
            // An item is closed at the end of the text too, so an empty value counts as one empty
            // item and "a1/b2" as two.
            ppcList[count][n] = '\0';
            ++count;
            n = 0;
            if (*p == '\0') return count;
            // Tested only after a '/', so exactly 256 items still pass and a 257th slot is never
            // written.
            if (count >= kPinyinSlots) return -1;
            continue;
        }
        if (n >= kPinyinSlotBytes - 1) return -1;
        ppcList[count][n++] = *p;
    }
}

bool UtteranceTN::insert_pause(int n, Utterance_syllable* utt, char ch, bool& flag_punc_pause) {
    if (!utt || n < 1) return false;
    Utterance_syllable& r = utt[n - 1];
    switch (ch) {
        case '&': case '+': r.pauseType = etts::PAUSE_SYLLABLE_FORCE; return true;
        // A space or '|' leaves a pause set by punctuation alone, while '&', '+' and '#' overwrite
        // it and '*' goes into a field of its own.
        case ' ': if (!flag_punc_pause) r.pauseType = etts::PAUSE_WORD_FORCE; return true;
        case '|': if (!flag_punc_pause) r.pauseType = etts::PAUSE_PHRASE_FORCE; return true;
        case '#': r.pauseType = etts::PAUSE_INTONATION_PHRASE_FORCE; return true;
        case '*': r.pausePLType = etts::PAUSE_PLRULE_INTONATION_PHRASE_FORCE; return true;
        default: return false;
    }
}

bool UtteranceTN::insert_punc(int n, Utterance_syllable* utt, const char* puncStr, bool& flag_punc_pause) {
    if (!utt || n < 1 || !puncStr) return false;
    const Punc* punc = nullptr;
    for (const Punc& p : kPunc)
        if (strcmp(p.name, puncStr) == 0) punc = &p;
    if (!punc) return false;
    Utterance_syllable& r = utt[n - 1];
    if (r.nPunc >= 10) return true;  // the record keeps its first ten marks
    bool pause = punc->pause;
    // One pozhe is recorded without a pause; a second directly after it in the same record forces
    // one.
    if (punc->code == etts::PUNC_POZHE) pause = r.nPunc > 0 && r.puncArr[r.nPunc - 1] == etts::PUNC_POZHE;
    r.puncArr[r.nPunc] = punc->code;
    if (pause) {
        r.pauseType = etts::PAUSE_INTONATION_PHRASE_FORCE;
        flag_punc_pause = true;
    }
    ++r.nPunc;
    return true;
}

bool UtteranceTN::TN2Utterance(const char* txt, const char* letter, Utterance_syllable* utt, int nUtt) {
    if (!txt || !utt || nUtt < 1) return false;
    if (!letter) letter = "";
    char tag[kTagBytes], value[kTagBytes], content[kTagBytes];
    // The inner py is parsed out of content, so its results need buffers of their own: writing to
    // content would destroy the text being read.
    char inner_tag[kTagBytes], inner_value[kTagBytes], inner_content[kTagBytes];
    char pinyin[kPinyinSlots][kPinyinSlotBytes];
    // Record 0 belongs to no character, so nUtt must include it: a text of two characters needs
    // nUtt = 3.
    int n = 1;
    bool flag_punc_pause = false;
    const char* cur_letter = letter;
    const char* p = txt;
    while (*p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '<') {
            const char* next = ParseTag(p, tag, value, content);
            if (!next) {
                // A tag of a name this step does not know (rule text may carry any): skipped,
                // so that the sentence is still spoken. A broken py or letter tag still fails.
                const char* gt = strchr(p, '>');
                // Another '<' before the '>' means that the tag at p was never closed.
                const char* lt = gt ? static_cast<const char*>(memchr(p + 1, '<', static_cast<size_t>(gt - p - 1))) : nullptr;
                // The length test must come before the name comparisons, since tag is sure to be
                // terminated only once the tag is known to be closed and to fit.
                if (!gt || lt || gt - p - 1 >= kTagBytes || strcmp(tag, "py") == 0 || strcmp(tag, "letter") == 0)
                    return false;
                // At most 1023 bytes stand between the brackets here, so 1025 with them and 1026
                // with the terminator.
                char skipped[kTagBytes + 2];
                memcpy(skipped, p, static_cast<size_t>(gt - p + 1));
                skipped[gt - p + 1] = '\0';
                ttsERROR(22, "UtteranceTN::TN2Utterance", "Warning! tag %s skipped\n", skipped);
                p = gt + 1;
                continue;
            }
            p = next;
            if (strcmp(tag, "punc") == 0) {
                if (!insert_punc(n, utt, value, flag_punc_pause)) return false;
                continue;
            }
            if (strcmp(tag, "orgLen") == 0) continue;
            // The engine's own single tags that reach this step through rule text: a pause mark
            // is applied as its character, a silence tag belongs to other stages.
            if (strcmp(tag, "pause") == 0) {
                // A value that is not a single pause character is ignored, whereas an unknown punc
                // name fails the whole text.
                if (value[0] && !value[1] && is_pause_char(value[0])) insert_pause(n, utt, value[0], flag_punc_pause);
                continue;
            }
            if (strcmp(tag, "sil") == 0 || strcmp(tag, "silratio") == 0) continue;
            bool is_letter = strcmp(tag, "letter") == 0;
            const char* py_value = value;
            const char* py_text = content;
            if (is_letter) {
                // A letter tag must hold exactly one py and nothing around it; the letter's own
                // value is not used.
                if (content[0] != '<') return false;
                const char* after = ParseTag(content, inner_tag, inner_value, inner_content);
                if (!after || strcmp(inner_tag, "py") != 0 || *after) return false;
                py_value = inner_value;
                py_text = inner_content;
            } else if (strcmp(tag, "py") != 0) {
                return false;
            }
            int items = SplitValue(py_value, pinyin);
            if (items < 0) return false;
            int idx = 0, given = 0;
            for (const char* q = py_text; *q;) {
                unsigned char b = static_cast<unsigned char>(*q);
                if (b < 0x80) {
                    // Marks inside a py are applied one by one without being reduced, so a later
                    // one can overwrite an earlier one.
                    if (!insert_pause(n, utt, *q, flag_punc_pause)) return false;
                    ++q;
                    continue;
                }
                // Checked before the record is touched: a character cut in half, a full array,
                // more characters than pinyin items, or an item over kZhuyinMax bytes.
                if (!q[1] || n >= nUtt || idx >= items || strlen(pinyin[idx]) > kZhuyinMax) return false;
                Utterance_syllable& r = utt[n];
                if (is_letter) {
                    char l = *cur_letter;
                    if (!l) return false;
                    r.letter = given == 0 ? l : etts::continued_letter(l);
                    ++given;
                    r.tagType = etts::TAG_TN_FORCE;
                    bool long_letter = l == 'W' || l == 'w' || l == 'X' || l == 'x';
                    strcpy(r.tagStr, long_letter ? "n" : "Ng");
                    // W takes three syllables, X two and other letters one. With the list "WX",
                    // five characters use up both: the first of each group carries the letter, the
                    // others what continued_letter returns for it.
                    int chars = (l == 'W' || l == 'w') ? 3 : (l == 'X' || l == 'x') ? 2 : 1;
                    if (given >= chars) {
                        // The list moves on only after a letter's last syllable, and given
                        // restarts at 0 in each tag, so one tag must hold all the syllables of a
                        // letter.
                        ++cur_letter;
                        given = 0;
                    }
                }
                r.zyType = etts::ZY_TN_FORCE;
                memcpy(r.syllable, q, 2);
                r.syllable[2] = '\0';
                strcpy(r.zhuyin, pinyin[idx]);
                ++n;
                ++idx;
                flag_punc_pause = false;
                q += 2;
            }
            // Pinyin left over is a failure as well: items and characters must pair off exactly.
            if (idx != items) return false;
            continue;
        }
        if (is_pause_char(*p)) {
            char mark = 0;
            while (is_pause_char(*p)) mark = reduce_pause(mark, *p++);
            if (!insert_pause(n, utt, mark, flag_punc_pause)) return false;
            continue;
        }
        // Any other single-byte character ends the run, so digits and Latin letters must already
        // have been turned into two-byte characters.
        if (c < 0x80 || !p[1] || n >= nUtt) return false;
        memcpy(utt[n].syllable, p, 2);
        utt[n].syllable[2] = '\0';
        ++n;
        flag_punc_pause = false;
        p += 2;
    }
    return n == nUtt;
}
