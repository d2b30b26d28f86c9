// MatrixT in both builds: storage, stored forms and reports, arithmetic and quantisation.
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "kernels.h"
#include "matrix.h"
#include "scorer_test_support.h"

using namespace SCORER_NS;

namespace {

constexpr unsigned kCols = SCORER_COLUMN_MULTIPLE;

class SUITE(MatrixReports) : public InTempDir {};
class SUITE(MatrixMath) : public InTempDir {};

// Writes the rows from the top left through setElement, casting each double to T. Padding and
// elements not listed keep their values, and the caller must keep the lists within the matrix.
template <class T>
void fill(MatrixT<T>& m, std::initializer_list<std::initializer_list<double>> rows) {
    unsigned i = 0;
    for (const auto& r : rows) {
        unsigned k = 0;
        for (double v : r) m.setElement(static_cast<T>(v), i, k++);
        ++i;
    }
}

}  // namespace

TEST(SUITE(Matrix), PaddingFollowsTheBuildsColumnMultiple) {
    // A row stride of 1 adds no rows, while 5 columns are rounded up to the column stride.
    MatrixT<float> m(1, 5, 1, kNeonBuild ? 8 : 32);
    EXPECT_EQ(m.getLeadingH(), 1u);
    EXPECT_EQ(m.getLeadingW(), kNeonBuild ? 8u : 32u);
    // Strides of 0 ask for the defaults: rows in multiples of 8, so 3 becomes 8, and columns in
    // the build's multiple.
    MatrixT<float> d(3, 5, 0, 0);
    EXPECT_EQ(d.getLeadingH(), 8u);
    EXPECT_EQ(d.getLeadingW(), kCols);
    // Walks the padded area as well, since a new matrix must be zero there too.
    for (unsigned i = 0; i < d.getLeadingH(); ++i)
        for (unsigned k = 0; k < d.getLeadingW(); ++k) ASSERT_EQ(d.getElement(i, k), 0.0f);
}

TEST(SUITE(Matrix), ResizeKeepsZeroesOrEmpties) {
    MatrixT<int> m(3, 4, 8, 8);
    m.setElement(5, 1, 1);
    m.resize(3, 4, 8, 8);  // same shape and strides: contents stay
    EXPECT_EQ(m.getElement(1, 1), 5);
    m.resize(3, 4, 0, 0);  // 0 differs from the stored strides: zeroed, strides kept
    EXPECT_EQ(m.getElement(1, 1), 0);
    EXPECT_EQ(m.getStrideW(), 8u);
    m.setElement(5, 1, 1);
    m.resize(3, 4, 8, 16);
    EXPECT_EQ(m.getElement(1, 1), 0);
    EXPECT_EQ(m.getLeadingW(), 16u);
    // A smaller shape must not reallocate, so the pointer and capacity are saved here for
    // comparison.
    const unsigned cap = m.getCapacity();
    int* buf = m.getData();
    m.resize(2, 2, 8, 16);  // smaller: same buffer and capacity
    EXPECT_EQ(m.getData(), buf);
    EXPECT_EQ(m.getCapacity(), cap);
    m.resize(40, 40, 8, 16);
    // 40 rows already are a multiple of 8, and 40 columns round up to 48 at stride 16.
    EXPECT_EQ(m.getCapacity(), 40u * 48u);
    // A zero in either dimension releases the buffer and also resets the strides. That is why the
    // next resize with 0, 0 picks up the defaults and not the earlier 8 x 16.
    for (auto shape : {std::pair<unsigned, unsigned>{0, 5}, {5, 0}}) {
        m.resize(shape.first, shape.second, 8, 8);
        EXPECT_EQ(m.getData(), nullptr);
        EXPECT_EQ(m.getStrideH(), 0u);
        EXPECT_EQ(m.getStrideW(), 0u);
        EXPECT_EQ(m.getCapacity(), 0u);
        EXPECT_FALSE(m.isInit());
        m.resize(3, 3, 0, 0);
        EXPECT_EQ(m.getStrideH(), 8u);
        EXPECT_EQ(m.getStrideW(), kCols);
    }
    // The constructor follows the same rule: with no rows, the strides passed in are dropped.
    MatrixT<float> e(0, 5, 8, 32);
    EXPECT_EQ(e.getStrideW(), 0u);
    EXPECT_FALSE(e.isInit());
}

