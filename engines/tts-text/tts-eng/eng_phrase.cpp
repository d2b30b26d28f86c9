/*
 * Turns per-word break decisions for an English sentence into phone marks, syllable pause types
 * and the phrase chains above them. Two entry functions differ in how they decide: eng_crf_phrase
 * labels words by Viterbi over three features, me_phrase scores text features from a five-word
 * window. Both then pass one flag per word to mark_breaks, which stores a mark in the prosody data
 * of the phone before each break. generate_phrase reads the marks back from the phone chain, so
 * syllables and phones must be in place before either entry is called.
 */
#include <cstdio>
#include <cstring>

#include "crf_model.h"
#include "eng_analysis.h"
#include "mem_pool_tts.h"
#include "tts_error.h"

namespace etts {

int me_events_alloc(Event_me** out, int count, int outcomes, mem_stack_handle stack);
// me_phrase calls this after a failed allocation too, so it has to cope with a null or partly
// built table.
void me_events_free(Event_me* events, int count, mem_stack_handle stack);

namespace {

// Holds the feature strings of a whole sentence with their terminators: "cat" with one syllable
// takes 4 + 2 + 2 = 8 bytes.
constexpr int kFeatScratch = 4096;

// Null when the word is null, has no syllable, or its first syllable has no phone; callers test
// for that.
Element* first_phone(Element* word) {
    Element* syl = word ? word->m_pChild : nullptr;
    return syl ? syl->m_pChild : nullptr;
}

// A phone without prosody data is skipped silently, so its break is lost rather than reported. The
// mark is copied as two bytes, which needs no particular alignment of the target.
void mark(Element* phone) {
    if (!phone || !phone->m_Content.m_pPhoneContent || !phone->m_Content.m_pPhoneContent->m_pProsody) return;
    int16_t two = 2;
    memcpy(phone->m_Content.m_pPhoneContent->m_pProsody, &two, sizeof two);
}

// Reads the two bytes that mark() writes. The phone itself must not be null; missing prosody data
// counts as unmarked.
int16_t mark_of(Element* phone) {
    if (!phone->m_Content.m_pPhoneContent || !phone->m_Content.m_pPhoneContent->m_pProsody) return 0;
    int16_t v;
    memcpy(&v, phone->m_Content.m_pPhoneContent->m_pProsody, sizeof v);
    return v;
}

// Marks the last phone of a word with a break after it, and the sentence's last phone: 0, or 8
// when the last word has no phone.
int mark_breaks(TUTTERANCE* utt, const bool* brk, int n) {
    Element* word = utt->m_pWord;
    for (int i = 0; i < n && word; ++i, word = word->m_pNext) {
        bool last = i == n - 1 || !word->m_pNext;
        // The flag of the last word is ignored, because the end of the sentence is marked in any
        // case.
        if (!last) {
            if (brk[i]) {
                Element* ph = first_phone(word->m_pNext);
                // The phone chain runs across word borders, so the phone before the next word's
                // first one ends this word. With a break after "good" in "good day", the step back
                // from the first phone of "day" reaches the last of "good". If the next word has
                // no phone, the break is dropped.
                if (ph) mark(ph->m_pPrev);
            }
            continue;
        }
        Element* ph = first_phone(word);
        if (!ph) return 8;
        while (ph->m_pNext) ph = ph->m_pNext;
        mark(ph);
        break;
    }
    return 0;
}

// Gives the smaller of the chain's length and m_cWordAmount, so a chain longer than the count is
// cut, not refused.
int word_count(TUTTERANCE* utt) {
    int n = 0;
    for (Element* w = utt->m_pWord; w && n < utt->m_cWordAmount; w = w->m_pNext) ++n;
    return n;
}

}  // namespace

int generate_phrase(TUTTERANCE* pUtterance) {
    if (!pUtterance) return 0;
    // Counts marked syllables since the last type 3, that one included. Inner breaks therefore get
    // 2, 2, 3, 2, 3, 2, 3 and so on: the third finds the counter at 2, resets it and leaves it at
    // 1.
    int counter = 0;
    for (Element* ph = pUtterance->m_pPhone; ph; ph = ph->m_pNext) {
        if (mark_of(ph) != 2) continue;
        Element* syl = ph->m_pParent;
        if (!syl || !syl->m_Content.m_pSylContent) continue;
        if (syl->m_pNext) {
            if (counter > 1) {
                syl->m_Content.m_pSylContent->m_cPauseType = 3;
                counter = 0;
            } else {
                syl->m_Content.m_pSylContent->m_cPauseType = 2;
            }
            ++counter;
        } else {
            // No syllable follows, so this is the sentence end, which gets type 4 whatever the
            // counter says.
            syl->m_Content.m_pSylContent->m_cPauseType = 4;
        }
    }
    // The chain builders give 0 when the stack runs dry.
    if (!AddMinorPhraseChainToUtterance(pUtterance, g_mem_stack_handle) ||
        !AddMajorPhraseChainToUtterance(pUtterance, g_mem_stack_handle) ||
        !AddSentenceChainToUtterance(pUtterance, g_mem_stack_handle)) {
        ttsERROR(1, "generate_phrase", "Error! Malloc failed!\n");
        return 1;
    }
    return 0;
}

// Gives 0 for a sentence without words, 21 for a null utterance, 1 when memory runs out and
// otherwise the result of marking or of generate_phrase. A missing text record, library or model
// is no error here.
int eng_crf_phrase(THANDLE nEnTextHandle, TUTTERANCE* pUtterance) {
    if (!pUtterance) {
        ttsERROR(21, "CrfPhrase", "Error! \n");
        return 21;
    }
    auto* text = static_cast<TENGLISHTEXT*>(nEnTextHandle);
    auto* lib = text ? static_cast<ENGLISHTEXTLIBHANDLE*>(text->m_nEnTextlib) : nullptr;
    auto* crf = lib ? static_cast<CrfModel*>(lib->m_hCrfPhrase) : nullptr;
    const int n = word_count(pUtterance);
    if (n == 0) return 0;
    auto* brk = static_cast<bool*>(MemPool_tts::Alloc1d(n, sizeof(bool), 1));
    auto** rows = reinterpret_cast<const char**>(MemPool_tts::Alloc1d(n * 3, sizeof(char*), 1));
    auto* scratch = static_cast<char*>(MemPool_tts::Alloc1d(kFeatScratch, 1, 1));
    if (!brk || !rows || !scratch) {
        MemPool_tts::Free1d(scratch, 1);
        MemPool_tts::Free1d(rows, 1);
        MemPool_tts::Free1d(brk, 1);
        ttsERROR(1, "CrfPhrase", "Error! Malloc failed!\n");
        return 1;
    }
    // The flags must start clear, because they are passed to mark_breaks even when the model never
    // runs.
    memset(brk, 0, static_cast<size_t>(n));
    // Without a usable model or with features past the scratch the sentence gets no inner
    // breaks; its end is still marked.
    bool fits = true;
    int used = 0;
    Element* word = pUtterance->m_pWord;
    for (int i = 0; i < n && fits; ++i, word = word->m_pNext) {
        char num[2][16];
        snprintf(num[0], sizeof num[0], "%d", word->m_uSyllableAmount);
        snprintf(num[1], sizeof num[1], "%d", static_cast<int>(strlen(word->m_szDesc)));
        // The column order is spelling, syllable count, length in bytes; a two-syllable "hello"
        // gives "hello", "2", "5".
        const char* vals[3] = {word->m_szDesc, num[0], num[1]};
        for (int c = 0; c < 3; ++c) {
            int len = static_cast<int>(strlen(vals[c])) + 1;
            if (used + len > kFeatScratch) {
                fits = false;
                break;
            }
            // The strings are copied because num is reused for the next word while rows keeps
            // pointing at them until classification.
            memcpy(scratch + used, vals[c], static_cast<size_t>(len));
            rows[i * 3 + c] = scratch + used;
            used += len;
        }
    }
    if (fits && crf && crf->featureDim == 3) {
        // n cannot exceed the utterance's 8-bit word count, so 256 rows are enough.
        const char** table[256];
        for (int i = 0; i < n; ++i) table[i] = rows + i * 3;
        if (crf->ViterbiClassify(table, n, 3)) {
            for (int i = 0; i < n; ++i) {
                const char* label = crf->GetResultClassify(i);
                // Only the label "B" means a break after the word; a null label counts as none.
                brk[i] = label && strcmp(label, "B") == 0;
            }
        }
        // Comes after the labels have been compared, and also runs when classification failed.
        crf->ClearCrfAllMem();
    }
    int rc = mark_breaks(pUtterance, brk, n);
    MemPool_tts::Free1d(scratch, 1);
    MemPool_tts::Free1d(rows, 1);
    MemPool_tts::Free1d(brk, 1);
    if (rc != 0) return rc;
    return generate_phrase(pUtterance);
}

// Stricter than eng_crf_phrase: a missing model gives 21, and a word chain longer than
// m_cWordAmount gives -1 before anything is allocated.
int me_phrase(THANDLE nEnTextHandle, TUTTERANCE* pUtterance) {
    auto* text = static_cast<TENGLISHTEXT*>(nEnTextHandle);
    if (!text || !pUtterance) {
        ttsERROR(21, "me_phrase", "Error! \n");
        return 21;
    }
    auto* lib = static_cast<ENGLISHTEXTLIBHANDLE*>(text->m_nEnTextlib);
    auto* me = lib ? static_cast<ME_t*>(lib->m_hMEPphrase) : nullptr;
    int chain = 0;
    for (Element* w = pUtterance->m_pWord; w; w = w->m_pNext) ++chain;
    if (chain > pUtterance->m_cWordAmount) return -1;
    const int n = chain;
    if (n == 0) return 0;
    if (!me) {
        ttsERROR(21, "me_phrase", "Error! \n");
        return 21;
    }
    Event_me* events = nullptr;
    if (me_events_alloc(&events, n, 2, g_mem_stack_handle) != 0) {
        me_events_free(events, n, g_mem_stack_handle);
        ttsERROR(1, "me_phrase", "Error! Malloc failed!\n");
        return 1;
    }
    // An array of the chain lets the window reach two words back and ahead by index.
    Element** words = static_cast<Element**>(MemPool_tts::Alloc1d(n, sizeof(Element*), 1));
    bool* brk = static_cast<bool*>(MemPool_tts::Alloc1d(n, sizeof(bool), 1));
    if (!words || !brk) {
        MemPool_tts::Free1d(brk, 1);
        MemPool_tts::Free1d(words, 1);
        me_events_free(events, n, g_mem_stack_handle);
        ttsERROR(1, "me_phrase", "Error! Malloc failed!\n");
        return 1;
    }
    {
        Element* w = pUtterance->m_pWord;
        for (int i = 0; i < n; ++i, w = w->m_pNext) words[i] = w;
    }
    static const char* const wn[5] = {"w_2", "w_1", "w0", "w1", "w2"};
    static const char* const pn[5] = {"p_2", "p_1", "p0", "p1", "p2"};
    static const char* const ln[5] = {"l_2", "l_1", "l0", "l1", "l2"};
    // The longest feature, a pair of 255-byte words, takes 521 bytes, so none is cut here; put()
    // checks against the smaller MAX_FEATLEN.
    char f[1400];
    for (int i = 0; i < n; ++i) {
        char w[5][256], p[5][10];
        int l[5];
        for (int k = 0; k < 5; ++k) {
            int at = i + k - 2;
            Element* e = at >= 0 && at < n ? words[at] : nullptr;
            // Pads the window at the sentence edges. For the first of three words the slots are
            // BEG, BEG, word 0, word 1, word 2. A word without content also takes the pad as its
            // tag, which is then "END".
            const char* pad = at < 0 ? "BEG" : "END";
            snprintf(w[k], sizeof w[k], "%s", e ? e->m_szDesc : pad);
            const char* tag = e && e->m_Content.m_pWordContent ? e->m_Content.m_pWordContent->m_Pos.m_szDesc : pad;
            snprintf(p[k], sizeof p[k], "%s", tag);
            l[k] = e ? e->m_uSyllableAmount : 0;
        }
        // Both outcomes get the same 36 features, told apart by the outcome number at the end of
        // each string.
        for (int c = 0; c < 2; ++c) {
            Event_y_t* y = events[i].e_ys[c];
            y->num_x = 0;
            auto put = [&]() {
                // Features past the table's room are dropped, so the order of the loops below
                // decides which ones stay.
                if (y->num_x >= MAX_XNUM) return;
                char* out = y->feats[y->num_x++];
                size_t len = strlen(f);
                if (len >= MAX_FEATLEN) len = 0;  // does not fit: looks up nothing
                memcpy(out, f, len);
                out[len] = 0;
            };
            // The comma makes put() part of the loop body, so every string is stored before f is
            // overwritten. A middle word "cat" gives "w0_cat_0" for outcome 0.
            for (int k = 0; k < 5; ++k) snprintf(f, sizeof f, "%s_%s_%d", wn[k], w[k], c), put();
            // Neighbouring pairs, hence four: "the cat" centred on "the" gives "w0_the_w1_cat_1"
            // for outcome 1.
            for (int k = 0; k < 4; ++k) snprintf(f, sizeof f, "%s_%s_%s_%s_%d", wn[k], w[k], wn[k + 1], w[k + 1], c), put();
            for (int k = 0; k < 5; ++k) snprintf(f, sizeof f, "%s_%s_%d", pn[k], p[k], c), put();
            for (int k = 0; k < 4; ++k) snprintf(f, sizeof f, "%s_%s_%s_%s_%d", pn[k], p[k], pn[k + 1], p[k + 1], c), put();
            for (int k = 0; k < 5; ++k) snprintf(f, sizeof f, "%s_%d_%d", ln[k], l[k], c), put();
            for (int k = 0; k < 4; ++k) snprintf(f, sizeof f, "%s_%d_%s_%d_%d", ln[k], l[k], ln[k + 1], l[k + 1], c), put();
            for (int k = 0; k < 5; ++k) snprintf(f, sizeof f, "%s_%s_%s_%d_%d", pn[k], p[k], ln[k], l[k], c), put();
            for (int k = 0; k < 4; ++k)
                snprintf(f, sizeof f, "%s_%s_%s_%d_%s_%s_%s_%d_%d", pn[k], p[k], ln[k], l[k], pn[k + 1], p[k + 1], ln[k + 1],
                         l[k + 1], c),
                    put();
        }
    }
    int rc = me_compute_prob(nEnTextHandle, me, events, n);
    if (rc != 0) {
        ttsERROR(rc, "me_phrase", "Error!\n");
    } else {
        // Outcome 1 stands for a break after the word. Marks are written only once the whole
        // sentence has been scored, so a failed scoring leaves the phones untouched.
        for (int i = 0; i < n; ++i) brk[i] = events[i].res_y == 1;
        rc = mark_breaks(pUtterance, brk, n);
        if (rc == 0) rc = generate_phrase(pUtterance);
    }
    MemPool_tts::Free1d(brk, 1);
    MemPool_tts::Free1d(words, 1);
    me_events_free(events, n, g_mem_stack_handle);
    return rc;
}

}  // namespace etts
