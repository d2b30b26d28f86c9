/*
 * Turns the syllables of an utterance into phone elements whose text is a context label for the
 * acoustic stage. Phoneme first splits syllables into one or two phone names and counts phones,
 * then fills one zeroed LABEL record per phone, and last prints the records into new elements. The
 * label builders read phone counts that the split pass stores in the syllables and phrases, so the
 * passes cannot be reordered. The small helpers walk the linked lists of syllables, words and
 * phrases, finding prosodic words from pause codes and phrases from parent pointers. A silence
 * opens and closes the labels, and short pauses may stand between syllables.
 */
#include <cstdio>
#include <cstring>

#include "tts_common.h"
#include "tts_text.h"

// Pipeline limit shared with other stages; Phoneme returns 30 without touching the utterance when
// it is at or below TTS_ZY.
TTS_MOUDLE g_stop_module = TTS_END;

namespace {

// Split of one syllable, kept in an array indexed by the syllable's m_uPositionIndex. Names are
// cut to five characters, and an empty first vowel is printed as X in the label.
struct INITIALFINAL {
    char m_szSyl[8];
    uint8_t m_cPhoAmount;
    char m_pszPhoneme[2][6];
    uint8_t m_cVowelAmount;
    char m_pszVowel[2][6];
};

// Values of one label in print order. The record is zeroed before filling, so a neighbour that
// does not exist stays 0 or an empty string. p3 is the phone itself, with p1 and p2 before it and
// p4 and p5 after it; the a, b and c groups hold counts for the previous, current and next unit in
// the same way.
struct LABEL {
    char p1[8], p2[8], p3[8], p4[8], p5[8];
    uint8_t p6, p7;
    uint8_t a1, a2;
    uint16_t a3, a4;
    uint8_t b1, b2;
    uint16_t b3, b4;
    uint8_t c1, c2;
    uint16_t c3, c4;
    uint8_t d[18];
    uint8_t e1, e2, e3, e4;
    uint8_t f1, f2, f3, f4, f5, f6, f7, f8, f9;
    char f10[24];
    uint8_t f11;
    uint8_t g1, g2, g3, g4;
    char h1[3], h2[3], h3[3];
    uint8_t h4, h5, h6, h7, h8, h9;
    uint8_t i1, i2;
    uint8_t j1, j2, j3, j4, j5, j6;
    uint8_t k1, k2;
    uint8_t l1, l2, l3, l4, l5;
    uint32_t l6;
    uint8_t m1, m2;
    uint32_t m3;
    uint16_t u1;
    uint8_t u2, u3, u4;
    uint8_t t1, t2, t3, t4, t5;
};

// A null syllable or one without content counts as code 0, so callers can pass a list neighbour
// unchecked.
unsigned code(const Element* s) {
    return s && s->m_Content.m_pSylContent ? static_cast<unsigned char>(s->m_Content.m_pSylContent->m_cPauseType) : 0;
}
// Codes other than 0 and 5 close a prosodic word; 5 is a pause code that leaves the word open.
bool ends_pw(const Element* s) { return code(s) != 0 && code(s) != 5; }
// In a syllable element m_uSyllableAmount carries the number of phones, written by the split pass
// in Phoneme. Before that pass the result is not a phone count.
unsigned phones(const Element* s) { return s ? s->m_uSyllableAmount : 0; }
// The tone is the last decimal digit of the pronunciation code: 12343 gives 3.
unsigned tone(const Element* s) {
    return s && s->m_Content.m_pSylContent ? s->m_Content.m_pSylContent->m_Pron.m_uICode % 10 : 0;
}
// The parent chain runs syllable, word, minor phrase, major phrase. A missing level gives null,
// which the next helper passes on.
Element* word_of(Element* s) { return s ? s->m_pParent : nullptr; }
Element* minor_of(Element* s) { return word_of(s) ? word_of(s)->m_pParent : nullptr; }
Element* major_of(Element* s) { return minor_of(s) ? minor_of(s)->m_pParent : nullptr; }

// Steps back until the syllable before s closes a prosodic word or the list begins, so a syllable
// that itself closes a word still belongs to that word.
Element* pw_start(Element* s) {
    while (s && s->m_pPrev && !ends_pw(s->m_pPrev)) s = s->m_pPrev;
    return s;
}
// The last syllable of the prosodic word of s; the list end when the utterance ends inside it.
Element* pw_end(Element* s) {
    while (s && !ends_pw(s) && s->m_pNext) s = s->m_pNext;
    return s;
}
// Counts from start to end inclusive: the end is tested after counting, because stopping at it
// first would drop the last syllable. Codes 0, 5, 1 give 3 for whichever of the three is passed.
unsigned pw_syllables(Element* s) {
    unsigned n = 0;
    for (Element* t = pw_start(s), *e = pw_end(s); t; t = t->m_pNext) {
        ++n;
        if (t == e) break;
    }
    return s ? n : 0;
}
unsigned pw_phones(Element* s) {
    unsigned n = 0;
    for (Element* t = pw_start(s), *e = pw_end(s); t; t = t->m_pNext) {
        n += phones(t);
        if (t == e) break;
    }
    return s ? n : 0;
}
// Position from 1. In a word of three syllables the first has 1 here and 3 in pos_in_pw_backward;
// the two add up to the word's length plus 1.
unsigned pos_in_pw_forward(Element* s) {
    unsigned n = 1;
    for (Element* t = pw_start(s); t && t != s; t = t->m_pNext) ++n;
    return n;
}
unsigned pos_in_pw_backward(Element* s) {
    unsigned n = 1;
    for (Element* t = s, *e = pw_end(s); t && t != e; t = t->m_pNext) ++n;
    return n;
}

// Follows first-child links down the tree: two steps lead from a minor phrase through its word to
// a syllable, three from a major phrase. This is why each_syllable passes levels + 1.
Element* first_syl_of(Element* e, int levels) {
    for (int i = 0; e && i < levels; ++i) e = e->m_pChild;
    return e;
}

// Syllables of a phrase (levels 1 minor, 2 major) by their ancestor.
template <typename F>
void each_syllable(Element* phrase, int levels, F f) {
    // Syllables are linked across phrase borders, so the walk ends at the first one whose ancestor
    // is another phrase. A null phrase yields no syllable and f is not called.
    for (Element* s = first_syl_of(phrase, levels + 1); s; s = s->m_pNext) {
        Element* up = levels == 1 ? minor_of(s) : major_of(s);
        if (up != phrase) break;
        f(s);
    }
}

// Counts closed prosodic words by their ending syllables; a word still open at the end of the
// phrase adds nothing.
unsigned pw_count(Element* phrase, int levels) {
    unsigned n = 0;
    if (!phrase) return 0;
    each_syllable(phrase, levels, [&](Element* s) { n += ends_pw(s) ? 1 : 0; });
    return n;
}

unsigned child_count(Element* e) {
    unsigned n = 0;
    if (!e) return 0;
    // Siblings go on into the next parent's children, so the parent test is what bounds the count.
    for (Element* c = e->m_pChild; c && c->m_pParent == e; c = c->m_pNext) ++n;
    return n;
}

bool stops(unsigned c, const unsigned* set, int n) {
    for (int i = 0; i < n; ++i)
        if (c == set[i]) return true;
    return false;
}
// Position of the prosodic word of s counted from the last stop code before it. With codes 1, 0,
// 1, 3 and stops 2, 3, 7, the second syllable gets 2, since the first closes one word.
unsigned pw_pos_forward(Element* s, const unsigned* stop, int n) {
    unsigned k = 1;
    for (Element* t = s->m_pPrev; t && !stops(code(t), stop, n); t = t->m_pPrev) k += ends_pw(t) ? 1 : 0;
    return k;
}
// The count to the next stop code starts at s itself, and the syllable with the stop code is not
// counted. In the example 1, 0, 1, 3 the second syllable gets 2: the third closes a word and the
// fourth stops the walk. s must not be null in pw_pos_forward, while null gives 1 here.
unsigned pw_pos_backward(Element* s, const unsigned* stop, int n) {
    unsigned k = 1;
    for (Element* t = s; t && !stops(code(t), stop, n); t = t->m_pNext) k += ends_pw(t) ? 1 : 0;
    return k;
}

// A word is a content word unless its tag equals one of the listed function tags in full. A null
// word or one without content is not a content word.
bool is_content_word(Element* w) {
    static const char* const kFunction[] = {"c", "g", "p", "u", "w", "x", "y", "Yg"};
    if (!w || !w->m_Content.m_pWordContent) return false;
    for (const char* t : kFunction)
        if (strcmp(w->m_Content.m_pWordContent->m_Pos.m_szDesc, t) == 0) return false;
    return true;
}

// Keeps the first two bytes of the tag. out must have room for three, as h1, h2 and h3 do.
void tag_of(Element* w, char* out) {
    out[0] = '\0';
    if (w && w->m_Content.m_pWordContent) snprintf(out, 3, "%.2s", w->m_Content.m_pWordContent->m_Pos.m_szDesc);
}

// Writes the name at k and also enters it in the windows of the two records before it, while
// taking their names for its own left side. Calls must therefore come in rising k without gaps.
// For k = 3 it fills p1 from record 1 and p2 from record 2, and sets p5 of record 1 and p4 of
// record 2.
void set_phone(LABEL* labels, int k, const char* name) {
    snprintf(labels[k].p3, sizeof labels[k].p3, "%s", name);
    if (k > 1) {
        memcpy(labels[k].p1, labels[k - 2].p3, sizeof labels[k].p1);
        memcpy(labels[k - 2].p5, labels[k].p3, sizeof labels[k].p5);
    }
    if (k > 0) {
        memcpy(labels[k].p2, labels[k - 1].p3, sizeof labels[k].p2);
        memcpy(labels[k - 1].p4, labels[k].p3, sizeof labels[k].p4);
    }
}

// A pause or closing silence lies in no syllable, so what was current for the record before it
// becomes its previous context: b goes to a, f to e, j to i, and the tones move one place left.
// The utterance totals come along too, so such a record needs no call of globals. The record
// before must already be filled.
void copy_back(LABEL& l, const LABEL& before) {
    l.a1 = before.b1;
    l.a2 = before.b2;
    l.a3 = before.b3;
    l.a4 = before.b4;
    l.e1 = before.f1;
    l.e2 = before.f2;
    l.e3 = before.f3;
    l.e4 = before.f11;
    memcpy(l.h1, before.h2, sizeof l.h1);
    l.i1 = before.j1;
    l.i2 = before.j2;
    l.l1 = before.l2;
    l.u1 = before.u1;
    l.u2 = before.u2;
    l.u3 = before.u3;
    l.u4 = before.u4;
    l.t1 = before.t2;
    l.t2 = before.t3;
}

// Fields of the syllable after a short pause or before the leading silence.
void fill_next(LABEL& l, Element* next_syl) {
    if (!next_syl) return;
    l.c1 = static_cast<uint8_t>(phones(next_syl));
    l.c2 = static_cast<uint8_t>(pw_phones(next_syl));
    l.g1 = static_cast<uint8_t>(pw_syllables(next_syl));
    // Pause codes are folded modulo 5 in the label: 5 prints as 0, 7 as 2 and 8 as 3.
    l.g4 = static_cast<uint8_t>(code(next_syl) % 5);
    l.t4 = static_cast<uint8_t>(tone(next_syl));
    l.t5 = static_cast<uint8_t>(tone(next_syl->m_pNext));
}

// Fills the fields that need the syllable's surroundings; the phone names come from set_phone and
// the totals from globals. It reads phone counts of syllables and phrases and the boundary tones,
// so these must be final. s must have syllable content.
void fill_syllable_label(LABEL& l, TUTTERANCE* u, Element* s, int phone_index, const INITIALFINAL& split) {
    Element* w = word_of(s);
    Element* m = minor_of(s);
    Element* M = major_of(s);
    // Phone position from both ends: in a syllable of two phones the first gets 1 and 2, the
    // second 2 and 1.
    l.p6 = static_cast<uint8_t>(phone_index + 1);
    l.p7 = static_cast<uint8_t>(phones(s) - phone_index);
    if (s->m_pPrev) l.a1 = static_cast<uint8_t>(phones(s->m_pPrev));
    l.b1 = static_cast<uint8_t>(phones(s));
    l.c1 = static_cast<uint8_t>(phones(s->m_pNext));
    // The syllable before the word start is the last of the previous prosodic word, and the
    // helpers find a whole word from whichever of its syllables they are given.
    Element* prev_end = pw_start(s)->m_pPrev;
    if (prev_end) {
        l.a2 = static_cast<uint8_t>(pw_phones(prev_end));
        l.e1 = static_cast<uint8_t>(pw_syllables(prev_end));
    }
    Element* next_start = pw_end(s)->m_pNext;
    if (next_start) {
        l.c2 = static_cast<uint8_t>(pw_phones(next_start));
        l.g1 = static_cast<uint8_t>(pw_syllables(next_start));
    }
    l.b2 = static_cast<uint8_t>(pw_phones(s));
    l.f1 = static_cast<uint8_t>(pw_syllables(s));
    Element* mp = m ? m->m_pPrev : nullptr;
    Element* mn = m ? m->m_pNext : nullptr;
    Element* Mp = M ? M->m_pPrev : nullptr;
    Element* Mn = M ? M->m_pNext : nullptr;
    // For phrases the two amounts keep their plain meaning, unlike in syllables where
    // m_uSyllableAmount holds phones. A missing neighbour phrase gives 0.
    auto ph = [](Element* e) { return e ? e->m_uPhoneAmount : 0; };
    auto sy = [](Element* e) { return e ? e->m_uSyllableAmount : 0; };
    l.a3 = ph(mp), l.b3 = ph(m), l.c3 = ph(mn);
    l.a4 = ph(Mp), l.b4 = ph(M), l.c4 = ph(Mn);
    l.e2 = static_cast<uint8_t>(sy(mp)), l.f2 = static_cast<uint8_t>(sy(m)), l.g2 = static_cast<uint8_t>(sy(mn));
    l.e3 = static_cast<uint8_t>(sy(Mp)), l.f3 = static_cast<uint8_t>(sy(M)), l.g3 = static_cast<uint8_t>(sy(Mn));
    l.f4 = static_cast<uint8_t>(pos_in_pw_forward(s));
    l.f5 = static_cast<uint8_t>(pos_in_pw_backward(s));
    // Syllables on either side within the same minor phrase, then the same major phrase. Adding 1
    // makes both positions count from 1.
    unsigned before = 0, after = 0;
    for (Element* t = s->m_pPrev; t && minor_of(t) == m; t = t->m_pPrev) ++before;
    for (Element* t = s->m_pNext; t && minor_of(t) == m; t = t->m_pNext) ++after;
    l.f6 = static_cast<uint8_t>(before + 1), l.f7 = static_cast<uint8_t>(after + 1);
    before = after = 0;
    for (Element* t = s->m_pPrev; t && major_of(t) == M; t = t->m_pPrev) ++before;
    for (Element* t = s->m_pNext; t && major_of(t) == M; t = t->m_pNext) ++after;
    l.f8 = static_cast<uint8_t>(before + 1), l.f9 = static_cast<uint8_t>(after + 1);
    snprintf(l.f10, sizeof l.f10, "%s", split.m_pszVowel[0]);
    l.e4 = static_cast<uint8_t>(code(s->m_pPrev) % 5);
    l.f11 = static_cast<uint8_t>(code(s) % 5);
    l.g4 = static_cast<uint8_t>(code(s->m_pNext) % 5);
    tag_of(w ? w->m_pPrev : nullptr, l.h1);
    tag_of(w, l.h2);
    tag_of(w ? w->m_pNext : nullptr, l.h3);
    unsigned c_before_m = 0, c_after_m = 0, c_before_M = 0, c_after_M = 0;
    // The walk covers the whole word list and sorts by parent, so a content word in another minor
    // phrase of the same major phrase still counts for h6 or h7.
    for (Element* x = w ? w->m_pPrev : nullptr; x; x = x->m_pPrev) {
        if (x->m_pParent == m) c_before_m += is_content_word(x);
        if (x->m_pParent && x->m_pParent->m_pParent == M) c_before_M += is_content_word(x);
    }
    for (Element* x = w ? w->m_pNext : nullptr; x; x = x->m_pNext) {
        if (x->m_pParent == m) c_after_m += is_content_word(x);
        if (x->m_pParent && x->m_pParent->m_pParent == M) c_after_M += is_content_word(x);
    }
    l.h4 = static_cast<uint8_t>(c_before_m), l.h5 = static_cast<uint8_t>(c_after_m);
    l.h6 = static_cast<uint8_t>(c_before_M), l.h7 = static_cast<uint8_t>(c_after_M);
    // Distance to the nearest content word, as the number of function words in between. Two
    // function words between them give 2; without a content word on that side the count runs to
    // the end of the list.
    unsigned h8 = 0, h9 = 0;
    for (Element* x = w ? w->m_pPrev : nullptr; x && !is_content_word(x); x = x->m_pPrev) ++h8;
    for (Element* x = w ? w->m_pNext : nullptr; x && !is_content_word(x); x = x->m_pNext) ++h9;
    l.h8 = static_cast<uint8_t>(h8), l.h9 = static_cast<uint8_t>(h9);
    l.i1 = static_cast<uint8_t>(pw_count(mp, 1)), l.j1 = static_cast<uint8_t>(pw_count(m, 1));
    l.k1 = static_cast<uint8_t>(pw_count(mn, 1));
    l.i2 = static_cast<uint8_t>(pw_count(Mp, 2)), l.j2 = static_cast<uint8_t>(pw_count(M, 2));
    l.k2 = static_cast<uint8_t>(pw_count(Mn, 2));
    // Stop codes for the position of the prosodic word within its minor and major phrase. Code 4
    // stops the walk towards later syllables but is not in the sets for the walk towards earlier
    // ones.
    static const unsigned kMinorF[] = {2, 3, 7}, kMinorB[] = {2, 3, 4, 7}, kMajorF[] = {3}, kMajorB[] = {3, 4};
    l.j3 = static_cast<uint8_t>(pw_pos_forward(s, kMinorF, 3));
    l.j4 = static_cast<uint8_t>(pw_pos_backward(s, kMinorB, 4));
    l.j5 = static_cast<uint8_t>(pw_pos_forward(s, kMajorF, 1));
    l.j6 = static_cast<uint8_t>(pw_pos_backward(s, kMajorB, 2));
    l.l1 = static_cast<uint8_t>(child_count(Mp)), l.l2 = static_cast<uint8_t>(child_count(M));
    l.l3 = static_cast<uint8_t>(child_count(Mn));
    // Position of the minor phrase in its major phrase from both ends: the second of three gives
    // l4 = 2 and l5 = 3 - 2 + 1 = 2.
    unsigned pos = 1, total = child_count(M);
    for (Element* x = M ? M->m_pChild : nullptr; x && x != m; x = x->m_pNext) ++pos;
    l.l4 = static_cast<uint8_t>(pos), l.l5 = static_cast<uint8_t>(total - pos + 1);
    // The syllable text holds one two-byte character: its two bytes make the code.
    const auto* t = reinterpret_cast<const unsigned char*>(s->m_szDesc);
    // The first byte is the low one: bytes B0 A1 give 176 + 256 * 161 = 41392.
    l.l6 = t[0] ? static_cast<uint32_t>(t[0]) + 256u * t[1] : 0;
    // Major phrase position from both ends: index 1 of 3 gives m1 = 2 and m2 = 2. Without a major
    // phrase m1 is 0 and m2 the full count.
    l.m1 = static_cast<uint8_t>(M ? M->m_uPositionIndex + 1 : 0);
    l.m2 = static_cast<uint8_t>(u->m_cMajorPhraseAmount - (M ? M->m_uPositionIndex : 0));
    unsigned punc = static_cast<unsigned char>(s->m_Content.m_pSylContent->m_Tag.m_cPuncType);
    // Packs three values: boundary tone from bit 0, syntax type from bit 2, punctuation type from
    // bit 4. Tone 1, syntax 2 and punctuation 5 give 1 + 8 + 80 = 89. Punctuation types of 16 and
    // above are left out.
    l.m3 = static_cast<uint32_t>(M && M->m_Content.m_pPhraseContent ? M->m_Content.m_pPhraseContent->m_cBoundryTone : 0) |
           (static_cast<uint32_t>(static_cast<unsigned char>(s->m_Content.m_pSylContent->m_cSyntaxType)) << 2) |
           (punc < 16 ? punc << 4 : 0);
    Element* p1 = s->m_pPrev;
    Element* n1 = s->m_pNext;
    l.t1 = static_cast<uint8_t>(tone(p1 ? p1->m_pPrev : nullptr)), l.t2 = static_cast<uint8_t>(tone(p1));
    l.t3 = static_cast<uint8_t>(tone(s)), l.t4 = static_cast<uint8_t>(tone(n1));
    l.t5 = static_cast<uint8_t>(tone(n1 ? n1->m_pNext : nullptr));
}

const char* x_or(const char* s) { return s[0] ? s : "X"; }

// Prints one record and returns the snprintf length, which can exceed the buffer, so the caller
// must limit it. Format and arguments are matched by position: a new field has to be added at the
// same place in both. l6, m3 take %u because they are 32 bits wide.
int label_text(const LABEL& l, char* out, size_t size) {
    return snprintf(out, size,
                    "%s^%s-%s+%s_%s'%d#%d/A:%d(%d;%d(%d/B:%d+%d;%d+%d/C:%d)%d;%d)%d/E:%d-%d-%d;%d/F:%d]%d]%d;%d]"
                    "%d|%d]%d=%d]%d~%s]%d/G:%d#%d#%d;%d/H:%s<%s<%s;%d<%d|%d<%d=%d<%d/I:%d-%d/J:%d>%d;%d>%d|%d>%d"
                    "/K:%d-%d/L:%d@%d@%d;%d@%d|%u/M:%d^%d;%u/U:%d'%d;%d'%d/T:%d_%d;%d_%d|%d",
                    x_or(l.p1), x_or(l.p2), x_or(l.p3), x_or(l.p4), x_or(l.p5), l.p6, l.p7, l.a1, l.a2, l.a3, l.a4,
                    l.b1, l.b2, l.b3, l.b4, l.c1, l.c2, l.c3, l.c4, l.e1, l.e2, l.e3, l.e4, l.f1, l.f2, l.f3, l.f4,
                    l.f5, l.f6, l.f7, l.f8, l.f9, x_or(l.f10), l.f11, l.g1, l.g2, l.g3, l.g4, x_or(l.h1), x_or(l.h2),
                    x_or(l.h3), l.h4, l.h5, l.h6, l.h7, l.h8, l.h9, l.i1, l.i2, l.j1, l.j2, l.j3, l.j4, l.j5, l.j6,
                    l.k1, l.k2, l.l1, l.l2, l.l3, l.l4, l.l5, l.l6, l.m1, l.m2, l.m3, l.u1, l.u2, l.u3, l.u4, l.t1,
                    l.t2, l.t3, l.t4, l.t5);
}

}  // namespace

