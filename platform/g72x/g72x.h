// ITU-T G.711 (A-law and mu-law) expansion and the ITU-T G.721 / G.726 32 kbit/s ADPCM decoder,
// written from the Recommendations' algorithm descriptions for the received audio decoder.
#pragma once

#include <cstdint>

// Output codings of the ADPCM decoder; only 16-bit linear samples are produced here.
enum { AUDIO_ENCODING_ULAW = 1, AUDIO_ENCODING_ALAW = 2, AUDIO_ENCODING_LINEAR = 3 };

// G.711 expansion of one code to a 16-bit linear sample.
int16_t g711_alaw_to_linear(uint8_t code);
int16_t g711_ulaw_to_linear(uint8_t code);
// Expands n codes into n samples.
void g711_alaw_decode(const uint8_t* codes, int n, int16_t* out);
void g711_ulaw_decode(const uint8_t* codes, int n, int16_t* out);

// Decoder state of G.726 (names as in the Recommendation's block diagram). Floating-format
// values (DQ, SR) hold sign in bit 10, exponent in bits 6-9 and mantissa in bits 0-5.
struct g72x_state {
    int32_t yl;     // slow quantizer scale factor (19 bits)
    int16_t yu;     // fast quantizer scale factor
    int16_t dms;    // short-term average of F(I)
    int16_t dml;    // long-term average of F(I)
    int16_t ap;     // speed control
    int16_t a[2];   // pole predictor coefficients a1, a2
    int16_t b[6];   // zero predictor coefficients b1..b6
    int16_t pk[2];  // signs of the last two partial reconstructions
    int16_t dq[6];  // last six quantized differences, floating format
    int16_t sr[2];  // last two reconstructed signals, floating format
    int16_t td;     // tone detect
};

// Puts the state in its reset values.
void g72x_init_state(g72x_state* state);
// Decodes one 4-bit code into a sample of the given output coding (16-bit linear: the 14-bit
// reconstructed signal scaled by 4). -1 for an output coding other than linear.
int g721_decoder(int code, int out_coding, g72x_state* state);
