/*
 * Checks that slots and slot links written by one network can be read into another with the same
 * result, and that bad sections are refused. World bundles a network with its own map, dictionary
 * and user words; a test builds one World from grammar text, writes its sections to a temporary
 * file and opens them in a second World. The comparison goes through names, counts, word texts and
 * phones, since pointers and model handles belong to one World. A link section refers to slots, so
 * these are put into the network before ReadSlotLink runs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_map.h"
#include "net.h"
#include "ravo_log.h"
#include "res_container.h"
#include "resource_packer.h"
#include "temp_dir.h"

namespace {

using namespace classic_test;

#define W1 "\xe4\xb8\x80"
#define W2 "\xe4\xb8\x81"
#define W3 "\xe4\xb8\x82"
#define W4 "\xe4\xb8\x83"
// W1 and W2 differ in the last phone and W3 and W4 in the first, so $a has two tails and $b two
// heads for the slot link to tell apart.
const char* kDict =
    W1 " a b c d\n"
    W2 " a b c e\n"
    W3 " f b c d\n"
    W4 " g b c d\n";

const char* kGrammar =
    "$a = " W1 " | " W2 ";\n"
    "$b = " W3 " | " W4 ";\n"
    "#\n"
    "( $a $b )\n";

// net is given pointers to map, dict and user, so the destructor frees it before them.
struct World {
    FakeMap map;
    PRONDICT dict;
    USER user;
    NET net;
    explicit World(const zltest::TempDir& dir) {
        mem.AddMemChuckType(NODE_MEM, 1024);
        std::string section;
        ravo_tools::dict_section(kDict, kPhones, &section);
        zltest::write_file(dir.file("d.bin"), section);
        dict.Read(dir.file("d.bin").c_str());
        net.SetHMMSet(&map, &dict, &user);
    }
    ~World() {
        net.Free();
        user.Free();
        dict.Free();
    }
    std::string log_of_read(const std::string& path, int* result) {
        // The level is raised just for this read, so the captured output holds this read's
        // messages.
        SetLogLevel(1);
        testing::internal::CaptureStdout();
        *result = net.ReadSlot(path.c_str());
        std::string out = testing::internal::GetCapturedStdout();
        SetLogLevel(0);
        return out;
    }
};

// Texts of the word nodes of a tree, in prefix order.
std::vector<std::string> words(const Slot* s) {
    std::vector<std::string> out;
    std::vector<const LexiNode*> stack;
    for (const LexiNode* c = s->root->child; c; c = c->sibling) stack.push_back(c);
    // Siblings are popped last first, but both trees compared are walked the same way, so the
    // lists still match. A node with a link holds a word's text there and is not descended.
    while (!stack.empty()) {
        const LexiNode* n = stack.back();
        stack.pop_back();
        if (n->link != 0) {
            out.push_back(reinterpret_cast<const char*>(n->link));
            continue;
        }
        for (const LexiNode* c = n->child; c; c = c->sibling) stack.push_back(c);
    }
    return out;
}

TEST(CompiledSlots, WrittenSlotsReadBackIntoAFreshNetwork) {
    zltest::TempDir dir;
    World built(dir);
    // BuildNet takes a writable char pointer, so the constant is copied first.
    std::string g = kGrammar;
    ASSERT_EQ(built.net.BuildNet(-1, &g[0], static_cast<long>(g.size())), 1);
    ASSERT_EQ(built.net.WriteSlot(nullptr, 0, dir.file("slots.bin").c_str()), 1);
    ASSERT_EQ(built.net.WriteSlotLink(nullptr, 0, dir.file("links.bin").c_str()), 1);
    ravo_tools::ResourcePacker packer;
    packer.add("c_b", zltest::read_file(dir.file("slots.bin")));
    packer.add("c_c", zltest::read_file(dir.file("links.bin")));
    ASSERT_TRUE(packer.write(dir.file("res.bin")));

    World read(dir);
    int n = 0;
    std::string first_log = read.log_of_read(dir.file("res.bin") + ":c_b", &n);
    ASSERT_EQ(n, 2) << first_log;
    ASSERT_EQ(read.net.slots.size(), 2u) << first_log;
    for (const char* name : {"$a", "$b"}) {
        Slot* a = *built.net.GetSlotNode(name);
        Slot** b = read.net.GetSlotNode(name);
        ASSERT_NE(b, nullptr) << name;
        // -1 marks a slot read from a section; a slot built from text holds its number of phrases,
        // 2 for $a below.
        EXPECT_EQ((*b)->nPhrase, -1);
        EXPECT_EQ((*b)->nHead, a->nHead);
        EXPECT_EQ((*b)->nTail, a->nTail);
        EXPECT_EQ((*b)->nNode, a->nNode);
        EXPECT_EQ(words(*b), words(a));
        // Models come back as the same triphones.
        uint8_t l1, c1, r1, l2, c2, r2;
        // The second node of the first branch is compared by its phones, because the two networks
        // use separate maps and a model handle has a meaning in its own map.
        const LexiNode* x = a->root->child->child;
        const LexiNode* y = (*b)->root->child->child;
        ASSERT_TRUE(built.map.GetPhones(x->model, &l1, &c1, &r1));
        ASSERT_TRUE(read.map.GetPhones(y->model, &l2, &c2, &r2));
        EXPECT_EQ(std::make_tuple(l1, c1, r1), std::make_tuple(l2, c2, r2));
        // Word-end markers keep their tail numbers.
        LexiNode* first = reinterpret_cast<LexiNode*>((*b)->TailRoot()->link);
        EXPECT_EQ(first->child->model, 0u);
    }
    EXPECT_EQ(read.net.nSlotBlock, 1);
    EXPECT_EQ(read.net.ReadSlotLink((dir.file("res.bin") + ":c_c").c_str()), static_cast<int>(built.net.slotLinks.size()));
    Slot* a = *read.net.GetSlotNode("$a");
    Slot* b = *read.net.GetSlotNode("$b");
    SlotLink* ab = read.net.GetSlotLink(a, b, false);
    ASSERT_NE(ab, nullptr);
    SlotLink* orig = built.net.GetSlotLink(*built.net.GetSlotNode("$a"), *built.net.GetSlotNode("$b"), false);
    ASSERT_EQ(ab->links.size(), orig->links.size());
    EXPECT_EQ(ab->links[0].map, orig->links[0].map);
    uint8_t l, c, r;
    ASSERT_TRUE(read.map.GetPhones(ab->links[0].headModels[0], &l, &c, &r));
    // The first word of $a ends in d, so the first head model of $b has D as its left context.
    EXPECT_EQ(l, D);
    ASSERT_NE(read.net.GetSlotLink(b, nullptr, false), nullptr);
    // With no slot after $b there is no head to map a tail to.
    EXPECT_EQ(read.net.GetSlotLink(b, nullptr, false)->links[0].map[0], kNoHead);

    // A second read replaces the slots and keeps one block.
    std::string out = read.log_of_read(dir.file("res.bin") + ":c_b", &n);
    EXPECT_EQ(n, 2);
    EXPECT_NE(out.find("NET::ReadSlot: already exists slot $a, will cover the old one"), std::string::npos) << out;
    EXPECT_EQ(read.net.nSlotBlock, 1);
    EXPECT_EQ(read.net.slots.size(), 2u);
    // Written without names, the network gives every slot, those read from a section too.
    std::string more = "$c = " W3 ";\n#\n";
    // Adds $c as text beside the two read slots, so the next file must hold three.
    ASSERT_EQ(read.net.BuildSlot(&more[0], static_cast<long>(more.size())), 1);
    ASSERT_EQ(read.net.WriteSlot(nullptr, 0, dir.file("all.bin").c_str()), 1);
    World again(dir);
    ASSERT_EQ(again.net.ReadSlot(dir.file("all.bin").c_str()), 3);
    for (const char* name : {"$a", "$b", "$c"}) {
        Slot* want = *read.net.GetSlotNode(name);
        Slot** got = again.net.GetSlotNode(name);
        ASSERT_NE(got, nullptr) << name;
        EXPECT_EQ((*got)->nHead, want->nHead) << name;
        EXPECT_EQ((*got)->nTail, want->nTail) << name;
        EXPECT_EQ(words(*got), words(want)) << name;
    }
    EXPECT_EQ((*again.net.GetSlotNode("$a"))->nNode, (*built.net.GetSlotNode("$a"))->nNode);
    // A slot built from text is not replaced by a section slot.
    out = built.log_of_read(dir.file("res.bin") + ":c_b", &n);
    EXPECT_NE(out.find("NET::ReadSlot: forbid file-read slot to cover building slot $a"), std::string::npos) << out;
    // The refused read left the built slot as it was, still with two phrases.
    EXPECT_EQ((*built.net.GetSlotNode("$a"))->nPhrase, 2);
    // Nor does a section slot give way to slot text.
    std::string redefine = "$a = " W3 ";\n#\n";
    char* cursor = &redefine[0];
    EXPECT_EQ(read.net.BuildOneSlot(&cursor), nullptr);
    EXPECT_EQ(read.net.ReadSlot(dir.file("none.bin").c_str()), -1);
}

// A language model slot needs its model, looked up by name, in the network that reads it. The same
// file is refused before d_LM is loaded and yields one slot after it.
TEST(CompiledSlots, LanguageModelSlotsNeedTheirModel) {
    zltest::TempDir dir;
    const std::string arpa = "\\data\\\nngram 1=3\n\n\\1-grams:\n-1.0\t</s>\n-0.8\t" W1 "\n-0.4\t" W3 "\n\\end\\\n";
    std::string lm;
    ASSERT_TRUE(ravo_tools::lm_section(arpa, 1, &lm));
    zltest::write_file(dir.file("lm.bin"), lm);
    World built(dir);
    ASSERT_EQ(built.net.ReadLM(dir.file("lm.bin").c_str(), 1, "d_LM"), 0);
    ASSERT_EQ(built.net.BuildSlot(0), 1);
    ASSERT_EQ(built.net.WriteSlot(nullptr, 0, dir.file("s.bin").c_str()), 1);
    World read(dir);
    int n = 0;
    std::string out = read.log_of_read(dir.file("s.bin"), &n);
    EXPECT_NE(out.find("NET::ReadSlot: can't find slot-lm d_LM"), std::string::npos) << out;
    EXPECT_EQ(read.net.GetSlotNode("d_LM"), nullptr);
    ASSERT_EQ(read.net.ReadLM(dir.file("lm.bin").c_str(), 1, "d_LM"), 0);
    SetLogLevel(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(read.net.ReadLM(dir.file("lm.bin").c_str(), 1, "d_LM"), 0);
    out = testing::internal::GetCapturedStdout();
    SetLogLevel(0);
    EXPECT_NE(out.find("NET::ReadLM: already exists slot-lm d_LM, will cover the old one"), std::string::npos) << out;
    EXPECT_EQ(read.net.ReadSlot(dir.file("s.bin").c_str()), 1);
    ASSERT_NE(read.net.GetSlotNode("d_LM"), nullptr);
    Slot* s = *read.net.GetSlotNode("d_LM");
    // The slot must point at the model of the reading network, at index 0 because the second
    // ReadLM replaced the first instead of adding one.
    EXPECT_EQ(s->lm, &read.net.lms[0].lm);
    EXPECT_EQ(s->root->score, 10);
}

// Feeds the two readers cut, altered and cyclic sections. Every truncation tried must give -1; a
// changed byte may still be valid, so there the read has just to return.
TEST(CompiledSlots, DamagedSectionsAreRefused) {
    zltest::TempDir dir;
    World built(dir);
    std::string g = kGrammar;
    ASSERT_EQ(built.net.BuildNet(-1, &g[0], static_cast<long>(g.size())), 1);
    ASSERT_EQ(built.net.WriteSlot(nullptr, 0, dir.file("s.bin").c_str()), 1);
    ASSERT_EQ(built.net.WriteSlotLink(nullptr, 0, dir.file("l.bin").c_str()), 1);
    const std::string slots = zltest::read_file(dir.file("s.bin")), links = zltest::read_file(dir.file("l.bin"));
    for (const auto& [good, slot_part] : {std::make_pair(slots, true), std::make_pair(links, false)}) {
        const bool is_slot = slot_part;  // a lambda cannot capture a structured binding before C++20
        auto read = [&](const std::string& bytes) {
            zltest::write_file(dir.file("x.bin"), bytes);
            World w(dir);
            // Links refer to slots, so the slots are built from text before the link section is
            // read.
            if (!is_slot) {
                std::string gg = kGrammar;
                w.net.BuildNet(-1, &gg[0], static_cast<long>(gg.size()));
                return w.net.ReadSlotLink(dir.file("x.bin").c_str());
            }
            return w.net.ReadSlot(dir.file("x.bin").c_str());
        };
        ASSERT_GT(read(good), 0);
        for (size_t n = 0; n < good.size(); n += 7) EXPECT_EQ(read(good.substr(0, n)), -1) << n;
        // Any one byte of the parts replaced: refused or read, never outside the section.
        uint32_t seed = 3;
        // Changes start behind the first 256 bytes. The fixed seed makes a failing run repeatable.
        for (size_t at = 256; at < good.size(); ++at) {
            std::string b = good;
            seed = seed * 1103515245u + 12345u;
            b[at] = static_cast<char>(seed >> 16);
            read(b);
        }
    }
    // A node that points back up the prefix tree.
    std::string b = slots;
    int32_t node_start;
    std::memcpy(&node_start, &b[256 + 12], 4);
    // The value at 256 + 12 places the nodes relative to 256 + 44, and a node takes 24 bytes with
    // its child's index first. For head 5 the child field lies at nodes_at + 120; writing 5 there
    // makes the node its own child, a loop the reader must detect.
    const size_t nodes_at = 256 + 44 + static_cast<size_t>(node_start);
    int32_t root = 0;
    std::memcpy(&root, &b[256 + 44], 4);
    int32_t head = 0;
    std::memcpy(&head, &b[nodes_at + 24 * static_cast<size_t>(root)], 4);
    std::memcpy(&b[nodes_at + 24 * static_cast<size_t>(head)], &head, 4);  // its own child
    zltest::write_file(dir.file("x.bin"), b);
    World w(dir);
    EXPECT_EQ(w.net.ReadSlot(dir.file("x.bin").c_str()), -1);
}

}  // namespace
