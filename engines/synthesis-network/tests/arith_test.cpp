/*
 * Checks the arithmetic of MatrixT and SparseMatrix on small matrices whose results can be worked
 * out by hand, plus random ones held against a bound or a plain reference loop. Quantisation comes
 * first, then conversion back to float, dense and sparse products, element functions and the byte
 * offset. Tests on the ArithTest fixture also read the error or info log, to show that a refused
 * or unimplemented call was reported. Targets are often filled with a marker value beforehand, so
 * that a call that should overwrite or leave them alone can be told apart.
 */
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "Matrix.h"
#include "log_capture.h"
#include "sparse_matrix.h"

using namespace SPEECH;
using sntest::LogDirTest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using ArithTest = LogDirTest;

// For byte matrices the caller has to spell out T, because bare integer literals would deduce int
// and clash with the matrix type. The braces then also reject a constant that does not fit the
// element type.
template <typename T>
void fill_row(MatrixT<T>& m, unsigned row, std::initializer_list<T> values) {
    unsigned j = 0;
    for (T v : values) m.setElement(v, row, j++);
}

TEST(Quantisation, RowColumnAndUnitForms) {
    MatrixT<float> x(1, 5, 0, 0);
    fill_row(x, 0, {1.0f, -1.0f, 0.5f, -0.5f, 0.25f});
    MatrixT<signed char> q;
    x.trans2CharRow(q);
    // The largest magnitude is 1, so the factor is 127: 0.5 gives 63.5 and is stored as 64, 0.25
    // gives 31.75 and is stored as 32. A value equal to minus the maximum goes to -128, not -127.
    const int expected[] = {127, -128, 64, -64, 32};
    for (unsigned j = 0; j < 5; ++j) EXPECT_EQ(q.getElement(0, j), expected[j]);
    EXPECT_EQ(q.getScaleSize(), 1u);
    EXPECT_EQ(q.getScale(0), 1.0f / 127.0f);
    // Five one-byte columns still occupy a row stride of 32 elements.
    EXPECT_EQ(q.getLeadingW(), 32u);

    MatrixT<float> zeros(2, 3, 0, 0);
    zeros.setElement(std::nanf(""), 1, 1);
    zeros.setElement(2.0f, 1, 2);
    zeros.trans2CharRow(q);  // a row of zeros gives 127s and scale 0; NaN quantises to 0
    EXPECT_EQ(q.getElement(0, 0), 127);
    EXPECT_EQ(q.getScale(0), 0.0f);
    EXPECT_EQ(q.getElement(1, 1), 0);
    // The NaN in this row does not disturb the maximum, which stays 2, so 2 maps to 127.
    EXPECT_EQ(q.getElement(1, 2), 127);

    MatrixT<float> w(2, 2, 0, 0);
    fill_row(w, 0, {1.0f, 4.0f});
    fill_row(w, 1, {-2.0f, 2.0f});
    w.trans2CharCol(q);
    EXPECT_EQ(q.getScaleSize(), 2u);
    EXPECT_EQ(q.getElement(0, 0), 64);  // 1 of a column whose largest magnitude is 2
    EXPECT_EQ(q.getElement(1, 0), -128);
    EXPECT_EQ(q.getElement(0, 1), 127);
    // The comparison is exact, so the expected value repeats the two divisions; 4.0f / 127.0f
    // could round differently.
    EXPECT_EQ(q.getScale(1), 1.0f / (127.0f / 4.0f));

    // The unit form rounds half up and saturates outside [0, 1].
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    MatrixT<float> u(1, 11, 0, 0);
    fill_row(u, 0, {0.0f, 0.5f, 1.0f, -0.2f, 1.5f, 1.002f, 1.0f + 1e-7f, 3e9f, inf, -inf, nan});
    MatrixT<unsigned char> uq(1, 11, 0, 0);
    u.trans2UChar(uq);
    // 0.5 * 255 is 127.5 and rounds up to 128. 1.002 * 255 is about 255.5, which would round to
    // 256, so it shows the clamp. NaN becomes 0.
    const int uexp[] = {0, 128, 255, 0, 255, 255, 255, 255, 255, 0, 0};
    for (unsigned j = 0; j < 11; ++j) EXPECT_EQ(uq.getElement(0, j), uexp[j]) << j;
    EXPECT_EQ(uq.getScale(0), 0.003921569f);

    MatrixT<float> back(1, 5, 0, 0);
    // The marker 9 would show up in the results if the final factor 0 failed to discard the old
    // contents.
    back.setConst(9.0f);
    uq.trans2Float(back, nullptr, nullptr, 1.0f, 0.0f);
    EXPECT_EQ(back.getElement(0, 2), 1.0f);
    EXPECT_EQ(back.getElement(0, 0), 0.0f);
}

