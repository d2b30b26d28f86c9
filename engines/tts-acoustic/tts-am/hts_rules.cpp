/*
 * Decides how many frames each state of a sentence lasts and which states are voiced.
 * search_dur_tree_find_dur_pdf takes the durations from the duration network when that succeeds,
 * else from the decision tree through GetDur_HTS, then rescales each phone by a product of rule
 * factors and lays the states end to end on the frame axis. PitchCorrection walks the phones too,
 * rewriting voicing flags and first spectral means according to language and phone name. Both
 * reach the states through the States helper and change them in place, and both stop at the first
 * sibling that is not a phone.
 */
#include "hts_rules.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "dnn_duration.h"
#include "tts_error.h"
#include "tts_text.h"

namespace {

bool one_of(const char* name, std::initializer_list<const char*> set) {
    for (const char* s : set)
        if (!strcmp(name, s)) return true;
    return false;
}

const char* phone_name(const Element* phone) { return phone->m_Content.m_pPhoneContent->m_Pron.m_szDesc; }

bool is_short_pause(const char* name) { return one_of(name, {"sp1", "sp2", "sp"}); }

// When the pinyin table has no such test the answer is 0, so the phone is treated as no vowel
// rather than called through a null pointer.
int mandarin_vowel(const char* name) {
    const etts_pinyin_ops& ops = etts_pinyin();
    return ops.IsVowelMandarin ? ops.IsVowelMandarin(name) : 0;
}

int cantonese_vowel(const char* name) {
    const etts_pinyin_ops& ops = etts_pinyin();
    return ops.IsVowelCantonese ? ops.IsVowelCantonese(name) : 0;
}

int letter_vowel(const char* name) {
    const etts_pinyin_ops& ops = etts_pinyin();
    return ops.IsVowelEngLetter ? ops.IsVowelEngLetter(name) : 0;
}

bool is_chinese_vowel(const char* name) {
    return mandarin_vowel(name) || cantonese_vowel(name) || letter_vowel(name);
}


// The states of a phone, in order.
struct States {
    // Holds at most 64 states; later ones are left out of every rule. The parent test in the
    // constructor is needed because m_pNext runs on from the last state of one phone to the first
    // state of the next.
    Element* list[64];
    int n = 0;
    explicit States(Element* phone) {
        for (Element* s = phone->m_pChild; s && s->m_pParent == phone && s->m_cType == ELEM_STATE && n < 64;
             s = s->m_pNext)
            list[n++] = s;
    }
    TSTATECONTENT* operator[](int i) const { return list[i]->m_Content.m_pStateContent; }
};

bool has_f0(const TSTATECONTENT* s) { return s->m_pLF0Mean && s->m_pLF0Mean[0] > 0; }

// Divides in place, so calls on one state add up: by 10 and then by 2 leaves a twentieth.
void damp(TSTATECONTENT* s, float by) {
    if (s->m_pLspMean) s->m_pLspMean[0] /= by;
}

// Whole frames of the given milliseconds.
int frames_of(const globalP* gp, int ms) { return gp->m_nRATE * ms / (gp->m_nFPERIOD * 1000); }

// The factor that brings T frames to the given milliseconds.
float to_ms(const globalP* gp, int ms, int T) {
    // At 16000 Hz with a period of 80 samples a frame is 5 ms, so bringing 40 frames to 300 ms
    // gives 16000 * 300 / (40 * 80 * 1000) = 1.5. T must not be zero.
    return static_cast<float>(gp->m_nRATE) * static_cast<float>(ms) /
           (static_cast<float>(T) * static_cast<float>(gp->m_nFPERIOD) * 1000.0f);
}

int round_half_away(float x) { return static_cast<int>(std::lround(x)); }

void voice_from_first_voiced(const States& st, bool need_f0) {
    // Flags 0 1 0 0 become 0 1 1 1. With no voiced state the search ends at st.n and nothing
    // changes.
    int first = 0;
    while (first < st.n && st[first]->m_pVoiced != 1) ++first;
    for (int k = first; k < st.n; ++k)
        if (!need_f0 || has_f0(st[k])) st[k]->m_pVoiced = 1;
}

}  // namespace

