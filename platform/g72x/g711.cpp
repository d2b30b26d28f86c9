#include "g72x.h"

// G.711 Table 1 (A-law) and Table 2 (mu-law), expanded arithmetically: each code is a sign, a
// 3-bit segment and a 4-bit step; the decoded value is the middle of the step's interval, in
// 16-bit scale (the tables' 13-bit and 14-bit values shifted up).

int16_t g711_alaw_to_linear(uint8_t code) {
    // Even bits are inverted on the line.
    const int v = code ^ 0x55;
    const int segment = (v >> 4) & 7;
    int magnitude = ((v & 0x0F) << 4) + 8;
    if (segment > 0) magnitude = (magnitude + 0x100) << (segment - 1);
    // Bit 7 set is a positive value in A-law.
    return static_cast<int16_t>((v & 0x80) ? magnitude : -magnitude);
}

int16_t g711_ulaw_to_linear(uint8_t code) {
    // All bits are inverted on the line; the bias of 33 (132 in 16-bit scale) is removed.
    const int v = ~code & 0xFF;
    const int segment = (v >> 4) & 7;
    const int magnitude = ((((v & 0x0F) << 3) + 0x84) << segment) - 0x84;
    return static_cast<int16_t>((v & 0x80) ? -magnitude : magnitude);
}

void g711_alaw_decode(const uint8_t* codes, int n, int16_t* out) {
    for (int i = 0; i < n; ++i) out[i] = g711_alaw_to_linear(codes[i]);
}

void g711_ulaw_decode(const uint8_t* codes, int n, int16_t* out) {
    for (int i = 0; i < n; ++i) out[i] = g711_ulaw_to_linear(codes[i]);
}
