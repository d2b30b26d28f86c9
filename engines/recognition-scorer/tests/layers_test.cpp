// Layers on hand-built records and buffers, and the text start configuration.
#include <sys/stat.h>

#include <cmath>
#include <vector>

#include "layers.h"
#include "recognition_scorer.h"
#include "scorer_test_support.h"

using namespace SCORER_NS;

namespace {

// The tests here create files by relative name and read the logs back with file(), so they depend
// on the fixture's own directory.
class SUITE(ScorerLayers) : public InTempDir {};

// A full layer of the given multiplication type over an input bus of rows x cols.
struct FullFixture {
    // The layer keeps pointers to in and w, so the fixture must stay where it was built and not be
    // copied. Members are destroyed in reverse order, so l goes first, while both are still alive.
    data_bus in;
    MatrixT<float> w;  // transposed float weights, one row per output
    full_layer l;
    FullFixture(unsigned rows, unsigned cols, unsigned outs, int op, int act)
        : in(0, true, rows, cols), w(outs, cols, 8, SCORER_COLUMN_MULTIPLE) {
        // Element (r, c) is r + c, which makes the sum of each row easy to predict.
        for (unsigned r = 0; r < rows; ++r)
            for (unsigned c = 0; c < cols; ++c) in.as_float->setElement(static_cast<float>(r + c), r, c);
        w.setConst(1.0f);
        // Passing false only flips the transposed mark and moves no data, so the outs x cols
        // storage is read as cols x outs.
        w.transpose(false);
        l.index = 2, l.type = FULL_LAYER, l.op_type = op, l.act = act;
        l.weight_t = &w;
        l.input = &in;
        l.output = new data_bus(2, true, rows, outs);
    }
};

}  // namespace

TEST_F(SUITE(ScorerLayers), FullLayerTypesAndActivations) {
    // computed tells whether the output is expected to change, and a null notice means that
    // nothing may be printed.
    struct Case { int op; int act; bool computed; const char* notice; };
    const Case cases[] = {
        {TRANS_DENSE_FLOAT, ACT_LINEAR, true, nullptr},
        {TRANS_DENSE_FLOAT, ACT_TANH, true, "FUNC:activate] == act type is not supported now"},
        {TRANS_DENSE_FLOAT, ACT_RELU, true, "FUNC:activate] == act type is not supported now"},
        {DENSE_FLOAT, ACT_LINEAR, false, nullptr},
        {SPARSE_FIXED, ACT_LINEAR, false, nullptr},
        {UNDEF_OP_TYPE, ACT_LINEAR, false, nullptr},
        {6, ACT_LINEAR, false, "FUNC:forward] == mul type is not supported now"},
        {-1, ACT_LINEAR, false, "FUNC:forward] == mul type is not supported now"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op * 10 + c.act);
        FullFixture f(5, 3, 3, c.op, c.act);
        // No real row sum is -9, so finding it afterwards shows that forward left the output
        // alone.
        f.l.output->as_float->setConst(-9.0f);
        testing::internal::CaptureStdout();
        // The return value is 0 even for types that compute nothing, so it cannot be used to tell
        // whether a layer ran.
        EXPECT_EQ(f.l.forward(), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        // Row r of the input is (r, r + 1, r + 2): every output sums it (pre-activation values
        // stay when the activation is not supported).
        EXPECT_EQ(f.l.output->as_float->getElement(1, 0), c.computed ? 6.0f : -9.0f);
        if (c.notice) {
            EXPECT_NE(out.find(c.notice), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "");
        }
    }
    // get_result(dst, 2) of 5 rows by 3 columns: 45 floats, each row three times.
    FullFixture f(5, 3, 3, TRANS_DENSE_FLOAT, ACT_LINEAR);
    ASSERT_EQ(f.l.forward(), 0);
    // One float more than the 45 expected, left at -1 to reveal a write past the end.
    std::vector<float> dst(46, -1.0f);
    EXPECT_EQ(f.l.get_result(dst.data(), 2), 0);
    // The last input row is (4, 5, 6), which sums to 15.
    EXPECT_EQ(dst[44], 15.0f);
    EXPECT_EQ(dst[45], -1.0f);
    // Each row fills 3 * 3 floats, so copy k of row r starts at r * 9 + k * 3. Row 2, copy 1
    // starts at 21 and holds 2 + 3 + 4 = 9.
    for (int r = 0; r < 5; ++r)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(dst[r * 9 + k * 3], static_cast<float>(3 * r + 3));
    // activate with code 4 and in = out does nothing at all.
    MatrixT<float> same(2, 2, 8, 8);
    same.setConst(3.0f);
    activate(ACT_LINEAR, &same, &same);
    EXPECT_EQ(same.getElement(1, 1), 3.0f);
}

TEST_F(SUITE(ScorerLayers), AudioDataLayerSplicesContextFrames) {
    // frame_num 10, skip 3, 11 context frames: 20 frames read, rows start at frames 0 and 4.
    const int D = 2;
    MatrixT<float> mean(1, D, 1, 8), var(1, D, 1, 8);
    // Normalising subtracts the mean and divides by var, so feature x becomes (x - 1) / 2.
    mean.setConst(1.0f);
    var.setConst(2.0f);
    audio_data_layer l;
    l.type = AUDIO_DATA_LAYER, l.op_type = DENSE_FLOAT, l.next_has_bias = true;
    l.context_frames = 11, l.skip_frames = 3;
    l.mean = &mean, l.var = &var;
    // Eleven frames of two values plus one bias column make 23. The extra column is needed because
    // next_has_bias is set.
    l.output = new data_bus(0, true, 2, 11 * D + 1);
    // The layer reads frame_num + context_frames - 1 = 20 frames, so the caller's buffer must
    // reach beyond the ten frames it announces.
    std::vector<float> feat(20 * D);
    // The first value carries the frame number, so the output shows which frame landed where. The
    // second is constant and normalises to 0.
    for (int j = 0; j < 20; ++j) feat[j * D] = static_cast<float>(j), feat[j * D + 1] = 1.0f;
    l.feat = feat.data(), l.frame_num = 10, l.feat_dim = D;
    EXPECT_EQ(l.forward(), 0);
    const MatrixT<float>& out = *l.output->as_float;
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 11; ++k) {
            // Rows step by skip_frames + 1 = 4 frames. Row 1 at k = 10 holds frame 14, which gives
            // (14 - 1) / 2 = 6.5.
            EXPECT_EQ(out.getElement(j, k * D), (static_cast<float>(j * 4 + k) - 1.0f) / 2.0f);
            EXPECT_EQ(out.getElement(j, k * D + 1), 0.0f);
        }
    EXPECT_EQ(out.getElement(1, 22), 1.0f);  // the bias column
    EXPECT_EQ(l.norm_feat->getHeight(), 20u);
}

