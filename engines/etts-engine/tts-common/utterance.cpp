/*
 * Builds the utterance tree and takes it apart again. Each level is a doubly linked list headed in
 * the utterance, and parent and child pointers join the levels. The phrase builders must run in
 * the order minor phrase, major phrase, sentence, because each groups the list made before it.
 * AllocUtterance and the builders take memory from the MEM_COMMON pool, whereas FreeUtterance,
 * FreeElement and ClearTextInfo call free() and suit only trees whose parts came from malloc.
 */
#include "utterance.h"

#include <cstdlib>
#include <cstring>

#include "tts_error.h"

int AllocUtterance(const char* text, TUTTERANCE** utterance, mem_stack_handle stack) {
    if (!utterance) {
        ttsERROR(3, "AllocUtterance", "Pointer of pointer of utterance is NULL\n");
        return 3;
    }
    size_t len = text ? strlen(text) : 0;
    // The text is stored in the same block as the utterance, hence the extra len bytes.
    auto* u = static_cast<TUTTERANCE*>(mem_stack_request_buf(sizeof(TUTTERANCE) + len, MEM_COMMON, stack));
    auto* info = u ? static_cast<TEXTINFO*>(mem_stack_request_buf(sizeof(TEXTINFO), MEM_COMMON, stack)) : nullptr;
    if (!u || !info) {
        // Gives back the first block when only the second request failed; the caller's pointer is
        // set only on success.
        if (u) mem_stack_release_buf(u, 0, MEM_COMMON, stack);
        ttsERROR(1, "AllocUtterance", "Memory allocation for utterance structure is failed!\n");
        return 1;
    }
    memset(u, 0, sizeof(TUTTERANCE) + len);
    memset(info, 0, sizeof(TEXTINFO));
    if (len) memcpy(u->m_szDesc, text, len);
    u->m_uSize = static_cast<uint16_t>(sizeof(TUTTERANCE) + len);
    u->m_pTextInfo = info;
    *utterance = u;
    return 0;
}

// Appends the element to the list chosen by its type and numbers it from 0. Its own sibling links
// are reset first, so an element already in a list must not be passed again. An unknown type is
// left outside every list, with position 0.
int AddElementToUtterance(TUTTERANCE* u, Element* e) {
    if (!u) {
        ttsERROR(3, "AddElementToUtterance", "Pointer of utterance is NULL\n");
        return 3;
    }
    if (!e) {
        ttsERROR(3, "AddElementToUtterance", "Element pointer to be added is NULL!\n");
        return 3;
    }
    Element** head = nullptr;
    switch (e->m_cType) {
        case ELEM_STATE: head = &u->m_pState; ++u->m_uStateAmount; break;
        case ELEM_PHONE: head = &u->m_pPhone; ++u->m_uPhoneAmount; break;
        case ELEM_SYLLABLE: head = &u->m_pSyllable; ++u->m_uSyllableAmount; break;
        case ELEM_WORD: head = &u->m_pWord; ++u->m_cWordAmount; break;
        case ELEM_MINOR_PHRASE: head = &u->m_pMinorPhrase; ++u->m_cMinorPhraseAmount; break;
        case ELEM_MAJOR_PHRASE: head = &u->m_pMajorPhrase; ++u->m_cMajorPhraseAmount; break;
        case ELEM_SENTENCE: head = &u->m_pSentence; ++u->m_cSentenceAmount; break;
        default: break;
    }
    e->m_pPrev = e->m_pNext = nullptr;
    if (head && *head) {
        Element* last = *head;
        while (last->m_pNext) last = last->m_pNext;
        last->m_pNext = e;
        e->m_pPrev = last;
        e->m_uPositionIndex = static_cast<uint16_t>(last->m_uPositionIndex + 1);
        return 0;
    }
    if (head) *head = e;
    e->m_uPositionIndex = 0;
    return 0;
}