TEST(SUITE(Matrix), CopyTransposeAndViews) {
    MatrixT<float> src(3, 5, 8, 8);
    // Element (i, k) is 10 * i + k, so any value names the place it came from.
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned k = 0; k < 5; ++k) src.setElement(static_cast<float>(i * 10 + k), i, k);
    float* sc = static_cast<float*>(std::malloc(3 * sizeof(float)));
    sc[0] = 1, sc[1] = 2, sc[2] = 3;
    src.setScale(sc);
    src.setScaleNum(3);
    MatrixT<float> dst;
    // An empty destination takes over the shape, the strides and the scale array along with the
    // data.
    dst.copyFrom(src);
    EXPECT_EQ(dst.getHeight(), 3u);
    EXPECT_EQ(dst.getStrideW(), 8u);
    EXPECT_EQ(dst.getElement(2, 4), 24.0f);
    ASSERT_NE(dst.getScale(), nullptr);
    EXPECT_EQ(dst.getScale(2), 3.0f);

    MatrixT<float> t;
    // With true the data itself is rearranged, so 3 x 5 becomes 5 x 3, and the transposed mark is
    // set on the result.
    t.transpose(src, true);
    EXPECT_EQ(t.getHeight(), 5u);
    EXPECT_EQ(t.getWidth(), 3u);
    EXPECT_TRUE(t.isTransposed());
    EXPECT_EQ(t.getElement(4, 2), 24.0f);
    // A second real transpose restores the layout and clears the mark, so the mark toggles with
    // each call.
    t.transpose(true);
    EXPECT_FALSE(t.isTransposed());
    EXPECT_EQ(t.getElement(2, 4), 24.0f);
    // With false only the mark flips; height and data stay as they are, so the stored shape must
    // be read together with the mark.
    t.transpose(false);
    EXPECT_TRUE(t.isTransposed());
    EXPECT_EQ(t.getHeight(), 3u);
    MatrixT<float> empty;
    // An empty matrix ignores the call, so its mark stays clear.
    empty.transpose(false);
    EXPECT_FALSE(empty.isTransposed());

    // The end is exclusive: 1 to 2 is a single row, and row 0 of the view is row 1 of the source.
    MatrixT<float>& rows = src.rangeRow(1, 2, 1);
    EXPECT_EQ(rows.getHeight(), 1u);
    EXPECT_EQ(rows.getElement(0, 3), 13.0f);
    // Columns 1 and 2 are covered, so element (2, 1) of the view is source element (2, 2), which
    // is 22.
    MatrixT<float>& cols = src.rangeCol(1, 3, 1);
    EXPECT_EQ(cols.getWidth(), 2u);
    EXPECT_EQ(cols.getElement(2, 1), 22.0f);

    MatrixT<float> part(3, 5, 8, 8);
    // Rows 1 and 2 are both copied, unlike rangeRow(1, 2), which stops before row 2. Rows outside
    // the range keep their content and the copied ones keep their row numbers.
    part.copyFrom(src, 1, 2);
    EXPECT_EQ(part.getElement(0, 0), 0.0f);
    EXPECT_EQ(part.getElement(2, 4), 24.0f);
}

TEST(SUITE(Matrix), FillsAndLimits) {
    MatrixT<float> m(2, 3, 8, 8);
    m.setConst(5.0f);
    // The lower bound is applied first and the upper one last: 5 is raised to 7 and then cut to 1.
    // The other order would end at 7.
    m.limit(7.0f, 1.0f);  // lo > hi: every element ends at hi
    for (unsigned k = 0; k < 3; ++k) EXPECT_EQ(m.getElement(1, k), 1.0f);
    EXPECT_EQ(m.getElement(0, 3), 0.0f);  // padding untouched
    srand48(3);
    MatrixT<unsigned char> r(4, 4, 8, 8);
    // The range is half open, so 10 may occur and 20 may not.
    r.random(10, 20);
    for (unsigned i = 0; i < 4; ++i)
        for (unsigned k = 0; k < 4; ++k) {
            EXPECT_GE(r.getElement(i, k), 10);
            EXPECT_LT(r.getElement(i, k), 20);
        }
    m.zero();
    EXPECT_EQ(m.getElement(1, 1), 0.0f);
}

