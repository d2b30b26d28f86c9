/*
 * Checks HMMMap, which reads an acoustic model section and a decision tree section from a resource
 * file and maps a phone with its left and right neighbours to shared model records. The fixture
 * tests build section bytes, write them to a temporary directory and load them through Read,
 * usually by way of load. GetState answers for one state from the trees; GetModel gathers such
 * answers into a record, which the map keeps and hands out again. Damaged input has to make Read
 * return 0 and leave the map without models. The last test covers the maker that turns tree text
 * into section bytes.
 */
#include "hmm_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "am_fixture.h"
#include "mem_pool.h"
#include "pron_dict.h"
#include "ravo_log.h"

namespace {

using namespace am_test;

// Identity list 0 to n - 1; its length sets the number of outputs of the model built from it.
std::vector<int> first_cols(int n) {
    std::vector<int> c(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) c[static_cast<size_t>(i)] = i;
    return c;
}

class HmmMap : public InTempDir {
protected:
    void TearDown() override {
        map.Free();
        SetLogLevel(0);
        InTempDir::TearDown();
    }
    // Writes both sections to one resource file and reads them back by the names f_3 and f_4.
    // outputSection is set first because Read uses it to choose the range of model outputs.
    int load(const std::string& model, const std::string& tree = tree_bytes(), int section = 0) {
        const std::string path = resource(model, tree);
        map.outputSection = section;
        return map.Read((path + ":f_3").c_str(), (path + ":f_4").c_str(), &phones, 1, 0);
    }
    HMMMap map;
};

TEST_F(HmmMap, TreesAnswerByQuestionSideAndLeaf) {
    ASSERT_EQ(load(copy_model(30, first_cols(10))), 1);
    EXPECT_EQ(map.stateNum, 10);
    struct Case {
        uint8_t l, c, r;
        int state, want;
    } cases[] = {
        {A, A, B, 0, 4},    // left is a: yes
        {B, A, B, 0, 5},    // then the empty question always answers no
        {C, A, C, 1, 7},    // single leaf
        {SP, A, A, 1, 7},
        {A, A, B, 2, 3},    // right is b or c: yes
        {A, A, A, 2, 8},
        {A, A, 0, 2, 8},    // no right phone
        {A, SIL, B, 0, 0},  // silence: the header's states whatever the context
        {C, SIL, A, 2, 2},
        {A, WILD, A, 0, -1},  // no tree for the wildcard phone
    };
    for (const Case& k : cases)
        EXPECT_EQ(map.GetState(k.l, k.c, k.r, k.state), k.want) << int(k.l) << " " << int(k.c) << " " << int(k.r) << " " << k.state;
}

TEST_F(HmmMap, ModelsAreSharedCachedAndKeyedForWildcards) {
    ASSERT_EQ(load(copy_model(30, first_cols(10))), 1);
    const uintptr_t aab = map.GetModel(A, A, B, 0);
    ASSERT_NE(aab, 0u);
    EXPECT_EQ(map.GetModel(A, A, B, 0), aab);
    const HMM* h = map.GetHMM(aab);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->state[0], 4);
    EXPECT_EQ(h->state[1], 7);
    EXPECT_EQ(h->state[2], 3);
    EXPECT_EQ(h->state[3], 0);
    EXPECT_EQ(h->lastState, 2);
    EXPECT_EQ(h->left, A);
    // a-a+c gives the same states: one record.
    EXPECT_EQ(map.GetModel(A, A, C, 0), aab);
    // b and c trees give the same states: one record for both.
    EXPECT_EQ(map.GetModel(A, B, A, 0), map.GetModel(C, C, B, 0));
    // Four different triphones have been asked for, but their states form two distinct sets, so
    // there are two records.
    EXPECT_EQ(map.GetModelNum(), 2);
    // Silence ignores its neighbours and has no tee state.
    const uintptr_t sil = map.GetModel(A, SIL, B, 1);
    EXPECT_EQ(map.GetModel(C, SIL, 0, 0), sil);
    EXPECT_EQ(map.GetHMM(sil)->lastState, 2);
    EXPECT_EQ(map.GetHMM(sil)->state[0], 0);
    // A fourth argument of 2 asks for the packed code in place of a record; silence has its
    // neighbours set to 0 in it.
    EXPECT_EQ(map.GetModel(B, SIL, B, 2), static_cast<uintptr_t>(PhoneEncoding::Index(0, SIL, 0)));
    // A wildcard neighbour gives the packed code, never a record.
    const uintptr_t key = map.GetModel(WILD, A, B, 0);
    EXPECT_EQ(key, (uintptr_t{WILD} << 24) + (uintptr_t{A} << 16) + (uintptr_t{B} << 8));
    EXPECT_EQ(map.GetHMM(key), nullptr);
    EXPECT_EQ(map.GetModel(A, B, WILD, 0), (uintptr_t{A} << 24) + (uintptr_t{B} << 16) + (uintptr_t{WILD} << 8));
    uint8_t l = 0, c = 0, r = 0;
    ASSERT_TRUE(map.GetPhones(key, &l, &c, &r));
    EXPECT_EQ(l, WILD);
    EXPECT_EQ(map.GetModel(static_cast<long long>(PhoneEncoding::Index(A, A, B)), 0, nullptr), aab);
    EXPECT_EQ(map.GetModel("a", "a", "b", 0), aab);
    EXPECT_EQ(map.GetModel("a", "sil", "b", 0), sil);
    // No model for phones outside the set or without trees.
    EXPECT_EQ(map.GetModel(0, A, B, 0), 0u);
    EXPECT_EQ(map.GetModel(A, WILD, B, 0), 0u);
    EXPECT_EQ(map.GetModel(A, 9, B, 0), 0u);
}

