#pragma once
// Filter-bank feature front end of the recognition engines: static log mel filter-bank
// energies per 25 ms frame (10 ms shift) and first- and second-order regression features,
// rows of D = 3C floats (C statics, C deltas, C accelerations).
//
// Two builds share the computation: ravo_engine::Frontend streams for the DNN wake-up engine
// (buffers shifted after every call, optional input level control, optional 9-tap second
// order), ::Frontend accumulates a whole utterance for the classic engine. Both only ever
// read and write inside the buffers registered with SetBuff, whatever lengths a caller passes.
// Diagnostics are "[file:line] ..." lines of the wake-up engine's log.
#include "feat_drc.h"

#include <cstdio>

namespace ravo_fe {

// TARGETKIND values; only FBANK and FBANK_D_A are computed.
enum FeatType { FBANK = 0, FBANK_D_A = 1, PLP_ONLINE = 2, PLP_OFFLINE = 3, MFCC_E_D_A_Z = 4 };

// Messages name the build's own source files.
struct BuildNames {
    const char* frontend;
    const char* feature_class;
    bool wakeup;  // wake-up build: sizes in the Wave2FBank mismatch message
};
extern const BuildNames kWakeupBuild;
extern const BuildNames kClassicBuild;

// Filter bank of one configuration (1-based vectors: element 0 unused).
struct FBankInfo {
    int frameSize;
    int sampPeriod;  // 100 ns units
    int numChans;
    int fftN;
    int klo, khi;    // lowest and highest FFT bin used (1-based)
    bool usePower;
    bool takeLogs;
    float fres;      // frequency step in mel terms: 10^7 / (T * F * 700)
    float* cf;       // centre frequencies (mel), 1..C+1
    short* loChan;   // lower channel per bin, 1..F/2
    float* loWt;     // lower channel weight per bin, 1..F/2
    float* x;        // FFT work vector, 1..F
};

// Per-frame static features, shared by both builds.
class FeatureClassBase {
public:
    FeatureClassBase(const BuildNames& names, int sampleRate, int type, float preemph, int channels);
    ~FeatureClassBase();
    FeatureClassBase(const FeatureClassBase&) = delete;
    FeatureClassBase& operator=(const FeatureClassBase&) = delete;

    void SetInitValue();
    void Release();
    // Builds the window, the filter bank and the frame buffers; 0 or -1.
    int Initialize();
    int GetFeaDim() const { return feaDim_; }
    int GetDelWin() const { return delWin_; }
    int GetAccWin() const { return accWin_; }
    int GetChannels() const { return numChans_; }
    int GetFrameSize() const { return frameSize_; }
    int GetFrameShift() const { return frameShift_; }
    const FBankInfo& GetFBank() const { return fb_; }

    // Frames n samples; C statics per frame into rows of width D. Returns the samples consumed
    // (frames * shift) or -1; fewer than one frame gives 0 frames and 0.
    int ExtractStaticFeatrues(const short* pcm, int n, float* out, int* frames);
    // First-order regression over +-W1 rows (also used for the second order).
    int Regress(const float* src, float* dst, int width, int frames, int step);
    // Second order by the fixed 9-tap filter over the static columns (wake-up build).
    int Regress2(const float* src, float* dst, int width, int frames, int step);

    // Building blocks (1-based float vectors with their length in element 0).
    static float* CreateVector(const BuildNames& names, int n);
    static short* CreateShortVec(const BuildNames& names, int n);
    static int VectorSize(const float* v);
    int PreEmphasise(float* frame, float k);
    int GenHamWindow();
    int Ham(float* frame);
    int FFT_Cal(float* x, bool invert);
    int Realft(float* x);
    int Wave2FFT(const float* frame);
    int Wave2FBank(const float* frame, float* fbank);
    int InitFBank();

protected:
    const BuildNames& names_;
    int featType_;
    int feaDim_;
    int sampPeriod_;
    int frameSize_;
    int frameShift_;
    int fftSize_;
    float loFreq_, hiFreq_;
    int numChans_;
    int delWin_, accWin_;
    float preemph_;
    bool usePower_, useHam_;
    float* frame_;    // N floats, 1-based
    float* hamWin_;   // N floats, 1-based
    float* fbank_;    // C floats, 1-based
    FBankInfo fb_;
    bool ready_;
};

// Shared delta stage over a buffer of D-wide rows with 10 pad rows on either side.
struct DeltaState {
    int rows = 0;      // rows in the buffer
    int accDone = 0;   // rows with complete second-order values
    int delDone = 0;   // rows with complete first-order values
};

constexpr int kPadRows = 10;

// File runs: reads 16-bit PCM from pcmPath in blocks of 1000 samples and calls
// block(out, samples, count, last) for each, out being outPath opened for writing and the last
// block (fewer than 1000 samples) flagged, until block returns false. Nothing happens when
// either file cannot be opened.
template <class Block>
void run_pcm_file(const char* pcmPath, const char* outPath, Block block) {
    FILE* in = pcmPath ? std::fopen(pcmPath, "rb") : nullptr;
    FILE* out = in && outPath ? std::fopen(outPath, "w") : nullptr;
    short buf[1000];
    while (in != nullptr && out != nullptr) {
        const size_t got = std::fread(buf, sizeof(short), 1000, in);
        const bool last = got < 1000;
        if (!block(out, buf, static_cast<unsigned>(got), last) || last) break;
    }
    if (in) std::fclose(in);
    if (out) std::fclose(out);
}

void copyFirstLastFrame(float* rows, int count, int dim, bool first, bool last);
// Completes first- and then second-order values as far as the rows allow; secondByFilter uses
// the 9-tap filter. Returns 0 or -1.
int add_diff(FeatureClassBase& fc, float* rows, DeltaState& st, bool first, bool last, bool secondByFilter);

}  // namespace ravo_fe

