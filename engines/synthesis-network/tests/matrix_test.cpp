/*
 * Checks the dense matrix template: how it sizes, pads and zeroes its block, how it reads and
 * writes records, and how views, copies and arithmetic treat that block. Many expectations depend
 * on the difference between the logical size and the padded leading size, since rows lie leadingW
 * elements apart. File tests build their input with u64, u32 and f32, then pass it through
 * stream_of. Tests that expect a report use the MatrixTest fixture and count records in the error
 * log, capturing stdout around the calls that print.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Matrix.h"
#include "log_capture.h"

using namespace SPEECH;
using sntest::LogDirTest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using MatrixTest = LogDirTest;

// Lowest byte first, which is the byte order of the counts in a record.
std::string u64(uint64_t v) {
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}
// Taking the first four bytes gives the low half because u64 puts the lowest byte first.
std::string u32(uint32_t v) { return u64(v).substr(0, 4); }
std::string f32(float f) {
    std::string s(4, '\0');
    std::memcpy(&s[0], &f, 4);
    return s;
}

// Opens the bytes as a stream for reading.
FILE* stream_of(const std::string& path, const std::string& bytes) {
    zltest::write_file(path, bytes);
    return std::fopen(path.c_str(), "rb");
}

// Strides of 0 on a fresh matrix give the defaults 4 and 32, and each dimension is rounded up to a
// multiple of its stride: 3 x 5 becomes 4 x 32, or 128 elements. Row 2 therefore starts at 2 * 32
// = 64.
TEST(DenseMatrix, SizingPadsAndZeroFills) {
    MatrixT<float> m;
    m.resize(3, 5, 0, 0);
    EXPECT_EQ(m.getStrideH(), 4u);
    EXPECT_EQ(m.getStrideW(), 32u);
    EXPECT_EQ(m.getLeadingH(), 4u);
    EXPECT_EQ(m.getLeadingW(), 32u);
    EXPECT_EQ(m.getCapacity(), 128u);
    EXPECT_EQ(m.getRow(2), m.getData() + 64);
    for (unsigned k = 0; k < 128; ++k) ASSERT_EQ(m.getData()[k], 0.0f);

    m.setElement(5.0f, 1, 1);
    m.resize(3, 5, 4, 32);  // same request: content stays
    EXPECT_EQ(m.getElement(1, 1), 5.0f);
    m.resize(3, 5, 0, 0);  // a zero stride never matches: content zeroed, strides kept
    EXPECT_EQ(m.getElement(1, 1), 0.0f);
    EXPECT_EQ(m.getStrideW(), 32u);

    // A block of 16 * 64 = 1024 elements is kept when the matrix shrinks to 2 x 10, which uses
    // only 4 * 32 = 128 of them. Capacity still reports 1024, so growing back needs no new block.
    MatrixT<float> big(16, 64, 4, 32);
    float* block = big.getData();
    big.setConst(1.0f);
    big.resize(2, 10, 4, 32);
    EXPECT_EQ(big.getData(), block);
    EXPECT_EQ(big.getCapacity(), 1024u);
    // The padded area in use is zeroed; the rest of the kept block is not rewritten.
    for (unsigned k = 0; k < big.getLeadingH() * big.getLeadingW(); ++k) ASSERT_EQ(block[k], 0.0f);
    EXPECT_EQ(block[1023], 1.0f);
    big.resize(16, 64, 4, 32);
    EXPECT_EQ(big.getData(), block);

    // Scales are attached first to show that a resize to zero height drops them along with the
    // block and the strides.
    big.copyScale(std::vector<float>{1, 2}.data(), 2);
    big.resize(0, 7, 4, 32);
    EXPECT_EQ(big.getData(), nullptr);
    EXPECT_EQ(big.getScale(), nullptr);
    EXPECT_EQ(big.getStrideH(), 0u);
    EXPECT_EQ(big.getCapacity(), 0u);
    EXPECT_FALSE(big.isInit());

    MatrixT<int> none(0, 0, 0, 0);
    EXPECT_FALSE(none.isInit());
    MatrixT<float> huge;
    // 65536 * 32768 floats of 4 bytes make 2^33 bytes. The refusal leaves the matrix without data,
    // so callers can detect it through isInit().
    huge.resize(1u << 16, 1u << 15, 4, 32);  // 8 GiB: more than any model may ask
    EXPECT_EQ(huge.getData(), nullptr);
    EXPECT_FALSE(huge.isInit());
    MatrixT<unsigned char> small(2, 3, 0, 0);
    EXPECT_EQ(small.getLeadingH(), 4u);
    EXPECT_EQ(small.getLeadingW(), 32u);
    MatrixT<float> row(1, 40, 0, 0);
    EXPECT_EQ(row.getLeadingW(), 64u);
    // Strides of 1 turn padding off, so the block has exactly the logical size.
    MatrixT<float> tight(3, 5, 1, 1);
    EXPECT_EQ(tight.getLeadingH(), 3u);
    EXPECT_EQ(tight.getLeadingW(), 5u);
}

TEST(DenseMatrix, WindowOverCallerBlockIsDetachedByClear) {
    float block[6] = {1, 2, 3, 4, 5, 6};
    // The matrix borrows a block that lives on the stack and must never free it. clear() drops the
    // pointer and the transposed flag, and the caller's values survive both it and the delete.
    auto* w = new MatrixT<float>(block, 2, 3, 1, 1, true);
    EXPECT_EQ(w->getElement(1, 2), 6.0f);
    EXPECT_TRUE(w->isTransposed());
    w->clear();
    EXPECT_EQ(w->getData(), nullptr);
    EXPECT_FALSE(w->isTransposed());
    delete w;
    EXPECT_EQ(block[5], 6.0f);
}

TEST_F(MatrixTest, RecordsAreWrittenAndReadByteForByte) {
    MatrixT<float> m(2, 3, 0, 0);
    for (unsigned i = 0; i < 2; ++i)
        for (unsigned j = 0; j < 3; ++j) m.setElement(static_cast<float>(i * 3 + j), i, j);
    FILE* fp = std::fopen("m.bin", "wb");
    ASSERT_EQ(m.write(fp), 0);
    std::fclose(fp);
    // A record is two 8-byte counts and then the logical elements row by row, without the padding:
    // 16 + 6 * 4 = 40 bytes.
    std::string expected = u64(2) + u64(3);
    for (int k = 0; k < 6; ++k) expected += f32(static_cast<float>(k));
    EXPECT_EQ(zltest::read_file("m.bin"), expected);
    EXPECT_EQ(expected.size(), 40u);

    float scales[3] = {0.5f, 0.25f, 2.0f};
    m.copyScale(scales, 3);
    fp = std::fopen("ms.bin", "wb");
    ASSERT_EQ(m.write(fp), 0);
    std::fclose(fp);
    // With scales attached, write() appends a 4-byte count and the scales after the same matrix
    // bytes.
    EXPECT_EQ(zltest::read_file("ms.bin"), expected + u32(3) + f32(0.5f) + f32(0.25f) + f32(2.0f));

    MatrixT<float> back(2, 3, 0, 0);
    fp = std::fopen("ms.bin", "rb");
    // read() stops at the end of the elements, leaving the stream at the scale count, so
    // readScale() must come second on the same stream.
    EXPECT_EQ(back.read(fp), 0);
    EXPECT_EQ(back.readScale(fp), 0);
    std::fclose(fp);
    EXPECT_EQ(back.getElement(1, 2), 5.0f);
    EXPECT_EQ(back.getScaleSize(), 3u);
    EXPECT_EQ(back.getScale(2), 2.0f);

    // The short form with 4-byte counts sizes the matrix without padding.
    std::string shortRec = u32(2) + u32(3);
    for (int k = 0; k < 6; ++k) shortRec += f32(static_cast<float>(k) + 0.5f);
    fp = stream_of("short.bin", shortRec);
    MatrixT<float> s;
    EXPECT_EQ(s.read(fp, 4), 0);
    std::fclose(fp);
    EXPECT_EQ(s.getLeadingH(), 2u);
    EXPECT_EQ(s.getLeadingW(), 3u);
    EXPECT_EQ(s.getElement(1, 0), 3.5f);

    MatrixT<signed char> c(1, 2, 0, 0);
    // The bytes 7f and 80 are 127 and -128 as signed values; reading the second as unsigned would
    // give 128.
    fp = stream_of("c.bin", u64(1) + u64(2) + std::string("\x7f\x80", 2));
    EXPECT_EQ(c.read(fp), 0);
    std::fclose(fp);
    EXPECT_EQ(c.getElement(0, 1), -128);
}

// read() returns 0 for a record that fits, 1 for a complete record of another shape, and -1 for
// one that is cut short or has unusable counts.
TEST_F(MatrixTest, RecordsThatDoNotFitNeverWriteOutsideTheBlock) {
    // A 2 x 4 record into a 2 x 3 matrix: reported, stored within the block.
    std::string rec = u64(2) + u64(4);
    for (int k = 0; k < 8; ++k) rec += f32(static_cast<float>(k + 1));
    FILE* fp = stream_of("r.bin", rec);
    MatrixT<float> m(2, 3, 0, 0);
    CaptureStdout();
    EXPECT_EQ(m.read(fp), 1);
    GetCapturedStdout();
    std::fclose(fp);
    EXPECT_EQ(countRecords(errorLog(), "dimM:=2, dimN:=4, height:=2, width:=3"), 1);
    // Value 5 opens the record's second row, so rows are split by the record's width of 4.
    // Splitting by the matrix's width of 3 would put 4 here.
    EXPECT_EQ(m.getElement(1, 0), 5.0f);

    // Records far beyond the block, on tight matrices, with a bad high half, or cut short.
    struct Case {
        std::string bytes;
        int expected;
    };
    std::string rows9 = u64(9) + u64(3);
    for (int k = 0; k < 27; ++k) rows9 += f32(1.0f);
    std::string wide = u64(1) + u64(50);
    for (int k = 0; k < 50; ++k) wide += f32(2.0f);
    // In order: too many rows, too many columns, a count whose low half alone would pass as 1,
    // missing elements, a missing width, and counts far larger than the data.
    const Case cases[] = {
        {rows9, 1},
        {wide, 1},
        {u64(1ull << 32 | 1) + u64(1) + f32(1.0f), -1},
        {u64(2) + u64(2) + f32(1.0f), -1},
        {u64(2), -1},
        {u64(0x7fffffff) + u64(0x7fffffff), -1},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "case" + std::to_string(n++);
        fp = stream_of(name, c.bytes);
        // Strides of 1 leave a block of exactly 6 elements, with no padding to absorb surplus
        // values.
        MatrixT<float> tight(2, 3, 1, 1);
        CaptureStdout();
        EXPECT_EQ(tight.read(fp), c.expected) << name;
        GetCapturedStdout();
        std::fclose(fp);
    }
    // 0x10000 * 0x10000 is 2^32, which wraps to 0 in 32 bits, so the size check cannot rely on a
    // 32-bit product. The others lack elements or the second count.
    const std::string bad[] = {u32(0x10000) + u32(0x10000), u32(2) + u32(2) + f32(1.0f), u32(1)};
    for (const std::string& b : bad) {
        fp = stream_of("bad", b);
        MatrixT<float> s;
        EXPECT_EQ(s.read(fp, 4), -1);
        std::fclose(fp);
    }
    // The count promises 1000 scales but only one follows.
    fp = stream_of("scale", u32(1000) + f32(1.0f));
    EXPECT_EQ(m.readScale(fp), -1);
    std::fclose(fp);
}

TEST_F(MatrixTest, ColumnBias) {
    MatrixT<signed char> w(2, 3, 0, 0);
    const signed char vals[2][3] = {{1, 2, 3}, {-1, 0, -4}};
    for (unsigned i = 0; i < 2; ++i)
        for (unsigned j = 0; j < 3; ++j) w.setElement(vals[i][j], i, j);
    // With false, only the flag changes and the elements stay in place. initCbias() wants the flag
    // set and reports its absence, as the second matrix below shows.
    w.transpose(false);
    w.initCbias();
    // Each entry is -128 times the sum of one row: -128 * (1 + 2 + 3) = -768, and -128 * (-1 + 0 -
    // 4) = 640. Entries for padding rows are 0.
    EXPECT_EQ(w.getCbias()[0], -768);
    EXPECT_EQ(w.getCbias()[1], 640);
    for (int k = 2; k < 32; ++k) EXPECT_EQ(w.getCbias()[k], 0);
    EXPECT_EQ(errorLog(), "");

    MatrixT<unsigned char> u(40, 1, 0, 0);
    u.setConst(255);
    CaptureStdout();
    u.initCbias();
    GetCapturedStdout();
    EXPECT_EQ(countRecords(errorLog(), "the matrix must be transpose"), 1);
    // The missing flag is reported but the bias is computed all the same, and 40 rows give an
    // array padded to 64 entries.
    EXPECT_EQ(u.getCbias()[39], -128 * 255);
    EXPECT_EQ(u.getCbias()[63], 0);

    MatrixT<int> r(2, 3, 0, 0);
    std::vector<int> bias(32, 0);
    bias[0] = 5;
    bias[31] = 7;
    // The bias is added to each row over the full leading width, so even padding column 31
    // receives its 7.
    r.addCbias(bias.data(), 32);
    EXPECT_EQ(r.getElement(1, 0), 5);
    EXPECT_EQ(r.getRow(1)[31], 7);
    CaptureStdout();
    r.addCbias(bias.data(), 4);
    GetCapturedStdout();
    EXPECT_EQ(countRecords(errorLog(), "dim= 4, leadingW_=32"), 1);
    // A length that differs from the leading width is reported, yet the addition still happens: 5
    // + 5 = 10.
    EXPECT_EQ(r.getElement(1, 0), 10);
}

TEST(DenseMatrix, RangeViews) {
    MatrixT<float> m(16, 10, 4, 32);
    // Start and end count in units of the third argument: units 2 to 3 of 4 rows are rows 8 to 11,
    // so the data begins at 8 * 32 = 256. The end is exclusive.
    MatrixT<float>* v = m.rangeRow(2, 3, 4);
    EXPECT_EQ(v->getHeight(), 4u);
    EXPECT_EQ(v->getWidth(), 10u);
    EXPECT_EQ(v->getLeadingW(), 32u);
    EXPECT_EQ(v->getData(), m.getData() + 256);
    // A matrix keeps one view and re-points it on each call, so an earlier result changes when
    // another range is taken.
    EXPECT_EQ(m.rangeRow(0, 1, 4), v);  // the same view, re-pointed
    EXPECT_EQ(v->getData(), m.getData());

    MatrixT<float> row(1, 8, 0, 0);
    MatrixT<float>* right = row.rangeCol(4, 8, 1);
    EXPECT_EQ(right->getWidth(), 4u);
    EXPECT_EQ(right->getData(), row.getData() + 4);
    right->setElement(3.0f, 0, 0);
    EXPECT_EQ(row.getElement(0, 4), 3.0f);
    // A column range of a row range.
    MatrixT<float>* inner = m.rangeRow(1, 2, 1)->rangeCol(2, 3, 1);
    inner->setElement(9.0f, 0, 0);
    EXPECT_EQ(m.getElement(1, 2), 9.0f);
    // Pointers obtained from rangeRow() or rangeCol() must not be used after this resize.
    m.resize(4, 4, 0, 0);  // releases the views
    EXPECT_EQ(m.getRange(), nullptr);
}

TEST_F(MatrixTest, CopiesAndTransposition) {
    MatrixT<float> m(2, 3, 4, 32);
    for (unsigned i = 0; i < 2; ++i)
        for (unsigned j = 0; j < 3; ++j) m.setElement(static_cast<float>(10 * i + j), i, j);
    float sc[] = {1.0f, 2.0f};
    m.copyScale(sc, 2);

    MatrixT<float> c;
    // Copying into an empty matrix takes over size, strides, elements and scales.
    c.copyFrom(m);
    EXPECT_EQ(c.getHeight(), 2u);
    EXPECT_EQ(c.getStrideW(), 32u);
    EXPECT_EQ(c.getElement(1, 2), 12.0f);
    EXPECT_EQ(c.getScale(1), 2.0f);

    // With true, the elements really move: 2 x 3 becomes 3 x 2, the old (1, 2) lands at (2, 1),
    // and padding is worked out again from the new shape. Each call flips the flag, so a second
    // one restores the original.
    m.transpose(true);
    EXPECT_EQ(m.getHeight(), 3u);
    EXPECT_EQ(m.getWidth(), 2u);
    EXPECT_EQ(m.getLeadingH(), 4u);
    EXPECT_EQ(m.getLeadingW(), 32u);
    EXPECT_TRUE(m.isTransposed());
    EXPECT_EQ(m.getElement(2, 1), 12.0f);
    m.transpose(true);
    EXPECT_FALSE(m.isTransposed());
    EXPECT_EQ(m.getElement(1, 2), 12.0f);
    m.transpose(false);
    EXPECT_TRUE(m.isTransposed());
    EXPECT_EQ(m.getHeight(), 2u);
    MatrixT<float> empty;
    empty.transpose(true);
    EXPECT_FALSE(empty.isTransposed());

    MatrixT<float> rows(4, 3, 0, 0);
    CaptureStdout();
    // Row 1 of m goes to row 1 here, not to row 0, so the start applies to both matrices.
    rows.copyFrom(m, 1, 1);
    EXPECT_EQ(rows.getElement(1, 0), 10.0f);
    EXPECT_EQ(rows.getElement(0, 0), 0.0f);
    rows.copyFrom(m, 1, 5);  // beyond m: reported, stays within both
    const float src[] = {7, 8, 9};
    rows.copyFrom(src, 3, 1, 2);
    // Position 3 lies past the three logical columns of row 0, in its padding.
    EXPECT_EQ(rows.getData()[3], 8.0f);  // by block position, padding included
    // The block holds 4 * 32 = 128 elements, fewer than the 200 asked for.
    rows.copyFrom(src, 200, 3);          // past the block: reported, nothing copied
    c.copyScale(sc, 3);                  // a present array of another count
    GetCapturedStdout();
    // A single space is the whole message of these records, one for each of the two copies that
    // went too far; the scale error has its own text.
    EXPECT_EQ(countRecords(errorLog(), " "), 2);
    EXPECT_EQ(countRecords(errorLog(), "error scale-size"), 1);
}

TEST_F(MatrixTest, FillsAndElementProducts) {
    MatrixT<float> m(1, 3, 0, 0);
    m.setElement(-0.5f, 0, 0);
    m.setElement(0.5f, 0, 1);
    m.setElement(3.0f, 0, 2);
    m.limit(0.0f, 1.0f);
    EXPECT_EQ(m.getElement(0, 0), 0.0f);
    EXPECT_EQ(m.getElement(0, 1), 0.5f);
    EXPECT_EQ(m.getElement(0, 2), 1.0f);
    // With the bounds reversed the upper one wins: 0.5 is raised to 5 and then cut to 2.
    m.limit(5.0f, 2.0f);
    EXPECT_EQ(m.getElement(0, 1), 2.0f);

    MatrixT<int> r(3, 3, 0, 0);
    r.random(-4, 4);
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned j = 0; j < 3; ++j) EXPECT_TRUE(r.getElement(i, j) >= -4 && r.getElement(i, j) <= 4);

    MatrixT<float> a(1, 2, 0, 0), b(1, 2, 0, 0), t(1, 2, 0, 0);
    a.setConst(2.0f);
    b.setConst(3.0f);
    t.setConst(1.0f);
    // Computes 0.5 * a * b + 2 * t, so the old content of t counts: 0.5 * 6 + 2 * 1 = 5. The
    // in-place form next multiplies that 5 by 3.
    t.elemMul(a, b, 0.5f, 2.0f);
    EXPECT_EQ(t.getElement(0, 1), 2.0f + 3.0f);
    t.elem_mul(b, 1.0f, 0.0f);
    EXPECT_EQ(t.getElement(0, 0), 15.0f);

    MatrixT<float> d(2, 2, 0, 0);
    d.setElement(2.0f, 0, 0);
    d.setElement(10.0f, 0, 1);
    CaptureStdout();
    // The factors come from row 0 of d, one per column: 2 * 2 = 4 and 2 * 10 = 20. Because d has
    // two rows the call is reported, but the product is still stored.
    t.mulDiagMat(a, d, 1.0f, 0.0f);
    GetCapturedStdout();
    EXPECT_EQ(countRecords(errorLog(), " "), 1);
    EXPECT_EQ(t.getElement(0, 0), 4.0f);
    EXPECT_EQ(t.getElement(0, 1), 20.0f);
}

}  // namespace
