/*
 * Turns a sentence's syllable records into word records, corrects the readings there and writes
 * them back. Utterance2DYZ builds the words, RunRule applies the rules ReadText has parsed,
 * ToneCorrect and ErhuaCorrect apply fixed changes, and DYZ2Utterance returns the result to the
 * syllable records. The corrections walk the sentence with a cursor of word and syllable index
 * that crosses word ends and skips empty words. Erhua takes two steps: TransErhua rewrites the
 * reading before the "er" and notes the place in erIndex, and DYZ2Utterance later removes the
 * extra record. The rule set is the only state kept between calls.
 */
#include "dyz_rules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "front_end_tools.h"
#include "pinyin_tables.h"

namespace etts {

// Characters before "yi" that keep its first tone, unless a follower from postStr2 or postStr3
// decides first. This list and those below hold GBK bytes; rows not filled in are zero, and
// IsMatch stops at the first of them.
const char ArtificialRule::preStr[50][10] = {"\xC1\xE3", "\xD2\xBB", "\xB6\xFE", "\xC8\xFD", "\xCB\xC4", "\xCE\xE5", "\xC1\xF9", "\xC6\xDF", "\xB0\xCB", "\xBE\xC5", "\xCA\xAE", "\xB0\xD9", "\xC7\xA7", "\xCD\xF2", "\xD2\xDA", "\xD5\xD7", "\xB5\xDA", "\xB5\xE3", "\xB1\xC8"};  // 零一二三四五六七八九十百千万亿兆第点比
// Characters after "yi" that keep its first tone.
const char ArtificialRule::postStr[50][10] = {"\xC1\xE3", "\xD2\xBB", "\xB6\xFE", "\xC8\xFD", "\xCB\xC4", "\xCE\xE5", "\xC1\xF9", "\xC6\xDF", "\xB0\xCB", "\xBE\xC5", "\xCA\xAE", "\xD4\xC2", "\xC8\xD5", "\xBA\xC5", "\xBC\xB6", "\xC1\xF7", "\xCA\xC7", "\xD4\xAA", "\xC0\xDD", "\xBD\xD6", "\xB0\xE0", "\xD6\xD0", "\xC2\xA5", "\xD4\xBA", "\xB2\xE3", "\xC6\xB7", "\xC1\xAC", "\xBE\xD6", "\xC6\xFB", "\xC6\xDA", "\xD7\xD6", "\xC0\xEF"};  // 零一二三四五六七八九十月日号级流是元垒街班中楼院层品连局汽期字里
// Followers that give "yi" the second tone, whatever their own tone is.
const char ArtificialRule::postStr2[50][10] = {"\xCD\xF2", "\xD2\xDA", "\xD5\xD7", "\xCB\xEA", "\xCE\xBB"};  // 万亿兆岁位
// Followers that give "yi" the fourth tone, again without a look at their own tone.
const char ArtificialRule::postStr3[50][10] = {"\xB0\xD9", "\xC7\xA7"};  // 百千
// These keep "yi" only when a character of postStr5 comes next: 一点五 keeps the first tone, while in
// 一点儿 the third tone of 点 turns it into the fourth.
const char ArtificialRule::postStr4[50][10] = {"\xB5\xE3", "\xB1\xC8"};  // 点比
const char ArtificialRule::postStr5[50][10] = {"\xC1\xE3", "\xD2\xBB", "\xB6\xFE", "\xC8\xFD", "\xCB\xC4", "\xCE\xE5", "\xC1\xF9", "\xC6\xDF", "\xB0\xCB", "\xBE\xC5", "\xCA\xAE"};  // 零一二三四五六七八九十

namespace {

const char kYi[] = "\xD2\xBB";  // 一
const char kBu[] = "\xB2\xBB";  // 不
const char kEr[] = "\xB6\xF9";  // 儿

// Clamps the count to the array size, so the cursor cannot index zyArr or zyTypeArr out of range.
int syllables(const Utterance_word_dyz& w) {
    return w.nSyllable < 0 ? 0 : w.nSyllable > kDyzWordSyllables ? kDyzWordSyllables : w.nSyllable;
}

// The character of syllable s of word w (two bytes of the word text), or "" beyond the text.
void char_at(const Utterance_word_dyz* u, int w, int s, char out[3]) {
    out[0] = 0;
    // Each character takes two bytes, so syllable 3 starts at byte 6. Syllable and byte positions
    // agree only while wdStr holds nothing but two-byte characters.
    const size_t at = static_cast<size_t>(s) * 2;
    if (at + 1 >= sizeof u[w].wdStr || strnlen(u[w].wdStr, sizeof u[w].wdStr) < at + 2) return;
    out[0] = u[w].wdStr[at];
    out[1] = u[w].wdStr[at + 1];
    out[2] = 0;
}

// The sentence's first syllable.
bool first(const Utterance_word_dyz* u, int nUtt, int& w, int& s) {
    for (int i = 0; u && i < nUtt; ++i)
        if (syllables(u[i]) > 0) {
            w = i;
            s = 0;
            return true;
        }
    return false;
}

// One syllable forward (dir 1) or back (-1), across word ends; false at the sentence's edge.
bool step(const Utterance_word_dyz* u, int nUtt, int& w, int& s, int dir) {
    // w and s change only on success; callers rely on this to keep their place at the sentence's
    // edge.
    if (!u || w < 0 || w >= nUtt) return false;
    if (dir > 0 && s + 1 < syllables(u[w])) {
        ++s;
        return true;
    }
    if (dir < 0 && s > 0) {
        --s;
        return true;
    }
    for (int i = w + dir; i >= 0 && i < nUtt; i += dir)
        if (syllables(u[i]) > 0) {
            w = i;
            // Entering a word going forward lands on its first syllable, going back on its last.
            s = dir > 0 ? 0 : syllables(u[i]) - 1;
            return true;
        }
    return false;
}

// The reading's tone digit, or fallback when it has none.
int tone_or(const char* zy, int fallback) {
    int t = 0;
    return ArtificialRule::GetTone(zy, t) == 1 ? t : fallback;
}

// Overwrites the tone digit, which must be the last character; an empty reading stays empty.
void set_last(char* zy, char c) {
    const size_t n = strnlen(zy, 10);
    if (n > 0) zy[n - 1] = c;
}

bool no_condition(const char* f) { return strcmp(f, "-1") == 0; }

}  // namespace

int UtteranceDYZ::Utterance2DYZ(Utterance_syllable* utt, int nUtt, Utterance_word_dyz* uttWd, int nUttWd, int mode) {
    if (!utt || !uttWd || nUttWd < 1) return -1;
    // Each record is cleared as its word starts: no step reads past the words returned, and
    // clearing all of them would cost a megabyte of writes per sentence.
    memset(static_cast<void*>(uttWd), 0, sizeof(Utterance_word_dyz));
    int n = 0;
    // Record 0 is not a syllable of the sentence; DYZ2Utterance starts at 1 as well, and the two
    // must agree.
    for (int i = 1; i < nUtt; ++i) {
        const Utterance_syllable& r = utt[i];
        Utterance_word_dyz& w = uttWd[n];
        // The word takes the first non-empty tag among its syllables.
        if (w.tagStr[0] == 0) snprintf(w.tagStr, sizeof w.tagStr, "%.7s", r.tagStr);
        const size_t at = strlen(w.wdStr);
        // Leaves room for two bytes and the terminator: 126 characters take 252 bytes and a 127th
        // still fits, a 128th does not.
        if (at + 2 >= sizeof w.wdStr || w.nSyllable >= kDyzWordSyllables) return -1;
        w.wdStr[at] = r.syllable[0];
        w.wdStr[at + 1] = r.syllable[1];
        w.wdStr[at + 2] = 0;
        // Overwritten by each syllable, so the word ends up with the pause after its last one.
        w.pauseType = r.pauseType;
        snprintf(w.zyArr[w.nSyllable], sizeof w.zyArr[0], "%.9s", r.zhuyin);
        w.zyTypeArr[w.nSyllable] = r.zyType;
        ++w.nSyllable;
        // The last record closes its word whatever its pause or syntax type, so no syllable is
        // left outside the count.
        if (i == nUtt - 1 || (mode == 1 && r.pauseType != PAUSE_SYLLABLE) || (mode == 0 && r.syntaxType != SYNTAX_SYLLABLE))
            ++n;
        // The slot after the last word is cleared too and must exist, so an array of nUttWd
        // entries holds at most nUttWd - 1 words.
        if (n >= nUttWd) return -1;
        if (&uttWd[n] != &w) memset(static_cast<void*>(&uttWd[n]), 0, sizeof(Utterance_word_dyz));
    }
    return n;
}

// Walks words and records in step, one syllable to one record, so the words must still have the
// syllables Utterance2DYZ gave them. Records written before a false return keep their new values.
bool UtteranceDYZ::DYZ2Utterance(Utterance_word_dyz* uttWd, int nUttWd, Utterance_syllable* utt, int& nUtt) {
    if (!uttWd || !utt) return false;
    int k = 1;
    for (int i = 0; i < nUttWd; ++i)
        for (int j = 0; j < uttWd[i].nSyllable; ++j) {
            if (k >= nUtt) return false;
            snprintf(utt[k].zhuyin, sizeof utt[k].zhuyin, "%s", uttWd[i].zyArr[j]);
            utt[k].syllable[0] = uttWd[i].wdStr[2 * j];
            utt[k].syllable[1] = uttWd[i].wdStr[2 * j + 1];
            utt[k].zyType = uttWd[i].zyTypeArr[j];
            ++k;
        }
    // One merge position per word, taken from the last to the first.
    std::vector<int> merges;
    int c = 0;
    for (int i = 0; i < nUttWd; ++i) {
        // c counts from 0 but records from 1, so c + erIndex is the record just before the "er".
        // With two words of two syllables and "er" ending the second, c is 2 and erIndex 1: record
        // 3 absorbs record 4. An erIndex of -1 gives c, the last syllable of the word before.
        if (uttWd[i].erIndex != 0) merges.push_back(c + (uttWd[i].erIndex < 0 ? 0 : uttWd[i].erIndex));
        c += uttWd[i].nSyllable;
    }
    // Going from the back keeps the earlier positions valid while records shift down.
    for (size_t m = merges.size(); m-- > 0;) {
        const int p = merges[m];
        if (p < 1 || p + 1 >= nUtt) continue;
        // The "er" ended the joined syllable, so its pause, word end and punctuation move to the
        // record that stays. The reading there is already the erhua one.
        utt[p].pauseType = utt[p + 1].pauseType;
        utt[p].syntaxType = utt[p + 1].syntaxType;
        utt[p].nPunc = utt[p + 1].nPunc;
        memcpy(utt[p].puncArr, utt[p + 1].puncArr, sizeof utt[p].puncArr);
        // Closes the gap over record p + 1; the count is 0 when that record was the last.
        memmove(&utt[p + 1], &utt[p + 2], sizeof(Utterance_syllable) * static_cast<size_t>(nUtt - p - 2));
        --nUtt;
    }
    return true;
}

int ArtificialRule::GetTone(const char* pinyin, int& tone) {
    for (const char* p = pinyin; p && *p; ++p)
        if (*p >= '0' && *p <= '5') {
            tone = *p - '0';
            return 1;
        }
    return -1;
}

// Inside a word the pause after a syllable counts as PAUSE_SYLLABLE; only the last syllable
// carries the word's own pause.
int ArtificialRule::PauseCmp(Utterance_word_dyz* u, PAUSE_type type, int index, int offset) {
    const PAUSE_type after = offset == u[index].nSyllable - 1 ? u[index].pauseType : PAUSE_SYLLABLE;
    return static_cast<int>(type) - static_cast<int>(after);
}

int ArtificialRule::IsMatch(const char* target, const char (*strs)[10]) {
    if (!target || !strs) return -1;
    // A full list of 50 has no empty entry to end it, hence the bound. An empty target matches
    // nothing, so callers may pass the "" that char_at gives beyond the text.
    for (int i = 0; i < 50 && strs[i][0]; ++i)
        if (strcmp(target, strs[i]) == 0) return i;
    return -1;
}

// offset counts bytes and is halved to a syllable index for the step. The caller's cursor is
// written only after the step succeeds.
bool ArtificialRule::GetNextStr(Utterance_word_dyz* u, int nUtt, int& index, int& offset, char* str) {
    int w = index, s = offset / 2;
    if (!step(u, nUtt, w, s, 1)) return false;
    index = w;
    offset = 2 * s;
    if (str) char_at(u, w, s, str);
    return true;
}

bool ArtificialRule::GetPreStr(Utterance_word_dyz* u, int nUtt, int& index, int& offset, char* str) {
    int w = index, s = offset / 2;
    if (!step(u, nUtt, w, s, -1)) return false;
    index = w;
    offset = 2 * s;
    if (str) char_at(u, w, s, str);
    return true;
}

bool ArtificialRule::GetNextPY(Utterance_word_dyz* u, int nUtt, int& index, int& offset, char* py) {
    if (!step(u, nUtt, index, offset, 1)) return false;
    if (py) snprintf(py, 10, "%s", u[index].zyArr[offset]);
    return true;
}

bool ArtificialRule::GetPrePy(Utterance_word_dyz* u, int nUtt, int& index, int& offset, char* py) {
    if (!step(u, nUtt, index, offset, -1)) return false;
    if (py) snprintf(py, 10, "%s", u[index].zyArr[offset]);
    return true;
}

bool ArtificialRule::GetPreTag(Utterance_word_dyz* u, int nUtt, int index, char* tag) {
    // index may equal nUtt, which yields the last word's tag.
    if (!u || index < 1 || index > nUtt) return false;
    if (tag) snprintf(tag, 10, "%s", u[index - 1].tagStr);
    return true;
}

bool ArtificialRule::GetNextTag(Utterance_word_dyz* u, int nUtt, int index, char* tag) {
    if (!u || index < 0 || index + 1 >= nUtt) return false;
    if (tag) snprintf(tag, 10, "%s", u[index + 1].tagStr);
    return true;
}

bool ArtificialRule::IsTBL(Utterance_word_dyz* u, int index, int offset) {
    const ZY_type src = u[index].zyTypeArr[offset];
    // A pinyin note's reading is the user's and stays as well.
    return src == ZY_TA_DICT_WORD || src == ZY_DYZ_TBL || src == ZY_TN_FORCE;
}

// nForward counts characters before the syllable and nBackWard those after it. With 2 and 1, up to
// two characters back are tried, then the cursor returns to the syllable and one ahead is tried.
// The syllable itself is not compared.
bool ArtificialRule::IsHavingStr(const char (*strs)[10], Utterance_word_dyz* u, int nUtt, int index, int offset,
                                 int nForward, int nBackWard) {
    char c[3];
    int w = index, o = 2 * offset;
    for (int d = 0; d < nForward && GetPreStr(u, nUtt, w, o, c); ++d)
        if (IsMatch(c, strs) >= 0) return true;
    w = index;
    o = 2 * offset;
    for (int d = 0; d < nBackWard && GetNextStr(u, nUtt, w, o, c); ++d)
        if (IsMatch(c, strs) >= 0) return true;
    return false;
}

// Compares whole words, so a listed word that is only part of a neighbour does not match.
bool ArtificialRule::IsHavingWord(const char (*strs)[10], Utterance_word_dyz* u, int nUtt, int index, int nForward,
                                  int nBackWard) {
    for (int d = 1; d <= nForward && index - d >= 0; ++d)
        if (IsMatch(u[index - d].wdStr, strs) >= 0) return true;
    for (int d = 1; d <= nBackWard && index + d < nUtt; ++d)
        if (IsMatch(u[index + d].wdStr, strs) >= 0) return true;
    return false;
}

bool ArtificialRule::IsSearch(const ArtiRule& r, Utterance_word_dyz* u, int nUtt, int index, int offset) {
    if (r.searchFlag == -1) return true;
    if (!r.searchStr) return false;
    if (r.searchFlag == 1) return IsHavingStr(r.searchStr, u, nUtt, index, offset, r.nForward, r.nBackWard);
    if (r.searchFlag == 2) return IsHavingWord(r.searchStr, u, nUtt, index, r.nForward, r.nBackWard);
    return false;
}

// Compares the whole word that contains the syllable. The field holds 9 bytes, so a rule can name
// a word of up to four characters.
bool ArtificialRule::IsParent(const ArtiRule& r, Utterance_word_dyz* u, int index) {
    return no_condition(r.pareStr) || strcmp(r.pareStr, u[index].wdStr) == 0;
}

bool ArtificialRule::IsTag(const ArtiRule& r, Utterance_word_dyz* u, int index) {
    return no_condition(r.tag) || strcmp(r.tag, u[index].tagStr) == 0;
}

bool ArtificialRule::IsPreTag(const char* tag, Utterance_word_dyz* u, int index) {
    return index > 0 && strcmp(tag, u[index - 1].tagStr) == 0;
}

bool ArtificialRule::IsPre(const char* str, Utterance_word_dyz* u, int nUtt, int index, int offset, int mode) {
    if (no_condition(str)) return true;
    if (mode == 1) return IsPreTag(str, u, index);
    char c[3];
    int w = index, o = 2 * offset;
    const bool has = GetPreStr(u, nUtt, w, o, c);
    if (strcmp(str, "NULL") == 0) return !has;
    return has && c[0] && strcmp(str, c) == 0;
}

bool ArtificialRule::IsNext(const char* str, Utterance_word_dyz* u, int nUtt, int index, int offset, int mode) {
    if (no_condition(str)) return true;
    // Wider than the one in IsPre because mode 1 copies a tag here, and GetNextTag may write 10
    // bytes.
    char c[10];
    if (mode == 1) return GetNextTag(u, nUtt, index, c) && strcmp(str, c) == 0;
    int w = index, o = 2 * offset;
    return GetNextStr(u, nUtt, w, o, c) && c[0] && strcmp(str, c) == 0;
}

// The conditions are joined by "and", and the first rule to meet them all wins, so specific rules
// must stand before general ones. They look at text and tags, not at readings, so a correction
// made on one syllable does not affect the rules tried on the next.
int ArtificialRule::MatchRule(const DyzRule& block, Utterance_word_dyz* u, int nUtt, int index, int offset) {
    if (IsTBL(u, index, offset)) return -1;
    for (int k = 0; k < block.num && k < 10; ++k) {
        const ArtiRule& r = block.rules[k];
        if (IsSearch(r, u, nUtt, index, offset) && IsParent(r, u, index) &&
            IsPre(r.preStr, u, nUtt, index, offset, 0) && IsNext(r.nextStr, u, nUtt, index, offset, 0) &&
            IsPre(r.preTag, u, nUtt, index, offset, 1) && IsNext(r.nextTag, u, nUtt, index, offset, 1) &&
            IsTag(r, u, index)) {
            snprintf(u[index].zyArr[offset], sizeof u[index].zyArr[0], "%s", r.pinyin);
            return k;
        }
    }
    return -1;
}

// Visits each syllable once and looks up its character among the blocks. A sentence without
// syllables also returns 1, as there is nothing to correct.
int ArtificialRule::RunRule(Utterance_word_dyz* u, int nUtt) {
    if (!u) return -1;
    int w = 0, s = 0;
    if (!first(u, nUtt, w, s)) return 1;
    do {
        char c[3];
        char_at(u, w, s, c);
        for (int b = 0; b < drSize && b < 20; ++b)
            if (strcmp(drArray[b].dyz, c) == 0) {
                MatchRule(drArray[b], u, nUtt, w, s);  // only the character's first block
                break;
            }
    } while (step(u, nUtt, w, s, 1));
    return 1;
}

// from is compared with the next syllable's tone, not with this one's. Building from start instead
// of the current reading lets TransTone make several calls in a row: at most one matches, and
// their order does not matter. With start "yi1", a next tone of 4 and to '2', the result is "yi2".
void ArtificialRule::ChangeTone(Utterance_word_dyz* u, int index, int offset, const char* start, int nextTone,
                                int from, char to) {
    if (nextTone != from) return;
    char* zy = u[index].zyArr[offset];
    snprintf(zy, 10, "%s", start);
    set_last(zy, to);
}

void ArtificialRule::TransTone(Utterance_word_dyz* u, int nUtt) {
    int w = 0, s = 0, prev = 0;
    if (!first(u, nUtt, w, s)) return;
    do {
        char* zy = u[w].zyArr[s];
        // A reading without a digit counts as having the tone of the syllable before it. prev
        // holds the tone before sandhi, since t is read ahead of any change.
        const int t = tone_or(zy, prev);
        prev = t;
        int nw = w, ns = s;
        char next_py[10];
        // A forced reading and the sentence's last syllable stay as they are. In this loop
        // continue still runs the step in the condition, so the walk goes on.
        if (u[w].zyTypeArr[s] == ZY_TN_FORCE || !GetNextPY(u, nUtt, nw, ns, next_py)) continue;
        // Every decision reads the next syllable as it stood before this step.
        const int next_tone = tone_or(next_py, 0);
        char start[10];
        snprintf(start, sizeof start, "%s", zy);
        char c[3], after[3] = "", after2[3] = "", before[3] = "";
        char_at(u, w, s, c);
        int cw = w, co = 2 * s;
        // The second call goes on from the cursor the first has moved, so after2 is the character
        // two places ahead.
        if (GetNextStr(u, nUtt, cw, co, after)) GetNextStr(u, nUtt, cw, co, after2);
        cw = w;
        co = 2 * s;
        GetPreStr(u, nUtt, cw, co, before);
        // PauseCmp returns PAUSE_SYLLABLE minus the pause; negated, this is the pause itself as
        // long as PAUSE_SYLLABLE is 0.
        const int pause = -PauseCmp(u, PAUSE_SYLLABLE, w, s);  // the pause after the syllable
        if (t == 3 && pause == PAUSE_SYLLABLE) ChangeTone(u, w, s, start, next_tone, 3, '2');
        // The order of the tests matters. In 十一万 the follower 万 is tested before the numeral in
        // front, so "yi" takes the second tone instead of being kept.
        if (strcmp(c, kYi) == 0 && t == 1 && (pause == PAUSE_SYLLABLE || pause == PAUSE_SYLLABLE_FORCE)) {
            if (IsMatch(after, postStr2) >= 0) {
                set_last(zy, '2');
            } else if (IsMatch(after, postStr3) >= 0) {
                set_last(zy, '4');
            } else if (IsMatch(after, postStr4) >= 0 && after2[0] && IsMatch(after2, postStr5) >= 0) {
                // a decimal or a ratio: kept
            } else if ((before[0] && IsMatch(before, preStr) >= 0) || IsMatch(after, postStr) >= 0) {
                // a numeral or an ordinal: kept
            } else {
                // General case: second tone before a fourth, fourth tone before a first, second or
                // third. Before a neutral tone none applies and "yi1" stays.
                ChangeTone(u, w, s, start, next_tone, 4, '2');
                ChangeTone(u, w, s, start, next_tone, 1, '4');
                ChangeTone(u, w, s, start, next_tone, 2, '4');
                ChangeTone(u, w, s, start, next_tone, 3, '4');
            }
        } else if (strcmp(c, kBu) == 0 && t == 4 && (pause == PAUSE_SYLLABLE || pause == PAUSE_WORD)) {
            ChangeTone(u, w, s, start, next_tone, 4, '2');
        }
    } while (step(u, nUtt, w, s, 1));
}

void ArtificialRule::TransEn(Utterance_word_dyz* u, int nUtt) {
    int w = 0, s = 0;
    if (!first(u, nUtt, w, s)) return;
    do {
        char* zy = u[w].zyArr[s];
        int t = 0;
        // Only an "n" plus a tone digit qualifies: "n2" becomes "en2", while longer readings that
        // start with "n" fail the length test.
        if (GetTone(zy, t) == 1 && strnlen(zy, 10) == 2 && zy[0] == 'n') snprintf(zy, 10, "%s%d", "en", t);
    } while (step(u, nUtt, w, s, 1));
}

// Changes the reading before a neutral "er" and marks the "er" for removal. The "er" stays in the
// word records, so the merge is complete only after DYZ2Utterance.
void ArtificialRule::TransErhua(Utterance_word_dyz* u, int nUtt) {
    int w = 0, s = 0;
    if (!first(u, nUtt, w, s)) return;
    // The sentence's first syllable has none before it to join.
    while (step(u, nUtt, w, s, 1)) {
        char c[3];
        char_at(u, w, s, c);
        if (strcmp(c, kEr) != 0 || strcmp(u[w].zyArr[s], "er5") != 0) continue;
        int pw = w, ps = s;
        char py[10];
        if (!GetPrePy(u, nUtt, pw, ps, py)) continue;
        int t = 0;
        const size_t n = strnlen(py, 10);
        // The new reading is one character longer and must still fit 10 bytes with its terminator,
        // so 8 characters are the most accepted here.
        if (GetTone(py, t) != 1 || n < 1 || n + 1 >= 10) continue;
        char er[10];
        // Puts the "r" between the syllable and its digit: "hua1" has n = 4, so three characters
        // are copied and the result is "huar1".
        snprintf(er, sizeof er, "%.*sr%d", static_cast<int>(n - 1), py, t);
        // When the joined reading has no code, both syllables stay separate.
        if (GetiCodeMandarin(er) == 0xFFFF) continue;
        snprintf(u[pw].zyArr[ps], 10, "%s", er);
        // The mark goes to the word that holds the "er", even if the changed reading is in the
        // word before. Place 0 is stored as -1 because 0 means no merge.
        u[w].erIndex = s == 0 ? -1 : s;
    }
}

// The search pointers must be null before the first Free, which passes each of them to delete[].
ArtificialRule::ArtificialRule() { memset(static_cast<void*>(drArray), 0, sizeof drArray); }

bool ArtificialRule::Free() {
    // Covers all slots, not just the counted ones: a rule that fails in mid-parse may already own
    // a search list while num and drSize do not include it yet. Clearing the pointers makes
    // repeated calls harmless.
    for (int b = 0; b < 20; ++b)
        for (int r = 0; r < 10; ++r) {
            delete[] drArray[b].rules[r].searchStr;
            drArray[b].rules[r].searchStr = nullptr;
        }
    memset(static_cast<void*>(drArray), 0, sizeof drArray);
    drSize = 0;
    return true;
}

// A failure to open or read returns before ReadText and leaves the earlier rules in place; a parse
// failure empties the set.
bool ArtificialRule::Read(const char* artiFile) {
    FILE* fp = nullptr;
    long offset = 0, length = 0;
    if (!artiFile || !ParseFileName(artiFile, &fp, offset, length)) return false;
    std::vector<char> bytes(static_cast<size_t>(length > 0 ? length : 0) + 1, 0);
    const bool ok = length >= 0 && fseek(fp, offset, SEEK_SET) == 0 &&
                    fread(bytes.data(), 1, static_cast<size_t>(length), fp) == static_cast<size_t>(length);
    // ParseFileName may hand back the shared tts_handle, which has to stay open for its other
    // users.
    if (fp != tts_handle) fclose(fp);
    return ok && ReadText(bytes.data(), length);
}

int ArtificialRule::DelEndSpace(char* str) {
    if (!str) return 0;
    size_t n = strlen(str);
    while (n > 0 && (str[n - 1] == ' ' || str[n - 1] == '\t' || str[n - 1] == '\r' || str[n - 1] == '\n')) str[--n] = 0;
    return static_cast<int>(n);
}

namespace {

// Field text into a 10-byte field; false past 9 bytes or when empty.
bool field(const char* f, size_t n, char out[10]) {
    if (n == 0 || n > 9) return false;
    memcpy(out, f, n);
    out[n] = 0;
    return true;
}

}  // namespace

// Splits the field at single spaces; two spaces in a row make an empty item and fail the rule. On
// failure the list stays attached to the rule, and Free releases it.
bool ArtificialRule::GetSearchStrs(const char* f, ArtiRule& r) {
    if (strcmp(f, "-1") == 0) {
        r.searchFlag = -1;
        return true;
    }
    const size_t len = strlen(f);
    if (len > 255) return false;
    if (!r.searchStr) r.searchStr = new (std::nothrow) char[50][10];
    if (!r.searchStr) return false;
    memset(r.searchStr, 0, sizeof(char[50][10]));
    int n = 0;
    for (const char* p = f;; ++n) {
        const char* sp = strchr(p, ' ');
        const size_t item = sp ? static_cast<size_t>(sp - p) : strlen(p);
        if (n >= 50 || !field(p, item, r.searchStr[n])) return false;
        if (!sp) break;
        p = sp + 1;
    }
    // The first item decides for the whole list: over two bytes means words, otherwise single
    // characters. The two kinds should not be mixed, since in a character list a longer item
    // cannot match.
    r.searchFlag = strlen(r.searchStr[0]) > 2 ? 2 : 1;
    return true;
}

bool ArtificialRule::GetRule(const char* line, ArtiRule& r) {
    const char* f[10];
    size_t n[10];
    int count = 0;
    for (const char* p = line;; ++count) {
        const char* bar = strchr(p, '|');
        if (count >= 10) return false;
        f[count] = p;
        n[count] = bar ? static_cast<size_t>(bar - p) : strlen(p);
        if (n[count] == 0) return false;  // "-1" stands for an empty condition
        if (!bar) break;
        p = bar + 1;
    }
    // count is the index of the last field, so 9 means ten fields.
    if (count != 9) return false;
    char num[10];
    if (!field(f[0], n[0], num)) return false;
    // Text that is not a number gives 0, and a count of 0 or less searches nothing on that side.
    r.nForward = atoi(num);
    if (!field(f[1], n[1], num)) return false;
    r.nBackWard = atoi(num);
    if (!field(f[2], n[2], r.pinyin) || !field(f[3], n[3], r.nextStr) || !field(f[4], n[4], r.preStr) ||
        !field(f[5], n[5], r.pareStr) || !field(f[6], n[6], r.tag) || !field(f[7], n[7], r.nextTag) ||
        !field(f[8], n[8], r.preTag))
        return false;
    // The last field runs to the end of the line and is already terminated, so it needs no length.
    return GetSearchStrs(f[9], r);
}

// A block is a line with one two-byte character, then its rule lines, up to an empty line or the
// end of the text. Text without blocks is valid and leaves an empty rule set. Any error drops the
// blocks read so far.
bool ArtificialRule::ReadText(const char* text, long length) {
    Free();
    if (!text || length < 0) return false;
    const char* p = text;
    const char* end = text + length;
    char line[1024];
    // One line at a time: false past 1023 bytes; "" at the end.
    auto next_line = [&](bool& ok) {
        const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* stop = nl ? nl : end;
        const size_t n = static_cast<size_t>(stop - p);
        // A zero byte would cut the line short for the string functions, so it counts as an error.
        ok = n <= 1023 && memchr(p, 0, n) == nullptr;
        if (ok) {
            memcpy(line, p, n);
            line[n] = 0;
            // Removes a carriage return as well, so both kinds of line end work, and a line of
            // blanks counts as empty.
            DelEndSpace(line);
        }
        p = nl ? nl + 1 : end;
    };
    bool ok = true;
    while (ok && p < end) {
        next_line(ok);
        if (!ok || line[0] == 0) continue;
        // Exactly two bytes, one character. If the empty line between two blocks is absent, the
        // next heading is parsed as a rule and fails for want of fields.
        if (drSize >= 20 || strlen(line) != 2) {
            ok = false;
            break;
        }
        DyzRule& b = drArray[drSize];
        memcpy(b.dyz, line, 3);
        while (ok && p < end) {
            next_line(ok);
            if (!ok || line[0] == 0) break;  // an empty line ends the block
            if (b.num >= 10 || !GetRule(line, b.rules[b.num])) {
                ok = false;
                break;
            }
            ++b.num;
        }
        ++drSize;
    }
    if (!ok) Free();
    return ok;
}

// Both steps run on the same words; TransEn keeps whatever tone digit TransTone has left.
int ArtificialRule::ToneCorrect(Utterance_word_dyz* u, int nUtt) {
    TransTone(u, nUtt);
    TransEn(u, nUtt);
    return 1;
}

int ArtificialRule::ErhuaCorrect(Utterance_word_dyz* u, int nUtt) {
    TransErhua(u, nUtt);
    return 1;
}

}  // namespace etts
