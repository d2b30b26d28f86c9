// Received BV32-geometry audio, decoded the way the received-audio decoder does: a fresh
// decoder, then every whole 20-byte frame copied into a frame buffer, unpacked and decoded.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bv32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqs::BV32_Decoder_State state;
    zqs::Reset_BV32_Decoder(&state);
    zqs::BV32_Bit_Stream bits;
    uint8_t frame[zqs::kBV32PackedBytes];
    int16_t out[zqs::kBV32FrameSamples];
    for (size_t at = 0; at + zqs::kBV32PackedBytes <= size; at += zqs::kBV32PackedBytes) {
        std::memcpy(frame, data + at, sizeof frame);
        zqs::BV32_BitUnPack(frame, &bits);
        zqs::BV32_Decode(&bits, &state, out);
    }
    volatile int16_t sink = out[0];
    (void)sink;
    return 0;
}
