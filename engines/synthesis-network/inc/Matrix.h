#pragma once
// The dense matrix of the runtime: a row-major block whose rows are padded to a multiple of
// the stride width and whose row count to a multiple of the stride height, the padding kept
// at zero. Instantiated for float, int, signed char and unsigned char; members that an element
// type does not compute note "not implemented!" and do nothing.
#include <cstdio>

#include "Vector.h"

namespace SPEECH {

template <typename T>
class SparseMatrix;
struct OperandFacts;

template <typename T>
class MatrixT {
public:
    MatrixT() { _init(); }
    // A window over the caller's block; the block is neither copied nor owned (detach it with clear).
    MatrixT(T* data, unsigned height, unsigned width, unsigned strideH, unsigned strideW, bool transposed);
    MatrixT(unsigned height, unsigned width, unsigned strideH, unsigned strideW);
    ~MatrixT() { _free(); }
    MatrixT(const MatrixT&) = delete;
    MatrixT& operator=(const MatrixT&) = delete;

    void _init();
    void _free();
    void clear();
    void resize(unsigned height, unsigned width, unsigned strideH, unsigned strideW);
    void zero();
    bool isInit() const { return static_cast<unsigned long long>(height_) * width_ != 0 && data_ != nullptr; }

    unsigned getHeight() const { return height_; }
    unsigned getWidth() const { return width_; }
    unsigned getLeadingH() const { return leadingH_; }
    unsigned getLeadingW() const { return leadingW_; }
    unsigned getStrideH() const { return strideH_; }
    unsigned getStrideW() const { return strideW_; }
    unsigned getCapacity() const { return capacity_; }
    bool isTransposed() const { return transposed_; }
    void setTransposed(bool t) { transposed_ = t; }
    T* getData() const { return data_; }
    T* getRow(unsigned i) const { return data_ + static_cast<unsigned long>(i) * leadingW_; }
    T getElement(unsigned i, unsigned j) const { return getRow(i)[j]; }
    void setElement(T value, unsigned i, unsigned j) { getRow(i)[j] = value; }
    float* getScale() const { return scale_; }
    float getScale(unsigned k) const { return scale_[k]; }
    unsigned getScaleSize() const { return scaleSize_; }
    void setScale(float* scales);
    void setScale(unsigned k, float v) { scale_[k] = v; }
    void setScaleSize(unsigned n) { scaleSize_ = n; }
    void copyScale(const float* src, unsigned n);
    int* getCbias() const { return cbias_; }
    MatrixT* getRange() const { return range_; }

    // Reads one matrix record into the sized matrix. Elements that do not fit the block are
    // skipped. 0 read, 1 read but the record's size differs (reported), -1 short or bad record.
    int read(FILE* fp);
    // Reads a short record whose counts take size (4 or 8) bytes and sizes the matrix to it
    // without padding; 0, or -1 on a short, oversized or bad record.
    int read(FILE* fp, unsigned size);
    // 0, or -1 on a short or oversized record.
    int readScale(FILE* fp);
    // 0, or -1 when the stream refuses the bytes.
    int write(FILE* fp) const;

    void initCbias();
    void addCbias(const int* bias, unsigned n);

    void random(T lo, T hi);
    void setConst(T value);
    void limit(T lo, T hi);

    MatrixT* rangeRow(unsigned start, unsigned end, unsigned unit);
    MatrixT* rangeCol(unsigned start, unsigned end, unsigned unit);
    void copyFrom(const MatrixT& m);
    void copyFrom(const MatrixT& m, int start, int n);
    void copyFrom(const float* src, int pos, int n);
    void copyFrom(const float* src, int pos, int from, int n);
    void transpose(bool copy);
    void transpose(const MatrixT& m, bool copy);

    void elem_mul(const MatrixT& m, float alpha, float beta);
    void elemMul(const MatrixT& a, const MatrixT& b, float alpha, float beta);
    void mulDiagMat(const MatrixT& a, const MatrixT& d, float alpha, float beta);

    // Products: this = alpha * op(A) * op(B) + beta * this.
    // bFacts: what B's load found (see product_kernels.h), so that the call checks A only.
    void mul(const MatrixT<float>& A, const MatrixT<float>& B, float alpha, float beta,
             const OperandFacts* bFacts = nullptr);
    void mul(const MatrixT<unsigned char>& A, const MatrixT<signed char>& B, float alpha, float beta);
    void mul(const MatrixT<signed char>& A, const MatrixT<signed char>& B, float alpha, float beta);
    void mul(SparseMatrix<signed char>& A, const MatrixT<signed char>& B, float alpha, float beta);
    void mul(SparseMatrix<unsigned char>& A, const MatrixT<signed char>& B, float alpha, float beta);
    void mul(SparseMatrix<float>& A, const MatrixT<float>& B, float alpha, float beta);

    void add(const MatrixT& A, const MatrixT& B, float alpha, float beta);
    void add(const MatrixT& A, float alpha, float beta);
    void add(const MatrixT& m) { add(m, 1.0f, 1.0f); }
    void add(const MatrixT& m, float b) { add(m, 1.0f, b); }
    void addBias(const MatrixT& bias, float alpha, float beta);
    void addBias(const MatrixT& in, const MatrixT& bias, float alpha, float beta);
    void subBias(const MatrixT& bias);

    void softMax(const MatrixT& A);
    void sigmoid(const MatrixT& A);
    void tanh(const MatrixT& A);
    void log(const MatrixT& A);
    void square(const MatrixT& A);
    void invSqrt(const MatrixT& A);
    void relu(const MatrixT& A, float slope);
    void softMax() { softMax(*this); }
    void sigmoid() { sigmoid(*this); }
    void tanh() { tanh(*this); }
    void log() { log(*this); }
    void square() { square(*this); }
    void invSqrt() { invSqrt(*this); }
    void relu(float slope) { relu(*this, slope); }
    void collectBias(const MatrixT& A, float alpha, float beta);

    void trans2Float(MatrixT<float>& out, const float* rowScale, const float* colScale, float alpha,
                     float beta) const;
    void trans2CharRow(MatrixT<signed char>& out) const;
    void trans2CharCol(MatrixT<signed char>& out) const;
    void trans2UChar(MatrixT<unsigned char>& out) const;
    void offset2Uchar(int offset);

    void expandFeat(const MatrixT& src, int fbankDim, int delta, int unused, int filterSize, CpuVector<int>& starts,
                    CpuVector<int>& ends);
    void maxPooling(const MatrixT& src, const CpuVector<int>& windows, int unused, int pool, CpuVector<int>& index);
    float calLikelyHood(CpuVector<int> labels);
    int calFrameAccu(CpuVector<int> labels);
    void div_4x8();
    void print(const char* name, int index) const;

    // Fields are public to the runtime's layers, which size and lend matrices directly.
    unsigned strideH_;
    unsigned strideW_;
    unsigned leadingH_;
    unsigned leadingW_;
    unsigned height_;
    unsigned width_;
    unsigned capacity_;
    T* data_;
    bool transposed_;
    MatrixT* range_;
    float* scale_;
    unsigned scaleSize_;
    int* cbias_;
};

extern template class MatrixT<float>;
extern template class MatrixT<int>;
extern template class MatrixT<signed char>;
extern template class MatrixT<unsigned char>;

// Bytes left between the stream's position and its end, or -1 when it cannot tell.
long long stream_bytes_left(FILE* fp);

}  // namespace SPEECH
