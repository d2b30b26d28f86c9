#pragma once
// SNR endpoint detector of the classic engine. It works on 8 kHz audio (16 kHz input is
// decimated) in 200-sample frames advanced by 128 samples (16 ms), measures a seven-band log
// spectral envelope in fixed point, smooths every band with an order-statistics filter over
// eleven frames (OSF), compares it with a slowly adapted background and runs a small state
// machine that finds the speech start, pauses and end. Positions are 8 kHz sample indices.
// List nodes come from the engine pool (OSF_MEM), so every detector is Free'd by its owner.
#include "mem_pool.h"

#include <cstdint>

enum VAD_STATE {
    VAD_INACTIVE = 0,       // constructed or freed
    VAD_WAIT_SPEECH = 1,
    VAD_IN_SPEECH = 2,
    VAD_END_BY_PAUSE = 3,
    VAD_NO_SPEECH = 4,      // nothing within the maximum leading frames
    VAD_SPEECH_TOO_LONG = 5,
};

enum ENUM_VAD_PARAM {
    VAD_PARAM_LEFT_MARGIN = 0,
    VAD_PARAM_RIGHT_MARGIN = 1,
    VAD_PARAM_THRESHOLD = 2,
    VAD_PARAM_PAUSE_FRAMES = 3,
    VAD_PARAM_MAX_PAUSE_FRAMES = 4,
};

// Order-statistics filter: per band the values of the last eleven frames, sorted, and the
// start-of-stream checks on the first eleven frames.
class OSF {
public:
    static constexpr int kBands = 8;  // bands 1..7 are used
    static constexpr int kWindow = 11;
    static constexpr int kStartFrames = 11;

    OSF();
    int Reset();
    int Free();

    // Mean absolute amplitude of a frame; updates peak, smoothed amplitude and start slots.
    int CalTmeDEnergy(const int16_t* frame, int n);
    // Seven-band log2 envelope (7 fraction bits) into out[1..7].
    void GetSpecEnv(const int16_t* frame, int n, int16_t* out);
    void InsertSpecEnv(const int16_t* frame, int n);
    // Weighted order statistic per band: type 0 mean of the two smallest, 1 median,
    // 2 mean of the seventh to tenth smallest.
    void CalChnlEnergy(int type);
    bool IsStartCut() const;
    bool IsStartShortNoise() const;
    // Spectral entropy per band into out[1..7]; not used by the detector.
    void GetSpecEntroy(const int16_t* frame, int n, double* out);

    double weights1[kWindow];
    double weights0[kWindow];
    double weights2[kWindow];
    OSF_NODE* bandLists[kBands];
    int16_t bandOut[kBands];
    int16_t startEnergy[kStartFrames];
    int16_t startZeroCross[kStartFrames];
    int16_t startSwing[kStartFrames];
    int16_t startCount;
    int16_t framePeak;
    int16_t smoothAmp;
    int16_t largestMean;
    int16_t smallestMean;
    int32_t skipCount;        // the envelope is computed on every (skip + 1)-th frame
    int32_t sinceEnvelope;
    int16_t lastEnvelope[kBands];

private:
    void FreeLists();
};

class VAD : public OSF {
public:
    static constexpr int kMaxInput = 16000;     // input samples per call
    static constexpr int kHistory = 10000;      // frames of amplitude history
    static constexpr int kFrameLen = 200;
    static constexpr int kFrameShift = 128;

    VAD();
    int Reset();
    int Free();
    // Seconds of maximum speech, maximum pause and pause, as 16 ms frames.
    int SetParam(float maxSpeechSec, float maxPauseSec, float pauseSec);
    int SetParam(int id, int value);

    // One block at theSampleRate; at most kMaxInput samples (more is refused with -1 and
    // nothing changes). Positions come out as 8 kHz sample indices, -1 when not found.
    // Returns the state.
    int Detect(const int16_t* pcm, int count, int& start, int& end, int& pause, bool last);
    // One block of 8 kHz samples through the framing.
    void Detect(const int16_t* pcm8k, int count, int& state, int& start, int& end, int& pause);
    // One frame of kFrameLen samples.
    void Detect(const int16_t* frame);

    void GetSNR();
    void FindEndPoint();
    void InitialBkEnv();
    int GetDCOffset(const int16_t* pcm, int count) const;
    void RemoveDCOffset(int16_t* pcm, int count) const;

    int16_t frameBuf[1024];
    int16_t fill;
    int32_t state;
    int16_t speechFlag;
    int16_t snr;
    int16_t startFrame, endFrame, pauseFrame;
    int16_t frameCounter;
    int16_t firstValidFrame;
    int16_t startCandidate;
    int16_t background[kBands];
    int16_t history[kHistory];
    int16_t thresholdBase;
    int16_t threshold;
    int16_t speechRun;
    int16_t silenceRun;
    int16_t confidence;
    bool loudStart;
    int16_t backgroundCount;
    bool dcMeasured;
    int16_t dcOffset;
    bool endByPauseLength;

    int32_t maxLeadFrames;
    int32_t maxSpeechFrames;
    int32_t minStartRun;
    int32_t maxPauseFrames;
    int32_t speechOverrun;
    int32_t pauseFrames;
    int32_t firstFrame;
    int32_t leftMargin;
    int32_t rightMargin;
    int32_t frameLength;
    int32_t frameShift;
};
