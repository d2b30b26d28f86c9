#pragma once
// Observation sequence of the classic engine: turns the PCM of one utterance into the integer
// log scores the token-passing decoder asks for, frame by frame and state by state.
//
// It buffers audio until the endpoint detector has found the speech start, extracts
// filter-bank features from five frames before that start, runs the scorer network in
// batches of 16 frames (the output layer only when the decoder asks for a batch), and hands
// out scores through a per-state cache. It also gives a silence confidence of the latest
// frames and an energy-drop test for the model-based segmenter. Frames are 10 ms. Buffers come
// from the engine pool and stay allocated across utterances. Not thread-safe.
#include <cstdint>

#include "server_fbank.h"

class HMMMap;

// Source of state scores that replaces the network (tests and tools decode hand-built
// networks with it). Score: the integer score of output at absolute frame.
class ObvScoreSource {
public:
    virtual ~ObvScoreSource() = default;
    virtual int Score(int output, int frame) = 0;
};

class OBVSEQ {
public:
    static constexpr int kBatch = 16;
    static constexpr int kMaxFrames = 10000;     // relative frames that can be held
    static constexpr int kStartBuffer = 64000;   // samples kept before the speech start
    static constexpr int kHistory = 48;
    static constexpr int kNoScore = -100000000;
    static constexpr int kEnergyThreshold = 19;

    struct CacheEntry {
        int16_t frame;
        int32_t score;
    };

    OBVSEQ();
    ~OBVSEQ() = default;
    OBVSEQ(const OBVSEQ&) = delete;
    OBVSEQ& operator=(const OBVSEQ&) = delete;

    // Copies what it needs of the model map; for a network model also prepares the filter
    // bank. 1, or 0 without a map or when the filter bank cannot be built.
    int SetHMMParam(HMMMap* map);
    // Starts an utterance. 1, or 0 when a buffer cannot be allocated.
    int Reset();
    int Free();

    // Feeds one block; start is the endpoint detector's speech start in frames (-1 not found
    // yet). 1; 0 (nothing taken) after a log line when the samples from five frames before the
    // start are no longer in the start buffer, or for a negative count or missing samples.
    int Fep(const short* pcm, int count, bool last, int start);
    // 0 for an empty block; 1 (nothing done) for a model that is not a network; else the
    // filter bank's new rows and 1.
    int ExtractFeature(const short* pcm, int count, unsigned& frames, bool last);

    // Output-layer scores of the batch at absolute frame (16 frames); ids: outputs whose scores
    // are scaled by 0.7. 1.
    int PreCalProb(int frame, int count, const int* ids, int idNum);
    int PreCalProb(int frame, int count);
    // Integer score of output at absolute frame; -100000000 for a model that is not a network
    // and outside the current batch.
    int GetObvProb(int output, int frame);
    int GetObvProb_dnn(int output, int relFrame);
    // Silence confidence of the latest n frames (1.0 when no frame follows the batch).
    float computeRealTimeScore(int n);
    // 1 when the energy of the newest a frames (leaving out the newest e) lies enough below
    // that of the frames from d - b to d + c; f is the longest voice in seconds.
    int energy_decision(int a, int b, int c, int d, int e, int f);

    // Replaces the network by a score source (none: back to the network).
    void SetScoreSource(ObvScoreSource* source) { source_ = source; }

    // Best score handed out since Reset (the decoder's acoustic floor reads and clears it).
    int bestScore;
    bool inputEnded;
    int frames;         // feature frames extracted
    int featureSize;
    int buffered;       // samples in the start buffer; -1 once the start has been passed
    int firstFrame;     // absolute frame of feature frame 0
    int decodePos;      // kept for the decoder slot
    int scored;         // relative frames with hidden activations
    int batchFirst;     // relative frame of the first batch row
    int speechStart;
    int energyThreshold;
    float scale;
    float offset;
    float silHistory[kHistory];

    int outputNum() const { return outputNum_; }
    int featureType() const { return featureType_; }
    const float* batchSilence() const { return batchSil_; }

private:
    void Score(bool last, int newFrames);
    float SilenceOf(const float* row) const;
    int FrameEnergy(int relFrame) const;

    ObvScoreSource* source_;
    HMMMap* map_;
    void* net_;
    int outputNum_;
    int featureType_;
    int inputDim_;
    int hiddenDim_;
    float* batchSil_;
    CacheEntry* cache_;
    float* features_;
    const short* samples_;
    float* hidden_;
    float* batchScores_;
    short* startBuffer_;
    float* rtHidden_;
    float* rtScores_;
    float* rtInput_;
    ServerFBANK fbank_;
};
