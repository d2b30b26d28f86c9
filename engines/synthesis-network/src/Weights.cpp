// Loads, stores, converts and multiplies the weight matrices of a neural network whose layers are
// fully connected, convolutional or LSTM. A Weight holds its values as floats, as 8-bit integers
// with a scale per output, or in an accelerator's form; its calType label picks the code for
// reading, writing and mul(). The layer classes group weights with their biases and fix the order
// of records in a file. Shapes must be set with resize() before reading, since a record is read
// into a matrix that already has its size. After float values change, prepareProducts() has to run
// again before products can use the precomputed facts.
#define ZL_SN_LOG_FILE "src/Weights.cpp"
#include "Weights.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Log.h"
#include "naive_arch.h"

namespace SPEECH {

// ---- little-endian scalars ------------------------------------------------------------

bool read_i32(FILE* fp, int& v) {
    // The value is built from single bytes, so the result does not depend on the byte order of the
    // machine: bytes 01 02 00 00 give 1 + 2 * 256 = 513. On a short read v keeps its old value.
    unsigned char b[4];
    if (std::fread(b, 1, 4, fp) != 4) return false;
    v = static_cast<int>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    return true;
}

// Takes the bit pattern through read_i32 and copies it with memcpy, since reading an int through a
// float pointer would break the aliasing rules. It relies on float being 4 bytes wide.
bool read_f32(FILE* fp, float& v) {
    int bits = 0;
    if (!read_i32(fp, bits)) return false;
    std::memcpy(&v, &bits, 4);
    return true;
}

bool read_u8(FILE* fp, unsigned char& v) { return std::fread(&v, 1, 1, fp) == 1; }

bool write_i32(FILE* fp, int v) {
    // Shifting the unsigned copy gives the same bytes for negative values on every compiler: -2 is
    // written as FE FF FF FF.
    uint32_t u = static_cast<uint32_t>(v);
    unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                          static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
    return std::fwrite(b, 1, 4, fp) == 4;
}

bool write_f32(FILE* fp, float v) {
    int bits = 0;
    std::memcpy(&bits, &v, 4);
    return write_i32(fp, bits);
}

bool write_u8(FILE* fp, unsigned char v) { return std::fwrite(&v, 1, 1, fp) == 1; }

// Folds every nonzero result of m.read() into -1, positive ones included, because the callers test
// only for a value below zero.
template <typename T>
int read_exact_record(FILE* fp, MatrixT<T>& m) {
    // A record of another shape than the member it fills means the block is out of step.
    return m.read(fp) == 0 ? 0 : -1;
}
// The template body lives in this source file, so other source files can link only against the
// element types instantiated here.
template int read_exact_record<float>(FILE*, MatrixT<float>&);
template int read_exact_record<signed char>(FILE*, MatrixT<signed char>&);

int read_exact(FILE* fp, MatrixT<float>& m) { return read_exact_record(fp, m); }

// ---- Weight ----------------------------------------------------------------------------

Weight::Weight(unsigned rows, unsigned cols, CalType t, unsigned rowAlign, unsigned colAlign)
    : calType(t), bias(nullptr), floatMatrix(nullptr), charMatrix(nullptr), fpgaMatrix(nullptr) {
    // The three matrix pointers must already be null at this point, because resize() begins by
    // deleting whatever they hold.
    resize(rows, cols, t, rowAlign, colAlign);
}

// A label from 0 to 5 gets an empty matrix of its form at once. With any other label the weight
// holds no matrix until resize() gives it one, and inWidth() and outWidth() return 0.
Weight::Weight(CalType t) : calType(t), bias(nullptr), floatMatrix(nullptr), charMatrix(nullptr), fpgaMatrix(nullptr) {
    if (static_cast<int>(t) >= 0 && static_cast<int>(t) <= 5) resize(0, 0, t, 0, 0);
}

Weight::~Weight() { releaseMatrices(); }

// The facts may point into byRows_, so the two are dropped together. Swapping with a temporary
// vector gives the memory back, which clear() need not do.
void Weight::dropProductFacts() {
    factsReady_ = false;
    facts_ = OperandFacts();
    std::vector<float>().swap(byRows_);
}

// Precomputes what the float product can reuse about this weight. The result is a snapshot: after
// elements of floatMatrix are changed directly, this has to be called again, or mul_f() would work
// with stale facts. For a weight without float data it only clears the old facts.
void Weight::prepareProducts() {
    dropProductFacts();
    if (floatMatrix == nullptr || floatMatrix->getData() == nullptr) return;
    const MatrixT<float>& m = *floatMatrix;
    facts_ = describe_operand(m.getData(), m.getLeadingW(), m.getHeight(), m.getWidth());
    if (m.isTransposed()) {
        // Stored one output per row: the products read it by input rows instead.
        const unsigned K = m.getWidth(), N = m.getHeight(), ld = (N + 15u) & ~15u;
        // The row stride ld is N rounded up to a multiple of 16: N = 20 gives 35 & ~15 = 32, while
        // N = 16 stays 16. The padding at the end of each row stays zero.
        byRows_.assign(static_cast<size_t>(K) * ld, 0.0f);
        for (unsigned j = 0; j < N; ++j) {
            // Element (j, l) moves to l * ld + j. With ld = 32, output 3 and input 2 land at 2 *
            // 32 + 3 = 67.
            const float* row = m.getRow(j);
            for (unsigned l = 0; l < K; ++l) byRows_[static_cast<size_t>(l) * ld + j] = row[l];
        }
        // facts_ borrows the buffer of byRows_, so that vector must not be resized while the facts
        // are in use.
        facts_.byRows = byRows_.data();
        facts_.ldByRows = ld;
    }
    // Set last, so the early return above leaves the flag false and mul_f() passes no facts to the
    // product.
    factsReady_ = true;
}

// Frees the matrices this object owns and nulls the pointers, so it can be called repeatedly, as
// resize() and the destructor do. The bias is not freed here: setBias() only borrows it.
void Weight::releaseMatrices() {
    dropProductFacts();
    delete floatMatrix;
    delete charMatrix;
    delete fpgaMatrix;
    floatMatrix = nullptr;
    charMatrix = nullptr;
    fpgaMatrix = nullptr;
}

// R counts inputs and C counts outputs, whatever the form. The old values are lost, while the bias
// pointer is kept, so a caller that changes C must also supply a bias of the new width.
void Weight::resize(unsigned R, unsigned C, CalType t, unsigned rowAlign, unsigned colAlign) {
    calType = t;
    releaseMatrices();  // a weight holds exactly the matrix of its form
    switch (t) {
        case FLOATING:
        case TRANS_FLOATING:
            floatMatrix = new MatrixT<float>();
            floatMatrix->resize(R, C, rowAlign, colAlign);
            if (t == TRANS_FLOATING) floatMatrix->transpose(true);
            break;
        case FIXED:
        case SP_FIXED:
        case TRANS_FIXED:
            charMatrix = new MatrixT<signed char>();
            charMatrix->resize(R, C, rowAlign, colAlign);
            if (t == TRANS_FIXED) charMatrix->transpose(true);
            break;
        case FPGA_FIXED:
            fpgaMatrix = new FpgaWeightCharMatrix();
            // This form has one row per output, hence the swapped arguments. The two counts are
            // kept beside the matrix because inWidth() and outWidth() answer from them: R = 10 and
            // C = 4 give fpgaRows_ = 4 and fpgaCols_ = 10.
            fpgaMatrix->resize(C, R);
            fpgaRows_ = C;
            fpgaCols_ = R;
            break;
        default:
            LOG_INTERNAL_ERROR("unkonw calType: %d", static_cast<int>(t));
            break;
    }
}

// Stores the pointer without taking ownership, so b must outlive its use here. In the accelerator
// form row 0 is also loaded into the matrix at this moment; later changes to b have no effect
// there until setBias() is called again. That is why the readers call it after filling a bias.
void Weight::setBias(MatrixT<float>* b) {
    bias = b;
    if (calType == FPGA_FIXED && fpgaMatrix != nullptr && b != nullptr && b->getData() != nullptr)
        fpgaMatrix->load_bias(b->getRow(0), b->getWidth());
}

// A plain matrix has one row per input and a transposed one has one column per input, so the side
// to report depends on the transposed flag. The result is 0 when no matrix is held.
unsigned Weight::inWidth() const {
    if (floatMatrix != nullptr) return floatMatrix->isTransposed() ? floatMatrix->getWidth() : floatMatrix->getHeight();
    if (charMatrix != nullptr) return charMatrix->isTransposed() ? charMatrix->getWidth() : charMatrix->getHeight();
    if (fpgaMatrix != nullptr) return fpgaCols_;
    return 0;
}

// Mirror of inWidth(). The products size their output with it and readW() checks the number of
// scales against it.
unsigned Weight::outWidth() const {
    if (floatMatrix != nullptr) return floatMatrix->isTransposed() ? floatMatrix->getHeight() : floatMatrix->getWidth();
    if (charMatrix != nullptr) return charMatrix->isTransposed() ? charMatrix->getHeight() : charMatrix->getWidth();
    if (fpgaMatrix != nullptr) return fpgaRows_;
    return 0;
}

// Reads into the form named by calType without changing it. The facts go first, so a read that
// fails halfway cannot leave facts that describe the earlier values.
int Weight::readW(FILE* fp) {
    dropProductFacts();
    switch (calType) {
        case FLOATING:
        case TRANS_FLOATING:
            if (floatMatrix == nullptr || read_exact_record(fp, *floatMatrix) < 0) return -1;
            prepareProducts();
            return 0;
        case FIXED:
        case SP_FIXED:
        case TRANS_FIXED: {
            if (charMatrix == nullptr || read_exact_record(fp, *charMatrix) < 0) return -1;
            // The scales follow the matrix record in the file, so they can be read only after it.
            if (charMatrix->readScale(fp) < 0) return -1;
            // One scale per output column: the product reads that many.
            if (charMatrix->getScaleSize() != outWidth()) return -1;
            if (calType == TRANS_FIXED) charMatrix->initCbias();
            return 0;
        }
        case FPGA_FIXED: {
            // The file holds an ordinary 8-bit matrix for this form, one row per output, followed
            // by its scales. It is read into a temporary and then loaded into the accelerator
            // matrix.
            MatrixT<signed char> tmp;
            tmp.resize(fpgaRows_, fpgaCols_, 4, 32);
            if (read_exact_record(fp, tmp) < 0 || tmp.readScale(fp) < 0) return -1;
            tmp.transpose(false);
            if (fpgaMatrix != nullptr) fpgaMatrix->load_weight_matrix(&tmp);
            return 0;
        }
        default:
            LOG_INTERNAL_ERROR("Not support!");
            return -1;
    }
}

// Writes the form the weight has now, so the file must be read back by a weight with a matching
// calType. A weight without the float or 8-bit matrix its label calls for returns -1.
int Weight::writeW(FILE* fp) {
    switch (calType) {
        case FLOATING:
        case TRANS_FLOATING:
            return floatMatrix != nullptr ? floatMatrix->write(fp) : -1;
        case FIXED:
        case SP_FIXED:
        case TRANS_FIXED:
            return charMatrix != nullptr ? charMatrix->write(fp) : -1;
        case FPGA_FIXED: {
            MatrixT<signed char> tmp;
            // Same shape and alignment as the temporary in readW(), so the record fits when it is
            // read again.
            tmp.resize(fpgaRows_, fpgaCols_, 4, 32);
            if (fpgaMatrix != nullptr) fpgaMatrix->copy_to(tmp);
            return tmp.write(fp);
        }
        default:
            LOG_INTERNAL_ERROR("Not support!");
            return -1;
    }
}

namespace {

// The float values of an unpacked 8-bit weight (R by C, one scale per column).
MatrixT<float>* dequantise(const MatrixT<signed char>& q) {
    // The caller owns the returned matrix. Each element is multiplied by the scale of its column:
    // -50 with a scale of 0.02 becomes -1.0. A column for which there is no scale becomes zero.
    auto* f = new MatrixT<float>();
    f->resize(q.getHeight(), q.getWidth(), 4, 32);
    const float* scale = q.getScale();
    for (unsigned i = 0; i < q.getHeight(); ++i)
        for (unsigned j = 0; j < q.getWidth(); ++j) {
            float s = (scale != nullptr && j < q.getScaleSize()) ? scale[j] : 0.0f;
            f->setElement(static_cast<float>(q.getElement(i, j)) * s, i, j);
        }
    return f;
}

}  // namespace

// Converts step by step through the plain forms, and each nested call updates calType, so later
// tests see the form reached so far. From TRANS_FLOATING to FPGA_FIXED the path is FLOATING,
// FIXED, TRANS_FIXED, FPGA_FIXED. Going through 8 bits loses precision that a later return to
// floats cannot restore. The facts are dropped and not rebuilt, so call prepareProducts()
// afterwards if the float product should use them.
void Weight::transTo(CalType t) {
    if (t == calType) return;
    dropProductFacts();
    if (static_cast<int>(t) > 5 || static_cast<int>(t) < 0) {
        LOG_INTERNAL_ERROR("Unkown CalType: %d", static_cast<int>(t));
        calType = t;
        return;
    }
    if (static_cast<int>(calType) > 5 || static_cast<int>(calType) < 0) {
        calType = t;  // no form yet: relabel only
        return;
    }
    switch (t) {
        case FLOATING:
            if (calType == TRANS_FLOATING) {
                // The same transpose(true) call is used to enter the transposed form and to leave
                // it.
                floatMatrix->transpose(true);
            } else {
                // dequantise() applies one scale per column, so the outputs have to be columns
                // again before it runs.
                if (calType == TRANS_FIXED) transTo(FIXED);
                if (calType == FPGA_FIXED) {
                    auto* tmp = new MatrixT<signed char>();
                    tmp->resize(fpgaRows_, fpgaCols_, 4, 32);
                    if (fpgaMatrix != nullptr) fpgaMatrix->copy_to(*tmp);
                    // The accelerator copy has one row per output; transposing it puts the outputs
                    // into columns, as dequantise() needs.
                    tmp->transpose(true);
                    delete fpgaMatrix;
                    fpgaMatrix = nullptr;
                    charMatrix = tmp;
                }
                // The 8-bit values are turned back into floats with their column scales,
                // so that a weight converted to floating keeps its values.
                MatrixT<float>* f = dequantise(*charMatrix);
                delete charMatrix;
                charMatrix = nullptr;
                floatMatrix = f;
            }
            break;
        case FIXED:
        case SP_FIXED:
            if (calType == FIXED || calType == SP_FIXED) break;  // same storage
            if (calType == TRANS_FIXED) {
                charMatrix->transpose(true);
            } else if (calType == FPGA_FIXED) {
                auto* tmp = new MatrixT<signed char>();
                tmp->resize(fpgaRows_, fpgaCols_, 4, 32);
                if (fpgaMatrix != nullptr) fpgaMatrix->copy_to(*tmp);
                tmp->transpose(true);
                delete fpgaMatrix;
                fpgaMatrix = nullptr;
                charMatrix = tmp;
            } else {
                // The floats must be in the plain layout, one column per output, before they
                // become 8-bit values, because this class keeps one scale per output.
                if (calType == TRANS_FLOATING) transTo(FLOATING);
                charMatrix = new MatrixT<signed char>();
                floatMatrix->trans2CharCol(*charMatrix);
                delete floatMatrix;
                floatMatrix = nullptr;
            }
            break;
        case TRANS_FLOATING:
            // Returns at once if the weight is already FLOATING, so this case works from any
            // starting form. The TRANS_FIXED case uses FIXED in the same way.
            transTo(FLOATING);
            floatMatrix->transpose(true);
            break;
        case TRANS_FIXED:
            transTo(FIXED);
            charMatrix->transpose(true);
            // Runs after the transpose, on the final layout; readW() likewise calls it once the
            // values are loaded.
            charMatrix->initCbias();
            break;
        case FPGA_FIXED: {
            // The accelerator matrix is loaded from the transposed 8-bit form, whose rows are the
            // outputs.
            transTo(TRANS_FIXED);
            auto* acc = new FpgaWeightCharMatrix();
            acc->resize(charMatrix->getHeight(), charMatrix->getWidth());
            acc->load_weight_matrix(charMatrix);
            // The sizes must be taken before charMatrix is deleted. No bias is loaded during the
            // conversion: setBias() does that, and only once calType is FPGA_FIXED, so it has to
            // be called after transTo().
            fpgaRows_ = charMatrix->getHeight();
            fpgaCols_ = charMatrix->getWidth();
            delete charMatrix;
            charMatrix = nullptr;
            fpgaMatrix = acc;
            break;
        }
        default:
            break;
    }
    // Set only after the switch, because the cases above still need the old label to know which
    // matrix is held.
    calType = t;
}

// Common end of the float and 8-bit products. The bias must be added before the activation, which
// works in place on the float output, and the conversion to outType comes last. The accelerator
// product does not come through here, since its bias was already handed to the matrix by
// setBias().
void Weight::finishProduct(InOutput& io, IN_OUT_TYPE_T outType, Activation* act) {
    if (io.outFloat != nullptr) {
        if (bias != nullptr) io.outFloat->addBias(*bias, 1.0f, 1.0f);
        if (act != nullptr) act->forward(*io.outFloat, *io.outFloat);
    }
    io.transOut(FLOAT_TYPE, outType);
}

void Weight::mul(InOutput& io, IN_OUT_TYPE_T inType, IN_OUT_TYPE_T outType, Activation* act, float alpha,
                 float beta) {
    switch (calType) {
        case FIXED:
        case TRANS_FIXED:
        case SP_FIXED:
            mul_c(io, inType, outType, act, alpha, beta);
            return;
        case FLOATING:
        case TRANS_FLOATING:
            mul_f(io, inType, outType, act, alpha, beta);
            return;
        case FPGA_FIXED:
            mul_fpga(io, inType, outType, act, alpha, beta);
            return;
        default:
            LOG_INTERNAL_ERROR("Not support!");
    }
}

namespace {

// Whether a sparse input fits the product: every column a weight row, every row an output row.
template <typename T>
bool sparse_fits(const SparseMatrix<T>& s, unsigned weightRows) {
    // The kernel uses these numbers as indices into the weight and the data, so they are checked
    // beforehand. With 4 weight rows, column index 3 passes and 4 is refused. The first test keeps
    // the loop over the entries within the stored size.
    if (s.get_type() != CSR || s.get_data_num() > s.get_size()) return false;
    for (unsigned p = 0; p < s.get_data_num(); ++p)
        if (s.get_data_index()[p] >= weightRows) return false;
    // A start equal to the number of entries is allowed, since it describes a row with nothing
    // after it.
    for (unsigned r = 0; r < s.get_start_index_num(); ++r)
        if (s.get_start_index()[r] > s.get_data_num()) return false;
    return true;
}

}  // namespace

void Weight::mul_f(InOutput& io, IN_OUT_TYPE_T inType, IN_OUT_TYPE_T outType, Activation* act, float alpha,
                   float beta) {
    // Taken from the weight, not from the output, because resizeOut() below shapes the output to
    // it.
    const unsigned C = outWidth();
    switch (inType) {
        case FPGA_TYPE:
        case UFPGA_TYPE:
            // The accelerator input is turned into floats first, after which both kinds share the
            // dense path below.
            io.transIn(inType, FLOAT_TYPE);
            // fall through
        case FLOAT_TYPE:
        case UFLOAT_TYPE:
            if (io.inFloat == nullptr || floatMatrix == nullptr) {
                LOG_INTERNAL_ERROR("the source is NULL!");
                break;
            }
            // outFloat is looked at only after this call, which prepares the output for one row
            // per input row and C columns.
            io.resizeOut(io.inFloat->getHeight(), C, FLOAT_TYPE);
            if (io.outFloat != nullptr)
                io.outFloat->mul(*io.inFloat, *floatMatrix, alpha, beta, factsReady_ ? &facts_ : nullptr);
            break;
        case CSPARSE_TYPE:
            // The float kernel needs float entries, so 8-bit sparse input is converted and then
            // handled as float sparse input.
            io.transIn(CSPARSE_TYPE, FSPARSE_TYPE);
            // fall through
        case FSPARSE_TYPE: {
            // Sparse rows times the float weight, through the row-compressed float kernel.
            SparseMatrix<float>* s = io.inFSparse;
            if (s == nullptr || floatMatrix == nullptr) {
                LOG_INTERNAL_ERROR("the source is NULL!");
                break;
            }
            io.resizeOut(s->get_height(), C, FLOAT_TYPE);
            // Besides the index checks, there may not be more row starts than output rows, as the
            // kernel is given both counts.
            if (io.outFloat == nullptr || !sparse_fits(*s, inWidth()) ||
                s->get_start_index_num() > io.outFloat->getHeight()) {
                LOG_INTERNAL_ERROR(" ");
                break;
            }
            // The flag tells the kernel how the weight is stored, so a transposed weight needs no
            // conversion before the product.
            c_sgemm_f_f(s->get_type(), floatMatrix->isTransposed() ? 'T' : 'N', io.outFloat->getHeight(), C, alpha,
                        s->get_data(), s->get_data_index(), s->get_data_num(), s->get_start_index(),
                        s->get_start_index_num(), floatMatrix->getData(), floatMatrix->getLeadingW(), beta,
                        io.outFloat->getData(), io.outFloat->getLeadingW());
            break;
        }
        default:
            LOG_INTERNAL_ERROR("Not Support!");
            break;
    }
    // The error branches above break out of the switch and arrive here too, so the conversion to
    // outType is still requested after a logged error.
    finishProduct(io, outType, act);
}

void Weight::mul_c(InOutput& io, IN_OUT_TYPE_T inType, IN_OUT_TYPE_T outType, Activation* act, float alpha,
                   float beta) {
    const unsigned C = outWidth();
    // The switch sets at most one of these three pointers, according to the kind of input: signed,
    // unsigned or sparse. Everything after it works from whichever is not null.
    MatrixT<signed char>* sa = nullptr;
    MatrixT<unsigned char>* ua = nullptr;
    SparseMatrix<signed char>* sp = nullptr;
    switch (inType) {
        case CHAR_TYPE:
            sa = io.inChar;
            break;
        case UCHAR_TYPE:
            ua = io.inUChar;
            break;
        case FLOAT_TYPE:
            io.transIn(FLOAT_TYPE, CHAR_TYPE);
            sa = io.inChar;
            break;
        case UFLOAT_TYPE:
            io.transIn(FLOAT_TYPE, UCHAR_TYPE);
            ua = io.inUChar;
            break;
        case FPGA_TYPE:
            io.transIn(FPGA_TYPE, CHAR_TYPE);
            sa = io.inChar;
            break;
        case UFPGA_TYPE:
            io.transIn(UFPGA_TYPE, UCHAR_TYPE);
            ua = io.inUChar;
            break;
        case FSPARSE_TYPE:
            io.transIn(FSPARSE_TYPE, CSPARSE_TYPE);
            sp = io.inCSparse;
            break;
        case CSPARSE_TYPE:
            sp = io.inCSparse;
            break;
        default:
            LOG_INTERNAL_ERROR("Not support!");
            finishProduct(io, outType, act);
            return;
    }
    if (charMatrix == nullptr || (sa == nullptr && ua == nullptr && sp == nullptr)) {
        LOG_INTERNAL_ERROR("the source is NULL!");
        finishProduct(io, outType, act);
        return;
    }
    // The row count and the input scales must come from the same matrix that enters the product,
    // otherwise the conversion to floats would not match the sums.
    const unsigned r = sa != nullptr ? sa->getHeight() : (ua != nullptr ? ua->getHeight() : sp->get_height());
    const float* inScale = sa != nullptr ? sa->getScale() : (ua != nullptr ? ua->getScale() : sp->get_scale());
    io.resizeOut(r, C, INT_TYPE);
    if (io.outInt != nullptr) {
        // The integer product is taken with factors 1 and 0, so outInt holds plain sums. The
        // caller's alpha and beta come in only at trans2Float(), where the result meets the float
        // output.
        if (sa != nullptr) io.outInt->mul(*sa, *charMatrix, 1.0f, 0.0f);
        if (ua != nullptr) io.outInt->mul(*ua, *charMatrix, 1.0f, 0.0f);
        if (sp != nullptr) io.outInt->mul(*sp, *charMatrix, 1.0f, 0.0f);
    }
    // A second output is prepared for the float stage; the integer sums are turned into floats
    // with the scales of the input and of the weight's columns.
    io.resizeOut(r, C, FLOAT_TYPE);
    if (io.outInt != nullptr && io.outFloat != nullptr)
        io.outInt->trans2Float(*io.outFloat, inScale, charMatrix->getScale(), alpha, beta);
    finishProduct(io, outType, act);
}

void Weight::mul_fpga(InOutput& io, IN_OUT_TYPE_T inType, IN_OUT_TYPE_T outType, Activation* act, float alpha,
                      float beta) {
    // Remembers whether the input is unsigned, since after the conversion it is always found in
    // io.inFpga and the two kinds take different routes below.
    bool unsignedIn = false;
    switch (inType) {
        case FLOAT_TYPE:
        case CHAR_TYPE:
            io.transIn(inType, FPGA_TYPE);
            break;
        case UFLOAT_TYPE:
        case UCHAR_TYPE:
            io.transIn(inType, UFPGA_TYPE);
            unsignedIn = true;
            break;
        case FPGA_TYPE:
            break;
        case UFPGA_TYPE:
            unsignedIn = true;
            break;
        default:
            LOG_INTERNAL_ERROR("Not support!");
            // Unlike mul_f() and mul_c(), the error paths here return directly, without touching
            // the output.
            return;
    }
    if (io.inFpga == nullptr || fpgaMatrix == nullptr) {
        LOG_INTERNAL_ERROR("the source is NULL!");
        return;
    }
    const unsigned C = outWidth();
    // With unsigned values on both sides the result stays in the accelerator's own form and no
    // float matrix is needed. This route does not use act, alpha or beta.
    if (unsignedIn && (outType == UFLOAT_TYPE || outType == UFPGA_TYPE)) {
        io.resizeOut(io.rows, C, UFPGA_TYPE);
        if (io.outFpga != nullptr) io.outFpga->mul_ochar_sigmoid(*io.inFpga, *fpgaMatrix);
        io.transOut(FPGA_TYPE, outType);
        return;
    }
    io.resizeOut(io.rows, C, FPGA_INT_TYPE);
    // The product first goes to the accelerator output; add_to() then brings it into the float
    // output with alpha and beta. The activation must wait for that step, because it works on
    // floats.
    if (io.outFpga != nullptr) io.outFpga->mul_ofloat(*io.inFpga, *fpgaMatrix);
    io.resizeOut(io.rows, C, FLOAT_TYPE);
    if (io.outFpga != nullptr && io.outFloat != nullptr) io.outFpga->add_to(*io.outFloat, alpha, beta);
    if (act != nullptr && io.outFloat != nullptr) act->forward(*io.outFloat, *io.outFloat);
    io.transOut(FLOAT_TYPE, outType);
}

// ---- LayerWeights, FullWeights, ConvWeights ----------------------------------------------

#undef ZL_SN_LOG_FILE
// A macro takes its value at the point of use, so redefining it here affects just the function
// below; the old value is put back right after it.
#define ZL_SN_LOG_FILE "inc/Weights.h"
// Consumes nothing from the file. As it returns void, the log entry is the only sign that no
// weights were read.
void LayerWeights::read_w(FILE*, int) {
    LOG_INTERNAL_ERROR("You arm calling a empty function, nothing will be done");
}
#undef ZL_SN_LOG_FILE
#define ZL_SN_LOG_FILE "src/Weights.cpp"

FullWeights::FullWeights(unsigned inDim, unsigned outDim, CalType t, bool withBias, unsigned rowAlign,
                         unsigned colAlign)
    : weight(kNoCalType), hasBias(withBias) {
    // hasBias is already set in the initialiser list, because resize() looks at it to decide
    // whether to shape and attach a bias.
    resize(static_cast<int>(inDim), static_cast<int>(outDim), t, static_cast<int>(rowAlign),
           static_cast<int>(colAlign));
}

FullWeights::FullWeights(MatrixT<signed char>* m, Container<MatrixT<float>*>& biases, CalType t)
    : weight(kNoCalType), hasBias(false) {
    // A form other than FIXED is only logged: the weight is still shaped, but no values are copied
    // into it. m is dereferenced below and must not be null.
    if (t != FIXED) LOG_INTERNAL_ERROR("not support this wType: %d, only for fixed", static_cast<int>(t));
    // Has to be known before resize(), which otherwise would not shape the bias that is filled
    // below. Only the first entry of the list is used.
    hasBias = biases.size_ > 0;
    resize(static_cast<int>(m->getHeight()), static_cast<int>(m->getWidth()), t, 4, 32);
    if (t == FIXED && weight.charMatrix != nullptr) weight.charMatrix->copyFrom(*m);
    if (hasBias && biases[0] != nullptr) bias.copyFrom(*biases[0]);
}

void FullWeights::resize(int inDim, int outDim, CalType t, int rowAlign, int colAlign) {
    weight.resize(static_cast<unsigned>(inDim), static_cast<unsigned>(outDim), t, static_cast<unsigned>(rowAlign),
                  static_cast<unsigned>(colAlign));
    if (hasBias) {
        // One row with one value per output. The weight keeps a pointer to this object's own bias
        // member, so the two must stay together.
        bias.resize(1, static_cast<unsigned>(outDim), static_cast<unsigned>(rowAlign), static_cast<unsigned>(colAlign));
        weight.setBias(&bias);
    }
}

int FullWeights::readW(FILE* fp) {
    if (weight.readW(fp) < 0) return -1;
    if (hasBias) {
        if (read_exact(fp, bias) < 0) return -1;
        // The pointer is already set; the call is repeated so that the accelerator form loads the
        // values just read.
        weight.setBias(&bias);
    }
    return 0;
}

int FullWeights::writeW(FILE* fp) {
    if (weight.writeW(fp) < 0) return -1;
    if (hasBias && bias.write(fp) < 0) return -1;
    return 0;
}

// Fills the layer from a float matrix stored in a single record, whatever form the weight has. The
// weight becomes FLOATING for the copy and is put back into its old form afterwards, also when the
// read fails.
int FullWeights::readHeterW(FILE* fp) {
    const CalType form = weight.calType;
    weight.transTo(FLOATING);
    MatrixT<float> tmp;
    if (tmp.read(fp, 4) < 0) {
        weight.transTo(form);
        return -1;
    }
    ::SPEECH::console_line("read a FullLayer: height:= %" PRIu64 ", width:= %" PRIu64 "\n", static_cast<uint64_t>(tmp.getHeight()),
                static_cast<uint64_t>(tmp.getWidth()));
    const unsigned R = weight.inWidth(), C = weight.outWidth();
    const unsigned h = tmp.getHeight(), w = tmp.getWidth();
    // Accepts R rows of any width, or R + 1 rows that are C or C + 1 wide. A mismatch is only
    // logged; the bounds of the loops below then limit what is copied.
    if (!(h == R || (h == R + 1 && (w == C || w == C + 1)))) LOG_INTERNAL_ERROR("error");
    // Unless the width is exactly C, the last column is not copied. With C = 256, a width of 257
    // gives 256 and a width of 200 gives 199. Width 0 is handled apart because w - 1 would wrap
    // around.
    unsigned cw = w == C ? C : (w == 0 ? 0 : w - 1);
    if (cw > C) cw = C;
    MatrixT<float>* m = weight.floatMatrix;
    for (unsigned i = 0; i < R && i < h && m != nullptr; ++i)
        for (unsigned j = 0; j < cw; ++j) m->setElement(tmp.getElement(i, j), i, j);
    // Must come before setBias() below: the accelerator matrix is newly built here, and the bias
    // can be loaded only into an existing one.
    weight.transTo(form);
    if (hasBias && h > 0) {
        for (unsigned j = 0; j < cw && j < bias.getWidth(); ++j) bias.setElement(tmp.getElement(h - 1, j), 0, j);
        weight.setBias(&bias);
    }
    return 0;
}

ConvWeights::ConvWeights(int groups, int rows, int cols, CalType t, int rowAlign, int colAlign) : weight(kNoCalType) {
    resize(groups, rows, cols, t, rowAlign, colAlign);
}

ConvWeights::ConvWeights(int groups, MatrixT<float>* m, Container<MatrixT<float>*>& list, CalType t)
    : weight(kNoCalType) {
    if (t != FLOATING) LOG_INTERNAL_ERROR("not support this wType: %d", static_cast<int>(t));
    // Creates one bias per group, which the copies further down rely on. m is dereferenced, so it
    // must not be null.
    resize(groups, static_cast<int>(m->getHeight()), static_cast<int>(m->getWidth()), t, 4, 32);
    if (weight.floatMatrix != nullptr) weight.floatMatrix->copyFrom(*m);
    if (list.size_ != 0) {
        // A difference in number is logged, and then only as many biases are copied as both lists
        // have. Null entries leave their bias as resize() made it.
        if (list.size_ != biases.size_) LOG_INTERNAL_ERROR("bias is too few");
        for (unsigned g = 0; g < list.size_ && g < biases.size_; ++g)
            if (list[g] != nullptr) biases[g]->copyFrom(*list[g]);
    }
}

// The list holds raw pointers that this object owns. The size is set to 0 so that no deleted
// pointer remains reachable through it.
ConvWeights::~ConvWeights() {
    for (unsigned g = 0; g < biases.size_; ++g) delete biases[g];
    biases.size_ = 0;
}

void ConvWeights::resize(int groups, int rows, int cols, CalType t, int rowAlign, int colAlign) {
    // The given alignment applies only to the biases; the weight matrix itself is always laid out
    // with 1 and 1.
    weight.resize(static_cast<unsigned>(rows), static_cast<unsigned>(cols), t, 1, 1);
    for (unsigned g = 0; g < biases.size_; ++g) delete biases[g];
    biases.size_ = 0;
    for (int g = 0; g < groups; ++g) {
        auto* b = new MatrixT<float>();
        // The rows are shared out evenly between the groups: 12 rows in 3 groups give three biases
        // of 4 values. With 0 groups the loop body never runs, so there is no division by zero.
        b->resize(1, static_cast<unsigned>(rows / groups), static_cast<unsigned>(rowAlign), static_cast<unsigned>(colAlign));
        biases.push_back(b);
    }
}

// The number of bias records is not stored in the file but taken from the list, so resize() must
// have been called with the same number of groups as when the file was written.
int ConvWeights::readW(FILE* fp) {
    if (weight.readW(fp) < 0) return -1;
    for (unsigned g = 0; g < biases.size_; ++g)
        if (read_exact(fp, *biases[g]) < 0) return -1;
    return 0;
}

int ConvWeights::writeW(FILE* fp) {
    if (weight.writeW(fp) < 0) return -1;
    for (unsigned g = 0; g < biases.size_; ++g)
        if (biases[g]->write(fp) < 0) return -1;
    return 0;
}

int ConvWeights::readHeterW(FILE* fp) {
    MatrixT<float> tmp;
    if (tmp.read(fp, 4) < 0) return -1;
    ::SPEECH::console_line("read a ConvLayer: height:= %" PRIu64 ", width:= %" PRIu64 "\n", static_cast<uint64_t>(tmp.getHeight()),
                static_cast<uint64_t>(tmp.getWidth()));
    MatrixT<float>* m = weight.floatMatrix;
    // Values are stored straight into the float matrix with no change of form, so a weight held in
    // 8-bit or accelerator form is refused here, after its record has been read.
    if (m == nullptr) return -1;
    const unsigned R = m->getHeight(), C = m->getWidth();
    const unsigned h = tmp.getHeight(), w = tmp.getWidth();
    if (!(w == C + 1 && (h == R + 1 || h == R))) LOG_INTERNAL_ERROR("error");
    const unsigned groups = biases.size_;
    // p is the number of rows per group. It becomes 0 without groups, or when there are fewer rows
    // than groups; the p != 0 test in the loop then prevents a division by zero.
    const unsigned p = groups == 0 ? 0 : R / groups;
    for (unsigned j = 0; j < R && j < h; ++j) {
        for (unsigned k = 0; k < C && k < w; ++k) m->setElement(tmp.getElement(j, k), j, k);
        // Column C, just after the weights, holds the bias of each row. With 12 rows in 3 groups,
        // p = 4 and row 9 goes to group 9 / 4 = 2 at position 9 % 4 = 1.
        if (p != 0 && w > C && j / p < groups && j % p < biases[j / p]->getWidth())
            biases[j / p]->setElement(tmp.getElement(j, C), 0, j % p);
    }
    return 0;
}

// ---- LSTM weight sets ---------------------------------------------------------------------

void LstmMembers::shape(int inDim, int outDim, int cellDim, int recDim, int prjDim, CalType t, int ra, int ca) {
    // Negative sizes become 0 instead of turning into huge unsigned numbers.
    auto u = [](int v) { return static_cast<unsigned>(v < 0 ? 0 : v); };
    // Width of the vector fed back into the cell: the recurrent projection if there is one,
    // otherwise the output itself. The recurrent weights take it as input and projWeight must
    // produce it.
    const unsigned recWidth = recDim != 0 ? u(recDim) : u(outDim);
    // The output weight exists only with a recurrent projection, and the auxiliary pair only if
    // prjDim is set as well. The pair leads from cellDim to outDim through the width prjDim. What
    // is not shaped here is skipped by readTail() and writeTail() as long as it holds no matrix.
    if (recDim != 0) {
        outWeight.resize(u(recDim), u(outDim), t, u(ra), u(ca));
        if (prjDim != 0) {
            auxInWeight.resize(u(cellDim), u(prjDim), t, u(ra), u(ca));
            auxOutWeight.resize(u(prjDim), u(outDim), t, u(ra), u(ca));
        }
        outBias.resize(1, u(outDim), u(ra), u(ca));
        outWeight.setBias(&outBias);
    }
    struct Gate {
        Weight& in;
        MatrixT<float>& peephole;
        Weight& rec;
        MatrixT<float>& bias;
    } gates[] = {{inputGateInWeight, inputGatePeephole, inputGateRecWeight, inputGateBias},
                 {outputGateInWeight, outputGatePeephole, outputGateRecWeight, outputGateBias},
                 {forgetGateInWeight, forgetGatePeephole, forgetGateRecWeight, forgetGateBias}};
    // The references let one loop shape all three gates. A peephole has a single value per cell,
    // so one row is enough. The bias is attached to the input weight alone; attaching it to the
    // recurrent weight too would add it twice to the same sum.
    for (Gate& g : gates) {
        g.in.resize(u(inDim), u(cellDim), t, u(ra), u(ca));
        g.peephole.resize(1, u(cellDim), u(ra), u(ca));
        g.rec.resize(recWidth, u(cellDim), t, u(ra), u(ca));
        g.bias.resize(1, u(cellDim), u(ra), u(ca));
        g.in.setBias(&g.bias);
    }
    cellInWeight.resize(u(inDim), u(cellDim), t, u(ra), u(ca));
    cellRecWeight.resize(recWidth, u(cellDim), t, u(ra), u(ca));
    cellBias.resize(1, u(cellDim), u(ra), u(ca));
    cellInWeight.setBias(&cellBias);
    projWeight.resize(u(cellDim), recWidth, t, u(ra), u(ca));
}

void LstmMembers::convert(CalType t) {
    Weight* order[] = {&auxInWeight,         &auxOutWeight,        &outWeight,           &inputGateInWeight,
                       &inputGateRecWeight,  &outputGateInWeight,  &outputGateRecWeight, &forgetGateInWeight,
                       &forgetGateRecWeight, &cellInWeight,        &cellRecWeight,       &projWeight};
    // Weights without a matrix are skipped, since transTo() dereferences the matrix of the current
    // form.
    for (Weight* w : order)
        if (w->hasMatrix()) w->transTo(t);
}

void LstmMembers::prepareProducts() {
    Weight* all[] = {&inputGateInWeight,  &inputGateRecWeight, &outputGateInWeight, &outputGateRecWeight,
                     &forgetGateInWeight, &forgetGateRecWeight, &cellInWeight,      &cellRecWeight,
                     &projWeight,         &auxInWeight,         &outWeight,         &auxOutWeight};
    // Needs no check for missing matrices, as Weight::prepareProducts() returns early without
    // float data. Worth calling after convert(), which drops the facts of every weight whose form
    // changes.
    for (Weight* w : all) w->prepareProducts();
}

// The file has no mark telling which optional records are present. The reader goes by what shape()
// created, so it must be shaped with the same dimensions as the writer.
int LstmMembers::readTail(FILE* fp) {
    Weight* optional[] = {&outWeight, &auxInWeight, &auxOutWeight};
    for (Weight* w : optional)
        if (w->hasMatrix() && w->readW(fp) < 0) return -1;
    if (outBias.isInit()) {
        if (read_exact(fp, outBias) < 0) return -1;
        outWeight.setBias(&outBias);
    }
    return 0;
}

// The order must stay the same as in readTail(), because the records can be told apart only by
// their position.
int LstmMembers::writeTail(FILE* fp) {
    Weight* optional[] = {&outWeight, &auxInWeight, &auxOutWeight};
    for (Weight* w : optional)
        if (w->hasMatrix() && w->writeW(fp) < 0) return -1;
    if (outBias.isInit() && outBias.write(fp) < 0) return -1;
    return 0;
}

int LstmMembers::readUnpacked(FILE* fp, float& clipMin, float& clipMax) {
    struct Gate {
        Weight& in;
        MatrixT<float>& peephole;
        Weight& rec;
        MatrixT<float>& bias;
    } gates[] = {{inputGateInWeight, inputGatePeephole, inputGateRecWeight, inputGateBias},
                 {outputGateInWeight, outputGatePeephole, outputGateRecWeight, outputGateBias},
                 {forgetGateInWeight, forgetGatePeephole, forgetGateRecWeight, forgetGateBias}};
    // Each gate is stored as input weight, peephole, recurrent weight and bias, with the gates in
    // the order input, output, forget. The first failure ends the read and leaves the members read
    // so far with their new values.
    for (Gate& g : gates) {
        if (g.in.readW(fp) < 0 || read_exact(fp, g.peephole) < 0 || g.rec.readW(fp) < 0 ||
            read_exact(fp, g.bias) < 0)
            return -1;
        g.in.setBias(&g.bias);
    }
    if (cellInWeight.readW(fp) < 0 || cellRecWeight.readW(fp) < 0 || read_exact(fp, cellBias) < 0) return -1;
    cellInWeight.setBias(&cellBias);
    // The two clip limits stand between the cell records and the projection; moving them would put
    // every later record out of step.
    if (!read_f32(fp, clipMin) || !read_f32(fp, clipMax)) return -1;
    if (projWeight.readW(fp) < 0) return -1;
    return readTail(fp);
}

int LstmMembers::writeUnpacked(FILE* fp, float clipMin, float clipMax) {
    struct Gate {
        Weight& in;
        MatrixT<float>& peephole;
        Weight& rec;
        MatrixT<float>& bias;
    } gates[] = {{inputGateInWeight, inputGatePeephole, inputGateRecWeight, inputGateBias},
                 {outputGateInWeight, outputGatePeephole, outputGateRecWeight, outputGateBias},
                 {forgetGateInWeight, forgetGatePeephole, forgetGateRecWeight, forgetGateBias}};
    // Mirrors readUnpacked() record by record, so a change of order has to be made in both.
    for (Gate& g : gates) {
        if (g.in.writeW(fp) < 0 || g.peephole.write(fp) < 0 || g.rec.writeW(fp) < 0 || g.bias.write(fp) < 0)
            return -1;
    }
    if (cellInWeight.writeW(fp) < 0 || cellRecWeight.writeW(fp) < 0 || cellBias.write(fp) < 0) return -1;
    if (!write_f32(fp, clipMin) || !write_f32(fp, clipMax)) return -1;
    if (projWeight.writeW(fp) < 0) return -1;
    return writeTail(fp);
}

LstmWeights::LstmWeights(int inDim, int outDim, int cellDim, int recDim, int prjDim, CalType t, int ra, int ca)
    : clipMax(0.0f), clipMin(0.0f) {
    resize(inDim, outDim, cellDim, recDim, prjDim, t, ra, ca);
}

void LstmWeights::resize(int inDim, int outDim, int cellDim, int recDim, int prjDim, CalType t, int ra, int ca) {
    shape(inDim, outDim, cellDim, recDim, prjDim, t, ra, ca);
}

int LstmWeights::readW(FILE* fp) {
    if (readUnpacked(fp, clipMin, clipMax) < 0) return -1;
    // Keeps the lower limit in clipMin, so a file with 50 and then -50 ends up as -50 and 50.
    if (clipMin > clipMax) {
        float t = clipMin;
        clipMin = clipMax;
        clipMax = t;
        LOG_INTERNAL_INFO("exchanged: min:= %f, max:= %f", static_cast<double>(clipMin), static_cast<double>(clipMax));
    }
    return 0;
}

int LstmWeights::writeW(FILE* fp) { return writeUnpacked(fp, clipMin, clipMax); }

FastLstmWeights::FastLstmWeights(int inDim, int outDim, int cellDim, int recDim, int prjDim, CalType t, int ra,
                                 int ca)
    : clipMax(0.0f), clipMin(0.0f) {
    resize(inDim, outDim, cellDim, recDim, prjDim, t, ra, ca);
}

void FastLstmWeights::resize(int inDim, int outDim, int cellDim, int recDim, int prjDim, CalType t, int ra, int ca) {
    shape(inDim, outDim, cellDim, recDim, prjDim, t, ra, ca);
    auto u = [](int v) { return static_cast<unsigned>(v < 0 ? 0 : v); };
    const unsigned recWidth = recDim != 0 ? u(recDim) : u(outDim);
    // The three gates and the cell input sit side by side, so one product computes all four: inDim
    // = 40 and cellDim = 512 give a matrix of 40 by 2048. The values come later, from package_w()
    // or read_w_big_wxwr().
    packedInWeight.resize(u(inDim), 4 * u(cellDim), t, u(ra), u(ca));
    packedRecWeight.resize(recWidth, 4 * u(cellDim), t, u(ra), u(ca));
    packedBias.resize(1, 4 * u(cellDim), u(ra), u(ca));
    packedInWeight.setBias(&packedBias);
}

void FastLstmWeights::transTo(CalType t) {
    convert(t);
    // convert() covers only the members from LstmMembers, so the packed weights are converted
    // separately to keep both sets in the same form.
    if (packedInWeight.hasMatrix()) packedInWeight.transTo(t);
    if (packedRecWeight.hasMatrix()) packedRecWeight.transTo(t);
}

// Fills only the separate gate weights. The packed matrices keep their old content until
// package_w() is called.
int FastLstmWeights::readW(FILE* fp) { return readUnpacked(fp, clipMin, clipMax); }

// Reads the packed layout that writeW() produces: peepholes, clip limits, packed input weight and
// bias, packed recurrent weight, projection, then the optional tail. The separate gate weights are
// not filled.
int FastLstmWeights::read_w_big_wxwr(FILE* fp) {
    if (read_exact(fp, inputGatePeephole) < 0 || read_exact(fp, outputGatePeephole) < 0 ||
        read_exact(fp, forgetGatePeephole) < 0)
        return -1;
    if (!read_f32(fp, clipMin) || !read_f32(fp, clipMax)) return -1;
    if (packedInWeight.readW(fp) < 0 || read_exact(fp, packedBias) < 0) return -1;
    packedInWeight.setBias(&packedBias);
    if (packedRecWeight.readW(fp) < 0 || projWeight.readW(fp) < 0) return -1;
    return readTail(fp);
}

// Stores the packed matrices and not the gate weights they were built from, so package_w() must
// have run first if the weights came in through readW().
int FastLstmWeights::writeW(FILE* fp) {
    if (inputGatePeephole.write(fp) < 0 || outputGatePeephole.write(fp) < 0 || forgetGatePeephole.write(fp) < 0)
        return -1;
    if (!write_f32(fp, clipMin) || !write_f32(fp, clipMax)) return -1;
    if (packedInWeight.writeW(fp) < 0 || packedBias.write(fp) < 0) return -1;
    if (packedRecWeight.writeW(fp) < 0 || projWeight.writeW(fp) < 0) return -1;
    return writeTail(fp);
}

// The block order input, forget, output, cell must be the same in all three calls, or the columns
// of weight, recurrent weight and bias would belong to different gates. It differs from the file
// order, where the output gate comes before the forget gate.
void FastLstmWeights::package_w() {
    package_weight(&packedInWeight, &inputGateInWeight, &forgetGateInWeight, &outputGateInWeight, &cellInWeight);
    package_bias(&packedBias, &inputGateBias, &forgetGateBias, &outputGateBias, &cellBias);
    package_weight(&packedRecWeight, &inputGateRecWeight, &forgetGateRecWeight, &outputGateRecWeight,
                   &cellRecWeight);
    // Packing writes single elements behind the back of the Weight, so its facts have to be
    // computed again afterwards.
    packedInWeight.prepareProducts();
    packedRecWeight.prepareProducts();
}

// Packs only the plain forms FLOATING and FIXED, and only if all four sources hold the same kind
// of matrix. Otherwise the target is left as it was and an error is logged, so packing has to come
// before a conversion to a transposed or accelerator form.
void FastLstmWeights::package_weight(Weight* dst, Weight* a, Weight* b, Weight* c, Weight* d) {
    if (dst->calType == FLOATING && a->floatMatrix && b->floatMatrix && c->floatMatrix && d->floatMatrix) {
        package_fmatrix(dst->floatMatrix, a->floatMatrix, b->floatMatrix, c->floatMatrix, d->floatMatrix);
    } else if (dst->calType == FIXED && a->charMatrix && b->charMatrix && c->charMatrix && d->charMatrix) {
        package_cmatrix(dst->charMatrix, a->charMatrix, b->charMatrix, c->charMatrix, d->charMatrix);
    } else {
        LOG_INTERNAL_ERROR("Weights type not support now");
    }
}

namespace {

// Rows of four blocks side by side, each as wide as the first; only what fits the
// destination is copied.
template <typename T>
void pack_rows(MatrixT<T>* dst, MatrixT<T>* a, MatrixT<T>* b, MatrixT<T>* c, MatrixT<T>* d) {
    if (dst == nullptr || a == nullptr) return;
    MatrixT<T>* parts[] = {a, b, c, d};
    // The first block's width sets the offset for all four: with w = 3, column 1 of block 2 goes
    // to column 2 * 3 + 1 = 7. A wider block is cut at w, so it cannot run into its neighbour.
    const unsigned w = a->getWidth();
    for (unsigned i = 0; i < dst->getHeight(); ++i) {
        for (unsigned k = 0; k < 4; ++k) {
            MatrixT<T>* p = parts[k];
            // A missing or shorter block is passed over, and its part of the target row keeps its
            // earlier values.
            if (p == nullptr || i >= p->getHeight()) continue;
            for (unsigned j = 0; j < w && j < p->getWidth() && k * w + j < dst->getWidth(); ++j)
                dst->setElement(p->getElement(i, j), i, k * w + j);
        }
    }
}

}  // namespace

void FastLstmWeights::package_fmatrix(MatrixT<float>* dst, MatrixT<float>* a, MatrixT<float>* b, MatrixT<float>* c,
                                      MatrixT<float>* d) {
    pack_rows(dst, a, b, c, d);
}

void FastLstmWeights::package_cmatrix(MatrixT<signed char>* dst, MatrixT<signed char>* a, MatrixT<signed char>* b,
                                      MatrixT<signed char>* c, MatrixT<signed char>* d) {
    pack_rows(dst, a, b, c, d);
}

// Each bias is a matrix of one row, so the same packing gives one row of four blocks that match
// the columns of the packed input weight.
void FastLstmWeights::package_bias(MatrixT<float>* dst, MatrixT<float>* a, MatrixT<float>* b, MatrixT<float>* c,
                                   MatrixT<float>* d) {
    pack_rows(dst, a, b, c, d);
}

}  // namespace SPEECH
