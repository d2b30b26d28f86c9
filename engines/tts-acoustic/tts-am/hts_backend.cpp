/*
 * Builds back-end handles from a model file and takes an utterance from phone labels to per-state
 * model values. lab_2_pdf puts state elements under the phones, sets the run parameters in the
 * utterance, then sends each sentence through the duration, F0, spectrum, aperiodicity and GV
 * steps. These steps share the state records: a search stores a PDF number there and the lookup
 * after it uses that number. CalcStateStartEndPos divides the finished states into blocks and
 * keeps its place in engine_control between calls. Handles point into the resource and the engine,
 * so they must be freed before those go away.
 */
#include "hts_backend.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "dnn_engine.h"
#include "hts_reader.h"
#include "hts_rules.h"
#include "hts_synth.h"
#include "sp_sub.h"
#include "tts_error.h"
#include "tts_text.h"

namespace {

constexpr uint16_t kStateElementSize = 38;
constexpr int kMaxStateText = 4;  // "S2" .. "S8"

// A phone's child is its first state, so the result is null for an element without phones or
// before the states are added.
Element* first_state(Element* e) {
    Element* phone = hts_first_phone(e);
    return phone ? phone->m_pChild : nullptr;
}

// The state elements from the sentence's first one to the end of the utterance.
template <typename F>
int for_states(Element* sentence, F f) {
    // A nonzero result of f ends the walk at once and is handed back, so the states after it stay
    // unprocessed. The walk crosses sentence borders, so a state may be visited again when a later
    // sentence is processed.
    for (Element* st = first_state(sentence); st && st->m_cType == ELEM_STATE; st = st->m_pNext) {
        const int rc = f(st, st->m_Content.m_pStateContent);
        if (rc) return rc;
    }
    return 0;
}

// The trees are asked about the phone's context label, which sits on the parent; the state's own
// text is just a name such as S2.
const char* label_of(const Element* state) { return state->m_pParent ? state->m_pParent->m_szDesc : ""; }

// Hands rc through unchanged and logs when it is nonzero, so a caller can wrap its return value in
// it.
int report(int rc, const char* label, const char* message) {
    if (rc) ttsERROR(rc, label, "%s", message);
    return rc;
}

}  // namespace

// The handle borrows the voice and the resource's configuration, so both must outlive it. A null
// voice is accepted, and init_globalP then falls back to its defaults. *handle is written on
// success alone.
int basic_hts_initial(TTSRESOURCE* resource, HTSLIB* voice, int lang_index, int voice_index, THTS** handle,
                      int mem_type) {
    if (!resource || !handle) return kHtsNoMemory;
    auto* hts = hts_take<THTS>(1, resource->p_mem_stack_arr, mem_type);
    if (!hts) {
        ttsERROR(kHtsNoMemory, "BasicHtsInitial", "Error! Malloc failed!\n");
        return kHtsNoMemory;
    }
    hts->m_hHtsLib = voice;
    hts->m_pConf = &resource->m_hConf;
    // Neutral ratios; link_handle later replaces speed, pitch and volume but leaves the pause
    // ratio at 1.
    hts->m_fSpeedRatio = hts->m_fPitchRatio = hts->m_fVolumeRatio = hts->m_fSilDurRatio = 1.0f;
    hts->m_nSpecialEff = 0;
    hts->m_cLangIndex = static_cast<char>(lang_index);
    hts->m_cAudLibIndex = static_cast<char>(voice_index);
    *handle = hts;
    return 0;
}

// Gives back the handle record alone, not the voice it points to. mem_type must name the pool the
// handle was taken from.
int basic_hts_free(THTS* handle, tag_mem_stack_array* stack, int mem_type) {
    return mem_stack_release_buf(handle, 0, static_cast<mem_stack_type>(mem_type), stack);
}

