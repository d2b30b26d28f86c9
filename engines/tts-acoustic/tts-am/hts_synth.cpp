/*
 * Turns a block of an utterance's states into sound. synth_block picks the LSTM or the HTS voice
 * for a language; for the latter hts_engine prepares the states' PDFs once per text, selects the
 * next range of states and passes it to Pdf2Speech. There SetSynModelByState describes the range,
 * and Pdf2Speech_block generates the parameter streams, converts log F0 to pitch periods and runs
 * the vocoder, whose output leaves through callbacks. The voices share one vocoder setup held in a
 * global, which prepare_vocoder_at_load can build ahead of the first block.
 */
#include "hts_synth.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "dnn_block.h"
#include "dnn_engine.h"
#include "down_sampling.h"
#include "hts_backend.h"
#include "sp_sub.h"
#include "tts_error.h"
#include "tts_text.h"

// Shared by all voices until init_mlpg_globle_data clears it.
VocoderSetup* g_pVocoderSetup = nullptr;
// Set once the LPC tables have been built; the order and rate they were built for are kept in the
// setup itself.
char g_init_zqvocoder_flag = 0;

// The first successful call fixes the equaliser settings, spectrum type and period; later calls
// return the same setup and ignore their arguments. The memory comes from g_mem_stack_handle,
// while stack is only recorded in the setup. After a failed request the global stays null, so the
// next call tries again.
VocoderSetup* shared_vocoder_setup(const globalP& gp, int spectrum_type, tag_mem_stack_array* stack,
                                   mem_stack_type mem_kind) {
    if (g_pVocoderSetup) return g_pVocoderSetup;
    auto* vs = static_cast<VocoderSetup*>(mem_stack_request_buf(sizeof(VocoderSetup), mem_kind, g_mem_stack_handle));
    if (!vs) return nullptr;
    memset(vs, 0, sizeof *vs);
    vs->m_nSpectrumType = spectrum_type;
    vs->EQFlag = gp.EQFlag;
    vs->BAND_NUMBER = gp.BAND_NUMBER;
    vs->BAND1_TO_ADJUST = gp.BAND1_TO_ADJUST;
    vs->GAIN1 = gp.GAIN1;
    vs->BAND2_TO_ADJUST = gp.BAND2_TO_ADJUST;
    vs->GAIN2 = gp.GAIN2;
    vs->p_mem_stack_handle = stack;
    vs->nPeriod = gp.m_nFPERIOD;
    g_pVocoderSetup = vs;
    return vs;
}

namespace {

enum {
    TIME_STATIS_HTS_MLPG = 10,
    TIME_STATIS_HTS_VOCODER = 11,
    TIME_STATIS_HTS_MLPGEX = 12,
    TIME_STATIS_HTS_LABEL2PDF = 13,
};

// Logs only a nonzero code and hands it back, so callers can return the result directly.
int report(int rc, const char* label, const char* message) {
    if (rc) ttsERROR(rc, label, "%s", message);
    return rc;
}

Element* phone_of(Element* state) { return state ? state->m_pParent : nullptr; }

}  // namespace

// Forgets the setup and the tables without releasing them. The next block requests a new setup
// and, for an LPC voice, builds the tables again.
void init_mlpg_globle_data() {
    g_pVocoderSetup = nullptr;
    g_init_zqvocoder_flag = 0;
}

// Returns 1 for the MLSA vocoder and 2 for the LPC one, the numbers SpeechSynthesis_callback
// switches on. LPC needs both level 0 and a positive gamma.
int vocoder_for_voice(int optim_level, float c_gamma) {
    if (optim_level != 0) return 1;
    if (c_gamma > 0.0f) return 2;
    // The LPC vocoder reads line spectral pairs: from a mel-cepstrum it would give silence.
    ttsERROR(0, "vocoder", "Vocoder level 0 overridden: a mel-cepstral voice is spoken by the MLSA vocoder\n");
    return 1;
}

