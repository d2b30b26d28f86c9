// Second-order IIR sections with fixed designs for 16 kHz audio (high-pass, notch, low-pass).
#pragma once

namespace ravo_apm {

enum IIR_FilterType {
  iir_notch = 0,
  iir_lowpass = 1,
  iir_hpf200hz = 2,
  iir_hpf100hz_sec1 = 3,
  iir_hpf100hz_sec2 = 4,
};

struct FILTCOEF {
  float RegX1, RegX2;  // last two inputs
  float RegY1, RegY2;  // last two outputs before the gain
  float b0, b1, b2;
  float a0, a1, a2;
  float g;  // output gain
};

using IIR_HANDLE = FILTCOEF*;

// Null for a design number outside the table or when memory is short.
IIR_HANDLE iir_init(int filterType);
void iir_reset(IIR_HANDLE handle);
// Filters count floats in place; the history carries over to the next call.
void iir_proc(IIR_HANDLE handle, float* buffer, int count);
void iir_free(IIR_HANDLE handle);
float SectCalcForm1(FILTCOEF* section, float x);

}  // namespace ravo_apm
