/*
 * Checks how a normalised segment is matched back to the stretch of original text it came from.
 * start() puts the original text into a position record, and each piece() call predicts one
 * segment and moves the offset and length in that record forward. The other tests call the steps
 * beneath it directly: the length estimates, the alignment table and the move to a character
 * boundary. Offsets are in bytes, while segment lengths are in characters.
 */
#include <cstring>
#include <string>
#include <vector>

#include "etts_test_support.h"
#include "post_proc_tn.h"
#include "tn_predict.h"

namespace {

class Predict : public etts_test::EngineMemory {
protected:
    void start(const std::string& input) {
        memset(&pos_, 0, sizeof pos_);
        // Copies at most one byte less than the field holds; the memset above supplies the
        // terminator.
        strncpy(pos_.m_all_org_text, input.c_str(), sizeof pos_.m_all_org_text - 1);
    }
    int piece(std::string text, std::string rest) {
        std::vector<char> r(rest.begin(), rest.end());
        r.push_back('\0');
        char* next = r.data();
        // The offset reached so far is passed in, so successive calls walk through the original
        // text.
        return tn_predict_seg(&pos_, &next, &text[0], pos_.m_cur_seg_tn_offset);
    }
    callback_position_output pos_;
};

const char kRun[] = "<punc=tnbegin><orgLen=4>" "\xB6\xFE\xC1\xE3\xB6\xFE\xC1\xE3" /* 二零二零 */ "<punc=tnend>" "\xC4\xEA\xB7\xDD" /* 年份 */;

TEST_F(Predict, OnePieceSegmentHasNoPrediction) {
    start("\xD6\xD0\xCE\xC4" /* 中文 */);
    EXPECT_EQ(0, piece("\xD6\xD0\xCE\xC4" /* 中文 */, ""));
    // The value -1 means no prediction. TextAnalysis_tn tests the length for it and then makes no
    // progress callback.
    EXPECT_EQ(-1, pos_.m_cur_seg_tn_offset);
    EXPECT_EQ(-1, pos_.m_cur_seg_text_len);
}

TEST_F(Predict, TagCountAndAlignmentAgree) {
    start("2020" "\xC4\xEA\xB7\xDD" /* 年份 */ "x");
    EXPECT_EQ(0, piece(kRun, "\xCF\xC2" /* 下 */));
    // The run stands for 4 bytes of digits and two more characters add 4, giving offset 8. In
    // characters that is 4 + 2 = 6.
    EXPECT_EQ(8, pos_.m_cur_seg_tn_offset);
    EXPECT_EQ(6, pos_.m_cur_seg_text_len);
    EXPECT_EQ(1, pos_.m_cur_tn_seg_flag);
    // The last piece ends the cut.
    EXPECT_EQ(0, piece("x", ""));
    EXPECT_EQ(9, pos_.m_cur_seg_tn_offset);
    EXPECT_EQ(1, pos_.m_cur_seg_text_len);
    EXPECT_EQ(0, pos_.m_cur_tn_seg_flag);

    char seg[128];
    // The count is again 4 from orgLen plus 4 for the untagged characters, while seg receives the
    // 12 bytes of normalised text without tags.
    EXPECT_EQ(8, get_org_info(kRun, "", seg));
    EXPECT_STREQ("\xB6\xFE\xC1\xE3\xB6\xFE\xC1\xE3\xC4\xEA\xB7\xDD" /* 二零二零年份 */, seg);
}

// A hex escape swallows every hex digit after it, so literals are split where a letter such as "a"
// follows one. In the third case the 4 bytes kept are one Chinese character and two letters, hence
// 3 characters. With orgLen=15 the lead is added: 15 + 4 = 19 bytes and 15 + 2 = 17 characters.
TEST_F(Predict, ChoiceBetweenEstimates) {
    struct Case {
        std::string piece, input;
        int bytes, chars;
    } cases[] = {
        {kRun, "2020" "\xC4\xEA\xB7\xDD" /* 年份 */, 8, 6},
        {"\xD6\xD0\xCE\xC4" /* 中文 */, "\xD6\xD0\xCE\xC4\xD7\xD6" /* 中文字 */, 4, 2},
        {"\xD6\xD0\xCE\xC4" /* 中文 */, "\xD6\xD0" /* 中 */ "aaaaaaaaaa" "\xCE\xC4" /* 文 */, 4, 3},      // a span 7 bytes above the tag count is dropped
        {"<orgLen=15>" "\xCA\xAE\xCE\xE5<punc=tnend>\xD6\xD0\xCE\xC4" /* 十五<punc=tnend>中文 */, std::string(15, 'a') + "\xD6\xD0\xCE\xC4" /* 中文 */, 19, 17},
        {"<orgLen=16>" "\xCA\xAE\xC1\xF9<punc=tnend>\xD6\xD0\xCE\xC4" /* 十六<punc=tnend>中文 */, std::string(16, 'a') + "\xD6\xD0\xCE\xC4" /* 中文 */, 4, 4},  // a lead of 16 is not added
        {std::string(256, 'a'), std::string(256, 'a'), 256, 256},
        {"<orgLen=2><punc=tnend>", "\xD6\xD0\xCE\xC4" /* 中文 */, 0, 99},   // nothing left to align
    };
    for (const Case& c : cases) {
        // The value 99 shows whether the call wrote the count; the last case expects it untouched.
        int chars = 99;
        EXPECT_EQ(c.bytes, get_org_len(c.piece.c_str(), c.input.c_str(), chars, nullptr)) << c.piece;
        EXPECT_EQ(c.chars, chars) << c.piece;
    }
}

TEST_F(Predict, FailuresLeaveThePosition) {
    start(std::string(300, 'a'));
    // With 300 letters of original text even a three-letter piece is refused with 22, and the
    // position stays at the start. The case table above shows 256 letters on both sides still
    // accepted.
    EXPECT_EQ(22, piece("abc", "rest"));
    EXPECT_EQ(0, pos_.m_cur_seg_tn_offset);
    EXPECT_EQ(0, pos_.m_cur_seg_text_len);
    EXPECT_EQ(22, piece(std::string(257, 'a'), "rest"));
    int chars = 0;
    EXPECT_EQ(-1, get_org_len(std::string(40960, 'a').c_str(), "a", chars, nullptr));
    char seg[8] = "";
    EXPECT_EQ(-1, get_org_seg(std::string(40960, 'a').c_str(), seg));
}

TEST_F(Predict, AlignmentTable) {
    static tn_align_row table[kPredictCells];
    const char* a = "\xBC\xD7\xD2\xD2\xB1\xFB\xB6\xA1" /* 甲乙丙丁 */;
    const char* b = "\xD2\xD2x\xB6\xA1\xBC\xD7" /* 乙x丁甲 */;
    ASSERT_EQ(0, get_flag_info(a, b, table));
    // Rows and columns count characters, so cell [4][4] covers both whole strings. Their longest
    // common sequence has two characters.
    EXPECT_EQ(2, table[4][4]);  // 乙 丁
    char trace[2048];
    int lead = 0;
    // The match ends 5 bytes into b: 2 for the first character, 1 for "x" and 2 for the next. It
    // starts at the front of b, so the lead is 0.
    EXPECT_EQ(5, tn_max(a, b, table, trace, lead));
    EXPECT_EQ(0, lead);
    EXPECT_STREQ("\xD2\xD2|\xB6\xA1" /* 乙|丁 */, trace);
    // A lone first byte at the end counts as one character, which makes 4 here.
    EXPECT_EQ(4, get_danzi_len("a" "\xD6\xD0" /* 中 */ "b\xD6"));
}

// An offset inside a character moves back to its start, as 5 becomes 4, and one past the end is
// cut to 6. Inside the first character it moves forward to 2 instead, with a count of 0.
TEST_F(Predict, CharacterBoundary) {
    struct Case {
        int in, out, chars;
    } cases[] = {{3, 2, 1}, {1, 2, 0}, {4, 4, 2}, {5, 4, 2}, {9, 6, 3}, {6, 6, 3}};
    for (const Case& c : cases) {
        int x = c.in, k = -7;
        fix_offset("\xD6\xD0\xCE\xC4\xD7\xD6" /* 中文字 */, x, k, 0);
        EXPECT_EQ(c.out, x) << c.in;
        EXPECT_EQ(c.chars, k) << c.in;
    }
    // Offset 0 is left alone and the count is not written.
    int x = 0, k = -7;
    fix_offset("\xD6\xD0\xCE\xC4" /* 中文 */, x, k, 0);
    EXPECT_EQ(0, x);
    EXPECT_EQ(-7, k);
    // With the last argument 1 the offset moves forward to the next boundary, so 3 becomes 4 and
    // not 2.
    x = 3;
    fix_offset("\xD6\xD0\xCE\xC4\xD7\xD6" /* 中文字 */, x, k, 1);
    EXPECT_EQ(4, x);
}

TEST_F(Predict, SegmentCutAdvancesTheProgress) {
    callback_position_output* saved = g_position_output;
    start("12" "\xD6\xD0\xCE\xC4\xA1\xA3\xBA\xC3" /* 中文。好 */);
    // The normaliser finds the position record through this global, so it is pointed at the test's
    // record and put back afterwards.
    g_position_output = &pos_;
    char source[] = "<punc=tnbegin><orgLen=2>" "\xCA\xAE\xB6\xFE" /* 十二 */ "<punc=tnend>" "\xD6\xD0\xCE\xC4\xA1\xA3\xBA\xC3" /* 中文。好 */;
    std::vector<char> target(PostProcTN::kTargetBytes), next(PostProcTN::kSenNextBytes);
    PostProcTN pp;
    ASSERT_TRUE(pp.tn_text_normalize(source, target.data(), next.data()));
    g_position_output = saved;
    EXPECT_STREQ("\xBA\xC3" /* 好 */, next.data());
    // The cut after the full stop covers 2 digits and three two-byte characters: 8 bytes, 5
    // characters.
    EXPECT_EQ(8, pos_.m_cur_seg_tn_offset);
    EXPECT_EQ(5, pos_.m_cur_seg_text_len);
}

}  // namespace
