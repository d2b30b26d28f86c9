/*
 * Levels audio blocks with a gain curve fitted to the measured background. Block power is smoothed
 * and turned into a dB level, the curve gives a target level, and the smoothed gain between the
 * two is applied through clipping_detect(). DRC_PARAM carries the curve, power and gain from block
 * to block. The packet form calibrates when its caller passes first, whereas drc_process() counts
 * blocks and calibrates by itself.
 */
#include "feat_drc.h"
#include "ravo_log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ravo_engine {

namespace {

const char* const kSource = "../feat_extract/drc.cpp";
constexpr float kSilentSum = 2.3283e-9f;  // (1/32768)^2 * ~10: below it a stretch counts as digital silence
// Floor of the smoothed power before its logarithm: -120 dB, far below any real background.
constexpr double kPowerFloor = 1e-12;

void to_float(const short* in, float* out) {
    for (int i = 0; i < kDrcBlock; ++i) out[i] = static_cast<float>(in[i]) / 32768.0f;
}

void to_short(const float* in, short* out) {
    for (int i = 0; i < kDrcBlock; ++i) {
        float y = in[i] * 32768.0f;
        // Limits come before the cast because converting an out-of-range float to short is
        // undefined.
        if (y > 32767.0f) y = 32767.0f;
        if (y < -32768.0f) y = -32768.0f;
        out[i] = static_cast<short>(y);
    }
}

// Writes one block with gain g through the clipping guard.
void write_block(const short* in, short* out, float g) {
    // The whole block is read into x before out is written, which lets in and out be the same
    // buffer.
    float x[kDrcBlock], y[kDrcBlock];
    to_float(in, x);
    clipping_detect(x, y, g);
    to_short(y, out);
}

float block_square_sum(const short* block) {
    float s = 0;
    for (int i = 0; i < kDrcBlock; ++i) {
        float x = static_cast<float>(block[i]) / 32768.0f;
        s += x * x;
    }
    return s;
}

// Builds a curve without jumps. For noise -70 and top -10 dB, the knee lies at -50 and maps to -70
// + 20 * 2 = -30; the upper slope is 20 / 40 = 0.5, which arrives at -10 exactly at top.
void calibrate(DRC_PARAM* p, double power) {
    p->noise = static_cast<float>(10.0 * std::log10(std::max(power * p->noise_factor, kPowerFloor)));
    p->knee = p->noise + (p->top - p->noise) / 3.0f;
    p->knee_out = p->noise + (p->knee - p->noise) * p->expand_slope;
    p->compress_slope = (p->top - p->knee_out) / (p->top - p->knee);
    p->gain = 1.0f;
}

}  // namespace

DRC_PARAM* drc_create() {
    DRC_PARAM* p = static_cast<DRC_PARAM*>(std::calloc(1, sizeof(DRC_PARAM)));
    if (p) drc_init(p);
    return p;
}

void drc_destroy(DRC_PARAM* p) { std::free(p); }

// Until calibrate() runs, noise and knee are both 0 and top is -10, so no level falls inside
// either curve range and the target gain is 1.
void drc_init(DRC_PARAM* p) {
    if (p == nullptr) return;
    p->block_count = 0;
    p->noise_blocks = 5;
    p->noise_factor = 1.2f;
    p->power_smooth = 0.5f;
    p->gain_smooth = 0.8f;
    p->expand_slope = 2.0f;
    p->compress_slope = 0.0f;
    p->top = -10.0f;
    p->knee = 0.0f;
    p->noise = 0.0f;
    p->knee_out = 0.0f;
    p->gain = 1.0f;
    p->power = 0.0f;
}

// Keeps the last curve. Zeroing block_count makes drc_process() measure the background again; the
// packet form does so only when first is set.
void drc_reset(DRC_PARAM* p) {
    if (p == nullptr) return;
    p->power = 0.0f;
    p->gain = 1.0f;
    p->block_count = 0;
}

void clipping_detect(const float* in, float* out, float gain) {
    float peak = 0;
    for (int i = 0; i < kDrcBlock; ++i) {
        float a = std::fabs(in[i] * gain);
        if (a > peak) peak = a;
    }
    if (peak > 0.9f) {
        // The cast drops the fraction, so the peak may end slightly above 0.9 but stays below 0.9
        // / 0.97, about 0.93. A peak of 1.8 gives 22.76, hence 22 steps and a peak near 0.92. The
        // caller's stored gain is not changed.
        int k = static_cast<int>((std::log(0.9) - std::log(static_cast<double>(peak))) / std::log(0.97));
        gain = static_cast<float>(gain * std::pow(0.97, k));
    }
    for (int i = 0; i < kDrcBlock; ++i) out[i] = in[i] * gain;
}