namespace {

// The run parameters of either back end from its handle and the voice values both voice records
// name alike (the HTS voice, or the LSTM voice's head).
template <typename Handle, typename Voice>
void fill_globalP(globalP* gp, const Handle* h, const Voice* lib) {
    *gp = globalP{};
    gp->m_nRATE = lib ? lib->m_nSampleRate : 16000;
    gp->m_nFPERIOD = lib ? lib->m_nFrameShift : 80;
    // Testing lib also covers h, since both callers take the voice from the handle. A speed ratio
    // of 2 with a voice default of 1.25 gives 2.5, and so a duration factor of 0.4.
    const float speed = lib ? h->m_fSpeedRatio * lib->m_fDefaultSpeed : 1.0f;
    gp->m_fRHO = speed > 0.0f ? 1.0f / speed : 1.0f;  // a zero speed would stretch without end
    gp->m_fALPHA = lib ? lib->m_fAlpha : 0.42f;
    gp->m_fCGAMMA = lib ? lib->m_c_gamma : 1.0f;
    gp->m_nLogGain = lib ? lib->m_nLogGain : 1;
    gp->m_fF0_STD = h ? h->m_fPitchRatio : 1.0f;
    gp->m_fBETA = 0.4f;
    gp->m_fUV = 0.5f;
    gp->m_fVolumn = h ? h->m_fVolumeRatio * (lib ? lib->m_fDefaultVolume : 1.0f) : 1.0f;
    gp->m_fSilDurRatio = h ? h->m_fSilDurRatio * (lib ? lib->m_fDefaultSpRatio : 1.0f) : 1.0f;
    gp->m_fPhoAdjustRatioBforeSp = lib ? lib->m_fDefaultPhoRatioBeforeSp : 1.0f;
    // A gamma above zero turns the GV weight off, in line with lab_2_pdf, which uses GV at gamma
    // 0.
    gp->m_fSpecGVWeight = gp->m_fCGAMMA > 0.0f ? 0.0f : 1.0f;
    gp->m_fLowerF0 = 80.0f;
    gp->m_fUpperF0 = 400.0f;
    gp->m_nHtsOutputMode = 1;
    gp->b_open_voice_data_mode = h ? h->b_open_voice_data_mode != 0 : false;
    // The flag is raised at 16000 Hz alone, while the bands and gains below are filled in for any
    // rate.
    gp->EQFlag = gp->m_nRATE == 16000 ? 1 : 0;
    gp->BAND_NUMBER = 10;
    gp->BAND1_TO_ADJUST = 8;
    gp->GAIN1 = 6.0f;
    gp->BAND2_TO_ADJUST = 9;
    gp->GAIN2 = 7.0f;
    // A starting value; lab_2_pdf replaces it once the voice's gamma is known.
    gp->vocoder_type = 2;
    gp->p_mem_stack_handle = h ? h->p_mem_stack_handle : nullptr;
}

}  // namespace

// A null handle, or one without a voice, still gives a full set of parameters: 16000 Hz with 80
// samples per frame, which makes 200 frames a second.
int init_globalP(globalP* gp, const THTS* hts) {
    fill_globalP(gp, hts, hts ? hts->m_hHtsLib : nullptr);
    return 0;
}

int init_globalP(globalP* gp, const TDNN* lstm) {
    const DNNLIBHEAD* head = lstm && lstm->m_hDnnLib ? &lstm->m_hDnnLib->head : nullptr;
    fill_globalP(gp, lstm, head);
    // Set after fill_globalP, which resets the whole record and would wipe it.
    gp->m_nState = head ? head->m_nState : kDnnMaxState;
    gp->m_bUsingBap = gp->vocoder_type == 0 ? 1 : 0;
    return 0;
}

// Adds n states to the utterance for each phone, in phone order, and makes the first one the
// phone's child; the others are reached through m_pNext. An n outside 1 to kHtsMaxState gives 2. A
// failure midway leaves the states already added in place.
int State(tag_mem_stack_array* stack, TUTTERANCE* u, int n) {
    if (!u || n < 1 || n > kHtsMaxState) return 2;
    for (Element* ph = u->m_pPhone; ph; ph = ph->m_pNext) {
        for (int k = 0; k < n; ++k) {
            auto* st = static_cast<Element*>(mem_stack_request_buf(element_bytes(kMaxStateText), MEM_COMMON, stack));
            auto* sc = hts_take<TSTATECONTENT>(1, stack, MEM_COMMON);
            if (!st || !sc) return kHtsNoMemory;
            // Cleared before the fields are filled, so the links not set here start out null.
            memset(st, 0, element_bytes(kMaxStateText));
            st->m_cType = ELEM_STATE;
            st->m_uSize = kStateElementSize;
            st->m_pParent = ph;
            sc->m_nState = k;
            st->m_Content.m_pStateContent = sc;
            // m_nState counts from 0 but the text starts at 2: with 5 states a phone gets S2 to
            // S6.
            snprintf(st->m_szDesc, kMaxStateText + 1, "S%d", k + 2);
            if (k == 0) ph->m_pChild = st;
            const int rc = AddElementToUtterance(u, st);
            if (rc) return rc;
        }
    }
    return 0;
}

