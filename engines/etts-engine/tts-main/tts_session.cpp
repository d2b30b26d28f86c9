/*
 * Turns a text into speech, from the entry point zq_etts_synthesis down to single blocks of audio.
 * The text is cut into segments; each is offered to the raw voice and, if not taken there, loaded
 * by zq_tts_session_set_text and drawn through zq_tts_session_get_audio until its state says the
 * text is finished. The engine record carries the state between those calls: psz_cur_text is the
 * text still to analyse, pszNxtText what follows the current sentence, and
 * bIsNeedTextAnalysisAndHtsState whether the next call analyses or continues m_pUtterance. A
 * result of -1 means the application asked to stop and is passed up unchanged until the entry
 * point turns it into 0.
 */
#include <cstring>

#include "segment.h"
#include "tts_engine.h"

namespace etts_internal {
bool try_enter();
void leave();
bool engine_created();
TTS* engine_of_handle(t_handle h);
}  // namespace etts_internal

namespace {

constexpr int kMaxText = 1024;
constexpr int kMaxCuts = 512;

void clear_texts(TTS* tts) {
    memset(tts->szTextBuf, 0, sizeof tts->szTextBuf);
    memset(tts->psz_cur_text, 0, sizeof tts->psz_cur_text);
}

// Makes the next zq_tts_session_get_audio begin with analysis and forget any place inside an
// earlier sentence.
void reset_block_state(engine_control& ec) {
    ec.bIsNeedTextAnalysisAndHtsState = 1;
    ec.bCurSentenceWillFinish = 0;
    ec.bFindExpandMphrase = 0;
    ec.pExpandWordStart = ec.pExpandWordEnd = nullptr;
}

// Releases the pool that sentences are built in, so m_pUtterance must not be followed afterwards;
// callers null it or have the next analysis replace it.
void empty_sentence_pool(TTS* tts) { mem_stack_release_mem_pool(MEM_COMMON, tts->p_mem_stack_array); }

}  // namespace

int calc_cur_major_phrase_word_num(TUTTERANCE* u, engine_control* ec) {
    if (!u || !ec || !g_position_output) return 0;
    // At the start of a sentence the first major phrase counts; in the middle of one it is the
    // phrase the next block starts from.
    Element* phrase = ec->bIsNeedTextAnalysisAndHtsState ? u->m_pMajorPhrase : ec->pStartPhrase;
    if (!phrase) return 0;
    switch (g_position_output->m_cur_sent_language_type) {
        case 0: return phrase->m_uSyllableAmount;
        // Language 2 counts the bytes of the phrase's text, where language 0 counts syllables.
        case 2: return static_cast<int>(strlen(phrase->m_szDesc));
        default: return 0;
    }
}

// Closes a sentence once its last block is out and loads the text after it, or reports that all
// text is finished. In mid-sentence it changes nothing but the state.
int zq_tts_session_just_synth_status(TTSHANDLE tts, TUTTERANCE*, TTS_TEXT_STATE* state) {
    engine_control& ec = tts->my_engine_control;
    if (!ec.bCurSentenceWillFinish) {
        *state = TTS_TEXT_STATE_HAVE_MORE_TEXT;
        return 0;
    }
    empty_sentence_pool(tts);
    tts->m_pUtterance = nullptr;
    ec.bIsNeedTextAnalysisAndHtsState = 1;
    ec.bCurSentenceWillFinish = 0;
    if (tts->pszNxtText && *tts->pszNxtText) {
        char rest[kCurTextBytes];
        size_t n = strnlen(tts->pszNxtText, kCurTextBytes - 1);
        memcpy(rest, tts->pszNxtText, n);  // the rest may point into psz_cur_text itself
        memset(tts->psz_cur_text, 0, sizeof tts->psz_cur_text);
        memcpy(tts->psz_cur_text, rest, n);
        *state = TTS_TEXT_STATE_HAVE_MORE_TEXT;
    } else {
        clear_texts(tts);
        *state = TTS_TEXT_STATE_ALL_TEXT_FINISH;
    }
    tts->pszNxtText = nullptr;
    return 0;
}

