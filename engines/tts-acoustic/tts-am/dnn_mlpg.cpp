/*
 * Turns one block of per-frame network output into speech in two stages: optional trajectory
 * generation, then vocoding. paras_2_speech drives both. In mode 1 mlpg_param_calc_ex fills one
 * stream per parameter kind, and the spectrum and log-F0 trajectories are copied back into the
 * caller's matrices; in mode 0 the matrices go on unchanged. paras_2_speech_vocoder then builds
 * one pitch period per frame and runs the vocoder chosen in the run parameters. Streams are
 * addressed from 1 and matrices from 0, so each hand-over shifts by one. The shared vocoder record
 * must be set up first, and the streams are released last.
 */
#include "dnn_mlpg.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "dnn_param.h"
#include "down_sampling.h"
#include "tts_error.h"
#include "tts_output.h"

namespace {

// Slots for the timing hooks that paras_2_speech puts around generation and around vocoding.
enum {
    TIME_STATIS_HTS_MLPGEX = 12,
    TIME_STATIS_DNN_VOCODER = 35,
};

// Also returned when the voicing flags cannot be allocated, so a 1 does not prove that the block
// was empty.
constexpr int kNoFrames = 1;
constexpr int kDoesNotFit = 21;

// A row addressed from 1 over a row addressed from 0 (the generator's rows share the matrices').
float* from_one(float* v) { return reinterpret_cast<float*>(reinterpret_cast<uintptr_t>(v) - sizeof(float)); }

// Accepts null, so optional matrices can be tested without a separate check.
bool has_rows(DMATRIX m) { return m && m->_data && m->_row > 0 && m->_col > 0; }

// Everything a stream took, also after a set-up that failed half-way.
void release_stream(PStream* ps, globalP* gp, tag_mem_stack_array* stack, bool windows) {
    // The trajectory in m_pParmVector outlives this call: stream_2_matrix copies it afterwards. It
    // goes later, in FreeParam_after_vocoder.
    FreePStream_before_vocoder(ps, gp, stack);
    if (windows) FreeDWin(ps, stack);
}

// Windows and work memory of a stream whose T, sizes and window count are set. 0, or 6.
int set_up(PStream* ps, globalP* gp, tag_mem_stack_array* stack, int cls) {
    // The stream's sizes have to be set before this point. Each failure branch also frees the step
    // that failed, since that step may have taken part of its memory, so a caller that gets 6 has
    // nothing to release.
    if (InitDWin(ps, stack) != 0) {
        FreeDWin(ps, stack);
        return TTS_ERR_MEMORY;
    }
    if (InitPStream(ps, gp, stack, cls) != 0) {
        FreePStream(ps, gp, stack);
        FreeDWin(ps, stack);
        return TTS_ERR_MEMORY;
    }
    return 0;
}

// Shared body of the spectrum and aperiodicity generation. vector_size counts the columns of all
// windows together, so 123 columns with 3 windows give an order of 41 static values per frame.
int vector_generation(DMATRIX values, DMATRIX variances, globalP* gp, PStream* ps, tag_mem_stack_array* stack,
                      int vector_size) {
    if (!values || !variances || !gp || !ps) return TTS_ERR_PARMAM;
    const int windows = ps->m_dDW.m_nNumber;
    if (windows < 1 || windows > 3) return TTS_ERR_PARMAM;
    if (!values->_data) return TTS_ERR_MEMORY;
    if (values->_row <= 0 || values->_col <= 0) return kNoFrames;
    const int T = values->_row;
    // The variances need either one row for the whole block or at least one row per frame.
    // Anything between would make the row lookup below run past the end.
    if (vector_size > values->_col || vector_size / windows < 1 || !has_rows(variances) ||
        variances->_col < vector_size || (variances->_row != 1 && variances->_row < T))
        return kDoesNotFit;
    ps->m_nVectorSize = vector_size;
    ps->m_nOrder = vector_size / windows;
    ps->T = T;
    if (const int rc = set_up(ps, gp, stack, STREAM_SPEC)) return rc;
    for (int t = 1; t <= T; ++t) {
        // Frame 1 takes matrix row 0, and the pointer is moved back one float so that element 1 is
        // column 0. Because the rows are borrowed, both matrices must stay alive until mlpg has
        // returned.
        ps->m_pMatix.m_pMseq[t] = from_one(values->_data[t - 1]);
        ps->m_pMatix.m_pIvseq[t] = from_one(variances->_data[variances->_row == 1 ? 0 : t - 1]);
    }
    mlpg(ps);  // inside the generation timing hooks
    if (gp->m_fCGAMMA > 0.0f) check_lsp(ps);
    release_stream(ps, gp, stack, true);
    return 0;
}

int report(int rc, const char* message) {
    ttsERROR(rc, "paras_2_speech", "%s", message);
    return rc;
}

}  // namespace

