// Fixture shared by the classic engine benchmarks: a small phone set and tree, a scorer
// network that copies filter-bank columns, 10 s of synthetic audio and a packed resource file.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "resource_packer.h"
#include "scorer_model_writer.h"

#define C1 "\xe4\xb8\x80"
#define C2 "\xe4\xb8\x81"
#define C3 "\xe4\xb8\x82"

namespace classic_bench {

inline const std::vector<std::string> kPhones = {"sil", "sp", "*", "a", "b", "c"};
inline const char* const kTree =
    "STATES s0 s1 s2 s3 s4 s5 s6 s7 s8 s9\nTEE s9\nSIL s0 s1 s2\nQS L_a a-*\nQS EMPTY\nQS R_bc *+b,*+c\n"
    "TREE a 0\n0 L_a -1 s4\n1 EMPTY s5 s6\nTREE a 1\n0 - s7\nTREE a 2\n0 R_bc s8 s3\n"
    "TREE b 0\n0 - s3\nTREE b 1\n0 - s4\nTREE b 2\n0 - s5\nTREE c 0\n0 - s3\nTREE c 1\n0 - s4\nTREE c 2\n0 - s5\n"
    "TREE sp 0\n0 - s6\nTREE sp 1\n0 - s6\nTREE sp 2\n0 - s6\n";

// Output k copies filter-bank column k of the centre frame.
inline std::string copy_model(int dim, int outs) {
    const int in = 11 * dim + 1;
    std::vector<float> w1(static_cast<size_t>(in) * (outs + 1), 0.0f);
    for (int k = 0; k < outs; ++k) w1[static_cast<size_t>(5 * dim + k) * (outs + 1) + k] = 1.0f;
    std::vector<float> w2(static_cast<size_t>(outs + 1) * outs, 0.0f);
    for (int k = 0; k < outs; ++k) w2[static_cast<size_t>(k) * outs + k] = 1.0f;
    scorer_tools::ModelWriter w;
    w.model_type(0).hidden(1).output_dim(outs).input_dim(dim);
    w.explicit_lists({1, 2, 3}, {5, 4, 4}, {0, 1, 1}, 0);
    w.section(0, 0, 0);
    w.dense_float(static_cast<int16_t>(in), static_cast<int16_t>(outs + 1), w1);
    w.dense_float(static_cast<int16_t>(outs + 1), static_cast<int16_t>(outs), w2);
    w.vector(std::vector<float>(static_cast<size_t>(dim), 0.0f)).vector(std::vector<float>(static_cast<size_t>(dim), 1.0f));
    return w.bytes();
}

// Adds the copy network, the tree, the dictionary `words` (a word and its phones a line)
// and an empty keyword list, in that order; false when a section does not build.
inline bool add_acoustic_sections(ravo_tools::ResourcePacker& p, const std::string& words) {
    std::string tree, dict;
    if (!ravo_tools::tree_section(kTree, kPhones, &tree)) return false;
    if (!ravo_tools::dict_section(words, kPhones, &dict)) return false;
    p.add("f_3", copy_model(120, 10));
    p.add("f_4", tree);
    p.add("f_5", dict);
    p.add("f_6", "\n");
    return true;
}

// Writes `p` to a fresh file named from `name_template` (mkstemp form); "" on failure.
inline std::string write_temp(const ravo_tools::ResourcePacker& p, std::string name_template) {
    const int fd = mkstemp(name_template.data());
    if (fd < 0) return "";
    close(fd);
    return p.write(name_template) ? name_template : "";
}

// Speech-like tones in low noise, 10 s at 16 kHz.
inline std::vector<short> audio() {
    std::mt19937 rng(7);
    std::vector<short> v(160000);
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const bool voiced = static_cast<int>(t) % 2 == 1;
        const double s = voiced ? 6000 * (0.5 * std::sin(2 * M_PI * 300 * t) + 0.3 * std::sin(2 * M_PI * 1100 * t)) : 0.0;
        v[i] = static_cast<short>(s + static_cast<int>(rng() % 61) - 30);
    }
    return v;
}

}  // namespace classic_bench
