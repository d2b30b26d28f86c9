/*
 * Implements the Chinese text stage, from loading its engines to producing phones for a sentence.
 * Building the library points the global archive handle at the text model, then creates the word
 * analyser, the normaliser and the DYZ and PL engines in that order, and a text record later
 * refers to the finished library. For each sentence the session entry normalises the caller's text
 * in place if that is still due, picks the language, and sends it to the Chinese or the English
 * analyser. The Chinese path makes syllable records, runs the engines over them and converts the
 * result. The last function enters these steps in the stage table.
 */
#include "text_chs.h"

#include <cstring>
#include <new>

#include "data_version.h"
#include "front_end_tools.h"
#include "mem_pool_tts.h"
#include "poi_user.h"
#include "tn_engine.h"
#include "tts_error.h"
#include "tts_output.h"

// Entry 0 must remain the English tag, because skip_tn_tag recognises it by its place in this
// array.
const char* const tn_tag_types[7] = {"<punc=english>", "<punc=tnbegin>", "<punc=tnend>", "<pause=|>",
                                     "<pause=&>",      "<pause=#>",      "<pause= >"};

// Full-width capitals in GBK: the second byte is the ASCII code plus 0x80, so "A", 0x41, becomes
// A3 C1.
const char* const g_en_quanjiao[26] = {
    "\xA3\xC1", "\xA3\xC2", "\xA3\xC3", "\xA3\xC4", "\xA3\xC5", "\xA3\xC6", "\xA3\xC7", "\xA3\xC8", "\xA3\xC9",
    "\xA3\xCA", "\xA3\xCB", "\xA3\xCC", "\xA3\xCD", "\xA3\xCE", "\xA3\xCF", "\xA3\xD0", "\xA3\xD1", "\xA3\xD2",
    "\xA3\xD3", "\xA3\xD4", "\xA3\xD5", "\xA3\xD6", "\xA3\xD7", "\xA3\xD8", "\xA3\xD9", "\xA3\xDA"};

