/*
 * Turns the per-state means and precisions of a block into smooth per-frame parameter tracks for
 * the vocoder. mlpg_param_calc expands the states into frames, then generates the spectrum, the
 * log F0 of the voiced frames and, where used, the aperiodicity. For every stream InitDWin must
 * run before InitPStream, which takes the band width from the windows; the rows are then filled,
 * mlpg solves them, and the work matrices and windows are released. The parameter rows and
 * global-variance vectors outlive this and are released by FreePStream_after_vocoder. Streams and
 * matrices are addressed from 1, except inside mlpg, which shifts to 0 and back.
 */
#include "pstream.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hts_reader.h"
#include "hts_rules.h"
#include "tts_error.h"

namespace {

// Compared with the variance of a track before the division in mlpg, so that a constant track is
// left as it is instead of being scaled by a huge ratio.
constexpr double kFlatVariance = 1e-10;  // below it the global-variance step cannot scale
constexpr double kLspEdge = 2.7;
constexpr int kLspEdgeFrames = 15;
constexpr int TIME_STATIS_HTS_MLPG = 10;

// Counts elements, not bytes. The memory comes from the MEM_COMMON kind, and pool_give must name
// the same kind when it goes back.
template <typename T>
T* pool_take(size_t count, tag_mem_stack_array* stack) {
    return hts_take<T>(count, stack, MEM_COMMON);
}

// Null is accepted, which lets the release functions run over a stream that was only partly set
// up.
void pool_give(void* p, tag_mem_stack_array* stack) {
    if (p) mem_stack_release_buf(p, 0, MEM_COMMON, stack);
}

// From 1-based to 0-based addressing and back, for the rows and vectors of one stream.
void shift_rows(float** rows, int n, int by) {
    for (int i = 0; rows && i < n; ++i) rows[i] += by;
}

// Returns 1 so that a caller can log and fail in one statement; it releases nothing, so what was
// already taken stays with the stream until drop_work or the free functions run.
int failed(const char* name) {
    ttsERROR(1, name, "Error! Malloc failed!\n");
    return 1;
}

}  // namespace

// Element 0 of every vector and row 0 of every matrix are allocated and left unused, so that
// indexes 1 .. n address the n elements without pointers before an allocation.
float* HTS_AllocVector(int n) {
    // A count of 0 or less gives null, just as a failed allocation does, so a caller that may pass
    // 0 cannot tell the two apart.
    return n > 0 ? static_cast<float*>(calloc(static_cast<size_t>(n) + 1, sizeof(float))) : nullptr;
}

int* HTS_AllocVector_I(int n) {
    return n > 0 ? static_cast<int*>(calloc(static_cast<size_t>(n) + 1, sizeof(int))) : nullptr;
}

int* HTS_AllocVector_B(int n) { return HTS_AllocVector_I(n); }

float* HTS_AllocVector_memory_stack(int n, tag_mem_stack_array* stack) {
    return n > 0 ? pool_take<float>(static_cast<size_t>(n) + 1, stack) : nullptr;
}

int* HTS_AllocVector_B_memory_stack(int n, tag_mem_stack_array* stack) {
    return n > 0 ? pool_take<int>(static_cast<size_t>(n) + 1, stack) : nullptr;
}

float** HTS_AllocMatrix(int rows, int cols) {
    if (rows <= 0 || cols <= 0) return nullptr;
    auto** m = static_cast<float**>(calloc(static_cast<size_t>(rows) + 1, sizeof(float*)));
    if (!m) return nullptr;
    for (int i = 1; i <= rows; ++i) {
        if (!(m[i] = HTS_AllocVector(cols))) {
            // Only rows 1 to i - 1 exist at this point; the call frees them together with the row
            // table.
            HTS_FreeMatrix(m, i - 1);
            return nullptr;
        }
    }
    return m;
}

int** HTS_AllocMatrix_I(int rows, int cols) {
    if (rows <= 0 || cols <= 0) return nullptr;
    auto** m = static_cast<int**>(calloc(static_cast<size_t>(rows) + 1, sizeof(int*)));
    if (!m) return nullptr;
    for (int i = 1; i <= rows; ++i) {
        if (!(m[i] = HTS_AllocVector_I(cols))) {
            HTS_FreeMatrix_I(m, i - 1);
            return nullptr;
        }
    }
    return m;
}

