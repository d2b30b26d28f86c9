#pragma once
// Maximum-likelihood parameter generation: per-state Gaussian statistics of one block turned
// into smooth frame trajectories under static and dynamic-feature constraints (band form of
// width 3), with an optional one-step global-variance correction. Vectors and matrices are
// addressed from 1 between the calls, as the generator's users index them.
#include "hts_lib.h"
#include "hts_vocoder.h"
#include "mem_stack.h"
#include "utterance.h"

enum { STREAM_SPEC = 0, STREAM_LF0 = 1, STREAM_BAP = 2 };

struct DWin {
    int m_nNumber;       // windows: 3
    void* m_pFile;       // not used
    int** m_pWidth;      // per window: left and right offset
    float** m_pCoef;     // per window: coefficients addressed from its centre
    int m_nMaxWidth[2];  // smallest left, largest right offset
    int m_nMmaxL;        // the larger of the two in size: 1
};

struct SMatrices {
    float** m_pMseq;   // per frame: mean vector
    float** m_pIvseq;  // per frame: precision vector
    float* m_pG;
    float** WUW;
    float* WUM;
};

struct PStream {
    int m_nVectorSize;  // windows x static order
    int m_nOrder;       // static order M
    int T;              // frames
    int m_nTotalStateNum;
    int* T_idx;
    int* T_nobound;
    int m_nWidth;  // band width of W'UW
    DWin m_dDW;
    float** m_pParmVector;  // T x M trajectory
    SMatrices m_pMatix;
    float* gv_buff;
    float* gv_mean;
    float* gv_vari;
    float gv_weight;
    int* gv_switch;
    int gv_length;
    int do_gv;
    tag_mem_stack_array* p_handle;
};

// 0, or 1 after "Error! Malloc failed!\n".
int InitDWin(PStream* stream, tag_mem_stack_array* stack);
void FreeDWin(PStream* stream, tag_mem_stack_array* stack);
// Work memory of a stream of the class; T, sizes and windows set before. 0, or 1.
int InitPStream(PStream* stream, globalP* params, tag_mem_stack_array* stack, int stream_class);
void FreePStream_before_vocoder(PStream* stream, globalP* params, tag_mem_stack_array* stack);
void FreePStream_after_vocoder(PStream* stream, globalP* params, tag_mem_stack_array* stack);
void FreePStream(PStream* stream, globalP* params, tag_mem_stack_array* stack);
// Generates m_pParmVector from the filled mean and precision sequences (nothing for T <= 1).
void mlpg(PStream* stream);
// Repairs the first and last frames of a line-spectral-pair trajectory of more than 30 frames.
void check_lsp(PStream* stream);
// Assembles and generates the spectrum and log-F0 streams (and aperiodicity when switched on) of
// the block; the voicing flags go into the vocoder set-up. 0; 1 for a block without frames or
// without voiced frames (it yields no samples); the engine's memory error when memory runs out,
// which must not pass as a silent gap.
int mlpg_param_calc(SynModel* block, globalP* params, PStream* spectrum, PStream* lf0, PStream* bap,
                    const _ModelSet* model_set, _HTS_Vocoder* vocoder, int* head_silence, int* tail_silence,
                    THTS* hts);
// Return the block's per-state spectrum (aperiodicity) vectors and clear the pointers.
void FreeLspParam(SynModel* block, tag_mem_stack_array* stack);
void FreeBapParam(SynModel* block, tag_mem_stack_array* stack);

// Zero-filled vectors and matrices addressed from 1; the pool forms from the given stack's
// common pool, null when it has no room.
float* HTS_AllocVector(int n);
int* HTS_AllocVector_I(int n);
int* HTS_AllocVector_B(int n);
float* HTS_AllocVector_memory_stack(int n, tag_mem_stack_array* stack);
int* HTS_AllocVector_B_memory_stack(int n, tag_mem_stack_array* stack);
float** HTS_AllocMatrix(int rows, int cols);
int** HTS_AllocMatrix_I(int rows, int cols);
float** HTS_AllocMatrix_memory_stack(int rows, int cols, tag_mem_stack_array* stack);
float** HTS_AllocMatrix_dim1_memory_stack(int rows, tag_mem_stack_array* stack);
void HTS_CopyMatrix(float** to, float** from, int rows, int cols);
void HTS_FreeVector(float* v);
void HTS_FreeVector_I(int* v);
void HTS_FreeVector_B(int* v);
void HTS_FreeMatrix(float** m, int rows);
void HTS_FreeMatrix_I(int** m, int rows);
void HTS_FreeVector_memory_stack(float* v, tag_mem_stack_array* stack);
void HTS_FreeVector_B_memory_stack(int* v, tag_mem_stack_array* stack);
void HTS_FreeVector_memory_stack_new(float* v, tag_mem_stack_array* stack);
void HTS_FreeMatrix_memory_stack(float** m, tag_mem_stack_array* stack);
void HTS_FreeMatrix_memory_stack_new(float** m, tag_mem_stack_array* stack);
