// The decoder on a small grammar built from text, with scripted state scores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "am_fixture.h"
#include "hmm_dec.h"
#include "hmm_map.h"
#include "net.h"
#include "pron_dict.h"
#include "ravo_log.h"

namespace {

using namespace am_test;

#define W1 "\xe4\xb8\x80"
#define W2 "\xe4\xb8\x81"
#define W3 "\xe4\xb8\x82"

// Random but repeatable state scores. Rows are filled in frame order, so a frame's scores depend
// on the seed alone and not on who asks first; the decoder and brute therefore see the same table.
struct Script : ObvScoreSource {
    explicit Script(uint32_t seed) : rng(seed) {}
    int Score(int output, int frame) override {
        while (static_cast<int>(table.size()) <= frame) {
            std::vector<int> row(10);
            for (int& v : row) v = -static_cast<int>(rng() % 400) - 20;
            table.push_back(row);
        }
        return output >= 0 && output < 10 ? table[static_cast<size_t>(frame)][static_cast<size_t>(output)] : -100000000;
    }
    std::mt19937 rng;
    std::vector<std::vector<int>> table;
};

// Holds the map, dictionary, network and decoder the tests use. SetUp needs the base class first
// for the directory and the phone list, and TearDown frees from the user down to what it uses:
// decoder, network, dictionary, map.
class Decoder : public InTempDir {
protected:
    void SetUp() override {
        InTempDir::SetUp();
        mem.AddMemChuckType(NODE_MEM, 1024);
        const std::string path = resource(ravo_tools::other_model_section(4, 4, 10), tree_bytes());
        ASSERT_EQ(map.Read((path + ":f_3").c_str(), (path + ":f_4").c_str(), &phones, 0, 0), 1);
        std::string dict_bytes;
        ASSERT_TRUE(ravo_tools::dict_section(W1 " a b c\n" W2 " b a c\n" W3 " c a b\n", kPhones, &dict_bytes));
        ASSERT_EQ(dict.Read(put("d.bin", dict_bytes).c_str()), 1);
        net.SetHMMSet(&map, &dict, nullptr);
    }
    void TearDown() override {
        dec.Free();
        net.Free();
        dict.Free();
        map.Free();
        InTempDir::TearDown();
    }
    void build(std::string text) { ASSERT_GE(net.BuildNet(-1, &text[0], static_cast<long>(text.size())), 1); }
    // No pruning: lists and beams above anything the search can reach.
    void no_pruning() {
        ASSERT_EQ(dec.InitialDecoder(&net, 100000000, 100000000), 1);
        for (int id : {2, 3, 4, 5}) dec.SetParam(static_cast<ENUM_DECODER_PARAM>(id), 1000);
        for (int id : {13, 14, 15, 16, 17, 18, 19, 20, 22, 23, 24}) dec.SetParam(static_cast<ENUM_DECODER_PARAM>(id), 100000000);
        dec.floorFactor = 1000000;  // no acoustic floor
    }
    // Best end score of one word by plain Viterbi over its states (three per model, four for a
    // tee model).
    int brute(Script& s, const std::vector<uintptr_t>& models, int frames) {
        // st strings the states of the word's models together and first holds where each model
        // begins; three models of three states give 9 entries with first = 0, 3, 6.
        std::vector<int> st, first;
        for (uintptr_t m : models) {
            const HMM* h = map.GetHMM(m);
            EXPECT_NE(h, nullptr);
            first.push_back(static_cast<int>(st.size()));
            for (int k = 0; k <= h->lastState; ++k) st.push_back(h->state[k]);
        }
        auto model_start = [&](size_t k) { return std::find(first.begin(), first.end(), static_cast<int>(k)) - first.begin(); };
        // Marks states not reached yet. It lies below an int's range, so the sums need long long.
        const long long none = -4000000000LL;
        std::vector<long long> v(st.size(), none);
        v[0] = s.Score(st[0], 0);
        const int word = dec.GetParam(0), phone = dec.GetParam(1), la = dec.GetParam(10);
        for (int f = 1; f < frames; ++f) {
            std::vector<long long> n(st.size(), none);
            for (size_t k = 0; k < st.size(); ++k) {
                // A state is reached by staying in it or from the state before it. Crossing into a
                // model adds la plus word for the second model and la plus phone for later ones;
                // the test against none keeps such an addition from making an unreached state look
                // reached.
                long long best = v[k];
                const long long m = model_start(k);
                if (m == static_cast<long long>(first.size())) best = std::max(best, v[k - 1]);
                else if (k > 0 && v[k - 1] > none) best = std::max(best, v[k - 1] + la + (m == 1 ? word : phone));
                if (best > none) n[k] = best + s.Score(st[k], f);
            }
            v = n;
        }
        // The path must end in the last state, so frames has to be at least the number of states.
        return static_cast<int>(v.back());
    }
    HMMMap map;
    PRONDICT dict;
    NET net;
    HMMDec dec;
};

// Compares the decoder with brute, an independent search over the same scores. With pruning off
// the two best scores have to agree exactly, and the three words must all come back as sentences.
TEST_F(Decoder, BestPathEqualsABruteForceSearchWithoutPruning) {
    build("$w = " W1 " |\n" W2 " |\n" W3 ";\n#\nNET_TREE_ID 0\n( $w )\n");
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        no_pruning();
        Script script(seed);
        OBVSEQ obs;
        obs.SetScoreSource(&script);
        const int frames = 40;
        int n = 0;
        SENTENCE** r = dec.Dy2Decode(&obs, 0, frames, n, true);
        ASSERT_NE(r, nullptr) << seed;
        std::string all;
        for (int i = 0; i < n; ++i) all += std::string(r[i]->text) + "|" + std::to_string(r[i]->score) + "\n";
        ASSERT_EQ(n, 3) << seed << "\n" << all;
        // The three words' models as the network made them.
        const uint8_t sil = SIL;
        // The rule holds one word, so silence is the outer context on both sides: the phones a b c
        // give sil-a+b, a-b+c and b-c+sil.
        const std::vector<std::vector<uintptr_t>> words = {
            {map.GetModel(sil, A, B, 0), map.GetModel(A, B, C, 0), map.GetModel(B, C, sil, 1)},
            {map.GetModel(sil, B, A, 0), map.GetModel(B, A, C, 0), map.GetModel(A, C, sil, 1)},
            {map.GetModel(sil, C, A, 0), map.GetModel(C, A, B, 0), map.GetModel(A, B, sil, 1)},
        };
        const char* texts[] = {W1, W2, W3};
        int best = -2000000000, want = -1;
        for (int w = 0; w < 3; ++w) {
            const int b = brute(script, words[static_cast<size_t>(w)], frames);
            if (b > best) best = b, want = w;
        }
        // The best end path's exit score and the best sentence's word.
        int found = -2000000000;
        for (DULNODE* d = dec.paths.head.next; d != nullptr; d = d->next) {
            PATH* p = static_cast<PATH*>(d->pData);
            if (dec.IsEnd(p, 0)) found = std::max(found, p->ExitToken()->score);
        }
        EXPECT_EQ(found, best) << seed;
        // One sentence per word, by sentence score, each with the rule's grammar id.
        for (int w = 0; w < 3; ++w) EXPECT_NE(all.find(std::string("0 ") + texts[w] + " |"), std::string::npos) << all;
        for (int i = 1; i < n; ++i) EXPECT_GE(r[i - 1]->score, r[i]->score);
        EXPECT_GE(want, 0);
        dec.Clean();
    }
}