// Rounding to the nearest step moves a value by at most half the row's scale. The fixed seed makes
// every run use the same numbers.
TEST(Quantisation, RowFormIsWithinHalfAStepOfTheInput) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> d(-4.0f, 4.0f);
    MatrixT<float> x(6, 40, 0, 0);
    for (unsigned i = 0; i < 6; ++i)
        for (unsigned j = 0; j < 40; ++j) x.setElement(d(gen), i, j);
    MatrixT<signed char> q;
    x.trans2CharRow(q);
    for (unsigned i = 0; i < 6; ++i) {
        float m = 0;
        for (unsigned j = 0; j < 40; ++j) m = std::max(m, std::fabs(x.getElement(i, j)));
        for (unsigned j = 0; j < 40; ++j) {
            float v = x.getElement(i, j);
            float r = q.getElement(i, j) * q.getScale(i);
            // Reading -128 back gives -128 * m / 127, which is off by a whole step of m / 127, so
            // the half-step bound cannot hold for it.
            if (v <= -m + 1e-7f) continue;  // the most negative value maps to -128
            EXPECT_LE(std::fabs(v - r), q.getScale(i) / 2 + 1e-6f);
        }
    }
}

TEST_F(ArithTest, IntegerToFloat) {
    MatrixT<int> p(1, 1, 0, 0);
    p.setElement(8, 0, 0);
    float row[] = {0.5f};
    float col[] = {0.25f};
    MatrixT<float> out(1, 1, 0, 0);
    // 8 * 0.5 * 0.25 is 1. The next call has no row factor, giving 8 * 0.25 = 2, and the one after
    // adds that to the 2 already in out, giving 4.
    p.trans2Float(out, row, col, 1.0f, 0.0f);
    EXPECT_EQ(out.getElement(0, 0), 1.0f);
    p.trans2Float(out, nullptr, col, 1.0f, 0.0f);
    EXPECT_EQ(out.getElement(0, 0), 2.0f);
    p.trans2Float(out, nullptr, col, 1.0f, 1.0f);
    EXPECT_EQ(out.getElement(0, 0), 4.0f);

    // A float output over the integer matrix's own storage takes the result alone.
    MatrixT<float> shared(reinterpret_cast<float*>(p.getData()), 1, 1, 1, 1, false);
    p.trans2Float(shared, nullptr, col, 1.0f, 1.0f);
    EXPECT_EQ(shared.getElement(0, 0), 2.0f);
    shared.clear();

    // From here on p no longer holds the integer 8, because the shared output wrote a float over
    // its storage. The checks below do not depend on its value.
    MatrixT<float> keep(1, 1, 0, 0);
    keep.setConst(3.0f);
    CaptureStdout();
    p.trans2Float(keep, nullptr, nullptr, 1.0f, 0.0f);  // no scales anywhere: untouched
    MatrixT<float> other(2, 1, 0, 0);
    p.trans2Float(other, nullptr, col, 1.0f, 0.0f);
    GetCapturedStdout();
    EXPECT_EQ(keep.getElement(0, 0), 3.0f);
    // The two calls above leave one record between them, and it is a parameters error.
    EXPECT_EQ(countRecords(errorLog(), " "), 1);
    EXPECT_EQ(countRecords(errorLog(), " parameters error"), 1);
}

