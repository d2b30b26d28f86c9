#pragma once
// The vocoder record both vocoders share (one per process), the mel-cepstral conversions and
// synthesis filters, the sample-by-sample MLSA/MGLSA vocoder and the pitch-synchronous LPC
// vocoder. Scratch buffers and tables come from the engine's vocoder pool.
#include "equalizer.h"
#include "tts_output.h"
#include "utterance.h"
#include "vector_class.h"

typedef int HTS_Boolean;

struct _HTS_Vocoder {
    int stage;
    float gamma;
    HTS_Boolean use_log_gain;
    int fprd;
    int iprd;
    int seed;
    unsigned int next;
    HTS_Boolean gauss;
    float rate;
    float p1, pc, p, inc;
    int sw;
    int x;
    float* freqt_buff;
    int freqt_size, freqt_mem_size;
    float* spectrum2en_buff;
    int spectrum2en_size, spectrum2en_mem_size;
    float r1, r2, s;
    float* postfilter_buff;
    int postfilter_size, postfilter_mem_size;
    float *c, *cc, *cinc, *d1;
    float* pade;
    int pade_mem_size;
    double* lsp2lpc_buff;
    int lsp2lpc_size, lsp2lpc_mem_size;
    float* gc2gc_buff;
    int gc2gc_size, gc2gc_mem_size;
    int m_nSpectrumType;
    int nPeriod;
    float* pfPitchArray;
    int* voiced;
    tag_mem_stack_array* p_mem_stack_handle;
    int EQFlag;
    int BAND_NUMBER;
    int BAND1_TO_ADJUST;
    float GAIN1;
    int BAND2_TO_ADJUST;
    float GAIN2;
    EQ eq;
    bool skip_postfilter;
    DVECTOR ww, ww2, pow_coef1, pow_coef2, hamming_flen;
    int rnd_count;
    DVectorClass* voiced_cache[30];
    DVectorClass* unvoiced_cache[30];
    DVECTOR lpc;
    // Frames in `voiced` (parameter generation fills it with the flags).
    int voiced_frames;
    // Room of the coefficient block (floats), and the LSP order and rate the LPC tables were
    // built for (0 before they are built).
    int c_mem_size;
    int zq_tables_order;
    int zq_tables_rate;
};
typedef _HTS_Vocoder HTS_Vocoder;
typedef _HTS_Vocoder VocoderSetup;

// Largest number of spectrum columns (gain plus LSPs) either vocoder takes.
constexpr int MAX_SPEC_DIM = 80;
constexpr int IRLENG = 96;

// Zeroed memory from the vocoder pool of the engine's memory stack, or null.
void* HTS_calloc_from_init(size_t num, size_t size);
void init_vocoder_globle_data();

// Conversions and filters; m is the order (elements 0 .. m).
void HTS_movem(const float* a, float* b, int nitem);
void HTS_mc2b(const float* mc, float* b, int m, float a);
void HTS_b2mc(const float* b, float* mc, int m, float a);
void HTS_freqt(HTS_Vocoder* v, const float* c1, int m1, float* c2, int m2, float a);
void HTS_c2ir(const float* c, int nc, float* h, int leng);
float HTS_b2en(HTS_Vocoder* v, const float* b, int m, float a);
void HTS_ignorm(const float* c1, float* c2, int m, float g);
void HTS_gnorm(const float* c1, float* c2, int m, float g);
void HTS_gc2gc(HTS_Vocoder* v, const float* c1, int m1, float g1, float* c2, int m2, float g2);
void HTS_mgc2mgc(HTS_Vocoder* v, float* c1, int m1, float a1, float g1, float* c2, int m2, float a2, float g2);
void HTS_lsp2lpc(HTS_Vocoder* v, const float* lsp, float* a, int m);
void HTS_lsp2mgc(HTS_Vocoder* v, const float* lsp, float* mgc, int m, float alpha);
void HTS_Vocoder_postfilter_mcp(HTS_Vocoder* v, float* mcp, int m, float alpha, float beta);
void lsppost(float* l, float* d, float* ll, int m, int sampling, int ptype, float f1, float f2);
float HTS_mlsadf(float x, const float* b, int m, float a, int pd, float* d, const float* pade);
float HTS_mglsadf(float x, const float* b, int m, float a, int n, float* d);
// The Pade coefficients of orders 0 .. 5, order p from index p(p+1)/2.
extern const float kHtsPade[21];

// MLSA vocoder (type 1).
void HTS_Vocoder_initialize(HTS_Vocoder* v, int m, int stage, HTS_Boolean use_log_gain, int rate, int fperiod,
                            int buff_size);
void HTS_Vocoder_initialize_excitation(HTS_Vocoder* v);
void HTS_Vocoder_start_excitation(HTS_Vocoder* v, float pitch);
float HTS_Vocoder_get_excitation(HTS_Vocoder* v, int fprd_index, int iprd_index);
void HTS_Vocoder_end_excitation(HTS_Vocoder* v);
void fea_2_c(HTS_Vocoder* v, float* spectrum, int m, float alpha, float beta, bool skip_postfilter, int ptype, float f1,
             float f2);
float excit_2_speech(HTS_Vocoder* v, float x, int m, float alpha);
int SPTK_Vocoder_synthesize(HTS_Vocoder* v, int m, float p, float* spectrum, float alpha, float beta, short* rawdata,
                            float fVolume);
// 0 done, 1 no output record or callback, -1 stopped by the output function.
int sptk_vocoder(DMATRIX spec, DVECTOR f0v, globalP* gp, VocoderSetup* vs, callback_wav_output* out);

// LPC pitch-synchronous vocoder (type 2). zq_vocoder: 0 done, -1 stopped, 21 too many
// spectrum columns, 6 no memory.
int zq_vocoder_init(globalP* gp, int lsp_dim, VocoderSetup* vs);
int zq_vocoder(DMATRIX spec, DVECTOR f0v, globalP* gp, VocoderSetup* vs, callback_wav_output* out);

// Building blocks of the LPC vocoder, for its tests.
void check_f0v(DVECTOR f0v, int rate);
void enhances(const float* x, int m, float* y);
void filter(const float* x, float* y, int xlen, float* a, float* b, int nfilt, const float* zi);
void pctorc(const float* lpc, float* rc, int n);
short f2s(float x);
void getPulseUnvoiced(float* y);
void getPulseVoiced(float fpitch, int fs, const float* hamming_flen, float* pulse);

// Floats the coefficient block needs for an order and stage count.
int hts_coefficient_floats(int m, int stage);
