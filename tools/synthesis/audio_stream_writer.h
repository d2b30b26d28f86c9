#pragma once
// Builds received-audio streams byte for byte: the 4-byte audio stream header, then the units
// of its format, encoded from 16-bit samples with our own and Debian's encoders.
#include <cstdint>
#include <string>
#include <vector>

namespace audiotool {

// The header of a format code (bytes 1 to 3 zero).
std::string stream_header(uint8_t code);
// Little-endian 16-bit samples.
std::string pcm_bytes(const std::vector<int16_t>& samples);
// A sine tone of n samples.
std::vector<int16_t> tone(int n, int rate, double hz = 440, double amplitude = 8000);

// Whole streams from samples at the format's rate. BV32 (codes 0 and 4): whole 80-sample
// frames; AMR-NB (3): 160-sample frames at `mode` (0 to 7); AMR-WB (7): 320-sample frames at
// `mode` (0 to 8); Opus (0x40, 0x44): one 20 ms packet record per frame. PCM (1, 5) and G.721
// (2, codes given directly) have their own builders.
std::string bv32_stream(uint8_t code, const std::vector<int16_t>& samples);
std::string amrnb_stream(const std::vector<int16_t>& samples, int mode = 7);
std::string amrwb_stream(const std::vector<int16_t>& samples, int mode = 1);
std::string opus_stream(uint8_t code, const std::vector<int16_t>& samples);
// One Opus packet record: big-endian length, a range value of 0, the payload.
std::string opus_record(const std::string& payload);
// G.721 codes (4 bits each) packed two a byte, low nibble first.
std::string g721_stream(const std::vector<uint8_t>& codes);

}  // namespace audiotool