TEST(SUITE(Matrix), Div4x8BuildsColumnPanels) {
    MatrixT<signed char> m(8, 16, 8, 8);
    // Each of the 128 elements gets its own value from 0 to 127, so every misplaced byte is
    // visible.
    for (unsigned i = 0; i < 8; ++i)
        for (unsigned k = 0; k < 16; ++k) m.setElement(static_cast<signed char>(i * 16 + k), i, k);
    m.div_4x8();
    const signed char* d = m.getData();
    for (unsigned i = 0; i < 8; ++i)
        for (unsigned c = 0; c < 8; ++c) {
            // The first 64 bytes hold columns 0 to 7 row after row, and the next 64 hold columns 8
            // to 15. Byte 64 is therefore element (0, 8), not (4, 0).
            EXPECT_EQ(d[i * 8 + c], static_cast<signed char>(i * 16 + c));
            EXPECT_EQ(d[64 + i * 8 + c], static_cast<signed char>(i * 16 + 8 + c));
        }
    // Fewer rows than the padded count: each panel keeps its empty rows.
    MatrixT<signed char> p(3, 8, 8, 8);
    p.setConst(1);
    p.div_4x8();
    // Byte 23 is the last one of row 2. Byte 24 starts the first padded row, which setConst did
    // not fill, and it keeps its place in the panel.
    EXPECT_EQ(p.getData()[23], 1);
    EXPECT_EQ(p.getData()[24], 0);
    MatrixT<float> f(2, 8, 8, 8);
    f.setElement(3.0f, 1, 0);
    f.div_4x8();
    EXPECT_EQ(f.getElement(1, 0), 3.0f);
}

TEST_F(SUITE(MatrixReports), StoredFormsRoundTripAndCheckShapes) {
    MatrixT<float> m(2, 3, 8, 8);
    fill(m, {{1, 2, 3}, {4, 5, 6}});
    FILE* f = std::fopen("m.bin", "w+b");
    ASSERT_NE(f, nullptr);
    m.write(f);
    // The record is two 64-bit counts, 16 bytes, and then six floats without any padding.
    EXPECT_EQ(std::ftell(f), 16 + 6 * 4);  // no scale part without a scale array
    // The temporary vector is gone after this statement, so the matrix has to hold its own copy of
    // the values for the write below.
    m.copyScale(std::vector<float>{0.5f, 0.25f}.data(), 2);
    m.write(f);
    // The second record adds a 4-byte scale count and two floats, which makes 80 + 12 = 92 bytes
    // for both.
    EXPECT_EQ(std::ftell(f), 2 * (16 + 24) + 4 + 8);
    std::rewind(f);
    // In this form the stored counts are checked against the matrix, so it needs the right shape
    // before the read.
    MatrixT<float> back(2, 3, 8, 8);
    ASSERT_EQ(back.read(f), 0);
    EXPECT_EQ(back.getElement(1, 2), 6.0f);
    MatrixT<float> wrong(3, 3, 8, 8);
    testing::internal::CaptureStdout();
    // The stream now stands at the second record, which is 2 x 3 and does not fit a 3 x 3 matrix.
    EXPECT_EQ(wrong.read(f), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("dim_m:=2, dim_n:=3, height:=3, width:=3"), std::string::npos);
    EXPECT_NE(file("ERROR_LOG").find("FILE:matrix LINE:"), std::string::npos);
    EXPECT_NE(file("ERROR_LOG").find("FUNC:read] == dim_m:=2"), std::string::npos);
    std::fclose(f);

    // A stored row count of 0 reads nothing after the counts.
    f = std::fopen("z.bin", "w+b");
    const uint64_t zero[2] = {0, 0};
    std::fwrite(zero, 8, 2, f);
    // An extra byte after the counts lets the position check show that nothing further was
    // consumed.
    std::fputc(0x55, f);
    std::rewind(f);
    MatrixT<float> e;
    EXPECT_EQ(e.read(f), 0);
    EXPECT_EQ(std::ftell(f), 16);
    std::fclose(f);

    // 32-bit counts: the matrix takes the stored shape; counts beyond the data fail.
    f = std::fopen("c.bin", "w+b");
    const uint32_t counts[2] = {2, 2};
    const int vals[4] = {1, 2, 3, 4};
    std::fwrite(counts, 4, 2, f);
    std::fwrite(vals, 4, 4, f);
    // 100000 * 100000 is 10^10, which does not fit 32 bits and would wrap to 1410065408, so the
    // size check has to stand up to large counts.
    const uint32_t huge[2] = {100000, 100000};
    std::fwrite(huge, 4, 2, f);
    std::rewind(f);
    MatrixT<int> r;
    testing::internal::CaptureStdout();
    ASSERT_EQ(r.read(f, 8), 0);
    // The notice is printed although the read succeeds, so the text alone is not a sign of
    // failure.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("\t\t error\n"), std::string::npos);
    EXPECT_EQ(r.getElement(1, 0), 3);
    EXPECT_EQ(r.getLeadingW(), kCols);
    // Nothing follows these counts in the stream, so the read has to fail and report it through
    // its return value.
    EXPECT_EQ(r.read(f, 4), -1);
    std::fclose(f);
}

