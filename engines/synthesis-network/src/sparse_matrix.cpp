// Turns dense arrays or lists of row, column and value triples into compressed sparse matrices,
// and converts such a matrix between float and signed char with one scale per row. The type has to
// be CSR or CSC before values can be stored, because it decides how many start entries resize
// allocates. A build first resizes, which empties the matrix, then opens each row or column by
// recording the running value count and appends its values, growing the arrays on demand. No
// closing entry is stored, so the last range ends at data_num_. The conversions copy the source's
// index arrays first.
#define ZL_SN_LOG_FILE "src/sparse_matrix.cpp"
#include "sparse_matrix.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "Log.h"
#include "naive_arch.h"

namespace SPEECH {

namespace {

// The line under which each element type reports a conversion it lacks.
template <typename T>
constexpr int not_implemented_line(int s8, int u8, int i32, int f32) {
    // Callers pass 0 in the slot of a type they do implement, since that type never reaches the
    // report. A type that matches none of the three tests gets the f32 number.
    return std::is_same<T, signed char>::value ? s8
           : std::is_same<T, unsigned char>::value ? u8
           : std::is_same<T, int>::value ? i32 : f32;
}

}  // namespace

template <typename T>
SparseMatrix<T>::SparseMatrix(SparseType t, unsigned size, unsigned height, unsigned width) {
    // init has to run before resize, which compares the old size and frees the old pointers. It
    // also clears type_, so the type is set after it, and before resize counts the start entries.
    init();
    type_ = t;
    resize(size, height, width);
}

template <typename T>
SparseMatrix<T>::SparseMatrix(SparseType t, unsigned size, T* values, unsigned height, unsigned width,
                              unsigned stride) {
    init();
    type_ = t;
    resize(size, height, width);
    build(values, height, width, stride);
}

template <typename T>
void SparseMatrix<T>::init() {
    type_ = UNDEFINED;
    size_ = 0;
    data_ = nullptr;
    data_index_ = nullptr;
    start_index_ = nullptr;
    data_num_ = 0;
    start_index_num_ = 0;
    height_ = 0;
    width_ = 0;
    scale_size_ = 0;
    scale_ = nullptr;
}

template <typename T>
void SparseMatrix<T>::_free() {
    c_free(data_);
    c_free(data_index_);
    c_free(start_index_);
    // scale_ comes from std::calloc, unlike the three arrays above, so it goes back through
    // std::free.
    std::free(scale_);
    data_ = nullptr;
    data_index_ = nullptr;
    start_index_ = nullptr;
    scale_ = nullptr;
}

// A 2 x 5 matrix needs 2 start entries as CSR and 5 as CSC; without a type it needs none.
template <typename T>
unsigned SparseMatrix<T>::start_count(unsigned height, unsigned width) const {
    return type_ == CSR ? height : (type_ == CSC ? width : 0);
}

// Makes room for size values and discards the contents. Arrays that are large enough for the same
// shape are kept and only the counts restart, so repeated builds need no allocation.
template <typename T>
int SparseMatrix<T>::resize(unsigned size, unsigned height, unsigned width) {
    if (size_ >= size && height == height_ && width == width_) {
        data_num_ = 0;
        start_index_num_ = 0;
        return 0;
    }
    // A size of 0 that misses the shortcut above resets everything through init, type_ included,
    // so a caller has to look at type_ again afterwards.
    if (size == 0) {
        _free();
        init();
        return 0;
    }
    _free();
    int result = 0;
    data_ = static_cast<T*>(c_malloc(static_cast<size_t>(size) * sizeof(T)));
    if (data_ == nullptr) {
        LOG_INTERNAL_ERROR_AT(31, "malloc error");
        result = -1;
    }
    data_index_ = static_cast<unsigned*>(c_malloc(static_cast<size_t>(size) * sizeof(unsigned)));
    if (data_index_ == nullptr) {
        LOG_INTERNAL_ERROR_AT(33, "malloc error");
        result = -1;
    }
    // An undefined type gets no start array, so the null test below makes resize fail for it too.
    // At least one entry is requested, so that a matrix without rows does not ask for zero bytes.
    if (type_ == CSR || type_ == CSC) {
        unsigned n = start_count(height, width);
        start_index_ = static_cast<unsigned*>(c_malloc((n == 0 ? 1 : static_cast<size_t>(n)) * sizeof(unsigned)));
    }
    if (start_index_ == nullptr) {
        LOG_INTERNAL_ERROR_AT(40, "malloc error");
        result = -1;
    }
    if (result != 0) {
        // Nothing is stored into arrays that are missing.
        _free();
        // With size_ at 0, the next request for a nonzero size cannot take the shortcut and tries
        // the allocation again.
        size_ = 0;
    } else {
        size_ = size;
    }
    height_ = height;
    width_ = width;
    data_num_ = 0;
    start_index_num_ = 0;
    return result;
}

// Unlike resize, a growing call keeps the contents: the new arrays are filled before the old ones
// are released, and the counts are cut to what fits.
template <typename T>
int SparseMatrix<T>::resize_safe(unsigned size, unsigned height, unsigned width) {
    if (size_ >= size && height == height_ && width == width_) return 0;
    if (size == 0) {
        _free();
        return 0;
    }
    T* data = static_cast<T*>(c_malloc(static_cast<size_t>(size) * sizeof(T)));
    if (data == nullptr) LOG_INTERNAL_ERROR_AT(61, "malloc error");
    unsigned* index = static_cast<unsigned*>(c_malloc(static_cast<size_t>(size) * sizeof(unsigned)));
    if (index == nullptr) LOG_INTERNAL_ERROR_AT(63, "malloc error");
    unsigned n = start_count(height, width);
    unsigned* start = nullptr;
    if (type_ == CSR || type_ == CSC)
        start = static_cast<unsigned*>(c_malloc((n == 0 ? 1 : static_cast<size_t>(n)) * sizeof(unsigned)));
    if (start == nullptr) LOG_INTERNAL_ERROR_AT(70, "malloc error");
    if (data == nullptr || index == nullptr || start == nullptr) {
        c_free(data);
        c_free(index);
        c_free(start);
        return -1;  // the old arrays stay as they were
    }
    unsigned keepValues = data_num_ < size ? data_num_ : size;
    unsigned keepStarts = start_index_num_ < n ? start_index_num_ : n;
    if (data_ != nullptr) c_copy(data, data_, static_cast<size_t>(keepValues) * sizeof(T));
    if (data_index_ != nullptr) c_copy(index, data_index_, static_cast<size_t>(keepValues) * sizeof(unsigned));
    if (start_index_ != nullptr) c_copy(start, start_index_, static_cast<size_t>(keepStarts) * sizeof(unsigned));
    _free();
    data_ = data;
    data_index_ = index;
    start_index_ = start;
    size_ = size;
    height_ = height;
    width_ = width;
    data_num_ = keepValues;
    start_index_num_ = keepStarts;
    return 0;
}

template <typename T>
int SparseMatrix<T>::grow_for_one() {
    if (data_num_ < size_) return 0;
    // Past half the unsigned range the doubling below would wrap to a smaller number, so growth
    // fails instead.
    if (size_ > UINT32_MAX / 2) return -1;
    // Room goes from 100 to 200 to 400, which keeps the copying rare. An empty matrix starts at 1,
    // because doubling 0 would stay 0.
    unsigned grown = size_ == 0 ? 1 : 2 * size_;
    if (resize_safe(grown, height_, width_) < 0 || data_num_ >= size_) return -1;
    return 0;
}

// Takes over the shape, capacity, counts and index arrays but not the values: the caller fills
// data_ up to data_num_. The source's type is not copied.
template <typename T>
template <typename S>
int SparseMatrix<T>::copy_index_from(SparseMatrix<S>* src) {
    if (resize(src->size_, src->height_, src->width_) < 0) return -1;
    if (type_ == CSR || type_ == CSC) {
        unsigned values = src->data_num_ <= size_ ? src->data_num_ : size_;
        unsigned starts = src->start_index_num_;
        unsigned room = start_count(height_, width_);
        if (starts > room) starts = room;
        if (src->data_index_ != nullptr) c_copy(data_index_, src->data_index_, static_cast<size_t>(values) * sizeof(unsigned));
        if (src->start_index_ != nullptr) c_copy(start_index_, src->start_index_, static_cast<size_t>(starts) * sizeof(unsigned));
        data_num_ = values;
        start_index_num_ = starts;
    } else {
        // resize may just have set type_ to UNDEFINED for a source of size 0; there are no index
        // arrays to fill then.
        data_num_ = src->data_num_;
        start_index_num_ = src->start_index_num_;
    }
    return 0;
}

template <typename T>
int SparseMatrix<T>::copy_index(SparseMatrix<float>* src) {
    return copy_index_from(src);
}

template <typename T>
int SparseMatrix<T>::copy_index(SparseMatrix<signed char>* src) {
    return copy_index_from(src);
}

template <typename T>
int SparseMatrix<T>::build(SparseType t, const T* values, unsigned height, unsigned width, unsigned stride) {
    // The type goes in first because the other build derives the outer dimension and the start
    // entries from it.
    type_ = t;
    return build(values, height, width, stride);
}

template <typename T>
int SparseMatrix<T>::build(const T* values, unsigned height, unsigned width, unsigned stride) {
    // Capacity never shrinks here and is at least 100, so a matrix constructed with size 4 is
    // reallocated for 100 values on its first build.
    int sized = resize(size_ > 100 ? size_ : 100, height, width);
    if (type_ != CSR && type_ != CSC) {
        LOG_ERROR_AT(145, "sparse matrix type is undefine");
        return -1;
    }
    if (sized < 0) return -1;
    const bool csr = type_ == CSR;
    const unsigned outer = csr ? height : width;
    const unsigned inner = csr ? width : height;
    // For the dense rows {0, 0.5} and {1, 0}, CSR gives data_ {0.5, 1}, data_index_ {1, 0} and
    // start_index_ {0, 1}.
    for (unsigned a = 0; a < outer; ++a) {
        start_index_[start_index_num_++] = data_num_;
        for (unsigned b = 0; b < inner; ++b) {
            const unsigned i = csr ? a : b;
            const unsigned j = csr ? b : a;
            T v = values[static_cast<size_t>(i) * stride + j];
            // Only exact zeros, of either sign, are dropped; a NaN compares unequal to 0 and is
            // stored.
            if (v == T(0)) continue;
            if (grow_for_one() < 0) return -1;
            data_[data_num_] = v;
            data_index_[data_num_] = csr ? j : i;
            ++data_num_;
        }
    }
    height_ = height;
    width_ = width;
    if (start_index_num_ != outer) {
        LOG_ERROR_AT(152, "sparse matrix build error");
        return -1;
    }
    return 0;
}

template <typename T>
int SparseMatrix<T>::build(const _fsparse_matrix_t* m) {
    if constexpr (std::is_same<T, float>::value) {
        if (type_ != CSR) LOG_INTERNAL_ERROR_AT(177, "Type is not equal to CSR");
        // The caller's counts and coordinates are checked before anything is stored.
        bool sane = m != nullptr && m->_height >= 0 && m->_width >= 0 && m->_val_num >= 0 &&
                    (m->_val_num == 0 || m->_triples != nullptr);
        for (int k = 0; sane && k < m->_val_num; ++k) {
            const fsparse_triple_t& t = m->_triples[k];
            if (t._row_id < 0 || t._row_id >= m->_height || t._col_id < 0 || t._col_id >= m->_width) sane = false;
        }
        // Refusing the input before resize leaves the previous contents in place.
        if (!sane) {
            LOG_ERROR_AT(220, "sparse matrix build error");
            return -1;
        }
        int sized = resize(static_cast<unsigned>(m->_val_num), static_cast<unsigned>(m->_height),
                           static_cast<unsigned>(m->_width));
        // This test follows resize because a count of 0 can reset type_ there.
        if (type_ != CSR) {
            LOG_ERROR_AT(213, "sparse matrix type is undefine");
            return -1;
        }
        if (sized < 0) return -1;
        // With height 3 and one triple each in rows 0 and 2, the starts become {0, 1, 1}, so row 1
        // is the empty range from 1 to 1.
        int current = -1;
        for (int k = 0; k < m->_val_num; ++k) {
            const fsparse_triple_t& t = m->_triples[k];
            // A row after the current one opens it, with empty ranges for rows in between; a
            // triple of an earlier row joins the current row.
            while (t._row_id > current) {
                start_index_[start_index_num_++] = data_num_;
                ++current;
            }
            if (grow_for_one() < 0) return -1;
            data_[data_num_] = t._value;
            data_index_[data_num_] = static_cast<unsigned>(t._col_id);
            ++data_num_;
        }
        height_ = static_cast<unsigned>(m->_height);
        width_ = static_cast<unsigned>(m->_width);
        if (start_index_num_ != static_cast<unsigned>(m->_height)) {
            LOG_ERROR_AT(220, "sparse matrix build error");
            return -1;
        }
        return 0;
    } else {
        (void)m;
        LOG_ERROR_AT(not_implemented_line<T>(158, 164, 170, 0),
                     "not implemented!");
        return -1;
    }
}

// Implemented for signed char only. Each row is scaled by its own largest magnitude, so large
// values in one row cost no precision in another. The target must already be CSR, since the ranges
// are read as rows.
template <typename T>
int SparseMatrix<T>::build(SparseMatrix<float>* src) {
    if constexpr (std::is_same<T, signed char>::value) {
        if (type_ != CSR) {
            LOG_ERROR_AT(265, "Type is not equal to CSR");
            return -1;
        }
        if (copy_index_from(src) < 0) return -1;
        // When copy_index_from reallocates, _free drops scale_ but scale_size_ keeps its old
        // number, so the pointer has to be tested as well as the size.
        if (scale_ == nullptr || scale_size_ != height_) {
            std::free(scale_);
            // Rounds up to a multiple of four: 5 rows get 8 floats, the spare ones zeroed by
            // calloc.
            size_t room = (static_cast<size_t>(height_) + 3) / 4 * 4;
            scale_ = static_cast<float*>(std::calloc(room == 0 ? 1 : room, sizeof(float)));
            if (scale_ == nullptr) {
                scale_size_ = 0;
                return -1;
            }
            scale_size_ = height_;
        }
        for (unsigned r = 0; r < start_index_num_; ++r) {
            unsigned start = start_index_[r];
            // A row ends where the next begins, and the last one ends at data_num_. Starts {0, 1}
            // with two values give the ranges 0 to 1 and 1 to 2.
            unsigned end = r + 1 == start_index_num_ ? data_num_ : start_index_[r + 1];
            if (end > data_num_) end = data_num_;
            // The floor keeps the division below finite for an empty row. A NaN never exceeds m,
            // so it does not affect the maximum.
            float m = 1e-6f;
            for (unsigned p = start; p < end; ++p) {
                float a = std::fabs(src->data_[p]);
                if (a > m) m = a;
            }
            float k = 127.0f / m;
            // A row whose largest magnitude is 0.5 has k = 254 and scale 1/254, so a stored 127
            // times the scale gives 0.5 back.
            if (r < scale_size_) scale_[r] = 1.0f / k;
            for (unsigned p = start; p < end; ++p) data_[p] = quantise_s8(src->data_[p], m, k);
        }
        return 0;
    } else {
        (void)src;
        LOG_ERROR_AT(not_implemented_line<T>(0, 314, 320, 326),
                     "not implemented!");
        return -1;
    }
}

// The reverse conversion, implemented for float only: each stored integer is multiplied by its
// row's scale, which restores the values up to the rounding of the quantisation.
template <typename T>
int SparseMatrix<T>::build(SparseMatrix<signed char>* src) {
    if constexpr (std::is_same<T, float>::value) {
        if (type_ != CSR) {
            LOG_INTERNAL_ERROR_AT(350, "Type is not equal to CSR");
            return -1;
        }
        if (copy_index_from(src) < 0) return -1;
        for (unsigned r = 0; r < start_index_num_; ++r) {
            unsigned start = start_index_[r];
            unsigned end = r + 1 == start_index_num_ ? data_num_ : start_index_[r + 1];
            if (end > data_num_) end = data_num_;
            // A source that never received scales, such as one built straight from bytes, converts
            // with its integers unchanged.
            float s = (src->scale_ != nullptr && r < src->scale_size_) ? src->scale_[r] : 1.0f;
            for (unsigned p = start; p < end; ++p) data_[p] = static_cast<float>(src->data_[p]) * s;
        }
        return 0;
    } else {
        (void)src;
        LOG_ERROR_AT(not_implemented_line<T>(332, 338, 344, 0),
                     "not implemented!");
        return -1;
    }
}

// The member definitions live in this source file, so other files can link only against the
// element types instantiated here.
template class SparseMatrix<float>;
template class SparseMatrix<int>;
template class SparseMatrix<signed char>;
template class SparseMatrix<unsigned char>;

}  // namespace SPEECH
