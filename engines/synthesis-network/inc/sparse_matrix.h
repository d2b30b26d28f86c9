/*
 * Stores the non-zero values of a matrix in compressed form, beside the list of triples that a
 * caller can hand in as sparse input. data_ and data_index_ run in parallel, and start_index_
 * divides them into rows for CSR or columns for CSC. For example, a CSR row 0 5 0 7 gives the
 * values 5 and 7 with the column indexes 1 and 3. The build overloads fill these arrays from a
 * dense block, from triples or from another sparse matrix.
 */
#pragma once
// Compressed sparse matrices (row or column form) and the caller's sparse input record.

namespace SPEECH {

enum SparseType : int { CSR = 0, CSC = 1, UNDEFINED = 2 };

typedef struct _fsparse_triple_t {
    int _row_id;
    int _col_id;
    float _value;
} fsparse_triple_t;

typedef struct _fsparse_matrix_t {
    int _height;
    int _width;
    int _val_num;
    fsparse_triple_t* _triples;
} fsparse_matrix_t;

template <typename T>
class SparseMatrix {
public:
    SparseMatrix() { init(); }
    SparseMatrix(SparseType t, unsigned size, unsigned height, unsigned width);
    SparseMatrix(SparseType t, unsigned size, T* values, unsigned height, unsigned width, unsigned stride);
    ~SparseMatrix() { _free(); }
    // Copying is deleted because the arrays are raw pointers that the destructor hands to _free();
    // a member-wise copy would have two objects releasing the same arrays.
    SparseMatrix(const SparseMatrix&) = delete;
    SparseMatrix& operator=(const SparseMatrix&) = delete;

    void init();
    void _free();
    int resize(unsigned size, unsigned height, unsigned width);
    int resize_safe(unsigned size, unsigned height, unsigned width);
    int copy_index(SparseMatrix<float>* src);
    int copy_index(SparseMatrix<signed char>* src);

    // 0 on success, -1 on failure.
    int build(const T* values, unsigned height, unsigned width, unsigned stride);
    int build(SparseType t, const T* values, unsigned height, unsigned width, unsigned stride);
    int build(const _fsparse_matrix_t* m);
    int build(SparseMatrix<float>* src);
    int build(SparseMatrix<signed char>* src);

    SparseType get_type() const { return type_; }
    unsigned get_size() const { return size_; }
    T* get_data() const { return data_; }
    unsigned* get_data_index() const { return data_index_; }
    unsigned* get_start_index() const { return start_index_; }
    unsigned get_data_num() const { return data_num_; }
    unsigned get_start_index_num() const { return start_index_num_; }
    unsigned get_height() const { return height_; }
    unsigned get_width() const { return width_; }
    float* get_scale() const { return scale_; }
    unsigned get_scale_size() const { return scale_size_; }
    // Changes the tag alone and leaves the arrays as they are. On a matrix already built, CSR data
    // relabelled CSC would have its column indexes read as rows.
    void set_type(SparseType t) { type_ = t; }

    SparseType type_;
    unsigned size_;
    T* data_;
    unsigned* data_index_;
    unsigned* start_index_;
    unsigned data_num_;
    unsigned start_index_num_;
    unsigned height_;
    unsigned width_;
    unsigned scale_size_;
    float* scale_;

private:
    template <typename S>
    int copy_index_from(SparseMatrix<S>* src);
    // Room for one more value, doubling the arrays when full; -1 when that fails.
    int grow_for_one();
    // The number of start entries the form needs.
    unsigned start_count(unsigned height, unsigned width) const;
};

// The member bodies are not in this header, so these four element types are instantiated in one
// source file. Another element type needs its own instantiation there, or it fails to link.
extern template class SparseMatrix<float>;
extern template class SparseMatrix<int>;
extern template class SparseMatrix<signed char>;
extern template class SparseMatrix<unsigned char>;

}  // namespace SPEECH
