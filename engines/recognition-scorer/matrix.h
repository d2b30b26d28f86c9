#pragma once
// MatrixT: the scorer's one matrix type. Rows are padded to a multiple of strideH_ (8 by
// default) and columns to a multiple of strideW_ (the build's column multiple by default), the
// padding always zero, so the kernels can work on whole blocks. A matrix may carry a float
// scale array (quantised forms), an int32 column bias and one owned sub-matrix view.
// Checks report through the matrix error form and go on, except where going on would reach
// outside a buffer: then the operation stops at the buffer's edge or does nothing.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "scorer_build.h"

namespace SCORER_NS {

// An integer vector read by index (the frame-level operations take their labels in one).
template <class T>
struct CpuVector {
    std::vector<T> values;
    unsigned size() const { return static_cast<unsigned>(values.size()); }
    T operator[](unsigned i) const { return values[i]; }
};

template <class T>
class MatrixT {
public:
    MatrixT();
    MatrixT(unsigned rows, unsigned cols, unsigned strideH, unsigned strideW);
    // Adopts buffer (no allocation, no zeroing); it is freed with the matrix unless clear() runs first.
    MatrixT(T* buffer, unsigned rows, unsigned cols, unsigned strideH, unsigned strideW, bool transposed);
    ~MatrixT();
    MatrixT(const MatrixT&) = delete;
    MatrixT& operator=(const MatrixT&) = delete;

    void _init();
    void _free();
    // Forgets data_ without freeing it, releases view, scales and column bias, zeroes every field.
    void clear();
    bool isInit() const { return static_cast<uint64_t>(height_) * width_ != 0 && data_ != nullptr; }

    void resize(unsigned rows, unsigned cols, unsigned strideH = 0, unsigned strideW = 0);

    unsigned getHeight() const { return height_; }
    unsigned getWidth() const { return width_; }
    unsigned getLeadingH() const { return leadingH_; }
    unsigned getLeadingW() const { return leadingW_; }
    unsigned getStrideH() const { return strideH_; }
    unsigned getStrideW() const { return strideW_; }
    unsigned getCapacity() const { return capacity_; }
    T* getData() const { return data_; }
    bool isTransposed() const { return transposed_; }
    T* getRow(unsigned i) const { return data_ + static_cast<size_t>(i) * leadingW_; }
    T getElement(unsigned i, unsigned k) const { return data_[static_cast<size_t>(i) * leadingW_ + k]; }
    void setElement(T value, unsigned i, unsigned k) { data_[static_cast<size_t>(i) * leadingW_ + k] = value; }

    void setScale(float* array);
    void setScale(unsigned i, float value) { scale_[i] = value; }
    float* getScale() const { return scale_; }
    float getScale(unsigned i) const { return scale_[i]; }
    unsigned getScaleNum() const { return scaleNum_; }
    void setScaleNum(unsigned n) { scaleNum_ = n; }
    int* getCbias() const { return cbias_; }
    void copyScale(const float* values, unsigned n);
    // Reads a 32-bit count and that many float32; -1 when the stream holds fewer.
    int readScale(FILE* f);

    void zero();
    void setConst(T value);
    void random(T lo, T hi);
    void limit(T lo, T hi);

    void copyFrom(const MatrixT<T>& src);
    void copyFrom(const MatrixT<T>& src, int start, int count);
    void copyFrom(const float* values, int offset, int count);

    void transpose(const MatrixT<T>& src, bool physical);
    void transpose(bool physical);
    // int8 only: reorders the buffer into 8-column panels for the NEON integer kernels.
    void div_4x8();

    MatrixT<T>& rangeRow(unsigned start, unsigned end, unsigned unit);
    MatrixT<T>& rangeCol(unsigned start, unsigned end, unsigned unit);

    void write(FILE* f) const;
    int read(FILE* f);
    int read(FILE* f, int countWidth);
    void print(const char* name, int index) const;

