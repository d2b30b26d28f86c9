/*
 * Halves the sample rate of a stream that arrives in pieces of varying length. A recursive filter
 * runs over blocks of 80 samples and keeps its history in the handle, so the pieces of a stream
 * must come in order and a handle serves one stream at a time. The callback joins kept samples to
 * the new ones, filters the whole blocks and keeps the rest for the next call or the final flush.
 * Without a start call between two streams, the second would inherit the first one's history.
 */
#include "down_sampling.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mem_stack.h"

// Chebyshev type I, order 19, 1 dB ripple, edge at a quarter of the sample rate, by the
// bilinear transform with pre-warping: numerator K * C(19, k), all zeros at z = -1.
const double g_b[kDownSampOrder + 1] = {
    1.0261572115898e-07 * 1,     1.0261572115898e-07 * 19,    1.0261572115898e-07 * 171,
    1.0261572115898e-07 * 969,   1.0261572115898e-07 * 3876,  1.0261572115898e-07 * 11628,
    1.0261572115898e-07 * 27132, 1.0261572115898e-07 * 50388, 1.0261572115898e-07 * 75582,
    1.0261572115898e-07 * 92378, 1.0261572115898e-07 * 92378, 1.0261572115898e-07 * 75582,
    1.0261572115898e-07 * 50388, 1.0261572115898e-07 * 27132, 1.0261572115898e-07 * 11628,
    1.0261572115898e-07 * 3876,  1.0261572115898e-07 * 969,   1.0261572115898e-07 * 171,
    1.0261572115898e-07 * 19,    1.0261572115898e-07 * 1};
// The leading 1.0 means the feedback sum can start at k = 1 and needs no division.
const double g_a[kDownSampOrder + 1] = {
    1.0,               -6.96098641403643, 28.1608075533243,  -82.042713709554,  188.662921650366,
    -358.490643063379, 578.435393248619,  -805.987456408528, 980.086293043145,  -1046.40552374877,
    983.479452860358,  -813.296955376464, 589.635634656494,  -372.082028417052, 201.954922009851,
    -92.5384711988758, 34.7469587930287,  -10.1656759175515, 2.1012124178304,   -0.239341787588154};

namespace {

constexpr int kOutFrame = kDownSampFrame / 2;

// Cuts the fraction towards zero, so 3.9 gives 3 and -3.9 gives -3; the limits are symmetric, so
// -32768 is never produced.
short clip(double y) {
    if (y > 32767.0) return 32767;
    if (y < -32767.0) return -32767;
    return static_cast<short>(std::trunc(y));
}

// Direct form I: while a sample is computed, g_x[k] is the input k samples back and g_y[k - 1] the
// output k samples back.
void filter_frame(down_samp* d, const short* in, short* out) {
    short work[kDownSampFrame];
    memcpy(work, in, sizeof work);
    for (short& s : work) {
        d->g_x[0] = s;
        double x = 0.0, y = 0.0;
        for (int k = 0; k <= kDownSampOrder; ++k) x += g_b[k] * d->g_x[k];
        for (int k = 1; k <= kDownSampOrder; ++k) y += g_a[k] * d->g_y[k - 1];
        const double v = x - y;
        s = clip(v);
        // Shift from the oldest place down; the other direction would spread one value over the
        // whole history.
        for (int k = kDownSampOrder; k >= 1; --k) d->g_x[k] = d->g_x[k - 1];
        for (int k = kDownSampOrder - 1; k >= 1; --k) d->g_y[k] = d->g_y[k - 1];
        // The feedback takes the value before clipping and truncation, so limiting the 16-bit
        // output does not disturb the recursion.
        d->g_y[0] = v;
    }
    for (int i = 0; i < kOutFrame; ++i) out[i] = work[2 * i];
}

}  // namespace

int down_sampling_init(void** handle) {
    if (!handle) return 3;
    *handle = calloc(1, sizeof(down_samp));
    return *handle ? 0 : 4;
}

int down_sampling_uninit(void* handle) {
    if (!handle) return 3;
    free(handle);
    return 0;
}