TEST_F(Decoder, CandidateListsAreHalvedOnEverySecondFrame) {
    build("$w = " W1 ";\n#\nNET_TREE_ID 0\n( $w )\n");
    // Notes the list sizes as a frame starts and then decodes it as usual, so the vectors hold one
    // entry for each of the five frames.
    struct Watch : HMMDec {
        std::vector<int> inner, outer, old;
        int DecodeFrame(OBVSEQ* o, uint16_t f) override {
            inner.push_back(GetParam(2));
            outer.push_back(GetParam(4));
            old.push_back(GetParam(3));
            return HMMDec::DecodeFrame(o, f);
        }
    } w;
    ASSERT_EQ(w.InitialDecoder(&net, 1000, 15000), 1);
    // An odd size shows the rounding: 21 is cut to 10 and the next frame has 10 * 2 = 20, not 21
    // again, so the full size is doubled back rather than remembered.
    w.SetParam(DECODER_PARAM_NBEST_OUTER, 21);
    Script script(9);
    OBVSEQ obs;
    obs.SetScoreSource(&script);
    int n = 0;
    EXPECT_EQ(w.Dy2Decode(&obs, 0, 5, n, false), nullptr);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(w.inner, (std::vector<int>{20, 10, 20, 10, 20}));
    EXPECT_EQ(w.outer, (std::vector<int>{21, 10, 20, 10, 20}));
    // This list is not halved: it switches between 30 and 2.
    EXPECT_EQ(w.old, (std::vector<int>{30, 2, 30, 2, 30}));
    w.Free();
}

