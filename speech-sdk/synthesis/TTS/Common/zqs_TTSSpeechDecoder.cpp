#include "TTS/Common/zqs_TTSSpeechDecoder.h"

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrwb/dec_if.h>
#include <opus.h>

#include <cstring>
#include <new>

#include "tts_engine.h"

namespace zqs {

namespace {

constexpr int kHeaderBytes = 4;
constexpr int kOpusMaxPayload = 1500;
constexpr int kOpusMaxFrame = 5760;  // 120 ms at 48 kHz, the largest frame libopus returns
constexpr int kAmrFrameBuffer = 64;  // above the largest storage-format frame (61 bytes)
constexpr int kCallbackWorkSamples = 16000;

// Storage-format frame sizes (first byte included) by frame type, RFC 4867 section 5.3.
constexpr int kAmrNbSizes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 7, 6, 6, 1, 1, 1, 1};
constexpr int kAmrWbSizes[16] = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 6, 0, 0, 0, 1, 1};

int16_t le16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

int32_t be32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                static_cast<uint32_t>(p[2]) << 8 | p[3]);
}

}  // namespace

// Where decoded samples go: the callback, or the caller's buffer with its bound.
class CVADServer::Sink {
public:
    Sink(short* out, int capacity, SpeechDecCallback cb, void* user) : out_(out), capacity_(capacity), cb_(cb), user_(user) {}
    bool callback_mode() const { return cb_ != nullptr; }
    // Delivers n samples; false when, without a callback, they would not fit.
    bool put(const int16_t* samples, int n) {
        if (n <= 0) return true;
        if (cb_) {
            cb_(const_cast<short*>(samples), n, user_);
            return true;
        }
        if (static_cast<int64_t>(written_ + n) * 2 > capacity_) return false;
        memcpy(out_ + written_, samples, static_cast<size_t>(n) * 2);
        written_ += n;
        return true;
    }
    // Gathers one sample: straight into the output, or into the work buffer (of `capacity`
    // samples), which is handed on whenever it is full.
    bool gather(int16_t sample) {
        if (!cb_) return put(&sample, 1);
        out_[pending_++] = sample;
        if (pending_ == capacity_) flush();
        return true;
    }
    void flush() {
        if (cb_ && pending_ > 0) cb_(out_, pending_, user_);
        pending_ = 0;
    }
    int bytes() const { return written_ * 2; }

private:
    short* out_;
    int capacity_;
    SpeechDecCallback cb_;
    void* user_;
    int written_ = 0;
    int pending_ = 0;
};

CVADServer::CVADServer(int rate) : rate_(rate) {
    Reset_BV32_Decoder(&bv32_state_);
    memset(&bv32_bits_, 0, sizeof bv32_bits_);
    memset(bv32_frame_, 0, sizeof bv32_frame_);
    g72x_init_state(&g721_state_);
}

CVADServer::~CVADServer() {
    if (amrwb_) D_IF_exit(amrwb_);
    if (amrnb_) Decoder_Interface_exit(amrnb_);
    if (opus_) opus_decoder_destroy(static_cast<OpusDecoder*>(opus_));
    delete[] opus_packet_;
    delete[] opus_pcm_;
}

int CVADServer::audio_format_trans(char* data, int length, short* output, int* outputLength, int capacity,
                                   int continuation, SpeechDecCallback callback, void* user) {
    if (!data || length <= 0 || !output || !outputLength) return kSpeechDecBadArgs;
    // Each stream is decoded in one call; a stream continued over calls is not offered.
    if (continuation != 0) return kSpeechDecBadArgs;
    if (length < kHeaderBytes) return kSpeechDecBadHeader;
    if (callback && capacity <= 0) return kSpeechDecBadArgs;
    memcpy(header_, data, kHeaderBytes);
    if (header_[1] != 0 || header_[3] != 0) return kSpeechDecBadHeader;
    *outputLength = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    // Up-front bound on the output for the stream's length, in 64 bits.
    int64_t factor = 0;
    int (CVADServer::*decode)(const uint8_t*, int, Sink&) = nullptr;
    bool needs_8k = false, needs_16k = false;
    switch (header_[0]) {
        case 0: decode = &CVADServer::decode_bv32; factor = 8; needs_8k = true; break;
        case 4: decode = &CVADServer::decode_bv32; factor = 8; needs_16k = true; break;
        case 1: decode = &CVADServer::decode_pcm8k; factor = 1; needs_8k = true; break;
        case 5: decode = &CVADServer::decode_pcm16k; factor = 1; needs_16k = true; break;
        case 2: decode = &CVADServer::decode_g721; factor = 4; needs_8k = true; break;
        case 3: decode = &CVADServer::decode_amrnb; factor = 50; needs_8k = true; break;
        case 7: decode = &CVADServer::decode_amrwb; factor = 16; needs_16k = true; break;
        case 0x40:
        case 0x44: decode = &CVADServer::decode_opus; factor = 50; break;
        default: return kSpeechDecBadHeader;
    }
    // A 16 kHz stream is not halved for an 8 kHz decoder, nor the other way round.
    if ((needs_8k && rate_ != 8000) || (needs_16k && rate_ != 16000) || (rate_ != 8000 && rate_ != 16000))
        return kSpeechDecRateMismatch;
    if (!callback && static_cast<int64_t>(capacity) < factor * length) return kSpeechDecNoRoom;
    Sink sink(output, capacity, callback, user);
    frame_count_ = 0;
    const int rc = (this->*decode)(bytes, length, sink);
    sink.flush();
    *outputLength = sink.bytes();
    return rc;
}

