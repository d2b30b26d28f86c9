// BV32-geometry speech codec: 16 kHz mono, 80-sample (5 ms) frames, 20 packed bytes per frame
// (32 kbit/s), behind the encoder and decoder interface the upload encoders and the received
// audio decoder call.
//
// This is not the published BroadVoice32 algorithm (its codebooks are not available here) but
// our own backward-adaptive ADPCM of the same geometry: each sample is coded in 2 bits (sign and
// magnitude) against an 8th-order normalised-LMS predictor of the reconstructed signal, with a
// Jayant step-size adaptation. Encoder and decoder run the same integer arithmetic, so the
// decoder tracks the encoder exactly and the output is identical on every architecture. A stream
// must be decoded from its start with a freshly reset decoder, as the stream format requires.
#pragma once

#include <cstdint>

namespace zqs {

constexpr int kBV32FrameSamples = 80;  // samples per frame
constexpr int kBV32PackedBytes = 20;   // bytes per packed frame
constexpr int kBV32PredictorOrder = 8;

// Shared adaptive state of the coding loop; the encoder and the decoder each hold one.
struct BV32_Loop_State {
  int32_t coef[kBV32PredictorOrder];  // predictor coefficients, Q14
  int16_t hist[kBV32PredictorOrder];  // last reconstructed samples, newest first
  int32_t step;                       // quantiser step size, Q4 sample units
};

struct BV32_Encoder_State {
  BV32_Loop_State loop;
};

struct BV32_Decoder_State {
  BV32_Loop_State loop;
};

// One unpacked frame: a 2-bit code per sample (bit 1 sign, bit 0 outer magnitude).
struct BV32_Bit_Stream {
  uint8_t code[kBV32FrameSamples];
};

// Puts the encoder in its starting state; called before the first frame of every stream.
void Reset_BV32_Encoder(BV32_Encoder_State* cs);
// Encodes 80 samples into one unpacked frame.
void BV32_Encode(BV32_Bit_Stream* bs, BV32_Encoder_State* cs, const int16_t* inx);
// Packs one frame into 20 bytes (four codes per byte, the first in the low bits).
void BV32_BitPack(uint8_t* PackedStream, const BV32_Bit_Stream* bs);

// Puts the decoder in its starting state; called before the first frame of every stream.
void Reset_BV32_Decoder(BV32_Decoder_State* ds);
// Unpacks 20 bytes into one frame record; every byte pattern is a valid frame.
void BV32_BitUnPack(const uint8_t* PackedStream, BV32_Bit_Stream* bs);
// Decodes one frame record into 80 samples.
void BV32_Decode(const BV32_Bit_Stream* bs, BV32_Decoder_State* ds, int16_t* xq);

}  // namespace zqs
