/*
 * Decides wake words from smoothed network outputs. For each posterior row, smooth() advances the
 * clock and refreshes window_max_, and then the decision for the current mode reads those maxima.
 * Modes 1 and 2 run small state machines that must close within a span of frames, and mode 3 hands
 * a five-state word to walk_word(). init() only loads the model and picks the settings, so reset()
 * or restart_stream() has to follow before decode() accepts frames.
 */
#include "window_wakeup.h"

#include <algorithm>

#include "ravo_log.h"

namespace ravo_engine {

namespace {
// Network outputs each mode reads (mode 3 reads outputs 0 to 2).
int outputs_needed(int mode) {
    // configure() rejects a model with fewer outputs, which keeps the fixed output indices of the
    // decisions inside window_max_.
    switch (mode) {
    case 1: return 4;
    case 2: return 5;
    case 3: return 3;
    default: return 1;
    }
}
}  // namespace

// configure() can fail after the network is built, for instance on too few outputs, so cleanup
// sits here for all its exits. A failed call also drops a previously loaded model.
int WindowWakeup::init(const char* path) {
    const int rc = configure(path);
    if (rc != 0) {
        release_network();
        initialised_ = false;
    }
    return rc;
}

int WindowWakeup::configure(const char* path) {
    if (!path) return -1;
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        LOG("Error:can not open file", path, ' ');
        return -1;
    }
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size <= 0) {
        // Nothing to load: going on would hand the scorer an empty stream.
        LOG("Error:file size = ", N2S(0), ' ');
        std::fclose(f);
        return -1;
    }
    release_network();
    const int loaded = load_network(f, 0, size, "HMMMap::Read: no setting am section, use default 0~max");
    std::fclose(f);
    if (loaded != 0) return -1;
    if (output_count_ < outputs_needed(mode_)) return -1;
    states_.clear();
    switch (mode_) {
    case 1:
        smooth_window_ = 15, max_window_ = 1, thresholds_[5] = 0.2;
        break;
    case 2:
        smooth_window_ = 10, max_window_ = 5, thresholds_[5] = 0.85;
        break;
    case 3: {
        smooth_window_ = 10, max_window_ = 5, shortest_step_ = 10, longest_gap_ = 120;
        WordTrack w;
        // States 1 and 3 read the same output, as do 2 and 4; only the order of the walk tells
        // them apart.
        w.outputs = {0, 1, 2, 1, 2};
        w.thresholds = {0.4f, 0.4f, 0.4f, 0.2f, 0.4f};
        w.times.assign(5, 0);
        states_.push_back(w);
        state_max_.assign(5, 0.0f);
        break;
    }
    default:
        smooth_window_ = 5, max_window_ = 10;
        break;
    }
    initialised_ = true;
    return 0;
}

// Runs after each detection too, so the smoothing history is kept and only missing buffers are
// created. Mode 3 keeps its clock because the times in states_ refer to it; the machines of the
// other modes are rebuilt, so their clock can return to 0.
int WindowWakeup::reset() {
    allocate_rows();
    if (initialised_) {
        const size_t outs = static_cast<size_t>(output_count_);
        if (max_ring_.empty()) max_ring_.assign(static_cast<size_t>(max_window_) * outs, 0.0f);
        if (sums_.empty()) sums_.assign(outs, 0.0f);
        if (smooth_ring_.empty()) smooth_ring_.assign(static_cast<size_t>(smooth_window_) * outs, 0.0f);
        window_max_.assign(outs, 0.0f);
    }
    if (mode_ != 3) clock_ = 0;
    one_ = two_a_ = two_b_ = Machine{};
    return 0;
}

// Sums, rings and fill counts must be cleared together: smooth() subtracts the ring's old value
// from the sum, and a leftover in one of them would shift every later average.
void WindowWakeup::restart_stream() {
    restart_batches();
    std::fill(sums_.begin(), sums_.end(), 0.0f);
    std::fill(smooth_ring_.begin(), smooth_ring_.end(), 0.0f);
    std::fill(max_ring_.begin(), max_ring_.end(), 0.0f);
    for (WordTrack& t : states_) {
        t.current = t.previous = 0;
        std::fill(t.times.begin(), t.times.end(), 0);
    }
    clock_ = 0;
    reset();
}

// Emptying the rings matters because reset() sizes them only when empty, and the next model or
// mode may need other lengths.
int WindowWakeup::free_wakeup() {
    release_decoder();
    sums_.clear();
    smooth_ring_.clear();
    max_ring_.clear();
    window_max_.clear();
    states_.clear();
    state_max_.clear();
    return 0;
}

