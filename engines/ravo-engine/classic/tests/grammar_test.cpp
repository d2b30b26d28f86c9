#include <gtest/gtest.h>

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

// These are macros, not constants, so that the compiler can join them with the neighbouring string
// literals.
#define W1 "\xe4\xb8\x80"
#define W2 "\xe4\xb8\x81"
#define W3 "\xe4\xb8\x82"
#define W4 "\xe4\xb8\x83"
#define W5 "\xe4\xb8\x84"
// The pronunciations are chosen to overlap: the first two share "a b c" and differ in the last
// phone, while the first, third and fourth share "b c d". The last uses "h", for which the model
// map has no model, so that word cannot be built although it is in the dictionary.
const char* kDict =
    W1 " a b c d\n"
    W2 " a b c e\n"
    W3 " f b c d\n"
    W4 " g b c d\n"
    W5 " a h\n";

class Grammar : public ::testing::Test {
protected:
    void SetUp() override {
        mem.AddMemChuckType(NODE_MEM, 1024);
        // An engine freed by an earlier test emptied the shared pool, and the grammar's pools are
        // described once per process: they are added again here (adding one twice does nothing).
        DescribeNetNodePool();
        DescribeLexiconPool();
        mem.AddMemChuckType(NETNODE_MEM, 1024);
        mem.AddMemChuckType(LEXINODE_MEM, 1024);
        std::string section;
        // The section is written with the same phone list that the model map's codes are based on,
        // so dictionary and map agree on phone numbers.
        ASSERT_TRUE(ravo_tools::dict_section(kDict, kPhones, &section));
        zltest::write_file(dir.file("d.bin"), section);
        ASSERT_EQ(dict.Read(dir.file("d.bin").c_str()), 1);
        net.SetHMMSet(&map, &dict, &user);
    }
    void TearDown() override {
        // The network was given pointers to the user object and the dictionary, so it is released
        // before them.
        net.Free();
        user.Free();
        dict.Free();
    }
    // Builds text, returning what the engine log printed.
    std::string build(int tree, std::string text, int* result = nullptr) {
        // Log messages go to standard output, so the level is raised for the build alone. The text
        // is taken by value because the builder wants a writable buffer.
        SetLogLevel(1);
        testing::internal::CaptureStdout();
        int r = net.BuildNet(tree, &text[0], static_cast<long>(text.size()));
        std::string out = testing::internal::GetCapturedStdout();
        SetLogLevel(0);
        if (result) *result = r;
        return out;
    }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    }
    std::vector<std::string> dump(int tree) {
        // A tree that was not built cannot be written, so it shows up as an empty list and not as
        // an error.
        if (!net.WriteNet(tree, dir.file("net.txt").c_str())) return {};
        std::vector<std::string> lines;
        std::string all = zltest::read_file(dir.file("net.txt")), line;
        for (char c : all) {
            if (c == '\n') lines.push_back(line), line.clear();
            else line += c;
        }
        return lines;
    }
    zltest::TempDir dir;
    FakeMap map;
    PRONDICT dict;
    USER user;
    NET net;
};

// %tail is a portion that slots can refer to, and "$none" has only the word without a model. The
// closing "#" ends the definitions, so tests can append rules directly.
const char* kSlots =
    "%tail =\n"
    W3 " |\n"
    W4 ";\n"
    "$a = " W1 " | " W2 ";\n"
    "$b = %tail_OPT;\n"
    "$c = " W3 ";\n"
    "$none = " W5 ";\n"
    "#\n";

