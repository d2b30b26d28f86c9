/*
 * Turns an utterance's tree of phrases, words, syllables and phones into full-context label
 * strings, one per phone or pause, and stores them in the phone elements. eng_phoneme drives the
 * work: it counts the labels, has eng_utt_to_label fill the records and eng_label_to_str print
 * them, then walks labels and phone list side by side, overwriting the text of matching phones and
 * inserting elements for the missing pauses. Its working buffers go back to the memory stack
 * before it returns, while the inserted elements stay in the utterance. post_lts has to run
 * earlier, because it reads phone names from m_szDesc, which eng_phoneme replaces with label text.
 */
#include <cstdio>
#include <cstring>

#include "eng_analysis.h"
#include "tts_common.h"
#include "tts_error.h"

namespace etts {

// Names are compared whole and in lower case by is_vowel_eng. phone_is_vowel does not use this
// list but asks the phone set's feature table.
const char* const vowelsetUS[19] = {"aa", "ae", "ah", "ao", "aw", "ax", "ay", "eh", "el", "em",
                                    "en", "er", "ey", "ih", "iy", "ow", "oy", "uh", "uw"};

namespace {

// Limits per syllable; eng_utt_to_label gives up with 2 when a syllable exceeds either one.
constexpr int kMaxSylPhones = 24;
constexpr int kMaxSylVowels = 14;
// Text bytes of an inserted phone element, enough for a whole label of kLabelTextBytes including
// its terminator.
constexpr int kNewPhoneText = 1029;

// Gives an empty string when the phone or its content is missing, so callers can pass the result
// straight to strcmp.
const char* pron(Element* ph) {
    return ph && ph->m_Content.m_pPhoneContent ? ph->m_Content.m_pPhoneContent->m_Pron.m_szDesc : "";
}

TSYLCONTENT* syl_of(Element* s) { return s ? s->m_Content.m_pSylContent : nullptr; }
int stress(Element* s) { return syl_of(s) ? syl_of(s)->m_cStress : 0; }
bool stressed(Element* s) { return stress(s) != 0; }
bool accented(Element* s) { return syl_of(s) && syl_of(s)->m_sAccent.text[0] != 0; }
// Types 2 and 3 put an "sp" label after the syllable; type 3 also ends a major phrase. Type 4
// closes the major phrase's count without an "sp".
int pause_of(Element* s) { return syl_of(s) ? syl_of(s)->m_cPauseType : 0; }
const char* tag(Element* w) {
    return w && w->m_Content.m_pWordContent ? w->m_Content.m_pWordContent->m_Pos.m_szDesc : "";
}
// Parent links lead from syllable to word to minor phrase. Both helpers pass null through, so they
// can be chained.
Element* word_of(Element* syl) { return syl ? syl->m_pParent : nullptr; }
Element* minor_of(Element* word) { return word ? word->m_pParent : nullptr; }

// Cuts text that is too long for the field and stores null as an empty string, which the label
// text later shows as X.
void put(char* out, size_t size, const char* s) { snprintf(out, size, "%s", s ? s : ""); }
// Keeps the low byte, so a count of 256 becomes 0.
uint8_t u8(int v) { return static_cast<uint8_t>(v & 0xFF); }

// Syllables of the phrase in order, from its first word's first syllable.
template <typename F>
void each_phrase_syllable(Element* minor, F f) {
    // Syllables are linked across word borders, so the walk ends where the grandparent phrase
    // changes. A first word without syllables means nothing is visited.
    Element* w = minor ? minor->m_pChild : nullptr;
    for (Element* s = w ? w->m_pChild : nullptr; s && minor_of(word_of(s)) == minor; s = s->m_pNext) f(s);
}

template <typename F>
void each_phrase_word(Element* minor, F f) {
    for (Element* w = minor ? minor->m_pChild : nullptr; w && w->m_pParent == minor; w = w->m_pNext) f(w);
}

// Appends labels in order and keeps the window of two phones on either side up to date. The
// right-hand neighbours are not known when a label is added, so later calls fill them in.
struct LabelBuilder {
    ENLABELHANDLE* h;
    int n = 0;
    // Does no bounds check; the caller must make sure a slot is free. After adding sil, hh, ax,
    // the label of ax has p1 sil and p2 hh, and the label of sil has p4 hh and p5 ax.
    ENLABEL* add(const char* phone) {
        ENLABEL* l = &h->pLabel[n];
        put(l->p3, sizeof l->p3, phone);
        if (n >= 1) {
            put(l->p2, sizeof l->p2, h->pLabel[n - 1].p3);
            put(h->pLabel[n - 1].p4, sizeof l->p4, phone);
        }
        if (n >= 2) {
            put(l->p1, sizeof l->p1, h->pLabel[n - 2].p3);
            put(h->pLabel[n - 2].p5, sizeof l->p5, phone);
        }
        ++n;
        return l;
    }
};

// Without a next syllable the fields keep the zeros from the initial memset. On a syllable,
// m_uSyllableAmount holds its number of phones.
void set_next_syl(ENLABEL* l, Element* s) {
    if (!s) return;
    l->c1 = u8(stress(s));
    l->c2 = accented(s);
    l->c3 = u8(s->m_uSyllableAmount);
}

void set_utt(ENLABEL* l, TUTTERANCE* u) {
    l->j1 = u8(u->m_uSyllableAmount);
    l->j2 = u->m_cWordAmount;
    l->j3 = u->m_cMinorPhraseAmount;
}

// Fills the label of phone pos (from 0) out of count in syl. Positions are stored from both ends
// and start at 1: the first of three phones gets p6 = 1 and p7 = 3.
void fill_phone(ENLABEL* l, TUTTERANCE* u, Element* syl, int pos, int count) {
    Element* word = word_of(syl);
    Element* minor = minor_of(word);
    l->p6 = u8(pos + 1);
    l->p7 = u8(count - pos);
    // The neighbour is taken from the utterance-wide list, so it may belong to another word or
    // phrase.
    if (Element* p = syl->m_pPrev) {
        l->a1 = u8(stress(p));
        l->a2 = accented(p);
        l->a3 = u8(p->m_uSyllableAmount);
    }
    l->b1 = u8(stress(syl));
    l->b2 = accented(syl);
    l->b3 = u8(syl->m_uSyllableAmount);
    // Place of the syllable in its word, from the front and from the back: the second of three
    // gives b4 = 2 and b5 = 2.
    int in_word = 0, word_syls = 0;
    for (Element* s = word ? word->m_pChild : nullptr; s && s->m_pParent == word; s = s->m_pNext) {
        ++word_syls;
        if (s == syl) in_word = word_syls;
    }
    l->b4 = u8(in_word);
    l->b5 = u8(word_syls - in_word + 1);
    int at = 0, total = 0, st_before = 0, st_after = 0, ac_before = 0, ac_after = 0;
    each_phrase_syllable(minor, [&](Element* s) {
        ++total;
        if (s == syl) at = total;
        // at is set just before these tests, so the current syllable counts on both sides. With
        // stresses 1, 0, 1 and the third syllable current, st_before is 2 and st_after is 1.
        bool upto = at == 0 || s == syl;
        bool from = at != 0;
        if (stressed(s)) st_before += upto, st_after += from;
        if (accented(s)) ac_before += upto, ac_after += from;
    });
    l->b6 = u8(at);
    l->b7 = u8(total - at + 1);
    l->b8 = u8(st_before);
    l->b9 = u8(st_after);
    l->b10 = u8(ac_before);
    l->b11 = u8(ac_after);
    // Distance to the nearest matching syllable in one direction, not stopped by phrase borders.
    // If none matches, the result is one more than the syllables on that side: two unstressed
    // syllables before this one give b12 = 3.
    auto steps = [&](bool back, bool (*pred)(Element*)) {
        int k = 0;
        for (Element* s = back ? syl->m_pPrev : syl->m_pNext; s; s = back ? s->m_pPrev : s->m_pNext) {
            ++k;
            if (pred(s)) return k;
        }
        return k + 1;
    };
    l->b12 = u8(steps(true, stressed));
    l->b13 = u8(steps(false, stressed));
    l->b14 = u8(steps(true, accented));
    l->b15 = u8(steps(false, accented));
    put(l->b16, sizeof l->b16, "X");
    // The first vowel names the syllable's nucleus; X stays when there is none. The count bounds
    // the loop because the phone list runs on into the next syllable.
    Element* ph = syl->m_pChild;
    for (int i = 0; i < syl->m_uSyllableAmount && ph; ++i, ph = ph->m_pNext)
        if (is_vowel_eng(pron(ph))) {
            put(l->b16, sizeof l->b16, pron(ph));
            break;
        }
    set_next_syl(l, syl->m_pNext);
    Element* pw = word ? word->m_pPrev : nullptr;
    put(l->d1, sizeof l->d1, pw ? tag(pw) : "X");
    l->d2 = pw ? u8(pw->m_uSyllableAmount) : 0;
    put(l->e1, sizeof l->e1, tag(word));
    l->e2 = word ? u8(word->m_uSyllableAmount) : 0;
    // Same scheme as for syllables, at word level: a current word that is a content word is
    // counted both before and after.
    int wat = 0, wtotal = 0, cw_before = 0, cw_after = 0;
    each_phrase_word(minor, [&](Element* w) {
        ++wtotal;
        if (w == word) wat = wtotal;
        bool c = eng_is_content_word(w);
        if (c && (wat == 0 || w == word)) ++cw_before;
        if (c && wat != 0) ++cw_after;
    });
    l->e3 = u8(wat);
    l->e4 = u8(wtotal - wat + 1);
    l->e5 = u8(cw_before);
    l->e6 = u8(cw_after);
    // Word counterpart of steps, again running over the whole utterance and returning one past the
    // end when no content word is found.
    auto wsteps = [&](bool back) {
        int k = 0;
        for (Element* w = word ? (back ? word->m_pPrev : word->m_pNext) : nullptr; w; w = back ? w->m_pPrev : w->m_pNext) {
            ++k;
            if (eng_is_content_word(w)) return k;
        }
        return k + 1;
    };
    l->e7 = u8(wsteps(true));
    l->e8 = u8(wsteps(false));
    Element* nw = word ? word->m_pNext : nullptr;
    put(l->f1, sizeof l->f1, nw ? tag(nw) : "X");
    l->f2 = nw ? u8(nw->m_uSyllableAmount) : 0;
    if (Element* pm = minor ? minor->m_pPrev : nullptr) {
        l->g1 = u8(eng_get_syllable_amount_of_phrase(pm));
        l->g2 = u8(eng_get_word_amount_of_phrase(pm));
    }
    l->h1 = u8(eng_get_syllable_amount_of_phrase(minor));
    l->h2 = minor ? u8(minor->m_uSyllableAmount) : 0;
    // The position index starts at 0: index 1 of 3 minor phrases gives h3 = 2 and h4 = 2.
    l->h3 = minor ? u8(minor->m_uPositionIndex + 1) : 0;
    l->h4 = minor ? u8(u->m_cMinorPhraseAmount - minor->m_uPositionIndex) : 0;
    put(l->h5, sizeof l->h5, "X");
    if (Element* nm = minor ? minor->m_pNext : nullptr) {
        l->i1 = u8(eng_get_syllable_amount_of_phrase(nm));
        l->i2 = u8(eng_get_word_amount_of_phrase(nm));
    }
    set_utt(l, u);
}

// Stands in for an empty field, so the printed label has no empty name slots.
const char* X(const char* s) { return s[0] ? s : "X"; }

}  // namespace

char get_phone_feat(const char* phone, int nFeatType) {
    return static_cast<char>(get_phone_set_feat(const_cast<char*>(phone), nFeatType));
}

// Tests the vowel/consonant feature of the phone set, where '+' marks a vowel.
bool phone_is_vowel(const char* phone) { return get_phone_feat(phone, PhoneSetFeatType_VC) == '+'; }

bool is_vowel_eng(const char* ph_desc) {
    if (!ph_desc) return false;
    for (const char* v : vowelsetUS)
        if (strcmp(v, ph_desc) == 0) return true;
    return false;
}

// Everything outside the seven listed tags counts as content, including a word with no tag.
bool eng_is_content_word(Element* pword) {
    static const char* const fn[] = {"dt", "in", "to", "cc", "of", "uh", "pos"};
    const char* t = tag(pword);
    for (const char* f : fn)
        if (strcmp(f, t) == 0) return false;
    return true;
}

// Counts by walking the tree; null or an element that is not a minor phrase gives 0.
int eng_get_syllable_amount_of_phrase(Element* pPhrase) {
    if (!pPhrase || pPhrase->m_cType != ELEM_MINOR_PHRASE) return 0;
    int n = 0;
    each_phrase_syllable(pPhrase, [&](Element*) { ++n; });
    return n;
}

int eng_get_word_amount_of_phrase(Element* pPhrase) {
    if (!pPhrase || pPhrase->m_cType != ELEM_MINOR_PHRASE) return 0;
    int n = 0;
    each_phrase_word(pPhrase, [&](Element*) { ++n; });
    return n;
}

// Changes the second phone of "the" to "iy" when the next word begins with a vowel, so dh ax
// before ae becomes dh iy. The word must be spelled in lower case, and a "the" that ends the
// utterance is left alone.
int the_before_vowel(TUTTERANCE* pUtterance) {
    if (!pUtterance) return 0;
    for (Element* w = pUtterance->m_pWord; w; w = w->m_pNext) {
        if (strcmp(w->m_szDesc, "the") != 0 || !w->m_pNext) continue;
        Element* next_syl = w->m_pNext->m_pChild;
        Element* next_ph = next_syl ? next_syl->m_pChild : nullptr;
        Element* own = w->m_pChild ? w->m_pChild->m_pChild : nullptr;
        if (!next_ph || !own || !phone_is_vowel(next_ph->m_szDesc)) continue;
        Element* target = own->m_pNext;
        if (!target) continue;
        // The name is held in two places: m_szDesc and the pronunciation that the label code
        // reads. Both have to change together.
        strcpy(target->m_szDesc, "iy");
        if (target->m_Content.m_pPhoneContent) strcpy(target->m_Content.m_pPhoneContent->m_Pron.m_szDesc, "iy");
    }
    return 0;
}

int post_lts(TUTTERANCE* pUtterance) {
    int rc = the_before_vowel(pUtterance);
    if (rc != 0) ttsERROR(rc, "post_lts", "Error! \n");
    return rc;
}

// On entry uPhonemeNum is the capacity of pLabel; on success it becomes the number of labels
// written. Returns 21 for missing input and 2 when a syllable is too large or the labels do not
// fit.
int eng_utt_to_label(TUTTERANCE* pUtt, ENLABELHANDLE* pLabelHandle, tag_mem_stack_array*) {
    if (!pUtt || !pLabelHandle || !pLabelHandle->pLabel) return 21;
    // Fields not set later must read as zero or empty: they print as 0 or X.
    memset(pLabelHandle->pLabel, 0, sizeof(ENLABEL) * pLabelHandle->uPhonemeNum);
    LabelBuilder b{pLabelHandle};
    Element* first_syl = pUtt->m_pSyllable;
    // The opening pause has no left context, so it describes the first syllable, word and minor
    // phrase as what comes next.
    ENLABEL* l = b.add("sil");
    set_next_syl(l, first_syl);
    put(l->d1, sizeof l->d1, "X");
    if (Element* w = pUtt->m_pWord) {
        put(l->f1, sizeof l->f1, tag(w));
        l->f2 = u8(w->m_uSyllableAmount);
    }
    if (Element* m = pUtt->m_pMinorPhrase) {
        l->i1 = u8(eng_get_syllable_amount_of_phrase(m));
        l->i2 = u8(eng_get_word_amount_of_phrase(m));
    }
    set_utt(l, pUtt);
    for (Element* syl = first_syl; syl; syl = syl->m_pNext) {
        int count = syl->m_uSyllableAmount;
        if (count > kMaxSylPhones) return 2;
        int vowels = 0;
        Element* ph = syl->m_pChild;
        for (int i = 0; i < count && ph; ++i, ph = ph->m_pNext) vowels += is_vowel_eng(pron(ph));
        if (vowels > kMaxSylVowels) return 2;
        ph = syl->m_pChild;
        for (int i = 0; i < count && ph; ++i, ph = ph->m_pNext) {
            // Keeps the last slot free for the closing "sil".
            if (b.n >= pLabelHandle->uPhonemeNum - 1) return 2;
            fill_phone(b.add(pron(ph)), pUtt, syl, i, count);
        }
        int pt = pause_of(syl);
        if ((pt == 2 || pt == 3) && b.n > 0) {
            if (b.n >= pLabelHandle->uPhonemeNum - 1) return 2;
            // Copied before the pause is added: the last phone's own syllable, word and phrase
            // values become the pause's preceding context.
            ENLABEL prev = pLabelHandle->pLabel[b.n - 1];
            l = b.add("sp");
            l->a1 = prev.b1, l->a2 = prev.b2, l->a3 = prev.b3;
            set_next_syl(l, syl->m_pNext);
            put(l->d1, sizeof l->d1, prev.e1);
            l->d2 = prev.e2;
            Element* w = word_of(syl);
            if (Element* nw = w ? w->m_pNext : nullptr) {
                put(l->f1, sizeof l->f1, tag(nw));
                l->f2 = u8(nw->m_uSyllableAmount);
            }
            // The phrase that has just ended becomes the previous phrase. h3 and h4 are stored,
            // but the printed text of a pause uses fixed zeros in their place.
            l->g1 = prev.h1, l->g2 = prev.h2, l->h3 = prev.h3, l->h4 = prev.h4;
            Element* m = minor_of(w);
            if (Element* nm = m ? m->m_pNext : nullptr) {
                l->i1 = u8(eng_get_syllable_amount_of_phrase(nm));
                l->i2 = u8(eng_get_word_amount_of_phrase(nm));
            }
            set_utt(l, pUtt);
        }
    }
    if (b.n >= pLabelHandle->uPhonemeNum) return 2;
    // The closing pause mirrors the opening one: it takes its left context from the last label and
    // has nothing to its right.
    ENLABEL prev = pLabelHandle->pLabel[b.n - 1];
    l = b.add("sil");
    l->a1 = prev.b1, l->a2 = prev.b2, l->a3 = prev.b3;
    put(l->d1, sizeof l->d1, prev.e1);
    l->d2 = prev.e2;
    put(l->f1, sizeof l->f1, "X");
    l->g1 = prev.h1, l->g2 = prev.h2;
    l->h3 = pUtt->m_cMinorPhraseAmount;
    l->h4 = 1;
    put(l->h5, sizeof l->h5, "X");
    set_utt(l, pUtt);
    pLabelHandle->uPhonemeNum = static_cast<uint16_t>(b.n);
    return 0;
}

// Prints each label into a buffer supplied by the caller, who must provide uPhonemeNum of them. A
// null buffer ends the work with 1.
int eng_label_to_str(ENLABELHANDLE* pLabelHandle, char** ppLabelStr, tag_mem_stack_array*) {
    if (!pLabelHandle || !pLabelHandle->pLabel || pLabelHandle->uPhonemeNum == 0 || !ppLabelStr) {
        ttsERROR(21, "eng_label_to_str", "Error! \n");
        return 21;
    }
    for (int n = 0; n < pLabelHandle->uPhonemeNum; ++n) {
        const ENLABEL& l = pLabelHandle->pLabel[n];
        if (!ppLabelStr[n]) {
            ttsERROR(1, "eng_label_to_str", "Error! Malloc failed!\n");
            return 1;
        }
        char buf[kLabelTextBytes];
        // Pauses are recognised by name. They lie outside any syllable, so their syllable and
        // current-phrase sections are printed as constants.
        bool pause = strcmp(l.p3, "sp") == 0 || strcmp(l.p3, "sil") == 0;
        char b[400];
        if (pause)
            snprintf(b, sizeof b, "/B:0-0-0@0-0&0-0#0-0$0-0!0-0;0-0|X");
        else
            snprintf(b, sizeof b, "/B:%d-%d-%d@%d-%d&%d-%d#%d-%d$%d-%d!%d-%d;%d-%d|%s", l.b1, l.b2, l.b3, l.b4, l.b5,
                     l.b6, l.b7, l.b8, l.b9, l.b10, l.b11, l.b12, l.b13, l.b14, l.b15, X(l.b16));
        char h[64];
        if (pause)
            snprintf(h, sizeof h, "0=0@0=0");
        else
            snprintf(h, sizeof h, "%d=%d@%d=%d", l.h1, l.h2, l.h3, l.h4);
        // The text begins with the phone window, then the place in the syllable: hh as the first
        // of two phones after the opening pause starts as X^sil-hh+ax=.
        snprintf(buf, sizeof buf,
                 "%s^%s-%s+%s=%s!%d_%d/A:%d_%d_%d%s/C:%d+%d+%d/D:%s_%d/E:%s+%d@%d+%d&%d+%d#%d+%d/F:%s_%d/G:%d_%d/H:%s|X/I:%d_%d/"
                 "J:%d+%d-%d",
                 X(l.p1), X(l.p2), X(l.p3), X(l.p4), X(l.p5), l.p6, l.p7, l.a1, l.a2, l.a3, b, l.c1, l.c2, l.c3, X(l.d1),
                 l.d2, X(l.e1), l.e2, l.e3, l.e4, l.e5, l.e6, l.e7, l.e8, X(l.f1), l.f2, l.g1, l.g2, h, l.i1, l.i2, l.j1,
                 l.j2, l.j3);
        // Copies the full buffer size, not just the string, so each destination must hold
        // kLabelTextBytes.
        memcpy(ppLabelStr[n], buf, kLabelTextBytes);
    }
    return 0;
}

// Releases the labels before the handle that points to them; also used when the labels were never
// obtained.
void eng_free_label(ENLABELHANDLE* pLabelHandle, tag_mem_stack_array* p_handle) {
    if (!pLabelHandle) return;
    if (pLabelHandle->pLabel) mem_stack_release_buf(pLabelHandle->pLabel, 0, MEM_COMMON, p_handle);
    mem_stack_release_buf(pLabelHandle, 0, MEM_COMMON, p_handle);
}

// Returns 0, 21 for missing input, 1 when memory runs out, or 2 when the labels exceed a limit.
// The phone list is not touched until all label texts exist.
int eng_phoneme(THANDLE nEnTextHandle, TUTTERANCE* pUtterance, tag_mem_stack_array* p_handle) {
    if (!pUtterance || !nEnTextHandle || !pUtterance->m_pPhone) {
        ttsERROR(21, "eng_phoneme", "Error! \n");
        return 21;
    }
    auto fail_alloc = [&]() {
        ttsERROR(1, "eng_phoneme", "Error! Malloc failed!\n");
        return 1;
    };
    // The walk's own count: phones, one pause per phrase break, two sentence pauses.
    int count = 2;
    // Must follow the same pause rule as eng_utt_to_label, which treats this count as its
    // capacity. Two syllables of 2 and 3 phones with a type 2 pause between them give 2 + 5 + 1 =
    // 8.
    for (Element* s = pUtterance->m_pSyllable; s; s = s->m_pNext) {
        count += s->m_uSyllableAmount;
        if (pause_of(s) == 2 || pause_of(s) == 3) ++count;
    }
    // The handle keeps the count in 16 bits.
    if (count > 0xFFFF) return 2;
    auto* h = static_cast<ENLABELHANDLE*>(mem_stack_request_buf(sizeof(ENLABELHANDLE), MEM_COMMON, p_handle));
    if (!h) return fail_alloc();
    h->uPhonemeNum = static_cast<uint16_t>(count);
    h->pLabel = static_cast<ENLABEL*>(mem_stack_request_buf(sizeof(ENLABEL) * count, MEM_COMMON, p_handle));
    if (!h->pLabel) {
        eng_free_label(h, p_handle);
        return fail_alloc();
    }
    int rc = eng_utt_to_label(pUtterance, h, p_handle);
    if (rc != 0) {
        eng_free_label(h, p_handle);
        return rc;
    }
    // Read again because fewer labels than counted are written when the phone list ends early.
    const int n = h->uPhonemeNum;
    auto** texts = static_cast<char**>(mem_stack_request_buf(sizeof(char*) * n, MEM_COMMON, p_handle));
    if (!texts) {
        eng_free_label(h, p_handle);
        return fail_alloc();
    }
    // Lets release tell requested texts from those not reached yet.
    memset(texts, 0, sizeof(char*) * n);
    // Gives the buffers back in the reverse of the order in which they were requested.
    auto release = [&]() {
        for (int i = n - 1; i >= 0; --i)
            if (texts[i]) mem_stack_release_buf(texts[i], 0, MEM_COMMON, p_handle);
        mem_stack_release_buf(texts, 0, MEM_COMMON, p_handle);
        eng_free_label(h, p_handle);
    };
    for (int i = 0; i < n; ++i) {
        texts[i] = static_cast<char*>(mem_stack_request_buf(kLabelTextBytes, MEM_COMMON, p_handle));
        if (!texts[i]) {
            release();
            return fail_alloc();
        }
    }
    rc = eng_label_to_str(h, texts, p_handle);
    if (rc != 0) {
        release();
        return rc;
    }
    Element* cur = pUtterance->m_pPhone;
    Element* last = nullptr;
    for (int i = 0; i < n; ++i) {
        const ENLABEL& l = h->pLabel[i];
        // A label whose name equals the current phone belongs to it; otherwise it is a pause the
        // list lacks, and cur stays where it is until the pause has been inserted.
        if (cur && strcmp(pron(cur), l.p3) == 0) {
            // The phone's name survives in its content, so pron still works after this. The
            // element must have room for the label text.
            snprintf(cur->m_szDesc, kNewPhoneText, "%s", texts[i]);
            last = cur;
            cur = cur->m_pNext;
            continue;
        }
        unsigned long bytes = element_bytes(kNewPhoneText);
        auto* e = static_cast<Element*>(mem_stack_request_buf(bytes, MEM_COMMON, p_handle));
        auto* c = e ? static_cast<TPHONECONTENT*>(mem_stack_request_buf(sizeof(TPHONECONTENT), MEM_COMMON, p_handle)) : nullptr;
        if (!c) {
            release();
            return fail_alloc();
        }
        memset(e, 0, bytes);
        memset(c, 0, sizeof *c);
        e->m_cType = ELEM_PHONE;
        e->m_uSize = static_cast<uint16_t>(bytes);
        c->m_fDurRatio = 1.0f;
        size_t plen = strnlen(l.p3, sizeof c->m_Pron.m_szDesc - 1);
        memcpy(c->m_Pron.m_szDesc, l.p3, plen);  // at most 7 characters
        c->m_Pron.m_szDesc[plen] = 0;
        e->m_Content.m_pPhoneContent = c;
        snprintf(e->m_szDesc, kNewPhoneText, "%s", texts[i]);
        // An inserted pause belongs to the syllable of the phone before it. With no phone before
        // it, it becomes the head of the list and the first child of the first syllable.
        if (last) {
            e->m_pParent = last->m_pParent;
            e->m_pPrev = last;
            last->m_pNext = e;
        } else {
            e->m_pParent = pUtterance->m_pSyllable;
            if (pUtterance->m_pSyllable) pUtterance->m_pSyllable->m_pChild = e;
            pUtterance->m_pPhone = e;
        }
        e->m_pNext = cur;
        if (cur) cur->m_pPrev = e;
        last = e;
    }
    // Ends the list at the element of the last label.
    if (last) last->m_pNext = nullptr;
    // Major phrases count their phones with the pause that opens each of them.
    Element* major = pUtterance->m_pMajorPhrase;
    auto first_syl_of = [](Element* mj) -> Element* {
        Element* mn = mj ? mj->m_pChild : nullptr;
        Element* w = mn ? mn->m_pChild : nullptr;
        return w ? w->m_pChild : nullptr;
    };
    // The first major phrase starts at the opening pause rather than at its first spoken phone.
    if (Element* s = first_syl_of(major)) s->m_pChild = pUtterance->m_pPhone;
    // Starts behind the opening pause and moves on by each syllable's own phones, stepping over
    // pauses, which those counts do not include.
    Element* ph = pUtterance->m_pPhone ? pUtterance->m_pPhone->m_pNext : nullptr;
    int sum = 0;
    for (Element* s = pUtterance->m_pSyllable; s; s = s->m_pNext) {
        for (int i = 0; i < s->m_uSyllableAmount && ph; ++i) {
            while (ph && pron(ph) && (strcmp(pron(ph), "sp") == 0 || strcmp(pron(ph), "sil") == 0)) ph = ph->m_pNext;
            if (ph) ph = ph->m_pNext;
        }
        sum += s->m_uSyllableAmount;
        if (pause_of(s) == 3) {
            // The extra one is the opening pause: syllables of 2 and 3 phones give 6. An "sp" at a
            // type 2 break inside the phrase is not counted.
            if (major) major->m_uSyllableAmount = static_cast<uint16_t>(sum + 1);
            major = major ? major->m_pNext : nullptr;
            // ph has just passed the syllable's last phone, so it rests on the "sp" inserted
            // there, which opens the next major phrase.
            if (Element* fs = first_syl_of(major)) fs->m_pChild = ph;
            sum = 0;
        } else if (pause_of(s) == 4) {
            if (major) major->m_uSyllableAmount = static_cast<uint16_t>(sum + 1);
        }
    }
    // The new totals include the inserted pauses.
    pUtterance->m_uPhoneAmount = static_cast<uint16_t>(n);
    if (pUtterance->m_pSentence) pUtterance->m_pSentence->m_uPhoneAmount = static_cast<uint16_t>(n);
    BuildLink(pUtterance);
    // The phone elements hold their own copies of the text, so the working buffers are no longer
    // needed.
    release();
    return 0;
}

}  // namespace etts
