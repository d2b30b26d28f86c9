#pragma once
// 16 kHz to 8 kHz down-sampler of the synthesis output: a 19th-order Chebyshev type I
// low-pass (1 dB ripple, edge at 4 kHz) in double precision, then every second sample, on
// frames of 80 input samples; an unfinished frame is kept for the next call.
#include "tts_output.h"

constexpr int kDownSampFrame = 80;
constexpr int kDownSampOrder = 19;

struct down_samp {
    double g_x[kDownSampOrder + 1];
    double g_y[kDownSampOrder];
    char m_first_coming_flag;
    unsigned char m_last_frame_cnt;
    short m_a_last_data[kDownSampFrame];
};

// Results: 0 done; 1 output capacity too small; 2 input not whole frames; 3 bad handle or
// argument; 4 no memory.
int down_sampling_init(void** handle);
int down_sampling_uninit(void* handle);
int down_sampling_start(void* handle);
int down_sampling(void* handle, short* input, int n, short* output, int capacity);
// count: output capacity on entry, samples written on return.
int down_sampling_callback(void* handle, short* input, int n, short* output, int* count);
int down_sampling_last_output(void* handle, short* output, int* count);

// The entries above as the engine's output stage reaches them.
const etts_down_sampler_ops* acoustic_down_sampler_ops();

// Filter coefficients, for the design check of the tests.
extern const double g_b[kDownSampOrder + 1];
extern const double g_a[kDownSampOrder + 1];