TEST_F(SUITE(MatrixReports), ScaleArrays) {
    MatrixT<float> m(1, 1, 8, 8);
    m.copyScale(std::vector<float>{1, 2, 3}.data(), 3);
    EXPECT_EQ(m.getScaleNum(), 3u);
    testing::internal::CaptureStdout();
    // A count other than the stored 3 is reported, yet the new values still replace the old ones,
    // as the check of element 2 shows.
    m.copyScale(std::vector<float>{9, 9, 9, 9}.data(), 4);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("FUNC:copyScale] \n\t\t error scale-size\n"), std::string::npos);
    EXPECT_EQ(m.getScale(2), 9.0f);
    FILE* f = std::fopen("s.bin", "w+b");
    const uint32_t n = 2;
    const float v[2] = {0.5f, 4.0f};
    std::fwrite(&n, 4, 1, f);
    std::fwrite(v, 4, 2, f);
    const uint32_t big = 1000;
    std::fwrite(&big, 4, 1, f);
    std::rewind(f);
    // The stream holds a 32-bit count and then the floats. Reading replaces the earlier array, so
    // the count drops from 3 to 2.
    EXPECT_EQ(m.readScale(f), 0);
    EXPECT_EQ(m.getScaleNum(), 2u);
    EXPECT_EQ(m.getScale(1), 4.0f);
    EXPECT_EQ(m.readScale(f), -1);  // a count beyond the stream
    std::fclose(f);
}

TEST_F(SUITE(MatrixReports), PrintWritesOneLinePerRow) {
    MatrixT<unsigned char> m(2, 2, 8, 8);
    fill(m, {{1, 200}, {3, 4}});
    // -1 writes to the bare name, while 3 is appended to it as "_3".
    m.print("u8", -1);
    m.print("u8", 3);
    // Bytes are written as numbers, not characters, and a space follows every value, including the
    // last in a line.
    EXPECT_EQ(file("u8.out"), "1 200 \n3 4 \n");
    EXPECT_EQ(file("u8_3.out"), "1 200 \n3 4 \n");
    MatrixT<float> f(1, 2, 8, 8);
    fill(f, {{0.5, -1}});
    f.print("f", -1);
    EXPECT_EQ(file("f.out"), "0.500000 -1.000000 \n");
}

TEST_F(SUITE(MatrixMath), Trans2UChar) {
    MatrixT<float> m(1, 5, 8, 8);
    fill(m, {{0, 0.5, 1.0, -0.3, 1.5}});
    MatrixT<unsigned char> u(1, 5, 8, 8);
    m.trans2UChar(u);
    // The two ends behave differently. Negative values are held at 0, but large ones wrap: 1.5 *
    // 255 = 382.5 becomes 383, and 383 - 256 = 127. Callers must keep inputs at or below 1.
    const int want[5] = {0, 128, 255, 0, 127};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(u.getElement(0, k), want[k]);
    EXPECT_EQ(u.getScaleNum(), 1u);
    // The stored scale is the factor that turns a byte back into its float: 255 * (1 / 255) = 1.
    EXPECT_EQ(u.getScale(0), 1.0f / 255.0f);
}

TEST_F(SUITE(MatrixMath), Trans2CharRowAndCol) {
    // plain and neon hold the bytes expected in each build, and the two scales the factors that
    // undo them.
    struct Case { std::vector<float> row; std::vector<int> plain, neon; float plainScale, neonScale; };
    const Case cases[] = {
        {{1, -1, 0.5f, 0}, {127, -128, 64, 0}, {127, -128, 63, 0}, 1 / 127.0f, 1.0f * (1.0f / 127.0f)},
        {{6, 1.5f, -0.1f}, {127, 32, -2}, {127, 63, -4}, 1.0f / (127.0f / 6.0f), 3.0f * (1.0f / 127.0f)},
        {{0, 0, 0}, {127, 127, 127}, {127, 127, 127}, 0, 0},
    };
    for (const Case& t : cases) {
        MatrixT<float> m(1, static_cast<unsigned>(t.row.size()), 8, 8);
        for (unsigned k = 0; k < t.row.size(); ++k) m.setElement(t.row[k], 0, k);
        MatrixT<signed char> q;
        // The empty target takes its shape from the source. In the plain build 6 is the largest
        // value, so 1.5 * 127 / 6 = 31.75 gives 32. The NEON numbers match a range of 3: 6
        // saturates at 127, and 1.5 * 127 / 3 = 63.5 is cut to 63.
        m.trans2CharRow(q);
        const auto& want = kNeonBuild ? t.neon : t.plain;
        for (unsigned k = 0; k < want.size(); ++k) EXPECT_EQ(q.getElement(0, k), want[k]) << k;
        // A row of zeros has no largest value to scale by. Its bytes are 127 in both builds, but
        // the scale is 0, so multiplying back still gives 0.
        EXPECT_FLOAT_EQ(q.getScale(0), kNeonBuild ? t.neonScale : t.plainScale);
        EXPECT_EQ(q.getScaleNum(), 1u);
    }
    MatrixT<float> m(2, 2, 8, 8);
    fill(m, {{2, 0}, {-2, 1}});
    MatrixT<signed char> q;
    // Each column gets a scale of its own: the largest absolute value is 2 in column 0 and 1 in
    // column 1.
    m.trans2CharCol(q);
    EXPECT_EQ(q.getElement(0, 0), 127);
    EXPECT_EQ(q.getElement(1, 0), -128);
    EXPECT_EQ(q.getElement(0, 1), 0);
    EXPECT_EQ(q.getElement(1, 1), 127);
    EXPECT_FLOAT_EQ(q.getScale(0), 2 / 127.0f);
    EXPECT_FLOAT_EQ(q.getScale(1), 1 / 127.0f);
}

