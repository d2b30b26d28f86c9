#pragma once
// One block of states through an LSTM voice's acoustic network: the network rows of the block,
// the output cut into spectrum, log F0, voicing and aperiodicity, the voicing decision, pause
// attenuation, HTS variances where the output has dynamic windows, and the hand-over to
// parameter generation and the vocoder.
#include <vector>

#include "dnn_lib.h"
#include "tts_output.h"
#include "utterance.h"
#include "vector_class.h"

// The block's acoustic rows (one per frame, or per state for the state unit) into rows; the
// row count, or -1 when a phone's blocks cannot be extracted or the width differs from the
// network's input width.
int get_input_feas(const NNET_Engine* engine, Element* first_phone, const SynModel* block, std::vector<float>& rows);

// The streams of one block as cut from the network output.
struct DnnBlockParams {
    DMATRIX spectrum = nullptr;
    DMATRIX lf0 = nullptr;  // one row per frame (before the voiced rows are taken)
    DVECTOR uv = nullptr;   // per frame: 1 voiced, 0 unvoiced, -1 pause
    DMATRIX bap = nullptr;  // output type 8 only
    int spectrum_windows = 1, lf0_windows = 1, bap_windows = 1;
    ~DnnBlockParams();
    DnnBlockParams() = default;
    DnnBlockParams(const DnnBlockParams&) = delete;
    DnnBlockParams& operator=(const DnnBlockParams&) = delete;
};

// Cuts output_rows rows of output_dim values into the block's streams (state rows repeated for
// their frames), then smooths and classifies the voicing. 0; 5 for an output type without a
// layout, widths that do not fit or a row count that does not match the block; the engine's
// memory error when the pool is exhausted.
int parse_output(const NNET_Engine* engine, Element* first_phone, const SynModel* block, const float* output,
                 int output_rows, int output_dim, int output_type, int aux, DnnBlockParams* out);

// The order of the line spectral pairs the vocoder is given for an output layout (as the blocks
// cut it), or -1 for a layout the blocks refuse.
int dnn_spectrum_order(int output_type, int output_dim, int aux);

// Voicing decision of the block's frames: 1 at 0.5 or above, else -1 in a "sil", "sp1" or
// "sp2" phone and 0 elsewhere.
void proc_uv(const SynModel* block, DVECTOR uv);
// Divides the gain coefficient of every frame of a pause phone by 10.
void remove_breath(Element* first_phone, const SynModel* block, DMATRIX spectrum);
// A new matrix of the rows whose voicing is at least 0.5 (at least one row; null without memory).
DMATRIX extract_lf0(DMATRIX lf0, DVECTOR uv, float threshold);
// Per-frame HTS variances of the block's states (spectrum: every frame; log F0: the voiced
// frames), when every state of the block has them in the given widths; else both stay null.
void get_hts_vari(const NNET_Engine* engine, const SynModel* block, Element* first_phone, DVECTOR uv,
                  int spectrum_width, int lf0_width, DMATRIX* spectrum_variances, DMATRIX* lf0_variances);

// Runs the block through the acoustic network, generation and the vocoder: 0, 1 (a block
// without frames), 4 (no acoustic network), 5 (an output layout, width or row count that does
// not fit), or the result of parameter generation and the vocoder.
int Pdf2Speech_block_NNet(NNET_Engine* engine, SynModel* block, globalP* run, Element* first_phone,
                          callback_wav_output* output, tag_mem_stack_array* mem_stack);

// Helpers of the block's streams that the synthesis path does not use. Matrices and vectors are
// new (null when there is nothing to return or no memory); the caller deletes them.
// Frames of the block for the frame units (0, 1), its states for the state unit (2), else 0.
int get_frame_number(Element* first_phone, const SynModel* block, int unit);
// Per frame, the voicing flag of its state.
DVECTOR extract_uv(Element* first_phone, const SynModel* block, int frames);
// Each state's voicing flag from the integer value of its frames' voicing (its last frame decides).
void set_uv(Element* first_phone, const SynModel* block, DVECTOR uv);
// The natural logarithm of the F0 rows of the frames whose voicing is at least the threshold.
DMATRIX extract_hts_lf0(DMATRIX f0, DVECTOR uv, float threshold);
// Per voiced frame (uv >= 0.5), its state's log-F0 mean; null when the first state has none.
DMATRIX extract_hts_lf0_from_statemean(Element* first_phone, const SynModel* block, DVECTOR uv);
// Per frame, its state's spectrum mean; null when the first state has none.
DMATRIX extract_hts_spec_from_statemean(Element* first_phone, const SynModel* block);
// Default aperiodicity means per frame (GetBapVSize(rate) values; 0 where there is none).
DMATRIX get_bap_def(Element* first_phone, const SynModel* block, int frames, int rate);
// One row per frame: the next voiced row's first value where uv >= 0.5, the log floor elsewhere.
DMATRIX voiced_2_full_lf0(DMATRIX lf0, DVECTOR uv);
