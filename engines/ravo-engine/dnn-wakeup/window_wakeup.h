#pragma once
// Decoder of the engine's built-in modes, reading the scorer model file itself: every network
// output is smoothed and its running maximum taken; mode 1 decides one wake word, mode 2 two,
// mode 3 one word of five ordered states. Other modes score frames and decide nothing.
#include <vector>

#include "wakeup_work.h"

namespace ravo_engine {

class WindowWakeup : public BatchedWakeup {
public:
    WindowWakeup() : BatchedWakeup(2) {}
    ~WindowWakeup() override = default;
    WindowWakeup(const WindowWakeup&) = delete;
    WindowWakeup& operator=(const WindowWakeup&) = delete;

    int init(const char* path) override;
    int reset() override;
    void restart_stream() override;
    int free_wakeup() override;

    // Mode 3's word; empty in other modes.
    const std::vector<WordTrack>& state_word() const { return states_; }
    // Window maximum of output o after the last decided frame.
    float window_max(int o) const { return window_max_[static_cast<size_t>(o)]; }

protected:
    void decide(int& word, int n, bool final) override;

private:
    // One machine of modes 1 and 2: opening output, middle outputs, closing on output 0.
    struct Machine {
        int state = 0;
        int start = -1;
        int end = -1;
    };
    int configure(const char* path);
    void smooth(const float* row);
    void decide_one(int& word);
    void decide_two(int& word);
    void decide_states(int& word, const float* row, bool final_row);
    // Closes a machine at the current clock; true when its span lies within [lo, hi].
    bool close(Machine& m, int lo, int hi);
    bool above(int output, double threshold) const { return static_cast<double>(window_max_[output]) > threshold; }

    std::vector<float> sums_;
    std::vector<float> smooth_ring_;  // smooth_window_ rows of output_count_ values
    std::vector<float> max_ring_;     // max_window_ rows of output_count_ values
    std::vector<float> window_max_;
    // Mode 2 start thresholds (A, B), mode 1 opening, mode 1 second, mode 1 third, closing.
    double thresholds_[6] = {0.1, 0.1, 0.01, 0.1, 0.05, 0.2};
    int shortest_step_ = 20;
    int longest_gap_ = 180;
    Machine one_, two_a_, two_b_;
    std::vector<WordTrack> states_;  // mode 3: one word of five states
    std::vector<float> state_max_;
};

}  // namespace ravo_engine
