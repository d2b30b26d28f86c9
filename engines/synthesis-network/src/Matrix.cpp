// Implements a dense matrix for four element types, with padded storage, file reading and writing,
// products, quantisation and the patch and pooling steps of a convolution. Rows lie leadingW_
// elements apart, and the methods pass that step on to kernels that do the heavy arithmetic.
// resize governs the block that the other methods fill, while views borrow a block and must be
// cleared before they end. Size disagreements are mostly logged and the work is confined to the
// overlap. Float values become bytes with stored scales, byte products give integers, and
// trans2Float applies the scales to return to float.
#define ZL_SN_LOG_FILE "inc/Matrix.h"
#include "Matrix.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "Log.h"
#include "naive_arch.h"
#include "sparse_matrix.h"

namespace SPEECH {

namespace {
// A model that asks for more than this in one matrix is damaged: real ones need tens of MiB at
// most, and the device has about 1 GiB in all.
constexpr uint64_t kMaxMatrixBytes = uint64_t{1} << 28;

// These constants drive the if constexpr branches below, so a method body can hold code that would
// not compile or make sense for the other element types.
template <typename T>
constexpr bool is_float = std::is_same<T, float>::value;
template <typename T>
constexpr bool is_int = std::is_same<T, int>::value;
template <typename T>
constexpr bool is_s8 = std::is_same<T, signed char>::value;
template <typename T>
constexpr bool is_u8 = std::is_same<T, unsigned char>::value;

// Calling a method on an element type it does not support still compiles: it leaves a log record,
// and the target keeps its values.
#define NOT_IMPLEMENTED() LOG_INTERNAL_INFO("not implemented!\n")

// Rounds up to a multiple of unit, which must not be 0: 33 with unit 32 gives 64, and 0 stays 0.
// The sum is formed in 64 bits because v + unit - 1 could wrap in 32.
inline unsigned round_up(unsigned v, unsigned unit) {
    return static_cast<unsigned>((static_cast<uint64_t>(v) + unit - 1) / unit * unit);
}

inline unsigned min_u(unsigned a, unsigned b) { return a < b ? a : b; }

// Low 32 bits of a little-endian count of n bytes; the high bytes go to *high.
bool read_count(FILE* fp, unsigned n, uint64_t& value) {
    // The bytes are combined least significant first, so 00 01 reads as 256 on any host. A short
    // read returns false before value is touched. The whole 64-bit number is returned, and callers
    // test its upper half themselves.
    unsigned char b[8] = {0};
    if (n > 8 || std::fread(b, 1, n, fp) != n) return false;
    value = 0;
    for (unsigned i = 0; i < n; ++i) value |= static_cast<uint64_t>(b[i]) << (8 * i);
    return true;
}

bool write_u64(FILE* fp, uint64_t v) {
    unsigned char b[8];
    // The count is split by shifts, so its byte order in the file does not depend on the host.
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    return std::fwrite(b, 1, 8, fp) == 8;
}

// Consumes n bytes that have no place in the destination.
bool skip_bytes(FILE* fp, uint64_t n) {
    char buf[256];
    // Reading instead of seeking also works on streams that cannot seek, and it notices a record
    // that ends too early.
    while (n > 0) {
        size_t k = n < sizeof buf ? static_cast<size_t>(n) : sizeof buf;
        if (std::fread(buf, 1, k, fp) != k) return false;
        n -= k;
    }
    return true;
}

// Whether a record of the given bytes can still be in the stream.
bool fits_stream(FILE* fp, uint64_t bytes) {
    // A stream whose length cannot be found passes this test; a short read then has to reveal the
    // missing data.
    long long left = stream_bytes_left(fp);
    return left < 0 || bytes <= static_cast<uint64_t>(left);
}

template <typename T>
int element_as_int(T v) {
    // Casting a NaN or an out-of-range float to int is undefined, so those cases are settled
    // first. The bound is written as 2^31 because float cannot represent INT_MAX.
    if constexpr (is_float<T>) {
        if (v != v) return 0;
        if (v >= 2147483648.0f) return INT_MAX;
        if (v <= -2147483648.0f) return INT_MIN;
        return static_cast<int>(v);
    } else {
        return static_cast<int>(v);
    }
}

// Makes out's scale array hold exactly need scales, reusing it when the count matches.
void prepare_scales(float*& scale, unsigned& count, unsigned need, unsigned strideW) {
    // A matching array is kept with its old values, so callers must write the scales afterwards.
    // Otherwise the storage is padded but the count is not: 33 scales with stride 32 get 64 floats
    // and a count of 33.
    if (scale != nullptr && count == need) return;
    std::free(scale);
    unsigned room = round_up(need, strideW == 0 ? 1 : strideW);
    if (room == 0) room = 1;
    scale = static_cast<float*>(std::calloc(room, sizeof(float)));
    count = scale != nullptr ? need : 0;
}

}  // namespace

// Measures the rest of the stream by seeking to its end and back to where it was. A result of -1
// means the length is unknown, not that the stream is empty.
long long stream_bytes_left(FILE* fp) {
    long pos = std::ftell(fp);
    if (pos < 0) return -1;
    if (std::fseek(fp, 0, SEEK_END) != 0) return -1;
    long end = std::ftell(fp);
    std::fseek(fp, pos, SEEK_SET);
    if (end < pos) return -1;
    return static_cast<long long>(end) - pos;
}

// Wraps memory that belongs to someone else; nothing is allocated or copied. Call clear before
// such a view is destroyed or resized, so that it gives up the pointer without freeing it. The
// strides must reproduce the row step of the wrapped block.
template <typename T>
MatrixT<T>::MatrixT(T* data, unsigned height, unsigned width, unsigned strideH, unsigned strideW, bool transposed) {
    _init();
    strideH_ = strideH == 0 ? 1 : strideH;
    strideW_ = strideW == 0 ? 1 : strideW;
    height_ = height;
    width_ = width;
    leadingH_ = round_up(height, strideH_);
    leadingW_ = round_up(width, strideW_);
    capacity_ = leadingH_ * leadingW_;
    data_ = data;
    transposed_ = transposed;
}

// The members are set first because resize reads the old sizes and pointers. If the block cannot
// be had, the matrix is simply empty, which isInit can tell the caller.
template <typename T>
MatrixT<T>::MatrixT(unsigned height, unsigned width, unsigned strideH, unsigned strideW) {
    _init();
    resize(height, width, strideH, strideW);
}

// Overwrites the pointers without releasing them, so whatever they own must have been freed or
// given up beforehand.
template <typename T>
void MatrixT<T>::_init() {
    strideH_ = strideW_ = leadingH_ = leadingW_ = height_ = width_ = capacity_ = 0;
    data_ = nullptr;
    transposed_ = false;
    range_ = nullptr;
    scale_ = nullptr;
    scaleSize_ = 0;
    cbias_ = nullptr;
}

// Releases what the matrix owns but leaves sizes and strides standing, which is why resize follows
// it with clear. Data goes back through c_free to match c_malloc, the scales and compensation
// through free to match calloc.
template <typename T>
void MatrixT<T>::_free() {
    if (data_ != nullptr) {
        c_free(data_);
        data_ = nullptr;
    }
    if (range_ != nullptr) {
        // The range view points into this matrix's block, so it must forget that pointer before it
        // is deleted.
        range_->clear();
        delete range_;
        range_ = nullptr;
    }
    if (scale_ != nullptr) {
        std::free(scale_);
        scale_ = nullptr;
    }
    if (cbias_ != nullptr) {
        std::free(cbias_);
        cbias_ = nullptr;
    }
}

// Gives up the data pointer without freeing it, then releases the rest and resets every field.
// That suits views; a matrix that owns its block has to call _free first, as resize does.
template <typename T>
void MatrixT<T>::clear() {
    data_ = nullptr;
    _free();
    _init();
}

// Gives the matrix a new shape with both dimensions padded to their strides: 5 x 33 with strides 4
// and 32 occupies 8 x 64 = 512 elements. An identical request keeps the contents, while a changed
// one zeroes them. Scales, compensation and the transposed flag survive unless the matrix ends up
// empty.
template <typename T>
void MatrixT<T>::resize(unsigned h, unsigned w, unsigned sh, unsigned sw) {
    if (h == height_ && w == width_ && sh == strideH_ && sw == strideW_) return;
    // A range view would still describe the old shape, and perhaps a block about to be freed, so
    // pointers obtained from rangeRow or rangeCol end here.
    if (range_ != nullptr) {
        range_->clear();
        delete range_;
        range_ = nullptr;
    }
    if (static_cast<uint64_t>(h) * w == 0) {
        _free();
        clear();
        return;
    }
    // A stride of 0 means keep the present one, or take 4 rows and 32 columns when there is none
    // yet.
    strideH_ = sh != 0 ? sh : (strideH_ != 0 ? strideH_ : 4);
    strideW_ = sw != 0 ? sw : (strideW_ != 0 ? strideW_ : 32);
    // Computed in 64 bits so that an oversized request is recognised by the test below and does
    // not wrap into a small, wrong allocation.
    uint64_t lh = (static_cast<uint64_t>(h) + strideH_ - 1) / strideH_ * strideH_;
    uint64_t lw = (static_cast<uint64_t>(w) + strideW_ - 1) / strideW_ * strideW_;
    uint64_t n = lh * lw;
    if (lh > UINT32_MAX || lw > UINT32_MAX || n > UINT32_MAX || n > kMaxMatrixBytes / sizeof(T)) {
        _free();
        clear();  // no block on the board can hold it: the matrix stays empty
        return;
    }
    // A block that is large enough is reused, so shrinking and growing again within capacity_
    // costs no allocation. The old block is freed before the new one is requested; its contents
    // are not carried over.
    if (capacity_ < n || data_ == nullptr) {
        if (data_ != nullptr) c_free(data_);
        data_ = static_cast<T*>(c_malloc(static_cast<size_t>(n) * sizeof(T)));
        if (data_ == nullptr) {
            _free();
            clear();
            return;
        }
        capacity_ = static_cast<unsigned>(n);
    }
    leadingH_ = static_cast<unsigned>(lh);
    leadingW_ = static_cast<unsigned>(lw);
    // Only the rows in use: a block kept large for the biggest call is not rewritten for
    // every smaller one.
    c_zero(data_, static_cast<size_t>(n) * sizeof(T));
    height_ = h;
    width_ = w;
}

template <typename T>
void MatrixT<T>::zero() {
    // The padding is cleared along with the visible cells, since the byte count uses the leading
    // sizes.
    if (static_cast<uint64_t>(height_) * width_ == 0 || data_ == nullptr) return;
    c_zero(data_, static_cast<size_t>(leadingH_) * leadingW_ * sizeof(T));
}

// Takes ownership of the array, which is later passed to free and so must come from malloc or
// calloc. Passing the pointer already held is harmless, because it is not freed then.
template <typename T>
void MatrixT<T>::setScale(float* scales) {
    if (scale_ != nullptr && scale_ != scales) std::free(scale_);
    scale_ = scales;
}

template <typename T>
void MatrixT<T>::copyScale(const float* src, unsigned n) {
    // With no array yet, one of exactly n scales is made. An existing array is never enlarged:
    // copying 40 scales into one of 32 logs the mismatch and takes the first 32.
    if (scale_ == nullptr) {
        scale_ = static_cast<float*>(std::calloc(n == 0 ? 1 : n, sizeof(float)));
        if (scale_ == nullptr) return;
        scaleSize_ = n;
    } else if (scaleSize_ != n) {
        LOG_INTERNAL_ERROR("error scale-size");
        if (n > scaleSize_) n = scaleSize_;  // never beyond the present array
    }
    if (n != 0) std::memcpy(scale_, src, n * sizeof(float));
}

// Reads a record into a matrix that already has its size. It returns 0 on a match, 1 when the
// sizes differ but the record was consumed, and -1 on failure. After 0 or 1 the stream stands
// behind the data, so the next record can be read.
template <typename T>
int MatrixT<T>::read(FILE* fp) {
    uint64_t rows = 0, cols = 0;
    if (!read_count(fp, 8, rows) || !read_count(fp, 8, cols)) return -1;
    if ((rows >> 32) != 0 || (cols >> 32) != 0) return -1;
    int result = 0;
    if (static_cast<uint32_t>(rows) != height_ || static_cast<uint32_t>(cols) != width_) {
        LOG_INTERNAL_ERROR("dimM:=%" PRIu64 ", dimN:=%" PRIu64 ", height:=%" PRIu64 ", width:=%" PRIu64, rows, cols,
                           static_cast<uint64_t>(height_), static_cast<uint64_t>(width_));
        result = 1;
    }
    if (!fits_stream(fp, rows * cols * sizeof(T))) return -1;
    // Only what lies inside the block is stored; the rest of the record is consumed.
    const unsigned keepRows = data_ == nullptr ? 0 : static_cast<unsigned>(min_u(static_cast<unsigned>(rows), leadingH_));
    // The limit is the padded size. A 10 x 40 record read into an 8 x 32 block keeps 32 values
    // from each of 8 rows, skipping 8 per row and then the last 2 * 40.
    const unsigned keepCols = data_ == nullptr ? 0 : static_cast<unsigned>(min_u(static_cast<unsigned>(cols), leadingW_));
    for (unsigned i = 0; i < keepRows; ++i) {
        if (std::fread(getRow(i), sizeof(T), keepCols, fp) != keepCols) return -1;
        if (!skip_bytes(fp, (cols - keepCols) * sizeof(T))) return -1;
    }
    if (!skip_bytes(fp, (rows - keepRows) * cols * sizeof(T))) return -1;
    return result;
}

// Reads a record whose two counts are size bytes wide, 1 to 8, and takes the shape from the file.
// Strides of 1 leave the rows unpadded. The stream length is checked before resize, so a damaged
// count is normally refused before memory is requested.
template <typename T>
int MatrixT<T>::read(FILE* fp, unsigned size) {
    uint64_t rows = 0, cols = 0;
    if (size == 0 || size > 8 || !read_count(fp, size, rows) || !read_count(fp, size, cols)) return -1;
    if ((rows >> 32) != 0 || (cols >> 32) != 0) return -1;
    if (!fits_stream(fp, rows * cols * sizeof(T))) return -1;
    resize(static_cast<unsigned>(rows), static_cast<unsigned>(cols), 1, 1);
    // resize reports failure by leaving the matrix empty. Without this test the loop would run
    // zero times and the call would return success.
    if (rows * cols != 0 && !isInit()) return -1;
    for (unsigned i = 0; i < height_; ++i) {
        if (std::fread(getRow(i), sizeof(T), width_, fp) != width_) return -1;
    }
    return 0;
}

// Replaces the scales with a 4-byte count followed by that many floats, the form write appends.
// The old array is gone even if the read then fails, so after -1 the scales must not be relied on.
template <typename T>
int MatrixT<T>::readScale(FILE* fp) {
    uint64_t n = 0;
    if (!read_count(fp, 4, n)) return -1;
    if (!fits_stream(fp, n * sizeof(float))) return -1;
    std::free(scale_);
    scale_ = static_cast<float*>(std::calloc(n == 0 ? 1 : static_cast<size_t>(n), sizeof(float)));
    scaleSize_ = scale_ != nullptr ? static_cast<unsigned>(n) : 0;
    if (scale_ == nullptr) return -1;
    if (std::fread(scale_, sizeof(float), static_cast<size_t>(n), fp) != n) return -1;
    return 0;
}

// Stores two 8-byte counts and the rows without their padding, so the file does not depend on the
// strides. Scales follow only if there are any, and nothing in the record marks them: the reader
// must know when to call readScale.
template <typename T>
int MatrixT<T>::write(FILE* fp) const {
    if (!write_u64(fp, height_) || !write_u64(fp, width_)) return -1;
    for (unsigned i = 0; i < height_; ++i) {
        if (width_ != 0 && std::fwrite(getRow(i), sizeof(T), width_, fp) != width_) return -1;
    }
    if (scale_ != nullptr) {
        uint32_t n = scaleSize_;
        unsigned char b[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                              static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
        if (std::fwrite(b, 1, 4, fp) != 4) return -1;
        if (n != 0 && std::fwrite(scale_, sizeof(float), n, fp) != n) return -1;
    }
    return 0;
}

// Prepares the correction for products that read signed input as input + 128. That shift adds 128
// times the sum of a weight row to each result, so each entry holds the negative of it: weights 3,
// -1 and 2 sum to 4 and give -512. It must be run again if the weights change.
template <typename T>
void MatrixT<T>::initCbias() {
    if (!transposed_) LOG_INTERNAL_ERROR("the matrix must be transpose");
    std::free(cbias_);
    // Rounded up to 32 because the consumer adds whole padded rows; calloc makes the surplus
    // entries 0, which leaves the padding columns unchanged.
    unsigned n = round_up(height_, 32);
    cbias_ = static_cast<int*>(std::calloc(n == 0 ? 1 : n, sizeof(int)));
    if (cbias_ == nullptr) return;
    for (unsigned j = 0; j < height_; ++j) {
        // Unsigned arithmetic wraps on overflow, whereas signed overflow would be undefined.
        uint32_t s = 0;
        const T* row = getRow(j);
        for (unsigned k = 0; k < width_; ++k) s += static_cast<uint32_t>(element_as_int(row[k]));
        cbias_[j] = static_cast<int32_t>(static_cast<uint32_t>(-128) * s);
    }
}

template <typename T>
void MatrixT<T>::addCbias(const int* bias, unsigned n) {
    // The bias is expected to cover the padded row, not just the visible width. A longer one is
    // logged and used up to leadingW_.
    if (n != leadingW_) {
        LOG_INTERNAL_ERROR("dim= %" PRIu64 ", leadingW_=%" PRIu64, static_cast<uint64_t>(n),
                           static_cast<uint64_t>(leadingW_));
    }
    if constexpr (is_int<T>) {
        if (data_ == nullptr || bias == nullptr) return;
        if (n >= leadingW_) {
            c_add_bias(data_, bias, height_, leadingW_);
        } else {
            // A shorter bias is added only over the columns it covers.
            for (unsigned i = 0; i < height_; ++i) {
                int* row = getRow(i);
                for (unsigned j = 0; j < n; ++j)
                    row[j] = static_cast<int>(static_cast<uint32_t>(row[j]) + static_cast<uint32_t>(bias[j]));
            }
        }
    }
}

template <typename T>
void MatrixT<T>::random(T lo, T hi) {
    for (unsigned i = 0; i < height_; ++i) {
        T* row = getRow(i);
        for (unsigned j = 0; j < width_; ++j) {
            // rand is scaled to the range 0 to 1, which presumes a RAND_MAX of 2^31 - 1. For
            // integers the product is cut towards zero: from -10 to 10 with u = 0.73, 14.6 becomes
            // 14 and the cell gets 4.
            float u = static_cast<float>(std::rand()) * 4.656612873077393e-10f;  // 2^-31
            if constexpr (is_float<T>) {
                row[j] = lo + (hi - lo) * u;
            } else {
                float p = static_cast<float>(static_cast<long long>(hi) - static_cast<long long>(lo)) * u;
                long long add = 0;
                if constexpr (is_u8<T>) {
                    add = p > 0 ? static_cast<long long>(p) : 0;
                } else {
                    add = static_cast<long long>(p);
                }
                row[j] = static_cast<T>(static_cast<long long>(lo) + add);
            }
        }
    }
}

template <typename T>
void MatrixT<T>::setConst(T value) {
    for (unsigned i = 0; i < height_; ++i) {
        T* row = getRow(i);
        for (unsigned j = 0; j < width_; ++j) row[j] = value;
    }
}

// Clamps the visible cells to the given bounds. A float NaN fails both comparisons and therefore
// stays as it is.
template <typename T>
void MatrixT<T>::limit(T lo, T hi) {
    for (unsigned i = 0; i < height_; ++i) {
        T* row = getRow(i);
        for (unsigned j = 0; j < width_; ++j) {
            if (row[j] < lo) row[j] = lo;
            if (row[j] > hi) row[j] = hi;
        }
    }
}

// Gives a view of rows without copying. start and end count units: with unit 4, 2 to 5 means 12
// rows beginning at row 8. The bounds are not checked. The matrix keeps a single view object, so
// the next range call changes the one returned here, and the caller must not delete it.
template <typename T>
MatrixT<T>* MatrixT<T>::rangeRow(unsigned start, unsigned end, unsigned unit) {
    if (range_ == nullptr) range_ = new MatrixT<T>();
    unsigned rows = unit * (end - start);
    MatrixT<T>* v = range_;
    v->height_ = v->leadingH_ = rows;
    v->width_ = width_;
    v->leadingW_ = leadingW_;
    v->capacity_ = leadingW_ * rows;
    v->data_ = data_ == nullptr ? nullptr : data_ + static_cast<size_t>(start) * unit * leadingW_;
    v->strideH_ = 1;
    v->strideW_ = strideW_;
    v->transposed_ = transposed_;
    return v;
}

template <typename T>
MatrixT<T>* MatrixT<T>::rangeCol(unsigned start, unsigned end, unsigned unit) {
    if (range_ == nullptr) range_ = new MatrixT<T>();
    unsigned cols = unit * (end - start);
    MatrixT<T>* v = range_;
    v->width_ = v->leadingW_ = cols;
    v->height_ = height_;
    v->leadingH_ = leadingH_;
    v->capacity_ = leadingH_ * cols;
    v->data_ = data_ == nullptr ? nullptr : data_ + start;
    v->strideH_ = strideH_;
    v->strideW_ = 1;
    v->transposed_ = transposed_;
    return v;
}

template <typename T>
void MatrixT<T>::copyFrom(const MatrixT& m) {
    // Takes over the source's shape only when this matrix is empty. Otherwise the present shape
    // stays, and a larger source is cut to the common rows and columns.
    if (static_cast<uint64_t>(height_) * width_ == 0 || data_ == nullptr)
        resize(m.height_, m.width_, m.strideH_, m.strideW_);
    if (static_cast<uint64_t>(m.height_) * m.width_ > static_cast<uint64_t>(height_) * width_) LOG_INTERNAL_ERROR(" ");
    if (data_ != nullptr && m.data_ != nullptr) {
        unsigned rows = min_u(height_, m.height_);
        unsigned cols = min_u(width_, m.width_);
        for (unsigned i = 0; i < rows; ++i) c_copy(getRow(i), m.getRow(i), static_cast<size_t>(cols) * sizeof(T));
    }
    // The scales travel with the data, since quantised bytes cannot be turned back into values
    // without them.
    if (m.scaleSize_ != 0 && m.scale_ != nullptr) copyScale(m.scale_, m.scaleSize_);
}

// Copies rows start to start + n - 1 to the same row numbers here, not to the top of this matrix.
// Rows missing on either side are left out.
template <typename T>
void MatrixT<T>::copyFrom(const MatrixT& m, int start, int n) {
    if (width_ != m.width_) LOG_INTERNAL_ERROR(" ");
    if (static_cast<long long>(start) + n > m.height_) LOG_INTERNAL_ERROR(" ");
    if (start < 0 || n <= 0 || data_ == nullptr || m.data_ == nullptr) return;
    unsigned cols = min_u(width_, m.width_);
    long long last = static_cast<long long>(start) + n;
    for (long long i = start; i < last && i < height_ && i < m.height_; ++i)
        c_copy(getRow(static_cast<unsigned>(i)), m.getRow(static_cast<unsigned>(i)), static_cast<size_t>(cols) * sizeof(T));
}

template <typename T>
void MatrixT<T>::copyFrom(const float* src, int pos, int n) {
    copyFrom(src, pos, 0, n);
}

template <typename T>
void MatrixT<T>::copyFrom(const float* src, int pos, int from, int n) {
    if (static_cast<long long>(pos) + n > static_cast<long long>(height_) * width_) LOG_INTERNAL_ERROR(" ");
    if constexpr (is_float<T>) {
        // pos counts elements from the start of the block, padding included: with a leadingW_ of
        // 64, row 1 begins at 64 whatever the width. from is the matching offset into src, whose
        // length is not checked.
        if (pos < 0 || n <= 0 || data_ == nullptr) return;
        long long room = static_cast<long long>(capacity_) - pos;
        if (room <= 0) return;
        long long count = n < room ? n : room;  // never beyond the block
        c_copy(data_ + pos, src + from, static_cast<size_t>(count) * sizeof(float));
    }
}

template <typename T>
void MatrixT<T>::transpose(const MatrixT& m, bool copy) {
    // Shares m's block and flips just the flag; height and width stay as stored. The pointer held
    // before is overwritten, so use this on an empty matrix, and clear it before it is destroyed.
    if (!copy) {
        bool flag = !m.transposed_;
        data_ = m.data_;
        strideH_ = m.strideH_;
        strideW_ = m.strideW_;
        height_ = m.height_;
        width_ = m.width_;
        leadingH_ = m.leadingH_;
        leadingW_ = m.leadingW_;
        transposed_ = flag;
        return;
    }
    // The copying form swaps the elements and flips the flag too, so a product still sees the same
    // operand: a plain 2 x 3 becomes a stored 3 x 2 marked transposed, which resolves to 2 x 3
    // again.
    bool flag = !m.transposed_;
    // m may be this very matrix, as in the one-argument form, so the result is built aside before
    // resize wipes the source.
    MatrixT<T> tmp;
    tmp.resize(m.width_, m.height_, m.strideH_, m.strideW_);
    if (tmp.data_ != nullptr) {
        for (unsigned j = 0; j < tmp.height_; ++j)
            for (unsigned k = 0; k < tmp.width_; ++k) tmp.getRow(j)[k] = m.getRow(k)[j];
    }
    unsigned h = tmp.height_, w = tmp.width_, sh = tmp.strideH_, sw = tmp.strideW_;
    resize(h, w, sh, sw);
    if (data_ != nullptr && tmp.data_ != nullptr) {
        for (unsigned i = 0; i < height_; ++i) c_copy(getRow(i), tmp.getRow(i), static_cast<size_t>(width_) * sizeof(T));
    }
    transposed_ = flag;
}

template <typename T>
void MatrixT<T>::transpose(bool copy) {
    if (static_cast<uint64_t>(height_) * width_ == 0 || data_ == nullptr) return;
    if (!copy) {
        // Just the flag changes. Products honour it, but getRow, getHeight and the element-wise
        // methods go on using the stored layout.
        transposed_ = !transposed_;
        return;
    }
    transpose(*this, true);
}

template <typename T>
void MatrixT<T>::elem_mul(const MatrixT& m, float alpha, float beta) {
    if (height_ != m.height_ || width_ != m.width_) LOG_INTERNAL_ERROR(" ");
    if constexpr (is_float<T>) {
        c_mul_elem(min_u(height_, m.height_), min_u(width_, m.width_), alpha, data_, leadingW_, m.data_, m.leadingW_,
                   beta, data_, leadingW_);
    }
}

template <typename T>
void MatrixT<T>::elemMul(const MatrixT& a, const MatrixT& b, float alpha, float beta) {
    if (a.height_ != b.height_ || a.width_ != b.width_ || height_ != a.height_ || width_ != a.width_)
        LOG_INTERNAL_ERROR(" ");
    if constexpr (is_float<T>) {
        unsigned rows = min_u(height_, min_u(a.height_, b.height_));
        unsigned cols = min_u(width_, min_u(a.width_, b.width_));
        c_mul_elem(rows, cols, alpha, a.data_, a.leadingW_, b.data_, b.leadingW_, beta, data_, leadingW_);
    }
}

// Multiplies by a diagonal matrix kept as a single row, so d needs one entry per column.
// BatNormalLayer uses this to scale each column by its gamma.
template <typename T>
void MatrixT<T>::mulDiagMat(const MatrixT& a, const MatrixT& d, float alpha, float beta) {
    if (height_ != a.height_ || width_ != a.width_) LOG_INTERNAL_ERROR(" ");
    if (d.height_ != 1 || d.width_ != width_) LOG_INTERNAL_ERROR(" ");
    if constexpr (is_float<T>) {
        if (d.height_ == 0) return;
        unsigned cols = min_u(width_, min_u(a.width_, d.width_));
        c_mul_diagMat(min_u(height_, a.height_), cols, alpha, a.data_, a.leadingW_, d.data_, beta, data_, leadingW_);
    }
}

// ---- products -------------------------------------------------------------------------

namespace {

// The operand letters and sizes as the kernels expect them: M rows and N columns of the result,
// and K, the dimension over which the products are summed.
struct ProductShape {
    char ta, tb;
    unsigned M, N, K;
};

// Resolves the operand letters and checks the sizes; the sizes returned stay inside every
// operand, whatever the disagreement.
template <typename TT, typename TA, typename TB>
ProductShape resolve_product(const MatrixT<TT>& target, const MatrixT<TA>& A, const MatrixT<TB>& B) {
    if (target.isTransposed()) LOG_INTERNAL_ERROR("Not supported");
    ProductShape s{};
    s.ta = A.isTransposed() ? 'T' : 'N';
    // A transposed operand swaps the roles of its stored sizes. A plain 4 x 10 and a transposed 16
    // x 10 give M = 4, K = 10 and N = 16, so the target must be 4 x 16.
    unsigned M = A.isTransposed() ? A.getWidth() : A.getHeight();
    unsigned K = A.isTransposed() ? A.getHeight() : A.getWidth();
    s.tb = B.isTransposed() ? 'T' : 'N';
    unsigned K2 = B.isTransposed() ? B.getWidth() : B.getHeight();
    unsigned N = B.isTransposed() ? B.getHeight() : B.getWidth();
    if (K != K2) LOG_INTERNAL_ERROR(" ");
    if (M != target.getHeight()) LOG_INTERNAL_ERROR(" ");
    if (N != target.getWidth()) LOG_INTERNAL_ERROR(" ");
    s.M = min_u(M, target.getHeight());
    s.N = min_u(N, target.getWidth());
    s.K = min_u(K, K2);
    return s;
}

}  // namespace

template <typename T>
void MatrixT<T>::mul(const MatrixT<float>& A, const MatrixT<float>& B, float alpha, float beta,
                     const OperandFacts* bFacts) {
    if constexpr (is_float<T>) {
        ProductShape s = resolve_product(*this, A, B);
        c_sgemm_f_f(s.ta, s.tb, s.M, s.N, s.K, alpha, A.getData(), A.getLeadingW(), B.getData(), B.getLeadingW(),
                    beta, data_, leadingW_, bFacts);
    } else {
        NOT_IMPLEMENTED();
    }
}

template <typename T>
void MatrixT<T>::mul(const MatrixT<unsigned char>& A, const MatrixT<signed char>& B, float alpha, float beta) {
    // The left operand is unsigned already, so no shift and no compensation are needed here.
    if constexpr (is_int<T>) {
        ProductShape s = resolve_product(*this, A, B);
        c_chgemm_u_c(s.ta, s.tb, s.M, s.N, s.K, alpha, A.getData(), A.getLeadingW(), B.getData(), B.getLeadingW(),
                     beta, data_, leadingW_);
    } else {
        NOT_IMPLEMENTED();
    }
}

template <typename T>
void MatrixT<T>::mul(const MatrixT<signed char>& A, const MatrixT<signed char>& B, float alpha, float beta) {
    if constexpr (is_int<T>) {
        ProductShape s = resolve_product(*this, A, B);
        // The shift is made only when the weights are transposed, the input is not, and initCbias
        // has been run. In the other cases the kernel gets the signed input as it is.
        if (s.tb == 'N' || B.getCbias() == nullptr || s.ta != 'N') {
            c_chgemm_c_c(s.ta, s.tb, s.M, s.N, s.K, alpha, A.getData(), A.getLeadingW(), B.getData(),
                         B.getLeadingW(), beta, data_, leadingW_);
            return;
        }
        // The kernel reads A unsigned here: give it A + 128 in a scratch copy, so that the
        // caller's A keeps its values, and take 128 x the weight sums off afterwards.
        thread_local std::vector<signed char> shifted;
        size_t bytes = static_cast<size_t>(s.M) * A.getLeadingW();
        if (shifted.size() < bytes) shifted.resize(bytes);
        for (unsigned i = 0; i < s.M; ++i) {
            const signed char* src = A.getRow(i);
            signed char* dst = shifted.data() + static_cast<size_t>(i) * A.getLeadingW();
            // The addition wraps modulo 256, so -128 becomes 0, -3 becomes 125 and 127 becomes
            // 255, stored in a signed byte with the same bits.
            for (unsigned k = 0; k < A.getWidth(); ++k)
                dst[k] = static_cast<signed char>(static_cast<unsigned char>(src[k]) + 128u);
        }
        c_chgemm_c_c(s.ta, 'T', s.M, s.N, s.K, alpha, shifted.data(), A.getLeadingW(), B.getData(), B.getLeadingW(),
                     beta, data_, leadingW_);
        if (shifted.capacity() > (256u << 10)) std::vector<signed char>().swap(shifted);  // keep a small copy only
        // Undoes the shift. Input -3 and weight 2 give 125 * 2 = 250, and the compensation of -256
        // brings back -6. It is added unscaled, so it matches the product at alpha 1, and its
        // padded length should equal the target's leadingW_.
        addCbias(B.getCbias(), round_up(B.getHeight(), 32));
    } else {
        NOT_IMPLEMENTED();
    }
}

namespace {

// Checks the sparse operand completely before the kernel uses its indices for addressing. On a bad
// index the function returns before the product, so the target keeps its old values.
template <typename TS>
void sparse_product(MatrixT<int>& target, SparseMatrix<TS>& A, const MatrixT<signed char>& B, float alpha,
                    float beta) {
    if (A.get_type() != CSR) LOG_INTERNAL_ERROR("CSC not supported");
    char tb = B.isTransposed() ? 'T' : 'N';
    unsigned N = B.isTransposed() ? B.getHeight() : B.getWidth();
    if (N != target.getWidth()) LOG_INTERNAL_ERROR(" ");
    N = min_u(N, target.getWidth());
    // Every row of A and every column index it holds must have a place in the operands.
    unsigned K = B.isTransposed() ? B.getWidth() : B.getHeight();
    // There is one start index per sparse row, so their number must not exceed the rows of the
    // target.
    unsigned rows = A.get_start_index_num();
    if (rows > target.getHeight() || A.get_data_num() > A.get_size()) {
        LOG_INTERNAL_ERROR(" ");
        return;
    }
    for (unsigned p = 0; p < A.get_data_num(); ++p) {
        // A column index selects a line of B along the summed dimension, so it has to be below K.
        if (A.get_data_index()[p] >= K) {
            LOG_INTERNAL_ERROR(" ");
            return;
        }
    }
    for (unsigned r = 0; r < rows; ++r) {
        // A start equal to the number of values is valid: it belongs to an empty row at the end.
        if (A.get_start_index()[r] > A.get_data_num()) {
            LOG_INTERNAL_ERROR(" ");
            return;
        }
    }
    if constexpr (std::is_same<TS, signed char>::value) {
        c_chgemm_c_c(A.get_type(), tb, target.getHeight(), N, alpha, A.get_data(), A.get_data_index(),
                     A.get_data_num(), A.get_start_index(), rows, B.getData(), B.getLeadingW(), beta,
                     target.getData(), target.getLeadingW());
    } else {
        c_chgemm_u_c(A.get_type(), tb, target.getHeight(), N, alpha, A.get_data(), A.get_data_index(),
                     A.get_data_num(), A.get_start_index(), rows, B.getData(), B.getLeadingW(), beta,
                     target.getData(), target.getLeadingW());
    }
}

}  // namespace

template <typename T>
void MatrixT<T>::mul(SparseMatrix<signed char>& A, const MatrixT<signed char>& B, float alpha, float beta) {
    if constexpr (is_int<T>) {
        sparse_product(*this, A, B, alpha, beta);
    } else {
        NOT_IMPLEMENTED();
    }
}

template <typename T>
void MatrixT<T>::mul(SparseMatrix<unsigned char>& A, const MatrixT<signed char>& B, float alpha, float beta) {
    if constexpr (is_int<T>) {
        sparse_product(*this, A, B, alpha, beta);
    } else {
        NOT_IMPLEMENTED();
    }
}

template <typename T>
void MatrixT<T>::mul(SparseMatrix<float>& /*A*/, const MatrixT<float>& /*B*/, float /*alpha*/, float /*beta*/) {
    LOG_INTERNAL_ERROR("not implemented");
}

// ---- additions and element-wise functions ---------------------------------------------

template <typename T>
void MatrixT<T>::add(const MatrixT& A, const MatrixT& B, float alpha, float beta) {
    if constexpr (is_float<T>) {
        unsigned rows = min_u(height_, A.height_);
        // A one-row B is applied to every row, which is how biases are added; it therefore needs
        // no row step. This also holds for a matrix that happens to have a single row.
        if (B.height_ == 1) {
            if (B.width_ != width_) LOG_INTERNAL_ERROR(" ");
            unsigned cols = min_u(width_, min_u(B.width_, A.width_));
            c_mv_add(A.data_, A.leadingW_, B.data_, data_, leadingW_, rows, cols, alpha, beta);
        } else {
            if (B.height_ != height_) LOG_INTERNAL_ERROR(" ");
            if (B.width_ != width_) LOG_INTERNAL_ERROR(" ");
            rows = min_u(rows, B.height_);
            unsigned cols = min_u(width_, min_u(B.width_, A.width_));
            c_mm_add(A.data_, A.leadingW_, B.data_, B.leadingW_, data_, leadingW_, rows, cols, alpha, beta);
        }
    } else {
        NOT_IMPLEMENTED();
    }
}

template <typename T>
void MatrixT<T>::add(const MatrixT& A, float alpha, float beta) {
    if constexpr (is_float<T>) {
        // This matrix is the first operand, so alpha weighs what it already holds and beta the
        // matrix being added. Alpha 0 replaces the old contents and alpha 1 accumulates, as the
        // layers do with their inputs.
        add(*this, A, alpha, beta);
    } else {
        NOT_IMPLEMENTED();
    }
}

template <typename T>
void MatrixT<T>::addBias(const MatrixT& bias, float alpha, float beta) {
    if (width_ != bias.width_) LOG_INTERNAL_ERROR(" ");
    // The factors change places: in addBias alpha belongs to the bias and beta to the present
    // values, the reverse of add.
    add(bias, beta, alpha);
}

template <typename T>
void MatrixT<T>::addBias(const MatrixT& in, const MatrixT& bias, float alpha, float beta) {
    if (width_ != bias.width_) LOG_INTERNAL_ERROR(" ");
    add(in, bias, beta, alpha);
}

template <typename T>
void MatrixT<T>::subBias(const MatrixT& bias) {
    if (width_ != bias.width_) LOG_INTERNAL_ERROR(" ");
    add(bias, 1.0f, -1.0f);
}

namespace {

// Logs differing sizes and returns the overlap. The result is always true, so callers carry on
// with rows and cols and do not need to test it.
template <typename T>
bool check_same_size(const MatrixT<T>& target, const MatrixT<T>& A, unsigned& rows, unsigned& cols) {
    if (A.getHeight() != target.getHeight()) LOG_INTERNAL_ERROR(" ");
    if (A.getWidth() != target.getWidth()) LOG_INTERNAL_ERROR(" ");
    rows = min_u(target.getHeight(), A.getHeight());
    cols = min_u(target.getWidth(), A.getWidth());
    return true;
}

}  // namespace

// Generates a method that sends the overlap of A and this matrix through a kernel. Both row steps
// are passed on, so the two may be padded differently.
#define ZL_SN_ELEMENTWISE(NAME, KERNEL)                                                     \
    template <typename T>                                                                   \
    void MatrixT<T>::NAME(const MatrixT& A) {                                               \
        if constexpr (is_float<T>) {                                                        \
            unsigned rows = 0, cols = 0;                                                    \
            check_same_size(*this, A, rows, cols);                                          \
            KERNEL(A.data_, A.leadingW_, data_, leadingW_, rows, cols);                     \
        } else {                                                                            \
            NOT_IMPLEMENTED();                                                              \
        }                                                                                   \
    }

ZL_SN_ELEMENTWISE(sigmoid, c_sigmoid)
ZL_SN_ELEMENTWISE(tanh, c_tanh)
ZL_SN_ELEMENTWISE(log, c_log)
ZL_SN_ELEMENTWISE(square, c_squre)
ZL_SN_ELEMENTWISE(invSqrt, c_invSqrt)
#undef ZL_SN_ELEMENTWISE

template <typename T>
void MatrixT<T>::softMax(const MatrixT& A) {
    if constexpr (is_float<T>) {
        c_softmax(A.data_, A.leadingW_, data_, leadingW_, min_u(height_, A.height_), min_u(width_, A.width_));
    } else {
        NOT_IMPLEMENTED();
    }
}

template <typename T>
void MatrixT<T>::relu(const MatrixT& A, float slope) {
    if constexpr (is_float<T>) {
        unsigned rows = 0, cols = 0;
        check_same_size(*this, A, rows, cols);
        for (unsigned i = 0; i < rows; ++i) {
            const float* a = A.getRow(i);
            float* y = getRow(i);
            // A slope of 0 gives the plain form; with 0.1, an input of -2 gives -0.2. A NaN takes
            // the second branch and remains NaN.
            for (unsigned j = 0; j < cols; ++j) y[j] = a[j] > 0 ? a[j] : a[j] * slope;
        }
    } else {
        NOT_IMPLEMENTED();
    }
}

template <typename T>
void MatrixT<T>::collectBias(const MatrixT& A, float alpha, float beta) {
    if constexpr (is_float<T>) {
        if (height_ != 1) LOG_INTERNAL_ERROR(" ");
        if (A.width_ != width_) LOG_INTERNAL_ERROR(" ");
        if (height_ == 0 || data_ == nullptr) return;
        c_collect(A.data_, A.leadingW_, data_, 0, A.height_, min_u(width_, A.width_), alpha, beta);
    } else {
        NOT_IMPLEMENTED();
    }
}

// ---- conversions -----------------------------------------------------------------------

template <typename T>
void MatrixT<T>::trans2Float(MatrixT<float>& out, const float* rowScale, const float* colScale, float alpha,
                             float beta) const {
    if constexpr (is_int<T>) {
        // Without an explicit array the matrix's own scales serve as column scales, so they need
        // one entry per column.
        if (colScale == nullptr) colScale = scale_;
        if (colScale == nullptr) {
            LOG_INTERNAL_ERROR(" ");
            return;  // no scales to apply: the output stays as it was
        }
        if (out.getWidth() != width_) LOG_INTERNAL_ERROR(" parameters error");
        if (out.getHeight() != height_) LOG_INTERNAL_ERROR(" parameters error");
        unsigned rows = min_u(height_, out.getHeight());
        unsigned cols = min_u(width_, out.getWidth());
        for (unsigned i = 0; i < rows; ++i) {
            const int* a = getRow(i);
            float* o = out.getRow(i);
            // An integer row may share its memory with the float row it becomes. The old cell then
            // holds integer bits and not a float, so the beta term has to be left out.
            const bool shared = static_cast<const void*>(a) == static_cast<const void*>(o);
            float r = rowScale != nullptr ? rowScale[i] : 1.0f;
            for (unsigned j = 0; j < cols; ++j) {
                // The factors are multiplied in turn: 100 with alpha 0.5, column scale 0.02 and
                // row scale 2 gives 50, then 1, then 2.
                float v = static_cast<float>(a[j]);
                float y = v * alpha;
                y = y * colScale[j];
                y = y * r;
                if (shared) {
                    o[j] = y;
                } else {
                    float p = beta * o[j];
                    o[j] = y + p;
                }
            }
        }
    } else if constexpr (is_u8<T>) {
        if (out.getWidth() != width_) LOG_INTERNAL_ERROR(" parameters error");
        if (out.getHeight() != height_) LOG_INTERNAL_ERROR(" parameters error");
        unsigned rows = min_u(height_, out.getHeight());
        unsigned cols = min_u(width_, out.getWidth());
        for (unsigned i = 0; i < rows; ++i) {
            const unsigned char* a = getRow(i);
            float* o = out.getRow(i);
            for (unsigned j = 0; j < cols; ++j) {
                float p = beta * o[j];
                // Undoes the byte coding of trans2UChar, where 255 stands for 1.0; a byte of 51
                // gives 0.2 at alpha 1. The row and column scales play no part for bytes.
                o[j] = static_cast<float>(static_cast<double>(p) + (a[j] / 255.0) * static_cast<double>(alpha));
            }
        }
    } else {
        (void)out;
        (void)rowScale;
        (void)colScale;
        (void)alpha;
        (void)beta;
        NOT_IMPLEMENTED();
    }
}

template <typename T>
void MatrixT<T>::trans2CharRow(MatrixT<signed char>& out) const {
    if constexpr (is_float<T>) {
        out.resize(height_, width_, strideH_, strideW_);
        // Must follow the resize, which frees the scales when the new size comes to zero.
        prepare_scales(out.scale_, out.scaleSize_, height_, strideW_);
        for (unsigned i = 0; i < height_; ++i) {
            float m = 0.0f;
            const float* row = width_ != 0 ? getRow(i) : nullptr;
            for (unsigned j = 0; j < width_; ++j) {
                float a = std::fabs(row[j]);
                if (a > m) m = a;
            }
            // Maps the largest magnitude of the row to 127. A maximum of 2.54 gives q = 50, so 1.0
            // is coded near 50, and the stored scale 1 / q = 0.02 leads back to 1.0. An all-zero
            // row makes q infinite and its scale 0.
            float q = 127.0f / m;
            if (out.isInit()) {
                signed char* o = out.getRow(i);
                for (unsigned j = 0; j < width_; ++j) o[j] = quantise_s8(row[j], m, q);
            }
            if (out.scale_ != nullptr) out.scale_[i] = 1.0f / q;
        }
        out.scaleSize_ = out.scale_ != nullptr ? height_ : 0;
    } else {
        (void)out;
        NOT_IMPLEMENTED();
    }
}

template <typename T>
void MatrixT<T>::trans2CharCol(MatrixT<signed char>& out) const {
    if constexpr (is_float<T>) {
        out.resize(height_, width_, strideH_, strideW_);
        prepare_scales(out.scale_, out.scaleSize_, width_, strideW_);
        // Works like the row form but finds one maximum per column, so a column of small values
        // keeps its resolution beside a column of large ones. It ends with width_ scales, not
        // height_.
        for (unsigned j = 0; j < width_; ++j) {
            float m = 0.0f;
            for (unsigned i = 0; i < height_; ++i) {
                float a = std::fabs(getRow(i)[j]);
                if (a > m) m = a;
            }
            float q = 127.0f / m;
            if (out.isInit()) {
                for (unsigned i = 0; i < height_; ++i) out.getRow(i)[j] = quantise_s8(getRow(i)[j], m, q);
            }
            if (out.scale_ != nullptr) out.scale_[j] = 1.0f / q;
        }
        out.scaleSize_ = out.scale_ != nullptr ? width_ : 0;
    } else {
        (void)out;
        NOT_IMPLEMENTED();
    }
}

template <typename T>
void MatrixT<T>::trans2UChar(MatrixT<unsigned char>& out) const {
    if constexpr (is_float<T>) {
        // out is not resized here, so the caller has to give it the right shape; cells beyond the
        // overlap are left alone.
        prepare_scales(out.scale_, out.scaleSize_, height_, strideW_);
        unsigned rows = min_u(height_, out.getHeight());
        unsigned cols = min_u(width_, out.getWidth());
        for (unsigned i = 0; i < rows; ++i) {
            const float* row = getRow(i);
            unsigned char* o = out.getRow(i);
            for (unsigned j = 0; j < cols; ++j) {
                // 255 x rounded half up on [0, 1]; beyond it the form saturates (a wrap would
                // read 1.5 as 0.498), and below it, like a NaN, it gives 0.
                float p = row[j] * 255.0f;
                double d = static_cast<double>(p) + 0.5;
                o[j] = d >= 255.0 ? 255 : d > 0.0 ? static_cast<unsigned char>(d) : 0;
            }
        }
        if (out.scale_ != nullptr) {
            // The coding has a fixed factor, so every row gets the same scale; one per row is
            // stored to match the layout trans2CharRow produces.
            for (unsigned i = 0; i < height_; ++i) out.scale_[i] = 1.0f / 255.0f;
            out.scaleSize_ = height_;
        }
    } else {
        (void)out;
        NOT_IMPLEMENTED();
    }
}

template <typename T>
void MatrixT<T>::offset2Uchar(int offset) {
    if constexpr (is_s8<T> || is_u8<T>) {
        // Shifts the bytes in place modulo 256. An offset of 128 turns a signed -3 into the bits
        // of 125, and a second call with 128 restores it.
        for (unsigned i = 0; i < height_; ++i) {
            T* row = getRow(i);
            for (unsigned j = 0; j < width_; ++j)
                row[j] = static_cast<T>(static_cast<unsigned char>(static_cast<unsigned char>(row[j]) + offset));
        }
    } else {
        (void)offset;
    }
}

// ---- patches, pooling and utilities -----------------------------------------------------

template <typename T>
void MatrixT<T>::expandFeat(const MatrixT& src, int F, int D, int /*unused*/, int S, CpuVector<int>& starts,
                            CpuVector<int>& ends) {
    if constexpr (is_float<T>) {
        if (F <= 0 || D <= 0 || S <= 0) return;
        // A source row is read as Q blocks of F values. Each output row is one filter position,
        // and column t * Q + u * D + v takes value l + t of block u * D + v. With F = 40, Q = 33
        // and D = 3, position l = 5 with t = 2, u = 1, v = 0 copies source column 127 to column
        // 69.
        const int Q = static_cast<int>(src.width_) / F;
        const int P = Q / D;
        const int groups = static_cast<int>(starts.getSize());
        if (P <= 0 || groups <= 0 || ends.getSize() < starts.getSize()) return;
        const long long H = src.height_;
        const long long rows = height_;
        // Steps whose every column lies past the output are skipped, as are rows past its end:
        // a damaged model must not make the walk run through ranges nothing is written for.
        const int steps = static_cast<int>(std::min<long long>(S, (static_cast<long long>(width_) + Q - 1) / Q));
        long long base = 0;
        for (int g = 0; g < groups && base < rows; ++g) {
            const int st = starts.getValue(g);
            const int en = ends.getValue(g);
            // The end is inclusive, so 0 to 9 makes 10 positions. An empty or reversed range
            // writes nothing and takes up no output rows.
            const long long L = static_cast<long long>(en) - st + 1;
            if (L <= 0) continue;
            for (long long k = 0; k < H; ++k) {
                const long long first = base + k * L;
                if (first >= rows) break;
                // Cuts the range so that the last row written is still inside the output.
                const long long last = std::min<long long>(en, st + (rows - 1 - first));
                for (long long l = st; l <= last; ++l) {
                    long long R = first + (l - st);
                    float* out = getRow(static_cast<unsigned>(R));
                    const float* in = src.getRow(static_cast<unsigned>(k));
                    for (int t = 0; t < steps; ++t)
                        for (int u = 0; u < P; ++u)
                            for (int v = 0; v < D; ++v) {
                                long long col = static_cast<long long>(t) * Q + u * D + v;
                                long long scol = l + t + static_cast<long long>(F) * (u * D + v);
                                // Columns that fall outside either matrix are skipped and not set
                                // to 0, so the caller clears the output first, as ConvLayer does.
                                if (col >= width_ || scol < 0 || scol >= src.width_) continue;
                                out[col] = in[scol];
                            }
                }
            }
            // Compared in floating point because L * H may exceed 64 bits for extreme ranges. Once
            // the output is full the walk ends before that product is formed.
            if (static_cast<double>(L) * static_cast<double>(H) >= static_cast<double>(rows - base)) break;
            base += L * H;
        }
    } else {
        (void)src;
        (void)F;
        (void)D;
        (void)S;
        (void)starts;
        (void)ends;
        NOT_IMPLEMENTED();
    }
}

template <typename T>
void MatrixT<T>::maxPooling(const MatrixT& src, const CpuVector<int>& windows, int /*unused*/, int pool,
                            CpuVector<int>& index) {
    if constexpr (is_float<T>) {
        if (static_cast<uint64_t>(index.getSize()) != static_cast<uint64_t>(height_) * width_) LOG_INTERNAL_ERROR(" ");
        if (pool <= 0 || src.width_ == 0) return;
        // Each source column, one per filter, yields Q neighbouring output columns, so c / Q is
        // the filter and c % Q the window, counted across all groups.
        const unsigned Q = width_ / src.width_;
        if (Q == 0) return;
        const long long H = height_;
        for (unsigned i = 0; i < height_; ++i) {
            for (unsigned c = 0; c < width_; ++c) {
                long long p = c % Q;
                unsigned f = c / Q;
                long long o = 0;
                for (unsigned g = 0; g < windows.getSize(); ++g) {
                    long long L = windows.getValue(g);
                    // Walks the groups until the window falls inside one; a remainder smaller than
                    // pool is ignored. With sizes 10 and 6, pool 2 and two input rows, window 6
                    // passes the 5 of group 0 and becomes window 1 of group 1. For i = 1 it starts
                    // at row 20 + 6 + 2 = 28.
                    long long n = L / pool;
                    if (p < n) {
                        long long b = o + static_cast<long long>(i) * L + p * pool;
                        // A window that would leave the source is abandoned, and its output cell
                        // keeps the value it had.
                        if (b < 0 || b + pool > src.height_ || f >= src.width_) break;
                        float best = src.getRow(static_cast<unsigned>(b))[f];
                        for (long long r = b + 1; r < b + pool; ++r) {
                            float v = src.getRow(static_cast<unsigned>(r))[f];
                            if (v > best) best = v;
                        }
                        getRow(i)[c] = best;
                        break;
                    }
                    p -= n;
                    o += L * H;
                }
            }
        }
    } else {
        (void)src;
        (void)windows;
        (void)pool;
        (void)index;
        NOT_IMPLEMENTED();
    }
}

template <typename T>
float MatrixT<T>::calLikelyHood(CpuVector<int> labels) {
    if constexpr (is_float<T>) {
        float sum = 0.0f;
        for (unsigned i = 0; i < labels.getSize() && i < height_; ++i) {
            int label = labels.getData()[i];
            // Adds the cell that the label picks in each row; rows with a label outside the width
            // contribute nothing.
            if (label >= 0 && static_cast<unsigned>(label) < width_) sum = sum + getRow(i)[label];
        }
        return sum;
    } else {
        (void)labels;
        NOT_IMPLEMENTED();
        return 0;
    }
}

template <typename T>
int MatrixT<T>::calFrameAccu(CpuVector<int> labels) {
    if constexpr (is_float<T>) {
        int count = 0;
        for (unsigned i = 0; i < height_ && i < labels.getSize(); ++i) {
            const float* row = getRow(i);
            unsigned best = 0;
            for (unsigned j = 1; j < width_; ++j) {
                // The strict comparison lets the lowest column win a tie. The method returns the
                // number of rows whose best column equals the label, not a ratio.
                if (row[j] > row[best]) best = j;
            }
            if (static_cast<int>(best) == labels.getData()[i]) ++count;
        }
        return count;
    } else {
        (void)labels;
        NOT_IMPLEMENTED();
        return 0;
    }
}

// Reorders the bytes into strips of 8 columns, each strip storing its rows one after another. With
// 4 rows and a leadingW_ of 32, the cell at row 2, column 8 moves from offset 72 to 32 + 16 = 48.
// Afterwards getRow no longer yields a logical row, so this belongs last.
template <typename T>
void MatrixT<T>::div_4x8() {
    if constexpr (is_s8<T>) {
        if (data_ == nullptr || leadingW_ % 8 != 0) return;
        MatrixT<signed char> tmp;
        tmp.resize(height_, width_, strideH_, strideW_);
        if (tmp.data_ == nullptr) return;
        signed char* dst = tmp.data_;
        for (unsigned off = 0; off < leadingW_; off += 8) {
            for (unsigned i = 0; i < height_; ++i) {
                std::memcpy(dst, getRow(i) + off, 8);
                dst += 8;
            }
            // Steps over the padding rows, so that each strip takes leadingH_ * 8 bytes; they stay
            // zero from the resize of tmp.
            dst += static_cast<size_t>(leadingH_ - height_) * 8;
        }
        std::memcpy(data_, tmp.data_, static_cast<size_t>(leadingW_) * leadingH_);
    }
}

template <typename T>
void MatrixT<T>::print(const char* name, int index) const {
    char path[256];
    // A negative index leaves the number out of the name. An existing file of that name is
    // overwritten.
    int n = index < 0 ? std::snprintf(path, sizeof path, "%s.out", name)
                      : std::snprintf(path, sizeof path, "%s_%d.out", name, index);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return;  // a cut name would name another file
    FILE* fp = std::fopen(path, "wt");
    if (fp == nullptr) return;
    for (unsigned i = 0; i < height_; ++i) {
        const T* row = getRow(i);
        for (unsigned j = 0; j < width_; ++j) {
            if constexpr (is_float<T>) {
                std::fprintf(fp, "%.8f ", static_cast<double>(row[j]));
            } else if constexpr (is_u8<T>) {
                std::fprintf(fp, "%u ", static_cast<unsigned>(row[j]));
            } else {
                std::fprintf(fp, "%d ", static_cast<int>(row[j]));
            }
        }
        std::fputc('\n', fp);
    }
    std::fclose(fp);
}

// The template bodies are defined here and not in the header, so these instantiations provide the
// code for other source files. A further element type needs its own line.
template class MatrixT<float>;
template class MatrixT<int>;
template class MatrixT<signed char>;
template class MatrixT<unsigned char>;

}  // namespace SPEECH