namespace {

// The syllable before the first syllable of an element's first word, or null.
Element* syllable_before(Element* first_word) {
    // Syllables form one list across the whole utterance, so the one before a word's first
    // syllable is normally the last syllable of the preceding word.
    if (!first_word || !first_word->m_pChild) return nullptr;
    return first_word->m_pChild->m_pPrev;
}

bool breaks_with(Element* syl, const char* codes) {
    if (!syl || !syl->m_Content.m_pSylContent) return false;
    // strchr also finds the terminating 0 of the code list, so a pause type of 0 would match
    // without the second test.
    return strchr(codes, syl->m_Content.m_pSylContent->m_cPauseType) != nullptr &&
           syl->m_Content.m_pSylContent->m_cPauseType != 0;
}

// Makes one element of the given level over the children [first, end), joining their texts.
Element* make_chain_element(TUTTERANCE* u, mem_stack_handle stack, char type, Element* first, Element* end,
                            bool blank_after, void* content) {
    unsigned long bytes = sizeof(Element);
    uint32_t syllables = 0;
    for (Element* c = first; c != end; c = c->m_pNext) {
        // Reserves more than the joined text needs: a child with 6 characters and 2 syllables adds
        // 6 + 8 + 4 = 18 bytes, which also covers its blank.
        bytes += strlen(c->m_szDesc) + 8 + 2u * c->m_uSyllableAmount;
        syllables += c->m_uSyllableAmount;
    }
    auto* e = static_cast<Element*>(mem_stack_request_buf(bytes, MEM_COMMON, stack));
    if (!e) return nullptr;
    memset(e, 0, bytes);
    e->m_cType = type;
    e->m_uSize = static_cast<uint16_t>(bytes);
    e->m_pChild = first;
    e->m_uSyllableAmount = static_cast<uint16_t>(syllables);
    e->m_Content.m_pContent = content;
    AddElementToUtterance(u, e);
    size_t room = bytes - sizeof(Element) + 1, n = 0;
    for (Element* c = first; c != end; c = c->m_pNext) {
        size_t l = strlen(c->m_szDesc);
        // Stops while a byte is still free for the terminator.
        if (n + l + (blank_after ? 1 : 0) >= room) break;
        memcpy(e->m_szDesc + n, c->m_szDesc, l);
        n += l;
        if (blank_after) e->m_szDesc[n++] = ' ';
        c->m_pParent = e;
    }
    e->m_szDesc[n] = '\0';
    // Sets the parent of all the children, including those whose text was not copied if the loop
    // above stopped early.
    for (Element* c = first; c != end; c = c->m_pNext) c->m_pParent = e;
    return e;
}

// Cuts a list of children into groups and makes one parent for each. If only the first of three
// words ends with a listed pause type, the groups are word 1 and words 2 to 3. An empty list
// succeeds without making anything; a failed request returns 0 and leaves the groups already made
// in the utterance.
int chain_level(TUTTERANCE* u, mem_stack_handle stack, Element* first_child, char type, const char* codes,
                bool blank_after, bool child_is_word) {
    Element* start = first_child;
    for (Element* c = first_child; c;) {
        Element* next = c->m_pNext;
        // The break is stored on a syllable, so the search goes down to the next group's first
        // word: the child itself at word level, or its first child when grouping minor phrases.
        Element* first_word = child_is_word ? next : (next ? next->m_pChild : nullptr);
        bool boundary = next && breaks_with(syllable_before(first_word), codes);
        // The last child closes its group whatever its pause type is.
        if (!next || boundary) {
            if (!make_chain_element(u, stack, type, start, next, blank_after, nullptr)) return 0;
            start = next;
        }
        c = next;
    }
    return 1;
}

}  // namespace

int AddMinorPhraseChainToUtterance(TUTTERANCE* u, mem_stack_handle stack) {
    if (!u) return 0;
    // The final 0 ends the list for strchr. Every code in the major phrase list must appear here
    // as well, since major phrases can be cut only where a minor phrase ends.
    static const char kCodes[] = {2, 7, 3, 8, 4, 0};
    return chain_level(u, stack, u->m_pWord, ELEM_MINOR_PHRASE, kCodes, true, true);
}

int AddMajorPhraseChainToUtterance(TUTTERANCE* u, mem_stack_handle stack) {
    if (!u) return 0;
    static const char kCodes[] = {3, 8, 4, 0};
    // No blank is added because each minor phrase text already ends with one.
    return chain_level(u, stack, u->m_pMinorPhrase, ELEM_MAJOR_PHRASE, kCodes, false, false);
}