int is_vowel_eng(const char* p) {
    return p && one_of(p, {"aa", "ae", "ah", "ao", "ax", "aw", "ay", "eh", "er", "ey", "ih", "iy", "ow", "oy", "uh", "uw",
                           "w", "y"});
}
int is_voicedcons_eng(const char* p) { return p && one_of(p, {"b", "d", "dh", "g", "jh", "v", "z", "zh"}); }
int is_unvoicedcons_eng(const char* p) { return p && one_of(p, {"ch", "f", "hh", "k", "p", "s", "sh", "t", "th"}); }
int is_nasal_eng(const char* p) { return p && one_of(p, {"m", "n", "ng"}); }
int is_semivowel_eng(const char* p) { return p && one_of(p, {"l", "r"}); }

int hts_is_pause_phone(const char* p) { return p && one_of(p, {"sil", "sp1", "sp2", "sp"}); }

// Follows first children downwards and relies on higher levels having larger type values than
// ELEM_PHONE.
Element* hts_first_phone(Element* e) {
    while (e && e->m_cType > ELEM_PHONE) e = e->m_pChild;
    return e && e->m_cType == ELEM_PHONE ? e : nullptr;
}

// Gives each state its duration from the tree leaf of its phone and sums them into m_nTotalDur.
// One remainder is handed through every state of every phone, so the phones must be visited in
// order.
int GetDur_HTS(const _ModelSet* ms, const _TreeSet* ts, globalP* gp, Element* first_phone) {
    float remainder = 0.0f;
    for (Element* ph = first_phone; ph && ph->m_cType == ELEM_PHONE; ph = ph->m_pNext) {
        TPHONECONTENT* pc = ph->m_Content.m_pPhoneContent;
        // A positive index from an earlier pass is kept, which spares the tree search.
        if (pc->m_nDurPDF <= 0) {
            int leaf = -1;
            const int rc = SearchExpandedTree(ph->m_szDesc, ts->m_pTreeNodes, ts->m_pTreeBuffer[DUR][0],
                                              ts->m_pNodeNum[DUR][0], &leaf);
            if (rc) {
                ttsERROR(rc, "search_dur_tree_find_dur_pdf", "Error!\n");
                return rc;
            }
            pc->m_nDurPDF = leaf;
        }
        pc->m_nTotalDur = 0;
        const bool sil = !strcmp(phone_name(ph), "sil");
        States st(ph);
        for (int k = 0; k < st.n; ++k) {
            st[k]->m_nDurPDF = pc->m_nDurPDF;
            const int rc = FindDurPDF_buffer(st[k], ms, gp->m_fRHO, &remainder);
            if (rc) return rc;
            // Halving rounds down, so a silence state of one frame drops to none; the caller
            // handles a phone that ends up with no frames at all.
            if (sil) st[k]->m_pDur >>= 1;
            pc->m_nTotalDur += st[k]->m_pDur;
        }
    }
    return 0;
}

