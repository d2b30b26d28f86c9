#include "dyz_rules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "front_end_tools.h"
#include "pinyin_tables.h"

namespace etts {

const char ArtificialRule::preStr[50][10] = {"\xC1\xE3", "\xD2\xBB", "\xB6\xFE", "\xC8\xFD", "\xCB\xC4", "\xCE\xE5", "\xC1\xF9", "\xC6\xDF", "\xB0\xCB", "\xBE\xC5", "\xCA\xAE", "\xB0\xD9", "\xC7\xA7", "\xCD\xF2", "\xD2\xDA", "\xD5\xD7", "\xB5\xDA", "\xB5\xE3", "\xB1\xC8"};  // 零一二三四五六七八九十百千万亿兆第点比
const char ArtificialRule::postStr[50][10] = {"\xC1\xE3", "\xD2\xBB", "\xB6\xFE", "\xC8\xFD", "\xCB\xC4", "\xCE\xE5", "\xC1\xF9", "\xC6\xDF", "\xB0\xCB", "\xBE\xC5", "\xCA\xAE", "\xD4\xC2", "\xC8\xD5", "\xBA\xC5", "\xBC\xB6", "\xC1\xF7", "\xCA\xC7", "\xD4\xAA", "\xC0\xDD", "\xBD\xD6", "\xB0\xE0", "\xD6\xD0", "\xC2\xA5", "\xD4\xBA", "\xB2\xE3", "\xC6\xB7", "\xC1\xAC", "\xBE\xD6", "\xC6\xFB", "\xC6\xDA", "\xD7\xD6", "\xC0\xEF"};  // 零一二三四五六七八九十月日号级流是元垒街班中楼院层品连局汽期字里
const char ArtificialRule::postStr2[50][10] = {"\xCD\xF2", "\xD2\xDA", "\xD5\xD7", "\xCB\xEA", "\xCE\xBB"};  // 万亿兆岁位
const char ArtificialRule::postStr3[50][10] = {"\xB0\xD9", "\xC7\xA7"};  // 百千
const char ArtificialRule::postStr4[50][10] = {"\xB5\xE3", "\xB1\xC8"};  // 点比
const char ArtificialRule::postStr5[50][10] = {"\xC1\xE3", "\xD2\xBB", "\xB6\xFE", "\xC8\xFD", "\xCB\xC4", "\xCE\xE5", "\xC1\xF9", "\xC6\xDF", "\xB0\xCB", "\xBE\xC5", "\xCA\xAE"};  // 零一二三四五六七八九十

namespace {

const char kYi[] = "\xD2\xBB";  // 一
const char kBu[] = "\xB2\xBB";  // 不
const char kEr[] = "\xB6\xF9";  // 儿

// One syllable of the sentence: its word and its place there.
struct Place {
    int w;
    int s;
};

std::vector<Place> places(Utterance_word_dyz* u, int nUtt) {
    std::vector<Place> p;
    for (int w = 0; u && w < nUtt; ++w)
        for (int s = 0; s < u[w].nSyllable && s < kDyzWordSyllables; ++s) p.push_back({w, s});
    return p;
}

// The character of a syllable (two bytes of the word text), or "" beyond the text.
void char_of(Utterance_word_dyz* u, const Place& p, char out[3]) {
    out[0] = 0;
    const size_t at = static_cast<size_t>(p.s) * 2;
    if (at + 1 >= sizeof u[p.w].wdStr || strnlen(u[p.w].wdStr, sizeof u[p.w].wdStr) < at + 2) return;
    out[0] = u[p.w].wdStr[at];
    out[1] = u[p.w].wdStr[at + 1];
    out[2] = 0;
}

int tone_or(const char* zy, int fallback) {
    int t = 0;
    return ArtificialRule::GetTone(zy, t) == 1 ? t : fallback;
}

void set_last(char* zy, char c) {
    const size_t n = strnlen(zy, 10);
    if (n > 0) zy[n - 1] = c;
}

}  // namespace

int UtteranceDYZ::Utterance2DYZ(Utterance_syllable* utt, int nUtt, Utterance_word_dyz* uttWd, int nUttWd, int mode) {
    if (!utt || !uttWd || nUttWd < 1) return -1;
    memset(static_cast<void*>(uttWd), 0, sizeof(Utterance_word_dyz) * static_cast<size_t>(nUttWd));
    int n = 0;
    for (int i = 1; i < nUtt; ++i) {
        const Utterance_syllable& r = utt[i];
        Utterance_word_dyz& w = uttWd[n];
        if (w.tagStr[0] == 0) snprintf(w.tagStr, sizeof w.tagStr, "%.7s", r.tagStr);
        const size_t at = strlen(w.wdStr);
        if (at + 2 >= sizeof w.wdStr || w.nSyllable >= kDyzWordSyllables) return -1;
        w.wdStr[at] = r.syllable[0];
        w.wdStr[at + 1] = r.syllable[1];
        w.wdStr[at + 2] = 0;
        w.pauseType = r.pauseType;
        snprintf(w.zyArr[w.nSyllable], sizeof w.zyArr[0], "%.9s", r.zhuyin);
        w.zyTypeArr[w.nSyllable] = r.zyType;
        ++w.nSyllable;
        if (i == nUtt - 1 || (mode == 1 && r.pauseType != PAUSE_SYLLABLE) || (mode == 0 && r.syntaxType != SYNTAX_SYLLABLE))
            ++n;
        if (n >= nUttWd) return -1;
    }
    return n;
}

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
        if (uttWd[i].erIndex != 0) merges.push_back(c + (uttWd[i].erIndex < 0 ? 0 : uttWd[i].erIndex));
        c += uttWd[i].nSyllable;
    }
    for (size_t m = merges.size(); m-- > 0;) {
        const int p = merges[m];
        if (p < 1 || p + 1 >= nUtt) continue;
        utt[p].pauseType = utt[p + 1].pauseType;
        utt[p].syntaxType = utt[p + 1].syntaxType;
        utt[p].nPunc = utt[p + 1].nPunc;
        memcpy(utt[p].puncArr, utt[p + 1].puncArr, sizeof utt[p].puncArr);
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

int ArtificialRule::PauseCmp(Utterance_word_dyz* u, PAUSE_type type, int index, int offset) {
    const PAUSE_type after = offset == u[index].nSyllable - 1 ? u[index].pauseType : PAUSE_SYLLABLE;
    return static_cast<int>(type) - static_cast<int>(after);
}

int ArtificialRule::IsMatch(const char* target, const char (*strs)[10]) {
    if (!target || !strs) return -1;
    for (int i = 0; i < 50 && strs[i][0]; ++i)
        if (strcmp(target, strs[i]) == 0) return i;
    return -1;
}

void ArtificialRule::TransTone(Utterance_word_dyz* u, int nUtt) {
    const std::vector<Place> all = places(u, nUtt);
    int prev = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        const Place& S = all[i];
        char* zy = u[S.w].zyArr[S.s];
        const int t = tone_or(zy, prev);
        prev = t;
        if (u[S.w].zyTypeArr[S.s] == ZY_TN_FORCE || i + 1 == all.size()) continue;
        const Place& N = all[i + 1];
        const int next_tone = tone_or(u[N.w].zyArr[N.s], 0);
        char start[10];
        snprintf(start, sizeof start, "%s", zy);
        // Reads the next syllable's tone as it stood before this step.
        auto change = [&](int from, char to) {
            if (next_tone != from) return;
            snprintf(zy, 10, "%s", start);
            set_last(zy, to);
        };
        char c[3], after[3], after2[3] = "", before[3] = "";
        char_of(u, S, c);
        char_of(u, N, after);
        if (i + 2 < all.size()) char_of(u, all[i + 2], after2);
        if (i > 0) char_of(u, all[i - 1], before);
        const int pause = -PauseCmp(u, PAUSE_SYLLABLE, S.w, S.s);  // the pause after S
        if (t == 3 && pause == PAUSE_SYLLABLE) change(3, '2');
        const bool yi = strcmp(c, kYi) == 0 && t == 1 && (pause == PAUSE_SYLLABLE || pause == PAUSE_SYLLABLE_FORCE);
        if (yi) {
            if (IsMatch(after, postStr2) >= 0) {
                set_last(zy, '2');
            } else if (IsMatch(after, postStr3) >= 0) {
                set_last(zy, '4');
            } else if (IsMatch(after, postStr4) >= 0 && after2[0] && IsMatch(after2, postStr5) >= 0) {
            } else if ((before[0] && IsMatch(before, preStr) >= 0) || IsMatch(after, postStr) >= 0) {
            } else {
                change(4, '2');
                change(1, '4');
                change(2, '4');
                change(3, '4');
            }
        } else if (strcmp(c, kBu) == 0 && t == 4 && (pause == PAUSE_SYLLABLE || pause == PAUSE_WORD)) {
            change(4, '2');
        }
    }
}

