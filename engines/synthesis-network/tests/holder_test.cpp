/*
 * Checks who owns the storage behind layer inputs and outputs, and how values change when they
 * move between element types. The tests pass matrices between InOutput objects by setInput,
 * convert them with transIn or transOut, then compare elements, pointers and shapes. Refused
 * requests are judged by what stays untouched and by counts of log records, so a count holds only
 * if the log has no matching records from elsewhere. Activation objects and the accelerator matrix
 * are tested on their own.
 */
#include <cmath>
#include <cstring>

#include "Activation.h"
#include "InOutput.h"
#include "fpga_char_matrix.h"
#include "log_capture.h"

using namespace SPEECH;
using sntest::LogDirTest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using HolderTest = LogDirTest;

TEST_F(HolderTest, AcceleratorPlaceholdersMoveNothing) {
    FpgaCharMatrix* base = new FpgaDataCharMatrix(1);
    auto* data = static_cast<FpgaDataCharMatrix*>(base);
    // The resize is accepted but has no effect: a request for 3 by 5 still reports zero rows and
    // columns.
    data->resize(3, 5);
    EXPECT_EQ(data->getRows(), 0u);
    EXPECT_EQ(data->getCols(), 0u);
    EXPECT_FALSE(data->isUnsigned());
    MatrixT<signed char> target(1, 2, 0, 0);
    // The 7 is a marker: the failed copy must return -1 and leave the target's elements as they
    // were.
    target.setConst(7);
    EXPECT_EQ(data->copy_to(target), -1);
    EXPECT_EQ(target.getElement(0, 1), 7);
    EXPECT_EQ(countRecords(errorLog(), "Not implement!"), 1);
    EXPECT_NE(errorLog().find("LINE:818 FUNC:copy_to"), std::string::npos);
    delete base;  // through the base: the buffers go with it
}

TEST_F(HolderTest, ActivationsByType) {
    MatrixT<float> x(1, 3, 0, 0);
    x.setElement(-2.0f, 0, 0);
    x.setElement(3.0f, 0, 1);
    x.setElement(100.0f, 0, 2);
    struct Case {
        // The middle sigmoid value is only a filler, since the loop skips that element for
        // ACT_SIGMOID. The first is 1 / (1 + e^2), about 0.119, and an input of 100 must round to
        // exactly 1.
        ActiveType t;
        ActiveType made;
        float expected[3];
    } cases[] = {
        {ACT_LINEAR, ACT_LINEAR, {-2.0f, 3.0f, 100.0f}},
        {ACT_SOFTMAX, ACT_LINEAR, {-2.0f, 3.0f, 100.0f}},  // softmax belongs to the output stages
        {ACT_RELU, ACT_RELU, {0.0f, 3.0f, 100.0f}},
        {ACT_SIGMOID, ACT_SIGMOID, {static_cast<float>(1.0 / (1.0 + std::exp(2.0))), 0, 1.0f}},
    };
    for (const Case& c : cases) {
        Activation* a = Activation::create(c.t);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->type, c.made);
        MatrixT<float> y;
        if (c.t == ACT_LINEAR || c.t == ACT_SOFTMAX) {
            a->forward(x, y);  // into an empty output: sized 4/32 and copied
            EXPECT_EQ(y.getLeadingW(), 32u);
        } else {
            // These run in place, with one matrix as input and output. Working on a copy keeps x
            // unchanged for the later cases.
            y.copyFrom(x);
            a->forward(y, y);
        }
        EXPECT_EQ(y.getElement(0, 0), c.expected[0]);
        if (c.t != ACT_SIGMOID) {
            EXPECT_EQ(y.getElement(0, 1), c.expected[1]);
        }
        EXPECT_EQ(y.getElement(0, 2), c.expected[2]);
        delete a;
    }
    Activation* relu = Activation::create(ACT_RELU);
    ActParam p{0.1f};
    relu->set_act_param(&p);
    // A null parameter must keep the slope set just before: -2 times 0.1 gives -0.2, where a plain
    // ReLU would give 0.
    relu->set_act_param(nullptr);
    MatrixT<float> y;
    y.copyFrom(x);
    relu->forward(y, y);
    EXPECT_FLOAT_EQ(y.getElement(0, 0), -0.2f);
    delete relu;

    CaptureStdout();
    EXPECT_EQ(Activation::create(static_cast<ActiveType>(9)), nullptr);
    GetCapturedStdout();
    EXPECT_EQ(countRecords(errorLog(), "unknown act-type: 9"), 1);
}

