/*
 * Checks the decoder's parameter table, its list of active trees, and the passing of tokens
 * through chains of paths. The first three tests drive an HMMDec directly, with default values
 * that depend on the model kind found through the net's map. The others build PATH objects by hand
 * and, where scores matter, use a score source of simple arithmetic, so each expected score can be
 * added up on paper. Tokens come from the shared pool mem, so these tests call
 * RegisterDecoderPools before the first allocation.
 */
#include "hmm_dec.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Defaults by model kind: id -> (kind 0, kind 1, any other kind).
struct Defaults {
    int id, kind0, kind1, other;
};
constexpr int kOff = 100000000;
// Ids 6 to 9 have no row because they select the decoder mode instead of storing a value.
const Defaults kTable[] = {
    {0, -600, -600, 0},   {1, -100, 0, 0},      {2, 20, 20, 20},        {3, 30, 30, 30},
    {4, 16, 16, 16},      {5, 20, 20, 20},      {10, -500, -500, -500}, {11, 500, 500, 500},
    {12, 1, 1, 1},        {13, 500, 0, kOff},   {14, 8000, 8000, kOff}, {15, 10000, 10000, kOff},
    {16, 6000, 6000, kOff}, {20, 3000, 0, kOff}, {21, 4000, 200, kOff}, {22, kOff, 7000, kOff},
    {23, kOff, 7000, kOff}, {24, 9000, 9000, kOff}, {17, 4000, 4000, kOff}, {18, 12000, 12000, kOff},
    {19, 650, 150, kOff}, {25, 5000, 5000, 5000}, {26, 5000, 5000, 5000}, {27, 1000, 1000, 1000},
};

TEST(HmmDec, InitialDecoderDefaultsByModelKind) {
    HMMMap map;
    NET net;
    net.SetHMMSet(&map, nullptr, nullptr);
    // Kind 7 stands for any value other than 0 and 1. The kind is set before InitialDecoder runs,
    // since that call picks the defaults from it.
    for (int kind : {0, 1, 7}) {
        map.modelKind = static_cast<short>(kind);
        HMMDec dec;
        ASSERT_EQ(dec.InitialDecoder(&net, 1000, 15000), 1);
        for (const Defaults& d : kTable) {
            const int want = kind == 0 ? d.kind0 : kind == 1 ? d.kind1 : d.other;
            EXPECT_EQ(dec.GetParam(d.id), want) << "kind " << kind << " id " << d.id;
        }
        EXPECT_EQ(dec.prunRange, 15000);
        EXPECT_EQ(dec.Mode(), 0);
        EXPECT_EQ(dec.frameBest, kDecNoScore);
        EXPECT_EQ(dec.cutBin, -1);
        EXPECT_EQ(dec.speechStart, -1);
        EXPECT_EQ(dec.speechEnd, -1);
        EXPECT_EQ(dec.currFrame, -1);
        EXPECT_TRUE(dec.vadEndCut);
        EXPECT_EQ(dec.floorFactor, 8);
        ASSERT_EQ(dec.activeTreeNum, 1);
        EXPECT_EQ(dec.activeTrees[0], 0);
        EXPECT_EQ(dec.net, &net);
        dec.Free();
        EXPECT_EQ(dec.net, nullptr);
    }
}

