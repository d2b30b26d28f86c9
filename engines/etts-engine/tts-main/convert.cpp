/*
 * Turns an array of analysed syllables into a tree of linked elements: syllables, words, minor
 * phrases, major phrases and sentences. Convert copies the syllables into a doubly linked list,
 * then runs build_level once per level from the bottom up; each run groups the list the previous
 * one stored in the utterance, with break codes deciding where a group starts. Memory comes from
 * the memory stack in the TTEXT, and a failure part way leaves the levels already built in the
 * utterance. Two operation tables are kept in globals, and Convert uses the pinyin one.
 */
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "tts_text.h"

namespace {

etts_pinyin_ops g_pinyin{};
etts_analyser_ops g_analyser{};

// capacity is the text buffer's size in bytes, terminator included; a content of 0 means the level
// gets no content record.
struct LevelSpec {
    char type;
    size_t capacity;
    size_t content;
};

Element* make(tag_mem_stack_array* stack, const LevelSpec& spec) {
    unsigned long bytes = element_bytes(spec.capacity);
    auto* e = static_cast<Element*>(mem_stack_request_buf(bytes, MEM_COMMON, stack));
    if (!e) return nullptr;
    memset(e, 0, bytes);
    e->m_cType = spec.type;
    if (spec.content) {
        e->m_Content.m_pContent = mem_stack_request_buf(spec.content, MEM_COMMON, stack);
        if (!e->m_Content.m_pContent) return nullptr;
        memset(e->m_Content.m_pContent, 0, spec.content);
    }
    return e;
}

// Goes through unsigned char so that a code above 127 stays positive where char is signed.
unsigned break_code(const Element* syl, bool ta) {
    if (!syl || !syl->m_Content.m_pSylContent) return 0;
    const TSYLCONTENT* c = syl->m_Content.m_pSylContent;
    return static_cast<unsigned char>(ta ? c->m_cPauseType_ta : c->m_cPauseType);
}

// First syllable under an element of the given build level.
Element* first_syllable(Element* e, Utt_type level) {
    for (int l = level; e && l < UTT_SYLLABLE; ++l) e = e->m_pChild;
    return e;
}

// The code that decides sits on the syllable before the child. Words split on the ta code, where 0
// and 5 join. Higher levels split above 1, 2 and 3: a code of 3 opens a new minor and a new major
// phrase but not a new sentence. Codes inside a child go unseen, as its first syllable alone is
// looked at.
bool starts_group(Element* child, Utt_type level) {
    if (level == UTT_WORD) {
        unsigned c = break_code(child->m_pPrev, true);
        return child->m_pPrev && c != 0 && c != 5;
    }
    Element* syl = first_syllable(child, static_cast<Utt_type>(level + 1));
    if (!syl || !syl->m_pPrev) return false;
    unsigned threshold = level == UTT_MINOR ? 1 : level == UTT_MAJOR ? 2 : 3;
    return break_code(syl->m_pPrev, false) > threshold;
}

bool add_child(Element* parent, Element* child, const LevelSpec& spec, Utt_type level) {
    size_t len = strlen(parent->m_szDesc), clen = strlen(child->m_szDesc);
    bool blank = level != UTT_WORD && len > 0;
    // The joining blank counts, so the terminator always fits.
    if (len + (blank ? 1 : 0) + clen >= spec.capacity) return false;
    if (blank) parent->m_szDesc[len++] = ' ';
    memcpy(parent->m_szDesc + len, child->m_szDesc, clen + 1);
    parent->m_uSyllableAmount = static_cast<uint16_t>(parent->m_uSyllableAmount + child->m_uSyllableAmount);
    // Siblings stay one list across parents: m_pNext of a parent's last child leads on to the next
    // parent's first child.
    if (!parent->m_pChild) parent->m_pChild = child;
    child->m_pParent = parent;
    // The word takes the first non-empty tag among its syllables.
    if (level == UTT_WORD && parent->m_Content.m_pWordContent->m_Pos.m_szDesc[0] == '\0')
        memcpy(parent->m_Content.m_pWordContent->m_Pos.m_szDesc, child->m_Content.m_pSylContent->m_Tag.m_szPos,
               sizeof parent->m_Content.m_pWordContent->m_Pos.m_szDesc);
    return true;
}

int build_level(tag_mem_stack_array* stack, TUTTERANCE* u, Utt_type level) {
    // Indexed by level, so the rows must keep the order of Utt_type. A word's 32 bytes hold at
    // most 31 of text: 15 two-byte syllables fit, and a 16th makes build_level fail.
    static const LevelSpec kSpecs[] = {
        {ELEM_SENTENCE, 1024, sizeof(TSENCONTENT)},
        {ELEM_MAJOR_PHRASE, 256, sizeof(TPHRACONTENT)},
        {ELEM_MINOR_PHRASE, 128, 0},
        {ELEM_WORD, 32, sizeof(TWORDCONTENT)},
    };
    const LevelSpec& spec = kSpecs[level];
    Element* children = level == UTT_WORD ? u->m_pSyllable
                        : level == UTT_MINOR ? u->m_pWord
                        : level == UTT_MAJOR ? u->m_pMinorPhrase
                                             : u->m_pMajorPhrase;
    if (!children) return -1;
    Element* first = make(stack, spec);
    if (!first) return -1;
    Element* cur = first;
    int count = 1;
    for (Element* c = children; c; c = c->m_pNext) {
        if (c != children && starts_group(c, level)) {
            Element* next = make(stack, spec);
            if (!next) return -1;
            next->m_pPrev = cur;
            cur->m_pNext = next;
            next->m_uPositionIndex = static_cast<uint16_t>(cur->m_uPositionIndex + 1);
            cur = next;
            ++count;
        }
        if (!add_child(cur, c, spec, level)) return -1;
    }
    auto narrow = static_cast<uint8_t>(count);
    switch (level) {
        case UTT_WORD: u->m_pWord = first; u->m_cWordAmount = narrow; break;
        case UTT_MINOR: u->m_pMinorPhrase = first; u->m_cMinorPhraseAmount = narrow; break;
        case UTT_MAJOR: u->m_pMajorPhrase = first; u->m_cMajorPhraseAmount = narrow; break;
        default: u->m_pSentence = first; u->m_cSentenceAmount = narrow; break;
    }
    return 0;
}

}  // namespace

