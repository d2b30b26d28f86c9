// Decoder of received synthesis audio: one stream that opens with the 4-byte audio stream
// header (byte 0 the format code) becomes 16-bit mono PCM, written into the caller's buffer or
// handed to a callback piece by piece. Formats: BV32-geometry frames (0, 4), PCM (1, 5), G.721
// ADPCM (2), AMR-NB (3), AMR-WB (7) and Opus packet records (0x40, 0x44).
#pragma once

#include <cstdint>

#include "bv32.h"
#include "g72x.h"

struct etts_stage_ops;

namespace zqs {

// Receives decoded samples, valid only during the call, on the decoding thread.
typedef void (*SpeechDecCallback)(short* samples, int count, void* user);

// Results of the decoder's entry points.
enum {
    kSpeechDecOk = 0,
    kSpeechDecBadArgs = -1,      // arguments, stream lengths, a failing codec
    kSpeechDecNoRoom = -2,       // without a callback, the output is too small
    kSpeechDecBadHeader = -3,    // short or unknown header, AMR stream without frames
    kSpeechDecRateMismatch = -4  // the decoder's output rate does not suit the format
};

// The decoder of one stream at one output rate (8000 or 16000 Hz). Not copyable; every codec
// state starts fresh with the object.
class CVADServer {
public:
    explicit CVADServer(int rate);
    ~CVADServer();
    CVADServer(const CVADServer&) = delete;
    CVADServer& operator=(const CVADServer&) = delete;

    // Decodes one stream (continuation 0: the data begin with the header; other values are
    // refused with -1). With a callback, `output` is a work buffer of `capacity` samples; without
    // one, it receives every sample and `capacity` is its size in bytes.
    int audio_format_trans(char* data, int length, short* output, int* outputLength, int capacity, int continuation,
                           SpeechDecCallback callback, void* user);

private:
    class Sink;
    int decode_bv32(const uint8_t* data, int length, Sink& sink);
    int decode_pcm8k(const uint8_t* data, int length, Sink& sink);
    int decode_pcm16k(const uint8_t* data, int length, Sink& sink);
    int decode_g721(const uint8_t* data, int length, Sink& sink);
    int decode_amrnb(const uint8_t* data, int length, Sink& sink);
    int decode_amrwb(const uint8_t* data, int length, Sink& sink);
    int decode_opus(const uint8_t* data, int length, Sink& sink);

    int rate_;
    uint8_t header_[4] = {0, 0, 0, 0};
    int frame_count_ = 0;
    // BV32-geometry codec.
    BV32_Decoder_State bv32_state_;
    BV32_Bit_Stream bv32_bits_;
    int16_t bv32_frame_[kBV32FrameSamples];
    // G.721.
    g72x_state g721_state_;
    // AMR-NB and AMR-WB decoders, opened for their streams.
    void* amrnb_ = nullptr;
    void* amrwb_ = nullptr;
    // Opus: decoder made per stream, buffers allocated on first use.
    void* opus_ = nullptr;
    uint8_t* opus_packet_ = nullptr;
    int16_t* opus_pcm_ = nullptr;
};

class TTSSpeechDecoder {
public:
    // Decodes a whole stream into `output` (capacity bytes); outputLength gets the bytes written.
    static int SpeechDec(char* data, int length, short* output, int* outputLength, int capacity, int continuation);
    // Decodes a whole stream and hands every decoded piece to the callback.
    static int SpeechDecWithCallback(char* data, int length, SpeechDecCallback callback, void* user);
};

}  // namespace zqs

// Forwards to zqs::TTSSpeechDecoder::SpeechDec.
int SpeechDec(char* data, int length, short* output, int* outputLength, int capacity, int continuation);

// Puts this subsystem's stages into the offline engine's stage table: the decoder of stored
// audio that the engine's domain playback calls.
void zl_synthesis_fill_stages(etts_stage_ops& ops);