TEST_F(SUITE(MatrixMath), Trans2Float) {
    MatrixT<int> acc(1, 2, 8, 8);
    fill(acc, {{2, 3}});
    float cs[2] = {0.5f, 2.0f};
    MatrixT<float> out(1, 2, 8, 8);
    // Each column has its own factor: 2 * 0.5 = 1 and 3 * 2 = 6.
    acc.trans2Float(out, nullptr, cs, 1.0f, 0.0f);
    EXPECT_EQ(out.getElement(0, 0), 1.0f);
    EXPECT_EQ(out.getElement(0, 1), 6.0f);
    out.setConst(1.0f);
    // With beta 1 the old content, set to 1 just above, is added: 1 + 1 = 2 and 6 + 1 = 7.
    acc.trans2Float(out, nullptr, cs, 1.0f, 1.0f);
    EXPECT_EQ(out.getElement(0, 0), 2.0f);
    EXPECT_EQ(out.getElement(0, 1), 7.0f);
    // Over a shared buffer beta is ignored.
    MatrixT<int> shared(1, 2, 8, 8);
    fill(shared, {{2, 3}});
    // The last argument false makes a view over the integers' memory. In such a buffer the old
    // floats do not exist, only the integers being converted, so there is nothing for beta to
    // blend.
    MatrixT<float> view(reinterpret_cast<float*>(shared.getData()), 1, 2, 8, 8, false);
    shared.trans2Float(view, nullptr, cs, 1.0f, 1.0f);
    EXPECT_EQ(view.getElement(0, 1), 6.0f);
    view.clear();
    // Neither a column scale nor an own scale array: reported, nothing written.
    out.setConst(9.0f);
    testing::internal::CaptureStdout();
    acc.trans2Float(out, nullptr, nullptr, 1.0f, 0.0f);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("FUNC:trans2Float]"), std::string::npos);
    EXPECT_EQ(out.getElement(0, 0), 9.0f);
    MatrixT<unsigned char> u(1, 2, 8, 8);
    fill(u, {{255, 51}});
    // Bytes need no scale array here, because a fixed 1/255 is applied along with alpha: 255 gives
    // 2 and 51 gives 0.4.
    u.trans2Float(out, nullptr, nullptr, 2.0f, 0.0f);
    EXPECT_EQ(out.getElement(0, 0), 2.0f);
    EXPECT_EQ(out.getElement(0, 1), static_cast<float>(51.0 * (2.0 / 255.0)));
}

TEST_F(SUITE(MatrixMath), AddAndBias) {
    MatrixT<float> a(2, 3, 8, 8), row(1, 3, 8, 8), full(2, 3, 8, 8), c(2, 3, 8, 8);
    fill(a, {{1, 2, 3}, {4, 5, 6}});
    fill(row, {{10, 20, 30}});
    fill(full, {{1, 1, 1}, {2, 2, 2}});
    // A second operand with a single row is added to every row, so (1, 2) is 6 + 30 = 36.
    c.add(a, row, 1.0f, 1.0f);
    EXPECT_EQ(c.getElement(1, 2), 36.0f);
    // With equal shapes the sum goes element by element: 2 * 4 - 1 * 2 = 6.
    c.add(a, full, 2.0f, -1.0f);
    EXPECT_EQ(c.getElement(1, 0), 6.0f);
    c.copyFrom(a);
    c.subBias(row);
    EXPECT_EQ(c.getElement(0, 1), -18.0f);
    MatrixT<float> narrow(1, 2, 8, 8);
    fill(narrow, {{100, 100}});
    testing::internal::CaptureStdout();
    // The mismatch is reported but the call still changes the two shared columns: -18 + 100 = 82,
    // while column 2 stays at 3 - 30 = -27.
    c.addBias(narrow);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("FUNC:addBias]"), std::string::npos);
    EXPECT_EQ(c.getElement(0, 1), 82.0f);  // still added where both have columns
    EXPECT_EQ(c.getElement(0, 2), -27.0f);
    MatrixT<float> sum(1, 3, 8, 8);
    // Each column of a is summed into the single row; column 2 gives 3 + 6 = 9.
    sum.collectBias(a, 1.0f, 0.0f);
    EXPECT_EQ(sum.getElement(0, 2), 9.0f);
}