// Table and rows share one block, so a single release gives back both. For rows = 2 and cols = 3,
// r is 3 and c is 4: three row pointers are followed by 2 * 4 floats, m[1] points at the first
// float and m[2] at the fifth. Row 0 has no storage and its pointer stays null.
float** HTS_AllocMatrix_memory_stack(int rows, int cols, tag_mem_stack_array* stack) {
    if (rows <= 0 || cols <= 0) return nullptr;
    const size_t r = static_cast<size_t>(rows) + 1, c = static_cast<size_t>(cols) + 1;
    // Checks the size by division before it is multiplied out, because a product that wrapped
    // round would yield a block too small for its rows.
    if (c > (SIZE_MAX / sizeof(float) - r * sizeof(float*)) / r) return nullptr;
    const size_t bytes = r * sizeof(float*) + (r - 1) * c * sizeof(float);
    void* block = mem_stack_request_buf(bytes, MEM_COMMON, stack);
    if (!block) return nullptr;
    memset(block, 0, bytes);
    auto** m = static_cast<float**>(block);
    auto* first = reinterpret_cast<float*>(m + r);
    for (size_t i = 1; i < r; ++i) m[i] = first + (i - 1) * c;
    return m;
}

// Takes the row table alone. The caller points each row at memory owned elsewhere, and releasing
// the table does not touch that memory.
float** HTS_AllocMatrix_dim1_memory_stack(int rows, tag_mem_stack_array* stack) {
    return rows > 0 ? pool_take<float*>(static_cast<size_t>(rows) + 1, stack) : nullptr;
}

// Copies elements 1 to n in both directions and leaves row 0 and column 0 alone; both matrices
// need at least the given size.
void HTS_CopyMatrix(float** to, float** from, int rows, int cols) {
    if (!to || !from) return;
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= cols; ++j) to[i][j] = from[i][j];
}

void HTS_FreeVector(float* v) { free(v); }

void HTS_FreeVector_I(int* v) { free(v); }

void HTS_FreeVector_B(int* v) { free(v); }

// The table does not record its size, so rows must be the count given at allocation.
void HTS_FreeMatrix(float** m, int rows) {
    if (!m) return;
    for (int i = 1; i <= rows; ++i) free(m[i]);
    free(m);
}

void HTS_FreeMatrix_I(int** m, int rows) {
    if (!m) return;
    for (int i = 1; i <= rows; ++i) free(m[i]);
    free(m);
}

void HTS_FreeVector_memory_stack(float* v, tag_mem_stack_array* stack) { pool_give(v, stack); }

void HTS_FreeVector_B_memory_stack(int* v, tag_mem_stack_array* stack) { pool_give(v, stack); }

void HTS_FreeVector_memory_stack_new(float* v, tag_mem_stack_array* stack) { pool_give(v, stack); }

void HTS_FreeMatrix_memory_stack(float** m, tag_mem_stack_array* stack) { pool_give(m, stack); }

void HTS_FreeMatrix_memory_stack_new(float** m, tag_mem_stack_array* stack) { pool_give(m, stack); }

// Sets up to three regression windows: the value itself, its slope and its curvature. A window
// count outside 1 to 3 becomes 3. On failure the pieces already stored in the stream stay there
// for FreeDWin.
int InitDWin(PStream* ps, tag_mem_stack_array* stack) {
    static const float kWindows[3][3] = {{1.0f, 0, 0}, {-0.5f, 0.0f, 0.5f}, {1.0f, -2.0f, 1.0f}};
    static const int kSizes[3] = {1, 3, 3};
    DWin& dw = ps->m_dDW;
    if (dw.m_nNumber < 1 || dw.m_nNumber > 3) dw.m_nNumber = 3;
    dw.m_pFile = nullptr;
    dw.m_pWidth = pool_take<int*>(static_cast<size_t>(dw.m_nNumber), stack);
    dw.m_pCoef = pool_take<float*>(static_cast<size_t>(dw.m_nNumber), stack);
    if (!dw.m_pWidth || !dw.m_pCoef) return failed("InitDWin_F");
    dw.m_nMaxWidth[0] = dw.m_nMaxWidth[1] = 0;
    for (int i = 0; i < dw.m_nNumber; ++i) {
        const int n = kSizes[i];
        dw.m_pWidth[i] = pool_take<int>(2, stack);
        float* coef = pool_take<float>(static_cast<size_t>(n), stack);
        if (!dw.m_pWidth[i] || !coef) return failed("InitDWin_F");
        // The range is relative to the centre frame: a size of 1 gives 0 to 0 and a size of 3
        // gives -1 to 1.
        dw.m_pWidth[i][0] = -(n / 2);
        dw.m_pWidth[i][1] = n % 2 ? n / 2 : n / 2 - 1;
        memcpy(coef, kWindows[i], static_cast<size_t>(n) * sizeof(float));
        dw.m_pCoef[i] = coef - dw.m_pWidth[i][0];  // addressed from the centre
        if (dw.m_pWidth[i][0] < dw.m_nMaxWidth[0]) dw.m_nMaxWidth[0] = dw.m_pWidth[i][0];
        if (dw.m_pWidth[i][1] > dw.m_nMaxWidth[1]) dw.m_nMaxWidth[1] = dw.m_pWidth[i][1];
    }
    // The larger reach of the two sides. With the three-point windows it is 1, from which
    // InitPStream derives a band of 2 * 1 + 1 = 3.
    dw.m_nMmaxL = -dw.m_nMaxWidth[0] > dw.m_nMaxWidth[1] ? -dw.m_nMaxWidth[0] : dw.m_nMaxWidth[1];
    return 0;
}

