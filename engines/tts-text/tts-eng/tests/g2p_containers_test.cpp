/*
 * Checks the ordering functions, sorted map, multimap and priority queue of the G2P code. The maps
 * hold untyped keys and values, so the key kind given to initial decides how keys compare, and the
 * tests cast back to the type they put in. The queue tests share one queue from their fixture. It
 * hands out the lowest score first but finds entries by state, so its record of where an entry
 * sits must follow the entry as the heap moves it.
 */
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "g2p_containers.h"
#include "g2p_test_support.h"

namespace {

using etts::Hyp;
using etts::IMapG2p;
using etts::IMultiMap;
using etts::LogProbability;
using etts::State;
using etts::TracedPriorityQueue;

class G2pContainers : public g2ptest::G2pMemory {};

TEST_F(G2pContainers, Comparators) {
    // One array holds all the nodes, because ordering addresses with < has a defined result only
    // inside the same array.
    etts::SequenceModel::Node nodes[3] = {};
    struct Case { State a, b; int want; } cases[] = {
        {{1, &nodes[2]}, {2, &nodes[0]}, -1},  // position first
        {{3, &nodes[0]}, {3, &nodes[1]}, -1},  // then place in the node array
        {{3, nullptr}, {3, &nodes[0]}, -1},    // the null history before every node
        {{3, &nodes[1]}, {3, &nodes[1]}, 0},
        {{0xFFFFFFFFu, nullptr}, {1, &nodes[2]}, 1},  // positions are unsigned
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.want, etts::statecmp(c.a, c.b));
        // Swapping the arguments must flip the sign, or a sorted container could not rely on the
        // order.
        EXPECT_EQ(-c.want, etts::statecmp(c.b, c.a));
    }
    etts::Symbol ab[] = {2, 3}, abc[] = {2, 3, 4}, high[] = {200};
    etts::Multigram m_ab(ab, ab + 2), m_abc(abc, abc + 3), m_high(high, high + 1);
    EXPECT_EQ(-1, etts::compare_multigram(m_ab, m_abc));  // a multigram before its extensions
    EXPECT_EQ(1, etts::multigram_cmp(&m_high, &m_abc));   // ids compare unsigned
    EXPECT_EQ(0, etts::multigram_cmp(&m_ab, &m_ab));
}

TEST_F(G2pContainers, MapKeepsOnePairPerKeyInOrder) {
    IMapG2p m;
    ASSERT_TRUE(m.initial(etts::kG2pKeyText, 0, 2, 2, MEM_COMMON));
    const char* keys[] = {"b", "\x80", "a", "ab", ""};
    for (const char* k : keys) EXPECT_TRUE(m.add(k, k, false)) << k;
    std::vector<std::string> order;
    for (int i = 0; i < m.get_size(); ++i) order.push_back(static_cast<char*>(m.get(i)->_key));
    EXPECT_EQ((std::vector<std::string>{"", "a", "ab", "b", "\x80"}), order);  // bytes compare unsigned

    EXPECT_FALSE(m.add("a", "kept?", false));
    EXPECT_STREQ("a", static_cast<char*>(m["a"]));
    EXPECT_FALSE(m.add("a", "covered", true));  // present: false, but the value is replaced
    EXPECT_STREQ("covered", static_cast<char*>(m["a"]));
    EXPECT_EQ(5, m.get_size());
    int idx = -1;
    // "aa" falls between "a" at 1 and "ab" at 2, so the failed search reports 2.
    EXPECT_FALSE(m.get_idx("aa", idx));
    EXPECT_EQ(2, idx);  // insertion position
    EXPECT_TRUE(m.erase("ab"));
    EXPECT_FALSE(m.erase("ab"));
    EXPECT_FALSE(m.exist("ab"));
    EXPECT_EQ(nullptr, m["zz"]);
    EXPECT_EQ(nullptr, m.get(9));
    m.free();
    // A freed map can still be searched: it holds nothing, so the insertion position is 0.
    EXPECT_FALSE(m.get_idx("a", idx));
    EXPECT_EQ(0, idx);

    IMapG2p ints;
    ASSERT_TRUE(ints.initial(etts::kG2pKeyInt, 1, 4, 4, MEM_COMMON));
    // Comparing these by subtraction would go wrong: 2147483647 - (-7) is 2147483654, which does
    // not fit an int32_t.
    int32_t values[] = {5, -7, 2147483647, -2147483647 - 1, 0};
    for (int32_t& v : values) EXPECT_TRUE(ints.add(&v, &v, false));
    std::vector<int32_t> got;
    for (int i = 0; i < ints.get_size(); ++i) got.push_back(*static_cast<int32_t*>(ints.get(i)->_key));
    EXPECT_EQ((std::vector<int32_t>{-2147483647 - 1, -7, 0, 5, 2147483647}), got);  // no overflow
    ints.free();
}