// Prepares the states for the searches, with dimensions from the model set and room for one log-F0
// mean and variance per stream. The counters restart on each call, because lab_2_pdf passes the
// same UttModel for every sentence.
int InitialModel(Element* sentence, const _ModelSet* ms, UttModel* utt, THTS* hts) {
    utt->m_nModel = utt->m_nState = utt->m_nTotalFrame = 0;
    utt->m_nStateInPhone = ms->m_nState;
    utt->m_nLF0Stream = ms->m_nLF0Stream;
    utt->m_nLspVsize = ms->m_nLspVsize;
    for (Element* ph = hts_first_phone(sentence); ph && ph->m_cType == ELEM_PHONE; ph = ph->m_pNext) ++utt->m_nModel;
    return for_states(sentence, [&](Element*, TSTATECONTENT* sc) {
        sc->m_nLF0Dim = ms->m_nLF0Stream;
        sc->m_nLspDim = ms->m_nLspVsize;
        sc->m_nBapDim = ms->m_nBapVsize;
        sc->m_pLF0Mean = hts_take<float>(static_cast<size_t>(ms->m_nLF0Stream), hts->p_mem_stack_handle, MEM_COMMON);
        sc->m_pLF0Variance =
            hts_take<float>(static_cast<size_t>(ms->m_nLF0Stream), hts->p_mem_stack_handle, MEM_COMMON);
        if (!sc->m_pLF0Mean || !sc->m_pLF0Variance) return report(kHtsNoMemory, "InitialModel", "Error! Cannot alloc memory!\n");
        // lab_2_pdf calls this before the duration search, so it adds up whatever durations the
        // states hold at that moment.
        utt->m_nTotalFrame += sc->m_pDur;
        ++utt->m_nState;
        return 0;
    });
}

int SearchLF0TreeFindLF0PDF(Element* sentence, globalP* gp, const _ModelSet* ms, const _TreeSet* ts, UttModel*) {
    return for_states(sentence, [&](Element* st, TSTATECONTENT* sc) {
        const int s = sc->m_nState;
        int rc = 0;
        // PDF numbers start at 1, so zero or less means not found yet. A state that already has a
        // number skips the tree and goes straight to the lookup.
        if (sc->m_pLF0PDF <= 0)
            rc = SearchExpandedTree(label_of(st), ts->m_pTreeNodes, ts->m_pTreeBuffer[LF0][s], ts->m_pNodeNum[LF0][s],
                                    &sc->m_pLF0PDF);
        if (!rc) rc = FindLF0PDF_buffer(s, sc, ms, gp->m_fUV);
        return report(rc, "SearchLF0TreeFindLF0PDF", "Error!\n");
    });
}

namespace {

// Spectrum-like search and lookup of every state (spectrum or aperiodicity).
int vector_search(Element* sentence, const _ModelSet* ms, const _TreeSet* ts, THTS* hts, int kind,
                  int (*find)(int, const _ModelSet*, MCPIndex*, THTS*), const char* label, bool energy_rule) {
    // Scratch space with one slot per state position, reused from phone to phone and given back
    // after the walk even when a state failed.
    auto* index = hts_take<MCPIndex>(static_cast<size_t>(ms->m_nState), hts->p_mem_stack_handle, MEM_COMMON);
    if (!index) return report(kHtsNoMemory, label, "Error! Cannot alloc memory!\n");
    const int rc = for_states(sentence, [&](Element* st, TSTATECONTENT* sc) {
        const int s = sc->m_nState;
        // s picks both the tree and the scratch slot, so a state number outside the voice's range
        // has to stop here.
        if (s < 0 || s >= ms->m_nState) return report(kHtsNoLeaf, label, "Error!\n");
        int* pdf = kind == BAP ? &sc->m_pBapPDF : &sc->m_pLspPDF;
        int r = 0;
        if (*pdf < 1)
            r = SearchExpandedTree(label_of(st), ts->m_pTreeNodes, ts->m_pTreeBuffer[kind][s], ts->m_pNodeNum[kind][s],
                                   pdf);
        if (!r) {
            index[s].m_nPDFIdx = *pdf;
            index[s].m_pTmpModel = sc;
            r = find(s, ms, &index[s], hts);
        }
        if (r) return report(r, label, "Error!\n");
        const char* text = label_of(st);
        // For an er phone before a pause whose label also contains _4+, the first spectrum mean
        // falls to two thirds, so 6 becomes 4. The aperiodicity search passes false and leaves the
        // means alone.
        if (energy_rule && sc->m_pLspMean && (strstr(text, "-er+sp") || strstr(text, "-er+sil")) && strstr(text, "_4+"))
            sc->m_pLspMean[0] = sc->m_pLspMean[0] / 3 * 2;
        return 0;
    });
    mem_stack_release_buf(index, 0, MEM_COMMON, hts->p_mem_stack_handle);
    return rc;
}

}  // namespace