int prepare_lpc_vocoder(globalP* gp, int order, VocoderSetup* vs) {
    // Tables are built for one order and rate: another voice's block builds them again.
    if (g_init_zqvocoder_flag && vs->zq_tables_order == order && vs->zq_tables_rate == gp->m_nRATE) return 0;
    // The flag is raised only after success, so tables that failed the first time are tried again
    // by the next block.
    const int rc = zq_vocoder_init(gp, order, vs);
    if (rc) return rc;
    g_init_zqvocoder_flag = 1;
    return 0;
}

// Does the slow vocoder set-up while loading so that the first sentence need not wait for it. Each
// failure just returns, because the first block goes through the same steps and reports its own
// errors.
void prepare_vocoder_at_load(TTS* tts) {
    if (!tts) return;
    globalP gp{};
    int order = 0, spectrum_type = 1;
    mem_stack_type kind = MEM_SPEECH_INIT;
    // The voice that speaks Mandarin when there is one (an LSTM voice before the HTS one).
    if (auto* lstm = static_cast<TDNN*>(tts->m_hDnn[0]); lstm && lstm->m_hDnnLib) {
        init_globalP(&gp, lstm);
        // The order the blocks will ask for, from the network's output layout (the head's
        // coefficient count includes the gain): tables of another order would be built again
        // on the first sentence.
        const NNET_Engine* e = lstm->m_hDnnLib->m_pNNetEngine;
        order = e ? dnn_spectrum_order(e->spec_lf0_output_type, e->spec_lf0_output_dim, e->spec_lf0_assit_paras) : 0;
    } else {
        THTS* hts = nullptr;
        // Mandarin is tried first, then English; the first HTS voice found is used.
        for (int language : {0, 2})
            if (!hts && tts->m_hHts[language]) hts = static_cast<THTS*>(tts->m_hHts[language]);
        const HTSLIB* lib = hts ? hts->m_hHtsLib : nullptr;
        if (!lib || lib->m_sLSPStDeNumber <= 0) return;
        init_globalP(&gp, hts);
        // The spectrum vector holds the coefficients once per window, and one of them is not
        // counted in the order: 123 values over 3 windows give 41 - 1 = 40. Pdf2Speech_block
        // computes the same, so the tables match.
        order = lib->m_ModelSet.m_nLspVsize / lib->m_sLSPStDeNumber - 1;
        spectrum_type = lib->m_nSpectrumType;
        kind = MEM_VOCODER_INIT;
    }
    // Only a line-spectral voice is ever spoken by the LPC vocoder.
    if (!(gp.m_fCGAMMA > 0.0f) || order < 1 || order + 1 > MAX_SPEC_DIM) return;
    VocoderSetup* vs = shared_vocoder_setup(gp, spectrum_type, gp.p_mem_stack_handle, kind);
    if (!vs) return;  // the first block tries again and reports it
    HTS_Vocoder_initialize(vs, order, static_cast<int>(gp.m_fCGAMMA), gp.m_nLogGain, gp.m_nRATE, gp.m_nFPERIOD, 0);
    // A null c means the work arrays were not obtained, and the tables are then left to the first
    // block.
    if (vs->c) prepare_lpc_vocoder(&gp, order, vs);
}

namespace {

// Slot of a level in the per-level tables below: phone 0 .. sentence 5, -1 for a state.
int level_slot(const Element* e) {
    return e && e->m_cType >= ELEM_PHONE && e->m_cType <= ELEM_SENTENCE ? e->m_cType - ELEM_PHONE : -1;
}

}  // namespace

