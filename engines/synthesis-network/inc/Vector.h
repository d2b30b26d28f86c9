/*
 * Provides two kinds of array storage: numeric vectors over one malloc block, and a container that
 * grows as elements are appended. Vector holds the block with its element count and byte capacity
 * and frees it on destruction, while CpuVector supplies the operations, instantiated elsewhere for
 * float and int. Container allocates with new[] and delete[], so blocks cannot be exchanged
 * between the two.
 */
#pragma once
// Numeric vectors (32-bit elements) and the growable array of the runtime.
#include <cstdlib>
#include <cstring>

namespace SPEECH {

template <typename T>
class Vector {
public:
    Vector() : size_(0), capacityBytes_(0), data_(nullptr) {}
    // Adopts p (a malloc block) as n elements.
    Vector(unsigned n, T* p) : size_(n), capacityBytes_(4u * n), data_(p) {}
    ~Vector() {
        if (data_ != nullptr) std::free(data_);
    }
    // A member-wise copy would leave two vectors freeing the same block.
    Vector(const Vector&) = delete;
    Vector& operator=(const Vector&) = delete;

    virtual void resize(unsigned n, T value) = 0;
    virtual void copyFrom(const Vector<T>& other) = 0;
    virtual void copyFrom(const T* src, unsigned offset, unsigned count) = 0;
    virtual void copyTo(Vector<T>& other) const = 0;
    virtual unsigned copyTo(T* dst, unsigned offset, unsigned count) = 0;
    virtual void zero() = 0;
    virtual void setValue(unsigned i, T value) = 0;
    virtual T getValue(unsigned i) const = 0;

    unsigned getSize() const { return size_; }
    T* getData() const { return data_; }
    unsigned getCapacityBytes() const { return capacityBytes_; }

protected:
    unsigned size_;
    unsigned capacityBytes_;
    T* data_;
};

template <typename T>
class CpuVector : public Vector<T> {
public:
    CpuVector() {}
    explicit CpuVector(unsigned n);
    CpuVector(unsigned n, T* p) : Vector<T>(n, p) {}
    // Deep copy, so that a copy never shares its source's block.
    CpuVector(const CpuVector& other);
    CpuVector& operator=(const CpuVector& other);

    void resize(unsigned n, T value) override;
    void copyFrom(const Vector<T>& other) override;
    void copyFrom(const T* src, unsigned offset, unsigned count) override;
    void copyTo(Vector<T>& other) const override;
    unsigned copyTo(T* dst, unsigned offset, unsigned count) override;
    void zero() override;
    // The index is not checked: i must be below size_, and a default-constructed vector has no
    // block to write to.
    void setValue(unsigned i, T value) override { this->data_[i] = value; }
    T getValue(unsigned i) const override { return this->data_[i]; }
};

extern template class CpuVector<float>;
extern template class CpuVector<int>;

// Owns its slots only: when T is a pointer, the objects pointed to are not deleted here.
template <typename T>
class Container {
public:
    Container() : size_(0), capacity_(8), data_(new T[8]()) {}
    ~Container() { delete[] data_; }
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    void push_back(T v) {
        // With all 8 initial slots used, the ninth push allocates 17; the next growth comes at the
        // 18th, to 26. Growth invalidates references obtained from operator[].
        if (size_ + 1 > capacity_) {
            // Additive growth: room for the new element plus eight.
            T* grown = new T[size_ + 9]();
            for (unsigned i = 0; i < size_; ++i) grown[i] = data_[i];
            delete[] data_;
            data_ = grown;
            capacity_ = size_ + 9;
        }
        data_[size_++] = v;
    }
    T& operator[](unsigned i) { return data_[i]; }
    const T& operator[](unsigned i) const { return data_[i]; }

    unsigned size_;
    unsigned capacity_;
    T* data_;
};

}  // namespace SPEECH
