/*
 * Writes small G2P models with the project's writer, loads them through the engine's loader and
 * checks the result. A G2pModelSpec describes the model, build_tree turns its histories into node
 * and probability records, and build_g2p_model makes the member bytes from both. The fixture's
 * load packs those bytes into an archive and keeps the handle until teardown, so a test may load
 * several models. Valid models are checked for contents, scores and history steps; damaged ones,
 * and loads without storage, must fail without writing the handle.
 */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "g2p_test_support.h"

namespace {

using etts::G2P_DATA_HANDLE;
using etts::MultigramInventory;
using etts::SequenceModel;
using etts::SymbolInventory;
using g2ptool::G2pModelSpec;
using g2ptool::TreeRecords;

class G2pModel : public g2ptest::G2pMemory {};

// These four helpers give the handle's parts their types back. The casts are unchecked, so each
// must name the type the loader stored in that field.
SymbolInventory* letters(G2P_DATA_HANDLE h) { return static_cast<SymbolInventory*>(h->pLeftSym); }
SymbolInventory* phones(G2P_DATA_HANDLE h) { return static_cast<SymbolInventory*>(h->pRightSym); }
MultigramInventory* inventory(G2P_DATA_HANDLE h) { return static_cast<MultigramInventory*>(h->pInv); }
SequenceModel* model(G2P_DATA_HANDLE h) { return static_cast<SequenceModel*>(h->pModel); }

// Letters H E L O; multigrams H, E, LL, O.
G2pModelSpec tiny() { return g2ptool::tiny_english_model(); }

TEST_F(G2pModel, ReadsWhatTheWriterWrote) {
    G2pModelSpec spec = g2ptool::sample_english_model();
    spec.M = 4242;
    TreeRecords tree = g2ptool::build_tree(spec);
    G2P_DATA_HANDLE h = nullptr;
    ASSERT_EQ(0, load(g2ptool::build_g2p_model(spec, tree), &h));
    EXPECT_EQ(4242, h->M);
    const std::vector<std::string>* texts[] = {&spec.letters, &spec.phones};
    SymbolInventory* invs[] = {letters(h), phones(h)};
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(static_cast<int>(texts[k]->size()), invs[k]->count());
        for (size_t i = 0; i < texts[k]->size(); ++i) EXPECT_STREQ((*texts[k])[i].c_str(), invs[k]->symbol(static_cast<int>(i)));
    }
    // The size leaves out entry 0, so it is also the highest usable index. With no entries at all
    // it becomes -1.
    ASSERT_EQ(static_cast<int>(spec.multigrams.size()) - 1, inventory(h)->size());
    for (size_t i = 0; i < spec.multigrams.size(); ++i) {
        etts::JointMultigram jm = inventory(h)->symbol(static_cast<uint32_t>(i));
        const std::vector<uint8_t>* sides[] = {&spec.multigrams[i].left, &spec.multigrams[i].right};
        const etts::Multigram* got[] = {&jm._left, &jm._right};
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(static_cast<int>(sides[k]->size()), got[k]->length()) << i;
            // All four slots are read, also those past the length, which must give 0: a side {2,
            // 3} reads as 2, 3, 0, 0.
            for (int j = 0; j < 4; ++j) EXPECT_EQ(j < got[k]->length() ? (*sides[k])[j] : 0, (*got[k])[j]);
        }
    }
    SequenceModel* sm = model(h);
    EXPECT_EQ(spec.begin_token, sm->init());
    EXPECT_EQ(spec.end_token, sm->term());
    ASSERT_EQ(static_cast<int>(tree.nodes.size()), sm->node_count());
    // The records link by index and the loaded nodes by pointer, so the expected links are these
    // two array starts plus the index from the record.
    const SequenceModel::Node* base = sm->node(0);
    const SequenceModel::WordProbability* probs = base->probabilities_begin();
    for (size_t i = 0; i < tree.nodes.size(); ++i) {
        const SequenceModel::Node* n = sm->node(static_cast<int>(i));
        const g2ptool::NodeRecord& r = tree.nodes[i];
        EXPECT_EQ(r.token, n->token());
        EXPECT_EQ(r.back_off, n->back_off_weight().score());
        EXPECT_EQ(r.depth, n->depth());
        // The root gets a null parent, whatever index its record carries. Code that climbs towards
        // shorter histories stops there.
        EXPECT_EQ(i == 0 ? nullptr : base + r.parent, n->parent());
        EXPECT_EQ(base + r.first_child, n->children_begin());
        EXPECT_EQ(probs + r.first_prob, n->probabilities_begin());
    }
    // The offline writer lays the arrays out again exactly as they were read.
    std::string path = dir_.file("tree.bin");
    FILE* fp = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, fp);
    EXPECT_EQ(0, SequenceModel::Internal::offline_new_data_compress(&sm->_internal._nodes, &sm->_internal._word_probabilities, fp));
    // Closing flushes the buffered output, which must happen before the file is read back.
    fclose(fp);
    EXPECT_EQ(g2ptool::tree_records(tree), zltest::read_file(path));
}

