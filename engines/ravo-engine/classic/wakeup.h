#pragma once
// Classic wake-word detector: turns a wake-word list into four slot lists of the resource's
// grammar, runs decoder slot 0 and detector slot 0 of its own engine over 80 ms blocks and
// decides by matching the decoded text against the words character by character.
// Not thread-safe except SetEnvironment; callers serialise every call.
#include <mutex>

#include "apm/apm.h"
#include "engine.h"
#include "params_res.h"

class WakeUp {
public:
    static constexpr int kBlock = 1280;
    static constexpr int kWorkArea = 16000;
    static constexpr int kChunk = 12800;    // new samples per work area of a long call
    static constexpr int kHistory = 32000;
    static constexpr int kMaxWords = 200;
    static constexpr int kWordBytes = 30;
    static constexpr int kSlotTextBytes = 4096;

    WakeUp();
    ~WakeUp();
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;

    int Initial(const char* words, const char* path, int mode);
    int Initial(const char* dict, const char* userWords, const char* model, const char* data, short option, int mode);
    int read_set_params();
    int AddWakeUpWd(const char* text);
    // Slot lists into out (cap bytes); -1 without words or when they do not fit.
    int MakeSlotTxt(const char* unused, char* out, int cap);
    int BuildNet(const char* words, const char* grammarPath);
    int Reset();
    // texts[0] holds cap bytes. 1 woken, 0 utterance ended without a wake word, -1 otherwise.
    int Decode(const short* pcm, int count, char** texts, int ntexts, int cap, int& frames, bool last);
    int Free();
    int SetEnvironment(int code);
    int SetParamsAccordingWithEnvironment();

    bool ready() const { return ready_ != 0; }
    int pendingCount() const { return pending_; }
    int mode() const { return mode_; }
    const char* word(int i) const { return i >= 0 && i < wordNum_ ? words_[i] : nullptr; }
    int wordNum() const { return wordNum_; }

    float elapsed;
    Engine engine;

private:
    int DecodeChunk(const short* pcm, int count, char** texts, int ntexts, int cap, int& frames, bool last);
    int Match(const char* text) const;
    void ResetSlots();

    short history_[kHistory];
    unsigned char replay_;
    char words_[kMaxWords][kWordBytes];
    int wordNum_;
    int beam_, prunThres_, nbestInner_, nbestInnerOld_, nbestOuter_, nbestOuterOld_, relaxScore_, relaxThres_, pathWeight_;
    int frameSkip_;
    int filter_;
    int lookAhead_;
    int mode_;
    APM_Server* apm_;
    unsigned char ready_;
    int pending_;
    short pendingSamples_[kBlock];
    PARAMSRes* params_;
    unsigned char environment_;
    std::mutex envLock_;
    int callerMode_;
    short work_[kWorkArea];
};
