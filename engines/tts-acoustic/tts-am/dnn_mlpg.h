#pragma once
// Parameter generation and vocoding of one LSTM block: the network's per-frame spectrum, log F0
// and voicing (with delta windows in some output layouts) become static trajectories, either by
// maximum-likelihood generation with the HTS variances of the same states or by taking the
// static columns as they are, and then the selected vocoder speaks them. Streams and temporary
// matrices live for one block in the common pool of the run parameters' memory stack.
#include "hts_synth.h"
#include "pstream.h"
#include "vector_class.h"

// Stream classes handed to InitPStream (spectrum, log F0 and aperiodicity come with pstream.h).
enum { STREAM_OTHER = 3 };
typedef int STREAM_CLASS;

// Generation and synthesis of a block. spectrum, log_f0 and aperiodicity point at the caller's
// matrices (rows: frames, voiced frames, frames; a missing aperiodicity is fine); the variance
// matrices may be null. uv holds one voicing value per spectrum row (1 voiced, 0 unvoiced, -1
// pause). mode 1 generates first: where a stream has 3 windows and variances, by generation,
// else from its static columns; the spectrum and log-F0 matrices are then replaced by the
// one-window trajectories (the old ones are deleted; the log-F0 matrix stays when no trajectory
// was generated, its first column being the static value). mode 0 speaks the static columns as
// given. The caller deletes whatever the three pointers hold afterwards.
// 0; 1 (block without frames, down-sampler start failed); 5 (missing argument or a voicing
// vector shorter than the spectrum, vocoder type 0); 6 (memory); 21 (window counts or widths
// that do not fit: static spectrum columns outside 2 .. MAX_SPEC_DIM, variances narrower than
// their values); or the vocoder's or the flush's code (-1 when the output callback stopped).
int paras_2_speech(DMATRIX* spectrum, DMATRIX* log_f0, DMATRIX* aperiodicity, DMATRIX spectrum_variances,
                   DMATRIX log_f0_variances, DMATRIX aperiodicity_variances, DVECTOR uv, int mode, globalP* gp,
                   callback_wav_output* output, int spectrum_windows, int log_f0_windows, int aperiodicity_windows);

// Fills and generates the three streams (their m_dDW.m_nNumber set by the caller). The log-F0
// and aperiodicity results are not passed on (the block goes on with what was generated); the
// spectrum's is, since nothing can be spoken without it: 0, or its code.
int mlpg_param_calc_ex(DMATRIX spectrum, DMATRIX log_f0, DMATRIX aperiodicity, DMATRIX spectrum_variances,
                       DMATRIX log_f0_variances, DMATRIX aperiodicity_variances, DVECTOR uv, globalP* gp,
                       PStream* spectrum_stream, PStream* log_f0_stream, PStream* aperiodicity_stream,
                       VocoderSetup* vs, tag_mem_stack_array* stack);

// Generation of a vector stream: row t of values is the mean, row t of variances (or its only
// row) the precision, shared, not copied. The edges are repaired when m_fCGAMMA > 0. 0; 1 for no
// frames; 5 missing argument; 6 memory; 21 variances narrower than the values or with fewer rows.
int mlpg_param_calc_ex_mgc(DMATRIX values, DMATRIX variances, globalP* gp, PStream* stream, VocoderSetup* vs,
                           tag_mem_stack_array* stack);

// Generation of the log-F0 stream over the voiced rows. The voicing flags of the `frames` frames
// (uv >= 0.5) go into vs->voiced (addressed from 1, vs->voiced_frames set); a dynamic window
// keeps its precision only where every frame it spans is voiced. 0; 1 (no memory for the flags,
// no voiced frame, no rows); 5 missing argument or uv shorter than frames; 6 memory; 21 widths
// or variance rows that do not fit.
int mlpg_param_calc_ex_lf0(DMATRIX log_f0, DMATRIX variances, DVECTOR uv, globalP* gp, PStream* stream,
                           VocoderSetup* vs, tag_mem_stack_array* stack, int frames);

// The aperiodicity stream with vector size GetBapVSize(m_nRATE); nothing (0) unless m_bUsingBap.
// Codes as mlpg_param_calc_ex_mgc; 21 also for values narrower than that size.
int mlpg_param_calc_ex_bap(DMATRIX values, DMATRIX variances, globalP* gp, PStream* stream, VocoderSetup* vs,
                           tag_mem_stack_array* stack);

// The static columns (width / window count) of a matrix into the stream's trajectory, no
// generation; the other work memory is returned at once. 0; 5 missing matrix or stream or a
// window count outside 1 .. 3; 6 memory.
int matrix_2_stream(DMATRIX matrix, PStream* stream, globalP* gp, tag_mem_stack_array* stack, STREAM_CLASS cls);

// A new T x m_nOrder matrix of the stream's trajectory; null for a missing stream or trajectory,
// T <= 0, or no memory.
DMATRIX stream_2_matrix(PStream* stream);

// Pitch periods of the block, spectrum static columns, progress report, down-sampler start,
// vocoder and flush. Voiced frames (uv >= 0.5) take the next log-F0 row's first column, with no
// F0 clamp. Codes as paras_2_speech.
int paras_2_speech_vocoder(DMATRIX spectrum, DMATRIX log_f0, DMATRIX aperiodicity, DVECTOR uv, globalP* gp,
                           VocoderSetup* vs, callback_wav_output* output, int spectrum_windows, int log_f0_windows,
                           int aperiodicity_windows);

// Pitch periods with F0 clamped to m_fLowerF0 .. m_fUpperF0 over a generated log-F0 trajectory,
// as PitchAdjust does: 0, or 1 when memory runs out.
int PitchAdjust_ex(PStream* spectrum, PStream* log_f0, globalP* gp, VocoderSetup* vs, tag_mem_stack_array* stack);

// Frames of processing latency the LPC vocoder may skip: ceil(rate x seconds / (fperiod x 1000)).
int dnn_proc_frame_num(int rate, int fperiod, double seconds);
