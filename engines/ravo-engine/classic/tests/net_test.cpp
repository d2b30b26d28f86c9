/*
 * Tests how words become sequences of context-dependent models, how those form trees called slots,
 * and how one slot's word ends are linked to another's word starts. A phrase runs through
 * NET::ParsePronPhrase into Pron records, Slot::AddPron merges them into the tree, MarkTail closes
 * it, and GetSlotLink then joins tails to heads. The trees draw on a shared memory pool, so its
 * node type has to be registered before a slot is built. The language-model tests reach the same
 * structures through ReadLM and BuildSlot.
 */
#include "net.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ravo_log.h"
#include "res_container.h"
#include "resource_packer.h"
#include "temp_dir.h"
#include "fake_map.h"
#include "tests/engine_log.h"

namespace {

using namespace classic_test;

// "\xe4\xb8\x80".. are three-byte characters; each is one word of the dictionary.
#define W1 "\xe4\xb8\x80"
#define W2 "\xe4\xb8\x81"
#define W3 "\xe4\xb8\x82"
#define W4 "\xe4\xb8\x83"
#define W5 "\xe4\xb8\x84"
#define W6 "\xe4\xb8\x85"
// The words are chosen for what they share: W1 and W2 begin with a b c, W3 and W4 end with b c d.
// W5 needs a phone without a model and W6 has a single phone, so neither yields a sequence.
const char* kDict =
    "<unk> sil\n"
    "sil sil\n"
    W1 " a b c d\n"
    W2 " a b c e\n"
    W3 " f b c d\n"
    W4 " g b c d\n"
    W5 " a h\n"
    W6 " e\n";

class Net : public ::testing::Test {
protected:
    void SetUp() override {
        // The pool is shared by the whole process, and the trees take their nodes from it, so this
        // comes before any slot is made.
        mem.AddMemChuckType(NODE_MEM, 1024);
        std::string section;
        ASSERT_TRUE(ravo_tools::dict_section(kDict, kPhones, &section));
        zltest::write_file(dir.file("d.bin"), section);
        ASSERT_EQ(dict.Read(dir.file("d.bin").c_str()), 1);
        net.SetHMMSet(&map, &dict, &user);
    }
    void TearDown() override {
        // The net holds pointers to the dictionary and the user data, so it is freed before them.
        net.Free();
        user.Free();
        dict.Free();
    }
    // A grammar-style slot from phrases.
    Slot* slot(const std::string& name, const std::vector<std::string>& phrases) {
        Slot* s = new Slot();
        s->name = name;
        for (const std::string& p : phrases) {
            char* stored = net.phrases.AddPhrase(p.c_str());
            int n = 0;
            // Each call fills prons from the start and sets n anew. A phrase without a usable
            // pronunciation gives n = 0 and adds nothing to the tree.
            net.ParsePronPhrase(stored, prons, kPronRecords, n, &map, nullptr, 0);
            if (n > 0) s->AddPron(prons, n, &dict);
        }
        // Comes after the last AddPron, because the tails can be numbered once the words are all
        // in.
        EXPECT_NE(s->MarkTail(), nullptr);
        // From here the slot can be found by name and is released through the net, so tests do not
        // delete it.
        net.slots.push_back(s);
        return s;
    }
    zltest::TempDir dir;
    FakeMap map;
    PRONDICT dict;
    USER user;
    NET net;
    Pron prons[kPronRecords];
};

TEST_F(Net, WordsBecomeModelSequences) {
    int n = 0;
    net.ParsePronPhrase(W1, prons, kPronRecords, n, &map, nullptr, 0);
    ASSERT_EQ(n, 1);
    ASSERT_EQ(prons[0].n, 4);
    // In mode 0 the two edge entries are packed contexts with WILD on the outer side, left open
    // until the neighbouring word is known. The inner entries are already models of the map.
    EXPECT_EQ(prons[0].models[0], PhoneEncoding::Index(WILD, A, B));
    EXPECT_EQ(prons[0].models[3], PhoneEncoding::Index(C, D, WILD));
    uint8_t l, c, r;
    ASSERT_TRUE(map.GetPhones(prons[0].models[1], &l, &c, &r));
    EXPECT_EQ(std::make_tuple(l, c, r), std::make_tuple(A, B, C));
    // Silence contexts at both ends in mode 2.
    net.ParsePronPhrase(W1, prons, kPronRecords, n, &map, nullptr, 2);
    ASSERT_EQ(n, 1);
    ASSERT_TRUE(map.GetPhones(prons[0].models[0], &l, &c, &r));
    EXPECT_EQ(std::make_tuple(l, c, r), std::make_tuple(SIL, A, B));
    // The silence word is one record of one model.
    net.ParsePronPhrase("sil:tail", prons, kPronRecords, n, &map, nullptr, 0);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(prons[0].n, 1);
    EXPECT_EQ(prons[0].models[0], map.GetModel(0, SIL, 0, 0));
    SetLogLevel(1);
    struct Case {
        const char* word;
        bool reported;
    } cases[] = {{W5, false}, {W6, false}, {"<s>", false}, {"zz", true}};
    for (const Case& k : cases) {
        testing::internal::CaptureStdout();
        net.ParsePronPhrase(k.word, prons, kPronRecords, n, &map, nullptr, 0);
        std::string out = testing::internal::GetCapturedStdout();
        // All four words give no sequence, but just the last one is reported as missing.
        EXPECT_EQ(n, 0) << k.word;  // no model for h; a single phone; unknown words
        EXPECT_EQ(out.find("can't find the pron") != std::string::npos, k.reported) << out;
    }
    SetLogLevel(0);
    // The list begins with a dummy head, so the first word is head.next. zz is the single entry,
    // which shows that the unreported words were not added.
    ASSERT_EQ(user.m_nonPron.nNum, 1);
    EXPECT_STREQ(static_cast<char*>(user.m_nonPron.head.next->pData), "zz");
}

TEST_F(Net, TreesSharePrefixesAndSuffixes) {
    SetLogLevel(1);
    testing::internal::CaptureStdout();
    Slot* s = slot("digits_CORE", {W1, W2});
    std::string out = testing::internal::GetCapturedStdout();
    SetLogLevel(0);
    EXPECT_NE(out.find("slot digits_CORE: nPhrase: 2; nWord: 2;nPhTri: 8; nHead: 1; nTail: 2; nNode: 8"), std::string::npos) << out;
    // Two root nodes, one shared head, one shared second model, two third models and two tails
    // make the 8 in the message; the two markers bring it to 10.
    EXPECT_EQ(s->nNode, 10);  // with the two word-end markers
    EXPECT_TRUE(s->core);
    EXPECT_FALSE(s->garbage);
    // One head for both words; below it the shared second model, then two word nodes.
    LexiNode* head = s->root->child;
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->sibling, nullptr);
    LexiNode* second = head->child;
    // The link stays 0 as long as more than one word can follow. The third model depends on the
    // fourth phone, d or e, so that is where the word is settled.
    EXPECT_EQ(second->link, 0u);
    LexiNode* w1 = second->child;
    LexiNode* w2 = w1->sibling;
    ASSERT_NE(w2, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(w1->link), W1);
    EXPECT_STREQ(reinterpret_cast<const char*>(w2->link), W2);
    // Word-end markers carry the tail numbers.
    EXPECT_EQ(w1->child->child->model, 0u);
    EXPECT_EQ(w2->child->child->model, 1u);
    EXPECT_EQ(s->Heads()[0], head);

