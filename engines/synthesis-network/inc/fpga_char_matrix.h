/*
 * Gives callers the accelerator's matrix types with inline bodies that do nothing, so code written
 * for them still builds and runs. The base keeps a shape, and one derived type stands for weights,
 * the other for the data multiplied with them. In the data type the short copy_from and copy_to
 * forms pass 0 and the height to the range forms, and the sigmoid and tanh products are mul_ochar
 * with the activation fixed. The inline operations return 0 without writing their destination, so
 * a 0 does not show that values arrived.
 */
#pragma once
// Matrices held by an 8-bit matrix accelerator. No accelerator is present in this system:
// every operation is a placeholder that moves no data, so the accelerator forms run through
// their calls without effect.
#include "Matrix.h"
#include "Types.h"

namespace SPEECH {

// The shape starts at 0 by 0, and the inline resize bodies below do not store a new one, so
// getRows and getCols still give 0 after them. The virtual destructor lets a derived matrix be
// deleted through a base pointer.
class FpgaCharMatrix {
public:
    FpgaCharMatrix() : rows_(0), cols_(0), state_{} {}
    virtual ~FpgaCharMatrix() {}
    FpgaCharMatrix(const FpgaCharMatrix&) = delete;
    FpgaCharMatrix& operator=(const FpgaCharMatrix&) = delete;

    virtual void clear() {}
    virtual void resize(unsigned rows, unsigned cols) = 0;
    int load_scale(const float*, unsigned) { return 0; }
    unsigned getRows() const { return rows_; }
    unsigned getCols() const { return cols_; }

protected:
    unsigned rows_;
    unsigned cols_;
    unsigned state_[8];
};

class FpgaWeightCharMatrix : public FpgaCharMatrix {
public:
    FpgaWeightCharMatrix() : weightState_{} {}
    void clear() override { FpgaCharMatrix::clear(); }
    void resize(unsigned, unsigned) override {}
    virtual int load_weight_matrix(const MatrixT<signed char>*) { return 0; }
    int load_bias(const float*, unsigned) { return 0; }
    int copy_to(MatrixT<signed char>&) { return 0; }
    void make_scale_const() {}

protected:
    unsigned weightState_[3];
};

class FpgaDataCharMatrix : public FpgaCharMatrix {
public:
    explicit FpgaDataCharMatrix(unsigned elementSize)
        : arrayBuf_(nullptr), flag_(false), unsigned_(false), elementSize_(elementSize), ptr_(nullptr),
          mallocBuf_(nullptr) {}
    ~FpgaDataCharMatrix() override;
    void clear() override;
    // Passes true as the third argument, the value InOutput passes for its unsigned type
    // UFPGA_TYPE. A caller that needs the signed form has to use the three-argument call.
    void resize(unsigned rows, unsigned cols) override { resize(rows, cols, true); }
    virtual void resize(unsigned, unsigned, bool) {}
    virtual int copy_from(const MatrixT<signed char>& m) { return copy_from(m, 0, static_cast<int>(m.getHeight())); }
    virtual int copy_from(const MatrixT<signed char>&, int, int) { return 0; }
    virtual int copy_from(const MatrixT<unsigned char>& m) {
        return copy_from(m, 0, static_cast<int>(m.getHeight()));
    }
    virtual int copy_from(const MatrixT<unsigned char>&, int, int) { return 0; }
    virtual int copy_from(const MatrixT<float>& m, bool a, bool b) {
        return copy_from(m, 0, static_cast<int>(m.getHeight()), a, b);
    }
    virtual int copy_from(const MatrixT<float>&, int, int, bool, bool) { return 0; }

    int copy_to(MatrixT<float>& m) { return copy_to(m, 0, static_cast<int>(m.getHeight())); }
    int copy_to(MatrixT<float>&, int, int) { return 0; }
    int copy_to(MatrixT<unsigned char>&) { return 0; }
    int copy_to(MatrixT<signed char>&);
    int add_to(MatrixT<float>&, float, float) { return 0; }
    int mul_ochar(const FpgaDataCharMatrix&, FpgaWeightCharMatrix&, ActiveType) { return 0; }
    int mul_ochar_sigmoid(const FpgaDataCharMatrix& in, FpgaWeightCharMatrix& w) {
        return mul_ochar(in, w, ACT_SIGMOID);
    }
    int mul_ochar_tanh(const FpgaDataCharMatrix& in, FpgaWeightCharMatrix& w) { return mul_ochar(in, w, ACT_TANH); }
    int mul_ofloat(const FpgaDataCharMatrix&, FpgaWeightCharMatrix&) { return 0; }
    void zero_initial_buf() {}

    bool isUnsigned() const { return unsigned_; }
    unsigned getElementSize() const { return elementSize_; }

protected:
    char* arrayBuf_;
    bool flag_;
    // Starts false, and the inline resize does not record its bool here. InOutput picks its signed
    // or unsigned conversions from this value through isUnsigned().
    bool unsigned_;
    // Set once by the constructor: InOutput gives 4 for FPGA_INT_TYPE and 1 for its other
    // accelerator matrices.
    unsigned elementSize_;
    void* ptr_;
    void* mallocBuf_;
};

}  // namespace SPEECH