int SearchSpecTreeFindSpecPDF(Element* sentence, globalP*, const _ModelSet* ms, const _TreeSet* ts, UttModel*,
                              THTS* hts) {
    return vector_search(sentence, ms, ts, hts, MCP, FindMcpPDF_buffer, "SearchSpecTreeFindSpecPDF", true);
}

int SearchBapTreeFindSpecPDF(Element* sentence, globalP* gp, const _ModelSet* ms, const _TreeSet* ts, UttModel*,
                             THTS* hts) {
    // Aperiodicity is generated only when switched on, and only a voice that has it is searched.
    if (!gp->m_bUsingBap || !ms->m_bBap) return 0;
    return vector_search(sentence, ms, ts, hts, BAP, FindBapPDF_buffer, "SearchBapTreeFindSpecPDF", false);
}

// GV is chosen once per sentence: the first phone's label is put to the single tree of each kind,
// and the results go into the sentence record. A sentence without phones is no error. The first
// failing step skips the rest.
int SearchGVTreeFindPDF(Element* sentence, globalP*, const _ModelSet* ms, const _TreeSet* ts, UttModel*, THTS* hts) {
    Element* phone = hts_first_phone(sentence);
    if (!phone) return 0;
    TSENCONTENT* sc = sentence->m_Content.m_pSenContent;
    int rc = SearchExpandedTree(phone->m_szDesc, ts->m_pTreeNodes, ts->m_pTreeBuffer[GV_LF0][0],
                                ts->m_pNodeNum[GV_LF0][0], &sc->m_nGVLf0PDF);
    if (!rc) rc = FindGVLf0PDF_buffer(ms, sc, hts);
    if (!rc)
        rc = SearchExpandedTree(phone->m_szDesc, ts->m_pTreeNodes, ts->m_pTreeBuffer[GV_MCP][0],
                                ts->m_pNodeNum[GV_MCP][0], &sc->m_nGVLspPDF);
    if (!rc) rc = FindGVLspPDF_buffer(ms, sc, hts);
    return report(rc, "SearchGVTreeFindPDF", "Error!\n");
}

