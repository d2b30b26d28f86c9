#pragma once
// The decision-tree (HTS) voice of one language as loaded from a speech-model data file: the
// model set with its PDF sections and codebooks, the question set and the context-clustering
// trees, and the voice parameters. All memory comes from one memory-stack pool and goes with it.
#include <cstdint>
#include <cstdio>

#include "data_version.h"
#include "mem_stack.h"
#include "tts_engine.h"
#include "utterance.h"

// Voice load results besides 0: 1 no memory or an unreadable tree, PDF or question section;
// 12 a missing or damaged section; 21 a tree search that left its tree; 1002 a voice that
// failed to load.
constexpr int kHtsNoMemory = 1;
constexpr int kHtsBadVoice = 12;
constexpr int kHtsNoLeaf = 21;
constexpr int kHtsVoiceFailed = 1002;

constexpr int kHtsMaxState = 7;
constexpr int kHtsMaxSections = 39;
constexpr int kHtsMaxPattern = 349;
// Vector sizes beyond any voice's, so that no lookup sizes its vectors from a damaged count.
constexpr int kHtsMaxVectorSize = 1024;

enum DATA_SEC_TYPE {
    HTS_MODEL_DUR_PDF = 1,
    HTS_MODEL_LF0_PDF = 2,
    HTS_MODEL_SPEC_PDF = 3,
    HTS_MODEL_MODELSET = 4,
    HTS_MODEL_QUESINF = 5,
    HTS_MODEL_DUR_TREE = 6,
    HTS_MODEL_LF0_TREE_S2 = 7,   // ... state 8 at 13
    HTS_MODEL_SPEC_TREE_S2 = 14,  // ... state 8 at 20
    HTS_MODEL_PDUR_PDF = 21,
    HTS_MODEL_PDUR_TREE = 22,
    HTS_MODEL_GV_LF0_PDF = 23,
    HTS_MODEL_GV_SPEC_PDF = 24,
    HTS_MODEL_GV_LF0_TREE = 25,
    HTS_MODEL_GV_SPEC_TREE = 26,
    HTS_MODEL_GV_SWITCH_TREE = 27,
    Aperiodicity_Data = 28,
    PeriodicSpectrum_Data = 29,
    HTS_MODEL_BAP_PDF = 30,
    HTS_MODEL_BAP_TREE_S2 = 31,  // ... state 8 at 37
    HTS_MODEL_GV_BAP_PDF = 38,
    HTS_MODEL_GV_BAP_TREE = 39,
};

// Tree kinds; LF0, MCP and BAP have one tree per HMM state.
enum HTS_Mtype { DUR = 0, LF0 = 1, MCP = 2, GV_LF0 = 3, GV_MCP = 4, GV_SWITCH = 5, BAP = 6, GV_BAP = 7 };
constexpr int kHtsTreeKinds = 8;

struct DATA_SECTION {
    uint32_t pos_byte;  // absolute file position once loaded
    uint32_t len_byte;
    uint32_t data_section_type;
    uint16_t reserved;
};

struct DATA_SECTION_LIST {
    uint16_t size;
    DATA_SECTION data_sec[kHtsMaxSections];
};

// The fixed layout's position list (160 bytes in the file).
struct HTSFILELIST {
    int32_t m_nPosDURPDF, m_nLenDURPDF;
    int32_t m_nPosLF0PDF, m_nLenLF0PDF;
    int32_t m_nPosLSPPDF, m_nLenLSPPDF;
    int32_t m_nPosMODELSET, m_nLenMODELSET;
    int32_t m_nPosQUESINF, m_nLenQUESINF;
    int32_t m_nPosArray[15];
    int32_t m_nLenArray[15];
};
static_assert(sizeof(HTSFILELIST) == 160, "HTSFILELIST keeps its file layout");

// The voice parameter block (64 bytes in the file).
struct AUDIOLIBHEAD {
    int32_t m_nSampleRate;
    int32_t m_nFrameShift;
    float m_fDefaultSpeed;
    float m_fDefaultVolume;
    float m_fDefaultBforeSp;
    float m_fDefaultSpRatio;
    int32_t m_nSpectrumType;
    int32_t m_nPinYinSystemIdx;
    char szAudLibDes[20];
    float alpha;
    int32_t logGain;
    float c_gamma;
};
static_assert(sizeof(AUDIOLIBHEAD) == 64, "AUDIOLIBHEAD keeps its file layout");

union DATA_LIST {
    DATA_SECTION_LIST m_sectionList;
    HTSFILELIST* m_pFileList;
};

