/*
 * Decides which configured word was spoken from per-frame network outputs. configure loads the
 * network first, then reads the word lists and checks the output indices against the network's
 * width before sizing the rings, because decide indexes without checks. words_ and rings_ are
 * parallel, entry w being one word and entry s one of its states, while ring positions, fills and
 * the clock are shared by all words. For each frame decide smooths the outputs, takes the peak of
 * each state and passes the peaks to walk_word. restart_stream clears the running values but keeps
 * the configuration.
 */
#include "general_wakeup.h"

#include <algorithm>
#include <string>

#include "conf_paser.h"
#include "ravo_log.h"
#include "ravo_util.h"
#include "res_container.h"

namespace ravo_engine {

namespace {

// Splits a list of words ("," between words, ":" between states) into numbers of type T.
// The texts name the list in the engine's messages ("s2w" or "ths").
template <class T>
bool parse_lists(const char* value, const char* tag, std::vector<std::vector<T>>* out) {
    auto fail = [](const std::string& text) {
        LOG(text.c_str());
        return false;
    };
    const std::string split_error = std::string("Error:split ") + tag + " error";
    const std::string value_error = std::string("Error:") + tag + " value error";
    std::vector<std::string> pieces;
    if (!split_string(value, ",", &pieces)) return fail(split_error);
    if (pieces.empty()) return fail(value_error);
    // "3:4,5:6:7" becomes {{3, 4}, {5, 6, 7}}. A refused list can leave out partly filled, so the
    // caller has to drop it.
    for (const std::string& piece : pieces) {
        out->emplace_back();
        std::vector<std::string> states;
        if (!split_string(piece, ":", &states)) return fail(split_error);
        if (states.empty()) return fail(value_error);
        for (const std::string& s : states) {
            T v{};
            if (!type_convert(s, v)) return fail("Error:type convert error");
            out->back().push_back(v);
        }
    }
    return true;
}

}  // namespace

int GeneralWakeup::init(const char* path) {
    const int rc = configure(path);
    if (rc != 0) {
        // A refused configuration leaves no network behind: decoding reports the failure.
        release_network();
        words_.clear();
        rings_.clear();
        initialised_ = false;
    }
    return rc;
}

int GeneralWakeup::configure(const char* path) {
    if (!path) return -1;
    const std::string conf_path = std::string(path) + ":f_1";
    const std::string model_path = std::string(path) + ":f_3";
    if (!exist_file(conf_path.c_str()) || !exist_file(model_path.c_str())) return -1;
    FILE* f = nullptr;
    long offset = -1, length = -1;
    if (parse_file_name(model_path.c_str(), &f, offset, length) != 1) {
        LOG("Error:no am model", path, ' ');
        return -1;
    }
    release_network();
    const int loaded = load_network(f, offset, length, "Error:Read: no setting am section, use default 0~max");
    std::fclose(f);
    if (loaded != 0) return -1;

    ConfPaser conf;
    if (parse_file_name(conf_path.c_str(), &f, offset, length) != 1) return -1;
    conf.read(f, offset, length, "E2E_CONF");
    std::fclose(f);
    auto fail = [](const char* text) {
        LOG(text);
        return -1;
    };
    if (conf.count() == 0) return fail("Error:f_1 error");
    const char* s2w = conf.get_text("STATE2WORD");
    if (!s2w) return fail("Error:f_1 error");
    std::vector<std::vector<int>> outputs;
    if (!parse_lists(s2w, "s2w", &outputs)) return -1;
    const char* ths = conf.get_text("THRESHOLD");
    if (!ths) return fail("Error:f_1 error");
    std::vector<std::vector<float>> thresholds;
    if (!parse_lists(ths, "ths", &thresholds)) return -1;
    // Both start from the values in force: a key without a number, such as SMOOTH_WINDOW=abc,
    // keeps the old window, while a missing key is refused.
    int smooth = smooth_window_, longest = max_window_;
    if (conf.get_value("SMOOTH_WINDOW", smooth) != 0 || conf.get_value("MAX_WINDOW", longest) != 0)
        return fail("Error:f_1 error");
    // Windows below one frame would divide by zero and index empty rings; each window sizes
    // a ring per state. A refused value is not kept.
    if (smooth < 1 || longest < 1 || smooth > kMaxWindow || longest > kMaxWindow) return fail("Error:f_1 error");
    smooth_window_ = smooth;
    max_window_ = longest;
    // Every state needs an output index the network has.
    if (outputs.size() < thresholds.size()) return fail("Error:s2w value error");
    // THRESHOLD sets the number of words and states, and surplus outputs are ignored. Outputs {{3,
    // 4, 5}} with thresholds {{0.5, 0.6}} make one word with two states, on outputs 3 and 4.
    for (size_t w = 0; w < thresholds.size(); ++w) {
        if (outputs[w].size() < thresholds[w].size()) return fail("Error:s2w value error");
        for (size_t s = 0; s < thresholds[w].size(); ++s)
            if (outputs[w][s] < 0 || outputs[w][s] >= output_count_) return fail("Error:s2w value error");
    }
    words_.assign(thresholds.size(), WordTrack{});
    rings_.assign(thresholds.size(), {});
    size_t most_states = 0;
    for (size_t w = 0; w < thresholds.size(); ++w) {
        const size_t states = thresholds[w].size();
        words_[w].thresholds = thresholds[w];
        words_[w].outputs.assign(outputs[w].begin(), outputs[w].begin() + static_cast<long>(states));
        words_[w].times.assign(states, 0);
        StateRings r;
        r.smooth.assign(static_cast<size_t>(smooth_window_), 0.0f);
        r.maxima.assign(static_cast<size_t>(max_window_), 0.0f);
        rings_[w].assign(states, r);
        most_states = std::max(most_states, states);
    }
    // Scratch for the peaks of one word at a time, so the longest word sets its size.
    state_max_.assign(most_states, 0.0f);
    if (conf.get_value("WAKEWORD_MIN_LEN", min_len_) != 0 || conf.get_value("WAKEWORD_MAX_LEN", max_len_) != 0)
        return fail("Error:f_1 error");
    initialised_ = true;
    return 0;
}

// Leaves word progress and rings as they are; dropping those is the work of restart_stream.
int GeneralWakeup::reset() {
    allocate_rows();
    return 0;
}

void GeneralWakeup::restart_stream() {
    restart_batches();
    for (WordTrack& t : words_) {
        t.current = t.previous = 0;
        std::fill(t.times.begin(), t.times.end(), 0);
    }
    for (std::vector<StateRings>& word : rings_)
        for (StateRings& r : word) {
            // The sum is kept up by differences, so it has to be cleared together with the values
            // it covers.
            r.sum = 0;
            std::fill(r.smooth.begin(), r.smooth.end(), 0.0f);
            std::fill(r.maxima.begin(), r.maxima.end(), 0.0f);
        }
    clock_ = 0;
}

int GeneralWakeup::free_wakeup() {
    release_decoder();
    words_.clear();
    rings_.clear();
    state_max_.clear();
    return 0;
}

// word is written only on a hit, and the loops do not stop there: if words 0 and 2 hit in one
// frame, 2 is reported, and a hit in a later frame replaces it.
void GeneralWakeup::decide(int& word, int n, bool final) {
    for (int j = 0; j < n; ++j) {
        const float* post = posteriors_ + static_cast<size_t>(j) * output_count_;
        advance_clock(clock_, words_);
        grow_fills();
        for (size_t w = 0; w < words_.size(); ++w)
            for (size_t s = 0; s < rings_[w].size(); ++s) {
                StateRings& r = rings_[w][s];
                const float v = post[words_[w].outputs[s]];
                // Swaps the oldest value for the new one: with a window of 3 holding 0.2, 0.4 and
                // 0.6, an incoming 0.9 gives 1.2 - 0.2 + 0.9 = 1.9, a mean of about 0.63. In a
                // ring not yet full the slot holds 0, so nothing is taken away.
                r.sum = r.sum - r.smooth[smooth_pos_] + v;
                r.smooth[smooth_pos_] = v;
                r.maxima[max_pos_] = r.sum / static_cast<float>(smooth_fill_);
            }
        // All rings share the positions, so they move only after every state has written its slot.
        advance_positions();
        // No word is tested until the maximum window is full, though the rings above are filled
        // from the first frame.
        if (max_fill_ < max_window_) continue;
        for (size_t w = 0; w < words_.size(); ++w) {
            WordTrack& t = words_[w];
            for (size_t s = 0; s < rings_[w].size(); ++s) {
                const std::vector<float>& m = rings_[w][s].maxima;
                state_max_[s] = *std::max_element(m.begin(), m.begin() + max_fill_);
            }
            // Opens only on the last frame of a final batch, and compares the raw output 0, not a
            // smoothed value. thresholds[0] exists because parse_lists refuses a word without
            // states.
            const bool final_gate = final && j == n - 1 && post[0] > t.thresholds[0];
            if (walk_word(t, state_max_.data(), clock_, min_len_, max_len_, final_gate, true))
                word = static_cast<int>(w);
        }
    }
}

}  // namespace ravo_engine