TEST_F(G2pModel, SymbolInventoryEdges) {
    G2pModelSpec spec = tiny();
    // "HX" at 2 and "H" at 6 both start with H, while entries 0 and 1 are the reserved ones.
    spec.letters = {"", "#", "HX", "E", "L", "O", "H"};
    G2P_DATA_HANDLE h = load_spec(spec);
    ASSERT_NE(nullptr, h);
    SymbolInventory* l = letters(h);
    EXPECT_EQ(7, l->count());  // one entry per terminated string
    EXPECT_STREQ("", l->symbol(0));
    struct Case { char c; int id; } cases[] = {
        {'H', 2},   // the first character of a longer text matches, and the first match wins
        {'O', 5},
        {'#', -1},  // held only by a reserved entry
        {'\0', -1}, {'Z', -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.id, l->index(c.c)) << c.c;
    EXPECT_EQ(nullptr, l->symbol(7));
    EXPECT_EQ(nullptr, l->symbol(-1));

    // Empty blocks: no symbols, no multigrams.
    G2pModelSpec empty = tiny();
    empty.letters.clear();
    empty.phones.clear();
    empty.multigrams.clear();
    h = load_spec(empty);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(0, letters(h)->count());
    EXPECT_EQ(-1, letters(h)->index('H'));
    // Zero entries minus the uncounted entry 0 gives -1, so the size has to be handled as a signed
    // number.
    EXPECT_EQ(-1, inventory(h)->size());
    etts::JointMultigram none = inventory(h)->symbol(0);
    EXPECT_EQ(0, none._left.length());
}

TEST_F(G2pModel, MultigramSides) {
    G2pModelSpec spec = tiny();
    spec.multigrams = {{}};
    G2P_DATA_HANDLE h = load_spec(spec);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(0, inventory(h)->size());  // entry 0 alone is not usable
    etts::JointMultigram e = inventory(h)->symbol(0);
    // The OR is 0 only when the left and the right id are both 0.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0, e._left[i] | e._right[i]);

    spec.multigrams = {{}, {{2, 3, 4, 5}, {2}}, {{2, 0, 3}, {}}};
    h = load_spec(spec);
    ASSERT_NE(nullptr, h);
    // Four ids fill the side with no room for a closing 0, so the length has to stop at the limit
    // by itself.
    EXPECT_EQ(4, inventory(h)->symbol(1)._left.length());
    EXPECT_EQ(1, inventory(h)->symbol(2)._left.length());  // id 0 ends a side
    EXPECT_EQ(0, inventory(h)->symbol(2)._right.length());
}

TEST_F(G2pModel, TokensWidenWithSignAndHighNibblesAreIgnored) {
    G2pModelSpec spec = tiny();
    spec.histories = {{{}, 0, {{2, 1}, {0xFFFF, 2}}}, {{0xFFFF}, 0.5f, {{0xFFFF, 3}}}, {{7}, 0.25f, {}}};
    TreeRecords tree = g2ptool::build_tree(spec);
    // Fills the high nibbles in every record. The checks below expect the same tree as without
    // them.
    for (g2ptool::NodeRecord& n : tree.nodes) n.child_high = n.prob_high = 0xF;
    G2P_DATA_HANDLE h = nullptr;
    ASSERT_EQ(0, load(g2ptool::build_g2p_model(spec, tree), &h));
    const SequenceModel::Node* root = model(h)->node(0);
    ASSERT_EQ(2, root->children_end() - root->children_begin());
    // The 16-bit 0xFFFF is read as -1 and widened to 0xFFFFFFFF, so a search for plain 0xFFFF
    // finds nothing.
    EXPECT_EQ(nullptr, root->find_child(0xFFFF));
    const SequenceModel::Node* c = root->find_child(0xFFFFFFFFu);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(0xFFFFFFFFu, c->token());
    ASSERT_NE(nullptr, root->find_word_probability(0xFFFFFFFFu));
    EXPECT_EQ(2.0f, root->find_word_probability(0xFFFFFFFFu)->probability().score());
    EXPECT_EQ(3.0f, model(h)->probability(0xFFFFFFFFu, c).score());
    EXPECT_EQ(c - 1, root->find_child(7));  // 7 sorts before the widened token
}

// Root: 1 costs 1, 2 costs 2, back-off 0.5. Histories (most recent first) {3}: 2 costs 0.75,
// back-off 0.25; {3,4}: back-off 0.125; {3,4,5}: back-off 0.0625; {4}: back-off 1; {6} holds
// the begin token's child.
G2pModelSpec back_off_model() {
    G2pModelSpec s = tiny();
    // The begin token is one that has a child under the root, which HistoriesAdvance needs for its
    // initial history.
    s.begin_token = 6;
    // The weights are all multiples of 1/16, so their sums are exact in float and the tests can
    // compare them with EXPECT_EQ.
    s.histories = {{{}, 0.5f, {{1, 1}, {2, 2}}},
                   {{3}, 0.25f, {{2, 0.75f}}},
                   {{3, 4}, 0.125f, {}},
                   {{3, 4, 5}, 0.0625f, {}},
                   {{4}, 1, {}},
                   {{6}, 0, {}}};
    return s;
}

TEST_F(G2pModel, BackOffScores) {
    G2P_DATA_HANDLE h = load_spec(back_off_model());
    ASSERT_NE(nullptr, h);
    SequenceModel* sm = model(h);
    etts::iVector hist;
    ASSERT_TRUE(hist.Initial(8, 8, sizeof(etts::Token), MEM_COMMON));
    // The vector runs from oldest to newest while the tree is descended from newest to oldest, so
    // 5, 4, 3 leads to the node {3,4,5}.
    for (etts::Token t : {5u, 4u, 3u}) hist.Add(&t);  // most recent last
    SequenceModel::History h345 = sm->_root->find_child(3)->find_child(4)->find_child(5);
    ASSERT_NE(nullptr, h345);
    EXPECT_EQ(3, sm->history_length(h345));
    // Shortening drops the oldest token, which is the last step of the descent, and so gives the
    // parent node.
    EXPECT_EQ(sm->_root->find_child(3)->find_child(4), sm->shortened(h345));
    // A score adds the back-off of each history that lacks the token until one holds it. For token
    // 1 that is 0.0625 + 0.125 + 0.25, then 1 from the root, or 1.4375. Token 2 is found at {3}
    // and stops there with 0.9375. A null history scores 0.
    struct Case { etts::Token w; SequenceModel::History h; float want; } cases[] = {
        {1, h345, 0.0625f + 0.125f + 0.25f + 1},  // held only by the root
        {2, h345, 0.0625f + 0.125f + 0.75f},
        {9, h345, 0.0625f + 0.125f + 0.25f + 0.5f},  // held by nobody: every back-off
        {2, sm->_root, 2},
        {9, sm->_root, 0.5f},
        {1, nullptr, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, sm->probability(c.w, c.h).score()) << c.w;
    EXPECT_EQ(cases[0].want, sm->probability(1, hist).score());
    hist.Reset();
    // {3} has no child 9, so the descent ends at {3}. The unmatched older token costs nothing: the
    // score is the back-off 0.25 plus 1 from the root.
    for (etts::Token t : {9u, 3u}) hist.Add(&t);  // descends as far as the tree allows
    EXPECT_EQ(0.25f + 1, sm->probability(1, hist).score());
    hist.Free();
}

TEST_F(G2pModel, HistoriesAdvance) {
    G2P_DATA_HANDLE h = load_spec(back_off_model());
    ASSERT_NE(nullptr, h);
    SequenceModel* sm = model(h);
    const SequenceModel::Node* root = sm->_root;
    etts::Token scratch[128];
    // The new token goes in front of the old history, and the result is the longest such history
    // in the tree. {4} advanced by 3 gives {3,4}. A token without a child under the root leads
    // back to the root.
    struct Case { SequenceModel::History old; etts::Token w; SequenceModel::History want; } cases[] = {
        {root, 3, root->find_child(3)},
        {root, 9, root},
        {root->find_child(4), 3, root->find_child(3)->find_child(4)},
        {root->find_child(3)->find_child(4), 3, root->find_child(3)},  // {3,3} is not held
        {root->find_child(4), 9, root},
        {nullptr, 3, nullptr},
    };
    for (const Case& c : cases) {
        // The scratch buffer is cleared so that no case can lean on tokens left by the one before.
        memset(scratch, 0, sizeof scratch);
        EXPECT_EQ(c.want, sm->advanced(c.old, c.w, scratch)) << c.w;
    }
    EXPECT_EQ(root->find_child(6), sm->initial());
    // The initial history follows the begin token set here: 8 has no child under the root, unlike
    // 6.
    sm->set_init_and_term(8, 6);
    EXPECT_EQ(root, sm->initial());  // no child for the begin token
    etts::Token run[] = {1, 2, 3, 4};
    SequenceModel::reverse_history(run, run + 4);
    EXPECT_EQ(4u, run[0]);
    EXPECT_EQ(1u, run[3]);
}

TEST_F(G2pModel, DumpListsTheTree) {
    G2pModelSpec spec = tiny();
    spec.histories = {{{}, 0.5f, {{1, 1}}}, {{2}, 0.25f, {{3, 2}}}, {{2, 4}, 0.125f, {}}};
    G2P_DATA_HANDLE h = load_spec(spec);
    ASSERT_NE(nullptr, h);
    std::string path = dir_.file("dump.bin");
    model(h)->dump(path.c_str());
    auto u16 = [](uint32_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
    // Casting to char in u16 keeps just the low 16 bits of v, so the two halves join in
    // little-endian order on any host.
    auto u32 = [&](uint32_t v) { return u16(v) + u16(v >> 16); };
    auto f32 = [&](float f) {
        uint32_t u;
        memcpy(&u, &f, 4);
        return u32(u);
    };
    // The header holds the begin token, the end token and the number of nodes plus probabilities,
    // here 3 + 2.
    std::string want = u32(5) + u32(6) + u32(3 + 2);
    // A node is listed as its depth in one byte, its history, its token and score pairs, then
    // token 0 with the back-off. The root has depth 0 and so no history tokens.
    want += std::string(1, '\0') + u16(1) + f32(1) + u16(0) + f32(0.5f);
    want += std::string(1, '\1') + u16(2) + u16(3) + f32(2) + u16(0) + f32(0.25f);
    want += std::string(1, '\2') + u16(4) + u16(2) + u16(0) + f32(0.125f);  // oldest token first
    EXPECT_EQ(want, zltest::read_file(path));

    spec.histories = {{{}, 0.5f, {{1, 1}}}, {{0xFFFF}, 0.25f, {}}};  // a token above 65534 ends the listing
    h = load_spec(spec);
    ASSERT_NE(nullptr, h);
    model(h)->dump(path.c_str());
    // The header still counts both nodes and the one probability. The second node gets as far as
    // its depth byte before its token stops the listing.
    EXPECT_EQ(u32(5) + u32(6) + u32(3) + std::string(1, '\0') + u16(1) + f32(1) + u16(0) + f32(0.5f) +
                  std::string(1, '\1'),
              zltest::read_file(path));
    model(h)->dump(dir_.file("no/such/folder").c_str());  // nothing happens
}

TEST_F(G2pModel, MissingMemberGives12) {
    std::string path = dir_.file("text.dat");
    // The archive is valid but holds another member, so the failure comes from the missing name
    // and not from an unreadable file.
    zltest::write_file(path, ettstool::build_archive({{"EngLexicon.dat", "x", false}}));
    etts::tts_handle = fopen(path.c_str(), "rb");
    etts::tts_handle_offset = 0;
    etts::tts_handle_len = 0;
    etts::THANDLE h = nullptr;
    EXPECT_EQ(12, etts::load_g2p_model("null:EnG2p.dat", &h));
    EXPECT_EQ(nullptr, h);
    fclose(etts::tts_handle);
    etts::tts_handle = nullptr;
    EXPECT_EQ(12, etts::load_g2p_model("null:EnG2p.dat", &h));  // no open text file
    EXPECT_EQ(0, etts::close_g2p_model(nullptr));
}

// Builds the tiny model with one change to its description or its records.
std::string tiny_with(const std::function<void(G2pModelSpec&, TreeRecords&)>& edit) {
    G2pModelSpec spec = tiny();
    TreeRecords tree = g2ptool::build_tree(spec);
    // The edit runs after the tree is built, so changing the histories in the spec here would
    // leave the records as they were. Damage to nodes or probabilities has to go through the
    // records.
    edit(spec, tree);
    return g2ptool::build_g2p_model(spec, tree);
}

std::string u32le(uint32_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)}; }

TEST_F(G2pModel, DefectiveMembersAreRefused) {
    std::string good = g2ptool::build_g2p_model(tiny());
    ASSERT_EQ(0, load(good));
    // Every proper prefix is tried, from the empty member to the one lacking its last byte, so a
    // cut inside any field is covered.
    for (size_t n = 0; n < good.size(); ++n) EXPECT_EQ(-1, load(good.substr(0, n))) << "cut at " << n;

    // Six zero bytes stand before the letter block in the tiny model. Splitting good into head,
    // sym and rest lets a case replace the length in the first four bytes of sym.
    const std::string head = std::string(4, '\0') + std::string(2, '\0');
    std::string sym = g2ptool::symbol_block(tiny().letters);
    std::string rest = good.substr(head.size() + sym.size());
    // The tree records are the tail of the member and start with the node count, so cutting off
    // this many bytes makes room for another count.
    size_t records = g2ptool::tree_records(g2ptool::build_tree(tiny())).size();
    // Each case breaks one rule of the format: sides of at most four known ids, terminated texts
    // within the member, parents stored before their children, and runs that start in order and
    // stay inside their arrays.
    struct Case { const char* what; std::string member; } cases[] = {
        {"side of five ids", tiny_with([](G2pModelSpec& s, TreeRecords&) { s.multigrams[1].left = {2, 2, 2, 2, 2}; })},
        {"letter id outside", tiny_with([](G2pModelSpec& s, TreeRecords&) { s.multigrams[2].left = {6}; })},
        {"phone id outside", tiny_with([](G2pModelSpec& s, TreeRecords&) { s.multigrams[2].right = {3, 7}; })},
        {"phone text of 64 bytes", tiny_with([](G2pModelSpec& s, TreeRecords&) { s.phones[5] = std::string(64, 'L'); })},
        {"no nodes", tiny_with([](G2pModelSpec&, TreeRecords& t) { t.nodes.clear(); t.probs.clear(); })},
        {"parent after its child", tiny_with([](G2pModelSpec&, TreeRecords& t) { t.nodes[1].parent = 1; })},
        {"child run past the nodes", tiny_with([](G2pModelSpec&, TreeRecords& t) { t.nodes[1].first_child = 3; })},
        {"probability run past the end", tiny_with([](G2pModelSpec&, TreeRecords& t) { t.nodes[1].first_prob = 7; })},
        {"child runs out of order", tiny_with([](G2pModelSpec&, TreeRecords& t) { t.nodes[0].first_child = 2; t.nodes[1].first_child = 1; })},
        {"probability runs out of order", tiny_with([](G2pModelSpec&, TreeRecords& t) { t.nodes[0].first_prob = 5; t.nodes[1].first_prob = 4; })},
        {"unterminated text", head + u32le(3) + "HEL" + rest},
        {"text block past the member", head + u32le(static_cast<uint32_t>(good.size())) + sym.substr(4) + rest},
        {"implausible text block", head + u32le(0x7FFFFFFF) + sym.substr(4) + rest},
        {"node count past the member", good.substr(0, good.size() - records) + u32le(0x000FFFFF) + u32le(6)},
        {"implausible node count", good.substr(0, good.size() - records) + u32le(0x00100000) + u32le(6)},
    };
    for (const Case& c : cases) EXPECT_EQ(-1, load(c.member)) << c.what;
    // With 64 bytes refused above and 63 accepted here, the limit for a phone text is pinned from
    // both sides.
    EXPECT_EQ(0, load(tiny_with([](G2pModelSpec& s, TreeRecords&) { s.phones[5] = std::string(63, 'L'); })));
}

TEST_F(G2pModel, NoStorageLeavesNothing) {
    std::string member = g2ptool::build_g2p_model(g2ptool::sample_english_model());
    // The two pools are switched off one at a time, so the load fails once for each. The last
    // load, with both back on, shows that the failures left the pools usable.
    stack_->my_text_eng_init_mem_block_manage.b_active = false;
    EXPECT_EQ(-1, load(member));
    stack_->my_text_eng_init_mem_block_manage.b_active = true;
    stack_->my_mem_block_manage.b_active = false;  // reading buffers
    EXPECT_EQ(-1, load(member));
    stack_->my_mem_block_manage.b_active = true;
    EXPECT_EQ(0, load(member));
}

}  // namespace
