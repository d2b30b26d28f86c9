// Holds an input side and an output side of matrices in several element types, and converts
// between the types within a side. A slot is either created here or lent from elsewhere, and a bit
// in owned_ records which, so that lent matrices are not deleted. While shared is set, the float
// and int outputs lie over one block of storage: floatHoldsStorage_ names the matrix that holds
// it, and the other is a view that is made again when the holder is resized. resizeIn and
// resizeOut create slots on demand, setInput and setOutput borrow them, and transIn and transOut
// fill one slot from another.
#define ZL_SN_LOG_FILE "src/InOutput.cpp"
#include "InOutput.h"

#include "Log.h"

namespace SPEECH {

namespace {

// Both tags name the same float slots. They differ in the conversions that accept them: signed
// bytes convert to FLOAT_TYPE and unsigned bytes to UFLOAT_TYPE.
bool is_float_type(IN_OUT_TYPE_T t) { return t == FLOAT_TYPE || t == UFLOAT_TYPE; }

template <typename T>
unsigned height_of(const MatrixT<T>* m) {
    return m->getHeight();
}

// The conversions' own records name the header and "translate".
#undef ZL_SN_LOG_FILE
#define ZL_SN_LOG_FILE "inc/InOutput.h"
void translate() { LOG_INTERNAL_ERROR("error parameters"); }
#undef ZL_SN_LOG_FILE
// A macro is expanded where it is used, so the name has to be put back here for the later records
// to name this source file again.
#define ZL_SN_LOG_FILE "src/InOutput.cpp"

// Inside the member functions the name translate finds the class's own overloads, which hide the
// free function above. This second name reaches it, and its void result allows "return
// error_parameters();" in a void function.
inline void error_parameters() { translate(); }

}  // namespace

// All slots start empty with no ownership bits, so destroying an unused holder deletes nothing.
// Sharing of the float and int outputs is on from the start.
InOutput::InOutput()
    : rows(0), inCols(0), outCols(0), inFloat(nullptr), inChar(nullptr), inUChar(nullptr), inFpga(nullptr),
      inFSparse(nullptr), inCSparse(nullptr), shared(true), outFloat(nullptr), outInt(nullptr), outFpga(nullptr),
      owned_(0), floatHoldsStorage_(true) {}

InOutput::~InOutput() {
    // FLOAT_TYPE and FPGA_TYPE also cover their unsigned tags, which use the same slots. For the
    // outputs, dropping the float may already remove the int view; dropOutInt then finds null and
    // returns.
    releaseInputSlot(FLOAT_TYPE);
    releaseInputSlot(CHAR_TYPE);
    releaseInputSlot(UCHAR_TYPE);
    releaseInputSlot(FPGA_TYPE);
    releaseInputSlot(FSPARSE_TYPE);
    releaseInputSlot(CSPARSE_TYPE);
    dropOutFloat();
    dropOutInt();
    if (outFpga != nullptr && owns(kOutFpga)) delete outFpga;
    outFpga = nullptr;
}

// Empties one input slot, deleting the matrix only if its ownership bit is set. The pointer and
// the bit are cleared together: a bit left set would make a matrix lent to this slot later be
// deleted as if it had been made here. rows and inCols keep their values.
void InOutput::releaseInputSlot(IN_OUT_TYPE_T t) {
    switch (t) {
        case FLOAT_TYPE:
        case UFLOAT_TYPE:
            if (owns(kInFloat)) delete inFloat;
            inFloat = nullptr;
            setOwned(kInFloat, false);
            break;
        case CHAR_TYPE:
            if (owns(kInChar)) delete inChar;
            inChar = nullptr;
            setOwned(kInChar, false);
            break;
        case UCHAR_TYPE:
            if (owns(kInUChar)) delete inUChar;
            inUChar = nullptr;
            setOwned(kInUChar, false);
            break;
        case FPGA_TYPE:
        case UFPGA_TYPE:
            if (owns(kInFpga)) delete inFpga;
            inFpga = nullptr;
            setOwned(kInFpga, false);
            break;
        case FSPARSE_TYPE:
            if (owns(kInFSparse)) delete inFSparse;
            inFSparse = nullptr;
            setOwned(kInFSparse, false);
            break;
        case CSPARSE_TYPE:
            if (owns(kInCSparse)) delete inCSparse;
            inCSparse = nullptr;
            setOwned(kInCSparse, false);
            break;
        default:
            break;
    }
}

// A view is detached and deleted; the matrix that holds the storage is deleted only when
// the holder created it. Dropping the storage holder takes its view with it.
void InOutput::dropOutFloat() {
    if (outFloat == nullptr) return;
    // The float is a view only when sharing is on, both outputs exist and the int holds the
    // storage. A float that stands alone is treated as a holder, whatever the flag says.
    const bool isView = shared && outInt != nullptr && !floatHoldsStorage_;
    if (!isView && shared && outInt != nullptr) {
        outInt->clear();  // the integer view goes first: it points into this storage
        delete outInt;
        outInt = nullptr;
        setOwned(kOutInt, false);
    }
    if (isView) {
        // The view is detached before it is deleted, because the memory belongs to outInt, which
        // stays in use.
        outFloat->clear();
        delete outFloat;
    } else if (owns(kOutFloat)) {
        delete outFloat;
    }
    outFloat = nullptr;
    setOwned(kOutFloat, false);
    // If an int output is still there, it is now the sole holder. A view made over it later must
    // find the flag in this state.
    floatHoldsStorage_ = false;
}

void InOutput::dropOutInt() {
    if (outInt == nullptr) return;
    // The mirror of dropOutFloat. With a float holder and an int view, only the view goes and the
    // float stays; with an int holder, the float view is removed first because it points into the
    // int's storage.
    const bool isView = shared && outFloat != nullptr && floatHoldsStorage_;
    if (!isView && shared && outFloat != nullptr) {
        outFloat->clear();
        delete outFloat;
        outFloat = nullptr;
        setOwned(kOutFloat, false);
    }
    if (isView) {
        outInt->clear();
        delete outInt;
    } else if (owns(kOutInt)) {
        delete outInt;
    }
    outInt = nullptr;
    setOwned(kOutInt, false);
    // A float output that survives this call holds the storage, so the flag goes back to true.
    floatHoldsStorage_ = true;
}

// Needs outInt set and outFloat null, since the pointer is overwritten without a delete. The view
// takes the shape, strides and address that outInt has at this moment, so it has to be made after
// any resize of outInt. No value is converted: the view reads the int bits as floats.
void InOutput::makeFloatView() {
    outFloat = new MatrixT<float>(reinterpret_cast<float*>(outInt->getData()), outInt->getHeight(),
                                  outInt->getWidth(), outInt->getStrideH(), outInt->getStrideW(), false);
    setOwned(kOutFloat, true);
    floatHoldsStorage_ = false;
}

// The same in the other direction, with outFloat as the holder and outInt null on entry. Reading
// through the view gives raw bits, so a stored 1.0f appears as the int 1065353216.
void InOutput::makeIntView() {
    outInt = new MatrixT<int>(reinterpret_cast<int*>(outFloat->getData()), outFloat->getHeight(),
                              outFloat->getWidth(), outFloat->getStrideH(), outFloat->getStrideW(), false);
    setOwned(kOutInt, true);
    floatHoldsStorage_ = true;
}

// Makes the slot for t if it is empty, then gives it the shape r by c. A matrix already in the
// slot is resized in place even when it was lent, so its lender sees the new shape too. Sparse
// inputs are not sized here; translateIn creates them.
void InOutput::resizeIn(unsigned r, unsigned c, IN_OUT_TYPE_T t) {
    switch (t) {
        case FLOAT_TYPE:
        case UFLOAT_TYPE:
            if (inFloat == nullptr) {
                inFloat = new MatrixT<float>();
                setOwned(kInFloat, true);
            }
            inFloat->resize(r, c, 4, 32);
            break;
        case CHAR_TYPE:
            if (inChar == nullptr) {
                inChar = new MatrixT<signed char>();
                setOwned(kInChar, true);
            }
            inChar->resize(r, c, 4, 32);
            break;
        case UCHAR_TYPE:
            if (inUChar == nullptr) {
                inUChar = new MatrixT<unsigned char>();
                setOwned(kInUChar, true);
            }
            inUChar->resize(r, c, 4, 32);
            break;
        case FPGA_TYPE:
        case UFPGA_TYPE:
            if (inFpga == nullptr) {
                inFpga = new FpgaDataCharMatrix(1);
                setOwned(kInFpga, true);
            }
            // The signedness comes from the tag at each call, so one accelerator matrix serves
            // both FPGA_TYPE and UFPGA_TYPE.
            inFpga->resize(r, c, t == UFPGA_TYPE);
            break;
        default:
            LOG_INTERNAL_ERROR("Not support!");
            break;
    }
    rows = r;
    inCols = c;
}

// Sizes an output slot, creating it when empty. An existing float or int matrix keeps its strides,
// and under sharing the other output follows to the new shape. That can replace the view object,
// so pointers to outFloat or outInt taken before the call must be read again. rows and outCols are
// left as they are.
void InOutput::resizeOut(unsigned r, unsigned c, IN_OUT_TYPE_T t) {
    switch (t) {
        case FLOAT_TYPE:
        case UFLOAT_TYPE:
            if (outFloat != nullptr)
                shared_resize(r, c, t, outFloat->getStrideH(), outFloat->getStrideW());
            else
                shared_create(r, c, t);
            break;
        case INT_TYPE:
            if (outInt != nullptr)
                shared_resize(r, c, t, outInt->getStrideH(), outInt->getStrideW());
            else
                shared_create(r, c, t);
            break;
        case FPGA_TYPE:
        case UFPGA_TYPE:
        case FPGA_INT_TYPE:
            if (outFpga == nullptr) {
                // The element size is settled when the matrix is created, 4 for FPGA_INT_TYPE and
                // 1 for the other two tags; later calls only resize.
                outFpga = new FpgaDataCharMatrix(t == FPGA_INT_TYPE ? 4 : 1);
                setOwned(kOutFpga, true);
            }
            outFpga->resize(r, c, t == UFPGA_TYPE);
            break;
        default:
            LOG_INTERNAL_ERROR("Not support!");
            break;
    }
}

// Makes the float or int output that is missing. Without sharing the two are separate matrices.
// With sharing the first one made holds the storage, and the second is laid over it as a view.
void InOutput::shared_create(unsigned r, unsigned c, IN_OUT_TYPE_T t) {
    if (!is_float_type(t) && t != INT_TYPE) {
        LOG_INTERNAL_ERROR("not support");
        return;
    }
    const bool wantFloat = is_float_type(t);
    if (!shared) {
        if (wantFloat) {
            if (outFloat == nullptr) {
                outFloat = new MatrixT<float>();
                setOwned(kOutFloat, true);
            }
            outFloat->resize(r, c, 4, 32);
        } else {
            if (outInt == nullptr) {
                outInt = new MatrixT<int>();
                setOwned(kOutInt, true);
            }
            outInt->resize(r, c, 4, 32);
        }
        return;
    }
    if (wantFloat) {
        // A float already present is dropped first. If it was the holder, its int view goes with
        // it and a new float is made below; if it was a view, the int stays and gets a new view.
        if (outFloat != nullptr) dropOutFloat();
        if (outInt == nullptr) {
            outFloat = new MatrixT<float>();
            setOwned(kOutFloat, true);
            outFloat->resize(r, c, 4, 32);
            floatHoldsStorage_ = true;
            return;
        }
        // The int holder takes the new shape before the view is made, because the view copies its
        // address and strides. With a 10 by 20 int and a 10 by 30 float wanted, the int becomes 10
        // by 30 and the float is then laid over it.
        if (outInt->getHeight() != r || outInt->getWidth() != c)
            outInt->resize(r, c, outInt->getStrideH(), outInt->getStrideW());
        makeFloatView();
    } else {
        if (outInt != nullptr) dropOutInt();
        if (outFloat == nullptr) {
            outInt = new MatrixT<int>();
            setOwned(kOutInt, true);
            outInt->resize(r, c, 4, 32);
            floatHoldsStorage_ = false;
            return;
        }
        // The float holder likewise has to reach its final shape before the int view is laid over
        // it.
        if (outFloat->getHeight() != r || outFloat->getWidth() != c)
            outFloat->resize(r, c, outFloat->getStrideH(), outFloat->getStrideW());
        makeIntView();
    }
}

// Gives the output named by t the shape r by c with strides sh and sw. With both outputs present
// under sharing, a request for either one resizes the holder, so the two shapes stay equal.
void InOutput::shared_resize(unsigned r, unsigned c, IN_OUT_TYPE_T t, unsigned sh, unsigned sw) {
    if (!is_float_type(t) && t != INT_TYPE) {
        LOG_INTERNAL_ERROR("not support");
        return;
    }
    const bool wantFloat = is_float_type(t);
    // Without sharing only the named output changes, and a missing one is passed over without a
    // record.
    if (!shared) {
        if (wantFloat && outFloat != nullptr) outFloat->resize(r, c, sh, sw);
        if (!wantFloat && outInt != nullptr) outInt->resize(r, c, sh, sw);
        return;
    }
    // A missing output is created instead; sh and sw are then not used, as shared_create takes the
    // strides of the existing holder or its own defaults.
    if ((wantFloat && outFloat == nullptr) || (!wantFloat && outInt == nullptr)) {
        shared_create(r, c, t);
        return;
    }
    // Both outputs keep one shape over one storage: the matrix that holds the storage is
    // resized and the other is re-made on the (possibly new) storage.
    const bool both = outFloat != nullptr && outInt != nullptr;
    // With a single output there is no view to keep in step, so it is resized directly.
    if (!both) {
        if (wantFloat)
            outFloat->resize(r, c, sh, sw);
        else
            outInt->resize(r, c, sh, sw);
        return;
    }
    if (floatHoldsStorage_) {
        // When shape and strides already match, the storage stays where it is and the view remains
        // valid, so both objects are kept.
        if (outFloat->getHeight() == r && outFloat->getWidth() == c && outFloat->getStrideH() == sh &&
            outFloat->getStrideW() == sw)
            return;
        // The view goes before the resize, which may move the storage and leave the view pointing
        // at released memory. It is then made again from the holder's new address.
        outInt->clear();
        delete outInt;
        outInt = nullptr;
        outFloat->resize(r, c, sh, sw);
        makeIntView();
    } else {
        if (outInt->getHeight() == r && outInt->getWidth() == c && outInt->getStrideH() == sh &&
            outInt->getStrideW() == sw)
            return;
        // The same order with the roles exchanged: the float view goes, the int holder is resized,
        // and a new float view is made.
        outFloat->clear();
        delete outFloat;
        outFloat = nullptr;
        outInt->resize(r, c, sh, sw);
        makeFloatView();
    }
}

// Borrows a matrix from another holder as this one's input: from its input side when sameSide is
// true, otherwise from its output side, which chains one holder's result into the next. No
// ownership bit is set, so the lender must keep the matrix alive. If the lender replaces it, as
// shared_resize does with a view, the input has to be set again. A null matrix empties the slot
// and leaves rows and inCols alone.
void InOutput::setInput(InOutput& other, IN_OUT_TYPE_T t, bool sameSide) {
    switch (t) {
        case FLOAT_TYPE:
        case UFLOAT_TYPE: {
            // The pointer is taken before the slot is released, so that the holder's own output
            // can become its input.
            MatrixT<float>* m = sameSide ? other.inFloat : other.outFloat;
            releaseInputSlot(t);
            inFloat = m;
            if (m != nullptr) {
                rows = m->getHeight();
                inCols = m->getWidth();
            }
            return;
        }
        // Byte matrices exist only on the input side, so sameSide false has nothing to borrow and
        // ends at the error below. The same goes for the unsigned and sparse cases.
        case CHAR_TYPE:
            if (sameSide) {
                MatrixT<signed char>* m = other.inChar;
                releaseInputSlot(t);
                inChar = m;
                if (m != nullptr) {
                    rows = m->getHeight();
                    inCols = m->getWidth();
                }
                return;
            }
            break;
        case UCHAR_TYPE:
            if (sameSide) {
                MatrixT<unsigned char>* m = other.inUChar;
                releaseInputSlot(t);
                inUChar = m;
                if (m != nullptr) {
                    rows = m->getHeight();
                    inCols = m->getWidth();
                }
                return;
            }
            break;
        case FPGA_TYPE:
        case UFPGA_TYPE: {
            FpgaDataCharMatrix* m = sameSide ? other.inFpga : other.outFpga;
            releaseInputSlot(t);
            inFpga = m;
            if (m != nullptr) {
                rows = m->getRows();
                inCols = m->getCols();
            }
            return;
        }
        case FSPARSE_TYPE:
            if (sameSide) {
                SparseMatrix<float>* m = other.inFSparse;
                releaseInputSlot(t);
                inFSparse = m;
                if (m != nullptr) {
                    rows = m->get_height();
                    inCols = m->get_width();
                }
                return;
            }
            break;
        default:
            break;
    }
    LOG_INTERNAL_ERROR("Not support!");
}

// Borrows an output: from the other holder's output side when sameSide is true, otherwise from its
// input side, so that a result is written straight into the matrix that the other holder reads.
// The lender keeps ownership and must outlive the use.
void InOutput::setOutput(InOutput& other, IN_OUT_TYPE_T t, bool sameSide) {
    if (is_float_type(t)) {
        MatrixT<float>* m = sameSide ? other.outFloat : other.inFloat;
        // Both outputs go, because the lent matrix becomes the storage holder and an old view
        // would point elsewhere. Two calls are needed: if the float was a view, the first call
        // leaves the int holder in place and the second removes it.
        dropOutFloat();
        dropOutInt();
        outFloat = m;
        floatHoldsStorage_ = true;
        if (m != nullptr) {
            rows = m->getHeight();
            outCols = m->getWidth();
        }
        return;
    }
    // There is no int slot on the input side, so an int output can be borrowed only from the other
    // holder's output.
    if (t == INT_TYPE && sameSide) {
        MatrixT<int>* m = other.outInt;
        dropOutFloat();
        dropOutInt();
        outInt = m;
        // Marks the lent int as the holder, so a float output asked for later becomes a view over
        // the lender's memory.
        floatHoldsStorage_ = false;
        if (m != nullptr) {
            rows = m->getHeight();
            outCols = m->getWidth();
        }
        return;
    }
    // FPGA_INT_TYPE is likewise limited to the output side, while the two byte tags can come from
    // either side.
    if (t == FPGA_TYPE || t == UFPGA_TYPE || (t == FPGA_INT_TYPE && sameSide)) {
        FpgaDataCharMatrix* m = (sameSide || t == FPGA_INT_TYPE) ? other.outFpga : other.inFpga;
        if (owns(kOutFpga)) delete outFpga;
        setOwned(kOutFpga, false);
        outFpga = m;
        if (m != nullptr) {
            rows = m->getRows();
            outCols = m->getCols();
        }
        return;
    }
    LOG_INTERNAL_ERROR("Not support!");
}

// Uses a matrix that belongs to the caller as the float output, without an ownership bit. Passing
// null just removes the current float and int outputs.
void InOutput::lendOutput(MatrixT<float>* m) {
    dropOutFloat();
    dropOutInt();
    outFloat = m;
    // Set after the two drops, since both of them write this flag. An int output requested later
    // is then laid over the caller's matrix.
    floatHoldsStorage_ = true;
    if (m != nullptr) {
        rows = m->getHeight();
        outCols = m->getWidth();
    }
}

void InOutput::clearInput(IN_OUT_TYPE_T t) {
    switch (t) {
        case FLOAT_TYPE:
        case UFLOAT_TYPE:
        case CHAR_TYPE:
        case UCHAR_TYPE:
        case FPGA_TYPE:
        case UFPGA_TYPE:
        case FSPARSE_TYPE:
            // A lent matrix is only dropped; one this holder made is released.
            releaseInputSlot(t);
            return;
        default:
            LOG_INTERNAL_ERROR("Not support!");
    }
}

// Releases an output. While shared is set, clearing either the float or the int clears both.
void InOutput::clearOutput(IN_OUT_TYPE_T t) {
    if (is_float_type(t) || t == INT_TYPE) {
        if (is_float_type(t)) {
            dropOutFloat();
            // Needed when the float was a view: dropOutFloat then leaves the int holder behind,
            // and this call releases it. If the float was the holder, its view is already gone and
            // the call returns at once.
            if (shared) dropOutInt();
        } else {
            dropOutInt();
            if (shared) dropOutFloat();
        }
        return;
    }
    if (t == FPGA_TYPE || t == UFPGA_TYPE || t == FPGA_INT_TYPE) {
        if (owns(kOutFpga)) delete outFpga;
        // The bit is cleared with the pointer, so an accelerator matrix lent afterwards is not
        // deleted by this holder.
        setOwned(kOutFpga, false);
        outFpga = nullptr;
        return;
    }
    LOG_INTERNAL_ERROR("Not support!");
}

// Copies m into the float output, which must already exist; a null on either side is logged and
// nothing is copied. The output takes the shape and strides of m, and under sharing the int output
// follows.
void InOutput::copyOut(const MatrixT<float>* m) {
    if (outFloat == nullptr || m == nullptr) {
        LOG_INTERNAL_ERROR(" ");
        return;
    }
    shared_resize(m->getHeight(), m->getWidth(), FLOAT_TYPE, m->getStrideH(), m->getStrideW());
    // outFloat is read again here because shared_resize may have replaced the view object.
    outFloat->copyFrom(*m);
}

void InOutput::copyOut(const MatrixT<int>* m) {
    if (outInt == nullptr || m == nullptr) {
        LOG_INTERNAL_ERROR(" ");
        return;
    }
    shared_resize(m->getHeight(), m->getWidth(), INT_TYPE, m->getStrideH(), m->getStrideW());
    outInt->copyFrom(*m);
}

void InOutput::copyOut(const FpgaDataCharMatrix* m) {
    if (outFpga == nullptr || m == nullptr) {
        LOG_INTERNAL_ERROR(" ");
        return;
    }
    // Passes on the shape alone; no element is copied in this form.
    outFpga->resize(m->getRows(), m->getCols());
}

// Converts the input held as one type into another slot of the same holder, leaving the source in
// place. Equal tags return before the null check, so an empty slot is not reported then. A break
// out of the switch means that the source slot is empty, while an unknown source tag logs its own
// message and returns.
void InOutput::transIn(IN_OUT_TYPE_T from, IN_OUT_TYPE_T to) {
    if (from == to) return;
    switch (from) {
        case FLOAT_TYPE:
        case UFLOAT_TYPE:
            if (inFloat == nullptr) break;
            translateIn(inFloat, to);
            return;
        case CHAR_TYPE:
            if (inChar == nullptr) break;
            translateIn(inChar, to);
            return;
        case UCHAR_TYPE:
            if (inUChar == nullptr) break;
            translateIn(inUChar, to);
            return;
        case FPGA_TYPE:
        case UFPGA_TYPE:
            if (inFpga == nullptr) break;
            translateIn(inFpga, to);
            return;
        case FSPARSE_TYPE:
            if (inFSparse == nullptr) break;
            translateIn(inFSparse, to);
            return;
        case CSPARSE_TYPE:
            if (inCSparse == nullptr) break;
            translateIn(inCSparse, to);
            return;
        default:
            LOG_INTERNAL_ERROR("Not support!");
            return;
    }
    LOG_INTERNAL_ERROR("the source is NULL!");
}

// The output counterpart of transIn. The source can be float, int or an accelerator matrix, and
// translateOut decides which targets it accepts.
void InOutput::transOut(IN_OUT_TYPE_T from, IN_OUT_TYPE_T to) {
    if (from == to) return;
    switch (from) {
        case FLOAT_TYPE:
        case UFLOAT_TYPE:
            if (outFloat == nullptr) break;
            translateOut(outFloat, to);
            return;
        case INT_TYPE:
            if (outInt == nullptr) break;
            translateOut(outInt, to);
            return;
        case FPGA_TYPE:
        case UFPGA_TYPE:
        case FPGA_INT_TYPE:
            if (outFpga == nullptr) break;
            translateOut(outFpga, to);
            return;
        default:
            LOG_INTERNAL_ERROR("Not support!");
            return;
    }
    LOG_INTERNAL_ERROR("the source is NULL!");
}

// Converts from the float input. The target slot is sized first, which creates it if needed, and
// this leaves the source alone because the target is a different slot. FLOAT_TYPE and UFLOAT_TYPE
// share one slot, so a change between them is no work.
void InOutput::translateIn(MatrixT<float>* source, IN_OUT_TYPE_T to) {
    const unsigned r = source->getHeight(), c = source->getWidth();
    switch (to) {
        case FLOAT_TYPE:
        case UFLOAT_TYPE:
            return;
        case CHAR_TYPE:
            resizeIn(r, c, CHAR_TYPE);
            if (inChar == nullptr) return error_parameters();
            source->trans2CharRow(*inChar);
            return;
        case UCHAR_TYPE:
            resizeIn(r, c, UCHAR_TYPE);
            if (inUChar == nullptr) return error_parameters();
            source->trans2UChar(*inUChar);
            return;
        case FPGA_TYPE:
        case UFPGA_TYPE:
            resizeIn(r, c, to);
            if (inFpga == nullptr) return error_parameters();
            // The first flag says whether the target is the unsigned form; the second is true for
            // both.
            inFpga->copy_from(*source, to == UFPGA_TYPE, true);
            return;
        default:
            LOG_INTERNAL_ERROR("Not Support!");
    }
}

// Signed bytes convert to FLOAT_TYPE but not to UFLOAT_TYPE, which is logged as unsupported.
void InOutput::translateIn(MatrixT<signed char>* source, IN_OUT_TYPE_T to) {
    const unsigned r = source->getHeight(), c = source->getWidth();
    switch (to) {
        case CHAR_TYPE:
            return;
        case FLOAT_TYPE:
            resizeIn(r, c, FLOAT_TYPE);
            if (inFloat == nullptr) return error_parameters();
            source->trans2Float(*inFloat, nullptr, nullptr, 1.0f, 0.0f);
            return;
        case FPGA_TYPE:
        case UFPGA_TYPE:
            resizeIn(r, c, to);
            if (inFpga == nullptr) return error_parameters();
            inFpga->copy_from(*source);
            return;
        default:
            LOG_INTERNAL_ERROR("Not Support!");
    }
}

// Unsigned bytes accept only the unsigned targets, so FLOAT_TYPE is refused although it names the
// same slot as UFLOAT_TYPE. The null checks are made inside translate.
void InOutput::translateIn(MatrixT<unsigned char>* source, IN_OUT_TYPE_T to) {
    const unsigned r = source->getHeight(), c = source->getWidth();
    switch (to) {
        case UCHAR_TYPE:
            return;
        case UFLOAT_TYPE:
            resizeIn(r, c, UFLOAT_TYPE);
            translate(source, inFloat);
            return;
        case UFPGA_TYPE:
            resizeIn(r, c, UFPGA_TYPE);
            translate(source, inFpga);
            return;
        default:
            LOG_INTERNAL_ERROR("Not Support!");
    }
}

void InOutput::translateIn(FpgaDataCharMatrix* source, IN_OUT_TYPE_T to) {
    const unsigned r = source->getRows(), c = source->getCols();
    // The matrix's own signedness decides which targets are allowed, not the tag that transIn was
    // given. An unsigned source asked for CHAR_TYPE therefore leaves the switch and reaches the
    // error at the end.
    if (source->isUnsigned()) {
        switch (to) {
            case FLOAT_TYPE:
            case UFLOAT_TYPE:
                // An unsigned source reaches float in two steps, through inUChar, so whatever that
                // slot held is replaced. A signed source goes to inFloat directly.
                resizeIn(r, c, UCHAR_TYPE);
                if (inUChar == nullptr) return error_parameters();
                source->copy_to(*inUChar);
                resizeIn(r, c, FLOAT_TYPE);
                translate(inUChar, inFloat);
                return;
            case UCHAR_TYPE:
                resizeIn(r, c, UCHAR_TYPE);
                if (inUChar == nullptr) return error_parameters();
                source->copy_to(*inUChar);
                return;
            case UFPGA_TYPE:
                return;
            default:
                break;
        }
    } else {
        switch (to) {
            case FLOAT_TYPE:
            case UFLOAT_TYPE:
                resizeIn(r, c, FLOAT_TYPE);
                if (inFloat == nullptr) return error_parameters();
                source->copy_to(*inFloat);
                return;
            case CHAR_TYPE:
                resizeIn(r, c, CHAR_TYPE);
                if (inChar == nullptr) return error_parameters();
                source->copy_to(*inChar);
                return;
            case FPGA_TYPE:
                return;
            default:
                break;
        }
    }
    LOG_INTERNAL_ERROR("Not Support!");
}

// Makes the 8-bit sparse input from the float one; no other target is accepted. The number of
// stored values in the source sets the size of the copy, so the room follows the non-zeros and not
// height times width.
void InOutput::translateIn(SparseMatrix<float>* source, IN_OUT_TYPE_T to) {
    if (to == FSPARSE_TYPE) return;
    if (to != CSPARSE_TYPE) {
        LOG_INTERNAL_ERROR("Not Support!");
        return;
    }
    if (inCSparse == nullptr) {
        // The 8-bit copy is made in the row form, the only one the conversions accept.
        inCSparse = new SparseMatrix<signed char>(CSR, source->get_data_num(), source->get_height(),
                                                  source->get_width());
        setOwned(kInCSparse, true);
    } else {
        inCSparse->resize(source->get_data_num(), source->get_height(), source->get_width());
    }
    inCSparse->build(source);
}

// The way back from 8-bit to float sparse. A float matrix created here takes the row form and is
// owned by this holder; one already in the slot is filled again by build.
void InOutput::translateIn(SparseMatrix<signed char>* source, IN_OUT_TYPE_T to) {
    if (to == CSPARSE_TYPE) return;
    if (to != FSPARSE_TYPE) {
        LOG_INTERNAL_ERROR("Not Support!");
        return;
    }
    if (inFSparse == nullptr) {
        inFSparse = new SparseMatrix<float>(CSR, source->get_data_num(), source->get_height(), source->get_width());
        setOwned(kInFSparse, true);
    }
    inFSparse->build(source);
}

// Converts from the float output to the accelerator forms only. resizeOut then works on outFpga
// alone, so source stays valid through the call.
void InOutput::translateOut(MatrixT<float>* source, IN_OUT_TYPE_T to) {
    const unsigned r = source->getHeight(), c = source->getWidth();
    switch (to) {
        case FLOAT_TYPE:
        case UFLOAT_TYPE:
            return;
        case FPGA_TYPE:
        case UFPGA_TYPE:
            resizeOut(r, c, to);
            translate(source, outFpga, to == UFPGA_TYPE, true);
            return;
        default:
            LOG_INTERNAL_ERROR("Not Support!");
    }
}

void InOutput::translateOut(MatrixT<signed char>* source, IN_OUT_TYPE_T to) {
    const unsigned r = source->getHeight(), c = source->getWidth();
    switch (to) {
        case CHAR_TYPE:
            return;
        case FPGA_TYPE:
            resizeOut(r, c, FPGA_TYPE);
            if (outFpga == nullptr) return error_parameters();
            outFpga->copy_from(*source);
            return;
        case FLOAT_TYPE:
            resizeOut(r, c, FLOAT_TYPE);
            // The member is read after resizeOut, which may have created the float output or
            // replaced its view.
            if (outFloat == nullptr) return error_parameters();
            source->trans2Float(*outFloat, nullptr, nullptr, 1.0f, 0.0f);
            return;
        default:
            LOG_INTERNAL_ERROR("Not Support!");
    }
}

void InOutput::translateOut(MatrixT<unsigned char>* source, IN_OUT_TYPE_T to) {
    const unsigned r = source->getHeight(), c = source->getWidth();
    switch (to) {
        case UCHAR_TYPE:
            return;
        case UFPGA_TYPE:
            resizeOut(r, c, UFPGA_TYPE);
            translate(source, outFpga);
            return;
        case UFLOAT_TYPE:
            resizeOut(r, c, UFLOAT_TYPE);
            translate(source, outFloat);
            return;
        default:
            LOG_INTERNAL_ERROR("Not Support!");
    }
}

// An int output has no conversion to another type. While shared is set, the float output is the
// same memory, so a request for FLOAT_TYPE is logged and the values stay as they are.
void InOutput::translateOut(MatrixT<int>* /*source*/, IN_OUT_TYPE_T to) {
    if (to == INT_TYPE) return;
    LOG_INTERNAL_ERROR("Not Support!");
}

void InOutput::translateOut(FpgaDataCharMatrix* source, IN_OUT_TYPE_T to) {
    const unsigned r = source->getRows(), c = source->getCols();
    // FLOAT_TYPE is served first and directly, whatever the signedness of the source; translateIn
    // instead takes an unsigned source through inUChar.
    if (to == FLOAT_TYPE) {
        resizeOut(r, c, FLOAT_TYPE);
        if (outFloat == nullptr) return error_parameters();
        source->copy_to(*outFloat);
        return;
    }
    if (source->isUnsigned()) {
        if (to == UFLOAT_TYPE) {
            // The unsigned path uses inUChar from the input side as its intermediate buffer, so
            // bytes held there are replaced. Both slots are sized before the first copy.
            resizeIn(r, c, UCHAR_TYPE);
            resizeOut(r, c, UFLOAT_TYPE);
            if (inUChar == nullptr) return error_parameters();
            source->copy_to(*inUChar);
            translate(inUChar, outFloat);
            return;
        }
        if (to == UFPGA_TYPE) return;
    } else if (to == FPGA_TYPE) {
        return;
    }
    LOG_INTERNAL_ERROR("Not Support!");
}

// The three translate overloads check both pointers, so callers can pass a slot straight after
// sizing it and a null is logged instead of being dereferenced. f1 and f2 go on unchanged as the
// two flags of copy_from.
void InOutput::translate(MatrixT<float>* m, FpgaDataCharMatrix* a, bool f1, bool f2) {
    if (m == nullptr || a == nullptr) return error_parameters();
    a->copy_from(*m, f1, f2);
}

void InOutput::translate(MatrixT<unsigned char>* u, MatrixT<float>* f) {
    if (u == nullptr || f == nullptr) return error_parameters();
    u->trans2Float(*f, nullptr, nullptr, 1.0f, 0.0f);
}

void InOutput::translate(MatrixT<unsigned char>* u, FpgaDataCharMatrix* a) {
    if (u == nullptr || a == nullptr) return error_parameters();
    a->copy_from(*u);
}

}  // namespace SPEECH
