/*
 * Filters audio through one second-order section per handle. iir_init copies a fixed design into a
 * zeroed record, and iir_proc runs SectCalcForm1 per sample, which keeps the history in that
 * record, so each audio stream needs its own handle.
 */
#include "iir.h"

#include <cstdlib>

namespace ravo_apm {

IIR_HANDLE iir_init(int filterType) {
  struct Design {
    float b0, b1, b2, a1, a2, g;
  };
  // Rows are indexed by IIR_FilterType and must keep its order. The two 100 Hz sections belong
  // together: their gains multiply to about 0.48, which b0 = 2 of the second brings to 0.96.
  static const Design kDesigns[] = {
      {0.9415f, -1.8821f, 0.9415f, -1.8821f, 0.883f, 1.0f},           // notch
      {1.0f, 0.0f, 0.0f, 0.0f, -0.9f, 1.0f},                           // low-pass
      {0.9201f, -1.8401f, 0.9201f, -1.8337f, 0.8465f, 1.0f},           // 200 Hz high-pass
      {1.0f, -2.0f, 1.0f, -1.95998f, 0.9615f, 0.0013094f},             // 100 Hz, section 1
      {2.0f, -2.0f, 0.0f, -0.96148f, 0.0f, 367.14331f},                // 100 Hz, section 2
  };
  if (filterType < 0 || filterType > iir_hpf100hz_sec2) return nullptr;
  auto* s = static_cast<FILTCOEF*>(std::calloc(1, sizeof(FILTCOEF)));
  if (s == nullptr) return nullptr;
  const Design& d = kDesigns[filterType];
  s->b0 = d.b0;
  s->b1 = d.b1;
  s->b2 = d.b2;
  s->a0 = 1.0f;
  s->a1 = d.a1;
  s->a2 = d.a2;
  s->g = d.g;
  return s;
}

void iir_reset(IIR_HANDLE handle) {
  if (handle == nullptr) return;
  handle->RegX1 = handle->RegX2 = handle->RegY1 = handle->RegY2 = 0.0f;
}

// Feedback terms are subtracted, so a1 = -0.9 adds 0.9 of the last output.
float SectCalcForm1(FILTCOEF* s, float x) {
  const float y = s->a0 * (s->b0 * x + s->b1 * s->RegX1 + s->b2 * s->RegX2) - s->a1 * s->RegY1 -
                  s->a2 * s->RegY2;
  s->RegX2 = s->RegX1;
  s->RegX1 = x;
  s->RegY2 = s->RegY1;
  s->RegY1 = y;
  return y;
}

void iir_proc(IIR_HANDLE handle, float* buffer, int count) {
  if (handle == nullptr) return;
  // The gain stays outside the recursion; RegY1 and RegY2 hold unscaled outputs.
  for (int i = 0; i < count; ++i) buffer[i] = handle->g * SectCalcForm1(handle, buffer[i]);
}

void iir_free(IIR_HANDLE handle) { std::free(handle); }

}  // namespace ravo_apm