// Describes the states from first up to but not including end; a null end runs to the end of the
// chain. Returns 3 for an empty range.
int SetSynModelByState(TUTTERANCE* u, Element* first, Element* end, tag_mem_stack_array*) {
    if (!u || !first || first == end) return 3;
    SynModel& sm = u->m_Content.sSynModel;
    // Cleared first because the amounts below are added up from zero.
    sm = SynModel{};
    sm.m_pFirstState = first;
    sm.m_pEndState = end;
    Element* firsts[6] = {};
    // The block's first phone is the one it starts at the head of; else the next one.
    Element* phone = phone_of(first);
    if (phone && phone->m_pChild != first) phone = phone->m_pNext;
    // Climbing from the first phone gives the first element of each higher level.
    for (Element* e = phone; e; e = e->m_pParent) {
        const int slot = level_slot(e);
        if (slot >= 0 && !firsts[slot]) firsts[slot] = e;
    }
    sm.m_pFirstPhone = firsts[0];
    sm.m_pFirstSyll = firsts[1];
    sm.m_pFirstWord = firsts[2];
    sm.m_pFirstPhrase = firsts[3];
    sm.m_pFirstMPhrase = firsts[4];
    sm.m_pFirstSentence = firsts[5];
    Element* last[6] = {};  // element of each level met last
    uint32_t counts[6] = {};
    for (Element* st = first; st && st != end; st = st->m_pNext) {
        if (st->m_Content.m_pStateContent) sm.m_uFrameAmount += static_cast<uint32_t>(st->m_Content.m_pStateContent->m_pDur);
        ++sm.m_uStateAmount;
        // A new element of a level counts, and so do its new parents.
        for (Element* e = phone_of(st); e; e = e->m_pParent) {
            const int slot = level_slot(e);
            if (slot < 0) break;
            // An unchanged element has unchanged parents, so the climb can stop. A second state of
            // the same phone stops at once; a new phone in the same syllable raises only the phone
            // count.
            if (e == last[slot]) break;
            last[slot] = e;
            ++counts[slot];
        }
    }
    sm.m_uWordAmount = static_cast<uint16_t>(counts[2]);
    sm.m_uPhraseAmount = static_cast<uint8_t>(counts[3]);
    sm.m_uMPhraseAmount = static_cast<uint8_t>(counts[4]);
    sm.m_uSentenceAmount = static_cast<uint8_t>(counts[5]);
    // Each end is the element after the last one touched, or null at the end of the chain.
    sm.m_pEndPhone = last[0] ? last[0]->m_pNext : nullptr;
    sm.m_pEndSyll = last[1] ? last[1]->m_pNext : nullptr;
    sm.m_pEndWord = last[2] ? last[2]->m_pNext : nullptr;
    sm.m_pEndPhrase = last[3] ? last[3]->m_pNext : nullptr;
    sm.m_pEndMPhrase = last[4] ? last[4]->m_pNext : nullptr;
    sm.m_pEndSentence = last[5] ? last[5]->m_pNext : nullptr;
    // Counted from the first whole phone, not taken from counts: a block that starts inside phone
    // A and goes on through B and C has counts[0] = 3 but a phone amount of 2.
    for (Element* p = sm.m_pFirstPhone; p && p != sm.m_pEndPhone; p = p->m_pNext) ++sm.m_uPhoneAmount;
    for (Element* s = sm.m_pFirstSyll; s && s != sm.m_pEndSyll; s = s->m_pNext) ++sm.m_uSyllAmount;
    return 0;
}

// Fills a pitch period in samples for each frame, 0 where unvoiced, and leaves it in
// vs->pfPitchArray for the vocoder. Frames and rows are numbered from 1.
int PitchAdjust(PStream* spec, PStream* lf0, globalP* gp, VocoderSetup* vs, tag_mem_stack_array* stack) {
    const int T = spec->T;
    float* pitch = HTS_AllocVector_memory_stack(T, stack);
    if (!pitch || !vs->voiced) return report(1, "PitchAdjust", "Error! Malloc failed!\n");
    for (int t = 1, j = 1; t <= T; ++t) {
        // The log F0 stream has rows for voiced frames only, so j moves on only at those: with
        // flags 0 1 1 0 1, frames 2, 3 and 5 read rows 1, 2 and 3. Voiced frames beyond the last
        // row become unvoiced.
        if (!vs->voiced[t] || j > lf0->T || !lf0->m_pParmVector) {
            pitch[t] = 0.0f;
            continue;
        }
        float& lf = lf0->m_pParmVector[j][1];
        float f = static_cast<float>(std::exp(static_cast<double>(lf)));
        // An F0 outside the voice's range is moved to the nearer limit and written back to the
        // stream as a logarithm.
        if (f < gp->m_fLowerF0 || f > gp->m_fUpperF0) {
            f = f < gp->m_fLowerF0 ? gp->m_fLowerF0 : gp->m_fUpperF0;
            lf = static_cast<float>(std::log(static_cast<double>(f)));
        }
        // At 16000 Hz, with a scale of 1 and an offset of 0, an F0 of 200 Hz gives a period of 80
        // samples.
        pitch[t] = static_cast<float>(gp->m_nRATE) / (gp->m_fF0_STD * f + gp->m_fF0_MEAN);
        ++j;
    }
    vs->pfPitchArray = pitch;
    return 0;
}