TEST_F(HmmMap, TeeModelsAndGivenStates) {
    ASSERT_EQ(load(copy_model(30, first_cols(10))), 1);
    // A tee request finds an earlier three-state record with the same three states.
    const uintptr_t three = map.GetModel(C, A, A, 0);
    EXPECT_EQ(map.GetModel(B, A, A, 1), three);
    EXPECT_EQ(map.GetHMM(three)->lastState, 2);
    // Left a gives state 4, followed by 7 and 8. No earlier record has that set, so the tee
    // request makes a new one with 9 as its fourth state.
    const uintptr_t tee = map.GetModel(A, A, A, 1);
    const HMM* h = map.GetHMM(tee);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->lastState, 3);
    EXPECT_EQ(h->state[3], 9);
    // A three-state request does not take the tee record, and the cache ignores tee values.
    EXPECT_NE(map.GetModel(A, A, SP, 0), tee);
    // The cache goes by the three phones alone, so a-a+a returns the tee record made above even
    // though three states are asked for here.
    EXPECT_EQ(map.GetModel(A, A, A, 0), tee);
    // A record handed back (as a compiled section does) keeps its states.
    unsigned char rec[12];
    ASSERT_TRUE(map.GetModelRecord(map.GetModelIndex(tee), rec));
    EXPECT_EQ(std::memcmp(rec, h, 12), 0);
    HMM given{{1, 2, 3, 0}, 0, 0, 0, 0};
    const HMM* g = map.GetHMM(map.GetModel(C, B, C, 0, reinterpret_cast<const unsigned char*>(&given)));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->state[0], 1);
    EXPECT_EQ(g->state[2], 3);
    // Indexes count from 1, so the newest record's index equals the record count and 0 can mean
    // that there is no such record.
    EXPECT_EQ(map.GetModelIndex(reinterpret_cast<uintptr_t>(g)), map.GetModelNum());
    EXPECT_EQ(map.GetModelIndex(12345), 0);
}

