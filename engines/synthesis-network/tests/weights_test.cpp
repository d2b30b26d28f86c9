/*
 * Exercises weight matrices in their float, 8-bit and transposed forms: conversion, records on
 * disk, products, and the weight sets of full, convolution and LSTM layers. A product test fills a
 * float weight, converts it with transTo, attaches a bias, hands mul an InOutput and compares the
 * output with a product summed in double. Record tests write and read through one FILE, rewinding
 * in between. The last test compares kernel sets bit for bit, switching the set in use around each
 * product and putting the earlier one back.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Weights.h"
#include "log_capture.h"
#include "product_kernels.h"

using namespace SPEECH;
using sntest::LogDirTest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using WeightTest = LogDirTest;

// A fixed seed makes a run repeatable, and different seeds keep the weight, bias and input from
// being copies of one another. Values lie between -1 and 1.
void fill(MatrixT<float>& m, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (unsigned i = 0; i < m.getHeight(); ++i)
        for (unsigned j = 0; j < m.getWidth(); ++j) m.setElement(d(gen), i, j);
}

// Input (rows x R) times the weight's R x C values, plus bias, in double.
std::vector<double> reference(const MatrixT<float>& in, const MatrixT<float>& w, const MatrixT<float>* bias) {
    std::vector<double> out(in.getHeight() * w.getWidth());
    for (unsigned i = 0; i < in.getHeight(); ++i)
        for (unsigned j = 0; j < w.getWidth(); ++j) {
            // The bias is a single row that is added to each row of the output.
            double s = bias != nullptr ? bias->getElement(0, j) : 0.0;
            // The cast makes the multiplication run in double as well as the sum, so rounding in
            // the reference is tiny beside the tolerances used.
            for (unsigned k = 0; k < w.getHeight(); ++k) s += double(in.getElement(i, k)) * w.getElement(k, j);
            out[i * w.getWidth() + j] = s;
        }
    return out;
}

TEST_F(WeightTest, FormsShapesAndRecords) {
    Weight tf(3, 5, TRANS_FIXED, 4, 32);
    ASSERT_NE(tf.charMatrix, nullptr);
    // The stored matrix is 5 x 3, while inWidth and outWidth keep reporting the logical 3 and 5.
    EXPECT_EQ(tf.charMatrix->getHeight(), 5u);
    EXPECT_EQ(tf.charMatrix->getWidth(), 3u);
    EXPECT_TRUE(tf.charMatrix->isTransposed());
    EXPECT_EQ(tf.inWidth(), 3u);
    EXPECT_EQ(tf.outWidth(), 5u);
    // The values run from -7 to 7, so the row sums are -18, -9, 0, 9 and 18 and cover both signs
    // and zero.
    for (unsigned r = 0; r < 5; ++r)
        for (unsigned k = 0; k < 3; ++k) tf.charMatrix->setElement(static_cast<signed char>(r * 3 + k - 7), r, k);
    // The transposed matrix has one row per output, so it takes 5 scales, not 3.
    std::vector<float> scales(5, 0.5f);
    tf.charMatrix->copyScale(scales.data(), 5);
    FILE* fp = std::fopen("w.bin", "w+b");
    ASSERT_EQ(tf.writeW(fp), 0);
    // The stream must be repositioned when it changes from writing to reading; the rewind does
    // that and also returns to the start of the record.
    std::rewind(fp);
    unsigned char head[16];
    ASSERT_EQ(std::fread(head, 1, 16, fp), 16u);
    EXPECT_EQ(head[0], 5);  // the stored (transposed) shape
    EXPECT_EQ(head[8], 3);
    std::rewind(fp);
    Weight back(3, 5, TRANS_FIXED, 4, 32);
    ASSERT_EQ(back.readW(fp), 0);
    std::fclose(fp);
    for (unsigned r = 0; r < 5; ++r) {
        int s = 0;
        for (unsigned k = 0; k < 3; ++k) s += back.charMatrix->getElement(r, k);
        // After a read, each row's cbias is -128 times the sum of its elements. The first row sums
        // to -18, which gives 2304.
        EXPECT_EQ(back.charMatrix->getCbias()[r], -128 * s);
    }

    CaptureStdout();
    Weight none(2, 2, static_cast<CalType>(9), 4, 32);
    Weight f(2, 2, FLOATING, 4, 32);
    f.transTo(FLOATING);  // same form: nothing
    f.transTo(static_cast<CalType>(7));
    InOutput io;
    f.mul(io, FLOAT_TYPE, FLOAT_TYPE, nullptr, 1.0f, 0.0f);
    GetCapturedStdout();
    // The messages are matched exactly as spelled, and the different spellings keep the three
    // counts apart.
    EXPECT_EQ(countRecords(errorLog(), "unkonw calType: 9"), 1);
    EXPECT_EQ(countRecords(errorLog(), "Unkown CalType: 7"), 1);
    EXPECT_EQ(countRecords(errorLog(), "Not support!"), 1);
}

TEST(Weights, ColumnQuantisationAndConversionsBack) {
    Weight w(3, 2, FLOATING, 4, 32);
    const float col0[] = {0.5f, -1.0f, 0.25f};
    const float col1[] = {1.0f, -0.5f, 0.0f};
    for (unsigned i = 0; i < 3; ++i) {
        w.floatMatrix->setElement(col0[i], i, 0);
        w.floatMatrix->setElement(col1[i], i, 1);
    }
    w.transTo(FIXED);
    ASSERT_NE(w.charMatrix, nullptr);
    EXPECT_EQ(w.floatMatrix, nullptr);
    // Each column is scaled by its own largest magnitude, 1.0 in both here, giving a scale of
    // 1/127. The ends are not symmetric: 1.0 is stored as 127 but -1.0 as -128.
    EXPECT_EQ(w.charMatrix->getElement(0, 0), 64);
    EXPECT_EQ(w.charMatrix->getElement(1, 0), -128);
    EXPECT_EQ(w.charMatrix->getElement(2, 0), 32);
    EXPECT_EQ(w.charMatrix->getElement(0, 1), 127);
    EXPECT_EQ(w.charMatrix->getElement(1, 1), -64);
    EXPECT_EQ(w.charMatrix->getScale(0), 1.0f / 127.0f);

    w.transTo(TRANS_FIXED);
    EXPECT_TRUE(w.charMatrix->isTransposed());
    EXPECT_NE(w.charMatrix->getCbias(), nullptr);
    w.transTo(FLOATING);  // back through "fixed": the values come back, not zeros
    ASSERT_NE(w.floatMatrix, nullptr);
    EXPECT_FALSE(w.floatMatrix->isTransposed());
    // 0.5 was stored as 64 and returns as 64/127, about 0.5039. That is half a step, 1/254, away
    // from the original, hence the tolerance.
    EXPECT_NEAR(w.floatMatrix->getElement(0, 0), 0.5f, 1.0f / 254);
    EXPECT_NEAR(w.floatMatrix->getElement(1, 1), -0.5f, 1.0f / 254);
    EXPECT_EQ(w.floatMatrix->getElement(2, 1), 0.0f);

    Weight z(2, 1, FLOATING, 4, 32);
    z.transTo(SP_FIXED);
    // The stored 127 does no harm in a product, because the scale of 0 turns it back into zero.
    EXPECT_EQ(z.charMatrix->getElement(0, 0), 127);  // a column of zeros
    EXPECT_EQ(z.charMatrix->getScale(0), 0.0f);
    z.transTo(FIXED);  // relabel
    EXPECT_EQ(z.calType, FIXED);
}

TEST_F(WeightTest, ProductsInEveryFormMatchTheFloatResult) {
    const unsigned R = 20, C = 9, rows = 3;
    MatrixT<float> values(R, C, 4, 32), bias(1, C, 4, 32);
    fill(values, 1);
    fill(bias, 2);
    InOutput src;
    src.resizeIn(rows, R, FLOAT_TYPE);
    fill(*src.inFloat, 3);
    std::vector<double> ref = reference(*src.inFloat, values, &bias);

    // The wide tolerance belongs to the 8-bit forms, which lose precision to quantisation; the
    // float forms must agree to 1e-5.
    struct Case {
        CalType form;
        IN_OUT_TYPE_T in;
        double tolerance;
    } cases[] = {
        {FLOATING, FLOAT_TYPE, 1e-5},    {TRANS_FLOATING, FLOAT_TYPE, 1e-5}, {FIXED, FLOAT_TYPE, 0.12},
        {TRANS_FIXED, FLOAT_TYPE, 0.12}, {SP_FIXED, FLOAT_TYPE, 0.12},
    };
    for (const Case& c : cases) {
        Weight w(R, C, FLOATING, 4, 32);
        // Each case converts a fresh copy of the same values, so rounding from one form does not
        // carry into the next.
        w.floatMatrix->copyFrom(values);
        w.transTo(c.form);
        // One bias object serves all the weights through its address, so it has to outlive their
        // products.
        w.setBias(&bias);
        InOutput io;
        // The output starts with no size; mul has to give it the 3 x 9 shape asserted below.
        io.resizeOut(0, 0, FLOAT_TYPE);
        io.setInput(src, FLOAT_TYPE, true);
        w.mul(io, c.in, FLOAT_TYPE, nullptr, 1.0f, 0.0f);
        // The input belongs to src, which serves the next case too, so it is detached before io
        // goes out of scope.
        io.clearInput(FLOAT_TYPE);
        ASSERT_NE(io.outFloat, nullptr);
        ASSERT_EQ(io.outFloat->getHeight(), rows);
        ASSERT_EQ(io.outFloat->getWidth(), C);
        for (unsigned i = 0; i < rows; ++i)
            for (unsigned j = 0; j < C; ++j)
                EXPECT_NEAR(io.outFloat->getElement(i, j), ref[i * C + j], c.tolerance) << c.form << " " << i << "," << j;
    }

    // Unsigned input on the unit interval for an 8-bit weight, and a sigmoid.
    InOutput unit;
    unit.resizeIn(rows, R, FLOAT_TYPE);
    // The inputs step through 0.0, 0.1 up to 1.0 and wrap, so both ends of the unit interval
    // occur.
    for (unsigned i = 0; i < rows; ++i)
        for (unsigned k = 0; k < R; ++k) unit.inFloat->setElement(static_cast<float>((i + k) % 11) / 10.0f, i, k);
    std::vector<double> uref = reference(*unit.inFloat, values, &bias);
    Weight w(R, C, FLOATING, 4, 32);
    w.floatMatrix->copyFrom(values);
    w.transTo(FIXED);
    w.setBias(&bias);
    Activation* sig = Activation::create(ACT_SIGMOID);
    InOutput io;
    io.setInput(unit, UFLOAT_TYPE, true);
    w.mul(io, UFLOAT_TYPE, FLOAT_TYPE, sig, 1.0f, 0.0f);
    io.clearInput(UFLOAT_TYPE);
    // The 8-bit version of the input belongs to io and is still there after the borrowed float
    // input has been detached.
    ASSERT_NE(io.inUChar, nullptr);
    // Row 1 is the one checked, so the reference index is 1 * C + j. The sigmoid's slope is at
    // most 1/4, which shrinks the quantisation error of the sum and allows a tolerance of 0.03.
    for (unsigned j = 0; j < C; ++j)
        EXPECT_NEAR(io.outFloat->getElement(1, j), 1.0 / (1.0 + std::exp(-uref[C + j])), 0.03);
    delete sig;

    // A sparse input: float weights through the row-compressed kernel, 8-bit weights after
    // the per-row quantisation; both agree with the dense result.
    fsparse_triple_t t[] = {{0, 3, 0.5f}, {0, 7, -1.0f}, {2, 19, 0.25f}};
    fsparse_matrix_t sm{3, static_cast<int>(R), 3, t};
    MatrixT<float> dense(3, R, 4, 32);
    for (auto& e : t) dense.setElement(e._value, static_cast<unsigned>(e._row_id), static_cast<unsigned>(e._col_id));
    std::vector<double> sref = reference(dense, values, &bias);
    for (CalType form : {FLOATING, TRANS_FLOATING, FIXED, TRANS_FIXED}) {
        Weight sw(R, C, FLOATING, 4, 32);
        sw.floatMatrix->copyFrom(values);
        sw.transTo(form);
        sw.setBias(&bias);
        InOutput sio;
        sio.inFSparse = new SparseMatrix<float>(CSR, 0, 0, 0);
        ASSERT_EQ(sio.inFSparse->build(&sm), 0);
        sw.mul(sio, FSPARSE_TYPE, FLOAT_TYPE, nullptr, 1.0f, 0.0f);
        // The pointer is saved because clearInput detaches the sparse matrix without deleting it;
        // the test deletes it afterwards.
        SparseMatrix<float>* lent = sio.inFSparse;
        ASSERT_NE(sio.outFloat, nullptr);
        for (unsigned i = 0; i < 3; ++i)
            for (unsigned j = 0; j < C; ++j)
                EXPECT_NEAR(sio.outFloat->getElement(i, j), sref[i * C + j], form == FLOATING || form == TRANS_FLOATING ? 1e-5 : 0.03);
        sio.clearInput(FSPARSE_TYPE);
        delete lent;
    }

    CaptureStdout();
    Weight fw(R, C, FLOATING, 4, 32);
    fw.setBias(&bias);
    InOutput cio;
    // The output gets its shape here because the refused product below does not compute one.
    cio.resizeOut(rows, C, FLOAT_TYPE);
    fw.mul(cio, CHAR_TYPE, FLOAT_TYPE, nullptr, 1.0f, 0.0f);  // refused, bias still added
    GetCapturedStdout();
    EXPECT_EQ(countRecords(errorLog(), "Not Support!"), 1);
    EXPECT_EQ(cio.outFloat->getElement(0, 0), bias.getElement(0, 0));
}

TEST_F(WeightTest, FullAndConvSets) {
    FullWeights noBias(4, 3, FLOATING, false, 4, 32);
    EXPECT_EQ(noBias.weight.bias, nullptr);
    FILE* fp = std::fopen("full.bin", "w+b");
    ASSERT_EQ(noBias.writeW(fp), 0);
    // The record is a 16-byte header plus 4 rows of 3 floats at 12 bytes each, 64 bytes in all; no
    // bias record follows.
    EXPECT_EQ(std::ftell(fp), 16 + 4 * 12);  // the weight record alone
    std::fclose(fp);

    ConvWeights conv(2, 6, 5, FLOATING, 4, 32);
    ASSERT_EQ(conv.biases.size_, 2u);
    // The 6 rows are shared between 2 biases, so each is 3 wide.
    EXPECT_EQ(conv.biases[0]->getWidth(), 3u);
    EXPECT_EQ(conv.weight.floatMatrix->getLeadingW(), 5u);  // unpadded
    fp = std::fopen("conv.bin", "w+b");
    ASSERT_EQ(conv.writeW(fp), 0);
    // The weight takes 16 + 120 = 136 bytes and the two bias records 28 each, so the file ends at
    // 192.
    EXPECT_EQ(std::ftell(fp), (16 + 4 * 30) + 2 * (16 + 4 * 3));
    std::fclose(fp);

    Container<MatrixT<float>*> three;
    for (int k = 0; k < 3; ++k) {
        auto* b = new MatrixT<float>(1, 3, 4, 32);
        b->setConst(static_cast<float>(k + 1));
        three.push_back(b);
    }
    MatrixT<float> m(6, 5, 4, 32);
    CaptureStdout();
    // Three biases are passed for a count of two. The mismatch is reported, and slot 1 still holds
    // the second bias, whose value is 2.
    ConvWeights legacy(2, &m, three, FLOATING);
    GetCapturedStdout();
    EXPECT_EQ(countRecords(errorLog(), "bias is too few"), 1);
    EXPECT_EQ(legacy.biases[1]->getElement(0, 0), 2.0f);
    // The caller keeps ownership of the biases and deletes them itself, so the set must not delete
    // them again.
    for (unsigned k = 0; k < three.size_; ++k) delete three[k];

    // Heterogeneous weights: a 5 x 4 matrix for a 4 x 3 weight gives rows 0..3 and a bias row.
    FullWeights het(4, 3, FLOATING, true, 4, 32);
    std::string rec;
    auto put32 = [&rec](uint32_t v) { rec.append(reinterpret_cast<const char*>(&v), 4); };
    // This record starts with two 32-bit sizes and goes straight on to the floats, without the
    // 16-byte header of writeW.
    put32(5);
    put32(4);
    // The element in row r and column c holds 4r + c. So (3, 2) is 14, and column 1 of the last
    // row, which becomes the bias, is 17. The fourth column has no place in a weight with 3
    // outputs.
    for (int k = 0; k < 20; ++k) {
        float v = static_cast<float>(k);
        rec.append(reinterpret_cast<const char*>(&v), 4);
    }
    zltest::write_file("het.bin", rec);
    fp = std::fopen("het.bin", "rb");
    CaptureStdout();
    ASSERT_EQ(het.readHeterW(fp), 0);
    std::string out = GetCapturedStdout();
    std::fclose(fp);
    EXPECT_EQ(out, "read a FullLayer: height:= 5, width:= 4\n");
    EXPECT_EQ(het.weight.floatMatrix->getElement(3, 2), 14.0f);
    EXPECT_EQ(het.bias.getElement(0, 1), 17.0f);
}

TEST_F(WeightTest, LstmBlocksAndPacking) {
    // The output weight exists when recDim is not 0, and the auxiliary ones need prjDim as well.
    // The first case shows that a prjDim of 7 has no effect without recDim.
    struct Case {
        int recDim, prjDim;
        bool out, aux;
    } cases[] = {{0, 7, false, false}, {5, 0, true, false}, {5, 3, true, true}};
    for (const Case& c : cases) {
        LstmWeights w(4, 6, 2, c.recDim, c.prjDim, FLOATING, 4, 32);
        const unsigned recWidth = c.recDim != 0 ? 5 : 6;
        EXPECT_EQ(w.inputGateRecWeight.inWidth(), recWidth);
        EXPECT_EQ(w.projWeight.outWidth(), recWidth);
        EXPECT_EQ(w.outWeight.hasMatrix(), c.out);
        EXPECT_EQ(w.outBias.isInit(), c.out);
        EXPECT_EQ(w.auxInWeight.hasMatrix(), c.aux);
        if (c.aux) {
            EXPECT_EQ(w.auxInWeight.inWidth(), 2u);
            EXPECT_EQ(w.auxInWeight.outWidth(), 3u);
            EXPECT_EQ(w.auxOutWeight.outWidth(), 6u);
        }
        // The limits are stored the wrong way round on purpose: LstmWeights swaps them on reading
        // and logs it, while FastLstmWeights keeps them as they are.
        w.clipMin = 3.0f;
        w.clipMax = 1.0f;
        w.projWeight.floatMatrix->setElement(0.75f, 1, 0);
        FILE* fp = std::fopen("lstm.bin", "w+b");
        ASSERT_EQ(w.writeW(fp), 0);
        const long size = std::ftell(fp);
        std::rewind(fp);
        LstmWeights back(4, 6, 2, c.recDim, c.prjDim, FLOATING, 4, 32);
        CaptureStdout();
        ASSERT_EQ(back.readW(fp), 0);
        GetCapturedStdout();
        // The reader must stop exactly where the writer did, or whatever follows the block in a
        // stream would be read from the wrong place.
        EXPECT_EQ(std::ftell(fp), size);  // the block ends where the members say
        std::rewind(fp);
        FastLstmWeights fast(4, 6, 2, c.recDim, c.prjDim, FLOATING, 4, 32);
        ASSERT_EQ(fast.readW(fp), 0);
        std::fclose(fp);
        EXPECT_EQ(back.clipMin, 1.0f);
        EXPECT_EQ(back.clipMax, 3.0f);
        EXPECT_EQ(fast.clipMin, 3.0f);  // kept as stored
        EXPECT_EQ(back.projWeight.floatMatrix->getElement(1, 0), 0.75f);
    }
    // One swap is logged per case. The FastLstmWeights reads add none, so three cases give three
    // records.
    EXPECT_EQ(countRecords(infoLog(), "exchanged: min:= 1.000000, max:= 3.000000"), 3);

    FastLstmWeights f(3, 2, 2, 0, 0, FLOATING, 4, 32);
    // The array follows the packing order: input, forget, output, cell.
    Weight* gates[] = {&f.inputGateInWeight, &f.forgetGateInWeight, &f.outputGateInWeight, &f.cellInWeight};
    // The tens digit names the gate and the units digit the column, so 21 in a packed row is
    // column 1 of the output gate.
    for (int g = 0; g < 4; ++g)
        for (unsigned i = 0; i < 3; ++i)
            for (unsigned j = 0; j < 2; ++j) gates[g]->floatMatrix->setElement(static_cast<float>(10 * g + j), i, j);
    f.cellBias.setElement(9.0f, 0, 1);
    f.package_w();
    const float row[] = {0, 1, 10, 11, 20, 21, 30, 31};  // i, i, f, f, o, o, c, c
    for (unsigned j = 0; j < 8; ++j) EXPECT_EQ(f.packedInWeight.floatMatrix->getElement(2, j), row[j]);
    // The cell group is the fourth, starting at 3 * 2 = 6, so its column 1 lands at 7.
    EXPECT_EQ(f.packedBias.getElement(0, 7), 9.0f);

    FastLstmWeights big(10, 4, 4, 0, 0, FLOATING, 4, 32);
    EXPECT_EQ(big.packedInWeight.inWidth(), 10u);
    // Four groups of 4 columns make 16.
    EXPECT_EQ(big.packedInWeight.outWidth(), 16u);
    EXPECT_EQ(big.packedBias.getWidth(), 16u);

    LstmWeights plain(3, 2, 2, 0, 0, FLOATING, 4, 32);
    // With recDim 0 there is no output weight, so converting the whole set has to pass over a
    // weight that holds no matrix.
    plain.transTo(FIXED);
    EXPECT_NE(plain.cellRecWeight.charMatrix, nullptr);
    EXPECT_FALSE(plain.outWeight.hasMatrix());

    FastLstmWeights tf(3, 2, 2, 0, 0, TRANS_FIXED, 4, 32);
    CaptureStdout();
    tf.package_w();
    GetCapturedStdout();
    // A single package_w call on this form leaves two records.
    EXPECT_EQ(countRecords(errorLog(), "Weights type not support now"), 2);
}

}  // namespace

namespace {

// Bits of a product through a weight, one kernel set (nullptr: the plain loops).
std::vector<float> product_bits(Weight& w, const MatrixT<float>& in, const ProductKernels* set) {
    // The kernel set is shared state, so the current one is saved here and restored right after
    // the product; otherwise later products would run on the set under test.
    const ProductKernels* chosen = product_kernels();
    use_product_kernels(set);
    InOutput io;
    io.resizeIn(in.getHeight(), in.getWidth(), FLOAT_TYPE);
    io.inFloat->copyFrom(in);
    w.mul(io, FLOAT_TYPE, FLOAT_TYPE, nullptr, 1.0f, 0.0f);
    use_product_kernels(chosen);
    std::vector<float> out;
    // Elements are copied out one by one, so any row padding stays out of the bit comparison.
    for (unsigned i = 0; i < io.outFloat->getHeight(); ++i)
        for (unsigned j = 0; j < io.outFloat->getWidth(); ++j) out.push_back(io.outFloat->getElement(i, j));
    return out;
}

}  // namespace

// A float weight read from its record learns what its products need once; every later product,
// one row (a recurrent step) or many, plain or transposed, gives the plain loops' bits, before
// and after a change of form drops what it learnt. A denormal weight keeps the vector unit off
// where it would round otherwise.
TEST(Weights, ReadWeightsPrepareTheirProductsOnce) {
    // 2^-140 lies below the smallest normal float, 2^-126, but above the smallest denormal,
    // 2^-149, so it is stored as a nonzero denormal.
    const float tiny = std::ldexp(1.0f, -140);  // a denormal
    for (CalType form : {FLOATING, TRANS_FLOATING})
        for (bool denormal : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(form)) + (denormal ? " with a denormal" : ""));
            // 37 and 21 are not multiples of 4, 8 or 16, so kernels working on groups of that size
            // also meet leftover elements.
            Weight src(37, 21, FLOATING, 4, 32);
            fill(*src.floatMatrix, 5);
            // The denormal goes in before transTo, so it is carried into whichever form is
            // written.
            if (denormal) src.floatMatrix->setElement(tiny, 3, 4);
            src.transTo(form);
            FILE* fp = std::tmpfile();
            ASSERT_NE(fp, nullptr);
            ASSERT_EQ(src.writeW(fp), 0);
            std::rewind(fp);
            Weight w(37, 21, form, 4, 32);
            // Building the weight prepares nothing; it is readW that does, once the values are
            // there.
            EXPECT_FALSE(w.productsPrepared());
            ASSERT_EQ(w.readW(fp), 0);
            std::fclose(fp);
            EXPECT_TRUE(w.productsPrepared());
            unsigned n = 0;
            const ProductKernels* const* sets = available_product_kernels(&n);
            for (unsigned rows : {1u, 6u}) {
                MatrixT<float> in(rows, 37, 4, 32);
                fill(in, 9 + rows);
                const std::vector<float> plain = product_bits(w, in, nullptr);
                for (unsigned s = 0; s < n; ++s) {
                    // memcmp asks for identical bits, so even 0.0 and -0.0 would differ. The
                    // vector returned by product_bits is a temporary, but it lives until the end
                    // of the full expression, so its data pointer is valid during the comparison.
                    EXPECT_EQ(0, std::memcmp(plain.data(), product_bits(w, in, sets[s]).data(),
                                             plain.size() * sizeof(float)))
                        << sets[s]->name << " " << rows;
                    EXPECT_TRUE(w.productsPrepared());
                }
            }
            // What was learnt fits one form, so changing the form has to discard it. The products
            // below must still give the plain loops' bits.
            w.transTo(form == FLOATING ? TRANS_FLOATING : FLOATING);
            EXPECT_FALSE(w.productsPrepared());
            MatrixT<float> in(2, 37, 4, 32);
            fill(in, 3);
            const std::vector<float> plain = product_bits(w, in, nullptr);
            for (unsigned s = 0; s < n; ++s)
                EXPECT_EQ(0, std::memcmp(plain.data(), product_bits(w, in, sets[s]).data(), plain.size() * sizeof(float)));
            // A resize must leave the weight unprepared as well, since its shape is now 4 x 4.
            w.resize(4, 4, FLOATING, 4, 32);
            EXPECT_FALSE(w.productsPrepared());
        }
}