TEST_F(Grammar, SlotTextBuildsSlotsFromPhrasesAndPortions) {
    build(-1, kSlots);
    ASSERT_NE(net.GetSlotNode("$a"), nullptr);
    EXPECT_EQ((*net.GetSlotNode("$a"))->nPhrase, 2);
    // "%tail_OPT" offers its two items (the empty alternative gives no phrase).
    ASSERT_NE(net.GetSlotNode("$b"), nullptr);
    EXPECT_EQ((*net.GetSlotNode("$b"))->nPhrase, 2);
    EXPECT_STREQ((*net.GetSlotNode("$b"))->firstPhrase, W3);
    EXPECT_STREQ((*net.GetSlotNode("$b"))->lastPhrase, W4);
    // Two 3-byte items with one more byte each: 2 * (3 + 1) = 8.
    EXPECT_EQ((*net.GetSlotNode("$b"))->textLen, 8);
    EXPECT_EQ(net.GetSlotNode("$none"), nullptr);  // no phrase has a pronunciation
    // Only %tail counts as a portion; the reference with the _OPT suffix does not add another.
    EXPECT_EQ(net.slotPortions.size(), 1u);
}

TEST_F(Grammar, OptionalReferencesGiveOneSequenceEach) {
    std::string out = build(-1, std::string(kSlots) + "NET_TREE_ID 0\n( $a $b_OPT $c )\n");
    EXPECT_EQ(count(out, "grammar: "), 2) << out;
    EXPECT_LT(out.find("grammar: 0 $a $b $c"), out.find("grammar: 0 $a $c")) << out;
    EXPECT_NE(out.find("## netTree 0, add real gram 2, output gram 1"), std::string::npos) << out;
    EXPECT_NE(out.find("total add real gram: 2"), std::string::npos) << out;
    // The second sequence enters the first's "$a", which has children; a last position is new.
    EXPECT_EQ(dump(0), (std::vector<std::string>{"1($a): 0<-", "2($b): 1<-", "3($c): 1<-", "4($c): 2<-"}));
    // Positions count in their slots' links, so a used slot cannot be freed.
    testing::internal::CaptureStdout();
    EXPECT_EQ(net.FreeSlot("$c"), 0);
    testing::internal::GetCapturedStdout();
    // The end position's description carries the rule number and the end link.
    NetNode* a = net.trees[0]->child;
    // Only a position that ends a rule carries its number; "$a" has others after it and so has -1.
    EXPECT_EQ(a->info->ruleNo, -1);
    // A null slot on the left stands for the start of the sentence, and in the end link below a
    // null on the right stands for its end.
    EXPECT_EQ(a->link, net.GetSlotLink(nullptr, *net.GetSlotNode("$a"), false));
    NetNode* c = a->child->sibling;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->info->ruleNo, 0);
    EXPECT_EQ(c->info->endLink, net.GetSlotLink(*net.GetSlotNode("$c"), nullptr, false));
}

TEST_F(Grammar, TreeBlocksAndSelection) {
    const std::string text = std::string(kSlots) +
                             "@mid =\n"
                             "$b |\n"
                             "$a;\n"
                             "NET_TREE_ID 3\n"
                             "( $a $c )\n"
                             "\n"
                             "NET_TREE_ID 2\n"
                             "( $a @mid $c )\n"
                             "( $c_LOOP $a_TAG1 $b_JMP1 )\n";
    int blocks = 0;
    std::string out = build(2, text, &blocks);
    // The return value counts the blocks that were added, and only the one for tree 2 was asked
    // for.
    EXPECT_EQ(blocks, 1);
    EXPECT_TRUE(dump(3).empty());  // read, but its rules are not added
    // The portion @mid offers two slots, so the first rule gives two sequences and the second rule
    // one more. Rule numbers are the tree number times 100 plus the rule's place in its block,
    // hence 200 and 201.
    EXPECT_EQ(count(out, "grammar: "), 3) << out;
    EXPECT_NE(out.find("grammar: 200 $a $b $c"), std::string::npos) << out;
    EXPECT_NE(out.find("grammar: 201 $c_LOOP $a_TAG1 $b_JMP1"), std::string::npos) << out;
    // "$c_LOOP" jumps to itself; "$b_JMP1" back to the position tagged 1.
    NetNode* loop = nullptr;
    for (NetNode* n = net.trees[2]->child; n != nullptr; n = n->sibling)
        if (n->slot->name == "$c") loop = n;
    ASSERT_NE(loop, nullptr);
    ASSERT_EQ(loop->info->nJump, 1);
    EXPECT_EQ(loop->info->jumps[0].target, loop);
    NetNode* tagged = loop->child;
    EXPECT_EQ(tagged->info->tag, 1);
    NetNode* jumper = tagged->child;
    ASSERT_EQ(jumper->info->nJump, 1);
    EXPECT_EQ(jumper->info->jumps[0].target, tagged);
    // A jump needs its own slot link, from the slot it leaves to the slot it returns to, since
    // that pair is not adjacent in the written rule.
    EXPECT_EQ(jumper->info->jumps[0].link, net.GetSlotLink(*net.GetSlotNode("$b"), *net.GetSlotNode("$a"), false));
}