// Covers two ways to end an utterance without the caller forcing it: a partial result that stays
// the same long enough, and nearness to the known speech end.
TEST_F(Decoder, StableResultEndsTheUtterance) {
    build("$w = " W1 ";\n#\nNET_TREE_ID 0\n( $w )\n");
    ASSERT_EQ(dec.InitialDecoder(&net, 1000, 15000), 1);
    Script script(11);
    OBVSEQ obs;
    obs.SetScoreSource(&script);
    int n = 0;
    // Without a speech end the partial result must stay for 300 frames.
    SENTENCE** r = nullptr;
    int frame = 0;
    // frame is already moved on when the loop ends, so it is the first frame behind the block that
    // gave the result; the 1000 limit stops the test from running on.
    for (; frame < 1000 && r == nullptr; frame += 16) r = dec.Dy2Decode(&obs, static_cast<uint16_t>(frame), 16, n, false);
    ASSERT_NE(r, nullptr);
    EXPECT_GE(frame, 300);
    EXPECT_GE(n, 1);
    // Near the speech end with the VAD end cut: at once.
    dec.Clean();
    dec.speechEnd = 40;
    EXPECT_EQ(dec.Dy2Decode(&obs, 0, 16, n, false), nullptr);
    EXPECT_EQ(dec.Dy2Decode(&obs, 16, 16, n, false), nullptr);
    EXPECT_NE(dec.Dy2Decode(&obs, 32, 16, n, false), nullptr);  // frame 35 is 5 frames before the end
}

// With vadEndCut off the speech end at 40 does not suffice; the decoder also needs a network end
// or a stable count of 50.
TEST_F(Decoder, WithoutTheVadEndCutTheEndWaitsForANetworkEndOrAStableResult) {
    build("$w = " W1 ";\n#\nNET_TREE_ID 0\n( $w )\n");
    ASSERT_EQ(dec.InitialDecoder(&net, 1000, 15000), 1);
    Script script(12);
    OBVSEQ obs;
    obs.SetScoreSource(&script);
    dec.speechEnd = 40;
    dec.vadEndCut = false;
    int n = 0;
    SENTENCE** r = nullptr;
    int frame = 0;
    for (; frame < 400 && r == nullptr; frame += 8) r = dec.Dy2Decode(&obs, static_cast<uint16_t>(frame), 8, n, false);
    ASSERT_NE(r, nullptr);
    EXPECT_GE(frame, 40);
    EXPECT_TRUE(dec.endCount > 0 || dec.stableCount >= 50) << dec.endCount << " " << dec.stableCount;
}