int dnn_proc_frame_num(int rate, int fperiod, double seconds) {
    // The negated comparison also turns away a NaN, which a plain test for zero or less would let
    // through.
    if (fperiod <= 0 || !(seconds > 0.0)) return 0;
    const double frames = std::ceil(static_cast<double>(rate) * seconds / (static_cast<double>(fperiod) * 1000.0));
    // The limits keep the conversion to int in range. With rate 16000, fperiod 80 and a value of
    // 12, the quotient is 192000 / 80000 = 2.4, giving 3 frames.
    return frames < 0.0 ? 0 : frames > 1e9 ? 1000000000 : static_cast<int>(frames);
}

int mlpg_param_calc_ex_mgc(DMATRIX values, DMATRIX variances, globalP* gp, PStream* ps, VocoderSetup*,
                           tag_mem_stack_array* stack) {
    if (!values) return TTS_ERR_PARMAM;
    return vector_generation(values, variances, gp, ps, stack, values->_col);
}

int mlpg_param_calc_ex_bap(DMATRIX values, DMATRIX variances, globalP* gp, PStream* ps, VocoderSetup*,
                           tag_mem_stack_array* stack) {
    if (!gp) return TTS_ERR_PARMAM;
    // Tested before the matrices are looked at, so they may be null when aperiodicity is off.
    if (!gp->m_bUsingBap) return 0;
    return vector_generation(values, variances, gp, ps, stack, GetBapVSize(gp->m_nRATE));
}

int mlpg_param_calc_ex_lf0(DMATRIX log_f0, DMATRIX variances, DVECTOR uv, globalP* gp, PStream* ps,
                           VocoderSetup* vs, tag_mem_stack_array* stack, int frames) {
    if (!gp || !ps || !vs || !uv || !uv->_data || frames < 0 || uv->_length < frames) return TTS_ERR_PARMAM;
    const int windows = ps->m_dDW.m_nNumber;
    if (windows < 1 || windows > 3) return TTS_ERR_PARMAM;
    if (frames == 0) return kNoFrames;
    int* voiced = HTS_AllocVector_B_memory_stack(frames, stack);
    if (!voiced) {
        ttsERROR(kNoFrames, "mlpg_param_calc_ex_lf0", "Error! Malloc failed!\n");
        return kNoFrames;
    }
    // Stored before the early returns below, so the flags and their count stay with the record
    // even when no trajectory is generated.
    vs->voiced = voiced;
    vs->voiced_frames = frames;
    int count = 0;
    for (int k = 1; k <= frames; ++k) {
        // A pause, marked -1, falls below the threshold and counts as unvoiced.
        voiced[k] = uv->_data[k - 1] >= 0.5f ? 1 : 0;
        count += voiced[k];
    }
    if (count == 0 || !has_rows(log_f0)) return kNoFrames;
    const int T = log_f0->_row;
    if (log_f0->_col < windows || !has_rows(variances) || variances->_col < windows || variances->_row < T)
        return kDoesNotFit;
    // Log F0 has one static value per frame, so the vector holds just one column per window.
    ps->m_nVectorSize = windows;
    ps->m_nOrder = 1;
    ps->T = T;
    if (const int rc = set_up(ps, gp, stack, STREAM_LF0)) return rc;
    const DWin& dw = ps->m_dDW;
    // k walks all frames while j walks only the voiced ones, because log_f0 has no rows for
    // unvoiced frames. With flags 1 1 0 1, frames 1, 2 and 4 take rows 1, 2 and 3. Values are
    // copied here, not borrowed, since some precisions have to be changed without touching the
    // caller's matrix.
    for (int k = 1, j = 1; k <= frames && j <= T; ++k) {
        if (!voiced[k]) continue;
        for (int l = 0; l < windows; ++l) {
            ps->m_pMatix.m_pMseq[j][l + 1] = log_f0->_data[j - 1][l];
            // A delta across a voicing edge would tie together frames that are not neighbours in
            // time. With flags 1 1 0 1 and a window from -1 to 1, frame 2 reaches unvoiced frame 3
            // and frame 1 reaches outside the block, so both get precision 0 for that window. The
            // static window is exempt, so each row keeps its own mean.
            bool whole = true;
            for (int n = dw.m_pWidth[l][0]; n <= dw.m_pWidth[l][1]; ++n)
                if (k + n < 1 || k + n > frames || !voiced[k + n]) whole = false;
            ps->m_pMatix.m_pIvseq[j][l + 1] = l == 0 || whole ? variances->_data[j - 1][l] : 0.0f;
        }
        ++j;
    }
    mlpg(ps);
    release_stream(ps, gp, stack, true);
    return 0;
}