TEST_F(ArithTest, DenseProducts) {
    MatrixT<float> a(2, 3, 0, 0), b(3, 2, 0, 0), c(2, 2, 0, 0);
    fill_row(a, 0, {1.0f, 2.0f, 3.0f});
    fill_row(a, 1, {4.0f, 5.0f, 6.0f});
    fill_row(b, 0, {1.0f, 0.0f});
    fill_row(b, 1, {0.0f, 1.0f});
    fill_row(b, 2, {1.0f, 1.0f});
    // Entry (1, 0) is 4 * 1 + 5 * 0 + 6 * 1 = 10, and entry (0, 1) is 2 + 3 = 5.
    c.mul(a, b, 1.0f, 0.0f);
    EXPECT_EQ(c.getElement(1, 0), 10.0f);
    EXPECT_EQ(c.getElement(0, 1), 5.0f);
    // The same with B stored transposed.
    MatrixT<float> bt;
    bt.transpose(b, true);
    c.mul(a, bt, 1.0f, 0.0f);
    EXPECT_EQ(c.getElement(1, 1), 11.0f);
    EXPECT_EQ(errorLog(), "");

    // Disagreeing sizes and a transposed target are reported; the product stays in bounds.
    MatrixT<float> wrong(2, 5, 0, 0);
    MatrixT<float> t(2, 2, 0, 0);
    t.transpose(false);
    CaptureStdout();
    c.mul(a, wrong, 1.0f, 0.0f);
    t.mul(a, b, 1.0f, 0.0f);
    GetCapturedStdout();
    EXPECT_GE(countRecords(errorLog(), " "), 1);
    EXPECT_EQ(countRecords(errorLog(), "Not supported"), 1);

    // Unsigned by signed.
    MatrixT<unsigned char> ua(1, 2, 0, 0);
    fill_row<unsigned char>(ua, 0, {200, 10});
    MatrixT<signed char> sb(2, 1, 0, 0);
    sb.setElement(-1, 0, 0);
    sb.setElement(3, 1, 0);
    MatrixT<int> r(1, 1, 0, 0);
    r.mul(ua, sb, 1.0f, 0.0f);
    // 200 * -1 + 10 * 3 is -170. If 200 were read as a signed byte it would be -56 and the sum
    // would come to 86.
    EXPECT_EQ(r.getElement(0, 0), -170);
}

TEST(Products, SignedBySignedWithAColumnBiasIsTheSignedProduct) {
    MatrixT<signed char> a(1, 2, 0, 0);
    fill_row<signed char>(a, 0, {-1, 2});
    MatrixT<signed char> w(1, 2, 0, 0);  // one output column, stored as a row
    fill_row<signed char>(w, 0, {3, -4});
    w.transpose(false);
    w.initCbias();
    // The bias is -128 times the column's sum: -128 * (3 - 4) = 128. It cancels a shift of A by
    // 128: 127 * 3 + 130 * -4 is -139, and adding 128 gives -11, the same as -1 * 3 + 2 * -4.
    EXPECT_EQ(w.getCbias()[0], 128);
    MatrixT<int> r(1, 1, 0, 0);
    r.mul(a, w, 1.0f, 0.0f);
    EXPECT_EQ(r.getElement(0, 0), -11);
    EXPECT_EQ(a.getElement(0, 0), -1);  // the input keeps its values

    // Random operands against an exact reference.
    std::mt19937 gen(5);
    // The distribution draws int because the standard does not allow character types there; the
    // casts below narrow values already in range.
    std::uniform_int_distribution<int> byte(-128, 127);
    MatrixT<signed char> x(3, 50, 0, 0), wt(7, 50, 0, 0);
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned k = 0; k < 50; ++k) x.setElement(static_cast<signed char>(byte(gen)), i, k);
    for (unsigned j = 0; j < 7; ++j)
        for (unsigned k = 0; k < 50; ++k) wt.setElement(static_cast<signed char>(byte(gen)), j, k);
    wt.transpose(false);
    wt.initCbias();
    MatrixT<int> out(3, 7, 0, 0);
    out.mul(x, wt, 1.0f, 0.0f);
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 7; ++j) {
            int s = 0;
            // wt is still addressed by its stored rows after transpose(false), so output column j
            // is row j here. The sum stays within 50 * 128 * 128 = 819200, far inside int.
            for (unsigned k = 0; k < 50; ++k) s += x.getElement(i, k) * wt.getElement(j, k);
            ASSERT_EQ(out.getElement(i, j), s);
        }

    // Not transposed: no shift, A unchanged.
    MatrixT<signed char> plain(2, 1, 0, 0);
    plain.setElement(3, 0, 0);
    plain.setElement(-4, 1, 0);
    r.mul(a, plain, 1.0f, 0.0f);
    EXPECT_EQ(r.getElement(0, 0), -11);
    EXPECT_EQ(a.getElement(0, 1), 2);
}

