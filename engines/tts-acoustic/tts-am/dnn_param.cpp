/*
 * Turns raw network values into durations, voicing marks and pitch periods, with one pass over
 * plain arrays per function. Callers own all arrays, and the rounding remainder is the state
 * carried between calls. uv_to_pitch reads the marks that classify_uv leaves.
 */
#include "dnn_param.h"

#include <cmath>

int parse_dur_output(const float* output, int rows, int output_dim, float* durations, int output_type) {
    if (output_type == 1 || !output || !durations || rows < 0) return 5;
    // Types 2 and 3 hold the durations in columns 7 to 13, so they need a width of at least 14.
    const int from = (output_type == 2 || output_type == 3) ? 7 : 0;
    if (output_dim < from + 7) return 5;
    for (int i = 0; i < rows; ++i)
        for (int k = 0; k < 7; ++k) durations[i * 7 + k] = output[i * output_dim + from + k];
    return 0;
}

int dnn_state_frames(const float* predicted, int n, float rho, bool sil, float* remainder, int* frames) {
    int total = 0;
    for (int k = 0; k < n; ++k) {
        const float x = predicted[k] * rho;
        const float sum = x + *remainder;
        // With x 2.4 and remainder 0.3, the sum 2.7 gives 3 frames and leaves -0.3. Halving and
        // the minimum of 1 come later and do not enter the remainder.
        int d = static_cast<int>(std::lround(sum));
        *remainder = *remainder + (x - static_cast<float>(d));
        if (sil) d /= 2;
        if (d <= 0) d = 1;
        frames[k] = d;
        total += d;
    }
    return total;
}

void middle_filter(float* values, int n, int w) {
    if (!values || w <= 0) return;
    const int h = w / 2;
    for (int j = 0; j < n; ++j) {
        if (j - h < 0 || j + h >= n) continue;
        float sum = 0.0f;
        // Values left of j are already averaged, because results are written back in place.
        for (int k = j - h; k <= j + h; ++k) sum += values[k];
        values[j] = sum / static_cast<float>(w);
    }
}

void classify_uv(float* uv, const bool* in_pause, int n) {
    for (int j = 0; j < n; ++j) uv[j] = uv[j] >= 0.5f ? 1.0f : (in_pause && in_pause[j] ? -1.0f : 0.0f);
}

float lf0_from_four(const float* x) {
    double s = 0.0;
    for (int k = 0; k < 4; ++k) s += std::log(static_cast<double>(x[k]));
    return static_cast<float>(5.465009 + 0.239315 * 25 * s);
}

int uv_to_pitch(const float* uv, int frames, const float* voiced_lf0, int voiced_rows, int rate, float f0_std,
                float f0_mean, float* pitch) {
    int c = 0;
    for (int t = 0; t < frames; ++t) {
        if (uv[t] >= 0.5f) {
            // The rows follow the final voicing, so they never run out; a short matrix is guarded.
            pitch[t] = c < voiced_rows ? static_cast<float>(rate / (f0_std * std::exp(static_cast<double>(voiced_lf0[c])) +
                                                                   f0_mean))
                                       : 0.0f;
            // Counting goes on past voiced_rows, so a larger return value reveals a short matrix.
            ++c;
        } else {
            pitch[t] = uv[t] >= 0.0f ? 0.0f : -1.0f;
        }
    }
    return c;
}
