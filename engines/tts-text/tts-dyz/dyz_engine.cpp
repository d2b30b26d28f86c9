/*
 * Corrects the pronunciation of an utterance by converting its syllables to word records, running
 * table and rule corrections over them, and writing the records back. ProcessUtt drives this in up
 * to two passes, and a C-style function table exposes the engine through untyped pointers. Initial
 * must load the polyphone table and the rules before anything is processed.
 */
#include "dyz_engine.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "mem_pool_tts.h"
#include "tts_text.h"

namespace etts {

namespace {
constexpr int kWords = 256;
}  // namespace

// Both members come from the one container fn. If the rules fail to load, the table stays loaded
// until Free.
bool DYZEngine::Initial(const char* fn) {
    if (!fn) return false;
    char name[256];
    snprintf(name, sizeof name, "%s:dyz_mix", fn);
    if (!polyphoneTbl.Read(name)) return false;
    snprintf(name, sizeof name, "%s:arti_rule", fn);
    return artificialRule.Read(name);
}

bool DYZEngine::Free() {
    polyphoneTbl.Free();
    artificialRule.Free();
    return true;
}

bool DYZEngine::TBLZhuyin(Utterance_word_dyz* uttInfo, int nUtt) {
    polyphoneTbl.Correct(uttInfo, nUtt);
    return true;
}

bool DYZEngine::TBLZhuyin(const char* input, TAEngine* ta) {
    polyphoneTbl.Correct(input, ta);
    return true;
}

bool DYZEngine::ArtiZhuyin(Utterance_word_dyz* uttInfo, int nUtt) {
    artificialRule.RunRule(uttInfo, nUtt);
    return true;
}

bool DYZEngine::ToneZhuyin(Utterance_word_dyz* uttInfo, int nUtt) {
    artificialRule.ToneCorrect(uttInfo, nUtt);
    return true;
}

bool DYZEngine::ErhuaZhuyin(Utterance_word_dyz* uttInfo, int nUtt) {
    artificialRule.ErhuaCorrect(uttInfo, nUtt);
    return true;
}

// Type 1 succeeds without touching the utterance; only type 0 gets the second pass. Mode 0 runs
// every step, mode 2 leaves out erhua, and any other mode runs erhua alone.
bool DYZEngine::ProcessUtt(Utterance_syllable* utt, int& nUtt, int dyzType, int runMode) {
    if (dyzType == 1) return true;
    if (!utt) return false;
    // One array for both passes, from the per-call pool.
    auto* words = static_cast<Utterance_word_dyz*>(MemPool_tts::Alloc1d(kWords, sizeof(Utterance_word_dyz), 1));
    if (!words) return false;
    // Failures past this point are carried in ok rather than returned, so the pool array is always
    // freed.
    bool ok = true;
    if (runMode == 0 || runMode == 2) {
        const int n = uttDYZ.Utterance2DYZ(utt, nUtt, words, kWords, 0);
        // The first pass needs at least one word, while the second also accepts none.
        ok = n > 0;
        if (ok) {
            TBLZhuyin(words, n);
            ArtiZhuyin(words, n);
            ok = uttDYZ.DYZ2Utterance(words, n, utt, nUtt);
        }
    }
    if (ok && dyzType == 0) {
        const int n = uttDYZ.Utterance2DYZ(utt, nUtt, words, kWords, 1);  // clears its records again
        ok = n >= 0;
        if (ok) {
            if (runMode == 0 || runMode == 2) ToneZhuyin(words, n);
            if (runMode != 2) ErhuaZhuyin(words, n);
            ok = uttDYZ.DYZ2Utterance(words, n, utt, nUtt);
        }
    }
    MemPool_tts::Free1d(words, 1);
    return ok;
}

}  // namespace etts

// Yields null when memory runs out, which the table functions below answer with 0.
void* dyz_engine_create() { return new (std::nothrow) etts::DYZEngine(); }
void dyz_engine_destroy(void* dyz) { delete static_cast<etts::DYZEngine*>(dyz); }

namespace {
// The table speaks 1/0 where the engine answers true/false.
int ops_dyz_initial(void* dyz, const char* prefix) {
    return dyz && static_cast<etts::DYZEngine*>(dyz)->Initial(prefix) ? 1 : 0;
}
int ops_dyz_process(void* dyz, etts::Utterance_syllable* utt, int* count, int type, int mode) {
    return dyz && count && static_cast<etts::DYZEngine*>(dyz)->ProcessUtt(utt, *count, type, mode) ? 1 : 0;
}
void ops_dyz_free(void* dyz) {
    if (dyz) static_cast<etts::DYZEngine*>(dyz)->Free();
}
}  // namespace

// Sets only the dyz entries and leaves the rest of ops as it was.
void dyz_fill_analyser_ops(etts_analyser_ops* ops) {
    if (!ops) return;
    ops->dyz_create = dyz_engine_create;
    ops->dyz_destroy = dyz_engine_destroy;
    ops->dyz_initial = ops_dyz_initial;
    ops->dyz_process_utt = ops_dyz_process;
    ops->dyz_free = ops_dyz_free;
}
