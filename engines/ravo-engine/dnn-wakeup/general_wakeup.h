#pragma once
// Decoder of the engine's end-to-end mode: wake words configured in section [E2E_CONF] of
// the resource's f_1 text, network from its f_3 section. Each network output of a word's
// states is smoothed over SMOOTH_WINDOW frames, its maximum taken over MAX_WINDOW frames, and
// the word walks its states in order.
#include <vector>

#include "wakeup_work.h"

namespace ravo_engine {

class GeneralWakeup : public BatchedWakeup {
public:
    // Longest SMOOTH_WINDOW and MAX_WINDOW, in frames (5 s at 100 frames a second): each
    // sizes a ring per state, so a larger value is refused rather than allocated.
    static constexpr int kMaxWindow = 500;

    GeneralWakeup() : BatchedWakeup(4) {}
    ~GeneralWakeup() override = default;
    GeneralWakeup(const GeneralWakeup&) = delete;
    GeneralWakeup& operator=(const GeneralWakeup&) = delete;

    int init(const char* path) override;
    int reset() override;
    void restart_stream() override;
    int free_wakeup() override;

    int word_count() const { return static_cast<int>(words_.size()); }
    const WordTrack& word(int i) const { return words_[i]; }

protected:
    void decide(int& word, int n, bool final) override;

private:
    // Per state of a word: running sum, last posteriors, last smoothed values.
    struct StateRings {
        float sum = 0;
        std::vector<float> smooth;
        std::vector<float> maxima;
    };
    int configure(const char* path);

    int min_len_ = 20;        // WAKEWORD_MIN_LEN
    int max_len_ = 180;       // WAKEWORD_MAX_LEN
    std::vector<WordTrack> words_;
    std::vector<std::vector<StateRings>> rings_;
    std::vector<float> state_max_;
};

}  // namespace ravo_engine