    Slot* t = slot("ends", {W3, W4});
    EXPECT_EQ(t->nHead, 2);
    EXPECT_EQ(t->nTail, 1);
    // Both word nodes lead into one shared suffix node and tail.
    LexiNode* a = t->root->child->child;
    LexiNode* b = t->root->child->sibling->child;
    EXPECT_EQ(a->child, b->child);
    // Two root nodes, two heads, two second models, the shared third model and tail, and one
    // word-end marker.
    EXPECT_EQ(t->nNode, 2 + 2 + 2 + 2 + 1);
}

TEST_F(Net, LinksBetweenSlots) {
    EngineLogOn log_on;  // the engine's lines are read below
    Slot* s = slot("x", {W1, W2});
    Slot* t = slot("y", {W3, W4});
    // With no target slot each tail gets a link with the single entry kNoHead. The last argument
    // asks for the link to be built; with false it is just looked up.
    SlotLink* end = net.GetSlotLink(s, nullptr, true);
    ASSERT_NE(end, nullptr);
    ASSERT_EQ(end->links.size(), 2u);
    for (const LINK& l : end->links) {
        ASSERT_EQ(l.map.size(), 1u);
        EXPECT_EQ(l.map[0], kNoHead);
        EXPECT_EQ(l.headModels[0], 0u);
    }
    SlotLink* st = net.GetSlotLink(nullptr, t, true);
    ASSERT_NE(st, nullptr);
    // With no source slot there is one link, and it leads to both heads of the target.
    ASSERT_EQ(st->links.size(), 1u);
    EXPECT_EQ(st->links[0].map.size(), 2u);
    SlotLink* xy = net.GetSlotLink(s, t, true);
    ASSERT_NE(xy, nullptr);
    EXPECT_EQ(net.GetSlotLink(s, t, false), xy);
    // Links have a direction, so building x to y does not create y to x.
    EXPECT_EQ(net.GetSlotLink(t, s, false), nullptr);
    const uint8_t tail_centre[2] = {D, E};  // tails of W1 and W2, in tail-number order
    for (size_t k = 0; k < xy->links.size(); ++k) {
        const LINK& l = xy->links[k];
        EXPECT_EQ(l.map.size(), 2u);
        for (const LinkRec& h : l.heads) EXPECT_EQ(h.score, kNoScore);  // no language model in the target
        uint8_t a, b, c;
        // Once both sides are known the open contexts are filled: the head takes the centre phone
        // of the tail as its left context, D for W1 and E for W2.
        ASSERT_TRUE(map.GetPhones(l.headModels[0], &a, &b, &c));
        EXPECT_EQ(a, tail_centre[k]);  // the tail's centre phone is the head's left context
        ASSERT_TRUE(map.GetPhones(l.tailModels[0], &a, &b, &c));
        EXPECT_EQ(b, tail_centre[k]);
    }
    // Set by hand to stand for a link in use, which makes FreeSlot refuse with 0.
    s->nLink = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(net.FreeSlot("x"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ravo_line("failure, there are some links to the slot\n"));
    s->nLink = 0;
    EXPECT_EQ(net.FreeSlot("x"), 1);
    EXPECT_EQ(net.GetSlotNode("x"), nullptr);
    EXPECT_EQ(net.GetSlotLink(s, t, false), nullptr);
    // Freeing a name that is no longer there also counts as success.
    EXPECT_EQ(net.FreeSlot("x"), 1);
    EXPECT_NE(net.GetSlotTree("y"), nullptr);
}

TEST_F(Net, SlotsAfterTheEnginePoolWasFreed) {
    // Freeing the engine empties the pool's types (mem.Free()); an engine made again in the same
    // process builds its lexicon trees and links from the same pool once more.
    Slot* first = slot("a", {W1, W2});
    ASSERT_NE(first->root, nullptr);
    EXPECT_EQ(net.FreeSlot("a"), 1);
    // The net is emptied first, because its trees live in the pool that is freed next.
    net.Free();
    mem.Free();
    mem.AddMemChuckType(NODE_MEM, 1024);
    net.SetHMMSet(&map, &dict, &user);
    Slot* s = slot("x", {W1, W2});
    Slot* t = slot("y", {W3, W4});
    ASSERT_NE(s->root, nullptr);
    ASSERT_NE(t->root, nullptr);
    SlotLink* xy = net.GetSlotLink(s, t, true);
    ASSERT_NE(xy, nullptr);
    EXPECT_EQ(xy->links.size(), 2u);
}

// A pair is tail model, head model and head number. In the first case tail 1 has head 7 with
// numbers 0 and 3, then head 8 with 2, and tail 2 has head 7 with 1, so map is 0, 3, 2, 1. Head
// starts 0, 2, 3 index map, and tail starts 0, 2 index the head groups.
TEST(SlotLinkGroups, GroupsByTailThenHead) {
    struct Case {
        std::vector<aLink> pairs;
        std::vector<uintptr_t> tails, heads;
        std::vector<uint16_t> starts_of_tails, starts_of_heads, map;
    } cases[] = {
        {{{1, 7, 0}, {2, 7, 1}, {1, 8, 2}, {1, 7, 3}},
         {1, 2}, {7, 8, 7}, {0, 2}, {0, 2, 3}, {0, 3, 2, 1}},
        {{{0, 5, 0}, {0, 5, 1}}, {0}, {5}, {0}, {0}, {0, 1}},
    };
    for (const Case& c : cases) {
        SlotLink link;
        LINK out;
        // DoLink takes a pointer it may write through, so it is given a copy.
        std::vector<aLink> pairs = c.pairs;
        ASSERT_EQ(link.DoLink(pairs.data(), static_cast<int>(pairs.size()), &out), 1);
        EXPECT_EQ(out.tailModels, c.tails);
        EXPECT_EQ(out.headModels, c.heads);
        std::vector<uint16_t> ts, hs;
        for (const LinkRec& r : out.tails) ts.push_back(r.start);
        for (const LinkRec& r : out.heads) hs.push_back(r.start);
        EXPECT_EQ(ts, c.starts_of_tails);
        EXPECT_EQ(hs, c.starts_of_heads);
        EXPECT_EQ(out.map, c.map);
    }
}

// Without a source slot there is one triple for each head, so 2001 heads just fit and 2002 make
// the call return 0.
TEST(SlotLinkGroups, AWorkListHoldsAt2001Triples) {
    FakeMap map;
    MONOPHONE phones;
    for (int heads : {2001, 2002}) {
        std::vector<LexiNode> nodes(static_cast<size_t>(heads) + 2);
        std::vector<LexiNode*> array;
        for (int i = 0; i < heads; ++i) array.push_back(&nodes[static_cast<size_t>(i) + 2]);
        Slot target;
        target.root = &nodes[0];
        target.root->sibling = &nodes[1];
        // The model field of the second use is a pointer: the root keeps the address of the head
        // array there, in place of a model number.
        target.root->model = reinterpret_cast<uintptr_t>(array.data());
        target.nHead = heads;
        SlotLink link;
        EXPECT_EQ(link.DoLink(nullptr, &target, &map, &phones), heads == 2001 ? 1 : 0);
        // The nodes belong to the vector, so the slot must not still hold them when it is
        // destroyed.
        target.root = nullptr;
    }
}

TEST_F(Net, LanguageModelSlots) {
    const std::string arpa =
        "\\data\\\nngram 1=5\nngram 2=1\n\n\\1-grams:\n-1.0\t</s>\n-99\t<s>\t-0.3\n-0.8\t" W1 "\t-0.2\n-0.4\t" W3
        "\t-0.2\n-0.6\t" W4 "\t-0.1\n\n\\2-grams:\n-0.1\t<s> " W1 "\n\\end\\\n";
    std::string bytes;
    ASSERT_TRUE(ravo_tools::lm_section(arpa, 1, &bytes));
    zltest::write_file(dir.file("lm.bin"), bytes);
    ASSERT_EQ(net.ReadLM(dir.file("lm.bin").c_str(), 1, "dict_LM_LOOP"), 0);
    SetLogLevel(1);
    testing::internal::CaptureStdout();
    // A second read under the same name returns the number of the existing model, 0, and adds
    // none.
    ASSERT_EQ(net.ReadLM(dir.file("lm.bin").c_str(), 1, "dict_LM_LOOP"), 0);
    std::string out = testing::internal::GetCapturedStdout();
    SetLogLevel(0);
    EXPECT_NE(out.find("NET::ReadLM: already exists slot-lm dict_LM_LOOP"), std::string::npos) << out;
    EXPECT_EQ(net.nLm, 1);
    EXPECT_EQ(net.ReadLM(dir.file("none.bin").c_str(), 1, "other"), -1);
    EXPECT_EQ(net.ReadLM(dir.file("lm.bin").c_str(), 1, std::string(256, 'n').c_str()), -1);

    ASSERT_EQ(net.BuildSlot(0), 1);
    // The slot is named without _LOOP, and a link from the slot to itself already exists below
    // without being asked for.
    Slot* s = *net.GetSlotNode("dict_LM");
    EXPECT_EQ(s->lm, &net.lms[0].lm);
    // Five words are listed but three become phrases; </s> and <s> are not spoken.
    EXPECT_EQ(s->nPhrase, 3);
    // The root holds the best single-word cost: W3 at trunc(0.4 x 25) = 10.
    EXPECT_EQ(s->root->score, 10);
    SlotLink* self = net.GetSlotLink(s, s, false);
    ASSERT_NE(self, nullptr);
    ASSERT_EQ(self->links.size(), static_cast<size_t>(s->nTail));
    // A head group's look-ahead is the best of its heads.
    for (const LINK& l : self->links)
        for (const LinkRec& h : l.heads) EXPECT_LT(h.score, kNoScore);
    EXPECT_EQ(net.BuildSlot(5), 0);
}

TEST_F(Net, WordInspection) {
    char out[256];
    EXPECT_EQ(net.GetWdPyStr(W1, out, sizeof out), 1);
    EXPECT_STREQ(out, "a-b-c-d ");
    EXPECT_EQ(net.GetWdPyStr("zz", out, sizeof out), 0);
    ASSERT_EQ(net.GetWdStateSeq(W1, SIL, D, out, sizeof out), 1);
    int s[6];
    ASSERT_EQ(std::sscanf(out, "%d %d %d %d %d %d", &s[0], &s[1], &s[2], &s[3], &s[4], &s[5]), 6);
    EXPECT_EQ(s[1], s[0] + 1);
    EXPECT_EQ(net.GetWdStateSeq("zz", SIL, D, out, sizeof out), 0);
    char small[8];
    // Six numbers with blanks between them need at least 11 characters, more than the 8 given. The
    // buffer is left as an empty string, not as a cut sequence.
    EXPECT_EQ(net.GetWdStateSeq(W1, SIL, D, small, sizeof small), 0);  // six numbers do not fit
    EXPECT_STREQ(small, "");
}

// A word the compiler accepts may have ten readings of long phone names: the copy stops at
// the buffer's size with whole readings (AddressSanitizer checks the bounds).
TEST_F(Net, ReadingsAreCutAtTheBuffer) {
    std::vector<std::string> phones = {"sil", "sp", "*"};
    // Each name has 28 letters and one digit, 29 bytes in all, the longest a dictionary takes.
    // Names that share a letter, such as those for 0 and 26, differ in the digit.
    for (int p = 0; p < 30; ++p) phones.push_back(std::string(28, static_cast<char>('a' + p % 26)) + std::to_string(p % 10));
    std::string text;
    for (int r = 0; r < 10; ++r) {
        text += W1;
        // Shifting the start by r makes ten different readings of equal length.
        for (int p = 0; p < 30; ++p) text += " " + phones[3 + (p + r) % 30];
        text += "\n";
    }
    std::string section;
    ASSERT_TRUE(ravo_tools::dict_section(text, phones, &section));
    zltest::write_file(dir.file("long.bin"), section);
    PRONDICT long_dict;
    ASSERT_EQ(long_dict.Read(dir.file("long.bin").c_str()), 1);
    net.SetHMMSet(&map, &long_dict, &user);
    // This comes to 900. A buffer of 900 holds no reading because the closing NUL needs one more
    // byte, and 4096 holds four, since five would need 4501.
    const size_t reading = 30 * 29 + 29 + 1;  // names, dashes, the closing blank
    const struct {
        size_t size;
        int kept;
    } cases[] = {{1, 0}, {reading, 0}, {reading + 1, 1}, {1024, 1}, {4096, 4}, {10 * reading + 1, 10}};
    for (const auto& c : cases) {
        // Filled with x so that a missing NUL would show up in the length check.
        std::vector<char> out(c.size, 'x');
        EXPECT_EQ(net.GetWdPyStr(W1, out.data(), out.size()), c.kept) << c.size;
        EXPECT_EQ(std::strlen(out.data()), c.kept * reading) << c.size;
    }
    // Points the net back at the fixture's dictionary before the local one is freed.
    net.SetHMMSet(&map, &dict, &user);
    long_dict.Free();
}

}  // namespace