TEST_F(SUITE(ScorerLayers), SharedBusViewsOverlayTheFloatStorage) {
    data_bus bus(3, true, 3, 5);
    EXPECT_EQ(static_cast<void*>(bus.as_int->getData()), static_cast<void*>(bus.as_float->getData()));
    EXPECT_EQ(static_cast<void*>(bus.as_uint8->getData()), static_cast<void*>(bus.as_float->getData()));
    // The leading width counts elements, not bytes, so the int8 view packs its rows into the first
    // quarter of the float storage.
    EXPECT_EQ(bus.as_int8->getLeadingW(), bus.as_float->getLeadingW());
    bus.as_float->setConst(0.5f);
    // Converting front to back works in place because byte n is written at or before float n,
    // which starts at byte 4n, so no unread float is overwritten. 0.5 * 255 = 127.5 becomes 128.
    bus.as_float->trans2UChar(*bus.as_uint8);  // in place, front to back
    EXPECT_EQ(bus.as_uint8->getElement(2, 4), 128);
    data_bus own(0, false, 2, 2);
    EXPECT_NE(static_cast<void*>(own.as_int->getData()), static_cast<void*>(own.as_float->getData()));
    // Base layers write nothing and say so.
    data_layer d;
    testing::internal::CaptureStdout();
    float x = 7.0f;
    EXPECT_EQ(d.get_result(&x, 0), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("FILE:./inc/layer LINE:"), std::string::npos);
    EXPECT_EQ(x, 7.0f);
    char name[100];
    d.index = 4, d.type = DATA_LAYER, d.op_type = DENSE_FLOAT;
    d.gen_name("dump", "output", name);
    // The name is built as folder, index, layer type, operation type and suffix; the caller's
    // buffer has to hold all of it.
    EXPECT_STREQ(name, "dump/4_data_layer_dense_float_output");
}

