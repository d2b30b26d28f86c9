#pragma once
// Synthesis of one block of states with the decision-tree voice: the block description,
// trajectories, pitch periods with their clamp, and the vocoder the run parameters select;
// and the back end's per-block entry the engine core calls.
#include "hts_lib.h"
#include "hts_vocoder.h"
#include "pstream.h"

// The process-wide vocoder record (null until the first block) and the flag that the LPC
// vocoder's tables are built.
extern VocoderSetup* g_pVocoderSetup;
extern char g_init_zqvocoder_flag;

// The process-wide vocoder record, made on first use (from the memory kind of the stack) with
// the spectrum type, the run's equaliser settings and frame period, and the stack; null when
// no memory is left.
VocoderSetup* shared_vocoder_setup(const globalP& gp, int spectrum_type, tag_mem_stack_array* stack,
                                   mem_stack_type mem_kind);

struct TTS;

// The vocoder a run uses: the MLSA vocoder (1) above level 0; at level 0 the LPC vocoder (2)
// for a line-spectral voice (gamma above 0), and the MLSA vocoder, logged, for a mel-cepstral
// one, which the LPC vocoder cannot drive.
int vocoder_for_voice(int optim_level, float c_gamma);
// Builds the LPC vocoder's tables for the order and the run's rate unless they are built for
// them; 0 or the builder's code.
int prepare_lpc_vocoder(globalP* gp, int order, VocoderSetup* vs);
// At load: the vocoder record and the LPC vocoder's tables for the voice that speaks Mandarin
// (else English), when it is line-spectral, so that no sentence waits for them. A failure is
// left for the first block to report.
void prepare_vocoder_at_load(TTS* tts);

int SetSynModelByState(TUTTERANCE* utterance, Element* first_state, Element* end_state, tag_mem_stack_array* stack);
int PitchAdjust(PStream* spectrum, PStream* lf0, globalP* gp, VocoderSetup* vs, tag_mem_stack_array* stack);
int SpeechSynthesis_callback(PStream* spectrum, PStream* lf0, PStream* bap, globalP* gp, VocoderSetup* vs,
                             callback_wav_output* out);
void FreeParam_before_vocoder(int frames, VocoderSetup* vs, globalP* gp, tag_mem_stack_array* stack);
void FreeParam_after_vocoder(PStream* spectrum, PStream* lf0, PStream* bap, VocoderSetup* vs, globalP* gp,
                             tag_mem_stack_array* stack);
int Pdf2Speech_block(THTS* hts, TUTTERANCE* utterance, SynModel* block, int* head_silence, int* tail_silence,
                     unsigned char* pcm, unsigned int* length);
int Pdf2Speech(THTS* hts, TUTTERANCE* utterance, unsigned char* pcm, unsigned int* length, int use_vocoder);
void init_mlpg_globle_data();

// One call of the back end for an utterance: the label-to-PDF pass on its first call, then the
// next block. 0, 1 (a block without samples), -1 (stopped by the output callback) or a code.
int hts_engine(THTS* hts, void* lstm, TUTTERANCE* utterance, unsigned char* pcm, unsigned int* length,
               int use_vocoder);

// Sets the acoustic side's entries of a stage table (voices, block synthesis, down-sampler,
// reset of the process-wide values).
void acoustic_fill_stage_ops(etts_stage_ops* ops);
