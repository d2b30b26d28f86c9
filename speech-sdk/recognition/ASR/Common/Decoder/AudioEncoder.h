#pragma once
// The upload encoders of the online decoders: raw PCM, the BV32-geometry codec and AMR
// (AMR-NB at 8 kHz, AMR-WB otherwise). The first output of an encoder opens with the 4-byte
// audio stream header that names format and rate; the encoded frames follow back to back.
// An encoder belongs to one decoder and is used from that decoder's serial queue only.
#include <cstdint>

#include "bv32.h"
#include "core/utility/Memory/zqs_shared_ptr.h"

namespace zqs {

// Format codes of byte 0 of the audio stream header (bytes 1 to 3 are 0).
enum : uint8_t {
    AUDIO_FORMAT_BV32_8K = 0,
    AUDIO_FORMAT_PCM_8K = 1,
    AUDIO_FORMAT_G721_8K = 2,
    AUDIO_FORMAT_AMR_NB = 3,
    AUDIO_FORMAT_BV32_16K = 4,
    AUDIO_FORMAT_PCM_16K = 5,
    AUDIO_FORMAT_AMR_WB = 7,
    AUDIO_FORMAT_OPUS_8K = 0x40,
    AUDIO_FORMAT_OPUS_16K = 0x44,
};
constexpr int kAudioStreamHeaderBytes = 4;

// Results of encodeSamples besides the byte count.
enum : int {
    AUDIO_ENCODER_NO_CODEC = -1,      // the AMR library gave no handle
    AUDIO_ENCODER_BAD_LENGTH = -2,    // input not a whole number of frames
    AUDIO_ENCODER_NO_ROOM = -3,       // output capacity too small
};

class AudioEncoderBase {
public:
    virtual int getEncoderFrameSize_bytes();
    // Prepares the codec and sets the header pending; 0, or -1 when the codec cannot be made.
    virtual int encoderInit() = 0;
    // Releases the codec state; the header-pending flag is left as it is.
    virtual void encoderExit() = 0;
    // Encodes whole frames of 16-bit host-order mono PCM into out: the bytes written (header
    // included), 0 when there is nothing to do, or a negative result above.
    virtual int encodeSamples(const unsigned char* in, int inLength, unsigned char* out, int capacity) = 0;
    virtual ~AudioEncoderBase() = default;
    AudioEncoderBase(const AudioEncoderBase&) = delete;
    AudioEncoderBase& operator=(const AudioEncoderBase&) = delete;

    int sampleRate() const { return _sampleRate; }
    bool isInitialised() const { return _initialised; }
    bool isHeaderPending() const { return _headerPending; }

protected:
    AudioEncoderBase(int sampleRate, int frameSize) : _sampleRate(sampleRate), _frameSize(frameSize) {}
    // Writes the header for code and clears the pending flag.
    void writeHeader(unsigned char* out, uint8_t code);

    int _sampleRate;
    int _frameSize;
    bool _initialised = false;
    bool _headerPending = false;
};

typedef Memory::zqs_shared_ptr<AudioEncoderBase> AudioEncoderPtr;

class AudioEncoderPCM : public AudioEncoderBase {
public:
    static AudioEncoderPtr createEncoder(int sampleRate);
    int encoderInit() override;
    void encoderExit() override;
    int encodeSamples(const unsigned char* in, int inLength, unsigned char* out, int capacity) override;

private:
    explicit AudioEncoderPCM(int sampleRate) : AudioEncoderBase(sampleRate, 2) {}
};

class AudioEncoderBV : public AudioEncoderBase {
public:
    static AudioEncoderPtr createEncoder(int sampleRate);
    int encoderInit() override;
    void encoderExit() override;
    int encodeSamples(const unsigned char* in, int inLength, unsigned char* out, int capacity) override;

private:
    explicit AudioEncoderBV(int sampleRate)
        : AudioEncoderBase(sampleRate, kBV32FrameSamples * 2), _state(), _bitStream() {}
    BV32_Encoder_State _state;
    BV32_Bit_Stream _bitStream;
};

class AudioEncoderAMR : public AudioEncoderBase {
public:
    static AudioEncoderPtr createEncoder(int sampleRate);
    ~AudioEncoderAMR() override;
    int encoderInit() override;
    void encoderExit() override;
    int encodeSamples(const unsigned char* in, int inLength, unsigned char* out, int capacity) override;

private:
    explicit AudioEncoderAMR(int sampleRate) : AudioEncoderBase(sampleRate, sampleRate == 8000 ? 320 : 640) {}
    bool narrowBand() const { return _sampleRate == 8000; }
    void* _handle = nullptr;
};

}  // namespace zqs
