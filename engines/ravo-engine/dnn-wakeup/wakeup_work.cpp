/*
 * Collects feature frames in a sliding window, scores them through the network in fixed batches
 * and hands the posterior rows to the virtual decide(), where a derived decoder looks for its
 * words. Calls have an order: a successful model load, then allocate_rows() by way of the derived
 * reset(), then decode(), which returns -1 while any of that is missing. walk_word() and
 * advance_clock() are free functions joined by the frame clock that the times in a WordTrack refer
 * to.
 */
#include "wakeup_work.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "ravo_log.h"
#include "recognition_scorer.h"

namespace ravo_engine {

int WakeupWork::init(const char*) { return 0; }
int WakeupWork::set_mode(int) { return 0; }
int WakeupWork::decode(int&, float*, int, bool) { return 0; }
int WakeupWork::reset() { return 0; }
int WakeupWork::free_wakeup() { return 0; }

void advance_clock(int& clock, std::vector<WordTrack>& words) {
    if (clock <= 1000000) {
        ++clock;
        return;
    }
    // Starting from clock covers an empty word list: the clock drops to 0 and leaves as 1.
    // Otherwise the clock and the live times lose the same amount, so the differences walk_word()
    // tests survive: clock 1000001 with a smallest time of 999900 becomes 101, then 102. Times
    // beyond previous are stale and get rewritten before they are read.
    int m = clock;
    for (const WordTrack& w : words)
        for (int s = 0; s <= w.previous && s < static_cast<int>(w.times.size()); ++s) m = std::min(m, w.times[s]);
    clock -= m;
    for (WordTrack& w : words)
        for (int s = 0; s <= w.previous && s < static_cast<int>(w.times.size()); ++s) w.times[s] -= m;
    ++clock;
}

bool walk_word(WordTrack& w, const float* state_max, int clock, int min_len, int max_len, bool extra_gate,
               bool fall_back) {
    const int last = static_cast<int>(w.thresholds.size()) - 1;
    if (last < 0) return false;
    // A word rests for min_len frames after it left a state other than the gate.
    if (w.previous != 0 && clock - w.times[w.previous] < min_len) return false;
    bool complete = false;
    const bool gate = state_max[0] > w.thresholds[0] || extra_gate;
    // The walk ends here whether or not it counts. With max_len 120, times 100, 115, 130, 145, 160
    // complete, while a single gap of 121 drops the word back to state 0 without a hit.
    if (gate && w.current == last) {
        w.times[last] = clock;
        complete = true;
        for (int i = 1; i <= last; ++i)
            if (static_cast<int64_t>(w.times[i]) - w.times[i - 1] > max_len) complete = false;
        w.current = 0;
    } else if (gate && fall_back && clock - w.times[w.previous] > max_len) {
        w.current = 0;
    }
    // Uses the possibly reset state, so the frame that ends one walk can also begin the next.
    // Leaving state 0 needs only state 1 above its threshold, not an open gate.
    const int next = w.current + 1;
    if (next <= last && state_max[next] > w.thresholds[next]) {
        w.times[w.current] = clock;
        w.previous = w.current;
        w.current = next;
    }
    return complete;
}

BatchedWakeup::~BatchedWakeup() { release_network(); }

// Call before init(): WindowWakeup picks window lengths and states there, while decide() reads the
// mode on every batch.
int BatchedWakeup::set_mode(int mode) {
    mode_ = mode;
    return 0;
}

// Overwrites model_ and network_ without freeing them, so the caller runs release_network() first.
// The file stays open and belongs to the caller.
int BatchedWakeup::load_network(FILE* f, long offset, long length, const char* no_section_text) {
    int32_t cols[2] = {0, 0};
    if (!f || std::fseek(f, offset + 200, SEEK_SET) != 0 || std::fread(cols, sizeof(int32_t), 2, f) != 2) return -1;
    const int first = cols[0], last = cols[1];
    if (first == 0 && last == 0) {
        LOG(no_section_text);
    } else if (!(first >= 0 && first < last)) {
        return -1;
    }
    RAVO_SPEECH::_hmmmmfhead head{};
    model_ = RAVO_SPEECH::loadGlobalW_2(f, offset, length, 0, &head, first, last);
    if (model_) network_ = RAVO_SPEECH::bpNetInit(model_, kBatch);
    if (!network_) {
        release_network();
        return -1;
    }
    input_dim_ = head.input_dim;
    model_type_ = head.model_type;
    output_count_ = head.output_dim;
    // Columns are inclusive: 0 to 4 gives 5 outputs, and for model type 1 columns 0 to 19 give 20
    // / 4 = 5. Without a range the count in the model head stands.
    if (last - first > 0) output_count_ = model_type_ == 1 ? (last - first + 1) / 4 : last - first + 1;
    if (input_dim_ <= 0 || output_count_ <= 0) {
        release_network();
        return -1;
    }
    return 0;
}

// The row buffers go too, because their sizes come from the model and allocate_rows() only fills
// null pointers. Nulling everything makes a second call harmless.
void BatchedWakeup::release_network() {
    if (network_) RAVO_SPEECH::bpNetDelete(&network_);
    if (model_) RAVO_SPEECH::bpWDelete(&model_);
    network_ = nullptr;
    model_ = nullptr;
    delete[] window_;
    delete[] posteriors_;
    window_ = nullptr;
    posteriors_ = nullptr;
}

void BatchedWakeup::release_decoder() {
    release_network();
    buffered_ = 0;
    smooth_pos_ = smooth_fill_ = max_pos_ = max_fill_ = 0;
    initialised_ = false;
    first_batch_pending_ = true;
}

// Old rows stay in the window; the pending flag makes the next batch rebuild its left context over
// them.
void BatchedWakeup::restart_batches() {
    buffered_ = 0;
    first_batch_pending_ = true;
    smooth_pos_ = smooth_fill_ = max_pos_ = max_fill_ = 0;
}

void BatchedWakeup::grow_fills() {
    smooth_fill_ = std::min(smooth_fill_ + 1, smooth_window_);
    max_fill_ = std::min(max_fill_ + 1, max_window_);
}

void BatchedWakeup::advance_positions() {
    smooth_pos_ = (smooth_pos_ + 1) % smooth_window_;
    max_pos_ = (max_pos_ + 1) % max_window_;
}

void BatchedWakeup::allocate_rows() {
    if (!initialised_) return;  // the row sizes come from the model
    if (!window_) window_ = new float[static_cast<size_t>(kRows) * input_dim_]();
    if (!posteriors_) posteriors_ = new float[static_cast<size_t>(kBatch) * output_count_]();
}

void BatchedWakeup::copy_in(int at, const float* frames, int n) {
    if (n > 0) std::memcpy(row(at), frames, static_cast<size_t>(n) * input_dim_ * sizeof(float));
}

void BatchedWakeup::fill_rows(int from, int to, int source) {
    for (int r = from; r < to; ++r) std::memcpy(row(r), row(source), static_cast<size_t>(input_dim_) * sizeof(float));
}

// The network scores the full 12 rows even for a short final batch; only the first n reach
// decide().
void BatchedWakeup::score(int& word, int n, bool final) {
    RAVO_SPEECH::bpNetScore(network_, window_, kBatch, input_dim_, posteriors_);
    decide(word, n, final);
}

int BatchedWakeup::decode(int& word, float* frames, int n, bool final) {
    word = -1;
    if (!initialised_ || !network_ || !window_ || !posteriors_ || n < 0 || (n > 0 && !frames)) return -1;
    constexpr int B = kBatch, C = kContext;
    // A batch needs 17 held frames, 12 to score and 5 of right context, so up to 16 simply wait.
    if (buffered_ + n < B + C) {
        copy_in(C + buffered_, frames, n);
        buffered_ += n;
        if (!final) return 0;
    } else {
        // With nothing buffered and n = 30, total is 25: two batches and a rest of 1. The batches
        // take 17 and 12 frames, and 5 + 1 = 6 stay buffered.
        const int total = buffered_ + n - C;
        const int batches = total / B, rest = total % B;
        const float* in = frames;
        for (int k = 0; k < batches; ++k) {
            const int take = B + C - buffered_;
            copy_in(C + buffered_, in, take);
            in += static_cast<size_t>(take) * input_dim_;
            if (first_batch_pending_) {
                fill_rows(0, C, C);
                first_batch_pending_ = false;
            }
            score(word, B, false);
            std::memmove(row(0), row(B), static_cast<size_t>(2 * C) * input_dim_ * sizeof(float));
            buffered_ = C;
        }
        copy_in(C + buffered_, in, rest);
        buffered_ += rest;
    }
    if (final && buffered_ > 0) {
        if (first_batch_pending_) {
            fill_rows(0, C, C);
            first_batch_pending_ = false;
        }
        // Between 13 and 16 frames need two passes. With 14 held, 12 are scored, rows 12 to 18
        // move to 0 to 6, and the remaining 2 are scored as the final rows.
        if (buffered_ > B) {
            fill_rows(C + buffered_, kRows, C + buffered_ - 1);
            score(word, B, false);
            std::memmove(row(0), row(B), static_cast<size_t>(C + buffered_ - B) * input_dim_ * sizeof(float));
            buffered_ -= B;
        }
        // Padding is written past the held frames only: the next stream continues from them.
        fill_rows(C + buffered_, kRows, C + buffered_ - 1);
        score(word, buffered_, true);
    }
    if (word >= 0) {
        reset();
        return 1;
    }
    return 0;
}

}  // namespace ravo_engine
