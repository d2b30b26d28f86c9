#pragma once
// Model-based speech segmenter: decodes the stream with decoder slot 0 and detector slot 0
// over the resource's segmentation grammar (labels holding ":2" mark speech) and reports the
// speech start, end and pause point as absolute sample positions. Not thread-safe.
#include "apm/apm.h"
#include "engine.h"

enum AUDIOSEG_PARAMS { AUDIOSEG_PAUSE_GAP = 0, AUDIOSEG_END_GAP = 1, AUDIOSEG_VAD_3 = 2, AUDIOSEG_VAD_4 = 3 };

class AudioModelSeg : public Engine {
public:
    static constexpr int kBlock = 1280;
    static constexpr int kWorkArea = 64000;
    static constexpr int kChunk = 62720;  // new samples per work area of a long call (49 blocks)
    static constexpr int kRing = 20000;
    static constexpr int kEntries = 400;
    static constexpr int kLabelBytes = 32;

    struct Entry {
        int start;
        int end;
        char label[kLabelBytes];
    };

    AudioModelSeg();
    ~AudioModelSeg();

    int Initial(const char* path, int mode);
    // pause none: 0; else 2 when the end was searched, 1 when the start was, 0 otherwise.
    int Decode(const short* pcm, int count, bool last, int& start, int& end, int* pause);
    int Reset();
    int Free();
    int setParam(int type, float value);
    float getSilConf(int n) { return Engine::getSilConf(n); }
    void set_delay_frame_num(int n) { delayFrameNum = n; }
    int get_delay_frame_num() const { return delayFrameNum; }
    void set_max_voice_len(float s) { maxVoiceLen = s; }
    float get_max_voice_len() const { return maxVoiceLen; }
    void set_is_long_voice(bool on) { longVoice = on ? 1 : 0; }
    bool get_is_long_voice() const { return longVoice != 0; }

    // Start from the sentence entries; base and st in samples. -1 when none.
    static int FindStart(const Entry* e, int n, bool hasSpeechLabel, int base, int st);

    int pendingCount() const { return pending_; }
    int base_() const { return base; }

    APM_Server* apm;
    int base, count;
    int start, end, pause;
    int lastEnd;
    int mode;
    int lastStart, lastReportedEnd;
    int pauseGap, endGap;
    int delayFrameNum;
    float maxVoiceLen;
    unsigned char longVoice;
    float silThreshold;

private:
    int DecodeChunk(const short* pcm, int n, bool last, int& outStart, int& outEnd, int* outPause);
    void ResetUtterance();
    void ToRing(const short* s, int n, int from);

    int pending_;
    short pendingSamples_[kBlock];
    short ring_[kRing];
    short work_[kWorkArea];
    Entry entries_[kEntries];
};
