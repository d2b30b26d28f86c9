#pragma once
// Float vectors and matrices of the acoustic back ends and vocoders. Objects and element
// buffers live in the synthesis engine's memory stack, so per-sentence work memory goes with
// the common pool and vocoder tables with the pool they were built in.
#include <cstddef>
#include <cstdio>

#include "mem_stack.h"

typedef float Vocoder_Data_Type;

class DVectorClass {
public:
    // A buffer the memory stack cannot give leaves the vector empty (length 0, no data):
    // callers that need the elements check `_length` and fail with the memory error.
    explicit DVectorClass(long l);
    DVectorClass(long l, Vocoder_Data_Type d);
    DVectorClass(long l, Vocoder_Data_Type d, int n_mem_type);
    DVectorClass(long l, Vocoder_Data_Type* dvr, Vocoder_Data_Type* dvi);
    ~DVectorClass();
    DVectorClass(const DVectorClass&) = delete;
    DVectorClass& operator=(const DVectorClass&) = delete;

    // Null when the pool is exhausted; the new-expression then runs no constructor.
    static void* operator new(size_t size) noexcept;
    static void* operator new(size_t size, int n_mem_type) noexcept;
    static void operator delete(void* ptr);
    static void operator delete(void* ptr, int n_mem_type);

    void dvifree();
    // A new imaginary part of `_length` elements (not cleared / set to d); false when the pool
    // could not give one (then there is none).
    bool dvialloc();
    bool dvialloc(Vocoder_Data_Type d);
    void set_value(Vocoder_Data_Type d);

    Vocoder_Data_Type dvmax(long* index) const;
    Vocoder_Data_Type dvmin(long* index) const;
    DVectorClass* copy() const;
    void to_file(FILE* fp) const;
    void append(DVectorClass* p);

    int _length;
    Vocoder_Data_Type* _data;
    Vocoder_Data_Type* _imag;
    int _mem_type;

private:
    void init(long l, int mem_type);
};
typedef DVectorClass* DVECTOR;

class DMatrixClass {
public:
    DMatrixClass(long r, long c);
    ~DMatrixClass();
    DMatrixClass(const DMatrixClass&) = delete;
    DMatrixClass& operator=(const DMatrixClass&) = delete;

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* ptr);

    // Row pointers followed by the elements in one common-pool buffer; null when the pool is
    // exhausted (the matrix then has no `_data`).
    static Vocoder_Data_Type** malloc_2dim(long row, long col);

    DMatrixClass* copy() const;
    void to_file(FILE* fp) const;
    void append(DMatrixClass* p);
    void to_log();
    void to_exp();

    int _row;
    int _col;
    Vocoder_Data_Type** _data;
};
typedef DMatrixClass* DMATRIX;

// The log-domain floor: a value at or below it stands for zero energy.
constexpr double kLogFloor = -1e10;
