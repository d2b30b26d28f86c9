/*
 * Checks matrix operations on inputs small enough to work out by hand: cutting feature windows,
 * max pooling, scoring against labels, printing to a file and reordering into panels. Each test
 * fills a matrix, calls the operation and compares elements, returned values or written files.
 * Three of the four tests use the log-directory fixture, because they also read back log records
 * or files.
 */
#include <cmath>
#include <string>

#include "Matrix.h"
#include "log_capture.h"

using namespace SPEECH;
using sntest::LogDirTest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using PatchTest = LogDirTest;

CpuVector<int> ints(std::initializer_list<int> v) {
    CpuVector<int> out(static_cast<unsigned>(v.size()));
    unsigned i = 0;
    for (int x : v) out.setValue(i++, x);
    return out;
}

TEST(Patches, ExpandFeatCutsWindowsOfBands) {
    MatrixT<float> src(2, 6, 0, 0);
    // Element (i, j) holds 10 * i + j, so an expected value names its source: 13 is row 1, column
    // 3. Output row 0 is {0, 3, 1, 4}: band 0 from both 3-wide blocks, then band 1 from both.
    for (unsigned i = 0; i < 2; ++i)
        for (unsigned j = 0; j < 6; ++j) src.setElement(static_cast<float>(10 * i + j), i, j);
    CpuVector<int> starts = ints({0}), ends = ints({1});
    MatrixT<float> out(4, 4, 0, 0);
    out.expandFeat(src, 3, 1, 2, 2, starts, ends);
    const float expected[4][4] = {{0, 3, 1, 4}, {1, 4, 2, 5}, {10, 13, 11, 14}, {11, 14, 12, 15}};
    for (unsigned i = 0; i < 4; ++i)
        for (unsigned j = 0; j < 4; ++j) EXPECT_EQ(out.getElement(i, j), expected[i][j]) << i << "," << j;

    // Windows that would run past the source row are cut, not read out of bounds.
    CpuVector<int> farEnds = ints({5});
    MatrixT<float> tooSmall(3, 4, 0, 0);
    tooSmall.expandFeat(src, 3, 1, 6, 2, starts, farEnds);
    EXPECT_EQ(tooSmall.getElement(2, 0), 2.0f);
}

TEST_F(PatchTest, MaxPoolingOverGroups) {
    // Window counts (4, 3), pool 2, one filter: positions 0,1 of group 0 and 0 of group 1.
    MatrixT<float> src(7, 1, 0, 0);
    const float v[] = {2, 5, 5, 5, 1, 3, 100};
    for (unsigned i = 0; i < 7; ++i) src.setElement(v[i], i, 0);
    CpuVector<int> windows = ints({4, 3});
    CpuVector<int> index(3);
    MatrixT<float> out(1, 3, 0, 0);
    // Four inputs give 4 / 2 = 2 outputs and three give 3 / 2 = 1, hence three entries in both out
    // and index.
    out.maxPooling(src, windows, 0, 2, index);
    EXPECT_EQ(out.getElement(0, 0), 5.0f);
    EXPECT_EQ(out.getElement(0, 1), 5.0f);
    EXPECT_EQ(out.getElement(0, 2), 3.0f);  // the third window of group 1 is never read
    EXPECT_EQ(errorLog(), "");

    MatrixT<float> nan(2, 1, 0, 0);
    // NaN comes first so that the later 1.0 has a chance to replace it; the result must stay NaN.
    nan.setElement(std::nanf(""), 0, 0);
    nan.setElement(1.0f, 1, 0);
    CpuVector<int> one = ints({2});
    MatrixT<float> pooled(1, 1, 0, 0);
    CaptureStdout();
    pooled.maxPooling(nan, one, 0, 2, index);  // index of the wrong size: reported only
    GetCapturedStdout();
    EXPECT_TRUE(std::isnan(pooled.getElement(0, 0)));
    EXPECT_EQ(countRecords(errorLog(), " "), 1);
}

TEST_F(PatchTest, EvaluationAgainstLabels) {
    MatrixT<float> s(3, 3, 0, 0);
    const float v[3][3] = {{0.2f, 0.7f, 0.7f}, {0.1f, 0.2f, 0.3f}, {0.9f, 0.0f, 0.1f}};
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 3; ++j) s.setElement(v[i][j], i, j);
    EXPECT_EQ(s.calFrameAccu(ints({1, 2, 0})), 3);
    // Row 0 ties at 0.7 in columns 1 and 2, and column 1 wins: label 1 was a hit above, label 2 is
    // none here, which leaves row 1 as the single match.
    EXPECT_EQ(s.calFrameAccu(ints({2, 2, 1})), 1);
    // A label of -1 adds nothing; the other rows add their raw scores, 0.7 and 0.9.
    EXPECT_FLOAT_EQ(s.calLikelyHood(ints({2, -1, 0})), 0.7f + 0.9f);

    MatrixT<int> i(1, 1, 0, 0);
    CaptureStdout();
    EXPECT_EQ(i.calLikelyHood(ints({0})), 0.0f);
    GetCapturedStdout();
    EXPECT_EQ(countRecords(infoLog(), "not implemented!\n"), 1);
}

TEST_F(PatchTest, PrintAndPanels) {
    MatrixT<float> ones(2, 2, 0, 0);
    ones.setConst(1.0f);
    ones.print("w", 3);
    EXPECT_EQ(zltest::read_file("w_3.out"), "1.00000000 1.00000000 \n1.00000000 1.00000000 \n");
    MatrixT<unsigned char> u(1, 2, 0, 0);
    u.setConst(200);
    u.print("w", -1);
    EXPECT_EQ(zltest::read_file("w.out"), "200 200 \n");
    std::string longName(300, 'n');
    ones.print(longName.c_str(), -1);  // refused: the name does not fit

    MatrixT<signed char> p(2, 16, 1, 16);
    // Values run from 0 to 31 in row order, so d[8] == 16 shows row 1 following the first eight
    // columns of row 0.
    for (unsigned i = 0; i < 2; ++i)
        for (unsigned j = 0; j < 16; ++j) p.setElement(static_cast<signed char>(i * 16 + j), i, j);
    p.div_4x8();
    const signed char* d = p.getData();
    // Panel 0: rows 0 and 1, columns 0..7; then panel 1.
    EXPECT_EQ(d[8], 16);
    EXPECT_EQ(d[16], 8);
    EXPECT_EQ(d[24], 24);
    EXPECT_EQ(p.getHeight(), 2u);
}

}  // namespace
