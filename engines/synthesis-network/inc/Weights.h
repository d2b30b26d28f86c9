#pragma once
// Layer weights: one weight matrix in one of the six stored forms (Weight), and the weight
// sets of the layer kinds, which read and write their block of the model file.
#include <cstdio>
#include <vector>

#include "Activation.h"
#include "InOutput.h"
#include "Matrix.h"
#include "Types.h"
#include "Vector.h"
#include "fpga_char_matrix.h"
#include "product_kernels.h"

namespace SPEECH {

// The value one past the last form: a weight that has no form yet.
constexpr CalType kNoCalType = static_cast<CalType>(6);

class Weight {
public:
    Weight(unsigned rows, unsigned cols, CalType t, unsigned rowAlign, unsigned colAlign);
    explicit Weight(CalType t);
    ~Weight();
    Weight(const Weight&) = delete;
    Weight& operator=(const Weight&) = delete;

    void resize(unsigned rows, unsigned cols, CalType t, unsigned rowAlign, unsigned colAlign);
    void setBias(MatrixT<float>* b);
    // 0, or -1 when the record is short, damaged or does not fit the weight.
    int readW(FILE* fp);
    int writeW(FILE* fp);
    void transTo(CalType t);
    void mul(InOutput& io, IN_OUT_TYPE_T inType, IN_OUT_TYPE_T outType, Activation* act, float alpha, float beta);
    void mul_f(InOutput& io, IN_OUT_TYPE_T inType, IN_OUT_TYPE_T outType, Activation* act, float alpha, float beta);
    void mul_c(InOutput& io, IN_OUT_TYPE_T inType, IN_OUT_TYPE_T outType, Activation* act, float alpha, float beta);
    void mul_fpga(InOutput& io, IN_OUT_TYPE_T inType, IN_OUT_TYPE_T outType, Activation* act, float alpha,
                  float beta);

    // Rows (input width) and columns (output width) of the weight as a product operand.
    unsigned inWidth() const;
    unsigned outWidth() const;
    bool hasMatrix() const { return floatMatrix != nullptr || charMatrix != nullptr || fpgaMatrix != nullptr; }
    // Works out once what the float products need to know of the weight (the vector unit's
    // operand check, the bound on partial sums, a transposed weight laid out by rows), so
    // that a product checks only its input. readW does it; whoever fills the matrix in
    // another way calls it after. Any change of form or shape drops it.
    void prepareProducts();
    bool productsPrepared() const { return factsReady_; }

    CalType calType;
    MatrixT<float>* bias;
    MatrixT<float>* floatMatrix;
    MatrixT<signed char>* charMatrix;
    FpgaWeightCharMatrix* fpgaMatrix;

private:
    void finishProduct(InOutput& io, IN_OUT_TYPE_T outType, Activation* act);
    void releaseMatrices();
    void dropProductFacts();

    OperandFacts facts_;          // valid while factsReady_
    std::vector<float> byRows_;   // a transposed float weight, laid out by rows
    bool factsReady_ = false;
    // The accelerator holds no data here, so the weight keeps its stored shape (C by R) itself.
    unsigned fpgaRows_ = 0;
    unsigned fpgaCols_ = 0;
};

class LayerWeights {
public:
    LayerWeights() {}
    virtual ~LayerWeights() {}
    LayerWeights(const LayerWeights&) = delete;
    LayerWeights& operator=(const LayerWeights&) = delete;

    virtual void transTo(CalType t) = 0;
    virtual int readW(FILE* fp) = 0;
    virtual void read_w(FILE* fp, int n);
    virtual int writeW(FILE* fp) = 0;
    virtual int readHeterW(FILE*) { return 0; }
    virtual int read_w_big_wxwr(FILE*) { return 0; }
};

class FullWeights : public LayerWeights {
public:
    FullWeights(unsigned inDim, unsigned outDim, CalType t, bool hasBias, unsigned rowAlign, unsigned colAlign);
    // Legacy models: an 8-bit weight with its scales and an optional bias row.
    FullWeights(MatrixT<signed char>* m, Container<MatrixT<float>*>& biases, CalType t);
    void resize(int inDim, int outDim, CalType t, int rowAlign, int colAlign);
    void transTo(CalType t) override { weight.transTo(t); }
    int readW(FILE* fp) override;
    int writeW(FILE* fp) override;
    int readHeterW(FILE* fp) override;

    MatrixT<float> bias;
    Weight weight;
    bool hasBias;
};

class ConvWeights : public LayerWeights {
public:
    ConvWeights(int groups, int rows, int cols, CalType t, int rowAlign, int colAlign);
    // Legacy models: a float weight and the group bias rows.
    ConvWeights(int groups, MatrixT<float>* m, Container<MatrixT<float>*>& biases, CalType t);
    ~ConvWeights() override;
    void resize(int groups, int rows, int cols, CalType t, int rowAlign, int colAlign);
    void transTo(CalType t) override { weight.transTo(t); }
    int readW(FILE* fp) override;
    int writeW(FILE* fp) override;
    int readHeterW(FILE* fp) override;