TEST(HmmDec, SetParamTruncatesAndSelectsModes) {
    HMMDec dec;
    ASSERT_EQ(dec.InitialDecoder(nullptr, 500, 100), 1);
    // The keyword spotter's settings.
    const std::map<int, float> kws = {{2, 10}, {3, 4}, {4, 8}, {5, 4}, {10, -1500}, {12, 2}, {0, -1500}, {13, 200}, {20, 200}, {19, 200}};
    for (auto [id, v] : kws) EXPECT_EQ(dec.SetParam(static_cast<ENUM_DECODER_PARAM>(id), v), 1);
    for (auto [id, v] : kws) EXPECT_EQ(dec.GetParam(id), static_cast<int>(v));
    // Conversion to int drops the fraction towards zero: -12.7 becomes -12, where rounding down
    // would give -13.
    dec.SetParam(DECODER_PARAM_PRUN_2, 7999.9f);
    EXPECT_EQ(dec.GetParam(DECODER_PARAM_PRUN_2), 7999);
    dec.SetParam(DECODER_PARAM_PRUN_3, -12.7f);
    EXPECT_EQ(dec.GetParam(DECODER_PARAM_PRUN_3), -12);
    // 1e20 does not fit an int, and a plain cast would be undefined in C++, so the largest int is
    // expected.
    dec.SetParam(DECODER_PARAM_PRUN_4, 1e20f);
    EXPECT_EQ(dec.GetParam(DECODER_PARAM_PRUN_4), 2147483647);
    // These ids act as switches: the id gives mode 0 to 3, and the value 123 is not kept.
    for (int id = 6; id <= 9; ++id) {
        dec.SetParam(static_cast<ENUM_DECODER_PARAM>(id), 123.0f);
        EXPECT_EQ(dec.Mode(), id - 6);
        EXPECT_EQ(dec.GetParam(id), 0);
    }
    EXPECT_EQ(dec.SetParam(static_cast<ENUM_DECODER_PARAM>(28), 5.0f), 1);
    EXPECT_EQ(dec.SetParam(static_cast<ENUM_DECODER_PARAM>(-1), 5.0f), 1);
    EXPECT_EQ(dec.GetParam(28), 0);
    // InitialDecoder brings the defaults back.
    dec.InitialDecoder(nullptr, 500, 100);
    EXPECT_EQ(dec.GetParam(2), 20);
    EXPECT_EQ(dec.Mode(), 0);
}

TEST(HmmDec, ActiveTrees) {
    HMMDec dec;
    dec.InitialDecoder(nullptr, 100, 100);
    // A second argument of 0 starts the list over with this tree, 1 appends, and the result is the
    // new length. Appending 3 again leaves the length at 2, as a tree is listed once.
    EXPECT_EQ(dec.SetCurrNetTreeID(3, 0), 1);
    EXPECT_EQ(dec.activeTrees[0], 3);
    EXPECT_EQ(dec.SetCurrNetTreeID(5, 1), 2);
    EXPECT_EQ(dec.SetCurrNetTreeID(3, 1), 2);
    EXPECT_EQ(dec.SetCurrNetTreeID(kNetTrees, 1), -1);
    EXPECT_EQ(dec.SetCurrNetTreeID(-1, 0), -1);
    EXPECT_EQ(dec.SetCurrNetTreeID(0, 0), 1);
    for (int t = 1; t < 100; ++t) EXPECT_EQ(dec.SetCurrNetTreeID(t, 1), t + 1);
    EXPECT_EQ(dec.SetCurrNetTreeID(150, 1), -1);
    EXPECT_EQ(dec.activeTreeNum, 100);
}

