/*
 * Takes a stretch of English text through normalising, tokenising, word building, tagging,
 * syllables, phrasing and phonemes, and offers these steps to the engine as stage functions.
 * text_analysis_eng runs the chain; each step adds to the same utterance, so their order is fixed.
 * A text record from text_initial_eng carries the library handle, the translator and the word
 * information between steps, and text_handle_eng_free must end it. Working buffers come from the
 * global memory stack and are given back in reverse order of their request.
 */
#include <cstring>

#include "eng_analysis.h"
#include "eng_lexicon.h"
#include "eng_tokenize.h"
#include "g2p_translator.h"
#include "tn_predict.h"
#include "tts_engine.h"
#include "tts_error.h"
#include "tts_output.h"

namespace etts {

namespace {

constexpr int kWordMax = 18;        // bytes of one word element's text
// With the terminator this leaves 23 bytes of text, five more than the usual cut at kWordMax; only
// words found in the lexicon use them.
constexpr int kWordRoom = 24;       // room of a word element's text
constexpr int kMaxWords = 255;      // the utterance counts words in 8 bits
constexpr size_t kTagValueBytes = 3840;

// Zeroed memory matters for the elements built here, whose links and unset fields must start as
// null.
void* common(unsigned long bytes) {
    void* p = mem_stack_request_buf(bytes, MEM_COMMON, g_mem_stack_handle);
    if (p) memset(p, 0, bytes);
    return p;
}

// Accepts null, so a caller can release a group of buffers of which only some were obtained.
void give(void* p) {
    if (p) mem_stack_release_buf(p, 0, MEM_COMMON, g_mem_stack_handle);
}

// Whether a word of which `wl` bytes are in `word` and whose rest begins at `rest` is longer
// than a word buffer but fits a word element and is in the lexicon: it is then kept whole
// instead of being cut, so that its pronunciation comes from the lexicon.
bool whole_word_in_lexicon(const char* word, size_t wl, const char* rest) {
    // The zero fill supplies the terminator for the lookup; wl must be below kWordRoom.
    char whole[kWordRoom] = {0};
    memcpy(whole, word, wl);
    size_t n = wl;
    // Collects up to the next space, '<' or end of text, and gives up once the word would pass 23
    // bytes.
    for (; rest[n - wl] && rest[n - wl] != ' ' && rest[n - wl] != '<'; ++n)
        if (n + 1 >= sizeof whole) return false;
        else whole[n] = rest[n - wl];
    char pron[kPronSize];
    // With n equal to wl the word already ends here and needs no exception. The pronunciation is
    // discarded; only whether the word is found counts.
    return n > wl && eng_lexicon_lookup(whole, pron) >= 0;
}

// One scan of the token text; `make` is called with every word (NUL-terminated) and stops
// the scan by returning false.
template <typename F>
bool scan_words(char* text, char* tag, char* value, char* target, F make) {
    const size_t len = strlen(text);
    char word[kWordRoom] = {0};
    size_t wl = 0;
    size_t whole_until = 0;  // the end of a long word kept whole
    // The length is reset even when make refuses the word, and the next word reuses the same
    // buffer.
    auto end_word = [&]() {
        word[wl] = 0;
        bool ok = make(word);
        wl = 0;
        return ok;
    };
    size_t i = 0;
    while (i < len) {
        // Tested before anything is added, so the buffer cannot overrun. A 20-letter word missing
        // from the lexicon comes out as 18 and 2 letters.
        if (wl >= kWordMax && i >= whole_until) {
            if (whole_word_in_lexicon(word, wl, text + i)) {
                // Suspends the length test up to the word's end. The position does not move; the
                // following turns copy the remaining letters, which the lookup has shown to fit.
                whole_until = i + strcspn(text + i, " <");
                continue;
            }
            // The byte at i is not consumed; the next turn handles it with an empty word.
            if (!end_word()) return false;
        } else if (text[i] == ' ') {
            ++i;
            // The length test keeps runs of spaces from producing empty words.
            if (wl > 0 && !end_word()) return false;
        } else if (i == len - 1) {
            // No space follows the last byte, so it has to close the word itself.
            word[wl++] = text[i++];
            if (!end_word()) return false;
        } else if (text[i] == '<') {
            // A tag adds no letters and does not end the word being collected. What ParseTag
            // writes to the three buffers is not used by the scan.
            char* behind = ParseTag(text + i, tag, value, target);
            // A '<' that opens no tag the engine knows is passed over as one byte.
            i = behind && behind > text + i ? static_cast<size_t>(behind - text) : i + 1;
        } else {
            word[wl++] = text[i++];
        }
    }
    return true;
}

int stage_text_init(void* lib, void** text, TTSRESOURCE* res, TTS* tts) {
    if (!text || !res) return 1;
    THANDLE h = nullptr;
    if (text_initial_eng(lib, &h, res) != 0) return 1;
    auto* rec = static_cast<TENGLISHTEXT*>(h);
    // Set after text_initial_eng, which zeroes the record. text_handle_eng_free falls back on this
    // stack when it is given none.
    rec->p_mem_stack_handle = tts ? tts->p_mem_stack_array : res->p_mem_stack_arr;
    rec->p_position_output = tts ? &tts->m_position_output : nullptr;
    rec->m_ch_text_handle = nullptr;
    *text = h;
    return 0;
}

void stage_text_free(void* text, tag_mem_stack_array* stack) { text_handle_eng_free(text, stack); }

int stage_analysis(void* text_eng, char* text, TUTTERANCE* utt, char** next, bool* next_is_english) {
    return text_analysis_eng(text_eng, text, utt, next, next_is_english);
}

}  // namespace

// The handle is written only on success; on failure the caller's value stays as it was.
int text_initial_eng(THANDLE nEnLibHandle, THANDLE* nEnHandle, TTSRESOURCE* pTTSResource) {
    if (!nEnHandle || !pTTSResource || !pTTSResource->p_mem_stack_arr) {
        ttsERROR(1, "text_initial_eng", "Error! Malloc failed!\n");
        return 1;
    }
    tag_mem_stack_array* stack = pTTSResource->p_mem_stack_arr;
    auto* rec = static_cast<TENGLISHTEXT*>(mem_stack_request_buf(sizeof(TENGLISHTEXT), MEM_TEXT_ENG_INIT, stack));
    if (!rec) {
        ttsERROR(1, "text_initial_eng", "Error! Malloc failed!\n");
        return 1;
    }
    memset(rec, 0, sizeof *rec);
    rec->m_nEnTextlib = nEnLibHandle;
    auto* lib = static_cast<ENGLISHTEXTLIBHANDLE*>(nEnLibHandle);
    // A null library leaves g2p null and so ends in the same failure path as a translator that
    // could not be created.
    G2P_HANDLE g2p = lib ? create_translater(static_cast<G2P_DATA_HANDLE>(lib->m_hG2PModel)) : nullptr;
    if (!g2p) {
        mem_stack_release_buf(rec, 0, MEM_TEXT_ENG_INIT, stack);
        ttsERROR(1, "text_initial_eng", "Error! create_translater failed!\n");
        return 1;
    }
    rec->m_hG2P = g2p;
    *nEnHandle = rec;
    return 0;
}

void text_handle_eng_free(THANDLE nEnHandle, tag_mem_stack_array* stack) {
    auto* rec = static_cast<TENGLISHTEXT*>(nEnHandle);
    if (!rec) return;
    // The translator has to be closed first, since its handle is kept in the record released
    // below.
    if (rec->m_hG2P) close_translater(static_cast<G2P_HANDLE>(rec->m_hG2P));
    rec->m_hG2P = nullptr;
    mem_stack_release_buf(rec, 0, MEM_TEXT_ENG_INIT, stack ? stack : rec->p_mem_stack_handle);
}

// Scans the text twice: the first pass counts, so that the word limit is checked and the
// information array sized before any element is added; the second builds the elements. Text
// without words gives 0 and leaves the utterance unchanged.
int eng_text_to_utterance(char* pText, TUTTERANCE* pUtt, THANDLE hEnglishText) {
    auto* rec = static_cast<TENGLISHTEXT*>(hEnglishText);
    if (!pText || !pUtt || !rec) {
        ttsERROR(21, "eng_text_to_utterance", "Error! \n");
        return 21;
    }
    const size_t len = strlen(pText);
    // Room for the whole text, but at least kTagValueBytes: 100 bytes of text still get 3840, 5000
    // bytes get 5001.
    const size_t room = len + 1 > kTagValueBytes ? len + 1 : kTagValueBytes;
    auto* tag = static_cast<char*>(common(room));
    auto* value = static_cast<char*>(tag ? common(room) : nullptr);
    auto* target = static_cast<char*>(value ? common(room) : nullptr);
    auto done = [&](int rc) {
        give(target);
        give(value);
        give(tag);
        if (rc == 1) ttsERROR(1, "eng_text_to_utterance", "Error! Malloc failed!\n");
        return rc;
    };
    // Each buffer is requested only if the one before it was obtained, so this single test covers
    // all three.
    if (!target) return done(1);
    int count = 0;
    scan_words(pText, tag, value, target, [&](const char*) {
        ++count;
        return true;
    });
    if (count == 0) return done(0);
    // A 256th word would overflow the utterance's 8-bit count.
    if (count > kMaxWords) {
        ttsERROR(2, "eng_text_to_utterance", "Error! \n");
        return done(2);
    }
    auto* info = static_cast<ENWORDINFO*>(common(sizeof(ENWORDINFO) * static_cast<unsigned long>(count)));
    if (!info) return done(1);
    // Not released by done(): the record keeps pointing to the array after this function returns,
    // until text_analysis_eng clears m_TextInfo at its end.
    rec->m_TextInfo.m_pWordInfo = info;
    bool ok = scan_words(pText, tag, value, target, [&](const char* w) {
        unsigned long bytes = element_bytes(kWordRoom);
        auto* e = static_cast<Element*>(common(bytes));
        auto* c = e ? static_cast<TWORDCONTENT*>(common(sizeof(TWORDCONTENT))) : nullptr;
        if (!c) return false;
        e->m_cType = ELEM_WORD;
        e->m_uSize = static_cast<uint16_t>(bytes);
        e->m_Content.m_pWordContent = c;
        // The scan hands out at most 23 bytes and a terminator, which is exactly kWordRoom.
        strcpy(e->m_szDesc, w);
        return AddElementToUtterance(pUtt, e) == 0;
    });
    // A refused element is reported like exhausted memory. Words added before it stay in the
    // utterance.
    if (!ok) return done(1);
    rec->m_TextInfo.m_uWordAmount = pUtt->m_cWordAmount;
    return done(0);
}

int text_analysis_eng(THANDLE nEngTextHandle, char* szSentence, TUTTERANCE* pUtterance, char** szText,
                      bool* pbNextIsEnglish) {
    auto* rec = static_cast<TENGLISHTEXT*>(nEngTextHandle);
    // Cleared before the checks, so that an early return does not leave an old answer behind.
    if (pbNextIsEnglish) *pbNextIsEnglish = false;
    if (!szSentence || !szSentence[0] || !rec || !pUtterance || !szText) {
        ttsERROR(21, "text_analysis_eng", "Error! \n");
        return 21;
    }
    // A lone byte outside ASCII gives no English to read: success with an untouched utterance and
    // no following text.
    if (szSentence[1] == 0 && static_cast<unsigned char>(szSentence[0]) >= 0x80) {
        *szText = nullptr;
        return 0;
    }
    auto* sentence = static_cast<char*>(common(kEngSegmentBytes));
    auto* tokens = static_cast<char*>(sentence ? common(kEngTokenBytes) : nullptr);
    if (!tokens) {
        give(sentence);
        ttsERROR(1, "text_analysis_eng", "Error! Malloc failed!\n");
        return 1;
    }
    auto release = [&]() {
        give(tokens);
        give(sentence);
        // Nulling the pointers makes a second call harmless, which fail() relies on after the
        // buffers have been released early.
        tokens = sentence = nullptr;
    };
    auto fail = [&](int rc) {
        release();
        ttsERROR(rc, "text_analysis_eng", "Error! \n");
        return rc;
    };
    bool next_english = false;
    int rc = eng_text_normalize(rec, szSentence, sentence, szText, &next_english);
    if (rc != 0) return fail(rc);
    if (pbNextIsEnglish) *pbNextIsEnglish = next_english;
    // The order of the tests matters: the segment length is read only after the prediction has
    // succeeded, and -1 means there is none to report. A failed prediction does not stop the
    // analysis.
    if (g_position_output &&
        tn_predict_seg(g_position_output, szText, sentence, g_position_output->m_cur_seg_tn_offset) == 0 &&
        g_position_output->m_cur_seg_text_len != -1)
        zq_tts_callback_set_sent_text_byte_num(g_position_output->m_cur_seg_text_len, g_position_output->m_cur_seg_text_len);
    rc = eng_text_tokenize(rec, sentence, tokens);
    if (rc != 0) return fail(rc);
    // Nothing to speak is a success, so a caller must expect an utterance without words.
    if (!tokens[0]) {
        release();
        return 0;
    }
    rc = eng_text_to_utterance(tokens, pUtterance, rec);
    if (rc != 0) return fail(rc);
    // The words have been copied into their elements, so the text buffers can go before the later
    // stages use the same stack.
    release();
    if (pUtterance->m_cWordAmount == 0) return 0;
    rc = me_pos_tagger(rec, pUtterance);
    if (rc != 0) return fail(rc);
    rc = letter_to_syph(rec, pUtterance, g_mem_stack_handle);
    // Returns without this function's own error message; the buffers are already released.
    if (rc != 0) return rc;
    // Without syllables there are no phones to mark, and the phrase step would return 8 for the
    // last word.
    if (!pUtterance->m_pSyllable) return 0;
    rc = post_lts(pUtterance);
    // Phrasing needs the phones made above. The first failing step keeps its code and skips the
    // rest.
    if (rc == 0) rc = eng_crf_phrase(rec, pUtterance);
    if (rc == 0) rc = eng_phoneme(rec->m_nEnTextlib, pUtterance, g_mem_stack_handle);
    if (rc != 0) return fail(rc);
    // Drops the pointer to this sentence's word information, so the next call cannot pick it up.
    memset(&rec->m_TextInfo, 0, sizeof rec->m_TextInfo);
    return 0;
}

}  // namespace etts

// Sets the five English entries and leaves the others alone. The library functions go in directly,
// the rest through the adapters above.
void tts_eng_fill_stages(etts_stage_ops& ops) {
    ops.text_lib_initial_eng = etts::text_lib_initial_eng;
    ops.text_lib_uninitial_eng = etts::text_lib_uninitial_eng;
    ops.text_initial_eng = etts::stage_text_init;
    ops.text_handle_eng_free = etts::stage_text_free;
    ops.text_analysis_eng = etts::stage_analysis;
}