    Weight weight;
    Container<MatrixT<float>*> biases;
};

// The members both LSTM weight sets hold, in file order of the unpacked layout.
struct LstmMembers {
    MatrixT<float> inputGateBias;
    MatrixT<float> outputGateBias;
    MatrixT<float> forgetGateBias;
    MatrixT<float> cellBias;
    MatrixT<float> outBias;
    MatrixT<float> inputGatePeephole;
    MatrixT<float> outputGatePeephole;
    MatrixT<float> forgetGatePeephole;
    Weight inputGateInWeight{kNoCalType};
    Weight inputGateRecWeight{kNoCalType};
    Weight outputGateInWeight{kNoCalType};
    Weight outputGateRecWeight{kNoCalType};
    Weight forgetGateInWeight{kNoCalType};
    Weight forgetGateRecWeight{kNoCalType};
    Weight cellInWeight{kNoCalType};
    Weight cellRecWeight{kNoCalType};
    Weight projWeight{kNoCalType};
    Weight auxInWeight{kNoCalType};
    Weight outWeight{kNoCalType};
    Weight auxOutWeight{kNoCalType};

    void shape(int inDim, int outDim, int cellDim, int recDim, int prjDim, CalType t, int rowAlign, int colAlign);
    void convert(CalType t);
    // Weight::prepareProducts for every member, for weights filled other than by readW.
    void prepareProducts();
    // The unpacked block; the clip bounds are read into min and max as stored.
    int readUnpacked(FILE* fp, float& clipMin, float& clipMax);
    int writeUnpacked(FILE* fp, float clipMin, float clipMax);
    // The optional members after the projection: outWeight, auxInWeight, auxOutWeight, outBias.
    int readTail(FILE* fp);
    int writeTail(FILE* fp);
};

class LstmWeights : public LayerWeights, public LstmMembers {
public:
    LstmWeights(int inDim, int outDim, int cellDim, int recDim, int prjDim, CalType t, int rowAlign, int colAlign);
    virtual void resize(int inDim, int outDim, int cellDim, int recDim, int prjDim, CalType t, int rowAlign,
                        int colAlign);
    void transTo(CalType t) override { convert(t); }
    int readW(FILE* fp) override;
    int writeW(FILE* fp) override;

    float clipMax;
    float clipMin;
};

class FastLstmWeights : public LayerWeights, public LstmMembers {
public:
    FastLstmWeights(int inDim, int outDim, int cellDim, int recDim, int prjDim, CalType t, int rowAlign,
                    int colAlign);
    virtual void resize(int inDim, int outDim, int cellDim, int recDim, int prjDim, CalType t, int rowAlign,
                        int colAlign);
    void transTo(CalType t) override;
    // The unpacked layout (text route); the clip bounds are kept as stored.
    int readW(FILE* fp) override;
    // The packed layout.
    int read_w_big_wxwr(FILE* fp) override;
    int writeW(FILE* fp) override;
    void package_w();
    void package_weight(Weight* dst, Weight* a, Weight* b, Weight* c, Weight* d);
    void package_fmatrix(MatrixT<float>* dst, MatrixT<float>* a, MatrixT<float>* b, MatrixT<float>* c,
                         MatrixT<float>* d);
    void package_cmatrix(MatrixT<signed char>* dst, MatrixT<signed char>* a, MatrixT<signed char>* b,
                         MatrixT<signed char>* c, MatrixT<signed char>* d);
    void package_bias(MatrixT<float>* dst, MatrixT<float>* a, MatrixT<float>* b, MatrixT<float>* c,
                      MatrixT<float>* d);

    MatrixT<float> packedBias;
    Weight packedInWeight{kNoCalType};
    Weight packedRecWeight{kNoCalType};
    float clipMax;
    float clipMin;
};

// Reads one float matrix record into a matrix already sized to the expected shape;
// 0, or -1 when the record is short or of another shape.
int read_exact(FILE* fp, MatrixT<float>& m);
template <typename T>
int read_exact_record(FILE* fp, MatrixT<T>& m);
// Little-endian scalars of the model body.
bool read_i32(FILE* fp, int& v);
bool read_f32(FILE* fp, float& v);
bool read_u8(FILE* fp, unsigned char& v);
bool write_i32(FILE* fp, int v);
bool write_f32(FILE* fp, float v);
bool write_u8(FILE* fp, unsigned char v);

}  // namespace SPEECH
