/*
 * Holds vocoder samples in vectors with an optional imaginary part and in row-addressed matrices,
 * all taken from the memory pools behind g_mem_stack_handle. Allocation failure is never thrown: a
 * vector falls back to length 0, a matrix keeps a null data pointer, and the other methods test
 * for these states. Appending builds a new buffer and swaps it in at the end, so pointers into the
 * old data become invalid. The global handle has to be usable before the first object is made and
 * until the last one is destroyed.
 */
#include "vector_class.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Initial imaginary values smaller than this in size are stored as exact zero.
constexpr float kZeroMagnitude = 1e-9f;

mem_stack_type pool(int mem_type) { return static_cast<mem_stack_type>(mem_type); }

// Null for a count of zero or less and for one whose byte size would overflow.
Vocoder_Data_Type* request(long count, int mem_type) {
    if (count <= 0) return nullptr;
    if (static_cast<unsigned long>(count) > SIZE_MAX / sizeof(Vocoder_Data_Type)) return nullptr;
    return static_cast<Vocoder_Data_Type*>(
        mem_stack_request_buf(static_cast<unsigned long>(count) * sizeof(Vocoder_Data_Type), pool(mem_type),
                              g_mem_stack_handle));
}

void release(void* buf, int mem_type) {
    if (buf) mem_stack_release_buf(buf, 0, pool(mem_type), g_mem_stack_handle);
}

int clamp_length(long l) {
    if (l <= 0) return 0;
    return l > INT32_MAX ? INT32_MAX : static_cast<int>(l);
}

}  // namespace

// For constructors only, as it overwrites the pointers without releasing them. _mem_type is kept
// because the buffers must go back to the pool they came from.
void DVectorClass::init(long l, int mem_type) {
    _mem_type = mem_type;
    _imag = nullptr;
    _length = clamp_length(l);
    _data = request(_length, mem_type);
    // Keeps the rule that a positive length means real data exists, so the loops and copies
    // elsewhere need no null test.
    if (!_data) _length = 0;
}

DVectorClass::DVectorClass(long l) { init(l, MEM_COMMON); }

DVectorClass::DVectorClass(long l, Vocoder_Data_Type d) {
    init(l, MEM_COMMON);
    for (int i = 0; i < _length; ++i) _data[i] = d;
}

DVectorClass::DVectorClass(long l, Vocoder_Data_Type d, int n_mem_type) {
    init(l, n_mem_type);
    for (int i = 0; i < _length; ++i) _data[i] = d;
}

// Without dvr the real part is left unfilled. If the imaginary buffer cannot be had, the vector is
// silently real only, so callers that need it must check _imag.
DVectorClass::DVectorClass(long l, Vocoder_Data_Type* dvr, Vocoder_Data_Type* dvi) {
    init(l, MEM_COMMON);
    if (dvr && _length > 0) memcpy(_data, dvr, static_cast<size_t>(_length) * sizeof(Vocoder_Data_Type));
    if (dvi && _length > 0) {
        _imag = request(_length, _mem_type);
        if (_imag) memcpy(_imag, dvi, static_cast<size_t>(_length) * sizeof(Vocoder_Data_Type));
    }
}

DVectorClass::~DVectorClass() {
    release(_data, _mem_type);
    release(_imag, _mem_type);
    _data = nullptr;
    _imag = nullptr;
}

// Being noexcept, a null result makes the new expression skip the constructor and yield null, so
// callers must test the pointer.
void* DVectorClass::operator new(size_t size) noexcept {
    return mem_stack_request_buf(size, MEM_COMMON, g_mem_stack_handle);
}

// This pool holds the object itself; the pool of its samples is chosen separately through the
// constructor.
void* DVectorClass::operator new(size_t size, int n_mem_type) noexcept {
    return mem_stack_request_buf(size, pool(n_mem_type), g_mem_stack_handle);
}

void DVectorClass::operator delete(void* ptr) { release(ptr, MEM_COMMON); }

void DVectorClass::operator delete(void* ptr, int n_mem_type) { release(ptr, n_mem_type); }

void DVectorClass::dvifree() {
    release(_imag, _mem_type);
    _imag = nullptr;
}

