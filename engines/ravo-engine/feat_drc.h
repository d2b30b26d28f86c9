#pragma once
// Input dynamic range control of the wake-up front end: measures the background at the start
// of an utterance, then levels the 16 kHz input in 10 ms blocks of 160 samples with a smoothed
// gain that raises quiet speech above the background, leaves loud input alone and never lets
// a block clip. The gain's level estimate is floored, so long digital silence gives gain 1,
// never a NaN.

namespace ravo_engine {

constexpr int kDrcBlock = 160;

struct DRC_PARAM {
    int block_count;        // blocks seen by the single-block form
    int noise_blocks;       // blocks measured for the background (NOISE_FRM_CNT)
    float noise_factor;
    float power_smooth;     // weight of the previous power
    float gain_smooth;      // weight of the previous gain
    float expand_slope;
    float compress_slope;
    float top;              // dB; above it the gain is 1
    float knee;             // dB
    float noise;            // dB
    float knee_out;         // dB, output level at the knee
    float gain;             // linear
    float power;            // smoothed mean square of samples scaled to [-1, 1)
};

DRC_PARAM* drc_create();
void drc_destroy(DRC_PARAM* p);
void drc_init(DRC_PARAM* p);
void drc_reset(DRC_PARAM* p);
// Levels n samples (a multiple of 160); first marks the utterance's first packet, which also
// calibrates on its first 800 non-silent samples. in and out may be the same buffer. 0 or -1.
int drc_process_per_packet(DRC_PARAM* p, const short* in, short* out, bool first, int n);
// One 160-sample block in the single-block form (calibrates on its own first blocks).
void drc_process(DRC_PARAM* p, const short* in, short* out);
// Applies gain to 160 samples, lowered in steps of 0.97 when the block would peak above 0.9.
void clipping_detect(const float* in, float* out, float gain);
// Updates the smoothed power and the gain from one block.
void drc_gain_update_per_nfrm(DRC_PARAM* p, const short* block);

}  // namespace ravo_engine