// The coefficient pointers were moved to the window centre, so the left width is added to get back
// the address that was allocated. That is why each width pair is released after its coefficients.
void FreeDWin(PStream* ps, tag_mem_stack_array* stack) {
    DWin& dw = ps->m_dDW;
    for (int i = 0; i < dw.m_nNumber; ++i) {
        if (dw.m_pCoef && dw.m_pCoef[i] && dw.m_pWidth && dw.m_pWidth[i]) pool_give(dw.m_pCoef[i] + dw.m_pWidth[i][0], stack);
        if (dw.m_pWidth && dw.m_pWidth[i]) pool_give(dw.m_pWidth[i], stack);
    }
    pool_give(dw.m_pCoef, stack);
    pool_give(dw.m_pWidth, stack);
    dw.m_pCoef = nullptr;
    dw.m_pWidth = nullptr;
}

int InitPStream(PStream* ps, globalP* params, tag_mem_stack_array* stack, int stream_class) {
    ps->p_handle = stack;
    // Two frames share an equation only if one window covers both, so with a reach of 1 they are
    // at most 2 apart. The symmetric band then needs the diagonal and two columns beside it, which
    // makes 3.
    ps->m_nWidth = 2 * ps->m_dDW.m_nMmaxL + 1;
    const int T = ps->T, M = ps->m_nOrder;
    if (T <= 0 || M <= 0 || ps->m_nVectorSize <= 0) return 1;
    SMatrices& sm = ps->m_pMatix;
    // Log F0 rows are written frame by frame and need storage of their own. The other streams get
    // only row tables, since their rows point at the vectors held by the states.
    if (stream_class == STREAM_LF0) {
        sm.m_pMseq = HTS_AllocMatrix_memory_stack(T, ps->m_nVectorSize, stack);
        sm.m_pIvseq = HTS_AllocMatrix_memory_stack(T, ps->m_nVectorSize, stack);
    } else {
        sm.m_pMseq = HTS_AllocMatrix_dim1_memory_stack(T, stack);
        sm.m_pIvseq = HTS_AllocMatrix_dim1_memory_stack(T, stack);
    }
    sm.WUW = HTS_AllocMatrix_memory_stack(T, ps->m_nWidth, stack);
    ps->m_pParmVector = HTS_AllocMatrix_memory_stack(T, M, stack);
    sm.m_pG = HTS_AllocVector_memory_stack(T, stack);
    sm.WUM = HTS_AllocVector_memory_stack(T, stack);
    if (!sm.m_pMseq || !sm.m_pIvseq || !sm.WUW || !ps->m_pParmVector || !sm.m_pG || !sm.WUM)
        return failed("InitPStream");
    // FreePStream_after_vocoder tests the same flag, so it must not change between the two calls
    // or these vectors are not released.
    if (params && params->m_bUsingGV) {
        ps->gv_length = 0;
        if (!(ps->gv_mean = HTS_AllocVector_memory_stack(M, stack))) return failed("gv_mean");
        if (!(ps->gv_vari = HTS_AllocVector_memory_stack(M, stack))) return failed("gv_vari");
        if (!(ps->gv_buff = HTS_AllocVector_memory_stack(T, stack))) return failed("gv_buff");
        if (!(ps->gv_switch = HTS_AllocVector_B_memory_stack(T, stack))) return failed("gv_switch");
    }
    return 0;
}