TEST_F(HmmMap, StateEnumeration) {
    ASSERT_EQ(load(copy_model(30, first_cols(10))), 1);
    int out[600];
    int n = 0;
    EXPECT_EQ(map.set_state_seq_decay(A, A, B, out, n), 3);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(map.set_state_seq_decay(SIL, A, B, out, n), -1);
    // n is the write position and is advanced by a call, so it goes back to 0 to start over. Three
    // states for each of 7 right neighbours give 21.
    n = 0;
    EXPECT_EQ(map.set_state_seq_decay(A, A, out, n), 3 * 7);
    n = 0;
    EXPECT_EQ(map.set_state_right_seq_decay(A, SIL, out, n), -1);
    int flags[10] = {};
    // 7 left by 7 right neighbours by 3 states make 147, yet phone b marks just states 3, 4 and 5.
    // State 0 belongs to silence and 9 is the tee state.
    EXPECT_EQ(map.GetMidState(B, flags), 7 * 7 * 3);
    EXPECT_EQ(flags[3] + flags[4] + flags[5], 3);
    EXPECT_EQ(flags[0] + flags[9], 0);
}

TEST_F(HmmMap, OutputSections) {
    const std::vector<int> cols = first_cols(20);
    // Section 1 covers outputs 10 to 19, so the map has 10 states although the model has 20
    // outputs.
    ASSERT_EQ(load(copy_model(30, cols, 10, 19, 1), tree_bytes(), 1), 1);
    EXPECT_EQ(map.stateNum, 10);
    EXPECT_EQ(map.outputSection, 1);
    EXPECT_NE(map.nnNet, nullptr);
    map.Free();
    EXPECT_EQ(map.outputSection, -1);
    EXPECT_EQ(map.nnNet, nullptr);
    // A pair with first == last != 0, or reversed, is refused.
    EXPECT_EQ(load(copy_model(30, cols, 5, 5, 0)), 0);
    EXPECT_EQ(load(copy_model(30, cols, 9, 4, 0)), 0);
    // (0, 0): all outputs, with a warning.
    SetLogLevel(1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(load(copy_model(30, cols)), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("HMMMap::Read: no setting am section, use default 0~max"), std::string::npos) << out;
    EXPECT_NE(out.find("AM: version:0,totalStateNum:20,vecSize:30,depthL:1,second_last_size:21(32),sec:[0,0]"), std::string::npos)
        << out;
    EXPECT_EQ(map.stateNum, 20);
}

TEST_F(HmmMap, HiddenWidthIsPaddedPastAMultipleOf16) {
    // The width is the output count plus one, raised to the next higher multiple of 16 even from
    // an exact multiple: 200 gives 208, 256 gives 272 and 16 gives 32.
    for (auto [outs, padded] : {std::pair<int, int>{199, 208}, {255, 272}, {15, 32}}) {
        ASSERT_EQ(load(copy_model(3, std::vector<int>(static_cast<size_t>(outs), 0))), 1);
        EXPECT_EQ(map.hiddenDim, padded) << outs + 1;
    }
}

TEST_F(HmmMap, RefusedModelsAndTreesFailCleanly) {
    SetLogLevel(1);
    // A model with fewer outputs than the tree names.
    testing::internal::CaptureStdout();
    // The tree names states up to 9, while this model has outputs 0 to 4.
    EXPECT_EQ(load(copy_model(30, first_cols(5))), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("HMMMap::Read: damaged tree section: the tree names a state the model lacks"), std::string::npos) << out;
    EXPECT_EQ(map.nnNet, nullptr);
    EXPECT_EQ(map.GetModel(A, A, B, 0), 0u);
    // The scorer gives no model.
    testing::internal::CaptureStdout();
    EXPECT_EQ(load(std::string(300, '\x07')), 0);
    testing::internal::GetCapturedStdout();
    // Damaged tree sections.
    const std::string good = tree_bytes();
    std::vector<std::string> damaged;
    damaged.push_back(good.substr(0, good.size() - 1));  // nodes cut short
    std::string s = good;
    // So close to the int32 maximum that a 32-bit size worked out from it could wrap round and
    // slip past a bounds check.
    const int32_t huge = 0x7FFFFFF0;
    std::memcpy(&s[256], &huge, 4);  // question count
    damaged.push_back(s);
    s = good;
    std::memcpy(&s[260], &huge, 4);  // set length
    damaged.push_back(s);
    s = good;
    const int16_t bad_answer = -9;  // first node of the first tree of phone a points out of it
    // The section ends with 13 nodes of 6 bytes, so the first is 78 bytes from the end, and phone
    // a begins 3 * 6 = 18 bytes further on. A node has its question at offset 0 and an answer at
    // offset 2.
    const size_t nodes = good.size() - 6 * 13 + 6 * 3;  // sp's three nodes come first
    std::memcpy(&s[nodes + 2], &bad_answer, 2);
    damaged.push_back(s);
    s = good;
    const int16_t bad_q = 7;
    std::memcpy(&s[nodes], &bad_q, 2);
    damaged.push_back(s);
    for (size_t i = 0; i < damaged.size(); ++i) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(load(copy_model(30, first_cols(10)), damaged[i]), 0) << i;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(map.GetModel(A, A, B, 0), 0u);
    }
    // Missing sections.
    const std::string path = resource(copy_model(30, first_cols(10)), good);
    testing::internal::CaptureStdout();
    EXPECT_EQ(map.Read((path + ":f_9").c_str(), (path + ":f_4").c_str(), &phones, 1, 0), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("HMMMap::Read: can't open the file"), std::string::npos);
}

