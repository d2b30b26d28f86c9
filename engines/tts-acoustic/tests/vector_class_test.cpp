/*
 * Checks the vector and matrix classes: sizes and storage, the optional imaginary part, extremes,
 * appending, log and exp conversion, and raw file output. Most tests run on the EngineMemory
 * fixture and delete what they create. The last one works without it: it clears the global memory
 * stack handle to see how the classes behave when allocation fails, then puts the handle back for
 * later tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "etts_test_support.h"
#include "vector_class.h"

namespace {

using VectorClass = etts_test::EngineMemory;

// Builds a real vector; the null third argument means no imaginary part.
DVECTOR make(std::vector<float> v) { return new DVectorClass(static_cast<long>(v.size()), v.data(), nullptr); }

std::vector<float> real(DVECTOR v) { return std::vector<float>(v->_data, v->_data + v->_length); }

TEST_F(VectorClass, ConstructionAndStorage) {
    // A negative length is treated as 0: there is no storage, and copying gives null, not another
    // empty vector.
    DVECTOR empty = new DVectorClass(-3);
    EXPECT_EQ(0, empty->_length);
    EXPECT_EQ(nullptr, empty->_data);
    EXPECT_EQ(nullptr, empty->copy());
    delete empty;

    DVECTOR filled = new DVectorClass(4, 2.5f);
    EXPECT_EQ((std::vector<float>{2.5f, 2.5f, 2.5f, 2.5f}), real(filled));
    EXPECT_EQ(MEM_COMMON, filled->_mem_type);
    // A fill value as small as 1e-10 is stored as exactly 0. The second call, with an imaginary
    // part already present, refills it with 0.5.
    EXPECT_TRUE(filled->dvialloc(1e-10f));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0.0f, filled->_imag[i]);
    EXPECT_TRUE(filled->dvialloc(0.5f));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0.5f, filled->_imag[i]);
    // set_value writes both parts when the vector is complex.
    filled->set_value(3.0f);
    EXPECT_EQ(3.0f, filled->_data[3]);
    EXPECT_EQ(3.0f, filled->_imag[3]);
    filled->dvifree();
    EXPECT_EQ(nullptr, filled->_imag);
    delete filled;

    float re[] = {1, 2}, im[] = {3, 4};
    DVECTOR cplx = new DVectorClass(2, re, im);
    EXPECT_EQ(4.0f, cplx->_imag[1]);
    DVECTOR c = cplx->copy();
    EXPECT_EQ(nullptr, c->_imag);  // the imaginary part is not copied
    EXPECT_EQ((std::vector<float>{1, 2}), real(c));
    delete c;
    delete cplx;

    // The memory type is given twice: to operator new for the object itself, and to the
    // constructor, which records it in _mem_type.
    DVECTOR vocoder = new (MEM_VOCODER_INIT) DVectorClass(3, 1.0f, MEM_VOCODER_INIT);
    EXPECT_EQ(MEM_VOCODER_INIT, vocoder->_mem_type);
    EXPECT_EQ(3, vocoder->_length);
    vocoder->~DVectorClass();  // the pool goes with the engine, the object is not deleted
}

TEST_F(VectorClass, ExtremesKeepTheFirstPosition) {
    long at = -1;
    // The maximum 7 stands at indexes 1 and 2, and the first is reported; dvmin below settles its
    // tie alike.
    DVECTOR v = make({2, 7, 7, 1});
    EXPECT_EQ(7.0f, v->dvmax(&at));
    EXPECT_EQ(1, at);
    delete v;
    v = make({3, 1, 1});
    EXPECT_EQ(1.0f, v->dvmin(&at));
    EXPECT_EQ(1, at);
    // The position is optional.
    EXPECT_EQ(1.0f, v->dvmin(nullptr));
    delete v;
}

TEST_F(VectorClass, Append) {
    float re[] = {1, 2}, im[] = {5, 6};
    DVECTOR cplx = new DVectorClass(2, re, im);
    DVECTOR tail = make({3});
    cplx->append(tail);
    EXPECT_EQ((std::vector<float>{1, 2, 3}), real(cplx));
    EXPECT_EQ(nullptr, cplx->_imag);  // only one of the two was complex

    DVECTOR both = new DVectorClass(2, re, im);
    DVECTOR more = new DVectorClass(1, re, im);
    // With both sides complex the imaginary parts are joined too, so index 2 holds the 5 that more
    // took from im.
    both->append(more);
    ASSERT_NE(nullptr, both->_imag);
    EXPECT_EQ(5.0f, both->_imag[2]);

    // Appending an empty vector or null leaves the length at 3.
    DVECTOR none = new DVectorClass(0);
    cplx->append(none);
    cplx->append(nullptr);
    EXPECT_EQ(3, cplx->_length);
    for (DVECTOR v : {cplx, tail, both, more, none}) delete v;
}

TEST_F(VectorClass, MatrixShapesCopyAndAppend) {
    // Row and column counts below 1 are raised to 1, so a matrix built this way still has a cell.
    DMATRIX a = new DMatrixClass(0, 5);
    EXPECT_EQ(1, a->_row);
    EXPECT_EQ(5, a->_col);
    DMATRIX b = new DMatrixClass(4, -1);
    EXPECT_EQ(4, b->_row);
    EXPECT_EQ(1, b->_col);

    // Each cell holds 10 * row + column, so a value tells where it came from: 12 is row 1, column
    // 2.
    DMATRIX m = new DMatrixClass(2, 3);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) m->_data[i][j] = static_cast<float>(10 * i + j);
    DMATRIX c = m->copy();
    EXPECT_EQ(12.0f, c->_data[1][2]);
    // The rows of c follow those of m, so row 3 is row 1 of c and its column 1 holds 11.
    m->append(c);
    EXPECT_EQ(4, m->_row);
    EXPECT_EQ(11.0f, m->_data[3][1]);
    // b has one column against three, so the append is ignored and m keeps its four rows.
    m->append(b);  // another column count
    EXPECT_EQ(4, m->_row);
    for (DMATRIX x : {a, b, m, c}) delete x;
}

TEST_F(VectorClass, LogAndExpFloor) {
    DMATRIX m = new DMatrixClass(1, 4);
    float in[] = {0.0f, -2.0f, 1.0f, static_cast<float>(M_E)};
    for (int j = 0; j < 4; ++j) m->_data[0][j] = in[j];
    // Zero and negative inputs have no real logarithm and become kLogFloor; 1 and e give 0 and 1.
    m->to_log();
    EXPECT_EQ(static_cast<float>(kLogFloor), m->_data[0][0]);
    EXPECT_EQ(static_cast<float>(kLogFloor), m->_data[0][1]);
    EXPECT_EQ(0.0f, m->_data[0][2]);
    EXPECT_FLOAT_EQ(1.0f, m->_data[0][3]);
    // One floored cell is replaced by a far lower value, so that both the floor itself and
    // anything this low must come back from to_exp as exactly 0.
    m->_data[0][1] = -2e10f;
    m->to_exp();
    EXPECT_EQ(0.0f, m->_data[0][0]);
    EXPECT_EQ(0.0f, m->_data[0][1]);
    EXPECT_EQ(1.0f, m->_data[0][2]);
    EXPECT_FLOAT_EQ(static_cast<float>(M_E), m->_data[0][3]);
    delete m;
}

TEST_F(VectorClass, ToFileWritesRawFloats) {
    FILE* fp = tmpfile();
    ASSERT_NE(nullptr, fp);
    DVECTOR v = make({1.5f, -2.0f});
    // Vector and matrix write to the same stream one after the other with no header between them,
    // so three floats read back in order: 1.5, -2 and 4.
    v->to_file(fp);
    DMATRIX m = new DMatrixClass(1, 1);
    m->_data[0][0] = 4.0f;
    m->to_file(fp);
    // A stream open for both needs repositioning between writing and reading.
    rewind(fp);
    float back[3] = {};
    EXPECT_EQ(3u, fread(back, sizeof(float), 3, fp));
    EXPECT_EQ(-2.0f, back[1]);
    EXPECT_EQ(4.0f, back[2]);
    fclose(fp);
    delete v;
    delete m;
}

TEST(VectorClassWithoutMemory, AnExhaustedStackGivesEmptyObjects) {
    mem_stack_handle saved = g_mem_stack_handle;
    // The handle is global, so it is saved here and restored at the end.
    g_mem_stack_handle = nullptr;
    EXPECT_EQ(nullptr, new DVectorClass(8));  // no object, no constructor run
    // An automatic object still runs its constructor; when the storage cannot be had, the length
    // falls back to 0 instead of keeping the 8 asked for.
    DVectorClass on_stack(8, 1.0f);
    EXPECT_EQ(0, on_stack._length);
    EXPECT_EQ(nullptr, on_stack._data);
    // Calls on such empty objects have to return without touching the null storage: dvialloc
    // reports false, and set_value, to_log and copy do nothing harmful.
    EXPECT_FALSE(on_stack.dvialloc(0.0f));
    on_stack.set_value(2.0f);
    DMatrixClass m(3, 3);
    EXPECT_EQ(nullptr, m._data);
    m.to_log();
    EXPECT_EQ(nullptr, m.copy());
    // on_stack and m are destroyed after this line, with the old handle back in place and null
    // data pointers.
    g_mem_stack_handle = saved;
}

}  // namespace