// One product-quantised codebook set: D dimensions in D / L sub-spaces of L dimensions, C
// codewords each. Centre element (i * C + c) * L + p.
struct _ClusterModel {
    uint8_t ORG_FEATURE_DIM;
    uint8_t SUBSPACE_SIZE;
    uint8_t STREAM_NUM;
    uint16_t m_nPDFNum;
    uint16_t GAUSSIAN_CB_SIZE;
    uint8_t* subSpaceIndex;
    uint16_t subSpaceIndex_num;
    uint8_t* subSpaceDim;
    uint16_t subSpaceDim_num;
    float* pSubSpaceCenter_mean;
    uint32_t pSubSpaceCenter_mean_num;
    float* pSubSpaceCenter_var;
    uint32_t pSubSpaceCenter_var_num;
    uint16_t tree_pdf_num[kHtsMaxState];
};

struct _ModelSet {
    int32_t m_nState;
    int32_t m_nLF0Stream;
    int32_t m_nLspVsize;
    FILE* m_pModelsetFile;
    int32_t* m_pLF0PDF;
    int32_t* m_pLspPDF;
    int32_t m_nDurPDF;
    FILE* m_pFileModel[8];
    uint8_t* m_pDurPDFBuffer;
    uint8_t* m_pLF0PDFBuffer;
    uint8_t* m_pLspPDFBuffer;
    uint8_t* m_pLspPDFBufferCur;
    uint8_t* m_pGVLF0PDFBuffer;
    uint8_t* m_pGVLspPDFBuffer;
    int32_t m_nPosLSPPDF;
    int32_t m_nFlags;
    bool m_bExistDurVari;
    bool exist_pho_dur_dis;
    bool m_bExistsGV;
    bool m_bSpecCovTying;
    bool m_bLf0CovTying;
    bool m_bSpecCluster;
    bool m_bLf0Cluster;
    bool m_bMixExcit;
    void* m_pDurCRFModel;
    void* m_pDurTreeInfo;
    float* m_pSpecCovTying;
    float* m_pLf0CovTying;
    _ClusterModel* m_pSpecClusterData;
    _ClusterModel* m_pLf0ClusterData;
    int32_t m_nBapVsize;
    int32_t* m_pBapPDF;
    uint8_t* m_pBapPDFBuffer;
    uint8_t* m_pGVBapPDFBuffer;
    bool m_bBap;
    bool m_bBapCovTying;
    bool m_bBapCluster;
    float* m_pBapCovTying;
    _ClusterModel* m_pBapClusterData;
    // Byte lengths of the PDF sections, so that every lookup stays inside its section.
    uint32_t m_nDurPDFLen, m_nLF0PDFLen, m_nLspPDFLen, m_nBapPDFLen;
    uint32_t m_nGVLF0PDFLen, m_nGVLspPDFLen, m_nGVBapPDFLen;
};

struct _Pattern {
    char* m_pPattern;
    _Pattern* m_pNext;
};

// Patterns that all test one label field, between m_pQstart and m_pQend; m_pTail is the
// empty node that ends every walk.
struct _Question {
    _Pattern* m_pHead;
    _Pattern* m_pTail;
    char m_pQstart[5];
    char m_pQend[5];
};

struct _TreeSet {
    FILE* m_pFileQues;
    char* m_pQuesBuffer;
    FILE* m_pFileTree[kHtsTreeKinds];
    int32_t m_pTrees[kHtsTreeKinds];
    int16_t* m_pTreeBuffer[kHtsTreeKinds][kHtsMaxState];
    int32_t m_pNodeNum[kHtsTreeKinds][kHtsMaxState];
    int16_t m_nQuesNum;
    _Question** m_pTreeNodes;
};

enum Hts_Sp_Mode { HTS_SP1_SP2_MODE = 0, HTS_SP1_MODE = 1, HTS_NOSP_MODE = 2 };

struct HTSLIB {
    VER_DEF m_verModel;
    int16_t m_sLF0StDeNumber;
    int16_t m_sLSPStDeNumber;
    int16_t m_sBAPStDeNumber;
    _ModelSet m_ModelSet;
    _TreeSet m_TreeSet;
    int32_t m_nSampleRate;
    int32_t m_nFrameShift;
    float m_fDefaultSpeed;
    float m_fDefaultVolume;
    float m_fDefaultPhoRatioBeforeSp;
    float m_fDefaultSpRatio;
    int32_t m_nSpectrumType;
    int32_t m_nPinYinSystemIdx;
    float m_fAlpha;
    float m_c_gamma;
    int32_t m_nLogGain;
    char szAudLibDes[32];
    FILE* m_pResFile;
    DATA_LIST m_listData;
    int32_t m_nSpMode;
    // The resource section the voice was read from, which every section must lie inside.
    uint32_t m_nResStart;
    uint32_t m_nResLen;
};