void FreePStream_before_vocoder(PStream* ps, globalP*, tag_mem_stack_array* stack) {
    SMatrices& sm = ps->m_pMatix;
    HTS_FreeVector_memory_stack(sm.WUM, stack);
    HTS_FreeVector_memory_stack(sm.m_pG, stack);
    HTS_FreeMatrix_memory_stack(sm.WUW, stack);
    HTS_FreeMatrix_memory_stack(sm.m_pIvseq, stack);
    HTS_FreeMatrix_memory_stack(sm.m_pMseq, stack);
    // Clearing the record makes a second call harmless, as FreePStream may follow an earlier
    // release of the work matrices.
    sm = SMatrices{};
}

void FreePStream_after_vocoder(PStream* ps, globalP* params, tag_mem_stack_array* stack) {
    if (params && params->m_bUsingGV) {
        HTS_FreeVector_B_memory_stack(ps->gv_switch, stack);
        HTS_FreeVector_memory_stack(ps->gv_buff, stack);
        HTS_FreeVector_memory_stack(ps->gv_vari, stack);
        HTS_FreeVector_memory_stack(ps->gv_mean, stack);
        ps->gv_switch = nullptr;
        ps->gv_buff = ps->gv_vari = ps->gv_mean = nullptr;
    }
    HTS_FreeMatrix_memory_stack(ps->m_pParmVector, stack);
    ps->m_pParmVector = nullptr;
}

void FreePStream(PStream* ps, globalP* params, tag_mem_stack_array* stack) {
    FreePStream_before_vocoder(ps, params, stack);
    FreePStream_after_vocoder(ps, params, stack);
}