TEST_F(SUITE(MatrixMath), ProductsOfTheThreeTypePairs) {
    std::mt19937 rng(5);
    // None of the sizes is a multiple of 4 or 8, so the kernels must handle row, column and depth
    // remainders and keep padding out of the sums.
    const unsigned M = 5, K = 19, N = 11;
    MatrixT<float> a(M, K, 8, 8), w(K, N, 8, 8), wt;
    std::uniform_real_distribution<float> u(-1, 1);
    for (unsigned i = 0; i < M; ++i)
        for (unsigned k = 0; k < K; ++k) a.setElement(u(rng), i, k);
    for (unsigned k = 0; k < K; ++k)
        for (unsigned j = 0; j < N; ++j) w.setElement(u(rng), k, j);
    wt.transpose(w, true);  // stored N x K, read as K x N: the layers' weights
    MatrixT<float> c(M, N, 8, 8);
    ASSERT_EQ(c.mul(a, wt), 0);
    for (unsigned i = 0; i < M; ++i)
        for (unsigned j = 0; j < N; ++j) {
            double s = 0;
            for (unsigned k = 0; k < K; ++k) s += static_cast<double>(a.getElement(i, k)) * w.getElement(k, j);
            EXPECT_NEAR(c.getElement(i, j), s, 1e-5);
        }

    MatrixT<unsigned char> ua(M, K, 8, 8);
    MatrixT<signed char> sa(M, K, 8, 8), iw(K, N, 8, 8);
    for (unsigned i = 0; i < M; ++i)
        for (unsigned k = 0; k < K; ++k) {
            ua.setElement(static_cast<unsigned char>(rng()), i, k);
            sa.setElement(static_cast<signed char>(rng()), i, k);
        }
    for (unsigned k = 0; k < K; ++k)
        for (unsigned j = 0; j < N; ++j) iw.setElement(static_cast<signed char>(rng()), k, j);
    // The reference reads both operands through getElement, so it does not depend on layout, and
    // it takes signed and unsigned inputs alike.
    auto ref = [&](auto& A, unsigned i, unsigned j) {
        int s = 0;
        for (unsigned k = 0; k < K; ++k) s += static_cast<int>(A.getElement(i, k)) * iw.getElement(k, j);
        return s;
    };
    std::vector<int> want_u, want_s;
    for (unsigned i = 0; i < M; ++i)
        for (unsigned j = 0; j < N; ++j) want_u.push_back(ref(ua, i, j)), want_s.push_back(ref(sa, i, j));
    // The NEON build takes 'N','N' integer weights as panels; the plain build row-major.
    MatrixT<signed char> b;
    // The copy is needed because the panel step reorders in place, while the reference still reads
    // iw in row order.
    b.copyFrom(iw);
    if (kNeonBuild) b.div_4x8();
    MatrixT<int> ci(M, N, 8, 8);
    ASSERT_EQ(ci.mul(ua, b), 0);
    for (unsigned i = 0; i < M; ++i)
        for (unsigned j = 0; j < N; ++j) EXPECT_EQ(ci.getElement(i, j), want_u[i * N + j]);
    ASSERT_EQ(ci.mul(sa, b), 0);
    for (unsigned i = 0; i < M; ++i)
        for (unsigned j = 0; j < N; ++j) EXPECT_EQ(ci.getElement(i, j), want_s[i * N + j]);

    // Transposed int8 weights with a column bias: the input is shifted by 128 and the bias
    // takes the shift back out, so the sum is the same.
    MatrixT<signed char> bt;
    bt.transpose(iw, true);
    // The bias is built from the weights as they stand, so it has to come after the transpose and
    // before the product.
    bt.initCbias();
    MatrixT<signed char> shifted;
    shifted.copyFrom(sa);
    MatrixT<int> cb(M, N, 8, 8);
    // Adding 128 to each input adds 128 times the weight sum to each output, and the column bias
    // subtracts the same amount.
    ASSERT_EQ(cb.mul(shifted, bt), 0);
    for (unsigned i = 0; i < M; ++i)
        for (unsigned j = 0; j < N; ++j) EXPECT_EQ(cb.getElement(i, j), want_s[i * N + j]);
    // The product leaves its input shifted, so the caller cannot use that matrix again as if it
    // were unchanged. An element of -1 is now 127, and 5 has become 133, stored as -123.
    EXPECT_EQ(static_cast<int>(shifted.getElement(0, 0)), static_cast<signed char>(sa.getElement(0, 0) + 128));
}

