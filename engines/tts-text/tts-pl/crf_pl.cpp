// CRF back end of the prosodic phrasing: prosodic words, long-word splits, prosodic phrases
// and intonation phrases, one model after another.
#include <cstdio>
#include <cstring>

#include "mem_pool_tts.h"
#include "mem_stack.h"
#include "pl_engine.h"
#include "ta_engine.h"

namespace etts {

namespace {

// The stage decides which earlier marks phrase_begin consults. With kPw, build_rows is asked for
// three columns, so phrase_begin is not reached.
enum Stage { kPw = 0, kPph = 1, kIph = 2 };

// An id outside the table, or an empty slot in it, gives an empty string, so callers can take
// strlen of the result unchecked.
const char* punc_text(int p) {
    const char* t = p >= 0 && p < kPuncSetSize ? PUNC_set[p] : nullptr;
    return t ? t : "";
}

int num_len(int v) {
    char t[16];
    return snprintf(t, sizeof t, "%d", v);
}

}  // namespace

// A bias of 0 means that a row's label speaks of the boundary after its word, a bias of 1 of the
// boundary before it. Model mode, bias and length weights change together: version 10800 still
// takes the second branch, 10801 the first.
bool CrfEngine::set_version(int ver) {
    _version = ver;
    if (ver > 10800) {
        _model_mode = 0;
        _bias = 0;
        _pph_alpha = 0.0f;
        _pph_beta = 0.2f;
        _iph_alpha = 0.0f;
        _iph_beta = 0.5f;
    } else {
        _model_mode = 1;
        _bias = 1;
        _pph_alpha = 0.3f;
        _pph_beta = 0.4f;
        _iph_alpha = 1.1f;
        _iph_beta = 0.3f;
    }
    return true;
}

// On failure the models read so far stay loaded until free() is called, and _ta_engine is left
// unset.
bool CrfEngine::initial(const char* fn, TAEngine* ta, int version) {
    if (!fn || !ta) return false;
    // Must come before the reads: Read needs _model_mode, and the length weights are handed over
    // by address below, so a later call would overwrite whatever the readers put there.
    set_version(version);
    const char* names[4] = {"pw", "sp", "pph", "iph"};
    CrfModel* models[4] = {&_pw, &_sp, &_pph, &_iph};
    char member[300];
    for (int i = 0; i < 4; ++i) {
        snprintf(member, sizeof member, "%s:%s", fn, names[i]);
        models[i]->crf_model_initial(MEM_TEXT_INIT);
        if (!models[i]->Read(member, _model_mode)) return false;
    }
    snprintf(member, sizeof member, "%s:pphlen.dat", fn);
    if (!_minor_lenprob.phrase_len_read(member, &_pph_alpha, &_pph_beta)) return false;
    snprintf(member, sizeof member, "%s:iphlen.dat", fn);
    if (!_major_lenprob.phrase_len_read(member, &_iph_alpha, &_iph_beta)) return false;
    _ta_engine = ta;
    return true;
}

bool CrfEngine::free() {
    _pw.Free();
    _sp.Free();
    _pph.Free();
    _iph.Free();
    _minor_lenprob.Free();
    _major_lenprob.Free();
    return true;
}

// The order matters: pph multiplies by the pwProb that pw stores, and iph uses both the pphProb
// and the CRF pause types left by pph. The model memory is cleared once all four stages are done.
// An empty sentence counts as success.
bool CrfEngine::predict(Utterance_word_pl* u, int nUtt) {
    if (!u || nUtt < 1) return true;
    pw(u, nUtt);
    sp(u, nUtt);
    pph(u, nUtt);
    iph(u, nUtt);
    CrfModel* m[4] = {&_pw, &_sp, &_pph, &_iph};
    for (CrfModel* x : m) x->ClearCrfAllMem();
    return true;
}

// The last column of pph and iph: whether a boundary is already there.
static bool phrase_begin(Utterance_word_pl* u, int nUtt, int i, short bias, int stage) {
    // The outer edge of the sentence is a boundary by definition: the first word when rows look
    // back (bias 1), the last word when they look ahead (bias 0).
    if ((i == 0 && bias == 1) || (i == nUtt - 1 && bias == 0)) return true;
    if (i - bias < 0) return false;
    if (stage == kPph) return get_pausetype(i, u, bias) == PAUSE_WORD;
    // Reads what the pph stage left behind. A rule-forced intonation phrase counts only if the
    // phrase probability of that word is above 0.3.
    return get_pausetype(i, u, bias) == PAUSE_PHRASE || get_crf_pausetype(i, u, bias) == PAUSE_PHRASE ||
           (get_plrule_pausetype(i, u, bias) == PAUSE_PLRULE_INTONATION_PHRASE_FORCE && u[i - bias].pphProb > 0.3f);
}

// Makes one row per word and one per counted punctuation mark, with all texts packed into a single
// buffer. Returns the row count, or -1 with both pointers null. The caller frees the result with
// release_rows.
int CrfEngine::build_rows(Utterance_word_pl* u, int nUtt, int cols, int stage, char** area, char**** rows) {
    *area = nullptr;
    *rows = nullptr;
    const int R = get_wordnum_withpunc(u, nUtt);
    // The area is sized from the sentence: every column's text and its terminator.
    size_t bytes = 0;
    // This pass must visit the same words and marks as the filling pass below, or the buffer is
    // too short. A 4-byte word with a 1-byte tag and 2 syllables takes 5 + 2 + 2 = 9 bytes, or 11
    // with the fourth column.
    for (int i = 0; i < nUtt; ++i) {
        bytes += strlen(u[i].wdStr) + 1 + strlen(u[i].tagStr) + 1 + static_cast<size_t>(num_len(u[i].nSyllable)) + 1;
        if (cols == 4) bytes += 2;
        // Marks after the last word get no row, here and in the filling pass.
        if (i + 1 == nUtt) break;
        for (int k = 0; k < kPlWordPuncs && u[i].puncArr[k] != 0; ++k)
            if (pl_counted_punc(u[i].puncArr[k])) bytes += strlen(punc_text(u[i].puncArr[k])) + 1 + 2 + 2 + (cols == 4 ? 2 : 0);
    }
    *area = static_cast<char*>(mem_stack_request_buf(bytes, MEM_COMMON, g_mem_stack_handle));
    if (!*area) return -1;
    *rows = reinterpret_cast<char***>(MemPool_tts::Alloc2d(R, cols, sizeof(char*), 1));
    if (!*rows) {
        release_rows(*area, nullptr);
        *area = nullptr;
        return -1;
    }
    char* p = *area;
    int r = 0;
    for (int i = 0; i < nUtt; ++i) {
        char** row = (*rows)[r++];
        row[0] = col_cpy(p, u[i].wdStr);
        row[1] = col_cpy(p, u[i].tagStr);
        row[2] = col_cpy(p, u[i].nSyllable);
        if (cols == 4) row[3] = col_cpy(p, phrase_begin(u, nUtt, i, _bias, stage) ? "B" : "I");
        if (i + 1 == nUtt) break;
        for (int k = 0; k < kPlWordPuncs && u[i].puncArr[k] != 0; ++k) {
            if (!pl_counted_punc(u[i].puncArr[k])) continue;
            char** pr = (*rows)[r++];
            pr[0] = col_cpy(p, punc_text(u[i].puncArr[k]));
            // The tag "w" is how the result loops recognise a punctuation row and skip it.
            pr[1] = col_cpy(p, "w");
            pr[2] = col_cpy(p, "1");
            if (cols == 4) pr[3] = col_cpy(p, "O");
        }
    }
    return R;
}

// Either pointer may be null, so the failure paths can hand over whatever they obtained.
void CrfEngine::release_rows(char* area, char*** rows) {
    if (rows) MemPool_tts::Free2d(reinterpret_cast<void**>(rows), 1);
    if (area) mem_stack_release_buf(area, 0, MEM_COMMON, g_mem_stack_handle);
}

// Can only lower a boundary: a word pause labelled "I" becomes a syllable pause, and other levels
// are kept.
bool CrfEngine::pw(Utterance_word_pl* u, int nUtt) {
    char* area = nullptr;
    char*** rows = nullptr;
    const int R = build_rows(u, nUtt, 3, kPw, &area, &rows);
    if (R < 1) return true;
    if (_pw.ViterbiClassify(const_cast<const char***>(rows), R, 3)) {
        _pw.ForwardAndBackward();
        int k = 0;
        // Visits R - 1 rows, since n words have n - 1 inner boundaries. For R = 5 these are rows 0
        // to 3 with bias 0 and rows 1 to 4 with bias 1; in both cases k names the word before the
        // boundary.
        for (int r = _bias; r <= _bias + R - 2 && r < R; ++r) {
            if (strcmp(rows[r][1], "w") == 0) continue;
            if (k >= nUtt) break;
            u[k].pwProb = static_cast<float>(_pw.GetProb(r, 0));
            const char* label = _pw.GetResultClassify(r);
            if (label && strcmp(label, "I") == 0 && get_pausetype(k, u, 0) == PAUSE_WORD) set_pausetype(k, u, PAUSE_SYLLABLE, 0);
            ++k;
        }
    }
    release_rows(area, rows);
    return true;
}

// Handles words longer than 8 bytes, that is, more than four two-byte characters, and sets pauses
// between their syllables.
bool CrfEngine::sp(Utterance_word_pl* u, int nUtt) {
    for (int i = 0; i < nUtt; ++i) {
        Utterance_word_pl& w = u[i];
        if (strlen(w.wdStr) <= 8) continue;
        const int n = w.nSyllable;
        if (n < 1) continue;
        size_t bytes = 0;
        // The two position columns get 3 bytes each, enough for two digits and a terminator, so
        // the sum holds for up to 99 syllables.
        for (int j = 0; j < n; ++j) bytes += strlen(w.syllArr[j]) + 1 + 3 + 3 + 2 + 2 + 2;
        char* area = static_cast<char*>(mem_stack_request_buf(bytes, MEM_COMMON, g_mem_stack_handle));
        char*** rows = reinterpret_cast<char***>(MemPool_tts::Alloc2d(n, 6, sizeof(char*), 1));
        if (!area || !rows) {
            release_rows(area, rows);
            continue;
        }
        char* p = area;
        // Joins up to two bytes of each listed syllable and returns 1 if the dictionary has the
        // result, else 0. Four syllables need 9 bytes with the terminator, so text is large
        // enough.
        auto known = [&](int from, int to, const int* order) {
            char text[16] = {0};
            for (int k = 0; k <= to - from; ++k) strncat(text, w.syllArr[order[k]], 2);
            return _ta_engine && _ta_engine->ta_get_word_index(text) >= 0 ? 1 : 0;
        };
        for (int j = 0; j < n; ++j) {
            char** row = rows[j];
            row[0] = col_cpy(p, w.syllArr[j]);
            row[1] = col_cpy(p, j + 1);
            row[2] = col_cpy(p, n - j);
            const int two[2] = {j - 1, j};
            const int three[3] = {j - 2, j - 1, j};
            // Second before, third before, previous, this one.
            const int four[4] = {j - 2, j - 3, j - 1, j};
            // The tests on j keep the negative indices in the arrays above from being used.
            row[3] = col_cpy(p, j >= 1 ? known(0, 1, two) : 0);
            row[4] = col_cpy(p, j >= 2 ? known(0, 2, three) : 0);
            row[5] = col_cpy(p, j >= 3 ? known(0, 3, four) : 0);
        }
        if (_sp.ViterbiClassify(const_cast<const char***>(rows), n, 6)) {
            // Stops before the last syllable, whose pause is the boundary of the word itself.
            for (int j = 0; j + 1 < n; ++j) {
                if (w.pauseArr[j] != PAUSE_SYLLABLE) continue;
                const char* label = _sp.GetResultClassify(j);
                if (!label) continue;
                if (label[0] == '1') w.pauseArr[j] = PAUSE_WORD;
                if (label[0] == '2') w.pauseArr[j] = n > 7 ? PAUSE_PHRASE : PAUSE_WORD;
            }
        }
        if (n > 7) {
            // With bias 1 this addresses the preceding word, so the first word has to be left out.
            if (i >= _bias) set_pausetype(i, u, PAUSE_PHRASE, _bias);
            // The fixed pattern replaces the labels set above. With 9 syllables, indices 1 and 5
            // get a word pause, 3 and 7 a phrase pause, and the others a syllable pause.
            for (int j = 0; j < n; ++j)
                w.pauseArr[j] = j % 4 == 3 ? PAUSE_PHRASE : j % 2 == 1 ? PAUSE_WORD : PAUSE_SYLLABLE;
        }
        release_rows(area, rows);
    }
    return true;
}

bool CrfEngine::pph(Utterance_word_pl* u, int nUtt) { return phrase_stage(u, nUtt, kPph); }
bool CrfEngine::iph(Utterance_word_pl* u, int nUtt) { return phrase_stage(u, nUtt, kIph); }

// Promotes boundaries by one level: pph turns word pauses into phrase pauses, iph turns phrase
// pauses into intonation phrases. The model supplies probabilities, and the length search then
// picks the breaks.
bool CrfEngine::phrase_stage(Utterance_word_pl* u, int nUtt, int stage) {
    CrfModel& model = stage == kPph ? _pph : _iph;
    PhraseLenProb& len = stage == kPph ? _minor_lenprob : _major_lenprob;
    const PAUSE_type at = stage == kPph ? PAUSE_WORD : PAUSE_PHRASE;
    char* area = nullptr;
    char*** rows = nullptr;
    const int R = build_rows(u, nUtt, 4, stage, &area, &rows);
    auto* rec = static_cast<Utterance_phrase_len*>(MemPool_tts::Alloc1d(nUtt, sizeof(Utterance_phrase_len), 1));
    if (R >= 1 && rec) {
        // Probability 0 is the default for boundaries not eligible at this stage, and a length of
        // at least 1 is given even to a word without syllables.
        for (int i = 0; i < nUtt; ++i) rec[i] = Utterance_phrase_len{0.0f, u[i].nSyllable > 0 ? u[i].nSyllable : 1, false};
        if (model.ViterbiClassify(const_cast<const char***>(rows), R, 4)) {
            model.ForwardAndBackward();
            int k = 0;
            for (int r = _bias; r <= _bias + R - 2 && r < R; ++r) {
                if (strcmp(rows[r][1], "w") == 0) continue;
                if (k >= nUtt) break;
                const float p0 = static_cast<float>(model.GetProb(r, 0));
                const PAUSE_type level = get_pausetype(k, u, 0);
                const bool rule = get_plrule_pausetype(k, u, 0) == PAUSE_PLRULE_INTONATION_PHRASE_FORCE;
                if (stage == kPph) {
                    // Probabilities are chained through the stages: a pwProb of 0.5 and a p0 of
                    // 0.8 give a pphProb of 0.4, and a p0 of 0.5 in iph then gives an iphProb of
                    // 0.2.
                    u[k].pphProb = p0 * u[k].pwProb;
                    const char* label = model.GetResultClassify(r);
                    if (label && strcmp(label, "B") == 0) set_crf_pausetype(k, u, PAUSE_PHRASE, 0);
                    if (level == PAUSE_WORD) rec[k].crfProb = u[k].pphProb;
                    if (rule && level == PAUSE_WORD && p0 >= 0.5f) rec[k].crfProb = 1;
                    // Forced breaks enter the length search as certain, but keep their own level,
                    // because the promotion below touches only boundaries at level "at".
                    if (level == PAUSE_PHRASE_FORCE || level == PAUSE_INTONATION_PHRASE_FORCE) rec[k].crfProb = 1;
                } else {
                    u[k].iphProb = p0 * u[k].pphProb;
                    if (level == PAUSE_PHRASE) rec[k].crfProb = u[k].iphProb;
                    if (rule && level == PAUSE_PHRASE && p0 >= 0.3f) rec[k].crfProb = 1;
                    if (level == PAUSE_INTONATION_PHRASE_FORCE) rec[k].crfProb = 1;
                }
                ++k;
            }
        }
        const float alpha = stage == kPph ? _pph_alpha : _iph_alpha;
        const float beta = stage == kPph ? _pph_beta : _iph_beta;
        if (len.ViterbiSearch(rec, nUtt, alpha, beta))
            for (int k = 0; k + 1 < nUtt; ++k)
                if (rec[k].bestBreak && get_pausetype(k, u, 0) == at)
                    set_pausetype(k, u, stage == kPph ? PAUSE_PHRASE : PAUSE_INTONATION_PHRASE, 0);
    }
    if (rec) MemPool_tts::Free1d(rec, 1);
    release_rows(area, rows);
    // Runs even when rows or records could not be allocated, so the sentence end is marked in
    // every case.
    set_pausetype(nUtt - 1, u, PAUSE_SENTENCE, 0);
    return true;
}

}  // namespace etts