// Finds the track c that best fits the means of all windows at once, by solving W'UWc = W'Um for
// one dimension at a time, where W holds the windows, U the precisions and m the means. The system
// is banded, so the work grows linearly with the number of frames. WUW, WUM and m_pG are scratch
// space, rebuilt for every dimension.
void mlpg(PStream* ps) {
    const int T = ps->T, M = ps->m_nOrder, width = ps->m_nWidth;
    if (T <= 1 || M <= 0 || width <= 0) return;
    time_module_begin(g_time_used, TIME_STATIS_HTS_MLPG);
    SMatrices& sm = ps->m_pMatix;
    // Inside, rows and vectors are addressed from 0.
    float** mean = sm.m_pMseq + 1;
    float** prec = sm.m_pIvseq + 1;
    float** wuw = sm.WUW + 1;
    float** c = ps->m_pParmVector + 1;
    float* wum = sm.WUM + 1;
    float* g = sm.m_pG + 1;
    // Moves only the row pointers, not the data. It must be undone before returning, because other
    // code addresses the same rows from 1.
    shift_rows(mean, T, 1);
    shift_rows(prec, T, 1);
    shift_rows(wuw, T, 1);
    shift_rows(c, T, 1);
    const DWin& dw = ps->m_dDW;
    for (int m = 0; m < M; ++m) {
        for (int t = 0; t < T; ++t) {
            wum[t] = 0.0f;
            for (int l = 0; l < width; ++l) wuw[t][l] = 0.0f;
            for (int j = 0; j < dw.m_nNumber; ++j) {
                const int left = dw.m_pWidth[j][0], right = dw.m_pWidth[j][1];
                for (int k = left; k <= right; ++k) {
                    // Window positions beyond either end of the stream are left out rather than
                    // padded.
                    if (t + k < 0 || t + k >= T) continue;
                    // The window centred on frame t + k meets frame t at offset -k. For the slope
                    // window and k = 1 that is the coefficient at -1, which is -0.5.
                    const float cf = dw.m_pCoef[j][-k];
                    if (cf == 0.0f) continue;
                    // The second matrix is used as a multiplier, so it has to hold inverse
                    // variances. A value of 0 removes that window at that frame from the fit.
                    const float wu = cf * prec[t + k][j * M + m];
                    wum[t] = static_cast<float>(static_cast<double>(wum[t]) +
                                                static_cast<double>(mean[t + k][j * M + m]) * wu);
                    // Only the diagonal and the entries to its right are stored: column l couples
                    // frame t with frame t + l. With three windows and all precisions 1, a frame
                    // away from the ends gets 1 + 0.5 + 6 = 7.5 on the diagonal, then -4 and 0.75.
                    for (int l = 0; l < width && t + l < T; ++l) {
                        if (l - k > right || l - k < left) continue;
                        const float cl = dw.m_pCoef[j][l - k];
                        if (cl == 0.0f) continue;
                        wuw[t][l] = static_cast<float>(static_cast<double>(wuw[t][l]) + static_cast<double>(cl) * wu);
                    }
                }
            }
        }
        // Afterwards column 0 holds D of frame t, and column i holds the factor of L that links
        // frame t + i to t. Each row uses only finished rows above it, so the frames must be taken
        // in ascending order.
        for (int t = 0; t < T; ++t) {  // LDL' in place
            for (int i = 1; i < width && i <= t; ++i) wuw[t][0] -= wuw[t - i][i] * wuw[t - i][i] * wuw[t - i][0];
            for (int i = 1; i < width; ++i) {
                for (int j = 1; i + j < width && j <= t; ++j) wuw[t][i] -= wuw[t - j][j] * wuw[t - j][i + j] * wuw[t - j][0];
                // A frame without any precision has no equation: its row stays unscaled.
                if (wuw[t][0] != 0.0f) wuw[t][i] /= wuw[t][0];
            }
        }
        // Forward substitution solves Lg = W'Um; the division by D is left to the backward pass.
        for (int t = 0; t < T; ++t) {
            g[t] = wum[t];
            for (int i = 1; i < width && i <= t; ++i) g[t] -= wuw[t - i][i] * g[t - i];
        }
        // Backward substitution, starting at the last frame because each value needs those after
        // it. A zero pivot starts from 0 instead of being divided by.
        for (int t = T - 1; t >= 0; --t) {
            c[t][m] = wuw[t][0] != 0.0f ? g[t] / wuw[t][0] : 0.0f;
            for (int i = 1; i < width && t + i < T; ++i) c[t][m] -= wuw[t][i] * c[t + i][m];
        }
        // Smoothing flattens a track, so its spread is widened again towards the target variance
        // in gv_mean. Only frames switched on count towards the mean and variance; a gv_length of
        // 0, as in a block made up of pauses, skips the step and so avoids a division by zero.
        if (ps->gv_buff && ps->gv_mean && ps->gv_switch && ps->gv_length > 0 && ps->gv_weight != 0.0f) {
            float* buff = ps->gv_buff + 1;
            const int* on = ps->gv_switch + 1;
            double mu = 0.0, var = 0.0;
            for (int t = 0; t < T; ++t) {
                buff[t] = c[t][m];
                if (on[t]) mu += buff[t];
            }
            mu /= ps->gv_length;
            for (int t = 0; t < T; ++t)
                if (on[t]) var += (buff[t] - mu) * (buff[t] - mu);
            var /= ps->gv_length;
            if (var >= kFlatVariance) {
                // The target is a variance, hence the root. With a variance of 0.04 and a target
                // of 0.09 the ratio is 1.5, so a value 0.2 above the mean moves to 0.3 above it; a
                // weight of 0.5 then settles on 0.25.
                const double ratio = std::sqrt(static_cast<double>(ps->gv_mean[m + 1]) / var);
                for (int t = 0; t < T; ++t)
                    if (on[t]) buff[t] = static_cast<float>((buff[t] - mu) * ratio + mu);
                // Frames that are switched off still have their own value in buff, so the blend
                // leaves them unchanged.
                for (int t = 0; t < T; ++t) c[t][m] += ps->gv_weight * (buff[t] - c[t][m]);
            }
        }
    }
    shift_rows(mean, T, -1);
    shift_rows(prec, T, -1);
    shift_rows(wuw, T, -1);
    shift_rows(c, T, -1);
    time_module_end(g_time_used, TIME_STATIS_HTS_MLPG);
}