TEST_F(SUITE(MatrixMath), ProductChecks) {
    MatrixT<float> a(2, 4, 8, 8), b(4, 3, 8, 8), bt, c(2, 3, 8, 8), wrong(3, 3, 8, 8);
    a.setConst(1.0f);
    b.setConst(1.0f);
    bt.transpose(b, true);
    c.transpose(false);  // C marked transposed: reported, still computed
    testing::internal::CaptureStdout();
    EXPECT_EQ(c.mul(a, bt), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Not supported"), std::string::npos);
    // Four products of 1 * 1 add up to 4, although C carried the wrong mark.
    EXPECT_EQ(c.getElement(1, 2), 4.0f);
    wrong.setConst(7.0f);
    testing::internal::CaptureStdout();
    EXPECT_EQ(wrong.mul(a, bt), -1);  // rows differ: nothing computed
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(wrong.getElement(0, 0), 7.0f);
    MatrixT<unsigned char> ua(2, 4, 8, 8);
    MatrixT<signed char> sb(4, 3, 8, 8);
    MatrixT<int> ci(3, 3, 8, 8);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ci.mul(ua, sb), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("a_row:2 height:3"), std::string::npos);
    if (kNeonBuild) {
        // The NEON kernels take alpha 1, beta 0 only: the failure comes back, C untouched.
        c.transpose(false);
        c.setConst(5.0f);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.mul(a, bt, 1.0f, 1.0f), -1);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Only support C_d = A_d * B_d!"), std::string::npos);
        EXPECT_EQ(c.getElement(0, 0), 5.0f);
    }
}

TEST_F(SUITE(MatrixMath), NoticesForTypesWithoutTheOperation) {
    MatrixT<int> m(2, 2, 8, 8);
    m.setConst(3);
    testing::internal::CaptureStdout();
    m.sigmoid();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("INTERNAL INFO-TIME:"), std::string::npos);
    EXPECT_NE(out.find("FUNC:sigmoid] == not implemented!\n"), std::string::npos);
    // The log file holds exactly what went to the console, which requires that no earlier notice
    // was written in this directory.
    EXPECT_EQ(file("INFO_LOG"), out);
    EXPECT_EQ(m.getElement(1, 1), 3);
    testing::internal::CaptureStdout();
    // A type without the operation returns 0, which looks like a real result; only the notice
    // tells the difference.
    EXPECT_EQ(m.calLikelyHood(CpuVector<int>{{0, 1}}), 0.0f);
    testing::internal::GetCapturedStdout();
}

TEST_F(SUITE(MatrixMath), ColumnBiasAndFrameOperations) {
    MatrixT<signed char> w(3, 4, 8, 8);
    fill(w, {{1, 1, 1, 1}, {-1, 0, 0, 0}, {2, 0, 0, 0}});
    testing::internal::CaptureStdout();
    w.initCbias();  // not transposed: reported, built all the same
    EXPECT_NE(testing::internal::GetCapturedStdout().find("the matrix must be transpose"), std::string::npos);
    const int* cb = w.getCbias();
    ASSERT_NE(cb, nullptr);
    // Each entry is -128 times the sum of a stored row: 1 + 1 + 1 + 1 = 4 gives -512, -1 gives 128
    // and 2 gives -256.
    EXPECT_EQ(cb[0], -512);
    EXPECT_EQ(cb[1], 128);
    EXPECT_EQ(cb[2], -256);
    EXPECT_EQ(cb[kCols - 1], 0);  // room for the column multiple
    MatrixT<int> acc(2, 3, 8, 8);
    std::vector<int> bias(kCols, 1);
    acc.addCbias(bias.data(), kCols);
    EXPECT_EQ(acc.getElement(1, kCols - 1 < 3 ? 0 : 2), 1);
    testing::internal::CaptureStdout();
    // A length other than the leading width is reported, and only that many columns are added:
    // column 1 rises to 2 and column 2 stays at 1.
    acc.addCbias(bias.data(), 2);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("dim= 2, leadingW_="), std::string::npos);
    EXPECT_EQ(acc.getElement(0, 1), 2);
    EXPECT_EQ(acc.getElement(0, 2), 1);

    MatrixT<float> p(2, 3, 8, 8);
    fill(p, {{0.2, 0.7, 0.7}, {0.9, 0.1, 0}});
    // Counts the rows whose largest value sits at the label. Row 0 has a tie between columns 1 and
    // 2, and the first one wins, so label 1 is a hit here and label 2 is a miss in the next call.
    EXPECT_EQ(p.calFrameAccu(CpuVector<int>{{1, 0}}), 2);
    EXPECT_EQ(p.calFrameAccu(CpuVector<int>{{2, 1}}), 0);
    // Adds up the value at each row's label. The label -1 marks a row to leave out, so only 0.7
    // remains.
    EXPECT_FLOAT_EQ(p.calLikelyHood(CpuVector<int>{{1, -1}}), 0.7f);
    MatrixT<signed char> s(1, 2, 8, 8);
    fill(s, {{-128, 127}});
    // Moves the signed range onto the unsigned one within the same bytes: -128 + 128 = 0 and 127 +
    // 128 = 255.
    s.offset2Uchar(128);
    EXPECT_EQ(static_cast<unsigned char>(s.getElement(0, 0)), 0);
    EXPECT_EQ(static_cast<unsigned char>(s.getElement(0, 1)), 255);
}