int CVADServer::decode_bv32(const uint8_t* data, int length, Sink& sink) {
    Reset_BV32_Decoder(&bv32_state_);
    const int frames = (length - kHeaderBytes) / kBV32PackedBytes;
    for (int f = 0; f < frames; ++f) {
        BV32_BitUnPack(data + kHeaderBytes + f * kBV32PackedBytes, &bv32_bits_);
        BV32_Decode(&bv32_bits_, &bv32_state_, bv32_frame_);
        if (!sink.put(bv32_frame_, kBV32FrameSamples)) return kSpeechDecNoRoom;
        ++frame_count_;
    }
    return kSpeechDecOk;
}

int CVADServer::decode_pcm8k(const uint8_t* data, int length, Sink& sink) {
    if (length % 2 != 0) return kSpeechDecBadArgs;
    for (int at = kHeaderBytes; at + 1 < length; at += 2)
        if (!sink.gather(le16(data + at))) return kSpeechDecNoRoom;
    return kSpeechDecOk;
}

int CVADServer::decode_pcm16k(const uint8_t* data, int length, Sink& sink) {
    if (length % 4 != 0 || length <= 24) return kSpeechDecBadArgs;
    const int n = (length - kHeaderBytes) / 2;
    if (sink.callback_mode()) {
        // One call with every sample, read in byte order into an aligned copy.
        int16_t* all = new (std::nothrow) int16_t[static_cast<size_t>(n)];
        if (!all) return kSpeechDecBadArgs;
        for (int i = 0; i < n; ++i) all[i] = le16(data + kHeaderBytes + 2 * i);
        sink.put(all, n);
        delete[] all;
        return kSpeechDecOk;
    }
    int16_t piece[512];
    for (int done = 0; done < n;) {
        const int count = n - done < 512 ? n - done : 512;
        for (int i = 0; i < count; ++i) piece[i] = le16(data + kHeaderBytes + 2 * (done + i));
        if (!sink.put(piece, count)) return kSpeechDecNoRoom;
        done += count;
    }
    return kSpeechDecOk;
}

int CVADServer::decode_g721(const uint8_t* data, int length, Sink& sink) {
    g72x_init_state(&g721_state_);
    // Low nibble first: each byte goes above the bits still buffered.
    uint32_t bits = 0;
    int nbits = 0;
    int at = kHeaderBytes;
    while (true) {
        if (nbits < 4) {
            if (at >= length) break;
            bits |= static_cast<uint32_t>(data[at++]) << nbits;
            nbits += 8;
        }
        const int code = static_cast<int>(bits & 15);
        bits >>= 4;
        nbits -= 4;
        const int sample = g721_decoder(code, AUDIO_ENCODING_LINEAR, &g721_state_);
        if (!sink.gather(static_cast<int16_t>(sample))) return kSpeechDecNoRoom;
    }
    return kSpeechDecOk;
}

int CVADServer::decode_amrnb(const uint8_t* data, int length, Sink& sink) {
    if (length <= kHeaderBytes) return kSpeechDecBadHeader;
    if (!amrnb_) amrnb_ = Decoder_Interface_init();
    if (!amrnb_) return kSpeechDecBadArgs;
    uint8_t frame[kAmrFrameBuffer];
    int16_t pcm[160];
    for (int at = kHeaderBytes; at < length;) {
        const int size = kAmrNbSizes[(data[at] >> 3) & 15];
        // A frame cut off by the end of the stream is not decoded.
        if (at + size > length) break;
        memset(frame, 0, sizeof frame);
        memcpy(frame, data + at, static_cast<size_t>(size));
        Decoder_Interface_Decode(amrnb_, frame, pcm, 0);
        if (!sink.put(pcm, 160)) return kSpeechDecNoRoom;
        ++frame_count_;
        at += size;
    }
    return kSpeechDecOk;
}

