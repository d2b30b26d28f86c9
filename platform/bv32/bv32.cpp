// Backward-adaptive 2-bit ADPCM of BV32 geometry (see bv32.h for why it is not BroadVoice32).
//
// Per sample: predict from the last reconstructed samples, quantise the prediction error to one
// of four levels relative to the step size, reconstruct, then adapt the step size (Jayant
// multipliers) and the predictor (LMS normalised by a power of two of the history energy, so no
// division is needed on the board). The decoder runs the identical loop on the codes alone.
#include "bv32.h"

#include <cstring>

namespace zqs {
namespace {

constexpr int kCoefShift = 14;           // predictor coefficients in Q14
constexpr int32_t kCoefLimit = 2 << 14;  // |coefficient| <= 2.0
constexpr int kStepShift = 4;            // step size in Q4
constexpr int32_t kStepMin = 1 << kStepShift;
constexpr int32_t kStepMax = 12000 << kStepShift;
constexpr int32_t kStepStart = 64 << kStepShift;
// Reconstruction levels in step units, Q4: inner 0.4375, outer 1.625 (threshold 1.0), close to
// the optimal four-level quantiser of a unit-threshold Gaussian/Laplacian source.
constexpr int32_t kInnerLevel = 7;
constexpr int32_t kOuterLevel = 26;
// Step multipliers, Q8: 0.8125 after an inner code, 1.5 after an outer one; in balance when
// about a third of the codes are outer, as for a Gaussian error at this threshold.
constexpr int32_t kStepDown = 208;
constexpr int32_t kStepUp = 384;
constexpr int kMuShift = 4;      // LMS step 1/16 of the normalised gradient
constexpr int kLeakShift = 12;   // coefficients decay by 1/4096 per sample

int16_t clamp16(int64_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

int floor_log2(uint64_t v) {
  int n = 0;
  while (v >>= 1) ++n;
  return n;
}

void reset_loop(BV32_Loop_State* st) {
  std::memset(st, 0, sizeof(*st));
  st->step = kStepStart;
}

int32_t predict(const BV32_Loop_State* st) {
  int64_t acc = 0;
  for (int k = 0; k < kBV32PredictorOrder; ++k) acc += int64_t{st->coef[k]} * st->hist[k];
  return clamp16(acc >> kCoefShift);
}

// Applies one code: reconstructs the sample, adapts step size and predictor, returns the sample.
int16_t apply_code(BV32_Loop_State* st, int32_t pred, unsigned code) {
  const bool negative = (code & 2) != 0;
  const bool outer = (code & 1) != 0;
  const int32_t dq = static_cast<int32_t>(
      (int64_t{st->step} * (outer ? kOuterLevel : kInnerLevel)) >> (2 * kStepShift));
  const int32_t eq = negative ? -dq : dq;
  const int16_t r = clamp16(int64_t{pred} + eq);

  int64_t step = (int64_t{st->step} * (outer ? kStepUp : kStepDown)) >> 8;
  if (step < kStepMin) step = kStepMin;
  if (step > kStepMax) step = kStepMax;
  st->step = static_cast<int32_t>(step);

  // The floor of 2^10 keeps the normalising shift below non-negative.
  uint64_t energy = 1u << 10;
  for (int k = 0; k < kBV32PredictorOrder; ++k) energy += int64_t{st->hist[k]} * st->hist[k];
  // coef += mu * eq * hist / energy, with the energy rounded to a power of two.
  const int shift = floor_log2(energy) + kMuShift - kCoefShift;
  for (int k = 0; k < kBV32PredictorOrder; ++k) {
    int64_t c = st->coef[k];
    c -= c >> kLeakShift;
    const int64_t g = int64_t{eq} * st->hist[k];
    c += g >> shift;
    if (c > kCoefLimit) c = kCoefLimit;
    if (c < -kCoefLimit) c = -kCoefLimit;
    st->coef[k] = static_cast<int32_t>(c);
  }
  std::memmove(st->hist + 1, st->hist, (kBV32PredictorOrder - 1) * sizeof(st->hist[0]));
  st->hist[0] = r;
  return r;
}

}  // namespace

void Reset_BV32_Encoder(BV32_Encoder_State* cs) { reset_loop(&cs->loop); }

void BV32_Encode(BV32_Bit_Stream* bs, BV32_Encoder_State* cs, const int16_t* inx) {
  BV32_Loop_State* st = &cs->loop;
  for (int n = 0; n < kBV32FrameSamples; ++n) {
    const int32_t pred = predict(st);
    const int32_t e = int32_t{inx[n]} - pred;
    const int32_t mag = e < 0 ? -e : e;
    unsigned code = e < 0 ? 2u : 0u;
    if ((int64_t{mag} << kStepShift) >= st->step) code |= 1u;
    bs->code[n] = static_cast<uint8_t>(code);
    apply_code(st, pred, code);
  }
}

void BV32_BitPack(uint8_t* PackedStream, const BV32_Bit_Stream* bs) {
  for (int i = 0; i < kBV32PackedBytes; ++i) {
    const uint8_t* c = bs->code + 4 * i;
    PackedStream[i] = static_cast<uint8_t>((c[0] & 3) | (c[1] & 3) << 2 | (c[2] & 3) << 4 |
                                           (c[3] & 3) << 6);
  }
}

void Reset_BV32_Decoder(BV32_Decoder_State* ds) { reset_loop(&ds->loop); }

void BV32_BitUnPack(const uint8_t* PackedStream, BV32_Bit_Stream* bs) {
  for (int i = 0; i < kBV32PackedBytes; ++i) {
    for (int j = 0; j < 4; ++j) bs->code[4 * i + j] = (PackedStream[i] >> (2 * j)) & 3;
  }
}

void BV32_Decode(const BV32_Bit_Stream* bs, BV32_Decoder_State* ds, int16_t* xq) {
  BV32_Loop_State* st = &ds->loop;
  for (int n = 0; n < kBV32FrameSamples; ++n) {
    const int32_t pred = predict(st);
    xq[n] = apply_code(st, pred, bs->code[n] & 3u);
  }
}

}  // namespace zqs