// The order of the stages is fixed, because later ones use what earlier ones left in the states
// and in sGlobalP. A missing handle or voice gives 2, a missing utterance or sentence gives 3, and
// otherwise the failing step's own code comes back.
int lab_2_pdf(THTS* hts, void* lstm, TUTTERANCE* u) {
    if (!hts || !hts->m_hHtsLib) return report(2, "hts_engine", "Error! Handle is NULLL!\n");
    if (!u || !u->m_pSentence) return report(3, "hts_engine", "Error! Point is NULL!\n");
    HTSLIB* voice = hts->m_hHtsLib;
    const _ModelSet& ms = voice->m_ModelSet;
    const _TreeSet& ts = voice->m_TreeSet;
    u->m_pHtsLib = voice;
    TUTTCONTENT& c = u->m_Content;
    int rc;
    // Input types 2 and 4 are taken to carry their states already; running State on them would add
    // a second set to each phone.
    if (c.m_nInputType != 2 && c.m_nInputType != 4 && (rc = State(hts->p_mem_stack_handle, u, ms.m_nState)))
        return report(rc, "HTS_Process", "Error! \n");
    globalP& gp = c.sGlobalP;
    init_globalP(&gp, hts);
    // Has to follow init_globalP, which supplies the gamma and would overwrite the type.
    gp.vocoder_type = vocoder_for_voice(g_vocoder_optim_level, gp.m_fCGAMMA);
    if (c.m_nInputType == 2) gp.m_hAlgnst = 1;
    if (c.m_nInputType == 3) gp.m_halgnph = 1;
    // GV needs both a gamma of exactly 0 and GV data in the voice.
    gp.m_bUsingGV = gp.m_fCGAMMA == 0.0f && ms.m_bExistsGV ? 1 : 0;
    for (Element* sentence = u->m_pSentence; sentence; sentence = sentence->m_pNext) {
        UttModel& utt = c.sUttModel;
        // The chain stops at the first step with a nonzero result. PitchCorrection comes last,
        // once the log-F0 lookups are done.
        if ((rc = InitialModel(sentence, &ms, &utt, hts)) ||
            (rc = search_dur_tree_find_dur_pdf(sentence, &gp, &ms, &ts, &utt, hts, lstm)) ||
            (rc = SearchLF0TreeFindLF0PDF(sentence, &gp, &ms, &ts, &utt)) ||
            (rc = SearchSpecTreeFindSpecPDF(sentence, &gp, &ms, &ts, &utt, hts)) ||
            (rc = SearchBapTreeFindSpecPDF(sentence, &gp, &ms, &ts, &utt, hts)) ||
            (gp.m_bUsingGV && (rc = SearchGVTreeFindPDF(sentence, &gp, &ms, &ts, &utt, hts))) ||
            (rc = PitchCorrection(sentence, &ms, &utt)))
            return report(rc, "HTS_Process", "Error! \n");
    }
    return 0;
}

// Counts from the element's first phone up to the first phone of its next sibling; the last
// element has no sibling and counts to the end of the phone list. A null element gives -1, which
// the callers turn into an error.
int CalcPhoneCnt(Element* element) {
    if (!element) return -1;
    Element* stop = element->m_pNext ? hts_first_phone(element->m_pNext) : nullptr;
    int count = 0;
    for (Element* ph = hts_first_phone(element); ph && ph != stop; ph = ph->m_pNext) ++count;
    return count;
}

// Finds the next block's end inside a phrase too long for one block. With a limit of 10 and words
// of 4, 3 and 4 phones the sums are 4, 7 and 11, so the block ends before the third word and the
// next call starts there.
int FindWordEdgeInExpandMphrase(engine_control* ec) {
    int sum = 0;
    for (Element* w = ec->pExpandWordStart; w && w != ec->pExpandWordEnd; w = w->m_pNext) {
        const int count = CalcPhoneCnt(w);
        // The first word alone can therefore not reach the limit below, so a block takes in at
        // least one word and repeated calls move forward.
        if (count < 0 || count >= ec->nMaxSynthPhoneCnt) return 2;  // a word longer than a block
        sum += count;
        if (sum >= ec->nMaxSynthPhoneCnt) {
            ec->pEndState = first_state(w);
            ec->pExpandWordStart = w;
            return 0;
        }
    }
    // The remaining words fit, so the cutting ends here. The block runs up to the next phrase's
    // first word, or to the end of the utterance when there is none.
    ec->bFindExpandMphrase = 0;
    ec->pEndState = ec->pExpandWordEnd ? first_state(ec->pExpandWordEnd) : nullptr;
    if (!ec->pExpandWordEnd) ec->bCurSentenceWillFinish = 1;
    ec->pExpandWordStart = ec->pExpandWordEnd = nullptr;
    return 0;
}

