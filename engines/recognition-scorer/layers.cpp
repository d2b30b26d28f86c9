/*
 * Runs the layers of a scoring network: the data layers turn a raw feature array into their output
 * buffer, and the others read the float view of an input buffer and fill their own. Dense layers
 * go through compute and then activate in place, while the convolution layer cuts its input into
 * patches, multiplies them group by group and max-pools the products. With shared views,
 * quantising an input overwrites its float values, so forward has to run in network order and that
 * input no longer holds floats afterwards. get_result copies finished rows out, and the print
 * methods dump matrices to text files.
 */
#include "layers.h"

#include <algorithm>
#include <cstring>

#include "scorer_log.h"

namespace SCORER_NS {
namespace {

constexpr const char* kFile = "./inc/layer";

void unsupported_mul() { ZL_SCORER_NOTICE(kFile, "forward", "mul type is not supported now"); }

// The bias column of a layer input: the float path of the next layer sets it to 1.0 as well.
void set_bias_column(MatrixT<float>* m) {
    // An empty matrix has width 0, so the column index below would wrap around without this test.
    if (!m->isInit()) return;
    for (unsigned r = 0; r < m->getHeight(); ++r) m->setElement(1.0f, r, m->getWidth() - 1);
}

// Gives a bus its typed matrix: separate storage when not shared, otherwise a header laid over the
// float buffer with the same shape and padding. No view element is wider than a float, so the
// overlay always fits. Element n of a byte view lies at byte n and float n at byte 4n, so a
// conversion to bytes that runs upward overwrites only floats it has already read.
template <class T>
MatrixT<T>* make_view(MatrixT<float>* base, bool shared, unsigned rows, unsigned cols) {
    if (!shared) return new MatrixT<T>(rows, cols, 8, SCORER_COLUMN_MULTIPLE);
    return new MatrixT<T>(reinterpret_cast<T*>(base->getData()), base->getHeight(), base->getWidth(), 8,
                          SCORER_COLUMN_MULTIPLE, false);
}

template <class T>
void drop_view(MatrixT<T>*& m, bool shared) {
    if (!m) return;
    // Without clear the matrix destructor would free the float buffer a second time.
    if (shared) m->clear();  // the buffer is the float view's
    delete m;
    m = nullptr;
}

// Codes outside the table, such as the -1 of an unset index, print as "undef" instead of reading
// past its end.
const char* name_of(const char* const* table, int n, int code) { return code >= 0 && code < n ? table[code] : "undef"; }

}  // namespace

data_bus::data_bus(int idx, bool share, unsigned rows, unsigned cols) : index(idx), shared(share) {
    as_float = new MatrixT<float>(rows, cols, 8, SCORER_COLUMN_MULTIPLE);
    as_int = make_view<int>(as_float, shared, rows, cols);
    as_int8 = make_view<signed char>(as_float, shared, rows, cols);
    as_uint8 = make_view<unsigned char>(as_float, shared, rows, cols);
}

// The float matrix may go first although shared views still point into it, because dropping a view
// only forgets the pointer and never touches the elements. Each pointer ends up null, so the
// destructor can run this again after an explicit call.
void data_bus::free_() {
    delete as_float;
    as_float = nullptr;
    drop_view(as_int, shared);
    drop_view(as_int8, shared);
    drop_view(as_uint8, shared);
}

// Works in place when in and out are the same matrix, which is how the layers here call it. An
// unsupported type gives a notice and leaves out unchanged.
void activate(act_t type, MatrixT<float>* in, MatrixT<float>* out) {
    if (type == ACT_SOFTMAX) {
        out->softMax(*in);
    } else if (type == ACT_LINEAR) {
        // Comparing the buffers rather than the matrix objects also catches two headers over one
        // storage, where linear has nothing to do.
        if (in->getData() != out->getData()) out->copyFrom(*in);
    } else if (type == ACT_SIGMOID) {
        out->sigmoid(*in);
    } else {
        ZL_SCORER_NOTICE(kFile, "activate", "act type is not supported now");
    }
}

int layer::get_result(float*, int) {
    ZL_SCORER_NOTICE(kFile, "get_result", "you are calling a virtual function");
    return 0;
}

int layer::get_result(MatrixT<float>*, float*, int) {
    ZL_SCORER_NOTICE(kFile, "get_result", "you are calling a virtual function");
    return 0;
}

// buf must hold 100 bytes. A longer name is cut to 99 characters and stays terminated, so a long
// prefix can lose the suffix that tells two dumps apart.
void layer::gen_name(const char* prefix, const char* suffix, char* buf) const {
    std::memset(buf, 0, 100);
    std::snprintf(buf, 100, "%s/%d_%s_%s_%s", prefix, index, name_of(layer_name, 8, type), name_of(op_name, 6, op_type),
                  suffix);
}

// Subtracts the mean and divides by var, column by column, using row 0 of both vectors. feat is
// packed with feat_dim floats per frame, while the output has its own padded pitch, so the
// elements are placed one at a time. Frames beyond the output's height are dropped.
void data_layer::process_mean_var() {
    MatrixT<float>* out = output->as_float;
    const unsigned rows = std::min(out->getHeight(), static_cast<unsigned>(frame_num));
    for (unsigned r = 0; r < rows; ++r)
        for (int c = 0; c < feat_dim; ++c)
            out->setElement((feat[static_cast<size_t>(r) * feat_dim + c] - mean->getElement(0, c)) / var->getElement(0, c),
                            r, c);
    // Comes after the features so that the last column ends as 1.0 whatever the loop put there.
    if (next_has_bias) set_bias_column(out);
}

// Only DENSE_FLOAT does work. Other known types leave the output as it was, unknown ones add a
// notice, and the result is 0 in each case.
int data_layer::forward() {
    if (op_type == DENSE_FLOAT) process_mean_var();
    else if (op_type < 0 || op_type > UNDEF_OP_TYPE) unsupported_mul();
    return 0;
}

void data_layer::print(const char* prefix) {
    print_input(prefix);
    print_output(prefix);
}

void data_layer::print_input(const char* prefix) {
    print_feat(prefix);
    print_mean(prefix);
    print_var(prefix);
}

void data_layer::print_output(const char* prefix) {
    char name[100];
    gen_name(prefix, "output", name);
    output->as_float->print(name, -1);
}

void data_layer::print_feat(const char* prefix) {
    char name[100];
    // The suffix carries its own ".out" because this file is opened directly; the matrix print
    // used for the other dumps appends that ending itself.
    gen_name(prefix, "input_feat.out", name);
    FILE* f = std::fopen(name, "w+");
    if (!f) {
        ZL_SCORER_FATAL(kFile, "print_feat", "open feat out file error");
        return;
    }
    for (int r = 0; r < frame_num; ++r) {
        for (int c = 0; c < feat_dim; ++c) std::fprintf(f, "%5f ", static_cast<double>(feat[static_cast<size_t>(r) * feat_dim + c]));
        std::fputc('\n', f);
    }
    std::fclose(f);
}

void data_layer::print_mean(const char* prefix) {
    char name[100];
    gen_name(prefix, "input_mean", name);
    mean->print(name, -1);
}

void data_layer::print_var(const char* prefix) {
    char name[100];
    gen_name(prefix, "input_var", name);
    var->print(name, -1);
}

// Builds spliced input: each output row is context_frames consecutive normalised frames side by
// side. feat must hold context_frames / 2 extra frames before and after the frame_num real ones.
// With 100 frames and a context of 11, n is 110 and row 0 takes frames 0 to 10, centred on the
// first real frame, which is number 5.
void audio_data_layer::process_feat() {
    const int n = frame_num + 2 * (context_frames / 2);
    if (!norm_feat) norm_feat = new MatrixT<float>();
    // Calls with an unchanged shape keep the buffer, and its old contents do no harm since the
    // loop rewrites every element.
    norm_feat->resize(static_cast<unsigned>(n), static_cast<unsigned>(feat_dim), 8, SCORER_COLUMN_MULTIPLE);
    if (!norm_feat->isInit()) return;  // too large to allocate
    for (int j = 0; j < n; ++j)
        for (int c = 0; c < feat_dim; ++c)
            norm_feat->setElement((feat[static_cast<size_t>(j) * feat_dim + c] - mean->getElement(0, c)) / var->getElement(0, c),
                                  j, c);
    MatrixT<float>* out = output->as_float;
    // One row is produced per skip_frames + 1 frames, at most as many as the output holds. With
    // 100 frames and a skip of 1 that is 50 rows, and the last one starts at frame 98.
    const int R = std::min(frame_num / (skip_frames + 1), static_cast<int>(out->getHeight()));
    for (int j = 0; j < R; ++j)
        for (int k = 0; k < context_frames; ++k) {
            const int src = j * (skip_frames + 1) + k;
            if (src >= n) break;
            // Frame k lands at column k * feat_dim, so an output row has to be at least
            // context_frames * feat_dim wide.
            std::memcpy(out->getRow(j) + static_cast<size_t>(k) * feat_dim, norm_feat->getRow(src),
                        static_cast<size_t>(feat_dim) * sizeof(float));
        }
    if (next_has_bias) set_bias_column(out);
}

int audio_data_layer::forward() {
    if (op_type == DENSE_FLOAT) process_feat();
    else if (op_type < 0 || op_type > UNDEF_OP_TYPE) unsupported_mul();
    return 0;
}

void full_layer::prepro_data(MatrixT<float>* m) { set_bias_column(m); }

// Fills the float output with input times weights, before activation. The float type gets its bias
// from the input's column of ones, inside the product. The integer types quantise the input,
// multiply into the int view, scale back to float and add the bias as a separate step. A failed
// product returns its code before scaling and bias, so the output must not be used then.
int full_layer::compute(bool int8_route) {
    MatrixT<float>* out = output->as_float;
    if (op_type == TRANS_DENSE_FLOAT) {
        if (has_bias) prepro_data(input->as_float);
        return out->mul(*input->as_float, *weight_t, 1.0f, 0.0f);
    }
    MatrixT<signed char>* W = op_type == DENSE_FIX ? qweight_raw : qweight_t;
    int rc;
    if (int8_route) {
        // The input is quantised row by row here and the scales stay with the int8 matrix, so
        // trans2Float needs them again below to undo the step for each row.
        input->as_float->trans2CharRow(*input->as_int8);
        rc = output->as_int->mul(*input->as_int8, *W, 1.0f, 0.0f);
        if (rc == 0) output->as_int->trans2Float(*out, input->as_int8->getScale(), scale->getData(), 255.0f, 0.0f);
    } else {
        input->as_float->trans2UChar(*input->as_uint8);
        rc = output->as_int->mul(*input->as_uint8, *W, 1.0f, 0.0f);
        // No row scales on this route: the null leaves just the weight's column scales to apply.
        if (rc == 0) output->as_int->trans2Float(*out, nullptr, scale->getData(), 1.0f, 0.0f);
    }
    // Has to follow trans2Float, because the bias is in float units and the int view may share the
    // output's storage.
    if (rc == 0 && has_bias) out->addBias(*bias, 1.0f, 1.0f);
    return rc;
}

namespace {
// What a full layer's multiplication type asks of forward: 1 compute, 0 nothing, -1 notice.
int dispatch(int32_t op) {
    if (op == TRANS_DENSE_FLOAT || op == DENSE_FIX || op == TRANS_DENSE_FIX) return 1;
    if (op == DENSE_FLOAT || op == SPARSE_FIXED || op == UNDEF_OP_TYPE) return 0;
    unsupported_mul();
    return -1;
}
}  // namespace

int full_layer::forward() {
    if (dispatch(op_type) != 1) return 0;
#if defined(ZL_SCORER_NEON)
    // Only the layer with index 1 takes the signed route, and only in the NEON build; the other
    // full layers quantise to uint8.
    const bool int8_route = index == 1;
#else
    const bool int8_route = false;
#endif
    // A failed product skips the activation, and the -1 tells the caller that the output holds no
    // result.
    if (compute(int8_route) != 0) return -1;
    activate(static_cast<act_t>(act), output->as_float, output->as_float);
    return 0;
}

// Same steps as a full layer, but always on the uint8 route, whatever the index.
int out_layer::forward() {
    if (dispatch(op_type) != 1) return 0;
    if (compute(false) != 0) return -1;
    activate(static_cast<act_t>(act), output->as_float, output->as_float);
    return 0;
}

// Writes each row repeat times, packed at the matrix width without padding, and stops at
// result_rows in total. With 3 rows, a repeat of 2 and result_rows 5, dst receives rows 0, 0, 1,
// 1, 2. dst must have room for min(height * repeat, result_rows) rows.
int full_layer::copy_rows(MatrixT<float>* m, float* dst, int repeat) const {
    const unsigned cols = m->getWidth();
    unsigned written = 0;
    for (unsigned r = 0; r < m->getHeight(); ++r)
        for (int k = 0; k < repeat && written < result_rows; ++k, ++written, dst += cols)
            std::memcpy(dst, m->getRow(r), cols * sizeof(float));
    return 0;
}

// A network that computed one frame out of skip + 1 gets its full frame count back by repeating
// each row skip + 1 times.
int full_layer::get_result(float* dst, int skip) { return copy_rows(output->as_float, dst, skip + 1); }

int full_layer::get_result(MatrixT<float>* m, float* dst, int skip) { return copy_rows(m, dst, skip + 1); }

// src is packed at the full input width, bias column included where there is one. A negative row
// count copies nothing and surplus rows are ignored; input rows beyond the count keep their
// earlier values.
int full_layer::set_input(const float* src, int rows, int) {
    MatrixT<float>* in = input->as_float;
    const unsigned cols = in->getWidth();
    const unsigned n = std::min(static_cast<unsigned>(std::max(rows, 0)), in->getHeight());
    for (unsigned r = 0; r < n; ++r) std::memcpy(in->getRow(r), src + static_cast<size_t>(r) * cols, cols * sizeof(float));
    return 0;
}

void full_layer::print(const char* prefix) {
    print_input(prefix);
    print_weight(prefix);
    print_output(prefix);
}

void full_layer::print_input(const char* prefix) {
    char name[100];
    gen_name(prefix, "input", name);
    input->as_float->print(name, -1);
}

void full_layer::print_output(const char* prefix) {
    char name[100];
    gen_name(prefix, "output", name);
    output->as_float->print(name, -1);
}

// Picks the matrix that compute multiplies by for this op_type; a type without a product prints
// nothing.
void full_layer::print_weight(const char* prefix) {
    char name[100];
    gen_name(prefix, "weight", name);
    if (op_type == DENSE_FIX && qweight_raw) qweight_raw->print(name, -1);
    else if (op_type == TRANS_DENSE_FLOAT && weight_t) weight_t->print(name, -1);
    else if (op_type == TRANS_DENSE_FIX && qweight_t) qweight_t->print(name, -1);
}

void full_layer::print_scale(const char* prefix) {
    char name[100];
    gen_name(prefix, "scale", name);
    if (scale) scale->print(name, -1);
}

void full_layer::print_bias(const char* prefix) {
    char name[100];
    gen_name(prefix, "bias", name);
    if (bias) bias->print(name, -1);
}

// Splits each source row into four consecutive rows of dst. With a dst width of 3, source row 1
// fills rows 4 to 7 from columns 0-2, 3-5, 6-8 and 9-11. The source must be at least four times as
// wide as dst, and dst's height a multiple of four, since the loop tests only the first row of
// each set.
void audio_out_layer::copy_2skip(MatrixT<float>* src, MatrixT<float>* dst) {
    const unsigned S = dst->getWidth();
    for (unsigned i = 0; 4 * i < dst->getHeight() && i < src->getHeight(); ++i)
        for (unsigned q = 0; q < 4; ++q)
            std::memcpy(dst->getRow(4 * i + q), src->getRow(i) + q * S, S * sizeof(float));
}

// Row 0 of p is subtracted from every row; columns that only one of the two has are left alone.
void audio_out_layer::sub_prior(MatrixT<float>* m, MatrixT<float>* p) {
    const unsigned cols = std::min(m->getWidth(), p->getWidth());
    for (unsigned r = 0; r < m->getHeight(); ++r)
        for (unsigned c = 0; c < cols; ++c) m->setElement(m->getElement(r, c) - p->getElement(0, c), r, c);
}

int audio_out_layer::forward() {
    if (dispatch(op_type) != 1) return 0;
    if (compute(false) != 0) return -1;
    MatrixT<float>* m = output->as_float;
    if (model_type == 1 && unpacked) {
        // Unpacking precedes the activation because softmax has to normalise each frame's own row,
        // not the four frames packed side by side.
        copy_2skip(output->as_float, unpacked);
        m = unpacked;
    }
    activate(static_cast<act_t>(act), m, m);
#if !defined(ZL_SCORER_NEON)
    // In the plain build the results are logarithms, less the prior if there is one. The NEON
    // build leaves the activation values as they are. The log must come first, as the prior is
    // subtracted from log values.
    m->log();
    if (has_prior && prior) sub_prior(m, prior);
#endif
    return 0;
}

int audio_out_layer::get_result(float* dst, int skip) {
    // The unpacked matrix already has a row for each frame, so skip is ignored and each row is
    // written once.
    if (model_type == 1 && unpacked) return copy_rows(unpacked, dst, 1);
    return full_layer::get_result(dst, skip);
}

int audio_out_layer::get_result(MatrixT<float>* m, float* dst, int skip) {
    return copy_rows(m, dst, model_type == 1 ? 1 : skip + 1);
}

void audio_out_layer::print_output(const char* prefix) {
    char name[100];
    gen_name(prefix, "output", name);
    (model_type == 1 && unpacked ? unpacked : output->as_float)->print(name, -1);
}

void audio_out_layer::print_prior(const char* prefix) {
    char name[100];
    gen_name(prefix, "prior", name);
    if (prior) prior->print(name, -1);
}

void audio_conv_layer::prepro_data(MatrixT<float>* m) { set_bias_column(m); }

// Lays out each group's input patches as matrix rows, so that one product applies the filters at
// every position. An input row stores map m's bands from column m * B. With B 40, C 3, start 5 and
// width 6, input row 2 at p 7, l 1, m 2 moves column 88 to patch row 14, column 5.
void audio_conv_layer::reorder_feat(MatrixT<float>* in, Container<conv_group*>* gs) {
    const int C = map_count, L = kernel_width, e = map_step, B = band_count;
    for (int j = 0; j < group_count; ++j) {
        conv_group* g = (*gs)[first_group + j];
        // Set before the loops, which fill columns from 0 up to at most L * C - 1; the ones
        // survive only if the patch matrix has a further column.
        set_bias_column(&g->patches);
        const int start = group_start->getElement(0, j), end = group_end->getElement(0, j);
        // Input row r owns patch rows r * width onward, so width must be at least end - start + 1
        // or neighbouring input rows would overwrite each other.
        const int width = group_width->getElement(0, j);
        for (unsigned r = 0; r < in->getHeight(); ++r)
            for (int p = start; p <= end; ++p)
                for (int l = 0; l < L; ++l)
                    for (int v = 0; v < C / e; ++v)
                        for (int t = 0; t < e; ++t) {
                            const int m = v * e + t;
                            g->patches.setElement(in->getElement(r, static_cast<unsigned>(m * B + p + l)),
                                                  static_cast<unsigned>((p - start) + static_cast<int>(r) * width),
                                                  static_cast<unsigned>(l * C + m));
                        }
    }
}

// Each group's out receives one row per patch and one column per filter. If a product fails,
// pooling is skipped and the layer output keeps its old values.
int audio_conv_layer::get_conv_out(Container<conv_group*>* gs, MatrixT<float>* out) {
    for (int j = 0; j < group_count; ++j) {
        conv_group* g = (*gs)[first_group + j];
        if (g->out.mul(g->patches, g->filters, 1.0f, 0.0f) != 0) return -1;
    }
    max_pooling(gs, out);
    return 0;
}

// Fills each output row filter by filter, with the pooled positions of all groups in sequence.
// Take pool size 2, group widths 6 and 4, and 2 filters per group: P is 5 and N is 10. Column 8
// gives filter 1, position 3; group 0 holds only 3 positions, so it becomes position 0 of group 1,
// the larger of that group's rows 0 and 1.
void audio_conv_layer::max_pooling(Container<conv_group*>* gs, MatrixT<float>* out) {
    if (out->getWidth() == 0 || pool_size <= 0) return;
    // The last column is left out of pooling, as it is the one set_bias_column fills.
    const int N = static_cast<int>(out->getWidth()) - 1;
    const int F = filter_count / group_count;
    const int P = F > 0 ? N / F : 0;
    if (P <= 0) return;
    for (unsigned r = 0; r < out->getHeight(); ++r)
        for (int c = 0; c < N; ++c) {
            const int f = c / P;
            int m = c % P;
            if (f >= F) continue;  // columns past the last filter's positions keep their values
            for (int j = 0; j < group_count; ++j) {
                const int width = group_width->getElement(0, j);
                // Rounds down, so positions at the end of a group that do not fill a whole pool
                // are ignored.
                const int pooled = width / pool_size;
                if (m >= pooled) {
                    m -= pooled;
                    continue;
                }
                const MatrixT<float>& go = (*gs)[first_group + j]->out;
                // A group's out stacks the input rows, width positions each, which is the same row
                // numbering that reorder_feat uses.
                const unsigned row = r * static_cast<unsigned>(width) + static_cast<unsigned>(m * pool_size);
                float v = go.getElement(row, f);
                for (int t = 1; t < pool_size; ++t) v = std::max(v, go.getElement(row + t, f));
                out->setElement(v, r, static_cast<unsigned>(c));
                break;
            }
        }
}

// Patches, products and pooling must run in this order, since each reads what the one before
// stored in the groups. A type other than TRANS_DENSE_FLOAT leaves the output unchanged and still
// returns 0.
int audio_conv_layer::forward() {
    if (op_type == TRANS_DENSE_FLOAT) {
        if (has_bias) prepro_data(input->as_float);
        reorder_feat(input->as_float, groups);
        if (get_conv_out(groups, output->as_float) != 0) return -1;
        activate(static_cast<act_t>(act), output->as_float, output->as_float);
    } else if (op_type < 0 || op_type > UNDEF_OP_TYPE) {
        unsupported_mul();
    }
    return 0;
}

void audio_conv_layer::print(const char* prefix) {
    print_input(prefix);
    print_output(prefix);
}

void audio_conv_layer::print_input(const char* prefix) {
    char name[100];
    gen_name(prefix, "input", name);
    input->as_float->print(name, -1);
}

void audio_conv_layer::print_output(const char* prefix) {
    char name[100];
    gen_name(prefix, "output", name);
    output->as_float->print(name, -1);
}

}  // namespace SCORER_NS