void drc_gain_update_per_nfrm(DRC_PARAM* p, const short* block) {
    float current = block_square_sum(block) / kDrcBlock;
    p->power = (1.0f - p->power_smooth) * current + p->power_smooth * p->power;
    float level = static_cast<float>(10.0 * std::log10(std::max(static_cast<double>(p->power), kPowerFloor)));
    // Levels outside both ranges keep target equal to level, a gain of 1. That includes every
    // level when the background lies at or above top, as both ranges are then empty.
    float target = level;
    if (p->noise < level && level < p->knee)
        target = p->noise + (level - p->noise) * p->expand_slope;
    else if (p->knee < level && level < p->top)
        target = p->knee_out + (level - p->knee) * p->compress_slope;
    float g = static_cast<float>(std::pow(10.0, (target - level) / 20.0));
    // With noise at -70, a level of -60 has target -50, so g is 10 dB or 3.16. Starting from gain
    // 1 the result is 0.2 * 3.16 + 0.8 = 1.43, so the gain approaches its target over several
    // blocks.
    p->gain = (1.0f - p->gain_smooth) * g + p->gain_smooth * p->gain;
}

int drc_process_per_packet(DRC_PARAM* p, const short* in, short* out, bool first, int n) {
    if (p == nullptr || in == nullptr || out == nullptr || n < 0) return -1;
    if (n % kDrcBlock != 0) {
        ravo_engine::LOGF("[%s:%d] short number should be multiple times of 160(10ms) in drc_process_per_packet.\n",
                    kSource, __LINE__);
        return -1;
    }
    const int calib = p->noise_blocks * kDrcBlock;
    int start = 0;
    if (first) {
        if (n < calib) {
            ravo_engine::LOGF("[%s:%d] short number should be larger than  160 * NOISE_FRM_CNT in drc_process_per_packet.\n",
                        kSource, __LINE__);
            return -1;
        }
        double sum = 0;
        int counted = 0;
        for (int i = 0; i < n && counted < calib; ++i) {
            double x = in[i] / 32768.0;
            sum += x * x;
            // While nothing is counted, sum holds just this sample: values of -1, 0 and 1 are
            // skipped and the first of magnitude 2 or more starts the measurement. Later zeros do
            // count.
            if (counted == 0 && sum <= kSilentSum) {
                sum = 0;  // still digital silence: not part of the background
                continue;
            }
            ++counted;
        }
        if (counted < calib) {
            ravo_engine::LOGF("[%s:%d] noise short number should be larger than  160 * NOISE_FRM_CNT in "
                        "drc_process_per_packet.\n",
                        kSource, __LINE__);
            return -1;
        }
        calibrate(p, sum / calib);
        // The first 800 samples pass at unity gain even if skipped silence pushed the measured
        // stretch further into the packet.
        for (int b = 0; b < p->noise_blocks; ++b) write_block(in + b * kDrcBlock, out + b * kDrcBlock, 1.0f);
        start = calib;
    }
    for (int at = start; at < n; at += kDrcBlock) {
        drc_gain_update_per_nfrm(p, in + at);
        write_block(in + at, out + at, p->gain);
    }
    return 0;
}

void drc_process(DRC_PARAM* p, const short* in, short* out) {
    if (p == nullptr || in == nullptr || out == nullptr) return;
    // Stops at noise_blocks + 1, so the counter cannot overflow on a long stream.
    if (p->block_count < p->noise_blocks + 1) ++p->block_count;
    if (p->block_count <= p->noise_blocks) {
        float sum = block_square_sum(in);
        // The background here is a smoothed power, not a plain mean: from zero, five equal blocks
        // of power P reach 0.96875 P, with the newest block weighing half.
        p->power = (1.0f - p->power_smooth) * (sum / kDrcBlock) + p->power_smooth * p->power;
        if (p->block_count < p->noise_blocks) {
            // Only the first four blocks can restart the count; the fifth calibrates whatever it
            // holds.
            if (sum <= kSilentSum) {  // digital silence before the background: start again
                for (int i = 0; i < kDrcBlock; ++i) out[i] = in[i];
                drc_reset(p);
                return;
            }
            write_block(in, out, p->gain);
            return;
        }
        calibrate(p, p->power);
        write_block(in, out, 1.0f);
        return;
    }
    drc_gain_update_per_nfrm(p, in);
    write_block(in, out, p->gain);
}

}  // namespace ravo_engine