TEST_F(ArithTest, SparseProducts) {
    // Rows of A: (0, 2) ; (1.0 at column 1). B: 2 x 2 signed.
    MatrixT<float> dense(2, 2, 0, 0);
    fill_row(dense, 0, {0.0f, 0.5f});
    fill_row(dense, 1, {1.0f, 0.0f});
    SparseMatrix<float> sf(CSR, 4, 2, 2);
    ASSERT_EQ(sf.build(dense.getData(), 2, 2, dense.getLeadingW()), 0);
    SparseMatrix<signed char> sc(CSR, 4, 2, 2);
    // Each row is scaled by its own maximum, so both 0.5 and 1.0 are stored as 127. The target was
    // constructed as CSR, which this build requires.
    ASSERT_EQ(sc.build(&sf), 0);
    MatrixT<signed char> b(2, 2, 0, 0);
    fill_row<signed char>(b, 0, {1, 2});
    fill_row<signed char>(b, 1, {3, 4});
    MatrixT<int> r(2, 2, 0, 0);
    r.mul(sc, b, 1.0f, 0.0f);
    // Row 0 holds 127 at column 1 and so picks row 1 of b, giving 127 * 3; row 1 holds it at
    // column 0 and picks row 0, giving 127 * 2. The row scales are not applied to the integer
    // result.
    EXPECT_EQ(r.getElement(0, 0), 127 * 3);
    EXPECT_EQ(r.getElement(1, 1), 127 * 2);

    // A column index without a row in B is refused before the kernel runs.
    sc.get_data_index()[0] = 7;
    // The marker 5 has to survive the refused product.
    r.setConst(5);
    CaptureStdout();
    r.mul(sc, b, 1.0f, 0.0f);
    MatrixT<float> f(2, 2, 0, 0);
    f.mul(sf, dense, 1.0f, 0.0f);
    GetCapturedStdout();
    EXPECT_EQ(r.getElement(0, 0), 5);
    EXPECT_EQ(countRecords(errorLog(), "not implemented"), 1);
    EXPECT_NE(errorLog().find("FILE:inc/Matrix.h"), std::string::npos);
}