TEST_F(HmmMap, ReadReplacesAnEarlierMap) {
    ASSERT_EQ(load(copy_model(30, first_cols(10))), 1);
    map.GetModel(A, A, B, 0);
    map.GetModel(A, B, B, 0);
    EXPECT_EQ(map.recordNum, 2);
    ASSERT_EQ(load(copy_model(30, first_cols(12))), 1);
    // Read drops the earlier records, so models taken from the old map have to be asked for again.
    EXPECT_EQ(map.recordNum, 0);
    EXPECT_EQ(map.stateNum, 12);
    EXPECT_NE(map.GetModel(A, A, B, 0), 0u);
    EXPECT_EQ(map.recordNum, 1);
}

TEST_F(HmmMap, ModelOfAnotherKind) {
    const std::string path = resource(ravo_tools::other_model_section(8, 20, 10), tree_bytes());
    ASSERT_EQ(map.Read((path + ":f_3").c_str(), (path + ":f_4").c_str(), &phones, 0, 0), 1);
    EXPECT_EQ(map.modelKind, 0);
    EXPECT_EQ(map.stateNum, 10);
    EXPECT_EQ(map.mixNum, 8);
    // The shifts are base-2 logarithms rounded down: 8 gives 3, and 20 lies between 16 and 32,
    // giving 4.
    EXPECT_EQ(map.mixShift, 3);
    EXPECT_EQ(map.mixNum2, 20);
    EXPECT_EQ(map.mixShift2, 4);
    EXPECT_EQ(map.nnModel, nullptr);
    EXPECT_NE(map.GetModel(A, A, B, 0), 0u);
}

TEST(TreeMaker, ReportsUnknownPhonesAndRefusesBadText) {
    std::string out, error;
    testing::internal::CaptureStdout();
    // An unknown phone in a question is reported, but the section is still built.
    ASSERT_TRUE(ravo_tools::tree_section(std::string(kTreeText) + "QS MORE *+zz,*+a\n", kPhones, &out, &error)) << error;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "HMMMap::MakeDecisionTree: can't find the phone zz in QS 3\n");
    // Refused in turn: a tree without a STATES line, a malformed question pattern, a leaf state
    // that is not listed, a first node numbered 1 instead of 0, and a tree for phone q.
    for (const char* bad : {"TREE a 0\n0 - s0\n", "STATES s0\nQS x a\n", "STATES s0\nTREE a 0\n0 - s9\n",
                            "STATES s0\nTREE a 0\n1 - s0\n", "STATES s0\nTREE q 0\n"})
        EXPECT_FALSE(ravo_tools::tree_section(bad, kPhones, &out, &error)) << bad;
}

}  // namespace