int search_dur_tree_find_dur_pdf(Element* sentence, globalP* gp, const _ModelSet* ms, const _TreeSet* ts,
                                 UttModel* utt, THTS*, void* lstm) {
    if (!sentence || !gp || !ms || !ts) return 2;
    Element* first = hts_first_phone(sentence);
    if (!first) return 0;
    // The LSTM voice's duration network sets every duration; a voice without a usable one
    // keeps the decision-tree durations and their rules.
    const TDNN* dnn = static_cast<const TDNN*>(lstm);
    if (dnn && dnn->m_hDnnLib && get_dur_nnet(dnn->m_hDnnLib->m_pNNetEngine, nullptr, gp, first) == 0) return 0;
    // With m_hAlgnst set the durations already in the states stand: the tree is not asked, the
    // scaling below is skipped and the utterance total is not raised.
    if (!gp->m_hAlgnst) {
        const int rc = GetDur_HTS(ms, ts, gp, first);
        if (rc) return rc;
    }
    const int count = sentence->m_uPhoneAmount;
    int frame = 0;
    int i = 0;
    for (Element* ph = first; ph && ph->m_cType == ELEM_PHONE; ph = ph->m_pNext, ++i) {
        TPHONECONTENT* pc = ph->m_Content.m_pPhoneContent;
        const char* name = phone_name(ph);
        const char* next = ph->m_pNext && ph->m_pNext->m_cType == ELEM_PHONE ? phone_name(ph->m_pNext) : nullptr;
        int T = pc->m_nTotalDur;
        float f = pc->m_fDurRatio;
        States st(ph);
        // A phone whose states were all halved to nothing keeps one frame in each; the rules
        // that divide by its length pass it by.
        const bool empty = T == 0;
        if (empty) {
            for (int k = 0; k < st.n; ++k) st[k]->m_pDur = 1;
            T = pc->m_nTotalDur = st.n;
        }
        if (next && is_short_pause(next)) {
            f *= gp->m_fPhoAdjustRatioBforeSp;
        } else if ((next && !strcmp(next, "sil")) || is_chinese_vowel(name)) {
            // Shortens a long vowel or a phone before silence towards 300 ms. With 5 ms frames and
            // m_fRHO 1 the limit is 60 frames: 90 frames give a divisor of 1.5, which brings them
            // back to 60.
            if (static_cast<float>(T) / gp->m_fRHO > static_cast<float>(frames_of(gp, 300)))
                f = f / (static_cast<float>(T) * static_cast<float>(gp->m_nFPERIOD) * 1000.0f /
                         (gp->m_fRHO * 300.0f * static_cast<float>(gp->m_nRATE)));
        }
        if (is_short_pause(name)) {
            // The shortened ratio is stored in gp, so it also applies to the short pauses that
            // follow.
            if (T > frames_of(gp, 400)) gp->m_fSilDurRatio *= to_ms(gp, 400, T);
            f *= gp->m_fSilDurRatio;
        }
        // Rules 4 and 5 divide by T: a phone without frames keeps its states as they are.
        if (!empty && i == count - 1) {
            // Keeps the sentence's last phone between 300 and 350 ms. Both tests use the unscaled
            // T, so at most one of them applies, and its factor multiplies whatever f already
            // holds.
            if (T < frames_of(gp, 300)) f *= to_ms(gp, 300, T);
            if (T > frames_of(gp, 350)) f *= to_ms(gp, 350, T);
        }
        if (!empty && one_of(name, {"eyl", "iyl", "ayl", "owl", "yuwl", "aal"}) && T < frames_of(gp, 150))
            f *= to_ms(gp, 150, T);
        if (f != 1.0f && !gp->m_hAlgnst && !gp->m_halgnph) {
            float e = 0.0f;
            T = 0;
            for (int k = 0; k < st.n; ++k) {
                // The rounding error of one state is passed to the next so the phone keeps its
                // length: two states of 5 frames at f = 0.5 give 2.5, rounded to 3, then 2.5 - 0.5
                // = 2, together 5. No state falls below one frame.
                const float t = static_cast<float>(st[k]->m_pDur) * f;
                int d = round_half_away(t + e);
                if (d < 1) d = 1;
                e = t - static_cast<float>(d);
                st[k]->m_pDur = d;
                T += d;
            }
            pc->m_nTotalDur = T;
        }
        for (int k = 0; k < st.n; ++k) {
            // Start frames must be set after the scaling, since each one is the sum of all final
            // durations before it.
            st[k]->m_nStartFrm = frame;
            frame += st[k]->m_pDur;
        }
        pc->m_fDuration = static_cast<float>(T) * static_cast<float>(gp->m_nFPERIOD) / static_cast<float>(gp->m_nRATE);
        if (!gp->m_hAlgnst && utt) utt->m_nTotalFrame += T;
    }
    return 0;
}

