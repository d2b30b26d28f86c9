// BV32-geometry codec: bit-exact output against committed values (the same on x86-64 and
// armhf), round-trip quality on speech-like audio, packing, and robustness of the decoder.
#include "bv32.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace zqs;

// Speech-like test signal built in integers only (so it is identical on every architecture):
// a glottal pulse train with a drifting pitch plus breath noise, shaped by three formant
// resonators (500, 1500, 2500 Hz at 16 kHz), in 0.3 s syllables separated by 0.1 s pauses.
std::vector<int16_t> speech_like(int samples) {
  std::vector<int64_t> y(samples);
  uint32_t lcg = 12345;
  const int64_t a1[3] = {31174, 26428, 17659};  // 2 r cos(w), r = 0.97, Q14
  const int64_t a2 = -15415;                    // -r^2, Q14
  int64_t s1[3] = {0, 0, 0}, s2[3] = {0, 0, 0};
  int period = 100, phase = 0;
  for (int i = 0; i < samples; ++i) {
    const int syl = i % 6400;
    const int env =
        syl < 4800 ? (syl < 800 ? syl * 8 : 6400 - (syl > 4000 ? (syl - 4000) * 8 : 0)) : 0;
    if (++phase >= period) {
      phase = 0;
      period = 80 + (i / 160) % 60;
    }
    lcg = lcg * 1664525u + 1013904223u;
    int64_t x = (phase == 0 ? 8000 : 0) + static_cast<int32_t>(lcg >> 20) - 2048;
    x = x * env / 6400 + (static_cast<int32_t>(lcg >> 24) - 128) / 8;
    for (int k = 0; k < 3; ++k) {
      const int64_t v = x + ((a1[k] * s1[k] + a2 * s2[k]) >> 14);
      s2[k] = s1[k];
      s1[k] = v;
      x = v / 4;
    }
    y[i] = x;
  }
  int64_t peak = 1;
  for (int64_t v : y) peak = std::max(peak, v < 0 ? -v : v);
  std::vector<int16_t> out(samples);
  for (int i = 0; i < samples; ++i) out[i] = static_cast<int16_t>(y[i] * 20000 / peak);
  return out;
}

uint32_t fnv1a(const void* data, size_t len, uint32_t h = 2166136261u) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < len; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

std::vector<uint8_t> encode_all(const std::vector<int16_t>& pcm) {
  BV32_Encoder_State enc;
  Reset_BV32_Encoder(&enc);
  BV32_Bit_Stream bs;
  std::vector<uint8_t> out(pcm.size() / kBV32FrameSamples * kBV32PackedBytes);
  for (size_t f = 0; f < pcm.size() / kBV32FrameSamples; ++f) {
    BV32_Encode(&bs, &enc, pcm.data() + f * kBV32FrameSamples);
    BV32_BitPack(out.data() + f * kBV32PackedBytes, &bs);
  }
  return out;
}

std::vector<int16_t> decode_all(const std::vector<uint8_t>& packed) {
  BV32_Decoder_State dec;
  Reset_BV32_Decoder(&dec);
  BV32_Bit_Stream bs;
  std::vector<int16_t> out(packed.size() / kBV32PackedBytes * kBV32FrameSamples);
  for (size_t f = 0; f < packed.size() / kBV32PackedBytes; ++f) {
    BV32_BitUnPack(packed.data() + f * kBV32PackedBytes, &bs);
    BV32_Decode(&bs, &dec, out.data() + f * kBV32FrameSamples);
  }
  return out;
}

double snr_db(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
  double sig = 0, err = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    sig += double(ref[i]) * ref[i];
    err += (double(ref[i]) - got[i]) * (double(ref[i]) - got[i]);
  }
  return 10 * std::log10(sig / (err + 1));
}

TEST(Bv32Codec, EncodesAndDecodesToCommittedValues) {
  const auto pcm = speech_like(16000);
  const auto packed = encode_all(pcm);
  ASSERT_EQ(packed.size(), 200u * kBV32PackedBytes);
  const std::vector<uint8_t> frame10(packed.begin() + 10 * kBV32PackedBytes,
                                     packed.begin() + 11 * kBV32PackedBytes);
  const std::vector<uint8_t> want10 = {0x52, 0xf1, 0xe2, 0x82, 0xbb, 0xfa, 0x3a, 0xe2, 0x0b, 0x11,
                                      0x55, 0x2a, 0x24, 0xe8, 0xab, 0xe4, 0xbb, 0x24, 0x08, 0x50};
  EXPECT_EQ(frame10, want10);
  EXPECT_EQ(fnv1a(packed.data(), packed.size()), 4157450982u);
  const auto decoded = decode_all(packed);
  EXPECT_EQ(fnv1a(decoded.data(), decoded.size() * sizeof(int16_t)), 440214434u);
}

TEST(Bv32Codec, RoundTripKeepsSpeechLikeAudio) {
  const auto pcm = speech_like(4 * 16000);
  const auto decoded = decode_all(encode_all(pcm));
  ASSERT_EQ(decoded.size(), pcm.size());
  EXPECT_GT(snr_db(pcm, decoded), 15.0);
}

TEST(Bv32Codec, SilenceAndFullScaleStayBounded) {
  // Silence after loud audio decays to near silence; a full-scale square wave does not wrap.
  std::vector<int16_t> pcm(16000, 0);
  for (int i = 0; i < 8000; ++i) pcm[i] = (i / 20) % 2 ? 32767 : -32768;
  const auto decoded = decode_all(encode_all(pcm));
  EXPECT_GT(snr_db(std::vector<int16_t>(pcm.begin(), pcm.begin() + 8000),
                   std::vector<int16_t>(decoded.begin(), decoded.begin() + 8000)),
            3.0);
  int tail_peak = 0;
  for (size_t i = 12000; i < decoded.size(); ++i) tail_peak = std::max(tail_peak, std::abs(decoded[i]));
  EXPECT_LT(tail_peak, 64);
}

TEST(Bv32Codec, PackingKeepsEveryCode) {
  BV32_Bit_Stream in, out;
  for (int i = 0; i < kBV32FrameSamples; ++i) in.code[i] = static_cast<uint8_t>((i * 7 + i / 5) & 3);
  uint8_t packed[kBV32PackedBytes];
  BV32_BitPack(packed, &in);
  BV32_BitUnPack(packed, &out);
  EXPECT_EQ(0, std::memcmp(in.code, out.code, sizeof(in.code)));
  // The first code sits in the low bits of the first byte.
  EXPECT_EQ(packed[0] & 3, in.code[0]);
}

TEST(Bv32Codec, AnyBytesDecodeAndResetRestartsTheStream) {
  std::vector<uint8_t> noise(400 * kBV32PackedBytes);
  uint32_t lcg = 7;
  for (auto& b : noise) b = static_cast<uint8_t>((lcg = lcg * 1103515245u + 12345u) >> 24);
  const auto a = decode_all(noise);
  const auto b = decode_all(noise);
  EXPECT_EQ(a, b);
  std::vector<uint8_t> all_ones(40 * kBV32PackedBytes, 0x55);  // every code positive outer
  const auto c = decode_all(all_ones);
  EXPECT_EQ(c.back(), 32767);
}

}  // namespace
