#pragma once
// Input stages of the DNN wake-up engine: FeatExtract buffers 16 kHz PCM and turns it into
// feature rows (120 values at the engine's setting) through the streaming front end, and Vad
// is an energy gate that passes only voiced stretches, with ten blocks of lead-in.
#include "feat_frontend.h"

namespace ravo_engine {

class FeatExtract {
public:
    static constexpr int kPcmSamples = 16000;  // one second
    static constexpr int kFeatureRows = 100;
    static constexpr int kPacket = 1600;       // samples per front-end packet

    FeatExtract() = default;
    ~FeatExtract();
    FeatExtract(const FeatExtract&) = delete;
    FeatExtract& operator=(const FeatExtract&) = delete;

    // 16 kHz, dim values per row (dim / 3 channels), second order by the 9-tap filter when
    // kaldi, input level control when drc. 0, or -1 when the front end cannot be built.
    int initial(int dim, bool kaldi, bool drc);
    // Appends n samples and extracts what is ready into out (outCap floats); frames receives
    // the rows written. 0 (also while waiting for samples), -1 for a null out, -2 when out is
    // too small, -3 for front-end errors or more samples than the buffer holds.
    int extract_feature(const short* pcm, unsigned n, unsigned& frames, float* out, int outCap, bool last);
    // Starts a new utterance; prints "Not inited!!!" before initial. Returns 1.
    int reset();
    int free_buf();
    // File run: 16-bit PCM in, one "%d: " line of "%.3f " values per row out. Returns 1.
    int extract_feature(const char* pcmPath, const char* outPath);

    int dim() const { return dim_; }

private:
    feature_conf conf_{};
    short* pcm_ = nullptr;
    float* feat_ = nullptr;
    int count_ = 0;
    int dim_ = 0;
    Frontend frontend_;
};

class Vad {
public:
    Vad() = default;
    ~Vad();
    Vad(const Vad&) = delete;
    Vad& operator=(const Vad&) = delete;

    int init(int maxBlock);
    int init(int maxBlock, int leadIn);
    int init(int start, int end, int leadIn, int maxBlock);
    int init(int start, int end, int leadIn, int noiseBlocks, int maxBlock);
    // One block of n samples; 0, or -1 null block, -2 longer than the largest block, -3 rings
    // missing. available receives the samples waiting for vad_get_data (0 on failure).
    int vad_detect(const short* pcm, int n, int& available);
    // Moves up to n waiting samples to out; their number, -1 for a negative n, 0 after a
    // failed vad_detect.
    int vad_get_data(short* out, int n);
    // Clears counters and state for a new stream (allocating missing rings). Returns 0.
    int free();
    // Releases the rings.
    void exit();

    int blocks_seen() const { return blocksSeen_; }
    int noise_level() const { return noise_; }
    bool in_speech() const { return inSpeech_; }

private:
    int Allocate();
    bool AppendOutput(const short* pcm, int n);
    bool AppendLeadIn(const short* pcm, int n);

    int blocksSeen_ = 0;
    int startBlocks_ = 3;
    int endBlocks_ = 8;
    int maxBlock_ = 256;
    int noiseBlocks_ = 14;
    int noise_ = 0;
    int loudRun_ = 0;
    int quietRun_ = 0;
    int leadInBlocks_ = 10;
    bool inSpeech_ = false;
    bool ready_ = false;
    short* out_ = nullptr;
    int outRead_ = 0, outCount_ = 0, outSize_ = 0;
    short* lead_ = nullptr;
    int leadStart_ = 0, leadCount_ = 0, leadSize_ = 0;
    int* lengths_ = nullptr;
    int lengthPos_ = 0, leadBlocks_ = 0;
};

}  // namespace ravo_engine
