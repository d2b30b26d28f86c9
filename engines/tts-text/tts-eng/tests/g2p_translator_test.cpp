#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "g2p_test_support.h"
#include "g2p_translator.h"

namespace {

using etts::G2P_DATA_HANDLE;
using etts::G2P_HANDLE;
using g2ptool::G2pModelSpec;

size_t g_block_bytes = 0;
void count_blocks(size_t bytes) { g_block_bytes += bytes; }

class G2pTranslator : public g2ptest::G2pMemory {
protected:
    void TearDown() override {
        for (G2P_HANDLE t : sessions_) etts::close_translater(t);
        mem_stack_set_block_observer(nullptr);
        G2pMemory::TearDown();
    }
    G2P_HANDLE session(const G2pModelSpec& spec) {
        G2P_DATA_HANDLE m = load_spec(spec);
        if (!m) return nullptr;
        G2P_HANDLE t = etts::create_translater(m);
        EXPECT_NE(nullptr, t);
        if (t) sessions_.push_back(t);
        return t;
    }
    // The phone string of word, or "<kept>" when the output was left as it was.
    static std::string phones(G2P_HANDLE t, const char* word, int size = etts::kG2pOutputSize) {
        std::vector<char> out(static_cast<size_t>(size) + 8, '\0');
        strcpy(out.data(), "<kept>");
        std::string w = word;
        etts::translater(t, &w[0], out.data(), size);
        return out.data();
    }
    std::vector<G2P_HANDLE> sessions_;
};

// Letters H E L O; multigrams H, E, LL, O; without end score the end step backs off.
G2pModelSpec hello_model(bool end_score = true) {
    G2pModelSpec s = g2ptool::tiny_english_model();
    if (!end_score) s.histories[0].probs.pop_back();
    return s;
}

TEST_F(G2pTranslator, WordsBecomePhoneStrings) {
    G2P_HANDLE t = session(hello_model());
    ASSERT_NE(nullptr, t);
    struct Case { const char* word; const char* want; } cases[] = {
        {"hello", "hh eh 1, l ow 0"},
        {"HeLLo", "hh eh 1, l ow 0"},  // letters are looked up upper-cased
        {"helo", "<kept>"},            // no multigram covers a lone L
        {"h-llo", "<kept>"},           // a letter without an id
        {"--", "<kept>"},
        {"", "<kept>"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, phones(t, c.word)) << c.word;
    EXPECT_EQ("<kept>", phones(nullptr, "hello"));
    EXPECT_GT(static_cast<etts::Translator*>(t->pTrans)->_stack_usage, 0u);
    // No end score in any history: the end step is scored by back-off and still ends.
    EXPECT_EQ("hh eh 1, l ow 0", phones(session(hello_model(false)), "hello"));
}

TEST_F(G2pTranslator, OutputMustFit) {
    G2P_HANDLE t = session(hello_model());
    ASSERT_NE(nullptr, t);
    EXPECT_EQ("hh eh 1, l ow 0", phones(t, "hello", 16));
    EXPECT_EQ("", phones(t, "hello", 15));
    EXPECT_EQ("", phones(t, "hello", 1));
}

// One letter A whose only multigram has the given phone texts as its right side.
G2pModelSpec one_unit(const std::vector<std::string>& texts) {
    G2pModelSpec s;
    s.letters = {"", "#", "A"};
    s.phones = {"", "#"};
    etts::Symbol id = 2;
    std::vector<uint8_t> right;
    for (const std::string& t : texts) {
        s.phones.push_back(t);
        right.push_back(id++);
    }
    s.multigrams = {{}, {{2}, right}};
    s.begin_token = 2;
    s.end_token = 3;
    s.histories = {{{}, 0, {{1, 1}, {3, 1}}}};
    return s;
}

TEST_F(G2pTranslator, StressDigitsAndBoundaries) {
    struct Case { std::vector<std::string> texts; const char* want; } cases[] = {
        {{"HH", "EH1", ".", "L"}, "hh eh 1, l "},  // no digit pending at the end: a trailing space
        {{".", "AA1"}, " aa 1"},                   // a boundary with nothing pending adds only a space
        {{"K", ".", "T"}, "k  t "},
        {{"EH1", "R0", "."}, "eh r 0, "},          // a later digit replaces the pending one
        {{"Ab1", "cD"}, "ab cd 1"},
        {{"sh", "7"}, "sh  7"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, phones(session(one_unit(c.texts)), "a")) << c.want;
}

// Letters T H; multigrams T, H, TH; unigram costs T 1, H 1, TH 3.
G2pModelSpec th_model(float h_after_t) {
    G2pModelSpec s;
    s.letters = {"", "#", "T", "H"};
    s.phones = {"", "#", "T", "HH", "TH"};
    s.multigrams = {{}, {{2}, {2}}, {{3}, {3}}, {{2, 3}, {4}}};
    s.begin_token = 4;
    s.end_token = 5;
    s.histories = {{{}, 0, {{1, 1}, {2, 1}, {3, 3}, {5, 0}}}, {{1}, 0, {{2, h_after_t}}}};
    return s;
}

TEST_F(G2pTranslator, SearchFindsTheCheapestCutting) {
    EXPECT_EQ("t hh ", phones(session(th_model(1)), "th"));
    EXPECT_EQ("th ", phones(session(th_model(5)), "th"));  // the history after T makes H dear
}

TEST_F(G2pTranslator, TiesGoToTheHigherIndex) {
    // Two multigrams with the left side A reach the same state.
    struct Case { float first, second; const char* want; } cases[] = {
        {1, 1, "y "},      // equal: the one offered first, the higher index
        {0.5f, 1, "x "},   // a smaller score wins
        {1, 0.5f, "y "},
    };
    for (const Case& c : cases) {
        G2pModelSpec s;
        s.letters = {"", "#", "A"};
        s.phones = {"", "#", "X", "Y"};
        s.multigrams = {{}, {{2}, {2}}, {{2}, {3}}};
        s.begin_token = 3;
        s.end_token = 4;
        s.histories = {{{}, 0, {{1, c.first}, {2, c.second}, {4, 1}}}};
        EXPECT_EQ(c.want, phones(session(s), "a")) << c.first << " " << c.second;
    }
}

TEST_F(G2pTranslator, ResultIsFramedBySentenceTokens) {
    G2pModelSpec spec = g2ptool::sample_english_model();
    G2P_HANDLE t = session(spec);
    ASSERT_NE(nullptr, t);
    auto* tr = static_cast<etts::Translator*>(t->pTrans);
    auto* letters = static_cast<etts::SymbolInventory*>(t->pLeftSym);
    auto* inv = static_cast<etts::MultigramInventory*>(t->pInv);
    etts::Sequence left;
    etts::iVector result;
    ASSERT_TRUE(left.Initial(16, 16, 1, MEM_COMMON));
    ASSERT_TRUE(result.Initial(16, 16, 4, MEM_COMMON));
    for (const char* w : {"thought", "knight", "station", "a", "quick", "zebra", "x'y"}) {
        std::string word = w;
        etts::parse(letters, &word[0], left);
        ASSERT_EQ(static_cast<int>(word.size()), left.GetSize());
        ASSERT_EQ(0, tr->translate(left, result)) << w;
        auto* r = static_cast<uint32_t*>(result.elements);
        int n = result.GetSize();
        ASSERT_GE(n, 4);
        EXPECT_EQ(spec.begin_token, r[0]);
        EXPECT_EQ(spec.begin_token, r[1]);
        EXPECT_EQ(spec.end_token, r[n - 1]);
        std::string spelled;  // the k chosen left sides spell the word again
        for (int i = 2; i < n - 1; ++i) {
            etts::Multigram m = inv->symbol(r[i])._left;
            for (int k = 0; k < m.length(); ++k) spelled += letters->symbol(m[k]);
        }
        std::string upper = word;
        for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(upper, spelled);
        EXPECT_TRUE(tr->_open.empty());  // nothing of the search survives it
        EXPECT_EQ(0, tr->_closed.get_size());
    }
    left.Free();
    result.Free();
}

TEST_F(G2pTranslator, NoStorageFailsCleanly) {
    G2P_DATA_HANDLE m = load_spec(hello_model());
    ASSERT_NE(nullptr, m);
    stack_->my_text_eng_init_mem_block_manage.b_active = false;
    EXPECT_EQ(nullptr, etts::create_translater(m));
    stack_->my_text_eng_init_mem_block_manage.b_active = true;
    EXPECT_EQ(nullptr, etts::create_translater(nullptr));
    G2P_HANDLE t = etts::create_translater(m);
    ASSERT_NE(nullptr, t);
    sessions_.push_back(t);
    etts::Sequence left;
    etts::iVector result;
    ASSERT_TRUE(left.Initial(16, 16, 1, MEM_COMMON));
    ASSERT_TRUE(result.Initial(16, 16, 4, MEM_COMMON));
    std::string word = "hello";
    etts::parse(static_cast<etts::SymbolInventory*>(t->pLeftSym), &word[0], left);
    stack_->my_mem_block_manage.b_active = false;
    EXPECT_EQ(-1, static_cast<etts::Translator*>(t->pTrans)->translate(left, result));
    EXPECT_EQ("<kept>", phones(t, "hello"));
    stack_->my_mem_block_manage.b_active = true;
    EXPECT_EQ("hh eh 1, l ow 0", phones(t, "hello"));
    etts::close_translater(nullptr);
}

// Bytes on the free lists of a pool.
uint64_t free_bytes(const tag_mem_block_manage& p) {
    uint64_t n = 0;
    for (int c = 0; c < kMemClassCnt; ++c)
        for (uint32_t i = 0; i < p.a_free_list[c].u_cur_free_list_cnt; ++i)
            n += static_cast<uint64_t>(p.a_free_list[c].p_free_list_element[i].u_element_length_val) *
                 p.a_mem_block_one[c].u_element_stride;
    return n;
}

TEST_F(G2pTranslator, SessionsAndWordsGiveTheirStorageBack) {
    G2P_DATA_HANDLE m = load_spec(g2ptool::sample_english_model());
    ASSERT_NE(nullptr, m);
    const char* words[] = {"thought", "station", "quickly", "ambiguous", "zz"};
    auto one_session = [&] {
        G2P_HANDLE t = etts::create_translater(m);
        ASSERT_NE(nullptr, t);
        for (const char* w : words) EXPECT_NE("<kept>", phones(t, w)) << w;
        etts::close_translater(t);
        mem_stack_release_mem_pool(MEM_COMMON, stack_);  // as after every sentence
    };
    one_session();
    mem_stack_set_block_observer(count_blocks);
    g_block_bytes = 0;
    uint64_t before = free_bytes(stack_->my_text_eng_init_mem_block_manage);
    for (int i = 0; i < 3; ++i) one_session();
    EXPECT_EQ(0u, g_block_bytes);
    EXPECT_EQ(before, free_bytes(stack_->my_text_eng_init_mem_block_manage));
}

}  // namespace