TEST_F(Grammar, RulesThatCannotBeAdded) {
    // Each rule is meant to break one limit: 31 slots against 30, 11 optional slots that stay
    // under 30 but multiply into too many sequences, 11 jumps on one slot, and names of 300
    // characters.
    std::string refs;
    for (int i = 0; i < 31; ++i) refs += " $a";
    std::string opts;
    for (int i = 0; i < 11; ++i) opts += " $a_OPT";
    std::string jumps = "$a";
    for (int i = 0; i < 11; ++i) jumps += "_JMP" + std::to_string(i);
    const std::string text = std::string(kSlots) + "@" + std::string(300, 'p') + " =\n$a;\n( $a $zz )\n( " + refs + " )\n( " + opts +
                             " )\n( " + jumps + " $c )\n( $" + std::string(300, 'q') + " )\n";
    std::string out = build(-1, text);
    EXPECT_NE(out.find("NET::AddGram: can't find the slot $zz"), std::string::npos) << out;
    EXPECT_NE(out.find("more than 30 slots"), std::string::npos);
    EXPECT_NE(out.find("more than 1000 sequences"), std::string::npos);  // 2^11 - 1 optional subsets
    EXPECT_NE(out.find("too many jumps"), std::string::npos);
    EXPECT_NE(out.find("NET::ReadOnePort: portion name too long"), std::string::npos);
    EXPECT_NE(out.find("NET::AddGram: slot name too long"), std::string::npos);
    // The portion whose name was too long must not have been stored either.
    EXPECT_TRUE(net.netPortions.empty());
}

TEST_F(Grammar, RedefiningASlotRebuildsItAndItsLinks) {
    build(-1, std::string(kSlots) + "( $a $c )\n");
    Slot* a = *net.GetSlotNode("$a");
    SlotLink* link = net.GetSlotLink(a, *net.GetSlotNode("$c"), false);
    ASSERT_NE(link, nullptr);
    // "$a" has two words with different last phones, so it can be left in two ways, and the link
    // to "$c" has one entry for each.
    EXPECT_EQ(link->links.size(), 2u);
    std::string text = "$a = " W3 ";\n#\n";
    char* cursor = &text[0];
    SetLogLevel(1);
    testing::internal::CaptureStdout();
    // The slot is rebuilt in the same object. Grammar positions and links hold pointers to it, so
    // a new object would leave them pointing at the old one.
    EXPECT_EQ(net.BuildOneSlot(&cursor), a);
    std::string out = testing::internal::GetCapturedStdout();
    SetLogLevel(0);
    EXPECT_NE(out.find("NET::BuildOneSlot: already exists slot $a, will cover the old one"), std::string::npos) << out;
    EXPECT_EQ(a->nPhrase, 1);
    EXPECT_EQ(a->nLink, 2);
    EXPECT_EQ(link->links.size(), 1u);  // one tail now
    EXPECT_EQ(link->from, a);
}

