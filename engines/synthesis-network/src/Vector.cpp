// Implements a vector in ordinary heap memory for 4-byte elements; the literal 4 in the size
// calculations depends on that width. size_ counts the elements in use while capacityBytes_
// records the allocation, which lets resize reuse a buffer that is large enough. The copy methods
// work within size_ and never grow the vector.
#define ZL_SN_LOG_FILE "src/Vector.cpp"
#include "Vector.h"

#include "Log.h"

namespace SPEECH {

template <typename T>
CpuVector<T>::CpuVector(unsigned n) {
    if (n == 0) return;
    this->data_ = static_cast<T*>(std::calloc(n, sizeof(T)));
    this->capacityBytes_ = 4u * n;
    this->size_ = n;
}

template <typename T>
CpuVector<T>::CpuVector(const CpuVector& other) : CpuVector(other.size_) {
    if (other.size_ != 0) std::memcpy(this->data_, other.data_, 4u * other.size_);
}

template <typename T>
CpuVector<T>& CpuVector<T>::operator=(const CpuVector& other) {
    // Without this test, self-assignment would let resize overwrite the elements before they were
    // copied.
    if (this != &other) {
        resize(other.size_, T());
        if (other.size_ != 0) std::memcpy(this->data_, other.data_, 4u * other.size_);
    }
    return *this;
}

// Old contents are not kept; every element becomes value. With 40 bytes allocated, resize(6)
// reuses the buffer, while resize(12) needs 48 and replaces it, invalidating earlier data
// pointers.
template <typename T>
void CpuVector<T>::resize(unsigned n, T value) {
    if (this->capacityBytes_ < 4u * n) {
        if (this->data_ != nullptr) std::free(this->data_);
        this->data_ = static_cast<T*>(std::malloc(4u * n));
        this->capacityBytes_ = 4u * n;
    }
    if (n != 0) {
        std::memset(this->data_, 0, 4u * n);
        for (unsigned i = 0; i < n; ++i) this->data_[i] = value;
    }
    this->size_ = n;
}

// The size stays as it is, so a shorter source leaves the tail unchanged.
template <typename T>
void CpuVector<T>::copyFrom(const Vector<T>& other) {
    unsigned n = other.getSize();
    if (n > this->size_) {
        LOG_INTERNAL_ERROR_AT(40, " ");
        n = this->size_;  // never beyond this vector's elements
    }
    if (n != 0) std::memcpy(this->data_, other.getData(), 4u * n);
}

template <typename T>
void CpuVector<T>::copyFrom(const T* src, unsigned offset, unsigned count) {
    if (count > this->size_) LOG_INTERNAL_ERROR_AT(47, " ");
    if (offset >= this->size_) return;
    // The subtraction cannot wrap, since offset is below size_ here. Size 10, offset 8 and count 5
    // copy 2 elements.
    if (count > this->size_ - offset) count = this->size_ - offset;
    if (count != 0) std::memcpy(this->data_ + offset, src, 4u * count);
}

template <typename T>
void CpuVector<T>::copyTo(Vector<T>& other) const {
    other.copyFrom(*this);
}

// A count of 0 asks for size_ elements. The return value is the count before clipping at the end:
// size 10, offset 4, count 0 copies 6 and returns 10.
template <typename T>
unsigned CpuVector<T>::copyTo(T* dst, unsigned offset, unsigned count) {
    if (count == 0) count = this->size_;
    if (count > this->size_) LOG_INTERNAL_ERROR_AT(64, " ");
    unsigned avail = offset < this->size_ ? this->size_ - offset : 0;
    unsigned n = count < avail ? count : avail;
    if (n != 0) std::memcpy(dst, this->data_ + offset, 4u * n);
    return count;
}

template <typename T>
void CpuVector<T>::zero() {
    if (this->size_ != 0) std::memset(this->data_, 0, 4u * this->size_);
}

// The template bodies are defined here, so another element type needs its own instantiation line.
template class CpuVector<float>;
template class CpuVector<int>;

}  // namespace SPEECH