int CVADServer::decode_amrwb(const uint8_t* data, int length, Sink& sink) {
    if (length <= kHeaderBytes) return kSpeechDecBadHeader;
    if (amrwb_) D_IF_exit(amrwb_);
    amrwb_ = D_IF_init();
    if (!amrwb_) return kSpeechDecBadArgs;
    // One frame size for the whole stream; a first frame type without a size names none.
    const int size = kAmrWbSizes[(data[kHeaderBytes] >> 3) & 15];
    if (size == 0) return kSpeechDecBadHeader;
    const int frames = (length - kHeaderBytes) / size;
    uint8_t frame[kAmrFrameBuffer];
    int16_t pcm[320];
    for (int f = 0; f < frames; ++f) {
        // Zero-filled beyond the stream's frame size, so a frame that declares a larger type
        // is read inside this buffer.
        memset(frame, 0, sizeof frame);
        memcpy(frame, data + kHeaderBytes + f * size, static_cast<size_t>(size));
        D_IF_decode(amrwb_, frame, pcm, 0);
        if (!sink.put(pcm, 320)) return kSpeechDecNoRoom;
        ++frame_count_;
    }
    return kSpeechDecOk;
}

int CVADServer::decode_opus(const uint8_t* data, int length, Sink& sink) {
    if (!opus_packet_) opus_packet_ = new (std::nothrow) uint8_t[kOpusMaxPayload];
    if (!opus_pcm_) opus_pcm_ = new (std::nothrow) int16_t[kOpusMaxFrame];
    if (!opus_packet_ || !opus_pcm_) return kSpeechDecBadArgs;
    if (opus_) opus_decoder_destroy(static_cast<OpusDecoder*>(opus_));
    int err = OPUS_OK;
    opus_ = opus_decoder_create(rate_, 1, &err);
    if (!opus_ || err != OPUS_OK) return kSpeechDecBadArgs;
    auto* dec = static_cast<OpusDecoder*>(opus_);
    const int frame_size = rate_ / 50;
    // First pass: the records that end inside the stream; a bad length ends the walk and is
    // counted, so that decoding fails on it after the good records.
    int records = 0;
    for (int at = kHeaderBytes; at + 8 <= length;) {
        const int32_t len = be32(data + at);
        if (len < 0 || len > kOpusMaxPayload) {
            ++records;
            break;
        }
        if (static_cast<int64_t>(at) + 8 + len > length) break;
        ++records;
        at += 8 + len;
    }
    int at = kHeaderBytes;
    for (int r = 0; r < records; ++r) {
        const int32_t len = be32(data + at);
        if (len < 0 || len > kOpusMaxPayload) return kSpeechDecBadArgs;
        memcpy(opus_packet_, data + at + 8, static_cast<size_t>(len));
        at += 8 + len;
        memset(opus_pcm_, 0, sizeof(int16_t) * kOpusMaxFrame);
        int got;
        if (len == 0) {
            // A lost packet: concealed for the last packet's duration, 20 ms when there was none.
            opus_int32 duration = 0;
            opus_decoder_ctl(dec, OPUS_GET_LAST_PACKET_DURATION(&duration));
            if (duration <= 0 || duration > kOpusMaxFrame) duration = frame_size;
            got = opus_decode(dec, nullptr, 0, opus_pcm_, duration, 0);
        } else {
            got = opus_decode(dec, opus_packet_, len, opus_pcm_, kOpusMaxFrame, 0);
        }
        if (got <= 0) return kSpeechDecBadArgs;
        if (!sink.put(opus_pcm_, frame_size)) return kSpeechDecNoRoom;
        ++frame_count_;
    }
    return kSpeechDecOk;
}

int TTSSpeechDecoder::SpeechDec(char* data, int length, short* output, int* outputLength, int capacity,
                                int continuation) {
    if (!data || length < 5) return kSpeechDecBadArgs;
    const auto code = static_cast<uint8_t>(data[0]);
    CVADServer decoder(code == 0x40 || code <= 3 ? 8000 : 16000);
    return decoder.audio_format_trans(data, length, output, outputLength, capacity, continuation, nullptr, nullptr);
}

int TTSSpeechDecoder::SpeechDecWithCallback(char* data, int length, SpeechDecCallback callback, void* user) {
    if (!data || length < 5 || !callback) return kSpeechDecBadArgs;
    const auto code = static_cast<uint8_t>(data[0]);
    CVADServer decoder(code == 0x40 || code <= 3 ? 8000 : 16000);
    short work[kCallbackWorkSamples];
    int bytes = 0;
    return decoder.audio_format_trans(data, length, work, &bytes, kCallbackWorkSamples, 0, callback, user);
}

}  // namespace zqs

int SpeechDec(char* data, int length, short* output, int* outputLength, int capacity, int continuation) {
    return zqs::TTSSpeechDecoder::SpeechDec(data, length, output, outputLength, capacity, continuation);
}

void zl_synthesis_fill_stages(etts_stage_ops& ops) { ops.speech_dec = SpeechDec; }