int down_sampling_start(void* handle) {
    if (!handle) return 3;
    auto* d = static_cast<down_samp*>(handle);
    // Only the flag is set here; the next accepted down_sampling call clears both histories before
    // it filters.
    d->m_first_coming_flag = 1;
    d->m_last_frame_cnt = 0;
    memset(d->m_a_last_data, 0, sizeof d->m_a_last_data);
    return 0;
}

int down_sampling(void* handle, short* input, int n, short* output, int capacity) {
    if (!handle) return 3;
    if (n < 0 || n % kDownSampFrame != 0) return 2;
    // For n = 160 a capacity of 80 passes, while 79 gives 158 < 160 and is refused before any
    // state changes.
    if (2L * capacity < n) return 1;
    if (n > 0 && (!input || !output)) return 3;
    auto* d = static_cast<down_samp*>(handle);
    if (d->m_first_coming_flag == 1) {
        memset(d->g_x, 0, sizeof d->g_x);
        memset(d->g_y, 0, sizeof d->g_y);
        d->m_first_coming_flag = 0;
    }
    // Output frame f lies at or before input frame f, so the two may be one buffer.
    for (int f = 0; f < n / kDownSampFrame; ++f)
        filter_frame(d, input + f * kDownSampFrame, output + f * kOutFrame);
    return 0;
}

int down_sampling_callback(void* handle, short* input, int n, short* output, int* count) {
    if (!handle || !count) return 3;
    if (n < 0 || (n > 0 && !input)) return 3;
    auto* d = static_cast<down_samp*>(handle);
    // Read the capacity before count is zeroed; a later failure then reports no samples.
    const int capacity = *count;
    *count = 0;
    short* work = nullptr;
    int len = n;
    if (d->m_last_frame_cnt > 0) {
        const int kept = d->m_last_frame_cnt;
        const unsigned long bytes = (static_cast<unsigned long>(kept) + n + 1) * sizeof(short);
        work = static_cast<short*>(mem_stack_request_buf(bytes, MEM_COMMON, g_mem_stack_handle));
        if (!work) return 4;
        memcpy(work, d->m_a_last_data, static_cast<size_t>(kept) * sizeof(short));
        if (n > 0) memcpy(work + kept, input, static_cast<size_t>(n) * sizeof(short));
        d->m_last_frame_cnt = 0;
        input = work;
        len = kept + n;
    }
    // With 30 kept and 100 new samples, len is 130: 50 are kept, 80 filtered and 40 written. Below
    // 80 in total, nothing is filtered and count stays 0.
    const int rest = len % kDownSampFrame;
    if (rest) {
        // The zeros behind the rest are the padding that down_sampling_last_output filters along
        // with it.
        memset(d->m_a_last_data, 0, sizeof d->m_a_last_data);
        memcpy(d->m_a_last_data, input + len - rest, static_cast<size_t>(rest) * sizeof(short));
        d->m_last_frame_cnt = static_cast<unsigned char>(rest);
        len -= rest;
    }
    int rc = 0;
    if (len > 0) rc = down_sampling(handle, input, len, output, capacity);
    if (work) mem_stack_release_buf(work, 0, MEM_COMMON, g_mem_stack_handle);
    if (rc != 0) return rc;
    *count = len / 2;
    return 0;
}

int down_sampling_last_output(void* handle, short* output, int* count) {
    if (!handle || !count) return 3;
    auto* d = static_cast<down_samp*>(handle);
    if (d->m_last_frame_cnt == 0) {
        *count = 0;
        return 0;
    }
    // A refusal for capacity leaves the kept samples and count as they were, so the call can be
    // repeated with more room.
    int rc = down_sampling(handle, d->m_a_last_data, kDownSampFrame, output, *count);
    if (rc != 0) return rc;
    *count = kOutFrame;
    d->m_last_frame_cnt = 0;
    return 0;
}

const etts_down_sampler_ops* acoustic_down_sampler_ops() {
    static const etts_down_sampler_ops ops = {down_sampling_init, down_sampling_uninit, down_sampling_start,
                                              down_sampling_callback, down_sampling_last_output};
    return &ops;
}