int matrix_2_stream(DMATRIX matrix, PStream* ps, globalP* gp, tag_mem_stack_array* stack, STREAM_CLASS cls) {
    if (!matrix || !ps || !matrix->_data) return TTS_ERR_PARMAM;
    const int windows = ps->m_dDW.m_nNumber;
    if (windows < 1 || windows > 3 || matrix->_col / windows < 1) return TTS_ERR_PARMAM;
    if (matrix->_row <= 0) return kNoFrames;
    ps->m_nVectorSize = matrix->_col;
    ps->m_nOrder = matrix->_col / windows;
    ps->T = matrix->_row;
    // No InitDWin here: the static columns are copied as they are, so the window coefficients are
    // not needed.
    if (InitPStream(ps, gp, stack, cls) != 0) {
        FreePStream(ps, gp, stack);
        return TTS_ERR_MEMORY;
    }
    for (int t = 1; t <= ps->T; ++t)
        memcpy(ps->m_pParmVector[t] + 1, matrix->_data[t - 1], static_cast<size_t>(ps->m_nOrder) * sizeof(float));
    FreePStream_before_vocoder(ps, gp, stack);
    return 0;
}

DMATRIX stream_2_matrix(PStream* ps) {
    if (!ps || ps->T <= 0 || ps->m_nOrder <= 0 || !ps->m_pParmVector) return nullptr;
    DMATRIX m = new DMatrixClass(ps->T, ps->m_nOrder);
    if (!m) return nullptr;
    // The constructor reports a failed allocation through the object's fields, so the sizes are
    // compared before any row is copied.
    if (!m->_data || m->_row != ps->T || m->_col != ps->m_nOrder) {
        delete m;
        return nullptr;
    }
    for (int t = 0; t < ps->T; ++t)
        memcpy(m->_data[t], ps->m_pParmVector[t + 1] + 1, static_cast<size_t>(ps->m_nOrder) * sizeof(float));
    return m;
}

int mlpg_param_calc_ex(DMATRIX spectrum, DMATRIX log_f0, DMATRIX aperiodicity, DMATRIX spectrum_variances,
                       DMATRIX log_f0_variances, DMATRIX aperiodicity_variances, DVECTOR uv, globalP* gp,
                       PStream* spec_ps, PStream* lf0_ps, PStream* bap_ps, VocoderSetup* vs,
                       tag_mem_stack_array* stack) {
    if (!spectrum || !gp || !spec_ps || !lf0_ps) return TTS_ERR_PARMAM;
    // The spectrum's code is kept while the other streams still run.
    const int rc = spec_ps->m_dDW.m_nNumber == 3 && spectrum_variances
                       ? mlpg_param_calc_ex_mgc(spectrum, spectrum_variances, gp, spec_ps, vs, stack)
                       : matrix_2_stream(spectrum, spec_ps, gp, stack, STREAM_SPEC);
    // Log F0 and aperiodicity go on with whatever could be generated.
    if (lf0_ps->m_dDW.m_nNumber == 3 && log_f0_variances)
        mlpg_param_calc_ex_lf0(log_f0, log_f0_variances, uv, gp, lf0_ps, vs, stack, spectrum->_row);
    else if (log_f0)
        matrix_2_stream(log_f0, lf0_ps, gp, stack, STREAM_LF0);
    // Aperiodicity uses the general vector generation with the full matrix width, not the
    // sample-rate-dependent size of mlpg_param_calc_ex_bap.
    if (bap_ps) {
        if (bap_ps->m_dDW.m_nNumber == 3 && aperiodicity_variances)
            mlpg_param_calc_ex_mgc(aperiodicity, aperiodicity_variances, gp, bap_ps, vs, stack);
        else if (aperiodicity)
            matrix_2_stream(aperiodicity, bap_ps, gp, stack, STREAM_BAP);
    }
    return rc;
}