TEST_F(SUITE(MatrixMath), ActivationsAndElementwise) {
    MatrixT<float> a(5, 5, 8, 8), c(5, 5, 8, 8);
    a.setConst(0.0f);
    c.sigmoid(a);
    // The NEON build's block columns carry the reciprocal estimate, its tail column does not.
    EXPECT_EQ(c.getElement(4, 0), kNeonBuild ? 0.4990234375f : 0.5f);
    EXPECT_EQ(c.getElement(4, 4), 0.5f);
    a.setConst(2.0f);
    c.relu(a, 0.1f);
    EXPECT_EQ(c.getElement(0, 0), 2.0f);
    // From here on most calls work on what the previous one left in c, so the order matters: 2 is
    // squared to 4, then 1 / sqrt(4) gives 0.5.
    c.square();
    EXPECT_EQ(c.getElement(3, 3), 4.0f);
    c.invSqrt();
    EXPECT_EQ(c.getElement(3, 3), 0.5f);
    // Multiplies c by a in place: 0.5 * 2 = 1.
    c.elem_mul(a, 1.0f, 0.0f);
    EXPECT_EQ(c.getElement(2, 2), 1.0f);
    MatrixT<float> d(1, 5, 8, 8);
    d.setConst(3.0f);
    // Column k of a is multiplied by element k of d, and beta 1 keeps the old c: 2 * 3 + 1 = 7.
    c.mulDiagMat(a, d, 1.0f, 1.0f);
    EXPECT_EQ(c.getElement(2, 2), 7.0f);
    c.elemMul(a, a, 0.5f, 0.0f);
    EXPECT_EQ(c.getElement(4, 4), 2.0f);
    // All five values in a row are equal, so each share is 1/5.
    c.softMax();
    EXPECT_NEAR(c.getElement(1, 1), 0.2f, 1e-6);
    c.setConst(1.0f);
    c.log();
    EXPECT_EQ(c.getElement(0, 0), 0.0f);
    c.tanh();
    EXPECT_EQ(c.getElement(0, 4), 0.0f);
}

TEST_F(SUITE(MatrixMath), ExpandFeatAndMaxPooling) {
    // Columns 0-1 of a 4-wide row with step 2: each C row gathers its column and the one 2 on.
    MatrixT<float> src(1, 4, 8, 8), c(2, 2, 8, 8);
    // Each value equals its column number, so the output shows directly which columns were
    // gathered.
    fill(src, {{0, 1, 2, 3}});
    c.expandFeat(src, 2, 1, 0, 1, CpuVector<int>{{0}}, CpuVector<int>{{1}});
    EXPECT_EQ(c.getElement(0, 0), 0.0f);
    EXPECT_EQ(c.getElement(0, 1), 2.0f);
    EXPECT_EQ(c.getElement(1, 0), 1.0f);
    EXPECT_EQ(c.getElement(1, 1), 3.0f);
    // One group of 4 positions pooled by 2 down a column.
    MatrixT<float> col(4, 1, 8, 8), p(1, 2, 8, 8);
    fill(col, {{1}, {5}, {2}, {3}});
    // The four rows are taken in pairs: the larger of 1 and 5 goes to the first output column, the
    // larger of 2 and 3 to the second.
    p.maxPooling(col, CpuVector<int>{{4}}, 0, 2, CpuVector<int>{{0, 0}});
    EXPECT_EQ(p.getElement(0, 0), 5.0f);
    EXPECT_EQ(p.getElement(0, 1), 3.0f);
    testing::internal::CaptureStdout();
    p.maxPooling(col, CpuVector<int>{{4}}, 0, 2, CpuVector<int>{{0}});  // out count differs: reported
    EXPECT_NE(testing::internal::GetCapturedStdout().find("FUNC:maxPooling]"), std::string::npos);
}