void ArtificialRule::TransEn(Utterance_word_dyz* u, int nUtt) {
    for (const Place& p : places(u, nUtt)) {
        char* zy = u[p.w].zyArr[p.s];
        int t = 0;
        const size_t n = strnlen(zy, 10);
        if (GetTone(zy, t) != 1 || n != 2 || zy[0] != 'n') continue;
        snprintf(zy, 10, "%s%d", "en", t);
    }
}

void ArtificialRule::TransErhua(Utterance_word_dyz* u, int nUtt) {
    const std::vector<Place> all = places(u, nUtt);
    for (size_t i = 1; i < all.size(); ++i) {
        const Place& S = all[i];
        char c[3];
        char_of(u, S, c);
        if (strcmp(c, kEr) != 0 || strcmp(u[S.w].zyArr[S.s], "er5") != 0) continue;
        const Place& P = all[i - 1];
        char* zy = u[P.w].zyArr[P.s];
        int t = 0;
        const size_t n = strnlen(zy, 10);
        if (GetTone(zy, t) != 1 || n < 1 || n + 1 >= 10) continue;
        char er[10];
        snprintf(er, sizeof er, "%.*sr%d", static_cast<int>(n - 1), zy, t);
        if (GetiCodeMandarin(er) == 0xFFFF) continue;
        snprintf(zy, 10, "%s", er);
        u[S.w].erIndex = S.s == 0 ? -1 : S.s;
    }
}

