/*
 * Checks the label parser and the feature extractors that turn a full-context label into rows of
 * network input. A Fields value holds one label's contents, label() writes it out as text, and
 * each test changes a few fields and looks at the parsed numbers or at single positions in the
 * extracted row. The extractors return the number of values they stand for, also when given no
 * buffer, and the width test compares those sums with the stored input sizes. The later tests
 * check where each one-hot or number lands, and the dictionary lookups.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "label_ex.h"

namespace {

// A label in the writer's layout: fields with one delimiter each, group headers "/X:".
struct Fields {
    std::string p[5] = {"X", "sil", "n", "i", "h"};
    int p67[2] = {1, 2};
    std::vector<int> a = {0, 1, 2, 3}, b = {2, 2, 4, 8}, c = {2, 3, 4, 5}, e = {1, 2, 3, 0};
    std::vector<int> f = {2, 4, 6, 1, 2, 1, 4, 1, 6};
    // The tenth field of this group is text between numbers, so it and the eleventh are kept out
    // of the vector f.
    std::string f10 = "i";
    int f11 = 1;
    std::vector<int> g = {2, 2, 2, 0};
    std::string h[3] = {"X", "n", "v"};
    std::vector<int> h49 = {1, 0, 1, 0, 2, 1}, i = {0, 0}, j = {2, 3, 1, 2, 1, 3}, k = {1, 1};
    // 47802 is above 32767, so it comes back unchanged only if the field is read as unsigned.
    std::vector<int> l = {0, 2, 1, 1, 2, 47802}, m = {1, 1, 0}, u = {6, 3, 2, 1}, t = {0, 0, 3, 3, 0};
};

// Puts a delimiter after each value, the last one included, and starts the delimiters again when
// they run out: 0, 1, 2, 3 with "(;(" gives "0(1;2(3(". delims must not be empty, since its length
// is the divisor.
std::string join(const std::vector<int>& v, const char* delims) {
    std::string s;
    for (size_t k = 0; k < v.size(); ++k) s += std::to_string(v[k]) + delims[k % strlen(delims)];
    return s;
}

// The defaults begin "X^sil-n+i_h'1#2/A:0(1;2(3(B:2+2;4+8+C:". The last delimiter of a group
// stands directly before the next header.
std::string label(const Fields& x) {
    std::string s = x.p[0] + "^" + x.p[1] + "-" + x.p[2] + "+" + x.p[3] + "_" + x.p[4] + "'" +
                    std::to_string(x.p67[0]) + "#" + std::to_string(x.p67[1]);
    s += "/A:" + join(x.a, "(;(") ;
    s += "B:" + join(x.b, "+;+");
    s += "C:" + join(x.c, ");)");
    s += "E:" + join(x.e, "--;");
    s += "F:" + join(x.f, "]]];]|]=]") + x.f10 + "~" + std::to_string(x.f11) + "/";
    s += "G:" + join(x.g, "%%%");
    s += "H:" + x.h[0] + "!" + x.h[1] + "!" + x.h[2] + "!" + join(x.h49, "$$$$$$");
    s += "I:" + join(x.i, "&&");
    s += "J:" + join(x.j, "******");
    s += "K:" + join(x.k, "==");
    s += "L:" + join(x.l, "@@;@|/");
    s += "M:" + join(x.m, "^;/");
    s += "U:" + join(x.u, "'';/");
    s += "T:" + join(x.t, "__;_|");
    return s;
}

TEST(LabelEx, ParsesEveryGroupWhateverTheDelimiters) {
    Fields x;
    LABEL_EX r;
    ASSERT_EQ(1, ParseLab_ex(label(x).c_str(), &r));
    EXPECT_STREQ("sil", r.p[1]);
    EXPECT_STREQ("h", r.p[4]);
    EXPECT_EQ(1, r.p_num[0]);
    EXPECT_EQ(2, r.p_num[1]);
    EXPECT_EQ(3, r.a[3]);
    EXPECT_EQ(8, r.b[3]);
    EXPECT_EQ(5, r.c[3]);
    EXPECT_EQ(3, r.e[2]);
    EXPECT_EQ(6, r.f[8]);
    EXPECT_STREQ("i", r.f10);
    EXPECT_EQ(1, r.f11);
    EXPECT_EQ(2, r.g[2]);
    EXPECT_STREQ("v", r.h_POS[2]);
    EXPECT_EQ(1, r.h[5]);
    EXPECT_EQ(3, r.j[5]);
    EXPECT_EQ(47802, r.l[5]);
    EXPECT_EQ(0, r.m[2]);
    EXPECT_EQ(1, r.u[3]);
    EXPECT_EQ(3, r.t[2]);
    EXPECT_EQ(0, ParseLab_ex(nullptr, &r));
    EXPECT_EQ(0, ParseLab_ex("x", nullptr));
    // A cut label leaves the rest zero; an over-long number keeps its low 16 bits.
    ASSERT_EQ(1, ParseLab_ex("a^b-c+d_e'70000#", &r));
    // 70000 - 65536 = 4464.
    EXPECT_EQ(70000 % 65536, r.p_num[0]);
    EXPECT_EQ(0, r.t[4]);
}

TEST(LabelEx, WidthsOfTheSets) {
    // Widths need only the dictionary's vector size, so the entries can be null.
    PHO_ACOUS_DICT acous{1, 26, nullptr};
    CHAR_VEC_DICT chars{3, 64, nullptr};
    for (int set = 0; set < kFeasTypes; ++set) {
        // With a null buffer the extractors write nothing and just return their width, so an empty
        // label is enough.
        const int c = extract_context_feas("", nullptr, 0, set, &acous);
        const int p = extract_posind_feas("", nullptr, set), m = extract_mood_feas("", nullptr, set);
        const int v = extract_charvec_feas("", nullptr, set, &chars), s = extract_syllid_feas("", nullptr, set);
        // The stored tables match the rows except duration 4, frame 4 and duration 8.
        if (set != 4 && set != 8) {
            EXPECT_EQ(get_dur_input_dim(set), c + p + m + v) << set;
        }
        if (set != 4) {
            // A frame-based row is the duration row's parts plus the syllable class and 4 more
            // values: 931 + 4 = 935 for set 0.
            EXPECT_EQ(get_spec_lf0_input_dim(set, STATE_FRAME_BASED), c + p + m + v + s + 4) << set;
        }
    }
    EXPECT_EQ(931, get_dur_input_dim(0));
    EXPECT_EQ(935, get_spec_lf0_input_dim(0, PHONEME_FRAME_BASED));
    EXPECT_EQ(72, extract_context_feas("", nullptr, 0, 5, &acous));
    EXPECT_EQ(80, get_dur_input_dim(5));
    EXPECT_EQ(182, get_spec_lf0_input_dim(3, STATE_BASED));
    // -1 stands for a set without a row of this kind, and on the next line for an unknown kind.
    EXPECT_EQ(-1, get_spec_lf0_input_dim(6, STATE_BASED));
    EXPECT_EQ(-1, get_spec_lf0_input_dim(3, 7));
    EXPECT_EQ(0, extract_context_feas("", nullptr, 0, 13, nullptr));
}

TEST(LabelEx, OneHotsBreaksAndPositions) {
    Fields x;
    x.p[2] = "sil";
    x.f11 = 3;
    x.t[2] = 6;
    const std::string text = label(x);
    // Filled with -1 so that a position the extractor skipped matches neither 0 nor 1.
    std::vector<float> buf(931, -1.0f);
    ASSERT_EQ(931, extract_context_feas(text.c_str(), buf.data(), 931, 0, nullptr));
    // Each of the five phones takes 126 positions, so p3 starts at 252 and the tones at 5 * 126 =
    // 630.
    EXPECT_EQ(1.0f, buf[2 * 126 + 1]);                  // p3 "sil": position 1 after "X"
    // The tones take 5 positions each, so the third starts at 640. A value of 6 lies outside 1 to
    // 5 and leaves its five positions at zero.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(0.0f, buf[630 + 2 * 5 + k]);  // tone 6: no position
    EXPECT_EQ(1.0f, buf[630 + 25 + 120 + 85 + 10]);     // f11 = 3: target 3, second value
    // The three word classes take 40 positions each after the 25 for tones: h2 starts at 630 + 25
    // + 40 = 695, and entry 18 is at 713.
    EXPECT_EQ(1.0f, buf[630 + 25 + 40 + 18]);           // h2 "n": after "X" and 17 tags
    std::vector<float> small(172, -1.0f);
    ASSERT_EQ(172, extract_context_feas(text.c_str(), small.data(), 172, 2, nullptr));
    // Set 2 holds one phone (126) and one tone (5), so the rest starts at 131.
    EXPECT_EQ(1.0f, small[126 + 5 + 3]);
    EXPECT_EQ(2.0f, small[126 + 5 + 5]);  // b1 first of the values
    EXPECT_EQ(-1, extract_context_feas(text.c_str(), small.data(), 100, 0, nullptr));  // never past the buffer
    float pos[8];
    ASSERT_EQ(8, extract_posind_feas(text.c_str(), pos, 3));
    for (float v : pos) EXPECT_EQ(0.0f, v);  // a pause has no positions
    x.p[2] = "n";
    const std::string voiced = label(x);
    ASSERT_EQ(8, extract_posind_feas(voiced.c_str(), pos, 3));
    // f4 = 1 and f6 = 1: first in its word and minor phrase; f8 = 1 and the rest: first in all.
    EXPECT_EQ((std::vector<float>{1, 1, 1, 1, 0, 0, 0, 0}), std::vector<float>(pos, pos + 8));
    ASSERT_EQ(6, extract_posind_feas(voiced.c_str(), pos, 12));
    ASSERT_EQ(8, extract_posind_feas(voiced.c_str(), pos, 9));
    for (int k = 0; k < 8; ++k) EXPECT_EQ(0.0f, pos[k]);
    float mood[3];
    ASSERT_EQ(3, extract_mood_feas(voiced.c_str(), mood, 6));
    EXPECT_EQ((std::vector<float>{1, 0, 0}), std::vector<float>(mood, mood + 3));
    EXPECT_EQ(0, extract_mood_feas(voiced.c_str(), mood, 3));
}

TEST(LabelEx, SyllableClassesVectorsAndEmbeddings) {
    Fields x;
    x.p[1] = "b";
    x.p[2] = "anr";
    x.b[0] = 2;
    std::vector<float> cls(420, -1.0f);
    ASSERT_EQ(420, extract_syllid_feas(label(x).c_str(), cls.data(), 8));
    // Classes 0 to 2 are kept for special cases, hence the 3 added to the table index: 7 + 3 = 10.
    EXPECT_EQ(1.0f, cls[10]);  // "b anr" is "banr": the class of "ban" (index 7) + 3
    float sum = 0;
    for (float v : cls) sum += v;
    // The sum is 1 only if one position is set and the -1 filling is gone everywhere else.
    EXPECT_EQ(1.0f, sum);
    LABEL_EX r;
    // b1 is the number of phones in the syllable: with 1 the phone stands alone, with 2 it is
    // joined to its neighbour. A want of -1 marks the row where only a lower bound is checked.
    for (auto [p2, p3, p4, b1, want] : {std::tuple<const char*, const char*, const char*, int, int>{"X", "sil", "n", 1, 0},
                                        {"X", "aal", "X", 1, 1},
                                        {"X", "a", "X", 1, 3},
                                        {"X", "n", "i", 2, -1}}) {
        x.p[1] = p2;
        x.p[2] = p3;
        x.p[3] = p4;
        x.b[0] = b1;
        ASSERT_EQ(1, ParseLab_ex(label(x).c_str(), &r));
        if (std::string(p3) == "n") {
            EXPECT_GT(get_syllable_class(&r), 2);  // "n i" is a plain syllable
        } else {
            EXPECT_EQ(want, get_syllable_class(&r)) << p3;
        }
    }
    x.p[2] = "zz";
    ASSERT_EQ(1, ParseLab_ex(label(x).c_str(), &r));
    // Class 2 is the answer for a syllable that is not in the table.
    EXPECT_EQ(2, get_syllable_class(&r));

    // Character vectors: entry 1 for no character, 2 for an unknown one, else the entry found.
    float v1[2] = {1, 1}, v2[2] = {2, 2}, v3[2] = {3, 3};
    // The code's low byte is the character's first byte, so 0xE3C4 finds the bytes C4 E3 at index
    // 3. Each vector holds its own entry number, which makes the chosen entry visible in out.
    CHAR_VEC_DATA data[4] = {{"", v1}, {"", v1}, {"", v2}, {"\xC4\xE3", v3}};
    CHAR_VEC_DICT chars{4, 2, data};
    float out[2];
    for (auto [code, want] : {std::pair<int, float>{0, 1}, {0x1234, 2}, {0xE3C4, 3}}) {
        x.l[5] = code;
        ASSERT_EQ(2, extract_charvec_feas(label(x).c_str(), out, 7, &chars)) << code;
        EXPECT_EQ(want, out[0]) << code;
    }
    EXPECT_EQ(3, get_char_vec_id(&chars, 0xE3C4));
    // Set 6 uses no character vector, so nothing is written.
    EXPECT_EQ(0, extract_charvec_feas("", out, 6, &chars));

    // Phone embeddings for set 5; a phone missing from the dictionary fails the block.
    float e[26];
    for (int k = 0; k < 26; ++k) e[k] = static_cast<float>(k);
    PHO_ACOUS_DATA phones[2] = {{"b", e}, {"n", e}};
    PHO_ACOUS_DICT acous{2, 26, phones};
    x.p[2] = "n";
    std::vector<float> row(72);
    ASSERT_EQ(72, extract_context_feas(label(x).c_str(), row.data(), 72, 5, &acous));
    // The row starts with the phone's 26 embedding values, and the last of them, e[25], is 25.
    EXPECT_EQ(25.0f, row[25]);
    EXPECT_EQ(1, get_pho_acous_id(&acous, "n"));
    x.p[2] = "m";
    EXPECT_EQ(-1, extract_context_feas(label(x).c_str(), row.data(), 72, 5, &acous));
}

}  // namespace