// Takes 1 to 1024 bytes, which need no terminator, and replaces whatever text was loaded before.
int zq_tts_session_set_text(t_handle h, const char* text, int len) {
    TTS* tts = reinterpret_cast<TTS*>(h);
    if (!tts) return TTS_ERR_HANDLE;
    if (!text) return TTS_ERR_PARMAM;
    if (len < 1 || len > kMaxText) return TTS_ERR_TOO_MANY_TEXT;
    memset(tts->szTextBuf, 0, sizeof tts->szTextBuf);
    memcpy(tts->szTextBuf, text, static_cast<size_t>(len));
    memset(tts->psz_cur_text, 0, sizeof tts->psz_cur_text);
    // One byte of psz_cur_text stays zero as the terminator, which the loops in
    // zq_tts_session_get_audio rely on.
    memcpy(tts->psz_cur_text, tts->szTextBuf, strnlen(tts->szTextBuf, kCurTextBytes - 1));
    tts->pszNxtText = nullptr;
    zq_tts_callback_init_tn_flag(text, len);
    tts->m_nSynSectionStartFlag = 1;
    if (tts->m_hText[0]) tts->m_position_output.m_cur_tn_flag = 1;
    engine_control& ec = tts->my_engine_control;
    // A flag of 0 means the previous text stopped in mid-sentence and its utterance still fills
    // the pool. The test must come before reset_block_state sets the flag to 1.
    if (!ec.bIsNeedTextAnalysisAndHtsState) empty_sentence_pool(tts);
    reset_block_state(ec);
    const etts_stage_ops& st = etts_stages();
    if (st.speech_set_ratios) st.speech_set_ratios(tts, tts->fCurSpeed, tts->fCurPitch, tts->fCurVolume);
    return 0;
}

// Produces one block per call. A new sentence is analysed first, and sentences without syllables
// are passed over in the loop; a sentence already begun goes straight to the back end.
int zq_tts_session_get_audio(t_handle h, unsigned char* buf, unsigned int* buf_len, TTS_TEXT_STATE* state) {
    TTS* tts = reinterpret_cast<TTS*>(h);
    if (!tts) return TTS_ERR_HANDLE;
    if (!buf || !buf_len || *buf_len == 0 || !state) return TTS_ERR_PARMAM;
    tts->m_cTTSStopSynth = 0;
    tts->m_cTTSStatus = 3;
    // Cleared on entry, so that a value of 1 afterwards means this call failed in the analysis and
    // not in the back end.
    tts->b_analysis_refused = 0;
    if (!tts->psz_cur_text[0]) return TTS_ERR_NO_TEXT;
    engine_control& ec = tts->my_engine_control;
    const etts_stage_ops& st = etts_stages();
    TUTTERANCE* utt = nullptr;
    while (tts->psz_cur_text[0]) {
        if (!ec.bIsNeedTextAnalysisAndHtsState) {
            utt = tts->m_pUtterance;
            break;
        }
        utt = nullptr;
        if (AllocUtterance(tts->psz_cur_text, &utt, tts->p_mem_stack_array) != 0) {
            clear_texts(tts);
            return TTS_ERR_RUN_TIME;
        }
        tts->m_pUtterance = utt;
        char* rest = nullptr;
        // A stage that was not installed counts as a failed analysis.
        int analysed = st.text_analysis ? st.text_analysis(tts, tts->psz_cur_text, utt, &rest) : TTS_ERR_RUN_TIME;
        if (analysed != 0) {
            tts->m_pUtterance = nullptr;
            clear_texts(tts);
            empty_sentence_pool(tts);
            tts->b_analysis_refused = 1;
            // 7: the text is too dense for the normaliser's output; shorter pieces may pass.
            return analysed == TTS_ERR_TOO_MANY_TEXT ? TTS_ERR_TOO_MANY_TEXT : TTS_ERR_RUN_TIME;
        }
        if (utt->m_pSyllable) {
            // Kept for zq_tts_session_just_synth_status, which makes it the current text once this
            // sentence is finished.
            tts->pszNxtText = rest;
            break;
        }
        // Nothing to say in this sentence: go on with the rest.
        empty_sentence_pool(tts);
        tts->m_pUtterance = nullptr;
        utt = nullptr;
        char keep[kCurTextBytes];
        size_t n = rest ? strnlen(rest, kCurTextBytes - 1) : 0;
        // The rest is copied out first because clearing psz_cur_text would wipe it if it points
        // into that buffer.
        if (n) memcpy(keep, rest, n);
        memset(tts->psz_cur_text, 0, sizeof tts->psz_cur_text);
        if (n) memcpy(tts->psz_cur_text, keep, n);
        if (!tts->psz_cur_text[0]) {
            clear_texts(tts);
            *state = TTS_TEXT_STATE_ALL_TEXT_FINISH;
            *buf_len = 0;
            tts->m_cTTSStatus = 2;
            return 0;
        }
    }
    if (!utt || !utt->m_pSentence || !utt->m_pSentence->m_Content.m_pSenContent) return TTS_ERR_MEMORY;
    int lang = utt->m_pSentence->m_Content.m_pSenContent->m_cLanguageType;
    unsigned int produced = 0;
    int rc = TTS_ERR_RUN_TIME;
    // The language is checked before it indexes the engine arrays, so other values never reach
    // them.
    bool have_backend = (lang == 0 || lang == 2) && (tts->m_hDnn[lang] || tts->m_hHts[lang]);
    if (have_backend && st.synth_block) rc = st.synth_block(tts, utt, lang, buf, &produced);
    // A block that neither started nor finished the sentence would be asked for again and
    // again: the sentence ends there.
    if ((rc == 0 || rc == 1) && ec.bIsNeedTextAnalysisAndHtsState && !ec.bCurSentenceWillFinish)
        ec.bCurSentenceWillFinish = 1;
    // 1 is a block without audio and 0 a block with audio. Both move the sentence state on, while
    // other results drop the text.
    if (rc == 1) {
        *buf_len = 0;
        zq_tts_session_just_synth_status(tts, utt, state);
    } else if (rc == 0) {
        *buf_len = produced;
        zq_tts_session_just_synth_status(tts, utt, state);
        // The flag is 1 here only when the step above closed the sentence. In mid-sentence it is
        // 0, and the word base must not move yet.
        if (ec.bIsNeedTextAnalysisAndHtsState) zq_tts_callback_one_sent_finish();
    } else {
        // Everything loaded is dropped, so a later call cannot continue a sentence whose pool has
        // been released.
        empty_sentence_pool(tts);
        tts->m_pUtterance = nullptr;
        clear_texts(tts);
        tts->pszNxtText = nullptr;
        reset_block_state(ec);
        tts->m_cTTSStatus = 2;
        if (rc == -1) {
            *state = TTS_TEXT_STATE_ALL_TEXT_FINISH;
            return -1;
        }
        return TTS_ERR_RUN_TIME;
    }
    tts->m_cTTSStatus = 2;
    return 0;
}

