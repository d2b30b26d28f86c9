// Storage side of MatrixT: shapes, release, views, copies, transposition, panels, stored
// forms. The arithmetic side is in matrix_math.inc, included at the end so that both are
// instantiated once for the four element types.
#include "matrix.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "kernels.h"
#include "scorer_log.h"

namespace SCORER_NS {
namespace {

// Rounds n up to a multiple of m, so 10 with m 8 gives 16. The sum is 32-bit and n + m - 1 has to
// fit; resize does its own rounding in 64 bits for that reason.
unsigned round_up(unsigned n, unsigned m) { return m == 0 ? n : (n + m - 1) / m * m; }

template <class T>
const char* text_format() {
    if constexpr (std::is_same_v<T, float>) return "%f ";
    else if constexpr (std::is_same_v<T, unsigned char>) return "%u ";
    else return "%d ";
}

}  // namespace

// Measures by seeking to the end and back, so the read position is unchanged on success. A stream
// that cannot seek gives -1, which the readers here take as "unknown" and skip their size check.
long stream_bytes_left(FILE* f) {
    const long here = std::ftell(f);
    if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(f);
    if (std::fseek(f, here, SEEK_SET) != 0 || end < here) return -1;
    return end - here;
}

template <class T>
MatrixT<T>::MatrixT() {
    _init();
}

template <class T>
MatrixT<T>::MatrixT(unsigned rows, unsigned cols, unsigned strideH, unsigned strideW) {
    _init();
    if (rows || cols || strideH || strideW) resize(rows, cols, strideH, strideW);
}

// Wraps an existing buffer without copying. It must hold the padded size, leadingH_ * leadingW_
// elements, not just rows * cols. The destructor frees data_, so whoever wraps borrowed storage
// has to call clear before destroying the matrix.
template <class T>
MatrixT<T>::MatrixT(T* buffer, unsigned rows, unsigned cols, unsigned strideH, unsigned strideW, bool transposed) {
    _init();
    if (strideH == 0) strideH = 8;  // a zero multiple has no padded size
    if (strideW == 0) strideW = SCORER_COLUMN_MULTIPLE;
    data_ = buffer;
    height_ = rows;
    width_ = cols;
    strideH_ = strideH;
    strideW_ = strideW;
    transposed_ = transposed;
    leadingH_ = round_up(rows, strideH);
    leadingW_ = round_up(cols, strideW);
    capacity_ = leadingH_ * leadingW_;
}

template <class T>
MatrixT<T>::~MatrixT() {
    _free();
}

// Only resets fields and releases nothing, so on a used matrix it must come after _free or the
// buffers leak.
template <class T>
void MatrixT<T>::_init() {
    strideH_ = strideW_ = leadingH_ = leadingW_ = height_ = width_ = capacity_ = 0;
    data_ = nullptr;
    transposed_ = false;
    view_ = nullptr;
    scale_ = nullptr;
    scaleNum_ = 0;
    cbias_ = nullptr;
}

// Releases the buffers but leaves the shape fields standing; callers that go on using the matrix
// follow with _init.
template <class T>
void MatrixT<T>::_free() {
    if (data_) {
        std::free(data_);
        data_ = nullptr;
    }
    if (view_) {
        // The view points into this matrix's storage, so it is detached first; deleting it as it
        // is would free memory it does not own.
        view_->clear();
        delete view_;
        view_ = nullptr;
    }
    std::free(scale_);
    scale_ = nullptr;
    std::free(cbias_);
    cbias_ = nullptr;
}

// Lets go of the element buffer without freeing it, while the scale, cbias_ and the view are still
// released. This is how a matrix over borrowed storage is taken apart.
template <class T>
void MatrixT<T>::clear() {
    data_ = nullptr;
    _free();
    _init();
}

// Sets the shape and pads both dimensions to their multiples: 3 x 10 with multiples of 8 takes 8 x
// 16, or 128 elements. The buffer is reused when it is large enough. An identical shape returns at
// once with the contents kept, whereas a change of shape zeroes everything, padding included. If
// allocation fails the matrix ends up empty, so callers test isInit.
template <class T>
void MatrixT<T>::resize(unsigned rows, unsigned cols, unsigned strideH, unsigned strideW) {
    if (rows == height_ && cols == width_ && strideH == strideH_ && strideW == strideW_) return;
    // The old view describes the previous layout, and its pointer could dangle once the buffer is
    // replaced.
    if (view_) {
        view_->clear();
        delete view_;
        view_ = nullptr;
    }
    // One zero dimension empties the matrix entirely: 0 x 5 becomes 0 x 0 and the scale goes too.
    if (static_cast<uint64_t>(rows) * cols == 0) {
        _free();
        _init();
        return;
    }
    // A zero multiple means keep the current one, or take the default if none is set yet.
    strideH_ = strideH ? strideH : (strideH_ ? strideH_ : 8);
    strideW_ = strideW ? strideW : (strideW_ ? strideW_ : SCORER_COLUMN_MULTIPLE);
    const uint64_t lh = (static_cast<uint64_t>(rows) + strideH_ - 1) / strideH_ * strideH_;
    const uint64_t lw = (static_cast<uint64_t>(cols) + strideW_ - 1) / strideW_ * strideW_;
    const uint64_t needed = lh * lw;
    // Shapes beyond what 32-bit counts and byte sizes hold cannot be allocated: empty instead.
    if (lh > UINT32_MAX || lw > UINT32_MAX || needed * sizeof(T) > UINT32_MAX) {
        ZL_MATRIX_ERROR("resize", " ");
        _free();
        _init();
        return;
    }
    // capacity_ counts elements, not bytes, and keeps the size of the allocation when a smaller
    // shape reuses it.
    if (capacity_ < needed || !data_) {
        std::free(data_);
        data_ = static_cast<T*>(c_malloc(static_cast<unsigned>(needed * sizeof(T))));
        if (!data_) {
            _free();
            _init();
            return;
        }
        capacity_ = static_cast<unsigned>(needed);
    }
    leadingH_ = static_cast<unsigned>(lh);
    leadingW_ = static_cast<unsigned>(lw);
    c_zero(data_, static_cast<unsigned>(needed * sizeof(T)));
    height_ = rows;
    width_ = cols;
}

// Takes ownership: the array is later released with std::free, so it must come from malloc or
// calloc. Passing the array already held is harmless.
template <class T>
void MatrixT<T>::setScale(float* array) {
    if (scale_ != array) std::free(scale_);
    scale_ = array;
}

// The first call fixes the length. Later calls with another count give a notice and copy the
// shorter of the two: with 4 values held and 6 offered, the first 4 are copied.
template <class T>
void MatrixT<T>::copyScale(const float* values, unsigned n) {
    if (!scale_) {
        scale_ = static_cast<float*>(std::calloc(n ? n : 1, sizeof(float)));
        if (!scale_) return;
        scaleNum_ = n;
    } else if (n != scaleNum_) {
        ZL_MATRIX_ERROR("copyScale", "error scale-size");
        n = std::min(n, scaleNum_);
    }
    if (n) std::memcpy(scale_, values, n * sizeof(float));
}

template <class T>
int MatrixT<T>::readScale(FILE* f) {
    uint32_t n = 0;
    if (std::fread(&n, 4, 1, f) != 1) return -1;
    const long left = stream_bytes_left(f);
    // Checked before the old scale is released and before allocating, so a count larger than the
    // file can back fails early: 1000 values need 4000 bytes. An earlier scale is still intact at
    // this point.
    if (left >= 0 && static_cast<uint64_t>(n) * 4 > static_cast<uint64_t>(left)) return -1;
    std::free(scale_);
    scale_ = static_cast<float*>(std::malloc(n ? static_cast<size_t>(n) * 4 : 4));
    scaleNum_ = scale_ ? n : 0;
    if (!scale_) return -1;
    // A short read returns -1 with the new, partly filled array already in place.
    if (std::fread(scale_, 4, n, f) != n) return -1;
    return 0;
}

// Clears the padding too, unlike setConst, which writes only elements inside the shape.
template <class T>
void MatrixT<T>::zero() {
    if (static_cast<uint64_t>(height_) * width_ != 0 && data_)
        c_zero(data_, static_cast<unsigned>(static_cast<size_t>(leadingH_) * leadingW_ * sizeof(T)));
}

template <class T>
void MatrixT<T>::setConst(T value) {
    for (unsigned i = 0; i < height_; ++i)
        for (unsigned k = 0; k < width_; ++k) setElement(value, i, k);
}

// Draws from lrand48, whose state is shared across the process, so results depend on other
// callers. Values start at lo; hi itself appears only when the conversion to float rounds the draw
// up to 2^31.
template <class T>
void MatrixT<T>::random(T lo, T hi) {
    if constexpr (std::is_same_v<T, float>) {
        const float k = (hi - lo) * 4.656612873077393e-10f;  // 2^-31
        for (unsigned i = 0; i < height_; ++i)
            for (unsigned c = 0; c < width_; ++c) setElement(lo + static_cast<float>(lrand48()) * k, i, c);
    } else {
        // The span is taken in 64 bits because hi - lo can overflow an int, for instance from
        // -2000000000 to 2000000000.
        const float k = static_cast<float>(static_cast<int64_t>(hi) - lo) * 4.656612873077393e-10f;
        for (unsigned i = 0; i < height_; ++i)
            for (unsigned c = 0; c < width_; ++c) {
                // Truncation makes the offset a whole step from lo: with -10 to 10, a scaled draw
                // of 7.9 gives -3. An offset beyond the int range saturates, so very wide spans
                // are not covered up to hi.
                const int64_t v = lo + static_cast<int64_t>(float_to_int_sat(static_cast<float>(lrand48()) * k));
                setElement(static_cast<T>(static_cast<uint32_t>(v)), i, c);
            }
    }
}

// The upper bound is applied last and wins if lo exceeds hi. A float NaN fails both comparisons
// and stays NaN.
template <class T>
void MatrixT<T>::limit(T lo, T hi) {
    for (unsigned i = 0; i < height_; ++i)
        for (unsigned k = 0; k < width_; ++k) {
            T x = getElement(i, k);
            if (x < lo) x = lo;
            if (hi < x) x = hi;
            setElement(x, i, k);
        }
}

// An empty target takes the source's shape; any other keeps its own and receives the top-left
// overlap. The notice compares element counts only, so a 4 x 4 source into a 2 x 8 target copies 2
// rows of 4 without one. A scale comes along, but transposed_ does not.
template <class T>
void MatrixT<T>::copyFrom(const MatrixT<T>& src) {
    if (&src == this) return;
    if (!isInit()) resize(src.height_, src.width_, src.strideH_, src.strideW_);
    if (static_cast<uint64_t>(height_) * width_ < static_cast<uint64_t>(src.height_) * src.width_)
        ZL_MATRIX_ERROR("copyFrom", " ");
    const unsigned rows = std::min(height_, src.height_);
    const unsigned cols = std::min(width_, src.width_);
    if (data_ && src.data_)
        for (unsigned i = 0; i < rows; ++i) c_copy(getRow(i), src.getRow(i), cols * sizeof(T));
    if (src.scaleNum_ != 0 && src.scale_) copyScale(src.scale_, src.scaleNum_);
}

// Copies rows start to start + count - 1 to the same row numbers here, not to the top. The notices
// do not stop the copy: a range past either height is cut, and a negative start copies nothing.
template <class T>
void MatrixT<T>::copyFrom(const MatrixT<T>& src, int start, int count) {
    if (width_ != src.width_) ZL_MATRIX_ERROR("copyFrom", " ");
    if (start < 0 || count < 0 || static_cast<int64_t>(src.height_) < static_cast<int64_t>(start) + count)
        ZL_MATRIX_ERROR("copyFrom", " ");
    if (start < 0 || count <= 0 || !data_ || !src.data_) return;
    const int64_t end = std::min<int64_t>({static_cast<int64_t>(start) + count, height_, src.height_});
    const unsigned cols = std::min(width_, src.width_);
    for (int64_t i = start; i < end; ++i)
        c_copy(getRow(static_cast<unsigned>(i)), src.getRow(static_cast<unsigned>(i)), cols * sizeof(T));
}

// offset counts elements of the padded storage, so row 1 begins at leadingW_, not at width_. The
// bytes are copied as they stand, with no conversion from float to T, and the count is cut at
// capacity_.
template <class T>
void MatrixT<T>::copyFrom(const float* values, int offset, int count) {
    if (offset < 0 || count < 0 ||
        static_cast<int64_t>(height_) * width_ < static_cast<int64_t>(offset) + count)
        ZL_MATRIX_ERROR("copyFrom", " ");
    if (offset < 0 || count <= 0 || !data_ || static_cast<unsigned>(offset) >= capacity_) return;
    const unsigned n = std::min<unsigned>(static_cast<unsigned>(count), capacity_ - static_cast<unsigned>(offset));
    c_copy(data_ + offset, values, n * sizeof(T));
}

// With physical set, the elements really move and the shape is swapped; without it only the flag
// changes and the shape stays. The flag is inverted in both cases, so it does not tell which of
// the two happened.
template <class T>
void MatrixT<T>::transpose(const MatrixT<T>& src, bool physical) {
    if (physical) {
        // Read before resize, which can reset the flag when src is this matrix. The temporary copy
        // serves the same case, since the source would otherwise be overwritten while being read.
        const bool flag = !src.transposed_;
        MatrixT<T> tmp(src.width_, src.height_, src.strideH_, src.strideW_);
        if (tmp.data_)
            for (unsigned i = 0; i < src.height_; ++i)
                for (unsigned k = 0; k < src.width_; ++k) tmp.setElement(src.getElement(i, k), k, i);
        resize(tmp.height_, tmp.width_, tmp.strideH_, tmp.strideW_);
        copyFrom(tmp);
        transposed_ = flag;
        return;
    }
    if (&src == this) {
        transposed_ = !transposed_;
        return;
    }
    // Another matrix: its contents are copied, so each buffer keeps one owner.
    resize(src.height_, src.width_, src.strideH_, src.strideW_);
    if (data_ && src.data_)
        c_copy(data_, src.data_, static_cast<unsigned>(static_cast<size_t>(leadingH_) * leadingW_ * sizeof(T)));
    transposed_ = !src.transposed_;
}

template <class T>
void MatrixT<T>::transpose(bool physical) {
    if (static_cast<uint64_t>(height_) * width_ != 0 && data_) transpose(*this, physical);
}

// Reorders int8 storage into panels 8 columns wide, each holding all padded rows one after
// another. With 8 padded rows and a pitch of 16, row 2's columns 8 to 15 move to byte (8 + 2) * 8
// = 80. Afterwards getRow and getElement no longer match the logical layout, and a second call
// would scramble the data. Other types, a pitch not divisible by 8 or a failed allocation leave
// everything as it was.
template <class T>
void MatrixT<T>::div_4x8() {
    if constexpr (std::is_same_v<T, signed char>) {
        if (!data_ || leadingW_ % 8 != 0) return;
        const size_t bytes = static_cast<size_t>(leadingH_) * leadingW_;
        auto* tmp = static_cast<signed char*>(std::calloc(bytes ? bytes : 1, 1));
        if (!tmp) return;
        size_t pos = 0;
        for (unsigned b = 0; b < leadingW_; b += 8) {
            for (unsigned i = 0; i < height_; ++i, pos += 8) std::memcpy(tmp + pos, getRow(i) + b, 8);
            // Skips the padding rows, which stay zero from calloc, so that every panel has the
            // same length.
            pos += static_cast<size_t>(leadingH_ - height_) * 8;
        }
        std::memcpy(data_, tmp, bytes);
        std::free(tmp);
    }
}

// Returns rows start * unit up to, but not including, end * unit, without copying. The matrix has
// one view object, so the next rangeRow or rangeCol call changes what an earlier reference shows,
// and a resize to another shape deletes it.
template <class T>
MatrixT<T>& MatrixT<T>::rangeRow(unsigned start, unsigned end, unsigned unit) {
    if (!view_) view_ = new MatrixT<T>();
    view_->clear();
    uint64_t first = static_cast<uint64_t>(start) * unit;
    uint64_t last = static_cast<uint64_t>(end) * unit;
    // The limit is the padded height, so padding rows may be included. With 8 padded rows, start
    // 1, end 3 and unit 4 ask for rows 4 to 11 and get 4 to 7 after a notice.
    if (last > leadingH_ || first > last) {
        ZL_MATRIX_ERROR("rangeRow", " ");
        last = std::min<uint64_t>(last, leadingH_);
        first = std::min(first, last);
    }
    view_->data_ = data_ ? data_ + first * leadingW_ : nullptr;
    view_->height_ = view_->leadingH_ = static_cast<unsigned>(last - first);
    view_->width_ = width_;
    view_->leadingW_ = leadingW_;
    view_->strideW_ = strideW_;
    view_->transposed_ = transposed_;
    view_->strideH_ = 1;
    view_->capacity_ = leadingW_ * view_->height_;
    return *view_;
}

// A column view keeps the parent's pitch: its rows are the parent's rows, cut to the columns.
template <class T>
MatrixT<T>& MatrixT<T>::rangeCol(unsigned start, unsigned end, unsigned unit) {
    if (!view_) view_ = new MatrixT<T>();
    view_->clear();
    uint64_t first = static_cast<uint64_t>(start) * unit;
    uint64_t last = static_cast<uint64_t>(end) * unit;
    // Unlike rangeRow, the limit here is the real width, so padding columns are never part of a
    // view.
    if (last > width_ || first > last) {
        ZL_MATRIX_ERROR("rangeCol", " ");
        last = std::min<uint64_t>(last, width_);
        first = std::min(first, last);
    }
    view_->data_ = data_ ? data_ + first : nullptr;
    view_->height_ = height_;
    view_->leadingH_ = leadingH_;
    view_->width_ = static_cast<unsigned>(last - first);
    view_->leadingW_ = leadingW_;
    // Using the whole pitch as the multiple keeps width and pitch consistent: a narrow view still
    // rounds up to the parent's row length.
    view_->strideW_ = leadingW_;
    view_->strideH_ = strideH_;
    view_->transposed_ = transposed_;
    // Counts the elements from the view's first one to the end of the parent's storage: 8 x 16
    // with first 4 leaves 124.
    view_->capacity_ = leadingH_ * leadingW_ - static_cast<unsigned>(first);
    return *view_;
}

// Stores two 64-bit counts, then the rows without padding, then a 32-bit count and the scale if
// there is one. Nothing marks whether a scale follows, so the reader has to know and call
// readScale itself.
template <class T>
void MatrixT<T>::write(FILE* f) const {
    const uint64_t counts[2] = {height_, width_};
    std::fwrite(counts, 8, 2, f);
    for (unsigned i = 0; i < height_; ++i) std::fwrite(getRow(i), sizeof(T), width_, f);
    if (scale_) {
        const uint32_t n = scaleNum_;
        std::fwrite(&n, 4, 1, f);
        std::fwrite(scale_, 4, n, f);
    }
}

// Reads the layout of write into a matrix that already has the right shape; a different shape
// fails before any element is read. A scale after the rows is left in the stream.
template <class T>
int MatrixT<T>::read(FILE* f) {
    uint64_t counts[2];
    if (std::fread(counts, 8, 2, f) != 2) return -1;
    const auto rows = static_cast<uint32_t>(counts[0]);
    const auto cols = static_cast<uint32_t>(counts[1]);
    if (rows != height_ || cols != width_) {
        ZL_MATRIX_ERROR("read", "dim_m:=%zd, dim_n:=%zd, height:=%zd, width:=%zd", static_cast<ssize_t>(counts[0]),
                        static_cast<ssize_t>(counts[1]), static_cast<ssize_t>(height_), static_cast<ssize_t>(width_));
        return -1;
    }
    if (rows == 0) return 0;
    for (unsigned i = 0; i < height_; ++i)
        if (std::fread(getRow(i), sizeof(T), width_, f) != width_) return -1;
    return 0;
}

// Reads a header of two 32-bit counts and shapes the matrix from it, unlike the other read. Any
// other countWidth gives a notice, yet the counts are still read as 4 bytes each.
template <class T>
int MatrixT<T>::read(FILE* f, int countWidth) {
    if (countWidth != 4) ZL_MATRIX_ERROR("read", "error");
    uint32_t counts[2];
    if (std::fread(counts, 4, 2, f) != 2) return -1;
    const long left = stream_bytes_left(f);
    // Keeps a damaged header from causing a huge allocation: 100 x 40 floats need 16000 bytes
    // still to come. The matrix is unchanged when this fails.
    if (left >= 0 && static_cast<uint64_t>(counts[0]) * counts[1] * sizeof(T) > static_cast<uint64_t>(left))
        return -1;
    resize(counts[0], counts[1], 8, SCORER_COLUMN_MULTIPLE);
    // resize reports failure only by leaving the matrix empty, so a non-empty shape without
    // storage is caught here.
    if (static_cast<uint64_t>(counts[0]) * counts[1] != 0 && !isInit()) return -1;
    for (unsigned i = 0; i < height_; ++i)
        if (std::fread(getRow(i), sizeof(T), width_, f) != width_) return -1;
    return 0;
}

// Writes one text line per row to name.out, or to name_3.out for index 3. A path that does not fit
// the buffer or a file that cannot be opened skips the dump silently.
template <class T>
void MatrixT<T>::print(const char* name, int index) const {
    char path[256];
    const int n = index < 0 ? std::snprintf(path, sizeof path, "%s.out", name)
                            : std::snprintf(path, sizeof path, "%s_%d.out", name, index);
    if (n < 0 || n >= static_cast<int>(sizeof path)) return;
    FILE* f = std::fopen(path, "wt");
    if (!f) return;
    for (unsigned i = 0; i < height_; ++i) {
        for (unsigned k = 0; k < width_; ++k) {
            // The casts give each format the argument type it expects.
            if constexpr (std::is_same_v<T, float>) std::fprintf(f, text_format<T>(), static_cast<double>(getElement(i, k)));
            else if constexpr (std::is_same_v<T, unsigned char>) std::fprintf(f, text_format<T>(), static_cast<unsigned>(getElement(i, k)));
            else std::fprintf(f, text_format<T>(), static_cast<int>(getElement(i, k)));
        }
        std::fputc('\n', f);
    }
    std::fclose(f);
}

}  // namespace SCORER_NS

#include "matrix_math.inc"

namespace SCORER_NS {
// The members defined in this file exist only for the types listed here, so using MatrixT with a
// further element type needs its own line or the program will not link.
template class MatrixT<float>;
template class MatrixT<int>;
template class MatrixT<signed char>;
template class MatrixT<unsigned char>;
}  // namespace SCORER_NS
