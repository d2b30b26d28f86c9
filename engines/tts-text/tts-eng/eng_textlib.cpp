/*
 * Loads the English models from one section of a resource file into a single library handle, and
 * releases them again. text_lib_initial_eng checks the data version, points the tts_handle globals
 * at the section, then runs the loaders in turn and stops at the first failure. Blocks taken here
 * come zeroed from g_mem_stack_handle, so a null field marks a part that is not loaded; cleanup
 * relies on this after a failed load and at normal shutdown alike. me_phrase_initial stands apart:
 * it copies its model from a block the caller already holds.
 */
#include "eng_textlib.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "crf_model.h"
#include "eng_analysis.h"
#include "eng_lexicon.h"
#include "eng_lts.h"
#include "front_end_tools.h"

namespace etts {

namespace {

void* take(size_t bytes) {
    void* p = mem_stack_request_buf(bytes, MEM_TEXT_ENG_INIT, g_mem_stack_handle);
    if (p) memset(p, 0, bytes);
    return p;
}

// Accepts null, so error paths can pass every pointer of a half-built model. The tag must stay the
// one take() uses.
void give_back(void* p) {
    if (p) mem_stack_release_buf(p, 0, MEM_TEXT_ENG_INIT, g_mem_stack_handle);
}

// Everything the handle holds, each part only when present.
void release_parts(ENGLISHTEXTLIBHANDLE* lib) {
    // The lexicon is not reached through the handle, so it is freed without a test, even when its
    // own load was the step that failed.
    eng_lexicon_free();
    if (lib->m_hCrfPhrase) crf_phrase_free(lib->m_hCrfPhrase);
    if (lib->m_hLts) lstp_free(lib->m_hLts);
    if (lib->m_hPosMeModel) me_postag_free(lib->m_hPosMeModel);
    if (lib->m_hMEPphrase) me_phrase_free(lib->m_hMEPphrase);
    give_back(lib->m_hEnTextRes);
    if (lib->m_hG2PModel) close_g2p_model(static_cast<G2P_DATA_HANDLE>(lib->m_hG2PModel));
    memset(lib, 0, sizeof *lib);
}

}  // namespace

int get_text_data_version(FILE* fp) {
    if (!fp || fseek(fp, 0, SEEK_SET) != 0) return -1;
    char buf[128];
    if (data_version_get_param_pf(fp, "version", buf) != 0) return -1;
    // Text with no leading number gives 0, which is not an error here; only negative results are.
    return atoi(buf);
}

int me_postag_initial(const char* file_name, THANDLE* nMePosHandle) {
    if (!nMePosHandle) return 12;
    long offset = 0, length = 0;
    char* member = get_res_by_file_name(file_name, nullptr, offset, length);
    if (!member) return 12;
    // The table is copied out before anything else is checked, so a member of 2011 bytes, one
    // short of a FILELIST, must be refused first.
    if (length < static_cast<long>(sizeof(FILELIST))) {
        free(member);
        return 12;
    }
    FILELIST table;
    memcpy(&table, member, sizeof table);
    // The lookups trust the table: every list must lie inside the member.
    if (me_check_filelist(table, length, ENPHRASEFILELISTNUMBER, kPosFeatureNumber) != 0) {
        free(member);
        return 12;
    }
    auto* model = static_cast<MePosTagModel*>(take(sizeof(MePosTagModel)));
    // Each request is made only if the one before succeeded, so a null buf stands for a failure of
    // any of the three.
    auto* me = static_cast<ME_t*>(model ? take(sizeof(ME_t)) : nullptr);
    char* buf = static_cast<char*>(me ? take(static_cast<size_t>(length)) : nullptr);
    if (!buf) {
        give_back(me);
        give_back(model);
        free(member);
        return 1;
    }
    model->m_nMePosModel = me;
    memcpy(&me->m_pFileList, member, sizeof(FILELIST));
    me->nFeatureNumber = kPosFeatureNumber;
    me->nFileListNumber = kPosFileListNumber;
    // The whole member is kept, so its table exists twice: in m_pFileList and at the front of buf.
    memcpy(buf, member, static_cast<size_t>(length));
    me->buf = buf;
    me->size = 0;
    *nMePosHandle = model;
    free(member);
    return 0;
}

int me_phrase_initial(const char* res_data, ENTEXTRES* tEnTextRes, THANDLE* nMePhraseHandle) {
    if (!res_data || !tEnTextRes || !nMePhraseHandle) return 12;
    // The size of the block is not known here; the caller must give a position and length that lie
    // inside it.
    const char* region = res_data + tEnTextRes->m_hPhraseLenPosition;
    const long length = static_cast<long>(tEnTextRes->m_hPhraseLenLength);
    if (length < static_cast<long>(sizeof(FILELIST))) return 12;
    FILELIST table;
    memcpy(&table, region, sizeof table);
    // The lookups trust the table: every list must lie inside the region.
    if (me_check_filelist(table, length, ENPHRASEFILELISTNUMBER, ENPHRASEFEATURENUMBER) != 0) return 12;
    auto* me = static_cast<ME_t*>(take(sizeof(ME_t)));
    char* buf = static_cast<char*>(me ? take(static_cast<size_t>(length)) : nullptr);
    if (!buf) {
        give_back(me);
        return 1;
    }
    me->m_pFileList = table;
    me->nFeatureNumber = ENPHRASEFEATURENUMBER;
    me->nFileListNumber = ENPHRASEFILELISTNUMBER;
    memcpy(buf, region, static_cast<size_t>(length));
    me->buf = buf;
    *nMePhraseHandle = me;
    return 0;
}

int me_phrase_free(THANDLE handle) {
    auto* me = static_cast<ME_t*>(handle);
    if (!me) return 0;
    give_back(me->buf);
    give_back(me);
    return 0;
}

int me_bigram_initial(const char* file_name, THANDLE* nMePosHandle) {
    // The bigram table hangs on the tag model, so me_postag_initial must have filled the handle
    // first.
    if (!nMePosHandle || !*nMePosHandle) return 12;
    long offset = 0, length = 0;
    char* member = get_res_by_file_name(file_name, nullptr, offset, length);
    if (!member) return 12;
    // 40 * 40 + 39 = 1639 values of 4 bytes, 6556 in all; a longer member is accepted and its tail
    // ignored.
    const size_t bytes = sizeof(int32_t) * kBigramValues;
    if (length < static_cast<long>(bytes)) {
        free(member);
        return 12;
    }
    auto* table = static_cast<int32_t*>(take(bytes));
    if (!table) {
        free(member);
        return 1;
    }
    memcpy(table, member, bytes);
    free(member);
    auto* model = static_cast<MePosTagModel*>(*nMePosHandle);
    // A table from an earlier load is released only now, so a failed reload leaves it in use.
    give_back(model->m_pBigram);
    model->m_pBigram = table;
    return 0;
}

int me_postag_free(THANDLE handle) {
    auto* model = static_cast<MePosTagModel*>(handle);
    if (!model) return 0;
    if (auto* me = static_cast<ME_t*>(model->m_nMePosModel)) {
        give_back(me->buf);
        give_back(me);
    }
    give_back(model->m_pBigram);
    give_back(model);
    return 0;
}

int crf_phrase_initial(const char* file_name, THANDLE* nCrfPhraseHandle) {
    if (!nCrfPhraseHandle) return 12;
    void* room = take(sizeof(CrfModel));
    if (!room) return 1;
    // Built in place in stack memory, which is why crf_phrase_free calls the destructor by hand
    // and does not use delete.
    auto* model = new (room) CrfModel();
    model->crf_model_initial(MEM_TEXT_ENG_INIT);
    // A missing or unreadable model is a failed load: the phrasing would have nothing to label with.
    if (!model->Read(file_name, 0)) {
        crf_phrase_free(model);
        return 12;
    }
    *nCrfPhraseHandle = model;
    return 0;
}

int crf_phrase_free(THANDLE handle) {
    auto* model = static_cast<CrfModel*>(handle);
    if (!model) return 0;
    model->Free();
    model->~CrfModel();
    give_back(model);
    return 0;
}

int text_lib_initial_eng(FILE* fp_res, TTS_RES_SEC* pResSec, int count, tag_mem_stack_array*,
                         THANDLE* p_handle_textlib) {
    if (get_text_data_version(fp_res) < 0) return -1;
    // The English section is entry 10, so the table needs at least 11 entries.
    if (!pResSec || !p_handle_textlib || count <= TTS_DATA_TEXT_ANAL_ENG) return 22;
    // Set before any loader runs, since the loaders are given only a member name and no file.
    tts_handle = fp_res;
    tts_handle_offset = static_cast<long>(pResSec[TTS_DATA_TEXT_ANAL_ENG].offset);
    tts_handle_len = static_cast<long>(pResSec[TTS_DATA_TEXT_ANAL_ENG].len);
    auto* lib = static_cast<ENGLISHTEXTLIBHANDLE*>(take(sizeof(ENGLISHTEXTLIBHANDLE)));
    if (!lib) return 1;
    int rules = 0;
    // The order matters for the bigrams, which need the tag model. A failure skips the later
    // loaders and leaves their fields null.
    bool ok = eng_lexicon_initial("null:EngLexicon.dat") == 0 &&
              ltsp_init("null:EngLTSP.dat", &lib->m_hLts, &rules) == 0 &&
              me_postag_initial("null:EngPosTag.dat", &lib->m_hPosMeModel) == 0 &&
              me_bigram_initial("null:EngBiagram.dat", &lib->m_hPosMeModel) == 0 &&
              crf_phrase_initial("null:EngPhraseCrf.dat", &lib->m_hCrfPhrase) == 0 &&
              load_g2p_model("null:EnG2p.dat", &lib->m_hG2PModel) == 0;
    if (!ok) {
        // Must come before the handle itself is given back, as the parts are found through its
        // fields.
        release_parts(lib);
        give_back(lib);
        return 22;
    }
    lib->m_hNormRules = rules;
    *p_handle_textlib = lib;
    return 0;
}

int text_lib_uninitial_eng(THANDLE handle_textlib) {
    auto* lib = static_cast<ENGLISHTEXTLIBHANDLE*>(handle_textlib);
    if (!lib) return -1;
    release_parts(lib);
    give_back(lib);
    return 0;
}

}  // namespace etts