TEST_F(G2pContainers, MultimapListsNewestFirst) {
    IMultiMap mm;
    ASSERT_TRUE(mm.initial(etts::kG2pKeyMultigram, 1, 2, 2, MEM_COMMON));
    etts::Symbol x[] = {5}, y[] = {3, 4};
    etts::Multigram kx(x, x + 1), ky(y, y + 2);
    int32_t a = 1, b = 2, c = 3, d = 4;
    EXPECT_TRUE(mm.add(&kx, &a));
    EXPECT_TRUE(mm.add(&ky, &d));
    EXPECT_TRUE(mm.add(&kx, &b));
    EXPECT_TRUE(mm.add(&kx, &c));
    std::vector<int32_t> listed;
    for (etts::PAIR_NODE* n = mm.get(&kx); n; n = n->next) listed.push_back(*static_cast<int32_t*>(n->pair->_value));
    EXPECT_EQ((std::vector<int32_t>{3, 2, 1}), listed);
    EXPECT_EQ(4, mm.get_size());
    EXPECT_EQ(2, mm.key_count());
    // {3, 4} comes before {5} because 3 < 5 settles it at the first id, whatever the lengths. The
    // address is compared here, so the multimap holds the caller's own key, and kx and ky must
    // outlive it.
    EXPECT_EQ(&ky, mm.head(0)->pair->_key);  // sorted by key
    etts::Pair kept = mm.keep(etts::Pair{&ky, &d});
    ASSERT_NE(nullptr, kept._key);
    EXPECT_EQ(0, etts::multigram_cmp(kept._key, &ky));
    EXPECT_EQ(4, *static_cast<int32_t*>(kept._value));
    // Erasing a key drops its whole list: three of the four pairs go and the one for ky stays.
    EXPECT_TRUE(mm.erase(&kx));
    EXPECT_EQ(nullptr, mm.get(&kx));
    EXPECT_FALSE(mm.exist(&kx));
    EXPECT_EQ(1, mm.get_size());
    mm.free();
}

class OpenList : public G2pContainers {
protected:
    void SetUp() override {
        // The base fixture prepares the memory stack, so it runs before the queue is set up, and
        // TearDown goes the other way round.
        G2pContainers::SetUp();
        ASSERT_TRUE(q_.initial_open_table());
    }
    void TearDown() override {
        q_.clear();
        G2pContainers::TearDown();
    }
    // The history is null, so pos alone tells states apart. The tag ends up in q and shows which
    // of several similar entries is on top.
    Hyp hyp(uint32_t pos, float score, uint32_t tag = 0) { return Hyp(State{pos, nullptr}, LogProbability(score), tag, nullptr); }
    TracedPriorityQueue q_;
};

TEST_F(OpenList, PopsInScoreOrderAndTracksPositions) {
    std::mt19937 rng(7);
    std::vector<float> scores;
    for (uint32_t i = 0; i < 500; ++i) {
        // 500 entries share at most 50 scores, so ties are frequent, and whole numbers keep the
        // float comparison exact.
        float s = static_cast<float>(rng() % 50);
        scores.push_back(s);
        ASSERT_TRUE(q_.insert_or_relax(hyp(i, s)));
    }
    for (uint32_t i = 0; i < 500; ++i) ASSERT_TRUE(q_.contains(State{i, nullptr})) << i;
    std::sort(scores.begin(), scores.end());
    for (float want : scores) {
        ASSERT_FALSE(q_.empty());
        // The state is copied because pop removes the entry it is read from.
        State s = q_.top().state;
        EXPECT_EQ(want, q_.top().p.score());
        q_.pop();
        EXPECT_FALSE(q_.contains(s));  // its stale position is not taken for an entry
    }
    EXPECT_TRUE(q_.empty());
    EXPECT_EQ(1, q_.size());  // the placeholder
}

TEST_F(OpenList, RelaxOnlyWithAStrictlyBetterScore) {
    ASSERT_TRUE(q_.insert_or_relax(hyp(1, 5, 10)));
    ASSERT_TRUE(q_.insert_or_relax(hyp(2, 3, 20)));
    EXPECT_FALSE(q_.insert_or_relax(hyp(1, 5, 11)));  // equal: unchanged
    EXPECT_FALSE(q_.insert_or_relax(hyp(1, 6, 12)));
    EXPECT_EQ(20u, q_.top().q);
    EXPECT_TRUE(q_.insert_or_relax(hyp(1, 2, 13)));  // replaces the entry and rises
    EXPECT_EQ(13u, q_.top().q);
    EXPECT_EQ(3, q_.size());  // still one entry per state
    q_.pop();
    EXPECT_EQ(20u, q_.top().q);
    q_.pop();
    EXPECT_TRUE(q_.empty());  // popping the last item needs no sift
    EXPECT_FALSE(q_.contains(State{2, nullptr}));
    // Score 9 is worse than the 3 this state had before, but the popped entry no longer counts.
    ASSERT_TRUE(q_.insert_or_relax(hyp(2, 9, 21)));  // a popped state enters again
    EXPECT_TRUE(q_.contains(State{2, nullptr}));
    EXPECT_EQ(21u, q_.top().q);
}

TEST_F(OpenList, EqualScoresFavourTheLaterInsert) {
    // Read from the top, the binary heap holds 6, 3, 5, 0, 2, 1, 4 after these inserts, so tag 4
    // is the last item when 6 is popped.
    for (uint32_t i = 0; i < 7; ++i) ASSERT_TRUE(q_.insert(hyp(i, 1, i)));
    EXPECT_EQ(6u, q_.top().q);  // rose above every equal ancestor
    q_.pop();
    // The last item moves to the top and stays above its equal children.
    EXPECT_EQ(4u, q_.top().q);
    q_.reset();
    EXPECT_TRUE(q_.empty());
    EXPECT_FALSE(q_.contains(State{3, nullptr}));
}

}  // namespace