namespace {

// Eight halvings take 1024 bytes down to about 4, which bounds the recursion of speak_segment.
constexpr int kMaxPieceDepth = 8;

// Where a piece of text is best cut in two: at a character boundary near the middle, preferably
// one that does not split a run of ASCII letters and digits (a number or a word).
int piece_cut(const char* text, int len) {
    int best = -1, best_any = -1;
    const int mid = len / 2;
    auto alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    for (int i = 0; i < len;) {
        int step = static_cast<unsigned char>(text[i]) >= 0x80 && i + 1 < len ? 2 : 1;
        int at = i + step;
        if (at < len) {
            // The comparison is strict, so of two cuts equally far from the middle the earlier one
            // stays.
            auto nearer = [&](int cur) { return cur < 0 || (at > mid ? at - mid : mid - at) < (cur > mid ? cur - mid : mid - cur); };
            if (nearer(best_any)) best_any = at;
            if (!(alnum(text[at - 1]) && alnum(text[at])) && nearer(best)) best = at;
        }
        i = at;
    }
    return best > 0 ? best : best_any;
}

// One segment through the raw voice or the analysis and the back end: 0, -1 when the callback
// asked to stop, or a result code. A segment too dense for the normaliser is cut in pieces.
int speak_segment(t_handle h, TTS* tts, const char* text, int len, int depth) {
    const etts_stage_ops& st = etts_stages();
    int rc = zq_tts_session_set_text(h, text, len);
    if (rc != 0) return rc;
    int chars = zq_tts_callback_calc_text_word_num(text, len);
    // The segment's character count limits what its phrases may report. When the segment is cut,
    // each piece sets its own count here in turn.
    zq_tts_callback_set_sent_text_byte_num(len, chars);
    // 1 means the raw voice did not take the segment, which is also the case when there is none. 0
    // means it is done and -2 that the application asked to stop.
    int raw = 1;
    if (st.raw_voice_synthesis && tts->m_pTTSResource->raw_voice_res)
        raw = st.raw_voice_synthesis(tts, text, len, tts->fCurVolume);
    if (raw == -2) return -1;
    if (raw != 0 && raw != 1) return TTS_ERR_RUN_TIME;
    if (raw == 0) return 0;
    TTS_TEXT_STATE state = TTS_TEXT_STATE_HAVE_MORE_TEXT;
    while (state != TTS_TEXT_STATE_ALL_TEXT_FINISH) {
        unsigned char scratch[8];
        // Set again on each round, because the call overwrites it and refuses a length of 0.
        unsigned int scratch_len = sizeof scratch;
        rc = zq_tts_session_get_audio(h, scratch, &scratch_len, &state);
        if (rc == TTS_ERR_TOO_MANY_TEXT) {
            // Refused at its normalisation, before any of it was spoken: said in two pieces.
            int cut = depth < kMaxPieceDepth ? piece_cut(text, len) : -1;
            if (cut <= 0) {
                ttsERROR(TTS_ERR_RUN_TIME, "zq_tts_session_synthesis", "Error! %d bytes of text too dense to normalise\n", len);
                return TTS_ERR_RUN_TIME;
            }
            char piece[1040];
            memcpy(piece, text, static_cast<size_t>(len));
            rc = speak_segment(h, tts, piece, cut, depth + 1);
            // The second piece is spoken only after the first succeeded, so a stop or an error
            // ends the segment there.
            if (rc != 0) return rc;
            return speak_segment(h, tts, piece + cut, len - cut, depth + 1);
        }
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace

int zq_tts_session_synthesis(t_handle h, const char* text, int len, void*) {
    TTS* tts = reinterpret_cast<TTS*>(h);
    if (!tts || !text) return TTS_ERR_PARMAM;
    if (len < 0 || len > kMaxText) return TTS_ERR_TOO_MANY_TEXT;
    char copy[1040] = {};
    memcpy(copy, text, static_cast<size_t>(len));
    unsigned short cuts[kMaxCuts];
    int count = 0;
    char forced = 0;
    if (segment_sentence(tts->m_pTTSResource->h_seg_sent, copy, &count, cuts, kMaxCuts, &forced) != 0) {
        ttsERROR(TTS_ERR_RUN_TIME, "zq_tts_session_synthesis", "Error! the text cannot be cut into segments\n");
        return TTS_ERR_RUN_TIME;
    }
    int from = 0, spoken = 0, failure = 0;
    for (int k = 0; k < count; ++k) {
        int to = cuts[k];
        // Cuts are end offsets: 10 and 25 give bytes 0 to 9 and 10 to 24. A repeated cut would
        // make an empty segment and is skipped.
        if (to <= from) continue;
        // speak_segment can fail before zq_tts_session_get_audio clears this flag. An old 1 would
        // then make that failure look like a refused analysis, and the segment would be skipped
        // instead of ending the text.
        tts->b_analysis_refused = 0;
        int rc = speak_segment(h, tts, copy + from, to - from, 0);
        if (rc == -1) return -1;
        if (rc == 0) {
            ++spoken;
        } else if (tts->b_analysis_refused) {
            // A segment whose text cannot be analysed is left out; the rest is still spoken.
            ttsERROR(rc, "zq_tts_session_synthesis", "Error! segment at byte %d not spoken\n", from);
            if (!failure) failure = rc;
        } else {
            // The back end failed: the text is not said to its end, and the caller must know it
            // (the synthesis manager then tries its other engine).
            ttsERROR(rc, "zq_tts_session_synthesis", "Error! synthesis failed at the segment at byte %d\n", from);
            return rc;
        }
        from = to;
    }
    // One spoken segment is enough for success. If none was spoken, the first refusal is returned,
    // or 0 when there was nothing to say.
    return spoken == 0 ? failure : 0;
}

int zq_etts_synthesis(t_handle h, const char* text, int len, void* user) {
    if (!etts_internal::try_enter()) return TTS_ERR_INIT_STATUS;
    // The destructor gives the entry back on every return below, including the early ones.
    struct Leave {
        ~Leave() { etts_internal::leave(); }
    } leave;
    if (!etts_internal::engine_created()) return TTS_ERR_INIT_STATUS;
    TTS* tts = etts_internal::engine_of_handle(h);
    if (!tts) return TTS_ERR_HANDLE;
    if (!text) return TTS_ERR_PARMAM;
    if (len < 1 || len > kMaxText) return TTS_ERR_TOO_MANY_TEXT;
    // Zeroed and longer than the 1024 bytes allowed, so the copy is always terminated.
    char buf[1028] = {};
    memcpy(buf, text, static_cast<size_t>(len));
    callback_wav_output& w = tts->m_wav_output;
    w.m_pvUserParam = user;
    w.m_word_num = 0;
    memset(w.szWavBuf, 0, sizeof w.szWavBuf);
    tts->m_position_output.m_pvUserParam = user;
    zq_tts_callback_set_synth_text_byte_num(len);
    new_mem_stack_module_output_statis_every_query(tts->p_mem_stack_array);
    const etts_stage_ops& st = etts_stages();
    char* start = buf;
    int n = static_cast<int>(strnlen(buf, sizeof buf));
    if (st.xml_header_length) {
        int head = st.xml_header_length(start, n);
        // A length outside the text is ignored, which keeps start and n inside buf.
        if (head > 0 && head <= n) {
            start += head;
            n -= head;
        }
    }
    if (st.xml_voice_text) st.xml_voice_text(tts, start, &n);
    // Counted after the header is skipped, so markup in it does not add to the total. It must
    // precede the synthesis, since no progress is reported while the total is 0.
    zq_tts_callback_init_text_word_num(start);
    int rc;
    if (tts->m_open_XML == 1 && st.custom_xml_synthesis_main) rc = st.custom_xml_synthesis_main(tts, start, n);
    else rc = zq_tts_session_synthesis(h, start, n, user);
    // A stop asked for by the application is a normal end, but the final count is not sent because
    // the text was not spoken in full.
    if (rc == -1) return 0;
    if (rc == 0) zq_tts_callback_output_word_num_last();
    return rc;
}
