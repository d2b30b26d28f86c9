#include "pl_engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ta_engine.h"
#include "tts_text.h"

namespace etts {

namespace {

PAUSE_type* last_of(PAUSE_type* arr, const Utterance_word_pl& w) {
    return &arr[w.nSyllable > 0 ? w.nSyllable - 1 : 0];
}

}  // namespace

int UtterancePL::Utterance2PL(Utterance_syllable* utt, int nUtt, Utterance_word_pl* uttWd, int nUttWd) {
    if (!utt || !uttWd || nUttWd < 1) return -1;
    memset(static_cast<void*>(uttWd), 0, sizeof(Utterance_word_pl) * static_cast<size_t>(nUttWd));
    int n = 0;
    for (int j = 1; j < nUtt; ++j) {
        Utterance_syllable& r = utt[j];
        if (n >= nUttWd) return -1;  // more words than room
        if (uttWd[n].tagStr[0] == 0) snprintf(uttWd[n].tagStr, sizeof uttWd[n].tagStr, "%.7s", r.tagStr);
        if (is_continued_letter(r.letter)) {
            if (uttWd[n].nSyllable == 0) {
                if (n == 0) return -1;
                --n;
            }
            r.pauseType = *last_of(uttWd[n].pauseArr, uttWd[n]);
        } else {
            Utterance_word_pl& w = uttWd[n];
            const int k = w.nSyllable;
            if (k >= kPlWordSyllables) return -1;
            const size_t len = strnlen(r.syllable, 2);
            memcpy(w.syllArr[k], r.syllable, len);
            w.syllArr[k][len] = 0;
            const size_t at = strlen(w.wdStr);
            if (at + len < sizeof w.wdStr) {
                memcpy(w.wdStr + at, r.syllable, len);
                w.wdStr[at + len] = 0;
            }
            w.letr_arr[k] = r.letter;
            w.pauseArr[k] = r.pauseType;
            w.pausePlRuleArr[k] = r.pausePLType;
            w.nSyllable = static_cast<uint8_t>(k + 1);
        }
        Utterance_word_pl& w = uttWd[n];
        int used = 0;
        while (used < kPlWordPuncs && w.puncArr[used] != 0) ++used;
        const int np = r.nPunc < 0 ? 0 : r.nPunc > 10 ? 10 : r.nPunc;
        for (int k = 0; k < np && used < kPlWordPuncs; ++k)
            if (r.puncArr[k] != 0) w.puncArr[used++] = static_cast<PUNC_type>(r.puncArr[k]);
        if ((r.pauseType > 0 && r.pauseType != PAUSE_SYLLABLE_FORCE) || j == nUtt - 1 || strlen(w.wdStr) > 12) ++n;
    }
    return n;
}

bool UtterancePL::PL2Utterance(Utterance_word_pl* uttWd, int nUttWd, Utterance_syllable* utt, int nUtt) {
    if (!uttWd || !utt) return false;
    int n = 1;
    for (int i = 0; i < nUttWd; ++i)
        for (int s = 0; s < uttWd[i].nSyllable && s < kPlWordSyllables; ++s) {
            const char l = uttWd[i].letr_arr[s];
            const int span = l == 'W' || l == 'w' ? 3 : l == 'X' || l == 'x' ? 2 : 1;
            if (n + span - 1 >= nUtt) return false;
            utt[n + span - 1].pauseType = uttWd[i].pauseArr[s];
            n += span;
        }
    return n == nUtt;
}

PAUSE_type get_pausetype(int pos, Utterance_word_pl* u, short bias) {
    const int i = pos - bias;
    return i < 0 ? PAUSE_SYLLABLE : *last_of(u[i].pauseArr, u[i]);
}
void set_pausetype(int pos, Utterance_word_pl* u, PAUSE_type type, short bias) {
    const int i = pos - bias;
    if (i >= 0) *last_of(u[i].pauseArr, u[i]) = type;
}
PAUSE_type get_crf_pausetype(int pos, Utterance_word_pl* u, short bias) {
    const int i = pos - bias;
    return i < 0 ? PAUSE_SYLLABLE : *last_of(u[i].pauseCrfArr, u[i]);
}
void set_crf_pausetype(int pos, Utterance_word_pl* u, PAUSE_type type, short bias) {
    const int i = pos - bias;
    if (i >= 0) *last_of(u[i].pauseCrfArr, u[i]) = type;
}
PAUSE_type get_plrule_pausetype(int pos, Utterance_word_pl* u, short bias) {
    const int i = pos - bias;
    return i < 0 ? PAUSE_SYLLABLE : *last_of(u[i].pausePlRuleArr, u[i]);
}
PAUSE_type get_syl_pausetype(int word_pos, int syl_pos, Utterance_word_pl* u) { return u[word_pos].pauseArr[syl_pos]; }
void set_syl_pausetype(int word_pos, int syl_pos, Utterance_word_pl* u, PAUSE_type type) {
    u[word_pos].pauseArr[syl_pos] = type;
}

bool pl_counted_punc(int p) { return p > 0 && p < kPuncSetSize && (p < TN_BEGIN || p > POIE); }

namespace {
int puncs_between(Utterance_word_pl* u, int nUtt) {
    int n = 0;
    for (int i = 0; i + 1 < nUtt; ++i)
        for (int k = 0; k < kPlWordPuncs && u[i].puncArr[k] != 0; ++k)
            if (pl_counted_punc(u[i].puncArr[k])) ++n;
    return n;
}
}  // namespace

int get_wordnum_withpunc(Utterance_word_pl* u, int nUtt) { return u && nUtt > 0 ? nUtt + puncs_between(u, nUtt) : 0; }

int get_charnum_withpunc(Utterance_word_pl* u, int nUtt) {
    if (!u || nUtt <= 0) return 0;
    int n = puncs_between(u, nUtt);
    for (int i = 0; i < nUtt; ++i) n += u[i].nSyllable;
    return n;
}

bool get_pl_log(Utterance_word_pl* u, int nUtt, char* logStr, int logSize) {
    if (!logStr || logSize <= 0) return true;
    logStr[0] = 0;
    size_t at = 0;
    const size_t cap = static_cast<size_t>(logSize);
    auto put = [&](const char* s) {
        const size_t n = strlen(s);
        if (at + n >= cap) return;
        memcpy(logStr + at, s, n + 1);
        at += n;
    };
    for (int i = 0; u && i < nUtt; ++i)
        for (int s = 0; s < u[i].nSyllable && s < kPlWordSyllables; ++s) {
            put(u[i].syllArr[s]);
            switch (u[i].pauseArr[s]) {
                case PAUSE_WORD: put(" "); break;
                case PAUSE_WORD_FORCE: put("_"); break;
                case PAUSE_PHRASE:
                case PAUSE_PHRASE_FORCE: put("|"); break;
                case PAUSE_INTONATION_PHRASE:
                case PAUSE_SENTENCE:
                case PAUSE_INTONATION_PHRASE_FORCE: put("$"); break;
                default: break;
            }
        }
    return true;
}

bool PLEngine::initial(const char* fn, TAEngine* ta, int ver) {
    _words.assign(kPlMaxWords, Utterance_word_pl{});
    if (_nn_engine.initial(fn)) {
        _engine_type = USE_LSTM;
        return true;
    }
    // Free releases only the loaded back end, so a partial load goes back here.
    _nn_engine.uninit();
    if (ta && _crf_engine.initial(fn, ta, ver)) {
        _engine_type = USE_CRF;
        return true;
    }
    _crf_engine.free();
    _engine_type = -1;
    return false;
}

bool PLEngine::ProcessUtt(Utterance_syllable* utt, int nUtt) {
    if (!utt || nUtt < 2) return false;
    if (_words.size() != static_cast<size_t>(kPlMaxWords)) _words.assign(kPlMaxWords, Utterance_word_pl{});
    Utterance_word_pl* words = _words.data();
    const int n = uttPL.Utterance2PL(utt, nUtt, words, kPlMaxWords);  // clears the words first
    bool ok = n >= 1;
    if (ok) {
        predict(words, n);
        ok = uttPL.PL2Utterance(words, n, utt, nUtt);
    }
    return ok;
}

bool PLEngine::Free() {
    std::vector<Utterance_word_pl>().swap(_words);
    if (_engine_type == USE_LSTM) return _nn_engine.uninit();
    if (_engine_type == USE_CRF) return _crf_engine.free();
    return false;
}

bool PLEngine::predict(Utterance_word_pl* u, int nUtt) {
    if (!u || nUtt < 1) return false;
    bool ok = _engine_type == USE_LSTM ? _nn_engine.predict(u, nUtt)
              : _engine_type == USE_CRF ? _crf_engine.predict(u, nUtt)
                                        : false;
    if (!ok) return false;
    for (int i = 0; i < nUtt; ++i)
        for (int s = 0; s < u[i].nSyllable && s < kPlWordSyllables; ++s)
            if (u[i].pauseArr[s] >= PAUSE_SYLLABLE_FORCE && u[i].pauseArr[s] <= PAUSE_INTONATION_PHRASE_FORCE)
                u[i].pauseArr[s] = static_cast<PAUSE_type>(u[i].pauseArr[s] - PAUSE_SYLLABLE_FORCE);
    return true;
}

bool PLEngine::predict(const char* input) {
    if (!input || strlen(input) > 1023) return false;
    char line[1024];
    snprintf(line, sizeof line, "%s", input);
    constexpr int kWords = 80;
    auto* words = static_cast<Utterance_word_pl*>(calloc(kWords, sizeof(Utterance_word_pl)));
    if (!words) return false;
    int n = 0;
    bool ok = true;
    char* save = nullptr;
    for (char* tok = strtok_r(line, " \t", &save); tok && ok; tok = strtok_r(nullptr, " \t", &save)) {
        if (n >= kWords) {
            ok = false;
            break;
        }
        Utterance_word_pl& w = words[n];
        auto add_syllable = [&](const char* text, size_t len, int level) {
            if (w.nSyllable >= kPlWordSyllables || len > 2 || strlen(w.wdStr) + len >= sizeof w.wdStr) return false;
            memcpy(w.syllArr[w.nSyllable], text, len);
            w.syllArr[w.nSyllable][len] = 0;
            strncat(w.wdStr, text, len);
            w.pauseArr[w.nSyllable] = static_cast<PAUSE_type>(level);
            ++w.nSyllable;
            return true;
        };
        if (char* s3 = strstr(tok, "///")) {
            ok = add_syllable(tok, static_cast<size_t>(s3 - tok), atoi(s3 + 3));
            continue;
        }
        char* f[5] = {tok, nullptr, nullptr, nullptr, nullptr};
        int nf = 1;
        for (char* p = tok; *p && nf < 5; ++p)
            if (*p == '/') {
                *p = 0;
                f[nf++] = p + 1;
            }
        if (nf < 4 || strlen(f[0]) % 2 != 0) {
            ok = false;
            break;
        }
        snprintf(w.tagStr, sizeof w.tagStr, "%.7s", f[1]);
        ok = strlen(f[0]) == 2 && add_syllable(f[0], 2, atoi(f[3]));
        if (ok && atoi(f[2]) != w.nSyllable) ok = false;
        if (ok && nf == 5) {
            int k = 0;
            char* psave = nullptr;
            for (char* p = strtok_r(f[4], "_", &psave); p && k < kPlWordPuncs; p = strtok_r(nullptr, "_", &psave))
                w.puncArr[k++] = static_cast<PUNC_type>(GetPuncType(p));
        }
        ++n;
    }
    // A word still taking syllables counts as one.
    if (ok && n < kWords && words[n].nSyllable > 0) ++n;
    if (ok) ok = n > 0 && predict(words, n);
    ::free(words);
    return ok;
}

}  // namespace etts

void* pl_engine_create() { return new (std::nothrow) etts::PLEngine(); }
void pl_engine_destroy(void* pl) { delete static_cast<etts::PLEngine*>(pl); }

namespace {
int ops_pl_initial(void* pl, const char* prefix, void* ta, int ver) {
    return pl && static_cast<etts::PLEngine*>(pl)->initial(prefix, static_cast<etts::TAEngine*>(ta), ver) ? 1 : 0;
}
int ops_pl_process(void* pl, etts::Utterance_syllable* utt, int count) {
    return pl && static_cast<etts::PLEngine*>(pl)->ProcessUtt(utt, count) ? 1 : 0;
}
void ops_pl_free(void* pl) {
    if (pl) static_cast<etts::PLEngine*>(pl)->Free();
}
}  // namespace

void pl_fill_analyser_ops(etts_analyser_ops* ops) {
    if (!ops) return;
    ops->pl_create = pl_engine_create;
    ops->pl_destroy = pl_engine_destroy;
    ops->pl_initial = ops_pl_initial;
    ops->pl_process_utt = ops_pl_process;
    ops->pl_free = ops_pl_free;
}
