#pragma once
// The English resource library: the read-only data every English session shares (lexicon,
// letter-to-sound rules, part-of-speech model with its tag bigrams, CRF phrase-break model and
// G2P model), copied from the English text section of a text-model file when it is loaded.
#include <cstdint>
#include <cstdio>

#include "data_version.h"
#include "g2p_model.h"
#include "mem_stack.h"

namespace etts {

struct FILELIST {
    int32_t pPostion[216];
    char pName[215][5];
    uint8_t pSeperateNumber[37];
    char pLengthArray[36];
};
static_assert(sizeof(FILELIST) == 2012, "FILELIST keeps its file layout");

struct ME_t {
    double* fvs;
    int size;
    char* buf;
    FILELIST m_pFileList;
    int nFileListNumber;
    int nFeatureNumber;
};
typedef ME_t ME_model;

struct MePosTagModel {
    int32_t* m_pBigram;
    THANDLE m_nMePosModel;
};
typedef MePosTagModel MePosTagModel_def;

struct ENGLISHTEXTLIBHANDLE {
    THANDLE m_hLexicon;
    int m_hNormRules;  // number of letter-to-sound rules
    THANDLE m_hPosBigram;
    THANDLE m_hPosMeModel;
    THANDLE m_hPoslexicon;
    THANDLE m_hLts;
    THANDLE m_hMEPphrase;
    THANDLE m_hCrfPhrase;
    THANDLE m_hEnTextRes;
    int m_ng_RulesNum;
    THANDLE m_hG2PModel;
};

constexpr int kPosTagCount = 39;
constexpr int kBigramValues = (kPosTagCount + 1) * (kPosTagCount + 1) + kPosTagCount;
constexpr int kPosFileListNumber = 65;
constexpr int kPosFeatureNumber = 8;

// Where each model lies in a combined English resource block: byte position and length.
struct ENTEXTRES {
    uint32_t m_hLexiconPosition;
    uint32_t m_hLexiconLength;
    uint32_t m_hPosMEPosition;
    uint32_t m_hPosMELength;
    uint32_t m_hBiagramPosition;
    uint32_t m_hBiagramLength;
    uint32_t m_hPhraseLenPosition;
    uint32_t m_hPhraseLenLength;
    uint32_t m_hLTSPosition;
    uint32_t m_hLTSLength;
};

// Loads the library from the open file and its section table (count entries; the English text
// section is entry 10): 0 with *p_handle_textlib set; -1 when the data version cannot be read;
// 1 when the handle cannot be had; 22 when the section or a member cannot be loaded, with
// nothing left loaded.
int text_lib_initial_eng(FILE* fp_res, TTS_RES_SEC* pResSec, int count, tag_mem_stack_array* p_mem_stack,
                         THANDLE* p_handle_textlib);
// -1 for a null handle, else 0.
int text_lib_uninitial_eng(THANDLE handle_textlib);
int get_text_data_version(FILE* fp);

// Member loaders: 0, 12 when the member is missing or too short, 1 when storage runs out.
int me_postag_initial(const char* file_name, THANDLE* nMePosHandle);
int me_bigram_initial(const char* file_name, THANDLE* nMePosHandle);
int me_postag_free(THANDLE handle);
// The maximum-entropy phrase model (an ME_t of 36 templates and 215 lists) from the phrase
// region of a combined resource block, in MEM_TEXT_ENG_INIT: 0 with *nMePhraseHandle set; 1 when
// storage runs out; 12 for a missing argument or a region too short or whose lists run outside it.
int me_phrase_initial(const char* res_data, ENTEXTRES* tEnTextRes, THANDLE* nMePhraseHandle);
// Releases the model's copy and the model; 0.
int me_phrase_free(THANDLE handle);
// 12 also when the model cannot be read.
int crf_phrase_initial(const char* file_name, THANDLE* nCrfPhraseHandle);
int crf_phrase_free(THANDLE handle);

}  // namespace etts