TEST(HmmDec, TokensGoWithTheirLastReference) {
    RegisterDecoderPools();
    HMM model{{0, 1, 2, 0}, 1, 2, 3, 2};
    struct Scores : ObvScoreSource {
        int Score(int output, int frame) override { return -10 * output - frame; }
    } scores;
    OBVSEQ obs;
    obs.SetScoreSource(&scores);
    PATH p{};
    p.model = &model;
    // The start token gets the score of output 0 at frame 7: -10 * 0 - 7 = -7. Flag 16 marks a
    // token held by a state, and refs counts the later tokens whose prev points to it.
    ASSERT_EQ(p.SetNonPrePath(&obs, 7), 1);
    TOKEN* first = p.tokens[0];
    EXPECT_EQ(first->score, -7);
    EXPECT_EQ(first->flags, 16);
    EXPECT_EQ(first->refs, 0);
    EXPECT_EQ(p.best, -7);
    // A chain first <- second (exit token of the path) <- third (outside any path).
    TOKEN* second = static_cast<TOKEN*>(mem.Alloc1d(TOKEN_MEM));
    *second = TOKEN{first, -20, 1, 8, 16};
    first->refs = 1;
    p.tokens[2] = second;
    TOKEN* third = static_cast<TOKEN*>(mem.Alloc1d(TOKEN_MEM));
    *third = TOKEN{second, -30, 0, 9, 0};
    second->refs = 1;
    // The exit token stays while a later token refers to it; the first stays in its state.
    p.DeleteExitToken();
    EXPECT_EQ(p.tokens[2], nullptr);
    EXPECT_EQ(second->flags, 0);
    EXPECT_EQ(second->refs, 1);
    // Releasing a token lowers its predecessor's count, and the walk goes on while that one has
    // neither references nor flag 16. It stops at first, which state 0 still holds.
    PATH::DeleteNonActiveToken(third);  // releases third, then second (no references left)
    EXPECT_EQ(first->refs, 0);
    EXPECT_EQ(p.tokens[0], first);
    p.DeleteAllToken();
    EXPECT_EQ(p.tokens[0], nullptr);
    PATH none{};
    EXPECT_EQ(none.SetNonPrePath(&obs, 0), 0);
}

}  // namespace

