#pragma once
// Acoustic-model fixtures of the classic engine's tests: a phone list, a decision-tree text,
// linear scorer models whose outputs copy chosen feature values, and resource files with both.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "monophone.h"
#include "obv_seq.h"
#include "resource_packer.h"
#include "scorer_model_writer.h"
#include "temp_dir.h"

// Words of the fixtures' dictionaries: five Chinese characters.
#define C1 "\xe4\xb8\x80"
#define C2 "\xe4\xb8\x81"
#define C3 "\xe4\xb8\x82"
#define C4 "\xe4\xb8\x83"
#define C5 "\xe4\xb8\x84"

namespace am_test {

// Filter-bank values of a frame.
constexpr int kDim = 120;

// Phones 1 .. 6.
inline const std::vector<std::string> kPhones = {"sil", "sp", "*", "a", "b", "c"};
enum : uint8_t { SIL = 1, SP = 2, WILD = 3, A = 4, B = 5, C = 6 };

// Ten states s0..s9. Phone a: state 0 asks "left is a?" (yes s4) then an empty question (no
// s5); state 1 is a single leaf s7; state 2 asks "right is b or c?" (yes s3, no s8). Phone b
// and c: states 3, 4, 5 in every context, so b and c share one record.
inline const char* kTreeText =
    "STATES s0 s1 s2 s3 s4 s5 s6 s7 s8 s9\n"
    "TEE s9\n"
    "SIL s0 s1 s2\n"
    "QS L_a a-*\n"
    "QS EMPTY\n"
    "QS R_bc *+b,*+c\n"
    "TREE a 0\n0 L_a -1 s4\n1 EMPTY s5 s6\n"
    "TREE a 1\n0 - s7\n"
    "TREE a 2\n0 R_bc s8 s3\n"
    "TREE b 0\n0 - s3\nTREE b 1\n0 - s4\nTREE b 2\n0 - s5\n"
    "TREE c 0\n0 - s3\nTREE c 1\n0 - s4\nTREE c 2\n0 - s5\n"
    "TREE sp 0\n0 - s6\nTREE sp 1\n0 - s6\nTREE sp 2\n0 - s6\n";

inline std::string tree_bytes(const std::string& text = kTreeText) {
    std::string out, error;
    EXPECT_TRUE(ravo_tools::tree_section(text, kPhones, &out, &error)) << error;
    return out;
}

// A network on dim-value frames (11 spliced frames of context) whose output k is the feature
// value taps[k] = (row, column) of the window, row 5 being the centre frame: spliced input,
// one linear hidden layer, linear output.
inline std::string tap_model(int dim, const std::vector<std::pair<int, int>>& taps, int32_t first = 0, int32_t last = 0,
                             int section = 0) {
    const int outs = static_cast<int>(taps.size());
    const int in = 11 * dim + 1;
    std::vector<float> w1(static_cast<size_t>(in) * (outs + 1), 0.0f);
    for (int k = 0; k < outs; ++k) w1[static_cast<size_t>(taps[k].first * dim + taps[k].second) * (outs + 1) + k] = 1.0f;
    std::vector<float> w2(static_cast<size_t>(outs + 1) * outs, 0.0f);
    for (int k = 0; k < outs; ++k) w2[static_cast<size_t>(k) * outs + k] = 1.0f;
    scorer_tools::ModelWriter w;
    w.model_type(0).hidden(1).output_dim(outs).input_dim(dim);
    w.explicit_lists({1, 2, 3}, {5, 4, 4}, {0, 1, 1}, 0);
    w.section(section, first, last);
    w.dense_float(static_cast<int16_t>(in), static_cast<int16_t>(outs + 1), w1);
    w.dense_float(static_cast<int16_t>(outs + 1), static_cast<int16_t>(outs), w2);
    w.vector(std::vector<float>(static_cast<size_t>(dim), 0.0f)).vector(std::vector<float>(static_cast<size_t>(dim), 1.0f));
    return w.bytes();
}

// Output k copies column cols[k] of the centre frame.
inline std::string copy_model(int dim, const std::vector<int>& cols, int32_t first = 0, int32_t last = 0, int section = 0) {
    std::vector<std::pair<int, int>> taps;
    for (int c : cols) taps.push_back({5, c});
    return tap_model(dim, taps, first, last, section);
}

// Adds the network copying columns 0..9, the tree, the dictionary dict_text (a word and its
// phones a line) and an empty keyword list, as sections f_3 to f_6.
inline void add_acoustic_sections(ravo_tools::ResourcePacker& p, const std::string& dict_text) {
    std::vector<int> cols;
    for (int k = 0; k < 10; ++k) cols.push_back(k);
    std::string dict;
    EXPECT_TRUE(ravo_tools::dict_section(dict_text, kPhones, &dict));
    p.add("f_3", copy_model(kDim, cols));
    p.add("f_4", tree_bytes());
    p.add("f_5", dict);
    p.add("f_6", "\n");
}

// Equal scores for every state: the grammar alone decides the text.
struct Flat : ObvScoreSource {
    int Score(int output, int) override { return output >= 0 && output < 10 ? -100 : -100000000; }
};

// White noise of n samples within +-amp.
inline std::vector<short> noise(int n, int amp, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<short> v(static_cast<size_t>(n));
    for (short& s : v) s = static_cast<short>(static_cast<int>(rng() % (2 * amp + 1)) - amp);
    return v;
}

// Runs a test in a private directory (the scorer writes its report files there) with the
// fixture's phone list loaded.
class InTempDir : public zltest::InTempDir {
protected:
    void SetUp() override {
        zltest::InTempDir::SetUp();
        if (HasFatalFailure()) return;
        zltest::write_file(dir_.file("phones.txt"), [] {
            std::string s;
            for (const auto& p : kPhones) s += p + "\n";
            return s;
        }());
        ASSERT_EQ(phones.Read(dir_.file("phones.txt").c_str()), static_cast<int>(kPhones.size()) + 1);
    }
    void TearDown() override {
        phones.Free();
        zltest::InTempDir::TearDown();
    }
    // A resource file with a model section f_3 and a tree section f_4.
    std::string resource(const std::string& model, const std::string& tree, const std::string& name = "am.bin") {
        ravo_tools::ResourcePacker p;
        p.add("f_3", model);
        p.add("f_4", tree);
        const std::string path = dir_.file(name);
        zltest::write_file(path, p.build());
        return path;
    }

    MONOPHONE phones;
};

}  // namespace am_test
