#pragma once
// Decoders of the DNN wake-up engine: the interface the engine drives, the frame window with
// its 12-frame batches that both decoders score through the scorer network, and the ordered
// state walk of one wake word.
#include <cstdio>
#include <vector>

namespace ravo_engine {

// What the engine calls on its decoder. The base versions do nothing and return 0.
class WakeupWork {
public:
    virtual int init(const char* path);
    virtual int set_mode(int mode);
    // 1 when a word was detected (its index in word), else 0; -1 when the decoder is not ready.
    virtual int decode(int& word, float* frames, int n, bool final);
    virtual int reset();
    // Forgets the audio decoded so far, as at the start of a new stream (a word under way
    // is dropped); the model and the settings stay.
    virtual void restart_stream() {}
    virtual int free_wakeup();
    // Lets the engine delete whichever decoder it made through this interface.
    virtual ~WakeupWork() = default;
};

// One wake word's walk through its ordered states (state 0 is the gate).
struct WordTrack {
    std::vector<int> outputs;       // network output of each state
    std::vector<float> thresholds;  // per state; a state counts when strictly above
    std::vector<int> times;         // clock value when the word left each state
    int current = 0;
    int previous = 0;
};

// Moves the clock on by one frame. Above 1000000 the clock and the times of every state up
// to each word's previous state are first lowered by their smallest value.
void advance_clock(int& clock, std::vector<WordTrack>& words);

// One frame of a word's walk; state_max[s] is the window maximum of state s. extra_gate
// opens the gate besides state 0's maximum (the final rule). fall_back resets a word whose
// gate opens before its last state when the last step lies more than max_len frames back.
// True when the word completed within max_len frames between consecutive states.
bool walk_word(WordTrack& w, const float* state_max, int clock, int min_len, int max_len, bool extra_gate,
               bool fall_back);

// The frame window shared by both decoders: 12 frames scored per network call with 5 frames
// of context on each side, the first frame of a stream copied into the left context and the
// last frame into the padding of a final batch.
class BatchedWakeup : public WakeupWork {
public:
    static constexpr int kBatch = 12;
    static constexpr int kContext = 5;
    static constexpr int kRows = kBatch + 2 * kContext;

    int set_mode(int mode) override;
    int decode(int& word, float* frames, int n, bool final) override;

    int input_dim() const { return input_dim_; }
    int smooth_window() const { return smooth_window_; }
    int max_window() const { return max_window_; }
    int output_count() const { return output_count_; }
    int mode() const { return mode_; }
    int clock() const { return clock_; }
    int buffered() const { return buffered_; }
    bool initialised() const { return initialised_; }

protected:
    explicit BatchedWakeup(int mode) : mode_(mode) {}
    ~BatchedWakeup() override;

    // Loads the scorer model at [offset, offset + length) of f, keeping the output columns of
    // section 0 (at byte 200 of the model), and builds its network. 0, or -1 with nothing
    // kept. no_section_text is logged when the model names no column range.
    int load_network(FILE* f, long offset, long length, const char* no_section_text);
    // Releases the network, the model, the window and the posterior rows.
    void release_network();
    // Back to the constructed state (the clock, the mode and the window lengths stay).
    void release_decoder();
    // One more frame in the moving average and in the running maximum.
    void grow_fills();
    // Moves both ring positions on by one frame.
    void advance_positions();
    // The batching and the moving windows back to their empty start.
    void restart_batches();
    // Allocates the window and the posterior rows when missing.
    void allocate_rows();
    // Decision over the first n posterior rows of one batch.
    virtual void decide(int& word, int n, bool final) = 0;

    void* model_ = nullptr;
    void* network_ = nullptr;
    int input_dim_ = 0;
    int model_type_ = 0;
    int output_count_ = 0;
    bool initialised_ = false;
    bool first_batch_pending_ = true;
    int mode_;
    int clock_ = 0;
    float* window_ = nullptr;      // kRows rows of input_dim_ values
    int buffered_ = 0;             // frames after the left context
    float* posteriors_ = nullptr;  // kBatch rows of output_count_ values
    int smooth_window_ = 5;        // frames of the moving average
    int max_window_ = 10;          // smoothed values under the running maximum
    int smooth_pos_ = 0, smooth_fill_ = 0;
    int max_pos_ = 0, max_fill_ = 0;

private:
    float* row(int r) { return window_ + static_cast<size_t>(r) * input_dim_; }
    void copy_in(int at, const float* frames, int n);
    void fill_rows(int from, int to, int source);
    // Scores the full window and decides over its first n rows.
    void score(int& word, int n, bool final);
};

}  // namespace ravo_engine
