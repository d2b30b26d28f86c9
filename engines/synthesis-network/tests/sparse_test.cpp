/*
 * Checks how a sparse matrix is built from dense arrays, from triples and from another sparse
 * matrix, and how resizing treats what it holds. The form, CSR or CSC, is set by the constructor
 * or passed to build, which returns 0 or -1. The tests then read the values, their indices and the
 * start positions, which together describe the matrix. Failures are told apart by the records in
 * the log directory.
 */
#include <vector>

#include "log_capture.h"
#include "sparse_matrix.h"

using namespace SPEECH;
using sntest::LogDirTest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using SparseTest = LogDirTest;

// There is one start per row in CSR or per column in CSC and no closing entry, so the last row or
// column ends at get_data_num().
std::vector<unsigned> starts(const SparseMatrix<float>& m) {
    return std::vector<unsigned>(m.get_start_index(), m.get_start_index() + m.get_start_index_num());
}

TEST_F(SparseTest, DenseBuildsInBothForms) {
    const float a[] = {0, 5, 0, 0, 0, 0};
    SparseMatrix<float> csr(CSR, 0, 0, 0);
    ASSERT_EQ(csr.build(a, 2, 3, 3), 0);
    EXPECT_EQ(csr.get_data_num(), 1u);
    EXPECT_EQ(csr.get_data()[0], 5.0f);
    EXPECT_EQ(csr.get_data_index()[0], 1u);
    EXPECT_EQ(starts(csr), (std::vector<unsigned>{0, 1}));

    SparseMatrix<float> csc;
    ASSERT_EQ(csc.build(CSC, a, 2, 3, 3), 0);
    EXPECT_EQ(csc.get_data_index()[0], 0u);
    // The single 5 sits in column 1, so the empty column 2 starts after it, at 1.
    EXPECT_EQ(starts(csc), (std::vector<unsigned>{0, 0, 1}));

    // 150 values: the capacity doubles from 100 to 200, the values keep their order.
    std::vector<signed char> many(150, 0);
    // k % 7 + 1 runs from 1 to 7; a zero would not be stored and the count would fall short of
    // 150.
    for (int k = 0; k < 150; ++k) many[k] = static_cast<signed char>(k % 7 + 1);
    SparseMatrix<signed char> grown(CSR, 0, 0, 0);
    ASSERT_EQ(grown.build(many.data(), 1, 150, 150), 0);
    EXPECT_EQ(grown.get_size(), 200u);
    EXPECT_EQ(grown.get_data_num(), 150u);
    EXPECT_EQ(grown.get_data()[149], many[149]);
    EXPECT_EQ(grown.get_data_index()[149], 149u);

    SparseMatrix<float> undefined;
    CaptureStdout();
    EXPECT_EQ(undefined.build(a, 2, 3, 3), -1);
    GetCapturedStdout();
    EXPECT_NE(errorLog().find("LINE:40 FUNC:resize] == malloc error"), std::string::npos);
    EXPECT_NE(errorLog().find("LINE:145 FUNC:build] == sparse matrix type is undefine"), std::string::npos);
}

TEST_F(SparseTest, TriplesGiveEmptyRowsAndAreRangeChecked) {
    fsparse_triple_t t[] = {{0, 2, 1.5f}, {2, 0, -1.0f}};
    fsparse_matrix_t in{3, 4, 2, t};
    SparseMatrix<float> m(CSR, 0, 0, 0);
    ASSERT_EQ(m.build(&in), 0);
    // Row 1 has no triple and starts where row 2 does, at 1. An empty row in the middle is
    // accepted, while an empty last row is refused below.
    EXPECT_EQ(starts(m), (std::vector<unsigned>{0, 1, 1}));
    EXPECT_EQ(m.get_size(), 2u);
    EXPECT_EQ(m.get_data()[1], -1.0f);

    struct Case {
        std::vector<fsparse_triple_t> triples;
        int height, width, count;
    };
    const Case failing[] = {
        {{{0, 0, 1.0f}, {1, 0, 2.0f}}, 3, 4, 2},   // the last row has no triple
        {{{0, 4, 1.0f}}, 1, 4, 1},                 // column past the width
        {{{0, -1, 1.0f}}, 1, 4, 1},                // negative column
        {{{3, 0, 1.0f}}, 3, 4, 1},                 // row past the height
        {{{-1, 0, 1.0f}, {0, 0, 1.0f}}, 1, 4, 2},  // negative row
        {{{0, 0, 1.0f}}, 1, 4, -5},                // negative count
        {{}, 2, 4, 3},                             // count without triples
    };
    int k = 0;
    for (const Case& c : failing) {
        // data() of an empty vector need not be null, so the null pointer is passed explicitly.
        fsparse_matrix_t bad{c.height, c.width, c.count,
                             c.triples.empty() ? nullptr : const_cast<fsparse_triple_t*>(c.triples.data())};
        SparseMatrix<float> s(CSR, 0, 0, 0);
        EXPECT_EQ(s.build(&bad), -1) << k++;
    }
    EXPECT_EQ(countRecords(errorLog(), "sparse matrix build error"), 7);

    SparseMatrix<float> none(CSR, 0, 0, 0);
    fsparse_matrix_t empty{0, 0, 0, nullptr};
    // A null triple pointer is accepted when the count is 0.
    EXPECT_EQ(none.build(&empty), 0);

    SparseMatrix<signed char> wrongType(CSR, 0, 0, 0);
    EXPECT_EQ(wrongType.build(&in), -1);
    EXPECT_NE(errorLog().find("LINE:158 FUNC:build] == not implemented!"), std::string::npos);
}