namespace ravo_engine {

struct feature_conf {
    int reserved0[3];
    int sampleRate;      // 8000 or 16000
    int reserved1[5];
    int featType;        // ravo_fe::FeatType
    float preemph;       // 0 = none
    int numChans;
    int packageSize;
    int header;
    int swap;
    int secondOrderMethod;  // 1 = the 9-tap filter
    bool drc;
};

class FeatureClass : public ravo_fe::FeatureClassBase {
public:
    FeatureClass(int sampleRate, const feature_conf& conf);
};

}  // namespace ravo_engine

struct feature_conf {
    int reserved0[3];
    int sampleRate;
    int reserved1[5];
    int featType;
    float preemph;
    int numChans;
    int packageSize;
    int header;
    int swap;
};

class FeatureClass : public ravo_fe::FeatureClassBase {
public:
    FeatureClass(int sampleRate, const feature_conf& conf);
};

namespace ravo_fe {

// What both front ends share: the configuration, the feature class and the caller's buffers.
template <class Conf, class FC>
class FrontendCore {
public:
    FrontendCore(const FrontendCore&) = delete;
    FrontendCore& operator=(const FrontendCore&) = delete;

    // Registers the caller's buffers; 0, or -1 for a null pointer or a size of 0.
    int SetBuff(void* pcm, int pcmBytes, void* features, int featureBytes);
    // Destroys the feature class and forgets the buffers.
    void Unit();
    const Conf& GetFeatConf() const { return conf_; }
    int GetSampleRate() const { return conf_.sampleRate; }
    int GetFeatureDim() const { return dim_; }
    int SetSampleRate(int rate);

protected:
    explicit FrontendCore(const BuildNames& names) : names_(names) {}
    ~FrontendCore() { Unit(); }
    // Builds the feature class from conf_ (PLP types build none); 0 or -1.
    int Build();
    // Reads the configuration file into conf_ and builds; 0 or -1.
    int ReadAndBuild(const char* path);

    const BuildNames& names_;
    Conf conf_{};
    FC* fc_ = nullptr;
    int dim_ = 0;
    short* pcm_ = nullptr;
    float* feat_ = nullptr;
    int pcmBytes_ = 0, featBytes_ = 0;
};

}  // namespace ravo_fe

namespace ravo_engine {

// Streaming front end of the DNN wake-up engine.
class Frontend : public ravo_fe::FrontendCore<feature_conf, FeatureClass> {
public:
    Frontend();

    int Init(const char* path);
    int Init(const feature_conf& conf);
    // Starts an utterance: counters cleared, the level control reset and active again.
    int Reset();

    // Extracts the frames of the first bytes/2 samples of the registered PCM buffer (data
    // only has to be non-null) into out (capacity in floats), keeps the context rows the
    // deltas need and drops the consumed samples, lowering *callerSamples. 0; -2 output too
    // small; -3 errors.
    int ExtractFeat(const void* data, int bytes, int* frames, int* callerSamples, float* out, int outCap,
                    bool last);

    ravo_engine::DRC_PARAM drc;  // level control state

private:
    int leftover_ = 0;
    ravo_fe::DeltaState st_;
    bool drcEnabled_ = false, drcActive_ = false;
    int drcProcessed_ = 0;
    bool started_ = false;  // frames handed out in this utterance
};

}  // namespace ravo_engine

// Accumulating front end of the classic engine.
class Frontend : public ravo_fe::FrontendCore<feature_conf, FeatureClass> {
public:
    Frontend();

    int Init(const char* path);
    int Init(const feature_conf& conf);
    // Starts an utterance: sample, frame and byte counters cleared.
    int Reset();

    // Takes the next bytes/2 samples of the registered PCM buffer and reports in *frames the
    // rows available so far. 0; -1 buffer overflow; -2 errors.
    int ExtractFeat(const void* data, int bytes, int* frames, bool last);

private:
    int consumed_ = 0;
    int leftover_ = 0;
    int handed_ = 0;
    ravo_fe::DeltaState st_;
    long long bytesReceived_ = 0;
    long long featReserved_ = 0;
};