TEST_F(SUITE(ScorerLayers), StartConfiguration) {
    struct Case { const char* text; int ret; const char* name; int skip; };
    const Case cases[] = {
        {"weight File = /models/a b.bin # the model\nskip Number= 2\n", 0, "/models/ab.bin", 2},
        {"\tweightFile=/x\n", -1, "", -5},                          // a tab before the key: no match
        {"skipNumber 4\nweightFileName=/y\n", 0, "/y", -5},         // no '=': nothing; keys are prefixes
        {"", -1, "", -5},
        {"weightFile=/crlf\r\n", 0, "/crlf\r", -5},                 // the carriage return stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(zltest::write_file("start.cfg", c.text));
        _dnn_conf conf{};
        // -5 marks a skipNumber that the parser never set.
        conf.skipNumber = -5;
        testing::internal::CaptureStdout();
        EXPECT_EQ(parseStartConfig(const_cast<char*>("start.cfg"), &conf), c.ret);
        const std::string out = testing::internal::GetCapturedStdout();
        // In the first case spaces vanish from key and value alike and the text from '#' on is
        // dropped, so "/models/a b.bin" is stored as "/models/ab.bin".
        EXPECT_STREQ(conf.weightFile, c.name);
        EXPECT_EQ(conf.skipNumber, c.skip);
        if (c.ret != 0) {
            EXPECT_NE(out.find("wrong config format: no weightFile\n"), std::string::npos);
        }
    }
    _dnn_conf conf{};
    EXPECT_EQ(parseStartConfig(const_cast<char*>("missing.cfg"), &conf), -1);
    EXPECT_NE(file("ERROR_LOG").find("FUNC:parseStartConfig] == config file open error"), std::string::npos);
    // A name longer than the record is cut to fit.
    ASSERT_TRUE(zltest::write_file("long.cfg", "weightFile=" + std::string(3000, 'n') + "\n"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(parseStartConfig(const_cast<char*>("long.cfg"), &conf), 0);
    testing::internal::GetCapturedStdout();
    // The cut leaves the last byte for the terminator, so the field stays a valid string.
    EXPECT_EQ(std::string(conf.weightFile).size(), sizeof conf.weightFile - 1);
    char items[] = "3:4:5";
    int v[3];
    EXPECT_EQ(get_item_from_str(items, "%d", 3, sizeof(int), v), nullptr);
    EXPECT_EQ(v[2], 5);
    char two[] = "1:2";
    testing::internal::CaptureStdout();
    // The call returns null for too few items as it does for the right number, so only the printed
    // line tells the two apart.
    EXPECT_EQ(get_item_from_str(two, "%d", 3, sizeof(int), v), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "different layers: layerNum=3, dims=2.\n");
}

TEST_F(SUITE(ScorerLayers), DumpsNameTheirFilesByLayer) {
    MatrixT<float> mean(1, 2, 1, 8), var(1, 2, 1, 8);
    var.setConst(1.0f);
    data_layer l;
    l.index = 0, l.type = DATA_LAYER, l.op_type = DENSE_FLOAT;
    l.mean = &mean, l.var = &var;
    l.output = new data_bus(0, true, 1, 2);
    const float feat[2] = {0.5f, 2.0f};
    l.feat = feat, l.frame_num = 1, l.feat_dim = 2;
    ASSERT_EQ(l.forward(), 0);
    // Printing does not create its folder, as the last call of this test shows, so the folder has
    // to exist first.
    ASSERT_EQ(mkdir("dump", 0700), 0);
    l.print("dump");
    EXPECT_EQ(file("dump/0_data_layer_dense_float_input_feat.out"), "0.500000 2.000000 \n");
    EXPECT_EQ(file("dump/0_data_layer_dense_float_input_mean.out"), "0.000000 0.000000 \n");
    // With mean 0 and var 1 normalising changes nothing, so the output dump repeats the input.
    EXPECT_EQ(file("dump/0_data_layer_dense_float_output.out"), "0.500000 2.000000 \n");
    l.print_feat("missing");  // its folder does not exist: recorded, the call returns
    EXPECT_NE(file("ERROR_LOG").find("FUNC:print_feat] == open feat out file error"), std::string::npos);
}