TEST_F(ArithTest, AddsFunctionsAndCollect) {
    MatrixT<float> a(2, 2, 0, 0), row(1, 2, 0, 0), t(2, 2, 0, 0);
    fill_row(a, 0, {1.0f, 2.0f});
    fill_row(a, 1, {3.0f, 4.0f});
    fill_row(row, 0, {10.0f, 20.0f});
    // The factor 2 belongs to a and 0.5 to the row, so entry (0, 0) is 2 * 1 + 0.5 * 10 = 7, the
    // starting point of the next two checks.
    t.add(a, row, 2.0f, 0.5f);  // one-row B added to every row
    EXPECT_EQ(t.getElement(1, 1), 0.5f * 20.0f + 2.0f * 4.0f);
    t.add(a);
    EXPECT_EQ(t.getElement(0, 0), 7.0f + 1.0f);
    t.add(a, -1.0f);
    EXPECT_EQ(t.getElement(0, 0), 7.0f);
    t.addBias(row, 1.0f, 0.0f);
    EXPECT_EQ(t.getElement(1, 0), 10.0f);
    t.subBias(row);
    EXPECT_EQ(t.getElement(1, 0), 0.0f);
    t.addBias(a, row, 1.0f, 1.0f);
    // The entry was 0 after subBias, so 24 is just 4 from a plus 20 from the row.
    EXPECT_EQ(t.getElement(1, 1), 24.0f);

    MatrixT<float> x(1, 3, 0, 0);
    fill_row(x, 0, {-2.0f, 0.0f, 3.0f});
    MatrixT<float> y(1, 3, 0, 0);
    y.relu(x, 0.1f);
    EXPECT_EQ(y.getElement(0, 0), -2.0f * 0.1f);
    EXPECT_EQ(y.getElement(0, 2), 3.0f);
    y.sigmoid(x);
    EXPECT_EQ(y.getElement(0, 1), 0.5f);
    y.copyFrom(x);
    y.tanh();
    EXPECT_EQ(y.getElement(0, 2), static_cast<float>(std::tanh(3.0)));
    y.copyFrom(x);
    y.log();
    // A negative input has no real logarithm; the expected result is the finite value -125, not
    // NaN.
    EXPECT_EQ(y.getElement(0, 0), -125.0f);
    y.copyFrom(x);
    y.square();
    EXPECT_EQ(y.getElement(0, 0), 4.0f);
    y.invSqrt();
    EXPECT_EQ(y.getElement(0, 0), 0.5f);
    y.copyFrom(x);
    y.softMax();
    EXPECT_NEAR(y.getElement(0, 0) + y.getElement(0, 1) + y.getElement(0, 2), 1.0f, 1e-6f);

    MatrixT<float> mean(1, 2, 0, 0);
    mean.setConst(100.0f);
    // Sums each column and applies the factor: 0.5 * (1 + 3) = 2 and 0.5 * (2 + 4) = 3. The
    // trailing 0 discards the 100 set before.
    mean.collectBias(a, 0.5f, 0.0f);
    EXPECT_EQ(mean.getElement(0, 0), 2.0f);
    EXPECT_EQ(mean.getElement(0, 1), 3.0f);

    MatrixT<float> small(1, 2, 0, 0);
    CaptureStdout();
    y.sigmoid(small);  // sizes differ: reported, computed within both
    GetCapturedStdout();
    EXPECT_EQ(countRecords(errorLog(), " "), 1);
}

TEST_F(ArithTest, OffsetAndPlaceholders) {
    MatrixT<signed char> s(1, 3, 0, 0);
    fill_row<signed char>(s, 0, {-128, 0, 127});
    s.offset2Uchar(128);
    EXPECT_EQ(static_cast<unsigned char>(s.getElement(0, 0)), 0);
    EXPECT_EQ(static_cast<unsigned char>(s.getElement(0, 2)), 255);
    // The offset works modulo 256, so applying 128 twice restores the input: 255 + 128 is 383,
    // which wraps to 127.
    s.offset2Uchar(128);
    EXPECT_EQ(s.getElement(0, 0), -128);
    EXPECT_EQ(s.getElement(0, 2), 127);

    MatrixT<int> i(1, 2, 0, 0);
    i.setConst(3);
    MatrixT<float> f(1, 2, 0, 0);
    MatrixT<signed char> c(1, 2, 0, 0);
    CaptureStdout();
    i.sigmoid();
    i.add(i, 1.0f, 1.0f);
    i.mul(f, f, 1.0f, 0.0f);
    c.trans2Float(f, nullptr, nullptr, 1.0f, 0.0f);
    f.trans2Float(f, nullptr, nullptr, 1.0f, 0.0f);
    f.mul(c, c, 1.0f, 0.0f);
    c.trans2CharRow(c);
    GetCapturedStdout();
    EXPECT_EQ(i.getElement(0, 1), 3);
    // Each of the seven calls above leaves one record in the info log, not the error log, and i
    // keeps its 3.
    EXPECT_EQ(countRecords(infoLog(), "not implemented!\n"), 7);
    i.offset2Uchar(5);  // no effect and no record
    EXPECT_EQ(i.getElement(0, 0), 3);
    EXPECT_EQ(countRecords(infoLog(), "not implemented!\n"), 7);
}

}  // namespace