    // Products: C = alpha op(A) op(B) + beta C. 0 on success, -1 when nothing was computed.
    int mul(const MatrixT<float>& A, const MatrixT<float>& B, float alpha = 1.0f, float beta = 0.0f);
    int mul(const MatrixT<unsigned char>& A, const MatrixT<signed char>& B, float alpha = 1.0f, float beta = 0.0f);
    int mul(const MatrixT<signed char>& A, const MatrixT<signed char>& B, float alpha = 1.0f, float beta = 0.0f);

    void add(const MatrixT<T>& A, const MatrixT<T>& B, float alpha, float beta);
    void add(const MatrixT<T>& B, float alpha, float beta) { add(*this, B, alpha, beta); }
    void add(const MatrixT<T>& B) { add(B, 1.0f, 1.0f); }
    void add(const MatrixT<T>& B, float beta) { add(B, 1.0f, beta); }
    void addBias(const MatrixT<T>& bias, float alpha = 1.0f, float beta = 1.0f);
    void addBias(const MatrixT<T>& A, const MatrixT<T>& bias, float alpha, float beta);
    void subBias(const MatrixT<T>& bias);
    void collectBias(const MatrixT<T>& A, float alpha, float beta);

    void elem_mul(const MatrixT<T>& B, float alpha, float beta);
    void elemMul(const MatrixT<T>& A, const MatrixT<T>& B, float alpha, float beta);
    void mulDiagMat(const MatrixT<T>& A, const MatrixT<T>& d, float alpha, float beta);

    void sigmoid(const MatrixT<T>& A);
    void tanh(const MatrixT<T>& A);
    void log(const MatrixT<T>& A);
    void softMax(const MatrixT<T>& A);
    void square(const MatrixT<T>& A);
    void invSqrt(const MatrixT<T>& A);
    void relu(const MatrixT<T>& A, float slope);
    void sigmoid() { sigmoid(*this); }
    void tanh() { tanh(*this); }
    void log() { log(*this); }
    void softMax() { softMax(*this); }
    void square() { square(*this); }
    void invSqrt() { invSqrt(*this); }
    void relu(float slope) { relu(*this, slope); }

    void trans2UChar(MatrixT<unsigned char>& dst) const;
    void trans2CharRow(MatrixT<signed char>& dst) const;
    void trans2CharCol(MatrixT<signed char>& dst) const;
    void trans2Float(MatrixT<float>& dst, float* rowScale, float* colScale, float alpha, float beta) const;
    void offset2Uchar(int offset);
    void initCbias();
    void addCbias(int* cbias, unsigned dim);

    float calLikelyHood(const CpuVector<int>& labels) const;
    int calFrameAccu(const CpuVector<int>& labels) const;
    void expandFeat(const MatrixT<T>& src, int step, int group, int unused, int blocks, const CpuVector<int>& starts,
                    const CpuVector<int>& ends);
    void maxPooling(const MatrixT<T>& src, const CpuVector<int>& sizes, int unused, int pool,
                    const CpuVector<int>& out);

private:
    template <class U>
    friend class MatrixT;

    // Float scale array of n meaningful entries, room for n rounded up to roomMultiple; reused
    // when it already holds n.
    float* prepareScale(unsigned n, unsigned roomMultiple);
    template <class Kernel>
    void activation(const char* func, const MatrixT<T>& A, bool checked, Kernel kernel);
    bool inside(unsigned rows, unsigned cols) const { return rows <= height_ && cols <= width_; }

    unsigned strideH_;
    unsigned strideW_;
    unsigned leadingH_;
    unsigned leadingW_;
    unsigned height_;
    unsigned width_;
    unsigned capacity_;
    T* data_;
    bool transposed_;
    MatrixT<T>* view_;
    float* scale_;
    unsigned scaleNum_;
    int* cbias_;
};

extern template class MatrixT<float>;
extern template class MatrixT<int>;
extern template class MatrixT<signed char>;
extern template class MatrixT<unsigned char>;

// Bytes left in a stream from its position on, or -1 when it cannot be told.
long stream_bytes_left(FILE* f);

}  // namespace SCORER_NS
