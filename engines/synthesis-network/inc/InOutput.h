#pragma once
// The holder through which a layer receives its input and leaves its output: one slot per
// representation on each side, conversions on demand, and matrices lent between holders.
// The float and integer outputs share one storage block (the integer product of an 8-bit
// layer is turned into floats in place); exactly one of them holds it.
#include "Matrix.h"
#include "Types.h"
#include "fpga_char_matrix.h"
#include "sparse_matrix.h"

namespace SPEECH {

class InOutput {
public:
    InOutput();
    ~InOutput();
    InOutput(const InOutput&) = delete;
    InOutput& operator=(const InOutput&) = delete;

    void resizeIn(unsigned rows, unsigned cols, IN_OUT_TYPE_T t);
    void resizeOut(unsigned rows, unsigned cols, IN_OUT_TYPE_T t);
    void shared_create(unsigned rows, unsigned cols, IN_OUT_TYPE_T t);
    void shared_resize(unsigned rows, unsigned cols, IN_OUT_TYPE_T t, unsigned strideH, unsigned strideW);
    void setInput(InOutput& other, IN_OUT_TYPE_T t, bool sameSide);
    void setOutput(InOutput& other, IN_OUT_TYPE_T t, bool sameSide);
    void clearInput(IN_OUT_TYPE_T t);
    void clearOutput(IN_OUT_TYPE_T t);
    void copyOut(const MatrixT<float>* m);
    void copyOut(const MatrixT<int>* m);
    void copyOut(const FpgaDataCharMatrix* m);
    void transIn(IN_OUT_TYPE_T from, IN_OUT_TYPE_T to);
    void transOut(IN_OUT_TYPE_T from, IN_OUT_TYPE_T to);

    void translateIn(MatrixT<float>* source, IN_OUT_TYPE_T to);
    void translateIn(MatrixT<signed char>* source, IN_OUT_TYPE_T to);
    void translateIn(MatrixT<unsigned char>* source, IN_OUT_TYPE_T to);
    void translateIn(FpgaDataCharMatrix* source, IN_OUT_TYPE_T to);
    void translateIn(SparseMatrix<signed char>* source, IN_OUT_TYPE_T to);
    void translateIn(SparseMatrix<float>* source, IN_OUT_TYPE_T to);
    void translateOut(MatrixT<float>* source, IN_OUT_TYPE_T to);
    void translateOut(MatrixT<signed char>* source, IN_OUT_TYPE_T to);
    void translateOut(MatrixT<unsigned char>* source, IN_OUT_TYPE_T to);
    void translateOut(MatrixT<int>* source, IN_OUT_TYPE_T to);
    void translateOut(FpgaDataCharMatrix* source, IN_OUT_TYPE_T to);
    void translate(MatrixT<float>* m, FpgaDataCharMatrix* a, bool f1, bool f2);
    void translate(MatrixT<unsigned char>* u, MatrixT<float>* f);
    void translate(MatrixT<unsigned char>* u, FpgaDataCharMatrix* a);
    // Lends m as the float output, as setOutput lends another holder's matrix.
    void lendOutput(MatrixT<float>* m);

    unsigned rows;
    unsigned inCols;
    unsigned outCols;
    MatrixT<float>* inFloat;
    MatrixT<signed char>* inChar;
    MatrixT<unsigned char>* inUChar;
    FpgaDataCharMatrix* inFpga;
    SparseMatrix<float>* inFSparse;
    SparseMatrix<signed char>* inCSparse;
    bool shared;
    MatrixT<float>* outFloat;
    MatrixT<int>* outInt;
    FpgaDataCharMatrix* outFpga;

private:
    // Which slots hold a matrix the holder created (and so releases), as opposed to one lent.
    enum Slot {
        kInFloat = 1 << 0,
        kInChar = 1 << 1,
        kInUChar = 1 << 2,
        kInFpga = 1 << 3,
        kInFSparse = 1 << 4,
        kInCSparse = 1 << 5,
        kOutFloat = 1 << 6,
        kOutInt = 1 << 7,
        kOutFpga = 1 << 8,
    };
    unsigned owned_;
    // With sharing: true when outFloat holds the storage, false when outInt does.
    bool floatHoldsStorage_;

    bool owns(Slot s) const { return (owned_ & s) != 0; }
    void setOwned(Slot s, bool v) { owned_ = v ? (owned_ | s) : (owned_ & ~static_cast<unsigned>(s)); }
    void releaseInputSlot(IN_OUT_TYPE_T t);
    // Drops the float (or integer) output: a view is detached, the storage holder released
    // only when the holder owns it.
    void dropOutFloat();
    void dropOutInt();
    void makeFloatView();
    void makeIntView();
};

}  // namespace SPEECH
