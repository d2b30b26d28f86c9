#pragma once
// Long dictation: decodes free speech against an n-gram language model with decoder slot 0
// (and detector slot 0 when asked), cuts the audio into utterances at the detector's ends and
// reports each utterance's text as JSON. Not thread-safe: callers serialise every call.
#include <string>

#include "apm/apm.h"
#include "engine.h"

enum ENUM_IME_PARAM { IME_PARAM_TEXT_FORM = 10 };

class LongIME : public Engine {
public:
    static constexpr int kRing = 20000;
    static constexpr int kChunk = 16000;  // samples of one decoding step of a long call
    static constexpr int kTail = 16000;   // at most this much audio starts the next utterance

    struct NLP_s {
        std::string text, raw;
        int scene = 0;
        float score = 0.0f;
        int items = 0;
    };

    LongIME();
    ~LongIME();

    int Initial(const char* resource, int use_vad);
    int Reset();
    int Free();
    int setparam(int p, float v);
    // json: cap bytes; results: count buffers of cap bytes. -6 when a text does not fit.
    int Decode(const short* pcm, int n, char* json, char** results, int count, int cap, bool last);
    // The JSON of a sentence; empty for none.
    std::string Change2Json(const SENTENCE* s) const;
    NLP_s Sentence2NLP(const SENTENCE* s) const;
    static std::string NLP2Json(const NLP_s& nlp);

    // After an utterance end at e (samples of the utterance): restarts the next utterance on
    // the audio after e (at most kTail samples) unless last; returns the new sample count.
    int Restart(int e, bool last);
    // Appends samples to the ring and the sample count (as decoding does).
    void ToRing(const short* s, int n);

    bool ready() const { return ready_; }
    int sampleCount() const { return count_; }
    int textForm() const { return textForm_; }
    const short* ring() const { return ring_; }

private:
    int DecodeStep(const short* pcm, int n, char* json, char** results, int count, int cap, bool last);

    APM_Server* apm_;
    bool useVad_;
    int count_;
    short ring_[kRing];
    int textForm_;
    bool ready_;
};
