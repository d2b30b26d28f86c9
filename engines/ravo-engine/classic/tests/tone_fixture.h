#pragma once
// Real-audio fixture of the classic engine: three tone "phones" a, b and c (each a pure tone at
// the centre of one mel channel), a context-free tree that gives every phone states of its own,
// and a scorer network whose outputs follow the filter-bank channels of those tones. Words are
// spoken as tone sequences into 16 kHz PCM, so the tasks decode audio end to end, with no score
// stand-in, through the audio processing, the endpoint detector, the filter bank and the scorer.
#include <string>
#include <utility>
#include <vector>

#include "am_fixture.h"
#include "dnn_wakeup_fixtures.h"
#include "resource_packer.h"
#include "scorer_model_writer.h"

namespace tone_test {

using am_test::kDim;
using am_test::kPhones;

// Mel channels of the tones of phones a, b and c.
inline const int kChannels[3] = {8, 16, 24};

// Outputs: s0 s1 s2 silence, s3..s5 phone a, s6..s8 phone b, s9..s11 phone c, s12 short pause.
inline const char* kTreeText =
    "STATES s0 s1 s2 s3 s4 s5 s6 s7 s8 s9 s10 s11 s12\n"
    "TEE s12\n"
    "SIL s0 s1 s2\n"
    "TREE a 0\n0 - s3\nTREE a 1\n0 - s4\nTREE a 2\n0 - s5\n"
    "TREE b 0\n0 - s6\nTREE b 1\n0 - s7\nTREE b 2\n0 - s8\n"
    "TREE c 0\n0 - s9\nTREE c 1\n0 - s10\nTREE c 2\n0 - s11\n"
    "TREE sp 0\n0 - s12\nTREE sp 1\n0 - s12\nTREE sp 2\n0 - s12\n";
constexpr int kOutputs = 13;

// How far channel c of the scored frame stands above the channels three places to either side:
// about 10 while its tone sounds, about 0 otherwise.
inline std::vector<std::pair<int, float>> contrast(int c, float weight) {
    const int row = 5 * kDim;
    return {{row + c, weight}, {row + c - 3, -0.5f * weight}, {row + c + 3, -0.5f * weight}};
}

// Sigmoid hidden units switch on while a phone's tone sounds (silence's while none does); the
// output is 1 + 50000 x the unit, and the scorer hands out its logarithm: a state scores about
// -13 where it fits and -530 where it does not (the observation sequence scores (log - 11) x 65).
inline std::string tone_model() {
    const int in = 11 * kDim + 1;
    const int hid = kOutputs + 1;
    std::vector<float> w1(static_cast<size_t>(in) * hid, 0.0f);
    std::vector<float> w2(static_cast<size_t>(hid) * kOutputs, 0.0f);
    auto bias1 = [&](int k) -> float& { return w1[static_cast<size_t>(in - 1) * hid + k]; };
    for (int k = 0; k < kOutputs; ++k) {
        const bool silence = k < 3 || k == 12;
        std::vector<std::pair<int, float>> taps;
        if (silence) {
            for (int c : kChannels)
                for (const auto& t : contrast(c, -2.0f)) taps.push_back(t);
            bias1(k) = 6.0f;
        } else {
            taps = contrast(kChannels[(k - 3) / 3], 2.0f);
            bias1(k) = -8.0f;
        }
        for (const auto& t : taps) w1[static_cast<size_t>(t.first) * hid + k] += t.second;
        w2[static_cast<size_t>(k) * kOutputs + k] = 50000.0f;
        w2[static_cast<size_t>(kOutputs) * kOutputs + k] = 1.0f;  // the bias row
    }
    bias1(kOutputs) = 20.0f;  // a unit that stays at 1, whichever way the last row is read
    scorer_tools::ModelWriter w;
    w.model_type(0).hidden(1).output_dim(kOutputs).input_dim(kDim);
    w.explicit_lists({1, 2, 3}, {5, 0, 4}, {0, 1, 1}, 0);
    w.section(0, 0, 0);
    w.dense_float(static_cast<int16_t>(in), static_cast<int16_t>(hid), w1);
    w.dense_float(static_cast<int16_t>(hid), static_cast<int16_t>(kOutputs), w2);
    w.vector(std::vector<float>(static_cast<size_t>(kDim), 0.0f)).vector(std::vector<float>(static_cast<size_t>(kDim), 1.0f));
    return w.bytes();
}

// Characters and what they sound like, three phones each (a word of one phone is never a
// pronunciation, and two-phone words would all share one padding model): C1 = a b c,
// C2 = b c a, C3 = c a b, C4 = a c b, C5 = c b a. sy and sysy are the segmenter's speech
// words; w0 .. w2 the words of the synthetic language models (words in byte order).
inline const char* kDictText =
    "sil sil\nsy a b c\nsysy c a b\nw0 a b\nw1 b c\nw2 c a\n" C1 " a b c\n" C2 " b c a\n" C3 " c a b\n" C4
    " a c b\n" C5 " c b a\n";

// Adds the network (f_3), the tree (f_4), the dictionary (f_5) and an empty user-word list (f_6).
inline void add_acoustic_sections(ravo_tools::ResourcePacker& p, const std::string& dict_text = kDictText) {
    std::string dict, tree, error;
    EXPECT_TRUE(ravo_tools::dict_section(dict_text, kPhones, &dict));
    EXPECT_TRUE(ravo_tools::tree_section(kTreeText, kPhones, &tree, &error)) << error;
    p.add("f_3", tone_model());
    p.add("f_4", tree);
    p.add("f_5", dict);
    p.add("f_6", "\n");
}

// Frequency of the tone of phone 'a', 'b' or 'c'.
inline double phone_hz(char phone) { return dnn_wakeup_tools::channel_hz(kChannels[phone - 'a']); }

// Quiet background: low white noise.
inline std::vector<short> quiet(double seconds, unsigned seed = 7) {
    return dnn_wakeup_tools::noise(static_cast<size_t>(seconds * 16000), 30, seed);
}

// Speaks phones (a string of 'a', 'b', 'c') into pcm from sample `at` on, `each` seconds a
// phone; returns the sample after the last phone.
inline size_t speak(std::vector<short>& pcm, size_t at, const std::string& phones, double each = 0.2) {
    const size_t n = static_cast<size_t>(each * 16000);
    for (char p : phones) {
        if (pcm.size() < at + n) pcm.resize(at + n, 0);
        dnn_wakeup_tools::add_tone(pcm, at, n, phone_hz(p), 6000);
        at += n;
    }
    return at;
}

// Quiet, the phones, quiet: `lead` and `tail` seconds.
inline std::vector<short> utterance(const std::string& phones, double lead = 0.5, double tail = 1.5, unsigned seed = 7) {
    std::vector<short> pcm = quiet(lead + phones.size() * 0.2 + tail, seed);
    speak(pcm, static_cast<size_t>(lead * 16000), phones);
    return pcm;
}

}  // namespace tone_test
