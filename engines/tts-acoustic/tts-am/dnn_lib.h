#pragma once
// The LSTM voice of one language as loaded from a speech-model data file: the voice head, the
// acoustic and duration networks (run by the synthesis network runtime) and the two lookup
// tables some feature sets need. Records come from the memory stack; only the network objects
// are released explicitly.
#include <cstdint>
#include <cstdio>

#include "data_version.h"
#include "label_ex.h"
#include "mem_stack.h"
#include "tts_engine.h"

constexpr int kDnnVoiceFailed = 1002;
constexpr int kDnnHeadSize = 676;
constexpr int kDnnSectionHead = 680;  // version bytes and head
constexpr int kDnnMaxState = 7;
constexpr int kDnnBapOrder = 21;

constexpr const char* kCharDictFile = "corpus.1-8.clean.char.unk.letr.punc.dict";
constexpr const char* kCharVecFile = "vectors_64dim_cbow_char_unk_punc_letr.feat";

struct DNNLIBHEAD {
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
    int32_t dnn_spec_lf0_data_size;
    int32_t dnn_dur_data_size;
    int32_t pho_acous_data_size;
    int32_t dur_feas_type;
    int32_t dur_output_type;
    int32_t dur_batchSize;
    int32_t dur_assit_paras;
    int32_t spec_lf0_feas_type;
    int32_t spec_lf0_unit_type;
    int32_t spec_lf0_output_type;
    int32_t spec_lf0_batchSize;
    int32_t spec_lf0_assit_paras;
    uint8_t m_nState;
    uint8_t reserved;
    uint16_t spec_order;
    char szAudLibDes[512];
    int32_t sp_mode;
    int32_t rev[16];
};
static_assert(sizeof(DNNLIBHEAD) == kDnnHeadSize, "DNNLIBHEAD keeps its file layout");

struct DurScores;

struct NNET_Engine {
    int32_t dur_input_dim;
    int32_t dur_output_dim;
    int32_t dur_batchSize;
    Feas_Type dur_feas_type;
    int32_t dur_output_type;
    int32_t dur_assit_paras;
    void* dur_lstm_scoreW;
    void* dur_lstm_scoreNN;
    // The duration network's last rows and scores: the decision-tree pass and the LSTM pass of
    // one sentence ask for the same rows, and the network is scored once (owned, heap).
    DurScores* dur_last;
    int32_t spec_lf0_input_dim;
    int32_t spec_lf0_output_dim;
    int32_t spec_lf0_batchSize;
    Feas_Type spec_lf0_feas_type;
    Unit_Type spec_lf0_unit_type;
    int32_t spec_lf0_output_type;
    int32_t spec_lf0_assit_paras;
    void* spec_lf0_lstm_scoreW;
    void* spec_lf0_lstm_scoreNN;
    PHO_ACOUS_DICT pho_acous_dict;
    CHAR_VEC_DICT char_vec_dict;
};

struct DNNLIB {
    VER_DEF m_verModel;
    DNNLIBHEAD head;
    NNET_Engine* m_pNNetEngine;
};

struct TDNN {
    DNNLIB* m_hDnnLib;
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
    char b_open_voice_data_mode;
};

// Loads section 7 into m_hDnnLibArr[0][0] and section 8 into [2][0]. The character-vector
// files are looked for in dir (the folder of the speech data file; the working directory
// when null or empty). 0 when a voice was loaded, 5 when neither section is present, 1002 for
// no resource record or a failed load (that slot stays empty).
int DnnLibInitial_fromfile(FILE* file, TTS_RES_SEC* sections, int section_count, TTSRESOURCE* resource,
                           tag_mem_stack_array* mem_stack, const char* dir = nullptr);
// 0, or 1 when the record cannot be obtained or the load fails.
int BasicDnnLibInitial_fp(FILE* file, uint32_t offset, uint32_t len, DNNLIB** slot, tag_mem_stack_array* mem_stack,
                          const char* dir = nullptr);
// 1 on success, 0 on failure (a section too short for its stored sizes, a name length above 8,
// no phones or acoustic values, a state count of 0 or above 7, a network the runtime cannot
// read or whose output width differs from the layout's, an incomplete dictionary or character
// vectors).
int load_dnn_data(FILE* file, uint32_t offset, uint32_t len, DNNLIB* lib, tag_mem_stack_array* mem_stack,
                  const char* dir = nullptr);
// Reads at most size bytes from the file's position. 1, or 0.
int load_pho_acous_data(FILE* file, uint32_t size, PHO_ACOUS_DICT* dict, tag_mem_stack_array* mem_stack);
int load_char_vec_data(const char* dict_path, const char* vec_path, CHAR_VEC_DICT* dict,
                       tag_mem_stack_array* mem_stack);
void LogDnnLib(DNNLIB* lib);
void DnnLibFree(TTSRESOURCE* resource);
void BasicDnnLibFree(DNNLIB* lib);
void close_nnet_engine(NNET_Engine* engine);
int BasicDnnInitial(TTSRESOURCE* resource, DNNLIB* lib, int lang, int voice, TDNN** out);
void basic_dnn_free(TDNN* handle, tag_mem_stack_array* mem_stack);

// Output widths of the layouts; -1 when an auxiliary count makes the width overflow.
// Scores count rows of dim floats into count output rows: a network that splices context
// frames is given (context - 1) / 2 copies of the first row before them and context / 2 of the
// last after them, so every row is the centre of one window. The scoring call's result.
int dnn_score_rows(void* net, const float* rows, int count, int dim, float* out);

int get_dur_output_dim(int type, int aux);
int get_spec_lf0_output_dim(int type, int aux, int order, int bap);

// The packaging tools' section writer: 1, or 0.
int save_dnn_data(const VER_DEF* ver, const DNNLIBHEAD* head, const char* spec_lf0_path, const char* dur_path,
                  const char* dict_path, const char* out_path);
int merge_bin_fn(const char* path, FILE* out);