namespace {

struct Flat : ObvScoreSource {
    int Score(int output, int) override { return -10 * (output + 1); }
};

// A path over model m with a token of the given score in each listed state.
struct Hand {
    HMM model{{0, 1, 2, 0}, 1, 2, 3, 2};
    PATH path{};
    // path.model points into this same object and the destructor releases the tokens, so a Hand
    // must not be copied.
    Hand() { path.model = &model; }
    // Overwrites the state's pointer without releasing what was there, so the state has to be
    // empty.
    TOKEN* put(int state, int score, uint8_t flags = 16) {
        TOKEN* t = static_cast<TOKEN*>(mem.Alloc1d(TOKEN_MEM));
        *t = TOKEN{nullptr, score, 0, 0, flags};
        path.tokens[state] = t;
        return t;
    }
    ~Hand() { path.DeleteAllToken(); }
};

TEST(TokenPass, TiesGoToThePreviousStateAndEqualEntriesKeepTheSelfLoop) {
    RegisterDecoderPools();
    Flat flat;
    OBVSEQ obs;
    obs.SetScoreSource(&flat);
    Hand parent, child;
    child.path.parent = &parent.path;
    TOKEN* exit = parent.put(2, -1000);
    TOKEN* s1 = child.put(1, -500);
    child.put(2, -500);  // ties with state 1
    TOKEN* s0 = child.put(0, -700);
    // Entry: -1000 - 500 (look-ahead) - 10 + 800 (penalty) = -710, equal to the self loop's.
    child.path.lmla = -500;
    ASSERT_EQ(child.path.TokenPass(&obs, 3, 0, 800, 0), 1);
    // State 2 could stay at -500 or be entered from state 1 at -500; the tie takes state 1.
    EXPECT_EQ(child.path.tokens[2]->prev, s1);
    EXPECT_EQ(child.path.tokens[2]->score, -500 - 30);
    EXPECT_EQ(child.path.tokens[1]->prev, s1);  // its own -500 beats state 0's -700
    EXPECT_EQ(child.path.tokens[0]->prev, s0);
    EXPECT_EQ(child.path.tokens[0]->score, -710);
    EXPECT_EQ(child.path.tokens[0]->flags, 16);
    EXPECT_EQ(child.path.best, -520);
    EXPECT_EQ(child.path.stateScore[2], -30);
    // A strictly better entry replaces the self loop.
    child.path.lmla = -400;
    ASSERT_EQ(child.path.TokenPass(&obs, 4, 0, 800, 0), 1);
    // Entry now gives -610 against -710 - 10 = -720 for the self loop. The extra 1 in the flags
    // marks a token that came from the parent path.
    EXPECT_EQ(child.path.tokens[0]->prev, exit);
    EXPECT_EQ(child.path.tokens[0]->flags, 17);
    EXPECT_EQ(child.path.tokens[0]->score, -1000 - 400 - 10 + 800);
}

TEST(TokenPass, LookAheadEntersAtMost5000AtATime) {
    RegisterDecoderPools();
    Flat flat;
    OBVSEQ obs;
    obs.SetScoreSource(&flat);
    Hand chain[5];
    chain[0].put(2, 0);
    chain[1].path.lmla = -12000;
    int got[4];
    for (int i = 1; i < 5; ++i) {
        chain[i].path.parent = &chain[i - 1].path;
        ASSERT_EQ(chain[i].path.TokenPass(&obs, 1, 0, 0, 0), 1);
        // Taking away the parent's exit score and output 0's -10 leaves just the look-ahead added
        // on entry. The first link's -12000 is paid as 5000, 5000 and 2000, with the remainder
        // passing down the chain.
        got[i - 1] = chain[i].path.tokens[0]->score - chain[i - 1].path.tokens[2]->score + 10;
        // Move the token through to the exit state for the next link.
        chain[i].put(2, chain[i].path.tokens[0]->score);
    }
    EXPECT_EQ(got[0], -5000);
    EXPECT_EQ(got[1], -5000);
    EXPECT_EQ(got[2], -2000);
    EXPECT_EQ(got[3], 0);
}

TEST(TokenPass, WordEntryPenaltiesAndTaggedWordsInMode3) {
    RegisterDecoderPools();
    Flat flat;
    OBVSEQ obs;
    obs.SetScoreSource(&flat);
    // In mode 3 a tagged word gets an extra on top of the -600 word penalty, which varies with the
    // text before the colon: abc:_AT loses 1500, while abcdef:_AT gains 600 and ends at -10 - 600
    // + 600 = -10. An untagged word, or mode 0, has just the -600.
    struct Case {
        const char* word;
        int mode, penalty;
    } cases[] = {
        {"ab:_GW", 3, -600 - 1500}, {"abcdef:_AT", 3, -600 + 600}, {"abc:_AT", 3, -600 - 1500},
        {"abcdefghi:x", 3, -600 + 1500}, {"ab:x", 3, -600 - 1500},   {"ab", 3, -600},
        {"ab:_GW", 0, -600},
    };
    for (const Case& c : cases) {
        Hand parent, child;
        parent.put(2, 0);
        child.path.parent = &parent.path;
        child.path.word = reinterpret_cast<uintptr_t>(c.word);
        ASSERT_EQ(child.path.TokenPass(&obs, 1, -600, -100, c.mode), 1);
        EXPECT_EQ(child.path.tokens[0]->score, -10 + c.penalty) << c.word << " " << c.mode;
    }
    // Inside a word the phone penalty applies.
    Hand parent, child;
    parent.put(2, 0);
    child.path.parent = &parent.path;
    ASSERT_EQ(child.path.TokenPass(&obs, 1, -600, -100, 3), 1);
    EXPECT_EQ(child.path.tokens[0]->score, -110);
}

TEST(TokenPass, ActivityFollowsTokensUpTheChain) {
    RegisterDecoderPools();
    Hand grand, parent, child;
    parent.path.parent = &grand.path;
    child.path.parent = &parent.path;
    for (Hand* h : {&grand, &parent, &child}) h->path.active = 1;
    // Only the top path holds a token, yet child counts as active, since IsActive looks up through
    // the parents. Once that token is gone, one call on child clears the flags of both child and
    // parent.
    grand.put(0, 0);
    EXPECT_EQ(child.path.IsActive(), 1);
    grand.path.DeleteAllToken();
    EXPECT_EQ(child.path.IsActive(), 0);
    EXPECT_EQ(child.path.active, 0);
    EXPECT_EQ(parent.path.active, 0);
    child.put(1, 0);
    EXPECT_EQ(child.path.IsActive(), 0);  // a cleared flag stays cleared
}

}  // namespace
