/*
 * Turns 16-bit samples, or ready 4-bit codes, into complete streams in memory: a header first,
 * then the format's units one after another. Each encoding function keeps one codec state for the
 * whole stream, since a frame is coded with the history of those before it, and drops samples that
 * do not fill a last frame. If a library encoder cannot be created, the header alone is returned.
 */
#include "audio_stream_writer.h"

#include <opencore-amrnb/interf_enc.h>
#include <opus.h>
#include <vo-amrwbenc/enc_if.h>

#include <cmath>

#include "bv32.h"

namespace audiotool {

std::string stream_header(uint8_t code) { return std::string(1, static_cast<char>(code)) + std::string(3, '\0'); }

std::string pcm_bytes(const std::vector<int16_t>& samples) {
    std::string s;
    for (int16_t x : samples) {
        s += static_cast<char>(x & 0xFF);
        // The unsigned cast keeps sign bits out of the shift: -2 is 0xFFFE and is written FE FF.
        s += static_cast<char>((static_cast<uint16_t>(x) >> 8) & 0xFF);
    }
    return s;
}

// A count of zero or less gives an empty vector. The amplitude must not exceed 32767, or the cast
// to 16 bits goes out of range; fractions are cut toward zero.
std::vector<int16_t> tone(int n, int rate, double hz, double amplitude) {
    std::vector<int16_t> v(static_cast<size_t>(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * hz * i / rate));
    return v;
}

std::string bv32_stream(uint8_t code, const std::vector<int16_t>& samples) {
    zqs::BV32_Encoder_State enc;
    zqs::Reset_BV32_Encoder(&enc);
    std::string s = stream_header(code);
    // With 80-sample frames, 200 samples give two frames and the last 40 are dropped.
    for (size_t at = 0; at + zqs::kBV32FrameSamples <= samples.size(); at += zqs::kBV32FrameSamples) {
        zqs::BV32_Bit_Stream bs;
        zqs::BV32_Encode(&bs, &enc, samples.data() + at);
        uint8_t packed[zqs::kBV32PackedBytes];
        zqs::BV32_BitPack(packed, &bs);
        s.append(reinterpret_cast<char*>(packed), sizeof packed);
    }
    return s;
}

std::string amrnb_stream(const std::vector<int16_t>& samples, int mode) {
    std::string s = stream_header(3);
    void* enc = Encoder_Interface_init(0);
    if (!enc) return s;
    for (size_t at = 0; at + 160 <= samples.size(); at += 160) {
        // The largest AMR-NB frame is 32 bytes with its type byte, so 64 is enough.
        unsigned char out[64];
        const int n = Encoder_Interface_Encode(enc, static_cast<Mode>(mode), samples.data() + at, out, 0);
        if (n > 0) s.append(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    }
    Encoder_Interface_exit(enc);
    return s;
}

std::string amrwb_stream(const std::vector<int16_t>& samples, int mode) {
    std::string s = stream_header(7);
    void* enc = E_IF_init();
    if (!enc) return s;
    for (size_t at = 0; at + 320 <= samples.size(); at += 320) {
        // The largest AMR-WB frame, at mode 8, takes 61 bytes with its type byte.
        unsigned char out[64];
        const int n = E_IF_encode(enc, mode, samples.data() + at, out, 0);
        if (n > 0) s.append(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    }
    E_IF_exit(enc);
    return s;
}

std::string opus_record(const std::string& payload) {
    const auto len = static_cast<uint32_t>(payload.size());
    std::string r;
    // Highest byte first: a payload of 300 bytes gives 00 00 01 2C.
    for (int shift : {24, 16, 8, 0}) r += static_cast<char>((len >> shift) & 0xFF);
    r += std::string(4, '\0');  // final range, not checked by the decoder
    return r + payload;
}

std::string opus_stream(uint8_t code, const std::vector<int16_t>& samples) {
    // Any code but 0x40 is encoded at 16 kHz, so the samples must have been made at that rate.
    const int rate = code == 0x40 ? 8000 : 16000;
    std::string s = stream_header(code);
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &err);
    if (!enc) return s;
    const size_t frame = static_cast<size_t>(rate / 50);
    for (size_t at = 0; at + frame <= samples.size(); at += frame) {
        unsigned char buf[1500];
        const int n = opus_encode(enc, samples.data() + at, static_cast<int>(frame), buf, sizeof buf);
        // A negative result is an error code; such a frame is left out of the stream.
        if (n > 0) s += opus_record(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n)));
    }
    opus_encoder_destroy(enc);
    return s;
}

std::string g721_stream(const std::vector<uint8_t>& codes) {
    std::string s = stream_header(2);
    for (size_t i = 0; i < codes.size(); i += 2) {
        // An odd last code is paired with 0: the codes 3, 10, 1 become the bytes A3 01.
        const int lo = codes[i] & 15, hi = i + 1 < codes.size() ? codes[i + 1] & 15 : 0;
        s += static_cast<char>(lo | hi << 4);
    }
    return s;
}

}  // namespace audiotool