ArtificialRule::ArtificialRule() { memset(static_cast<void*>(drArray), 0, sizeof drArray); }

bool ArtificialRule::Free() {
    for (int b = 0; b < 20; ++b)
        for (int r = 0; r < 10; ++r) {
            delete[] drArray[b].rules[r].searchStr;
            drArray[b].rules[r].searchStr = nullptr;
        }
    memset(static_cast<void*>(drArray), 0, sizeof drArray);
    drSize = 0;
    return true;
}

bool ArtificialRule::Read(const char* artiFile) {
    FILE* fp = nullptr;
    long offset = 0, length = 0;
    if (!artiFile || !ParseFileName(artiFile, &fp, offset, length)) return false;
    std::vector<char> bytes(static_cast<size_t>(length > 0 ? length : 0) + 1, 0);
    const bool ok = length >= 0 && fseek(fp, offset, SEEK_SET) == 0 &&
                    fread(bytes.data(), 1, static_cast<size_t>(length), fp) == static_cast<size_t>(length);
    if (fp != tts_handle) fclose(fp);
    return ok && ReadText(bytes.data(), length);
}

namespace {

// Field text into a 10-byte field; false past 9 bytes or when empty.
bool field(const std::string& f, char out[10]) {
    if (f.empty() || f.size() > 9) return false;
    memcpy(out, f.data(), f.size());
    out[f.size()] = 0;
    return true;
}

bool get_rule(const std::string& line, ArtificialRule::ArtiRule& r) {
    std::vector<std::string> f;
    for (size_t at = 0;;) {
        const size_t bar = line.find('|', at);
        f.push_back(line.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        if (bar == std::string::npos) break;
        at = bar + 1;
    }
    if (f.size() != 10) return false;
    for (const std::string& x : f)
        if (x.empty()) return false;
    char num[10];
    if (!field(f[0], num)) return false;
    r.nForward = atoi(num);
    if (!field(f[1], num)) return false;
    r.nBackWard = atoi(num);
    if (!field(f[2], r.pinyin) || !field(f[3], r.nextStr) || !field(f[4], r.preStr) || !field(f[5], r.pareStr) ||
        !field(f[6], r.tag) || !field(f[7], r.nextTag) || !field(f[8], r.preTag))
        return false;
    // The search list.
    if (f[9] == "-1") {
        r.searchFlag = -1;
        return true;
    }
    if (f[9].size() > 255) return false;
    r.searchStr = new (std::nothrow) char[50][10];
    if (!r.searchStr) return false;
    memset(r.searchStr, 0, sizeof(char[50][10]));
    int n = 0;
    for (size_t at = 0; at <= f[9].size();) {
        size_t sp = f[9].find(' ', at);
        if (sp == std::string::npos) sp = f[9].size();
        if (n >= 50 || !field(f[9].substr(at, sp - at), r.searchStr[n])) return false;
        ++n;
        at = sp + 1;
    }
    r.searchFlag = strlen(r.searchStr[0]) > 2 ? 2 : 1;
    return true;
}

}  // namespace

bool ArtificialRule::ReadText(const char* text, long length) {
    Free();
    if (!text || length < 0) return false;
    std::vector<std::string> lines;
    std::string all(text, static_cast<size_t>(length));
    for (size_t at = 0; at < all.size();) {
        size_t nl = all.find('\n', at);
        if (nl == std::string::npos) nl = all.size();
        std::string l = all.substr(at, nl - at);
        if (l.size() > 1023) return false;
        while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r')) l.pop_back();
        lines.push_back(l);
        at = nl + 1;
    }
    bool ok = true;
    for (size_t i = 0; i < lines.size() && ok;) {
        if (lines[i].empty()) {
            ++i;
            continue;
        }
        if (drSize >= 20 || lines[i].size() != 2) {
            ok = false;
            break;
        }
        DyzRule& b = drArray[drSize];
        memcpy(b.dyz, lines[i].data(), 2);
        b.dyz[2] = 0;
        for (++i; i < lines.size() && !lines[i].empty(); ++i) {
            if (b.num >= 10 || !get_rule(lines[i], b.rules[b.num])) {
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

int ArtificialRule::RunRule(Utterance_word_dyz* u, int nUtt) {
    if (!u) return -1;
    const std::vector<Place> all = places(u, nUtt);
    for (size_t i = 0; i < all.size(); ++i) {
        const Place& S = all[i];
        char c[3];
        char_of(u, S, c);
        const DyzRule* block = nullptr;
        for (int b = 0; b < drSize && !block; ++b)
            if (strcmp(drArray[b].dyz, c) == 0) block = &drArray[b];
        if (!block) continue;
        const ZY_type src = u[S.w].zyTypeArr[S.s];
        // Readings of dictionary words, of the rule table and of pinyin notes are kept.
        if (src == ZY_TA_DICT_WORD || src == ZY_DYZ_TBL || src == ZY_TN_FORCE) continue;
        char before[3] = "", after[3] = "";
        if (i > 0) char_of(u, all[i - 1], before);
        if (i + 1 < all.size()) char_of(u, all[i + 1], after);
        for (int k = 0; k < block->num; ++k) {
            const ArtiRule& r = block->rules[k];
            auto no = [](const char* f) { return strcmp(f, "-1") == 0; };
            bool hit = r.searchFlag == -1;
            for (int d = 1; !hit && r.searchFlag == 1 && d <= r.nForward && static_cast<int>(i) - d >= 0; ++d) {
                char x[3];
                char_of(u, all[i - d], x);
                hit = IsMatch(x, r.searchStr) >= 0;
            }
            for (int d = 1; !hit && r.searchFlag == 1 && d <= r.nBackWard && i + d < all.size(); ++d) {
                char x[3];
                char_of(u, all[i + d], x);
                hit = IsMatch(x, r.searchStr) >= 0;
            }
            for (int d = 1; !hit && r.searchFlag == 2 && d <= r.nForward && S.w - d >= 0; ++d)
                hit = IsMatch(u[S.w - d].wdStr, r.searchStr) >= 0;
            for (int d = 1; !hit && r.searchFlag == 2 && d <= r.nBackWard && S.w + d < nUtt; ++d)
                hit = IsMatch(u[S.w + d].wdStr, r.searchStr) >= 0;
            if (!hit) continue;
            if (!no(r.pareStr) && strcmp(r.pareStr, u[S.w].wdStr) != 0) continue;
            if (!no(r.preStr) && !(strcmp(r.preStr, "NULL") == 0 ? i == 0 : before[0] && strcmp(r.preStr, before) == 0))
                continue;
            if (!no(r.nextStr) && !(after[0] && strcmp(r.nextStr, after) == 0)) continue;
            if (!no(r.preTag) && !(S.w > 0 && strcmp(r.preTag, u[S.w - 1].tagStr) == 0)) continue;
            if (!no(r.nextTag) && !(S.w + 1 < nUtt && strcmp(r.nextTag, u[S.w + 1].tagStr) == 0)) continue;
            if (!no(r.tag) && strcmp(r.tag, u[S.w].tagStr) != 0) continue;
            snprintf(u[S.w].zyArr[S.s], sizeof u[S.w].zyArr[0], "%s", r.pinyin);
            break;
        }
    }
    return 1;
}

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
