// Computes the matrix products, activations and elementwise operations of the network on float and
// 8-bit data. A product checks its letters or type, takes the active vector set from
// product_kernels(), lets it write unscaled sums into per-thread scratch, and folds those into C
// as beta * C + alpha * sum. Without a set, or for a row or layout the set does not take, plain
// loops do the same work. The active set is one process-wide atomic pointer, which a call loads at
// most once, so switching sets never mixes two within a call. Scratch pointers are valid only
// until the product returns, when oversized buffers are given back.
#define ZL_SN_LOG_FILE "././src/arch/naive_arch.cpp"
#include "naive_arch.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <vector>

#include "Log.h"
#include "activation_lanes.h"
#include "product_kernels.h"

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#endif

namespace SPEECH {

namespace {

// Per-thread scratch, reused between calls. What a thread keeps is bounded: a buffer that a
// call grew beyond kKeptScratchBytes (a long LSTM call takes megabytes) is given back when the
// call ends (ScratchTrim).
constexpr size_t kKeptScratchBytes = 256 * 1024;

// Each pair of element type and slot names its own vector in each thread, so slot 4 as uint32_t
// and slot 4 as float are two separate buffers.
template <typename T, int Slot>
std::vector<T>& scratch_buffer() {
    thread_local std::vector<T> buf;
    return buf;
}

// The buffer grows and never shrinks here, and it keeps what the previous user left, so callers
// must write before they read. A larger request for the same type and slot may move the storage
// and leave earlier pointers dangling.
template <typename T, int Slot>
T* scratch_of(size_t n) {
    std::vector<T>& buf = scratch_buffer<T, Slot>();
    if (buf.size() < n) buf.resize(n);
    return buf.data();
}

template <typename T, int Slot>
size_t scratch_bytes() {
    // Capacity, not size, is the memory the thread really holds.
    return scratch_buffer<T, Slot>().capacity() * sizeof(T);
}

template <typename T, int Slot>
void trim_scratch() {
    // Swapping with an empty vector frees the storage, which clear() would keep. The limit itself
    // is still kept: 65536 floats are exactly 262144 bytes and stay.
    if (scratch_bytes<T, Slot>() > kKeptScratchBytes) std::vector<T>().swap(scratch_buffer<T, Slot>());
}

// Slots: 0-3 the vector products' (apart from the plain kernels' rows: a row a vector kernel
// hands back runs the plain loop while the vector results are still needed), 4 the plain rows.
template <typename T, int Slot>
T* fast_scratch(size_t n) {
    return scratch_of<T, Slot>(n);
}

// A per-thread row of accumulators of the plain loops.
template <typename T>
T* scratch_row(unsigned n) {
    return scratch_of<T, 4>(n);
}

// Declared in each product before any scratch is taken, so that every return path trims the
// calling thread's buffers. sgemm_rows has none of its own, because it also runs in the middle of
// a product whose vector sums are still needed. A new type or slot must be added here and in
// kernel_scratch_bytes.
struct ScratchTrim {
    ~ScratchTrim() {
        trim_scratch<uint32_t, 0>();
        trim_scratch<float, 1>();
        trim_scratch<unsigned char, 2>();
        trim_scratch<float, 3>();
        trim_scratch<uint32_t, 4>();
        trim_scratch<float, 4>();
    }
};

// The float result of an 8-bit product, truncated toward zero and held to the int range.
inline int float_to_int_trunc(float t) {
    // Converting a NaN or an out-of-range float to int is undefined in C++, so these three tests
    // must come before the cast.
    if (t != t) return 0;
    // INT_MAX has no exact float; the limit is 2^31, and the largest float below it, 2147483520,
    // still converts.
    if (t >= 2147483648.0f) return INT_MAX;
    if (t <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(t);
}

// c[j] = trunc(beta * c[j] + alpha * acc[j]) for a row of 8-bit sums the vector kernels made.
void scale_sums(unsigned N, float alpha, float beta, const uint32_t* acc, int* c) {
    unsigned j = 0;
#if defined(__ARM_NEON) || defined(__ARM_NEON__)
    // The lanes flush denormals, which never changes a result: a product of a normal scale by
    // a whole number is zero, normal or not finite as in the scalar unit; one of a denormal
    // scale is below 2^-95, too small to move the other term or to make a sum reach 1; a sum
    // that comes out denormal truncates to 0 either way. VCVT truncates, saturates and turns
    // a NaN into 0, as float_to_int_trunc does.
    const float32x4_t va = vdupq_n_f32(alpha), vb = vdupq_n_f32(beta);
    for (; j + 4 <= N; j += 4) {
        const float32x4_t x = vcvtq_f32_s32(vreinterpretq_s32_u32(vld1q_u32(acc + j)));
        const float32x4_t y = vcvtq_f32_s32(vld1q_s32(c + j));
        vst1q_s32(c + j, vcvtq_s32_f32(vaddq_f32(vmulq_f32(vb, y), vmulq_f32(va, x))));
    }
#endif
    // Takes the last N % 4 columns after the lanes (with N = 10, columns 8 and 9), or the whole
    // row where there is no NEON.
    for (; j < N; ++j) {
        // The sums are kept modulo 2^32; the cast to int32_t gives them back their sign, so
        // 0xFFFFFFFE counts as -2.
        float t = (beta * static_cast<float>(c[j])) + (alpha * static_cast<float>(static_cast<int32_t>(acc[j])));
        c[j] = float_to_int_trunc(t);
    }
}

// True for a NaN, an infinity, or a sum so large that adding 1 is rounded away: 16777216 (2^24) +
// 1 gives 16777216 again, while 16777215 + 1 still changes. The single | evaluates both tests
// without a branch, which keeps the calling loop easy to vectorize.
inline bool sum_lost(float s) { return (s != s) | (s + 1.0f == s); }

// Row i of the 'N','N' float product in the plain order, reporting each term that left the
// sum without precision.
void sgemm_nn_row_reporting(unsigned i, unsigned N, unsigned K, const float* a, const float* B, unsigned ldb,
                            float* out) {
    // Here a is already the start of row i, and i serves only the message. The terms are added in
    // the same order as in sgemm_rows, so out receives the sums that row already had; the second
    // pass exists to find and print the positions.
    for (unsigned j = 0; j < N; ++j) {
        float s = 0.0f;
        for (unsigned l = 0; l < K; ++l) {
            float p = a[l] * B[static_cast<size_t>(l) * ldb + j];
            s = s + p;
            if (sum_lost(s)) {
                ::SPEECH::console_line("i=%" PRIu64 ", j=%" PRIu64 ", k=%" PRIu64 "\n", static_cast<uint64_t>(i),
                            static_cast<uint64_t>(j), static_cast<uint64_t>(l));
            }
        }
        out[j] = s;
    }
    // One flush for the whole row rather than one for each reported term.
    std::fflush(stdout);
}


// Rounds a row of sums up to a multiple of 16 elements: 17 becomes 32, 16 stays 16 and 0 stays 0.
inline unsigned acc_stride(unsigned N) { return (N + 15u) & ~15u; }

// Adds through uint32_t because signed overflow is undefined; INT_MAX + 1 wraps to INT_MIN, as the
// vector and the dense sums do modulo 2^32.
inline int32_t wrap_add(int32_t s, int32_t p) {
    return static_cast<int32_t>(static_cast<uint32_t>(s) + static_cast<uint32_t>(p));
}

// Dense 8-bit product; ReadA gives the integer value of an A byte for the letter pair.
template <typename TA, typename ReadNN, typename ReadNT>
void chgemm_dense(char ta, char tb, unsigned M, unsigned N, unsigned K, float alpha, const TA* A, unsigned lda,
                  const signed char* B, unsigned ldb, float beta, int* C, unsigned ldc, ReadNN readNN,
                  ReadNT readNT, bool aSigned) {
    const bool nn = ta == 'N' && tb == 'N';
    const bool nt = ta == 'N' && tb == 'T';
    const bool tn = ta == 'T' && tb == 'N';
    // Any other letter pair, 'T','T' included, returns with C untouched.
    if (!nn && !nt && !tn) return;
    ScratchTrim trim;
    if (const ProductKernels* k = product_kernels()) {
        const unsigned ld = acc_stride(N);
        uint32_t* acc = fast_scratch<uint32_t, 0>(static_cast<size_t>(M) * ld);
        // The signed flag is dropped for 'N','T' so that the kernel reads A as readNT does: the
        // byte 0xFF is -1 in the other two layouts and 255 in this one.
        k->i8gemm_acc(ta, tb, M, N, K, reinterpret_cast<const unsigned char*>(A), aSigned && !nt, lda, B, ldb, acc,
                      ld);
        for (unsigned i = 0; i < M; ++i)
            scale_sums(N, alpha, beta, acc + static_cast<size_t>(i) * ld, C + static_cast<size_t>(i) * ldc);
        return;
    }
    // One row of sums is enough here, since each row is scaled into C before the next begins.
    uint32_t* acc = scratch_row<uint32_t>(N);
    for (unsigned i = 0; i < M; ++i) {
        int* c = C + static_cast<size_t>(i) * ldc;
        if (nt) {
            const TA* a = A + static_cast<size_t>(i) * lda;
            for (unsigned j = 0; j < N; ++j) {
                const signed char* b = B + static_cast<size_t>(j) * ldb;
                uint32_t s = 0;
                // A single product is at most 255 * 128 = 32640 in magnitude and fits easily; the
                // sum is unsigned so that a long row wraps instead of overflowing.
                for (unsigned l = 0; l < K; ++l) s += static_cast<uint32_t>(readNT(a[l]) * static_cast<int32_t>(b[l]));
                acc[j] = s;
            }
        } else {
            for (unsigned j = 0; j < N; ++j) acc[j] = 0;
            // With l outside and j inside, B is read along its rows, and one value of A is spread
            // over the whole row of sums.
            for (unsigned l = 0; l < K; ++l) {
                // 'N','N' takes row i of A; 'T','N' takes column i, stepping by lda.
                int32_t a = nn ? readNN(A[static_cast<size_t>(i) * lda + l]) : readNN(A[static_cast<size_t>(l) * lda + i]);
                const signed char* b = B + static_cast<size_t>(l) * ldb;
                for (unsigned j = 0; j < N; ++j) acc[j] += static_cast<uint32_t>(a * static_cast<int32_t>(b[j]));
            }
        }
        for (unsigned j = 0; j < N; ++j) {
            float t = (beta * static_cast<float>(c[j])) + (alpha * static_cast<float>(static_cast<int32_t>(acc[j])));
            c[j] = float_to_int_trunc(t);
        }
    }
}

// A holds only the stored entries, row after row, and aIndex gives the column of each. With aStart
// = {0, 2, 2} and aNum = 5, row 0 owns entries 0 and 1, row 1 owns none and row 2 owns 2 to 4. An
// empty row still has its C scaled by beta and truncated.
template <typename TA, typename Read>
void chgemm_sparse(char tb, unsigned N, float alpha, const TA* A, const unsigned* aIndex, unsigned aNum,
                   const unsigned* aStart, unsigned aStartNum, const signed char* B, unsigned ldb, float beta, int* C,
                   unsigned ldc, Read read, bool aSigned) {
    ScratchTrim trim;
    // The row kernel covers only the 'N' layout of B; for 'T' the null pointer sends every row to
    // the plain loop.
    const ProductKernels* k = tb == 'N' ? product_kernels() : nullptr;
    uint32_t* acc = k != nullptr ? fast_scratch<uint32_t, 0>(N) : nullptr;
    for (unsigned r = 0; r < aStartNum; ++r) {
        unsigned start = aStart[r];
        // aStart has no closing entry, so the last row ends at aNum.
        unsigned end = r + 1 == aStartNum ? aNum : aStart[r + 1];
        int* c = C + static_cast<size_t>(r) * ldc;
        if (k != nullptr) {
            k->i8sparse_row(N, reinterpret_cast<const unsigned char*>(A), aSigned, aIndex, start, end, B, ldb, acc);
            scale_sums(N, alpha, beta, acc, c);
            continue;
        }
        for (unsigned j = 0; j < N; ++j) {
            int32_t s = 0;
            for (unsigned p = start; p < end; ++p) {
                unsigned col = aIndex[p];
                // For 'T', row j of B holds the weights of output column j; for 'N', they lie down
                // column j of B.
                int32_t b = tb == 'T' ? B[static_cast<size_t>(j) * ldb + col] : B[static_cast<size_t>(col) * ldb + j];
                s = wrap_add(s, read(A[p]) * b);
            }
            // The terms are swapped against scale_sums, but adding two floats commutes, so both
            // paths truncate the same value.
            float t = (alpha * static_cast<float>(s)) + (beta * static_cast<float>(c[j]));
            c[j] = float_to_int_trunc(t);
        }
    }
}

// Rows i0 to i1 of the float product in the plain loops.
void sgemm_rows(char ta, char tb, unsigned i0, unsigned i1, unsigned N, unsigned K, float alpha, const float* A,
                unsigned lda, const float* B, unsigned ldb, float beta, float* C, unsigned ldc) {
    const bool nn = ta == 'N' && tb == 'N';
    const bool nt = ta == 'N' && tb == 'T';
    // The float row in slot 4 is apart from the vector sums in slot 1, so c_sgemm_f_f can call
    // this for one row while it still reads the others.
    float* acc = scratch_row<float>(N);
    for (unsigned i = i0; i < i1; ++i) {
        float* c = C + static_cast<size_t>(i) * ldc;
        if (nt) {
            // Four columns at a time, each with its own sum in the order of l.
            const float* a = A + static_cast<size_t>(i) * lda;
            unsigned j = 0;
            for (; j + 4 <= N; j += 4) {
                const float* b0 = B + static_cast<size_t>(j) * ldb;
                const float* b1 = b0 + ldb;
                const float* b2 = b1 + ldb;
                const float* b3 = b2 + ldb;
                float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
                for (unsigned l = 0; l < K; ++l) {
                    const float x = a[l];
                    float p0 = x * b0[l], p1 = x * b1[l], p2 = x * b2[l], p3 = x * b3[l];
                    s0 = s0 + p0;
                    s1 = s1 + p1;
                    s2 = s2 + p2;
                    s3 = s3 + p3;
                }
                acc[j] = s0;
                acc[j + 1] = s1;
                acc[j + 2] = s2;
                acc[j + 3] = s3;
            }
            // The last N % 4 columns, one at a time with the same order of additions, so a
            // column's result does not depend on which loop took it.
            for (; j < N; ++j) {
                const float* b = B + static_cast<size_t>(j) * ldb;
                float s = 0.0f;
                for (unsigned l = 0; l < K; ++l) {
                    float p = a[l] * b[l];
                    s = s + p;
                }
                acc[j] = s;
            }
        } else {
            // Each column keeps its own sum in the order of l, so walking B by rows keeps
            // every result as the plain loop would give it.
            bool lost = false;
            for (unsigned j = 0; j < N; ++j) acc[j] = 0.0f;
            for (unsigned l = 0; l < K; ++l) {
                // Only 'N','N' and 'T','N' reach this branch: the callers have already turned away
                // every other pair.
                float a = nn ? A[static_cast<size_t>(i) * lda + l] : A[static_cast<size_t>(l) * lda + i];
                const float* b = B + static_cast<size_t>(l) * ldb;
                int bad = 0;
                for (unsigned j = 0; j < N; ++j) {
                    float p = a * b[j];
                    float s = acc[j] + p;
                    acc[j] = s;
                    // The test is gathered with | and looked at after the row, so the inner loop
                    // has no branch.
                    bad |= static_cast<int>(sum_lost(s));
                }
                lost |= bad != 0;
            }
            // Only the 'N','N' layout reports; 'T','N' computes the same flag and ignores it. The
            // normal case thus pays for the test but not for a second pass.
            if (nn && lost) sgemm_nn_row_reporting(i, N, K, A + static_cast<size_t>(i) * lda, B, ldb, acc);
        }
        for (unsigned j = 0; j < N; ++j) {
            // C is read even when beta is 0, so it must hold real values: a NaN or infinity there
            // times 0 is still a NaN.
            float x = beta * c[j];
            float y = alpha * acc[j];
            c[j] = x + y;
        }
    }
}

}  // namespace

// Works on the bit patterns with the sign removed, which order as integers just as the magnitudes
// do. maxAbs becomes the largest pattern and minNz1 the smallest nonzero pattern less one; both
// start from the defaults of OperandFacts, which an empty operand returns unchanged.
OperandFacts describe_operand(const float* X, unsigned ldx, unsigned rows, unsigned cols) {
    OperandFacts f;
    uint32_t lo = f.minNz1, hi = f.maxAbs;
    for (unsigned r = 0; r < rows; ++r) {
        const float* x = X + static_cast<size_t>(r) * ldx;
        // Branch-free, so that the compiler runs it on the vector unit.
        for (unsigned c = 0; c < cols; ++c) {
            uint32_t u;
            std::memcpy(&u, x + c, sizeof u);
            u &= 0x7FFFFFFFu;
            // For a zero, u - 1 wraps to 0xFFFFFFFF, so zeros never lower the minimum and need no
            // test of their own.
            lo = u - 1u < lo ? u - 1u : lo;
            // An infinity has the pattern 0x7F800000 and a NaN a larger one, so maxAbs also shows
            // whether the operand holds either.
            hi = u > hi ? u : hi;
        }
    }
    f.minNz1 = lo;
    f.maxAbs = hi;
    return f;
}

// The vector set first makes the unscaled sums of all M rows and marks the rows it does not vouch
// for; the second loop then scales each good row into C and computes each marked one anew from A
// and B. bFacts is handed to the kernel as it came and is not used by the plain loops.
void c_sgemm_f_f(char ta, char tb, unsigned M, unsigned N, unsigned K, float alpha, const float* A, unsigned lda,
                 const float* B, unsigned ldb, float beta, float* C, unsigned ldc, const OperandFacts* bFacts) {
    const bool nn = ta == 'N' && tb == 'N';
    const bool nt = ta == 'N' && tb == 'T';
    const bool tn = ta == 'T' && tb == 'N';
    if (!nn && !nt && !tn) return;
    ScratchTrim trim;
    const ProductKernels* k = product_kernels();
    if (k == nullptr) {
        sgemm_rows(ta, tb, 0, M, N, K, alpha, A, lda, B, ldb, beta, C, ldc);
        return;
    }
    const unsigned ld = acc_stride(N);
    float* acc = fast_scratch<float, 1>(static_cast<size_t>(M) * ld);
    // The kernel is given two bytes a row, of which this function reads the first M, one flag for
    // each row.
    unsigned char* suspect = fast_scratch<unsigned char, 2>(2 * static_cast<size_t>(M));
    float* pack = fast_scratch<float, 3>(static_cast<size_t>(K) * 32u);
    k->sgemm_acc(ta, tb, M, N, K, A, lda, B, ldb, acc, ld, suspect, pack, bFacts);
    for (unsigned i = 0; i < M; ++i) {
        if (suspect[i] != 0) {
            // The kernel is not given C, so row i still has its old values and beta is applied
            // exactly once. The plain row also does the reporting of lost sums.
            sgemm_rows(ta, tb, i, i + 1, N, K, alpha, A, lda, B, ldb, beta, C, ldc);
            continue;
        }
        float* c = C + static_cast<size_t>(i) * ldc;
        const float* a = acc + static_cast<size_t>(i) * ld;
        for (unsigned j = 0; j < N; ++j) {
            float x = beta * c[j];
            float y = alpha * a[j];
            c[j] = x + y;
        }
    }
}

// The sparse form, with the same row layout as chgemm_sparse; the number of rows is aStartNum, and
// M is ignored. Any type but 0 is logged and leaves C unchanged.
void c_sgemm_f_f(int type, char tb, unsigned /*M*/, unsigned N, float alpha, const float* A, const unsigned* aIndex,
                 unsigned aNum, const unsigned* aStart, unsigned aStartNum, const float* B, unsigned ldb, float beta,
                 float* C, unsigned ldc) {
    if (type != 0 || (tb != 'N' && tb != 'T')) {
        LOG_INTERNAL_INFO_AT(81, "This type gemm is not support now");
        return;
    }
    ScratchTrim trim;
    const ProductKernels* k = tb == 'N' ? product_kernels() : nullptr;
    float* acc = k != nullptr ? fast_scratch<float, 1>(N) : nullptr;
    for (unsigned r = 0; r < aStartNum; ++r) {
        unsigned start = aStart[r];
        unsigned end = r + 1 == aStartNum ? aNum : aStart[r + 1];
        float* c = C + static_cast<size_t>(r) * ldc;
        // When the kernel returns false its sums are ignored and the row falls through to the
        // plain loop; c has not been written yet, so nothing is scaled twice.
        if (k != nullptr && k->ssparse_row(N, A, aIndex, start, end, B, ldb, acc)) {
            for (unsigned j = 0; j < N; ++j) {
                float x = alpha * acc[j];
                float y = beta * c[j];
                c[j] = x + y;
            }
            continue;
        }
        for (unsigned j = 0; j < N; ++j) {
            float s = 0.0f;
            for (unsigned p = start; p < end; ++p) {
                unsigned col = aIndex[p];
                float b = tb == 'T' ? B[static_cast<size_t>(j) * ldb + col] : B[static_cast<size_t>(col) * ldb + j];
                float prod = A[p] * b;
                s = s + prod;
            }
            float x = alpha * s;
            float y = beta * c[j];
            c[j] = x + y;
        }
    }
}

void c_chgemm_u_c(char ta, char tb, unsigned M, unsigned N, unsigned K, float alpha, const unsigned char* A,
                  unsigned lda, const signed char* B, unsigned ldb, float beta, int* C, unsigned ldc) {
    auto u = [](unsigned char v) { return static_cast<int32_t>(v); };
    // A is unsigned in every layout, so one reader serves both parameters.
    chgemm_dense(ta, tb, M, N, K, alpha, A, lda, B, ldb, beta, C, ldc, u, u, false);
}

void c_chgemm_u_c(int type, char tb, unsigned /*M*/, unsigned N, float alpha, const unsigned char* A,
                  const unsigned* aIndex, unsigned aNum, const unsigned* aStart, unsigned aStartNum,
                  const signed char* B, unsigned ldb, float beta, int* C, unsigned ldc) {
    if (type != 0 || (tb != 'N' && tb != 'T')) {
        LOG_INTERNAL_INFO_AT(113, "This type gemm is not support now");
        return;
    }
    chgemm_sparse(tb, N, alpha, A, aIndex, aNum, aStart, aStartNum, B, ldb, beta, C, ldc,
                  [](unsigned char v) { return static_cast<int32_t>(v); }, false);
}

void c_chgemm_c_c(char ta, char tb, unsigned M, unsigned N, unsigned K, float alpha, const signed char* A,
                  unsigned lda, const signed char* B, unsigned ldb, float beta, int* C, unsigned ldc) {
    // 'N','T' reads A unsigned: the signed product shifts A by 128 for it and corrects with
    // the weight's column bias.
    chgemm_dense(ta, tb, M, N, K, alpha, A, lda, B, ldb, beta, C, ldc,
                 [](signed char v) { return static_cast<int32_t>(v); },
                 [](signed char v) { return static_cast<int32_t>(static_cast<unsigned char>(v)); }, true);
}

void c_chgemm_c_c(int type, char tb, unsigned /*M*/, unsigned N, float alpha, const signed char* A,
                  const unsigned* aIndex, unsigned aNum, const unsigned* aStart, unsigned aStartNum,
                  const signed char* B, unsigned ldb, float beta, int* C, unsigned ldc) {
    if (type != 0 || (tb != 'N' && tb != 'T')) {
        LOG_INTERNAL_INFO_AT(144, "This type gemm is not support now");
        return;
    }
    // Unlike the dense 'N','T' form, the sparse product reads A as signed for both layouts of B.
    chgemm_sparse(tb, N, alpha, A, aIndex, aNum, aStart, aStartNum, B, ldb, beta, C, ldc,
                  [](signed char v) { return static_cast<int32_t>(v); }, true);
}

// Turns integer sums into floats with a scale for each row and each column, then mixes them into
// C. With a = 200, rowScale 0.5, colScale 0.25, alpha 1 and beta 0 the result is 25. A null
// rowScale counts as 1; colScale has no such default and is read for every column.
void c_int_to_float(const int* A, unsigned lda, const float* rowScale, float* C, unsigned ldc, const float* colScale,
                    unsigned rows, unsigned cols, float alpha, float beta) {
    for (unsigned i = 0; i < rows; ++i) {
        float r = rowScale != nullptr ? rowScale[i] : 1.0f;
        const int* a = A + static_cast<size_t>(i) * lda;
        float* c = C + static_cast<size_t>(i) * ldc;
        for (unsigned j = 0; j < cols; ++j) {
            // The order of the factors is fixed, row scale, column scale, then alpha, because
            // regrouping float products can change the last bit. Integers beyond 2^24 are already
            // rounded by the conversion.
            float v = static_cast<float>(a[j]) * r;
            float w = colScale[j] * v;
            float x = beta * c[j];
            float y = alpha * w;
            c[j] = x + y;
        }
    }
}

float sigmoid_value(float x) { return activation::sigmoid(x); }

float log_value(float x) {
    // The limit is the smallest normal float. Zero, negatives, denormals, the limit itself and NaN
    // all fail the comparison and give -125, which lies below every real result, as the log just
    // above the limit is about -87.3.
    if (x > 1.1754944e-38f) return static_cast<float>(std::log(static_cast<double>(x)));
    return -125.0f;
}

namespace {

// Each value is read before its own slot is written, so Y may be X itself with the same stride.
// Elements between cols and the stride are left alone.
template <typename F>
void elementwise(const float* X, unsigned ldx, float* Y, unsigned ldy, unsigned rows, unsigned cols, F f) {
    for (unsigned i = 0; i < rows; ++i) {
        const float* x = X + static_cast<size_t>(i) * ldx;
        float* y = Y + static_cast<size_t>(i) * ldy;
        for (unsigned j = 0; j < cols; ++j) y[j] = f(x[j]);
    }
}

}  // namespace

// The activations in float by activation_lanes.h: a vector set gives the plain loop's bits.
void c_sigmoid(const float* X, unsigned ldx, float* Y, unsigned ldy, unsigned rows, unsigned cols) {
    if (const ProductKernels* k = product_kernels()) {
        // Goes row by row because the strides may be wider than cols and the kernel takes one
        // contiguous run.
        for (unsigned i = 0; i < rows; ++i) k->sigmoid_row(X + static_cast<size_t>(i) * ldx, Y + static_cast<size_t>(i) * ldy, cols);
        return;
    }
    elementwise(X, ldx, Y, ldy, rows, cols, sigmoid_value);
}

void c_tanh(const float* X, unsigned ldx, float* Y, unsigned ldy, unsigned rows, unsigned cols) {
    if (const ProductKernels* k = product_kernels()) {
        for (unsigned i = 0; i < rows; ++i) k->tanh_row(X + static_cast<size_t>(i) * ldx, Y + static_cast<size_t>(i) * ldy, cols);
        return;
    }
    elementwise(X, ldx, Y, ldy, rows, cols, [](float x) { return activation::tanh(x); });
}

void c_log(const float* X, unsigned ldx, float* Y, unsigned ldy, unsigned rows, unsigned cols) {
    elementwise(X, ldx, Y, ldy, rows, cols, log_value);
}

void c_squre(const float* X, unsigned ldx, float* Y, unsigned ldy, unsigned rows, unsigned cols) {
    elementwise(X, ldx, Y, ldy, rows, cols, [](float x) { return x * x; });
}

void c_invSqrt(const float* X, unsigned ldx, float* Y, unsigned ldy, unsigned rows, unsigned cols) {
    // Root and quotient are taken in double and rounded to float at the end; 0 gives infinity and
    // a negative value gives NaN.
    elementwise(X, ldx, Y, ldy, rows, cols,
                [](float x) { return static_cast<float>(1.0 / std::sqrt(static_cast<double>(x))); });
}

// Subtracts the row's maximum before the exponentials, so that for finite input the largest is
// exactly 1, none overflows and the sum is at least 1. The row {1000, 1000} becomes {0, 0}, then
// {1, 1}, and after the sum 2 gives {0.5, 0.5}; e^1000 itself would not fit.
void c_softmax(const float* X, unsigned ldx, float* Y, unsigned ldy, unsigned rows, unsigned cols) {
    // The maximum starts from x[0], which a row without columns does not have.
    if (cols == 0) return;
    for (unsigned i = 0; i < rows; ++i) {
        const float* x = X + static_cast<size_t>(i) * ldx;
        float* y = Y + static_cast<size_t>(i) * ldy;
        float m = x[0];
        for (unsigned j = 1; j < cols; ++j) {
            if (x[j] > m) m = x[j];
        }
        for (unsigned j = 0; j < cols; ++j) {
            float d = x[j] - m;
            y[j] = static_cast<float>(std::exp(static_cast<double>(d)));
        }
        float s = 0.0f;
        for (unsigned j = 0; j < cols; ++j) s = s + y[j];
        // One division a row, then products; the results may therefore add up to 1 only within
        // rounding.
        float q = 1.0f / s;
        for (unsigned j = 0; j < cols; ++j) y[j] = y[j] * q;
    }
}

void c_mul_elem(unsigned rows, unsigned cols, float alpha, const float* A, unsigned lda, const float* B, unsigned ldb,
                float beta, float* C, unsigned ldc) {
    for (unsigned i = 0; i < rows; ++i) {
        const float* a = A + static_cast<size_t>(i) * lda;
        const float* b = B + static_cast<size_t>(i) * ldb;
        float* c = C + static_cast<size_t>(i) * ldc;
        for (unsigned j = 0; j < cols; ++j) {
            float x = beta * c[j];
            float p = alpha * a[j];
            float y = p * b[j];
            c[j] = x + y;
        }
    }
}

// Multiplies column j of A by d[j], the product with a diagonal matrix of which only the diagonal
// is stored, so d needs cols values.
void c_mul_diagMat(unsigned rows, unsigned cols, float alpha, const float* A, unsigned lda, const float* d, float beta,
                   float* C, unsigned ldc) {
    for (unsigned i = 0; i < rows; ++i) {
        const float* a = A + static_cast<size_t>(i) * lda;
        float* c = C + static_cast<size_t>(i) * ldc;
        for (unsigned j = 0; j < cols; ++j) {
            float x = beta * c[j];
            float p = alpha * a[j];
            float y = p * d[j];
            c[j] = x + y;
        }
    }
}

// There is no stride parameter: the rows of C must lie packed, cols apart. The same bias row is
// added to each, wrapping on overflow.
void c_add_bias(int* C, const int* bias, unsigned rows, unsigned cols) {
    for (unsigned i = 0; i < rows; ++i) {
        int* c = C + static_cast<size_t>(i) * cols;
        for (unsigned j = 0; j < cols; ++j) c[j] = wrap_add(c[j], bias[j]);
    }
}

// Adds the one row v to every row of A. beta scales v here, not the old C, which is overwritten
// without being read.
void c_mv_add(const float* A, unsigned lda, const float* v, float* C, unsigned ldc, unsigned rows, unsigned cols,
              float alpha, float beta) {
    for (unsigned i = 0; i < rows; ++i) {
        const float* a = A + static_cast<size_t>(i) * lda;
        float* c = C + static_cast<size_t>(i) * ldc;
        for (unsigned j = 0; j < cols; ++j) {
            float x = beta * v[j];
            float y = alpha * a[j];
            c[j] = x + y;
        }
    }
}

// As in c_mv_add, beta belongs to the second operand and the old contents of C do not count.
void c_mm_add(const float* A, unsigned lda, const float* B, unsigned ldb, float* C, unsigned ldc, unsigned rows,
              unsigned cols, float alpha, float beta) {
    for (unsigned i = 0; i < rows; ++i) {
        const float* a = A + static_cast<size_t>(i) * lda;
        const float* b = B + static_cast<size_t>(i) * ldb;
        float* c = C + static_cast<size_t>(i) * ldc;
        for (unsigned j = 0; j < cols; ++j) {
            float x = beta * b[j];
            float y = alpha * a[j];
            c[j] = x + y;
        }
    }
}

// Adds up each column of A over the rows into the single row c. With c = 10, beta = 0.5, alpha = 2
// and a column of 1 and 2, c becomes 5, then 7, then 11.
void c_collect(const float* A, unsigned lda, float* c, unsigned /*unused*/, unsigned rows, unsigned cols, float alpha,
               float beta) {
    // beta is applied once, ahead of the rows; inside the loop it would scale the partial sums
    // again for each row. With no rows, c is still scaled.
    for (unsigned j = 0; j < cols; ++j) c[j] = c[j] * beta;
    for (unsigned i = 0; i < rows; ++i) {
        const float* a = A + static_cast<size_t>(i) * lda;
        for (unsigned j = 0; j < cols; ++j) {
            float y = alpha * a[j];
            c[j] = c[j] + y;
        }
    }
}

namespace {

// The sets this processor can run, the preferred one first, because active_kernels starts with
// sets[0]. Builds for other processors leave both entries null and the count 0, which selects the
// plain loops.
struct KernelList {
    const ProductKernels* sets[2] = {nullptr, nullptr};
    unsigned count = 0;
    KernelList() {
#if defined(__x86_64__)
        // Fills in the processor data that the next call reads, so it has to come first.
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) sets[count++] = &simd_avx2::kKernels;
        // Needs no test, since SSE2 belongs to every x86-64 processor; it lands in slot 0 or,
        // after AVX2, in slot 1.
        sets[count++] = &simd_sse2::kKernels;
#elif defined(__ARM_NEON) || defined(__ARM_NEON__)
        sets[count++] = &simd_neon::kKernels;
#endif
    }
};

const KernelList& kernel_list() {
    // A local static is built on first use and once even with several threads, so callers in other
    // files' static initializers also find it ready.
    static const KernelList list;
    return list;
}

std::atomic<const ProductKernels*>& active_kernels() {
    static std::atomic<const ProductKernels*> active{kernel_list().sets[0]};
    return active;
}

}  // namespace

// The array lives as long as the program, and entries from count onward are null. Pass null for
// count when it is not wanted.
const ProductKernels* const* available_product_kernels(unsigned* count) {
    const KernelList& l = kernel_list();
    if (count != nullptr) *count = l.count;
    return l.sets;
}

// The acquire load pairs with the release store below, so a thread that sees a new set also sees
// what was written before it was installed.
const ProductKernels* product_kernels() { return active_kernels().load(std::memory_order_acquire); }

// Takes effect for all threads at their next load; calls under way finish with the set they took.
// Null selects the plain loops. Only the pointer is kept, so the set must outlive its use.
void use_product_kernels(const ProductKernels* k) { active_kernels().store(k, std::memory_order_release); }

void* c_malloc(size_t bytes) { return std::malloc(bytes); }
void c_free(void* p) { std::free(p); }

// Counts what the calling thread holds, not the other threads. The list has to match the one in
// ScratchTrim.
size_t kernel_scratch_bytes() {
    return scratch_bytes<uint32_t, 0>() + scratch_bytes<float, 1>() + scratch_bytes<unsigned char, 2>() +
           scratch_bytes<float, 3>() + scratch_bytes<uint32_t, 4>() + scratch_bytes<float, 4>();
}
void c_zero(void* p, size_t bytes) {
    if (p != nullptr && bytes != 0) std::memset(p, 0, bytes);
}
// With zero bytes the pointers are not used and may be null; otherwise both must be valid and the
// ranges must not overlap, as memcpy demands.
void c_copy(void* dst, const void* src, size_t bytes) {
    if (bytes != 0) std::memcpy(dst, src, bytes);
}

}  // namespace SPEECH
