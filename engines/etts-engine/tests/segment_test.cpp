/*
 * Checks where the segmenter cuts a GBK text into sentences and how its mark tables are read from
 * a stream. Cut positions are byte offsets just past each sentence, the last one being the text's
 * length. The fixture builds a handle and gives it short limits, so that forced cuts show up in
 * small texts; the table tests need no handle and go straight from bytes to read_one_array.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "etts_data_writer.h"
#include "segment.h"

namespace {

const std::string kHan = "\xBA\xBA";  // one hanzi
const std::string kJu = "\xA1\xA3", kTan = "\xA3\xA1", kDou = "\xA3\xAC", kRq = "\xA1\xB1";

// Builds text from two-byte characters, so an odd length is rounded up to the next even one.
std::string han(int bytes) {
    std::string s;
    while (static_cast<int>(s.size()) < bytes) s += kHan;
    return s;
}

class Segmenter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, init_segment(&h_, nullptr));
        // These limits decide the expected numbers below: cuts are aimed at 60 bytes, a rest of up
        // to 256 may stay whole, and 1280 is the longest text.
        tag_segment_sent_args args{60, 256, 1280, 0};
        ASSERT_EQ(0, set_segment_args(h_, &args));
    }
    void TearDown() override { uninit_segment(h_); }
    int cut(const std::string& text, std::vector<int>& ends, char* forced = nullptr) {
        unsigned short pos[512];
        int n = 0;
        char f = 0;
        int rc = segment_sentence(h_, text.c_str(), &n, pos, 512, &f);
        // Positions are taken over only on success, so a failed call leaves ends empty instead of
        // copying unset slots.
        ends.assign(pos, pos + (rc == 0 ? n : 0));
        if (forced) *forced = f;
        return rc;
    }
    long h_ = 0;
};

TEST_F(Segmenter, CutPositions) {
    std::string commas;
    for (int i = 0; i < 13; ++i) commas += han(20) + kDou;
    commas += han(14) + kJu;  // 302 bytes with a comma after every 20 bytes of text
    // For 600 bytes without marks, cuts fall every 60 until the rest is short enough: after 360
    // there are 240 left, which stay whole. In the comma text the first comma past 60 ends at 3 *
    // 22 = 66, and the remaining 236 bytes need no further cut.
    struct Case { std::string text; std::vector<int> ends; } cases[] = {
        {"", {}},
        {han(200), {200}},
        {han(300), {60, 300}},
        {han(600), {60, 120, 180, 240, 300, 360, 600}},
        {commas, {66, 302}},
        {han(4) + kJu + han(6) + kTan, {6, 14}},
        {han(4) + kJu + kRq + kRq + han(4), {10, 14}},  // follow marks stay with the sentence
        {han(4) + "\xA1\xAD\xA1\xAD" + han(4), {8, 12}},  // doubled ellipsis ends a sentence
        {"3.5" + han(4), {7}},
        {"1,000" + han(4) + "," + han(4), {14}},  // the ASCII comma after a digit run is no cut
        {han(4) + kJu + han(2), {6, 8}},  // a hanzi after a mark is not absorbed
    };
    for (const Case& c : cases) {
        std::vector<int> ends;
        EXPECT_EQ(0, cut(c.text, ends)) << c.text.size();
        EXPECT_EQ(c.ends, ends) << c.text.size();
    }
}

TEST_F(Segmenter, ForcedCutKeepsCharactersWhole) {
    std::string text = "a" + han(400);
    std::vector<int> ends;
    char forced = 0;
    ASSERT_EQ(0, cut(text, ends, &forced));
    EXPECT_EQ(1, forced);
    ASSERT_FALSE(ends.empty());
    // A cut at 60 would split a character, since the single-byte 'a' shifts them all to odd
    // offsets; 61 is the next boundary.
    EXPECT_EQ(61, ends[0]);
    EXPECT_EQ(0, (ends[0] - 1) % 2);  // after the 'a', whole two-byte characters
}

TEST_F(Segmenter, Limits) {
    // A mark after a mark is absorbed as a follow mark, so each mark follows a hanzi.
    std::string marks;
    for (int i = 0; i < 256; ++i) marks += kHan + kJu;
    std::vector<int> ends;
    EXPECT_EQ(2, cut(marks, ends));
    std::string fewer;
    for (int i = 0; i < 255; ++i) fewer += kHan + kJu;
    EXPECT_EQ(0, cut(fewer, ends));
    EXPECT_EQ(2, cut(fewer + kHan, ends));  // the closing sign would be the 256th
    EXPECT_EQ(3, cut(han(1282), ends));
    // Three sentences need three positions, one more than this array holds, which gives 4.
    unsigned short pos[2];
    int n = 0;
    EXPECT_EQ(4, segment_sentence(h_, (han(4) + kJu + han(4) + kJu + han(4)).c_str(), &n, pos, 2, nullptr));
    EXPECT_EQ(2, segment_sentence(0, "x", &n, pos, 2, nullptr));
}

TEST(SegmenterDefaults, BuiltAloneUses80And100) {
    // set_segment_args is left out on purpose here, so the values are those that init_segment
    // itself fills in.
    long h = 0;
    ASSERT_EQ(0, init_segment(&h, nullptr));
    auto* s = reinterpret_cast<tag_segment_sent_handle*>(h);
    EXPECT_EQ(80, s->nStandardSegmentTextLen);
    EXPECT_EQ(100, s->nForceSegmentTextLen);
    EXPECT_EQ(1280, s->nMaxTextLen);
    EXPECT_EQ(109, s->seg_array[9].uArrElementCnt);
    EXPECT_EQ(25, s->seg_array[6].uArrElementCnt);
    EXPECT_EQ(0, uninit_segment(h));
    EXPECT_EQ(1, init_segment(nullptr, nullptr));
    EXPECT_EQ(1, uninit_segment(0));
}

TEST(SegmenterTables, WriterTablesReadBackInOrder) {
    std::string bytes;
    // Each call appends its table to the same string. Kind 0 holds single bytes, kind 1 two-byte
    // characters and kind 2 strings, which is why the one-byte "x" is refused for kind 1.
    ASSERT_TRUE(ettstool::build_segment_table(0, {"\n", "?"}, bytes));
    ASSERT_TRUE(ettstool::build_segment_table(1, {"\xA3\xAC"}, bytes));
    ASSERT_TRUE(ettstool::build_segment_table(2, {"\xA1\xAD\xA1\xAD", ""}, bytes));
    EXPECT_FALSE(ettstool::build_segment_table(1, {"x"}, bytes));
    FILE* fp = fmemopen(&bytes[0], bytes.size(), "rb");
    tag_segsent_static_array t[3] = {};
    for (auto& table : t) ASSERT_EQ(0, read_one_array(fp, &table));
    tag_segsent_static_array past{};
    // Only three tables can be read back, so the refused call added no readable fourth.
    EXPECT_EQ(-1, read_one_array(fp, &past));
    fclose(fp);
    EXPECT_EQ(0, t[0].byClass);
    EXPECT_EQ(0, memcmp(t[0].pArr, "\n?", 2));
    // The bytes A3 AC are loaded as one 16-bit number, low byte first, so the value appears
    // swapped.
    EXPECT_EQ(0xACA3, static_cast<uint16_t*>(t[1].pArr)[0]);
    char** strings = static_cast<char**>(t[2].pArr);
    EXPECT_STREQ("\xA1\xAD\xA1\xAD", strings[0]);
    EXPECT_STREQ("", strings[1]);
    // Kind 2 allocates every string separately; they must be freed before the array that holds
    // their pointers.
    for (int i = 0; i < 2; ++i) free(strings[i]);
    for (auto& table : t) free(table.pArr);
}

TEST(SegmenterTables, StreamLoader) {
    // Layout: a two-byte count with the low byte first (2), the kind (2), then for each string its
    // length and its characters, with no terminator in the stream.
    unsigned char bytes[] = {2, 0, 2, 1, 'a', 2, 'b', 'c'};
    FILE* fp = fmemopen(bytes, sizeof bytes, "rb");
    tag_segsent_static_array t{};
    ASSERT_EQ(0, read_one_array(fp, &t));
    fclose(fp);
    EXPECT_EQ(2, t.uArrElementCnt);
    EXPECT_STREQ("bc", static_cast<char**>(t.pArr)[1]);
    free(static_cast<char**>(t.pArr)[0]);
    free(static_cast<char**>(t.pArr)[1]);
    free(t.pArr);
    // Kind 7 does not exist and returns 1, while data that ends too early returns -1.
    unsigned char bad[] = {1, 0, 7};
    fp = fmemopen(bad, sizeof bad, "rb");
    EXPECT_EQ(1, read_one_array(fp, &t));
    fclose(fp);
    // Three two-byte elements are announced, but a single byte follows.
    unsigned char cut_short[] = {3, 0, 1, 1};
    fp = fmemopen(cut_short, sizeof cut_short, "rb");
    EXPECT_EQ(-1, read_one_array(fp, &t));
    fclose(fp);
}

}  // namespace