// Sets the next block's state range, from pStartState up to but not including pEndState; a null
// end means the rest of the utterance. A first call starts at the first major phrase and a later
// one where the last block ended, so engine_control must be kept between calls.
int CalcStateStartEndPos(TUTTERANCE* u, engine_control* ec) {
    if (!u || !ec) return 3;
    Element* phrase;
    if (ec->bIsNeedTextAnalysisAndHtsState) {
        phrase = u->m_pMajorPhrase;
        if (!phrase || !(ec->pStartState = first_state(phrase))) return 3;
    } else {
        ec->pStartState = ec->pEndState;
        phrase = ec->pStartPhrase;
    }
    // A long phrase still being cut goes first; pStartPhrase already points to the phrase after
    // it.
    if (ec->bFindExpandMphrase) return FindWordEdgeInExpandMphrase(ec);
    if (phrase) {
        const int count = CalcPhoneCnt(phrase);
        if (count < 0) return 2;
        Element* next = phrase->m_pNext;
        if (count >= ec->nMaxSynthPhoneCnt) {
            ec->pStartPhrase = next;
            ec->bFindExpandMphrase = 1;
            // Child links lead down from the phrase to its first word; larger units have higher
            // type values than ELEM_WORD.
            Element* word = phrase;
            while (word && word->m_cType > ELEM_WORD) word = word->m_pChild;
            Element* end_word = next;
            while (end_word && end_word->m_cType > ELEM_WORD) end_word = end_word->m_pChild;
            ec->pExpandWordStart = word;
            ec->pExpandWordEnd = end_word;
            return FindWordEdgeInExpandMphrase(ec);
        }
        if (next) {
            ec->pStartPhrase = next;
            Element* end = first_state(next);
            // The phone just before the next phrase. If it is a pause of five states, the loop
            // steps back over S6, S5 and S4, so S2 and S3 close this block.
            Element* before = end && end->m_pParent ? end->m_pParent->m_pPrev : nullptr;
            // A pause between two blocks is split: its last three states open the next one.
            if (before && !strncmp(before->m_Content.m_pPhoneContent->m_Pron.m_szDesc, "sp", 2))
                for (int k = 0; k < 3 && end && end->m_pPrev; ++k) end = end->m_pPrev;
            ec->pEndState = end;
            return 0;
        }
    }
    // Reached for the last phrase or when none is left: the rest becomes the final block.
    ec->pEndState = nullptr;
    ec->pStartPhrase = nullptr;
    ec->bCurSentenceWillFinish = 1;
    return 0;
}

namespace {

// Loading and freeing both ask here, so a handle goes back to the pool it came from.
int pool_of(int language) { return language == 2 ? MEM_SPEECH_ENG_INIT : MEM_SPEECH_INIT; }

// The engine's records and the user ratios of a new back-end handle (HTS or LSTM).
template <typename Handle>
void link_handle(Handle* h, TTS* tts) {
    // The handle gets pointers to the records of the engine and the resource, not copies, so both
    // must outlive it.
    TTSRESOURCE* res = tts->m_pTTSResource;
    h->p_mem_stack_handle = res->p_mem_stack_arr;
    h->p_time_used = &res->m_time_used;
    h->p_wav_output = &tts->m_wav_output;
    h->p_engine_control = &tts->my_engine_control;
    h->b_open_voice_data_mode = tts->b_open_voice_data_mode != 0;
    h->m_fSpeedRatio = res->m_hConf.m_fPreDefPlaySpeed;
    h->m_fPitchRatio = res->m_hConf.m_fPreDefPitchRatio;
    h->m_fVolumeRatio = res->m_hConf.m_fPreDefVolume;
}

// The folder of a file path ("" for a bare name: the working directory).
std::string folder_of(const char* path) {
    // "/data/voice.bin" gives "/data", while "/voice.bin" gives "/": there the slash is kept,
    // because an empty string would mean the working directory.
    const char* slash = path ? strrchr(path, '/') : nullptr;
    return slash ? std::string(path, static_cast<size_t>(slash - path + (slash == path ? 1 : 0))) : std::string();
}

// f is called with two different handle types, so it has to be generic and may use just the fields
// both have.
template <typename F>
void each_backend(TTS* tts, F f) {
    for (void* h : tts->m_hHts)
        if (h) f(static_cast<THTS*>(h));
    for (void* h : tts->m_hDnn)
        if (h) f(static_cast<TDNN*>(h));
}

}  // namespace

