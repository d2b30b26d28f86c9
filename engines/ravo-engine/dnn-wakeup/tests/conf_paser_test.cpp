// Configuration text reader and number conversion.
#include <string>

#include "conf_paser.h"
#include "resource_packer.h"
#include "test_support.h"

using ravo_engine::ConfPaser;
using ravo_engine::type_convert;

namespace {

class ConfPaserTest : public dnnwk_test::InTempDir {};

// The text surrounds the section with lines that could mislead the reader: an entry before any
// header, tabs that are not trimmed, and a later header. [LATER] has no equals sign and does not
// close the section, so reading goes on to the end of f_1.
TEST_F(ConfPaserTest, ReadsOnlyTheNamedSectionUpToItsEnd) {
    std::string text =
        "KEY=before any section\n"
        "[OTHER]\nA=other\n"
        "  [WANTED]  \r\n"
        " first = one \r\n"
        "\tTAB=\tkept\t\n"
        "no equals sign\n"
        "[LATER]\n"
        "after = still collected\n"
        "eq=a=b\n"
        "empty=\n"
        "k_" + std::string(40, 'x') + "=" + std::string(250, 'v') + "\n";
    ravo_tools::ResourcePacker p;
    p.add("f_1", text);
    p.add("f_2", "[WANTED]\nnext=section\n");  // past the end of f_1: not read
    const std::string path = put("res.bin", p.build());

    ConfPaser conf;
    // Six entries: first, the tab key, after, eq, empty and the over-long one.
    ASSERT_EQ(conf.read((path + ":f_1").c_str(), "WANTED"), 6);
    EXPECT_TRUE(conf.loaded());
    const char* want[][2] = {{"first", "one"}, {"\tTAB", "\tkept\t"}, {"after", "still collected"},
                             {"eq", "a=b"}, {"empty", ""}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(conf.key(i), want[i][0]);
        EXPECT_STREQ(conf.value(i), want[i][1]);
    }
    // Over-long keys and values are cut to the entry's room.
    EXPECT_EQ(std::string(conf.key(5)), "k_" + std::string(27, 'x'));
    EXPECT_EQ(std::string(conf.value(5)), std::string(199, 'v'));
    EXPECT_STREQ(conf.get_text("after"), "still collected");
    EXPECT_EQ(conf.get_text("next"), nullptr);
    EXPECT_EQ(conf.get_text("A"), nullptr);

    // Reading again with the same object drops the earlier entries, which loaded() then shows.
    EXPECT_EQ(conf.read((path + ":f_1").c_str(), "MISSING"), 0);
    EXPECT_FALSE(conf.loaded());
    EXPECT_EQ(conf.read((path + ":f_9").c_str(), "WANTED"), 0);
    EXPECT_EQ(conf.read(nullptr, "WANTED"), 0);
}

TEST_F(ConfPaserTest, KeepsThirtyEntriesAndTheFirstOfAKey) {
    std::string text = "[S]\n";
    // Keys repeat after K34, so i = 38 writes K3 a second time. The entries kept are K0 to K29,
    // and K3 must read 3.
    for (int i = 0; i < 40; ++i) text += "K" + std::to_string(i % 35) + "=" + std::to_string(i) + "\n";
    const std::string path = put("res.bin", text);
    ConfPaser conf;
    ASSERT_EQ(conf.read(path.c_str(), "S"), ConfPaser::kMaxEntries);
    int v = -7;
    EXPECT_EQ(conf.get_value("K3", v), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(conf.get_value("K31", v), -1);  // entry 31 was past the limit
    // Still 3 from the lookup before: a missing key leaves the output alone.
    EXPECT_EQ(v, 3);
}

TEST_F(ConfPaserTest, GetValueReadsALeadingInteger) {
    const std::string path = put("c.txt", "[S]\nA=12abc\nB=abc\nC=-4\n");
    ConfPaser conf;
    ASSERT_EQ(conf.read(path.c_str(), "S"), 3);
    // 99 is the starting value: B has a key but no digits and D has no key, so both keep it and
    // differ only in the return code. 12abc gives 12, as reading stops at the first letter.
    struct Case {
        const char* key;
        int rc, value;
    } cases[] = {{"A", 0, 12}, {"B", 0, 99}, {"C", 0, -4}, {"D", -1, 99}};
    for (const auto& c : cases) {
        int v = 99;
        EXPECT_EQ(conf.get_value(c.key, v), c.rc) << c.key;
        EXPECT_EQ(v, c.value) << c.key;
    }
    ConfPaser empty;
    int v = 5;
    EXPECT_EQ(empty.get_value("A", v), -1);
}

TEST(TypeConvert, WholeTextMustBeANumber) {
    // The value is checked on refused texts too: "0.5 " and "3x" yield their number but stop short
    // of the end. Starting v at -1 shows that the empty text really writes 0.
    struct Case {
        const char* text;
        bool ok;
        float value;
    } floats[] = {{"0.5", true, 0.5f}, {" 0.5", true, 0.5f}, {"0.5 ", false, 0.5f}, {"", true, 0.0f},
                  {"x", false, 0.0f}, {"1e-2", true, 0.01f}, {"3x", false, 3.0f}};
    for (const auto& c : floats) {
        float v = -1;
        EXPECT_EQ(type_convert(c.text, v), c.ok) << '"' << c.text << '"';
        EXPECT_FLOAT_EQ(v, c.value) << '"' << c.text << '"';
    }
    int i = -1;
    EXPECT_TRUE(type_convert("42", i));
    EXPECT_EQ(i, 42);
    // Reading an int stops at the point and leaves ".5" unread.
    EXPECT_FALSE(type_convert("4.5", i));
    EXPECT_FALSE(type_convert("4 ", i));
}

}  // namespace