// Copies the streams, numbered from 1, into matrices numbered from 0 and runs the chosen vocoder
// on them. PitchAdjust must have run before, or the missing pitch array ends the call with 1.
int SpeechSynthesis_callback(PStream* spec, PStream*, PStream*, globalP* gp, VocoderSetup* vs,
                             callback_wav_output* out) {
    const int T = spec->T, M = spec->m_nOrder;
    if (T <= 0 || M <= 0 || !spec->m_pParmVector || !vs->pfPitchArray) return 1;
    DVECTOR f0v = new DVectorClass(T, 0.0f);
    DMATRIX sp = new DMatrixClass(T, M);
    // Releases both copies on every way out, early returns included.
    struct Free {
        DVECTOR v;
        DMATRIX m;
        ~Free() {
            delete v;
            delete m;
        }
    } release{f0v, sp};
    if (!f0v || f0v->_length != T || !sp || !sp->_data) return TTS_ERR_MEMORY;
    for (int j = 0; j < T; ++j) {
        // Leading and trailing silence is marked -1 to tell it from unvoiced frames, which are 0.
        // With T = 100, head 10 and tail 5, frames 0 to 9 and 95 to 99 are marked.
        const bool silent = j < gp->m_nHeadSilFrameNum || j >= T - gp->m_nTailSilFrameNum;
        f0v->_data[j] = silent ? -1.0f : vs->pfPitchArray[j + 1];
        memcpy(sp->_data[j], spec->m_pParmVector[j + 1] + 1, static_cast<size_t>(M) * sizeof(float));
    }
    zq_tts_callback_set_cur_sentence_frame_num(0, 0, T);
    // The down-sampler must be started before the vocoder delivers its first samples.
    if (out && out->b_use_down_samp && down_sampling_start(out->h_ds_handle) != 0) return 1;
    int rc = 0;
    switch (gp->vocoder_type) {
        case 1: rc = sptk_vocoder(sp, f0v, gp, vs, out); break;
        case 2: rc = zq_vocoder(sp, f0v, gp, vs, out); break;
        case 0: return 5;
        default: break;
    }
    if (rc) return rc;
    return zq_tts_callback_output_data_flush();
}

// The voicing flags are finished with once PitchAdjust has turned them into zero periods, so they
// are given back before the vocoder runs. The pointer is cleared as the setup outlives the block.
void FreeParam_before_vocoder(int, VocoderSetup* vs, globalP*, tag_mem_stack_array* stack) {
    if (vs && vs->voiced) HTS_FreeVector_B_memory_stack(vs->voiced, stack);
    if (vs) {
        vs->voiced = nullptr;
        vs->voiced_frames = 0;
    }
}

// Also runs after a failed block, hence the null checks. The pitch array, taken after the streams,
// is released before them.
void FreeParam_after_vocoder(PStream* spec, PStream* lf0, PStream* bap, VocoderSetup* vs, globalP* gp,
                             tag_mem_stack_array* stack) {
    if (vs && vs->pfPitchArray) {
        HTS_FreeVector_memory_stack(vs->pfPitchArray, stack);
        vs->pfPitchArray = nullptr;
    }
    for (PStream* ps : {spec, lf0, bap})
        if (ps) FreePStream_after_vocoder(ps, gp, stack);
}

