/*
 * Turns 16-bit PCM into the upload stream in one of three ways: copied as it is, packed by the
 * BV32 routines, or encoded by the AMR libraries. encoderInit makes the codec ready and marks the
 * stream header as due; the next encodeSamples that produces data writes it first. encodeSamples
 * calls encoderInit itself when the encoder is not initialised, so encoding after encoderExit
 * starts a new stream with a new header. The BV32 and AMR codecs carry state from frame to frame,
 * so audio has to arrive in order.
 */
#include "ASR/Common/Decoder/AudioEncoder.h"

#include <opencore-amrnb/interf_enc.h>
#include <vo-amrwbenc/enc_if.h>

#include <cstdio>
#include <cstring>

#include "core/utility/log.h"

namespace zqs {

namespace {

constexpr int kBVFrameBytes = kBV32FrameSamples * 2;
// Largest AMR storage frame (AMR-WB 23.85 kbit/s: 61 bytes), with room to spare.
constexpr int kAmrMaxFrameBytes = 64;
constexpr int kAmrNbMode = MR122;  // 12.2 kbit/s
constexpr int kAmrWbMode = 4;      // 15.85 kbit/s
constexpr int kAmrWbFrameBytes = 640;

// Encodes one AMR-WB frame, only when the whole frame is there; 0 bytes otherwise.
int encodeWideBandFrame(void* handle, const short* samples, int sampleBytes, unsigned char* out) {
    // The wide-band encoder reads 320 samples whatever it is given, 20 ms at 16 kHz, so a shorter
    // buffer would be read past its end.
    if (sampleBytes < kAmrWbFrameBytes) return 0;
    return E_IF_encode(handle, kAmrWbMode, samples, out, 0);
}

}  // namespace

int AudioEncoderBase::getEncoderFrameSize_bytes() { return _frameSize; }

// Does no capacity check: callers make sure of four bytes first. Clearing the flag keeps the
// header from being repeated in the next output.
void AudioEncoderBase::writeHeader(unsigned char* out, uint8_t code) {
    out[0] = code;
    out[1] = 0;
    out[2] = 0;
    out[3] = 0;
    _headerPending = false;
}

// --- PCM ---

AudioEncoderPtr AudioEncoderPCM::createEncoder(int sampleRate) {
    return AudioEncoderPtr(new AudioEncoderPCM(sampleRate));
}

int AudioEncoderPCM::encoderInit() {
    _initialised = true;
    _headerPending = true;
    return 0;
}

void AudioEncoderPCM::encoderExit() { _initialised = false; }

int AudioEncoderPCM::encodeSamples(const unsigned char* in, int inLength, unsigned char* out, int capacity) {
    if (!_initialised) encoderInit();
    if (inLength <= 0 || !in || capacity <= 0 || !out) return 0;
    if (inLength % 2 != 0) {
        ZQS_LOG_ERROR("PCM encoder fail, bad input length: %d\n", inLength);
        return AUDIO_ENCODER_BAD_LENGTH;
    }
    if (capacity < inLength) return AUDIO_ENCODER_NO_ROOM;
    if (_headerPending) {
        // Subtracting from capacity avoids an overflow of inLength + 4 near INT_MAX. 320 bytes of
        // input need 324 here, and a refusal comes before the header is written, so it stays due.
        if (capacity - kAudioStreamHeaderBytes < inLength) return AUDIO_ENCODER_NO_ROOM;
        writeHeader(out, _sampleRate == 16000 ? AUDIO_FORMAT_PCM_16K : AUDIO_FORMAT_PCM_8K);
        memcpy(out + kAudioStreamHeaderBytes, in, static_cast<size_t>(inLength));
        return inLength + kAudioStreamHeaderBytes;
    }
    memcpy(out, in, static_cast<size_t>(inLength));
    return inLength;
}

// --- BV32 geometry ---

AudioEncoderPtr AudioEncoderBV::createEncoder(int sampleRate) {
    return AudioEncoderPtr(new AudioEncoderBV(sampleRate));
}

int AudioEncoderBV::encoderInit() {
    Reset_BV32_Encoder(&_state);
    _initialised = true;
    _headerPending = true;
    return 0;
}

void AudioEncoderBV::encoderExit() { _initialised = false; }

int AudioEncoderBV::encodeSamples(const unsigned char* in, int inLength, unsigned char* out, int capacity) {
    if (!_initialised) encoderInit();
    if (inLength <= 0 || !in || capacity <= 0 || !out) return 0;
    const int frames = inLength / kBVFrameBytes;
    if (inLength % kBVFrameBytes != 0) {
        ZQS_LOG_ERROR("src_len: %d, nSegNum: %d, frsz: %d\n", inLength, frames, kBVFrameBytes);
        return AUDIO_ENCODER_BAD_LENGTH;
    }
    // The whole output is sized before anything is written, so a refusal leaves the encoder,
    // its header and the caller's buffer as they were.
    const int64_t needed =
        (_headerPending ? kAudioStreamHeaderBytes : 0) + int64_t{frames} * kBV32PackedBytes;
    // The frame product is computed in 64 bits, so it cannot wrap around and pass this test.
    if (needed > capacity) return AUDIO_ENCODER_NO_ROOM;
    int position = 0;
    if (_headerPending) {
        writeHeader(out, _sampleRate == 16000 ? AUDIO_FORMAT_BV32_16K : AUDIO_FORMAT_BV32_8K);
        position = kAudioStreamHeaderBytes;
    }
    int16_t samples[kBV32FrameSamples];
    for (int f = 0; f < frames; ++f) {
        // Copied because in is a byte pointer that need not be aligned for int16_t.
        memcpy(samples, in + static_cast<size_t>(f) * kBVFrameBytes, sizeof samples);
        BV32_Encode(&_bitStream, &_state, samples);
        BV32_BitPack(out + position, &_bitStream);
        position += kBV32PackedBytes;
    }
    return position;
}

// --- AMR ---

AudioEncoderPtr AudioEncoderAMR::createEncoder(int sampleRate) {
    return AudioEncoderPtr(new AudioEncoderAMR(sampleRate));
}

AudioEncoderAMR::~AudioEncoderAMR() { encoderExit(); }

int AudioEncoderAMR::encoderInit() {
    // Releases the handle of an earlier init, which would otherwise leak. It also clears
    // _initialised, so after a failed init the next encodeSamples tries again.
    encoderExit();
    _handle = narrowBand() ? Encoder_Interface_init(0) : E_IF_init();
    if (!_handle) return AUDIO_ENCODER_NO_CODEC;
    _initialised = true;
    _headerPending = true;
    return 0;
}

void AudioEncoderAMR::encoderExit() {
    if (_handle) {
        // A handle must go back to the library that made it; narrowBand depends only on the sample
        // rate, so the choice matches the one in encoderInit.
        if (narrowBand()) {
            Encoder_Interface_exit(_handle);
        } else {
            E_IF_exit(_handle);
        }
        _handle = nullptr;
    }
    _initialised = false;
}

int AudioEncoderAMR::encodeSamples(const unsigned char* in, int inLength, unsigned char* out, int capacity) {
    if (!_initialised) {
        int rc = encoderInit();
        if (rc != 0) return rc;
    }
    if (inLength <= 0 || !in || capacity <= 0 || !out) return 0;
    if (inLength % _frameSize != 0) {
        ZQS_LOG_ERROR("AMR encoder fail, bad input length: %d\n", inLength);
        return AUDIO_ENCODER_BAD_LENGTH;
    }
    const bool headerWasPending = _headerPending;
    int position = 0;
    if (_headerPending) {
        if (capacity <= kAudioStreamHeaderBytes - 1) return AUDIO_ENCODER_NO_ROOM;
        writeHeader(out, narrowBand() ? AUDIO_FORMAT_AMR_NB : AUDIO_FORMAT_AMR_WB);
        position = kAudioStreamHeaderBytes;
    }
    short samples[640 / 2];
    unsigned char frame[kAmrMaxFrameBytes];
    // At 8 kHz, 1600 bytes are five frames of 320 bytes (160 samples, 20 ms). Each gives 32 bytes
    // at 12.2 kbit/s, so a first output is 4 + 5 * 32 = 164 bytes.
    for (int offset = 0; offset < inLength; offset += _frameSize) {
        memcpy(samples, in + offset, static_cast<size_t>(_frameSize));
        int written = narrowBand() ? Encoder_Interface_Encode(_handle, static_cast<Mode>(kAmrNbMode), samples, frame, 0)
                                   : encodeWideBandFrame(_handle, samples, _frameSize, frame);
        // A negative or oversized count is taken as no output, which keeps the copy below within
        // frame.
        if (written < 0 || written > kAmrMaxFrameBytes) written = 0;
        // A frame's size is known only after encoding, so room is tested frame by frame, not up
        // front as in the BV encoder.
        if (written > capacity - position) {
            // The next call starts a new output, so it carries the header again.
            _headerPending = headerWasPending;
            return AUDIO_ENCODER_NO_ROOM;
        }
        memcpy(out + position, frame, static_cast<size_t>(written));
        position += written;
    }
    return position;
}

}  // namespace zqs