// A used slot redefined with phrases none of which has a pronunciation keeps its tree, by
// every road a device takes (a new network text, run-time slot text, one definition); grammar
// positions and links go on pointing at a live slot (AddressSanitizer checks the reads).
TEST_F(Grammar, AUsedSlotRedefinedWithoutPronunciationsIsKept) {
    const std::string grammar = "$a = " W1 " ;\n$c = " W3 " ;\n#\nNET_TREE_ID 0\n( $a $c )\n";
    enum Road { kNetText, kSlotText, kOneSlot };
    for (Road road : {kNetText, kSlotText, kOneSlot}) {
        SCOPED_TRACE(road);
        // Each road starts from an emptied network, and the map, dictionary and user object are
        // handed over again before anything is built.
        net.Free();
        net.SetHMMSet(&map, &dict, &user);
        build(-1, grammar);
        Slot* a = *net.GetSlotNode("$a");
        const std::vector<std::string> before = dump(0);
        ASSERT_EQ(before.size(), 2u);
        // "zz" is not in the dictionary, so the new definition yields no phrase at all.
        std::string text = "$a = zz ;\n#\n";
        SetLogLevel(1);
        testing::internal::CaptureStdout();
        if (road == kNetText) {
            // The text has no rule block, so the count is 0. The slot text below also returns 0,
            // because no slot was built.
            EXPECT_EQ(net.BuildNet(-1, &text[0], static_cast<long>(text.size())), 0);
        } else if (road == kSlotText) {
            EXPECT_EQ(net.BuildSlot(&text[0], static_cast<long>(text.size())), 0);
        } else {
            char* cursor = &text[0];
            EXPECT_EQ(net.BuildOneSlot(&cursor), nullptr);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        SetLogLevel(0);
        EXPECT_NE(out.find("NET::BuildOneSlot: slot $a is in use and has no pronunciation, keep the old one"), std::string::npos)
            << out;
        ASSERT_NE(net.GetSlotNode("$a"), nullptr);
        EXPECT_EQ(*net.GetSlotNode("$a"), a);
        EXPECT_EQ(a->nPhrase, 1);
        EXPECT_STREQ(a->firstPhrase, W1);
        // A new network text freed the old positions; the others keep theirs.
        EXPECT_EQ(dump(0), road == kNetText ? std::vector<std::string>{} : before);
        // The same grammar builds again on the network, and a slot nothing uses can go.
        build(-1, grammar);
        EXPECT_EQ(dump(0), before);
        text = "$x = " W1 " ;\n#\n";
        // No rule refers to "$x", so unlike "$a" it is removed when its new definition has no
        // pronunciation.
        ASSERT_EQ(net.BuildSlot(&text[0], static_cast<long>(text.size())), 1);
        text = "$x = zz ;\n#\n";
        testing::internal::CaptureStdout();
        EXPECT_EQ(net.BuildSlot(&text[0], static_cast<long>(text.size())), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(net.GetSlotNode("$x"), nullptr);
    }
}

// Rules are read with the engine's line reader: blank lines and trailing blanks do not end a
// block, so every rule of it gets its own number.
TEST_F(Grammar, BlankLinesInsideARuleBlock) {
    // The same two rules are separated by an empty line, by a line of blanks and tabs, and by an
    // empty line with carriage returns.
    const char* const blocks[] = {
        "NET_TREE_ID 3\n( $a )\n\n( $c )\n",
        "NET_TREE_ID 3\n( $a )  \n \t \n( $c )\t\n",
        "NET_TREE_ID 3\r\n( $a )\r\n\r\n( $c )\r\n",
    };
    for (const char* block : blocks) {
        SCOPED_TRACE(block);
        int built = 0;
        const std::string out = build(-1, std::string(kSlots) + block, &built);
        EXPECT_EQ(built, 1);
        EXPECT_NE(out.find("grammar: 300 $a"), std::string::npos) << out;
        EXPECT_NE(out.find("grammar: 301 $c"), std::string::npos) << out;
        EXPECT_EQ(count(out, "## netTree"), 1) << out;
        EXPECT_NE(out.find("## netTree 3, add real gram 2, output gram 2"), std::string::npos) << out;
        NetNode* last = net.trees[3]->child->sibling;
        ASSERT_NE(last, nullptr);
        // First and second rule of tree 3: 3 * 100 + 0 and 3 * 100 + 1. Had the blank line ended
        // the block, the second rule would not have continued the numbering.
        EXPECT_EQ(net.trees[3]->child->info->ruleNo, 300);
        EXPECT_EQ(last->info->ruleNo, 301);
    }
}

TEST_F(Grammar, ScrambledSectionAndFiles) {
    ravo_tools::ResourcePacker packer;
    ASSERT_TRUE(packer.add("f_1", std::string(256, '\0') + ravo_tools::scramble(std::string(kSlots) + "( $a $c )\n")));
    ASSERT_TRUE(packer.write(dir.file("res.bin")));
    // The rule has no NET_TREE_ID line in front, so its block goes to tree 0, which then holds the
    // two positions "$a" and "$c".
    EXPECT_EQ(net.BuildNet(-1, (dir.file("res.bin") + ":f_1").c_str()), 1);
    EXPECT_EQ(dump(0).size(), 2u);
    EXPECT_EQ(net.BuildNet(-1, (dir.file("res.bin") + ":f_9").c_str()), -1);
    // Tree 5 was never built, so nothing is written and the result is 0, whereas a missing section
    // or file gives -1.
    EXPECT_EQ(net.WriteNet(5, dir.file("x.txt").c_str()), 0);
    zltest::write_file(dir.file("slots.txt"), "$d = " W4 ";\n");
    EXPECT_EQ(net.BuildSlot(dir.file("slots.txt").c_str()), 1);
    EXPECT_NE(net.GetSlotNode("$d"), nullptr);
    EXPECT_EQ(net.BuildSlot(dir.file("none.txt").c_str()), -1);
}

TEST(GrammarItems, ApplicationItemsHoldingSyntaxAreRefused) {
    for (const char* ok : {"\xe4\xbd\xa0\xe5\xa5\xbd", "hello world", "a-b"}) EXPECT_EQ(NET::CheckGrammarItem(ok), 0) << ok;
    // Items come from the application and end up inside grammar text, so one that holds a syntax
    // character, a line break or a slot suffix would change the grammar. Spaces and hyphens are
    // harmless and pass.
    for (const char* bad : {"a#b", "50%", "$x", "@p", "a=b", "a|b", "a;", "(a", "a)", "sil:x", "a\nb", "x_OPT", "x_LOOP",
                            "x_TAG1", "x_JMP2", "x_OFFTRUNK"})
        EXPECT_EQ(NET::CheckGrammarItem(bad), -1) << bad;
}

TEST(GramName, SuffixesAndEquality) {
    GramInfo g;
    // The suffixes may come in any order and are stripped from the returned name. _LOOP is stored
    // as jump target -1 and _JMP3 as 3, which makes two targets.
    EXPECT_EQ(g.ParseGramName("$x_LOOP_TAG12_JMP3_OFFTRUNK_OPT"), "$x");
    EXPECT_EQ(g.tag, 12);
    EXPECT_TRUE(g.offTrunk);
    ASSERT_EQ(g.nJumpTarget, 2);
    EXPECT_EQ(g.jumpTargets[0], -1);
    EXPECT_EQ(g.jumpTargets[1], 3);
    GramInfo h;
    h.ParseGramName("$x_JMP3_TAG12_OFFTRUNK_LOOP");
    // The loop and the jump stand in the opposite order here and _OPT is absent, so equality
    // depends neither on the order of the targets nor on the slot being optional.
    EXPECT_TRUE(g.Equal(&h));
    h.ParseGramName("$x_JMP4_TAG12_OFFTRUNK_LOOP");
    EXPECT_FALSE(g.Equal(&h));
    h.ParseGramName("$x");
    // The object held tag 12 from the call before, so this also shows that parsing clears old
    // values; -2 means that there is no tag.
    EXPECT_EQ(h.tag, -2);
    EXPECT_FALSE(g.Equal(&h));
}

}  // namespace