// Returns 0, 1 when memory runs out, 2 for a null handle, 22 when there are no syllables or no
// phones, and 30 when the pipeline stops earlier. The phone list is replaced near the end, after
// the label records are complete.
int Phoneme(TTEXT* hText, TUTTERANCE* u) {
    if (g_stop_module <= TTS_ZY) return 30;
    if (!hText || !u) {
        ttsERROR(2, "Phoneme", "Text Handle or Utterance Handle is NULL\n");
        return 2;
    }
    tag_mem_stack_array* stack = hText->p_mem_stack_handle;
    int nsyl = u->m_uSyllableAmount;
    if (nsyl == 0 || !u->m_pSyllable) return 22;
    auto* split = static_cast<INITIALFINAL*>(mem_stack_request_buf(sizeof(INITIALFINAL) * nsyl, MEM_COMMON, stack));
    if (!split) {
        ttsERROR(1, "Phoneme", "\n");
        return 1;
    }
    memset(split, 0, sizeof(INITIALFINAL) * nsyl);
    const etts_pinyin_ops& py = etts_pinyin();
    bool sp_on = hText->SPFLAG != NOSP_MODE;
    // Phone count and split.
    int total = 1;
    bool complete = py.Get_SeperatePinyin != nullptr;
    for (Element* s = u->m_pSyllable; s && complete; s = s->m_pNext) {
        // The position index selects the slot in split, which has room for nsyl syllables, so a
        // larger index ends the pass before it is used.
        if (s->m_uPositionIndex >= nsyl) { complete = false; break; }
        INITIALFINAL& f = split[s->m_uPositionIndex];
        char ini[8] = {}, fin[8] = {};
        int t = 0;
        int n = py.Get_SeperatePinyin(s->m_Content.m_pSylContent->m_Pron.m_uICode, ini, fin, &t,
                                      hText->m_cPinYinSystemIndex);
        if (n != 1 && n != 2) { complete = false; break; }
        f.m_cPhoAmount = static_cast<uint8_t>(n);
        // The count goes into both amounts; phones() and with it the label helpers read
        // m_uSyllableAmount.
        s->m_uPhoneAmount = s->m_uSyllableAmount = static_cast<uint16_t>(n);
        if (n == 2) {
            snprintf(f.m_pszPhoneme[0], 6, "%.5s", ini);
            snprintf(f.m_pszPhoneme[1], 6, "%.5s", fin);
            // The vowel of a two-phone syllable is its final, or the initial when that is an
            // English vowel letter. The pair kl and sl keeps no vowel and prints X.
            if (!(strcmp(ini, "kl") == 0 && strcmp(fin, "sl") == 0))
                snprintf(f.m_pszVowel[0], 6, "%.5s", py.IsVowelEngLetter && py.IsVowelEngLetter(ini) ? ini : fin);
        } else {
            snprintf(f.m_pszPhoneme[0], 6, "%.5s", fin);
            // A single phone is its own vowel if it passes the Mandarin or Cantonese test;
            // otherwise the vowel stays empty.
            if ((py.IsVowelMandarin && py.IsVowelMandarin(fin)) || (py.IsVowelCantonese && py.IsVowelCantonese(fin)))
                snprintf(f.m_pszVowel[0], 6, "%.5s", fin);
        }
        // Codes 3 and 8 reserve a slot for a short pause. The condition must agree with the one in
        // the label loop, or the number of records and the positions filled drift apart.
        total += n + ((code(s) == 3 || code(s) == 8) && sp_on ? 1 : 0);
    }
    if (complete) {
        // The count began at 1 for the opening silence and gains 1 for the closing one. Two
        // syllables of two phones with a pause after the first give 1 + 2 + 1 + 2 + 1 = 7.
        ++total;
        u->m_uPhoneAmount = static_cast<uint16_t>(total);
        if (u->m_pSentence) u->m_pSentence->m_uPhoneAmount = static_cast<uint16_t>(total);
        for (Element* p = u->m_pMinorPhrase; p; p = p->m_pNext) {
            p->m_uPhoneAmount = 0;
            // Phrase counts sum phones of syllables, so pauses and silences are not in them.
            each_syllable(p, 1, [&](Element* s) { p->m_uPhoneAmount = static_cast<uint16_t>(p->m_uPhoneAmount + phones(s)); });
        }
        for (Element* p = u->m_pMajorPhrase; p; p = p->m_pNext) {
            p->m_uPhoneAmount = 0;
            each_syllable(p, 2, [&](Element* s) { p->m_uPhoneAmount = static_cast<uint16_t>(p->m_uPhoneAmount + phones(s)); });
        }
    }
    if (u->m_uPhoneAmount == 0) {
        mem_stack_release_buf(split, 0, MEM_COMMON, stack);
        return 22;
    }
    int nlab = u->m_uPhoneAmount;
    auto* labels = static_cast<LABEL*>(mem_stack_request_buf(sizeof(LABEL) * nlab, MEM_COMMON, stack));
    if (!labels) {
        ttsERROR(1, "Phoneme", "\n");
        return 1;
    }
    memset(labels, 0, sizeof(LABEL) * nlab);
    // Boundary tones.
    for (Element* s = u->m_pSyllable; s; s = s->m_pNext) {
        // A later punctuated syllable overwrites the tone of its major phrase, so the last one
        // decides: type 5 gives 1, type 6 gives 2, others 0. This runs before the labels because
        // m3 reads the tone.
        char p = s->m_Content.m_pSylContent->m_Tag.m_cPuncType;
        Element* M = major_of(s);
        if (p && M && M->m_Content.m_pPhraseContent) M->m_Content.m_pPhraseContent->m_cBoundryTone = p == 5 ? 1 : p == 6 ? 2 : 0;
    }
    // Label records.
    uint8_t utt_pw = 0;
    for (Element* s = u->m_pSyllable; s; s = s->m_pNext) utt_pw = static_cast<uint8_t>(utt_pw + (ends_pw(s) ? 1 : 0));
    auto globals = [&](LABEL& l) {
        l.u1 = u->m_uSyllableAmount;
        l.u2 = utt_pw;
        l.u3 = u->m_cMinorPhraseAmount;
        l.u4 = u->m_cMajorPhraseAmount;
    };
    Element* s0 = u->m_pSyllable;
    // The opening silence has no current or previous unit, so just the next-side fields are set,
    // from the first syllable, word and phrases.
    LABEL& first = labels[0];
    set_phone(labels, 0, "sil");
    fill_next(first, s0);
    Element* m0 = minor_of(s0);
    Element* M0 = major_of(s0);
    first.c3 = m0 ? m0->m_uPhoneAmount : 0;
    first.c4 = M0 ? M0->m_uPhoneAmount : 0;
    first.g2 = static_cast<uint8_t>(m0 ? m0->m_uSyllableAmount : 0);
    first.g3 = static_cast<uint8_t>(M0 ? M0->m_uSyllableAmount : 0);
    tag_of(u->m_pWord, first.h3);
    first.k1 = static_cast<uint8_t>(pw_count(m0, 1));
    first.k2 = static_cast<uint8_t>(pw_count(M0, 2));
    first.l3 = static_cast<uint8_t>(child_count(M0));
    globals(first);
    int k = 1;
    for (Element* s = u->m_pSyllable; s && k < nlab; s = s->m_pNext) {
        const INITIALFINAL& f = split[s->m_uPositionIndex];
        for (int i = 0; i < f.m_cPhoAmount && k < nlab; ++i, ++k) {
            set_phone(labels, k, f.m_pszPhoneme[i]);
            fill_syllable_label(labels[k], u, s, i, f);
            globals(labels[k]);
        }
        // The last slot is kept for the closing silence, so a pause is written only below nlab -
        // 1. A pause after the final syllable still fits, as the total counted it.
        if (sp_on && (code(s) == 3 || code(s) == 8) && k < nlab - 1) {
            LABEL& sp = labels[k];
            set_phone(labels, k, "sp1");
            copy_back(sp, labels[k - 1]);
            fill_next(sp, s->m_pNext);
            // The next phrases are taken relative to the syllable before the pause, even when the
            // following syllable is still in the same phrase.
            Element* mn = minor_of(s) ? minor_of(s)->m_pNext : nullptr;
            Element* Mn = major_of(s) ? major_of(s)->m_pNext : nullptr;
            if (mn) sp.c3 = mn->m_uPhoneAmount, sp.g2 = static_cast<uint8_t>(mn->m_uSyllableAmount), sp.k1 = static_cast<uint8_t>(pw_count(mn, 1));
            if (Mn) {
                sp.c4 = Mn->m_uPhoneAmount;
                sp.g3 = static_cast<uint8_t>(Mn->m_uSyllableAmount);
                sp.k2 = static_cast<uint8_t>(pw_count(Mn, 2));
                sp.l3 = static_cast<uint8_t>(child_count(Mn));
            }
            Element* w = word_of(s);
            tag_of(w ? w->m_pNext : nullptr, sp.h3);
            ++k;
        }
    }
    int last = nlab - 1;
    set_phone(labels, last, "sil");
    copy_back(labels[last], labels[last - 1]);
    // Label texts into phone elements.
    char* text = static_cast<char*>(mem_stack_request_buf(512, MEM_COMMON, stack));
    if (!text) {
        ttsERROR(1, "Phoneme", "\n");
        return 1;
    }
    // The old phone list is dropped before the new elements are appended; nlab keeps the number of
    // labels for the loop.
    u->m_uPhoneAmount = 0;
    u->m_pPhone = nullptr;
    for (int i = 0; i < nlab; ++i) {
        int len = label_text(labels[i], text, 512);
        // snprintf reports the length the full text would have had. 511 is what the buffer can
        // hold beside the terminator, so a longer label is cut there.
        if (len < 0 || len >= 512) len = 511;
        unsigned long bytes = element_bytes(static_cast<unsigned long>(len));
        auto* e = static_cast<Element*>(mem_stack_request_buf(bytes, MEM_COMMON, stack));
        auto* c = static_cast<TPHONECONTENT*>(mem_stack_request_buf(sizeof(TPHONECONTENT), MEM_COMMON, stack));
        if (!e || !c) {
            ttsERROR(1, "Phoneme", "\n");
            return 1;
        }
        memset(e, 0, bytes);
        memset(c, 0, sizeof *c);
        e->m_cType = ELEM_PHONE;
        e->m_uSize = static_cast<uint16_t>(bytes);
        // The copy brings no terminator; the element was zeroed over its full size beforehand.
        memcpy(e->m_szDesc, text, static_cast<size_t>(len));
        c->m_fDurRatio = 1.0f;
        // The element's own text is the whole label, while the pronunciation keeps the bare phone
        // name such as sil or sp1.
        snprintf(c->m_Pron.m_szDesc, sizeof c->m_Pron.m_szDesc, "%s", labels[i].p3);
        e->m_Content.m_pPhoneContent = c;
        AddElementToUtterance(u, e);
    }
    BuildLink(u);
    // The work buffers go back in reverse order of their request. The phone elements and contents
    // stay allocated because the utterance now points to them.
    mem_stack_release_buf(text, 0, MEM_COMMON, stack);
    mem_stack_release_buf(labels, 0, MEM_COMMON, stack);
    mem_stack_release_buf(split, 0, MEM_COMMON, stack);
    return 0;
}