// Goes through the phones in order because the rules for some consonants depend on previous, the
// voicing of the last state of the phone before.
int PitchCorrection(Element* first_phone, int language, int phone_count) {
    int previous = 0;
    int i = 0;
    for (Element* ph = first_phone; ph && ph->m_cType == ELEM_PHONE; ph = ph->m_pNext, ++i) {
        const char* name = phone_name(ph);
        States st(ph);
        // A phone without states would make last -1; it is passed over and previous keeps its
        // value.
        if (st.n == 0) continue;
        const int last = st.n - 1;
        if (language == 0) {
            if (mandarin_vowel(name) || one_of(name, {"m", "n", "r", "l"})) {
                // A vowel is voiced wherever it has pitch. The consonants m, n, r and l get this
                // only after a voiced phone; otherwise they are voiced from their first voiced
                // state on.
                if (previous == 1 || mandarin_vowel(name)) {
                    for (int k = 0; k < st.n; ++k)
                        if (has_f0(st[k])) st[k]->m_pVoiced = 1;
                } else {
                    voice_from_first_voiced(st, true);
                }
            } else if (letter_vowel(name) || one_of(name, {"ll", "ml", "nl", "rl", "wl"})) {
                for (int k = 0; k < last; ++k)
                    if (has_f0(st[k])) st[k]->m_pVoiced = 1;
                if (!strcmp(name, "ehl") && has_f0(st[last])) st[last]->m_pVoiced = 1;
            } else if (!strcmp(name, "h")) {
                // The bound on k keeps a phone with a single state from reading a second one.
                for (int k : {0, 1, last})
                    if (k <= last && has_f0(st[k])) st[k]->m_pVoiced = 1;
            }
        } else if (language == 1) {
            if (cantonese_vowel(name) || one_of(name, {"m", "ng", "l"})) {
                if (previous == 1) {
                    for (int k = 0; k < st.n; ++k) st[k]->m_pVoiced = 1;
                } else {
                    voice_from_first_voiced(st, false);
                }
            } else if (letter_vowel(name) || one_of(name, {"ll", "ml", "nl", "rl", "wl"})) {
                for (int k = 0; k < last; ++k) st[k]->m_pVoiced = 1;
                if (!strcmp(name, "ehl")) st[last]->m_pVoiced = 1;
            }
        } else if (language == 2) {
            if (is_vowel_eng(name) || is_nasal_eng(name) || is_semivowel_eng(name)) {
                for (int k = 0; k < st.n; ++k) {
                    if (has_f0(st[k]))
                        st[k]->m_pVoiced = 1;
                    else if (st[k]->m_pLspMean && st[k]->m_pLspMean[0] > 0)
                        damp(st[k], 1.5f);
                }
            } else if (is_unvoicedcons_eng(name)) {
                // Only a positive value is divided, as dividing a negative one would raise it.
                for (int k = 0; k < st.n; ++k)
                    if (st[k]->m_pLspMean && st[k]->m_pLspMean[0] > 0) damp(st[k], 1.5f);
            }
        }
        // Comes after the language rules so that a pause ends unvoiced whatever they set, and the
        // next phone sees an unvoiced predecessor.
        if (hts_is_pause_phone(name))
            for (int k = 0; k < st.n; ++k) {
                damp(st[k], 10.0f);
                st[k]->m_pVoiced = 0;
            }
        if (i == phone_count - 1) {
            Element* end = st.list[last];
            // The state following the sentence's last one, if there is any, is muted along with
            // it.
            for (Element* s : {end, end->m_pNext}) {
                if (!s || s->m_cType != ELEM_STATE) continue;
                s->m_Content.m_pStateContent->m_pVoiced = 0;
                damp(s->m_Content.m_pStateContent, 2.0f);
            }
        }
        previous = st[last]->m_pVoiced;
    }
    return 0;
}

int PitchCorrection(Element* sentence, const _ModelSet*, UttModel*) {
    if (!sentence || sentence->m_cType != ELEM_SENTENCE) return 0;
    return PitchCorrection(hts_first_phone(sentence), sentence->m_Content.m_pSenContent->m_cLanguageType,
                           sentence->m_uPhoneAmount);
}