// The integer and float outputs are two views of one buffer, so growing or clearing through either
// type must update both. A view left behind would point at released storage.
TEST_F(HolderTest, SharedOutputsUseOneStorage) {
    {
        InOutput io;
        io.resizeOut(3, 5, INT_TYPE);
        io.resizeOut(3, 5, FLOAT_TYPE);
        ASSERT_NE(io.outInt, nullptr);
        ASSERT_NE(io.outFloat, nullptr);
        EXPECT_EQ(io.outFloat->getLeadingW(), 32u);
        EXPECT_EQ(static_cast<void*>(io.outFloat->getData()), static_cast<void*>(io.outInt->getData()));
        // 0x3F800000 is the bit pattern of 1.0f, so writing it as an integer and reading 1.0f
        // shows that the bits are shared and not converted.
        io.outInt->setElement(0x3F800000, 1, 2);
        EXPECT_EQ(io.outFloat->getElement(1, 2), 1.0f);
    }
    {
        InOutput io;
        io.resizeOut(3, 5, INT_TYPE);
        io.resizeOut(4, 5, FLOAT_TYPE);  // the integer output grows, the float one views it
        EXPECT_EQ(io.outInt->getHeight(), 4u);
        EXPECT_EQ(io.outFloat->getHeight(), 4u);
        EXPECT_EQ(static_cast<void*>(io.outFloat->getData()), static_cast<void*>(io.outInt->getData()));
        io.resizeOut(8, 40, FLOAT_TYPE);  // new storage for both
        // The row pitch goes up in steps here: 5 columns take 32, while 40 no longer fit and take
        // 64.
        EXPECT_EQ(io.outFloat->getLeadingW(), 64u);
        EXPECT_EQ(io.outInt->getHeight(), 8u);
        EXPECT_EQ(io.outInt->getWidth(), 40u);
        EXPECT_EQ(static_cast<void*>(io.outFloat->getData()), static_cast<void*>(io.outInt->getData()));
        // Marks the last element of the 8 by 40 block, so that a reallocation or clearing by the
        // next resize would show.
        io.outFloat->setElement(2.0f, 7, 39);
        io.resizeOut(8, 40, INT_TYPE);  // same shape: nothing moves
        EXPECT_EQ(io.outFloat->getElement(7, 39), 2.0f);
        io.clearOutput(FLOAT_TYPE);
        EXPECT_EQ(io.outFloat, nullptr);
        EXPECT_EQ(io.outInt, nullptr);
        io.resizeOut(2, 2, FLOAT_TYPE);
    }  // each storage is released once (AddressSanitizer checks)
    InOutput bad;
    CaptureStdout();
    bad.resizeOut(0, 0, CHAR_TYPE);
    bad.shared_create(1, 1, UCHAR_TYPE);
    GetCapturedStdout();
    EXPECT_EQ(bad.outFloat, nullptr);
    EXPECT_EQ(countRecords(errorLog(), "Not support!"), 1);
    EXPECT_EQ(countRecords(errorLog(), "not support"), 1);
}

TEST_F(HolderTest, InputConversions) {
    InOutput src;
    src.resizeIn(1, 5, FLOAT_TYPE);
    const float v[] = {1.0f, -1.0f, 0.5f, -0.5f, 0.25f};
    for (unsigned j = 0; j < 5; ++j) src.inFloat->setElement(v[j], 0, j);

    InOutput io;
    io.setInput(src, FLOAT_TYPE, true);
    EXPECT_EQ(io.rows, 1u);
    EXPECT_EQ(io.inCols, 5u);
    io.transIn(FLOAT_TYPE, FLOAT_TYPE);
    io.transIn(FLOAT_TYPE, CHAR_TYPE);
    ASSERT_NE(io.inChar, nullptr);
    // The expected values fit a factor of 128 with a cap at 127: 0.5 gives 64 and -1 gives -128,
    // while 1 would give 128 and is held at 127. The scale reported is 1/127, so 64 times the
    // scale is about 0.504, not exactly 0.5.
    const int q[] = {127, -128, 64, -64, 32};
    for (unsigned j = 0; j < 5; ++j) EXPECT_EQ(io.inChar->getElement(0, j), q[j]);
    EXPECT_EQ(io.inChar->getScale(0), 1.0f / 127.0f);

    const float u[] = {0.0f, 0.5f, 1.0f, -0.2f, 1.5f};
    // Only src is rewritten, yet the next conversion in io must see the new values: setInput
    // shares the float matrix and does not copy it.
    for (unsigned j = 0; j < 5; ++j) src.inFloat->setElement(u[j], 0, j);
    io.transIn(UFLOAT_TYPE, UCHAR_TYPE);
    // Negative input is held at 0, and 0.5 lands on 128. The scale is 1/255 as a float.
    const int uq[] = {0, 128, 255, 0, 255};  // saturated above 1
    for (unsigned j = 0; j < 5; ++j) EXPECT_EQ(io.inUChar->getElement(0, j), uq[j]);
    EXPECT_EQ(io.inUChar->getScale(0), 0.003921569f);
    // Clearing drops io's own pointer only; the lender keeps its matrix and the row count stays.
    io.clearInput(FLOAT_TYPE);
    EXPECT_EQ(io.inFloat, nullptr);
    EXPECT_NE(src.inFloat, nullptr);
    EXPECT_EQ(io.rows, 1u);

    io.transIn(UCHAR_TYPE, UFLOAT_TYPE);  // into an owned float input
    ASSERT_NE(io.inFloat, nullptr);
    EXPECT_EQ(io.inFloat->getElement(0, 2), 1.0f);
    EXPECT_EQ(io.inFloat->getElement(0, 0), 0.0f);

    CaptureStdout();
    io.transIn(UCHAR_TYPE, FLOAT_TYPE);  // refused
    io.transIn(CHAR_TYPE, FLOAT_TYPE);   // the signed form has no float conversion here
    io.transIn(INT_TYPE, FLOAT_TYPE);
    io.transIn(FSPARSE_TYPE, CSPARSE_TYPE);
    io.setInput(src, INT_TYPE, true);
    GetCapturedStdout();
    // The expected counts add up to five, one for each call above. Two of the messages differ only
    // in the case of one letter, so the search text must keep it.
    EXPECT_EQ(countRecords(errorLog(), "Not Support!"), 1);
    EXPECT_EQ(countRecords(errorLog(), "Not support!"), 2);
    EXPECT_EQ(countRecords(errorLog(), "the source is NULL!"), 1);
    EXPECT_EQ(countRecords(infoLog(), "not implemented!\n"), 1);
}