// Synthesises one block described by block. Once parameter generation has started, both release
// calls are reached whatever the result, so later steps must test rc instead of returning.
int Pdf2Speech_block(THTS* hts, TUTTERANCE* u, SynModel* block, int* head, int* tail, unsigned char*, unsigned int*) {
    HTSLIB* lib = hts->m_hHtsLib;
    const _ModelSet& ms = lib->m_ModelSet;
    globalP& gp = u->m_Content.sGlobalP;
    tag_mem_stack_array* stack = hts->p_mem_stack_handle;
    // Also guards the division below against a window count of zero and a vector that does not
    // split evenly.
    if (lib->m_sLF0StDeNumber != ms.m_nLF0Stream || lib->m_sLSPStDeNumber <= 0 ||
        ms.m_nLspVsize % lib->m_sLSPStDeNumber != 0)
        return report(21, "Hts_engine", "Error! \n");
    const int order = ms.m_nLspVsize / lib->m_sLSPStDeNumber - 1;
    // Both vocoders' work arrays hold MAX_SPEC_DIM columns.
    if (order < 1 || order + 1 > MAX_SPEC_DIM) return report(21, "Hts_engine", "Error! Spectrum order too large!\n");
    PStream spec{}, lf0{}, bap{};
    spec.m_dDW.m_nNumber = lib->m_sLSPStDeNumber;
    lf0.m_dDW.m_nNumber = lib->m_sLF0StDeNumber;
    bap.m_dDW.m_nNumber = lib->m_sBAPStDeNumber;

    VocoderSetup* vs = shared_vocoder_setup(gp, lib->m_nSpectrumType, stack, MEM_VOCODER_INIT);
    if (!vs) return report(TTS_ERR_MEMORY, "Hts_engine", "Error! Malloc failed!\n");
    // Repeated for every block, because the shared setup may last have served a voice of another
    // order or rate.
    HTS_Vocoder_initialize(vs, order, static_cast<int>(gp.m_fCGAMMA), gp.m_nLogGain, gp.m_nRATE, gp.m_nFPERIOD, 0);
    if (!vs->c) return report(TTS_ERR_MEMORY, "Hts_engine", "Error! Malloc failed!\n");
    if (gp.vocoder_type == 2) {
        const int rc = prepare_lpc_vocoder(&gp, order, vs);
        if (rc) return report(rc, "Hts_engine", "Error! Vocoder tables failed!\n");
    }
    time_module_begin(g_time_used, TIME_STATIS_HTS_MLPGEX);
    int rc = mlpg_param_calc(block, &gp, &spec, &lf0, &bap, &ms, vs, head, tail, hts);
    time_module_end(g_time_used, TIME_STATIS_HTS_MLPGEX);
    if (rc == 0) {
        time_module_begin(g_time_used, TIME_STATIS_HTS_MLPG);
        rc = PitchAdjust(&spec, &lf0, &gp, vs, stack);
        time_module_end(g_time_used, TIME_STATIS_HTS_MLPG);
    }
    FreeParam_before_vocoder(block->m_uFrameAmount, vs, &gp, stack);
    if (rc == 0) {
        const Element* sentence = block->m_pFirstSentence;
        const bool mandarin =
            sentence && sentence->m_Content.m_pSenContent && sentence->m_Content.m_pSenContent->m_cLanguageType == 0;
        // For Mandarin with the speech database flag set, the vocoder is skipped and the block
        // still succeeds, with parameters generated but no sound from here.
        if (!(hts->m_pConf && hts->m_pConf->m_nLoadSpeechDBFlag && mandarin)) {
            gp.m_nHeadSilFrameNum = *head;
            gp.m_nTailSilFrameNum = *tail;
            time_module_begin(g_time_used, TIME_STATIS_HTS_VOCODER);
            rc = SpeechSynthesis_callback(&spec, &lf0, &bap, &gp, vs, hts->p_wav_output);
            time_module_end(g_time_used, TIME_STATIS_HTS_VOCODER);
        }
    }
    FreeParam_after_vocoder(&spec, &lf0, &bap, vs, &gp, stack);
    return rc;
}