// Repairs frames near both ends of the stream, judging each by its last coefficient. Each walk
// goes from the inside outwards, and a frame below kLspEdge is overwritten by the nearest accepted
// frame further in. Low frames met before the first accepted one stay as they are.
void check_lsp(PStream* ps) {
    const int T = ps->T, M = ps->m_nOrder;
    // Above 30 frames the two walks cannot meet: for T = 31 they cover 15 down to 1 and 16 up to
    // 31. Shorter streams are left alone.
    if (T <= 30 || M <= 0 || !ps->m_pParmVector) return;
    float* kept = HTS_AllocVector_memory_stack(M, ps->p_handle);
    // Without the buffer the repair is skipped and the track is used as generated; this is not
    // reported as an error.
    if (!kept) return;
    auto walk = [&](int from, int to, int step) {
        bool have = false;
        for (int t = from; t != to + step; t += step) {
            float* frame = ps->m_pParmVector[t];
            if (static_cast<double>(frame[M]) >= kLspEdge) {
                memcpy(kept + 1, frame + 1, static_cast<size_t>(M) * sizeof(float));
                have = true;
            } else if (have) {
                memcpy(frame + 1, kept + 1, static_cast<size_t>(M) * sizeof(float));
            }
        }
    };
    walk(kLspEdgeFrames, 1, -1);
    walk(T - kLspEdgeFrames, T, 1);
    HTS_FreeVector_memory_stack(kept, ps->p_handle);
}

namespace {

// Matches the one name "sil", whereas in_pause accepts every phone that hts_is_pause_phone counts
// as a pause.
bool is_sil(const Element* phone) {
    return phone && phone->m_Content.m_pPhoneContent && !strcmp(phone->m_Content.m_pPhoneContent->m_Pron.m_szDesc, "sil");
}

bool in_pause(const Element* state) {
    const Element* ph = state->m_pParent;
    return ph && ph->m_Content.m_pPhoneContent && hts_is_pause_phone(ph->m_Content.m_pPhoneContent->m_Pron.m_szDesc);
}

// A row addressed from 1 over a vector addressed from 0: the spectrum stream's rows point at
// the states' own vectors.
float* from_one(float* v) { return reinterpret_cast<float*>(reinterpret_cast<uintptr_t>(v) - sizeof(float)); }

void free_state_vectors(SynModel* block, tag_mem_stack_array* stack, bool bap) {
    // The end state is exclusive: it belongs to what follows the block, and its vectors must stay.
    for (Element* st = block->m_pFirstState; st && st != block->m_pEndState; st = st->m_pNext) {
        TSTATECONTENT* sc = st->m_Content.m_pStateContent;
        float** mean = bap ? &sc->m_pBapMean : &sc->m_pLspMean;
        float** var = bap ? &sc->m_pBapVariance : &sc->m_pLspVariance;
        if (*mean) mem_stack_release_buf(*mean, 0, MEM_COMMON, stack);
        if (*var) mem_stack_release_buf(*var, 0, MEM_COMMON, stack);
        *mean = *var = nullptr;
    }
}

// GV frames and targets of a stream: every listed frame outside a pause.
void set_gv(PStream* ps, Element* const* frame_state, int T, const float* mean, const float* var, int dim,
            float weight) {
    if (!ps->gv_switch || !ps->gv_mean || !ps->gv_vari) return;
    ps->gv_length = 0;
    for (int t = 1; t <= T; ++t) {
        // The state list starts at 0 and the switches at 1, hence t - 1.
        ps->gv_switch[t] = in_pause(frame_state[t - 1]) ? 0 : 1;
        ps->gv_length += ps->gv_switch[t];
    }
    // Stops at the shorter of the stream's order and the size of the target vectors, so a smaller
    // target is not read past its end.
    for (int m = 1; m <= ps->m_nOrder && mean && var && m <= dim; ++m) {
        ps->gv_mean[m] = mean[m - 1];
        ps->gv_vari[m] = var[m - 1] != 0.0f ? 1.0f / var[m - 1] : 0.0f;
    }
    ps->gv_weight = weight;
}

// A stream whose generation failed gives its windows and work matrices back at once; its
// parameter rows and GV vectors go with the stream after the vocoder, as on success. 1.
int drop_work(PStream* ps, globalP* gp, tag_mem_stack_array* stack) {
    // Also runs when InitDWin failed before InitPStream had set any matrix, so the matrix pointers
    // of a stream must be null when it is first handed in.
    FreePStream_before_vocoder(ps, gp, stack);
    FreeDWin(ps, stack);
    return 1;
}

// A stream whose rows point at the states' spectrum or aperiodicity vectors, generated.
int vector_stream(globalP* gp, PStream* ps, int vsize, Element* const* frame_state, int T, const float* gv_mean,
                  const float* gv_var, int gv_dim, bool bap, tag_mem_stack_array* stack) {
    ps->T = T;
    ps->m_nVectorSize = vsize;
    // A vector holds the values for the three windows one after another. A size of 120 gives an
    // order of 40, and mlpg reads window j of dimension m at j * 40 + m.
    ps->m_nOrder = vsize / 3;
    ps->m_dDW.m_nNumber = 3;
    auto fail = [&] { return drop_work(ps, gp, stack); };
    if (InitDWin(ps, stack) || InitPStream(ps, gp, stack, bap ? STREAM_BAP : STREAM_SPEC)) return fail();
    for (int t = 1; t <= T; ++t) {
        TSTATECONTENT* sc = frame_state[t - 1]->m_Content.m_pStateContent;
        float* mean = bap ? sc->m_pBapMean : sc->m_pLspMean;
        float* var = bap ? sc->m_pBapVariance : sc->m_pLspVariance;
        if (!mean || !var) return fail();
        // All frames of a state share its vectors, so nothing is copied. The states must therefore
        // keep them until mlpg is done.
        ps->m_pMatix.m_pMseq[t] = from_one(mean);
        ps->m_pMatix.m_pIvseq[t] = from_one(var);
    }
    if (gp->m_bUsingGV) set_gv(ps, frame_state, T, gv_mean, gv_var, gv_dim, bap ? gp->m_fBapGVWeight : gp->m_fSpecGVWeight);
    mlpg(ps);
    // The check applies to line-spectral voices only, those with a gamma above 0.
    if (!bap && gp->m_fCGAMMA > 0.0f) check_lsp(ps);
    FreePStream_before_vocoder(ps, gp, stack);
    FreeDWin(ps, stack);
    return 0;
}

}  // namespace

