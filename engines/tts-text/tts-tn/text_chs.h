#pragma once
// The Chinese text library of the engine (analyser, normaliser, polyphone and break engines
// made from the text model's member archive, with the optional place-name list), the
// per-engine Chinese text record, and the analysis of one sentence at a time for the session
// loop: the segment is normalised once, then each sentence goes to the Chinese path or to the
// English front end.
#include <cstdio>

#include "tts_engine.h"
#include "tts_text.h"
#include "utterance_syllable.h"

class TNEngine;

struct TEXTLIB {
    float m_fIphAlpha;
    float m_fIphBeta;
    float m_fPphAlpha;
    float m_fPphBeta;
    char m_b_crf_pl_model;
    void* h_TA_Engine;   // the analyser, through the analyser services
    TNEngine* h_TN_Engine;
    void* h_DYZ_Engine;  // the polyphone engine
    void* h_PL_Engine;   // the prosodic-break engine
};

// The normaliser's inline tags that may lead a sentence, in the order they are tried.
extern const char* const tn_tag_types[7];
// The GBK full-width capitals A to Z.
extern const char* const g_en_quanjiao[26];

int text_lib_initial_chs(FILE* fp_res, TTS_RES_SEC* pResSec, int nSecCount, tag_mem_stack_array* p_mem_stack,
                         TEXTLIB** p_handle_textlib);
int text_lib_uninitial_chs(TEXTLIB* handle_textlib, tag_mem_stack_array* p_mem_stack);
int poi_user_data_init(const char* data_file_name, TNEngine* tn_engine, tag_mem_stack_array* p_mem_stack);
int poi_user_data_uninit(TNEngine* tn_engine, tag_mem_stack_array* p_mem_stack);
int TextInitialCHS(TEXTLIB* hTextLib, int nDialectIdx, int nPinYinSystemIdx, TTSCONF* pConf, TTEXT** pnTextHandle,
                   TTSRESOURCE* pTTSResource);
int text_handle_chs_free(TTEXT* hText, tag_mem_type type);

// Next sentence of szText into pUtt, the rest through ppszNextText: 0, 2 (bad argument or a
// failing front end) or 8 (the normaliser failed).
int zq_tts_session_TextAnalysis(TTS* hTTS, char* szText, TUTTERANCE* pUtt, char** ppszNextText);
// The Chinese path: 0 (also with nothing to say), or -1.
int zq_tts_session_TextAnalysisCHS(TTEXT* hText, char* szText, TUTTERANCE* pUtt, char** ppszNextText);
// 0 Chinese, 2 English, -1 for an unknown language set; moves *org_text past leading tags.
int get_analysis_type(TTS* hTTS, char** org_text);
// Moves the text past leading tags and blanks; true when one of them was "<punc=english>".
bool skip_tn_tag(char** parse_tn_segment);

int TextAnalysis_tn(TTEXT* hText, char* szText, etts::Utterance_syllable** pUtt, int* nUtt, char** ppszNextText);
int TextAnalysis_base_crf_segword(TTEXT* hText, etts::Utterance_syllable* pUtt, int* nUtt);
int TextAnalysis_base_viterbi_segword(TTEXT* hText, etts::Utterance_syllable* pUtt, int* nUtt);
void MergeUtt(etts::Utterance_syllable* pUtt, const etts::Utterance_syllable* pCopy, int nUtt);
void pl_letter_2_quanjiao(etts::Utterance_syllable* pUtt, int nUtt);
// The full-width capital of an ASCII letter of either case, or null.
const char* pl_get_en_quanjiao(char cLetter);

// Sets the Chinese text entries of ops (the library, the record, the sentence analysis);
// the other entries are left as they are.
void tts_tn_fill_stages(etts_stage_ops& ops);
