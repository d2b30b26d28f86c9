#include "pstream.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tts_error.h"

namespace {

constexpr double kFlatVariance = 1e-10;  // below it the global-variance step cannot scale
constexpr double kLspEdge = 2.7;
constexpr int kLspEdgeFrames = 15;
constexpr int TIME_STATIS_HTS_MLPG = 10;

template <typename T>
T* pool_take(size_t count, tag_mem_stack_array* stack) {
    if (count == 0 || count > SIZE_MAX / sizeof(T)) return nullptr;
    void* p = mem_stack_request_buf(count * sizeof(T), MEM_COMMON, stack);
    if (p) memset(p, 0, count * sizeof(T));
    return static_cast<T*>(p);
}

void pool_give(void* p, tag_mem_stack_array* stack) {
    if (p) mem_stack_release_buf(p, 0, MEM_COMMON, stack);
}

// From 1-based to 0-based addressing and back, for the rows and vectors of one stream.
void shift_rows(float** rows, int n, int by) {
    for (int i = 0; rows && i < n; ++i) rows[i] += by;
}

int failed(const char* name) {
    ttsERROR(1, name, "Error! Malloc failed!\n");
    return 1;
}

}  // namespace

// Element 0 of every vector and row 0 of every matrix are allocated and left unused, so that
// indexes 1 .. n address the n elements without pointers before an allocation.
float* HTS_AllocVector(int n) {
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

float** HTS_AllocMatrix_memory_stack(int rows, int cols, tag_mem_stack_array* stack) {
    if (rows <= 0 || cols <= 0) return nullptr;
    const size_t r = static_cast<size_t>(rows) + 1, c = static_cast<size_t>(cols) + 1;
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

float** HTS_AllocMatrix_dim1_memory_stack(int rows, tag_mem_stack_array* stack) {
    return rows > 0 ? pool_take<float*>(static_cast<size_t>(rows) + 1, stack) : nullptr;
}

void HTS_CopyMatrix(float** to, float** from, int rows, int cols) {
    if (!to || !from) return;
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= cols; ++j) to[i][j] = from[i][j];
}

void HTS_FreeVector(float* v) { free(v); }

void HTS_FreeVector_I(int* v) { free(v); }

void HTS_FreeVector_B(int* v) { free(v); }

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
        dw.m_pWidth[i][0] = -(n / 2);
        dw.m_pWidth[i][1] = n % 2 ? n / 2 : n / 2 - 1;
        memcpy(coef, kWindows[i], static_cast<size_t>(n) * sizeof(float));
        dw.m_pCoef[i] = coef - dw.m_pWidth[i][0];  // addressed from the centre
        if (dw.m_pWidth[i][0] < dw.m_nMaxWidth[0]) dw.m_nMaxWidth[0] = dw.m_pWidth[i][0];
        if (dw.m_pWidth[i][1] > dw.m_nMaxWidth[1]) dw.m_nMaxWidth[1] = dw.m_pWidth[i][1];
    }
    dw.m_nMmaxL = -dw.m_nMaxWidth[0] > dw.m_nMaxWidth[1] ? -dw.m_nMaxWidth[0] : dw.m_nMaxWidth[1];
    return 0;
}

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
    ps->m_nWidth = 2 * ps->m_dDW.m_nMmaxL + 1;
    const int T = ps->T, M = ps->m_nOrder;
    if (T <= 0 || M <= 0 || ps->m_nVectorSize <= 0) return 1;
    SMatrices& sm = ps->m_pMatix;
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
                    if (t + k < 0 || t + k >= T) continue;
                    const float cf = dw.m_pCoef[j][-k];
                    if (cf == 0.0f) continue;
                    const float wu = cf * prec[t + k][j * M + m];
                    wum[t] = static_cast<float>(static_cast<double>(wum[t]) +
                                                static_cast<double>(mean[t + k][j * M + m]) * wu);
                    for (int l = 0; l < width && t + l < T; ++l) {
                        if (l - k > right || l - k < left) continue;
                        const float cl = dw.m_pCoef[j][l - k];
                        if (cl == 0.0f) continue;
                        wuw[t][l] = static_cast<float>(static_cast<double>(wuw[t][l]) + static_cast<double>(cl) * wu);
                    }
                }
            }
        }
        for (int t = 0; t < T; ++t) {  // LDL' in place
            for (int i = 1; i < width && i <= t; ++i) wuw[t][0] -= wuw[t - i][i] * wuw[t - i][i] * wuw[t - i][0];
            for (int i = 1; i < width; ++i) {
                for (int j = 1; i + j < width && j <= t; ++j) wuw[t][i] -= wuw[t - j][j] * wuw[t - j][i + j] * wuw[t - j][0];
                // A frame without any precision has no equation: its row stays unscaled.
                if (wuw[t][0] != 0.0f) wuw[t][i] /= wuw[t][0];
            }
        }
        for (int t = 0; t < T; ++t) {
            g[t] = wum[t];
            for (int i = 1; i < width && i <= t; ++i) g[t] -= wuw[t - i][i] * g[t - i];
        }
        for (int t = T - 1; t >= 0; --t) {
            c[t][m] = wuw[t][0] != 0.0f ? g[t] / wuw[t][0] : 0.0f;
            for (int i = 1; i < width && t + i < T; ++i) c[t][m] -= wuw[t][i] * c[t + i][m];
        }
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
                const double ratio = std::sqrt(static_cast<double>(ps->gv_mean[m + 1]) / var);
                for (int t = 0; t < T; ++t)
                    if (on[t]) buff[t] = static_cast<float>((buff[t] - mu) * ratio + mu);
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

void check_lsp(PStream* ps) {
    const int T = ps->T, M = ps->m_nOrder;
    if (T <= 30 || M <= 0 || !ps->m_pParmVector) return;
    float* kept = HTS_AllocVector_memory_stack(M, ps->p_handle);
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