// Checks the handles and the state range before starting the block. The length stays 0, since the
// samples go out through hts->p_wav_output.
int Pdf2Speech(THTS* hts, TUTTERANCE* u, unsigned char* pcm, unsigned int* length, int) {
    if (length) *length = 0;
    if (!hts || !hts->m_hHtsLib || !hts->p_engine_control) return report(2, "Hts_engine", "Error! Handle is NULLL!\n");
    if (!u || !u->m_pSentence) return report(3, "Hts_engine", "Error! Point is NULL!\n");
    engine_control* ec = hts->p_engine_control;
    SynModel* block = &u->m_Content.sSynModel;
    // An empty range has nothing to synthesise: the engine goes on with the next block.
    if (SetSynModelByState(u, ec->pStartState, ec->pEndState, hts->p_mem_stack_handle) != 0) return 1;
    globalP& gp = u->m_Content.sGlobalP;
    gp.m_nHeadSilFrameNum = gp.m_nTailSilFrameNum = 0;
    int head = 0, tail = 0;
    return Pdf2Speech_block(hts, u, block, &head, &tail, pcm, length);
}

// Speaks the next block of the utterance; repeated calls carry on through the same text. With
// g_stop_module at 5 or below it returns before touching anything, the length included.
int hts_engine(THTS* hts, void* lstm, TUTTERANCE* u, unsigned char* pcm, unsigned int* length, int use_vocoder) {
    if (g_stop_module <= 5) return 30;
    if (length) *length = 0;
    if (!hts || !hts->p_engine_control) return report(2, "hts_engine", "Error! Handle is NULLL!\n");
    if (!u || !u->m_pSentence) return report(3, "hts_engine", "Error! Point is NULL!\n");
    engine_control* ec = hts->p_engine_control;
    // Runs for the first block of a text only. If lab_2_pdf fails the flag stays set, so the next
    // call prepares the states again.
    if (ec->bIsNeedTextAnalysisAndHtsState) {
        time_module_begin(g_time_used, TIME_STATIS_HTS_LABEL2PDF);
        const int rc = lab_2_pdf(hts, lstm, u);
        time_module_end(g_time_used, TIME_STATIS_HTS_LABEL2PDF);
        if (rc) return rc;
    }
    zq_tts_callback_set_major_text_word_num(calc_cur_major_phrase_word_num(u, ec));
    // Must come before Pdf2Speech, which reads the range from pStartState and pEndState.
    int rc = CalcStateStartEndPos(u, ec);
    ec->bIsNeedTextAnalysisAndHtsState = 0;
    if (rc) return rc;
    rc = Pdf2Speech(hts, u, pcm, length, use_vocoder);
    if (rc) return rc;
    // Reported only for a block that succeeded; every failure has returned by now.
    zq_tts_callback_major_finish();
    return 0;
}

namespace {

int synth_block(TTS* tts, TUTTERANCE* u, int language, unsigned char* buf, unsigned int* len) {
    // The range check protects the three-language voice tables indexed below.
    if (!tts || language < 0 || language > 2) return TTS_ERR_PARMAM;
    auto* hts = static_cast<THTS*>(tts->m_hHts[language]);
    // A language with an LSTM voice speaks through it (with the HTS voice's statistics).
    if (tts->m_hDnn[language]) return dnn_engine(static_cast<TDNN*>(tts->m_hDnn[language]), hts, u, buf, len, 1);
    if (!hts) return TTS_ERR_RUN_TIME;
    return hts_engine(hts, nullptr, u, buf, len, 1);
}

// Drops the shared vocoder setup as well, so the next load or block has to create it anew.
void reset_globals() {
    init_sp_sub_globle_data();
    init_vocoder_globle_data();
    init_mlpg_globle_data();
}

}  // namespace

// Sets only the acoustic entries and leaves the rest of the table as it was.
void acoustic_fill_stage_ops(etts_stage_ops* ops) {
    if (!ops) return;
    ops->reset_acoustic_globals = reset_globals;
    ops->speech_load = acoustic_speech_load;
    ops->speech_free = acoustic_speech_free;
    ops->speech_set_ratios = acoustic_speech_set_ratios;
    ops->speech_set_voice_data_mode = acoustic_speech_set_voice_data_mode;
    ops->synth_block = synth_block;
    ops->down_sampler = acoustic_down_sampler_ops();
}