int AddSentenceChainToUtterance(TUTTERANCE* u, mem_stack_handle stack) {
    if (!u) return 0;
    auto* content = static_cast<TSENCONTENT*>(mem_stack_request_buf(sizeof(TSENCONTENT), MEM_COMMON, stack));
    if (!content) return 0;
    // The sentence data is copied from the text info, so this has to run before the text info is
    // cleared; otherwise the content is all zero.
    if (u->m_pTextInfo) *content = u->m_pTextInfo->m_SenInfo.m_SenContent;
    else memset(content, 0, sizeof *content);
    // A null end puts every major phrase into a single sentence.
    return make_chain_element(u, stack, ELEM_SENTENCE, u->m_pMajorPhrase, nullptr, false, content) ? 1 : 0;
}

// Frees an element and its following siblings but does not go down to children, since each level
// has its own list. Buffers owned by the content go first, because their pointers are lost with
// it.
void FreeElement(Element* e) {
    while (e) {
        Element* next = e->m_pNext;
        void* c = e->m_Content.m_pContent;
        if (c) {
            if (e->m_cType == ELEM_STATE) {
                TSTATECONTENT* s = e->m_Content.m_pStateContent;
                free(s->m_pLF0Mean);
                free(s->m_pLF0Variance);
                free(s->m_pLspMean);
                free(s->m_pLspVariance);
            } else if (e->m_cType == ELEM_PHONE) {
                free(e->m_Content.m_pPhoneContent->m_pProsody);
            } else if (e->m_cType == ELEM_SYLLABLE) {
                free(e->m_Content.m_pSylContent->m_pProsody);
            }
            free(c);
        }
        free(e);
        e = next;
    }
}

int ClearTextInfo(TUTTERANCE* u) {
    if (u && u->m_pTextInfo) {
        free(u->m_pTextInfo->m_pSylInfo);
        free(u->m_pTextInfo);
        u->m_pTextInfo = nullptr;
    }
    return 0;
}

// Pool counterpart of ClearTextInfo. The syllable info is released before the record that points
// to it, and the null pointer afterwards makes a second call harmless.
int ClearTextInfo_mem_pool(TUTTERANCE* u, mem_stack_handle stack) {
    if (u && u->m_pTextInfo) {
        if (u->m_pTextInfo->m_pSylInfo) mem_stack_release_buf(u->m_pTextInfo->m_pSylInfo, 0, MEM_COMMON, stack);
        mem_stack_release_buf(u->m_pTextInfo, 0, MEM_COMMON, stack);
        u->m_pTextInfo = nullptr;
    }
    return 0;
}

int ClearTextInfo_Later() { return 0; }

int FreeUtterance(TUTTERANCE* u) {
    if (!u) {
        ttsERROR(3, "FreeUtterance", "Pointer of utterance is NULL!\n");
        return 3;
    }
    // The utterance itself has to be freed last, because the text info and all list heads are read
    // from it.
    ClearTextInfo(u);
    FreeElement(u->m_pState);
    FreeElement(u->m_pPhone);
    FreeElement(u->m_pSyllable);
    FreeElement(u->m_pWord);
    FreeElement(u->m_pMinorPhrase);
    FreeElement(u->m_pMajorPhrase);
    FreeElement(u->m_pSentence);
    free(u);
    return 0;
}

// Copies the text but keeps only a pointer to the element, so the element must live as long as the
// interval uses it. If memory runs out, the tier and its size stay as they were.
void AddInterval(TIER* tier, float xmin, float xmax, const char* text, Element* element) {
    if (!tier) return;
    size_t len = text ? strlen(text) : 0;
    auto* iv = static_cast<TINTERVAL*>(calloc(1, sizeof(TINTERVAL) + len));
    if (!iv) return;
    iv->m_uSize = static_cast<uint16_t>(sizeof(TINTERVAL) + len);
    iv->xmin = xmin;
    iv->xmax = xmax;
    iv->m_pElement = element;
    if (len) memcpy(iv->m_szDesc, text, len);
    // Walking the address of the link lets an empty tier and a filled one share the same append
    // step.
    TINTERVAL** p = &tier->interval;
    while (*p) p = &(*p)->m_pNext;
    *p = iv;
    ++tier->size;
}
