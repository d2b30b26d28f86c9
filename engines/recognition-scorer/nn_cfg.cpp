/*
 * Turns a binary model stream into one record per supported layer, held by nn_cfg, and supplies
 * the text parser that finds the model's path in a configuration file. Control runs from read
 * through read_cfg_file and read_model to read_global_param, which fills the parallel layer,
 * activation and bias lists, then to read_layer_param, which creates the records and has them read
 * their own data. The readers share one FILE position and take offsets relative to it, so their
 * call order is the stream's layout. Counts and shapes are checked against the bytes left before
 * their data is read.
 */
#include "nn_cfg.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "scorer_log.h"

namespace SCORER_NS {

const char* const layer_name[8] = {"data_layer",      "audio_data_layer", "full_layer",       "audio_out_layer",
                                   "out_layer",       "conv_layer",       "audio_conv_layer", "undef_layer_type"};
const char* const act_name[6] = {"sigmoid", "softmax", "tanh", "relu", "linear", "undef_act"};
const char* const op_name[6] = {"dense_float",       "dense_fix",       "sparse_fixed",
                                "trans_dense_float", "trans_dense_fix", "undef_op_type"};

namespace {

constexpr const char* kFile = "src/nn_cfg";
// The explicit layer lists must end before the output-section pairs at byte 200.
constexpr int kMaxExplicitHidden = 14;

// Copies the raw bytes of one value, so multi-byte fields are taken in the host's byte order. At
// the end of the stream it returns false.
template <class T>
bool read_one(FILE* f, T& v) {
    return std::fread(&v, sizeof v, 1, f) == 1;
}

// Offsets count from the current position, not from the start of the file. Zero therefore means
// "continue where the previous reader stopped", which is how the readers below are chained.
bool move(FILE* f, long offset) { return offset == 0 || std::fseek(f, offset, SEEK_CUR) == 0; }

// The stream still holds at least `bytes` bytes.
bool room(FILE* f, uint64_t bytes) {
    // A negative result counts as no room, so a stream whose remaining length is unknown is
    // refused rather than read.
    const long left = stream_bytes_left(f);
    return left >= 0 && bytes <= static_cast<uint64_t>(left);
}

// Returning -1 lets a caller log and fail in one statement. The func argument is what tells the
// failing reader apart, since the line number passed on is this helper's own.
int fatal(const char* func, const char* msg) {
    scorer_fatal(kFile, __LINE__, func, msg);
    return -1;
}

// Reads `rows` rows of `cols` values into rows 0.. of m, keeping columns first..first+w-1.
template <class T>
bool read_rows(FILE* f, MatrixT<T>& m, unsigned rows, unsigned cols, unsigned first, unsigned w) {
    // A shape too large to allocate leaves the matrix empty.
    if (rows && w && !m.getData()) return false;
    // The buffer has at least one element, so data() is usable even for zero columns.
    std::vector<T> row(cols ? cols : 1);
    for (unsigned i = 0; i < rows; ++i) {
        // A full stored row is consumed even when few columns are kept, which leaves the stream at
        // the start of the next row. With cols 10, first 2 and w 3, ten values are read and values
        // 2, 3 and 4 are kept. The caller must ensure first + w <= cols.
        if (std::fread(row.data(), sizeof(T), cols, f) != cols) return false;
        std::memcpy(m.getRow(i), row.data() + first, w * sizeof(T));
    }
    return true;
}

// Kept columns of a record of `cols` columns for the caller's range (both 0: all).
unsigned kept_width(int first_col, int last_col, int cols) {
    // The range is inclusive: 2..5 keeps 5 - 2 + 1 = 4 columns. Because 0..0 stands for the whole
    // record, column 0 cannot be selected alone. The caller must pass first_col no greater than
    // last_col.
    return (first_col > 0 || last_col > 0) ? static_cast<unsigned>(last_col - first_col + 1) : static_cast<unsigned>(cols);
}

}  // namespace

data_layer_cfg::~data_layer_cfg() {
    delete mean;
    delete var;
}

// The block is an int32 count followed by that many floats. A count of zero is accepted here with
// nothing more to read; read_layer_param later compares the width with input_dim.
int data_layer_cfg::read_mean(FILE* f, int offset) {
    if (!move(f, offset)) return fatal("read_mean", " ");
    int32_t n = 0;
    if (!read_one(f, n) || n < 0 || !room(f, static_cast<uint64_t>(n) * 4)) return fatal("read_mean", " ");
    // Releasing the old matrix first allows the same record to be read again.
    delete mean;
    mean = new MatrixT<float>(1, static_cast<unsigned>(n), 1, SCORER_COLUMN_MULTIPLE);
    if (n && !read_rows(f, *mean, 1, static_cast<unsigned>(n), 0, static_cast<unsigned>(n))) return fatal("read_mean", " ");
    return 0;
}

int data_layer_cfg::read_var(FILE* f, int offset) {
    if (!move(f, offset)) return fatal("read_var", " ");
    int32_t n = 0;
    if (!read_one(f, n) || n < 0 || !room(f, static_cast<uint64_t>(n) * 4)) return fatal("read_var", " ");
    delete var;
    var = new MatrixT<float>(1, static_cast<unsigned>(n), 1, SCORER_COLUMN_MULTIPLE);
    if (n && !read_rows(f, *var, 1, static_cast<unsigned>(n), 0, static_cast<unsigned>(n))) return fatal("read_var", " ");
    return 0;
}

int data_layer_cfg::read_param(FILE* f, int offset, int, int) {
    // The variance block follows the mean block directly, hence its offset of 0. The column range
    // is ignored because it concerns output columns, not input features.
    if (read_mean(f, offset) != 0 || read_var(f, 0) != 0) return fatal("read_param", " ");
    return 0;
}

// Resets the pointers after deleting, so a second call finds nulls and does nothing.
void full_layer_cfg::free_() {
    delete weight_t;
    delete weight_raw;
    delete qweight_raw;
    delete qweight_t;
    delete bias;
    delete scale;
    weight_t = weight_raw = bias = scale = nullptr;
    qweight_raw = qweight_t = nullptr;
}

// Reads r rows of c floats into weight_raw, cut to the kept columns. The size check uses the full
// width c, because the dropped columns are still in the stream.
int full_layer_cfg::read_dfloat_w(int16_t r, int16_t c, FILE* f, int first_col, int last_col) {
    const unsigned w = kept_width(first_col, last_col, c);
    if (!room(f, static_cast<uint64_t>(r) * c * 4)) return fatal("read_dfloat_w", " ");
    delete weight_raw;
    weight_raw = new MatrixT<float>(static_cast<unsigned>(r), w, 8, SCORER_COLUMN_MULTIPLE);
    if (!read_rows(f, *weight_raw, static_cast<unsigned>(r), static_cast<unsigned>(c), static_cast<unsigned>(first_col), w))
        return fatal("read_dfloat_w", " ");
    return 0;
}

int full_layer_cfg::read_dfix_w(int16_t r, int16_t c, FILE* f, int first_col, int last_col) {
    const unsigned w = kept_width(first_col, last_col, c);
    // The stream holds r - 1 rows of one-byte weights, then a float scale per column, then a float
    // bias per column if has_bias is set. For r = 3, c = 4 with bias this is 8 + 16 + 16 = 40
    // bytes. The caller has already made sure that r and c are positive.
    const uint64_t bytes = static_cast<uint64_t>(r - 1) * c + static_cast<uint64_t>(c) * 4 * (has_bias ? 2 : 1);
    if (!room(f, bytes)) return fatal("read_dfix_w", " ");
    delete qweight_raw;
    delete scale;
    delete bias;
    // Without has_bias the pointer must stay null; a matrix from an earlier read would otherwise
    // be left dangling after the delete above.
    bias = nullptr;
    // The bias row is not stored as int8: the last row stays zero.
    qweight_raw = new MatrixT<signed char>(static_cast<unsigned>(r), w, 8, SCORER_COLUMN_MULTIPLE);
    scale = new MatrixT<float>(1, w, 1, SCORER_COLUMN_MULTIPLE);
    const unsigned first = static_cast<unsigned>(first_col);
    // Weights, scale and bias are cut with the same first column and width, so that column i means
    // the same output in each of them.
    if (!read_rows(f, *qweight_raw, static_cast<unsigned>(r - 1), static_cast<unsigned>(c), first, w) ||
        !read_rows(f, *scale, 1, static_cast<unsigned>(c), first, w))
        return fatal("read_dfix_w", " ");
    if (has_bias) {
        bias = new MatrixT<float>(1, w, 1, SCORER_COLUMN_MULTIPLE);
        if (!read_rows(f, *bias, 1, static_cast<unsigned>(c), first, w)) return fatal("read_dfix_w", " ");
    }
    return 0;
}

// A weight record starts with an 8-byte header: int16 rows, int16 columns, int32 op type. The
// float and fixed forms are converted after reading, and op_type is then changed to describe the
// form held in memory rather than the one in the stream.
int full_layer_cfg::read_param(FILE* f, int offset, int first_col, int last_col) {
    if (!move(f, offset)) return fatal("read_param", " ");
    int16_t r = 0, c = 0;
    int32_t op = 0;
    if (!read_one(f, r) || !read_one(f, c) || !read_one(f, op)) return fatal("read_param", " ");
    // The comparison also stops a record with zero or negative columns when no range is given,
    // since last_col is then 0.
    if (last_col >= c) return fatal("read_param", "end_col is error");
    op_type = op;
    // Keeps the stored width before the column cut. read_layer_param compares it with output_dim,
    // which cols could not serve for once a range is applied.
    record_cols = c;
    switch (op) {
    case DENSE_FLOAT: {
        if (r <= 0 || c <= 0) return fatal("read_param", " ");
        if (read_dfloat_w(r, c, f, first_col, last_col) != 0) return -1;
        // Only the transposed copy is kept; the raw matrix is needed just as its source and is
        // freed straight after. rows and cols still give the shape before transposing.
        weight_t = new MatrixT<float>();
        weight_t->transpose(*weight_raw, true);
        delete weight_raw;
        weight_raw = nullptr;
        rows = r;
        cols = static_cast<int32_t>(kept_width(first_col, last_col, c));
        op_type = TRANS_DENSE_FLOAT;
        return 0;
    }
    case DENSE_FIX: {
        if (r <= 0 || c <= 0) return fatal("read_param", " ");
        if (read_dfix_w(r, c, f, first_col, last_col) != 0) return -1;
        rows = r;
        cols = static_cast<int32_t>(kept_width(first_col, last_col, c));
#if defined(ZL_SCORER_NEON)
        // The NEON integer kernels read the weights as 8-column panels.
        qweight_raw->div_4x8();
#else
        // Here the integer weights are kept transposed and the op type changes to match. The NEON
        // branch keeps qweight_raw, rearranged in place, and so leaves op_type at DENSE_FIX.
        qweight_t = new MatrixT<signed char>();
        qweight_t->transpose(*qweight_raw, true);
        delete qweight_raw;
        qweight_raw = nullptr;
        op_type = TRANS_DENSE_FIX;
#endif
        return 0;
    }
    case TRANS_DENSE_FLOAT:
    case TRANS_DENSE_FIX:
        return 0;
    case SPARSE_FIXED:
        ZL_SCORER_NOTICE(kFile, "read_param", "mul_type:SPARSE_FIXED not supported now");
        return 0;
    default:
        ZL_SCORER_NOTICE(kFile, "read_param", "mul_type not supported now");
        return 0;
    }
}

audio_out_layer_cfg::~audio_out_layer_cfg() {
    delete prior;
    prior = nullptr;
}

int audio_out_layer_cfg::read_param(FILE* f, int offset, int first_col, int last_col) {
    if (full_layer_cfg::read_param(f, offset, first_col, last_col) != 0) return -1;
    // The prior block lies directly after the output weights, so the base class must have consumed
    // its record completely first. Passing the same range keeps prior column i paired with output
    // column i.
    return read_prior(f, 0, first_col, last_col);
}

int audio_out_layer_cfg::read_prior(FILE* f, int offset, int first_col, int last_col) {
    // Without a prior the stream has no such block, so returning before the count is read keeps
    // the position right for the next reader.
    if (!has_prior) return 0;
    if (!move(f, offset)) return fatal("read_prior", "read prior seek file error");
    int32_t n = 0;
    if (!read_one(f, n) || n < 0 || !room(f, static_cast<uint64_t>(n) * 4)) return fatal("read_prior", " ");
    const bool whole = first_col == 0 && last_col == 0;
    // The prior has its own count, so the range is checked again here; the check against the
    // weight record's columns does not cover it.
    if (!whole && last_col >= n) return fatal("read_prior", " ");
    const unsigned w = whole ? static_cast<unsigned>(n) : static_cast<unsigned>(last_col - first_col + 1);
    delete prior;
    prior = new MatrixT<float>(1, w, 1, SCORER_COLUMN_MULTIPLE);
    if (n && !read_rows(f, *prior, 1, static_cast<unsigned>(n), whole ? 0u : static_cast<unsigned>(first_col), w))
        return fatal("read_prior", " ");
    return 0;
}

audio_conv_layer_cfg::~audio_conv_layer_cfg() {
    delete weight;
    // The conv_group objects made by process_w belong to this record and are released here.
    for (int32_t i = 0; i < groups.count(); ++i) delete groups[i];
    groups.set_count(0);
    delete group_start;
    delete group_end;
    delete group_width;
    delete extra;
}

// This layer's data lies in two separate places of the stream, so read_layer_param calls read_w
// and read_conv_param in different passes instead of this method.
int audio_conv_layer_cfg::read_param(FILE*, int, int, int) {
    ZL_SCORER_NOTICE(kFile, "read_param", "read_param not supported now");
    return -1;
}

// The stream has r - 1 rows, but the matrix is given r. For r = 41, forty rows are read and the
// last one is not filled from the stream.
int audio_conv_layer_cfg::read_tdfloat_w(int16_t r, int16_t c, FILE* f) {
    if (r <= 0 || c <= 0 || !room(f, static_cast<uint64_t>(r - 1) * c * 4)) return fatal("read_tdfloat_w", " ");
    delete weight;
    weight = new MatrixT<float>(static_cast<unsigned>(r), static_cast<unsigned>(c), 8, SCORER_COLUMN_MULTIPLE);
    if (!read_rows(f, *weight, static_cast<unsigned>(r - 1), static_cast<unsigned>(c), 0, static_cast<unsigned>(c)))
        return fatal("read_tdfloat_w", " ");
    return 0;
}

int audio_conv_layer_cfg::read_tdfix_w(int16_t, int16_t, FILE*) {
    ZL_SCORER_NOTICE(kFile, "read_tdfix_w", "fix audio conv not supported now");
    return 0;
}

int audio_conv_layer_cfg::read_w(FILE* f, int offset) {
    if (!move(f, offset)) return fatal("read_w", "read weight file error");
    int16_t r = 0, c = 0;
    int32_t op = 0;
    if (!read_one(f, r) || !read_one(f, c) || !read_one(f, op)) return fatal("read_w", " ");
    // An op type other than DENSE_FLOAT is logged and still returns 0 with no weight matrix.
    // process_w refuses such a record later.
    op_type = op;
    if (op == DENSE_FLOAT) {
        if (read_tdfloat_w(r, c, f) != 0) return -1;
        cols = c;
        rows = r;
        // Nothing is transposed at this point; the label marks float weights as loaded, and
        // process_w tests for it.
        op_type = TRANS_DENSE_FLOAT;
    } else if (op == DENSE_FIX) {
        ZL_SCORER_NOTICE(kFile, "read_w", "DENSE_FIXED not supported now");
    } else {
        ZL_SCORER_NOTICE(kFile, "read_w", "mul_type not supported now");
    }
    return 0;
}

int audio_conv_layer_cfg::read_conv_param(FILE* f, int offset) {
    if (!move(f, offset)) return fatal("read_conv_param", " ");
    int32_t p[8];
    // Eight int32 parameters come first, followed by group_count starts, group_count ends and
    // extra_count further values. With 3 groups and 2 extras that is (2 * 3 + 2) * 4 = 32 bytes
    // after the parameters.
    if (std::fread(p, 4, 8, f) != 8) return fatal("read_conv_param", " ");
    group_count = p[0], band_count = p[1], filter_count = p[2], map_count = p[3];
    map_step = p[4], kernel_width = p[5], pool_size = p[6], extra_count = p[7];
    if (group_count <= 0 || extra_count < 0 ||
        !room(f, (2 * static_cast<uint64_t>(group_count) + static_cast<uint64_t>(extra_count)) * 4))
        return fatal("read_conv_param", " ");
    const auto G = static_cast<unsigned>(group_count);
    delete group_start;
    delete group_end;
    delete group_width;
    delete extra;
    group_start = new MatrixT<int>(1, G, 1, SCORER_COLUMN_MULTIPLE);
    group_end = new MatrixT<int>(1, G, 1, SCORER_COLUMN_MULTIPLE);
    group_width = new MatrixT<int>(1, G, 1, SCORER_COLUMN_MULTIPLE);
    // At least one column is allocated, so extra is a real matrix even when extra_count is 0; the
    // read below is then skipped.
    extra = new MatrixT<int>(1, static_cast<unsigned>(std::max(extra_count, 1)), 1, SCORER_COLUMN_MULTIPLE);
    if (!read_rows(f, *group_start, 1, G, 0, G) || !read_rows(f, *group_end, 1, G, 0, G) ||
        (extra_count && !read_rows(f, *extra, 1, static_cast<unsigned>(extra_count), 0, static_cast<unsigned>(extra_count))))
        return fatal("read_conv_param", " ");
    int64_t sum = 0;
    for (unsigned j = 0; j < G; ++j) {
        // Both ends belong to the group: start 4 and end 10 give a width of 7. The subtraction is
        // done in 64 bits so that extreme values cannot wrap into a plausible width.
        const int64_t width = static_cast<int64_t>(group_end->getElement(0, j)) - group_start->getElement(0, j) + 1;
        if (width <= 0 || width > INT32_MAX) return fatal("read_conv_param", " ");
        group_width->setElement(static_cast<int>(width), 0, j);
        sum += width;
    }
    if (sum > INT32_MAX) return fatal("read_conv_param", " ");
    width_sum = static_cast<int32_t>(sum);
    return 0;
}

// Splits the weights into one block per group and sizes the working matrices for R, so read_w and
// read_conv_param must both have succeeded. group_width is allocated after group_count is found
// positive, so testing it also precedes the division by group_count.
int audio_conv_layer_cfg::process_w(int R) {
    if (!weight || op_type != TRANS_DENSE_FLOAT || !group_width ||
        static_cast<int64_t>(cols) != static_cast<int64_t>(map_count) * kernel_width + 1)
        return fatal("process_w", " ");
    // Filters are shared out evenly and a remainder is dropped: 42 filters in 5 groups give F = 8,
    // using 40. Those rows must fit in the rows - 1 that came from the stream, so rows must be at
    // least 41.
    const int32_t F = filter_count / group_count;
    if (F <= 0 || static_cast<int64_t>(F) * group_count > rows - 1) return fatal("process_w", " ");
    for (int32_t j = 0; j < group_count; ++j) {
        const auto width = static_cast<unsigned>(group_width->getElement(0, static_cast<unsigned>(j)));
        // The product becomes an unsigned row count for out and patches, so it is checked in 64
        // bits before either is sized.
        if (static_cast<uint64_t>(width) * static_cast<unsigned>(R) > UINT32_MAX) return fatal("process_w", " ");
        auto* g = new conv_group();
        g->out.resize(width * static_cast<unsigned>(R), static_cast<unsigned>(F), 8, SCORER_COLUMN_MULTIPLE);
        g->filters.resize(static_cast<unsigned>(F), static_cast<unsigned>(cols), 8, SCORER_COLUMN_MULTIPLE);
        // Group j owns weight rows j * F to j * F + F - 1. With F = 8, group 2 copies rows 16 to
        // 23.
        for (int32_t q = 0; q < F; ++q)
            std::memcpy(g->filters.getRow(static_cast<unsigned>(q)), weight->getRow(static_cast<unsigned>(j * F + q)),
                        static_cast<size_t>(cols) * sizeof(float));
        g->filters.transpose(false);  // one row of weights per filter
        g->patches.resize(width * static_cast<unsigned>(R), static_cast<unsigned>(cols), 8, SCORER_COLUMN_MULTIPLE);
        // The group is appended before its allocations are tested, so the destructor also frees it
        // when the test fails.
        groups.append(g);
        if (!g->out.isInit() || !g->filters.isInit() || !g->patches.isInit()) return fatal("process_w", " ");
    }
    return 0;
}

nn_cfg::nn_cfg(int skip) : skip_frames(skip) {}

nn_cfg::~nn_cfg() { free_(); }

// Empties the records and the three parallel lists together, because they are addressed by the
// same positions. The readers append to these lists without clearing them, so this has to run
// before another model is read into the same object.
void nn_cfg::free_() {
    for (int32_t j = 0; j < layer_cfgs.count(); ++j) {
        layer_cfg* rec = layer_cfgs[j];
        if (!rec) continue;
        const int32_t kind = j < layer_types.count() ? layer_types[j] : UNDEF_LAYER_TYPE;
        if (kind < 0 || kind > AUDIO_CONV_LAYER)
            ZL_SCORER_NOTICE("./inc/nn_cfg", "free_", "layer type is unsupported now");
        // Every record is released through its own class, whatever the list says at its
        // position: a record is never left behind.
        delete rec;
        layer_cfgs[j] = nullptr;
    }
    layer_cfgs.set_count(0);
    bias_flags.set_count(0);
    act_types.set_count(0);
    layer_types.set_count(0);
}

// The offset is consumed by the first move, so both later stages start with 0. The global header
// must come first: the layer reader depends on the lists, input_dim and skip_frames that it sets.
int nn_cfg::read_model(FILE* f, int offset, int first_col, int last_col) {
    if (!f || !move(f, offset)) return fatal("read_model", " ");
    if (first_col < 0) return fatal("read_model", "start_col if error ");
    if (last_col < 0) return fatal("read_model", "end_col if error ");
    if (read_global_param(f, 0) != 0) {
        console_line("read global param error\n");
        return -1;
    }
    if (read_layer_param(f, 0, first_col, last_col) != 0) {
        console_line("read layer pram error\n");
        return -1;
    }
    return 0;
}

int nn_cfg::read_global_param(FILE* f, int offset) {
    // The room check covers the offset and the whole header at once. The move then goes straight
    // to the count and dimensions, which start 256 bytes into the header.
    if (!room(f, static_cast<uint64_t>(offset) + kGlobalHeaderBytes) || !move(f, offset + 256))
        return fatal("read_global_param", " ");
    uint16_t n = 0;
    int32_t out_dim = 0, in_dim = 0;
    uint8_t type = 0;
    // The trailing fields are read first because the hidden count is needed to interpret the lists
    // before them. The negative move then returns towards the front for the type byte.
    if (!read_one(f, n) || !read_one(f, out_dim) || !read_one(f, in_dim) || !move(f, -kGlobalHeaderBytes) ||
        !read_one(f, type))
        return fatal("read_global_param", " ");
    hidden_count = n;
    output_dim = out_dim;
    input_dim = in_dim;
    model_type = type;
    if (model_type > 3) return fatal("read_global_param", "model type error");
    // Overrides any skip value taken from the configuration file. It has to happen before
    // read_layer_param copies skip_frames into the audio data record.
    if (model_type == 1) skip_frames = 3;
    if (input_dim <= 0) return fatal("read_global_param", " ");
    int32_t first[2];
    if (std::fread(first, 4, 2, f) != 2) return fatal("read_global_param", " ");
    // A zero sum of the first two entries means that no layer lists are stored and a default
    // layout is built instead. The addition is widened to 64 bits so it cannot overflow.
    if (static_cast<int64_t>(first[0]) + first[1] != 0) {
        // With 14 hidden layers the lists hold 3 * 16 + 1 = 49 ints and end at byte 1 + 196 = 197,
        // below 200; with 15 they would end at 209. The limit also bounds the array v. Stepping
        // back 8 bytes rereads the two probed entries as part of the lists.
        if (n > kMaxExplicitHidden || !move(f, -8)) return fatal("read_global_param", " ");
        const int count = n + 2;
        int32_t v[3 * (kMaxExplicitHidden + 2) + 1];
        if (std::fread(v, 4, 3 * count + 1, f) != static_cast<size_t>(3 * count + 1)) return fatal("read_global_param", " ");
        // The lists are stored one after another, not interleaved. For n = 2 there are 4 layers:
        // types in v[0..3], activations in v[4..7], bias flags in v[8..11] and the prior flag in
        // v[12].
        for (int k = 0; k < count; ++k) layer_types.append(static_cast<layer_type_t>(v[k]));
        for (int k = 0; k < count; ++k) act_types.append(static_cast<act_t>(v[count + k]));
        for (int k = 0; k < count; ++k) bias_flags.append(v[2 * count + k] != 0);
        // Only the low byte counts, so a stored value of 256 means no prior.
        has_prior = (v[3 * count] & 0xff) != 0;
        // Skips the rest of the header. Counted from the type byte, 1 + (12n + 28) + (237 - 12n) =
        // 266 for any n, the same place the default branch reaches with 1 + 8 + 257.
        if (!move(f, 237 - 12 * static_cast<long>(n))) return fatal("read_global_param", " ");
    } else {
        if (!move(f, 257)) return fatal("read_global_param", " ");
        // Each layer after the input layer takes at least one 8-byte record: a count beyond
        // the stream is a damaged header.
        if (!room(f, 8 * (static_cast<uint64_t>(n) + 1))) return fatal("read_global_param", " ");
        const bool dnn = model_type == 3;
        layer_types.append(dnn ? DATA_LAYER : AUDIO_DATA_LAYER);
        if (!dnn) layer_types.append(AUDIO_CONV_LAYER);
        // The convolution layer takes the place of one hidden layer, so both layouts have n + 2
        // entries when n is at least 1. For n = 4 the audio form is data, convolution, three full
        // layers and output. With n = 0 it has three types but two activations, and
        // read_layer_param rejects the third entry.
        for (int k = 0; k < (dnn ? n : n - 1); ++k) layer_types.append(FULL_LAYER);
        layer_types.append(dnn ? OUT_LAYER : AUDIO_OUT_LAYER);
        act_types.append(UNDEF_ACT);
        for (int k = 0; k < n; ++k) act_types.append(ACT_SIGMOID);
        act_types.append(dnn ? ACT_LINEAR : ACT_SOFTMAX);
        bias_flags.append(false);
        for (int k = 0; k <= n; ++k) bias_flags.append(true);
        has_prior = !dnn;
    }
    return 0;
}

// Makes three passes because the stream groups data by kind: weight records in layer order, then
// convolution parameters, then mean and variance rows. Merging the passes would read one kind of
// data as another.
int nn_cfg::read_layer_param(FILE* f, int, int first_col, int last_col) {
    const int32_t count = layer_types.count();
    // Past the end of the list the answer is false, which covers the last layer asking about its
    // successor.
    auto flag = [&](int32_t k) { return k < bias_flags.count() && bias_flags[k]; };
    for (int32_t k = 0; k < count; ++k) {
        const layer_type_t t = layer_types[k];
        const bool has_lists = k < act_types.count() && k < bias_flags.count();
        if (t == DATA_LAYER || t == AUDIO_DATA_LAYER) {
            data_layer_cfg* rec;
            if (t == DATA_LAYER) {
                rec = new data_layer_cfg();
            } else {
                auto* a = new audio_data_layer_cfg();
                a->context_frames = context_frames;
                a->skip_frames = skip_frames;
                rec = a;
            }
            rec->index = k, rec->type = t, rec->op_type = DENSE_FLOAT, rec->next_has_bias = flag(k + 1);
            // Appending before reading gives nn_cfg ownership, so a failed read leaks nothing. The
            // same order is used for the other record classes below. The mean and variance are not
            // read yet.
            layer_cfgs.append(rec);
        } else if (t == FULL_LAYER || t == AUDIO_OUT_LAYER || t == OUT_LAYER) {
            // A layer without its activation and bias entries cannot be built.
            if (!has_lists) return fatal("read_layer_param", " ");
            full_layer_cfg* rec;
            int first = 0, last = 0;
            if (t == FULL_LAYER) {
                rec = new full_layer_cfg();
                rec->next_has_bias = flag(k + 1);
            } else if (t == OUT_LAYER) {
                auto* o = new out_layer_cfg();
                o->model_type = model_type;
                rec = o;
            } else {
                auto* o = new audio_out_layer_cfg();
                o->has_prior = has_prior;
                o->model_type = model_type;
                rec = o;
                // Only the audio output layer receives the caller's range; the others keep 0..0
                // and so load whole.
                first = first_col, last = last_col;
            }
            rec->index = k, rec->type = t, rec->op_type = UNDEF_OP_TYPE;
            rec->has_bias = flag(k);
            rec->act = act_types[k];
            layer_cfgs.append(rec);
            if (rec->read_param(f, 0, first, last) != 0) return -1;
        } else if (t == AUDIO_CONV_LAYER) {
            if (!has_lists) return fatal("read_layer_param", " ");
            auto* rec = new audio_conv_layer_cfg();
            rec->index = k, rec->type = t, rec->op_type = UNDEF_OP_TYPE;
            rec->next_has_bias = flag(k + 1);
            rec->has_bias = flag(k);
            rec->act = act_types[k];
            layer_cfgs.append(rec);
            if (rec->read_w(f, 0) != 0) return -1;
        } else if (t == CONV_LAYER) {
            // No record is appended here, so later records sit at lower positions than their
            // types. The casts in the next passes detect such a shift.
            ZL_SCORER_NOTICE(kFile, "read_layer_param", "conv layer not supported now");
        } else {
            ZL_SCORER_NOTICE(kFile, "read_layer_param", "undefine layer type");
        }
    }
    // Records are addressed by position from here on: a record list shifted by a skipped
    // layer would hand a record of another class to these readers.
    for (int32_t k = 0; k < count; ++k) {
        const layer_type_t t = layer_types[k];
        if (t == AUDIO_CONV_LAYER) {
            auto* rec = k < layer_cfgs.count() ? dynamic_cast<audio_conv_layer_cfg*>(layer_cfgs[k]) : nullptr;
            if (!rec) return fatal("read_layer_param", " ");
            if (rec->read_conv_param(f, 0) != 0) return -1;
        } else if (t < 0 || t > AUDIO_CONV_LAYER) {
            ZL_SCORER_NOTICE(kFile, "read_layer_param", "undefine layer type");
        }
    }
    for (int32_t k = 0; k < count; ++k) {
        const layer_type_t t = layer_types[k];
        if (t == DATA_LAYER || t == AUDIO_DATA_LAYER) {
            auto* rec = k < layer_cfgs.count() ? dynamic_cast<data_layer_cfg*>(layer_cfgs[k]) : nullptr;
            if (!rec) return fatal("read_layer_param", " ");
            // Runs after the convolution pass because these rows lie last among the blocks read
            // here.
            if (rec->read_param(f, 0, 0, 0) != 0) return -1;
            // The data layers normalise input_dim columns with these rows.
            if (static_cast<int64_t>(rec->mean->getWidth()) < input_dim ||
                static_cast<int64_t>(rec->var->getWidth()) < input_dim)
                return fatal("read_layer_param", " ");
        } else if (t < 0 || t > AUDIO_CONV_LAYER) {
            ZL_SCORER_NOTICE(kFile, "read_layer_param", "undefine layer type");
        }
    }
#if defined(ZL_SCORER_NEON)
    // This build has no convolution layer: its records go, and the hidden count with them.
    hidden_count -= 1;
    // Walks backwards because removing an entry shifts those after it; the positions still to be
    // visited stay valid.
    for (int32_t j = layer_cfgs.count() - 1; j >= 0; --j)
        if (layer_cfgs[j] && layer_cfgs[j]->type == AUDIO_CONV_LAYER) {
            delete layer_cfgs[j];
            layer_cfgs.remove(j);
        }
    // The activation and bias lists are not shortened, so from here on they no longer line up with
    // layer_types. The act and has_bias values stored in the records remain correct.
    for (int32_t j = layer_types.count() - 1; j >= 0; --j)
        if (layer_types[j] == AUDIO_CONV_LAYER) layer_types.remove(j);
    // With the convolution layer at position 1, the records numbered 2, 3 and so on become 1, 2
    // and so on, while the data record keeps 0.
    for (int32_t j = 0; j < layer_cfgs.count(); ++j)
        if (layer_cfgs[j]->index > 0) layer_cfgs[j]->index -= 1;
#endif
    // Callers size their output rows by the header: the record that writes them must be as
    // wide, and only an audio output layer keeps a column range (the callers then size by it).
    if (layer_cfgs.count() > 0) {
        if (const auto* out = dynamic_cast<const full_layer_cfg*>(layer_cfgs[layer_cfgs.count() - 1])) {
            // The uncut width is compared, so a range does not disturb the test: a record of 3000
            // columns loaded as 100..199 still has record_cols 3000 and cols 100.
            if (out->record_cols != output_dim) return fatal("read_layer_param", "output_dim is error");
            if ((first_col > 0 || last_col > 0) && out->type != AUDIO_OUT_LAYER)
                return fatal("read_layer_param", "end_col is error");
        }
    }
    return 0;
}

namespace {

// Reads "skipNumber" and "weightFile" lines of a text configuration; -1 when it cannot be
// opened or names no weight file.
int read_config_lines(const char* path, const char* func, int32_t* skip, char* name, size_t cap) {
    // A null path takes the same failure route as a file that cannot be opened.
    FILE* f = path ? std::fopen(path, "r") : nullptr;
    if (!f) return fatal(func, "config file open error");
    char line[2048];
    while (std::fgets(line, sizeof line, f)) {
        // Spaces are removed before the keys are compared, so "skipNumber = 3" arrives as
        // "skipNumber=3". A line that is just a comment becomes empty and is skipped.
        rm_space_comment(line);
        if (line[0] == 0) continue;
        if (std::strncmp(line, "skipNumber", 10) == 0) {
            const char* eq = std::strchr(line, '=');
            if (!eq) continue;
            int v;
            // An unreadable number leaves the previous skip value in place. If a key appears more
            // than once, the last usable line wins.
            if (std::sscanf(eq + 1, "%d", &v) == 1) *skip = v;
            console_line("skip num:%d\n", *skip);
        } else if (std::strncmp(line, "weightFile", 10) == 0) {
            get_fname_from_str(line, name, cap);
            console_line("weight file:%s\n", name);
        }
    }
    std::fclose(f);
    // The test looks at the caller's buffer, so name must start out as an empty string for a
    // missing weightFile line to be noticed.
    if (name[0] == 0) {
        console_line("wrong config format: no weightFile\n");
        return -1;
    }
    return 0;
}

}  // namespace

// Gives the same parsing to a caller that has its own buffers and no nn_cfg object.
int read_start_config(const char* path, int32_t* skip, char* name, size_t cap) {
    return read_config_lines(path, "parseStartConfig", skip, name, cap);
}

int nn_cfg::read_cfg_file(const char* path) {
    return read_config_lines(path, "read_cfg_file", &skip_frames, weight_file, sizeof weight_file);
}

// Loads the whole model from byte 0 with no column range. The file is closed before the result is
// examined, so both outcomes release it.
int nn_cfg::read_model(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return fatal("read_model", "open model file error");
    const int rc = read_model(f, 0, 0, 0);
    std::fclose(f);
    if (rc != 0) {
        console_line("read model error\n");
        return -1;
    }
    return 0;
}

// The configuration must be read first because it fills weight_file, the path opened in the second
// step.
int nn_cfg::read(const char* path) {
    if (read_cfg_file(path) != 0) {
        console_line("read configure error\n");
        return -1;
    }
    if (read_model(weight_file) != 0) {
        console_line("read model error\n");
        return -1;
    }
    return 0;
}

// Returns null if either pointer is null; otherwise dest must have room for src and its
// terminator.
char* my_strcpy(char* dest, const char* src) {
    if (!dest || !src) return nullptr;
    return std::strcpy(dest, src);
}

// Unlike my_strcpy this has no null test. dst must already be a terminated string with room for
// both texts.
char* my_strcat(char* dst, const char* src) { return std::strcat(dst, src); }

char* my_strchr(char* text, int c) { return std::strchr(text, c); }

// Compacts the text in place; the write position never passes the read position. Spaces inside a
// value go too, while tabs and the newline stay. "a b # c" becomes "ab".
char* rm_space_comment(char* text) {
    char* w = text;
    for (const char* r = text; *r; ++r)
        if (*r != ' ') *w++ = *r;
    *w = 0;
    if (char* hash = std::strchr(text, '#')) *hash = 0;
    return text;
}

int get_fname_from_str(const char* text, char* name, size_t cap) {
    const char* eq = std::strchr(text, '=');
    if (!eq) return 0;
    if (!name || cap == 0) {
        console_line("%s: %s\n", "get_fname_from_str:", std::strerror(errno));
        return 0;
    }
    // A name longer than the record holds is cut to fit.
    size_t n = std::min(std::strlen(eq + 1), cap - 1);
    std::memcpy(name, eq + 1, n);
    name[n] = 0;
    // The newline left by fgets is not part of the name. If the name was cut to fit, the newline
    // has usually been cut off already.
    if (n && name[n - 1] == '\n') name[--n] = 0;
    // Gives the index of the last character: "weightFile=a.bin" yields 4, and an empty name yields
    // -1. A text without '=' returns 0 and leaves name untouched.
    return static_cast<int>(n) - 1;
}

// Splits "10:20:30" into layerNum items and stores them step bytes apart; with "%d" and step 4
// they land at offsets 0, 4 and 8. The text is modified, and format must match what out points to.
char* get_item_from_str(char* text, const char* format, int layerNum, int step, void* out) {
    int items = 1;
    for (char* p = text; *p; ++p)
        if (*p == ':') *p = ' ', ++items;
    if (items != layerNum) {
        console_line("different layers: layerNum=%d, dims=%d.\n", layerNum, items);
        return nullptr;
    }
    char* p = text;
    auto* dst = static_cast<char*>(out);
    for (int i = 0; i < items; ++i) {
        std::sscanf(p, format, dst);
        dst += step;
        // The result points at the blank after the last item. It is null when the text ends there,
        // as with "10:20:30", so null alone does not distinguish a count mismatch from a complete
        // parse.
        char* blank = std::strchr(p, ' ');
        if (!blank) return nullptr;
        if (i == items - 1) return blank;
        p = blank + 1;
    }
    return nullptr;
}

}  // namespace SCORER_NS