// Any earlier imaginary part is dropped first and is gone even if the request fails. The new
// values are not set here, and an empty vector gives false.
bool DVectorClass::dvialloc() {
    dvifree();
    _imag = request(_length, _mem_type);
    return _imag != nullptr;
}

bool DVectorClass::dvialloc(Vocoder_Data_Type d) {
    if (!dvialloc()) return false;
    if (std::fabs(d) < kZeroMagnitude) d = 0.0f;
    for (int i = 0; i < _length; ++i) _imag[i] = d;
    return true;
}

void DVectorClass::set_value(Vocoder_Data_Type d) {
    for (int i = 0; i < _length; ++i) {
        _data[i] = d;
        if (_imag) _imag[i] = d;
    }
}

// The strict comparison keeps the first of equal maxima. An empty vector gives 0 and leaves *index
// untouched.
Vocoder_Data_Type DVectorClass::dvmax(long* index) const {
    if (_length <= 0) return 0.0f;
    long at = 0;
    for (int i = 1; i < _length; ++i)
        if (_data[i] > _data[at]) at = i;
    if (index) *index = at;
    return _data[at];
}

Vocoder_Data_Type DVectorClass::dvmin(long* index) const {
    if (_length <= 0) return 0.0f;
    long at = 0;
    for (int i = 1; i < _length; ++i)
        if (_data[i] < _data[at]) at = i;
    if (index) *index = at;
    return _data[at];
}

// Copies the real part only, and into the common pool whatever pool this vector uses. The caller
// owns the result.
DVectorClass* DVectorClass::copy() const {
    if (_length <= 0) return nullptr;
    DVectorClass* v = new DVectorClass(_length, _data, nullptr);
    // A length that differs means the sample buffer could not be allocated.
    if (v && v->_length != _length) {
        delete v;
        return nullptr;
    }
    return v;
}

void DVectorClass::to_file(FILE* fp) const {
    if (fp && _data && _length > 0) fwrite(_data, sizeof(Vocoder_Data_Type), static_cast<size_t>(_length), fp);
}

// Any failure returns with the vector unchanged and without a signal; the caller can only compare
// lengths. The old buffers are released after both copies, which also makes appending a vector to
// itself work.
void DVectorClass::append(DVectorClass* p) {
    if (!p || p->_length <= 0) return;
    if (static_cast<long>(_length) + p->_length > INT32_MAX) return;
    const int total = _length + p->_length;
    Vocoder_Data_Type* data = request(total, _mem_type);
    if (!data) return;
    Vocoder_Data_Type* imag = nullptr;
    // The imaginary part survives only when both vectors have one; otherwise the result is real
    // only.
    if (_imag && p->_imag) {
        imag = request(total, _mem_type);
        if (!imag) {
            release(data, _mem_type);
            return;
        }
        if (_length > 0) memcpy(imag, _imag, static_cast<size_t>(_length) * sizeof(Vocoder_Data_Type));
        memcpy(imag + _length, p->_imag, static_cast<size_t>(p->_length) * sizeof(Vocoder_Data_Type));
    }
    if (_length > 0) memcpy(data, _data, static_cast<size_t>(_length) * sizeof(Vocoder_Data_Type));
    memcpy(data + _length, p->_data, static_cast<size_t>(p->_length) * sizeof(Vocoder_Data_Type));
    release(_data, _mem_type);
    release(_imag, _mem_type);
    _data = data;
    _imag = imag;
    _length = total;
}

// One block holds the row pointers followed by all elements, so a single release frees the matrix
// and data[0] addresses every element in sequence. For 2 x 3, row 1 starts 3 elements after row 0.
Vocoder_Data_Type** DMatrixClass::malloc_2dim(long row, long col) {
    if (row <= 0 || col <= 0) return nullptr;
    const size_t r = static_cast<size_t>(row), c = static_cast<size_t>(col);
    // Dividing instead of multiplying keeps the check itself from overflowing; r is at least 1
    // here.
    if (c > (SIZE_MAX / sizeof(Vocoder_Data_Type)) / r) return nullptr;
    const size_t elements = r * c * sizeof(Vocoder_Data_Type);
    const size_t pointers = r * sizeof(Vocoder_Data_Type*);
    if (elements > SIZE_MAX - pointers) return nullptr;
    void* buf = mem_stack_request_buf(pointers + elements, MEM_COMMON, g_mem_stack_handle);
    if (!buf) return nullptr;
    auto** rows = static_cast<Vocoder_Data_Type**>(buf);
    auto* first = reinterpret_cast<Vocoder_Data_Type*>(static_cast<char*>(buf) + pointers);
    for (size_t i = 0; i < r; ++i) rows[i] = first + i * c;
    return rows;
}