// Decodes against a slot made from a language model rather than from word lists, and checks that
// the best result holds just the model's words.
TEST_F(Decoder, LanguageModelSlotsLoopWithLookAheadAndNodeTables) {
    const std::string arpa = "\\data\\\nngram 1=5\nngram 2=2\n\n\\1-grams:\n-1.0\t</s>\n-99\t<s>\t-0.3\n-0.8\t" W1
                             "\t-0.2\n-0.4\t" W2 "\t-0.2\n-0.6\t" W3 "\t-0.1\n\n\\2-grams:\n-0.1\t<s> " W1 "\n-0.2\t" W1 " " W2
                             "\n\n\\end\\\n";
    std::string bytes;
    ASSERT_TRUE(ravo_tools::lm_section(arpa, 1, &bytes));
    ASSERT_EQ(net.ReadLM(put("lm.bin", bytes).c_str(), 1, "$lm_LOOP"), 0);
    ASSERT_EQ(net.BuildSlot(0), 1);
    build("#\nNET_TREE_ID 0\n( $lm_LOOP )\n");
    for (uint32_t seed : {21u, 22u}) {
        ASSERT_EQ(dec.InitialDecoder(&net, 1000, 15000), 1);
        Script script(seed);
        OBVSEQ obs;
        obs.SetScoreSource(&script);
        int n = 0;
        SENTENCE** r = dec.Dy2Decode(&obs, 0, 120, n, true);
        ASSERT_NE(r, nullptr);
        ASSERT_GE(n, 1);
        // Every word of a result is a word of the model.
        char plain[4096];
        ASSERT_NE(SENTENCE::DeleteTag(r[0]->text, plain), nullptr);
        std::string words = plain;
        // Deletes known words, blanks and the characters of the leading numbers; what remains is
        // something the model does not contain and shows in the failure message.
        for (const char* w : {W1, W2, W3, " ", "0", "-", "1"})
            for (size_t at; (at = words.find(w)) != std::string::npos;) words.erase(at, std::strlen(w));
        std::string dump;
        for (NODE* nd = r[0]->phrases.head.next; nd; nd = nd->next) {
            const PHRASENode* ph = static_cast<const PHRASENode*>(nd->pData);
            dump += std::string(ph->word) + "/" + std::to_string(ph->start) + "-" + std::to_string(ph->end) + "/" + std::to_string(ph->score) + "/" + std::to_string(ph->lmla) + " ";
        }
        EXPECT_EQ(words, "") << r[0]->text << " conf " << r[0]->confidence << " " << dump;
        EXPECT_EQ(std::string(r[0]->text).find("1.00"), std::string::npos) << r[0]->text;
        for (int i = 0; i < n; ++i) EXPECT_LT(r[i]->score, 0) << r[i]->text;
        dec.Clean();
    }
}

// The word's 72 bytes exceed PHRASENode::kWordBytes, 64 with the terminator, so the text is cut
// while the models still cover the full word.
TEST_F(Decoder, LongWordTextsAreCutAtACharacterBoundary) {
    std::string phrase;
    for (int i = 0; i < 24; ++i) phrase += W1;  // 72 bytes, 72 phones
    build("$w = " + phrase + ";\n#\nNET_TREE_ID 0\n( $w )\n");
    no_pruning();
    Script script(13);
    OBVSEQ obs;
    obs.SetScoreSource(&script);
    int n = 0;
    // 72 models of three states are 216 states, and a path moves on by at most one state a frame,
    // so fewer than 216 frames could not reach the end.
    SENTENCE** r = dec.Dy2Decode(&obs, 0, 250, n, true);
    ASSERT_NE(r, nullptr);
    ASSERT_GE(n, 1);
    // "0 " and the word cut to 63 bytes (21 characters), then a blank.
    EXPECT_EQ(std::string(r[0]->text), "0 " + phrase.substr(0, 63) + " ");
}

}  // namespace