void FreeLspParam(SynModel* block, tag_mem_stack_array* stack) {
    if (block) free_state_vectors(block, stack, false);
}

void FreeBapParam(SynModel* block, tag_mem_stack_array* stack) {
    if (block) free_state_vectors(block, stack, true);
}

// Returns 0 on success, 1 for a missing argument or a block without voiced frames, and
// TTS_ERR_MEMORY when a stream cannot be generated. After success the voicing flags, parameter
// rows and global-variance vectors are still held for the vocoder.
int mlpg_param_calc(SynModel* block, globalP* gp, PStream* spec, PStream* lf0, PStream* bap, const _ModelSet* ms,
                    _HTS_Vocoder* voc, int* head_sil, int* tail_sil, THTS* hts) {
    if (!block || !gp || !spec || !lf0 || !ms || !voc || !hts || !head_sil || !tail_sil) return 1;
    tag_mem_stack_array* stack = hts->p_mem_stack_handle;
    int T = 0, voiced = 0;
    // Frames are counted first because the flag array, the frame table and the streams are all
    // sized from T and the voiced count.
    for (Element* st = block->m_pFirstState; st && st != block->m_pEndState; st = st->m_pNext) {
        const TSTATECONTENT* sc = st->m_Content.m_pStateContent;
        T += sc->m_pDur;
        if (sc->m_pVoiced) voiced += sc->m_pDur;
    }
    if (T <= 0 || voiced <= 0) return 1;  // the block yields no samples
    voc->voiced = HTS_AllocVector_B_memory_stack(T, stack);
    auto** frame_state =
        static_cast<Element**>(mem_stack_request_buf(static_cast<size_t>(T) * sizeof(Element*), MEM_COMMON, stack));
    // Given back on every path; the voicing flags go with the vocoder's other inputs.
    struct Release {
        Element** p;
        tag_mem_stack_array* stack;
        ~Release() {
            if (p) mem_stack_release_buf(p, 0, MEM_COMMON, stack);
        }
    } release{frame_state, stack};
    if (!voc->voiced || !frame_state) return TTS_ERR_MEMORY;
    // This is the length of the flag array, so it counts all frames and not just the voiced ones.
    voc->voiced_frames = T;

    // Head silence: the states of a leading "sil" but its last; tail: every later "sil" but its first.
    *head_sil = *tail_sil = 0;
    const Element* first_phone = block->m_pFirstState->m_pParent;
    int t = 0;
    for (Element* st = block->m_pFirstState; st && st != block->m_pEndState; st = st->m_pNext) {
        const TSTATECONTENT* sc = st->m_Content.m_pStateContent;
        const Element* ph = st->m_pParent;
        if (is_sil(ph)) {
            // The next state is looked at even when it lies past the end of the block, so a phone
            // that continues there does not have its last state here.
            const bool last_of_phone = !st->m_pNext || st->m_pNext->m_pParent != ph;
            // Counted in frames. A leading "sil" of five states with 10 frames each adds 40,
            // leaving the 10 frames next to the speech out of the count.
            if (ph == first_phone && !last_of_phone) *head_sil += sc->m_pDur;
            if (ph != first_phone && ph->m_pChild != st) *tail_sil += sc->m_pDur;
        }
        // Repeats the state once per frame of its duration; the frame table fills from 0 and the
        // voicing flags from 1.
        for (int k = 0; k < sc->m_pDur; ++k) {
            frame_state[t] = st;
            voc->voiced[++t] = sc->m_pVoiced;
        }
    }
    const TSENCONTENT* sentence = block->m_pFirstSentence ? block->m_pFirstSentence->m_Content.m_pSenContent : nullptr;
    int rc = vector_stream(gp, spec, ms->m_nLspVsize, frame_state, T, sentence ? sentence->m_pGVLspMean : nullptr,
                           sentence ? sentence->m_pGVLspVariance : nullptr, sentence ? sentence->m_nGVLspDim : 0, false,
                           stack);
    // Comes before the test of rc so that the states' vectors are released on failure as well. By
    // now vector_stream has dropped the rows that pointed at them.
    FreeLspParam(block, stack);
    if (rc) return TTS_ERR_MEMORY;

    // Log F0 over the voiced frames; no dynamic constraint across a voicing boundary.
    lf0->T = voiced;
    lf0->m_nVectorSize = ms->m_nLF0Stream;
    lf0->m_nOrder = 1;
    lf0->m_dDW.m_nNumber = ms->m_nLF0Stream;
    if (InitDWin(lf0, stack) || InitPStream(lf0, gp, stack, STREAM_LF0)) {
        drop_work(lf0, gp, stack);
        return TTS_ERR_MEMORY;
    }
    std::vector<Element*> voiced_state;
    // k runs over the frames of the block and j over the voiced ones. If frames 4 to 8 and 12 to
    // 15 are voiced, frame 8 becomes row 5 and frame 12 becomes row 6.
    for (int k = 1, j = 1; k <= T; ++k) {
        if (!voc->voiced[k]) continue;
        const TSTATECONTENT* sc = frame_state[k - 1]->m_Content.m_pStateContent;
        for (int l = 0; l < lf0->m_dDW.m_nNumber; ++l) {
            lf0->m_pMatix.m_pMseq[j][l + 1] = sc->m_pLF0Mean ? sc->m_pLF0Mean[l] : 0.0f;
            bool whole = true;
            // Looks at the neighbours in the block, not in the compacted stream. In the example
            // above, frame 8 reaches the unvoiced frame 9 and frame 12 the unvoiced frame 11, so
            // both lose their slope and curvature terms and mlpg does not tie rows 5 and 6
            // together.
            for (int n = lf0->m_dDW.m_pWidth[l][0]; n <= lf0->m_dDW.m_pWidth[l][1]; ++n)
                if (k + n < 1 || k + n > T || !voc->voiced[k + n]) whole = false;
            // The first window keeps its precision at a boundary, since otherwise the frame could
            // end up with no equation of its own.
            lf0->m_pMatix.m_pIvseq[j][l + 1] = (l == 0 || whole) && sc->m_pLF0Variance ? sc->m_pLF0Variance[l] : 0.0f;
        }
        // Gives set_gv a state list that matches the compacted rows; frame_state would be out of
        // step after the first unvoiced frame.
        voiced_state.push_back(frame_state[k - 1]);
        ++j;
    }
    if (gp->m_bUsingGV)
        set_gv(lf0, voiced_state.data(), voiced, sentence ? sentence->m_pGVLF0Mean : nullptr,
               sentence ? sentence->m_pGVLF0Variance : nullptr, sentence ? 1 : 0, gp->m_fLf0GVWeight);
    mlpg(lf0);
    FreePStream_before_vocoder(lf0, gp, stack);
    FreeDWin(lf0, stack);

    // Needs the run's flag, a stream from the caller and a voice that has aperiodicity; otherwise
    // the stream stays untouched and the call still succeeds.
    if (gp->m_bUsingBap && bap && ms->m_bBap) {
        rc = vector_stream(gp, bap, ms->m_nBapVsize, frame_state, T, sentence ? sentence->m_pGVBapMean : nullptr,
                           sentence ? sentence->m_pGVBapVariance : nullptr, sentence ? sentence->m_nGVBapDim : 0, true,
                           stack);
        FreeBapParam(block, stack);
        if (rc) return TTS_ERR_MEMORY;
    }
    return 0;
}