// Copies the table; null clears it, after which Convert stores 0xFFFF as the pinyin code.
void etts_set_pinyin_ops(const etts_pinyin_ops* ops) { g_pinyin = ops ? *ops : etts_pinyin_ops{}; }

const etts_pinyin_ops& etts_pinyin() { return g_pinyin; }

void etts_set_analyser_ops(const etts_analyser_ops* ops) { g_analyser = ops ? *ops : etts_analyser_ops{}; }

const etts_analyser_ops& etts_analyser() { return g_analyser; }

int Convert(TTEXT* hText, TUTTERANCE* u, etts::Utterance_syllable* syl, int count) {
    if (!hText || !u || !syl || count <= 1) return -1;
    tag_mem_stack_array* stack = hText->p_mem_stack_handle;
    const LevelSpec spec{ELEM_SYLLABLE, 3, sizeof(TSYLCONTENT)};
    Element* prev = nullptr;
    // Entry 0 is skipped, so count is one more than the syllables made, and a count of 1 is
    // refused as empty.
    for (int i = 1; i < count; ++i) {
        const etts::Utterance_syllable& r = syl[i];
        Element* e = make(stack, spec);
        if (!e) return -1;
        memcpy(e->m_szDesc, r.syllable, 2);
        e->m_szDesc[2] = '\0';
        TSYLCONTENT* c = e->m_Content.m_pSylContent;
        snprintf(c->m_Pron.m_szDesc, sizeof c->m_Pron.m_szDesc, "%.7s", r.zhuyin);
        c->m_Pron.m_uICode = g_pinyin.GetiCodeMandarin ? g_pinyin.GetiCodeMandarin(r.zhuyin) : 0xFFFF;
        c->m_cPauseType = static_cast<char>(r.pauseType);
        c->m_cPauseType_ta = static_cast<char>(r.pauseType_ta);
        c->m_cSyntaxType = static_cast<char>(r.syntaxType);
        c->m_cLetter = r.letter;
        memcpy(c->m_Tag.m_szPos, r.tagStr, sizeof r.tagStr);
        c->m_Tag.m_szPos[sizeof c->m_Tag.m_szPos - 1] = '\0';
        int n = r.nPunc < 0 ? 0 : (r.nPunc > 10 ? 10 : r.nPunc);
        // The first mark inside the range wins; with none there, the type keeps the 0 from make.
        for (int k = 0; k < n; ++k) {
            if (r.puncArr[k] >= etts::PUNC_DUN && r.puncArr[k] <= etts::PUNC_POZHE) {
                c->m_Tag.m_cPuncType = static_cast<char>(r.puncArr[k]);
                break;
            }
        }
        e->m_uSyllableAmount = 1;
        e->m_uPositionIndex = static_cast<uint16_t>(i - 1);
        e->m_pPrev = prev;
        if (prev) prev->m_pNext = e; else u->m_pSyllable = e;
        prev = e;
    }
    u->m_uSyllableAmount = static_cast<uint16_t>(count - 1);
    for (Utt_type level : {UTT_WORD, UTT_MINOR, UTT_MAJOR, UTT_SENTENCE})
        if (build_level(stack, u, level) != 0) return -1;
    return 0;
}