int paras_2_speech_vocoder(DMATRIX spectrum, DMATRIX log_f0, DMATRIX, DVECTOR uv, globalP* gp, VocoderSetup* vs,
                           callback_wav_output* output, int spectrum_windows, int, int) {
    if (!has_rows(spectrum) || !uv || !uv->_data || !gp || !vs) return TTS_ERR_PARMAM;
    const int rows = spectrum->_row;
    if (uv->_length < rows) return TTS_ERR_PARMAM;
    if (spectrum_windows < 1 || spectrum_windows > 3) return kDoesNotFit;
    const int cols = spectrum->_col / spectrum_windows;
    if (cols < 2 || cols > MAX_SPEC_DIM) return kDoesNotFit;

    // The first column of the voiced rows, then one period per frame.
    const bool lf0 = has_rows(log_f0);
    // Has at least one element, so uv_to_pitch gets a valid pointer even when the block has no log
    // F0; the row count passed with it is then 0.
    DVECTOR first = new DVectorClass(lf0 ? log_f0->_row : 1, 0.0f);
    DVECTOR f0v = new DVectorClass(rows, 0.0f);
    DMATRIX sp = new DMatrixClass(rows, cols);
    struct Release {
        DVECTOR a, b;
        DMATRIX m;
        ~Release() {
            delete a;
            delete b;
            delete m;
        }
    } release{first, f0v, sp};
    // Checked only once release owns all three, so a partial allocation is freed on this return as
    // on the later ones.
    if (!first || !first->_data || !f0v || f0v->_length != rows || !sp || !sp->_data || sp->_row != rows)
        return TTS_ERR_MEMORY;
    const int voiced_rows = lf0 ? log_f0->_row : 0;
    for (int r = 0; r < voiced_rows; ++r) first->_data[r] = log_f0->_data[r][0];
    uv_to_pitch(uv->_data, rows, first->_data, voiced_rows, gp->m_nRATE, gp->m_fF0_STD, gp->m_fF0_MEAN, f0v->_data);
    // The static columns come first in each row, so copying cols values drops the delta columns.
    for (int r = 0; r < rows; ++r) memcpy(sp->_data[r], spectrum->_data[r], static_cast<size_t>(cols) * sizeof(float));

    zq_tts_callback_set_cur_sentence_frame_num(0, 0, rows);
    // The down-sampler has to be started before the vocoder delivers its first samples.
    if (output && output->b_use_down_samp && down_sampling_start(output->h_ds_handle) != 0) return 1;
    int rc = 0;
    switch (gp->vocoder_type) {
        case 0: return TTS_ERR_PARMAM;
        case 1: rc = sptk_vocoder(sp, f0v, gp, vs, output); break;
        case 2: rc = zq_vocoder(sp, f0v, gp, vs, output); break;
        default: break;  // no vocoder: no samples
    }
    if (rc) return rc;
    // Reached only when the vocoder returned 0; after an error or a stop the remaining output is
    // not flushed.
    return zq_tts_callback_output_data_flush();
}

int PitchAdjust_ex(PStream* spectrum, PStream* log_f0, globalP* gp, VocoderSetup* vs, tag_mem_stack_array* stack) {
    if (!spectrum || !log_f0 || !gp || !vs) return TTS_ERR_PARMAM;
    return PitchAdjust(spectrum, log_f0, gp, vs, stack);
}