// Sizes of zero or less become 1. Unlike a vector, the matrix keeps its sizes when allocation
// fails, so _data has to be tested before use.
DMatrixClass::DMatrixClass(long r, long c) {
    _row = r <= 0 ? 1 : clamp_length(r);
    _col = c <= 0 ? 1 : clamp_length(c);
    _data = malloc_2dim(_row, _col);
}

DMatrixClass::~DMatrixClass() {
    release(_data, MEM_COMMON);
    _data = nullptr;
}

void* DMatrixClass::operator new(size_t size) noexcept {
    return mem_stack_request_buf(size, MEM_COMMON, g_mem_stack_handle);
}

void DMatrixClass::operator delete(void* ptr) { release(ptr, MEM_COMMON); }

DMatrixClass* DMatrixClass::copy() const {
    if (_row < 1 || _col < 1 || !_data) return nullptr;
    DMatrixClass* m = new DMatrixClass(_row, _col);
    if (!m) return nullptr;
    if (!m->_data) {
        delete m;
        return nullptr;
    }
    // One copy is enough because the rows lie next to each other.
    memcpy(m->_data[0], _data[0], static_cast<size_t>(_row) * _col * sizeof(Vocoder_Data_Type));
    return m;
}

// Writes bare elements row by row, without sizes, so a reader must know the column count.
void DMatrixClass::to_file(FILE* fp) const {
    if (!fp || !_data || _row <= 0 || _col <= 0) return;
    for (int i = 0; i < _row; ++i) fwrite(_data[i], sizeof(Vocoder_Data_Type), static_cast<size_t>(_col), fp);
}

// Only matrices with equal column counts are joined; otherwise, or without memory, nothing
// changes.
void DMatrixClass::append(DMatrixClass* p) {
    if (!p || !p->_data || !_data || p->_col != _col || p->_row < 1) return;
    if (static_cast<long>(_row) + p->_row > INT32_MAX) return;
    const int rows = _row + p->_row;
    Vocoder_Data_Type** data = malloc_2dim(rows, _col);
    if (!data) return;
    const size_t row_bytes = static_cast<size_t>(_col) * sizeof(Vocoder_Data_Type);
    memcpy(data[0], _data[0], static_cast<size_t>(_row) * row_bytes);
    // data[_row] is the first row after the old ones: with 3 old rows the new ones start at
    // data[3].
    memcpy(data[_row], p->_data[0], static_cast<size_t>(p->_row) * row_bytes);
    release(_data, MEM_COMMON);
    _data = data;
    _row = rows;
}

void DMatrixClass::to_log() {
    if (!_data || _row <= 0 || _col <= 0) return;
    for (int i = 0; i < _row; ++i)
        for (int j = 0; j < _col; ++j) {
            Vocoder_Data_Type& v = _data[i][j];
            // Zero and negative values have no logarithm and become kLogFloor.
            v = v > 0 ? static_cast<Vocoder_Data_Type>(std::log(static_cast<double>(v)))
                      : static_cast<Vocoder_Data_Type>(kLogFloor);
        }
}

void DMatrixClass::to_exp() {
    if (!_data || _row <= 0 || _col <= 0) return;
    for (int i = 0; i < _row; ++i)
        for (int j = 0; j < _col; ++j) {
            Vocoder_Data_Type& v = _data[i][j];
            // Values at or below kLogFloor, which to_log stores for non-positive input, become 0.
            // A negative element therefore returns as 0 after both calls.
            v = v > kLogFloor ? static_cast<Vocoder_Data_Type>(std::exp(static_cast<double>(v))) : 0.0f;
        }
}