TEST_F(SparseTest, PerRowQuantisationAndBack) {
    const float a[] = {0.5f, -1.0f, 0.25f, 0, 0, 0};
    SparseMatrix<float> f(CSR, 0, 0, 0);
    ASSERT_EQ(f.build(a, 2, 3, 3), 0);
    SparseMatrix<signed char> q(CSR, 0, 0, 0);
    ASSERT_EQ(q.build(&f), 0);
    // The largest magnitude in row 0 is 1.0, so the scale is 1 / 127: 0.5 * 127 = 63.5 becomes 64
    // and 0.25 * 127 = 31.75 becomes 32. -1.0 becomes -128 rather than -127, which is why it comes
    // back as -128 / 127 = -1.007874.
    EXPECT_EQ(q.get_data()[0], 64);
    EXPECT_EQ(q.get_data()[1], -128);
    EXPECT_EQ(q.get_data()[2], 32);
    EXPECT_EQ(q.get_scale()[0], 1.0f / 127.0f);
    // 1e-6 stands in for the row's maximum of 0, which keeps the scale finite.
    EXPECT_EQ(q.get_scale()[1], 1.0f / (127.0f / 1e-6f));  // empty row
    EXPECT_EQ(q.get_scale_size(), 2u);

    SparseMatrix<float> back(CSR, 0, 0, 0);
    ASSERT_EQ(back.build(&q), 0);
    EXPECT_EQ(back.get_data()[0], 64 * (1.0f / 127.0f));
    EXPECT_NEAR(back.get_data()[0], 0.503937f, 1e-6f);
    EXPECT_NEAR(back.get_data()[1], -1.007874f, 1e-6f);
    EXPECT_NEAR(back.get_data()[2], 0.251969f, 1e-6f);

    SparseMatrix<signed char> csc(CSC, 0, 0, 0);
    SparseMatrix<unsigned char> u(CSR, 0, 0, 0);
    SparseMatrix<float> fcsc(CSC, 0, 0, 0);
    CaptureStdout();
    EXPECT_EQ(csc.build(&f), -1);
    EXPECT_EQ(u.build(&f), -1);
    EXPECT_EQ(fcsc.build(&q), -1);
    GetCapturedStdout();
    EXPECT_NE(errorLog().find("LINE:265 FUNC:build] == Type is not equal to CSR"), std::string::npos);
    EXPECT_NE(errorLog().find("LINE:314 FUNC:build] == not implemented!"), std::string::npos);
    EXPECT_NE(errorLog().find("LINE:350 FUNC:build] == Type is not equal to CSR\n"), std::string::npos);
}

TEST(SparseMatrixTest, ResizeAndCopyIndex) {
    SparseMatrix<float> m(CSR, 10, 3, 4);
    EXPECT_EQ(m.get_size(), 10u);
    m.resize(0, 3, 4);  // same shape: only the counts go
    EXPECT_EQ(m.get_type(), CSR);
    EXPECT_EQ(m.get_size(), 10u);
    m.resize(0, 2, 4);  // another shape: everything goes
    EXPECT_EQ(m.get_type(), UNDEFINED);
    EXPECT_EQ(m.get_data(), nullptr);

    const float a[] = {1, 0, 2, 0, 0, 3};
    SparseMatrix<float> src(CSR, 0, 0, 0);
    ASSERT_EQ(src.build(a, 2, 3, 3), 0);
    SparseMatrix<signed char> idx(CSR, 0, 0, 0);
    // The positions go across although the element types differ: columns 0, 2, 2 and row starts 0,
    // 2.
    idx.copy_index(&src);
    EXPECT_EQ(idx.get_data_num(), 3u);
    EXPECT_EQ(idx.get_data_index()[2], 2u);
    EXPECT_EQ(idx.get_start_index()[1], 2u);

    SparseMatrix<float> keep(CSR, 2, 1, 3);
    // The members are set by hand to give two stored values without a build; unlike resize above,
    // resize_safe has to keep them and their count while it grows.
    keep.data_num_ = 2;
    keep.start_index_num_ = 1;
    keep.data_[0] = 4.0f;
    keep.data_[1] = 5.0f;
    keep.resize_safe(8, 1, 3);
    EXPECT_EQ(keep.get_size(), 8u);
    EXPECT_EQ(keep.get_data()[1], 5.0f);
    EXPECT_EQ(keep.get_data_num(), 2u);
}

}  // namespace