int paras_2_speech(DMATRIX* spectrum, DMATRIX* log_f0, DMATRIX* aperiodicity, DMATRIX spectrum_variances,
                   DMATRIX log_f0_variances, DMATRIX aperiodicity_variances, DVECTOR uv, int mode, globalP* gp,
                   callback_wav_output* output, int spectrum_windows, int log_f0_windows, int aperiodicity_windows) {
    if (!spectrum || !log_f0 || !gp || !uv || !uv->_data || !has_rows(*spectrum))
        return report(TTS_ERR_PARMAM, "Error! Point is NULL!\n");
    if (uv->_length < (*spectrum)->_row) return report(TTS_ERR_PARMAM, "Error! Voicing shorter than the spectrum!\n");
    if (spectrum_windows < 1 || spectrum_windows > 3 || log_f0_windows < 1 || log_f0_windows > 3 ||
        aperiodicity_windows < 1 || aperiodicity_windows > 3)
        return report(kDoesNotFit, "Error! Window count out of range!\n");
    // Both vocoders' work arrays hold MAX_SPEC_DIM columns.
    const int order = (*spectrum)->_col / spectrum_windows - 1;
    if (order < 1 || order + 1 > MAX_SPEC_DIM) return report(kDoesNotFit, "Error! Spectrum order does not fit!\n");
    tag_mem_stack_array* stack = gp->p_mem_stack_handle;
    // Zeroed streams have T 0 and no trajectory, so stream_2_matrix returns null for one that was
    // never filled.
    PStream spec{}, lf0{}, bap{};
    spec.m_dDW.m_nNumber = spectrum_windows;
    lf0.m_dDW.m_nNumber = log_f0_windows;
    bap.m_dDW.m_nNumber = aperiodicity_windows;

    // The record all blocks share; the HTS path may have made it first.
    VocoderSetup* vs = shared_vocoder_setup(*gp, 1, gp->p_mem_stack_handle, MEM_SPEECH_INIT);
    if (!vs) return report(TTS_ERR_MEMORY, "Error! Malloc failed!\n");
    HTS_Vocoder_initialize(vs, order, static_cast<int>(gp->m_fCGAMMA), gp->m_nLogGain, gp->m_nRATE, gp->m_nFPERIOD,
                           0);
    // No result is taken from the initialization; a missing c buffer is how its failure shows.
    if (!vs->c) return report(TTS_ERR_MEMORY, "Error! Malloc failed!\n");
    if (gp->vocoder_type == 2) {
        const int rc = prepare_lpc_vocoder(gp, order, vs);
        if (rc) return report(rc, "Error! Vocoder tables failed!\n");
    }
    // Flags and pitch left by an earlier block are not this block's to release.
    vs->voiced = nullptr;
    vs->voiced_frames = 0;
    vs->pfPitchArray = nullptr;

    if (mode == 1) {
        time_module_begin(g_time_used, TIME_STATIS_HTS_MLPGEX);
        int rc = mlpg_param_calc_ex(*spectrum, *log_f0, aperiodicity ? *aperiodicity : nullptr, spectrum_variances,
                                    log_f0_variances, aperiodicity_variances, uv, gp, &spec, &lf0, &bap, vs, stack);
        FreeParam_before_vocoder((*spectrum)->_row, vs, gp, stack);
        // The copies are made before FreeParam_after_vocoder returns the trajectories to the pool,
        // and they are heap objects because the caller deletes them.
        DMATRIX new_spec = rc == 0 ? stream_2_matrix(&spec) : nullptr;
        DMATRIX new_lf0 = rc == 0 ? stream_2_matrix(&lf0) : nullptr;
        // A missing spectrum ends the block, while a missing log-F0 trajectory only leaves the old
        // matrix in place.
        if (rc == 0 && !new_spec) rc = TTS_ERR_MEMORY;
        time_module_end(g_time_used, TIME_STATIS_HTS_MLPGEX);
        if (rc) {
            // new_spec is null whenever rc is set, so the log-F0 copy is the only one that can be
            // left over.
            delete new_lf0;
            FreeParam_after_vocoder(&spec, &lf0, &bap, vs, gp, stack);
            return report(rc, "Error! Parameter generation failed!\n");
        }
        delete *spectrum;
        *spectrum = new_spec;
        // The new matrix holds static columns only; dividing by the old count would cut 41 columns
        // to 13.
        spectrum_windows = 1;
        if (new_lf0) {
            delete *log_f0;
            *log_f0 = new_lf0;
        }
        log_f0_windows = 1;
    }

    double seconds = 0.0;
    // Without a measured time the frame count becomes 0. It is stored in the run parameters before
    // the vocoder starts.
    if (time_calc_time_interval(g_time_used, seconds) != 0) seconds = 0.0;
    gp->m_nProcFrameNum = dnn_proc_frame_num(gp->m_nRATE, gp->m_nFPERIOD, seconds);

    time_module_begin(g_time_used, TIME_STATIS_DNN_VOCODER);
    const int rc = paras_2_speech_vocoder(*spectrum, *log_f0, aperiodicity ? *aperiodicity : nullptr, uv, gp, vs,
                                          output, spectrum_windows, log_f0_windows, aperiodicity_windows);
    time_module_end(g_time_used, TIME_STATIS_DNN_VOCODER);
    // In mode 0 the streams took no memory, so there is nothing to release.
    if (mode == 1) FreeParam_after_vocoder(&spec, &lf0, &bap, vs, gp, stack);
    return rc;
}
