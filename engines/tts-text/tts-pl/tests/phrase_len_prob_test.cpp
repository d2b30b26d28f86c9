#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "etts_data_writer.h"
#include "etts_test_support.h"
#include "front_end_tools.h"
#include "phrase_len_prob.h"
#include "phrase_len_writer.h"
#include "temp_dir.h"

namespace {

using etts::PhraseLenProb;
using etts::Utterance_phrase_len;

class PhraseLen : public etts_test::EngineMemory {
protected:
    void TearDown() override {
        model_.Free();
        etts::set_member_folder("");
        EngineMemory::TearDown();
    }
    // Reads the member from a text-model archive in a folder of its own.
    bool read(const std::string& member, float* alpha, float* beta) {
        if (!zltest::write_file(dir_.file("text.dat"), ettstool::build_archive({{"pphlen.dat", member, false}})))
            return false;
        etts::set_member_folder(dir_.path().c_str());
        return model_.phrase_len_read("text.dat:pphlen.dat", alpha, beta);
    }
    static std::vector<Utterance_phrase_len> words(const std::vector<int>& syllables, const std::vector<float>& probs) {
        std::vector<Utterance_phrase_len> w;
        for (size_t i = 0; i < syllables.size(); ++i) w.push_back({probs[i], syllables[i], false});
        return w;
    }
    static std::vector<int> breaks(const std::vector<Utterance_phrase_len>& w) {
        std::vector<int> out;
        for (size_t i = 0; i < w.size(); ++i)
            if (w[i].bestBreak) out.push_back(static_cast<int>(i));
        return out;
    }
    zltest::TempDir dir_;
    PhraseLenProb model_;
};

// M = 3; transition rows may differ by previous length.
tatool::PhraseLenSpec small_model(bool same_rows) {
    std::vector<std::vector<double>> trans = {
        {0.3, 0.4, 0.2, 0.1}, {0.2, 0.5, 0.2, 0.1}, {0.1, 0.3, 0.4, 0.2}, {0.25, 0.25, 0.25, 0.25}};
    if (same_rows) trans.assign(4, trans[0]);
    return tatool::phrase_len_from({0.2, 0.5, 0.3}, trans);
}

TEST_F(PhraseLen, ReadsMembersWithAndWithoutWeights) {
    tatool::PhraseLenSpec spec = small_model(false);
    float alpha = 7, beta = 8;
    ASSERT_TRUE(read(tatool::build_phrase_len(spec), &alpha, &beta));
    EXPECT_EQ(7, alpha);  // no header: the caller's weights stay
    EXPECT_EQ(8, beta);
    EXPECT_EQ(3, model_.mMaxSyllableNum);
    EXPECT_FLOAT_EQ(0.5f, model_.mLenProb[1]);
    EXPECT_FLOAT_EQ(0.4f, model_.mLenTransProb[2 * 4 + 2]);
    spec.header = true;
    spec.alpha = 0.75f;
    spec.beta = 1.5f;
    ASSERT_TRUE(read(tatool::build_phrase_len(spec), &alpha, &beta));
    EXPECT_EQ(0.75f, alpha);
    EXPECT_EQ(1.5f, beta);
    EXPECT_FLOAT_EQ(0.25f, model_.mLenTransProb[15]);
}

TEST_F(PhraseLen, RefusesDamagedMembers) {
    tatool::PhraseLenSpec spec = small_model(false);
    std::string good = tatool::build_phrase_len(spec);
    tatool::PhraseLenSpec zero;
    zero.max_syllables = 0;
    tatool::PhraseLenSpec header_only;
    header_only.header = true;
    std::string cases[] = {
        tatool::build_phrase_len(zero) + std::string(64, '\0'),  // M = 0
        good.substr(0, good.size() - 1),                          // a value short
        tatool::build_phrase_len(header_only).substr(0, 21),      // weights without M
        "",
    };
    for (const std::string& member : cases) {
        float alpha = 1, beta = 1;
        EXPECT_FALSE(read(member, &alpha, &beta)) << member.size();
        EXPECT_EQ(0, model_.mMaxSyllableNum);
        EXPECT_EQ(nullptr, model_.mLenProb);
    }
    etts::set_member_folder(dir_.path().c_str());
    EXPECT_FALSE(model_.phrase_len_read("text.dat:iphlen.dat", nullptr, nullptr));
    EXPECT_FALSE(model_.phrase_len_read("missing.dat:pphlen.dat", nullptr, nullptr));
}

TEST_F(PhraseLen, PhraseScores) {
    ASSERT_TRUE(read(tatool::build_phrase_len(small_model(false)), nullptr, nullptr));
    std::vector<Utterance_phrase_len> w = words({1, 2, 1, 4}, {0.1f, 0.7f, 1.0f, 0.0f});
    const double a = 0.5, b = 2;
    // Words 0 and 1 (3 syllables) after a phrase of 1 syllable, then a break.
    double expect = log10(1 - 0.1f) + log10(0.7f) + a * log10(0.3f) + b * log10(0.2f);
    EXPECT_NEAR(expect, model_.CalcProb(1, 0, 1, w.data(), 4, 0.5f, 2), 1e-6);
    // The last word ends the sentence: no break term, the end term instead; 4 syllables
    // exceed M, so both length terms take the floor.
    double floor4 = -10 - 0.1 * 4;
    EXPECT_NEAR(a * floor4 + b * floor4 + b * floor4, model_.CalcProb(2, 3, 3, w.data(), 4, 0.5f, 2), 1e-6);
    // A phrase running through a word whose break is certain, and a break of probability 0.
    double through = model_.CalcProb(0, 2, 3, w.data(), 4, 0.5f, 2);
    EXPECT_NEAR(-10 + (a + b + b) * (-10 - 0.1 * 5), through, 1e-6);
    std::vector<Utterance_phrase_len> never = words({1, 1}, {0.0f, 0.0f});
    EXPECT_NEAR(-10 + a * log10(0.2f) + b * log10(0.3f), model_.CalcProb(0, 0, 0, never.data(), 2, 0.5f, 2), 1e-6);
    // A previous length above M takes the floor in the transition term.
    EXPECT_NEAR(log10(1 - 0.1f) + log10(0.7f) + a * log10(0.3f) + b * (-10 - 0.3),
                model_.CalcProb(9, 0, 1, w.data(), 4, 0.5f, 2), 1e-6);
}

TEST_F(PhraseLen, ShortSentencesBreakOnlyAtTheEnd) {
    ASSERT_TRUE(read(tatool::build_phrase_len(small_model(false)), nullptr, nullptr));
    struct Case { std::vector<int> syllables; } cases[] = {{{7}}, {{1, 1, 1, 1}}, {{2, 2}}};
    for (const Case& c : cases) {
        std::vector<Utterance_phrase_len> w = words(c.syllables, std::vector<float>(c.syllables.size(), 0.9f));
        w[0].bestBreak = true;
        EXPECT_TRUE(model_.ViterbiSearch(w.data(), static_cast<int>(w.size()), 1, 1));
        EXPECT_EQ(std::vector<int>{static_cast<int>(w.size()) - 1}, breaks(w));
        EXPECT_FALSE(model_.GreedySearch(w.data(), static_cast<int>(w.size()), 1, 1));
        EXPECT_EQ(std::vector<int>{static_cast<int>(w.size()) - 1}, breaks(w));
    }
}

// Brute force over every break set; exact for both searches when the transition does not
// depend on the previous length.
std::vector<int> best_by_enumeration(PhraseLenProb& m, std::vector<Utterance_phrase_len>& w, float a, float b) {
    int n = static_cast<int>(w.size());
    double best = -1e300;
    std::vector<int> out;
    for (int mask = 0; mask < (1 << (n - 1)); ++mask) {
        double s = 0;
        int st = 0, pre = 0;
        std::vector<int> br;
        for (int c = 0; c < n; ++c) {
            if (c == n - 1 || (mask >> c & 1)) {
                s += m.CalcProb(pre, st, c, w.data(), n, a, b);
                pre = 0;
                for (int k = st; k <= c; ++k) pre += w[k].nSyllable;
                st = c + 1;
                br.push_back(c);
            }
        }
        if (s > best) {
            best = s;
            out = br;
        }
    }
    return out;
}

TEST_F(PhraseLen, SearchesFindTheBestBreaks) {
    ASSERT_TRUE(read(tatool::build_phrase_len(small_model(true)), nullptr, nullptr));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> prob(0.01f, 0.99f);
    std::uniform_int_distribution<int> syl(1, 3);
    for (int round = 0; round < 40; ++round) {
        int n = 2 + round % 7;
        std::vector<Utterance_phrase_len> w;
        for (int i = 0; i < n; ++i) w.push_back({prob(rng), syl(rng), false});
        w[0].nSyllable = 3;
        w[n - 1].nSyllable = 2;  // at least 5 syllables
        std::vector<int> expect = best_by_enumeration(model_, w, 0.8f, 0.6f);
        ASSERT_TRUE(model_.ViterbiSearch(w.data(), n, 0.8f, 0.6f));
        EXPECT_EQ(expect, breaks(w)) << round;
        ASSERT_TRUE(model_.GreedySearch(w.data(), n, 0.8f, 0.6f));
        EXPECT_EQ(expect, breaks(w)) << round;
    }
}

TEST_F(PhraseLen, CertainBreaksAndTies) {
    ASSERT_TRUE(read(tatool::build_phrase_len(small_model(false)), nullptr, nullptr));
    std::vector<Utterance_phrase_len> w = words({2, 1, 2, 1, 2}, {0.2f, 0.1f, 1.0f, 0.1f, 0.5f});
    ASSERT_TRUE(model_.ViterbiSearch(w.data(), 5, 1, 1));
    EXPECT_TRUE(w[2].bestBreak);
    // With no length weight every break set scores alike: the first candidate, one phrase
    // for the whole sentence, stays in front.
    std::vector<Utterance_phrase_len> even = words({1, 1, 1, 1, 1, 1}, std::vector<float>(6, 0.5f));
    ASSERT_TRUE(model_.ViterbiSearch(even.data(), 6, 0, 0));
    EXPECT_EQ(std::vector<int>{5}, breaks(even));
    EXPECT_FALSE(model_.ViterbiSearch(even.data(), 0, 0, 0));
}

}  // namespace