// Work record of a spectrum or aperiodicity lookup.
struct MCPIndex {
    int32_t m_nPDFIdx;  // 1-based
    uint8_t* m_pLspPDFBufferCur;
    TSTATECONTENT* m_pTmpModel;
};

// The back end's handle of one voice; the lookups take their vectors from its memory stack.
struct THTS {
    HTSLIB* m_hHtsLib;
    char m_cLangIndex;
    char m_cAudLibIndex;
    float m_fSpeedRatio;
    float m_fPitchRatio;
    float m_fVolumeRatio;
    float m_fSilDurRatio;
    int32_t m_nSpecialEff;
    TTSCONF* m_pConf;
    tag_mem_stack_array* p_mem_stack_handle;
    engine_control* p_engine_control;
    time_used* p_time_used;
    callback_wav_output* p_wav_output;
    int32_t m_init_zqvocoder_flag;
    bool b_open_voice_data_mode;
};

// Voice library (loading).
int hts_lib_initial_fromfile(FILE* file, TTS_RES_SEC* sections, int section_count, TTSRESOURCE* resource,
                             tag_mem_stack_array* mem_stack, int mem_type);
int basic_hts_lib_initial_fp(FILE* file, uint32_t offset, uint32_t len, HTSLIB** slot,
                             tag_mem_stack_array* mem_stack, int mem_type);
int load_hts_lib_zq(HTSLIB* lib, FILE* file, tag_mem_stack_array* mem_stack, int mem_type, uint32_t start);
int load_hts_lib_fixed(HTSLIB* lib, FILE* file, tag_mem_stack_array* mem_stack, int mem_type, uint32_t start);
int load_tree(HTSLIB* lib, FILE* file, int kind, tag_mem_stack_array* mem_stack, int mem_type);
int load_ques(HTSLIB* lib, FILE* file, tag_mem_stack_array* mem_stack, int mem_type);
int load_pdf(HTSLIB* lib, FILE* file, int type, tag_mem_stack_array* mem_stack, int mem_type);
int expand_tree_nodes(_TreeSet* tree_set, tag_mem_stack_array* mem_stack, int mem_type);
DATA_SECTION* get_data_sec(DATA_SECTION_LIST* list, int type);
void HtsLibFree(TTSRESOURCE* resource);
void BasicHtsLibFree(HTSLIB* voice);

// Model set, questions, trees and lookups.
int load_model_set(_ModelSet* model_set, HTSLIB* voice, tag_mem_stack_array* mem_stack, int mem_type);
_ClusterModel* load_cluster_model(_ModelSet* model_set, FILE* file, int dim, int mem_type,
                                  tag_mem_stack_array* mem_stack);
void InitModelSet(_ModelSet* model_set);
void InitTreeSet(_TreeSet* tree_set);
int load_questions_buffer(const char* text, int position, _Question* question, tag_mem_stack_array* mem_stack,
                          int mem_type);
int QMatch(const char* label, const _Question* question);
int SearchExpandedTree(const char* label, _Question** questions, const int16_t* nodes, int node_count, int* leaf);
void GetDurPointer(const _ModelSet* model_set, int pdf, const float** means, const float** variances);
void GetDurMeanVar(const _ModelSet* model_set, int pdf, int s, float* mean, float* variance);
int FindDurPDF_buffer(TSTATECONTENT* state, const _ModelSet* model_set, float rho, float* remainder);
int FindLF0PDF_buffer(int s, TSTATECONTENT* state, const _ModelSet* model_set, float uv_threshold);
int FindMcpPDF_buffer(int s, const _ModelSet* model_set, MCPIndex* index, THTS* hts);
int FindBapPDF_buffer(int s, const _ModelSet* model_set, MCPIndex* index, THTS* hts);
int FindGVLf0PDF_buffer(const _ModelSet* model_set, TSENCONTENT* sentence, THTS* hts);
int FindGVLspPDF_buffer(const _ModelSet* model_set, TSENCONTENT* sentence, THTS* hts);
int FindGVBapPDF_buffer(const _ModelSet* model_set, TSENCONTENT* sentence, THTS* hts);
int GetBapVSize(int sample_rate);
const float* GetStateBapMean(const char* phone, int state);
const float* GetStateBapVar(const char* phone, int state);

// Record sizes in bytes of one PDF of a state section (0 when the form cannot be read).
uint32_t hts_lf0_record_size(const _ModelSet* model_set);
uint32_t hts_vector_record_size(int vsize, bool cluster, const _ClusterModel* codebook, bool tied);
