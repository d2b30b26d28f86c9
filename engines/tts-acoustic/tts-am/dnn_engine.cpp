/*
 * Takes an utterance through the LSTM voice one block per call. While the engine control's flag is
 * set, a call first prepares the whole utterance; it then picks the next range of states, clears
 * the flag and synthesises that range. The start and end states in the engine control and the run
 * parameters in the utterance carry the progress between calls. Preparation has to come before
 * synthesis, because it fills those run parameters.
 */
#include "dnn_engine.h"

#include <cstring>

#include "NeuralNetwork.h"
#include "dnn_block.h"
#include "dnn_duration.h"
#include "hts_backend.h"
#include "hts_synth.h"
#include "tts_error.h"
#include "tts_text.h"

namespace {

constexpr int kTimeLabel2Pdf = 13;

// Passes the code through, so a caller can log and return in one statement; 0 logs nothing.
int report(int rc, const char* label, const char* message) {
    if (rc) ttsERROR(rc, label, "%s", message);
    return rc;
}

bool is_sil(const Element* phone) {
    const TPHONECONTENT* pc = phone ? phone->m_Content.m_pPhoneContent : nullptr;
    return pc && !strncmp(pc->m_Pron.m_szDesc, "sil", sizeof pc->m_Pron.m_szDesc);
}

}  // namespace

int Lab2NNet(TDNN* lstm, TUTTERANCE* u) {
    if (!lstm) return report(2, "Dnn_engine", "Error! Handle is NULLL!\n");
    if (!u || !u->m_pSentence) return report(3, "Dnn_engine", "Error! Point is NULL!\n");
    DNNLIB* voice = lstm->m_hDnnLib;
    if (!voice || !voice->m_pNNetEngine) return report(2, "Dnn_engine", "Error! hLibHandle is NULLL!\n");
    u->m_pDnnLib = voice;
    TUTTCONTENT& c = u->m_Content;
    // States are made only when there are none yet, and not for input types 2 and 4.
    if (!u->m_pState && c.m_nInputType != 2 && c.m_nInputType != 4) {
        const int rc = State(lstm->p_mem_stack_handle, u, voice->head.m_nState);
        if (rc) return report(rc, "HTS_Process", "Error! \n");
    }
    globalP& gp = c.sGlobalP;
    // The order matters: the vocoder choice reads m_fCGAMMA, and the flags set below must not be
    // overwritten by the defaults.
    init_globalP(&gp, lstm);
    gp.vocoder_type = vocoder_for_voice(g_vocoder_optim_level, gp.m_fCGAMMA);
    gp.m_bUsingBap = 0;
    // This flag makes get_dur_nnet return at once, so the durations that came with the input stay.
    if (c.m_nInputType == 2) gp.m_hAlgnst = 1;
    if (c.m_nInputType == 3) gp.m_halgnph = 1;
    // Without a usable duration network the states keep the durations they have.
    get_dur_nnet(voice->m_pNNetEngine, nullptr, &gp, u->m_pPhone);
    return 0;
}

int Dnn2Speech(TDNN* lstm, TUTTERANCE* u, unsigned char*, unsigned int* length, int) {
    if (!lstm || !lstm->p_engine_control) return report(2, "Dnn2Speech", "Error! Handle is NULLL!\n");
    if (!u || !u->m_pSentence) return report(3, "Dnn2Speech", "Error! Point is NULL!\n");
    if (!lstm->m_hDnnLib || !lstm->m_hDnnLib->m_pNNetEngine) return report(2, "Dnn2Speech", "Error! hLibHandle is NULLL!\n");
    if (!u->m_pDnnLib) u->m_pDnnLib = lstm->m_hDnnLib;
    if (length) *length = 0;
    engine_control* ec = lstm->p_engine_control;
    // An empty range has nothing to synthesise: the engine goes on with the next block.
    if (SetSynModelByState(u, ec->pStartState, ec->pEndState, lstm->p_mem_stack_handle) != 0) return 1;
    SynModel* block = &u->m_Content.sSynModel;
    globalP& gp = u->m_Content.sGlobalP;
    Element* first_phone = ec->pStartState->m_pParent;
    int head = 0, tail = 0;
    // The end state is exclusive. Silence in the block's first phone counts as head, in later
    // phones as tail: a block of sil (12 frames), two speech phones and sil (20 frames) gives 12
    // and 20. A block of one sil phone is all head.
    for (Element* st = ec->pStartState; st && st != ec->pEndState; st = st->m_pNext) {
        const TSTATECONTENT* sc = st->m_Content.m_pStateContent;
        if (!sc || !is_sil(st->m_pParent)) continue;
        (st->m_pParent == first_phone ? head : tail) += sc->m_pDur;
    }
    gp.m_nHeadSilFrameNum = head;
    gp.m_nTailSilFrameNum = tail;
    // The block's position in the whole utterance, counted from the first state: 0 for the first
    // block.
    int index = 0;
    for (Element* st = u->m_pState; st && st != ec->pStartState; st = st->m_pNext) ++index;
    block->m_nFirstStateIndex = index;
    return Pdf2Speech_block_NNet(lstm->m_hDnnLib->m_pNNetEngine, block, &gp, first_phone, lstm->p_wav_output,
                                 lstm->p_mem_stack_handle);
}

int dnn_engine(TDNN* lstm, THTS* hts, TUTTERANCE* u, unsigned char* pcm, unsigned int* length, int use_vocoder) {
    // Leaves before anything is touched, length included.
    if (g_stop_module <= 5) return 30;
    if (length) *length = 0;
    if (!lstm || !lstm->p_engine_control) return report(2, "Dnn_engine", "Error! Handle is NULLL!\n");
    if (!u || !u->m_pSentence) return report(3, "Dnn_engine", "Error! Point is NULL!\n");
    engine_control* ec = lstm->p_engine_control;
    if (ec->bIsNeedTextAnalysisAndHtsState) {
        // The HTS pass gives the states their means and variances (its durations are replaced).
        if (hts) lab_2_pdf(hts, lstm, u);
        time_module_begin(g_time_used, kTimeLabel2Pdf);
        const int rc = Lab2NNet(lstm, u);
        time_module_end(g_time_used, kTimeLabel2Pdf);
        if (rc) return rc;
    }
    // The count uses the engine control as it stands before the next range is worked out.
    zq_tts_callback_set_major_text_word_num(calc_cur_major_phrase_word_num(u, ec));
    int rc = CalcStateStartEndPos(u, ec);
    if (rc) return rc;
    // Cleared only once preparation and range have succeeded, so a failure in either makes the
    // next call prepare again. A failure in synthesis does not.
    ec->bIsNeedTextAnalysisAndHtsState = 0;
    rc = Dnn2Speech(lstm, u, pcm, length, use_vocoder);
    // A block without samples (1) or a stopped one (-1) also leaves here, so the finish callback
    // follows only a completed block.
    if (rc) return rc;
    zq_tts_callback_major_finish();
    return 0;
}

// Weights and kept duration scores are untouched; only the state carried from row to row is reset.
void clear_dnn_engine(NNET_Engine* e) {
    if (!e) return;
    if (e->spec_lf0_lstm_scoreNN) SPEECH::flat::clearHistory(e->spec_lf0_lstm_scoreNN);
    if (e->dur_lstm_scoreNN) SPEECH::flat::clearHistory(e->dur_lstm_scoreNN);
}

void clear_dnn_engine(TDNN* lstm) {
    if (lstm && lstm->m_hDnnLib) clear_dnn_engine(lstm->m_hDnnLib->m_pNNetEngine);
}