// Loads the HTS voice, then the LSTM voice if its section is filled, and stores their handles in
// tts. One of the two is enough, but a voice that is present and fails to load makes the whole
// call fail.
int acoustic_speech_load(TTS* tts, FILE* fp, TTS_RES_SEC* sections, int count, int language, const char* path) {
    if (!tts || !tts->m_pTTSResource || (language != 0 && language != 2)) return TTS_ERR_RESOURCE;
    TTSRESOURCE* res = tts->m_pTTSResource;
    const int pool = pool_of(language);
    if (hts_lib_initial_fromfile(fp, sections, count, res, res->p_mem_stack_arr, pool) != 0) return TTS_ERR_RESOURCE;
    auto* voice = static_cast<HTSLIB*>(res->m_hHtsLibArr[language][0]);
    if (voice) {
        THTS* hts = nullptr;
        if (basic_hts_initial(res, voice, language, 0, &hts, pool) != 0) {
            res->m_hHtsLibArr[language][0] = nullptr;
            return TTS_ERR_RESOURCE;
        }
        link_handle(hts, tts);
        tts->m_hHts[language] = hts;
    }
    // Only a Mandarin model carries the LSTM voices.
    const bool dnn = language == 0 && sections && count > TTS_DATA_DNN_MAN && sections[TTS_DATA_DNN_MAN].offset &&
                     sections[TTS_DATA_DNN_MAN].len;
    if (dnn) {
        const std::string dir = folder_of(path);
        DNNLIB* lib = nullptr;
        TDNN* handle = nullptr;
        // The order matters: the library is loaded, then its slot is read, then a handle is built
        // on it. A failure also takes down the HTS handle stored above, through
        // acoustic_speech_free.
        if (DnnLibInitial_fromfile(fp, sections, count, res, res->p_mem_stack_arr, dir.c_str()) != 0 ||
            !(lib = static_cast<DNNLIB*>(res->m_hDnnLibArr[0][0])) || BasicDnnInitial(res, lib, 0, 0, &handle) != 0) {
            acoustic_speech_free(tts, language);
            return TTS_ERR_RESOURCE;
        }
        // The voice decides the pause phones the front end inserts.
        const int mode = lib->head.sp_mode;
        // The range is tested before the cast to Sp_Mode. The mode reaches the front end only if
        // its text handle already exists at this point.
        if (tts->m_hText[0] && etts_stages().text_set_sp_mode && mode >= SP1_SP2_MODE && mode <= NOSP_MODE)
            etts_stages().text_set_sp_mode(tts->m_hText[0], static_cast<Sp_Mode>(mode));
        link_handle(handle, tts);
        tts->m_hDnn[0] = handle;
    }
    // Also catches a file in which nothing failed but no voice for this language was found.
    if (!tts->m_hHts[language] && !tts->m_hDnn[language]) return TTS_ERR_RESOURCE;
    prepare_vocoder_at_load(tts);
    return 0;
}

// Handles go before the libraries they point into. The slots are set to null, so a second call
// skips the handle release.
void acoustic_speech_free(TTS* tts, int language) {
    if (!tts || language < 0 || language > 2) return;
    TTSRESOURCE* res = tts->m_pTTSResource;
    if (tts->m_hHts[language] && res)
        basic_hts_free(static_cast<THTS*>(tts->m_hHts[language]), res->p_mem_stack_arr, pool_of(language));
    tts->m_hHts[language] = nullptr;
    if (tts->m_hDnn[language] && res) basic_dnn_free(static_cast<TDNN*>(tts->m_hDnn[language]), res->p_mem_stack_arr);
    tts->m_hDnn[language] = nullptr;
    if (res) {
        // This visits the voices of all languages, but BasicHtsLibFree does nothing, so the slot
        // cleared below is what drops this language's voice.
        HtsLibFree(res);
        res->m_hHtsLibArr[language][0] = nullptr;
        if (language == 0) {
            // The Mandarin model's file holds both LSTM sections.
            DnnLibFree(res);
            res->m_hDnnLibArr[0][0] = res->m_hDnnLibArr[2][0] = nullptr;
        }
    }
}

// Reaches the handles that exist now; one loaded later starts from the configured values in
// link_handle. A run sees the change when init_globalP next reads the handle.
void acoustic_speech_set_ratios(TTS* tts, float speed, float pitch, float volume) {
    if (!tts) return;
    each_backend(tts, [&](auto* h) {
        h->m_fSpeedRatio = speed;
        h->m_fPitchRatio = pitch;
        h->m_fVolumeRatio = volume;
    });
}

void acoustic_speech_set_voice_data_mode(TTS* tts, char mode) {
    if (!tts) return;
    each_backend(tts, [&](auto* h) { h->b_open_voice_data_mode = mode != 0; });
}

void acoustic_reset_globals() {
    init_sp_sub_globle_data();
    init_vocoder_globle_data();
    init_mlpg_globle_data();
}