TEST_F(HolderTest, SparseConversionsAndOutputSide) {
    InOutput src;
    fsparse_triple_t t[] = {{0, 1, 0.5f}, {1, 0, -1.0f}};
    fsparse_matrix_t m{2, 3, 2, t};
    src.inFSparse = new SparseMatrix<float>(CSR, 0, 0, 0);
    ASSERT_EQ(src.inFSparse->build(&m), 0);
    InOutput io;
    io.setInput(src, FSPARSE_TYPE, true);
    EXPECT_EQ(io.rows, 2u);
    io.transIn(FSPARSE_TYPE, CSPARSE_TYPE);
    ASSERT_NE(io.inCSparse, nullptr);
    EXPECT_EQ(io.inCSparse->get_type(), CSR);
    // The index runs over the stored values, not the columns: entry 1 is the -1.0 at row 1, column
    // 0, which becomes -128 as in the dense conversion.
    EXPECT_EQ(io.inCSparse->get_data()[1], -128);
    // io lets go of the matrix before it is deleted, and src's pointer is then nulled so that
    // nothing reaches freed memory through it.
    io.clearInput(FSPARSE_TYPE);
    delete src.inFSparse;
    src.inFSparse = nullptr;

    InOutput out;
    out.resizeOut(2, 3, FLOAT_TYPE);
    CaptureStdout();
    out.transOut(FLOAT_TYPE, UFLOAT_TYPE);
    out.transOut(FLOAT_TYPE, CHAR_TYPE);
    out.transOut(FLOAT_TYPE, FPGA_TYPE);
    InOutput empty;
    empty.transOut(FLOAT_TYPE, FPGA_TYPE);
    MatrixT<float> two(2, 3, 0, 0);
    // With no float output in place, copyOut must not create one; the later copy into out works
    // because resizeOut has already made its 2 by 3 matrix.
    empty.copyOut(&two);
    GetCapturedStdout();
    EXPECT_NE(out.outFpga, nullptr);
    EXPECT_EQ(countRecords(errorLog(), "Not Support!"), 1);
    EXPECT_EQ(countRecords(errorLog(), "the source is NULL!"), 1);
    EXPECT_EQ(countRecords(errorLog(), " "), 1);
    EXPECT_EQ(empty.outFloat, nullptr);

    two.setConst(4.0f);
    out.copyOut(&two);
    EXPECT_EQ(out.outFloat->getElement(1, 2), 4.0f);

    // Lending an output and taking it back leaves the lender's matrix alone.
    InOutput borrower;
    // The last argument picks the side to borrow from: false takes the source's output, true its
    // input. The pointers are equal, so clearInput must not free what it drops.
    borrower.setInput(out, FLOAT_TYPE, false);
    EXPECT_EQ(borrower.inFloat, out.outFloat);
    borrower.clearInput(FLOAT_TYPE);
    EXPECT_EQ(out.outFloat->getElement(0, 0), 4.0f);
}

}  // namespace