void WindowWakeup::smooth(const float* row) {
    if (mode_ == 3) advance_clock(clock_, states_);
    else ++clock_;
    // Grows before the division below, so the divisor is at least 1: the third frame of a stream
    // is averaged over 3 values, not over the whole window. Unfilled slots hold 0, so subtracting
    // them changes nothing.
    grow_fills();
    const int outs = output_count_;
    float* ring = &smooth_ring_[static_cast<size_t>(smooth_pos_) * outs];
    float* maxima = &max_ring_[static_cast<size_t>(max_pos_) * outs];
    for (int o = 0; o < outs; ++o) {
        sums_[o] = sums_[o] - ring[o] + row[o];
        ring[o] = row[o];
        maxima[o] = sums_[o] / static_cast<float>(smooth_fill_);
        // The ring fills from row 0 upwards, so the first max_fill_ rows are the valid ones,
        // including the one just written.
        float m = max_ring_[o];
        for (int r = 1; r < max_fill_; ++r) m = std::max(m, max_ring_[static_cast<size_t>(r) * outs + o]);
        window_max_[o] = m;
    }
    advance_positions();
}

// The machine returns to idle even when the span is rejected. With limits 21 and 179, a start at
// 100 is accepted from clock 121 to 279.
bool WindowWakeup::close(Machine& m, int lo, int hi) {
    m.state = 0;
    m.end = clock_;
    if (clock_ > 0 && m.start > 0 && m.end - m.start >= lo && m.end - m.start <= hi) {
        m.start = m.end = -1;
        return true;
    }
    return false;
}

// States run 0, 2, 3, 4, one step per frame. The next output is tested before the closing one, so
// progress wins when both are above.
void WindowWakeup::decide_one(int& word) {
    const double closing = thresholds_[5];
    Machine& m = one_;
    switch (m.state) {
    case 0:
        if (above(1, thresholds_[2])) m.start = clock_, m.state = 2;
        break;
    case 2:
        if (above(2, thresholds_[3])) m.state = 3;
        else if (above(0, closing)) m.state = 0;
        break;
    case 3:
        if (above(3, thresholds_[4])) m.state = 4;
        else if (above(0, closing)) m.state = 0;
        break;
    case 4:
        if (above(0, closing) && close(m, 21, 179)) word = 0;
        break;
    default:
        break;
    }
}

void WindowWakeup::decide_two(int& word) {
    const double closing = thresholds_[5];
    // Machine A walks outputs 1 and 2 (word 0), machine B outputs 3 and 4 (word 1).
    struct Walk {
        Machine& m;
        int open, middle, idle, mid, done, index;
        double th_open, th_middle;
    };
    // Walk refers to the member machines, so state changes outlast this table. Machine B runs
    // second, and word 1 therefore wins if both close on the same frame.
    Walk walks[2] = {{two_a_, 1, 2, 0, 2, 3, 0, thresholds_[0], thresholds_[1]},
                     {two_b_, 3, 4, 0, 4, 5, 1, thresholds_[0], thresholds_[1]}};
    for (Walk& w : walks) {
        Machine& m = w.m;
        if (m.state == w.idle && above(w.open, w.th_open)) {
            m.start = clock_, m.state = w.mid;
        } else if (m.state == w.mid && above(w.middle, w.th_middle)) {
            m.state = w.done;
        } else if (m.state == w.idle || m.state == w.mid) {
            if (above(0, closing)) m.state = 0;
        } else if (m.state == w.done && above(0, closing) && close(m, 31, 149)) {
            word = w.index;
        }
    }
}

void WindowWakeup::decide_states(int& word, const float* row, bool final_row) {
    // With a maximum window of 5, the first four frames of a stream only fill the ring.
    if (max_fill_ < max_window_) return;
    WordTrack& w = states_[0];
    for (size_t s = 0; s < w.outputs.size(); ++s) state_max_[s] = window_max_[static_cast<size_t>(w.outputs[s])];
    // The last row's raw output 0 may open the gate, since no later frames will come to lift its
    // average. The word must still be in its last state to complete.
    const bool final_gate = final_row && row[0] > w.thresholds[0];
    if (walk_word(w, state_max_.data(), clock_, shortest_step_, longest_gap_, final_gate, false)) word = 0;
}

void WindowWakeup::decide(int& word, int n, bool final) {
    // Other modes leave before smooth(), so their clock and rings stand still.
    if (mode_ < 1 || mode_ > 3) return;
    for (int j = 0; j < n; ++j) {
        const float* row = posteriors_ + static_cast<size_t>(j) * output_count_;
        smooth(row);
        if (mode_ == 1) decide_one(word);
        else if (mode_ == 2) decide_two(word);
        else decide_states(word, row, final && j == n - 1);
    }
}

}  // namespace ravo_engine