namespace {

// Size of the normalised text and of the working copy, with the terminator included, so at most
// 4095 bytes of text.
constexpr int kTextBytes = 4096;
constexpr const char* kWho = "text_lib_initial_chs";

// Frees and destroys whatever engines the library holds: -1 at the first one missing.
int free_engines(TEXTLIB* lib, tag_mem_stack_array* stack) {
    const etts_analyser_ops& ops = etts_analyser();
    // Stops at a gap, so it suits a library that was built completely. Each pointer is cleared
    // after its engine is destroyed, which makes a second call return -1 here without freeing
    // anything twice.
    if (!lib || !lib->h_TA_Engine) return -1;
    if (ops.ta_engine_free) ops.ta_engine_free(lib->h_TA_Engine);
    if (ops.ta_destroy) ops.ta_destroy(lib->h_TA_Engine);
    lib->h_TA_Engine = nullptr;
    if (!lib->h_TN_Engine) return -1;
    // The place-name data hangs on the normaliser, so it is released before the engine is deleted.
    poi_user_data_uninit(lib->h_TN_Engine, stack);
    lib->h_TN_Engine->Free();
    delete lib->h_TN_Engine;
    lib->h_TN_Engine = nullptr;
    if (!lib->h_DYZ_Engine) return -1;
    if (ops.dyz_free) ops.dyz_free(lib->h_DYZ_Engine);
    if (ops.dyz_destroy) ops.dyz_destroy(lib->h_DYZ_Engine);
    lib->h_DYZ_Engine = nullptr;
    if (!lib->h_PL_Engine) return -1;
    if (ops.pl_free) ops.pl_free(lib->h_PL_Engine);
    if (ops.pl_destroy) ops.pl_destroy(lib->h_PL_Engine);
    lib->h_PL_Engine = nullptr;
    return 0;
}

// The engine's Chinese text record and library.
TTEXT* chs_text(TTS* tts) { return tts ? static_cast<TTEXT*>(tts->m_hText[0]) : nullptr; }
// Both helpers pass null on, so lib_of(chs_text(tts)) needs one check at the end.
TEXTLIB* lib_of(TTEXT* text) { return text ? static_cast<TEXTLIB*>(text->m_hTextLib) : nullptr; }

bool starts(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// The stage table deals in void pointers. The typed local is needed because a TEXTLIB** cannot
// stand in for a void**; after a failure it is still null, and that is what the caller gets.
int stage_lib_init(FILE* fp, TTS_RES_SEC* sec, int count, tag_mem_stack_array* stack, void** lib) {
    TEXTLIB* l = nullptr;
    int rc = text_lib_initial_chs(fp, sec, count, stack, &l);
    if (lib) *lib = l;
    return rc;
}
int stage_lib_uninit(void* lib, tag_mem_stack_array* stack) {
    return text_lib_uninitial_chs(static_cast<TEXTLIB*>(lib), stack);
}
int stage_text_init(void* lib, int dialect, int pinyin, TTSCONF* conf, void** text, TTSRESOURCE* res) {
    TTEXT* t = nullptr;
    int rc = TextInitialCHS(static_cast<TEXTLIB*>(lib), dialect, pinyin, conf, &t, res);
    if (text) *text = t;
    return rc;
}
// The type must match the one TextInitialCHS allocated with. The stack argument is ignored because
// the record knows its own stack.
int stage_text_free(void* text, tag_mem_stack_array*) {
    return text_handle_chs_free(static_cast<TTEXT*>(text), MEM_TEXT_INIT);
}
void stage_sp_mode(void* text, Sp_Mode mode) {
    if (text) static_cast<TTEXT*>(text)->SPFLAG = mode;
}
// Without an analyser, or without this function in its table, the answer is 0.
int stage_del_dict(void* lib, const char* name) {
    auto* l = static_cast<TEXTLIB*>(lib);
    const etts_analyser_ops& ops = etts_analyser();
    if (!l || !l->h_TA_Engine || !ops.ta_engine_del_dict) return 0;
    return ops.ta_engine_del_dict(l->h_TA_Engine, name);
}
int stage_add_dict(void* lib, const char* path) {
    auto* l = static_cast<TEXTLIB*>(lib);
    const etts_analyser_ops& ops = etts_analyser();
    if (!l || !l->h_TA_Engine || !ops.ta_initial) return 0;
    // Loads a further dictionary through the same function as the library's build, which passes 0
    // as the last argument instead of 1.
    return ops.ta_initial(l->h_TA_Engine, path, 1);
}

}  // namespace

// Both cases share one full-width capital: "b" and "B" both give A3 C2. Anything else gives null,
// including 0 and the codes that mark further syllables of a letter.
const char* pl_get_en_quanjiao(char cLetter) {
    if (cLetter >= 'a' && cLetter <= 'z') return g_en_quanjiao[cLetter - 'a'];
    if (cLetter >= 'A' && cLetter <= 'Z') return g_en_quanjiao[cLetter - 'A'];
    return nullptr;
}

int poi_user_data_init(const char* data_file_name, TNEngine* tn_engine, tag_mem_stack_array*) {
    if (!data_file_name || !tn_engine) return 3;
    char name[256];
    // Builds a name such as "null:poi_user.dat"; a nonzero result from the formatting is treated
    // as failure.
    if (etts::tts_snprintf(name, sizeof name, "null:%s", data_file_name) != 0) return 3;
    FILE* fp = nullptr;
    long offset = 0, length = 0;
    // Cleared before the lookup, so that a missing list leaves null and the later release has
    // nothing to do.
    tn_engine->poi_handle = nullptr;
    if (!etts::ParseFileName(name, &fp, offset, length)) return 0;  // no place-name list
    tag_poi_user_data_msg* poi = init_poi_data(fp, offset, length);
    // The lookup may hand back the shared model file, which other members are still read from, so
    // a file is closed here only if it is a different one.
    if (fp != etts::tts_handle) fclose(fp);
    // A list that exists but cannot be read is an error, unlike a missing one, and it makes the
    // library build fail.
    if (!poi) return 3;
    tn_engine->poi_handle = poi;
    return 0;
}

int poi_user_data_uninit(TNEngine* tn_engine, tag_mem_stack_array*) {
    // Clearing the handle makes repeated calls harmless.
    if (tn_engine && tn_engine->poi_handle) {
        uninit_poi_data(tn_engine->poi_handle);
        tn_engine->poi_handle = nullptr;
    }
    return 0;
}

int text_lib_initial_chs(FILE* fp_res, TTS_RES_SEC* pResSec, int nSecCount, tag_mem_stack_array* p_mem_stack,
                         TEXTLIB** p_handle_textlib) {
    if (!fp_res || !pResSec || !p_mem_stack || !p_handle_textlib) return -1;
    *p_handle_textlib = nullptr;
    // Section 1 holds the member archive, so at least two sections are needed and this one must
    // not be empty.
    if (nSecCount < 2 || pResSec[1].len == 0) {
        ttsERROR(3, kWho, "Error! the text model holds no member archive\n");
        return -1;
    }
    int version = get_data_file_version(fp_res);
    if (version == -1) return -1;
    const etts_analyser_ops& ops = etts_analyser();
    // Checks the functions needed for building. The processing functions are checked where they
    // are used, and the free and destroy functions may be absent.
    if (!ops.ta_create || !ops.ta_initial || !ops.pl_create || !ops.pl_initial || !ops.dyz_create ||
        !ops.dyz_initial) {
        ttsERROR(3, kWho, "Error! no Chinese text analyser\n");
        return -1;
    }
    // These globals tell the member lookup where the archive lies, so they must be set before the
    // directory check and before any engine loads its data.
    etts::tts_handle = fp_res;
    etts::tts_handle_offset = static_cast<long>(pResSec[1].offset);
    etts::tts_handle_len = static_cast<long>(pResSec[1].len);
    if (!etts::archive_directory_readable()) {
        ttsERROR(3, kWho, "Error! the text model's member archive cannot be read\n");
        return -1;
    }
    auto* lib = static_cast<TEXTLIB*>(mem_stack_request_buf(sizeof(TEXTLIB), MEM_TEXT_INIT, p_mem_stack));
    if (!lib) return -1;
    // The cleanup below tells made engines from missing ones by null pointers, so the block has to
    // start as zeros.
    memset(lib, 0, sizeof *lib);
    // The pointer is stored before loading begins, so an engine that fails to load is still found
    // by the cleanup.
    bool ok = (lib->h_TA_Engine = ops.ta_create()) != nullptr && ops.ta_initial(lib->h_TA_Engine, "null", 0) == 1;
    if (ok) {
        lib->h_TN_Engine = new (std::nothrow) TNEngine();
        // The normaliser is given the analyser's handle, so the analyser has to be ready first.
        ok = lib->h_TN_Engine &&
             lib->h_TN_Engine->Initial("null", static_cast<TAEngine*>(lib->h_TA_Engine), 0, version) &&
             poi_user_data_init("poi_user.dat", lib->h_TN_Engine, p_mem_stack) == 0;
    }
    // Once a step has failed, ok stops the remaining engines from being created.
    ok = ok && (lib->h_DYZ_Engine = ops.dyz_create()) != nullptr && ops.dyz_initial(lib->h_DYZ_Engine, "null") == 1;
    ok = ok && (lib->h_PL_Engine = ops.pl_create()) != nullptr &&
         ops.pl_initial(lib->h_PL_Engine, "null", lib->h_TA_Engine, version) == 1;
    // free_engines cannot serve here: it stops at the first missing engine, and after a failed
    // build there may be a gap. Each engine is tested by itself instead.
    if (!ok) {
        ttsERROR(3, kWho, "Error! the Chinese text library cannot be built\n");
        // Take back what was made, in the teardown's order, whatever is missing.
        if (lib->h_TA_Engine) {
            if (ops.ta_engine_free) ops.ta_engine_free(lib->h_TA_Engine);
            if (ops.ta_destroy) ops.ta_destroy(lib->h_TA_Engine);
        }
        if (lib->h_TN_Engine) {
            poi_user_data_uninit(lib->h_TN_Engine, p_mem_stack);
            lib->h_TN_Engine->Free();
            delete lib->h_TN_Engine;
        }
        if (lib->h_DYZ_Engine) {
            if (ops.dyz_free) ops.dyz_free(lib->h_DYZ_Engine);
            if (ops.dyz_destroy) ops.dyz_destroy(lib->h_DYZ_Engine);
        }
        if (lib->h_PL_Engine) {
            if (ops.pl_free) ops.pl_free(lib->h_PL_Engine);
            if (ops.pl_destroy) ops.pl_destroy(lib->h_PL_Engine);
        }
        // Released last, since the block holds the engine pointers used above.
        mem_stack_release_buf(lib, 0, MEM_TEXT_INIT, p_mem_stack);
        return -1;
    }
    *p_handle_textlib = lib;
    return 0;
}

int text_lib_uninitial_chs(TEXTLIB* handle_textlib, tag_mem_stack_array* p_mem_stack) {
    return free_engines(handle_textlib, p_mem_stack);
}

int TextInitialCHS(TEXTLIB* hTextLib, int nDialectIdx, int nPinYinSystemIdx, TTSCONF* pConf, TTEXT** pnTextHandle,
                   TTSRESOURCE* pTTSResource) {
    if (!pnTextHandle || !pTTSResource) return 2;
    *pnTextHandle = nullptr;
    auto* t = static_cast<TTEXT*>(mem_stack_request_buf(sizeof(TTEXT), MEM_TEXT_INIT, pTTSResource->p_mem_stack_arr));
    if (!t) return 2;
    memset(t, 0, sizeof *t);
    // The record borrows the library; freeing the record leaves the engines alone. A null library
    // is accepted here and refused later by the analysis functions.
    t->m_hTextLib = hTextLib;
    t->m_TextSet.m_cReturnIsEnd = 1;
    t->m_TextSet.m_cReadPunc = 0;
    t->m_cDialectIndex = static_cast<char>(nDialectIdx);
    t->m_cPinYinSystemIndex = static_cast<signed char>(nPinYinSystemIdx);
    t->m_pConf = pConf;
    // Points into the resource, which must therefore outlive the text record.
    t->p_time_val = &pTTSResource->m_time_used;
    // Kept so that text_handle_chs_free can return the record to the stack it came from.
    t->p_mem_stack_handle = pTTSResource->p_mem_stack_arr;
    *pnTextHandle = t;
    return 0;
}

int text_handle_chs_free(TTEXT* hText, tag_mem_type type) {
    if (!hText) return 2;
    // The type passed must be the one the record was allocated under. Any release failure is
    // reported as 2.
    return mem_stack_release_buf(hText, 0, type, hText->p_mem_stack_handle) == 0 ? 0 : 2;
}

bool skip_tn_tag(char** parse_tn_segment) {
    if (!parse_tn_segment || !*parse_tn_segment) return false;
    char* p = *parse_tn_segment;
    const char* q = p;
    while (*q == ' ') ++q;
    // Text that does not begin with a tag is left exactly as it was, leading blanks included.
    if (*q != '<') return false;
    bool english = false;
    // Steps over known tags, blanks and orgLen tags in any order until something else appears. For
    // example "<punc=english> hello" moves on to "hello" and returns true, while a pinyin tag
    // stops the loop and stays in the text.
    for (;;) {
        bool skipped = false;
        for (const char* tag : tn_tag_types)
            if (starts(p, tag)) {
                if (tag == tn_tag_types[0]) english = true;
                p += strlen(tag);
                skipped = true;
                break;
            }
        if (skipped) continue;
        if (*p == ' ') {
            ++p;
            continue;
        }
        if (starts(p, "<orgLen=")) {
            char* gt = strchr(p, '>');
            // An orgLen tag that is not closed is left for the next stage.
            if (!gt) break;
            p = gt + 1;
            continue;
        }
        break;
    }
    *parse_tn_segment = p;
    return english;
}

int get_analysis_type(TTS* hTTS, char** org_text) {
    if (!hTTS || !org_text) return -1;
    // Moves the caller's pointer past the leading tags whichever language is chosen in the end.
    bool english = skip_tn_tag(org_text);
    // The English front end hands back whether the rest it left starts in English.
    TTEXT* text = chs_text(hTTS);
    if (text && text->next_is_english) english = true;
    const callback_position_output& pos = hTTS->m_position_output;
    // Types 0 and 2 fix the language whatever the tags say. Type 3 is mixed text: it counts as
    // English, 2, when the text has already been normalised and an English sign was found, and as
    // Chinese, 0, otherwise.
    switch (pos.m_language_type) {
        case 0: return 0;
        case 2: return 2;
        case 3: return pos.m_cur_tn_flag == 0 && english ? 2 : 0;
        default: return -1;
    }
}

void pl_letter_2_quanjiao(etts::Utterance_syllable* pUtt, int nUtt) {
    if (!pUtt) return;
    for (int i = 0; i < nUtt; ++i) {
        // The head record and further syllables of a letter carry no plain letter, so they keep
        // their text.
        const char* q = pl_get_en_quanjiao(pUtt[i].letter);
        if (!q) continue;
        // Clearing the field first leaves the two copied bytes terminated.
        memset(pUtt[i].syllable, 0, sizeof pUtt[i].syllable);
        memcpy(pUtt[i].syllable, q, 2);
    }
}

void MergeUtt(etts::Utterance_syllable* pUtt, const etts::Utterance_syllable* pCopy, int nUtt) {
    if (!pUtt || !pCopy) return;
    // Skips the head. Only the pinyin and its type are taken over, so pauses and other results in
    // pUtt stay; both arrays must match index by index.
    for (int i = 1; i < nUtt; ++i) {
        memcpy(pUtt[i].zhuyin, pCopy[i].zhuyin, sizeof pUtt[i].zhuyin);
        pUtt[i].zyType = pCopy[i].zyType;
    }
}

int TextAnalysis_tn(TTEXT* hText, char* szText, etts::Utterance_syllable** pUtt, int* nUtt, char** ppszNextText) {
    TEXTLIB* lib = lib_of(hText);
    if (!lib || !lib->h_TN_Engine || !szText || !pUtt || !nUtt || !ppszNextText) return -1;
    char copy[kTextBytes] = {};
    // Works on a copy cut at 4095 bytes; the zeroed array supplies the terminator.
    memcpy(copy, szText, strnlen(szText, kTextBytes - 1));
    int n = 0;
    *pUtt = lib->h_TN_Engine->get_engine_utt(copy, ppszNextText, n);
    *nUtt = n;
    // Null with a count of 0 means a sentence with nothing to speak, which is success. Null with
    // any other count is a failure.
    if (!*pUtt) return n == 0 ? 0 : -1;
    // The value -1 means no prediction was made. Otherwise the length is in characters and the
    // byte number is reported as twice that, so 5 characters give 10.
    if (g_position_output && g_position_output->m_cur_seg_text_len != -1) {
        int len = g_position_output->m_cur_seg_text_len;
        zq_tts_callback_set_sent_text_byte_num(2 * len, len);
    }
    return 0;
}

int TextAnalysis_base_viterbi_segword(TTEXT* hText, etts::Utterance_syllable* pUtt, int* nUtt) {
    TEXTLIB* lib = lib_of(hText);
    const etts_analyser_ops& ops = etts_analyser();
    if (!lib || !pUtt || !nUtt || !ops.ta_process_utt || !ops.pl_process_utt || !ops.dyz_process_utt) return -1;
    // Analysis runs on the records as the normaliser left them; the letters are swapped for
    // full-width ones afterwards, just before the PL step.
    if (ops.ta_process_utt(lib->h_TA_Engine, pUtt, *nUtt, 2) != 1) return -1;
    pl_letter_2_quanjiao(pUtt, *nUtt);
    if (ops.pl_process_utt(lib->h_PL_Engine, pUtt, *nUtt) != 1) return -1;
    int type = hText->m_pConf ? hText->m_pConf->m_nOnlyDuoYinZi : 0;
    // The count goes in by address, so this step can change it, and the caller converts with the
    // value that comes back.
    if (ops.dyz_process_utt(lib->h_DYZ_Engine, pUtt, nUtt, type, 0) != 1) return -1;
    return 0;
}

int TextAnalysis_base_crf_segword(TTEXT* hText, etts::Utterance_syllable* pUtt, int* nUtt) {
    TEXTLIB* lib = lib_of(hText);
    const etts_analyser_ops& ops = etts_analyser();
    if (!lib || !pUtt || !nUtt || *nUtt <= 0 || !ops.ta_process_utt || !ops.pl_process_utt || !ops.dyz_process_utt)
        return -1;
    const int n = *nUtt;
    // The records are analysed twice, once in this copy with mode 1 and once in the original with
    // mode 0. The DYZ step then works out pinyin on the copy, and MergeUtt carries it over to the
    // original.
    auto* copy = static_cast<etts::Utterance_syllable*>(
        etts::MemPool_tts::Alloc1d(n, static_cast<int>(sizeof(etts::Utterance_syllable)), 1));
    if (!copy) return -1;
    // Taken before any engine touches pUtt, so both analyses start from the same records.
    memcpy(copy, pUtt, sizeof(etts::Utterance_syllable) * static_cast<size_t>(n));
    int n_copy = n;
    int type = hText->m_pConf ? hText->m_pConf->m_nOnlyDuoYinZi : 0;
    bool ok = ops.ta_process_utt(lib->h_TA_Engine, copy, n, 1) == 1 && ops.ta_process_utt(lib->h_TA_Engine, pUtt, n, 0) == 1;
    if (ok) {
        pl_letter_2_quanjiao(copy, n);
        pl_letter_2_quanjiao(pUtt, n);
        ok = ops.pl_process_utt(lib->h_PL_Engine, copy, n) == 1 && ops.pl_process_utt(lib->h_PL_Engine, pUtt, n) == 1;
    }
    // If this step changed the number of records, indexes would no longer match and the merge
    // would mix up syllables, so that counts as failure.
    ok = ok && ops.dyz_process_utt(lib->h_DYZ_Engine, copy, &n_copy, type, 2) == 1 && n_copy == n;
    if (ok) MergeUtt(pUtt, copy, n);
    // Freed before the result is tested, so that success and failure both give it back.
    etts::MemPool_tts::Free1d(copy, 1);
    if (!ok) return -1;
    // Runs on the merged records and may change the caller's count; the text record can switch it
    // off.
    if (!hText->skip_erhua_proc && ops.dyz_process_utt(lib->h_DYZ_Engine, pUtt, nUtt, type, 1) != 1) return -1;
    return 0;
}

int zq_tts_session_TextAnalysisCHS(TTEXT* hText, char* szText, TUTTERANCE* pUtt, char** ppszNextText) {
    TEXTLIB* lib = lib_of(hText);
    if (!lib || !szText || !pUtt || !ppszNextText) return -1;
    *ppszNextText = nullptr;
    etts::Utterance_syllable* recs = nullptr;
    int n = 0;
    if (TextAnalysis_tn(hText, szText, &recs, &n, ppszNextText) != 0) return -1;
    // The utterance is left untouched, and the call still succeeds so that the caller can go on to
    // the next text.
    if (!recs) return 0;  // nothing to say in this sentence
    const etts_analyser_ops& ops = etts_analyser();
    // The word segmentation method follows the model the analyser holds; without a way to ask, the
    // Viterbi path is taken.
    bool crf = ops.is_ta_exist_crf_model && ops.is_ta_exist_crf_model(lib->h_TA_Engine) == 1;
    int rc = crf ? TextAnalysis_base_crf_segword(hText, recs, &n) : TextAnalysis_base_viterbi_segword(hText, recs, &n);
    // Convert must succeed before Phoneme works on the utterance; either failure becomes -1.
    if (rc == 0 && (Convert(hText, pUtt, recs, n) != 0 || Phoneme(hText, pUtt) != 0)) rc = -1;
    // The records belong to this function from here on and are freed whether or not the steps
    // above succeeded.
    etts::MemPool_tts::Free1d(recs, 1);
    return rc == 0 ? 0 : -1;
}

int zq_tts_session_TextAnalysis(TTS* hTTS, char* szText, TUTTERANCE* pUtt, char** ppszNextText) {
    if (!hTTS || !szText || !pUtt || !ppszNextText) return 2;
    callback_position_output& pos = hTTS->m_position_output;
    // A flag of 1 means the text is still raw. It is normalised whole, once, and the sentences
    // that follow are cut from the result.
    if (pos.m_cur_tn_flag == 1) {
        TEXTLIB* lib = lib_of(chs_text(hTTS));
        if (!lib || !lib->h_TN_Engine) {
            ttsERROR(8, "zq_tts_session_TextAnalysis", "Error! no text normaliser\n");
            return 8;
        }
        char out[kTextBytes] = {};
        // Text too dense for the normaliser's output is refused with 7: the caller cuts it
        // into shorter pieces and tries again.
        if (!lib->h_TN_Engine->engine_parse_txt(szText, out))
            return lib->h_TN_Engine->output_full() ? TTS_ERR_TOO_MANY_TEXT : TTS_ERR_RUN_TIME;
        // Cleared only after success, so a retry with a shorter piece is normalised again.
        pos.m_cur_tn_flag = 0;
        // A new text must not inherit the language left over from the last sentence of the
        // previous one.
        if (chs_text(hTTS)) chs_text(hTTS)->next_is_english = false;
        // The caller's text is the engine's current-text buffer of kCurTextBytes.
        static_assert(kTextBytes <= kCurTextBytes, "the normalised text fits the current text");
        // The result overwrites the caller's buffer and can be longer than the input, so that
        // buffer needs the full size asserted above.
        size_t n = strnlen(out, kTextBytes - 1);
        memcpy(szText, out, n);
        szText[n] = '\0';
    }
    char* text = szText;
    // Has to follow normalisation, which can write the tags examined here and clears the flag that
    // mixed text depends on.
    int type = get_analysis_type(hTTS, &text);
    // A type of -1 reaches neither analyser: the last branch sets the next text to the end of the
    // string, so the rest is skipped without an error.
    pos.m_cur_sent_language_type = type;
    int rc = 0;
    bool next_english = false;
    if (type == 0) {
        rc = zq_tts_session_TextAnalysisCHS(chs_text(hTTS), text, pUtt, ppszNextText);
    } else if (type == 2) {
        const etts_stage_ops& st = etts_stages();
        rc = st.text_analysis_eng ? st.text_analysis_eng(hTTS->m_hText[2], text, pUtt, ppszNextText, &next_english)
                                  : 2;
    } else {
        *ppszNextText = text + strlen(text);
    }
    // Carries the English front end's hint to the next call; a Chinese sentence or a failure
    // resets it.
    if (chs_text(hTTS)) chs_text(hTTS)->next_is_english = rc == 0 && next_english;
    if (rc != 0) {
        ttsERROR(8, "zq_tts_session_TextAnalysis", "Error! the %s sentence cannot be analysed (%d)\n",
                 type == 2 ? "English" : "Chinese", rc);
        return 2;
    }
    // A sentence that produced no phones or no content has nowhere to record its language.
    if (pUtt->m_pPhone && pUtt->m_pSentence && pUtt->m_pSentence->m_Content.m_pSenContent)
        pUtt->m_pSentence->m_Content.m_pSenContent->m_cLanguageType = type;
    return 0;
}

// Fills in this stage's own entries and leaves the others as they are. The English analyser is
// reached through the same table, so text_analysis serves both languages.
void tts_tn_fill_stages(etts_stage_ops& ops) {
    ops.text_lib_initial_chs = stage_lib_init;
    ops.text_lib_uninitial_chs = stage_lib_uninit;
    ops.text_initial_chs = stage_text_init;
    ops.text_handle_chs_free = stage_text_free;
    ops.text_set_sp_mode = stage_sp_mode;
    ops.ta_engine_del_dict = stage_del_dict;
    ops.ta_engine_add_dict = stage_add_dict;
    ops.text_analysis = zq_tts_session_TextAnalysis;
}
