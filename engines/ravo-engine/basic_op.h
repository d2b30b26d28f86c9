#pragma once
// Fixed-point arithmetic of the classic engine: the published basic operators on 16-bit
// ("short", Q15 where a fraction is meant) and 32-bit ("long") words with saturation, a few
// helpers of the engine's own, and the 256-point fixed-point real FFT of the endpoint
// detector. Sources of the standard operators: ETSI GSM 06.06 (mathhalf, mathdp31), ITU-T
// G.729 (L_shr_r, Log2) and ITU-T G.723.1 (L_mls, div_l, i_mult).
//
// The division helpers never end the process: on bad arguments they print their message
// and return 0.
#include <cstdint>

typedef int16_t Shortword;
typedef int32_t Longword;

extern "C" {

Longword L_deposit_l(Shortword var1);
Longword L_deposit_h(Shortword var1);
Shortword extract_l(Longword L_var1);
Shortword extract_h(Longword L_var1);
Shortword saturate(Longword L_var1);
Shortword add(Shortword var1, Shortword var2);
Shortword sub(Shortword var1, Shortword var2);
Longword L_add(Longword L_var1, Longword L_var2);
Longword L_sub(Longword L_var1, Longword L_var2);
Shortword shl(Shortword var1, Shortword var2);
Shortword shr(Shortword var1, Shortword var2);
Longword L_shl(Longword L_var1, Shortword var2);
Longword L_shr(Longword L_var1, Shortword var2);
Longword L_mult(Shortword var1, Shortword var2);
Shortword mult(Shortword var1, Shortword var2);
Shortword mult_r(Shortword var1, Shortword var2);
Longword L_mac(Longword L_var3, Shortword var1, Shortword var2);
Longword L_msu(Longword L_var3, Shortword var1, Shortword var2);
Shortword mac_r(Longword L_var3, Shortword var1, Shortword var2);
Shortword msu_r(Longword L_var3, Shortword var1, Shortword var2);
Shortword negate(Shortword var1);
Longword L_negate(Longword L_var1);
Shortword abs_s(Shortword var1);
Longword L_abs(Longword L_var1);
Shortword norm_s(Shortword var1);
Shortword norm_l(Longword L_var1);
Shortword shift_r(Shortword var1, Shortword var2);
Longword L_shift_r(Longword L_var1, Shortword var2);
Shortword round1(Longword L_var1);

Longword L_shr_r(Longword L_var1, Shortword var2);
// Exponent and Q15 fraction of log2(L_x) through the G.729 table; both 0 for L_x <= 0.
void Log2(Longword L_x, Shortword* exponent, Shortword* fraction);

Longword L_mls(Longword Lv, Shortword v);
Shortword div_l(Longword L_num, Shortword den);
Shortword i_mult(Shortword a, Shortword b);

// Q15 quotient num/den for 0 <= num, den; num == den gives 32767.
Shortword divide_s(Shortword num, Shortword den);
// Quotient with 15 fraction bits in the low half and the integer part in bits 16..30.
Longword div_s_i(Shortword num, Shortword den);
Shortword divide_sx(Longword num, Shortword den);
Shortword mult_Q(Shortword a, Shortword b, Shortword qa, Shortword qb, Shortword qout);
Longword L_mls_scale(Longword Lv, Shortword v, Shortword s);
// a + b (a - b) as a 16-bit mantissa and its exponent: value ~ result * 2^exponent.
Longword X_add(Longword a, Longword b, Shortword* exponent);
Longword X_sub(Longword a, Longword b, Shortword* exponent);
// Smallest p with 2^p >= n for n in 2..32768; 1 for n = 1; 0 for n <= 0 or n > 32768.
Shortword nextpow2(Shortword n);

// In-place complex FFT of nn interleaved (re, im) pairs with twiddle e^(+i 2 pi k / nn);
// every stage halves, so the result is divided by nn. dir is ignored.
void fast_int_fft(Shortword* data, int nn, int dir, const Shortword* wr, const Shortword* wi);
// Completes a real FFT of n samples from the n/2-point complex one; returns its shift.
Shortword fast_Real_fft2(Shortword* data, int n, const Shortword* yr, const Shortword* yi);
// 256-point real FFT in place: bin k (0..127) is (data[2k], data[2k+1]), scaled by
// 2^exponent against a common reference; data[1] (the Nyquist value) is 0. Returns exponent.
Shortword VADIntRealFFT(Shortword* data, Shortword* exponent);

extern const Shortword wr_array[65];
extern const Shortword wi_array[65];
extern const Shortword yr[65];
extern const Shortword yi[65];

}  // extern "C"

namespace speech_ravo {
Longword L_mpy_ll(Longword L_var1, Longword L_var2);
Longword L_mpy_ls(Longword L_var2, Shortword var1);
short isLwLimit(Longword L_In);
short isSwLimit(Shortword swIn);
Shortword sature(Longword L_var1);
Longword abs_l(Longword L_var1);
void fs_memcpy(void* dst, const void* src, int bytes);
// Scales the elements up to full range; returns the shift (0 for an empty array).
Shortword FastNormalizeData(Shortword* data, int count);
}  // namespace speech_ravo
